// Every client connection of the board, on one thread of its own: it
// accepts them (a listening socket of this board alone), holds each to the
// limits below, reads each request whole, and writes each answer out,
// without ever waiting on one client. Workers are handed complete requests
// only and hand back the answer's bytes, so that an idle, slow or stuck
// client never holds a thread that answers the others: a screen's
// GET /api/line waits for no one's connection but its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace board {

// A request as it arrived whole: its head (the request line and the
// headers, up to and with the empty line) and where it came from. A body is
// never read: the connection ends after the answer to a request that
// announces one.
struct Incoming {
    std::string head;
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
    bool last = false;   // the connection ends after this answer
};

// A worker's answer: its bytes as they go on the wire, and whether the
// connection ends after them.
struct Outgoing {
    std::string bytes;
    bool close = false;
};

// What one client and all of them may hold.
struct ConnectionLimits {
    size_t perAddress = 64;   // connections of one client address at once
    size_t total = 4096;      // of every address (fewer when the process may open fewer files)
    // From the connection, or from the first byte of a later request, to
    // the request's last header: a request that takes longer is answered
    // 408 and its connection closed (one that sent nothing is just closed).
    std::chrono::milliseconds request{10000};
    // An idle connection between requests, and while the board is busy
    // (3/4 of `total` in use).
    std::chrono::milliseconds keepAlive{15000};
    std::chrono::milliseconds keepAliveBusy{1000};
    std::chrono::milliseconds write{20000};    // to write one answer out
    std::chrono::milliseconds linger{2000};    // to drain an announced body before closing
    size_t maxHead = 16384;                    // a head longer than this is refused (414, 431)
    size_t requestsPerConnection = 1000;
    size_t workers = 24;
};

class Connections
{
public:
    // Answers a complete request; called on a worker thread.
    using Answer = std::function<Outgoing(const Incoming &)>;
    // The bytes of an answer that the connections give themselves (408,
    // 414, 431, 503), `why` in words; called on the connections' thread.
    using Refusal = std::function<std::string(int status, const std::string &why)>;
    // A line for the board's log.
    using Log = std::function<void(const std::string &)>;

    Connections(const ConnectionLimits &limits, Answer answer, Refusal refusal, Log log);
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    // Serves TLS with this certificate (PEM, the chain after it) and key
    // (PEM, without a pass phrase). False with the reason.
    bool useTls(const std::string &certificate, const std::string &key, std::string *error);
    // Listens on host:port (a numeric address; port 0: a free one), for this
    // board alone: an address and port that another program listens on is
    // refused ("address in use"). False with the reason.
    bool listen(const std::string &host, int port, std::string *error);
    int port() const;

    void start();
    // Closes every connection and waits for the workers.
    void stop();

    // The connections held now, and those refused for the limits so far.
    size_t open() const;
    size_t refused() const;
    // The limit of all connections as the process's file limit allows.
    size_t total() const;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace board
