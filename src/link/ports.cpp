/*
 * Opens serial ports with fixed settings and sorts open failures into reasons a user can act on.
 * The rest lists the ports: the system's own come first, then character devices matched through an
 * environment variable. A signature built from directory names stands in for the full listing, so
 * a poller can compare two signatures and list again only when they differ. No state is kept
 * between calls.
 */
#include "ports.h"

#include "durations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

// The settings are stored while the port is closed and take effect in open(). After a failure the
// port object still holds the error code, so it is read before the return destroys the object.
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
        // Other codes count as Missing when the path does not exist, whatever the failure was
        // called.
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

QStringList systemPortNames()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.systemLocation());
    return names;
}

QByteArray systemPortSignature()
{
    // The names of the terminal device nodes: a plugged-in adapter adds one
    // (ttyUSB0, ttyACM0). Reading a directory costs a few microseconds;
    // asking the system for its serial ports costs milliseconds.
    DIR *dev = ::opendir("/dev");
    if (!dev)
        return QByteArray();   // unknown: list every cycle
    QByteArrayList names;
    while (const dirent *entry = ::readdir(dev)) {
        if (std::strncmp(entry->d_name, "tty", 3) == 0 || std::strncmp(entry->d_name, "rfcomm", 6) == 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dev);
    // readdir() promises no order, so without the sort the same devices could give different
    // signatures.
    std::sort(names.begin(), names.end());
    // A '/' cannot occur in a file name, so two different sets of names cannot join to the same
    // bytes.
    return names.join('/');
}

// stat() follows symbolic links, so a link to a pseudo-terminal passes; a path that cannot be
// examined does not.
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
        // Wildcards work in the last path part only: /tmp/sim/tty* becomes directory /tmp/sim and
        // filter tty*. QDir::System is needed because device nodes are not regular files.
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

QStringList listPorts(QStringList *notSerial, PortScope scope)
{
    QStringList names = systemPortNames();
    if (scope == PortScope::System)
        return names;
    for (const QString &path : extraPorts(notSerial)) {
        if (!names.contains(path))
            names.append(path);
    }
    return names;
}

QByteArray portsSignature(PortScope scope)
{
    if (scope == PortScope::System)
        return systemPortSignature();
    // Extra devices may lie outside /dev, where the system part would miss them, so their paths
    // are added.
    return systemPortSignature() + '|' + extraPorts().join(QLatin1Char('|')).toUtf8();
}

}  // namespace serial
