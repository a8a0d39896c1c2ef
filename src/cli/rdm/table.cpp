// orvex-cli rdm's table: one row per subcommand with its arguments, the
// options it takes and its help; the options as rows too. The parser, the
// checks before olad is asked anything, the help and the dispatch all read
// the tables.
#include "command.h"

#include "commands.h"
#include "report.h"

#include "rdm/plan/slots.h"

#include <QJsonArray>
#include <QJsonObject>

#include <climits>

namespace cli {

using namespace rdmcli;

namespace {

// The message goes into the middle of a sentence, so it needs no program name and no newline of
// its own. Returning the exit code lets each check end with "return usage(...)", and writing to
// stderr keeps stdout free for --json.
int usage(const Context &c, const QString &message)
{
    c.io.err(QStringLiteral("orvex-cli rdm: %1\nTry 'orvex-cli rdm --help'.\n").arg(message));
    return kExitUsage;
}

// Both bounds are included. Qt's conversion takes the whole text or fails, so an empty text, "12x"
// or a number too big for an int is refused like one out of range. *out is written only on
// success, so a caller's default survives a refusal.
bool toInt(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// One option: how it is written, the option bit a subcommand's row names
// (kNone: every subcommand takes it), whether a value follows, how the
// value is taken, and its refusal where the words built from the table
// ("--once is for discover") would not say enough.
struct OptionRow {
    // parse collects this bit in RdmOptions::given, and optionRefused compares it with the bits of
    // the chosen row.
    Opt opt;
    const char *word;
    // nullptr where the option has only one spelling. Messages built from the table use word, so
    // --output is reported as -o.
    const char *alias;
    // When set, parse takes the following argument whatever it looks like and hands it to take;
    // otherwise take gets an empty string.
    bool value;
    // Stores the value in RdmOptions. It returns false only with *error filled, which ends parse
    // at once. The flag rows return their own assignment, which is true.
    bool (*take)(RdmOptions *o, const QString &value, QString *error);
    const char *refusal = nullptr;
};

// A whole number of min..max into *out, or the message.
template <int Min, int Max>
bool number(const QString &v, int *out, QString *error, const char *what)
{
    // what must hold a %1 for the refused text: --start 600 is outside 1..512 and gives "--start
    // must be 1..512, not 600". The field behind out then keeps its default.
    if (toInt(v, Min, Max, out))
        return true;
    *error = QString::fromLatin1(what).arg(v);
    return false;
}

// A new option needs a row here, a field in RdmOptions and, unless every subcommand takes it, a
// bit in Opt that the rows of kSubs name. The order matters when several options are wrong:
// optionRefused reports the first one in this table, not the first one typed.
const OptionRow kOptions[] = {
    {kNone, "-u", "--universe", true,
     [](RdmOptions *o, const QString &v, QString *e) {
         // The field is unsigned while number writes an int, hence the detour through n. The upper
         // bound is the largest int and negative numbers are refused, so the conversion below
         // cannot change the value.
         int n = 0;
         if (!number<0, 0x7fffffff>(v, &n, e, "universe must be a number, not %1"))
             return false;
         o->universe = unsigned(n);
         return true;
     }},
    {kSubDevice, "--sub-device", nullptr, true,
     [](RdmOptions *o, const QString &v, QString *e) {
         // The last --sub-device wins: "--sub-device 2 --sub-device 0" leaves 0 and a cleared bit,
         // so even a subcommand without sub-devices accepts it.
         if (!number<0, 512>(v, &o->subDevice, e, "--sub-device must be 0..512, not %1"))
             return false;
         // The root (0) is what no --sub-device means too.
         o->given = o->subDevice ? o->given | kSubDevice : o->given & ~unsigned(kSubDevice);
         return true;
     }},
    {kStart, "--start", nullptr, true,
     [](RdmOptions *o, const QString &v, QString *e) { return number<1, 512>(v, &o->start, e, "--start must be 1..512, not %1"); }},
    {kAckTimeout, "--ack-timeout-s", nullptr, true,
     [](RdmOptions *o, const QString &v, QString *e) {
         return number<1, 3600>(v, &o->ackTimeoutS, e, "--ack-timeout-s must be 1..3600 seconds, not %1");
     },
     "--ack-timeout-s is for the subcommands that send to devices"},
    {kOutput, "-o", "--output", true, [](RdmOptions *o, const QString &v, QString *) { o->output = v; return true; }},
    {kNone, "--olad", nullptr, true,
     [](RdmOptions *o, const QString &v, QString *e) {
         const auto endpoint = rdm::Endpoint::parse(v);
         if (!endpoint) {
             *e = QStringLiteral("--olad '%1' is not HOST:PORT (an IPv4 address or localhost)").arg(v);
             return false;
         }
         // Replaces an endpoint from ORVEX_OLAD, which parse reads before the arguments.
         o->olad = *endpoint;
         return true;
     }},
    {kNone, "--json", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->json = true; }},
    {kIncremental, "--incremental", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->incremental = true; }},
    {kAllowOverlap, "--allow-overlap", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->allowOverlap = true; }},
    {kAll, "--all", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->all = true; },
     "--all is only for 'identify --all off'"},
    {kOnce, "--once", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->once = true; }},
    {kWalk, "--walk", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->walk = true; },
     "--walk is only for 'identify --walk'"},
    {kSubDevices, "--sub-devices", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->subDevices = true; }},
    {kDryRun, "--dry-run", nullptr, false, [](RdmOptions *o, const QString &, QString *) { return o->dryRun = true; }},
    {kReplace, "--replace", nullptr, true, [](RdmOptions *o, const QString &v, QString *) { o->replace << v; return true; }},
    {kBackup, "--backup", nullptr, true, [](RdmOptions *o, const QString &v, QString *) { o->backup = v; return true; }},
};

// Reads the environment first and then the arguments from left to right, so a later setting
// replaces an earlier one. Options may stand before or after the subcommand: "-u 2 address
// 7a70:ffffff00 101" gives universe 2, sub "address" and two positional arguments. On false *error
// holds the message and *o is only partly filled, so it must not be used.
bool parse(const QStringList &args, RdmOptions *o, QString *error)
{
    // An empty variable counts as unset. One that does not parse ends the run here, before the
    // arguments are looked at, so an --olad among them does not rescue it.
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
        const OptionRow *row = nullptr;
        // The loop does not stop at a match, which is harmless as long as no spelling occurs twice
        // in the table. The whole argument is compared, so "--universe=2" matches no row and is
        // refused as unknown.
        for (const OptionRow &r : kOptions)
            if (a == QLatin1String(r.word) || (r.alias && a == QLatin1String(r.alias)))
                row = &r;
        if (row) {
            QString v;
            if (row->value) {
                // The option was the last argument. A following argument is taken as the value
                // without a look at it, so "-o --json" names a file "--json" and does not switch
                // JSON on.
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(a);
                    return false;
                }
                // Moving i here keeps the value from being read again as an option or a positional
                // argument in the next round.
                v = args.at(++i);
            }
            if (!row->take(o, v, error))
                return false;
            // The take of --sub-device has already set or cleared its own bit. Adding it here
            // would mark "--sub-device 0" as given, and subcommands that address only the root
            // would refuse it. For kNone rows the line adds nothing.
            if (row->opt != kSubDevice)
                o->given |= row->opt;
        } else if (a.startsWith(QLatin1String("--")) || (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !a.at(1).isDigit())) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o->sub.isEmpty()) {
            // The first argument that is neither an option nor an option's value names the
            // subcommand. Whether such a subcommand exists is decided later by subFor.
            o->sub = a;
        } else {
            // A lone "-" and a minus before a digit arrive here too. In "address UID -5" the -5
            // therefore becomes an argument that startAddress can refuse with its reason, instead
            // of an unknown option.
            o->positional << a;
        }
    }
    return true;
}

// The value argument (the last) of a subcommand, checked for its form before
// anything is sent; the device judges its range. 0, or 2 with the message.
using ValueCheck = int (*)(const QString &value, const rdm::Uid &uid, const RdmOptions &o, const Context &c);

// The comparison is exact: "ON" or "1" is refused.
int onOff(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    if (v == QLatin1String("on") || v == QLatin1String("off"))
        return kExitOk;
    return usage(c, QStringLiteral("identify takes on or off, not %1").arg(v));
}

// Serves the --all row, where "off" is the only positional argument. Asking for the word keeps a
// bare "identify --all" from sending the broadcast, since the argument count already fails.
int offOnly(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    if (v == QLatin1String("off"))
        return kExitOk;
    return usage(c, QStringLiteral("identify --all takes only off (identify on goes to one device at a time)"));
}

// Refuses in two ways: text that is no number is a usage error with the pointer to the help, while
// a number outside the slots is a refused edit, reported with the UID and, with --json, as an
// object on stdout. Both end with the usage exit code.
int startAddress(const QString &v, const rdm::Uid &uid, const RdmOptions &o, const Context &c)
{
    int n = 0;
    // With the full range of an int the call fails only for text that is not a number or does not
    // fit, so 0 and 600 get past here and reach the more exact refusal below.
    if (!toInt(v, INT_MIN, INT_MAX, &n))
        return usage(c, QStringLiteral("ADDR must be a number (1..512), not %1").arg(v));
    // qBound moves n into 1..kDmxSlots, so the two are equal only when n was already inside: 0
    // becomes 1 and is refused.
    if (n == qBound(1, n, rdm::kDmxSlots))
        return kExitOk;
    // The footprint is passed as 0 because no device has been asked yet. This looks at the address
    // alone; whether the device's slots fit behind it has to wait until its footprint is known.
    const QString why = rdm::addressProblem(n, 0);
    c.io.err(QStringLiteral("orvex-cli rdm: %1: %2; nothing was sent\n").arg(uid.toString(), why));
    if (o.json)
        c.io.out(json(QJsonObject{{"uid", uid.toString()}, {"refused", true}, {"problems", QJsonArray{why}}}));
    return kExitUsage;
}

int personalityNumber(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    int n = 0;
    // Only the form is checked, within the range of one byte. 0 passes too, since how many
    // personalities a device has is not known here.
    if (toInt(v, 0, 255, &n))
        return kExitOk;
    return usage(c, QStringLiteral("N must be a personality number, not %1").arg(v));
}

int labelText(const QString &v, const rdm::Uid &, const RdmOptions &, const Context &c)
{
    // Latin-1 takes one byte for each character, so "é" counts once where UTF-8 would count two.
    // An empty text passes.
    if (v.toLatin1().size() <= 32)
        return kExitOk;
    return usage(c, QStringLiteral("a label has at most 32 characters"));
}

// One subcommand of orvex-cli rdm. The help's list of subcommands, the
// option and argument checks and the dispatch all come from these rows.
struct Sub {
    // Several rows may share a name when their modes differ, as the three of identify do. Listings
    // built from the names therefore have to drop duplicates.
    const char *name;
    Opt mode;             // the option that picks this row among those of its name (identify --all), or none
    const char *usage;    // its arguments as the help shows them
    const char *help;     // the help's words, one line each
    int args;             // positional arguments, the UID included
    // When set, rdmCommand parses the first argument, refuses broadcast UIDs and passes the result
    // to check and handler. When not, both get a default UID that they must not use.
    bool uid;             // the first argument is a UID
    // Called with the last positional argument, so a row with a check needs at least one argument.
    ValueCheck check;     // the last argument's check, or nullptr
    // A row's own mode bit must be listed here as well: subFor picks the row by it, and
    // optionRefused would then refuse the very option that picked it.
    unsigned options;     // the options it takes besides -u, --olad and --json (Opt)
    // When false the handler receives a Session that has not been opened.
    bool needsLine;       // connect to olad before the handler
    Handler handler;
    int optionalArgs = 0; // arguments it may take besides args (save FILE, the older form of -o FILE)
};

// The bit of --ack-timeout-s stands for sending, because waiting for a late answer means something
// only there. universes asks olad alone and leaves it out.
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
     identify},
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
     address},
    {"personality", kNone, "UID N",
     "choose DMX personality N, then read it back\n"
     "(address and personality: checked first that\n"
     "the device's slots stay within 1..512 and\n"
     "overlap no other device's)",
     2, true, personalityNumber, kSends | kSubDevice | kAllowOverlap, true,
     personality},
    {"label", kNone, "UID TEXT", "set the device label (up to 32 characters), then read it back", 2, true, labelText,
     kSends | kSubDevice, true,
     label},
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
     1, false, nullptr, kSends | kDryRun | kBackup, false, patch},
    {"save", kNone, "[-o FILE]",
     "the whole line, roots and sub-devices, to a JSON\n"
     "file (UID, manufacturer, model, software\n"
     "version, label (a sub-device's where it has\n"
     "one), personality, footprint, start address),\n"
     "to stdout without -o ('save FILE' is taken too)",
     0, false, nullptr, kSends | kOutput, false, save, 1},
    {"diff", kNone, "FILE",
     "what differs between the line and FILE, device\n"
     "by device (exit 0 same, 1 differs, 2 FILE is\n"
     "not a saved line)",
     1, false, nullptr, kSends, false, diff},
    {"restore", kNone, "FILE",
     "set what differs from FILE (personality before\n"
     "address), skip what matches, never touch a\n"
     "device not in FILE; checked whole first (a\n"
     "software version differing is named, not set;\n"
     "overlaps FILE itself holds are put back \"as\n"
     "saved\", one with a device not in FILE is refused)",
     1, false, nullptr, kSends | kDryRun | kBackup | kReplace, false, restore},
};

// Names a row as it would be typed, "identify --walk" for instance. The test for kNone is needed
// because kOptions has rows with that value too; without it "discover" would become "discover -u
// --olad --json".
QString words(const Sub &row)
{
    QString w = QLatin1String(row.name);
    for (const OptionRow &o : kOptions)
        if (row.mode != kNone && o.opt == row.mode)
            w += QLatin1Char(' ') + QLatin1String(o.word);
    return w;
}

// The subcommands that take an option, each named once, in the table's
// order: "patch, restore" / "patch and restore".
QString takers(Opt option, const QString &lastSeparator)
{
    // Rows of the same name count once, so the three identify rows give one "identify".
    QStringList names;
    for (const Sub &row : kSubs)
        if ((row.options & option) && !names.contains(QLatin1String(row.name)))
            names << QLatin1String(row.name);
    // The last name is taken off so that it can get its own separator. For kDryRun that gives
    // "patch and restore"; for kReplace the list is empty afterwards and "restore" stands without
    // any separator.
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + lastSeparator + last;
}

// "  discover [--incremental] [--once]  find the devices ...", one row after
// the other.
QString subcommandList()
{
    // A row without arguments passes its bare name, so no trailing space goes into the column.
    QString out;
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
    // The plain row is only remembered, not returned, because a row picked by an option may follow
    // it in the table, as "identify --all" does.
    const Sub *plain = nullptr;
    for (const Sub &row : kSubs) {
        if (o.sub != QLatin1String(row.name))
            continue;
        // "identify --all --walk" returns the --all row, the first of the two; optionRefused then
        // refuses --walk. With "discover --all" no row of that name has the mode, so the plain row
        // is returned and --all is refused there.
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
    // Reports one option at a time. Rows with kNone never match the test below, since a bit test
    // with 0 is false, so -u, --olad and --json pass for every subcommand.
    for (const OptionRow &w : kOptions) {
        if (!(o.given & w.opt) || (row.options & w.opt))
            continue;
        // Another row of the same name takes it: identify --walk --sub-device
        // (an option that picks a row, --all or --walk, has its own words).
        bool picksRow = false;
        // Tells whether the option is some row's mode, which holds for --all and --walk.
        for (const Sub &other : kSubs)
            picksRow = picksRow || other.mode == w.opt;
        // For "identify --walk --sub-device 2" the general words would say that --sub-device is
        // for identify, among others, which the user did type. Naming the full row, "--sub-device
        // is not for identify --walk", avoids that.
        for (const Sub &other : kSubs)
            if (!picksRow && &other != &row && QLatin1String(other.name) == QLatin1String(row.name) && (other.options & w.opt))
                return QStringLiteral("%1 is not for %2").arg(QLatin1String(w.word), words(row));
        if (w.refusal)
            return QLatin1String(w.refusal);
        // "discover --start 5" ends here with "--start is for plan".
        return QStringLiteral("%1 is for %2").arg(QLatin1String(w.word), takers(w.opt, QStringLiteral(" and ")));
    }
    return QString();
}

}  // namespace

QString rdmHelpText()
{
    // The five texts are put in by a single arg call, so a percent sign inside one of them is not
    // taken for a placeholder. For the same reason any other percent sign before a digit in this
    // text would be replaced.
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

// Runs the checks from general to particular, each one relying on those before it: the row is
// needed for the options, the argument count for reading first() and last(). The return value is
// the exit code of the process.
int rdmCommand(const QStringList &arguments, const Context &c)
{
    // Looked for anywhere and before parsing, so help is shown even when the other arguments are
    // wrong or ORVEX_OLAD does not parse.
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
    if (!sub)
        return usage(c, QStringLiteral("unknown subcommand %1").arg(o.sub));
    // Comes before the count of arguments, so a misplaced option is named rather than hidden
    // behind a complaint about the number.
    if (const QString refused = optionRefused(*sub, o); !refused.isEmpty())
        return usage(c, refused);
    // Without optional arguments the two limits are equal. save has 0 and 1, so "save" and "save
    // FILE" pass and a second name is refused.
    if (o.positional.size() < sub->args || o.positional.size() > sub->args + sub->optionalArgs)
        return usage(c, QStringLiteral("%1 takes %2 argument(s), got %3")
                            .arg(o.sub)
                            .arg(sub->optionalArgs ? QStringLiteral("%1 or %2").arg(sub->args).arg(sub->args + sub->optionalArgs)
                                                   : QString::number(sub->args))
                            .arg(o.positional.size()));
    rdm::Uid uid;
    if (sub->uid) {
        // first() is valid because rows with uid set ask for at least one argument and the count
        // was checked above.
        const auto parsed = rdm::Uid::parse(o.positional.first());
        if (!parsed)
            return usage(c, QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(o.positional.first()));
        // A broadcast UID parses like any other but reaches many devices, so it is stopped here
        // for all rows that take a UID. The hint names the one subcommand meant for it.
        if (parsed->isBroadcast()) {
            c.io.err(QStringLiteral("orvex-cli rdm: %1\nTo switch identify off on every device: orvex-cli rdm identify --all off\n")
                         .arg(rdm::broadcastRefusal(*parsed)));
            return kExitUsage;
        }
        uid = *parsed;
    }
    if (sub->check)
        if (const int code = sub->check(o.positional.last(), uid, o, c))
            return code;

    // The Session keeps references to o and c, so both have to live until the handler has
    // returned.
    Session session(o, c);
    if (sub->needsLine)
        if (const int code = session.open())
            return code;
    return sub->handler(session, uid);
}

}  // namespace cli
