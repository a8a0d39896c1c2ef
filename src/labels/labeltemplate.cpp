/*
 * Reads a ZPL label template once and then fills it for any number of units. parse() walks the
 * text from command to command and keeps, for each data field, its byte range, its literal and
 * placeholder parts, and the code command in force. fill() splices escaped values into those
 * ranges and copies the rest of the text unchanged, while layout() turns the same fields into a
 * code and text lines for printers without ZPL. Both get their values through values(), so the
 * limits on length and the need for a serial are the same on either way.
 */
#include "labeltemplate.h"

#include "builtinlabel.h"

#include <QFile>

#include <iterator>

namespace labels {

namespace {

// The placeholders: the name in the template, the value's words in a
// refusal, and where the value comes from.
struct Placeholder {
    const char *name;
    const char *what;
    QString (*value)(const Fields &);
};

// A Part stores its row's index in this table, and refusals list the names in this order. The date
// and time come from one UTC moment turned into local time, so a label printed near midnight
// carries the station's day.
const Placeholder kPlaceholders[] = {
    {"serial", "the serial", [](const Fields &f) { return f.serial; }},
    {"result", "the result", [](const Fields &f) { return f.result; }},
    {"date", "the date",
     [](const Fields &f) { return f.finishedUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")); }},
    {"time", "the time",
     [](const Fields &f) { return f.finishedUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss")); }},
    {"station", "the station's name", [](const Fields &f) { return f.station; }},
    {"job", "the job's name", [](const Fields &f) { return f.job; }},
    {"firmware_checksum", "the firmware checksum", [](const Fields &f) { return f.firmwareChecksum; }},
    {"config_sha256", "the configuration's SHA-256", [](const Fields &f) { return f.configSha256; }},
};
// values() and layout() single out the serial by this index, so it must change if the row is
// moved.
constexpr int kSerial = 0;   // kPlaceholders' row of {serial}
// The largest template file load() reads, 1 MiB.
constexpr qint64 kMostBytes = 1 << 20;

// Dots a millimetre of the label printers the template's sizes count in
// (203 dpi), and the label's size when the template gives none.
constexpr double kDotsPerMm = 8.0;
const QSizeF kDefaultSizeMm(50, 30);

// ZPL has two command prefixes, and both end the data of the field before them.
bool isCommandStart(char c)
{
    return c == '^' || c == '~';
}

// Where the next command starts at or after `from` (the text's end if none).
int nextCommand(const QByteArray &text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        if (isCommandStart(text.at(i)))
            return i;
    }
    return text.size();
}

// Counts from 1: the newlines before the position, plus one.
int lineAt(const QByteArray &text, int at)
{
    return text.left(at).count('\n') + 1;
}

QString known()
{
    QStringList names;
    for (const QString &name : placeholderNames())
        names << QLatin1Char('{') + name + QLatin1Char('}');
    return names.join(QStringLiteral(", "));
}

// The placeholder that starts with the '{' at `at`, up to `end`: its row and
// maximum, and where it ends; false with the reason.
bool readPlaceholder(const QByteArray &text, int at, int end, int *row, int *max, int *after, QString *error)
{
    // The closing brace must come before the field's end. In ^FD{serial^FS...} the one found lies
    // beyond the next command, so it does not count.
    const int close = text.indexOf('}', at);
    if (close < 0 || close >= end) {
        *error = QStringLiteral("a { without its } (line %1)").arg(lineAt(text, at));
        return false;
    }
    const QString written = QString::fromUtf8(text.mid(at, close + 1 - at));
    const QString inside = written.mid(1, written.size() - 2);
    // The name is what stands before the first colon, compared with its case: {serial:20} gives
    // serial, and {Serial} is unknown.
    const QString name = inside.section(QLatin1Char(':'), 0, 0);
    *row = -1;
    for (int k = 0; k < int(std::size(kPlaceholders)); ++k) {
        if (name == QLatin1String(kPlaceholders[k].name))
            *row = k;
    }
    if (*row < 0) {
        *error = QStringLiteral("unknown placeholder %1 (line %2); the template takes %3")
                     .arg(written)
                     .arg(lineAt(text, at))
                     .arg(known());
        return false;
    }
    *max = kDefaultMax;
    if (inside.contains(QLatin1Char(':'))) {
        // Everything after the first colon has to be ASCII digits, because toInt() alone would let
        // a sign or spaces through. {serial:} is empty, {serial:0} is too small, {serial:300} is
        // over kMostMax and a number too big for an int makes toInt() fail; each is refused.
        const QString given = inside.section(QLatin1Char(':'), 1);
        bool ok = !given.isEmpty();
        for (const QChar c : given)
            ok = ok && c.isDigit() && c.unicode() < 128;
        *max = ok ? given.toInt(&ok) : 0;
        if (!ok || *max < 1 || *max > kMostMax) {
            *error = QStringLiteral("%1 (line %2): the most characters a placeholder takes is a whole number 1..%3")
                         .arg(written)
                         .arg(lineAt(text, at))
                         .arg(kMostMax);
            return false;
        }
    }
    *after = close + 1;
    return true;
}

// A value in hex-escaped field data (^FH_): ZPL's command characters, the
// escape character itself and control characters go out as _XX.
QByteArray escapedValue(const QString &value)
{
    QByteArray out;
    // Goes through the UTF-8 bytes, not the characters. The unsigned copy matters: as a signed
    // char, a byte of 0x80 and above would be negative and pass for a control character. Such
    // bytes go out as they are, while A^1 becomes A_5E1 and a newline _0A.
    for (const char c : value.toUtf8()) {
        const auto b = quint8(c);
        if (c == '^' || c == '~' || c == '_' || b < 0x20 || b == 0x7F)
            out += '_' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

// The template's own text in such a field: only the escape character
// changes; it cannot hold a command character (that would end the field).
QByteArray escapedLiteral(const QString &text)
{
    // Without this a template's own text such as LOT_41 would print as LOTA, since _41 in a
    // hex-escaped field means the letter A.
    QByteArray out = text.toUtf8();
    out.replace('_', "_5F");
    return out;
}

}  // namespace

Fields fieldsOf(const records::Record &r)
{
    Fields f;
    f.serial = r.serial;
    f.result = r.result;
    f.finishedUtc = r.finishedUtc;
    f.station = r.station;
    f.job = r.jobName;
    f.firmwareChecksum = r.firmwareChecksum;
    f.configSha256 = r.configSha256;
    return f;
}

QStringList placeholderNames()
{
    QStringList names;
    for (const Placeholder &p : kPlaceholders)
        names << QLatin1String(p.name);
    return names;
}

// True when at least one part is a placeholder; fill() leaves the other fields exactly as the
// template has them.
bool Template::Field::filled() const
{
    for (const Part &p : parts) {
        if (p.placeholder >= 0)
            return true;
    }
    return false;
}

// One pass over the commands, each reaching up to the next ^ or ~. Data fields are cut into parts;
// the other commands are searched for stray braces, and a few of them set the code or the size.
// The first refusal ends the pass.
std::optional<Template> Template::parse(const QByteArray &zpl, QString *error)
{
    Template t;
    t.text_ = zpl;
    double widthDots = 0;
    double heightDots = 0;
    Code code = Code::None;
    int at = nextCommand(zpl, 0);
    // Text before the first command holds no placeholder either.
    if (const int brace = zpl.left(at).indexOf('{'); brace >= 0) {
        int row = 0, max = 0, after = 0;
        if (readPlaceholder(zpl, brace, at, &row, &max, &after, error))
            *error = QStringLiteral("%1 stands outside a field's data (^FD...^FS) (line %2)")
                         .arg(QString::fromUtf8(zpl.mid(brace, after - brace)))
                         .arg(lineAt(zpl, brace));
        return std::nullopt;
    }
    while (at < zpl.size()) {
        const QByteArray name = zpl.mid(at + 1, 2).toUpper();
        // Uses the name's real length, as a command cut off by the end of the text has fewer than
        // two letters.
        const int dataAt = at + 1 + name.size();
        const int end = nextCommand(zpl, at + 1);
        // Positions are found by looking for ^ and ~, so a template that redefines them would be
        // read wrongly from that point on. The test covers both prefixes.
        if (name == "CC" || name == "CT") {
            *error = QStringLiteral("the template changes ZPL's command characters (%1, line %2): refused")
                         .arg(QString::fromLatin1(zpl.mid(at, 3)))
                         .arg(lineAt(zpl, at));
            return std::nullopt;
        }
        if (zpl.at(at) == '^' && (name == "FD" || name == "FV" || name == "FX")) {
            Field f;
            f.commandAt = at;
            f.end = end;
            // The code command comes before its data in ZPL, so the field takes the code noted
            // since the last ^FS.
            f.code = code;
            f.comment = name == "FX";
            int from = dataAt;
            // Alternates between literal text and placeholders: SN {serial:20}/A gives the parts
            // "SN ", {serial:20} and "/A". A comment skips the loop, so braces in it are not
            // looked at, and it is not kept as a field.
            while (!f.comment && from < end) {
                const int brace = zpl.indexOf('{', from);
                const int literalEnd = brace < 0 || brace >= end ? end : brace;
                if (literalEnd > from)
                    f.parts.append({QString::fromUtf8(zpl.mid(from, literalEnd - from)), -1, 0});
                if (literalEnd == end)
                    break;
                Part p;
                int after = 0;
                if (!readPlaceholder(zpl, brace, end, &p.placeholder, &p.max, &after, error))
                    return std::nullopt;
                p.text = QString::fromUtf8(zpl.mid(brace, after - brace));
                f.parts.append(p);
                from = after;
            }
            if (!f.comment)
                t.fields_.append(f);
        } else {
            if (const int brace = zpl.mid(dataAt, end - dataAt).indexOf('{'); brace >= 0) {
                int row = 0, max = 0, after = 0;
                if (readPlaceholder(zpl, dataAt + brace, end, &row, &max, &after, error))
                    *error = QStringLiteral("%1 stands outside a field's data (^FD...^FS) (line %2)")
                                 .arg(QString::fromUtf8(zpl.mid(dataAt + brace, after - dataAt - brace)))
                                 .arg(lineAt(zpl, dataAt + brace));
                return std::nullopt;
            }
            // Only the caret commands are looked at here; a ~ command changes neither code nor
            // size.
            if (zpl.at(at) == '^') {
                // ^PW and ^LL use their first parameter, and a later command replaces an earlier
                // one. ^BY only sets bar code defaults and draws nothing, so it must not mark the
                // next field as a code.
                const QByteArray value = zpl.mid(dataAt, end - dataAt).trimmed();
                if (name == "FS")
                    code = Code::None;
                else if (name == "PW")
                    widthDots = value.split(',').value(0).toDouble();
                else if (name == "LL")
                    heightDots = value.split(',').value(0).toDouble();
                else if (name.startsWith('B') && name != "BY")
                    code = name == "BQ" ? Code::Qr : name == "BX" ? Code::DataMatrix : Code::Code128;
            }
        }
        at = end;
    }
    // ^PW400 and ^LL240 give 50 x 30 mm at 8 dots a millimetre. If either is absent or not above
    // zero, both are dropped for the default size.
    t.sizeMm_ = widthDots > 0 && heightDots > 0 ? QSizeF(widthDots / kDotsPerMm, heightDots / kDotsPerMm) : kDefaultSizeMm;
    return t;
}

std::optional<Template> Template::load(const QString &path, QString *error, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return std::nullopt;
    }
    // A label is a few hundred bytes: a large file is no template.
    if (file.size() > kMostBytes) {
        *error = QStringLiteral("%1: %2 bytes is not a label template").arg(path).arg(file.size());
        return std::nullopt;
    }
    const QByteArray read = file.readAll();
    // Handed over before parsing, so the caller has the bytes even when the template is refused.
    if (bytes)
        *bytes = read;
    QString why;
    std::optional<Template> t = parse(read, &why);
    if (!t)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return t;
}

// The text is compiled in, so a refusal here is a mistake in the program itself and ends it
// through qFatal().
Template Template::builtIn()
{
    QString error;
    const std::optional<Template> t = parse(QByteArray(kBuiltInLabel), &error);
    if (!t)
        qFatal("the built-in label is refused: %s", qPrintable(error));
    return *t;
}

QStringList Template::placeholders() const
{
    QStringList out;
    for (const Field &f : fields_) {
        for (const Part &p : f.parts) {
            if (p.placeholder >= 0)
                out << p.text;
        }
    }
    return out;
}

// Gives one string for each part, in the same order; fill() relies on that to pair texts[k] with
// parts[k]. The strings are unescaped.
bool Template::values(const Field &field, const Fields &fields, QVector<QString> *out, QString *error) const
{
    out->clear();
    for (const Part &p : field.parts) {
        if (p.placeholder < 0) {
            out->append(p.text);
            continue;
        }
        const Placeholder &row = kPlaceholders[p.placeholder];
        const QString value = row.value(fields);
        // Only the serial is required. Another empty value passes and prints as nothing.
        if (p.placeholder == kSerial && value.isEmpty()) {
            // A label for a serial is no label without one.
            *error = QStringLiteral("the unit has no serial for %1").arg(p.text);
            return false;
        }
        // The length is counted in QString's UTF-16 units, before escaping, so a value's _XX
        // sequences do not use up its maximum.
        if (value.size() > p.max) {
            *error = QStringLiteral("%1 has %2 characters, more than %3 takes (%4)")
                         .arg(QLatin1String(row.what))
                         .arg(value.size())
                         .arg(p.text)
                         .arg(p.max);
            return false;
        }
        out->append(value);
    }
    return true;
}

// Rebuilds the text from the stored byte positions, which hold only for text_ as it was parsed.
// The caller's array is set at the end, so a refusal leaves it alone.
bool Template::fill(const Fields &fields, QByteArray *zpl, QString *error) const
{
    QByteArray out;
    int at = 0;
    for (const Field &f : fields_) {
        if (!f.filled())
            continue;
        QVector<QString> texts;
        if (!values(f, fields, &texts, error))
            return false;
        // Copies all that lies between the last filled field and this one. With the serial A_1,
        // ^FO20,20^FD{serial}^FS becomes ^FO20,20^FH_^FDA_5F1^FS.
        out += text_.mid(at, f.commandAt - at);
        // The field's data hex-escaped, whatever the template set before.
        out += "^FH_" + text_.mid(f.commandAt, 3);
        for (int k = 0; k < f.parts.size(); ++k)
            out += f.parts[k].placeholder < 0 ? escapedLiteral(texts[k]) : escapedValue(texts[k]);
        at = f.end;
    }
    out += text_.mid(at);
    *zpl = out;
    return true;
}

// Unlike fill(), this uses fields without placeholders too, as fixed text has to be drawn as well.
// Values are checked even for a second code that is then skipped, so an overlong one there still
// refuses the label.
bool Template::layout(const Fields &fields, Layout *out, QString *error) const
{
    Layout l;
    l.sizeMm = sizeMm_;
    for (const Field &f : fields_) {
        QVector<QString> texts;
        if (!values(f, fields, &texts, error))
            return false;
        QString text;
        for (const QString &t : texts)
            text += t;
        if (f.code != Code::None) {
            if (l.code != Code::None)
                continue;   // one code a label
            l.code = f.code;
            // A QR code's data begins with its error correction and input
            // mode ("QA,"): the code holds what follows.
            l.codeData = f.code == Code::Qr && text.contains(QLatin1Char(',')) ? text.section(QLatin1Char(','), 1) : text;
            continue;
        }
        // Runs of white space and line breaks in the template shrink to one space, and a field
        // left empty takes no line. Code data is not changed this way, as it must scan as written.
        text = text.simplified();
        if (text.isEmpty())
            continue;
        bool serial = false;
        for (const Part &p : f.parts)
            serial = serial || p.placeholder == kSerial;
        // Taken before the line is appended, so the count of lines so far is this line's index.
        // The first text line with the serial wins; a serial inside the code does not count.
        if (serial && l.mainLine < 0)
            l.mainLine = l.lines.size();
        l.lines << text;
    }
    *out = l;
    return true;
}

}  // namespace labels
