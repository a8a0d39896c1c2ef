// orvex-cli run in process against simulated adapters on pseudo-terminals
// (through QSerialPort), with the protocol's pauses shortened; and the real
// executable for what only a process shows (help, exit codes of refusals).
#include "testmain.h"
#include "cli.h"
#include "clirun.h"
#include "config.h"
#include "durations.h"
#include "fixture.h"
#include "settings.h"
#include "hexrecords.h"
#include "hexreader.h"
#include "configs.h"
#include "updatecut.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testing::Run;
using testing::runCli;
using testing::shorten;

// A TCP port on 127.0.0.1 that stands for olad: whether anyone connected.
class Listener
{
public:
    // Binds to a port the kernel picks, so test runs side by side don't collide. If any step
    // fails, port_ stays 0; the tests check port() before they rely on the listener, since an
    // unbound one would make "nobody connected" pass for no reason.
    Listener()
    {
        // SOCK_NONBLOCK matters for connected(): its usual outcome here is that nobody came, and a
        // blocking accept would hang the test at that point.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // sin_port is still 0 from the a{} above, which asks the kernel for a free port;
        // getsockname then reads the number back in network byte order. The && chain stops at the
        // first failure, so port_ is set only when the socket is really listening.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice, perhaps after
    // the number had been given to another file.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    quint16 port() const { return port_; }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // A connection made and waiting to be taken (the kernel completes it).
    bool connected()
    {
        // Takes one connection off the queue for each call, so a second call reports false unless
        // a second client came. With no client waiting, the non-blocking accept returns -1 at
        // once.
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        ::close(c);
        return true;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Most tests drive the command line in process through runCli and then look
// at three things: the exit code, the two output streams, and the frames the simulated adapter
// logged.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function and before each data row, so the pauses are
    // shortened afresh every time, whatever the test before did to them.
    void init() { shorten(); }
    // Puts the whole structure back to its defaults, also after a failed check. A test may
    // therefore change one duration, as interruptStopsEveryAdapter does with chainStepMs, without
    // that value reaching the next test.
    void cleanup() { proto::durations() = proto::Durations(); }
    void readWriteVerifyRoundTrip();
    void verifyCatchesAPlantedDifference();
    void refusedFilesSendNothing_data();
    void refusedFilesSendNothing();
    void writesOnlyWhatTheFileHolds();
    void readOfASingleAddressDriver();
    void noAdapter_data();
    void noAdapter();
    void portPatternMatchesOnlyDevices();
    void lostConnectionMidWrite();
    void allAdaptersAtOnceAndWorstExitCode();
    void interruptStopsEveryAdapter();
    void flashAndExitBootloader();
    void driverLeftInItsBootloader_data();
    void driverLeftInItsBootloader();
    void bootloaderNamedByEachCommand_data();
    void bootloaderNamedByEachCommand();
    void refusedHexAndHexinfo();
    void firmwareThatDoesNotFit_data();
    void firmwareThatDoesNotFit();
    void hexLoadErrorsSayWhy_data();
    void hexLoadErrorsSayWhy();
    void refusalsUnderJson_data();
    void refusalsUnderJson();
    void dimAndUsage_data();
    void dimAndUsage();
    void jsonResultPerPort();
    void optionsOfEachCommand_data();
    void optionsOfEachCommand();
    void everyCommandOfTheHelpIsKnown();
    void rdmRefusalsConnectToNothing_data();
    void rdmRefusalsConnectToNothing();
    void everyRdmSubcommandOfTheHelpIsKnown();
    void patchRefusesASavedLine();
    void jobSealThenCheck();
    void sealRefusesWhatAStationWould_data();
    void sealRefusesWhatAStationWould();
    void jobFilesRefused_data();
    void jobFilesRefused();
    void executable_data();
    void executable();
};

// Two drivers are used so that the copy is tested by itself: the second one sees only the file
// that read produced, so a setting lost on the way out of the first driver can't be hidden by
// values already there.
void TestCli::readWriteVerifyRoundTrip()
{
    testing::Sim first(QStringLiteral("ttyA"));
    testing::Sim second(QStringLiteral("ttyB"));
    QTemporaryDir dir;
    const QString source = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // Put the whole configuration on the first driver, read it back into a file...
    Run r = runCli({"write", source, "--port", first.path()});
    QCOMPARE(r.exit, 0);
    const QString copy = dir.filePath(QStringLiteral("copy.json"));
    r = runCli({"read", "--port", first.path(), "-o", copy});
    QCOMPARE(r.exit, 0);
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Kept as raw bytes because it is compared twice: parsed, for its values, and unparsed,
    // against what toJson writes for the same configuration. The second comparison also catches a
    // change in spacing or key order that parsing would ignore.
    const QByteArray text = f.readAll();
    QString error;
    const std::optional<driver::Config> read = driver::parseConfig(text, &error);
    QVERIFY2(read, qPrintable(error));
    // Three addresses mean the configuration is in multiple mode, with one address for each
    // channel; in single mode the parser accepts only one value here.
    QCOMPARE(read->of(driver::kAddress), (QVector<int>{1, 100, 512}));
    QCOMPARE(read->timerDim->time[0], QTime(18, 0));
    // ...the file read is what the program writes for it, keys in order...
    QCOMPARE(driver::toJson(*read), text);
    QVERIFY(text.indexOf("\"operating_mode\"") < text.indexOf("\"default_level\""));
    QVERIFY(text.indexOf("\"otp_celsius\"") < text.indexOf("\"lumen\""));
    // ...and that file, written to a second driver, verifies there.
    r = runCli({"write", copy, "--port", second.path()});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    r = runCli({"verify", copy, "--port", second.path()});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.out, QString());
    // These values come straight from the simulator's memory and not through the program's own
    // read. A mistake made the same way in writing and reading would cancel out in verify but
    // shows here. Index 1 is the second channel, counted from 0.
    QCOMPARE(second.adapter.param(proto::OutputCurrent, 1), quint32(1500));
    QCOMPARE(second.adapter.param(proto::STDMidnightShift), quint32(30));
    QCOMPARE(second.adapter.param(proto::CLOCurrentTime), quint32(360));
}

void TestCli::verifyCatchesAPlantedDifference()
{
    testing::Sim sim;
    QTemporaryDir dir;
    const QString file = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // The write has to succeed first, its own verification included, so that the two values
    // changed next are the only differences the later verify can find.
    QCOMPARE(runCli({"write", file, "--port", sim.path()}).exit, 0);
    // One current and one step level changed behind the program's back; the
    // level byte 25 reads as 10 % like the 26 written, so bytes are compared.
    sim.adapter.setParam(proto::OutputCurrent, 2, 0, 1900);
    // Step index 4 is the last of the five steps. Of 255, byte 25 is 9.8 % and byte 26 is 10.2 %,
    // and both print as 10, so a comparison of percentages would miss this change.
    sim.adapter.setParam(proto::STDLevel, 0, 4, 25);
    const Run r = runCli({"verify", file, "--port", sim.path()});
    QCOMPARE(r.exit, 1);
    // Differences go to standard output, one line each, named by the path of the key in the file
    // with indexes from 0. The count goes to standard error. A script can thus read the list
    // without the summary mixed in.
    QCOMPARE(r.out, QStringLiteral("output_current_mA[2]: wrote 2000, driver reports 1900\n"
                                   "timer_dim.steps[4].percent: wrote 10 (byte 26), driver reports 10 (byte 25)\n"));
    QVERIFY(r.err.contains(QLatin1String("verify FAILED: 2 value(s) differ")));
}

void TestCli::refusedFilesSendNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    // Ends with a comma, so a row that uses it must add at least one key and the closing brace.
    // Rows about the format or version themselves can't use it and spell out the whole text.
    const QByteArray head = R"({"format": "orvex-driver-config", "version": 1, )";
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "not a JSON document";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "the file must hold one JSON object";
    QTest::newRow("wrong format") << QByteArray(R"({"format": "other", "version": 1})")
                                  << "format: must be \"orvex-driver-config\"";
    QTest::newRow("wrong version") << QByteArray(R"({"format": "orvex-driver-config", "version": 2})")
                                   << "version: 2 is not supported (allowed: 1)";
    QTest::newRow("unknown key") << head + R"("otp": 100})" << "unknown key \"otp\"";
    QTest::newRow("unknown key inside") << head + R"("lumen": {"enabled": true, "curve": []}})"
                                        << "lumen: unknown key \"curve\"";
    // The number in the text would be within 70..120, so only the check of the JSON type can
    // refuse this row.
    QTest::newRow("wrong type") << head + R"("otp_celsius": "100"})" << "otp_celsius: must be a whole number 70..120, not a text";
    // The first two currents are valid; the index in the message, 2, points to the third, which is
    // 500 above the upper limit of 2000.
    QTest::newRow("out of range") << head + R"("output_current_mA": [700, 1000, 2500]})"
                                  << "output_current_mA[2]: 2500 is outside 700..2000";
    // 99.5 lies inside 70..120, so the range check alone would let it through, and rounding it
    // would write a value the file doesn't hold.
    QTest::newRow("not whole") << head + R"("otp_celsius": 99.5})" << "otp_celsius: 99.5 is not a whole number";
    QTest::newRow("wrong count") << head + R"("output_current_mA": [700, 1000]})"
                                 << "output_current_mA: must hold 3 values (CH01..CH03), has 2";
    // Three addresses are right in multiple mode and wrong in single mode, so the count can be
    // judged only together with operating_mode. The next row tests the reverse, one level where
    // three are wanted.
    QTest::newRow("count against the mode") << head + R"("operating_mode": "single", "address": [1, 2, 3]})"
                                            << "address: must hold 1 value in single mode, has 3";
    QTest::newRow("three levels wanted") << head + R"("operating_mode": "multiple", "default_level": [1]})"
                                         << "default_level: must hold 3 values (CH01..CH03) in multiple mode, has 1";
    // The first index in the message is the pair and the second the place in it: points[2][0] is
    // the hour of the third pair, 5, which comes after 10. The other hours rise, so this is the
    // only fault in the row.
    QTest::newRow("hours decrease") << head
            + R"("lumen": {"enabled": true, "points": [[0,50],[10,55],[5,60],[30,65],[40,70],[50,75],[60,80],[70,85]]}})"
                                    << "lumen.points[2][0]: 5 is below the hour before it (10)";
    // The hours 3, 10, 20 and on do rise, so the rule about order is met and only the rule that
    // the curve starts at hour 0 is broken.
    QTest::newRow("first hour not 0") << head
            + R"("lumen": {"enabled": true, "points": [[3,50],[10,55],[20,60],[30,65],[40,70],[50,75],[60,80],[70,85]]}})"
                                      << "lumen.points[0][0]: 3 must be 0";
    // 24:00 is one minute past the last time allowed. All five steps are given and the other four
    // are valid, so neither the number of steps nor another field can be what is refused.
    QTest::newRow("bad time") << head
            + R"("timer_dim": {"mode": "fixed", "midnight_shift_min": 0, "steps": [{"time": "24:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}]}})"
                              << "timer_dim.steps[0].time: must be a time \"HH:MM\" 00:00..23:59";
    // 02:03 is 123 minutes after midnight, and 123 / 6 is 20.5, so it falls between two grid
    // points. 02:00, the example in the message, is 120 minutes and so point 20 of the grid. The
    // time is refused and not rounded.
    QTest::newRow("time off the grid") << head
            + R"("timer_dim": {"mode": "fixed", "midnight_shift_min": 0, "steps": [{"time": "02:03", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}]}})"
                                       << "timer_dim.steps[0].time: 02:03 is not on the driver's 6-minute grid (for example 02:00)";
    // The list of steps is empty too, yet the message expected is the one about the mode, so a
    // wrong mode has to be reported without the steps hiding it.
    QTest::newRow("unknown timer mode") << head + R"("timer_dim": {"mode": "weekly", "midnight_shift_min": 0, "steps": []}})"
                                        << "timer_dim.mode: must be one of disable, fixed, midnight-centric, ratio-rescale";
    // Format and version are right and nothing else is there. Such a file is refused, since a
    // write that sets nothing would otherwise end as a success.
    QTest::newRow("nothing to write") << QByteArray(R"({"format": "orvex-driver-config", "version": 1})")
                                      << "holds no setting to write";
    QTest::newRow("empty file") << QByteArray() << "refused.json: empty file";
    // White space counts as empty, so the user reads the plain reason and not a JSON parse error
    // about a file that looks blank.
    QTest::newRow("only white space") << QByteArray(" \n\t\r\n") << "refused.json: empty file";
    // A QJsonObject holds one value per key, so a second value can't be seen after parsing; the
    // repetition has to be found in the text. Writing either 80 or 90 would be a guess at what the
    // user meant.
    QTest::newRow("duplicate key") << head + R"("otp_celsius": 80, "otp_celsius": 90})"
                                   << "refused.json: duplicate key \"otp_celsius\"";
    QTest::newRow("duplicate key with an array value") << head + R"("address": [1], "address": [2]})"
                                                       << "duplicate key \"address\"";
    QTest::newRow("duplicate key written with an escape") << head + R"("otp_celsius": 80, "otp_c\u0065lsius": 90})"
                                                          << "duplicate key \"otp_celsius\"";
    // The second step holds percent as 1 and again as 2. The message gives the step's index, 1,
    // because the same key is quite in order once in each of the five steps.
    QTest::newRow("duplicate key inside a step") << head
            + R"("timer_dim": {"mode": "fixed", "midnight_shift_min": 0, "steps": [{"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1, "percent": 2}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}, {"time": "01:00", "percent": 1, "fade_s": 1}]}})"
                                                 << "timer_dim.steps[1]: duplicate key \"percent\"";
    QTest::newRow("duplicate key in a nested object") << head + R"("lumen": {"enabled": true, "enabled": false}})"
                                                      << "lumen: duplicate key \"enabled\"";
}

// Runs each bad file through write and verify, since both load a configuration and both must
// refuse it with the same words. The file name has to be in the message as well, to tell the user
// which file to correct.
void TestCli::refusedFilesSendNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    testing::Sim sim;
    QTemporaryDir dir;
    const QString file = testing::writeFile(dir, QStringLiteral("refused.json"), text);
    for (const char *command : {"write", "verify"}) {
        const Run r = runCli({command, file, "--port", sim.path()});
        // Exit code 2 stands for input that was refused before any work began. It is kept apart
        // from 1, a driver that failed or differs, and 3, no adapter.
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(file + QStringLiteral(": ")) && r.err.contains(message), qPrintable(r.err));
    }
    // Counted once after both commands, so it covers the two runs together. Not even the tool
    // check that opens a normal session may have been sent.
    QCOMPARE(sim.adapter.frameCount(), 0);
}

void TestCli::writesOnlyWhatTheFileHolds()
{
    testing::Sim sim;
    QTemporaryDir dir;
    // The frames expected below can be checked by hand. The currents go high byte first: 700 is 02
    // BC, 800 is 03 20 and 900 is 03 84, and the byte before them is the channel, 0 to 2. The last
    // byte is the sum of the others modulo 256: FA+08+15+29+00+02+BC is 1FE, so FE.
    const QString file = testing::writeFile(
        dir, QStringLiteral("current.json"),
        R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [700, 800, 900]})");
    // With --no-verify no values are read back, so the log holds just what the write itself sends
    // and can be compared as a whole list.
    const Run r = runCli({"write", file, "--port", sim.path(), "--no-verify"});
    QCOMPARE(r.exit, 0);
    // Tool check, full level, the three current writes: nothing else.
    QCOMPARE(sim.hexFrames(), (QStringList{"FA 05 FE 03 00", "FA 07 0A FF 00 08 12", "FA 08 15 29 00 02 BC FE",
                                           "FA 08 15 29 01 03 20 64", "FA 08 15 29 02 03 84 C9"}));
}

void TestCli::readOfASingleAddressDriver()
{
    testing::Sim sim;
    // Only the address is set; the operating mode is left as the simulator starts, which the check
    // below expects to read as 0, single.
    sim.adapter.setParam(proto::DeviceAddress, 0, 0, 42);
    const Run r = runCli({"read", "--port", sim.path()});
    QCOMPARE(r.exit, 0);
    QString error;
    // Without -o the configuration goes to standard output. Parsing all of it also shows that no
    // progress or status text is mixed in, since that would break the JSON.
    const std::optional<driver::Config> c = driver::parseConfig(r.out.toUtf8(), &error);
    QVERIFY2(c, qPrintable(error));
    QCOMPARE(*c->operatingMode(), 0);
    QCOMPARE(c->of(driver::kAddress), QVector<int>{42});
    // The mode changes how many addresses and levels there are but not the currents: a driver with
    // a single address still has three output channels.
    QCOMPARE(c->of(driver::kOutputCurrent).size(), 3);
    // In single address mode only channel 0's level and address are read.
    QVERIFY(!sim.hexFrames().contains(QStringLiteral("FA 07 15 01 11 00 28")));
}

void TestCli::noAdapter_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing port") << "missing" << "no such port";
    QTest::newRow("silent adapter") << "silent" << "no programming adapter answers on this port (no reply)";
    QTest::newRow("nothing listed") << "unlisted" << "no serial port found";
    // Here the port comes from the list of ports and not from --port. The message differs from the
    // one for a named silent port, so the two ways of finding no adapter can be told apart.
    QTest::newRow("listed but silent") << "listed-silent" << "no programming adapter answers on";
}

// Each situation runs twice, plain and with --json, and has to end with exit code 3 and the same
// reason both times. The sets of arguments are built from the one command, dim 10.
void TestCli::noAdapter()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    testing::Sim sim;
    // The fault is set in every situation but matters only where the simulator's port is tried. In
    // the other rows no frame can reach it.
    sim.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    QStringList args{"dim", "10"};
    // Left empty except in the listed-silent row. An empty lister gives the command no ports to
    // choose from, which is what the unlisted row needs; that row matches none of the branches
    // below, so it has neither --port nor a list.
    std::function<QStringList()> lister;
    if (situation == QLatin1String("missing"))
        args << "--port" << sim.path() + QStringLiteral(".gone");
    else if (situation == QLatin1String("silent"))
        args << "--port" << sim.path();
    else if (situation == QLatin1String("listed-silent"))
        lister = testing::listerOf({&sim});
    const Run r = runCli(args, lister);
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Under --json the outcome is an object too, whichever way no adapter was found.
    const Run json = runCli(args + QStringList{"--json"}, lister);
    QCOMPARE(json.exit, 3);
    // The output ends with a newline, so a plain split would give an extra empty piece at the end
    // and the count of lines would be one too high.
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(o.value("exit_code").toInt(), 3);
    QVERIFY2(o.value("message").toString().contains(message), qPrintable(lines.first()));
}

void TestCli::portPatternMatchesOnlyDevices()
{
    // A folder like orvex-sim's: links to the simulators' pseudo-terminals and their log file.
    testing::Sim sim;
    QTemporaryDir dir;
    // The name simA and the name sim.log both match the pattern sim*, so only what the names lead
    // to, a terminal or a plain file, can tell them apart.
    QVERIFY(QFile::link(sim.path(), dir.filePath(QStringLiteral("simA"))));
    testing::writeFile(dir, QStringLiteral("sim.log"), "frames\n");
    // The environment belongs to the whole process. It is put back right after the runs and before
    // the first check, because a failed check returns from the function and would leave the
    // pattern in place for later tests.
    const QByteArray saved = qgetenv("ORVEX_EXTRA_PORTS");
    qputenv("ORVEX_EXTRA_PORTS", dir.filePath(QStringLiteral("sim*")).toUtf8());
    const QStringList ports = driver::listPorts();
    // Hands in the real driver::listPorts as the lister, so the command works from the same list
    // as the direct call above and the two results can be compared.
    Run r = runCli({"ports"}, [] { return driver::listPorts(); });
    const Run json = runCli({"ports", "--json"}, [] { return driver::listPorts(); });
    qputenv("ORVEX_EXTRA_PORTS", saved);
    QVERIFY2(ports.contains(dir.filePath(QStringLiteral("simA"))), qPrintable(ports.join(' ')));
    // The two views differ on purpose: listPorts leaves the log file out, so --all would not try
    // it, while the ports command still shows it with the reason. A user whose pattern matches the
    // wrong thing can then see why.
    QVERIFY(!ports.contains(dir.filePath(QStringLiteral("sim.log"))));
    QCOMPARE(r.exit, 0);
    QVERIFY2(r.out.contains(dir.filePath(QStringLiteral("simA")) + QStringLiteral("\tadapter answers\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(dir.filePath(QStringLiteral("sim.log")) + QStringLiteral("\tnot a serial device\n")),
             qPrintable(r.out));
    // The object is compared as text. Its keys are in alphabetical order, which is the order a
    // QJsonObject writes them in, not the order in which they were set.
    QVERIFY(json.out.contains(QStringLiteral(R"({"answers":false,"port":"%1","state":"not a serial device"})")
                                  .arg(dir.filePath(QStringLiteral("sim.log")))));
}

void TestCli::lostConnectionMidWrite()
{
    testing::Sim sim;
    QTemporaryDir dir;
    const QString file = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // The fault is tied to one item, the OTP trigger point, so the exchanges before it succeed and
    // the connection drops in the middle of the write. Without group and item it would not be
    // known which step the message has to name.
    sim::Fault unplug(sim::FaultKind::Unplug);
    unplug.group = proto::GroupParam;
    unplug.item = proto::OTPPoint;
    sim.adapter.addFault(unplug);
    const Run r = runCli({"write", file, "--port", sim.path()});
    // Code 4 marks work cut off on the way, here by a lost connection and in
    // interruptStopsEveryAdapter by the user. The driver may hold part of the settings by then,
    // unlike after exit code 2 or 3.
    QCOMPARE(r.exit, 4);
    QVERIFY2(r.err.contains(QLatin1String("connection lost at the OTP trigger point write")), qPrintable(r.err));
}

// One failing driver among three must neither stop the other two nor be hidden by their success.
// The results are 0, 1 and 0, and the program returns the worst of them, 1.
void TestCli::allAdaptersAtOnceAndWorstExitCode()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB")), c(QStringLiteral("ttyC"));
    QTemporaryDir dir;
    const QString file = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // The second adapter's driver refuses the second current write.
    sim::Fault refuse(sim::FaultKind::BadStatus);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    // Counts the frames that match group and item. The currents are written in channel order, so
    // the second match is CH02, which is the channel the message has to name.
    refuse.nth = 2;
    b.adapter.addFault(refuse);
    const Run r = runCli({"write", file, "--all"}, testing::listerOf({&a, &b, &c}));
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.contains(b.path() + QStringLiteral(": write FAILED: the driver refused the output current write, CH02")),
             qPrintable(r.err));
    // The others were programmed whole and verified.
    for (testing::Sim *ok : {&a, &c}) {
        QVERIFY2(r.err.contains(ok->path() + QStringLiteral(": write done")), qPrintable(r.err));
        // The fade time of the last step, index 4, comes after the currents in the write, so
        // finding it set shows that this driver was programmed past the point where the other one
        // failed.
        QCOMPARE(ok->adapter.param(proto::STDFadeTime, 0, 4), quint32(100));
    }
    // Still 0 because a refusal ends the write for that driver: the steps after the failed current
    // are not sent.
    QCOMPARE(b.adapter.param(proto::STDFadeTime, 0, 4), quint32(0));
}

void TestCli::interruptStopsEveryAdapter()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    QTemporaryDir dir;
    const QString file = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // Stretches the pause in the chained writes, so that the interrupt falls while both adapters
    // are still at work. With the shortened pauses the write could be over before the flag is set.
    proto::durations().chainStepMs = 200;
    // Set by one thread and read by those doing the write, so it has to be atomic; with a plain
    // bool the change might not be seen, and the access would be a data race.
    std::atomic<bool> cancel{false};
    std::thread interrupt([&] {
        // Waits for 12 frames on the first adapter, or for 5 seconds. The flag is set in either
        // case, so a write that stalls fails the checks below and doesn't hang the test.
        a.adapter.waitForFrames(12, 5000);
        cancel = true;
    });
    const Run r = runCli({"write", file, "--port", a.path(), "--port", b.path()}, {}, &cancel);
    // Joined before the first check, because a failed check returns from the function, and
    // destroying a std::thread that is still joinable ends the whole program.
    interrupt.join();
    QCOMPARE(r.exit, 4);
    for (testing::Sim *s : {&a, &b}) {
        QVERIFY2(r.err.contains(s->path() + QStringLiteral(": write FAILED: interrupted after")), qPrintable(r.err));
        // Every frame that went out went out whole, and the lumen curve was not finished.
        for (const sim::LoggedFrame &f : s->adapter.frames())
            QVERIFY(f.checksumOk);
        // Taken together with "interrupted after" in the message, the low count shows that the
        // stop came during the write and that no adapter went on to the end of its work.
        QVERIFY(s->adapter.frameCount() < 30);
    }
}

// Follows a driver through a complete update: flash leaves it in its bootloader, exit-bootloader
// starts the application again, and a second flash enters by power-on. The simulator keeps its
// state between the runs, so their order matters.
void TestCli::flashAndExitBootloader()
{
    testing::Sim sim;
    QTemporaryDir dir;
    QByteArray image(1000, char(0));
    // 7 is odd, so i * 7 modulo 256 goes through all 256 byte values before it repeats. A block
    // that is shifted, swapped or missing then shows up in the comparison, which a constant
    // filling would not reveal.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    const QString hex = testing::writeFile(dir, QStringLiteral("app.hex"), testing::hexFile(0x08004000, image));
    Run r = runCli({"flash", hex, "--port", sim.path()});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    // Only the first 1000 bytes are compared; the area may be longer than the image.
    QCOMPARE(sim.adapter.area(5).left(1000), image);
    QVERIFY(r.err.contains(QLatin1String("Updating firmware")));
    QCOMPARE(sim.hexFrames().last(), QStringLiteral("FA 05 FD 02 FE"));
    // A successful flash doesn't start the new firmware by itself. The driver stays in its
    // bootloader until exit-bootloader is given, which is why that command follows.
    QVERIFY(sim.adapter.inBootloader());
    r = runCli({"exit-bootloader", "--port", sim.path()});
    QCOMPARE(r.exit, 0);
    QVERIFY(!sim.adapter.inBootloader());
    QVERIFY(sim.hexFrames().last().startsWith(QLatin1String("FA 0A 15 26 00")));

    // Power-on entry without a terminal waits the given seconds, then goes on.
    sim.adapter.clearLog();
    // With --wait-s 0 the countdown ends at once. No terminal is there to confirm that the power
    // is on, so the time limit alone lets the update go on.
    r = runCli({"flash", hex, "--port", sim.path(), "--entry", "power-on", "--wait-s", "0"});
    QCOMPARE(r.exit, 0);
    QVERIFY(r.err.contains(QLatin1String("Wait for AC power on - going on in 0 s")));
    // The log was cleared before this run, so the positions count from its start. mid(1, 3) passes
    // over the first frame and takes the next three: the same four-byte frame twice, then the mode
    // check.
    QCOMPARE(sim.hexFrames().mid(1, 3), (QStringList{"FA 04 07 05", "FA 04 07 05", "FA 04 01 FF"}));
}

namespace {

// What orvex-cli says of a driver found in its bootloader, after the port.
const QString kInBootloader = QStringLiteral(
    "the driver is in its bootloader (a firmware update did not finish): run orvex-cli flash FILE, or orvex-cli "
    "exit-bootloader");

}  // namespace

// The row carries the index into kUpdateCuts and not the entry itself, because a test column needs
// a type that Qt's meta-type system knows, and int is one. The name of the entry becomes the row
// name.
void TestCli::driverLeftInItsBootloader_data()
{
    QTest::addColumn<int>("cut");
    for (int i = 0; i < int(std::size(testing::kUpdateCuts)); ++i)
        QTest::addRow("%s", testing::kUpdateCuts[i].name) << i;
}

void TestCli::driverLeftInItsBootloader()
{
    // An update cut short: read names the bootloader and what brings the
    // driver back; flash and exit-bootloader do bring it back.
    QFETCH(int, cut);
    testing::Sim sim;
    QTemporaryDir dir;
    const QString hex = testing::writeCutHexFile(dir);
    QString why;
    // Brings the simulator into the half-updated state by running an update and cutting it at the
    // point of this row. If that doesn't work, the rest of the test would say nothing, so it stops
    // here with the reason.
    QVERIFY2(testing::cutUpdate(sim, testing::kUpdateCuts[cut], hex, &why), qPrintable(why));
    sim.adapter.clearLog();

    Run r = runCli({"read", "--port", sim.path()});
    QCOMPARE(r.exit, 1);
    // Standard output stays empty when read fails, so a file made by redirecting it can't be taken
    // for a configuration.
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.endsWith(sim.path() + QStringLiteral(": ") + kInBootloader + QLatin1Char('\n')), qPrintable(r.err));
    // The tool check, the operating mode read that gets no reply, the mode
    // check once, and nothing more.
    QCOMPARE(sim.hexFrames(), (QStringList{"FA 05 FE 03 00", testing::hex(driver::readFrame(driver::kOperatingMode)),
                                           "FA 04 01 FF"}));
    // The list above builds its expected frame with the same function the program uses, so an
    // error in that function would go unseen. This line ties it to fixed bytes: FA+07+15+00+10+00
    // is 126, which gives 26 as the last byte.
    QCOMPARE(testing::hex(driver::readFrame(driver::kOperatingMode)), QStringLiteral("FA 07 15 00 10 00 26"));

    // Flash has to work on a driver that is already in its bootloader, since this is how a user
    // recovers from an update that broke off.
    r = runCli({"flash", hex, "--port", sim.path()});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY(sim.adapter.area(5).startsWith(testing::cutImage()));
    QVERIFY(sim.adapter.version(5) >= 0);
    QVERIFY(sim.adapter.inBootloader());   // as after every flash, until it is told to leave
    QCOMPARE(runCli({"exit-bootloader", "--port", sim.path()}).exit, 0);
    // The same command that failed at the start of the test now succeeds, which shows that the
    // driver really runs its application again and not only that exit-bootloader returned 0.
    r = runCli({"read", "--port", sim.path()});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(QLatin1String("\"operating_mode\"")));
}

void TestCli::bootloaderNamedByEachCommand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("inBootloader");    // false: no driver at all
    QTest::addColumn<QString>("firstFrame");   // the driver's first exchange, which gets no reply
    QTest::addColumn<QString>("message");
    // The expected first frame for each command but write: reading the operating mode is how they
    // find out whether a driver answers.
    const QString mode = testing::hex(driver::readFrame(driver::kOperatingMode));
    // The configuration used by the test has three addresses and so is in multiple mode, value 1.
    // It is the first setting a write sends to the driver.
    const QString modeWrite = testing::hex(driver::writeFrame(driver::kOperatingMode, 0, 1));
    // Gives each of the four commands two rows, one with the driver in its bootloader and one with
    // no driver. In both the first frame gets no reply, so the rows differ only in what the mode
    // check finds.
    for (bool in : {true, false}) {
        const char *where = in ? "in its bootloader" : "no driver";
        QTest::addRow("read, %s", where) << QStringList{"read"} << in << mode
                                         << (in ? kInBootloader : "read FAILED: no reply to the operating mode read");
        QTest::addRow("write, %s", where) << QStringList{"write", "CONFIG"} << in << modeWrite
                                          << (in ? kInBootloader : "write FAILED: no reply to the operating mode write");
        QTest::addRow("verify, %s", where) << QStringList{"verify", "CONFIG"} << in << mode
                                           << (in ? kInBootloader : "verify FAILED: no reply to the operating mode read");
        // The direct level is not answered: dim meets the driver with the presence read first.
        QTest::addRow("dim, %s", where) << QStringList{"dim", "40"} << in << mode
                                        << (in ? kInBootloader : "dim done in");
    }
}

// Checks that a missing reply is followed by one mode check, and that its result decides between
// "in its bootloader" and the command's own error. The whole frame log is compared, so repeated
// attempts or extra writes fail the test.
void TestCli::bootloaderNamedByEachCommand()
{
    QFETCH(QStringList, args);
    QFETCH(bool, inBootloader);
    QFETCH(QString, firstFrame);
    QFETCH(QString, message);
    testing::Sim sim;
    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    // Changes the text wherever it stands in any of the arguments; rows without CONFIG, such as
    // read and dim, pass through unchanged.
    args.replaceInStrings(QStringLiteral("CONFIG"), config);
    if (inBootloader) {
        sim.adapter.setInBootloader(true);
    } else {
        sim.adapter.removeDriver();
    }
    const Run r = runCli(args + QStringList{"--json", "--port", sim.path()});
    QVERIFY2(r.err.contains(sim.path() + QStringLiteral(": ") + message), qPrintable(r.err));
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The shared start of each row: the tool check answered by the adapter, the command's first
    // frame to the driver, and the mode check sent because that frame got no reply.
    QStringList frames{"FA 05 FE 03 00", firstFrame, "FA 04 01 FF"};
    // Level 40 is 28 in hexadecimal, the fourth byte. With no sign of a bootloader dim still sends
    // its level, but to a driver in its bootloader it must not, so the frame is expected in one of
    // the two cases only.
    if (args.first() == QLatin1String("dim") && !inBootloader)
        frames << QStringLiteral("FA 07 0A 28 00 08 3B");   // any other driver takes the level as before
    QCOMPARE(sim.hexFrames(), frames);
    if (inBootloader) {
        QCOMPARE(r.exit, 1);
        QCOMPARE(o.value("state").toString(), QStringLiteral("bootloader"));
        QCOMPARE(o.value("result").toString(), QStringLiteral("failed"));
        QCOMPARE(o.value("exit_code").toInt(), 1);
        QCOMPARE(o.value("message").toString(), kInBootloader);
        // Nothing was written to it.
        QVERIFY(sim.adapter.inBootloader());
    } else {
        // The level frame has no answer to miss, so dim can't tell that no driver is there and
        // ends with 0. The other commands need a reply and end with 1.
        QCOMPARE(r.exit, args.first() == QLatin1String("dim") ? 0 : 1);
        // The key is present with a null value when the driver was not found in its bootloader, so
        // a reader of the JSON can look for the same key in both cases.
        QVERIFY(o.contains("state") && o.value("state").isNull());
    }
}

void TestCli::refusedHexAndHexinfo()
{
    testing::Sim sim;
    QTemporaryDir dir;
    // The record announces 16 data bytes (hexadecimal 10) and then ends after address and type, so
    // it lacks its data and its checksum.
    const QString bad = testing::writeFile(dir, QStringLiteral("bad.hex"), ":10400000\n");
    // Not empty as a file: it holds 16 bytes, but at 0x08000000 and not at 0x08004000, where the
    // application images of these tests begin. It loads as valid HEX and is refused only because
    // no application is found in it.
    const QString empty = testing::writeFile(dir, QStringLiteral("empty.hex"), testing::hexFile(0x08000000, QByteArray(16, 1)));
    Run r = runCli({"flash", bad, "--port", sim.path()});
    QCOMPARE(r.exit, 2);
    QVERIFY(r.err.contains(QLatin1String("Could not load hex file. Please check again!")));
    r = runCli({"flash", empty, "--port", sim.path()});
    QCOMPARE(r.exit, 2);
    QVERIFY(r.err.contains(QLatin1String("Unsupported MCU type. Please choose right hex file.")));
    QCOMPARE(sim.adapter.frameCount(), 0);

    QByteArray image;
    // The bytes 0 to 15 add up to 120, which is 78 in hexadecimal. That is the checksum hexinfo
    // has to print below.
    for (int i = 0; i < 16; ++i)
        image.append(char(i));
    const QString good = testing::writeFile(dir, QStringLiteral("good.hex"), testing::hexFile(0x08004000, image));
    r = runCli({"hexinfo", good});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.out, QStringLiteral("application image\nSize: 16 bytes\nChecksum: 0X78\n"));
    QCOMPARE(runCli({"hexinfo", bad}).exit, 2);
}

// The cases come from a table shared through the testing helpers. Each brings its HEX text, the
// size, the two counts of bytes in the wrong place, and the message these give.
void TestCli::firmwareThatDoesNotFit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("outside");
    QTest::addColumn<uint>("past");
    QTest::addColumn<QString>("message");
    for (const testing::FitCase &f : testing::fitCases())
        QTest::newRow(f.name) << f.text << uint(f.size) << uint(f.bytesOutside) << uint(f.bytesPastApplication) << f.message;
}

// Follows each image through three commands: hexinfo only reports and exits 0 even when the image
// doesn't fit, flash refuses it, and flash with --allow-outside takes it with a warning.
void TestCli::firmwareThatDoesNotFit()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, size);
    QFETCH(uint, outside);
    QFETCH(uint, past);
    QFETCH(QString, message);
    // Derived from the two counts and not stored in the table, so one byte outside the flash areas
    // or past the application area is enough for the image not to fit.
    const bool fits = outside == 0 && past == 0;
    QTemporaryDir dir;
    const QString hex = testing::writeFile(dir, QStringLiteral("firmware.hex"), text);

    // hexinfo: the counts as numbers, and as lines of the plain output.
    Run r = runCli({"hexinfo", hex, "--json"});
    QCOMPARE(r.exit, 0);
    const QJsonObject info = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The type is checked before the value because toInt returns 0 for a number written as text.
    // In a row that expects 0, such an error would otherwise pass.
    QVERIFY2(info.value("size").isDouble(), qPrintable(r.out));
    QCOMPARE(info.value("size").toInt(), int(size));
    QVERIFY(info.value("bytes_outside").isDouble() && info.value("bytes_past_application").isDouble());
    QCOMPARE(info.value("bytes_outside").toInt(), int(outside));
    QCOMPARE(info.value("bytes_past_application").toInt(), int(past));
    QCOMPARE(info.value("fits").toBool(), fits);
    QCOMPARE(info.value("fit_message").toString(), message);
    r = runCli({"hexinfo", hex});
    QCOMPARE(r.exit, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("application image\nSize: %1 bytes\n").arg(size)), qPrintable(r.out));
    // Compares two truth values: the line has to be there when the count is above 0 and has to be
    // missing when it is 0. The same goes for the next line.
    QCOMPARE(r.out.contains(QStringLiteral("Outside the flash areas: %1 bytes").arg(outside)), outside > 0);
    QCOMPARE(r.out.contains(QStringLiteral("Past the application area: %1 bytes").arg(past)), past > 0);

    // flash: refused with the counts and the range, and nothing sent.
    testing::Sim sim;
    r = runCli({"flash", hex, "--port", sim.path()});
    // An image that fits is flashed in the ordinary way and the row ends there, since the refusal
    // and the override below have no meaning for it.
    if (fits) {
        QVERIFY2(r.exit == 0, qPrintable(r.err));
        // The bytes expected are those the HEX reader selects from the same text, so this checks
        // the way from the selected image to the driver's memory, not the reader itself.
        QCOMPARE(sim.adapter.area(5).left(int(size)), hexfile::select(hexfile::read(text)).FlashContent);
        return;
    }
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(message + QStringLiteral("; refused (--allow-outside flashes the image as it is)")),
             qPrintable(r.err));
    QCOMPARE(sim.adapter.frameCount(), 0);
    r = runCli({"flash", hex, "--port", sim.path(), "--json"});
    QCOMPARE(r.exit, 2);
    const QJsonObject refused = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(refused.value("result").toString(), QStringLiteral("refused"));
    QVERIFY(refused.value("message").toString().contains(message));
    // The simulator is the same one as for the plain run before, so the count also shows that two
    // refusals in a row sent nothing.
    QCOMPARE(sim.adapter.frameCount(), 0);

    // Allowed: flashed as it is, with the warning.
    if (size > 1000)
        return;   // the large one is only ever refused here
    // The override turns the refusal into a warning with the same counts. The user still sees what
    // is wrong with the image.
    r = runCli({"flash", hex, "--port", sim.path(), "--allow-outside"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY(r.err.contains(message + QStringLiteral("; flashed as it is (--allow-outside)")));
    QCOMPARE(sim.adapter.area(5).left(int(size)), hexfile::select(hexfile::read(text)).FlashContent);
}

void TestCli::hexLoadErrorsSayWhy_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray app = testing::upperAddress(0x0800) + "\n";
    QTest::newRow("bad checksum") << app + ":0440000000010203F0\n" + testing::endOfFile() << "bad checksum at line 2";
    QTest::newRow("record too short") << QByteArray(":10400000\n") << "record too short at line 1";
    QTest::newRow("no end record") << app << "missing end-of-file record";
    QTest::newRow("empty file") << QByteArray() << "empty file";
    // DIR and MISSING are not file contents but tell the test to make a folder or to make nothing
    // at that path. Both are told apart from a file that exists and can't be parsed.
    QTest::newRow("a directory") << QByteArray("DIR") << "not a file";
    QTest::newRow("missing file") << QByteArray("MISSING") << "no such file";
}

void TestCli::hexLoadErrorsSayWhy()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The path used as it is in the MISSING row, where nothing is created. The other rows replace
    // it.
    QString hex = dir.filePath(QStringLiteral("missing.hex"));
    if (text == "DIR") {
        hex = dir.filePath(QStringLiteral("folder.hex"));
        QVERIFY(QDir().mkdir(hex));
    } else if (text != "MISSING") {
        hex = testing::writeFile(dir, QStringLiteral("firmware.hex"), text);
    }
    // The arg call belongs to the literal alone and the path is added in front afterwards, so a
    // percent sign in the temporary path could not be taken for a marker.
    const QString expected = hex + QStringLiteral(": Could not load hex file. Please check again! (%1)").arg(reason);
    testing::Sim sim;
    // Both commands load the file through the same checks as far as the user can see: same text,
    // same exit code. The port given to flash works, so a missing port can't be the cause of the
    // refusal.
    for (const QStringList &args : {QStringList{"hexinfo", hex}, QStringList{"flash", hex, "--port", sim.path()}}) {
        const Run r = runCli(args);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
    }
    QCOMPARE(sim.adapter.frameCount(), 0);
}

void TestCli::refusalsUnderJson_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    // The option --json comes after the faulty one and must still count, so the arguments can't
    // simply be dropped at the first error.
    QTest::newRow("unknown option") << QStringList{"dim", "1", "--fast", "--json"} << "dim" << "unknown option --fast";
    // --port is the last argument and has no value after it. The --json before it must take effect
    // although the arguments can't be read to the end.
    QTest::newRow("--json before the bad option") << QStringList{"--json", "dim", "--port"} << "dim"
                                                  << "--port needs a value";
    QTest::newRow("level out of range") << QStringList{"dim", "256", "--json"} << "dim"
                                        << "LEVEL must be a whole number 0..255, not 256";
    QTest::newRow("refused configuration") << QStringList{"write", "BADCONFIG", "--json"} << "write"
                                           << "output_current_mA[0]: 9 is outside 700..2000";
    QTest::newRow("refused HEX file") << QStringList{"flash", "MISSINGHEX", "--json"} << "flash"
                                      << "Could not load hex file. Please check again! (no such file)";
    QTest::newRow("hexinfo") << QStringList{"hexinfo", "MISSINGHEX", "--json"} << "hexinfo" << "(no such file)";
    // The message ends in the path of the database, which differs for each run, so only the part
    // before it is compared.
    QTest::newRow("no records yet") << QStringList{"records", "--db", "MISSINGDB", "--json"} << "records"
                                    << "no records yet at ";
}

// A program that asked for JSON must get one JSON object for a refusal too, not only for work that
// was done. The reason stands in the object and also on standard error.
void TestCli::refusalsUnderJson()
{
    QFETCH(QStringList, args);
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QTemporaryDir dir;
    args.replaceInStrings(QStringLiteral("BADCONFIG"),
                          testing::writeFile(dir, QStringLiteral("c.json"),
                                             R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [9, 700, 700]})"));
    args.replaceInStrings(QStringLiteral("MISSINGHEX"), dir.filePath(QStringLiteral("none.hex")));
    args.replaceInStrings(QStringLiteral("MISSINGDB"), dir.filePath(QStringLiteral("records.sqlite")));
    testing::Sim sim;
    // The lister offers a working adapter, so dim and write would have a port to send to if they
    // got that far. The frame count at the end shows that they did not.
    const Run r = runCli(args, testing::listerOf({&sim}));
    QCOMPARE(r.exit, 2);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(lines.first().toUtf8(), &error).object();
    // Checked before the fields, because a line that fails to parse gives an empty object, and the
    // field checks would then report a missing value and not the real cause.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("result").toString(), QStringLiteral("refused"));
    QCOMPARE(o.value("exit_code").toInt(), 2);
    QCOMPARE(o.value("operation").toString(), operation);
    QVERIFY2(o.value("message").toString().contains(message), qPrintable(lines.first()));
    QVERIFY(r.err.contains(message));
    QCOMPARE(sim.adapter.frameCount(), 0);
    // Opening a SQLite database for writing creates the file. Asking for records where there are
    // none must not leave an empty database behind.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("records.sqlite"))));
}

void TestCli::dimAndUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("frame");
    // 237 is ED in hexadecimal, the fourth byte of the frame. The sum FA+07+0A+ED+00+08 is 200, so
    // the last byte is 00.
    QTest::newRow("dim 237") << QStringList{"dim", "237"} << 0 << "FA 07 0A ED 00 08 00";
    QTest::newRow("dim out of range") << QStringList{"dim", "256"} << 2 << "";
    QTest::newRow("dim not a number") << QStringList{"dim", "half"} << 2 << "";
    QTest::newRow("unknown command") << QStringList{"erase"} << 2 << "";
    QTest::newRow("unknown option") << QStringList{"dim", "1", "--fast"} << 2 << "";
    // Both devices exist, so it is the number of ports that is refused: read has one result to
    // write out and can't take two drivers.
    QTest::newRow("read on two ports") << QStringList{"read", "--port", "/dev/null", "--port", "/dev/zero"} << 2 << "";
    QTest::newRow("no command") << QStringList{} << 2 << "";
}

void TestCli::dimAndUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, frame);
    testing::Sim sim;
    const Run r = runCli(args, testing::listerOf({&sim}));
    QCOMPARE(r.exit, exit);
    // An empty frame marks a row that has to be refused. Such a row must send nothing and point to
    // the help.
    if (frame.isEmpty()) {
        QCOMPARE(sim.adapter.frameCount(), 0);
        QVERIFY(r.err.contains(QLatin1String("Try 'orvex-cli --help'")));
    } else {
        sim.adapter.waitForFrames(2, 1000);
        QCOMPARE(sim.hexFrames().last(), frame);
    }
}

void TestCli::jsonResultPerPort()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    // Unplugged before the command starts, so this port can't be opened at all. The work on the
    // other port has to go on all the same.
    b.adapter.unplug();
    const Run r = runCli({"dim", "5", "--json", "--port", a.path(), "--port", b.path()});
    // The worst result decides: dim worked on the first port (0) and the second was not opened
    // (3), so the program returns 3. Which port failed can be seen only from the lines.
    QCOMPARE(r.exit, 3);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    // The lines come in the order in which the ports were given, though the adapters are worked on
    // at the same time.
    QCOMPARE(first.value("port").toString(), a.path());
    QCOMPARE(first.value("result").toString(), QStringLiteral("ok"));
    QCOMPARE(first.value("operation").toString(), QStringLiteral("dim"));
    QCOMPARE(second.value("result").toString(), QStringLiteral("not opened"));
    QCOMPARE(second.value("exit_code").toInt(), 3);
    // These keys are present even for a port on which nothing happened, so a reader needs no
    // special case for the ports that failed early.
    QVERIFY(second.contains("duration_ms") && second.contains("differences") && second.contains("failed_step"));
}

// Two tables, one of options a command refuses and one of options it takes. An option added to a
// command needs a row in the second table, and a row that refused it so far has to go.
void TestCli::optionsOfEachCommand_data()
{
    // SIM is a simulated adapter (and the only port listed), MISSING a port
    // that is not there, CONFIG and HEX files that load, DB a station
    // database that does not exist, OUT a file to write.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refused");   // "COMMAND takes no OPTION"; empty: taken
    QTest::addColumn<int>("exit");          // of a command that takes it
    QTest::addColumn<QString>("err");       // what the command itself then says

    // Refused before any port, file or server is touched, naming the
    // command and the option as written.
    const struct {
        const char *name;
        QStringList args;
        const char *refused;
    } refused[] = {
        {"read --no-verify", {"read", "--no-verify", "--port", "SIM"}, "read takes no --no-verify"},
        {"records summary --no-verify", {"records", "summary", "--no-verify", "--db", "DB"},
         "records summary takes no --no-verify"},
        {"verify --no-verify", {"verify", "CONFIG", "--no-verify", "--port", "SIM"}, "verify takes no --no-verify"},
        {"flash --no-verify", {"flash", "HEX", "--no-verify", "--port", "SIM"}, "flash takes no --no-verify"},
        {"write --allow-outside", {"write", "CONFIG", "--allow-outside", "--port", "SIM"},
         "write takes no --allow-outside"},
        {"dim --entry", {"dim", "5", "--entry", "app", "--port", "SIM"}, "dim takes no --entry"},
        {"exit-bootloader --wait-s", {"exit-bootloader", "--wait-s", "5", "--port", "SIM"},
         "exit-bootloader takes no --wait-s"},
        {"read --csv", {"read", "--csv", "OUT", "--port", "SIM"}, "read takes no --csv"},
        {"read --board-role", {"read", "--port", "SIM", "--board-role", "x"}, "read takes no --board-role"},
        {"hexinfo --port", {"hexinfo", "HEX", "--port", "SIM"}, "hexinfo takes no --port"},
        {"ports --all", {"ports", "--all"}, "ports takes no --all"},
        {"records -o", {"records", "-o", "OUT", "--db", "DB"}, "records takes no -o"},
        {"records --output", {"records", "--output", "OUT", "--db", "DB"}, "records takes no --output"},
        {"records --port", {"records", "--port", "SIM", "--db", "DB"}, "records takes no --port"},
        {"records find --since", {"records", "find", "SN-1", "--since", "2026-01-01", "--db", "DB"},
         "records find takes no --since"},
        {"records summary --until", {"records", "summary", "--until", "2026-01-01", "--db", "DB"},
         "records summary takes no --until"},
        {"records summary --csv", {"records", "summary", "--csv", "OUT", "--db", "DB"},
         "records summary takes no --csv"},
        {"records server-init --db", {"records", "server-init", "--server", "postgresql://u@127.0.0.1:1/x", "--db", "DB"},
         "records server-init takes no --db"},
        {"records status --station-role", {"records", "status", "--station-role", "x", "--db", "DB"},
         "records status takes no --station-role"},
        {"records status --only-board", {"records", "status", "--only-board", "--db", "DB"},
         "records status takes no --only-board"},
        {"the first of two", {"records", "find", "SN-1", "--until", "2026-01-01", "--all", "--db", "DB"},
         "records find takes no --until"},
        {"job seal --port", {"job", "seal", "--config", "CONFIG", "--port", "SIM", "-o", "OUT"}, "job seal takes no --port"},
        {"job seal --job", {"job", "seal", "--config", "CONFIG", "--job", "OUT", "-o", "OUT"}, "job seal takes no --job"},
        {"job seal --db", {"job", "seal", "--config", "CONFIG", "--db", "DB", "-o", "OUT"}, "job seal takes no --db"},
        {"job check --db", {"job", "check", "OUT", "--db", "DB"}, "job check takes no --db"},
        {"job check --hex", {"job", "check", "OUT", "--hex", "HEX"}, "job check takes no --hex"},
        {"records label --csv", {"records", "label", "SN-1", "--printer", "zpl://127.0.0.1:1", "--csv", "OUT", "--db", "DB"},
         "records label takes no --csv"},
        {"records label --serials", {"records", "label", "SN-1", "--printer", "zpl://127.0.0.1:1", "--serials", "S-{n}",
                                     "--db", "DB"}, "records label takes no --serials"},
        {"records find --printer", {"records", "find", "SN-1", "--printer", "zpl://127.0.0.1:1", "--db", "DB"},
         "records find takes no --printer"},
        {"write --label", {"write", "CONFIG", "--label", "OUT", "--port", "SIM"}, "write takes no --label"},
    };
    // Rows of this table need no exit code or further message of their own: 2 is filled in for all
    // of them and the last column stays empty. Where two options are wrong, as in "the first of
    // two", the one written first is named.
    for (const auto &r : refused)
        QTest::newRow(r.name) << r.args << QString::fromLatin1(r.refused) << 2 << QString();

    // Taken: the command goes on to its own checks and work.
    const struct {
        const char *name;
        QStringList args;
        int exit;
        const char *err;
    } taken[] = {
        {"write --no-verify", {"write", "CONFIG", "--no-verify", "--port", "MISSING"}, 3, "no such port"},
        {"read -o", {"read", "-o", "OUT", "--port", "MISSING"}, 3, "no such port"},
        {"read --output", {"read", "--output", "OUT", "--port", "MISSING"}, 3, "no such port"},
        {"flash --entry --wait-s --allow-outside",
         {"flash", "HEX", "--entry", "power-on", "--wait-s", "0", "--allow-outside", "--port", "MISSING"}, 3,
         "no such port"},
        {"dim --all", {"dim", "5", "--all"}, 0, ": dim done in "},
        {"dim --json", {"dim", "5", "--json", "--port", "MISSING"}, 3, "no such port"},
        {"exit-bootloader --port", {"exit-bootloader", "--port", "MISSING"}, 3, "no such port"},
        {"hexinfo --json", {"hexinfo", "HEX", "--json"}, 0, ""},
        {"ports --json", {"ports", "--json"}, 0, ""},
        {"records --since --until --csv", {"records", "--since", "2026-01-01", "--until", "2026-02-01", "--csv", "OUT", "--db", "DB"},
         2, "no records yet at "},
        {"records --json", {"records", "--db", "DB", "--json"}, 2, "no records yet at "},
        {"records summary --since --json", {"records", "summary", "--since", "2026-01-01", "--db", "DB", "--json"}, 2,
         "no records yet at "},
        {"records find --json", {"records", "find", "SN-1", "--db", "DB", "--json"}, 2, "no records yet at "},
        {"records server-init --station-role --board-role",
         {"records", "server-init", "--server", "postgresql://u@127.0.0.1:1/x", "--station-role", "1x", "--board-role", "b"},
         2, "--station-role takes a plain role name"},
        {"records status --server --db", {"records", "status", "--server", "postgresql://u:pw@127.0.0.1:1/x", "--db", "DB"},
         2, "password"},
        {"job seal -o alone", {"job", "seal", "-o", "OUT"}, 2, "job seal needs --config FILE, --hex HEX, or both"},
        {"job seal --hex --allow-outside --name --note --serials --serial-required",
         {"job", "seal", "--hex", "HEX", "--allow-outside", "--name", "n", "--note", "t", "--serials", "S-{x}",
          "--serial-required", "-o", "OUT"},
         2, "unknown field {x} in the serial pattern"},
        {"job seal --config --label-on", {"job", "seal", "--config", "CONFIG", "--label-on", "every", "-o", "OUT"}, 2,
         "--label-on needs --label TEMPLATE and --printer URL"},
        {"job seal --label --printer", {"job", "seal", "--config", "CONFIG", "--label", "MISSING", "--printer",
                                        "zpl://127.0.0.1", "-o", "OUT"}, 2, "ttyGone: cannot be read"},
        {"job seal --json", {"job", "seal", "--config", "CONFIG", "--json"}, 2, "job seal needs -o FILE"},
        {"job check --json", {"job", "check", "DB", "--json"}, 2, "cannot be read"},
        {"records label --printer --db", {"records", "label", "SN-1", "--printer", "zpl://127.0.0.1:1", "--db", "DB"}, 2,
         "no records yet at "},
        {"records label --label --job", {"records", "label", "SN-1", "--printer", "zpl://127.0.0.1:1", "--label", "x",
                                         "--job", "y", "--db", "DB"}, 2, "takes --label TEMPLATE or --job FILE, not both"},
        {"records label --json, no printer", {"records", "label", "SN-1", "--db", "DB", "--json"}, 2,
         "records label needs --printer URL"},
        {"records server-init --only-board", {"records", "server-init", "--server", "postgresql://u@127.0.0.1:1/x", "--only-board"},
         2, "--only-board needs --board-role NAME"},
    };
    // An empty refused column marks these rows as accepted. Most of them are given something else
    // that stops them soon, such as a missing port (3) or a missing database (2). Reaching that
    // error shows that the options were accepted, without a long run or a real server.
    for (const auto &t : taken)
        QTest::newRow(t.name) << t.args << QString() << t.exit << QString::fromLatin1(t.err);
}

// Fills the markers with real paths, runs the command once and then checks one of two outcomes:
// refused with no trace left, or taken and ended as the row says.
void TestCli::optionsOfEachCommand()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);
    QFETCH(int, exit);
    QFETCH(QString, err);
    QTemporaryDir dir;
    testing::Sim sim;
    // The replacement is case-sensitive, so options such as --hex and --db keep their names while
    // HEX and DB are filled in.
    args.replaceInStrings(QStringLiteral("SIM"), sim.path());
    args.replaceInStrings(QStringLiteral("MISSING"), dir.filePath(QStringLiteral("ttyGone")));
    args.replaceInStrings(QStringLiteral("CONFIG"),
                          testing::writeFile(dir, QStringLiteral("c.json"), testing::kFullConfig));
    args.replaceInStrings(QStringLiteral("HEX"), testing::writeFile(dir, QStringLiteral("app.hex"),
                                                                    testing::hexFile(0x08004000, testing::counting(64))));
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    const QString out = dir.filePath(QStringLiteral("out.json"));
    args.replaceInStrings(QStringLiteral("DB"), db);
    args.replaceInStrings(QStringLiteral("OUT"), out);
    // Counts how often the command asks for the list of ports. A refusal has to come before that,
    // since listing ports already looks at the devices of the machine.
    int listed = 0;
    const auto lister = [&] {
        ++listed;
        return QStringList{sim.path()};
    };
    const Run r = runCli(args, lister);
    if (!refused.isEmpty()) {
        QCOMPARE(r.exit, 2);
        // The whole of standard error is compared, not a part of it, so a second message or a
        // warning printed before the refusal would fail the test.
        QCOMPARE(r.err, QStringLiteral("orvex-cli: %1\nTry 'orvex-cli --help'.\n").arg(refused));
        QCOMPARE(r.out, QString());
        QCOMPARE(listed, 0);
        QCOMPARE(sim.adapter.frameCount(), 0);
        // Neither the output file nor the database may have been created, which would happen if
        // the options were checked only after the files were opened.
        QVERIFY(!QFileInfo::exists(db) && !QFileInfo::exists(out));
        return;
    }
    // Looks for the general form of the refusal, so it catches any option of the row that is
    // turned down, not only the one the row is named after.
    QVERIFY2(!r.err.contains(QLatin1String(" takes no ")), qPrintable(r.err));
    QVERIFY2(r.exit == exit, qPrintable(QString::number(r.exit) + QLatin1Char(' ') + r.err));
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

void TestCli::everyCommandOfTheHelpIsKnown()
{
    // Each command the help lists is one the dispatch takes: given too many
    // arguments it is refused for them (or works without a port), never as an
    // unknown command. "records summary" and the like are the first two words.
    const QString help = cli::helpText();
    // The first section takes the text after the heading, the second cuts it at the first blank
    // line. The test thus depends on the list of commands having no blank line inside it.
    const QString list = help.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList commands;
    for (const QString &line : list.split(QLatin1Char('\n'))) {
        // A command line is indented by exactly two spaces. Lines with more are the continuation
        // of a description and hold no command.
        if (!line.startsWith(QLatin1String("  ")) || line.at(2) == QLatin1Char(' '))
            continue;
        // The first column: the words up to the gap before the help's own.
        const QStringList words = line.mid(2).section(QLatin1String("  "), 0, 0).split(QLatin1Char(' '));
        QString command = words.first();
        // A second word in small letters belongs to the command, as in "records summary". One in
        // capitals, such as FILE, or an opening bracket is an argument and is left out.
        if (words.size() > 1 && words.at(1).at(0).isLower())
            command += QLatin1Char(' ') + words.at(1);
        commands.append(command);
    }
    // Guards the parsing above. If the layout of the help changed and the list came out empty or
    // short, the loop below would have nothing to check and would pass.
    QVERIFY2(commands.size() >= 14 && commands.contains(QStringLiteral("exit-bootloader"))
                 && commands.contains(QStringLiteral("records server-init")) && commands.contains(QStringLiteral("rdm")),
             qPrintable(commands.join(QLatin1String(", "))));
    for (const QString &command : commands) {
        const Run r = runCli(command.split(QLatin1Char(' ')) + QStringList{"x", "y", "z"});
        QVERIFY2(!r.err.contains(QLatin1String("unknown command")) && !r.err.contains(QLatin1String("unknown option")),
                 qPrintable(command + QLatin1String(": ") + r.err));
        // The ports command is left out of this check because it may do its work even so; the
        // others have to refuse the three extra words and point to the help.
        if (command != QLatin1String("ports"))
            QVERIFY2(r.exit == 2 && r.err.contains(QLatin1String("--help")), qPrintable(command + QLatin1String(": ") + r.err));
    }
    // Shows what the message looks like for a command that really is unknown, so the search for
    // "unknown command" in the loop is known to look for the right words.
    QCOMPARE(runCli({"erase", "x"}).err, QStringLiteral("orvex-cli: unknown command erase\nTry 'orvex-cli --help'.\n"));
}

void TestCli::rdmRefusalsConnectToNothing_data()
{
    // Each subcommand given an option it does not take, or a value of the
    // wrong form: refused before olad is asked anything. FILE does not exist:
    // the refusal comes before it is read.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    const QString uid = QStringLiteral("7a70:00000001");
    const QString subDevice = QStringLiteral("--sub-device is for info, identify, address, personality and label");
    const QString dryRun = QStringLiteral("--dry-run is for patch and restore");
    QTest::newRow("universes --sub-device") << QStringList{"universes", "--sub-device", "1"} << subDevice;
    QTest::newRow("universes --ack-timeout-s") << QStringList{"universes", "--ack-timeout-s", "5"}
                                               << "--ack-timeout-s is for the subcommands that send to devices";
    QTest::newRow("discover --allow-overlap") << QStringList{"discover", "--allow-overlap"}
                                              << "--allow-overlap is for address and personality";
    QTest::newRow("discover -o") << QStringList{"discover", "-o", "x.csv"} << "-o is for plan";
    QTest::newRow("info --dry-run") << QStringList{"info", uid, "--dry-run"} << dryRun;
    QTest::newRow("identify --once") << QStringList{"identify", uid, "on", "--once"} << "--once is for discover";
    QTest::newRow("identify --all --sub-device") << QStringList{"identify", "--all", "off", "--sub-device", "1"}
                                                 << "--sub-device is not for identify --all";
    QTest::newRow("identify --walk --start") << QStringList{"identify", "--walk", "--start", "5"} << "--start is for plan";
    QTest::newRow("identify --all --walk") << QStringList{"identify", "--all", "off", "--walk"}
                                           << "--walk is only for 'identify --walk'";
    // The replacement itself is well formed, so only the subcommand it is given to is wrong.
    QTest::newRow("address --replace") << QStringList{"address", uid, "5", "--replace", "7a70:00000001=7a70:00000002"}
                                       << "--replace is for restore";
    QTest::newRow("personality --walk") << QStringList{"personality", uid, "2", "--walk"} << "--walk is only for 'identify --walk'";
    QTest::newRow("label --incremental") << QStringList{"label", uid, "x", "--incremental"}
                                         << "--incremental is for discover and plan";
    QTest::newRow("sensors --sub-device") << QStringList{"sensors", uid, "--sub-device", "2"} << subDevice;
    QTest::newRow("discover --sub-devices") << QStringList{"discover", "--sub-devices"} << "--sub-devices is for plan";
    QTest::newRow("plan --all") << QStringList{"plan", "--all"} << "--all is only for 'identify --all off'";
    QTest::newRow("patch --allow-overlap") << QStringList{"patch", "FILE", "--allow-overlap"}
                                           << "--allow-overlap is for address and personality";
    QTest::newRow("patch --sub-device") << QStringList{"patch", "FILE", "--sub-device", "1"} << subDevice;
    QTest::newRow("save --backup") << QStringList{"save", "FILE", "--backup", "b.csv"} << "--backup is for patch and restore";
    // Both ways of naming the output are valid alone. Together they are refused even though both
    // name the same file.
    QTest::newRow("save FILE -o FILE") << QStringList{"save", "FILE", "-o", "FILE"} << "save takes FILE or -o FILE, not both";
    QTest::newRow("save, two files") << QStringList{"save", "FILE", "FILE"} << "save takes 0 or 1 argument(s), got 2";
    QTest::newRow("diff -o") << QStringList{"diff", "FILE", "-o", "x.json"} << "-o is for plan and save";
    QTest::newRow("diff --dry-run") << QStringList{"diff", "FILE", "--dry-run"} << dryRun;
    QTest::newRow("restore --once") << QStringList{"restore", "FILE", "--once"} << "--once is for discover";
    // Both options are taken by restore, but they contradict each other: a dry run writes nothing,
    // so there is no state to back up.
    QTest::newRow("restore --dry-run --backup") << QStringList{"restore", "FILE", "--dry-run", "--backup", "b.csv"}
                                                << "--dry-run saves nothing: --backup is not for it";
    QTest::newRow("identify --all on") << QStringList{"identify", "--all", "on"}
                                       << "identify --all takes only off (identify on goes to one device at a time)";
    QTest::newRow("identify maybe") << QStringList{"identify", uid, "maybe"} << "identify takes on or off, not maybe";
    // Start addresses begin at 1, so 0 is the nearest value that is too low. The message names the
    // device as well.
    QTest::newRow("address 0") << QStringList{"address", uid, "0"} << "7a70:00000001: start address 0";
    QTest::newRow("personality -1") << QStringList{"personality", uid, "-1"} << "N must be a personality number, not -1";
    // 33 characters, one more than the limit. The text is refused and not cut, so a device doesn't
    // end up with a label nobody typed.
    QTest::newRow("label of 33") << QStringList{"label", uid, QString(33, QLatin1Char('x'))} << "a label has at most 32 characters";
    QTest::newRow("info, two UIDs") << QStringList{"info", uid, uid} << "info takes 1 argument(s), got 2";
}

// Puts a listener in the place of olad and points the command at it, so any attempt to connect
// would be noticed. The refusal has to come from the arguments alone.
void TestCli::rdmRefusalsConnectToNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    Listener olad;
    QVERIFY(olad.port() != 0);
    QTemporaryDir dir;
    // Replaces only an argument that is FILE as a whole. The file is not created, so a message
    // about a missing file would show that the subcommand had begun its work too early.
    for (QString &a : args)
        if (a == QLatin1String("FILE"))
            a = dir.filePath(QStringLiteral("none.csv"));
    const Run r = runCli(QStringList{"rdm"} + args + QStringList{"--olad", olad.endpoint()});
    QCOMPARE(r.exit, 2);
    // The reason has to come first in the output, so no warning or other error may be printed
    // before it.
    QVERIFY2(r.err.startsWith(QLatin1String("orvex-cli rdm: ") + text), qPrintable(r.err));
    QVERIFY(r.out.isEmpty() || args.contains(QLatin1String("--json")));
    QVERIFY2(!olad.connected(), "olad was connected to");
    // The folder is still empty, so a refused save or plan has not left a file at the path it was
    // given.
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestCli::everyRdmSubcommandOfTheHelpIsKnown()
{
    // Each subcommand 'orvex-cli rdm --help' lists is one the dispatch takes:
    // given too many arguments it is refused for them, never as unknown, and
    // before olad is asked anything.
    const Run help = runCli({"rdm", "--help"});
    QCOMPARE(help.exit, 0);
    const QString list = help.out.section(QStringLiteral("Subcommands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList subs;
    for (const QString &line : list.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("  ")) && line.at(2) != QLatin1Char(' '))
            subs << line.mid(2).section(QLatin1Char(' '), 0, 0);
    // A subcommand with several forms can take several lines in the help; it is checked once.
    subs.removeDuplicates();
    // The full list is written out, so a subcommand added, removed or moved in the help has to be
    // changed here too. It also guards the parsing, which could otherwise give an empty list and
    // leave the loop with nothing to do.
    QCOMPARE(subs, (QStringList{"universes", "discover", "info", "identify", "address", "personality", "label", "sensors",
                                "plan", "patch", "save", "diff", "restore"}));
    Listener olad;
    QVERIFY(olad.port() != 0);
    for (const QString &sub : subs) {
        // Three arguments are more than any of these subcommands takes, so one call fits them all.
        // "got 3" in the message shows that they were counted and that --olad and its value were
        // not counted with them.
        const Run r = runCli({"rdm", sub, "x", "y", "z", "--olad", olad.endpoint()});
        QVERIFY2(r.exit == 2 && r.err.contains(sub + QLatin1String(" takes ")) && r.err.contains(QLatin1String(", got 3")),
                 qPrintable(sub + QLatin1String(": ") + r.err));
    }
    QVERIFY(!olad.connected());
    // The listener does see a connection when one is made.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(olad.port());
    // A blocking connect returns although nobody has called accept yet, because the kernel
    // completes the connection into the queue set up by listen. One thread can therefore play both
    // sides.
    QCOMPARE(::connect(probe, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // The checks for no connection here and in the other rdm tests mean something only if the
    // listener can notice one. This is the proof that it can.
    QVERIFY(olad.connected());
    ::close(probe);
    QCOMPARE(runCli({"rdm", "readdress"}).err,
             QStringLiteral("orvex-cli rdm: unknown subcommand readdress\nTry 'orvex-cli rdm --help'.\n"));
}

namespace {

// A file's SHA-256 as sha256sum prints it.
QString sha256Of(const QString &path)
{
    QFile f(path);
    // A file that can't be opened gives an empty string, which differs from every real hash and so
    // fails the comparison that uses it.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// A label template for the job suites: the serial and the result.
const char *kTemplate = "^XA^FO10,10^A0N,30^FD{serial:20}^FS^FO10,50^FD{result}^FS^XZ\n";

}  // namespace

// The life of a job file in one test: sealed, checked, moved together with its files, then checked
// again with one file changed and with one file gone. Each stage builds on the files left by the
// one before, so the order can't be changed.
void TestCli::jobSealThenCheck()
{
    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("line-a.json"), testing::kFullConfig);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("fw"))));
    const QString hex = testing::writeFile(dir, QStringLiteral("fw/app.hex"), testing::hexFile(0x08004000, testing::counting(64)));
    const QString label = testing::writeFile(dir, QStringLiteral("label.zpl"), kTemplate);
    // The job lies in a folder beside the files it names, so the paths written into it have to
    // climb with "..". With everything in one folder, absolute and relative paths would be harder
    // to tell apart from plain names.
    const QString job = dir.filePath(QStringLiteral("jobs/line-a.job"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("jobs"))));
    Run r = runCli({"job", "seal", "--config", config, "--hex", hex, "--name", "Line A", "--note", "CH1-3 \"700\" mA",
                    "--serials", "LN-{date}-{n:4}", "--serial-required", "--label", label, "--printer",
                    "zpl://10.0.4.21", "--label-on", "every", "-o", job});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(r.err, job + QStringLiteral(" sealed\n"));
    // Paths relative to the job file, each file with its SHA-256, in the
    // order of the format.
    QCOMPARE(testing::readText(job),
             QStringLiteral("{\n"
                            "  \"format\": \"orvex-job\",\n"
                            "  \"version\": 1,\n"
                            "  \"name\": \"Line A\",\n"
                            "  \"note\": \"CH1-3 \\\"700\\\" mA\",\n"
                            "  \"config\": {\"file\": \"../line-a.json\", \"sha256\": \"%1\"},\n"
                            "  \"hex\": {\"file\": \"../fw/app.hex\", \"sha256\": \"%2\", \"allow_outside\": false},\n"
                            "  \"serials\": {\"pattern\": \"LN-{date}-{n:4}\", \"required\": true},\n"
                            "  \"label\": {\"template\": {\"file\": \"../label.zpl\", \"sha256\": \"%3\"}, "
                            "\"printer\": \"zpl://10.0.4.21\", \"on\": \"every\"}\n"
                            "}\n")
                 .arg(sha256Of(config), sha256Of(hex), sha256Of(label)));
    // This hash is of the job file itself, not of a file it names. It identifies the job as a
    // whole, since each file in it is in turn fixed by its own hash.
    QVERIFY(r.out.startsWith(QStringLiteral("%1: job \"Line A\", SHA-256 %2\n").arg(job, sha256Of(job))));

    r = runCli({"job", "check", job});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.err, job + QStringLiteral(": every file as sealed\n"));
    // Three files are named in the job: the configuration, the HEX file and the label template.
    QCOMPARE(r.out.count(QStringLiteral("  as sealed\n")), 3);
    r = runCli({"job", "check", job, "--json"});
    QCOMPARE(r.exit, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("sha256").toString(), sha256Of(job));
    QCOMPARE(o.value("files").toArray().size(), 3);
    QCOMPARE(o.value("exit_code").toInt(), 0);

    // The folder moved whole: the paths go with it.
    const QString moved = dir.filePath(QStringLiteral("elsewhere"));
    // The job folder is first renamed to a name beside the target, the target is then created, the
    // other files go in, and the job folder follows last. The places of the files relative to each
    // other are the same as before.
    QVERIFY(QDir().rename(dir.path() + QStringLiteral("/jobs"), moved + QStringLiteral("-jobs")));
    QVERIFY(QDir().mkpath(moved));
    for (const char *name : {"line-a.json", "label.zpl", "fw"})
        QVERIFY(QDir().rename(dir.filePath(QLatin1String(name)), moved + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(QDir().rename(moved + QStringLiteral("-jobs"), moved + QStringLiteral("/jobs")));
    const QString movedJob = moved + QStringLiteral("/jobs/line-a.job");
    // The job file was not edited. It passes at the new place because its paths are read from
    // where the job file lies and not from the working directory.
    QCOMPARE(runCli({"job", "check", movedJob}).exit, 0);

    // One byte of the HEX file changed: exit 1, naming it with both hashes.
    const QString movedHex = moved + QStringLiteral("/fw/app.hex");
    // Taken before the change, as it is the hash the job still expects afterwards.
    const QString sealed = sha256Of(movedHex);
    QByteArray text = testing::readText(movedHex).toLatin1();
    // From the colon, length, address and type fill the places up to 8, so the data starts at 9
    // and place 12 is the second digit of the second data byte. Choosing between A and B makes
    // sure that the digit changes whatever it was. The record's checksum is left as it is, since
    // the check compares hashes.
    text[text.indexOf(":10") + 12] = text.at(text.indexOf(":10") + 12) == 'A' ? 'B' : 'A';
    QFile changed(movedHex);
    QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate) && changed.write(text) == text.size());
    // Closing writes out what QFile still holds in its buffer. Without it the command, which opens
    // the file anew, might read the old or a partial text.
    changed.close();
    r = runCli({"job", "check", movedJob});
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.err, QStringLiteral("orvex-cli: HEX file %1 does not match the sealed job: expected SHA-256 %2, found %3\n")
                        .arg(movedHex, sealed, sha256Of(movedHex)));
    QVERIFY(r.out.contains(QStringLiteral("HEX file ../fw/app.hex  SHA-256 %1  CHANGED: found %2").arg(sealed, sha256Of(movedHex))));
    r = runCli({"job", "check", movedJob, "--json"});
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("exit_code").toInt(), 1);
    // The files are listed in the order of the job: configuration at 0, HEX file at 1. Only the
    // changed one may be marked, so a single fault doesn't make the others look wrong.
    QCOMPARE(o.value("files").toArray().at(1).toObject().value("ok").toBool(), false);
    QCOMPARE(o.value("files").toArray().at(0).toObject().value("ok").toBool(), true);
    // A file gone is named too.
    QVERIFY(QFile::remove(moved + QStringLiteral("/label.zpl")));
    r = runCli({"job", "check", movedJob});
    // A missing file ends with 1, like a changed one: the job file itself is in order, but what it
    // names no longer matches it.
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.contains(QStringLiteral("orvex-cli: label template %1/label.zpl cannot be read (").arg(moved)),
             qPrintable(r.err));
}

void TestCli::sealRefusesWhatAStationWould_data()
{
    // CONFIG, HEX and LABEL load; each row spoils one thing.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // A complete and valid command that most rows extend by the one faulty part. The rows about
    // the configuration and the HEX file build their own, since there the fault is in what this
    // already holds.
    const QStringList job{"job", "seal", "--config", "CONFIG", "-o", "OUT"};
    QTest::newRow("a template's unknown placeholder")
        << job + QStringList{"--label", "BADLABEL", "--printer", "zpl://10.0.4.21"}
        << "bad.zpl: unknown placeholder {lot} (line 1)";
    QTest::newRow("a template's bad maximum") << job + QStringList{"--label", "BADMAX", "--printer", "zpl://10.0.4.21"}
                                              << "max.zpl: {serial:0} (line 1): the most characters";
    QTest::newRow("a printer") << job + QStringList{"--label", "LABEL", "--printer", "lpt1"}
                               << "a printer is zpl://HOST[:PORT], cups://QUEUE or pdf:FOLDER, not lpt1";
    // The port is above 65535, the highest number there is. The form of the address is right
    // otherwise, so only the range can be the reason.
    QTest::newRow("a printer's port") << job + QStringList{"--label", "LABEL", "--printer", "zpl://h:99999"}
                                      << "zpl://h:99999: the port is a number 1..65535";
    // The opening brace is not closed. Taken as plain text it would end up in every serial number,
    // so the pattern is refused.
    QTest::newRow("a serial pattern") << job + QStringList{"--serials", "LN-{n:4"}
                                      << "the serial pattern has a brace that opens no field";
    // With only the date in the pattern, all drivers of one day would get the same serial number.
    QTest::newRow("a pattern without a number") << job + QStringList{"--serials", "LN-{date}"}
                                                << "the serial pattern needs a running number {n}";
    QTest::newRow("a configuration") << QStringList{"job", "seal", "--config", "BADCONFIG", "-o", "OUT"}
                                     << "otp_celsius: 150 is outside 70..120";
    QTest::newRow("a HEX file that does not fit") << QStringList{"job", "seal", "--hex", "BIGHEX", "-o", "OUT"}
                                                  << "refused (--allow-outside flashes the image as it is)";
    // A template without a printer could not be printed, so the two options are accepted only
    // together.
    QTest::newRow("a label without its printer") << job + QStringList{"--label", "LABEL"}
                                                 << "job seal takes --label TEMPLATE and --printer URL together";
    QTest::newRow("a name of two lines") << job + QStringList{"--name", "a\nb"} << "the job's name is one line of text";
}

void TestCli::sealRefusesWhatAStationWould()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("line-a.job"));
    // The second case of the shared table is used as the image that doesn't fit, so this test
    // depends on the order of that table.
    const QVector<testing::FitCase> fits = testing::fitCases();
    const QMap<QString, QString> files{
        {"CONFIG", testing::writeFile(dir, QStringLiteral("c.json"), testing::kFullConfig)},
        {"BADCONFIG", testing::writeFile(dir, QStringLiteral("bad.json"),
                                         R"({"format": "orvex-driver-config", "version": 1, "otp_celsius": 150})")},
        {"BIGHEX", testing::writeFile(dir, QStringLiteral("big.hex"), fits.at(1).text)},
        {"LABEL", testing::writeFile(dir, QStringLiteral("label.zpl"), kTemplate)},
        {"BADLABEL", testing::writeFile(dir, QStringLiteral("bad.zpl"), "^XA^FD{serial} {lot}^FS^XZ")},
        {"BADMAX", testing::writeFile(dir, QStringLiteral("max.zpl"), "^XA^FD{serial:0}^FS^XZ")},
        {"OUT", out}};
    // Looks up the whole argument and keeps it when it is not in the map. Replacing parts of the
    // text would go wrong here, since CONFIG is also the end of BADCONFIG, and HEX of BIGHEX.
    for (QString &a : args)
        a = files.value(a, a);
    const Run r = runCli(args);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    // A refused seal must leave no job file, not even a partial one, as a station could later pick
    // it up.
    QVERIFY(!QFileInfo::exists(out));
}

void TestCli::jobFilesRefused_data()
{
    QTest::addColumn<QByteArray>("text");   // %C: the configuration's entry
    QTest::addColumn<QString>("error");
    // Ends with a comma and already holds the name, so the rows about a missing or empty name
    // can't use it. The row "a key twice" relies on that name being here.
    const QByteArray head = R"({"format": "orvex-job", "version": 1, "name": "A", )";
    QTest::newRow("empty") << QByteArray() << "empty file";
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "not a JSON document";
    QTest::newRow("not an object") << QByteArray("[1]") << "the file must hold one JSON object";
    QTest::newRow("another format") << QByteArray(R"({"format": "orvex-driver-config", "version": 1})")
                                    << "format: must be \"orvex-job\"";
    QTest::newRow("another version") << QByteArray(R"({"format": "orvex-job", "version": 2})")
                                     << "version: 2 is not supported (allowed: 1)";
    QTest::newRow("an unknown key") << head + R"("config": %C, "hexfile": {}})" << "unknown key \"hexfile\"";
    QTest::newRow("a key twice") << head + R"("config": %C, "name": "B"})" << "duplicate key \"name\"";
    QTest::newRow("no name") << QByteArray(R"({"format": "orvex-job", "version": 1, "config": %C})") << "name: missing";
    // The name is a single space. It counts as empty, as it would show as nothing on a screen or a
    // label.
    QTest::newRow("an empty name") << QByteArray(R"({"format": "orvex-job", "version": 1, "name": " ", "config": %C})")
                                   << "name: must not be empty";
    QTest::newRow("no file") << head + R"("note": "x"})"
                             << "the job names neither a configuration file (\"config\") nor a HEX file (\"hex\")";
    QTest::newRow("a hash too short") << head + R"("config": {"file": "c.json", "sha256": "abc"}})"
                                      << "config.sha256: must be 64 hex digits (0-9, a-f)";
    // The hash is also too short in this row, yet the missing file name is what has to be
    // reported. The next row expects the same of an unknown key.
    QTest::newRow("a file without its name") << head + R"("config": {"sha256": "abc"}})" << "config.file: missing";
    QTest::newRow("an unknown key in a file") << head + R"("config": {"file": "c.json", "sha256": "abc", "size": 1}})"
                                              << "config: unknown key \"size\"";
    // The hash has the right 64 digits, so the check of the hash passes and the wrong type of
    // allow_outside is the one fault left.
    QTest::newRow("allow_outside not a flag") << head + R"("hex": {"file": "a.hex", "sha256": ")" + QByteArray(64, 'a')
            + R"(", "allow_outside": "yes"}})"
                                              << "hex.allow_outside: must be true or false";
    QTest::newRow("a serial pattern") << head + R"("config": %C, "serials": {"pattern": "S-{x}"}})"
                                      << "serials.pattern: unknown field {x} in the serial pattern";
    QTest::newRow("required not a flag") << head + R"("config": %C, "serials": {"required": 1}})"
                                         << "serials.required: must be true or false";
    QTest::newRow("a label's printer") << head + R"("config": %C, "label": {"template": %C, "printer": "lpt1"}})"
                                       << "label.printer: a printer is zpl://HOST[:PORT]";
    QTest::newRow("a label without a template") << head + R"("config": %C, "label": {"printer": "pdf:x"}})"
                                                << "label.template: missing";
    QTest::newRow("a label's on") << head + R"("config": %C, "label": {"template": %C, "printer": "pdf:x", "on": "fail"}})"
                                  << "label.on: must be \"pass\" or \"every\", not \"fail\"";
    QTest::newRow("note not a text") << head + R"("config": %C, "note": 5})" << "note: must be a text";
}

void TestCli::jobFilesRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("c.json"), testing::kFullConfig);
    // Fills each %C with an entry that holds the true hash of the configuration. A row that names
    // a template uses the same entry for it, which is enough, as the faults tested there are found
    // in the other keys.
    text.replace("%C", QStringLiteral("{\"file\": \"c.json\", \"sha256\": \"%1\"}").arg(sha256Of(config)).toUtf8());
    // Written to the same folder as the configuration, so the plain name c.json in the entry leads
    // to it.
    const QString job = testing::writeFile(dir, QStringLiteral("x.job"), text);
    const Run r = runCli({"job", "check", job});
    QCOMPARE(r.exit, 2);
    // Both values are put in by one call of arg, so a percent sign in the path is not searched
    // again for markers. Some rows give only the start of the message, hence startsWith.
    QVERIFY2(r.err.startsWith(QStringLiteral("orvex-cli: %1: %2").arg(job, error)), qPrintable(r.err));
}

void TestCli::executable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("text");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit codes";
    QTest::newRow("refused file") << QStringList{"write", "FILE"} << 2 << "output_current_mA[0]: 9 is outside 700..2000";
    QTest::newRow("missing port") << QStringList{"dim", "1", "--port", "/dev/orvex-none"} << 3 << "no such port";
    // ORVEX_VERSION is joined to the text before it by the compiler, so it has to be defined as a
    // string literal by the build.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "orvex-cli " ORVEX_VERSION;
    // The line break and the spaces are part of the expected text, so a change to the layout of
    // this help entry has to be made here as well.
    QTest::newRow("flash help: the bootloader stays") << QStringList{"--help"} << 0
                                                      << "the driver\n                                     stays in its bootloader until exit-bootloader";
}

// Runs the built program as a process of its own, which covers what runCli passes over: the start
// of the program, the arguments as the system hands them on, and the exit code as the caller sees
// it.
void TestCli::executable()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString file =
        testing::writeFile(dir, QStringLiteral("c.json"),
                  R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [9, 700, 700]})");
    args.replaceInStrings(QStringLiteral("FILE"), file);
    QProcess p;
    p.start(QStringLiteral(ORVEX_CLI), args);
    // With its input closed, a program that tries to read from it sees the end of the input at
    // once and doesn't wait for a user.
    p.closeWriteChannel();
    // False after 10 seconds or if the program could not be started. The exit code means something
    // only after the process has ended.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), exit);
    // Help goes to one stream and refusals to the other; joining them lets one check serve all
    // rows.
    const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    QVERIFY2(all.contains(text), qPrintable(all));
}

void TestCli::patchRefusesASavedLine()
{
    // A saved line (JSON) given to patch is named for what it is, before olad
    // is asked anything.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A valid JSON document whose format names it as a saved line. Read as a plan it could only
    // give errors about columns or rows, which would not tell the user what to do with it.
    f.write("{\n  \"format\": \"orvex-dmx-line\",\n  \"version\": 1,\n  \"devices\": []\n}\n");
    // Closed before the command runs, so that the text is on disk and not in the buffer of this
    // QFile.
    f.close();
    Listener olad;
    QVERIFY(olad.port() != 0);
    const Run r = runCli({"rdm", "patch", file, "--olad", olad.endpoint()});
    QCOMPARE(r.exit, 2);
    // %1 stands twice in the text and one arg call fills both places, so the command suggested in
    // the message can be copied with the user's own path.
    QCOMPARE(r.err, QStringLiteral("orvex-cli rdm: %1 is a saved line, not a plan: 'orvex-cli rdm restore %1' puts it back\n").arg(file));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!olad.connected());
}

ORVEX_TEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
