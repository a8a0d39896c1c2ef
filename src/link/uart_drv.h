// The port watcher: lists the system's serial ports every watcher cycle and
// signals when the list changes. It never opens a port.
#pragma once

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Lists port names that QSerialPort can open, in listing order.
using PortLister = std::function<QStringList()>;
// A cheap token that changes whenever the listing may have changed; the
// watcher lists the ports (which is costly) only when it does. Empty: list
// every cycle.
using PortSignature = std::function<QByteArray()>;

class ThreadScanPortChange : public QThread
{
    Q_OBJECT
public:
    // Without a lister the system's ports are listed (serial::listPorts with
    // PortScope::System), watched through their signature; a lister without
    // a signature is called every cycle.
    explicit ThreadScanPortChange(PortLister lister = {}, QObject *parent = nullptr, PortSignature signature = {});

    // How many times the ports were listed (for measurements).
    int listings() const { return listings_.load(); }

    // The names of the latest listing, as one whole list.
    QStringList UARTListName() const;

    // True while the watcher is to keep running; clear it to stop the thread.
    std::atomic<bool> FlagStopThread{true};

signals:
    void ChangeState();

protected:
    void run() override;

private:
    PortSignature signature_;   // initialised before lister_ takes the lister over
    PortLister lister_;
    std::atomic<int> listings_{0};
    mutable QMutex mutex_;
    QStringList listName_;        // latest listing
    QStringList backupListName_;  // the list at the last ChangeState
};
