// A PUSH r and the POP r that takes its value back a few register forms
// later in a Pentium run: the pair leaves SP where it was and hands the
// value over aside, the slot still written. Compiled and interpreted
// (dynarec_twin.h) in real, 16-bit protected, flat and paged 32-bit code,
// on every run loop, in slices of 1-6 cycles and of up to 300, with
// interrupts between slices on the Pentium loop: a 16-bit SP wrapping at
// 64 KiB, a push refused by the fast path (across a page's end), a push
// into the loop's own bytes (the block left after it with SP moved), word
// pairs, and pairs that must stay apart (SP read between, an access between).

#include <gtest/gtest.h>

#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

struct Pair {
    const char* what;
    Bytes code16, code32;  // the loop, its HLT last
    // Registers for the loop; top: the linear address of its first byte.
    std::function<void(InterpMachine&, bool is32, uint32_t top)> setup;
    bool kept = true;  // the Pentium loop's blocks keep a pair
    // Run in 16-bit protected mode and with interrupts too (an interrupt's
    // frame would land on code whose bytes the stack reaches).
    bool everywhere = true;
};

void RunPairs(const Pair& pair, Mode mode) {
    const bool is32 = Is32(mode);
    uint64_t kept = 0;  // over the Pentium loop's twins
    for (const Timing timing : kTimings) {
        for (const bool interrupts : {false, true}) {
            if (interrupts && (timing != Timing::kPentium || mode == Mode::kProtected16 || !pair.everywhere)) continue;
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << pair.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                << (interrupts ? ", interrupts" : "") << ", slices up to " << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                if (interrupts) CountingInterruptHandler(t, is32, kVector);
                if (mode == Mode::kPaged32 && !interrupts) t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
                Bytes code = is32 ? pair.code32 : pair.code16;
                if (interrupts) code.insert(code.begin(), 0xFB);  // sti
                const uint32_t top = t.CodeAddress() + (interrupts ? 1 : 0);
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[5] = 0;
                    pair.setup(m, is32, top);
                });
                t.Place(code);
                RunLoopToItsHalt(t, slice, interrupts, kVector);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                if (interrupts) {
                    EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
                }
                if (timing == Timing::kPentium) kept += t.a.cpu.dynarec->pentium_pushes_kept;
            }
        }
    }
    SCOPED_TRACE(testing::Message() << pair.what << ", mode " << int(mode));
    if (pair.kept) {
        EXPECT_GT(kept, 0u) << "no pair kept";
    } else {
        EXPECT_EQ(kept, 0u) << "a pair kept";
    }
}

// top: push eax ; lea eax,[esi+esi*8] ; and eax,1FFFh ; pop ecx ;
// add edx,ecx ; rol edx,5 ; inc esi ; dec bx ; jnz top ; hlt (16-bit: every
// dword form with its 66h prefix, the LEA with 67h too). `pushed` the
// push's register (EAX or EDI).
Bytes Loop16(uint8_t pushed) {
    return {0x66, uint8_t(0x50 | pushed),
            0x67, 0x66,
            0x8D, 0x04,
            0xF6, 0x66,
            0x25, 0xFF,
            0x1F, 0x00,
            0x00, 0x66,
            0x59, 0x66,
            0x01, 0xCA,
            0x66, 0xC1,
            0xC2, 0x05,
            0x66, 0x46,
            0x4B, 0x75,
            0xE5, 0xF4};
}
Bytes Loop32(uint8_t pushed) {
    return {uint8_t(0x50 | pushed),
            0x8D,
            0x04,
            0xF6,
            0x25,
            0xFF,
            0x1F,
            0x00,
            0x00,
            0x59,
            0x01,
            0xCA,
            0xC1,
            0xC2,
            0x05,
            0x46,
            0x66,
            0x4B,
            0x75,
            0xEC,
            0xF4};
}

const auto kStackAt = [](uint32_t sp16, uint32_t esp32) {
    return [=](InterpMachine& m, bool is32, uint32_t) {
        m.cpu.regs[3] = 300;
        m.cpu.regs[4] = is32 ? esp32 : sp16;
    };
};

}  // namespace

TEST(DynarecKeptPushes, PairsMatchTheInterpreter) {
    const Pair pairs[] = {
        {"SP wrapping at 64 KiB", Loop16(0), Loop32(0), kStackAt(0, 0x70000)},
        {"SP in the middle of its segment", Loop16(0), Loop32(0), kStackAt(0x8000, 0x70000)},
        // Every push's slot runs across a page's end: the fast path refuses
        // it and the interpreter takes the push.
        {"pushes across a page's end", Loop16(0), Loop32(0), kStackAt(0x1002, 0x70002)},
        // The push of EDI, which holds the loop's own first four bytes, lands
        // on them every pass: the block leaves after it, SP moved.
        {"pushes into the loop's own bytes", Loop16(7), Loop32(7),
         [](InterpMachine& m, bool is32, uint32_t top) {
             Cpu& c = m.cpu;
             c.regs[3] = 300;
             if (!is32) c.LoadRealModeSegment(SEG_SS, c.seg[SEG_CS].selector);
             c.regs[4] = top + 4 - c.seg[SEG_SS].base;
             const Bytes code = is32 ? Loop32(7) : Loop16(7);
             c.regs[7] = uint32_t(code[0]) | uint32_t(code[1]) << 8 | uint32_t(code[2]) << 16 | uint32_t(code[3]) << 24;
             ASSERT_LE(c.regs[4], is32 ? 0xFFFFFFFFu : 0xFFFFu);
         },
         true, false},
        // top: push ax ; mov ax,si ; shl ax,3 ; pop dx ; add di,dx ; inc si ;
        // dec bx ; jnz top ; hlt: word pairs (32-bit code: with 66h).
        {"word pairs",
         {0x50, 0x89, 0xF0, 0xC1, 0xE0, 0x03, 0x5A, 0x01, 0xD7, 0x46, 0x4B, 0x75, 0xF3, 0xF4},
         {0x66, 0x50, 0x66, 0x89, 0xF0, 0x66, 0xC1, 0xE0, 0x03, 0x66,
          0x5A, 0x66, 0x01, 0xD7, 0x46, 0x66, 0x4B, 0x75, 0xED, 0xF4},
         kStackAt(0, 0x70000)},
        // top: push eax ; pop cx ; pop dx ; add esi,ecx ; add esi,edx ;
        // dec bx ; jnz top ; hlt (32-bit code: the pops with 66h): a word
        // popped of the dword pushed.
        {"a word popped of a dword pushed",
         {0x66, 0x50, 0x59, 0x5A, 0x66, 0x01, 0xCE, 0x66, 0x01, 0xD6, 0x4B, 0x75, 0xF3, 0xF4},
         {0x50, 0x66, 0x59, 0x66, 0x5A, 0x01, 0xCE, 0x01, 0xD6, 0x66, 0x4B, 0x75, 0xF3, 0xF4},
         kStackAt(0, 0x70000),
         false},
        // top: push eax ; mov edx,esp ; pop ecx ; add eax,edx ; add eax,ecx ;
        // dec bx ; jnz top ; hlt: SP read between.
        {"SP read between",
         {0x66, 0x50, 0x66, 0x89, 0xE2, 0x66, 0x59, 0x66, 0x01, 0xD0, 0x66, 0x01, 0xC8, 0x4B, 0x75, 0xF0, 0xF4},
         {0x50, 0x89, 0xE2, 0x59, 0x01, 0xD0, 0x01, 0xC8, 0x66, 0x4B, 0x75, 0xF4, 0xF4},
         kStackAt(0x8000, 0x70000),
         false},
        // top: push eax ; add eax,[si] ([esi]) ; pop ecx ; add edx,ecx ;
        // dec bx ; jnz top ; hlt: an access between.
        {"an access between",
         {0x66, 0x50, 0x66, 0x03, 0x04, 0x66, 0x59, 0x66, 0x01, 0xCA, 0x4B, 0x75, 0xF3, 0xF4},
         {0x50, 0x03, 0x06, 0x59, 0x01, 0xCA, 0x66, 0x4B, 0x75, 0xF6, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[3] = 300;
             m.cpu.regs[4] = is32 ? 0x70000 : 0x8000;
             m.cpu.regs[6] = is32 ? 0x50100 : 0x200;
         },
         false},
    };
    for (const Pair& pair : pairs)
        for (const Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32})
            if (mode != Mode::kProtected16 || pair.everywhere) RunPairs(pair, mode);
}
