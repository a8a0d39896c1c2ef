/*
 * Gives tests simulated adapters, port listers and a scratch working folder. The listers read the
 * current state at each call, so changes show in the next listing.
 */
#include "fixture.h"

#include "ports.h"

#include <QDir>
#include <QMutexLocker>

namespace testing {

void PortList::set(const QStringList &names)
{
    QMutexLocker lock(&mutex_);
    names_ = names;
}

QStringList PortList::get() const
{
    QMutexLocker lock(&mutex_);
    return names_;
}

std::function<QStringList()> PortList::lister()
{
    // The closure holds this, so the PortList must outlive it.
    return [this] { return get(); };
}

Sim::Sim(const QString &name)
{
    adapter.start(dir_.path() + QLatin1Char('/') + name);
}

QStringList Sim::hexFrames() const
{
    QStringList out;
    for (const sim::LoggedFrame &frame : adapter.frames())
        out.append(hex(frame.bytes));
    return out;
}

std::function<QStringList()> listerOf(std::initializer_list<Sim *> sims)
{
    // Copies the pointers, as the initializer list's array may end with the call; the Sims must
    // outlive the lister.
    QList<Sim *> list(sims);
    return [list] {
        QStringList names;
        for (Sim *s : list) {
            if (s->adapter.plugged())
                names.append(s->path());
        }
        return names;
    };
}

std::unique_ptr<QSerialPort> openPort(const QString &path)
{
    return serial::openPort(path);
}

ScratchDir::ScratchDir() : previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

ScratchDir::~ScratchDir()
{
    // Runs before dir_ is destroyed, so the folder is no longer current when it is removed.
    QDir::setCurrent(previous_);
}

}  // namespace testing

