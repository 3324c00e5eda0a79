// Synthetic MS-DOS Setup disks for the import's tests and the end-to-end
// game test: 1.44 MB FAT12 images made with mtools, SZDD members made by
// mscompress and KWAJ members by our own writer.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/pack_writers.h"
#include "disks/disk_test_util.h"
#include "drive/zip_writer.h"

namespace msdos_set {

using disk_test::Folder;
using disk_test::Pattern;
using disk_test::Shell;

// 1994-05-31 06:22:00 UTC, the time every disk file carries.
inline constexpr time_t kFileTime = 770365320;

struct DiskFile {
    std::string name;
    std::string data;
};

// A 1.44 MB FAT12 floppy holding the files in the given order.
inline void MakeDisk(const Folder& dir, const std::string& image, const std::vector<DiskFile>& files) {
    const std::string img = dir.Path(image);
    std::filesystem::create_directories(std::filesystem::path(img).parent_path());
    ASSERT_EQ(Shell("mformat -C -f 1440 -i " + img + " ::"), 0);
    for (const DiskFile& f : files) {
        dir.Put("staging/" + f.name, f.data, kFileTime);
        ASSERT_EQ(Shell("mcopy -m -i " + img + " " + dir.Path("staging/" + f.name) + " ::" + f.name), 0);
    }
}

inline std::string Szdd(const Folder& dir, const std::string& data) {
    dir.Put("szdd/in.bin", data);
    std::filesystem::remove(dir.Path("szdd/in.bin_"));  // mscompress keeps an existing output
    EXPECT_EQ(Shell("mscompress " + dir.Path("szdd/in.bin")), 0);
    return dir.Get("szdd/in.bin_");
}

struct SetupSet {
    std::string io = "IO.SYS " + Pattern(40000, 1);
    std::string msdos = "MSDOS.SYS " + Pattern(300, 2);
    std::string command = Pattern(2000, 3) + "MS-DOS(R) Version 6.22" + Pattern(50000, 4);
    std::string himem = "HIMEM" + Pattern(30000, 5) + std::string(4000, 'h');
    std::string emm386 = "EMM386" + Pattern(20000, 6) + std::string(9000, ' ');
    std::string mscdex = "MSCDEX" + std::string(3000, 'm');
    // mscompress writes files shorter than about 16 bytes as zeros.
    std::string vgaVid = "VGA.VID " + Pattern(300, 7), vgaGrb = "VGA.GRB " + Pattern(300, 8),
                egaIni = "EGA.INI " + Pattern(300, 9), monoVid = "MONO.VID";
    std::string wina = "WINA20";
    std::string packing =
        "Disk 1\r\nIO.SYS IO.SYS\r\nMSDOS.SYS MSDOS.SYS\r\nCOMMAND.COM COMMAND.COM\r\nHIMEM.SY_ HIMEM.SYS\r\n"
        "SETUP.MSG SETUP.MSG\r\n"
        "Disk 2\r\nEMM386.EX_ EMM386.EXE\r\nVGA.VI_ VGA.VID\r\nVGA.GR_ VGA.GRB\r\nEGA.IN_ EGA.INI\r\n"
        "MONO.VID MONO.VID\r\nWINA20.386 WINA20.386\r\n#3\r\nMSCDEX.EX_ MSCDEX.EXE\r\n";
};

// Three disks: SZDD on disk 1 (made by mscompress), KWAJ on disks 2 and 3.
inline void MakeSetupDisks(const Folder& dir, const SetupSet& s, bool withDisk2 = true) {
    MakeDisk(dir, "in/DISK1.IMG",
             {{"IO.SYS", s.io},
              {"MSDOS.SYS", s.msdos},
              {"COMMAND.COM", s.command},
              {"PACKING.LST", s.packing},
              {"HIMEM.SY_", Szdd(dir, s.himem)},
              {"SETUP.MSG", "hello"}});
    if (withDisk2)
        MakeDisk(dir, "in/DISK2.IMG",
                 {{"EMM386.EX_", pack_test::MakeKwaj(s.emm386, {2, 2, 3, 1, 3})},
                  {"VGA.VI_", Szdd(dir, s.vgaVid)},
                  {"VGA.GR_", Szdd(dir, s.vgaGrb)},
                  {"EGA.IN_", Szdd(dir, s.egaIni)},
                  {"MONO.VID", s.monoVid},
                  {"WINA20.386", s.wina}});
    MakeDisk(dir, "in/DISK3.IMG",
             {{"MSCDEX.EX_", pack_test::MakeKwaj(s.mscdex, {0, 0, 0, 0, 0})},
              // Disk 1's copy wins.
              {"COMMAND.COM", "MS-DOS(R) Version 5.00"}});
}

// The smallest MS-DOS package the importer could have written: version.txt,
// a boot sector and four-byte stand-ins for the system files and drivers.
inline void MinimalPackage(std::string& package) {
    std::string boot(512, '\0');
    boot[0] = '\xEB';
    boot[510] = '\x55';
    boot[511] = '\xAA';
    ZipWriter zip;
    ASSERT_TRUE(zip.Start());
    const std::string version = "id=msdos6\r\nname=MS-DOS 6.22\r\nsource=00000000\r\n";
    ASSERT_TRUE(zip.Add("version.txt", version.data(), version.size(), 6, 0));
    ASSERT_TRUE(zip.Add("boot.bin", boot.data(), boot.size(), 0, 0));
    for (const char* name : {"C/COMMAND.COM", "C/DOS/EMM386.EXE", "C/DOS/HIMEM.SYS", "C/IO.SYS", "C/MSDOS.SYS"})
        ASSERT_TRUE(zip.Add(name, name, 4, 6, 0));
    ASSERT_TRUE(zip.Finish(package));
}

}  // namespace msdos_set
