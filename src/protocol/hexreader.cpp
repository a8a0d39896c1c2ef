/*
 * Parses HEX text record by record into three buffers prefilled with 0xFF, one for each flash
 * area, and picks the image to download. read() places a data record by the address of its first
 * byte, tracks the written range in an Extent and counts misplaced bytes in a Fit. The first
 * faulty record ends the reading, and the caller then gets an error without partial images.
 * select() takes the finished Images and prefers the application over the bootloader.
 */
#include "hexreader.h"

#include <QStringList>

#include <array>
#include <cstring>

namespace hexfile {

namespace {

// Value of a hex digit, or 0xFF for any other character.
constexpr std::array<quint8, 256> makeHexTable()
{
    std::array<quint8, 256> t{};
    for (auto &v : t)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[size_t(c)] = quint8(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[size_t(c)] = quint8(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[size_t(c)] = quint8(c - 'a' + 10);
    return t;
}
constexpr std::array<quint8, 256> kHex = makeHexTable();

// The byte of two hex digits at p, or -1.
inline int hexByte(const char *p)
{
    const quint8 hi = kHex[quint8(p[0])];
    const quint8 lo = kHex[quint8(p[1])];
    // A valid digit is at most 0x0F, so a bit in the high nibble of either value can only come
    // from the 0xFF marker. Two characters are read without a bound; the caller must have checked
    // the line length.
    return (hi | lo) & 0xF0 ? -1 : (hi << 4) | lo;
}

// Offsets written into an area: the lowest record start and the highest end.
struct Extent {
    // Starting with start above end marks the area as untouched. A lone record with count 0 makes
    // them equal, which read() also takes as nothing written.
    quint32 start = 0xFFFFFFFF;
    quint32 end = 0;
    void add(quint32 offset, quint32 count)
    {
        start = qMin(start, offset);
        end = qMax(end, offset + count);
    }
};

// Adds the bytes at first..last to a count and its address range.
void note(quint32 *count, quint64 *lo, quint64 *hi, quint64 first, quint64 last)
{
    // While the count is 0, lo and hi hold no real address, so the first range sets both. Later
    // ranges only widen them; the span may then contain gaps that the count leaves out.
    if (*count == 0 || first < *lo)
        *lo = first;
    if (*count == 0 || last > *hi)
        *hi = last;
    *count += quint32(last - first + 1);
}

Images failed(LoadError error, int line)
{
    // Starts from fresh Images, so ok stays false and nothing read so far leaks out.
    Images out;
    out.error = error;
    out.errorLine = line;
    return out;
}

}  // namespace

QString addressText(quint64 a)
{
    // Padding never truncates: an address past 4 GiB shows all its digits.
    return QStringLiteral("0x") + QString::number(a, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString describe(LoadError error, int line)
{
    QString text;
    switch (error) {
    case LoadError::None:
        return QString();
    case LoadError::BadDigit:
        text = QStringLiteral("not a hex digit");
        break;
    case LoadError::RecordTooShort:
        text = QStringLiteral("record too short");
        break;
    case LoadError::UnknownRecordType:
        text = QStringLiteral("unknown record type");
        break;
    case LoadError::BadChecksum:
        text = QStringLiteral("bad checksum");
        break;
    case LoadError::MissingEndRecord:
        // Faults of the whole file return at once, without a line number; the record faults above
        // go on to the last line.
        return QStringLiteral("missing end-of-file record");
    case LoadError::EmptyFile:
        return QStringLiteral("empty file");
    case LoadError::NoSuchFile:
        return QStringLiteral("no such file");
    case LoadError::NotAFile:
        return QStringLiteral("not a file");
    case LoadError::CannotRead:
        return QStringLiteral("cannot read the file");
    }
    return line > 0 ? QStringLiteral("%1 at line %2").arg(text).arg(line) : text;
}

QString Fit::describe() const
{
    QStringList parts;
    if (bytesOutside > 0)
        parts << QStringLiteral("%1 byte(s) at %2-%3 lie outside the flash areas")
                     .arg(bytesOutside)
                     .arg(addressText(outsideFirst), addressText(outsideLast));
    if (bytesPastApplication > 0)
        parts << QStringLiteral("%1 byte(s) at %2-%3 run past the application area (it ends at %4)")
                     .arg(bytesPastApplication)
                     .arg(addressText(pastFirst), addressText(pastLast), addressText(kApplicationStart + kApplicationSize - 1));
    return parts.join(QStringLiteral("; "));
}

Images read(const QByteArray &text)
{
    Images out;
    // Buffers sized for the longest record that starts inside an area.
    QByteArray app(int(kApplicationBuffer), char(0xFF));
    // A 255-byte record starting at the area's last offset, 6143, writes up to offset 6397, which
    // these 6399 bytes still hold.
    QByteArray bl(int(kBootloaderSize + kMaxOverrun + 1), char(0xFF));
    // Exactly the area's size, with no room for an overrun; that is why data records are cut
    // through keep below.
    QByteArray data(int(kDataSize), char(0xFF));
    Extent appExtent;
    Extent blExtent;
    quint64 base = 0;
    bool ended = false;
    int lineNumber = 0;
    Fit fit;
    if (text.isEmpty())
        return failed(LoadError::EmptyFile, 0);

    const char *p = text.constData();
    const char *const stop = p + text.size();
    // Text after the end-of-file record is not looked at.
    while (p < stop && !ended) {
        // One line, without its ending (LF, CR LF or CR).
        const char *eol = p;
        while (eol < stop && *eol != '\n' && *eol != '\r')
            ++eol;
        const char *line = p;
        // Counts blank and skipped lines too, and CR LF as one ending, so errorLine matches what a
        // text editor shows.
        ++lineNumber;
        p = eol;
        if (p < stop && *p == '\r') {
            ++p;
            if (p < stop && *p == '\n')
                ++p;
        } else if (p < stop) {
            ++p;   // '\n'
        }

        const qptrdiff length = eol - line;
        if (length < 9)   // record mark + count + address + type
            continue;     // too short to hold a type: skipped
        const char *r = line + 1;   // the record mark is not tested
        const char *type = r + 6;
        // The type is judged before the other fields: one that is not hex fails the whole read,
        // while a hex type above 05 is skipped without testing its digits or checksum.
        if (hexByte(type) < 0)
            return failed(LoadError::UnknownRecordType, lineNumber);
        if (type[0] != '0' || type[1] < '0' || type[1] > '5')
            continue;     // a type this reader does not use
        const int kind = type[1] - '0';

        const int count = hexByte(r);
        const int addrHi = hexByte(r + 2);
        const int addrLo = hexByte(r + 4);
        if (count < 0 || addrHi < 0 || addrLo < 0)
            return failed(LoadError::BadDigit, lineNumber);
        // The record's bytes: count, address, type, `count` data bytes, then
        // the checksum, the two digits before the line end.
        const qptrdiff dataDigits = length - 1 - 8 - 2;
        // A record of 16 bytes has 43 characters: 43 - 11 leaves the 32 digits needed. Passing
        // this test also guarantees that the two checksum digits read below lie behind the header.
        if (dataDigits < 2 * qptrdiff(count))
            return failed(LoadError::RecordTooShort, lineNumber);
        const char *dataStart = r + 8;
        unsigned sum = unsigned(count) + unsigned(addrHi) + unsigned(addrLo) + unsigned(kind);
        // Taken from the end of the line, so a trailing blank makes the record fail with BadDigit.
        const int check = hexByte(eol - 2);
        if (check < 0)
            return failed(LoadError::BadDigit, lineNumber);
        sum += unsigned(check);

        // Where a data record's bytes go: the area its first byte falls in.
        char *target = nullptr;
        quint32 keep = 0;   // bytes stored
        if (kind == 0) {
            // The base stays in force until the next address record. The sum is 64-bit and does
            // not wrap.
            const quint64 address = base + (quint32(addrHi) << 8 | quint32(addrLo));
            keep = quint32(count);
            const quint64 last = address + quint64(count) - 1;   // when count > 0
            constexpr quint64 kBootloaderEnd = quint64(kBootloaderStart) + kBootloaderSize;
            constexpr quint64 kApplicationEnd = quint64(kApplicationStart) + kApplicationSize;
            constexpr quint64 kDataEnd = quint64(kDataStart) + kDataSize;
            // Only the first byte's address chooses the area. A 16-byte record at 0x080027F8 goes
            // to the bootloader buffer whole, at offset 6136, and its last 8 bytes are also
            // counted as outside.
            if (address >= kBootloaderStart && address < kBootloaderEnd) {
                const quint32 offset = quint32(address - kBootloaderStart);
                target = bl.data() + offset;
                blExtent.add(offset, quint32(count));
                if (count > 0 && last >= kBootloaderEnd)   // stored, but lies in no area
                    note(&fit.bytesOutside, &fit.outsideFirst, &fit.outsideLast, kBootloaderEnd, last);
            } else if (address >= kApplicationStart && address < kApplicationEnd) {
                // The area ends where the data area begins. Bytes running past it stay in the
                // application image and are not copied to the data buffer.
                const quint32 offset = quint32(address - kApplicationStart);
                target = app.data() + offset;
                appExtent.add(offset, quint32(count));
                if (count > 0 && last >= kApplicationEnd)
                    note(&fit.bytesPastApplication, &fit.pastFirst, &fit.pastLast, kApplicationEnd, last);
            } else if (address >= kDataStart && address < kDataEnd) {
                const quint32 offset = quint32(address - kDataStart);
                target = data.data() + offset;
                // At offset 2040 a 16-byte record keeps 8 bytes. Without this limit the loop below
                // would write past the buffer.
                keep = qMin<quint32>(keep, kDataSize - offset);
                if (count > 0 && last >= kDataEnd)   // dropped
                    note(&fit.bytesOutside, &fit.outsideFirst, &fit.outsideLast, kDataEnd, last);
            } else if (count > 0) {   // dropped whole
                note(&fit.bytesOutside, &fit.outsideFirst, &fit.outsideLast, address, last);
            }
        }
        const char *d = dataStart;
        // Runs over every data byte, also those of dropped and address records, because each must
        // be valid hex and belongs to the sum. Bytes are stored before the checksum is known; a
        // mismatch discards the buffers through failed().
        for (int i = 0; i < count; ++i, d += 2) {
            const int b = hexByte(d);
            if (b < 0)
                return failed(LoadError::BadDigit, lineNumber);
            sum += unsigned(b);
            if (target && quint32(i) < keep)
                target[i] = char(b);
        }
        if (kind == 1) {
            ended = true;
        } else if (kind >= 2) {
            // Address records take the first two data bytes, whatever their count says.
            if (length - 1 - 8 < 4)
                return failed(LoadError::RecordTooShort, lineNumber);
            const int b0 = hexByte(dataStart);
            const int b1 = hexByte(dataStart + 2);
            if (b0 < 0 || b1 < 0)
                return failed(LoadError::BadDigit, lineNumber);
            // A type 4 record with data 08 00 sets the base to 0x08000000; a data record at 4000
            // then lands on the application area's first byte.
            base = (kind == 2 || kind == 3) ? (quint64(b0) << 16 | quint64(b1) << 8)
                                            : (quint64(b0) << 24 | quint64(b1) << 16);
        }
        // Only the low byte counts: the end record 00 00 00 01 FF sums to 0x100 and passes.
        if ((sum & 0xFF) != 0)
            return failed(LoadError::BadChecksum, lineNumber);   // a damaged record is never used
    }
    if (!ended)
        return failed(LoadError::MissingEndRecord, 0);

    out.FlashData = data;
    if (appExtent.end > appExtent.start) {
        // Index 0 of the image is the lowest offset written, not necessarily the area's start.
        // Gaps between records keep 0xFF: 16 bytes each at offsets 0 and 32 give 48 bytes.
        out.FlashAPP = app.mid(int(appExtent.start), int(appExtent.end - appExtent.start));
        out.FlashAPPSize = appExtent.end - appExtent.start;
    }
    if (blExtent.end > blExtent.start) {
        out.FlashBL = bl.mid(int(blExtent.start), int(blExtent.end - blExtent.start));
        out.FlashBLSize = blExtent.end - blExtent.start;
    } else {
        // Cuts off the overrun room. FlashBLSize stays 0, which is how select() tells this fill
        // from real content.
        out.FlashBL = bl.left(int(kBootloaderSize));
    }
    out.fit = fit;
    out.ok = true;
    return out;
}

QString checksumText(const QByteArray &bytes)
{
    quint32 sum = 0;
    // The cast keeps bytes from 0x80 up from counting as negative where char is signed.
    for (char c : bytes)
        sum += quint8(c);
    return QStringLiteral("0X") + QString::number(sum, 16).toUpper();
}

// Does not test images.ok: Images from a failed read give type 0 with empty content.
Selection select(const Images &images)
{
    Selection s;
    if (images.FlashAPPSize != 0) {
        s.HexFileType = 2;
        s.FlashContent = images.FlashAPP;
        s.sizeText = QString::number(images.FlashAPPSize) + QStringLiteral("bytes");
    } else if (images.FlashBLSize != 0) {
        s.HexFileType = 1;
        s.FlashContent = images.FlashBL;
        s.sizeText = QString::number(images.FlashBLSize) + QStringLiteral("bytes");
    } else {
        s.HexFileType = 0;
        s.FlashContent = images.FlashBL;
        s.sizeText = QStringLiteral("0bytes");
    }
    // Type 0 may still carry the 6144 fill bytes, so its size is forced to 0. Its checksum text is
    // then that of the fill, "0X17E800".
    s.size = quint32(s.HexFileType == 0 ? 0 : s.FlashContent.size());
    s.fit = images.fit;
    s.DataContent = images.FlashData;
    s.checksumText = checksumText(s.FlashContent);
    return s;
}

}  // namespace hexfile
