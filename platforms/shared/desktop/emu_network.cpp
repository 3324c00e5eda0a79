#include "emu_network.h"

#include <cstdint>
#include <memory>

#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "emu.h"
#include "korvane_core.h"
#include "net/net_switch.h"

namespace {

std::unique_ptr<NetSwitch> lone_switch;

void DeliverToCard(void*, int port, const uint8_t* frame, uint32_t length) {
    if (port == 1 && emu_core) emu_core->DeliverFrame(frame, length);
}

NetSwitch& LoneSwitch() {
    if (!lone_switch) {
        lone_switch = std::make_unique<NetSwitch>();
        lone_switch->port_open[1] = 1;
        lone_switch->deliver = &DeliverToCard;
    }
    return *lone_switch;
}

// Without a session nobody is on the line: every call gets a hang-up from
// nobody at once (the modem shows BUSY), and cable bytes go nowhere.
void AnswerSerialLinksAlone() {
    if (!emu_core->SerialLinked()) return;
    uint8_t data[SerialLinkQueue::kMaxData];
    uint8_t port = 0, kind = 0, partner = 0;
    uint32_t length = 0;
    // Bounded by the queue's size: the answers go to the inbound queue.
    while (emu_core->TakeSerialEvent(&port, &kind, &partner, data, &length)) {
        if (SerialLinkKind(kind) == SerialLinkKind::Dial)
            emu_core->DeliverSerialEvent(port, uint8_t(SerialLinkKind::HangUp), 0, nullptr, 0);
    }
}

}  // namespace

void emu_network_update() {
    if (!emu_core) return;
    AnswerSerialLinksAlone();
    const Ne2000* card = emu_core->Ne2000View();
    if (!card || !card->present) return;
    NetSwitch& sw = LoneSwitch();
    static uint8_t frame[Ne2000::kMaxFrame];
    uint32_t length = 0;
    // Bounded by the queue's size: frames the gateway answers go to the
    // card's inbound queue, never back into outbound.
    while (emu_core->TakeSentFrame(frame, &length)) sw.Forward(1, frame, length);
}

const NetSwitch* emu_network_lone_switch() { return &LoneSwitch(); }
