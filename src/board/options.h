// The board's command line.
#pragma once

#include "snapshot.h"

#include <QString>
#include <QStringList>

namespace board {

struct Options {
    QString serverUrl;
    QString listenAddress = QStringLiteral("127.0.0.1");
    int listenPort = 8080;
    QString tlsCert;
    QString tlsKey;
    Rules rules;   // the stations listed and their states
    int refreshS = 5;
    bool help = false;
    bool version = false;
};

QString usageText();

// Reads the arguments (without the program's name). False with the reason
// for the first bad one; the TLS files are looked at too (checkKeyFile()).
bool parseOptions(const QStringList &args, Options *options, QString *error);

// Why a TLS key file must not be used: missing, unreadable, or readable by
// group or others. Empty when it is fine.
QString checkKeyFile(const QString &path);

}  // namespace board
