// Save states, screenshots and media loading through the tools.

#include <zip.h>

#include <cstring>

#include "drive/floppy_set.h"
#include "tools_fixture.h"

using nlohmann::json;

namespace {

// Sends tool calls through the fixtures as a client would and compares the JSON answers, then
// checks the effect in memory, in files or in the machine's globals. Most tools answer within
// Call. A media load answers after its job has run, so those tests queue the call and pump
// mcp_update step by step, or use CallAfterLoad. The helpers decode a screenshot, read its PNG
// header and build the disk archives. Settings such as the ZIP limits are shared by the whole
// process, so the test that changes them puts them back.
constexpr size_t kTrailerBytes = 200;

// Shifts six bits in per character and takes a byte out whenever eight or more are waiting. "QUJD"
// has the values 16, 20, 9 and 3: the second character completes 0x41, the third 0x42 and the
// fourth 0x43, which is "ABC".
std::vector<uint8_t> DecodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        // Skips padding and line breaks. Fewer than eight bits left at the end are dropped, as
        // padded text requires.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // The cast keeps the low eight bits, so bits already written out need not be cleared
            // from the accumulator.
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

uint32_t BigEndian32(const uint8_t* p) {
    // PNG numbers have their highest byte first: 00 00 02 80 is 640. The casts come before the
    // shifts because a byte of 0x80 or more, shifted by 24 as an int, would not fit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST_F(ToolsTest, StateFileRoundTripRestoresMemory) {
    for (int i = 0; i < 3; ++i) emu_update();
    // The offset is hexadecimal text, and the eight bytes are a pattern that is looked for again
    // after the load.
    Call("write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", "4B52565445535421"}});
    const std::string first = Path("one.state"), second = Path("two.state");
    json saved = Call("save_state", {{"file_path", first}});
    ASSERT_EQ(saved, json::object({{"success", true}, {"file_path", first}})) << saved;
    // No frame runs between the two saves, or the machine would have moved on and the bodies could
    // differ.
    json again = Call("save_state", {{"file_path", second}});
    ASSERT_EQ(again.value("success", false), true) << again;
    // The same machine twice: the bodies match byte for byte (the trailer
    // carries the time of the save).
    std::string a = ReadFile(first), b = ReadFile(second);
    // Also protects the subtraction below, which is unsigned and would wrap for a shorter file.
    ASSERT_GT(a.size(), kTrailerBytes);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, a.size() - kTrailerBytes, b, 0, b.size() - kTrailerBytes), 0);

    // Wipes the pattern, so that finding it at the end proves that it came from the file.
    Call("write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", "0000000000000000"}});
    json loaded = Call("load_state", {{"file_path", first}});
    ASSERT_EQ(loaded.value("success", false), true) << loaded;
    EXPECT_EQ(loaded["file_path"], first);
    // Either value is accepted; the test asks just for the field and its type.
    EXPECT_TRUE(loaded["frame_restored"].is_boolean());
    EXPECT_FALSE(loaded.contains("hard_disks_changed"));
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 8}})["data"], "4B 52 56 54 45 53 54 21");
}

TEST_F(ToolsTest, StateToolsRefuseCallerPathsThatAreNotSafe) {
    // This file exists before the calls are made, so that save_state has something it must refuse
    // to overwrite.
    const std::string existing = Path("keep.state");
    { std::ofstream(existing) << "precious"; }
    struct Case {
        const char* tool;
        json args;
        std::string error;
    } cases[] = {
        {"save_state", {{"file_path", "relative.state"}}, "file_path must be an absolute path"},
        {"save_state", {{"file_path", "C:\\x.state"}}, "file_path must be an absolute path"},
        {"load_state", {{"file_path", "x.state"}}, "file_path must be an absolute path"},
        {"save_state", {{"file_path", ""}}, "File path is required"},
        {"save_state", {{"file_path", existing}}, "A file already exists at " + existing},
        {"load_state",
         {{"file_path", Path("missing.state")}},
         "Failed to load state file: Save state file doesn't exist: " + Path("missing.state")},
        {"save_state", {{"slot", 1}, {"file_path", "/x"}}, "Give slot or file_path, not both"},
    };
    for (const Case& c : cases) {
        // Compares the whole object, so an answer with any field beside the error fails too.
        EXPECT_EQ(Call(c.tool, c.args), json::object({{"error", c.error}})) << c.tool << " " << c.args;
    }
    // The refusal must also have left the content as it was.
    EXPECT_EQ(ReadFile(existing), "precious");

    EXPECT_EQ(Call("load_state", {{"slot", 3}}), json::object({{"error", "Save state slot is empty"}}));
    // SaveSlot counts from 0 and the tools from 1, so slot 3 is stored as 2. The failed load has
    // still moved the selection.
    EXPECT_EQ(config_emulator.SaveSlot, 2);  // the slot stays selected
    json listed = Call("list_save_state_slots");
    EXPECT_EQ(listed["current_slot"], 3);
    // All five slots are listed as empty: neither the refused saves nor the failed load created
    // one.
    EXPECT_EQ(listed["empty_slots"], json({1, 2, 3, 4, 5}));
}

TEST_F(ToolsTest, StateSlotsSaveListAndLoad) {
    emu_update();
    json saved = Call("save_state", {{"slot", 2}});
    ASSERT_EQ(saved.value("success", false), true) << saved;
    EXPECT_EQ(saved["slot"], 2);
    json listed = Call("list_save_state_slots");
    // Used slots appear in "slots" and the others in "empty_slots", so one save gives one entry
    // here and four numbers there.
    ASSERT_EQ(listed["slots"].size(), 1u) << listed;
    EXPECT_EQ(listed["slots"][0]["slot"], 2);
    EXPECT_EQ(listed["slots"][0]["valid"], true);
    EXPECT_EQ(listed["empty_slots"], json({1, 3, 4, 5}));
    // With no arguments the selected slot is loaded, and the save above selected slot 2.
    json loaded = Call("load_state");
    EXPECT_EQ(loaded.value("success", false), true) << loaded;
    EXPECT_EQ(loaded["slot"], 2);
}

TEST_F(ToolsTest, ScreenshotIsAPngOfTheToolsSize) {
    emu_update();
    json shot = Call("get_screenshot");
    ASSERT_EQ(last_is_image_, true) << shot.dump().substr(0, 200);
    EXPECT_EQ(shot["mimeType"], "image/png");
    std::vector<uint8_t> png = DecodeBase64(shot["data"]);
    // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13 and
    // checksum 4. The fixed offsets read below all lie within them.
    ASSERT_GT(png.size(), 33u);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
    // The chunk's type follows the signature and the 4-byte length, at offset 12. Its data starts
    // at 16 with the width, and the height is at 20.
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(BigEndian32(png.data() + 16), shot["width"].get<uint32_t>());
    EXPECT_EQ(BigEndian32(png.data() + 20), shot["height"].get<uint32_t>());

    // Done last, since the checks above need a running machine.
    emu_power_off();
    EXPECT_EQ(Call("get_screenshot"), json::object({{"error", "Emulator is powered off"}}));
}

TEST_F(ToolsTest, LoadMediaChecksThePathAndAnswersAfterTheLoad) {
    const std::string text = Path("notes.txt");
    { std::ofstream(text) << "x"; }
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"file_path", ""}}, "File path is required"},
        {{{"file_path", "disk.img"}}, "file_path must be an absolute path"},
        {{{"file_path", "C:\\disk.img"}}, "file_path must be an absolute path"},
        {{{"file_path", Path("none.img")}}, "File not found: " + Path("none.img")},
        {{{"file_path", text}},
         "Not supported media: notes.txt is not a CD image, floppy or hard disk image, game descriptor, folder, ZIP or "
         "DOS program"},
    };
    for (const Case& c : cases) {
        // These calls are refused at once, before any load is started, so plain Call is enough.
        EXPECT_EQ(Call("load_media", c.args), json::object({{"error", c.error}})) << c.args;
    }

    const std::string floppy = Path("boot.img");
    {
        std::ofstream out(floppy, std::ios::binary);
        // 80 cylinders, 2 heads, 18 sectors and 512 bytes make 1474560, the size of a 1.44 MB
        // disk.
        std::string image(1474560, '\0');
        // 0x55 and 0xAA at the end of the first sector are the usual mark of a boot sector.
        image[510] = 0x55;
        image[511] = static_cast<char>(0xAA);
        out << image;
    }
    // Queue leaves the pumping to the test, which can then see that the first mcp_update gives no
    // answer and the second one does.
    Queue("load_media", {{"file_path", floppy}, {"stop_at_start", true}});
    mcp_update();
    EXPECT_TRUE(TakeAnswer().is_null());  // answered once the load is done
    mcp_update();
    json done = TakeAnswer();
    // The machine was already on, so stop_at_start has no effect and paused is false. The path
    // goes into the JSON text unescaped and must not hold quotes or backslashes.
    EXPECT_EQ(done, json::parse(R"({"drive":0,"file_path":")" + floppy + R"(","paused":false,"success":true})"))
        << done;

    // On a machine that is off the load starts it, stopped before the first
    // instruction when asked.
    emu_power_off();
    Queue("load_media", {{"file_path", floppy}, {"stop_at_start", true}});
    mcp_update();
    // The first pump already turns the machine on; the answer still waits for the next one.
    EXPECT_TRUE(emu_core->powered);
    mcp_update();
    done = TakeAnswer();
    EXPECT_EQ(done["paused"], true) << done;
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    EXPECT_TRUE(config_debug.Debug);
}

}  // namespace

namespace {

TEST_F(NoMediaTest, FloppySectorsReadFromTheInsertedImage) {
    const std::string floppy = Path("data.img");
    {
        std::string image(1474560, '\0');
        // The sector holds 00 to FF twice, so its first bytes read back as 00 01 02 03.
        for (int i = 0; i < 512; ++i) image[i] = static_cast<char>(i & 0xFF);
        image[512 * 17] = 0x5A;  // cylinder 0, head 0, sector 18
        std::ofstream(floppy, std::ios::binary) << image;
    }
    // The refused path must leave the drive empty, which the two readiness checks after it
    // confirm.
    EXPECT_EQ(Call("insert_floppy", {{"drive", 0}, {"file_path", "data.img"}}),
              json::object({{"error", "file_path must be an absolute path"}}));
    EXPECT_EQ(Call("get_media_info")["ready"], false);
    EXPECT_EQ(Call("debug_get_status")["media_ready"], false);
    json inserted = Call("insert_floppy", {{"drive", 0}, {"file_path", floppy}});
    ASSERT_EQ(inserted.value("success", false), true) << inserted;

    // A floppy is a medium to run although the media loader (which holds
    // CDs) is empty: the file fields stay the loader's.
    json info = Call("get_media_info");
    EXPECT_EQ(info["ready"], true);
    EXPECT_EQ(info["file_path"], "");
    EXPECT_EQ(Call("debug_get_status")["media_ready"], true);
    ASSERT_EQ(info["floppy_drives"].size(), 2u) << info;
    EXPECT_EQ(info["floppy_drives"][0]["inserted"], true);
    EXPECT_EQ(info["floppy_drives"][0]["file_path"], floppy);
    EXPECT_EQ(info["floppy_drives"][0]["media"], "2HD");
    EXPECT_EQ(info["floppy_drives"][0]["geometry"],
              json::parse(R"({"cylinders":80,"heads":2,"sectors":18,"sector_size":512,"total_size":1474560,)"
                          R"("mixed":false})"));
    // An empty drive is still listed, but without a geometry.
    EXPECT_EQ(info["floppy_drives"][1].contains("geometry"), false);
    EXPECT_EQ(info["firmware"].size(), 2u);
    EXPECT_EQ(info["firmware"][0]["type"], "System BIOS");
    EXPECT_EQ(info["hard_disks"].size(), 4u);
    // All four IDs are reported, and a free one has no fields beyond these two.
    EXPECT_EQ(info["hard_disks"][3], json::parse(R"({"attached":false,"id":3})"));

    // Without a sector number the answer describes the track and lists its sectors; with one, as
    // below, it returns that sector's data.
    json track = Call("read_floppy_sector", {{"drive", 0}, {"cylinder", 0}, {"head", 0}});
    ASSERT_EQ(track["formatted"], true) << track;
    EXPECT_EQ(track["sectors"].size(), 18u);
    EXPECT_EQ(track["sectors"][0]["r"], "01");
    // r and n are hexadecimal text from the sector's ID. The size is 128 shifted left by n, so 2
    // stands for 512 bytes.
    EXPECT_EQ(track["sectors"][0]["n"], "02");
    EXPECT_EQ(track["sectors"][0]["status"], "ok");

    json first = Call("read_floppy_sector", {{"drive", 0}, {"cylinder", 0}, {"head", 0}, {"sector", 1}});
    EXPECT_EQ(first["size"], 512);
    EXPECT_EQ(first["data"].get<std::string>().substr(0, 11), "00 01 02 03");
    json last = Call("read_floppy_sector", {{"drive", 0}, {"cylinder", 0}, {"head", 0}, {"sector", 18}});
    EXPECT_EQ(last["data"].get<std::string>().substr(0, 2), "5A");

    // One past the last sector of the track. The message gives the number in decimal and in
    // hexadecimal, 19 and 0x13.
    EXPECT_EQ(Call("read_floppy_sector", {{"drive", 0}, {"cylinder", 0}, {"head", 0}, {"sector", 19}}),
              json::object({{"error", "Sector 19 (R=0x13) not found on that track"}}));
    EXPECT_EQ(Call("read_floppy_sector", {{"drive", 1}, {"cylinder", 0}, {"head", 0}}),
              json::object({{"error", "No disk in drive 1"}}));
    EXPECT_EQ(Call("eject_floppy", {{"drive", 0}}), json::parse(R"({"drive":0,"success":true})"));
    // A second eject finds the drive empty and is an error, not a silent success.
    EXPECT_EQ(Call("eject_floppy", {{"drive", 0}}), json::object({{"error", "No disk in drive 0"}}));
    EXPECT_EQ(Call("get_media_info")["ready"], false);
    for (std::string& row : config_emulator.RecentROM) row.clear();
    // All rows but this one are empty. The answer skips the empty ones and keeps the row's own
    // index, 3, while the count is 1.
    config_emulator.RecentROM[3] = "/cd/game.iso";
    json recent = Call("list_recent_media");
    EXPECT_EQ(recent["recent_media"],
              json::parse(R"([{"file_name":"game.iso","file_path":"/cd/game.iso","index":3}])"));
    EXPECT_EQ(recent["count"], 1);
    EXPECT_EQ(Call("read_hard_disk_sector", {{"id", 0}, {"lba", 0}}),
              json::object({{"error", "No hard disk on ID 0"}}));
}

}  // namespace

namespace {

// A ZIP of `members` small data files and one 1.44 MB floppy image.
void MakeFloppyZip(const std::string& path, int members) {
    // libzip does not copy these buffers; it reads them when the archive is closed. They are
    // static so that they outlive every source made from them.
    static const std::string data(2048, 'd');
    static const std::string image(1474560, '\0');
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < members; ++i) {
        const std::string name = "DATA" + std::to_string(i) + ".BIN";
        ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0), 0);
    }
    // Added after all the data files, so a search in archive order meets the disk last.
    ASSERT_GE(zip_file_add(z, "disk.img", zip_source_buffer(z, image.data(), image.size(), 0), 0), 0);
    // The archive is written here, so a failure to read a source or write the file shows at this
    // point.
    ASSERT_EQ(zip_close(z), 0);
}

TEST_F(NoMediaTest, FloppyZipsAreLookedThroughOnTheMediaThreadWithinBounds) {
    const ZipProbeLimits saved = GetZipProbeLimits();
    // The call is answered once the media job has run, not by the pump alone.
    auto insert = [&](const json& args) { return CallAfterLoad("insert_floppy", args); };
    const std::string zip = Path("set.zip");
    // 40 data files and the disk make 41 members, which the limits in force at the start allow.
    MakeFloppyZip(zip, 40);
    json inserted = insert({{"drive", 0}, {"file_path", zip}});
    ASSERT_EQ(inserted.value("success", false), true) << inserted;
    EXPECT_EQ(inserted["file_path"], zip);
    json info = Call("get_media_info");
    EXPECT_EQ(info["floppy_drives"][0]["file_path"], zip) << info;
    // Just the floppy image counts as a disk; the 40 data files do not.
    EXPECT_EQ(info["floppy_drives"][0]["disk_count"], 1);
    // The disk's name in its set, as the Drives menu lists it.
    EXPECT_EQ(info["floppy_drives"][0]["disk_name"], emu_floppy_get_set_disk_name(0, 0)) << info;

    // A bound that the archive passes answers with the reason, at once usable.
    SetZipProbeLimits({10, saved.probe_bytes});
    json refused = insert({{"drive", 1}, {"file_path", zip}});
    // Put back right after the call, before any check, as the limits apply to the whole process.
    SetZipProbeLimits(saved);
    EXPECT_EQ(refused.value("error", ""),
              "Failed to insert the floppy image: The ZIP holds 41 members; at most 10 are looked through for floppy "
              "images")
        << refused;
    EXPECT_TRUE(last_is_error_);
    // The refused archive must leave drive 1 empty.
    EXPECT_EQ(Call("get_media_info")["floppy_drives"][1]["inserted"], false);
}

}  // namespace
