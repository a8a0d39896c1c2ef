// Reading the devices of the line: blocking steps over a Line (run them off
// the GUI thread).
#pragma once

#include "rdm/core/device.h"
#include "rdm/olad/line.h"

#include <atomic>
#include <functional>

namespace rdm {

// GET of one parameter with its values (empty for most).
Reply get(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values = {});

// GET of a parameter whose answer is the same for every device of the model:
// asked once per line, then answered from what the line kept. An answer
// and a refusal (NACK) are kept; no answer or a lost line is asked again.
Reply getForModel(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                  const QVariantMap &values = {});

// DEVICE_INFO, then the labels and the personality's description. With
// allFootprints the footprint of every personality is read too (the plan
// checker needs them when a row changes the personality).
DeviceSummary readSummary(Line &line, unsigned universe, const Uid &uid, bool allFootprints = false);

// One sub-device: DEVICE_INFO and its personality's description. uid,
// manufacturer and model are taken from device (the root's summary, or the
// sub-device's own from an earlier reading). One that does not answer is
// returned incomplete, with the failure.
DeviceSummary readSubDevice(Line &line, unsigned universe, const DeviceSummary &device, quint16 subDevice);

// Each sub-device of a root device (1..its sub_device_count): DEVICE_INFO
// and its personality's description; manufacturer and model are the root's.
// A sub-device that does not answer is returned incomplete, with the failure.
QList<DeviceSummary> readSubDevices(Line &line, unsigned universe, const DeviceSummary &root);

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

}  // namespace rdm
