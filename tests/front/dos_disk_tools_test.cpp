// Our disk commands on the built-in FreeDOS C:, run as a user runs them
// (--run, or a batch file under COMMAND /C, in a game folder) with floppy
// images in the drives; their standard output and exit code read back, and
// the images checked afterwards with dosfstools and mtools.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front_fixture.h"

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A FAT12 entry of a floppy image whose first FAT starts at sector 1.
unsigned Fat12(const std::string& image, unsigned c) {
    const size_t o = 512 + c * 3 / 2;
    const unsigned w = static_cast<uint8_t>(image[o]) | static_cast<uint8_t>(image[o + 1]) << 8;
    return c & 1 ? w >> 4 : w & 0xFFF;
}

void SetFat12(std::string& image, unsigned c, unsigned v) {
    const size_t o = 512 + c * 3 / 2;
    unsigned w = static_cast<uint8_t>(image[o]) | static_cast<uint8_t>(image[o + 1]) << 8;
    w = c & 1 ? (w & 0x000F) | v << 4 : (w & 0xF000) | v;
    image[o] = static_cast<char>(w);
    image[o + 1] = static_cast<char>(w >> 8);
}

// The root entry of an 8.3 name ("B       TXT") on a 1.44 MB image.
size_t RootEntry(const std::string& image, const std::string& name) {
    for (size_t at = 19 * 512; at < 33 * 512; at += 32)
        if (image.compare(at, 11, name) == 0) return at;
    return std::string::npos;
}

std::string Embedded(const char* name) {
    const EmbeddedFile* f = FindEmbeddedFile(name);
    return f ? std::string(reinterpret_cast<const char*>(f->data), f->size) : std::string();
}

// Does the image hold the file (an mtools path, "::/OK.TXT")?
bool HasFile(const std::string& image, const std::string& file) { return Shell("mdir -i " + image + " " + file); }

// Boots the floppy image (or with `hard_disk` the hard disk image, whose
// partition starts at sector 63) in QEMU until its AUTOEXEC.BAT has written
// OK.TXT (checked once a second, at most a minute).
bool BootsInQemu(const std::string& image, bool hard_disk = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("qemu-system-i386", "qemu-system-i386", "-drive",
               ("file=" + image + (hard_disk ? ",if=ide" : ",if=floppy") + ",format=raw").c_str(), "-boot",
               hard_disk ? "c" : "a", "-display", "none", "-m", "16", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool booted = false;
    for (int i = 0; i < 60 && !booted; ++i) {
        sleep(1);
        booted = HasFile(image + (hard_disk ? "@@32256" : ""), "::/OK.TXT");
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return booted;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return booted;
}

class DosDiskToolsTest : public GameFolderTest {
protected:
    void SetUp() override {
        SetUpGame("GAMERUN.COM", "GAME.COM");
        // Floppy images take the guest's writes themselves.
        ASSERT_TRUE(WriteScratchSettings(dir_, "[Floppy]\nRememberChanges = 1\n"));
    }

    ProgramResult Run(const std::string& command, const std::vector<std::string>& media = {}) {
        std::vector<std::string> args = {"--headless", "--exit-on-exit", "--timeout", "60"};
        args.insert(args.end(), media.begin(), media.end());
        args.insert(args.end(), {"--run", command, game_});
        return ProgramRun::Run(dir_, args, "", SIGINT, 180000);
    }
    // A 1.44 MB floppy with serial 1234-5678 holding A.BIN (3,000 bytes,
    // units 2 to 7), B.TXT (6 bytes, unit 8) and SUB\C.TXT.
    std::string Floppy(const std::string& name) {
        const std::string image = Path(name);
        std::filesystem::remove(image);
        WriteWhole(Path("a.bin"), std::string(3000, 'a'));
        WriteWhole(Path("b.txt"), "hello\n");
        const std::string mi = " -i " + image + " ";
        EXPECT_TRUE(Shell("mkfs.fat -C -i 12345678 " + image + " 1440")) << "mkfs.fat (dosfstools) is required";
        EXPECT_TRUE(Shell("mcopy" + mi + Path("a.bin") + " ::/A.BIN"));
        EXPECT_TRUE(Shell("mcopy" + mi + Path("b.txt") + " ::/B.TXT"));
        EXPECT_TRUE(Shell("mmd" + mi + "::/SUB"));
        EXPECT_TRUE(Shell("mcopy" + mi + Path("b.txt") + " ::/SUB/C.TXT"));
        return image;
    }
    // The floppy above nearly full (about 100 KB free) with OLD.DAT ("keep").
    std::string FullFloppy() {
        const std::string a = Floppy("a.img");
        WriteWhole(Path("fill.bin"), std::string(1330000, 'f'));
        WriteWhole(Path("old.dat"), "keep");
        EXPECT_TRUE(Shell("mcopy -i " + a + " " + Path("fill.bin") + " ::/FILL.BIN"));
        EXPECT_TRUE(Shell("mcopy -i " + a + " " + Path("old.dat") + " ::/OLD.DAT"));
        return a;
    }
    // Rewrites the image with its second FAT a copy of the first.
    void Store(const std::string& path, std::string image) {
        image.replace(10 * 512, 9 * 512, image, 512, 9 * 512);
        WriteWhole(path, image);
    }
    void Answer(const std::string& name, const std::string& text) { WriteWhole(game_ + "/" + name, text); }
    // The image (a floppy, or with `hard_disk` a hard disk whose partition
    // starts at sector 63) boots FreeDOS in our machine: its AUTOEXEC.BAT's
    // line shows. The AUTOEXEC.BAT also writes OK.TXT, which QEMU's boot
    // looks for.
    void ExpectBootsHere(const std::string& image, bool hard_disk = false) {
        const std::string where = hard_disk ? "HARD DISK" : "FLOPPY";
        std::filesystem::remove(Path("boot.bat"));
        WriteWhole(Path("boot.bat"), "@ECHO OFF\r\nECHO BOOTED FROM THE " + where + "\r\nECHO OK> " +
                                         (hard_disk ? "C" : "A") + ":\\OK.TXT\r\n");
        ASSERT_TRUE(
            Shell("mcopy -o -i " + image + (hard_disk ? "@@32256" : "") + " " + Path("boot.bat") + " ::/AUTOEXEC.BAT"));
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66", image}));
        ASSERT_FALSE(p.Call("debug_pause", nlohmann::json::object()).is_null());
        EXPECT_GT(p.StepUntilScreenShows("BOOTED FROM THE " + where, 6000, 20), 0) << p.Screen();
        p.Stop();
    }
    // Runs the command with the hard disk image `disk` (in the game folder)
    // as the second hard disk, D:, named by a game descriptor.
    ProgramResult RunWithDisk(const std::string& command, const std::string& disk) {
        const std::string game = game_ + "/g.krvx";
        WriteWhole(game,
                   "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\n"
                   "hdd_primary_slave = " +
                       disk + "\n");
        return ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", command, game}, "",
                               SIGINT, 180000);
    }
    // The partition lines of `sfdisk -d` for the image.
    std::string Partitions(const std::string& image) {
        const std::string out = Path("sfdisk.txt");
        std::system(("PATH=$PATH:/sbin:/usr/sbin sfdisk -d " + image + " > " + out + " 2>&1").c_str());
        std::string lines, text = ReadWhole(out);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.compare(0, image.size(), image) == 0) lines += line.substr(image.size()) + "\n";
            at = end + 1;
        }
        return lines;
    }
    // Copies `count` sectors of the image from `start` into a file of their
    // own, where dosfstools can check them.
    std::string Extract(const std::string& image, uint32_t start, uint32_t count) {
        const std::string part = Path("part.img");
        WriteWhole(part, ReadWhole(image).substr(size_t(start) * 512, size_t(count) * 512));
        return part;
    }
    // A hard disk image of `mb` MB with one FAT16 partition from sector 2048
    // made by the host's tools (sfdisk, mkfs.fat), as a user makes one.
    std::string HostDisk(const std::string& name, unsigned mb) {
        const std::string image = game_ + "/" + name;
        std::filesystem::remove(image);
        EXPECT_TRUE(Shell("truncate -s " + std::to_string(mb) + "M " + image));
        EXPECT_TRUE(Shell("echo 'start=2048, type=6' | PATH=$PATH:/sbin:/usr/sbin sfdisk " + image))
            << "sfdisk (Debian package fdisk) is required";
        EXPECT_TRUE(Shell("PATH=$PATH:/sbin:/usr/sbin mkfs.fat -F 16 --offset 2048 -h 2048 -n HOSTVOL " + image + " " +
                          std::to_string((mb * 2048 - 2048) / 2)));
        return image;
    }
};

// The report without its last two lines (the memory DOS has free depends on
// the start-up files), which must still be there.
std::string WithoutMemory(const std::string& out) {
    const size_t at = out.find(" total bytes memory\r\n");
    if (at == std::string::npos) return out + "<no memory lines>";
    const size_t line = out.rfind("\r\n", at);
    return out.substr(0, line + 2);
}

const char* const kCleanTotals =
    "   1,457,664 bytes total disk space\r\n"
    "         512 bytes in 1 directories\r\n"
    "       4,096 bytes in 3 user files\r\n"
    "   1,453,056 bytes available on disk\r\n"
    "\r\n"
    "         512 bytes in each allocation unit\r\n"
    "       2,847 total allocation units on disk\r\n"
    "       2,838 available allocation units on disk\r\n"
    "\r\n";

TEST_F(DosDiskToolsTest, ChkdskReportsACleanDiskAndListsItsFiles) {
    const std::string a = Floppy("a.img");
    const std::string before = ReadWhole(a);
    const std::string serial = " Volume Serial Number is 1234-5678\r\n\r\n";
    const struct {
        const char* command;
        int code;
        std::string out;
    } cases[] = {
        {"CHKDSK A:", 0, serial + kCleanTotals},
        {"CHKDSK A: /V", 0,
         serial + "Directory A:\\\r\nA:\\A.BIN\r\nA:\\B.TXT\r\nDirectory A:\\SUB\r\nA:\\SUB\\C.TXT\r\n\r\n" +
             kCleanTotals},
        // The game's C: (a folder disk) reads as any FAT16 disk.
        {"CHKDSK", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command, {"--fd1", a});
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        if (*c.out.c_str())
            EXPECT_EQ(WithoutMemory(r.out), c.out);
        else
            EXPECT_NE(r.out.find(" Volume MYGAME      created 04-05-2025 12:00p\r\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" bytes free\r\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadWhole(a), before) << "a check without /F wrote to the disk";
    // Mistakes are refused before the disk is read.
    const struct {
        const char* command;
        const char* out;
    } errors[] = {
        {"CHKDSK A: /X", "Invalid switch - /X\r\n"},
        {"CHKDSK Q:", "Invalid drive specification\r\n"},
        {"CHKDSK A:\\B.TXT", "Invalid parameter - A:\\B.TXT\r\n"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command, {"--fd1", a});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// A cross-link (B.TXT pointed into A.BIN's chain, which loses B's own unit)
// and a lost chain of two units planted by hand: both reported, exit code
// 1, nothing written without /F. B.TXT's shared unit is A.BIN's, so the
// user files hold A.BIN's 6 units and C.TXT's one.
TEST_F(DosDiskToolsTest, ChkdskFindsCrossLinksAndLostChains) {
    const std::string a = Floppy("a.img");
    std::string image = ReadWhole(a);
    const size_t b = RootEntry(image, "B       TXT");
    ASSERT_NE(b, std::string::npos);
    image[b + 26] = 5;
    SetFat12(image, 100, 101);
    SetFat12(image, 101, 0xFFF);
    Store(a, image);
    const std::string before = ReadWhole(a);
    const ProgramResult r = Run("CHKDSK A:", {"--fd1", a});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(WithoutMemory(r.out),
              " Volume Serial Number is 1234-5678\r\n\r\n"
              "Errors found, F parameter not specified\r\n"
              "Corrections will not be written to disk\r\n\r\n"
              "A:\\B.TXT\r\n"
              "   Is cross linked on allocation unit 5\r\n"
              "   3 lost allocation units found in 2 chains.\r\n"
              "      1,536 bytes disk space would be freed\r\n\r\n"
              "   1,457,664 bytes total disk space\r\n"
              "         512 bytes in 1 directories\r\n"
              "       3,584 bytes in 3 user files\r\n"
              "   1,452,032 bytes available on disk\r\n"
              "\r\n"
              "         512 bytes in each allocation unit\r\n"
              "       2,847 total allocation units on disk\r\n"
              "       2,836 available allocation units on disk\r\n"
              "\r\n");
    EXPECT_EQ(ReadWhole(a), before);
}

// /F: lost chains become FILE0000.CHK and FILE0001.CHK holding their units'
// bytes (or are freed when the answer is N), a file longer than its chain
// gets the chain's size; dosfstools then finds the disk clean.
TEST_F(DosDiskToolsTest, ChkdskFixMakesChkFilesOrFreesTheChains) {
    Answer("Y.TXT", "Y\r\n");
    Answer("N.TXT", "N\r\n");
    for (const char* answer : {"Y", "N"}) {
        SCOPED_TRACE(answer);
        const std::string a = Floppy("a.img");
        std::string image = ReadWhole(a);
        SetFat12(image, 100, 101);
        SetFat12(image, 101, 0xFFF);
        SetFat12(image, 200, 0xFFF);
        image.replace(33 * 512 + 98 * 512, 1024, std::string(1024, 'L'));
        const size_t e = RootEntry(image, "A       BIN");
        ASSERT_NE(e, std::string::npos);
        image[e + 28] = static_cast<char>(5000 & 0xFF);
        image[e + 29] = static_cast<char>(5000 >> 8);
        Store(a, image);
        ASSERT_FALSE(Shell("fsck.fat -n " + a));
        const ProgramResult r = Run(std::string("COMMAND /C CHKDSK A: /F < ") + answer + ".TXT", {"--fd1", a});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string recovered = *answer == 'Y' ? "Convert lost chains to files (Y/N)? Y\r\n"
                                                       "      1,536 bytes disk space in 2 recovered files\r\n"
                                                     : "Convert lost chains to files (Y/N)? N\r\n"
                                                       "      1,536 bytes disk space freed\r\n";
        EXPECT_NE(r.out.find("A:\\A.BIN\r\n   Allocation error, size adjusted\r\n"
                             "   3 lost allocation units found in 2 chains.\r\n" +
                             recovered),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Errors found"), std::string::npos) << r.out;
        EXPECT_TRUE(Shell("fsck.fat -n " + a)) << "dosfstools finds errors after CHKDSK /F";
        const std::string listing = Path("listing.txt");
        std::system(("mdir -b -i " + a + " ::/ > " + listing).c_str());
        const std::string names = ReadWhole(listing);
        if (*answer == 'Y') {
            EXPECT_NE(names.find("FILE0000.CHK"), std::string::npos) << names;
            EXPECT_NE(names.find("FILE0001.CHK"), std::string::npos) << names;
            std::filesystem::remove(Path("chk"));
            ASSERT_TRUE(Shell("mcopy -i " + a + " ::/FILE0000.CHK " + Path("chk")));
            EXPECT_EQ(ReadWhole(Path("chk")), std::string(1024, 'L'));
        } else {
            EXPECT_EQ(names.find(".CHK"), std::string::npos) << names;
            const std::string fixed = ReadWhole(a);
            EXPECT_EQ(Fat12(fixed, 100), 0u);
            EXPECT_EQ(Fat12(fixed, 200), 0u);
        }
        const std::string fixed = ReadWhole(a);
        const size_t f = RootEntry(fixed, "A       BIN");
        EXPECT_EQ(static_cast<uint8_t>(fixed[f + 28]) | static_cast<uint8_t>(fixed[f + 29]) << 8, 3072);
    }
}

// SYS puts the kernel and shell the C: carries on a floppy, with our boot
// sector around the floppy's own parameter block: dosfstools finds the disk
// clean, and it boots FreeDOS in our machine and in QEMU.
TEST_F(DosDiskToolsTest, SysMakesAFloppyThatBoots) {
    const std::string a = Floppy("a.img");
    const std::string before = ReadWhole(a);
    const ProgramResult r = Run("SYS A:", {"--fd1", a});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "System transferred\r\n");
    EXPECT_TRUE(Shell("fsck.fat -n " + a));
    for (const char* file : {"KERNEL.SYS", "COMMAND.COM"}) {
        SCOPED_TRACE(file);
        std::filesystem::remove(Path("copy"));
        ASSERT_TRUE(Shell("mcopy -i " + a + " ::/" + file + " " + Path("copy")));
        const std::string member = std::string("freedos/") + (file[0] == 'K' ? "" : "FREEDOS/BIN/") + file;
        EXPECT_EQ(ReadWhole(Path("copy")), Embedded(member.c_str()));
    }
    const std::string image = ReadWhole(a), code = Embedded("SYSBOOT.BIN");
    ASSERT_EQ(code.size(), 512u);
    EXPECT_EQ(image.substr(0, 11), code.substr(0, 11));
    EXPECT_EQ(image.substr(0x0B, 0x36 - 0x0B), before.substr(0x0B, 0x36 - 0x0B)) << "the parameter block changed";
    EXPECT_EQ(image.substr(0x36, 8), "FAT12   ");
    EXPECT_EQ(image.substr(0x3E, 512 - 0x3E), code.substr(0x3E));
    ExpectBootsHere(a);
    std::filesystem::remove(Path("b.img"));
    std::filesystem::copy_file(a, Path("b.img"));
    EXPECT_TRUE(BootsInQemu(Path("b.img"))) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
}

// What SYS refuses leaves the disk as it was: no boot sector and no
// half-copied file when the disk is full.
TEST_F(DosDiskToolsTest, SysRefusesWhatItCannotDo) {
    const std::string a = Floppy("a.img");
    WriteWhole(Path("big.bin"), std::string(1420000, 'x'));
    ASSERT_TRUE(Shell("mcopy -i " + a + " " + Path("big.bin") + " ::/BIG.BIN"));
    const std::string before = ReadWhole(a);
    const struct {
        const char* command;
        const char* out;
    } cases[] = {
        {"SYS A:", "No room for system on destination disk\r\n"},
        {"SYS C:", "SYS will not write to the drive DOS started from\r\n"},
        {"SYS C:\\NONE A:", "No system on default drive\r\n"},
        {"SYS", "Required parameter missing\r\n"},
        {"SYS Q:", "Invalid drive specification\r\n"},
        {"SYS /X A:", "Invalid switch - /X\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command, {"--fd1", a});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, c.out);
        // DOS's copy into a temporary file, given up, leaves a deleted entry.
        const std::string after = ReadWhole(a);
        EXPECT_TRUE(after.compare(0, 512, before, 0, 512) == 0) << "the boot sector changed";
        EXPECT_TRUE(Shell("fsck.fat -n " + a));
        EXPECT_FALSE(HasFile(a, "::/KERNEL.SYS"));
        EXPECT_FALSE(HasFile(a, "::/KRVCOPY.$$$"));
    }
}

// A disk that fills during a copy: the file that does not fit is not on
// it under its name nor a temporary one, an older file of that name is as
// it was, what fitted is whole, and the exit code is the disk error's;
// without /C the files after the failure stay out, with /C they go on.
TEST_F(DosDiskToolsTest, XcopyOntoAFullDiskLeavesNoHalfWrittenFile) {
    const std::string a = FullFloppy();
    std::filesystem::create_directories(game_ + "/SRC");
    const std::string small(20000, 's');
    WriteWhole(game_ + "/SRC/SMALL.DAT", small);
    WriteWhole(game_ + "/SRC/OLD.DAT", std::string(150000, 'n'));
    WriteWhole(game_ + "/SRC/HUGE.DAT", std::string(150000, 'h'));
    std::filesystem::create_directories(game_ + "/BATCH");
    for (int i = 1; i <= 5; ++i)
        WriteWhole(game_ + "/BATCH/A" + std::to_string(i) + ".DAT", std::string(i == 3 ? 150000 : 1000, 'a' + i));
    const struct {
        const char* command;
        int code;
        const char* out;
    } cases[] = {
        {"XCOPY SRC\\SMALL.DAT A:\\ /Q", 0, "1 File(s) copied\r\n"},
        {"XCOPY SRC\\HUGE.DAT A:\\ /Q", 5, "Insufficient disk space - A:\\HUGE.DAT\r\n0 File(s) copied\r\n"},
        {"XCOPY SRC\\OLD.DAT A:\\ /Y /Q", 5, "Insufficient disk space - A:\\OLD.DAT\r\n0 File(s) copied\r\n"},
        {"XCOPY BATCH A:\\NEW\\ /Q", 5, "Insufficient disk space - A:\\NEW\\A3.DAT\r\n2 File(s) copied\r\n"},
        {"XCOPY BATCH A:\\NEWC\\ /C /Q", 5, "Insufficient disk space - A:\\NEWC\\A3.DAT\r\n4 File(s) copied\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command, {"--fd1", a});
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_TRUE(Shell("fsck.fat -n " + a));
        EXPECT_FALSE(HasFile(a, "::/HUGE.DAT"));
        EXPECT_FALSE(HasFile(a, "::/NEW/A3.DAT"));
        EXPECT_FALSE(HasFile(a, "::/NEWC/A3.DAT"));
        for (const char* folder : {"::/", "::/NEW/", "::/NEWC/"})
            EXPECT_FALSE(HasFile(a, std::string(folder) + "KRVCOPY.*")) << folder;
    }
    EXPECT_FALSE(HasFile(a, "::/NEW/A4.DAT"));
    ASSERT_TRUE(Shell("mcopy -o -i " + a + " ::/NEW/A2.DAT ::/NEWC/A5.DAT " + dir_));
    EXPECT_EQ(ReadWhole(dir_ + "/A2.DAT"), std::string(1000, 'c'));
    EXPECT_EQ(ReadWhole(dir_ + "/A5.DAT"), std::string(1000, 'f'));
    ASSERT_TRUE(Shell("mcopy -o -i " + a + " ::/SMALL.DAT ::/OLD.DAT " + dir_));
    EXPECT_TRUE(ReadWhole(dir_ + "/SMALL.DAT") == small);
    EXPECT_EQ(ReadWhole(dir_ + "/OLD.DAT"), "keep");
}

// MOVE to a disk that fills during the copy: the file is not on it under
// its name nor a temporary one, an older file of that name is as it was,
// and the source stays where it was.
TEST_F(DosDiskToolsTest, MoveOntoAFullDiskKeepsTheSourceAndNoHalfFile) {
    const std::string a = FullFloppy();
    WriteWhole(game_ + "/HUGE.DAT", std::string(150000, 'h'));
    WriteWhole(game_ + "/OLD.DAT", std::string(150000, 'n'));
    const struct {
        const char* command;
        const char* out;
    } cases[] = {
        {"MOVE HUGE.DAT A:\\", "C:\\MYGAME\\HUGE.DAT => A:\\HUGE.DAT [Insufficient disk space]\r\n"},
        {"MOVE /Y OLD.DAT A:\\", "C:\\MYGAME\\OLD.DAT => A:\\OLD.DAT [Insufficient disk space]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command, {"--fd1", a});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_TRUE(Shell("fsck.fat -n " + a));
        EXPECT_FALSE(HasFile(a, "::/HUGE.DAT"));
        EXPECT_FALSE(HasFile(a, "::/KRVCOPY.*"));
    }
    EXPECT_TRUE(ReadWhole(game_ + "/HUGE.DAT") == std::string(150000, 'h'));
    EXPECT_TRUE(ReadWhole(game_ + "/OLD.DAT") == std::string(150000, 'n'));
    ASSERT_TRUE(Shell("mcopy -o -i " + a + " ::/OLD.DAT " + dir_));
    EXPECT_EQ(ReadWhole(dir_ + "/OLD.DAT"), "keep");
}

// FORMAT's serial number comes from the clock.
std::string SerialAsX(const std::string& out) {
    return std::regex_replace(out, std::regex("Serial Number is [0-9A-F]{4}-[0-9A-F]{4}"),
                              "Serial Number is XXXX-XXXX");
}

std::string FormatTotals(const char* total, const char* system, const char* available, const char* unit,
                         const char* units) {
    std::string s = std::string("\r\n") + total + " bytes total disk space\r\n";
    if (*system) s += std::string(system) + " bytes used by system\r\n";
    return s + available + " bytes available on disk\r\n\r\n" + unit + " bytes in each allocation unit.\r\n" + units +
           " allocation units available on disk.\r\n\r\n Volume Serial Number is XXXX-XXXX\r\n\r\n";
}

const char* const kInsert = "Insert new diskette for drive A:\r\nand press ENTER when ready...\r\n";

// FORMAT /S of a blank floppy: an unformatted disk cannot be quick-formatted,
// so FORMAT asks for the full format; the label is asked for after the
// system is on. dosfstools and mtools read it back, and it boots FreeDOS
// here and in QEMU.
TEST_F(DosDiskToolsTest, FormatSystemFloppyFromBlankBoots) {
    const std::string a = Path("a.img");
    WriteWhole(a, std::string(1474560, '\0'));
    Answer("IN.TXT", "\r\nY\r\nMy Disk\r\nN\r\n");
    const ProgramResult r = Run("COMMAND /C FORMAT A: /Q /S < IN.TXT", {"--fd1", a});
    EXPECT_EQ(SerialAsX(r.out),
              std::string(kInsert) +
                  "Invalid existing format.\r\nThis disk cannot be QuickFormatted.\r\n"
                  "Proceed with Unconditional Format (Y/N)?Y\r\n"
                  "Formatting 1.44M\r\nFormat complete.\r\nSystem transferred\r\n"
                  "\r\nVolume label (11 characters, ENTER for none)? My Disk\r\n" +
                  FormatTotals("   1,457,664", "     112,128", "   1,345,536", "         512", "       2,628") +
                  "Format another (Y/N)?N\r\n\r\n");
    EXPECT_TRUE(Shell("fsck.fat -n " + a));
    std::string listing;
    const std::string list = Path("list.txt");
    std::system(("mdir -a -i " + a + " ::/ > " + list).c_str());
    listing = ReadWhole(list);
    EXPECT_NE(listing.find("Volume in drive : is MY DISK"), std::string::npos) << listing;
    EXPECT_NE(listing.find("KERNEL   SYS     45450"), std::string::npos) << listing;
    EXPECT_NE(listing.find("COMMAND  COM"), std::string::npos) << listing;
    const std::string image = ReadWhole(a);
    EXPECT_EQ(image.substr(0x2B, 11), "MY DISK    ");
    EXPECT_EQ(image.substr(0x3E, 512 - 0x3E), Embedded("SYSBOOT.BIN").substr(0x3E));
    // Every sector outside the file system's own was written with F6h.
    EXPECT_EQ(image.substr(1474560 - 512), std::string(512, '\xF6'));
    ExpectBootsHere(a);
    std::filesystem::remove(Path("b.img"));
    std::filesystem::copy_file(a, Path("b.img"));
    EXPECT_TRUE(BootsInQemu(Path("b.img"))) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
}

// A quick format empties a formatted floppy and keeps its tracks; /F makes
// another size on a blank disk of that size; /V names the label at once.
TEST_F(DosDiskToolsTest, FormatQuickAndSizedFloppies) {
    Answer("IN.TXT", "\r\nN\r\n");
    const std::string a = Floppy("a.img");
    const std::string before = ReadWhole(a);
    ProgramResult r = Run("COMMAND /C FORMAT A: /Q /V:HELLO < IN.TXT", {"--fd1", a});
    EXPECT_EQ(SerialAsX(r.out), std::string(kInsert) + "QuickFormatting 1.44M\r\nFormat complete.\r\n" +
                                    FormatTotals("   1,457,664", "", "   1,457,664", "         512", "       2,847") +
                                    "Format another (Y/N)?N\r\n\r\n");
    EXPECT_TRUE(Shell("fsck.fat -n " + a));
    EXPECT_FALSE(HasFile(a, "::/A.BIN"));
    std::string image = ReadWhole(a);
    EXPECT_EQ(image.substr(0x2B, 11), "HELLO      ");
    EXPECT_EQ(image.substr(0x0B, 0x18 - 0x0B), before.substr(0x0B, 0x18 - 0x0B)) << "the layout changed";
    // A.BIN's data is still in its sectors: nothing but the system area was
    // written.
    EXPECT_EQ(image.substr(33 * 512, 3000), std::string(3000, 'a'));

    const std::string b = Path("b.img");
    WriteWhole(b, std::string(737280, '\0'));
    r = Run("COMMAND /C FORMAT A: /F:720 /V:X < IN.TXT", {"--fd1", b});
    EXPECT_EQ(SerialAsX(r.out), std::string(kInsert) + "Formatting 720K\r\nFormat complete.\r\n" +
                                    FormatTotals("     730,112", "", "     730,112", "       1,024", "         713") +
                                    "Format another (Y/N)?N\r\n\r\n");
    EXPECT_TRUE(Shell("fsck.fat -n " + b));
    image = ReadWhole(b);
    EXPECT_EQ(static_cast<uint8_t>(image[0x15]), 0xF9);  // media
    EXPECT_EQ(static_cast<uint8_t>(image[0x18]), 9);     // sectors per track
    EXPECT_EQ(image.substr(0x36, 8), "FAT12   ");
}

// Refusals and mistakes end with FORMAT's exit codes (4 an error, 3 input
// that ended at a prompt; a bad switch 1) and leave the disk as it was.
TEST_F(DosDiskToolsTest, FormatRefusesWhatItCannotDo) {
    const std::string a = Floppy("a.img");
    const std::string before = ReadWhole(a);
    WriteWhole(game_ + "/NONE.TXT", "");
    const struct {
        const char* command;
        int code;
        const char* out;
    } cases[] = {
        {"FORMAT C:", 4, "FORMAT will not format the drive DOS started from\r\n"},
        {"FORMAT C: /Q /S", 4, "FORMAT will not format the drive DOS started from\r\n"},
        {"FORMAT", 4, "Required parameter missing\r\n"},
        {"FORMAT Q:", 4, "Invalid drive specification\r\n"},
        {"FORMAT A: /X", 1, "Invalid switch - /X\r\n"},
        {"FORMAT A: /V:A.B", 4, "Invalid characters in volume label\r\n"},
        {"FORMAT A: /V:TWELVE_CHARS", 4, "Invalid characters in volume label\r\n"},
        {"FORMAT A: /F:100", 4, "Invalid media size - 100\r\n"},
        {"FORMAT A: /Q < NONE.TXT", 3, "Insert new diskette for drive A:\r\nand press ENTER when ready...\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Through a batch file, so that the redirection is the shell's and
        // the exit code FORMAT's.
        WriteWhole(game_ + "/T.BAT", std::string("@ECHO OFF\r\n") + c.command + "\r\nECHO CODE %ERRORLEVEL%\r\n");
        const ProgramResult r = Run("COMMAND /C T.BAT", {"--fd1", a});
        EXPECT_EQ(r.out, std::string("\r\n") + c.out + "CODE " + std::to_string(c.code) + "\r\n") << r.err;
        EXPECT_TRUE(ReadWhole(a) == before) << "the disk changed";
    }
}

// DISKCOPY from A: to B: (and in one drive, onto itself): the copy is the
// source track for track but for its new serial number; /V reads it back.
TEST_F(DosDiskToolsTest, DiskcopyCopiesAFloppyTrackForTrack) {
    const std::string a = Floppy("a.img");
    const std::string source = ReadWhole(a);
    Answer("K.TXT", "\r\nN\r\n");
    for (const char* command : {"DISKCOPY A: B:", "DISKCOPY A: B: /V"}) {
        SCOPED_TRACE(command);
        const std::string b = Path("b.img");
        WriteWhole(b, std::string(1474560, '\0'));
        const ProgramResult r = Run(std::string("COMMAND /C ") + command + " < K.TXT", {"--fd1", a, "--fd2", b});
        EXPECT_EQ(SerialAsX(r.out),
                  "\r\nInsert SOURCE diskette in drive A:\r\nInsert TARGET diskette in drive B:\r\n"
                  "Press any key to continue . . .\r\n\r\n"
                  "Copying 80 tracks\r\n18 sectors per track, 2 side(s)\r\n\r\n"
                  "Volume Serial Number is XXXX-XXXX\r\n\r\n"
                  "Copy another diskette (Y/N)? N\r\n\r\n");
        std::string copy = ReadWhole(b);
        ASSERT_EQ(copy.size(), source.size());
        EXPECT_NE(copy.substr(0x27, 4), source.substr(0x27, 4)) << "the copy kept the serial number";
        copy.replace(0x27, 4, source, 0x27, 4);
        EXPECT_TRUE(copy == source) << "the copy differs from the source";
        EXPECT_EQ(ReadWhole(a), source) << "the source changed";
    }
    // One drive: the prompts ask for the source and then the target.
    Answer("KEYS.TXT", std::string(40, 'k') + "N\r\n");
    const ProgramResult r = Run("COMMAND /C DISKCOPY A: A: < KEYS.TXT", {"--fd1", a});
    EXPECT_EQ(r.out.rfind("\r\nInsert SOURCE diskette in drive A:\r\nPress any key to continue . . .\r\n\r\n"
                          "Copying 80 tracks\r\n18 sectors per track, 2 side(s)\r\n\r\n"
                          "Reading from source diskette . . .\r\n"
                          "Insert TARGET diskette in drive A:\r\nPress any key to continue . . .\r\n\r\n"
                          "Writing to target diskette . . .\r\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Copy another diskette (Y/N)? N\r\n"), std::string::npos) << r.out;
    std::string same = ReadWhole(a);
    same.replace(0x27, 4, source, 0x27, 4);
    EXPECT_TRUE(same == source);
}

// Disks that do not match, drives that are no floppy drives and bad
// switches are refused before the target is written.
TEST_F(DosDiskToolsTest, DiskcopyRefusesWhatItCannotDo) {
    const std::string a = Floppy("a.img");
    const std::string b = Path("b.img");
    WriteWhole(b, std::string(737280, '\0'));
    WriteWhole(game_ + "/K.TXT", "\r\nN\r\n");
    const struct {
        const char* command;
        int code;
        const char* out;
    } cases[] = {
        {"DISKCOPY A: B: < K.TXT", 4,
         "\r\nInsert SOURCE diskette in drive A:\r\nInsert TARGET diskette in drive B:\r\n"
         "Press any key to continue . . .\r\n\r\nCopying 80 tracks\r\n18 sectors per track, 2 side(s)\r\n\r\n"
         "Drive types or diskette types\r\nnot compatible\r\n"},
        {"DISKCOPY C: A:", 4,
         "Invalid drive specification\r\nSpecified drive does not exist\r\nor is non-removable\r\n"},
        {"DISKCOPY A: B: /X", 1, "Invalid switch - /X\r\n"},
        {"DISKCOPY A: B: C:", 4, "Invalid parameter - C:\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        WriteWhole(game_ + "/T.BAT", std::string("@ECHO OFF\r\n") + c.command + "\r\nECHO CODE %ERRORLEVEL%\r\n");
        const ProgramResult r = Run("COMMAND /C T.BAT", {"--fd1", a, "--fd2", b});
        EXPECT_EQ(r.out, std::string("\r\n") + c.out + "CODE " + std::to_string(c.code) + "\r\n") << r.err;
        EXPECT_EQ(ReadWhole(b), std::string(737280, '\0'));
    }
}

// EDIT driven by keys as a user types them: it opens a file, takes typing,
// finds and changes text, saves and ends; the file on the host has the
// bytes, with DOS line ends.
TEST_F(DosDiskToolsTest, EditOpensChangesSavesAndExits) {
    WriteWhole(game_ + "/NOTE.TXT", "hello world\r\nsecond line\r\n");
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--exit-on-exit", "--run", "EDIT NOTE.TXT", game_}));
    const auto wait_for = [&](const std::string& want) {
        for (int i = 0; i < 2000; ++i)
            if (p.Screen().find(want) != std::string::npos) return true;
        return false;
    };
    const auto key = [&](const char* name, const std::vector<std::string>& modifiers = {}) {
        for (const char* action : {"press", "release"})
            p.Call("keyboard_key", {{"key", name}, {"action", action}, {"modifiers", modifiers}});
    };
    const auto type = [&](const std::string& text) { p.Call("keyboard_type", {{"text", text}}); };
    ASSERT_TRUE(wait_for("Line:1 Col:1")) << p.Screen();
    EXPECT_NE(p.Screen().find("hello world\nsecond line\n"), std::string::npos) << p.Screen();
    EXPECT_NE(p.Screen().find("NOTE.TXT"), std::string::npos);
    type("Top: ");
    key("DOWN");
    key("END");
    type(" two\nthird");
    ASSERT_TRUE(wait_for("Line:3 Col:6")) << p.Screen();
    // Search: Find moves to the next "LINE" (letter case ignored) after the
    // cursor, round from the top.
    key("S", {"ALT"});
    ASSERT_TRUE(wait_for("Repeat Last Find")) << p.Screen();
    type("f");
    ASSERT_TRUE(wait_for("Find What:")) << p.Screen();
    type("LINE\n");
    ASSERT_TRUE(wait_for("Line:2 Col:8")) << p.Screen();
    // Change every "o" to "0".
    key("S", {"ALT"});
    ASSERT_TRUE(wait_for("Change...")) << p.Screen();
    type("c");
    ASSERT_TRUE(wait_for("Find What:")) << p.Screen();
    type("\b\b\b\bo\n");
    ASSERT_TRUE(wait_for("Change To:")) << p.Screen();
    type("0\n");
    ASSERT_TRUE(wait_for("Changes made: 5")) << p.Screen();
    // F1 shows EDIT.HLP; Esc goes back to the text.
    key("F1");
    ASSERT_TRUE(wait_for("Moving the cursor")) << p.Screen();
    key("ESCAPE");
    ASSERT_TRUE(wait_for("T0p: hell0 w0rld")) << p.Screen();
    // Exit asks about the changes; Y saves them.
    key("F", {"ALT"});
    ASSERT_TRUE(wait_for("Save As...")) << p.Screen();
    type("x");
    ASSERT_TRUE(wait_for("not saved")) << p.Screen();
    type("y");
    EXPECT_EQ(p.WaitForExit(), 0);
    EXPECT_EQ(ReadWhole(game_ + "/NOTE.TXT"), "T0p: hell0 w0rld\r\nsec0nd line tw0\r\nthird\r\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/EDIT$$$.TMP"));
}

// A file DOS will not replace (read-only) stays as it was, and so does the
// folder: the temporary copy is gone. N at the exit leaves the changes.
TEST_F(DosDiskToolsTest, EditKeepsAFileItCannotReplace) {
    WriteWhole(game_ + "/RO.TXT", "keep\r\n");
    ASSERT_EQ(Run("ATTRIB +R RO.TXT").exit_code, 0);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--exit-on-exit", "--run", "EDIT RO.TXT", game_}));
    const auto wait_for = [&](const std::string& want) {
        for (int i = 0; i < 2000; ++i)
            if (p.Screen().find(want) != std::string::npos) return true;
        return false;
    };
    const auto alt = [&](const char* name) {
        for (const char* action : {"press", "release"})
            p.Call("keyboard_key", {{"key", name}, {"action", action}, {"modifiers", {"ALT"}}});
    };
    ASSERT_TRUE(wait_for("Line:1 Col:1")) << p.Screen();
    p.Call("keyboard_type", {{"text", "lost "}});
    alt("F");
    ASSERT_TRUE(wait_for("Save As...")) << p.Screen();
    p.Call("keyboard_type", {{"text", "s"}});
    ASSERT_TRUE(wait_for("Cannot save the file: Access denied")) << p.Screen();
    alt("F");
    ASSERT_TRUE(wait_for("Save As...")) << p.Screen();
    p.Call("keyboard_type", {{"text", "x"}});
    ASSERT_TRUE(wait_for("not saved")) << p.Screen();
    p.Call("keyboard_type", {{"text", "n"}});
    EXPECT_EQ(p.WaitForExit(), 0);
    EXPECT_EQ(ReadWhole(game_ + "/RO.TXT"), "keep\r\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/EDIT$$$.TMP"));
}

// Mistakes EDIT meets before its screen: a message and exit code 1.
TEST_F(DosDiskToolsTest, EditRefusesBadInput) {
    WriteWhole(game_ + "/BIG.TXT", std::string(140000, 'x'));
    const std::string long_name(90, 'A');
    const struct {
        std::string command;
        std::string out;
    } cases[] = {
        {"EDIT /X", "Invalid switch - /X\r\n"},
        {"EDIT A.TXT B.TXT", "EDIT: Too many parameters\r\n"},
        {"EDIT BIG.TXT", "EDIT: The file is too large - BIG.TXT\r\n"},
        {"EDIT " + long_name, "EDIT: The path is too long - " + long_name + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// A second hard disk made by the host's tools reads in FreeDOS whatever
// geometry mkfs.fat put in its boot sector (32 sectors per track and 4, 8
// or 16 heads below 256 MB, 63 and 16 above): DOS reaches the volume by
// that geometry, so the drive must report it. The file written through DOS
// is read back from the image with mtools.
TEST_F(DosDiskToolsTest, HostMadeHardDisksOfEverySizeRead) {
    WriteWhole(game_ + "/T.BAT", "@ECHO OFF\r\nCOPY GAME.COM D:\\ > NUL\r\nDIR D:\\GAME.COM /B\r\n");
    for (const unsigned mb : {32u, 64u, 200u, 500u}) {
        SCOPED_TRACE(mb);
        const std::string image = HostDisk("d.img", mb);
        const ProgramResult r = RunWithDisk("T.BAT", "d.img");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "\r\nGAME.COM     \r\n");
        std::filesystem::remove(Path("copy"));
        ASSERT_TRUE(Shell("mcopy -i " + image + "@@1M ::/GAME.COM " + Path("copy")));
        EXPECT_EQ(ReadWhole(Path("copy")), ReadWhole(game_ + "/GAME.COM"));
        std::filesystem::remove(image);
    }
}

// FDISK on a blank second disk: /STATUS shows it empty; a scripted create
// writes nothing on N and the table on Y (sfdisk reads it back); FORMAT
// then gives each new partition a file system that DOS, dosfstools and
// mtools read; deleting the logical drives and the extended partition
// leaves the primary one.
TEST_F(DosDiskToolsTest, FdiskPartitionsABlankDiskForFormat) {
    const std::string image = game_ + "/d.img";
    WriteWhole(image, "");
    std::filesystem::resize_file(image, 64u << 20);
    Answer("Y.TXT", "Y\r\n");
    Answer("N.TXT", "N\r\n");
    ProgramResult r = RunWithDisk("FDISK /STATUS", "d.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\r\n\r\nFixed disk 2: 63 Mbytes (129 cylinders, 16 heads, 63 sectors per track)\r\n"
                         "No partitions defined\r\nFree space: 63 Mbytes\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Fixed disk 1: "), 0u) << r.out;
    const char* const create = "COMMAND /C FDISK 2 /PRI:20 /EXT /LOG:10 /LOG < ";
    const std::string made =
        "Primary DOS Partition created, 20 Mbytes\r\nExtended DOS Partition created, 43 Mbytes\r\n"
        "Logical DOS Drive created, 10 Mbytes\r\nLogical DOS Drive created, 33 Mbytes\r\n\r\n"
        "Write the new partition table to fixed disk 2 (Y/N)? ";
    r = RunWithDisk(std::string(create) + "N.TXT", "d.img");
    EXPECT_EQ(r.out, made + "N\r\nNothing was written\r\n\r\n");
    EXPECT_EQ(ReadWhole(image).find_first_not_of('\0'), std::string::npos) << "FDISK wrote without a Y";
    r = RunWithDisk(std::string(create) + "Y.TXT", "d.img");
    EXPECT_EQ(r.out, made +
                         "Y\r\nThe partition table is written.\r\n"
                         "DOS sees the new partitions when the computer restarts.\r\n\r\n");
    // Whole cylinders of 16 x 63 sectors; each drive leaves its first
    // track to the table in front of it. The small drive is FAT12.
    EXPECT_EQ(Partitions(image),
              "1 : start=          63, size=       41265, type=4, bootable\n"
              "2 : start=       41328, size=       88704, type=5\n"
              "5 : start=       41391, size=       21105, type=1\n"
              "6 : start=       62559, size=       67473, type=6\n");
    const std::string status = RunWithDisk("FDISK /STATUS", "d.img").out;
    EXPECT_NE(status.find("Fixed disk 2: 63 Mbytes (129 cylinders, 16 heads, 63 sectors per track)\r\n"
                          "Partition  Status  Type      System    Mbytes   Usage\r\n"
                          "    1          A     PRI DOS   FAT16         20     32%\r\n"
                          "    2                EXT DOS                 43     68%\r\n"
                          "    5                LOG DOS   FAT12         10\r\n"
                          "    6                LOG DOS   FAT16         33\r\n"
                          "Free space: 0 Mbytes, in the extended partition 0 Mbytes\r\n"),
              std::string::npos)
        << status;

    // After the restart DOS has D:, E: and F:, and FORMAT lays each out.
    Answer("YF.TXT", "Y\r\n");
    WriteWhole(game_ + "/T.BAT",
               "@ECHO OFF\r\nFORMAT D: /Q /V:FIRST < YF.TXT > NUL\r\nECHO CODE %ERRORLEVEL%\r\n"
               "FORMAT E: /V:SECOND < YF.TXT > NUL\r\nECHO CODE %ERRORLEVEL%\r\n"
               "FORMAT F: /Q /V:THIRD < YF.TXT > NUL\r\nECHO CODE %ERRORLEVEL%\r\n"
               "COPY GAME.COM D:\\ > NUL\r\nCOPY GAME.COM F:\\ > NUL\r\nDIR E: /B\r\nDIR F: /B\r\n");
    r = RunWithDisk("T.BAT", "d.img");
    EXPECT_EQ(r.out, "\r\nCODE 0\r\nCODE 0\r\nCODE 0\r\nFile not found.\r\nGAME.COM     \r\n") << r.err;
    const struct {
        uint32_t start, count;
        const char* label;
        bool game;
    } volumes[] = {{63, 41265, "FIRST", true}, {41391, 21105, "SECOND", false}, {62559, 67473, "THIRD", true}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.label);
        const std::string part = Extract(image, v.start, v.count);
        EXPECT_TRUE(Shell("fsck.fat -n " + part));
        std::system(("mdir -i " + part + " ::/ > " + Path("list.txt")).c_str());
        const std::string listing = ReadWhole(Path("list.txt"));
        EXPECT_NE(listing.find(std::string("Volume in drive : is ") + v.label), std::string::npos) << listing;
        EXPECT_EQ(listing.find("GAME     COM") != std::string::npos, v.game) << listing;
        const std::string boot = part.empty() ? "" : ReadWhole(part).substr(0, 64);
        EXPECT_EQ(boot.substr(0x36, 5), v.count < 32680 ? "FAT12" : "FAT16");
        // Counted from the table in front of the volume, as DOS counts them.
        EXPECT_EQ(static_cast<uint8_t>(boot[0x1C]) | static_cast<uint8_t>(boot[0x1D]) << 8, 63) << "hidden sectors";
    }

    // The extended partition goes only once its drives are gone.
    r = RunWithDisk("FDISK 2 /DELETE:6 /DELETE:2", "d.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "Logical DOS Drive deleted\r\nDelete the Logical DOS Drives in the Extended DOS Partition first\r\n"
              "Nothing was written\r\n");
    r = RunWithDisk("COMMAND /C FDISK 2 /DELETE:6 /DELETE:5 /DELETE:2 < Y.TXT", "d.img");
    EXPECT_NE(r.out.find("Extended DOS Partition deleted\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(Partitions(image), "1 : start=          63, size=       41265, type=4, bootable\n");

    // A second primary partition in the space left, made active in the
    // first one's place; /MBR puts our boot code back in front of the table.
    std::string bytes = ReadWhole(image);
    bytes.replace(0, 0x1B8, std::string(0x1B8, '\x90'));
    WriteWhole(image, bytes);
    r = RunWithDisk("COMMAND /C FDISK 2 /PRI /ACTIVATE:2 /MBR < Y.TXT", "d.img");
    EXPECT_NE(r.out.find("Primary DOS Partition created, 43 Mbytes\r\nPartition 2 made active\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(Partitions(image),
              "1 : start=          63, size=       41265, type=4\n"
              "2 : start=       41328, size=       88704, type=6, bootable\n");
    EXPECT_EQ(ReadWhole(image).substr(0, 0x1B8), Embedded("MBRBOOT.BIN").substr(0, 0x1B8));
}

// What FDISK refuses, it refuses before anything is written: the disk DOS
// started from, sizes and partitions that are not there, bad switches.
TEST_F(DosDiskToolsTest, FdiskRefusesWhatItCannotDo) {
    const std::string image = game_ + "/d.img";
    WriteWhole(image, "");
    std::filesystem::resize_file(image, 64u << 20);
    const struct {
        const char* command;
        int code;
        const char* out;
    } cases[] = {
        {"FDISK /X", 1, "Invalid switch - /X\r\n"},
        {"FDISK /PRI", 1, "FDISK will not change the disk DOS started from\r\nNothing was written\r\n"},
        {"FDISK 1 /MBR", 1, "FDISK will not change the disk DOS started from\r\nNothing was written\r\n"},
        {"FDISK 3", 1, "Fixed disk 3 does not exist\r\n"},
        {"FDISK 2 /STATUS", 1, "/STATUS takes no other parameters\r\n"},
        {"FDISK 2 /LOG", 1,
         "Cannot create Logical DOS Drive without an Extended DOS Partition\r\nNothing was written\r\n"},
        {"FDISK 2 /PRI:100", 1, "Maximum space available for partition is 63 Mbytes\r\nNothing was written\r\n"},
        {"FDISK 2 /PRI:X", 1, "Invalid size - /PRI:X\r\n"},
        {"FDISK 2 /DELETE:1", 1, "No such partition\r\nNothing was written\r\n"},
        {"FDISK 2 /ACTIVATE", 1, "Invalid partition number - /ACTIVATE\r\n"},
        {"FDISK 2 /EXT /EXT", 1,
         "Extended DOS Partition created, 63 Mbytes\r\nExtended DOS Partition already exists\r\nNothing was "
         "written\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        WriteWhole(game_ + "/T.BAT", std::string("@ECHO OFF\r\n") + c.command + "\r\nECHO CODE %ERRORLEVEL%\r\n");
        const ProgramResult r = RunWithDisk("COMMAND /C T.BAT", "d.img");
        EXPECT_EQ(r.out, std::string("\r\n") + c.out + "CODE " + std::to_string(c.code) + "\r\n") << r.err;
    }
    EXPECT_EQ(ReadWhole(image).find_first_not_of('\0'), std::string::npos) << "the disk changed";
}

// FDISK's menu, driven by keys: create the primary partition with the
// offered size, Esc, Y; the table has one active FAT16 partition over the
// whole disk.
TEST_F(DosDiskToolsTest, FdiskMenuCreatesAPartition) {
    const std::string image = game_ + "/d.img";
    WriteWhole(image, "");
    std::filesystem::resize_file(image, 64u << 20);
    WriteWhole(game_ + "/g.krvx",
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\nhdd_primary_slave = d.img\n");
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--exit-on-exit", "--run", "FDISK 2", game_ + "/g.krvx"}));
    const auto wait_for = [&](const std::string& want) {
        for (int i = 0; i < 2000; ++i)
            if (p.Screen().find(want) != std::string::npos) return true;
        return false;
    };
    const auto type = [&](const std::string& text) { p.Call("keyboard_type", {{"text", text}}); };
    ASSERT_TRUE(wait_for("Current fixed disk drive: 2")) << p.Screen();
    // The menu's lines follow the drive's line a little later.
    EXPECT_TRUE(wait_for("5. Change current fixed disk drive")) << p.Screen();
    type("\n");
    ASSERT_TRUE(wait_for("Create Primary DOS Partition")) << p.Screen();
    type("1\n");
    ASSERT_TRUE(wait_for("Enter partition size in Mbytes [63]:")) << p.Screen();
    type("\n");
    ASSERT_TRUE(wait_for("Primary DOS Partition created, 63 Mbytes")) << p.Screen();
    type("4\n");
    ASSERT_TRUE(wait_for("PRI DOS   FAT16         63    100%")) << p.Screen();
    type("\n");
    for (const char* action : {"press", "release"}) p.Call("keyboard_key", {{"key", "ESCAPE"}, {"action", action}});
    ASSERT_TRUE(wait_for("Write the new partition table to fixed disk 2 (Y/N)?")) << p.Screen();
    type("y");
    EXPECT_EQ(p.WaitForExit(), 0);
    EXPECT_EQ(Partitions(image), "1 : start=          63, size=      129969, type=6, bootable\n");
}

// CHKDSK of a FAT16 partition that the host's tools made, with a planted
// cross-link and lost chain: both found, nothing written; /F turns the lost
// chain into FILE0000.CHK and dosfstools then finds the volume clean.
TEST_F(DosDiskToolsTest, ChkdskChecksAndMendsAHardDiskPartition) {
    const std::string image = HostDisk("d.img", 64);
    WriteWhole(Path("a.bin"), std::string(10000, 'a'));
    WriteWhole(Path("b.txt"), "hello\n");
    ASSERT_TRUE(Shell("mcopy -i " + image + "@@1M " + Path("a.bin") + " ::/A.BIN"));
    ASSERT_TRUE(Shell("mcopy -i " + image + "@@1M " + Path("b.txt") + " ::/B.TXT"));
    std::string disk = ReadWhole(image);
    const size_t base = 2048 * 512;
    const auto word = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8);
    };
    const auto set_word = [&](size_t at, unsigned v) {
        disk[at] = static_cast<char>(v);
        disk[at + 1] = static_cast<char>(v >> 8);
    };
    const unsigned reserved = word(base + 14), fat_sectors = word(base + 22), root_entries = word(base + 17);
    const size_t fat = base + reserved * 512, root = fat + 2 * fat_sectors * 512;
    size_t b = std::string::npos;
    for (size_t at = root; at < root + root_entries * 32; at += 32)
        if (disk.compare(at, 11, "B       TXT") == 0) b = at;
    ASSERT_NE(b, std::string::npos);
    const unsigned a_first = [&] {
        for (size_t at = root; at < root + root_entries * 32; at += 32)
            if (disk.compare(at, 11, "A       BIN") == 0) return word(at + 26);
        return 0u;
    }();
    ASSERT_GE(a_first, 2u);
    // B.TXT into A.BIN's chain, and a lost chain of two units at 1000.
    const unsigned b_first = word(b + 26);
    set_word(b + 26, a_first);
    for (unsigned copy = 0; copy < 2; ++copy) {
        set_word(fat + copy * fat_sectors * 512 + 1000 * 2, 1001);
        set_word(fat + copy * fat_sectors * 512 + 1001 * 2, 0xFFFF);
    }
    WriteWhole(image, disk);
    const std::string before = ReadWhole(image);
    ProgramResult r = RunWithDisk("CHKDSK D:", "d.img");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("Errors found, F parameter not specified\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("D:\\B.TXT\r\n   Is cross linked on allocation unit " + std::to_string(a_first) + "\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" lost allocation units found in 2 chains.\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadWhole(image) == before) << "a check without /F wrote to the disk";
    // /F mends what it can: with B.TXT on its own unit again, the lost
    // chain is all that is left (cross-links are only reported).
    set_word(b + 26, b_first);
    WriteWhole(image, disk);
    Answer("Y.TXT", "Y\r\n");
    r = RunWithDisk("COMMAND /C CHKDSK D: /F < Y.TXT", "d.img");
    EXPECT_NE(r.out.find("Convert lost chains to files (Y/N)? Y\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("recovered files\r\n"), std::string::npos) << r.out;
    std::system(("mdir -b -i " + image + "@@1M ::/ > " + Path("list.txt")).c_str());
    EXPECT_NE(ReadWhole(Path("list.txt")).find("FILE0000.CHK"), std::string::npos) << ReadWhole(Path("list.txt"));
    // The lost chain's two units are the file's, and the volume is clean.
    std::filesystem::remove(Path("chk"));
    EXPECT_TRUE(Shell("mcopy -i " + image + "@@1M ::/FILE0000.CHK " + Path("chk")));
    EXPECT_EQ(ReadWhole(Path("chk")).size(), 2u * 512 * static_cast<uint8_t>(disk[base + 13]));
    EXPECT_TRUE(Shell("fsck.fat -n " + Extract(image, 2048, 64 * 2048 - 2048)));
}

// FORMAT of a hard disk partition warns and asks first: N leaves the disk
// as it was; Y empties it in the layout it had, which dosfstools and mtools
// read, with the new label.
TEST_F(DosDiskToolsTest, FormatEmptiesAHardDiskPartitionOnlyAfterYes) {
    const std::string image = HostDisk("d.img", 64);
    WriteWhole(Path("a.bin"), std::string(10000, 'a'));
    ASSERT_TRUE(Shell("mcopy -i " + image + "@@1M " + Path("a.bin") + " ::/A.BIN"));
    const std::string before = ReadWhole(image);
    Answer("N.TXT", "N\r\n");
    Answer("Y.TXT", "Y\r\n");
    const std::string warning =
        "\r\nWARNING, ALL DATA ON NON-REMOVABLE DISK\r\nDRIVE D: WILL BE LOST!\r\n"
        "Proceed with Format (Y/N)?";
    WriteWhole(game_ + "/T.BAT", "@ECHO OFF\r\nFORMAT D: /Q < N.TXT\r\nECHO CODE %ERRORLEVEL%\r\n");
    ProgramResult r = RunWithDisk("COMMAND /C T.BAT", "d.img");
    EXPECT_EQ(r.out, "\r\n" + warning + "N\r\nCODE 5\r\n") << r.err;
    EXPECT_TRUE(ReadWhole(image) == before) << "the disk changed after N";
    WriteWhole(game_ + "/T.BAT", "@ECHO OFF\r\nFORMAT D: /V:FRESH < Y.TXT\r\nECHO CODE %ERRORLEVEL%\r\n");
    r = RunWithDisk("COMMAND /C T.BAT", "d.img");
    EXPECT_EQ(r.out.find("\r\n" + warning + "Y\r\n\r\nFormatting 63M\r\nFormat complete.\r\n"), 0u) << r.out;
    EXPECT_NE(r.out.find("CODE 0\r\n"), std::string::npos) << r.out;
    const std::string after = ReadWhole(image);
    EXPECT_EQ(after.substr(2048 * 512 + 0x0B, 0x18 - 0x0B), before.substr(2048 * 512 + 0x0B, 0x18 - 0x0B))
        << "the layout changed";
    const std::string part = Extract(image, 2048, 64 * 2048 - 2048);
    EXPECT_TRUE(Shell("fsck.fat -n " + part));
    std::system(("mdir -i " + part + " ::/ > " + Path("list.txt")).c_str());
    const std::string listing = ReadWhole(Path("list.txt"));
    EXPECT_NE(listing.find("Volume in drive : is FRESH"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("A        BIN"), std::string::npos) << listing;
}

// A blank disk that FDISK partitions and FORMAT /S formats boots FreeDOS
// through our master boot code and boot sector, here (as the first hard
// disk) and in QEMU.
TEST_F(DosDiskToolsTest, FdiskAndFormatMakeAHardDiskThatBoots) {
    const std::string image = game_ + "/d.img";
    WriteWhole(image, "");
    std::filesystem::resize_file(image, 64u << 20);
    Answer("Y.TXT", "Y\r\n");
    ASSERT_EQ(RunWithDisk("COMMAND /C FDISK 2 /PRI < Y.TXT", "d.img").exit_code, 0);
    ProgramResult r = RunWithDisk("COMMAND /C FORMAT D: /Q /S /V:SYSDISK < Y.TXT", "d.img");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("System transferred\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Shell("fsck.fat -n " + Extract(image, 63, 129969)));
    const std::string disk = Path("disk.img");
    std::filesystem::copy_file(image, disk);
    ExpectBootsHere(disk, true);
    std::filesystem::copy_file(image, Path("qemu.img"));
    ASSERT_TRUE(Shell("mcopy -o -i " + Path("qemu.img") + "@@32256 " + Path("boot.bat") + " ::/AUTOEXEC.BAT"));
    EXPECT_TRUE(BootsInQemu(Path("qemu.img"), true)) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
}

}  // namespace
