#include "linefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace rdm {

const char kSavedLineHeader[] = "uid,sub_device,model_id,model,personality,personality_description,footprint,address,label";

namespace {
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }

QString subName(const Uid &uid, quint16 sub)
{
    return sub ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(sub) : uid.toString();
}

bool hasAddress(int start) { return start >= 1 && start <= kDmxSlots; }

QString modelText(int id, const QString &description)
{
    const QString hex = QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
    return description.isEmpty() || description == hex ? hex : QStringLiteral("%1 (%2)").arg(hex, description);
}
}  // namespace

QString SavedDevice::name() const { return subName(uid, subDevice); }
QString Difference::name() const { return subName(uid, subDevice); }

QString writeSavedLine(const QList<DeviceSummary> &devices)
{
    QString out = QLatin1String(kSavedLineHeader) + QLatin1Char('\n');
    for (const DeviceSummary &d : devices) {
        if (!d.complete)
            continue;
        out += QStringList{d.uid.toString(),
                           QString::number(d.subDevice),
                           QStringLiteral("0x%1").arg(d.modelId, 4, 16, QLatin1Char('0')),
                           csvField(d.model),
                           d.personality ? QString::number(d.personality) : QString(),
                           csvField(d.personalityDescription),
                           QString::number(d.footprint),
                           hasAddress(d.startAddress) ? QString::number(d.startAddress) : QString(),
                           d.subDevice ? QString() : csvField(d.label)}
                   .join(QLatin1Char(','))
            + QLatin1Char('\n');
    }
    return out;
}

QList<SavedDevice> readSavedLine(const QString &text, QList<PlanProblem> *problems)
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
    QHash<quint64, int> seen;
    for (int i = 1; i < records.size(); ++i) {
        const CsvRecord &r = records.at(i);
        if (r.fields.isEmpty())
            continue;   // unbalanced quotes: already a problem
        auto field = [&](const char *name) {
            const int c = column.value(QLatin1String(name), -1);
            return c >= 0 && c < r.fields.size() ? r.fields.at(c) : QString();
        };
        auto problem = [&](const QString &what) { *problems << PlanProblem{r.line, what}; };
        const auto uid = Uid::parse(field("uid"));
        if (!uid) {
            problem(QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(field("uid")));
            continue;
        }
        if (uid->isBroadcast()) {
            problem(broadcastRefusal(*uid));
            continue;
        }
        SavedDevice d;
        d.uid = *uid;
        d.line = r.line;
        bool ok = true;
        const int sub = field("sub_device").isEmpty() ? 0 : field("sub_device").toInt(&ok);
        if (!ok || sub < 0 || sub > 512) {
            problem(QStringLiteral("%1: sub-device '%2' is not a number 0..512").arg(uid->toString(), field("sub_device")));
            continue;
        }
        d.subDevice = quint16(sub);
        const QString name = d.name();
        QString model = field("model_id");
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
                problem(QStringLiteral("%1: %2").arg(name, addressProblem(ok ? d.startAddress : 0, 0)));
                continue;
            }
        }
        d.footprint = field("footprint").toInt();
        d.model = field("model");
        d.personalityDescription = field("personality_description");
        d.label = field("label");
        if (d.label.toLatin1().size() > 32) {
            problem(QStringLiteral("%1: label longer than 32 characters").arg(name));
            continue;
        }
        if (seen.contains(keyOf(d.uid, d.subDevice))) {
            problem(QStringLiteral("%1: given twice (first on line %2)").arg(name).arg(seen.value(keyOf(d.uid, d.subDevice))));
            continue;
        }
        seen.insert(keyOf(d.uid, d.subDevice), r.line);
        out << d;
    }
    return out;
}

namespace {
QHash<quint64, const DeviceSummary *> byKey(const QList<DeviceSummary> &line)
{
    QHash<quint64, const DeviceSummary *> out;
    for (const DeviceSummary &d : line)
        out.insert(keyOf(d.uid, d.subDevice), &d);
    return out;
}

QString addressValue(int start) { return hasAddress(start) ? QString::number(start) : QStringLiteral("none"); }
QString personalityValue(int p) { return p ? QString::number(p) : QStringLiteral("none"); }
}  // namespace

LineDiff diffLine(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line)
{
    LineDiff out;
    const auto onLine = byKey(line);
    QSet<quint64> inFile;
    for (const SavedDevice &s : saved) {
        inFile.insert(keyOf(s.uid, s.subDevice));
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d) {
            out.missing << s;
            continue;
        }
        auto differ = [&](const QString &parameter, const QString &file, const QString &now) {
            if (file != now)
                out.differences << Difference{s.uid, s.subDevice, parameter, file, now};
        };
        if (!d->complete) {
            differ(QStringLiteral("device info"), QStringLiteral("saved"), d->failure.text());
            continue;
        }
        if (s.modelId != d->modelId)
            differ(QStringLiteral("model"), modelText(s.modelId, s.model), modelText(d->modelId, d->model));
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
    QSet<quint64> savedRoots;
    for (const SavedDevice &s : savedIn)
        savedRoots.insert(s.uid.value());
    // The replacements first: a device of the line takes an old device's place.
    QHash<quint64, Uid> replaced;   // old UID -> new UID
    QSet<quint64> newUids;
    for (const Replacement &r : replacements) {
        const QString what = QStringLiteral("--replace %1=%2").arg(r.from.toString(), r.to.toString());
        auto problem = [&](const QString &why) { out.problems << PlanProblem{0, QStringLiteral("%1: %2").arg(what, why)}; };
        const DeviceSummary *now = onLine.value(keyOf(r.to, 0));
        const SavedDevice *old = nullptr;
        for (const SavedDevice &s : savedIn)
            if (s.uid == r.from && s.subDevice == 0)
                old = &s;
        if (replaced.contains(r.from.value()) || newUids.contains(r.to.value()))
            problem(QStringLiteral("each device may be replaced once, by one device"));
        else if (savedRoots.contains(r.to.value()))
            problem(QStringLiteral("%1 is in the file: it is restored as itself").arg(r.to.toString()));
        else if (!old)
            problem(QStringLiteral("%1 is not in the file").arg(r.from.toString()));
        else if (!now)
            problem(QStringLiteral("%1 is not on the line").arg(r.to.toString()));
        else if (now->complete && now->modelId != old->modelId)
            problem(QStringLiteral("%1 is model %2, %3 was model %4: its personalities need not be the same")
                        .arg(r.to.toString(), modelText(now->modelId, now->model), r.from.toString(),
                             modelText(old->modelId, old->model)));
        replaced.insert(r.from.value(), r.to);
        newUids.insert(r.to.value());
    }
    if (!out.problems.isEmpty())
        return out;
    QList<SavedDevice> saved = savedIn;
    for (SavedDevice &s : saved)
        if (replaced.contains(s.uid.value()))
            s.uid = replaced.value(s.uid.value());

    QSet<quint64> inFile;
    for (const SavedDevice &s : saved) {
        inFile.insert(keyOf(s.uid, s.subDevice));
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d) {
            out.missing << s;
            continue;
        }
        if (!d->complete) {
            out.problems << PlanProblem{s.line, QStringLiteral("%1: cannot be checked (%2)").arg(s.name(), d->failure.text())};
            continue;
        }
        PlanRow row;
        row.uid = s.uid;
        row.subDevice = s.subDevice;
        row.line = s.line;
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
        const RowChange change = rowChange(row, onLine.value(keyOf(row.uid, row.subDevice)));
        if (std::any_of(change.params.begin(), change.params.end(),
                        [](const ParamChange &p) { return p.needed && p.param != ParamId::deviceLabel; }))
            changing << row;
    }
    out.problems << checkPlan(changing, line);
    return out;
}

QString ParamChange::words() const { return QString::fromLatin1(rdm::param(param).words); }

QVariantMap ParamChange::values() const
{
    const QList<Field> &fields = rdm::param(param).setFields;
    return fields.isEmpty() ? QVariantMap() : QVariantMap{{QLatin1String(fields.first().name), value}};
}

QString RowChange::name() const { return subName(row.uid, row.subDevice); }

int RowChange::setsNeeded() const
{
    return int(std::count_if(params.begin(), params.end(), [](const ParamChange &p) { return p.needed; }));
}

RowChange rowChange(const PlanRow &row, const DeviceSummary *current)
{
    RowChange out;
    out.row = row;
    const bool known = current && current->complete;
    auto add = [&](ParamId id, const QVariant &value, bool already) {
        ParamChange p;
        p.param = id;
        p.value = value;
        p.needed = !(known && already);
        p.change = p.needed ? Change::notTried : Change::unchanged;
        out.params << p;
    };
    if (row.personality)
        add(ParamId::dmxPersonality, row.personality, known && current->personality == row.personality);
    if (row.setAddress)
        add(ParamId::dmxStartAddress, row.address, known && current->startAddress == row.address);
    // Sub-devices' labels are not read: a label for one is always sent.
    if (row.setLabel)
        add(ParamId::deviceLabel, row.label, known && row.subDevice == 0 && current->label == row.label);
    settleRow(&out);
    return out;
}

void settleRow(RowChange *row)
{
    bool changed = false;
    bool lost = false;
    bool open = false;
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
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString stem = QStringLiteral("%1/orvex-tool/line-u%2-%3")
                             .arg(base)
                             .arg(universe)
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".csv");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.csv").arg(stem).arg(n);
    return path;
}

}  // namespace rdm
