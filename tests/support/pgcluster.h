// A throwaway PostgreSQL cluster for tests: initdb into a temporary folder,
// started with pg_ctl on a private port on 127.0.0.1, as an unprivileged
// user (the system's postgres account when the tests run as root).
#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace testing {

class PgCluster
{
public:
    PgCluster() : port_(20000 + int(::getpid() % 20000)) {}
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
        return run(QStringLiteral("initdb"), {"-D", data_, "-U", "orvex", "--auth=trust", "-E", "UTF8", "--no-sync"}, error);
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

    bool start(QString *error)
    {
        const QString options = QStringLiteral("-p %1 -k %2 -h 127.0.0.1 -c fsync=off").arg(port_).arg(dir_.path()) + tls_;
        return run(QStringLiteral("pg_ctl"), {"-D", data_, "-o", options, "-l", dir_.filePath(QStringLiteral("log")), "-w", "start"},
                   error);
    }

    bool stop(QString *error = nullptr)
    {
        if (data_.isEmpty() || !QFile::exists(data_ + QStringLiteral("/postmaster.pid")))
            return true;
        QString ignored;
        return run(QStringLiteral("pg_ctl"), {"-D", data_, "-m", "fast", "-w", "stop"}, error ? error : &ignored);
    }

    int port() const { return port_; }
    QString url(const QString &database = QStringLiteral("postgres")) const
    {
        return QStringLiteral("postgresql://orvex@127.0.0.1:%1/%2").arg(port_).arg(database);
    }
    // The same server as another role, or through another host name.
    QString url(const QString &user, const QString &host, const QString &query) const
    {
        return QStringLiteral("postgresql://%1@%2:%3/postgres%4")
            .arg(user, host)
            .arg(port_)
            .arg(query.isEmpty() ? QString() : QLatin1Char('?') + query);
    }

private:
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
};

}  // namespace testing
