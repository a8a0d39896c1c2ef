/*
 * Finds out what answers on a link by asking in turn and stopping as soon as the answer is
 * settled. detect sends the tool check itself and leaves the driver to askDriver, whose state it
 * folds into a Detection. Only a read with no reply can lead on to the bootloader check; another
 * outcome already tells where the driver stands.
 */
#include "detection.h"

#include "firmware.h"

namespace driver {

Outcome checkBootloader(Link &link, const std::atomic<bool> *cancel)
{
    link.missedAnswerOwed();
    return Runner(link, cancel).exchange(firmware::checkModeStep());
}

DriverAnswer askDriver(Link &link, const Step &read, bool orBootloader, const std::atomic<bool> *cancel)
{
    DriverAnswer d;
    d.read = Runner(link, cancel).ask(read);
    switch (d.read.outcome) {
    case Outcome::Ok:
        d.state = DriverState::Application;
        return d;
    case Outcome::LostConnection:
        d.state = DriverState::Lost;
        return d;
    case Outcome::NoReply:
        if (orBootloader)
            break;
        return d;
    default:
        return d;   // an answer, but not a good one: no driver to take
    }
    d.checkedBootloader = true;
    const Outcome check = checkBootloader(link, cancel);
    d.state = check == Outcome::Ok ? DriverState::Bootloader
        : check == Outcome::LostConnection ? DriverState::Lost
                                           : DriverState::None;
    return d;
}

Detection detect(Link &link, const Step &toolCheck, const Step *addonProbe, const std::atomic<bool> *cancel)
{
    Detection d;
    d.tool = Runner(link, cancel).exchange(toolCheck);
    // Without an adapter nothing can reach the driver, so addon keeps its default NoReply.
    if (!d.adapter() || !addonProbe)
        return d;
    const DriverAnswer driver = askDriver(link, *addonProbe, true, cancel);
    // The port can also go away during the bootloader check, after the read ended as NoReply; the
    // loss then takes precedence.
    d.addon = driver.state == DriverState::Lost ? Outcome::LostConnection : driver.read.outcome;
    d.bootloader = driver.state == DriverState::Bootloader;
    return d;
}

Detection detect(Link &link, bool probeAddon, const std::atomic<bool> *cancel)
{
    const Step probe = addonProbeStep();
    return detect(link, toolCheckStep(), probeAddon ? &probe : nullptr, cancel);
}

}  // namespace driver
