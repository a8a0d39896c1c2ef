// How one found record is shown: as lines for a person (what
// `orvex-cli records find` prints and the board's search shows) and as a JSON
// object (`records find --json`, the board's /api/unit).
#pragma once

#include "records.h"

#include <QJsonObject>
#include <QString>

namespace records {

// The record's lines: serial, time, station, port and result, then the
// record id, the failure (FAIL only), the job's files and checksums, the
// duration and the values read back; each line ends with a newline.
QString recordText(const Record &r);

// The record's fields; the read-back values as the JSON they are (text that
// is not JSON stays text).
QJsonObject recordJson(const Record &r);

}  // namespace records
