// The network side of the per-frame update. With a multiplayer session the
// machine's frames and serial-link events go through it; without one the
// machine still sits on a segment of its own: port 1 of a private switch
// whose gateway (10.68.0.1) answers ARP, ping and DHCP, and every modem call
// is answered BUSY.
#pragma once

#include <cstdint>
#include <string>

class NetSession;
class NetSwitch;

// Once every frame: moves the frames and serial-link events of the last
// frame on, and shows what the session reports. Without the machine (off,
// loading media, or not running a frame) the session still keeps its peers
// and answers them, but exchanges nothing with the machine.
void emu_network_update(bool with_machine);
// The session's clock in milliseconds (a steady clock; tests replace it).
extern uint64_t (*emu_network_clock_ms)();
// The lone machine's switch (created on first use), for the status tools.
const NetSwitch* emu_network_lone_switch();
// The program's one session (created on first use).
NetSession& emu_network_session();
// Hosting and joining with the Network settings: the port of `port` when
// above 0, else the Port setting; joining `address` (host, or host:port)
// when not empty, else the Address setting. The outcome is notified.
bool emu_network_start_host(int port);
bool emu_network_start_join(const std::string& address);
// After a state load: frames and serial events queued for the machine before
// it are dropped, and a client is warned once a session that the other
// machines went on without it.
void emu_network_after_state_load();
// Leaves the session (every peer is told), as at exit.
void emu_network_leave();
