// How one found record is shown: as lines for a person (what
// `orvex-cli records find` prints and the board's search shows) and as a JSON
// object (`records find --json`, the board's /api/unit).
#pragma once

#include "records.h"

#include <QJsonObject>
#include <QString>

namespace records {

// The clock a record's time is shown in: UTC (orvex-cli, for scripts), or
// the local time of the program's time zone, the zone named (the board, as
// the rest of its page).
enum class ShownTime { Utc, Local };

// The record's lines: serial, time, station, port and result, then the
// record id, the failure (FAIL only), the job's files and checksums, the
// duration and the values read back; each line ends with a newline.
QString recordText(const Record &r, ShownTime clock = ShownTime::Utc);

// A point in time as recordText() shows it: "2026-03-10 08:03:00.000 UTC",
// or in local time "2026-03-10 13:33:00.000 IST (UTC+05:30)".
QString recordTime(const QDateTime &utc, ShownTime clock);

// The record's fields; the read-back values as the JSON they are (text that
// is not JSON stays text).
QJsonObject recordJson(const Record &r);

}  // namespace records
