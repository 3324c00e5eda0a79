// FreeDOS from the shared boot floppy, read in place and inserted
// write-protected from memory, so the fixture is never written.
#include <gtest/gtest.h>

#include "common/boot_machine.h"
#include "machine/machine_model.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kPromptFrames = 900;

std::vector<uint8_t> FreeDosFloppy() {
    std::vector<uint8_t> image = ReadWholeFile(kFreeDosImage);
    EXPECT_EQ(image.size(), 1474560u) << kFreeDosImage;
    return image;
}

bool BootToPrompt(BootMachine& m, int model, const std::vector<uint8_t>& floppy) {
    if (!m.Start(model, -1, &floppy)) return false;
    return m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, kPromptFrames) > 0;
}

TEST(FreeDos, BootsToThePromptAndRunsACommandOnA486AndAPentium) {
    const std::vector<uint8_t> floppy = FreeDosFloppy();
    ASSERT_FALSE(floppy.empty());
    for (int model : {2, 5}) {
        SCOPED_TRACE(kMachineModels[model].name);
        BootMachine m;
        ASSERT_TRUE(BootToPrompt(m, model, floppy)) << m.DebugConsole() << "\n" << m.Screen();
        // V, E, R, Enter: the shell answers with its own version line.
        for (int key : {0x2F, 0x12, 0x13, 0x1C}) m.TypeKey(key);
        ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "FreeCom version"); }, 120), 0) << m.Screen();
        EXPECT_TRUE(Contains(m.Screen(), "A:\\>ver")) << m.Screen();
    }
}

// The other eight models with fast drive timing: what differs between
// models here is the processor and the board, not the disk.
TEST(FreeDos, BootsToThePromptOnEveryOtherModel) {
    const std::vector<uint8_t> floppy = FreeDosFloppy();
    ASSERT_FALSE(floppy.empty());
    for (int model = 0; model < kMachineModelCount; ++model) {
        if (model == 2 || model == 5) continue;
        SCOPED_TRACE(kMachineModels[model].name);
        BootMachine m;
        m.fast_drives = true;
        EXPECT_TRUE(BootToPrompt(m, model, floppy)) << m.DebugConsole() << "\n" << m.Screen();
    }
}

}  // namespace
