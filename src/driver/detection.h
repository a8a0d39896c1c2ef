// Whether a programming adapter answers on a link, and whether the driver
// behind it has the add-on functions: the same two questions for the main
// window, the console program and the station. And where a driver that does
// not answer its application stands: a firmware update that did not finish
// leaves it in its bootloader, which answers only the bootloader's groups.
#pragma once

#include "runner.h"

#include <atomic>

namespace driver {

// Where the driver on an adapter stands, from a read of its application.
enum class DriverState {
    Application,   // its application answered the read
    Bootloader,    // no reply to the read, and the bootloader's mode check says it is ready
    None,          // no driver answers (or its application refused the read)
    Lost,          // the port went away
};

// After a read of the driver's application that got no reply: the
// bootloader's mode check, asked once (the update's own check, one read
// after 0.2 s). The read's answer, should it still come late, is awaited
// first and thrown away as an unread one is, so it is never taken for the
// check's. Ok: the bootloader is ready.
Outcome checkBootloader(Link &link, const std::atomic<bool> *cancel = nullptr);

// A read of the driver's application and, where it gets no reply and
// `orBootloader`, the bootloader's mode check once.
struct DriverAnswer {
    Answer read;                      // the read's outcome and reply
    DriverState state = DriverState::None;
    bool checkedBootloader = false;   // the mode check was asked
};
DriverAnswer askDriver(Link &link, const Step &read, bool orBootloader = true,
                       const std::atomic<bool> *cancel = nullptr);

struct Detection {
    Outcome tool = Outcome::NoReply;    // the tool check
    Outcome addon = Outcome::NoReply;   // the add-on probe (asked only after a good tool check)
    bool bootloader = false;            // no reply to the add-on probe: the driver sits in its bootloader
    bool adapter() const { return tool == Outcome::Ok; }
};

// Sends the tool check and, when it answers and an add-on probe is given,
// the add-on probe (the first read of the driver's application), and the
// bootloader's mode check where the probe gets no reply.
Detection detect(Link &link, const Step &toolCheck, const Step *addonProbe,
                 const std::atomic<bool> *cancel = nullptr);
// The same with the driver's own tool check and add-on probe.
Detection detect(Link &link, bool probeAddon, const std::atomic<bool> *cancel = nullptr);

}  // namespace driver
