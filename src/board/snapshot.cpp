#include "snapshot.h"

#include "boardqueries.h"
#include "queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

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

bool takeSnapshot(const QString &connection, const QDateTime &nowUtc, int silentAfterMin, Snapshot *s,
                  QString *error)
{
    *s = Snapshot();
    s->takenUtc = nowUtc;
    s->silentAfterMin = silentAfterMin;
    s->hourStartsUtc = localHourStarts(nowUtc, kLineHours);
    const QDateTime midnight = localMidnight(nowUtc);
    const QDateTime end = nowUtc.addSecs(1);   // units finished up to this second count
    QString why;

    QVector<QDateTime> bounds = s->hourStartsUtc;
    bounds.append(end);
    const QVector<records::StationRange> hours = records::stationRanges(connection, bounds, &why);
    const QVector<records::StationRange> today =
        why.isEmpty() ? records::stationRanges(connection, {midnight, end}, &why) : QVector<records::StationRange>();
    const QDateTime failuresFrom = s->hourStartsUtc.at(kLineHours - kStationHours);
    const QVector<records::StepFailure> failures =
        why.isEmpty() ? records::stepFailures(connection, failuresFrom, end, &why) : QVector<records::StepFailure>();
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }

    // The stations with a unit in the last 12 hours or today; their last
    // unit is the latest of either range.
    QMap<QString, int> index;   // station -> place in s->stations
    for (const records::StationRange &r : today)
        index.insert(r.station, 0);
    for (const records::StationRange &r : hours)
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
    s->lineHourUnits = QVector<int>(kLineHours, 0);
    s->lineHourPassed = QVector<int>(kLineHours, 0);
    for (const records::StationRange &r : hours) {
        const int at = index.value(r.station);
        s->lineUnits[at][r.index] += r.units;
        s->lineHourUnits[r.index] += r.units;
        s->lineHourPassed[r.index] += r.passed;
        if (r.index >= kLineHours - kStationHours)
            s->stations[at].hours[r.index - (kLineHours - kStationHours)] += r.units;
        if (r.index == kLineHours - 1)
            s->stations[at].unitsHour += r.units;
    }
    for (const records::StationRange &r : today) {
        StationFigures &f = s->stations[index.value(r.station)];
        f.unitsToday += r.units;
        f.passedToday += r.passed;
        s->unitsToday += r.units;
        s->passedToday += r.passed;
    }
    for (const QVector<records::StationRange> *ranges : {&hours, &today}) {
        for (const records::StationRange &r : *ranges) {
            QDateTime &last = s->stations[index.value(r.station)].lastUtc;
            if (!last.isValid() || r.lastUtc > last)
                last = r.lastUtc;
        }
    }

    // Silent: no unit for longer than the limit while another station made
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

QJsonValue yieldValue(int units, int passed)
{
    if (!units)
        return QJsonValue();   // no units, no yield
    return qRound(passed * 1000.0 / units) / 10.0;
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
        stations.append(QJsonObject{
            {"name", f.name},
            {"units_hour", f.unitsHour},
            {"units_today", f.unitsToday},
            {"passed_today", f.passedToday},
            {"yield_today", yieldValue(f.unitsToday, f.passedToday)},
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
    QJsonArray yields;
    for (int i = 0; i < s.lineHourUnits.size(); ++i)
        yields.append(yieldValue(s.lineHourUnits.at(i), s.lineHourPassed.at(i)));
    root.insert(QStringLiteral("line"), QJsonObject{{"hours", labels},
                                                    {"stations", perStation},
                                                    {"units", ints(s.lineHourUnits)},
                                                    {"passed", ints(s.lineHourPassed)},
                                                    {"yield", yields},
                                                    {"units_today", s.unitsToday},
                                                    {"yield_today", yieldValue(s.unitsToday, s.passedToday)}});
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
