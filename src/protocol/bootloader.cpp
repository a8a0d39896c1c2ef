/*
 * Builds the byte frames for a firmware download and does the small sums around it: block count,
 * progress and time stamp. It holds no state and sends nothing, so the order of the frames is up
 * to the caller. A hexFileType of 1 selects the bootloader, and other values the application.
 */
#include "bootloader.h"

#include "protocol.h"

namespace boot {

namespace {
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

struct InfoLayout {
    quint8 code;          // byte 3
    int offsets[4];       // data area bytes, in sending order
};
// Application and bootloader images take their words from different places.
constexpr InfoLayout kAppWords[2] = {{0x05, {75, 74, 73, 72}}, {0x15, {43, 42, 41, 40}}};
// The offsets run downwards, so a word's highest-addressed byte is sent first: 59, 58, 57, 56.
constexpr InfoLayout kBlWords[2] = {{0x04, {59, 58, 57, 56}}, {0x14, {11, 10, 9, 8}}};
constexpr int kAppVersionOffset = 32;
constexpr int kBlVersionOffset = 0;
}  // namespace

// The frames are built by the one frame builder from group and payload.
QByteArray enterFromApplication() { return proto::buildFrame(proto::GroupDirectLevel, bytes({0, 1, 0})); }
QByteArray enterAtPowerOn() { return proto::buildFrame(proto::GroupEnterBL); }
QByteArray checkMode() { return proto::buildFrame(proto::GroupCheckMode); }
QByteArray autoBaudRateCheck() { return proto::buildFrame(proto::GroupBaudRate, bytes({0})); }
QByteArray baudRate() { return proto::buildFrame(proto::GroupBaudRate, bytes({1}) + proto::be32(256000)); }
QByteArray resetBaudRate() { return proto::buildFrame(proto::GroupBaudRate, bytes({2})); }
QByteArray jumpToApplication() { return proto::buildFrame(proto::GroupJumpApp); }

QByteArray erase(int hexFileType)
{
    return proto::buildFrame(proto::GroupErase, bytes({hexFileType == 1 ? kAreaBootloader : kAreaApplication}));
}

QByteArray blockHeader(const QByteArray &block)
{
    // Bytes are added as unsigned, or values from 0x80 up could count as negative. A block of 512
    // bytes 0xFF sums to 0x1FE00, sent as FE 00.
    quint32 sum = 0;
    for (char c : block)
        sum += quint8(c);
    return proto::buildFrame(proto::GroupBlockHeader, QByteArray(1, char(kAreaApplication))
                                                          + proto::be16(quint16(block.size()))
                                                          + proto::be16(quint16(sum & 0xFFFF)));
}

int blockCount(int imageLength)
{
    // Rounds up: 1025 bytes give (1025 + 511) / 512 = 3 blocks, and 0 bytes give none.
    return (imageLength + kBlockSize - 1) / kBlockSize;
}

int progressAfter(int k, int blocks)
{
    // Three blocks give 32, 65 and 98, so the last block stops short of 100.
    return blocks > 0 ? k * 98 / blocks : 0;
}

QByteArray infoWord(int hexFileType, int which, const QByteArray &data)
{
    const InfoLayout &layout = (hexFileType == 1 ? kBlWords : kAppWords)[which];
    QByteArray payload(1, char(layout.code));
    // An offset past the end of a short image is sent as 0xFF, so the payload keeps its five
    // bytes.
    for (int offset : layout.offsets)
        payload.append(data.size() > offset ? data.at(offset) : char(0xFF));
    return proto::buildFrame(proto::GroupInfo, payload);
}

QByteArray version(int hexFileType, const QByteArray &data)
{
    const int offset = hexFileType == 1 ? kBlVersionOffset : kAppVersionOffset;
    QByteArray payload(1, char(hexFileType == 1 ? 0x24 : 0x25));
    payload.append(data.size() > offset ? data.at(offset) : char(0xFF));
    return proto::buildFrame(proto::GroupInfo, payload);
}

quint32 timeStamp(const QDateTime &now)
{
    const QDateTime epoch(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime);
    const qint64 seconds = epoch.secsTo(now.toLocalTime());
    // The shift multiplies by four: 60 seconds give 240. The result wraps to 0 after 2^30 seconds,
    // about 34 years.
    return quint32(quint64(seconds) << 2);
}

QByteArray timeStampFrame(const QDateTime &now)
{
    return proto::paramWrite(proto::TimeStamp, 0, proto::be32(timeStamp(now)));
}

}  // namespace boot
