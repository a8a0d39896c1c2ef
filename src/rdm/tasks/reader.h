// Reading the devices of the line: the one reader that discovery, the
// console program's commands, Compare, Restore and the window all use.
// Blocking steps over a Line (run them off the GUI thread).
#pragma once

#include "rdm/core/device.h"
#include "rdm/olad/line.h"
#include "rdm/tasks/discover.h"

#include <QHash>

#include <functional>
#include <mutex>

namespace rdm {

// GET of one parameter with its values (empty for most).
Reply get(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values = {});

// What a reading of the line reads of each device.
struct LineReadOptions {
    Discovery kind = Discovery::full;
    int runs = 1;                    // discoveries until two in a row agree, at most this many
    bool subDevices = true;          // each root's sub-devices, after it
    bool allPersonalities = false;   // every personality's footprint and description, not the current one's only
};

// Called as the reading goes on (on the reading's thread).
struct LineReadHooks {
    std::function<bool()> cancelled;                    // asked between discoveries and before each device
    std::function<void(int total)> found;               // the discovery found this many devices
    std::function<void(int done)> beforeDevice;         // about to read a device (done: how many were read before it)
    std::function<void(int done, int total)> progress;  // one more device read
};

// What a reading of the line found. A device that does not answer is in
// the list, incomplete; outcome is ok unless the discovery, the universe or
// olad failed (devices then holds what was read before).
struct LineRead {
    Outcome outcome = Outcome::ok;
    QString detail;
    SettledDiscovery discovery;
    QList<DeviceSummary> devices;   // each root followed by its sub-devices
    int read = 0;                   // devices read of...
    int total = 0;                  // ...the devices the discovery found
    bool interrupted = false;       // cancelled before every device was read

    bool complete() const { return outcome == Outcome::ok && !interrupted; }
    // olad went away after the discovery, under the devices' reads.
    bool lost() const { return outcome == Outcome::unreachable && !discovery.runs.isEmpty(); }
};

// The reader of one line. Answers that are the same for every device of one
// model and software version (personality descriptions, sensor
// definitions) are asked once and kept for the reader's life; it may be
// used from several threads at once.
class Reader {
public:
    explicit Reader(Line &line) : line_(line) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    Line &line() const { return line_; }

    // GET of a parameter whose answer is the same for every device of the
    // model: asked once, then answered from what the reader kept. An answer
    // and a refusal (NACK) are kept; no answer or a lost line is asked again.
    Reply getForModel(unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                      const QVariantMap &values = {});

    // DEVICE_INFO, then the labels and the personality's description. With
    // allPersonalities the footprint and description of every personality
    // are read too (an edit or a restore that changes the personality is
    // checked with them).
    DeviceSummary readSummary(unsigned universe, const Uid &uid, bool allPersonalities = false);
    // One sub-device: DEVICE_INFO and its personalities' descriptions. uid,
    // manufacturer and model are taken from device (the root's summary, or
    // the sub-device's own from an earlier reading). One that does not
    // answer is returned incomplete, with the failure.
    DeviceSummary readSubDevice(unsigned universe, const DeviceSummary &device, quint16 subDevice,
                                bool allPersonalities = false);
    // Each sub-device of a root device (1..its sub_device_count).
    QList<DeviceSummary> readSubDevices(unsigned universe, const DeviceSummary &root, bool allPersonalities = false);
    // A device read again after a change: a root or a sub-device, with every personality.
    DeviceSummary readAgain(unsigned universe, const DeviceSummary &device);

    // Discovery (repeated as options.runs says), then every device it found,
    // in UID order. Stops at the first device olad or the universe fails
    // for, or when hooks.cancelled says so.
    LineRead readLine(unsigned universe, const LineReadOptions &options, const LineReadHooks &hooks = {});

private:
    // The footprints and descriptions of d's personalities, the current one
    // or all of them, from the model's answers.
    void readPersonalities(unsigned universe, DeviceSummary *d, const QVariantMap &deviceInfo, bool all);

    Line &line_;
    std::mutex modelMutex_;
    QHash<QString, Reply> modelAnswers_;
};

}  // namespace rdm
