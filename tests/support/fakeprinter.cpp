/*
 * Plays a label printer on a loopback socket so that tests can read back what was sent to it. The
 * constructor opens the listener and a wake pipe before it starts the thread, which runs one poll
 * loop over the pipe, the listener and the open clients. Bytes gather per client and reach the
 * shared list, under the mutex, only when that connection ends. The destructor writes to the pipe,
 * joins the thread and then closes the descriptors.
 */
#include "fakeprinter.h"

#include <QMap>
#include <QMutexLocker>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace testing {

namespace {

// The three strings of a printer's answer to ~HS, with the paper out (b),
// pause (c) and head up (o) flags.
QByteArray statusAnswer(bool paperOut, bool paused, bool headOpen)
{
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
    // here the 030.
    return QByteArray("\x02" "030,") + (paperOut ? "1" : "0") + "," + (paused ? "1" : "0")
        + ",0240,000,0,0,0,000,0,0,0\x03\r\n"
          "\x02" "001,0," + (headOpen ? "1" : "0") + ",0,0,2,6,0,00000000,1,000\x03\r\n"
          "\x02" "1234,0\x03\r\n";
}

int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, which getsockname reads back for the
    // caller.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        qFatal("fake printer: no port on 127.0.0.1");
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

FakePrinter::FakePrinter(Mode mode) : mode_(mode)
{
    listener_ = listenOnLoopback(&port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        qFatal("fake printer: no pipe");
    thread_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter()
{
    const char stop = 's';
    if (::write(wake_[1], &stop, 1) != 1)
        qWarning("fake printer: cannot stop its thread");
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

QList<QByteArray> FakePrinter::connections() const
{
    QMutexLocker lock(&mutex_);
    return connections_;
}

QList<QByteArray> FakePrinter::labels() const
{
    QList<QByteArray> out;
    // A copy, because replace edits the array in place.
    for (QByteArray c : connections())
        out << c.replace("~HS", "");
    return out;
}

quint16 FakePrinter::closedPort()
{
    quint16 port = 0;
    ::close(listenOnLoopback(&port));
    return port;
}

void FakePrinter::serve()
{
    struct Client {
        int fd;
        QByteArray received;
        int answered = 0;   // status requests answered
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
        // A silent printer never takes a connection off the queue: the
        // system completes it, and nobody reads.
        if (mode_ != Mode::Silent)
            watched.push_back({listener_, POLLIN, 0});
        for (const Client &c : clients)
            watched.push_back({c.fd, POLLIN, 0});
        // A failed poll, for example one interrupted by a signal, is retried with a freshly built
        // list.
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0)
            continue;
        if (watched[0].revents)
            break;
        size_t next = 1;
        if (mode_ != Mode::Silent) {
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && mode_ == Mode::HangsUp) {
                    ::close(fd);
                    QMutexLocker lock(&mutex_);
                    connections_ << QByteArray();
                } else if (fd >= 0) {
                    clients.push_back({fd, QByteArray()});
                }
            }
            next = 2;
        }
        // Slot k belongs to clients[k - next]: with the listener watched, slot 2 is client 0. A
        // client accepted in this pass has no slot yet and waits for the next poll.
        for (size_t k = next; k < watched.size(); ++k) {
            if (!watched[k].revents)
                continue;
            Client &c = clients[k - next];
            char buffer[4096];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n > 0) {
                c.received.append(buffer, int(n));
                // Counting over all bytes so far finds a request split between reads: "~H" then
                // "S" counts 0, then 1, and gets one answer.
                while (c.received.count("~HS") > c.answered) {
                    ++c.answered;
                    const QByteArray answer =
                        statusAnswer(mode_ == Mode::PaperOut, mode_ == Mode::Paused, mode_ == Mode::HeadOpen);
                    if (::write(c.fd, answer.constData(), size_t(answer.size())) != answer.size())
                        qWarning("fake printer: status not sent");
                }
                continue;
            }
            ::close(c.fd);
            {
                QMutexLocker lock(&mutex_);
                connections_ << c.received;
            }
            // Only marked here, since erasing inside the loop would shift the clients against
            // their slots.
            c.fd = -1;
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client &c) { return c.fd < 0; }),
                      clients.end());
    }
    // Connections still open at the stop are closed without being added to connections_.
    for (const Client &c : clients)
        ::close(c.fd);
}

}  // namespace testing
