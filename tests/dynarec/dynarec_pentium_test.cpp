// The Pentium charge of control transfers worked out by compiled blocks
// (LOOP, LOOPE, LOOPNE, JCXZ, Jcc and JMP near, JMP through a register or
// memory) against the run loop's full accounting: the pairing with the
// instruction before, the address interlock of a jump through memory, the
// static prediction both ways and the count of taken and not-taken LOOP
// forms, compared slice by slice in slices of 1-6 cycles and of 300.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "cpu/disassembler.h"
#include "dynarec_twin.h"

namespace {

struct ProgramCase {
    const char* what;
    Mode mode;
    // The program for code placed at offset base of the code segment.
    std::function<Bytes(uint32_t base)> code;
};

// Little-endian word of an address inside the program.
void Word(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

Bytes Fixed(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// JMP SI back to a loop's start, then JMP CS:[BX] right after BX was
// written (the address interlock), each leaving the loop through a JZ.
Bytes ThroughRegisterAndMemory(uint32_t base) {
    Bytes b = {0xB9, 0x14, 0x00};  // 0: mov cx,20
    b.push_back(0xBE);             // 3: mov si,base+6
    Word(b, base + 6);
    b.insert(b.end(), {0x49, 0x74, 0x02, 0xFF, 0xE6});  // 6: dec cx; jz 11; jmp si
    b.push_back(0xBB);                                  // 11: mov bx,base+40
    Word(b, base + 40);
    b.insert(b.end(), {0x2E, 0xC7, 0x07});  // 14: mov word cs:[bx],base+24
    Word(b, base + 24);
    b.insert(b.end(), {0xB9, 0x14, 0x00, 0x90, 0x90});  // 19: mov cx,20; nop; nop
    b.insert(b.end(),
             {0x49, 0x74, 0x05, 0x43, 0x4B, 0x2E, 0xFF, 0x27});  // 24: dec cx; jz 32; inc bx; dec bx; jmp cs:[bx]
    b.push_back(0xF4);                                           // 32: hlt
    return b;
}

// A loop whose JNZ rel32 forward, taken on odd counts, starts three bytes
// before the page after the one base lies in; reached by a JMP near.
Bytes JccAcrossAPage(uint32_t base) {
    const uint32_t start = ((base + 0x1000) & ~0xFFFu) - 11;
    Bytes b(start - base, 0xF4);
    const uint32_t rel = start - (base + 5);
    b[0] = 0xE9;
    for (int k = 0; k < 4; ++k) b[1 + k] = uint8_t(rel >> (8 * k));
    b.insert(b.end(), {0xBB, 0x28, 0x00, 0x00, 0x00, 0xF6, 0xC3, 0x01, 0x0F, 0x85, 0x01, 0x00,
                       0x00, 0x00, 0x42, 0x4B, 0x0F, 0x85, 0xEF, 0xFF, 0xFF, 0xFF, 0xF4});
    return b;
}

const ProgramCase kCases[] = {
    // add ax,cx pairs with inc dx; LOOP taken backward, then falls through once.
    {"LOOP after a pair", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x32, 0x00, 0x01, 0xC8, 0x42, 0xE2, 0xFB, 0xF4});
     }},
    // CMP leaves ZF set: LOOPE goes round until CX runs out.
    {"LOOPE", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x28, 0x00, 0x4B, 0x39, 0xC0, 0xE1, 0xFB, 0xF4});
     }},
    // DEC BX reaches zero first: LOOPNE leaves early, against its prediction.
    {"LOOPNE left by ZF", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x28, 0x00, 0xBB, 0x20, 0x00, 0x4B, 0xE0, 0xFD, 0xF4});
     }},
    // JCXZ forward (predicted not taken) and JMP near back.
    {"JCXZ and JMP near", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x1E, 0x00, 0xE3, 0x04, 0x49, 0xE9, 0xFA, 0xFF, 0xF4});
     }},
    // A forward JNZ near taken every other pass, a backward JNZ near.
    {"Jcc near both ways", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xBB, 0x28, 0x00, 0x01, 0xD8, 0xF6, 0xC3, 0x01, 0x0F, 0x85, 0x01, 0x00, 0x42, 0x4B, 0x0F, 0x85,
                       0xF1, 0xFF, 0xF4});
     }},
    {"Jcc near both ways, 16-bit protected mode", Mode::kProtected16,
     [](uint32_t) {
         return Fixed({0xBB, 0x28, 0x00, 0x01, 0xD8, 0xF6, 0xC3, 0x01, 0x0F, 0x85, 0x01, 0x00, 0x42, 0x4B, 0x0F, 0x85,
                       0xF1, 0xFF, 0xF4});
     }},
    // A 32-bit LOOP with a 16-bit address size (counting CX) after a JNZ
    // near with a 32-bit displacement.
    {"JNZ rel32 and LOOP on CX, flat 32-bit", Mode::kFlat32,
     [](uint32_t) {
         return Fixed({0xB9, 0x1E, 0x00, 0x00, 0x00, 0x01, 0xC8, 0x49, 0x0F, 0x85, 0xF7, 0xFF,
                       0xFF, 0xFF, 0xB9, 0x1E, 0x00, 0x00, 0x00, 0x42, 0x67, 0xE2, 0xFC, 0xF4});
     }},
    // Jcc near whose way alternates with the data, against its static
    // prediction every other pass: paired second after an ALU form (a
    // penalty of 4), alone after a form that does not pair (3), behind a
    // prefix, predicted taken (backward) and falling through, and split by
    // a page boundary.
    {"Jcc near paired second, its way alternating", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xBB, 0x28, 0x00, 0x42, 0x89, 0xD8, 0x24, 0x01, 0x0F, 0x85, 0x01, 0x00, 0x41, 0x4B, 0x0F, 0x85,
                       0xF1, 0xFF, 0xF4});
     }},
    {"Jcc near behind a prefix, its way alternating", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xBB, 0x28, 0x00, 0xF6, 0xC3, 0x01, 0x3E, 0x0F, 0x85, 0x01, 0x00, 0x42, 0x4B, 0x0F, 0x85, 0xF2,
                       0xFF, 0xF4});
     }},
    {"Jcc near backward falling through every other pass", Mode::kReal,
     [](uint32_t) {
         return Fixed(
             {0xBB, 0x29, 0x00, 0x42, 0x4B, 0x74, 0x09, 0xF6, 0xC3, 0x01, 0x0F, 0x85, 0xF5, 0xFF, 0xEB, 0xF4, 0xF4});
     }},
    {"JNZ rel32 paired second in and out of its prediction, flat 32-bit", Mode::kFlat32,
     [](uint32_t) {
         return Fixed({0xBB, 0x28, 0x00, 0x00, 0x00, 0x89, 0xD8, 0x42, 0x83, 0xE0, 0x01, 0x0F, 0x85,
                       0x01, 0x00, 0x00, 0x00, 0x41, 0x4B, 0x0F, 0x85, 0xEC, 0xFF, 0xFF, 0xFF, 0xF4});
     }},
    {"JNZ rel32 across a page boundary, its way alternating, flat 32-bit", Mode::kFlat32, JccAcrossAPage},
    {"JMP through a register and through memory", Mode::kReal, ThroughRegisterAndMemory},
    // A JNZ near to the very next instruction, taken every other pass
    // against its prediction though the EIP after it is the same either way.
    {"JNZ near to the next instruction", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x1E, 0x00, 0xF6, 0xC1, 0x01, 0x0F, 0x85, 0x00, 0x00, 0xE2, 0xF7, 0xF4});
     }},
};

TEST(DynarecPentium, ControlTransferChargesMatchTheFullAccounting) {
    for (const ProgramCase& c : kCases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 5, Timing::kPentium);
            t.Place(c.code(t.a.cpu.eip));
            t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->pentium_controls_folded, 0u) << "no control form was charged by the block";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 30u);
        }
    }
}

// Runs what place puts in a pair of twins on every timing set-up in each
// of the modes, compared in slices of 1-6 cycles (at most short_slices of
// them) and of 300; check sees the recompiler after each 300-cycle run.
void OnEveryLoop(std::initializer_list<Mode> modes, int short_slices, const std::function<void(Twin&)>& place,
                 const std::function<void(const Dynarec&)>& check) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        for (const Mode mode : modes) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << "loop " << int(timing) << " mode " << int(mode) << ", slices up to "
                                                << slice << " cycles");
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                place(t);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                t.RunAndCompare(slice == 6 ? short_slices : 400, slice);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                if (slice == 300) check(*t.a.cpu.dynarec);
            }
        }
    }
}

}  // namespace

// A function called from two places returns to each in turn: its RET's
// exit leads to two blocks. Runs of the machine go on from the return into
// the caller's compiled block, found by its address, without the run loop,
// and stay in step with the interpreter on every timing set-up. The RET's
// jump leads into one caller's block; the returns to the other go on from
// that block's entry to the other caller's (found in the table of chained
// entries after the first lookup) without rewriting the jump each time.
TEST(DynarecChain, ReturnsToSeveralCallersGoOnInCompiledCode) {
    const Bytes code = {0xB9, 0xC8, 0x00,                          // 0: mov cx,200
                        0xE8, 0x0E, 0x00,                          // 3: call 20
                        0x40,                                      // 6: inc ax
                        0xE8, 0x0A, 0x00,                          // 7: call 20
                        0x43,                                      // 10: inc bx
                        0x49,                                      // 11: dec cx
                        0x75, 0xF5,                                // 12: jnz 3
                        0xF4,                                      // 14: hlt
                        0x90, 0x90, 0x90, 0x90, 0x90, 0x01, 0xC2,  // 20: add dx,ax
                        0xD1, 0xC2,                                // 22: rol dx,1
                        0xC3};                                     // 24: ret
    OnEveryLoop(
        {Mode::kReal}, 6000, [&](Twin& t) { t.Place(code); },
        [](const Dynarec& d) {
            EXPECT_GT(d.looked_up_transfers, 0u);
            EXPECT_GT(d.native_transfers, 300u) << "returns went back through the run loop";
            EXPECT_LT(d.looked_up_transfers, 20u) << "returns looked up by their address";
            EXPECT_LT(d.retargeted_exits, 40u) << "the RET's jump rewritten at most returns";
            EXPECT_GT(d.block_instructions, 1000u);
        });
}

// Blocks of one or two translated instructions between two that the
// interpreter runs (PUSH SS and POP SS around INC AX): the Pentium, fully
// timed 486 and 386 loops compile them, the 486's cycle-table loop leaves
// them to its cached path, and either way each slice ends as the
// interpreter's does.
TEST(DynarecPentium, ShortBlocksAreCompiledOnAllButTheCycleTableLoop) {
    // 0: mov cx,40; 3: inc ax; push ss (32-bit, which ends the block); 6: pop
    // ss (32-bit); 8: dec cx; jnz 3; 11: hlt
    const Bytes code = {0xB9, 0x28, 0x00, 0x40, 0x66, 0x16, 0x66, 0x17, 0x49, 0x75, 0xF8, 0xF4};
    struct ShortCase {
        Timing timing;
        bool compiled;
    };
    const ShortCase cases[] = {
        {Timing::kPentium, true},
        {Timing::kFull486, true},
        {Timing::kBus386, true},
        {Timing::kCycles486, false},
    };
    for (const ShortCase& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(c.timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, FamilyOf(c.timing), c.timing);
            t.a.cpu.dynarec->min_instructions = Dynarec().min_instructions;
            t.Place(code);
            const uint32_t start = t.CodeAddress();
            t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start + 3);
            ASSERT_NE(b, nullptr);
            if (!c.compiled) {
                EXPECT_NE(b->status, Dynarec::kCompiled);
                continue;
            }
            EXPECT_EQ(b->status, Dynarec::kCompiled);
            EXPECT_EQ(b->instructions, 2u) << "INC AX and PUSH SS, ending before POP SS";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 60u);
        }
    }
}

// A loop whose two blocks lie on two pages, each ending in a jump to the
// other: every exit's target lies past the fetch window the block ran in.
// The chain takes the next window as the run loop would and goes on in
// compiled code, on every timing set-up, in step with the interpreter.
TEST(DynarecChain, ExitsToAnotherPageGoOnInCompiledCode) {
    // At 16 bytes before a page's end:
    // 0: mov cx,300; 3: inc ax; add dx,ax; 6: jmp near 32; 9: hlt
    // 32 (the next page): inc bx; add dx,bx; dec cx; jnz near 3; jmp short 9
    Bytes code(43, 0x90);
    const uint8_t first[] = {0xB9, 0x2C, 0x01, 0x40, 0x01, 0xC2, 0xE9, 0x17, 0x00, 0xF4};
    const uint8_t second[] = {0x43, 0x01, 0xDA, 0x49, 0x0F, 0x85, 0xDB, 0xFF, 0xEB, 0xDF};
    std::copy(std::begin(first), std::end(first), code.begin());
    std::copy(std::begin(second), std::end(second), code.begin() + 32);
    OnEveryLoop(
        {Mode::kReal, Mode::kProtected16}, 8000,
        [&](Twin& t) {
            const uint32_t base = t.a.cpu.seg[SEG_CS].base;
            const uint32_t eip = ((base + t.a.cpu.eip + 0x1000) | 0xFFF) - 15 - base;
            t.Each([&](InterpMachine& m) { m.cpu.eip = eip; });
            t.Place(code);
            ASSERT_EQ((t.CodeAddress() + 32) & 0xFFF, 16u);
        },
        [](const Dynarec& d) {
            EXPECT_GT(d.chained_transfers, 400u) << "jumps between the pages went back through the run loop";
            EXPECT_LT(d.run_loop_entries * 4, d.chained_transfers);
            // The chained entry takes the other page's fetch window itself:
            // the patched jumps lead on without the lookup by address.
            EXPECT_LT((d.chained_transfers - d.native_transfers) * 20, d.chained_transfers)
                << "each change of page went back through the lookup by address";
        });
}

// A MOV to SS opens the interrupt shadow: the block ends before the
// instruction in the shadow, which the run loop takes, and the code after
// the shadow, reached in sequence, starts a block of its own rather than
// running uncompiled up to the next transfer.
TEST(DynarecChain, CodeAfterAnInterruptShadowRunsInItsOwnBlock) {
    const Bytes code = {0xB9, 0xC8, 0x00,  // 0: mov cx,200
                        0x8C, 0xD0,        // 3: mov ax,ss
                        0x8E, 0xD0,        // 5: mov ss,ax
                        0x43,              // 7: inc bx (in the shadow)
                        0x01, 0xDA,        // 8: add dx,bx
                        0x46,              // 10: inc si
                        0x01, 0xF7,        // 11: add di,si
                        0x31, 0xFA,        // 13: xor dx,di
                        0x49,              // 15: dec cx
                        0x75, 0xF1,        // 16: jnz 3
                        0xF4};             // 18: hlt
    uint32_t start = 0;
    OnEveryLoop(
        {Mode::kReal}, 4000,
        [&](Twin& t) {
            t.Place(code);
            start = t.CodeAddress();
        },
        [&](const Dynarec& d) {
            const DynarecBlock* after = BlockAt(d, start + 8);
            ASSERT_NE(after, nullptr) << "no block looked for after the shadow";
            EXPECT_EQ(after->status, Dynarec::kCompiled);
            EXPECT_GT(d.block_instructions, 1000u);
        });
}

// Real-mode code whose MOVs to data segment registers each open the
// interrupt shadow over the next instruction: a register form, a store,
// segment loads, a jump, a flags push and a direct load run in it.
const Bytes kShadowedForms = {
    0xB9, 0xC8, 0x00,  // 0: mov cx,200
    0x8C, 0xD8,        // 3: mov ax,ds
    0x8E, 0xD8,        // 5: mov ds,ax
    0x43,              // 7: inc bx (in the shadow)
    0x01, 0xDA,        // 8: add dx,bx
    0x8E, 0xC0,        // 10: mov es,ax
    0x89, 0x17,        // 12: mov [bx],dx (in the shadow)
    0x46,              // 14: inc si
    0x8E, 0xD8,        // 15: mov ds,ax
    0x8E, 0xC0,        // 17: mov es,ax (in the shadow, opening another)
    0x01, 0xF7,        // 19: add di,si
    0x8E, 0xD8,        // 21: mov ds,ax
    0xEB, 0x00,        // 23: jmp 25 (in the shadow)
    0x31, 0xFA,        // 25: xor dx,di
    0x8E, 0xC0,        // 27: mov es,ax
    0x9C,              // 29: pushf (in the shadow)
    0x9D,              // 30: popf
    0x8E, 0xD8,        // 31: mov ds,ax
    0x89, 0xD8,        // 33: mov ax,bx (in the shadow)
    0x8C, 0xD8,        // 35: mov ax,ds
    0x8E, 0xD8,        // 37: mov ds,ax
    0x26, 0xA1, 0x10,  // 39: mov ax,es:[10h] (in the shadow)
    0x00,              //
    0x8C, 0xD8,        // 43: mov ax,ds
    0x49,              // 45: dec cx
    0x75, 0xD3,        // 46: jnz 3
    0xF4,              // 48: hlt
};

// Every loop's blocks run the instruction in the shadow, as the run loop
// would, and go on after it: the run loop sees the code's blocks once a
// pass or so, not after each of its seven shadows, and every slice stays
// in step with the interpreter. The register forms the cache holds, the
// segment load and the direct load in a shadow are translated, and the
// POPF after the shadows; the store (translated by the 486 loops), the jump
// and the flags push in the shadows run through the ordinary dispatch.
TEST(DynarecChain, InstructionsInTheShadowOfASegmentLoadRunInsideTheBlock) {
    OnEveryLoop(
        {Mode::kReal}, 4000,
        [&](Twin& t) {
            // Compiled once the decoded-instruction cache holds the forms.
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(kShadowedForms);
        },
        [&](const Dynarec& d) {
            // (Two or three a pass of the 200, less the shadows a slice's end
            // leaves to the run loop.)
            EXPECT_GT(d.interpreted_instructions, 300u) << "the shadowed instructions ran from the run loop";
            // (Three a pass; five with the register forms left to the dispatch.)
            EXPECT_LT(d.interpreted_instructions, 800u) << "the register forms in the shadow stayed interpreted";
            // (Ending at every shadow, they came back to it seven times a pass.)
            EXPECT_LT(d.run_loop_entries, 450u) << "the blocks ended at every shadow";
        });
}

// In real mode a MOV to a data segment register opens the interrupt shadow
// too. The Pentium loop's blocks take the instruction in the shadow and go
// on after it: a register form the decoded-instruction cache holds
// (compiled after the cache has filled) and a load of the accumulator from
// a direct offset are translated and count the shadow down themselves,
// another MOV to a segment register is translated and opens a shadow of
// its own, anything else runs on the ordinary path inside the block. A
// register form, a store, segment loads, a jump, a flags push and a direct
// load all stay in step with the interpreter, slice by slice, and run in
// blocks rather than from the run loop.
TEST(DynarecPentium, InstructionsInTheShadowOfASegmentLoadRunInsideTheBlock) {
    const Bytes& code = kShadowedForms;
    uint64_t interpreted[2] = {};
    for (const uint32_t threshold : {1u, 4u}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "compiled at arrival " << threshold << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, 5, Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = threshold;
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            // (Three a pass of the 200: the store, the jump and the flags push,
            // less the shadows a slice's end leaves to the run loop; POPF
            // runs translated.)
            EXPECT_GT(d.interpreted_instructions, 250u) << "the shadowed instructions ran from the run loop";
            if (slice == 300) {
                // (Ending at every shadow, they came back to it seven times a pass.)
                EXPECT_LT(d.run_loop_entries, 400u) << "the blocks ended at every shadow";
                interpreted[threshold == 4] = d.interpreted_instructions;
            }
        }
    }
    EXPECT_LT(interpreted[1] + 300, interpreted[0]) << "the register forms in the shadow stayed interpreted";
}

// Forms outside the control transfers whose Pentium count the decoded
// instruction fixes (MUL, DIV, single STOS and LODS, RCL by an immediate,
// CALL, PUSH imm, RET) are charged by blocks from facts worked out once,
// and each slice still ends with the pairing, interlock and memory-wait
// state the full accounting leaves.
TEST(DynarecPentium, FormsWithFixedCountsMatchTheFullAccounting) {
    const Bytes code = {
        0xB9, 0x1E, 0x00,  // 0: mov cx,30
        0x89, 0xCB,        // 3: mov bx,cx
        0xF7, 0x27,        // 5: mul word [bx] (its address register just written)
        0xBB, 0x07, 0x00,  // 7: mov bx,7
        0x31, 0xD2,        // 10: xor dx,dx
        0xF7, 0xF3,        // 12: div bx
        0xAB,              // 14: stosw
        0x46,              // 15: inc si (LODSW's address register, just written)
        0xAD,              // 16: lodsw
        0xC1, 0xD0, 0x03,  // 17: rcl ax,3
        0xE8, 0x05, 0x00,  // 20: call 28
        0x49,              // 23: dec cx
        0x75, 0xE9,        // 24: jnz 3
        0xF4, 0x90,        // 26: hlt
        0x68, 0x34, 0x12,  // 28: push 0x1234
        0x5A,              // 31: pop dx
        0xC3,              // 32: ret
    };
    for (const Mode mode : {Mode::kReal, Mode::kProtected16}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", slices up to " << slice << " cycles");
            Twin t(mode, 5, Timing::kPentium);
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GE(t.a.cpu.dynarec->pentium_fixed_folded, 4u) << "the forms kept the full accounting";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u);
        }
    }
}

// Forms charged from pairing facts worked out when the block is made, where
// the Pentium loop would have charged them through its full accounting:
// XLAT (with and without a segment override), PUSH of a segment register
// (one byte and 0F A0), LEAVE, PUSHA with POPA, BSWAP, and cache forms that
// run on into the next page (with 66h/67h prefixes in 16-bit code, a
// register move and a store into memory in flat 32-bit code; those, XLAT
// and single LODS, STOS and MOVS inside the straight run around them). Each runs in four places:
// first of a pair (a pairable INC after it), second of one (after an INC in
// the U pipe), after a prefixed INC, and right after an instruction that
// writes the register its address is formed from (the address interlock);
// each slice, of 1-6 cycles and of up to 300, ends where the interpreter's
// ends it.
TEST(DynarecPentium, FoldedFormsPairAsTheFullAccountingPairsThem) {
    struct FoldedForm {
        const char* what;
        Mode mode;
        Bytes setup;  // each pass, before the place's bytes
        Bytes form;
        Bytes after;        // each pass, right after the form
        Bytes agi;          // writes the register the form's address is formed from
        uint32_t into = 0;  // a form across a page's end: its bytes on the first page
        uint32_t wait = 0;  // the memory wait per access (8.8 cycles), else the twin's
    };
    const FoldedForm forms[] = {
        {"xlat", Mode::kReal, {0xBB, 0x00, 0x01}, {0xD7}, {}, {0x43}},
        {"cs xlat", Mode::kProtected16, {0xBB, 0x00, 0x01}, {0x2E, 0xD7}, {}, {0x43}},
        // (Its routine leaves before it while the table's page is not in
        // the translation cache.)
        {"xlat, paging on", Mode::kPaged32, {0xBB, 0x00, 0x01, 0x04, 0x00}, {0xD7}, {}, {0x43}},
        // jz +1 ; inc si: a jump in the run right after it, on the flags of
        // the instruction before it.
        {"xlat before a jump", Mode::kReal, {0xBB, 0x00, 0x01}, {0xD7}, {0x74, 0x01, 0x46}, {0x43}},
        {"lodsb", Mode::kReal, {}, {0xAC}, {}, {0x46}},
        {"movsw", Mode::kProtected16, {}, {0xA5}, {}, {0x46}},
        {"stosw, paging on", Mode::kPaged32, {}, {0x66, 0xAB}, {}, {0x47}},
        {"push ds", Mode::kReal, {}, {0x1E}, {0x58}, {0x89, 0xE0, 0x89, 0xC4}},
        {"push fs", Mode::kFlat32, {}, {0x0F, 0xA0}, {0x58}, {0x89, 0xE0, 0x89, 0xC4}},
        {"leave", Mode::kReal, {0x55, 0x89, 0xE5}, {0xC9}, {}, {0x89, 0xE5}},
        {"leave, flat 32-bit", Mode::kFlat32, {0x55, 0x89, 0xE5}, {0xC9}, {}, {0x89, 0xE5}},
        {"pusha", Mode::kReal, {}, {0x60}, {0x61}, {0x89, 0xE0, 0x89, 0xC4}},
        {"bswap eax", Mode::kReal, {}, {0x66, 0x0F, 0xC8}, {}, {0x66, 0x40}},
        {"cmp esi,imm32 across a page", Mode::kReal, {}, {0x66, 0x81, 0xFE, 0x00, 0x10, 0x00, 0x00}, {}, {0x46}, 3},
        {"cmp esi,imm32, one byte on the first page",
         Mode::kReal,
         {},
         {0x66, 0x81, 0xFE, 0x00, 0x10, 0x00, 0x00},
         {},
         {0x46},
         1},
        {"mov ebx,es:[4] across a page", Mode::kReal, {}, {0x26, 0x66, 0x8B, 0x1E, 0x04, 0x00}, {}, {0x43}, 4},
        {"mov eax,[ebx+esi*4] across a page", Mode::kReal, {}, {0x67, 0x66, 0x8B, 0x04, 0xB3}, {}, {0x66, 0x46}, 2},
        {"mov edi,edx across a page", Mode::kFlat32, {}, {0x89, 0xD7}, {}, {0x42}, 1},
        {"add [ebx+8],eax across a page", Mode::kFlat32, {}, {0x01, 0x43, 0x08}, {}, {0x43}, 2},
        // (The code's first touch of each page walks the tables.)
        {"add [ebx+8],eax across a page, paging on", Mode::kPaged32, {}, {0x01, 0x43, 0x08}, {}, {0x43}, 2},
        {"push fs, paging on", Mode::kPaged32, {}, {0x0F, 0xA0}, {0x58}, {0x89, 0xE0, 0x89, 0xC4}},
        // Segment loads blocks run in line outside protected mode, at the
        // waits of 0.75, 0.94 and 1.13 cycles an access (the Pentium 133's,
        // and the 166's and 200's by their clock ratios); ES read at once
        // through its new base.
        {"pop es", Mode::kReal, {0x1E}, {0x07}, {0x26, 0x8B, 0x07}, {0x89, 0xE0, 0x89, 0xC4}, 0, 0xC0},
        {"pop ds", Mode::kReal, {0x1E}, {0x1F}, {}, {0x89, 0xE0, 0x89, 0xC4}, 0, 0x120},
        {"pop fs", Mode::kReal, {0x0F, 0xA0}, {0x0F, 0xA1}, {}, {0x89, 0xE0, 0x89, 0xC4}, 0, 0xF0},
        {"les di,[bx]", Mode::kReal, {}, {0xC4, 0x3F}, {0x26, 0x8B, 0x05}, {0x43}, 0, 0xF0},
        {"lds si,[bx+2]", Mode::kReal, {0x1E}, {0xC5, 0x77, 0x02}, {0x1F}, {0x43}, 0, 0x120},
    };
    struct Place {
        const char* what;
        Bytes before;  // the agi bytes when empty
        Bytes after;
    };
    const Place places[] = {
        {"first of a pair", {0x42, 0x47}, {0x42}},
        {"second of a pair", {0x42, 0x47, 0x42}, {}},
        {"after a prefixed form", {0x66, 0x42}, {}},
        {"after its address register is written", {}, {}},
    };
    for (const FoldedForm& f : forms) {
        for (const Place& at : places) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << f.what << ", " << at.what << ", slices up to " << slice);
                Twin t(f.mode, 5, Timing::kPentium);
                if (f.wait) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = f.wait;
                // mov cx,40 ; top: setup ; before ; form ; after ; dec cx ; jnz top ; hlt
                Bytes code = {0xB9, 0x28, 0x00};
                if (Is32(f.mode)) code.insert(code.end(), {0x00, 0x00});
                const uint32_t top = uint32_t(code.size());
                code.insert(code.end(), f.setup.begin(), f.setup.end());
                const Bytes& before = at.before.empty() ? f.agi : at.before;
                code.insert(code.end(), before.begin(), before.end());
                const uint32_t form_at = uint32_t(code.size());
                code.insert(code.end(), f.form.begin(), f.form.end());
                code.insert(code.end(), f.after.begin(), f.after.end());
                code.insert(code.end(), at.after.begin(), at.after.end());
                code.insert(code.end(), {0x49, 0x75});
                code.push_back(uint8_t(int32_t(top) - int32_t(code.size() + 1)));
                code.push_back(0xF4);
                if (f.into) {
                    // The form's first byte `into` bytes before a page's end.
                    const uint32_t base = t.a.cpu.seg[SEG_CS].base;
                    const uint32_t end = (t.CodeAddress() + 0x2000) & ~0xFFFu;
                    t.Each([&](InterpMachine& m) {
                        m.cpu.eip = end - f.into - form_at - base;
                        m.cpu.fetch.length = 0;
                    });
                }
                t.Place(code);
                t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                const Dynarec& d = *t.a.cpu.dynarec;
                if (f.into)
                    EXPECT_GT(d.pentium_crossing_folded, 0u) << "the crossing form kept the full accounting";
                else
                    EXPECT_GT(d.pentium_fixed_folded, 0u) << "the form kept the full accounting";
                EXPECT_GT(d.block_instructions, 100u);
            }
        }
    }
}

// A single STOSB in a straight run stores into the block's own bytes: the
// INC right after it becomes INC DX and INC BX by turns. The block is left
// after the store, the run's members before it charged, the new byte runs,
// and each slice ends as the interpreter's does.
TEST(DynarecPentium, AStringStoreIntoTheBlockLeavesItsRunAfterIt) {
    for (const uint32_t slice : {6u, 300u}) {
        SCOPED_TRACE(testing::Message() << "slices up to " << slice);
        Twin t(Mode::kReal, 5, Timing::kPentium);
        const uint32_t ip = t.a.cpu.eip;
        Bytes code = {0xB9, 0x28, 0x00,  // 0: mov cx,40
                      0x0E, 0x07,        // 3: push cs ; pop es
                      0xB0, 0x43,        // 5: mov al,43h
                      0xBF};             // 7: mov di,ip+14
        Word(code, ip + 14);
        code.insert(code.end(), {0x34, 0x01,  // 10: xor al,1
                                 0x43,        // 12: inc bx
                                 0xAA,        // 13: stosb
                                 0x42,        // 14: inc dx (or inc bx)
                                 0x49,        // 15: dec cx
                                 0x75, 0xF5,  // 16: jnz 7
                                 0xF4});      // 18: hlt
        t.Place(code);
        t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 60u);
    }
}

// Ends an x87 loop's code p: JNZ back to loop, HLT, padding to 8 bytes;
// then the 16-bit immediate at data_at names the data that follows (at
// base + its place), which the function answers.
uint32_t EndX87Loop(Bytes& p, size_t loop, size_t data_at, uint32_t base) {
    p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
    p.push_back(0xF4);  // hlt
    while (p.size() % 8) p.push_back(0x90);
    const uint32_t data = base + uint32_t(p.size());
    p[data_at] = uint8_t(data);
    p[data_at + 1] = uint8_t(data >> 8);
    return data;
}

// A loop whose code starts under the control word at data+26 and whose
// FLDCW of cs:[bx+si+24] loads another (data+24) and that one by turns (BX
// 0 and 2): its start (FNINIT, that FLDCW, `sums` FLDZ, BX 0, CX 40 passes,
// SI the data), the places of the start's operand and of the data's offset.
struct AlternatingControlLoop {
    Bytes code;
    size_t start_control_at = 0, data_at = 0;
};
AlternatingControlLoop StartAlternatingControlLoop(unsigned sums) {
    AlternatingControlLoop l;
    Bytes& p = l.code;
    p = {0xDB, 0xE3,         // fninit
         0x2E, 0xD9, 0x2E};  // fldcw cs:[data+26]
    l.start_control_at = p.size();
    Word(p, 0);
    for (unsigned i = 0; i < sums; ++i) p.insert(p.end(), {0xD9, 0xEE});  // fldz
    p.insert(p.end(), {0x31, 0xDB,                                        // xor bx,bx
                       0xB9, 0x28, 0x00});                                // mov cx,40
    p.push_back(0xBE);                                                    // mov si,data
    l.data_at = p.size();
    Word(p, 0);
    return l;
}
// Its end (EndX87Loop) and data: the binary64 values from data on, then
// `second` and `first`.
void EndAlternatingControlLoop(AlternatingControlLoop& l, size_t loop, uint32_t base,
                               std::initializer_list<uint64_t> values, uint16_t first, uint16_t second) {
    Bytes& p = l.code;
    const uint32_t data = EndX87Loop(p, loop, l.data_at, base);
    p[l.start_control_at] = uint8_t(data + 26);
    p[l.start_control_at + 1] = uint8_t((data + 26) >> 8);
    for (const uint64_t v : values)
        for (int k = 0; k < 8; ++k) p.push_back(uint8_t(v >> (8 * k)));
    Word(p, second);
    Word(p, first);
}

// Such a loop ran its x87 forms in runs, and its last pass loaded `first`.
void ExpectAlternatingControlRan(Twin& t, uint16_t first) {
    const Dynarec& d = *t.a.cpu.dynarec;
    EXPECT_GT(d.pentium_run_x87, 4u) << "no x87 form joined a run";
    EXPECT_GT(d.block_instructions, 200u);
    EXPECT_EQ(t.b.cpu.fpu->control_word, first | 0x40);
}

// Runs code(its start EIP) on Pentium twins with integrated x87 units, in
// real and 16-bit protected mode, in slices of up to 6 cycles and up to 300
// (long_slices of those), then check(twins, AX before the run).
void RunX87Twins(const std::function<Bytes(uint32_t)>& code, int long_slices,
                 const std::function<void(Twin&, uint32_t)>& check, const std::function<void(Twin&)>& prepare = {}) {
    for (const Mode mode : {Mode::kReal, Mode::kProtected16}) {
        // A handler the code needs is a real-mode one.
        if (prepare && mode != Mode::kReal) continue;
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", slices up to " << slice << " cycles");
            Twin t(mode, 5, Timing::kPentium);
            Fpu units[2];
            int i = 0;
            t.Each([&](InterpMachine& m) {
                units[i].SetInitialState(1);
                m.cpu.fpu = &units[i++];
                m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
            });
            if (prepare) prepare(t);
            t.Place(code(t.a.cpu.eip));
            const uint32_t ax = t.a.cpu.regs[0];
            t.RunAndCompare(slice == 6 ? 4000 : long_slices, slice);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            check(t, ax);
        }
    }
}

// The x87 register moves that neither wait for the unit nor leave it busy
// (FLD1, FLDZ, FXCH, FLD ST(i), FSTP ST(i)) beside an FADD that waits, and
// CALL through a register and through memory: blocks charge them from
// their entries' pairing facts with no pipeline record before them, and
// each slice still ends where the full accounting ends it (FXCH pairing
// with the FADD before it, the memory wait of the calls' accesses, the
// address interlock of CALL [BX] right after BX was written).
TEST(DynarecPentium, X87MovesAndIndirectCallsMatchTheFullAccounting) {
    const auto code = [](uint32_t base) {
        Bytes b = {0xDB, 0xE3,         // 0: fninit
                   0xB9, 0x1E, 0x00};  // 2: mov cx,30
        b.push_back(0xBE);             // 5: mov si,base+37
        Word(b, base + 37);
        b.insert(b.end(), {0xD9, 0xE8,    // 8: fld1
                           0xD9, 0xEE,    // 10: fldz
                           0xD8, 0xC1,    // 12: fadd st0,st1
                           0xD9, 0xC9,    // 14: fxch st1
                           0xD9, 0xC1,    // 16: fld st1
                           0xDD, 0xD9,    // 18: fstp st1
                           0xDD, 0xD8,    // 20: fstp st0
                           0xDD, 0xD8,    // 22: fstp st0
                           0xFF, 0xD6});  // 24: call si
        b.push_back(0xBB);                // 26: mov bx,base+40
        Word(b, base + 40);
        b.insert(b.end(), {0x2E, 0xFF, 0x17,  // 29: call cs:[bx]
                           0x49,              // 32: dec cx
                           0x75, 0xE1,        // 33: jnz 8
                           0xF4, 0x90,        // 35: hlt
                           0x40,              // 37: inc ax
                           0xC3, 0x90});      // 38: ret
        Word(b, base + 37);                   // 40: the called address
        return b;
    };
    RunX87Twins(code, 200, [](Twin& t, uint32_t ax) {
        EXPECT_EQ(t.a.cpu.regs[0] & 0xFFFF, (ax + 60) & 0xFFFF) << "both calls ran each pass";
        const Dynarec& d = *t.a.cpu.dynarec;
        EXPECT_GE(d.pentium_fixed_folded, 7u) << "the x87 moves kept the full accounting";
        EXPECT_GE(d.pentium_controls_folded, 2u) << "the indirect calls kept the full accounting";
        EXPECT_GT(d.block_instructions, 200u);
    });
}

// The x87 memory moves that wait for the unit (FLD, FILD, FST and FSTP of
// memory) right after an FDIV and an FSQRT that leave it busy: blocks charge
// them from their pairing facts and the accounting's wait, and each slice
// still ends where the full accounting ends it. The division and the root
// find the unit idle or busy by turns, and how long they leave it busy
// depends on the precision control: at 24, 53 and 64 bits.
TEST(DynarecPentium, X87MemoryMovesWaitAsTheFullAccountingWaits) {
    for (const uint16_t control : {0x037F, 0x027F, 0x007F}) {
        SCOPED_TRACE(testing::Message() << "control " << std::hex << control);
        const auto code = [control](uint32_t base) {
            Bytes b = {0xDB, 0xE3,         // 0: fninit
                       0xB9, 0x1E, 0x00};  // 2: mov cx,30
            b.push_back(0xBE);             // 5: mov si,base+40
            Word(b, base + 40);
            b.insert(b.end(), {0x2E, 0xD9, 0x6C, 0x04,  // 8: fldcw cs:[si+4]
                               0xD9, 0xE8,              // 12: fld1
                               0xD9, 0x04,              // 14: fld dword [si] (4.0)
                               0xD8, 0xF1,              // 16: fdiv st0,st1 (the unit busy)
                               0xDD, 0x54, 0x08,        // 18: fst qword [si+8]
                               0xDF, 0x44, 0x10,        // 21: fild word [si+16] (3)
                               0xD9, 0x5C, 0x14,        // 24: fstp dword [si+20]
                               0xD9, 0xFA,              // 27: fsqrt (the unit busy)
                               0xDD, 0x5C, 0x18,        // 29: fstp qword [si+24]
                               0xD9, 0x5C, 0x20,        // 32: fstp dword [si+32]
                               0x49,                    // 35: dec cx
                               0x75, 0xE6,              // 36: jnz 12
                               0xF4});                  // 38: hlt
            b.resize(40, 0x90);
            b.insert(b.end(), {0x00, 0x00, 0x80, 0x40});                   // 40: 4.0
            b.insert(b.end(), {uint8_t(control), uint8_t(control >> 8)});  // 44: the control word
            b.resize(56, 0);
            b.insert(b.end(), {0x03, 0x00});  // 56: 3
            b.resize(80, 0);
            return b;
        };
        // The unit's waits make the passes long: more slices of up to 300 cycles.
        RunX87Twins(code, 2000, [](Twin& t, uint32_t) {
            EXPECT_EQ(t.a.cpu.fpu->tag_word, 0xFFFF);
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GE(d.pentium_fixed_folded, 7u) << "the x87 moves kept the full accounting";
            EXPECT_GT(d.block_instructions, 200u);
        });
    }
}

// A loop of x87 forms scheduled as a Pentium compiler schedules them (two
// running sums, FXCH pairing with the FMUL before it, FCOM, FNSTSW AX)
// among integer forms, `before` emitted at the loop's start; its doubles
// a, b and c at `data`.
Bytes X87RunLoop(uint32_t base, const Bytes& before, uint64_t a, uint64_t b, uint64_t c) {
    Bytes p = {0xDB, 0xE3,         // fninit
               0xD9, 0xEE,         // fldz
               0xD9, 0xEE,         // fldz
               0xB9, 0x28, 0x00};  // mov cx,40
    p.push_back(0xBE);             // mov si,data
    const size_t data_at = p.size();
    Word(p, 0);
    const size_t loop = p.size();
    p.insert(p.end(), before.begin(), before.end());
    p.insert(p.end(), {0x2E, 0xDD, 0x04,        // fld qword cs:[si]     a s0 s1
                       0x2E, 0xDD, 0x44, 0x08,  // fld qword cs:[si+8]   b a s0 s1
                       0xD8, 0xC9,              // fmul st0,st1
                       0xDE, 0xC2,              // faddp st2,st0         a s0' s1
                       0x2E, 0xDD, 0x44, 0x10,  // fld qword cs:[si+16]  c a s0' s1
                       0xD8, 0xC9,              // fmul st0,st1
                       0xD9, 0xCB,              // fxch st3              s1 a s0' ac
                       0xDE, 0xC3,              // faddp st3,st0         a s0' s1'
                       0x2E, 0xDC, 0x4C, 0x08,  // fmul qword cs:[si+8]
                       0xD8, 0xD1,              // fcom st1
                       0xDF, 0xE0,              // fnstsw ax
                       0xDD, 0xD8,              // fstp st0           s0' s1'
                       0xD9, 0xC9,              // fxch st1
                       0x01, 0xC8,              // add ax,cx
                       0x49,                    // dec cx
                       0x75});                  // jnz loop
    p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
    p.push_back(0xF4);  // hlt
    while (p.size() % 8) p.push_back(0x90);
    p[data_at] = uint8_t(base + p.size());
    p[data_at + 1] = uint8_t((base + p.size()) >> 8);
    for (const uint64_t v : {a, b, c})
        for (int k = 0; k < 8; ++k) p.push_back(uint8_t(v >> (8 * k)));
    return p;
}

// x87 forms join the Pentium's straight runs charged at once: each slice
// ends where the full accounting ends it and the unit's state (stack, tag
// word, status word, C0-C3, the pointers) is the interpreter's after it,
// also where a member cannot run its fast path (a denormal or NaN operand,
// a stack overflow) and leaves the run before it, and where the unit is
// still busy at the run's start (an FDIVP just before it).
TEST(DynarecPentium, X87FormsInStraightRunsMatchTheFullAccounting) {
    constexpr uint64_t kOneAndAHalf = 0x3FF8000000000000ull, kQuarter = 0x3FD0000000000000ull,
                       kThree = 0x4008000000000000ull, kDenormal = 1, kQuietNan = 0x7FF8000000000000ull;
    const struct {
        const char* what;
        Bytes before;
        uint64_t b;
        // Whether most passes run their fast paths (after the overflow none does).
        bool compiled;
    } cases[] = {
        {"ordinary operands", {}, kQuarter, true},
        {"a denormal operand", {}, kDenormal, true},
        {"a NaN operand", {}, kQuietNan, true},
        {"a stack that overflows", {0xD9, 0xE8}, kQuarter, false},                       // fld1, never popped
        {"the unit busy at the run's start", {0xD9, 0xE8, 0xDE, 0xF9}, kQuarter, true},  // fld1; fdivp st1,st0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunX87Twins([&](uint32_t base) { return X87RunLoop(base, c.before, kOneAndAHalf, c.b, kThree); }, 600,
                    [&](Twin& t, uint32_t) {
                        const Dynarec& d = *t.a.cpu.dynarec;
                        EXPECT_GT(d.pentium_run_x87, 4u) << "no x87 form joined a run";
                        if (c.compiled) {
                            EXPECT_GT(d.block_instructions, 200u);
                        }
                    });
    }
}

// A loop whose straight run of x87 forms moves the stack one register a
// pass (`run`, with `depth` FLD1 before the loop and the control word
// `control`), so that its start finds the tags it needs for some passes and
// then not: the member that faults first (the run's first, a middle or its
// last) raises the stack fault from the one by one way.
Bytes X87StackLoop(uint32_t base, unsigned depth, const Bytes& run, uint16_t control) {
    Bytes p = {0xDB, 0xE3, 0x2E, 0xD9, 0x2E};  // fninit ; fldcw cs:[cw]
    const size_t control_at = p.size();
    Word(p, 0);
    for (unsigned k = 0; k < depth; ++k) p.insert(p.end(), {0xD9, 0xE8});  // fld1
    p.insert(p.end(), {0xB9, 0x0C, 0x00});                                 // mov cx,12
    const size_t loop = p.size();
    p.push_back(0x43);  // inc bx
    p.insert(p.end(), run.begin(), run.end());
    p.insert(p.end(), {0x49,    // dec cx
                       0x75});  // jnz loop
    p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
    p.push_back(0xF4);  // hlt
    p[control_at] = uint8_t(base + p.size());
    p[control_at + 1] = uint8_t((base + p.size()) >> 8);
    Word(p, control);
    return p;
}

// A run whose start checks the tags its members need (and lets them skip
// their own): where the check fails the run goes the one by one way from its
// start, and the stack fault comes at the interpreter's instruction with its
// state (C1, the tag word, SF, IE and ES, the masked response's QNaN), each
// slice ending where the full accounting ends it. Overflow and underflow at
// the run's first, a middle and its last member; IE masked, and unmasked
// with a #MF handler that clears it.
TEST(DynarecPentium, X87RunsCheckTheirTagsOnceAndFaultAsTheInterpreter) {
    const Bytes fld1 = {0xD9, 0xE8}, fld_st0 = {0xD9, 0xC0}, fmul_st0 = {0xD8, 0xC8}, fadd_st1 = {0xD8, 0xC1},
                faddp = {0xDE, 0xC1}, fxch = {0xD9, 0xC9}, fstp_st0 = {0xDD, 0xD8}, mov_ax = {0x89, 0xD8};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& x : parts) b.insert(b.end(), x.begin(), x.end());
        return b;
    };
    const struct {
        const char* what;
        unsigned depth;
        Bytes run;
    } cases[] = {
        // One more register a pass: full after seven passes.
        {"overflow at the first member", 1, join({fld1, mov_ax, fmul_st0, fadd_st1})},
        {"overflow at a middle member", 1, join({fmul_st0, fld_st0, mov_ax, fadd_st1})},
        {"overflow at the last member", 1, join({fmul_st0, mov_ax, fadd_st1, fld1})},
        // One fewer a pass: empty after eight.
        {"underflow at the first member", 8, join({fxch, mov_ax, faddp, fmul_st0})},
        {"underflow at a middle member", 8, join({fmul_st0, faddp, mov_ax, fld1, fstp_st0})},
        {"underflow at the last member", 8, join({fld1, fstp_st0, mov_ax, fmul_st0, faddp})},
    };
    for (const bool unmasked : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (unmasked ? ", IE unmasked" : ", IE masked"));
            const uint16_t control = unmasked ? 0x037E : 0x037F;
            RunX87Twins([&](uint32_t base) { return X87StackLoop(base, c.depth, c.run, control); }, 600,
                        [&](Twin& t, uint32_t) {
                            const Dynarec& d = *t.a.cpu.dynarec;
                            EXPECT_GT(d.pentium_run_x87, 2u) << "no x87 form joined a run";
                            // The fault came, with its status bits (unmasked, the
                            // handler clears them).
                            const Fpu& f = *t.b.cpu.fpu;
                            if (!unmasked) {
                                EXPECT_EQ(f.status_word & 0x41, 0x41) << "no masked stack fault";
                            }
                        },
                        unmasked ? std::function<void(Twin&)>([](Twin& t) {
                            RealHandler(t, 16, {0xDB, 0xE2});
                        })
                                 : std::function<void(Twin&)>());
        }
    }
}

// A run that keeps TOP from pass to pass, its start knowing TOP and so the
// physical registers whose tags it checks (ST(7) empty for its push, ST(0)
// and ST(1) in use), at TOPs where those registers wrap past register 7;
// once, mid-loop, code outside the run frees ST(1), fills ST(7) or moves TOP
// either way, and every later pass finds its start's check failing (the
// stack faults, masked, as the interpreter's) or passing again, in
// lockstep.
TEST(DynarecPentium, X87RunsCheckTheirTagsAtTheTopTheyWereMadeFor) {
    const struct {
        const char* what;
        Bytes disturb;
    } cases[] = {
        {"nothing", {}},
        {"ST(1) freed", {0xDD, 0xC1}},               // ffree st1
        {"ST(7) filled", {0xD9, 0xE8, 0xD9, 0xF7}},  // fld1 ; fincstp
        {"TOP moved down", {0xD9, 0xF6}},            // fdecstp
        {"TOP moved up", {0xD9, 0xF7}},              // fincstp
    };
    for (const unsigned depth : {2u, 3u, 6u, 7u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", TOP " << (8 - depth) << " at the loop");
            const auto code = [&](uint32_t) {
                Bytes p = {0xDB, 0xE3,                                                 // fninit
                           0xB9, 0x28, 0x00};                                          // mov cx,40
                for (unsigned k = 0; k < depth; ++k) p.insert(p.end(), {0xD9, 0xE8});  // fld1
                const size_t loop = p.size();
                p.insert(p.end(), {0xD9, 0xE8,        // fld1
                                   0xD8, 0xCA,        // fmul st0,st2
                                   0xDE, 0xC1,        // faddp st1,st0
                                   0x49,              // dec cx
                                   0x74, 0x00,        // jz done
                                   0x83, 0xF9, 0x14,  // cmp cx,20
                                   0x75});            // jne loop
                const size_t done_at = loop + 8;
                p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
                p.insert(p.end(), c.disturb.begin(), c.disturb.end());
                p.push_back(0xEB);  // jmp loop
                p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
                p[done_at] = uint8_t(p.size() - (done_at + 1));
                p.push_back(0xF4);  // hlt
                return p;
            };
            RunX87Twins(code, 600, [&](Twin& t, uint32_t) {
                EXPECT_GT(t.a.cpu.dynarec->pentium_run_x87, 2u) << "no x87 form joined a run";
            });
        }
    }
}

// A run of x87 arithmetic with an FLDCW in its middle that loads one of two
// control words by turns: each pass's start finds the other word than the
// pass before, so the run's start sees the word the block was made under
// only every other pass (else the one by one way runs it), and the members
// after the FLDCW run under the word it loaded. The sums, their rounding,
// C1 and PE are the interpreter's, each slice ending where the full
// accounting ends it. The run's start keeps whether its word lets the
// members before the FLDCW round in integer code: not under the reserved
// precision.
TEST(DynarecPentium, X87RunsFollowTheControlWordAsTheInterpreter) {
    constexpr uint64_t kThird = 0x3FD5555555555555ull, kTenth = 0x3FB999999999999Aull,
                       kSevenTenths = 0x3FE6666666666666ull;
    const struct {
        const char* what;
        uint16_t first, second;
    } cases[] = {
        {"one word throughout", 0x027F, 0x027F},
        {"53 and 24 bits to nearest", 0x027F, 0x007F},
        {"64 bits to nearest and 53 bits up", 0x037F, 0x0A7F},
        {"24 bits toward zero and 64 bits down", 0x0C7F, 0x077F},
        {"the reserved precision and 53 bits to nearest", 0x017F, 0x027F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto code = [&](uint32_t base) {
            AlternatingControlLoop l = StartAlternatingControlLoop(2);  // s0 s1
            Bytes& p = l.code;
            const size_t loop = p.size();
            p.insert(p.end(), {0x2E, 0xDD, 0x04,        // fld qword cs:[si]       a s0 s1
                               0x2E, 0xDC, 0x4C, 0x08,  // fmul qword cs:[si+8]    ab s0 s1
                               0xDE, 0xC1,              // faddp st1,st0           s0' s1
                               0x2E, 0xD9, 0x68, 0x18,  // fldcw cs:[bx+si+24]
                               0x2E, 0xDD, 0x44, 0x10,  // fld qword cs:[si+16]    c s0' s1
                               0xD8, 0xC9,              // fmul st0,st1
                               0xDE, 0xC2,              // faddp st2,st0           s0' s1'
                               0xD9, 0xC9,              // fxch st1                s1' s0'
                               0x83, 0xF3, 0x02,        // xor bx,2
                               0x49,                    // dec cx
                               0x75});                  // jnz loop
            EndAlternatingControlLoop(l, loop, base, {kThird, kTenth, kSevenTenths}, c.first, c.second);
            return l.code;
        };
        RunX87Twins(code, 600, [&](Twin& t, uint32_t) { ExpectAlternatingControlRan(t, c.first); });
    }
}

// A run's arithmetic rounds in line at the precision the block was made
// under and in other code at any other: sums and products whose rounding at
// 24 or 53 bits is a tie kept even, an odd tie rounded up or a carry out of
// the significand, under one control word on every pass, or under two by
// turns (a FLDCW after the run's kept members sets the next pass's), match
// the interpreter in lockstep.
TEST(DynarecPentium, X87RunsRoundAtThePrecisionTheyWereMadeForAndAtAnyOther) {
    constexpr uint64_t kOne = 0x3FF0000000000000ull, kOneAndAHalf = 0x3FF8000000000000ull,
                       kHalfAt53 = 0x3CA0000000000000ull, kHalfAt24 = 0x3E70000000000000ull;
    constexpr uint16_t k24 = 0x007F, k53 = 0x027F, k64 = 0x037F, k53Up = 0x0A7F;
    const struct {
        const char* what;
        uint64_t a, b, c;  // binary64: s += (a + b) * c on each pass
        uint16_t first, second;
    } cases[] = {
        {"53 bits: a tie kept even", kOne, kHalfAt53, kOneAndAHalf, k53, k53},
        {"53 bits: odd ties up, in the sum and the product", 0x3FF0000000000001ull, kHalfAt53, kOneAndAHalf, k53, k53},
        {"53 bits: a carry out of the sum", 0x3FFFFFFFFFFFFFFFull, kHalfAt53, kOneAndAHalf, k53, k53},
        {"24 bits: a tie kept even", kOne, kHalfAt24, kOneAndAHalf, k24, k24},
        {"24 bits: odd ties up, in the sum and the product", 0x3FF0000010000000ull, kHalfAt24, kOneAndAHalf, k24, k24},
        {"24 bits: a carry out of the sum", 0x3FFFFFFFE0000000ull, kHalfAt24, kOneAndAHalf, k24, k24},
        {"64 bits: the 53-bit tie exact", 0x3FF0000000000001ull, kHalfAt53, kOneAndAHalf, k64, k64},
        {"53 and 24 bits by turns", 0x3FF0000010000001ull, kHalfAt24, kOneAndAHalf, k53, k24},
        {"24 and 64 bits by turns", 0x3FF0000010000000ull, kHalfAt24, kOneAndAHalf, k24, k64},
        {"64 and 53 bits by turns", 0x3FF0000000000001ull, kHalfAt53, kOneAndAHalf, k64, k53},
        {"53 bits to nearest and up by turns", 0x3FF0000000000001ull, kHalfAt53, kOneAndAHalf, k53, k53Up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto code = [&](uint32_t base) {
            AlternatingControlLoop l = StartAlternatingControlLoop(1);  // s
            Bytes& p = l.code;
            const size_t loop = p.size();
            p.insert(p.end(), {0x2E, 0xDD, 0x04,        // fld qword cs:[si]       a s
                               0x2E, 0xDC, 0x44, 0x08,  // fadd qword cs:[si+8]    a+b s
                               0x2E, 0xDD, 0x44, 0x10,  // fld qword cs:[si+16]    c a+b s
                               0xD8, 0xC9,              // fmul st0,st1            (a+b)c a+b s
                               0xDE, 0xC2,              // faddp st2,st0           a+b s'
                               0xDD, 0xD8,              // fstp st0                s'
                               0x2E, 0xD9, 0x68, 0x18,  // fldcw cs:[bx+si+24]
                               0x83, 0xF3, 0x02,        // xor bx,2
                               0x49,                    // dec cx
                               0x75});                  // jnz loop
            EndAlternatingControlLoop(l, loop, base, {c.a, c.b, c.c}, c.first, c.second);
            return l.code;
        };
        RunX87Twins(code, 600, [&](Twin& t, uint32_t) { ExpectAlternatingControlRan(t, c.first); });
    }
}

// A run whose members record the instruction pointer around a form that
// clears it (FNINIT) or loads it (FLDENV of an environment FNSTENV stored,
// which in real mode holds no selector): the members after that form store
// the pointer's selector again, as the interpreter's routine does, though
// those before it had stored the same CS.
TEST(DynarecPentium, X87RunsRecordThePointerAgainAfterAFormThatChangesIt) {
    const struct {
        const char* what;
        Bytes form;  // the environment: at DS: the code's end
    } cases[] = {
        {"FNINIT", {0xDB, 0xE3}},
        {"FNSTENV and FLDENV", {0xD9, 0x36, 0, 0, 0xD9, 0x26, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto code = [&](uint32_t base) {
            Bytes p = {0xDB, 0xE3,         // fninit
                       0xB9, 0x28, 0x00};  // mov cx,40
            const size_t loop = p.size();
            p.insert(p.end(), {0xD9, 0xE8,    // fld1         (records the pointer)
                               0xD8, 0xC0,    // fadd st0,st0
                               0xDD, 0xD8});  // fstp st0
            const size_t form_at = p.size();
            p.insert(p.end(), c.form.begin(), c.form.end());
            p.insert(p.end(), {0xD9, 0xEE,  // fldz         (records it again)
                               0xDD, 0xD8,  // fstp st0
                               0x49,        // dec cx
                               0x75});      // jnz loop
            p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
            p.push_back(0xF4);  // hlt
            while (p.size() % 16) p.push_back(0x90);
            const uint32_t env = base + uint32_t(p.size());
            if (c.form.size() > 2) {
                for (const size_t at : {form_at + 2, form_at + 6}) {
                    p[at] = uint8_t(env);
                    p[at + 1] = uint8_t(env >> 8);
                }
            }
            p.resize(p.size() + 32, 0);
            return p;
        };
        RunX87Twins(code, 600, [&](Twin& t, uint32_t) {
            EXPECT_GT(t.a.cpu.dynarec->pentium_run_x87, 4u) << "no x87 form joined a run";
            EXPECT_EQ(t.a.cpu.fpu->instruction_selector, t.a.cpu.seg[SEG_CS].selector);
        });
    }
}

// A run's memory members name their operands through CS and DS by turns,
// and DS twice in a row: each records its own segment's selector in the
// operand pointer, as the interpreter's routine does, though a member before
// it of the other segment recorded one already.
TEST(DynarecPentium, X87RunsRecordEachOperandsSegment) {
    const auto code = [](uint32_t base) {
        Bytes p = {0xDB, 0xE3,         // fninit
                   0xB9, 0x28, 0x00};  // mov cx,40
        p.push_back(0xBE);             // mov si,data
        const size_t data_at = p.size();
        Word(p, 0);
        const size_t loop = p.size();
        p.insert(p.end(), {0xDD, 0x04,              // fld qword [si]
                           0x2E, 0xDC, 0x4C, 0x08,  // fmul qword cs:[si+8]
                           0xDC, 0x04,              // fadd qword [si]
                           0xDC, 0x0C,              // fmul qword [si]
                           0x2E, 0xDC, 0x04,        // fadd qword cs:[si]
                           0xDD, 0xD8,              // fstp st0
                           0x49,                    // dec cx
                           0x75});                  // jnz loop
        EndX87Loop(p, loop, data_at, base);
        for (const uint64_t v : {0x3FF8000000000000ull, 0x4004000000000000ull})
            for (int k = 0; k < 8; ++k) p.push_back(uint8_t(v >> (8 * k)));
        return p;
    };
    RunX87Twins(code, 600, [](Twin& t, uint32_t) {
        EXPECT_GT(t.a.cpu.dynarec->pentium_run_x87, 4u) << "no x87 form joined a run";
        EXPECT_EQ(t.a.cpu.fpu->data_selector, t.a.cpu.seg[SEG_CS].selector) << "the last operand's segment";
    });
}

// A JNZ near whose target, in another block, is rewritten between its
// passes (INC EAX with its operand-size prefix becomes NOP ; INC AX, one
// component fewer): the component count of the target that every jump
// leaves for the timing models follows the bytes there now, on every
// timing set-up.
TEST(DynarecChain, JumpsCountTheTargetAsItIsNow) {
    OnEveryLoop(
        {Mode::kReal}, 3000,
        [](Twin& t) {
            const uint32_t base = t.a.cpu.eip;
            Bytes code = {0xB9, 0x0A, 0x00,   // 0: mov cx,10
                          0xBB, 0x06, 0x00,   // 3: mov bx,6
                          0x66, 0x40,         // 6: inc eax (90 40: nop ; inc ax)
                          0xE2, 0xFC,         // 8: loop 6
                          0x2E, 0x80, 0x36};  // 10: xor byte cs:[base+6],0F6h
            Word(code, base + 6);
            code.insert(code.end(), {0xF6,                    //
                                     0xB9, 0x0A, 0x00,        // 16: mov cx,10
                                     0x4B,                    // 19: dec bx
                                     0x0F, 0x85, 0xEE, 0xFF,  // 20: jnz near 6
                                     0xF4});                  // 24: hlt
            t.Place(code);
        },
        [](const Dynarec& d) { EXPECT_GT(d.block_instructions, 50u); });
}

namespace {

// A loop of memory, stack and register forms in 16-bit code.
Bytes MixedRun16(uint32_t) {
    return Fixed({0xB9, 0x40, 0x00,  // 0: mov cx,64
                  0x8B, 0x04,        // 3: mov ax,[si]
                  0x03, 0x45, 0x02,  // 5: add ax,[di+2]
                  0x89, 0x47, 0x04,  // 8: mov [bx+4],ax
                  0x50,              // 11: push ax
                  0x5A,              // 12: pop dx
                  0x42,              // 13: inc dx
                  0x01, 0x54, 0x06,  // 14: add [si+6],dx
                  0x83, 0xC6, 0x02,  // 17: add si,2
                  0x49,              // 20: dec cx
                  0x75, 0xEC,        // 21: jnz 3
                  0xF4});            // 23: hlt
}

// 0: mov cx,64 and 3: mov di,at, then the loop from offset 6: the
// programs that write into their own bytes through CS:DI.
Bytes LoopWritingAt(uint32_t at, std::initializer_list<uint8_t> loop) {
    Bytes b = {0xB9, 0x40, 0x00, 0xBF};
    Word(b, at);
    b.insert(b.end(), loop);
    return b;
}

// Straight runs of register, memory and stack forms in loops of the
// Pentium loop's blocks, whose charges a block takes at once, and the exits
// from inside such a run: a word read across a page's end (every other
// pass), which the fast path leaves to the ordinary dispatch, and a write
// into the block's own bytes (the same bytes again), after which the block
// is left.
const ProgramCase kRunCases[] = {
    {"memory, stack and register forms", Mode::kReal, MixedRun16},
    {"memory, stack and register forms, 16-bit protected mode", Mode::kProtected16, MixedRun16},
    {"memory, stack and register forms, flat 32-bit", Mode::kFlat32,
     [](uint32_t) {
         return Fixed({0xB9, 0x40, 0x00, 0x00, 0x00,  // 0: mov ecx,64
                       0x8B, 0x06,                    // 5: mov eax,[esi]
                       0x03, 0x47, 0x02,              // 7: add eax,[edi+2]
                       0x89, 0x43, 0x04,              // 10: mov [ebx+4],eax
                       0x50,                          // 13: push eax
                       0x5A,                          // 14: pop edx
                       0x42,                          // 15: inc edx
                       0x01, 0x56, 0x06,              // 16: add [esi+6],edx
                       0x83, 0xC6, 0x04,              // 19: add esi,4
                       0x49,                          // 22: dec ecx
                       0x75, 0xEC,                    // 23: jnz 5
                       0xF4});                        // 25: hlt
     }},
    // The run's start reached every other pass after MOV SI,SI paired with
    // a JMP (SI interlocks the run's first address) and after MOV BX,BX
    // paired with a JMP: the same pairing record, another interlock mask.
    {"a start reached with two interlock masks", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x40, 0x00,  // 0: mov cx,64
                       0xF6, 0xC1, 0x01,  // 3: test cl,1
                       0x75, 0x12,        // 6: jnz 26
                       0x89, 0xF6,        // 8: mov si,si
                       0xEB, 0x02,        // 10: jmp 14
                       0xF4, 0x90,        // 12: hlt; nop
                       0x8B, 0x04,        // 14: mov ax,[si]
                       0x03, 0x44, 0x02,  // 16: add ax,[si+2]
                       0x50,              // 19: push ax
                       0x5A,              // 20: pop dx
                       0x49,              // 21: dec cx
                       0x75, 0xEB,        // 22: jnz 3
                       0xEB, 0xF2,        // 24: jmp 12
                       0x89, 0xDB,        // 26: mov bx,bx
                       0xEB, 0xF0});      // 28: jmp 14
     }},
    {"a read across a page's end in the middle of the run", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x40, 0x00,  // 0: mov cx,64
                       0xBB, 0xFE, 0x1F,  // 3: mov bx,1FFEh
                       0x50,              // 6: push ax
                       0x8B, 0x17,        // 7: mov dx,[bx]
                       0x03, 0x47, 0x02,  // 9: add ax,[bx+2]
                       0x83, 0xF3, 0x01,  // 12: xor bx,1
                       0x5A,              // 15: pop dx
                       0x01, 0xD0,        // 16: add ax,dx
                       0x49,              // 18: dec cx
                       0x75, 0xF1,        // 19: jnz 6
                       0xF4});            // 21: hlt
     }},
    {"a write into the block's own bytes in the middle of the run", Mode::kReal,
     [](uint32_t base) {
         return LoopWritingAt(base + 8, {0x50,              // 6: push ax
                                         0x2E, 0x8B, 0x05,  // 7: mov ax,cs:[di]
                                         0x2E, 0x89, 0x05,  // 10: mov cs:[di],ax
                                         0x58,              // 13: pop ax
                                         0x40,              // 14: inc ax
                                         0x01, 0x04,        // 15: add [si],ax
                                         0x49,              // 17: dec cx
                                         0x75, 0xF2,        // 18: jnz 6
                                         0xF4});            // 20: hlt
     }},
    // The forms blocks decode themselves in the same runs: moves between
    // the accumulator and a direct offset, LEA, shifts by 1 and by CL, TEST,
    // MOV r/m,imm and INC of memory.
    {"forms the blocks decode themselves", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x40, 0x00,        // 0: mov cx,64
                       0xA1, 0x00, 0x20,        // 3: mov ax,[2000h]
                       0x8D, 0x5C, 0x02,        // 6: lea bx,[si+2]
                       0xD1, 0xE0,              // 9: shl ax,1
                       0xA3, 0x04, 0x20,        // 11: mov [2004h],ax
                       0xA9, 0x01, 0x01,        // 14: test ax,101h
                       0xC7, 0x07, 0x34, 0x12,  // 17: mov word [bx],1234h
                       0xFF, 0x07,              // 21: inc word [bx]
                       0xD3, 0xE8,              // 23: shr ax,cl
                       0x50,                    // 25: push ax
                       0x5A,                    // 26: pop dx
                       0x49,                    // 27: dec cx
                       0x75, 0xE5,              // 28: jnz 3
                       0xF4});                  // 30: hlt
     }},
    // MOV r/m,imm writing its own immediate again: a write into the block's
    // own bytes by such a form (the same bytes), after which the block is
    // left.
    {"such a form's write into the block's own bytes in the middle of the run", Mode::kReal,
     [](uint32_t base) {
         return LoopWritingAt(base + 16, {0xBA, 0x11, 0x11,              // 6: mov dx,1111h
                                          0x50,                          // 9: push ax
                                          0x8D, 0x5C, 0x04,              // 10: lea bx,[si+4]
                                          0x2E, 0xC7, 0x05, 0x34, 0x12,  // 13: mov word cs:[di],1234h
                                          0xD1, 0xE2,                    // 18: shl dx,1
                                          0x58,                          // 20: pop ax
                                          0x01, 0xD0,                    // 21: add ax,dx
                                          0x49,                          // 23: dec cx
                                          0x75, 0xEC,                    // 24: jnz 6
                                          0xF4});                        // 26: hlt
     }},
    // MUL and DIV in line, whose counts the decoded instruction fixes,
    // between register forms of the same run.
    {"a multiply and a divide in the run", Mode::kReal,
     [](uint32_t) {
         return Fixed({0xB9, 0x40, 0x00,  // 0: mov cx,64
                       0x89, 0xF0,        // 3: mov ax,si
                       0xF7, 0xE3,        // 5: mul bx
                       0x01, 0xC2,        // 7: add dx,ax
                       0x31, 0xD2,        // 9: xor dx,dx
                       0xB8, 0x34, 0x12,  // 11: mov ax,1234h
                       0xF7, 0xF1,        // 14: div cx
                       0x01, 0xC6,        // 16: add si,ax
                       0x49,              // 18: dec cx
                       0x75, 0xEE,        // 19: jnz 3
                       0xF4});            // 21: hlt
     }},
    // A loop body longer than a block: the first block's instructions are
    // all one run, which ends the block (the cycles before its last
    // instruction are left as the run loop leaves them).
    {"a run that is its block's last instruction", Mode::kReal,
     [](uint32_t) {
         Bytes b = {0xB9, 0x40, 0x00};  // 0: mov cx,64
         for (int k = 0; k < 66; ++k) {
             // mov ax,[si]; add ax,dx; inc dx
             const Bytes form = k % 3 == 0 ? Bytes{0x8B, 0x04} : k % 3 == 1 ? Bytes{0x01, 0xD0} : Bytes{0x42};
             b.insert(b.end(), form.begin(), form.end());
         }
         b.push_back(0x49);  // dec cx
         b.push_back(0x75);  // jnz 3
         b.push_back(uint8_t(3 - int(b.size() + 1)));
         b.push_back(0xF4);  // hlt
         return b;
     }},
};

}  // namespace

TEST(DynarecPentium, StraightRunsChargedAtOnceMatchTheFullAccounting) {
    for (const ProgramCase& c : kRunCases) {
        for (const uint32_t slice : {6u, 40u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 5, Timing::kPentium);
            t.Place(c.code(t.a.cpu.eip));
            t.RunAndCompare(slice == 6 ? 4000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->pentium_runs_compiled, 0u) << "no run was charged at once";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u);
        }
    }
    // Generated programs of the cached forms and the stack forms, whose
    // straight stretches are such runs, in slices of every length up to 300.
    for (const Mode mode : {Mode::kReal, Mode::kPaged32}) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " seed " << seed);
            Twin t(mode, 5, Timing::kPentium);
            Generator g(seed + 40, Is32(mode), true, false, false, true);
            t.Place(g.Program(20, 60));
            t.RunAndCompare(6000, 7 + seed * 37);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->pentium_runs_compiled, 0u);
        }
    }
}

namespace {

// A loop whose straight run holds short conditional jumps that leave the
// block when taken: `test cl,7` on the pass count, then flag-neutral
// members (pairable moves, a 66h-prefixed move, a read, a read right after
// its address register was written, PUSH and POP) with the jumps among
// them at the given positions. The jumps in order are JZ, JNP, then
// `test cl,4` and JNZ, then `test cl,8` and JZ, so that over the passes
// each is taken and not taken and every later one is reached. A taken
// jump goes to INC DX and a jump back to the instruction after it; with
// backward the INC DX sits before the loop, so the jumps are predicted
// taken and their ways through the run mispredicted.
Bytes RunWithJumps(bool is32, const std::vector<uint32_t>& at, bool backward) {
    const std::vector<Bytes> neutral = is32 ? std::vector<Bytes>{{0x89, 0xD8}, {0x8B, 0x06}, {0x66, 0x89, 0xD8},
                                                                 {0x89, 0xF3}, {0x8B, 0x03}, {0x8D, 0x7E, 0x04},
                                                                 {0x50},       {0x5A}}
                                            : std::vector<Bytes>{{0x89, 0xD8}, {0x8B, 0x04}, {0x66, 0x89, 0xD8},
                                                                 {0x89, 0xF3}, {0x8B, 0x07}, {0x8D, 0x7C, 0x04},
                                                                 {0x50},       {0x5A}};
    const uint8_t jumps[] = {0x74, 0x7B, 0x75, 0x74};
    const uint8_t tests[] = {0, 0, 4, 8};
    Bytes b = {0xB9, 0xC8, 0x00};  // mov cx,200
    if (is32) b.insert(b.end(), {0x00, 0x00});
    // Each jump's place (its offset field) and where its way back goes.
    std::vector<size_t> fields;
    size_t tails_before = 0;
    if (backward) {
        // jmp over the tails, which come first.
        b.insert(b.end(), {0xEB, uint8_t(at.size() * 3)});
        tails_before = b.size();
        b.resize(b.size() + at.size() * 3, 0x90);
    }
    const size_t loop = b.size();
    b.insert(b.end(), {0xF6, 0xC1, 0x07});  // test cl,7
    std::vector<size_t> backs;
    size_t next = 0;
    for (uint32_t k = 0; k <= neutral.size(); ++k) {
        while (next < at.size() && at[next] == k) {
            if (tests[next]) b.insert(b.end(), {0xF6, 0xC1, tests[next]});
            b.push_back(jumps[next]);
            fields.push_back(b.size());
            b.push_back(0);
            backs.push_back(b.size());
            ++next;
        }
        if (k < neutral.size()) b.insert(b.end(), neutral[k].begin(), neutral[k].end());
    }
    b.push_back(0x49);  // dec cx
    b.push_back(0x75);  // jnz loop
    b.push_back(uint8_t(int(loop) - int(b.size() + 1)));
    b.push_back(0xF4);  // hlt
    for (size_t j = 0; j < fields.size(); ++j) {
        // inc dx; jmp back
        const size_t tail = backward ? tails_before + j * 3 : b.size();
        if (!backward) b.resize(b.size() + 3);
        b[tail] = 0x42;
        b[tail + 1] = 0xEB;
        b[tail + 2] = uint8_t(int(backs[j]) - int(tail + 3));
        b[fields[j]] = uint8_t(int(tail) - int(fields[j] + 1));
    }
    return b;
}

}  // namespace

// Runs that go on past conditional jumps not taken: a jump taken at every
// place of the run, in either pipe after the moves before it, after a
// prefixed move and after an address interlock, predicted either way; runs
// with up to three jumps, and four (more than a run keeps: it ends before
// the last), against the full accounting in slices of 1-6 cycles and of 300.
// Blocks made at the first arrival end where the cache holds no entry yet,
// their runs in the loop's jump or a taken jump's way back, elsewhere; made
// at the third, the loop's block holds the whole body and its run ends in
// the jump back to the block's start, taken and at the last pass not.
TEST(DynarecPentium, RunsPastConditionalJumpsMatchTheFullAccounting) {
    std::vector<std::vector<uint32_t>> places;
    for (uint32_t k = 0; k <= 8; ++k) places.push_back({k});
    places.push_back({1, 4});
    places.push_back({0, 3, 6});
    places.push_back({2, 2, 5, 7});
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t threshold : {1u, 3u}) {
            for (const std::vector<uint32_t>& at : places) {
                for (const bool backward : {false, true}) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << "mode " << int(mode) << ", made at arrival " << threshold << ", jumps at "
                                     << at[0] << " (" << at.size() << "), " << (backward ? "backward" : "forward")
                                     << ", slices up to " << slice << " cycles");
                        Twin t(mode, 5, Timing::kPentium);
                        t.a.cpu.dynarec->compile_threshold = threshold;
                        t.Place(RunWithJumps(Is32(mode), at, backward));
                        t.RunAndCompare(slice == 6 ? 6000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted);
                        EXPECT_GT(t.a.cpu.dynarec->pentium_run_branches, 0u) << "no run went on past a jump";
                    }
                }
            }
        }
    }
}

// Runs closed by LOOP, LOOPE or LOOPNE: the run takes it, taken or not,
// with its count and prediction from its facts. Bodies of pairable register
// forms, a read right after its address register is written, a misaligned
// read, a single LODSB, a short conditional jump that leaves the block when
// taken, a compare whose ZF the LOOPE or LOOPNE reads; the loop's block
// entered at its start (the LOOP jumps back to it) or through a jump into
// the body from an INC before it (the LOOP jumps to another block); LOOP
// counting CX or (67h) ECX; in real mode, flat 32-bit and paged 32-bit code
// (where it stays out of the run); blocks made at the first arrival and at
// the third; slices of 1-6 cycles and of 300, against the full accounting.
TEST(DynarecPentium, RunsClosedByLoopMatchTheFullAccounting) {
    struct Body {
        const char* what;
        Bytes code;           // the same bytes in 16- and 32-bit code
        uint8_t loop = 0xE2;  // E2h LOOP, E1h LOOPE, E0h LOOPNE
    } const bodies[] = {
        {"mov ax,bx ; add dx,ax ; xor si,dx", {0x89, 0xD8, 0x01, 0xC2, 0x31, 0xD6}},
        {"mov bx,di ; mov ax,[bx] ; add dx,ax", {0x89, 0xFB, 0x8B, 0x07, 0x01, 0xC2}},
        {"mov ax,[bx+1] ; add dx,ax", {0x8B, 0x47, 0x01, 0x01, 0xC2}},
        {"lodsb ; add dl,al", {0xAC, 0x00, 0xC2}},
        {"test cl,3 ; jz out ; inc dx", {0xF6, 0xC1, 0x03, 0x74, 0x01, 0x42}},
        {"mov ax,bx ; cmp ax,ax ; loope", {0x89, 0xD8, 0x39, 0xC0}, 0xE1},
        {"add dx,ax ; cmp sp,0 ; loopne", {0x01, 0xC2, 0x83, 0xFC, 0x00}, 0xE0},
    };
    for (const Body& body : bodies) {
        for (const bool into : {false, true}) {
            for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                for (const bool wide_count : {false, true}) {
                    for (const uint32_t threshold : {1u, 3u}) {
                        for (const uint32_t slice : {6u, 300u}) {
                            SCOPED_TRACE(testing::Message()
                                         << body.what << (into ? ", entered inside" : "") << ", mode " << int(mode)
                                         << (wide_count ? ", ECX" : ", CX") << ", made at arrival " << threshold
                                         << ", slices up to " << slice << " cycles");
                            const bool is32 = Is32(mode);
                            Twin t(mode, 5, Timing::kPentium);
                            t.a.cpu.dynarec->compile_threshold = threshold;
                            // mov ecx,100 ; top: [inc dx ; jmp body ; hlt] body ;
                            // loop top (67h: the other count width) ; mov ax,bx ;
                            // hlt
                            Bytes code = {0x66, 0xB9, 100, 0, 0, 0};
                            if (is32) code.erase(code.begin());
                            const size_t top = code.size();
                            if (into) code.insert(code.end(), {0x42, 0xEB, 0x01, 0xF4});
                            code.insert(code.end(), body.code.begin(), body.code.end());
                            if (wide_count != is32) code.push_back(0x67);
                            code.push_back(body.loop);
                            code.push_back(uint8_t(int(top) - int(code.size() + 1)));
                            // (A MOV after the LOOP: the block the jump into
                            // the body enters, and those the run loop enters
                            // inside the body, end at the LOOP.)
                            code.insert(code.end(), {0x89, 0xD8, 0xF4});
                            t.Each([&](InterpMachine& m) {
                                if (is32) m.cpu.regs[3] = m.cpu.regs[7] = 0x50100;
                            });
                            t.Place(code);
                            t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            EXPECT_TRUE(t.b.cpu.halted);
                            // (Made at the first arrival, a block may end
                            // where the cache held nothing yet.)
                            if (mode != Mode::kPaged32 && threshold == 3) {
                                EXPECT_GT(t.a.cpu.dynarec->pentium_run_loops, 0u) << "no run closed with the LOOP";
                            }
                        }
                    }
                }
            }
        }
    }
}

// Loops whose block is one Pentium run from its start to its closing jump
// back there: a jump taken whose record and mask meet one of the memo's
// starts goes on into the next pass past their compare. Bodies whose pass
// ends in the state it began in and bodies that leave another one (an odd
// member, an address interlock across the jump back), memory reads, a
// LOOP back to the start and one to a jump before it (another place than
// the start), a branch leaving the run now and then (the loop entered
// again from the other block, in the other state); entered after an
// instruction that leaves an interlock or not; the wait per access changed
// halfway; slices of 1-6 cycles (the run's limit met on the way back) and
// of 300, against the full accounting.
TEST(DynarecPentium, RunsGoingOnFromTheirJumpBackMatchTheFullAccounting) {
    struct Body {
        const char* what;
        Bytes code;                 // the same bytes in 16- and 32-bit code, before the closing jump
        uint8_t close = 0x75;       // 75h JNZ, EBh JMP (with a way out in the body), E2h LOOP
        bool through_jump = false;  // the LOOP goes to a JMP before the block
        bool goes_on = true;        // some variant's run goes on from its jump back
    } const bodies[] = {
        {"dec cx", {0x49}, 0x75, false, false},
        {"mov ax,bx ; dec cx", {0x89, 0xD8, 0x49}, 0x75, false, false},
        {"add dx,ax ; mov ax,[bx] ; dec cx", {0x01, 0xC2, 0x8B, 0x07, 0x49}},
        {"mov ax,[si] ; add si,2 ; dec cx (interlock across the jump back)", {0x8B, 0x04, 0x83, 0xC6, 0x02, 0x49}},
        {"mov bx,di ; mov ax,[bx] ; add dx,ax ; dec cx", {0x89, 0xFB, 0x8B, 0x07, 0x01, 0xC2, 0x49}},
        {"cmp cx,1 ; jz out ; add di,2 ; dec cx ; jmp", {0x83, 0xF9, 0x01, 0x74, 0x00, 0x83, 0xC7, 0x02, 0x49}, 0xEB},
        {"add dx,ax ; mov ax,[bx+1] ; loop", {0x01, 0xC2, 0x8B, 0x47, 0x01}, 0xE2},
        {"add dx,ax ; loop to a jump back", {0x01, 0xC2}, 0xE2, true, false},
        {"test cl,3 ; jz away ; inc dx ; dec cx", {0xF6, 0xC1, 0x03, 0x74, 0x00, 0x42, 0x49}},
    };
    for (const Body& body : bodies) {
        uint64_t loop_backs = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const bool interlocked : {false, true}) {
                for (const bool rewait : {false, true}) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << body.what << ", mode " << int(mode)
                                     << (interlocked ? ", entered interlocked" : "") << (rewait ? ", wait changed" : "")
                                     << ", slices up to " << slice << " cycles");
                        const bool is32 = Is32(mode);
                        Twin t(mode, 5, Timing::kPentium);
                        t.a.cpu.dynarec->compile_threshold = 3;
                        // mov cx,300 ; [add si,0 ; mov ax,[si]] ; (jmp top ;
                        // back: jmp top) ; top: body ; close ; hlt ; [out:
                        // hlt] [away: dec cx ; jmp top]
                        Bytes code = {0x66, 0xB9, 0x2C, 0x01, 0, 0};
                        if (is32) code.erase(code.begin());
                        if (interlocked) code.insert(code.end(), {0x83, 0xC6, 0x00, 0x8B, 0x04});
                        Bytes body_code = body.code;
                        if (is32) {
                            // The same registers as addresses in 32-bit code:
                            // [si] is 06h there, [bx] 03h.
                            for (size_t k = 0; k + 1 < body_code.size(); ++k) {
                                if (body_code[k] != 0x8B) continue;
                                uint8_t& modrm = body_code[k + 1];
                                modrm = uint8_t((modrm & 0xF8) | ((modrm & 7) == 4 ? 6 : (modrm & 7) == 7 ? 3 : 7));
                            }
                            if (interlocked) code.back() = 0x06;
                        }
                        size_t back = 0;
                        if (body.through_jump) {
                            code.insert(code.end(), {0xEB, 0x02, 0xEB, 0x00});
                            back = code.size() - 2;
                        }
                        const size_t top = code.size();
                        if (body.through_jump) code[back + 1] = uint8_t(int(top) - int(back + 2));
                        code.insert(code.end(), body_code.begin(), body_code.end());
                        code.push_back(body.close);
                        code.push_back(uint8_t(int(body.through_jump ? back : top) - int(code.size() + 1)));
                        code.push_back(0xF4);
                        for (size_t k = top; k + 1 < code.size(); ++k) {
                            // The way out of the body: its JZ's displacement.
                            if (code[k] != 0x74 || code[k + 1] != 0x00 || k == top) continue;
                            if (body.close == 0xEB) {
                                code[k + 1] = uint8_t(code.size() - (k + 2));
                                code.push_back(0xF4);  // out: hlt
                            } else {
                                code[k + 1] = uint8_t(code.size() - (k + 2));
                                code.insert(code.end(), {0x49, 0xEB});  // away: dec cx ; jmp top
                                code.push_back(uint8_t(int(top) - int(code.size() + 1)));
                            }
                            break;
                        }
                        t.Each([&](InterpMachine& m) {
                            if (is32) m.cpu.regs[3] = m.cpu.regs[6] = m.cpu.regs[7] = 0x50100;
                            if (!is32) m.cpu.regs[6] = m.cpu.regs[7] = 0x100;
                        });
                        t.Place(code);
                        const int slices = slice == 6 ? 5000 : 500;
                        t.RunAndCompare(rewait ? slices / 4 : slices, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        if (rewait) {
                            t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = 0x2C0;
                            t.RunAndCompare(slices, slice);
                            ASSERT_FALSE(HasFatalFailure());
                        }
                        EXPECT_TRUE(t.b.cpu.halted);
                        ExpectLinksMeetTheirStarts(*t.a.cpu.dynarec);
                        loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
                    }
                }
            }
        }
        // (Register forms alone have a quick version instead.)
        if (body.goes_on) {
            EXPECT_GT(loop_backs, 0u) << body.what << ": no run went on from its jump back";
        }
    }
}

// An inner loop whose jump back leaves an interlock on the address
// register its next pass reads through (`top: mov ax,[si] ; add dx,ax ; add
// si,n ; dec cx ; jnz top`), entered again and again from an outer loop in
// other states: after a write of SI, after a pairable move, after a jump
// taken to it. Three starts take turns in the memo's two, so it is filled
// anew while the loop runs, and the links of both starts must follow.
TEST(DynarecPentium, LoopsEnteredInOtherStatesMatchTheFullAccounting) {
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", slices up to " << slice << " cycles");
            const bool is32 = Is32(mode);
            const uint32_t buffer = is32 ? 0x50100 : 0x3000, step = is32 ? 4 : 2;
            Twin t(mode, 5, Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = 3;
            // mov bp,60 ; outer: mov cx,7 ; mov si,buffer ; test bp,1 ; jz top ;
            // mov ax,bx ; test bp,2 ; jnz top ; add si,0 ; top: mov ax,[si] ;
            // add dx,ax ; add si,step ; dec cx ; jnz top ; dec bp ; jnz outer ;
            // hlt
            const auto word = [&](Bytes& b, uint32_t v) {
                b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
                if (is32) b.insert(b.end(), {uint8_t(v >> 16), uint8_t(v >> 24)});
            };
            Bytes code = {0xBD};
            word(code, 60);
            const size_t outer = code.size();
            code.push_back(0xB9);
            word(code, 7);
            code.push_back(0xBE);
            word(code, buffer);
            code.insert(code.end(), {0xF7, 0xC5});
            word(code, 1);
            code.insert(code.end(), {0x74, uint8_t(is32 ? 0x0D : 0x0B), 0x89, 0xD8, 0xF7, 0xC5});
            word(code, 2);
            code.insert(code.end(), {0x75, 0x03, 0x83, 0xC6, 0x00});
            const size_t top = code.size();
            code.insert(code.end(),
                        {0x8B, uint8_t(is32 ? 0x06 : 0x04), 0x01, 0xC2, 0x83, 0xC6, uint8_t(step), 0x49, 0x75});
            code.push_back(uint8_t(int(top) - int(code.size() + 1)));
            code.insert(code.end(), {0x4D, 0x75});
            code.push_back(uint8_t(int(outer) - int(code.size() + 1)));
            code.push_back(0xF4);
            t.Each([&](InterpMachine& m) {
                uint8_t* const words = m.Ram() + m.Linear(SEG_DS, buffer);
                for (uint32_t k = 0; k < 0x100; ++k) words[k] = uint8_t(k * 37 + 11);
            });
            t.Place(code);
            for (int part = 0; part < 20 && !t.b.cpu.halted; ++part) {
                t.RunAndCompare(slice == 6 ? 1000 : 100, slice);
                ASSERT_FALSE(HasFatalFailure());
                ExpectLinksMeetTheirStarts(*t.a.cpu.dynarec);
            }
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->pentium_run_loop_backs, 0u) << "no run went on from its jump back";
        }
    }
}

// Loops whose run goes on from its jump back, left mid-pass by an access
// that faults: a real-mode read or write at offset FFFFh raises #GP, whose
// handler counts it in DI, starts SI and BX four bytes below and returns to the
// loop's start, so that the pass after the one the handler's IRET enters
// faults again, after the members before the access ran. That pass goes on
// from the start its jump's link gives (the move of BX to SI before the jump
// leaves an interlock on SI, which the loop's first member reads through),
// not the one the IRET's entry met (none), and its exit charges the members
// before the access from it:
// the access at each position of the run after the first, reads and a
// write, at slices of 1-6 and of 300 cycles, in lockstep with the
// interpreter.
TEST(DynarecPentium, RunsGoingOnFromTheirJumpBackFaultAsTheFullAccounting) {
    struct Body {
        const char* what;
        Bytes code;  // before jnz top
    } const bodies[] = {
        // mov ax,[si] ; add dx,[si+2] ; add bx,2 ; dec cx ; mov si,bx
        {"a read second", {0x8B, 0x04, 0x03, 0x54, 0x02, 0x83, 0xC3, 0x02, 0x49, 0x89, 0xDE}},
        // mov ax,[si] ; mov [si+2],dx ; add bx,2 ; dec cx ; mov si,bx
        {"a write second", {0x8B, 0x04, 0x89, 0x54, 0x02, 0x83, 0xC3, 0x02, 0x49, 0x89, 0xDE}},
        // mov ax,[si] ; add dx,ax ; add dx,[si+2] ; add bx,2 ; dec cx ; mov si,bx
        {"a read third", {0x8B, 0x04, 0x01, 0xC2, 0x03, 0x54, 0x02, 0x83, 0xC3, 0x02, 0x49, 0x89, 0xDE}},
    };
    constexpr uint16_t kRestart = 0xFFFB;
    for (const Body& body : bodies) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << body.what << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, 5, Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = 3;
            const uint16_t top = uint16_t(t.a.cpu.eip + 3);
            // inc di ; mov si,FFFBh ; mov bx,si ; push bp ; mov bp,sp ; mov word [bp+2],top ; pop bp
            RealHandler(t, 13,
                        {0x47, 0xBE, uint8_t(kRestart), uint8_t(kRestart >> 8), 0x89, 0xF3, 0x55, 0x89, 0xE5, 0xC7,
                         0x46, 0x02, uint8_t(top), uint8_t(top >> 8), 0x5D});
            // mov cx,300 ; top: body ; jnz top ; hlt
            Bytes code = {0xB9, 0x2C, 0x01};
            code.insert(code.end(), body.code.begin(), body.code.end());
            code.insert(code.end(), {0x75, uint8_t(-int(body.code.size() + 2)), 0xF4});
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[7] = 0;
                m.cpu.regs[3] = m.cpu.regs[6] = kRestart;
            });
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 5000 : 500, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.regs[7] & 0xFFFF, 50u) << "the accesses faulted";
            ExpectLinksMeetTheirStarts(*t.a.cpu.dynarec);
            if (slice == 300) {
                EXPECT_GT(t.a.cpu.dynarec->pentium_run_loop_backs, 0u) << "no run went on from its jump back";
            }
        }
    }
}

// Loops whose run goes on from its jump back, a hardware interrupt taken
// after slices that end with IF set (every third of the short slices, every
// long one): the slice's end falls anywhere in a
// pass (slices of 1-6 and of 300 cycles), the handler's IRET comes back to
// the member after it in another pairing state, and the run's start is then
// met again from there. Reads through a register stepped each pass (an
// interlock across the jump back), past a JZ out of the run, and through
// an address the pass before loaded. Lockstep with the interpreter, in real mode and in
// flat 32-bit code.
TEST(DynarecPentium, RunsGoingOnFromTheirJumpBackTakeInterruptsAsTheFullAccounting) {
    struct Body {
        const char* what;
        Bytes code16, code32;  // top: ... (the closing jump's displacement last, filled in)
    } const bodies[] = {
        // mov ax,[si] ; add dx,ax ; add si,2 ; dec cx ; jnz top
        {"a read through SI stepped each pass",
         {0x8B, 0x04, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x49, 0x75, 0},
         {0x8B, 0x06, 0x01, 0xC2, 0x83, 0xC6, 0x04, 0x49, 0x75, 0}},
        // add dx,[bx] ; cmp dx,ax ; jz out ; dec cx ; jnz top ; out:
        {"a read and a JZ out of the run",
         {0x03, 0x17, 0x39, 0xC2, 0x74, 0x03, 0x49, 0x75, 0},
         {0x03, 0x13, 0x39, 0xC2, 0x74, 0x03, 0x49, 0x75, 0}},
        // mov ax,[bx+si] ; mov bx,ax ; and bx,00FEh ; dec cx ; jnz top
        {"a read through the address the last pass loaded",
         {0x8B, 0x00, 0x89, 0xC3, 0x81, 0xE3, 0xFE, 0x00, 0x49, 0x75, 0},
         {0x8B, 0x04, 0x1E, 0x89, 0xC3, 0x81, 0xE3, 0xFE, 0x00, 0x00, 0x00, 0x49, 0x75, 0}},
    };
    constexpr uint8_t kVector = 0x1E;
    for (const Body& body : bodies) {
        uint64_t loop_backs = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << body.what << ", mode " << int(mode) << ", slices up to " << slice << " cycles");
                const bool is32 = Is32(mode);
                Twin t(mode, 5, Timing::kPentium);
                t.a.cpu.dynarec->compile_threshold = 3;
                CountingInterruptHandler(t, is32, kVector);
                // sti ; mov cx,3000 ; top: body ; hlt
                Bytes code = {0xFB, 0xB9, 0xB8, 0x0B};
                if (is32) code.insert(code.end(), {0, 0});
                const size_t top = code.size();
                const Bytes& b = is32 ? body.code32 : body.code16;
                code.insert(code.end(), b.begin(), b.end());
                code.back() = uint8_t(int(top) - int(code.size()));
                code.push_back(0xF4);
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[5] = 0;
                    m.cpu.regs[3] = 0x40;
                    m.cpu.regs[6] = is32 ? 0x50100 : 0x200;
                });
                t.Place(code);
                RunTakingInterrupts(t, slice, kVector);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 20u) << "interrupts taken";
                loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
            }
        }
        EXPECT_GT(loop_backs, 0u) << body.what << ": no run went on from its jump back";
    }
}

// The waits of a run charged at once are worked out when its block is
// compiled: a bus configured anew afterwards (another wait per access, the
// fraction carried differently) is charged as the full accounting charges
// it, in runs of one and of several memory accesses.
TEST(DynarecPentium, StraightRunsFollowAMemoryWaitChangedAfterCompiling) {
    for (const ProgramCase& c : {kRunCases[0], kRunCases[2]}) {
        for (const uint32_t wait : {0x2C0u, 0x100u, 0u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", wait then " << wait);
            Twin t(c.mode, 5, Timing::kPentium);
            Bytes code = c.code(t.a.cpu.eip);
            code[1] = 0x00;  // the count: 1024 passes
            code[2] = 0x04;
            t.Place(code);
            t.RunAndCompare(60, 40);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GT(t.a.cpu.dynarec->pentium_runs_compiled, 0u);
            ASSERT_FALSE(t.b.cpu.halted);
            t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
            t.RunAndCompare(4000, 40);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

// The same for a CALL to a routine on another page, whose first instruction
// is rewritten between the calls, and for the RET back from it: the count
// of a target outside the fetch window follows the bytes there now too.
TEST(DynarecChain, CallsToAnotherPageCountTheTargetAsItIsNow) {
    OnEveryLoop(
        {Mode::kReal}, 3000,
        [](Twin& t) {
            const uint32_t base = t.a.cpu.eip, routine = base + 0x1000;
            Bytes code = {0xBB, 0x0A, 0x00,  // 0: mov bx,10
                          0xE8};             // 3: call routine
            Word(code, routine - (base + 6));
            code.insert(code.end(), {0x2E, 0x80, 0x36});  // 6: xor byte cs:[routine],0F6h
            Word(code, routine);
            code.insert(code.end(), {0xF6,        //
                                     0x4B,        // 12: dec bx
                                     0x75, 0xF4,  // 13: jnz 3
                                     0xF4});      // 15: hlt
            t.Place(code);
            // inc eax ; ret (nop ; inc ax ; ret once rewritten)
            t.Place({0x66, 0x40, 0xC3}, t.CodeAddress() + 0x1000);
            t.placed = code;
        },
        [](const Dynarec& d) { EXPECT_GT(d.block_instructions, 20u); });
}

namespace {

// A program of near calls for the call stack: the usual call and return
// (and one nested, whose routine returns to two callers with instructions of
// two lengths after the call), a call to another page, one with the other operand size
// (16-bit code only), a routine that drops its return address and returns
// to its caller's caller, a call to the last bytes of a page, and after the
// loop a recursion 600 calls deep that never returns (the stack is cut).
// start: the code's linear address (for the page's last bytes).
Bytes CallStackProgram(uint32_t start, bool code32) {
    Bytes b(0x3000, 0x90);
    size_t at = 0;
    const auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t x : bytes) b[at++] = x;
    };
    const auto immediate = [&](uint32_t v, bool wide) {
        for (unsigned i = 0; i < (wide ? 4u : 2u); ++i) b[at++] = uint8_t(v >> (8 * i));
    };
    // CALL to, with the code's operand size or (other) the 16-bit code's 32-bit one.
    const auto call = [&](uint32_t to, bool other = false) {
        const bool wide = code32 || other;
        if (other) b[at++] = 0x66;
        b[at++] = 0xE8;
        immediate(to - uint32_t(at + (wide ? 4 : 2)), wide);
    };
    const uint32_t inner = 0x50, routine = 0x40, routine32 = 0x58, unwind = 0x60, drop = 0x68, deep = 0x80;
    const uint32_t far_page = 0x1800;
    const uint32_t edge = ((start + 0x2000) & ~0xFFFu) + 0xFF8 - start;
    put({0xB9});
    immediate(40, code32);  // 0: mov cx,40
    const size_t loop = at;
    call(routine);
    call(far_page);
    if (!code32) call(routine32, true);
    call(unwind);
    call(edge);
    // The nested routine's other caller, where an instruction of another length follows.
    call(inner);
    put({0x01, 0xC2});                            // add dx,ax
    put({0x49, 0x75, uint8_t(loop - (at + 3))});  // dec cx; jnz loop
    call(deep);
    put({0xF4});  // hlt
    at = routine;
    put({0x40});  // inc ax
    call(inner);
    put({0xC3});
    at = inner;
    put({0x01, 0xC2, 0xC3});  // add dx,ax; ret
    at = routine32;
    put({0x43, 0x66, 0xC3});  // inc bx; ret (the other size)
    at = unwind;
    call(drop);
    put({0x90, 0xC3});
    at = drop;
    put({0x83, 0xC4, uint8_t(code32 ? 4 : 2), 0xC3});  // add sp,2 (esp,4): back to unwind's caller
    at = deep;
    put({0x89, 0xE6, 0xBF});  // mov si,sp; mov di,600
    immediate(600, code32);
    const size_t again = at;
    put({0x4F, 0x74, uint8_t(code32 ? 5 : 3)});  // dec di; jz out
    call(uint32_t(again));
    put({0x89, 0xF4, 0xC3});  // out: mov sp,si; ret
    at = far_page;
    put({0x43, 0xC3});  // inc bx; ret
    at = edge;
    put({0x46, 0xC3});  // inc si; ret
    return b;
}

struct Feed {
    uint32_t entered = 0, left = 0;
};
void FeedEnter(CpuProfiler* p, uint32_t, uint8_t, bool) { ++reinterpret_cast<Feed*>(p)->entered; }
void FeedExit(CpuProfiler* p) { ++reinterpret_cast<Feed*>(p)->left; }

}  // namespace

// Near CALLs and RETs that compiled code runs keep the call stack the
// debugger shows as the interpreter keeps it, every field of every frame:
// the usual call and return, calls to another page, to the last bytes of a
// page and with the other operand size, a return past the newest frame to
// an outer caller and a recursion that outgrows the stack's limit. With the
// debugger on, calls label their targets, and a label taken away (the
// store's counter moved, as every writer of a label moves it) is made again
// by the next compiled call; with the profiler
// on, its feed hears of each call and return once.
TEST(DynarecChain, CompiledCallsKeepTheCallStackAsTheInterpreterDoes) {
    enum Watch { kNothing, kDebugger, kProfiler };
    const Timing timings[] = {Timing::kBasic, Timing::kFull486, Timing::kPentium};
    for (Watch watch : {kNothing, kDebugger, kProfiler}) {
        for (Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
            for (Timing timing : timings) {
                for (uint32_t slice : {6u, 300u}) {
                    // Slices of a few cycles (a compare of the whole memory after each) only
                    // with the debugger on the Pentium's loop, in real mode and with paging.
                    if (slice == 6 && (watch != kDebugger || timing != Timing::kPentium ||
                                       (mode != Mode::kReal && mode != Mode::kPaged32)))
                        continue;
                    SCOPED_TRACE(testing::Message() << "watch " << int(watch) << " mode " << int(mode) << " loop "
                                                    << int(timing) << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    Feed feeds[2];
                    int which = 0;
                    t.Each([&](InterpMachine& m) {
                        // A 16-bit stack's frames keep only SP.
                        if (!Is32(mode)) m.cpu.regs[4] |= 0x5A5A0000;
                        CpuDebugState& d = m.cpu.debug_state;
                        if (watch == kDebugger) d.debug_mode = 1;
                        if (watch == kProfiler) {
                            d.profile = 1;
                            d.profiler = reinterpret_cast<CpuProfiler*>(&feeds[which]);
                            d.profile_enter = FeedEnter;
                            d.profile_exit = FeedExit;
                        }
                        ++which;
                    });
                    const uint32_t start = t.CodeAddress();
                    const uint32_t eip = t.a.cpu.eip;
                    const Bytes program = CallStackProgram(start, Is32(mode));
                    t.Place(program);
                    // Twice: the second run takes away a label the first made, a few
                    // passes in (the first call after the start may run interpreted,
                    // which would label it again).
                    for (int run = 0; run < 2; ++run) {
                        if (run == 1) {
                            t.Each([&](InterpMachine& m) {
                                m.cpu.halted = 0;
                                m.cpu.eip = eip;
                            });
                            t.RunAndCompare(slice == 6 ? 100 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            // One label only: making another one again would move the
                            // store's counter, and every call would look its target up.
                            if (watch == kDebugger)
                                t.Each([&](InterpMachine& m) {
                                    if (DisasmRecord* r = Disassembler::FindRecord(m.cpu, start + 0x40)) {
                                        r->label[0] = '\0';
                                        ++Disassembler::Store(m.cpu).change_counter;
                                    }
                                });
                        }
                        t.RunAndCompare(slice == 6 ? 20000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        ASSERT_TRUE(t.b.cpu.halted);
                        ExpectSameCallStacks(t.a.cpu, t.b.cpu);
                    }
                    EXPECT_EQ(t.a.cpu.debug_state.stack_frames.size(), t.b.cpu.debug_state.stack_frames.size());
                    if (watch == kDebugger) {
                        for (uint32_t routine : {0x40u, 0x50u, 0x1800u}) {
                            const DisasmRecord* r = Disassembler::FindRecord(t.a.cpu, start + routine);
                            ASSERT_NE(r, nullptr) << std::hex << routine;
                            char expected[16];
                            std::snprintf(expected, sizeof(expected), "SUB_%08X", start + routine);
                            EXPECT_STREQ(r->label, expected) << std::hex << routine;
                        }
                    }
                    if (watch == kProfiler) {
                        EXPECT_GT(feeds[0].entered, 80u);
                        EXPECT_EQ(feeds[0].entered, feeds[1].entered);
                        EXPECT_EQ(feeds[0].left, feeds[1].left);
                    }
                    if (slice == 300) {
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 400u);
                    }
                }
            }
        }
    }
}
