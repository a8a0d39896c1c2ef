/*
 * Polls for port changes on its own thread and keeps the latest list under a mutex for other
 * threads to copy. After the first listing, the lister runs again only when the signature differs,
 * is empty or is absent.
 */
#include "uart_drv.h"

#include "durations.h"
#include "ports.h"

#include <QMutexLocker>

ThreadScanPortChange::ThreadScanPortChange(PortLister lister, QObject *parent, PortSignature signature)
    : QThread(parent),
      signature_(lister ? std::move(signature) : PortSignature([] { return serial::portsSignature(serial::PortScope::System); })),
      lister_(lister ? std::move(lister) : PortLister([] { return serial::listPorts(nullptr, serial::PortScope::System); }))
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
            // Taken before the listing, so a device that arrives during it changes the next
            // signature and is not missed.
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
        // Emitted after the lock is released, so a directly connected slot can call UARTListName()
        // without deadlocking.
        if (changed)
            emit ChangeState();
    }
}
