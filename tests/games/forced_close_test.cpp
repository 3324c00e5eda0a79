// A game still open when the program ends: whether its client went away or
// a signal ended it, the close at exit writes what DOS wrote on C: back into
// the game's folder.
#include <signal.h>

#include <string>

#include "common/mcp_program.h"
#include "front/front_fixture.h"

namespace {

class ForcedCloseTest : public ScratchTest {};

TEST_F(ForcedCloseTest, ChangesReachTheFolderWhenTheProgramEndsWithTheGameOpen) {
    ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    const struct {
        const char* label;
        bool signal;  // SIGTERM; else the end of the MCP client's input
    } cases[] = {{"end of input", false}, {"SIGTERM", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string game = dir_ + "/" + (c.signal ? "term" : "eof");
        std::filesystem::create_directories(game);
        WriteWhole(game + "/GAME.KRVX", "[korvane]\nversion = 1\n[game]\nname = Closing\nfolder = C:\\CLOSING\n");

        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {}));
        const nlohmann::json opened = p.Call("load_media", {{"file_path", game}, {"target", "prompt"}});
        ASSERT_EQ(opened.value("success", false), true) << opened.dump();
        ASSERT_GT(p.StepUntilScreenShows("C:\\CLOSING>", 6000, 50), 0) << p.Screen();
        p.Call("keyboard_type", {{"text", "ECHO SAVED> NEW.TXT\n"}});
        ASSERT_GT(p.StepUntilScreenShows("NEW.TXT\n\nC:\\CLOSING>", 3000, 20), 0) << p.Screen();
        EXPECT_FALSE(std::filesystem::exists(game + "/NEW.TXT")) << "written back before the close";

        if (c.signal) {
            ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
            const int status = p.WaitForExit();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            p.Stop();
        }
        EXPECT_EQ(ReadWhole(game + "/NEW.TXT"), "SAVED\r\n");
    }
}

}  // namespace
