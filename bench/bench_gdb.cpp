// The GDB server's costs as a client sees them: one packet's round trip
// through the socket side alone (client to queue, reply back), a stepi round
// trip while the
// machine is stopped (in frames of the front), 64 KiB read in 4096-byte "m"
// packets by a client on its own thread, and the front's frame with a client
// attached and idle against the same frame without one. The machine runs a
// counting loop of ours at 0000:7C00.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "front/config.h"
#include "front_start.h"
#include "cpu/cpu.h"
#include "front/emu.h"
#include "gdb/gdb_client.h"
#include "gdb/gdb_server.h"
#include "gdb/gdb_target.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/korvane_core_access.h"

namespace {

// A powered machine in its loop, the server listening; `attach` connects a
// client (which does not stop the machine).
bool Start(benchmark::State& state, GdbClient& client, bool attach) {
    if (!StartFrontInScratch(state, "gdb")) return false;
    config_emulator.StartPaused = false;
    if (!emu_power_on() || !gdb_server_start(0, false)) {
        state.SkipWithError("no machine or no server");
        return false;
    }
    // 7C00 inc word [0504h] / jmp 7C00h
    static const uint8_t kLoop[] = {0xFF, 0x06, 0x04, 0x05, 0xEB, 0xFA};
    emu_core->DebugWriteMemory(0x7C00, kLoop, sizeof kLoop);
    Cpu* cpu = CoreDevices(emu_core).cpu;
    cpu->LoadRealModeSegment(SEG_CS, 0);
    cpu->LoadRealModeSegment(SEG_DS, 0);
    cpu->eip = 0x7C00;
    cpu->eflags = 2;
    emu_core->DebugResume();
    if (attach) {
        const int32_t count = gdb_server->GetConnectionCount();
        if (!client.Connect(gdb_server->GetPort())) {
            state.SkipWithError("no connection");
            return false;
        }
        while (gdb_server->GetConnectionCount() == count) std::this_thread::yield();
        gdb_front_update();
    }
    for (int i = 0; i < 10; ++i) emu_update();
    return true;
}

void Finish(GdbClient& client) {
    client.Close();
    emu_destroy();
}

// stepi as gdb sends it, with the register read that follows, counted in
// front updates (each runs one frame) until the stop reply came.
void BM_GdbStepiRoundTrip(benchmark::State& state) {
    GdbClient client;
    if (!Start(state, client, true)) return;
    client.Send(GdbClient::Frame("?"));
    client.ReadPacket([] { gdb_front_update(); });
    uint64_t updates = 0, steps = 0;
    for (auto _ : state) {
        client.Send(GdbClient::Frame("vCont;s:1"));
        // The acknowledgement comes once the packet is queued: frames count
        // from there.
        char ack = 0;
        client.ReadByte(ack, nullptr);
        const std::string reply = client.ReadPacket([&] {
            emu_update();
            ++updates;
        });
        client.Send(GdbClient::Frame("g"));
        client.ReadPacket([] { gdb_front_update(); });
        if (reply != "T05thread:1;") state.SkipWithError("no stop reply");
        ++steps;
    }
    state.counters["frames_per_stepi"] = steps ? double(updates) / double(steps) : 0;
    Finish(client);
}
BENCHMARK(BM_GdbStepiRoundTrip)->Unit(benchmark::kMillisecond);

// 64 KiB in sixteen "m" packets, one after the other as gdb sends them,
// from a client thread while the main thread runs the front's step.
void BM_GdbRead64KiB(benchmark::State& state) {
    GdbClient client;
    if (!Start(state, client, true)) return;
    client.Send(GdbClient::Frame("?"));
    client.ReadPacket([] { gdb_front_update(); });
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::string total;
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            for (uint32_t at = 0; at < 0x10000; at += 0x1000) {
                char packet[32];
                std::snprintf(packet, sizeof packet, "m%x,1000", 0x10000 + at);
                client.Send(GdbClient::Frame(packet));
                total += client.ReadPacket();
            }
            done = true;
        });
        while (!done) gdb_front_update();
        reader.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (total.size() != 0x20000) state.SkipWithError("short read");
    }
    Finish(client);
}
BENCHMARK(BM_GdbRead64KiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// One front frame of the running machine: argument 0 without a client, 1
// with a client attached and idle.
void BM_GdbFrameWithIdleClient(benchmark::State& state) {
    GdbClient client;
    if (!Start(state, client, state.range(0) != 0)) return;
    for (auto _ : state) emu_update();
    Finish(client);
}
BENCHMARK(BM_GdbFrameWithIdleClient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One short packet from the client to the queue and its reply back, as the
// main thread would take and answer it: the framing, acknowledgement and
// send paths without a machine.
void BM_GdbPacketRoundTrip(benchmark::State& state) {
    GdbServer server;
    GdbClient client;
    if (!server.Start(0) || !client.Connect(server.GetPort())) {
        state.SkipWithError("no server");
        return;
    }
    const std::string request = GdbClient::Frame("m7c00,10");
    const std::string reply(32, '0');
    std::string packet;
    for (auto _ : state) {
        client.Send(request);
        if (!server.PopPacket(20000, packet)) state.SkipWithError("no packet");
        server.SendPacket(reply);
        if (client.ReadPacket() != reply) state.SkipWithError("no reply");
    }
    client.Close();
    server.Stop();
}
BENCHMARK(BM_GdbPacketRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
