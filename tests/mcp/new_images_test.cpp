// The tools that make new image files: a blank floppy, a blank hard disk
// and a copy of a slot's disk. None of them may replace an existing file.

#include "tools_fixture.h"

using nlohmann::json;

namespace {

// Calls the image tools with real files under the fixture's path and checks both the JSON answer
// and what is left on disk. The refusal tests run tables of bad requests, then confirm that a file
// holding "keep me" is unchanged and that the refused target was not created. The success tests
// read the new image back through the machine or straight from the file. Table order matters
// little, but the steps before and after a table do, because they create the files whose presence
// is being tested.
class NewImagesTest : public ToolsTest {
protected:
    void WriteFile(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a tool opens the file. Binary mode keeps them unaltered.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static uintmax_t Size(const std::string& path) {
        std::error_code ec;
        // With an error_code, a missing file gives the largest uintmax_t instead of throwing, so
        // an exact size check fails normally.
        return std::filesystem::file_size(path, ec);
    }
    // A raw disk of `mb` MB whose every sector starts with its own number.
    std::string NumberedDisk(const std::string& name, uint32_t mb) {
        std::string bytes(static_cast<size_t>(mb) << 20, '\0');
        // One MB is 2048 sectors of 512 bytes, hence the shift by 11: 10 MB gives 20480 sectors.
        for (uint32_t lba = 0; lba < (mb << 11); ++lba) {
            bytes[lba * 512u] = static_cast<char>(lba & 0xFF);
            // Low byte first, so sector 0x1234 starts with 34 12. Two bytes keep the numbers
            // distinct up to 65536 sectors, which is 32 MB.
            bytes[lba * 512u + 1] = static_cast<char>(lba >> 8);
        }
        const std::string path = Path(name);
        WriteFile(path, bytes);
        return path;
    }
    // Compared as a whole object, so a refusal must carry the error text and no other field.
    json Error(const std::string& text) { return json::object({{"error", text}}); }
};

TEST_F(NewImagesTest, BlankFloppyRefusesBadRequestsAndNeverReplacesAFile) {
    const std::string existing = Path("old.img");
    WriteFile(existing, "keep me");
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"drive", 2}, {"file_path", Path("a.img")}}, "This machine has no drive 2"},
        {{{"drive", 0}, {"file_path", "relative.img"}}, "file_path must be an absolute path"},
        {{{"drive", 0}, {"file_path", ""}}, "file_path must be an absolute path"},
        {{{"drive", 0}, {"file_path", Path("a.dsk")}}, "file_path must end in .d77, .img or .ima"},
        {{{"drive", 0}, {"file_path", Path("a.img")}, {"formatted", false}},
         "An unformatted disk can only be saved as .d77"},
        // The existing file is refused before the type is looked at.
        {{{"drive", 0}, {"file_path", existing}, {"type", "1.44"}}, "A file already exists at " + existing},
        {{{"drive", 0}, {"file_path", Path("a.img")}, {"type", "1440KB"}}, "Unknown disk type: 1440KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(Call("create_blank_floppy", c.args), Error(c.error));
    }
    EXPECT_EQ(ReadFile(existing), "keep me");
    // Several cases share this path, so one check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(Path("a.img")));
    EXPECT_EQ(Call("get_media_info")["floppy_drives"][0].value("inserted", false), false);
}

TEST_F(NewImagesTest, BlankFloppyIsWrittenInTheNamedFormatAndInserted) {
    // The upper-case extension and the lower-case type below check that neither match depends on
    // case.
    const std::string raw = Path("BLANK.IMA");
    json made = Call("create_blank_floppy", {{"drive", 0}, {"file_path", raw}, {"type", "720kb"}});
    ASSERT_EQ(made.value("success", false), true) << made;
    EXPECT_EQ(made["type"], "720kb");
    EXPECT_EQ(made["formatted"], true);
    // 80 cylinders x 2 heads x 9 sectors x 512 bytes = 737280, with no header added to a raw
    // image.
    EXPECT_EQ(Size(raw), 737280u);
    // The inserted disk is the new one: a FAT12 boot sector with its signature.
    json boot = Call("read_floppy_sector", {{"drive", 0}, {"cylinder", 0}, {"head", 0}, {"sector", 1}});
    ASSERT_TRUE(boot.contains("data")) << boot;
    const std::string data = boot["data"];
    // The data is hex text with a space between bytes, so 8 characters are the first three bytes
    // and the last 5 are the final two.
    EXPECT_EQ(data.substr(0, 8), "EB 3C 90");
    EXPECT_EQ(data.substr(data.size() - 5), "55 AA");
    // In a raw image, cylinder 0, head 0, sector 1 sits at offset 0, so the file itself must begin
    // with the same bytes.
    EXPECT_EQ(ReadFile(raw).substr(0, 3), "\xEB\x3C\x90");

    // An unformatted disk goes to a D77 image whose tracks hold no sectors.
    const std::string d77 = Path("empty.d77");
    made = Call("create_blank_floppy", {{"drive", 1}, {"file_path", d77}, {"formatted", false}});
    ASSERT_EQ(made.value("success", false), true) << made;
    EXPECT_GT(Size(d77), 0u);
    // No sector is named, so the question is about the track as a whole.
    json track = Call("read_floppy_sector", {{"drive", 1}, {"cylinder", 0}, {"head", 0}});
    EXPECT_EQ(track["formatted"], false) << track;
    // A second call at the same path is refused and leaves the file alone.
    const std::string before = ReadFile(d77);
    EXPECT_EQ(Call("create_blank_floppy", {{"drive", 1}, {"file_path", d77}, {"formatted", false}}),
              Error("A file already exists at " + d77));
    EXPECT_EQ(ReadFile(d77), before);
}

TEST_F(NewImagesTest, AttachHardDiskChecksItsArguments) {
    const std::string existing = Path("old.hdd");
    WriteFile(existing, "keep me");
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"id", 4}, {"file_path", Path("a.hdd")}}, "id must be 0-3"},
        {{{"id", -1}, {"file_path", Path("a.hdd")}}, "id must be 0-3"},
        {{{"id", 0}, {"file_path", "disk.hdd"}}, "file_path must be an absolute path"},
        {{{"id", 0}, {"file_path", Path("a.hdd")}, {"create_size_mb", 0}}, "create_size_mb must be 1-2047"},
        {{{"id", 0}, {"file_path", Path("a.hdd")}, {"create_size_mb", 2048}}, "create_size_mb must be 1-2047"},
        {{{"id", 0}, {"file_path", existing}, {"create_size_mb", 40}}, "A file already exists at " + existing},
        {{{"id", 0}, {"file_path", Path("a.hdd")}, {"create_size_mb", 20}}, "A formatted disk needs 33 MB or more"},
        {{{"id", 0}, {"file_path", Path("missing.hdd")}}, "Failed to attach the hard disk image"},
    };
    // The last case gives no create_size_mb, so the tool tries to open an image that isn't there
    // instead of making one. The 20 MB case is refused because formatted was left out and a
    // formatted disk is assumed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(Call("attach_hard_disk", c.args), Error(c.error));
    }
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_FALSE(std::filesystem::exists(Path("a.hdd")));

    // The CD-ROM drive's position (secondary master here) is refused whatever
    // the path, after the path rule.
    emu_core->pending_config.cdrom_drive = 3;
    EXPECT_EQ(Call("attach_hard_disk", {{"id", 2}, {"file_path", "relative"}}),
              Error("file_path must be an absolute path"));
    // This path exists and would be refused for that too, so the answer shows that the drive
    // position is checked before the file.
    EXPECT_EQ(Call("attach_hard_disk", {{"id", 2}, {"file_path", existing}, {"create_size_mb", 40}}),
              Error("The CD-ROM drive is in position secondary master (id 2), attach to another id"));
}

TEST_F(NewImagesTest, BlankHardDiskIsCreatedAtItsSizeAndAttached) {
    const std::string path = Path("blank.hdd");
    // 20 MB is below the 33 MB that a formatted disk needs, so this request passes only with
    // formatted set to false.
    json made =
        Call("attach_hard_disk", {{"id", 1}, {"file_path", path}, {"create_size_mb", 20}, {"formatted", false}});
    ASSERT_EQ(made.value("success", false), true) << made;
    EXPECT_EQ(made["id"], 1);
    // 20 x 1048576 bytes, with nothing added for a header or footer.
    EXPECT_EQ(Size(path), 20971520u);
    // A running machine takes the disk at its next reset; either way the slot
    // names the new file.
    EXPECT_NE(made.dump().find(path), std::string::npos) << made;
}

TEST_F(NewImagesTest, SaveHardDiskCopiesTheDiskTheGuestSees) {
    const std::string source = NumberedDisk("source.img", 10);
    json attached = Call("attach_hard_disk", {{"id", 0}, {"file_path", source}});
    ASSERT_EQ(attached.value("success", false), true) << attached;
    ASSERT_TRUE(emu_power_on());  // a running machine took the disk at its reset

    const std::string copy = Path("COPY.HDD");
    json saved = Call("save_hard_disk", {{"id", 0}, {"file_path", copy}});
    ASSERT_EQ(saved.value("success", false), true) << saved;
    EXPECT_EQ(saved["blocks"], 20480);
    EXPECT_FALSE(saved.contains("warning"));
    // Each sector of the source carries its number, so a skipped, repeated or misplaced sector in
    // the copy would show up here.
    EXPECT_EQ(ReadFile(copy), ReadFile(source));

    const std::string existing = Path("old.img");
    WriteFile(existing, "keep me");
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"id", 4}, {"file_path", Path("b.img")}}, "id must be 0-3"},
        {{{"id", 0}, {"file_path", "b.img"}}, "file_path must be an absolute path"},
        {{{"id", 0}, {"file_path", Path("b.vhd")}}, "file_path must end in .hdd or .img"},
        {{{"id", 0}, {"file_path", existing}}, "A file already exists at " + existing},
        {{{"id", 0}, {"file_path", copy}}, "A file already exists at " + copy},
        {{{"id", 1}, {"file_path", Path("b.img")}, {"descriptor", true}},
         "descriptor needs an open game and its C:, id 0"},
        {{{"id", 0}, {"file_path", Path("b.img")}, {"descriptor", true}},
         "descriptor needs an open game and its C:, id 0"},
        {{{"id", 3}, {"file_path", Path("b.img")}},
         "Failed to save the hard disk image: There is no hard disk to save."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // The copy saved above is one of the refused targets, so a second save cannot overwrite
        // the tool's own earlier output either.
        EXPECT_EQ(Call("save_hard_disk", c.args), Error(c.error));
    }
    EXPECT_EQ(ReadFile(existing), "keep me");
    // Also covers the empty slot, id 3: that save fails after the path has been accepted, and it
    // must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(Path("b.img")));
}

// Detaching an empty slot is a success with attached false, not an error.
TEST_F(NewImagesTest, DetachAnswersTheSlot) {
    json empty = Call("detach_hard_disk", {{"id", 3}});
    EXPECT_EQ(empty["success"], true) << empty;
    EXPECT_EQ(empty["attached"], false);
    EXPECT_EQ(empty["id"], 3);
}

}  // namespace
