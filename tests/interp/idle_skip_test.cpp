// The idle-loop skipper against the loop run in full: the same program on two
// machines, one with the skipper off, run slice by slice to the same time on
// every run loop. Skipped or not, both must end at the same instruction with
// the same registers, flags, memory, timing state and cycle count; the loops
// that keep the state unchanged (the plain BIOS key check, one beside a DOS
// idle call, one whose memory comes back every second pass) must have been
// skipped, and those that count, read a port or read the clock must not.

#include <gtest/gtest.h>

#include <vector>

#include "idle_machine.h"

namespace {

TEST(IdleLoopSkip, SkippedLoopsEndAsTheFullRun) {
    struct Case {
        const char* name;
        std::vector<uint8_t> loop;
        bool skipped;
        bool pentium_only;
    };
    const Case cases[] = {
        // L: mov ah,1; int 16h; jz L; hlt
        {"BIOS key check", {0xB4, 0x01, 0xCD, 0x16, 0x74, 0xFA, 0xF4}, true, false},
        // L: mov ah,1; int 16h; jnz out; int 28h; jmp L; out: hlt
        {"key check beside an idle call",
         {0xB4, 0x01, 0xCD, 0x16, 0x75, 0x04, 0xCD, 0x28, 0xEB, 0xF6, 0xF4},
         true,
         false},
        // L: not byte [0500]; mov ah,1; int 16h; jz L: the memory comes back every second pass
        {"byte flipped every pass", {0xF6, 0x16, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, true, false},
        // L: inc word [0500]; ...: a count in memory
        {"count in memory", {0xFF, 0x06, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, false, false},
        // L: mov si,0500; lodsw; inc ax; mov di,0500; stosw; mov ax,0100;
        // int 16h; jz L: a count in memory kept by a string store
        {"count in memory by STOSW",
         {0xBE, 0x00, 0x05, 0xAD, 0x40, 0xBF, 0x00, 0x05, 0xAB, 0xB8, 0x00, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         false,
         false},
        // The same as REP STOSW of one word (mov cx,1; rep stosw).
        {"count in memory by REP STOSW",
         {0xBE, 0x00, 0x05, 0xAD, 0x40, 0xBF, 0x00, 0x05, 0xB9, 0x01, 0x00,
          0xF3, 0xAB, 0xB8, 0x00, 0x01, 0xCD, 0x16, 0x74, 0xEC, 0xF4},
         false,
         false},
        // L: mov bp,sp; mov bx,[bp-12]; inc bx; push bx (6 times); add sp,12;
        // mov bx,1; mov ah,1; int 16h; jz L: a count below the stack kept by
        // pushes, out of the INT's reach
        {"count in memory by pushes",
         {0x89, 0xE5, 0x8B, 0x5E, 0xF4, 0x43, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x83,
          0xC4, 0x0C, 0xBB, 0x01, 0x00, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xE8, 0xF4},
         false,
         false},
        // L: inc cx; ...: a count in a register
        {"count in a register", {0x41, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF9, 0xF4}, false, false},
        // L: in al,60h; ...: a port read every pass
        {"port read", {0xE4, 0x60, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF8, 0xF4}, false, false},
        // L: rdtsc; xor eax,eax; xor edx,edx; ...: the clock read, its value dropped
        {"clock read",
         {0x0F, 0x31, 0x66, 0x31, 0xC0, 0x66, 0x31, 0xD2, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF2, 0xF4},
         false,
         true},
    };
    const Timing timings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                              Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    // The Pentium's memory wait of 1.5 cycles leaves a remainder that comes
    // back every second access; one of 0x14D/256 cycles takes 256 accesses,
    // so only counting the carries lets such a loop be skipped.
    const uint32_t pentium_waits[] = {0x180, 0x14D};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        for (Timing timing : timings) {
            if (tc.pentium_only && timing != Timing::kPentium) continue;
            for (int variant = 0; variant < (timing == Timing::kPentium ? 4 : 2); ++variant) {
                const bool fast_exceptions = variant & 1;
                const uint32_t wait = pentium_waits[variant >> 1];
                SCOPED_TRACE(testing::Message() << tc.name << ", loop " << int(timing) << ", INT ends the run "
                                                << !fast_exceptions << ", memory wait " << wait);
                IdleMachine a(timing, kinds, tc.loop, [](Cpu&) {});
                IdleMachine b(timing, kinds, tc.loop, [](Cpu&) {});
                a.m.cpu.fast_exceptions = b.m.cpu.fast_exceptions = fast_exceptions;
                a.t.pentium_memory_wait = b.t.pentium_memory_wait = wait;
                b.m.cpu.idle_skip_off = 1;
                ExpectSkippedAsTheFullRun(a, b, tc.skipped);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace

namespace {

// A loop around the key check that counts down a word in memory for its
// first `busy` passes and then only checks for a key:
//   L: cmp word [0500],0; je K; dec word [0500]; K: mov ah,1; int 16h; jz L; hlt
const std::vector<uint8_t> kBusyThenIdle = {0x83, 0x3E, 0x00, 0x05, 0x00, 0x74, 0x04, 0xFF, 0x0E,
                                            0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xEF, 0xF4};

// Recordings that never lead to a skip (the memory a pass writes does not
// come back) make the skipper rest for longer and longer, and a loop that
// turns idle after such a phase is still skipped once the rest is over;
// skipped or not, the machine ends as the loop run in full.
TEST(IdleLoopSkip, RestsAfterRecordingsThatSkipNothingAndSkipsWhatTurnsIdle) {
    struct Case {
        const char* name;
        uint16_t busy;        // passes that count down before the loop turns idle
        uint64_t until;       // cycles run
        uint64_t most_tries;  // recordings begun at most
        bool skipped;
    };
    const Case cases[] = {
        // The count never reaches 0 in the time run: every recording fails.
        {"count in memory throughout", 0xFFFF, 6000000, 40, false},
        {"count in memory, then idle", 20000, 12000000, 1000, true},
    };
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        for (Timing timing : {Timing::kBasic, Timing::kFull486Cached}) {
            SCOPED_TRACE(testing::Message() << tc.name << ", loop " << int(timing));
            IdleMachine a(timing, kinds, kBusyThenIdle, [](Cpu&) {});
            IdleMachine b(timing, kinds, kBusyThenIdle, [](Cpu&) {});
            b.m.cpu.idle_skip_off = 1;
            for (IdleMachine* x : {&a, &b}) x->m.Poke16(x->m.Linear(SEG_DS, 0x500), tc.busy);
            a.RunUntil(tc.until);
            b.RunUntil(tc.until);
            ExpectSameIdleMachine(a, b);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_GT(a.m.cpu.idle.recordings, 0u) << "the skipper never looked";
            EXPECT_LE(a.m.cpu.idle.recordings, tc.most_tries);
            if (tc.skipped)
                EXPECT_LT(a.instructions * 2, b.instructions) << "too little skipped";
            else
                EXPECT_EQ(a.instructions, b.instructions);
        }
    }
}

}  // namespace
