// Builds Intel HEX records with correct checksums, for tests and benchmarks.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace testing {

// One record line without its ending: ":" count address type data checksum.
inline QByteArray hexRecord(int type, quint16 address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    unsigned sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ":" + bytes.toHex().toUpper();
}

// A type 04 record: the upper 16 bits of the following addresses.
inline QByteArray upperAddress(quint16 upper)
{
    return hexRecord(4, 0, QByteArray(1, char(upper >> 8)) + QByteArray(1, char(upper & 0xFF)));
}

inline QByteArray endOfFile()
{
    return ":00000001FF";
}

// The bytes first, first + 1, ... (mod 256).
inline QByteArray counting(int length, int first = 0)
{
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out.append(char((first + i) & 0xFF));
    return out;
}

// n bytes from a seeded generator: the same bytes for the same seed.
inline QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(n, 0);
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}

// A whole file for an image at a 32-bit address, in records of `perRecord` bytes.
inline QByteArray hexFile(quint32 address, const QByteArray &image, int perRecord = 16, const char *eol = "\n")
{
    QByteArray out;
    quint16 upper = 0xFFFF;
    for (int at = 0; at < image.size(); at += perRecord) {
        const quint32 a = address + quint32(at);
        if (quint16(a >> 16) != upper) {
            upper = quint16(a >> 16);
            out += upperAddress(upper) + eol;
        }
        out += hexRecord(0, quint16(a & 0xFFFF), image.mid(at, perRecord)) + eol;
    }
    return out + endOfFile() + eol;
}

// Firmware files that fit their areas or do not, with what the reader must
// report of them. Small images where they may be flashed; the large one is
// only ever refused.
struct FitCase {
    const char *name;
    QByteArray text;
    int type;                     // the chosen image
    quint32 size;                 // its length
    quint32 bytesOutside;
    quint32 bytesPastApplication;
    QString message;              // hexfile::Fit::describe()
};

inline QVector<FitCase> fitCases()
{
    const QByteArray app = upperAddress(0x0800) + "\n";
    const QByteArray eof = endOfFile() + "\n";
    QVector<FitCase> cases;
    // 16 bytes ending on the application area's last byte.
    cases.append({"fits exactly", app + hexRecord(0, 0xF7F0, counting(16)) + "\n" + eof, 2, 16, 0, 0, QString()});
    cases.append({"one byte over", app + hexRecord(0, 0xF7F0, counting(17)) + "\n" + eof, 2, 17, 0, 1,
                  "1 byte(s) at 0x0800F800-0x0800F800 run past the application area (it ends at 0x0800F7FF)"});
    // A contiguous 60000-byte image in 40-byte records: the record at
    // 0x0800F7E8 runs 16 bytes into the data area, the following ones land in
    // the data area, and everything from 0x08010000 on is in no area.
    cases.append({"spills into the data area", hexFile(0x08004000, randomBytes(60000, 21), 40), 2, 47120, 10848, 16,
                  "10848 byte(s) at 0x08010000-0x08012A5F lie outside the flash areas; "
                  "16 byte(s) at 0x0800F800-0x0800F80F run past the application area (it ends at 0x0800F7FF)"});
    cases.append({"bytes outside every area",
                  app + hexRecord(0, 0x0000, counting(8)) + "\n" + hexRecord(0, 0x4000, counting(16)) + "\n" + eof, 2, 16,
                  8, 0, "8 byte(s) at 0x08000000-0x08000007 lie outside the flash areas"});
    cases.append({"application and data area",
                  app + hexRecord(0, 0x4000, counting(16)) + "\n" + hexFile(0x0800F800, randomBytes(2048, 5), 32), 2, 16, 0,
                  0, QString()});
    return cases;
}

}  // namespace testing
