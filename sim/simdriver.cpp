/*
 * Answers the adapter's frames as an LED driver would, in one of two modes. handle() sends
 * parameter frames to handleParam() and the groups it does not know itself to handleBootloader().
 * A firmware download has to run in order: enter the bootloader, erase an area, then for each
 * block a header through handle() and the raw bytes through handleBlock(). The erase chooses the
 * area and rewinds the write position that the blocks then advance.
 */
#include "simdriver.h"

#include "protocol.h"

namespace sim {

namespace {

QByteArray status(quint8 value)
{
    return QByteArray(1, char(value));
}

}  // namespace

SimDriver::SimDriver()
{
    reset();
}

// Parameters not set here read as 0 afterwards, since the map is emptied first. powerOnEntryWorks_
// is left as it was, so a fresh driver keeps that setting.
void SimDriver::reset()
{
    params_.clear();
    directLevel_ = -1;
    bootloader_ = false;
    erasedArea_ = 0;
    writePointer_ = 0;
    pendingBlock_ = 0;
    erases_ = 0;
    areas_.clear();
    info_.clear();
    setParam(proto::OperatingMode, 0);
    setParam(proto::STDEnable, 0);
    for (quint8 ch = 0; ch < 3; ++ch) {
        // Gives the three channels the addresses 1, 171 and 341.
        setParam(proto::DeviceAddress, ch, 0, 1u + 170u * ch);
        setParam(proto::DMXDefaultLevel, ch, 0, 255);
        setParam(proto::OutputCurrent, ch, 0, 2000);
    }
    setParam(proto::OTPPoint, 0, 0, 100);
    setParam(proto::OTPPoint, 0, 1, 110);
}

quint32 SimDriver::param(quint8 item, quint8 channel, quint8 index) const
{
    return params_.value(key(item, channel, index), 0);
}

void SimDriver::setParam(quint8 item, quint8 channel, quint8 index, quint32 value)
{
    params_.insert(key(item, channel, index), value);
}

// Reads the group at byte 2 unchecked, so the frame must have at least the 4 bytes that the
// adapter insists on.
QByteArray SimDriver::handle(const QByteArray &frame)
{
    const quint8 group = quint8(frame.at(2));
    if (bootloader_ && (group == proto::GroupDirectLevel || group == proto::GroupParam))
        return {};   // the bootloader knows only its own groups; the adapter passes the rest on unanswered
    switch (group) {
    case proto::GroupToolCheck:
        return status(1);
    case proto::GroupDirectLevel:
        if (frame.size() == 7 && frame.at(3) == 0 && frame.at(4) == 1 && frame.at(5) == 0) {
            bootloader_ = true;   // the application hands over to the bootloader
            return status(1);
        }
        // Byte 3 is the level: 128, 0, 8 in bytes 3 to 5 stores 128. The hand-over above has 1 in
        // byte 4, so the two forms cannot be confused.
        if (frame.size() == 7 && frame.at(4) == 0 && frame.at(5) == 8) {
            directLevel_ = quint8(frame.at(3));
            return status(1);
        }
        return status(0);
    case proto::GroupParam:
        return handleParam(frame);
    default:
        return handleBootloader(frame);
    }
}

QByteArray SimDriver::handleBootloader(const QByteArray &frame)
{
    constexpr int kApplicationArea = 5;
    constexpr int kBootloaderArea = 4;
    const quint8 group = quint8(frame.at(2));
    const auto ok = [] { return QByteArray("\x01\x0A", 2); };
    switch (group) {
    case proto::GroupEnterBL:
        // The reply is empty whether or not the entry worked; a sender learns the mode through
        // GroupCheckMode.
        if (powerOnEntryWorks_)
            bootloader_ = true;
        return {};
    case proto::GroupCheckMode:
        return bootloader_ ? status(1) : QByteArray();   // the application does not know this command
    case proto::GroupBaudRate:
        return status(1);
    case proto::GroupJumpApp:
        bootloader_ = false;
        return status(1);
    default:
        break;
    }
    // The groups above work in both modes. Erase, block header and information need the bootloader
    // and get status 0 from the application.
    if (!bootloader_)
        return status(0);
    if (group == proto::GroupErase && frame.size() == 5) {
        const int area = quint8(frame.at(3));
        if (area != kApplicationArea && area != kBootloaderArea)
            return status(0);
        // An erase replaces the area's earlier content with 0xFF bytes, so a download always
        // begins on a blank area at position 0.
        areas_.insert(area, QByteArray(area == kApplicationArea ? 47104 : 6144, char(0xFF)));
        erasedArea_ = area;
        writePointer_ = 0;
        ++erases_;
        return status(1);
    }
    if (group == proto::GroupBlockHeader && frame.size() == 9 && frame.at(3) == 5) {
        // High byte first: 02 00 is 512, the largest block accepted. A header before any erase is
        // refused, as there is no area yet to write to.
        const int size = quint8(frame.at(4)) << 8 | quint8(frame.at(5));
        if (erasedArea_ == 0 || size < 1 || size > 512)
            return QByteArray("\x00\x0A", 2);
        // From here on pendingBlock() is above 0, which makes the adapter take the next bytes as
        // raw data instead of frames.
        pendingBlock_ = size;
        pendingSum_ = quint16(quint8(frame.at(6)) << 8 | quint8(frame.at(7)));
        return ok();
    }
    if (group == proto::GroupInfo && (frame.size() == 9 || frame.size() == 6)) {
        // The low half of the code is the area, the high half the kind: 0x25 is the version of
        // area 5, kept under 5 * 16 + 2 = 82. Kinds 0 and 1 carry 4 bytes in a 9-byte frame, kind
        // 2 a single byte in a 6-byte one.
        const int code = quint8(frame.at(3));
        const int area = code & 0x0F;
        const int which = code >> 4;
        if ((area != kApplicationArea && area != kBootloaderArea) || which > 2 || (which == 2) != (frame.size() == 6))
            return status(0);
        info_.insert(area * 16 + which, frame.mid(4, frame.size() - 5));
        return status(1);
    }
    return status(0);
}

QByteArray SimDriver::handleBlock(const QByteArray &block)
{
    // Cleared whatever the outcome, so a block with a wrong sum needs a new header before it can
    // be sent again.
    pendingBlock_ = 0;
    quint16 sum = 0;
    for (char c : block)
        sum = quint16(sum + quint8(c));
    if (sum != pendingSum_)
        return QByteArray("\x00\x0A", 2);
    QByteArray &area = areas_[erasedArea_];
    if (area.size() < writePointer_ + block.size())
        area.resize(writePointer_ + block.size());
    area.replace(writePointer_, block.size(), block);
    // Moves on only after a good block, so a repeated one lands where the failed one belonged.
    // After a first block of 512 bytes the next starts at 512.
    writePointer_ += block.size();
    return QByteArray("\x01\x0A", 2);
}

// Reads and writes share the group; a channel byte of kReadFlag or more marks a read. An unknown
// item, a wrong length or a channel above 2 gets status 0 and changes nothing.
QByteArray SimDriver::handleParam(const QByteArray &frame)
{
    if (frame.size() < 7)
        return status(0);
    const quint8 item = quint8(frame.at(3));
    const quint8 channelByte = quint8(frame.at(4));
    const proto::ItemLayout *layout = proto::itemLayout(item);
    if (!layout)
        return status(0);

    if (channelByte >= proto::kReadFlag) {
        const quint8 channel = channelByte - proto::kReadFlag;
        const quint8 index = quint8(frame.at(5));
        if (frame.size() != 7 || channel > 2)
            return status(0);
        // Items without an index are stored under index 0, so the index byte of a read is ignored
        // for them.
        const quint32 value = param(item, channel, layout->indexed ? index : 0);
        QByteArray reply = status(1);
        // High byte first: with a width of 2, the value 2000 (0x07D0) gives the reply 01 07 D0.
        for (int shift = 8 * (layout->width - 1); shift >= 0; shift -= 8)
            reply.append(char((value >> shift) & 0xFF));
        return reply;
    }

    // An indexed item has its index at byte 5, which moves the value to byte 6. Without an index,
    // a width of 2 makes a frame of 5 + 2 + 1 = 8 bytes, the last being the checksum.
    const int valueAt = layout->indexed ? 6 : 5;
    if (frame.size() != valueAt + layout->width + 1 || channelByte > 2)
        return status(0);
    const quint8 index = layout->indexed ? quint8(frame.at(5)) : 0;
    quint32 value = 0;
    for (int i = 0; i < layout->width; ++i)
        value = (value << 8) | quint8(frame.at(valueAt + i));
    setParam(item, channelByte, index, value);
    return status(1);
}

}  // namespace sim
