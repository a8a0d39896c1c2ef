#include "link.h"

#include "bootloader.h"
#include "tool_link.h"

#include <QFile>
#include <QSerialPort>

#include <unistd.h>

namespace driver {

bool SerialLink::send(const QByteArray &frame, bool discard, bool flushFirst)
{
    if (flushFirst && port_ && port_->isOpen()) {
        port_->flush();
        port_->waitForBytesWritten(100);
    }
    return discard ? ToolLink::send(port_, frame) : ToolLink::write(port_, frame);
}

QByteArray SerialLink::waitForAck(int polls, int expected, bool *failed)
{
    return ToolLink::waitForReply(port_, polls, expected, failed);
}

QByteArray SerialLink::readPending(bool *failed)
{
    return ToolLink::readPending(port_, failed);
}

QByteArray SerialLink::collectBlockReply(int timeoutMs, bool *failed)
{
    return ToolLink::collectReply(port_, timeoutMs, boot::kReplyMax, boot::kReplyEnd, failed);
}

std::unique_ptr<QSerialPort> openPort(const QString &path, OpenError *error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setBaudRate(QSerialPort::Baud19200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (port->open(QIODevice::ReadWrite)) {
        if (error)
            *error = OpenError::None;
        return port;
    }
    if (error) {
        const QByteArray file = QFile::encodeName(path);
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            *error = OpenError::Missing;
            break;
        case QSerialPort::PermissionError:
            // The system says "permission" both for a device we may not open
            // and for one that another program holds (locked or exclusive).
            *error = ::access(file.constData(), R_OK | W_OK) == 0 ? OpenError::Busy : OpenError::NoPermission;
            break;
        default:
            *error = QFile::exists(path) ? OpenError::Other : OpenError::Missing;
            break;
        }
    }
    return nullptr;
}

QString describe(OpenError error)
{
    switch (error) {
    case OpenError::None:
        return QString();
    case OpenError::Missing:
        return QStringLiteral("no such port (is the adapter plugged in?)");
    case OpenError::Busy:
        return QStringLiteral("the port is busy: another program holds it");
    case OpenError::NoPermission:
        return QStringLiteral("no permission to open the port: join the dialout group "
                              "(sudo adduser $USER dialout), then log in again");
    case OpenError::Other:
        return QStringLiteral("the port could not be opened");
    }
    return QString();
}

}  // namespace driver
