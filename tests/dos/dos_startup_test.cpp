// The generated CONFIG.SYS and AUTOEXEC.BAT texts, the run lines of one
// program, and the merge that keeps a user's edits across a new version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos_startup.h"
#include "machine/machine_model.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    // The length test has to come first: with a tail longer than the text, the unsigned
    // subtraction would wrap and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Lines joined with CR LF after each.
std::string Crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// The smallest setup that starts a program. Fields not set here keep their defaults, and the
// expected texts depend on those, for example on the POWEROFF that follows the game.
GameDosSetup FreeDosGame() {
    GameDosSetup g;
    g.folder = "MYGAME";
    g.exe = "GAME.EXE";
    return g;
}

// Versions are written as major * 100 + minor, so 622 is 6.22. The two flags decide whether lines
// may name the import's own MSCDEX and SMARTDRV; KEYB is present in each import made here.
ImportedMsDos MsDos(int version, bool mscdex = true, bool smartdrv = true) {
    ImportedMsDos d;
    d.version = version;
    d.hasMscdex = mscdex;
    d.hasSmartdrv = smartdrv;
    d.hasKeyb = true;
    return d;
}

TEST(GameConfigSys, FreeDosDefaultsAndCdDriverBeforeShell) {
    GameDosSetup g = FreeDosGame();
    const std::vector<std::string> plain = {"SWITCHES=/F",
                                            "LASTDRIVE=Z",
                                            "IDLEHALT=1",
                                            "FILES=40",
                                            "BUFFERS=20",
                                            "DOS=HIGH",
                                            "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS",
                                            "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P"};
    EXPECT_EQ(MakeGameConfigSys(g), Crlf(plain));

    g.has_cdrom = true;
    g.config_sys = {"REM mine"};
    std::vector<std::string> cd = plain;
    // Both inserts go just before the last line, so SHELL stays at the end and the second lands
    // after the first: driver, the user's REM, SHELL.
    cd.insert(cd.end() - 1, "DEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001");
    cd.insert(cd.end() - 1, "REM mine");
    EXPECT_EQ(MakeGameConfigSys(g), Crlf(cd));
}

TEST(GameConfigSys, MemoryLinesByVersionAndFrame) {
    struct Case {
        bool msdos;
        int version;
        int memory;
        // MS-DOS 5 gets the size in whole 16 KB pages, rounded up: 1000 / 16 = 62.5, so 63 pages
        // or 1008. Zero becomes 32768, and 64 stays as it is. The 6.22 row passes 1000 too, but
        // its line carries no size.
        int ems_kb;
        // -1 leaves the FRAME option out, 0 gives FRAME=NONE, and another value is the segment in
        // hex, so 0xE000 gives FRAME=E000.
        int frame;
        // Gives a VERSION= line under FreeDOS when not empty. The MS-DOS row with "5.0" expects no
        // such line.
        const char* dos_version;
        std::vector<std::string> expected_memory_lines;  // between BUFFERS= and the driver/SHELL lines
    };
    // Besides the memory options, the MS-DOS rows pin the /TESTMEM:OFF switch on HIMEM.SYS: 6.20
    // and 6.22 have it, 5.00 and 6.00 do not.
    const Case cases[] = {
        {true,
         500,
         kDosMemoryEms,
         1000,
         -1,
         "",
         {"DOS=HIGH,UMB", "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\EMM386.EXE 1008 RAM"}},
        {true,
         500,
         kDosMemoryEms,
         0,
         0xE000,
         "",
         {"DOS=HIGH,UMB", "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\EMM386.EXE 32768 RAM FRAME=E000"}},
        {true,
         500,
         kDosMemoryEms,
         64,
         0,
         "",
         {"DOS=HIGH,UMB", "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\EMM386.EXE 64 RAM FRAME=NONE"}},
        {true,
         622,
         kDosMemoryEms,
         1000,
         -1,
         "5.0",
         {"DOS=HIGH,UMB", "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF", "DEVICE=C:\\DOS\\EMM386.EXE RAM"}},
        {true, 600, kDosMemoryXms, 0, -1, "", {"DOS=HIGH", "DEVICE=C:\\DOS\\HIMEM.SYS"}},
        {true,
         620,
         kDosMemoryUmb,
         0,
         -1,
         "",
         {"DOS=HIGH,UMB", "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS"}},
        {true, 622, kDosMemoryNone, 0, -1, "", {}},
        {false,
         0,
         kDosMemoryEms,
         0,
         0xD000,
         "6.22",
         // Our memory manager with its own XMS, with the frame as given.
         {"VERSION=6.22", "DOS=HIGH,UMB", "DOSDATA=UMB", "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS FRAME=D000"}},
        {false,
         0,
         kDosMemoryEms,
         0,
         0,
         "",
         {"DOS=HIGH,UMB", "DOSDATA=UMB", "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS FRAME=NONE"}},
        {false,
         0,
         kDosMemoryUmb,
         0,
         -1,
         "",
         {"DOS=HIGH,UMB", "DOSDATA=UMB", "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS"}},
        {false, 0, kDosMemoryNone, 0, -1, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.msdos ? "MS-DOS " : "FreeDOS ") << c.version << " memory " << c.memory);
        GameDosSetup g = FreeDosGame();
        // The setup holds a pointer to this local, so it has to live until the text is made at the
        // end of the pass.
        ImportedMsDos d = MsDos(c.version);
        g.msdos = c.msdos;
        g.imported = c.msdos ? &d : nullptr;
        g.memory = c.memory;
        g.ems_kb = c.ems_kb;
        g.ems_frame = c.frame;
        g.version = c.dos_version;
        std::vector<std::string> lines;
        // MS-DOS before 6.00 gets no SWITCHES line. The msdos test is needed as well, since the
        // FreeDOS rows carry version 0 and would otherwise count as old.
        if (!(c.msdos && c.version < 600)) lines.push_back("SWITCHES=/F");
        lines.push_back("LASTDRIVE=Z");
        if (!c.msdos) lines.push_back("IDLEHALT=1");
        lines.push_back("FILES=40");
        lines.push_back("BUFFERS=20");
        lines.insert(lines.end(), c.expected_memory_lines.begin(), c.expected_memory_lines.end());
        // Expected for each MS-DOS row, even with memory set to none, where no upper memory is set
        // up; DEVICEHIGH then loads the driver low. FreeDOS has the IDLEHALT line instead.
        if (c.msdos) lines.push_back("DEVICEHIGH=C:\\KORVANE\\KRVIDLE.SYS");
        lines.push_back(c.msdos ? "SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P"
                                : "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P");
        EXPECT_EQ(MakeGameConfigSys(g), Crlf(lines));
    }
}

TEST(GameAutoexecBat, FreeDosGoldenText) {
    GameDosSetup g = FreeDosGame();
    // The folder part moves into the CD line with its slash turned, and the bare file name is what
    // gets run.
    g.exe = "BIN/GAME.EXE";
    g.args = "-fast";
    g.setup_exe = "INSTALL.BAT";
    g.env = {{"GAMEDIR", "C:\\MYGAME"}};
    g.autoexec = {"REM before the dispatcher"};
    g.keyboard_layout = "fr";
    MachineConfig m;  // Sound Blaster 16 at IRQ 5, DMA 1, MPU-401 on, PS/2 mouse
    m.gus = 1;
    m.voodoo = 0;
    // IF ERRORLEVEL n is true for n and above, so the tests must go from 3 down to 1; in rising
    // order a code of 3 would already jump to SETUP. Code 0 falls through to the game. CALL
    // matters for INSTALL.BAT: without it DOS would not come back to this file when the batch
    // ends.
    const std::string expected = Crlf({
        "@ECHO OFF",
        "C:\\FREEDOS\\BIN\\KRVPAD.COM",
        "SET DOSDIR=C:\\FREEDOS",
        "SET PATH=C:\\FREEDOS\\BIN",
        "SET TEMP=C:\\TEMP",
        "SET DIRCMD=/OGN",
        "SET BLASTER=A220 I5 D1 H5 P330 T6",
        "SET ULTRASND=240,3,3,7,7",
        "SET ULTRADIR=C:\\ULTRASND",
        "KRVGUS",
        "PROMPT $P$G",
        "LH KRVKEYB FR",
        "LH KRVMOUSE",
        "SET GAMEDIR=C:\\MYGAME",
        "C:",
        "CD \\MYGAME",
        "REM before the dispatcher",
        "KRVRUN",
        "IF ERRORLEVEL 3 GOTO DEBUG",
        "IF ERRORLEVEL 2 GOTO PROMPT",
        "IF ERRORLEVEL 1 GOTO SETUP",
        "CD \\MYGAME\\BIN",
        "GAME.EXE -fast",
        "POWEROFF",
        "GOTO PROMPT",
        ":DEBUG",
        "ZAZAVA",
        "POWEROFF",
        "GOTO PROMPT",
        ":SETUP",
        "CD \\MYGAME",
        "CALL INSTALL.BAT",
        ":PROMPT",
    });
    EXPECT_EQ(MakeGameAutoexecBat(g, m), expected);
}

TEST(GameAutoexecBat, MsDosGoldenTextWithCdNetworkAndVoodoo) {
    GameDosSetup g = FreeDosGame();
    // With neither MSCDEX nor SMARTDRV in the import, the CD line has to use KRVCDX.COM from
    // C:\KORVANE, and no cache line is expected.
    ImportedMsDos d = MsDos(622, false, false);
    g.msdos = true;
    g.imported = &d;
    g.msdos_loaded = true;
    g.has_cdrom = true;
    g.runs_voodoo = true;
    // Takes the place of GAME.EXE in the run lines, as the game is set to run on the Voodoo and
    // the machine has one.
    g.voodoo_exe = "GLGAME.EXE";
    // Drops POWEROFF after both the game and ZAZAVA. The GOTO PROMPT lines stay, or the game's
    // branch would run on into DEBUG and SETUP.
    g.on_exit_poweroff = false;
    g.keyboard_layout = "US";
    MachineConfig m;
    m.sound_card = 4;  // Sound Blaster Pro at IRQ 7, DMA 3
    m.sound_irq = 7;
    m.sound_dma = 3;
    m.gus = 1;
    m.mouse = 2;
    m.voodoo = 1;
    m.network_card = 1;
    m.network_port = 0x300;
    m.network_irq = 10;
    // The port is written in hex and the IRQ in decimal. The UltraSound takes DMA 1 and IRQ 5 here
    // because the sound card holds 3 and 7. DOSKEY comes after the PROMPT label, so each branch
    // reaches it, but not before the game has ended.
    const std::string expected = Crlf({
        "@ECHO OFF",
        "C:\\KORVANE\\KRVPAD.COM",
        "SET PATH=C:\\DOS;C:\\KORVANE",
        "SET TEMP=C:\\TEMP",
        "SET DIRCMD=/OGN",
        "SET BLASTER=A220 I7 D3 T2",
        "SET ULTRASND=240,1,1,5,5",
        "SET ULTRADIR=C:\\ULTRASND",
        "KRVGUS",
        "SET PATH=%PATH%;C:\\",
        "PROMPT $P$G",
        "LH KEYB US,437,C:\\DOS\\KEYBOARD.SYS",
        "LH C:\\KORVANE\\KRVMOUSE.COM",
        "LH C:\\KORVANE\\NE2000.COM 0x60 10 0x300",
        "LH C:\\KORVANE\\KRVIPX.COM",
        "LH C:\\KORVANE\\KRVCDX.COM /QQ /D:FDCD0001",
        "C:",
        "CD \\MYGAME",
        "KRVRUN",
        "IF ERRORLEVEL 3 GOTO DEBUG",
        "IF ERRORLEVEL 2 GOTO PROMPT",
        "IF ERRORLEVEL 1 GOTO SETUP",
        "CD \\MYGAME",
        "GLGAME.EXE",
        "GOTO PROMPT",
        ":DEBUG",
        "ZAZAVA",
        "GOTO PROMPT",
        ":SETUP",
        "ECHO This game has no setup program.",
        ":PROMPT",
        "LH C:\\KORVANE\\DOSKEY.COM -I DOSKEY=C:\\KORVANE\\DOSKEY.COM $*",
    });
    EXPECT_EQ(MakeGameAutoexecBat(g, m), expected);
}

TEST(GameAutoexecBat, SoundCardAndUltraSoundValues) {
    struct Case {
        int card, irq, dma, mpu;
        bool gus;
        const char* blaster;  // empty: no line
        const char* ultrasnd;
    };
    // The UltraSound prefers DMA 3 and IRQ 5 and moves to DMA 1 or IRQ 7 when a Sound Blaster
    // holds them: a card at 5 and 1 gives 3,3,7,7, one at 7 and 3 gives 1,1,5,5. Cards 0 and 1 get
    // no BLASTER line, and their IRQ and DMA settings are ignored. H5 and P330 are missing for
    // card 2, and mpu 0 drops P330 from card 6.
    const Case cases[] = {
        {6, 5, 1, 2, true, "SET BLASTER=A220 I5 D1 H5 P330 T6", "SET ULTRASND=240,3,3,7,7"},
        {6, 7, 3, 0, true, "SET BLASTER=A220 I7 D3 H5 T6", "SET ULTRASND=240,1,1,5,5"},
        {2, 5, 1, 1, false, "SET BLASTER=A220 I5 D1 T1", ""},
        {1, 5, 1, 1, true, "", "SET ULTRASND=240,3,3,5,5"},
        {0, 7, 3, 1, true, "", "SET ULTRASND=240,3,3,5,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "card " << c.card);
        MachineConfig m;
        m.sound_card = static_cast<uint8_t>(c.card);
        m.sound_irq = static_cast<uint8_t>(c.irq);
        m.sound_dma = static_cast<uint8_t>(c.dma);
        m.mpu401 = static_cast<uint8_t>(c.mpu);
        m.gus = c.gus;
        const std::string text = MakeGameAutoexecBat(FreeDosGame(), m);
        EXPECT_EQ(text.find("SET BLASTER=") != std::string::npos, *c.blaster != 0) << text;
        if (*c.blaster) {
            // The CR LF in the searched text makes the match run to the end of the line, so a line
            // with an extra field after the expected ones does not pass.
            EXPECT_NE(text.find(std::string(c.blaster) + "\r\n"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("SET ULTRASND=") != std::string::npos, *c.ultrasnd != 0) << text;
        if (*c.ultrasnd) {
            EXPECT_NE(text.find(std::string(c.ultrasnd) + "\r\n"), std::string::npos) << text;
        }
    }
}

TEST(GameBatchFiles, RunLines) {
    struct Case {
        const char* program;
        const char* start;
        const char* args;
        std::vector<std::string> lines;
    };
    // With no start folder the program runs from its own. If the start folder is another one, the
    // program is named by full path; if it is the same, ignoring case and a leading backslash, the
    // bare name is enough. A program on another drive ignores the start folder: the lines switch
    // to that drive, enter the program's folder, run it by full path and return to C:.
    const Case cases[] = {
        {"BIN/GAME.EXE", "", "", {"CD \\MYGAME\\BIN", "GAME.EXE"}},
        {"BIN/GAME.EXE", "DATA", "", {"CD \\MYGAME\\DATA", "C:\\MYGAME\\BIN\\GAME.EXE"}},
        {"bin\\game.exe", "\\BIN", "", {"CD \\MYGAME\\BIN", "game.exe"}},
        {"D:\\SETUP.EXE", "DATA", "", {"D:", "CD \\", "D:\\SETUP.EXE", "C:"}},
        {"E:\\GAME\\RUN.EXE", "", "/X", {"E:", "CD \\GAME", "E:\\GAME\\RUN.EXE /X", "C:"}},
        {"INSTALL.BAT", "", "", {"CD \\MYGAME", "CALL INSTALL.BAT"}},
        {".BAT", "", "", {"CD \\MYGAME", "CALL .BAT"}},
        {"\\\\GAME.EXE /S", "", "", {"CD \\MYGAME", "GAME.EXE /S"}},
        {"MY GAME.EXE", "", "/S", {"CD \\MYGAME", "MY GAME.EXE /S"}},
        // Split before the slashes turn: the switch keeps its slash.
        {"BIN/GAME.EXE /S", "", "", {"CD \\MYGAME\\BIN", "GAME.EXE /S"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string out;
        MakeGameBatchFiles(out, "MYGAME", c.program, c.start, c.args);
        EXPECT_EQ(out, Crlf(c.lines));
    }
}

TEST(GameAutoexecBat, GameWithoutProgramGoesStraightToThePrompt) {
    GameDosSetup g = FreeDosGame();
    g.exe.clear();
    MachineConfig m;
    const std::string text = MakeGameAutoexecBat(g, m);
    // With no program there is neither a CD nor a run line, and no POWEROFF before the jump, which
    // would turn the machine off before the prompt. The DEBUG branch keeps its own.
    EXPECT_NE(text.find("IF ERRORLEVEL 1 GOTO SETUP\r\nGOTO PROMPT\r\n:DEBUG\r\nZAZAVA\r\nPOWEROFF\r\n"),
              std::string::npos)
        << text;
}

TEST(BuiltInStartupFiles, ConfigAndAutoexecBySystemAndLayout) {
    // One import has MSCDEX and the other lacks it, so the AUTOEXEC checks below see both CD
    // extensions: MSCDEX from the first, KRVCDX for the second.
    const ImportedMsDos dos5 = MsDos(500, true), dos622 = MsDos(622, false);
    const std::string fd = MakeBuiltInConfigSys(kBuiltInDiskFreeDos, nullptr);
    EXPECT_EQ(fd, Crlf({"SWITCHES=/F", "LASTDRIVE=Z", "BUFFERS=20", "FILES=40", "DOS=HIGH,UMB", "DOSDATA=UMB",
                        "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS", "IDLEHALT=1",
                        "DEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001",
                        "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P"}));
    const std::string ms5 = MakeBuiltInConfigSys(kBuiltInDiskMsDos, &dos5);
    // rfind with position 0 can match at the start only, so this says the text begins with
    // LASTDRIVE, with no SWITCHES line ahead of it.
    EXPECT_EQ(ms5.rfind("LASTDRIVE=Z\r\n", 0), 0u) << ms5;
    EXPECT_NE(ms5.find("DEVICE=C:\\DOS\\HIMEM.SYS\r\n"), std::string::npos) << ms5;
    const std::string ms622 = MakeBuiltInConfigSys(kBuiltInDiskMsDos, &dos622);
    EXPECT_EQ(ms622.rfind("SWITCHES=/F\r\nLASTDRIVE=Z\r\n", 0), 0u) << ms622;
    EXPECT_NE(ms622.find("DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF\r\n"), std::string::npos) << ms622;
    // MS-DOS asked for without an import is FreeDOS.
    EXPECT_EQ(MakeBuiltInConfigSys(kBuiltInDiskMsDos, nullptr), fd);

    // IF NOT ERRORLEVEL 1 holds for exit code 0 alone, so the UltraSound variables are set only
    // after KRVGUS has succeeded.
    const std::string freedosTail =
        Crlf({"SET BLASTER=A220 I5 D1 H5 P330", "KRVGUS 240,3,3,7,7", "IF NOT ERRORLEVEL 1 SET ULTRASND=240,3,3,7,7",
              "IF NOT ERRORLEVEL 1 SET ULTRADIR=C:\\ULTRASND", "PROMPT $P$G"});
    // None of these layouts adds a KRVKEYB line; "FR" in capitals is among them, while "fr" below
    // does get one. The cast is needed because a bare nullptr has a type of its own and the list's
    // element type could not be deduced.
    for (const char* layout : {"de", "us", "FR", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(layout ? layout : "(none)");
        EXPECT_EQ(MakeBuiltInAutoexecBat(kBuiltInDiskFreeDos, nullptr, layout),
                  MakeAutoexecPrologue(false) + freedosTail + Crlf({"LH KRVMOUSE", "LH KRVCDX /QQ /D:FDCD0001"}));
    }
    EXPECT_EQ(MakeBuiltInAutoexecBat(kBuiltInDiskFreeDos, nullptr, "fr"),
              MakeAutoexecPrologue(false) + freedosTail +
                  Crlf({"LH KRVKEYB FR", "LH KRVMOUSE", "LH KRVCDX /QQ /D:FDCD0001"}));
    const std::string msAuto = MakeBuiltInAutoexecBat(kBuiltInDiskMsDos, &dos5, "uk");
    EXPECT_TRUE(EndsWith(msAuto,
                         "LH KEYB UK,437,C:\\DOS\\KEYBOARD.SYS\r\nLH KRVMOUSE\r\nLH MSCDEX /D:FDCD0001\r\n"
                         "LH C:\\KORVANE\\DOSKEY.COM -I DOSKEY=C:\\KORVANE\\DOSKEY.COM $*\r\n"))
        << msAuto;
    EXPECT_NE(MakeBuiltInAutoexecBat(kBuiltInDiskMsDos, &dos622, nullptr).find("LH KRVCDX /QQ /D:FDCD0001\r\n"),
              std::string::npos);
}

TEST(ConfigMerge, UserLinesSurviveANewGeneratedVersion) {
    GameDosSetup g = FreeDosGame();
    MachineConfig m;
    const std::string base = MakeGameAutoexecBat(g, m);
    // The user added a line before KRVRUN, one after PROMPT, and removed the
    // mouse driver.
    std::string kept = base;
    // The counts are the lengths of the lines with their CR LF: 8 here, 13 for the next two. If a
    // line were not in the text, find would return npos and the edit would throw rather than
    // quietly change nothing.
    kept.replace(kept.find("KRVRUN\r\n"), 8, "SET MYVAR=1\r\nKRVRUN\r\n");
    kept.replace(kept.find("PROMPT $P$G\r\n"), 13, "PROMPT $P$G\r\necho mine\r\n");
    kept.erase(kept.find("LH KRVMOUSE\r\n"), 13);
    // A settings change alters the generated file: another sound card and
    // an environment variable.
    m.sound_card = 2;
    // The new SET line is generated right after LH KRVMOUSE, the line the user deleted, so the
    // merge has to keep a deletion and an insertion that touch each other.
    g.env = {{"NEW", "1"}};
    const std::string fresh = MakeGameAutoexecBat(g, m);
    const std::string merged = MergeConfigText(base, kept, fresh, "KRVRUN");

    // Making the same three edits on the fresh text gives the wanted result: the new sound card
    // and variable come through, and the user's changes stay.
    std::string expected = fresh;
    expected.replace(expected.find("KRVRUN\r\n"), 8, "SET MYVAR=1\r\nKRVRUN\r\n");
    expected.replace(expected.find("PROMPT $P$G\r\n"), 13, "PROMPT $P$G\r\necho mine\r\n");
    expected.erase(expected.find("LH KRVMOUSE\r\n"), 13);
    EXPECT_EQ(merged, expected);

    // Unchanged generated text: the kept text, line for line.
    EXPECT_EQ(MergeConfigText(base, kept, base, "KRVRUN"), kept);
}

TEST(ConfigMerge, LineHelpers) {
    // The first mark is a literal of its own because a hex escape takes in as many hex digits as
    // follow, and the A of "A=1" is one.
    const std::vector<std::string> lines = SplitConfigLines(
        "\x1A"
        "A=1\r\n  b=2 \r\n\r\n\r\n \t\r\n\x1A");
    // The 0x1A end-of-file marks and the blank lines at the end are gone, even the one made of a
    // space and a tab. Spaces around b=2 stay, so a user's line keeps its look.
    EXPECT_EQ(lines, (std::vector<std::string>{"A=1", "  b=2 "}));
    EXPECT_EQ(NormalizeConfigLine(" \tfiles=40\r\x1A"), "FILES=40");
    // Lines are compared in normalized form, so "B=2" finds "  b=2 ". A miss gives -1.
    EXPECT_EQ(FindConfigLine(lines, "B=2"), 1);
    EXPECT_EQ(FindConfigLine(lines, "C"), -1);
    EXPECT_EQ(FindLineWithPrefix({"REM", "  shell=x"}, "SHELL="), 1);
    // A miss gives the number of lines, here 1, unlike the -1 above; the result can thus serve as
    // an insertion point at the end.
    EXPECT_EQ(FindLineWithPrefix({"REM"}, "SHELL="), 1);
    // One entry per line of the first list: its index in the second, or -1. Matches keep their
    // order, so pairing A with index 3 would rule out B at 0 and C at 2; the longer run wins and A
    // stays unmatched.
    EXPECT_EQ(MatchConfigLines({"A", "B", "C"}, {"b", "X", "c", "A"}), (std::vector<int>{-1, 0, 2}));
    // A user's line added at the very start goes before the anchor.
    EXPECT_EQ(MergeConfigText("FILES=40\r\nSHELL=X\r\n", "DEVICE=MINE\r\nFILES=40\r\nSHELL=X\r\n",
                              "FILES=30\r\nSHELL=X\r\n", "SHELL="),
              "FILES=30\r\nDEVICE=MINE\r\nSHELL=X\r\n");
    // A region the user changed keeps the user's version.
    EXPECT_EQ(MergeConfigText("A\r\nFILES=40\r\nZ\r\n", "A\r\nFILES=60\r\nZ\r\n", "A\r\nFILES=30\r\nZ\r\n", "Z"),
              "A\r\nFILES=60\r\nZ\r\n");
}

}  // namespace
