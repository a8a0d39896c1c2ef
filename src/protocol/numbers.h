// Turning typed text into numbers.
#pragma once

#include <QString>
#include <QtGlobal>

namespace proto {

// A whole number written as decimal digits with an optional sign, with blanks
// around it allowed. Numbers too large for 64 bits saturate. False for any
// other text (empty, letters, a decimal point, a sign alone).
bool parseWholeNumber(const QString &text, qint64 *value);

}  // namespace proto
