/*
 * Tests key maps first as text and then as files. The text half parses into a KeyMap and writes it
 * out again, without touching the disk. The file half drives the front's reload, save and shutdown
 * calls against a Key Maps folder, where layer 1 belongs to PC.keys and layer 3 to a file named
 * after the inserted medium. A reload first saves changed layers under their old paths, then
 * follows the medium; the dirty flags decide what a save touches.
 */
#include <cstring>

#include "front/config.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "base/host_files.h"
#include "devices/key_map.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// --- the key-map text ---

TEST(KeyMapTextTest, BadTextsAreRefusedWholeWithTheLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"a", "Line 1: Expected host_key = keys"},
        {"a = b\nA = c", "Line 2: a is set twice"},
        {"a = q + q", "Line 1: q is twice in a"},
        {"a = q + w + e + r + t", "Line 1: More than 4 keys for a"},
        {"a = q +", "Line 1: Empty key in a"},
        {"a = + q", "Line 1: Empty key in a"},
        {"a = q ++ w", "Line 1: Empty key in a"},
        {"a =", "Line 1: No keys for a"},
        {"a = banana", "Line 1: Unknown key banana"},
        {"a = mouse_left", "Line 1: Unknown key mouse_left"},  // gamepad-only names
        {"a = q + none", "Line 1: Unknown key none"},
        {"Hyper = a", "Line 1: Unknown host key hyper"},
        {"; comment\n# other\n[keys]\n\nb = c\nb", "Line 6: Expected host_key = keys"},
        {"a = left_sh", "Line 1: Unknown key left_sh"},  // a file cut short
    };
    for (const Case& c : cases) {
        KeyMap map;
        // The layer gets a good binding first, so that a bad text which cleared it or half
        // replaced it would show in the Write below. The error pointer may be null.
        ASSERT_TRUE(map.Parse(3, "space = return", nullptr));
        std::string error;
        EXPECT_FALSE(map.Parse(3, c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // Nothing of the bad text got in; the layer is as it was.
        EXPECT_EQ(map.Write(3, 3), "space = return\n") << c.text;
    }

    // A NUL byte inside a file is a character like any other, not an end.
    KeyMap map;
    // The length is passed because a plain literal would end at the NUL: 6 characters for the
    // first line, 5 for "c = d", then the NUL and the e make 13. Only the start of the message is
    // compared, since the bad name follows it.
    std::string error;
    EXPECT_FALSE(map.Parse(3, std::string("a = b\nc = d\0e", 13), &error));
    EXPECT_EQ(error.rfind("Line 2: Unknown key ", 0), 0u) << error;
    EXPECT_FALSE(map.BindsAny(3));
}

TEST(KeyMapTextTest, AcceptedTextRoundTripsThroughWrite) {
    KeyMap map;
    std::string error;
    // Mixes CRLF with LF, upper with lower case, and spaced with unspaced operators; the written
    // form below has one style for all of them.
    const char* text =
        "[keys]\r\n"
        "; the user's map\r\n"
        "  Left_Ctrl = A + LEFT_SHIFT  \r\n"
        "\r\n"
        "a = none\r\n"
        "right_gui=print_screen+pause+kp_enter+sysrq\n"
        "non_us_hash = backslash";
    ASSERT_TRUE(map.Parse(3, text, &error)) << error;
    // Host keys in ascending usage id; keys in the order given.
    const std::string written = map.Write(3, 3);
    EXPECT_EQ(written,
              "a = none\n"
              "non_us_hash = backslash\n"
              "left_ctrl = a + left_shift\n"
              "right_gui = print_screen + pause + kp_enter + sysrq\n");
    // The layer is indexed by the host key's usage id, here 0xE0 for left_ctrl, while keys holds
    // PC scan codes in the order of the text: 0x1E for a, then 0x2A for left_shift.
    const KeyMap::Binding& ctrl = map.layers[3][0xE0];
    EXPECT_EQ(ctrl.set, 1);
    ASSERT_EQ(ctrl.count, 2);
    EXPECT_EQ(ctrl.keys[0], 0x1E);
    EXPECT_EQ(ctrl.keys[1], 0x2A);
    EXPECT_EQ(map.layers[3][0x04].set, 1);  // "none" hides the lower layers
    EXPECT_EQ(map.layers[3][0x04].count, 0);

    KeyMap again;
    ASSERT_TRUE(again.Parse(3, written, &error)) << error;
    // The comparison covers the raw bytes of the whole layer, including key slots beyond count, so
    // stale data in an unused slot would fail it.
    EXPECT_EQ(std::memcmp(again.layers[3], map.layers[3], sizeof map.layers[3]), 0);

    // The highest layer wins per host key; an empty text clears.
    ASSERT_TRUE(map.Parse(1, "a = q\nb = w\n", &error));
    // Layer 3 hides a = q with its none, and b comes from layer 1. The 18 characters are 9 for "a
    // = none" with its line end, 6 for "b = w" with its own, and the first 3 of non_us_hash.
    EXPECT_EQ(map.Write(1, 3).substr(0, 18), "a = none\nb = w\nnon");
    ASSERT_TRUE(map.Parse(3, "", &error));
    EXPECT_FALSE(map.BindsAny(3));
}

TEST(KeyMapTextTest, EveryNameMapsBothWays) {
    int host_names = 0, pc_names = 0;
    // The two lookups mark an unnamed id differently: HostKeyName returns null, PcKeyName returns
    // "none". Ids from 256 up lie outside the loop, so mouse_middle at 258 is not among the 106
    // names.
    for (int id = 0; id < 256; ++id) {
        if (const char* n = KeyMap::HostKeyName(id)) {
            ++host_names;
            EXPECT_LT(id, KeyMap::kHostKeyCount);
            EXPECT_EQ(KeyMap::FindHostKey(n), id) << n;
        }
        std::string pc = KeyMap::PcKeyName(id);
        if (pc != "none") {
            ++pc_names;
            EXPECT_EQ(KeyMap::FindPcKey(pc), id) << pc;
        }
    }
    // The totals catch a name that has vanished, which the loop would pass over as an unnamed id.
    // Adding a key name means raising them.
    EXPECT_EQ(host_names, 134);
    EXPECT_EQ(pc_names, 106);
    EXPECT_EQ(KeyMap::FindPcKey("pause"), 0xC5);
    EXPECT_EQ(KeyMap::FindPcKey("mouse_middle"), 258);
    EXPECT_EQ(KeyMap::FindPcKey("Escape"), -1);  // exact; the text is lowered first
    EXPECT_EQ(KeyMap::FindHostKey("kp_000"), 0xB1);
}

// --- the front's key-map files ---

class KeyMapFileTest : public EmuTest {
protected:
    // maps_ is a copy of the save path as it stands after the base set-up, so it won't follow a
    // later change. Nothing creates the folder here; tests that place map files in it make it
    // first.
    void SetUp() override {
        EmuTest::SetUp();
        maps_ = std::string(config_default_save_files_path) + "Key Maps/";
    }
    std::string Floppy(const std::string& name) {
        std::string path = Path(name);
        // 1,474,560 bytes is the size of a 1.44 MB floppy: 80 tracks, 2 sides, 18 sectors, 512
        // bytes.
        WriteWhole(path, std::string(1474560, '\xF6'));
        return path;
    }
    void Insert(int drive, const std::string& name) {
        // A failed ASSERT here leaves this helper but not the calling test, which carries on
        // without the disk.
        ASSERT_TRUE(emu_floppy_insert(drive, Floppy(name).c_str(), false, false));
    }
    void Edit(int layer, const std::string& text) {
        std::string error;
        ASSERT_TRUE(emu_key_map_module().map.Parse(layer, text, &error)) << error;
        // Set by hand, because saving goes by this flag; without it the edit would never reach a
        // file.
        emu_key_map_module().map.dirty[layer] = 1;
    }
    // Runs a reload with the log captured.
    std::string ReloadLogged() {
        // The log has to be switched on before the call, or there would be nothing to capture, and
        // is silenced again for the other tests.
        log_quiet = false;
        testing::internal::CaptureStdout();
        emu_reload_key_map();
        std::string out = testing::internal::GetCapturedStdout();
        log_quiet = true;
        return out;
    }
    std::string maps_;
};

TEST_F(KeyMapFileTest, LayersFollowTheMediumAndItsFile) {
    MakeDirectories(maps_);
    WriteWhole(maps_ + "PC.keys", "[keys]\nspace = return\n");
    WriteWhole(maps_ + "game.keys", "[keys]\na = q + w\n");

    emu_reload_key_map();
    EXPECT_EQ(emu_key_map_default_path, maps_ + "PC.keys");
    EXPECT_EQ(emu_key_map_media_path, "");
    EXPECT_EQ(emu_key_map_module().map.Write(1, 1), "space = return\n");
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(3));

    Insert(0, "game.img");
    emu_update();  // the per-frame update follows the medium
    EXPECT_EQ(emu_key_map_media_path, maps_ + "game.keys");
    EXPECT_EQ(emu_key_map_module().label, "game.img");
    EXPECT_EQ(emu_key_map_module().map.Write(3, 3), "a = q + w\n");

    // Drive 2 counts only while drive 1 is empty.
    Insert(1, "other.img");
    // Both drives are filled now, and the label must still be drive 1's.
    emu_reload_key_map();
    EXPECT_EQ(emu_key_map_module().label, "game.img");
    ASSERT_TRUE(emu_floppy_eject(0, true));
    emu_reload_key_map();
    // The path follows the medium even though other.keys does not exist, so a later edit has
    // somewhere to be saved.
    EXPECT_EQ(emu_key_map_media_path, maps_ + "other.keys");
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(3));                   // no file yet
    EXPECT_EQ(emu_key_map_module().map.Write(1, 1), "space = return\n");  // the default layer stays
}

TEST_F(KeyMapFileTest, AMediumNamedLikeTheDefaultFileGetsNoLayerOfItsOwn) {
    // pc.IMG would lead to pc.keys, which matches PC.keys when case is ignored. Such a medium gets
    // neither path nor label, so the two layers can't share one file.
    Insert(0, "pc.IMG");
    std::string label;
    EXPECT_EQ(emu_key_map_path(label), "");
    EXPECT_EQ(label, "");
    emu_reload_key_map();
    EXPECT_EQ(emu_key_map_media_path, "");
    Edit(3, "a = b");
    emu_save_key_map();  // no path: stays changed, nothing written
    EXPECT_EQ(emu_key_map_module().map.dirty[3], 1);
    // Both spellings are checked, since they are separate files on a case-sensitive file system.
    EXPECT_FALSE(std::filesystem::exists(maps_ + "pc.keys"));
    EXPECT_FALSE(std::filesystem::exists(maps_ + "PC.keys"));
}

TEST_F(KeyMapFileTest, ChangedLayersAreWrittenBeforeTheMediumChangesAndAtExit) {
    Insert(0, "first.img");
    emu_reload_key_map();
    Edit(3, "left_alt = left_ctrl");
    Edit(1, "f12 = escape");
    ASSERT_TRUE(emu_floppy_eject(0, true));
    Insert(0, "second.img");
    // One reload does both jobs: it writes the pending edits under first.keys and PC.keys, then
    // turns layer 3 over to second.img, which has no file and so no bindings.
    emu_reload_key_map();
    EXPECT_EQ(ReadWhole(maps_ + "first.keys"), "[keys]\nleft_alt = left_ctrl\n");
    EXPECT_EQ(ReadWhole(maps_ + "PC.keys"), "[keys]\nf12 = escape\n");
    EXPECT_EQ(emu_key_map_module().map.dirty[1], 0);
    EXPECT_EQ(emu_key_map_module().map.dirty[3], 0);
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(3));
    EXPECT_FALSE(std::filesystem::exists(maps_ + "first.keys.tmp"));

    Edit(3, "b = none");
    emu_key_map_shutdown();
    EXPECT_EQ(ReadWhole(maps_ + "second.keys"), "[keys]\nb = none\n");
    // A clean layer is not written again.
    EXPECT_EQ(ReadWhole(maps_ + "PC.keys"), "[keys]\nf12 = escape\n");
}

TEST_F(KeyMapFileTest, ALayerLeftWithoutBindingsDeletesItsFile) {
    MakeDirectories(maps_);
    WriteWhole(maps_ + "PC.keys", "[keys]\nspace = return\n");
    emu_reload_key_map();
    // Emptying the layer is not enough; the flag must be set as well for the save to act. It then
    // removes the file instead of writing one without bindings.
    emu_key_map_module().map.ResetLayer(1);
    emu_key_map_module().map.dirty[1] = 1;
    emu_save_key_map();
    EXPECT_FALSE(std::filesystem::exists(maps_ + "PC.keys"));
    EXPECT_EQ(emu_key_map_module().map.dirty[1], 0);
}

TEST_F(KeyMapFileTest, AFileThatDoesNotParseIsIgnoredAndKeptAsItIs) {
    MakeDirectories(maps_);
    const std::string bad = "[keys]\na = q\nb = w +\n";  // one bad line
    WriteWhole(maps_ + "PC.keys", bad);
    WriteWhole(maps_ + "game.keys", "a = left_sh");  // cut short
    Insert(0, "game.img");

    std::string out = ReloadLogged();
    EXPECT_NE(out.find("Ignoring the key map " + maps_ + "PC.keys: Line 3: Empty key in b"), std::string::npos) << out;
    EXPECT_NE(out.find("Key map ignored - Line 3: Empty key in b"), std::string::npos) << out;
    EXPECT_NE(out.find("Ignoring the key map " + maps_ + "game.keys: Line 1: Unknown key left_sh"), std::string::npos)
        << out;
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(1));  // the whole file is left out, not its good lines
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(3));
    // This must stay 0: an empty layer marked as changed has its file deleted by the next save,
    // and the user's text would be lost.
    EXPECT_EQ(emu_key_map_module().map.dirty[1], 0);

    // Neither the next frames nor the exit overwrite the user's files.
    emu_reload_key_map();
    emu_key_map_shutdown();
    EXPECT_EQ(ReadWhole(maps_ + "PC.keys"), bad);
    EXPECT_EQ(ReadWhole(maps_ + "game.keys"), "a = left_sh");
}

TEST_F(KeyMapFileTest, AFailedWriteKeepsTheLayerChangedAndTriesAgain) {
    Insert(0, "game.img");
    emu_reload_key_map();
    // A file where the Key Maps folder should be: nothing can be written there.
    std::string folder = maps_.substr(0, maps_.size() - 1);
    MakeDirectories(ParentPath(folder));
    WriteWhole(folder, "in the way");
    Edit(3, "a = b");
    log_quiet = false;
    testing::internal::CaptureStdout();
    emu_save_key_map();
    std::string out = testing::internal::GetCapturedStdout();
    log_quiet = true;
    EXPECT_NE(out.find("Unable to save the key map " + maps_ + "game.keys"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Unable to save the key map - " + maps_ + "game.keys"), std::string::npos) << out;
    EXPECT_EQ(emu_key_map_module().map.dirty[3], 1);

    ASSERT_TRUE(std::filesystem::remove(folder));
    // The flag left at 1 by the failure is what makes this second save try again; it also creates
    // the folder.
    emu_save_key_map();
    EXPECT_EQ(emu_key_map_module().map.dirty[3], 0);
    EXPECT_EQ(ReadWhole(maps_ + "game.keys"), "[keys]\na = b\n");
}

}  // namespace
