/*
 * Generates the CONFIG.SYS and AUTOEXEC.BAT texts for game disks and for the built-in DOS disks,
 * and merges newly generated text with a user's edits. Each generator appends lines to one string,
 * and the order of the calls is the order in which DOS carries them out. The game and built-in
 * versions share the prologue and the keyboard line. MergeConfigText splits three texts into
 * lines, aligns the old and new generated ones through MatchConfigLines, and then applies what the
 * user removed and added.
 */
#include "dos/dos_startup.h"

#include <algorithm>

#include "drive/dos_short_names.h"
#include "machine/machine_model.h"
#include "base/string_util.h"

// MakeBuiltInAutoexecBat starts its search at row 1, so the United States row has to stay first.
// It compares the codes exactly, so they have to match the case of the layout passed in.
const KeyboardLayoutRow KeyboardLayoutTable[kKeyboardLayoutCount] = {
    {"United States", "us"},
    {"Belgium", "be"},
    {"Brazil", "br"},
    {"Finland", "su"},
    {"France", "fr"},
    {"Germany", "gr"},
    {"Italy", "it"},
    {"Latin America", "la"},
    {"Netherlands", "nl"},
    {"Spain", "sp"},
    {"Sweden", "sv"},
    {"Switzerland (French)", "sf"},
    {"Switzerland (German)", "sg"},
    {"United Kingdom", "uk"},
};

namespace {

void Line(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}

// Under MS-DOS the prompt gets our command-line editor; its macro DOSKEY
// names it by its path, since a DOSKEY in C:\DOS comes first on the PATH.
const char* const kDoskeyLine = "LH C:\\KORVANE\\DOSKEY.COM -I DOSKEY=C:\\KORVANE\\DOSKEY.COM $*";

// One row per sound card index: DSP major version (0: no Sound Blaster
// interface), 16-bit DMA, BLASTER T value.
struct SoundCardRow {
    int dsp;
    bool dma16;
    const char* t;
};
constexpr SoundCardRow kSoundCards[] = {
    {0, false, nullptr}, {0, false, nullptr}, {1, false, "1"}, {2, false, "3"},
    {3, false, "2"},     {3, false, "4"},     {4, true, "6"},
};

// An index outside the table gets row 0, which has no Sound Blaster interface, so no BLASTER line
// is written for it.
const SoundCardRow& CardRow(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof kSoundCards / sizeof kSoundCards[0])) return kSoundCards[0];
    return kSoundCards[index];
}

// Zero turns the page frame off, a positive value is its segment (0xE000 gives " FRAME=E000"), and
// a negative one adds nothing to the driver's line.
std::string FrameParameter(int32_t frame) {
    if (frame == 0) return " FRAME=NONE";
    if (frame > 0) return FormatString(" FRAME=%04X", static_cast<unsigned>(frame));
    return "";
}

// Works on backslashes only, so callers run ToBackslashes first: "/GAMES" becomes "\GAMES" and
// then "GAMES".
std::string StripLeadingBackslashes(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == '\\') ++i;
    return text.substr(i);
}

std::string ToBackslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// 0x1A is the end-of-file character that DOS editors may leave at the end of a text.
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == 0x1A; }

std::string Trim(const std::string& line) {
    size_t b = 0, e = line.size();
    while (b < e && IsTrimmed(line[b])) ++b;
    while (e > b && IsTrimmed(line[e - 1])) --e;
    return line.substr(b, e - b);
}

}  // namespace

// PATH is set here, ahead of everything else, because later lines start tools by their bare names.
std::string MakeAutoexecPrologue(bool msdos) {
    std::string out;
    Line(out, "@ECHO OFF");
    if (msdos) {
        Line(out, "C:\\KORVANE\\KRVPAD.COM");
        Line(out, "SET PATH=C:\\DOS;C:\\KORVANE");
    } else {
        Line(out, "C:\\FREEDOS\\BIN\\KRVPAD.COM");
        Line(out, "SET DOSDIR=C:\\FREEDOS");
        Line(out, "SET PATH=C:\\FREEDOS\\BIN");
    }
    Line(out, "SET TEMP=C:\\TEMP");
    Line(out, "SET DIRCMD=/OGN");
    return out;
}

// MS-DOS brings its own KEYB and KEYBOARD.SYS; under FreeDOS our resident
// translator takes the layout code alone.
std::string MakeKeybLine(const std::string& layout, const ImportedMsDos* msdos) {
    // A null msdos selects the FreeDOS form. For "GR" the three results are KEYB with code page
    // 437, our translator by its full path, or our translator found through PATH.
    if (msdos && msdos->hasKeyb) return "LH KEYB " + layout + ",437,C:\\DOS\\KEYBOARD.SYS\r\n";
    // An import without its own KEYB gets ours from the tool folder.
    return (msdos ? "LH C:\\KORVANE\\KRVKEYB " : "LH KRVKEYB ") + layout + "\r\n";
}

std::string MakeGameConfigSys(const GameDosSetup& game) {
    const bool m = game.msdos;
    // Versions are compared as 600 or 620; without an import the version is 0, which takes the
    // branches for older systems.
    const int32_t v = game.imported ? game.imported->version : 0;
    const std::string frame = FrameParameter(game.ems_frame);
    std::string out;
    if (m && v < 600) {
        Line(out, "LASTDRIVE=Z");
    } else {
        Line(out, "SWITCHES=/F");
        Line(out, "LASTDRIVE=Z");
    }
    if (!m) Line(out, "IDLEHALT=1");
    Line(out, FormatString("FILES=%d", game.files));
    Line(out, FormatString("BUFFERS=%d", game.buffers));
    if (m) {
        // HIMEM.SYS has to stand before EMM386.EXE, which needs the extended memory it manages.
        if (game.memory != kDosMemoryNone) {
            Line(out, game.memory == kDosMemoryXms ? "DOS=HIGH" : "DOS=HIGH,UMB");
            Line(out, v >= 620 ? "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF" : "DEVICE=C:\\DOS\\HIMEM.SYS");
        }
        if (game.memory == kDosMemoryUmb) {
            Line(out, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS");
        } else if (game.memory == kDosMemoryEms) {
            if (v < 600) {
                // Rounds up to whole 16 KB pages: 1000 becomes 1015 / 16 * 16 = 1008. Zero or less
                // asks for 32768 KB.
                const int32_t kb = game.ems_kb > 0 ? (game.ems_kb + 15) / 16 * 16 : 32768;
                Line(out, FormatString("DEVICE=C:\\DOS\\EMM386.EXE %d RAM", kb) + frame);
            } else {
                Line(out, "DEVICE=C:\\DOS\\EMM386.EXE RAM" + frame);
            }
        }
        // DEVICEHIGH follows the memory managers because it needs their upper memory; without any,
        // DOS loads the driver low.
        Line(out, "DEVICEHIGH=C:\\KORVANE\\KRVIDLE.SYS");
        // The name after /D: has to match the one given to the CD-ROM extension in AUTOEXEC.BAT,
        // or the drive isn't found.
        if (game.has_cdrom) Line(out, "DEVICEHIGH=C:\\KORVANE\\KRVCD.SYS /D:FDCD0001");
    } else {
        if (!game.version.empty()) Line(out, "VERSION=" + game.version);
        // Our XMS manager gives the high memory area. Our memory manager
        // brings the same XMS manager with it, maps RAM into the free upper
        // memory and, without NOEMS, gives expanded memory through its frame.
        if (game.memory == kDosMemoryXms) {
            Line(out, "DOS=HIGH");
            Line(out, "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS");
        } else if (game.memory == kDosMemoryUmb || game.memory == kDosMemoryEms) {
            Line(out, "DOS=HIGH,UMB");
            Line(out, "DOSDATA=UMB");
            Line(out, std::string("DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS") +
                          (game.memory == kDosMemoryUmb ? " NOEMS" : frame));
        }
        if (game.has_cdrom) Line(out, "DEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001");
    }
    // The game's own lines come after the drivers, so they can rely on the memory managers being
    // loaded.
    for (const std::string& l : game.config_sys) Line(out, l);
    Line(out, m ? "SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P"
                : "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P");
    return out;
}

// Appends the lines that change to the start folder and run one program. For "GAME/PLAY.EXE /S"
// with no arguments and no start folder, p becomes "GAME\PLAY.EXE", a "/S", d "GAME" and n
// "PLAY.EXE"; the result is a CD to GAME below the game folder, then "PLAY.EXE /S".
void MakeGameBatchFiles(std::string& out, const std::string& folder, const std::string& program,
                        const std::string& startFolder, const std::string& args) {
    // A program given with its arguments in one text is split before its
    // slashes turn into backslashes, so that switches such as /S stay.
    std::string p = program;
    std::string a = args;
    // With separate arguments the program text isn't split, so a blank in it stays part of the
    // name.
    if (a.empty()) {
        const size_t blank = p.find(' ');
        if (blank != std::string::npos) {
            a = p.substr(blank + 1);
            p.resize(blank);
        }
    }
    p = StripLeadingBackslashes(ToBackslashes(p));
    const size_t slash = p.rfind('\\');
    const std::string d = slash == std::string::npos ? std::string() : p.substr(0, slash);
    const std::string n = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::string s = startFolder.empty() ? d : StripLeadingBackslashes(ToBackslashes(startFolder));
    // Without CALL, DOS wouldn't come back from the batch file, and the lines after it would never
    // run.
    const std::string call = n.size() >= 4 && EndsWithNoCase(n, ".bat") ? "CALL " : "";
    const std::string tail = a.empty() ? std::string() : " " + a;
    // A program on another drive runs from its own folder, and startFolder isn't used.
    // "D:\SETUP\INSTALL.EXE" gives "D:", "CD \SETUP", the full path and "C:", which returns to the
    // hard disk for the lines that follow.
    if (p.size() >= 2 && p[1] == ':' && p[0] != 'c' && p[0] != 'C') {
        Line(out, p.substr(0, 2));
        Line(out, "CD \\" + (d.size() < 3 ? std::string() : StripLeadingBackslashes(d.substr(2))));
        Line(out, call + p + tail);
        Line(out, "C:");
        return;
    }
    Line(out, "CD \\" + JoinDosPath(folder, s));
    // DOS names ignore case, so the folders are compared in upper case. If they differ, the
    // program needs its full path, since the current folder isn't the one it is in.
    const bool sameFolder = ToUpperAscii(s) == ToUpperAscii(d);
    Line(out, call + (sameFolder ? n : "C:\\" + JoinDosPath(folder, p)) + tail);
}

std::string MakeGameAutoexecBat(const GameDosSetup& game, const MachineConfig& machine) {
    const bool m = game.msdos;
    const SoundCardRow& card = CardRow(machine.sound_card);
    std::string out = MakeAutoexecPrologue(m);
    if (card.dsp != 0 && card.t) {
        // H and P appear only for a card with 16-bit DMA. Row 6 with IRQ 5, DMA 1 and an MPU-401
        // gives "A220 I5 D1 H5 P330 T6".
        const char* high = !card.dma16 ? "" : (machine.mpu401 != 0 ? " H5 P330" : " H5");
        Line(out, FormatString("SET BLASTER=A220 I%d D%d%s T%s", machine.sound_irq, machine.sound_dma, high, card.t));
    }
    if (machine.gus) {
        int irq = 5, dma = 3;
        // Moves the second card off the Sound Blaster's resources: with that on IRQ 5 and DMA 1,
        // the line becomes "240,3,3,7,7".
        if (card.dsp != 0) {
            irq = machine.sound_irq == 5 ? 7 : 5;
            dma = machine.sound_dma == 3 ? 1 : 3;
        }
        Line(out, FormatString("SET ULTRASND=%X,%d,%d,%d,%d", 0x240, dma, dma, irq, irq));
        Line(out, "SET ULTRADIR=C:\\ULTRASND");
        Line(out, "KRVGUS");
    }
    if (machine.voodoo) Line(out, "SET PATH=%PATH%;C:\\");
    Line(out, "PROMPT $P$G");
    if (!game.keyboard_layout.empty() && game.keyboard_layout != "us") {
        const std::string layout = ToUpperAscii(game.keyboard_layout);
        out += MakeKeybLine(layout, m ? game.imported : nullptr);
    }
    if (machine.mouse != 0) Line(out, m ? "LH C:\\KORVANE\\KRVMOUSE.COM" : "LH KRVMOUSE");
    if (machine.network_card == 1) {
        const char* prefix = m ? "C:\\KORVANE\\" : "";
        Line(out, FormatString("LH %sNE2000.COM 0x60 %d 0x%X", prefix, machine.network_irq, machine.network_port));
        Line(out, FormatString("LH %sKRVIPX.COM", prefix));
    }
    const bool hasMscdex = game.imported && game.imported->hasMscdex;
    // With msdos_loaded off, these two flags are ignored and the lines for MSCDEX and SMARTDRV are
    // written without them. SMARTDRV also needs extended memory, hence no cache line for
    // kDosMemoryNone.
    const bool hasSmartdrv = game.imported && game.imported->hasSmartdrv;
    if (game.has_cdrom) {
        if (!m)
            Line(out, "LH KRVCDX /QQ /D:FDCD0001");
        else if (game.msdos_loaded && !hasMscdex)
            Line(out, "LH C:\\KORVANE\\KRVCDX.COM /QQ /D:FDCD0001");
        else
            Line(out, "LH C:\\DOS\\MSCDEX.EXE /D:FDCD0001");
    }
    // FreeDOS gets no disk cache: the host already caches the image.
    if (m && game.cache && game.memory != kDosMemoryNone && (!game.msdos_loaded || hasSmartdrv))
        Line(out, "C:\\DOS\\SMARTDRV.EXE /X /Q");
    // These come after the generated SET lines, so a game can replace BLASTER or PATH with its own
    // value.
    for (const auto& e : game.env) Line(out, "SET " + e.first + "=" + e.second);
    Line(out, "C:");
    Line(out, "CD \\" + game.folder);
    for (const std::string& l : game.autoexec) Line(out, l);
    Line(out, "KRVRUN");
    // IF ERRORLEVEL is true for the given number or anything higher, so the tests must go from 3
    // down to 1. A result of 2 fails the first and jumps at the second; 0 falls through to the
    // game.
    Line(out, "IF ERRORLEVEL 3 GOTO DEBUG");
    Line(out, "IF ERRORLEVEL 2 GOTO PROMPT");
    Line(out, "IF ERRORLEVEL 1 GOTO SETUP");
    // Both the machine and the game have to support it, and the arguments passed below follow the
    // same choice.
    const bool voodoo = machine.voodoo && game.runs_voodoo;
    const std::string& program = voodoo ? game.voodoo_exe : game.exe;
    if (!program.empty()) {
        MakeGameBatchFiles(out, game.folder, program, game.cwd, voodoo ? game.voodoo_args : game.args);
        if (game.on_exit_poweroff) Line(out, "POWEROFF");
    }
    // Keeps the normal path out of the two sections below. Without a program it is reached
    // directly.
    Line(out, "GOTO PROMPT");
    Line(out, ":DEBUG");
    Line(out, "ZAZAVA");
    if (game.on_exit_poweroff) Line(out, "POWEROFF");
    Line(out, "GOTO PROMPT");
    // This section has no jump at its end: after the setup program it runs on into the prompt.
    Line(out, ":SETUP");
    if (!game.setup_exe.empty())
        MakeGameBatchFiles(out, game.folder, game.setup_exe, "", game.setup_args);
    else
        Line(out, "ECHO This game has no setup program.");
    Line(out, ":PROMPT");
    if (m) Line(out, kDoskeyLine);
    return out;
}

// The MS-DOS kind without an import gets the FreeDOS text, and MakeBuiltInAutoexecBat makes the
// same choice, so the two files always fit together.
std::string MakeBuiltInConfigSys(int kind, const ImportedMsDos* msdos) {
    std::string out;
    if (kind == kBuiltInDiskMsDos && msdos) {
        if (msdos->version >= 600) Line(out, "SWITCHES=/F");
        Line(out, "LASTDRIVE=Z");
        Line(out, "BUFFERS=20");
        Line(out, "FILES=40");
        Line(out, "DOS=HIGH,UMB");
        Line(out, msdos->version >= 620 ? "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF" : "DEVICE=C:\\DOS\\HIMEM.SYS");
        Line(out, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS");
        Line(out, "DEVICEHIGH=C:\\KORVANE\\KRVIDLE.SYS");
        Line(out, "DEVICEHIGH=C:\\KORVANE\\KRVCD.SYS /D:FDCD0001");
        Line(out, "SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P");
    } else {
        Line(out, "SWITCHES=/F");
        Line(out, "LASTDRIVE=Z");
        Line(out, "BUFFERS=20");
        Line(out, "FILES=40");
        Line(out, "DOS=HIGH,UMB");
        Line(out, "DOSDATA=UMB");
        Line(out, "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS");
        Line(out, "IDLEHALT=1");
        Line(out, "DEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001");
        Line(out, "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P");
    }
    return out;
}

std::string MakeBuiltInAutoexecBat(int kind, const ImportedMsDos* msdos, const char* layout) {
    const bool m = kind == kBuiltInDiskMsDos && msdos;
    std::string out = MakeAutoexecPrologue(m);
    Line(out, "SET BLASTER=A220 I5 D1 H5 P330");
    // The tool gets the same settings that the next line stores, and both variables are set only
    // if it returns 0. IRQ 7 and DMA 3 stay clear of the BLASTER values above.
    Line(out, "KRVGUS 240,3,3,7,7");
    Line(out, "IF NOT ERRORLEVEL 1 SET ULTRASND=240,3,3,7,7");
    Line(out, "IF NOT ERRORLEVEL 1 SET ULTRADIR=C:\\ULTRASND");
    Line(out, "PROMPT $P$G");
    // A null layout or a code that isn't in the table adds no line.
    if (layout) {
        // Row 0 is "us", which needs no driver.
        for (int i = 1; i < kKeyboardLayoutCount; ++i)
            if (std::string(layout) == KeyboardLayoutTable[i].code)
                out += MakeKeybLine(ToUpperAscii(layout), m ? msdos : nullptr);
    }
    Line(out, "LH KRVMOUSE");
    Line(out, m && msdos->hasMscdex ? "LH MSCDEX /D:FDCD0001" : "LH KRVCDX /QQ /D:FDCD0001");
    if (m) Line(out, kDoskeyLine);
    return out;
}

// --- merge ---

std::vector<std::string> SplitConfigLines(const std::string& text) {
    // Only carriage returns and end-of-file marks are cut from the ends, so a user's indentation
    // survives into the merged text. Blank lines at the end are dropped, which lets a merge add
    // lines without a gap.
    std::vector<std::string> parts;
    SplitString(text, '\n', parts, true);
    for (std::string& p : parts) {
        size_t b = 0, e = p.size();
        while (b < e && (p[b] == '\r' || p[b] == 0x1A)) ++b;
        while (e > b && (p[e - 1] == '\r' || p[e - 1] == 0x1A)) --e;
        p = p.substr(b, e - b);
    }
    while (!parts.empty() && Trim(parts.back()).empty()) parts.pop_back();
    return parts;
}

// Used as a key for comparing; the merge writes out the original spelling.
std::string NormalizeConfigLine(const std::string& line) { return ToUpperAscii(Trim(line)); }

int FindConfigLine(const std::vector<std::string>& lines, const std::string& line) {
    const std::string n = NormalizeConfigLine(line);
    for (size_t i = 0; i < lines.size(); ++i)
        if (NormalizeConfigLine(lines[i]) == n) return static_cast<int>(i);
    return -1;
}

// Returns for each line of a the index of its partner in b, or -1. Partners rise from line to
// line, which the merge relies on to walk both texts forward. For {A, B, C} and {A, C, D} the
// result is {0, -1, 1}.
std::vector<int> MatchConfigLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const size_t na = a.size(), nb = b.size();
    std::vector<std::string> ka(na), kb(nb);
    for (size_t i = 0; i < na; ++i) ka[i] = NormalizeConfigLine(a[i]);
    for (size_t j = 0; j < nb; ++j) kb[j] = NormalizeConfigLine(b[j]);
    // len[i][j]: longest common subsequence of a[i..] and b[j..].
    std::vector<uint32_t> len((na + 1) * (nb + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return len[i * (nb + 1) + j]; };
    // Filled from the end, because each cell needs its neighbours at i + 1 and j + 1; the spare
    // row and column of zeros stand for an empty rest.
    for (size_t i = na; i-- > 0;)
        for (size_t j = nb; j-- > 0;)
            at(i, j) = ka[i] == kb[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<int> match(na, -1);
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (ka[i] == kb[j]) {
            match[i++] = static_cast<int>(j++);
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return match;
}

// Returns the size, not -1, when nothing matches, so the result can be used directly as an insert
// position at the end.
int FindLineWithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    const std::string p = ToUpperAscii(prefix);
    for (size_t i = 0; i < lines.size(); ++i)
        if (ToUpperAscii(Trim(lines[i])).compare(0, p.size(), p) == 0) return static_cast<int>(i);
    return static_cast<int>(lines.size());
}

// Three-way merge: base is the earlier generated text, kept the user's version of it, fresh the
// new one. If kept equals base, the result is fresh. With base "FILES=40", kept "FILES=60" and
// fresh "FILES=30", each followed by the same SHELL line, and "SHELL" as anchor, the user's 60
// wins and lands before SHELL.
std::string MergeConfigText(const std::string& base, const std::string& kept, const std::string& fresh,
                            const std::string& anchor) {
    const std::vector<std::string> b = SplitConfigLines(base), k = SplitConfigLines(kept), n = SplitConfigLines(fresh);
    const std::vector<int> match = MatchConfigLines(b, n);
    std::vector<std::string> out;
    size_t i = 0, j = 0;
    while (i < b.size() || j < n.size()) {
        // Takes the run of base lines up to the next one that is also in fresh. The fresh lines
        // from j to partner stand against that run.
        size_t end = i;
        while (end < b.size() && match[end] < 0) ++end;
        const size_t partner = end < b.size() ? static_cast<size_t>(match[end]) : n.size();
        bool changed = false;
        // One non-blank line missing from kept marks the whole run as edited, and then the new
        // lines for it are left out.
        for (size_t x = i; x < end; ++x)
            if (!NormalizeConfigLine(b[x]).empty() && FindConfigLine(k, b[x]) < 0) changed = true;
        if (changed) {
            for (size_t x = i; x < end; ++x)
                if (FindConfigLine(k, b[x]) >= 0) out.push_back(b[x]);
        } else {
            for (size_t y = j; y < partner; ++y) out.push_back(n[y]);
        }
        // The last run has no partner line, so stepping past it would index beyond fresh.
        if (end >= b.size()) break;
        out.push_back(n[partner]);
        i = end + 1;
        j = partner + 1;
    }
    // Lines the user deleted stay deleted.
    for (const std::string& line : b) {
        // Needed for lines that base and fresh share, since the loop above copies them without
        // looking at kept.
        if (FindConfigLine(k, line) >= 0) continue;
        const int at = FindConfigLine(out, line);
        if (at >= 0) out.erase(out.begin() + at);
    }
    // Lines the user added keep their place after the line they followed.
    for (size_t t = 0; t < k.size(); ++t) {
        if (FindConfigLine(b, k[t]) >= 0) continue;
        // An addition that fresh now brings itself isn't inserted twice; blank lines are exempt.
        if (!NormalizeConfigLine(k[t]).empty() && FindConfigLine(out, k[t]) >= 0) continue;
        // An added line is in out by the time its successor is placed, so several in a row keep
        // their order. If the line before is gone, the anchor decides.
        int at = t > 0 ? FindConfigLine(out, k[t - 1]) : -1;
        at = at >= 0 ? at + 1 : FindLineWithPrefix(out, anchor);
        out.insert(out.begin() + at, k[t]);
    }
    std::string text;
    for (const std::string& line : out) Line(text, line);
    return text;
}
