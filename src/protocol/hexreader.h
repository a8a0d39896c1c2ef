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

// Why a file could not be read. The first kinds come from the text, the
// others from the file around it.
enum class LoadError {
    None,
    BadDigit,           // a character that must be a hex digit is not one
    RecordTooShort,     // fewer data digits than the record's count, or an address record without its bytes
    UnknownRecordType,  // the record type is not two hex digits
    BadChecksum,        // the record's bytes do not sum to 0
    MissingEndRecord,   // the text ends without an end-of-file record
    EmptyFile,
    NoSuchFile,
    NotAFile,           // a directory or some other thing that is not a regular file
    CannotRead,
};

// "0x0800F800"
QString addressText(quint64 address);

// "bad checksum at line 3", "empty file"
QString describe(LoadError error, int line);

// Bytes of the file that the images do not hold where the file put them.
// Addresses are 64-bit: a base and an offset can pass 4 GiB.
struct Fit {
    // Bytes in no area: below the bootloader area, between the bootloader
    // and the application area (also those of a bootloader record running
    // past its area's end), and past the data area's end.
    quint32 bytesOutside = 0;
    quint64 outsideFirst = 0;
    quint64 outsideLast = 0;
    // Bytes of application records that run past the application area's end
    // (into the data area): they are flashed as part of the application image.
    quint32 bytesPastApplication = 0;
    quint64 pastFirst = 0;
    quint64 pastLast = 0;

    bool fits() const { return bytesOutside == 0 && bytesPastApplication == 0; }
    // "16 byte(s) at 0x0800F800-0x0800F80F run past the application area (it ends at 0x0800F7FF)";
    // empty when everything fits.
    QString describe() const;
};

struct Images {
    bool ok = false;            // the end-of-file record was reached and every record was sound
    LoadError error = LoadError::None;   // why not ok
    int errorLine = 0;          // 1-based line of the fault; 0 for the whole file
    Fit fit;                    // what did not fit (only when ok)
    QByteArray FlashAPP;        // from the lowest to the highest application offset written
    quint32 FlashAPPSize = 0;   // 0: nothing in the application area
    QByteArray FlashBL;         // likewise; the whole 6144 fill bytes when nothing was written
    quint32 FlashBLSize = 0;
    QByteArray FlashData;       // always 2048 bytes, offset 0 = 0x0800F800
};

// Reads the records of a HEX text. Lines end with LF, CR LF or CR. Fails on
// a bad hex digit where one is needed, a data record shorter than its count,
// a record whose checksum does not sum to 0, or a missing end-of-file record,
// with the reason and the line in `error` and `errorLine`.
Images read(const QByteArray &text);

// Which image an update downloads, and how the dialog shows it.
struct Selection {
    int HexFileType = 0;        // 0 none, 1 bootloader, 2 application
    QByteArray FlashContent;
    QByteArray DataContent;
    QString sizeText;           // "47104bytes"
    QString checksumText;       // "0X17E800"
    quint32 size = 0;           // the chosen image's length in bytes
    Fit fit;                    // what of the file did not fit
};

Selection select(const Images &images);

// Sum of all bytes modulo 2^32, as "0X" and upper-case hex digits.
QString checksumText(const QByteArray &bytes);

}  // namespace hexfile
