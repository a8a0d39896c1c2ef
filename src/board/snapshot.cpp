#include "snapshot.h"

#include "queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace board {

QVector<QDateTime> localHourStarts(const QDateTime &nowUtc, int count)
{
    // Walks back hour by hour in local time, so that an offset of half an
    // hour or a change of daylight saving time still gives whole local hours.
    QVector<QDateTime> out;
    const QDateTime local = nowUtc.toLocalTime();
    QDateTime start(local.date(), QTime(local.time().hour(), 0), Qt::LocalTime);
    if (start > local)   // a local hour that began at a non-existent time
        start = start.addSecs(-3600);
    out.append(start.toUTC());
    while (out.size() < count) {
        QDateTime previous = out.first().addSecs(-3600).toLocalTime();
        previous = QDateTime(previous.date(), QTime(previous.time().hour(), 0), Qt::LocalTime);
        if (previous.toUTC() >= out.first())
            previous = previous.addSecs(-3600);
        out.prepend(previous.toUTC());
    }
    return out;
}

QDateTime localMidnight(const QDateTime &nowUtc)
{
    return QDateTime(nowUtc.toLocalTime().date(), QTime(0, 0), Qt::LocalTime).toUTC();
}

QVector<QDateTime> snapshotBounds(const QDateTime &nowUtc)
{
    QVector<QDateTime> bounds = localHourStarts(nowUtc, kLineHours);
    const QDateTime midnight = localMidnight(nowUtc);
    if (!bounds.contains(midnight)) {
        bounds.append(midnight);
        std::sort(bounds.begin(), bounds.end());
    }
    bounds.append(nowUtc.addSecs(1));   // tests finished up to this second count
    return bounds;
}

QVector<records::Statement> snapshotStatements(const QDateTime &nowUtc)
{
    // The planner cannot see how few rows each range holds and prices the
    // statements high enough to compile their expressions (JIT), which costs
    // more than the index range scans themselves: off for the transaction.
    const QVector<QDateTime> hours = localHourStarts(nowUtc, kLineHours);
    return QVector<records::Statement>{{QStringLiteral("SELECT set_config('jit', 'off', true)"), {}}}
        + records::stationRangesStatements(true, snapshotBounds(nowUtc))
        << records::stepFailuresStatement(true, hours.at(kLineHours - kStationHours), nowUtc.addSecs(1));
}

bool takeSnapshot(const QString &connection, const QDateTime &nowUtc, int silentAfterMin, Snapshot *s,
                  QString *error)
{
    *s = Snapshot();
    s->takenUtc = nowUtc;
    s->silentAfterMin = silentAfterMin;
    s->hourStartsUtc = localHourStarts(nowUtc, kLineHours);
    const QDateTime midnight = localMidnight(nowUtc);
    const QDateTime end = nowUtc.addSecs(1);
    const QVector<QDateTime> bounds = snapshotBounds(nowUtc);
    QString why;

    // The session's setting for these statements (snapshotStatements()).
    QSqlQuery(QSqlDatabase::database(connection, false)).exec(snapshotStatements(nowUtc).first().text);
    const QVector<records::StationRange> ranges = records::stationRanges(connection, bounds, &why);
    const QDateTime failuresFrom = s->hourStartsUtc.at(kLineHours - kStationHours);
    const QVector<records::StepFailure> failures =
        why.isEmpty() ? records::stepFailures(connection, failuresFrom, end, &why) : QVector<records::StepFailure>();
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }

    // The stations with a test in the last 12 hours or today.
    QMap<QString, int> index;   // station -> place in s->stations
    for (const records::StationRange &r : ranges)
        index.insert(r.station, 0);
    int i = 0;
    for (auto it = index.begin(); it != index.end(); ++it, ++i) {
        it.value() = i;
        StationFigures f;
        f.name = it.key();
        f.hours = QVector<int>(kStationHours, 0);
        s->stations.append(f);
        s->lineUnits.append(QVector<int>(kLineHours, 0));
    }
    s->lineHours = QVector<records::Figures>(kLineHours);
    for (const records::StationRange &r : ranges) {
        const QDateTime start = bounds.at(r.index);
        // The line hour of the range: the last hour start at or before it.
        int hour = -1;
        for (int h = 0; h < kLineHours; ++h) {
            if (s->hourStartsUtc.at(h) <= start)
                hour = h;
        }
        const int at = index.value(r.station);
        StationFigures &f = s->stations[at];
        if (hour >= 0) {
            s->lineUnits[at][hour] += r.lineUnits;
            s->lineHours[hour] += r.line();
            if (hour >= kLineHours - kStationHours)
                f.hours[hour - (kLineHours - kStationHours)] += r.figures.tests;
            if (hour == kLineHours - 1) {
                f.testsHour += r.figures.tests;
                f.unitsHour += r.figures.units;
            }
        }
        if (start >= midnight) {
            f.today += r.figures;
            s->today += r.line();
        }
        if (r.lastUtc.isValid() && (!f.lastUtc.isValid() || r.lastUtc > f.lastUtc))
            f.lastUtc = r.lastUtc;
    }

    // Silent: no test for longer than the limit while another station made
    // one within it. When no station made one, the whole line is idle.
    const qint64 limit = qint64(silentAfterMin) * 60;
    int recent = 0;
    for (const StationFigures &f : s->stations) {
        if (f.lastUtc.isValid() && f.lastUtc.secsTo(nowUtc) <= limit)
            ++recent;
    }
    for (StationFigures &f : s->stations) {
        const bool quiet = !f.lastUtc.isValid() || f.lastUtc.secsTo(nowUtc) > limit;
        f.state = !quiet ? QStringLiteral("running") : recent > 0 ? QStringLiteral("silent") : QStringLiteral("idle");
    }

    for (const records::StepFailure &f : failures) {
        if (s->failures.isEmpty() || s->failures.last().step != f.step)
            s->failures.append(RankedFailure{f.step, 0, {}});
        s->failures.last().count += f.count;
        s->failures.last().stations.append(StationCount{f.station, f.count});
    }
    return true;
}

namespace {

QString localIso(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toOffsetFromUtc(utc.toLocalTime().offsetFromUtc()).toString(Qt::ISODate)
                         : QString();
}

QJsonArray ints(const QVector<int> &v)
{
    QJsonArray a;
    for (int x : v)
        a.append(x);
    return a;
}

}  // namespace

QString durationWords(qint64 seconds, bool exact)
{
    seconds = qMax<qint64>(0, seconds);
    const qint64 h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    QStringList parts;
    if (h)
        parts << QStringLiteral("%1 h").arg(h);
    if (m)
        parts << QStringLiteral("%1 min").arg(m);
    if ((exact && s) || (!h && !m))
        parts << QStringLiteral("%1 s").arg(s);
    return parts.join(QLatin1Char(' '));
}

QString outageText(const ServerView &server)
{
    const QString reason = server.reason.isEmpty() ? QStringLiteral("records server not answering") : server.reason;
    if (!server.downSinceUtc.isValid() || !server.checkedUtc.isValid())
        return reason;
    return reason + QStringLiteral(" for ") + durationWords(server.downSinceUtc.secsTo(server.checkedUtc));
}

QByteArray toJson(const Snapshot &s, const ServerView &server)
{
    QJsonObject root;
    root.insert(QStringLiteral("snapshot"), localIso(s.takenUtc));
    root.insert(QStringLiteral("snapshot_time"),
                s.takenUtc.isValid() ? s.takenUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString());
    root.insert(QStringLiteral("silent_after_min"), s.silentAfterMin);
    root.insert(QStringLiteral("stale"), !server.reachable);
    root.insert(QStringLiteral("refresh_s"), server.refreshS);
    const bool down = !server.reachable;
    QJsonObject srv{{"state", down ? "unreachable" : "ok"},
                    {"text", down ? outageText(server) : QStringLiteral("records server read")},
                    {"reason", down ? server.reason : QString()},
                    {"details", down ? server.error : QString()},
                    {"since", down ? localIso(server.downSinceUtc) : QString()},
                    {"down_s", down && server.downSinceUtc.isValid() && server.checkedUtc.isValid()
                                   ? QJsonValue(double(server.downSinceUtc.secsTo(server.checkedUtc)))
                                   : QJsonValue()},
                    {"host", server.host},
                    {"standby", server.standby}};
    root.insert(QStringLiteral("server"), srv);

    QJsonArray labels;
    for (const QDateTime &h : s.hourStartsUtc)
        labels.append(h.toLocalTime().toString(QStringLiteral("HH:mm")));
    QJsonArray stations;
    for (int i = 0; i < s.stations.size(); ++i) {
        const StationFigures &f = s.stations.at(i);
        const QJsonObject today = records::toJson(f.today);
        stations.append(QJsonObject{
            {"name", f.name},
            {"tests_hour", f.testsHour},
            {"units_hour", f.unitsHour},
            {"today", today},
            {"units_today", f.today.units},
            {"passed_today", f.today.passed},
            {"yield_today", today.value(QStringLiteral("yield"))},
            {"hours", ints(f.hours)},
            {"last_unit", localIso(f.lastUtc)},
            {"last_unit_time", f.lastUtc.isValid() ? f.lastUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                                                   : QString()},
            {"state", f.state}});
    }
    root.insert(QStringLiteral("stations"), stations);
    root.insert(QStringLiteral("station_hours"), labels.isEmpty() ? QJsonArray() : [&] {
        QJsonArray a;
        for (int i = kLineHours - kStationHours; i < labels.size(); ++i)
            a.append(labels.at(i));
        return a;
    }());

    QJsonArray perStation;
    for (int i = 0; i < s.stations.size(); ++i)
        perStation.append(QJsonObject{{"name", s.stations.at(i).name}, {"units", ints(s.lineUnits.at(i))}});
    // The line's hours, one array per figure, with the summary's names.
    QJsonObject line{{"hours", labels}, {"stations", perStation}};
    for (const records::Figures &h : s.lineHours) {
        const QJsonObject o = records::toJson(h);
        for (auto it = o.begin(); it != o.end(); ++it) {
            QJsonArray a = line.value(it.key()).toArray();
            a.append(it.value());
            line.insert(it.key(), a);
        }
    }
    const QJsonObject today = records::toJson(s.today);
    line.insert(QStringLiteral("today"), today);
    line.insert(QStringLiteral("units_today"), s.today.units);
    line.insert(QStringLiteral("yield_today"), today.value(QStringLiteral("yield")));
    root.insert(QStringLiteral("line"), line);
    QJsonArray failures;
    for (const RankedFailure &f : s.failures) {
        QJsonArray st;
        for (const StationCount &c : f.stations)
            st.append(QJsonObject{{"station", c.station}, {"count", c.count}});
        failures.append(QJsonObject{{"step", f.step}, {"count", f.count}, {"stations", st}});
    }
    root.insert(QStringLiteral("failures"), failures);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

}  // namespace board
