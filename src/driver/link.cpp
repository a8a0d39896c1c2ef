/*
 * Hands each call on a link to ToolLink with the port the link holds, adding the flush before a
 * send and the test for a lent port, and opens ports into links that own them. SerialLink does not
 * own its port, so the port must outlive it.
 */
#include "link.h"

#include "bootloader.h"
#include "portloan.h"
#include "ports.h"
#include "tool_link.h"

#include <QSerialPort>

namespace driver {

bool SerialLink::send(const QByteArray &frame, bool discard, bool flushFirst)
{
    // Earlier bytes get up to 100 ms to leave before the new frame is passed on; the frame follows
    // even when that wait runs out.
    if (flushFirst && port_ && port_->isOpen()) {
        port_->flush();
        port_->waitForBytesWritten(100);
    }
    return discard ? ToolLink::send(port_, frame) : ToolLink::write(port_, frame);
}

QByteArray SerialLink::waitForAck(int polls, int expected, bool *failed)
{
    return ToolLink::waitForReply(port_, polls, expected, ToolLink::Pace(int(pace_)), failed);
}

QByteArray SerialLink::readPending(bool *failed)
{
    return ToolLink::readPending(port_, failed);
}

QByteArray SerialLink::collectBlockReply(int timeoutMs, bool *failed)
{
    return ToolLink::collectReply(port_, timeoutMs, boot::kReplyMax, boot::kReplyEnd, failed);
}

void SerialLink::unreadAnswerOwed()
{
    ToolLink::noteUnreadAnswer(port_);
}

void SerialLink::missedAnswerOwed()
{
    ToolLink::noteMissedAnswer(port_);
}

void SerialLink::settleUnreadAnswer(int limitMs, bool *failed)
{
    ToolLink::settleUnreadAnswer(port_, limitMs, failed);
}

bool SerialLink::lent() const
{
    // A borrower's link answers false even while the port is lent, since the loan is its own.
    return holder_ == Holder::Owner && PortLoan::isLent(port_);
}

// The base is initialised before owned_, so port.get() is read before the pointer is moved away.
PortLink::PortLink(std::shared_ptr<QSerialPort> port, Pace pace) : SerialLink(port.get(), pace), owned_(std::move(port))
{
}

std::unique_ptr<PortLink> openLink(const QString &path, OpenError *error, Pace pace)
{
    serial::OpenError why = serial::OpenError::None;
    std::unique_ptr<QSerialPort> port = serial::openPort(path, &why);
    if (error)
        *error = OpenError(int(why));   // the same values (portaccess.cpp)
    if (!port)
        return nullptr;
    return std::make_unique<PortLink>(std::shared_ptr<QSerialPort>(std::move(port)), pace);
}

}  // namespace driver
