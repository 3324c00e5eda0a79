// A DOS program plays through every sound path of a Sound Blaster 16 machine
// (AdLib FM found by its timers, the PC speaker, 8-bit mono single-cycle and
// auto-init PCM, 16-bit stereo PCM) while the host collects each frame's mixed
// sound, unmuted, and sox measures it: frequency, level and channel order,
// with the interrupt counts the program saw and the length of each block.
// Another plays a General MIDI note through the MPU-401, which the front
// sends to the built-in synthesizer with the SoundFont of the settings, and
// a third loops a 1 kHz wave that it loaded into the UltraSound's memory by
// poke and by DMA.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include <adplug/nemuopl.h>

#include "audio/midi_synth.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "common/fake_midi_device.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_midi.h"
#include "machine/machine_model.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "base/host_files.h"
#include "disk_tools.h"
#include "dos_program.h"
#include "dos_prompt.h"
#include "base/embedded_files.h"
#include "machine/korvane_core_access.h"

namespace {

struct Capture {
    std::vector<int16_t> samples;           // interleaved stereo
    std::map<std::string, size_t> markers;  // first frame end (in stereo frames) a line appeared at
    std::vector<std::string> lines;
};

void WriteWav(const std::string& path, const int16_t* data, size_t frames, int channel) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(frames * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (size_t i = 0; i < frames; ++i) f.write(reinterpret_cast<const char*>(&data[2 * i + channel]), 2);
}

struct SoxStat {
    double frequency = 0, rms = 0;
};

// sox's own measurement of one channel of a stretch of frames, after
// `effects` (sox's effect chain, such as a filter) when given.
SoxStat Measure(const Capture& c, size_t from, size_t to, int channel, const std::string& folder,
                const std::string& effects = "") {
    const std::string path = folder + "/cut.wav";
    WriteWav(path, c.samples.data() + 2 * from, to - from, channel);
    std::string out;
    RunCommand("sox '" + path + "' -n " + effects + " stat 2>&1", &out, true);
    SoxStat s;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const double v = std::atof(line.c_str() + colon + 1);
        if (line.rfind("Rough   frequency", 0) == 0) s.frequency = v;
        if (line.rfind("RMS     amplitude", 0) == 0) s.rms = v * 32768.0;
    }
    return s;
}

double Db(double a, double b) { return 20.0 * std::log10(a / b); }

// Frequency from the rising zero crossings about the stretch's mean, placed
// between samples by linear interpolation.
double Frequency(const Capture& c, size_t from, size_t to, int channel) {
    double mean = 0;
    for (size_t i = from; i < to; ++i) mean += c.samples[2 * i + channel];
    mean /= static_cast<double>(to - from);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to; ++i) {
        const double a = c.samples[2 * i + channel] - mean, b = c.samples[2 * i + 2 + channel] - mean;
        if (a < 0 && b >= 0) {
            const double t = static_cast<double>(i) + a / (a - b);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * 44100.0 / (last - first) : 0.0;
}

// Frames from the first to the last whose level is above `floor` in [from, to).
size_t SoundingFrames(const Capture& c, size_t from, size_t to, int channel, int floor) {
    size_t first = to, last = from;
    for (size_t i = from; i < to; ++i) {
        if (std::abs(c.samples[2 * i + channel]) > floor) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first < to ? last - first + 1 : 0;
}

// Types `command` and runs up to `frames` frames, collecting each frame's
// sound and the program's console lines with the frame end each first showed
// at, until the program reports "<name>OK" or "<name>FAIL n". `after` runs
// after each frame with its count of samples.
bool RunProgram(BootMachine& m, const std::string& command, const std::string& name, int frames, Capture& c,
                const std::function<void(int)>& after = nullptr) {
    const size_t console_from = m.GuestConsole().size();
    Type(m, command);
    std::vector<uint32_t> frame(1024 * 768);
    std::vector<int16_t> audio(8192);
    bool done = false;
    for (int f = 0; f < frames && !done; ++f) {
        int n = 0;
        m.core().RunFrame(frame.data(), audio.data(), &n, true);
        c.samples.insert(c.samples.end(), audio.begin(), audio.begin() + n);
        std::istringstream in(m.GuestConsole().substr(console_from));
        std::string line;
        c.lines.clear();
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            c.lines.push_back(line);
            c.markers.emplace(line, c.samples.size() / 2);
            if (line == name + "OK" || line.rfind(name + "FAIL", 0) == 0) done = true;
        }
        if (after) after(n);
    }
    return done;
}

TEST(SoundProgram, EverySoundPathFromDos) {
    DosProgramMachine dos;
    ASSERT_TRUE(dos.Boot("SNDTEST.COM"));
    BootMachine& m = dos.m;
    TempFolder& tmp = dos.tmp;
    ASSERT_EQ(CoreDevices(m.core()).sound->mute_all, 0);

    // The FM music goes to a VGM file through the front's start and stop.
    struct FrontMachine {
        explicit FrontMachine(KorvaneCore* core) { emu_core = core; }
        ~FrontMachine() { emu_core = nullptr; }
    } front(&m.core());
    const std::string vgm_path = tmp.path() + "/music.vgm";
    ASSERT_TRUE(emu_start_vgm_recording(vgm_path.c_str()));

    Capture c;
    const bool done = RunProgram(m, "C:\\SNDTEST\n", "SND ", 1200, c);
    ASSERT_TRUE(emu_stop_vgm_recording());
    std::string all;
    for (const std::string& l : c.lines) all += l + "\n";
    ASSERT_TRUE(done) << all << m.Screen();
    EXPECT_TRUE(c.markers.count("ADLIB OK")) << all;

    // Each sound lies between its markers, which the frames place to within
    // a sixtieth of a second; the measured stretch starts after the DC
    // blocker has settled (for the speaker's one-sided wave) and ends inside
    // the sound.
    auto span = [&](const char* name) {
        const size_t on = c.markers.at(std::string(name) + " ON"), off = c.markers.at(std::string(name) + " OFF");
        return std::make_pair(on, off);
    };
    struct Expect {
        const char* name;
        int channel;
        double frequency, rms;
        size_t skip, length;  // output frames after the ON marker
    };
    const double fm_hz = 0x244 * 16 * 49716.0 / 1048576.0;  // F-number 244h, block 4
    const double fm_rms = 2 * 4084 / std::sqrt(2.0);        // a full-level sine, FM gain doubled
    const Expect expects[] = {
        {"FM", 0, fm_hz, fm_rms, 4410, 30870},
        {"FM", 1, fm_hz, fm_rms, 4410, 30870},
        {"BEEP", 0, 1193181.67 / 1193, 4096, 8820, 26460},  // the 0..8192 square less its mean
        {"SB8", 0, 22050.0 / 44, 16384, 2205, 11025},
        {"SB8", 1, 22050.0 / 44, 16384, 2205, 11025},
        {"SB16", 0, 441.0, 8000, 2205, 8820},
        {"SB16", 1, 882.0, 16000, 2205, 8820},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(std::string(e.name) + " channel " + std::to_string(e.channel));
        auto [on, off] = span(e.name);
        const size_t from = on + e.skip, to = from + e.length;
        ASSERT_LT(to, off);
        EXPECT_NEAR(Frequency(c, from, to, e.channel) / e.frequency, 1.0, 0.005);
        SoxStat s = Measure(c, from, to, e.channel, tmp.path());
        // sox's rough frequency counts on a sine; it misreads square waves.
        if (e.name == std::string("FM")) {
            EXPECT_NEAR(s.frequency / e.frequency, 1.0, 0.005) << "sox: " << s.frequency;
        }
        EXPECT_NEAR(Db(s.rms, e.rms), 0.0, 1.0) << "sox: " << s.rms;
    }

    // The program's interrupt counts, and each block's length in output frames.
    auto irq_after = [&](const std::string& marker) {
        for (size_t i = 0; i + 1 < c.lines.size(); ++i)
            if (c.lines[i] == marker) return c.lines[i + 1];
        return std::string();
    };
    EXPECT_EQ(irq_after("SB8 OFF"), "IRQ 1");
    EXPECT_EQ(irq_after("SB8AI OFF"), "IRQ 9");
    EXPECT_EQ(irq_after("SB16 OFF"), "IRQ 1");
    {
        auto [on, off] = span("SB8");
        // 8,820 samples at 22,050 Hz: 0.4 s, 17,640 output frames.
        EXPECT_NEAR(static_cast<double>(SoundingFrames(c, on - 735, off, 0, 2000)), 17640.0, 60.0);
    }
    {
        auto [on, off] = span("SB8AI");
        // Nine blocks of 2,205 samples.
        EXPECT_NEAR(static_cast<double>(SoundingFrames(c, on - 735, off, 0, 2000)), 9 * 4410.0, 60.0);
    }
    {
        auto [on, off] = span("SB16");
        EXPECT_NEAR(static_cast<double>(SoundingFrames(c, on - 735, off, 1, 2000)), 13230.0, 60.0);
    }

    // The VGM file, field by field, and its FM note replayed into an
    // independent OPL3 model: the same pitch and the same note length.
    std::vector<uint8_t> v;
    ASSERT_TRUE(ReadFileBytes(vgm_path.c_str(), 1 << 24, v));
    ASSERT_GT(v.size(), 0x100u);
    auto le32 = [&v](size_t at) {
        return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(v.begin(), v.begin() + 4), "Vgm ");
    EXPECT_EQ(le32(0x04), v.size() - 4);
    EXPECT_EQ(le32(0x08), 0x161u);
    EXPECT_EQ(le32(0x34) + 0x34, 0x100u);
    EXPECT_EQ(le32(0x5C), 14318180u);  // one OPL3
    const size_t gd3 = 0x14 + le32(0x14);
    ASSERT_LT(gd3 + 12, v.size());
    EXPECT_EQ(
        std::string(v.begin() + static_cast<std::ptrdiff_t>(gd3), v.begin() + static_cast<std::ptrdiff_t>(gd3) + 4),
        "Gd3 ");
    EXPECT_EQ(le32(gd3 + 4), 0x100u);
    EXPECT_EQ(le32(gd3 + 8), v.size() - gd3 - 12);
    int strings = 0;
    for (size_t i = gd3 + 12; i + 1 < v.size(); i += 2) strings += v[i] == 0 && v[i + 1] == 0;
    EXPECT_EQ(strings, 11);
    EXPECT_EQ(v[gd3 - 1], 0x66);

    CNemuopl replay(44100);
    replay.init();
    std::vector<int16_t> replayed;
    std::vector<short> chunk;
    uint64_t waits = 0;
    auto wait = [&](uint32_t n) {
        waits += n;
        chunk.resize(2 * static_cast<size_t>(n));
        replay.update(chunk.data(), static_cast<int>(n));
        replayed.insert(replayed.end(), chunk.begin(), chunk.end());
    };
    size_t at = 0x100;
    while (at < gd3 - 1) {
        const uint8_t cmd = v[at];
        if (cmd == 0x5E || cmd == 0x5F) {
            replay.write((cmd == 0x5F ? 0x100 : 0) | v[at + 1], v[at + 2]);
            at += 3;
        } else if (cmd == 0x61) {
            wait(v[at + 1] | v[at + 2] << 8);
            at += 3;
        } else if (cmd == 0x62 || cmd == 0x63) {
            wait(cmd == 0x62 ? 735 : 882);
            at += 1;
        } else if (cmd >= 0x70 && cmd <= 0x7F) {
            wait(cmd - 0x6F);
            at += 1;
        } else {
            FAIL() << "unexpected VGM command " << int(cmd) << " at " << at;
        }
    }
    EXPECT_EQ(waits, le32(0x18));
    // The note in both: from its onset, pitch over the held part and the
    // length until it falls silent.
    auto onset = [](const std::vector<int16_t>& x) {
        for (size_t i = 0; i < x.size() / 2; ++i)
            if (std::abs(x[2 * i]) > 1000) return i;
        return x.size() / 2;
    };
    Capture r;
    r.samples = replayed;
    const size_t ours_on = onset(c.samples), theirs_on = onset(r.samples);
    ASSERT_LT(theirs_on + 44100, r.samples.size() / 2);
    EXPECT_NEAR(Frequency(r, theirs_on + 4410, theirs_on + 30870, 0) / Frequency(c, ours_on + 4410, ours_on + 30870, 0),
                1.0, 0.005);
    // Up to the end of the note's span (the beep follows it); our mix doubles
    // the FM level, so the floor is doubled too.
    const size_t span_end = c.markers.at("FM OFF");
    ASSERT_GT(span_end, ours_on);
    const double ours_len = static_cast<double>(SoundingFrames(c, ours_on, span_end, 0, 500));
    const double theirs_len =
        static_cast<double>(SoundingFrames(r, theirs_on, theirs_on + (span_end - ours_on), 0, 250));
    EXPECT_NEAR(theirs_len / ours_len, 1.0, 0.02) << theirs_len << " " << ours_len;
}

TEST(SoundProgram, GeneralMidiNoteOnTheBuiltInSynth) {
    DosProgramMachine dos;
    ASSERT_TRUE(dos.Boot("MIDITEST.COM", {{kSetMpu401, 1}}));
    BootMachine& m = dos.m;
    TempFolder& tmp = dos.tmp;

    // The front's choice of output, as at start-up, with the SoundFont named
    // in the settings and no host MIDI port.
    struct Front {
        explicit Front(KorvaneCore* core) {
            emu_core = core;
            config_visit_settings(ConfigVisitMode::Defaults);
            config_audio.SoundFontOption = 1;
            config_audio.SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
            midi_out_startup(std::make_unique<FakeDevice>(&host));
        }
        ~Front() {
            midi_out_shutdown();
            config_visit_settings(ConfigVisitMode::Defaults);
            emu_core = nullptr;
        }
        FakeHost host;
    } front(&m.core());
    ASSERT_TRUE(midi_out_is_builtin_active());
    MidiSynthStatus status;
    CoreDevices(m.core()).sound->midi_synth->GetStatus(status);
    EXPECT_TRUE(status.gm_ready);
    EXPECT_EQ(status.active_target, kMidiTargetGeneralMidi);

    Capture c;
    midi_out_update();
    const bool done = RunProgram(m, "C:\\MIDITEST\n", "MIDI ", 900, c, [](int n) {
        // The front's MIDI step after the frame, and its choice before the next.
        midi_out_frame_step(n / 2);
        midi_out_update();
    });
    ASSERT_TRUE(done) << m.Screen();
    ASSERT_TRUE(c.markers.count("MIDI OK")) << m.Screen();
    const size_t on = c.markers.at("MIDI ON"), off = c.markers.at("MIDI OFF");
    ASSERT_GT(off, on + 30000);

    // The held A4's fundamental is 440 Hz (the flute's overtones filtered
    // out before sox counts).
    const size_t from = on + 4410, to = off - 2205;
    const SoxStat fundamental = Measure(c, from, to, 0, tmp.path(), "sinc -550");
    EXPECT_NEAR(fundamental.frequency / 440.0, 1.0, 0.01) << "sox: " << fundamental.frequency;
    const SoxStat held = Measure(c, from, to, 0, tmp.path());
    EXPECT_GT(held.rms, 300.0);
    // The sound status tool shows the built-in synth playing.
    McpToolContext context;
    context.core = &m.core();
    McpEndpoint endpoint;
    endpoint.context = &context;
    nlohmann::json st;
    McpToolDispatcher::Execute(&endpoint, st, "get_sound_status", nlohmann::json::object());
    EXPECT_EQ(st["midi_synth"]["destination"], "builtin");
    EXPECT_EQ(st["midi_synth"]["engine"], "soundfont");
    EXPECT_EQ(st["midi"]["port"], "Built-in General MIDI (TimGM6mb.sf2)");
    EXPECT_EQ(st["midi"]["synth"], "gm");
    // After the note-off it dies away.
    ASSERT_LT(off + 26460, c.samples.size() / 2);
    const SoxStat after = Measure(c, off + 17640, off + 26460, 0, tmp.path());
    EXPECT_LT(after.rms, held.rms / 10) << "held " << held.rms << ", after " << after.rms;
}

TEST(SoundProgram, UltraSoundLoopsSamplesLoadedByPokeAndByDma) {
    DosProgramMachine dos;
    ASSERT_TRUE(dos.Boot("GUSTEST.COM", {{kSetGus, 1}}));
    BootMachine& m = dos.m;
    TempFolder& tmp = dos.tmp;
    const UltraSound& g = *CoreDevices(m.core()).sound->gus;

    Capture c;
    GusVoice dma_voice{};
    bool dma_seen = false;
    const bool done = RunProgram(m, "C:\\GUSTEST\n", "GUS ", 900, c, [&](int) {
        // The voice as the program left it playing.
        if (!dma_seen && c.markers.count("DMA ON")) {
            dma_voice = g.voices[1];
            dma_seen = true;
        }
    });
    ASSERT_TRUE(done) << m.Screen();
    ASSERT_TRUE(c.markers.count("GUS OK")) << m.Screen();

    // The DMA copy landed where the program asked, equal to the poked one.
    EXPECT_TRUE(std::equal(g.dram.begin(), g.dram.begin() + 441, g.dram.begin() + 0x1000));
    EXPECT_NE(g.dram[100], g.dram[110]);
    EXPECT_EQ(dma_voice.voice_control & 0x0B, 0x08);  // running, looping
    EXPECT_EQ(dma_voice.frequency, 0x400);
    EXPECT_EQ(dma_voice.start, 0x1000u << 9);
    EXPECT_EQ(g.VoiceCount(), 14);

    for (const char* name : {"POKE", "DMA"}) {
        SCOPED_TRACE(name);
        const size_t on = c.markers.at(std::string(name) + " ON"), off = c.markers.at(std::string(name) + " OFF");
        ASSERT_GT(off, on + 30000);
        const size_t from = on + 2205, to = off - 2205;
        EXPECT_NEAR(Frequency(c, from, to, 0) / 1000.0, 1.0, 0.005);
        // sox counts the triangle's fundamental once its overtones are gone.
        const SoxStat s = Measure(c, from, to, 0, tmp.path(), "sinc -1500");
        EXPECT_NEAR(s.frequency / 1000.0, 1.0, 0.005) << "sox: " << s.frequency;
        EXPECT_GT(s.rms, 1000.0);
    }
}

}  // namespace
