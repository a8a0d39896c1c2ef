// The LED driver behind the simulated programming adapter: it answers the
// tool check, direct level commands and parameter reads and writes, and keeps
// every parameter per channel (and per point or step where the item has one).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

namespace sim {

class SimDriver
{
public:
    SimDriver();

    // Handles one complete frame (checksum already checked) and returns the
    // reply; an empty reply means the adapter says nothing.
    QByteArray handle(const QByteArray &frame);

    quint32 param(quint8 item, quint8 channel = 0, quint8 index = 0) const;
    void setParam(quint8 item, quint8 channel, quint8 index, quint32 value);
    void setParam(quint8 item, quint32 value) { setParam(item, 0, 0, value); }

    // The level of the last direct level command, -1 before the first.
    int directLevel() const { return directLevel_; }

    // Restores the factory values.
    void reset();

private:
    QByteArray handleParam(const QByteArray &frame);

    static quint32 key(quint8 item, quint8 channel, quint8 index)
    {
        return (quint32(item) << 16) | (quint32(channel) << 8) | index;
    }

    QMap<quint32, quint32> params_;
    int directLevel_ = -1;
};

}  // namespace sim
