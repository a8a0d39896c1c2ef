// One look at the line: every figure the board shows, read from the records
// server in one go, and the same as JSON for the page. Tests per hour are a
// station's pace; units and their first-pass and final yield are counted as
// records::Figures counts them (by each unit's first test). Every station
// the board lists has a state, and the stations come trouble first.
#pragma once

#include "queries.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace board {

constexpr int kLineHours = 12;      // the line chart
constexpr int kStationHours = 8;    // a station's chart and the failure ranking

// Which stations the board lists, and when a station is in trouble.
struct Rules {
    int silentAfterMin = 10;      // quiet for longer: silent (or not started), while another tests
    int stationsDays = 7;         // listed when it tested within as many days (24 h each)
    QStringList stations;         // listed whatever they did, even never
    int failingUnits = 5;         // failing when its latest so many units all failed...
    double failingYield = 80;     // ...or its first-pass yield over the last 60 min is under this %,
                                  // over at least failingUnits units
    double yieldWarn = 95;        // low yield when its first-pass yield today is under this %
};

// A station's state, in order of trouble (the lowest first). Not started
// and silent are the same trouble: the station makes nothing.
enum class State { NotStarted, Silent, Failing, LowYield, Running, Idle };
constexpr int kStates = 6;
// Its name in the JSON and the page ("not_started", "low_yield", ...), and
// its place in the order of trouble (not started and silent share 0).
QString stateName(State state);
int stateRank(State state);

struct StationFigures {
    QString name;
    int testsHour = 0;              // tests since the start of this local hour: the station's pace
    int unitsHour = 0;              // units first tested on it since then
    records::Figures today;         // since local midnight: its tests, and its units with their tests on it
    records::Figures lastHour;      // the same over the last 60 minutes
    QVector<int> hours;             // tests in each of the last kStationHours local hours, oldest first
    QVector<int> unitHours;         // units first tested on it in each of the kLineHours local hours
    int usualUnitsHour = -1;        // its usual pace: the median of unitHours over the hours before
                                    // this one in which it made units; -1 without such an hour
    QDateTime lastUtc;              // its last test (any day); invalid when it never tested
    int latestUnits = 0;            // of its latest Rules::failingUnits units, how many were found
    int latestFailed = 0;           // and how many of them failed their latest test on it
    State state = State::Idle;
    QString stateText;              // the state in words for the card ("silent 41 min"); may be empty
};

// Puts `f` into its state at `nowUtc`: `lineQuiet` when no listed station
// tested within Rules::silentAfterMin. Sets state and stateText.
void classify(StationFigures &f, bool lineQuiet, const QDateTime &nowUtc, const Rules &rules);

struct StationCount {
    QString station;
    int count = 0;
};

struct RankedFailure {
    QString step;
    int count = 0;
    QVector<StationCount> stations;   // most first
};

struct Snapshot {
    QDateTime takenUtc;
    Rules rules;
    QVector<QDateTime> hourStartsUtc;           // the kLineHours local hours, oldest first
    QVector<StationFigures> stations;           // trouble first (stateRank()), then by name
    // Per station (as in `stations`), per line hour: the line's units first
    // tested on that station (summed over the stations, the line's units).
    QVector<QVector<int>> lineUnits;
    QVector<records::Figures> lineHours;        // the whole line, per line hour
    QVector<RankedFailure> failures;            // over the last kStationHours hours
    records::Figures today;                     // the whole line since local midnight
};

// The starts of the `count` local hours up to and including the one of
// `nowUtc`, oldest first, in UTC; and the local midnight of `nowUtc`'s day.
QVector<QDateTime> localHourStarts(const QDateTime &nowUtc, int count);
QDateTime localMidnight(const QDateTime &nowUtc);

// The consecutive ranges a snapshot at `nowUtc` counts: the local midnight
// and the kLineHours local hours, whichever comes first, to the end of
// nowUtc's second, cut at every hour's start, at the midnight and 60
// minutes before nowUtc.
QVector<QDateTime> snapshotBounds(const QDateTime &nowUtc);
// The statements takeSnapshot() sends, in order: the transaction's setting,
// then its queries.
QVector<records::Statement> snapshotStatements(const QDateTime &nowUtc, const Rules &rules);

// Reads the line from an open records server connection (the caller wraps
// it in a transaction). False with the server's words on a failed query.
bool takeSnapshot(const QString &connection, const QDateTime &nowUtc, const Rules &rules, Snapshot *snapshot,
                  QString *error);

// The state of the records server as the board shows it.
struct ServerView {
    bool reachable = false;       // the last refresh worked
    bool everRead = false;        // a snapshot was taken at least once
    QDateTime downSinceUtc;       // when it stopped answering
    QString error;                // its last words (the driver's), behind "details" on the page
    QString host;                 // the host read, of the URL's ("db-b:5432"); empty when none
    bool standby = false;         // that host is a standby
    QString reason;               // what went wrong in plain words ("records server not answering")
    QDateTime checkedUtc;         // when the board last tried
    int refreshS = 0;             // how often it tries
};

// The snapshot and the server state as the page's JSON (times in local time,
// with their offsets); the figures are marked stale when the last refresh
// failed.
QByteArray toJson(const Snapshot &snapshot, const ServerView &server);

// A span of time in words: "45 s", "2 min", "1 h 5 min"; with `exact` the
// seconds too ("2 min 5 s").
QString durationWords(qint64 seconds, bool exact = false);

// What the banner says while the server cannot be read: the reason and for
// how long, "records server not answering for 2 min".
QString outageText(const ServerView &server);

}  // namespace board
