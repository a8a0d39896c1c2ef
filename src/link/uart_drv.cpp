#include "uart_drv.h"

#include "durations.h"

#include <QMutexLocker>
#include <QSerialPortInfo>

QStringList systemPortNames()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.systemLocation());
    return names;
}

ThreadScanPortChange::ThreadScanPortChange(PortLister lister, QObject *parent)
    : QThread(parent), lister_(lister ? std::move(lister) : PortLister(systemPortNames))
{
}

QStringList ThreadScanPortChange::UARTListName() const
{
    QMutexLocker lock(&mutex_);
    return listName_;
}

void ThreadScanPortChange::run()
{
    while (FlagStopThread.load()) {
        QThread::msleep(static_cast<unsigned long>(proto::durations().watchIntervalMs));
        if (!FlagStopThread.load())
            break;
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
