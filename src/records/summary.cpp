/*
 * Turns counts made by the database into one summary of a time range, and renders it as
 * tab-separated text or JSON. emptySummary() lays out a grid of UTC hours, summaryBounds() turns
 * the grid into consecutive ranges, and summarize() adds the rows counted per station and range
 * into the line's totals, its hours and its stations. summaryStatements() starts from the same
 * grid, so its ranges are those summarize() counts. Both renderers work on a finished Summary and
 * run no query.
 */
#include "summary.h"
#include "queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>


namespace records {

namespace {

// Converts to UTC before cutting off the minutes: 10:20 at UTC+2 becomes 08:00 UTC. The divisions
// by 3600 below rely on both ends being such whole hours.
QDateTime hourOf(const QDateTime &t)
{
    const QDateTime utc = t.toUTC();
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

// A negative yield marks nothing to count and becomes null, which a reader can tell from a true 0.
// Otherwise 66.666 is rounded to 667 tenths, then divided to 66.7.
QJsonValue yieldJson(double yield)
{
    return yield < 0 ? QJsonValue() : QJsonValue(qRound(yield * 10) / 10.0);
}

// The figures' columns of the text: units, tests, retests, first-pass and
// final yield, PASS tests and their yield.
QString figuresColumns(const Figures &f)
{
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
        .arg(f.units)
        .arg(f.tests)
        .arg(f.retests())
        .arg(percentText(f.firstPassYield()), percentText(f.finalYield()))
        .arg(f.passed)
        .arg(percentText(f.yield()));
}

// Has to name the columns in the order figuresColumns() fills them; toText() matches the two by
// position alone.
const QString kFiguresHeader = QStringLiteral("units\ttests\tretests\tfirst-pass\tfinal\tPASS\tyield");

}  // namespace

QString percentText(double yield)
{
    return yield < 0 ? QStringLiteral("--") : QString::number(yield, 'f', 1) + QStringLiteral(" %");
}

QJsonObject toJson(const Figures &f)
{
    return QJsonObject{{"units", f.units},
                       {"tests", f.tests},
                       {"passed", f.passed},
                       {"failed", f.failed()},
                       {"yield", yieldJson(f.yield())},
                       {"first_pass_yield", yieldJson(f.firstPassYield())},
                       {"final_yield", yieldJson(f.finalYield())},
                       {"retests", f.retests()}};
}

Summary emptySummary(const QDateTime &sinceUtc, const QDateTime &untilUtc)
{
    Summary s;
    s.sinceUtc = sinceUtc.toUTC();
    s.untilUtc = untilUtc.toUTC();
    if (s.untilUtc <= s.sinceUtc)
        return s;
    // The hours, at most kMaxHours of the latest.
    QDateTime first = hourOf(s.sinceUtc);
    // untilUtc itself is outside the range, so the hour of the millisecond before it is the last:
    // until 10:00 ends with the hour 09:00, until 10:01 with 10:00.
    const QDateTime last = hourOf(s.untilUtc.addMSecs(-1));
    // Both ends count: 08:00 to 10:00 is 7200 / 3600 + 1 = 3 hours. Above kMaxHours only the grid
    // is cut; sinceUtc stays, so the totals still cover the whole range.
    const qint64 count = first.secsTo(last) / 3600 + 1;
    if (count > kMaxHours)
        first = last.addSecs(-3600 * qint64(kMaxHours - 1));
    for (QDateTime h = first; h <= last; h = h.addSecs(3600)) {
        HourCount hour;
        hour.hourUtc = h;
        s.hours.append(hour);
    }
    return s;
}

QVector<QDateTime> summaryBounds(const Summary &empty)
{
    QVector<QDateTime> bounds{empty.sinceUtc};
    for (const HourCount &h : empty.hours) {
        // Strictly later, which drops the hour sinceUtc falls in and keeps the bounds free of a
        // duplicate: 08:20 to 10:00 gives 08:20, 09:00, 10:00, two ranges. Where the grid was cut,
        // the first range runs from sinceUtc to the first hour kept.
        if (h.hourUtc > empty.sinceUtc)
            bounds.append(h.hourUtc);
    }
    bounds.append(empty.untilUtc);
    return bounds;
}

QVector<Statement> summaryStatements(bool server, const QDateTime &sinceUtc, const QDateTime &untilUtc)
{
    const Summary empty = emptySummary(sinceUtc, untilUtc);
    return stationRangesStatements(server, summaryBounds(empty))
        << stepFailuresStatement(server, empty.sinceUtc, empty.untilUtc);
}

// Counted where the records are: the rows that come back are one per
// station and hour, and one per failed step and station.
Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error)
{
    Summary s = emptySummary(sinceUtc, untilUtc);
    if (s.untilUtc <= s.sinceUtc)
        return s;
    const QVector<QDateTime> bounds = summaryBounds(s);
    QString why;
    const QVector<StationRange> ranges = stationRanges(connection, bounds, &why);
    const QVector<StepFailure> failures = why.isEmpty() ? stepFailures(connection, s.sinceUtc, s.untilUtc, &why)
                                                        : QVector<StepFailure>();
    // A failure of either query gives the bare grid, not half-filled counts. *error is written on
    // this path alone, so a caller has to pass in an empty string to tell success from failure.
    if (!why.isEmpty()) {
        *error = why;
        return emptySummary(sinceUtc, untilUtc);
    }
    const QDateTime first = s.hours.isEmpty() ? QDateTime() : s.hours.first().hourUtc;
    const QVector<HourCount> empty = s.hours;   // every hour, nothing counted yet
    QMap<QString, StationSummary> stations;
    QMap<QString, QPair<QDateTime, QDateTime>> spans;   // the hours of each station's first and last test
    for (const StationRange &r : ranges) {
        // Each range lies in one hour; before the first hour kept, a long
        // range's start counts in the totals alone.
        const QDateTime hour = hourOf(bounds.at(r.index));
        // Position in s.hours: with first at 08:00, a range starting at 10:00 gets 2. A sinceUtc
        // of 08:20 is cut to 08:00 and gets 0.
        const qint64 index = hour >= first ? first.secsTo(hour) / 3600 : -1;
        // Kept apart from r.figures because a serial tested at two stations is a unit at each of
        // them but one unit of the line; the stations' units can add up to more than s.units.
        const Figures line = r.line();
        s += line;
        StationSummary &st = stations[r.station];
        // Missing hours mark an entry operator[] has just created. It gets the full grid, so that
        // index means the same hour here as in s.hours.
        if (st.hours.isEmpty()) {
            st.station = r.station;
            st.hours = empty;
        }
        st += r.figures;
        // A row without tests must not widen the span the pace is divided by.
        if (r.figures.tests) {
            auto it = spans.find(r.station);
            if (it == spans.end())
                spans.insert(r.station, {hour, hour});
            else
                *it = {qMin(it->first, hour), qMax(it->second, hour)};
        }
        if (index >= 0 && index < s.hours.size()) {
            s.hours[int(index)] += line;
            st.hours[int(index)] += r.figures;
        }
    }
    // The map iterates by key, which puts s.stations in order of name. Idle hours inside the span
    // count as worked: 12 tests between the hours 08:00 and 10:00 give 3 hours and 4.0 tests per
    // hour.
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const auto span = spans.value(it.key());
        const qint64 worked = span.first.isValid() ? span.first.secsTo(span.second) / 3600 + 1 : 0;
        it->testsPerHour = worked ? double(it->tests) / double(worked) : 0.0;
        s.stations.append(*it);
    }
    const int failed = s.failed();
    // Sums the stations' rows of one step. Only the last entry is compared, so rows of a step have
    // to arrive next to each other, and the ranking is the order stepFailures() returned; nothing
    // is sorted here.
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
    out += QStringLiteral("Units from %1 to %2 (UTC): %3, tests %4, retests %5, first-pass yield %6, final yield %7\n")
               .arg(s.sinceUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                    s.untilUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
               .arg(s.units)
               .arg(s.tests)
               .arg(s.retests())
               .arg(percentText(s.firstPassYield()), percentText(s.finalYield()));
    out += QStringLiteral("Tests: PASS %1, FAIL %2, yield %3\n").arg(s.passed).arg(s.failed()).arg(percentText(s.yield()));
    out += QStringLiteral("\nStation\t%1\ttests/h\n").arg(kFiguresHeader);
    // One arg() call fills its markers in a single pass, so a station name that holds "%2" is
    // printed as it stands.
    for (const StationSummary &st : s.stations)
        out += QStringLiteral("%1\t%2\t%3\n")
                   .arg(st.station, figuresColumns(st), QString::number(st.testsPerHour, 'f', 1));
    out += QStringLiteral("\nHour (UTC)\t%1\n").arg(kFiguresHeader);
    for (const HourCount &h : s.hours) {
        if (h.tests)
            out += QStringLiteral("%1\t%2\n").arg(h.hourUtc.toString(QStringLiteral("yyyy-MM-dd HH:00")), figuresColumns(h));
    }
    out += QStringLiteral("\nFailed step\ttests\tshare\n");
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
            if (!h.tests)
                continue;
            QJsonObject o = toJson(static_cast<const Figures &>(h));
            o.insert(QStringLiteral("hour"), h.hourUtc.toString(Qt::ISODate));
            a.append(o);
        }
        return a;
    };
    QJsonArray stations;
    for (const StationSummary &st : s.stations) {
        QJsonObject o = toJson(static_cast<const Figures &>(st));
        const double pace = qRound(st.testsPerHour * 10) / 10.0;
        o.insert(QStringLiteral("station"), st.station);
        o.insert(QStringLiteral("tests_per_hour"), pace);
        o.insert(QStringLiteral("units_per_hour"), pace);   // its older name: tests per hour
        o.insert(QStringLiteral("hours"), hours(st.hours));
        stations.append(o);
    }
    QJsonArray failures;
    for (const FailureCount &f : s.failures)
        failures.append(QJsonObject{{"step", f.step}, {"count", f.count}, {"share", qRound(f.share * 10) / 10.0}});
    // The cast picks the overload for Figures; without it the call would mean this function again,
    // which returns bytes and not an object.
    QJsonObject o = toJson(static_cast<const Figures &>(s));
    o.insert(QStringLiteral("since"), s.sinceUtc.toString(Qt::ISODate));
    o.insert(QStringLiteral("until"), s.untilUtc.toString(Qt::ISODate));
    o.insert(QStringLiteral("stations"), stations);
    o.insert(QStringLiteral("hours"), hours(s.hours));
    o.insert(QStringLiteral("failures"), failures);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace records
