// A FAT16 hard disk stored as a CHD: FreeDOS reads its files as C:, and what
// DOS writes lands in the working copy (read back with mtools), never in the
// CHD itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/boot_machine.h"
#include "common/chd_writer.h"
#include "disk_tools.h"
#include "dos_prompt.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";

TEST(ChdHardDisk, DosReadsTheChdAndItsWritesLandInTheWorkingCopy) {
    std::vector<uint8_t> floppy = ReadWholeFile(kFreeDosImage);
    // 80 tracks x 2 sides x 18 sectors x 512 bytes = 1474560, so a missing or cut-off image stops
    // the test here and not as a boot timeout.
    ASSERT_EQ(floppy.size(), 1474560u) << kFreeDosImage;
    TempFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string text = "A file inside the CHD.\r\n";
    FatDisk disk;
    ASSERT_TRUE(disk.Create(tmp.path() + "/c.img", {{"INSIDE.TXT", std::vector<uint8_t>(text.begin(), text.end())}}))
        << disk.error;
    const std::string chd = tmp.path() + "/c.chd", copy = tmp.path() + "/c.korvane.hdd";
    // The geometry text has to describe the same disk as the raw image: one cylinder is 16 x 63 x
    // 512 = 516096 bytes, and the cylinder count comes from FatDisk.
    const std::vector<uint8_t> chd_bytes =
        chd_writer::MakeHardDiskChd(ReadWholeFile(disk.path().c_str()), 4096,
                                    "CYLS:" + std::to_string(FatDisk::kCylinders) + ",HEADS:16,SECS:63,BPS:512");
    {
        // The inner block closes the stream, so the whole CHD is on disk before AttachHardDisk
        // opens it.
        std::ofstream out(chd, std::ios::binary);
        out.write(reinterpret_cast<const char*>(chd_bytes.data()), std::streamsize(chd_bytes.size()));
    }

    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(2, -1, &floppy));
    ASSERT_TRUE(m.core().AttachHardDisk(0, chd.c_str(), false, copy.c_str()));
    m.core().PowerOn();
    ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900), 0) << m.Screen();
    Type(m, "type c:\\inside.txt\n");
    ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A file inside the CHD."); }, 300), 0) << m.Screen();
    Type(m, "echo written>c:\\new.txt\n");
    Type(m, "type c:\\new.txt\n");
    // The line feeds on both sides matter: the typed echo command also shows "written" on the
    // screen, but with ">" after it, so only the output of TYPE matches.
    ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "\nwritten\n"); }, 300), 0) << m.Screen();
    EXPECT_FALSE(std::filesystem::exists(copy)) << "made before the first flush";

    ASSERT_TRUE(m.core().FlushHardDisks());
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(ReadWholeFile(chd.c_str()), chd_bytes);
    // The copy is a plain image of the disk: put it where the reader looks.
    std::filesystem::copy_file(copy, disk.path(), std::filesystem::copy_options::overwrite_existing);
    std::vector<uint8_t> data;
    ASSERT_TRUE(disk.ReadFile("NEW.TXT", &data));
    // ECHO ends its line with CR LF, and no blank stands before the ">", so the file holds exactly
    // these nine bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), "written\r\n");
    ASSERT_TRUE(disk.ReadFile("INSIDE.TXT", &data));
    // The guest only read this file, so finding it here shows that the copy also carries sectors
    // DOS never wrote.
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
    std::string fsck;
    EXPECT_TRUE(disk.CheckFileSystem(&fsck)) << fsck;
}

}  // namespace
