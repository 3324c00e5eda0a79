/*
 * Records with a VgmRecorder and checks the resulting bytes: wait encoding, header and tag block,
 * tag text conversion, and what failed or completed recordings leave on disk. A recording runs
 * Start, then samples or register writes, then Stop, after which the file is loaded and picked
 * apart with Le32 and Commands. The last test goes through a whole SoundMachine, so port writes
 * and elapsed time have to meet in one command stream.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/vgm_recorder.h"
#include "base/host_files.h"
#include "sound_fixture.h"

namespace {

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/vgm_" + std::to_string(::getpid()) + "_" + name;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is cast before the shift because a value such as 0xC0, found in the clock field
    // at 0x50, does not fit a signed int once moved up 24 bits.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> Commands(const std::vector<uint8_t>& file) {
    // The offset stored at 0x14 counts from its own position, hence the addition. The commands
    // fill the space between the 0x100-byte header and the tag block, so this works only for files
    // whose tag block follows the commands.
    const size_t gd3 = 0x14 + Le32(file, 0x14);
    return std::vector<uint8_t>(file.begin() + 0x100, file.begin() + static_cast<std::ptrdiff_t>(gd3));
}

TEST(VgmRecorder, WaitCommands) {
    struct Case {
        int32_t wait;
        std::vector<uint8_t> bytes;
    };
    // Waits of 1 to 16 take one byte, 0x70 plus the wait less one; 735 and 882 have single bytes
    // of their own; others take 0x61 and a little-endian 16-bit count. Above 65535 the wait is
    // split: 70000 leaves 4465, which is 0x1171, stored as 0x71 0x11.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {0x70}},
        {16, {0x7F}},
        {17, {0x61, 0x11, 0x00}},
        {100, {0x61, 0x64, 0x00}},
        {735, {0x62}},
        {736, {0x61, 0xE0, 0x02}},
        {882, {0x63}},
        {65535, {0x61, 0xFF, 0xFF}},
        {70000, {0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11}},
        {65535 + 735, {0x61, 0xFF, 0xFF, 0x62}},
    };
    for (const Case& c : cases) {
        VgmRecorder r;
        r.pending_wait = c.wait;
        r.FlushWait();
        EXPECT_EQ(r.commands, c.bytes) << c.wait;
        EXPECT_EQ(r.pending_wait, 0);
    }
}

TEST(VgmRecorder, FileLayout) {
    const std::string path = TempPath("layout.vgm");
    VgmRecorder r;
    ASSERT_TRUE(r.Start(path.c_str(), 3579545, "Game", "IBM PC/AT", "Created with Korvane", false, true));
    for (int i = 0; i < 100; ++i) r.AddSample();
    ASSERT_TRUE(r.Stop());
    std::vector<uint8_t> f;
    ASSERT_TRUE(ReadFileBytes(path.c_str(), 1 << 20, f));
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "Vgm ");
    EXPECT_EQ(Le32(f, 0x04), f.size() - 4);
    EXPECT_EQ(Le32(f, 0x08), 0x161u);
    EXPECT_EQ(Le32(f, 0x18), 100u);
    EXPECT_EQ(Le32(f, 0x24), 60u);
    // Relative to its own position as well: 0x34 + 0xCC = 0x100, where the commands begin.
    EXPECT_EQ(Le32(f, 0x34), 0xCCu);
    EXPECT_EQ(Le32(f, 0x50), 3579545u | 0xC0000000u);
    EXPECT_EQ(Le32(f, 0x5C), 0u);
    EXPECT_EQ(Commands(f), (std::vector<uint8_t>{0x61, 0x64, 0x00, 0x66}));
    const size_t gd3 = 0x14 + Le32(f, 0x14);
    EXPECT_EQ(
        std::string(f.begin() + static_cast<std::ptrdiff_t>(gd3), f.begin() + static_cast<std::ptrdiff_t>(gd3) + 4),
        "Gd3 ");
    EXPECT_EQ(Le32(f, gd3 + 4), 0x100u);
    EXPECT_EQ(Le32(f, gd3 + 8), f.size() - gd3 - 12);
    // Eleven UTF-16LE strings: the game name third, the system fifth, the notes last.
    std::vector<std::u16string> strings(1);
    for (size_t i = gd3 + 12; i + 1 < f.size(); i += 2) {
        char16_t u = static_cast<char16_t>(f[i] | f[i + 1] << 8);
        if (u == 0)
            strings.emplace_back();
        else
            strings.back().push_back(u);
    }
    // Each terminator opens a new string, so the final one leaves an empty entry that is not part
    // of the tag.
    strings.pop_back();
    ASSERT_EQ(strings.size(), 11u);
    EXPECT_EQ(strings[2], u"Game");
    EXPECT_EQ(strings[4], u"IBM PC/AT");
    EXPECT_EQ(strings[10], u"Created with Korvane");
    DeleteFileUtf8(path.c_str());
}

TEST(VgmRecorder, TagDecoding) {
    EXPECT_EQ(VgmTagText("Ab\xC3"), u"Ab\uFFFD");
    EXPECT_EQ(VgmTagText("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(VgmTagText("\xC0\x80"), u"\uFFFD");      // overlong
    EXPECT_EQ(VgmTagText("\xED\xA0\x80"), u"\uFFFD");  // surrogate
    EXPECT_EQ(VgmTagText("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");
    EXPECT_EQ(VgmTagText("\xE2\x82x"), u"\uFFFD\uFFFDx");  // lead byte without its continuation
}

TEST(VgmRecorder, FailuresLeaveNoFile) {
    VgmRecorder r;
    EXPECT_FALSE(r.Start("/nonexistent-folder/x.vgm", 3579545, "", "", "", false, false));
    EXPECT_FALSE(r.recording);

    // A folder that goes away before the stop: the write fails, reported as such.
    const std::string dir = TempPath("gone");
    ASSERT_TRUE(MakeDirectories(dir.c_str()));
    const std::string path = dir + "/music.vgm";
    ASSERT_TRUE(r.Start(path.c_str(), 3579545, "", "", "", false, false));
    // rmdir succeeds only on an empty folder, so this also shows that Start left nothing behind in
    // it.
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    r.WriteRegister(0, 0x20, 0x01);
    EXPECT_FALSE(r.Stop());
    EXPECT_FALSE(r.recording);
    EXPECT_FALSE(PathExists(path.c_str()));
    EXPECT_FALSE(PathExists((path + ".tmp").c_str()));
}

// Starting a recording checks that the folder takes files without going
// near a file of the user's that happens to carry the recording's name and
// ".tmp", or a link at that name.
TEST(VgmRecorder, StartLeavesTheUsersFilesAlone) {
    const std::string dir = TempPath("probe");
    DeleteFolderRecursive(dir.c_str());
    ASSERT_TRUE(MakeDirectories(dir.c_str()));
    const std::string path = dir + "/song.vgm";
    const std::string victim = dir + "/victim";
    {
        FILE* f = std::fopen((path + ".tmp").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("the user's own", f);
        std::fclose(f);
    }
    const std::string other = dir + "/other.vgm";
    // The link dangles: opening its name for writing would follow it and create the victim, which
    // the check after the loop looks for.
    ASSERT_EQ(::symlink(victim.c_str(), (other + ".tmp").c_str()), 0);
    for (const std::string& target : {path, other}) {
        VgmRecorder r;
        ASSERT_TRUE(r.Start(target.c_str(), 3579545, "", "", "", false, false)) << target;
        r.WriteRegister(0, 0x20, 0x01);
        EXPECT_TRUE(r.Stop());
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes((path + ".tmp").c_str(), 1024, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's own");
    EXPECT_FALSE(PathExists(victim.c_str()));
    EXPECT_TRUE(IsLink((other + ".tmp").c_str()));
    EXPECT_TRUE(PathExists(path.c_str()));
    DeleteFolderRecursive(dir.c_str());
}

TEST(VgmRecording, FmWritesThroughThePorts) {
    const std::string path = TempPath("ports.vgm");
    SoundMachine m(kCardSbPro);  // two OPL2
    SoundSystem& s = m.sound();
    ASSERT_TRUE(s.vgm.Start(path.c_str(), 3579545, "t", "IBM PC/AT", "n", false, true));
    s.vgm_active = 1;
    m.Out(0x222, 0x20);
    m.Out(0x223, 0x01);  // right chip
    // 28636360 / 44100 truncates to 649, so 6490 alone would fall just short of ten samples of
    // about 649.35 each; the extra 100 passes the tenth without reaching the eleventh.
    m.Advance(28636360 / 44100 * 10 + 100);
    m.Out(0x388, 0xB0);
    m.Out(0x389, 0x20);  // both chips
    ASSERT_TRUE(s.vgm.Stop());
    s.vgm_active = 0;
    std::vector<uint8_t> f;
    ASSERT_TRUE(ReadFileBytes(path.c_str(), 1 << 20, f));
    // 0x5A addresses the first chip and 0xAA the second. The ten-sample wait is 0x79, and the one
    // write through 0x388 and 0x389 is recorded twice, once for each chip.
    EXPECT_EQ(Commands(f), (std::vector<uint8_t>{0xAA, 0x20, 0x01, 0x79, 0x5A, 0xB0, 0x20, 0xAA, 0xB0, 0x20, 0x66}));
    EXPECT_EQ(Le32(f, 0x18), 10u);
    DeleteFileUtf8(path.c_str());
}

}  // namespace
