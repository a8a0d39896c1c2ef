// A throwaway PostgreSQL cluster for tests: initdb into a temporary folder
// (or a streaming standby of another cluster, made by pg_basebackup),
// started with pg_ctl on a free port of 127.0.0.1, as an unprivileged user
// (the system's postgres account when the tests run as root).
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing {

class PgCluster
{
public:
    // Other suites and other programs on the machine run clusters of their
    // own: the port is one that nothing listens on when the cluster is made.
    PgCluster() : port_(freePort()) {}
    ~PgCluster() { stop(); }

    // Where Debian keeps the server's programs; empty when not installed.
    static QString binDir()
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
            if (QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    bool init(QString *error)
    {
        return prepare(error)
            && run(QStringLiteral("initdb"), {"-D", data_, "-U", "orvex", "--auth=trust", "-E", "UTF8", "--no-sync"}, error);
    }

    // Makes this cluster a streaming standby of `primary`, which runs: a
    // base backup of it, with the connection to it written into the copy
    // (pg_basebackup -R). Started, it replays what the primary writes and
    // answers reads (hot standby) until promote().
    bool initStandby(const PgCluster &primary, QString *error)
    {
        return prepare(error)
            && run(QStringLiteral("pg_basebackup"), {"-D", data_, "-h", "127.0.0.1", "-p", QString::number(primary.port()),
                                                     "-U", "orvex", "-R", "-X", "stream", "-c", "fast", "--no-sync"},
                   error);
    }

    // Ends recovery: the standby becomes a primary that takes writes.
    bool promote(QString *error) { return run(QStringLiteral("pg_ctl"), {"-D", data_, "-w", "promote"}, error); }

    // Runs SQL with psql as the owner; its output unaligned, without
    // headers, in *out.
    bool psql(const QString &statements, QString *out, QString *error)
    {
        QProcess p;
        p.start(binDir() + QStringLiteral("/psql"), {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                                                     "-p", QString::number(port()), "-U", "orvex", "-d", "postgres",
                                                     "-c", statements});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("psql failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()));
            return false;
        }
        *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return true;
    }

    // Puts a line in front of the client authentication rules (read at the
    // next start), for example a role that must give a password.
    bool prependHba(const QString &line, QString *error)
    {
        QFile hba(data_ + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::ReadOnly)) {
            *error = hba.errorString();
            return false;
        }
        const QByteArray rest = hba.readAll();
        hba.close();
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(line.toUtf8() + '\n' + rest) < 0) {
            *error = hba.errorString();
            return false;
        }
        return true;
    }

    // Serves TLS with this certificate and key from the next start on (the
    // files are copied next to the cluster, owned by the server's account).
    bool useTls(const QString &certificate, const QString &key, QString *error)
    {
        const QString cert = dir_.filePath(QStringLiteral("server.crt"));
        const QString k = dir_.filePath(QStringLiteral("server.key"));
        QFile::remove(cert);
        QFile::remove(k);
        if (!QFile::copy(certificate, cert) || !QFile::copy(key, k)) {
            *error = QStringLiteral("cannot copy the certificate and key into %1").arg(dir_.path());
            return false;
        }
        QFile::setPermissions(cert, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QFile::setPermissions(k, QFile::ReadOwner | QFile::WriteOwner);
        if (::getuid() == 0)
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), cert, k});
        tls_ = QStringLiteral(" -c ssl=on -c ssl_cert_file=%1 -c ssl_key_file=%2").arg(cert, k);
        return true;
    }

    // Starts the server. Until its port has been handed out (port(), url())
    // a port that something else took meanwhile is traded for another free
    // one; after that the server starts on that port or not at all.
    bool start(QString *error)
    {
        for (int attempt = 1;; ++attempt) {
            const QString log = dir_.filePath(QStringLiteral("log"));
            const qint64 logged = QFileInfo(log).size();   // the log of earlier starts
            const QString options = QStringLiteral("-p %1 -k %2 -h 127.0.0.1 -c fsync=off").arg(port_).arg(dir_.path()) + tls_;
            if (run(QStringLiteral("pg_ctl"), {"-D", data_, "-o", options, "-l", log, "-w", "start"}, error)) {
                error->clear();   // of a start on a port that was taken
                return true;
            }
            QFile file(log);
            const bool taken = file.open(QIODevice::ReadOnly) && file.seek(logged) && file.readAll().contains("could not bind");
            if (!taken || published_ || attempt == 5)
                return false;
            port_ = freePort();
        }
    }

    // Stops the server: "fast" ends the sessions and writes everything out;
    // "immediate" ends the server at once, as a crash or a power cut does.
    bool stop(QString *error = nullptr, const QString &mode = QStringLiteral("fast"))
    {
        if (data_.isEmpty() || !QFile::exists(data_ + QStringLiteral("/postmaster.pid")))
            return true;
        QString ignored;
        return run(QStringLiteral("pg_ctl"), {"-D", data_, "-m", mode, "-w", "stop"}, error ? error : &ignored);
    }

    int port() const
    {
        published_ = true;
        return port_;
    }
    QString url(const QString &database = QStringLiteral("postgres")) const
    {
        published_ = true;
        return QStringLiteral("postgresql://orvex@127.0.0.1:%1/%2").arg(port_).arg(database);
    }
    // The same server as another role, or through another host name.
    QString url(const QString &user, const QString &host, const QString &query) const
    {
        published_ = true;
        return QStringLiteral("postgresql://%1@%2:%3/postgres%4")
            .arg(user, host)
            .arg(port_)
            .arg(query.isEmpty() ? QString() : QLatin1Char('?') + query);
    }

    // A port of 127.0.0.1 that nothing is bound to now: the one the system
    // gives a socket bound to port 0.
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    bool prepare(QString *error)
    {
        if (binDir().isEmpty()) {
            *error = QStringLiteral("PostgreSQL server programs not installed");
            return false;
        }
        dir_.setAutoRemove(true);
        data_ = dir_.filePath(QStringLiteral("data"));
        if (::getuid() == 0) {
            // The server refuses to run as root.
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), dir_.path()});
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("755"), dir_.path()});
        }
        return true;
    }

    bool run(const QString &program, const QStringList &args, QString *error)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString path = binDir() + QLatin1Char('/') + program;
        if (::getuid() == 0)
            p.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", path} + args);
        else
            p.start(path, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    QString data_;
    QString tls_;
    int port_;
    mutable bool published_ = false;   // port() or url() was asked
};

}  // namespace testing
