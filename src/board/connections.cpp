#include "connections.h"

#include <httplib.h>   // its thread pool, for the workers

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// The epoll keys that are not connections.
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
// Files the process keeps besides the connections: the records server's
// connection, the page's files as they load, the log, the workers' pipes.
constexpr size_t kReservedFiles = 64;
// An announced body is drained (and thrown away) up to this much before
// the connection closes, so that the client reads its answer instead of a
// reset.
constexpr size_t kLingerBytes = size_t(1) << 20;
// Out of files: the listening socket rests this long before accepting again.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Connections taken per turn of the loop: a client that connects as fast
// as it is refused must not keep the loop from the requests of the others
// (epoll reports the listening socket again while more wait).
constexpr int kAcceptsPerTurn = 32;
// Refused connections are logged at most this often, counted per address.
constexpr auto kRefusalLogEvery = std::chrono::seconds(60);

std::string errorText(int code)
{
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);   // the GNU form returns the text
}

// The numeric address of a socket address (an IPv4 address mapped into
// IPv6 as IPv4), and its port.
std::string ipText(const sockaddr_storage &a, int *port)
{
    char text[INET6_ADDRSTRLEN] = {0};
    *port = 0;
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        *port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        *port = ntohs(v6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

// Where the head in `in` ends (just after its empty line), looking on from
// what `*scanned` says was looked at already; npos until it has come whole.
size_t headEnd(const std::string &in, size_t *scanned)
{
    const size_t from = *scanned > 3 ? *scanned - 3 : 0;
    const size_t at = in.find("\r\n\r\n", from);
    *scanned = in.size();
    return at == std::string::npos ? at : at + 4;
}

std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// True when the head announces a body: a Content-Length other than 0, or a
// Transfer-Encoding.
bool announcesBody(const std::string &head)
{
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start)
            break;
        const std::string line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = trimmed(line.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (name == "transfer-encoding" || (name == "content-length" && trimmed(line.substr(colon + 1)) != "0"))
                return true;
        }
        at = end;
    }
    return false;
}

// The connections the process's file limit leaves room for.
size_t fileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<size_t>::max();
    return limit.rlim_cur > kReservedFiles * 2 ? size_t(limit.rlim_cur) - kReservedFiles : size_t(limit.rlim_cur) / 2;
}

struct SslContextFree {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};

}  // namespace

class Connections::Loop
{
public:
    Loop(const ConnectionLimits &limits, Answer answer, Refusal refusal, Log log)
        : limits_(limits), answer_(std::move(answer)), refusal_(std::move(refusal)), log_(std::move(log))
    {
        total_ = std::max<size_t>(1, std::min(limits_.total, fileLimit()));
    }

    ~Loop()
    {
        stop();
        for (int fd : {listener_, epoll_, wake_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool useTls(const std::string &certificate, const std::string &key, std::string *error)
    {
        std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_server_method()));
        if (!context) {
            *error = "cannot set up TLS";
            return false;
        }
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
                                            | SSL_MODE_RELEASE_BUFFERS);
        // A key with a pass phrase is refused, never asked for on a terminal.
        SSL_CTX_set_default_passwd_cb(context.get(), [](char *, int, int, void *) { return 0; });
        if (SSL_CTX_use_certificate_chain_file(context.get(), certificate.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(context.get()) != 1) {
            ERR_clear_error();
            *error = "cannot use the TLS certificate " + certificate + " with the key " + key
                     + " (not PEM, a key with a pass phrase, or they do not belong together)";
            return false;
        }
        tls_ = std::move(context);
        return true;
    }

    bool listen(const std::string &host, int port, std::string *error)
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(uint16_t(port));
            length = sizeof *v4;
        } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(uint16_t(port));
            length = sizeof *v6;
        } else {
            *error = "cannot listen on " + host + ": not a numeric address";
            return false;
        }
        const std::string where = (address.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = "cannot listen on " + where + ": " + errorText(errno);
            return false;
        }
        // SO_REUSEADDR lets a restarted board take its port while the old
        // connections still linger in TIME_WAIT; on Linux it never lets two
        // sockets listen on one address and port. (SO_REUSEPORT would, and
        // the kernel would then share the clients out between two boards:
        // it is not set.)
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            const int e = errno;
            ::close(fd);
            *error = "cannot listen on " + where + ": "
                     + (e == EADDRINUSE      ? std::string("address in use (another orvex-board, or another program, "
                                                           "listens there)")
                        : e == EADDRNOTAVAIL ? std::string("address not on this machine")
                        : e == EACCES        ? std::string("permission denied (a port below 1024 needs "
                                                           "CAP_NET_BIND_SERVICE)")
                                             : errorText(e));
            return false;
        }
        socklen_t bound = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &bound);
        ipText(address, &port_);
        listener_ = fd;
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll_ < 0 || wake_ < 0 || !add(listener_, kListenerKey, EPOLLIN) || !add(wake_, kWakeKey, EPOLLIN)) {
            *error = "cannot listen on " + where + ": " + errorText(errno);
            return false;
        }
        return true;
    }

    int port() const { return port_; }

    void start()
    {
        pool_ = std::make_unique<httplib::ThreadPool>(limits_.workers);
        thread_ = std::thread([this] { run(); });
    }

    void stop()
    {
        if (stopping_.exchange(true))
            return;
        if (thread_.joinable()) {
            wake();
            thread_.join();
        }
        // The workers finish what they hold; their answers go nowhere.
        if (pool_)
            pool_->shutdown();
        pool_.reset();
    }

    size_t open() const { return open_; }
    size_t refused() const { return refused_; }
    size_t total() const { return total_; }

private:
    struct Connection {
        enum class Stage {
            Handshake,   // TLS being set up
            Reading,     // waiting for a whole head
            Working,     // a worker answers it
            Writing,     // its answer goes out
            Lingering,   // answered, its announced body drained before the close
        };
        uint64_t key = 0;
        int fd = -1;
        SSL *ssl = nullptr;
        Stage stage = Stage::Reading;
        std::string address;   // of the client, as in byAddress_
        int remotePort = 0;
        std::string localIp;
        int localPort = 0;
        std::string in;          // what came and is not a request yet
        size_t scanned = 0;      // of `in`, looked at for the head's end
        std::string out;         // the answer going out
        size_t sent = 0;
        size_t served = 0;       // answers written
        size_t drained = 0;      // bytes drained while lingering
        bool closeAfter = false;
        bool drainFirst = false; // a body was announced (or left unread): linger before the close
        bool peerDone = false;   // the client sent its end
        Clock::time_point deadline = Clock::time_point::max();
        Clock::time_point idleSince;

        bool idle() const { return stage == Stage::Reading && in.empty() && served > 0; }
    };
    using Stage = Connection::Stage;

    bool add(int fd, uint64_t key, uint32_t events)
    {
        epoll_event e{};
        e.events = events;
        e.data.u64 = key;
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void setDeadline(Connection &c, Clock::time_point at)
    {
        c.deadline = at;
        earliest_ = std::min(earliest_, at);
    }

    void close(Connection &c)
    {
        if (c.ssl)
            SSL_free(c.ssl);
        ::close(c.fd);
        auto mine = byAddress_.find(c.address);
        if (mine != byAddress_.end()) {
            auto &keys = mine->second;
            keys.erase(std::remove(keys.begin(), keys.end(), c.key), keys.end());
            if (keys.empty())
                byAddress_.erase(mine);
        }
        const uint64_t key = c.key;
        connections_.erase(key);   // c is gone from here on
        open_ = connections_.size();
        if (busyNoted_ && !busy())
            busyNoted_ = false;
    }

    bool busy() const { return connections_.size() * 4 >= total_ * 3; }

    void say(const std::string &line)
    {
        if (log_)
            log_(line);
    }

    // Reads what the client sent: > 0 bytes, 0 its end, -1 nothing now, -2 a
    // failure.
    ssize_t receive(Connection &c, char *buffer, size_t size)
    {
        if (!c.ssl) {
            for (;;) {
                const ssize_t n = ::recv(c.fd, buffer, size, 0);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
            }
        }
        ERR_clear_error();
        const int n = SSL_read(c.ssl, buffer, int(std::min<size_t>(size, INT32_MAX)));
        if (n > 0)
            return n;
        switch (SSL_get_error(c.ssl, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:   // either way, the next event of the socket goes on
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            return -2;
        }
    }

    // Writes: > 0 bytes written, -1 not now, -2 a failure.
    ssize_t transmit(Connection &c, const char *data, size_t size)
    {
        if (!c.ssl) {
            for (;;) {
                const ssize_t n = ::send(c.fd, data, size, MSG_NOSIGNAL);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
            }
        }
        ERR_clear_error();
        const int n = SSL_write(c.ssl, data, int(std::min<size_t>(size, INT32_MAX)));
        if (n > 0)
            return n;
        switch (SSL_get_error(c.ssl, n)) {
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_READ:
            return -1;
        default:
            return -2;
        }
    }

    void run()
    {
        // A write to a client that went away fails here with EPIPE instead
        // of raising SIGPIPE (TLS writes through the socket itself).
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::vector<epoll_event> events(256);
        while (!stopping_) {
            int timeout = -1;
            if (earliest_ != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest_ - Clock::now()).count();
                timeout = int(std::clamp<long long>(left, 0, 60000));
            }
            const int n = ::epoll_wait(epoll_, events.data(), int(events.size()), timeout);
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                const uint64_t key = events[size_t(i)].data.u64;
                if (key == kListenerKey) {
                    acceptAll();
                } else if (key == kWakeKey) {
                    uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
                    takeAnswers();
                } else {
                    auto it = connections_.find(key);
                    if (it != connections_.end())
                        onEvent(it->second, events[size_t(i)].events);
                }
            }
            if (Clock::now() >= earliest_)
                sweep();
        }
        while (!connections_.empty())
            close(connections_.begin()->second);
    }

    void acceptAll()
    {
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                admit(fd, address);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of files for now: the listening socket rests a little
                // instead of waking the loop for every waiting client.
                epoll_event e{};
                e.data.u64 = kListenerKey;
                ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &e);
                acceptResting_ = true;
                restUntil_ = Clock::now() + kAcceptRest;
                earliest_ = std::min(earliest_, restUntil_);
                say("cannot take more connections now: " + errorText(errno));
            }
            return;
        }
    }

    // Closes the connection of `keys` that has waited longest for its next
    // request; false when none of them is waiting so.
    bool dropLongestIdle(const std::vector<uint64_t> *keys)
    {
        Connection *oldest = nullptr;
        const auto consider = [&](Connection &c) {
            if (c.idle() && (!oldest || c.idleSince < oldest->idleSince))
                oldest = &c;
        };
        if (keys) {
            for (uint64_t key : *keys)
                consider(connections_.at(key));
        } else {
            for (auto &kept : connections_)
                consider(kept.second);
        }
        if (!oldest)
            return false;
        close(*oldest);
        return true;
    }

    void refuseNew(int fd, const std::string &ip, const std::string &why)
    {
        ++refused_;
        if (!tls_) {
            // Best effort: the answer fits the socket's buffer.
            const std::string bytes = refusal_(503, why);
            [[maybe_unused]] const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
        ++refusedSince_[ip];
        const auto now = Clock::now();
        if (now < nextRefusalLog_)
            return;
        std::string line = "connections refused over the limits (" + std::to_string(limits_.perAddress)
                           + " per client address, " + std::to_string(total_) + " in all) since the last report:";
        for (const auto &r : refusedSince_)
            line += " " + std::to_string(r.second) + " from " + r.first;
        say(line + "; the next report comes after a minute at the earliest");
        refusedSince_.clear();
        nextRefusalLog_ = now + kRefusalLogEvery;
    }

    void admit(int fd, const sockaddr_storage &address)
    {
        int port = 0;
        const std::string ip = ipText(address, &port);
        auto mine = byAddress_.find(ip);
        // At its limit a client loses its longest idle connection to the
        // new one; with none idle, the new one is refused.
        if (mine != byAddress_.end() && mine->second.size() >= limits_.perAddress && !dropLongestIdle(&mine->second))
            return refuseNew(fd, ip, "too many connections from " + ip);
        if (connections_.size() >= total_ && !dropLongestIdle(nullptr))
            return refuseNew(fd, ip, "the board holds as many connections as it can");
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        const uint64_t key = nextKey_++;
        Connection &c = connections_[key];
        c.key = key;
        c.fd = fd;
        c.address = ip;
        c.remotePort = port;
        c.localIp = ipText(local, &c.localPort);
        if (tls_) {
            c.ssl = SSL_new(tls_.get());
            if (!c.ssl || SSL_set_fd(c.ssl, fd) != 1) {
                close(c);
                return;
            }
            SSL_set_accept_state(c.ssl);
            c.stage = Stage::Handshake;
        }
        // Watched once, for both directions, edge-triggered: each stage reads
        // or writes until the socket has no more, and a stage that does
        // neither (a worker answers) lets the events pass.
        if (!add(fd, key, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET)) {
            close(c);
            return;
        }
        byAddress_[ip].push_back(key);
        open_ = connections_.size();
        setDeadline(c, Clock::now() + limits_.request);
        if (busy() && !busyNoted_) {
            // Busy: the connections that wait for a next request get a short
            // while only, so that new clients find room.
            busyNoted_ = true;
            const auto soon = Clock::now() + limits_.keepAliveBusy;
            for (auto &kept : connections_) {
                if (kept.second.idle() && kept.second.deadline > soon)
                    setDeadline(kept.second, soon);
            }
        }
    }

    void onEvent(Connection &c, uint32_t events)
    {
        if ((events & (EPOLLERR | EPOLLHUP)) && !(events & (EPOLLIN | EPOLLOUT)))
            return close(c);
        switch (c.stage) {
        case Stage::Handshake:
            return handshake(c);
        case Stage::Reading:
            return readSome(c);
        case Stage::Writing:
            return writeSome(c);
        case Stage::Lingering:
            return drain(c);
        case Stage::Working:
            return;
        }
    }

    void handshake(Connection &c)
    {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r == 1) {
            c.stage = Stage::Reading;
            return readSome(c);
        }
        const int e = SSL_get_error(c.ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return close(c);   // not TLS, or TLS we do not speak
    }

    void readSome(Connection &c)
    {
        char buffer[16384];
        while (c.in.size() <= limits_.maxHead && !c.peerDone) {
            const ssize_t n = receive(c, buffer, sizeof buffer);
            if (n > 0) {
                // The first byte of a later request: the whole of it must come
                // within the request's time from now.
                if (c.in.empty() && c.served > 0)
                    setDeadline(c, Clock::now() + limits_.request);
                c.in.append(buffer, size_t(n));
            } else if (n == 0) {
                c.peerDone = true;
            } else if (n == -1) {
                break;
            } else {
                return close(c);
            }
        }
        parse(c);
    }

    void parse(Connection &c)
    {
        const size_t end = headEnd(c.in, &c.scanned);
        if (end == std::string::npos) {
            if (c.in.size() > limits_.maxHead) {
                const bool lineEnded = c.in.find("\r\n") < limits_.maxHead;
                return answerHere(c, lineEnded ? 431 : 414,
                                  lineEnded ? "the request's headers are too long" : "the request is too long");
            }
            if (c.peerDone)
                return close(c);   // ended without a whole request
            return;
        }
        Incoming request;
        request.head = c.in.substr(0, end);
        c.in.erase(0, end);
        c.scanned = 0;
        if (announcesBody(request.head)) {
            // Never read: the answer says so, and the connection ends.
            c.drainFirst = true;
            c.in.clear();
        }
        c.closeAfter = c.drainFirst || c.peerDone || c.served + 1 >= limits_.requestsPerConnection;
        request.last = c.closeAfter;
        request.remoteIp = c.address;
        request.remotePort = c.remotePort;
        request.localIp = c.localIp;
        request.localPort = c.localPort;
        c.stage = Stage::Working;
        c.deadline = Clock::time_point::max();   // a worker's answer takes what it takes
        const uint64_t key = c.key;
        pool_->enqueue([this, key, request = std::move(request)] {
            Outgoing answer = answer_(request);
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(doneMutex_);
                first = done_.empty();
                done_.emplace_back(key, std::move(answer));
            }
            if (first)   // the loop takes all that came since it last looked
                wake();
        });
    }

    void takeAnswers()
    {
        std::deque<std::pair<uint64_t, Outgoing>> done;
        {
            std::lock_guard<std::mutex> lock(doneMutex_);
            done.swap(done_);
        }
        for (auto &d : done) {
            auto it = connections_.find(d.first);
            if (it == connections_.end())
                continue;
            Connection &c = it->second;
            c.closeAfter = c.closeAfter || d.second.close;
            send(c, std::move(d.second.bytes));
        }
    }

    // An answer of the connections' own (a refused request), and the end.
    void answerHere(Connection &c, int status, const std::string &why)
    {
        c.closeAfter = true;
        c.drainFirst = true;
        c.in.clear();
        send(c, refusal_(status, why));
    }

    void send(Connection &c, std::string bytes)
    {
        c.out = std::move(bytes);
        c.sent = 0;
        c.stage = Stage::Writing;
        setDeadline(c, Clock::now() + limits_.write);
        writeSome(c);
    }

    void writeSome(Connection &c)
    {
        while (c.sent < c.out.size()) {
            const ssize_t n = transmit(c, c.out.data() + c.sent, c.out.size() - c.sent);
            if (n > 0) {
                c.sent += size_t(n);
                continue;
            }
            if (n == -1)
                return;   // on at the socket's next event
            return close(c);
        }
        std::string().swap(c.out);
        c.sent = 0;
        ++c.served;
        if (c.closeAfter) {
            if (c.drainFirst)
                return linger(c);
            return close(c);
        }
        c.stage = Stage::Reading;
        c.idleSince = Clock::now();
        setDeadline(c, c.idleSince + (!c.in.empty()   ? limits_.request
                                      : busy()        ? limits_.keepAliveBusy
                                                      : limits_.keepAlive));
        // A request that came behind this one, or bytes TLS holds already.
        readSome(c);
    }

    void linger(Connection &c)
    {
        if (c.ssl) {
            ERR_clear_error();
            SSL_shutdown(c.ssl);   // says goodbye; its answer is not awaited
        }
        ::shutdown(c.fd, SHUT_WR);
        c.stage = Stage::Lingering;
        setDeadline(c, Clock::now() + limits_.linger);
        drain(c);
    }

    void drain(Connection &c)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.drained += size_t(n);
                if (c.drained > kLingerBytes)
                    return close(c);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            return close(c);   // the client's end, or a failure
        }
    }

    // The connections whose time is up; and the rest of the listening
    // socket.
    void sweep()
    {
        const auto now = Clock::now();
        earliest_ = Clock::time_point::max();
        std::vector<uint64_t> due;
        for (auto &kept : connections_) {
            if (kept.second.deadline <= now)
                due.push_back(kept.first);
            else
                earliest_ = std::min(earliest_, kept.second.deadline);
        }
        for (uint64_t key : due) {
            auto it = connections_.find(key);
            if (it == connections_.end())
                continue;
            Connection &c = it->second;
            if (c.stage == Stage::Reading && !c.in.empty())
                answerHere(c, 408, "the request did not come whole in time");
            else
                close(c);   // idle, still in its TLS handshake, not reading its answer, or drained enough
        }
        if (acceptResting_) {
            if (now >= restUntil_) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = kListenerKey;
                ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &e);
                acceptResting_ = false;
            } else {
                earliest_ = std::min(earliest_, restUntil_);
            }
        }
    }

    ConnectionLimits limits_;
    Answer answer_;
    Refusal refusal_;
    Log log_;
    size_t total_ = 0;
    std::unique_ptr<SSL_CTX, SslContextFree> tls_;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> open_{0};
    std::atomic<size_t> refused_{0};

    std::mutex doneMutex_;
    std::deque<std::pair<uint64_t, Outgoing>> done_;   // answers from the workers

    // The loop's thread only.
    std::unordered_map<uint64_t, Connection> connections_;
    std::unordered_map<std::string, std::vector<uint64_t>> byAddress_;
    uint64_t nextKey_ = 2;
    Clock::time_point earliest_ = Clock::time_point::max();   // of the deadlines, or sooner
    bool acceptResting_ = false;
    Clock::time_point restUntil_;
    bool busyNoted_ = false;
    std::map<std::string, size_t> refusedSince_;
    Clock::time_point nextRefusalLog_;
};

Connections::Connections(const ConnectionLimits &limits, Answer answer, Refusal refusal, Log log)
    : loop_(std::make_unique<Loop>(limits, std::move(answer), std::move(refusal), std::move(log)))
{
}

Connections::~Connections() = default;

bool Connections::useTls(const std::string &certificate, const std::string &key, std::string *error)
{
    return loop_->useTls(certificate, key, error);
}

bool Connections::listen(const std::string &host, int port, std::string *error)
{
    return loop_->listen(host, port, error);
}

int Connections::port() const
{
    return loop_->port();
}

void Connections::start()
{
    loop_->start();
}

void Connections::stop()
{
    loop_->stop();
}

size_t Connections::open() const
{
    return loop_->open();
}

size_t Connections::refused() const
{
    return loop_->refused();
}

size_t Connections::total() const
{
    return loop_->total();
}

}  // namespace board
