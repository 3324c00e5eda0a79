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
    EXPECT_FALSE(FloppySet::Open(zip.c_str(), 3, bytes, name));

    // A CUE sheet makes the archive a CD: no floppies, but still a game archive.
    std::string cd = t.Path("cd.zip");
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
    EXPECT_EQ(set.entries[0].label, "SYSTEM DISK");
    EXPECT_EQ(set.entries[1].label, "");
    EXPECT_TRUE(set.entries[0].entry_name.empty());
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
    WriteFile(t.Path("big.img"), std::vector<uint8_t>(8388609, 0));
    WriteFile(t.Path("floppy.img"), PatternDisk(2880));
    std::filesystem::create_directory(t.Path("folder"));
    struct Case {
        std::string path;
        int kind;
    };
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
