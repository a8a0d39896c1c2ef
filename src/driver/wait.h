// Waiting on the calling thread, cut short by a cancel: the pauses of a run,
// a session's sleeps, the copier's rest between rounds, the console
// program's waits.
#pragma once

#include <atomic>
#include <functional>

namespace driver {

// A cancel is seen within this time during a wait.
constexpr int kWaitSliceMs = 20;

// Sleeps `ms` on the calling thread in slices of at most `sliceMs`, all
// towards one deadline so that the slices' own overshoot does not add up,
// and returns early once `stop` says so (it is asked before every slice and
// at the end). True when the wait ran out without `stop`; false when it was
// stopped. Without `stop` it sleeps the whole time at once and returns true.
bool waitFor(int ms, const std::function<bool()> &stop, int sliceMs = kWaitSliceMs);

// The same with a cancel flag (null: nothing cancels the wait).
bool waitFor(int ms, const std::atomic<bool> *cancel, int sliceMs = kWaitSliceMs);

}  // namespace driver
