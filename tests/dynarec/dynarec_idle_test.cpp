// Idle-loop skipping while compiled blocks run the loop: a program that asks
// a BIOS-like INT 16h for a key in a loop, on a machine with blocks compiled
// at their first arrival and the skipper on, against the same program run in
// full by the interpreter alone, slice by slice to the same time on every
// run loop. Both must end with the same registers, flags, memory, timing
// state and cycle count; a loop whose state comes back must have been
// skipped (far fewer instructions run), one that counts in memory through a
// compiled write must not.

#include <gtest/gtest.h>

#include <vector>

#include "../interp/idle_machine.h"
#include "cpu/dynarec/dynarec.h"

namespace {

TEST(DynarecIdle, CompiledIdleLoopsAreSkippedAsInterpretedOnes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> loop;
        bool skipped;
    };
    const Case cases[] = {
        // L: mov cx,2; mov dx,cx; add dx,cx; mov ah,1; int 16h; jz L; hlt
        {"register work around the key check",
         {0xB9, 0x02, 0x00, 0x89, 0xCA, 0x01, 0xCA, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF3, 0xF4},
         true},
        // L: mov bx,1; mov cx,2; mov [0502],bx; mov ah,1; int 16h; jz L: the
        // same value stored by a compiled write every pass
        {"the same value stored every pass",
         {0xBB, 0x01, 0x00, 0xB9, 0x02, 0x00, 0x89, 0x1E, 0x02, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         true},
        // L: mov bx,1; mov cx,2; add [0500],bx; mov ah,1; int 16h; jz L: a
        // count in memory through a compiled write
        {"count in memory by a compiled write",
         {0xBB, 0x01, 0x00, 0xB9, 0x02, 0x00, 0x01, 0x1E, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         false},
        // L: mov cx,2; inc si; mov ah,1; int 16h; jz L: a count in a register
        {"count in a register", {0xB9, 0x02, 0x00, 0x46, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, false},
        // L: mov si,0500; lodsw; inc ax; mov di,0500; stosw; mov ax,0100;
        // int 16h; jz L: a count in memory that a string store writes back,
        // every register the same at the INT
        {"count in memory by STOSW",
         {0xBE, 0x00, 0x05, 0xAD, 0x40, 0xBF, 0x00, 0x05, 0xAB, 0xB8, 0x00, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         false},
        // The same store as REP STOSW of one word (mov cx,1; rep stosw).
        {"count in memory by REP STOSW",
         {0xBE, 0x00, 0x05, 0xAD, 0x40, 0xBF, 0x00, 0x05, 0xB9, 0x01, 0x00,
          0xF3, 0xAB, 0xB8, 0x00, 0x01, 0xCD, 0x16, 0x74, 0xEC, 0xF4},
         false},
        // L: mov bp,sp; mov bx,[bp-12]; inc bx; push bx (6 times); add sp,12;
        // mov bx,1; mov ah,1; int 16h; jz L: a count below the stack that
        // the pushes write back, out of the INT's reach
        {"count in memory by pushes",
         {0x89, 0xE5, 0x8B, 0x5E, 0xF4, 0x43, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x83,
          0xC4, 0x0C, 0xBB, 0x01, 0x00, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xE8, 0xF4},
         false},
    };
    const Timing timings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                              Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        // With fast exceptions or without them the INT runs in its block
        // (without them the run ends after it).
        for (Timing timing : timings)
            for (uint8_t fast : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << tc.name << ", loop " << int(timing) << ", fast exceptions " << int(fast));
                IdleMachine a(timing, kinds, tc.loop, [&](Cpu& c) {
                    EXPECT_TRUE(c.SetDynarec(true));
                    c.dynarec->compile_threshold = 1;
                    c.dynarec->min_instructions = 1;
                    c.fast_exceptions = fast;
                });
                // The reference: the interpreter alone, the loop run in full.
                IdleMachine b(timing, kinds, tc.loop, [&](Cpu& c) {
                    c.idle_skip_off = 1;
                    c.fast_exceptions = fast;
                });
                ExpectSkippedAsTheFullRun(a, b, tc.skipped);
                if (::testing::Test::HasFatalFailure()) return;
                EXPECT_GT(a.m.cpu.dynarec->block_instructions, 0u) << "no compiled block ran";
            }
    }
}

}  // namespace
