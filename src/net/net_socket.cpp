/*
 * Wraps the IPv4 socket calls of the platform and finds which user owns the far end of a loopback
 * TCP connection. Addresses and ports cross this interface in host byte order and are turned to
 * network order only while a sockaddr_in is filled or read. Failures come back as return values,
 * and output parameters are written only on success. The owner lookup takes both ends of a
 * connected socket, formats them as the kernel's tables do and scans those tables for the matching
 * row.
 */
#include "net/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

bool NetStartup() { return true; }

bool ResolveIpv4(const std::string& text, uint32_t* address) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
        *address = ntohl(a.s_addr);
        return true;
    }
    // Not a dotted address, so the name goes to the resolver, which may block; the first IPv4
    // result wins.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    bool found = false;
    for (addrinfo* r = result; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addr) {
            *address = ntohl(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

int OpenUdpSocket(uint32_t address, uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kInvalidSocket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    const int flags = fcntl(s, F_GETFL, 0);
    // The socket is handed out only once bound and non-blocking; if either step fails, the
    // descriptor is closed here.
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || flags < 0 ||
        fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(s);
        return kInvalidSocket;
    }
    return s;
}

// Returns the bytes sent, 0 when this datagram was dropped but the socket remains usable, and -1
// for other errors.
int SendDatagram(int socket, uint32_t address, uint16_t port, const uint8_t* data, uint32_t length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    const ssize_t n = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    if (n >= 0) return static_cast<int>(n);
    // A lost datagram is not an error worth reporting: UDP promises nothing.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE || errno == ECONNREFUSED)
        return 0;
    return -1;
}

// Without a usable port, *port keeps the caller's value, so a default can be set beforehand:
// "host:70000" yields "host" and leaves it alone.
std::string SplitHostPort(const std::string& text, uint16_t* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return text;
    uint32_t value = 0;
    bool overflow = false;
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 65535) overflow = true;
        // Pinning the value keeps a long digit string from wrapping back into range: the next step
        // gives at most 655369, which fits 32 bits.
        if (overflow) value = 65536;
    }
    if (!overflow && value >= 1 && value <= 65535) *port = static_cast<uint16_t>(value);
    return text.substr(0, colon);
}

namespace {

// The kernel's socket tables print an IPv4 address as the 32-bit value in
// memory order, and IPv4-mapped IPv6 addresses with the ::ffff: prefix.
std::string TableAddress(const sockaddr_in& a, bool v6) {
    char text[64];
    if (v6) {
        std::snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    } else {
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    }
    return text;
}

int64_t FindSocketOwner(const char* table, const std::string& local, const std::string& remote) {
    FILE* f = std::fopen(table, "re");
    if (f == nullptr) return -1;
    char line[512];
    int64_t uid = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char sl[32], l[64], r[64], st[8], queues[40], timer[40], retr[16];
        long long owner = -1;
        // The table's heading line fails the numeric uid field and is skipped here.
        if (std::sscanf(line, "%31s %63s %63s %7s %39s %39s %15s %lld", sl, l, r, st, queues, timer, retr, &owner) != 8)
            continue;
        if (local == l && remote == r) {
            uid = owner;
            break;
        }
    }
    std::fclose(f);
    return uid;
}

}  // namespace

int64_t LoopbackPeerUid(int fd) {
    sockaddr_in server_end{}, client_end{};
    socklen_t a = sizeof server_end, b = sizeof client_end;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&server_end), &a) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&client_end), &b) != 0 || server_end.sin_family != AF_INET ||
        client_end.sin_family != AF_INET)
        return -1;
    // The client's own socket: its local end is our peer, its remote end us.
    int64_t uid = FindSocketOwner("/proc/net/tcp", TableAddress(client_end, false), TableAddress(server_end, false));
    // A client using a dual-stack IPv6 socket is listed only in the tcp6 table, in mapped form.
    if (uid < 0) {
        uid = FindSocketOwner("/proc/net/tcp6", TableAddress(client_end, true), TableAddress(server_end, true));
    }
    return uid;
}
