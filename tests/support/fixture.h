// Simulated adapters on pseudo-terminals, a port list that a test can change
// while the watcher reads it, a port opened with the tool's settings and a
// scratch working folder: over the link layer and the simulator.
#pragma once

#include "simadapter.h"
#include "testsupport.h"

#include <QMutex>
#include <QSerialPort>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace testing {

// A port list the watcher thread reads and the test changes.
class PortList
{
public:
    void set(const QStringList &names);
    QStringList get() const;
    std::function<QStringList()> lister();

private:
    mutable QMutex mutex_;
    QStringList names_;
};

// A started simulated adapter under a stable name in its own folder.
class Sim
{
public:
    explicit Sim(const QString &name = QStringLiteral("ttySIM0"));
    sim::SimAdapter adapter;
    QString path() const { return adapter.portPath(); }
    // The received frames as hex texts ("FA 05 FE 03 00").
    QStringList hexFrames() const;

private:
    QTemporaryDir dir_;
};

// Lists `sims` that are plugged in, in order.
std::function<QStringList()> listerOf(std::initializer_list<Sim *> sims);

// A port opened with the tool's settings.
std::unique_ptr<QSerialPort> openPort(const QString &path);

// Makes the working directory a fresh temporary folder for the profile.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

}  // namespace testing
