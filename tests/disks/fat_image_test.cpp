// The FAT16 builder and reader, checked against the host's FAT tools.
#include "drive/fat_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <memory>

#include "disk_test_util.h"
#include "drive/dos_short_names.h"
#include "drive/zip_archive.h"
#include "base/stream.h"

namespace {

using disk_test::Folder;
using disk_test::Shell;

constexpr uint64_t kSmallDisk = 64ull * 1024 * 1024;

// Nesting, long names, an empty file and one that ends inside a sector.
void MakeFixture(const Folder& f, const std::string& root) {
    // The odd second in this time is deliberate: FAT stores steps of two seconds, so readers get
    // 803223930 back.
    f.Put(root + "/README.TXT", "Read me first\r\n", 803223931);
    // 2049 bytes are four full sectors and one byte more, which shows whether the size in the
    // entry, not the sector count, ends the file.
    f.Put(root + "/LongFileName.data", disk_test::Pattern(2049, 1), 803223931);
    f.Put(root + "/empty.dat", "", 803223931);
    // At 16 KiB per cluster, 70000 bytes need five clusters, so the file can't be read without
    // following its chain.
    f.Put(root + "/Sub Dir/Deeper/inner.bin", disk_test::Pattern(70000, 2), 803223931);
    f.Put(root + "/Sub Dir/notes.txt", "notes", 803223931);
    f.MakeDir(root + "/EMPTYDIR");
}

// A disk held in memory whose size may claim more than it holds: the rest
// reads as zeros.
class SparseDisk : public Stream {
public:
    // size may exceed bytes.size(). Size() and the limit in Read go by the claim, not by what is
    // held.
    SparseDisk(std::vector<uint8_t> bytes, int64_t size) : bytes_(std::move(bytes)), size_(size) {}
    bool Open(const char*, bool) override { return false; }
    bool Create(const char*) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    bool IsGood() const override { return true; }
    bool IsValid() const override { return true; }
    int64_t Size() override { return size_; }
    int64_t Tell() override { return at_; }
    bool Seek(int64_t position) override {
        at_ = position;
        return position >= 0;
    }
    int64_t Read(void* buffer, int64_t count) override {
        // After a seek past the end size_ - at_ is negative. The outer max turns that into a read
        // of 0 bytes.
        const int64_t n = std::max<int64_t>(0, std::min(count, size_ - at_));
        for (int64_t i = 0; i < n; ++i) {
            const int64_t p = at_ + i;
            static_cast<uint8_t*>(buffer)[i] = p < static_cast<int64_t>(bytes_.size()) ? bytes_[p] : 0;
        }
        at_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return -1; }
    bool Flush() override { return true; }

private:
    std::vector<uint8_t> bytes_;
    int64_t size_;
    int64_t at_ = 0;
};

// A forged volume: 64 KiB clusters, the most clusters FAT16 has, and one
// folder in the root whose chain runs through all of them: read naively,
// that folder's directory is 4 GiB.
std::vector<uint8_t> ForgedVolume() {
    // FAT16 spends two bytes per cluster and two entries in front of them: (65524 + 2) * 2 is
    // 131052 bytes, which just fits 256 sectors.
    const uint32_t clusters = 65524, fatSectors = 256;
    // Sector 0 is the partition table, 1 the boot sector, 2 to 257 the FAT and 258 the root
    // directory. No data cluster is stored.
    std::vector<uint8_t> d((2 + fatSectors + 1) * 512, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        d[at] = static_cast<uint8_t>(v);
        d[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put32(454, 1);  // the partition starts at sector 1
    d[510] = 0x55, d[511] = 0xAA;
    // The pointer stays valid because d is not resized after this.
    uint8_t* b = &d[512];
    put16(512 + 11, 512);
    b[13] = 128;
    put16(512 + 14, 1);  // reserved
    b[16] = 1;           // one FAT
    // 16 entries of 32 bytes fill the single root sector.
    put16(512 + 17, 16);
    put16(512 + 22, fatSectors);
    // The total is 8,387,330 sectors, too many for the 16-bit field at offset 19. That one stays 0
    // and the 32-bit field at offset 32 holds the count.
    put32(512 + 32, 1 + fatSectors + 1 + clusters * 128);
    d[1022] = 0x55, d[1023] = 0xAA;
    const size_t fat = 2 * 512;
    // Each cluster names the next, from 2 up to 65525, whose entry 0xFFFF ends the chain. No
    // cluster comes twice, so a check for loops alone finds nothing wrong.
    for (uint32_t c = 2; c < clusters + 2; ++c) put16(fat + c * 2, c + 1 < clusters + 2 ? c + 1 : 0xFFFF);
    uint8_t* root = &d[(2 + fatSectors) * 512];
    std::memcpy(root, "BIG        ", 11);
    // 0x10 marks a folder, and the chain starts at cluster 2. 65524 clusters of 64 KiB come to 768
    // KiB short of 4 GiB.
    root[11] = 0x10;
    root[26] = 2;
    return d;
}

// In a child: reads the volume with 1 GiB of address space to spare, and
// exits 0 when it is refused.
void ReadUnderTightMemory(const std::vector<uint8_t>& volume, int64_t size) {
    unsigned long long pages = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    // The limit counts address space already mapped, so the present size from statm is added to
    // the 1 GiB. A fixed cap could fall below what the process has in use.
    const rlim_t cap = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (1ull << 30);
    rlimit limit{cap, cap};
    // The hard limit is lowered too and an unprivileged process can't raise it again, so this has
    // to run in a child.
    setrlimit(RLIMIT_AS, &limit);
    SparseDisk stream(volume, size);
    FatImage reader;
    // _exit ends the child at once, without the exit handlers inherited from the test program.
    // Code 1 means the volume was accepted.
    _exit(reader.ReadVolume(&stream) ? 1 : 0);
}

TEST(FatImageDeathTest, AForgedVolumeNeverSizesItsBuffersPastTheDisk) {
    // With 1 GiB of address space to spare a 4 GiB directory buffer can't
    // be had: a reader that sizes by the forged claim dies there; one that
    // bounds its buffers refuses the volume and the child exits 0.
    const std::vector<uint8_t> volume = ForgedVolume();
    // The first disk is shorter than the clusters it names. The second is long enough for the
    // whole claim, so comparing the volume with the disk size isn't enough to refuse it.
    const struct {
        const char* what;
        int64_t size;
    } disks[] = {{"the disk holds only the metadata", static_cast<int64_t>(volume.size())},
                 {"the disk is as large as it claims", int64_t(1 + 256 + 1 + 65524ll * 128 + 1) * 512}};
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.what);
        EXPECT_EXIT(ReadUnderTightMemory(volume, disk.size), ::testing::ExitedWithCode(0), "");
    }
}

TEST(FatGeometry, SizesClustersAndRootEntries) {
    FatImage tree;
    FatGeometry g;
    // These are 1032192 sectors, or 1024 cylinders of 16 heads and 63 sectors. The partition loses
    // the first 63. One reserved sector, two FATs of 63 and 32 root sectors put the data at 159,
    // and (1032129 - 159) / 64 gives 16124 whole clusters.
    ASSERT_TRUE(ChooseDiskGeometry(tree, 0x1F800000 / 512, g));
    EXPECT_EQ(g.heads, 16u);
    EXPECT_EQ(g.partitionSectors, 1032129u);
    EXPECT_EQ(g.sectorsPerCluster, 64u);
    EXPECT_EQ(g.fatSectors, 63u);
    EXPECT_EQ(g.firstDataSector, 159u);
    EXPECT_EQ(g.clusterCount, 16124u);
    // This is 16 cylinders of 1008 sectors. At 4 sectors per cluster that makes about 4000
    // clusters, too few for FAT16, while the 17 cylinders below make 4251.
    EXPECT_FALSE(ChooseDiskGeometry(tree, 16128, g));
    ASSERT_TRUE(ChooseDiskGeometry(tree, 17136, g));
    EXPECT_EQ(g.clusterCount, 4251u);
    // The count fits 128 heads, where a cylinder is 8064 sectors: 520 whole cylinders less the
    // first 63 sectors leave room for 65510 clusters. With 4168 * 1008 a 521st cylinder fits, and
    // the clusters would pass the FAT16 limit.
    ASSERT_TRUE(ChooseDiskGeometry(tree, 4167 * 1008, g));
    EXPECT_EQ(g.clusterCount, 65510u);
    EXPECT_FALSE(ChooseDiskGeometry(tree, 4168 * 1008, g));

    // 600 root entries of 32 bytes take 37.5 sectors. Rounded up to 38 sectors of 16 entries, that
    // is 608.
    for (int i = 0; i < 600; ++i) tree.AddMemoryFile(0, "F" + std::to_string(i), "x", 1);
    ASSERT_TRUE(ChooseDiskGeometry(tree, 0x1F800000 / 512, g));
    EXPECT_EQ(g.rootEntries, 608u);

    FatDiskLayout layout;
    EXPECT_FALSE(tree.Layout(8ull << 20, layout));  // "A FAT16 disk can't be 16128 sectors"
}

TEST(FatImage, HugeRootIsRefused) {
    FatImage tree;
    // The boot sector keeps the root entry count in 16 bits, and 65520 is the largest multiple of
    // 16 that fits.
    for (int i = 0; i < 65520; ++i) tree.NewEntry(0, "E" + std::to_string(i), false);
    tree.FinishTree();
    FatDiskLayout layout;
    // 2000 MiB is 4,096,000 sectors, less than a size FatGeometry accepts, so it is the root that
    // gets refused here.
    EXPECT_FALSE(tree.Layout(2000ull << 20, layout));
}

// A ZIP member becomes a memory file dated by the member's time; a missing
// member and a folder entry add nothing.
TEST(FatImage, ZipMembersBecomeMemoryFiles) {
    char path[] = "/tmp/korvane_fatzip_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string copying = "GNU GENERAL PUBLIC LICENSE\r\n";
    const int64_t when = 1743854400;  // 2025-04-05 12:00:00 UTC
    int error = 0;
    zip_t* out = zip_open(path, ZIP_TRUNCATE, &error);
    ASSERT_NE(out, nullptr);
    // With 0 as the last argument libzip neither copies nor frees the buffer, so copying has to
    // outlive zip_close, which reads it.
    zip_source_t* source = zip_source_buffer(out, copying.data(), copying.size(), 0);
    const zip_int64_t at = zip_file_add(out, "FREEDOS/COPYING.TXT", source, 0);
    ASSERT_GE(at, 0);
    ASSERT_EQ(zip_file_set_mtime(out, uint64_t(at), time_t(when), 0), 0);
    ASSERT_GE(zip_dir_add(out, "FREEDOS/BIN", 0), 0);
    ASSERT_EQ(zip_close(out), 0);

    ZipArchive zip;
    ASSERT_TRUE(zip.Open(path));
    FatImage tree;
    const uint32_t folder = tree.NewEntry(0, "KORVANE", true);
    ASSERT_TRUE(tree.AddZipMember(zip, "FREEDOS/COPYING.TXT", folder, "COPYING.TXT"));
    std::string got;
    ASSERT_TRUE(tree.ReadFile("KORVANE/COPYING.TXT", got));
    EXPECT_EQ(got, copying);
    // This refers into tree.entries, so it is read before the calls below that could add an entry
    // and move the vector.
    const FatEntry& e = tree.entries[uint32_t(tree.FindChild(folder, "COPYING.TXT"))];
    uint16_t date = 0, time = 0;
    ToDosDateTime(when, date, time);
    EXPECT_EQ(e.date, date);
    EXPECT_EQ(e.time, time);
    EXPECT_EQ(e.size, copying.size());

    // Both sizes are taken before the failing calls, to show that a refused member leaves behind
    // neither an entry nor data.
    const size_t entries = tree.entries.size();
    const size_t data = tree.memoryData.size();
    EXPECT_FALSE(tree.AddZipMember(zip, "FREEDOS/BIN/CTMOUSE.EXE", folder, "CTMOUSE.EXE"));
    EXPECT_FALSE(tree.AddZipMember(zip, "FREEDOS/BIN/", folder, "BIN"));
    EXPECT_EQ(tree.entries.size(), entries);
    EXPECT_EQ(tree.memoryData.size(), data);
    unlink(path);
}

TEST(FatImage, LabelsFromTextAndPaths) {
    FatImage t;
    // The first literal is split because b is a hex digit: joined, it would be read as part of the
    // \x9C escape.
    const std::pair<const char*, const char*> cases[] = {{"\xC3\x9C"
                                                          "ber Spiel",
                                                          "_BER SPIEL "},
                                                         {"  abc", "ABC        "},
                                                         {"", "           "},
                                                         {"a.b", "A_B        "}};
    for (const auto& [in, out] : cases) {
        t.SetVolumeLabel(in);
        // label has no terminator to rely on, so its 11 characters are compared by length.
        EXPECT_EQ(std::string(t.label, 11), out) << in;
    }
    EXPECT_EQ(VolumeLabelFromPath("/games/Doom.ZIP/"), "Doom");
    EXPECT_EQ(VolumeLabelFromPath("/games/Doom"), "Doom");
}

TEST(FatImage, WrittenDiskPassesTheHostToolsAndReadsBack) {
    disk_test::PinTimeZone();
    disk_test::RequireTool("fsck.fat");
    disk_test::RequireTool("mcopy");
    Folder f;
    MakeFixture(f, "game");
    FatImage tree;
    ASSERT_TRUE(tree.BuildFromFolder(f.Path("game")));
    EXPECT_EQ(tree.skippedCount, 0);
    const std::string img = f.Path("disk.img");
    ASSERT_TRUE(tree.WriteImage(img, kSmallDisk, false));
    EXPECT_FALSE(tree.WriteImage(img, kSmallDisk, false));  // never replaced

    // One active type-06 partition at 63.
    const std::string disk = f.Get("disk.img");
    // The partition entry is indexed right below, so a shorter file has to stop the test here.
    ASSERT_GE(disk.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(disk[0x1BE]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(disk[0x1C2]), 0x06);
    EXPECT_EQ(static_cast<uint8_t>(disk[0x1C6]), 63);
    // sfdisk is an extra check, skipped where it isn't installed, unlike the tools required above.
    if (Shell("command -v sfdisk || test -x /sbin/sfdisk") == 0) {
        std::string out;
        ASSERT_EQ(Shell("PATH=$PATH:/sbin:/usr/sbin sfdisk -d " + img, &out), 0) << out;
        EXPECT_NE(out.find("start=          63"), std::string::npos) << out;
        EXPECT_NE(out.find("type=6, bootable"), std::string::npos) << out;
    }

    std::string out;
    // fsck.fat expects the volume at the start of its file, so the partition is copied out first.
    // mtools needs no copy: @@32256 in the spec below is the byte offset 63 * 512.
    EXPECT_EQ(Shell("dd if=" + img + " of=" + f.Path("part.img") + " bs=512 skip=63 status=none", &out), 0) << out;
    EXPECT_EQ(Shell("PATH=$PATH:/sbin:/usr/sbin fsck.fat -n " + f.Path("part.img"), &out), 0) << out;
    const std::string spec = img + "@@32256";
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + spec + " ::", &out), 0) << out;
    // mdir prints the base and extension in padded columns without a dot, hence the spaces in
    // these names.
    for (const char* name : {"README   TXT", "LONGFI~1 DAT", "EMPTY    DAT", "SUBDIR~1", "EMPTYDIR", "INNER    BIN"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    const std::pair<const char*, const char*> files[] = {
        {"::/LONGFI~1.DAT", "game/LongFileName.data"},
        {"::/SUBDIR~1/DEEPER/INNER.BIN", "game/Sub Dir/Deeper/inner.bin"},
        {"::/EMPTY.DAT", "game/empty.dat"}};
    for (const auto& [dos, host] : files) {
        // out.bin is reused for each file, and -n lets mcopy overwrite it without asking.
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -o -i " + spec + " '" + dos + "' " + f.Path("out.bin"), &out), 0)
            << out;
        EXPECT_EQ(f.Get("out.bin"), f.Get(host)) << dos;
    }

    // Our own reader sees the same tree with its dates.
    std::unique_ptr<FileStream> in(OpenFileStream(img.c_str(), false));
    FatImage reader;
    ASSERT_TRUE(reader.ReadVolume(in.get())) << reader.error;
    // Names sort in their padded form: EMPTY.DAT has a space as its sixth byte, which comes before
    // the D of EMPTYDIR.
    std::vector<std::string> paths;
    for (const FatVolumeFile& v : reader.volumeFiles) paths.push_back(v.path);
    // Directory order is 8.3 order; a folder's contents follow it.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"EMPTY.DAT", "EMPTYDIR", "LONGFI~1.DAT", "README.TXT", "SUBDIR~1",
                                        "SUBDIR~1\\DEEPER", "SUBDIR~1\\DEEPER\\INNER.BIN", "SUBDIR~1\\NOTES.TXT"}));
    for (const FatVolumeFile& v : reader.volumeFiles) {
        if (v.path == "README.TXT") {
            EXPECT_EQ(v.size, 15u);
            EXPECT_EQ(FromDosDateTime(v.date, v.time), 803223930);
        }
    }
}

// mkfs.fat and mcopy make the disk; our reader must find the same files.
TEST(FatImage, ReadsAVolumeTheHostToolsMade) {
    // TZ goes into the environment, which the shell commands inherit, so mcopy writes its times in
    // the same zone the reader decodes them in.
    disk_test::PinTimeZone();
    disk_test::RequireTool("mkfs.fat");
    Folder f;
    // A partition table from our writer, the volume from mkfs.fat.
    FatImage blank;
    const std::string img = f.Path("host.img");
    ASSERT_TRUE(blank.WriteImage(img, kSmallDisk, false));
    std::string out;
    // mkfs.fat counts the offset in sectors but the volume size in KiB, hence the division by two.
    // Leaving out the first 63 sectors and one cylinder of 1008 gives 65000 and keeps the volume
    // inside the disk.
    ASSERT_EQ(Shell("PATH=$PATH:/sbin:/usr/sbin mkfs.fat -F 16 --offset 63 -n HOSTVOL " + img + " " +
                        std::to_string((kSmallDisk / 512 - 63 - 1008) / 2),
                    &out),
              0)
        << out;
    f.Put("a.txt", "alpha", 803223931);
    f.Put("big.bin", disk_test::Pattern(100000, 3), 803223931);
    const std::string spec = img + "@@32256";
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + spec + " ::/DIR", &out), 0) << out;
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + spec + " " + f.Path("a.txt") + " ::/DIR/A.TXT", &out), 0)
        << out;
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + spec + " " + f.Path("big.bin") + " ::/BIG.BIN", &out), 0)
        << out;

    std::unique_ptr<FileStream> in(OpenFileStream(img.c_str(), false));
    FatImage reader;
    ASSERT_TRUE(reader.ReadVolume(in.get())) << reader.error;
    // The folder counts as an entry of its own, and the label HOSTVOL isn't listed. The order is
    // that of the directory as written, so DIR and its contents precede BIG.BIN.
    ASSERT_EQ(reader.volumeFiles.size(), 3u);
    EXPECT_EQ(reader.volumeFiles[0].path, "DIR");
    EXPECT_EQ(reader.volumeFiles[1].path, "DIR\\A.TXT");
    EXPECT_EQ(reader.volumeFiles[1].size, 5u);
    EXPECT_EQ(FromDosDateTime(reader.volumeFiles[1].date, reader.volumeFiles[1].time), 803223930);
    EXPECT_EQ(reader.volumeFiles[2].size, 100000u);
    ASSERT_TRUE(reader.ExtractFile(reader.volumeFiles[2], f.Path("big.out")));
    EXPECT_EQ(f.Get("big.out"), f.Get("big.bin"));
}

// SetUp builds one sound image. Each test damages a copy of disk_ and compares the message
// ReadError returns, so no case sees the damage of another.
class FatReaderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        f_.Put("g/A.BIN", disk_test::Pattern(40000, 4));
        f_.Put("g/B.BIN", disk_test::Pattern(40000, 5));
        FatImage tree;
        ASSERT_TRUE(tree.BuildFromFolder(f_.Path("g")));
        ASSERT_TRUE(tree.WriteImage(f_.Path("d.img"), kSmallDisk, false));
        disk_ = f_.Get("d.img");
        // Byte 13 of the boot sector, which lies in sector 63, holds the sectors per cluster.
        spc_ = static_cast<uint8_t>(disk_[63 * 512 + 13]);
    }
    // An empty result means the volume was read; otherwise it is the reader's own message. The
    // file is closed before it is opened again, so the reader sees all the bytes.
    std::string ReadError(const std::string& bytes) {
        { std::ofstream(f_.Path("x.img"), std::ios::binary | std::ios::trunc) << bytes; }
        std::unique_ptr<FileStream> in(OpenFileStream(f_.Path("x.img").c_str(), false));
        FatImage reader;
        return reader.ReadVolume(in.get()) ? std::string() : reader.error;
    }
    // The FAT starts at sector 64, after the boot sector, with two little-endian bytes per
    // cluster. This changes the first of the two copies and leaves the other intact.
    void PutFat(std::string& d, uint32_t cluster, uint16_t value) {
        d[64 * 512 + cluster * 2] = static_cast<char>(value & 0xFF);
        d[64 * 512 + cluster * 2 + 1] = static_cast<char>(value >> 8);
    }
    Folder f_;
    std::string disk_;
    uint8_t spc_ = 0;
};

TEST_F(FatReaderFaults, LoopsSharedAndCutChainsFail) {
    // The untouched image has to pass first, or the errors below would prove nothing.
    ASSERT_EQ(ReadError(disk_), "");
    // 16 KiB clusters: A.BIN holds clusters 2-4, B.BIN 5-7.
    ASSERT_EQ(spc_, 32);
    std::string loop = disk_;
    // A.BIN now runs 2, 3, 2 and never gets to its third cluster.
    PutFat(loop, 3, 2);
    EXPECT_EQ(ReadError(loop), "A cluster chain loops or two files share a cluster in A.BIN");
    std::string shared = disk_;
    // B.BIN runs 5, 6, 3, and 3 already belongs to A.BIN. The files are read in order, so the
    // later one is named in the message.
    PutFat(shared, 6, 3);
    EXPECT_EQ(ReadError(shared), "A cluster chain loops or two files share a cluster in B.BIN");
    std::string cut = disk_;
    // 0 marks a free cluster, so the chain stops after 16384 of the 40000 bytes.
    PutFat(cut, 2, 0);
    EXPECT_EQ(ReadError(cut), "A cluster chain is cut in A.BIN");
    std::string noMbr = disk_;
    // This breaks the second byte of the 55 AA signature that ends the partition sector.
    noMbr[511] = 0;
    EXPECT_EQ(ReadError(noMbr), "The hard disk image has no partition table");
}

TEST_F(FatReaderFaults, ClusterCountDecidesFat16) {
    // Total sectors in the boot sector set for 4,085 and 4,086 clusters.
    const uint32_t firstData = 1 + 2 * static_cast<uint8_t>(disk_[63 * 512 + 22]) + 32;
    for (uint32_t clusters : {4085u, 4086u}) {
        std::string d = disk_;
        const uint32_t total = firstData + clusters * spc_;
        // The 16-bit total is cleared so that the 32-bit one at offset 32 applies. 4086 clusters
        // of 32 sectors are 130752 sectors, more than 16 bits hold.
        std::memset(&d[63 * 512 + 19], 0, 2);
        for (int i = 0; i < 4; ++i) d[63 * 512 + 32 + i] = static_cast<char>(total >> (8 * i));
        // The two totals differ by one cluster and fall on either side of the limit: 4086 is read
        // as FAT16, 4085 is refused.
        EXPECT_EQ(ReadError(d).empty(), clusters == 4086) << clusters;
    }
}

}  // namespace
