#include "webserver.h"

#include "queries.h"

#include <httplib.h>
#include <zlib.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace board {

namespace {

// An answer's bytes beyond this are not built (a fault of the board's own,
// answered 500).
constexpr size_t kMaxAnswer = size_t(64) << 20;

// Lookups wait for the records server on a worker: with all the lookups
// the reader takes waiting, workers are still free for the screens.
static_assert(ConnectionLimits{}.workers >= Refresher::kMaxWaitingLookups + 1 + 4,
              "the workers all wait for lookups");

bool readFile(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return bool(in) || in.eof();
}

// `text` gzip-compressed, or nothing when zlib fails.
std::shared_ptr<const std::string> gzip(const std::string &text)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    std::string out(deflateBound(&z, uLong(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END)
        return nullptr;
    return std::make_shared<const std::string>(std::move(out));
}

// The headers every answer carries, once each.
const std::pair<const char *, const char *> kEveryAnswer[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"Cache-Control", "no-store"},
};

// Once each, however many handlers an answer passed through.
void secure(httplib::Response &res)
{
    for (const auto &h : kEveryAnswer) {
        if (!res.has_header(h.first))
            res.set_header(h.first, h.second);
    }
}

// A JSON string of `text` (UTF-8), quotes included.
std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string errorBody(const std::string &text)
{
    return "{\"error\":" + jsonString(text) + "}";
}

// True when the client takes gzip (Accept-Encoding names it without q=0).
bool takesGzip(const httplib::Request &req)
{
    std::stringstream list(req.get_header_value("Accept-Encoding"));
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t semicolon = item.find(';');
        std::string name = item.substr(0, semicolon);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name != "gzip")
            continue;
        if (semicolon == std::string::npos)
            return true;
        std::string q = item.substr(semicolon + 1);
        q.erase(std::remove_if(q.begin(), q.end(), [](char c) { return c == ' ' || c == '\t'; }), q.end());
        return !(q.rfind("q=0", 0) == 0 && q.find_first_not_of("q=0.") == std::string::npos);
    }
    return false;
}

// Serves `body` as it is or gzip-compressed, through a content provider of
// a known length: cpp-httplib compresses nothing itself then (it would,
// with brotli's slowest setting, for every request of a text body).
void serve(const httplib::Request &req, httplib::Response &res, int status, const char *type, const Body &body)
{
    res.status = status;
    const bool compressed = body.gzipped && takesGzip(req);
    const std::shared_ptr<const std::string> bytes = compressed ? body.gzipped : body.plain;
    if (body.gzipped)
        res.set_header("Vary", "Accept-Encoding");
    if (compressed)
        res.set_header("Content-Encoding", "gzip");
    if (!bytes || bytes->empty()) {
        res.set_content(std::string(), type);
        return;
    }
    res.set_content_provider(bytes->size(), type, [bytes](size_t offset, size_t length, httplib::DataSink &sink) {
        return sink.write(bytes->data() + offset, length);
    });
}

void json(const httplib::Request &req, httplib::Response &res, int status, const std::string &body)
{
    res.set_header("Cache-Control", "no-store");
    serve(req, res, status, "application/json; charset=utf-8", Body{std::make_shared<const std::string>(body), nullptr});
}

// True for text in UTF-8: no byte that is not, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool isUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned code = 0;
        unsigned least = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1Fu, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0Fu, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > s.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

const char *statusWords(int status)
{
    switch (status) {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Service Unavailable";
    }
}

// An answer the connections give themselves, with every answer's headers,
// after which the connection ends.
std::string refusalBytes(int status, const std::string &why)
{
    const std::string body = errorBody(why);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + statusWords(status) + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto &h : kEveryAnswer)
        out += std::string(h.first) + ": " + h.second + "\r\n";
    return out + "\r\n" + body;
}

// One request's head to read and the answer's bytes to write, in memory:
// the stream cpp-httplib handles a request on.
class MemoryStream : public httplib::Stream
{
public:
    explicit MemoryStream(const Incoming &in) : in_(in) {}

    bool is_readable() const override { return at_ < in_.head.size(); }
    bool is_writable() const override { return !overflow_; }
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, in_.head.size() - at_);
        std::memcpy(ptr, in_.head.data() + at_, n);
        at_ += n;
        return ssize_t(n);   // 0 after the head: a body is never read
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (out_.size() + size > kMaxAnswer) {
            overflow_ = true;
            return -1;
        }
        out_.append(ptr, size);
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = in_.remoteIp;
        port = in_.remotePort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = in_.localIp;
        port = in_.localPort;
    }
    // No socket: whatever would do I/O on it fails.
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string take() { return std::move(out_); }
    bool overflowed() const { return overflow_; }

private:
    const Incoming &in_;
    size_t at_ = 0;
    std::string out_;
    bool overflow_ = false;
};

}  // namespace

Body makeBody(std::string text)
{
    Body b;
    b.plain = std::make_shared<const std::string>(std::move(text));
    b.gzipped = gzip(*b.plain);
    return b;
}

// cpp-httplib's server with its routes, answering one whole request at a
// time from memory (it listens on nothing itself).
class WebServer::Router : public httplib::Server
{
public:
    Router()
    {
        // cpp-httplib takes a server without a listening socket for one
        // that shuts down, and then writes no content. This one has no
        // socket of its own: it gets a value that is none (never a file
        // descriptor of the process, never closed or read), so that its
        // answers go out whole.
        svr_sock_ = std::numeric_limits<socket_t>::max();
    }

    Outgoing answer(const Incoming &in)
    {
        MemoryStream stream(in);
        bool closed = false;
        const bool ok = process_request(stream, in.last, closed, nullptr);
        if (stream.overflowed())
            return Outgoing{refusalBytes(500, "the answer is too long"), true};
        return Outgoing{stream.take(), !ok || closed || in.last};
    }
};

bool loadPage(const std::string &pageDir, const std::string &chartJs, PageFiles *files, std::string *error)
{
    const struct {
        const char *path;
        const char *file;
        const char *type;
    } page[] = {{"/", "index.html", "text/html; charset=utf-8"},
                {"/board.css", "board.css", "text/css; charset=utf-8"},
                {"/board.js", "board.js", "text/javascript; charset=utf-8"},
                {"/favicon.png", "favicon.png", "image/png"}};
    for (const auto &p : page) {
        std::string body;
        const std::string path = pageDir + "/" + p.file;
        if (!readFile(path, &body)) {
            *error = "cannot read the page file " + path;
            return false;
        }
        // A PNG is compressed already.
        (*files)[p.path] = PageFile{p.type, std::string(p.type).rfind("image/", 0) == 0
                                                 ? Body{std::make_shared<const std::string>(std::move(body)), nullptr}
                                                 : makeBody(std::move(body))};
    }
    std::string chart;
    if (!readFile(chartJs, &chart)) {
        *error = "cannot read Chart.js at " + chartJs + " (package libjs-chart.js)";
        return false;
    }
    (*files)["/chart.js"] = PageFile{"text/javascript; charset=utf-8", makeBody(std::move(chart))};
    return true;
}

WebServer::WebServer(Refresher *refresher, PageFiles files, const ConnectionLimits &limits, Log log)
    : refresher_(refresher), files_(std::move(files)), router_(std::make_unique<Router>())
{
    router_->set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.keepAlive).count());
    router_->set_keep_alive_max_count(limits.requestsPerConnection);
    Router *router = router_.get();
    connections_ = std::make_unique<Connections>(
        limits, [router](const Incoming &in) { return router->answer(in); }, refusalBytes, std::move(log));
    routes();
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::bind(const std::string &host, int port, const std::string &cert, const std::string &key,
                     std::string *error)
{
    if (!cert.empty() && !connections_->useTls(cert, key, error))
        return false;
    return connections_->listen(host, port, error);
}

int WebServer::port() const
{
    return connections_->port();
}

void WebServer::start()
{
    connections_->start();
}

void WebServer::stop()
{
    connections_->stop();
}

size_t WebServer::openConnections() const
{
    return connections_->open();
}

std::shared_ptr<const std::string> WebServer::lineGzipped(const std::shared_ptr<const std::string> &json)
{
    std::lock_guard<std::mutex> lock(lineMutex_);
    if (lineSource_ != json) {
        lineGzipped_ = gzip(*json);
        lineSource_ = json;
    }
    return lineGzipped_;
}

void WebServer::routes()
{
    httplib::Server &s = *router_;
    s.set_payload_max_length(0);

    // Looked at before any body would be read: only GET and HEAD, without
    // a body (the connections end after an answer to a request that
    // announces one, and never read it).
    s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            json(req, res, 405, errorBody("only GET and HEAD are served"));
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = req.get_header_value("Content-Length");
        if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
            json(req, res, 413, errorBody("request bodies are refused"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) { secure(res); });
    s.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // Ours carry a body; those of cpp-httplib's own (a path not routed, a
        // request it could not read) get one here.
        if (!res.has_header("Content-Type")) {
            const char *why = res.status == 414 ? "request too long"
                            : res.status == 404 ? "not found"
                            : res.status == 413 ? "request bodies are refused"
                                                : "bad request";
            json(req, res, res.status, errorBody(why));
        }
        secure(res);
    });

    for (const auto &f : files_) {
        const PageFile *file = &f.second;
        s.Get(f.first, [file](const httplib::Request &req, httplib::Response &res) {
            res.set_header("Cache-Control", "no-cache");
            serve(req, res, 200, file->contentType.c_str(), file->body);
        });
    }
    s.Get("/api/line", [this](const httplib::Request &req, httplib::Response &res) {
        const std::shared_ptr<const std::string> body = refresher_->lineJson();
        res.set_header("Cache-Control", "no-store");
        serve(req, res, 200, "application/json; charset=utf-8",
              Body{body, takesGzip(req) ? lineGzipped(body) : nullptr});
    });
    // Any character after the prefix, a line feed too, so that every key is
    // judged below.
    s.Get(R"(/api/unit/([\s\S]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string bytes = req.matches[1];
        if (!isUtf8(bytes)) {
            json(req, res, 400, errorBody("a serial or record id is text in UTF-8: this one is not"));
            return;
        }
        const QString key = QString::fromStdString(bytes).trimmed();
        const QString bad = records::keyProblem(key);
        if (!bad.isEmpty()) {
            json(req, res, 400, errorBody(bad.toStdString()));
            return;
        }
        const Answer a = refresher_->findUnit(key.toStdString(), kLookupWaitMs);
        json(req, res, a.status, a.body);
    });
}

}  // namespace board
