// The LED driver behind the simulated programming adapter: it answers the
// tool check, direct level commands and parameter reads and writes, and keeps
// every parameter per channel (and per point or step where the item has one).
// In its bootloader it answers only the bootloader's groups, and stays there
// (an update cut short, the adapter pulled out, changes nothing of it) until
// it is told to leave (the jump to the application).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QByteArray>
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

    // The bootloader side.
    bool inBootloader() const { return bootloader_; }
    void setInBootloader(bool on) { bootloader_ = on; }
    // Whether the power-on entry command takes the driver into its
    // bootloader (as if the technician power-cycled it meanwhile).
    void setPowerOnEntryWorks(bool works) { powerOnEntryWorks_ = works; }
    // After a good block header: the size of the raw block expected next (0: none).
    int pendingBlock() const { return pendingBlock_; }
    // Takes the raw block that followed a header and returns the reply.
    QByteArray handleBlock(const QByteArray &block);
    // Forgets a block announced by a header that never came.
    void abandonBlock() { pendingBlock_ = 0; }
    // Flash areas as written (5 application, 4 bootloader), information
    // words (0, 1) and version of an area.
    QByteArray area(int code) const { return areas_.value(code); }
    QByteArray infoWord(int code, int which) const { return info_.value(code * 16 + which); }
    int version(int code) const { return info_.contains(code * 16 + 2) ? quint8(info_.value(code * 16 + 2).at(0)) : -1; }
    int eraseCount() const { return erases_; }

    static constexpr char kBlockReplyEnd = 0x0A;

private:
    QByteArray handleParam(const QByteArray &frame);
    QByteArray handleBootloader(const QByteArray &frame);

    static quint32 key(quint8 item, quint8 channel, quint8 index)
    {
        return (quint32(item) << 16) | (quint32(channel) << 8) | index;
    }

    QMap<quint32, quint32> params_;
    int directLevel_ = -1;
    bool bootloader_ = false;
    bool powerOnEntryWorks_ = true;
    int erasedArea_ = 0;            // the area blocks go to
    int writePointer_ = 0;
    int pendingBlock_ = 0;
    quint16 pendingSum_ = 0;
    int erases_ = 0;
    QMap<int, QByteArray> areas_;
    QMap<int, QByteArray> info_;
};

}  // namespace sim
