// The run-program mode in the window (SDL's offscreen driver): the run
// switches the debugger on so that the debug tool can report the program,
// ends with the program's exit code and text, and puts back every setting it
// changed for itself before the settings file is written.
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "front/front_fixture.h"

namespace {

// The value of `key` in `section` of an INI text, or "<absent>".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream lines(text);
    std::string line, current;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
        } else if (current == section && line.rfind(key + " = ", 0) == 0) {
            return line.substr(key.size() + 3);
        }
    }
    return "<absent>";
}

class DesktopRunTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
        ASSERT_NE(f, nullptr) << "GAMERUN.COM is not built into the program";
        game_ = dir_ + "/wingame";
        std::filesystem::create_directories(game_);
        WriteWhole(game_ + "/GAME.COM", std::string(reinterpret_cast<const char*>(f->data), f->size));
        // The window without a display; the children inherit these.
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    }
    std::string Settings() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ + "/data"))
            if (e.path().filename() == "config.ini") return ReadWhole(e.path().string());
        return std::string();
    }
    std::string game_;
};

TEST_F(DesktopRunTest, RunEndsWithTheProgramsCodeAndLeavesTheSettingsAsTheyWere) {
    const struct {
        const char* label;
        std::vector<std::string> options;
        const char* command;
        int code;
        bool save_in_folder;  // SAVE.DAT comes back into the game's folder
    } cases[] = {
        {"exit code", {"--speed", "max"}, "GAME.COM 7", 7, false},
        {"write-back", {"--boot-speed", "max"}, "GAME.COM SAVE", 0, true},
        {"no write-back", {"--speed", "max", "--no-write-back"}, "GAME.COM SAVE", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(game_ + "/SAVE.DAT");
        std::vector<std::string> args = {"--exit-on-exit", "--timeout", "150"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--run", c.command, game_});
        const ProgramResult r = ProgramRun::Run(dir_, args, "", SIGINT, 180000);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.out, "GAME RUNNING DOS 7.10\r\n") << r.err;
        EXPECT_EQ(std::filesystem::exists(game_ + "/SAVE.DAT"), c.save_in_folder);
        // The debugger, the write-back choice and fast forward were the
        // run's alone.
        const std::string settings = Settings();
        ASSERT_FALSE(settings.empty());
        EXPECT_EQ(IniValue(settings, "Debug", "Debug"), "false");
        EXPECT_EQ(IniValue(settings, "Game", "WriteBack"), "0");
        EXPECT_EQ(IniValue(settings, "Emulator", "FFWD"), "1");
        EXPECT_EQ(IniValue(settings, "Audio", "Sync"), "true");
    }
}

}  // namespace
