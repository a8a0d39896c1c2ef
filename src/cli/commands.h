// The parts of orvex-cli that its command table (cli.cpp) holds together:
// the options as parsed, the commands' handlers, and the output every
// command shares. Not part of the console program's face (cli.h).
#pragma once

#include "cli.h"
#include "firmware.h"
#include "session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace cli {

// The options of orvex-cli's commands (the rdm command has its own): each a
// bit of a command's column in the table.
enum Opt : unsigned {
    kNoOption = 0,
    kPort = 1u << 0,
    kAllPorts = 1u << 1,
    kEntry = 1u << 2,
    kWaitS = 1u << 3,
    kAllowOutside = 1u << 4,
    kNoVerify = 1u << 5,
    kSince = 1u << 6,
    kUntil = 1u << 7,
    kOutput = 1u << 8,
    kCsv = 1u << 9,
    kServer = 1u << 10,
    kDb = 1u << 11,
    kStationRole = 1u << 12,
    kBoardRole = 1u << 13,
    kJson = 1u << 14,
    kDryRun = 1u << 15,
    kConfig = 1u << 16,
    kHex = 1u << 17,
    kName = 1u << 18,
    kNote = 1u << 19,
    kSerials = 1u << 20,
    kSerialRequired = 1u << 21,
    kLabel = 1u << 22,
    kPrinter = 1u << 23,
    kLabelOn = 1u << 24,
    kJob = 1u << 25,
    kOnlyBoard = 1u << 26,
};

// The port options, which every command that works on adapters takes.
constexpr unsigned kOnPorts = kPort | kAllPorts;
// The options every command takes: --json (its results, and its refusals,
// as JSON objects).
constexpr unsigned kEveryCommand = kJson;

// A command line as parsed: its words, and the options given with their values.
struct Options {
    QString command;
    QStringList positional;
    unsigned given = 0;   // the options given (Opt)
    QVector<QPair<unsigned, QString>> typed;   // each option as written, in order
    QStringList ports;
    bool all = false;
    bool json = false;
    bool noVerify = false;
    bool allowOutside = false;   // flash: a file whose bytes do not all fit
    bool dryRun = false;         // records reconcile: count only, copy nothing
    bool onlyBoard = false;      // records server-init: the board's grants alone, the tables left as they are
    QString output;              // read -o, records --csv
    driver::firmware::Entry entry = driver::firmware::Entry::Application;
    QString since;      // records
    QString until;      // records: the first day not included
    QString database;   // records: another database than the station's
    QString server;     // records server-init, status, reconcile: the records server's URL
    QString stationRole = QStringLiteral("orvex_station");   // records server-init
    QString boardRole;   // records server-init: the line board's role, when given
    int waitSeconds = 10;
    // job seal: the job's files and rules; records label: the label.
    QString config;
    QString hex;
    QString name;
    QString note;
    QString serials;
    bool serialRequired = false;
    QString label;       // a label template
    QString printer;     // zpl://HOST[:PORT], cups://QUEUE, pdf:FOLDER
    bool labelEveryUnit = false;
    QString job;         // records label: the sealed job whose label is printed
};

// The commands' handlers, each called once the table's checks have passed
// (the arguments counted, no option it does not take, the ones it needs given).
// On adapters (adaptercommands.cpp):
int portsCommand(const Options &o, const Context &c);
int readCommand(const Options &o, const Context &c);
int writeCommand(const Options &o, const Context &c);
int verifyCommand(const Options &o, const Context &c);
int flashCommand(const Options &o, const Context &c);
int exitBootloaderCommand(const Options &o, const Context &c);
int hexinfoCommand(const Options &o, const Context &c);
int dimCommand(const Options &o, const Context &c);
// On unit records (recordscommands.cpp):
int recordsSummaryCommand(const Options &o, const Context &c);
int recordsExportCommand(const Options &o, const Context &c);
int recordsFindCommand(const Options &o, const Context &c);
int serverInitCommand(const Options &o, const Context &c);
int serverStatusCommand(const Options &o, const Context &c);
int recordsReconcileCommand(const Options &o, const Context &c);
int recordsLabelCommand(const Options &o, const Context &c);
// On sealed jobs (jobcommands.cpp):
int jobSealCommand(const Options &o, const Context &c);
int jobCheckCommand(const Options &o, const Context &c);

// records find's usage error: the count of its arguments (the table's
// check) or a blank one.
constexpr char kFindTakes[] = "records find takes one serial or record id";

// The output (output.cpp).

// One JSON object on a line of its own: the form of every --json output.
QString jsonLine(const QJsonObject &object);

// The exit code of an adapter's work: the severity order of the exit codes.
int exitFor(driver::End end);

// Every refusal before any I/O: the message on stderr and, under --json, one
// object on stdout. `json` is taken from the raw arguments when they could
// not be parsed, so that a refusal of the arguments themselves is JSON too.
int refuse(const Context &c, bool json, const QString &operation, const QString &message, bool hint = false);
// A usage error: refuse() with the hint to the help.
int usage(const Options &o, const Context &c, const QString &message);

// What one port did.
struct PortResult {
    QString port;
    driver::Result work;   // how the work ended, and why
    qint64 durationMs = 0;
    QByteArray data;       // what `read` produced
};

// What a port's result tells a person: its message, and for a driver in its
// bootloader the commands that bring it back.
QString portMessage(const PortResult &r);

// A port's result as --json prints it.
QJsonObject toJsonObject(const PortResult &r, const QString &operation);

// The progress of every port on one line: "[####......] 40% Writing ... 3/8
// 0:12 left", each port's prefixed with its name when `prefix`.
QString progressLine(const QMap<QString, driver::Progress> &entries, qint64 elapsedMs, bool prefix);

// Each port's result: its data (stdout or the -o file), its differences
// and its last line on stderr; the exit code is the worst of them.
int reportPorts(const Options &o, const Context &c, const QVector<PortResult> &results, bool prefix);

}  // namespace cli
