/*
 * Turns a line's device summaries into a saved JSON text and back, compares a saved line with the
 * one read now, and works out the SETs a restore needs. readSavedLine picks the CSV or the JSON
 * reader; both yield SavedDevice entries and report what they refuse as PlanProblem entries.
 * diffLine and planRestore match those entries to the line by UID and sub-device number, and
 * rowChange marks the parameters of a plan row that differ from the device. settleRow derives a
 * row's state from its parameters, when it is planned and again after SETs were tried.
 */
#include "linefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>

namespace rdm {

// Written as "format" and compared exactly on reading, so changing this text makes existing saved
// lines unreadable.
const char kSavedLineFormat[] = "orvex-dmx-line";
// Must stay in lower case and with commas, because isOldCsv lowers the file's header and turns its
// semicolons into commas before comparing.
const char kSavedLineHeader[] = "uid,sub_device,model_id,model,personality,personality_description,footprint,address,label";

namespace {
// Packs both numbers into one hash key: an RDM UID has 48 bits, so shifting it by 16 leaves room
// for the sub-device number. UID 7a70:ffffff00 with sub-device 2 gives 0x7a70ffffff000002; a root
// has 0 in the low bits.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }

QString subName(const Uid &uid, quint16 sub)
{
    // Sub-device 0 is the root itself, so it is named by the UID alone.
    return sub ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(sub) : uid.toString();
}

// Values outside the range count as no address: 0 as well as 65535, which RDM uses for a device
// without a start address.
bool hasAddress(int start) { return start >= 1 && start <= kDmxSlots; }

QString modelText(int id, const QString &description)
{
    // Id 18 becomes 0x0012. A description that is the same hex text is left out, so it is not
    // shown twice.
    const QString hex = QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
    return description.isEmpty() || description == hex ? hex : QStringLiteral("%1 (%2)").arg(hex, description);
}

// A JSON value as it is written in the file: "text" quoted and escaped, numbers, null.
QString jsonText(const QJsonValue &v)
{
    // QJsonDocument takes only an object or an array, so the value is wrapped in an array and the
    // brackets are cut off again: [null] becomes null.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QJsonValue textOrNull(const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

// The CSV saved line of the release before, read as it was then.
QList<SavedDevice> readCsvSavedLine(const QString &text, QList<PlanProblem> *problems)
{
    QList<SavedDevice> out;
    const QList<CsvRecord> records = readCsvRecords(text, problems);
    if (records.isEmpty()) {
        *problems << PlanProblem{0, QStringLiteral("empty file: not a saved line")};
        return out;
    }
    // The columns by name; all of these must be there.
    const QStringList header = records.first().fields;
    QHash<QString, int> column;
    for (int i = 0; i < header.size(); ++i)
        column.insert(header.at(i).trimmed().toLower(), i);
    // Three columns of the full header, model, personality_description and footprint, are not
    // demanded: without them field() gives empty text.
    QStringList absent;
    for (const char *name : {"uid", "sub_device", "model_id", "personality", "address", "label"})
        if (!column.contains(QLatin1String(name)))
            absent << QLatin1String(name);
    if (!absent.isEmpty()) {
        *problems << PlanProblem{records.first().line,
                                 QStringLiteral("not a saved line: the header has no %1 column(s) (expected %2)")
                                     .arg(absent.join(QStringLiteral(", ")), QLatin1String(kSavedLineHeader))};
        return out;
    }
    // Maps a device to the line it was first accepted on, for the message about a duplicate.
    QHash<quint64, int> seen;
    for (int i = 1; i < records.size(); ++i) {
        const CsvRecord &r = records.at(i);
        if (r.fields.isEmpty())
            continue;   // unbalanced quotes: already a problem
        // An absent column and a row that is too short both read as empty text. For the
        // sub-device, model id, personality and address that means no value, not an error.
        auto field = [&](const char *name) {
            const int c = column.value(QLatin1String(name), -1);
            return c >= 0 && c < r.fields.size() ? r.fields.at(c) : QString();
        };
        auto problem = [&](const QString &what) { *problems << PlanProblem{r.line, what}; };
        QString why;
        const auto uid = deviceUid(field("uid"), &why);
        if (!uid) {
            problem(why);
            continue;
        }
        SavedDevice d;
        d.uid = *uid;
        d.line = r.line;
        d.oldCsv = true;
        // Stays true when sub_device is empty, which stands for the root.
        bool ok = true;
        const int sub = field("sub_device").isEmpty() ? 0 : field("sub_device").toInt(&ok);
        if (!ok || sub < 0 || sub > 512) {
            problem(QStringLiteral("%1: sub-device '%2' is not a number 0..512").arg(uid->toString(), field("sub_device")));
            continue;
        }
        d.subDevice = quint16(sub);
        // The name is built from uid and subDevice, so it can be used only from here on; earlier
        // messages name the UID.
        const QString name = d.name();
        QString model = field("model_id");
        // Hex and decimal are both taken: 0x0102 and 258 are the same model. An empty field leaves
        // ok false and the id 0, which the next test lets pass.
        d.modelId = model.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? model.mid(2).toInt(&ok, 16) : model.toInt(&ok);
        if (!model.isEmpty() && (!ok || d.modelId < 0 || d.modelId > 0xffff)) {
            problem(QStringLiteral("%1: model id '%2' is not a number 0..0xffff").arg(name, model));
            continue;
        }
        if (!field("personality").isEmpty()) {
            d.personality = field("personality").toInt(&ok);
            if (!ok || d.personality < 1 || d.personality > 255) {
                problem(QStringLiteral("%1: personality '%2' is not a number 1..255").arg(name, field("personality")));
                continue;
            }
        }
        if (!field("address").isEmpty()) {
            d.startAddress = field("address").toInt(&ok);
            // Text that is not a number is passed to addressProblem as 0, which is itself outside
            // the range, so the wording comes from there either way.
            if (!ok || !hasAddress(d.startAddress)) {
                problem(QStringLiteral("%1: %2").arg(name, addressProblem(ok ? d.startAddress : 0, 0)));
                continue;
            }
        }
        // Not checked like the others: missing or unreadable text gives 0. Neither diffLine nor
        // planRestore uses the saved footprint.
        d.footprint = field("footprint").toInt();
        d.model = field("model");
        d.personalityDescription = field("personality_description");
        d.label = field("label");
        // Counted in Latin-1 bytes, one per character; 32 is the longest label RDM carries.
        if (d.label.toLatin1().size() > 32) {
            problem(QStringLiteral("%1: label longer than 32 characters").arg(name));
            continue;
        }
        // Tested last, so a row refused above does not count as the first one. Of two good rows
        // the earlier is kept.
        if (seen.contains(keyOf(d.uid, d.subDevice))) {
            problem(QStringLiteral("%1: given twice (first on line %2)").arg(name).arg(seen.value(keyOf(d.uid, d.subDevice))));
            continue;
        }
        seen.insert(keyOf(d.uid, d.subDevice), r.line);
        out << d;
    }
    return out;
}

// The text (without a byte order mark) starts with the old CSV header, as a
// spreadsheet may have saved it again: ';', CRLF, other case.
bool isOldCsv(const QString &text)
{
    // section stops at the line feed, and trimmed removes the carriage return that a CRLF file
    // leaves before it.
    QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed().toLower();
    first.replace(QLatin1Char(';'), QLatin1Char(','));
    // The whole list has to match, in this order; a text with another header goes to the JSON
    // reader.
    return first == QLatin1String(kSavedLineHeader);
}

// The line each element of the top-level "devices" array starts on, for
// problems named by line. The text is JSON that parsed.
QList<int> deviceLines(const QString &text)
{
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
        // Brackets, colons and commas inside a string must not move the depth, and an escaped
        // quote must not end the string.
        if (inString) {
            if (escape)
                escape = false;
            else if (c == QLatin1Char('\\'))
                escape = true;
            else if (c == QLatin1Char('"')) {
                inString = false;
                lastString = current;
            } else
                current += c;
            continue;
        }
        // Has to come before the switch: the opening brace of an element must still be seen at
        // depth 2, and a comma sets expectElement only after this test, so it is not taken for an
        // element itself.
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
            // Only at depth 1 does the string before a colon name a top-level key; a "devices" key
            // inside a device is ignored.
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
            // Tested before the depth is lowered: 2 means that the array itself closes, while the
            // closing brace of a device arrives at depth 3 and leaves inDevices set.
            if (depth == 2)
                inDevices = false;
            --depth;
            break;
        case ',':
            // A comma at depth 2 separates two elements; those between the keys of one device are
            // at depth 3.
            expectElement = inDevices && depth == 2;
            break;
        default:
            break;
        }
    }
    return out;
}

// absent is kept apart from bad so that a caller can accept a missing value and still refuse a
// wrong one.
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
        // At most 20 characters, cut at the first line break, so the message stays on one line.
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
    // toString gives empty text for a missing or non-text value, so those are refused here too,
    // each with its own message.
    if (format.toString() != QLatin1String(kSavedLineFormat)) {
        *problems << PlanProblem{0, format.isUndefined()
                                        ? QStringLiteral("not a saved line: no \"format\" (a saved line has %1)").arg(expected)
                                        : QStringLiteral("not a saved line: \"format\" is %1, not \"%2\"")
                                              .arg(jsonText(format), QLatin1String(kSavedLineFormat))};
        return out;
    }
    int version = 0;
    const QJsonValue versionValue = top.value(QLatin1String("version"));
    // An absent version is refused as well, unlike an absent universe or personality.
    if (number(versionValue, 1, INT_MAX, &version) != Number::ok) {
        *problems << PlanProblem{0, versionValue.isUndefined()
                                        ? QStringLiteral("not a saved line: no \"version\"")
                                        : QStringLiteral("\"version\" %1 is not a version number 1..").arg(jsonText(versionValue))};
        return out;
    }
    // Lower versions pass and are read in the same way as the current one.
    if (version > kSavedLineVersion) {
        *problems << PlanProblem{0, QStringLiteral("version %1 is newer than this program reads (%2)").arg(version).arg(kSavedLineVersion)};
        return out;
    }
    int universe = 0;
    const QJsonValue universeValue = top.value(QLatin1String("universe"));
    // The number is only checked, not handed on. A bad one is reported but the devices are still
    // read, so the caller can get devices and a problem together.
    if (number(universeValue, 0, 0x7fffffff, &universe) == Number::bad)
        *problems << PlanProblem{0, QStringLiteral("\"universe\" %1 is not a universe number").arg(jsonText(universeValue))};
    const QJsonValue devicesValue = top.value(QLatin1String("devices"));
    if (!devicesValue.isArray()) {
        *problems << PlanProblem{0, QStringLiteral("not a saved line: no \"devices\" array")};
        return out;
    }
    const QJsonArray devices = devicesValue.toArray();
    QList<int> lines = deviceLines(text);
    // deviceLines compares the key as it is spelled, so a "devices" written with escapes is not
    // found. Using a list of another length would pair devices with the wrong lines.
    if (lines.size() != devices.size())
        lines.clear();   // not found as written: the devices are named by their place
    QHash<quint64, QString> seen;   // where each device was first
    for (int i = 0; i < devices.size(); ++i) {
        const int line = lines.value(i, 0);
        const QString where = line ? QStringLiteral("line %1").arg(line) : QStringLiteral("device %1").arg(i + 1);
        // Empty while the line number already tells which device is meant, and later set to the
        // device's name. problem() holds it by reference, so a message uses the value it has at
        // that moment.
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
        // A broadcast UID addresses many devices at once, so it cannot stand for one saved device.
        if (uid->isBroadcast()) {
            problem(broadcastRefusal(*uid));
            continue;
        }
        SavedDevice d;
        d.uid = *uid;
        d.line = line;
        // Absent or null leaves this at 0, the root.
        int sub = 0;
        if (number(o.value(QLatin1String("sub_device")), 0, 512, &sub) == Number::bad) {
            // The sub-device number is the faulty value, so the message can name only the UID.
            who = uid->toString();
            problem(QStringLiteral("sub_device %1 is not a number 0..512").arg(jsonText(o.value(QLatin1String("sub_device")))));
            continue;
        }
        d.subDevice = quint16(sub);
        who = d.name();
        // The texts: absent or null where the device has none.
        bool texts = true;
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
        text("personality_description", &d.personalityDescription);
        // Checked once after all five texts, so that each wrong one is reported before the device
        // is dropped.
        if (!texts)
            continue;
        auto bad = [&](const char *key, const QString &range) {
            const QJsonValue v = o.value(QLatin1String(key));
            problem(QStringLiteral("%1 %2 is not a number %3").arg(QLatin1String(key), v.isUndefined() ? QStringLiteral("missing") : jsonText(v), range));
        };
        // Required, while personality and footprint may be absent and then keep the value a new
        // SavedDevice has.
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
        // The wide range tells a whole number that is no DMX address from a value that is no whole
        // number: 600 gets the wording of addressProblem, 1.5 the plain message. The limit of 1e9
        // keeps the cast to int in range.
        const Number startNumber = number(start, INT_MIN, INT_MAX, &d.startAddress);
        if (startNumber == Number::bad || (startNumber == Number::ok && !hasAddress(d.startAddress))) {
            problem(start.isDouble() && start.toDouble() == std::floor(start.toDouble()) && std::abs(start.toDouble()) < 1e9
                        ? addressProblem(int(start.toDouble()), 0)
                        : QStringLiteral("start_address %1 is not a number 1..512").arg(jsonText(start)));
            continue;
        }
        if (d.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        const quint64 key = keyOf(d.uid, d.subDevice);
        if (seen.contains(key)) {
            problem(QStringLiteral("given twice (first on %1)").arg(seen.value(key)));
            continue;
        }
        // Holds the line, or the place in the array when no lines are known, for the message about
        // a duplicate.
        seen.insert(key, where);
        out << d;
    }
    return out;
}
}  // namespace

QString SavedDevice::name() const { return subName(uid, subDevice); }
QString Difference::name() const { return subName(uid, subDevice); }

QString writeSavedLine(const QList<DeviceSummary> &devices, std::optional<unsigned> universe)
{
    // Each root followed by its sub-devices, in the order the roots came.
    QHash<quint64, int> firstSeen;
    // Pointers into devices, which must stay as it is while they are used; the sort moves only the
    // pointers.
    QList<const DeviceSummary *> order;
    for (const DeviceSummary &d : devices) {
        // An incomplete device is left out of the file, so a later diffLine lists it as not in the
        // file if it is on the line.
        if (!d.complete)
            continue;
        // The first sighting of a UID gets the next free rank and later ones keep it. For A, B, A
        // sub-device 1 the ranks are A 0 and B 1, and the sort gives A, A sub-device 1, B.
        firstSeen.insert(d.uid.value(), firstSeen.value(d.uid.value(), firstSeen.size()));
        order << &d;
    }
    std::stable_sort(order.begin(), order.end(), [&](const DeviceSummary *a, const DeviceSummary *b) {
        const int fa = firstSeen.value(a->uid.value());
        const int fb = firstSeen.value(b->uid.value());
        return fa != fb ? fa < fb : a->subDevice < b->subDevice;
    });
    // Every key in every device, null where the device has no such value: no
    // personality (and so no description), no start address, a sub-device's
    // label and software version (not read from sub-devices), a software
    // version the device did not tell.
    QStringList items;
    for (const DeviceSummary *d : order) {
        // A list and not a QJsonObject, which would sort the keys by name; the file has them in
        // this order.
        const QList<QPair<const char *, QJsonValue>> keys{
            {"uid", d->uid.toString()},
            {"sub_device", int(d->subDevice)},
            {"manufacturer", d->manufacturer},
            {"model", d->model},
            {"model_id", d->modelId},
            {"software_version", d->subDevice ? QJsonValue() : textOrNull(d->softwareVersion)},
            {"label", d->subDevice ? QJsonValue() : QJsonValue(d->label)},
            {"personality", d->personality ? QJsonValue(d->personality) : QJsonValue()},
            {"personality_description", d->personality ? textOrNull(d->personalityDescription) : QJsonValue()},
            {"footprint", d->footprint},
            {"start_address", hasAddress(d->startAddress) ? QJsonValue(d->startAddress) : QJsonValue()}};
        QStringList lines;
        // Key and value go in through one arg call, so a %1 inside a label is not filled in.
        for (const auto &k : keys)
            lines << QStringLiteral("      \"%1\": %2").arg(QLatin1String(k.first), jsonText(k.second));
        items << QStringLiteral("    {\n%1\n    }").arg(lines.join(QStringLiteral(",\n")));
    }
    QString out = QStringLiteral("{\n  \"format\": \"%1\",\n  \"version\": %2,\n").arg(QLatin1String(kSavedLineFormat)).arg(kSavedLineVersion);
    if (universe)
        out += QStringLiteral("  \"universe\": %1,\n").arg(*universe);
    // Appended instead of filled into the header text, because device texts may contain markers
    // such as %1 that a further arg call would replace.
    out += items.isEmpty() ? QStringLiteral("  \"devices\": []\n}\n")
                           : QStringLiteral("  \"devices\": [\n%1\n  ]\n}\n").arg(items.join(QStringLiteral(",\n")));
    return out;
}

QList<SavedDevice> readSavedLine(const QString &input, QList<PlanProblem> *problems)
{
    // trimmed does not remove a byte order mark, so a file holding nothing but that mark is tested
    // for separately.
    if (input.trimmed().isEmpty() || input.trimmed() == QString(QChar(0xfeff))) {
        *problems << PlanProblem{0, QStringLiteral("empty file: not a saved line")};
        return {};
    }
    const QString text = withoutByteOrderMark(input);
    // What is not the old CSV goes to the JSON reader, so its messages also have to serve files of
    // a quite different kind.
    if (isOldCsv(text))
        return readCsvSavedLine(text, problems);
    return readJsonSavedLine(text, problems);
}

bool isSavedLineJson(const QString &text)
{
    // Looks at the format only: a file with a newer version or faulty devices still counts, and
    // readSavedLine reports what is wrong with it.
    const QJsonDocument doc = QJsonDocument::fromJson(withoutByteOrderMark(text).toUtf8());
    return doc.isObject() && doc.object().value(QLatin1String("format")).toString() == QLatin1String(kSavedLineFormat);
}

namespace {
QHash<quint64, const DeviceSummary *> byKey(const QList<DeviceSummary> &line)
{
    // The pointers lead into the list passed in, so the map must not outlive it. If a device is
    // listed twice, the later entry wins.
    QHash<quint64, const DeviceSummary *> out;
    for (const DeviceSummary &d : line)
        out.insert(keyOf(d.uid, d.subDevice), &d);
    return out;
}

// Applied to both sides of a comparison, so 0 and 65535, neither of them an address, do not show
// up as a difference.
QString addressValue(int start) { return hasAddress(start) ? QString::number(start) : QStringLiteral("none"); }
QString personalityValue(int p) { return p ? QString::number(p) : QStringLiteral("none"); }
QString textValue(const QString &text) { return text.isEmpty() ? QStringLiteral("none") : text; }
}  // namespace

LineDiff diffLine(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line)
{
    LineDiff out;
    const auto onLine = byKey(line);
    // Saved devices go in whether they were found or not; what the line has beyond them is listed
    // at the end.
    QSet<quint64> inFile;
    for (const SavedDevice &s : saved) {
        inFile.insert(keyOf(s.uid, s.subDevice));
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d) {
            out.missing << s;
            continue;
        }
        // The texts shown are also what is compared, so an entry never shows the same value twice.
        auto differ = [&](const QString &parameter, const QString &file, const QString &now) {
            if (file != now)
                out.differences << Difference{s.uid, s.subDevice, parameter, file, now};
        };
        // One entry takes the place of the single comparisons, since values that were not read
        // would only look like differences.
        if (!d->complete) {
            differ(QStringLiteral("device info"), QStringLiteral("saved"), d->failure.text());
            continue;
        }
        // A CSV line of the release before saved no manufacturer and no software version.
        if (!s.oldCsv)
            differ(QStringLiteral("manufacturer"), s.manufacturer, d->manufacturer);
        // The ids decide: another description under the same id is not a difference.
        if (s.modelId != d->modelId)
            differ(QStringLiteral("model"), modelText(s.modelId, s.model), modelText(d->modelId, d->model));
        if (!s.oldCsv)
            differ(QStringLiteral("software version"), textValue(s.softwareVersion), textValue(d->softwareVersion));
        differ(QStringLiteral("personality"), personalityValue(s.personality), personalityValue(d->personality));
        differ(QStringLiteral("start address"), addressValue(s.startAddress), addressValue(d->startAddress));
        if (!s.subDevice)
            differ(QStringLiteral("label"), s.label, d->label);
    }
    for (const DeviceSummary &d : line)
        if (!inFile.contains(keyOf(d.uid, d.subDevice)))
            out.notInFile << d;
    return out;
}

std::optional<Replacement> parseReplacement(const QString &text, QString *error)
{
    // Exactly one equals sign is needed: A=B=C splits into three parts and is refused with the
    // same message as a UID that cannot be parsed.
    const QStringList parts = text.split(QLatin1Char('='));
    const auto from = parts.size() == 2 ? Uid::parse(parts.at(0).trimmed()) : std::nullopt;
    const auto to = parts.size() == 2 ? Uid::parse(parts.at(1).trimmed()) : std::nullopt;
    if (!from || !to) {
        *error = QStringLiteral("--replace takes OLD=NEW, two UIDs like 7a70:ffffff00=7a70:ffffff09, not '%1'").arg(text);
        return std::nullopt;
    }
    for (const Uid &u : {*from, *to})
        if (u.isBroadcast()) {
            *error = QStringLiteral("--replace %1: %2").arg(text, broadcastRefusal(u));
            return std::nullopt;
        }
    if (*from == *to) {
        *error = QStringLiteral("--replace %1: OLD and NEW are the same device").arg(text);
        return std::nullopt;
    }
    return Replacement{*from, *to};
}

RestorePlan planRestore(const QList<SavedDevice> &savedIn, const QList<DeviceSummary> &line,
                        const QList<Replacement> &replacements)
{
    RestorePlan out;
    const auto onLine = byKey(line);
    // Holds UIDs without the sub-device number, so a UID counts as saved even if the file has only
    // a sub-device of it.
    QSet<quint64> savedRoots;
    for (const SavedDevice &s : savedIn)
        savedRoots.insert(s.uid.value());
    // The replacements first: a device of the line takes an old device's place.
    QHash<quint64, Uid> replaced;   // old UID -> new UID
    QSet<quint64> newUids;
    for (const Replacement &r : replacements) {
        const QString what = QStringLiteral("--replace %1=%2").arg(r.from.toString(), r.to.toString());
        auto problem = [&](const QString &why) { out.problems << PlanProblem{0, QStringLiteral("%1: %2").arg(what, why)}; };
        // Both sides are looked up as roots; the sub-devices follow their root when the UIDs are
        // changed below.
        const DeviceSummary *now = onLine.value(keyOf(r.to, 0));
        const SavedDevice *old = nullptr;
        for (const SavedDevice &s : savedIn)
            if (s.uid == r.from && s.subDevice == 0)
                old = &s;
        // Only the first reason that applies is reported, and the order matters: old and now must
        // be known not to be null before the comparisons further down. An incomplete new device
        // passes here and is reported in the loop over the saved devices.
        if (replaced.contains(r.from.value()) || newUids.contains(r.to.value()))
            problem(QStringLiteral("each device may be replaced once, by one device"));
        else if (savedRoots.contains(r.to.value()))
            problem(QStringLiteral("%1 is in the file: it is restored as itself").arg(r.to.toString()));
        else if (!old)
            problem(QStringLiteral("%1 is not in the file").arg(r.from.toString()));
        else if (!now)
            problem(QStringLiteral("%1 is not on the line").arg(r.to.toString()));
        else if (now->complete && !old->oldCsv && now->manufacturer != old->manufacturer)
            problem(QStringLiteral("%1 is made by %2, %3 was made by %4: its personalities need not be the same")
                        .arg(r.to.toString(), now->manufacturer, r.from.toString(), old->manufacturer));
        else if (now->complete && now->modelId != old->modelId)
            problem(QStringLiteral("%1 is model %2, %3 was model %4: its personalities need not be the same")
                        .arg(r.to.toString(), modelText(now->modelId, now->model), r.from.toString(),
                             modelText(old->modelId, old->model)));
        // Recorded even after a problem, so that a second use of either UID is noticed. The return
        // below keeps a refused replacement from being applied.
        replaced.insert(r.from.value(), r.to);
        newUids.insert(r.to.value());
    }
    if (!out.problems.isEmpty())
        return out;
    // The copy gets the new UIDs, sub-devices included, since only the UID is matched. New UIDs
    // already in the file were refused, so the change does not make two saved devices share a key.
    QList<SavedDevice> saved = savedIn;
    for (SavedDevice &s : saved)
        if (replaced.contains(s.uid.value()))
            s.uid = replaced.value(s.uid.value());

    // Filled with the changed UIDs, so a device that takes another's place is not listed as absent
    // from the file.
    QSet<quint64> inFile;
    for (const SavedDevice &s : saved) {
        inFile.insert(keyOf(s.uid, s.subDevice));
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d) {
            out.missing << s;
            continue;
        }
        // A problem and not a missing device: it was found, but its present state is unknown.
        if (!d->complete) {
            out.problems << PlanProblem{s.line, QStringLiteral("%1: cannot be checked (%2)").arg(s.name(), d->failure.text())};
            continue;
        }
        PlanRow row;
        row.uid = s.uid;
        row.subDevice = s.subDevice;
        row.line = s.line;
        // Without a saved address no SET is planned for it, and personality 0 works the same way
        // in rowChange. A root's label differs: an empty saved one is restored like any other.
        row.setAddress = hasAddress(s.startAddress);
        row.address = s.startAddress;
        row.personality = s.personality;
        row.setLabel = s.subDevice == 0;
        row.label = s.label;
        out.rows << row;
    }
    for (const DeviceSummary &d : line)
        if (!inFile.contains(keyOf(d.uid, d.subDevice)))
            out.notInFile << d;
    // Checked are the rows that change something: a device that already is
    // as saved keeps its slots (an overlap the line has is not the restore's).
    QList<PlanRow> changing;
    for (const PlanRow &row : out.rows) {
        // The pointer is not null here: a row is made only for a device found in onLine.
        const RowChange change = rowChange(row, onLine.value(keyOf(row.uid, row.subDevice)));
        // A new label takes no DMX slots, so a row that changes only its label is left out of the
        // check.
        if (std::any_of(change.params.begin(), change.params.end(),
                        [](const ParamChange &p) { return p.needed && p.param != ParamId::deviceLabel; }))
            changing << row;
    }
    out.problems << checkPlan(changing, line);
    // rowChange has no SET for the software version, so a difference in it can only be reported.
    for (const Difference &x : diffLine(savedIn, line).differences)
        if (x.parameter == QLatin1String("software version"))
            out.notRestorable << x;
    return out;
}

// The qualifier is needed because the member param hides the function of that name.
QString ParamChange::words() const { return QString::fromLatin1(rdm::param(param).words); }

QVariantMap ParamChange::values() const
{
    // The value goes under the name of the first SET field; a parameter without SET fields gives
    // an empty map.
    const QList<Field> &fields = rdm::param(param).setFields;
    return fields.isEmpty() ? QVariantMap() : QVariantMap{{QLatin1String(fields.first().name), value}};
}

QString RowChange::name() const { return subName(row.uid, row.subDevice); }

int RowChange::setsNeeded() const
{
    // Counts by needed and not by change, so the number stays the same after SETs were tried.
    return int(std::count_if(params.begin(), params.end(), [](const ParamChange &p) { return p.needed; }));
}

RowChange rowChange(const PlanRow &row, const DeviceSummary *current)
{
    RowChange out;
    out.row = row;
    // Without a complete current state nothing counts as already set, so each parameter the row
    // asks for is sent.
    const bool known = current && current->complete;
    auto add = [&](ParamId id, const QVariant &value, bool already) {
        ParamChange p;
        p.param = id;
        p.value = value;
        p.needed = !(known && already);
        p.change = p.needed ? Change::notTried : Change::unchanged;
        out.params << p;
    };
    // The order of adding is the order of sending. applyRowChange tries nothing more after a
    // failure, so an address is not sent once the personality planned with it was refused.
    if (row.personality)
        add(ParamId::dmxPersonality, row.personality, known && current->personality == row.personality);
    if (row.setAddress)
        add(ParamId::dmxStartAddress, row.address, known && current->startAddress == row.address);
    // Sub-devices' labels are not read: a label for one is always sent.
    if (row.setLabel)
        add(ParamId::deviceLabel, row.label, known && row.subDevice == 0 && current->label == row.label);
    // With nothing to send the row settles as unchanged, otherwise as not tried.
    settleRow(&out);
    return out;
}

void settleRow(RowChange *row)
{
    // The states rank failed, not tried, answer lost, changed, unchanged. With the personality
    // changed and the address not tried, the row is not tried; a row without parameters is
    // unchanged.
    bool changed = false;
    bool lost = false;
    bool open = false;
    // Cleared so that settling a row again does not keep an earlier reason.
    row->reason.clear();
    for (const ParamChange &p : row->params) {
        if (p.change == Change::failed) {
            row->change = Change::failed;
            row->reason = QStringLiteral("%1: %2").arg(p.words(), p.reason);
            return;
        }
        changed = changed || p.change == Change::changed || p.change == Change::changedAnswerLost;
        lost = lost || p.change == Change::changedAnswerLost;
        open = open || p.change == Change::notTried;
    }
    if (open)
        row->change = Change::notTried;
    else if (lost)
        row->change = Change::changedAnswerLost;
    else
        row->change = changed ? Change::changed : Change::unchanged;
}

QString newBackupPath(unsigned universe)
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored like an unset one, so the result does not depend on the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    // The time is UTC, so the stamps keep their order when the local clock is put back.
    const QString stem = QStringLiteral("%1/orvex-tool/line-u%2-%3")
                             .arg(base)
                             .arg(universe)
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".json");
    // A second path asked for within the same second gets -2 if the first file exists, the next
    // one -3. Nothing is created here, so the name is known to be free only at the time of the
    // call.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.json").arg(stem).arg(n);
    return path;
}

}  // namespace rdm
