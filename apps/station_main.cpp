// orvex-station: the production station.
#include "stationwindow.h"
#include "textonly.h"

#include <QApplication>
#include <QCommandLineParser>

#include <memory>


int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    const std::unique_ptr<QCoreApplication> app(onlyText(argc, argv) ? new QCoreApplication(argc, argv)
                                                                     : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("orvex"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Programs the driver on every connected programming adapter with one job (a\n"
        "configuration file, a HEX file, or both), verifies it by reading it back, and\n"
        "records every unit. Records go to a local database and, when the setting\n"
        "\"records server\" (or --server) names a PostgreSQL server, are copied there too."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The job's configuration file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("The job's firmware (Intel HEX)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption allowOutside(QStringLiteral("allow-outside"),
                                          QStringLiteral("Accept a HEX file with bytes outside the flash areas or past "
                                                         "the application area (shown in the job's summary)."));
    const QCommandLineOption autoOption(QStringLiteral("auto"), QStringLiteral("Start in Auto."));
    const QCommandLineOption records(QStringLiteral("records"), QStringLiteral("The local records database."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The records server, postgresql://USER@HOST:PORT/DATABASE "
                                                   "[?sslmode=verify-full&sslrootcert=FILE] (the password, if "
                                                   "any, in ~/.pgpass; the tables from orvex-cli records "
                                                   "server-init)."),
                                    QStringLiteral("URL"));
    parser.addOptions({config, hex, allowOutside, autoOption, records, server});
    parser.process(*app);

    station::Options options;
    options.configFile = parser.value(config);
    options.hexFile = parser.value(hex);
    options.allowOutside = parser.isSet(allowOutside);
    options.autoStart = parser.isSet(autoOption);
    options.databasePath = parser.value(records);
    options.serverUrl = parser.value(server);
    station::StationWindow window(options);
    window.show();
    return app->exec();
}
