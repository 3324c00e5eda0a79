/*
 * Builds small disk images, D77 chains and ZIP archives in a temporary folder and checks how they
 * are recognised, listed and opened as floppies. Collect fills a FloppySet with one entry per
 * image, Open returns the bytes and name of one image by its index in that same order, and
 * ClassifyDiskPath sorts a path into floppy, hard disk, playlist, folder or archive, or other.
 * Looking into a ZIP obeys shared limits and a cancel flag, and leaves a report for LastZipProbe.
 * A test that changes the limits or the flag has to put them back, since later tests use them too.
 */
#include "drive/floppy_set.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "drive/floppy_disk.h"
#include "storage_test_util.h"

using storage_test::PatternDisk;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

// libzip keeps only a pointer to each buffer until zip_close writes the archive, so the vectors in
// files must stay alive and unchanged for the whole call. A failed ASSERT returns from this helper
// alone, and the calling test goes on.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : files) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        ASSERT_NE(src, nullptr);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, 0), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

std::vector<uint8_t> NamedD77(const char* name) {
    auto raw = PatternDisk(720);
    auto d77 = RawToD77(raw.data(), raw.size());
    // The label takes the first 17 bytes of the D77 header. Clearing them first pads a short name
    // with zeros; a name of 17 or more characters fills the field and leaves no terminator.
    std::memset(d77.data(), 0, 17);
    std::memcpy(d77.data(), name, std::min<size_t>(17, std::strlen(name)));
    return d77;
}

}  // namespace

TEST(FloppySet, ZipImagesInNameOrderAndCueSheets) {
    TempDir t;
    std::string zip = t.Path("game.zip");
    auto disk1 = PatternDisk(1440);
    auto disk2 = PatternDisk(720);
    std::vector<uint8_t> text(1000, 'x');
    MakeZip(
        zip,
        {{"Disk2.img", disk2}, {"disk1.IMA", disk1}, {"readme.txt", text}, {"extra.bin", disk2}, {"notes.bin", text}});
    FloppySet set;
    ASSERT_TRUE(FloppySet::Collect(zip.c_str(), set));
    // Five members go in and three come out: readme.txt is left out, and notes.bin holds 1000
    // bytes of text that make no floppy. The order ignores case, so disk1.IMA precedes Disk2.img
    // although a plain byte comparison would put the capital D first.
    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(set.entries[0].entry_name, "disk1.IMA");
    EXPECT_EQ(set.entries[1].entry_name, "Disk2.img");
    EXPECT_EQ(set.entries[2].entry_name, "extra.bin");
    EXPECT_EQ(set.entries[1].file_index, 1u);
    EXPECT_EQ(set.entries[0].file_count, 3u);
    EXPECT_EQ(set.entries[0].crc, uint32_t(crc32(0, disk1.data(), uInt(disk1.size()))));
    EXPECT_EQ(ClassifyDiskPath(zip.c_str()), kDiskPathFloppy);

    std::vector<uint8_t> bytes;
    std::string name;
    ASSERT_TRUE(FloppySet::Open(zip.c_str(), 1, bytes, name));
    EXPECT_EQ(bytes, disk2);
    EXPECT_EQ(name, "Disk2.img");
    // Three images have the indices 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(FloppySet::Open(zip.c_str(), 3, bytes, name));

    // A CUE sheet makes the archive a CD: no floppies, but still a game archive.
    std::string cd = t.Path("cd.zip");
    // The sheet holds nothing but x characters, so its name alone must mark the archive as a CD.
    // Disk2.img, which counted as a floppy above, is then ignored.
    MakeZip(cd, {{"Disk2.img", disk2}, {"game.cue", text}});
    FloppySet none;
    EXPECT_FALSE(FloppySet::Collect(cd.c_str(), none));
    EXPECT_EQ(ClassifyDiskPath(cd.c_str()), kDiskPathFolderOrZip);
    EXPECT_EQ(ClassifyDiskPath(t.Path("missing.zip").c_str()), kDiskPathOther);
}

TEST(FloppySet, D77ChainsLabelsAndCrc) {
    TempDir t;
    auto a = NamedD77("SYSTEM DISK   ");
    auto b = NamedD77("BAD\x01NAME");
    auto chain = a;
    chain.insert(chain.end(), b.begin(), b.end());
    std::string p = t.Path("set.d88");
    WriteFile(p, chain);
    FloppySet set;
    ASSERT_TRUE(FloppySet::Collect(p.c_str(), set));
    ASSERT_EQ(set.entries.size(), 2u);
    EXPECT_EQ(set.entries[0].disk_index, 0u);
    EXPECT_EQ(set.entries[1].disk_index, 1u);
    EXPECT_EQ(set.entries[0].disk_count, 2u);
    // Trailing blanks are trimmed, and a single control character (the 0x01 in the second name)
    // discards the whole label, not just that byte.
    EXPECT_EQ(set.entries[0].label, "SYSTEM DISK");
    EXPECT_EQ(set.entries[1].label, "");
    EXPECT_TRUE(set.entries[0].entry_name.empty());
    // The CRC covers this disk alone, header included, and not the whole chain.
    EXPECT_EQ(set.entries[1].crc, uint32_t(crc32(0, b.data(), uInt(b.size()))));

    // A file that is no floppy adds nothing.
    std::string junk = t.Path("junk.img");
    WriteFile(junk, std::vector<uint8_t>(1000, 1));
    FloppySet empty;
    EXPECT_FALSE(FloppySet::Collect(junk.c_str(), empty));
    EXPECT_TRUE(empty.entries.empty());
}

TEST(FloppySet, ClassifyPaths) {
    TempDir t;
    WriteFile(t.Path("disk.bin"), PatternDisk(1440));
    WriteFile(t.Path("text.bin"), std::vector<uint8_t>(1000, 'a'));
    // 8388609 bytes is 8 MiB plus one. An .img of that size counts as a hard disk, while the
    // smaller floppy.img stays a floppy.
    WriteFile(t.Path("big.img"), std::vector<uint8_t>(8388609, 0));
    WriteFile(t.Path("floppy.img"), PatternDisk(2880));
    std::filesystem::create_directory(t.Path("folder"));
    struct Case {
        std::string path;
        int kind;
    };
    // LIST.M3U, x.d77, game.h1 and readme.txt are never created, so the name alone must settle
    // their kind. disk.bin and text.bin share an extension and can only be told apart by looking
    // at the file.
    const Case cases[] = {
        {t.Path("LIST.M3U"), kDiskPathPlaylist}, {t.Path("folder"), kDiskPathFolderOrZip},
        {t.Path("big.img"), kDiskPathHardDisk},  {t.Path("floppy.img"), kDiskPathFloppy},
        {t.Path("disk.bin"), kDiskPathFloppy},   {t.Path("text.bin"), kDiskPathOther},
        {"game.h1", kDiskPathHardDisk},          {t.Path("x.d77"), kDiskPathFloppy},
        {t.Path("readme.txt"), kDiskPathOther},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyDiskPath(c.path.c_str()), c.kind) << c.path;
    EXPECT_EQ(ClassifyDiskPath(nullptr), kDiskPathOther);
}

namespace {

// Puts the probe's bounds back however a test ends.
struct ProbeLimitsGuard {
    // Read when the guard is constructed, so the guard must be declared before the first
    // SetZipProbeLimits; declared later, it would save the altered limits.
    ZipProbeLimits saved = GetZipProbeLimits();
    ~ProbeLimitsGuard() {
        SetZipProbeLimits(saved);
        // A flag left set would cancel the ZIP lookups of later tests.
        GetZipProbeProgress().cancel = false;
    }
};

// A boot sector whose geometry (9 sectors, 2 heads, 720 sectors) covers an
// image of `bytes` bytes that matches no raw size.
std::vector<uint8_t> BootSectorImage(size_t bytes) {
    // The fields are little-endian: 0x00, 0x02 reads as 0x0200 = 512 and 0xD0, 0x02 as 0x02D0 =
    // 720, which makes 720 * 512 = 368640 bytes. The highest index written is 27, so bytes must be
    // at least 28.
    std::vector<uint8_t> d(bytes, 0x11);
    d[11] = 0x00, d[12] = 0x02;  // 512 bytes per sector
    d[19] = 0xD0, d[20] = 0x02;  // 720 sectors
    d[21] = 0xF9;
    d[24] = 9, d[25] = 0;
    d[26] = 2, d[27] = 0;
    return d;
}

}  // namespace

TEST(FloppySet, ZipMembersAreTestedByTheirFirstSectorAndImagesInflatedOnce) {
    // Thousands of small ".bin" data files used to be inflated whole, and the
    // whole archive listed again per image: minutes for a large game ZIP.
    TempDir t;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    const int kData = 400;
    for (int i = 0; i < kData; ++i) files.push_back({"DATA" + std::to_string(i) + ".BIN", PatternDisk(16)});
    auto disk = PatternDisk(1440);
    auto padded = PatternDisk(720);
    padded.resize(padded.size() + 4096, 0xE5);  // only the whole image tells
    auto odd = BootSectorImage(368640 - 1024);  // the boot sector tells
    files.push_back({"b.img", disk});
    files.push_back({"c.bin", padded});
    files.push_back({"d.bin", odd});
    std::string zip = t.Path("game.zip");
    MakeZip(zip, files);

    EXPECT_TRUE(IsFloppyImageFile(zip.c_str()));
    const ZipProbeReport probe = LastZipProbe();
    EXPECT_TRUE(probe.error.empty()) << probe.error;
    // 400 data files and three images make 403 members. The byte count below has 402 sectors, one
    // for each .bin member; b.img adds nothing, and d.bin needs no second look because its first
    // sector is enough.
    EXPECT_EQ(probe.members, uint64_t(kData + 3));
    // One sector of each ".bin", the padded image whole; no data file whole.
    EXPECT_EQ(probe.probe_bytes, uint64_t(kData + 2) * 512 + padded.size());

    FloppySet set;
    ASSERT_TRUE(FloppySet::Collect(zip.c_str(), set));
    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(set.entries[0].entry_name, "b.img");
    EXPECT_EQ(set.entries[1].entry_name, "c.bin");
    EXPECT_EQ(set.entries[2].entry_name, "d.bin");
    // The sum holds each image's size a single time, even for c.bin, which has to be read whole
    // just to be recognised.
    EXPECT_EQ(LastZipProbe().image_bytes, uint64_t(disk.size() + padded.size() + odd.size()));
    std::vector<uint8_t> bytes;
    std::string name;
    ASSERT_TRUE(FloppySet::Open(zip.c_str(), 2, bytes, name));
    EXPECT_EQ(bytes, odd);
}

TEST(FloppySet, ZipLooksStopAtTheirBoundsAndOnCancel) {
    ProbeLimitsGuard guard;
    TempDir t;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> many;
    // 60 small members plus disk.img make 61, above the limit of 50 in the first case and below
    // the 100 in the third.
    for (int i = 0; i < 60; ++i) many.push_back({"F" + std::to_string(i) + ".BIN", PatternDisk(2)});
    many.push_back({"disk.img", PatternDisk(720)});
    std::string crowded = t.Path("crowded.zip");
    MakeZip(crowded, many);
    auto padded = PatternDisk(720);
    padded.resize(padded.size() + 4096, 0xE5);
    std::string heavy = t.Path("heavy.zip");
    MakeZip(heavy, {{"a.bin", padded}, {"b.bin", padded}});

    struct Case {
        const char* what;
        ZipProbeLimits limits;
        bool cancel;
        std::string zip;
        const char* error;
    };
    // Each case leaves room in the other bounds, so that one cause ends the lookup. heavy.zip has
    // 2 members against a limit of 100, but its padded images must be inflated whole, which 400000
    // bytes do not allow.
    const Case cases[] = {
        {"members", {50, 64u << 20}, false, crowded, "The ZIP holds 61 members; at most 50 are looked through"},
        {"bytes", {100, 400000}, false, heavy, "Too much to inflate to find the floppy images in this ZIP"},
        {"cancel", {100, 64u << 20}, true, crowded, "Cancelled while looking for floppy images"},
    };
    for (const Case& c : cases) {
        SetZipProbeLimits(c.limits);
        GetZipProbeProgress().cancel = c.cancel;
        EXPECT_FALSE(IsFloppyImageFile(c.zip.c_str())) << c.what;
        // Checked before the next lookup, because the report is that of the latest one.
        EXPECT_NE(LastZipProbe().error.find(c.error), std::string::npos) << c.what << ": " << LastZipProbe().error;
        // An archive nobody could look through is not taken for a game.
        EXPECT_EQ(ClassifyDiskPath(c.zip.c_str()), kDiskPathOther) << c.what;
        FloppySet set;
        EXPECT_FALSE(FloppySet::Collect(c.zip.c_str(), set)) << c.what;
        EXPECT_TRUE(set.entries.empty());
    }
    // Within the bounds the same archives are what they are.
    SetZipProbeLimits(ZipProbeLimits());
    // The last case left the flag set, and the lookups below would be cancelled too.
    GetZipProbeProgress().cancel = false;
    EXPECT_EQ(ClassifyDiskPath(crowded.c_str()), kDiskPathFloppy);
    EXPECT_EQ(ClassifyDiskPath(heavy.c_str()), kDiskPathFloppy);
    // The error belongs to one lookup: a later one that succeeds leaves it empty.
    EXPECT_TRUE(LastZipProbe().error.empty());
}
