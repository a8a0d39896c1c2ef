// How one request is carried through olad (olad/transaction.cpp): the rule
// for a device whose buffer is full. The engine itself is Line's.
#pragma once

#include <QtGlobal>

#include <optional>

namespace rdm {

// A device or proxy whose buffer was full is asked again: kBusyRetries times,
// after kBusyFirstDelayMs, doubling. The pause before the next try, or none
// when the refusal stands (another reason, or the tries are used up).
constexpr int kBusyRetries = 3;
constexpr int kBusyFirstDelayMs = 100;
std::optional<int> busyRetryDelayMs(quint16 reason, int triedAgain);

}  // namespace rdm
