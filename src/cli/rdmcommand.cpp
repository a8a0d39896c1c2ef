/*
 * Runs orvex-cli rdm: it parses the arguments, checks them against a table of subcommands and
 * carries out the chosen one against olad. rdmCommand leads the way: parse fills RdmOptions,
 * subFor picks a row of kSubs, and the row's handler gets a Session only after the option,
 * argument and value checks have passed. The Session owns the connection and turns failures into
 * messages and exit codes; its survey reads the line for the handlers that need the whole of it.
 * Handlers go on past one device's failure, keeping the highest exit code, but stop when olad or
 * the universe is gone. Results go to stdout, messages and progress to stderr.
 */
#include "rdmcommand.h"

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
#include "rdmlinefile.h"
#include "wholefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <climits>
#include <optional>

#include <poll.h>
#include <unistd.h>

namespace cli {

namespace {

using rdm::Outcome;

// The options a subcommand may take besides -u, --olad and --json.
enum Opt : unsigned {
    // No bit at all, so a test against it is false. In Sub::mode it marks the row that needs no
    // option to be picked.
    kNone = 0,
    // Each option has a bit of its own, because RdmOptions::given and Sub::options are sets of
    // them compared with &.
    kSubDevice = 1u << 0,
    kAllowOverlap = 1u << 1,
    // This one and kWalk are also used as Sub::mode, where they choose between the rows named
    // identify.
    kAll = 1u << 2,
    kWalk = 1u << 3,
    kOnce = 1u << 4,
    kIncremental = 1u << 5,
    kStart = 1u << 6,
    kOutput = 1u << 7,
    kAckTimeout = 1u << 8,
    kDryRun = 1u << 9,
    kBackup = 1u << 10,
    kReplace = 1u << 11,
    // Not to be confused with kSubDevice: that one addresses a single sub-device by number, this
    // one makes plan give sub-devices rows of their own.
    kSubDevices = 1u << 12,
};

// How each is written, and its refusal where the words built from the table
// ("--once is for discover") would not say enough.
struct OptionWord {
    Opt opt;
    // The spelling that messages use; -o stands for --output as well.
    const char *word;
    const char *refusal;
};

// parse does not read this table but compares the spellings itself, so a new option needs a branch
// there and a row here. -u, --olad and --json are absent because every subcommand takes them. When
// several options are wrong, optionRefused names the first in this order.
constexpr OptionWord kOptionWords[] = {
    {kSubDevice, "--sub-device", nullptr},
    {kAllowOverlap, "--allow-overlap", nullptr},
    {kAll, "--all", "--all is only for 'identify --all off'"},
    {kWalk, "--walk", "--walk is only for 'identify --walk'"},
    {kOnce, "--once", nullptr},
    {kIncremental, "--incremental", nullptr},
    {kStart, "--start", nullptr},
    {kOutput, "-o", nullptr},
    {kAckTimeout, "--ack-timeout-s", "--ack-timeout-s is for the subcommands that send to devices"},
    {kDryRun, "--dry-run", nullptr},
    {kBackup, "--backup", nullptr},
    {kReplace, "--replace", nullptr},
    {kSubDevices, "--sub-devices", nullptr},
};

// What parse read from the command line, kept unchanged while the handler runs. The checks look at
// given, the handlers at the single fields, so a branch in parse has to set both.
struct RdmOptions {
    unsigned given = 0;       // the options given (Opt); --sub-device only when not 0 (the root)
    // Stays empty until parse meets the first argument that is not an option.
    QString sub;
    // Without the subcommand itself: for "address UID 101" at(0) is the UID and at(1) the value.
    QStringList positional;
    unsigned universe = 1;
    // 0 is the root device, 1 to 512 one of its sub-devices.
    int subDevice = 0;
    // The address from which plan starts to lay out the devices.
    int start = 1;
    bool json = false;
    bool incremental = false;
    bool allowOverlap = false;
    bool all = false;
    bool once = false;
    bool walk = false;
    bool subDevices = false;  // plan: sub-devices get rows of their own
    // In seconds; the Session converts it to milliseconds.
    int ackTimeoutS = 10;
    // Empty means stdout for plan.
    QString output;
    rdm::Endpoint olad;
    bool dryRun = false;      // patch, restore
    // One entry for each --replace, in the order given and not checked here.
    QStringList replace;      // restore: OLD=NEW
    QString backup;           // patch, restore
};

// Gives the message its frame and the pointer to the help, so callers pass only the middle,
// without a newline. The code comes back so that a check can end with "return usage(...)".
int usage(const Context &c, const QString &message)
{
    c.io.err(QStringLiteral("orvex-cli rdm: %1\nTry 'orvex-cli rdm --help'.\n").arg(message));
    return kExitUsage;
}

// The exit code for an outcome of one device.
int exitFor(Outcome o)
{
    // Callers compare the result with kExitNoAdapter to tell trouble that concerns the whole line
    // from trouble with one device: the first ends the run, the second is noted while the rest
    // goes on.
    switch (o) {
    case Outcome::ok: return kExitOk;
    case Outcome::unreachable:
    case Outcome::unknownUniverse: return kExitNoAdapter;
    // A refusal by the device, a missing answer and whatever other outcome there is count against
    // this device alone.
    default: return kExitFailed;
    }
}

// Accepts min and max themselves. Text that is empty, has letters behind the digits or does not
// fit an int fails in Qt's conversion. *out changes only on success, so options keep their
// defaults.
bool toInt(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Takes the environment first, then the arguments in order, so the later of two settings holds.
// "address 7a70:ffffff00 101 -u 2" and the same with -u 2 in front give the same result. After
// false only *error is of use; *o may be half filled.
bool parse(const QStringList &args, RdmOptions *o, QString *error)
{
    // An unset and an empty variable are treated alike. A value that does not parse fails at once,
    // whether or not --olad is among the arguments.
    if (const QByteArray env = qgetenv("ORVEX_OLAD"); !env.isEmpty()) {
        const auto e = rdm::Endpoint::parse(QString::fromLocal8Bit(env));
        if (!e) {
            *error = QStringLiteral("ORVEX_OLAD '%1' is not HOST:PORT").arg(QString::fromLocal8Bit(env));
            return false;
        }
        o->olad = *e;
    }
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Fetches the argument after the current one and moves i past it, so it may be called only
        // once for an option. The value is taken as it stands: "-o --json" writes to a file named
        // "--json".
        auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("-u") || a == QLatin1String("--universe")) {
            int n = 0;
            if (!value(&v))
                return false;
            // Bounded by the largest int, and never negative, so the conversion to unsigned below
            // keeps the value.
            if (!toInt(v, 0, 0x7fffffff, &n)) {
                *error = QStringLiteral("universe must be a number, not %1").arg(v);
                return false;
            }
            o->universe = unsigned(n);
        } else if (a == QLatin1String("--sub-device")) {
            if (!value(&v))
                return false;
            if (!toInt(v, 0, 512, &o->subDevice)) {
                *error = QStringLiteral("--sub-device must be 0..512, not %1").arg(v);
                return false;
            }
            // 0 means the root, the same as no option, so its bit is cleared rather than set:
            // "--sub-device 0" is accepted by every subcommand, also after an earlier
            // "--sub-device 2".
            o->given = o->subDevice ? o->given | kSubDevice : o->given & ~unsigned(kSubDevice);
        } else if (a == QLatin1String("--start")) {
            if (!value(&v))
                return false;
            if (!toInt(v, 1, 512, &o->start)) {
                *error = QStringLiteral("--start must be 1..512, not %1").arg(v);
                return false;
            }
            o->given |= kStart;
        } else if (a == QLatin1String("--ack-timeout-s")) {
            if (!value(&v))
                return false;
            if (!toInt(v, 1, 3600, &o->ackTimeoutS)) {
                *error = QStringLiteral("--ack-timeout-s must be 1..3600 seconds, not %1").arg(v);
                return false;
            }
            o->given |= kAckTimeout;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            // Written straight into the field, so a repeated -o leaves the last name.
            if (!value(&o->output))
                return false;
            o->given |= kOutput;
        } else if (a == QLatin1String("--olad")) {
            if (!value(&v))
                return false;
            const auto e = rdm::Endpoint::parse(v);
            if (!e) {
                *error = QStringLiteral("--olad '%1' is not HOST:PORT (an IPv4 address or localhost)").arg(v);
                return false;
            }
            // Comes after the environment was read and therefore takes precedence over ORVEX_OLAD.
            o->olad = *e;
        } else if (a == QLatin1String("--json")) {
            // No bit is set in given, as there is no subcommand that could refuse the option.
            o->json = true;
        } else if (a == QLatin1String("--incremental")) {
            o->incremental = true;
            o->given |= kIncremental;
        } else if (a == QLatin1String("--allow-overlap")) {
            o->allowOverlap = true;
            o->given |= kAllowOverlap;
        } else if (a == QLatin1String("--all")) {
            o->all = true;
            o->given |= kAll;
        } else if (a == QLatin1String("--once")) {
            o->once = true;
            o->given |= kOnce;
        } else if (a == QLatin1String("--walk")) {
            o->walk = true;
            o->given |= kWalk;
        } else if (a == QLatin1String("--sub-devices")) {
            o->subDevices = true;
            o->given |= kSubDevices;
        } else if (a == QLatin1String("--dry-run")) {
            o->dryRun = true;
            o->given |= kDryRun;
        } else if (a == QLatin1String("--replace")) {
            if (!value(&v))
                return false;
            // Appended, not replaced: the option may be repeated, once for each exchanged device.
            o->replace << v;
            o->given |= kReplace;
        } else if (a == QLatin1String("--backup")) {
            if (!value(&o->backup))
                return false;
            o->given |= kBackup;
        } else if (a.startsWith(QLatin1String("--")) || (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !a.at(1).isDigit())) {
            *error = QStringLiteral("unknown option %1").arg(a);
            // A lone "-" and a minus before a digit do not count as options. "-5" goes on to the
            // branches below and can be refused as an address with a better reason.
            return false;
        } else if (o->sub.isEmpty()) {
            o->sub = a;
        } else {
            // Only collected here; rdmCommand compares the number with the row.
            o->positional << a;
        }
    }
    return true;
}

// One line for each call, ended by a newline, so output of several objects can be read line by
// line. Whatever is not an array is treated as an object; a bare number or string would come out
// as {}.
QString json(const QJsonValue &v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// A device that did not answer gets only uid, state and error, since its other fields were never
// read. A reader of the JSON has to look at state or error before it expects a model or an
// address.
QJsonObject summaryJson(const rdm::DeviceSummary &d)
{
    QJsonObject o{{"uid", d.uid.toString()}, {"state", rdm::deviceState(d)}};
    if (!d.complete) {
        o.insert(QStringLiteral("error"), d.failure.text());
        return o;
    }
    o.insert(QStringLiteral("manufacturer"), d.manufacturer);
    o.insert(QStringLiteral("model"), d.model);
    o.insert(QStringLiteral("label"), d.label);
    o.insert(QStringLiteral("personality"), d.personality);
    o.insert(QStringLiteral("personality_count"), d.personalityCount);
    o.insert(QStringLiteral("personality_description"), d.personalityDescription);
    o.insert(QStringLiteral("footprint"), d.footprint);
    o.insert(QStringLiteral("start_address"), d.startAddress);
    o.insert(QStringLiteral("sub_device_count"), d.subDeviceCount);
    o.insert(QStringLiteral("sensor_count"), d.sensorCount);
    return o;
}

// A sub-device: its number with the slots it has.
QJsonObject subDeviceJson(const rdm::DeviceSummary &d)
{
    // There is no uid here, because the object is placed in the list of its root device. Without
    // an answer only the number and the error are given.
    QJsonObject o{{"sub_device", d.subDevice}};
    if (!d.complete) {
        o.insert(QStringLiteral("error"), d.failure.text());
        return o;
    }
    o.insert(QStringLiteral("start_address"), d.startAddress);
    o.insert(QStringLiteral("footprint"), d.footprint);
    o.insert(QStringLiteral("personality"), d.personality);
    o.insert(QStringLiteral("personality_count"), d.personalityCount);
    o.insert(QStringLiteral("personality_description"), d.personalityDescription);
    return o;
}

// Joins the options, the output and the connection for one subcommand. Building it contacts
// nobody; open has to succeed before a handler uses line_. It keeps references to the options and
// the context, so both must outlive it.
class Session {
public:
    Session(const RdmOptions &o, const Context &c) : o_(o), c_(c), line_(o.olad)
    {
        // A device that answered ACK_TIMER is waited for this long (a wireless
        // line's proxies answer late); a blocking call waits longer than that.
        line_.setAckTimerGiveUpMs(o.ackTimeoutS * 1000);
        // The blocking call must outlast the wait for a late answer, or it would give up first.
        // With the default of 10 s the sum is 40000 ms and the floor of 60000 holds; from 30 s
        // upwards the sum takes over, and 3600 s gives 3630000 ms, which still fits an int.
        line_.setCallTimeoutMs(std::max(60000, o.ackTimeoutS * 1000 + 30000));
    }

    // 0 when olad answers; 3 with the hint when not.
    int open()
    {
        QString error;
        // This failure and a connection lost later share the exit code, so a script sees one code
        // for "no olad".
        if (line_.open(&error))
            return kExitOk;
        c_.io.err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(error, rdm::oladHint()));
        return kExitNoAdapter;
    }

    // The flag is optional: without one the run cannot be interrupted this way. It is only polled,
    // so long loops have to ask between their steps.
    bool cancelled() const { return c_.cancel && c_.cancel->load(); }

    // Discovery and each device's summary; exit code 0/1/3/4.
    // withSubDevices: each root's sub-devices follow it in the list.
    // runs: discoveries until two in a row agree (at most runs); settled
    // receives what they found.
    int survey(QList<rdm::DeviceSummary> *devices, rdm::Discovery kind, bool allFootprints, bool withSubDevices,
               int runs = 1, rdm::SettledDiscovery *settled = nullptr)
    {
        rdm::SettledDiscovery found;
        QString detail;
        // The last argument lets the discovery ask between its steps whether it should stop. With
        // runs at 1 there is one discovery and nothing to compare it with.
        const Outcome o = rdm::discoverSettled(line_, o_.universe, kind, runs, &found, &detail, [this] { return cancelled(); });
        // Asked before the outcome is looked at, since a discovery cut short may carry any outcome
        // and the user should read "interrupted" and not a failure of the line.
        if (cancelled())
            return interrupted();
        // Here it is olad that gave no answer, not a device, so the hint about olad is shown.
        if (o == Outcome::noAnswer)
            return oladSilent(detail);
        if (o != Outcome::ok)
            return lineFailure(o, detail);
        // Copied only after a discovery that succeeded. A caller can tell from empty runs that
        // there is no result.
        if (settled)
            *settled = found;
        const QList<rdm::Uid> uids = found.uids;
        // An empty line is no error in itself. Only when the universe has no port for RDM does
        // this end with a code; otherwise the loop below has nothing to do and the result is 0.
        if (uids.isEmpty())
            if (const int code = noRdmPort())
                return code;
        int code = kExitOk;
        for (int i = 0; i < uids.size(); ++i) {
            if (cancelled())
                return interrupted();
            progress(QStringLiteral("reading"), i + 1, uids.size());
            const rdm::DeviceSummary d = rdm::readSummary(line_, o_.universe, uids.at(i), allFootprints);
            if (!d.complete) {
                // Losing olad or the universe would make every following device fail in the same
                // way, so the survey stops with one message instead of one for each device.
                if (exitFor(d.failure.outcome) == kExitNoAdapter)
                    return lineFailure(d.failure.outcome, d.failure.detail);
                c_.io.err(QStringLiteral("%1: %2 (%3)\n").arg(uids.at(i).toString(), rdm::deviceState(d), d.failure.text()));
                // Remembered while the loop goes on. The silent device is still put in the list,
                // so callers have to test complete before they use its fields.
                code = kExitFailed;
            }
            *devices << d;
            if (!withSubDevices)
                continue;
            // Each root is followed directly by its own sub-devices. discover depends on this
            // order when it nests them in the JSON.
            for (const rdm::DeviceSummary &sub : rdm::readSubDevices(line_, o_.universe, d)) {
                if (!sub.complete) {
                    if (exitFor(sub.failure.outcome) == kExitNoAdapter)
                        return lineFailure(sub.failure.outcome, sub.failure.detail);
                    c_.io.err(QStringLiteral("%1: %2\n").arg(sub.name(), sub.failure.text()));
                    code = kExitFailed;
                }
                *devices << sub;
            }
        }
        // Reached only when every device was read; the early returns above leave the progress line
        // as it is.
        endProgress(uids.size());
        return code;
    }

    // After a discovery that found nobody: 3 with the reason when no port of
    // the universe supports RDM (olad then finds no device, whatever hangs on
    // the line), 0 otherwise.
    int noRdmPort()
    {
        int ports = 0;
        int rdmPorts = 0;
        QString detail;
        // Counts all ports patched to the universe and, apart from them, those with RDM.
        const Outcome o = line_.portsOf(o_.universe, &ports, &rdmPorts, &detail);
        if (o == Outcome::noAnswer)
            return oladSilent(detail);
        // This question only serves to explain an empty list. If it fails for a reason other than
        // olad or the universe, the answer is treated as "nothing to add" and the empty list
        // stands.
        if (o != Outcome::ok)
            return exitFor(o) == kExitNoAdapter ? lineFailure(o, detail) : kExitOk;
        if (rdmPorts > 0)
            return kExitOk;
        c_.io.err(QStringLiteral("orvex-cli rdm: universe %1 has no port with RDM support (%2 port(s) patched to it), so no "
                                 "device can be found or reached through it; patch a port that 'ola_dev_info' lists as "
                                 "\"RDM supported\" to it with 'ola_patch'\n")
                      .arg(o_.universe)
                      .arg(ports));
        return kExitNoAdapter;
    }

    int lineFailure(Outcome o, const QString &detail)
    {
        // Two outcomes get words of their own with a hint on what to do next; whatever else went
        // wrong falls through to the general line at the end.
        if (o == Outcome::unreachable) {
            c_.io.err(QStringLiteral("orvex-cli rdm: lost olad at %1\n%2\n").arg(o_.olad.toString(), rdm::oladHint()));
            return kExitNoAdapter;
        }
        if (o == Outcome::unknownUniverse) {
            c_.io.err(QStringLiteral("orvex-cli rdm: universe %1: %2 (see 'orvex-cli rdm universes')\n").arg(o_.universe).arg(detail));
            return kExitNoAdapter;
        }
        c_.io.err(QStringLiteral("orvex-cli rdm: universe %1: %2%3\n")
                      .arg(o_.universe)
                      .arg(rdm::outcomeText(o), detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
        // Whoever calls this has a failure in hand, so the result is never 0, not even for an
        // outcome that exitFor would map to success.
        return exitFor(o) == kExitOk ? kExitFailed : exitFor(o);
    }

    // olad took the connection but did not answer a call of its own (the
    // discovery, its lists): 3 with the hint, as when it is not there.
    int oladSilent(const QString &detail)
    {
        c_.io.err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(detail, rdm::oladHint()));
        return kExitNoAdapter;
    }

    int interrupted()
    {
        c_.io.err(QStringLiteral("orvex-cli rdm: interrupted\n"));
        // kExitLost is the code that the help lists as 4, interrupted.
        return kExitLost;
    }

    void progress(const QString &what, int n, int total)
    {
        // The carriage return puts each count over the one before, so "reading 2/5" replaces
        // "reading 1/5". In a file or pipe that would only be clutter, hence the test for a
        // terminal.
        if (c_.io.errIsTerminal)
            c_.io.err(QStringLiteral("\r%1 %2/%3").arg(what).arg(n).arg(total));
    }
    void endProgress(int total)
    {
        // Ends the line that progress left open. With a total of 0 none was written, and a newline
        // would leave an empty line.
        if (c_.io.errIsTerminal && total > 0)
            c_.io.err(QStringLiteral("\n"));
    }

    // One device's result on stderr / in the JSON; the exit code for it.
    int report(const rdm::Uid &uid, const rdm::Reply &r, const QString &what)
    {
        // Success is silent; showing the values is left to the caller.
        if (r.ok())
            return kExitOk;
        // Worded as a failure of the line and not of this device. Callers test for this code to
        // stop their loop.
        if (exitFor(r.outcome) == kExitNoAdapter)
            return lineFailure(r.outcome, r.detail);
        c_.io.err(QStringLiteral("%1: %2: %3\n").arg(uid.toString(), what, r.text()));
        return kExitFailed;
    }

    // Public, like the other two, because the handlers are free functions that read options and
    // write output through them.
    const RdmOptions &o_;
    const Context &c_;
    rdm::Line line_;
};

using Handler = int (*)(Session &, const rdm::Uid &);

// Asks olad only, no device, and needs no valid universe number.
int universes(Session &s, const rdm::Uid &)
{
    QList<rdm::Universe> list;
    QString detail;
    const Outcome o = s.line_.universes(&list, &detail);
    // olad accepted the connection but left the call unanswered, which gets the same hint as an
    // olad that is not running.
    if (o == Outcome::noAnswer)
        return s.oladSilent(detail);
    if (o != Outcome::ok)
        return s.lineFailure(o, detail);
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &u : list)
            a << QJsonObject{{"id", int(u.id)}, {"name", u.name}};
        s.c_.io.out(json(QJsonObject{{"universes", a}}));
    } else {
        for (const auto &u : list)
            s.c_.io.out(QStringLiteral("%1\t%2\n").arg(u.id).arg(u.name));
    }
    return kExitOk;
}

QString addressText(const rdm::DeviceSummary &d)
{
    // Without slots, or with a start address outside 1..kDmxSlots, there is no range to show. A
    // device with a footprint of 0 lands here whatever address it reports.
    if (d.footprint <= 0 || d.startAddress < 1 || d.startAddress > rdm::kDmxSlots)
        return QStringLiteral("-");
    return QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress());
}

// Prints what survey collected as JSON or as a table separated by tabs. Both hold the silent
// devices too, and the exit code tells whether anything was missing or unsteady.
int discover(Session &s, const rdm::Uid &)
{
    QList<rdm::DeviceSummary> devices;
    rdm::SettledDiscovery found;
    // With --once a single run, otherwise repeated until two runs in a row agree or the limit is
    // reached. Sub-devices are always read along.
    const int code = s.survey(&devices, s.o_.incremental ? rdm::Discovery::incremental : rdm::Discovery::full, false, true,
                              s.o_.once ? 1 : rdm::kDiscoveryMostRuns, &found);
    // olad lost or the run interrupted: the list is incomplete and is not printed. Code 1 goes on,
    // as it only says that some device was silent.
    if (code == kExitNoAdapter || code == kExitLost)
        return code;
    if (found.runs.isEmpty())
        return code;   // the discovery itself failed (said on stderr): there is no list to show
    // A device some runs found and others not is listed all the same, marked.
    const int runs = found.runs.size();
    auto foundIn = [&](const rdm::Uid &uid) { return QStringLiteral("found in %1 of %2 runs").arg(found.foundIn(uid)).arg(runs); };
    // Written to stderr, so that both output forms get the notice. The JSON repeats it at the
    // device itself, as found_in.
    for (const rdm::Uid &uid : found.unsteady)
        s.c_.io.err(QStringLiteral("%1: %2\n").arg(uid.toString(), foundIn(uid)));
    // Runs that never agreed: the list is what they found together, exit 1.
    const bool unsettled = !s.o_.once && !found.agreed;
    // With --once there is no second run that could agree, so a lack of agreement is not held
    // against it.
    if (unsettled)
        s.c_.io.err(QStringLiteral("orvex-cli rdm: %1 discovery runs never found the same devices twice in a row; check the "
                                   "line (cable, terminator) and discover again\n")
                        .arg(runs));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &d : devices) {
            // A root opens a new object in the array. Its sub-devices follow it in the list and
            // are handled by the lines after this block.
            if (!d.subDevice) {
                QJsonObject o = summaryJson(d);
                if (found.unsteady.contains(d.uid))
                    o.insert(QStringLiteral("found_in"), foundIn(d.uid));
                a << o;
                continue;
            }
            // last() yields a copy, so the root is taken out, extended and put back with replace.
            // A root followed by sub-devices 1 and 2 passes here twice: the first time sub_devices
            // does not exist and reads as an empty array, the second time it holds one entry.
            QJsonObject root = a.last().toObject();
            QJsonArray subs = root.value(QStringLiteral("sub_devices")).toArray();
            subs << subDeviceJson(d);
            root.insert(QStringLiteral("sub_devices"), subs);
            a.replace(a.size() - 1, root);
        }
        s.c_.io.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"devices", a},
                                     {"discovery", QJsonObject{{"runs", runs}, {"agreed", found.agreed}}}}));
    } else {
        s.c_.io.out(QStringLiteral("UID\tmanufacturer\tmodel\tlabel\tpersonality\tfootprint\taddress\n"));
        int roots = 0;
        for (const auto &d : devices) {
            // Counts roots only; the number of sub-devices is the rest of the list.
            roots += d.subDevice ? 0 : 1;
            // A silent device has no fields to fill the columns with, so its row holds just the
            // name and the reason.
            if (!d.complete) {
                s.c_.io.out(QStringLiteral("%1\t%2 (%3)\n").arg(d.name(), rdm::deviceState(d), d.failure.text()));
                continue;
            }
            const QString personality = QStringLiteral("%1/%2").arg(d.personality).arg(d.personalityCount)
                                        + (d.personalityDescription.isEmpty() ? QString() : QLatin1Char(' ') + d.personalityDescription);
            s.c_.io.out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                            .arg(d.name(), d.manufacturer, d.model, d.label, personality)
                            .arg(d.footprint)
                            .arg(addressText(d)));
        }
        const int subs = int(devices.size()) - roots;
        // The summary goes to stderr, which leaves nothing but the header and rows on stdout for
        // other programs.
        s.c_.io.err(QStringLiteral("%1 device(s)%2 on universe %3\n")
                        .arg(roots)
                        .arg(subs ? QStringLiteral(" with %1 sub-device(s)").arg(subs) : QString())
                        .arg(s.o_.universe));
    }
    // Raises a 0 to 1 but never lowers what the survey returned.
    return unsettled ? std::max(code, int(kExitFailed)) : code;
}

// Reads one device thoroughly. Only the device info is indispensable; the other reads add to it
// when the device supports them. The texts are left out quietly if they fail, while a parameter
// that the device itself lists is reported when it cannot be read.
int info(Session &s, const rdm::Uid &uid)
{
    const quint16 sub = quint16(s.o_.subDevice);
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::deviceInfo);
    if (!di.ok())
        return s.report(uid, di, QStringLiteral("device info"));
    // A QVariantMap is sorted by key, so the text output below comes out in alphabetical order
    // whatever the order of the reads.
    QVariantMap all = di.values;
    // The labels are optional in a device: shown where it has them.
    const std::pair<rdm::ParamId, const char *> texts[] = {
        {rdm::ParamId::softwareVersionLabel, "software_version_label"},
        {rdm::ParamId::deviceLabel, "label"},
        {rdm::ParamId::manufacturerLabel, "manufacturer"},
        {rdm::ParamId::deviceModelDescription, "model_description"},
    };
    // All four replies carry their text in a field named "label", so each needs a key of its own
    // in the result. A refusal is not reported and does not touch the exit code.
    for (const auto &t : texts) {
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, t.first);
        if (r.ok())
            all.insert(QLatin1String(t.second), r.values.value(QStringLiteral("label")));
    }
    // With a count of 0 there is no personality whose description could be asked for. The model
    // key lets getForModel tell which devices share the same description.
    if (di.values.value(QStringLiteral("personality_count")).toInt() > 0) {
        const rdm::Reply r = rdm::getForModel(s.line_, s.o_.universe, uid, sub, rdm::modelKeyOf(uid, sub, di.values),
                                              rdm::ParamId::dmxPersonalityDescription,
                                              {{QStringLiteral("personality"), di.values.value(QStringLiteral("personality"))}});
        if (r.ok())
            all.insert(QStringLiteral("personality_description"), r.values.value(QStringLiteral("description")));
    }
    all.insert(QStringLiteral("uid"), uid.toString());
    // Shown only for a sub-device; a missing key means the root.
    if (sub)
        all.insert(QStringLiteral("sub_device"), sub);
    int code = kExitOk;
    // The usage counters (device hours, lamp hours, ...) and the status
    // messages, each only where the device lists it among its parameters.
    QSet<int> supported;
    // Asked first so that the loop below sends no request for parameters the device does not have,
    // each of which would earn a refusal.
    const rdm::Reply listed = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::supportedParameters);
    if (listed.ok())
        for (const QVariant &item : listed.values.value(QStringLiteral("items")).toList())
            supported.insert(item.toMap().value(QStringLiteral("pid")).toInt());
    else if (exitFor(listed.outcome) == kExitNoAdapter)
        return s.lineFailure(listed.outcome, listed.detail);
    // infoKey marks the parameters that belong in this output and is their key in it. Of the reply
    // only the first field is shown.
    for (const rdm::Param &p : rdm::params()) {
        if (!p.infoKey || !supported.contains(p.pid))
            continue;
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, p.id);
        if (r.ok())
            all.insert(QLatin1String(p.infoKey), r.values.value(QLatin1String(p.replyFields.first().name)));
        // A listed parameter that fails is named and raises the code to 1, but the remaining ones
        // are still read.
        code = std::max(code, s.report(uid, r, QString::fromLatin1(p.words)));
        if (code == kExitNoAdapter)
            return code;
    }
    // Keeps two cases apart: no value means that the messages were not read, an empty list that
    // the device had none. Only the second prints "status: none".
    std::optional<QVariantList> status;
    const rdm::Param &statusParam = rdm::param(rdm::ParamId::statusMessages);
    // Asked of the root alone; each message carries the number of the sub-device it concerns.
    if (!sub && supported.contains(statusParam.pid)) {
        // Advisory asks for every message the device holds, of each type.
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::statusMessages,
                                      {{QStringLiteral("status_type"), rdm::kStatusAdvisory}});
        code = std::max(code, s.report(uid, r, QString::fromLatin1(statusParam.words)));
        if (code == kExitNoAdapter)
            return code;
        if (r.ok())
            status = r.values.value(QStringLiteral("items")).toList();
    }
    // A root's sub-devices with their slots.
    QList<rdm::DeviceSummary> subs;
    if (!sub && di.values.value(QStringLiteral("sub_device_count")).toInt() > 0) {
        // A summary made by hand from the device info already read, with the UID, the count and
        // complete set. This saves reading the root again just to hand it to readSubDevices.
        rdm::DeviceSummary root;
        root.uid = uid;
        root.complete = true;
        root.subDeviceCount = di.values.value(QStringLiteral("sub_device_count")).toInt();
        subs = rdm::readSubDevices(s.line_, s.o_.universe, root);
        // Sub-devices that did not answer stay in the list and are printed with their failure
        // further down.
        for (const auto &d : subs)
            if (!d.complete)
                code = std::max(code, s.report(uid, d.failure, QStringLiteral("sub-device %1").arg(d.subDevice)));
        // Tested after the loop, so it also covers a connection lost while the sub-devices were
        // read; nothing is printed then.
        if (code == kExitNoAdapter)
            return code;
    }
    // Each status message with its words: "sub-device 0, error: Over temperature: sensor 1 at 85 °C".
    QJsonArray statusJson;
    QStringList statusLines;
    // value_or turns "not read" into an empty list, so the loop needs no test of its own.
    for (const QVariant &v : status.value_or(QVariantList())) {
        const QVariantMap m = v.toMap();
        const int type = m.value(QStringLiteral("status_type")).toInt();
        const rdm::StatusText t = rdm::statusMessageText(m.value(QStringLiteral("message_id")).toInt(),
                                                         m.value(QStringLiteral("data1")).toInt(),
                                                         m.value(QStringLiteral("data2")).toInt());
        // The numbers of the device are kept next to the words made from them, so a program need
        // not parse the text.
        QJsonObject o = QJsonObject::fromVariantMap(m);
        o.insert(QStringLiteral("type"), rdm::statusTypeText(type));
        o.insert(QStringLiteral("message"), t.words);
        o.insert(QStringLiteral("text"), t.text);
        statusJson << o;
        statusLines << QStringLiteral("sub-device %1, %2: %3")
                           .arg(m.value(QStringLiteral("sub_device")).toInt())
                           .arg(rdm::statusTypeText(type), t.text);
    }
    if (s.o_.json) {
        QJsonObject o = QJsonObject::fromVariantMap(all);
        // The key is present with an empty array when the device had no messages and is missing
        // when they were not read.
        if (status)
            o.insert(QStringLiteral("status_messages"), statusJson);
        if (!subs.isEmpty()) {
            QJsonArray a;
            for (const auto &d : subs)
                a << subDeviceJson(d);
            o.insert(QStringLiteral("sub_devices"), a);
        }
        s.c_.io.out(json(o));
    } else {
        // Everything in the map is printed as "key: value", including a field of the device info
        // that this function does not know.
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            s.c_.io.out(QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString()));
        if (status && statusLines.isEmpty())
            s.c_.io.out(QStringLiteral("status: none\n"));
        for (const QString &line : statusLines)
            s.c_.io.out(QStringLiteral("status: %1\n").arg(line));
        for (const auto &d : subs)
            s.c_.io.out(d.complete ? QStringLiteral("sub-device %1: personality %2/%3 %4, footprint %5, address %6\n")
                                         .arg(d.subDevice).arg(d.personality).arg(d.personalityCount)
                                         .arg(d.personalityDescription).arg(d.footprint).arg(addressText(d))
                                   : QStringLiteral("sub-device %1: %2\n").arg(d.subDevice).arg(d.failure.text()));
    }
    return code;
}

// The result of a SET of one parameter, on stdout / stderr; the exit code.
int setResult(Session &s, const rdm::Uid &uid, rdm::ParamId id, const rdm::Reply &r)
{
    // The name of the parameter serves both outputs and the failure message, so they always agree.
    const QString words = QString::fromLatin1(rdm::param(id).words);
    // With --json an object is written for failure too, with ok false and the error, so a script
    // gets exactly one object here. Without it a failure prints nothing on stdout.
    if (s.o_.json) {
        QJsonObject o{{"uid", uid.toString()}, {"parameter", words}, {"ok", r.ok()}};
        if (s.o_.subDevice)
            o.insert(QStringLiteral("sub_device"), s.o_.subDevice);
        if (r.ok())
            o.insert(QStringLiteral("read_back"), QJsonObject::fromVariantMap(r.values));
        else
            o.insert(QStringLiteral("error"), r.text());
        // Only a refusal by the device has such a reason; for other failures the key is left out.
        if (r.outcome == Outcome::nack)
            o.insert(QStringLiteral("nack_reason"), rdm::nackReasonText(r.nackReason));
        s.c_.io.out(json(o));
    } else if (r.ok()) {
        // Shows what was read back after the SET, not what was asked for, so a device that stored
        // another value is noticed.
        QStringList shown;
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
            shown << QStringLiteral("%1 %2").arg(it.key(), it.value().toString());
        s.c_.io.out(QStringLiteral("%1: %2 set, read back %3\n").arg(uid.toString(), words, shown.join(QStringLiteral(", "))));
    }
    // Adds the message on stderr when the SET failed and picks the exit code. After success it
    // prints nothing.
    return s.report(uid, r, words);
}

// A SET with read-back of one parameter, the value from the command line.
int setOne(Session &s, const rdm::Uid &uid, rdm::ParamId id, const QVariantMap &values)
{
    // parse keeps the sub-device within 0..512, so the cast loses nothing.
    return setResult(s, uid, id, rdm::setAndReadBack(s.line_, s.o_.universe, uid, quint16(s.o_.subDevice), id, values));
}

// An edit refused before anything was sent: exit 2.
int refuse(Session &s, const rdm::Uid &uid, const QStringList &problems, const QString &hint = QString())
{
    // With a sub-device its number is added, since root and sub-devices share the UID.
    const QString who = s.o_.subDevice ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(s.o_.subDevice) : uid.toString();
    for (const QString &p : problems)
        s.c_.io.err(QStringLiteral("%1: %2\n").arg(who, p));
    // The hint is put directly behind the sentence, so it has to bring its own leading space.
    s.c_.io.err(QStringLiteral("orvex-cli rdm: refused; nothing was sent%1\n").arg(hint));
    if (s.o_.json) {
        QJsonObject o{{"uid", uid.toString()}, {"refused", true}, {"problems", QJsonArray::fromStringList(problems)}};
        if (s.o_.subDevice)
            o.insert(QStringLiteral("sub_device"), s.o_.subDevice);
        s.c_.io.out(json(o));
    }
    return kExitUsage;
}

// address and personality: the start address and the footprint the device
// will have are checked first (1..512, the last slot within 512), then that
// no device of the line gets slots of another (unless --allow-overlap).
int editSlots(Session &s, const rdm::Uid &uid, rdm::ParamId id, int value)
{
    // Works out what start, footprint and personality would be after the SET and checks those, not
    // the present values. An address edit replaces the start, a personality edit the footprint and
    // the personality.
    const quint16 sub = quint16(s.o_.subDevice);
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::deviceInfo);
    if (!di.ok()) {
        // A copy, so that the detail can say which step failed. Passing it through setResult gives
        // this failure the same JSON and exit code as a failed SET.
        rdm::Reply r = di;
        r.detail = r.detail.isEmpty() ? QStringLiteral("device info") : QStringLiteral("device info: %1").arg(r.detail);
        return setResult(s, uid, id, r);
    }
    int start = di.values.value(QStringLiteral("start_address")).toInt();
    int footprint = di.values.value(QStringLiteral("footprint")).toInt();
    int personality = di.values.value(QStringLiteral("personality")).toInt();
    const int count = di.values.value(QStringLiteral("personality_count")).toInt();
    const bool isAddress = id == rdm::ParamId::dmxStartAddress;
    if (isAddress) {
        start = value;
    } else {
        // Without a description there is no footprint to check, and the device's own refusal names
        // the reason better than a guess here.
        if (value < 1 || value > count)   // not one of the device's: it refuses it itself
            return setOne(s, uid, id, {{QStringLiteral("personality"), value}});
        // Another personality can need another number of slots. A device at 500 that changes to
        // one with 20 slots would reach up to 519, past 512, so the new footprint has to be known
        // before anything is set.
        const rdm::Reply desc = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::dmxPersonalityDescription,
                                         {{QStringLiteral("personality"), value}});
        if (!desc.ok()) {
            if (exitFor(desc.outcome) == kExitNoAdapter)
                return s.lineFailure(desc.outcome, desc.detail);
            // An unknown footprint means the check cannot be made, so the edit is refused rather
            // than sent unchecked.
            return refuse(s, uid, {QStringLiteral("footprint of personality %1 unknown (%2)").arg(value).arg(desc.text())});
        }
        footprint = desc.values.value(QStringLiteral("footprint")).toInt();
        personality = value;
    }
    // A device without a start address (footprint 0) has no slots to check.
    const bool hasSlots = footprint > 0 && (isAddress || (start >= 1 && start <= rdm::kDmxSlots));
    // An address edit is checked whenever there are slots. A personality edit is checked only if
    // the device already has a valid start address, because otherwise its slots lie nowhere yet.
    if (hasSlots) {
        // Not covered by --allow-overlap: slots beyond the end of the universe are refused with it
        // too.
        if (const QString why = rdm::addressProblem(start, footprint); !why.isEmpty())
            return refuse(s, uid, {why});
    }
    // Reading the whole line takes a request to every device, and --allow-overlap saves all of
    // that along with the check.
    if (hasSlots && !s.o_.allowOverlap) {
        QList<rdm::DeviceSummary> devices;
        // Every slot counts: the roots' and their sub-devices'.
        const int code = s.survey(&devices, rdm::Discovery::incremental, false, true);
        // Code 1 is let through: some device was silent, and the check runs with the list as it
        // is. The silent ones were named by the survey.
        if (code == kExitNoAdapter || code == kExitLost)
            return code;
        // Gets the UID and the sub-device to tell the edited device from the others in the list,
        // and its future slots in place of the present ones.
        const rdm::EditCheck check = rdm::checkEdit(devices, uid, sub, start, footprint, personality);
        if (!check.overlaps.isEmpty())
            return refuse(s, uid, check.overlaps, QStringLiteral(" (--allow-overlap sets it anyway)"));
        // Devices of the same model and personality at one start address are taken as meant to run
        // together, so this is only mentioned and the SET goes on.
        if (!check.sharedWith.isEmpty())
            s.c_.io.err(QStringLiteral("%1: shared with %2 (same model and personality at the same start address)\n")
                            .arg(uid.toString(), check.sharedWith.join(QStringLiteral(", "))));
    }
    // The field of the request depends on the parameter, while the value is the number from the
    // command line.
    return setOne(s, uid, id, {{QLatin1String(isAddress ? "start_address" : "personality"), value}});
}

// Identify off on every device of the universe at once: a broadcast, which
// no device answers.
int identifyAll(Session &s, const rdm::Uid &)
{
    // Built by hand instead of through setAndReadBack, because a broadcast has no answer and so
    // nothing can be read back.
    rdm::Request r;
    r.universe = s.o_.universe;
    r.uid = rdm::Uid::everyDevice();
    r.param = rdm::ParamId::identifyDevice;
    r.set = true;
    r.values = {{QStringLiteral("identify"), 0}};
    // Marks the request as a broadcast in addition to the UID that covers every device.
    r.broadcast = true;
    const rdm::Reply reply = s.line_.call(r);
    // A failure here concerns olad or the line. ok says no more than that the request went out,
    // and the output is worded to match.
    if (!reply.ok())
        return s.report(r.uid, reply, QStringLiteral("identify off"));
    const QString words = QStringLiteral("sent to every device; not confirmed");
    if (s.o_.json)
        s.c_.io.out(json(QJsonObject{{"uid", r.uid.toString()}, {"identify", "off"}, {"universe", int(s.o_.universe)},
                                     {"result", words}}));
    else
        s.c_.io.out(QStringLiteral("identify off on universe %1: %2\n").arg(s.o_.universe).arg(words));
    return kExitOk;
}

// One line of stdin for the identify walk, read so that Ctrl-C is noticed
// while it waits: none at the end of input or when interrupted. pending
// keeps what was read past the line.
std::optional<QString> walkLine(Session &s, QByteArray &pending)
{
    // Each round first serves what is already in pending and only then waits for more, so a read
    // that brings several lines loses none of them: "\n\nq\n" yields an empty line, another one
    // and then "q".
    for (;;) {
        const int newline = pending.indexOf('\n');
        if (newline >= 0) {
            // Trimming drops a carriage return and blanks, so "q \r" still compares equal to "q".
            const QString line = QString::fromLocal8Bit(pending.left(newline)).trimmed();
            pending.remove(0, newline + 1);
            return line;
        }
        // Asked after the buffered lines and before each wait.
        if (s.cancelled())
            return std::nullopt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms at a time. A read without poll would sit in the kernel until the
        // next key press, and Ctrl-C would go unnoticed if the signal did not break it off.
        const int ready = ::poll(&p, 1, 100);
        // A signal is no error here: it leads to the next round, where cancelled is asked. Other
        // errors count as the end of input.
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Covers the end of input and read errors alike. The next call after a last line without
        // newline finds pending empty and returns none.
        if (got <= 0) {
            // The end of input: a last line without its newline still counts.
            if (pending.isEmpty())
                return std::nullopt;
            const QString line = QString::fromLocal8Bit(pending).trimmed();
            pending.clear();
            return line;
        }
        // Appended, not assigned, because a line may arrive in pieces.
        pending.append(buffer, int(got));
    }
}

// identify --walk: one device after the other, identify on for the current
// one only; Enter for the next, q or the end of input to leave. Identify is
// switched off again before the next device, on leaving and on Ctrl-C.
int identifyWalk(Session &s, const rdm::Uid &)
{
    QList<rdm::DeviceSummary> devices;
    // Sub-devices are left out, since the walk switches identify on the root device, number 0.
    int code = s.survey(&devices, rdm::Discovery::full, false, false, rdm::kDiscoveryMostRuns);
    if (code == kExitNoAdapter || code == kExitLost)
        return code;
    // Only devices that answered can be identified; the silent ones were named by the survey and
    // have already raised code.
    QList<rdm::DeviceSummary> walk;
    for (const auto &d : devices)
        if (d.complete)
            walk << d;
    // Returns the code of the survey: 0 for an empty line, 1 if there were devices but none of
    // them answered.
    if (walk.isEmpty()) {
        s.c_.io.err(QStringLiteral("orvex-cli rdm: no device answering on universe %1: nothing to identify\n").arg(s.o_.universe));
        return code;
    }
    s.c_.io.err(QStringLiteral("%1 device(s) on universe %2: Enter for the next, q to leave\n").arg(walk.size()).arg(s.o_.universe));
    // Lives as long as the whole walk, because walkLine may have read lines meant for later
    // devices.
    QByteArray pending;
    // Sets identify and reads it back, reports a failure and returns its exit code. d is the root,
    // hence the sub-device 0.
    auto identify = [&](const rdm::DeviceSummary &d, bool on) {
        const rdm::Reply r = rdm::setAndReadBack(s.line_, s.o_.universe, d.uid, 0, rdm::ParamId::identifyDevice,
                                                 {{QStringLiteral("identify"), on ? 1 : 0}});
        return s.report(d.uid, r, on ? QStringLiteral("identify on") : QStringLiteral("identify off"));
    };
    for (int i = 0; i < walk.size(); ++i) {
        const rdm::DeviceSummary &d = walk.at(i);
        const int on = identify(d, true);
        code = std::max(code, on);
        // Only a lost line ends the walk. A device that refused is shown as "failed", and the walk
        // still waits for Enter before it goes on.
        if (on == kExitNoAdapter)
            return on;
        if (s.o_.json)
            s.c_.io.out(json(QJsonObject{{"n", i + 1}, {"of", int(walk.size())}, {"uid", d.uid.toString()}, {"model", d.model},
                                         {"label", d.label}, {"start_address", d.startAddress}, {"footprint", d.footprint},
                                         {"identify", on == kExitOk ? "on" : "failed"}}));
        else
            s.c_.io.out(QStringLiteral("%1/%2\t%3\t%4\t%5\taddress %6\tidentify %7\n")
                            .arg(i + 1)
                            .arg(walk.size())
                            .arg(d.uid.toString(), d.model, d.label, addressText(d),
                                 on == kExitOk ? QStringLiteral("on") : QStringLiteral("failed")));
        // Blocks until there is a line, the end of input or an interruption. The last two both
        // give none and are told apart below.
        const std::optional<QString> answer = walkLine(s, pending);
        // Sent before the answer is looked at, so Enter, q, the end of input and Ctrl-C all pass
        // through the same switching off. Moving it below the tests would leave a device flashing.
        const int off = identify(d, false);
        code = std::max(code, off);
        if (off == kExitNoAdapter)
            return off;
        // Comes before the test of answer, since an interruption gives none as well and would
        // otherwise be reported as leaving the walk.
        if (s.cancelled())
            return s.interrupted();
        // An empty line or any other text goes on to the next device. Only "q" or "Q" and the end
        // of input leave.
        if (!answer || answer->compare(QLatin1String("q"), Qt::CaseInsensitive) == 0) {
            s.c_.io.err(QStringLiteral("left the walk at %1 of %2; identify off\n").arg(i + 1).arg(walk.size()));
            return code;
        }
    }
    s.c_.io.err(QStringLiteral("walked all %1 device(s); identify off\n").arg(walk.size()));
    return code;
}

int sensors(Session &s, const rdm::Uid &uid)
{
    // Needed for the number of sensors and for the model key; without it there is nothing to ask
    // for.
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::deviceInfo);
    if (!di.ok())
        return s.report(uid, di, QStringLiteral("device info"));
    const int count = di.values.value(QStringLiteral("sensor_count")).toInt();
    // With --json the empty list says the same, so the notice is left out.
    if (count == 0 && !s.o_.json)
        s.c_.io.err(QStringLiteral("%1: no sensors (its device info counts 0)\n").arg(uid.toString()));
    QJsonArray a;
    int code = kExitOk;
    // Sensors are numbered from 0, so a count of 3 asks for 0, 1 and 2.
    for (int n = 0; n < count; ++n) {
        const QVariantMap which{{QStringLiteral("sensor"), n}};
        // A definition is the same for every device of the model: read once per run.
        const rdm::Reply def = rdm::getForModel(s.line_, s.o_.universe, uid, 0, rdm::modelKeyOf(uid, 0, di.values),
                                                rdm::ParamId::sensorDefinition, which);
        const rdm::Reply val = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::sensorValue, which);
        // Both replies are reported, so a sensor that refuses both is named twice, once for the
        // definition and once for the value.
        code = std::max(code, s.report(uid, def, QStringLiteral("sensor %1 definition").arg(n)));
        code = std::max(code, s.report(uid, val, QStringLiteral("sensor %1 value").arg(n)));
        if (code == kExitNoAdapter)
            return code;
        // The two replies are laid into one map; where both have a field of the same name, that of
        // the value holds.
        QVariantMap m = def.values;
        for (auto it = val.values.cbegin(); it != val.values.cend(); ++it)
            m.insert(it.key(), it.value());
        // Set last, so it is the number that was asked for, also when both reads failed and the
        // map is otherwise empty.
        m.insert(QStringLiteral("sensor"), n);
        // The raw numbers stay as the device sent them; the *_text fields are
        // scaled by the prefix and carry the unit.
        const rdm::SensorText t = rdm::sensorText(def.values, val.values);
        // The texts need prefix and unit from the definition and the numbers from the value, so
        // they are added only if both were read.
        if (def.ok() && val.ok()) {
            m.insert(QStringLiteral("type_text"), t.type);
            m.insert(QStringLiteral("unit_text"), t.unit);
            m.insert(QStringLiteral("present_text"), t.present);
            m.insert(QStringLiteral("lowest_text"), t.lowest);
            m.insert(QStringLiteral("highest_text"), t.highest);
            m.insert(QStringLiteral("recorded_text"), t.recorded);
            m.insert(QStringLiteral("range_text"), t.range);
            m.insert(QStringLiteral("normal_text"), t.normal);
            // Present only where there is a scaled number; otherwise the key is left out rather
            // than set to 0.
            if (t.presentScaled)
                m.insert(QStringLiteral("present_scaled"), *t.presentScaled);
        }
        // A sensor that failed keeps its place in the array with whatever was read. The text
        // output skips it, and only the message on stderr names it.
        a << QJsonObject::fromVariantMap(m);
        if (!s.o_.json && def.ok() && val.ok())
            s.c_.io.out(QStringLiteral("%1\t%2\t%3\tlowest %4\thighest %5\trecorded %6\trange %7\tnormal %8\n")
                            .arg(n)
                            .arg(def.values.value(QStringLiteral("description")).toString(),
                                 t.present, t.lowest, t.highest, t.recorded, t.range, t.normal));
    }
    if (s.o_.json)
        s.c_.io.out(json(QJsonObject{{"uid", uid.toString()}, {"sensors", a}}));
    return code;
}

int printProblems(Session &s, const QList<rdm::PlanProblem> &problems, const QString &file)
{
    // A line of 0 means that the problem belongs to no single line, so no file position is
    // printed.
    for (const auto &p : problems)
        s.c_.io.err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text)
                           : QStringLiteral("%1\n").arg(p.text));
    s.c_.io.err(QStringLiteral("orvex-cli rdm: plan refused (%1 problem(s)); nothing was sent\n").arg(problems.size()));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &p : problems)
            a << QJsonObject{{"line", p.line}, {"problem", p.text}};
        // The line is always included, 0 where there is none. The exit code is the one for a
        // refused plan.
        s.c_.io.out(json(QJsonObject{{"refused", true}, {"problems", a}}));
    }
    return kExitUsage;
}

// Surveys the line, lays the devices out one behind the other, checks the result and writes it as
// CSV. Nothing is set on any device. Devices that did not answer do not prevent the plan, but they
// turn the exit code to 1.
int plan(Session &s, const rdm::Uid &)
{
    QList<rdm::DeviceSummary> devices;
    // Every slot counts: the sub-devices' too (the plan goes around them, or
    // with --sub-devices plans them).
    const int code = s.survey(&devices, s.o_.incremental ? rdm::Discovery::incremental : rdm::Discovery::full, false, true);
    // Code 1 goes on, because it may come from a single silent device.
    if (code != kExitOk && code != kExitFailed)
        return code;
    // Devices that did not answer DEVICE_INFO (each named by the survey) get
    // no row; the rest of the line is planned all the same.
    const rdm::LinePlan planned = rdm::planLine(devices, s.o_.start, s.o_.subDevices);
    const QList<rdm::PlanRow> &rows = planned.rows;
    // The plan is checked against the devices it was made from before it is written, so rows that
    // do not fit end as a refusal and no file appears.
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, devices);
    if (!problems.isEmpty())
        return printProblems(s, problems, QStringLiteral("plan"));
    const QString csv = rdm::writePlanCsv(rows);
    // stdout receives the bare CSV, so it can be piped; all remarks go to stderr.
    if (s.o_.output.isEmpty()) {
        s.c_.io.out(csv);
    } else {
        QString error;
        if (!files::writeWhole(s.o_.output, csv.toUtf8(), &error)) {
            s.c_.io.err(QStringLiteral("orvex-cli rdm: %1\n").arg(error));
            return kExitFailed;
        }
        s.c_.io.err(QStringLiteral("%1 row(s) written to %2\n").arg(rows.size()).arg(s.o_.output));
    }
    // Comes after the writing on purpose: the plan for the other devices is delivered, and the
    // warning and the code say that it is not complete.
    if (!planned.notAnswering.isEmpty()) {
        QStringList names;
        for (const auto &d : planned.notAnswering)
            names << d.name();
        s.c_.io.err(QStringLiteral("orvex-cli rdm: not planned, %1 device(s) not answering DEVICE_INFO (footprint and slots "
                                   "unknown, so the plan may overlap them): %2\n")
                        .arg(names.size())
                        .arg(names.join(QStringLiteral(", "))));
        return kExitFailed;
    }
    return kExitOk;
}

// The line file's subcommands (rdmlinefile.cpp), handed what they take.
template <int (*F)(const LineFileOptions &, const Context &)>
int lineFile(Session &s, const rdm::Uid &)
{
    // F is a template argument, so each instance is a plain function that fits Handler without any
    // captured state. The fields are copied one by one: an option added to RdmOptions reaches
    // these subcommands only through a line here.
    LineFileOptions l;
    l.positional = s.o_.positional;
    l.output = s.o_.output;
    l.universe = s.o_.universe;
    l.json = s.o_.json;
    l.dryRun = s.o_.dryRun;
    l.replace = s.o_.replace;
    l.backup = s.o_.backup;
    l.ackTimeoutS = s.o_.ackTimeoutS;
    // The endpoint and not the connection is passed on. The rows of these subcommands have
    // needsLine false, so the line_ of this Session has not been opened.
    l.olad = s.o_.olad;
    return F(l, s.c_);
}

// The value argument (the last) of a subcommand, checked for its form before
// anything is sent; the device judges its range. 0, or 2 with the message.
using ValueCheck = int (*)(const QString &value, const rdm::Uid &uid, const RdmOptions &o, const Context &c);

// Takes exactly these two words in lower case. The handler only compares with "on" and sends off
// for everything else, so it depends on this check to keep a typing error from switching identify
// off.
int onOff(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    if (v == QLatin1String("on") || v == QLatin1String("off"))
        return kExitOk;
    return usage(c, QStringLiteral("identify takes on or off, not %1").arg(v));
}

// The word is required although there is no choice, so the broadcast is sent only when it is
// spelled out.
int offOnly(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    if (v == QLatin1String("off"))
        return kExitOk;
    return usage(c, QStringLiteral("identify --all takes only off (identify on goes to one device at a time)"));
}

int startAddress(const QString &v, const rdm::Uid &uid, const RdmOptions &o, const Context &c)
{
    int n = 0;
    // Any int passes, so that this message is kept for text that is no number and a number out of
    // range gets the reason below.
    if (!toInt(v, INT_MIN, INT_MAX, &n))
        return usage(c, QStringLiteral("ADDR must be a number (1..512), not %1").arg(v));
    // qBound returns n unchanged only inside 1..kDmxSlots; -5 becomes 1 and so differs.
    if (n == qBound(1, n, rdm::kDmxSlots))
        return kExitOk;
    // With a footprint of 0 the address is judged alone. editSlots calls the same function again
    // with the real footprint once the device has told it.
    const QString why = rdm::addressProblem(n, 0);
    c.io.err(QStringLiteral("orvex-cli rdm: %1: %2; nothing was sent\n").arg(uid.toString(), why));
    if (o.json)
        c.io.out(json(QJsonObject{{"uid", uid.toString()}, {"refused", true}, {"problems", QJsonArray{why}}}));
    return kExitUsage;
}

int personalityNumber(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    int n = 0;
    // One byte is the limit of the form. A number the device does not have, 0 included, passes
    // through here and editSlots leaves it to the device to refuse.
    if (toInt(v, 0, 255, &n))
        return kExitOk;
    return usage(c, QStringLiteral("N must be a personality number, not %1").arg(v));
}

int labelText(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    // Counted in Latin-1, one byte for a character, so 32 letters with umlauts pass although they
    // would be 64 bytes in UTF-8.
    if (v.toLatin1().size() <= 32)
        return kExitOk;
    return usage(c, QStringLiteral("a label has at most 32 characters"));
}

// One subcommand of orvex-cli rdm. The help's list of subcommands, the
// option and argument checks and the dispatch all come from these rows.
struct Sub {
    // Not unique: identify has three rows, told apart by mode.
    const char *name;
    Opt mode;             // the option that picks this row among those of its name (identify --all), or none
    const char *usage;    // its arguments as the help shows them
    const char *help;     // the help's words, one line each
    int args;             // positional arguments, the UID included
    // Makes rdmCommand parse the first argument and refuse broadcasts. For other rows the handler
    // gets a default UID, and those handlers leave the parameter unnamed.
    bool uid;             // the first argument is a UID
    // Gets the last positional argument, so the row must ask for at least one.
    ValueCheck check;     // the last argument's check, or nullptr
    // Has to contain the row's own mode bit, or optionRefused would turn down the option that
    // selected the row.
    unsigned options;     // the options it takes besides -u, --olad and --json (Opt)
    // False for the rows that go through lineFile.
    bool needsLine;       // connect to olad before the handler
    Handler handler;
    int optionalArgs = 0; // arguments it may take besides args (save FILE, the older form of -o FILE)
};

// One name for the bit, so that a new row which talks to devices accepts --ack-timeout-s with it.
constexpr unsigned kSends = kAckTimeout;   // every subcommand that sends to devices

// In the help's order.
const Sub kSubs[] = {
    {"universes", kNone, "", "olad's universes", 0, false, nullptr, 0, true, universes},
    {"discover", kNone, "[--incremental] [--once]",
     "find the devices (full discovery unless\n"
     "--incremental, repeated until two runs in a\n"
     "row find the same devices, at most 3 runs;\n"
     "--once: one run): UID, manufacturer, model,\n"
     "label, personality, footprint, start address;\n"
     "each sub-device on a row of its own; a device\n"
     "found but silent is listed \"not answering\"",
     0, false, nullptr, kSends | kIncremental | kOnce, true, discover},
    {"info", kNone, "UID",
     "device info, software version, label, personality\n"
     "(a root device: its sub-devices' slots too);\n"
     "device and lamp hours, lamp strikes, power\n"
     "cycles and status messages where the device\n"
     "has them",
     1, true, nullptr, kSends | kSubDevice, true, info},
    {"identify", kNone, "UID on|off", "identify the device (lamp, LED)", 2, true, onOff, kSends | kSubDevice, true,
     [](Session &s, const rdm::Uid &uid) {
         // at(1) exists because the row asks for two arguments, and it can only be "on" or "off"
         // after onOff.
         return setOne(s, uid, rdm::ParamId::identifyDevice,
                       {{QStringLiteral("identify"), s.o_.positional.at(1) == QLatin1String("on") ? 1 : 0}});
     }},
    {"identify", kAll, "--all off",
     "identify off on every device of the universe\n"
     "(a broadcast: sent, not confirmed)",
     1, false, offOnly, kSends | kAll, true, identifyAll},
    {"identify", kWalk, "--walk",
     "one device after the other: identify on for\n"
     "the current one, Enter for the next, q or the\n"
     "end of input to leave (identify off again,\n"
     "also on Ctrl-C)",
     0, false, nullptr, kSends | kWalk, true, identifyWalk},
    {"address", kNone, "UID ADDR", "set the DMX start address, then read it back", 2, true, startAddress,
     kSends | kSubDevice | kAllowOverlap, true,
     [](Session &s, const rdm::Uid &uid) {
         // toInt cannot fail here, since startAddress has already converted the same text and
         // found it within the slots.
         return editSlots(s, uid, rdm::ParamId::dmxStartAddress, s.o_.positional.at(1).toInt());
     }},
    {"personality", kNone, "UID N",
     "choose DMX personality N, then read it back\n"
     "(address and personality: checked first that\n"
     "the device's slots stay within 1..512 and\n"
     "overlap no other device's)",
     2, true, personalityNumber, kSends | kSubDevice | kAllowOverlap, true,
     [](Session &s, const rdm::Uid &uid) {
         // personalityNumber has made sure of a number within 0..255; whether the device has it is
         // found out in editSlots.
         return editSlots(s, uid, rdm::ParamId::dmxPersonality, s.o_.positional.at(1).toInt());
     }},
    {"label", kNone, "UID TEXT", "set the device label (up to 32 characters), then read it back", 2, true, labelText,
     kSends | kSubDevice, true,
     [](Session &s, const rdm::Uid &uid) {
         // Goes straight to setOne, as a label moves no slots and needs no check against the line.
         return setOne(s, uid, rdm::ParamId::deviceLabel, {{QStringLiteral("label"), s.o_.positional.at(1)}});
     }},
    {"sensors", kNone, "UID",
     "every sensor's value, lowest, highest and\n"
     "recorded value, range and normal range,\n"
     "scaled by its prefix and with its unit\n"
     "(\"not recorded\", \"not defined\" where so)",
     1, true, nullptr, kSends, true, sensors},
    {"plan", kNone, "[--start A] [--sub-devices] [-o PLAN.csv]",
     "a gapless patch from the discovered footprints,\n"
     "in UID order (devices without slots get no row;\n"
     "devices not answering are named, exit 1);\n"
     "sub-devices keep their slots, or with\n"
     "--sub-devices each one with slots gets a row\n"
     "of its own after its root's (sub_device column)",
     0, false, nullptr, kSends | kIncremental | kStart | kOutput | kSubDevices, true, plan},
    {"patch", kNone, "PLAN.csv",
     "check the whole plan (unknown UIDs, addresses\n"
     "outside 1..512, footprints past 512, overlaps),\n"
     "refuse it whole or set and read back every row",
     1, false, nullptr, kSends | kDryRun | kBackup, false, lineFile<linePatch>},
    {"save", kNone, "[-o FILE]",
     "the whole line, roots and sub-devices, to a JSON\n"
     "file (UID, manufacturer, model, software\n"
     "version, label, personality, footprint, start\n"
     "address), to stdout without -o ('save FILE'\n"
     "is taken too)",
     0, false, nullptr, kSends | kOutput, false, lineFile<lineSave>, 1},
    {"diff", kNone, "FILE",
     "what differs between the line and FILE, device\n"
     "by device (exit 0 same, 1 differs, 2 FILE is\n"
     "not a saved line)",
     1, false, nullptr, kSends, false, lineFile<lineDiff>},
    {"restore", kNone, "FILE",
     "set what differs from FILE (personality before\n"
     "address), skip what matches, never touch a\n"
     "device not in FILE; checked whole first (a\n"
     "software version differing is named, not set)",
     1, false, nullptr, kSends | kDryRun | kBackup | kReplace, false, lineFile<lineRestore>},
};

// Gives the subcommand as it is typed, such as "identify --all". kOptionWords has no row for
// kNone, so a plain row gets its name alone.
QString words(const Sub &row)
{
    QString w = QLatin1String(row.name);
    for (const OptionWord &o : kOptionWords)
        if (o.opt == row.mode)
            w += QLatin1Char(' ') + QLatin1String(o.word);
    return w;
}

// The subcommands that take an option, each named once, in the table's
// order: "patch, restore" / "patch and restore".
QString takers(Opt option, const QString &lastSeparator)
{
    // The three identify rows would name it three times for --ack-timeout-s; the test with
    // contains keeps one.
    QStringList names;
    for (const Sub &row : kSubs)
        if ((row.options & option) && !names.contains(QLatin1String(row.name)))
            names << QLatin1String(row.name);
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    // With "patch" and "restore" for --dry-run the last name was taken off, which leaves "patch",
    // the separator and "restore". A single taker leaves the list empty and is returned without a
    // separator.
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + lastSeparator + last;
}

// "  discover [--incremental] [--once]  find the devices ...", one row after
// the other.
QString subcommandList()
{
    QString out;
    // The help follows the table, so a new row shows up in it without further work. An empty usage
    // gives the bare name without a trailing space.
    for (const Sub &row : kSubs)
        out += helpEntry(*row.usage ? QLatin1String(row.name) + QLatin1Char(' ') + QLatin1String(row.usage)
                                    : QString::fromLatin1(row.name),
                         row.help);
    return out;
}

// The row for the subcommand: among the rows of its name the one whose mode
// option is given (the first in the table when more are), else the one
// without; nullptr for a name no row has.
const Sub *subFor(const RdmOptions &o)
{
    // Kept until the loop ends, because the plain identify row stands before the two that an
    // option picks.
    const Sub *plain = nullptr;
    for (const Sub &row : kSubs) {
        if (o.sub != QLatin1String(row.name))
            continue;
        // For "identify --walk --all" the row of --all is returned, as it comes first, and --walk
        // is then refused by optionRefused. A mode option given to another subcommand picks
        // nothing here and is refused there as well.
        if (row.mode != kNone && (o.given & row.mode))
            return &row;
        if (row.mode == kNone && !plain)
            plain = &row;
    }
    return plain;
}

// An option given to a row that does not take it: the refusal, or empty.
QString optionRefused(const Sub &row, const RdmOptions &o)
{
    // Goes through the table and not through the command line, and stops at the first option that
    // the row does not take.
    for (const OptionWord &w : kOptionWords) {
        if (!(o.given & w.opt) || (row.options & w.opt))
            continue;
        // Another row of the same name takes it: identify --walk --sub-device
        // (an option that picks a row, --all or --walk, has its own words).
        bool picksRow = false;
        // True for --all and --walk, whose refusals are better than the words built below.
        for (const Sub &other : kSubs)
            picksRow = picksRow || other.mode == w.opt;
        // "--sub-device is for info, identify, ..." would puzzle someone who typed "identify
        // --walk --sub-device 2". So when a row of the same name takes the option, the message
        // names this row in full.
        for (const Sub &other : kSubs)
            if (!picksRow && &other != &row && QLatin1String(other.name) == QLatin1String(row.name) && (other.options & w.opt))
                return QStringLiteral("%1 is not for %2").arg(QLatin1String(w.word), words(row));
        if (w.refusal)
            return QLatin1String(w.refusal);
        // For "info --once" this reads "--once is for discover".
        return QStringLiteral("%1 is for %2").arg(QLatin1String(w.word), takers(w.opt, QStringLiteral(" and ")));
    }
    return QString();
}

}  // namespace

QString rdmHelpText()
{
    // All five placeholders are filled in one call, so text put in for one is not searched for the
    // next. %2 to %5 come from the table, which keeps the lists of subcommands right when a row
    // changes.
    return QStringLiteral(R"(Usage: orvex-cli rdm SUBCOMMAND [ARGUMENTS] [OPTIONS]

Any RDM device on a DMX line, through olad (the Open Lighting Architecture
daemon) and whatever DMX interface it drives. UIDs as olad prints them,
7a70:ffffff00 (any case).

Subcommands:
%1
Options:
  -u, --universe N      the universe (default 1)
  --sub-device N        address a sub-device (%2)
  --ack-timeout-s N     how long a device that answered ACK_TIMER (it answers
                        later) is waited for, in seconds (default 10; every
                        subcommand that sends to devices)
  --dry-run             %3: print the SETs that would be sent, send none
  --replace OLD=NEW     %4: device NEW gets what FILE saved for OLD (repeatable)
  --backup FILE         %5: where the line as it was is saved before the
                        first change (default $XDG_STATE_HOME/orvex-tool/
                        line-uN-TIME.json, ~/.local/state when unset)
  --allow-overlap       let address or personality give a device slots another
                        device has (a device of the same model and personality
                        at the same start address shares them without it)
  --olad HOST:PORT      olad to talk to (default 127.0.0.1:9010, or ORVEX_OLAD)
  --json                JSON on stdout
  -h, --help            this text

Plan CSV: uid,address[,personality][,label], a header row allowed. With a
header the columns go by name (uid, sub_device, address or start,
personality, label) and others are skipped: the DMX line window's CSV export
is a plan too. ',' or ';', CRLF and a byte order mark taken. An empty
address, personality or label keeps the device's own. A saved line (JSON,
"format": "orvex-dmx-line") is not a plan: restore puts it back. restore and
diff also read the CSV saved lines of the release before (line-uN-TIME.csv).

patch and restore account for every row and parameter: "changed" (set and
read back), "changed, answer lost" (no answer to the SET, the read-back shows
the value), "unchanged" (already so; no SET sent), "failed" (with the reason),
"not tried" (olad lost, interrupted, or an earlier step of the row failed).
With --json the whole report is one object, also when olad is lost (exit 3)
or the run interrupted (exit 4).

Broadcast UIDs (ffff:ffffffff, or a maker's mmmm:ffffffff) are refused by
every subcommand and in a plan: they would change every device they cover.

Exit codes:
  0  done
  1  a device refused (NACK, with its reason) or did not answer; each is named
  2  usage error, a refused edit or plan (nothing was sent)
  3  olad unreachable, the universe unknown, or none of its ports supports RDM
  4  interrupted (Ctrl-C)

Examples:
  orvex-cli rdm discover -u 1
  orvex-cli rdm address 7a70:ffffff00 101
  orvex-cli rdm address 7a70:ffffff01 5 --sub-device 2
  orvex-cli rdm plan --start 1 -o line.csv
  orvex-cli rdm patch line.csv --json
  orvex-cli rdm save -o site.json
  orvex-cli rdm diff site.json
  orvex-cli rdm restore site.json --dry-run
  orvex-cli rdm restore site.json --replace 7a70:ffffff02=7a70:ffffff09
)")
        .arg(subcommandList(), takers(kSubDevice, QStringLiteral(", ")), takers(kDryRun, QStringLiteral(", ")),
             takers(kReplace, QStringLiteral(", ")), takers(kBackup, QStringLiteral(", ")));
}

// Returns the exit code of the process. Each step prepares the next: parse gives the options, the
// row says which of them fit, the count makes first() and last() valid, and only then are the UID
// and the value read. Up to the Session no connection is made.
int rdmCommand(const QStringList &arguments, const Context &c)
{
    // Help wins over everything else, wrong arguments and a bad ORVEX_OLAD included, because it is
    // looked for before parse.
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        c.io.out(rdmHelpText());
        return kExitOk;
    }
    RdmOptions o;
    QString error;
    if (!parse(arguments, &o, &error))
        return usage(c, error);
    if (o.sub.isEmpty())
        return usage(c, QStringLiteral("no subcommand given"));
    // Everything is checked before olad is asked anything.
    const Sub *sub = subFor(o);
    // A name without a row, "scan" for example, ends here.
    if (!sub)
        return usage(c, QStringLiteral("unknown subcommand %1").arg(o.sub));
    // Before the count, so "identify --walk --start 5" is told about --start and not about its
    // arguments.
    if (const QString refused = optionRefused(*sub, o); !refused.isEmpty())
        return usage(c, refused);
    // Both limits are the same unless the row has optional arguments; save allows 0 or 1.
    if (o.positional.size() < sub->args || o.positional.size() > sub->args + sub->optionalArgs)
        return usage(c, QStringLiteral("%1 takes %2 argument(s), got %3")
                            .arg(o.sub)
                            .arg(sub->optionalArgs ? QStringLiteral("%1 or %2").arg(sub->args).arg(sub->args + sub->optionalArgs)
                                                   : QString::number(sub->args))
                            .arg(o.positional.size()));
    rdm::Uid uid;
    if (sub->uid) {
        const auto parsed = rdm::Uid::parse(o.positional.first());
        if (!parsed)
            return usage(c, QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(o.positional.first()));
        // Such a UID is well formed, so parsing lets it through. It has to be stopped here, for
        // all subcommands with a UID at once, because a SET to it would change every device it
        // covers.
        if (parsed->isBroadcast()) {
            c.io.err(QStringLiteral("orvex-cli rdm: %1\nTo switch identify off on every device: orvex-cli rdm identify --all off\n")
                         .arg(rdm::broadcastRefusal(*parsed)));
            return kExitUsage;
        }
        uid = *parsed;
    }
    // A check may print its own refusal; any code other than 0 ends the run with it.
    if (sub->check)
        if (const int code = sub->check(o.positional.last(), uid, o, c))
            return code;

    // Declared after o, which it refers to, so it is also destroyed before it.
    Session session(o, c);
    if (sub->needsLine)
        if (const int code = session.open())
            return code;
    // The handler's code is passed on unchanged as the result of the command.
    return sub->handler(session, uid);
}

}  // namespace cli
