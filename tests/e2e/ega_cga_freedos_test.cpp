// FreeDOS on the EGA and CGA machines over --mcp-stdio: the video BIOS the
// program carries for each card takes INT 10h, so the kernel's and the
// shell's text reaches the screen, with the recompiler on and off. Every
// wait is counted in emulated frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"
#include "disk_tools.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kPromptFrames = 900;
constexpr int kCommandFrames = 240;
constexpr int kStepFrames = 10;

struct BootCase {
    const char* model;
    const char* video;
    bool dynarec;
    bool commands;  // also DIR and VER at the prompt
};

std::string Name(const ::testing::TestParamInfo<BootCase>& info) {
    return std::string(info.param.model) + "_" + info.param.video + (info.param.dynarec ? "_dynarec" : "_interpreter");
}

class EgaCgaFreeDos : public ::testing::TestWithParam<BootCase> {};

TEST_P(EgaCgaFreeDos, BootsToThePromptWithText) {
    const BootCase& c = GetParam();
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::string floppy = home.path() + "/freedos.img";
    std::error_code ec;
    std::filesystem::copy_file(kFreeDosImage, floppy, ec);
    ASSERT_FALSE(ec) << "the FreeDOS fixture is missing: " << kFreeDosImage;
    ASSERT_TRUE(WriteScratchSettings(home.path(), std::string("[Machine]\nDriveTiming = 1\n[Emulator]\nDynarec = ") +
                                                      (c.dynarec ? "true" : "false") + "\n"));
    StdioProgram p;
    p.timeout_ms = 60000;
    ASSERT_TRUE(p.Start(home.path(), {"--model", c.model, "--video", c.video, floppy}));

    // The log names the card's own video BIOS as loaded.
    json media = p.Call("get_media_info", json::object());
    const std::string want = std::string("SeaVGABIOS ") + (std::string(c.video) == "ega" ? "EGA" : "CGA");
    EXPECT_NE(media.dump().find(want), std::string::npos) << media;
    EXPECT_EQ(media.dump().find("not part of this build"), std::string::npos) << media;

    ASSERT_GT(p.StepUntilScreenShows("A:\\>", kPromptFrames, kStepFrames), 0) << p.Screen();
    if (!c.commands) return;
    json typed = p.Call("keyboard_type", {{"text", "dir\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    ASSERT_GT(p.StepUntilScreenShows("5 file(s)", kCommandFrames, kStepFrames), 0) << p.Screen();
    for (const char* name : {"KERNEL   SYS", "COMMAND  COM"}) EXPECT_NE(p.Screen().find(name), std::string::npos);
    typed = p.Call("keyboard_type", {{"text", "ver /r\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    EXPECT_GT(p.StepUntilScreenShows("FreeDOS kernel", kCommandFrames, kStepFrames), 0) << p.Screen();
}

INSTANTIATE_TEST_SUITE_P(
    BothCards, EgaCgaFreeDos,
    ::testing::Values(BootCase{"486dx2_66", "ega", true, true}, BootCase{"486dx2_66", "ega", false, false},
                      BootCase{"486dx2_66", "cga", true, true}, BootCase{"486dx2_66", "cga", false, false},
                      BootCase{"386sx_20", "ega", false, true}, BootCase{"386sx_20", "cga", true, false}),
    Name);

}  // namespace
