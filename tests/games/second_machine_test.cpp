// One game folder opened by two running copies of the program: the first
// machine writes into the game's folder, the second gets machine 2, whose
// saves stay in the save folder, and once the first copy has gone the
// folder is the next machine 1's again.
#include <string>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front/front_fixture.h"

namespace {

const char kDescriptor[] =
    "[korvane]\nversion = 1\n[game]\nname = Two Machines\nfolder = C:\\TWOMACH\n"
    "[run]\nexe = GAME.COM\nargs = SAVE\non_exit = poweroff\n";

class SecondMachineTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
        ASSERT_NE(f, nullptr) << "GAMERUN.COM is not built into the program";
        game_ = dir_ + "/two";
        std::filesystem::create_directories(game_);
        WriteWhole(game_ + "/GAME.COM", std::string(reinterpret_cast<const char*>(f->data), f->size));
        WriteWhole(game_ + "/GAME.KRVX", kDescriptor);
    }

    static nlohmann::json WaitForClose(StdioProgram& p) {
        nlohmann::json info;
        for (int i = 0; i < 40000; ++i) {
            info = p.Call("get_game_info", nlohmann::json::object());
            if (info.is_null() || !info.value("open", true)) break;
        }
        return info;
    }

    std::string game_;
};

TEST_F(SecondMachineTest, SecondCopyRunsAsMachineTwoWithItsOwnSaves) {
    // The first copy holds the game at the DOS prompt.
    StdioProgram first;
    ASSERT_TRUE(first.Start(dir_, {}));
    const nlohmann::json one = first.Call("load_media", {{"file_path", game_}, {"target", "prompt"}});
    ASSERT_EQ(one.value("success", false), true) << one.dump();
    EXPECT_EQ(one["saves_to"], "game_folder");
    EXPECT_EQ(one["saves"], game_);
    const std::string save_folder = one.value("save_folder", "");
    ASSERT_FALSE(save_folder.empty());

    // The second copy runs the game to its end on machine 2: the save is
    // written, but into machine 2's own folder, never into the game's.
    StdioProgram second;
    ASSERT_TRUE(second.Start(dir_, {}));
    const nlohmann::json two = second.Call("load_media", {{"file_path", game_}});
    ASSERT_EQ(two.value("success", false), true) << two.dump();
    EXPECT_EQ(two["save_folder"], save_folder);
    EXPECT_EQ(two["saves_to"], "save_folder");
    EXPECT_EQ(two["saves"], save_folder + "/Machine 2/Saves");
    ASSERT_EQ(WaitForClose(second), nlohmann::json::object({{"open", false}})) << "the game never powered off";
    EXPECT_EQ(ReadWhole(save_folder + "/Machine 2/Saves/SAVE.DAT"), GameSaveBytes());
    EXPECT_FALSE(std::filesystem::exists(game_ + "/SAVE.DAT"));

    // The first copy ends, and its machine is free: the game's next run
    // writes into its folder again.
    first.Stop();
    const nlohmann::json again = second.Call("load_media", {{"file_path", game_}});
    ASSERT_EQ(again.value("success", false), true) << again.dump();
    EXPECT_EQ(again["saves_to"], "game_folder");
    ASSERT_EQ(WaitForClose(second), nlohmann::json::object({{"open", false}})) << "the game never powered off";
    EXPECT_EQ(ReadWhole(game_ + "/SAVE.DAT"), GameSaveBytes());
}

// Eight running copies hold the game; a ninth copy is refused, and once one
// copy has gone its machine number is the ninth copy's.
TEST_F(SecondMachineTest, NinthCopyIsRefusedUntilAMachineIsFree) {
    StdioProgram copies[8];
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n + 1);
        ASSERT_TRUE(copies[n].Start(dir_, {}));
        const nlohmann::json open = copies[n].Call("load_media", {{"file_path", game_}, {"target", "prompt"}});
        ASSERT_EQ(open.value("success", false), true) << open.dump();
        if (n > 0) {
            EXPECT_EQ(open["saves"], open.value("save_folder", "") + "/Machine " + std::to_string(n + 1) + "/Saves");
        }
        // A held machine need not run while the others start.
        copies[n].Call("debug_pause", nlohmann::json::object());
    }
    StdioProgram ninth;
    ASSERT_TRUE(ninth.Start(dir_, {}));
    const nlohmann::json refused = ninth.Call("load_media", {{"file_path", game_}, {"target", "prompt"}});
    EXPECT_EQ(refused.value("error", ""),
              "Unable to open the game: Two Machines already runs on 8 machines of this computer")
        << refused.dump();
    EXPECT_EQ(ninth.Call("get_game_info", nlohmann::json::object()).value("open", true), false);

    copies[4].Stop();
    const nlohmann::json taken = ninth.Call("load_media", {{"file_path", game_}, {"target", "prompt"}});
    ASSERT_EQ(taken.value("success", false), true) << taken.dump();
    EXPECT_EQ(taken["saves"], taken.value("save_folder", "") + "/Machine 5/Saves");
}

}  // namespace
