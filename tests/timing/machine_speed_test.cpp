// Whole-machine speed: a guest loop timed against the PIT runs at the rate
// that the model's clock and its cycle model imply, and machine time and the
// processor's cycle count stay in step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint32_t kCodeSegment = 0x1000;
constexpr uint32_t kResult = 0x500;  // delta of PIT counts (word), then the done byte
constexpr double kPitHz = 1193182.0;

// CLI; clear CR0.CD and NW as the firmware does; PIT channel 0 in mode 2
// from 65536; latch and read it; DX outer passes of `inner` DEC CX / JNZ; latch
// and read again; store start - end and a done mark, then HLT for good.
std::vector<uint8_t> SpeedProgram(uint16_t outer, uint16_t inner) {
    return {
        0xFA,                        // cli
        0x0F, 0x20,           0xC0,  // mov eax,cr0
        0x66, 0x25,           0xFF,
        0xFF, 0xFF,           0x9F,                 // and eax,0x9FFFFFFF
        0x0F, 0x22,           0xC0,                 // mov cr0,eax
        0xB0, 0x34,                                 // mov al,34h
        0xE6, 0x43,                                 // out 43h,al
        0x30, 0xC0,                                 // xor al,al
        0xE6, 0x40,                                 // out 40h,al
        0xE6, 0x40,                                 // out 40h,al
        0xBA, uint8_t(outer), uint8_t(outer >> 8),  // mov dx,outer
        0xE6, 0x43,                                 // out 43h,al (latch channel 0)
        0xE4, 0x40,                                 // in al,40h
        0x88, 0xC3,                                 // mov bl,al
        0xE4, 0x40,                                 // in al,40h
        0x88, 0xC7,                                 // mov bh,al
        0xB9, uint8_t(inner), uint8_t(inner >> 8),  // outer: mov cx,inner
        0x49,                                       // inner: dec cx
        0x75, 0xFD,                                 // jnz inner
        0x4A,                                       // dec dx
        0x75, 0xF7,                                 // jnz outer
        0x30, 0xC0,                                 // xor al,al
        0xE6, 0x43,                                 // out 43h,al
        0xE4, 0x40,                                 // in al,40h
        0x88, 0xC1,                                 // mov cl,al
        0xE4, 0x40,                                 // in al,40h
        0x88, 0xC5,                                 // mov ch,al
        0x29, 0xCB,                                 // sub bx,cx
        0x89, 0x1E,           0x00,
        0x05,  // mov [500h],bx
        0xC6, 0x06,           0x02,
        0x05, 0x01,  // mov byte [502h],1
        0xF4,        // hlt
        0xEB, 0xFD,  // jmp hlt
    };
}

struct SpeedRun {
    bool done = false;
    double iterations_per_tick = 0;
    long double books_gap = 0;  // cpu_cycles x machine clock - now x cpu clock, less the remainders
    uint32_t clock_hz = 0;
};

SpeedRun RunSpeedLoop(int model, double cycles_per_iteration) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = model;
    core->machine_settings[kSetRam] = 4;
    core->CheckConfiguration();
    core->CreateDevices();
    core->powered = 1;
    SpeedRun out;
    MachineScheduler& s = *CoreDevices(core).scheduler;
    out.clock_hz = s.cpu_clock_hz;
    // About 30000 PIT counts of looping: well inside one wrap of the counter.
    const double total = 30000.0 * s.cpu_clock_hz / (cycles_per_iteration * kPitHz);
    const uint16_t inner = uint16_t(total < 0xFFFF ? total : 0xFFFF);
    const uint16_t passes = uint16_t(std::round(total / inner));
    const std::vector<uint8_t> code = SpeedProgram(passes, inner);
    uint8_t* ram = CoreDevices(core).memory->ram_buffer.get();
    std::memcpy(ram + kCodeSegment * 16, code.data(), code.size());
    std::memset(ram + kResult, 0, 4);
    Cpu& c = *CoreDevices(core).cpu;
    c.LoadRealModeSegment(SEG_CS, kCodeSegment);
    c.LoadRealModeSegment(SEG_DS, 0);
    c.eip = 0;
    c.fetch.length = 0;
    c.fetch.available = 0;
    std::vector<uint32_t> fb(1024 * 768);
    for (int frame = 0; frame < 40 && !ram[kResult + 2]; ++frame) {
        if (core->RunFrame(fb.data(), nullptr, nullptr, true) != 0) break;
    }
    out.done = ram[kResult + 2] == 1;
    const uint16_t delta = uint16_t(ram[kResult] | (ram[kResult + 1] << 8));
    if (delta) out.iterations_per_tick = double(passes) * inner / delta;
    // Every tick and every cycle is accounted on both sides: the books differ
    // only by the two conversion remainders.
    out.books_gap = static_cast<long double>(s.cpu_cycles) * kMachineClockHz + s.cycle_remainder -
                    static_cast<long double>(s.now) * s.cpu_clock_hz - s.tick_remainder;
    return out;
}

TEST(MachineSpeed, GuestLoopAgainstThePitOnEveryModel) {
    // Cycles of one DEC CX / taken JNZ pass in each model's timing:
    // 386: the handler counts (DEC 2, JNZ 7 + 1) plus the bus model's refill
    // of the prefetch queue after the jump, 2 cycles on the 386DX-33's 32-bit
    // bus and 7 on the 386SX-20's 16-bit bus; 486: the cycle tables (1 + 3)
    // with the cache on; Pentium: DEC in the U pipe pairs with the predicted
    // JNZ in the V pipe.
    struct Case {
        int model;
        const char* name;
        double cycles_per_iteration;
    } cases[] = {
        {0, "386SX-20", 17.0},   {1, "386DX-33", 12.0},   {2, "486DX2-66", 4.0},  {3, "486SX-33", 4.0},
        {4, "486DX4-100", 4.0},  {5, "Pentium 75", 1.0},  {6, "Pentium 90", 1.0}, {7, "Pentium 133", 1.0},
        {8, "Pentium 166", 1.0}, {9, "Pentium 200", 1.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const SpeedRun r = RunSpeedLoop(tc.model, tc.cycles_per_iteration);
        ASSERT_TRUE(r.done) << "the guest loop did not finish within 40 frames";
        const double implied = r.clock_hz / (kPitHz * tc.cycles_per_iteration);
        EXPECT_NEAR(r.iterations_per_tick / implied, 1.0, 0.02);
        EXPECT_EQ(r.books_gap, 0.0L);
    }
}

}  // namespace
