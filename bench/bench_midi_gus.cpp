// Host time per emulated second of the UltraSound with all 32 voices looping,
// and of the General MIDI synthesizer holding a 16-note chord on the small
// test SoundFont.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/midi_out.h"
#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/ultrasound.h"

namespace {

// Length of the emulated second in the ticks that g.Advance takes; stepping by 649 gives 44,124
// outputs, close to a 44.1 kHz rate.
constexpr uint64_t kSecond = 28636360;

void BM_Gus32LoopingVoicesOneSecond(benchmark::State& state) {
    UltraSound g;
    g.enabled = 1;
    g.WriteRegister(0x4C, 0x03);
    // The low five bits hold the active voice count less one: 0xDF & 0x1F = 31, so all 32 voices
    // play.
    g.WriteRegister(0x0E, 0xDF);
    for (uint32_t i = 0; i < UltraSound::kDramSize; ++i) g.dram[i] = static_cast<uint8_t>(i * 7);
    for (int v = 0; v < 32; ++v) {
        GusVoice& x = g.voices[v];
        // Bit 3 makes the voice loop, so none stops during the run; bit 2 gives the odd voices
        // 16-bit samples, so both sample widths are timed.
        x.voice_control = static_cast<uint8_t>(0x08 | ((v & 1) ? 0x04 : 0));
        x.volume_control = 0x03;
        // Addresses carry 9 fraction bits. Each voice loops over 0x4000 in its own 0x8000 slot;
        // voice 31 runs from 0xF8000 to 0xFC000.
        x.start = static_cast<uint32_t>(v * 0x8000) << 9;
        x.end = x.start + (0x4000u << 9);
        x.current = x.start;
        // Steps run from 1024 to 2450, a different one for each voice, so the voices do not wrap
        // together.
        x.frequency = static_cast<uint16_t>(0x0400 + 46 * v);
        x.volume = 0xE000;
        x.pan = static_cast<uint8_t>(v & 15);
    }
    int32_t l = 0, r = 0;
    for (auto _ : state) {
        for (uint64_t t = 0; t < kSecond; t += 649) {
            g.Advance(649);
            g.Output(&l, &r);
        }
        benchmark::DoNotOptimize(l + r);
    }
}
BENCHMARK(BM_Gus32LoopingVoicesOneSecond)->Unit(benchmark::kMillisecond);

void BM_SoundFontSixteenNoteChordOneSecond(benchmark::State& state) {
    // Declared before the synth, which keeps a bare pointer to it, so that it is destroyed after
    // the synth.
    auto router = std::make_unique<MidiRouter>();
    MidiSynth synth;
    synth.router = router.get();
    if (!synth.LoadSoundFont("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
        state.SkipWithError("the TimGM6mb SoundFont is missing");
        return;
    }
    synth.SetTarget(kMidiTargetGeneralMidi);
    router->mode = kMidiQueueTimed;
    // Program 19, a church organ, holds its notes as long as they are down.
    for (int c = 0; c < 8; ++c) {
        router->Write(static_cast<uint8_t>(0xC0 | c), kMidiMpuUart);
        router->Write(19, kMidiMpuUart);
    }
    for (int n = 0; n < 16; ++n) {
        // Two notes go to each of the eight channels: n = 0 and n = 8 put keys 48 and 64 on
        // channel 0. No note-off follows, so the chord sounds through every iteration.
        router->Write(static_cast<uint8_t>(0x90 | (n & 7)), kMidiMpuUart);
        router->Write(static_cast<uint8_t>(48 + 2 * n), kMidiMpuUart);
        router->Write(100, kMidiMpuUart);
    }
    // One stereo frame of 735 sample pairs; 60 of them make 44,100, one second.
    std::vector<int16_t> out(2 * 735);
    for (auto _ : state) {
        for (int f = 0; f < 60; ++f) synth.Render(out.data(), 735);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SoundFontSixteenNoteChordOneSecond)->Unit(benchmark::kMillisecond);

// A port that notes when each message arrived.
class StampingDevice : public MidiOutDevice {
public:
    // Guards arrived, which the sending side appends to while the benchmark thread reads it.
    std::mutex mutex;
    std::vector<uint64_t> arrived;
    bool ListPorts(std::vector<std::string>& names) override {
        names = {"Bench"};
        return true;
    }
    bool Open(int) override { return true; }
    bool SendShort(const uint8_t*, int) override { return Stamp(); }
    bool SendSysEx(const uint8_t*, int) override { return Stamp(); }
    void Silence() override {}
    void Close() override {}

private:
    bool Stamp() {
        std::lock_guard<std::mutex> lock(mutex);
        arrived.push_back(MidiOut::NowNs());
        return true;
    }
};

// The sending thread's lateness: 60 frames of 16 timed notes each, handed
// over as the front does once per frame; the 99th percentile of (arrival -
// due) in microseconds is the counter p99_late_us.
void BM_MidiOutThreadLateness(benchmark::State& state) {
    for (auto _ : state) {
        auto device = std::make_unique<StampingDevice>();
        // The device now belongs to out; this pointer serves to read the stamps while out is
        // alive.
        StampingDevice* d = device.get();
        MidiOut out(std::move(device));
        out.Start();
        out.DeviceStep("Bench", true, 1);
        auto router = std::make_unique<MidiRouter>();
        router->mode = kMidiQueueTimed;
        std::vector<uint64_t> due;
        for (int f = 0; f < 60; ++f) {
            // Taken 20 ms ahead, so the notes are queued before they fall due. It uses the same
            // clock as the arrival stamps.
            const uint64_t start = MidiOut::NowNs() + 20000000;
            for (int n = 0; n < 16; ++n) {
                router->sample_offset = n * 45;
                router->Write(0x90, kMidiMpuUart);
                router->Write(static_cast<uint8_t>(40 + n), kMidiMpuUart);
                router->Write(100, kMidiMpuUart);
                // Multiplied before dividing to keep the precision: the last note, at sample 675,
                // is due 15.3 ms after start. That is under the 16.667 ms frame, so due times stay
                // in ascending order.
                due.push_back(start + static_cast<uint64_t>(n * 45) * 1000000000ull / 44100);
            }
            out.Enqueue(*router, start);
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        out.WaitIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<int64_t> late;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // Pairs the i-th arrival with the i-th due time, which relies on one send per note, in
            // order. The difference is signed, since a note may arrive early.
            for (size_t i = 0; i < d->arrived.size() && i < due.size(); ++i)
                late.push_back(static_cast<int64_t>(d->arrived[i]) - static_cast<int64_t>(due[i]));
        }
        std::sort(late.begin(), late.end());
        if (!late.empty()) {
            state.counters["p50_late_us"] = late[late.size() / 2] / 1000.0;
            // With 960 notes this is index 950, and 480 for the median; dividing by 1000 turns
            // nanoseconds into microseconds.
            state.counters["p99_late_us"] = late[late.size() * 99 / 100] / 1000.0;
        }
        out.Shutdown();
    }
}
// One iteration already lasts about a second of real time, and a further one would overwrite the
// counters.
BENCHMARK(BM_MidiOutThreadLateness)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
