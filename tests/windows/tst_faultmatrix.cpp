// Every operation of the program x every exchange of it x every way an
// adapter fails (silence, status 0, a reply too short for the data read, the
// port gone while the reply is awaited). The rows are generated from one
// description of the operations below, which states for each exchange its
// reply wait in polls and what the technician is told; each row checks the
// text, the widgets afterwards and that nothing but the named frames follows
// the failure. Separate rows at the real poll interval pin each poll count.
#include "testmain.h"
#include "addonfunctions.h"
#include "durations.h"
#include "firmwareupdate.h"
#include "windowfixture.h"
#include "hexrecords.h"
#include "mainwindow.h"
#include "messages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using testing::child;

namespace {

enum class Fault { Silence, Status0, TooShort, Gone };
const char *const kFaultNames[] = {"silence", "status 0", "too short", "port gone"};

enum class Window { Main, Connect, Addon, Firmware };

// One exchange of an operation as the technician's documents give it.
struct Exchange {
    QString what;
    int polls;           // reply wait in polls of 0.1 s; 0: no reply awaited
    bool readsData;      // a reply without data bytes is too short
    // What a missing or negative reply leads to, when not the operation's
    // failure: the update going on without the baud-rate command, say.
    QString onNoReply;
    QString onStatus0;
    QString onGone = {};
    // Frames that follow a missing reply: the bootloader's mode check after
    // the driver's first read.
    QStringList afterNoReply = {};
};

struct Operation {
    QString name;
    Window window;
    QString button;                  // pressed to start it
    QString setup;                   // widget settings before the press (see apply())
    QVector<Exchange> exchanges;     // in the order they go out
    QString failText;                // status line or message on a bad reply
    QString lostText;                // on a port gone
    QString success;                 // what success shows, for rows that end well
    QStringList framesAfterFailure;  // named frames that follow a failure
};

const QString kLostMain = QStringLiteral("Connection has been lost.");
const QString kLostDialog = QStringLiteral("Connection has been lost.");
const QString kLostFirmware = QStringLiteral("Connection has been lost");

QVector<Exchange> repeat(const QString &what, int n, int polls, bool data, int firstPolls = -1)
{
    QVector<Exchange> out;
    for (int i = 0; i < n; ++i)
        out.append({QStringLiteral("%1 %2").arg(what).arg(i), i == 0 && firstPolls >= 0 ? firstPolls : polls, data, {}, {}});
    return out;
}

// The program's operations.
QVector<Operation> operations()
{
    const QString wf = QStringLiteral("Write failed");
    const QString rf = QStringLiteral("Read failed");
    const QString cf = QStringLiteral("Current program failed");
    QVector<Operation> ops;
    // Main window.
    ops.append({"mode write", Window::Main, "btnWritePersonality", "mode=1",
                {{"write", 5, false, {}, {}}, {"read-back", 10, true, {}, {}}}, wf, kLostMain, {}, {}});
    ops.append({"mode read", Window::Main, "btnReadPersonality", "", {{"read", 10, true, {}, {}}}, rf, kLostMain, {}, {}});
    ops.append({"default level write", Window::Main, "btnWriteRDMFeature", "",
                {{"write", 10, false, {}, {}}, {"read-back", 10, true, {}, {}}}, wf, kLostMain, {}, {}});
    ops.append({"default level read", Window::Main, "btnReadRDMFeature", "", {{"read", 10, true, {}, {}}}, rf, kLostMain, {}, {}});
    ops.append({"address write", Window::Main, "btnWriteRDMAddr", "",
                {{"write", 10, false, {}, {}}, {"read-back", 10, true, {}, {}}}, wf, kLostMain, {}, {}});
    ops.append({"address read", Window::Main, "btnReadRDMAddr", "", {{"read", 10, true, {}, {}}}, rf, kLostMain, {}, {}});
    ops.append({"current one channel", Window::Main, "btnCurrentPrgramming", "chan=2",
                {{"full level", 10, false, {}, {}}, {"CH02 write", 10, false, {}, {}}}, cf, kLostMain, {}, {}});
    ops.append({"current all", Window::Main, "btnCurrentPrgramming", "chan=0",
                {{"full level", 10, false, {}, {}}, {"CH01 write", 10, false, {}, {}}, {"CH02 write", 10, false, {}, {}},
                 {"CH03 write", 10, false, {}, {}}},
                cf, kLostMain, {}, {}});
    ops.append({"current read", Window::Main, "btnCurrentPrgrammingRead", "", {{"read", 10, true, {}, {}}}, rf, kLostMain, {}, {}});
    ops.append({"OTP write", Window::Main, "btnOTP", "",
                {{"trigger point", 10, false, {}, {}}, {"second point", 10, false, {}, {}}, {"read-back", 10, true, {}, {}}},
                wf, kLostMain, {}, {}});
    ops.append({"OTP read", Window::Main, "btnOTPRead", "", {{"read", 10, true, {}, {}}}, rf, kLostMain, {}, {}});
    ops.append({"dimming", Window::Main, "btnDimming", "", {{"direct level", 0, false, {}, {}}}, {}, {},
                QStringLiteral("Dim to level 0"), {}});
    // Finding the adapter: the tool check and the add-on probe.
    ops.append({"connection", Window::Connect, "", "",
                {{"tool check", 5, false, QStringLiteral("Disconnected"), QStringLiteral("Disconnected"),
                  QStringLiteral("Disconnected")},
                 {"add-on probe", 5, false, QStringLiteral("Connected, no add-on button"),
                  QStringLiteral("Connected, no add-on button"), {}, {QStringLiteral("FA 04 01 FF")}}},
                {}, kLostMain, QStringLiteral("Connected"), {}});
    // Add-on dialog.
    ops.append({"lumen read", Window::Addon, "btnReadCLO", "",
                QVector<Exchange>{{"on/off", 10, true, {}, {}}} + repeat(QStringLiteral("curve value"), 16, 20, true), rf,
                kLostDialog, {}, {}});
    ops.append({"lumen write", Window::Addon, "btnWriteCLO", "", repeat(QStringLiteral("curve value"), 17, 20, false), wf,
                kLostDialog, {}, {}});
    ops.append({"lumen enable", Window::Addon, "btnCLOEnable", "", {{"switch", 10, false, {}, {}}}, wf, kLostDialog, {}, {}});
    ops.append({"lumen disable", Window::Addon, "btnCLODisable", "", {{"switch", 10, false, {}, {}}}, wf, kLostDialog, {}, {}});
    ops.append({"timer mode write", Window::Addon, "btnWriteSTDMode", "",
                {{"mode", 10, false, {}, {}}, {"on/off", 10, false, {}, {}}}, wf, kLostDialog, {}, {}});
    ops.append({"timer mode read", Window::Addon, "btnReadSTDMode", "",
                {{"on/off", 10, true, {}, {}}, {"mode", 10, true, {}, {}}}, rf, kLostDialog, {}, {}});
    ops.append({"timer read", Window::Addon, "btnReadSTD", "", repeat(QStringLiteral("timer value"), 16, 10, true), rf,
                kLostDialog, {}, {}});
    ops.append({"timer write", Window::Addon, "btnWriteSTD", "", repeat(QStringLiteral("timer value"), 16, 10, false), wf,
                kLostDialog, {}, {}});
    // Firmware dialog: a two-block image.
    const QString reset = QStringLiteral("FA 05 FD 02 FE");
    ops.append({"firmware update", Window::Firmware, "btnFirmwareUpdate", "",
                {{"entry from the application", 0, false, {}, {}},
                 {"mode check", 2, false, QStringLiteral("MCU is in other mode,please power off and power on again"),
                  QStringLiteral("Driver enters bootloader failed.Please power off and power on again")},
                 {"baud-rate check", 10, false, QStringLiteral("Update successfully"), QStringLiteral("Update successfully")},
                 {"baud-rate command", 0, false, {}, {}},
                 {"erase", 10, false, QStringLiteral("Erase flash failed."), QStringLiteral("Erase flash failed.")},
                 {"header 1", 5, false, {}, {}},
                 {"block 1", 30, false, {}, {}},
                 {"header 2", 5, false, {}, {}},
                 {"block 2", 30, false, {}, {}},
                 {"information word 1", 10, false, {}, {}},
                 {"information word 2", 10, false, {}, {}},
                 {"version", 10, false, {}, {}}},
                QStringLiteral("Update failed"), kLostFirmware, QStringLiteral("Update successfully"), {reset}});
    ops.append({"exit update mode", Window::Firmware, "btnExit", "",
                {{"jump to the application", 0, false, {}, {}}, {"time stamp", 0, false, {}, {}}}, {}, {}, {}, {}});
    return ops;
}

// Whether a fault at an exchange makes a row: a fault on a reply nobody
// waits for changes nothing, and a status byte alone is a whole reply to a write.
bool applies(const Exchange &e, Fault f)
{
    if (e.polls == 0)
        return f == Fault::Gone;
    if (f == Fault::TooShort)
        return e.readsData;
    return true;
}

void shorten()
{
    // A loaded machine (sanitizers, a parallel build) still answers within two polls.
    proto::Durations &d = testing::shorten(40);
    d.watchIntervalMs = 20;
    d.downloadStartMs = 2;
    d.headerTimeoutMs = 250;
    d.blockTimeoutMs = 1000;
    d.infoStartPauseMs = 2;
    d.infoWordPauseMs = 2;
}

sim::Fault simFault(Fault f, int frameNumber)
{
    const sim::FaultKind kinds[] = {sim::FaultKind::Silence, sim::FaultKind::BadStatus, sim::FaultKind::TooShort,
                                    sim::FaultKind::Unplug};
    sim::Fault fault(kinds[int(f)]);
    fault.fromFrame = frameNumber;
    fault.times = 1;
    return fault;
}

// What one row ended with.
struct Ending {
    QString text;
    QStringList frames;
    QStringList widgets;   // "name=enabled,caption" of the widgets that matter
};

QString state(QWidget *w)
{
    auto *button = qobject_cast<QPushButton *>(w);
    return QStringLiteral("%1=%2%3")
        .arg(w->objectName())
        .arg(w->isEnabled() ? "on" : "off")
        .arg(button ? QLatin1Char(',') + button->text() : QString());
}

QStringList states(QWidget *window, const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out.append(state(child<QWidget>(window, qPrintable(n))));
    return out;
}

// Waits until `done` holds; false on time-out.
bool until(const std::function<bool()> &done, int timeoutMs)
{
    return testing::waitUntil(done, timeoutMs);
}

QString idleCaption(const QString &button)
{
    return button.contains(QLatin1String("Read")) ? QStringLiteral("Read") : QStringLiteral("Write");
}

}  // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { shorten(); }
    void cleanup();
    void cleanupTestCase();
    // The matrix in four parts that CTest runs side by side: the main
    // window (with finding the adapter), the lumen curve, the smart timer,
    // and the firmware dialog.
    void matrixMain_data() { matrixRows(Part::Main); }
    void matrixMain() { matrixRow(); }
    void matrixLumen_data() { matrixRows(Part::Lumen); }
    void matrixLumen() { matrixRow(); }
    void matrixTimer_data() { matrixRows(Part::Timer); }
    void matrixTimer() { matrixRow(); }
    void matrixFirmware_data() { matrixRows(Part::Firmware); }
    void matrixFirmware() { matrixRow(); }
    void pollCounts_data();
    void pollCounts();
    void lateUnreadAnswers_data();
    void lateUnreadAnswers();

private:
    enum class Part { Main, Lumen, Timer, Firmware };
    static Part partOf(const Operation &op);
    void matrixRows(Part part);
    void matrixRow();

    // How a row arms the simulator: the operation's exchange with the fault,
    // unless a row arms it itself.
    using Arm = std::function<void(sim::SimAdapter &)>;
    Ending runMain(const Operation &op, int exchange, Fault fault, qint64 *giveUpMs = nullptr, const Arm &arm = {},
                   const char *before = nullptr);
    Ending runConnect(const Operation &op, int exchange, Fault fault);
    Ending runAddon(const Operation &op, int exchange, Fault fault, qint64 *giveUpMs = nullptr);
    Ending runFirmware(const Operation &op, int exchange, Fault fault, const Arm &arm = {});

    QVector<Operation> ops_;
    std::unique_ptr<testing::ScratchDir> scratch_;
    std::unique_ptr<testing::MessageCatcher> messages_;
    int rows_ = 0;
    bool matrixChosen_ = false;   // the matrix's rows were made (not only the poll counts asked for)
    QStringList failed_;   // named again at the end, where a long log's tail shows them
};

void TestFaultMatrix::initTestCase()
{
    ops_ = operations();
    scratch_ = std::make_unique<testing::ScratchDir>();
    messages_ = std::make_unique<testing::MessageCatcher>();
}

void TestFaultMatrix::cleanup()
{
    if (QTest::currentTestFailed())
        failed_ << QStringLiteral("%1(%2)").arg(QLatin1String(QTest::currentTestFunction()),
                                                 QLatin1String(QTest::currentDataTag()));
    proto::durations() = proto::Durations();
}

void TestFaultMatrix::cleanupTestCase()
{
    // The poll-count rows run as a test of their own (see tests/CMakeLists.txt);
    // the row count is the matrix's.
    if (matrixChosen_)
        qInfo("fault matrix: %d rows ran", rows_);
    for (const QString &row : qAsConst(failed_))
        qInfo("failed: %s", qPrintable(row));
    messages_.reset();
    scratch_.reset();
}

TestFaultMatrix::Part TestFaultMatrix::partOf(const Operation &op)
{
    switch (op.window) {
    case Window::Main:
    case Window::Connect:
        return Part::Main;
    case Window::Addon:
        return op.button.contains(QLatin1String("CLO")) ? Part::Lumen : Part::Timer;
    case Window::Firmware:
        return Part::Firmware;
    }
    return Part::Main;
}

void TestFaultMatrix::matrixRows(Part part)
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<int>("fault");
    const QVector<Operation> ops = operations();
    matrixChosen_ = true;
    int rows = 0;
    for (int o = 0; o < ops.size(); ++o) {
        if (partOf(ops[o]) != part)
            continue;
        for (int e = 0; e < ops[o].exchanges.size(); ++e) {
            for (int f = 0; f < 4; ++f) {
                if (!applies(ops[o].exchanges[e], Fault(f)))
                    continue;
                QTest::addRow("%s / %d %s / %s", qPrintable(ops[o].name), e, qPrintable(ops[o].exchanges[e].what),
                              kFaultNames[f])
                    << o << e << f;
                ++rows;
            }
        }
    }
    qInfo("fault matrix: %d rows", rows);
}

void TestFaultMatrix::matrixRow()
{
    QFETCH(int, op);
    QFETCH(int, exchange);
    QFETCH(int, fault);
    const Operation &o = ops_[op];
    const Exchange &e = o.exchanges[exchange];
    const Fault f = Fault(fault);
    ++rows_;
    messages_->clear();
    Ending end;
    switch (o.window) {
    case Window::Main:
        end = runMain(o, exchange, f);
        break;
    case Window::Connect:
        end = runConnect(o, exchange, f);
        break;
    case Window::Addon:
        end = runAddon(o, exchange, f);
        break;
    case Window::Firmware:
        end = runFirmware(o, exchange, f);
        break;
    }

    // The text: the exchange's own outcome where it has one, else the
    // operation's failure, or the lost connection.
    QString expected = f == Fault::Gone ? o.lostText : o.failText;
    if (f == Fault::Silence && !e.onNoReply.isEmpty())
        expected = e.onNoReply;
    if (f == Fault::Status0 && !e.onStatus0.isEmpty())
        expected = e.onStatus0;
    if (f == Fault::Gone && !e.onGone.isEmpty())
        expected = e.onGone;
    if (e.polls == 0 && f == Fault::Gone && !o.success.isEmpty() && exchange + 1 == o.exchanges.size())
        expected = o.success;
    if (o.window == Window::Firmware && e.polls == 0 && f == Fault::Gone && exchange + 1 < o.exchanges.size()
        && !o.lostText.isEmpty())
        expected = o.lostText;   // the next exchange finds the port gone
    QCOMPARE(end.text, expected);

    // Nothing follows the failure but the named frames; an operation that
    // goes on regardless is checked by its outcome alone.
    if (expected == o.failText && f != Fault::Gone) {
        QCOMPARE(end.frames.mid(exchange + 1), o.framesAfterFailure);
        QCOMPARE(end.frames.size(), exchange + 1 + o.framesAfterFailure.size());
    } else if (expected != QLatin1String("Update successfully")) {
        const QStringList follow = f == Fault::Silence ? e.afterNoReply : QStringList();
        QCOMPARE(end.frames.mid(exchange + 1), follow);
        QCOMPARE(end.frames.size(), exchange + 1 + follow.size());
    }

    // The widgets afterwards.
    const bool lost = f == Fault::Gone && expected == o.lostText;
    switch (o.window) {
    case Window::Main:
        if (o.button == QLatin1String("btnDimming"))
            QCOMPARE(end.widgets, QStringList{"btnDimming=on,Dimming"});
        else if (lost)
            QCOMPARE(end.widgets, (QStringList{QStringLiteral("%1=off,%2").arg(o.button, idleCaption(o.button)),
                                               "btnConnectState=off,"}));
        else
            QCOMPARE(end.widgets, (QStringList{QStringLiteral("%1=on,%2").arg(o.button, idleCaption(o.button)),
                                               "btnConnectState=on,"}));
        break;
    case Window::Connect:
        break;
    case Window::Addon:
        if (o.button.contains(QLatin1String("CLO")) && o.button != QLatin1String("btnCLOEnable")
            && o.button != QLatin1String("btnCLODisable"))
            QCOMPARE(end.widgets, (QStringList{"btnReadCLO=on,Read", "btnWriteCLO=on,Write", "spinBoxCLOPercent1=on",
                                               "lineEditCLOCurrentTimes=on"}));
        else if (o.button == QLatin1String("btnCLOEnable") || o.button == QLatin1String("btnCLODisable"))
            QCOMPARE(end.widgets, (QStringList{"btnCLOEnable=on,Enable", "btnCLODisable=on,Disable"}));
        else
            QCOMPARE(end.widgets, (QStringList{"btnReadSTD=on,Read", "btnWriteSTD=on,Write", "lineEditSTDMidnightShift=on",
                                               "spinBoxSTDFadeTime5=on"}));
        break;
    case Window::Firmware:
        if (o.button == QLatin1String("btnExit"))   // the button is back only once the time stamp went out
            QCOMPARE(end.widgets.at(1), exchange == 0 ? QStringLiteral("btnExit=off,Exit update mode")
                                                      : QStringLiteral("btnExit=on,Exit update mode"));
        else if (lost)   // both off; the update button keeps the caption it had
            QVERIFY2(end.widgets.at(0).startsWith(QLatin1String("btnFirmwareUpdate=off,"))
                         && end.widgets.at(1) == QLatin1String("btnExit=off,Exit update mode"),
                     qPrintable(end.widgets.join(QLatin1Char(' '))));
        else
            QCOMPARE(end.widgets, (QStringList{"btnFirmwareUpdate=on,Firmware update", "btnExit=on,Exit update mode"}));
        break;
    }
}

// A main window connected to a simulated adapter; the fault waits on the
// operation's exchange.
Ending TestFaultMatrix::runMain(const Operation &op, int exchange, Fault fault, qint64 *giveUpMs, const Arm &arm,
                               const char *before)
{
    testing::Bench b;
    if (!b.connect())
        qFatal("no connection");
    for (const QString &pair : op.setup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int v = pair.section(QLatin1Char('='), 1).toInt();
        if (pair.startsWith(QLatin1String("mode=")))
            child<QComboBox>(b.window.get(), "cbPersonality")->setCurrentIndex(v);
        else if (pair.startsWith(QLatin1String("chan=")))
            child<QComboBox>(b.window.get(), "cbChannel")->setCurrentIndex(v);
    }
    if (arm)
        arm(b.tool.adapter);
    else
        b.tool.adapter.addFault(simFault(fault, exchange + 1));
    QLabel *status = child<QLabel>(b.window.get(), "labelMsgStatus");
    QPushButton *button = child<QPushButton>(b.window.get(), qPrintable(op.button));
    if (before)
        b.press(before);   // the operation follows another at once
    const QString shownBefore = status->text();
    b.press(qPrintable(op.button));
    // The operation has ended when its button is back (or the window lost).
    const auto ended = [&] {
        if (op.button == QLatin1String("btnOTPRead") || op.button == QLatin1String("btnDimming"))
            return status->text() != shownBefore;
        return button->text() == idleCaption(op.button) && (button->isEnabled() || status->text() == kLostMain);
    };
    if (!until(ended, 10000))
        qWarning("operation did not end");
    if (giveUpMs) {
        const auto frames = b.tool.adapter.frames();
        *giveUpMs = frames.size() > exchange ? b.tool.adapter.elapsedMs() - frames[exchange].atMs : -1;
    }
    QTest::qWait(60);   // longer than any pause of the shortened chain: nothing more may come
    Ending end;
    end.text = status->text();
    end.frames = b.tool.hexFrames();
    end.widgets = op.button == QLatin1String("btnDimming") ? states(b.window.get(), {op.button})
                                                           : states(b.window.get(), {op.button, "btnConnectState"});
    return end;
}

Ending TestFaultMatrix::runConnect(const Operation &, int exchange, Fault fault)
{
    // The adapter appears in the port list with the fault waiting.
    testing::Bench b(false);
    b.tool.adapter.addFault(simFault(fault, exchange + 1));
    b.ports.set({b.tool.path()});
    b.tool.adapter.waitForFrames(exchange + 1, 3000);
    QTest::qWait(300);   // the probe's wait and whatever would follow it
    Ending end;
    end.frames = b.tool.hexFrames();
    end.text = child<QLabel>(b.window.get(), "labelMsgStatus")->text();
    if (end.text == QLatin1String("Connected") && !child<QPushButton>(b.window.get(), "btnAddonFunctions")->isVisible())
        end.text = QStringLiteral("Connected, no add-on button");
    return end;
}

Ending TestFaultMatrix::runAddon(const Operation &op, int exchange, Fault fault, qint64 *giveUpMs)
{
    testing::Sim sim;
    auto port = std::shared_ptr<QSerialPort>(testing::openPort(sim.path()).release());
    WindowExtraFunctions dialog(port);
    dialog.show();
    sim.adapter.addFault(simFault(fault, exchange + 1));
    qint64 shownAt = -1;
    messages_->onShow = [&](const QString &) { shownAt = sim.adapter.elapsedMs(); };
    QTest::mouseClick(child<QPushButton>(&dialog, qPrintable(op.button)), Qt::LeftButton);
    if (!until([&] { return !messages_->texts().isEmpty(); }, 15000))
        qWarning("no message");
    messages_->onShow = {};
    if (giveUpMs) {
        const auto frames = sim.adapter.frames();
        *giveUpMs = frames.size() > exchange ? shownAt - frames[exchange].atMs : -1;
    }
    QTest::qWait(60);
    Ending end;
    end.text = messages_->texts().join(QLatin1Char('|'));
    end.frames = sim.hexFrames();
    if (op.button.contains(QLatin1String("CLOEnable")) || op.button.contains(QLatin1String("CLODisable")))
        end.widgets = states(&dialog, {"btnCLOEnable", "btnCLODisable"});
    else if (op.button.contains(QLatin1String("CLO")))
        end.widgets = states(&dialog, {"btnReadCLO", "btnWriteCLO", "spinBoxCLOPercent1", "lineEditCLOCurrentTimes"});
    else
        end.widgets = states(&dialog, {"btnReadSTD", "btnWriteSTD", "lineEditSTDMidnightShift", "spinBoxSTDFadeTime5"});
    return end;
}

Ending TestFaultMatrix::runFirmware(const Operation &op, int exchange, Fault fault, const Arm &arm)
{
    testing::Sim sim;
    auto port = std::shared_ptr<QSerialPort>(testing::openPort(sim.path()).release());
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("two-blocks.hex"));
    {
        QFile f(hex);
        f.open(QIODevice::WriteOnly);
        f.write(testing::hexFile(0x08004000, testing::randomBytes(700, 9)));
    }
    Messages::setOpenFileHook([&](const QString &, const QString &) { return hex; });
    WindowFirmwareUpdate dialog(port);
    dialog.show();
    auto *browse = child<QPushButton>(&dialog, "btnChooseFile");
    QTest::mouseClick(browse, Qt::LeftButton);
    until([&] { return browse->text() == QLatin1String("Browse"); }, 5000);
    Messages::setOpenFileHook({});
    if (arm)
        arm(sim.adapter);
    else
        sim.adapter.addFault(simFault(fault, exchange + 1));
    messages_->clear();
    QTest::mouseClick(child<QPushButton>(&dialog, qPrintable(op.button)), Qt::LeftButton);
    auto *update = child<QPushButton>(&dialog, "btnFirmwareUpdate");
    if (op.button == QLatin1String("btnExit")) {
        // Leaving update mode ends with no box: the frames up to the faulted
        // one are the outcome, however late a loaded machine sends them, and
        // a short wait after shows anything that follows.
        until([&] { return sim.hexFrames().size() > exchange; }, 5000);
        QTest::qWait(200);
    } else {
        until([&] { return !dialog.downloading() && (update->isEnabled() || messages_->texts().contains(kLostFirmware)); },
              15000);
        QTest::qWait(60);
    }
    Ending end;
    // The question and "ready" boxes come first; the outcome is the last box.
    const QStringList texts = messages_->texts();
    end.text = texts.isEmpty() ? QString() : texts.last();
    if (texts.size() >= 2 && texts.last() == kLostFirmware && texts.at(texts.size() - 2) == QLatin1String("Update failed"))
        end.text = kLostFirmware;   // a download ended by the lost port tells both
    end.frames = sim.hexFrames();
    end.widgets = states(&dialog, {"btnFirmwareUpdate", "btnExit"});
    return end;
}

void TestFaultMatrix::pollCounts_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<int>("polls");
    const QVector<Operation> ops = operations();
    // Every operation's first awaited exchange, and each later one whose poll
    // count differs from the one before it.
    for (int o = 0; o < ops.size(); ++o) {
        if (ops[o].window == Window::Firmware)
            continue;   // its waits are pinned in the firmware tests
        int last = -1;
        for (int e = 0; e < ops[o].exchanges.size(); ++e) {
            const int polls = ops[o].exchanges[e].polls;
            if (polls == 0 || polls == last)
                continue;
            last = polls;
            if (ops[o].window == Window::Connect)
                continue;
            QTest::addRow("%s / %s / %d polls", qPrintable(ops[o].name), qPrintable(ops[o].exchanges[e].what), polls)
                << o << e << polls;
        }
    }
}

void TestFaultMatrix::pollCounts()
{
    // At the real poll interval: a silent adapter is given up on after the
    // exchange's number of polls of 0.1 s.
    QFETCH(int, op);
    QFETCH(int, exchange);
    QFETCH(int, polls);
    // The give-up is timed from the moment the simulator logged the frame,
    // which a loaded machine delays by a few milliseconds, and the window may
    // notice the end late: up to three tries until one lands within a window
    // narrower than one poll on either side, so a poll too many or too few
    // still fails every try.
    proto::durations().pollMs = 100;
    const Operation &o = ops_[op];
    const qint64 low = polls * 100 - 30, high = polls * 100 + 90;
    QList<qint64> tries;
    const auto within = [&] { return !tries.isEmpty() && tries.last() >= low && tries.last() < high; };
    while (tries.size() < 3 && !within()) {
        messages_->clear();
        qint64 giveUp = -1;
        if (o.window == Window::Main)
            runMain(o, exchange, Fault::Silence, &giveUp);
        else
            runAddon(o, exchange, Fault::Silence, &giveUp);
        tries << giveUp;
    }
    QStringList shown;
    for (qint64 ms : qAsConst(tries))
        shown << QString::number(ms);
    QVERIFY2(within(),
             qPrintable(QStringLiteral("gave up after %1 ms").arg(shown.join(QStringLiteral(", ")))));
}

namespace {

// An answer that is not read (to the entry from the application, the
// baud-rate command, a direct level) comes late, after the pause that
// follows its frame; the next frame, whose answer is read, then gets no
// answer. The late answer must never be taken for the next frame's: each
// row would otherwise go on as if that frame had been answered.
struct LateRow {
    const char *name;
    const char *operation;   // as operations() names it
    const char *before;      // a button pressed just before the operation's, or nullptr
    int lateGroup;           // the group whose answer is late...
    int lateNth;             // ...its nth frame
    int lateMs;
    int silentGroup;         // the next frame, whose answer never comes
    const char *text;        // what the technician is told
    int frames;              // frames that went out, the silent one last
};

const LateRow kLateRows[] = {
    // Late by 0.6 s: after the 0.5 s pause, and before the mode check's one read at 0.7 s.
    {"entry answered late, mode check silent", "firmware update", nullptr, 0x0A, 1, 600, 0x01,
     "MCU is in other mode,please power off and power on again", 2},
    // The baud-rate command (the second frame of its group) late by 0.3 s,
    // after the 0.2 s pause before the erase, within the erase's reply wait.
    {"baud-rate command answered late, erase silent", "firmware update", nullptr, 0xFD, 2, 300, 0x06,
     "Erase flash failed.", 5},
    // A direct level late by 0.3 s, and the output current chain started at
    // once: its full-level command, whose answer is read, is not answered.
    {"direct level answered late, full level silent", "current one channel", "btnDimming", 0x0A, 1, 300, 0x0A,
     "Current program failed", 2},
};

}  // namespace

void TestFaultMatrix::lateUnreadAnswers_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kLateRows)); ++i)
        QTest::addRow("%s", kLateRows[i].name) << i;
}

void TestFaultMatrix::lateUnreadAnswers()
{
    QFETCH(int, row);
    const LateRow &r = kLateRows[row];
    const Operation *op = nullptr;
    for (const Operation &o : qAsConst(ops_))
        if (o.name == QLatin1String(r.operation))
            op = &o;
    QVERIFY(op);
    const Arm arm = [&r](sim::SimAdapter &adapter) {
        sim::Fault late(sim::FaultKind::Delay);
        late.group = r.lateGroup;
        late.nth = r.lateNth;
        late.times = 1;
        late.delayMs = r.lateMs;
        adapter.addFault(late);
        sim::Fault silent(sim::FaultKind::Silence);
        silent.group = r.silentGroup;
        silent.nth = 1;   // the first of its group that the late fault leaves
        silent.times = 1;
        adapter.addFault(silent);
    };
    messages_->clear();
    const Ending end = op->window == Window::Firmware ? runFirmware(*op, 0, Fault::Silence, arm)
                                                      : runMain(*op, 0, Fault::Silence, nullptr, arm, r.before);
    QCOMPARE(end.text, QString::fromLatin1(r.text));
    // Nothing went out after the frame that was not answered.
    QCOMPARE(end.frames.size(), r.frames);
}

ORVEX_TEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
