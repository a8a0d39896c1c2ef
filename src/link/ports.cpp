#include "ports.h"

#include "durations.h"
#include "uart_drv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <sys/stat.h>
#include <unistd.h>

namespace serial {

std::unique_ptr<QSerialPort> openPort(const QString &path, OpenError *error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setBaudRate(proto::kBaud);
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

namespace {

bool isCharacterDevice(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QStringList extraPorts(QStringList *others = nullptr)
{
    QStringList names;
    const QString extra = qEnvironmentVariable("ORVEX_EXTRA_PORTS");
    for (const QString &pattern : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QFileInfo info(pattern);
        const QStringList matches = QDir(info.path()).entryList({info.fileName()}, QDir::System | QDir::Files, QDir::Name);
        for (const QString &m : matches) {
            const QString path = QDir(info.path()).filePath(m);
            if (isCharacterDevice(path)) {
                if (!names.contains(path))
                    names.append(path);
            } else if (others && !others->contains(path)) {
                others->append(path);
            }
        }
    }
    return names;
}

}  // namespace

QStringList listPorts(QStringList *notSerial)
{
    QStringList names = systemPortNames();
    for (const QString &path : extraPorts(notSerial)) {
        if (!names.contains(path))
            names.append(path);
    }
    return names;
}

QByteArray portsSignature()
{
    return systemPortSignature() + '|' + extraPorts().join(QLatin1Char('|')).toUtf8();
}

}  // namespace serial
