// The UltraSound import: a synthetic 4.11 install set on FAT12 images (our
// DCL writer packs its members), installed folders and the other releases.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "common/pack_writers.h"
#include "common/ultrasound_set.h"
#include "dos/import_packages.h"
#include "dos/ultrasound_import.h"
#include "drive/zip_writer.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;
using namespace ultrasound_set;

// The crc argument is a running value, so calls can be chained: Crc("B", Crc("A")) equals
// Crc("AB"). The default of 0 starts a new checksum.
uint32_t Crc(const std::string& s, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Builds one 1.44 MB floppy image with the given files in its root. The data is staged on disk
// first because mcopy copies from host files. A failed ASSERT leaves only this function, so the
// caller runs on with an incomplete image.
void MakeImage(const Folder& dir, const std::string& image,
               const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string img = dir.Path(image);
    std::filesystem::create_directories(std::filesystem::path(img).parent_path());
    // With -C mformat creates the image file but not its folder, hence the create_directories
    // before it. "::" is the drive that -i maps to the image.
    ASSERT_EQ(Shell("mformat -C -f 1440 -i " + img + " ::"), 0);
    for (const auto& [name, data] : files) {
        dir.Put("staging/" + name, data);
        // The staging folder is shared by the images. DISK.ID is overwritten for each disk, which
        // works because a file is copied before the next one is written. -o keeps mcopy from
        // stopping to ask about a name that exists.
        ASSERT_EQ(Shell("mcopy -o -i " + img + " " + dir.Path("staging/" + name) + " ::" + name), 0);
    }
}

// Disk n carries part n, so set.part is read from index 1 and needs an entry for each disk
// written. The disk number in DISK.ID makes the copies differ, so a fingerprint shows whose copy
// went into it.
void WriteDisks(const Folder& dir, const std::string& folder, const UsSet& set, int disks = 3) {
    for (int n = 1; n <= disks; ++n)
        MakeImage(dir, FormatString("%s/DISK%d.IMG", folder.c_str(), n),
                  {{"DISK.ID", FormatString("Gravis UltraSound Disk %d\r\n4.11\r\n", n)},
                   {FormatString("ULTRASND.%03d", n), set.part[n]}});
}

// The script reaches the shell inside single quotes, so it can't contain one itself; string
// literals in it use double quotes. The path is unquoted and must have no blanks. A failing script
// fails the test, but its output is still returned.
std::string Python(const std::string& script, const std::string& zip) {
    std::string out;
    EXPECT_EQ(Shell("python3 -c '" + script + "' " + zip, &out), 0) << out;
    return out;
}

TEST(UltraSoundImport, InstallDisksMakeThePackage) {
    RequireTool("mformat");
    disk_test::PinTimeZone();
    Folder dir;
    const auto members = StandardMembers();
    UsSet set = MakeSet(members);
    WriteDisks(dir, "in", set);

    UltraSoundImport import;
    // Only the third image is named, yet the import below needs all three parts, so Open has to
    // find the other disks beside it.
    ASSERT_TRUE(import.Open(dir.Path("in/DISK3.IMG"))) << import.message;
    EXPECT_TRUE(import.folderFiles.empty());
    ASSERT_EQ(import.Import(dir.Path("UltraSound.zip")), kUltraSoundImportWritten) << import.message;
    EXPECT_EQ(import.patches, 2);
    EXPECT_EQ(import.resultMessage, "Gravis UltraSound software 4.11 imported, 2 patches");

    // The fingerprint over DISK.ID (disk 1's) and the three parts.
    uint32_t source = 0;
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"DISK.ID", "Gravis UltraSound Disk 1\r\n4.11\r\n"},
        {"ULTRASND.001", set.part[1]},
        {"ULTRASND.002", set.part[2]},
        {"ULTRASND.003", set.part[3]}};
    // Each source adds its name and then the CRC of its data to the running value, so names, order
    // and contents all count.
    for (const auto& [name, data] : sources) {
        source = Crc(name, source);
        uint32_t crc = Crc(data);
        // The CRC goes in as its four bytes in memory order, low byte first on a little-endian
        // host.
        source = Crc(std::string(reinterpret_cast<const char*>(&crc), 4), source);
    }
    // Prints one line of name, date and CRC per entry, then version.txt with its CRLFs turned into
    // "|", so that the whole package compares as one string.
    const std::string listing = Python(
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print(i.filename, \"%04d-%02d-%02d\" % i.date_time[:3], \"%08X\" % "
        "zlib.crc32(z.read(i.filename)))\n"
        "sys.stdout.write(z.read(\"version.txt\").decode().replace(\"\\r\\n\", \"|\"))\n",
        dir.Path("UltraSound.zip"));
    const char* day = "1994-05-31";
    auto line = [&](const std::string& name, const std::string& data) {
        return name + " " + day + " " + FormatString("%08X", Crc(data)) + "\n";
    };
    // Members 0, 1, 2 and 4 are expected, and member 3 is left out. The MIDI files stand in the
    // order of the set, not sorted: STEELGTR.PAT comes before DEFAULT.CFG.
    std::string expect = line("ULTRASND.INI", members[0].data) + line("MIDI/ACPIANO.PAT", members[1].data) +
                         line("MIDI/STEELGTR.PAT", members[2].data) + line("MIDI/DEFAULT.CFG", members[4].data) +
                         FormatString("id=gus411|name=Gravis UltraSound 4.11|patches=2|source=%08X|", source);
    // The first line describes version.txt and is cut off. Its text is still compared, as the last
    // line of the listing.
    EXPECT_EQ(listing.substr(listing.find('\n') + 1), expect);

    ImportedUltraSound record;
    std::string error;
    ASSERT_TRUE(CheckUltraSoundImport(dir.Path("UltraSound.zip"), record, error)) << error;
    EXPECT_EQ(record.patches, 2);
    EXPECT_EQ(record.name, "Gravis UltraSound 4.11");
}

// Each case spoils one thing in a good set and expects a return code with its message. The package
// already at the target path must survive the failure.
TEST(UltraSoundImport, DamagedAndIncompleteSets) {
    RequireTool("mformat");
    Folder dir;
    dir.Put("UltraSound.zip", "previous");
    auto members = StandardMembers();
    struct Case {
        const char* label;
        // The sets are built only when a case runs. The lambdas hold members by reference, so it
        // has to outlive the table.
        std::function<UsSet()> make;
        int disks;
        int32_t code;
        std::string message;
    } cases[] = {
        {"changed trailer byte",
         [&] {
             // One flipped bit near the end of part 1 gives code 2, an unsupported release, and
             // not the code 3 of a damaged set.
             UsSet s = MakeSet(members);
             s.part[1][s.part[1].size() - 100] ^= 1;
             return s;
         },
         3, 2, "This UltraSound software isn't supported: import the 4.11 disks"},
        {"disk 4 missing",
         [&] {
             // The set claims a fourth disk while three are written, so the message names the part
             // that isn't there.
             SetOptions o;
             o.lastDiskOverride = 4;
             return MakeSet(members, o);
         },
         3, 3, "ULTRASND.004 is missing: it's the disk number 4"},
        {"short part 2",
         [&] {
             // Part 2 loses a byte, but the message names part 3: that is the first part that no
             // longer continues where the one before it ended.
             UsSet s = MakeSet(members);
             s.part[2].pop_back();
             return s;
         },
         3, 3, "ULTRASND.003 doesn't fit the disks before it: it may be damaged"},
        {"bad member CRC",
         [&] {
             SetOptions o;
             o.spoilCrc = true;
             o.spoilName = "STEELGTR.PAT";
             return MakeSet(members, o);
         },
         3, 3, "STEELGTR.PAT doesn't unpack to what the table says: the disk with it may be damaged"},
        {"left-out component still verified",
         [&] {
             // GUSW.DRV isn't in the package that the first test expects, yet a wrong CRC for it
             // still stops the import.
             SetOptions o;
             o.spoilCrc = true;
             o.spoilName = "GUSW.DRV";
             return MakeSet(members, o);
         },
         3, 3, "GUSW.DRV doesn't unpack to what the table says: the disk with it may be damaged"},
        // 0xFFFFFFF0 + the packed size wraps to a small number in 32 bits.
        {"offset that wraps",
         [&] {
             // With a packed size of 0x40, say, the end would wrap to 0x30 and look as if it lay
             // inside the data.
             SetOptions o;
             o.wrapOffset = 0xFFFFFFF0u;
             o.spoilName = "ULTRASND.INI";
             return MakeSet(members, o);
         },
         3, 3, "ULTRASND.INI isn't on these disks: they may be damaged"},
        {"no patches",
         [&] {
             // This set is intact, but without a .PAT file it is refused like a damaged one.
             return MakeSet({members[0], members[5]});
         },
         3, 3, "No patches on these disks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Images of the case before would otherwise stay and could supply a disk that this case
        // leaves out.
        std::filesystem::remove_all(dir.Path("in"));
        WriteDisks(dir, "in", c.make(), c.disks);
        UltraSoundImport import;
        // Open accepts the damaged sets as well; the fault is reported by Import.
        ASSERT_TRUE(import.Open(dir.Path("in"))) << import.message;
        EXPECT_EQ(import.Import(dir.Path("UltraSound.zip")), c.code);
        EXPECT_EQ(import.message, c.message);
        EXPECT_EQ(dir.Get("UltraSound.zip"), "previous");
    }
}

// Code 2 means a known release that can't be imported, code 1 that nothing was recognised. With
// GUS.001 present, the version in the message comes from the second line of DISK.ID without its
// leading blank, or is "3.x" when that line is missing.
TEST(UltraSoundImport, OtherReleasesAreNamed) {
    Folder dir;
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        int32_t code;
        std::string message;
    } cases[] = {
        {"3.x",
         {{"GUS.001", "x"}, {"DISK.ID", "Gravis\r\n"}},
         2,
         "UltraSound software 3.x isn't supported: import the 4.11 disks"},
        {"version line",
         {{"GUS.001", "x"}, {"DISK.ID", "Gravis\r\n 2.06\r\n"}},
         2,
         "UltraSound software 2.06 isn't supported: import the 4.11 disks"},
        {"ACE", {{"ACE.002", "x"}}, 2, "UltraSound ACE software isn't supported: import the 4.11 disks"},
        {"1.x", {{"INSTALL.LZX", "x"}}, 2, "UltraSound software 1.x isn't supported: import the 4.11 disks"},
        {"nothing known",
         {{"README.TXT", "x"}},
         1,
         "No UltraSound 4.11 disks here: ULTRASND.001 isn't there. Import the 4.11 disks, or a folder with the "
         "software installed"},
        // ULTRASND.INI and a MIDI folder without patches is not an installed folder.
        {"no patches in MIDI",
         {{"ULTRASND.INI", "x"}, {"MIDI/README", "x"}},
         1,
         "No UltraSound 4.11 disks here: ULTRASND.001 isn't there. Import the 4.11 disks, or a folder with the "
         "software installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir.Path("in"));
        dir.MakeDir("in");
        for (const auto& [name, data] : c.files) dir.Put("in/" + name, data);
        UltraSoundImport import;
        ASSERT_TRUE(import.Open(dir.Path("in"))) << import.message;
        EXPECT_TRUE(import.folderFiles.empty());
        EXPECT_EQ(import.Import(dir.Path("UltraSound.zip")), c.code);
        EXPECT_EQ(import.message, c.message);
        // A refused import leaves no file behind, not even an empty one.
        EXPECT_FALSE(dir.Exists("UltraSound.zip"));
    }
}

TEST(UltraSoundImport, InstalledFolder) {
    Folder dir;
    dir.Put("GUS/ultrasnd.ini", "[UltraSound]\r\n");
    dir.Put("GUS/midi/acpiano.pat", "GF1PATCH110 piano");
    dir.Put("GUS/midi/Default.cfg", "cfg");  // byte order: before "acpiano.pat"
    dir.Put("GUS/.hidden", "x");
    dir.Put("GUS/a/b/c/deep.txt", "three levels down");
    UltraSoundImport import;
    ASSERT_TRUE(import.Open(dir.Path("GUS"))) << import.message;
    ASSERT_EQ(import.ImportFolder(dir.Path("UltraSound.zip")), kUltraSoundImportWritten) << import.message;
    EXPECT_EQ(import.patches, 1);
    EXPECT_EQ(Python("import sys, zipfile\nsys.stdout.write(\" \".join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                     dir.Path("UltraSound.zip")),
              "version.txt ULTRASND.INI A/B/C/DEEP.TXT MIDI/DEFAULT.CFG MIDI/ACPIANO.PAT");
    ImportedUltraSound record;
    std::string error;
    ASSERT_TRUE(CheckUltraSoundImport(dir.Path("UltraSound.zip"), record, error)) << error;
    // The name has no version here, unlike the "4.11" that a disk import records.
    EXPECT_EQ(record.name, "Gravis UltraSound");

    // A fourth level fails, naming the deepest folder.
    dir.Put("GUS/a/b/c/d/deeper.txt", "x");
    UltraSoundImport deep;
    // The depth limit shows up in Open already, before any package is written.
    EXPECT_FALSE(deep.Open(dir.Path("GUS")));
    EXPECT_EQ(deep.message, "Unable to read the folder " + dir.Path("GUS/a/b/c/d"));
}

TEST(UltraSoundImport, NestedZips) {
    RequireTool("mformat");
    Folder dir;
    UsSet set = MakeSet(StandardMembers());
    WriteDisks(dir, "disks", set);
    std::vector<std::pair<std::string, std::string>> images;
    for (int n = 1; n <= 3; ++n)
        images.push_back({FormatString("DISK%d.IMG", n), dir.Get(FormatString("disks/DISK%d.IMG", n))});
    // The images inside the fourth of four nested ZIPs are read.
    std::string zip = ZipOf(images);
    // The first ZipOf made one level and this loop adds three, which gives four.
    for (int level = 0; level < 3; ++level) zip = ZipOf({{"inner.zip", zip}});
    dir.Put("four.zip", zip);
    UltraSoundImport four;
    ASSERT_TRUE(four.Open(dir.Path("four.zip"))) << four.message;
    // The three images hold six files but only four distinct names, as DISK.ID is on each disk.
    EXPECT_EQ(four.diskFiles.size(), 4u);
    EXPECT_EQ(four.Import(dir.Path("UltraSound.zip")), kUltraSoundImportWritten) << four.message;

    // Inside a fifth they are passed over.
    dir.Put("five.zip", ZipOf({{"inner.zip", zip}}));
    UltraSoundImport five;
    // Too deep a nesting is no error for Open; it just finds no disk files.
    ASSERT_TRUE(five.Open(dir.Path("five.zip"))) << five.message;
    EXPECT_TRUE(five.diskFiles.empty());

    // A part number needs its leading zeros, and 101 is already out of range.
    EXPECT_TRUE(IsUltrasndPartName("ULTRASND.001"));
    EXPECT_FALSE(IsUltrasndPartName("ULTRASND.1"));
    EXPECT_FALSE(IsUltrasndPartName("ULTRASND.101"));
}

}  // namespace
