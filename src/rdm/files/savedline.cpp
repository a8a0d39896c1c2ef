/*
 * Turns the devices of a line into a JSON saved line and reads such text back. writeSavedLine()
 * orders the devices and builds the text by hand; readSavedLine() strips the byte order mark and
 * passes the text to the old CSV reader or to readJsonSavedLine(). The JSON reader checks the head
 * of the file and stops there on a misfit, then goes device by device and skips the bad ones. The
 * list can thus be partial, and a caller has to look at problems before using it. readLineFile()
 * fetches text from disk under a size limit.
 */
#include "rdm/files/savedline.h"

#include "rdm/files/csv.h"
#include "rdm/files/oldsavedline.h"
#include "rdm/plan/slots.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>

namespace rdm {

// Written to each file and compared exactly on reading; with another value here, files already
// saved would be refused.
const char kSavedLineFormat[] = "orvex-dmx-line";

namespace {
// The UID's 48 bits go above the 16 of the sub-device, so each pair has its own key.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }

bool hasAddress(int start) { return start >= 1 && start <= kDmxSlots; }

// A JSON value as it is written in the file: "text" quoted and escaped, numbers, null.
QString jsonText(const QJsonValue &v)
{
    // QJsonDocument takes only an array or an object, so the value is wrapped in an array and the
    // two brackets are cut off again: [null] gives null.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// A default QJsonValue is null, so empty text is written as null and not as "".
QJsonValue textOrNull(const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

// The line each element of the top-level "devices" array starts on, for
// problems named by line. The text is JSON that parsed.
QList<int> deviceLines(const QString &text)
{
    // QJsonDocument keeps no positions, so the text is scanned once more, by character. Depth 1 is
    // the top object, depth 2 the inside of the devices array, depth 3 the inside of a device.
    QList<int> out;
    int line = 1;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    bool inDevices = false;
    bool expectElement = false;
    QString current;
    QString lastString;
    QString key;   // the last key of the top-level object
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            ++line;
        // Brackets, commas and colons inside a string are text and must not move the depth.
        if (inString) {
            if (escape)
                escape = false;
            else if (c == QLatin1Char('\\'))
                escape = true;
            else if (c == QLatin1Char('"')) {
                inString = false;
                // Escaped characters are not collected, so a "devices" key spelled with escapes is
                // not recognised here; the caller then falls back on places instead of lines.
                lastString = current;
            } else
                current += c;
            continue;
        }
        // Tested before the switch, while the depth is still 2: the '{' that opens a device raises
        // it to 3. The ']' is left out so that an empty array gives no line.
        if (inDevices && depth == 2 && expectElement && !c.isSpace() && c != QLatin1Char(']')) {
            out << line;
            expectElement = false;
        }
        switch (c.unicode()) {
        case '"':
            inString = true;
            current.clear();
            break;
        case ':':
            // At this depth the string before a colon is a key of the top object; keys inside
            // devices lie deeper and are ignored.
            if (depth == 1)
                key = lastString;
            break;
        case '{':
        case '[':
            ++depth;
            if (depth == 2 && c == QLatin1Char('[') && key == QLatin1String("devices")) {
                inDevices = true;
                expectElement = true;
            }
            break;
        case '}':
        case ']':
            if (depth == 2)
                inDevices = false;
            --depth;
            break;
        case ',':
            // Commas between a device's own keys come at depth 3 and announce no new element.
            expectElement = inDevices && depth == 2;
            break;
        default:
            break;
        }
    }
    return out;
}

// Absent is kept apart from bad because most keys may be missing or null, while model_id and
// version may not.
enum class Number { ok, absent, bad };

// A whole number of min..max; absent or null is Number::absent.
Number number(const QJsonValue &v, int min, int max, int *out)
{
    if (v.isUndefined() || v.isNull())
        return Number::absent;
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || d < min || d > max)
        return Number::bad;
    *out = int(d);
    return Number::ok;
}

QList<SavedDevice> readJsonSavedLine(const QString &text, QList<PlanProblem> *problems)
{
    QList<SavedDevice> out;
    const QByteArray bytes = text.toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull()) {
        const int line = int(bytes.left(error.offset).count('\n')) + 1;
        // Text that starts with '{' was probably meant as JSON, so the parser's message is shown;
        // for anything else the first characters tell better what was opened.
        const QString start = text.trimmed().left(20).section(QLatin1Char('\n'), 0, 0);
        *problems << PlanProblem{line, start.startsWith(QLatin1Char('{'))
                                           ? QStringLiteral("not a saved line: not JSON (%1)").arg(error.errorString())
                                           : QStringLiteral("not a saved line: not JSON (it starts '%1')").arg(start)};
        return out;
    }
    const QString expected = QStringLiteral("\"format\": \"%1\"").arg(QLatin1String(kSavedLineFormat));
    if (!doc.isObject()) {
        *problems << PlanProblem{0, QStringLiteral("not a saved line: the JSON is not an object with %1").arg(expected)};
        return out;
    }
    const QJsonObject top = doc.object();
    const QJsonValue format = top.value(QLatin1String("format"));
    // toString() is empty for a value that is not text, so a number as format fails here too.
    if (format.toString() != QLatin1String(kSavedLineFormat)) {
        *problems << PlanProblem{0, format.isUndefined()
                                        ? QStringLiteral("not a saved line: no \"format\" (a saved line has %1)").arg(expected)
                                        : QStringLiteral("not a saved line: \"format\" is %1, not \"%2\"")
                                              .arg(jsonText(format), QLatin1String(kSavedLineFormat))};
        return out;
    }
    int version = 0;
    const QJsonValue versionValue = top.value(QLatin1String("version"));
    if (number(versionValue, 1, INT_MAX, &version) != Number::ok) {
        *problems << PlanProblem{0, versionValue.isUndefined()
                                        ? QStringLiteral("not a saved line: no \"version\"")
                                        : QStringLiteral("\"version\" %1 is not a version number 1..").arg(jsonText(versionValue))};
        return out;
    }
    // Lower version numbers go through the same reading as the current one, so a change of layout
    // has to keep them readable here.
    if (version > kSavedLineVersion) {
        *problems << PlanProblem{0, QStringLiteral("version %1 is newer than this program reads (%2)").arg(version).arg(kSavedLineVersion)};
        return out;
    }
    int universe = 0;
    const QJsonValue universeValue = top.value(QLatin1String("universe"));
    // Checked but not returned. A missing universe is fine, and a bad one does not stop the
    // devices from being read.
    if (number(universeValue, 0, 0x7fffffff, &universe) == Number::bad)
        *problems << PlanProblem{0, QStringLiteral("\"universe\" %1 is not a universe number").arg(jsonText(universeValue))};
    const QJsonValue devicesValue = top.value(QLatin1String("devices"));
    if (!devicesValue.isArray()) {
        *problems << PlanProblem{0, QStringLiteral("not a saved line: no \"devices\" array")};
        return out;
    }
    const QJsonArray devices = devicesValue.toArray();
    // The scan and the parser can disagree, for instance when the text holds two "devices" arrays:
    // the scan counts both, the parsed object keeps one. Line numbers could then point to the
    // wrong device.
    QList<int> lines = deviceLines(text);
    if (lines.size() != devices.size())
        lines.clear();   // not found as written: the devices are named by their place
    QHash<quint64, QString> seen;   // where each device was first
    for (int i = 0; i < devices.size(); ++i) {
        const int line = lines.value(i, 0);
        const QString where = line ? QStringLiteral("line %1").arg(line) : QStringLiteral("device %1").arg(i + 1);
        // With a known line the problem already has its place, so who stays empty until the UID is
        // read; otherwise "device 3" goes in front.
        QString who = line ? QString() : where;
        auto problem = [&](const QString &what) {
            *problems << PlanProblem{line, who.isEmpty() ? what : QStringLiteral("%1: %2").arg(who, what)};
        };
        if (!devices.at(i).isObject()) {
            problem(QStringLiteral("%1 is not an object").arg(jsonText(devices.at(i))));
            continue;
        }
        const QJsonObject o = devices.at(i).toObject();
        const QJsonValue uidValue = o.value(QLatin1String("uid"));
        const auto uid = Uid::parse(uidValue.toString());
        if (!uidValue.isString() || !uid) {
            problem(uidValue.isUndefined() ? QStringLiteral("no uid")
                                           : QStringLiteral("%1 is not a UID like 7a70:ffffff00").arg(jsonText(uidValue)));
            continue;
        }
        // A broadcast UID addresses many devices at once and cannot stand for one saved device.
        if (uid->isBroadcast()) {
            problem(broadcastRefusal(*uid));
            continue;
        }
        SavedDevice d;
        d.uid = *uid;
        d.line = line;
        int sub = 0;
        if (number(o.value(QLatin1String("sub_device")), 0, 512, &sub) == Number::bad) {
            // The sub-device is what failed, so the UID alone names the device here.
            who = uid->toString();
            problem(QStringLiteral("sub_device %1 is not a number 0..512").arg(jsonText(o.value(QLatin1String("sub_device")))));
            continue;
        }
        d.subDevice = quint16(sub);
        // Set after subDevice, so the problems that follow use the name of the finished pair.
        who = d.name();
        // The texts: absent or null where the device has none.
        bool texts = true;
        // From here to the end of the loop body, text is this lambda and no longer the file's
        // text. It notes a bad value and goes on, so all bad texts of one device are told before
        // the device is skipped.
        auto text = [&](const char *key, QString *out) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isString())
                *out = v.toString();
            else if (!v.isUndefined() && !v.isNull()) {
                problem(QStringLiteral("%1 %2 is not text").arg(QLatin1String(key), jsonText(v)));
                texts = false;
            }
        };
        text("manufacturer", &d.manufacturer);
        text("model", &d.model);
        text("software_version", &d.softwareVersion);
        text("label", &d.label);
        // A root's label is put back even where the file has none (empty);
        // a sub-device's only where the file has it.
        d.hasLabel = d.subDevice == 0 || o.value(QLatin1String("label")).isString();
        text("personality_description", &d.personalityDescription);
        if (!texts)
            continue;
        // The range is wording for the message; the limits that count stand in the number() calls,
        // and the two have to be kept in step.
        auto bad = [&](const char *key, const QString &range) {
            const QJsonValue v = o.value(QLatin1String(key));
            problem(QStringLiteral("%1 %2 is not a number %3").arg(QLatin1String(key), v.isUndefined() ? QStringLiteral("missing") : jsonText(v), range));
        };
        // Tested against ok and not against bad: a missing or null model_id is refused, unlike
        // personality and footprint below.
        if (number(o.value(QLatin1String("model_id")), 0, 0xffff, &d.modelId) != Number::ok) {
            bad("model_id", QStringLiteral("0..65535"));
            continue;
        }
        if (number(o.value(QLatin1String("personality")), 1, 255, &d.personality) == Number::bad) {
            bad("personality", QStringLiteral("1..255"));
            continue;
        }
        if (number(o.value(QLatin1String("footprint")), 0, kDmxSlots, &d.footprint) == Number::bad) {
            bad("footprint", QStringLiteral("0..512"));
            continue;
        }
        const QJsonValue start = o.value(QLatin1String("start_address"));
        // Read with the full int range so that a whole number outside 1..512 still arrives: 600 is
        // ok here, fails hasAddress() and is explained by addressProblem(). An absent or null
        // start passes.
        const Number startNumber = number(start, INT_MIN, INT_MAX, &d.startAddress);
        if (startNumber == Number::bad || (startNumber == Number::ok && !hasAddress(d.startAddress))) {
            // Whole numbers below 1e9 in size fit an int, so the cast is defined. 1.5, text or
            // 1e12 get the plain message instead.
            problem(start.isDouble() && start.toDouble() == std::floor(start.toDouble()) && std::abs(start.toDouble()) < 1e9
                        ? addressProblem(int(start.toDouble()), 0)
                        : QStringLiteral("start_address %1 is not a number 1..512").arg(jsonText(start)));
            continue;
        }
        // One byte per character in Latin-1, the same measure as for the old CSV.
        if (d.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        const quint64 key = keyOf(d.uid, d.subDevice);
        if (seen.contains(key)) {
            problem(QStringLiteral("given twice (first on %1)").arg(seen.value(key)));
            continue;
        }
        seen.insert(key, where);
        out << d;
    }
    return out;
}
}  // namespace

QString writeSavedLine(const QList<DeviceSummary> &devices, std::optional<unsigned> universe)
{
    // Each root followed by its sub-devices, in the order the roots came.
    QHash<quint64, int> firstSeen;
    QList<const DeviceSummary *> order;
    // Devices not marked complete are left out, so the file can hold fewer than were passed in.
    for (const DeviceSummary &d : devices) {
        if (!d.complete)
            continue;
        // The default is the next free rank, and a UID seen before gets its old rank again: for A,
        // B, A/1 the ranks are A 0 and B 1, and A stays 0.
        firstSeen.insert(d.uid.value(), firstSeen.value(d.uid.value(), firstSeen.size()));
        // Pointers into the caller's list, good while devices is unchanged, which holds for this
        // call.
        order << &d;
    }
    // Rank of the UID first, then sub-device number: A, B, A/1 comes out as A, A/1, B.
    std::stable_sort(order.begin(), order.end(), [&](const DeviceSummary *a, const DeviceSummary *b) {
        const int fa = firstSeen.value(a->uid.value());
        const int fb = firstSeen.value(b->uid.value());
        return fa != fb ? fa < fb : a->subDevice < b->subDevice;
    });
    // Every key in every device, null where the device has no such value: no
    // personality (and so no description), no start address, a sub-device's
    // software version (not read from sub-devices) and its label where it
    // told none, a software version the device did not tell.
    QStringList items;
    for (const DeviceSummary *d : order) {
        // A list of pairs and not a QJsonObject, which would sort the keys by name; the file keeps
        // them in this order.
        const QList<QPair<const char *, QJsonValue>> keys{
            {"uid", d->uid.toString()},
            {"sub_device", int(d->subDevice)},
            {"manufacturer", d->manufacturer},
            {"model", d->model},
            {"model_id", d->modelId},
            {"software_version", d->subDevice ? QJsonValue() : textOrNull(d->softwareVersion)},
            {"label", d->subDevice && !d->hasLabel ? QJsonValue() : QJsonValue(d->label)},
            {"personality", d->personality ? QJsonValue(d->personality) : QJsonValue()},
            {"personality_description", d->personality ? textOrNull(d->personalityDescription) : QJsonValue()},
            {"footprint", d->footprint},
            {"start_address", hasAddress(d->startAddress) ? QJsonValue(d->startAddress) : QJsonValue()}};
        QStringList lines;
        for (const auto &k : keys)
            lines << QStringLiteral("      \"%1\": %2").arg(QLatin1String(k.first), jsonText(k.second));
        // Text from devices goes in by one arg() call at each level. Chained calls would take a
        // "%2" inside a label for a place to fill.
        items << QStringLiteral("    {\n%1\n    }").arg(lines.join(QStringLiteral(",\n")));
    }
    QString out = QStringLiteral("{\n  \"format\": \"%1\",\n  \"version\": %2,\n").arg(QLatin1String(kSavedLineFormat)).arg(kSavedLineVersion);
    // Left out when not given; the reader takes a missing universe.
    if (universe)
        out += QStringLiteral("  \"universe\": %1,\n").arg(*universe);
    out += items.isEmpty() ? QStringLiteral("  \"devices\": []\n}\n")
                           : QStringLiteral("  \"devices\": [\n%1\n  ]\n}\n").arg(items.join(QStringLiteral(",\n")));
    return out;
}

QList<SavedDevice> readSavedLine(const QString &input, QList<PlanProblem> *problems)
{
    // trimmed() does not remove a byte order mark, so a file with nothing else in it is compared
    // separately.
    if (input.trimmed().isEmpty() || input.trimmed() == QString(QChar(0xfeff))) {
        *problems << PlanProblem{0, QStringLiteral("empty file: not a saved line")};
        return {};
    }
    const QString text = withoutByteOrderMark(input);
    // Asked before JSON is tried, and on text without the mark, since the header must match from
    // its first character.
    if (isOldSavedLine(text))
        return readOldSavedLine(text, problems);
    return readJsonSavedLine(text, problems);
}

bool isSavedLineJson(const QString &text)
{
    // Looks at the format alone. Text that does not parse gives a null document and so false, but
    // a true result does not mean that readSavedLine() will accept the version or the devices.
    const QJsonDocument doc = QJsonDocument::fromJson(withoutByteOrderMark(text).toUtf8());
    return doc.isObject() && doc.object().value(QLatin1String("format")).toString() == QLatin1String(kSavedLineFormat);
}

std::optional<QString> readLineFile(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // Checked before readAll(), so a huge file is not pulled into memory. The shift by 20 turns
    // bytes into MB for the message.
    if (f.size() > kMaxLineFileBytes) {
        *error = QStringLiteral("%1 is larger than %2 MB: not a file of the line").arg(path).arg(kMaxLineFileBytes >> 20);
        return std::nullopt;
    }
    // An empty file gives an empty string, not nullopt, which is kept for a file that could not be
    // opened or is too large.
    return QString::fromUtf8(f.readAll());
}

}  // namespace rdm
