/*
 * Reads the older CSV form of a saved line into the same SavedDevice records as the JSON reader
 * gives. The header row decides which column is which; after it each row is checked field by
 * field, and the first bad field records a problem and drops the row. The list can therefore be
 * partial, and a caller has to look at problems before using it. isOldSavedLine() is stricter than
 * the reader: it wants the full header in its order.
 */
#include "rdm/files/oldsavedline.h"

#include "rdm/files/csv.h"
#include "rdm/plan/slots.h"

#include <QHash>

namespace rdm {

const char kSavedLineHeader[] = "uid,sub_device,model_id,model,personality,personality_description,footprint,address,label";

namespace {
// A UID has 48 bits, so shifting by 16 leaves the low 16 free for the sub-device and no two pairs
// share a key.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }
bool hasAddress(int start) { return start >= 1 && start <= kDmxSlots; }
}  // namespace

// The CSV saved line of the release before, read as it was then.
QList<SavedDevice> readOldSavedLine(const QString &text, QList<PlanProblem> *problems)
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
    // Of two columns with the same name the later one counts.
    for (int i = 0; i < header.size(); ++i)
        column.insert(header.at(i).trimmed().toLower(), i);
    QStringList absent;
    // model, personality_description and footprint may be missing; they then read as empty text
    // and 0.
    for (const char *name : {"uid", "sub_device", "model_id", "personality", "address", "label"})
        if (!column.contains(QLatin1String(name)))
            absent << QLatin1String(name);
    if (!absent.isEmpty()) {
        *problems << PlanProblem{records.first().line,
                                 QStringLiteral("not a saved line: the header has no %1 column(s) (expected %2)")
                                     .arg(absent.join(QStringLiteral(", ")), QLatin1String(kSavedLineHeader))};
        return out;
    }
    QHash<quint64, int> seen;
    for (int i = 1; i < records.size(); ++i) {
        const CsvRecord &r = records.at(i);
        if (r.fields.isEmpty())
            continue;   // unbalanced quotes: already a problem
        // A column the header lacks or a row too short to reach reads as empty, so the checks
        // below need no bounds tests.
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
        // Starts true because an empty sub-device skips toInt() and must pass as 0, the root.
        bool ok = true;
        const int sub = field("sub_device").isEmpty() ? 0 : field("sub_device").toInt(&ok);
        if (!ok || sub < 0 || sub > 512) {
            problem(QStringLiteral("%1: sub-device '%2' is not a number 0..512").arg(uid->toString(), field("sub_device")));
            continue;
        }
        d.subDevice = quint16(sub);
        const QString name = d.name();
        QString model = field("model_id");
        // Hex needs the 0x in front: "0x0102" gives 258, "258" the same. An empty field makes ok
        // false with the value 0, which the next test lets through.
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
            if (!ok || !hasAddress(d.startAddress)) {
                // Text that is no number is handed on as address 0, so both cases get their words
                // from addressProblem().
                problem(QStringLiteral("%1: %2").arg(name, addressProblem(ok ? d.startAddress : 0, 0)));
                continue;
            }
        }
        // Not checked: an empty or unreadable footprint becomes 0 without a problem.
        d.footprint = field("footprint").toInt();
        d.model = field("model");
        d.personalityDescription = field("personality_description");
        d.label = field("label");
        d.hasLabel = d.subDevice == 0;   // the release before read no sub-device's label
        // Latin-1 has one byte per character, so this counts the bytes a label would take in that
        // encoding; 32 is the longest label RDM allows.
        if (d.label.toLatin1().size() > 32) {
            problem(QStringLiteral("%1: label longer than 32 characters").arg(name));
            continue;
        }
        if (seen.contains(keyOf(d.uid, d.subDevice))) {
            problem(QStringLiteral("%1: given twice (first on line %2)").arg(name).arg(seen.value(keyOf(d.uid, d.subDevice))));
            continue;
        }
        // Entered after all checks, so a refused row does not turn a later good one for the same
        // device into a duplicate.
        seen.insert(keyOf(d.uid, d.subDevice), r.line);
        out << d;
    }
    return out;
}

// The text (without a byte order mark) starts with the old CSV header, as a
// spreadsheet may have saved it again: ';', CRLF, other case.
bool isOldSavedLine(const QString &text)
{
    QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed().toLower();
    // With ';' turned into ',' one comparison serves both separators; trimmed() above has already
    // taken the CR of a CRLF line end.
    first.replace(QLatin1Char(';'), QLatin1Char(','));
    return first == QLatin1String(kSavedLineHeader);
}

}  // namespace rdm
