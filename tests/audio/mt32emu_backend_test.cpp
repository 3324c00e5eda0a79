// The MT-32 on the emulation library, up to the ROM check: no real ROM exists
// here, so every case feeds files that are not ROMs and checks that they are
// turned away cleanly, that nothing crashes, and that the status says why.
#include <gtest/gtest.h>

#include <mt32emu/mt32emu.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "common/temp_folder.h"

namespace {

// Bytes of a ROM's size that are not that ROM: a counter pattern, zeros, or
// the ROM's short id written at the start (what a careless copy might hold).
std::vector<uint8_t> NotARom(size_t size, int kind) {
    std::vector<uint8_t> b(size, 0);
    if (kind == 1)
        for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    if (kind == 2) std::memcpy(b.data(), "ctrl_mt32_1_07", 14);
    return b;
}

TEST(Mt32EmuBackend, EveryKnownSetNamesRomsTheLibraryKnows) {
    // A typo in the table would make that set impossible to assemble.
    std::set<std::string> full, partial;
    for (const MT32Emu::ROMInfo* const* i = MT32Emu::ROMInfo::getAllROMInfos(); *i; ++i)
        ((*i)->pairType == MT32Emu::ROMInfo::Full ? full : partial).insert((*i)->shortName);
    for (const Mt32KnownSet& k : kMt32KnownSets) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(full.count(k.control));
        EXPECT_TRUE(full.count(k.pcm));
    }
    // Both kinds of two-file ROM exist, so the scan's joining has work.
    EXPECT_TRUE(partial.count("pcm_mt32_l"));
    EXPECT_TRUE(partial.count("ctrl_mt32_1_07_a"));
}

TEST(Mt32EmuBackend, FilesThatAreNotRomsAreNotIdentifiedOrJoined) {
    std::unique_ptr<Mt32Backend> backend = MakeMt32Backend();
    ASSERT_TRUE(backend->Available());
    for (size_t size : {32768u, 65536u, 262144u, 524288u, 1048576u}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << size << " bytes, kind " << kind);
            const std::vector<uint8_t> bytes = NotARom(size, kind);
            bool partial = true;
            EXPECT_EQ(backend->IdentifyRom(bytes.data(), bytes.size(), &partial), "");
            EXPECT_FALSE(partial);
        }
    }
    bool partial = true;
    EXPECT_EQ(backend->IdentifyRom(nullptr, 0, &partial), "");
    EXPECT_FALSE(partial);
    EXPECT_EQ(backend->IdentifyRom(nullptr, 0, nullptr), "");

    // Claimed ids do not make two halves: the library checks the bytes.
    const std::vector<uint8_t> a = NotARom(262144, 1), b = NotARom(262144, 0);
    std::vector<uint8_t> joined(3, 1);
    EXPECT_FALSE(backend->JoinPartials("pcm_mt32_l", a, "pcm_mt32_h", b, joined));
    EXPECT_TRUE(joined.empty());
    EXPECT_FALSE(backend->JoinPartials("ctrl_mt32_1_07_a", {}, "ctrl_mt32_1_07_b", {}, joined));
}

TEST(Mt32EmuBackend, ASynthOnNonRomsDoesNotOpenAndStaysSilent) {
    std::unique_ptr<Mt32Backend> backend = MakeMt32Backend();
    const struct {
        std::vector<uint8_t> control, pcm;
    } cases[] = {
        {NotARom(65536, 1), NotARom(524288, 1)},
        {NotARom(65536, 2), NotARom(524288, 0)},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(backend->OpenSynth(c.control, c.pcm));
        EXPECT_FALSE(backend->PlayShort(0x643C90, 0));
        const uint8_t sysex[] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0, 0, 0, 1, 0xF7};
        EXPECT_FALSE(backend->PlaySysEx(sysex, sizeof sysex, 0));
        std::vector<int16_t> out(2 * 256, 0x5555);
        backend->Render(out.data(), 256);
        EXPECT_EQ(out, std::vector<int16_t>(2 * 256, 0));
        EXPECT_EQ(backend->RenderedSamples(), 0u);
        EXPECT_EQ(backend->ActivePartials(), 0);
        backend->CloseSynth();
        backend->CloseSynth();
    }
}

TEST(Mt32EmuBackend, AFolderOfNonRomsGivesNoSetAndTheMt32StaysOff) {
    TempFolder f;
    const std::string ctrl = f.File("MT32_CONTROL.ROM", NotARom(65536, 2));
    const std::string pcm = f.File("MT32_PCM.ROM", NotARom(524288, 1));
    const std::string half = f.File("pcm_l.rom", NotARom(262144, 0));
    f.File("notes.txt", {'h', 'i'});
    MidiRouter router;
    MidiSynth synth;
    synth.router = &router;
    SoundBanks banks;
    banks.ScanMt32(*synth.mt32_backend, {f.path + "/missing", f.path});
    EXPECT_EQ(banks.files_examined, 3);  // the text file has no ROM's size
    EXPECT_TRUE(banks.sets.empty());
    EXPECT_EQ(banks.found_folder, "");
    EXPECT_EQ(banks.Mt32Status(*synth.mt32_backend), "No MT-32 ROMs");

    // Named as a set anyway (a scan that found them before they changed),
    // they fail at the ROM check and leave the MT-32 not ready.
    const Mt32RomSet sets[] = {
        {ctrl, "", pcm, "", 1, "MT-32 1.07"},
        {ctrl, "", half, pcm, 1, "MT-32 1.07"},
        {ctrl, "", f.path + "/gone", "", 1, "MT-32 1.07"},
    };
    for (const Mt32RomSet& set : sets) {
        SCOPED_TRACE(set.pcm_path);
        EXPECT_FALSE(synth.OpenMt32(set));
        EXPECT_FALSE(synth.ready[kMidiTargetMt32]);
        EXPECT_STREQ(synth.rom_set_name, "");
        std::vector<uint8_t> image;
        EXPECT_FALSE(synth.mt32->LoadRoms(set.pcm_path, set.pcm_path2, image));
        EXPECT_TRUE(image.empty());
    }
    // A frame rendered on it is silence.
    Mt32Synth mt32(*synth.mt32_backend);
    std::vector<int16_t> out(2 * 735, 7);
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    const MidiQueueEntry entry{0, 3, 0};
    EXPECT_EQ(mt32.Render(&entry, 1, note, out.data(), 735), 0u);
    EXPECT_EQ(out, std::vector<int16_t>(2 * 735, 0));
}

}  // namespace
