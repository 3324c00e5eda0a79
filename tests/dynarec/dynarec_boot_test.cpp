// FreeDOS booted twice in step, frame by frame, with the recompiler on and
// off, on the models the whole-program boot test does not take, each with
// its own timing model. The recompiler compiles every position at its first
// arrival, however short its block, so that as much of the boot as it can
// take runs compiled. After every frame both machines must be at the same
// point: processor cycles, registers, flags and segments; at the prompt the
// screen and the whole of RAM must agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "devices/rtc.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core_access.h"

namespace {

const std::string kFloppy = std::string(KORVANE_SHARED_DIR) + "/fixtures/freedos/freedos-boot-1440k.img";

// The same point of the run on both machines.
void ExpectSamePoint(const Cpu& a, const Cpu& b, int frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    ASSERT_EQ(*a.cycle_counter, *b.cycle_counter);
    ASSERT_EQ(a.eip, b.eip);
    ASSERT_EQ(a.eflags, b.eflags);
    for (int r = 0; r < 8; ++r) ASSERT_EQ(a.regs[r], b.regs[r]) << "register " << r;
    for (int s = 0; s < 6; ++s) {
        ASSERT_EQ(a.seg[s].selector, b.seg[s].selector) << "segment " << s;
        ASSERT_EQ(a.seg[s].base, b.seg[s].base) << "segment " << s;
    }
    ASSERT_EQ(a.cr0, b.cr0);
    ASSERT_EQ(a.halted, b.halted);
}

// The clock both machines start from: the host's time could pass a second
// between the two power-ons.
void FixClock(BootMachine& m) {
    Rtc& rtc = *CoreDevices(m.core()).rtc;
    rtc.seconds = 0;
    rtc.minutes = 0;
    rtc.hours = 12;
    rtc.day_of_week = 2;
    rtc.day = 1;
    rtc.month = 1;
    rtc.year = 24;
    rtc.century = 20;
    rtc.StoreTimeRegisters();
}

struct ModelCase {
    int model;
    const char* name;
};

class DynarecBoot : public testing::TestWithParam<ModelCase> {};

TEST_P(DynarecBoot, FreeDosBootsInStepWithTheInterpreter) {
    const std::vector<uint8_t> floppy = ReadWholeFile(kFloppy.c_str());
    ASSERT_EQ(floppy.size(), 1474560u) << "the FreeDOS fixture is missing: " << kFloppy;
    BootMachine a, b;
    a.fast_drives = b.fast_drives = true;
    ASSERT_TRUE(a.Start(GetParam().model, -1, &floppy));
    ASSERT_TRUE(b.Start(GetParam().model, -1, &floppy));
    FixClock(a);
    FixClock(b);
    ASSERT_TRUE(a.core().SetDynarec(true));
    ASSERT_FALSE(b.core().SetDynarec(false));
    const Cpu& ca = *CoreDevices(a.core()).cpu;
    const Cpu& cb = *CoreDevices(b.core()).cpu;
    ca.dynarec->compile_threshold = 1;
    ca.dynarec->min_instructions = 1;
    int prompt = -1;
    for (int frame = 1; frame <= 900 && prompt < 0; ++frame) {
        a.Run(1);
        b.Run(1);
        ExpectSamePoint(ca, cb, frame);
        if (HasFatalFailure()) return;
        if (Contains(b.Screen(), "A:\\>")) prompt = frame;
    }
    ASSERT_GT(prompt, 0) << "no prompt: " << b.Screen();
    EXPECT_EQ(a.Screen(), b.Screen());
    const MemoryBus& ma = *CoreDevices(a.core()).memory;
    const MemoryBus& mb = *CoreDevices(b.core()).memory;
    ASSERT_EQ(ma.ram_buffer_size, mb.ram_buffer_size);
    for (uint32_t i = 0; i < ma.ram_buffer_size; ++i) {
        if (ma.ram_buffer[i] == mb.ram_buffer[i]) continue;
        ADD_FAILURE() << "RAM differs from address " << std::hex << i << ": " << int(ma.ram_buffer[i]) << " against "
                      << int(mb.ram_buffer[i]);
        break;
    }
    EXPECT_GT(ca.dynarec->block_runs, 100000u) << "compiled blocks ran";
    std::printf("%s: prompt at frame %d, %llu blocks compiled, %llu block runs\n", GetParam().name, prompt,
                static_cast<unsigned long long>(ca.dynarec->blocks_compiled),
                static_cast<unsigned long long>(ca.dynarec->block_runs));
}

INSTANTIATE_TEST_SUITE_P(Models, DynarecBoot,
                         testing::Values(ModelCase{0, "386sx_20"}, ModelCase{3, "486sx_33"}, ModelCase{4, "486dx4_100"},
                                         ModelCase{5, "pentium_75"}, ModelCase{6, "pentium_90"},
                                         ModelCase{7, "pentium_133"}, ModelCase{8, "pentium_166"}),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
