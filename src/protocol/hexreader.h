// Intel HEX text -> the driver's flash images (bootloader, application, data).
// Pure code: text in, images out, no file I/O.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace hexfile {

// The driver's flash areas.
constexpr quint32 kBootloaderStart = 0x08001000;
constexpr quint32 kBootloaderSize = 6144;       // up to 0x080027FF
constexpr quint32 kApplicationStart = 0x08004000;
constexpr quint32 kApplicationSize = 47104;     // up to 0x0800F7FF
constexpr quint32 kDataStart = 0x0800F800;
constexpr quint32 kDataSize = 2048;
// The application buffer is larger than its area.
constexpr quint32 kApplicationBuffer = 49152;
// A record that starts inside an area is stored whole: up to 254 bytes past its end.
constexpr quint32 kMaxOverrun = 254;

struct Images {
    bool ok = false;            // the end-of-file record was reached and every record was sound
    QByteArray FlashAPP;        // from the lowest to the highest application offset written
    quint32 FlashAPPSize = 0;   // 0: nothing in the application area
    QByteArray FlashBL;         // likewise; the whole 6144 fill bytes when nothing was written
    quint32 FlashBLSize = 0;
    QByteArray FlashData;       // always 2048 bytes, offset 0 = 0x0800F800
};

// Reads the records of a HEX text. Lines end with LF, CR LF or CR. Fails on
// a bad hex digit where one is needed, a data record shorter than its count,
// a record whose checksum does not sum to 0, or a missing end-of-file record.
Images read(const QByteArray &text);

// Which image an update downloads, and how the dialog shows it.
struct Selection {
    int HexFileType = 0;        // 0 none, 1 bootloader, 2 application
    QByteArray FlashContent;
    QByteArray DataContent;
    QString sizeText;           // "47104bytes"
    QString checksumText;       // "0X17E800"
};

Selection select(const Images &images);

// Sum of all bytes modulo 2^32, as "0X" and upper-case hex digits.
QString checksumText(const QByteArray &bytes);

}  // namespace hexfile
