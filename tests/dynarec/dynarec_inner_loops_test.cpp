// A block made at the head of an inner loop whose only way out is its
// closing conditional jump's other side goes on after that jump in the
// Pentium loop (when the loop reads or writes memory: one of register
// forms alone keeps its quick version): taken, the jump goes back to the
// block's start in place; not taken, the block runs the code after the
// loop. The other loops end the block at the jump as before. Each case is
// `start: mov bx,cx ; and bx,7 ; inc bx ; inner: body ; jcc inner ; tail ;
// dec cx ; jnz start ; hlt` (or, nested, a last jump back to `inner`
// itself), run compiled and interpreted (dynarec_twin.h) on every run loop,
// in real mode, flat 32-bit and with paging on, in slices of 1-6 cycles and
// of up to 300, compared after every slice; the plain loops once more with a
// hardware interrupt taken after slices that end with IF set.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

struct Case {
    const char* what;
    Bytes body16, body32;  // the inner loop before its closing jump
    uint8_t jump;          // that jump's opcode (back to `inner`)
    Bytes tail16, tail32;  // after it, before `dec cx ; jnz`
    // The offset of a 16-bit CS: address in the body (one less for the
    // 32-bit absolute address)
    // (or in the tail, with in_tail) that the program fills with the
    // address of the immediate at `target` bytes into the tail (or, with
    // target_in_body, the body): a store into the block's own code.
    int address_at = -1;
    bool in_tail = false;
    int target = 0;
    bool target_in_body = false;
    bool nested = false;      // the last jump goes back to `inner` too
    bool faults = false;      // EDI walks into a page that is not present (paged mode)
    bool interrupts = false;  // run again taking interrupts
    // The Pentium loop makes the inner loop one run whose closing jump's
    // way not taken goes straight on after it (C32LZ's word copy).
    bool straight_on = false;
    // The offset in the tail of a conditional jump's displacement byte that
    // the program fills to go back to `inner` (a second jump back after the
    // loop), or -1.
    int back_at = -1;
    // `jmp inner` (EB 00) before the loop: blocks start at its head.
    bool jump_in = false;
};

// The program at start (EIP `start - cs_base`): its bytes, its HLT's
// linear address in *halt.
Bytes Program(const Case& c, bool wide, uint32_t start, uint32_t cs_base, uint32_t* halt) {
    Bytes code;
    // Data: DS:SI reads, ES:DI writes, away from the code.
    if (wide) {
        code = {0xB9, 0x96, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x03, 0x00, 0xBF, 0x00, 0x80, 0x04, 0x00};
        if (c.faults) code = {0xB9, 0x96, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x03, 0x00, 0xBF, 0x00, 0xD8, 0x06, 0x00};
    } else {
        code = {0xB8, 0x00, 0x30, 0x8E, 0xD8, 0x8E, 0xC0, 0xB9, 0x96, 0x00, 0x31, 0xF6, 0xBF, 0x00, 0x80};
    }
    // (Fewer passes while interrupts come.)
    if (c.interrupts) {
        code[wide ? 1 : 8] = 40;
        code.push_back(0xFB);
    }
    const size_t top = code.size();
    code.insert(code.end(), {0x89, 0xCB, 0x83, 0xE3, 0x07, 0x43});
    if (c.jump_in) code.insert(code.end(), {0xEB, 0x00});
    const size_t inner = code.size();
    const Bytes& body = wide ? c.body32 : c.body16;
    for (const uint8_t byte : body) code.push_back(byte);
    code.push_back(c.jump);
    code.push_back(uint8_t(int(inner) - int(code.size() + 1)));
    const size_t tail_at = code.size();
    const Bytes& tail = wide ? c.tail32 : c.tail16;
    for (const uint8_t byte : tail) code.push_back(byte);
    if (c.back_at >= 0) {
        const size_t at = tail_at + size_t(c.back_at);
        code[at] = uint8_t(int(inner) - int(at + 1));
    }
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(int(c.nested ? inner : top) - int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    if (c.address_at >= 0) {
        const uint32_t address = start - cs_base + uint32_t((c.target_in_body ? inner : tail_at) + c.target);
        // (The 32-bit form has no CS prefix.)
        const size_t at = (c.in_tail ? tail_at : inner) + size_t(c.address_at - (wide ? 1 : 0));
        std::memcpy(&code[at], &address, wide ? 4 : 2);
    }
    return code;
}

// Runs case c's program on the fresh twin t in step with the interpreter
// to its HLT (dynarec_twin.h), blocks made after threshold entries, a
// hardware interrupt taken after slices that end with IF set when
// c.interrupts; checks that the interrupts came.
void RunCase(Twin& t, const Case& c, Mode mode, uint32_t slice, uint32_t threshold) {
    const bool wide = Is32(mode);
    t.a.cpu.dynarec->compile_threshold = threshold;
    const uint32_t start = (wide ? 0x21000 : 0x11000) - 0xC00;
    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
    uint32_t halt = 0;
    const Bytes code = Program(c, wide, start, cs_base, &halt);
    if (c.interrupts) CountingInterruptHandler(t, wide, kVector);
    RunPlacedProgramToItsHalt(t, mode, code, start, halt, slice, c.interrupts, c.faults && mode == Mode::kPaged32,
                              kVector);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.interrupts) {
        EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
    }
}

// Runs case c on a fresh twin of the given loop (RunCase) and checks that
// its loops ran compiled; count then reads the first side's recompiler's
// counters.
template <class Count>
void RunCompiledCase(const Case& c, Mode mode, Timing timing, uint32_t slice, uint32_t threshold, Count count) {
    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
    RunCase(t, c, mode, slice, threshold);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 0u) << "the loops ran compiled";
    count(*t.a.cpu.dynarec);
}

TEST(DynarecInnerLoops, BlocksGoingOnAfterTheirInnerLoopMatchTheInterpreter) {
    const Case cases[] = {
        // (The ADD's carry, dead on the way after the loop, is live on the
        // way back: a slice may end after the INC.)
        {"inc dx ; mov di,[si] ; add ax,dx ; dec bx ; jnz | add si,2 ; xor dx,si",
         {0x42, 0x8B, 0x3C, 0x01, 0xD0, 0x4B},
         {0x42, 0x8B, 0x3E, 0x01, 0xD0, 0x4B},
         0x75,
         {0x83, 0xC6, 0x02, 0x31, 0xF2},
         {0x83, 0xC6, 0x02, 0x31, 0xF2}},
        // Out of the loop at a byte of E0h or more (one in eight).
        {"mov al,[si] ; inc si ; add dx,ax ; cmp al,E0h ; jb | mov [di],dl ; inc di",
         {0x8A, 0x04, 0x46, 0x01, 0xC2, 0x3C, 0xE0},
         {0x8A, 0x06, 0x46, 0x01, 0xC2, 0x3C, 0xE0},
         0x72,
         {0x88, 0x15, 0x47},
         {0x88, 0x17, 0x47}},
        {"movsb ; cmp byte [si],E0h ; jb | mov byte [di],20h ; inc di",
         {0xA4, 0x80, 0x3C, 0xE0},
         {0xA4, 0x80, 0x3E, 0xE0},
         0x72,
         {0xC6, 0x05, 0x20, 0x47},
         {0xC6, 0x07, 0x20, 0x47},
         -1,
         false,
         0,
         false,
         false,
         false,
         false,
         true},
        // The loop stores BL into the tail's immediate on every pass.
        {"mov [cs:tail+2],bl ; add ax,dx ; dec bx ; jnz | add si,imm8 (rewritten)",
         {0x2E, 0x88, 0x1E, 0, 0, 0x01, 0xD0, 0x4B},
         {0x88, 0x1D, 0, 0, 0, 0, 0x01, 0xD0, 0x4B},
         0x75,
         {0x83, 0xC6, 0x11},
         {0x83, 0xC6, 0x11},
         3,
         false,
         2},
        // The tail stores CL into the loop's immediate after every loop.
        {"add dx,imm8 (rewritten) ; add ax,[si] ; dec bx ; jnz | mov [cs:inner+2],cl",
         {0x83, 0xC2, 0x05, 0x03, 0x04, 0x4B},
         {0x83, 0xC2, 0x05, 0x03, 0x06, 0x4B},
         0x75,
         {0x2E, 0x88, 0x0E, 0, 0},
         {0x88, 0x0D, 0, 0, 0, 0},
         3,
         true,
         2,
         true},
        // The block's last jump goes back to its start as well.
        {"(nested) add ax,[si] ; dec bx ; jnz | mov bx,3 ; inc dx ; dec cx ; jnz inner",
         {0x03, 0x04, 0x4B},
         {0x03, 0x06, 0x4B},
         0x75,
         {0xBB, 0x03, 0x00, 0x42},
         {0xBB, 0x03, 0x00, 0x00, 0x00, 0x42},
         -1,
         false,
         0,
         false,
         true},
        // A read in the loop walks into a page that is not present.
        {"mov ax,[di] ; add di,4 ; dec bx ; jnz | add dx,ax",
         {0x8B, 0x05, 0x83, 0xC7, 0x04, 0x4B},
         {0x8B, 0x07, 0x83, 0xC7, 0x04, 0x4B},
         0x75,
         {0x01, 0xC2},
         {0x01, 0xC2},
         -1,
         false,
         0,
         false,
         false,
         true},
    };
    for (const Case& base : cases) {
        for (const bool interrupts : {false, true}) {
            // (Interrupts on the loops that neither store into their code
            // nor fault.)
            if (interrupts && (base.address_at >= 0 || base.faults)) continue;
            Case c = base;
            c.interrupts = interrupts;
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                for (Timing timing : kTimings) {
                    // (Which blocks are made where depends on where the
                    // slices end and what the cache held then: counted over
                    // both slice lengths.)
                    uint64_t shaped_blocks = 0, straight_on = 0;
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                     << ", loop " << int(timing) << ", slices up to " << slice);
                        // (Made once the loop's jump was taken: its target's count is known.)
                        RunCompiledCase(c, mode, timing, slice, 8, [&](const Dynarec& d) {
                            shaped_blocks += d.blocks_with_inner_loops;
                            straight_on += d.inner_loop_runs_straight_on;
                        });
                        ASSERT_FALSE(::testing::Test::HasFatalFailure());
                    }
                    SCOPED_TRACE(testing::Message() << c.what << (interrupts ? ", interrupts" : "") << ", mode "
                                                    << int(mode) << ", loop " << int(timing));
                    if (timing == Timing::kPentium) {
                        EXPECT_GT(shaped_blocks, 0u) << "no block went on after its inner loop";
                        EXPECT_LE(straight_on, shaped_blocks);
                        if (c.straight_on) {
                            EXPECT_GT(straight_on, 0u) << "no inner loop's run went straight on after it";
                        }
                    } else {
                        EXPECT_EQ(shaped_blocks, 0u);
                        EXPECT_EQ(straight_on, 0u);
                    }
                }
            }
        }
    }
}

// An inner loop closed by a jump on the flags of a writer of all six
// (CMP, ADD) in a block whose later conditional jump goes back to its start
// too: the closing jump branches on the host's flags, but its way back
// comes to the start's exits with nothing owed, so EFLAGS must hold the
// writer's flags when it is taken (a slice ending just after it saw the
// flags from before the pass). The Pentium loop leaves them to the start's
// exits by the loop's mark, which the later jump's way back clears: slices
// ending in either way's next pass, and interrupts taken there, check both.
TEST(DynarecInnerLoops, InnerLoopsClosedOnEveryFlagBeforeAJumpBackMatchTheInterpreter) {
    // The scan (mov al,[si] ; inc si ; add dx,ax ; cmp al,E0h ; jb) and,
    // after it, the later jump back.
    const Bytes scan16 = {0x8A, 0x04, 0x46, 0x01, 0xC2, 0x3C, 0xE0};
    const Bytes scan32 = {0x8A, 0x06, 0x46, 0x01, 0xC2, 0x3C, 0xE0};
    Case cases[] = {
        {"scan | cmp al,F0h ; jb inner ; mov [di],dl ; inc di",
         scan16,
         scan32,
         0x72,
         {0x3C, 0xF0, 0x72, 0x00, 0x88, 0x15, 0x47},
         {0x3C, 0xF0, 0x72, 0x00, 0x88, 0x17, 0x47}},
        {"scan | mov [di],al ; inc di ; test al,3 ; jnz inner",
         scan16,
         scan32,
         0x72,
         {0x88, 0x05, 0x47, 0xA8, 0x03, 0x75, 0x00},
         {0x88, 0x07, 0x47, 0xA8, 0x03, 0x75, 0x00}},
        // A tokenizer's scan: the loop goes on while either SETcc held
        // (`or bh,bl / jne`), the later compare writes all six again.
        {"mov al,[si] ; inc si ; add dx,ax ; cmp al,80h ; setb bl ; cmp al,83h ; sete bh ; or bh,bl ; jne | "
         "cmp al,C0h ; jb inner ; mov [di],dl ; inc di",
         {0x8A, 0x04, 0x46, 0x01, 0xC2, 0x3C, 0x80, 0x0F, 0x92, 0xC3, 0x3C, 0x83, 0x0F, 0x94, 0xC7, 0x08, 0xDF},
         {0x8A, 0x06, 0x46, 0x01, 0xC2, 0x3C, 0x80, 0x0F, 0x92, 0xC3, 0x3C, 0x83, 0x0F, 0x94, 0xC7, 0x08, 0xDF},
         0x75,
         {0x3C, 0xC0, 0x72, 0x00, 0x88, 0x15, 0x47},
         {0x3C, 0xC0, 0x72, 0x00, 0x88, 0x17, 0x47}},
    };
    cases[0].back_at = 3;
    cases[1].back_at = 6;
    cases[2].back_at = 3;
    for (Case& c : cases) c.jump_in = true;
    for (Timing timing : kTimings) {
        for (Case c : cases) {
            // (Interrupts in the Pentium loop, the one that carries.)
            for (const bool interrupts : {false, true}) {
                if (interrupts && timing != Timing::kPentium) continue;
                c.interrupts = interrupts;
                uint64_t carrying = 0;
                for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                     << ", loop " << int(timing) << ", slices up to " << slice);
                        RunCompiledCase(c, mode, timing, slice, 40,
                                        [&](const Dynarec& d) { carrying += d.inner_loop_flag_blocks; });
                        ASSERT_FALSE(::testing::Test::HasFatalFailure());
                    }
                }
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
                // (The Pentium loop's blocks go on past the later jump, its
                // taken way leaving for the entry, which clears the mark.
                // The second case's later jump is past a store.)
                if (timing == Timing::kPentium && c.back_at == 3) {
                    EXPECT_GT(carrying, 0u) << "no block carried the loop's flags round past a later jump back";
                } else if (timing != Timing::kPentium) {
                    EXPECT_EQ(carrying, 0u);
                }
            }
        }
    }
}

// A further conditional jump back to the block's start after its inner loop
// (a scan's `cmp al,'_' / je start`): the Pentium loop's block goes on past
// it, its taken way leaving by its exit, and the code after it runs in the
// block; the other loops' blocks end there. The jump reads the ZF or PF of
// the loop's own compare; a store and a flag writer follow it.
TEST(DynarecInnerLoops, BlocksGoingOnPastASecondJumpBackMatchTheInterpreter) {
    Case cases[] = {
        {"mov al,[si] ; inc si ; xor dx,ax ; cmp al,E0h ; jb | je inner ; add dx,3 ; mov [di],dh",
         {0x8A, 0x04, 0x46, 0x31, 0xC2, 0x3C, 0xE0},
         {0x8A, 0x06, 0x46, 0x31, 0xC2, 0x3C, 0xE0},
         0x72,
         {0x74, 0x00, 0x83, 0xC2, 0x03, 0x88, 0x35},
         {0x74, 0x00, 0x83, 0xC2, 0x03, 0x88, 0x37}},
        {"mov al,[si] ; inc si ; add dx,ax ; cmp al,F0h ; jb | jp inner ; mov [di],dl ; inc di ; sub dx,ax",
         {0x8A, 0x04, 0x46, 0x01, 0xC2, 0x3C, 0xF0},
         {0x8A, 0x06, 0x46, 0x01, 0xC2, 0x3C, 0xF0},
         0x72,
         {0x7A, 0x00, 0x88, 0x15, 0x47, 0x29, 0xC2},
         {0x7A, 0x00, 0x88, 0x17, 0x47, 0x29, 0xC2}},
    };
    for (Case& c : cases) {
        c.back_at = 1;
        c.jump_in = true;
    }
    // (Counted over the cases, modes and slice lengths: which blocks are
    // made where depends on where the slices end and what the cache held.)
    for (Timing timing : kTimings) {
        uint64_t past = 0;
        for (const Case& c : cases) {
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                for (uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    // (Made once the loop has ended a few times: the code
                    // after it is in the decoded-instruction cache.)
                    RunCompiledCase(c, mode, timing, slice, 40,
                                    [&](const Dynarec& d) { past += d.blocks_on_past_jump_back; });
                    ASSERT_FALSE(::testing::Test::HasFatalFailure());
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        if (timing == Timing::kPentium) {
            EXPECT_GT(past, 0u) << "no block went on past the jump back";
        } else {
            EXPECT_EQ(past, 0u);
        }
    }
}

// The flags owed after an inner loop's closing jump go round its jump back
// as a looping block's end's do (dynarec_loop_flags_test.cpp): the exits at
// the start recompute them from their slots while the loop comes round, and
// the way on after the loop and the block's last exit recompute what the
// tail does not write. Pentium loop only (the others make no such blocks),
// with the memory waits of the 133, 166 and 200; carries: whether some
// block left flags owed across the inner jump back.
TEST(DynarecInnerLoops, FlagsOwedAcrossTheInnerJumpBackMatchTheInterpreter) {
    struct Owed {
        Case c;
        bool carries;
    };
    const Owed cases[] = {
        // DEC's go round; the tail's ADC reads the carry of the ADD to SI
        // past them.
        {{"mov ax,[si] ; add dx,ax ; add si,2 ; dec bx ; jnz | adc dx,0",
          {0x8B, 0x04, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x4B},
          {0x8B, 0x06, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x4B},
          0x75,
          {0x83, 0xD2, 0x00},
          {0x83, 0xD2, 0x00}},
         true},
        // IMUL's CF and OF (nothing reads them) go round with DEC's.
        {{"mov al,[si] ; xor dl,al ; imul dx,dx,13 ; inc si ; dec bx ; jnz | add dx,ax",
          {0x8A, 0x04, 0x30, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x4B},
          {0x8A, 0x06, 0x30, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x4B},
          0x75,
          {0x01, 0xC2},
          {0x01, 0xC2}},
         true},
        // LAHF after the loop reads DEC's SF, ZF, AF and PF and IMUL's CF:
        // DEC computes its flags in line, nothing goes round owed.
        {{"mov al,[si] ; xor dl,al ; imul dx,dx,13 ; inc si ; dec bx ; jnz | lahf ; add dx,ax",
          {0x8A, 0x04, 0x30, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x4B},
          {0x8A, 0x06, 0x30, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x4B},
          0x75,
          {0x9F, 0x01, 0xC2},
          {0x9F, 0x01, 0xC2}},
         false},
        // ADC at the head and the tail's ADC read the carry of the ADD
        // before DEC; DEC's others go round.
        {{"adc dx,[si] ; add si,2 ; dec bx ; jnz | adc ax,dx",
          {0x13, 0x14, 0x83, 0xC6, 0x02, 0x4B},
          {0x13, 0x16, 0x83, 0xC6, 0x02, 0x4B},
          0x75,
          {0x11, 0xD0},
          {0x11, 0xD0}},
         true},
        // JS after the loop reads DEC's sign: DEC computes its flags in
        // line, nothing goes round owed.
        {{"adc dx,[si] ; add si,2 ; dec bx ; jnz | js $+2 ; add ax,dx",
          {0x13, 0x14, 0x83, 0xC6, 0x02, 0x4B},
          {0x13, 0x16, 0x83, 0xC6, 0x02, 0x4B},
          0x75,
          {0x78, 0x00, 0x01, 0xD0},
          {0x78, 0x00, 0x01, 0xD0}},
         false},
        // A store at the head walks into a page that is not present (paged
        // mode): the fault's frame holds DEC's flags from its slot.
        {{"mov [di],al ; add di,4 ; add ax,dx ; dec bx ; jnz | xor dx,ax",
          {0x88, 0x05, 0x83, 0xC7, 0x04, 0x01, 0xD0, 0x4B},
          {0x88, 0x07, 0x83, 0xC7, 0x04, 0x01, 0xD0, 0x4B},
          0x75,
          {0x31, 0xC2},
          {0x31, 0xC2},
          -1,
          false,
          0,
          false,
          false,
          true},
         true},
        // The block's last jump goes back to its start as well: the inner
        // loop's DEC's go round, the tail's DEC computes its flags there
        // and that way back clears the mark, and the head's read faults
        // after the last jump back, its frame's EFLAGS the tail's (paged
        // mode).
        {{"(nested) mov ax,[di] ; add di,8 ; add dx,ax ; dec bx ; jnz | mov bx,3 ; inc dx ; dec cx ; jnz inner",
          {0x8B, 0x05, 0x83, 0xC7, 0x08, 0x01, 0xC2, 0x4B},
          {0x8B, 0x07, 0x83, 0xC7, 0x08, 0x01, 0xC2, 0x4B},
          0x75,
          {0xBB, 0x03, 0x00, 0x42},
          {0xBB, 0x03, 0x00, 0x00, 0x00, 0x42},
          -1,
          false,
          0,
          false,
          true,
          true},
         true},
        // The same with CMP before the inner jump, which then branches on
        // the host's flags: the tail's INC and DEC leave CMP's carry, which
        // the end's way back owes, so CMP computes its flags in line and
        // the start, whose read faults after it, finds them in EFLAGS.
        {{"(nested) mov ax,[di] ; add di,8 ; add dx,ax ; dec bx ; cmp bx,0 ; jne | mov bx,3 ; inc dx ; dec cx ; jnz "
          "inner",
          {0x8B, 0x05, 0x83, 0xC7, 0x08, 0x01, 0xC2, 0x4B, 0x83, 0xFB, 0x00},
          {0x8B, 0x07, 0x83, 0xC7, 0x08, 0x01, 0xC2, 0x4B, 0x83, 0xFB, 0x00},
          0x75,
          {0xBB, 0x03, 0x00, 0x42},
          {0xBB, 0x03, 0x00, 0x00, 0x00, 0x42},
          -1,
          false,
          0,
          false,
          true,
          true},
         false},
    };
    // The Pentium 133's wait per access, and the 166's and 200's by their
    // clock ratios.
    constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
    for (const Owed& owed : cases) {
        for (const bool interrupts : {false, true}) {
            if (interrupts && owed.c.faults) continue;
            Case c = owed.c;
            c.interrupts = interrupts;
            // (Which blocks go on after the inner loop depends on where the
            // slices end and what the cache held then: counted over the
            // waits, slice lengths and modes. In real mode these programs'
            // blocks end at the inner loop's jump.)
            uint64_t carrying = 0, clearing = 0;
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                for (const uint32_t wait : kWaits) {
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                     << ", wait " << wait << ", slices up to " << slice);
                        Twin t(mode, FamilyOf(Timing::kPentium), Timing::kPentium);
                        t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
                        Dynarec& d = *t.a.cpu.dynarec;
                        // (Made once the loop has ended a few times: the code after
                        // it is in the decoded-instruction cache.)
                        RunCase(t, c, mode, slice, 40);
                        ASSERT_FALSE(::testing::Test::HasFatalFailure());
                        EXPECT_GT(d.blocks_with_inner_loops, 0u) << "a block went on after its inner loop";
                        carrying += d.inner_loop_flag_blocks;
                        clearing += d.inner_loop_end_clear_blocks;
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << c.what << (interrupts ? ", interrupts" : ""));
            if (owed.carries) {
                EXPECT_GT(carrying, 0u) << "no block left flags owed across its inner jump back";
            } else {
                EXPECT_EQ(carrying, 0u);
            }
            // (Only where the block's end jumps back to the start too.)
            if (c.nested && owed.carries) {
                EXPECT_GT(clearing, 0u) << "no block's end cleared the mark on its way back";
            } else {
                EXPECT_EQ(clearing, 0u);
            }
        }
    }
}

}  // namespace
