#include "patchplan.h"

#include <QHash>

#include <algorithm>

namespace rdm {

QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start)
{
    std::sort(devices.begin(), devices.end(),
              [](const DeviceSummary &a, const DeviceSummary &b) { return a.uid < b.uid; });
    QList<PlanRow> rows;
    int next = start;
    for (const DeviceSummary &d : devices) {
        if (!d.complete || d.footprint <= 0)
            continue;
        PlanRow row;
        row.uid = d.uid;
        row.address = next;
        rows << row;
        next += d.footprint;
    }
    return rows;
}

LinePlan planLine(const QList<DeviceSummary> &devices, int start)
{
    LinePlan plan;
    plan.rows = buildPlan(devices, start);
    for (const DeviceSummary &d : devices)
        if (!d.complete && d.subDevice == 0)
            plan.notAnswering << d;
    std::sort(plan.notAnswering.begin(), plan.notAnswering.end(),
              [](const DeviceSummary &a, const DeviceSummary &b) { return a.uid < b.uid; });
    return plan;
}

QString DeviceSummary::name() const
{
    return subDevice ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(subDevice) : uid.toString();
}

QString addressProblem(int start, int footprint)
{
    if (start < 1 || start > kDmxSlots)
        return QStringLiteral("start address %1: out of range 1..%2").arg(start).arg(kDmxSlots);
    const int last = start + std::max(footprint, 1) - 1;
    if (last > kDmxSlots)
        return QStringLiteral("start address %1 with footprint %2 ends at slot %3: out of range 1..%4")
            .arg(start).arg(footprint).arg(last).arg(kDmxSlots);
    return QString();
}

namespace {
struct Span {
    int first;
    int last;
    Uid uid;
    int line;
    quint64 kind = 0;   // maker, model and personality; 0 when not known
    quint16 sub = 0;

    bool shares(const Span &o) const { return kind != 0 && kind == o.kind && first == o.first && last == o.last; }
    bool meets(const Span &o) const { return first <= o.last && o.first <= last; }
};

quint64 kindOf(const DeviceSummary &d, int personality)
{
    if (!d.complete || d.modelId == 0)
        return 0;
    return (quint64(d.uid.manufacturer) << 32) | (quint64(quint16(d.modelId)) << 8) | quint8(personality);
}

Span spanOf(const DeviceSummary &d)
{
    return Span{d.startAddress, std::min(d.lastAddress(), kDmxSlots), d.uid, 0, kindOf(d, d.personality), d.subDevice};
}

QString spanText(const Span &s)
{
    return QStringLiteral("%1%2 (%3-%4)")
        .arg(s.uid.toString(), s.sub ? QStringLiteral(" sub-device %1").arg(s.sub) : QString())
        .arg(s.first)
        .arg(s.last);
}

// Pairs of spans that share a slot; spans sorted by first slot.
template <typename Report>
void findOverlaps(QList<Span> spans, Report report)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return a.first != b.first ? a.first < b.first : a.uid < b.uid;
    });
    // Compare each span with every earlier one still open (few at a time on a real line).
    QList<Span> open;
    for (const Span &s : spans) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](const Span &o) { return o.last < s.first; }), open.end());
        for (const Span &o : open)
            report(o, s);
        open << s;
    }
}
}  // namespace

EditCheck checkEdit(const QList<DeviceSummary> &devices, const Uid &uid, quint16 subDevice, int start, int footprint,
                    int personality)
{
    EditCheck out;
    if (footprint <= 0)
        return out;
    const DeviceSummary *self = nullptr;
    for (const DeviceSummary &d : devices)
        if (d.is(uid, subDevice))
            self = &d;
    const Span now{start, start + footprint - 1, uid, 0, self ? kindOf(*self, personality) : 0, subDevice};
    const bool had = self && self->occupiesSlots();
    const Span before = had ? spanOf(*self) : Span{0, -1, uid, 0, 0, subDevice};
    for (const DeviceSummary &d : devices) {
        if (d.is(uid, subDevice) || !d.occupiesSlots())
            continue;
        const Span other = spanOf(d);
        if (!now.meets(other))
            continue;
        if (now.shares(other))
            out.sharedWith << d.name();
        else if (!(had && before.meets(other) && !before.shares(other)))   // an overlap it already had is not made by this edit
            out.overlaps << QStringLiteral("%1 would overlap %2").arg(spanText(now), spanText(other));
    }
    return out;
}

QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices)
{
    QList<PlanProblem> problems;
    QHash<quint64, const DeviceSummary *> byUid;
    for (const DeviceSummary &d : devices)
        if (d.subDevice == 0)
            byUid.insert(d.uid.value(), &d);
    QHash<quint64, int> seen;   // uid -> line of its first row
    QList<Span> spans;
    for (const PlanRow &r : rows) {
        const QString uid = r.uid.toString();
        auto problem = [&](const QString &text) { problems << PlanProblem{r.line, QStringLiteral("%1: %2").arg(uid, text)}; };
        if (seen.contains(r.uid.value())) {
            problem(QStringLiteral("given twice (first on line %1)").arg(seen.value(r.uid.value())));
            continue;
        }
        seen.insert(r.uid.value(), r.line);
        if (r.uid.isBroadcast()) {
            problem(broadcastRefusal(r.uid));
            continue;
        }
        const DeviceSummary *d = byUid.value(r.uid.value());
        if (!d) {
            problem(QStringLiteral("unknown UID: no such device on the line"));
            continue;
        }
        if (r.address < 1 || r.address > kDmxSlots) {
            problem(addressProblem(r.address, 0));
            continue;
        }
        int footprint = d->footprint;
        int personality = d->personality;
        if (r.personality != 0) {
            if (r.personality < 1 || r.personality > d->personalityCount) {
                problem(QStringLiteral("personality %1 unknown (the device has 1..%2)").arg(r.personality).arg(d->personalityCount));
                continue;
            }
            if (r.personality != d->personality) {
                if (!d->personalityFootprints.contains(r.personality)) {
                    problem(QStringLiteral("footprint of personality %1 unknown").arg(r.personality));
                    continue;
                }
                footprint = d->personalityFootprints.value(r.personality);
            }
            personality = r.personality;
        }
        if (r.setLabel && r.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        if (footprint <= 0)
            continue;
        if (const QString why = addressProblem(r.address, footprint); !why.isEmpty()) {
            problem(why);
            continue;
        }
        spans << Span{r.address, r.address + footprint - 1, r.uid, r.line, kindOf(*d, personality)};
    }
    // Devices without a row keep their slots.
    for (const DeviceSummary &d : devices)
        if ((d.subDevice != 0 || !seen.contains(d.uid.value())) && d.occupiesSlots())
            spans << spanOf(d);
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        if (a.shares(b))
            return;   // a deliberate pair
        const int line = b.line ? b.line : a.line;
        auto where = [](const Span &s) {
            QString text = spanText(s);
            if (!s.line)
                text.insert(text.size() - 1, QStringLiteral(", not in the plan"));
            return text;
        };
        problems << PlanProblem{line, QStringLiteral("%1 overlaps %2").arg(where(a), where(b))};
    });
    std::stable_sort(problems.begin(), problems.end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return problems;
}

namespace {
// The UIDs of the devices whose slots meet another's: the shared pairs
// (`shared`) or the true overlaps.
QSet<quint64> meeting(const QList<DeviceSummary> &devices, bool shared)
{
    QList<Span> spans;
    for (const DeviceSummary &d : devices)
        if (d.occupiesSlots())
            spans << spanOf(d);
    QSet<quint64> out;
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        if (a.shares(b) != shared)
            return;
        out.insert(a.uid.value());
        out.insert(b.uid.value());
    });
    return out;
}
}  // namespace

QSet<quint64> overlapping(const QList<DeviceSummary> &devices)
{
    return meeting(devices, false);
}

QSet<quint64> sharing(const QList<DeviceSummary> &devices)
{
    return meeting(devices, true);
}

namespace {
// One CSV record: fields separated by ',', a field may be quoted ("" inside quotes is one ").
bool splitCsv(const QString &line, QStringList *fields)
{
    fields->clear();
    QString cur;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"') && cur.trimmed().isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
            cur.clear();
        } else if (c == QLatin1Char(',')) {
            *fields << (wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else if (!wasQuoted || !c.isSpace()) {
            if (wasQuoted)
                return false;   // text after a closing quote
            cur += c;
        }
    }
    if (quoted)
        return false;
    *fields << (wasQuoted ? cur : cur.trimmed());
    return true;
}

QString csvField(const QString &text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text != text.trimmed())
        return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}
}  // namespace

QList<PlanRow> readPlanCsv(const QString &text, QList<PlanProblem> *problems)
{
    QList<PlanRow> rows;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int number = i + 1;
        if (line.trimmed().isEmpty())
            continue;
        QStringList f;
        if (!splitCsv(line, &f)) {
            *problems << PlanProblem{number, QStringLiteral("unbalanced quotes")};
            continue;
        }
        if (rows.isEmpty() && f.first().compare(QLatin1String("uid"), Qt::CaseInsensitive) == 0)
            continue;   // header
        if (f.size() < 2 || f.size() > 4) {
            *problems << PlanProblem{number, QStringLiteral("expected uid,address[,personality][,label], got %1 fields").arg(f.size())};
            continue;
        }
        PlanRow row;
        row.line = number;
        const auto uid = Uid::parse(f.at(0));
        if (!uid) {
            *problems << PlanProblem{number, QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(f.at(0))};
            continue;
        }
        if (uid->isBroadcast()) {
            *problems << PlanProblem{number, broadcastRefusal(*uid)};
            continue;
        }
        row.uid = *uid;
        bool ok = false;
        row.address = f.at(1).toInt(&ok);
        if (!ok) {
            *problems << PlanProblem{number, QStringLiteral("%1: address '%2' is not a number").arg(uid->toString(), f.at(1))};
            continue;
        }
        if (f.size() >= 3 && !f.at(2).isEmpty()) {
            row.personality = f.at(2).toInt(&ok);
            if (!ok || row.personality < 1) {
                *problems << PlanProblem{number, QStringLiteral("%1: personality '%2' is not a number from 1").arg(uid->toString(), f.at(2))};
                continue;
            }
        }
        if (f.size() == 4 && !f.at(3).isEmpty()) {
            row.label = f.at(3);
            row.setLabel = true;
        }
        rows << row;
    }
    return rows;
}

QString writePlanCsv(const QList<PlanRow> &rows)
{
    QString out = QStringLiteral("uid,address,personality,label\n");
    for (const PlanRow &r : rows) {
        out += QStringLiteral("%1,%2,%3").arg(r.uid.toString()).arg(r.address)
                   .arg(r.personality ? QString::number(r.personality) : QString());
        if (r.setLabel)
            out += QLatin1Char(',') + csvField(r.label);
        out += QLatin1Char('\n');
    }
    return out;
}

QString writeLineCsv(const QList<DeviceSummary> &devices)
{
    QString out = QStringLiteral("uid,manufacturer,model,label,personality,footprint,start,end\n");
    for (const DeviceSummary &d : devices) {
        const bool slots = d.footprint > 0 && d.startAddress >= 1 && d.startAddress <= kDmxSlots;
        out += QStringList{d.uid.toString(), csvField(d.manufacturer), csvField(d.model), csvField(d.label),
                           QString::number(d.personality), QString::number(d.footprint),
                           slots ? QString::number(d.startAddress) : QString(),
                           slots ? QString::number(d.lastAddress()) : QString()}
                   .join(QLatin1Char(','))
            + QLatin1Char('\n');
    }
    return out;
}

}  // namespace rdm
