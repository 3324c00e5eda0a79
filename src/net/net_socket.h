// The few socket calls the network session needs: IPv4 only, non-blocking
// UDP, and host byte order for every address and port at this boundary.
#pragma once

#include <cstdint>
#include <string>

constexpr int kInvalidSocket = -1;

// Makes the socket layer usable; true once it is. (The POSIX socket layer
// needs no start-up; the call keeps the session's start-up road in one place.)
bool NetStartup();
// A dotted IPv4 address, or a host name looked up for IPv4 (may block).
bool ResolveIpv4(const std::string& text, uint32_t* address);
// A non-blocking UDP socket bound to the address and port (0 and 0: every
// address, a port the system picks); kInvalidSocket on failure. No address
// reuse is asked for, so a port in use fails.
int OpenUdpSocket(uint32_t address, uint16_t port);
// One datagram; the bytes sent, 0 when it was simply lost (interrupted, the
// buffer full, too large, refused by the peer), -1 for any other error.
int SendDatagram(int socket, uint32_t address, uint16_t port, const uint8_t* data, uint32_t length);
// Cuts "host:port" at the last ':'; the port changes only for 1..65535.
std::string SplitHostPort(const std::string& text, uint16_t* port);
// The user that owns the client end of the IPv4 connection `fd` (accepted
// by this process), found in the kernel's socket tables; -1 when it cannot
// be found. The loopback servers refuse other local accounts by it.
int64_t LoopbackPeerUid(int fd);
