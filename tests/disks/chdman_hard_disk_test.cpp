// Hard disk CHDs made by an independent tool: chdman compresses a FAT16 disk
// holding files copied in by mtools, with each of its hard-disk codecs. The
// CHD reads back as the image it was made from, and the guest's writes land
// in the working copy, which mtools then reads as a disk holding them.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "common/damage.h"
#include "disk_test_util.h"
#include "drive/hard_disk_image.h"
#include "base/log.h"

namespace {

using disk_test::Shell;

constexpr uint64_t kPartition = 63 * 512;

void RunTool(const std::string& command) {
    std::string out;
    ASSERT_EQ(Shell(command, &out), 0) << command << "\n" << out;
}

void Mtools(const std::string& tool, const std::string& image, const std::string& args, std::string* out = nullptr) {
    std::string text;
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + tool + " -i " + image + "@@" +
                        std::to_string(kPartition) + " " + args,
                    &text),
              0)
        << tool << " " << args << "\n"
        << text;
    if (out) *out = text;
}

std::string ReadAll(HardDiskImage& disk) {
    std::string bytes(size_t(disk.sector_count) * 512, '\0');
    for (uint32_t s = 0; s < disk.sector_count; ++s)
        if (!disk.ReadSector(s, reinterpret_cast<uint8_t*>(&bytes[size_t(s) * 512]))) {
            ADD_FAILURE() << "sector " << s << " does not read";
            return "";
        }
    return bytes;
}

}  // namespace

TEST(ChdmanHardDisk, CompressedDisksReadAsTheirImage) {
    disk_test::RequireTool("chdman");
    disk_test::RequireTool("mcopy");
    disk_test::Folder f;
    const std::string img = f.Path("disk.img");
    ASSERT_TRUE(HardDiskImage::Create(img.c_str(), 34603008ull, true));
    // Noise that no codec packs beside text that every codec does.
    f.Put("noise.dat", disk_test::Pattern(150000, 3));
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "Line " + std::to_string(i) + " of a text file on C:\r\n";
    f.Put("text.txt", text);
    Mtools("mcopy", img, f.Path("noise.dat") + " ::/NOISE.DAT");
    Mtools("mmd", img, "::/GAME");
    Mtools("mcopy", img, f.Path("text.txt") + " ::/GAME/TEXT.TXT");
    const std::string image_bytes = f.Get("disk.img");

    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"default (lzma,zlib,huff,flac)", ""},
        {"none", "-c none"},
        {"zlib", "-c zlib"},
        {"lzma", "-c lzma"},
        {"huff", "-c huff"},
        {"flac", "-c flac"},
        {"zlib in 512-byte hunks", "-c zlib -hs 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chd = f.Path("disk.chd");
        RunTool("chdman createhd -f -np 2 " + std::string(c.options) + " -i " + img + " -o " + chd);
        HardDiskImage disk;
        testing::internal::CaptureStdout();
        const bool opened = disk.Open(chd.c_str(), false, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened) << log;
        EXPECT_TRUE(disk.write_protected);
        ASSERT_EQ(uint64_t(disk.sector_count) * 512, image_bytes.size());
        EXPECT_TRUE(ReadAll(disk) == image_bytes);
        // Backwards, so that every read changes the cached hunk.
        uint8_t sector[512];
        for (uint32_t s = disk.sector_count; s-- > disk.sector_count - 64;) {
            ASSERT_TRUE(disk.ReadSector(s, sector));
            ASSERT_EQ(memcmp(sector, &image_bytes[size_t(s) * 512], 512), 0) << s;
        }
    }
}

// What mtools writes into a copy of the image is fed to the CHD's disk as the
// guest's sector writes: the working copy ends up equal to that copy, mtools
// reads the new file from it, and the CHD itself is never written.
TEST(ChdmanHardDisk, GuestWritesLandInTheWorkingCopy) {
    disk_test::RequireTool("chdman");
    disk_test::RequireTool("mcopy");
    disk_test::Folder f;
    const std::string img = f.Path("disk.img"), chd = f.Path("disk.chd"), copy = f.Path("disk-work.img");
    ASSERT_TRUE(HardDiskImage::Create(img.c_str(), 34603008ull, true));
    f.Put("old.txt", "Present before the CHD was made.\r\n");
    Mtools("mcopy", img, f.Path("old.txt") + " ::/OLD.TXT");
    RunTool("chdman createhd -f -np 2 -i " + img + " -o " + chd);
    const std::string chd_bytes = f.Get("disk.chd");
    // The disk is nearly blank: its CHD has fewer bytes than hunks / 8.
    const uint64_t hunks = (f.Get("disk.img").size() + 4095) / 4096;
    ASSERT_LT(chd_bytes.size() * 8, hunks);
    // Such a file is still taken for a hard disk where a media argument is
    // sorted out.
    EXPECT_TRUE(IsHardDiskImage(chd.c_str()));

    const std::string before = f.Get("disk.img");
    RunTool("cp " + img + " " + f.Path("after.img"));
    f.Put("new.txt", disk_test::Pattern(20000, 11));
    Mtools("mcopy", f.Path("after.img"), f.Path("new.txt") + " ::/SAVE.DAT");
    Mtools("mdel", f.Path("after.img"), "::/OLD.TXT");
    const std::string after = f.Get("after.img");
    ASSERT_EQ(after.size(), before.size());

    {
        HardDiskImage disk;
        ASSERT_TRUE(disk.Open(chd.c_str(), false, copy.c_str()));
        EXPECT_FALSE(disk.write_protected);
        uint32_t written = 0;
        for (size_t s = 0; s * 512 < after.size(); ++s) {
            if (memcmp(&after[s * 512], &before[s * 512], 512) == 0) continue;
            ASSERT_TRUE(disk.WriteSector(uint32_t(s), reinterpret_cast<const uint8_t*>(&after[s * 512])));
            ++written;
        }
        EXPECT_GT(written, 40u);
        EXPECT_TRUE(ReadAll(disk) == after);
        EXPECT_TRUE(disk.Close());
    }
    EXPECT_TRUE(f.Get("disk-work.img") == after);
    EXPECT_TRUE(f.Get("disk.chd") == chd_bytes);
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + copy + "@@" + std::to_string(kPartition) + " ::/SAVE.DAT " +
            f.Path("back.dat"));
    EXPECT_TRUE(f.Get("back.dat") == f.Get("new.txt"));
    std::string listing;
    Mtools("mdir", copy, "-b ::/", &listing);
    EXPECT_EQ(listing.find("OLD"), std::string::npos) << listing;
    EXPECT_NE(listing.find("SAVE.DAT"), std::string::npos) << listing;
}

// A header whose logical size asks for a vast hunk map in a small file is
// refused before the library allocates the map.
TEST(ChdmanHardDisk, VastHunkCountsInSmallFilesAreRefused) {
    disk_test::RequireTool("chdman");
    disk_test::Folder f;
    const std::string img = f.Path("disk.img"), chd = f.Path("disk.chd");
    ASSERT_TRUE(HardDiskImage::Create(img.c_str(), 34603008ull, true));
    RunTool("chdman createhd -f -np 2 -i " + img + " -o " + chd);
    std::string bytes = f.Get("disk.chd");
    ASSERT_GT(bytes.size(), 40u);
    for (uint64_t hunks : {(4ull << 20) + 1, 1ull << 32}) {
        SCOPED_TRACE(hunks);
        const uint64_t logical = hunks * 4096;
        for (int i = 0; i < 8; ++i) bytes[32 + size_t(i)] = char(logical >> (56 - 8 * i));
        f.Put("vast.chd", bytes);
        HardDiskImage disk;
        testing::internal::CaptureStdout();
        const bool opened = disk.Open(f.Path("vast.chd").c_str(), false, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(opened);
        EXPECT_NE(log.find("Unable to open hard disk CHD"), std::string::npos) << log;
        EXPECT_EQ(disk.chd, nullptr);
    }
}

// Spoiled in seeded ways (header, hunks, the hunk map and metadata at the
// end), a nearly blank disk's CHD opens or is refused, and an opened one keeps
// its size within the header's and answers every read, right or wrong.
TEST(ChdmanHardDisk, DamagedChdsOpenOrAreRefusedAndReadSafely) {
    disk_test::RequireTool("chdman");
    disk_test::RequireTool("mcopy");
    disk_test::Folder f;
    const std::string img = f.Path("disk.img");
    ASSERT_TRUE(HardDiskImage::Create(img.c_str(), 34603008ull, true));
    f.Put("noise.dat", disk_test::Pattern(30000, 5));
    Mtools("mcopy", img, f.Path("noise.dat") + " ::/NOISE.DAT");
    RunTool("chdman createhd -f -np 2 -i " + img + " -o " + f.Path("good.chd"));
    const std::string good = f.Get("good.chd");
    ASSERT_GT(good.size(), 1024u);

    damage_test::Damage damage(0x4DC4D001);
    uint32_t opened = 0, reads = 0;
    uint8_t sector[512];
    log_quiet = true;
    for (uint32_t i = 0; i < 300; ++i) {
        std::string bad;
        if (i & 1) {
            const size_t head = good.size() - 400;
            bad = good.substr(0, head) + damage.Apply(good.substr(head), 400, 400);
        } else {
            bad = damage.Apply(good, 124, good.size());
        }
        f.Put("bad.chd", bad);
        HardDiskImage disk;
        if (!disk.Open(f.Path("bad.chd").c_str(), false, nullptr)) continue;
        ++opened;
        ASSERT_LE(disk.sector_count, HARD_DISK_MAX_SECTORS) << "run " << i;
        for (uint32_t s = 0; s < std::min(disk.sector_count, 400u); ++s) reads += disk.ReadSector(s, sector);
        if (disk.sector_count > 0) reads += disk.ReadSector(disk.sector_count - 1, sector);
    }
    log_quiet = false;
    EXPECT_GT(opened, 0u);
    EXPECT_LT(opened, 300u);
    std::cout << "[damaged inputs] hard disk CHD: 300 inputs, " << opened << " opened, " << reads
              << " reads answered\n";
}
