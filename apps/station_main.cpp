// orvex-station: the production station.
#include "stationwindow.h"
#include "textonly.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>


// Turns the command line into one set of options and runs the station window on it until the event
// loop ends. The files, the database path and the server address are handed on as typed, without
// being opened or checked here. The one rule enforced at this point is that a sealed job excludes
// the options naming loose files, and breaking it ends the program before a window exists.
int main(int argc, char *argv[])
{
    // Both settings have to come before the application object, which reads them while it is being
    // built.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Help and version are answered by process() below, for which a core application is enough; it
    // lets them work on a machine without a display.
    const std::unique_ptr<QCoreApplication> app(onlyText(argc, argv) ? new QCoreApplication(argc, argv)
                                                                     : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    // Qt derives the default location of QSettings from the organization and application names, so
    // both are set before the window is made, and changing either would move that location.
    QCoreApplication::setOrganizationName(QStringLiteral("orvex"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Programs the driver on every connected programming adapter with one job (a\n"
        "configuration file, a HEX file, or both; or a job sealed by orvex-cli job seal,\n"
        "which adds the serial rules and a label for every unit), verifies it by reading\n"
        "it back, and records every unit. Records go to a local database and, when the\n"
        "setting \"records server\" (or --server) names a PostgreSQL server, are copied\n"
        "there too."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The job's configuration file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("The job's firmware (Intel HEX)."),
                                 QStringLiteral("FILE"));
    // Declared without a value name, which makes it a plain switch to be asked with isSet(), like
    // --locked and --auto.
    const QCommandLineOption allowOutside(QStringLiteral("allow-outside"),
                                          QStringLiteral("Accept a HEX file with bytes outside the flash areas or past "
                                                         "the application area (shown in the job's summary)."));
    const QCommandLineOption job(QStringLiteral("job"),
                                 QStringLiteral("A sealed job (orvex-cli job seal): its files are checked against "
                                                "their SHA-256 at start and before every unit."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption locked(QStringLiteral("locked"),
                                    QStringLiteral("Nothing in the window changes the job, the serials, the station's "
                                                   "name or the records server (also the setting locked=true); "
                                                   "unlocked by starting again without it."));
    const QCommandLineOption autoOption(QStringLiteral("auto"), QStringLiteral("Start in Auto."));
    const QCommandLineOption records(QStringLiteral("records"), QStringLiteral("The local records database."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The records server, postgresql://USER@HOST:PORT/DATABASE "
                                                   "[?sslmode=verify-full&sslrootcert=FILE] (the password, if "
                                                   "any, in ~/.pgpass; the tables from orvex-cli records "
                                                   "server-init)."),
                                    QStringLiteral("URL"));
    // Every option must be known to the parser before process(), which ends the program with a
    // message when it meets an unknown one.
    parser.addOptions({config, hex, allowOutside, job, locked, autoOption, records, server});
    parser.process(*app);
    // A job together with even one of the three is refused with exit code 2. The remaining
    // options, such as --locked, --auto, --records and --server, may accompany it.
    if (parser.isSet(job) && (parser.isSet(config) || parser.isSet(hex) || parser.isSet(allowOutside))) {
        std::fputs("orvex-station: --job names the job's files itself: --config, --hex and --allow-outside "
                   "are not taken with it\n", stderr);
        return 2;
    }

    station::Options options;
    // An option that was not given arrives as an empty string, here and in the other text fields.
    options.configFile = parser.value(config);
    options.hexFile = parser.value(hex);
    options.allowOutside = parser.isSet(allowOutside);
    options.jobFile = parser.value(job);
    // False means only that the option was absent; according to its help text, the stored setting
    // can lock the station as well.
    options.locked = parser.isSet(locked);
    options.autoStart = parser.isSet(autoOption);
    options.databasePath = parser.value(records);
    options.serverUrl = parser.value(server);
    // Declared after the application object, so it is destroyed before it, as Qt requires of
    // widgets.
    station::StationWindow window(options);
    window.show();
    return app->exec();
}
