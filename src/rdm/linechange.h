// Reading a whole line and changing it row by row, with every parameter
// accounted for: blocking steps over a Line (run them off the GUI thread).
#pragma once

#include "line.h"
#include "linefile.h"

#include <atomic>
#include <functional>

namespace rdm {

// Discovery, every root's summary (with the footprint of each personality)
// and every sub-device (with its personalities' footprints too). A device
// that does not answer is in the list, incomplete; outcome is ok unless
// the universe or olad failed (devices then holds what was read).
struct LineRead {
    Outcome outcome = Outcome::ok;
    QString detail;
    QList<DeviceSummary> devices;
    bool interrupted = false;
};
LineRead readWholeLine(Line &line, unsigned universe, const std::atomic<bool> *cancel = nullptr,
                       const std::function<void(int done, int total)> &progress = {});

// Sends the SETs the row needs, each read back: "changed" when the device
// reads back the value; a SET that got no answer is read back before it is
// called failed ("changed, answer lost" when the value is there). Stops at
// the first failure (the rest "not tried"). False when olad was lost: the
// row's remaining parameters stay "not tried". sets counts the SETs sent.
bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets);

}  // namespace rdm
