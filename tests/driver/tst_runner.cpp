// The runner against a scripted link: each expected frame in, a canned reply
// out, so its paths (read-back, mismatch, skipped step, clean-up, lost port,
// cancellation, where a driver stands) are checked without a port.
#include "testmain.h"
#include "detection.h"
#include "durations.h"
#include "firmware.h"
#include "testsupport.h"
#include "runner.h"
#include "scriptedlink.h"
#include "wait.h"

#include <QtTest>

#include <thread>

using testing::ScriptedLink;

namespace {

driver::Plan planOf(std::initializer_list<driver::Step> steps)
{
    driver::Plan p;
    for (const driver::Step &s : steps)
        p.append(s);
    return p;
}

}  // namespace

class TestRunner : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row. The durations
    // are shared by the whole process, so without the reset a pause shortened by one test would
    // carry over into the next.
    void init()
    {
        proto::durations() = proto::Durations();
    }
    void outcomes_data();
    void outcomes();
    void readBackMismatchNamesBothValues();
    void outcomeWords_data();
    void outcomeWords();
    void failedBaudCheckLeavesOutTheBaudCommand();
    void failedDownloadSendsTheBaudReset();
    void progressCountsStages();
    void cancelStopsBetweenStepsAndInPauses();
    void promptCanGiveUp();
    void waitRunsOutOrStopsEarly_data();
    void waitRunsOutOrStopsEarly();
    void whereTheDriverStands_data();
    void whereTheDriverStands();
};

// Replies are hex text: the first byte is the status, 01 for accepted and 00 for refused, and data
// follows. An empty string scripts silence, and LOST a port that fails during the wait.
void TestRunner::outcomes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("words");
    QTest::newRow("good") << "010203" << int(proto::Outcome::Ok) << "";
    QTest::newRow("silence") << "" << int(proto::Outcome::NoReply) << "no reply to the device address read, CH02";
    QTest::newRow("status 0 with data") << "000203" << int(proto::Outcome::BadStatus)
                                        << "the driver refused the device address read, CH02";
    QTest::newRow("status alone") << "01" << int(proto::Outcome::TooShort)
                                  << "reply too short to the device address read, CH02";
    // The status is good here, but the address needs two data bytes, so a half-filled value must
    // be reported as too short and not returned.
    QTest::newRow("one data byte of two") << "0102" << int(proto::Outcome::TooShort)
                                          << "reply too short to the device address read, CH02";
    QTest::newRow("port fails in the wait") << "LOST" << int(proto::Outcome::LostConnection)
                                            << "connection lost at the device address read, CH02";
}

void TestRunner::outcomes()
{
    QFETCH(QString, reply);
    QFETCH(int, outcome);
    QFETCH(QString, words);
    // Address read of channel 1: FA 07 15 01 11 00 28.
    ScriptedLink link({{"FA 07 15 01 11 00 28", reply}});
    driver::Runner runner(link);
    // Channels count from 0 in the code and from 1 in messages, so channel 1 appears as CH02 in
    // the expected words.
    driver::Step read = driver::readStep(driver::kAddress, 1);
    // The key is the name under which the runner files the value it read; the checks at the end
    // look it up by the same text.
    read.key = QStringLiteral("address[1]");
    const driver::RunResult r = runner.run(planOf({read}));
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(driver::describeFailure(r), words);
    QCOMPARE(link.polled, QVector<int>{10});
    QVERIFY(link.allUsed());
    // The data bytes after the status are joined high byte first: 02 03 gives 0x0203, which is
    // 515. A failed read must leave no entry at all, so that a caller cannot take a default for a
    // real address.
    if (r.ok())
        QCOMPARE(r.values.value(QStringLiteral("address[1]")), quint32(0x0203));
    else
        QVERIFY(!r.values.contains(QStringLiteral("address[1]")));
}

// The Ok row has an empty phrase because there is no failure to describe. The mismatch row is the
// one whose phrase uses the two numbers, 100 written and 99 reported; the others ignore them.
void TestRunner::outcomeWords_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("atStep");
    const QString step = QStringLiteral("output current write, CH02");
    QTest::newRow("ok") << int(proto::Outcome::Ok) << "ok" << "";
    QTest::newRow("lost") << int(proto::Outcome::LostConnection) << "lost connection"
                          << "connection lost at the " + step;
    QTest::newRow("silent") << int(proto::Outcome::NoReply) << "no reply" << "no reply to the " + step;
    QTest::newRow("refused") << int(proto::Outcome::BadStatus) << "bad status" << "the driver refused the " + step;
    QTest::newRow("short") << int(proto::Outcome::TooShort) << "too short" << "reply too short to the " + step;
    QTest::newRow("mismatch") << int(proto::Outcome::Mismatch) << "mismatch"
                              << step + ": wrote 100, driver reports 99";
    QTest::newRow("busy") << int(proto::Outcome::Busy) << "port busy" << "port busy at the " + step;
}

void TestRunner::outcomeWords()
{
    // The word alone (orvex-cli ports, the station) and the phrase at a step
    // (every failed run) come from the same words.
    QFETCH(int, outcome);
    QFETCH(QString, word);
    QFETCH(QString, atStep);
    const auto o = proto::Outcome(outcome);
    QCOMPARE(driver::describe(o), word);
    QCOMPARE(driver::describe(o, QStringLiteral("output current write, CH02"), 100, 99), atStep);
    driver::RunResult r;
    r.outcome = o;
    r.failedWhat = QStringLiteral("output current write, CH02");
    r.expected = 100;
    r.got = 99;
    QCOMPARE(driver::describeFailure(r), atStep);
    // Cancellation wins over the outcome. The row's outcome is still set in r, yet for every row
    // the text must become the interruption with the number of steps done.
    r.cancelled = true;
    r.stepsDone = 3;
    QCOMPARE(driver::describeFailure(r), QStringLiteral("interrupted after 3 steps"));
}

// A frame's second byte is its whole length and its last byte the low byte of the sum of all bytes
// before it. In the first frame here, 09 counts nine bytes, 64 is the value 100, and the sum 0x1A8
// leaves A8. The read-back 01 00 63 is a good status followed by 0x0063, or 99, one short of what
// was written.
void TestRunner::readBackMismatchNamesBothValues()
{
    // OTP 100: trigger point, second point, read-back reporting 99.
    ScriptedLink link({{"FA 09 15 2C 00 00 00 64 A8", "01"},
                       {"FA 09 15 2C 00 01 00 6E B3", "01"},
                       {"FA 07 15 2C 10 00 52", "010063"}});
    // Shortened before otpWriteSteps builds the plan, so the value is in force both while the
    // steps are made and while they run.
    proto::durations().otpStepPauseMs = 1;
    driver::Runner runner(link);
    driver::Plan plan;
    plan.append(driver::otpWriteSteps(100));
    const driver::RunResult r = runner.run(plan);
    QCOMPARE(r.outcome, proto::Outcome::Mismatch);
    // Step numbers count from 0: the two writes are 0 and 1, the read-back is 2.
    QCOMPARE(r.failedStep, 2);
    QCOMPARE(driver::describeFailure(r), QStringLiteral("OTP trigger point read-back: wrote 100, driver reports 99"));
    QVERIFY(link.allUsed());
}

void TestRunner::failedBaudCheckLeavesOutTheBaudCommand()
{
    // No answer to the automatic check: the baud-rate command is not sent and
    // the erase follows.
    ScriptedLink link({{"FA 05 FD 00 FC", ""}, {"FA 05 06 05 0A", "01"}});
    driver::Runner runner(link);
    const driver::RunResult r = runner.run(planOf({driver::firmware::baudCheckStep(), driver::firmware::baudRateStep(),
                                                   driver::firmware::eraseStep(2)}));
    // Silence at the check is not a failure of the run. It only decides whether the baud-rate step
    // is left out, so three planned steps give two frames and a good result.
    QVERIFY(r.ok());
    QCOMPARE(link.sent, (QStringList{"FA 05 FD 00 FC", "FA 05 06 05 0A"}));
}

void TestRunner::failedDownloadSendsTheBaudReset()
{
    // A refused block: the download ends there, then the baud-rate reset goes out.
    hexfile::Selection image;
    image.HexFileType = 2;
    // Three bytes fit in a single block, hence the name "block 1/1" in the result. The block
    // header in the script carries 00 03 and 00 06, which match the block's length and its byte
    // sum 1+2+3.
    image.FlashContent = QByteArray::fromHex("010203");
    // No turn in the script carries these bytes: the run fails at the flash block, before any of
    // them would be due.
    image.DataContent = QByteArray(2048, char(0xFF));
    proto::Durations &d = proto::durations();
    // These must be zeroed before updatePlan is called, so that the plan cannot be built with the
    // normal pauses.
    d.downloadStartMs = d.blockPauseMs = 0;
    const driver::Plan plan = driver::firmware::updatePlan(image, driver::firmware::Entry::Application);
    // Turns are listed in sending order. The header is accepted with status 01, then the raw block
    // gets status 00, which is the refusal. The last turn is the baud-rate reset, sent although
    // the run has already failed.
    ScriptedLink link({{"FA 07 0A 00 01 00 0C", ""},
                       {"FA 04 01 FF", "01"},
                       {"FA 05 FD 00 FC", "01"},
                       {"FA 09 FD 01 00 03 E8 00 EC", ""},
                       {"FA 05 06 05 0A", "01"},
                       {"FA 09 03 05 00 03 00 06 14", "010A"},
                       {"01 02 03", "000A"},
                       {"FA 05 FD 02 FE", ""}});
    driver::Runner runner(link);
    const driver::RunResult r = runner.run(plan);
    // The reset runs after the failure and gets no reply, but it must not replace the result: the
    // outcome and the step named are still those of the refused block.
    QCOMPARE(r.outcome, proto::Outcome::BadStatus);
    QCOMPARE(r.failedWhat, QStringLiteral("block 1/1"));
    QVERIFY(link.allUsed());
}

// Progress is reported once per step, after the step is done, so the counts start at 1. Steps
// sharing a stage name are counted together: the two level writes give 1/2 and 2/2, the dimming
// 1/1, while the last pair runs over all three steps.
void TestRunner::progressCountsStages()
{
    ScriptedLink link({{"FA 07 15 10 00 0A 30", "01"}, {"FA 07 15 10 01 14 3B", "01"}, {"FA 07 0A 80 00 08 93", ""}});
    driver::Runner runner(link);
    driver::Step a = driver::writeStep(driver::kDefaultLevel, 0, 10);
    driver::Step b = driver::writeStep(driver::kDefaultLevel, 1, 20);
    driver::Step c = driver::dimStep(128);
    a.stage = b.stage = QStringLiteral("Writing default level");
    c.stage = QStringLiteral("Dimming");
    QStringList seen;
    runner.onProgress = [&](const driver::Progress &p) {
        // The arg calls are chained, so a stage name containing a mark such as %2 would be filled
        // in by the later calls. The names used here have none.
        seen.append(QStringLiteral("%1 %2/%3 %4/%5").arg(p.stage).arg(p.stageDone).arg(p.stageTotal).arg(p.done).arg(p.total));
    };
    QVERIFY(runner.run(planOf({a, b, c})).ok());
    QCOMPARE(seen, (QStringList{"Writing default level 1/2 1/3", "Writing default level 2/2 2/3", "Dimming 1/1 3/3"}));
}

void TestRunner::cancelStopsBetweenStepsAndInPauses()
{
    // Two steps with a long pause between them; the flag is raised during the
    // pause: the second frame is never sent and the run ends soon after.
    ScriptedLink link({{"FA 07 15 10 00 0A 30", "01"}, {"FA 07 15 10 01 14 3B", "01"}});
    std::atomic<bool> cancel{false};
    driver::Runner runner(link, &cancel);
    driver::Step a = driver::writeStep(driver::kDefaultLevel, 0, 10);
    // Far longer than the two seconds allowed below, so a runner that slept through the pause
    // would fail the time check.
    a.pauseAfterMs = 5000;
    std::thread raiser([&] {
        QThread::msleep(100);
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    const driver::RunResult r = runner.run(planOf({a, driver::writeStep(driver::kDefaultLevel, 1, 20)}));
    // Joined before the first check, because a failing QVERIFY returns from the function, and
    // destroying a thread that is still joinable ends the whole program.
    raiser.join();
    QVERIFY(r.cancelled);
    // The first step counts as done although its pause was cut short: its frame was sent and
    // accepted before the wait began.
    QCOMPARE(r.stepsDone, 1);
    QCOMPARE(link.sent, QStringList{"FA 07 15 10 00 0A 30"});
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestRunner::promptCanGiveUp()
{
    ScriptedLink link(QVector<ScriptedLink::Turn>{{"FA 04 07 05", ""}});
    driver::Runner runner(link);
    QString asked;
    // Returning false means giving up. The run then ends as cancelled rather than failed, and the
    // one frame in the script remains all that was sent.
    runner.prompt = [&](const QString &text) {
        asked = text;
        return false;
    };
    driver::Plan plan;
    plan.append(driver::firmware::entrySteps(driver::firmware::Entry::PowerOn));
    const driver::RunResult r = runner.run(plan);
    QVERIFY(r.cancelled);
    QCOMPARE(asked, QStringLiteral("Wait for AC power on"));
    QCOMPARE(link.sent, QStringList{"FA 04 07 05"});
}

// The rows that must stop early ask for 5000 ms, so a wait that ignored its flag would clearly
// miss the limit of 2000. The zero row fixes the edge case: no time to wait counts as having run
// out, not as cancelled.
void TestRunner::waitRunsOutOrStopsEarly_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("how");         // 0 no flag, 1 flag never raised, 2 flag raised before, 3 raised by another thread
    QTest::addColumn<bool>("ranOut");
    QTest::newRow("nothing cancels it") << 300 << 0 << true;
    QTest::newRow("a flag that stays down") << 300 << 1 << true;
    QTest::newRow("a flag already raised") << 5000 << 2 << false;
    QTest::newRow("a flag raised meanwhile") << 5000 << 3 << false;
    QTest::newRow("no time at all") << 0 << 1 << true;
}

void TestRunner::waitRunsOutOrStopsEarly()
{
    QFETCH(int, ms);
    QFETCH(int, how);
    QFETCH(bool, ranOut);
    std::atomic<bool> cancel{how == 2};
    // The thread is started in every row to keep one path through the test; unless how is 3 it
    // ends at once without touching the flag.
    std::thread raiser([&] {
        if (how == 3) {
            QThread::msleep(100);
            cancel = true;
        }
    });
    QElapsedTimer clock;
    clock.start();
    const bool result = driver::waitFor(ms, how == 0 ? nullptr : &cancel);
    // Taken before the join, so that time spent waiting for the other thread is not counted as
    // part of the wait.
    const qint64 took = clock.elapsed();
    raiser.join();
    QCOMPARE(result, ranOut);
    // A wait that runs out lasts its whole time (the slices never end it
    // early); a cancelled one ends long before its deadline.
    if (ranOut)
        QVERIFY2(took >= ms, qPrintable(QString::number(took)));
    else
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));

    // The same through a stop test of one's own (the copier's two flags).
    std::atomic<bool> stop{how == 2};
    clock.restart();
    // Nothing raises this second flag during the wait, so only how 2 stops early. The row with how
    // 3 runs its full 5000 ms here and returns true, which is why the expectation is not ranOut.
    QCOMPARE(driver::waitFor(ms, [&] { return stop.load(); }, 50), how != 2);
    if (how == 2)
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestRunner::whereTheDriverStands_data()
{
    // The presence read's reply, and the mode check's where it is asked:
    // only a read without any reply asks it, and only once.
    QTest::addColumn<QString>("readReply");
    QTest::addColumn<QString>("checkReply");   // "-": not asked
    QTest::addColumn<int>("state");
    QTest::newRow("application answers") << "0100" << "-" << int(driver::DriverState::Application);
    // Any reply, even a refusal or one that is too short, rules out the bootloader check. The
    // state is then None, not Bootloader.
    QTest::newRow("application refuses") << "0000" << "-" << int(driver::DriverState::None);
    QTest::newRow("reply too short") << "01" << "-" << int(driver::DriverState::None);
    QTest::newRow("port gone at the read") << "LOST" << "-" << int(driver::DriverState::Lost);
    QTest::newRow("bootloader ready") << "" << "01" << int(driver::DriverState::Bootloader);
    QTest::newRow("bootloader not ready") << "" << "00" << int(driver::DriverState::None);
    QTest::newRow("nothing answers") << "" << "" << int(driver::DriverState::None);
    QTest::newRow("port gone at the check") << "" << "LOST" << int(driver::DriverState::Lost);
}

void TestRunner::whereTheDriverStands()
{
    QFETCH(QString, readReply);
    QFETCH(QString, checkReply);
    QFETCH(int, state);
    proto::durations().pollMs = 1;
    const driver::Step read = driver::presenceStep();
    // The expected frame is taken from the step itself, so this test depends on how askDriver
    // reacts and not on the bytes of the presence read.
    QVector<ScriptedLink::Turn> turns{{testing::hex(read.frame), readReply}};
    // The mark "-" is needed because an empty string already means that the check is asked and
    // stays unanswered. Without a second turn, the script expects the read alone.
    if (checkReply != QLatin1String("-"))
        turns.append({QStringLiteral("FA 04 01 FF"), checkReply});
    ScriptedLink link(turns);
    const driver::DriverAnswer met = driver::askDriver(link, read);
    QCOMPARE(int(met.state), state);
    // The flag tells whether the check was asked, not whether it succeeded: it is also true when
    // the check meets silence or a lost port.
    QCOMPARE(met.checkedBootloader, checkReply != QLatin1String("-"));
    QVERIFY2(link.allUsed(), qPrintable(link.sent.join(QStringLiteral(" | "))));
    // Told not to ask the bootloader, a read without reply is no driver.
    if (readReply.isEmpty()) {
        // A fresh link is needed, since the first one has used up its turns. It holds the read
        // alone, so a bootloader check would find no turn in the script.
        ScriptedLink readOnly({{testing::hex(read.frame), QString()}});
        const driver::DriverAnswer alone = driver::askDriver(readOnly, read, /*orBootloader=*/false);
        QCOMPARE(int(alone.state), int(driver::DriverState::None));
        QVERIFY(!alone.checkedBootloader);
        QVERIFY(readOnly.allUsed());
    }
}

// The moc output has to be included after the class, because Q_OBJECT is used in a source file and
// the generated code needs the full class definition.
ORVEX_TEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
