// The add-on dialog's constant lumen output tab: the editor, its chart and
// the transfers, against the simulated driver on a pseudo-terminal.
#include "testmain.h"
#include "addonfunctions.h"
#include "durations.h"
#include "windowfixture.h"
#include "mainwindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

using namespace QtCharts;
using testing::child;

namespace {

// A dialog on an open port to the simulated adapter.
struct Dialog : testing::AddonDialog {
    using AddonDialog::AddonDialog;
    // Points are counted from 1 here, as in the widget names, while the frames and the simulator's
    // parameters count them from 0: hour(8) is the box whose value travels with index 7.
    QSpinBox *hour(int n) { return child<QSpinBox>(window.get(), qPrintable(QStringLiteral("spinBoxCLOHour%1").arg(n))); }
    QSpinBox *percent(int n)
    {
        return child<QSpinBox>(window.get(), qPrintable(QStringLiteral("spinBoxCLOPercent%1").arg(n)));
    }
    // The text is free-form, so a test can put in anything from " 12.5 " to "inf"; it is turned
    // into seconds only when the last write step is reached.
    QLineEdit *time() { return child<QLineEdit>(window.get(), "lineEditCLOCurrentTimes"); }
    QString hours()
    {
        // The eight values are joined into one string so that a single compare covers the whole
        // row and a failure prints all of it, for example "0 10 20 65 65 65 65 70".
        QStringList out;
        for (int n = 1; n <= 8; ++n)
            out.append(QString::number(hour(n)->value()));
        return out.join(QLatin1Char(' '));
    }
    QString percents()
    {
        QStringList out;
        for (int n = 1; n <= 8; ++n)
            out.append(QString::number(percent(n)->value()));
        return out.join(QLatin1Char(' '));
    }
    QList<QPointF> chartPoints()
    {
        // Reads the points back from the chart's first series, not from the boxes, so a comparison
        // shows what the chart was really given. The cast is unchecked: the first series has to
        // stay a QLineSeries.
        QChart *chart = child<QChartView>(window.get(), "ChartViewCLO")->chart();
        return static_cast<QLineSeries *>(chart->series().at(0))->points();
    }
    // Every control that a chain disables, and whether it is enabled now.
    bool chainControlsEnabled()
    {
        // The result is true only if all of these are enabled, so a negated check proves no more
        // than that at least one is disabled. Hour 1 is left out because it stays usable during a
        // chain, and the Enable and Disable buttons are left out because they follow the on/off
        // state instead.
        bool all = button("btnReadCLO")->isEnabled() && button("btnWriteCLO")->isEnabled() && time()->isEnabled();
        for (int n = 2; n <= 8; ++n)
            all = all && hour(n)->isEnabled();
        for (int n = 1; n <= 8; ++n)
            all = all && percent(n)->isEnabled();
        return all;
    }
};

// Lets expected chart points be written as plain integer pairs, {hour, percent}, in the order of
// the points, ready to be compared with chartPoints().
QList<QPointF> points(std::initializer_list<std::pair<int, int>> list)
{
    QList<QPointF> out;
    for (const auto &p : list)
        out.append(QPointF(p.first, p.second));
    return out;
}

// R0 to R16. The second byte is the frame's length and the last is the sum of all the bytes before
// it, cut to 8 bits: FA+07+15+16+10+00 is 13C, so 3C. R0 asks for the on/off state (16), then
// levels (18) and hours (17) alternate by index, and R16 asks for the operating time (19). Hour
// index 0 is not asked for, which is why the level of index 0 follows R0 directly.
const QStringList kReadFrames = {
    "FA 07 15 16 10 00 3C", "FA 07 15 18 10 00 3E", "FA 07 15 17 10 01 3E", "FA 07 15 18 10 01 3F",
    "FA 07 15 17 10 02 3F", "FA 07 15 18 10 02 40", "FA 07 15 17 10 03 40", "FA 07 15 18 10 03 41",
    "FA 07 15 17 10 04 41", "FA 07 15 18 10 04 42", "FA 07 15 17 10 05 42", "FA 07 15 18 10 05 43",
    "FA 07 15 17 10 06 43", "FA 07 15 18 10 06 44", "FA 07 15 17 10 07 44", "FA 07 15 18 10 07 45",
    "FA 07 15 19 10 00 3F"};

// W0 to W15 with the dialog's defaults, then W16 for the operating time "0".
const QStringList kDefaultWriteFrames = {
    "FA 08 15 17 00 00 00 2E", "FA 08 15 18 00 00 80 AF", "FA 08 15 17 00 01 0A 39", "FA 08 15 18 00 01 8C BC",
    "FA 08 15 17 00 02 14 44", "FA 08 15 18 00 02 99 CA", "FA 08 15 17 00 03 1E 4F", "FA 08 15 18 00 03 A6 D8",
    "FA 08 15 17 00 04 28 5A", "FA 08 15 18 00 04 B2 E5", "FA 08 15 17 00 05 32 65", "FA 08 15 18 00 05 BF F3",
    "FA 08 15 17 00 06 3C 70", "FA 08 15 18 00 06 CC 01", "FA 08 15 17 00 07 46 7B", "FA 08 15 18 00 07 D9 0F",
    "FA 0A 15 19 00 00 00 00 00 32"};

}  // namespace

class TestLumen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensWithDefaultsAndChart();
    void orderingRule_data();
    void orderingRule();
    void chartFollowsEdits();
    void readChain();
    void readRaisesHoursByTheOrderingRule();
    void writeChainWithDefaults();
    void writeChainTakesValuesWhenSent();
    void operatingTimeTextRefused_data();
    void operatingTimeTextRefused();
    void failures_data();
    void failures();
    void enableAndDisable_data();
    void enableAndDisable();
    void closingStopsAChain();
    void roundTripAtRealPace();
    void mainWindowOpensAFreshDialogEachTime();

private:
    // Created in init() and dropped in cleanup(), so the texts a test compares are those of its
    // own data row.
    std::unique_ptr<testing::MessageCatcher> messages_;
};

// QtTest runs this before each test function and each data row. The durations are global, so they
// go back to their defaults first and only then is the pause between chain steps cut to 40 ms. A
// test that needs another pace sets it in its own body, before it starts the chain.
void TestLumen::init()
{
    proto::durations() = proto::Durations();
    proto::durations().chainStepMs = 40;
    messages_.reset(new testing::MessageCatcher);
}

// Runs after a failed test too, so a pace changed by one test does not leak into the next.
void TestLumen::cleanup()
{
    messages_.reset();
    proto::durations() = proto::Durations();
}

// Checks the state before any traffic. Later tests rely on these defaults: the write frames, the
// ordering rows and the fresh dialog check are all worked out from them.
void TestLumen::opensWithDefaultsAndChart()
{
    // The simulator is declared before the dialog here and in the other tests, so the dialog is
    // destroyed first and does not outlive the port it talks to.
    testing::Sim sim;
    Dialog d(sim);
    QCOMPARE(d.window->windowTitle(), QStringLiteral("Add-on functions"));
    QCOMPARE(d.hours(), QStringLiteral("0 10 20 30 40 50 60 70"));
    QCOMPARE(d.percents(), QStringLiteral("50 55 60 65 70 75 80 85"));
    QCOMPARE(d.time()->text(), QStringLiteral("0"));
    // Nothing has been read yet, so the dialog does not know whether the output is on or off, and
    // both buttons are offered.
    QVERIFY(d.button("btnCLOEnable")->isEnabled() && d.button("btnCLODisable")->isEnabled());
    QCOMPARE(d.chartPoints(), points({{0, 50}, {10, 55}, {20, 60}, {30, 65}, {40, 70}, {50, 75}, {60, 80}, {70, 85}}));

    QChart *chart = child<QChartView>(d.window.get(), "ChartViewCLO")->chart();
    QVERIFY(!chart->legend()->isVisible());
    auto *x = qobject_cast<QValueAxis *>(chart->axes(Qt::Horizontal).at(0));
    auto *y = qobject_cast<QCategoryAxis *>(chart->axes(Qt::Vertical).at(0));
    QVERIFY(x && y);
    QCOMPARE(x->min(), 0.0);
    QCOMPARE(x->max(), 100.0);
    QCOMPARE(x->tickCount(), 11);
    QCOMPARE(x->minorTickCount(), 1);
    QCOMPARE(x->titleText(), QStringLiteral("Operation Time (K Hours)"));
    // The labels sit on their values, and the last gap is 10 where the others from 60 on are 20,
    // so the label positions matter as much as the texts.
    QCOMPARE(y->categoriesLabels(), (QStringList{"50", "60", "80", "100", "120", "140", "150"}));
    QCOMPARE(y->labelsPosition(), QCategoryAxis::AxisLabelsPositionOnValue);
    QCOMPARE(y->min(), 50.0);
    QCOMPARE(y->max(), 150.0);
    QCOMPARE(y->titleText(), QStringLiteral("Output Level (%)"));
    auto *series = static_cast<QLineSeries *>(chart->series().at(0));
    QCOMPARE(series->color(), QColor(71, 163, 255));
    QVERIFY(!series->pointsVisible());
    // The boxes stop at 100 % although the axis goes on to 150.
    QCOMPARE(d.percent(1)->maximum(), 100);
}

// Each row starts from the default hours 0 10 20 30 40 50 60 70. Raising a point lifts the later
// ones that are below it: with point 4 at 65, points 5 to 7 (40, 50, 60) become 65 and point 8
// keeps its 70. Lowering a point pulls nothing down with it, but it does lower the limit for the
// next point.
void TestLumen::orderingRule_data()
{
    QTest::addColumn<QString>("edits");   // "point=hour" applied in order
    QTest::addColumn<QString>("hours");
    QTest::newRow("first hour up to 100 pushes all") << "1=100" << "100 100 100 100 100 100 100 100";
    QTest::newRow("and back down leaves them") << "1=100;1=0" << "0 100 100 100 100 100 100 100";
    QTest::newRow("then point 2 can go down again") << "1=100;1=0;2=0" << "0 0 100 100 100 100 100 100";
    QTest::newRow("point 4 to 65") << "4=65" << "0 10 20 65 65 65 65 70";
    QTest::newRow("below the previous is refused") << "3=5" << "0 10 10 30 40 50 60 70";
    QTest::newRow("beyond the axis") << "8=120" << "0 10 20 30 40 50 60 120";
}

void TestLumen::orderingRule()
{
    QFETCH(QString, edits);
    QFETCH(QString, hours);
    testing::Sim sim;
    Dialog d(sim);
    // An edit such as "4=65" is split at the equals sign into the box number and its new hour; the
    // edits of a row are separated by semicolons and build on each other.
    for (const QString &edit : edits.split(QLatin1Char(';'))) {
        // Each edit is a user edit after the previous one took effect.
        d.hour(edit.section(QLatin1Char('='), 0, 0).toInt())->setValue(edit.section(QLatin1Char('='), 1).toInt());
        // The first change gives the later boxes their minimums.
        d.percent(1)->setValue(d.percent(1)->value() == 50 ? 51 : 50);
    }
    QCOMPARE(d.hours(), hours);
    // The chart shows the settled values.
    const QList<QPointF> shown = d.chartPoints();
    QStringList xs;
    for (const QPointF &p : shown)
        xs.append(QString::number(p.x()));
    QCOMPARE(xs.join(QLatin1Char(' ')), hours);
}

// Both edits leave the visible axis ranges, 40 below the 50 % bottom and 120 beyond the 100 of the
// hour axis. The series still has to hold the true values, not values cut to the axes.
void TestLumen::chartFollowsEdits()
{
    testing::Sim sim;
    Dialog d(sim);
    d.percent(3)->setValue(40);
    d.hour(8)->setValue(120);
    QCOMPARE(d.chartPoints(), points({{0, 50}, {10, 55}, {20, 40}, {30, 65}, {40, 70}, {50, 75}, {60, 80}, {120, 85}}));
}

// Loads the simulator with values that differ from the dialog's defaults, runs the whole chain and
// checks the frames, the widgets and the chart.
void TestLumen::readChain()
{
    testing::Sim sim;
    // Neither 0 nor 1, so the checks below show that a state of 2 counts as on.
    sim.adapter.setParam(proto::CLOEnable, 0, 0, 2);
    const int hours[] = {0, 12, 25, 37, 50, 62, 75, 200};
    // Picked for the conversion back to percent, which rounds to the nearest whole number: 140 is
    // 54.9 and shows 55, 200 is 78.4 and shows 78, 1 is 0.39 and shows 0, 3 is 1.18 and shows 1.
    const int levels[] = {128, 255, 0, 1, 3, 200, 26, 140};
    for (int k = 0; k < 8; ++k) {
        sim.adapter.setParam(proto::CLOHour, 0, quint8(k), quint32(hours[k]));
        sim.adapter.setParam(proto::CLOLevel, 0, quint8(k), quint32(levels[k]));
    }
    sim.adapter.setParam(proto::CLOCurrentTime, 0, 0, 5);
    Dialog d(sim);
    d.press("btnReadCLO");
    // Checked without waiting: by the time the press returns, the chain is running and the reply
    // to R0 has already set the Enable and Disable buttons.
    QCOMPARE(d.button("btnReadCLO")->text(), QStringLiteral("Reading"));
    QVERIFY(!d.chainControlsEnabled());
    // On: only Disable is usable.
    QVERIFY(!d.button("btnCLOEnable")->isEnabled());
    QVERIFY(d.button("btnCLODisable")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnReadCLO")->text(), QStringLiteral("Read"), 8000);
    QCOMPARE(sim.hexFrames(), kReadFrames);
    QCOMPARE(d.hours(), QStringLiteral("0 12 25 37 50 62 75 200"));
    QCOMPARE(d.percents(), QStringLiteral("50 100 0 0 1 78 10 55"));
    // The adapter counts seconds and the dialog shows hours with four decimals: 5 / 3600 is
    // 0.00139, shown as 0.0014.
    QCOMPARE(d.time()->text(), QStringLiteral("0.0014"));
    QVERIFY(d.chainControlsEnabled());
    QCOMPARE(d.button("btnWriteCLO")->text(), QStringLiteral("Write"));
    QVERIFY(messages_->texts().isEmpty());
    QCOMPARE(d.chartPoints().at(1), QPointF(12, 100));
}

// The chain does not read the first hour, so the 33 entered by hand stays and acts as the lower
// limit for what arrives. The adapter's 30 and 20 for points 2 and 3 are lifted to 33, and from 35
// on the values pass unchanged.
void TestLumen::readRaisesHoursByTheOrderingRule()
{
    testing::Sim sim;
    const int hours[] = {0, 30, 20, 35, 36, 37, 38, 39};
    for (int k = 0; k < 8; ++k)
        sim.adapter.setParam(proto::CLOHour, 0, quint8(k), quint32(hours[k]));
    Dialog d(sim);
    d.hour(1)->setValue(33);
    d.press("btnReadCLO");
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnReadCLO")->text(), QStringLiteral("Read"), 8000);
    QCOMPARE(d.hours(), QStringLiteral("33 33 33 35 36 37 38 39"));
}

void TestLumen::writeChainWithDefaults()
{
    testing::Sim sim;
    Dialog d(sim);
    d.press("btnWriteCLO");
    QCOMPARE(d.button("btnWriteCLO")->text(), QStringLiteral("Writing"));
    QVERIFY(!d.button("btnReadCLO")->isEnabled());
    // The first hour stays open to edits during a write; writeChainTakesValuesWhenSent() uses that
    // to change the later hours in mid-chain.
    QVERIFY(d.hour(1)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnWriteCLO")->text(), QStringLiteral("Write"), 8000);
    QCOMPARE(sim.hexFrames(), kDefaultWriteFrames);
    QVERIFY(d.chainControlsEnabled());
    QVERIFY(messages_->texts().isEmpty());
    // 85 % of 255 is 216.75, rounded to 217, or D9 in the frame. This checks that the adapter
    // stored the value and did not just receive the frame.
    QCOMPARE(sim.adapter.param(proto::CLOLevel, 0, 7), 217u);
}

// Each step takes its value from the widgets at the moment it is sent, not from a copy made at the
// press. The longer pause of 150 ms leaves room to edit between two steps.
void TestLumen::writeChainTakesValuesWhenSent()
{
    proto::durations().chainStepMs = 150;
    testing::Sim sim;
    Dialog d(sim);
    // The blanks around the number have to be accepted; 12.5 hours times 3600 gives the 45000
    // seconds expected in the last frame.
    d.time()->setText(QStringLiteral(" 12.5 "));
    d.press("btnWriteCLO");
    // Three frames are out at this point: hour 0, level 0 and hour 1. Index 1 has therefore left
    // with its old 10, while index 2 has not been sent yet.
    QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), 3, 3000);
    // Raising the first hour raises the later ones, disabled or not; the steps
    // still to come send the raised values.
    d.hour(1)->setValue(45);
    d.percent(8)->setValue(10);
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnWriteCLO")->text(), QStringLiteral("Write"), 8000);
    const QStringList frames = sim.hexFrames();
    QCOMPARE(frames.at(0), QStringLiteral("FA 08 15 17 00 00 00 2E"));   // hour 0, whatever point 1 shows
    QCOMPARE(frames.at(2), QStringLiteral("FA 08 15 17 00 01 0A 39"));   // sent before the change
    QCOMPARE(frames.at(4), QStringLiteral("FA 08 15 17 00 02 2D 5D"));   // 45
    QCOMPARE(frames.at(15), QStringLiteral("FA 08 15 18 00 07 1A 50"));  // 10 % -> 26
    QCOMPARE(frames.at(16), QStringLiteral("FA 0A 15 19 00 00 00 AF C8 A9"));   // 45000 s
    QCOMPARE(sim.adapter.param(proto::CLOCurrentTime), 45000u);
}

// The third row is the smallest whole number of hours that no longer fits: 1193047 * 3600 is
// 4294969200, above the 32-bit limit of 4294967295, while 1193046 * 3600 is 4294965600 and still
// fits.
void TestLumen::operatingTimeTextRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    QTest::newRow("negative") << "-1";
    QTest::newRow("beyond 32 bits of seconds") << "1193047";
    QTest::newRow("infinite") << "inf";
}

void TestLumen::operatingTimeTextRefused()
{
    QFETCH(QString, text);
    testing::Sim sim;
    Dialog d(sim);
    d.time()->setText(text);
    d.press("btnWriteCLO");
    QTRY_COMPARE_WITH_TIMEOUT(messages_->texts(), QStringList{"Write failed"}, 8000);
    // The text is looked at only when its step comes, so the 16 hour and level frames have already
    // gone out and just the operating time frame is held back. A refused time does not undo the
    // points written before it.
    QCOMPARE(sim.hexFrames(), kDefaultWriteFrames.mid(0, 16));
    QVERIFY(d.chainControlsEnabled());
    QCOMPARE(d.button("btnWriteCLO")->text(), QStringLiteral("Write"));
    QCOMPARE(messages_->titles(), QStringList{"Tip"});
}

// Builds 21 rows: each chain is broken at its first, ninth and last exchange, in four ways for a
// read and three for a write, since the short reply is tried on reads alone. The row name carries
// button, direction and step, as in "btnReadCLO R8 no reply".
void TestLumen::failures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("step");   // 0-based exchange that fails
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    for (const char *button : {"btnReadCLO", "btnWriteCLO"}) {
        const bool read = QByteArray(button) == "btnReadCLO";
        const QString bad = read ? QStringLiteral("Read failed") : QStringLiteral("Write failed");
        for (int step : {0, 8, 16}) {
            const QString at = QStringLiteral("%1 %2%3 ").arg(QLatin1String(button)).arg(read ? 'R' : 'W').arg(step);
            QTest::newRow(qPrintable(at + "no reply")) << button << step << "silence" << bad;
            QTest::newRow(qPrintable(at + "bad status")) << button << step << "bad" << bad;
            if (read)
                QTest::newRow(qPrintable(at + "short")) << button << step << "short" << bad;
            QTest::newRow(qPrintable(at + "lost port")) << button << step << "lost"
                                                       << "Connection has been lost.";
        }
    }
}

// Whatever breaks a chain, the outcome has to be the same: one message, no further frame, and all
// buttons and boxes back in their idle state.
void TestLumen::failures()
{
    QFETCH(QString, button);
    QFETCH(int, step);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    testing::Sim sim;
    Dialog d(sim);
    const QString before = d.percents();
    if (kind == QLatin1String("lost")) {
        // The long pause gives a window in which to pull the port between two exchanges. After the
        // frame of the step before has arrived, 200 of the 400 ms are spent waiting, so its reply
        // is already handled and the next frame is not yet due.
        proto::durations().chainStepMs = 400;
        if (step > 0) {
            d.press(qPrintable(button));
            // Pulled out in the pause after the step before, once its reply was taken.
            QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), step, 8000);
            QTest::qWait(200);
        }
        sim.adapter.unplug();
        // For step 0 the port has to be gone before the press, or the first exchange would still
        // go through.
        if (step == 0)
            d.press(qPrintable(button));
    } else {
        sim::Fault fault(kind == QLatin1String("silence") ? sim::FaultKind::Silence
                         : kind == QLatin1String("bad")   ? sim::FaultKind::BadStatus
                                                          : sim::FaultKind::TooShort);
        // Steps count from 0 and frames from 1, so step 8 is the ninth frame. The exchanges before
        // it are answered normally.
        fault.fromFrame = step + 1;
        sim.adapter.addFault(fault);
        d.press(qPrintable(button));
    }
    QTRY_COMPARE_WITH_TIMEOUT(messages_->texts(), QStringList{message}, 12000);
    QTest::qWait(proto::durations().chainStepMs + 300);   // longer than a step: nothing follows the failure
    // A failing exchange still puts its own frame on the line, hence step + 1. With a lost port
    // that frame does not arrive, so the count stays at the frames sent before.
    QCOMPARE(sim.adapter.frameCount(), kind == QLatin1String("lost") ? step : step + 1);
    QCOMPARE(messages_->texts().size(), 1);
    QVERIFY(d.chainControlsEnabled());
    QCOMPARE(d.button("btnReadCLO")->text(), QStringLiteral("Read"));
    QCOMPARE(d.button("btnWriteCLO")->text(), QStringLiteral("Write"));
    // The first read exchange carries just the on/off state, so a failure there must leave the
    // percentages as they were. Later steps may already have replaced some of them.
    if (button == QLatin1String("btnReadCLO") && step == 0)
        QCOMPARE(d.percents(), before);
}

// After a success the button just used is disabled and the other one enabled. After any of the
// failures both stay usable, because the dialog has not learned the state. An empty frame column
// means that nothing may reach the adapter.
void TestLumen::enableAndDisable_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("enableAfter");
    QTest::addColumn<bool>("disableAfter");
    QTest::addColumn<QString>("message");
    QTest::newRow("enable") << "btnCLOEnable" << "" << "FA 07 15 16 00 01 2D" << false << true << "";
    QTest::newRow("disable") << "btnCLODisable" << "" << "FA 07 15 16 00 00 2C" << true << false << "";
    QTest::newRow("enable refused") << "btnCLOEnable" << "bad" << "FA 07 15 16 00 01 2D" << true << true << "Write failed";
    QTest::newRow("disable unanswered") << "btnCLODisable" << "silence" << "FA 07 15 16 00 00 2C" << true << true
                                        << "Write failed";
    QTest::newRow("enable, port lost") << "btnCLOEnable" << "lost" << "" << true << true << "Connection has been lost.";
}

void TestLumen::enableAndDisable()
{
    QFETCH(QString, button);
    QFETCH(QString, fault);
    QFETCH(QString, frame);
    QFETCH(bool, enableAfter);
    QFETCH(bool, disableAfter);
    QFETCH(QString, message);
    testing::Sim sim;
    Dialog d(sim);
    if (fault == QLatin1String("lost"))
        sim.adapter.unplug();
    else if (!fault.isEmpty())
        sim.adapter.addFault(fault == QLatin1String("bad") ? sim::FaultKind::BadStatus : sim::FaultKind::Silence);
    d.press(qPrintable(button));
    // No waiting here or in the message check: the single exchange, its failure included, is
    // finished when the press returns. The simulator's log is given up to a second to catch up.
    QCOMPARE(d.button("btnCLOEnable")->isEnabled(), enableAfter);
    QCOMPARE(d.button("btnCLODisable")->isEnabled(), disableAfter);
    QCOMPARE(messages_->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QTRY_COMPARE_WITH_TIMEOUT(sim.hexFrames(), frame.isEmpty() ? QStringList() : QStringList{frame}, 1000);
    QCOMPARE(d.button("btnCLOEnable")->text(), QStringLiteral("Enable"));
    QVERIFY(d.chainControlsEnabled());
}

// Closing has to cancel the step that is still waiting, and destroying the dialog afterwards must
// not leave a timer behind that fires into it.
void TestLumen::closingStopsAChain()
{
    proto::durations().chainStepMs = 200;
    testing::Sim sim;
    sim.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    Dialog d(sim);
    // The fault is in place only while the dialog opens; it goes before the press so that the
    // first three exchanges are answered.
    sim.adapter.clearFaults();
    d.press("btnReadCLO");
    QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), 3, 3000);
    d.window->close();
    // A fault that would make the next step fail and report: nothing may come.
    sim.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    // Four times the pause of 200 ms, so a step that had survived the close would have sent its
    // frame and, left unanswered, reported a failure by now.
    QTest::qWait(800);
    QCOMPARE(sim.adapter.frameCount(), 3);
    QVERIFY(messages_->texts().isEmpty());
    d.window.reset();   // nothing left to fire on a destroyed dialog
    QTest::qWait(300);
    QCOMPARE(sim.adapter.frameCount(), 3);
}

// Runs with the real pause, so the 16 gaps between 17 exchanges take at least 16 s per chain; the
// 25 s limits allow for that.
void TestLumen::roundTripAtRealPace()
{
    proto::durations() = proto::Durations();   // 1000 ms between exchanges
    testing::Sim sim;
    {
        Dialog writer(sim);
        const int hours[] = {0, 5, 9, 14, 60, 61, 90, 100};
        const int percents[] = {100, 95, 90, 30, 10, 55, 1, 0};
        for (int n = 8; n >= 1; --n)
            writer.percent(n)->setValue(percents[n - 1]);
        // Set from first to last, since each hour is limited by the one before it. Going
        // backwards, the 14 for point 4 would meet point 3 still at its default of 20 and be
        // raised to 20.
        for (int n = 1; n <= 8; ++n)
            writer.hour(n)->setValue(hours[n - 1]);
        writer.time()->setText(QStringLiteral("1234.5678"));
        writer.press("btnWriteCLO");
        // The widgets come back one by one as their values travel.
        QTRY_VERIFY_WITH_TIMEOUT(writer.percent(1)->isEnabled(), 3000);
        // The first percentage is free again after the second exchange, while the last one has to
        // wait for the sixteenth.
        QVERIFY(!writer.percent(8)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(writer.button("btnWriteCLO")->text(), QStringLiteral("Write"), 25000);
        const auto frames = sim.adapter.frames();
        QCOMPARE(frames.size(), 17);
        for (int i = 1; i < frames.size(); ++i)
            QVERIFY2(frames[i].atMs - frames[i - 1].atMs >= 1000, qPrintable(QString::number(i)));
        QVERIFY(messages_->texts().isEmpty());
    }
    // Clears the recorded frames so that the log holds just the read chain; the stored parameters
    // stay and are what the reader gets. The writer was destroyed with the inner scope, before the
    // second dialog is opened.
    sim.adapter.clearLog();
    Dialog reader(sim);
    reader.press("btnReadCLO");
    QTRY_COMPARE_WITH_TIMEOUT(reader.button("btnReadCLO")->text(), QStringLiteral("Read"), 25000);
    QCOMPARE(sim.hexFrames(), kReadFrames);
    QCOMPARE(reader.hours(), QStringLiteral("0 5 9 14 60 61 90 100"));
    QCOMPARE(reader.percents(), QStringLiteral("100 95 90 30 10 55 1 0"));
    // 1234.5678 hours is 4444444.08 s, stored as 4444444. Back in hours that is 1234.56778, which
    // shows the same four decimals.
    QCOMPARE(reader.time()->text(), QStringLiteral("1234.5678"));
    QVERIFY(messages_->texts().isEmpty());
}

// Opens the dialog twice from the main window and changes it each time. The second round must show
// 70 again, not the 99 left by the first, which proves that the dialog is not reused.
void TestLumen::mainWindowOpensAFreshDialogEachTime()
{
    testing::Bench bench;
    QVERIFY(bench.connect());
    QPushButton *addon = child<QPushButton>(bench.window.get(), "btnAddonFunctions");
    QVERIFY(!addon->isHidden());
    QStringList seen;
    for (int round = 0; round < 2; ++round) {
        // Has to be set up before the click, because the click blocks in the modal dialog's event
        // loop and the timer fires inside it. Capturing by reference works since the click returns
        // only after the dialog is closed, with all the locals still alive.
        QTimer::singleShot(100, [&] {
            auto *dialog = qobject_cast<WindowExtraFunctions *>(QApplication::activeModalWidget());
            if (!dialog) {
                // Recorded as text instead of asserted, because a check that fails inside the
                // lambda would return from the lambda alone. The comparison of the list after the
                // loop then reports it.
                seen.append(QStringLiteral("no modal dialog"));
                return;
            }
            auto *hour8 = child<QSpinBox>(dialog, "spinBoxCLOHour8");
            seen.append(QString::number(hour8->value()));
            hour8->setValue(99);
            // It talks on the main window's port.
            QTest::mouseClick(child<QPushButton>(dialog, "btnCLOEnable"), Qt::LeftButton);
            dialog->close();
        });
        QTest::mouseClick(addon, Qt::LeftButton);   // returns when the dialog is closed
    }
    QCOMPARE(seen, (QStringList{"70", "70"}));
    QCOMPARE(bench.tool.hexFrames(), (QStringList{"FA 07 15 16 00 01 2D", "FA 07 15 16 00 01 2D"}));
}

// The class with Q_OBJECT is declared in this .cpp file, so its moc code has to be included here,
// after the class definition.
ORVEX_TEST_MAIN(TestLumen)
#include "tst_lumen.moc"
