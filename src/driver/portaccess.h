// The serial ports as the front ends see them: which there are and when
// that changes, why one did not open, how a reply wait takes its bytes, and
// the loan of a port to the firmware download. The link layer does the work;
// the windows, the console program and the station ask here.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSerialPort;
class ThreadScanPortChange;

namespace driver {

// Why a port could not be opened.
enum class OpenError { None, Missing, Busy, NoPermission, Other };

// Words for an open failure, with the hint a technician needs.
QString describe(OpenError error);

// How a reply wait takes a reply's bytes.
enum class Pace {
    // One read at once, then further reads one poll interval apart until
    // something has arrived (the windows: they sleep between polls, as the
    // driver's own tool does).
    Polled,
    // The same give-up time, but woken as bytes arrive (the console program
    // and the station).
    Woken,
};

// The system's serial ports, then the character devices that
// ORVEX_EXTRA_PORTS names (simulated adapters); what else those patterns
// match goes to *notSerial.
QStringList listPorts(QStringList *notSerial = nullptr);
// Changes whenever listPorts() may give another answer (cheap to ask).
QByteArray portsSignature();

// The firmware download borrows the port of the window that started it:
// while it is lent, nothing else sends on it (a link that does not hold it
// as the borrower refuses to send).
void lendPort(const QSerialPort *port);
void givePortBack(const QSerialPort *port);
bool portLent(const QSerialPort *port);

// Lists port names, in listing order; and a cheap token that changes
// whenever the listing may have changed.
using PortLister = std::function<QStringList()>;
using PortSignature = std::function<QByteArray()>;

// The port watcher: lists the ports every watcher cycle on a thread of its
// own and signals changed() when the list changes. It never opens a port.
class PortWatcher : public QObject
{
    Q_OBJECT
public:
    // Without a lister the system's serial ports are watched, listed only
    // when their device nodes change; a lister without a signature is
    // called every cycle.
    explicit PortWatcher(PortLister lister = {}, PortSignature signature = {}, QObject *parent = nullptr);
    ~PortWatcher() override;

    void start();
    // Stops the thread and waits for it (about one cycle at most).
    void stop();

    // The names of the latest listing.
    QStringList names() const;

    // One watcher cycle, in ms.
    static int cycleMs();

signals:
    // Emitted on the watcher's thread.
    void changed();

private:
    std::unique_ptr<ThreadScanPortChange> thread_;
};

}  // namespace driver
