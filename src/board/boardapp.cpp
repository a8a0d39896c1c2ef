/*
 * Runs the board as two cooperating parts: a Refresher set up for the records server, and a
 * WebServer that gets a pointer to it together with the page files. start() builds both, makes
 * every check that can fail, and only then starts them; stop() ends them in the order their
 * waiting on each other demands. pageDir() picks the folder the page is loaded from.
 */
#include "boardapp.h"

#include <QDir>
#include <QFileInfo>

namespace board {

QString pageDir(const QString &applicationDir)
{
#if defined(ORVEX_BOARD_BUILD_DIR) && defined(ORVEX_BOARD_SOURCE_PAGE)
    // Canonical paths are compared so that a build folder reached through a symbolic link still
    // matches. Only a program run from there, with the source page present, uses that page;
    // otherwise the installed one is used.
    if (QFileInfo(applicationDir).canonicalFilePath() == QFileInfo(QStringLiteral(ORVEX_BOARD_BUILD_DIR)).canonicalFilePath()
        && QFileInfo::exists(QStringLiteral(ORVEX_BOARD_SOURCE_PAGE "/index.html")))
        return QStringLiteral(ORVEX_BOARD_SOURCE_PAGE);
#else
    Q_UNUSED(applicationDir)
#endif
    return QString::fromLatin1(kInstalledPageDir);
}

// Returns kUsage for a server address that cannot be parsed and kFailed for later failures. On
// success *message is the line announcing where the board is served.
int Board::start(const Options &o, const QString &pageFolder, QString *message)
{
    records::ServerAddress address;
    if (!records::parseServerUrl(o.serverUrl, &address, message))
        return kUsage;
    PageFiles files;
    std::string error;
    if (!loadPage(QFile::encodeName(pageFolder).toStdString(), kChartJs, &files, &error)) {
        *message = QString::fromStdString(error);
        return kFailed;
    }
    // The server's callback captures this copy, so it does not reach back into the Board object
    // when it logs.
    const Log log = log_;
    refresher_ = std::make_unique<Refresher>(address, o.rules, o.refreshS);
    refresher_->setLog(log);
    web_ = std::make_unique<WebServer>(refresher_.get(), std::move(files), ConnectionLimits(),
                                       [log](const std::string &line) {
                                           if (log)
                                               log(QString::fromStdString(line));
                                       });
    // The web server goes first because it holds a plain pointer to the refresher. Both members
    // are empty again afterwards.
    const auto fail = [&](const QString &why) {
        *message = why;
        web_.reset();
        refresher_.reset();
        return kFailed;
    };
    // Done before anything is started, so an address or certificate that cannot be used ends the
    // start with nothing running.
    if (!web_->bind(o.listenAddress.toStdString(), o.listenPort, QFile::encodeName(o.tlsCert).toStdString(),
                    QFile::encodeName(o.tlsKey).toStdString(), &error))
        return fail(QString::fromStdString(error));
    // Fetched beforehand so that a failed check can add it in brackets, as a possible reason for
    // the failure; it does not stop the start by itself.
    const QString ignored = records::ignoredPasswordFile(records::passwordFilePath());
    QString why;
    if (!Refresher::checkReadOnly(address, &why))
        return fail(ignored.isEmpty() ? why : why + QStringLiteral(" (") + ignored + QLatin1Char(')'));
    refresher_->start();
    web_->start();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    const QString host = o.listenAddress.contains(QLatin1Char(':')) ? QLatin1Char('[') + o.listenAddress + QLatin1Char(']')
                                                                     : o.listenAddress;
    *message = QStringLiteral("serving the line's board on %1://%2:%3/ from %4, every %5 s")
                   .arg(o.tlsCert.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
                   .arg(web_->port())
                   .arg(records::Copier::shownUrl(o.serverUrl))
                   .arg(o.refreshS);
    return kOk;
}

void Board::stop()
{
    // The reader first: the lookups that wait for it are answered at once,
    // and the workers that wait for them are free to end.
    if (refresher_)
        refresher_->stop();
    if (web_)
        web_->stop();
    // Destroyed in this order because the web server still points at the refresher. A second
    // stop(), or one without a start, finds both empty and does nothing.
    web_.reset();
    refresher_.reset();
}

}  // namespace board
