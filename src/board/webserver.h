// The board's web side: the page's files and the JSON API, served by
// cpp-httplib on threads of its own. The handlers read only what the
// refresher hands out (immutable text) and the page files loaded at start;
// they never touch a Qt object.
#pragma once

#include "refresher.h"

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace board {

// One file of the page, in memory.
struct PageFile {
    std::string contentType;
    std::string body;
};
// By the path it is served under ("/", "/board.css", ...).
using PageFiles = std::map<std::string, PageFile>;

// Loads the page's files from `pageDir` (index.html, board.css, board.js,
// favicon.png)
// and Chart.js from `chartJs`. False with the reason when one is missing.
bool loadPage(const std::string &pageDir, const std::string &chartJs, PageFiles *files, std::string *error);

// The headers every answer carries.
constexpr const char *kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A serial or record id longer than this is refused.
constexpr size_t kMaxKeyLength = 200;

class WebServer
{
public:
    WebServer(Refresher *refresher, PageFiles files);
    ~WebServer();

    // Binds to host:port (port 0: any free one), with TLS when a certificate
    // and key are given. False with the reason.
    bool bind(const std::string &host, int port, const std::string &cert, const std::string &key,
              std::string *error);
    int port() const { return port_; }
    void start();
    void stop();

private:
    void routes();

    Refresher *refresher_;
    PageFiles files_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace board
