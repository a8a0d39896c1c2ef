// Frames and replies of the programming adapter, as pure functions.
//
// A command ("tool frame") is:  FA, total length, group, payload..., checksum
// where the checksum is the low byte of the sum of every byte before it and
// values wider than a byte travel high byte first. A reply has no framing:
// byte 0 is the status (1 = success), the data follows from byte 1.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace proto {

constexpr quint8 kStartMark = 0xFA;
constexpr quint8 kReadFlag = 0x10;   // added to the channel byte of a parameter read
constexpr quint8 kStatusOk = 1;

// Command groups (byte 2 of a frame).
enum Group : quint8 {
    GroupCheckMode = 1,     // bootloader: are you in the bootloader?
    GroupBlockHeader = 3,   // bootloader: header of one download block
    GroupJumpApp = 4,       // bootloader: start the application
    GroupInfo = 5,          // bootloader: information words and version byte
    GroupErase = 6,         // bootloader: erase a flash area
    GroupEnterBL = 7,       // bootloader entry at power-on
    GroupDirectLevel = 10,  // drive the output at a level now (also: enter bootloader from the app)
    GroupParam = 21,        // read or write one driver parameter
    GroupBaudRate = 253,    // baud-rate commands
    GroupToolCheck = 254,   // is there a programming tool on this port?
};

// Parameter item codes (byte 3 of a group 21 frame).
enum ParamItem : quint8 {
    OperatingMode = 0,
    DeviceAddress = 1,
    DMXDefaultLevel = 16,
    CLOEnable = 22,
    CLOHour = 23,
    CLOLevel = 24,
    CLOCurrentTime = 25,
    STDEnable = 26,
    STDTime = 27,
    STDLevel = 28,
    STDFadeTime = 29,
    STDMidnightShift = 30,
    STDMode = 31,
    TimeStamp = 38,
    OutputCurrent = 41,
    OTPPoint = 44,
};

// How the driver lays out each parameter item in its frames: whether a
// point, step or OTP point index follows the channel byte (byte 5), and how
// many bytes the value has (after the channel or index in a write, after
// the status in a read's reply). A new item is one row here.
struct ItemLayout {
    quint8 item;
    bool indexed;
    int width;
};

inline constexpr ItemLayout kItemLayouts[] = {
//   item               indexed  width
    {OperatingMode,     false,   1},
    {DeviceAddress,     false,   2},
    {DMXDefaultLevel,   false,   1},
    {CLOEnable,         false,   1},
    {CLOHour,           true,    1},
    {CLOLevel,          true,    1},
    {CLOCurrentTime,    false,   4},
    {STDEnable,         false,   1},
    {STDTime,           true,    1},
    {STDLevel,          true,    1},
    {STDFadeTime,       true,    1},
    {STDMidnightShift,  false,   1},
    {STDMode,           false,   1},
    {TimeStamp,         false,   4},
    {OutputCurrent,     false,   2},
    {OTPPoint,          true,    2},
};

// The layout of an item; null for an item the driver does not know.
constexpr const ItemLayout *itemLayout(quint8 item)
{
    for (const ItemLayout &layout : kItemLayouts) {
        if (layout.item == item)
            return &layout;
    }
    return nullptr;
}

// Bytes of an item's value (0 for an unknown item).
constexpr int itemWidth(quint8 item)
{
    const ItemLayout *layout = itemLayout(item);
    return layout ? layout->width : 0;
}

using ToolFrame = QByteArray;

// Low byte of the sum of all bytes.
quint8 checksum(const QByteArray &bytes);

// The one frame builder: start mark, length, group, payload, checksum.
ToolFrame buildFrame(quint8 group, const QByteArray &payload = {});

// Big-endian splitting of wider values.
QByteArray be16(quint16 value);
QByteArray be32(quint32 value);

// Group 21 frames. A write carries the channel in byte 4 and the value bytes
// after it; a read carries 16 + channel in byte 4 and an index (or 0) in byte 5.
ToolFrame paramWrite(quint8 item, quint8 channel, const QByteArray &valueBytes);
ToolFrame paramRead(quint8 item, quint8 channel = 0, quint8 index = 0);

// Group 10 direct level: FA 07 0A level 00 08 checksum.
ToolFrame directLevel(quint8 level);

// Group 254 tool check: FA 05 FE 03 00.
ToolFrame toolCheck();

// How an exchange with the tool ended. Only the windows turn these into texts.
enum class Outcome {
    Ok,
    LostConnection,  // discarding input or writing failed
    NoReply,         // nothing arrived during the wait
    BadStatus,       // byte 0 is not 1
    TooShort,        // fewer data bytes than the command reads
    Mismatch,        // a read-back differs from the value written
    Busy,            // the port is lent to the firmware download: nothing was sent
};

// Judges a reply: success iff at least one byte arrived, byte 0 is 1, and the
// reply holds dataBytes bytes after the status.
Outcome judgeReply(const QByteArray &reply, int dataBytes = 0);

// Data of a reply, read big-endian from byte 1 on. The reply must have been
// judged Ok for that many bytes.
quint32 replyValue(const QByteArray &reply, int dataBytes);

// Hex text "FA 07 15 ..." of a byte sequence, for logs and test messages.
QString toHex(const QByteArray &bytes);

}  // namespace proto
