// A game opened over MCP the way a player opens one: FreeDOS boots from a C:
// made of the game's folder, the start-up files run the game, the game
// writes its save and powers the machine off, and the game's close puts the
// save where the game's kind says: back into its folder, or into the save
// folder for a ZIP.
#include <zip.h>

#include <algorithm>
#include <fstream>

#include "common/mcp_program.h"
#include "embedded_files.h"
#include "front_fixture.h"

namespace {

std::string GameProgram() {
    const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
    return f ? std::string(reinterpret_cast<const char*>(f->data), f->size) : std::string();
}

const char kDescriptor[] =
    "[korvane]\nversion = 1\n[game]\nname = Save Test\nfolder = C:\\SAVETEST\n"
    "[machine]\ncga_output = composite\n[input]\njoystick = none\n"
    "[run]\nexe = GAME.COM\nargs = SAVE\non_exit = poweroff\n";

class GameOpenTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        ASSERT_FALSE(GameProgram().empty()) << "GAMERUN.COM is not built into the program";
    }

    // Polls until the game has closed itself (its program powers off).
    static nlohmann::json WaitForClose(StdioProgram& p) {
        nlohmann::json info;
        for (int i = 0; i < 40000; ++i) {
            info = p.Call("get_game_info", nlohmann::json::object());
            if (!info.value("open", true)) break;
        }
        return info;
    }
};

TEST_F(GameOpenTest, FolderGameWritesItsSaveBackIntoItsFolder) {
    const std::string game = dir_ + "/mygame";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", GameProgram());
    WriteWhole(game + "/GAME.KRVX", kDescriptor);

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    EXPECT_EQ(p.Call("get_game_info", nlohmann::json::object()), nlohmann::json::object({{"open", false}}));

    const nlohmann::json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["file_path"], game + "/GAME.KRVX");
    EXPECT_EQ(opened["open"], true);
    EXPECT_EQ(opened["name"], "Save Test");
    EXPECT_EQ(opened["target"], "game");
    EXPECT_EQ(opened["source"], game);
    EXPECT_EQ(opened["saves_to"], "game_folder");
    EXPECT_EQ(opened["saves"], game);
    EXPECT_EQ(opened["keys"]["run.exe"], nlohmann::json({{"value", "GAME.COM"}, {"layer", "descriptor"}}));
    EXPECT_FALSE(opened["keys"].contains("sound.card"));
    EXPECT_EQ(opened["system"]["id"], "freedos");
    EXPECT_EQ(opened["system"]["layer"], "default");
    // The game's own values are in force while it runs.
    EXPECT_EQ(opened["machine"]["joystick"], "none");
    EXPECT_TRUE(opened["machine"]["midi"].is_null());
    EXPECT_EQ(opened["program"]["runs"], "game");
    EXPECT_NE(opened.value("descriptor", "").find("cga_output = composite\n"), std::string::npos);

    const nlohmann::json closed = WaitForClose(p);
    ASSERT_EQ(closed, nlohmann::json::object({{"open", false}})) << "the game never powered off";
    EXPECT_EQ(ReadWhole(game + "/SAVE.DAT"), GameSaveBytes());
    // Nothing but the save reached the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(game)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.COM", "GAME.KRVX", "SAVE.DAT"}));
}

TEST_F(GameOpenTest, ZipGameKeepsItsSaveInTheSaveFolder) {
    const std::string zip = dir_ + "/savetest.zip";
    int err = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    static const std::string program = GameProgram();
    zip_file_add(archive, "GAME.COM", zip_source_buffer(archive, program.data(), program.size(), 0), 0);
    zip_file_add(archive, "GAME.KRVX", zip_source_buffer(archive, kDescriptor, sizeof kDescriptor - 1, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    const auto zip_time = std::filesystem::last_write_time(zip);

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    const nlohmann::json opened = p.Call("load_media", {{"file_path", zip}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["saves_to"], "save_folder");
    const std::string saves = opened.value("saves", "");
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.rfind(opened.value("save_folder", "?"), 0), 0u) << saves;

    ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}}));
    EXPECT_EQ(ReadWhole(saves + "/SAVE.DAT"), GameSaveBytes());
    EXPECT_EQ(std::filesystem::last_write_time(zip), zip_time) << "the ZIP is never written";

    // Opened again, the game finds its save on C: (the folder of its saves
    // joins the game's files) and writes it once more.
    const nlohmann::json again = p.Call("load_media", {{"file_path", zip}});
    ASSERT_EQ(again.value("success", false), true) << again.dump();
    ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}}));
    EXPECT_EQ(ReadWhole(saves + "/SAVE.DAT"), GameSaveBytes());
}

// Opening refusals keep the machine as it was and say why.
TEST_F(GameOpenTest, RefusalsNameTheirReason) {
    const std::string game = dir_ + "/broken";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.KRVX", "[korvane]\nversion = 1\n[game]\nname = Broken\n");
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    nlohmann::json r = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    EXPECT_EQ(r.value("error", ""),
              "Unable to open the game: GAME.KRVX: no folder in [game], the game's folder on C: such as C:\\GAME, or "
              "C:\\ for the root")
        << r.dump();
    EXPECT_EQ(p.Call("get_game_info", nlohmann::json::object()), nlohmann::json::object({{"open", false}}));
}

}  // namespace
