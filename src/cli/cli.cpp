#include "cli.h"
#include "rdmcommand.h"

#include "firmware.h"
#include "program.h"
#include "records.h"
#include "uart_drv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSerialPort>
#include <QThread>

#include <memory>

namespace cli {

using driver::Outcome;

QString helpText()
{
    return QStringLiteral(R"(Usage: orvex-cli COMMAND [ARGUMENTS] [PORT OPTIONS]

Commands:
  ports [--json]                     serial ports, and which answer the tool check
  read [-o FILE]                     every setting -> configuration file (stdout without -o)
  write FILE [--no-verify]           write what FILE holds, then read it back and compare
  verify FILE                        read back and compare; prints each difference
  flash HEX [--entry app|power-on] [--wait-s N]
                                     the firmware update, with progress
  exit-bootloader                    leave update mode, then write the time stamp
  hexinfo HEX                        image kind, size and checksum, or the load error
  dim LEVEL                          drive the output at LEVEL (0..255) now
  records [--since YYYY-MM-DD] [--csv FILE] [--db PATH]
                                     the production station's unit records as CSV
  rdm SUBCOMMAND ...                 any RDM device on a DMX line, through olad
                                     (see 'orvex-cli rdm --help')

Port options:
  --port PATH   use this port (repeatable: every port at once, one worker each)
  --all         every port whose adapter answers the tool check
  (default: the first adapter found)

Other options:
  --json        one JSON result object per port on stdout
  -h, --help    this text

Configuration file (JSON, UTF-8): "format": "orvex-driver-config", "version": 1,
and any of "operating_mode" ("single"|"multiple"), "default_level" and
"address" (1 value in single mode, 3 in multiple), "output_current_mA" (3
values 700..2000), "otp_celsius" (70..120), "lumen" {"enabled", "points" (8 x
[kHours, percent]), "operating_hours" (optional)}, "timer_dim" {"mode"
(disable|fixed|midnight-centric|ratio-rescale), "midnight_shift_min", "steps"
(5 x {"time": "HH:MM", "percent", "fade_s"})}. Only what the file holds is
written and verified; a file with any error is refused whole and nothing is sent.

Exit codes (the worst over all ports):
  0  done
  1  the driver refused, did not answer, or verification found a difference
  2  usage error or a refused file (nothing was sent)
  3  no adapter found, or the port could not be opened (missing, busy, no permission)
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
)");
}

namespace {

QStringList extraPorts()
{
    QStringList names;
    const QString extra = qEnvironmentVariable("ORVEX_EXTRA_PORTS");
    for (const QString &pattern : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QFileInfo info(pattern);
        const QStringList matches = QDir(info.path()).entryList({info.fileName()}, QDir::System | QDir::Files, QDir::Name);
        for (const QString &m : matches) {
            const QString path = QDir(info.path()).filePath(m);
            if (!names.contains(path))
                names.append(path);
        }
    }
    return names;
}

}  // namespace

QStringList listPorts()
{
    QStringList names = systemPortNames();
    for (const QString &path : extraPorts()) {
        if (!names.contains(path))
            names.append(path);
    }
    return names;
}

QByteArray portsSignature()
{
    return systemPortSignature() + '|' + extraPorts().join(QLatin1Char('|')).toUtf8();
}

namespace {

struct Options {
    QString command;
    QStringList positional;
    QStringList ports;
    bool all = false;
    bool json = false;
    bool noVerify = false;
    QString output;
    driver::firmware::Entry entry = driver::firmware::Entry::Application;
    QString since;      // records
    QString database;   // records: another database than the station's
    int waitSeconds = 10;
};

// What one port did.
struct PortResult {
    QString port;
    int exit = kExitOk;
    QString result = QStringLiteral("ok");   // ok, failed, differences, not opened, interrupted, lost
    QString failedStep;
    QString message;
    qint64 durationMs = 0;
    QVector<driver::Difference> differences;
    QByteArray data;   // what `read` produced
};

int exitFor(const driver::RunResult &r)
{
    if (r.cancelled || r.outcome == Outcome::LostConnection)
        return kExitLost;
    return r.ok() ? kExitOk : kExitFailed;
}

// Progress of every port: the latest for the line on a terminal, and each
// change of stage for the plain lines otherwise.
class Board
{
public:
    void set(const QString &port, const driver::Progress &p)
    {
        QMutexLocker lock(&mutex_);
        driver::Progress &last = latest_[port];
        if (last.stage != p.stage)
            stages_.append(port + QStringLiteral(": ") + p.stage);
        last = p;
    }
    QMap<QString, driver::Progress> latest()
    {
        QMutexLocker lock(&mutex_);
        return latest_;
    }
    QStringList takeStages()
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        out.swap(stages_);
        return out;
    }

private:
    QMutex mutex_;
    QMap<QString, driver::Progress> latest_;
    QStringList stages_;
};

// One adapter: its own thread, which creates, uses and destroys its port.
class Worker : public QThread
{
public:
    using Job = std::function<void(driver::Runner &, PortResult &)>;

    Worker(const QString &port, Job job, const Context &context, Board *board, QMutex *promptLock)
        : port_(port), job_(std::move(job)), context_(context), board_(board), promptLock_(promptLock)
    {
        result.port = port;
    }

    PortResult result;

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        driver::OpenError why = driver::OpenError::None;
        std::unique_ptr<QSerialPort> port = driver::openPort(port_, &why);
        if (!port) {
            result.exit = kExitNoAdapter;
            result.result = QStringLiteral("not opened");
            result.message = driver::describe(why);
        } else {
            driver::SerialLink link(port.get());
            driver::Runner runner(link, context_.cancel);
            runner.onProgress = [this](const driver::Progress &p) { board_->set(port_, p); };
            runner.prompt = [this](const QString &text) { return prompt(text); };
            const Outcome check = runner.exchange(driver::toolCheckStep());
            if (check == Outcome::LostConnection) {
                result.exit = kExitLost;
                result.result = QStringLiteral("lost");
                result.message = QStringLiteral("the port failed at the tool check");
            } else if (check != Outcome::Ok) {
                result.exit = kExitNoAdapter;
                result.result = QStringLiteral("not opened");
                result.message = QStringLiteral("no programming adapter answers on this port (%1)").arg(driver::describe(check));
            } else {
                job_(runner, result);
            }
            port->close();
        }
        result.durationMs = clock.elapsed();
    }

private:
    bool prompt(const QString &text)
    {
        QMutexLocker lock(promptLock_);
        const Io &io = context_.io;
        if (io.inIsTerminal && io.readLine) {
            io.err(QStringLiteral("%1: %2 - then press Enter\n").arg(port_, text));
            io.readLine();
        } else {
            io.err(QStringLiteral("%1: %2 - going on in %3 s\n").arg(port_, text).arg(waitSeconds));
            for (int ms = 0; ms < waitSeconds * 1000; ms += 50) {
                if (context_.cancel && context_.cancel->load())
                    return false;
                QThread::msleep(50);
            }
        }
        return !(context_.cancel && context_.cancel->load());
    }

public:
    int waitSeconds = 10;

private:
    QString port_;
    Job job_;
    const Context &context_;
    Board *board_;
    QMutex *promptLock_;
};

void takeRun(const driver::RunResult &r, PortResult &out)
{
    out.exit = qMax(out.exit, exitFor(r));
    if (r.ok())
        return;
    out.result = r.cancelled ? QStringLiteral("interrupted")
        : r.outcome == Outcome::LostConnection ? QStringLiteral("lost") : QStringLiteral("failed");
    out.failedStep = r.failedWhat;
    out.message = driver::describeFailure(r);
}

// Reads back what `wanted` holds and compares; false when the run failed.
void verify(driver::Runner &runner, const driver::Config &wanted, qint64 sinceWriteSeconds, PortResult &out)
{
    const driver::RunResult r = runner.run(driver::readPlan(wanted));
    takeRun(r, out);
    if (!r.ok())
        return;
    out.differences = driver::compare(wanted, r.values, sinceWriteSeconds);
    if (!out.differences.isEmpty()) {
        out.exit = qMax(out.exit, int(kExitFailed));
        out.result = QStringLiteral("differences");
        out.message = QStringLiteral("%1 value(s) differ").arg(out.differences.size());
    }
}

QJsonObject toJsonObject(const PortResult &r, const QString &operation)
{
    QJsonArray diffs;
    for (const driver::Difference &d : r.differences)
        diffs.append(QJsonObject{{"key", d.key}, {"wrote", d.wrote}, {"reports", d.reports}});
    QJsonObject o{{"port", r.port},
                  {"operation", operation},
                  {"result", r.result},
                  {"exit_code", r.exit},
                  {"failed_step", r.failedStep.isEmpty() ? QJsonValue() : QJsonValue(r.failedStep)},
                  {"message", r.message},
                  {"duration_ms", double(r.durationMs)},
                  {"differences", diffs}};
    return o;
}

QString progressLine(const QMap<QString, driver::Progress> &entries, qint64 elapsedMs, bool prefix)
{
    QStringList parts;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const driver::Progress &p = it.value();
        const int pct = p.total > 0 ? p.done * 100 / p.total : 0;
        QString eta;
        if (p.done > 0 && p.done < p.total) {
            const qint64 left = elapsedMs * (p.total - p.done) / p.done / 1000;
            eta = QStringLiteral(" %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
        }
        const int width = 20;
        const QString bar = QString(pct * width / 100, QLatin1Char('#')) + QString(width - pct * width / 100, QLatin1Char('.'));
        parts.append(QStringLiteral("%1[%2] %3% %4 %5/%6%7")
                         .arg(prefix ? it.key() + QLatin1Char(' ') : QString(), bar)
                         .arg(pct)
                         .arg(p.stage)
                         .arg(p.stageDone)
                         .arg(p.stageTotal)
                         .arg(eta));
    }
    return parts.join(QStringLiteral(" | "));
}

// Opens a port, sends the tool check and closes it again. When the port
// does not open, *why says why and the outcome is a lost connection.
Outcome probe(const QString &name, const std::atomic<bool> *cancel, driver::OpenError *why)
{
    std::unique_ptr<QSerialPort> port = driver::openPort(name, why);
    if (!port)
        return Outcome::LostConnection;
    driver::SerialLink link(port.get());
    return driver::Runner(link, cancel).exchange(driver::toolCheckStep());
}

// Finds the ports a command works on; false (with a message) when none.
bool resolvePorts(const Options &o, const Context &c, QStringList *ports, QString *error)
{
    if (!o.ports.isEmpty()) {
        *ports = o.ports;
        return true;
    }
    const QStringList listed = c.lister();
    for (const QString &name : listed) {
        driver::OpenError why = driver::OpenError::None;
        if (probe(name, c.cancel, &why) == Outcome::Ok) {
            ports->append(name);
            if (!o.all)
                break;
        }
    }
    if (ports->isEmpty()) {
        *error = listed.isEmpty() ? QStringLiteral("no serial port found (is the adapter plugged in?)")
                                  : QStringLiteral("no programming adapter answers on %1").arg(listed.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

int usage(const Context &c, const QString &message)
{
    c.io.err(QStringLiteral("orvex-cli: %1\nTry 'orvex-cli --help'.\n").arg(message));
    return kExitUsage;
}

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
        } else if (a == QLatin1String("--since")) {
            if (!value(&o->since))
                return false;
        } else if (a == QLatin1String("--db")) {
            if (!value(&o->database))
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

int ports(const Options &o, const Context &c)
{
    int answering = 0;
    const QStringList listed = c.lister();
    for (const QString &name : listed) {
        driver::OpenError why = driver::OpenError::None;
        const Outcome check = probe(name, c.cancel, &why);
        const bool answers = check == Outcome::Ok;
        const QString state = why != driver::OpenError::None ? driver::describe(why)
            : answers ? QStringLiteral("adapter answers")
                      : QStringLiteral("no adapter (%1)").arg(driver::describe(check));
        answering += answers ? 1 : 0;
        if (o.json)
            c.io.out(QString::fromUtf8(QJsonDocument(QJsonObject{{"port", name}, {"answers", answers}, {"state", state}})
                                           .toJson(QJsonDocument::Compact))
                     + QLatin1Char('\n'));
        else
            c.io.out(QStringLiteral("%1\t%2\n").arg(name, state));
    }
    if (listed.isEmpty())
        c.io.err(QStringLiteral("orvex-cli: no serial port found\n"));
    return answering > 0 ? kExitOk : kExitNoAdapter;
}

int records(const Options &o, const Context &c)
{
    if (!o.positional.isEmpty())
        return usage(c, QStringLiteral("records takes no argument"));
    QDateTime since(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    if (!o.since.isEmpty()) {
        const QDate day = QDate::fromString(o.since, Qt::ISODate);
        if (!day.isValid())
            return usage(c, QStringLiteral("--since takes a date YYYY-MM-DD, not %1").arg(o.since));
        since = QDateTime(day, QTime(0, 0), Qt::UTC);
    }
    const QString path = o.database.isEmpty() ? station::defaultDatabasePath() : o.database;
    if (!QFileInfo::exists(path)) {
        c.io.err(QStringLiteral("orvex-cli: no records at %1\n").arg(path));
        return kExitNoAdapter;
    }
    station::LocalRecords local(path);
    QString error;
    if (!local.open(&error)) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(path, error));
        return kExitFailed;
    }
    const QVector<station::Record> found =
        local.between(since, QDateTime::currentDateTimeUtc().addYears(100), &error);
    if (!error.isEmpty()) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(path, error));
        return kExitFailed;
    }
    const QByteArray csv = station::toCsv(found);
    if (o.output.isEmpty()) {
        c.io.out(QString::fromUtf8(csv));
    } else {
        QSaveFile file(o.output);
        if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
            c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(o.output, file.errorString()));
            return kExitFailed;
        }
    }
    c.io.err(QStringLiteral("%1 record(s) from %2\n").arg(found.size()).arg(path));
    return kExitOk;
}

int hexinfo(const Options &o, const Context &c)
{
    if (o.positional.size() != 1)
        return usage(c, QStringLiteral("hexinfo takes one HEX file"));
    QString error;
    const std::optional<hexfile::Selection> image = driver::firmware::loadImage(o.positional.first(), &error);
    if (!image) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(o.positional.first(), error));
        return kExitUsage;
    }
    if (o.json)
        c.io.out(QString::fromUtf8(QJsonDocument(QJsonObject{{"file", o.positional.first()},
                                                             {"kind", driver::firmware::kindText(image->HexFileType)},
                                                             {"size", image->sizeText},
                                                             {"checksum", image->checksumText}})
                                       .toJson(QJsonDocument::Compact))
                 + QLatin1Char('\n'));
    else
        c.io.out(QStringLiteral("%1\nSize: %2\nChecksum: %3\n")
                     .arg(driver::firmware::kindText(image->HexFileType), image->sizeText, image->checksumText));
    return kExitOk;
}

}  // namespace

int run(const QStringList &arguments, const Context &c)
{
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("rdm"))
        return rdmCommand(arguments.mid(1), c);
    Options o;
    QString error;
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        c.io.out(helpText());
        return kExitOk;
    }
    if (!parse(arguments, &o, &error))
        return usage(c, error);
    if (o.command.isEmpty())
        return usage(c, QStringLiteral("no command given"));
    if (o.command == QLatin1String("ports"))
        return ports(o, c);
    if (o.command == QLatin1String("hexinfo"))
        return hexinfo(o, c);
    if (o.command == QLatin1String("records"))
        return records(o, c);

    // Everything a command needs is checked before any port is touched.
    Worker::Job job;
    const int expectedArgs = (o.command == QLatin1String("read") || o.command == QLatin1String("exit-bootloader")) ? 0 : 1;
    if (o.command != QLatin1String("read") && o.command != QLatin1String("write") && o.command != QLatin1String("verify")
        && o.command != QLatin1String("flash") && o.command != QLatin1String("exit-bootloader")
        && o.command != QLatin1String("dim"))
        return usage(c, QStringLiteral("unknown command %1").arg(o.command));
    if (o.positional.size() != expectedArgs)
        return usage(c, expectedArgs ? QStringLiteral("%1 takes one argument").arg(o.command)
                                     : QStringLiteral("%1 takes no argument").arg(o.command));
    if (o.command == QLatin1String("read")) {
        if (o.all || o.ports.size() > 1)
            return usage(c, QStringLiteral("read reads one driver: give one --port"));
        job = [](driver::Runner &runner, PortResult &out) {
            driver::Plan mode;
            mode.append(driver::readStep(driver::kOperatingMode));
            mode.steps.first().key = QStringLiteral("operating_mode");
            driver::RunResult r = runner.run(mode);
            takeRun(r, out);
            if (!r.ok())
                return;
            const quint32 value = r.values.value(QStringLiteral("operating_mode"));
            const driver::Config shape = driver::fullShape(value == 1 ? 1 : 0);
            r = runner.run(driver::readPlan(shape));
            takeRun(r, out);
            if (!r.ok())
                return;
            driver::Config config;
            QString why;
            if (!driver::fromValues(shape, r.values, &config, &why)) {
                out.exit = kExitFailed;
                out.result = QStringLiteral("failed");
                out.message = why;
                return;
            }
            out.data = driver::toJson(config);
        };
    } else if (o.command == QLatin1String("write") || o.command == QLatin1String("verify")) {
        const std::optional<driver::Config> config = driver::loadConfigFile(o.positional.first(), &error);
        if (!config) {
            c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
            return kExitUsage;
        }
        const bool write = o.command == QLatin1String("write");
        const bool check = !write || !o.noVerify;
        job = [config = *config, write, check](driver::Runner &runner, PortResult &out) {
            QElapsedTimer sinceWrite;
            sinceWrite.start();
            if (write) {
                const driver::RunResult r = runner.run(driver::writePlan(config));
                takeRun(r, out);
                if (!r.ok())
                    return;
            }
            if (check)
                verify(runner, config, sinceWrite.elapsed() / 1000 + 1, out);
        };
    } else if (o.command == QLatin1String("flash")) {
        const std::optional<hexfile::Selection> image = driver::firmware::loadImage(o.positional.first(), &error);
        if (!image) {
            c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(o.positional.first(), error));
            return kExitUsage;
        }
        const driver::Plan plan = driver::firmware::updatePlan(*image, o.entry);
        job = [plan](driver::Runner &runner, PortResult &out) { takeRun(runner.run(plan), out); };
    } else if (o.command == QLatin1String("exit-bootloader")) {
        job = [](driver::Runner &runner, PortResult &out) { takeRun(runner.run(driver::firmware::exitPlan()), out); };
    } else if (o.command == QLatin1String("dim")) {
        bool ok = false;
        const int level = o.positional.first().toInt(&ok);
        if (!ok || level < 0 || level > 255)
            return usage(c, QStringLiteral("LEVEL must be a whole number 0..255, not %1").arg(o.positional.first()));
        job = [level](driver::Runner &runner, PortResult &out) {
            driver::Plan plan;
            plan.append(driver::dimStep(quint8(level)));
            takeRun(runner.run(plan), out);
        };
    }

    QStringList portList;
    if (!resolvePorts(o, c, &portList, &error)) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
        return kExitNoAdapter;
    }

    Board board;
    QMutex promptLock;
    std::vector<std::unique_ptr<Worker>> workers;
    for (const QString &port : portList) {
        workers.push_back(std::make_unique<Worker>(port, job, c, &board, &promptLock));
        workers.back()->waitSeconds = o.waitSeconds;
        workers.back()->start();
    }
    const bool prefix = portList.size() > 1;
    QElapsedTimer clock;
    clock.start();
    bool lineShown = false;
    for (;;) {
        bool running = false;
        for (auto &w : workers)
            running = running || !w->wait(0);
        if (c.io.errIsTerminal) {
            const QMap<QString, driver::Progress> latest = board.latest();
            if (!latest.isEmpty()) {
                c.io.err(QStringLiteral("\r\x1b[K") + progressLine(latest, clock.elapsed(), prefix));
                lineShown = true;
            }
        } else {
            for (const QString &line : board.takeStages())
                c.io.err(line + QLatin1Char('\n'));
        }
        if (!running)
            break;
        QThread::msleep(100);
    }
    if (lineShown)
        c.io.err(QStringLiteral("\n"));

    int exit = kExitOk;
    for (auto &w : workers) {
        const PortResult &r = w->result;
        exit = qMax(exit, r.exit);
        const QString who = prefix || o.json ? r.port + QStringLiteral(": ") : QString();
        if (o.json) {
            c.io.out(QString::fromUtf8(QJsonDocument(toJsonObject(r, o.command)).toJson(QJsonDocument::Compact))
                     + QLatin1Char('\n'));
        } else {
            for (const driver::Difference &d : r.differences)
                c.io.out(who + d.text() + QLatin1Char('\n'));
        }
        if (!r.data.isEmpty()) {
            if (o.output.isEmpty()) {
                if (!o.json)
                    c.io.out(QString::fromUtf8(r.data));
            } else {
                QSaveFile file(o.output);
                if (!file.open(QIODevice::WriteOnly) || file.write(r.data) != r.data.size() || !file.commit()) {
                    c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(o.output, file.errorString()));
                    exit = qMax(exit, int(kExitFailed));
                    continue;
                }
            }
        }
        if (r.exit == kExitOk)
            c.io.err(QStringLiteral("%1: %2 done in %3 s\n").arg(r.port, o.command).arg(r.durationMs / 1000.0, 0, 'f', 1));
        else
            c.io.err(QStringLiteral("%1: %2 FAILED: %3\n").arg(r.port, o.command, r.message));
    }
    return exit;
}

}  // namespace cli
