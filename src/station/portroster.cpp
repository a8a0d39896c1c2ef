/*
 * Sorts the listed ports into owned, waiting out a pause, or to be probed now. It reads no clock,
 * so noAdapter and due need times from the same one. A port to probe is not remembered: setListed
 * names it again until own or noAdapter is called for it.
 */
#include "portroster.h"

#include <QtGlobal>

namespace station {

PortRoster::PortRoster(int firstBackoffMs, int maxBackoffMs)
    : firstMs_(qMax(1, firstBackoffMs)), maxMs_(qMax(firstMs_, maxBackoffMs))
{
}

PortRoster::Change PortRoster::setListed(const QStringList &names)
{
    Change change;
    listed_ = names;
    for (const QString &port : owned_) {
        if (!names.contains(port))
            change.gone << port;
    }
    // A port that leaves forgets its pauses: back, it is asked at once.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = waiting_.erase(it);
    }
    for (const QString &port : names) {
        if (!owned_.contains(port) && !waiting_.contains(port) && !change.probe.contains(port))
            change.probe << port;
    }
    return change;
}

// Leaves the port's pause in place, so a probe that fails again doubles it.
void PortRoster::own(const QString &port)
{
    if (!owned_.contains(port))
        owned_ << port;
}

void PortRoster::release(const QString &port)
{
    owned_.removeAll(port);
}

void PortRoster::noAdapter(const QString &port, qint64 nowMs)
{
    release(port);
    if (!listed_.contains(port)) {
        waiting_.remove(port);
        return;
    }
    Wait &w = waiting_[port];
    // With a first pause of 1000 and a maximum of 5000, failures in a row wait 1000, 2000, 4000,
    // then 5000 ms.
    w.backoffMs = w.backoffMs ? qMin(w.backoffMs * 2, maxMs_) : firstMs_;
    w.dueMs = nowMs + w.backoffMs;
}

void PortRoster::answered(const QString &port)
{
    waiting_.remove(port);
}

QStringList PortRoster::due(qint64 nowMs) const
{
    QStringList ports;
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it) {
        if (it->dueMs <= nowMs && listed_.contains(it.key()) && !owned_.contains(it.key()))
            ports << it.key();
    }
    return ports;
}

int PortRoster::backoffMs(const QString &port) const
{
    return waiting_.value(port).backoffMs;
}

}  // namespace station
