/*
 * Turns parameter data into named values and back by walking a field list in order; integers are
 * packed high byte first. decodeReply() takes a whole reply and hands each record to decode(),
 * while encode() builds request data. Nothing is kept between calls. A failure returns no value
 * and leaves its reason in *error unless error is null.
 */
#include "rdm/core/codec.h"

namespace rdm {

namespace {
// Bytes an integer field takes in the data; 0 stands for text, which has no fixed size.
int fieldSize(FieldType t)
{
    switch (t) {
    case FieldType::u8: return 1;
    case FieldType::u16:
    case FieldType::s16: return 2;
    case FieldType::u32: return 4;
    case FieldType::text: return 0;
    }
    return 0;
}
}  // namespace

std::optional<QVariantMap> decode(const QList<Field> &fields, const QByteArray &data, QString *error)
{
    QVariantMap out;
    int at = 0;
    const auto *b = reinterpret_cast<const uchar *>(data.constData());
    for (const Field &f : fields) {
        if (f.type == FieldType::text) {
            QByteArray text = data.mid(at);
            const int nul = text.indexOf('\0');
            if (nul >= 0)
                text.truncate(nul);
            // The limit counts all the bytes left, a NUL and what follows it included, not just
            // the text kept. A max of 0 means no limit.
            if (f.max > 0 && data.size() - at > f.max) {
                if (error)
                    *error = QStringLiteral("%1 is %2 bytes, at most %3 allowed").arg(f.name).arg(data.size() - at).arg(f.max);
                return std::nullopt;
            }
            out.insert(QLatin1String(f.name), QString::fromLatin1(text));
            // Text uses up the rest, so it has to be the last field: an integer after it would
            // fail as too short.
            at = data.size();
            continue;
        }
        const int n = fieldSize(f.type);
        if (at + n > data.size()) {
            if (error)
                *error = QStringLiteral("answer too short: %1 bytes, %2 at %3").arg(data.size()).arg(f.name).arg(at);
            return std::nullopt;
        }
        quint32 v = 0;
        // 0x01 0x2C gives 1, then 1 * 256 + 44 = 300.
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[at + i];
        at += n;
        // The 16 bits are reread as signed, so 0xFFF6 is -10 and not 65526. A u32 goes out as
        // qlonglong because it can exceed an int.
        if (f.type == FieldType::s16)
            out.insert(QLatin1String(f.name), int(qint16(quint16(v))));
        else if (f.type == FieldType::u32)
            out.insert(QLatin1String(f.name), qlonglong(v));
        else
            out.insert(QLatin1String(f.name), int(v));
    }
    if (at != data.size()) {
        if (error)
            *error = QStringLiteral("answer too long: %1 bytes, %2 expected").arg(data.size()).arg(at);
        return std::nullopt;
    }
    return out;
}

std::optional<QVariantMap> decodeReply(const Param &param, const QByteArray &data, QString *error)
{
    if (!param.repeated)
        return decode(param.replyFields, data, error);
    int size = 0;
    for (const Field &f : param.replyFields)
        size += fieldSize(f.type);
    // Testing size first keeps the modulo from dividing by zero. A status message record is
    // 2+1+2+2+2 = 9 bytes, so 18 bytes are two records and 20 fail; empty data passes and gives an
    // empty list.
    if (size == 0 || data.size() % size != 0) {
        if (error)
            *error = QStringLiteral("answer of %1 bytes is not whole records of %2").arg(data.size()).arg(size);
        return std::nullopt;
    }
    QVariantList items;
    for (int at = 0; at < data.size(); at += size) {
        const auto one = decode(param.replyFields, data.mid(at, size), error);
        if (!one)
            return std::nullopt;
        items << *one;
    }
    return QVariantMap{{QStringLiteral("items"), items}};
}

std::optional<QByteArray> encode(const QList<Field> &fields, const QVariantMap &values, QString *error)
{
    QByteArray out;
    for (const Field &f : fields) {
        const QVariant v = values.value(QLatin1String(f.name));
        if (!v.isValid()) {
            if (error)
                *error = QStringLiteral("%1 missing").arg(f.name);
            return std::nullopt;
        }
        if (f.type == FieldType::text) {
            const QByteArray text = v.toString().toLatin1();
            if (f.max > 0 && text.size() > f.max) {
                if (error)
                    *error = QStringLiteral("%1 is %2 characters, at most %3 allowed").arg(f.name).arg(text.size()).arg(f.max);
                return std::nullopt;
            }
            out += text;
            continue;
        }
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // The range has to fit the field's size, as the loop below keeps only the low bytes.
        if (!ok || n < f.min || n > f.max) {
            if (error)
                *error = QStringLiteral("%1 must be %2..%3, not %4").arg(f.name).arg(f.min).arg(f.max).arg(v.toString());
            return std::nullopt;
        }
        const int size = fieldSize(f.type);
        // Starts at the top byte, the order decode() reads: 300 as u16 goes out as 0x01 0x2C.
        for (int i = size - 1; i >= 0; --i)
            out += char((quint64(n) >> (8 * i)) & 0xff);
    }
    return out;
}

}  // namespace rdm
