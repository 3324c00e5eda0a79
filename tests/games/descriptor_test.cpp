// Game descriptors: the value rules, the reader's messages, the canonical
// writer, editing and the machine overrides derived from a descriptor.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/game_descriptor.h"

namespace {

const std::string kEmpty = "[korvane]\nversion = 1\n";

// The reader's verdict is dropped here. A refused body comes back as a descriptor with its error
// set and no values, so a test that relies on the body being accepted has to look at the error or
// at a field the body sets.
GameDescriptor Parsed(const std::string& body) {
    GameDescriptor d;
    d.Parse(kEmpty + body);
    return d;
}

// The stored text counts only for accepted values; in refused rows the empty string is a filler
// that is not compared.
struct ValueCase {
    const char* section;
    const char* key;
    const char* value;
    bool accepted;
    const char* stored;
};

TEST(DescriptorValues, ValidateAndNormalise) {
    // Rows sit on both sides of a limit. free_mb takes 16 to 1024, so 15 and 1025 fail. A folder
    // may have 48 characters after C:\, so five names of eight with their five backslashes (45)
    // plus FFF pass, and plus FFFF fail. Reserved folders are matched as a whole first name:
    // C:\DOS\X is refused, while C:\DOS2 and C:\GAME\DOS pass. A plain number loses its leading
    // zeros (0064 becomes 64), but a cpu_mhz picked from a list keeps its spelling (033).
    const ValueCase cases[] = {
        {"machine", "turbo", "ON", true, "on"},
        {"machine", "turbo", "On", true, "on"},
        {"game", "name", "Doom II", true, "Doom II"},
        {"game", "free_mb", "0064", true, "64"},
        {"game", "free_mb", "15", false, ""},
        {"game", "free_mb", "1025", false, ""},
        {"game", "free_mb", "+64", false, ""},
        {"game", "free_mb", "-1", false, ""},
        {"game", "free_mb", "6 4", false, ""},
        {"game", "free_mb", "0000000064", false, ""},
        {"machine", "cpu_mhz", "33", true, "33"},
        {"machine", "cpu_mhz", "033", true, "033"},
        {"machine", "cpu_mhz", "34", false, ""},
        {"machine", "ram_mb", "3", false, ""},
        {"machine", "ram_mb", "16", true, "16"},
        {"machine", "model", "Pentium_75", true, "pentium_75"},
        {"machine", "model", "pentium_60", false, ""},
        {"dos", "ems_frame", "d000", true, "D000"},
        {"dos", "ems_frame", "AUTO", true, "auto"},
        {"dos", "ems_frame", "D100", false, ""},
        {"dos", "ems_frame", "B000", false, ""},
        {"dos", "ems_frame", "E400", false, ""},
        {"dos", "ems_frame", "0xD0", false, ""},
        {"dos", "ems_frame", "D0000", false, ""},
        {"dos", "version", "6.22", true, "6.22"},
        {"dos", "version", "6.2", false, ""},
        {"dos", "version", "06.22", false, ""},
        {"dos", "version", "0.99", false, ""},
        {"game", "folder", "c:/games/doom/", true, "C:\\GAMES\\DOOM"},
        {"game", "folder", "C:", true, "C:\\"},
        {"game", "folder", "C:\\\\GAME\\\\", true, "C:\\GAME"},
        {"game", "folder", "C:GAME", false, ""},
        {"game", "folder", "D:\\GAME", false, ""},
        {"game", "folder", "C:\\FREEDOS", false, ""},
        {"game", "folder", "C:\\DOS\\X", false, ""},
        {"game", "folder", "C:\\LONGFOLDERNAME", false, ""},
        {"game", "folder", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFF", false, ""},  // 49
        {"game", "folder", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFF", true,
         "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFF"},
        {"game", "folder", "C:\\DOS2", true, "C:\\DOS2"},
        {"game", "folder", "C:\\GAME\\DOS", true, "C:\\GAME\\DOS"},
        {"dos", "keyboard", "GR", true, "gr"},
        {"dos", "keyboard", "de", false, ""},
        {"sound", "midi_out", "none", true, "none"},
        {"pad1", "a", "Mouse_Left", true, "mouse_left"},
        {"pad1", "a", "nosuchkey", false, ""},
        {"run", "exe", "", false, ""},
        {"run", "args", "", true, ""},
    };
    for (const ValueCase& c : cases) {
        const DescriptorKey* row = LookupDescriptorKey(c.section, c.key);
        // A missing row has to end the test here, since the next step calls through the pointer.
        ASSERT_NE(row, nullptr) << c.section << "." << c.key;
        std::string stored;
        bool ok = row->Validate(c.value, stored);
        EXPECT_EQ(ok, c.accepted) << c.section << "." << c.key << " = " << c.value;
        // A value accepted against expectation was already reported above; comparing its stored
        // text with the filler would only add a second, misleading failure.
        if (ok && c.accepted) {
            EXPECT_EQ(stored, c.stored) << c.section << "." << c.key << " = " << c.value;
        }
    }
}

TEST(DescriptorValues, KeyLookupAndPaths) {
    const DescriptorKey* button = LookupDescriptorKey("pad2", "dpad_up");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->type, DescriptorValueType::PadButton);
    const DescriptorKey* use = LookupDescriptorKey("pad1", "use");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->type, DescriptorValueType::Choice);
    // There are two pads, and host keys under [keys] have no rows in the table, so both lookups
    // give null. The lookup is also case-sensitive: the reader accepts [ GAME ] and NAME, but a
    // direct caller must pass lower-case names.
    EXPECT_EQ(LookupDescriptorKey("pad3", "a"), nullptr);
    EXPECT_EQ(LookupDescriptorKey("keys", "f1"), nullptr);
    EXPECT_EQ(LookupDescriptorKey("Game", "name"), nullptr);

    // The extension matches in any case, but it needs its dot and must end the path.
    EXPECT_TRUE(IsDescriptorPath("GAME.KRVX"));
    EXPECT_TRUE(IsDescriptorPath("a.Krvx"));
    EXPECT_FALSE(IsDescriptorPath("krvx"));
    EXPECT_FALSE(IsDescriptorPath("game.krvx.txt"));

    std::vector<std::string> items;
    // The text is cut at commas, each piece loses the blanks, tabs and line ends around it, and
    // pieces left empty are dropped. Here the four pieces give two items.
    SplitList(" a.img ,, b.img\t,\r\n", items);
    EXPECT_EQ(items, (std::vector<std::string>{"a.img", "b.img"}));
}

// The line is compared for refusals only. Zero there means that the error concerns the whole text
// and not one line, as with a missing version or one that is too new.
struct MessageCase {
    const char* text;
    bool ok;
    const char* error;  // whole error, or a warning when ok
    int line;
};

TEST(DescriptorReader, Messages) {
    const MessageCase cases[] = {
        {"name = Doom\n", false, "Line 1: name is outside of any section", 1},
        {"[korvane]\nversion = 1\n[]\nname = x\n", false, "Line 4: name is outside of any section", 4},
        {"[korvane]\nversion = 1\n[game]\nfree_mb\n", false, "Line 4: Expected key = value", 4},
        {"[korvane]\nversion = 1\n[colours]\nred = 1\nfree_mb\n", false, "Line 5: Expected key = value", 5},
        {"[korvane]\nversion = 1\n[game]\nfree_mb = 5\n", false,
         "Line 4: Bad value for free_mb in [game]: 5 (allowed: 16 to 1024)", 4},
        {"[korvane]\nversion = 1\n[game]\nfolder = D:\\GAME\n", false,
         "Line 4: Bad value for folder in [game]: D:\\GAME (allowed: a folder of C: such as C:\\GAME, or C:\\ for "
         "the root)",
         4},
        {"[korvane]\nversion = 1\n[game]\nname = a\nname = b\n", false, "Line 5: name is set twice in [game]", 5},
        {"[korvane]\nversion = 1\n[game]\nfree_mb = 64\nfree_mb = 1\n", false, "Line 5: free_mb is set twice in [game]",
         5},
        {"[korvane]\nversion = 1\n[env]\npath = C:\\X\nPath = C:\\Y\n", false, "Line 5: PATH is set twice in [env]", 5},
        {"[korvane]\nversion = 1\n[env]\nMY VAR = 1\n", false, "Line 4: Bad variable name in [env]", 4},
        {"[korvane]\nversion = 0\n", false, "Line 2: Bad value for version in [korvane]: 0 (allowed: 1 to 1000)", 2},
        {"[korvane]\nversion = 1001\n", false, "Line 2: Bad value for version in [korvane]: 1001 (allowed: 1 to 1000)",
         2},
        {"[korvane]\nversion = 2\n", false, "Made for a newer Korvane: descriptor version 2", 0},
        {"[game]\nname = x\n", false, "No version in [korvane]: this isn't a Korvane game descriptor", 0},
        {"[korvane]\nversion = 1\n[game]\ncolour = red\n", true, "Line 4: Unknown key colour in [game], ignored", 0},
        {"[korvane]\nversion = 1\n[pad1]\na = nosuchkey\n", true,
         "Line 4: Unknown key nosuchkey for a in [pad1], ignored", 0},
        {"[korvane]\nversion = 1\n[]\n", true, "Line 3: Unknown section [], ignored", 0},
        {"[korvane]\nversion = 1\n[keys]\nnosuchhost = a\n", true,
         "Line 4: Unknown host key nosuchhost in [keys], ignored", 0},
    };
    for (const MessageCase& c : cases) {
        GameDescriptor d;
        bool ok = d.Parse(c.text);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            // Exactly one warning is required, which catches extra ones and also makes the index
            // below valid.
            ASSERT_EQ(d.warnings.size(), 1u) << c.text;
            EXPECT_EQ(d.warnings[0], c.error);
            EXPECT_TRUE(d.error.empty());
        } else {
            EXPECT_EQ(d.error, c.error) << c.text;
            EXPECT_EQ(d.error_line, c.line) << c.text;
            EXPECT_TRUE(d.values.empty()) << c.text;
            EXPECT_FALSE(d.IsSet("korvane", "version"));
        }
    }
}

TEST(DescriptorReader, RefusedValuesNameTheAllowedOnes) {
    struct Case {
        const char* section;
        const char* line;
        const char* error;
    };
    // The messages are written out in full, so adding, removing or reordering an allowed value in
    // the key table means changing its row here. The last row has two blanks after the colon
    // because the refused value between them is empty.
    const Case cases[] = {
        {"run", "program = GAME.EXE",
         "Bad value for program in [run]: GAME.EXE (allowed: game, voodoo; the program's file goes in exe)"},
        {"machine", "model = 486",
         "Bad value for model in [machine]: 486 (allowed: 386sx_20, 386dx_33, 486dx2_66, "
         "486sx_33, 486dx4_100, pentium_75, pentium_90, pentium_133, pentium_166, "
         "pentium_200)"},
        {"machine", "cpu_mhz = 66MHz",
         "Bad value for cpu_mhz in [machine]: 66MHz (allowed: 16, 20, 25, 33, 40, 50, 66, 75, 90, 100, 133, 166, "
         "200; the clock in MHz, without a unit)"},
        {"machine", "ram_mb = 3",
         "Bad value for ram_mb in [machine]: 3 (allowed: 1, 2, 4, 8, 16, 32, 64, 128; the size in MB, without a "
         "unit)"},
        {"sound", "card = gus",
         "Bad value for card in [sound]: gus (allowed: none, adlib, sb15, sb20, sbpro, sbpro2, sb16)"},
        {"sound", "master_volume = 201", "Bad value for master_volume in [sound]: 201 (allowed: 0 to 200)"},
        {"sound", "midi_out = both", "Bad value for midi_out in [sound]: both (allowed: builtin, external, none)"},
        {"network", "irq = 7", "Bad value for irq in [network]: 7 (allowed: 3, 4, 5, 9, 10, 11, 12, 15)"},
        {"input", "joystick = wheel",
         "Bad value for joystick in [input]: wheel (allowed: none, standard, gamepad, flightstick)"},
        {"dos", "ems_frame = C100",
         "Bad value for ems_frame in [dos]: C100 (allowed: auto, none, C000, C400, C800, CC00, D000, D400, D800, DC00, "
         "E000)"},
        {"dos", "version = 6", "Bad value for version in [dos]: 6 (allowed: a DOS version of the form 6.22)"},
        {"dos", "keyboard = de",
         "Bad value for keyboard in [dos]: de (allowed: us, be, br, su, fr, gr, it, la, nl, sp, sv, sf, sg, uk)"},
        {"machine", "cdrom_speed = 16x", "Bad value for cdrom_speed in [machine]: 16x (allowed: 1x, 2x, 4x, 8x)"},
        {"run", "exe =", "Bad value for exe in [run]:  (allowed: a path, relative to the descriptor's folder)"},
    };
    for (const Case& c : cases) {
        const std::string text = kEmpty + "[" + c.section + "]\n" + c.line + "\n";
        GameDescriptor d;
        EXPECT_FALSE(d.Parse(text)) << c.line;
        EXPECT_EQ(d.error, std::string("Line 4: ") + c.error) << c.line;
    }
    // Every row names what it takes, so no refusal ends in empty brackets.
    for (int i = 0; i <= kDescriptorKeyCount; ++i)
        EXPECT_FALSE(DescriptorKeyTable[i].AllowedText().empty()) << DescriptorKeyTable[i].key;
}

TEST(DescriptorReader, SizeLimitBomAndLineEnds) {
    std::string padded = kEmpty + "[game]\nname = x\n";
    // Fills the text up to exactly 65536 bytes, the largest size accepted: the start is 38 bytes
    // long, so 65498 line ends are added. One more byte must be refused.
    padded += std::string(65536 - padded.size(), '\n');
    GameDescriptor d;
    EXPECT_TRUE(d.Parse(padded)) << d.error;
    EXPECT_FALSE(d.Parse(padded + "\n"));
    EXPECT_EQ(d.error, "The descriptor is larger than 64 KB");
    EXPECT_EQ(d.error_line, 0);

    // Also shows that names may be in upper case with blanks inside the brackets, and that a
    // section may be opened twice as long as no key repeats.
    const std::string plain = kEmpty + "[ GAME ]\nNAME =   Doom\n[game]\n";
    std::string windows = "\xEF\xBB\xBF" + plain;
    // The inserted carriage return moves the line end to at + 1, so the search goes on from at +
    // 2. Starting any earlier would find the same line end again and never finish.
    for (size_t at = windows.find('\n'); at != std::string::npos; at = windows.find('\n', at + 2))
        windows.insert(at, "\r");
    GameDescriptor a, b;
    ASSERT_TRUE(a.Parse(plain)) << a.error;
    ASSERT_TRUE(b.Parse(windows)) << b.error;
    EXPECT_EQ(a.ToText(), b.ToText());
    EXPECT_EQ(a.fields.name, "Doom");

    // A byte order mark that is not at the start belongs to its line.
    GameDescriptor c;
    EXPECT_FALSE(c.Parse(kEmpty + "\xEF\xBB\xBF[game]\nname = x\n"));

    // Only the first equals sign splits the line, and a semicolon after a value is part of the
    // value.
    GameDescriptor e = Parsed("[game]\nname = a = b ; not a comment\n");
    EXPECT_EQ(e.fields.name, "a = b ; not a comment");
}

TEST(DescriptorReader, RawSectionsAndKeys) {
    GameDescriptor d = Parsed(
        "[config_sys]\n   DEVICE=C:\\X.SYS\n\n; kept\nREM kept too\n[MENU]\nname = skipped\n[autoexec]\n"
        "[keys]\nF12 = Left_Ctrl+C\n[pad1]\na = mouse_left\nuse = Joystick\n");
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.config_sys_lines, (std::vector<std::string>{"DEVICE=C:\\X.SYS", "; kept", "REM kept too"}));
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_EQ(d.warnings[0], "Line 8: Unknown section [menu], ignored");
    // The section has no lines, so this flag is the only thing that tells an empty [autoexec] from
    // an absent one. The writer needs it to put the header back.
    EXPECT_TRUE(d.has_autoexec);
    EXPECT_EQ(d.fields.pads[0].use, 1);
    EXPECT_EQ(d.fields.pads[0].buttons[0], 256);
    std::string text = d.ToText();
    EXPECT_NE(text.find("\n[autoexec]\n"), std::string::npos) << text;
    // The source has [autoexec] before [keys] and [pad1]; the writer moves it to the end, so no
    // other header may follow it.
    EXPECT_EQ(text.find("[autoexec]\n["), std::string::npos) << "the empty [autoexec] is last";
    EXPECT_EQ(d.key_names.size(), 1u);
    EXPECT_NE(d.fields.key_map_text.find(" = "), std::string::npos);
}

// Texts in an order and spelling the writer does not use; writing, reading
// and writing again must give the first writing's bytes.
TEST(DescriptorWriter, CanonicalTextIsStable) {
    // The texts mix section order, letter case, spacing and leading zeros. The second one has
    // [korvane] last, so the reader can't demand the version before it has read the whole text.
    const char* corpus[] = {
        "[korvane]\nversion = 1\n",
        "[run]\nexe = DOOM.EXE\nargs =  -nomonsters \n[game]\nfolder = c:/doom\nname = Doom\n[korvane]\nversion = "
        "0001\n",
        "[korvane]\nversion=1\n[env]\nblaster = A220 I7 D1\npath = C:\\DOS\n[dos]\nems_kb = 0100\nmemory = EMS\n"
        "ems_frame = d000\n[sound]\nmidi_out = none\nfm_mute = ON\nmaster_volume = 080\n",
        "[korvane]\nversion = 1\n[pad2]\nright_stick_right = space\nstart = return\nuse = OFF\n[pad1]\nmouse = dpad\n"
        "[keys]\nf11 = none\nf12 = left_ctrl + c\n[autoexec]\n@ECHO OFF\n[config_sys]\n",
        "[korvane]\nversion = 1\n[drives]\ncdrom = a.cue, b.cue\nfloppy_a = 1.img,2.img\ncdrom_label = GAME CD\n"
        "[network]\nport = 340\ncard = NE2000\n[input]\njoystick = GamePad\n[machine]\nmodel = 486DX2_66\n",
    };
    for (const char* text : corpus) {
        GameDescriptor first;
        ASSERT_TRUE(first.Parse(text)) << text << first.error;
        std::string once = first.ToText();
        GameDescriptor second;
        ASSERT_TRUE(second.Parse(once)) << once << second.error;
        EXPECT_EQ(second.ToText(), once);
        // Equal bytes alone would not show a value lost in the first writing, because both
        // writings would lack it. Comparing with the descriptor read from the source text covers
        // that.
        EXPECT_TRUE(second.Equals(first));
    }
    GameDescriptor empty;
    ASSERT_TRUE(empty.Parse(kEmpty));
    EXPECT_EQ(empty.ToText(), kEmpty);
    // The version alone doesn't count as content.
    EXPECT_TRUE(empty.IsEmpty());

    GameDescriptor ordered = Parsed("[run]\nexe = A.EXE\n[game]\nfolder = C:\\A\nname = A\n");
    EXPECT_EQ(ordered.ToText(), kEmpty + "\n[game]\nname = A\nfolder = C:\\A\n\n[run]\nexe = A.EXE\n");
}

TEST(DescriptorFields, DerivedValues) {
    // An EMS size without a memory setting selects the memory kind with EMS (3 instead of the
    // default 1). An explicit memory = none wins over the size.
    GameDescriptor d = Parsed("[dos]\nems_kb = 1024\n");
    EXPECT_EQ(d.fields.memory, 3);
    EXPECT_EQ(d.fields.ems_kb, 1024);
    EXPECT_EQ(Parsed("").fields.memory, 1);
    EXPECT_EQ(Parsed("[dos]\nmemory = none\nems_kb = 1024\n").fields.memory, 0);
    EXPECT_EQ(Parsed("[dos]\nems_frame = d400\n").fields.ems_frame, 0xD400);
    EXPECT_EQ(Parsed("[dos]\nems_frame = none\n").fields.ems_frame, 0);
    EXPECT_EQ(Parsed("[sound]\nmidi_out = none\n").fields.midi_out, 2);

    // Without a name key the name comes from the path: the folders and the extension are taken
    // off, whatever the extension's case.
    GameDescriptor named;
    std::string path = "D:\\Games\\Doom.KRVX";
    ASSERT_TRUE(named.Parse(&path, kEmpty.data(), kEmpty.size()));
    EXPECT_EQ(named.fields.name, "Doom");

    GameDescriptor full = Parsed(
        "[game]\nfolder = C:\\GAMES\\DOOM\n[drives]\nhdd_secondary_slave = d.img\ncdrom = a.cue, b.cue\n"
        "[sound]\ngm_mute = off\n[run]\nprogram = VOODOO\n");
    EXPECT_EQ(full.fields.folder, "GAMES\\DOOM");
    EXPECT_EQ(full.fields.hard_disks[3], "d.img");
    EXPECT_EQ(full.fields.cdrom.size(), 2u);
    // An explicit off is 0 and an unset mute is -1; code that tests only for non-zero would mix up
    // unset and on.
    EXPECT_EQ(full.fields.mutes[7], 0);
    EXPECT_EQ(full.fields.mutes[0], -1);
    EXPECT_TRUE(full.fields.run_voodoo);
    EXPECT_EQ(Parsed("[game]\nfolder = C:\\\n").fields.folder, "");
}

TEST(DescriptorEditing, SetRemoveOverlayKeys) {
    GameDescriptor d = Parsed("[game]\nfree_mb = 64\n");
    EXPECT_TRUE(d.Set("game", "free_mb", "0100"));
    EXPECT_EQ(d.fields.free_mb, 100);
    // A refused Set must leave the earlier value in place, here the 100 stored from 0100.
    EXPECT_FALSE(d.Set("game", "free_mb", "2000"));
    EXPECT_EQ(d.GetValue("game", "free_mb"), "100");
    EXPECT_FALSE(d.Set("env", "PATH", "C:\\"));

    // Pad buttons are no part of the machine, so setting one must not change any override. The
    // comparison goes over the raw bytes of the structure, so its fields must stay free of
    // padding.
    MachineOverrides before, after;
    d.GetMachineOverrides(before);
    EXPECT_TRUE(d.Set("pad2", "start", "Return"));
    EXPECT_EQ(d.GetValue("pad2", "start"), "return");
    d.GetMachineOverrides(after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    GameDescriptor drives = Parsed("[drives]\ncdrom = x.cue\nfloppy_a = a.img\ncdrom_label = X\n");
    MachineOverrides o;
    drives.GetMachineOverrides(o);
    EXPECT_EQ(o.cdrom_position, 3);
    drives.RemoveSection("drives");
    // The same structure is used again on purpose: the call has to write -1 over the earlier 3,
    // not just leave unset fields alone.
    drives.GetMachineOverrides(o);
    EXPECT_EQ(o.cdrom_position, -1);
    EXPECT_TRUE(drives.IsEmpty());

    // A raw section without lines still counts as content until it is removed.
    GameDescriptor raw = Parsed("[autoexec]\n");
    EXPECT_FALSE(raw.IsEmpty());
    raw.RemoveSection("autoexec");
    EXPECT_TRUE(raw.IsEmpty());

    GameDescriptor game = Parsed("[sound]\nmidi = gm\n[env]\nZ = 1\n[autoexec]\nGAME\n");
    GameDescriptor settings = Parsed("[sound]\nmidi = mt32\n[env]\nB = 2\nA = 1\n");
    // Values of the overlay win, new variables come after the existing ones in name order (B, A in
    // the text are added as A, B), and sections the overlay lacks, such as [autoexec], stay as
    // they were.
    game.Overlay(settings);
    EXPECT_EQ(game.fields.midi, 1);
    EXPECT_EQ(game.env_names, (std::vector<std::string>{"Z", "A", "B"}));
    EXPECT_EQ(game.autoexec_lines, (std::vector<std::string>{"GAME"}));
    GameDescriptor bare;  // no version: the overlay adds none
    bare.Overlay(settings);
    EXPECT_FALSE(bare.IsSet("korvane", "version"));

    GameDescriptor keys = Parsed("[keys]\nf1 = a\n");
    // SetKeys replaces the whole key map, so f1 goes. It is more lenient than the reader: lines
    // without an equals sign and unknown hosts are skipped, and for a repeated host the last line
    // wins. An empty text clears the map, and the writer then leaves out [keys].
    keys.SetKeys("f2 = b\nno equals\nf2 = c\nbadhost = a\n");
    EXPECT_EQ(keys.key_names, (std::vector<std::string>{"f2"}));
    EXPECT_EQ(keys.GetValue("keys", "f2"), "c");
    EXPECT_FALSE(keys.IsSet("keys", "f1"));
    keys.SetKeys("");
    EXPECT_TRUE(keys.key_names.empty());
    EXPECT_EQ(keys.ToText(), kEmpty);
}

TEST(DescriptorOverrides, Values) {
    MachineOverrides none;
    Parsed("").GetMachineOverrides(none);
    // Walks the structure as 23 consecutive 32-bit values from model on, so the fields in that
    // range must stay int32_t and adjacent. -1 means that the descriptor leaves the setting alone;
    // 0 is a real choice, such as turbo = off.
    const int32_t* all = &none.model;
    for (int i = 0; i < 23; ++i) EXPECT_EQ(all[i], -1) << i;

    MachineOverrides o;
    Parsed(
        "[machine]\nmodel = pentium_90\ncpu_mhz = 066\nram_mb = 32\nfpu = 80387\nturbo = off\nfloppy_b_type = 1440k\n"
        "cdrom_speed = 4x\nvideo = gd5446\ndrive_timing = fast\nvoodoo = on\n[sound]\ncard = sb16\nirq = 7\ndma = 3\n"
        "mpu = uart\ngus = off\n[input]\nmouse = serial\n[network]\ncard = ne2000\nport = 340\nirq = 10\n"
        "com2 = modem\n")
        .GetMachineOverrides(o);
    // A choice becomes its position in the allowed list, counted from 0: pentium_90 is the seventh
    // model, so 6, and 4x is the third speed, so 2. Reordering such a list changes these numbers.
    // Plain numbers keep their value (066 gives 66), and the port is read as hexadecimal.
    EXPECT_EQ(o.model, 6);
    EXPECT_EQ(o.cpu_mhz, 66);
    EXPECT_EQ(o.ram_mb, 32);
    EXPECT_EQ(o.fpu, 1);
    EXPECT_EQ(o.turbo, 0);
    EXPECT_EQ(o.floppy_a_type, -1);
    EXPECT_EQ(o.floppy_b_type, 4);
    EXPECT_EQ(o.cdrom_speed, 2);
    EXPECT_EQ(o.video, 5);
    EXPECT_EQ(o.drive_timing, 1);
    EXPECT_EQ(o.voodoo, 1);
    EXPECT_EQ(o.sound_card, 6);
    EXPECT_EQ(o.sound_irq, 7);
    EXPECT_EQ(o.sound_dma, 3);
    EXPECT_EQ(o.mpu, 2);
    EXPECT_EQ(o.gus, 0);
    EXPECT_EQ(o.mouse, 2);
    EXPECT_EQ(o.network_card, 1);
    // The irq keys of [sound] and [network] share a name but fill separate fields, 7 and 10 here.
    EXPECT_EQ(o.network_port, 0x340);
    EXPECT_EQ(o.network_irq, 10);
    EXPECT_EQ(o.com1, -1);
    EXPECT_EQ(o.com2, 2);
}

TEST(DescriptorOverrides, RamForEms) {
    struct Case {
        int32_t ems_kb;
        int model, video, system;
        int mb;
    };
    // The memory has to exceed the EMS size itself: 16384 KB is 16 MB, yet the answer is 32. The
    // same request can need more under another system value, as the pairs with 0 and 1 show. A
    // model or video number outside the tables still gets an answer, and for model 0 the result
    // stops at 16 MB even when 100000 KB are asked for.
    const Case cases[] = {
        {2765, 5, 5, 0, 8},  {16384, 2, 4, 0, 32}, {16384, 2, 4, 1, 64},   {14000, 9, 3, 0, 32},  {14000, 9, 3, 1, 128},
        {4096, 0, 5, -1, 8}, {0, 0, 2, 0, 2},      {16384, 42, 99, 0, 32}, {100000, 0, 2, 0, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RamForEms(c.ems_kb, c.model, c.video, c.system), c.mb)
            << c.ems_kb << " KB, model " << c.model << ", video " << c.video << ", system " << c.system;
}

}  // namespace
