// Value encodings between what the dialogs show and the driver's bytes.
// Scaling rounds to the nearest integer, exact halves to the even neighbour.
#pragma once

#include <QString>
#include <QTime>
#include <QtGlobal>

#include <optional>

namespace proto {

// num / den rounded to the nearest integer, halves to even (num >= 0, den > 0).
quint64 divRoundHalfEven(quint64 num, quint64 den);

// Percent 0-100 -> level byte 0-255 (10 % -> 26, 50 % -> 128).
quint8 percentToLevel(int percent);
// Level byte -> percent 0-100 (128 -> 50, 1 -> 0, 3 -> 1).
int levelToPercent(quint8 level);

// The driver's operating time in seconds as hours text: rounded to four
// decimals, the shortest text with at least one decimal (0 -> "0.0",
// 5 -> "0.0014", 3600 -> "1.0").
QString secondsToHoursText(quint32 seconds);
// Hours text back to whole seconds (hours x 3600, halves to even). Empty when
// the text is not a finite decimal number, is negative, or is beyond 32 bits.
std::optional<quint32> hoursTextToSeconds(const QString &text);

// Smart timer dim step times in units of 6 minutes from the time base: 12:00
// in the midnight centric mode, 00:00 otherwise.
quint8 stepTimeToByte(const QTime &time, bool midnightCentric);
QTime byteToStepTime(quint8 byte, bool midnightCentric);

// Fade times: seconds <-> tenths of a second (byte / 10 rounded, at most 10 s).
quint8 fadeToByte(int seconds);
int byteToFade(quint8 byte);

}  // namespace proto
