// The add-on dialog's smart timer dim tab: the step chart and the transfers,
// against the simulated driver on a pseudo-terminal.
#include "testmain.h"
#include "addonfunctions.h"
#include "durations.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtTest>

using namespace QtCharts;
using testing::child;

namespace {

// Page object over the dialog that reaches each widget by its object name, so a renamed widget in
// the form breaks the lookups here. Step numbers run from 1 to 5 as in those names, while the
// simulator's step index and the list passed to set() start at 0. values() and set() share the
// "hh:mm/percent/fade" notation, which lets a test compare what it typed with what came back.
struct Dialog : testing::AddonDialog {
    using AddonDialog::AddonDialog;
    QTimeEdit *time(int n) { return w<QTimeEdit>(QStringLiteral("timeEditSTDTime%1").arg(n)); }
    QSpinBox *percent(int n) { return w<QSpinBox>(QStringLiteral("spinBoxSTDPercent%1").arg(n)); }
    QSpinBox *fade(int n) { return w<QSpinBox>(QStringLiteral("spinBoxSTDFadeTime%1").arg(n)); }
    QComboBox *mode() { return w<QComboBox>(QStringLiteral("ComBoxSTDMode")); }
    QLineEdit *shift() { return w<QLineEdit>(QStringLiteral("lineEditSTDMidnightShift")); }
    // Fetched again on every call because a redraw puts a new QChart into the view, so a pointer
    // kept across a change of time, percent or mode may no longer be the one on display.
    QChart *chart() { return w<QChartView>(QStringLiteral("ChartViewSTD"))->chart(); }

    // "hh:mm" times, percents and fade times of the five steps, and the shift.
    QString values()
    {
        QStringList out{shift()->text()};
        for (int n = 1; n <= 5; ++n)
            out.append(QStringLiteral("%1/%2/%3").arg(time(n)->time().toString(QStringLiteral("hh:mm")))
                           .arg(percent(n)->value()).arg(fade(n)->value()));
        return out.join(QLatin1Char(' '));
    }
    // The list needs five entries of three parts each, since they are indexed without a check. The
    // shift is taken as text, so it goes into the line edit unconverted.
    void set(const QString &shiftText, const QStringList &steps)
    {
        shift()->setText(shiftText);
        for (int n = 1; n <= 5; ++n) {
            const QStringList parts = steps.at(n - 1).split(QLatin1Char('/'));
            time(n)->setTime(QTime::fromString(parts[0], QStringLiteral("hh:mm")));
            percent(n)->setValue(parts[1].toInt());
            fade(n)->setValue(parts[2].toInt());
        }
    }
    // True only if all sixteen value widgets are enabled: the shift plus time, percent and fade of
    // five steps. The mode box is left out because it stays usable while a chain runs.
    bool valueWidgetsEnabled()
    {
        bool all = shift()->isEnabled();
        for (int n = 1; n <= 5; ++n)
            all = all && time(n)->isEnabled() && percent(n)->isEnabled() && fade(n)->isEnabled();
        return all;
    }
    // The chart's points as "hours from the left end of the axis:level".
    QString chartPoints()
    {
        auto *axis = qobject_cast<QDateTimeAxis *>(chart()->axes(Qt::Horizontal).at(0));
        // Points are measured from the axis minimum because that moves with the mode: noon for
        // midnight centric, midnight otherwise. The x values are milliseconds, so with a noon
        // start a point at 18:00 gives 21600000 / 3600000 = 6.
        const qint64 x0 = axis->min().toMSecsSinceEpoch();
        QStringList out;
        for (const QPointF &p : static_cast<QLineSeries *>(chart()->series().at(0))->points())
            out.append(QStringLiteral("%1:%2").arg((p.x() - double(x0)) / 3600000.0).arg(p.y()));
        return out.join(QLatin1Char(' '));
    }
};

// The sixteen requests of a full read in the order they must be sent: the midnight shift, then
// time and level for each step in turn, then the five fade times together at the end.
const QStringList kReadFrames = {
    "FA 07 15 1E 10 00 44", "FA 07 15 1B 10 00 41", "FA 07 15 1C 10 00 42", "FA 07 15 1B 10 01 42",
    "FA 07 15 1C 10 01 43", "FA 07 15 1B 10 02 43", "FA 07 15 1C 10 02 44", "FA 07 15 1B 10 03 44",
    "FA 07 15 1C 10 03 45", "FA 07 15 1B 10 04 45", "FA 07 15 1C 10 04 46", "FA 07 15 1D 10 00 43",
    "FA 07 15 1D 10 01 44", "FA 07 15 1D 10 02 45", "FA 07 15 1D 10 03 46", "FA 07 15 1D 10 04 47"};

}  // namespace

// Each test starts its own simulator and then a dialog on it, presses buttons by name and checks
// the frames logged, the widget values and the messages caught. The tests depend on the durations
// and the message catcher that init() sets up before each test and each data row.
class TestSmartTimer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chart_data();
    void chart();
    void chartAxes();
    void fadeAndShiftDoNotRedraw();
    void readChain();
    void readKeepsTheTimeBaseOfItsStart();
    void writeChainFrames();
    void writeWorksOutTimeBaseAtEachExchange();
    void chainFailures_data();
    void chainFailures();
    void midnightShiftRefused_data();
    void midnightShiftRefused();
    void modeWrite_data();
    void modeWrite();
    void modeReadBack_data();
    void modeReadBack();
    void closingStopsAChain();
    void roundTripMidnightCentric();
    void roundTripAtRealPace();

private:
    std::unique_ptr<testing::MessageCatcher> messages_;
};

void TestSmartTimer::init()
{
    // The durations are one shared object, so they are put back to their defaults before the step
    // is shortened. At 40 ms a chain of sixteen exchanges ends well within the 8000 ms the tests
    // allow; a test that must step in mid-chain sets a longer step itself.
    proto::durations() = proto::Durations();
    proto::durations().chainStepMs = 40;
    messages_.reset(new testing::MessageCatcher);
}

void TestSmartTimer::cleanup()
{
    messages_.reset();
    // Some tests change the durations in their body, and QtTest runs cleanup() even after a failed
    // check, so the change can't reach the next test.
    proto::durations() = proto::Durations();
}

void TestSmartTimer::chart_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("steps");   // time/percent/fade; empty: the form's defaults
    QTest::addColumn<QString>("points");
    // Outside midnight centric mode each time is a length and the edges are running sums: 2,
    // 2+5=7, 7+9=16, 16+12=28, 28+0=28. Each edge has two points, the old level and the new one.
    // The closing point sits at hour 24 even when the sum has passed it, so here the line runs
    // back from 28 to 24.
    QTest::newRow("defaults, Disable") << 0 << QStringList()
        << "0:10 2:10 2:20 7:20 7:30 16:30 16:40 28:40 28:50 28:50 24:50";
    QTest::newRow("fixed timer, one hour each") << 1
        << QStringList{"01:00/100/1", "01:00/80/1", "01:00/60/1", "01:00/40/1", "01:00/20/1"}
        << "0:100 1:100 1:80 2:80 2:60 3:60 3:40 4:40 4:20 5:20 24:20";
    // Here the times are clock times counted from noon: 18:00 is 6, 22:00 is 10, 00:00 is 12,
    // 04:00 is 16 and 06:00 is 18. The line starts at the last step's level, which holds until
    // step 1 begins.
    QTest::newRow("midnight centric evening to morning") << 2
        << QStringList{"18:00/100/1", "22:00/80/1", "00:00/50/1", "04:00/30/1", "06:00/100/1"}
        << "0:100 6:100 6:100 10:100 10:80 12:80 12:50 16:50 16:30 18:30 18:100 24:100";
    // The defaults 02:00, 05:00, 09:00, 12:00 and 00:00 become 14, 17, 21, 0 and 12, and the
    // points keep the order of the steps, so the line jumps back from 21 to 0.
    QTest::newRow("midnight centric defaults, out of order, never sorted") << 2 << QStringList()
        << "0:50 14:50 14:10 17:10 17:20 21:20 21:30 0:30 0:40 12:40 12:50 24:50";
    // Noon belongs to the left end, so 12:00 gives 0 and not 24. The minute before it lands at the
    // far right: 23 + 59/60 prints as 23.9833.
    QTest::newRow("midnight centric ends of the axis") << 2
        << QStringList{"12:00/10/1", "13:00/20/1", "14:00/30/1", "15:00/40/1", "11:59/50/1"}
        << "0:50 0:50 0:10 1:10 1:20 2:20 2:30 3:30 3:40 23.9833:40 23.9833:50 24:50";
    // The sums 10, 20, 30, 31 and 32 go past the day without being clipped or scaled, and the last
    // point still returns to 24.
    QTest::newRow("ratio rescale, lengths over a day") << 3
        << QStringList{"10:00/10/1", "10:00/20/1", "10:00/30/1", "01:00/40/1", "01:00/100/1"}
        << "0:10 10:10 10:20 20:20 20:30 30:30 30:40 31:40 31:100 32:100 24:100";
}

void TestSmartTimer::chart()
{
    QFETCH(int, mode);
    QFETCH(QStringList, steps);
    QFETCH(QString, points);
    testing::Sim sim;
    Dialog d(sim);
    // A row without steps leaves the form's own values in place, so those expected points also pin
    // the form's defaults.
    if (!steps.isEmpty())
        d.set(QStringLiteral("0"), steps);
    d.mode()->setCurrentIndex(mode);
    QCOMPARE(d.chartPoints(), points);
}

void TestSmartTimer::chartAxes()
{
    testing::Sim sim;
    Dialog d(sim);
    // Index 2 is the one mode with a noon start; index 0 stands for those that start at midnight.
    for (int mode : {0, 2}) {
        d.mode()->setCurrentIndex(mode);
        auto *x = qobject_cast<QDateTimeAxis *>(d.chart()->axes(Qt::Horizontal).at(0));
        auto *y = qobject_cast<QCategoryAxis *>(d.chart()->axes(Qt::Vertical).at(0));
        QVERIFY(x && y);
        // Noon on 1 January puts the midnight that begins 2 January, the left end in the other
        // modes, at the middle of the midnight centric axis.
        const QDateTime left = mode == 2 ? QDateTime(QDate(1970, 1, 1), QTime(12, 0))
                                         : QDateTime(QDate(1970, 1, 2), QTime(0, 0));
        QCOMPARE(x->min(), left);
        QCOMPARE(x->max(), left.addDays(1));
        // Thirteen ticks make twelve gaps, so the 24 hours are labelled every two hours.
        QCOMPARE(x->tickCount(), 13);
        QCOMPARE(x->format(), QStringLiteral("hh:mm"));
        QCOMPARE(x->titleText(), QStringLiteral("Operation Time (HH:MM)"));
        QCOMPARE(y->categoriesLabels(), (QStringList{"0", "20", "40", "60", "80", "100"}));
        QCOMPARE(y->min(), 0.0);
        QCOMPARE(y->max(), 100.0);
        QVERIFY(!d.chart()->legend()->isVisible());
        QCOMPARE(static_cast<QLineSeries *>(d.chart()->series().at(0))->color(), QColor(0x47, 0xA3, 0xFF));
    }
}

void TestSmartTimer::fadeAndShiftDoNotRedraw()
{
    testing::Sim sim;
    Dialog d(sim);
    QChart *before = d.chart();
    d.fade(3)->setValue(7);
    d.shift()->setText(QStringLiteral("30"));
    // A redraw shows up as a different chart object, so an unchanged pointer means that neither
    // edit caused one. The percent change below shows that this check does notice a redraw.
    QCOMPARE(d.chart(), before);
    d.percent(3)->setValue(99);
    QVERIFY(d.chart() != before);
}

void TestSmartTimer::readChain()
{
    testing::Sim sim;
    sim.adapter.setParam(proto::STDMidnightShift, 0, 0, 45);
    // One unit is six minutes, counted from 00:00 in the mode used here: 20 is 02:00 and 3 is
    // 00:18. 240 is a full day and shows as 00:00, and 255 is 25.5 hours, which wraps to 01:30.
    const int times[] = {20, 255, 120, 3, 240};
    // Levels run from 0 to 255 and are shown as whole percents: 26 * 100 / 255 is about 10.2 and
    // shows as 10, 128 is about 50.2 and shows as 50.
    const int levels[] = {26, 255, 128, 0, 51};
    // Raw fade times are ten times the number shown, and the values in between pin the rounding:
    // 15 shows as 2 and 5 as 0. 255 shows as 10, the same as 100.
    const int fades[] = {10, 15, 5, 255, 100};
    for (int k = 0; k < 5; ++k) {
        sim.adapter.setParam(proto::STDTime, 0, quint8(k), quint32(times[k]));
        sim.adapter.setParam(proto::STDLevel, 0, quint8(k), quint32(levels[k]));
        sim.adapter.setParam(proto::STDFadeTime, 0, quint8(k), quint32(fades[k]));
    }
    Dialog d(sim);
    d.mode()->setCurrentIndex(1);
    d.press("btnReadSTD");
    // The chain runs on after the click returns, so the busy state can be checked here: the
    // caption changes and the other chain's button is locked, while the mode controls stay free.
    QCOMPARE(d.button("btnReadSTD")->text(), QStringLiteral("Reading"));
    QVERIFY(!d.button("btnWriteSTD")->isEnabled());
    QVERIFY(d.mode()->isEnabled() && d.button("btnWriteSTDMode")->isEnabled());
    // The caption returning to "Read" marks the end of the chain, so the frames and values are
    // compared only after it.
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnReadSTD")->text(), QStringLiteral("Read"), 8000);
    QCOMPARE(sim.hexFrames(), kReadFrames);
    QCOMPARE(d.values(), QStringLiteral("45 02:00/10/1 01:30/100/2 12:00/50/0 00:18/0/10 00:00/20/10"));
    QVERIFY(d.valueWidgetsEnabled());
    QVERIFY(d.button("btnWriteSTD")->isEnabled());
    QVERIFY(messages_->texts().isEmpty());
}

void TestSmartTimer::readKeepsTheTimeBaseOfItsStart()
{
    // The longer step leaves time to change the mode between two exchanges. The wait below polls
    // for an exact frame count, so a fast chain could run past 2 between polls and never match.
    proto::durations().chainStepMs = 150;
    testing::Sim sim;
    // 120 units are 12 hours, which is 00:00 counted from noon but 12:00 counted from midnight.
    // Steps read after the switch would show 12:00 if the base were looked up again for each
    // reply.
    for (int k = 0; k < 5; ++k)
        sim.adapter.setParam(proto::STDTime, 0, quint8(k), 120);
    Dialog d(sim);
    d.mode()->setCurrentIndex(2);
    d.press("btnReadSTD");
    QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), 2, 3000);
    d.mode()->setCurrentIndex(1);   // too late for this read
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnReadSTD")->text(), QStringLiteral("Read"), 8000);
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(d.time(n)->time(), QTime(0, 0));
}

void TestSmartTimer::writeChainFrames()
{
    testing::Sim sim;
    Dialog d(sim);
    d.mode()->setCurrentIndex(1);
    d.press("btnWriteSTD");
    QCOMPARE(d.button("btnWriteSTD")->text(), QStringLiteral("Writing"));
    QVERIFY(!d.button("btnReadSTD")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnWriteSTD")->text(), QStringLiteral("Write"), 8000);
    // The form's defaults go out in the same order as a read. Times are in units of six minutes,
    // so 05:00 is 50 or hex 32. The levels fix how halves fall: 10 % is 25.5 and goes out as 26,
    // 30 % is 76.5 and goes out as 76, 50 % is 127.5 and goes out as 128.
    QCOMPARE(sim.hexFrames(), (QStringList{
        "FA 07 15 1E 00 00 34",                               // midnight shift 0
        "FA 08 15 1B 00 00 14 46", "FA 08 15 1C 00 00 1A 4D",  // step 1: 02:00, 10 %
        "FA 08 15 1B 00 01 32 65", "FA 08 15 1C 00 01 33 67",  // step 2: 05:00, 20 %
        "FA 08 15 1B 00 02 5A 8E", "FA 08 15 1C 00 02 4C 81",  // step 3: 09:00, 30 %
        "FA 08 15 1B 00 03 78 AD", "FA 08 15 1C 00 03 66 9C",  // step 4: 12:00, 40 %
        "FA 08 15 1B 00 04 00 36", "FA 08 15 1C 00 04 80 B7",  // step 5: 00:00, 50 %
        "FA 08 15 1D 00 00 0A 3E", "FA 08 15 1D 00 01 0A 3F", "FA 08 15 1D 00 02 0A 40",
        "FA 08 15 1D 00 03 0A 41", "FA 08 15 1D 00 04 0A 42"}));
    const auto frames = sim.adapter.frames();
    // The shift is followed by step 1 after the short pause, not the timer.
    QVERIFY(frames[1].atMs - frames[0].atMs >= proto::durations().chainShortPauseMs);
    QVERIFY(d.valueWidgetsEnabled());
    QVERIFY(d.button("btnReadSTD")->isEnabled());
    QVERIFY(messages_->texts().isEmpty());
}

// The counterpart of the read case: a write looks at the mode again for each time it sends, so a
// switch in mid-chain changes the steps that are still to come.
void TestSmartTimer::writeWorksOutTimeBaseAtEachExchange()
{
    proto::durations().chainStepMs = 150;
    testing::Sim sim;
    Dialog d(sim);
    // All steps hold the same time, so a difference between the time frames can come only from the
    // mode.
    d.set(QStringLiteral("255"), {"18:00/10/1", "18:00/10/1", "18:00/10/1", "18:00/10/1", "18:00/10/1"});
    d.mode()->setCurrentIndex(1);
    d.press("btnWriteSTD");
    // Three frames are the shift and step 1's time and level, so the next one to go out is step
    // 2's time, checked below as frame 3.
    QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), 3, 3000);
    d.mode()->setCurrentIndex(2);   // the time steps still to come use 12:00 as the base
    QTRY_COMPARE_WITH_TIMEOUT(d.button("btnWriteSTD")->text(), QStringLiteral("Write"), 8000);
    const QStringList frames = sim.hexFrames();
    QCOMPARE(frames.at(0), QStringLiteral("FA 07 15 1E 00 FF 33"));
    QCOMPARE(frames.at(1), QStringLiteral("FA 08 15 1B 00 00 B4 E6"));   // 18:00 from 00:00: 180
    QCOMPARE(frames.at(3), QStringLiteral("FA 08 15 1B 00 01 3C 6F"));   // 18:00 from 12:00: 60
}

void TestSmartTimer::chainFailures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    for (const char *button : {"btnReadSTD", "btnWriteSTD"}) {
        const bool read = QByteArray(button) == "btnReadSTD";
        const QString bad = read ? QStringLiteral("Read failed") : QStringLiteral("Write failed");
        QTest::newRow(qPrintable(QString::fromLatin1(button) + " no reply")) << button << "silence" << bad;
        QTest::newRow(qPrintable(QString::fromLatin1(button) + " bad status")) << button << "bad" << bad;
        // The short reply is tried for the read chain only, which makes four rows for reading and
        // three for writing.
        if (read)
            QTest::newRow(qPrintable(QString::fromLatin1(button) + " short")) << button << "short" << bad;
        QTest::newRow(qPrintable(QString::fromLatin1(button) + " lost port")) << button << "lost"
                                                                              << "Connection has been lost.";
    }
}

void TestSmartTimer::chainFailures()
{
    QFETCH(QString, button);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // Counted from 1, the exchanges are the shift, step 1's time, step 1's level, step 2's time
    // and step 2's level. The failure therefore hits step 2 between its time and its level, which
    // is what the last checks rely on.
    constexpr int failing = 5;   // the fifth exchange
    testing::Sim sim;
    sim.adapter.setParam(proto::STDMidnightShift, 0, 0, 7);
    for (int k = 0; k < 5; ++k) {
        sim.adapter.setParam(proto::STDTime, 0, quint8(k), 10);
        sim.adapter.setParam(proto::STDLevel, 0, quint8(k), 255);
    }
    Dialog d(sim);
    if (kind == QLatin1String("lost")) {
        // With 400 ms between exchanges, the 200 ms wait after the fourth frame lets its reply be
        // handled and still ends before the fifth is due, so the port goes away between two
        // exchanges.
        proto::durations().chainStepMs = 400;
        d.press(qPrintable(button));
        QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), failing - 1, 5000);
        QTest::qWait(200);
        sim.adapter.unplug();
    } else {
        sim::Fault fault(kind == QLatin1String("silence") ? sim::FaultKind::Silence
                         : kind == QLatin1String("bad")   ? sim::FaultKind::BadStatus
                                                          : sim::FaultKind::TooShort);
        fault.fromFrame = failing;
        sim.adapter.addFault(fault);
        d.press(qPrintable(button));
    }
    QTRY_COMPARE_WITH_TIMEOUT(messages_->texts(), QStringList{message}, 8000);
    // Waits longer than one step, so a chain that carried on after the failure would show up as an
    // extra frame or a second message.
    QTest::qWait(proto::durations().chainStepMs + 300);
    // With the port gone the fifth request never reaches the simulator; in the other cases it is
    // logged and only its reply is missing or bad.
    QCOMPARE(sim.adapter.frameCount(), kind == QLatin1String("lost") ? failing - 1 : failing);
    QVERIFY(d.valueWidgetsEnabled());
    QVERIFY(d.button("btnReadSTD")->isEnabled() && d.button("btnWriteSTD")->isEnabled());
    QCOMPARE(d.button("btnReadSTD")->text(), QStringLiteral("Read"));
    QCOMPARE(d.button("btnWriteSTD")->text(), QStringLiteral("Write"));
    if (button == QLatin1String("btnReadSTD")) {
        // The shift, step 1 and step 2's time came from the driver; the rest as before.
        QCOMPARE(d.values(), QStringLiteral("7 01:00/100/1 01:00/20/1 09:00/30/1 12:00/40/1 00:00/50/1"));
    } else {
        // Step 2's default of 05:00 is 50 units, while its level still has the 255 set at the
        // start. A failed write is not rolled back.
        QCOMPARE(sim.adapter.param(proto::STDTime, 0, 1), 50u);      // written before the failure
        QCOMPARE(sim.adapter.param(proto::STDLevel, 0, 1), 255u);    // not written
    }
}

// Each text must be turned down as a whole: nothing is clamped, as 256 shows, or cut to its whole
// part, as 1.5 shows.
void TestSmartTimer::midnightShiftRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "ten";
    QTest::newRow("negative") << "-1";
    QTest::newRow("above 255") << "256";
    QTest::newRow("fraction") << "1.5";
}

void TestSmartTimer::midnightShiftRefused()
{
    QFETCH(QString, text);
    testing::Sim sim;
    Dialog d(sim);
    d.shift()->setText(text);
    d.press("btnWriteSTD");
    // Compared without waiting, because the refusal has to come during the click, before the chain
    // starts. The pause that follows confirms that no frame was sent.
    QCOMPARE(messages_->texts(), QStringList{"Midnight shift must be a whole number from 0 to 255"});
    QTest::qWait(200);
    QCOMPARE(sim.adapter.frameCount(), 0);
    QVERIFY(d.valueWidgetsEnabled());
    QVERIFY(d.button("btnReadSTD")->isEnabled() && d.button("btnWriteSTD")->isEnabled());
    QCOMPARE(d.button("btnWriteSTD")->text(), QStringLiteral("Write"));
}

void TestSmartTimer::modeWrite_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("message");
    // One choice in the box becomes two writes, first the mode and then the enable flag. Index 0
    // sends 0 for both; indexes 1 to 3 send index - 1 as the mode and 1 as the flag, so ratio
    // rescale at index 3 sends 2 and 1.
    QTest::newRow("Disable") << 0 << "" << QStringList{"FA 07 15 1F 00 00 35", "FA 07 15 1A 00 00 30"} << "";
    QTest::newRow("Fixed timer") << 1 << "" << QStringList{"FA 07 15 1F 00 00 35", "FA 07 15 1A 00 01 31"} << "";
    QTest::newRow("Midnight centric") << 2 << "" << QStringList{"FA 07 15 1F 00 01 36", "FA 07 15 1A 00 01 31"} << "";
    QTest::newRow("Ratio rescale") << 3 << "" << QStringList{"FA 07 15 1F 00 02 37", "FA 07 15 1A 00 01 31"} << "";
    // The flag is written only after the mode was accepted, so a bad first reply leaves a single
    // frame.
    QTest::newRow("bad first reply: nothing more") << 0 << "first" << QStringList{"FA 07 15 1F 00 00 35"}
                                                   << "Write failed";
    QTest::newRow("bad second reply") << 2 << "second" << QStringList{"FA 07 15 1F 00 01 36", "FA 07 15 1A 00 01 31"}
                                      << "Write failed";
    QTest::newRow("port lost") << 1 << "lost" << QStringList() << "Connection has been lost.";
}

void TestSmartTimer::modeWrite()
{
    QFETCH(int, index);
    QFETCH(QString, fault);
    QFETCH(QStringList, frames);
    QFETCH(QString, message);
    testing::Sim sim;
    Dialog d(sim);
    d.mode()->setCurrentIndex(index);
    if (fault == QLatin1String("lost")) {
        sim.adapter.unplug();
    } else if (!fault.isEmpty()) {
        sim::Fault bad(sim::FaultKind::BadStatus);
        bad.fromFrame = fault == QLatin1String("first") ? 1 : 2;
        sim.adapter.addFault(bad);
    }
    d.press("btnWriteSTDMode");
    // There is no retry here: the click must not return before both replies have been judged,
    // unlike the chains, which run on afterwards.
    QCOMPARE(messages_->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QTRY_COMPARE_WITH_TIMEOUT(sim.hexFrames(), frames, 1000);
    // The frames are compared again after a pause to catch a late extra one, which matters most in
    // the rows where the write must stop early.
    QTest::qWait(200);
    QCOMPARE(sim.hexFrames(), frames);
    // Only the rows that sent both frames have a gap to measure.
    if (frames.size() == 2) {
        const auto logged = sim.adapter.frames();
        QVERIFY(logged[1].atMs - logged[0].atMs >= proto::durations().chainShortPauseMs);
    }
    // The box keeps the user's choice whether the write succeeded or failed.
    QCOMPARE(d.mode()->currentIndex(), index);
}

void TestSmartTimer::modeReadBack_data()
{
    QTest::addColumn<int>("enable");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("message");
    // With the flag off the box shows index 0 whatever the mode says, hence the stored mode of 1.
    // With it on, the index is the mode plus 1, so 0, 1 and 2 show as 1, 2 and 3.
    QTest::newRow("off") << 0 << 1 << "" << 0 << "";
    QTest::newRow("fixed") << 1 << 0 << "" << 1 << "";
    QTest::newRow("midnight centric") << 1 << 1 << "" << 2 << "";
    QTest::newRow("ratio rescale") << 1 << 2 << "" << 3 << "";
    // Mode 3 has no entry in the box, so it counts as a failed read although the driver answered
    // properly.
    QTest::newRow("unknown mode") << 1 << 3 << "" << 3 << "Read failed";
    QTest::newRow("enable unanswered") << 1 << 1 << "silence" << 3 << "Read failed";
    QTest::newRow("mode short") << 1 << 1 << "short" << 3 << "Read failed";
    QTest::newRow("port lost") << 1 << 1 << "lost" << 3 << "Connection has been lost.";
}

void TestSmartTimer::modeReadBack()
{
    QFETCH(int, enable);
    QFETCH(int, mode);
    QFETCH(QString, fault);
    QFETCH(int, shown);
    QFETCH(QString, message);
    testing::Sim sim;
    sim.adapter.setParam(proto::STDEnable, 0, 0, quint32(enable));
    sim.adapter.setParam(proto::STDMode, 0, 0, quint32(mode));
    Dialog d(sim);
    // Starts from index 3 so that the failure rows, which expect 3, show that a failed read leaves
    // the box alone.
    d.mode()->setCurrentIndex(3);
    if (fault == QLatin1String("lost")) {
        sim.adapter.unplug();
    } else if (fault == QLatin1String("silence")) {
        sim.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    } else if (fault == QLatin1String("short")) {
        sim::Fault f(sim::FaultKind::TooShort);
        // The flag is read first and the mode second, so the second frame is the one to spoil for
        // the mode.
        f.fromFrame = 2;
        sim.adapter.addFault(f);
    }
    d.press("btnReadSTDMode");
    QCOMPARE(d.mode()->currentIndex(), shown);
    QCOMPARE(messages_->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    // Both requests are expected in every row without a fault, so the mode is read even when the
    // timer is off.
    if (fault.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(sim.hexFrames(), (QStringList{"FA 07 15 1A 10 00 40", "FA 07 15 1F 10 00 45"}), 1000);
}

void TestSmartTimer::closingStopsAChain()
{
    proto::durations().chainStepMs = 200;
    testing::Sim sim;
    Dialog d(sim);
    d.press("btnWriteSTD");
    QTRY_COMPARE_WITH_TIMEOUT(sim.adapter.frameCount(), 3, 3000);
    d.window->reject();
    // Added after the dialog is closed, so any exchange that still went out would get no reply and
    // raise a message as well as add to the frame count.
    sim.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    // 700 ms covers more than three steps of 200 ms, enough for a chain still running to show
    // itself.
    QTest::qWait(700);
    QCOMPARE(sim.adapter.frameCount(), 3);
    QVERIFY(messages_->texts().isEmpty());
}

void TestSmartTimer::roundTripMidnightCentric()
{
    testing::Sim sim;
    // The times are whole multiples of six minutes, as others could not survive the trip: 04:06 is
    // 161 units from noon and 11:54 is 239. The fades take in both 0 and 10.
    const QStringList steps{"18:00/100/0", "22:30/75/3", "00:00/50/10", "04:06/33/5", "11:54/0/7"};
    {
        Dialog writer(sim);
        writer.mode()->setCurrentIndex(2);
        writer.set(QStringLiteral("90"), steps);
        writer.press("btnWriteSTD");
        QTRY_COMPARE_WITH_TIMEOUT(writer.button("btnWriteSTD")->text(), QStringLiteral("Write"), 8000);
    }
    Dialog reader(sim);
    // The driver holds offsets and not clock times, so the reader must use the same mode as the
    // writer to get the same times.
    reader.mode()->setCurrentIndex(2);
    reader.press("btnReadSTD");
    QTRY_COMPARE_WITH_TIMEOUT(reader.button("btnReadSTD")->text(), QStringLiteral("Read"), 8000);
    QCOMPARE(reader.values(), QStringLiteral("90 ") + steps.join(QLatin1Char(' ')));
    QVERIFY(messages_->texts().isEmpty());
}

void TestSmartTimer::roundTripAtRealPace()
{
    // Undoes the short step from init(), so this test runs at the default pace. Each of the two
    // chains then takes about 15 seconds, hence the 25000 ms limits.
    proto::durations() = proto::Durations();   // 1000 ms between exchanges
    testing::Sim sim;
    QString written;
    {
        Dialog writer(sim);
        writer.mode()->setCurrentIndex(1);
        writer.shift()->setText(QStringLiteral("255"));
        writer.fade(5)->setValue(10);
        // Taken before the click, so it records what was entered and not what the widgets hold
        // after the chain.
        written = writer.values();
        writer.press("btnWriteSTD");
        // Widgets come back one at a time as their own exchange completes: step 1's time is the
        // second of the sixteen, step 5's fade the last, so one is free while the other is still
        // locked.
        QTRY_VERIFY_WITH_TIMEOUT(writer.time(1)->isEnabled(), 3000);
        QVERIFY(!writer.fade(5)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(writer.button("btnWriteSTD")->text(), QStringLiteral("Write"), 25000);
        const auto frames = sim.adapter.frames();
        QCOMPARE(frames.size(), 16);
        // Starts at 2 because the gap between the shift and step 1's time is the short pause, not
        // a full step.
        for (int i = 2; i < frames.size(); ++i)
            QVERIFY2(frames[i].atMs - frames[i - 1].atMs >= 1000, qPrintable(QString::number(i)));
        // The examples, byte for byte.
        const QStringList hex = sim.hexFrames();
        for (const char *example : {"FA 07 15 1E 00 FF 33", "FA 08 15 1B 00 00 14 46", "FA 08 15 1C 00 00 1A 4D",
                                    "FA 08 15 1D 00 00 0A 3E"})
            QVERIFY2(hex.contains(QLatin1String(example)), example);
    }
    // Drops the sixteen write frames, so the log compared below holds the read requests alone.
    sim.adapter.clearLog();
    Dialog reader(sim);
    reader.mode()->setCurrentIndex(1);
    reader.press("btnReadSTD");
    QTRY_COMPARE_WITH_TIMEOUT(reader.button("btnReadSTD")->text(), QStringLiteral("Read"), 25000);
    QCOMPARE(sim.hexFrames(), kReadFrames);
    QCOMPARE(reader.values(), written);
    QVERIFY(messages_->texts().isEmpty());
}

// The test class is declared in this source file, so its moc output has to be included below for
// the Q_OBJECT code to be built.
ORVEX_TEST_MAIN(TestSmartTimer)
#include "tst_smarttimer.moc"
