// orvex-cli's command table: every command with its arguments, the options
// it takes and its help, and the one parser and dispatch that read it.
#include "cli.h"
#include "commands.h"
#include "rdm/command.h"

#include "config.h"

#include <QPair>
#include <QVector>

namespace cli {

namespace {

// How an option is written, the name of its value in a usage (none for a
// flag), and how its value is taken. In the order the usages show them.
struct OptionWord {
    Opt opt;
    const char *word;
    const char *alias;   // another spelling, or nullptr
    const char *value;   // the value's name, or nullptr for a flag
    // Takes the option (and its value) into the options; false with the reason.
    bool (*take)(Options &o, const QString &value, QString *error);
};

// A flag, and a value taken as it is.
template <bool Options::*member>
bool flag(Options &o, const QString &, QString *)
{
    o.*member = true;
    return true;
}
template <QString Options::*member>
bool text(Options &o, const QString &value, QString *)
{
    o.*member = value;
    return true;
}

const OptionWord kOptionWords[] = {
    {kPort, "--port", nullptr, "PATH", [](Options &o, const QString &v, QString *) {
         o.ports.append(v);
         return true;
     }},
    {kAllPorts, "--all", nullptr, nullptr, flag<&Options::all>},
    {kEntry, "--entry", nullptr, "app|power-on",
     [](Options &o, const QString &v, QString *error) {
         if (v == QLatin1String("app"))
             o.entry = driver::firmware::Entry::Application;
         else if (v == QLatin1String("power-on"))
             o.entry = driver::firmware::Entry::PowerOn;
         else
             *error = QStringLiteral("--entry takes app or power-on, not %1").arg(v);
         return error->isEmpty();
     }},
    {kWaitS, "--wait-s", nullptr, "N",
     [](Options &o, const QString &v, QString *error) {
         bool ok = false;
         o.waitSeconds = v.toInt(&ok);
         if (!ok || o.waitSeconds < 0 || o.waitSeconds > 3600)
             *error = QStringLiteral("--wait-s takes a number of seconds 0..3600, not %1").arg(v);
         return error->isEmpty();
     }},
    {kConfig, "--config", nullptr, "FILE", text<&Options::config>},
    {kHex, "--hex", nullptr, "HEX", text<&Options::hex>},
    {kAllowOutside, "--allow-outside", nullptr, nullptr,
     flag<&Options::allowOutside>},
    {kNoVerify, "--no-verify", nullptr, nullptr, flag<&Options::noVerify>},
    {kSince, "--since", nullptr, "YYYY-MM-DD", text<&Options::since>},
    {kUntil, "--until", nullptr, "YYYY-MM-DD", text<&Options::until>},
    {kOutput, "-o", "--output", "FILE", text<&Options::output>},
    {kCsv, "--csv", nullptr, "FILE", text<&Options::output>},
    {kServer, "--server", nullptr, "URL", text<&Options::server>},
    {kDb, "--db", nullptr, "PATH", text<&Options::database>},
    {kStationRole, "--station-role", nullptr, "NAME",
     text<&Options::stationRole>},
    {kBoardRole, "--board-role", nullptr, "NAME",
     text<&Options::boardRole>},
    {kOnlyBoard, "--only-board", nullptr, nullptr, flag<&Options::onlyBoard>},
    {kDryRun, "--dry-run", nullptr, nullptr, flag<&Options::dryRun>},
    {kName, "--name", nullptr, "NAME", text<&Options::name>},
    {kNote, "--note", nullptr, "TEXT", text<&Options::note>},
    {kSerials, "--serials", nullptr, "PATTERN", text<&Options::serials>},
    {kSerialRequired, "--serial-required", nullptr, nullptr, flag<&Options::serialRequired>},
    {kJob, "--job", nullptr, "FILE", text<&Options::job>},
    {kLabel, "--label", nullptr, "TEMPLATE", text<&Options::label>},
    {kPrinter, "--printer", nullptr, "URL", text<&Options::printer>},
    {kLabelOn, "--label-on", nullptr, "pass|every",
     [](Options &o, const QString &v, QString *error) {
         if (v == QLatin1String("every") || v == QLatin1String("pass"))
             o.labelEveryUnit = v == QLatin1String("every");
         else
             *error = QStringLiteral("--label-on takes pass or every, not %1").arg(v);
         return error->isEmpty();
     }},
    {kJson, "--json", nullptr, nullptr, flag<&Options::json>},
};

// "--server URL", "--json"
QString withValue(const OptionWord &w)
{
    return w.value ? QLatin1String(w.word) + QLatin1Char(' ') + QLatin1String(w.value) : QString::fromLatin1(w.word);
}

// One command of orvex-cli. The help's command list, the checks of a
// command line and the dispatch all come from these rows, so that none of
// them names a command, or an option of a command, that the others do not.
struct Command {
    const char *name;       // the command word
    const char *sub;        // the second word (records summary, find, ...), or nullptr
    const char *arguments;  // its arguments as the help shows them, before its options
    const char *help;       // the help's words, one line each
    int args;               // its arguments after the words; -1: whatever comes
    const char *argsWrong;  // the usage error when they are not `args`: %1 the
                            // command, %2 all its arguments, %3 the second
                            // words of the command's rows
    const char *onePort;    // the usage error for --all or more than one --port,
                            // or nullptr where every port may work at once
    unsigned options;       // the options it takes (Opt) besides kEveryCommand;
                            // any other is refused
    unsigned required;      // of those, the ones it cannot do without
    unsigned either;        // of those, the places it reads from: at most one
    // The command's own work and checks, once the row's have passed.
    int (*run)(const Options &, const Context &);
    // A command with its own arguments and options, handed what follows its
    // word when that is the first argument (instead of `run`).
    int (*own)(const QStringList &, const Context &);
    // It draws (a label laid out by the program): the program needs Qt's
    // painting, on the offscreen platform.
    bool paints = false;
};

constexpr char kRecordsTakes[] = "%1 takes no argument but %3, not %2";
constexpr unsigned kSource = kServer | kDb;   // a station's database or the records server

// In the help's order. A row with a second word is taken when the first
// argument is that word; the one without (records) takes the rest.
constexpr Command kCommands[] = {
    {"ports", nullptr, "", "serial ports, and which answer the tool check", -1, nullptr, nullptr, 0, 0, 0,
     portsCommand, nullptr},
    {"read", nullptr, "", "every setting -> configuration file (stdout without -o)", 0, "%1 takes no argument",
     "read reads one driver: give one --port", kOnPorts | kOutput, 0, 0, readCommand, nullptr},
    {"write", nullptr, "FILE", "write what FILE holds, then read it back and compare", 1, "%1 takes one argument",
     nullptr, kOnPorts | kNoVerify, 0, 0, writeCommand, nullptr},
    {"verify", nullptr, "FILE", "read back and compare; prints each difference", 1, "%1 takes one argument", nullptr,
     kOnPorts, 0, 0, verifyCommand, nullptr},
    {"flash", nullptr, "HEX",
     "the firmware update, with progress; the driver\n"
     "stays in its bootloader until exit-bootloader.\n"
     "A file with bytes outside the flash areas or\n"
     "past the application area is refused unless\n"
     "--allow-outside is given",
     1, "%1 takes one argument", nullptr, kOnPorts | kEntry | kWaitS | kAllowOutside, 0, 0, flashCommand, nullptr},
    {"exit-bootloader", nullptr, "", "leave update mode, then write the time stamp", 0, "%1 takes no argument",
     nullptr, kOnPorts, 0, 0, exitBootloaderCommand, nullptr},
    {"hexinfo", nullptr, "HEX",
     "image kind, size, checksum and what does not\n"
     "fit, or the load error with its reason and line",
     1, "hexinfo takes one HEX file", nullptr, 0, 0, 0, hexinfoCommand, nullptr},
    {"dim", nullptr, "LEVEL", "drive the output at LEVEL (0..255) now", 1, "%1 takes one argument", nullptr, kOnPorts,
     0, 0, dimCommand, nullptr},
    {"records", "summary", "",
     "the line at a glance: units, yield and units per\n"
     "hour of each station, hour by hour, and the failed\n"
     "steps ranked (default: the last 24 hours); from a\n"
     "station's database, or the whole line's from the\n"
     "records server (exit 3 when it cannot be read)",
     0, kRecordsTakes, nullptr, kSince | kSource, 0, kSource, recordsSummaryCommand, nullptr},
    {"records", nullptr, "",
     "unit records as CSV, row by row, from a station's\n"
     "database or the whole line's from the records\n"
     "server (--until: the first day not included;\n"
     "exit 2 when there are no records yet)",
     0, kRecordsTakes, nullptr, kSince | kUntil | kCsv | kSource, 0, kSource, recordsExportCommand, nullptr},
    {"records", "find", "SERIAL|ID",
     "every record of one unit, oldest first: time,\n"
     "station, port, result, failed step, the job's\n"
     "files and SHA-256s, firmware checksum, read-back\n"
     "values (exit 0 found, 1 not found, 2 and 3 as\n"
     "for records summary)",
     1, kFindTakes, nullptr, kSource, 0, kSource, recordsFindCommand, nullptr},
    {"records", "server-init", "",
     "create or migrate the records server's tables,\n"
     "as their owner, and print the GRANT statements\n"
     "the stations' role NAME (orvex_station) needs,\n"
     "and with --board-role those of the line\n"
     "board's read-only role; with --only-board the\n"
     "board's alone, the tables left as they are\n"
     "(for psql: ... --only-board | psql URL)",
     0, kRecordsTakes, nullptr, kServer | kStationRole | kBoardRole | kOnlyBoard, kServer, 0, serverInitCommand,
     nullptr},
    {"records", "status", "",
     "what a station sees of the records server, and\n"
     "the host reached: exit 0 connected with the\n"
     "schema and rights a station needs, 3\n"
     "unreachable, refused or read-only\n"
     "(URL: postgresql://USER@HOST:PORT/DATABASE, or\n"
     "HOST:PORT,HOST:PORT,... that libpq tries in\n"
     "turn; keys sslmode, sslrootcert, sslcert,\n"
     "sslkey, connect_timeout, target_session_attrs;\n"
     "the password from ~/.pgpass)",
     0, kRecordsTakes, nullptr, kServer | kDb, 0, 0, serverStatusCommand, nullptr},
    {"records", "reconcile", "",
     "copy again the station's records that the\n"
     "server lacks (a failover, a restored backup):\n"
     "those of --db (the station's own) since --since\n"
     "(default: the last \"reconcile hours\"), in\n"
     "batches of ids; prints how many it checked,\n"
     "found missing and copied (exit 0 none missing,\n"
     "1 copied some, or with --dry-run would have;\n"
     "2 and 3 as for records summary)",
     0, kRecordsTakes, nullptr, kSince | kDb | kServer | kDryRun, kServer, 0, recordsReconcileCommand, nullptr},
    {"records", "label", "SERIAL",
     "print the label of a unit's newest record again:\n"
     "its fields from the records, the template of\n"
     "--label or of the sealed --job (default: the\n"
     "built-in label); exit 0 printed, 1 no record or\n"
     "not printed (the reason said), 2 and 3 as for\n"
     "records summary",
     1, "records label takes one serial or record id", nullptr, kSource | kPrinter | kLabel | kJob, kPrinter,
     kSource, recordsLabelCommand, nullptr, true},
    {"job", "seal", "",
     "write a sealed job: the configuration and HEX\n"
     "files (either may be left out) with their\n"
     "SHA-256, the serial pattern and whether a serial\n"
     "is required, the label's template and printer\n"
     "(zpl://HOST[:PORT], cups://QUEUE, pdf:FOLDER),\n"
     "a name and a note for the operator; every file\n"
     "is checked as the station checks it (exit 0\n"
     "written, 1 not written, 2 refused)",
     0, "job seal takes no argument, only its options", nullptr,
     kConfig | kHex | kAllowOutside | kName | kNote | kSerials | kSerialRequired | kLabel | kPrinter | kLabelOn | kOutput,
     kOutput, 0, jobSealCommand, nullptr},
    {"job", "check", "FILE",
     "read every file of a sealed job again and\n"
     "compare it with its SHA-256: exit 0 all as\n"
     "sealed, 1 naming each file that changed, 2 a\n"
     "file that is no job",
     1, "job check takes one job file", nullptr, 0, 0, 0, jobCheckCommand, nullptr},
    {"rdm", nullptr, "SUBCOMMAND ...",
     "any RDM device on a DMX line, through olad\n"
     "(see 'orvex-cli rdm --help')",
     -1, nullptr, nullptr, 0, 0, 0, nullptr, rdmCommand},
};

// "records summary"
QString wordsOf(const Command &row)
{
    return row.sub ? QLatin1String(row.name) + QLatin1Char(' ') + QLatin1String(row.sub) : QString::fromLatin1(row.name);
}

// The command's usage from its row: its words and arguments, then its
// options in the order of kOptionWords (the port options and those of every
// command, which the help lists on their own, left out): those it needs as
// they are, the others in brackets, the places it reads from as one choice.
QString usageOf(const Command &row)
{
    QStringList parts{wordsOf(row)};
    if (*row.arguments)
        parts << QLatin1String(row.arguments);
    QStringList either;
    int eitherAt = -1;
    for (const OptionWord &w : kOptionWords) {
        if (!(row.options & w.opt) || (w.opt & (kOnPorts | kEveryCommand)))
            continue;
        if (row.either & w.opt) {
            if (eitherAt < 0)
                eitherAt = parts.size();
            either << withValue(w);
            continue;
        }
        parts << ((row.required & w.opt) ? withValue(w) : QLatin1Char('[') + withValue(w) + QLatin1Char(']'));
    }
    if (eitherAt >= 0)
        parts.insert(eitherAt, QLatin1Char('[') + either.join(QStringLiteral(" | ")) + QLatin1Char(']'));
    return parts.join(QLatin1Char(' '));
}

// "a, b or c"
QString listed(const QStringList &names, const QString &last)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + last + names.last();
}

// The commands that take an option, by their words in the table's order.
QString takers(Opt option)
{
    QStringList names;
    for (const Command &row : kCommands) {
        if (row.options & option)
            names << wordsOf(row);
    }
    return listed(names, QStringLiteral(" and "));
}

// "  read [-o FILE]    every setting ...", one row after the other.
QString commandList()
{
    QString out;
    for (const Command &row : kCommands)
        out += helpEntry(usageOf(row), row.help);
    return out;
}

bool parse(const QStringList &args, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const OptionWord *word = nullptr;
        for (const OptionWord &w : kOptionWords) {
            if (a == QLatin1String(w.word) || (w.alias && a == QLatin1String(w.alias)))
                word = &w;
        }
        if (word) {
            QString value;
            if (word->value) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(a);
                    return false;
                }
                value = args.at(++i);
            }
            if (!word->take(*o, value, error))
                return false;
            o->given |= word->opt;
            o->typed.append({word->opt, a});
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o->command.isEmpty()) {
            o->command = a;
        } else {
            o->positional.append(a);
        }
    }
    if (o->all && !o->ports.isEmpty()) {
        *error = QStringLiteral("--all and --port exclude each other");
        return false;
    }
    return true;
}

// The row for the parsed command; nullptr for a word no row has.
const Command *commandFor(const Options &o)
{
    const Command *found = nullptr;
    for (const Command &row : kCommands) {
        if (!row.run || o.command != QLatin1String(row.name))
            continue;
        if (row.sub && o.positional.value(0) == QLatin1String(row.sub))
            return &row;
        if (!row.sub && !found)
            found = &row;
    }
    return found;
}

// What the row refuses of the command line before anything is opened: an
// option it does not take (the first as written), its count of arguments,
// an option it needs, two places to read from, more than one port; empty
// when it takes the line.
QString refusalFor(const Command &row, const Options &o)
{
    const QString command = wordsOf(row);
    for (const auto &given : o.typed) {
        if (!((row.options | kEveryCommand) & given.first))
            return QStringLiteral("%1 takes no %2").arg(command, given.second);
    }
    if (row.args >= 0 && o.positional.size() != row.args + (row.sub ? 1 : 0)) {
        QStringList subs;
        for (const Command &other : kCommands) {
            if (other.sub && QLatin1String(other.name) == QLatin1String(row.name))
                subs << QLatin1String(other.sub);
        }
        return QString::fromLatin1(row.argsWrong)
            .replace(QLatin1String("%1"), o.command)
            .replace(QLatin1String("%2"), o.positional.join(QLatin1Char(' ')))
            .replace(QLatin1String("%3"), listed(subs, QStringLiteral(" or ")));
    }
    for (const OptionWord &w : kOptionWords) {
        if ((row.required & w.opt) && !(o.given & w.opt))
            return QStringLiteral("%1 needs %2").arg(command, withValue(w));
    }
    QStringList sources;
    for (const OptionWord &w : kOptionWords) {
        if (row.either & o.given & w.opt)
            sources << QLatin1String(w.word);
    }
    if (sources.size() > 1)
        return QStringLiteral("%1 reads %2, not both").arg(command, listed(sources, QStringLiteral(" or ")));
    if (row.onePort && (o.all || o.ports.size() > 1))
        return QLatin1String(row.onePort);
    return QString();
}

}  // namespace

bool paints(const QStringList &arguments)
{
    Options o;
    QString error;
    if (!parse(arguments, &o, &error))
        return false;
    const Command *command = commandFor(o);
    return command && command->paints;
}

QString helpEntry(const QString &words, const char *help)
{
    constexpr int kHelpColumn = 37;
    QString out;
    QString line = QStringLiteral("  ") + words;
    for (const QString &text : QString::fromLatin1(help).split(QLatin1Char('\n'))) {
        if (line.size() >= kHelpColumn) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        out += line.leftJustified(kHelpColumn) + text + QLatin1Char('\n');
        line.clear();
    }
    return out;
}

QString helpText()
{
    return QStringLiteral(R"(Usage: orvex-cli COMMAND [ARGUMENTS] [OPTIONS]

Commands:
%1
Port options (%2):
  --port PATH   use this port (repeatable: every port at once, one worker each)
  --all         every port whose adapter answers the tool check
  (default: the first adapter found)

Options of every command:
  --json        the result as JSON on stdout (one object per port); a refusal
                prints one object with "result": "refused" and its message
  -h, --help    this text

An option a command does not take (those of its usage above, the port
options where it is named, and these) is refused: exit 2, nothing done.

%3

Exit codes (the worst over all ports):
  0  done
  1  the driver refused, did not answer, sits in its bootloader, or verification
     found a difference
  2  usage error, a refused file (nothing was sent), or no records yet
  3  no adapter found, or the port could not be opened (missing, busy, no permission)
     (records: the records server unreachable, or it refused)
  4  connection lost during the work, or interrupted (Ctrl-C)

Environment:
  ORVEX_EXTRA_PORTS  further ports to look at, paths or patterns separated by ':'
                     (for example the simulated adapters of orvex-sim)

Examples:
  orvex-cli ports
  orvex-cli read --port /dev/ttyUSB0 -o driver.json
  orvex-cli write driver.json --all
  orvex-cli verify driver.json --port /dev/ttyUSB0
  orvex-cli flash firmware.hex --all --json
  orvex-cli flash firmware.hex --entry power-on --port /dev/ttyUSB0
  orvex-cli exit-bootloader --port /dev/ttyUSB0
  orvex-cli hexinfo firmware.hex --json
  orvex-cli job seal --config line-a.json --hex firmware.hex --serials 'LN-{date}-{n:4}' \
      --label label.zpl --printer zpl://10.0.4.21 --name "Line A" -o line-a.job
  orvex-cli job check line-a.job
  orvex-cli records label LN-20261215-0042 --job line-a.job --printer zpl://10.0.4.21
)")
        .arg(commandList(), takers(kPort), driver::configHelp());
}

int run(const QStringList &arguments, const Context &c)
{
    if (!arguments.isEmpty())
        for (const Command &row : kCommands)
            if (row.own && arguments.first() == QLatin1String(row.name))
                return row.own(arguments.mid(1), c);
    Options o;
    QString error;
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        c.io.out(helpText());
        return kExitOk;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        c.io.out(QStringLiteral("orvex-cli " ORVEX_VERSION "\n"));
        return kExitOk;
    }
    if (!parse(arguments, &o, &error)) {
        o.json = arguments.contains(QLatin1String("--json"));
        return usage(o, c, error);
    }
    if (o.command.isEmpty())
        return usage(o, c, QStringLiteral("no command given"));
    // Everything a command needs is checked before any port or file is touched.
    const Command *command = commandFor(o);
    if (!command) {
        // A command of several words without one of them.
        QStringList subs;
        for (const Command &row : kCommands) {
            if (row.sub && o.command == QLatin1String(row.name))
                subs << QLatin1String(row.sub);
        }
        if (!subs.isEmpty())
            return usage(o, c, QStringLiteral("%1 takes %2").arg(o.command, listed(subs, QStringLiteral(" or "))));
        return usage(o, c, QStringLiteral("unknown command %1").arg(o.command));
    }
    if (const QString refused = refusalFor(*command, o); !refused.isEmpty())
        return usage(o, c, refused);
    return command->run(o, c);
}

}  // namespace cli
