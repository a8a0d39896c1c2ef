// A whole firmware update of a 47104-byte application image through the
// simulated adapter paced at 19200 baud. Prints the wall time of the block
// download and of the whole update next to their floors: the wire time of
// every byte both ways plus the fixed pauses of the protocol.
#include "bootloader.h"
#include "durations.h"
#include "firmwareupdate.h"
#include "fixture.h"
#include "hexrecords.h"
#include "messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const proto::Durations d = proto::durations();

    testing::Sim sim;
    sim.adapter.setPaced(true);
    auto port = std::shared_ptr<QSerialPort>(testing::openPort(sim.path()).release());

    const QByteArray image = testing::randomBytes(47104, 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.hex"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(testing::hexFile(0x08004000, image));
    f.close();

    QElapsedTimer clock;
    qint64 finishedAt = -1;
    Messages::setOpenFileHook([&](const QString &, const QString &) { return path; });
    Messages::setHook([&](const Messages::Request &r) {
        if (r.text == QLatin1String("Update successfully") || r.text == QLatin1String("Update failed"))
            finishedAt = clock.nsecsElapsed();
        return r.kind == Messages::Kind::Question ? QMessageBox::Yes : QMessageBox::Ok;
    });

    WindowFirmwareUpdate dialog(port);
    dialog.show();
    QMetaObject::invokeMethod(dialog.findChild<QPushButton *>(QStringLiteral("btnChooseFile")), "released");
    while (dialog.hexFileType() != 2)
        app.processEvents(QEventLoop::AllEvents, 10);

    qint64 downloadStart = -1;
    qint64 downloadEnd = -1;
    auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        if (v == 98 && downloadEnd < 0)
            downloadEnd = clock.nsecsElapsed();
    });
    clock.start();
    dialog.FuncFirmwareUpadte();   // returns once the download thread runs
    downloadStart = clock.nsecsElapsed();
    while (finishedAt < 0)
        app.processEvents(QEventLoop::AllEvents, 5);

    // Floors.
    const double byteMs = double(sim::SimAdapter::kByteTimeUs) / 1000.0;
    constexpr int kReplyBytes = 2;   // the simulated adapter answers 01 0A
    const int blocks = boot::blockCount(image.size());
    double downloadFloor = d.downloadStartMs;
    for (int k = 0; k < blocks; ++k) {
        const int n = qMin(boot::kBlockSize, image.size() - k * boot::kBlockSize);
        downloadFloor += 2 * d.blockPauseMs + (9 + kReplyBytes + n + kReplyBytes) * byteMs;
    }
    // Before: app entry, mode check, baud check (one poll), baud, erase (one poll).
    const double before = 7 * byteMs + d.enterBootloaderAppPauseMs + 4 * byteMs + d.checkModeWaitMs + 1 * byteMs
        + 5 * byteMs + d.pollMs + 1 * byteMs + 9 * byteMs + d.beforeEraseMs + 5 * byteMs + d.pollMs + 1 * byteMs;
    // After: two words and the version (one poll each), the baud reset.
    const double after = d.infoStartPauseMs + 2 * (9 * byteMs + d.pollMs + byteMs) + d.infoWordPauseMs
        + (6 * byteMs + d.pollMs + byteMs) + 5 * byteMs;
    const double updateFloor = before + downloadFloor + after;

    const double download = double(downloadEnd - downloadStart) / 1e6;
    const double whole = double(finishedAt) / 1e6;

    // The shortest pause seen between a header's reply and its block, and
    // between a block's reply and the next header (wire times taken off).
    double shortestPause = 1e9;
    const auto frames = sim.adapter.frames();
    for (int i = 1; i < frames.size(); ++i) {
        const bool header = !frames[i].raw && quint8(frames[i].bytes.at(2)) == 3;
        if (!(frames[i].raw || (header && frames[i - 1].raw)))
            continue;
        const double gap = double(frames[i].atUs - frames[i - 1].atUs) / 1000.0
            - (kReplyBytes + frames[i].bytes.size()) * byteMs;
        shortestPause = qMin(shortestPause, gap);
    }

    const bool same = sim.adapter.area(5) == image;
    std::printf("image 47104 bytes, %d blocks, paced at 19200 baud (%.3f ms a byte)\n", blocks, byteMs);
    std::printf("%-16s %12s %12s %8s\n", "", "wall ms", "floor ms", "ratio");
    std::printf("%-16s %12.1f %12.1f %8.4f   (goal <= 1.03)\n", "block download", download, downloadFloor,
                download / downloadFloor);
    std::printf("%-16s %12.1f %12.1f %8.4f\n", "whole update", whole, updateFloor, whole / updateFloor);
    std::printf("shortest pause before a header or a block: %.1f ms (never below %d ms)\n", shortestPause, d.blockPauseMs);
    std::printf("driver's application area equals the image: %s\n", same ? "yes" : "NO");
    Messages::setHook({});
    Messages::setOpenFileHook({});
    return same ? 0 : 1;
}
