// orvex-board from its arguments to a running board: checks the options and
// the role's rights, loads the page, and starts the refresher and the web
// server. The program's main() waits for a signal between start() and stop().
#pragma once

#include "options.h"
#include "refresher.h"
#include "webserver.h"

#include <QString>

#include <functional>
#include <memory>

namespace board {

// Where the page's files are installed, and where Debian installs Chart.js.
constexpr const char *kInstalledPageDir = "/usr/share/orvex-board";
constexpr const char *kChartJs = "/usr/share/javascript/chart.js/chart.min.js";

// The page folder to serve: the source folder when the program runs from
// its build folder, else the installed one.
QString pageDir(const QString &applicationDir);

class Board
{
public:
    // The program's exit codes.
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsage = 2;

    // Where the board logs what plant IT wants to know afterwards: each
    // outage of the records server and its end, failed lookups, refused
    // connections (set before start(); called on the board's threads).
    using Log = std::function<void(const QString &)>;
    void setLog(Log log) { log_ = std::move(log); }

    // Starts the board; kOk when it runs (then `message` says where), else
    // the exit code with the reason in `message`. The address is taken
    // first: another program listening there (a second board) is exit 1,
    // "address in use".
    int start(const Options &options, const QString &pageFolder, QString *message);
    void stop();
    int port() const { return web_ ? web_->port() : 0; }
    Refresher *refresher() const { return refresher_.get(); }
    size_t openConnections() const { return web_ ? web_->openConnections() : 0; }

private:
    Log log_;
    std::unique_ptr<Refresher> refresher_;
    std::unique_ptr<WebServer> web_;
};

}  // namespace board
