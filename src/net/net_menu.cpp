/*
 * Turns interface records and session state into text and decisions for the user. Own addresses
 * pass through three steps: the system's list is reduced to plain IPv4 records, those are filtered
 * and formatted, and the list is then released. The status line and the card offer are computed
 * from their arguments alone, so they can be called at any time.
 */
#include "net/net_menu.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>

#include "net/net_session.h"
#include "base/string_util.h"

std::vector<std::string> NetUsableAddresses(const std::vector<NetInterfaceAddress>& interfaces) {
    std::vector<std::string> out;
    for (const NetInterfaceAddress& i : interfaces) {
        // The cap counts accepted addresses, so skipped interfaces don't use up places.
        if (out.size() >= 8) break;
        if (!i.up || !i.running || i.loopback || (i.address >> 16) == 0xA9FE) continue;
        out.push_back(FormatString("%u.%u.%u.%u", i.address >> 24, (i.address >> 16) & 255, (i.address >> 8) & 255,
                                   i.address & 255));
    }
    return out;
}

std::vector<NetInterfaceAddress> NetInterfaceAddresses(const ifaddrs* list) {
    std::vector<NetInterfaceAddress> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        NetInterfaceAddress a;
        // Converted to host order because the filter and the formatting shift the first octet down
        // from the top bits.
        a.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        a.up = (i->ifa_flags & IFF_UP) != 0;
        a.running = (i->ifa_flags & IFF_RUNNING) != 0;
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(a);
    }
    return out;
}

std::vector<std::string> NetOwnAddresses() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::vector<std::string> out = NetUsableAddresses(NetInterfaceAddresses(all));
    // The records and strings built above are copies, so nothing returned points into the freed
    // list.
    freeifaddrs(all);
    return out;
}

std::string NetStatusLine(const NetSession& s, bool has_network_device, NetStatusColour* colour) {
    switch (s.state) {
        case SessionState::Joining: *colour = NetStatusColour::Violet; return "Joining " + s.endpoint;
        case SessionState::InSession:
            // Tested before the role, so a host without a device also gets the red line instead of
            // its machine count.
            if (!has_network_device) {
                *colour = NetStatusColour::Red;
                return "This machine has no network card";
            }
            *colour = NetStatusColour::Blue;
            if (s.role == SessionRole::Host)
                return "Hosting on " + s.endpoint +
                       FormatString(", %d of %d machines", s.MachineCount(), int(s.machine_limit));
            return FormatString("Machine %d of %d on ", int(s.own_number), s.MachineCount()) + s.endpoint;
        case SessionState::Ended: *colour = NetStatusColour::Red; return s.error_text;
        default: *colour = NetStatusColour::Red; return "No session";
    }
}

bool NetOfferNetworkCard(bool media_loading, bool powered, bool card_present, bool port_linked) {
    return !media_loading && powered && !card_present && !port_linked;
}
