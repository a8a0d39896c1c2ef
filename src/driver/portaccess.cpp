/*
 * Passes the front ends' questions about ports to the link layer, converting enums by number, and
 * wraps a ThreadScanPortChange as the port watcher. A watcher is built idle, begins with start(),
 * and has to be stopped before its thread object is destroyed, which the destructor sees to.
 */
#include "portaccess.h"

#include "durations.h"
#include "portloan.h"
#include "ports.h"
#include "tool_link.h"
#include "uart_drv.h"

namespace driver {

// The driver's names for the link's values, value for value (link.cpp
// converts them by number).
static_assert(int(OpenError::None) == int(serial::OpenError::None) && int(OpenError::Missing) == int(serial::OpenError::Missing)
                  && int(OpenError::Busy) == int(serial::OpenError::Busy)
                  && int(OpenError::NoPermission) == int(serial::OpenError::NoPermission)
                  && int(OpenError::Other) == int(serial::OpenError::Other),
              "driver::OpenError names serial::OpenError");
// SerialLink casts Pace by number, so a value that moves in one enum alone must stop the build.
static_assert(int(Pace::Polled) == int(ToolLink::Pace::Polled) && int(Pace::Woken) == int(ToolLink::Pace::Woken),
              "driver::Pace names ToolLink::Pace");

QString describe(OpenError error)
{
    return serial::describe(serial::OpenError(int(error)));
}

QStringList listPorts(QStringList *notSerial)
{
    return serial::listPorts(notSerial);
}

QByteArray portsSignature()
{
    return serial::portsSignature();
}

void lendPort(const QSerialPort *port)
{
    PortLoan::lend(port);
}

void givePortBack(const QSerialPort *port)
{
    PortLoan::giveBack(port);
}

bool portLent(const QSerialPort *port)
{
    return PortLoan::isLent(port);
}

PortWatcher::PortWatcher(PortLister lister, PortSignature signature, QObject *parent)
    : QObject(parent), thread_(std::make_unique<ThreadScanPortChange>(std::move(lister), nullptr, std::move(signature)))
{
    // Without the direct connection the signal would be queued to the thread this object lives in
    // and would need an event loop there.
    connect(thread_.get(), &ThreadScanPortChange::ChangeState, this, &PortWatcher::changed, Qt::DirectConnection);
}

PortWatcher::~PortWatcher()
{
    stop();
}

void PortWatcher::start()
{
    thread_->start();
}

void PortWatcher::stop()
{
    // Clearing the flag is the request to end; wait() then blocks until the thread has finished,
    // or returns at once if it was never started.
    thread_->FlagStopThread = false;
    thread_->wait();
}

QStringList PortWatcher::names() const
{
    return thread_->UARTListName();
}

int PortWatcher::cycleMs()
{
    return proto::durations().watchIntervalMs;
}

}  // namespace driver
