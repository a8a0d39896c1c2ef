#include "summary.h"
#include "queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>


namespace records {

namespace {

QDateTime hourOf(const QDateTime &t)
{
    const QDateTime utc = t.toUTC();
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

QString percentText(double yield)
{
    return yield < 0 ? QStringLiteral("--") : QString::number(yield, 'f', 1) + QStringLiteral(" %");
}

QJsonValue yieldJson(double yield)
{
    return yield < 0 ? QJsonValue() : QJsonValue(qRound(yield * 10) / 10.0);
}

}  // namespace

Summary emptySummary(const QDateTime &sinceUtc, const QDateTime &untilUtc)
{
    Summary s;
    s.sinceUtc = sinceUtc.toUTC();
    s.untilUtc = untilUtc.toUTC();
    if (s.untilUtc <= s.sinceUtc)
        return s;
    // The hours, at most kMaxHours of the latest.
    QDateTime first = hourOf(s.sinceUtc);
    const QDateTime last = hourOf(s.untilUtc.addMSecs(-1));
    const qint64 count = first.secsTo(last) / 3600 + 1;
    if (count > kMaxHours)
        first = last.addSecs(-3600 * qint64(kMaxHours - 1));
    for (QDateTime h = first; h <= last; h = h.addSecs(3600))
        s.hours.append(HourCount{h, 0, 0});
    return s;
}

// Counted where the records are: the rows that come back are one per
// station and hour, and one per failed step and station.
Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error)
{
    Summary s = emptySummary(sinceUtc, untilUtc);
    if (s.untilUtc <= s.sinceUtc)
        return s;
    QString why;
    const QVector<StationHour> hours = stationHours(connection, s.sinceUtc, s.untilUtc, &why);
    const QVector<StepFailure> failures = why.isEmpty() ? stepFailures(connection, s.sinceUtc, s.untilUtc, &why)
                                                        : QVector<StepFailure>();
    if (!why.isEmpty()) {
        *error = why;
        return s;
    }
    const QDateTime first = s.hours.isEmpty() ? QDateTime() : s.hours.first().hourUtc;
    const QVector<HourCount> empty = s.hours;   // every hour, no units yet
    QMap<QString, StationSummary> stations;
    QMap<QString, QPair<QDateTime, QDateTime>> spans;   // the hours of each station's first and last unit
    for (const StationHour &h : hours) {
        s.units += h.units;
        s.passed += h.passed;
        StationSummary &st = stations[h.station];
        if (st.hours.isEmpty()) {
            st.station = h.station;
            st.hours = empty;
            spans[h.station] = {h.hourUtc, h.hourUtc};
        }
        st.units += h.units;
        st.passed += h.passed;
        auto &span = spans[h.station];
        span.first = qMin(span.first, h.hourUtc);
        span.second = qMax(span.second, h.hourUtc);
        const qint64 index = first.secsTo(h.hourUtc) / 3600;
        if (h.hourUtc >= first && index < s.hours.size()) {
            s.hours[int(index)].units += h.units;
            s.hours[int(index)].passed += h.passed;
            st.hours[int(index)].units += h.units;
            st.hours[int(index)].passed += h.passed;
        }
    }
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const auto &span = spans[it.key()];
        const qint64 worked = span.first.secsTo(span.second) / 3600 + 1;
        it->unitsPerHour = double(it->units) / double(worked);
        s.stations.append(*it);
    }
    const int failed = s.units - s.passed;
    for (const StepFailure &f : failures) {
        if (!s.failures.isEmpty() && s.failures.last().step == f.step)
            s.failures.last().count += f.count;
        else
            s.failures.append(FailureCount{f.step, f.count, 0});
    }
    for (FailureCount &f : s.failures)
        f.share = f.count * 100.0 / failed;
    return s;
}

QString toText(const Summary &s)
{
    QString out;
    out += QStringLiteral("Units from %1 to %2 (UTC): %3, PASS %4, FAIL %5, yield %6\n")
               .arg(s.sinceUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                    s.untilUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
               .arg(s.units)
               .arg(s.passed)
               .arg(s.units - s.passed)
               .arg(percentText(s.yield()));
    out += QStringLiteral("\nStation\tunits\tPASS\tyield\tunits/h\n");
    for (const StationSummary &st : s.stations)
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                   .arg(st.station)
                   .arg(st.units)
                   .arg(st.passed)
                   .arg(percentText(st.yield()))
                   .arg(QString::number(st.unitsPerHour, 'f', 1));
    out += QStringLiteral("\nHour (UTC)\tunits\tPASS\tyield\n");
    for (const HourCount &h : s.hours) {
        if (h.units)
            out += QStringLiteral("%1\t%2\t%3\t%4\n")
                       .arg(h.hourUtc.toString(QStringLiteral("yyyy-MM-dd HH:00")))
                       .arg(h.units)
                       .arg(h.passed)
                       .arg(percentText(h.yield()));
    }
    out += QStringLiteral("\nFailed step\tunits\tshare\n");
    if (s.failures.isEmpty())
        out += QStringLiteral("(none)\n");
    for (const FailureCount &f : s.failures)
        out += QStringLiteral("%1\t%2\t%3\n").arg(f.step).arg(f.count).arg(percentText(f.share));
    return out;
}

QByteArray toJson(const Summary &s)
{
    const auto hours = [](const QVector<HourCount> &list) {
        QJsonArray a;
        for (const HourCount &h : list) {
            if (h.units)
                a.append(QJsonObject{{"hour", h.hourUtc.toString(Qt::ISODate)},
                                     {"units", h.units},
                                     {"passed", h.passed},
                                     {"yield", yieldJson(h.yield())}});
        }
        return a;
    };
    QJsonArray stations;
    for (const StationSummary &st : s.stations)
        stations.append(QJsonObject{{"station", st.station},
                                    {"units", st.units},
                                    {"passed", st.passed},
                                    {"yield", yieldJson(st.yield())},
                                    {"units_per_hour", qRound(st.unitsPerHour * 10) / 10.0},
                                    {"hours", hours(st.hours)}});
    QJsonArray failures;
    for (const FailureCount &f : s.failures)
        failures.append(QJsonObject{{"step", f.step}, {"count", f.count}, {"share", qRound(f.share * 10) / 10.0}});
    const QJsonObject o{{"since", s.sinceUtc.toString(Qt::ISODate)},
                        {"until", s.untilUtc.toString(Qt::ISODate)},
                        {"units", s.units},
                        {"passed", s.passed},
                        {"failed", s.units - s.passed},
                        {"yield", yieldJson(s.yield())},
                        {"stations", stations},
                        {"hours", hours(s.hours)},
                        {"failures", failures}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace records
