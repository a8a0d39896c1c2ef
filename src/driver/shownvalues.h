// What the windows show of the driver's values, and the values they take:
// whole numbers typed into a field, and the curves' bytes as the add-on
// dialog shows them (a level byte as percent, the operating time in hours,
// a step time as a clock time, a fade time in seconds). The configuration
// files use the same codecs (program.cpp).
#pragma once

#include <QString>
#include <QTime>
#include <QtGlobal>

#include <optional>

namespace driver {

// A whole number written as decimal digits with an optional sign, with blanks
// around it allowed. Numbers too large for 64 bits saturate. False for any
// other text (empty, letters, a decimal point, a sign alone).
bool parseWholeNumber(const QString &text, qint64 *value);

// Percent 0-100 <-> the level byte of a lumen point or a timer step.
quint8 levelFromPercent(int percent);
int percentOfLevel(quint32 level);

// The operating time in seconds <-> its hours text ("0.0014"); nothing for
// a text that is no hours the driver can hold.
QString hoursText(quint32 seconds);
std::optional<quint32> secondsOfHours(const QString &text);

// A timer step's clock time <-> its byte (6-minute units from 12:00 in the
// midnight centric mode, from 00:00 otherwise).
quint8 stepTimeByte(const QTime &time, bool midnightCentric);
QTime stepTimeOf(quint32 byte, bool midnightCentric);

// A fade time in seconds <-> its byte (tenths of a second).
quint8 fadeByte(int seconds);
int fadeSecondsOf(quint32 byte);

}  // namespace driver
