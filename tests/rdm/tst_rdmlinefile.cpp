// The saved line, its diff against the line, the rows a restore sends, the
// plan reader taking other CSV files, and the words for every change. Pure
// code: one fixture line with a dimmer rack and its sub-devices.
#include "rdm/files/backup.h"
#include "rdm/files/oldsavedline.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/restore.h"
#include "rdm/plan/rowchange.h"
#include "rdmdevices.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>

using namespace rdm;

Q_DECLARE_METATYPE(rdm::DeviceSummary)

namespace {
using testing::uid;

// A device of the fixture line: the shared device with its maker, model,
// software version (roots), personality descriptions and label.
DeviceSummary device(const char *u, quint16 sub, int model, int address, int footprint, int personality,
                     QMap<int, int> footprints, const QString &label = QString())
{
    // The shared helper makes the common part; the fields set after it are the ones the saved
    // line, the diff and a replacement check look at. A sub-device gets no software version, and
    // personality 0 gets no description.
    DeviceSummary d = testing::device(u, address, footprint, personality, footprints);
    d.subDevice = sub;
    d.modelId = model;
    d.manufacturer = QStringLiteral("Maker");
    d.model = QStringLiteral("Model %1").arg(model);
    d.softwareVersion = sub ? QString() : QStringLiteral("1.0");
    d.personalityDescription = personality ? QStringLiteral("Mode %1").arg(personality) : QString();
    d.label = label;
    return d;
}

// The fixture: a spot (personalities of 5 and 12 slots), a dimmer rack
// without slots of its own and two sub-devices of 4 slots (or 1 in their
// second personality), and a wash light (17 slots).
QList<DeviceSummary> fixture()
{
    // Slots taken: spot 1-5, sub-devices 20-23 and 24-27, wash 100-116. The address 0xffff of the
    // rack means it has none. Many expected texts rest on these numbers, and several tests reach
    // devices by their position in this list, so a new device belongs at the end.
    return {device("7a70:00000001", 0, 0x10, 1, 5, 1, {{1, 5}, {2, 12}}, QStringLiteral("Spot, left")),
            device("7a70:00000002", 0, 0x20, 0xffff, 0, 0, {}, QStringLiteral("Rack")),
            device("7a70:00000002", 1, 0x20, 20, 4, 1, {{1, 4}, {2, 1}}),
            device("7a70:00000002", 2, 0x20, 24, 4, 1, {{1, 4}, {2, 1}}),
            device("7a70:00000003", 0, 0x30, 100, 17, 1, {{1, 17}}, QStringLiteral("Wash"))};
}

QString savedFixture() { return writeSavedLine(fixture(), 4); }

// The fixture as the release before saved it (CSV): still read.
const char kOldCsvFixture[] = "uid,sub_device,model_id,model,personality,personality_description,footprint,address,label\n"
                              "7a70:00000001,0,0x0010,Model 16,1,Mode 1,5,1,\"Spot, left\"\n"
                              "7a70:00000002,0,0x0020,Model 32,,,0,,Rack\n"
                              "7a70:00000002,1,0x0020,Model 32,1,Mode 1,4,20,\n"
                              "7a70:00000002,2,0x0020,Model 32,1,Mode 1,4,24,\n"
                              "7a70:00000003,0,0x0030,Model 48,1,Mode 1,17,100,Wash\n";

// A saved line with one device a line (from line 5 on), each the spot of the
// fixture with the changes given: a key to a value, or to nothing (left out).
QString jsonLine(const QList<QVariantMap> &changes, const QString &top = QStringLiteral("\"format\": \"orvex-dmx-line\",\n  \"version\": 1"))
{
    QStringList devices;
    for (const QVariantMap &c : changes) {
        QJsonObject o{{"uid", "7a70:00000001"}, {"sub_device", 0}, {"manufacturer", "Maker"}, {"model", "Model 16"},
                      {"model_id", 16}, {"software_version", "1.0"}, {"label", "Spot"}, {"personality", 1},
                      {"personality_description", "Mode 1"}, {"footprint", 5}, {"start_address", 1}};
        for (auto i = c.begin(); i != c.end(); ++i) {
            // An invalid QVariant marks a key to be left out; a valid one replaces the default or
            // adds a key.
            if (i.value().isValid())
                o.insert(i.key(), QJsonValue::fromVariant(i.value()));
            else
                o.remove(i.key());
        }
        devices << QStringLiteral("    ") + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    // Both texts are passed in a single arg() call, so a percent sign inside one of them cannot be
    // taken for a place marker.
    return QStringLiteral("{\n  %1,\n  \"devices\": [\n%2\n  ]\n}\n").arg(top, devices.join(QStringLiteral(",\n")));
}

// Every field of the saved devices, for comparing what two files hold.
QStringList fieldsOf(const QList<SavedDevice> &saved, bool withMakerAndSoftware = true)
{
    // Ten fields go into nine markers, so start address and label share the last one. The arg()
    // calls fill the lowest marker left, which ties their order to the format. Without maker and
    // software those two columns stay but are empty, so that a CSV, which has neither, can be
    // compared with JSON.
    QStringList out;
    for (const SavedDevice &d : saved)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                   .arg(d.name(), withMakerAndSoftware ? d.manufacturer : QString())
                   .arg(d.modelId)
                   .arg(d.model, withMakerAndSoftware ? d.softwareVersion : QString())
                   .arg(d.personality)
                   .arg(d.personalityDescription)
                   .arg(d.footprint)
                   .arg(QStringLiteral("%1|%2").arg(d.startAddress).arg(d.label));
    return out;
}

// Returns a reference into the list so that callers can change the device in place. It holds only
// until the list grows or shrinks.
DeviceSummary &at(QList<DeviceSummary> &line, const char *u, quint16 sub)
{
    for (DeviceSummary &d : line)
        if (d.is(uid(u), sub))
            return d;
    // A wrong UID in a test row ends the program here; there is no device to return a reference
    // to.
    qFatal("no such device in the fixture");
}

// An edit of the fixture: "7a70:00000002/1 address 30", "... personality 2",
// "... label X", "... remove", "7a70:00000009/0 add" (a copy of the wash light).
QList<DeviceSummary> edited(const QStringList &edits)
{
    // Edits are applied in the order given, each to the result of the ones before. A device added
    // by one edit can therefore be changed by the next, as the rows for another maker and another
    // model do.
    QList<DeviceSummary> line = fixture();
    for (const QString &e : edits) {
        const QStringList w = e.split(QLatin1Char(' '));
        const QStringList who = w.at(0).split(QLatin1Char('/'));
        const QByteArray u = who.at(0).toLatin1();
        const quint16 sub = quint16(who.at(1).toInt());
        if (w.at(1) == QLatin1String("add")) {
            // A copy by value, not a reference: appending to the list may move its elements. The
            // new device keeps the wash's model, label and 17 slots; only UID and address differ,
            // 300 when none is given.
            DeviceSummary copy = at(line, "7a70:00000003", 0);
            copy.uid = uid(u.constData());
            copy.startAddress = w.size() > 2 ? w.at(2).toInt() : 300;
            line << copy;
            continue;
        }
        if (w.at(1) == QLatin1String("remove")) {
            // Sub-device 0 is the root, and removing it takes its sub-devices along; any other
            // number removes just that one.
            line.erase(std::remove_if(line.begin(), line.end(),
                                      [&](const DeviceSummary &d) { return d.uid == uid(u.constData()) && (sub == 0 || d.subDevice == sub); }),
                       line.end());
            continue;
        }
        DeviceSummary &d = at(line, u.constData(), sub);
        if (w.at(1) == QLatin1String("address"))
            d.startAddress = w.at(2).toInt();
        else if (w.at(1) == QLatin1String("personality")) {
            // The footprint follows the personality as it would on a device: personality 2 makes
            // the spot 12 slots wide. The description is left alone and still reads "Mode 1".
            d.personality = w.at(2).toInt();
            d.footprint = d.personalityFootprints.value(d.personality);
        } else if (w.at(1) == QLatin1String("label"))
            d.label = w.mid(2).join(QLatin1Char(' '));
        else if (w.at(1) == QLatin1String("model"))
            d.modelId = w.at(2).toInt(nullptr, 16);
        else if (w.at(1) == QLatin1String("software"))
            d.softwareVersion = w.at(2);
        else if (w.at(1) == QLatin1String("manufacturer"))
            d.manufacturer = w.at(2);
    }
    return line;
}

// A dash stands for an address or label the row does not set. Personality has no such flag; 0 is
// the value of a row that gives none.
QString rowText(const PlanRow &r)
{
    return QStringLiteral("%1/%2@%3/%4/%5")
        .arg(r.uid.toString())
        .arg(r.subDevice)
        .arg(r.setAddress ? QString::number(r.address) : QStringLiteral("-"))
        .arg(r.personality)
        .arg(r.setLabel ? r.label : QStringLiteral("-"));
}

// The SETs a restore would send: "uid/sub parameter value".
QStringList setsOf(const RestorePlan &plan, const QList<DeviceSummary> &line)
{
    // Lists only what would really go out: every planned row is compared with the device now on
    // the line, and parameters that already hold their value are left out. The order is the
    // plan's, then that of the parameters in the row.
    QStringList out;
    for (const PlanRow &row : plan.rows) {
        // Stays null when the line has no such device; rowChange then has nothing to compare with
        // and counts each parameter as needed.
        const DeviceSummary *now = nullptr;
        for (const DeviceSummary &d : line)
            if (d.is(row.uid, row.subDevice))
                now = &d;
        const RowChange change = rowChange(row, now);
        for (const ParamChange &p : change.params)
            if (p.needed)
                out << QStringLiteral("%1/%2 %3 %4").arg(row.uid.toString()).arg(row.subDevice).arg(p.words(), p.value.toString());
    }
    return out;
}
}  // namespace

// The tests build on one another's parts: fixture() is the line, edited() the same line after
// changes, and text made by writeSavedLine is read back before it is compared or restored. A fault
// in writing or reading can therefore show up in the diff and restore tests as well.
class TestRdmLineFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeWords();
    void savedLineRoundTrip();
    void savedLineRefused_data();
    void savedLineRefused();
    void oldCsvLineStillReads();
    void backupsAreJson();
    void diff_data();
    void diff();
    void restoreSets_data();
    void restoreSets();
    void restoreRefused_data();
    void restoreRefused();
    void restorePutsBackWhatTheFileHolds_data();
    void restorePutsBackWhatTheFileHolds();
    void subDeviceLabels();
    void planReadsOtherFiles_data();
    void planReadsOtherFiles();
    void planCountsSubDeviceSlots_data();
    void planCountsSubDeviceSlots();
    void rowStates_data();
    void rowStates();
    void planGoesAroundSubDevices_data();
    void planGoesAroundSubDevices();
};

// These words are the ones rowStates compares against, and they are fixed here for all five
// results.
void TestRdmLineFile::changeWords()
{
    QCOMPARE(changeText(Change::changed), QStringLiteral("changed"));
    QCOMPARE(changeText(Change::changedAnswerLost), QStringLiteral("changed, answer lost"));
    QCOMPARE(changeText(Change::unchanged), QStringLiteral("unchanged"));
    QCOMPARE(changeText(Change::failed), QStringLiteral("failed"));
    QCOMPARE(changeText(Change::notTried), QStringLiteral("not tried"));
}

void TestRdmLineFile::savedLineRoundTrip()
{
    const QString text = savedFixture();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // The plain JSON parser of Qt reads the text first, so the file is known to be valid JSON
    // before the program's own reader is tried on it.
    QVERIFY2(doc.isObject(), qPrintable(error.errorString()));
    const QJsonObject top = doc.object();
    QCOMPARE(top.value(QStringLiteral("format")).toString(), QStringLiteral("orvex-dmx-line"));
    QCOMPARE(top.value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(top.value(QStringLiteral("universe")).toInt(), 4);
    // Without a universe argument the key is left out altogether, not written as null or 0.
    QVERIFY(!writeSavedLine(fixture()).contains(QLatin1String("\"universe\"")));
    // Human-readable: one key a line, "format" first, the keys of a device in their order.
    QVERIFY2(text.startsWith(QLatin1String("{\n  \"format\": \"orvex-dmx-line\",\n  \"version\": 1,\n")), qPrintable(text));
    // Order and indentation are checked on the raw text, because a parsed QJsonObject no longer
    // knows in which order its keys were written.
    QVERIFY2(text.contains(QLatin1String("\"uid\": \"7a70:00000001\",\n      \"sub_device\": 0,\n      \"manufacturer\": \"Maker\",\n"
                                         "      \"model\": \"Model 16\",\n      \"model_id\": 16,\n      \"software_version\": \"1.0\",\n"
                                         "      \"label\": \"Spot, left\",\n      \"personality\": 1,\n"
                                         "      \"personality_description\": \"Mode 1\",\n      \"footprint\": 5,\n      \"start_address\": 1\n")),
             qPrintable(text));
    // Null where the device has none: the rack's personality and start address,
    // a sub-device's label and software version.
    const QJsonArray devices = top.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 5);
    const QJsonObject rack = devices.at(1).toObject();
    QCOMPARE(rack.value(QStringLiteral("uid")).toString(), QStringLiteral("7a70:00000002"));
    // A key that is absent reads as undefined, for which isNull() is false. The check thus asks
    // for the key to be there with the value null.
    for (const char *key : {"personality", "personality_description", "start_address"})
        QVERIFY2(rack.value(QLatin1String(key)).isNull(), key);
    const QJsonObject sub2 = devices.at(3).toObject();
    QCOMPARE(sub2.value(QStringLiteral("sub_device")).toInt(), 2);
    QCOMPARE(sub2.value(QStringLiteral("start_address")).toInt(), 24);
    QVERIFY(sub2.value(QStringLiteral("label")).isNull());
    QVERIFY(sub2.value(QStringLiteral("software_version")).isNull());

    QList<PlanProblem> problems;
    const QList<SavedDevice> saved = readSavedLine(text, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
    QCOMPARE(saved.size(), 5);
    QCOMPARE(fieldsOf(saved).first(), QStringLiteral("7a70:00000001|Maker|16|Model 16|1.0|1|Mode 1|5|1|Spot, left"));
    // The nulls of the rack come back as 0 for personality and start address and as an empty
    // description, so 0 means "none" in a SavedDevice, not a value to send.
    QCOMPARE(fieldsOf(saved).at(1), QStringLiteral("7a70:00000002|Maker|32|Model 32|1.0|0||0|0|Rack"));
    QCOMPARE(fieldsOf(saved).at(3), QStringLiteral("7a70:00000002 sub-device 2|Maker|32|Model 32||1|Mode 1|4|24|"));
    QCOMPARE(saved.at(2).subDevice, quint16(1));   // the rack's sub-device 1 follows it
    QCOMPARE(saved.at(4).modelId, 0x30);
    // The sum is 5 + 4 * 13 + 1 = 58, a device being two braces and eleven keys. The universe line
    // is among the five at the top; a key added to the format moves this number.
    QCOMPARE(saved.at(4).line, 58);   // where the wash light's object starts: 5 lines of top, 13 a device
    QVERIFY(!saved.at(0).oldCsv);
    // The file compared with the very line it was made from must show no difference, with the 0 of
    // the rack's address in the file standing against 0xffff on the line.
    QVERIFY(diffLine(saved, fixture()).same());
    QVERIFY(isSavedLineJson(text));
    QVERIFY(!isSavedLineJson(QLatin1String(kOldCsvFixture)));
    // The same file with CRLF and a byte order mark reads the same.
    QList<PlanProblem> otherProblems;
    // replace() changes its string in place, hence the copy of text. The byte order mark goes in
    // front of the brace, where a plain JSON parser would stumble over it.
    const QList<SavedDevice> again = readSavedLine(QChar(0xfeff) + QString(text).replace(QLatin1String("\n"), QLatin1String("\r\n")), &otherProblems);
    QVERIFY(otherProblems.isEmpty());
    QCOMPARE(fieldsOf(again), fieldsOf(saved));
    // Sub-devices found before their root are written after it.
    QList<DeviceSummary> shuffled = fixture();
    // Moves the rack from second to fourth place, behind both of its sub-devices. The output must
    // not change by a single character.
    shuffled.move(1, 3);
    QCOMPARE(writeSavedLine(shuffled), writeSavedLine(fixture()));
    // A device that did not answer has nothing to save.
    QList<DeviceSummary> line = fixture();
    // The wash light is the last of the fixture; marked incomplete, it is left out of the file
    // instead of being written with half its values.
    line[4].complete = false;
    QVERIFY(!writeSavedLine(line).contains(QLatin1String("7a70:00000003")));
}

void TestRdmLineFile::savedLineRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("problems");   // "line: start of the text"
    const QString header = QLatin1String(kSavedLineHeader) + QLatin1Char('\n');
    QTest::newRow("empty") << QString() << QStringList{"0: empty file"};
    QTest::newRow("a plan, not a saved line") << "uid,address\n7a70:00000001,1\n"
                                              << QStringList{"1: not a saved line: not JSON (it starts 'uid,address')"};
    QTest::newRow("cut short") << jsonLine({{}}).left(60) << QStringList{"4: not a saved line: not JSON ("};
    QTest::newRow("an array") << "[1, 2]" << QStringList{"0: not a saved line: the JSON is not an object with \"format\": \"orvex-dmx-line\""};
    QTest::newRow("another format") << jsonLine({{}}, "\"format\": \"other-line\", \"version\": 1")
                                    << QStringList{"0: not a saved line: \"format\" is \"other-line\", not \"orvex-dmx-line\""};
    QTest::newRow("no format") << jsonLine({{}}, "\"version\": 1") << QStringList{"0: not a saved line: no \"format\""};
    QTest::newRow("a newer version") << jsonLine({{}}, "\"format\": \"orvex-dmx-line\", \"version\": 2")
                                     << QStringList{"0: version 2 is newer than this program reads (1)"};
    QTest::newRow("version as text") << jsonLine({{}}, "\"format\": \"orvex-dmx-line\", \"version\": \"1\"")
                                     << QStringList{"0: \"version\" \"1\" is not a version number"};
    QTest::newRow("no devices") << "{\"format\": \"orvex-dmx-line\", \"version\": 1}" << QStringList{"0: not a saved line: no \"devices\" array"};
    QTest::newRow("bad universe") << jsonLine({{}}, "\"format\": \"orvex-dmx-line\", \"version\": 1, \"universe\": -1")
                                  << QStringList{"0: \"universe\" -1 is not a universe number"};
    const QVariant none;   // the key left out
    QTest::newRow("bad devices named by line")
        << jsonLine({{{"uid", none}},
                     {{"uid", "nope"}},
                     {{"uid", "ffff:ffffffff"}},
                     {{"sub_device", 600}},
                     {{"start_address", 513}},
                     {{"personality", 0}},
                     {{"model_id", 70000}},
                     {{"footprint", 1.5}},
                     {{"label", "123456789012345678901234567890123"}},
                     {{"label", 7}},
                     {{"uid", "7a70:00000002"}},
                     {{"uid", "7a70:00000002"}},
                     {{"uid", "7a70:00000002"}, {"sub_device", 1}, {"start_address", none}, {"personality", QVariant()}},
                     {{"uid", "7a70:00000003"}, {"model_id", none}},
                     {{"uid", "7a70:00000004"}, {"start_address", 0}},
                     {{"uid", "7a70:00000005"}, {"start_address", "1"}}})
        << QStringList{"5: no uid",
                       "6: \"nope\" is not a UID like 7a70:ffffff00",
                       "7: ffff:ffffffff is a broadcast UID",
                       "8: 7a70:00000001: sub_device 600 is not a number 0..512",
                       "9: 7a70:00000001: start address 513: out of range 1..512",
                       "10: 7a70:00000001: personality 0 is not a number 1..255",
                       "11: 7a70:00000001: model_id 70000 is not a number 0..65535",
                       "12: 7a70:00000001: footprint 1.5 is not a number 0..512",
                       "13: 7a70:00000001: label longer than 32 characters",
                       "14: 7a70:00000001: label 7 is not text",
                       "16: 7a70:00000002: given twice (first on line 15)",
                       "18: 7a70:00000003: model_id missing is not a number 0..65535",
                       "19: 7a70:00000004: start address 0: out of range 1..512",
                       "20: 7a70:00000005: start_address \"1\" is not a number 1..512"};
    QTest::newRow("a device not an object")
        << QStringLiteral("{\"format\": \"orvex-dmx-line\", \"version\": 1, \"devices\": [\"7a70:00000001\"]}")
        << QStringList{"1: \"7a70:00000001\" is not an object"};
    // The CSV of the release before is read by its own rules, named by line.
    QTest::newRow("old CSV: bad rows named by line")
        << header + "nope,0,0x10,,1,,5,1,\n"
                    "ffff:ffffffff,0,0x10,,1,,5,1,\n"
                    "7a70:00000001,600,0x10,,1,,5,1,\n"
                    "7a70:00000001,0,0x10,,1,,5,513,\n"
                    "7a70:00000001,0,0x10,,0,,5,1,\n"
                    "7a70:00000001,0,0x10,,1,,5,1,\n"
                    "7a70:00000001,0,0x10,,1,,5,1,\n"
                    "7a70:00000002,0,zz,,1,,5,1,\n"
                    "7a70:00000004,0,0x10,,1,,5,1,123456789012345678901234567890123\n"
        << QStringList{"2: 'nope' is not a UID",
                       "3: ffff:ffffffff is a broadcast UID",
                       "4: 7a70:00000001: sub-device '600' is not a number 0..512",
                       "5: 7a70:00000001: start address 513: out of range 1..512",
                       "6: 7a70:00000001: personality '0' is not a number 1..255",
                       "8: 7a70:00000001: given twice (first on line 7)",
                       "9: 7a70:00000002: model id 'zz'",
                       "10: 7a70:00000004: label longer than 32 characters"};
}

void TestRdmLineFile::savedLineRefused()
{
    QFETCH(QString, text);
    QFETCH(QStringList, problems);
    QList<PlanProblem> found;
    readSavedLine(text, &found);
    QStringList texts;
    for (const PlanProblem &p : found)
        texts << QStringLiteral("%1: %2").arg(p.line).arg(p.text);
    // The count is compared first: it catches problems too many and keeps the loop below from
    // reading past the end of texts.
    QCOMPARE(texts.size(), problems.size());
    // Only the start of each text is compared, since some rows give no more than the part that
    // does not depend on the JSON parser's own wording.
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(texts.at(i).startsWith(problems.at(i)), qPrintable(texts.join(QLatin1String(" | "))));
}

void TestRdmLineFile::oldCsvLineStillReads()
{
    // A line-uN-TIME.csv of the release before reads to the devices the JSON
    // holds, but for the manufacturer and software version it never had.
    QList<PlanProblem> problems;
    const QList<SavedDevice> old = readSavedLine(QLatin1String(kOldCsvFixture), &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
    const QList<SavedDevice> json = readSavedLine(savedFixture(), &problems);
    QVERIFY(problems.isEmpty());
    // Maker and software version are blanked on both sides, as only the JSON has them; all other
    // fields must agree, label with its comma included.
    QCOMPARE(fieldsOf(old, false), fieldsOf(json, false));
    QVERIFY(std::all_of(old.begin(), old.end(), [](const SavedDevice &d) { return d.oldCsv && d.manufacturer.isEmpty(); }));
    QCOMPARE(old.at(4).line, 6);
    // Not saved there, so not differences either.
    QVERIFY(diffLine(old, fixture()).same());
    // Fields the old file never had are passed over, but a real change must still be found: one
    // moved address gives exactly one difference.
    QCOMPARE(diffLine(old, edited({"7a70:00000003/0 address 200"})).differences.size(), 1);
    // As a spreadsheet may save it again: ';', CRLF, a byte order mark.
    QString other = QChar(0xfeff) + QString::fromLatin1(kOldCsvFixture).replace(QLatin1Char(','), QLatin1Char(';')).replace(QLatin1String("\n"), QLatin1String("\r\n"));
    // The replacement above also turned the comma inside the quoted label into a semicolon; this
    // puts the label back so that the fields can be equal.
    other.replace(QLatin1String("\"Spot; left\""), QLatin1String("\"Spot, left\""));
    const QList<SavedDevice> again = readSavedLine(other, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
    QCOMPARE(fieldsOf(again), fieldsOf(old));
}

// Points the state directory at a temporary one through the environment, so that no real backup is
// touched, and takes two names in a row for the same universe.
void TestRdmLineFile::backupsAreJson()
{
    QTemporaryDir dir;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    const QString path = newBackupPath(7);
    // The directory has to exist before open() can create the file. That empty file is what takes
    // the first name, so the next call has something to avoid.
    QDir().mkpath(dir.path() + QStringLiteral("/orvex-tool"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QString next = newBackupPath(7);
    // Put back before the checks, because a failing QVERIFY2 returns from the function at once and
    // later tests would go on with the temporary directory.
    qputenv("XDG_STATE_HOME", before);
    QVERIFY2(path.startsWith(dir.path() + QStringLiteral("/orvex-tool/line-u7-")) && path.endsWith(QLatin1String(".json")), qPrintable(path));
    // Never one that is there: the same second gets -2.
    QVERIFY2(next != path && next.endsWith(QLatin1String(".json")), qPrintable(next));
}

void TestRdmLineFile::diff_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("differences");   // "device: parameter file -> line"
    QTest::newRow("same") << QStringList{} << QStringList{};
    // The edits name the sub-device first, the result lists the root first: differences come in
    // the order of the file. The spot's footprint went from 5 to 12 with its personality, yet only
    // the personality is reported.
    QTest::newRow("sub-device address and a root's personality")
        << QStringList{"7a70:00000002/1 address 30", "7a70:00000001/0 personality 2"}
        << QStringList{"7a70:00000001: personality 1 -> 2", "7a70:00000002 sub-device 1: start address 20 -> 30"};
    QTest::newRow("label") << QStringList{"7a70:00000003/0 label Wash 2"} << QStringList{"7a70:00000003: label Wash -> Wash 2"};
    // The edit changes the model number and not the name, so both sides read Model 48 and only the
    // hex numbers differ.
    QTest::newRow("model") << QStringList{"7a70:00000003/0 model 31"}
                           << QStringList{"7a70:00000003: model 0x0030 (Model 48) -> 0x0031 (Model 48)"};
    // Unknown devices are kept apart from changed ones. The list built by the test has
    // differences, then missing devices, then those not in the file, whatever the order of the
    // edits.
    QTest::newRow("a device gone, one new")
        << QStringList{"7a70:00000009/0 add", "7a70:00000003/0 remove"}
        << QStringList{"missing 7a70:00000003", "not in the file 7a70:00000009"};
    QTest::newRow("a sub-device gone") << QStringList{"7a70:00000002/2 remove"} << QStringList{"missing 7a70:00000002 sub-device 2"};
    QTest::newRow("software version") << QStringList{"7a70:00000001/0 software 1.1"}
                                      << QStringList{"7a70:00000001: software version 1.0 -> 1.1"};
    // The UID alone still pairs the two, even though maker and model both say it is another
    // device; the changes are reported, maker before model.
    QTest::newRow("manufacturer: another device")
        << QStringList{"7a70:00000003/0 manufacturer Other", "7a70:00000003/0 model 31"}
        << QStringList{"7a70:00000003: manufacturer Maker -> Other", "7a70:00000003: model 0x0030 (Model 48) -> 0x0031 (Model 48)"};
}

void TestRdmLineFile::diff()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, differences);
    QList<PlanProblem> problems;
    // The file side is the untouched fixture after a trip through text; the line side is the
    // fixture with the row's edits.
    const LineDiff d = diffLine(readSavedLine(savedFixture(), &problems), edited(edits));
    QStringList found;
    for (const Difference &x : d.differences)
        found << QStringLiteral("%1: %2 %3 -> %4").arg(x.name(), x.parameter, x.fileValue, x.lineValue);
    for (const SavedDevice &s : d.missing)
        found << QStringLiteral("missing %1").arg(s.name());
    for (const DeviceSummary &s : d.notInFile)
        found << QStringLiteral("not in the file %1").arg(s.name());
    QCOMPARE(found, differences);
    // same() must agree with the three lists: a device missing or new is enough to make it false.
    QCOMPARE(d.same(), differences.isEmpty());
}

void TestRdmLineFile::restoreSets_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("replace");
    QTest::addColumn<QStringList>("sets");
    QTest::addColumn<QStringList>("notRestorable");   // software versions named, never set
    QTest::newRow("as saved: nothing sent") << QStringList{} << QStringList{} << QStringList{} << QStringList{};
    // Spot and second sub-device were changed and go back to 1 and 24. For the spot the
    // personality is sent ahead of the address, so the device has its saved footprint again when
    // the address arrives.
    QTest::newRow("two changes, personality before address")
        << QStringList{"7a70:00000001/0 personality 2", "7a70:00000001/0 address 200", "7a70:00000002/2 address 40"}
        << QStringList{}
        << QStringList{"7a70:00000001/0 DMX personality 1", "7a70:00000001/0 DMX start address 1",
                       "7a70:00000002/2 DMX start address 24"} << QStringList{};
    QTest::newRow("label back") << QStringList{"7a70:00000003/0 label Other"} << QStringList{}
                                << QStringList{"7a70:00000003/0 device label Wash"} << QStringList{};
    // The version is named for the user in a list of its own and gives neither a SET nor a
    // problem.
    QTest::newRow("a software version is not restorable: nothing sent for it")
        << QStringList{"7a70:00000003/0 software 2.0"} << QStringList{} << QStringList{}
        << QStringList{"7a70:00000003: software version 1.0 -> 2.0"};
    QTest::newRow("a device not in the file is never touched")
        << QStringList{"7a70:00000009/0 add 400"} << QStringList{} << QStringList{} << QStringList{};
    // The missing wash light does not stop the restore: the plan has no problem, and the
    // sub-device moved to 50 goes back to 20.
    QTest::newRow("a device gone: the rest restored")
        << QStringList{"7a70:00000003/0 remove", "7a70:00000002/1 address 50"} << QStringList{}
        << QStringList{"7a70:00000002/1 DMX start address 20"} << QStringList{};
    // The new device is a copy of the wash, so personality and label already match the saved ones.
    // Only its address differs, 300 against 100, and one SET is left.
    QTest::newRow("replaced: the new device takes the old one's place")
        << QStringList{"7a70:00000009/0 add 300", "7a70:00000003/0 remove"} << QStringList{"7a70:00000003=7a70:00000009"}
        << QStringList{"7a70:00000009/0 DMX start address 100"} << QStringList{};
}

void TestRdmLineFile::restoreSets()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, replace);
    QFETCH(QStringList, sets);
    QFETCH(QStringList, notRestorable);
    QList<PlanProblem> problems;
    const QList<SavedDevice> saved = readSavedLine(savedFixture(), &problems);
    QList<Replacement> replacements;
    for (const QString &r : replace) {
        QString error;
        // The result is dereferenced at once, so the rows must hold well-formed pairs of the form
        // old=new, the UID in the file first.
        replacements << *parseReplacement(r, &error);
    }
    const QList<DeviceSummary> line = edited(edits);
    const RestorePlan plan = planRestore(saved, line, replacements);
    // The rows of this test are all restores that may be sent; the refused ones have a test of
    // their own.
    QVERIFY2(plan.problems.isEmpty(), qPrintable(plan.problems.value(0).text));
    QCOMPARE(setsOf(plan, line), sets);
    QStringList named;
    for (const Difference &x : plan.notRestorable)
        named << QStringLiteral("%1: %2 %3 -> %4").arg(x.name(), x.parameter, x.fileValue, x.lineValue);
    QCOMPARE(named, notRestorable);
    // Rows only for devices of the file (after the replacement).
    for (const PlanRow &row : plan.rows) {
        // The device added by an edit may appear in the plan only when it stands in for a saved
        // one.
        QVERIFY(row.uid != uid("7a70:00000009") || !replace.isEmpty());
        // In this fixture roots have labels and sub-devices have none, so a label is put back
        // exactly for the rows of sub-device 0.
        QVERIFY2(row.setLabel == (row.subDevice == 0), qPrintable(rowText(row)));
    }
}

void TestRdmLineFile::restoreRefused_data()
{
    QTest::addColumn<QString>("file");             // empty: the fixture saved
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("replace");
    QTest::addColumn<QString>("problem");
    const QString header = QLatin1String(kSavedLineHeader) + QLatin1Char('\n');
    // The plan puts the wash back from 300 to 100-116. The added device has 17 slots from 98, so
    // 98-114, and is not in the file: it would not be moved out of the way.
    QTest::newRow("a device not in the file sits on the saved slots")
        << QString() << QStringList{"7a70:00000003/0 address 300", "7a70:00000009/0 add 98"} << QStringList{}
        << "7a70:00000009 (98-114, not in the plan) overlaps 7a70:00000003 (100-116)";
    // The file holds only the spot, at 22-26. The rack's first sub-device keeps 20-23 on the line,
    // and both would answer to slots 22 and 23.
    QTest::newRow("a sub-device's slots count")
        << header + "7a70:00000001,0,0x10,,1,,5,22,\n" << QStringList{} << QStringList{}
        << "7a70:00000002 sub-device 1 (20-23, not in the plan) overlaps 7a70:00000001 (22-26)";
    // Personality 2 of the spot has 12 slots: 505 + 12 - 1 = 516, four past the end of the
    // universe.
    QTest::newRow("saved slots past 512")
        << header + "7a70:00000001,0,0x10,,2,,12,505,\n" << QStringList{} << QStringList{}
        << "start address 505 with footprint 12 ends at slot 516: out of range 1..512";
    // A saved device cannot take the place of another, or two rows would be meant for the same
    // UID.
    QTest::newRow("replacement already in the file")
        << QString() << QStringList{} << QStringList{"7a70:00000001=7a70:00000003"} << "7a70:00000003 is in the file";
    QTest::newRow("replacement of a device not in the file")
        << QString() << QStringList{"7a70:00000009/0 add 300"} << QStringList{"7a70:00000008=7a70:00000009"}
        << "7a70:00000008 is not in the file";
    QTest::newRow("replacement not on the line")
        << QString() << QStringList{} << QStringList{"7a70:00000003=7a70:00000009"} << "7a70:00000009 is not on the line";
    QTest::newRow("replacement by another maker")
        << QString() << QStringList{"7a70:00000009/0 add 300", "7a70:00000009/0 manufacturer Other"}
        << QStringList{"7a70:00000003=7a70:00000009"} << "7a70:00000009 is made by Other, 7a70:00000003 was made by Maker";
    // The number 99 is read as hex. Another model is refused even from the same maker, since a
    // saved personality number could stand for something else there.
    QTest::newRow("replacement of another model")
        << QString() << QStringList{"7a70:00000009/0 add 300", "7a70:00000009/0 model 99"}
        << QStringList{"7a70:00000003=7a70:00000009"} << "its personalities need not be the same";
}

void TestRdmLineFile::restoreRefused()
{
    QFETCH(QString, file);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, replace);
    QFETCH(QString, problem);
    QList<PlanProblem> problems;
    const QList<SavedDevice> saved = readSavedLine(file.isEmpty() ? savedFixture() : file, &problems);
    // The file itself must read without problems, so that the refusal checked below comes from
    // planRestore and not from the reader.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
    QList<Replacement> replacements;
    for (const QString &r : replace) {
        QString error;
        replacements << *parseReplacement(r, &error);
    }
    const RestorePlan plan = planRestore(saved, edited(edits), replacements);
    QStringList texts;
    for (const PlanProblem &p : plan.problems)
        texts << p.text;
    // The expected text may be part of any one of the problems; further ones, as from a second
    // overlap, do not fail the row.
    QVERIFY2(texts.join(QLatin1String(" | ")).contains(problem), qPrintable(texts.join(QLatin1String(" | "))));
}

void TestRdmLineFile::restorePutsBackWhatTheFileHolds_data()
{
    QTest::addColumn<QStringList>("saved");     // edits of the fixture, then saved
    QTest::addColumn<QStringList>("line");      // edits of the fixture: the line now
    QTest::addColumn<QStringList>("replace");
    QTest::addColumn<int>("wider");             // the wash's footprint on the line, when not 17
    QTest::addColumn<QStringList>("asSaved");
    QTest::addColumn<QString>("problem");       // empty: it may be sent
    const QStringList none;
    // The wash saved at 3 has 17 slots and takes 3-19, so it shares slots 3 to 5 with the spot.
    const QString overlap = QStringLiteral("7a70:00000001 (1-5) overlaps 7a70:00000003 (3-19)");
    // The line has no overlap now and the restore would make one. It is allowed and named in
    // asSaved, since the file held it that way.
    QTest::newRow("an overlap the file holds") << QStringList{"7a70:00000003/0 address 3"} << none << none << 0
                                               << QStringList{overlap} << QString();
    // Here no address has to be sent at all, and the overlap is still named.
    QTest::newRow("already as saved") << QStringList{"7a70:00000003/0 address 3"} << QStringList{"7a70:00000003/0 address 3"}
                                      << none << 0 << QStringList{overlap} << QString();
    // Both devices were saved at 100 with 17 slots. Equal ranges are worded as sharing, a partial
    // overlap is not.
    QTest::newRow("a shared pair the file holds")
        << QStringList{"7a70:00000009/0 add 100"} << QStringList{"7a70:00000009/0 add 200"} << none << 0
        << QStringList{QStringLiteral("7a70:00000003 (100-116) shares its slots with 7a70:00000009 (100-116)")} << QString();
    // The added device takes 10-26 and is unknown to the file, so its clash with the wash at 3-19
    // is a problem. The pair the file does hold is reported as before; the two lists are
    // independent.
    QTest::newRow("a device the file does not hold, on the saved slots")
        << QStringList{"7a70:00000003/0 address 3"} << QStringList{"7a70:00000009/0 add 10"} << none << 0 << QStringList{overlap}
        << "7a70:00000003 (3-19) overlaps 7a70:00000009 (10-26, not in the plan)";
    // The allowance passes to the replacement: the pair is the saved one, with the new UID in the
    // wash's place.
    QTest::newRow("a replacement on the saved slots")
        << QStringList{"7a70:00000003/0 address 3"} << QStringList{"7a70:00000009/0 add 300", "7a70:00000003/0 remove"}
        << QStringList{"7a70:00000003=7a70:00000009"} << 0
        << QStringList{QStringLiteral("7a70:00000001 (1-5) overlaps 7a70:00000009 (3-19)")} << QString();
    // With 20 slots the new device ends at 3 + 20 - 1 = 22, not at 19 as saved. The file never
    // held that range, so the overlap with the spot becomes a problem, while asSaved goes on
    // naming the saved one.
    QTest::newRow("a replacement wider than the device saved")
        << QStringList{"7a70:00000003/0 address 3"} << QStringList{"7a70:00000009/0 add 300", "7a70:00000003/0 remove"}
        << QStringList{"7a70:00000003=7a70:00000009"} << 20
        << QStringList{QStringLiteral("7a70:00000001 (1-5) overlaps 7a70:00000009 (3-19)")}
        << "7a70:00000001 (1-5, not in the plan) overlaps 7a70:00000009 (3-22)";
}

void TestRdmLineFile::restorePutsBackWhatTheFileHolds()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, line);
    QFETCH(QStringList, replace);
    QFETCH(int, wider);
    QFETCH(QStringList, asSaved);
    QFETCH(QString, problem);
    QList<PlanProblem> problems;
    // The saved state goes through the writer and the reader, so the plan is made from what a file
    // would really hold.
    const QList<SavedDevice> file = readSavedLine(writeSavedLine(edited(saved), 4), &problems);
    QVERIFY(problems.isEmpty());
    QList<DeviceSummary> now = edited(line);
    // Only rows with a width other than 0 change the replacement. Its current footprint and the
    // one listed for personality 1 are set together, so the device does not contradict itself.
    if (wider)
        for (DeviceSummary &d : now)
            if (d.uid == uid("7a70:00000009"))
                d.footprint = d.personalityFootprints[1] = wider;
    QList<Replacement> replacements;
    for (const QString &r : replace) {
        QString error;
        replacements << *parseReplacement(r, &error);
    }
    const RestorePlan plan = planRestore(file, now, replacements);
    QCOMPARE(plan.asSaved, asSaved);
    QStringList texts;
    for (const PlanProblem &p : plan.problems)
        texts << p.text;
    // An empty expectation means no problem at all, not merely that a certain text is missing.
    if (problem.isEmpty())
        QCOMPARE(texts, QStringList());
    else
        QVERIFY2(texts.join(QLatin1String(" | ")).contains(problem), qPrintable(texts.join(QLatin1String(" | "))));
    // The notes name them as the console program and the window show them.
    QStringList notes;
    // The notes cover several subjects; the one wanted is found by how its words begin, and its
    // items must be the asSaved list unchanged.
    for (const RestoreNote &n : plan.notes())
        if (n.words.startsWith(QLatin1String("as saved")))
            notes = n.items;
    QCOMPARE(notes, asSaved);
}

void TestRdmLineFile::subDeviceLabels()
{
    // Sub-device 1 told its label; sub-device 2 has none.
    QList<DeviceSummary> line = fixture();
    at(line, "7a70:00000002", 1).label = QStringLiteral("Ch 1");
    // The flag, not the text, says that a sub-device has a label. Without it the writer would have
    // no way to tell an empty label from none.
    at(line, "7a70:00000002", 1).hasLabel = true;
    const QString text = writeSavedLine(line, 4);
    const QJsonArray devices = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.at(2).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Ch 1"));
    // The second sub-device was left as the fixture has it, so its label is written as null and
    // comes back with hasLabel false.
    QVERIFY(devices.at(3).toObject().value(QStringLiteral("label")).isNull());
    QList<PlanProblem> problems;
    const QList<SavedDevice> saved = readSavedLine(text, &problems);
    QVERIFY(problems.isEmpty());
    QVERIFY(saved.at(2).hasLabel);
    QCOMPARE(saved.at(2).label, QStringLiteral("Ch 1"));
    QVERIFY(!saved.at(3).hasLabel);
    // As saved: no difference, no SET.
    QVERIFY(diffLine(saved, line).same());
    // The label counts for the restore now, but it already matches, so the list of SETs is empty.
    QCOMPARE(setsOf(planRestore(saved, line), line), QStringList());
    // Changed on the line: compared, and put back.
    at(line, "7a70:00000002", 1).label = QStringLiteral("Other");
    // The label was changed on the line alone. It must be found as a difference under the
    // sub-device's own name and then put back by a single SET.
    const LineDiff d = diffLine(saved, line);
    QCOMPARE(d.differences.size(), 1);
    QCOMPARE(d.differences.first().name(), QStringLiteral("7a70:00000002 sub-device 1"));
    QCOMPARE(d.differences.first().parameter, QStringLiteral("label"));
    QCOMPARE(d.differences.first().fileValue, QStringLiteral("Ch 1"));
    QCOMPARE(d.differences.first().lineValue, QStringLiteral("Other"));
    QCOMPARE(setsOf(planRestore(saved, line), line), QStringList{QStringLiteral("7a70:00000002/1 device label Ch 1")});
    // A sub-device the file has no label for keeps its own.
    at(line, "7a70:00000002", 2).label = QStringLiteral("Ch 2");
    at(line, "7a70:00000002", 2).hasLabel = true;
    // Still one, the label of sub-device 1: a label that is on the line but not in the file is no
    // difference.
    QCOMPARE(diffLine(saved, line).differences.size(), 1);
}

void TestRdmLineFile::planReadsOtherFiles_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("rows");   // uid/sub@address/personality/label
    // The rack has no address or personality and gives a dash and 0. Its sub-devices have empty
    // label cells, which set no label and so do not erase one.
    QTest::newRow("a saved line of the release before (CSV)") << QString::fromLatin1(kOldCsvFixture)
                                  << "7a70:00000001/0@1/1/Spot, left 7a70:00000002/0@-/0/Rack 7a70:00000002/1@20/1/- "
                                     "7a70:00000002/2@24/1/- 7a70:00000003/0@100/1/Wash";
    // The export names its columns in its own way; the first slot is taken as the address, and
    // footprint or end are not turned into anything to send.
    QTest::newRow("the window's export: start is the address, end and the rest skipped")
        << writeLineCsv({fixture().at(0), fixture().at(4)}) << "7a70:00000001/0@1/1/Spot, left 7a70:00000003/0@100/1/Wash";
    // The semicolon is recognised as the separator from the text itself, and the mark in front
    // must not become part of the first column name. The empty last cell gives personality 0.
    QTest::newRow("byte order mark, CRLF, ';'")
        << QString(QChar(0xfeff)) + "uid;address;personality\r\n7a70:00000001;7;2\r\n7a70:00000003;30;\r\n"
        << "7a70:00000001/0@7/2/- 7a70:00000003/0@30/0/-";
    // Without a header the columns are UID, address, personality and label. The semicolon inside
    // the quotes belongs to the label and does not start a fifth column.
    QTest::newRow("';' without a header, quoted ';' in a label")
        << "7a70:00000001;7;;\"a;b\"\n" << "7a70:00000001/0@7/0/a;b";
    // Cells are found by the names in the header, not by position, so the rows come out with the
    // right UID although label stands first. An empty label sets none.
    QTest::newRow("columns in another order, unknown ones skipped")
        << "label,notes,uid,sub_device,address\nLeft,x,7a70:00000002,2,40\n,y,7a70:00000001,0,3\n"
        << "7a70:00000002/2@40/0/Left 7a70:00000001/0@3/0/-";
    // The row changes the personality alone; the dash shows that an empty cell is not read as
    // address 0.
    QTest::newRow("an empty address keeps the device's") << "uid,address,personality\n7a70:00000001,,2\n" << "7a70:00000001/0@-/2/-";
}

void TestRdmLineFile::planReadsOtherFiles()
{
    QFETCH(QString, csv);
    QFETCH(QString, rows);
    QList<PlanProblem> problems;
    const QList<PlanRow> read = readPlanCsv(csv, &problems);
    // A file that reads with a complaint fails here, before its rows are compared.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text));
    QStringList got;
    for (const PlanRow &r : read)
        got << rowText(r);
    QCOMPARE(got.join(QLatin1Char(' ')), rows);
    // What patch would send for it is checked against the fixture like any plan.
    QVERIFY2(checkPlan(read, fixture()).size() <= read.size(), "checked");
}

void TestRdmLineFile::planCountsSubDeviceSlots_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("problem");   // empty: none
    QTest::newRow("sub-device moved onto free slots") << "uid,sub_device,address\n7a70:00000002,1,200\n" << QString();
    // Moved to 26, sub-device 1 takes 26-29 and meets its neighbour at 24-27. The neighbour has no
    // row in the plan, so its place on the line counts.
    QTest::newRow("sub-device moved onto another sub-device")
        << "uid,sub_device,address\n7a70:00000002,1,26\n"
        << "7a70:00000002 sub-device 2 (24-27, not in the plan) overlaps 7a70:00000002 sub-device 1 (26-29)";
    // The spot at 16 takes 16-20, and slot 20 is the first of the rack's sub-device 1.
    QTest::newRow("root moved onto a sub-device") << "uid,address\n7a70:00000001,16\n"
                                                  << "7a70:00000001 (16-20) overlaps 7a70:00000002 sub-device 1 (20-23, not in the plan)";
    // Personality 2 has one slot, so the sub-device takes just 23 and ends right before 24. With
    // the four slots it has now it would reach 26, so the check has to use the planned footprint.
    QTest::newRow("sub-device personality shrinks it") << "uid,sub_device,address,personality\n7a70:00000002,1,23,2\n" << QString();
    QTest::newRow("unknown sub-device") << "uid,sub_device,address\n7a70:00000002,3,300\n"
                                        << "7a70:00000002 sub-device 3: unknown sub-device";
    QTest::newRow("sub-device given twice") << "uid,sub_device,address\n7a70:00000002,1,300\n7a70:00000002,1,310\n"
                                            << "given twice (first on line 2)";
    // The rack has no personalities, and the range in the message is the empty one from 1 to 0.
    QTest::newRow("a personality for a device without any")
        << "uid,address,personality\n7a70:00000002,,1\n" << "personality 1 unknown (the device has 1..0)";
}

void TestRdmLineFile::planCountsSubDeviceSlots()
{
    QFETCH(QString, csv);
    QFETCH(QString, problem);
    QList<PlanProblem> parse;
    const QList<PlanRow> rows = readPlanCsv(csv, &parse);
    // The CSV must be well formed; the problem looked for is one of the plan against the line.
    QVERIFY(parse.isEmpty());
    QStringList texts;
    for (const PlanProblem &p : checkPlan(rows, fixture()))
        texts << p.text;
    // A row expects either no problem or exactly one, so a single mistake reported twice also
    // fails.
    if (problem.isEmpty())
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join(QLatin1String(" | "))));
    else
        QVERIFY2(texts.size() == 1 && texts.first().contains(problem), qPrintable(texts.join(QLatin1String(" | "))));
}

void TestRdmLineFile::rowStates_data()
{
    QTest::addColumn<QString>("row");            // a plan line
    QTest::addColumn<QStringList>("needed");     // parameters that need a SET, in order
    QTest::addColumn<int>("unchanged");
    QTest::addColumn<QString>("state");          // before anything was sent
    // The rows have no header: UID, address, personality, label. Here all three values match the
    // spot, which makes three unchanged parameters and nothing to send.
    QTest::newRow("as it is: unchanged, nothing sent") << "7a70:00000001,1,1,\"Spot, left\"" << QStringList{} << 3 << "unchanged";
    // The columns give the address first, yet the personality is sent first. The empty label is no
    // parameter, so it does not count as unchanged either.
    QTest::newRow("personality first, then address")
        << "7a70:00000001,40,2," << QStringList{"DMX personality", "DMX start address"} << 0 << "not tried";
    // Address 1 is the spot's own and is the one unchanged parameter; the empty personality asks
    // for nothing.
    QTest::newRow("only the label") << "7a70:00000001,1,,Other" << QStringList{"device label"} << 1 << "not tried";
    QTest::newRow("a device not known: all of it") << "7a70:00000042,1,1," << QStringList{"DMX personality", "DMX start address"} << 0
                                                   << "not tried";
}

void TestRdmLineFile::rowStates()
{
    QFETCH(QString, row);
    QFETCH(QStringList, needed);
    QFETCH(int, unchanged);
    QFETCH(QString, state);
    QList<PlanProblem> parse;
    // value(0) gives a default row if nothing could be read, so the call cannot fail by itself;
    // the check on parse after it tells the two apart.
    const PlanRow r = readPlanCsv(row, &parse).value(0);
    QVERIFY(parse.isEmpty());
    const QList<DeviceSummary> line = fixture();
    // Only the first device of the fixture is looked up. A row with another UID is handled as a
    // device nobody has seen.
    const DeviceSummary *now = r.uid == line.first().uid ? &line.first() : nullptr;
    RowChange change = rowChange(r, now);
    QStringList got;
    int same = 0;
    for (const ParamChange &p : change.params) {
        if (p.needed)
            got << p.words();
        same += p.change == Change::unchanged ? 1 : 0;
    }
    QCOMPARE(got, needed);
    QCOMPARE(same, unchanged);
    QCOMPARE(change.setsNeeded(), needed.size());
    QCOMPARE(changeText(change.change), state);
    // What follows plays through the results of sending, and a row with nothing to send has none.
    if (needed.isEmpty())
        return;
    // After the sending: one parameter failed makes the row failed, with the reason.
    change.params.first().change = Change::changed;
    // Results are set by hand as a sender would leave them, and settleRow works out the row from
    // them. An answer lost outweighs a plain change, and a failure outweighs both, so the row
    // shows the worst of its parameters.
    change.params.last().change = Change::changedAnswerLost;
    settleRow(&change);
    QCOMPARE(change.change, Change::changedAnswerLost);
    change.params.last().change = Change::failed;
    change.params.last().reason = QStringLiteral("data out of range");
    settleRow(&change);
    QCOMPARE(change.change, Change::failed);
    // The reason is headed by the name of the parameter that failed, for instance "DMX start
    // address: data out of range". The last parameter of each row is one that needs a SET, so
    // needed.last() names it.
    QCOMPARE(change.reason, QStringLiteral("%1: data out of range").arg(needed.last()));
}

void TestRdmLineFile::planGoesAroundSubDevices_data()
{
    // From 1, the spot takes 1-5. The wash needs 17 slots, but only the 14 from 6 to 19 are free
    // before the sub-devices, so it goes to 28.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("rows");
    // The rack's sub-devices hold 20-23 and 24-27; the spot has 5 slots, the wash 17.
    QTest::newRow("from 1: the wash jumps the sub-devices") << 1 << "7a70:00000001/0@1/0/- 7a70:00000003/0@28/0/-";
    // The spot at 18 would take 18-22 and run into slot 20, so it moves to 28-32 and the wash
    // follows at 33.
    QTest::newRow("from 18: the spot too") << 18 << "7a70:00000001/0@28/0/- 7a70:00000003/0@33/0/-";
    QTest::newRow("from 28: nothing in the way") << 28 << "7a70:00000001/0@28/0/- 7a70:00000003/0@33/0/-";
}

void TestRdmLineFile::planGoesAroundSubDevices()
{
    QFETCH(int, start);
    QFETCH(QString, rows);
    // The rack and its sub-devices get no rows: the root has no slots to place, and the
    // sub-devices stay where they are as obstacles.
    const QList<PlanRow> plan = buildPlan(fixture(), start);
    QStringList got;
    for (const PlanRow &r : plan)
        got << rowText(r);
    QCOMPARE(got.join(QLatin1Char(' ')), rows);
    // A plan built by the program must pass its own checker, which counts the sub-devices' slots
    // separately.
    QVERIFY(checkPlan(plan, fixture()).isEmpty());
}

ORVEX_TEST_GUILESS_MAIN(TestRdmLineFile)
#include "tst_rdmlinefile.moc"
