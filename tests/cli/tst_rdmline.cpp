// The DMX line against a real olad with the dummy plugin's responders:
// orvex-cli rdm and the line model, checked by OLA's own tools.
#include "rdm/core/words.h"
#include "rdm/files/backup.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/patchplan.h"
#include "rdm/plan/restore.h"
#include "rdm/plan/rowchange.h"
#include "rdm/plan/slots.h"
#include "rdm/tasks/discover.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"
#include "rdm/command.h"
#include "oladharness.h"
#include "testmain.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The dummy plugin's devices, by UID (their order in the plugin).
const char kDummy[] = "7a70:ffffff00";         // 4 personalities, footprint 5 in personality 2
const char kDimmer[] = "7a70:ffffff01";        // root footprint 0, sub-devices 1 and 2
const char kMovingLight[] = "7a70:ffffff02";   // footprint 17, settable label
const char kAckTimer[] = "7a70:ffffff03";      // answers with ACK_TIMER first
const char kSensors[] = "7a70:ffffff04";

using testing::Run;

// Prepends the word rdm, so callers pass just the subcommand and its arguments. Every call is a
// process of its own: it shares nothing with the test's memory and meets it through olad, the
// files named in the arguments and the inherited environment, which is how XDG_STATE_HOME from
// init() reaches it. Tests that need to act in the middle of a command call cli::rdmCommand in
// process instead.
Run rdmCli(const QStringList &args)
{
    return testing::runProgram(QStringLiteral(ORVEX_CLI), QStringList{QStringLiteral("rdm")} + args, 120000);
}

// What OLA's own ola_rdm_get reads.
using testing::olaAddress;
using testing::olaGet;
using testing::olaSet;
using testing::readText;

// Takes the text as a QString and hands it on as UTF-8; the callers use the result as the path for
// the command line. The file sits in the caller's temporary directory and goes with it, so the
// directory has to outlive the last command that reads the file.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QString &text)
{
    return testing::writeFile(dir, name, text.toUtf8());
}

// A port on loopback where olad should be: either nobody listens (the
// connection is refused at once) or a listener whose queue of one is
// already full, so the kernel drops every further attempt the way a
// firewall or a wrong address on site does.
class DeadPort {
public:
    // Builds the port in steps that each depend on the one before: bind, read the port back, then,
    // for the dropping kind, listen and fill the queue. Any failure returns early with port_ still
    // 0, which ok() reports, so a test has to check ok() before it trusts address().
    explicit DeadPort(bool dropping)
    {
        // The zeroed struct leaves sin_port at 0, which makes bind pick a free port. That keeps
        // parallel runs from colliding, and it is why getsockname has to follow: it overwrites the
        // struct with the port that was really given.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The socket is bound in both cases, even when nothing will listen on it. A bound TCP
        // socket that does not listen has connections refused, and holding it keeps another
        // program from taking the port while the test runs.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return;
        if (dropping) {
            if (::listen(listener_, 0) != 0)
                return;
            // This connection takes the one place in the queue. The kernel completes it without an
            // accept, and since nobody ever accepts it the place stays taken while queued_ is
            // open. Closing it early could let the line under test connect after all.
            queued_ = ::socket(AF_INET, SOCK_STREAM, 0);
            if (queued_ < 0 || ::connect(queued_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
                return;
        }
        // Set last, so a port other than 0 means that every step before it succeeded. The value
        // was filled in by getsockname in network byte order, hence ntohs.
        port_ = ntohs(at.sin_port);
    }
    // Runs after an early return from the constructor too, since that is no exception. Descriptors
    // that were never opened are still -1 and are passed over, so a half-built object is released
    // properly.
    ~DeadPort()
    {
        for (int fd : {queued_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    // A copy would hold the same descriptors, and the second destructor would close numbers that
    // may by then belong to some other socket or file.
    DeadPort(const DeadPort &) = delete;
    DeadPort &operator=(const DeadPort &) = delete;
    bool ok() const { return port_ != 0; }
    // Gives the HOST:PORT form that both Endpoint::parse and --olad take. While ok() is false the
    // port in it is 0 and the text names no usable place.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int listener_ = -1;
    int queued_ = -1;
    quint16 port_ = 0;
};

}  // namespace

// Runs the command line tool and the rdm classes against a live olad and lets OLA's own tools
// judge the result. Qt Test calls initTestCase() once, then init() before each test function and
// again before each row of its _data() function, so rows do not see one another's changes. Exit
// codes are part of what is checked: 0 for success, 1 for a refusal by a device or a difference
// found, 2 for a request turned down before sending, 3 for trouble with olad or the universe, 4
// for an interruption.
class TestRdmLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void discoverFindsWhatOlaFinds();
    void universes();
    void addressReadBackByOla_data();
    void addressReadBackByOla();
    void nackIsExitOneWithReason_data();
    void nackIsExitOneWithReason();
    void labelPersonalityIdentify();
    void infoAndSensors();
    void unknownUidAndUniverse_data();
    void unknownUidAndUniverse();
    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();
    void planThenPatch();
    void patchWithPersonalityAndLabel();
    void refusedPlanChangesNothing_data();
    void refusedPlanChangesNothing();
    void interruptedIsExitFour();
    void ackTimerFollowedUp();
    void ackTimeoutOptionFollowsUp();
    void ackTimerGivesUp();
    void lineOutcomesInProcess();
    void oladStoppedIsExitThree();
    void unreachableHostGivesUp_data();
    void unreachableHostGivesUp();
    void silentOladIsExitThree();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void overlapAllowedOnlyWhenAsked();
    void sharedPairNeedsNoPermission();
    void identifyAllOff();
    void subDevicesListed();
    void leftoverQueuedMessagesDrained();
    void sensorsScaled();
    void sensorsOfDeviceWithoutAny();
    void universeWithoutRdmPort();
    void discoverRunsUntilTwoAgree();
    void notAnsweringIsListed();
    void infoReadsCounters_data();
    void infoReadsCounters();
    void descriptionsReadOncePerModel();
    void identifyWalk_data();
    void identifyWalk();
    void saveDiffRestoreRoundTrip();
    void patchUndoneByItsBackup();
    void firstPatchUndoneOnTheLineAsItStarts();
    void restoreReplacesADevice();
    void restoreRefusals_data();
    void restoreRefusals();
    void patchJsonWhenOladLost();
    void patchJsonWhenInterrupted();

private:
    // Shared by all tests. init() starts it with the default line; a test that wants other
    // responders calls start() again with its own OladLine, and some tests stop it on purpose.
    // Nothing may be assumed about it from an earlier test.
    testing::OladHarness olad_;
    // Parent of the numbered state directories that init() names. It lives as long as the test
    // object, so backups written by one test stay readable until the whole run ends.
    QTemporaryDir state_;
    QString stateDir_;      // XDG_STATE_HOME of the test: where patch and restore keep the line as it was
    QMap<QString, int> addresses();
};

// A QSKIP here skips the whole class, not just this function. On a machine where the harness
// reports a reason, the run therefore ends as skipped instead of failing in every init().
void TestRdmLine::initTestCase()
{
    const QString reason = testing::OladHarness::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestRdmLine::init()
{
    // Every test starts from the same line: a fresh olad, fresh responders.
    static int n = 0;
    // The counter is raised before use, so the first run gets state-1, the next state-2, and so
    // on, data rows included. Tests that expect an empty state directory rely on this: a backup
    // from an earlier row would otherwise be taken for one of theirs. The directory itself is not
    // created here.
    stateDir_ = state_.filePath(QStringLiteral("state-%1").arg(++n));
    // Must come before any command is run, because child processes take over the environment as it
    // is when they start. It also keeps the backups of patch and restore out of the home directory
    // of whoever runs the tests.
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir_));
    QString error;
    QVERIFY2(olad_.start(testing::OladLine(), &error), qPrintable(error));
}

// A quick snapshot for comparing before and after: the two roots with slots and the dimmer's first
// sub-device, the latter under the key "sub1" because it shares its UID with the root. It reads
// addresses alone, through OLA's tool; where labels, personalities or identify states matter,
// lineState() is the one to use.
QMap<QString, int> TestRdmLine::addresses()
{
    QMap<QString, int> out;
    for (const char *uid : {kDummy, kMovingLight})
        out.insert(QLatin1String(uid), olaAddress(QLatin1String(uid)));
    out.insert(QStringLiteral("sub1"), olaAddress(QLatin1String(kDimmer), 1));
    return out;
}

void TestRdmLine::discoverFindsWhatOlaFinds()
{
    // OLA prints one UID per line, and SkipEmptyParts drops the empty piece after the last line
    // break. The output is the reference list for the rest of the test.
    const QStringList ola = testing::OladHarness::runTool(QStringLiteral("ola_rdm_discover"),
                                                          {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--full")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One device for each of the five UIDs named at the top. If the harness's default line
    // changes, this count and those constants have to change together.
    QCOMPARE(ola.size(), 5);
    const Run r = rdmCli({QStringLiteral("discover"), QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--json")});
    QCOMPARE(r.exit, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QStringList ours;
    for (const QJsonValue &d : o.value(QStringLiteral("devices")).toArray())
        ours << d.toObject().value(QStringLiteral("uid")).toString();
    QStringList sorted = ola;
    // Only OLA's list is sorted. Comparing it with ours as printed therefore also checks that
    // discover lists devices in UID order. Sorting as text is enough, since the UIDs are
    // lower-case hex of fixed width.
    sorted.sort();
    QCOMPARE(ours, sorted);
    // What the table shows of the moving light, against ola_rdm_get's device_info.
    QJsonObject light;
    for (const QJsonValue &d : o.value(QStringLiteral("devices")).toArray())
        if (d.toObject().value(QStringLiteral("uid")).toString() == QLatin1String(kMovingLight))
            light = d.toObject();
    const QString info = olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"));
    QVERIFY2(info.contains(QStringLiteral("DMX Footprint: %1").arg(light.value(QStringLiteral("footprint")).toInt())), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("DMX Start Address: %1").arg(light.value(QStringLiteral("start_address")).toInt())), qPrintable(info));
    QCOMPARE(light.value(QStringLiteral("label")).toString(), olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")));

    // Incremental discovery finds the same line.
    const Run inc = rdmCli({QStringLiteral("discover"), QStringLiteral("--incremental")});
    QCOMPARE(inc.exit, 0);
    for (const QString &uid : ola)
        QVERIFY2(inc.out.contains(uid), qPrintable(inc.out));
}

void TestRdmLine::universes()
{
    const Run r = rdmCli({QStringLiteral("universes"), QStringLiteral("--json")});
    QCOMPARE(r.exit, 0);
    const QJsonArray a = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("universes")).toArray();
    // The default line has the single universe 1. universeWithoutRdmPort() adds a second one by
    // attaching a client, which is gone again when init() starts a fresh olad.
    QCOMPARE(a.size(), 1);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("id")).toInt(), 1);
}

// Each row is set through orvex-cli and read back through OLA. The light's row is the highest
// address that fits its 17 slots: 496 + 17 - 1 = 512. An address of 497 would end at 513 and be
// refused.
void TestRdmLine::addressReadBackByOla_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<int>("subDevice");
    QTest::addColumn<int>("address");
    QTest::newRow("dummy, upper-case UID") << QString::fromLatin1(kDummy).toUpper() << 0 << 101;
    QTest::newRow("moving light, last fitting slot") << QString::fromLatin1(kMovingLight) << 0 << 496;
    QTest::newRow("dimmer sub-device 2") << QString::fromLatin1(kDimmer) << 2 << 77;
}

void TestRdmLine::addressReadBackByOla()
{
    QFETCH(QString, uid);
    QFETCH(int, subDevice);
    QFETCH(int, address);
    QStringList args{QStringLiteral("address"), uid, QString::number(address)};
    // The option is left out for the root, so the rows with sub-device 0 also check that a missing
    // --sub-device means the root.
    if (subDevice)
        args << QStringLiteral("--sub-device") << QString::number(subDevice);
    const Run r = rdmCli(args);
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("read back start_address %1").arg(address)), qPrintable(r.out));
    // The upper-case row is lowered again for OLA's tool, so that row tests only how orvex-cli
    // reads a UID. The address comes from the responder itself and does not depend on what
    // orvex-cli claims to have read back.
    QCOMPARE(olaAddress(uid.toLower(), subDevice), address);
}

// These requests are well-formed and get past the tool's own checks, so it is the responder that
// turns them down. That is the difference between exit 1 here and exit 2 in
// refusalsChangeNothing(). The dimmer's root has no slots and so no start address to set, which is
// why it answers "unknown PID".
void TestRdmLine::nackIsExitOneWithReason_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("personality 9 of 4") << QStringList{"personality", kMovingLight, "9"} << "data out of range";
    QTest::newRow("start address of a dimmer rack root") << QStringList{"address", kDimmer, "5"} << "unknown PID";
    QTest::newRow("sub-device that does not exist") << QStringList{"address", kDimmer, "5", "--sub-device", "9"}
                                                    << "sub device out of range";
}

void TestRdmLine::nackIsExitOneWithReason()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const QMap<QString, int> before = addresses();
    const Run r = rdmCli(args);
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    // In every row the second argument is the UID, so this checks that the message names the
    // device that refused, not just the reason.
    QVERIFY2(r.err.contains(args.at(1)), qPrintable(r.err));
    QCOMPARE(addresses(), before);
    // The << changes args itself, so the second run is the same command with --json added at the
    // end. The reason is then expected as a field on stdout, where the first run had it in the
    // text on stderr.
    const Run j = rdmCli(args << QStringLiteral("--json"));
    QCOMPARE(j.exit, 1);
    QCOMPARE(QJsonDocument::fromJson(j.out.toUtf8()).object().value(QStringLiteral("nack_reason")).toString(), reason);
}

void TestRdmLine::labelPersonalityIdentify()
{
    Run r = rdmCli({QStringLiteral("label"), QLatin1String(kMovingLight), QStringLiteral("Truss 2, left")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Truss 2, left"));

    // Light and dummy both still start at address 1 here, as on any fresh line, and the change is
    // expected to pass without --allow-overlap. Compare overlapAllowedOnlyWhenAsked(), where the
    // new personality would reach a device that was clear of it before, and exit 2 is expected.
    r = rdmCli({QStringLiteral("personality"), QLatin1String(kMovingLight), QStringLiteral("3")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(olaGet(QLatin1String(kMovingLight), QStringLiteral("dmx_personality")).contains(QLatin1String("Current Personality: 3")),
             qPrintable(olaGet(QLatin1String(kMovingLight), QStringLiteral("dmx_personality"))));

    // On comes before off, so that off has something to switch; a device that was off from the
    // start would pass even if nothing was sent.
    for (const char *state : {"on", "off"}) {
        r = rdmCli({QStringLiteral("identify"), QLatin1String(kDummy), QLatin1String(state)});
        QVERIFY2(r.exit == 0, qPrintable(r.err));
        const QString ola = olaGet(QLatin1String(kDummy), QStringLiteral("identify_device"));
        // The second letter tells the two states apart: 'n' in "on", 'f' in "off".
        QVERIFY2(ola.contains(QLatin1String(state[1] == 'n' ? "Identify State: true" : "Identify State: false")), qPrintable(ola));
    }
}

void TestRdmLine::infoAndSensors()
{
    Run r = rdmCli({QStringLiteral("info"), QLatin1String(kDummy), QStringLiteral("--json")});
    QCOMPARE(r.exit, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("software_version_label")).toString(),
             olaGet(QLatin1String(kDummy), QStringLiteral("software_version_label")));
    // The dummy's four personalities, as noted at kDummy. The version label is compared with OLA's
    // reading instead, since it depends on the OLA that is installed.
    QCOMPARE(o.value(QStringLiteral("personality_count")).toInt(), 4);

    r = rdmCli({QStringLiteral("sensors"), QLatin1String(kSensors), QStringLiteral("--json")});
    QCOMPARE(r.exit, 0);
    const QJsonArray sensors = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("sensors")).toArray();
    QVERIFY(sensors.size() >= 3);
    // The first sensor's definition as OLA prints it.
    const QString def = olaGet(QLatin1String(kSensors), QStringLiteral("sensor_definition"), 0, {QStringLiteral("0")});
    QVERIFY2(def.contains(sensors.at(0).toObject().value(QStringLiteral("description")).toString()), qPrintable(def));
}

// Two kinds of unknown with different exit codes. An unknown UID concerns one device and gives 1.
// An unknown universe means the command has no line to work on and gives 3, whether it was going
// to read or to set.
void TestRdmLine::unknownUidAndUniverse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown UID") << QStringList{"info", "7a70:00000042"} << 1 << "7a70:00000042: device info: unknown UID";
    QTest::newRow("unknown universe, discover") << QStringList{"discover", "-u", "7"} << 3 << "universe 7";
    QTest::newRow("unknown universe, address") << QStringList{"address", kDummy, "5", "-u", "7"} << 3 << "universe 7";
}

void TestRdmLine::unknownUidAndUniverse()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, text);
    const Run r = rdmCli(args);
    QCOMPARE(r.exit, exit);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
}

// Every row is a mistake in the command line itself and must end with exit 2 and a text that names
// it. Several rows pair a valid option with a command it does not belong to, so a new subcommand
// or option usually needs a row here. The label row uses 33 characters, one more than the 32
// allowed.
void TestRdmLine::usageErrorsSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    QTest::newRow("bad UID") << QStringList{"address", "7a70-1", "5"} << "not a UID";
    QTest::newRow("address not a number") << QStringList{"address", kDummy, "five"} << "ADDR must be a number";
    QTest::newRow("identify maybe") << QStringList{"identify", kDummy, "maybe"} << "on or off";
    QTest::newRow("label too long") << QStringList{"label", kDummy, QString(33, 'x')} << "at most 32";
    QTest::newRow("unknown subcommand") << QStringList{"readdress"} << "unknown subcommand";
    QTest::newRow("missing argument") << QStringList{"address", kDummy} << "takes 2 argument";
    QTest::newRow("bad --olad") << QStringList{"universes", "--olad", "host:port"} << "not HOST:PORT";
    QTest::newRow("sub-device on discover") << QStringList{"discover", "--sub-device", "1"} << "--sub-device is for";
    QTest::newRow("identify --all on") << QStringList{"identify", "--all", "on"} << "takes only off";
    QTest::newRow("--all with another command") << QStringList{"address", "--all", "5"} << "--all is only for";
    QTest::newRow("--allow-overlap on label") << QStringList{"label", kDummy, "x", "--allow-overlap"} << "--allow-overlap is for";
    QTest::newRow("--ack-timeout-s 0") << QStringList{"identify", kDummy, "on", "--ack-timeout-s", "0"} << "1..3600 seconds";
    QTest::newRow("--ack-timeout-s not a number") << QStringList{"address", kDummy, "5", "--ack-timeout-s", "ten"} << "1..3600 seconds";
    QTest::newRow("--ack-timeout-s without value") << QStringList{"address", kDummy, "5", "--ack-timeout-s"} << "needs a value";
    QTest::newRow("--ack-timeout-s on universes") << QStringList{"universes", "--ack-timeout-s", "5"} << "--ack-timeout-s is for";
    QTest::newRow("--once on info") << QStringList{"info", kDummy, "--once"} << "--once is for discover";
    QTest::newRow("--walk on address") << QStringList{"address", kDummy, "5", "--walk"} << "--walk is only for";
    QTest::newRow("--walk with --all") << QStringList{"identify", "--all", "off", "--walk"} << "--walk is only for";
    QTest::newRow("--walk on a sub-device") << QStringList{"identify", "--walk", "--sub-device", "1"} << "not for identify --walk";
}

void TestRdmLine::usageErrorsSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    // Some rows are close to a valid address command, for example one with a usable UID and
    // address and a wrong option after them. Comparing the addresses before and after shows
    // whether such a command was carried out in spite of its error.
    const QMap<QString, int> before = addresses();
    const Run r = rdmCli(args);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QCOMPARE(addresses(), before);
}

void TestRdmLine::planThenPatch()
{
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("line.csv"));
    Run r = rdmCli({QStringLiteral("plan"), QStringLiteral("--start"), QStringLiteral("201"), QStringLiteral("-o"), plan});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QFile f(plan);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(f.readAll());
    // Devices with slots only, in UID order, gapless: the dummy (5 slots) then the light.
    QCOMPARE(csv, QStringLiteral("uid,address,personality,label\n%1,201,\n%2,206,\n").arg(QLatin1String(kDummy), QLatin1String(kMovingLight)));
    // The file that plan wrote goes to patch unchanged, so the two commands must agree on the
    // format, the empty personality and label fields included. The addresses follow from the
    // footprints: 201 + 5 slots gives 206 for the light.
    r = rdmCli({QStringLiteral("patch"), plan, QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("devices")).toArray();
    QCOMPARE(rows.size(), 2);
    for (const QJsonValue &v : rows)
        QVERIFY(v.toObject().value(QStringLiteral("ok")).toBool());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 201);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 206);

    // With --sub-devices the dimmer's sub-devices (one slot each) get rows of
    // their own after their root (which has no slots), and patch sets them.
    const QString withSubs = dir.filePath(QStringLiteral("subs.csv"));
    r = rdmCli({QStringLiteral("plan"), QStringLiteral("--start"), QStringLiteral("301"), QStringLiteral("--sub-devices"),
                QStringLiteral("-o"), withSubs});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QFile subsFile(withSubs);
    QVERIFY(subsFile.open(QIODevice::ReadOnly));
    // With --sub-devices the table gains a sub_device column, and roots are written as 0. Counting
    // on from 301: the dummy takes 301 to 305, the dimmer's sub-devices 306 and 307 with one slot
    // each, and the light starts at 308. The dimmer's root has no slots and gets no row.
    QCOMPARE(QString::fromUtf8(subsFile.readAll()), QStringLiteral("uid,sub_device,address,personality,label\n%1,0,301,\n%2,1,306,\n%2,2,307,\n%3,0,308,\n")
                                     .arg(QLatin1String(kDummy), QLatin1String(kDimmer), QLatin1String(kMovingLight)));
    r = rdmCli({QStringLiteral("patch"), withSubs});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 301);
    QCOMPARE(olaAddress(QLatin1String(kDimmer), 1), 306);
    QCOMPARE(olaAddress(QLatin1String(kDimmer), 2), 307);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 308);
}

void TestRdmLine::patchWithPersonalityAndLabel()
{
    QTemporaryDir dir;
    // Personality 1 of the dummy has no slots; the light's personality 2 fewer than 17.
    // (The dimmer's sub-devices hold slots 1 and 2.)
    const QString plan = writeFile(dir, QStringLiteral("p.csv"),
                                   QStringLiteral("uid,address,personality,label\n%1,300,,\"Bar, stage left\"\n%2,10,2,\n")
                                       .arg(QLatin1String(kMovingLight), QLatin1String(kDummy)));
    // The light's row leaves the personality empty, which keeps the one it has, and quotes its
    // label because of the comma inside. The dummy's row sets a personality and no label. The
    // light is listed before the dummy, so the plan is not in UID order either, and patch has to
    // cope with that.
    const Run r = rdmCli({QStringLiteral("patch"), plan});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 300);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Bar, stage left"));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 10);
    QVERIFY(olaGet(QLatin1String(kDummy), QStringLiteral("dmx_personality")).contains(QLatin1String("Current Personality: 2")));
}

// Plans that patch must turn down as a whole. Several begin with a sound row for the dummy at 10
// and put the fault in the second row, so a patch that checked row by row while sending would
// already have moved the dummy.
void TestRdmLine::refusedPlanChangesNothing_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("text");
    const QString dummy = QLatin1String(kDummy);
    const QString light = QLatin1String(kMovingLight);
    // The dummy would take 10 to 14 and the light 12 to 28, so the slots 12 to 14 would be claimed
    // twice.
    QTest::newRow("overlap") << QStringLiteral("%1,10\n%2,12\n").arg(dummy, light) << "overlaps";
    QTest::newRow("unknown UID") << QStringLiteral("%1,10\n7a70:00000042,100\n").arg(dummy) << "unknown UID";
    QTest::newRow("address 513") << QStringLiteral("%1,10\n%2,513\n").arg(dummy, light) << "start address 513: out of range 1..512";
    // The start address itself is in range; it is the end that is not: 500 + 17 - 1 = 516.
    QTest::newRow("footprint past 512") << QStringLiteral("%1,10\n%2,500\n").arg(dummy, light)
                                        << "start address 500 with footprint 17 ends at slot 516: out of range 1..512";
    QTest::newRow("broadcast UID") << QStringLiteral("%1,10\nFFFF:FFFFFFFF,100\n").arg(dummy) << "is a broadcast UID";
    // The second line has a UID and no address. The plan has no header row, so the 2 in ":2:"
    // counts lines of the file from 1.
    QTest::newRow("bad line") << QStringLiteral("%1,10\n%2\n").arg(dummy, light) << ":2: expected uid,address";
    // Here the clash is with something the plan does not mention. The dummy in personality 2 takes
    // 1 to 5, and the dimmer's first sub-device sits on slot 1, so the check has to know the line
    // and not just the plan.
    QTest::newRow("onto a sub-device's slot") << QStringLiteral("%1,1,2\n").arg(dummy)
                                              << "7a70:ffffff00 (1-5) overlaps 7a70:ffffff01 sub-device 1 (1-1, not in the plan)";
    QTest::newRow("a sub-device onto a root")
        << QStringLiteral("uid,sub_device,address\n%1,0,10\n%2,2,12\n").arg(light, QLatin1String(kDimmer))
        << "7a70:ffffff02 (10-26) overlaps 7a70:ffffff01 sub-device 2 (12-12)";
}

void TestRdmLine::refusedPlanChangesNothing()
{
    QFETCH(QString, csv);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString plan = writeFile(dir, QStringLiteral("plan.csv"), csv);
    const QMap<QString, int> before = addresses();
    // Guards the test itself. If the dummy already stood at 10, a plan that was wrongly sent would
    // leave the addresses as they were and the comparison at the end would prove nothing.
    QVERIFY(before.value(QLatin1String(kDummy)) != 10);
    const Run r = rdmCli({QStringLiteral("patch"), plan});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("nothing was sent")), qPrintable(r.err));
    QCOMPARE(addresses(), before);
}

void TestRdmLine::interruptedIsExitFour()
{
    // Ctrl-C after the first device of a plan: the second is left alone.
    QTemporaryDir dir;
    const QString plan = writeFile(dir, QStringLiteral("plan.csv"),
                                   QStringLiteral("%1,201\n%2,301\n").arg(QLatin1String(kDummy), QLatin1String(kMovingLight)));
    // The command reads this flag through the context, in the place where the program would have a
    // signal handler set it. Running in process lets the test raise it at an exact point, which a
    // signal sent to a child process could not do.
    std::atomic<bool> cancel{false};
    QString out;
    QString err;
    cli::Context c;
    // The output callback doubles as the trigger. The first row's result line contains a tab
    // followed by "ok", and the flag is raised while that line is being printed, so it is set
    // before the command turns to the second row.
    c.io.out = [&](const QString &t) {
        out += t;
        if (t.contains(QLatin1String("\tok")))
            cancel = true;
    };
    c.io.err = [&](const QString &t) { err += t; };
    c.cancel = &cancel;
    QCOMPARE(cli::rdmCommand({QStringLiteral("patch"), plan}, c), 4);
    QVERIFY2(err.contains(QLatin1String("interrupted after 1 of 2 device(s)")), qPrintable(err));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 201);
    // 1 is the address the light has on a fresh line, so it was never touched. The dummy keeps its
    // 201: an interruption does not take back what was already done.
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 1);
}

void TestRdmLine::ackTimerFollowedUp()
{
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    // Uid::parse gives something that may be empty, and it is dereferenced without a check here
    // and in other tests. That is fine for these constants, which are valid UIDs; text from
    // elsewhere would need the check first.
    const rdm::Uid uid = *rdm::Uid::parse(QLatin1String(kAckTimer));
    // The ack-timer device answers later: the line asks for its queued message.
    const rdm::Reply set = rdm::setAndReadBack(line, 1, uid, 0, rdm::ParamId::identifyDevice, {{QStringLiteral("identify"), 1}});
    QVERIFY2(set.ok(), qPrintable(set.text()));
    // Proves that the late path was really taken. If the responder had answered at once, the
    // result would look the same and the test would say nothing about ACK_TIMER.
    QVERIFY(set.ackTimerFollowUps > 0);
    QCOMPARE(set.values.value(QStringLiteral("identify")).toInt(), 1);
    const QString ola = olaGet(QLatin1String(kAckTimer), QStringLiteral("identify_device"));
    QVERIFY2(ola.contains(QLatin1String("Identify State: true")), qPrintable(ola));
}

void TestRdmLine::ackTimeoutOptionFollowsUp()
{
    // The CLI with its own ACK_TIMER wait: the late answer is still taken.
    const Run r = rdmCli({QStringLiteral("identify"), QLatin1String(kAckTimer), QStringLiteral("on"), QStringLiteral("--ack-timeout-s"),
                          QStringLiteral("30")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QLatin1String("read back identify 1")), qPrintable(r.out));
    const QString ola = olaGet(QLatin1String(kAckTimer), QStringLiteral("identify_device"));
    QVERIFY2(ola.contains(QLatin1String("Identify State: true")), qPrintable(ola));
}

void TestRdmLine::ackTimerGivesUp()
{
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    // Far shorter than the responder takes to have its answer ready, so the line has to give up.
    // The opposite case, with the normal wait, is ackTimerFollowedUp().
    line.setAckTimerGiveUpMs(50);
    // Built by hand and sent with call(), so it is one SET with no read back after it.
    // setAndReadBack() would add a second request and blur which of the two gave up.
    rdm::Request set;
    set.uid = *rdm::Uid::parse(QLatin1String(kAckTimer));
    set.param = rdm::ParamId::identifyDevice;
    set.set = true;
    set.values = {{QStringLiteral("identify"), 1}};
    const rdm::Reply r = line.call(set);
    QVERIFY2(r.outcome == rdm::Outcome::gaveUp, qPrintable(r.text()));
}

void TestRdmLine::lineOutcomesInProcess()
{
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    // Requests from several threads at once each get their own answer.
    QList<rdm::Uid> uids;
    QCOMPARE(line.discoverWait(1, rdm::Discovery::cached, &uids), rdm::Outcome::ok);
    QCOMPARE(uids.size(), 5);
    // Sized before any thread starts, so each thread writes its own element and nothing is
    // reallocated under it. That is what makes the array usable without a lock. The index is
    // captured by value, because i goes on changing while the threads run.
    QVector<rdm::Reply> replies(uids.size());
    QList<QThread *> threads;
    for (int i = 0; i < uids.size(); ++i)
        threads << QThread::create([&, i] { replies[i] = rdm::get(line, 1, uids.at(i), 0, rdm::ParamId::deviceLabel); });
    for (QThread *t : threads)
        t->start();
    // All threads are joined before the replies are looked at. The checks run in the test's own
    // thread, since a failing Qt Test macro returns from the function it stands in and would not
    // end the test from within a worker.
    for (QThread *t : threads) {
        QVERIFY(t->wait(30000));
        delete t;
    }
    for (int i = 0; i < uids.size(); ++i) {
        QVERIFY2(replies.at(i).ok(), qPrintable(replies.at(i).text()));
        QCOMPARE(replies.at(i).values.value(QStringLiteral("label")).toString(),
                 olaGet(uids.at(i).toString(), QStringLiteral("device_label")));
    }
    // The library call does not apply the range check that the address command does, so 513
    // reaches the device and comes back as a NACK. Through orvex-cli the same value is refused
    // with exit 2 and nothing is sent.
    const rdm::Reply nack = rdm::setAndReadBack(line, 1, *rdm::Uid::parse(QLatin1String(kDummy)), 0, rdm::ParamId::dmxStartAddress,
                                                {{QStringLiteral("start_address"), 513}});
    QCOMPARE(nack.outcome, rdm::Outcome::nack);
    QCOMPARE(nack.text(), QStringLiteral("data out of range"));

    // olad goes away under an open line: the next request says so.
    olad_.stop();
    const rdm::Reply gone = rdm::get(line, 1, uids.first(), 0, rdm::ParamId::deviceInfo);
    QCOMPARE(gone.outcome, rdm::Outcome::unreachable);
}

void TestRdmLine::oladStoppedIsExitThree()
{
    // Stops the olad that init() started, so the default port has nobody listening. The next
    // init() starts a new one, so later tests do not notice.
    olad_.stop();
    // A command that reads the line, one that sets a value and one that asks olad alone. All three
    // must fail in the same way, with the address that was tried and the hint for starting the
    // daemon.
    for (const QStringList &args : {QStringList{"discover"}, QStringList{"address", kDummy, "5"}, QStringList{"universes"}}) {
        const Run r = rdmCli(args);
        QCOMPARE(r.exit, 3);
        QVERIFY2(r.err.contains(QLatin1String("cannot connect to olad at 127.0.0.1:9010")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String("systemctl start olad")), qPrintable(r.err));
    }
    // Another daemon address is used as given.
    const Run other = rdmCli({QStringLiteral("universes"), QStringLiteral("--olad"), QStringLiteral("127.0.0.1:9011")});
    QCOMPARE(other.exit, 3);
    QVERIFY2(other.err.contains(QLatin1String("127.0.0.1:9011")), qPrintable(other.err));
}

void TestRdmLine::unreachableHostGivesUp_data()
{
    QTest::addColumn<bool>("dropping");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nobody listens") << false << QStringLiteral("Connection refused");
    // Takes the seconds from the line's own constant, so changing the timeout does not break the
    // text. The division is a whole-number one: a timeout that is not a multiple of 1000 would be
    // cut down to full seconds.
    QTest::newRow("connection dropped") << true
                                        << QStringLiteral("no answer within %1 s").arg(rdm::kConnectTimeoutMs / 1000);
}

void TestRdmLine::unreachableHostGivesUp()
{
    QFETCH(bool, dropping);
    QFETCH(QString, reason);
    // Has to live until the end of the function, because orvex-cli is sent to the same port
    // further down. Once it is destroyed, the port is free and another program could be listening
    // there.
    const DeadPort dead(dropping);
    QVERIFY(dead.ok());
    // The line gives up on its own, long before the kernel's two minutes.
    rdm::Line line(*rdm::Endpoint::parse(dead.address()));
    QElapsedTimer took;
    took.start();
    QString error;
    QVERIFY(!line.open(&error));
    // 30 s is an upper bound with plenty of room for a busy machine, not the expected time. It
    // must stay above kConnectTimeoutMs and well below the time the kernel would keep trying.
    QVERIFY2(took.elapsed() < 30000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(!line.isOpen());
    QVERIFY2(error.contains(QStringLiteral("cannot connect to olad at %1").arg(dead.address())), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QList<rdm::Universe> list;
    // A line whose open() failed still takes calls; they report unreachable instead of crashing or
    // waiting for an answer that cannot come.
    QCOMPARE(line.universes(&list), rdm::Outcome::unreachable);
    // So does orvex-cli: exit 3 with the address, the reason and the hint.
    took.restart();
    const Run r = rdmCli({QStringLiteral("discover"), QStringLiteral("--olad"), dead.address()});
    QVERIFY2(took.elapsed() < 30000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(QStringLiteral("cannot connect to olad at %1: %2").arg(dead.address(), reason)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("systemctl start olad")), qPrintable(r.err));
    // On failure stdout stays empty, so a script that reads the device list cannot take an error
    // for a line without devices.
    QVERIFY(r.out.isEmpty());
}

void TestRdmLine::silentOladIsExitThree()
{
    // A daemon that takes the connection (the kernel does, from the listen
    // queue) and never answers, like a stopped olad.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent >= 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The three calls are chained with && because each needs the one before, and getsockname
    // fetches the port that bind chose. The result is kept and checked further down, after the
    // guard exists, so the socket is closed even when the check fails.
    const bool listening = ::bind(silent, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && ::listen(silent, 8) == 0
                           && ::getsockname(silent, reinterpret_cast<sockaddr *>(&at), &size) == 0;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(ntohs(at.sin_port));
    // The QVERIFY and QCOMPARE macros return from the function when they fail, so a plain close at
    // the end would be skipped. The guard runs on every way out.
    auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    QVERIFY(listening);
    // The line's own calls say who is silent.
    rdm::Line line(*rdm::Endpoint::parse(address));
    // Shortens the wait for this Line object alone, which is why the details below say 1 s. The
    // orvex-cli run at the end is another process and keeps its own limit of 60 s.
    line.setCallTimeoutMs(1000);
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    QString detail;
    QList<rdm::Uid> uids;
    // Opening succeeded, so this is noAnswer and not unreachable. The distinction matters to
    // callers: the connection stands, but the daemon behind it says nothing.
    QCOMPARE(line.discoverWait(1, rdm::Discovery::full, &uids, &detail), rdm::Outcome::noAnswer);
    QCOMPARE(detail, QStringLiteral("olad at %1 did not answer within 1 s").arg(address));
    QList<rdm::Universe> list;
    // Cleared so that the next check cannot pass on the text left by the discovery; both calls are
    // expected to produce exactly the same sentence.
    detail.clear();
    QCOMPARE(line.universes(&list, &detail), rdm::Outcome::noAnswer);
    QCOMPARE(detail, QStringLiteral("olad at %1 did not answer within 1 s").arg(address));
    // orvex-cli waits its minute for the discovery, then exits 3 with the
    // hint and no list of devices.
    const Run r = rdmCli({QStringLiteral("discover"), QStringLiteral("--olad"), address});
    // This run takes a full minute by design. The limit given to runProgram() in rdmCli() has to
    // stay above it, or the tool would be cut off before it can report.
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(QStringLiteral("olad at %1 did not answer within 60 s").arg(address)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("systemctl start olad")), qPrintable(r.err));
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
}

namespace {
// Everything an edit could change on the default line, as ola_rdm_get reads it.
QStringList lineState()
{
    // Three roots with four parameters each and two sub-devices with three each make 18 strings in
    // a fixed order, so two snapshots can be compared as plain lists. Every entry starts with the
    // device and the parameter, so a failed comparison shows what changed. Each one is read by
    // OLA's tool, which makes this slower than addresses().
    QStringList out;
    for (const char *uid : {kDummy, kMovingLight, kAckTimer})
        for (const char *pid : {"dmx_start_address", "dmx_personality", "device_label", "identify_device"})
            out << QStringLiteral("%1 %2: %3").arg(QLatin1String(uid), QLatin1String(pid), olaGet(QLatin1String(uid), QLatin1String(pid)));
    for (int sub : {1, 2})
        for (const char *pid : {"dmx_start_address", "dmx_personality", "identify_device"})
            out << QStringLiteral("dimmer %1 %2: %3").arg(sub).arg(QLatin1String(pid)).arg(olaGet(QLatin1String(kDimmer), QLatin1String(pid), sub));
    return out;
}

}  // namespace

// Requests that are well-formed but must not go out: broadcasts, slots outside 1..512 and new
// overlaps. The broadcast rows matter most, since such a request would change many devices at once
// and none of them would answer. They cover both the UID for every device and the one for a single
// maker, in either case of letters.
void TestRdmLine::refusalsChangeNothing_data()
{
    QTest::addColumn<QStringList>("setup");   // ola_rdm_set uid sub-device pid value (groups of 4) before the run
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    const QStringList none;
    const QString broadcast = QStringLiteral("is a broadcast UID");
    QTest::newRow("address, every device") << none << QStringList{"address", "ffff:ffffffff", "77"} << broadcast;
    QTest::newRow("address, one maker's devices") << none << QStringList{"address", "7a70:ffffffff", "77"} << broadcast;
    QTest::newRow("address, upper case") << none << QStringList{"address", "FFFF:FFFFFFFF", "77"} << broadcast;
    QTest::newRow("address, broadcast, sub-device") << none << QStringList{"address", "7a70:ffffffff", "77", "--sub-device", "1"}
                                                    << broadcast;
    QTest::newRow("identify on, broadcast") << none << QStringList{"identify", "ffff:ffffffff", "on"} << broadcast;
    QTest::newRow("personality, broadcast") << none << QStringList{"personality", "7A70:FFFFFFFF", "3"} << broadcast;
    QTest::newRow("label, broadcast") << none << QStringList{"label", "ffff:FFFFFFFF", "all"} << broadcast;
    QTest::newRow("info, broadcast") << none << QStringList{"info", "ffff:ffffffff"} << broadcast;
    // 510 is a legal start address by itself, but the dummy's five slots would run to 510 + 5 - 1
    // = 514. The check therefore has to know the device's footprint before it sends anything.
    QTest::newRow("510 on the 5-slot dummy") << none << QStringList{"address", kDummy, "510"}
                                             << "start address 510 with footprint 5 ends at slot 514: out of range 1..512";
    QTest::newRow("0") << none << QStringList{"address", kDummy, "0"} << "start address 0: out of range 1..512";
    QTest::newRow("513") << none << QStringList{"address", kDummy, "513"} << "start address 513: out of range 1..512";
    QTest::newRow("600, JSON") << none << QStringList{"address", kDummy, "600", "--json"} << "start address 600: out of range 1..512";
    // --allow-overlap lifts the check for overlaps and nothing else: slots past 512 are refused
    // with it too.
    QTest::newRow("17 slots from 500") << none << QStringList{"address", kMovingLight, "500", "--allow-overlap"}
                                       << "start address 500 with footprint 17 ends at slot 516: out of range 1..512";
    // The address stays and the footprint grows. From 508 the dummy's present 5 slots end at 512
    // and just fit; personality 3 has 10 slots and would end at 517. The personality command needs
    // the same range check as the address command.
    QTest::newRow("personality whose footprint runs past 512")
        << QStringList{kDummy, "0", "dmx_start_address", "508"} << QStringList{"personality", kDummy, "3"}
        << "start address 508 with footprint 10 ends at slot 517: out of range 1..512";
    QTest::newRow("onto another device")
        << QStringList{kMovingLight, "0", "dmx_start_address", "100"} << QStringList{"address", kDummy, "110"}
        << "7a70:ffffff00 (110-114) would overlap 7a70:ffffff02 (100-116)";
    // 116 is the light's last slot (100 + 17 - 1), so a sub-device of one slot touches it at the
    // very edge. An end that was off by one would let this row through.
    QTest::newRow("a sub-device onto another device")
        << QStringList{kMovingLight, "0", "dmx_start_address", "100"} << QStringList{"address", kDimmer, "116", "--sub-device", "2"}
        << "7a70:ffffff01 sub-device 2 (116-116) would overlap 7a70:ffffff02 (100-116)";
    // Two groups of four: the light at 100 and the dimmer's sub-device 2 at 120. The dummy at 118
    // would take 118 to 122, clear of the light's last slot 116, so what it runs into is the
    // sub-device.
    QTest::newRow("a root onto a sub-device's slot")
        << QStringList{kMovingLight, "0", "dmx_start_address", "100", kDimmer, "2", "dmx_start_address", "120"}
        << QStringList{"address", kDummy, "118"} << "7a70:ffffff00 (118-122) would overlap 7a70:ffffff01 sub-device 2 (120-120)";
}

void TestRdmLine::refusalsChangeNothing()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    // Walks the flat list in steps of four: UID, sub-device, parameter, value. olaSet() takes the
    // sub-device last, hence the changed order of the indexes. With an empty list the loop does
    // nothing, which is the case for the rows marked none.
    for (int i = 0; i + 3 < setup.size(); i += 4)
        QVERIFY(olaSet(setup.at(i), setup.at(i + 2), setup.at(i + 3), setup.at(i + 1).toInt()));
    // Taken after the setup, so that the setup's own changes do not count as changes made by the
    // command.
    const QStringList before = lineState();
    const Run r = rdmCli(args);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("nothing was sent")), qPrintable(r.err));
    // With --json the refusal must also be readable by a program: stdout carries an object with
    // refused set to true, while the text on stderr stays as it is.
    if (args.contains(QLatin1String("--json")))
        QVERIFY2(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("refused")).toBool(), qPrintable(r.out));
    QCOMPARE(lineState(), before);
}

void TestRdmLine::overlapAllowedOnlyWhenAsked()
{
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"), QStringLiteral("100")));
    // The dummy's personality 4 (20 slots) from 90 would reach the light at 100.
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("90")));
    // The dummy would grow from 5 to 20 slots, 90 to 109, and reach the light that starts at 100.
    // At its present size it ends at 94, so the overlap is new, and new overlaps are what the
    // check stops.
    Run r = rdmCli({QStringLiteral("personality"), QLatin1String(kDummy), QStringLiteral("4"), QStringLiteral("--json")});
    QCOMPARE(r.exit, 2);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QVERIFY(o.value(QStringLiteral("refused")).toBool());
    QCOMPARE(o.value(QStringLiteral("problems")).toArray().first().toString(),
             QStringLiteral("7a70:ffffff00 (90-109) would overlap 7a70:ffffff02 (100-116)"));
    QVERIFY(olaGet(QLatin1String(kDummy), QStringLiteral("dmx_personality")).contains(QLatin1String("Current Personality: 2")));
    // The same command with the option added, so the option is the only difference between the
    // refusal above and the success here.
    r = rdmCli({QStringLiteral("personality"), QLatin1String(kDummy), QStringLiteral("4"), QStringLiteral("--allow-overlap")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY(olaGet(QLatin1String(kDummy), QStringLiteral("dmx_personality")).contains(QLatin1String("Current Personality: 4")));
    r = rdmCli({QStringLiteral("address"), QLatin1String(kDimmer), QStringLiteral("116"), QStringLiteral("--sub-device"),
                QStringLiteral("2"), QStringLiteral("--allow-overlap")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(olaAddress(QLatin1String(kDimmer), 2), 116);
    // A NACK stays exit 1, after the checks passed.
    r = rdmCli({QStringLiteral("address"), QLatin1String(kDimmer), QStringLiteral("300")});
    // The dimmer's root has no start address, so the device itself refuses. This shows that exit 1
    // is kept for what a device says and is not mixed up with the tool's own refusals, which give
    // 2.
    QCOMPARE(r.exit, 1);
}

void TestRdmLine::sharedPairNeedsNoPermission()
{
    // Two plain dummies (the same model) and a light.
    testing::OladLine line;
    // Starts olad again with other responders, replacing the line from init(). movingLights is
    // left at its default, which gives the one light.
    line.dummyDevices = 2;
    line.dimmers = 0;
    line.sensorDevices = 0;
    line.ackTimerDevices = 0;
    QString error;
    QVERIFY2(olad_.start(line, &error), qPrintable(error));
    // UIDs are handed out in the order of the plugin, so with two dummies the second gets the UID
    // that belongs to the dimmer on the default line. The constants at the top do not fit here;
    // the check for model 1 below confirms that both are plain dummies.
    const QString first = QStringLiteral("7a70:ffffff00");
    const QString second = QStringLiteral("7a70:ffffff01");
    QVERIFY(olaGet(second, QStringLiteral("device_info")).contains(QLatin1String("Device Model: 1")));
    Run r = rdmCli({QStringLiteral("address"), first, QStringLiteral("200")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    r = rdmCli({QStringLiteral("address"), second, QStringLiteral("200")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    // Two devices with the same model, personality and start address are taken as a pair that is
    // meant to run in parallel: the command passes without --allow-overlap and says on stderr with
    // whom the slots are shared.
    QVERIFY2(r.err.contains(QStringLiteral("shared with %1").arg(first)), qPrintable(r.err));
    QCOMPARE(olaAddress(second), 200);
    // One slot off is no pair.
    r = rdmCli({QStringLiteral("address"), second, QStringLiteral("202")});
    // From 202 the second dummy would take 202 to 206 against 200 to 204 of the first. Sharing
    // some of the slots does not make a pair, so this is an ordinary overlap and refused.
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QLatin1String("would overlap 7a70:ffffff00 (200-204)")), qPrintable(r.err));
    QCOMPARE(olaAddress(second), 200);
    // Another personality of the same model on the same slots is no pair either.
    r = rdmCli({QStringLiteral("personality"), second, QStringLiteral("3")});
    QCOMPARE(r.exit, 2);
    // The start address still matches, but personality 3 has 10 slots and the first dummy uses 5.
    // A pair needs the same slots for the same purpose, so leaving the pair by a change of
    // personality is refused as well.
    QVERIFY2(r.err.contains(QLatin1String("(200-209) would overlap 7a70:ffffff00 (200-204)")), qPrintable(r.err));
}

void TestRdmLine::subDevicesListed()
{
    // Moves one sub-device to a value of its own, so that the list cannot pass by repeating the
    // root's or the other sub-device's address.
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("77"), 2));
    const Run r = rdmCli({QStringLiteral("discover"), QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QJsonObject dimmer;
    for (const QJsonValue &d : QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("devices")).toArray())
        if (d.toObject().value(QStringLiteral("uid")).toString() == QLatin1String(kDimmer))
            dimmer = d.toObject();
    const QJsonArray subs = dimmer.value(QStringLiteral("sub_devices")).toArray();
    QCOMPARE(subs.size(), 2);
    // Sub-devices are numbered from 1, the array from 0. The loop compares address, footprint and
    // personality with OLA's reading of that sub-device, not of the root.
    for (int n = 1; n <= 2; ++n) {
        const QJsonObject sub = subs.at(n - 1).toObject();
        QCOMPARE(sub.value(QStringLiteral("sub_device")).toInt(), n);
        QCOMPARE(sub.value(QStringLiteral("start_address")).toInt(), olaAddress(QLatin1String(kDimmer), n));
        const QString ola = olaGet(QLatin1String(kDimmer), QStringLiteral("device_info"), n);
        QVERIFY2(ola.contains(QStringLiteral("DMX Footprint: %1").arg(sub.value(QStringLiteral("footprint")).toInt())), qPrintable(ola));
        QVERIFY2(ola.contains(QStringLiteral("Current Personality: %1").arg(sub.value(QStringLiteral("personality")).toInt())), qPrintable(ola));
    }
    QCOMPARE(subs.at(1).toObject().value(QStringLiteral("start_address")).toInt(), 77);
    // The table and info show them too.
    const Run text = rdmCli({QStringLiteral("discover")});
    QVERIFY2(text.out.contains(QStringLiteral("%1 sub-device 2\t").arg(QLatin1String(kDimmer))), qPrintable(text.out));
    QVERIFY2(text.out.contains(QLatin1String("\t77-77\n")), qPrintable(text.out));
    // The count of devices means roots; sub-devices are counted separately. The same wording comes
    // back in the message of save.
    QVERIFY2(text.err.contains(QLatin1String("5 device(s) with 2 sub-device(s) on universe 1")), qPrintable(text.err));
    const Run info = rdmCli({QStringLiteral("info"), QLatin1String(kDimmer), QStringLiteral("--json")});
    QCOMPARE(info.exit, 0);
    const QJsonArray infoSubs = QJsonDocument::fromJson(info.out.toUtf8()).object().value(QStringLiteral("sub_devices")).toArray();
    // discover and info must describe the sub-devices identically, field for field, so a field
    // added to one of them has to be added to the other.
    QCOMPARE(infoSubs, subs);
}

void TestRdmLine::identifyAllOff()
{
    // Switched on one by one and confirmed through OLA, so that the single command below has more
    // than one device to switch off.
    for (const char *uid : {kDummy, kMovingLight}) {
        const Run on = rdmCli({QStringLiteral("identify"), QLatin1String(uid), QStringLiteral("on")});
        QVERIFY2(on.exit == 0, qPrintable(on.err));
        QVERIFY(olaGet(QLatin1String(uid), QStringLiteral("identify_device")).contains(QLatin1String("Identify State: true")));
    }
    const Run r = rdmCli({QStringLiteral("identify"), QStringLiteral("--all"), QStringLiteral("off")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    // The off goes out as a broadcast, and devices do not reply to broadcasts. The tool can
    // therefore say only that it was sent; the test looks at the devices through OLA to see that
    // it worked.
    QVERIFY2(r.out.contains(QLatin1String("sent to every device; not confirmed")), qPrintable(r.out));
    for (const char *uid : {kDummy, kMovingLight})
        QVERIFY2(olaGet(QLatin1String(uid), QStringLiteral("identify_device")).contains(QLatin1String("Identify State: false")), uid);
    const Run j = rdmCli({QStringLiteral("identify"), QStringLiteral("--all"), QStringLiteral("off"), QStringLiteral("--json")});
    QCOMPARE(j.exit, 0);
    QCOMPARE(QJsonDocument::fromJson(j.out.toUtf8()).object().value(QStringLiteral("result")).toString(),
             QStringLiteral("sent to every device; not confirmed"));
}

void TestRdmLine::leftoverQueuedMessagesDrained()
{
    const rdm::Uid uid = *rdm::Uid::parse(QLatin1String(kAckTimer));
    {
        // The block ends the earlier session before the second line is opened, as if another
        // program had run and gone. What it leaves behind sits in the device's queue, not in this
        // object.
        rdm::Line earlier;
        QString error;
        QVERIFY2(earlier.open(&error), qPrintable(error));
        earlier.setAckTimerGiveUpMs(50);
        rdm::Request set;
        set.uid = uid;
        set.param = rdm::ParamId::identifyDevice;
        set.set = true;
        set.values = {{QStringLiteral("identify"), 1}};
        // Giving up is wanted here: the SET was accepted by the device, but its answer was never
        // collected.
        QCOMPARE(earlier.call(set).outcome, rdm::Outcome::gaveUp);
    }
    // The answer the earlier session left is ready in the device's queue
    // (olad's clock: the wait is generous, a busy machine does not shorten it).
    QTest::qWait(3000);
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    // Asks for the label while the old answer about identify is still waiting. The line must not
    // take that stale answer for its own, so the value is compared with the label OLA reads.
    const rdm::Reply label = rdm::get(line, 1, uid, 0, rdm::ParamId::deviceLabel);
    QVERIFY2(label.ok(), qPrintable(label.text()));
    QCOMPARE(label.values.value(QStringLiteral("label")).toString(), olaGet(QLatin1String(kAckTimer), QStringLiteral("device_label")));
    // Nothing is left queued: ola_rdm_get's queued message answers with the empty status.
    const QString queued = olaGet(QLatin1String(kAckTimer), QStringLiteral("queued_message"), 0, {QStringLiteral("4")});
    QVERIFY2(!queued.contains(QLatin1String("Identify")), qPrintable(queued));
}

// The test functions that follow are members declared in the class above, so they run like the
// others although they are defined after this line. Which tests run, and in what order, is decided
// by the list of slots in the class.
ORVEX_TEST_GUILESS_MAIN(TestRdmLine)
void TestRdmLine::sensorsScaled()
{
    // Each sensor's scaled range and unit against what ola_rdm_get reads from
    // the same definition.
    const Run r = rdmCli({QStringLiteral("sensors"), QLatin1String(kSensors), QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QJsonArray sensors = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("sensors")).toArray();
    QVERIFY(sensors.size() >= 4);
    // Maps OLA's names of the prefixes to powers of ten. A prefix that is missing here fails the
    // check in the loop instead of counting as 0, so a new responder with another prefix is
    // noticed and not compared at the wrong scale.
    const QMap<QString, int> power{{"None", 0}, {"Deci", -1}, {"Centi", -2}, {"Milli", -3}, {"Kilo", 3}};
    for (const QJsonValue &v : sensors) {
        const QJsonObject o = v.toObject();
        const int n = o.value(QStringLiteral("sensor")).toInt();
        const QString def = olaGet(QLatin1String(kSensors), QStringLiteral("sensor_definition"), 0, {QString::number(n)});
        // Picks the value from a "Name: value" line of OLA's output. MultilineOption lets ^ and $
        // match at each line, without which only the very start of the text could match. A missing
        // line gives a null string, which then fails the comparison that uses it.
        auto field = [&](const char *key) {
            const auto m = QRegularExpression(QStringLiteral("^%1: (.*)$").arg(QLatin1String(key)), QRegularExpression::MultilineOption).match(def);
            return m.hasMatch() ? m.captured(1).trimmed() : QString();
        };
        QCOMPARE(o.value(QStringLiteral("description")).toString(), field("Name"));
        QVERIFY2(power.contains(field("Prefix")), qPrintable(def));
        const double scale = std::pow(10.0, power.value(field("Prefix")));
        const QString olaUnit = field("Unit");
        const QString unit = olaUnit == QLatin1String("None") ? QString()
                           : olaUnit == QLatin1String("degrees C") ? QStringLiteral("\u00b0C") : olaUnit;
        QCOMPARE(o.value(QStringLiteral("unit_text")).toString(), unit);
        // "0..100 °C"; "0 °C..not defined" with one end undefined; "not defined" with both.
        const bool lowDefined = field("Range Min") != QLatin1String("Undefined");
        const bool highDefined = field("Range Max") != QLatin1String("Undefined");
        // Formats one end of the range. The unit goes directly onto a number only when the other
        // end is undefined, because there is then no common place for it at the end.
        auto end = [&](const QString &text, bool withUnit) {
            if (text == QLatin1String("Undefined"))
                return QStringLiteral("not defined");
            // Twelve significant digits hide the rounding of the scale factor: 3 with the prefix
            // Deci gives 0.30000000000000004 as a double and prints as 0.3. The expected text has
            // to be made in the same way as the tool's, or the strings differ.
            const QString number = QString::number(text.toInt() * scale, 'g', 12);
            return withUnit && !unit.isEmpty() ? number + QLatin1Char(' ') + unit : number;
        };
        QString range = QStringLiteral("%1..%2").arg(end(field("Range Min"), lowDefined != highDefined),
                                                     end(field("Range Max"), lowDefined != highDefined));
        // With both ends defined the unit is written once after the whole range, as in "0..100
        // °C"; end() was told to leave it off in that case.
        if (lowDefined && highDefined && !unit.isEmpty())
            range += QLatin1Char(' ') + unit;
        if (!lowDefined && !highDefined)
            range = QStringLiteral("not defined");
        QCOMPARE(o.value(QStringLiteral("range_text")).toString(), range);
        const int present = o.value(QStringLiteral("present")).toInt();
        QCOMPARE(o.value(QStringLiteral("present_scaled")).toDouble(), present * scale);
        QString presentText = QString::number(present * scale, 'g', 12);
        if (!unit.isEmpty())
            presentText += QLatin1Char(' ') + unit;
        QCOMPARE(o.value(QStringLiteral("present_text")).toString(), presentText);
        const bool lowHigh = field("Supports Recording").contains(QLatin1String("Lowest/Highest"));
        // An equality of two conditions: the text must be "not recorded" exactly when the sensor
        // does not support lowest and highest values. It fails in both directions, for a value
        // that is invented and for one that is withheld.
        QCOMPARE(o.value(QStringLiteral("lowest_text")).toString() == QLatin1String("not recorded"), !lowHigh);
        QCOMPARE(o.value(QStringLiteral("highest_text")).toString() == QLatin1String("not recorded"), !lowHigh);
    }
    const Run text = rdmCli({QStringLiteral("sensors"), QLatin1String(kSensors)});
    QCOMPARE(text.exit, 0);
    // The reading may change from one request to the next, so the pattern takes any whole number,
    // with or without a sign, and fixes only the sensor's number, name and unit.
    QVERIFY2(QRegularExpression(QStringLiteral("^0\tFake Temperature\t-?\\d+ \u00b0C\t"), QRegularExpression::MultilineOption)
                 .match(text.out).hasMatch(),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("range 0..not defined")), qPrintable(text.out));
}

void TestRdmLine::sensorsOfDeviceWithoutAny()
{
    // The ack-timer device has no sensors: said so, not an empty answer.
    const Run plain = rdmCli({QStringLiteral("sensors"), QLatin1String(kAckTimer)});
    QCOMPARE(plain.exit, 0);
    QVERIFY2(plain.out.isEmpty(), qPrintable(plain.out));
    // The remark goes to stderr and stdout stays empty, and having no sensors is no failure: the
    // exit code is 0. Programs that read stdout see an empty list and not a sentence.
    QCOMPARE(plain.err, QStringLiteral("%1: no sensors (its device info counts 0)\n").arg(QLatin1String(kAckTimer)));
    const Run json = rdmCli({QStringLiteral("sensors"), QLatin1String(kAckTimer), QStringLiteral("--json")});
    QCOMPARE(json.exit, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("uid")).toString(), QLatin1String(kAckTimer));
    // toArray() gives an empty array for a missing key as well, so the check for emptiness alone
    // would pass without the field. isArray() makes sure that the key is there.
    QVERIFY(o.value(QStringLiteral("sensors")).isArray());
    QVERIFY(o.value(QStringLiteral("sensors")).toArray().isEmpty());
}

void TestRdmLine::universeWithoutRdmPort()
{
    // olad keeps a universe for a client that listens to it, with no port
    // patched: discovery there finds nobody whatever hangs on a line.
    QTemporaryDir dir;
    // Declared after the directory, so on an early return the process is ended before the
    // directory it records into is removed. ola_recorder listens to universe 2, which is what
    // makes olad create it.
    QProcess listener;
    listener.start(QStringLiteral("ola_recorder"), {QStringLiteral("--record"), dir.filePath(QStringLiteral("show")),
                                                    QStringLiteral("--universes"), QStringLiteral("2")});
    QVERIFY2(listener.waitForStarted(), qPrintable(listener.errorString()));
    bool there = false;
    // olad adds the universe some time after the recorder has started, so the list is polled, up
    // to 100 times with 100 ms between tries. A fixed wait would be either too short on a busy
    // machine or longer than needed.
    for (int i = 0; i < 100 && !there; ++i) {
        const Run u = rdmCli({QStringLiteral("universes"), QStringLiteral("--json")});
        for (const QJsonValue &v : QJsonDocument::fromJson(u.out.toUtf8()).object().value(QStringLiteral("universes")).toArray())
            there = there || v.toObject().value(QStringLiteral("id")).toInt() == 2;
        if (!there)
            QTest::qWait(100);
    }
    QVERIFY2(there, "universe 2 never appeared");
    const QString plan = writeFile(dir, QStringLiteral("plan.csv"), QStringLiteral("%1,200\n").arg(QLatin1String(kDummy)));
    const QMap<QString, int> before = addresses();
    // discover, plan and patch all begin with a discovery, so all three must notice that the
    // universe has no RDM port. Otherwise an empty list would look like a line with no devices on
    // it.
    for (const QStringList &args : {QStringList{"discover"}, QStringList{"plan"}, QStringList{"patch", plan}}) {
        const Run r = rdmCli(args + QStringList{QStringLiteral("-u"), QStringLiteral("2")});
        QCOMPARE(r.exit, 3);
        QVERIFY2(r.err.contains(QLatin1String("universe 2 has no port with RDM support (0 port(s) patched to it)")), qPrintable(r.err));
        QVERIFY2(!r.out.contains(QLatin1String("device(s)")), qPrintable(r.out));
    }
    QCOMPARE(addresses(), before);
    // The universe with the dummy port still finds its devices.
    const Run ok = rdmCli({QStringLiteral("discover"), QStringLiteral("-u"), QStringLiteral("1")});
    QCOMPARE(ok.exit, 0);
    // The normal end. The recorder has to be gone before its directory is, and waiting here also
    // shows that it stopped when asked.
    listener.terminate();
    QVERIFY(listener.waitForFinished(10000));
}

void TestRdmLine::discoverRunsUntilTwoAgree()
{
    // A steady line: the second run agrees with the first.
    Run r = rdmCli({QStringLiteral("discover"), QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // Two runs are the fewest that can agree with each other, so a steady line must stop at
    // exactly 2. A higher number would mean that the runs differed or that the rule for stopping
    // has changed.
    QCOMPARE(o.value(QStringLiteral("discovery")).toObject().value(QStringLiteral("runs")).toInt(), 2);
    QVERIFY(o.value(QStringLiteral("discovery")).toObject().value(QStringLiteral("agreed")).toBool());
    const QJsonArray devices = o.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 5);
    for (const QJsonValue &d : devices) {
        QCOMPARE(d.toObject().value(QStringLiteral("state")).toString(), QStringLiteral("ok"));
        // found_in has no place on a steady line. Its absence is checked for each device, as is
        // the absence of the matching words on stderr.
        QVERIFY(!d.toObject().contains(QStringLiteral("found_in")));
    }
    QVERIFY2(!r.err.contains(QLatin1String("found in")), qPrintable(r.err));
    // --once: a single run, the same devices.
    r = rdmCli({QStringLiteral("discover"), QStringLiteral("--once"), QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("discovery")).toObject().value(QStringLiteral("runs")).toInt(), 1);
    // Compares the complete entries and not just the UIDs: a single run may skip the confirmation,
    // but it must not report less about a device.
    QCOMPARE(o.value(QStringLiteral("devices")).toArray(), devices);
    // The library does the same for the window, counting its runs.
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    rdm::SettledDiscovery found;
    // The constant is the upper limit of runs, not the number to make; on this line the call
    // returns after two.
    QCOMPARE(rdm::discoverSettled(line, 1, rdm::Discovery::full, rdm::kDiscoveryMostRuns, &found), rdm::Outcome::ok);
    QCOMPARE(found.runs.size(), 2);
    QVERIFY(found.agreed);
    QCOMPARE(found.uids.size(), 5);
    QVERIFY(found.unsteady.isEmpty());
    // A universe olad does not have ends it at once.
    QCOMPARE(rdm::discoverSettled(line, 7, rdm::Discovery::full, rdm::kDiscoveryMostRuns, &found), rdm::Outcome::unknownUniverse);
}

void TestRdmLine::notAnsweringIsListed()
{
    // The dummy responders always answer: a UID no device has stands for a
    // device found that then keeps silent.
    rdm::Line line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    rdm::Reader reader(line);
    const rdm::DeviceSummary silent = reader.readSummary(1, *rdm::Uid::parse(QStringLiteral("7a70:00000042")));
    QVERIFY(!silent.complete);
    // olad itself rejects a UID it has not discovered, so the failure comes at once and without a
    // timeout. For the list it counts the same as silence: the summary is incomplete and the state
    // reads "not answering".
    QCOMPARE(silent.failure.outcome, rdm::Outcome::unknownUid);
    QCOMPARE(rdm::deviceState(silent), QStringLiteral("not answering"));
    // The same reader goes on to a device that exists, which shows that one failed summary does
    // not spoil the following ones.
    const rdm::DeviceSummary light = reader.readSummary(1, *rdm::Uid::parse(QLatin1String(kMovingLight)));
    QVERIFY(light.complete);
    QCOMPARE(rdm::deviceState(light), QStringLiteral("ok"));
}

void TestRdmLine::infoReadsCounters_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("counters");   // key=ola_rdm_get's PID name
    // What each responder lists among its supported parameters.
    QTest::newRow("moving light: all four") << QString::fromLatin1(kMovingLight)
                                            << QStringList{"device_hours=device_hours", "lamp_hours=lamp_hours",
                                                           "lamp_strikes=lamp_strikes", "device_power_cycles=device_power_cycles"};
    // The other three counters must be absent for this device. A counter that the device does not
    // support must not show up as 0, which would read like a real value.
    QTest::newRow("dummy: lamp strikes only") << QString::fromLatin1(kDummy) << QStringList{"lamp_strikes=lamp_strikes"};
    QTest::newRow("dimmer: none") << QString::fromLatin1(kDimmer) << QStringList{};
    QTest::newRow("sensor device: none") << QString::fromLatin1(kSensors) << QStringList{};
}

void TestRdmLine::infoReadsCounters()
{
    QFETCH(QString, uid);
    QFETCH(QStringList, counters);
    // Values of their own, far apart, so that a swapped field shows. (The
    // light's counters run on: read later, OLA may read a little more.)
    QMap<QString, qint64> set;
    // The light is the one responder here that supports all four counters. The map repeats what
    // the four olaSet() calls send and serves as the lower bound further down, so the two have to
    // be changed together.
    if (uid == QLatin1String(kMovingLight)) {
        set = {{"device_hours", 4321}, {"lamp_hours", 1234}, {"lamp_strikes", 77}, {"device_power_cycles", 9}};
        QVERIFY(olaSet(uid, QStringLiteral("device_hours"), QStringLiteral("4321")));
        QVERIFY(olaSet(uid, QStringLiteral("lamp_hours"), QStringLiteral("1234")));
        QVERIFY(olaSet(uid, QStringLiteral("lamp_strikes"), QStringLiteral("77")));
        QVERIFY(olaSet(uid, QStringLiteral("device_power_cycles"), QStringLiteral("9")));
    }
    // The order of reading matters: first JSON, then the text form, then OLA. Counters only grow,
    // so each later reading may be equal or larger, and the comparisons below are written for that
    // order.
    const Run r = rdmCli({QStringLiteral("info"), uid, QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const Run text = rdmCli({QStringLiteral("info"), uid});
    QCOMPARE(text.exit, 0);
    for (const char *key : {"device_hours", "lamp_hours", "lamp_strikes", "device_power_cycles"}) {
        QString pid;
        // Looks up the name that OLA uses for this counter. An empty result means that the row
        // does not list it, and the test then checks that neither output mentions it.
        for (const QString &c : counters)
            if (c.section(QLatin1Char('='), 0, 0) == QLatin1String(key))
                pid = c.section(QLatin1Char('='), 1);
        QCOMPARE(o.contains(QLatin1String(key)), !pid.isEmpty());
        if (pid.isEmpty()) {
            QVERIFY2(!text.out.contains(QLatin1String(key)), qPrintable(text.out));
            continue;
        }
        const QString ola = olaGet(uid, pid);
        const auto m = QRegularExpression(QStringLiteral(": (\\d+)$")).match(ola);
        QVERIFY2(m.hasMatch(), qPrintable(ola));
        const qint64 ours = o.value(QLatin1String(key)).toVariant().toLongLong();
        const qint64 olas = m.captured(1).toLongLong();
        // Allows OLA's later reading to be up to 10 higher, never lower. The values set above lie
        // much further apart than that, so two swapped fields still fail.
        QVERIFY2(ours <= olas && olas - ours <= 10, qPrintable(QStringLiteral("%1: %2, OLA %3").arg(QLatin1String(key)).arg(ours).arg(olas)));
        if (set.contains(QLatin1String(key)))
            QVERIFY(ours >= set.value(QLatin1String(key)));
        const auto shown = QRegularExpression(QStringLiteral("^%1: (\\d+)$").arg(QLatin1String(key)), QRegularExpression::MultilineOption)
                               .match(text.out);
        QVERIFY2(shown.hasMatch(), qPrintable(text.out));
        QVERIFY(shown.captured(1).toLongLong() >= ours);
    }
    // None of the dummy responders has status messages: none asked, none shown.
    QVERIFY(!o.contains(QStringLiteral("status_messages")));
    QVERIFY2(!text.out.contains(QLatin1String("status:")), qPrintable(text.out));
}

void TestRdmLine::descriptionsReadOncePerModel()
{
    // Two plain dummies and two sensor devices (each pair one model and
    // software version) and a moving light.
    testing::OladLine setup;
    // Two dummies, two sensor devices and one light make five devices of three models. Both pairs
    // are needed: the dummies show that personality descriptions are reused, the sensor devices
    // that sensor definitions are.
    setup.dummyDevices = 2;
    setup.dimmers = 0;
    setup.movingLights = 1;
    setup.sensorDevices = 2;
    setup.ackTimerDevices = 0;
    QString error;
    QVERIFY2(olad_.start(setup, &error), qPrintable(error));
    rdm::Line line;
    QVERIFY2(line.open(&error), qPrintable(error));
    // One reader: it keeps what each model answered.
    rdm::Reader reader(line);
    QList<rdm::Uid> uids;
    QCOMPARE(line.discoverWait(1, rdm::Discovery::cached, &uids), rdm::Outcome::ok);
    QCOMPARE(uids.size(), 5);
    QList<rdm::DeviceSummary> devices;
    QMap<int, int> personalities;   // model -> personality count
    QMap<int, int> sensors;         // model -> sensor count
    QMap<int, int> ofModel;         // model -> devices
    for (const rdm::Uid &u : uids) {
        const rdm::DeviceSummary d = reader.readSummary(1, u, true);
        QVERIFY2(d.complete, qPrintable(d.failure.text()));
        devices << d;
        // insert() replaces the entry when a model comes up again, so the maps hold each count
        // once per model. Summing them later gives the number of requests that a reader with a
        // working cache should send.
        personalities.insert(d.modelId, d.personalityCount);
        sensors.insert(d.modelId, d.sensorCount);
        ++ofModel[d.modelId];
    }
    QCOMPARE(ofModel.size(), 3);
    QCOMPARE(ofModel.value(devices.first().modelId), 2);
    int descriptions = 0;
    for (int n : personalities)
        descriptions += n;
    // One set of description reads per model, however many devices.
    QCOMPARE(line.requestsSent(rdm::ParamId::dmxPersonalityDescription), descriptions);
    // The second dummy's footprints (from the first's answers) are its own, as OLA reads them.
    const rdm::DeviceSummary second = devices.at(1);
    QCOMPARE(second.modelId, devices.first().modelId);
    QCOMPARE(second.personalityFootprints, devices.first().personalityFootprints);
    QCOMPARE(second.personalityFootprints.size(), second.personalityCount);
    // The keys are personality numbers and the values footprints. These were answered by the first
    // dummy and are checked against what OLA reads from the second, so this tests that reuse gives
    // the right result and not just fewer requests.
    for (auto it = second.personalityFootprints.cbegin(); it != second.personalityFootprints.cend(); ++it) {
        const QString ola = olaGet(second.uid.toString(), QStringLiteral("dmx_personality_description"), 0, {QString::number(it.key())});
        QVERIFY2(ola.contains(QStringLiteral("slots required: %1").arg(it.value()), Qt::CaseInsensitive), qPrintable(ola));
    }
    // Reading a device again costs no description either.
    const int before = line.requestsSent();
    // Repeats a device that was already read. The count of descriptions must stand still while the
    // total rises: what may change on a device is asked again, what belongs to its model is not.
    QVERIFY(reader.readSummary(1, second.uid, true).complete);
    QCOMPARE(line.requestsSent(rdm::ParamId::dmxPersonalityDescription), descriptions);
    QVERIFY(line.requestsSent() > before);   // DEVICE_INFO and the labels were asked again

    // Sensor definitions likewise: one set per model.
    int definitions = 0;
    for (int n : sensors)
        definitions += n;
    QVERIFY(definitions > 0);
    // Asks for every sensor of every device, so the two sensor devices ask for the same
    // definitions. The device info is fetched each time because modelKeyOf() needs its values to
    // tell which model the device is; those requests do not count towards the sum checked at the
    // end.
    for (const rdm::DeviceSummary &d : devices)
        for (int n = 0; n < d.sensorCount; ++n) {
            const rdm::Reply info = rdm::get(line, 1, d.uid, 0, rdm::ParamId::deviceInfo);
            const rdm::Reply def = reader.getForModel(1, d.uid, 0, rdm::modelKeyOf(d.uid, 0, info.values),
                                                    rdm::ParamId::sensorDefinition, {{QStringLiteral("sensor"), n}});
            QVERIFY2(def.ok(), qPrintable(def.text()));
            QCOMPARE(def.values.value(QStringLiteral("sensor")).toInt(), n);
            const QString ola = olaGet(d.uid.toString(), QStringLiteral("sensor_definition"), 0, {QString::number(n)});
            QVERIFY2(ola.contains(def.values.value(QStringLiteral("description")).toString()), qPrintable(ola));
        }
    QCOMPARE(line.requestsSent(rdm::ParamId::sensorDefinition), definitions);
}

// All rows walk to the second of four devices and differ in how they leave from there. An
// interruption gives 4; quitting, the end of input and walking past the last device are regular
// ends and give 0.
void TestRdmLine::identifyWalk_data()
{
    QTest::addColumn<QString>("leave");   // how the walk is left after the second device
    QTest::addColumn<int>("exit");
    QTest::newRow("q") << "q" << 0;
    QTest::newRow("end of input") << "eof" << 0;
    QTest::newRow("Ctrl-C") << "sigint" << 4;
    QTest::newRow("Enter past the last") << "enter" << 0;
}

void TestRdmLine::identifyWalk()
{
    QFETCH(QString, leave);
    QFETCH(int, exit);
    // Without the ack-timer responder: 4 devices.
    testing::OladLine setup;
    setup.ackTimerDevices = 0;
    QString error;
    QVERIFY2(olad_.start(setup, &error), qPrintable(error));
    const QStringList all{QStringLiteral("7a70:ffffff00"), QStringLiteral("7a70:ffffff01"), QStringLiteral("7a70:ffffff02"),
                          QStringLiteral("7a70:ffffff03")};
    // Asks OLA about all four devices and returns those that are on. Comparing the whole list
    // shows both that the current device is on and that the previous one was switched off.
    auto identifying = [&] {
        QStringList on;
        for (const QString &uid : all)
            if (olaGet(uid, QStringLiteral("identify_device")).contains(QLatin1String("Identify State: true")))
                on << uid;
        return on;
    };
    // A real process and not rdmCommand(), because the test needs its standard input, the closing
    // of that input and a signal sent to it.
    QProcess p;
    p.start(QStringLiteral(ORVEX_CLI), {QStringLiteral("rdm"), QStringLiteral("identify"), QStringLiteral("--walk"),
                                        QStringLiteral("-u"), QStringLiteral("1")});
    QVERIFY(p.waitForStarted());
    QString out;
    auto waitFor = [&](const QString &text) {
        QElapsedTimer t;
        t.start();
        // Collects output until the text has appeared, the process has ended or 60 s have passed.
        // Everything read stays in out, so later checks can look at the whole run, and a text that
        // has already arrived is found without waiting. The short wait of 200 ms keeps the loop
        // checking whether the process is still there.
        while (!out.contains(text) && t.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        return out.contains(text);
    };
    // Only the current device identifies; Enter moves on.
    QVERIFY2(waitFor(QStringLiteral("1/4	7a70:ffffff00	Dummy Model	")), qPrintable(out));
    QCOMPARE(identifying(), QStringList{all.at(0)});
    // Sent only after the first device was confirmed. If all input were written at the start, the
    // walk could be past a device before OLA is asked about it.
    p.write("\n");
    QVERIFY2(waitFor(QStringLiteral("2/4	7a70:ffffff01	")), qPrintable(out));
    QCOMPARE(identifying(), QStringList{all.at(1)});
    if (leave == QLatin1String("q")) {
        p.write("q\n");
    } else if (leave == QLatin1String("eof")) {
        // Closing the write end is the end of input for the child, as when input comes from a pipe
        // that has run dry. The walk must switch the device off and end, not wait for a key that
        // cannot come.
        p.closeWriteChannel();
    } else if (leave == QLatin1String("sigint")) {
        ::kill(pid_t(p.processId()), SIGINT);
    } else {
        p.write("\n");
        QVERIFY2(waitFor(QStringLiteral("3/4	7a70:ffffff02	OLA Moving Light	Dummy Moving Light	address 1-17	identify on\n")),
                 qPrintable(out));
        // The first of the two moves on to the fourth device, the second goes past the last and
        // ends the walk.
        p.write("\n\n");
    }
    QVERIFY(p.waitForFinished(60000));
    // Picks up what the process printed after the last waitFor(). The fourth device's line arrives
    // this way, since no call waits for it.
    out += QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exit, qPrintable(err));
    // Whichever way it was left, no device identifies any more.
    QCOMPARE(identifying(), QStringList{});
    if (leave == QLatin1String("enter")) {
        QVERIFY2(out.contains(QLatin1String("4/4	7a70:ffffff03	")), qPrintable(out));
        QVERIFY2(err.contains(QLatin1String("walked all 4 device(s)")), qPrintable(err));
    } else {
        // The other ways of leaving must end at the second device. A "3/4" in the output would
        // mean that the walk took the quit or the signal for an Enter.
        QVERIFY2(!out.contains(QLatin1String("3/4")), qPrintable(out));
        QVERIFY2(err.contains(exit == 4 ? QLatin1String("interrupted") : QLatin1String("left the walk at 2 of 4")), qPrintable(err));
    }
}

namespace {
// The JSON object a run printed (one object on stdout).
QJsonObject jsonOf(const Run &r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

// "uid sub parameter file -> line" for each difference of a diff --json.
QStringList differencesOf(const QJsonObject &o)
{
    QStringList out;
    for (const QJsonValue &v : o.value(QStringLiteral("differences")).toArray()) {
        const QJsonObject d = v.toObject();
        // Gives strings such as "7a70:ffffff01 2 start address 51 -> 77", in the order in which
        // diff reports them, so a test can compare the complete result with a list.
        out << QStringLiteral("%1 %2 %3 %4 -> %5")
                   .arg(d.value(QStringLiteral("uid")).toString())
                   .arg(d.value(QStringLiteral("sub_device")).toInt())
                   .arg(d.value(QStringLiteral("parameter")).toString(), d.value(QStringLiteral("file")).toString(),
                        d.value(QStringLiteral("line")).toString());
    }
    return out;
}

// The line as the tests set it up: no device on another's slots.
void spreadOut()
{
    // The light takes 100 to 116 and the two sub-devices 50 and 51; the dummy stays at 1 to 5.
    // Save, diff and restore can then be tested without overlaps getting in the way. A QVERIFY
    // that fails in here returns from this helper alone: the test is marked as failed, but its
    // caller goes on.
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"), QStringLiteral("100")));
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("50"), 1));
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("51"), 2));
}

// A saved line with each device edited; edit returns false to leave the device out.
QString editedLine(const QString &text, const std::function<bool(QJsonObject *)> &edit)
{
    QJsonObject top = QJsonDocument::fromJson(text.toUtf8()).object();
    QJsonArray devices;
    for (const QJsonValue &v : top.value(QStringLiteral("devices")).toArray()) {
        QJsonObject d = v.toObject();
        // d is a copy, so the edit has no effect until it is added to the new array, and a device
        // whose edit returns false is simply not added.
        if (edit(&d))
            devices << d;
    }
    // Replaces the device list and leaves the other keys alone, format and version among them, so
    // the result is still recognised as a saved line.
    top.insert(QStringLiteral("devices"), devices);
    return QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Indented));
}

bool isDevice(const QJsonObject &d, const char *uid, int sub = 0)
{
    // A missing sub_device reads as 0, which is the root. Callers that mean a sub-device must give
    // its number, since it has the same UID as its root.
    return d.value(QStringLiteral("uid")).toString() == QLatin1String(uid) && d.value(QStringLiteral("sub_device")).toInt() == sub;
}
}  // namespace

void TestRdmLine::saveDiffRestoreRoundTrip()
{
    spreadOut();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.json"));
    Run r = rdmCli({QStringLiteral("save"), QStringLiteral("-o"), file});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("5 device(s) with 2 sub-device(s) of universe 1 saved to %1").arg(file)), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    const QString saved = readText(file);
    const QJsonObject top = QJsonDocument::fromJson(saved.toUtf8()).object();
    QCOMPARE(top.value(QStringLiteral("format")).toString(), QStringLiteral("orvex-dmx-line"));
    QCOMPARE(top.value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(top.value(QStringLiteral("universe")).toInt(), 1);
    const QJsonArray devices = top.value(QStringLiteral("devices")).toArray();
    // Five roots and two sub-devices: in the file sub-devices are entries of their own, next to
    // the roots and not inside them.
    QCOMPARE(devices.size(), 7);
    QVERIFY2(std::any_of(devices.begin(), devices.end(), [](const QJsonValue &v) { return isDevice(v.toObject(), kDimmer, 2); }),
             qPrintable(saved));
    QList<rdm::PlanProblem> problems;
    QCOMPARE(rdm::readSavedLine(saved, &problems).size(), 7);
    QVERIFY(problems.isEmpty());
    // Without -o the saved line is all there is on stdout; 'save FILE' still writes FILE.
    r = rdmCli({QStringLiteral("save")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("5 device(s) with 2 sub-device(s) of universe 1 saved to stdout")), qPrintable(r.err));
    // Compares the parsed documents, so spacing does not matter while any different value does. It
    // also means that saving an unchanged line twice must give the same content, so a time stamp
    // in the file would break this.
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()), QJsonDocument::fromJson(saved.toUtf8()));
    const QString older = dir.filePath(QStringLiteral("older-form.json"));
    r = rdmCli({QStringLiteral("save"), older});
    QVERIFY2(r.exit == 0 && r.out.isEmpty(), qPrintable(r.err));
    QCOMPARE(QJsonDocument::fromJson(readText(older).toUtf8()), QJsonDocument::fromJson(saved.toUtf8()));

    r = rdmCli({QStringLiteral("diff"), file});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QVERIFY2(r.err.contains(QLatin1String("universe 1 is as saved in")), qPrintable(r.err));

    // Two changes behind the tool's back: a root's address and a sub-device's.
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"), QStringLiteral("300")));
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("77"), 2));
    r = rdmCli({QStringLiteral("diff"), file, QStringLiteral("--json")});
    // Differences give exit 1, as with the usual diff tools, so a script can ask whether the line
    // is still as saved without reading the output.
    QCOMPARE(r.exit, 1);
    QCOMPARE(differencesOf(jsonOf(r)), (QStringList{QStringLiteral("%1 2 start address 51 -> 77").arg(QLatin1String(kDimmer)),
                                                    QStringLiteral("%1 0 start address 100 -> 300").arg(QLatin1String(kMovingLight))}));
    QVERIFY(!jsonOf(r).value(QStringLiteral("same")).toBool());
    const QStringList changed = lineState();

    // A dry run prints exactly the two SETs, sends nothing and saves nothing.
    r = rdmCli({QStringLiteral("restore"), file, QStringLiteral("--dry-run")});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("SET %1 sub-device 2 DMX start address 51\nSET %2 sub-device 0 DMX start address 100\n")
                        .arg(QLatin1String(kDimmer), QLatin1String(kMovingLight)));
    QCOMPARE(lineState(), changed);
    // A directory that was never created gives an empty list as well, so this holds whether the
    // dry run leaves it out or leaves it empty.
    QVERIFY(QDir(stateDir_).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    const QString backup = dir.filePath(QStringLiteral("before-restore.json"));
    r = rdmCli({QStringLiteral("restore"), file, QStringLiteral("--backup"), backup, QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QVERIFY2(r.err.contains(QStringLiteral("the line as it was is saved to %1").arg(backup)), qPrintable(r.err));
    const QJsonObject report = jsonOf(r);
    QCOMPARE(report.value(QStringLiteral("backup")).toString(), backup);
    QCOMPARE(report.value(QStringLiteral("sets_sent")).toInt(), 2);
    QCOMPARE(report.value(QStringLiteral("counts")).toObject().value(QStringLiteral("changed")).toInt(), 2);
    // Seven entries are reported, sub-devices included: two were changed and five are as they
    // should be. Values that already match are not sent again, hence the two SETs above.
    QCOMPARE(report.value(QStringLiteral("counts")).toObject().value(QStringLiteral("unchanged")).toInt(), 5);
    for (const QJsonValue &v : report.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject d = v.toObject();
        const bool moved = (d.value(QStringLiteral("uid")).toString() == QLatin1String(kMovingLight))
                           || (d.value(QStringLiteral("uid")).toString() == QLatin1String(kDimmer) && d.value(QStringLiteral("sub_device")).toInt() == 2);
        QCOMPARE(d.value(QStringLiteral("state")).toString(), moved ? QStringLiteral("changed") : QStringLiteral("unchanged"));
    }
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 100);
    QCOMPARE(olaAddress(QLatin1String(kDimmer), 2), 51);
    r = rdmCli({QStringLiteral("diff"), file});
    QVERIFY2(r.exit == 0, qPrintable(r.out));
    // The backup holds the line as it was before the restore.
    r = rdmCli({QStringLiteral("diff"), backup});
    QCOMPARE(r.exit, 1);
    // Now the file has the newer-looking value: 300 was on the line just before the restore, and
    // 100 is what the restore put there.
    QVERIFY2(r.out.contains(QStringLiteral("%1\tstart address\tfile 300\tline 100").arg(QLatin1String(kMovingLight))), qPrintable(r.out));

    // Another software version is a difference, but not one a restore can set:
    // named, nothing sent for it, not a failure.
    const QString other = writeFile(dir, QStringLiteral("other-software.json"), editedLine(saved, [](QJsonObject *d) {
        if (isDevice(*d, kMovingLight))
            d->insert(QStringLiteral("software_version"), QStringLiteral("0.9 old"));
        return true;
    }));
    r = rdmCli({QStringLiteral("diff"), other});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.out.contains(QStringLiteral("%1\tsoftware version\tfile 0.9 old\tline ").arg(QLatin1String(kMovingLight))), qPrintable(r.out));
    r = rdmCli({QStringLiteral("restore"), other, QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QVERIFY2(r.err.contains(QStringLiteral("software version not restorable, left as it is: %1 (file 0.9 old, line ").arg(QLatin1String(kMovingLight))),
             qPrintable(r.err));
    // diff counts the version as a difference and exits 1, while restore exits 0: it has done all
    // that can be done by sending, which here is nothing.
    QCOMPARE(jsonOf(r).value(QStringLiteral("sets_sent")).toInt(), 0);
}

void TestRdmLine::patchUndoneByItsBackup()
{
    spreadOut();
    const QStringList before = lineState();
    QTemporaryDir dir;
    const QString plan = writeFile(dir, QStringLiteral("p.csv"),
                                   QStringLiteral("uid,address,personality,label\n%1,300,,Moved\n%2,10,2,\n")
                                       .arg(QLatin1String(kMovingLight), QLatin1String(kDummy)));
    Run r = rdmCli({QStringLiteral("patch"), plan});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    // No --backup: a new file under $XDG_STATE_HOME/orvex-tool, named in the output.
    const auto m = QRegularExpression(QStringLiteral("the line as it was is saved to (\\S+) ")).match(r.err);
    QVERIFY2(m.hasMatch(), qPrintable(r.err));
    const QString backup = m.captured(1);
    // Checks the fixed parts of the name: the test's own state directory, the universe number and
    // the ending. The part between them is left open.
    QVERIFY2(backup.startsWith(stateDir_ + QStringLiteral("/orvex-tool/line-u1-")) && backup.endsWith(QLatin1String(".json")),
             qPrintable(backup));
    QVERIFY(QFile::exists(backup));
    QVERIFY2(r.out.contains(QStringLiteral("%1\taddress 300\tok (changed)").arg(QLatin1String(kMovingLight))), qPrintable(r.out));
    QVERIFY(lineState() != before);
    r = rdmCli({QStringLiteral("restore"), backup});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(lineState(), before);
    // The backup is a saved line, not a plan: patch names restore for it and sends nothing.
    r = rdmCli({QStringLiteral("patch"), backup});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QStringLiteral("%1 is a saved line, not a plan: 'orvex-cli rdm restore %1' puts it back").arg(backup)),
             qPrintable(r.err));
    QCOMPARE(lineState(), before);
    // Patching again what is already so sends nothing and saves nothing.
    const QString same = writeFile(dir, QStringLiteral("same.csv"), QStringLiteral("uid,address\n%1,100\n").arg(QLatin1String(kMovingLight)));
    r = rdmCli({QStringLiteral("patch"), same, QStringLiteral("--json")});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(jsonOf(r).value(QStringLiteral("sets_sent")).toInt(), 0);
    // isNull() is true for a JSON null but not for a missing key, so the report must contain
    // backup even when no file was written.
    QVERIFY(jsonOf(r).value(QStringLiteral("backup")).isNull());
}

void TestRdmLine::firstPatchUndoneOnTheLineAsItStarts()
{
    // The line as fixtures leave the factory: every device at address 1,
    // overlapping one another. The first patch saves that line, and the
    // command it prints puts it back, overlaps and all.
    const QStringList before = lineState();
    QTemporaryDir dir;
    const QString planFile = dir.filePath(QStringLiteral("plan.csv"));
    Run r = rdmCli({QStringLiteral("plan"), QStringLiteral("--start"), QStringLiteral("1"), QStringLiteral("-o"), planFile});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QList<rdm::PlanProblem> problems;
    const QList<rdm::PlanRow> plan = rdm::readPlanCsv(readText(planFile), &problems);
    QVERIFY(problems.isEmpty());
    // Devices at 1 that the plan moves on.
    QVERIFY(std::count_if(plan.begin(), plan.end(), [](const rdm::PlanRow &row) { return row.address != 1; }) >= 1);
    // Confirms the starting point that the test is about. With the devices already apart, the
    // restore below would have no overlaps to put back.
    for (const rdm::PlanRow &row : plan)
        QCOMPARE(olaAddress(row.uid.toString()), 1);
    r = rdmCli({QStringLiteral("patch"), planFile});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QVERIFY(lineState() != before);
    // The command patch printed, run as printed.
    const auto undo = [](const QString &err) {
        const auto m = QRegularExpression(QStringLiteral("\\('orvex-cli rdm (restore [^']+)' undoes this\\)")).match(err);
        return m.hasMatch() ? m.captured(1).split(QLatin1Char(' ')) : QStringList();
    };
    // Splits the printed command at the blanks to get its arguments. This works while the backup's
    // path has no blank in it, which depends on where the temporary directory lies.
    const QStringList restore = undo(r.err);
    QVERIFY2(!restore.isEmpty(), qPrintable(r.err));
    const QStringList patched = lineState();
    r = rdmCli(restore);
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    // The overlaps were the saved line's own: named "as saved", not refused.
    QVERIFY2(r.err.contains(QStringLiteral("as saved, put back as they were: %1 (1-").arg(QLatin1String(kDummy))), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("refused")), qPrintable(r.err));
    // Compares the whole line and not just the addresses, so labels, personalities and identify
    // states must have survived the patch and its undoing as well.
    QCOMPARE(lineState(), before);
    for (const rdm::PlanRow &row : plan)
        QCOMPARE(olaAddress(row.uid.toString()), 1);
    // The restore's own undo goes back to the patched line.
    const QStringList again = undo(r.err);
    QVERIFY2(!again.isEmpty(), qPrintable(r.err));
    // A restore saves the line before it changes it, just as patch does. Its own undo command
    // therefore leads forward again to the patched line, and the pair can be used as undo and
    // redo.
    r = rdmCli(again);
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(lineState(), patched);
}

void TestRdmLine::restoreReplacesADevice()
{
    spreadOut();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.json"));
    QCOMPARE(rdmCli({QStringLiteral("save"), QStringLiteral("-o"), file}).exit, 0);
    // The light of the file was another unit of the same model, since swapped for this one.
    int edits = 0;
    const QString text = editedLine(readText(file), [&edits](QJsonObject *d) {
        if (isDevice(*d, kMovingLight)) {
            d->insert(QStringLiteral("uid"), QStringLiteral("7a70:00000077"));
            d->insert(QStringLiteral("start_address"), 320);
            d->insert(QStringLiteral("label"), QStringLiteral("Old unit"));
            ++edits;
        }
        return true;
    });
    // Without this check the test could run on an unchanged file, for instance if the UID were
    // written differently in it and isDevice() matched nothing.
    QCOMPARE(edits, 1);
    const QString old = writeFile(dir, QStringLiteral("old.json"), text);
    Run r = rdmCli({QStringLiteral("diff"), old, QStringLiteral("--json")});
    // The swap shows up twice: the old unit is in the file and not on the line, the new one on the
    // line and not in the file. Nothing pairs them up by itself; that takes --replace.
    QCOMPARE(r.exit, 1);
    QCOMPARE(jsonOf(r).value(QStringLiteral("missing")).toArray().first().toObject().value(QStringLiteral("uid")).toString(),
             QStringLiteral("7a70:00000077"));
    QCOMPARE(jsonOf(r).value(QStringLiteral("not_in_file")).toArray().first().toObject().value(QStringLiteral("uid")).toString(),
             QLatin1String(kMovingLight));
    // Without --replace the light is not in the file: left alone; the old unit is named, exit 1.
    r = rdmCli({QStringLiteral("restore"), old});
    // Exit 1 because part of the file could not be put back. The light keeps its 100, although the
    // file holds an address of 320 for a unit of the same model.
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.contains(QLatin1String("not on the line, not restored: 7a70:00000077")), qPrintable(r.err));
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 100);
    // OLD is the UID in the file and NEW the device on the line that takes over its values. The
    // light then gets the old unit's address and label, 320 and "Old unit".
    r = rdmCli({QStringLiteral("restore"), old, QStringLiteral("--replace"), QStringLiteral("7a70:00000077=%1").arg(QLatin1String(kMovingLight))});
    QVERIFY2(r.exit == 0, qPrintable(r.err + r.out));
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 320);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Old unit"));
}

// Restores, diffs and saves that must stop before anything is sent or saved. FILE, PLAN and
// OVERLAP are placeholders, since the real paths exist only once the test has made its directory.
void TestRdmLine::restoreRefusals_data()
{
    QTest::addColumn<QStringList>("args");   // FILE stands for the saved line
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("text");
    const QString light = QLatin1String(kMovingLight);
    QTest::newRow("replace to a broadcast UID") << QStringList{"restore", "FILE", "--replace", light + "=ffff:ffffffff"} << 2
                                                << "is a broadcast UID";
    // The light has an entry of its own in the file, so this would aim two saved entries at one
    // device, and which of them won would depend on the order.
    QTest::newRow("replace a device by one in the file") << QStringList{"restore", "FILE", "--replace", QStringLiteral("%1=%2").arg(kDummy, light)}
                                                         << 2 << "7a70:ffffff02 is in the file";
    QTest::newRow("replace, not OLD=NEW") << QStringList{"restore", "FILE", "--replace", light} << 2 << "--replace takes OLD=NEW";
    QTest::newRow("a plan is not a saved line") << QStringList{"restore", "PLAN"} << 2 << "not a saved line";
    QTest::newRow("no such file") << QStringList{"diff", "/nonexistent/site.csv"} << 2 << "cannot read /nonexistent/site.csv";
    QTest::newRow("--replace for diff") << QStringList{"diff", "FILE", "--replace", light + "=7a70:00000001"} << 2 << "--replace is for restore";
    QTest::newRow("--dry-run for save") << QStringList{"save", "FILE", "--dry-run"} << 2 << "--dry-run is for patch and restore";
    QTest::newRow("--backup with --dry-run") << QStringList{"restore", "FILE", "--dry-run", "--backup", "x.csv"} << 2 << "--dry-run saves nothing";
    // The file puts the dummy on 110 to 114 and does not mention the light, which holds 100 to
    // 116. An overlap among saved devices is put back as it was, but this one would be new, so the
    // restore is refused.
    QTest::newRow("saved slots overlap a device not in the file")
        << QStringList{"restore", "OVERLAP"} << 2 << "overlaps";
}

void TestRdmLine::restoreRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, text);
    spreadOut();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.json"));
    QCOMPARE(rdmCli({QStringLiteral("save"), QStringLiteral("-o"), file}).exit, 0);
    // Everything but the light, with the dummy (personality 2, 5 slots) on the light's slots.
    const QString overlap = writeFile(dir, QStringLiteral("overlap.json"), editedLine(readText(file), [](QJsonObject *d) {
        if (isDevice(*d, kDummy)) {
            d->insert(QStringLiteral("personality"), 2);
            d->insert(QStringLiteral("start_address"), 110);
        }
        return !isDevice(*d, kMovingLight);
    }));
    const QString plan = writeFile(dir, QStringLiteral("plan.csv"), QStringLiteral("%1,10\n").arg(QLatin1String(kDummy)));
    // Replaces an argument only when it is exactly one of the placeholders, so values such as the
    // OLD=NEW pairs pass through unchanged.
    for (QString &a : args)
        a = a == QLatin1String("FILE") ? file : a == QLatin1String("PLAN") ? plan : a == QLatin1String("OVERLAP") ? overlap : a;
    // Done after the save, so the line differs from the file. A restore that was sent in spite of
    // its error would move the dummy back and show up in the comparison.
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("30")));
    const QStringList before = lineState();
    const Run r = rdmCli(args);
    QCOMPARE(r.exit, exit);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QCOMPARE(lineState(), before);
    // A refused command must not leave a backup behind either, since the line was not changed and
    // there is nothing to undo.
    QVERIFY(QDir(stateDir_).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestRdmLine::patchJsonWhenOladLost()
{
    // A long plan on a line of 100 plain dummies; olad stopped, then killed, partway.
    testing::OladLine line;
    line.dummyDevices = 100;
    line.dimmers = line.movingLights = line.sensorDevices = line.ackTimerDevices = 0;
    QString error;
    QVERIFY2(olad_.start(line, &error), qPrintable(error));
    const QStringList uids = testing::OladHarness::runTool(QStringLiteral("ola_rdm_discover"),
                                                           {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--full")})
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(uids.size(), 100);
    QTemporaryDir dir;
    QString csv = QStringLiteral("uid,address,personality,label\n");
    // Row i starts at 1 + 5 * i, so the last one, i = 99, starts at 496 and ends at 500. The
    // hundred dummies fit into the universe without touching each other, and the plan passes the
    // checks.
    for (int i = 0; i < uids.size(); ++i)
        csv += QStringLiteral("%1,%2\n").arg(uids.at(i).trimmed()).arg(1 + 5 * i);   // 5 slots each, gapless
    const QString plan = writeFile(dir, QStringLiteral("long.csv"), csv);
    // In process, with the progress shown: olad is stopped when row 30 is
    // about to be sent, and killed (by its pid) a moment later.
    QString out;
    QString err;
    QThread *killer = nullptr;
    const qint64 pid = olad_.pid();
    cli::Context c;
    c.io.out = [&](const QString &t) { out += t; };
    // Makes the command believe that stderr is a terminal, so that it prints its progress. Without
    // it the text "changing 30/100" would not appear and olad would never be stopped.
    c.io.errIsTerminal = true;
    c.io.err = [&](const QString &t) {
        err += t;
        // The test for killer makes this happen once, even if the progress line is printed again.
        // Stopping olad first means that the request for row 30 goes out and is not answered;
        // killing it then closes the connection, so the command learns of the loss without waiting
        // for its full timeout.
        if (!killer && t.contains(QLatin1String("changing 30/100"))) {
            ::kill(pid_t(pid), SIGSTOP);
            // A thread of its own, because the command occupies this one until it returns. It
            // captures the pid by value and touches nothing else.
            killer = QThread::create([pid] {
                QThread::msleep(500);
                ::kill(pid_t(pid), SIGKILL);
            });
            killer->start();
        }
    };
    const int code = cli::rdmCommand({QStringLiteral("patch"), plan, QStringLiteral("--json")}, c);
    // If the progress text was never seen, killer is still null and the wait below would crash.
    // The collected stderr then shows what was printed instead.
    QVERIFY2(killer, qPrintable(err));
    killer->wait();
    delete killer;
    QCOMPARE(code, 3);
    QVERIFY2(err.contains(QLatin1String("lost olad")), qPrintable(err));
    const QJsonObject report = QJsonDocument::fromJson(out.toUtf8()).object();
    QVERIFY2(report.value(QStringLiteral("result")).toString() == QLatin1String("olad lost"), qPrintable(out.left(1500) + err));
    const QJsonArray rows = report.value(QStringLiteral("devices")).toArray();
    QCOMPARE(rows.size(), 100);
    const QStringList words{"changed", "changed, answer lost", "unchanged", "failed", "not tried"};
    QMap<QString, int> states;
    // The report must list all rows in the order of the plan, including those that were not
    // reached, each with one of the known words for its state.
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        QCOMPARE(row.value(QStringLiteral("uid")).toString(), uids.at(i).trimmed());
        const QString state = row.value(QStringLiteral("state")).toString();
        QVERIFY2(words.contains(state), qPrintable(state));
        states[state] += 1;
        for (const QJsonValue &param : row.value(QStringLiteral("parameters")).toArray())
            QVERIFY(words.contains(param.toObject().value(QStringLiteral("state")).toString()));
    }
    QVERIFY2(states.value(QStringLiteral("failed")) == 1,   // the row olad was lost on
             qPrintable(QString::fromUtf8(QJsonDocument(rows.at(1).toObject()).toJson())));
    // Rows 1..29 were sent before olad stopped; 31..100 never were.
    QCOMPARE(states.value(QStringLiteral("unchanged")) + states.value(QStringLiteral("changed")), 29);
    QCOMPARE(states.value(QStringLiteral("not tried")), 70);
    // Index 29 is row 30 of the progress text, which counts from 1.
    QCOMPARE(rows.at(29).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    // The first dummy is at 1 already: no SET for it.
    QCOMPARE(rows.first().toObject().value(QStringLiteral("state")).toString(), QStringLiteral("unchanged"));
    QCOMPARE(states.value(QStringLiteral("unchanged")) + states.value(QStringLiteral("changed")) + states.value(QStringLiteral("failed"))
                 + states.value(QStringLiteral("not tried")),
             100);
    QCOMPARE(report.value(QStringLiteral("counts")).toObject().value(QStringLiteral("not tried")).toInt(), states.value(QStringLiteral("not tried")));
    olad_.stop();
}

void TestRdmLine::patchJsonWhenInterrupted()
{
    QTemporaryDir dir;
    const QString plan = writeFile(dir, QStringLiteral("plan.csv"),
                                   QStringLiteral("%1,201\n%2,301\n").arg(QLatin1String(kDummy), QLatin1String(kMovingLight)));
    std::atomic<bool> cancel{false};
    QString out;
    QString err;
    cli::Context c;
    c.io.out = [&](const QString &t) { out += t; };
    // Raises the flag when the message about the backup appears, which comes after the checks and
    // before the first row. This is the earliest moment at which the command could have begun to
    // send.
    c.io.err = [&](const QString &t) {
        err += t;
        if (t.contains(QLatin1String("the line as it was is saved")))
            cancel = true;   // Ctrl-C before the first row
    };
    c.cancel = &cancel;
    QCOMPARE(cli::rdmCommand({QStringLiteral("patch"), plan, QStringLiteral("--json")}, c), 4);
    const QJsonObject report = QJsonDocument::fromJson(out.toUtf8()).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    const QJsonArray rows = report.value(QStringLiteral("devices")).toArray();
    QCOMPARE(rows.size(), 2);
    // Both rows are still listed although neither was begun, so the report has the same shape as
    // after a complete run.
    for (const QJsonValue &v : rows)
        QCOMPARE(v.toObject().value(QStringLiteral("state")).toString(), QStringLiteral("not tried"));
    // Together with the address read through OLA below, this shows that the report's claim of
    // nothing sent is true for the device as well.
    QCOMPARE(report.value(QStringLiteral("sets_sent")).toInt(), 0);
    QVERIFY(olaAddress(QLatin1String(kDummy)) != 201);
}

#include "tst_rdmline.moc"
