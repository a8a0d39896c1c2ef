/*
 * Opens a TCP connection to an IPv4 endpoint within a time limit. The socket starts non-blocking
 * so that poll() can bound the wait, and is made blocking again before it is handed over. On
 * success the caller owns the descriptor and must close it; on failure the result is -1, the
 * reason is in why, and no socket stays open.
 */
#include "rdm/olad/connect.h"

#include <ola/network/IPV4Address.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace rdm {

int connectWithin(const Endpoint &endpoint, int timeoutMs, QString *why)
{
    ola::network::IPV4Address address;
    // Only a numeric address is accepted; a host name is not looked up.
    if (!ola::network::IPV4Address::FromString(endpoint.host.toStdString(), &address)) {
        *why = QStringLiteral("%1 is not an IPv4 address").arg(endpoint.host);
        return -1;
    }
    const quint16 port = endpoint.port;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.AsInt();   // network order already
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int ready = 0;
            for (;;) {
                // The time left is worked out again on each pass, so a signal does not restart the
                // wait: interrupted after 1000 ms of 3000, poll() gets about 2000.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    break;
                pollfd p{fd, POLLOUT, 0};
                ready = ::poll(&p, 1, int(left));
                if (ready >= 0 || errno != EINTR)
                    break;
            }
            if (ready <= 0) {
                ::close(fd);
                *why = ready == 0 ? QStringLiteral("no answer within %1 s (a firewall that drops the connection, or "
                                                   "no such host on this network)")
                                        .arg(timeoutMs / 1000.0)
                                  : QString::fromLocal8Bit(std::strerror(errno));
                return -1;
            }
            // A refused connection makes the socket writable too, so only SO_ERROR tells how the
            // connect ended. It overwrites the EINPROGRESS in error, with 0 when connected.
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    // Reached by both a connect that failed at once and one that failed during the wait.
    if (error != 0) {
        ::close(fd);
        *why = QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace rdm
