/*
 * Adds the records server's counts per station and time range up into one Snapshot, gives the
 * stations their states and writes the result as JSON. takeSnapshot() counts over the ranges of
 * snapshotBounds(), reads failures and last tests, and calls classify() after the sums are
 * complete, since the states are judged from them. toJson() works from a finished Snapshot and a
 * ServerView and sends no query. snapshotStatements() derives its times from the same helpers as
 * takeSnapshot(), so with equal nowUtc and rules both cover the same spans.
 */
#include "snapshot.h"

#include "boardqueries.h"
#include "queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <numeric>

namespace board {

// The hour of nowUtc is put in before the loop, so a count below 1 still gives one start. Later
// steps go back from the oldest start found so far and prepend, which keeps the list oldest first.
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
        // When clocks go back, a wall-clock hour occurs twice, and rebuilding it from date and
        // time can give the later one, which is already in the list. The further hour back keeps
        // the starts strictly rising.
        if (previous.toUTC() >= out.first())
            previous = previous.addSecs(-3600);
        out.prepend(previous.toUTC());
    }
    return out;
}

QDateTime localMidnight(const QDateTime &nowUtc)
{
    // Midnight is taken on the local calendar and then converted: at an offset of +02:00, 09:30
    // UTC gives 22:00 UTC of the day before.
    return QDateTime(nowUtc.toLocalTime().date(), QTime(0, 0), Qt::LocalTime).toUTC();
}

// Neighbouring bounds enclose one range, so there is one range fewer than bounds. At 14:20 local
// time with plain hours these are 00:00, the starts 03:00 to 14:00, 13:20 and 14:20:01: 15 bounds,
// 14 ranges.
QVector<QDateTime> snapshotBounds(const QDateTime &nowUtc)
{
    QVector<QDateTime> bounds = localHourStarts(nowUtc, kLineHours);
    for (const QDateTime &cut : {localMidnight(nowUtc), nowUtc.addSecs(-3600)}) {
        // A cut can coincide with an hour's start: midnight does at 08:15, and 60 minutes ago does
        // at exactly 10:00. Adding it twice would make an empty range.
        if (!bounds.contains(cut))
            bounds.append(cut);
    }
    // The two cuts were appended out of order, and consecutive ranges need rising bounds. The end
    // is later than the others, so it can follow the sort.
    std::sort(bounds.begin(), bounds.end());
    bounds.append(nowUtc.addSecs(1));   // tests finished up to this second count
    return bounds;
}

namespace {

// Whence a station counts as seen.
QDateTime seenSince(const QDateTime &nowUtc, const Rules &rules)
{
    // The product is formed in 64 bits; as an int it would overflow from 24856 days on.
    return nowUtc.addSecs(-qint64(rules.stationsDays) * 86400);
}

// A yield as the page shows it (to 0.1), so that a station is under a
// threshold exactly when its figure on the page is.
double shownYield(double yield)
{
    // 79.96 becomes 80.0 and is not under a threshold of 80, while 79.94 becomes 79.9 and is.
    return qRound(yield * 10) / 10.0;
}

// The states in the order of State, with their names and ranks.
struct StateRow {
    State state;
    const char *name;
    int rank;
};
// The equal rank of the first two lets the stable sort in takeSnapshot() mix their stations by
// name.
constexpr StateRow kStateTable[kStates] = {
    {State::NotStarted, "not_started", 0}, {State::Silent, "silent", 0},   {State::Failing, "failing", 1},
    {State::LowYield, "low_yield", 2},     {State::Running, "running", 3}, {State::Idle, "idle", 4},
};
constexpr bool inStateOrder()
{
    for (int i = 0; i < kStates; ++i) {
        if (int(kStateTable[i].state) != i)
            return false;
    }
    return true;
}
// stateName() and stateRank() index the table without a search, so a row out of place would give a
// wrong name and rank. Raising kStates without adding a row stops the build too, because the row
// filled with zeros reads as NotStarted.
static_assert(inStateOrder(), "kStateTable is indexed by State");

}  // namespace

QString stateName(State state)
{
    return QLatin1String(kStateTable[int(state)].name);
}

int stateRank(State state)
{
    return kStateTable[int(state)].rank;
}

QVector<records::Statement> snapshotStatements(const QDateTime &nowUtc, const Rules &rules)
{
    // The planner cannot see how few rows each range holds and prices the
    // statements high enough to compile their expressions (JIT), which costs
    // more than the index range scans themselves: off for the transaction.
    const QVector<QDateTime> hours = localHourStarts(nowUtc, kLineHours);
    const QDateTime end = nowUtc.addSecs(1);
    // takeSnapshot() runs this entry through first(), so it has to stay at the head of the list.
    // The last argument of set_config limits the setting to the current transaction; outside one
    // it would be gone before the next query.
    return QVector<records::Statement>{{QStringLiteral("SELECT set_config('jit', 'off', true)"), {}}}
        + records::stationRangesStatements(true, snapshotBounds(nowUtc))
        << records::stepFailuresStatement(true, hours.at(kLineHours - kStationHours), end)
        << records::stationsSeenStatement(seenSince(nowUtc, rules), end, rules.stations, rules.failingUnits);
}

// The first case that fits wins, from the whole line down to today's yield, so a silent station
// with a bad yield is shown as silent. The sums, lastUtc and the latest units must be filled in
// before the call.
void classify(StationFigures &f, bool lineQuiet, const QDateTime &nowUtc, const Rules &rules)
{
    const bool testedToday = f.today.tests > 0;
    // A station without a last test counts as quiet. The limit itself is still in time: with 10
    // minutes, 600 s is not quiet and 601 s is, the exact opposite of the test for lineQuiet in
    // takeSnapshot().
    const bool quiet = !f.lastUtc.isValid() || f.lastUtc.secsTo(nowUtc) > qint64(rules.silentAfterMin) * 60;
    const QString notStarted = QStringLiteral("not started today");
    // Running and an idle line with tests today set no text, so an earlier one must be cleared
    // here.
    f.stateText.clear();
    if (lineQuiet) {
        // A break, the night: nobody is missing.
        f.state = State::Idle;
        if (!testedToday)
            f.stateText = notStarted;
        return;
    }
    if (quiet) {
        f.state = testedToday ? State::Silent : State::NotStarted;
        f.stateText = testedToday ? QStringLiteral("silent ") + durationWords(f.lastUtc.secsTo(nowUtc)) : notStarted;
        return;
    }
    // Fewer units than asked for are not judged: with failingUnits at 5, four failures out of four
    // found do not count, and one pass among five is enough to leave this case.
    if (f.latestUnits >= rules.failingUnits && f.latestFailed == f.latestUnits) {
        f.state = State::Failing;
        f.stateText = QStringLiteral("last %1 units failed").arg(f.latestUnits);
        return;
    }
    // The least number of units keeps one or two bad ones from deciding the state. With the
    // default rules, 3 first passes out of 5 (60 %) is failing, 4 out of 5 (80 %) is not.
    if (f.lastHour.units >= rules.failingUnits && shownYield(f.lastHour.firstPassYield()) < rules.failingYield) {
        f.state = State::Failing;
        f.stateText = QStringLiteral("first-pass %1 last hour").arg(records::percentText(f.lastHour.firstPassYield()));
        return;
    }
    // Unlike the last hour, a single unit is enough here; the check only keeps a day without units
    // from being judged by its yield.
    if (f.today.units > 0 && shownYield(f.today.firstPassYield()) < rules.yieldWarn) {
        f.state = State::LowYield;
        f.stateText = QStringLiteral("first-pass %1 today").arg(records::percentText(f.today.firstPassYield()));
        return;
    }
    f.state = State::Running;
}

// On failure *s has already been reset and holds the time, rules and hour starts but no stations,
// so a caller that wants to keep its previous snapshot must pass another object.
bool takeSnapshot(const QString &connection, const QDateTime &nowUtc, const Rules &rules, Snapshot *s,
                  QString *error)
{
    *s = Snapshot();
    s->takenUtc = nowUtc;
    s->rules = rules;
    s->hourStartsUtc = localHourStarts(nowUtc, kLineHours);
    const QDateTime midnight = localMidnight(nowUtc);
    const QDateTime hourAgo = nowUtc.addSecs(-3600);
    const QDateTime end = nowUtc.addSecs(1);
    const QVector<QDateTime> bounds = snapshotBounds(nowUtc);
    QString why;

    // The session's setting for these statements (snapshotStatements()).
    QSqlQuery(QSqlDatabase::database(connection, false)).exec(snapshotStatements(nowUtc, rules).first().text);
    const QVector<records::StationRange> ranges = records::stationRanges(connection, bounds, &why);
    const QDateTime failuresFrom = s->hourStartsUtc.at(kLineHours - kStationHours);
    // A query is sent only while `why` is empty. After a failed statement the server refuses the
    // rest of the transaction, and that later message would hide the real cause.
    const QVector<records::StepFailure> failures =
        why.isEmpty() ? records::stepFailures(connection, failuresFrom, end, &why) : QVector<records::StepFailure>();
    const QVector<records::StationSeen> seen =
        why.isEmpty() ? records::stationsSeen(connection, seenSince(nowUtc, rules), end, rules.stations,
                                              rules.failingUnits, &why)
                      : QVector<records::StationSeen>();
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }

    // The stations seen within the days, those named, and any with a test
    // in the last 12 hours or today; by name.
    QMap<QString, int> index;   // station -> place in `stations`
    // These loops only gather names, and the map merges those that occur in several sources. The
    // zeros are replaced by the real places below.
    for (const records::StationSeen &r : seen)
        index.insert(r.station, 0);
    for (const QString &name : rules.stations)
        index.insert(name, 0);
    for (const records::StationRange &r : ranges)
        index.insert(r.station, 0);
    QVector<StationFigures> stations;
    QVector<QVector<int>> lineUnits;
    int i = 0;
    for (auto it = index.begin(); it != index.end(); ++it, ++i) {
        // The map runs in order of its keys, so places follow the names, and `stations` and
        // `lineUnits` grow together to share them.
        it.value() = i;
        StationFigures f;
        f.name = it.key();
        f.hours = QVector<int>(kStationHours, 0);
        f.unitHours = QVector<int>(kLineHours, 0);
        stations.append(f);
        lineUnits.append(QVector<int>(kLineHours, 0));
    }
    s->lineHours = QVector<records::Figures>(kLineHours);
    for (const records::StationRange &r : ranges) {
        const QDateTime start = bounds.at(r.index);
        // The line hour of the range: the last hour start at or before it.
        int hour = -1;
        // The last match wins, as the starts rise: 13:20 to 14:00 belongs to the hour of 13:00. A
        // range before the first line hour, such as 00:00 to 03:00 at 14:20, keeps -1 and can
        // still count for today.
        for (int h = 0; h < kLineHours; ++h) {
            if (s->hourStartsUtc.at(h) <= start)
                hour = h;
        }
        const int at = index.value(r.station);
        StationFigures &f = stations[at];
        if (hour >= 0) {
            // lineUnits adds up over the stations to the line's units, so the chart takes it;
            // figures.units is the station's own count and feeds its pace.
            lineUnits[at][hour] += r.lineUnits;
            s->lineHours[hour] += r.line();
            f.unitHours[hour] += r.figures.units;
            // With 12 line hours and 8 station hours, hours 4 to 11 go to places 0 to 7.
            if (hour >= kLineHours - kStationHours)
                f.hours[hour - (kLineHours - kStationHours)] += r.figures.tests;
            if (hour == kLineHours - 1) {
                f.testsHour += r.figures.tests;
                f.unitsHour += r.figures.units;
            }
        }
        // Comparing the start is enough because midnight and 60 minutes ago are bounds themselves,
        // so no range lies across either.
        if (start >= midnight) {
            f.today += r.figures;
            s->today += r.line();
        }
        if (start >= hourAgo)
            f.lastHour += r.figures;
        if (r.lastUtc.isValid() && (!f.lastUtc.isValid() || r.lastUtc > f.lastUtc))
            f.lastUtc = r.lastUtc;
    }
    for (const records::StationSeen &r : seen) {
        StationFigures &f = stations[index.value(r.station)];
        // This query can reach further back than the ranges, so it may supply a last test from
        // days ago, but it must not replace a later one.
        if (r.lastUtc.isValid() && (!f.lastUtc.isValid() || r.lastUtc > f.lastUtc))
            f.lastUtc = r.lastUtc;
        f.latestUnits = r.units;
        f.latestFailed = r.failed;
    }

    // Its usual pace: the middle of its hours with units before this one.
    for (StationFigures &f : stations) {
        QVector<int> worked;
        // The current hour is left out because it is unfinished and would pull the pace down;
        // hours without units are left out so that breaks do not.
        for (int h = 0; h + 1 < kLineHours; ++h) {
            if (f.unitHours.at(h) > 0)
                worked.append(f.unitHours.at(h));
        }
        std::sort(worked.begin(), worked.end());
        const int n = worked.size();
        // An even count takes the mean of the two middle values, with halves rounded up: 10 and 13
        // give 12. Without a worked hour the -1 stays, and toJson() writes null.
        if (n)
            f.usualUnitsHour = n % 2 ? worked.at(n / 2) : (worked.at(n / 2 - 1) + worked.at(n / 2) + 1) / 2;
    }

    // Silent: no test for longer than the limit while another station made
    // one within it. When no station made one, the whole line is idle.
    const qint64 limit = qint64(rules.silentAfterMin) * 60;
    bool lineQuiet = true;
    for (const StationFigures &f : stations) {
        if (f.lastUtc.isValid() && f.lastUtc.secsTo(nowUtc) <= limit)
            lineQuiet = false;
    }
    for (StationFigures &f : stations)
        classify(f, lineQuiet, nowUtc, rules);

    // Trouble first, then by name (the order they are in now).
    QVector<int> order(stations.size());
    std::iota(order.begin(), order.end(), 0);
    // Places are sorted rather than stations, so that `stations` and `lineUnits` can be copied in
    // the same order. Stability keeps the names in order within a rank: A running, B failing, C
    // silent, D not started becomes C, D, B, A.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return stateRank(stations.at(a).state) < stateRank(stations.at(b).state);
    });
    for (int at : order) {
        s->stations.append(stations.at(at));
        s->lineUnits.append(lineUnits.at(at));
    }

    // Rows are grouped by comparing with the last step only, so the rows of one step must arrive
    // together. Two rows of a step with counts 4 and 2 become one entry with count 6 and two
    // stations.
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
    // The conversion to a fixed offset makes Qt write it out, as in 14:20:00+02:00; a plain local
    // time would be written without one.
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

// When a station last tested, for its card: the time today, "yesterday"
// or the date before it.
QString lastTestWords(const QDateTime &utc, const QDate &today)
{
    if (!utc.isValid())
        return QStringLiteral("never tested");
    const QDateTime local = utc.toLocalTime();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    // `today` is the day of the snapshot, not of the call, so the words still fit the figures when
    // these are stale.
    if (local.date() == today)
        return QStringLiteral("last test ") + time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("last test yesterday ") + time;
    return QStringLiteral("last test ") + local.toString(QStringLiteral("yyyy-MM-dd ")) + time;
}

}  // namespace

QString durationWords(qint64 seconds, bool exact)
{
    // A negative span, as from clocks that disagree, reads "0 s".
    seconds = qMax<qint64>(0, seconds);
    const qint64 h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    QStringList parts;
    if (h)
        parts << QStringLiteral("%1 h").arg(h);
    if (m)
        parts << QStringLiteral("%1 min").arg(m);
    // Without `exact`, seconds appear only under a minute: 3605 s is "1 h", or "1 h 5 s" when
    // exact.
    if ((exact && s) || (!h && !m))
        parts << QStringLiteral("%1 s").arg(s);
    return parts.join(QLatin1Char(' '));
}

QString outageText(const ServerView &server)
{
    const QString reason = server.reason.isEmpty() ? QStringLiteral("records server not answering") : server.reason;
    if (!server.downSinceUtc.isValid() || !server.checkedUtc.isValid())
        return reason;
    // The span ends at the last try, not at the present moment, so it grows only when the server
    // is tried again.
    return reason + QStringLiteral(" for ") + durationWords(server.downSinceUtc.secsTo(server.checkedUtc));
}

QByteArray toJson(const Snapshot &s, const ServerView &server)
{
    QJsonObject root;
    root.insert(QStringLiteral("snapshot"), localIso(s.takenUtc));
    root.insert(QStringLiteral("snapshot_time"),
                s.takenUtc.isValid() ? s.takenUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString());
    root.insert(QStringLiteral("silent_after_min"), s.rules.silentAfterMin);
    root.insert(QStringLiteral("stale"), !server.reachable);
    root.insert(QStringLiteral("refresh_s"), server.refreshS);
    const bool down = !server.reachable;
    // While the server is reachable, the outage fields are blanked and down_s is null, whatever
    // the view still holds from an earlier outage.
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

    root.insert(QStringLiteral("rules"), QJsonObject{{"silent_after_min", s.rules.silentAfterMin},
                                                     {"stations_days", s.rules.stationsDays},
                                                     {"failing_units", s.rules.failingUnits},
                                                     {"failing_yield", s.rules.failingYield},
                                                     {"yield_warn", s.rules.yieldWarn}});

    QJsonArray labels;
    for (const QDateTime &h : s.hourStartsUtc)
        labels.append(h.toLocalTime().toString(QStringLiteral("HH:mm")));
    const QDate day = s.takenUtc.toLocalTime().date();
    QJsonArray stations;
    int counts[kStates] = {};
    for (int i = 0; i < s.stations.size(); ++i) {
        const StationFigures &f = s.stations.at(i);
        ++counts[int(f.state)];
        const QJsonObject figures = records::toJson(f.today);
        stations.append(QJsonObject{
            {"name", f.name},
            {"state", stateName(f.state)},
            {"state_text", f.stateText},
            {"tests_hour", f.testsHour},
            {"units_hour", f.unitsHour},
            {"today", figures},
            {"last_hour", records::toJson(f.lastHour)},
            {"usual_units_hour", f.usualUnitsHour < 0 ? QJsonValue() : QJsonValue(f.usualUnitsHour)},
            {"units_today", f.today.units},
            {"passed_today", f.today.passed},
            {"yield_today", figures.value(QStringLiteral("yield"))},
            {"hours", ints(f.hours)},
            {"last_unit", localIso(f.lastUtc)},
            {"last_unit_time", f.lastUtc.isValid() ? f.lastUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                                                   : QString()},
            {"last_test_text", lastTestWords(f.lastUtc, day)}});
    }
    root.insert(QStringLiteral("stations"), stations);
    // How many stations are in each state, in the order of trouble.
    QJsonArray states;
    // States without a station are listed too, with count 0.
    for (const auto &row : kStateTable)
        states.append(QJsonObject{{"state", QLatin1String(row.name)}, {"count", counts[int(row.state)]}});
    root.insert(QStringLiteral("states"), states);
    root.insert(QStringLiteral("station_hours"), labels.isEmpty() ? QJsonArray() : [&] {
        QJsonArray a;
        for (int i = kLineHours - kStationHours; i < labels.size(); ++i)
            a.append(labels.at(i));
        return a;
    }());

    // The chart's stations by name, so that each keeps its colour whatever
    // its state.
    QVector<int> byName(s.stations.size());
    std::iota(byName.begin(), byName.end(), 0);
    // Names are unique, having been map keys, so the order is definite without a stable sort. The
    // places also index lineUnits.
    std::sort(byName.begin(), byName.end(),
              [&](int a, int b) { return s.stations.at(a).name < s.stations.at(b).name; });
    QJsonArray perStation;
    for (int i : byName)
        perStation.append(QJsonObject{{"name", s.stations.at(i).name}, {"units", ints(s.lineUnits.at(i))}});
    // The line's hours, one array per figure, with the summary's names.
    QJsonObject line{{"hours", labels}, {"stations", perStation}};
    for (const records::Figures &h : s.lineHours) {
        const QJsonObject o = records::toJson(h);
        // Turns one object per hour into one array per figure: units 3, then units 5, becomes
        // [3,5]. value() gives a copy, empty the first time, so the longer array has to be put
        // back. A figure named "hours" or "stations" would collide with the entries above.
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
