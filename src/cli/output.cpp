// What orvex-cli prints: JSON lines, refusals, the progress line and each
// port's result, in the forms every command shares.
#include "commands.h"
#include "wholefile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace cli {

// Turns finished work into what the user and scripts see: text or JSON on the output stream,
// messages on the error stream, and an exit code. reportPorts drives the end of a command: it maps
// each port's End through exitFor, prints the port with toJsonObject and jsonLine or as text, and
// stores any data read. Requests turned down before any work go through refuse instead. Nothing is
// kept between calls; streams and options arrive through Context and Options.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// new End. The return after the switch answers for a value that matches no case, and counts it as
// failed.
int exitFor(driver::End end)
{
    switch (end) {
    case driver::End::Done:
        return kExitOk;
    case driver::End::Failed:
    case driver::End::Differences:
    case driver::End::Bootloader:
        return kExitFailed;
    case driver::End::NotOpened:
    case driver::End::NoAdapter:
        return kExitNoAdapter;
    case driver::End::Lost:
    case driver::End::Interrupted:
        return kExitLost;
    }
    return kExitFailed;
}

// The message goes to the error stream in both modes; JSON mode adds an object on the output
// stream, with a null operation when no command was recognised. Returning kExitUsage lets a caller
// refuse and leave in one statement.
int refuse(const Context &c, bool json, const QString &operation, const QString &message, bool hint)
{
    c.io.err(QStringLiteral("orvex-cli: %1\n").arg(message) + (hint ? QStringLiteral("Try 'orvex-cli --help'.\n") : QString()));
    if (json)
        c.io.out(jsonLine(QJsonObject{{"operation", operation.isEmpty() ? QJsonValue() : QJsonValue(operation)},
                                      {"result", "refused"},
                                      {"exit_code", kExitUsage},
                                      {"message", message}}));
    return kExitUsage;
}

int usage(const Options &o, const Context &c, const QString &message)
{
    return refuse(c, o.json, o.command, message, true);
}

QString portMessage(const PortResult &r)
{
    if (r.work.end == driver::End::Bootloader)
        return r.work.message + QStringLiteral(": run orvex-cli flash FILE, or orvex-cli exit-bootloader");
    return r.work.message;
}

QJsonObject toJsonObject(const PortResult &r, const QString &operation)
{
    QJsonArray diffs;
    for (const driver::Difference &d : r.work.differences)
        diffs.append(QJsonObject{{"key", d.key}, {"wrote", d.wrote}, {"reports", d.reports}});
    // Fields that do not apply are null rather than absent, so a reader finds the same keys in
    // each object. The duration becomes a double because JSON numbers are held that way; whole
    // milliseconds stay exact up to 2^53.
    QJsonObject o{{"port", r.port},
                  {"operation", operation},
                  {"result", driver::endName(r.work.end)},
                  {"exit_code", exitFor(r.work.end)},
                  {"failed_step", r.work.failedStep.isEmpty() ? QJsonValue() : QJsonValue(r.work.failedStep)},
                  {"message", portMessage(r)},
                  {"state", r.work.end == driver::End::Bootloader ? QJsonValue("bootloader") : QJsonValue()},
                  {"duration_ms", double(r.durationMs)},
                  {"differences", diffs}};
    return o;
}

QString progressLine(const QMap<QString, driver::Progress> &entries, qint64 elapsedMs, bool prefix)
{
    QStringList parts;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const driver::Progress &p = it.value();
        // Integer division rounds down, so 150 of 400 shows 37%. A total of 0 shows 0% instead of
        // dividing by zero.
        const int pct = p.total > 0 ? p.done * 100 / p.total : 0;
        QString eta;
        if (p.done > 0 && p.done < p.total) {
            // Assumes the rest runs at the average speed so far: 25 of 100 done after 30000 ms
            // gives 30000 * 75 / 25 / 1000 = 90 s, shown as "1:30 left". Multiplying first keeps
            // the precision, and the test for done > 0 guards the division.
            const qint64 left = elapsedMs * (p.total - p.done) / p.done / 1000;
            eta = QStringLiteral(" %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
        }
        const int width = 20;
        // Both halves use the same rounded figure, so they add up to the full width: 37% gives 7
        // '#' and 13 '.'.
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

int reportPorts(const Options &o, const Context &c, const QVector<PortResult> &results, bool prefix)
{
    int exit = kExitOk;
    for (const PortResult &r : results) {
        // The numerically largest code wins, so a later port with a lower code cannot hide an
        // earlier failure.
        exit = qMax(exit, exitFor(r.work.end));
        const QString who = prefix || o.json ? r.port + QStringLiteral(": ") : QString();
        if (o.json) {
            c.io.out(jsonLine(toJsonObject(r, o.command)));
        } else {
            for (const driver::Difference &d : r.work.differences)
                c.io.out(who + d.text() + QLatin1Char('\n'));
        }
        // Data without an output file is printed in text mode only; in JSON mode the output stream
        // carries nothing but JSON lines.
        if (!r.data.isEmpty()) {
            if (o.output.isEmpty()) {
                if (!o.json)
                    c.io.out(QString::fromUtf8(r.data));
            } else {
                QString error;
                if (!files::writeWhole(o.output, r.data, &error)) {
                    // The continue skips the closing line below, so a port whose file could not be
                    // written is not announced as done.
                    c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
                    exit = qMax(exit, int(kExitFailed));
                    continue;
                }
            }
        }
        if (r.work.ok())
            c.io.err(QStringLiteral("%1: %2 done in %3 s\n").arg(r.port, o.command).arg(r.durationMs / 1000.0, 0, 'f', 1));
        else if (r.work.end == driver::End::Bootloader)   // what to run names the command
            c.io.err(QStringLiteral("%1: %2\n").arg(r.port, portMessage(r)));
        else
            c.io.err(QStringLiteral("%1: %2 FAILED: %3\n").arg(r.port, o.command, r.work.message));
    }
    return exit;
}

}  // namespace cli
