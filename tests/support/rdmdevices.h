// Devices of a DMX line as the line tells them, for the suites of the line's
// pure parts (header only; the suite links orvex_rdm).
#pragma once

#include "rdm/core/device.h"

#include <QMap>

namespace testing {

// A UID from its text; the program stops on one that is not a UID.
inline rdm::Uid uid(const char *text)
{
    const auto u = rdm::Uid::parse(QLatin1String(text));
    if (!u)
        qFatal("not a UID: %s", text);
    return *u;
}

// A complete root device at an address with a footprint, in a personality;
// footprints: personality -> footprint of each personality it has (the
// highest is the count; none: the one personality it is in).
inline rdm::DeviceSummary device(const char *u, int address, int footprint, int personality = 1, const QMap<int, int> &footprints = {})
{
    rdm::DeviceSummary d;
    d.uid = uid(u);
    d.startAddress = address;
    d.footprint = footprint;
    d.personality = personality;
    d.personalityFootprints = footprints;
    d.personalityCount = footprints.isEmpty() ? (personality > 0 ? 1 : 0) : footprints.lastKey();
    d.complete = true;
    return d;
}

}  // namespace testing
