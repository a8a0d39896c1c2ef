// The board's web side: the page's files and the JSON API. The connections
// (connections.h) hold every client and hand over only requests that came
// whole; each is answered here on a worker by cpp-httplib's request
// handling (parsing, routing, the answer's form) from memory, the answer's
// bytes handed back to go out. The handlers read only what the refresher
// hands out (immutable text) and the page files loaded at start; they never
// touch a Qt object.
#pragma once

#include "connections.h"
#include "refresher.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace board {

// A body to serve, as it is and gzip-compressed (made once, for every
// client that takes gzip).
struct Body {
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gzipped;
};
Body makeBody(std::string text);

// One file of the page, in memory.
struct PageFile {
    std::string contentType;
    Body body;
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

// How long a unit lookup may wait for the records server.
constexpr int kLookupWaitMs = 10000;

class WebServer
{
public:
    using Log = std::function<void(const std::string &)>;

    WebServer(Refresher *refresher, PageFiles files, const ConnectionLimits &limits = ConnectionLimits(),
              Log log = Log());
    ~WebServer();

    // Listens on host:port for this board alone (port 0: any free one),
    // with TLS when a certificate and key are given. False with the reason
    // ("... address in use ..." when another program listens there).
    bool bind(const std::string &host, int port, const std::string &cert, const std::string &key,
              std::string *error);
    int port() const;
    void start();
    void stop();
    // The client connections held now.
    size_t openConnections() const;

private:
    class Router;
    void routes();
    // /api/line's JSON gzip-compressed, made once per snapshot.
    std::shared_ptr<const std::string> lineGzipped(const std::shared_ptr<const std::string> &json);

    Refresher *refresher_;
    PageFiles files_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<Connections> connections_;
    std::mutex lineMutex_;
    std::shared_ptr<const std::string> lineSource_;
    std::shared_ptr<const std::string> lineGzipped_;
};

}  // namespace board
