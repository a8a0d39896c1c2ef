/*
 * Turns the command line into a checked Options value, or into one sentence saying what is wrong
 * with it. parseOptions() walks the arguments once, passes each value to a small checker that
 * writes its target only when the value is accepted, and then checks what concerns several options
 * together. The first fault ends the work, so the caller must not use a half-filled Options after
 * a false return. checkKeyFile() looks at the TLS key file on disk, and parseOptions() calls it
 * last, once a certificate and a key are both given.
 */
#include "options.h"

#include "records.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace board {

// The figures in this text are typed in, not taken from the code. A changed default in Options, a
// changed range below or a changed limit in ConnectionLimits (64 connections, 10 s, 15 s, 1 s,
// 3/4) has to be changed here by hand as well.
QString usageText()
{
    return QStringLiteral(
        "Usage: orvex-board --server URL [options]\n"
        "Serves a read-only live board of the production line (a page and a JSON API)\n"
        "from the unit records on the records server.\n"
        "\n"
        "  --server URL        postgresql://USER@HOST:PORT/DATABASE[?sslmode=...]; the\n"
        "                      password comes from $PGPASSFILE (the service's:\n"
        "                      /etc/orvex/board.pgpass) or ~/.pgpass, never from\n"
        "                      the URL. The role may only read (SELECT).\n"
        "                      Several hosts HOST:PORT,HOST:PORT with\n"
        "                      ?target_session_attrs=prefer-standby read a standby\n"
        "                      and leave the primary to the stations.\n"
        "  --listen ADDR:PORT  where to serve (default 127.0.0.1:8080)\n"
        "  --tls-cert FILE     serve HTTPS with this certificate (PEM)...\n"
        "  --tls-key FILE      ...and this key (PEM), readable by its owner only\n"
        "  --silent-after MIN  a station with no test for longer than this while\n"
        "                      another tests is silent, or not started when it has\n"
        "                      no test today (default 10)\n"
        "  --stations-days N   list every station with a test in the last N days\n"
        "                      (default 7)...\n"
        "  --stations A,B,C    ...and these, even one that never tested\n"
        "  --failing-units N   a station is failing when its last N units all\n"
        "                      failed (default 5)...\n"
        "  --failing-yield P   ...or its first-pass yield over the last 60 minutes is\n"
        "                      under P % over at least N units (default 80)\n"
        "  --yield-warn P      low yield when its first-pass yield today is under\n"
        "                      P % (default 95)\n"
        "  --refresh-s S       read the records server every S seconds (default 5)\n"
        "  --help              this text\n"
        "  --version           the version\n"
        "\n"
        "The page is at / and the figures at /api/line; /api/unit/SERIAL gives every\n"
        "record of one unit (at most 100; the letters A to Z in either case). Only GET\n"
        "and HEAD are served.\n"
        "\n"
        "Clients: one address may hold 64 connections (more are refused with 503, its\n"
        "longest idle one closed first); a request must come whole within 10 s (408);\n"
        "an idle connection is closed after 15 s, after 1 s while 3/4 of the\n"
        "connections the board may hold are in use. Each outage of the records server\n"
        "is logged on stderr with its reason, and its end with how long it lasted.\n"
        "\n"
        "Exit codes: 0 stopped by SIGINT or SIGTERM, 1 cannot start (records server\n"
        "not readable, the role may do more than read table units, page files or\n"
        "TLS files unusable, address in use), 2 bad options.\n"
        "\n"
        "Files: the service orvex-board.service runs as the system user orvex-board\n"
        "with the options in /etc/orvex/board.conf (BOARD_OPTIONS=\"...\"), the\n"
        "password file /etc/orvex/board.pgpass and the records server's certificate\n"
        "authority /etc/orvex/records-ca.crt (PGSSLROOTCERT); the page is in\n"
        "/usr/share/orvex-board.\n");
}

// The checks run from the general to the particular, so that the message names the real cause: a
// missing file is not reported as one with wrong permissions. stat() follows symbolic links, so a
// link is judged by the file it points to.
QString checkKeyFile(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("the TLS key file %1 does not exist or cannot be looked at").arg(path);
    // A directory, pipe or device is refused before its mode is looked at.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("the TLS key file %1 is not a regular file").arg(path);
    // One of these four bits is enough: mode 0640 has the group's read bit and is refused, 0600
    // passes. The message keeps only the nine permission bits and pads them, so octal 640 is shown
    // as 0640.
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
        return QStringLiteral("the TLS key file %1 can be read or written by group or others (mode %2); "
                              "make it readable by its owner only (chmod 600)")
            .arg(path)
            .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    // The mode alone does not tell whether this process can open the file: a key with mode 0600
    // that belongs to another user passes the check above and is caught here.
    if (!QFileInfo(path).isReadable())
        return QStringLiteral("the TLS key file %1 cannot be read by this user").arg(path);
    return QString();
}

namespace {

// A numeric IPv4 or IPv6 address (no host names: the board listens where
// it is told, nowhere a name might lead).
bool numericAddress(const QString &host)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The converted address is
    // thrown away; only whether inet_pton() accepts the text matters.
    unsigned char buffer[16];
    const QByteArray h = host.toLatin1();
    return !host.isEmpty() && (inet_pton(AF_INET, h.constData(), buffer) == 1 || inet_pton(AF_INET6, h.constData(), buffer) == 1);
}

// Both ends of the range are allowed. On failure *out keeps its value, so a default is never
// overwritten by a bad argument. Empty text and numbers too large for an int fail through ok.
bool number(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// A percentage 0 to 100, with a decimal point or without ("97.5").
bool percentage(const QString &text, double *out)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,3}(\\.\\d+)?$"));
    const double v = text.toDouble();
    if (!form.match(text).hasMatch() || v > 100)
        return false;
    *out = v;
    return true;
}

// The stations named by --stations: why the list cannot be taken, or empty.
constexpr int kMaxStationName = 100;
QString takeStations(const QString &list, QStringList *names)
{
    // A repeated --stations replaces the earlier list instead of adding to it.
    names->clear();
    for (const QString &part : list.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        // This catches "A,,B", a comma at the end and an empty list, since split() gives an empty
        // part for each of them.
        if (name.isEmpty())
            return QStringLiteral("--stations takes station names separated by commas, not \"%1\" (an empty name)")
                .arg(list);
        if (name.size() > kMaxStationName)
            return QStringLiteral("--stations: a station name has at most %1 characters").arg(kMaxStationName);
        for (const QChar c : name) {
            // trimmed() has already removed tabs and line ends around the name, so this is about
            // those inside it. With surrogates refused as well, each character is one UTF-16 unit,
            // and the size compared above is a true count of characters.
            if (c.category() == QChar::Other_Control || c.isSurrogate())
                return QStringLiteral("--stations: a station name has no control characters");
        }
        // A station named twice is kept once, at its first place: "B,A,B" gives B, A.
        if (!names->contains(name))
            names->append(name);
    }
    return QString();
}

}  // namespace

// An option given twice takes its last value. *error is set on each path that returns false.
bool parseOptions(const QStringList &args, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // The loop goes on after --help and --version, so a bad option later on the line is still
        // reported.
        if (a == QLatin1String("--help")) {
            o->help = true;
            continue;
        }
        if (a == QLatin1String("--version")) {
            o->version = true;
            continue;
        }
        // Every name in this list needs its own branch in the chain below. A name added here alone
        // would have its value read and dropped without a word.
        static const QStringList valued = {"--server",         "--listen",        "--tls-cert",
                                           "--tls-key",        "--silent-after",  "--refresh-s",
                                           "--stations-days",  "--stations",      "--failing-units",
                                           "--failing-yield",  "--yield-warn"};
        if (!valued.contains(a)) {
            *error = QStringLiteral("unknown option %1 (see --help)").arg(a);
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        // The index moves on here, so that the loop does not take the value for an option.
        const QString v = args.at(++i);
        if (a == QLatin1String("--server")) {
            o->serverUrl = v;
        } else if (a == QLatin1String("--listen")) {
            // The last colon divides address and port, because an IPv6 address has colons of its
            // own: "[::1]:8080" splits into "[::1]" and "8080", and the brackets are then taken
            // off to leave "::1" for inet_pton().
            const int colon = v.lastIndexOf(QLatin1Char(':'));
            int port = 0;
            QString host = colon > 0 ? v.left(colon) : QString();
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            // A colon at position 0, as in ":8080", means that no address was given. Port 0 is
            // refused here, although Connections::listen() would take it as a request for a free
            // port.
            if (colon <= 0 || !number(v.mid(colon + 1), 1, 65535, &port) || !numericAddress(host)) {
                *error = QStringLiteral("--listen takes ADDRESS:PORT with a numeric address and a port 1..65535, "
                                        "not %1")
                             .arg(v);
                return false;
            }
            o->listenAddress = host;
            o->listenPort = port;
        } else if (a == QLatin1String("--tls-cert")) {
            o->tlsCert = v;
        } else if (a == QLatin1String("--tls-key")) {
            o->tlsKey = v;
        } else if (a == QLatin1String("--silent-after")) {
            if (!number(v, 1, 24 * 60, &o->rules.silentAfterMin)) {
                *error = QStringLiteral("--silent-after takes minutes 1..1440, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--stations-days")) {
            if (!number(v, 1, 366, &o->rules.stationsDays)) {
                *error = QStringLiteral("--stations-days takes days 1..366, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--stations")) {
            const QString why = takeStations(v, &o->rules.stations);
            if (!why.isEmpty()) {
                *error = why;
                return false;
            }
        } else if (a == QLatin1String("--failing-units")) {
            if (!number(v, 1, 100, &o->rules.failingUnits)) {
                *error = QStringLiteral("--failing-units takes units 1..100, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--failing-yield") || a == QLatin1String("--yield-warn")) {
            // Both percentages share this branch; the option's name picks the field to fill and is
            // put into the message.
            if (!percentage(v, a == QLatin1String("--yield-warn") ? &o->rules.yieldWarn : &o->rules.failingYield)) {
                *error = QStringLiteral("%1 takes a percentage 0..100 (such as 97.5), not %2").arg(a, v);
                return false;
            }
        } else if (a == QLatin1String("--refresh-s")) {
            if (!number(v, 1, 3600, &o->refreshS)) {
                *error = QStringLiteral("--refresh-s takes seconds 1..3600, not %1").arg(v);
                return false;
            }
        }
    }
    // Asking for the help or the version needs no server, so this comes before the checks of
    // required options.
    if (o->help || o->version)
        return true;
    if (o->serverUrl.isEmpty()) {
        *error = QStringLiteral("--server URL is needed (see --help)");
        return false;
    }
    // The URL is parsed only to refuse a bad one at the start, with the parser's own reason in
    // *error. The parsed address is dropped, and Options keeps the text.
    records::ServerAddress address;
    if (!records::parseServerUrl(o->serverUrl, &address, error))
        return false;
    // The two differ in being empty exactly when one of them was given without the other.
    if (o->tlsCert.isEmpty() != o->tlsKey.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }
    if (!o->tlsCert.isEmpty()) {
        if (!QFileInfo(o->tlsCert).isReadable()) {
            *error = QStringLiteral("the TLS certificate %1 cannot be read").arg(o->tlsCert);
            return false;
        }
        // The key file is looked at only when TLS is asked for; after the check above, tlsKey
        // cannot be empty here.
        const QString why = checkKeyFile(o->tlsKey);
        if (!why.isEmpty()) {
            *error = why;
            return false;
        }
    }
    return true;
}

}  // namespace board
