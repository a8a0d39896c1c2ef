#include "tool_link.h"

#include "durations.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QVariant>

namespace ToolLink {

namespace {

// The port's mark of an owed answer: when the frame that owes it went out,
// on a monotonic clock (ms), kept on the port object so that every user of
// the port (the main window, the dialogs, the download) sees it and it goes
// with the port.
constexpr char kOwedSince[] = "orvexUnreadAnswerSince";
// When the port's last frame went out, on the same clock.
constexpr char kLastFrameAt[] = "orvexLastFrameAt";

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

bool portGone(QSerialPort *port)
{
    const auto error = port->error();
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError || error == QSerialPort::NotOpenError
        || error == QSerialPort::PermissionError || error == QSerialPort::DeviceNotFoundError;
}

}  // namespace

QByteArray readPending(QSerialPort *port, bool *failed)
{
    if (failed)
        *failed = false;
    if (!port || !port->isOpen()) {
        if (failed)
            *failed = true;
        return {};
    }
    // waitForReadyRead(0) moves what the driver holds into the port's buffer
    // without blocking; a zero time-out "fails" with TimeoutError when there
    // is nothing, which is not an error here.
    while (port->waitForReadyRead(0)) {
    }
    if (port->error() == QSerialPort::TimeoutError)
        port->clearError();
    const QByteArray data = port->readAll();
    if (portGone(port) && failed)
        *failed = true;
    return data;
}

bool write(QSerialPort *port, const QByteArray &bytes)
{
    if (!port || !port->isOpen() || portGone(port))
        return false;
    if (port->write(bytes) != bytes.size())
        return false;
    // QSerialPort buffers writes until its event loop runs; push them out now,
    // so the bytes leave before the reply wait starts.
    port->flush();
    constexpr int kWriteTimeoutMs = 2000;
    while (!portGone(port) && port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(kWriteTimeoutMs))
            return false;
    }
    port->setProperty(kLastFrameAt, monotonicMs());
    return !portGone(port);
}

bool send(QSerialPort *port, const QByteArray &frame)
{
    bool failed = false;
    readPending(port, &failed);
    if (failed)
        return false;
    if (!port->clear(QSerialPort::Input))
        return false;
    return write(port, frame);
}

QByteArray waitForReply(QSerialPort *port, int polls, int expected, Pace pace, bool *failed, int *pollsMade)
{
    // A reply's bytes follow each other at the line's pace: a pause of this
    // long after the first ones means the reply is complete.
    constexpr int kQuietMs = 15;
    bool gone = false;
    QByteArray reply = readPending(port, &gone);
    int counter = 0;
    if (pace == Pace::Polled) {
        while (reply.isEmpty() && counter < polls && !gone) {
            pause(proto::durations().pollMs);
            reply.append(readPending(port, &gone));
            ++counter;
        }
    } else {
        QElapsedTimer clock;
        clock.start();
        const qint64 deadline = qint64(polls) * proto::durations().pollMs;
        while (!gone && reply.size() < qMax(1, expected)) {
            const qint64 left = reply.isEmpty() ? deadline - clock.elapsed() : kQuietMs;
            if (left <= 0 || !port->waitForReadyRead(int(left))) {
                // A thread that woke late (a busy PC) still takes what came
                // within the wait: one last look before giving up.
                reply.append(readPending(port, &gone));
                break;
            }
            reply.append(readPending(port, &gone));
        }
        if (port && port->error() == QSerialPort::TimeoutError)
            port->clearError();
        if (port && portGone(port))
            gone = true;
    }
    if (pollsMade)
        *pollsMade = counter;
    if (failed)
        *failed = gone;
    return reply;
}

QByteArray collectReply(QSerialPort *port, int timeoutMs, int max, char end, bool *failed)
{
    if (failed)
        *failed = false;
    QByteArray reply;
    if (!port || !port->isOpen()) {
        if (failed)
            *failed = true;
        return reply;
    }
    QElapsedTimer clock;
    clock.start();
    while (reply.size() < max) {
        if (port->bytesAvailable() == 0) {
            const qint64 left = timeoutMs - clock.elapsed();
            // Past the time-out, what the port already holds still counts
            // (a thread that woke late); nothing more is waited for.
            if (!port->waitForReadyRead(int(qMax<qint64>(0, left))))
                break;   // no further byte within the time-out
        }
        char c = 0;
        if (!port->getChar(&c))
            break;
        reply.append(c);
        if (c == end)
            break;
    }
    if (port->error() == QSerialPort::TimeoutError)
        port->clearError();
    if (failed && portGone(port))
        *failed = true;
    return reply;
}

void noteUnreadAnswer(QSerialPort *port)
{
    if (port)
        port->setProperty(kOwedSince, monotonicMs());
}

void noteMissedAnswer(QSerialPort *port)
{
    if (port && port->property(kLastFrameAt).isValid())
        port->setProperty(kOwedSince, port->property(kLastFrameAt));
}

bool unreadAnswerOwed(const QSerialPort *port)
{
    return port && port->property(kOwedSince).isValid();
}

void settleUnreadAnswer(QSerialPort *port, int limitMs, bool *failed)
{
    if (failed)
        *failed = false;
    if (!unreadAnswerOwed(port))
        return;
    const qint64 since = port->property(kOwedSince).toLongLong();
    port->setProperty(kOwedSince, QVariant());
    bool gone = false;
    // Whatever came since the frame went out is its answer: the send throws it away.
    if (!readPending(port, &gone).isEmpty() || gone) {
        if (failed)
            *failed = gone;
        return;
    }
    // A late answer: wait for it, then for the rest of its bytes.
    constexpr int kQuietMs = 15;
    const qint64 left = since + limitMs - monotonicMs();
    if (left > 0 && port->waitForReadyRead(int(left))) {
        while (port->waitForReadyRead(kQuietMs)) {
        }
    }
    if (port->error() == QSerialPort::TimeoutError)
        port->clearError();
    readPending(port, &gone);
    if (failed)
        *failed = gone;
}

void pause(int ms)
{
    QThread::msleep(static_cast<unsigned long>(qMax(0, ms)));
}

}  // namespace ToolLink
