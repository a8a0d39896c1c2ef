// A firmware update cut short, as a pulled cable or a power cut leaves a
// unit: the station's update of an application image (the update, then the
// leaving of the bootloader) against a simulated adapter that is pulled out
// on the frame a row names. Its driver then sits in its bootloader. The rows
// are the places where an update can be cut; the suites of the main window,
// orvex-cli and the station each meet such a driver and bring it back.
// Header only, for suites that link the driver.
#pragma once

#include "fixture.h"
#include "firmware.h"
#include "hexrecords.h"
#include "session.h"

#include <QFile>
#include <QTemporaryDir>

namespace testing {

struct UpdateCut {
    const char *name;
    int group;            // the adapter is pulled out on this group's...
    int nth;              // ...nth frame, which the driver never takes
    int blocksIn;         // blocks of the image the driver holds after the cut
    bool informationIn;   // its information words and version byte written
};

inline const UpdateCut kUpdateCuts[] = {
    {"after the erase", proto::GroupBlockHeader, 1, 0, false},
    {"after block 1", proto::GroupBlockHeader, 2, 1, false},
    {"after the last block, before the information words", proto::GroupInfo, 1, 2, false},
    {"after the information words, before leaving", proto::GroupJumpApp, 1, 2, true},
};

// The application image of the cut updates, two blocks (512 and 188 bytes),
// and the HEX file that holds it.
inline QByteArray cutImage()
{
    return randomBytes(700, 34);
}
inline QString writeCutHexFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("cut-short.hex"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(hexFile(0x08004000, cutImage())) < 0)
        return QString();
    return path;
}

// Runs the update of `hexPath` on `sim` cut where `cut` says, and checks that
// the driver sits in its bootloader holding what the cut left; the adapter
// is plugged in again unless `replug` is false. False with the reason.
inline bool cutUpdate(Sim &sim, const UpdateCut &cut, const QString &hexPath, QString *why, bool replug = true)
{
    QString error;
    const std::optional<hexfile::Selection> image = driver::firmware::loadImage(hexPath, &error);
    if (!image) {
        *why = error;
        return false;
    }
    sim::Fault pull(sim::FaultKind::Unplug);
    pull.group = cut.group;
    pull.nth = cut.nth;
    pull.times = 1;
    sim.adapter.addFault(pull);
    {
        driver::Session session(sim.path());
        const driver::Result opened = session.open();
        if (!opened.ok()) {
            *why = opened.message;
            return false;
        }
        driver::Plan plan = driver::firmware::updatePlan(*image, driver::firmware::Entry::Application);
        plan.append(driver::firmware::exitPlan().steps);
        const driver::Result r = session.run(plan);
        // The adapter is pulled out as it takes the frame. Frames whose
        // answer is not read (the jump, the time stamp) may all have gone out
        // before a busy machine let it take them: the run then ends well.
        const bool pulled = waitUntil([&] { return !sim.adapter.plugged(); }, 5000);
        if (!pulled || (!r.ok() && r.end != driver::End::Lost)) {
            *why = QStringLiteral("the update was not cut: %1").arg(r.ok() ? QStringLiteral("it finished") : r.message);
            return false;
        }
    }
    if (replug && !sim.adapter.replug()) {
        *why = QStringLiteral("the adapter did not come back");
        return false;
    }
    const QByteArray flashed = image->FlashContent.left(512 * cut.blocksIn);
    const QByteArray area = sim.adapter.area(5);
    const bool erasedAfter = area.size() > flashed.size() && quint8(area.at(flashed.size())) == 0xFF;
    const bool information = sim.adapter.version(5) >= 0;
    if (!sim.adapter.inBootloader() || !area.startsWith(flashed) || (cut.blocksIn < 2 && !erasedAfter)
        || information != cut.informationIn) {
        *why = QStringLiteral("the driver is not left as the cut leaves it (in its bootloader %1, %2 bytes as "
                              "flashed, information %3)")
                   .arg(sim.adapter.inBootloader())
                   .arg(area.startsWith(flashed) ? flashed.size() : -1)
                   .arg(information);
        return false;
    }
    return true;
}

}  // namespace testing
