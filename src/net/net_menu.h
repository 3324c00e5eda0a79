// The Network menu's logic, apart from its drawing: this computer's own
// IPv4 addresses to give to joining machines, the session's status line with
// its colour, and whether starting a session should first offer to add a
// network card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NetSession;

// One IPv4 address of an interface as the system lists it (host byte order).
struct NetInterfaceAddress {
    uint32_t address = 0;
    bool up = false;
    bool running = false;
    bool loopback = false;
};

struct ifaddrs;
// The IPv4 entries of a getifaddrs list, in its order.
std::vector<NetInterfaceAddress> NetInterfaceAddresses(const ifaddrs* list);
// The addresses worth giving out: interfaces up and running, not loopback,
// not link-local 169.254/16; at most 8, dotted.
std::vector<std::string> NetUsableAddresses(const std::vector<NetInterfaceAddress>& interfaces);
// The same over the system's own interfaces (getifaddrs).
std::vector<std::string> NetOwnAddresses();

enum class NetStatusColour { Violet, Red, Blue };
// The status line: joining, in session (host or client), ended with its
// reason, or no session; `has_network_device` is an NE2000 or a linked COM
// port on this machine.
std::string NetStatusLine(const NetSession& session, bool has_network_device, NetStatusColour* colour);

// Starting a session on a powered machine (nothing loading) that has no
// NE2000 and no linked COM port first offers to add the card.
bool NetOfferNetworkCard(bool media_loading, bool powered, bool card_present, bool port_linked);
