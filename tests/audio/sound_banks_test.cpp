#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "common/fake_mt32_backend.h"
#include "common/temp_folder.h"
#include "base/host_files.h"

namespace {

TEST(SoundBanks, Mt32SetsAreAssembledInOrderOfPreference) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // file name, id
        std::vector<std::string> sets;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"a CM-32L control ROM without its PCM ROM",
         {{"a.rom", "ctrl_mt32_1_07"}, {"b.rom", "pcm_mt32"}, {"c.rom", "ctrl_cm32l_1_02"}},
         {"MT-32 1.07"},
         "MT-32 1.07 found"},
        {"three sets",
         {{"1", "ctrl_mt32_2_04"},
          {"2", "pcm_mt32"},
          {"3", "ctrl_cm32l_1_02"},
          {"4", "pcm_cm32l"},
          {"5", "ctrl_mt32_1_07"}},
         {"CM-32L 1.02", "MT-32 1.07", "MT-32 2.04"},
         "CM-32L 1.02, MT-32 1.07 and MT-32 2.04 found"},
        {"only PCM ROMs", {{"p1", "pcm_mt32"}, {"p2", "pcm_cm32l"}}, {}, "No MT-32 ROMs"},
        {"a control ROM in two halves",
         {{"h1", "1/ctrl_mt32_1_06"}, {"h2", "2/ctrl_mt32_1_06"}, {"pcm", "pcm_mt32"}},
         {"MT-32 1.06"},
         "MT-32 1.06 found"},
        {"dot files are not looked at", {{".a", "ctrl_mt32_1_07"}, {"b", "pcm_mt32"}}, {}, "No MT-32 ROMs"},
    };
    FakeMt32Backend backend;
    for (const Case& c : cases) {
        TempFolder folder;
        for (auto& f : c.files) folder.File(f.first, f.second, 32768);
        SoundBanks banks;
        banks.ScanMt32(backend, {"", "/nonexistent/folder", folder.path});
        std::vector<std::string> names;
        for (const Mt32RomSet& s : banks.sets) names.push_back(s.name);
        EXPECT_EQ(names, c.sets) << c.name;
        EXPECT_EQ(banks.Mt32Status(backend), c.status) << c.name;
        if (!names.empty()) {
            EXPECT_EQ(banks.found_folder, folder.path);
        }
    }

    // Files of any other size are not even read.
    TempFolder odd;
    odd.File("big", "ctrl_mt32_1_07", 65537);
    SoundBanks banks;
    banks.ScanMt32(backend, {odd.path});
    EXPECT_EQ(banks.files_examined, 0);

    // Halves are identified once each and only a ROM's two halves are
    // joined, however many there are; each scan counts its own files.
    TempFolder halves;
    const char* const kHalves[] = {"1/ctrl_mt32_1_06", "2/pcm_mt32",        "1/pcm_cm32l", "2/ctrl_mt32_1_06",
                                   "1/pcm_mt32",       "2/ctrl_cm32l_1_02", "2/pcm_cm32l"};
    for (const char* id : kHalves) halves.File(std::string(id).replace(1, 1, "_"), id, 32768);
    for (int scan = 0; scan < 2; ++scan) {
        backend.identified = backend.joins = 0;
        banks.ScanMt32(backend, {halves.path});
        EXPECT_EQ(banks.files_examined, 7);
        EXPECT_EQ(backend.joins, 3);
        EXPECT_EQ(backend.identified, 7 + 3);
        std::vector<std::string> names;
        for (const Mt32RomSet& s : banks.sets) names.push_back(s.name);
        EXPECT_EQ(names, std::vector<std::string>{"MT-32 1.06"});
    }

    // Without an MT-32 synthesizer the status says so, whatever lies there.
    NullMt32Backend none;
    EXPECT_EQ(banks.Mt32Status(none), "MT-32 synthesis is not part of this build");
}

TEST(SoundBanks, SoundFontChoiceAndStatus) {
    TempFolder empty;
    TempFolder folder;
    folder.File("b.SF3", "x", 100);
    folder.File("a.sf2", "x", 3500000);
    folder.File(".hidden.sf2", "x", 10);
    folder.File("readme.txt", "x", 10);
    SoundBanks banks;
    banks.ScanSoundFonts(0, "", {empty.path, folder.path});
    EXPECT_EQ(banks.soundfont_path, folder.path + "/a.sf2");
    EXPECT_EQ(banks.SoundFontStatus(), "a.sf2, 3 MB");
    banks.soundfont_failed = true;
    EXPECT_EQ(banks.SoundFontStatus(), "Unable to load a.sf2");

    // Option 1 takes the setting's file when it exists.
    banks.ScanSoundFonts(1, folder.path + "/b.SF3", {});
    EXPECT_EQ(banks.soundfont_path, folder.path + "/b.SF3");
    banks.ScanSoundFonts(1, folder.path + "/gone.sf2", {folder.path});
    EXPECT_EQ(banks.soundfont_path, "");
    EXPECT_EQ(banks.SoundFontStatus(), "No sound bank");
}

TEST(Mt32Synth, OpensASetFromOneOrTwoFilesAndFailsWhenAFileHasGone) {
    TempFolder f;
    f.File("ctrl_a", "1/ctrl_mt32_1_07", 32768);
    f.File("ctrl_b", "2/ctrl_mt32_1_07", 32768);
    f.File("pcm", "pcm_mt32", 524288);
    MidiSynth synth;
    MidiRouter router;
    synth.router = &router;
    synth.mt32_backend = std::make_unique<FakeMt32Backend>();
    auto& fake = static_cast<FakeMt32Backend&>(*synth.mt32_backend);
    Mt32RomSet set{f.path + "/ctrl_a", f.path + "/ctrl_b", f.path + "/pcm", "", 1, "MT-32 1.07"};
    ASSERT_TRUE(synth.OpenMt32(set));
    EXPECT_TRUE(fake.open);
    EXPECT_EQ(fake.control_rom, "ctrl_mt32_1_07");  // the halves joined
    EXPECT_EQ(fake.pcm_rom, "pcm_mt32");
    EXPECT_STREQ(synth.rom_set_name, "MT-32 1.07");
    synth.SetTarget(kMidiTargetMt32);
    ASSERT_TRUE(synth.TargetReady());
    // A reset of every parameter goes to the synth when it becomes the target.
    ASSERT_FALSE(fake.sysex.empty());
    EXPECT_EQ(fake.sysex.back(), (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0, 0, 0, 1, 0xF7}));
    MidiSynthStatus st;
    synth.GetStatus(st);
    EXPECT_EQ(st.active_target, kMidiTargetMt32);
    EXPECT_EQ(st.voices, 32);  // at most 32 partials
    EXPECT_EQ(st.voice_limit, 32);

    ASSERT_EQ(std::remove((f.path + "/pcm").c_str()), 0);
    EXPECT_FALSE(synth.OpenMt32(set));
    EXPECT_FALSE(synth.TargetReady());
    EXPECT_STREQ(synth.rom_set_name, "");

    // The product's backend is the emulation library, which knows these
    // made-up files for what they are: not ROMs.
    MidiSynth plain;
    plain.router = &router;
    f.File("pcm", "pcm_mt32", 524288);
    EXPECT_TRUE(plain.mt32_backend->Available());
    EXPECT_FALSE(plain.OpenMt32(set));
    EXPECT_FALSE(plain.ready[kMidiTargetMt32]);
    EXPECT_STREQ(SoundBanks().Mt32Status(*plain.mt32_backend).c_str(), "No MT-32 ROMs");
}

TEST(Mt32Synth, MessagesAtTheirOffsetsAndTheOutputResampled) {
    TempFolder f;
    f.File("ctrl", "ctrl_mt32_1_07", 65536);
    f.File("pcm", "pcm_mt32", 524288);
    FakeMt32Backend backend;
    Mt32Synth mt32(backend);
    ASSERT_TRUE(mt32.Open({f.path + "/ctrl", "", f.path + "/pcm", "", 1, "MT-32 1.07"}));

    // Offsets never go back: 300, 100 and untimed all play at 300; an F8 is
    // skipped without counting as refused.
    const uint8_t data[] = {0x90, 0x3C, 0x64, 0xC1, 0x05, 0xF0, 0x41, 0xF7, 0xF8};
    const MidiQueueEntry entries[] = {{0, 3, 300}, {3, 2, 100}, {5, 3, kMidiUntimed}, {8, 1, 400}};
    std::vector<int16_t> out(2 * 4500, 0x7777);
    EXPECT_EQ(mt32.Render(entries, 4, data, out.data(), 4500), 0u);
    const uint32_t at = 1000 + 300 * 32000 / 44100;
    ASSERT_EQ(backend.shorts.size(), 2u);
    EXPECT_EQ(backend.shorts[0], std::make_pair(0x643C90u, at));
    EXPECT_EQ(backend.shorts[1], std::make_pair(0x05C1u, at));
    ASSERT_EQ(backend.sysex_at.size(), 1u);
    EXPECT_EQ(backend.sysex_at[0], at);
    EXPECT_EQ(backend.sysex[0].size(), 3u);

    // 4,500 frames asked render 4,096, from 4,458 frames at 48,000 Hz; a
    // constant level comes through the resampler unchanged once it has
    // settled, and nothing past the 4,096th frame is written.
    ASSERT_EQ(backend.rendered_frames.size(), 1u);
    EXPECT_EQ(backend.rendered_frames[0], 4096u * 48000 / 44100);
    for (int i = 2; i < 4096; ++i) {
        ASSERT_EQ(out[2 * i], 1000) << i;
        ASSERT_EQ(out[2 * i + 1], -1000) << i;
    }
    EXPECT_EQ(out[2 * 4096], 0x7777);

    // A full event queue shows as refused messages.
    backend.refuse = true;
    EXPECT_EQ(mt32.Render(entries, 4, data, out.data(), 100), 3u);
    mt32.Close();
    EXPECT_FALSE(backend.open);
    EXPECT_EQ(mt32.CountActivePartials(), 0);
}

}  // namespace
