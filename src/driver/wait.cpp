/*
 * Sleeps the calling thread in slices, working out the time left from one clock and asking for a
 * stop between slices.
 */
#include "wait.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>

namespace driver {

bool waitFor(int ms, const std::function<bool()> &stop, int sliceMs)
{
    if (!stop) {
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
        return true;
    }
    // At least 1 ms, so that a zero or negative slice cannot make the loop spin.
    const qint64 slice = qMax(1, sliceMs);
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        if (stop())
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin(left, slice)));
    }
    return !stop();
}

bool waitFor(int ms, const std::atomic<bool> *cancel, int sliceMs)
{
    // An empty function selects the single uninterrupted sleep above.
    if (!cancel)
        return waitFor(ms, std::function<bool()>(), sliceMs);
    return waitFor(ms, [cancel] { return cancel->load(); }, sliceMs);
}

}  // namespace driver
