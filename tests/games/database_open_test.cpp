// A folder without a descriptor whose files the built-in database knows,
// opened over MCP: the game gets the database's name, folder on C: and
// machine (an EGA 386SX-20 with turbo off), and its start-up files start
// the database's program.
#include <stdio.h>

#include <string>

#include "common/mcp_program.h"
#include "front/front_fixture.h"
#include "game_files.h"

namespace {

class DatabaseOpenTest : public ScratchTest {};

TEST_F(DatabaseOpenTest, KnownFilesOpenAsTheDatabaseGameOnItsMachine) {
    ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    // The two files of the first release, forged to its sizes and CRCs, in
    // a sub-folder of what the user opens.
    const std::string folder = dir_ + "/collection";
    WriteFile(folder + "/Ad2400/2400AD.EXE", ForgeCrc(26496, 0x5A7EEE96));
    WriteFile(folder + "/Ad2400/TILES.16", ForgeCrc(32768, 0x24A50509));

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    // The prompt target: the forged program is never run.
    const nlohmann::json opened = p.Call("load_media", {{"file_path", folder}, {"target", "prompt"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["name"], "2400 A.D.");
    EXPECT_EQ(opened["source"], folder + "/Ad2400");
    EXPECT_EQ(opened["machine"]["model"], "386sx_20") << opened["machine"].dump();
    EXPECT_EQ(opened["machine"]["model_source"], "game");
    EXPECT_EQ(opened["machine"]["video"], "ega");
    EXPECT_EQ(opened["machine"]["turbo"], false);
    EXPECT_EQ(opened["keys"]["game.folder"]["value"], "C:\\2400AD");
    EXPECT_EQ(opened["keys"]["run.exe"]["value"], "2400AD.EXE");
}

// The output of a shell command, and whether it succeeded.
std::string Output(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    *ok = pclose(pipe) == 0;
    return out;
}

// A collection of two games without descriptors, forged to their key
// files' sizes and CRCs: a 1980s EGA game in one folder and a 1990s VGA
// game in another. Each opens as its game on its machine, and its C: holds
// the game in its folder with AUTOEXEC.BAT starting its program. The forged
// programs begin with INT 20h, so the one that runs ends at once.
TEST_F(DatabaseOpenTest, ForgedGamesStartTheirProgramsOnTheirMachines) {
    ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    ASSERT_EQ(system("command -v mtype >/dev/null"), 0) << "mtools is missing";
    const std::string collection = dir_ + "/collection";
    const std::string exit_at_once = "\xCD\x20";
    WriteFile(collection + "/arcade/RAMPAGE.EXE", ForgeCrc(58999, 0x96E391F0, exit_at_once));
    WriteFile(collection + "/arcade/MONSTERS.P4", ForgeCrc(23072, 0x3AFAFE24));
    WriteFile(collection + "/arcade/MONSTERS.P16", ForgeCrc(20556, 0xA304CFCC));
    WriteFile(collection + "/puzzle/VGALEMMI.EXE", ForgeCrc(32785, 0x8458C7C6, exit_at_once));
    WriteFile(collection + "/puzzle/MAIN.DAT", ForgeCrc(56472, 0x5CB968BF));
    WriteFile(collection + "/puzzle/VGASPEC3.DAT", ForgeCrc(34827, 0x78B5DEBA));

    const struct {
        const char* opened;  // below the collection
        const char* name;
        const char* source;
        const char* model;
        const char* video;
        bool turbo;
        const char* folder;
        const char* program;
    } games[] = {
        {"/arcade", "Rampage", "/arcade", "386sx_20", "ega", false, "RAMPAGE", "RAMPAGE.EXE"},
        // The collection itself offers both games; the first by title opens.
        {"", "Lemmings", "/puzzle", "486dx2_66", "vga", true, "LEMMINGS", "VGALEMMI.EXE"},
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.name);
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {}));
        const nlohmann::json opened = p.Call("load_media", {{"file_path", collection + g.opened}});
        ASSERT_EQ(opened.value("success", false), true) << opened.dump();
        EXPECT_EQ(opened["name"], g.name);
        EXPECT_EQ(opened["source"], collection + g.source);
        EXPECT_EQ(opened["machine"]["model"], g.model) << opened["machine"].dump();
        EXPECT_EQ(opened["machine"]["video"], g.video);
        EXPECT_EQ(opened["machine"]["turbo"], g.turbo);
        EXPECT_EQ(opened["keys"]["game.folder"]["value"], std::string("C:\\") + g.folder);
        EXPECT_EQ(opened["keys"]["run.exe"]["value"], g.program);

        const std::string image = dir_ + "/c-" + g.folder + ".img";
        const nlohmann::json saved = p.Call("save_hard_disk", {{"id", 0}, {"file_path", image}});
        ASSERT_EQ(saved.value("success", false), true) << saved.dump();
        p.Stop();
        const std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
        const std::string part = "'" + image + "@@32256'";
        bool ok = false;
        const std::string listing = Output(mtools + "mdir -b -i " + part + " ::/" + g.folder, &ok);
        EXPECT_TRUE(ok) << listing;
        EXPECT_NE(listing.find(std::string("/") + g.program), std::string::npos) << listing;
        const std::string autoexec = Output(mtools + "mtype -i " + part + " ::/AUTOEXEC.BAT", &ok);
        ASSERT_TRUE(ok) << autoexec;
        EXPECT_NE(autoexec.find(std::string("CD \\") + g.folder + "\r\n" + g.program + "\r\n"), std::string::npos)
            << autoexec;
    }
}

}  // namespace
