// Floppy disk sets (ZIP files of images, D77 files holding several disks,
// playlists) and the drive operations built on them: which disk goes where,
// preloads, and blank disks that DOS tools read back.
#include <unistd.h>

#include <cstring>
#include <functional>

#include "front/config.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

// 2880 sectors of 512 bytes, the size of a raw 1.44 MB image.
constexpr size_t k1440 = 1474560;

// Builds disk images, ZIP files and playlists in the test's folder, then drives the front's floppy
// calls with them. The results are read from three sides: Info asks the front, Disk looks at the
// controller's own drive, and Logged returns the text a call printed. Drive numbers are zero-based
// in the calls but one-based in the log, so index 0 is "Floppy 1".
class FloppySetTest : public EmuTest {
protected:
    // A raw 1.44 MB image whose first byte tells the disks apart; `boot`
    // puts the boot signature at the end of its first sector.
    std::string RawImage(uint8_t id, bool boot = false) {
        std::string bytes(k1440, '\xF6');
        bytes[0] = (char)id;
        if (boot) {
            bytes[510] = '\x55';
            bytes[511] = '\xAA';
        } else {
            bytes[510] = bytes[511] = 0;
        }
        return bytes;
    }
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = Path(name);
        WriteWhole(path, bytes);
        return path;
    }
    // A ZIP of the given members, made by Python's zipfile.
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
        // Members are written in the order of the vector, so an index in the vector is also the
        // member's position in the ZIP. Tests that compare member or current_disk rely on this.
        for (size_t i = 0; i < members.size(); ++i) {
            // These scratch files are overwritten by the next call, which does no harm because the
            // earlier ZIP already holds their data.
            std::string member = Path("member" + std::to_string(i));
            WriteWhole(member, members[i].second);
            // The second argument is the name inside the archive, so "DISK2/DISK2.IMG" can be
            // stored from a scratch file called member1. Names are put between single quotes and
            // must not contain one.
            script += "z.write('" + member + "','" + members[i].first + "')\n";
        }
        script += "z.close()\n";
        std::string py = File("make_zip.py", script);
        std::string zip = Path(name);
        // The paths reach the shell unquoted, so they must be free of spaces. A failed script
        // marks the test as failed but still returns the path.
        EXPECT_EQ(system(("python3 " + py + " " + zip).c_str()), 0);
        return zip;
    }
    // Two D77 disks end to end; `names` labels them in their headers.
    std::string TwoDiskD77(const std::string& name, const char* first, const char* second, bool same = false) {
        std::vector<uint8_t> a = FloppyDisk::MakeBlank(3, true);
        std::vector<uint8_t> b = FloppyDisk::MakeBlank(3, true);
        // The XOR with a nonzero value is certain to change the byte, so the two disks differ in
        // content even when their labels match. With `same` set, only the labels can tell them
        // apart.
        if (!same) b.back() ^= 0x5A;  // the last sector's data
        // At most 16 bytes are copied and a shorter name is padded with zeros, so an empty name
        // clears the label.
        std::strncpy((char*)a.data(), first, 16);
        std::strncpy((char*)b.data(), second, 16);
        // The length is passed explicitly because the image contains zero bytes that would end a C
        // string early.
        std::string bytes((const char*)a.data(), a.size());
        bytes.append((const char*)b.data(), b.size());
        return File(name, bytes);
    }
    std::vector<std::string> Titles(const std::vector<DiskSetEntry>& set) {
        std::vector<std::string> out;
        for (const DiskSetEntry& e : set) out.push_back(e.title);
        return out;
    }
    // This is a reference to the live drive, so a write through it changes the inserted disk
    // itself.
    FloppyDisk& Disk(int d) { return CoreDevices(emu_core).floppy->disks[d]; }
    FloppyDriveInfo Info(int d) {
        FloppyDriveInfo info;
        EXPECT_TRUE(emu_floppy_get_drive_info(d, info));
        return info;
    }
    // What the call logs, with the log switched on for it.
    std::string Logged(const std::function<void()>& call) {
        // Only one capture of standard output can be active, so calls to this helper must not be
        // nested. An ASSERT that fails inside the callback leaves only the callback, and the log
        // is still switched off again.
        log_quiet = false;
        testing::internal::CaptureStdout();
        call();
        std::string text = testing::internal::GetCapturedStdout();
        log_quiet = true;
        return text;
    }
};

TEST_F(FloppySetTest, PathsBecomeSetsWithTitles) {
    std::string zip4 = Zip("four.zip", {{"DISK1.IMG", RawImage(1)},
                                        {"DISK2/DISK2.IMG", RawImage(2)},
                                        {"DISK3.IMG", RawImage(3)},
                                        {"DISK4.IMG", RawImage(4)}});
    // A ZIP with a single image is titled after the archive, while one with several uses the base
    // names of its members.
    std::string zip1 = Zip("single.zip", {{"ONLY.IMG", RawImage(5)}});
    std::string plain = TwoDiskD77("plain.d77", "", "");
    std::string named = TwoDiskD77("named.d77", "GAME A", "GAME B");
    std::string img = File("one.img", RawImage(6));
    File("notes.txt", "not a disk\n");
    std::string list = File("set.m3u", "one.img\nnotes.txt\nplain.d77\n");
    std::string skipped_only = File("nothing.m3u", "notes.txt\n");

    struct Case {
        std::string path;
        std::vector<std::string> titles;
    } cases[] = {
        {zip4, {"DISK1.IMG", "DISK2.IMG", "DISK3.IMG", "DISK4.IMG"}},
        {zip1, {"single.zip"}},
        {plain, {"plain.d77 (Disk 1)", "plain.d77 (Disk 2)"}},
        {named, {"named.d77 (Disk 1: GAME A)", "named.d77 (Disk 2: GAME B)"}},
        {img, {"one.img"}},
        {list, {"one.img", "plain.d77 (Disk 1)", "plain.d77 (Disk 2)"}},
        {skipped_only, {}},
    };
    for (const Case& c : cases) {
        std::vector<DiskSetEntry> set;
        // Parsing succeeds exactly when a row expects titles. The text file in set.m3u is passed
        // over and the three disks around it remain, but nothing.m3u is left with no disk and
        // fails.
        EXPECT_EQ(emu_floppy_parse_playlist(c.path.c_str(), set), !c.titles.empty()) << c.path;
        EXPECT_EQ(Titles(set), c.titles) << c.path;
    }
    std::vector<DiskSetEntry> set;
    ASSERT_TRUE(emu_floppy_parse_playlist(zip4.c_str(), set));
    // `member` counts images within a ZIP and `disk` counts disks within one D77 file, both from
    // zero.
    EXPECT_EQ(set[2].member, 2);
    ASSERT_TRUE(emu_floppy_parse_playlist(plain.c_str(), set));
    EXPECT_EQ(set[1].disk, 1);
}

TEST_F(FloppySetTest, NestedPlaylistsAndForeignEntries) {
    File("a.img", RawImage(1));
    File("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    std::string inner = File("inner.m3u", "a.img\n");
    std::string outer = File("outer.m3u", "a.img\ninner.m3u\n");
    std::string with_cd = File("cd.m3u", "a.img\ngame.cue\n");

    // A floppy playlist may name playlists (passed over by the test) but not a CD.
    EXPECT_TRUE(emu_floppy_is_floppy_file(outer.c_str()));
    EXPECT_FALSE(emu_floppy_is_floppy_file(with_cd.c_str()));
    EXPECT_TRUE(emu_floppy_is_floppy_file(inner.c_str()));

    std::vector<DiskSetEntry> set;
    // The name check above accepts this list, but parsing is stricter: a nested playlist fails the
    // whole list, and even the good a.img before it is not kept.
    std::string log = Logged([&] { EXPECT_FALSE(emu_floppy_parse_playlist(outer.c_str(), set)); });
    EXPECT_NE(log.find("Playlist entry is missing or not a floppy image: " + Path("inner.m3u")), std::string::npos)
        << log;
    EXPECT_TRUE(set.empty());
    log = Logged([&] { EXPECT_FALSE(emu_floppy_insert(0, outer.c_str(), false, false)); });
    EXPECT_NE(log.find("Not a floppy disk image: " + outer), std::string::npos) << log;
    EXPECT_FALSE(Disk(0).present);
}

TEST_F(FloppySetTest, InsertStartsPastTheDiskInTheOtherDrive) {
    File("d1.img", RawImage(1));
    File("d2.img", RawImage(2));
    File("d3.img", RawImage(3));
    std::string three = File("three.m3u", "d1.img\nd2.img\nd3.img\n");
    std::string two = File("two.m3u", "d1.img\nd2.img\n");

    // Drive 2 is filled first and takes d1.img at index 0. The same list in drive 1 then starts at
    // index 1, because index 0 is in use.
    ASSERT_TRUE(emu_floppy_insert(1, three.c_str(), false, false));
    EXPECT_EQ(Info(1).current_disk, 0);
    EXPECT_EQ(Info(1).disk_count, 3);
    std::string log = Logged([&] { ASSERT_TRUE(emu_floppy_insert(0, three.c_str(), false, false)); });
    EXPECT_NE(log.find("Floppy 1: " + three), std::string::npos) << log;
    EXPECT_EQ(Info(0).current_disk, 1);
    EXPECT_TRUE(Disk(0).present);

    // Changing disks within the set: the other drive's disk is refused.
    log = Logged([&] { EXPECT_FALSE(emu_floppy_load_disk(0, 0, false)); });
    EXPECT_NE(log.find("This disk is already in floppy drive 2: " + Path("d1.img")), std::string::npos) << log;
    EXPECT_EQ(Info(0).current_disk, 1);
    ASSERT_TRUE(emu_floppy_load_disk(0, 2, false));
    EXPECT_EQ(Info(0).current_disk, 2);
    EXPECT_STREQ(Info(0).image_path, Path("d3.img").c_str());
    EXPECT_EQ(emu_floppy_get_set_disk_name(0, 2), "d3.img");
    // The set has indexes 0 to 2, and an index past the end gives an empty name.
    EXPECT_EQ(emu_floppy_get_set_disk_name(0, 3), "");

    // Every disk but the last is in drive 2: drive 1 gets the last.
    ASSERT_TRUE(emu_floppy_eject(0, true));
    // Drive 2 got d1.img through another playlist, so the clash is found by the disk and not by
    // the list it came from.
    ASSERT_TRUE(emu_floppy_insert(0, two.c_str(), false, false));
    EXPECT_EQ(Info(0).current_disk, 1);

    // A failed change of set leaves the drive's set as it was.
    std::vector<DiskSetEntry> bad(1);
    // The new set would have one disk, so a count still at 2 shows that the old set was not
    // replaced before the image failed to open.
    bad[0].path = Path("missing.img");
    EXPECT_FALSE(emu_floppy_insert_set_disk(0, bad, 0, false));
    EXPECT_EQ(Info(0).disk_count, 2);
    EXPECT_EQ(Info(0).current_disk, 1);
}

TEST_F(FloppySetTest, InsertBothFillsTheSecondDrive) {
    std::string two = TwoDiskD77("two.d77", "", "");
    std::string one = File("one.img", RawImage(9));
    std::string log = Logged([&] {
        bool second = false;
        ASSERT_TRUE(emu_floppy_insert_both(two.c_str(), false, &second));
        EXPECT_TRUE(second);
    });
    EXPECT_NE(log.find("Floppy 1: " + two), std::string::npos) << log;
    EXPECT_NE(log.find("Floppy 2: " + two), std::string::npos) << log;
    EXPECT_EQ(Info(0).current_disk, 0);
    EXPECT_EQ(Info(1).current_disk, 1);

    // A one-disk set empties drive 2.
    bool second = true;
    ASSERT_TRUE(emu_floppy_insert_both(one.c_str(), true, &second));
    EXPECT_FALSE(second);
    EXPECT_TRUE(Disk(0).present);
    EXPECT_FALSE(Disk(1).present);

    // In a ZIP the first bootable image goes first, the next one beside it.
    std::string zip =
        Zip("boot.zip",
            {{"A.IMG", RawImage(1)}, {"B.IMG", RawImage(2, true)}, {"C.IMG", RawImage(3)}, {"D.IMG", RawImage(4)}});
    // B.IMG at index 1 is the only image with a boot signature, so it goes to drive 1 and C.IMG at
    // index 2 to drive 2. A.IMG is passed over although it comes first.
    ASSERT_TRUE(emu_floppy_insert_both(zip.c_str(), true, &second));
    EXPECT_EQ(Info(0).current_disk, 1);
    EXPECT_EQ(Info(1).current_disk, 2);
    EXPECT_TRUE(Disk(1).present);

    // A machine with one floppy drive leaves drive 2 alone.
    ASSERT_TRUE(emu_floppy_eject(0, true));
    ASSERT_TRUE(emu_floppy_eject(1, true));
    // The pending and the running configuration are both set, so they agree on a single drive.
    emu_core->pending_config.floppy_drives = 1;
    emu_core->running_config.floppy_drives = 1;
    ASSERT_TRUE(emu_floppy_insert_both(two.c_str(), true, &second));
    EXPECT_FALSE(second);
    EXPECT_FALSE(Disk(1).present);
}

TEST_F(FloppySetTest, IdenticalDisksOfOneFileGetTheirOwnWorkingCopies) {
    config_floppy.RememberChanges = 2;
    // With identical images in one file, neither the path nor the content separates the disks. The
    // second one's working copy is told apart by the ".2" in its name.
    std::string same = TwoDiskD77("same.d77", "", "", true);
    bool second = false;
    ASSERT_TRUE(emu_floppy_insert_both(same.c_str(), false, &second));
    ASSERT_TRUE(second);
    std::string first_copy = Info(0).save_path, second_copy = Info(1).save_path;
    EXPECT_NE(first_copy, second_copy);
    EXPECT_EQ(first_copy.find(".2.korvane.d77"), std::string::npos) << first_copy;
    EXPECT_NE(second_copy.find(".2.korvane.d77"), std::string::npos) << second_copy;

    // The second disk's changes come back from its own copy only.
    ASSERT_TRUE(Disk(1).WriteByte((uint32_t)Disk(1).image.size() - 1, 0x77));
    // Both drives are ejected before the set goes in again, so the changed byte has to come back
    // from the saved copy and not from a disk still in the drive.
    ASSERT_TRUE(emu_floppy_eject(1, false));
    ASSERT_TRUE(emu_floppy_eject(0, false));
    ASSERT_TRUE(emu_floppy_insert_both(same.c_str(), false, &second));
    EXPECT_EQ(Disk(1).image.back(), 0x77);
    EXPECT_NE(Disk(0).image.back(), 0x77);
}

TEST_F(FloppySetTest, APreloadedSetNeedsNoFiles) {
    std::string a = File("a.img", RawImage(1));
    std::string b = File("b.img", RawImage(2));
    std::string list = File("ab.m3u", "a.img\nb.img\n");
    // The preload belongs to drive index 0 alone, which is why the last insertion, into index 1,
    // cannot use it.
    emu_floppy_load_playlist(0, list.c_str());
    ASSERT_TRUE(emu_floppy_preload(0)->parsed);
    ASSERT_EQ(emu_floppy_preload(0)->disks.size(), 2u);
    // The files may go only after the preload is complete. From here on a successful insertion
    // cannot have read them.
    unlink(a.c_str());
    unlink(b.c_str());
    unlink(list.c_str());

    // Both disks come out of memory; the insertion uses the preload up.
    ASSERT_TRUE(emu_floppy_insert(0, list.c_str(), false, false));
    EXPECT_EQ(Info(0).disk_count, 2);
    EXPECT_STREQ(Info(0).image_path, a.c_str());
    EXPECT_TRUE(emu_floppy_preload(0)->entries.empty());
    // Without the preload the same path is read again, and is gone.
    EXPECT_FALSE(emu_floppy_insert(1, list.c_str(), false, false));
}

TEST_F(FloppySetTest, BlankDisksReadInDosTools) {
    // `made` is the expected result of the call, and a size of 0 means that the file's size is not
    // compared. The raw sizes are whole sectors: 368640 is 720 times 512, and 2949120 is 5760
    // times 512.
    struct Case {
        const char* name;
        int type;
        bool formatted;
        bool made;
        size_t size;
    } cases[] = {
        {"b360.img", 0, true, true, 368640},    {"b1440.ima", 3, true, true, 1474560},
        {"b2880.img", 4, true, true, 2949120},  {"raw_unformatted.img", 3, false, false, 0},
        {"unformatted.d77", 1, false, true, 0}, {"formatted.d77", 2, true, true, 0},
    };
    for (const Case& c : cases) {
        std::string path = Path(c.name);
        std::string log = Logged(
            [&] { EXPECT_EQ(emu_floppy_create_blank(0, path.c_str(), c.type, c.formatted, true), c.made) << c.name; });
        // A refused request must not leave a file behind either.
        EXPECT_EQ(PathExists(path), c.made) << c.name;
        if (!c.made) {
            EXPECT_NE(log.find("An unformatted disk can only be saved as D77: " + path), std::string::npos) << log;
            continue;
        }
        EXPECT_TRUE(Disk(0).present) << c.name;
        EXPECT_STREQ(Info(0).image_path, path.c_str());
        if (c.size) {
            EXPECT_EQ(ReadWhole(path).size(), c.size) << c.name;
        }
        // D77 rows have size 0 and so skip this step, as mtools expects a raw image.
        if (c.formatted && c.size) {
            // The variable relaxes mtools' own sanity checks. A listing of the root folder must
            // still succeed, which needs a readable FAT file system.
            std::string cmd = "MTOOLS_SKIP_CHECK=1 mdir -i " + path + " ::/ >/dev/null 2>&1";
            EXPECT_EQ(system(cmd.c_str()), 0) << c.name;
        }
    }
    // An existing file is never replaced, nor is the other drive's image.
    std::string kept = File("kept.img", RawImage(3));
    // The whole content is compared afterwards, so a refusal that had already cut or overwritten
    // the file would show.
    EXPECT_FALSE(emu_floppy_create_blank(1, kept.c_str(), 3, true, true));
    EXPECT_EQ(ReadWhole(kept), RawImage(3));
}

}  // namespace
