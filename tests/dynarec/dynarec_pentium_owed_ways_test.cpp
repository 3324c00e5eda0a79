// A Pentium run's conditional jumps not taken leave their EIP and count
// owed to the members after them: a way out further on (a read that faults,
// a store into the block's own bytes, a slice's end, an interrupt, the
// other jump taken) must leave with them added. Each case is `top: inc dx ;
// cmp dx,12 ; jae wrap ; cmp si,di ; jae done ; mov al,[si] ; mov [di+bx],al
// ; inc si ; dec di ; jmp top ; done: hlt ; wrap: xor dx,dx ; jmp top` (SI
// up from the source, DI down from its end; the 32-bit registers in 32-bit
// code, where the run holds SI and DI in host registers and compares them
// there), or the same closed by its compare, `... dec di ; cmp si,di ; jb
// top ; hlt`, whose jump back leaves the count owed before it to both its
// ways, run compiled and interpreted (dynarec_twin.h) in real mode, flat
// 32-bit and with paging on, at the memory waits of the Pentium 133, 166
// and 200, in slices of 1-6 cycles and of up to 300, compared after every
// slice.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;
// The span SI and DI close in on (a pass for every two bytes), and the
// pass from which the stores land on the block's own code (that case's
// source holds the code there, reversed).
constexpr uint32_t kSpan = 0x180;
constexpr uint32_t kOntoCodeFrom = 0x20;

enum class Ending { kRunsOut, kOwnBytes, kFaults };

struct Case {
    const char* what;
    Ending ending;
    bool interrupts;
    bool paged_only;
};

const Case kCases[] = {
    {"copies to its end", Ending::kRunsOut, false, false},
    {"copies to its end taking interrupts", Ending::kRunsOut, true, false},
    {"stores onto the block's own bytes", Ending::kOwnBytes, false, false},
    {"reads into a page that is not present", Ending::kFaults, false, true},
};

// The program: SI up from `source` and DI down from `end` until they meet,
// the byte at SI stored at DI+BX (BX: `distance`; DS = CS in real mode),
// closed by JMP or by JB; its HLT at *halt_at bytes in.
Bytes Program(bool wide, bool interrupts, bool closed_by_jb, uint32_t source, uint32_t end, uint32_t distance,
              size_t* halt_at) {
    const unsigned width = wide ? 4 : 2;
    Bytes code;
    if (!wide) Append(code, {0x8C, 0xC8, 0x8E, 0xD8});
    code.push_back(0xBE);
    AppendValue(code, source, width);
    code.push_back(0xBF);
    AppendValue(code, end, width);
    code.push_back(0xBB);
    AppendValue(code, distance, width);
    Append(code, {0x31, 0xD2});
    if (interrupts) code.push_back(0xFB);
    const size_t top = code.size();
    Append(code, {0x42, 0x83, 0xFA, 0x0C, 0x73, 0x00});
    const size_t to_wrap = code.size() - 1;
    size_t to_done = 0;
    if (!closed_by_jb) {
        Append(code, {0x39, 0xFE, 0x73, 0x00});
        to_done = code.size() - 1;
    }
    if (wide)
        Append(code, {0x8A, 0x06, 0x88, 0x04, 0x1F});
    else
        Append(code, {0x8A, 0x04, 0x88, 0x01});
    Append(code, {0x46, 0x4F});
    if (closed_by_jb)
        Append(code, {0x39, 0xFE, 0x72, uint8_t(int(top) - int(code.size() + 4))});
    else
        Append(code, {0xEB, uint8_t(int(top) - int(code.size() + 2))});
    *halt_at = code.size();
    if (!closed_by_jb) code[to_done] = uint8_t(code.size() - (to_done + 1));
    code.push_back(0xF4);
    code[to_wrap] = uint8_t(code.size() - (to_wrap + 1));
    Append(code, {0x31, 0xD2, 0xEB, uint8_t(int(top) - int(code.size() + 4))});
    return code;
}

void RunCase(const Case& c, Mode mode, bool closed_by_jb, uint32_t wait, uint32_t slice, uint64_t* branches) {
    const bool wide = Is32(mode);
    Twin t(mode, 5, Timing::kPentium);
    PentiumLoopSetUp(t, wait, c.interrupts, wide, kVector);
    const uint32_t start = (wide ? 0x21000 : 0x11000) - 0xC00;
    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
    // Offsets in DS (CS's base in real mode, 0 in 32-bit code).
    const uint32_t ds_base = wide ? 0 : cs_base;
    const uint32_t mask = wide ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t source = wide ? 0x30000 : 0x8000;
    if (c.ending == Ending::kFaults) source = 0x6E000 - kSpan / 4;
    const uint32_t end = source + kSpan;
    uint32_t distance = 0xFFFFF800u & mask;
    size_t halt_at = 0;
    Bytes code = Program(wide, c.interrupts, closed_by_jb, source, end, distance, &halt_at);
    if (c.ending == Ending::kOwnBytes) {
        // Pass n stores at end - n + distance: the code's last byte at pass
        // kOntoCodeFrom, its first code.size() - 1 passes later. The bytes
        // stored there are its own: the block stays.
        distance = (start - ds_base + kOntoCodeFrom + uint32_t(code.size()) - 1 - end) & mask;
        code = Program(wide, c.interrupts, closed_by_jb, source, end, distance, &halt_at);
        t.Each([&](InterpMachine& m) {
            for (size_t j = 0; j < code.size(); ++j)
                m.Ram()[ds_base + source + kOntoCodeFrom + code.size() - 1 - j] = code[j];
        });
    }
    RunPlacedProgramToItsHalt(t, mode, code, start, start + uint32_t(halt_at), slice, c.interrupts,
                              c.ending == Ending::kFaults, kVector);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.ending == Ending::kOwnBytes) {
        EXPECT_EQ(std::memcmp(t.a.Ram() + start, code.data(), code.size()), 0) << "the code is unchanged";
    }
    if (c.interrupts) {
        EXPECT_GT(t.a.cpu.regs[5], 0u) << "interrupts taken";
    }
    *branches += t.a.cpu.dynarec->pentium_run_branches;
}

TEST(DynarecPentiumOwedWays, WaysOutAfterJumpsNotTakenMatchTheInterpreter) {
    for (const Case& c : kCases) {
        uint64_t branches = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            if (c.paged_only && mode != Mode::kPaged32) continue;
            for (const bool closed_by_jb : {false, true}) {
                for (const uint32_t wait : kWaits) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode)
                                                        << (closed_by_jb ? ", closed by JB" : ", closed by JMP")
                                                        << ", wait " << wait << ", slices up to " << slice);
                        RunCase(c, mode, closed_by_jb, wait, slice, &branches);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                }
            }
        }
        EXPECT_GT(branches, 0u) << c.what << ": no jump not taken joined a run";
    }
}

}  // namespace
