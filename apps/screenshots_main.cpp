// orvex-screenshots: renders the windows as a technician sees them, on
// simulated adapters, into PNG files for the README (tools/screenshots.sh).
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "encodings.h"
#include "hexrecords.h"
#include "stationwindow.h"
#include "addonfunctions.h"
#include "firmwareupdate.h"
#include "mainwindow.h"
#include "messages.h"

#include <QPushButton>
#include <QTabWidget>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

void settle(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs")).absolutePath();
    QDir().mkpath(out);
    proto::Durations &d = proto::durations();
    d.chainStepMs = 20;
    d.currentFullLevelPauseMs = 50;

    // The main window connected to a simulated driver, and its two dialogs
    // after reading the driver's curves.
    {
        testing::ScratchDir scratch;
        testing::Sim tool(QStringLiteral("ttyUSB0"));
        const int hours[] = {0, 10, 20, 35, 50, 65, 80, 95};
        const int percent[] = {70, 72, 75, 80, 85, 90, 95, 100};
        for (int k = 0; k < 8; ++k) {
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
        auto *status = window.findChild<QLabel *>(QStringLiteral("labelMsgStatus"));
        settle([&] { return status->text() == QLatin1String("Connected"); }, 5000);
        QTest::qWait(300);
        save(&window, out + QStringLiteral("/main-window.png"));
        if (qEnvironmentVariableIsSet("ORVEX_SHOT_NOTE")) {
            window.findChild<QLineEdit *>(QStringLiteral("lineEditHighOTP"))->setText(QStringLiteral("60"));
            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnOTP")), Qt::LeftButton);
            QTest::qWait(300);
            save(&window, out + QStringLiteral("/main-window-note.png"));
        }

        testing::MessageCatcher messages;
        WindowExtraFunctions addon(window.currentSerial());
        addon.show();
        QTest::mouseClick(addon.findChild<QPushButton *>(QStringLiteral("btnReadCLO")), Qt::LeftButton);
        settle([&] { return addon.findChild<QPushButton *>(QStringLiteral("btnReadCLO"))->text() == QLatin1String("Read"); }, 20000);
        QTest::qWait(200);
        save(&addon, out + QStringLiteral("/addon-lumen.png"));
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

    // The production station with two lanes: one driver takes the job, the
    // other refuses the second current write.
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("line-a.json"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(testing::kFullConfig);
        f.close();
        testing::Sim a(QStringLiteral("ttyUSB0")), b(QStringLiteral("ttyUSB1"));
        sim::Fault refuse(sim::FaultKind::Silence);
        refuse.group = proto::GroupParam;
        refuse.item = proto::OutputCurrent;
        refuse.nth = 2;
        b.adapter.addFault(refuse);
        station::Options options;
        options.lister = testing::listerOf({&a, &b});
        options.databasePath = dir.filePath(QStringLiteral("records.sqlite"));
        options.configFile = config;
        station::StationWindow window(options);
        window.resize(980, 600);
        window.show();
        settle([&] { return window.lanePorts().size() == 2; }, 5000);
        QTest::qWait(500);
        window.startAll();
        settle([&] { return window.passed() + window.failed() == 2; }, 60000);
        QTest::qWait(200);
        save(&window, out + QStringLiteral("/station.png"));
    }
    return 0;
}
