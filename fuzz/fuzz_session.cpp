// Feeds what a hostile peer could send to the session's wire handling: the
// input's first byte picks the channel. TCP: the rest arrives in the receive
// buffer in pieces and is cut into messages, whose SerialData and machine
// names are read. UDP: the rest is a list of datagrams (two bytes of length,
// little-endian, then the bytes) checked as the host and the client check
// them and put together into frames. Seeds are in fuzz/corpus_session.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t channel = data[0];
    ++data;
    --size;
    if (channel & 1) {
        NetPeer peer;
        size_t at = 0;
        while (at < size) {
            const size_t room = kNetPeerBuffer - size_t(peer.rx_count);
            const size_t n = std::min<size_t>({room, size - at, size_t(1 + (data[at] & 0x3F) * 64)});
            std::memcpy(peer.rx.get() + peer.rx_count, data + at, n);
            peer.rx_count += int32_t(n);
            at += n;
            uint8_t kind = 0;
            std::vector<uint8_t> payload;
            NetCut cut;
            while ((cut = NetTakeMessage(peer, &kind, payload)) == NetCut::Message) {
                NetSerialData serial;
                NetReadSerialData(payload.data(), uint32_t(payload.size()), serial);
                if (payload.size() >= 6 + kNetNameBytes) NetGetName(payload.data() + 6);
                peer.QueueMessage(NetMessageKind(kind), payload);
                if (peer.tx_count > int32_t(kNetPeerBuffer / 2)) peer.tx_count = 0;
            }
            if (cut == NetCut::BadLength) return 0;
            if (n == room) return 0;
        }
        return 0;
    }
    NetPeer peers[9];
    uint8_t frame[kNetMaxFrame];
    uint32_t stale = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) n = size - at;
        for (bool host : {true, false}) {
            uint8_t sender = 0;
            uint32_t token = 0;
            if (!NetDatagramValid(data + at, uint32_t(n), host, &sender, &token) || sender > 8) continue;
            uint32_t length = 0;
            if (NetReassemble(peers[sender], data + at, uint32_t(n), frame, &length, &stale) &&
                (length == 0 || length > kNetMaxFrame))
                __builtin_trap();
        }
        at += n;
    }
    return 0;
}
