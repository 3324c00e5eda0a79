// Our disk commands on the built-in FreeDOS C:, run as a user runs them
// (--run, or a batch file under COMMAND /C, in a game folder) with floppy
// images in the drives; their standard output and exit code read back, and
// the images checked afterwards with dosfstools and mtools.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    // Rewrites the image with its second FAT a copy of the first.
    void Store(const std::string& path, std::string image) {
        image.replace(10 * 512, 9 * 512, image, 512, 9 * 512);
        WriteWhole(path, image);
    }
    void Answer(const std::string& name, const std::string& text) { WriteWhole(game_ + "/" + name, text); }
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

}  // namespace
