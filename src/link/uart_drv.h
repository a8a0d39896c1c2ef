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

// The system's serial ports, by device path (for example /dev/ttyUSB0).
QStringList systemPortNames();

class ThreadScanPortChange : public QThread
{
    Q_OBJECT
public:
    explicit ThreadScanPortChange(PortLister lister = {}, QObject *parent = nullptr);

    // The names of the latest listing, as one whole list.
    QStringList UARTListName() const;

    // True while the watcher is to keep running; clear it to stop the thread.
    std::atomic<bool> FlagStopThread{true};

signals:
    void ChangeState();

protected:
    void run() override;

private:
    PortLister lister_;
    mutable QMutex mutex_;
    QStringList listName_;        // latest listing
    QStringList backupListName_;  // the list at the last ChangeState
};
