// KRVGUS.COM sets up the Gravis UltraSound from DOS: with good settings the
// card's latches and voices are programmed and it exits with 0; with a base
// port that is not a multiple of 16 it says so and exits with 1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "common/boot_machine.h"
#include "disk_tools.h"
#include "dos_program.h"
#include "dos_prompt.h"
#include "base/embedded_files.h"
#include "base/host_files.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(UltraSoundProgram, KrvgusProgramsTheCard) {
    DosProgramMachine dos;
    ASSERT_TRUE(dos.Boot("KRVGUS.COM", {{kSetGus, 1}}));
    BootMachine& m = dos.m;
    const UltraSound& g = *CoreDevices(m.core()).sound->gus;
    ASSERT_TRUE(CoreDevices(m.core()).sound->gus_present);

    Type(m, "C:\\KRVGUS 240,1,1,5,5\n");
    Type(m, "IF NOT ERRORLEVEL 1 ECHO GUSGOOD\n");
    ASSERT_GT(m.RunUntil([&] { return Count(m.Screen(), "gusgood") >= 2; }, 600), 0) << m.Screen();
    EXPECT_EQ(g.dma_latch, 0x41);
    EXPECT_EQ(g.irq_latch, 0x42);
    EXPECT_EQ(g.VoiceCount(), 14);
    EXPECT_EQ(g.reset_register, 7);
    EXPECT_EQ(g.mix_control, 9);

    Type(m, "C:\\KRVGUS 248,1,1,5,5\n");
    Type(m, "IF ERRORLEVEL 1 ECHO GUSWRONG\n");
    ASSERT_GT(m.RunUntil([&] { return Count(m.Screen(), "guswrong") >= 2; }, 600), 0) << m.Screen();
    EXPECT_TRUE(Contains(m.Screen(), "KRVGUS: ULTRASND is missing or wrong")) << m.Screen();
}

}  // namespace
