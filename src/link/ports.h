// The serial ports: which there are, and opening one by path with the
// adapter's settings, with the reason when it does not open.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QSerialPort;

namespace serial {

// Why a port could not be opened.
enum class OpenError { None, Missing, Busy, NoPermission, Other };

// Opens a port with the adapter's settings (19200 baud, 8N1, no flow control).
// On failure returns null and says why.
std::unique_ptr<QSerialPort> openPort(const QString &path, OpenError *error = nullptr);

// Words for an open failure, with the hint a technician needs.
QString describe(OpenError error);

// Which ports a listing holds.
enum class PortScope {
    System,       // the system's serial ports only (the main window's)
    WithExtras,   // and the character devices named by ORVEX_EXTRA_PORTS
};

// The one port listing: the system's serial ports by device path (for
// example /dev/ttyUSB0), in the system's order, then (WithExtras) the
// character devices named by ORVEX_EXTRA_PORTS (paths or patterns separated
// by ':'), where simulated adapters are found. What else those patterns
// match (a log file beside the simulators) goes to *notSerial.
QStringList listPorts(QStringList *notSerial = nullptr, PortScope scope = PortScope::WithExtras);
// Changes whenever listPorts() may give another answer (cheap to ask: a
// terminal device node coming to or going from /dev changes it).
QByteArray portsSignature(PortScope scope = PortScope::WithExtras);

}  // namespace serial
