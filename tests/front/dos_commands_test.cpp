// Our DOS commands on the built-in FreeDOS C:, run as a user runs them:
// typed through --run (or a batch file under COMMAND /C) in a game folder,
// their standard output and exit code read back, and where a command
// writes, the folder's state on the host after the write-back.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front_fixture.h"

namespace {

struct Case {
    const char* command;
    int code;
    const char* out;  // the whole standard output
};

class DosCommandsTest : public GameFolderTest {
protected:
    void SetUp() override { SetUpGame("GAMERUN.COM", "GAME.COM"); }

    ProgramResult Run(const std::string& command) {
        return ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", command, game_}, "",
                               SIGINT, 180000);
    }
    // One of the program's embedded files copied into the game folder.
    bool Embedded(const char* name) {
        const EmbeddedFile* f = FindEmbeddedFile(name);
        if (f) WriteWhole(game_ + "/" + name, std::string(reinterpret_cast<const char*>(f->data), f->size));
        return f != nullptr;
    }
    // Writes a DOS text file (lines joined with CR LF) into the game folder.
    void Text(const std::string& name, const std::vector<std::string>& lines) {
        std::string bytes;
        for (const std::string& l : lines) bytes += l + "\r\n";
        WriteWhole(game_ + "/" + name, bytes);
    }
    void RunTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            const ProgramResult r = Run(c.command);
            EXPECT_EQ(r.exit_code, c.code) << r.err;
            EXPECT_EQ(r.out, c.out) << r.err;
        }
    }
    // Runs `xcopy` (with /P) from a batch file on `media`, answers Y to its
    // first question and Ctrl+C to its second; the program has ended, and
    // the batch went on, when this returns.
    void BreakXcopyAtItsSecondQuestion(const std::string& xcopy, const std::string& media);
    // A batch file run by the shell; its output after the shell's first
    // line end (the shell starts it with one).
    ProgramResult Batch(const std::vector<std::string>& lines) {
        std::vector<std::string> all = {"@ECHO OFF"};
        all.insert(all.end(), lines.begin(), lines.end());
        Text("T.BAT", all);
        ProgramResult r = Run("COMMAND /C T.BAT");
        if (r.out.rfind("\r\n", 0) == 0) r.out = r.out.substr(2);
        return r;
    }
};

// The files and folders below `root` on the host, one line each
// ("SUB/" for a folder, "SUB/A.TXT=contents" for a file), in order.
std::string Listing(const std::string& root) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        lines.push_back(e.is_directory() ? rel + "/" : rel + "=" + ReadWhole(e.path().string()));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

const std::vector<std::string> kFruit = {"banana", "Apple", "cherry", "apple pie"};

TEST_F(DosCommandsTest, FindMatchesLinesCountsAndNumbersThem) {
    Text("FRUIT.TXT", kFruit);
    Text("VEG.TXT", {"leek", "pea"});
    RunTable({
        {"FIND \"apple\" FRUIT.TXT", 0, "\r\n---------- FRUIT.TXT\r\napple pie\r\n"},
        {"FIND /I /N \"APPLE\" FRUIT.TXT", 0, "\r\n---------- FRUIT.TXT\r\n[2]Apple\r\n[4]apple pie\r\n"},
        {"FIND /V /I \"a\" FRUIT.TXT", 0, "\r\n---------- FRUIT.TXT\r\ncherry\r\n"},
        {"FIND /V \"an\" FRUIT.TXT", 0, "\r\n---------- FRUIT.TXT\r\nApple\r\ncherry\r\napple pie\r\n"},
        // Wildcards name every file; /C counts per file.
        {"FIND /C \"e\" *.TXT", 0, "\r\n---------- FRUIT.TXT: 3\r\n\r\n---------- VEG.TXT: 2\r\n"},
        {"FIND \"kiwi\" FRUIT.TXT", 1, "\r\n---------- FRUIT.TXT\r\n"},
        {"FIND \"kiwi\" NONE.TXT", 2, "File not found - NONE.TXT\r\n"},
        {"FIND kiwi FRUIT.TXT", 2, "FIND: Parameter format not correct\r\n"},
        {"FIND", 2, "FIND: Required parameter missing\r\n"},
        {"FIND /X \"a\" FRUIT.TXT", 1, "Invalid switch - /X\r\n"},
    });
}

TEST_F(DosCommandsTest, SortOrdersFilesAndPipes) {
    Text("FRUIT.TXT", kFruit);
    Text("COLS.TXT", {"b 3", "a 1", "c 2"});
    RunTable({
        {"SORT FRUIT.TXT", 0, "Apple\r\napple pie\r\nbanana\r\ncherry\r\n"},
        {"SORT /R FRUIT.TXT", 0, "cherry\r\nbanana\r\napple pie\r\nApple\r\n"},
        {"SORT /+3 COLS.TXT", 0, "a 1\r\nc 2\r\nb 3\r\n"},
        {"SORT /+0 COLS.TXT", 1, "Invalid switch - /+0\r\n"},
        {"SORT /Q COLS.TXT", 1, "Invalid switch - /Q\r\n"},
        {"SORT NONE.TXT", 1, "File not found - NONE.TXT\r\n"},
    });
    // Standard input in a pipe and from a file, and FIND over a pipe.
    const ProgramResult r = Batch({"TYPE FRUIT.TXT | SORT /R", "SORT < COLS.TXT", "TYPE FRUIT.TXT | FIND /C \"a\"",
                                   "TYPE FRUIT.TXT | FIND \"rr\"", "ECHO FIND %ERRORLEVEL%"});
    EXPECT_EQ(r.out,
              "cherry\r\nbanana\r\napple pie\r\nApple\r\n"
              "a 1\r\nb 3\r\nc 2\r\n"
              "2\r\n"
              "cherry\r\nFIND 0\r\n")
        << r.err;
}

// More than the segment holds ends before anything is written.
TEST_F(DosCommandsTest, SortRefusesTextItCannotHold) {
    std::vector<std::string> lines(3000, "x");
    Text("MANY.TXT", lines);
    RunTable({{"SORT MANY.TXT", 1, "SORT: Insufficient memory\r\n"}});
}

// Each key's position is the ERRORLEVEL a batch file reads; a key not
// offered is passed over; the time-out takes its default; an error is 255,
// which no batch file takes for a choice.
TEST_F(DosCommandsTest, ChoiceSetsErrorlevelByKeyAndTimeOut) {
    WriteWhole(game_ + "/A.KEY", "a");
    WriteWhole(game_ + "/C.KEY", "xC");
    WriteWhole(game_ + "/NONE.KEY", "");
    const ProgramResult r = Batch({
        "CHOICE /C:ABC Pick < A.KEY",
        "ECHO LEVEL %ERRORLEVEL%",
        "CHOICE /CABC /N < C.KEY",
        "IF ERRORLEVEL 3 ECHO THREE",
        "CHOICE /S /C:aA < A.KEY",
        "ECHO CASE %ERRORLEVEL%",
        "CHOICE /T:N,1 Go on",
        "ECHO TIMED %ERRORLEVEL%",
        "CHOICE /T:Y,0 < NONE.KEY",
        "ECHO EMPTY %ERRORLEVEL%",
        "CHOICE /T:Q,1",
        "ECHO BAD %ERRORLEVEL%",
        "CHOICE /X",
        "ECHO SWITCH %ERRORLEVEL%",
    });
    EXPECT_EQ(r.out,
              "Pick [A,B,C]?A\r\nLEVEL 1\r\n"
              "C\r\nTHREE\r\n"
              "[a,A]?a\r\nCASE 1\r\n"
              "Go on [Y,N]?N\r\nTIMED 2\r\n"
              "[Y,N]?Y\r\nEMPTY 1\r\n"
              "CHOICE: Timeout default not in specified (or default) choices.\r\nBAD 255\r\n"
              "Invalid switch - /X\r\nSWITCH 255\r\n")
        << r.err;
}

// A file shorter than a page goes straight through; a longer one stops
// after the text mode's rows less one and goes on at a key.
TEST_F(DosCommandsTest, MorePausesPerScreenPage) {
    Text("FRUIT.TXT", kFruit);
    RunTable({
        {"MORE FRUIT.TXT", 0, "banana\r\nApple\r\ncherry\r\napple pie\r\n"},
        {"MORE NONE.TXT", 1, "File not found - NONE.TXT\r\n"},
        {"MORE /Z", 1, "Invalid switch - /Z\r\n"},
    });
    std::vector<std::string> lines;
    for (int i = 1; i <= 30; ++i) lines.push_back("LINE " + std::to_string(i));
    Text("LONG.TXT", lines);
    Text("T.BAT", {"@ECHO OFF", "TYPE LONG.TXT | MORE", "ECHO DONE"});
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "COMMAND /C T.BAT", game_}));
    std::string text;
    for (int i = 0; i < 20000 && text.find("-- More --") == std::string::npos; ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    ASSERT_NE(text.find("-- More --"), std::string::npos) << text;
    EXPECT_NE(text.find("LINE 24\r\n-- More --"), std::string::npos) << text;
    EXPECT_EQ(text.find("LINE 25"), std::string::npos) << text;
    p.Call("keyboard_key", {{"key", "SPACE"}, {"action", "press_and_release"}});
    for (int i = 0; i < 20000 && text.find("DONE") == std::string::npos; ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    EXPECT_NE(text.find("LINE 25\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LINE 30\r\nDONE"), std::string::npos) << text;
}

// Attribute bits are shown and changed through DOS; a change outlives the
// run (the folder disk keeps it), and a hidden or system file keeps its
// other bits unless the same command changes its H or S.
TEST_F(DosCommandsTest, AttribShowsAndChangesBits) {
    Text("X.DAT", {"x"});
    std::filesystem::create_directories(game_ + "/SUB");
    Text("SUB/B.TXT", {"b"});
    RunTable({
        {"ATTRIB X.DAT", 0, "A          C:\\MYGAME\\X.DAT\r\n"},
        {"ATTRIB +R +H X.DAT", 0, ""},
        {"ATTRIB X.DAT", 0, "A   HR     C:\\MYGAME\\X.DAT\r\n"},
        {"ATTRIB -R X.DAT", 0, "Not resetting hidden file C:\\MYGAME\\X.DAT\r\n"},
        {"ATTRIB -H-R -A X.DAT", 0, ""},
        {"ATTRIB X.DAT", 0, "           C:\\MYGAME\\X.DAT\r\n"},
        {"ATTRIB +S /S *.TXT", 0, ""},
        {"ATTRIB /S *.TXT", 0, "A  S       C:\\MYGAME\\SUB\\B.TXT\r\n"},
        {"ATTRIB SUB", 0, "           C:\\MYGAME\\SUB\r\n"},
        {"ATTRIB NONE.TXT", 1, "File not found - NONE.TXT\r\n"},
        {"ATTRIB +Q X.DAT", 1, "Parameter format not correct - +Q\r\n"},
        {"ATTRIB /X", 1, "Invalid switch - /X\r\n"},
        {"ATTRIB +R +H X.DAT", 0, ""},
    });
    // The bits are the disk's own: the game's C: saved in a later session
    // and read with mtools.
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    const nlohmann::json opened = p.Call("load_media", {{"file_path", game_}, {"target", "prompt"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    const std::string image = dir_ + "/c.img";
    const nlohmann::json saved = p.Call("save_hard_disk", {{"id", 0}, {"file_path", image}});
    ASSERT_EQ(saved.value("success", false), true) << saved.dump();
    p.Stop();
    const std::string command =
        "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 mattrib -i " + image + "@@32256 ::/MYGAME/X.DAT ::/MYGAME/SUB/B.TXT";
    std::string listing;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << listing;
    std::string words;  // the listing with its runs of blanks as one
    for (char c : listing)
        if (c != ' ' || (!words.empty() && words.back() != ' ' && words.back() != '\n')) words += c;
    EXPECT_EQ(words, "HR ::/MYGAME/X.DAT\nA S ::/MYGAME/SUB/B.TXT\n") << listing;
}

// Trees go whole, read-only and hidden files with them; without /Y each
// path is asked for (here the answers come from a file).
TEST_F(DosCommandsTest, DeltreeDeletesTreesAndAsksFirst) {
    std::filesystem::create_directories(game_ + "/OLD/SUB/DEEP");
    Text("OLD/A.TXT", {"a"});
    Text("OLD/SUB/DEEP/B.TXT", {"b"});
    std::filesystem::create_directories(game_ + "/KEEP");
    Text("KEEP/C.TXT", {"c"});
    Text("X.DAT", {"x"});
    Text("Y.DAT", {"y"});
    WriteWhole(game_ + "/N.KEY", "n");
    WriteWhole(game_ + "/Y.KEY", "qy");
    RunTable({{"ATTRIB +R +H OLD\\SUB\\DEEP\\B.TXT", 0, ""}, {"DELTREE /Y OLD", 0, "Deleting OLD...\r\n"}});
    EXPECT_FALSE(std::filesystem::exists(game_ + "/OLD"));
    EXPECT_TRUE(std::filesystem::exists(game_ + "/KEEP/C.TXT"));
    const ProgramResult r = Batch({"DELTREE KEEP < N.KEY", "DELTREE X.DAT < Y.KEY", "DELTREE /Y *.DAT NONE"});
    EXPECT_EQ(r.out,
              "Delete directory \"KEEP\" and all its subdirectories? [yn] N\r\n"
              "Delete file \"X.DAT\"? [yn] \r\nDelete file \"X.DAT\"? [yn] Y\r\nDeleting X.DAT...\r\n"
              "Deleting Y.DAT...\r\nFile not found - NONE\r\n")
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(game_ + "/KEEP/C.TXT"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/X.DAT"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/Y.DAT"));
    RunTable({{"DELTREE /Y NONE", 1, "File not found - NONE\r\n"},
              {"DELTREE", 1, "Required parameter missing\r\n"},
              {"DELTREE /Z OLD", 1, "Invalid switch - /Z\r\n"}});
}

// Files move into folders, a folder is renamed, an existing target is
// replaced only when the answer (or /Y) says so.
TEST_F(DosCommandsTest, MoveMovesFilesAndRenamesFolders) {
    std::filesystem::create_directories(game_ + "/KEEP");
    Text("A.TXT", {"a"});
    Text("B.TXT", {"b"});
    Text("X.DAT", {"x"});
    Text("KEEP/X.DAT", {"old"});
    WriteWhole(game_ + "/N.KEY", "n");
    RunTable({
        {"MOVE A.TXT KEEP", 0, "C:\\MYGAME\\A.TXT => C:\\MYGAME\\KEEP\\A.TXT [ok]\r\n"},
        {"MOVE KEEP STORE", 0, "C:\\MYGAME\\KEEP => C:\\MYGAME\\STORE [ok]\r\n"},
        {"MOVE B.TXT,X.DAT C.TXT", 1, "Cannot move multiple files to a single file\r\n"},
        {"MOVE NONE.TXT STORE", 1, "File not found - NONE.TXT\r\n"},
        {"MOVE /Q A.TXT STORE", 1, "Invalid switch - /Q\r\n"},
        {"MOVE A.TXT", 1, "Required parameter missing\r\n"},
    });
    EXPECT_EQ(ReadWhole(game_ + "/STORE/A.TXT"), "a\r\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/A.TXT"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/KEEP"));
    ProgramResult r = Batch({"MOVE X.DAT STORE < N.KEY"});
    EXPECT_EQ(r.out, "Overwrite C:\\MYGAME\\STORE\\X.DAT (Yes/No/All)? N\r\n") << r.err;
    EXPECT_EQ(ReadWhole(game_ + "/STORE/X.DAT"), "old\r\n");
    RunTable({{"MOVE /Y X.DAT,B.TXT STORE", 0,
               "C:\\MYGAME\\X.DAT => C:\\MYGAME\\STORE\\X.DAT [ok]\r\n"
               "C:\\MYGAME\\B.TXT => C:\\MYGAME\\STORE\\B.TXT [ok]\r\n"}});
    EXPECT_EQ(ReadWhole(game_ + "/STORE/X.DAT"), "x\r\n");
    EXPECT_EQ(ReadWhole(game_ + "/STORE/B.TXT"), "b\r\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/X.DAT"));
}

// To another drive (a second folder disk as D:) a file is copied whole and
// then deleted; both disks write their change back to the host.
TEST_F(DosCommandsTest, MoveAcrossDrivesCopiesThenDeletes) {
    std::filesystem::create_directories(game_ + "/second");
    Text("X.DAT", {"x"});
    Text("Y.DAT", {"y"});
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\n"
               "hdd_primary_slave = second\n");
    const auto run = [&](const char* command) {
        return ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", command, game}, "",
                               SIGINT, 180000);
    };
    const ProgramResult r = run("MOVE X.DAT,Y.DAT D:\\");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\MYGAME\\X.DAT => D:\\X.DAT [ok]\r\nC:\\MYGAME\\Y.DAT => D:\\Y.DAT [ok]\r\n") << r.err;
    EXPECT_EQ(ReadWhole(game_ + "/second/X.DAT"), "x\r\n");
    EXPECT_EQ(ReadWhole(game_ + "/second/Y.DAT"), "y\r\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/X.DAT"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/Y.DAT"));
    const ProgramResult none = run("MOVE NONE.DAT D:\\");
    EXPECT_EQ(none.exit_code, 1) << none.err;
    EXPECT_EQ(none.out, "File not found - NONE.DAT\r\n");
    for (const auto& e : std::filesystem::recursive_directory_iterator(game_))
        EXPECT_NE(e.path().filename().string().rfind("KRVCOPY.", 0), 0u) << e.path();
}

TEST_F(DosCommandsTest, TreeDrawsFoldersAndFiles) {
    std::filesystem::create_directories(game_ + "/KEEP");
    std::filesystem::create_directories(game_ + "/OLD/SUB");
    Text("KEEP/C.TXT", {"c"});
    Text("OLD/SUB/B.TXT", {"b"});
    RunTable({
        {"TREE /A", 0, "Directory PATH listing for Volume MYGAME\r\nC:.\r\n+---KEEP\r\n\\---OLD\r\n    \\---SUB\r\n"},
        {"TREE OLD /F /A", 0,
         "Directory PATH listing for Volume MYGAME\r\nC:\\MYGAME\\OLD\r\n\\---SUB\r\n        B.TXT\r\n        \r\n"},
        {"TREE KEEP", 0,
         "Directory PATH listing for Volume MYGAME\r\nC:\\MYGAME\\KEEP\r\nNo subfolders exist \r\n\r\n"},
        {"TREE NONE", 1, "Invalid path - C:\\MYGAME\\NONE\r\n"},
        {"TREE /B", 1, "Invalid switch - /B\r\n"},
    });
    // The line-drawing characters of code page 437.
    const ProgramResult r = Run("TREE");
    EXPECT_EQ(r.out,
              "Directory PATH listing for Volume MYGAME\r\nC:.\r\n\xC3\xC4\xC4\xC4KEEP\r\n\xC0\xC4\xC4\xC4OLD\r\n"
              "    \xC0\xC4\xC4\xC4SUB\r\n")
        << r.err;
}

// Trees come over whole (/S, and /E with the empty folders), the filters
// pick what they say, nothing is left under the temporary name, and the
// exit codes are MS-DOS's.
TEST_F(DosCommandsTest, XcopyCopiesTreesWithItsFiltersAndExitCodes) {
    std::filesystem::create_directories(game_ + "/SRC/SUB/DEEP");
    std::filesystem::create_directories(game_ + "/SRC/EMPTY");
    Text("SRC/A.TXT", {"a"});
    Text("SRC/B.DAT", {"b"});
    Text("SRC/SUB/C.TXT", {"c"});
    Text("SRC/SUB/DEEP/D.TXT", {"d"});
    RunTable({
        {"XCOPY SRC DST /S /I", 0,
         "Reading source file(s)...\r\nC:\\MYGAME\\SRC\\A.TXT\r\nC:\\MYGAME\\SRC\\B.DAT\r\n"
         "C:\\MYGAME\\SRC\\SUB\\C.TXT\r\nC:\\MYGAME\\SRC\\SUB\\DEEP\\D.TXT\r\n4 File(s) copied\r\n"},
        {"XCOPY SRC ALL\\ /S /E /Q", 0, "4 File(s) copied\r\n"},
        {"XCOPY SRC SHAPE /T /E /I /Q", 0, "0 File(s) copied\r\n"},
        {"XCOPY SRC\\*.TXT TXT /S /I /Q", 0, "3 File(s) copied\r\n"},
    });
    const std::string source = Listing(game_ + "/SRC");
    EXPECT_EQ(Listing(game_ + "/ALL"), source);
    std::string without_empty = source;
    without_empty.erase(without_empty.find("EMPTY/\n"), 7);
    EXPECT_EQ(Listing(game_ + "/DST"), without_empty);
    EXPECT_EQ(Listing(game_ + "/SHAPE"), "EMPTY/\nSUB/\nSUB/DEEP/\n");
    EXPECT_EQ(Listing(game_ + "/TXT"), "A.TXT=a\r\n\nSUB/\nSUB/C.TXT=c\r\n\nSUB/DEEP/\nSUB/DEEP/D.TXT=d\r\n\n");
    // A source whose top holds only folders: the target's top is made with
    // its first subfolder, however deep the target lies.
    RunTable({{"XCOPY SRC\\SUB\\*.TXT NEW\\DEEPER /S /I /Q", 0, "2 File(s) copied\r\n"},
              {"XCOPY NEW ONLY\\TOP /S /I /Q", 0, "2 File(s) copied\r\n"}});
    EXPECT_EQ(Listing(game_ + "/ONLY"),
              "TOP/\nTOP/DEEPER/\nTOP/DEEPER/C.TXT=c\r\n\nTOP/DEEPER/DEEP/\nTOP/DEEPER/DEEP/D.TXT=d\r\n\n");
    std::filesystem::remove_all(game_ + "/NEW");

    // The archive bit: /A copies the files that carry it, /M also clears it.
    RunTable({
        {"ATTRIB -A SRC\\*.*", 0, ""},
        {"ATTRIB +A SRC\\B.DAT", 0, ""},
        {"XCOPY SRC ARC /A /I /Q", 0, "1 File(s) copied\r\n"},
        {"XCOPY SRC ARC2 /M /I /Q", 0, "1 File(s) copied\r\n"},
        {"XCOPY SRC ARC3 /M /I /Q", 1, "0 File(s) copied\r\n"},
        {"XCOPY SRC NEW /D:1-1-2099 /I /Q", 1, "0 File(s) copied\r\n"},
        {"XCOPY SRC NEW /D:1-1-1990 /I /Q", 0, "2 File(s) copied\r\n"},
        // Only the files the target has.
        {"XCOPY SRC\\SUB TXT\\SUB /U /Y /Q", 0, "1 File(s) copied\r\n"},
    });
    EXPECT_EQ(Listing(game_ + "/ARC"), "B.DAT=b\r\n\n");
    EXPECT_EQ(Listing(game_ + "/ARC2"), "B.DAT=b\r\n\n");
    EXPECT_FALSE(std::filesystem::exists(game_ + "/ARC3"));

    // An existing target: asked for (the answer from a file), a read-only
    // one refused without /R, and /C goes on past the failure.
    Text("DST/A.TXT", {"old"});
    WriteWhole(game_ + "/N.KEY", "n");
    const ProgramResult r = Batch({"XCOPY SRC\\A.TXT DST < N.KEY", "ECHO LEVEL %ERRORLEVEL%"});
    EXPECT_EQ(r.out,
              "Reading source file(s)...\r\nOverwrite C:\\MYGAME\\DST\\A.TXT (Yes/No/All)?N\r\n"
              "0 File(s) copied\r\nLEVEL 1\r\n")
        << r.err;
    EXPECT_EQ(ReadWhole(game_ + "/DST/A.TXT"), "old\r\n");
    RunTable({
        {"ATTRIB +R DST\\A.TXT", 0, ""},
        {"XCOPY SRC\\*.* DST /Y /Q", 5, "Access denied - C:\\MYGAME\\DST\\A.TXT\r\n0 File(s) copied\r\n"},
        {"XCOPY SRC\\*.* DST /Y /Q /C", 5, "Access denied - C:\\MYGAME\\DST\\A.TXT\r\n1 File(s) copied\r\n"},
        {"XCOPY SRC\\*.* DST /Y /Q /R", 0, "2 File(s) copied\r\n"},
        {"XCOPY NONE.TXT DST", 1, "Reading source file(s)...\r\nFile not found - NONE.TXT\r\n0 File(s) copied\r\n"},
        {"XCOPY SRC SRC\\SUB /S /I", 4, "Cannot perform a cyclic copy\r\n"},
        {"XCOPY SRC DST /D:13-1-99", 4, "Invalid date - /D:13-1-99\r\n"},
        {"XCOPY", 4, "Required parameter missing\r\n"},
        {"XCOPY SRC DST /Z", 4, "Invalid switch - /Z\r\n"},
    });
    EXPECT_EQ(ReadWhole(game_ + "/DST/A.TXT"), "a\r\n");
    for (const auto& e : std::filesystem::recursive_directory_iterator(game_))
        EXPECT_NE(e.path().filename().string().rfind("KRVCOPY.", 0), 0u) << e.path();
}

// A search that fails before its end (FINDFAIL.COM, resident, fails the
// third find next with "general failure", as a directory that cannot be
// read would) is an error named by its folder, never the end of the
// folder's files: the copy stops there with exit code 5, and with /C goes
// on to the next folder, still with code 5. (The search of SRC meets "."
// and ".." and the folders too, so it fails after the first file.)
TEST_F(DosCommandsTest, XcopyTakesAFailedSearchForAnErrorNotForTheLastFile) {
    ASSERT_TRUE(Embedded("FINDFAIL.COM"));
    std::filesystem::create_directories(game_ + "/SRC/SUB");
    for (int i = 0; i < 6; ++i) Text("SRC/F" + std::to_string(i) + ".TXT", {"file " + std::to_string(i)});
    Text("SRC/SUB/G.TXT", {"below"});
    const ProgramResult r = Batch({"FINDFAIL", "XCOPY SRC DST /S /I /Q", "ECHO LEVEL %ERRORLEVEL%"});
    EXPECT_EQ(r.out, "General failure - C:\\MYGAME\\SRC\\*.*\r\n1 File(s) copied\r\nLEVEL 5\r\n") << r.err;
    const ProgramResult c = Batch({"FINDFAIL", "XCOPY SRC DSTC /S /I /Q /C", "ECHO LEVEL %ERRORLEVEL%"});
    EXPECT_EQ(c.out, "General failure - C:\\MYGAME\\SRC\\*.*\r\n2 File(s) copied\r\nLEVEL 5\r\n") << c.err;
    EXPECT_TRUE(std::filesystem::exists(game_ + "/DSTC/SUB/G.TXT"));
}

// The folders below a folder are found by the same search as its files;
// more of them than XCOPY keeps the names of (330 of the longest names)
// are looked for anew, so that none is left out, and each level's names
// stay its own while the levels below it are copied.
TEST_F(DosCommandsTest, XcopyFindsEveryFolderHoweverManyThereAre) {
    for (int i = 0; i < 330; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "FOLDER%02d.%03d", i / 100, i % 100);
        std::filesystem::create_directories(game_ + "/SRC/" + name);
        Text(std::string("SRC/") + name + "/F.TXT", {name});
    }
    std::filesystem::create_directories(game_ + "/SRC/FOLDER00.000/INNER/DEEP");
    Text("SRC/FOLDER00.000/INNER/DEEP/G.TXT", {"deep"});
    Text("SRC/FOLDER00.000/INNER/H.TXT", {"inner"});
    RunTable({{"XCOPY SRC DST /S /I /Q", 0, "332 File(s) copied\r\n"}});
    EXPECT_TRUE(Listing(game_ + "/DST") == Listing(game_ + "/SRC")) << "the copy differs from its source";
}

// Files come over byte for byte whatever their size against the copy's
// buffer (empty, one byte, a buffer's worth and one either side, two
// buffers' worth exactly, several buffers and a tail) and however many go
// in one batch; the copies carry the source's hidden bit, and its
// read-only bit only with /K.
TEST_F(DosCommandsTest, XcopyCopiesWholeFilesOfEverySizeWithTheirAttributes) {
    const size_t sizes[] = {0, 1, 512, 16384, 61439, 61440, 61441, 122880, 200001};
    std::filesystem::create_directories(game_ + "/SRC");
    std::vector<std::string> contents;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        // Each 512-byte step shifts the pattern: a block out of place differs.
        for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 7 + b / 512 + i);
        contents.push_back(bytes);
        WriteWhole(game_ + "/SRC/S" + std::to_string(i) + ".DAT", bytes);
    }
    RunTable({{"XCOPY SRC BIG /I /Q", 0, "9 File(s) copied\r\n"}});
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string name = "/S" + std::to_string(i) + ".DAT";
        ASSERT_TRUE(std::filesystem::exists(game_ + "/BIG" + name));
        EXPECT_TRUE(ReadWhole(game_ + "/BIG" + name) == contents[i]);
    }
    // More files than one batch holds, in folders of their own and not.
    std::filesystem::create_directories(game_ + "/MANY/SUB");
    for (int i = 0; i < 40; ++i)
        Text((i < 25 ? "MANY/F" : "MANY/SUB/G") + std::to_string(i) + ".TXT", {"file " + std::to_string(i)});
    RunTable({{"XCOPY MANY MANY2 /S /I /Q", 0, "40 File(s) copied\r\n"}});
    EXPECT_EQ(Listing(game_ + "/MANY2"), Listing(game_ + "/MANY"));
    std::filesystem::create_directories(game_ + "/ATT");
    Text("ATT/R.TXT", {"r"});
    Text("ATT/H.TXT", {"h"});
    RunTable({
        {"ATTRIB +R ATT\\R.TXT", 0, ""},
        {"ATTRIB +H ATT\\H.TXT", 0, ""},
        {"XCOPY ATT PLAIN /I /H /Q", 0, "2 File(s) copied\r\n"},
        {"XCOPY ATT KEPT /I /H /K /Q", 0, "2 File(s) copied\r\n"},
        {"ATTRIB PLAIN\\R.TXT", 0, "A          C:\\MYGAME\\PLAIN\\R.TXT\r\n"},
        {"ATTRIB PLAIN\\H.TXT", 0, "A   H      C:\\MYGAME\\PLAIN\\H.TXT\r\n"},
        {"ATTRIB KEPT\\R.TXT", 0, "A    R     C:\\MYGAME\\KEPT\\R.TXT\r\n"},
        // Onto the read-only copy: replaced with /R, and it stays read-only.
        {"XCOPY ATT\\R.TXT KEPT /K /R /Y /Q", 0, "1 File(s) copied\r\n"},
        {"ATTRIB KEPT\\R.TXT", 0, "A    R     C:\\MYGAME\\KEPT\\R.TXT\r\n"},
    });
    EXPECT_EQ(ReadWhole(game_ + "/KEPT/R.TXT"), "r\r\n");
    for (const auto& e : std::filesystem::recursive_directory_iterator(game_))
        EXPECT_NE(e.path().filename().string().rfind("KRVCOPY.", 0), 0u) << e.path();
}

// Host file times to the second, as DOS keeps them (even seconds only).
std::time_t SecondsOf(const std::string& path) {
    const auto t = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
}

void SetSecondsOf(const std::string& path, std::time_t t) {
    std::filesystem::last_write_time(path,
                                     std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)));
}

// A copy carries its source's date and time, whichever way it is made: a
// new file in a new folder, one that replaces an earlier copy (through a
// temporary file and a rename), one on a second folder disk, and MOVE's
// copy to another drive. Each source has a time of its own, so a copy
// that took another file's time, its folder's or the clock's shows.
TEST_F(DosCommandsTest, CopiesKeepTheirSourcesDateAndTime) {
    std::filesystem::create_directories(game_ + "/second");
    std::filesystem::create_directories(game_ + "/SRC/SUB");
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\n"
               "hdd_primary_slave = second\n");
    std::tm base{};
    base.tm_year = 101;  // 2001-02-03 04:05:06, local time as DOS keeps it
    base.tm_mon = 1;
    base.tm_mday = 3;
    base.tm_hour = 4;
    base.tm_min = 5;
    base.tm_sec = 6;
    base.tm_isdst = -1;
    const std::time_t first = std::mktime(&base);
    const std::vector<std::string> files = {"A.TXT", "B.TXT", "SUB/C.TXT", "SUB/D.TXT"};
    for (size_t i = 0; i < files.size(); ++i) {
        Text("SRC/" + files[i], {files[i]});
        // Days, hours, minutes and seconds apart.
        SetSecondsOf(game_ + "/SRC/" + files[i], first + std::time_t(i) * (86400 + 3600 + 60 + 2));
    }
    Text("X.DAT", {"x"});
    SetSecondsOf(game_ + "/X.DAT", first + 4 * 86400 + 8);
    const std::time_t moved = SecondsOf(game_ + "/X.DAT");
    const auto run = [&](const char* command, int code, const char* out) {
        SCOPED_TRACE(command);
        const ProgramResult r = ProgramRun::Run(
            dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", command, game}, "", SIGINT, 180000);
        EXPECT_EQ(r.exit_code, code) << r.err;
        EXPECT_EQ(r.out, out) << r.err;
    };
    const auto expect_times = [&](const std::string& copies) {
        SCOPED_TRACE(copies);
        for (const std::string& f : files) {
            ASSERT_TRUE(std::filesystem::exists(copies + "/" + f)) << f;
            EXPECT_EQ(SecondsOf(copies + "/" + f), SecondsOf(game_ + "/SRC/" + f)) << f;
        }
    };
    run("XCOPY SRC NEW /S /I /Q", 0, "4 File(s) copied\r\n");
    expect_times(game_ + "/NEW");
    // The copies made anew, so that only the replacing copy can give the
    // times back.
    for (const std::string& f : files) {
        WriteWhole(game_ + "/NEW/" + f, "old");
        SetSecondsOf(game_ + "/NEW/" + f, first - 86400);
    }
    run("XCOPY SRC NEW /S /Y /Q", 0, "4 File(s) copied\r\n");
    expect_times(game_ + "/NEW");
    run("XCOPY SRC D:\\DST /S /I /Q", 0, "4 File(s) copied\r\n");
    expect_times(game_ + "/second/DST");
    run("MOVE X.DAT D:\\", 0, "C:\\MYGAME\\X.DAT => D:\\X.DAT [ok]\r\n");
    ASSERT_TRUE(std::filesystem::exists(game_ + "/second/X.DAT"));
    EXPECT_EQ(SecondsOf(game_ + "/second/X.DAT"), moved);
}

// MEM's figures are the ones DOS and the XMS driver give another program
// (PROBEMEM.COM, which asks them directly and keeps 64 KB as MEM does, from
// a path of the same length, so its environment is as large): the largest
// free conventional and upper blocks, the XMS driver's free and largest
// free kilobytes.
TEST_F(DosCommandsTest, MemShowsWhatDosAndTheXmsDriverReport) {
    const EmbeddedFile* probe = FindEmbeddedFile("PROBEMEM.COM");
    ASSERT_NE(probe, nullptr);
    WriteWhole(game_ + "/PROBEMEM.COM", std::string(reinterpret_cast<const char*>(probe->data), probe->size));
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game, "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[dos]\nmemory = umb\n");
    auto run = [&](const char* command) {
        return ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", command, game}, "",
                               SIGINT, 180000);
    };
    const ProgramResult p = run("PROBEMEM.COM");
    ASSERT_EQ(p.exit_code, 0) << p.err;
    unsigned largest = 0, upper = 0, xms_free = 0, xms_largest = 0;
    ASSERT_EQ(
        std::sscanf(p.out.c_str(), "PROBE LARGEST %x UPPER %x XMS %u %u", &largest, &upper, &xms_free, &xms_largest), 4)
        << p.out;
    ASSERT_GT(upper, 0u) << p.out;
    ASSERT_GT(xms_free, 1000u) << p.out;
    auto grouped = [](unsigned long v) {
        const std::string digits = std::to_string(v);
        std::string out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    };
    // The free blocks as they are while MEM runs: the largest of each area.
    const ProgramResult f = run("MEM /F");
    EXPECT_EQ(f.exit_code, 0) << f.err;
    const size_t upper_at = f.out.find("Free Upper Memory:");
    ASSERT_NE(upper_at, std::string::npos) << f.out;
    EXPECT_NE(f.out.substr(0, upper_at).find(" " + grouped(largest * 16ul) + "   ("), std::string::npos)
        << f.out << p.out;
    EXPECT_NE(f.out.find(" " + grouped(upper * 16ul) + "   (", upper_at), std::string::npos) << f.out << p.out;
    // The summary: XMS from the driver; the high memory area holds DOS.
    const ProgramResult m = run("MEM");
    EXPECT_EQ(m.exit_code, 0) << m.err;
    EXPECT_NE(m.out.find("Extended (XMS) "), std::string::npos) << m.out;
    EXPECT_NE(m.out.find(" " + grouped(xms_free) + "K\r\n"), std::string::npos) << m.out << p.out;
    const size_t extended_at = m.out.find("Largest free extended block ");
    ASSERT_NE(extended_at, std::string::npos) << m.out;
    EXPECT_NE(
        m.out.find(" " + grouped(xms_largest) + "K (" + grouped(xms_largest * 1024ul) + " bytes)\r\n", extended_at),
        std::string::npos)
        << m.out << p.out;
    EXPECT_NE(m.out.find("DOS is resident in the high memory area.\r\n"), std::string::npos) << m.out;
    const ProgramResult c = run("MEM /C");
    EXPECT_NE(c.out.find("Modules using memory below 1 MB:"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  COMMAND "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  KRVMOUSE"), std::string::npos) << c.out;
    const ProgramResult module = run("MEM /M:COMMAND");
    EXPECT_EQ(module.out.rfind("COMMAND is using the following memory:\r\n", 0), 0u) << module.out;
}

// Without a memory manager there is no XMS row; bad switches and names
// are refused.
TEST_F(DosCommandsTest, MemWithoutXmsAndItsErrors) {
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game, "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[dos]\nmemory = none\n");
    const ProgramResult r = ProgramRun::Run(
        dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", "MEM", game}, "", SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\r\nExtended   "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("XMS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Largest executable program size "), std::string::npos) << r.out;
    RunTable({
        {"MEM /M NOSUCH", 0, "NOSUCH is not currently in memory.\r\n\r\n"},
        {"MEM /M", 1, "Required parameter missing\r\n"},
        {"MEM /Q", 1, "Invalid switch - /Q\r\n"},
        {"MEM ALL", 1, "Invalid parameter - ALL\r\n"},
    });
}

// Expanded memory as the EMS driver reports it (EMSSTUB.COM: 256 pages,
// 100 free, through INT 67h AH=42h), and no EMS row without a driver.
TEST_F(DosCommandsTest, MemShowsWhatTheEmsDriverReports) {
    const EmbeddedFile* stub = FindEmbeddedFile("EMSSTUB.COM");
    ASSERT_NE(stub, nullptr);
    WriteWhole(game_ + "/EMSSTUB.COM", std::string(reinterpret_cast<const char*>(stub->data), stub->size));
    const ProgramResult bare = Run("MEM");
    EXPECT_EQ(bare.out.find("EMS"), std::string::npos) << bare.out;
    const ProgramResult r = Batch({"EMSSTUB", "MEM"});
    const size_t row = r.out.find("\r\nExpanded (EMS) ");
    ASSERT_NE(row, std::string::npos) << r.out;
    const std::string line = r.out.substr(row + 2, r.out.find("\r\n", row + 2) - row - 2);
    EXPECT_EQ(line.substr(line.find("4,096K")), "4,096K    2,496K    1,600K") << line;
    EXPECT_NE(r.out.find("4,096K (4,194,304 bytes)\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1,600K (1,638,400 bytes)\r\n"), std::string::npos) << r.out;
}

// The label is the root's volume entry, which DOS's VOL reads back: set
// from the command line or from the answer to the question, deleted after
// a second question; a bad name changes nothing.
TEST_F(DosCommandsTest, LabelSetsChangesAndDeletesTheVolumeLabel) {
    Text("NAME.TXT", {"second"});
    WriteWhole(game_ + "/EMPTY.TXT", "\r\ny");
    const ProgramResult r = Batch({"LABEL C:Games 1", "VOL", "LABEL < NAME.TXT", "VOL", "LABEL BAD*NAME",
                                   "ECHO BAD %ERRORLEVEL%", "LABEL TWELVE_CHARS", "LABEL < EMPTY.TXT", "VOL", "CD"});
    const std::string serial = r.out.substr(r.out.find("Serial Number is ") + 17, 9);
    const std::string vol = " Volume Serial Number is " + serial + "\r\n";
    EXPECT_EQ(r.out, " Volume in drive C is GAMES 1\r\n" + vol + " Volume in drive C is GAMES 1\r\n" + vol +
                         "Volume label (11 characters, ENTER for none)? \r\n"
                         " Volume in drive C is SECOND\r\n" +
                         vol +
                         "Invalid characters in volume label\r\nBAD 1\r\nToo many characters in volume label\r\n" +
                         " Volume in drive C is SECOND\r\n" + vol +
                         "Volume label (11 characters, ENTER for none)? \r\n\r\n"
                         "Delete current volume label (Y/N)? Y\r\n"
                         " Volume in drive C has no label\r\n" +
                         vol + "C:\\MYGAME\r\n")
        << r.err;
    RunTable({{"LABEL /X", 1, "Invalid switch - /X\r\n"}, {"LABEL Q:NAME", 1, "Invalid drive specification\r\n"}});
}

// A user's own COUNTRY= line reads our COUNTRY.SYS: the kernel then gives
// programs the country's date format, currency, separators and time
// format (INT 21h AH=38h) and the code page's upper case (AX=6520h: the
// small a with circumflex has a capital in code page 850, not in 437).
TEST_F(DosCommandsTest, CountrySysGivesTheKernelItsCountry) {
    const EmbeddedFile* probe = FindEmbeddedFile("CTRYINFO.COM");
    ASSERT_NE(probe, nullptr);
    WriteWhole(game_ + "/CTRYINFO.COM", std::string(reinterpret_cast<const char*>(probe->data), probe->size));
    const struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"COUNTRY=049,850,C:\\FREEDOS\\BIN\\COUNTRY.SYS", "DATE 1 CUR EUR THOU . DEC , DSEP . TSEP : TIME 1 UP B6\r\n"},
        {"COUNTRY=044,437,C:\\FREEDOS\\BIN\\COUNTRY.SYS",
         "DATE 1 CUR \x9C THOU , DEC . DSEP / TSEP : TIME 0 UP 41\r\n"},
        {"COUNTRY=046,850,C:\\FREEDOS\\BIN\\COUNTRY.SYS", "DATE 2 CUR kr THOU   DEC , DSEP - TSEP . TIME 1 UP B6\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string game = game_ + "/g.krvx";
        WriteWhole(game, std::string("[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[config_sys]\n") +
                             c.line + "\n");
        const ProgramResult r =
            ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", "CTRYINFO.COM", game},
                            "", SIGINT, 180000);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The kernel answers AH=38h with its own country code in BX.
        const size_t at = r.out.find(" DATE ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + 1), c.out) << r.out;
    }
}

// The text mode as the video BIOS then reports it, the serial line
// settings as the port's UART then holds them, and the requests MODE
// cannot carry out refused with a reason.
TEST_F(DosCommandsTest, ModeSetsTheConsoleAndTheSerialPorts) {
    const std::string con = "\r\nStatus for device CON:\r\n----------------------\r\n";
    const std::string no_cp = "\r\n\r\nCode page operation not supported on this device\r\n";
    const ProgramResult r =
        Batch({"MODE CON COLS=40", "MODE CON", "MODE CO80", "MODE CON LINES=50", "MODE CON", "MODE CON: LINES=25",
               "MODE COM1:96,n,8,1", "MODE COM2 BAUD=19200 PARITY=o DATA=7 STOP=2", "MODE COM1 12", "MODE /STATUS COM1",
               "MODE /STATUS COM2", "MODE CON RATE=32 DELAY=1", "ECHO RATE %ERRORLEVEL%"});
    EXPECT_EQ(r.out, con + "Columns=40\r\nLines=25" + no_cp + con + "Columns=80\r\nLines=50" + no_cp +
                         "COM1: 9600,n,8,1\r\nCOM2: 19200,o,7,2\r\nCOM1: 1200,e,7,1\r\n"
                         "\r\nStatus for device COM1:\r\n-----------------------\r\nCOM1: 1200,e,7,1\r\n"
                         "\r\nStatus for device COM2:\r\n-----------------------\r\nCOM2: 19200,o,7,2\r\n"
                         "RATE 0\r\n")
        << r.err;
    RunTable({
        {"MODE CON COLS=100", 1, "Invalid parameter - COLS=100\r\n"},
        {"MODE CON RATE=20", 1, "Rate and delay must be specified together\r\n"},
        {"MODE CON CP PREPARE", 1, "Code page operation not supported on this device\r\n"},
        {"MODE COM1:12,q", 1, "Invalid parameter - q\r\n"},
        {"MODE COM1 PARITY=N", 1, "Required parameter missing - baud rate\r\n"},
        {"MODE COM5:96", 1, "Invalid parameter - COM5:\r\n"},
        {"MODE SCREEN", 1, "Invalid parameter - SCREEN\r\n"},
        {"MODE /X", 1, "Invalid switch - /X\r\n"},
    });
}

// A running program's console as it grows, and keys typed into it.
struct Console {
    explicit Console(StdioProgram& program) : p(program) {}
    StdioProgram& p;
    size_t seen = 0;
    std::string text;
    // Waits for `want` after what the last wait found.
    bool WaitFor(const std::string& want) {
        for (int i = 0; i < 20000; ++i) {
            text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
            const size_t at = text.find(want, seen);
            if (at != std::string::npos) {
                seen = at + want.size();
                return true;
            }
        }
        return false;
    }
    // A tap held for a few frames of the machine's time, so that however
    // slowly the host answers, the keyboard never repeats it.
    void Key(const char* name, const std::vector<std::string>& modifiers = {}) {
        nlohmann::json commands = nlohmann::json::array();
        for (const std::string& m : modifiers) commands.push_back({{"press", m}});
        commands.push_back({{"tap", name}});
        for (const std::string& m : modifiers) commands.push_back({{"release", m}});
        p.Call("controller_macro", {{"commands", commands}});
    }
    void Type(const std::string& keys) { p.Call("keyboard_type", {{"text", keys}}); }
    // Whether the processor comes to halt outside `segment` (the editor's,
    // whose time-slice call the idle driver answers by halting in its own).
    bool RestsOutside(const std::string& segment) {
        for (int i = 0; i < 20000; ++i) {
            const nlohmann::json status = p.Call("debug_get_status", nlohmann::json::object());
            if (status.value("halted", false) && status.value("logical_pc", std::string()).rfind(segment + ":", 0) != 0)
                return true;
        }
        return false;
    }
};

// The command-line editor as MS-DOS's shell uses it: DKSHELL.COM stands in
// for the shell (each line through INT 2Fh AX=4810h, printed in brackets),
// the idle driver is loaded as the MS-DOS start-up files load it, and the
// keys come through the key tools: lines edited, commands recalled, a
// macro's parameters and commands, and the processor resting while the
// editor waits for a key.
TEST_F(DosCommandsTest, DoskeyEditsRecallsAndExpandsMacros) {
    for (const char* name : {"DOSKEY.COM", "DKSHELL.COM", "KRVIDLE.SYS"}) ASSERT_TRUE(Embedded(name)) << name;
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[config_sys]\n"
               "DEVICE=C:\\MYGAME\\KRVIDLE.SYS\n");
    // Refusals change nothing and stay nowhere.
    const ProgramResult usage = Run("DOSKEY.COM /?");
    EXPECT_EQ(usage.exit_code, 0) << usage.err;
    EXPECT_EQ(usage.out.rfind("Edits command lines, recalls command lines, and creates macros.\r\n", 0), 0u)
        << usage.out;
    RunTable({
        {"DOSKEY.COM /X", 1, "Invalid switch - /X\r\n"},
        {"DOSKEY.COM /BUFSIZE=100", 1, "Invalid buffer size - the size is 256 to 16384 bytes\r\n"},
        {"DOSKEY.COM NAME", 1, "Invalid macro definition\r\n"},
        {"DKSHELL", 1, "NO EDITOR\r\n"},
    });
    // FreeDOS's shell has a DOSKEY command of its own: ours goes by its path.
    const std::string doskey = "C:\\MYGAME\\DOSKEY.COM";
    Text("T.BAT", {"@ECHO OFF", doskey + " -I DOSKEY=" + doskey + " $*", doskey + " TWO=ECHO $2-$1$TECHO [$*]$G",
                   doskey + " /MACROS", "DKSHELL", "ECHO SHELL %ERRORLEVEL%", doskey + " /HISTORY", "ECHO DONE"});
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "COMMAND /C T.BAT", game}));
    Console console(p);
    std::string& text = console.text;
    size_t& seen = console.seen;
    const auto wait_for = [&](const std::string& want) { return console.WaitFor(want); };
    const auto key = [&](const char* name, const std::vector<std::string>& modifiers = {}) {
        console.Key(name, modifiers);
    };
    const auto type = [&](const std::string& keys) { console.Type(keys); };

    ASSERT_TRUE(wait_for("DOSKey installed.\r\n")) << text;
    ASSERT_TRUE(wait_for("DOSKEY=C:\\MYGAME\\DOSKEY.COM $*\r\nTWO=ECHO $2-$1$TECHO [$*]$G\r\n")) << text;
    ASSERT_TRUE(wait_for("EDITOR ")) << text;
    const std::string editor_segment = text.substr(seen, 4);
    ASSERT_TRUE(wait_for("> ")) << text;
    // Waiting for a key, the processor halts in the idle driver (not in the
    // editor, whose time-slice call the driver answers).
    EXPECT_TRUE(console.RestsOutside(editor_segment)) << "the processor never rested at the editor's prompt";

    const struct {
        std::vector<std::string> steps;  // text to type, or a key after '#' ("#LEFT CTRL+LEFT")
        const char* line;                // what the shell then gets
    } cases[] = {
        {{"dir a\n"}, "dir a"},
        {{"cd x\n"}, "cd x"},
        {{"#UP", "#UP", "#RETURN"}, "dir a"},
        // F8: the newest command that starts with the text before the cursor.
        {{"c", "#F8", "#RETURN"}, "cd x"},
        {{"junk", "#ESCAPE", "ok\n"}, "ok"},
        // Typing goes over the line, or into it once Insert is pressed.
        {{"xyz", "#HOME", "Q\n"}, "Qyz"},
        {{"bc", "#HOME", "#INSERT", "a\n"}, "abc"},
        {{"one two", "#LEFT CTRL+LEFT", "X\n"}, "one Xwo"},
        {{"abcd", "#HOME", "#DELETE", "#END", "e", "#LEFT", "#LEFT", "#BACKSPACE\n"}, "bde"},
        // A macro: its parameters and its commands, one line each.
        {{"two p q\n"}, "ECHO q-p"},
        {{}, "ECHO [p q]>"},
        // F9: a command by its number.
        {{"#F9", "1", "#RETURN", "#RETURN"}, "dir a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (const std::string& step : c.steps) {
            if (step[0] != '#') {
                type(step);
                continue;
            }
            const std::string k = step.substr(1, step.size() - 1 - (step.back() == '\n'));
            const size_t plus = k.find('+');
            if (plus == std::string::npos)
                key(k.c_str());
            else
                key(k.substr(plus + 1).c_str(), {k.substr(0, plus)});
            if (step.back() == '\n') key("RETURN");
        }
        EXPECT_TRUE(wait_for(std::string("\r\n[") + c.line + "]\r\n")) << text;
    }
    // F7 lists the commands kept, numbered; then the shell ends.
    key("F7");
    EXPECT_TRUE(wait_for("1: dir a\r\n2: cd x\r\n3: dir a\r\n4: cd x\r\n5: ok\r\n")) << text;
    type("exit\n");
    EXPECT_TRUE(wait_for("[exit]\r\nSHELL 0\r\n")) << text;
    // The history as the batch file's next DOSKEY command lists it.
    EXPECT_TRUE(
        wait_for("dir a\r\ncd x\r\ndir a\r\ncd x\r\nok\r\nQyz\r\nabc\r\none Xwo\r\nbde\r\ntwo p q\r\ndir "
                 "a\r\nexit\r\nDONE"))
        << text;
}

// The editor's settings and its store: /INSERT for every new line, the
// oldest commands giving way in a small /BUFSIZE store, /OVERSTRIKE, the
// size fixed once resident, and /REINSTALL starting a copy of its own.
TEST_F(DosCommandsTest, DoskeyOptionsAndItsStore) {
    for (const char* name : {"DOSKEY.COM", "DKSHELL.COM"}) ASSERT_TRUE(Embedded(name)) << name;
    const std::string doskey = "C:\\MYGAME\\DOSKEY.COM";
    Text("T.BAT",
         {"@ECHO OFF", doskey + " /BUFSIZE=256 /INSERT A=aaa", "DKSHELL", doskey + " /OVERSTRIKE /HISTORY", "DKSHELL",
          doskey + " /BUFSIZE=512", doskey + " /REINSTALL", doskey + " /MACROS /HISTORY", "ECHO DONE"});
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "COMMAND /C T.BAT", game_}));
    Console c(p);
    ASSERT_TRUE(c.WaitFor("DOSKey installed.\r\nEDITOR ")) << c.text;
    // Inserting without the Insert key; Insert now switches to overwriting.
    c.Type("bc");
    c.Key("HOME");
    c.Type("a\n");
    EXPECT_TRUE(c.WaitFor("\r\n[abc]\r\n")) << c.text;
    c.Type("xy");
    c.Key("HOME");
    c.Key("INSERT");
    c.Type("Z\n");
    EXPECT_TRUE(c.WaitFor("\r\n[Zy]\r\n")) << c.text;
    // Ten commands of 30 characters do not fit beside the macro.
    std::vector<std::string> typed = {"abc", "Zy"};
    for (int i = 0; i < 10; ++i) {
        typed.push_back("line " + std::to_string(10 + i) + std::string(22, 'x'));
        c.Type(typed.back() + "\n");
        ASSERT_TRUE(c.WaitFor("[" + typed.back() + "]\r\n")) << c.text;
    }
    typed.push_back("exit");
    c.Type("exit\n");
    // The newest commands that fit in 256 bytes less the macro's "A=aaa".
    std::string kept;
    size_t room = 256 - 6;
    for (size_t i = typed.size(); i-- > 0 && typed[i].size() + 1 <= room;) {
        room -= typed[i].size() + 1;
        kept = typed[i] + "\r\n" + kept;
    }
    EXPECT_TRUE(c.WaitFor("[exit]\r\n" + kept + "EDITOR ")) << c.text;
    // Overwriting again for each new line.
    c.Type("xy");
    c.Key("HOME");
    c.Type("Q\nexit\n");
    EXPECT_TRUE(c.WaitFor("\r\n[Qy]\r\n")) << c.text;
    EXPECT_TRUE(c.WaitFor("[exit]\r\nCannot change BUFSIZE\r\nDOSKey installed.\r\nDONE")) << c.text;
}

// A program reading the console with INT 21h AH=0Ah (DKSHELL /A, 15
// characters) gets the editor's keys and the shell's history, but no
// macros, and the processor rests while it waits; with its input redirected
// DOS reads the file and the editor keeps nothing of it; Ctrl+C still breaks
// the program as DOS breaks it.
TEST_F(DosCommandsTest, DoskeyEditsOtherProgramsLines) {
    for (const char* name : {"DOSKEY.COM", "DKSHELL.COM", "KRVIDLE.SYS"}) ASSERT_TRUE(Embedded(name)) << name;
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[config_sys]\n"
               "DEVICE=C:\\MYGAME\\KRVIDLE.SYS\n");
    const std::string doskey = "C:\\MYGAME\\DOSKEY.COM";
    WriteWhole(game_ + "/LINES.TXT", "from file\rexit\r");
    Text("T.BAT", {"@ECHO OFF", doskey + " TWO=ECHO $1", "DKSHELL", "DKSHELL /A", "ECHO ONE %ERRORLEVEL%",
                   "DKSHELL /A < LINES.TXT", "ECHO TWO %ERRORLEVEL%", doskey + " /HISTORY", "DKSHELL /A"});
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "COMMAND /C T.BAT", game}));
    Console c(p);
    ASSERT_TRUE(c.WaitFor("DOSKey installed.\r\nEDITOR ")) << c.text;
    const std::string editor_segment = c.text.substr(c.seen, 4);
    c.Type("dir a\n");
    EXPECT_TRUE(c.WaitFor("\r\n[dir a]\r\n")) << c.text;
    c.Type("exit\n");
    ASSERT_TRUE(c.WaitFor("[exit]\r\n> ")) << c.text;
    EXPECT_TRUE(c.RestsOutside(editor_segment)) << "the processor never rested in the program's line input";
    const struct {
        std::vector<std::string> steps;  // text to type, or a key after '#'
        const char* line;
    } cases[] = {
        {{"#UP", "#UP", "#RETURN"}, "dir a"},
        {{"abc", "#HOME", "#INSERT", "X", "#END", "d\n"}, "Xabcd"},
        {{"two p\n"}, "two p"},  // not expanded: macros are the shell's
        {{"0123456789abcdefghij\n"}, "0123456789abcde"},
        {{"#F8", "#RETURN"}, "0123456789abcde"},
        {{"exit\n"}, "exit"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        for (const std::string& step : k.steps) {
            if (step[0] != '#') {
                c.Type(step);
                continue;
            }
            c.Key(step.substr(1).c_str());
        }
        EXPECT_TRUE(c.WaitFor(std::string("\r\n[") + k.line + "]\r\n")) << c.text;
    }
    EXPECT_TRUE(c.WaitFor("ONE 0\r\n")) << c.text;
    EXPECT_TRUE(c.WaitFor("[from file]\r\n")) << c.text;
    EXPECT_TRUE(c.WaitFor("[exit]\r\nTWO 0\r\n")) << c.text;
    EXPECT_TRUE(
        c.WaitFor("dir a\r\nexit\r\ndir a\r\nXabcd\r\ntwo p\r\n0123456789abcde\r\n0123456789abcde\r\nexit\r\n> "))
        << c.text;
    c.Type("junk");
    c.Key("C", {"CTRL"});
    EXPECT_TRUE(c.WaitFor("junk^C")) << c.text;
}

void DosCommandsTest::BreakXcopyAtItsSecondQuestion(const std::string& xcopy, const std::string& media) {
    Text("T.BAT", {"@ECHO OFF", xcopy, "ECHO LEVEL %ERRORLEVEL%"});
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "COMMAND /C T.BAT", media}));
    Console c(p);
    ASSERT_TRUE(c.WaitFor(" (Y/N)?")) << c.text;
    c.Type("y");
    ASSERT_TRUE(c.WaitFor(" (Y/N)?")) << c.text;
    c.Key("C", {"CTRL"});
    EXPECT_TRUE(c.WaitFor("1 File(s) copied\r\nLEVEL 2\r\n")) << c.text;
    p.Stop();
}

// Ctrl+C stops XCOPY with MS-DOS's exit code 2 and the count of what is in
// place, and the shell goes on with the batch file (no "Terminate batch
// job" question); no temporary file stays behind.
TEST_F(DosCommandsTest, XcopyStopsAtCtrlCWithWhatIsInPlace) {
    std::filesystem::create_directories(game_ + "/SRC");
    Text("SRC/A.TXT", {"a"});
    Text("SRC/B.TXT", {"b"});
    BreakXcopyAtItsSecondQuestion("XCOPY SRC DST /P /I /Q", game_);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(game_ + "/DST")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(ReadWhole(game_ + "/DST/" + names[0]), ReadWhole(game_ + "/SRC/" + names[0]));
}

// XCOPY makes the temporary files of the copies that replace a file in a
// folder of their own in the root of the target's drive (a second folder
// disk here, whose root is a host folder) and removes it when it ends:
// after a whole copy, after a failure that ends the run and after Ctrl+C.
// A file of that name in the root leaves the temporary files beside their
// targets, and a folder of that name that holds a file keeps it. A copy
// with nothing to replace makes no temporary file at all.
TEST_F(DosCommandsTest, XcopyLeavesTheTargetDrivesRootAsItWas) {
    const std::string second = game_ + "/second";
    std::filesystem::create_directories(second);
    std::filesystem::create_directories(game_ + "/SRC/SUB");
    for (int i = 0; i < 15; ++i)
        Text((i < 9 ? "SRC/F" : "SRC/SUB/G") + std::to_string(i) + ".TXT", {"file " + std::to_string(i)});
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\n"
               "hdd_primary_slave = second\n");
    const struct {
        const char* what;
        const char* in_root;  // a file of the folder's name, or a file inside a folder of it
        bool over;            // D:\DST holds every file already ("old")
        const char* command;
        int code;
        const char* out;
    } cases[] = {
        {"a whole copy", nullptr, false, "XCOPY SRC D:\\DST /S /I /Q", 0, "15 File(s) copied\r\n"},
        {"a copy over an earlier one", nullptr, true, "XCOPY SRC D:\\DST /S /I /Q /Y", 0, "15 File(s) copied\r\n"},
        {"a file of the name", "KRVCOPY.$$$", true, "XCOPY SRC D:\\DST /S /I /Q /Y", 0, "15 File(s) copied\r\n"},
        {"a folder that holds a file", "KRVCOPY.$$$/OLD.TXT", true, "XCOPY SRC D:\\DST /S /I /Q /Y", 0,
         "15 File(s) copied\r\n"},
        // The second copy replaces A.TXT, then ends at the read-only B.TXT.
        {"a failure that ends the run", nullptr, false, "COMMAND /C T.BAT", 0,
         "\r\n2 File(s) copied\r\nAccess denied - D:\\ONE\\B.TXT\r\n1 File(s) copied\r\nLEVEL 5\r\n"},
    };
    std::filesystem::create_directories(game_ + "/ONE");
    Text("ONE/A.TXT", {"a"});
    Text("ONE/B.TXT", {"b"});
    Text("T.BAT", {"@ECHO OFF", "XCOPY ONE D:\\ONE /I /Q", "ATTRIB +R D:\\ONE\\B.TXT", "XCOPY ONE D:\\ONE /Y /Q",
                   "ECHO LEVEL %ERRORLEVEL%"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(second);
        std::filesystem::create_directories(second);
        std::string root;
        if (c.in_root) {
            std::filesystem::create_directories(std::filesystem::path(second + "/" + c.in_root).parent_path());
            WriteWhole(second + "/" + c.in_root, "keep");
            root = Listing(second);
        }
        if (c.over)
            for (const auto& e : std::filesystem::recursive_directory_iterator(game_ + "/SRC")) {
                const std::string to = second + "/DST/" + std::filesystem::relative(e.path(), game_ + "/SRC").string();
                if (e.is_directory())
                    std::filesystem::create_directories(to);
                else
                    WriteWhole(to, "old");
            }
        const ProgramResult r = ProgramRun::Run(
            dir_, {"--headless", "--exit-on-exit", "--timeout", "60", "--run", c.command, game}, "", SIGINT, 180000);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        const std::string copied = std::filesystem::exists(second + "/DST") ? "/DST" : "/ONE";
        EXPECT_EQ(Listing(second + copied), Listing(game_ + "/" + (copied == "/DST" ? "SRC" : "ONE")));
        std::filesystem::remove_all(second + copied);
        EXPECT_EQ(Listing(second), root);
    }

    // Ctrl+C at the second file's question: the first is in place.
    std::filesystem::remove_all(second);
    std::filesystem::create_directories(second);
    BreakXcopyAtItsSecondQuestion("XCOPY SRC D:\\DST /P /I /Q", game);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(second))
        names.push_back(std::filesystem::relative(e.path(), second).string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
    EXPECT_EQ(names[0], "DST");
}

// A disk error answered Abort at DOS's question (the source floppy taken
// out while XCOPY asks about its second file) ends XCOPY as a disk error
// ends it, and nothing half made stays: the first copy is in place, the
// second is gone whether it was a new file or was to replace one (which
// is as it was), and the target drive's root is as it was.
TEST_F(DosCommandsTest, XcopyAbortedAtADiskErrorLeavesNothingHalfMade) {
    const std::string a = Path("a.img");
    WriteWhole(Path("one.txt"), "one");
    WriteWhole(Path("two.txt"), std::string(30000, 't'));
    const std::string mi = " -i " + a + " ";
    ASSERT_EQ(std::system(("mkfs.fat -C " + a + " 1440 >/dev/null && mcopy" + mi + Path("one.txt") +
                           " ::/ONE.TXT && mcopy" + mi + Path("two.txt") + " ::/TWO.TXT")
                              .c_str()),
              0)
        << "mkfs.fat and mcopy are needed";
    const std::string second = game_ + "/second";
    const std::string game = game_ + "/g.krvx";
    WriteWhole(game,
               "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n[drives]\n"
               "hdd_primary_slave = second\n");
    Text("T.BAT", {"@ECHO OFF", "XCOPY A:\\ D:\\DST /P /I /Y /Q", "ECHO LEVEL %ERRORLEVEL%"});
    for (const char* old : {static_cast<const char*>(nullptr), "old"}) {
        SCOPED_TRACE(old ? "a file it replaces" : "a new file");
        std::filesystem::remove_all(second);
        std::filesystem::create_directories(second + "/DST");
        if (old) WriteWhole(second + "/DST/TWO.TXT", old);
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {"--fd1", a, "--run", "COMMAND /C T.BAT", game}));
        Console c(p);
        ASSERT_TRUE(c.WaitFor("A:\\ONE.TXT (Y/N)?")) << c.text;
        c.Type("y");
        ASSERT_TRUE(c.WaitFor("A:\\TWO.TXT (Y/N)?")) << c.text;
        EXPECT_EQ(p.Call("eject_floppy", {{"drive", 0}}).value("success", false), true);
        c.Type("y");
        ASSERT_TRUE(c.WaitFor("(F)ail?")) << c.text;
        c.Type("a");
        EXPECT_TRUE(c.WaitFor("1 File(s) copied\r\nLEVEL 5\r\n")) << c.text;
        p.Stop();
        EXPECT_EQ(Listing(second), std::string("DST/\nDST/ONE.TXT=one\n") + (old ? "DST/TWO.TXT=old\n" : ""));
    }
}

// Every command prints its usage for /? and ends with 0.
TEST_F(DosCommandsTest, EveryCommandHasItsUsage) {
    const struct {
        const char* command;
        const char* first;
    } cases[] = {
        {"FIND /?", "Searches for a text string in a file or files.\r\n"},
        {"SORT /?", "Sorts input and writes results to the screen, a file, or another device.\r\n"},
        {"MORE /?", "Displays output one screen at a time.\r\n"},
        {"CHOICE /?", "Waits for the user to choose one of a set of choices.\r\n"},
        {"ATTRIB /?", "Displays or changes file attributes.\r\n"},
        {"DELTREE /?", "Deletes a directory and all the subdirectories and files in it.\r\n"},
        {"MOVE /?", "Moves files and renames files and directories.\r\n"},
        {"XCOPY /?", "Copies files (except hidden and system files) and directory trees.\r\n"},
        {"MEM /?", "Displays the amount of used and free memory in your system.\r\n"},
        {"LABEL /?", "Creates, changes, or deletes the volume label of a disk.\r\n"},
        {"MODE /?", "Configures system devices.\r\n"},
        {"TREE /?", "Graphically displays the folder structure of a drive or path.\r\n"},
        {"CHKDSK /?", "Checks a disk and displays a status report.\r\n"},
        {"SYS /?", "Copies the FreeDOS system files and command interpreter to a disk you specify.\r\n"},
        {"FORMAT /?", "Formats a disk for use with DOS.\r\n"},
        {"DISKCOPY /?", "Copies the contents of one floppy disk to another.\r\n"},
        {"EDIT /?", "Starts the editor, which creates and changes text files.\r\n"},
        {"FDISK /?", "Sets up the partitions of a hard disk for DOS.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = Run(c.command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.first, 0), 0u) << r.out;
    }
}

}  // namespace
