/*
 * Checks how the settings reach and leave the settings file, using the program's global config_*
 * records as both input and result. A test either sets fields and calls config_save, or writes the
 * file's text itself; it then loads through config_init_paths_at and config_load and compares the
 * fields or the file's bytes. The two bulk tests expand the KORVANE_*_KEYS lists with macros of
 * their own, so a key added to a list they name is picked up without a new test line. The others
 * pin what the lists can't express: file layout, text encodings, version handling, damaged files
 * and shader preset sections. Since the records are global, values assigned before a load don't
 * count as loaded ones until Reload has run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "front/config.h"
#include "front/credential_store.h"
#include "front_fixture.h"
#include "base/log.h"
#include "base/host_files.h"

namespace {

// Gives the tests a load that starts from fresh paths under the inherited root_.
class ConfigTest : public SettingsTest {
protected:
    // Back to a fresh start, then load the file as the program does.
    void Reload() {
        // The paths are set before the load, which depends on them; this call also clears old
        // entries from the tmp folder, as TemporaryFolderCleaning shows.
        config_init_paths_at(root_.c_str());
        config_load();
    }
    // Replaces the whole file before loading, so keys absent from the text take their defaults. It
    // writes to config_ini_path before Reload sets the paths, so that path must already be valid
    // when a test body begins.
    void LoadText(const std::string& text) {
        WriteWhole(config_ini_path, text);
        Reload();
    }
};

// Every key: a value other than its default survives a save and a load.
TEST_F(ConfigTest, EveryKeyRoundTrips) {
// A key list calls one of eight macros per key, chosen by the key's kind, and passes the name, the
// default and any bounds. The T_ macros assign and the C_ macros below expect the same value, so
// the two sets must change together. Both refer to a variable called rec, which SET and CHECK bind
// to the record.
#define T_B(k, d) rec.k = !(d);
#define T_I(k, d) rec.k = (d) + 7;
// Takes a bound, because a value outside the range would be clamped on load and the comparison
// would fail. With default 4 and upper bound 10 the value is 10; if the default already is the
// upper bound, the lower one is used so that the value still differs.
#define T_R(k, d, lo, hi) rec.k = (d) == (hi) ? (lo) : (hi);
#define T_F(k, d) rec.k = (d) + 0.25f;
#define T_G(k, d, lo, hi) rec.k = (d) == (hi) ? (lo) : (hi);
#define T_S(k, d, e) rec.k = std::string("v_") + #k;
#define T_L(k, n) \
    for (int i = 0; i < n; ++i) rec.k[i] = "entry " + std::to_string(i);
// Adding the index gives each element its own value, so entries saved or loaded in the wrong order
// are noticed.
#define T_A(k, n, d) \
    for (int i = 0; i < n; ++i) rec.k[i] = (d) + 1 + i;
#define SET(list, record)                            \
    {                                                \
        auto& rec = record;                          \
        list(T_B, T_I, T_R, T_F, T_G, T_S, T_L, T_A) \
    }

#define C_B(k, d) EXPECT_EQ(rec.k, !(d)) << #k;
#define C_I(k, d) EXPECT_EQ(rec.k, (d) + 7) << #k;
#define C_R(k, d, lo, hi) EXPECT_EQ(rec.k, (d) == (hi) ? (lo) : (hi)) << #k;
// Floats are written with two decimals, which can move a value by up to 0.005; the tolerance of
// 0.006 just covers that.
#define C_F(k, d) EXPECT_NEAR(rec.k, (d) + 0.25f, 0.006f) << #k;
// Compared without that tolerance, so the bounds of these keys must survive being written with two
// decimals.
#define C_G(k, d, lo, hi) EXPECT_FLOAT_EQ(rec.k, (d) == (hi) ? (lo) : (hi)) << #k;
#define C_S(k, d, e) EXPECT_EQ(rec.k, std::string("v_") + #k) << #k;
#define C_L(k, n) \
    for (int i = 0; i < n; ++i) EXPECT_EQ(rec.k[i], "entry " + std::to_string(i)) << #k << i;
#define C_A(k, n, d) \
    for (int i = 0; i < n; ++i) EXPECT_EQ(rec.k[i], (d) + 1 + i) << #k << i;
#define CHECK(list, record)                          \
    {                                                \
        auto& rec = record;                          \
        list(C_B, C_I, C_R, C_F, C_G, C_S, C_L, C_A) \
    }

// Pairs each key list with the record that holds its fields. Some records are fed by two lists,
// for example config_network by its A and B lists. A new list has to be added here to take part in
// the round trip.
#define ALL(M)                                       \
    M(KORVANE_DEBUG_KEYS, config_debug)              \
    M(KORVANE_EMULATOR_KEYS, config_emulator)        \
    M(KORVANE_EMULATOR_MCP_KEYS, config_emulator)    \
    M(KORVANE_FLOPPY_KEYS, config_floppy)            \
    M(KORVANE_HARDDISK_KEYS, config_harddisk)        \
    M(KORVANE_GAME_KEYS, config_game)                \
    M(KORVANE_NETWORK_KEYS_A, config_network)        \
    M(KORVANE_NETWORK_KEYS_B, config_network)        \
    M(KORVANE_FILE_DIALOG_KEYS, config_file_dialogs) \
    M(KORVANE_MACHINE_KEYS, config_machine)          \
    M(KORVANE_VIDEO_KEYS_A, config_video)            \
    M(KORVANE_VIDEO_KEYS_B, config_video)            \
    M(KORVANE_AUDIO_KEYS, config_audio)              \
    M(KORVANE_REWIND_KEYS, config_rewind)            \
    M(KORVANE_INPUT_KEYS, config_input)              \
    M(KORVANE_GAMEPAD_KEYS, config_gamepad)

    // The fields set by hand below come after the macros and would overwrite them. If a list also
    // covered such a field with another value, ALL(CHECK) would fail.
    ALL(SET)
    config_machine.Model = 9;
    // The speed and the memory size must be ones the loader accepts:
    // SpecialEncodingsAndSingleKeyRules shows that 45 and 3 are replaced by defaults.
    config_machine.CPUSpeed = 133;
    config_machine.RAM = 64;
    config_machine.FPU = false;
    config_video.ShaderPresetFile = "crt.kshader";
    config_network.Password = "secret";
    config_gamepad_keys[0].Use = 1;
    config_gamepad_keys[1].Mouse = 3;
    config_gamepad_keys[1].Bindings[23] = 0x39;
    gamepad_shortcuts[kHotkeyShowMainMenu] = 12;
    // The defaults for this hotkey are 67 and 192, so 10 and 0x0300 can't be mistaken for them.
    hotkey_bindings[kHotkeyGameFocus].scancode = 10;
    hotkey_bindings[kHotkeyGameFocus].mod = 0x0300;
    ASSERT_TRUE(config_save());

    Reload();
    ALL(CHECK)
    EXPECT_EQ(config_machine.Model, 9);
    EXPECT_EQ(config_machine.CPUSpeed, 133);
    EXPECT_EQ(config_machine.RAM, 64);
    EXPECT_FALSE(config_machine.FPU);
    EXPECT_EQ(config_video.ShaderPresetFile, "crt.kshader");
    // The password comes back through the host's credential storage; a host
    // without one keeps it for the session only (credential_store_test.cpp).
    std::string probe;
    // Found and NotFound both prove that a storage answered, so the probe entry need not exist.
    bool storage = LoadCredential("probe", &probe) != CredentialLookup::Unavailable;
    EXPECT_EQ(config_network.Password, storage ? "secret" : "");
    EXPECT_EQ(config_gamepad_keys[0].Use, 1);
    EXPECT_EQ(config_gamepad_keys[1].Mouse, 3);
    EXPECT_EQ(config_gamepad_keys[1].Bindings[23], 0x39);
    EXPECT_EQ(gamepad_shortcuts[kHotkeyShowMainMenu], 12);
    EXPECT_EQ(hotkey_bindings[kHotkeyGameFocus].scancode, 10);
    EXPECT_EQ(hotkey_bindings[kHotkeyGameFocus].mod, 0x0300);
    // The password is never written into the settings file.
    EXPECT_EQ(ReadWhole(config_ini_path).find("secret"), std::string::npos);
    // Clearing it removes the stored entry again.
    config_network.Password.clear();
    // This save also keeps the test's password from staying behind in the host's storage.
    ASSERT_TRUE(config_save());
}

// Every bounded key: values past either end are clamped, unreadable text
// gives the default.
TEST_F(ConfigTest, BoundedKeysClampAndBadTextGivesDefault) {
    // Pass 0 writes values above the upper bound, pass 1 values below the lower bound and pass 2
    // unreadable text. Each pass puts all the keys into one file.
    for (int pass = 0; pass < 3; ++pass) {
        // Without a version the loader would ignore the keys and use defaults, and the clamping
        // checks would fail.
        std::string text = "[General]\r\nVersion = 1\r\n";
        std::string section;
// Variadic, so it can stand in for a key kind with any number of arguments and add nothing to the
// text.
#define W_NONE(...)
// The bounds are widened to long long first, so that going one past the largest int doesn't
// overflow. "12abc" starts with digits on purpose: a reader that stopped at the first letter would
// return 12 instead of the default.
#define W_R(k, d, lo, hi)                                      \
    text += std::string(#k) + " = " +                          \
            (pass == 0   ? std::to_string((long long)(hi) + 1) \
             : pass == 1 ? std::to_string((long long)(lo)-1)   \
                         : "12abc") +                          \
            "\r\n";
// The fixed 99.5 and -99.5 lie outside the range only while the bounds stay between them; a key
// with wider bounds needs larger numbers. Many number parsers accept "nan", and it compares false
// with any bound, so it must end as the default and not slip past the clamp.
#define W_G(k, d, lo, hi) text += std::string(#k) + " = " + (pass == 0 ? "99.5" : pass == 1 ? "-99.5" : "nan") + "\r\n";
#define WRITE(list, name)     \
    text += "[" name "]\r\n"; \
    list(W_NONE, W_NONE, W_R, W_NONE, W_G, W_NONE, W_NONE, W_NONE)
        // Network and Video are written twice, once for each of their lists. The checks pass only
        // if the reader combines both parts of a repeated section.
        WRITE(KORVANE_DEBUG_KEYS, "Debug")
        WRITE(KORVANE_EMULATOR_KEYS, "Emulator")
        WRITE(KORVANE_FLOPPY_KEYS, "Floppy")
        WRITE(KORVANE_HARDDISK_KEYS, "HardDisk")
        WRITE(KORVANE_GAME_KEYS, "Game")
        WRITE(KORVANE_NETWORK_KEYS_A, "Network")
        WRITE(KORVANE_NETWORK_KEYS_B, "Network")
        WRITE(KORVANE_MACHINE_KEYS, "Machine")
        WRITE(KORVANE_VIDEO_KEYS_A, "Video")
        WRITE(KORVANE_VIDEO_KEYS_B, "Video")
        WRITE(KORVANE_AUDIO_KEYS, "Audio")
        WRITE(KORVANE_REWIND_KEYS, "Rewind")
        WRITE(KORVANE_INPUT_KEYS, "Input")
        WRITE(KORVANE_GAMEPAD_KEYS, "InputGamepad1")
        LoadText(text);
// Expected results in pass order: the upper bound, the lower bound, the default.
#define K_R(k, d, lo, hi) EXPECT_EQ(rec.k, pass == 0 ? (hi) : pass == 1 ? (lo) : (d)) << #k << " pass " << pass;
#define K_G(k, d, lo, hi) EXPECT_FLOAT_EQ(rec.k, pass == 0 ? (hi) : pass == 1 ? (lo) : (d)) << #k << " pass " << pass;
#define KCHECK(list, record)                                           \
    {                                                                  \
        auto& rec = record;                                            \
        list(W_NONE, W_NONE, K_R, W_NONE, K_G, W_NONE, W_NONE, W_NONE) \
    }
        // These lines mirror the WRITE lines above. A list written but not checked here would go
        // untested without any failure.
        KCHECK(KORVANE_DEBUG_KEYS, config_debug)
        KCHECK(KORVANE_EMULATOR_KEYS, config_emulator)
        KCHECK(KORVANE_FLOPPY_KEYS, config_floppy)
        KCHECK(KORVANE_HARDDISK_KEYS, config_harddisk)
        KCHECK(KORVANE_GAME_KEYS, config_game)
        KCHECK(KORVANE_NETWORK_KEYS_A, config_network)
        KCHECK(KORVANE_NETWORK_KEYS_B, config_network)
        KCHECK(KORVANE_MACHINE_KEYS, config_machine)
        KCHECK(KORVANE_VIDEO_KEYS_A, config_video)
        KCHECK(KORVANE_VIDEO_KEYS_B, config_video)
        KCHECK(KORVANE_AUDIO_KEYS, config_audio)
        KCHECK(KORVANE_REWIND_KEYS, config_rewind)
        KCHECK(KORVANE_INPUT_KEYS, config_input)
        KCHECK(KORVANE_GAMEPAD_KEYS, config_gamepad)
    }
}

TEST_F(ConfigTest, FreshFileLayout) {
    // Saves the untouched defaults, so the texts below pin both the format and the default values.
    ASSERT_TRUE(config_save());
    std::string text = ReadWhole(config_ini_path);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("[General]\r\nVersion = 1\r\n\r\n[Debug]\r\nDebug = false\r\n", 0), 0u);
    const char* order[] = {"[Debug]",
                           "[Emulator]",
                           "[Floppy]",
                           "[HardDisk]",
                           "[Game]",
                           "[Network]",
                           "[FileDialogs]",
                           "[Machine]",
                           "[Video]",
                           "[Audio]",
                           "[Rewind]",
                           "[Input]",
                           "[InputGamepad1]",
                           "[InputGamepadShortcuts1]",
                           "[InputGamepad1Keys]",
                           "[InputGamepad2Keys]",
                           "[Hotkeys]"};
    // Zero works as the starting point because the General section comes first: its 26 characters
    // put [Debug] at offset 26. The closing bracket in each name keeps [InputGamepad1] from
    // matching [InputGamepad1Keys].
    size_t last = 0;
    for (const char* s : order) {
        size_t at = text.find(s);
        // Must stop the test, since npos is the largest size_t and would pass the order check
        // below.
        ASSERT_NE(at, std::string::npos) << s;
        EXPECT_GT(at, last) << s;
        last = at;
    }
    // The MCP keys close section Emulator, after the recent list.
    size_t recent9 = text.find("RecentROM9 = \r\nMCPTCPPort = 7777\r\nMCPHTTPAddress = 127.0.0.1\r\n\r\n[Floppy]");
    EXPECT_NE(recent9, std::string::npos);
    EXPECT_NE(text.find("Recent14 = \r\n"), std::string::npos);
    EXPECT_NE(text.find("BackgroundColorLightR = 0.50\r\n"), std::string::npos);
    // The model and the FPU are stored as names, and a CPUSpeed of -1 is stored as auto.
    EXPECT_NE(text.find("[Machine]\r\nModel = 486dx2_66\r\nCPUSpeed = auto\r\nRAM = 8\r\nFPU = 80387\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("GameFocusScancode = 67\r\nGameFocusMod = 192\r\n"), std::string::npos);
    IniFile ini;
    ASSERT_TRUE(IniFileStream::Read(config_ini_path, ini));
    // Adding or removing a Debug key changes this number.
    EXPECT_EQ(ini.GetSection("Debug").Size(), 144u);
}

// One line of a settings file and the number it must load as. The reader is a function without
// captures, called after the load, so it sees the new value; the casts to int let flags, numbers
// and enumerations share one table.
struct Encoded {
    const char* section;
    const char* line;
    int (*read)();
    int expect;
};

// Names match by exact case. Pentium_200 falls back to the default model 2, while pentium_200
// gives 9. Joystick is not recognised either, so each gamepad keeps its own default, 1 or 2. For
// flags, TRUE and 1 both leave StartPaused false, but spaces around true are ignored.
TEST_F(ConfigTest, SpecialEncodingsAndSingleKeyRules) {
    // Out-of-range numbers are clamped, as with 99 giving 10, while unreadable ones give the
    // default: ten gives 4, and both 0x10 and a number too large for the port give 1234. CPUSpeed
    // and RAM accept certain values only, so 45 and 3 go to the default and not to a neighbour. A
    // PauseMod of 0 is replaced by 195, yet DebugBreakMod may be 0.
    const Encoded cases[] = {
        {"Machine", "Model = Pentium_200", [] { return (int)config_machine.Model; }, 2},
        {"Machine", "Model = pentium_200", [] { return (int)config_machine.Model; }, 9},
        {"Machine", "CPUSpeed = 45", [] { return (int)config_machine.CPUSpeed; }, -1},
        {"Machine", "CPUSpeed = 66", [] { return (int)config_machine.CPUSpeed; }, 66},
        {"Machine", "RAM = 3", [] { return (int)config_machine.RAM; }, 8},
        {"Machine", "RAM = 0", [] { return (int)config_machine.RAM; }, 8},
        {"Machine", "RAM = 128", [] { return (int)config_machine.RAM; }, 128},
        {"Machine", "FPU = None", [] { return (int)config_machine.FPU; }, 1},
        {"Machine", "FPU = none", [] { return (int)config_machine.FPU; }, 0},
        {"InputGamepad1Keys", "Use = Joystick", [] { return (int)config_gamepad_keys[0].Use; }, 1},
        {"InputGamepad2Keys", "Use = Joystick", [] { return (int)config_gamepad_keys[1].Use; }, 2},
        {"InputGamepad1Keys", "Use = off", [] { return (int)config_gamepad_keys[0].Use; }, 0},
        {"InputGamepad1Keys", "A = Space", [] { return (int)config_gamepad_keys[0].Bindings[0]; }, 0x39},
        {"InputGamepad1Keys", "A = spacebar", [] { return (int)config_gamepad_keys[0].Bindings[0]; }, 256},
        {"InputGamepad1Keys", "R1 = mouse_middle", [] { return (int)config_gamepad_keys[0].Bindings[9]; }, 258},
        {"Emulator", "NotificationDuration = 99", [] { return (int)config_emulator.NotificationDuration; }, 10},
        {"Emulator", "NotificationDuration = ten", [] { return (int)config_emulator.NotificationDuration; }, 4},
        {"Emulator", "StartPaused = TRUE", [] { return (int)config_emulator.StartPaused; }, 0},
        {"Emulator", "StartPaused =  true ", [] { return (int)config_emulator.StartPaused; }, 1},
        {"Emulator", "StartPaused = 1", [] { return (int)config_emulator.StartPaused; }, 0},
        {"Debug", "TraceVideoEvents = -1", [] { return (int)config_debug.TraceVideoEvents; }, 0},
        {"Debug", "GDBPort = 0x10", [] { return (int)config_debug.GDBPort; }, 1234},
        {"Debug", "GDBPort = 99999999999", [] { return (int)config_debug.GDBPort; }, 1234},
        {"Hotkeys", "PauseMod = 0", [] { return (int)hotkey_bindings[kHotkeyPause].mod; }, 195},
        {"Hotkeys", "PauseMod = 64", [] { return (int)hotkey_bindings[kHotkeyPause].mod; }, 64},
        {"Hotkeys", "DebugBreakMod = 0", [] { return (int)hotkey_bindings[kHotkeyDebugBreak].mod; }, 0},
    };
    for (const Encoded& c : cases) {
        // Each case gets a complete file holding just its own key, so no case depends on the one
        // before.
        LoadText(std::string("[General]\r\nVersion = 1\r\n[") + c.section + "]\r\n" + c.line + "\r\n");
        EXPECT_EQ(c.read(), c.expect) << c.section << ": " << c.line;
    }

    // The rejected speed was loaded as -1, so the save replaces the bad text 45 with auto.
    LoadText("[General]\r\nVersion = 1\r\n[Machine]\r\nCPUSpeed = 45\r\n");
    ASSERT_TRUE(config_save());
    IniFile ini;
    ASSERT_TRUE(IniFileStream::Read(config_ini_path, ini));
    EXPECT_EQ(ini.GetSection("Machine").Get("CPUSpeed"), "auto");
}

// The text counterpart of Encoded.
struct TextCase {
    const char* section;
    const char* line;
    std::string (*read)();
    std::string expect;
};

TEST_F(ConfigTest, TextsAndFloats) {
    // These keys are present but empty, which differs from a missing key: an empty KeyboardLayout
    // stays empty, whereas the missing one further down becomes us. HostAddress and SaveStatesPath
    // treat empty as a request for the default.
    const TextCase cases[] = {
        {"Emulator", "SaveStatesPath =", [] { return config_emulator.SaveStatesPath; }, ""},
        // Hosting listens on the loopback address unless told otherwise.
        {"Network", "HostAddress =", [] { return config_network.HostAddress; }, "127.0.0.1"},
        {"Network", "Address =", [] { return config_network.Address; }, ""},
        {"Input", "KeyboardLayout =", [] { return config_input.KeyboardLayout; }, ""},
        {"Debug", "TraceFilterCode =", [] { return config_debug.TraceFilterCode; }, ""},
    };
    for (const TextCase& c : cases) {
        LoadText(std::string("[General]\r\nVersion = 1\r\n[") + c.section + "]\r\n" + c.line + "\r\n");
        std::string expect = c.expect;
        // The default folder is known only at run time, so it is taken from the global after the
        // load and replaces the table's empty text.
        if (std::string(c.line) == "SaveStatesPath =") expect = config_default_save_states_path;
        EXPECT_EQ(c.read(), expect) << c.line;
    }
    LoadText("[General]\r\nVersion = 1\r\n[Input]\r\n");
    EXPECT_EQ(config_input.KeyboardLayout, "us");

    LoadText(
        "[General]\r\nVersion = 1\r\n[Audio]\r\nMasterVolume = 1.234\r\n[Rewind]\r\nSpeed = 2.345\r\n"
        "[Video]\r\nBackgroundColorR = 1.5\r\n");
    // Loading keeps all the digits; rounding happens on save. After the save and reload below,
    // 1.234 has become 1.23 and 2.345 has become 2.35. The color value 1.5 is not limited to 1.
    EXPECT_FLOAT_EQ(config_audio.MasterVolume, 1.234f);
    EXPECT_FLOAT_EQ(config_video.BackgroundColorR, 1.5f);
    ASSERT_TRUE(config_save());
    Reload();
    EXPECT_FLOAT_EQ(config_audio.MasterVolume, 1.23f);
    EXPECT_FLOAT_EQ(config_rewind.Speed, 2.35f);
    EXPECT_NE(ReadWhole(config_ini_path).find("BackgroundColorR = 1.50"), std::string::npos);
}

TEST_F(ConfigTest, VersionRules) {
    // Missing or zero version: defaults, and the file is rewritten at once,
    // keeping its comments but dropping keys the program does not write.
    LoadText("; mine\r\n[Emulator]\r\nNotificationDuration = 9\r\nOldKey = 1\r\n");
    // The 9 in the file is ignored because there is no version, even though the key itself is
    // readable.
    EXPECT_EQ(config_emulator.NotificationDuration, 4);
    std::string text = ReadWhole(config_ini_path);
    EXPECT_EQ(text.rfind("; mine\r\n", 0), 0u);
    EXPECT_NE(text.find("NotificationDuration = 4"), std::string::npos);
    EXPECT_EQ(text.find("OldKey"), std::string::npos);
    EXPECT_NE(text.find("Version = 1"), std::string::npos);

    // A version above the 1 that the program writes is still loaded, and the unknown key survives
    // the save, unlike in the rewrite above.
    LoadText("[General]\r\nVersion = 7\r\n[Emulator]\r\nNotificationDuration = 9\r\nOldKey = 1\r\n");
    EXPECT_EQ(config_emulator.NotificationDuration, 9);
    ASSERT_TRUE(config_save());
    // A key no setting visits stays where it was.
    EXPECT_NE(ReadWhole(config_ini_path).find("NotificationDuration = 9\r\nOldKey = 1\r\n"), std::string::npos);
}

TEST_F(ConfigTest, CorruptFileKeepsWhatItCanRead) {
    // The three values lie before, at and after the cut, since the file holds Emulator, Audio and
    // Rewind in that order. None of them is a default, so a lost value can be told from a kept
    // one.
    config_emulator.NotificationDuration = 8;
    config_audio.MasterVolume = 0.5f;
    config_rewind.Memory = 512;
    ASSERT_TRUE(config_save());
    std::string text = ReadWhole(config_ini_path);
    // Cut the file in the middle of the Audio section and add binary garbage.
    size_t cut = text.find("MasterVolume = 0.5");
    ASSERT_NE(cut, std::string::npos);
    text = text.substr(0, cut + 16) + std::string("\x01\xFF\x00garbage=\xFE[[\n\x80", 18);
    LoadText(text);
    EXPECT_EQ(config_emulator.NotificationDuration, 8);  // before the cut: kept
    // The 16 characters kept from the match end in "MasterVolume = 0". Getting 1.0 and not 0 shows
    // that the damaged number was rejected as a whole.
    EXPECT_FLOAT_EQ(config_audio.MasterVolume, 1.0f);    // the garbage joined its line: default
    EXPECT_EQ(config_rewind.Memory, 256);                // lost: default
    // Saving after the damaged load must produce a file that loads to the same values.
    ASSERT_TRUE(config_save());
    Reload();
    EXPECT_EQ(config_emulator.NotificationDuration, 8);
    EXPECT_EQ(config_rewind.Memory, 256);

    // A file that is not text at all: defaults, nothing crashes.
    std::string noise;
    // As 7919 is odd, the low byte takes all 256 values in every 256 steps, including NUL and line
    // breaks. The sequence starts 0x00, 0xEF, 0xDE and is the same in each run.
    for (int i = 0; i < 4096; ++i) noise += (char)((i * 7919) & 0xFF);
    LoadText(noise);
    EXPECT_EQ(config_emulator.NotificationDuration, 4);
}

// A settings file that can't be read, or that reads as no settings file,
// is kept as config.ini.bad before the defaults are written over it; a good
// one, or none, leaves no such file.
TEST_F(ConfigTest, AnUnusableSettingsFileIsKeptAsBad) {
    const std::string bad = std::string(config_ini_path) + ".bad";
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += (char)((i * 7919) & 0xFF);
    struct Case {
        const char* what;
        std::string text;  // the file's bytes; empty: a named pipe that can't be read
        // Also selects the expected duration: the default 4 when the file was set aside, 9 when it
        // was loaded.
        bool kept;
    };
    const Case cases[] = {
        {"good", "[General]\r\nVersion = 1\r\n[Emulator]\r\nNotificationDuration = 9\r\n", false},
        {"not text", noise, true},
        {"no version", "; mine\r\n[Emulator]\r\nNotificationDuration = 9\r\n", true},
        {"unreadable", "", true},
    };
    // Both names are removed first, so a .bad file from an earlier case can't satisfy this one,
    // and mkfifo finds its name free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(bad.c_str());
        ::unlink(config_ini_path);
        if (c.text.empty()) {
            // Opening a pipe for reading normally waits for a writer, and none exists here. A
            // loader that simply opened it would hang, so the load has to notice that this is no
            // regular file.
            ASSERT_EQ(::mkfifo(config_ini_path, 0644), 0);
        } else {
            WriteWhole(config_ini_path, c.text);
        }
        Reload();
        EXPECT_EQ(config_emulator.NotificationDuration, c.kept ? 4 : 9);
        if (!c.kept) {
            EXPECT_FALSE(PathExists(bad));
            continue;
        }
        if (c.text.empty()) {
            struct stat st;
            // Looks at the kept entry without opening it, as reading the pipe would block. It must
            // still be a pipe, which shows that the entry itself was moved and not copied.
            ASSERT_EQ(::lstat(bad.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_EQ(ReadWhole(bad), c.text);
        }
        // The defaults take the name; the kept file stays as it was.
        ASSERT_TRUE(config_save());
        EXPECT_NE(ReadWhole(config_ini_path).find("Version = 1"), std::string::npos);
        if (!c.text.empty()) {
            EXPECT_EQ(ReadWhole(bad), c.text);
        }
    }
    ::unlink(bad.c_str());
    // No file at all is a first start, not a bad file.
    ::unlink(config_ini_path);
    Reload();
    EXPECT_FALSE(PathExists(bad));
}

// With fast-forward on, a Sync of false in the record is written to the file as true, so the next
// start has it on.
TEST_F(ConfigTest, SavingDuringFastForwardStoresSync) {
    config_audio.Sync = false;
    config_emulator.ffwd = true;
    ASSERT_TRUE(config_save());
    config_emulator.ffwd = false;
    Reload();
    EXPECT_TRUE(config_audio.Sync);
}

TEST_F(ConfigTest, TemporaryFolderCleaning) {
    std::string tmp = root_ + "tmp/";
    std::filesystem::create_directories(tmp + "999999999");  // no such process
    // The parent process is certainly running, so its folder counts as in use and must survive.
    // Entries in tmp are judged by name: a folder for a dead process and a name that is no process
    // number, such as notes.txt, are both removed.
    std::filesystem::create_directories(tmp + std::to_string(getppid()));
    WriteWhole(tmp + "notes.txt", "x");
    // This one call does the cleaning and also creates the folder that config_temp_path names.
    config_init_paths_at(root_.c_str());
    EXPECT_FALSE(std::filesystem::exists(tmp + "999999999"));
    EXPECT_FALSE(std::filesystem::exists(tmp + "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(tmp + std::to_string(getppid())));
    EXPECT_TRUE(std::filesystem::is_directory(config_temp_path));
}

TEST_F(ConfigTest, ShaderPresetSections) {
    // The section name uses just the file name, with both kinds of slash ending a folder. Presets
    // with the same file name in different folders therefore share a section.
    EXPECT_EQ(config_shader_preset_section("a/b\\crt.kshader"), "ShaderPreset.crt.kshader");
    EXPECT_EQ(config_shader_preset_section(""), "");
    // These values go straight into config_ini in memory; nothing reaches the file until
    // config_save below.
    config_set_float("ShaderPreset.crt.kshader", "Glow", 0.5f);
    config_set_float("ShaderPreset.crt.kshader", "Size", 1.0f);
    config_ini.Section("ShaderPreset.crt.kshader").Value("Variant") = "Soft";
    // Shader values are written in short form, 0.5 and 1, unlike the settings' floats with their
    // two decimals.
    EXPECT_EQ(config_ini.GetSection("ShaderPreset.crt.kshader").Get("Glow"), "0.5");
    EXPECT_EQ(config_ini.GetSection("ShaderPreset.crt.kshader").Get("Size"), "1");
    float v = 0;
    // The lookup reduces the path to its section name first, so x/ makes no difference. A
    // parameter that isn't there is reported by returning false.
    EXPECT_TRUE(config_get_shader_parameters("x/crt.kshader", "Glow", v));
    EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_FALSE(config_get_shader_parameters("x/crt.kshader", "None", v));
    std::string variant;
    EXPECT_TRUE(config_get_shader_variant("crt.kshader", variant));
    EXPECT_EQ(variant, "Soft");
    ASSERT_TRUE(config_save());
    Reload();
    // No key list covers these sections, so this shows that the save writes them out as well and
    // the load brings them back.
    EXPECT_EQ(config_ini.GetSection("ShaderPreset.crt.kshader").Get("Glow"), "0.5");
}

}  // namespace
