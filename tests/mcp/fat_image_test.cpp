// Blank FAT16 hard disks: the geometry chosen for a size, and the image
// written for it, checked by the host's own FAT tools (fsck.fat, mtools).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "drive/fat_image.h"
#include "base/log.h"
#include "tools_fixture.h"

using nlohmann::json;

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t Le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Runs a shell command, giving its exit status and its output.
int RunShell(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveFatTools() {
    std::string out;
    return RunShell("command -v fsck.fat || test -x /usr/sbin/fsck.fat", out) == 0 &&
           RunShell("command -v mdir", out) == 0;
}

std::string FsckFat() { return std::filesystem::exists("/usr/sbin/fsck.fat") ? "/usr/sbin/fsck.fat" : "fsck.fat"; }

TEST(FatImageLayout, GeometryForSizes) {
    log_quiet = true;
    struct Case {
        uint64_t bytes;
        bool ok;
        uint32_t sectors, heads, partition, spc, fat, first_data, clusters;
    } cases[] = {
        // The built-in disks' size.
        {0x1F800000, true, 1032192, 16, 1032129, 64, 63, 159, 16124},
        // 33 MiB, the smallest size the tools format.
        {0x2100000, true, 67536, 16, 67473, 16, 17, 67, 4212},
        // 16 cylinders: even 4-sector clusters give too few for FAT16.
        {8u << 20, false, 0, 0, 0, 0, 0, 0, 0},
        // 17 cylinders lay out.
        {17136ull * 512, true, 17136, 16, 17073, 4, 17, 67, 4251},
        // 1 GiB: 32 heads, the disk's last 32,256 sectors lie beyond the partition.
        {1ull << 30, true, 2096640, 32, 2064321, 64, 0, 0, 0},
        // The largest disk that lays out, and one cylinder more.
        {4200336ull * 512, true, 4200336, 128, 4193217, 64, 0, 0, 65510},
        {4201344ull * 512, false, 0, 0, 0, 0, 0, 0, 0},
        // A size that is no whole number of cylinders is cut down to one.
        {0x2100000 + 511 * 512, true, 67536, 16, 67473, 16, 17, 67, 4212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FatImage image;
        FatDiskLayout layout;
        ASSERT_EQ(image.Layout(c.bytes, layout), c.ok);
        if (!c.ok) continue;
        const FatGeometry& g = image.geometry;
        EXPECT_EQ(layout.sectorCount, c.sectors);
        EXPECT_EQ(g.heads, c.heads);
        EXPECT_EQ(g.partitionSectors, c.partition);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        EXPECT_EQ(g.rootEntries, 512u);
        if (c.fat != 0) {
            EXPECT_EQ(g.fatSectors, c.fat);
        }
        if (c.first_data != 0) {
            EXPECT_EQ(g.firstDataSector, c.first_data);
        }
        if (c.clusters != 0) {
            EXPECT_EQ(g.clusterCount, c.clusters);
        }
        // The extents are sorted and never overlap.
        for (size_t i = 1; i < layout.extents.size(); ++i) {
            EXPECT_LE(layout.extents[i - 1].firstSector + layout.extents[i - 1].sectorCount,
                      layout.extents[i].firstSector);
        }
    }
    log_quiet = false;
}

class FatImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_fat_XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(FatImageFile, BlankDiskPassesTheHostFatTools) {
    ASSERT_TRUE(HaveFatTools()) << "fsck.fat and mtools are not installed (tools/setup_deps.sh installs them)";
    const std::string path = dir_ + "/blank.hdd";
    FatImage image;
    ASSERT_TRUE(image.WriteImage(path, 40ull << 20, false));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const std::string disk = ReadBytes(path);
    const FatGeometry& g = image.geometry;
    ASSERT_EQ(disk.size(), 81648u * 512);  // 81 whole cylinders of 16 heads

    // MBR: one active FAT16 partition from sector 63 (CHS 0/1/1).
    EXPECT_EQ(Le(disk, 0x1FE, 2), 0xAA55u);
    EXPECT_EQ(static_cast<uint8_t>(disk[0x1BE]), 0x80);
    EXPECT_EQ(Le(disk, 0x1BF, 3), 0x000101u);
    EXPECT_EQ(static_cast<uint8_t>(disk[0x1C2]), 0x06);
    EXPECT_EQ(Le(disk, 0x1C6, 4), 63u);
    EXPECT_EQ(Le(disk, 0x1CA, 4), g.partitionSectors);
    EXPECT_EQ(disk.substr(0x1CE, 48), std::string(48, '\0'));
    EXPECT_EQ(disk.substr(0x0D4, 20), std::string("No active partition", 20));

    // Boot sector and BPB.
    const size_t boot = 63 * 512;
    EXPECT_EQ(disk.substr(boot, 11), "\xEB\x3C\x90KORVANE ");
    EXPECT_EQ(Le(disk, boot + 0x0B, 2), 512u);
    EXPECT_EQ(static_cast<uint8_t>(disk[boot + 0x0D]), g.sectorsPerCluster);
    EXPECT_EQ(Le(disk, boot + 0x11, 2), 512u);
    EXPECT_EQ(Le(disk, boot + 0x13, 2), 0u);  // over 0xFFFF sectors: the 32-bit field
    EXPECT_EQ(Le(disk, boot + 0x20, 4), g.partitionSectors);
    EXPECT_EQ(Le(disk, boot + 0x1C, 4), 63u);
    EXPECT_EQ(disk.substr(boot + 0x2B, 19), "KORVANE    FAT16   ");
    EXPECT_EQ(Le(disk, boot + 0x1FE, 2), 0xAA55u);
    // Both FATs start F8 FF FF FF and hold nothing else.
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const size_t fat = (64 + copy * g.fatSectors) * 512;
        EXPECT_EQ(Le(disk, fat, 4), 0xFFFFFFF8u);
        EXPECT_EQ(disk.substr(fat + 4, g.fatSectors * 512 - 4), std::string(g.fatSectors * 512 - 4, '\0'))
            << "FAT " << copy;
    }

    // The host's tools read the partition as a clean, empty volume.
    std::string out;
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
    ASSERT_EQ(RunShell(mtools + "mdir -i '" + path + "@@32256' ::", out), 0) << out;
    EXPECT_NE(out.find("Volume in drive : is KORVANE"), std::string::npos) << out;
    EXPECT_NE(out.find("No files"), std::string::npos) << out;
    const std::string part = dir_ + "/part.img";
    ASSERT_EQ(RunShell("dd if='" + path + "' of='" + part +
                           "' bs=512 skip=63 count=" + std::to_string(g.partitionSectors) + " status=none",
                       out),
              0)
        << out;
    EXPECT_EQ(RunShell(FsckFat() + " -n '" + part + "'", out), 0) << out;
    // A file written by the host lands in the volume and reads back.
    ASSERT_EQ(RunShell("echo hello > '" + dir_ + "/hello.txt' && " + mtools + "mcopy -i '" + path + "@@32256' '" +
                           dir_ + "/hello.txt' ::HELLO.TXT && " + mtools + "mtype -i '" + path + "@@32256' ::HELLO.TXT",
                       out),
              0)
        << out;
    EXPECT_EQ(out, "hello\n");
}

TEST_F(FatImageFile, ExistingFileIsNeverReplaced) {
    log_quiet = true;
    const std::string path = dir_ + "/old.hdd";
    std::ofstream(path, std::ios::binary) << "keep me";
    FatImage image;
    EXPECT_FALSE(image.WriteImage(path, 40ull << 20, false));
    EXPECT_EQ(ReadBytes(path), "keep me");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A size that no FAT16 disk fits leaves nothing behind either.
    EXPECT_FALSE(image.WriteImage(dir_ + "/small.hdd", 8u << 20, false));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/small.hdd"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/small.hdd.tmp"));
    log_quiet = false;
}

// The hard-disk tool formats a new disk with the same builder and attaches it.
TEST_F(ToolsTest, AttachHardDiskFormatsANewDisk) {
    ASSERT_TRUE(HaveFatTools()) << "fsck.fat and mtools are not installed (tools/setup_deps.sh installs them)";
    const std::string path = Path("formatted.hdd");
    json made = Call("attach_hard_disk", {{"id", 1}, {"file_path", path}, {"create_size_mb", 33}});
    ASSERT_EQ(made.value("success", false), true) << made;
    EXPECT_NE(made.dump().find(path), std::string::npos) << made;
    EXPECT_EQ(std::filesystem::file_size(path), 67536u * 512);
    std::string out;
    ASSERT_EQ(RunShell("MTOOLS_SKIP_CHECK=1 mdir -i '" + path + "@@32256' ::", out), 0) << out;
    EXPECT_NE(out.find("No files"), std::string::npos) << out;
    // Taken at the reset: the guest sees the MBR as sector 0.
    ASSERT_TRUE(emu_power_on());
    json mbr = Call("read_hard_disk_sector", {{"id", 1}, {"lba", 0}});
    ASSERT_TRUE(mbr.contains("data")) << mbr;
    EXPECT_EQ(mbr["data"].get<std::string>().substr(1530), "55 AA");
    // The same path again: the file is there now.
    EXPECT_EQ(Call("attach_hard_disk", {{"id", 0}, {"file_path", path}, {"create_size_mb", 33}}),
              json::object({{"error", "A file already exists at " + path}}));
}

}  // namespace
