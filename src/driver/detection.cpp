#include "detection.h"

namespace driver {

Detection detect(Link &link, const Step &toolCheck, const Step *addonProbe, const std::atomic<bool> *cancel)
{
    Runner runner(link, cancel);
    Detection d;
    d.tool = runner.exchange(toolCheck);
    if (d.adapter() && addonProbe)
        d.addon = runner.exchange(*addonProbe);
    return d;
}

Detection detect(Link &link, bool probeAddon, const std::atomic<bool> *cancel)
{
    const Step probe = addonProbeStep();
    return detect(link, toolCheckStep(), probeAddon ? &probe : nullptr, cancel);
}

}  // namespace driver
