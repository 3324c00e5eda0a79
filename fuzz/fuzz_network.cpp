// Feeds frames from outside to the virtual switch and its gateway, and to
// the NE2000's receive path, as hostile peers would. The input is a list of
// records: one byte the source port (0-9, 9 is out of range), two bytes the
// length (little-endian, capped at what is left), then the frame. Every
// frame delivered to a machine port goes on into a card's receive ring.
// Seeds are in fuzz/corpus_network.
#include <cstddef>
#include <cstdint>

#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "net/net_switch.h"

namespace {

struct Rig {
    NetLink link;
    Ne2000 nic;
    NetSwitch sw;
    Rig() {
        nic.link = &link;
        nic.Configure(true, 0x300, 10);
        nic.PowerOn();
        nic.cr = 0x22;
        nic.pstart = 0x46;
        nic.pstop = 0x80;
        nic.bnry = 0x46;
        nic.curr = 0x47;
        nic.rcr = 0x1E;  // runts, broadcasts, multicasts, promiscuous
        for (int p = 1; p <= 8; ++p) sw.port_open[p] = static_cast<uint8_t>(p != 5);
        sw.deliver = [](void* user, int, const uint8_t* frame, uint32_t length) {
            Ne2000& nic = *static_cast<Ne2000*>(user);
            uint8_t buffer[Ne2000::kMaxFrame + 4] = {};
            const uint32_t n = length > Ne2000::kMaxFrame ? Ne2000::kMaxFrame : length;
            for (uint32_t i = 0; i < n; ++i) buffer[i] = frame[i];
            nic.ReceiveFrame(buffer, n + 4, 0);
            nic.bnry = nic.curr;
        };
        sw.deliver_user = &nic;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig rig;
    size_t at = 0;
    while (at + 3 <= size) {
        const int port = data[at] % 10;
        size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length > size - at) length = size - at;
        rig.sw.Forward(port, data + at, static_cast<uint32_t>(length));
        FrameQueue::PushFrame(rig.link, data + at, static_cast<uint32_t>(length));
        at += length;
    }
    return 0;
}
