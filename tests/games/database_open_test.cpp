// A folder without a descriptor whose files the built-in database knows,
// opened over MCP: the game gets the database's name, folder on C: and
// machine (an EGA 386SX-20 with turbo off).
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

}  // namespace
