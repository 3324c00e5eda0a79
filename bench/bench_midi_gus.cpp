// Host time per emulated second of the UltraSound with all 32 voices looping,
// and of the General MIDI synthesizer holding a 16-note chord on the small
// test SoundFont.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/ultrasound.h"

namespace {

constexpr uint64_t kSecond = 28636360;

void BM_Gus32LoopingVoicesOneSecond(benchmark::State& state) {
    UltraSound g;
    g.enabled = 1;
    g.WriteRegister(0x4C, 0x03);
    g.WriteRegister(0x0E, 0xDF);
    for (uint32_t i = 0; i < UltraSound::kDramSize; ++i) g.dram[i] = static_cast<uint8_t>(i * 7);
    for (int v = 0; v < 32; ++v) {
        GusVoice& x = g.voices[v];
        x.voice_control = static_cast<uint8_t>(0x08 | ((v & 1) ? 0x04 : 0));
        x.volume_control = 0x03;
        x.start = static_cast<uint32_t>(v * 0x8000) << 9;
        x.end = x.start + (0x4000u << 9);
        x.current = x.start;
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
        router->Write(static_cast<uint8_t>(0x90 | (n & 7)), kMidiMpuUart);
        router->Write(static_cast<uint8_t>(48 + 2 * n), kMidiMpuUart);
        router->Write(100, kMidiMpuUart);
    }
    std::vector<int16_t> out(2 * 735);
    for (auto _ : state) {
        for (int f = 0; f < 60; ++f) synth.Render(out.data(), 735);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SoundFontSixteenNoteChordOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
