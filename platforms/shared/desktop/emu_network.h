// The network side of the per-frame update. Without a multiplayer session
// the machine still sits on a segment of its own: port 1 of a private switch
// whose gateway (10.68.0.1) answers ARP, ping and DHCP.
#pragma once

class NetSwitch;

// Moves the frames the card sent since the last frame through the switch,
// and the answers back to the card.
void emu_network_update();
// The lone machine's switch (created on first use), for the status tools.
const NetSwitch* emu_network_lone_switch();
