// A unit's records as the board hands them out: the fields of
// `orvex-cli records find --json`, and each record's lines as
// `orvex-cli records find` prints them, but in the board's local time with
// its zone named, as the rest of the page.
#pragma once

#include "records.h"

#include <QByteArray>
#include <QVector>

namespace board {

QByteArray unitJson(const QString &key, const QVector<records::Record> &found);

}  // namespace board
