// Frames of the driver's bootloader and the firmware download.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

namespace boot {

constexpr int kBlockSize = 512;
constexpr int kReplyMax = 5;          // a block or header reply: at most 5 bytes...
constexpr char kReplyEnd = 0x0A;      // ...ending at this byte

// Area codes of the erase and information frames.
constexpr quint8 kAreaApplication = 5;
constexpr quint8 kAreaBootloader = 4;

QByteArray enterFromApplication();   // FA 07 0A 00 01 00 0C
QByteArray enterAtPowerOn();         // FA 04 07 05
QByteArray checkMode();              // FA 04 01 FF
QByteArray autoBaudRateCheck();      // FA 05 FD 00 FC
QByteArray baudRate();               // FA 09 FD 01 00 03 E8 00 EC (256000)
QByteArray resetBaudRate();          // FA 05 FD 02 FE
QByteArray jumpToApplication();      // FA 04 04 02
QByteArray erase(int hexFileType);   // application: FA 05 06 05 0A, bootloader: FA 05 06 04 09

// Header of one block: size and 16-bit byte sum, high bytes first. Byte 3 is 5
// for both image kinds.
QByteArray blockHeader(const QByteArray &block);

// Number of blocks for an image, and the progress after block k (1-based).
int blockCount(int imageLength);
int progressAfter(int k, int blocks);

// The two information words and the version byte, from the data area image.
QByteArray infoWord(int hexFileType, int which, const QByteArray &data);   // which: 0 or 1
QByteArray version(int hexFileType, const QByteArray &data);

// Seconds since 1 January 2020 00:00 local time, times 4, low 32 bits.
quint32 timeStamp(const QDateTime &now);
QByteArray timeStampFrame(const QDateTime &now);

}  // namespace boot
