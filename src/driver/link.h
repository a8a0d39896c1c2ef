// What the runner needs of a port: send, write, and the ways a reply is
// collected. The program uses a serial link on a QSerialPort; tests put a
// scripted link in its place.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSerialPort;

namespace driver {

class Link
{
public:
    virtual ~Link() = default;
    // Each returns false, or sets *failed, when the port has gone away.
    virtual bool send(const QByteArray &frame, bool discard, bool flushFirst) = 0;
    // The reply to a frame: given up after `polls` polls of the reply wait,
    // taken whole once `expected` bytes are in.
    virtual QByteArray waitForAck(int polls, int expected, bool *failed) = 0;
    virtual QByteArray readPending(bool *failed) = 0;
    virtual QByteArray collectBlockReply(int timeoutMs, bool *failed) = 0;
};

// A link on an open serial port owned elsewhere, used from the thread that owns it.
class SerialLink : public Link
{
public:
    explicit SerialLink(QSerialPort *port) : port_(port) {}
    bool send(const QByteArray &frame, bool discard, bool flushFirst) override;
    QByteArray waitForAck(int polls, int expected, bool *failed) override;
    QByteArray readPending(bool *failed) override;
    QByteArray collectBlockReply(int timeoutMs, bool *failed) override;

private:
    QSerialPort *port_;
};

// Why a port could not be opened.
enum class OpenError { None, Missing, Busy, NoPermission, Other };

// Opens a port with the adapter's settings (19200 baud, 8N1, no flow control).
// On failure returns null and says why.
std::unique_ptr<QSerialPort> openPort(const QString &path, OpenError *error = nullptr);

// Words for an open failure, with the hint a technician needs.
QString describe(OpenError error);

}  // namespace driver
