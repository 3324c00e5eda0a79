// FreeDOS over --mcp-stdio with the recompiler on and with it off, on a
// model of each timing kind (the 386's bus model, the 486's cycle tables and
// bus model, the Pentium's pairing model). Compiled blocks charge exactly
// the interpreter's cycles, so both runs reach the prompt and finish DIR in
// the same frame with the same screen, and single steps from there stop at
// the same instructions with the same registers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"
#include "disk_tools.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kPromptFrames = 900;
constexpr int kCommandFrames = 300;

// What one run saw, frame by frame.
struct Road {
    int prompt_frames = 0;       // the frame from power-on at which the prompt shows
    int dir_frames = 0;          // frames until DIR's total line shows
    json steps = json::array();  // the answers of single steps after DIR
    std::string screen;          // the text screen after DIR
};

Road Drive(const std::string& model, bool dynarec) {
    Road road;
    TempFolder home;
    EXPECT_FALSE(home.path().empty());
    const std::string floppy = home.path() + "/freedos.img";
    std::error_code ec;
    std::filesystem::copy_file(kFreeDosImage, floppy, ec);
    EXPECT_FALSE(ec) << "the FreeDOS fixture is missing: " << kFreeDosImage;
    if (ec) return road;
    const bool written =
        WriteScratchSettings(home.path(), std::string("[Machine]\nDriveTiming = 1\n[Emulator]\nDynarec = ") +
                                              (dynarec ? "true" : "false") + "\n");
    EXPECT_TRUE(written);
    if (!written) return road;

    StdioProgram p;
    p.timeout_ms = 60000;
    EXPECT_TRUE(p.Start(home.path(), {"--model", model, floppy}));
    // The machine runs on its own until the first step pauses it, for as
    // long as the host takes to answer: the prompt's frame is counted from
    // power-on, not from the first step.
    const int stepped = p.StepUntilScreenShows("A:\\>", kPromptFrames, 1);
    EXPECT_GT(stepped, 0) << p.Screen();
    if (!stepped) return road;
    road.prompt_frames = p.Call("debug_get_status", json::object()).value("frame", 0);
    EXPECT_GT(road.prompt_frames, 0);

    json typed = p.Call("keyboard_type", {{"text", "dir\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    road.dir_frames = p.StepUntilScreenShows("file(s)", kCommandFrames, 1);
    EXPECT_GT(road.dir_frames, 0) << p.Screen();
    road.screen = p.Screen();

    // Single steps from there stop at the same instructions.
    for (int i = 0; i < 12; ++i) {
        json step = p.Call("debug_step_into", json::object());
        EXPECT_EQ(step.value("success", false), true) << step;
        road.steps.push_back(step);
    }
    return road;
}

TEST(DynarecFreeDos, CompiledAndInterpretedRunsAgreeFrameByFrame) {
    for (const char* model : {"386dx_33", "486dx2_66", "pentium_200"}) {
        SCOPED_TRACE(model);
        const Road compiled = Drive(model, true);
        const Road interpreted = Drive(model, false);
        if (HasFailure()) return;
        EXPECT_EQ(compiled.prompt_frames, interpreted.prompt_frames);
        EXPECT_EQ(compiled.dir_frames, interpreted.dir_frames);
        EXPECT_EQ(compiled.screen, interpreted.screen);
        EXPECT_EQ(compiled.steps, interpreted.steps);
    }
}

}  // namespace
