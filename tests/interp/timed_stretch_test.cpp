// The timed loops' stretches of cached instructions (the 386 bus-timed
// loop's and the 486 fully timed loop's, with its cache off and on) against
// the ordinary dispatch, on
// the loops where they remember charges and run whole passes: slices of 1-6
// cycles end runs inside passes and at every instruction, longer ones let
// passes run whole. A form that opens the interrupt shadow must end a stretch.

#include <gtest/gtest.h>

#include <cstdint>

#include "cache_twin.h"
#include "cpu/cpu_run_state.h"

namespace {

struct LoopProgram {
    const char* what;
    Bytes code;
    uint32_t head;         // offset of the inner loop's first instruction
    uint32_t pass_length;  // instructions of the pass kept there (0: none may be)
};

const LoopProgram kLoops[] = {
    // 0100: mov si,12
    // 0103: mov cx,25          ; outer
    // 0106: add ax,bx          ; inner
    // 0108: xor dx,ax
    // 010A: dec cx
    // 010B: jnz 0106
    // 010D: add bx,dx ; dec si ; jnz 0103 ; hlt
    {"16-bit operands",
     {0xBE, 12, 0, 0xB9, 25, 0, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0x01, 0xD3, 0x4E, 0x75, 0xF1, 0xF4},
     6,
     4},
    // The boot-sector loop, 32-bit operands in 16-bit code.
    // 0100: mov esi,12
    // 0106: mov ecx,25         ; outer
    // 010C: add eax,ebx        ; inner
    // 010F: xor edx,eax
    // 0112: dec ecx
    // 0114: jnz 010C
    // 0116: add ebx,edx ; dec esi ; jnz 0106 ; hlt
    {"32-bit operands",
     {0x66, 0xBE, 12,   0,    0,    0,    0x66, 0xB9, 25,   0,    0,    0,    0x66, 0x01, 0xD8,
      0x66, 0x31, 0xC2, 0x66, 0x49, 0x75, 0xF6, 0x66, 0x01, 0xD3, 0x66, 0x4E, 0x75, 0xE9, 0xF4},
     12,
     4},
    // 0100: push cs ; pop ds
    // 0102: mov si,12
    // 0105: mov cx,25          ; outer
    // 0108: xor byte [010F],28 ; ADD and SUB by turns
    // 010D: jmp 010F           ; the loop is entered by a jump
    // 010F: add ax,bx          ; inner
    // 0111: xor dx,ax
    // 0113: dec cx
    // 0114: jnz 010F
    // 0116: dec si ; jnz 0105 ; hlt
    {"rewritten between runs",
     {0x0E, 0x1F, 0xBE, 12,   0,    0xB9, 25,   0,    0x80, 0x36, 0x0F, 0x01, 0x28,
      0xEB, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0x4E, 0x75, 0xEC, 0xF4},
     15,
     4},
    // The loop's first instruction turns from a register form into a memory
    // form and back between runs: the loop is ruled out while it reads
    // memory, on a jump the stretch has already seen.
    // 0100: push cs ; pop ds
    // 0102: mov si,12
    // 0105: mov cx,25          ; outer
    // 0108: xor byte [0110],DC ; ADD AX,[SI] and ADD AX,BX by turns
    // 010D: jmp 010F
    // 010F: add ax,[si]         ; inner
    // 0111: xor dx,ax
    // 0113: dec cx
    // 0114: jnz 010F
    // 0116: dec si ; jnz 0105 ; hlt
    {"a memory form by turns",
     {0x0E, 0x1F, 0xBE, 12,   0,    0xB9, 25,   0,    0x80, 0x36, 0x10, 0x01, 0xDC,
      0xEB, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0x4E, 0x75, 0xEC, 0xF4},
     15,
     0},
    // Data accesses inside the loop (no whole passes), and LOOP, a jump
    // that is not a short Jcc.
    // 0100: mov cx,300
    // 0103: add [bx+si],ax     ; inner
    // 0105: mov dx,[bp+di+2]
    // 0108: xor ax,dx
    // 010A: loop 0103
    // 010C: hlt
    {"memory operands and LOOP", {0xB9, 0x2C, 0x01, 0x01, 0x00, 0x8B, 0x53, 0x02, 0x31, 0xD0, 0xE2, 0xF7, 0xF4}, 3, 0},
};

TEST(TimedStretch, LoopsMatchTheOrdinaryDispatchInSlicesOfEveryLength) {
    for (const Timing timing : {Timing::kBus386, Timing::kFull486, Timing::kFull486Cached}) {
        for (const LoopProgram& p : kLoops) {
            for (uint32_t slice_cycles : {1u, 2u, 3u, 4u, 5u, 6u, 37u, 101u, 997u, 20000u}) {
                SCOPED_TRACE(testing::Message()
                             << "loop " << int(timing) << ", " << p.what << ", slices of " << slice_cycles);
                Twin t(timing, false);
                SetAddressRegisters(t);
                t.Place(p.code);
                const uint32_t head = t.CodeAddress() + p.head;
                t.RunAndCompare(60000, slice_cycles);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the loops ran to their end";
                // (The cache-on stretch keeps its loop only while it runs.)
                if (p.pass_length && slice_cycles > 6 && timing != Timing::kFull486Cached) {
                    const TimedLoopPass& kept = t.a.cpu.run_state->timed_loop_passes[TimedLoopPass::Slot(head)];
                    EXPECT_EQ(kept.head, head);
                    EXPECT_EQ(kept.length, p.pass_length);
                }
            }
        }
    }
}

// With its cache on, the 486 runs whole passes of a loop whose lines the
// cache holds. Here code 8 KB away (the same lines of the cache) evicts the
// loop's first line between its runs, and the loop is then entered in its
// second line, at DEC CX: the first line is filled again on the next pass,
// and that fill must be charged before any whole pass runs.
TEST(TimedStretch, CachedLoopSeesItsLinesEvicted) {
    // 0100: mov si,4
    // 0103: mov cx,5
    // 0106: jmp 0118            ; the first run enters at the top
    // 0108: mov cx,5            ; outer
    // 010B: jmp 2110
    // 0118: add ax,bx           ; loop, first line
    // 011A: xor dx,ax
    // 011C: add ax,bx
    // 011E: xor dx,ax
    // 0120: dec cx              ; second line
    // 0121: jnz 0118
    // 0123: dec si ; jnz 0108 ; hlt
    // 2110: add bx,dx ; jmp 0120
    Bytes code(0x2018, 0xF4);
    auto put = [&](uint32_t at, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) code[at - 0x100 + i] = bytes[i];
    };
    put(0x100, {0xBE, 4, 0, 0xB9, 5, 0, 0xEB, 0x10, 0xB9, 5, 0, 0xE9, 0x02, 0x20});
    put(0x118, {0x01, 0xD8, 0x31, 0xC2, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF5, 0x4E, 0x75, 0xE2, 0xF4});
    put(0x2110, {0x01, 0xD3, 0xE9, 0x0B, 0xE0});
    for (uint32_t slice_cycles : {5u, 61u, 20000u}) {
        SCOPED_TRACE(testing::Message() << "slices of " << slice_cycles);
        Twin t(Timing::kFull486Cached, false);
        SetAddressRegisters(t);
        ASSERT_EQ(t.CodeAddress() & 0xF, 0u) << "the lines as laid out above";
        t.Place(code);
        t.RunAndCompare(20000, slice_cycles);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
    }
}

// MOV DS,AX in real mode opens the interrupt shadow over the instruction
// after it, which the ordinary path takes; a stretch that went on past it
// left the shadow open for whatever instruction came after the stretch.
TEST(TimedStretch, SegmentLoadThatOpensTheShadowEndsTheStretch) {
    // 0100: mov ax,ds
    // 0102: mov cx,64
    // 0105: add bx,dx          ; loop
    // 0107: mov ds,ax
    // 0109: xor dx,bx
    // 010B: dec cx
    // 010C: jnz 0105
    // 010E: hlt
    const Bytes code = {0x8C, 0xD8, 0xB9, 64, 0, 0x01, 0xD3, 0x8E, 0xD8, 0x31, 0xDA, 0x49, 0x75, 0xF7, 0xF4};
    for (const Timing timing : {Timing::kBus386, Timing::kFull486, Timing::kFull486Cached}) {
        for (uint32_t slice_cycles : {3u, 5u, 41u, 20000u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices of " << slice_cycles);
            Twin t(timing, false);
            SetAddressRegisters(t);
            t.Place(code);
            t.RunAndCompare(20000, slice_cycles);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

}  // namespace
