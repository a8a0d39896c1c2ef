// What the runner needs of a port: send, write, and the ways a reply is
// collected. The program uses a serial link on a QSerialPort; tests put a
// scripted link in its place.
#pragma once

#include "portaccess.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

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
    // True while the port is lent to the firmware download: nothing may be sent.
    virtual bool lent() const { return false; }
    // A frame whose answer is not read has gone out: its answer is owed.
    virtual void unreadAnswerOwed() {}
    // The last frame's answer did not come within its wait: should it come
    // late, it is owed from that frame on, and settled as an unread one.
    virtual void missedAnswerOwed() {}
    // Before a frame whose answer is read: an owed answer is waited for (up
    // to `limitMs` after its frame) and thrown away, so that it is never
    // taken for this frame's. Sets *failed when the port has gone away.
    virtual void settleUnreadAnswer(int limitMs, bool *failed) { *failed = false; (void)limitMs; }
};

// A link on an open serial port, used from the thread that owns the port.
// `pace` is how its reply wait takes the reply's bytes. A link of the
// borrower (the firmware download) sends on a lent port; any other does not.
class SerialLink : public Link
{
public:
    enum class Holder { Owner, Borrower };
    explicit SerialLink(QSerialPort *port, Pace pace = Pace::Woken, Holder holder = Holder::Owner)
        : port_(port), pace_(pace), holder_(holder)
    {
    }
    bool send(const QByteArray &frame, bool discard, bool flushFirst) override;
    QByteArray waitForAck(int polls, int expected, bool *failed) override;
    QByteArray readPending(bool *failed) override;
    QByteArray collectBlockReply(int timeoutMs, bool *failed) override;
    bool lent() const override;
    void unreadAnswerOwed() override;
    void missedAnswerOwed() override;
    void settleUnreadAnswer(int limitMs, bool *failed) override;
    QSerialPort *port() const { return port_; }

protected:
    QSerialPort *port_;
    Pace pace_;
    Holder holder_;
};

// A serial link that holds its port; the port closes with its last holder
// (the windows that were handed it may hold it longer).
class PortLink : public SerialLink
{
public:
    PortLink(std::shared_ptr<QSerialPort> port, Pace pace);
    std::shared_ptr<QSerialPort> sharedPort() const { return owned_; }

private:
    std::shared_ptr<QSerialPort> owned_;
};

// Opens the port at `path` with the adapter's settings and puts a link on
// it; null, with the reason in *error, when the port does not open.
std::unique_ptr<PortLink> openLink(const QString &path, OpenError *error = nullptr, Pace pace = Pace::Woken);

}  // namespace driver
