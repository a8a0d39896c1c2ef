// orvex-cli's command table: every command with its arguments and its
// help, and the one parser and dispatch that read it.
#include "cli.h"
#include "commands.h"
#include "rdm/command.h"

#include "config.h"

namespace cli {

namespace {

bool parse(const QStringList &args, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--port")) {
            if (!value(&v))
                return false;
            o->ports.append(v);
        } else if (a == QLatin1String("--all")) {
            o->all = true;
        } else if (a == QLatin1String("--json")) {
            o->json = true;
        } else if (a == QLatin1String("--no-verify")) {
            o->noVerify = true;
        } else if (a == QLatin1String("--allow-outside")) {
            o->allowOutside = true;
        } else if (a == QLatin1String("--since")) {
            if (!value(&o->since))
                return false;
        } else if (a == QLatin1String("--until")) {
            if (!value(&o->until))
                return false;
        } else if (a == QLatin1String("--db")) {
            if (!value(&o->database))
                return false;
        } else if (a == QLatin1String("--server")) {
            if (!value(&o->server))
                return false;
        } else if (a == QLatin1String("--station-role")) {
            if (!value(&o->stationRole))
                return false;
        } else if (a == QLatin1String("--board-role")) {
            if (!value(&o->boardRole))
                return false;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output") || a == QLatin1String("--csv")) {
            if (!value(&o->output))
                return false;
        } else if (a == QLatin1String("--entry")) {
            if (!value(&v))
                return false;
            if (v == QLatin1String("app"))
                o->entry = driver::firmware::Entry::Application;
            else if (v == QLatin1String("power-on"))
                o->entry = driver::firmware::Entry::PowerOn;
            else {
                *error = QStringLiteral("--entry takes app or power-on, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--wait-s")) {
            if (!value(&v))
                return false;
            bool ok = false;
            o->waitSeconds = v.toInt(&ok);
            if (!ok || o->waitSeconds < 0 || o->waitSeconds > 3600) {
                *error = QStringLiteral("--wait-s takes a number of seconds 0..3600, not %1").arg(v);
                return false;
            }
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

// One command of orvex-cli. The help's command list and the dispatch both come
// from these rows, so that neither names a command the other does not know.
struct Command {
    const char *name;      // the command word
    const char *sub;       // the second word (records summary, find, ...), or nullptr
    const char *usage;     // its arguments as the help shows them
    const char *help;      // the help's words, one line each
    int args;              // its arguments after the words; -1: whatever comes
    const char *argsWrong; // the usage error when they are not `args`: %1 the
                           // command, %2 all its arguments
    const char *onePort;   // the usage error for --all or more than one --port,
                           // or nullptr where every port may work at once
    // The command's own work and checks, once the row's have passed (its
    // arguments are there).
    int (*run)(const Options &, const Context &);
    // A command with its own arguments and options, handed what follows its
    // word when that is the first argument (instead of `run`).
    int (*own)(const QStringList &, const Context &);
};

constexpr char kRecordsTakes[] = "%1 takes no argument but server-init, status or find, not %2";

// In the help's order. A row with a second word is taken when the first
// argument is that word; the one without (records) takes the rest.
constexpr Command kCommands[] = {
    {"ports", nullptr, "[--json]", "serial ports, and which answer the tool check", -1, nullptr, nullptr, portsCommand,
     nullptr},
    {"read", nullptr, "[-o FILE]", "every setting -> configuration file (stdout without -o)", 0,
     "%1 takes no argument", "read reads one driver: give one --port", readCommand, nullptr},
    {"write", nullptr, "FILE [--no-verify]", "write what FILE holds, then read it back and compare", 1,
     "%1 takes one argument", nullptr, writeCommand, nullptr},
    {"verify", nullptr, "FILE", "read back and compare; prints each difference", 1, "%1 takes one argument", nullptr,
     verifyCommand, nullptr},
    {"flash", nullptr, "HEX [--entry app|power-on] [--wait-s N] [--allow-outside]",
     "the firmware update, with progress; the driver\n"
     "stays in its bootloader until exit-bootloader.\n"
     "A file with bytes outside the flash areas or\n"
     "past the application area is refused unless\n"
     "--allow-outside is given",
     1, "%1 takes one argument", nullptr, flashCommand, nullptr},
    {"exit-bootloader", nullptr, "", "leave update mode, then write the time stamp", 0, "%1 takes no argument",
     nullptr, exitBootloaderCommand, nullptr},
    {"hexinfo", nullptr, "HEX",
     "image kind, size, checksum and what does not\n"
     "fit, or the load error with its reason and line",
     1, "hexinfo takes one HEX file", nullptr, hexinfoCommand, nullptr},
    {"dim", nullptr, "LEVEL", "drive the output at LEVEL (0..255) now", 1, "%1 takes one argument", nullptr, dimCommand,
     nullptr},
    {"records", "summary", "[--since YYYY-MM-DD] [--db PATH | --server URL] [--json]",
     "the line at a glance: units, yield and units per\n"
     "hour of each station, hour by hour, and the failed\n"
     "steps ranked (default: the last 24 hours); from a\n"
     "station's database, or the whole line's from the\n"
     "records server (exit 3 when it cannot be read)",
     0, kRecordsTakes, nullptr, recordsSummaryCommand, nullptr},
    {"records", nullptr, "[--since YYYY-MM-DD] [--until YYYY-MM-DD] [--csv FILE] [--db PATH | --server URL]",
     "unit records as CSV, row by row, from a station's\n"
     "database or the whole line's from the records\n"
     "server (--until: the first day not included;\n"
     "exit 2 when there are no records yet)",
     0, kRecordsTakes, nullptr, recordsExportCommand, nullptr},
    {"records", "find", "SERIAL|ID [--db PATH | --server URL] [--json]",
     "every record of one unit, oldest first: time,\n"
     "station, port, result, failed step, the job's\n"
     "files and SHA-256s, firmware checksum, read-back\n"
     "values (exit 0 found, 1 not found, 2 and 3 as\n"
     "for records summary)",
     1, kFindTakes, nullptr, recordsFindCommand, nullptr},
    {"records", "server-init", "--server URL [--station-role NAME] [--board-role NAME]",
     "create or migrate the records server's tables,\n"
     "as their owner, and print the GRANT statements\n"
     "the stations' role NAME (orvex_station) needs,\n"
     "and with --board-role those of the line\n"
     "board's read-only role",
     0, kRecordsTakes, nullptr, serverInitCommand, nullptr},
    {"records", "status", "[--server URL] [--db PATH] [--json]",
     "what a station sees of the records server:\n"
     "exit 0 connected with the schema and rights a\n"
     "station needs, 3 unreachable or refused\n"
     "(URL: postgresql://USER@HOST:PORT/DATABASE with\n"
     "sslmode, sslrootcert, sslcert, sslkey,\n"
     "connect_timeout; the password from ~/.pgpass)",
     0, kRecordsTakes, nullptr, serverStatusCommand, nullptr},
    {"rdm", nullptr, "SUBCOMMAND ...",
     "any RDM device on a DMX line, through olad\n"
     "(see 'orvex-cli rdm --help')",
     -1, nullptr, nullptr, nullptr, rdmCommand},
};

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

// "  read [-o FILE]    every setting ...", one row after the other.
QString commandList()
{
    QString out;
    for (const Command &row : kCommands) {
        QString words = QLatin1String(row.name);
        if (row.sub)
            words += QLatin1Char(' ') + QLatin1String(row.sub);
        if (*row.usage)
            words += QLatin1Char(' ') + QLatin1String(row.usage);
        out += helpEntry(words, row.help);
    }
    return out;
}

}  // namespace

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
    return QStringLiteral(R"(Usage: orvex-cli COMMAND [ARGUMENTS] [PORT OPTIONS]

Commands:
%1
Port options:
  --port PATH   use this port (repeatable: every port at once, one worker each)
  --all         every port whose adapter answers the tool check
  (default: the first adapter found)

Other options:
  --json        one JSON result object per port on stdout; a refusal prints
                one object with "result": "refused" and its message
  -h, --help    this text

%2

Exit codes (the worst over all ports):
  0  done
  1  the driver refused, did not answer, or verification found a difference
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
)").arg(commandList(), driver::configHelp());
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
    // Everything a command needs is checked before any port is touched.
    const Command *command = commandFor(o);
    if (!command)
        return usage(o, c, QStringLiteral("unknown command %1").arg(o.command));
    if (command->args >= 0 && o.positional.size() != command->args + (command->sub ? 1 : 0))
        return usage(o, c, QString::fromLatin1(command->argsWrong)
                               .replace(QLatin1String("%1"), o.command)
                               .replace(QLatin1String("%2"), o.positional.join(QLatin1Char(' '))));
    if (command->onePort && (o.all || o.ports.size() > 1))
        return usage(o, c, QLatin1String(command->onePort));
    return command->run(o, c);
}

}  // namespace cli
