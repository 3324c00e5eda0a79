#pragma once
// A loopback port nothing uses now, for TCP and UDP alike: a session host
// listens on both with one number. The kernel picks it for a socket of the
// given type; the other type must bind it too, or another pick is tried.
// (A UDP pick alone is not enough: connections other programs closed leave
// their ports in TIME_WAIT for a minute, and a listener cannot take those.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace free_port_detail {

// Binds a loopback socket of `type` to `port` (0: the kernel's pick) with
// SO_REUSEADDR as a server would; the bound port, or 0.
inline uint16_t Bind(int fd, uint16_t port) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace free_port_detail

inline uint16_t FreePort(int socket_type = SOCK_STREAM) {
    const int other_type = socket_type == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int fd = socket(AF_INET, socket_type, 0);
        const int other = socket(AF_INET, other_type, 0);
        port = free_port_detail::Bind(fd, 0);
        const bool both = port != 0 && free_port_detail::Bind(other, port) == port;
        close(other);
        close(fd);
        if (both) break;
    }
    return port;
}
