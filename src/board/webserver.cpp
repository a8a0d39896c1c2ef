#include "webserver.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace board {

namespace {

// Enough workers for a wall of screens that keep their connections open.
constexpr size_t kWorkers = 64;
constexpr int kLookupWaitMs = 10000;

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

// Once each, however many handlers an answer passed through.
void secure(httplib::Response &res)
{
    const auto once = [&](const char *name, const char *value) {
        if (!res.has_header(name))
            res.set_header(name, value);
    };
    once("X-Content-Type-Options", "nosniff");
    once("Referrer-Policy", "no-referrer");
    once("Content-Security-Policy", kContentSecurityPolicy);
    once("Cache-Control", "no-store");
}

void json(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

std::string errorBody(const std::string &text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{\"error\":\"" + escaped + "\"}";
}

}  // namespace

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
        PageFile f{p.type, {}};
        const std::string path = pageDir + "/" + p.file;
        if (!readFile(path, &f.body)) {
            *error = "cannot read the page file " + path;
            return false;
        }
        (*files)[p.path] = f;
    }
    PageFile chart{"text/javascript; charset=utf-8", {}};
    if (!readFile(chartJs, &chart.body)) {
        *error = "cannot read Chart.js at " + chartJs + " (package libjs-chart.js)";
        return false;
    }
    (*files)["/chart.js"] = chart;
    return true;
}

WebServer::WebServer(Refresher *refresher, PageFiles files) : refresher_(refresher), files_(std::move(files)) {}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::bind(const std::string &host, int port, const std::string &cert, const std::string &key,
                     std::string *error)
{
    if (!cert.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!tls->is_valid()) {
            *error = "cannot use the TLS certificate " + cert + " with the key " + key
                     + " (not PEM, or they do not belong together)";
            return false;
        }
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ <= 0) {
            *error = "cannot listen on " + host;
            return false;
        }
    } else {
        if (!server_->bind_to_port(host, port)) {
            *error = "cannot listen on " + host + ":" + std::to_string(port)
                     + " (address not on this machine, port in use, or below 1024 without the right)";
            return false;
        }
        port_ = port;
    }
    return true;
}

void WebServer::start()
{
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void WebServer::stop()
{
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void WebServer::routes()
{
    httplib::Server &s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // Headers and body go out in separate writes: without this a screen
    // that keeps its connection waits for the delayed ACK (about 40 ms).
    s.set_tcp_nodelay(true);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_payload_max_length(0);

    // Looked at before any body is read: only GET and HEAD, without a body.
    s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            json(res, 405, errorBody("only GET and HEAD are served"));
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = req.get_header_value("Content-Length");
        if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
            json(res, 413, errorBody("request bodies are refused"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) { secure(res); });
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            const char *why = res.status == 414 ? "request too long"
                            : res.status == 404 ? "not found"
                            : res.status == 413 ? "request bodies are refused"
                                                : "bad request";
            json(res, res.status, errorBody(why));
        }
        secure(res);
    });

    for (const auto &f : files_) {
        const PageFile *file = &f.second;
        s.Get(f.first, [file](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(file->body, file->contentType.c_str());
        });
    }
    s.Get("/api/line", [this](const httplib::Request &, httplib::Response &res) {
        const std::shared_ptr<const std::string> body = refresher_->lineJson();
        json(res, 200, *body);
    });
    s.Get(R"(/api/unit/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        std::string key = req.matches[1];
        const auto space = [](char c) { return c == ' ' || c == '\t'; };
        while (!key.empty() && space(key.back()))
            key.pop_back();
        while (!key.empty() && space(key.front()))
            key.erase(key.begin());
        if (key.empty() || key.size() > kMaxKeyLength) {
            json(res, 400, errorBody("a serial or record id has 1 to 200 characters"));
            return;
        }
        const Answer a = refresher_->findUnit(key, kLookupWaitMs);
        json(res, a.status, a.body);
    });
}

}  // namespace board
