// The run-program mode on a game folder: FreeDOS boots from a C: made of the
// folder, the debug tool runs the --run command, and the process ends with
// the program's exit code, its text on standard output and the log on
// standard error.
#include <fstream>

#include "embedded_files.h"
#include "front_fixture.h"

namespace {

class RunProgramTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        game_ = dir_ + "/mygame";
        std::filesystem::create_directories(game_);
        const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
        ASSERT_NE(f, nullptr) << "GAMERUN.COM is not built into the program";
        std::ofstream(game_ + "/GAME.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    }
    std::string game_;
};

TEST_F(RunProgramTest, ExitCodeOutputAndTimeOut) {
    ProgramResult r =
        ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", "GAME.COM 7", game_}, "", SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    // The FreeDOS kernel tells programs it is DOS 7.10.
    EXPECT_EQ(r.out, "GAME RUNNING DOS 7.10\r\n") << r.err;
    EXPECT_NE(r.err.find("Program loaded: C:\\MYGAME\\GAME.COM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Program exited: code 7, type 0"), std::string::npos) << r.err;

    r = ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "2", "--run", "GAME.COM WAIT", game_}, "",
                        SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 124) << r.err;
    EXPECT_NE(r.err.find("korvane: the program did not finish in 2 seconds\n"), std::string::npos) << r.err;

    // No game: refused before anything runs.
    r = ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", "GAME.COM 7"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("korvane: --run needs a game"), std::string::npos) << r.err;
}

}  // namespace
