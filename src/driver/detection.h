// Whether a programming adapter answers on a link, and whether the driver
// behind it has the add-on functions: the same two questions for the main
// window, the console program and the station.
#pragma once

#include "runner.h"

#include <atomic>

namespace driver {

struct Detection {
    Outcome tool = Outcome::NoReply;    // the tool check
    Outcome addon = Outcome::NoReply;   // the add-on probe (asked only after a good tool check)
    bool adapter() const { return tool == Outcome::Ok; }
};

// Sends the tool check and, when it answers and an add-on probe is given,
// the add-on probe.
Detection detect(Link &link, const Step &toolCheck, const Step *addonProbe,
                 const std::atomic<bool> *cancel = nullptr);
// The same with the driver's own tool check and add-on probe.
Detection detect(Link &link, bool probeAddon, const std::atomic<bool> *cancel = nullptr);

}  // namespace driver
