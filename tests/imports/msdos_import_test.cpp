// The MS-DOS import from synthetic setup disks made with mtools, and the
// checks of the package it writes.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "common/msdos_set.h"
#include "common/pack_writers.h"
#include "dos/import_packages.h"
#include "dos/msdos_import.h"
#include "drive/zip_writer.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;
using namespace msdos_set;

// Passing an earlier result as the second argument continues that checksum over more bytes, which
// the fingerprint below relies on. With 0 it starts a new one.
uint32_t Crc(const std::string& s, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The script goes to the shell in single quotes, so it must not contain any itself. The ZIP's path
// is not quoted and arrives in the script as sys.argv[1]. If Python fails, its output becomes the
// failure text.
std::string Python(const std::string& script, const std::string& zip) {
    std::string out;
    EXPECT_EQ(Shell("python3 -c '" + script + "' " + zip, &out), 0) << out;
    return out;
}

TEST(MsDosImport, SetupDisksMakeThePackage) {
    RequireTool("mformat");
    RequireTool("mscompress");
    // The listing below compares calendar dates, which must not depend on the time zone of the
    // machine.
    disk_test::PinTimeZone();
    Folder dir;
    SetupSet set;
    MakeSetupDisks(dir, set);
    // Lies in the same folder as the images and must be passed over: three disks are expected, not
    // four.
    dir.Put("in/README.TXT", "not a disk");

    MsDosImport import;
    ASSERT_TRUE(import.Open(dir.Path("in/DISK2.IMG"))) << import.message;  // one image names its whole folder
    ASSERT_EQ(import.disks.size(), 3u);
    const std::string package = dir.Path("System/MS-DOS.zip");
    std::filesystem::create_directories(dir.Path("System"));
    ASSERT_EQ(import.Import(package), kMsDosImportWritten) << import.message;
    EXPECT_EQ(import.name, "MS-DOS 6.22");
    EXPECT_EQ(import.message, "");

    // The fingerprint: names in order, each followed by its image's CRC.
    uint32_t source = 0;
    // One checksum runs over all three disks, so swapping or renaming images changes it as much as
    // changing their contents.
    for (const char* image : {"DISK1.IMG", "DISK2.IMG", "DISK3.IMG"}) {
        source = Crc(image, source);
        uint32_t crc = Crc(dir.Get(std::string("in/") + image));
        // The four bytes of the image's CRC go in as they lie in memory, low byte first on a
        // little-endian machine.
        source = Crc(std::string(reinterpret_cast<const char*>(&crc), 4), source);
    }
    char expectVersion[128];
    std::snprintf(expectVersion, sizeof expectVersion, "id=msdos6\r\nname=MS-DOS 6.22\r\nsource=%08X\r\n", source);

    // An independent ZIP reader's view: order, method, size, date and CRC.
    const std::string listing = Python(
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print(i.filename, i.compress_type, \"%04d-%02d-%02d\" % i.date_time[:3], "
        "\"%08X\" % zlib.crc32(z.read(i.filename)))\n",
        package);
    // Rebuilds a line of the Python listing from the plain contents in the set. A file that was
    // expanded wrongly shows up as another CRC. Method 8 is deflate and 0 is stored.
    auto line = [](const std::string& name, int method, const char* date, const std::string& data) {
        return name + " " + std::to_string(method) + " " + date + " " + FormatString("%08X", Crc(data)) + "\n";
    };
    const char* day = "1994-05-31";
    // The order goes by the bare file name, not the path: C/IO.SYS stands between HIMEM.SYS and
    // MSCDEX.EXE of C/DOS. COMMAND.COM is the one file that lands both in the root and in DOS.
    const std::string expect =
        line("C/COMMAND.COM", 8, day, set.command) + line("C/DOS/COMMAND.COM", 8, day, set.command) +
        line("C/DOS/DOSSHELL.GRB", 8, day, set.vgaGrb) + line("C/DOS/DOSSHELL.INI", 8, day, set.egaIni) +
        line("C/DOS/DOSSHELL.VID", 8, day, set.vgaVid) + line("C/DOS/EMM386.EXE", 8, day, set.emm386) +
        line("C/DOS/HIMEM.SYS", 8, day, set.himem) + line("C/IO.SYS", 8, day, set.io) +
        line("C/DOS/MSCDEX.EXE", 8, day, set.mscdex) + line("C/MSDOS.SYS", 8, day, set.msdos) +
        line("C/WINA20.386", 8, day, set.wina);
    // The first two entries carry the library's own date.
    const size_t first = listing.find('\n'), second = listing.find('\n', first + 1);
    // Stops the test before the substr calls: with npos, second + 1 would wrap round to 0 and the
    // comparisons would look at the wrong lines.
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(listing.substr(0, 12), "version.txt ");
    // Looks only for the CRC in the line, which leaves out the date that changes with the run.
    EXPECT_NE(listing.substr(0, first).find(FormatString("%08X", Crc(expectVersion))), std::string::npos);
    EXPECT_EQ(listing.substr(first + 1, 11), "boot.bin 0 ");
    // The boot file must be the first 512 bytes of Disk 1, its boot sector.
    EXPECT_NE(listing.substr(first + 1, second - first - 1)
                  .find(FormatString("%08X", Crc(dir.Get("in/DISK1.IMG").substr(0, 512)))),
              std::string::npos);
    EXPECT_EQ(listing.substr(second + 1), expect);

    ImportedMsDos record;
    std::string error;
    // Reads the finished package back through the check, so the writer and the checker are tested
    // against each other.
    ASSERT_TRUE(CheckMsDosImport(package, record, error)) << error;
    EXPECT_EQ(record.name, "MS-DOS 6.22");
    EXPECT_EQ(record.version, 622);
    EXPECT_EQ(record.rootFiles, (std::vector<std::string>{"COMMAND.COM", "IO.SYS", "MSDOS.SYS", "WINA20.386"}));
    // A narrower list than rootFiles: COMMAND.COM and WINA20.386 lie in the root without counting
    // as system files.
    EXPECT_EQ(record.systemFiles, (std::vector<std::string>{"IO.SYS", "MSDOS.SYS"}));
    EXPECT_TRUE(record.hasMscdex);
    EXPECT_FALSE(record.hasSmartdrv);
    EXPECT_FALSE(record.hasKeyb);  // no KEYB.COM: the start-up lines use ours
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bootSector), 512),
              dir.Get("in/DISK1.IMG").substr(0, 512));
    // Covers the bytes of the whole ZIP file, not those of its entries.
    EXPECT_EQ(record.packageCrc, Crc(dir.Get("System/MS-DOS.zip")));
}

TEST(MsDosImport, MsDos5NamesComeFromSetupIni) {
    RequireTool("mformat");
    Folder dir;
    const std::string attrib = "ATTRIB" + Pattern(5000, 9);
    // The packing list gives one name per line, so ATTRIB.EX_ has to find its full name in
    // SETUP.INI, where it is in lower case. NOTHERE.TXT is listed but on no disk, and the import
    // must still succeed. Both SZDD and KWAJ files are on the disk.
    MakeDisk(dir, "in/DISK1.IMG",
             {{"IO.SYS", "io"},
              {"MSDOS.SYS", "msdos"},
              {"COMMAND.COM", "MS-DOS(R) Version 5"},
              {"PACKING.LST",
               "IO.SYS\r\nMSDOS.SYS\r\nCOMMAND.COM\r\nATTRIB.EX_\r\nHIMEM.SY_\r\nEMM386.EX_\r\n"
               "SETUP.INI\r\nNOTHERE.TXT\r\n"},
              {"SETUP.INI", "[files]\r\nattrib.exe=1\r\nHIMEM.SYS,EMM386.EXE\r\n"},
              {"ATTRIB.EX_", Szdd(dir, attrib)},
              {"HIMEM.SY_", Szdd(dir, "himem " + Pattern(100, 1))},
              {"EMM386.EX_", pack_test::MakeKwaj("emm386", {3, 3, 3, 3, 3})}});
    MsDosImport import;
    ASSERT_TRUE(import.Open(dir.Path("in"))) << import.message;
    ASSERT_EQ(import.Import(dir.Path("MS-DOS.zip")), kMsDosImportWritten) << import.message;
    // The marker in COMMAND.COM says just "Version 5"; the name fills in the ".0".
    EXPECT_EQ(import.name, "MS-DOS 5.0");
    ImportedMsDos record;
    std::string error;
    ASSERT_TRUE(CheckMsDosImport(dir.Path("MS-DOS.zip"), record, error)) << error;
    EXPECT_EQ(record.version, 500);
    EXPECT_EQ(Python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                     "sys.stdout.write(z.read(\"version.txt\").decode().split(\"\\r\\n\")[0] + \" \" + "
                     "\" \".join(n for n in z.namelist() if n.startswith(\"C/DOS/\")))",
                     dir.Path("MS-DOS.zip")),
              "id=msdos5 C/DOS/ATTRIB.EXE C/DOS/COMMAND.COM C/DOS/EMM386.EXE C/DOS/HIMEM.SYS");

    // With a second candidate the compressed name has no name of its own.
    MakeDisk(dir, "two/DISK1.IMG",
             {{"IO.SYS", "io"},
              {"MSDOS.SYS", "msdos"},
              {"COMMAND.COM", "c"},
              {"PACKING.LST", "ATTRIB.EX_\r\n"},
              {"SETUP.INI", "ATTRIB.EXE ATTRIB.EXX\r\n"},
              {"ATTRIB.EX_", Szdd(dir, attrib)}});
    MsDosImport two;
    // Opening succeeds because the names are resolved only during the import.
    ASSERT_TRUE(two.Open(dir.Path("two")));
    // ATTRIB.EXE and ATTRIB.EXX both fit ATTRIB.EX_, and the import has to give up instead of
    // picking one.
    EXPECT_EQ(two.Import(dir.Path("two.zip")), kMsDosImportIncomplete);
    EXPECT_EQ(two.message, "ATTRIB.EX_ has no name of its own in SETUP.INI or PACKING.LST");
}

TEST(MsDosImport, FailuresNameTheDiskOrFile) {
    RequireTool("mformat");
    RequireTool("mscompress");
    Folder dir;
    SetupSet good;
    const std::string package = dir.Path("MS-DOS.zip");
    // Stands for a package from an earlier import, which each failure below has to leave
    // untouched.
    dir.Put("MS-DOS.zip", "the previous package");

    struct Case {
        const char* label;
        // Edits the set before the disks are made from it; null leaves the set as it is.
        std::function<void(SetupSet&)> change;
        bool withDisk2;
        // Runs after the disks are made and damages the finished images, for faults that can't be
        // expressed in the set.
        std::function<void(const Folder&)> patch;
        // 1 is expected when the images aren't recognised as Setup disks, 2 when they are but
        // something needed is missing or damaged.
        int32_t code;
        std::string message;
    } cases[] = {
        {"disk 2 missing", nullptr, false, nullptr, 2, "EMM386.EXE is missing: it's on Disk 2"},
        {"damaged SZDD", nullptr, true,
         [](const Folder& d) {
             // Cut HIMEM.SY_ short inside the image: rewrite it truncated.
             std::string img = d.Path("in/DISK1.IMG");
             // Only the first 2,000 bytes are kept. The header survives and still states the full
             // size, so the damage shows only when the file is expanded.
             Shell("mtype -i " + img + " ::HIMEM.SY_ | head -c 2000 > " + d.Path("cut.sy_"));
             Shell("mcopy -o -i " + img + " " + d.Path("cut.sy_") + " ::HIMEM.SY_");
         },
         2, "HIMEM.SY_ doesn't expand: the image of Disk 1 may be damaged"},
        {"no HIMEM",
         [](SetupSet& s) { s.packing.replace(s.packing.find("HIMEM.SY_ HIMEM.SYS"), 19, "HIMEM.SY_ HIMEM.OLD"); }, true,
         nullptr, 2, "HIMEM.SYS isn't on these Setup disks, and games need it"},
        // The system files are on Disk 1 but the list that names the
        // package's files has lost one: no package that boots nothing.
        {"IO.SYS not listed", [](SetupSet& s) { s.packing.replace(s.packing.find("IO.SYS IO.SYS\r\n"), 15, ""); }, true,
         nullptr, 2, "IO.SYS isn't on these Setup disks, and games need it"},
        {"COMMAND.COM not listed",
         [](SetupSet& s) { s.packing.replace(s.packing.find("COMMAND.COM COMMAND.COM"), 23, "COMMAND.COM"); }, true,
         nullptr, 2, "COMMAND.COM isn't on these Setup disks, and games need it"},
        {"no boot code", nullptr, true,
         [](const Folder& d) {
             std::string img = d.Get("in/DISK1.IMG");
             // A boot sector starts with a jump instruction, and a zero in its place means there
             // is no code to run.
             img[0] = 0;
             d.Put("in/DISK1.IMG", img);
         },
         2, "The disk with IO.SYS has no boot code of its own"},
        {"no packing list", [](SetupSet& s) { s.packing = "just words here\r\n"; }, true, nullptr, 1,
         "No PACKING.LST naming the files: these aren't MS-DOS 5 or 6 Setup disks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this the second disk of an earlier case would still be there when a case leaves
        // it out.
        std::filesystem::remove_all(dir.Path("in"));
        // Each case works on a copy, as the changes edit the packing text in place and good is
        // needed again after the loop.
        SetupSet set = good;
        if (c.change) c.change(set);
        MakeSetupDisks(dir, set, c.withDisk2);
        if (c.patch) c.patch(dir);
        MsDosImport import;
        // The images themselves can be read in all these cases, so opening must succeed and the
        // fault must come from the import.
        ASSERT_TRUE(import.Open(dir.Path("in"))) << import.message;
        EXPECT_EQ(import.Import(package), c.code);
        EXPECT_EQ(import.message, c.message);
        EXPECT_EQ(dir.Get("MS-DOS.zip"), "the previous package");
    }

    // No system files at all.
    MakeDisk(dir, "plain/A.IMG", {{"README.TXT", "x"}});
    // A readable floppy without any system file passes Open and is turned down by Import with a
    // code of its own.
    MsDosImport plain;
    ASSERT_TRUE(plain.Open(dir.Path("plain/A.IMG")));
    EXPECT_EQ(plain.Import(package), kMsDosImportNotSetupDisks);
    EXPECT_EQ(plain.message,
              "No IO.SYS, MSDOS.SYS and COMMAND.COM: these aren't MS-DOS 5 or 6 Setup disks, or Disk 1 is missing");

    // The package path is a folder: the write fails and says so.
    std::filesystem::remove_all(dir.Path("in"));
    // The disks are made anew because the last case left a set without a usable packing list.
    MakeSetupDisks(dir, good);
    dir.Put("blocked/MS-DOS.zip/inside", "x");
    MsDosImport blocked;
    ASSERT_TRUE(blocked.Open(dir.Path("in")));
    // A failed write gives the same code as unreadable input; the message is what tells them
    // apart.
    EXPECT_EQ(blocked.Import(dir.Path("blocked/MS-DOS.zip")), kMsDosImportUnreadable);
    EXPECT_EQ(blocked.message, "Unable to write " + dir.Path("blocked/MS-DOS.zip"));
    EXPECT_EQ(dir.Get("blocked/MS-DOS.zip/inside"), "x");
}

TEST(MsDosImport, InputsAndTheirLimits) {
    RequireTool("mformat");
    Folder dir;
    MakeDisk(dir, "one.img", {{"A.TXT", "a"}});
    const std::string image = dir.Get("one.img");
    // The same one-file image serves sixteen times, as only the count matters here.
    for (int i = 1; i <= 16; ++i) dir.Put(FormatString("sixteen/D%02d.IMG", i), image);
    MsDosImport sixteen;
    EXPECT_TRUE(sixteen.Open(dir.Path("sixteen"))) << sixteen.message;
    EXPECT_EQ(sixteen.disks.size(), 16u);

    // The 17th is refused before it is read (it isn't even an image).
    for (int i = 1; i <= 16; ++i) dir.Put(FormatString("seventeen/D%02d.IMG", i), image);
    // Its name sorts last. If it were read, the message would be about the image and not about the
    // number of them.
    dir.Put("seventeen/D17.IMG", "junk");
    MsDosImport seventeen;
    EXPECT_FALSE(seventeen.Open(dir.Path("seventeen")));
    EXPECT_EQ(seventeen.message, "More than 16 disk images in " + dir.Path("seventeen"));
    EXPECT_EQ(seventeen.result, 0);

    // A ZIP of 17 images fails before extracting any.
    ZipWriter zip;
    ASSERT_TRUE(zip.Start());
    // Level 1 is the fastest compression, and the size of the ZIP doesn't matter here.
    for (int i = 1; i <= 17; ++i) ASSERT_TRUE(zip.Add(FormatString("D%02d.IMG", i), image.data(), image.size(), 1, 0));
    std::string bytes;
    ASSERT_TRUE(zip.Finish(bytes));
    dir.Put("many.zip", bytes);
    MsDosImport many;
    EXPECT_FALSE(many.Open(dir.Path("many.zip")));
    // For a ZIP the message gives the bare file name, while for a folder it gives the whole path.
    EXPECT_EQ(many.message, "More than 16 disk images in many.zip");

    struct Case {
        const char* label;
        std::string input;
        std::string message;
    } cases[] = {
        {"nothing", "", "No disk images were given"},
        {"text file", dir.Path("note.txt"), "Not a folder, a ZIP or a disk image: note.txt"},
        {"empty folder", dir.Path("empty"), "No disk images in " + dir.Path("empty")},
        {"not a floppy", dir.Path("bad/X.IMG"), "Not a floppy image Korvane reads: X.IMG"},
        {"not FAT12", dir.Path("fat16/Y.IMG"), "Not a FAT12 floppy: Y.IMG"},
    };
    // The table above holds only paths, so the files can be made after it, but they must exist
    // before the loop starts.
    dir.Put("note.txt", "x");
    dir.MakeDir("empty");
    dir.Put("bad/X.IMG", Pattern(1000, 1));
    std::string broken = image;
    // Bytes 11 and 12 of the boot sector hold the sector size, low byte first. 512 is 00 02, so a
    // 4 in the high byte makes it 0x0400.
    broken[12] = 4;  // 1,024 bytes per sector
    dir.Put("fat16/Y.IMG", broken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MsDosImport import;
        EXPECT_FALSE(import.Open(c.input));
        EXPECT_EQ(import.message, c.message);
        EXPECT_EQ(import.result, 0);
        // A refused input must not leave disks behind that a later import could use.
        EXPECT_TRUE(import.disks.empty());
    }
}

TEST(MsDosImport, PackingListLines) {
    // Lines with two names go to the first list and lines with a single name to the second. The
    // disk number starts at 0 and carries on until the next marker: "Disk 2" and "#4" set it,
    // while "[Disk 3]" does not, so C.EX_ still belongs to disk 2.
    std::vector<PackingEntry> two, one;
    ParsePackingList(
        "A.EX_ A.EXE\n"
        "Disk 2\n"
        "B.EX_ B.EXE\r\n"
        "[Disk 3]\n"
        "ATTRIB.EX_ 2\n"
        "C.EX_ C.EXE\n"
        "; #4 switches here\n"
        "d.ex_ d.exe\n"
        "E.EX_ NOEXT\n"
        "F.EX_ F.EXE extra\n"
        "LONGNAME1.EXE X.EXE\n"
        "single.com\n",
        two, one);
    // Each entry is joined into one string, so a mismatch shows name, target and disk at once.
    // Lines with a target that has no extension, with a third word or with a nine-letter name must
    // not appear.
    std::vector<std::string> got;
    for (const auto& e : two) got.push_back(e.name + ">" + e.target + "@" + std::to_string(e.disk));
    EXPECT_EQ(got, (std::vector<std::string>{"A.EX_>A.EXE@0", "B.EX_>B.EXE@2", "C.EX_>C.EXE@2", "D.EX_>D.EXE@4"}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "SINGLE.COM");
    EXPECT_EQ(one[0].disk, 4);

    std::set<std::string> names;
    // Names are split at blanks, commas, semicolons and equals signs and put in upper case. The
    // eleven-letter name and the words without an extension are dropped.
    CollectShortNames("attrib.exe=1, HIMEM.SYS;TOOLONGNAME.EXE ATTRIB.EXX noext", names);
    EXPECT_EQ(names, (std::set<std::string>{"ATTRIB.EXE", "ATTRIB.EXX", "HIMEM.SYS"}));
    EXPECT_EQ(FindUncompressedName("HIMEM.SY_", names), "HIMEM.SYS");
    // Two collected names differ from ATTRIB.EX_ only in the last letter. An ambiguous name gives
    // the same empty result as one without a match.
    EXPECT_EQ(FindUncompressedName("ATTRIB.EX_", names), "");
    EXPECT_EQ(FindUncompressedName("MISSING.EX_", names), "");
    // A name that doesn't end in "_" comes back as it is, even though the set doesn't hold it.
    EXPECT_EQ(FindUncompressedName("PLAIN.TXT", names), "PLAIN.TXT");

    EXPECT_EQ(MsDosVersionName("xx MS-DOS(R) Version 6.22 more"), "MS-DOS 6.22");
    EXPECT_EQ(MsDosVersionName("MS-DOS(R) Version 6"), "MS-DOS 6.0");
    // With the marker but no number, the result is the plain name, the same as without a marker.
    EXPECT_EQ(MsDosVersionName("MS-DOS(R) Version"), "MS-DOS");
    EXPECT_EQ(MsDosVersionName("no marker"), "MS-DOS");
}

TEST(ImportPackages, MsDosPackageChecks) {
    // The smallest boot sector the check accepts here: 512 bytes, a jump at the start and 55 AA in
    // the last two places.
    std::string boot(512, '\0');
    boot[0] = '\xEB';
    boot[510] = '\x55';
    boot[511] = '\xAA';
    const std::string version = "id=msdos6\r\nname=MS-DOS 6.22\r\nsource=00000000\r\n";
    // Makes a package that differs from a good one in one respect at a time: the version record,
    // the boot sector, a left-out HIMEM.SYS or lower-case names.
    auto entries = [&](const std::string& v, const std::string& b, bool himem, bool lower) {
        std::vector<std::pair<std::string, std::string>> e = {{"version.txt", v}, {"boot.bin", b}};
        for (const char* n : {"C/COMMAND.COM", "C/DOS/COMMAND.COM", "C/DOS/EMM386.EXE", "C/DOS/HIMEM.SYS", "C/IO.SYS",
                              "C/DOS/SMARTDRV.EXE", "C/MSDOS.SYS"}) {
            if (!himem && std::string(n) == "C/DOS/HIMEM.SYS") continue;
            std::string name = n;
            if (lower)
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Each file contains just its own upper-case name, so the cases depend on which
            // entries exist and not on real contents.
            e.push_back({name, n});
        }
        return ZipOf(e);
    };
    std::string noSignature = boot;
    // Clears only the second signature byte, so the length and the jump are still right.
    noSignature[511] = 0;
    const std::string damaged = "The imported MS-DOS is damaged or from a newer Korvane, import it again: ";
    struct Case {
        const char* label;
        std::string bytes;
        // The start of the expected message, to which the package's path is added. Empty means
        // that the package must be accepted.
        std::string error;
    } cases[] = {
        {"good", entries(version, boot, true, false), ""},
        {"lower-case names", entries(version, boot, true, true), ""},
        {"511-byte boot.bin", entries(version, boot.substr(0, 511), true, false), damaged},
        {"513-byte boot.bin", entries(version, boot + "x", true, false), damaged},
        {"no 55 AA", entries(version, noSignature, true, false), damaged},
        {"no HIMEM.SYS", entries(version, boot, false, false), damaged},
        {"another id", entries("id=msdos7\r\n", boot, true, false), damaged},
        {"id inside another line", entries("name=x id=msdos6\r\nid=msdos6\r\n", boot, true, false),
         "Not an MS-DOS import: "},
        {"not a ZIP", "PK but not really a zip file at all", "Not an MS-DOS import: "},
        {"empty file", "", "Unable to read "},
    };
    Folder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dir.Put("p.zip", c.bytes);
        ImportedMsDos record;
        std::string error;
        EXPECT_EQ(CheckMsDosImport(dir.Path("p.zip"), record, error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "" : c.error + dir.Path("p.zip"));
        if (c.error.empty()) {
            EXPECT_EQ(record.version, 622);
            // Holds for the lower-case package as well, so files below C/DOS are found whatever
            // the case of their names.
            EXPECT_TRUE(record.hasSmartdrv);
            EXPECT_FALSE(record.hasMscdex);
            // Root files are read from the "C/" names as written.
            EXPECT_EQ(record.rootFiles.size(), std::string(c.label) == "good" ? 3u : 0u);
        } else {
            // A refused package must not leave a half-filled record that could be taken for a
            // valid one.
            EXPECT_TRUE(record.name.empty());
            EXPECT_TRUE(record.rootFiles.empty());
        }
    }
    // One byte over 64 MiB is not read.
    dir.Put("big.zip", "");
    // resize_file needs an existing file, hence the empty one before it. It is then extended with
    // zeros to one byte over the limit.
    std::filesystem::resize_file(dir.Path("big.zip"), kMaxImportPackageSize + 1);
    ImportedMsDos record;
    std::string error;
    EXPECT_FALSE(CheckMsDosImport(dir.Path("big.zip"), record, error));
    EXPECT_EQ(error, "Unable to read " + dir.Path("big.zip"));
}

TEST(ImportPackages, VersionRecordsAndUltraSoundChecks) {
    EXPECT_EQ(FindIniValue("id=gus411\r\nname=x\r\n", "id"), "gus411");
    EXPECT_EQ(FindIniValue("name=a\r\nid=msdos5", "id"), "msdos5");  // read to the end
    // The first "id=" sits inside "kid=1", and the search ends there with nothing instead of going
    // on to the real line. The "id inside another line" case above gets its message this way.
    EXPECT_EQ(FindIniValue("name=kid=1\r\nid=2\r\n", "id"), "");     // the first one is inside a line
    EXPECT_EQ(FindIniValue("idx=1\r\n", "id"), "");
    // The number is the major version times 100 plus a two-digit minor one: "6.2" counts as 6.20
    // and gives 620, and a missing minor counts as 0. A name without a version gives 0.
    for (auto [name, number] : std::vector<std::pair<const char*, int>>{
             {"MS-DOS 6.22", 622}, {"MS-DOS 6.2", 620}, {"MS-DOS 6", 600}, {"MS-DOS 5.00", 500}, {"MS-DOS", 0}})
        EXPECT_EQ(MsDosVersionNumber(name), number) << name;

    Folder dir;
    struct Case {
        const char* label;
        std::string version;
        // The entry's name inside the ZIP. The folder case has it in lower case and must pass all
        // the same.
        const char* ini;
        bool ok;
        // For an imported folder the record gets a fixed name, not the "x" from version.txt.
        // Refused packages leave it empty.
        const char* name;
        int patches;
    } cases[] = {
        {"4.11", "id=gus411\r\nname=Gravis UltraSound 4.11\r\npatches=190\r\nsource=1\r\n", "ULTRASND.INI", true,
         "Gravis UltraSound 4.11", 190},
        {"folder", "id=gusfolder\r\nname=x\r\n", "ultrasnd.ini", true, "Gravis UltraSound", 0},
        {"no ini", "id=gus411\r\n", "OTHER.INI", false, "", 0},
        {"other id", "id=gus500\r\n", "ULTRASND.INI", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewritten under the same name on each round, so the record and the error are the only
        // things that tell the cases apart.
        dir.Put("u.zip", ZipOf({{"version.txt", c.version}, {c.ini, "[sound]"}}));
        ImportedUltraSound record;
        std::string error;
        EXPECT_EQ(CheckUltraSoundImport(dir.Path("u.zip"), record, error), c.ok);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.patches, c.patches);
        EXPECT_EQ(error, c.ok ? ""
                              : "The imported UltraSound software is damaged or from a newer Korvane, import it "
                                "again: " +
                                    dir.Path("u.zip"));
    }
}

}  // namespace
