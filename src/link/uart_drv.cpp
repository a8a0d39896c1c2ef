#include "uart_drv.h"

#include "durations.h"

#include <QMutexLocker>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>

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
    std::sort(names.begin(), names.end());
    return names.join('/');
}

ThreadScanPortChange::ThreadScanPortChange(PortLister lister, QObject *parent, PortSignature signature)
    : QThread(parent),
      signature_(lister ? std::move(signature) : PortSignature(systemPortSignature)),
      lister_(lister ? std::move(lister) : PortLister(systemPortNames))
{
}

QStringList ThreadScanPortChange::UARTListName() const
{
    QMutexLocker lock(&mutex_);
    return listName_;
}

void ThreadScanPortChange::run()
{
    QByteArray lastSignature;
    bool listedOnce = false;
    while (FlagStopThread.load()) {
        QThread::msleep(static_cast<unsigned long>(proto::durations().watchIntervalMs));
        if (!FlagStopThread.load())
            break;
        // Listing the ports is costly; a cheap look at whether any device
        // node came or went decides whether it is needed this cycle.
        if (signature_) {
            const QByteArray now = signature_();
            if (listedOnce && !now.isEmpty() && now == lastSignature)
                continue;
            lastSignature = now;
        }
        listedOnce = true;
        ++listings_;
        const QStringList names = lister_();
        bool changed = false;
        {
            QMutexLocker lock(&mutex_);
            listName_ = names;
            if (backupListName_ != names) {
                backupListName_ = names;
                changed = true;
            }
        }
        if (changed)
            emit ChangeState();
    }
}
