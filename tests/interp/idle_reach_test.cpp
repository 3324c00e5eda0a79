// The idle-loop skipper over many runs: the machine's run loop cuts time into
// runs of at most 20,000 cycles and, while nothing but the next device event
// can act on the machine, lets the skipper carry a run up to that event. A
// loop skipped that way must end every stretch between events exactly as the
// loop run in full, and the skipping must reach past the runs' ends. The
// history of passes the skipper compares finds cycles of up to fifteen passes
// and no longer ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "idle_machine.h"

namespace {

constexpr uint32_t kRunCycles = 20000;

// Runs `x` to `until` in runs of at most kRunCycles; with `reach`, each run
// may be carried by the skipper to `until`, the next event. Returns the runs.
uint32_t RunToEvent(IdleMachine& x, uint64_t until, bool reach) {
    uint32_t runs = 0;
    while (x.total < until && !x.m.cpu.halted) {
        StepResult r;
        x.m.context.start_cycles = 0;
        x.m.context.synced_cycles = 0;
        const uint64_t left = until - x.total;
        if (reach) x.m.cpu.idle_reach = uint32_t(left);
        x.m.cpu.Run(r, uint32_t(std::min<uint64_t>(kRunCycles, left)), &x.m.context, false);
        x.total += r.cycles;
        x.instructions += r.instructions;
        ++runs;
    }
    return runs;
}

// A DOS-like service at 0000:0800 as a shell waiting at its prompt calls it:
// it keeps the caller's stack pointer and an "in DOS" flag in its own data
// (the same values every pass), copies the timer's tick count (0x46C) into
// its data, asks the BIOS for a key and answers AL = 0xFF when one waits.
const std::vector<uint8_t> kDosKeyStatus = {
    0x1E,                          // push ds
    0x53,                          // push bx
    0x31, 0xDB,                    // xor bx,bx
    0x8E, 0xDB,                    // mov ds,bx
    0x89, 0x26, 0x00, 0x09,        // mov [0900],sp
    0xC6, 0x06, 0x02, 0x09, 0x01,  // mov byte [0902],1
    0x8B, 0x1E, 0x6C, 0x04,        // mov bx,[046C]
    0x89, 0x1E, 0x04, 0x09,        // mov [0904],bx
    0xB4, 0x01,                    // mov ah,1
    0xCD, 0x16,                    // int 16h
    0xB0, 0x00,                    // mov al,0
    0x74, 0x02,                    // jz +2
    0xB0, 0xFF,                    // mov al,0FFh
    0xC6, 0x06, 0x02, 0x09, 0x00,  // mov byte [0902],0
    0x5B,                          // pop bx
    0x1F,                          // pop ds
    0xCF,                          // iret
};

// The shell's loop: L: mov ah,0Bh; int 21h; or al,al; jnz out; int 28h;
// jmp L; out: hlt.
const std::vector<uint8_t> kPromptLoop = {0xB4, 0x0B, 0xCD, 0x21, 0x08, 0xC0, 0x75, 0x04, 0xCD, 0x28, 0xEB, 0xF4, 0xF4};

void InstallDos(IdleMachine& x) {
    uint8_t* ram = x.m.Ram();
    const uint32_t int21 = 0x0800;
    std::memcpy(ram + 0x21 * 4, &int21, 4);
    std::memcpy(ram + 0x800, kDosKeyStatus.data(), kDosKeyStatus.size());
}

// The shell's prompt between timer ticks: each event advances the tick count
// (what the timer's interrupt handler does), so the service's data changes at
// every event and stays put between them. Skipped with the runs carried to
// the events, the machine must stand as the full run's at every event, the
// skipping must pass the runs' ends, and a key must end both loops at the
// same cycle.
TEST(IdleLoopReach, PromptSkippedAcrossRunsAsTheFullRun) {
    const Timing timings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                              Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    std::vector<uint8_t> kinds = TestPageKinds();
    constexpr uint64_t kEventGap = 150000;  // seven and a half runs
    constexpr int kEvents = 6;
    for (Timing timing : timings) {
        for (int fast_exceptions = 0; fast_exceptions < 2; ++fast_exceptions) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", INT ends the run " << !fast_exceptions);
            // a: carried to the events; b: the loop in full; c: skipped
            // within each run only.
            IdleMachine a(timing, kinds, kPromptLoop, [](Cpu&) {});
            IdleMachine b(timing, kinds, kPromptLoop, [](Cpu& c) { c.idle_skip_off = 1; });
            IdleMachine c(timing, kinds, kPromptLoop, [](Cpu&) {});
            for (IdleMachine* x : {&a, &b, &c}) {
                InstallDos(*x);
                x->m.cpu.fast_exceptions = uint8_t(fast_exceptions);
            }
            uint32_t runs_a = 0;
            for (int e = 1; e <= kEvents; ++e) {
                runs_a += RunToEvent(a, e * kEventGap, true);
                RunToEvent(b, e * kEventGap, false);
                RunToEvent(c, e * kEventGap, false);
                ExpectSameIdleMachine(a, b);
                if (::testing::Test::HasFatalFailure()) return;
                for (IdleMachine* x : {&a, &b, &c}) x->m.Poke16(0x46C, uint16_t(e));
            }
            EXPECT_EQ(a.m.Peek16(0x904), kEvents - 1) << "the loop did not see the ticks";
            EXPECT_LT(a.instructions * 8, b.instructions) << "too little skipped";
            EXPECT_LT(a.instructions * 2, c.instructions) << "the skipping stopped at the runs' ends";
            // Runs that an INT does not end are carried to the event.
            if (fast_exceptions) {
                EXPECT_LE(runs_a, kEvents * 3u) << "the skipping stopped at the runs' ends";
            }
            for (IdleMachine* x : {&a, &b}) x->m.Poke16(0x41C, 0x20);
            RunToEvent(a, (kEvents + 1) * kEventGap, true);
            RunToEvent(b, (kEvents + 1) * kEventGap, false);
            EXPECT_TRUE(b.m.cpu.halted);
            ExpectSameIdleMachine(a, b);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A register that counts round modulo m brings the state back every m
// passes: the history finds such a cycle up to fifteen passes and must not
// take a longer one, whose loop runs in full.
TEST(IdleLoopReach, HistoryFindsCyclesUpToFifteenPasses) {
    struct Case {
        uint8_t period;
        bool skipped;
    };
    const Case cases[] = {{9, true}, {12, true}, {15, true}, {16, false}, {17, false}};
    const Timing timings[] = {Timing::kBasic, Timing::kPentium, Timing::kFull486};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        // L: inc cx; cmp cx,m; jb K; xor cx,cx; K: mov ah,1; int 16h; jz L; hlt
        const std::vector<uint8_t> loop = {0x41, 0x83, 0xF9, tc.period, 0x72, 0x02, 0x31, 0xC9,
                                           0xB4, 0x01, 0xCD, 0x16,      0x74, 0xF2, 0xF4};
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << "period " << int(tc.period) << ", loop " << int(timing));
            IdleMachine a(timing, kinds, loop, [](Cpu&) {});
            IdleMachine b(timing, kinds, loop, [](Cpu& c) { c.idle_skip_off = 1; });
            ExpectSkippedAsTheFullRun(a, b, tc.skipped);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace

// The bus waits of the 386 models leave a remainder of a cycle that a pass
// of the shell's loop moves on by an amount coming back only after hundreds
// of passes (on the 16-bit 386SX-20 bus): the skipper counts its carries,
// and must still end as the full run.
TEST(IdleLoopReach, BusWaitRemainderIsCountedNotAwaited) {
    struct Bus {
        const char* name;
        const ModelBusTiming* model;
        uint32_t width, hz;
    };
    const Bus buses[] = {{"386SX-20", &kBusTiming386Sx20, 16, 20000000},
                         {"386DX-33", &kBusTiming386Dx33, 32, 33000000}};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Bus& bus : buses) {
        SCOPED_TRACE(bus.name);
        IdleMachine a(Timing::kBus386, kinds, kPromptLoop, [](Cpu&) {});
        IdleMachine b(Timing::kBus386, kinds, kPromptLoop, [](Cpu& c) { c.idle_skip_off = 1; });
        for (IdleMachine* x : {&a, &b}) {
            x->t.ConfigureBusTiming(x->m.cpu, bus.model, bus.model->memory, bus.width, bus.hz, bus.hz);
            x->m.context.recheck = 0;
            InstallDos(*x);
        }
        ExpectSkippedAsTheFullRun(a, b, true);
        if (::testing::Test::HasFatalFailure()) return;
    }
}
