// FreeDOS over --mcp-stdio with the recompiler on and with it off, on a
// model of each timing kind (the 386's bus model, the 486's cycle tables and
// bus model, the Pentium's pairing model). Compiled blocks charge exactly
// the interpreter's cycles, so both runs reach the prompt and finish DIR in
// the same frame, and a breakpoint on INT 21h stops at the same place after
// the same number of frames; the breakpoint stops with the recompiler on.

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
    int prompt_frames = 0;  // frames until the prompt shows
    int dir_frames = 0;     // frames until DIR's total line shows
    int break_frames = 0;   // frames until the INT 21h breakpoint stopped
    json stop;              // the status at that stop
    std::string screen;     // the text screen after DIR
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
    // The settings file lives in the program's data folder (XDG_DATA_HOME is the scratch folder's data/).
    const std::string settings = home.path() + "/data/Velmarch/Korvane";
    std::filesystem::create_directories(settings, ec);
    std::ofstream(settings + "/config.ini")
        << "[General]\nVersion = 1\n[Machine]\nDriveTiming = 1\n[Emulator]\nDynarec = " << (dynarec ? "true" : "false")
        << "\n";

    StdioProgram p;
    p.timeout_ms = 60000;
    EXPECT_TRUE(p.Start(home.path(), {"--model", model, floppy}));
    road.prompt_frames = p.StepUntilScreenShows("A:\\>", kPromptFrames, 1);
    EXPECT_GT(road.prompt_frames, 0) << p.Screen();
    if (!road.prompt_frames) return road;

    json typed = p.Call("keyboard_type", {{"text", "dir\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    road.dir_frames = p.StepUntilScreenShows("file(s)", kCommandFrames, 1);
    EXPECT_GT(road.dir_frames, 0) << p.Screen();
    road.screen = p.Screen();

    json set = p.Call("breakpoints", {{"action", "set"}, {"vector", 0x21}, {"source", "software"}});
    EXPECT_EQ(set.value("success", false), true) << set;
    typed = p.Call("keyboard_type", {{"text", "ver\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    for (int frames = 0; frames < kCommandFrames;) {
        json step = p.Call("debug_step_frame", {{"frames", 1}});
        if (step.is_null() || step.value("frames", 0) <= 0) break;
        frames += step["frames"].get<int>();
        if (step.value("breakpoint_hit", false)) {
            road.break_frames = frames;
            road.stop = step;
            break;
        }
    }
    EXPECT_GT(road.break_frames, 0) << "the INT 21h breakpoint never stopped";
    road.stop.erase("frames");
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
        EXPECT_EQ(compiled.break_frames, interpreted.break_frames);
        EXPECT_EQ(compiled.stop, interpreted.stop);
    }
}

}  // namespace
