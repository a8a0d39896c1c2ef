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

namespace {
struct Span {
    int first;
    int last;
    Uid uid;
    int line;
};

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

QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices)
{
    QList<PlanProblem> problems;
    QHash<quint64, const DeviceSummary *> byUid;
    for (const DeviceSummary &d : devices)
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
        const DeviceSummary *d = byUid.value(r.uid.value());
        if (!d) {
            problem(QStringLiteral("unknown UID: no such device on the line"));
            continue;
        }
        if (r.address < 1 || r.address > kDmxSlots) {
            problem(QStringLiteral("address %1 out of 1..512").arg(r.address));
            continue;
        }
        int footprint = d->footprint;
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
        }
        if (r.setLabel && r.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        if (footprint <= 0)
            continue;
        const int last = r.address + footprint - 1;
        if (last > kDmxSlots) {
            problem(QStringLiteral("footprint %1 from address %2 runs past 512 (to %3)").arg(footprint).arg(r.address).arg(last));
            continue;
        }
        spans << Span{r.address, last, r.uid, r.line};
    }
    // Devices without a row keep their slots.
    for (const DeviceSummary &d : devices)
        if (!seen.contains(d.uid.value()) && d.occupiesSlots())
            spans << Span{d.startAddress, std::min(d.lastAddress(), kDmxSlots), d.uid, 0};
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        const int line = b.line ? b.line : a.line;
        auto where = [](const Span &s) {
            return QStringLiteral("%1 (%2-%3%4)").arg(s.uid.toString()).arg(s.first).arg(s.last)
                .arg(s.line ? QString() : QStringLiteral(", not in the plan"));
        };
        problems << PlanProblem{line, QStringLiteral("%1 overlaps %2").arg(where(a), where(b))};
    });
    std::stable_sort(problems.begin(), problems.end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return problems;
}

QSet<quint64> overlapping(const QList<DeviceSummary> &devices)
{
    QList<Span> spans;
    for (const DeviceSummary &d : devices)
        if (d.occupiesSlots())
            spans << Span{d.startAddress, std::min(d.lastAddress(), kDmxSlots), d.uid, 0};
    QSet<quint64> out;
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        out.insert(a.uid.value());
        out.insert(b.uid.value());
    });
    return out;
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
