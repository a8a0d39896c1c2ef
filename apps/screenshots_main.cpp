// orvex-screenshots: renders the windows as a technician sees them, on
// simulated adapters, into PNG files for the README (tools/screenshots.sh).
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "messagecatcher.h"
#include "encodings.h"
#include "hexrecords.h"
#include "records.h"
#include "stationwindow.h"
#include "addonfunctions.h"
#include "firmwareupdate.h"
#include "mainwindow.h"
#include "messages.h"

#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Runs the event loop in steps of 20 ms until the condition holds or the time is up. A condition
// that is already true costs no wait. A timeout is not reported: the caller goes on and takes the
// picture of whatever is shown then.
void settle(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
}

// Renders the widget itself, without the frame of the window system, in the format given by the
// path's suffix. The callers do not use the result, so a failed write shows only in the printed
// line and the exit code stays 0.
bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

}  // namespace

// Plays two scenes in turn, each in its own block so that its windows and simulators are gone
// before the next step. The first, skipped with --station, shows the main window and its dialogs
// on one driver; the second fills a records database with invented units, then runs eight lanes
// against it. Each picture follows a wait for a visible state or a fixed pause, so the order of
// clicks, waits and saves matters.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll also takes the option out of the list, so the first argument left is the output
    // directory: "--station shots" writes to shots, and no argument at all means docs under the
    // current directory.
    const bool stationOnly = args.removeAll(QStringLiteral("--station")) > 0;
    const QString out = QDir(args.isEmpty() ? QStringLiteral("docs") : args.first()).absolutePath();
    QDir().mkpath(out);
    // A reference to shared timing values: the shorter pauses set here hold for both scenes until
    // the second one raises one of them again.
    proto::Durations &d = proto::durations();
    d.chainStepMs = 20;
    d.currentFullLevelPauseMs = 50;

    // The main window connected to a simulated driver, and its two dialogs
    // after reading the driver's curves.
    if (!stationOnly) {
        testing::ScratchDir scratch;
        testing::Sim tool(QStringLiteral("ttyUSB0"));
        const int hours[] = {0, 10, 20, 35, 50, 65, 80, 95};
        const int percent[] = {70, 72, 75, 80, 85, 90, 95, 100};
        for (int k = 0; k < 8; ++k) {
            // The two arrays are read in pairs: k = 0 gives the point 0 at 70 percent, k = 7 the
            // point 95 at 100 percent.
            tool.adapter.setParam(proto::CLOHour, 0, quint8(k), quint32(hours[k]));
            tool.adapter.setParam(proto::CLOLevel, 0, quint8(k), proto::percentToLevel(percent[k]));
        }
        const int steps[][3] = {{30, 100, 2}, {20, 80, 3}, {40, 50, 5}, {30, 30, 5}, {20, 100, 2}};
        for (int k = 0; k < 5; ++k) {
            tool.adapter.setParam(proto::STDTime, 0, quint8(k), quint32(steps[k][0]));
            tool.adapter.setParam(proto::STDLevel, 0, quint8(k), proto::percentToLevel(steps[k][1]));
            tool.adapter.setParam(proto::STDFadeTime, 0, quint8(k), proto::fadeToByte(steps[k][2]));
        }
        tool.adapter.setParam(proto::STDEnable, 0, 0, 1);
        tool.adapter.setParam(proto::CLOCurrentTime, 0, 0, 12345u * 3600u);
        MainWindow window(testing::listerOf({&tool}));
        window.show();
        // Widgets are looked up by object name here and below, and most results are used without a
        // null test, so renaming one in its window must be followed by a change here.
        auto *status = window.findChild<QLabel *>(QStringLiteral("labelMsgStatus"));
        settle([&] { return status->text() == QLatin1String("Connected"); }, 5000);
        QTest::qWait(300);
        save(&window, out + QStringLiteral("/main-window.png"));
        // An extra picture, taken only on request through the environment: it enters 60 as the
        // upper limit and presses the button, then shows the window's response.
        if (qEnvironmentVariableIsSet("ORVEX_SHOT_NOTE")) {
            window.findChild<QLineEdit *>(QStringLiteral("lineEditHighOTP"))->setText(QStringLiteral("60"));
            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnOTP")), Qt::LeftButton);
            QTest::qWait(300);
            save(&window, out + QStringLiteral("/main-window-note.png"));
        }

        testing::MessageCatcher messages;
        // Both dialogs work on the serial object of the main window, which is why they are made
        // only after the wait for the connection.
        WindowExtraFunctions addon(window.currentSerial());
        addon.show();
        QTest::mouseClick(addon.findChild<QPushButton *>(QStringLiteral("btnReadCLO")), Qt::LeftButton);
        // The button's caption marks the end of the read. This relies on the click changing the
        // caption before mouseClick returns; otherwise the condition would hold at once and the
        // picture would come too early.
        settle([&] { return addon.findChild<QPushButton *>(QStringLiteral("btnReadCLO"))->text() == QLatin1String("Read"); }, 20000);
        QTest::qWait(200);
        save(&addon, out + QStringLiteral("/addon-lumen.png"));
        // The page has to be in front before the click and the picture, since a hidden page takes
        // no real mouse click and is not part of what grab() draws.
        addon.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
        QTest::mouseClick(addon.findChild<QPushButton *>(QStringLiteral("btnReadSTD")), Qt::LeftButton);
        settle([&] { return addon.findChild<QPushButton *>(QStringLiteral("btnReadSTD"))->text() == QLatin1String("Read"); }, 20000);
        QTest::qWait(200);
        save(&addon, out + QStringLiteral("/addon-timer.png"));
        addon.close();

        WindowFirmwareUpdate firmware(window.currentSerial());
        firmware.show();
        QTest::qWait(200);
        save(&firmware, out + QStringLiteral("/firmware.png"));
    }

    // The production station with eight lanes on a 1366x768 screen: six
    // drivers took the job, one refused the second current write, one is in
    // its output current pause. Serials numbered from a pattern.
    // With --station it says "ready" and stays on screen for 10 s more (for
    // tools/station_screenshot.sh, which takes the whole screen).
    {
        const bool stay = stationOnly;
        // Holds the configuration, settings and database of this scene and deletes them at the
        // end. It is declared before the window, so the window is destroyed first.
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("line-a.json"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(testing::kFullConfig);
        f.close();
        {
            // The block ends the QSettings object, which writes the file out before the station
            // window is pointed to it.
            QSettings stored(dir.filePath(QStringLiteral("station.ini")), QSettings::IniFormat);
            stored.setValue(QStringLiteral("station name"), QStringLiteral("line-a-3"));
            stored.setValue(QStringLiteral("serial pattern"), QStringLiteral("LN-{date}-{n:4}"));
            stored.setValue(QStringLiteral("serial required"), true);
        }
        {
            // The hours before: a morning's units of this station, for the
            // glance; most failed units are tested again, and pass.
            records::LocalRecords local(dir.filePath(QStringLiteral("records.sqlite")));
            QString error;
            local.open(&error);
            // The channel write stands three times among the six entries, so it comes out as the
            // most frequent failure when the list is walked in turn.
            const QStringList steps{QStringLiteral("output current write, CH02"), QStringLiteral("verification"),
                                    QStringLiteral("output current write, CH02"), QStringLiteral("firmware block 12"),
                                    QStringLiteral("output current write, CH02"), QStringLiteral("verification")};
            const QDateTime now = QDateTime::currentDateTimeUtc();
            int failure = 0;
            int unit = 0;
            bool retest = false;
            // Goes from the oldest hour to the latest, so records are added in order of time.
            for (int hour = 8; hour >= 1; --hour) {
                // Varies the hourly number without randomness, so each run gives the same counts:
                // hour 8 gives 18 + 56 % 13 = 22 records, hour 2 gives 19.
                const int count = 18 + (hour * 7) % 13;
                for (int i = 0; i < count; ++i) {
                    records::Record r;
                    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    // Spreads the records evenly over their hour: with hour 8 and 22 records,
                    // number 11 lies 28800 - 1800 = 27000 seconds back, or seven and a half hours.
                    r.finishedUtc = now.addSecs(-3600 * hour + i * 3600 / count);
                    r.station = QStringLiteral("line-a-3");
                    r.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 8);
                    r.configFile = QStringLiteral("line-a.json");
                    // In hour 8 only i = 12 fails, as 12 * 5 + 8 = 68 is a multiple of 17. Hour 3
                    // is made a bad one, with failures at every sixth position too. A retest never
                    // fails.
                    const bool fail = !retest && ((i * 5 + hour) % 17 == 0 || (hour == 3 && i % 6 == 0));
                    if (!retest)
                        ++unit;
                    // The unit number stands still for a retest, so the pass carries the same
                    // serial as the failure before it.
                    r.serial = QStringLiteral("LN-A-%1").arg(unit, 5, 10, QLatin1Char('0'));
                    r.result = fail ? QStringLiteral("FAIL") : QStringLiteral("PASS");
                    r.failedStep = fail ? steps[failure++ % steps.size()] : QString();
                    // The failure count was raised on the line above: the first three failures are
                    // tested again in the next record, the fourth is not and stays failed.
                    retest = fail && failure % 4 != 0;
                    local.add(r, &error);
                }
            }
        }
        // The vector owns the simulators, while the second one holds plain pointers for the
        // lister. Both are declared before the window so that the simulators outlive it.
        std::vector<std::unique_ptr<testing::Sim>> sims;
        std::vector<testing::Sim *> listed;
        for (int i = 0; i < 8; ++i) {
            sims.push_back(std::make_unique<testing::Sim>(QStringLiteral("ttyUSB%1").arg(i)));
            listed.push_back(sims.back().get());
        }
        // Makes the sixth lane (index 5) fail: the driver stays silent on the second matching
        // request for the output current, after answering the first.
        sim::Fault refuse(sim::FaultKind::Silence);
        refuse.group = proto::GroupParam;
        refuse.item = proto::OutputCurrent;
        refuse.nth = 2;
        sims[5]->adapter.addFault(refuse);
        station::Options options;
        options.lister = [listed] {
            QStringList paths;
            for (testing::Sim *s : listed)
                paths << s->path();
            return paths;
        };
        options.databasePath = dir.filePath(QStringLiteral("records.sqlite"));
        options.settingsFile = dir.filePath(QStringLiteral("station.ini"));
        options.configFile = config;
        station::StationWindow window(options);
        window.setGeometry(0, 0, 1366, 768);
        window.show();
        // The lanes must exist before start() is used, as it looks each one up by its port path
        // and uses the result directly.
        settle([&] { return window.lanePorts().size() == 8; }, 10000);
        QTest::qWait(1500);
        // Seven lanes first; the last one starts when they are done.
        const auto start = [&](int lane) {
            window.findChild<QWidget *>(QStringLiteral("lane:") + sims[lane]->path())
                ->findChild<QPushButton *>(QStringLiteral("btnStart"))
                ->click();
        };
        for (int lane = 0; lane < 7; ++lane)
            start(lane);
        // Counts failures as well as passes, because the lane with the fault is meant to fail;
        // waiting for seven passes would run into the timeout.
        settle([&] { return window.passed() + window.failed() == 7; }, 60000);
        // The pause goes from 50 ms to 2 s only now, after the other lanes are done, since the
        // value is shared by all. A picture 1200 ms after the start can then catch the last lane
        // inside it.
        proto::durations().currentFullLevelPauseMs = 2000;   // as on the line
        start(7);
        QTest::qWait(1200);
        save(&window, out + QStringLiteral("/station.png"));
        if (auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabsStation"))) {
            tabs->setCurrentIndex(1);
            QTest::qWait(300);
            save(&window, out + QStringLiteral("/station-glance.png"));
            // The records tab with the first lane's unit looked up.
            const QString unit = window.findChild<QWidget *>(QStringLiteral("lane:") + sims[0]->path())
                                     ->findChild<QLabel *>(QStringLiteral("labelUnit"))
                                     ->text()
                                     .section(QLatin1Char(' '), 1);
            tabs->setCurrentIndex(2);
            if (auto *find = window.findChild<QLineEdit *>(QStringLiteral("lineEditFind"))) {
                // The unit is the lane label's text without its first word, which section() cut
                // off at the first blank.
                find->setText(unit);
                window.findChild<QPushButton *>(QStringLiteral("btnFind"))->click();
            }
            QTest::qWait(300);
            save(&window, out + QStringLiteral("/station-records.png"));
            tabs->setCurrentIndex(0);
            QTest::qWait(100);
        }
        if (stay) {
            // Flushed so that a script waiting for this word sees it at once; the 10 s that follow
            // keep the event loop running, so the window still repaints.
            std::printf("ready\n");
            std::fflush(stdout);
            QTest::qWait(10000);
        }
    }
    return 0;
}
