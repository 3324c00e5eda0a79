// The virtual switch and the card's receive path: small frames switched
// between learned ports, gateway answers, and frames received into the ring.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/free_port.h"
#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "net/net_session.h"
#include "net/net_switch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

void CountDelivery(void* user, int, const uint8_t*, uint32_t) { ++*static_cast<uint64_t*>(user); }

// Unicast 64-byte frames between eight machines whose addresses are learned.
void BM_ForwardSmallFrames(benchmark::State& state) {
    NetSwitch sw;
    uint64_t delivered = 0;
    sw.deliver = &CountDelivery;
    sw.deliver_user = &delivered;
    std::vector<std::vector<uint8_t>> frames;
    for (int p = 1; p <= 8; ++p) {
        sw.port_open[p] = 1;
        std::vector<uint8_t> f(64, 0);
        const uint8_t to[6] = {0x02, 0x4B, 0x52, 0x56, 0x10, static_cast<uint8_t>(p % 8 + 1)};
        const uint8_t from[6] = {0x02, 0x4B, 0x52, 0x56, 0x10, static_cast<uint8_t>(p)};
        std::memcpy(f.data(), to, 6);
        std::memcpy(f.data() + 6, from, 6);
        f[12] = 0x81;
        f[13] = 0x37;  // IPX
        frames.push_back(f);
    }
    for (int p = 1; p <= 8; ++p) sw.Forward(p, frames[p - 1].data(), 64);  // learn
    for (auto _ : state) {
        for (int p = 1; p <= 8; ++p) sw.Forward(p, frames[p - 1].data(), 64);
    }
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_ForwardSmallFrames);

// The gateway's ARP answer built and delivered for every request.
void BM_ForwardArpToGateway(benchmark::State& state) {
    NetSwitch sw;
    uint64_t delivered = 0;
    sw.deliver = &CountDelivery;
    sw.deliver_user = &delivered;
    sw.port_open[1] = 1;
    std::vector<uint8_t> f(60, 0);
    const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x4B, 0x52, 0x56, 0x10,
                            0x01, 0x08, 0x06, 0,    1,    8,    0,    6,    4,    0,    1};
    std::memcpy(f.data(), head, sizeof(head));
    const uint8_t target[4] = {10, 68, 0, 1};
    std::memcpy(f.data() + 38, target, 4);
    for (auto _ : state) sw.Forward(1, f.data(), 60);
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ForwardArpToGateway);

// A 60-byte frame through the card's address filter into the ring, the ring
// emptied by moving the boundary.
void BM_Ne2000ReceiveIntoRing(benchmark::State& state) {
    NetLink link;
    Ne2000 nic;
    nic.link = &link;
    nic.Configure(true, 0x300, 10);
    nic.PowerOn();
    nic.cr = 0x22;
    nic.pstart = 0x46;
    nic.pstop = 0x80;
    nic.bnry = 0x46;
    nic.curr = 0x47;
    nic.rcr = 0x04;
    std::vector<uint8_t> f(64, 0xFF);
    for (auto _ : state) {
        nic.ReceiveFrame(f.data(), 64, 0);
        nic.bnry = nic.curr;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Ne2000ReceiveIntoRing);

// The host's update while seven joined machines say nothing: the accept
// poll, eight socket reads and the flushes of a quiet session.
void BM_SessionIdleUpdateSevenPeers(benchmark::State& state) {
    const uint16_t port = FreePort(SOCK_DGRAM);
    NetSession host;
    NetLink host_link;
    std::string error;
    if (!host.Host("127.0.0.1", port, "host", "", 8, error)) {
        state.SkipWithError("cannot host");
        return;
    }
    std::unique_ptr<NetSession> clients[7];
    NetLink links[7];
    uint64_t now = 1000;
    for (auto& c : clients) {
        c = std::make_unique<NetSession>();
        c->Join("127.0.0.1", port, "peer", "", error);
    }
    for (int round = 0; round < 2000 && host.MachineCount() < 8; ++round) {
        host.Update(&host_link, now);
        for (int i = 0; i < 7; ++i) clients[i]->Update(&links[i], now);
        usleep(200);
    }
    if (host.MachineCount() != 8) {
        state.SkipWithError("the machines did not join");
        return;
    }
    for (int i = 0; i < 7; ++i) clients[i]->Update(&links[i], now);
    for (auto _ : state) host.Update(&host_link, now);
}
BENCHMARK(BM_SessionIdleUpdateSevenPeers)->Unit(benchmark::kMicrosecond);

// The host's update with one joined machine, quiet (0) or flooding the host
// with empty Pings as fast as its socket takes them (1): the flood may cost
// the update its budget of messages and bytes, no more.
void BM_SessionUpdateUnderPingFlood(benchmark::State& state) {
    const bool flood = state.range(0) != 0;
    const uint16_t port = FreePort(SOCK_DGRAM);
    NetSession host, client;
    NetLink host_link, client_link;
    std::string error;
    if (!host.Host("127.0.0.1", port, "host", "", 8, error) || !client.Join("127.0.0.1", port, "peer", "", error)) {
        state.SkipWithError("cannot start the session");
        return;
    }
    uint64_t now = 1000;
    for (int round = 0; round < 2000 && host.MachineCount() < 2; ++round) {
        host.Update(&host_link, now);
        client.Update(&client_link, now);
        usleep(200);
    }
    if (host.MachineCount() != 2 || !client.peers[1]) {
        state.SkipWithError("the machine did not join");
        return;
    }
    const int fd = client.peers[1]->socket;
    std::vector<uint8_t> pings;
    for (int i = 0; i < 16384; ++i) pings.insert(pings.end(), {0, 1, uint8_t(NetMessageKind::Ping)});
    std::vector<uint8_t> sink(65536);
    for (auto _ : state) {
        if (flood) {
            state.PauseTiming();
            send(fd, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            while (recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {}
            state.ResumeTiming();
        }
        host.Update(&host_link, now);
    }
    state.counters["dropped"] = double(host.dropped_messages);
}
BENCHMARK(BM_SessionUpdateUnderPingFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
