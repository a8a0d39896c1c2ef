// What a records server URL may hold, and how it becomes a connection.
#include "records.h"
#include "rows.h"

#include <QDir>
#include <QSqlDriver>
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

#include <arpa/inet.h>
#include <libpq-fe.h>

namespace records {

using rows::bind;
using rows::exec;
using rows::fromQuery;
using rows::insertSql;
using rows::kColumns;
using rows::newConnectionName;

namespace {

// Given for both places a password can stand in, USER:PASSWORD@ and a password= item in the query.
// The text is fixed, so it carries nothing from the URL.
const QString kPasswordAdvice = QStringLiteral(
    "the records server URL holds a password: put it into ~/.pgpass instead "
    "(HOST:PORT:DATABASE:USER:PASSWORD, mode 600), never into the settings");

// The answer to any URL whose overall shape is wrong, shared by parseServerUrl and, for a single
// empty host, parseHosts.
const QString kForm = QStringLiteral(
    "the records server must be a URL postgresql://USER@HOST:PORT/DATABASE (several hosts, which libpq tries in "
    "turn: postgresql://USER@HOST:PORT,HOST:PORT/DATABASE)");

// The values of target_session_attrs that libpq takes.
const QStringList kSessionAttrs = {QStringLiteral("any"),     QStringLiteral("read-write"),
                                   QStringLiteral("read-only"), QStringLiteral("primary"),
                                   QStringLiteral("standby"), QStringLiteral("prefer-standby")};

// libpq's quoting of a connection option value: in single quotes, with a
// backslash before ' and \.
QString quoted(QString value)
{
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash put
    // before a quote would itself be doubled: a'b would end as a\\'b, where the quote closes the
    // value early.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// Undoes %XX only; a '+' stays a plus sign and does not become a space. Callers cut the text at
// its separators first and decode afterwards, so an encoded separator stays part of the value.
QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// A URL cut into its parts as libpq reads them: scheme://[USER[:PASSWORD]@]
// HOSTS[/DATABASE][?QUERY]. Nothing is checked but the scheme.
struct UrlParts {
    QString user;           // as written (percent-encoded)
    bool password = false;  // USER:... was given
    QString hosts;          // HOST[:PORT],... as written
    QString path;           // "/DATABASE", or empty
    QString query;          // after '?'
};

bool split(const QString &url, UrlParts *parts)
{
    int rest = -1;
    // At most one scheme can match, since the ninth character is 'q' in one and ':' in the other.
    // The comparison is case-sensitive.
    for (const char *scheme : {"postgresql://", "postgres://"}) {
        if (url.startsWith(QLatin1String(scheme)))
            rest = int(qstrlen(scheme));
    }
    if (rest < 0)
        return false;
    // The query is cut off first, so that a '/' or '@' inside it, as in sslrootcert=/etc/ca.pem,
    // is not taken for the start of the path or the end of the user.
    const int question = url.indexOf(QLatin1Char('?'), rest);
    const QString front = url.mid(rest, question < 0 ? -1 : question - rest);
    parts->query = question < 0 ? QString() : url.mid(question + 1);
    // The user ends at the first '@' before the first '/', as libpq reads it.
    const int slash = front.indexOf(QLatin1Char('/'));
    // Without a slash the index is -1, and left(-1) gives the whole string, so a URL with no
    // database still yields its hosts.
    const QString authority = front.left(slash);
    const int at = authority.indexOf(QLatin1Char('@'));
    QString userInfo = at < 0 ? QString() : authority.left(at);
    // Without an '@' this is mid(0), the whole authority.
    parts->hosts = authority.mid(at + 1);
    parts->path = slash < 0 ? QString() : front.mid(slash);
    // The ':' alone counts, so "ann:@db1" is treated as holding a password though it is empty. A
    // colon that belongs to the user name has to be written %3A, which is still encoded here.
    parts->password = userInfo.contains(QLatin1Char(':'));
    // Only the part before the first ':' is kept; the password itself is never stored in the
    // parts.
    parts->user = userInfo.section(QLatin1Char(':'), 0, 0);
    return true;
}

// The query's items, decoded; false for an item without '='.
bool queryItems(const QString &query, QList<QPair<QString, QString>> *items)
{
    // Splitting an empty string would give one empty item, which the loop refuses, so a URL
    // without a query has to leave here.
    if (query.isEmpty())
        return true;
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const int equals = item.indexOf(QLatin1Char('='));
        // Index 0 means an empty key, refused like a missing '='; so is the empty item in
        // "a=1&&b=2". Items before the bad one stay in the list, and parseServerUrl still searches
        // them for a password.
        if (equals <= 0)
            return false;
        // The cut is at the first '=', so a value may hold more of them. Decoding after the cut
        // lets a value carry %26 or %3D.
        items->append({decoded(item.left(equals)), decoded(item.mid(equals + 1))});
    }
    return true;
}

// A host name: letters, digits, '-', '.' and '_'.
bool hostName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$"));
    return plain.match(name).hasMatch();
}

// Only the verdict of inet_pton counts: it returns 1 for a well-formed address. The 16 bytes it
// writes, the size of an IPv6 address, are thrown away.
bool ipv6Address(const QString &text)
{
    unsigned char buffer[16];
    return !text.isEmpty() && inet_pton(AF_INET6, text.toLatin1().constData(), buffer) == 1;
}

// The hosts of a URL, HOST[:PORT] separated by commas, an IPv6 address in
// brackets. False with the reason, which never repeats a host as written.
bool parseHosts(const QString &text, QVector<ServerHost> *hosts, QString *error)
{
    // Empty items are kept by the split, so "db1,,db2" or a trailing comma is reported and not
    // silently skipped.
    const QStringList items = text.split(QLatin1Char(','));
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        // Messages name a host by its position, such as "host 2 of 3", counted from 1.
        const QString which = items.size() > 1 ? QStringLiteral("host %1 of %2").arg(i + 1).arg(items.size())
                                               : QStringLiteral("host");
        if (item.isEmpty()) {
            *error = items.size() > 1 ? QStringLiteral("the records server URL has an empty host between commas "
                                                       "(%1)")
                                            .arg(which)
                                      : kForm;
            return false;
        }
        // Without a port in the item nothing below assigns host.port, so it keeps the value a
        // fresh ServerHost has.
        ServerHost host;
        QString port;
        bool hasPort = false;
        if (item.startsWith(QLatin1Char('['))) {
            const int close = item.indexOf(QLatin1Char(']'));
            // For "[::1]:5432" close is 4, so the name is the 3 characters from index 1, "::1",
            // and the port starts at index 6. The name is stored without brackets;
            // ServerHost::shown puts them back.
            host.name = close < 0 ? QString() : item.mid(1, close - 1);
            if (close < 0 || !ipv6Address(host.name)
                || (close + 1 < item.size() && item.at(close + 1) != QLatin1Char(':'))) {
                *error = QStringLiteral("the records server URL's %1 is not an IPv6 address in brackets, [ADDRESS]")
                             .arg(which);
                return false;
            }
            hasPort = close + 1 < item.size();
            port = item.mid(close + 2);
        } else {
            // With no colon the index is -1 and left(-1) keeps the whole item as the name.
            const int colon = item.indexOf(QLatin1Char(':'));
            host.name = item.left(colon);
            hasPort = colon >= 0;
            port = hasPort ? item.mid(colon + 1) : QString();
            // This test comes before the host name test so that a bare IPv6 address gets the
            // advice about brackets: "2001:db8::1" is cut after 2001, and the rest still holds a
            // colon.
            if (hasPort && port.contains(QLatin1Char(':'))) {
                *error = QStringLiteral("the records server URL's %1 has more than one ':' (an IPv6 address goes in "
                                        "brackets, [ADDRESS]:PORT)")
                             .arg(which);
                return false;
            }
            if (!hostName(host.name)) {
                *error = QStringLiteral("the records server URL's %1 is not a host name or an IP address").arg(which);
                return false;
            }
        }
        // "db1:" counts as having a port. Its empty text fails the digits test, so it is refused
        // and does not fall back to a default.
        if (hasPort) {
            // Six digits at most keep toInt far from overflow and still let a port like 70000 be
            // quoted in the message. Anything longer or not made of digits gets the message that
            // does not repeat it.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
            const bool number = digits.match(port).hasMatch();
            // Text that is no number becomes 0, which the range test below refuses along with a
            // real 0.
            host.port = number ? port.toInt() : 0;
            if (host.port < 1 || host.port > 65535) {
                *error = number ? QStringLiteral("the records server URL's %1 has the port %2, not 1..65535")
                                      .arg(which, port)
                                : QStringLiteral("the records server URL's %1 has a port that is no number 1..65535")
                                      .arg(which);
                return false;
            }
        }
        // After a failure the list holds the hosts before the bad one, so callers pass a local
        // list and drop it on false.
        hosts->append(host);
    }
    return true;
}

}  // namespace

// A colon in the name can only mean IPv6, since hostName admits none. Name "::1" with port 5432
// gives "[::1]:5432"; without brackets the port could not be told from the address.
QString ServerHost::shown() const
{
    const QString name = this->name.contains(QLatin1Char(':')) ? QLatin1Char('[') + this->name + QLatin1Char(']')
                                                                : this->name;
    return name + QLatin1Char(':') + QString::number(port);
}

// Keeps the order of the URL, which is the order in which libpq tries the hosts, and writes the
// port of each one even where the URL left it out.
QString ServerAddress::hostList() const
{
    QStringList out;
    for (const ServerHost &h : hosts)
        out << h.shown();
    return out.join(QLatin1Char(','));
}

// Everything is checked on local copies, and *address is written only after the last check. On
// false it is untouched and *error holds the reason. The user may be missing; hosts and database
// may not.
bool parseServerUrl(const QString &url, ServerAddress *address, QString *error)
{
    UrlParts parts;
    // The results of both cuts are only remembered here, because the password test has to come
    // before any complaint about the form or the query.
    const bool cut = split(url, &parts);
    QList<QPair<QString, QString>> items;
    const bool query = cut && queryItems(parts.query, &items);
    // A password is refused before anything else, so that no message about
    // the rest of the URL ever carries it.
    bool password = cut && parts.password;
    // Keys are compared after decoding, so p%61ssword is found as well.
    for (const auto &item : items)
        password = password || item.first == QLatin1String("password");
    if (password) {
        *error = kPasswordAdvice;
        return false;
    }
    // The database: one name, percent-encoded as libpq decodes it.
    if (!cut || parts.hosts.isEmpty() || parts.path.size() < 2 || parts.path.indexOf(QLatin1Char('/'), 1) >= 0
        || parts.path.contains(QLatin1Char('@')) || parts.path.contains(QLatin1Char('#'))) {
        *error = kForm;
        return false;
    }
    // A malformed query is reported only here, once the URL is known to have the right shape.
    if (!query) {
        *error = QStringLiteral("the records server URL's query must be KEY=VALUE pairs joined by '&'");
        return false;
    }
    QVector<ServerHost> hosts;
    if (!parseHosts(parts.hosts, &hosts, error))
        return false;
    // Keys such as host, port, user or dbname are refused in the query, so those settings have one
    // source, the front of the URL.
    static const QStringList allowed = {QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
                                        QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
                                        QStringLiteral("connect_timeout"), QStringLiteral("target_session_attrs")};
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"),
                                      QStringLiteral("verify-full")};
    QStringList seen;
    QString options;
    QString sessionAttrs;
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
        // Compared decoded, so the same key written in two encodings still counts as given twice.
        if (seen.contains(key)) {
            *error = QStringLiteral("the records server URL gives %1 twice").arg(key);
            return false;
        }
        seen.append(key);
        // The QPSQL driver turns every ';' into a space, and a control
        // character has no place in a file name or a mode.
        bool plain = !value.isEmpty() && !value.contains(QLatin1Char(';'));
        // The value is already decoded, so %0A or %3B is caught just like the raw character. An
        // empty value has failed on the line above.
        for (const QChar ch : value)
            plain = plain && ch.unicode() >= 0x20 && ch.unicode() != 0x7f;
        if (!plain) {
            *error = QStringLiteral("the records server URL's %1 must be a value without ';' or control "
                                    "characters")
                         .arg(key);
            return false;
        }
        // Checked here so that a misspelt mode is reported as a URL error and not first when a
        // connection is tried.
        if (key == QLatin1String("sslmode") && !modes.contains(value)) {
            *error = QStringLiteral("the records server URL's sslmode must be one of %1, not %2")
                         .arg(modes.join(QStringLiteral(", ")), value);
            return false;
        }
        if (key == QLatin1String("target_session_attrs")) {
            if (!kSessionAttrs.contains(value)) {
                *error = QStringLiteral("the records server URL's target_session_attrs must be one of %1, not %2")
                             .arg(kSessionAttrs.join(QStringLiteral(", ")), value);
                return false;
            }
            // Kept on its own as well as in the options, so that it can be read from the address
            // without parsing the option string.
            sessionAttrs = value;
        }
        if (key == QLatin1String("connect_timeout")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            // 0 is refused because libpq takes it as waiting without limit. Text that is no number
            // leaves ok false and is refused too.
            if (!ok || seconds < 1 || seconds > 600) {
                *error = QStringLiteral("the records server URL's connect_timeout must be 1..600 seconds, not %1")
                             .arg(value);
                return false;
            }
            timeout = true;
        }
        if (!options.isEmpty())
            options += QLatin1Char(';');
        // sslmode=require&connect_timeout=5 becomes sslmode='require';connect_timeout='5', in the
        // order of the URL.
        options += key + QLatin1Char('=') + quoted(value);
    }
    // Without a limit, a silent host could hold up the attempt on the next one for a long time.
    // libpq applies the seconds to each host in turn, so three dead hosts can take about 9
    // seconds. This also means the options are never empty.
    if (!timeout)
        options += QString(options.isEmpty() ? QString() : QStringLiteral(";")) + QStringLiteral("connect_timeout=3");
    address->hosts = hosts;
    // The leading slash is dropped and the rest decoded: "/my%20db" gives "my db". The earlier
    // test for a second slash saw the encoded text, so a name may contain %2F.
    address->database = decoded(parts.path.mid(1));
    address->user = decoded(parts.user);
    address->targetSessionAttrs = sessionAttrs;
    address->connectOptions = options;
    return true;
}

// Registers the connection under its name and sets it up, but does not open it; that is left to
// the caller. Qt lets a connection be used only in the thread that created it, so call this in the
// thread that will run the queries.
void addServerConnection(const QString &connection, const ServerAddress &address, const QString &applicationName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    // The driver hands the host to libpq as it is: a list, tried in turn.
    // Its port is one number, so the ports go with the options (one per
    // host, in the same order).
    QStringList names, ports;
    // For db1:5432 and db2:5433 the host name becomes "db1,db2" and the option port='5432,5433'.
    // Both lists must have the same length and order, since libpq pairs them by position. Names go
    // in without brackets.
    for (const ServerHost &h : address.hosts) {
        names << h.name;
        ports << QString::number(h.port);
    }
    db.setHostName(names.join(QLatin1Char(',')));
    db.setDatabaseName(address.database);
    db.setUserName(address.user);
    // The ';' can be put in without a test because parseServerUrl always leaves at least
    // connect_timeout in the options. With the keepalive values below, an idle connection is
    // probed after 5 seconds and given up after two lost probes 2 seconds apart, about 9 seconds
    // in all; tcp_user_timeout, in milliseconds, covers data sent but not acknowledged.
    QString options = QStringLiteral("port=") + quoted(ports.join(QLatin1Char(','))) + QLatin1Char(';')
        + address.connectOptions;
    // A server that went away under an open connection is noticed within
    // seconds, not at the operating system's TCP time-out.
    options += QStringLiteral(";keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=2;"
                              "tcp_user_timeout=10000");
    if (!applicationName.isEmpty()) {
        QString name = applicationName;
        // The driver would turn the ';' into a space even inside quotes, so "station;7" is made
        // "station 7" here already.
        name.replace(QLatin1Char(';'), QLatin1Char(' '));
        options += QStringLiteral(";application_name=") + quoted(name);
    }
    // Options take effect only when a connection is opened, so this has to happen before open().
    db.setConnectOptions(options);
}

// Tells which host of the list libpq settled on, as HOST:PORT, or an empty string when the
// connection is not open or is no PostgreSQL one.
QString reachedHost(const QString &connection)
{
    // The false keeps Qt from opening a closed connection just because it was asked about.
    const QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isOpen() || !db.driver())
        return QString();
    const QVariant handle = db.driver()->handle();
    // The variant holds a pointer to the driver's PGconn, and the cast below is valid only for
    // exactly that type, hence the check by name. The PGconn still belongs to the driver and must
    // not be closed here.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return QString();
    PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return QString();
    ServerHost reached;
    // With several hosts PQhost and PQport give those of the live connection, not the whole list.
    reached.name = QString::fromUtf8(PQhost(conn));
    reached.port = QByteArray(PQport(conn)).toInt();
    return reached.shown();
}

// Gives only the first host of a list and leaves out the query's options. first() is valid because
// parseServerUrl succeeds only with at least one host. The outputs are written only on success.
bool Copier::parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user, QString *error)
{
    ServerAddress a;
    if (!parseServerUrl(url, &a, error))
        return false;
    *host = a.hosts.first().name;
    *port = a.hosts.first().port;
    *database = a.database;
    *user = a.user;
    return true;
}

QString Copier::shownUrl(const QString &url)
{
    // Built from its parts, so that a password can never come through, in
    // the user info or in the query; a URL whose hosts cannot be told apart
    // is not shown at all.
    UrlParts parts;
    QVector<ServerHost> hosts;
    QString ignored;
    if (!split(url, &parts) || !parseHosts(parts.hosts, &hosts, &ignored) || parts.path.contains(QLatin1Char('@')))
        return QStringLiteral("(not a server URL)");
    // Keeps the scheme as it was written. The "://" is sure to be found, since split accepted the
    // URL.
    QString shown = url.left(url.indexOf(QLatin1String("://")) + 3);
    if (!parts.user.isEmpty())
        shown += parts.user + QLatin1Char('@');
    shown += parts.hosts + parts.path;
    QStringList kept;
    for (const QString &item : parts.query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The key is decoded and compared without regard to case, so password, sslpassword and
        // passfile are all left out. An item without '=' is tested as a whole. What is kept stays
        // encoded as written.
        if (!decoded(item.section(QLatin1Char('='), 0, 0)).contains(QLatin1String("pass"), Qt::CaseInsensitive))
            kept << item;
    }
    if (!kept.isEmpty())
        shown += QLatin1Char('?') + kept.join(QLatin1Char('&'));
    return shown;
}

}  // namespace records
