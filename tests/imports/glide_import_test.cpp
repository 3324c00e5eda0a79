// The Glide driver import from packages, nested ZIPs and single files.
#include <zlib.h>

#include "common/pack_writers.h"
#include "drive/fat_image.h"
#include "drive/glide_driver.h"
#include "drive/zip_writer.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;

// Builds a fake driver of 586 bytes: the "MZ" start, the extender text and "glide2x", with seeded
// filler between them. The tests tell drivers apart by their whole contents, so each one that must
// be recognised again gets a seed of its own.
std::string Driver(uint32_t seed) {
    return "MZ" + Pattern(100, seed) + "DOS/4G dynamic link library" + Pattern(50, seed + 1) + "glide2x" +
           Pattern(400, seed + 2);
}
// Carries the same marks as Driver, so its refusal can only come from the sentence added at the
// end.
std::string Substitute() { return Driver(90) + "Cannot determine glide port"; }

// The entries inside `levels` ZIPs, each the only member of the next.
std::string Nested(const std::vector<std::pair<std::string, std::string>>& entries, int levels) {
    // One level is the ZIP of the entries itself, and each further level wraps it once more:
    // levels 2 gives level.zip with the entries inside an outer ZIP.
    std::string zip = ZipOf(entries);
    for (int i = 1; i < levels; ++i) zip = ZipOf({{"level.zip", zip}});
    return zip;
}

TEST(GlideImport, PackagesAndFiles) {
    RequireTool("mscompress");
    Folder dir;
    std::string known = Driver(1);
    // The bytes of known are changed in place, so this has to come before known is packed or
    // compared. The package case then expects a named driver version, where the other drivers get
    // the general name.
    pack_test::ForgeCrc32(known, 0xA85E0BE1);
    // Forging must leave the driver's marks intact, or the package case would fail for the wrong
    // reason.
    ASSERT_TRUE(IsVoodooGlideDriver(known));
    const std::string other = Driver(2);
    dir.Put("packed/GLIDE2X.OVL", Driver(3));
    ASSERT_EQ(Shell("mscompress " + dir.Path("packed/GLIDE2X.OVL")), 0);

    // A package: a stand-in at the top, the real driver in a ZIP within a ZIP.
    dir.Put("pkg/GLIDE2X.OVL", Substitute());
    dir.Put("pkg/drivers/voodoo.zip", Nested({{"DOS/GLIDE2X.OVL", known}}, 2));
    dir.Put("pkg/.hidden/GLIDE2X.OVL", other);  // never searched
    // A five-deep ZIP below the starting ZIP is not opened; four deep is.
    dir.Put("deep5.zip", ZipOf({{"x.zip", Nested({{"GLIDE2X.OVL", other}}, 5)}}));
    // Here x.zip and three level.zip files make four ZIPs below the starting one, and the driver
    // lies in the fourth.
    dir.Put("deep4.zip", ZipOf({{"x.zip", Nested({{"GLIDE2X.OVL", other}}, 4)}}));
    dir.Put("stand-ins/a.zip", ZipOf({{"GLIDE2X.OVL", Substitute()}}));
    dir.Put("stand-ins/GLIDE2X.OVL", Substitute());
    dir.Put("nothing/readme.txt", "x");
    dir.Put("DRIVER.BIN", other);
    dir.Put("GLIDE2X.OV_", dir.Get("packed/GLIDE2X.OVL_"));  // mscompress appends "_"

    struct Case {
        const char* label;
        std::string input;
        // 2 means a driver was found, 1 that the input was read but held no usable driver, and 0
        // that the input couldn't be read.
        int result;
        std::string driver;
        // For result 2 this is what Store reports afterwards; for the others it is the error
        // Import leaves.
        std::string message;
    } cases[] = {
        {"package", dir.Path("pkg"), 2, known, "Driver 2.48 (3dfx Voodoo Graphics 3.01.00) imported"},
        {"four deep", dir.Path("deep4.zip"), 2, other, "3dfx Voodoo driver imported"},
        {"five deep", dir.Path("deep5.zip"), 1, "",
         "No GLIDE2X.OVL found: choose the 3dfx DOS driver package, its ZIP or the GLIDE2X.OVL file"},
        {"stand-ins only", dir.Path("stand-ins"), 1, "",
         "Only a stand-in GLIDE2X.OVL was found, it doesn't drive a Voodoo card"},
        {"no driver", dir.Path("nothing"), 1, "",
         "No GLIDE2X.OVL found: choose the 3dfx DOS driver package, its ZIP or the GLIDE2X.OVL file"},
        {"file of another name", dir.Path("DRIVER.BIN"), 2, other, "3dfx Voodoo driver imported"},
        {"compressed file", dir.Path("GLIDE2X.OV_"), 2, Driver(3), "3dfx Voodoo driver imported"},
        {"missing", dir.Path("none.zip"), 0, "", "Unable to read " + dir.Path("none.zip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GlideImport import;
        EXPECT_EQ(import.Import(c.input), c.result);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print hundreds of binary bytes. A
        // failed import must leave the driver empty.
        EXPECT_TRUE(import.driver == c.driver);
        if (c.result == 2) {
            // Two cases store the same driver, so a file left from an earlier round could hide a
            // Store that wrote nothing. On the first round there is no such file and remove just
            // returns false.
            std::filesystem::remove(dir.Path("System/GLIDE2X.OVL"));
            std::filesystem::create_directories(dir.Path("System"));
            EXPECT_EQ(import.Store(dir.Path("System/GLIDE2X.OVL")), 2);
            EXPECT_EQ(import.resultMessage, c.message);
            std::string loaded, name;
            EXPECT_TRUE(LoadGlideDriver(dir.Path("System/GLIDE2X.OVL"), loaded, &name));
            EXPECT_TRUE(loaded == c.driver);
            // The name worked out from the stored file must be the one Store put in its message.
            EXPECT_EQ(name + " imported", c.message);
        } else {
            EXPECT_EQ(import.errorMessage, c.message);
        }
    }

    // A failed store says so and leaves the stored driver as it was.
    GlideImport import;
    ASSERT_EQ(import.Import(dir.Path("DRIVER.BIN")), 2);
    // Putting a file below it makes GLIDE2X.OVL a folder that isn't empty, so no file can be
    // written under that name.
    dir.Put("blocked/GLIDE2X.OVL/inside", "x");
    EXPECT_EQ(import.Store(dir.Path("blocked/GLIDE2X.OVL")), 0);
    EXPECT_EQ(import.errorMessage, "Unable to write " + dir.Path("blocked/GLIDE2X.OVL"));

    // A stored stand-in doesn't load.
    dir.Put("System/GLIDE2X.OVL", Substitute());
    // Starts non-empty to show that a refused load clears the string.
    std::string loaded = "stale";
    EXPECT_FALSE(LoadGlideDriver(dir.Path("System/GLIDE2X.OVL"), loaded));
    EXPECT_TRUE(loaded.empty());
}

TEST(GlideImport, DriverTest) {
    const std::string good = Driver(5);
    EXPECT_TRUE(IsVoodooGlideDriver(good));
    EXPECT_FALSE(IsVoodooGlideDriver(Substitute()));
    // Only the first two bytes differ from the accepted driver, and the length stays the same.
    EXPECT_FALSE(IsVoodooGlideDriver("XZ" + good.substr(2)));
    // All three marks are present in these 38 bytes, so the length alone decides.
    EXPECT_FALSE(IsVoodooGlideDriver("MZ DOS/4G dynamic link library glide2x"));  // 64 bytes or fewer
    std::string noGlide = good;
    // The replacement is also seven characters long, so nothing else in the file moves.
    noGlide.replace(noGlide.find("glide2x"), 7, "glide3x");
    EXPECT_FALSE(IsVoodooGlideDriver(noGlide));
    // CBF43926 is the standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(FormatCrc32("123456789"), "CBF43926");
}

}  // namespace

namespace {

// Where a game's program lies on C:, and which GLIDE2X.OVL of the game counts.
TEST(GlideImport, GameProgramsAndTheirDrivers) {
    // An empty result stands both for an empty input and for a path that climbs above the root. In
    // "A/./B//../C.EXE" the dot and the empty part are skipped and ".." takes B away, leaving
    // A/C.EXE.
    const struct {
        const char* in;
        const char* out;
    } normalised[] = {
        {"../GAME.EXE", ""}, {"A/./B//../C.EXE", "A/C.EXE"},
        {"A/../../X", ""},   {"/GAMES/X.EXE", "GAMES/X.EXE"},
        {"A/B/..", "A"},     {"", ""},
    };
    for (const auto& c : normalised) EXPECT_EQ(NormalizeRelativePath(c.in), c.out) << c.in;

    const struct {
        const char* folder;
        const char* program;
        // Tells only whether the drive is C:. The last row is true and still has an empty path, so
        // callers have to look at both.
        bool onC;
        const char* path;
        const char* file;
    } programs[] = {
        {"GAME", "D:\\SETUP.EXE", false, "", "SETUP.EXE"},
        {"GAME", "d:\\SETUP.EXE", false, "", "SETUP.EXE"},
        {"", "C:\\GAMES\\X.EXE -opt", true, "GAMES/X.EXE", "X.EXE"},
        {"GAME", "c:X.EXE", true, "X.EXE", "c:X.EXE"},
        {"GAME", "X.EXE", true, "GAME/X.EXE", "X.EXE"},
        {"GAME\\SUB", "BIN\\X.EXE /a /b", true, "GAME/SUB/BIN/X.EXE", "X.EXE"},
        {"", "X.EXE", true, "X.EXE", "X.EXE"},
        // A program that climbs out of the disk has no path on it.
        {"GAME", "..\\..\\X.EXE", true, "", "X.EXE"},
    };
    for (const auto& c : programs) {
        // Starts non-empty so that the rows for drive D: show the path being cleared.
        std::string path = "stale";
        EXPECT_EQ(ResolveProgramOnC(c.folder, c.program, path), c.onC) << c.program;
        EXPECT_EQ(path, c.path) << c.program;
        EXPECT_EQ(ProgramFileName(c.program), c.file) << c.program;
    }

    const std::string usable = Driver(7);
    const std::string standIn = Substitute();
    // A null pointer means that no GLIDE2X.OVL is put in that place. The second row fails if the
    // search stops at the first file it meets instead of the first usable one.
    const struct {
        const char* label;
        const std::string* beside;
        const std::string* root;
        const char* program;
        bool found;
    } drivers[] = {
        {"usable beside, stand-in at the root", &usable, &standIn, "G/GL.EXE", true},
        {"stand-in beside, usable at the root", &standIn, &usable, "G/GL.EXE", true},
        {"stand-ins only", &standIn, &standIn, "G/GL.EXE", false},
        {"none", nullptr, nullptr, "G/GL.EXE", false},
        {"program in the root", nullptr, &usable, "GL.EXE", true},
    };
    for (const auto& c : drivers) {
        SCOPED_TRACE(c.label);
        // Each row gets a new folder, so no driver from the row before can be found. It must be
        // filled before the image is built from it.
        Folder dir;
        dir.Put("G/GL.EXE", "MZ glide2x");
        if (c.beside) dir.Put("G/GLIDE2X.OVL", *c.beside);
        if (c.root) dir.Put("GLIDE2X.OVL", *c.root);
        FatImage image;
        ASSERT_TRUE(image.BuildFromFolder(dir.dir));
        EXPECT_EQ(HasGameGlideDriver(image, c.program), c.found);
    }
}

}  // namespace
