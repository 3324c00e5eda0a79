// Where the front sends the machine's MIDI music: the built-in General MIDI
// synthesizer when a SoundFont is found, an external port by name, MT-32
// music falling back with the reason, fast forward releasing and resending,
// and the missing-output warning once per machine reset.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/sound_system.h"
#include "audio/sound_banks.h"
#include "common/fake_midi_device.h"
#include "common/fake_mt32_backend.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_midi.h"
#include "front_fixture.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

const char kSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class MidiSelectTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        config_visit_settings(ConfigVisitMode::Defaults);
        host_.ports = {"Foo", "Bar"};
    }
    void TearDown() override {
        config_visit_settings(ConfigVisitMode::Defaults);
        config_emulator.ffwd = false;
        EmuTest::TearDown();
    }
    void Start() { midi_out_startup(std::make_unique<FakeDevice>(&host_)); }
    MidiRouter& router() { return *CoreDevices(emu_core).sound->router; }
    MidiSynth& synth() { return *CoreDevices(emu_core).sound->midi_synth; }
    void Play(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) router().Write(b, kMidiMpuUart);
    }
    // One frame as the front runs it, with `frames` of sound produced.
    void Frame(int frames = 735) {
        midi_out_update();
        midi_out_frame_step(frames);
    }
    bool Sent(const Bytes& message) {
        std::lock_guard<std::mutex> lock(host_.mutex);
        for (const Bytes& b : host_.sent)
            if (b == message) return true;
        return false;
    }
    FakeHost host_;
};

TEST_F(MidiSelectTest, SoundFontMakesTheBuiltInSynthPlay) {
    config_audio.SoundFontOption = 1;
    config_audio.SoundFont = kSoundFont;
    Start();
    ASSERT_TRUE(midi_out_is_builtin_active());
    EXPECT_EQ(synth().target, kMidiTargetGeneralMidi);
    EXPECT_EQ(midi_out_get_target_label(), "Built-in General MIDI (TimGM6mb.sf2)");
    EXPECT_EQ(midi_out_get_device_name(), "");
    EXPECT_EQ(host_.opened, -1);
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueTimed);
    // Fast forward gives the built-in synth nothing to render.
    config_emulator.ffwd = true;
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueOff);

    // A SoundFont that cannot load leaves no output and the warning names it.
    config_audio.SoundFont = root_ + "missing.sf2";
    config_emulator.ffwd = false;
    sound_banks_scan_soundfonts();
    EXPECT_FALSE(midi_out_is_builtin_active());
    EXPECT_EQ(sound_banks_soundfont_status(), "No sound bank");
}

TEST_F(MidiSelectTest, ExternalPortGetsTheStateAndFastForwardReleasesNotes) {
    config_audio.MIDIGMOut = 1;
    config_audio.MIDIGMPort = "Bar";
    Play({0xC0, 0x13});  // a program the guest chose before the port opened
    Start();
    ASSERT_TRUE(midi_out_device()->open());
    EXPECT_EQ(host_.opened, 1);
    EXPECT_EQ(midi_out_get_target_label(), "Bar");
    EXPECT_TRUE(WaitFor([&] { return Sent({0xC0, 0x13}); }));  // resynchronised on open
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueTimed);

    Play({0x90, 0x45, 0x64});
    Frame();
    EXPECT_TRUE(WaitFor([&] { return Sent({0x90, 0x45, 0x64}); }));
    config_emulator.ffwd = true;
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueUntimed);
    EXPECT_TRUE(WaitFor([&] { return Sent({0x80, 0x45, 0x00}); }));  // the held note
    EXPECT_TRUE(WaitFor([&] { return Sent({0xB0, 0x7B, 0x00}); }));
    // Controllers still go out at once; note-ons do not.
    Play({0xB0, 0x07, 0x50, 0x90, 0x48, 0x64});
    Frame();
    EXPECT_TRUE(WaitFor([&] { return Sent({0xB0, 0x07, 0x50}); }));
    EXPECT_FALSE(Sent({0x90, 0x48, 0x64}));
    midi_out_shutdown();
}

TEST_F(MidiSelectTest, WantedOutputFollowsTheSettings) {
    struct Case {
        const char* name;
        int music_default, gm_out, mt32_out;
        const char *gm_port, *mt32_port;
        bool soundfont;
        int target;
        const char* device;
    };
    const Case cases[] = {
        {"GM on the built-in synth", 1, 0, 0, "", "", true, kMidiTargetGeneralMidi, ""},
        {"MT-32 music falls back to General MIDI", 2, 0, 0, "", "", true, kMidiTargetGeneralMidi, ""},
        {"MT-32 music falls back to the GM port", 2, 1, 0, "Foo", "", false, kMidiTargetExternal, "Foo"},
        {"MT-32 music on its own port", 2, 1, 1, "Foo", "Bar", false, kMidiTargetExternal, "Bar"},
        {"nothing available wants no device", 1, 0, 0, "", "", false, kMidiTargetExternal, ""},
        {"a port setting without its choice", 1, 2, 2, "Foo", "", true, kMidiTargetExternal, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_audio.MIDIDefault = c.music_default;
        config_audio.MIDIGMOut = c.gm_out;
        config_audio.MIDIMT32Out = c.mt32_out;
        config_audio.MIDIGMPort = c.gm_port;
        config_audio.MIDIMT32Port = c.mt32_port;
        config_audio.SoundFontOption = 1;
        config_audio.SoundFont = c.soundfont ? kSoundFont : "";
        Start();
        int target = -1;
        std::string name = "x";
        midi_out_get_fallback_device(midi_out_get_music_type(), &target, &name);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(name, c.device);
        EXPECT_EQ(midi_out_get_device_name(), c.device);
        EXPECT_EQ(midi_out_is_builtin_active(), c.target != kMidiTargetExternal);
        midi_out_shutdown();
    }
}

TEST_F(MidiSelectTest, WarningsSayWhyAndShowOncePerReset) {
    // MT-32 music with the built-in MT-32 chosen and no ROMs: the music plays
    // on the General MIDI synth, which is no fault to warn about.
    config_audio.MIDIDefault = 2;
    config_audio.SoundFontOption = 1;
    config_audio.SoundFont = kSoundFont;
    Start();
    Frame();
    Play({0x90, 0x3C, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "");
    EXPECT_TRUE(midi_out_is_builtin_active());
    midi_out_shutdown();
    // Without MT-32 synthesis at all the user learns that instead.
    synth().mt32_backend = std::make_unique<NullMt32Backend>();
    Start();
    Frame();
    Play({0x90, 0x3C, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing MT-32 music, and this build has no MT-32 synthesizer");
    EXPECT_TRUE(midi_out_is_builtin_active());
    midi_out_shutdown();
    synth().mt32_backend = MakeMt32Backend();

    // No output at all, a General MIDI game: one warning until the next reset.
    config_audio.MIDIDefault = 1;
    config_audio.SoundFont = "";
    Start();
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueOff);
    Play({0x90, 0x3C, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing General MIDI music, and no sound bank was found");
    config_audio.MIDIGMOut = 2;
    Play({0x90, 0x3D, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing General MIDI music, and no sound bank was found");
    router().reset_pending = 1;
    Frame();
    Play({0x90, 0x3E, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing General MIDI music, and no MIDI output is set");

    // A wanted port that is not there is named.
    router().reset_pending = 1;
    config_audio.MIDIGMOut = 1;
    config_audio.MIDIGMPort = "Baz";
    Frame();
    Play({0x90, 0x3F, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing General MIDI music, and Baz isn't there");
    midi_out_shutdown();
}

// The product's MT-32 is the emulation library: files of a ROM's size that are
// not ROMs make no set, the MT-32 stays off, and the user is told what is
// missing rather than that synthesis is.
TEST_F(MidiSelectTest, Mt32FilesThatAreNotRomsLeaveTheMt32OffAndSaySo) {
    const std::string folder = SoundBankPath(config_system_path, "MT-32");
    ASSERT_TRUE(MakeDirectories(folder));
    for (const auto& [name, size] : {std::pair<const char*, size_t>{"MT32_CONTROL.ROM", 65536},
                                     {"MT32_PCM.ROM", 524288},
                                     {"CM32L_CONTROL.ROM", 65536}}) {
        std::vector<uint8_t> bytes(size, 0x5A);
        ASSERT_TRUE(WriteFileAtomic(SoundBankPath(folder, name).c_str(), bytes.data(), bytes.size()));
    }
    config_audio.MIDIDefault = 2;
    Start();
    ASSERT_TRUE(synth().mt32_backend->Available());
    EXPECT_EQ(sound_banks().files_examined, 3);
    EXPECT_TRUE(sound_banks().sets.empty());
    EXPECT_EQ(sound_banks_mt32_status(), "No MT-32 ROMs");
    EXPECT_FALSE(sound_banks_prepare_synth(kMidiTargetMt32));
    EXPECT_FALSE(sound_banks_open_mt32());
    EXPECT_FALSE(synth().ready[kMidiTargetMt32]);
    Frame();
    Play({0x90, 0x3C, 0x64});
    Frame();
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "This game is playing MT-32 music, and no MT-32 ROMs were found");
    midi_out_shutdown();
}

TEST_F(MidiSelectTest, GeneralMidiWithoutASoundFontPlaysOnABuiltInMt32) {
    // A synthesis library that knows the made-up ROMs of the user's folder.
    synth().mt32_backend = std::make_unique<FakeMt32Backend>();
    const std::string folder = SoundBankPath(config_system_path, "MT-32");
    ASSERT_TRUE(MakeDirectories(folder));
    auto rom = [&](const char* name, const std::string& id, size_t size) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), id.data(), id.size());
        ASSERT_TRUE(WriteFileAtomic(SoundBankPath(folder, name).c_str(), bytes.data(), bytes.size()));
    };
    rom("ctrl.rom", "ctrl_mt32_1_07", 65536);
    rom("pcm.rom", "pcm_mt32", 524288);
    config_audio.MIDIDefault = 1;
    Start();
    EXPECT_EQ(sound_banks_mt32_status(), "MT-32 1.07 found");
    ASSERT_TRUE(midi_out_is_builtin_active());
    EXPECT_EQ(synth().target, kMidiTargetMt32);
    EXPECT_EQ(midi_out_get_target_label(), "Built-in MT-32 (MT-32 1.07)");
    Frame();
    EXPECT_EQ(router().mode, kMidiQueueTimed);
    Play({0x90, 0x3C, 0x64});
    Frame();
    EXPECT_EQ(midi_out_last_warning(), "");
    midi_out_shutdown();
}

}  // namespace
