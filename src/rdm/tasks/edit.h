// One device changed by hand (the console program's address, personality
// and label, the window's table): what the check needs read from the
// device, and the change sent, read back and the device read again.
// Blocking steps over a Reader (run them off the GUI thread).
#pragma once

#include "rdm/tasks/reader.h"

namespace rdm {

// The device as the edit check needs it: its DEVICE_INFO and, for a new
// personality, that personality's footprint. failure: the request that
// did not come (the device's DEVICE_INFO, or the footprint, whose failure
// leaves the footprint unknown to the check).
DeviceSummary readForEdit(Reader &reader, unsigned universe, const Uid &uid, quint16 subDevice,
                          std::optional<int> personality, Reply *failure);

// One parameter set and read back; on success the device is read again
// (a new personality changes the footprint, perhaps the address).
struct EditResult {
    Reply reply;
    DeviceSummary now;   // complete when read again
};
EditResult sendEdit(Reader &reader, unsigned universe, const DeviceSummary &device, ParamId id, const QVariantMap &values,
                    bool readAgain = true);

}  // namespace rdm
