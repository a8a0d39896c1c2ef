// Builds Intel HEX records with correct checksums, for tests and benchmarks.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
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

}  // namespace testing
