// Host time per emulated second of the sound side: an OPL3 with all 18
// voices sounding, a Sound Blaster 16 playing 44.1 kHz 16-bit stereo by
// auto-init DMA, the six-source frame mix on its integer path, and the FM
// frames with and without the OPL window's scope capture.
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "devices/dma.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint64_t kSecond = 28636360;

// A machine with a Sound Blaster 16 (and its OPL3), powered on.
std::unique_ptr<KorvaneCore> PoweredSb16Core() {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetSoundCard] = 6;
    core->CheckConfiguration();
    core->CreateDevices();
    core->PowerOn();
    core->powered = 1;
    return core;
}

// Every OPL3 channel sounding a two-operator note, each at its own pitch and
// waveform, through `write(register, value)` (bank 1 at 100h).
template <typename Write>
void SoundEighteenVoices(Write write) {
    write(0x105, 1);
    for (int c = 0; c < 18; ++c) {
        const uint16_t bank = c >= 9 ? 0x100 : 0;
        const int n = c % 9;
        const int op = (n / 3) * 8 + n % 3;
        for (int k : {0, 3}) {
            const uint16_t off = static_cast<uint16_t>(bank + op + k);
            write(0x20 + off, 0x61);  // vibrato, sustain
            write(0x40 + off, 0x10);
            write(0x60 + off, 0xF2);
            write(0x80 + off, 0x13);
            write(0xE0 + off, static_cast<uint8_t>(c & 7));
        }
        write(bank + 0xC0 + n, 0x3C);
        write(bank + 0xA0 + n, static_cast<uint8_t>(0x40 + 7 * c));
        write(bank + 0xB0 + n, 0x31);
    }
}

void BM_Opl3EighteenVoicesOneSecond(benchmark::State& state) {
    Opl3 o;
    o.Reset();
    SoundEighteenVoices([&](int reg, uint8_t v) { o.WriteRegister(static_cast<uint16_t>(reg), v); });
    for (auto _ : state) {
        // One output sample every 649.35 ticks, as the catch-up asks for them.
        uint64_t acc = 0;
        int32_t l, r;
        for (int i = 0; i < 44100; ++i) {
            acc += kSecond;
            o.pending_ticks += acc / 44100;
            acc %= 44100;
            o.GetSample(&l, &r);
        }
        benchmark::DoNotOptimize(l + r);
    }
}
BENCHMARK(BM_Opl3EighteenVoicesOneSecond)->Unit(benchmark::kMillisecond);

void BM_Sb16StereoAutoInitOneSecond(benchmark::State& state) {
    auto core = PoweredSb16Core();
    uint64_t now = CoreDevices(core).scheduler->now;
    auto out = [&](uint16_t port, uint8_t v) {
        BusAccessContext c;
        core->InitContext(&c);
        c.time = now;
        CoreDevices(core).io->Out(port, v, &c);
    };
    // Channel 5: 16 KiB at 0x20000, auto-init; the DSP plays 4,096 frames a block.
    out(0xD6, 0xC0);  // channel 4 cascades the first controller
    out(0xD4, 0x00);
    out(0xD4, 0x05);  // mask channel 5 while programming it
    out(0xD8, 0);
    out(0xD6, 0x59);
    out(0xC4, 0x00);
    out(0xC4, 0x00);
    out(0xC6, 0xFF);
    out(0xC6, 0x1F);
    out(0x8B, 0x02);
    out(0xD4, 0x01);
    for (uint8_t b : {0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x1F}) out(0x22C, b);
    SoundSystem& s = *CoreDevices(core).sound;
    for (auto _ : state) {
        // The run loop's part: the sound event and the DMA controller when due.
        const uint64_t end = now + kSecond;
        while (now < end) {
            uint64_t next = std::min(end, CoreDevices(core).scheduler->earliest);
            if (next <= now) next = now + 1;
            now = next;
            CoreDevices(core).scheduler->now = now;
            const int slot =
                CoreDevices(core).scheduler->earliest <= now ? CoreDevices(core).scheduler->TakeEarliest() : -1;
            if (slot == kSlotDma) CoreDevices(core).dma->Service(now);
            s.AdvanceTo(now);
            s.ScheduleNextEvent();
            if (s.buffers.buffer_count > 7000) s.buffers.ResetFrame();
        }
        benchmark::DoNotOptimize(s.sb->current_left);
    }
    state.counters["underruns"] = s.sb->underruns;
}
BENCHMARK(BM_Sb16StereoAutoInitOneSecond)->Unit(benchmark::kMillisecond);

void BM_FrameMixSixSourcesOneSecond(benchmark::State& state) {
    auto s = std::make_unique<SoundSystem>();
    std::vector<int16_t> out(kAudioSourceValues);
    for (int k = 0; k < kAudioSourceCount; ++k) {
        int16_t* b = s->buffers.Block(k);
        for (int i = 0; i < 2 * 735; ++i) b[i] = static_cast<int16_t>((i * 37 + k * 1000) & 0x1FFF);
    }
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            s->buffers.buffer_count = 2 * 735;
            int n = 0;
            s->MixFrame(out.data(), &n);
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_FrameMixSixSourcesOneSecond)->Unit(benchmark::kMillisecond);

// The sound side's catch-up over one emulated second in 60 frames with an
// OPL3 sounding all 18 voices, without (0) and with (1) the FM channels'
// scope capture the OPL window turns on: the second's cost over the first is
// what the open window adds to FM rendering.
void BM_Opl3FramesWithScopeCapture(benchmark::State& state) {
    auto core = PoweredSb16Core();
    SoundSystem& s = *CoreDevices(core).sound;
    uint64_t now = CoreDevices(core).scheduler->now;
    auto opl = [&](int reg, uint8_t v) {
        const uint16_t port = reg & 0x100 ? 0x38A : 0x388;
        s.WritePort(port, static_cast<uint8_t>(reg), now);
        s.WritePort(static_cast<uint16_t>(port + 1), v, now);
    };
    SoundEighteenVoices(opl);
    s.scope_capture = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            now += kSecond / 60;
            s.AdvanceTo(now);
            s.MixFrame(nullptr, nullptr);
        }
        benchmark::DoNotOptimize(s.scopes[17][0]);
    }
}
BENCHMARK(BM_Opl3FramesWithScopeCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
