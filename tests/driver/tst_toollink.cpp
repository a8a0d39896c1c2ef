// The send and the reply wait, through QSerialPort on a pseudo-terminal with
// the simulated adapter at the other end.
#include "testmain.h"
#include "fixture.h"
#include "durations.h"
#include "runner.h"
#include "tool_link.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace proto;
using testing::hex;

namespace {

// One exchange through the windows' road: send, the polled reply wait, the judge.
driver::Answer exchange(QSerialPort *port, const QByteArray &frame, int polls, int dataBytes = 0)
{
    // The step carries only the frame, the poll count and the value bytes expected after the
    // status; its other fields keep their defaults. An address read passes 2, so its full reply is
    // three bytes such as 01 00 01, while the tool check leaves 0 because its status 01 is the
    // whole reply.
    driver::Step step;
    step.frame = frame;
    step.polls = polls;
    step.dataBytes = dataBytes;
    return driver::ask(port, step);
}

// Goes below the judge to the bare wait, so a test can see the raw bytes and, through pollsMade,
// how many polls they took.
QByteArray waitPolled(QSerialPort *port, int polls, int *pollsMade)
{
    return ToolLink::waitForReply(port, polls, 1, ToolLink::Pace::Polled, nullptr, pollsMade);
}

}  // namespace

// Each test builds its own simulated adapter, so a fault or an unplugged device never carries over
// to the next. QtTest runs a body once for each row of the _data slot that shares its name.
class TestToolLink : public QObject
{
    Q_OBJECT
private slots:
    void framesOnTheWire_data();
    void framesOnTheWire();
    void answerTakenAtFirstPollThatFindsIt_data();
    void answerTakenAtFirstPollThatFindsIt();
    void silenceGivesEmptyReplyAfterAllPolls();
    void lateBytesAreDiscardedByNextSend();
    void repliesAreJudged_data();
    void repliesAreJudged();
    void unpluggedPortIsALostConnection();
};

void TestToolLink::framesOnTheWire_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("wire");
    // start, length, group, payload, checksum (low byte of the sum)
    QTest::newRow("tool check: FA 05 FE 03 | 00") << toolCheck() << "FA 05 FE 03 00";
    QTest::newRow("add-on probe: read STDEnable, flag 10") << paramRead(STDEnable) << "FA 07 15 1A 10 00 40";
    // FA + 07 + 0A + FF + 00 + 08 adds up to 0x212, and only the low byte 12 is sent.
    QTest::newRow("direct level 255, consts 00 08") << directLevel(255) << "FA 07 0A FF 00 08 12";
    QTest::newRow("current 700 mA on CH03 wraps to 00") << paramWrite(OutputCurrent, 2, be16(700))
                                                       << "FA 08 15 29 02 02 BC 00";
}

void TestToolLink::framesOnTheWire()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, wire);
    // Declared before the port and so destroyed after it: the port goes away while its adapter
    // still exists.
    testing::Sim sim;
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    QVERIFY(ToolLink::send(port.get(), frame));
    QVERIFY(sim.adapter.waitForFrames(1, 2000));
    // Compares the whole list, so a frame sent twice or cut in two fails as well as a wrong byte.
    QCOMPARE(sim.hexFrames(), QStringList{wire});
    QVERIFY(sim.adapter.frames().first().checksumOk);
}

void TestToolLink::answerTakenAtFirstPollThatFindsIt_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("minPolls");
    QTest::newRow("at once") << 0 << 0;
    // With polls 100 ms apart, an answer at 250 ms is first found by the third poll, at 300 ms.
    QTest::newRow("after 250 ms") << 250 << 3;
    QTest::newRow("after 450 ms") << 450 << 5;
}

void TestToolLink::answerTakenAtFirstPollThatFindsIt()
{
    QFETCH(int, delayMs);
    QFETCH(int, minPolls);
    testing::Sim sim;
    sim::Fault delay;
    delay.kind = sim::FaultKind::Delay;
    delay.delayMs = delayMs;
    sim.adapter.addFault(delay);
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    QVERIFY(ToolLink::send(port.get(), toolCheck()));
    // Starts at -1, which is below every row's minimum, so a count that is never filled in fails
    // the check.
    int polls = -1;
    const QByteArray reply = waitPolled(port.get(), 5, &polls);
    QCOMPARE(hex(reply), QStringLiteral("01"));
    // The first poll after the answer arrived takes it; one more poll of slack
    // for a busy machine, never the whole count for an early answer.
    QVERIFY2(polls >= minPolls && polls <= qMax(1, minPolls + 1), qPrintable(QString::number(polls)));
}

void TestToolLink::silenceGivesEmptyReplyAfterAllPolls()
{
    testing::Sim sim;
    sim.adapter.addFault({sim::FaultKind::Silence});
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    QVERIFY(ToolLink::send(port.get(), toolCheck()));
    QElapsedTimer clock;
    clock.start();
    int polls = -1;
    const QByteArray reply = waitPolled(port.get(), kPollsShort, &polls);
    QVERIFY(reply.isEmpty());
    QCOMPARE(polls, 5);
    // The count alone would not show that time passed between polls; the clock proves the full
    // wait took place.
    QVERIFY(clock.elapsed() >= 5 * durations().pollMs);
}

void TestToolLink::lateBytesAreDiscardedByNextSend()
{
    testing::Sim sim;
    sim::Fault late;
    late.kind = sim::FaultKind::Delay;
    // Longer than the five polls last, yet short enough to arrive during the extra 400 ms below.
    late.delayMs = 700;
    // Once only: the tool check that follows must get its answer without the delay.
    late.times = 1;
    sim.adapter.addFault(late);
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    // The address read answers 01 00 01, but only after the wait gave up.
    const driver::Answer first = exchange(port.get(), paramRead(DeviceAddress), kPollsShort, 2);
    QCOMPARE(first.outcome, Outcome::NoReply);
    QTest::qWait(400);   // the late answer is now pending on the port
    const driver::Answer second = exchange(port.get(), toolCheck(), kPollsShort);
    QCOMPARE(second.outcome, Outcome::Ok);
    // Leftover bytes would stand in front as 01 00 01, which also begins with a good status, so
    // the reply is compared byte for byte and not by outcome alone.
    QCOMPARE(hex(second.reply), QStringLiteral("01"));
}

void TestToolLink::repliesAreJudged_data()
{
    // Enum values travel as int, which QtTest can store and print without registering the types.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reply");
    QTest::newRow("bad status keeps data") << int(sim::FaultKind::BadStatus) << int(Outcome::BadStatus) << "00 00 01";
    QTest::newRow("status alone") << int(sim::FaultKind::TooShort) << int(Outcome::TooShort) << "01";
    // EE stands where the status 01 belongs, so the reply is judged by its first byte although its
    // length is right for an address read.
    QTest::newRow("garbage") << int(sim::FaultKind::Garbage) << int(Outcome::BadStatus) << "EE 55 AA";
    QTest::newRow("silence") << int(sim::FaultKind::Silence) << int(Outcome::NoReply) << "";
}

void TestToolLink::repliesAreJudged()
{
    QFETCH(int, kind);
    QFETCH(int, outcome);
    QFETCH(QString, reply);
    testing::Sim sim;
    sim::Fault fault;
    fault.kind = sim::FaultKind(kind);
    fault.group = GroupParam;
    fault.item = DeviceAddress;
    sim.adapter.addFault(fault);
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    // Other commands are not touched by a fault for one command code.
    QCOMPARE(exchange(port.get(), toolCheck(), kPollsShort).outcome, Outcome::Ok);
    const driver::Answer ex = exchange(port.get(), paramRead(DeviceAddress), kPollsShort, 2);
    QCOMPARE(int(ex.outcome), outcome);
    QCOMPARE(hex(ex.reply), reply);
}

void TestToolLink::unpluggedPortIsALostConnection()
{
    testing::Sim sim;
    auto port = testing::openPort(sim.path());
    QVERIFY(port);
    // Shows that the link works first, so the failure after unplugging can only come from the
    // unplugging.
    QCOMPARE(exchange(port.get(), toolCheck(), kPollsShort).outcome, Outcome::Ok);
    sim.adapter.unplug();
    QVERIFY(!sim.adapter.plugged());
    // A device that is gone must be told apart from one that is merely silent, which gives
    // NoReply.
    QCOMPARE(exchange(port.get(), toolCheck(), kPollsShort).outcome, Outcome::LostConnection);
    port->close();
    QVERIFY(!testing::openPort(sim.path()));   // the name is gone with the device
    QVERIFY(sim.adapter.replug());
    port = testing::openPort(sim.path());
    QVERIFY(port);
    // A newly opened port on the replugged device works again, with nothing left over from the
    // lost connection.
    QCOMPARE(exchange(port.get(), toolCheck(), kPollsShort).outcome, Outcome::Ok);
}

ORVEX_TEST_GUILESS_MAIN(TestToolLink)
#include "tst_toollink.moc"
