// The rules of a serial pattern, which a sealed job carries and a station
// numbers its units by (station/serials.h): {date} is the day as yyyyMMdd,
// {n} a running number, {n:4} one padded to 4 digits.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace jobs {

// One field of a pattern: its name (captured 1) and its width (captured 2).
const QRegularExpression &serialField();

// Whether a pattern may number units; false with the reason. An empty
// pattern numbers nothing and is taken.
bool checkSerialPattern(const QString &pattern, QString *error);

}  // namespace jobs
