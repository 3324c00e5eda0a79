/*
 * Drives HardDiskImage through real files in temporary folders and compares what the object
 * reports with what lies on the host. Sector writes land in an in-memory overlay and a numbered
 * undo journal; the host file changes at Flush or Close, so the tests read it on both sides of
 * that step. The same path is then repeated with other backings: fixed VHDs, CHDs, and working
 * copies that take the writes in place of the source. The failure tests check that a flush which
 * cannot succeed keeps the overlay, so the guest's data can still be read.
 */
#include "drive/hard_disk_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/chd_writer.h"
#include "storage_test_util.h"

using storage_test::PatternDisk;
using storage_test::ReadFile;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

// One sector of a single repeated byte, so comparing all 512 bytes also catches a sector that was
// only partly written or restored.
std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(512, v); }

// Fills in just the cookie, geometry and disk type of a VHD footer, whose numbers are big-endian:
// type 2 (fixed) ends up as a 2 in byte 63. Everything else, the checksum included, stays zero.
// The cookie must have at least 8 characters, because 8 are copied whatever its length.
std::vector<uint8_t> VhdFooter(uint32_t type, uint8_t heads, uint8_t spt, const char* cookie = "conectix") {
    std::vector<uint8_t> f(512, 0);
    std::memcpy(f.data(), cookie, 8);
    // Cylinders, high byte first: 0x0100 = 256.
    f[56] = 0x01;
    f[57] = 0x00;
    f[58] = heads;
    f[59] = spt;
    f[60] = uint8_t(type >> 24);
    f[61] = uint8_t(type >> 16);
    f[62] = uint8_t(type >> 8);
    f[63] = uint8_t(type);
    return f;
}

// Uses EXPECT because gtest's ASSERT macros return void and don't compile in a function with a
// result. After a failed read the caller still gets a buffer, but the test is already marked as
// failed.
std::vector<uint8_t> Sector(HardDiskImage& img, uint32_t s) {
    std::vector<uint8_t> b(512);
    EXPECT_TRUE(img.ReadSector(s, b.data()));
    return b;
}

}  // namespace

TEST(HardDiskImage, RawSizesAndBounds) {
    TempDir t;
    // One byte short of a sector, the largest file that holds no sector at all.
    WriteFile(t.Path("short.img"), std::vector<uint8_t>(511, 1));
    // 1000 / 512 gives one whole sector; the remaining 488 bytes are not addressable.
    WriteFile(t.Path("odd.img"), std::vector<uint8_t>(1000, 1));
    HardDiskImage img;
    EXPECT_FALSE(img.Open(t.Path("short.img").c_str(), false, nullptr));
    EXPECT_FALSE(img.IsOpen());
    EXPECT_FALSE(img.Open(t.Path("missing.img").c_str(), false, nullptr));
    EXPECT_FALSE(img.Open("", false, nullptr));

    // The same object is used after three failed opens, so a failure must leave nothing behind
    // that blocks the next one.
    ASSERT_TRUE(img.Open(t.Path("odd.img").c_str(), false, nullptr));
    EXPECT_EQ(img.sector_count, 1u);
    EXPECT_EQ(img.file_name, "odd.img");
    EXPECT_FALSE(img.write_protected);
    uint8_t buf[512];
    EXPECT_TRUE(img.ReadSector(0, buf));
    // With a sector_count of 1 the only valid number is 0, so this is the first one out of range.
    EXPECT_FALSE(img.ReadSector(1, buf));
    EXPECT_FALSE(img.WriteSector(1, buf));
}

TEST(HardDiskImage, OverlayServesReadsAndFlushWritesOnlyChangedSectors) {
    TempDir t;
    std::string p = t.Path("disk.img");
    auto original = PatternDisk(64);
    WriteFile(p, original);
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
    ASSERT_EQ(img.sector_count, 64u);

    ASSERT_TRUE(img.WriteSector(5, Filled(0xAA).data()));
    ASSERT_TRUE(img.WriteSector(40, Filled(0xBB).data()));
    ASSERT_TRUE(img.WriteSector(5, Filled(0xCC).data()));
    // Three writes but two entries: the second write to sector 5 replaces the first in the
    // overlay. The journal counts differently, with one position for each change.
    EXPECT_EQ(img.overlay_count, 2u);
    EXPECT_EQ(Sector(img, 5), Filled(0xCC));
    EXPECT_EQ(Sector(img, 40), Filled(0xBB));
    // Sector 6 lies next to a changed sector but has no overlay entry, so its bytes 3072 to 3583
    // come from the file.
    EXPECT_EQ(Sector(img, 6), std::vector<uint8_t>(original.begin() + 6 * 512, original.begin() + 7 * 512));
    // Nothing reaches the file before the flush.
    EXPECT_EQ(ReadFile(p), original);

    // A write equal to the present content records nothing.
    uint64_t pos = img.current_position;
    uint32_t writes = img.write_count;
    ASSERT_TRUE(
        img.WriteSector(7, std::vector<uint8_t>(original.begin() + 7 * 512, original.begin() + 8 * 512).data()));
    EXPECT_EQ(img.current_position, pos);
    EXPECT_EQ(img.write_count, writes);
    EXPECT_EQ(img.overlay_count, 2u);

    ASSERT_TRUE(img.Flush());
    EXPECT_EQ(img.overlay_count, 0u);
    // Starting from the original content makes the comparison cover the 62 untouched sectors as
    // well as the two written ones.
    auto expected = original;
    std::fill(expected.begin() + 5 * 512, expected.begin() + 6 * 512, 0xCC);
    std::fill(expected.begin() + 40 * 512, expected.begin() + 41 * 512, 0xBB);
    EXPECT_EQ(ReadFile(p), expected);
    // The overlay is empty by now, so this read shows that the file itself serves the new content.
    EXPECT_EQ(Sector(img, 5), Filled(0xCC));
}

// Positions number the states of the disk: 0 as opened, then one more for each changing write.
// RestoreState moves to a position by undoing or redoing records, provided the image id matches
// and the position can still be reached.
TEST(HardDiskImage, JournalUndoRedoAndUnreachablePositions) {
    TempDir t;
    std::string p = t.Path("disk.img");
    WriteFile(p, PatternDisk(16));
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
    auto before = Sector(img, 3);
    ASSERT_TRUE(img.WriteSector(3, Filled(1).data()));  // position 1
    ASSERT_TRUE(img.WriteSector(3, Filled(2).data()));  // position 2
    ASSERT_TRUE(img.WriteSector(9, Filled(3).data()));  // position 3
    // The journal survives a flush: the state of a save taken earlier comes back.
    ASSERT_TRUE(img.Flush());

    // A state saved with another image must not move this one: the call fails and the position
    // stays at 3.
    EXPECT_FALSE(img.RestoreState(img.image_id + 1, 1));
    EXPECT_EQ(img.current_position, 3u);

    // Undoes records 3 and 2. The flush has already put the later contents into the file, so
    // dropping overlay entries would not be enough; the old sector contents have to come from the
    // journal.
    ASSERT_TRUE(img.RestoreState(img.image_id, 1));
    EXPECT_EQ(img.current_position, 1u);
    EXPECT_EQ(Sector(img, 3), Filled(1));
    EXPECT_NE(Sector(img, 9), Filled(3));

    // Going forward again needs the new contents of records 2 and 3, so a record serves both
    // directions.
    ASSERT_TRUE(img.RestoreState(img.image_id, 3));
    EXPECT_EQ(Sector(img, 3), Filled(2));
    EXPECT_EQ(Sector(img, 9), Filled(3));

    // Position 0 is the disk as opened, which undoes both writes to sector 3 in turn.
    ASSERT_TRUE(img.RestoreState(img.image_id, 0));
    EXPECT_EQ(Sector(img, 3), before);

    // Writing after an undo starts a new branch. It gets number 4 and not 1, so a save that noted
    // position 1, 2 or 3 can't be mistaken for a state on the new branch.
    ASSERT_TRUE(img.WriteSector(4, Filled(4).data()));  // position 4, redo gone
    EXPECT_EQ(img.current_position, 4u);
    EXPECT_FALSE(img.RestoreState(img.image_id, 3));
    // Position 0 lies on both branches and stays reachable; only the record for sector 4 has to be
    // undone.
    ASSERT_TRUE(img.RestoreState(img.image_id, 0));
    EXPECT_NE(Sector(img, 4), Filled(4));
}

TEST(HardDiskImage, FullJournalDropsOldestRecords) {
    TempDir t;
    std::string p = t.Path("disk.img");
    WriteFile(p, std::vector<uint8_t>(4 * 512, 0));
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
    std::vector<uint8_t> d(512, 0);
    // One write more than the journal holds, so exactly the first record is dropped and the oldest
    // reachable state moves from 0 to 1.
    for (uint32_t i = 1; i <= HARD_DISK_UNDO_CAPACITY + 1; ++i) {
        // The counter makes each write differ from the one before; equal content would record
        // nothing and the journal would never fill. It starts at 1 because the disk starts as
        // zeros.
        std::memcpy(d.data(), &i, 4);
        ASSERT_TRUE(img.WriteSector(0, d.data()));
    }
    EXPECT_EQ(img.oldest_position, 1u);
    EXPECT_FALSE(img.RestoreState(img.image_id, 0));
    // Undoes every record still held, which leads back to the state after the first write, where
    // the sector begins with the number 1.
    ASSERT_TRUE(img.RestoreState(img.image_id, 1));
    uint32_t v = 0;
    std::memcpy(&v, Sector(img, 0).data(), 4);
    EXPECT_EQ(v, 1u);
}

TEST(HardDiskImage, FailedFlushKeepsChangesAndCloseRefuses) {
    TempDir t;
    std::string p = t.Path("disk.img");
    auto original = PatternDisk(8);
    WriteFile(p, original);
    HardDiskImage img;
    // The working copy can never be created inside a missing folder.
    std::string wc = t.Path("missing/copy.img");
    // Open succeeds although the copy can't be made, because creating it is put off until the
    // first flush.
    ASSERT_TRUE(img.Open(p.c_str(), false, wc.c_str()));
    EXPECT_FALSE(img.write_protected);
    ASSERT_TRUE(img.WriteSector(2, Filled(0x5A).data()));

    // The capture spans both flushes and the close, so the search below can show that three
    // failures in a row print the message once.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(img.Flush());
    EXPECT_FALSE(img.Flush());
    // Closing would lose the change that could not be written, so Close fails and the image stays
    // open.
    EXPECT_FALSE(img.Close());
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("its changes stay in memory");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("its changes stay in memory", first + 1), std::string::npos);

    EXPECT_TRUE(img.IsOpen());
    EXPECT_EQ(img.overlay_count, 1u);
    EXPECT_EQ(Sector(img, 2), Filled(0x5A));
    EXPECT_EQ(ReadFile(p), original);
    // Reopening another image goes through the same close and is refused too.
    EXPECT_FALSE(img.Open(p.c_str(), true, nullptr));
    // The refused Open must not have touched the image already open: its overlay still answers.
    EXPECT_EQ(Sector(img, 2), Filled(0x5A));
    // The only way used here to give up the changes on purpose, since Close keeps refusing while
    // they can't be written.
    img.CloseDiscarding();
    EXPECT_FALSE(img.IsOpen());
}

TEST(HardDiskImage, WorkingCopyCreatedAtFirstFlush) {
    TempDir t;
    std::string p = t.Path("source.img");
    std::string wc = t.Path("copy.img");
    auto original = PatternDisk(8);
    WriteFile(p, original);
    {
        HardDiskImage img;
        ASSERT_TRUE(img.Open(p.c_str(), false, wc.c_str()));
        // The path is held here until the copy exists; an empty string afterwards means that no
        // copy is waiting to be made.
        EXPECT_EQ(img.pending_working_copy, wc);
        ASSERT_TRUE(img.WriteSector(1, Filled(0x11).data()));
        ASSERT_TRUE(img.Flush());
        EXPECT_TRUE(img.pending_working_copy.empty());
        // This second change is left for Close to write, and it must go into the copy, which has
        // become the backing.
        ASSERT_TRUE(img.WriteSector(2, Filled(0x22).data()));
        ASSERT_TRUE(img.Close());
    }
    EXPECT_EQ(ReadFile(p), original);
    auto copy = ReadFile(wc);
    ASSERT_EQ(copy.size(), original.size());
    // Byte 512 begins sector 1, written by the explicit flush; byte 1024 begins sector 2, written
    // by Close. Byte 0 shows that unchanged sectors were copied from the source.
    EXPECT_EQ(copy[512], 0x11);
    EXPECT_EQ(copy[1024], 0x22);
    EXPECT_EQ(copy[0], original[0]);

    // The existing copy is used from the start; one of another size is refused.
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, wc.c_str()));
    EXPECT_TRUE(img.pending_working_copy.empty());
    EXPECT_EQ(Sector(img, 1), Filled(0x11));
    // Four sectors against the source's eight.
    WriteFile(t.Path("short_copy.img"), std::vector<uint8_t>(4 * 512));
    EXPECT_FALSE(img.Open(p.c_str(), false, t.Path("short_copy.img").c_str()));
    // The image open before had no unwritten changes, so it was closed first; the failed open then
    // leaves nothing open, unlike the refusal that unwritten changes cause.
    EXPECT_FALSE(img.IsOpen());
}

TEST(HardDiskImage, SaveAsWritesWholeDiskWithOverlay) {
    TempDir t;
    std::string p = t.Path("disk.img");
    auto original = PatternDisk(8);
    WriteFile(p, original);
    HardDiskImage img;
    // Write protection stops WriteSector but not SaveAs, which reads the disk and writes to
    // another path.
    ASSERT_TRUE(img.Open(p.c_str(), true, nullptr));
    EXPECT_TRUE(img.write_protected);
    EXPECT_FALSE(img.WriteSector(0, Filled(1).data()));
    ASSERT_TRUE(img.SaveAs(t.Path("out.img").c_str()));
    EXPECT_EQ(ReadFile(t.Path("out.img")), original);
}

TEST(HardDiskImage, FixedVhdFooterRecognisedAndKeptIntact) {
    TempDir t;
    std::string p = t.Path("disk.vhd");
    // 2048 sectors of data and a 512-byte footer make a file of 2049 sectors.
    auto bytes = PatternDisk(2048);
    auto footer = VhdFooter(2, 4, 17);
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    WriteFile(p, bytes);
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
    // The count comes from the file size less the footer. The footer's geometry would give 256 x 4
    // x 17 = 17408, so it supplies heads and sectors per track but not the size.
    EXPECT_EQ(img.sector_count, 2048u);
    EXPECT_EQ(img.heads, 4u);
    EXPECT_EQ(img.sectors_per_track, 17u);
    // The last sector ends exactly where the footer begins, so a write one sector off would damage
    // the footer.
    ASSERT_TRUE(img.WriteSector(2047, Filled(0xEE).data()));
    uint8_t b[512];
    EXPECT_FALSE(img.WriteSector(2048, b));  // the footer is not part of the disk
    ASSERT_TRUE(img.Close());
    auto after = ReadFile(p);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_TRUE(std::equal(footer.begin(), footer.end(), after.end() - 512));
    EXPECT_EQ(after[2047 * 512], 0xEE);
}

TEST(HardDiskImage, MalformedImagesGiveClearErrors) {
    TempDir t;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Puts a footer behind zeroed sectors, so that a case is refused for its footer and not for
    // its length.
    auto fixed = [](size_t sectors, std::vector<uint8_t> footer) {
        std::vector<uint8_t> b(sectors * 512, 0);
        b.insert(b.end(), footer.begin(), footer.end());
        return b;
    };
    // The file extension selects the format and with it the message. 1023 bytes is one short of
    // the smallest fixed VHD with a sector and a footer; type 3 is a dynamic VHD, refused with a
    // message of its own.
    std::vector<Case> cases = {
        {"tiny.vhd", std::vector<uint8_t>(1023, 0), "Invalid VHD image"},
        {"cookie.vhd", fixed(4, VhdFooter(2, 4, 17, "notavhd!")), "Invalid VHD image"},
        {"dynamic.vhd", fixed(4, VhdFooter(3, 4, 17)), "Only fixed VHD images are supported"},
        {"short.hdd", std::vector<uint8_t>(100, 0), "Invalid hard disk image"},
        {"empty.img", {}, "Invalid hard disk image"},
        {"disk.chd", std::vector<uint8_t>(4096, 0), "Unable to open hard disk CHD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(t.Path(c.name), c.bytes);
        HardDiskImage img;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(img.Open(t.Path(c.name).c_str(), false, nullptr));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(img.IsOpen());
        EXPECT_EQ(img.sector_count, 0u);
    }
}

TEST(HardDiskImage, CreateFormattedGivesAPartitionedFat16Disk) {
    TempDir t;
    std::string p = t.Path("fat.img");
    ASSERT_TRUE(HardDiskImage::Create(p.c_str(), 40ull * 1024 * 1024, true));
    const std::vector<uint8_t> disk = ReadFile(p);
    // The checks below read up to the end of sector 63, so a smaller file has to stop the test
    // here.
    ASSERT_GE(disk.size(), 64u * 512u);
    // The requested size is an upper limit: the disk may come out smaller, but in whole sectors.
    EXPECT_LE(disk.size(), 40ull * 1024 * 1024);
    EXPECT_EQ(disk.size() % 512, 0u);
    // MBR signature, one FAT16 partition from sector 63, its boot sector signed too.
    EXPECT_EQ(disk[510], 0x55);
    EXPECT_EQ(disk[511], 0xAA);
    // The first partition entry starts at byte 446 of the MBR and has its type at offset 4. All
    // three values denote FAT16 partitions.
    const uint8_t type = disk[446 + 4];
    EXPECT_TRUE(type == 0x04 || type == 0x06 || type == 0x0E) << int(type);
    // The start sector is little-endian at offset 8 of the entry. The top byte is widened to
    // unsigned before the shift, so it can't run into the sign bit of an int.
    const uint32_t first = disk[446 + 8] | disk[446 + 9] << 8 | disk[446 + 10] << 16 | uint32_t(disk[446 + 11]) << 24;
    EXPECT_EQ(first, 63u);
    EXPECT_EQ(disk[63 * 512 + 510], 0x55);
    EXPECT_EQ(disk[63 * 512 + 511], 0xAA);
    // A FAT16 boot sector carries its file system label at offset 54.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&disk[63 * 512 + 54]), 5), "FAT16");
    // A second create over it is refused and leaves it alone.
    EXPECT_FALSE(HardDiskImage::Create(p.c_str(), 40ull * 1024 * 1024, true));
    EXPECT_EQ(ReadFile(p), disk);
}

TEST(HardDiskImage, CreateNeverReplacesAnExistingFile) {
    TempDir t;
    std::string p = t.Path("new.img");
    // Sizes outside the range are refused: below one sector, then 2 GiB, then a formatted disk one
    // byte short of 33 MiB.
    EXPECT_FALSE(HardDiskImage::Create(p.c_str(), 511, false));
    EXPECT_FALSE(HardDiskImage::Create(p.c_str(), 0x80000000ull, false));
    EXPECT_FALSE(HardDiskImage::Create(t.Path("fat.img").c_str(), 34603007ull, true));
    // This path was refused twice above, and since an existing file is never replaced, success
    // here shows that those calls left no file behind. The size is kept to the byte, not rounded
    // to sectors.
    ASSERT_TRUE(HardDiskImage::Create(p.c_str(), 1000, false));
    EXPECT_EQ(ReadFile(p).size(), 1000u);

    std::string existing = t.Path("existing.img");
    auto data = PatternDisk(4);
    WriteFile(existing, data);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(HardDiskImage::Create(existing.c_str(), 8192, false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("An existing hard disk image is never replaced"), std::string::npos);
    EXPECT_EQ(ReadFile(existing), data);
}

TEST(HardDiskImage, PathClassification) {
    TempDir t;
    // Exactly 8 MiB is still not a hard disk; the other file has one byte more and is.
    WriteFile(t.Path("small.img"), std::vector<uint8_t>(8388608, 0));
    WriteFile(t.Path("large.img"), std::vector<uint8_t>(8388609, 0));
    struct Case {
        std::string path;
        bool expected;
    };
    // Names such as game.H2 are decided by the extension alone, in either case, without the file
    // existing. An .img is decided by its size. In "h0" there is no dot and so no extension.
    std::vector<Case> cases = {
        {"game.H2", true},
        {"disk.VHD", true},
        {"c.hdd", true},
        {"x.h4", false},
        {"a.h0", true},
        {"h0", false},
        {t.Path("small.img"), false},
        {t.Path("large.img"), true},
        {t.Path("none.hdm"), false},
        {"floppy.d77", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsHardDiskImage(c.path.c_str()), c.expected) << c.path;
    EXPECT_FALSE(IsHardDiskImage(nullptr));
}

namespace {

// Resident memory of this process in KiB, from /proc/self/status.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix test passes only when the match is at position 0. stol skips the blanks after
        // the colon and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    // Without such a line the result is negative, and the caller's check for a value above 0 fails
    // instead of comparing nonsense.
    return -1;
}

}  // namespace

// A huge sparse image costs memory for the sectors written, not for its
// size; one larger than sector numbers reach is refused, not cut down.
TEST(HardDiskImage, HugeSparseImagesStayCheapAndOversizedOnesAreRefused) {
    TempDir t;
    const std::string big = t.Path("big.hdd");
    { std::ofstream(big, std::ios::binary); }
    // Extending by truncate writes no data, so where the file system supports holes the 256 GiB
    // take almost no space.
    ASSERT_EQ(::truncate(big.c_str(), off_t(256) << 30), 0);
    {
        HardDiskImage img;
        ASSERT_TRUE(img.Open(big.c_str(), false, nullptr));
        EXPECT_EQ(img.sector_count, uint32_t((uint64_t(256) << 30) / 512));
        const long before = ResidentKiB();
        ASSERT_GT(before, 0);
        // The highest sector is the costly one for any table indexed by sector: 2^29 entries of a
        // single byte would already be 512 MiB, well over the limit of 100 MiB.
        ASSERT_TRUE(img.WriteSector(img.sector_count - 1, Filled(0x77).data()));
        ASSERT_TRUE(img.WriteSector(12345, Filled(0x12).data()));
        // Measured against the process's own size before the writes, which
        // sanitizer builds make much larger.
        EXPECT_LT(ResidentKiB() - before, 100 * 1024) << "resident before the writes: " << before << " KiB";
        EXPECT_EQ(Sector(img, img.sector_count - 1), Filled(0x77));
        EXPECT_EQ(Sector(img, 12346), Filled(0));
        ASSERT_TRUE(img.Flush());
        EXPECT_EQ(img.overlay_count, 0u);
        // The flush has to stay cheap too, by visiting the changed sectors and not the whole disk.
        EXPECT_LT(ResidentKiB() - before, 100 * 1024);
    }
    std::ifstream in(big, std::ios::binary);
    in.seekg(std::streamoff(12345) * 512);
    char c = 0;
    in.get(c);
    EXPECT_EQ(uint8_t(c), 0x12);

    // 2 TiB is 2^32 sectors: one sector more than a sector number holds.
    const std::string huge = t.Path("huge.hdd");
    { std::ofstream(huge, std::ios::binary); }
    ASSERT_EQ(::truncate(huge.c_str(), off_t(2) << 40), 0);
    HardDiskImage img;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(img.Open(huge.c_str(), false, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is larger than 2 TiB, the largest disk supported"), std::string::npos) << out;
    EXPECT_FALSE(img.IsOpen());
    // One sector less gives 2^32 - 1 sectors, the largest count that fits in 32 bits, so the limit
    // is exact.
    ASSERT_EQ(::truncate(huge.c_str(), (off_t(2) << 40) - 512), 0);
    ASSERT_TRUE(img.Open(huge.c_str(), false, nullptr));
    EXPECT_EQ(img.sector_count, 0xFFFFFFFFu);
}

// A flush into an image file that was removed or replaced since it was
// opened would report success for writes nobody finds: it fails, the
// changes stay in memory and can still be saved elsewhere.
TEST(HardDiskImage, FlushFailsOnceTheImageFileIsGoneOrReplaced) {
    // First the path names nothing, then it names a different file.
    for (bool replace : {false, true}) {
        TempDir t;
        const std::string p = t.Path("disk.img");
        WriteFile(p, PatternDisk(8));
        HardDiskImage img;
        ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
        ASSERT_TRUE(img.WriteSector(3, Filled(0x33).data()));
        // The open file lives on without a name, so writing to it would still succeed; the flush
        // has to check what the path now leads to.
        ASSERT_EQ(::unlink(p.c_str()), 0);
        // The replacement has the same size and content, so only the file's identity tells it from
        // the original.
        if (replace) WriteFile(p, PatternDisk(8));

        testing::internal::CaptureStdout();
        EXPECT_FALSE(img.Flush()) << "replaced: " << replace;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("was removed or replaced since it was opened"), std::string::npos) << out;
        EXPECT_NE(img.flush_error.find(p), std::string::npos) << img.flush_error;
        EXPECT_EQ(img.overlay_count, 1u);
        EXPECT_EQ(Sector(img, 3), Filled(0x33));
        if (replace) {
            // The file now at that path belongs to someone else and must stay untouched.
            EXPECT_EQ(ReadFile(p), PatternDisk(8));
        }
        EXPECT_FALSE(img.Close());

        // What stays in memory is still whole: saved elsewhere with the
        // unchanged sectors read from the file that is still open.
        ASSERT_TRUE(img.SaveAs(t.Path("kept.img").c_str()));
        // The image was opened with eight sectors and one change, so the saved disk must be the
        // pattern with sector 3 replaced.
        auto kept = ReadFile(t.Path("kept.img"));
        auto expected = PatternDisk(8);
        std::memset(expected.data() + 3 * 512, 0x33, 512);
        EXPECT_EQ(kept, expected);
        img.CloseDiscarding();
    }
}

// The age of the oldest unwritten change is what the front's timed flush
// goes by; a failed flush starts the wait again instead of retrying on
// every frame.
TEST(HardDiskImage, ChangeAgeStartsAtTheFirstChangeAndEndsWithAGoodFlush) {
    TempDir t;
    const std::string p = t.Path("disk.img");
    WriteFile(p, PatternDisk(8));
    HardDiskImage img;
    ASSERT_TRUE(img.Open(p.c_str(), false, nullptr));
    const int64_t now = HardDiskImage::NowMs();
    // With nothing unwritten no flush is due, whatever the time.
    EXPECT_FALSE(img.FlushDue(now + HARD_DISK_MAX_CHANGE_AGE_MS));
    ASSERT_TRUE(img.WriteSector(1, Filled(1).data()));
    const int64_t first = img.oldest_change_ms;
    ASSERT_GE(first, now);
    ASSERT_TRUE(img.WriteSector(2, Filled(2).data()));
    EXPECT_EQ(img.oldest_change_ms, first);  // later writes do not push it back
    // The limit is inclusive: one millisecond earlier is not due, the exact age is.
    EXPECT_FALSE(img.FlushDue(first + HARD_DISK_MAX_CHANGE_AGE_MS - 1));
    EXPECT_TRUE(img.FlushDue(first + HARD_DISK_MAX_CHANGE_AGE_MS));
    ASSERT_TRUE(img.Flush());
    // -1 stands for no unwritten change. 0 can't serve for that, as the test below uses it as a
    // time.
    EXPECT_EQ(img.oldest_change_ms, -1);
    EXPECT_FALSE(img.FlushDue(first + 10 * HARD_DISK_MAX_CHANGE_AGE_MS));

    ASSERT_TRUE(img.WriteSector(1, Filled(9).data()));
    ASSERT_EQ(::unlink(p.c_str()), 0);
    // Sets the age far back by hand, so that a restarted wait shows as a later time; left alone by
    // the failed flush, the field would still be 0.
    img.oldest_change_ms = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(img.Flush());
    testing::internal::GetCapturedStdout();
    EXPECT_GE(img.oldest_change_ms, first);
    img.CloseDiscarding();
}

namespace {

const char kGeometry[] = "CYLS:4,HEADS:4,SECS:4,BPS:512";  // 64 sectors

}  // namespace

// A CHD is read through libchdr and never written: without a working copy
// the disk is write-protected; with one, the first flush copies the whole
// disk into it and the copy is the backing from then on.
TEST(HardDiskImage, ChdReadsItsSectorsAndWritesOnlyThroughItsWorkingCopy) {
    TempDir t;
    const std::vector<uint8_t> disk = PatternDisk(64);
    const std::string chd = t.Path("disk.chd"), wc = t.Path("disk-12345678.img");
    // Hunks of 4096 bytes hold 8 sectors each, so the 64 sectors fill 8 hunks.
    const std::vector<uint8_t> chd_bytes = chd_writer::MakeHardDiskChd(disk, 4096, kGeometry);
    WriteFile(chd, chd_bytes);
    {
        HardDiskImage img;
        ASSERT_TRUE(img.Open(chd.c_str(), false, nullptr));
        // Protected although the caller did not ask for it, because there is no place for writes
        // to go.
        EXPECT_TRUE(img.write_protected);
        EXPECT_EQ(img.sector_count, 64u);
        EXPECT_EQ(img.heads, 4u);
        EXPECT_EQ(img.sectors_per_track, 4u);
        // Backwards across hunk boundaries, so the one cached hunk changes.
        for (uint32_t s = 64; s-- > 0;)
            ASSERT_EQ(Sector(img, s), std::vector<uint8_t>(disk.begin() + s * 512, disk.begin() + (s + 1) * 512)) << s;
        uint8_t buf[512];
        EXPECT_FALSE(img.ReadSector(64, buf));
        EXPECT_FALSE(img.WriteSector(3, Filled(0x33).data()));
    }
    {
        HardDiskImage img;
        ASSERT_TRUE(img.Open(chd.c_str(), false, wc.c_str()));
        EXPECT_FALSE(img.write_protected);
        ASSERT_TRUE(img.WriteSector(3, Filled(0x33).data()));
        EXPECT_EQ(Sector(img, 3), Filled(0x33));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(img.Flush());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Hard disk working copy created: " + wc), std::string::npos) << out;
        // The CHD has been let go, so the next write can only end up in the copy.
        EXPECT_EQ(img.chd, nullptr);
        ASSERT_TRUE(img.WriteSector(9, Filled(0x99).data()));
        ASSERT_TRUE(img.Close());
    }
    std::vector<uint8_t> expected = disk;
    std::fill(expected.begin() + 3 * 512, expected.begin() + 4 * 512, 0x33);
    std::fill(expected.begin() + 9 * 512, expected.begin() + 10 * 512, 0x99);
    EXPECT_EQ(ReadFile(wc), expected);
    EXPECT_EQ(ReadFile(chd), chd_bytes);
    // Opened again, the existing copy serves the disk with the CHD's geometry.
    HardDiskImage img;
    // The copy holds the 64 sectors and nothing else, as compared above, so the CHD is still
    // needed at each open for its geometry.
    ASSERT_TRUE(img.Open(chd.c_str(), false, wc.c_str()));
    EXPECT_EQ(img.chd, nullptr);
    EXPECT_EQ(img.heads, 4u);
    EXPECT_EQ(Sector(img, 9), Filled(0x99));
}

// A working copy that cannot be made keeps the guest's writes in memory and
// says so; a copy of another size than the CHD is refused.
TEST(HardDiskImage, ChdWorkingCopyFailuresLoseNothing) {
    TempDir t;
    const std::string chd = t.Path("disk.chd");
    WriteFile(chd, chd_writer::MakeHardDiskChd(PatternDisk(64), 4096, kGeometry));
    {
        HardDiskImage img;
        ASSERT_TRUE(img.Open(chd.c_str(), false, t.Path("missing/folder/copy.img").c_str()));
        ASSERT_TRUE(img.WriteSector(5, Filled(0x55).data()));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(img.Flush());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("its changes stay in memory"), std::string::npos) << out;
        // The CHD stays the backing after the failure, so unchanged sectors can still be read.
        EXPECT_NE(img.chd, nullptr);
        EXPECT_EQ(Sector(img, 5), Filled(0x55));
        EXPECT_EQ(img.overlay_count, 1u);
        img.CloseDiscarding();
    }
    // One sector short of the CHD's 64; even the smallest difference is refused.
    WriteFile(t.Path("short.img"), std::vector<uint8_t>(63 * 512));
    HardDiskImage img;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(img.Open(chd.c_str(), false, t.Path("short.img").c_str()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("doesn't match"), std::string::npos) << out;
    EXPECT_FALSE(img.IsOpen());
}

// The geometry text and the header decide whether a CHD is a hard disk and
// how many sectors it has.
TEST(HardDiskImage, ChdGeometryChecks) {
    TempDir t;
    struct Case {
        const char* name;
        std::string geometry;
        // Size given by the CHD header. The disk gets the smaller of this and the geometry's
        // product: 10 x 4 x 17 = 680, so a header of 600 gives 600 sectors and one of 800 gives
        // 680.
        uint64_t logical_sectors;
        // Must be a multiple of 512 and not too large: 1000 and 2 MiB are both refused.
        uint32_t hunk_bytes;
        uint32_t tag;
        uint32_t sectors;  // 0: refused as "invalid data"
    };
    const uint32_t kHardDisk = 0x47444444, kCdTrack = 0x43485432;
    const std::vector<Case> cases = {
        {"plain.chd", kGeometry, 64, 4096, kHardDisk, 64},
        {"short_data.chd", "CYLS:10,HEADS:4,SECS:17,BPS:512", 600, 4096, kHardDisk, 600},
        {"short_geometry.chd", "CYLS:10,HEADS:4,SECS:17,BPS:512", 800, 4096, kHardDisk, 680},
        {"bps256.chd", "CYLS:4,HEADS:4,SECS:4,BPS:256", 64, 4096, kHardDisk, 0},
        {"no_heads.chd", "CYLS:4,HEADS:0,SECS:4,BPS:512", 64, 4096, kHardDisk, 0},
        {"half_text.chd", "CYLS:4,HEADS:4", 64, 4096, kHardDisk, 0},
        {"odd_hunk.chd", kGeometry, 64, 1000, kHardDisk, 0},
        {"huge_hunk.chd", kGeometry, 8192, 2u << 20, kHardDisk, 0},
        {"cd.chd", "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10", 64, 4096, kCdTrack, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.Path(c.name);
        // Only 8 sectors are stored whatever size the header claims, which leaves the rest of the
        // disk without data.
        WriteFile(path, chd_writer::MakeHardDiskChd(PatternDisk(8), c.hunk_bytes, c.geometry, c.logical_sectors,
                                                    0xCAFE0042, c.tag));
        uint32_t id = 0;
        // The two classifiers and Open must agree on each file, so that a path taken for a hard
        // disk can also be opened as one.
        EXPECT_EQ(IsChdHardDisk(path.c_str(), &id), c.sectors != 0);
        EXPECT_EQ(IsHardDiskImage(path.c_str()), c.sectors != 0);
        HardDiskImage img;
        testing::internal::CaptureStdout();
        const bool opened = img.Open(path.c_str(), false, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.sectors) {
            EXPECT_EQ(id, 0xCAFE0042u);
            ASSERT_TRUE(opened) << out;
            EXPECT_EQ(img.sector_count, c.sectors);
            const std::vector<uint8_t> first = PatternDisk(2);
            EXPECT_EQ(Sector(img, 1), std::vector<uint8_t>(first.begin() + 512, first.end()));
            // Past the stored hunks the disk reads as zeros.
            if (c.sectors > 8) {
                EXPECT_EQ(Sector(img, c.sectors - 1), Filled(0));
            }
        } else {
            EXPECT_FALSE(opened);
            EXPECT_NE(out.find("Unable to open hard disk CHD " + path + ": invalid data"), std::string::npos) << out;
            EXPECT_FALSE(img.IsOpen());
        }
    }
    // The id pointer is optional, and a missing file or a null path simply counts as no hard disk.
    EXPECT_FALSE(IsChdHardDisk(t.Path("absent.chd").c_str(), nullptr));
    EXPECT_FALSE(IsChdHardDisk(nullptr, nullptr));
}
