// What a records server URL may hold, and how it becomes a connection.
#include "records.h"
#include "rows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

namespace records {

using rows::bind;
using rows::exec;
using rows::fromQuery;
using rows::insertSql;
using rows::kColumns;
using rows::newConnectionName;

namespace {

const QString kPasswordAdvice = QStringLiteral(
    "the records server URL holds a password: put it into ~/.pgpass instead "
    "(HOST:PORT:DATABASE:USER:PASSWORD, mode 600), never into the settings");

// libpq's quoting of a connection option value: in single quotes, with a
// backslash before ' and \.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

}  // namespace

bool parseServerUrl(const QString &url, ServerAddress *address, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    // A password is refused before anything else, so that no message about
    // the rest of the URL ever carries it.
    if (u.isValid() && !u.password().isEmpty()) {
        *error = kPasswordAdvice;
        return false;
    }
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres"))
        || u.host().isEmpty() || u.path().size() < 2 || u.path().indexOf(QLatin1Char('/'), 1) >= 0) {
        *error = QStringLiteral("the records server must be a URL postgresql://USER@HOST:PORT/DATABASE");
        return false;
    }
    const QUrlQuery query(u);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == QLatin1String("password")) {
            *error = kPasswordAdvice;
            return false;
        }
    }
    static const QStringList allowed = {QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
                                        QStringLiteral("sslcert"), QStringLiteral("sslkey"),
                                        QStringLiteral("connect_timeout")};
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"),
                                      QStringLiteral("verify-full")};
    QStringList seen;
    QString options;
    bool timeout = false;
    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
        if (!allowed.contains(key)) {
            *error = QStringLiteral("the records server URL has the key \"%1\", which is not taken here "
                                    "(only %2)")
                         .arg(key, allowed.join(QStringLiteral(", ")));
            return false;
        }
        if (seen.contains(key)) {
            *error = QStringLiteral("the records server URL gives %1 twice").arg(key);
            return false;
        }
        seen.append(key);
        // The QPSQL driver turns every ';' into a space, and a control
        // character has no place in a file name or a mode.
        bool plain = !value.isEmpty() && !value.contains(QLatin1Char(';'));
        for (const QChar ch : value)
            plain = plain && ch.unicode() >= 0x20 && ch.unicode() != 0x7f;
        if (!plain) {
            *error = QStringLiteral("the records server URL's %1 must be a value without ';' or control "
                                    "characters")
                         .arg(key);
            return false;
        }
        if (key == QLatin1String("sslmode") && !modes.contains(value)) {
            *error = QStringLiteral("the records server URL's sslmode must be one of %1, not %2")
                         .arg(modes.join(QStringLiteral(", ")), value);
            return false;
        }
        if (key == QLatin1String("connect_timeout")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 1 || seconds > 600) {
                *error = QStringLiteral("the records server URL's connect_timeout must be 1..600 seconds, not %1")
                             .arg(value);
                return false;
            }
            timeout = true;
        }
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += key + QLatin1Char('=') + quoted(value);
    }
    if (!timeout)
        options += QString(options.isEmpty() ? QString() : QStringLiteral(";")) + QStringLiteral("connect_timeout=3");
    address->host = u.host();
    address->port = u.port(5432);
    address->database = u.path().mid(1);
    address->user = u.userName();
    address->connectOptions = options;
    return true;
}

void addServerConnection(const QString &connection, const ServerAddress &address, const QString &applicationName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setDatabaseName(address.database);
    db.setUserName(address.user);
    QString options = address.connectOptions;
    if (!applicationName.isEmpty()) {
        QString name = applicationName;
        name.replace(QLatin1Char(';'), QLatin1Char(' '));
        options += QStringLiteral(";application_name=") + quoted(name);
    }
    db.setConnectOptions(options);
}
bool Copier::parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user, QString *error)
{
    ServerAddress a;
    if (!parseServerUrl(url, &a, error))
        return false;
    *host = a.host;
    *port = a.port;
    *database = a.database;
    *user = a.user;
    return true;
}

QString Copier::shownUrl(const QString &url)
{
    // Built from its parts, so that a password can never come through, in
    // the user info or in the query.
    const QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty())
        return QStringLiteral("(not a server URL)");
    QUrl shown;
    shown.setScheme(u.scheme());
    shown.setUserName(u.userName());
    shown.setHost(u.host());
    shown.setPort(u.port());
    shown.setPath(u.path());
    QUrlQuery query(u);
    QUrlQuery kept;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!item.first.contains(QLatin1String("pass"), Qt::CaseInsensitive))
            kept.addQueryItem(item.first, item.second);
    }
    shown.setQuery(kept);
    return shown.toString();
}

}  // namespace records
