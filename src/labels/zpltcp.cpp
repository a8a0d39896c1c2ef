/*
 * Sends a label to a ZPL printer over one TCP connection, after asking the printer for its state.
 * sendZpl() runs the steps in order: look up the host, connect, send the status request, read the
 * answer, judge it with zplStatusTrouble(), and send the label only if nothing is wrong. One
 * deadline set at the start is passed through them all, so a slow step leaves less time for those
 * after it. Sockets are non-blocking, and waiting on them is done in await().
 */
#include "zpltcp.h"

#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace labels {

namespace {

constexpr char kStatusRequest[] = "~HS";
constexpr char kEtx = 0x03;
// The answer to ~HS is three strings, each closed by an ETX; sendZpl() counts those to know when
// it is complete.
constexpr int kStatusStrings = 3;

// A socket closed when it goes.
class Socket
{
public:
    // Takes over the descriptor. A -1 from connectTo() may be wrapped too, and is not closed.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice, by then perhaps another thread's.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

QString seconds(int ms)
{
    // At most three significant digits: 5000 gives 5 and 1500 gives 1.5.
    return QString::number(ms / 1000.0, 'g', 3);
}

QString errnoText(int e)
{
    switch (e) {
    case ECONNREFUSED:
        return QStringLiteral("connection refused");
    case EHOSTUNREACH:
        return QStringLiteral("no route to the printer");
    case ENETUNREACH:
        return QStringLiteral("the network is unreachable");
    case ECONNRESET:
    // A write to a connection the peer has closed ends in one of these two, depending on timing,
    // so they share a sentence.
    case EPIPE:
        return QStringLiteral("the printer closed the connection");
    default:
        return QString::fromLocal8Bit(std::strerror(e));
    }
}

// The host's addresses, looked up within the deadline: an address as it
// is, a name on a thread of its own, so that a resolver that does not
// answer holds nobody beyond the deadline (the thread ends by itself).
struct Addresses {
    ~Addresses()
    {
        if (list)
            ::freeaddrinfo(list);
    }
    addrinfo *list = nullptr;
    int rc = 0;
};

// Returns a shared list that outlives the lookup, or null with the reason. The messages name
// timeoutMs, the whole time allowed, not what was left of it.
std::shared_ptr<Addresses> lookUp(const QString &host, quint16 port, const QDeadlineTimer &deadline, int timeoutMs,
                                  QString *why)
{
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST no name service is asked, so this first try does not wait on the network
    // and an address needs no thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    auto numeric = std::make_shared<Addresses>();
    numeric->rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &numeric->list);
    if (numeric->rc == 0)
        return numeric;

    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::shared_ptr<Addresses> result = std::make_shared<Addresses>();
    };
    // Shared by this function and the thread: whichever finishes last frees it, together with a
    // list that arrives after the deadline.
    auto lookup = std::make_shared<Lookup>();
    // Captures by value, as the thread may outlive this call and its locals. getaddrinfo() runs
    // before the mutex is taken; held during it, the lock would keep the waiting side from giving
    // up on time.
    std::thread([lookup, name, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *list = nullptr;
        const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->result->rc = rc;
        lookup->result->list = list;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as a spurious
    // wake-up.
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                               [&] { return lookup->finished; })) {
        *why = QStringLiteral("the name %1 was not found within %2 s").arg(host, seconds(timeoutMs));
        return nullptr;
    }
    if (lookup->result->rc != 0) {
        *why = QStringLiteral("the name %1 is not known (%2)").arg(host, QString::fromLocal8Bit(::gai_strerror(lookup->result->rc)));
        return nullptr;
    }
    return lookup->result;
}

// Waits for the socket to be ready for `events`; false with the reason
// when the deadline passes first.
bool await(int fd, short events, const QDeadlineTimer &deadline, int *error)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // poll() takes a negative timeout as waiting without end, hence the floor of zero. The
        // time left is worked out anew on each round, so signals do not stretch the deadline.
        const int n = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        // Also true when poll() reports an error or a hang-up; the caller's next call on the
        // socket then brings out what happened.
        if (n > 0)
            return true;
        if (n == 0) {
            *error = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            *error = errno;
            return false;
        }
    }
}

// Connects to one of the addresses; -1 with the reason.
int connectTo(const addrinfo *list, const QDeadlineTimer &deadline, int timeoutMs, QString *why)
{
    // Stands as the reason if the list holds no address.
    int lastError = ECONNREFUSED;
    // Tries the addresses in the order given, so a host whose first address refuses can still be
    // reached by its second. If all fail, the last one's reason is told.
    for (const addrinfo *a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int e = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return fd;
        if (errno == EINPROGRESS && await(fd, POLLOUT, deadline, &e)) {
            socklen_t size = sizeof e;
            // A socket turns writable when connecting has failed as well as when it has succeeded;
            // SO_ERROR tells which.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) == 0 && e == 0)
                return fd;
        } else if (errno != EINPROGRESS) {
            e = errno;
        }
        ::close(fd);
        lastError = e;
        // The addresses share one deadline, so after a timeout there is no time left for the next.
        if (e == ETIMEDOUT)
            break;
    }
    *why = lastError == ETIMEDOUT ? QStringLiteral("no connection within %1 s").arg(seconds(timeoutMs)) : errnoText(lastError);
    return -1;
}

bool sendAll(int fd, const QByteArray &bytes, const QDeadlineTimer &deadline, int timeoutMs, QString *why)
{
    int at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into EPIPE; otherwise SIGPIPE would by default
        // end the whole program. send() may take only part of the bytes, so the position moves on
        // by what it took.
        const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += int(n);
            continue;
        }
        int e = errno;
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) {
            // A full send buffer is waited out here. When the wait fails, await() has put its own
            // reason into e, which is how a timeout gets its sentence.
            if (await(fd, POLLOUT, deadline, &e))
                continue;
        }
        *why = e == ETIMEDOUT ? QStringLiteral("the printer took nothing within %1 s").arg(seconds(timeoutMs)) : errnoText(e);
        return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when nothing stops the label, otherwise the trouble in words. Only the
// first two strings of the answer are read.
QString zplStatusTrouble(const QByteArray &answer)
{
    // <STX>aaa,b,c,dddd,eee,f,g,h,iii,j,k,l<ETX><CR><LF>
    // <STX>mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www<ETX><CR><LF>
    // <STX>xxxx,y<ETX><CR><LF>
    QList<QByteArray> strings;
    // Each piece is taken from after its STX, which drops the CR LF left over from the string
    // before. The piece after the last ETX has no STX and is skipped.
    for (QByteArray s : answer.split(kEtx)) {
        const int stx = s.indexOf('\x02');
        if (stx >= 0)
            strings << s.mid(stx + 1);
    }
    if (strings.size() < 2)
        return QStringLiteral("an answer that is not a printer's status");
    const QList<QByteArray> first = strings[0].split(',');
    const QList<QByteArray> second = strings[1].split(',');
    // The highest fields used are 2 and 4, but the full counts of 12 and 11 are asked for, so that
    // some other comma-separated answer is not read as a status.
    if (first.size() < 12 || second.size() < 11)
        return QStringLiteral("an answer that is not a printer's status");
    const auto on = [](const QByteArray &flag) { return flag.trimmed() == "1"; };
    // In 030,1,0,... field 1 is set, so the paper is out; field 2 is the pause.
    if (on(first[1]))
        return QStringLiteral("paper out");
    if (on(second[2]))
        return QStringLiteral("head open");
    if (on(second[3]) && on(second[4]))   // ribbon out, in thermal transfer mode
        return QStringLiteral("ribbon out");
    // Checked last: when another flag is set along with the pause, the cause is named.
    if (on(first[2]))
        return QStringLiteral("paused");
    return QString();
}

bool sendZpl(const QString &host, quint16 port, const QByteArray &label, int timeoutMs, QString *why)
{
    // Starts the one clock for all the steps, the name lookup included.
    const QDeadlineTimer deadline(timeoutMs);
    const std::shared_ptr<Addresses> addresses = lookUp(host, port, deadline, timeoutMs, why);
    if (!addresses)
        return false;
    const Socket socket(connectTo(addresses->list, deadline, timeoutMs, why));
    if (socket.fd() < 0)
        return false;
    // The printer's state first: a printer that takes the connection but
    // never reads does not answer, and one out of paper says so.
    if (!sendAll(socket.fd(), kStatusRequest, deadline, timeoutMs, why))
        return false;
    QByteArray answer;
    // The answer may come in several pieces, so reading goes on until the third ETX.
    while (answer.count(kEtx) < kStatusStrings) {
        int e = 0;
        if (!await(socket.fd(), POLLIN, deadline, &e)) {
            *why = e == ETIMEDOUT
                ? QStringLiteral("took the connection but gave no status within %1 s").arg(seconds(timeoutMs))
                : errnoText(e);
            return false;
        }
        char buffer[512];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, int(n));
            // Bounds what a peer that is no label printer can make this hold; what has come so far
            // is then judged as it is.
            if (answer.size() > 4096)
                break;
            continue;
        }
        // poll() can report a socket ready and recv() still find nothing, so this goes back to
        // waiting.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        *why = n == 0 ? QStringLiteral("the printer closed the connection") : errnoText(errno);
        return false;
    }
    const QString trouble = zplStatusTrouble(answer);
    if (!trouble.isEmpty()) {
        *why = trouble;
        return false;
    }
    return sendAll(socket.fd(), label, deadline, timeoutMs, why);
}

}  // namespace labels
