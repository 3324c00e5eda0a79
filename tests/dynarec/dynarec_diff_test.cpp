// Compiled blocks against the interpreter: two machines run the same code
// slice by slice, one with the recompiler on (compiling at the first run),
// one interpreting, and every register, flag, segment cache, byte of RAM,
// cycle and instruction count must agree after every slice. The slices are
// short and of varied length, so blocks are left at every instruction.
// Programs are generated from fixed seeds over the translated forms and the
// forms blocks hand to the interpreter, in real mode, 16-bit protected
// mode, flat 32-bit mode and with paging on; further cases cover faults in
// the middle of a block, code that rewrites itself and the switch itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "../interp/random_program.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_interpreted.h"
#include "dynarec_twin.h"
#include "base/log.h"

namespace {

TEST(Dynarec, GeneratedProgramsMatchTheInterpreter) {
    struct RandomCase {
        const char* what;
        Mode mode;
        Timing timing;
        int family;
    };
    const RandomCase cases[] = {
        {"real mode, 486, untimed", Mode::kReal, Timing::kBasic, 4},
        {"real mode, 386, untimed", Mode::kReal, Timing::kBasic, 3},
        {"16-bit protected mode, untimed", Mode::kProtected16, Timing::kBasic, 4},
        {"flat 32-bit, 386, untimed", Mode::kFlat32, Timing::kBasic, 3},
        {"flat 32-bit, 486, untimed", Mode::kFlat32, Timing::kBasic, 4},
        {"paged 32-bit, untimed", Mode::kPaged32, Timing::kBasic, 4},
        {"paged 32-bit, Pentium without its timing model", Mode::kPaged32, Timing::kBasic, 5},
        {"real mode, 386 bus timing", Mode::kReal, Timing::kBus386, 3},
        {"paged 32-bit, 386 bus timing", Mode::kPaged32, Timing::kBus386, 3},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 4},
        {"16-bit protected mode, 486 fully timed", Mode::kProtected16, Timing::kFull486, 4},
        {"flat 32-bit, 486 fully timed", Mode::kFlat32, Timing::kFull486, 4},
        {"paged 32-bit, 486 fully timed with its cache", Mode::kPaged32, Timing::kFull486Cached, 4},
        {"real mode, Pentium timing", Mode::kReal, Timing::kPentium, 5},
        {"paged 32-bit, Pentium timing", Mode::kPaged32, Timing::kPentium, 5},
    };
    for (const RandomCase& rc : cases) {
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(testing::Message() << rc.what << " seed " << seed);
            Twin t(rc.mode, rc.family, rc.timing);
            Generator g(seed, Is32(rc.mode), true, true);
            t.Place(g.Program(20, 60));
            t.RunAndCompare(6000, 41 + seed * 13);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            if (rc.family == 5 && rc.timing == Timing::kBasic) {
                // A timed loop without its timing model could not charge a block: none run.
                EXPECT_EQ(t.a.cpu.dynarec->block_runs, 0u);
            } else {
                EXPECT_GT(t.a.cpu.dynarec->block_runs, 50u);
                EXPECT_GT(t.a.cpu.dynarec->blocks_compiled, 0u);
            }
        }
    }
}

// Real-mode loads of ES, DS, FS and GS from registers and memory, in every
// run loop: the register form opens the interrupt shadow over the next
// instruction, which blocks leave open for it as the interpreter does, and
// the slices end anywhere inside and around it.
TEST(Dynarec, GeneratedSegmentLoadsMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << " seed " << seed);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            Generator g(seed, false, true, true, true);
            t.Place(g.Program(20, 60));
            t.RunAndCompare(6000, 41 + seed * 13);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 50u);
        }
    }
}

// Loops whose last instruction jumps back to the block's own start run on in
// compiled code, the jump emitted natively: every condition kind that can
// end such a loop, and an endless JMP, in every run loop.
TEST(Dynarec, LoopsBackToTheBlockStartInEveryRunLoop) {
    struct LoopCase {
        const char* what;
        Bytes code;
        bool ends;
    };
    // Each sets two registers, then loops from offset 6: body ; Jcc to offset 6 ; HLT.
    const LoopCase loops[] = {
        {"JNZ", {0xBA, 0, 0, 0xB9, 90, 0, 0x01, 0xD0, 0x49, 0x75, 0xFB, 0xF4}, true},
        {"JB", {0xBA, 0, 0, 0xB9, 100, 0, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x72, 0xF9, 0xF4}, true},
        {"JL", {0xBA, 0x80, 0xFF, 0xB9, 16, 0, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x7C, 0xF9, 0xF4}, true},
        {"JLE", {0xBA, 0x80, 0xFF, 0xB9, 16, 0, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x7E, 0xF9, 0xF4}, true},
        {"JBE", {0xBA, 0, 0, 0xB9, 100, 0, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x76, 0xF9, 0xF4}, true},
        {"JNS", {0xBA, 100, 0, 0xB9, 0, 0, 0x4A, 0x01, 0xD0, 0x09, 0xD2, 0x79, 0xF9, 0xF4}, true},
        {"JP, endless (AND CX,0 leaves even parity)",
         {0xBA, 0, 0, 0xB9, 0, 0, 0x42, 0x01, 0xD0, 0x83, 0xE1, 0x00, 0x7A, 0xF8, 0xF4},
         false},
        {"JNO", {0xBA, 0, 0, 0xB9, 0, 0, 0x81, 0xC2, 0x00, 0x04, 0x01, 0xD0, 0x71, 0xF8, 0xF4}, true},
        {"JMP", {0xBA, 0, 0, 0xB9, 0, 0, 0x42, 0x01, 0xD0, 0xEB, 0xFB}, false},
        // Three 6-byte ADD EAX,imm32 of 2 cycles each run the prefetch queue
        // dry: on the 386 a pass waits several whole cycles for its bytes.
        {"JNZ over long immediates",
         {0xBA, 0,    0,    0xB9, 40,   0,    0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x66, 0x05,
          0x44, 0x33, 0x22, 0x11, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x49, 0x75, 0xEB, 0xF4},
         true},
        // A NOP first: the loop starts at offset 7, three bytes into a
        // 4-byte fetch, with a 1-byte instruction: on the 386 the jump back
        // waits for the queue to restart there.
        {"JB to an odd start", {0xBA, 0, 0, 0xB9, 100, 0, 0x90, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x72, 0xF9, 0xF4}, true},
        // An inner loop entered again and again by an outer one: on the
        // Pentium its first pass pairs its first instruction with MOV CX
        // before it, later passes start after the jump back, so a pass
        // does not always end in the state it began in.
        {"JNZ inside an outer loop",
         {0xBB, 30, 0, 0xB9, 5, 0, 0x01, 0xD0, 0x49, 0x75, 0xFB, 0x4B, 0x75, 0xF5, 0xF4},
         true},
        // The inner loop's last run is one pass, entered by a JMP paired
        // with MOV SI: its jump pairs with DEC CX and leaves CX, not SI, to
        // interlock with the address of the MOV after it.
        {"JNZ entered once for a single pass",
         {0xBB, 30, 0, 0x89, 0xD9, 0x89, 0xDE, 0xEB, 0x00, 0x49, 0x75, 0xFD, 0x8A, 0x00, 0x4B, 0x75, 0xF2, 0xF4},
         true},
    };
    for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kPentium}) {
        for (const LoopCase& c : loops) {
            SCOPED_TRACE(testing::Message() << c.what << " timing " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            // Compiled once the jump has been taken through the cache and knows its target.
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(c.code);
            t.RunAndCompare(300, 53);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.b.cpu.halted != 0, c.ends);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 0u);
        }
    }
    // The Pentium's loop blocks keep the pairing charge of a pass for the
    // state they start in, and the fully timed 486's the whole charge of a
    // pass for the prefetch backlog and interlock mask it starts with
    // (through the prefetch queue, and from the modelled cache's lines), as
    // the 386 bus-timed loop's for the prefetch backlog:
    // slices of a few cycles leave them at every point, often with too few
    // cycles left for a pass after the charge was worked out for a new
    // starting state; long slices run many passes on the memo alone.
    // (Through the prefetch queue, slices of a few cycles rarely enter a
    // loop block at its start with the code-fetch charges remembered.)
    struct SliceCase {
        Timing timing;
        int slices;
        uint32_t cycles;
        bool whole_passes;  // the 386 and fully timed loops' blocks charge whole passes
    };
    const SliceCase slicings[] = {{Timing::kPentium, 3000, 6, false},      {Timing::kBus386, 3000, 6, true},
                                  {Timing::kBus386, 60, 2000, true},       {Timing::kFull486, 3000, 6, false},
                                  {Timing::kFull486Cached, 3000, 6, true}, {Timing::kFull486, 60, 2000, true},
                                  {Timing::kFull486Cached, 60, 2000, true}};
    for (const SliceCase& s : slicings) {
        uint64_t memos = 0, compiled = 0, steady = 0;
        for (const LoopCase& c : loops) {
            SCOPED_TRACE(testing::Message()
                         << c.what << " timing " << int(s.timing) << " in slices of 1 to " << s.cycles << " cycles");
            Twin t(Mode::kReal, FamilyOf(s.timing), s.timing);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(c.code);
            t.RunAndCompare(s.slices, s.cycles);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 0u);
            memos += t.a.cpu.dynarec->timed_pass_memos;
            compiled += t.a.cpu.dynarec->block_instructions;
            steady += t.a.cpu.dynarec->steady_passes;
        }
        if (s.whole_passes) {
            EXPECT_GT(memos, 10u) << "timing " << int(s.timing) << ", " << s.cycles << " cycles";
        }
        // In long slices a charge worked out at a block's entry serves the
        // passes after it: far fewer memos than passes.
        if (s.whole_passes && s.cycles >= 2000) {
            EXPECT_LT(memos * 20, compiled) << "timing " << int(s.timing);
        }
        // With the 486's cache holding the loops' lines most passes of long
        // slices end in the state they began in and are charged together.
        if (s.timing == Timing::kFull486Cached && s.cycles >= 2000) {
            EXPECT_GT(steady * 5, compiled);
        }
    }
}

// Paged 32-bit code whose loop sets EAX to 11111111h before it reaches page
// 51000h: the page goes missing (from the loop's start, when given) with EAX
// cleared, and both machines run on to the page fault, which ends in a
// shutdown alike (there is no IDT), with the instructions before it done.
void RunWithPageMissing(Twin& t, uint32_t restart = 0) {
    t.Each([&](InterpMachine& m) {
        const uint32_t pte = 0x51000;  // not present
        std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
        m.cpu.FlushTlb();
        m.cpu.regs[0] = 0;
        if (restart) {
            m.cpu.eip = restart;
            m.cpu.fetch.length = 0;
        }
    });
    t.RunAndCompare(40, 97, false);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(t.a.cpu.cr2, 0x51000u);
    EXPECT_EQ(t.a.cpu.regs[0], 0x11111111u) << "the instruction before the fault completed";
}

// Instructions of a block that fault or leave the fast path after others of
// the block completed: the completed ones keep their results, the faulting
// one is the interpreter's, and the block is left there.
TEST(Dynarec, FaultsInTheMiddleOfABlock) {
    {
        SCOPED_TRACE("segment limit: a word at offset 0xFFFF raises #GP");
        Twin t(Mode::kReal);
        RealHandler(t, 13, {0xBB, 0xF0, 0xFF});  // mov bx,0xFFF0
        t.Each([](InterpMachine& m) { m.cpu.regs[3] = 0xFFF0; });
        // loop: mov dx,7 ; add [bx],ax ; inc bx ; inc bx ; inc bx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 60, 0, 0xBA, 7, 0, 0x01, 0x07, 0x43, 0x43, 0x43, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(3000, 23);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
    }
    {
        SCOPED_TRACE("#DE: a division by zero between translated instructions");
        Twin t(Mode::kReal);
        RealHandler(t, 0, {0xB3, 0x03});  // mov bl,3 (the divisor)
        // loop: mov ax,100 ; add dx,ax ; mov bl,0 ; div bl ; inc dx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 40, 0, 0xB8, 0x64, 0x00, 0x01, 0xC2, 0xB3, 0x00, 0xF6, 0xF3, 0x42, 0x49, 0x75, 0xF3, 0xF4});
        t.RunAndCompare(3000, 29);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
    }
    {
        SCOPED_TRACE("a page that goes missing under a 4-byte read at page offset 0xFFD");
        Twin t(Mode::kPaged32);
        // loop: mov eax,0x11111111 ; mov edx,[0x50FFD] ; inc ebx ; dec ecx ; jnz loop ; hlt
        t.Place({0xB9, 0x00, 0x10, 0,    0,    0xB8, 0x11, 0x11, 0x11, 0x11, 0x8B,
                 0x15, 0xFD, 0x0F, 0x05, 0x00, 0x43, 0x49, 0x75, 0xF1, 0xF4});
        t.RunAndCompare(40, 97, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(t.a.cpu.dynarec->block_runs, 5u);
        RunWithPageMissing(t);
    }
    {
        SCOPED_TRACE("expand-down data segment in 16-bit protected mode");
        Twin t(Mode::kProtected16);
        t.Each([](InterpMachine& m) {
            CpuSegment& ds = m.cpu.seg[SEG_DS];
            ds.attributes |= SEGA_EXPAND_DOWN;
            ds.limit = 0x0FFF;  // offsets 0x1000-0xFFFF are inside
            m.cpu.OnSegmentChanged(ds);
            m.cpu.regs[3] = 0x1040;
        });
        // loop: mov dx,5 ; mov ax,[bx] ; dec bx ; dec bx ; dec cx ; jnz loop ; hlt  (BX walks below 0x1000)
        t.Place({0xB9, 80, 0, 0xBA, 5, 0, 0x8B, 0x07, 0x4B, 0x4B, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(400, 31);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LT(t.a.cpu.regs[3] & 0xFFFF, 0x1000u) << "the walk reached the fault";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 5u);
    }
}

// Straight runs of translated instructions move EIP and the counts once,
// where they must be exact: so each way out of a block after such a run (a
// fault, a refused access, a write into the block's own bytes, a jump
// taken out of it, the slice's end) must leave EIP and the counts of the
// instructions before it as the interpreter does, in every run loop.
TEST(Dynarec, LeavingAfterAStraightRunKeepsTheInterpretersCounts) {
    struct Case {
        const char* what;
        Mode mode;
        std::function<Bytes(uint32_t base)> code;
        // Runs after the first slices (the fault or the change under way).
        std::function<void(Twin&)> then;
    };
    const Case cases[] = {
        // loop: mov dx,7 ; add ax,dx ; inc si ; xor di,ax ; add [bx],ax ;
        // inc bx x3 ; dec cx ; jnz loop ; hlt  (BX reaches 0xFFFF: #GP)
        {"#GP after register forms", Mode::kReal,
         [](uint32_t) {
             return Bytes{0xB9, 60,   0,    0xBA, 7,    0,    0x01, 0xD0, 0x46, 0x31,
                          0xC7, 0x01, 0x07, 0x43, 0x43, 0x43, 0x49, 0x75, 0xF3, 0xF4};
         },
         nullptr},
        // loop: inc dx ; add si,dx ; xor di,si ; mov cs:[imm of the next],cl ;
        // mov ax,imm16 ; add ax,di ; dec cx ; jnz loop ; hlt
        {"a write into the block's own bytes after register forms", Mode::kReal,
         [](uint32_t base) {
             const uint32_t imm = base + 14;
             return Bytes{
                 0xB9, 30,   0,    0x42, 0x01, 0xD6, 0x31, 0xF7, 0x2E, 0x88, 0x0E, uint8_t(imm), uint8_t(imm >> 8),
                 0xB8, 0x00, 0x00, 0x01, 0xF8, 0x49, 0x75, 0xEE, 0xF4};
         },
         nullptr},
        // loop: inc dx ; add si,dx ; test cl,3 ; jz skip ; xor di,si ; nop ;
        // skip: dec cx ; jnz loop ; hlt
        {"a jump taken out of the block after register forms", Mode::kReal,
         [](uint32_t) {
             return Bytes{0xB9, 50,   0,    0x42, 0x01, 0xD6, 0xF6, 0xC1, 0x03,
                          0x74, 0x03, 0x31, 0xF7, 0x90, 0x49, 0x75, 0xF2, 0xF4};
         },
         nullptr},
        // loop: mov eax,0x11111111 ; inc esi ; add edi,esi ; xor edx,edi ;
        // mov edx,[0x50FFD] ; inc ebx ; dec ecx ; jnz loop ; hlt
        // and then the page of the read goes missing: the access is refused.
        {"a refused read after register forms", Mode::kPaged32,
         [](uint32_t) {
             return Bytes{0xB9, 0x00, 0x10, 0,    0,    0xB8, 0x11, 0x11, 0x11, 0x11, 0x46, 0x01, 0xF7,
                          0x31, 0xFA, 0x8B, 0x15, 0xFD, 0x0F, 0x05, 0x00, 0x43, 0x49, 0x75, 0xEC, 0xF4};
         },
         [](Twin& t) { RunWithPageMissing(t); }},
    };
    for (const Case& c : cases) {
        for (const Timing timing :
             {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kCycles486, Timing::kFull486}) {
            for (const uint32_t slice : {23u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", timing " << int(timing) << ", slices up to " << slice);
                Twin t(c.mode, FamilyOf(timing), timing);
                if (c.mode == Mode::kReal) {
                    RealHandler(t, 13, {0xBB, 0xF0, 0xFF});  // mov bx,0xFFF0
                    t.Each([](InterpMachine& m) { m.cpu.regs[3] = 0xFFF0; });
                }
                t.Place(c.code(t.a.cpu.eip));
                t.RunAndCompare(c.then ? 40 : 3000, slice, !c.then);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_GT(t.a.cpu.dynarec->block_runs, 5u);
                if (c.then) {
                    c.then(t);
                    ASSERT_FALSE(HasFatalFailure());
                } else {
                    EXPECT_TRUE(t.b.cpu.halted);
                }
            }
        }
    }
}

// passes times: a loop of inner iterations over instruction (at 0106), then
// XOR change into its byte patched:
// 0100: mov bx,passes ; 0103: mov cx,inner ; 0106: <instruction> ; inc dx ; dec cx ; jnz 0106 ;
//       xor byte cs:[0106 + patched],change ; dec bx ; jnz 0103 ; hlt
Bytes RewritingLoop(const Bytes& instruction, uint8_t patched, uint8_t change, uint8_t passes, uint8_t inner) {
    const uint32_t length = uint32_t(instruction.size());
    Bytes code = {0xBB, passes, 0, 0xB9, inner, 0};
    code.insert(code.end(), instruction.begin(), instruction.end());
    const uint16_t patch = uint16_t(0x106 + patched);
    const Bytes tail = {
        0x42,   0x49, 0x75, uint8_t(-int(length + 4)),  0x2E, 0x80, 0x36, uint8_t(patch), uint8_t(patch >> 8),
        change, 0x4B, 0x75, uint8_t(-int(length + 16)), 0xF4};
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

// Code that rewrites its own bytes while they are compiled: a loop runs
// twenty times from its compiled block, then the program changes one byte
// of the loop's first instruction and runs it again. The new bytes run,
// whether the write changed an immediate, a displacement, a ModRM or an
// opcode (INC AX -> DEC AX changes only the top five bits of a byte whose
// low three bits name the register; INC AX -> INC DX only the low bits).
// A changed immediate of a register form is seen changed once: the block
// made anew reads it from the guest bytes.
TEST(Dynarec, CodeThatRewritesItselfRunsAsWritten) {
    struct SmcCase {
        const char* what;
        Bytes instruction;  // at 0106, the loop's start
        uint8_t patched;    // its byte that changes
        uint8_t change;     // XORed into it
    };
    const SmcCase cases[] = {
        {"immediate", {0x05, 0x01, 0x01}, 1, 0x10},                     // add ax,0x0101
        {"displacement", {0x03, 0x06, 0x00, 0x10}, 2, 0x22},            // add ax,[0x1000]
        {"ModRM", {0x01, 0xD0}, 1, 0x08},                               // add ax,dx -> add ax,bx
        {"opcode, top bits of a register-form byte", {0x40}, 0, 0x08},  // inc ax -> dec ax
        {"opcode, low bits", {0x40}, 0, 0x02},                          // inc ax -> inc dx
        {"opcode, another form", {0x01, 0xD0}, 0, 0x28},                // add ax,dx -> sub ax,dx
    };
    for (const SmcCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes code = RewritingLoop(c.instruction, c.patched, c.change, 3, 20);
        Twin t(Mode::kReal);
        t.Place(code);
        t.RunAndCompare(600, 61);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        if (c.patched && c.instruction[0] == 0x05)
            EXPECT_EQ(t.a.cpu.dynarec->invalidations, 1u) << "then the immediate is read as it runs";
        else
            EXPECT_GE(t.a.cpu.dynarec->invalidations, 2u) << "the changed block was seen changed each time";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 30u);
    }
}

void PlaceCode(InterpMachine& m, const Bytes& code) {
    std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), code.data(), code.size());
    m.cpu.fetch.length = 0;
}

// Runs code until it halts; the machine's recompiler as it is set.
void RunToHalt(InterpMachine& m, uint32_t slice = 1000) {
    for (int i = 0; i < 10000 && !m.cpu.halted; ++i) {
        StepResult r;
        m.context.start_cycles = 0;
        m.cpu.Run(r, slice, &m.context, false);
    }
}

TEST(Dynarec, CompileThresholdAndLifecycle) {
    // loop: inc ax ; add dx,ax ; dec cx ; jnz loop ; hlt (starting at the loop)
    const Bytes loop = {0x40, 0x01, 0xC2, 0x49, 0x75, 0xFA, 0xF4};
    struct ThresholdCase {
        uint16_t arrivals;
        uint64_t compiled;
    };
    // The loop's start is reached once at the start and once per taken jump;
    // the default threshold compiles it on the sixty-fourth.
    for (const ThresholdCase& c : {ThresholdCase{63, 0}, ThresholdCase{64, 1}, ThresholdCase{500, 1}}) {
        InterpMachine m(4);
        ASSERT_TRUE(m.cpu.SetDynarec(true));
        EXPECT_EQ(m.cpu.dynarec->compile_threshold, 64u);
        PlaceCode(m, loop);
        m.cpu.regs[1] = c.arrivals;
        RunToHalt(m, 100000);
        EXPECT_TRUE(m.cpu.halted);
        EXPECT_EQ(m.cpu.dynarec->blocks_compiled, c.compiled) << c.arrivals << " arrivals";
    }

    InterpMachine m(4);
    ASSERT_TRUE(m.cpu.SetDynarec(true));
    Dynarec& d = *m.cpu.dynarec;
    EXPECT_EQ(d.code_used, d.trampoline_size);
    EXPECT_GT(d.trampoline_size, 0u);
    EXPECT_EQ(d.trampoline_size % 16, 0u);
    PlaceCode(m, loop);
    m.cpu.regs[1] = 100;
    RunToHalt(m, 100000);
    ASSERT_EQ(d.blocks_compiled, 1u);
    const uint32_t used = d.code_used;
    EXPECT_GT(used, d.trampoline_size);
    // Switching on again keeps the blocks.
    const uint32_t records = d.block_count;
    EXPECT_TRUE(m.cpu.SetDynarec(true));
    EXPECT_EQ(d.code_used, used);
    EXPECT_EQ(d.block_count, records);
    // A changed timing drops them all; the trampolines stay.
    m.cpu.RefreshTiming();
    EXPECT_EQ(d.code_used, d.trampoline_size);
    EXPECT_EQ(d.block_count, 0u);
    // With this frame's compile budget spent nothing new is compiled until the next frame.
    const auto rerun = [&] {
        m.cpu.halted = 0;
        m.cpu.eip = 0x100;
        m.cpu.regs[1] = 100;
        m.cpu.fetch.length = 0;
        RunToHalt(m, 100000);
    };
    const uint64_t compiled = d.blocks_compiled;
    d.compile_budget = 0;
    rerun();
    EXPECT_EQ(d.blocks_compiled, compiled);
    d.NewFrame();
    EXPECT_EQ(d.compile_budget, Dynarec::kCompilesPerFrame);
    rerun();
    EXPECT_EQ(d.blocks_compiled, compiled + 1);
    // Off: nothing runs compiled, and the machine goes on interpreted.
    EXPECT_FALSE(m.cpu.SetDynarec(false));
    EXPECT_FALSE(m.cpu.DynarecEnabled());
    const uint64_t runs = d.block_runs;
    m.cpu.halted = 0;
    m.cpu.eip = 0x100;
    m.cpu.regs[1] = 100;
    m.cpu.fetch.length = 0;
    RunToHalt(m);
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(d.block_runs, runs);
}

// A loop body run three times (or the given number) from 0103 (enough to
// fill the decoded-instruction cache and compile at the third arrival),
// counted in BP: mov bp,3 ; body ; dec bp ; jz +3 ; jmp near 0103 ; hlt.
Bytes ThreeTimes(const Bytes& body, uint8_t times = 3) {
    Bytes code = {0xBD, times, 0};
    code.insert(code.end(), body.begin(), body.end());
    const int back = -int(code.size() + 6);
    const Bytes tail = {0x4D, 0x74, 0x03, 0xE9, uint8_t(back + 3), uint8_t((back + 3) >> 8), 0xF4};
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

Bytes Repeat(const Bytes& instruction, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), instruction.begin(), instruction.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Where blocks end: at 64 instructions, before an instruction that would
// reach past 256 bytes from the start or past the bound on a block's base
// cycles; a memory write does not end one; an instruction without a
// translator (SAHF, the closing JMP rel16, a repeated string instruction)
// runs in the block, which ends at one that changes SS; a block without
// enough translated instructions is not compiled at all.
TEST(Dynarec, BlockShapes) {
    const Bytes add_eax = {0x66, 0x05, 0x78, 0x56, 0x34, 0x12};        // add eax,0x12345678 (6 bytes)
    const Bytes add_ebx = {0x66, 0x81, 0xC3, 0x78, 0x56, 0x34, 0x12};  // add ebx,0x12345678 (7 bytes)
    struct ShapeCase {
        const char* what;
        Bytes body;
        uint16_t instructions;  // of the block at the body's start (0: not compiled)
        uint16_t length;
        uint32_t min_instructions = 1;
        Timing timing = Timing::kBasic;
        uint32_t max_cycles = Dynarec::kMaxBlockCycles;
    };
    const ShapeCase cases[] = {
        {"70 INC AX give 64", Repeat({0x40}, 70), 64, 64},
        {"a 7-byte instruction at byte 250 stays out", Join({Repeat(add_eax, 41), Repeat({0x40}, 4), add_ebx, {0x40}}),
         45, 250},
        {"an instruction ending at byte 256 stays in", Join({Repeat(add_eax, 41), Repeat({0x40}, 3), add_ebx}), 45,
         256},
        // (The loop's closing JMP rel16 runs in the block: 3 bytes more.)
        {"a memory write does not end the block in the untimed loop", {0x40, 0x01, 0x07, 0x40}, 6, 10},
        {"nor in the 486 loop", {0x40, 0x01, 0x07, 0x40}, 6, 10, 1, Timing::kFull486},
        {"nor in the Pentium loop", {0x40, 0x01, 0x07, 0x40}, 6, 10, 1, Timing::kPentium},
        {"nor does a PUSH in the 386 bus loop", {0x40, 0x50, 0x5B, 0x40}, 7, 10, 1, Timing::kBus386},
        {"DAA runs inside the block", {0x40, 0x27, 0x40}, 6, 9},
        {"nor does DAA in the Pentium loop", {0x40, 0x27, 0x40}, 6, 9, 1, Timing::kPentium},
        {"REP MOVSB runs inside the block", {0x40, 0xF3, 0xA4, 0x40}, 6, 10},
        {"so does REPNE SCASW", {0x40, 0xF2, 0xAF, 0x40}, 6, 10, 1, Timing::kFull486},
        {"a 16-bit PUSH SS goes on in the block, POP SS and its shadow with it", {0x40, 0x16, 0x17, 0x40}, 7, 10},
        {"a 32-bit PUSH SS ends the block", {0x40, 0x66, 0x16, 0x66, 0x17, 0x40}, 2, 3},
        {"POP SS is translated, the next instruction runs in its shadow inside the block", {0x17, 0x40, 0x40}, 2, 2},
        {"a short block is left to the cached path",
         {0x40, 0x40, 0x66, 0x16, 0x66, 0x17, 0x40},
         0,
         0,
         Dynarec().min_instructions},
        {"interpreted instructions do not count toward the least length",
         {0x27, 0x40, 0x27, 0x40, 0x66, 0x16, 0x66, 0x17},
         0,
         0,
         Dynarec().min_instructions},
        {"a block of the least length is compiled",
         {0x40, 0x40, 0x40, 0x40, 0x66, 0x16, 0x66, 0x17},
         5,
         6,
         Dynarec().min_instructions},
        {"the fully timed 486 loop takes a shorter block",
         {0x40, 0x40, 0x66, 0x16, 0x66, 0x17, 0x40},
         3,
         4,
         Dynarec().min_instructions,
         Timing::kFull486},
        {"so does the 386 bus loop",
         {0x40, 0x40, 0x66, 0x16, 0x66, 0x17, 0x40},
         3,
         4,
         Dynarec().min_instructions,
         Timing::kBus386},
        // 64 instructions of these forms stay far below the cycle bound, so
        // the bound is lowered: an instruction that would pass it starts the
        // next block (INC AX counts 2).
        {"more base cycles than the bound split the block", Repeat({0x40}, 10), 3, 3, 1, Timing::kBasic, 7},
        {"a block reaching the bound exactly keeps its last instruction", Repeat({0x40}, 10), 3, 3, 1, Timing::kBasic,
         6},
        {"the bound holds in the Pentium loop", Repeat({0x40}, 10), 3, 3, 1, Timing::kPentium, 7},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Twin t(Mode::kReal, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
        t.a.cpu.dynarec->min_instructions = c.min_instructions;
        t.a.cpu.dynarec->max_block_cycles = c.max_cycles;
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 2; });
        // Short blocks are tried a few times before they are refused.
        t.Place(ThreeTimes(c.body, c.min_instructions > 1 || c.instructions == 0 ? 8 : 3));
        t.RunAndCompare(400, 97);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, t.a.Linear(SEG_CS, 0x103));
        ASSERT_NE(b, nullptr);
        if (c.instructions == 0) {
            EXPECT_EQ(b->status, Dynarec::kNotCompilable);
            continue;
        }
        EXPECT_EQ(b->status, Dynarec::kCompiled);
        EXPECT_EQ(b->instructions, c.instructions);
        EXPECT_EQ(b->length, c.length);
    }
}

// Code loaded over a block that was refused for its first instruction
// (a program loaded where another ran) is counted and compiled afresh.
TEST(Dynarec, CodeLoadedOverARefusedBlockIsCompiled) {
    Twin t(Mode::kReal);
    t.a.cpu.dynarec->min_instructions = 4;
    // mov ss,ax ; mov ss,ax: the second, in the shadow of the first, runs
    // through the ordinary dispatch and ends the block, too short with one
    // translated instruction, so it is tried a few times and refused. The
    // code loaded over it gets its own tries: its first compilation, made
    // before the decoded-instruction cache holds its forms, is too short too.
    t.Place(ThreeTimes({0x8E, 0xD0, 0x8E, 0xD0}, 8));
    t.RunAndCompare(200, 61);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t start = t.a.Linear(SEG_CS, 0x103);
    ASSERT_NE(BlockAt(*t.a.cpu.dynarec, start), nullptr);
    EXPECT_EQ(BlockAt(*t.a.cpu.dynarec, start)->status, Dynarec::kNotCompilable);
    t.Each([](InterpMachine& m) {
        m.cpu.halted = 0;
        m.cpu.eip = 0x100;
    });
    t.Place(ThreeTimes({0x40, 0x01, 0xC2, 0x40}));  // inc ax ; add dx,ax ; inc ax
    t.RunAndCompare(200, 61);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted);
    const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->status, Dynarec::kCompiled);
    EXPECT_EQ(b->instructions, 6u) << "the body, DEC BP, JZ and the JMP near back";
}

// A counted loop over the stack forms blocks translate:
// PUSH/POP pairs (PUSH SP and PUSH CX among them) around register ALU
// operations and INC/DEC, and a CALL to a subroutine of the same kinds that
// returns. Answers the code and the subroutine's offset in it.
Bytes StackProgram(uint32_t seed, bool code32, uint32_t* sub_offset) {
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Registers the code may change: AX DX BX BP SI DI (CX counts, SP is the stack).
    const uint8_t changed[] = {0, 2, 3, 5, 6, 7};
    const auto body = [&](Bytes& out, int items) {
        int pushed = 0;
        for (int i = 0; i < items; ++i) {
            const uint32_t k = pick(4);
            if (k == 0) {
                out.push_back(uint8_t(0x50 + pick(8)));
                ++pushed;
            } else if (k == 1 && pushed > 0) {
                out.push_back(uint8_t(0x58 + changed[pick(6)]));
                --pushed;
            } else if (k == 2 || k == 1) {
                out.push_back(uint8_t((pick(7) << 3) | 1));  // ADD..XOR r/m,r (no CMP: it changes nothing)
                out.push_back(uint8_t(0xC0 | (pick(8) << 3) | changed[pick(6)]));
            } else {
                out.push_back(uint8_t((pick(2) ? 0x40 : 0x48) + changed[pick(6)]));
            }
        }
        for (; pushed > 0; --pushed) out.push_back(uint8_t(0x58 + changed[pick(6)]));
    };
    const uint32_t iterations = 60 + pick(40);
    Bytes code = {0xB9, uint8_t(iterations), 0};
    if (code32) code.insert(code.end(), {0, 0});
    const size_t loop = code.size();
    body(code, 10);
    // Seeds past 8 in 16-bit code: CALL and RET with an operand-size
    // prefix, a 32-bit return address on the stack.
    const bool sized = !code32 && seed > 8;
    const bool wide = code32 || sized;
    if (sized) code.push_back(0x66);
    const size_t call = code.size();
    code.push_back(0xE8);
    code.insert(code.end(), wide ? 4 : 2, 0);
    code.push_back(0x49);  // dec cx
    code.push_back(0x75);
    code.push_back(uint8_t(int(loop) - int(code.size() + 1)));
    code.push_back(0xF4);
    const size_t sub = code.size();
    body(code, 6);
    if (sized) code.push_back(0x66);
    code.push_back(0xC3);
    const uint32_t rel = uint32_t(sub - (call + (wide ? 5 : 3)));
    for (int i = 0; i < (wide ? 4 : 2); ++i) code[call + 1 + i] = uint8_t(rel >> (8 * i));
    *sub_offset = uint32_t(sub);
    return code;
}

// A conditional jump inside a block, short or near, taken every other pass
// to a target in the fetch window: the block is made at the first arrival,
// before the jump was ever taken, so the target's component count is not
// known then; from the second time it is taken the block takes it in line
// with the count the jump's handler noted, with the interpreter's cycles
// and state on every loop, the slices ending anywhere.
TEST(Dynarec, JumpsTakenAfterTheBlockWasMadeRunInLine) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (bool near : {false, true}) {
            for (Timing timing : timings) {
                SCOPED_TRACE(testing::Message() << (Is32(mode) ? "flat 32-bit" : "real mode")
                                                << (near ? ", near" : ", short") << ", loop " << int(timing));
                // start: dec cx ; jz end ; test cl,1 ; jnz odd ; add ax,bx ; inc dx
                // odd: add bx,3 ; jmp start ; end: hlt
                Bytes code = {0x49, 0x74, 0x00, 0xF6, 0xC1, 0x01};
                if (near) {
                    code.insert(code.end(), {0x0F, 0x85, 0x03, 0x00});
                    if (Is32(mode)) code.insert(code.end(), {0x00, 0x00});
                } else {
                    code.insert(code.end(), {0x75, 0x03});
                }
                code.insert(code.end(), {0x01, 0xD8, 0x42, 0x83, 0xC3, 0x03, 0xEB});
                code.push_back(uint8_t(-int(code.size() + 1)));
                code[2] = uint8_t(code.size() - 3);
                code.push_back(0xF4);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([](InterpMachine& m) { m.cpu.regs[1] = 400; });
                t.Place(code);
                t.RunAndCompare(3000, 5 + uint32_t(timing));
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1500u);
                // (The fully timed 486 loop calls a short conditional jump's
                // handler whenever it is taken.)
                const bool fully_timed = timing == Timing::kFull486 || timing == Timing::kFull486Cached;
                if (near || !fully_timed) {
                    EXPECT_LE(t.a.cpu.dynarec->handler_instructions, 20u)
                        << "the taken jump runs in line once its handler has counted the target";
                }
            }
        }
    }
}

TEST(Dynarec, StackFormsMatchTheInterpreter) {
    struct StackCase {
        const char* what;
        Mode mode;
        int family;
        Timing timing = Timing::kBasic;
    };
    const StackCase cases[] = {
        {"real mode, 486", Mode::kReal, 4},
        {"real mode, 386", Mode::kReal, 3},
        {"16-bit protected mode", Mode::kProtected16, 4},
        {"flat 32-bit", Mode::kFlat32, 4},
        {"paged 32-bit", Mode::kPaged32, 4},
        {"real mode, 386 bus timing", Mode::kReal, 3, Timing::kBus386},
        {"16-bit protected mode, 486 cycles", Mode::kProtected16, 4, Timing::kCycles486},
        {"flat 32-bit, 486 with bus timing", Mode::kFlat32, 4, Timing::kFull486},
        {"paged 32-bit, 486 with its cache", Mode::kPaged32, 4, Timing::kFull486Cached},
        {"real mode, Pentium", Mode::kReal, 5, Timing::kPentium},
        {"paged 32-bit, Pentium", Mode::kPaged32, 5, Timing::kPentium},
    };
    for (const StackCase& sc : cases) {
        // The loops whose blocks go on through calls also with blocks that
        // end at each CALL and RET.
        const bool follows = sc.timing == Timing::kPentium || sc.timing == Timing::kCycles486 ||
                             sc.timing == Timing::kFull486 || sc.timing == Timing::kFull486Cached;
        for (const bool follow : {true, false}) {
            if (!follow && !follows) continue;
            for (uint32_t seed = 1; seed <= (Is32(sc.mode) ? 8u : 12u); ++seed) {
                SCOPED_TRACE(testing::Message()
                             << sc.what << " seed " << seed << (follow ? "" : ", calls not followed"));
                Twin t(sc.mode, sc.family, sc.timing);
                t.a.cpu.dynarec->follow_calls = follow;
                uint32_t sub = 0;
                const uint32_t start = t.CodeAddress();
                t.Place(StackProgram(seed, Is32(sc.mode), &sub));
                t.RunAndCompare(4000, 37 + seed * 11);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                // (Blocks going on through the calls loop in themselves: fewer
                // entries, as many instructions.)
                if (follow && follows) {
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u);
                } else {
                    EXPECT_GT(t.a.cpu.dynarec->block_runs, 50u);
                }
                const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start + sub);
                ASSERT_NE(b, nullptr);
                // (Or it runs inside the blocks that go on through its calls.)
                EXPECT_TRUE(b->status == Dynarec::kCompiled ||
                            (follow && follows && t.a.cpu.dynarec->blocks_through_calls > 0))
                    << "the subroutine up to its RET is one block";
                EXPECT_LE(t.a.cpu.dynarec->interpreted_instructions, 1u) << "none but the closing HLT interpreted";
            }
        }
    }
}

// Stack forms whose access the interpreter's fast path would not take leave
// their block before them, the instructions before them in the block
// completed; the interpreter then runs them, faults and all. Each case runs
// a while, then the change is made on both machines and the run goes on.
// An edge of the fast path: the code runs a while after the setup, then the
// change is made on both machines and the run goes on, in four run loops.
struct EdgeCase {
    const char* what;
    Mode mode;
    Bytes code;
    std::function<void(InterpMachine&)> setup, change;
    bool shuts_down;
};

void RunEdgeCases(const std::vector<EdgeCase>& cases) {
    for (const EdgeCase& c : cases) {
        for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium}) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each(c.setup);
            t.Place(c.code);
            t.RunAndCompare(60, 67);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_GT(t.a.cpu.dynarec->block_runs, 3u);
            t.Each(c.change);
            t.RunAndCompare(3000, 67);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.shutdown != 0, c.shuts_down);
            if (!c.shuts_down) {
                EXPECT_TRUE(t.b.cpu.halted);
            }
        }
    }
}

// A 16-bit expand-down stack whose offsets 0x1000-0xFFFF are inside, SP at
// 0x1080, CX 200.
void ExpandDownStack(InterpMachine& m) {
    CpuSegment& ss = m.cpu.seg[SEG_SS];
    ss.attributes |= SEGA_EXPAND_DOWN;
    ss.limit = 0x0FFF;
    m.cpu.OnSegmentChanged(ss);
    m.cpu.regs[4] = 0x1080;
    m.cpu.regs[1] = 200;
}

// ESP and the loop count ECX.
std::function<void(InterpMachine&)> StackAt(uint32_t esp, uint32_t count) {
    return [esp, count](InterpMachine& m) {
        m.cpu.regs[4] = esp;
        m.cpu.regs[1] = count;
    };
}

// The page of linear 0x50000 (where StackAt(0x51000) pushes) goes missing.
void DropStackPage(InterpMachine& m) {
    const uint32_t pte = 0x50000;  // not present
    std::memcpy(m.Ram() + 0x181000 + 0x50 * 4, &pte, 4);
    m.cpu.FlushTlb();
}

// A change that sets the code segment's limit.
std::function<void(InterpMachine&)> CodeLimit(uint32_t value) {
    return [value](InterpMachine& m) {
        m.cpu.seg[SEG_CS].limit = value;
        m.cpu.OnCodeSegmentChanged();
        m.cpu.fetch.length = 0;
    };
}

TEST(Dynarec, StackFormsLeaveWhereTheFastPathEnds) {
    const auto none = [](InterpMachine&) {};
    // loop: inc dx ; push ax ; pop bx ; inc bx ; dec cx ; jnz loop ; hlt (CX set by the setup)
    const Bytes push_loop = {0x42, 0x50, 0x5B, 0x43, 0x49, 0x75, 0xF9, 0xF4};
    // loop: inc dx ; push ax ; inc bx ; dec cx ; jnz loop ; hlt: SP walks down
    const Bytes push_walk = {0x42, 0x50, 0x43, 0x49, 0x75, 0xFA, 0xF4};
    // mov cx,4000h ; loop at 0103: call 0120 ; inc dx ; dec cx ; jnz 0103 ; hlt ; 0120: inc bx ; inc bx ; ret
    Bytes call_up = {0xB9, 0x00, 0x40, 0xE8, 0x1A, 0x00, 0x42, 0x49, 0x75, 0xF9, 0xF4};
    call_up.resize(0x20, 0x90);
    call_up.insert(call_up.end(), {0x43, 0x43, 0xC3});
    // mov cx,4000h ; jmp 0120 ; 0105: inc bx ; inc bx ; ret ; 0120: call 0105 ; inc dx ; dec cx ; jnz 0120 ; hlt
    Bytes call_down = {0xB9, 0x00, 0x40, 0xEB, 0x1B, 0x43, 0x43, 0xC3};
    call_down.resize(0x20, 0x90);
    call_down.insert(call_down.end(), {0xE8, 0xE2, 0xFF, 0x42, 0x49, 0x75, 0xF9, 0xF4});
    const std::vector<EdgeCase> cases = {
        {"pushes walking down to an expand-down stack segment's limit", Mode::kProtected16, push_walk, ExpandDownStack,
         none, true},
        {"a push across a page boundary", Mode::kPaged32, push_loop, StackAt(0x51002, 200), none, false},
        {"a push into a page that goes missing", Mode::kPaged32, push_loop, StackAt(0x51000, 100000), DropStackPage,
         true},
        {"a CALL whose target lies past the code segment's limit", Mode::kProtected16, call_up, none, CodeLimit(0x11F),
         true},
        {"a RET whose address lies past the code segment's limit", Mode::kProtected16, call_down, none,
         CodeLimit(0x122), true},
    };
    RunEdgeCases(cases);
}

// Writes into their own block's later instructions: the block is left
// after the write, and the instructions as written run. AX alternates
// between 4242h (INC DX ; INC DX) and 4F4Fh (DEC DI ; DEC DI), written over
// the two instructions after the write, or XOR [BX],SI flips them itself.
TEST(Dynarec, WritesIntoTheirOwnBlockRunTheNewCode) {
    struct SelfWriteCase {
        const char* what;
        Bytes body;  // at 0103: pointer set ; xor ax,si ; the write at 0108 ; inc dx x3
    };
    const SelfWriteCase cases[] = {
        {"PUSH", {0xBC, 0x0B, 0x01, 0x31, 0xF0, 0x50, 0x42, 0x42, 0x42}},                 // mov sp,010B ; push ax
        {"MOV to memory", {0xBB, 0x0A, 0x01, 0x31, 0xF0, 0x89, 0x07, 0x42, 0x42, 0x42}},  // mov bx,010A ; mov [bx],ax
        {"XOR to memory", {0xBB, 0x0A, 0x01, 0x31, 0xF0, 0x31, 0x37, 0x42, 0x42, 0x42}},  // xor [bx],si
        // The write in the interrupt shadow of mov ds,cx.
        {"PUSH after a segment load", {0xBC, 0x0B, 0x01, 0x8E, 0xD9, 0x50, 0x42, 0x42, 0x42}},
        {"MOV to memory after a segment load", {0xBB, 0x0A, 0x01, 0x8E, 0xD9, 0x89, 0x07, 0x42, 0x42, 0x42}},
    };
    for (const SelfWriteCase& c : cases) {
        for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486Cached, Timing::kPentium}) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                const uint16_t code = uint16_t(m.cpu.seg[SEG_CS].selector);
                m.cpu.LoadRealModeSegment(SEG_SS, code);
                m.cpu.LoadRealModeSegment(SEG_DS, code);
                m.cpu.regs[1] = code;
                m.cpu.regs[0] = 0x4F4F;
                m.cpu.regs[6] = 0x0D0D;
            });
            t.Place(ThreeTimes(c.body, 12));
            t.RunAndCompare(400, 53);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_NE(t.b.cpu.regs[7], 0x300u) << "the written DEC DI ran";
            // The timed loops' slices hold fewer instructions.
            EXPECT_GT(t.a.cpu.dynarec->block_runs, timing == Timing::kBasic ? 5u : 2u);
        }
    }
}

// Memory operands blocks reach themselves: each loop runs compiled against
// the interpreter in every run loop, its first block holding them all.
TEST(Dynarec, MemoryFormsMatchTheInterpreter) {
    struct MemoryCase {
        const char* what;
        Mode mode;
        std::function<void(InterpMachine&)> setup;
        Bytes code;         // a loop from offset 0, ending dec cx ; jnz 0 ; hlt
        uint16_t in_block;  // instructions of the block at the loop's start
    };
    const MemoryCase cases[] = {
        {"16-bit addressing wraps at 64 KB in 32-bit code",
         Mode::kFlat32,
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0xFFF0;
             m.cpu.regs[3] = 0x40;  // BX+SI = 0x10030: offset 0x30
             for (uint32_t i = 0; i < 8; ++i) {
                 m.Ram()[0x30 + i] = uint8_t(0x11 * (i + 1));
                 m.Ram()[0x10030 + i] = uint8_t(0x0F * (i + 3));
             }
         },
         // mov eax,[bx+si] ; add [bx+si+4],eax ; inc edx ; dec ecx ; jnz ; hlt
         {0x67, 0x8B, 0x00, 0x67, 0x01, 0x40, 0x04, 0x42, 0x49, 0x75, 0xF5, 0xF4},
         5},
        {"byte operands in AH-BH",
         Mode::kReal,
         [](InterpMachine&) {},
         // mov ah,[bx] ; add [bx+1],ch ; sub dh,[si] ; cmp [di],bh ; inc di ; dec cx ; jnz ; hlt
         {0x8A, 0x27, 0x00, 0x6F, 0x01, 0x2A, 0x34, 0x38, 0x3D, 0x47, 0x49, 0x75, 0xF3, 0xF4},
         7},
        {"group 1 immediates on words and bytes",
         Mode::kProtected16,
         [](InterpMachine&) {},
         // add word [bx+2],0x1234 ; sbb byte [si],5 ; cmp word [di],-3 ; inc si ; dec cx ; jnz ; hlt
         {0x81, 0x47, 0x02, 0x34, 0x12, 0x80, 0x1C, 0x05, 0x83, 0x3D, 0xFD, 0x46, 0x49, 0x75, 0xF1, 0xF4},
         6},
        {"TEST, MOV immediate and direct offsets; BP addresses the stack segment",
         Mode::kReal,
         [](InterpMachine&) {},
         // test [bp+2],al ; mov byte [bp+di+1],5Ah ; test ax,8001h ; mov [1234h],ax ; mov al,[1235h] ;
         // mov word [si+4],1234h ; test [di],dx ; inc di ; inc bp ; dec cx ; jnz ; hlt
         {0x84, 0x46, 0x02, 0xC6, 0x43, 0x01, 0x5A, 0xA9, 0x01, 0x80, 0xA3, 0x34, 0x12, 0xA0, 0x35,
          0x12, 0xC7, 0x44, 0x04, 0x34, 0x12, 0x85, 0x15, 0x47, 0x45, 0x49, 0x75, 0xE4, 0xF4},
         11},
        {"MOVSX, MOVZX, LEA and MOV r/m,Sreg",
         Mode::kReal,
         [](InterpMachine&) {},
         // movsx ax,byte [bx+si+1] ; movzx dx,byte [di] ; movsx edx,word [bp+2] ; lea ax,[bx+si+10h] ;
         // mov [di+4],ds ; mov dx,es ; movsx ax,dh ; inc di ; dec cx ; jnz ; hlt
         {0x0F, 0xBE, 0x40, 0x01, 0x0F, 0xB6, 0x15, 0x66, 0x0F, 0xBF, 0x56, 0x02, 0x8D, 0x40,
          0x10, 0x8C, 0x5D, 0x04, 0x8C, 0xC2, 0x0F, 0xBE, 0xC6, 0x47, 0x49, 0x75, 0xE5, 0xF4},
         10},
        {"MOV Sreg from memory and registers; the block goes on through the shadows the register loads open, a "
         "load in one of them translated too",
         Mode::kReal,
         [](InterpMachine& m) {
             for (uint32_t at : {0x20102u, 0x21102u}) {
                 m.Ram()[at] = 0x00;
                 m.Ram()[at + 1] = 0x22;
             }
         },
         // mov ax,2100h ; mov fs,[bx+2] ; mov dx,es:[di] ; mov es,ax ; mov ds,ax ; mov gs,dx ; inc di ;
         // dec cx ; jnz ; hlt
         {0xB8, 0x00, 0x21, 0x8E, 0x67, 0x02, 0x26, 0x8B, 0x15, 0x8E,
          0xC0, 0x8E, 0xD8, 0x8E, 0xEA, 0x47, 0x49, 0x75, 0xED, 0xF4},
         9},
        {"PUSH and POP with prefixes",
         Mode::kReal,
         [](InterpMachine&) {},
         // push eax ; pop edx ; es: push si ; pop dx ; inc di ; dec cx ; jnz ; hlt
         {0x66, 0x50, 0x66, 0x5A, 0x26, 0x56, 0x5A, 0x47, 0x49, 0x75, 0xF5, 0xF4},
         7},
        {"the same forms in 32-bit code; EBP and ESP address the stack segment",
         Mode::kFlat32,
         [](InterpMachine& m) {
             m.cpu.seg[SEG_SS].base = 0x1000;
             m.cpu.UpdateSegmentAccess(SEG_SS);
         },
         // test [ebp+8],eax ; mov dword [esp+4],11223344h ; test [ebx+esi*2],dl ; mov byte [ebp+edi+2],7Fh ;
         // mov eax,[50010h] ; mov [50020h],eax ; inc edx ; dec ecx ; jnz ; hlt
         {0x85, 0x45, 0x08, 0xC7, 0x44, 0x24, 0x04, 0x44, 0x33, 0x22, 0x11, 0x84, 0x14, 0x73, 0xC6, 0x44, 0x3D,
          0x02, 0x7F, 0xA1, 0x10, 0x00, 0x05, 0x00, 0xA3, 0x20, 0x00, 0x05, 0x00, 0x42, 0x49, 0x75, 0xDF, 0xF4},
         9},
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const MemoryCase& c : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each(c.setup);
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 40; });
            // Compiled once the decoded-instruction cache holds its forms (the
            // cache fills at an instruction's second run), as at the usual threshold.
            t.a.cpu.dynarec->compile_threshold = 4;
            const uint32_t start = t.CodeAddress();
            t.Place(c.code);
            t.RunAndCompare(1000, 47);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 10u);
            const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->instructions, c.in_block);
        }
    }
}

// The one-byte flag forms and NOP in the interrupt shadow a register load of
// a data segment or STI opens: translated in the block, the shadow counted
// down after them, so that slices ending inside it (up to 6 cycles) and the
// run loop's stop for interrupts find what the interpreter leaves. STI ends
// the block after its shadow's instruction; nothing but HLT is interpreted.
TEST(Dynarec, FlagFormsInAShadowAreTranslated) {
    struct ShadowCase {
        const char* what;
        Bytes code;  // a loop from offset 0, ending dec cx ; jnz 0 ; hlt
    };
    const ShadowCase cases[] = {
        // mov es,ax ; cld ; mov ds,ax ; std ; mov es,dx ; cmc ; mov ds,ax ; stc ; mov es,ax ; clc ; mov ds,dx ; nop ;
        // adc dx,1 ; dec cx ; jnz ; hlt
        {"after MOV ES and MOV DS", {0x8E, 0xC0, 0xFC, 0x8E, 0xD8, 0xFD, 0x8E, 0xC2, 0xF5, 0x8E, 0xD8, 0xF9, 0x8E,
                                     0xC0, 0xF8, 0x8E, 0xDA, 0x90, 0x83, 0xD2, 0x01, 0x49, 0x75, 0xE8, 0xF4}},
        // cli ; sti ; nop ; inc dx ; cli ; sti ; cld ; dec cx ; jnz ; hlt (no interrupt waits)
        {"after STI", {0xFA, 0xFB, 0x90, 0x42, 0xFA, 0xFB, 0xFC, 0x49, 0x75, 0xF6, 0xF4}},
        // mov ds,ax ; 66h nop ; mov es,ax ; es: std ; pushf ; pop dx ; dec cx ; jnz ; hlt
        {"with prefixes", {0x8E, 0xD8, 0x66, 0x90, 0x8E, 0xC0, 0x26, 0xFD, 0x9C, 0x5A, 0x49, 0x75, 0xF3, 0xF4}},
    };
    for (const ShadowCase& c : cases) {
        for (Timing timing : kAlongJumpLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([](InterpMachine& m) {
                    m.cpu.regs[0] = uint32_t(m.cpu.seg[SEG_DS].selector);
                    m.cpu.regs[2] = uint32_t(m.cpu.seg[SEG_ES].selector);
                    m.cpu.regs[1] = 300;
                });
                t.a.cpu.dynarec->compile_threshold = 4;
                t.Place(c.code);
                t.RunAndCompare(4000, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_LE(t.a.cpu.dynarec->interpreted_instructions, 1u) << "none but the closing HLT interpreted";
            }
        }
    }
}

// A RAM page whose blocks are found changed 16 times in one decay period
// backs off: its code runs interpreted for 8 << level periods, the level one
// higher after each back-off, and calm periods with blocks on the page bring
// the level down again. A new memory layout makes the page tables anew.
TEST(Dynarec, RewrittenPagesBackOff) {
    Twin t(Mode::kReal);
    Dynarec& d = *t.a.cpu.dynarec;
    // Twenty passes of five iterations, the displacement of add ax,[0x1000]
    // changed after each.
    const Bytes rewriting = RewritingLoop({0x03, 0x06, 0x00, 0x10}, 2, 0x22, 20, 5);
    const uint32_t start = t.CodeAddress();
    const uint32_t page = start >> 12;  // RAM offsets are physical addresses here
    const auto again = [&](const Bytes& code) {
        t.Place(code, start);
        t.Each([](InterpMachine& m) {
            m.cpu.halted = 0;
            m.cpu.eip = 0x100;
        });
        t.RunAndCompare(3000, 37);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
    };
    const auto decay = [&](int periods) {
        for (int i = 0; i < periods; ++i) d.NewFrame();
    };
    again(rewriting);
    EXPECT_EQ(d.ram_pages, InterpMachine::kRamSize >> 12);
    EXPECT_EQ(d.invalidations, Dynarec::kMaxInvalidations) << "no block of the page ran after the 16th change";
    EXPECT_EQ(d.pages[page].backoff, 8u);
    EXPECT_EQ(d.pages[page].level, 1u);

    // In back-off nothing on the page runs compiled; a period less than the
    // back-off changes nothing.
    decay(7);
    const uint64_t runs = d.block_runs;
    again(rewriting);
    EXPECT_EQ(d.block_runs, runs);
    EXPECT_EQ(d.pages[page].backoff, 1u);
    // Then blocks run there again, until the page backs off for twice as long.
    decay(1);
    again(rewriting);
    EXPECT_GT(d.block_runs, runs);
    EXPECT_EQ(d.invalidations, 2 * Dynarec::kMaxInvalidations);
    EXPECT_EQ(d.pages[page].backoff, 16u);
    EXPECT_EQ(d.pages[page].level, 2u);

    // Calm periods count only after the back-off and with blocks on the
    // page: 8 << 2 of them bring the level down to 1.
    decay(16 + 31);
    EXPECT_EQ(d.pages[page].level, 2u) << "no blocks on the page: nothing is calm";
    // loop: inc ax ; add dx,ax ; dec cx ; jnz loop ; hlt
    const Bytes steady = {0xB9, 50, 0, 0x40, 0x01, 0xC2, 0x49, 0x75, 0xFA, 0xF4};
    again(steady);
    EXPECT_GT(d.pages[page].blocks, 0u);
    decay(31);
    EXPECT_EQ(d.pages[page].level, 2u);
    decay(1);
    EXPECT_EQ(d.pages[page].level, 1u);

    // Back off once more, then a new layout: the tables cover the RAM as it
    // is now, with the back-off forgotten and every block dropped.
    again(rewriting);
    ASSERT_NE(d.pages[page].backoff, 0u);
    const uint32_t smaller = InterpMachine::kRamSize / 2;
    t.Each([&](InterpMachine& m) {
        m.bus.Reset();
        ASSERT_TRUE(m.bus.AddRegion(kRegionMainRam, "RAM", m.Ram(), m.Ram(), smaller, 0,
                                    MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
        m.cpu.SyncMemoryMap();
        m.cpu.fetch.length = 0;
    });
    const uint64_t compiled = d.blocks_compiled;
    again(steady);
    EXPECT_EQ(d.ram_pages, smaller >> 12);
    EXPECT_EQ(d.pages[page].backoff, 0u);
    EXPECT_EQ(d.pages[page].level, 0u);
    EXPECT_GT(d.blocks_compiled, compiled) << "the loop was compiled again";
}

// A host without executable memory: one line, the recompiler stays off,
// the machine runs on in the interpreter.
TEST(Dynarec, NoExecutableMemory) {
    CodeBuffer::refuse_for_test = true;
    InterpMachine m(4);
    testing::internal::CaptureStdout();
    const bool first = m.cpu.SetDynarec(true);
    const bool second = m.cpu.SetDynarec(true);
    const std::string out = testing::internal::GetCapturedStdout();
    CodeBuffer::refuse_for_test = false;
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(m.cpu.DynarecEnabled());
    EXPECT_EQ(m.cpu.dynarec->unavailable, 1);
    EXPECT_EQ(out, "Dynarec unavailable, the CPU runs in the interpreter\n");
    m.Code({0x40, 0x01, 0xC2, 0x49, 0x75, 0xFA, 0xF4});
    m.cpu.regs[1] = 100;
    RunToHalt(m);
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[1], 0u);
}

// The register forms that blocks translate from the guest bytes (CMC, CLC,
// STC, CLD, STD, SAHF, CBW/CWDE, CWD/CDQ, NOT, NEG, SETcc, XCHG, NOP, PUSH imm), each with
// random registers and random prefixes (operand and address size, segment),
// mixed with register ALU forms that read and set the flags (ADC and SBB
// read CF), in loops run in every mode on every timing set-up, in slices of
// 1 to 6 cycles and of many more. CX counts the passes and is left alone.
Bytes RegisterFormLoop(std::mt19937& rng, int length, bool code32) {
    static const uint8_t kRegisters[] = {0, 2, 3, 6, 7};
    const auto reg = [&] { return uint8_t(kRegisters[rng() % std::size(kRegisters)]); };
    const auto modrm = [&](uint8_t field) { return uint8_t(0xC0 | (field << 3) | reg()); };
    static const Bytes kAlu[] = {
        {0x01, 0xD0},  // add ax,dx
        {0x11, 0xD8},  // adc ax,bx
        {0x19, 0xC2},  // sbb dx,ax
        {0x31, 0xDA},  // xor dx,bx
        {0x40},        // inc ax
        {0x4A},        // dec dx
        {0xB0, 0x80},  // mov al,80h
    };
    static const uint8_t kPrefixes[] = {0x66, 0x67, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    Bytes body;
    for (int i = 0; i < length; ++i) {
        if (rng() % 3 == 0) {
            const Bytes& a = kAlu[rng() % std::size(kAlu)];
            if (rng() % 4 == 0) body.push_back(0x66);
            body.insert(body.end(), a.begin(), a.end());
            continue;
        }
        bool wide = code32;
        for (unsigned p = rng() % 4; p > 1; --p) {
            const uint8_t prefix = kPrefixes[rng() % std::size(kPrefixes)];
            if (prefix == 0x66) wide = !wide;
            body.push_back(prefix);
        }
        static const uint8_t kFlagForms[] = {0xF5, 0xF8, 0xF9, 0xFC, 0xFD, 0x98, 0x99, 0x9E};
        switch (rng() % 6) {
            case 5: {  // PUSH imm8, PUSH imm16/32
                const bool byte = rng() % 2;
                body.push_back(byte ? 0x6A : 0x68);
                for (unsigned i = byte ? 1 : wide ? 4 : 2; i > 0; --i) body.push_back(uint8_t(rng()));
                break;
            }
            case 0: body.push_back(kFlagForms[rng() % std::size(kFlagForms)]); break;
            case 1:  // NOT, NEG
                body.push_back(uint8_t(0xF6 + rng() % 2));
                body.push_back(modrm(uint8_t(2 + rng() % 2)));
                break;
            case 2:  // SETcc
                body.push_back(0x0F);
                body.push_back(uint8_t(0x90 + rng() % 16));
                body.push_back(modrm(uint8_t(rng() % 8)));
                break;
            case 3:  // XCHG r/m,reg
                body.push_back(uint8_t(0x86 + rng() % 2));
                body.push_back(modrm(reg()));
                break;
            default:  // NOP, XCHG with the accumulator
                body.push_back(uint8_t(0x90 + reg()));
                break;
        }
    }
    // dec cx ; jnz start ; hlt
    body.push_back(0x49);
    body.push_back(0x75);
    body.push_back(uint8_t(-int(body.size() + 1)));
    body.push_back(0xF4);
    return body;
}

// Runs case(mode, timing, seed) for four seeds in every mode on every timing
// set-up, until one fails fatally.
void ForEachModeLoopAndSeed(const std::function<void(Mode, Timing, uint32_t)>& run_case) {
    const Mode modes[] = {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Mode mode : modes) {
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", seed " << seed);
                run_case(mode, timing, seed);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Dynarec, TranslatedRegisterFormsMatchTheInterpreter) {
    ForEachModeLoopAndSeed([](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 7919 + uint32_t(timing) * 31 + uint32_t(mode));
        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 30; });
        t.Place(RegisterFormLoop(rng, 6 + int(rng() % 20), Is32(mode)));
        if (seed & 1)
            t.RunAndCompare(4000, 6);
        else
            t.RunAndCompare(400, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
    });
}

// Closes a loop whose body starts at `start`: dec cx ; jnz start (short, or
// near when the body is too long) ; hlt.
void CloseCountedLoop(Bytes& body, size_t start, bool code32) {
    body.push_back(0x49);
    const int short_back = -int(body.size() - start + 2);
    if (short_back >= -128) {
        body.insert(body.end(), {0x75, uint8_t(short_back)});
    } else {
        const uint32_t back = uint32_t(-int(body.size() - start + (code32 ? 6 : 4)));
        body.insert(body.end(), {0x0F, 0x85});
        for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t(back >> (8 * i)));
    }
    body.push_back(0xF4);
}

// Straight runs of register moves and ALU forms at 32 bits (whose stores
// keep a host copy of the register for the loads after them) with, between
// a store and the next read of the same register, another form writing the
// register or a part of it: a byte or word store, AH-style bytes, LAHF,
// SETcc, POP, XCHG, MOVZX, LEA, CDQ, MUL, NOT, IMUL by a constant, a
// shift, a load from memory, LODSD; and BX stored, perhaps moved on by a
// byte, word or dword add, then read as an address. Every read after such
// a write must see it, not the copy. AX, BX and DX take the values; SI points into the data
// area; CX counts the passes.
Bytes RegisterRewriteLoop(std::mt19937& rng, int items, bool code32) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    const auto wide = [&] {  // a 32-bit operand size in either mode
        if (!code32) body.push_back(0x66);
    };
    static const uint8_t kRegs[] = {0, 2, 3};  // AX DX BX
    const auto reg = [&] { return kRegs[pick(3)]; };
    for (int i = 0; i < items; ++i) {
        const uint8_t r = reg(), other = reg();
        // The store: mov r,other / add r,other / xor r,imm8 / mov r,imm32.
        switch (pick(4)) {
            case 0: wide(), put({0x89, uint8_t(0xC0 | (other << 3) | r)}); break;
            case 1: wide(), put({0x01, uint8_t(0xC0 | (other << 3) | r)}); break;
            case 2: wide(), put({0x83, uint8_t(0xF0 | r), uint8_t(rng())}); break;
            default:
                wide(), body.push_back(uint8_t(0xB8 + r));
                for (int k = 0; k < 4; ++k) body.push_back(uint8_t(rng()));
                break;
        }
        // Another writer of r (or of a part of it), most of the time.
        switch (pick(20)) {
            case 0: put({0x88, uint8_t(0xC0 | (other << 3) | r)}); break;        // mov r8,other8
            case 1: put({0x88, uint8_t(0xC0 | (other << 3) | (r + 4))}); break;  // mov rH,other8
            case 2: put({0x89, uint8_t(0xC0 | (other << 3) | r)}); break;        // a 16-bit move (in 32-bit code: 32)
            case 3: put({0x9F}); break;                                          // lahf
            case 4: put({0x0F, uint8_t(0x90 + pick(16)), uint8_t(0xC0 | r)}); break;                // setcc r8
            case 5: wide(), put({uint8_t(0x50 + other)}), wide(), put({uint8_t(0x58 + r)}); break;  // push ; pop
            case 6: wide(), put({0x87, uint8_t(0xC0 | (other << 3) | r)}); break;                   // xchg
            case 7: wide(), put({0x0F, 0xB6, uint8_t(0xC0 | (r << 3) | other)}); break;             // movzx r,other8
            case 8:  // lea r,[ebx+other*2+5] / lea r,[bx+5]
                wide();
                if (code32)
                    put({0x8D, uint8_t(0x44 | (r << 3)), uint8_t(0x40 | (other << 3) | 3), 0x05});
                else
                    put({0x8D, uint8_t(0x47 | (r << 3)), 0x05});
                break;
            case 9: wide(), put({0x99}); break;                                             // cdq
            case 10: wide(), put({0xF7, uint8_t(0xE0 | other)}); break;                     // mul other
            case 11: wide(), put({0xF7, uint8_t(0xD0 | r)}); break;                         // not r
            case 12: wide(), put({0x6B, uint8_t(0xC0 | (r << 3) | other), 0x07}); break;    // imul r,other,7
            case 13: wide(), put({0xC1, uint8_t(0xE0 | r), uint8_t(1 + pick(31))}); break;  // shl r,n
            case 14:
                wide(), put({0x8B, uint8_t(0x44 | (r << 3) | (code32 ? 2 : 0)), uint8_t(pick(64))});
                break;                            // mov r,[si+d]
            case 15: wide(), put({0xAD}); break;  // lodsd
            case 16:
            case 17: {
                // BX as an address just after its store: mov ebx,esi, perhaps
                // moved on by a byte, word or dword add, then mov r,[bx+d] /
                // [ebx+d] (the low word of the copy in 16-bit addressing).
                wide(), put({0x89, 0xF3});
                if (pick(2)) {
                    const unsigned how = pick(3);
                    if (how == 0) put({0x80, 0xC3, uint8_t(pick(64))});  // add bl,n
                    if (how == 1) {
                        if (code32) body.push_back(0x66);
                        put({0x83, 0xC3, uint8_t(pick(64))});  // add bx,n
                    }
                    if (how == 2) wide(), put({0x83, 0xC3, uint8_t(pick(64))});  // add ebx,n
                }
                wide(), put({0x8B, uint8_t(0x40 | (r << 3) | (code32 ? 3 : 7)), uint8_t(pick(64))});
                break;
            }
            default: break;
        }
        // The read: add, sub or cmp of r into another register, or a store of it.
        const uint8_t to = reg();
        switch (pick(3)) {
            case 0: wide(), put({0x01, uint8_t(0xC0 | (r << 3) | to)}); break;
            case 1: wide(), put({0x29, uint8_t(0xC0 | (r << 3) | to)}); break;
            default: wide(), put({0x89, uint8_t(0x44 | (r << 3) | (code32 ? 2 : 0)), uint8_t(pick(64) + 64)}); break;
        }
    }
    CloseCountedLoop(body, 0, code32);
    return body;
}

TEST(Dynarec, RegistersRewrittenBetweenTheirStoreAndReadMatchTheInterpreter) {
    ForEachModeLoopAndSeed([](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 104729 + uint32_t(timing) * 17 + uint32_t(mode));
        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([&](InterpMachine& m) {
            m.cpu.regs[1] = 30;
            m.cpu.regs[6] = Is32(mode) ? 0x44000 : 0x4000;
        });
        t.Place(RegisterRewriteLoop(rng, 12 + int(rng() % 12), Is32(mode)));
        t.RunAndCompare(seed & 1 ? 20000 : 2000, seed & 1 ? 6 : 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted) << t.Dump(t.b.cpu);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u);
    });
}

// TEST with an immediate (F6/F7 /0 and its alias /1) and INC and DEC of
// r/m (FE/FF /0 and /1) on registers and on memory through every base and
// index form of both address sizes, with random operand-size, address-size and segment
// prefixes and random immediates, between forms that read the flags they
// leave (ADC reads the CF that INC and DEC keep, SETcc the rest). BX, SI,
// DI and BP point into the data area (BP through the stack segment) at
// each pass's start; CX counts the passes. In 32-bit code the 16-bit
// address forms stay out: their offsets would leave the mapped data. Every
// instruction is at most eight bytes long, as blocks take them.
Bytes TestIncDecLoop(std::mt19937& rng, int items, bool code32) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto value = [&](uint32_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = code32 ? 0x40100 : 0x100;
    for (uint8_t r : {3, 6, 7, 5}) {  // mov bx/si/di/bp,data+n
        body.push_back(uint8_t(0xB8 + r));
        value(data + (r == 3 ? 0 : r == 6 ? 0x100 : r == 7 ? 0x200 : 0x300), code32 ? 4 : 2);
    }
    static const uint8_t kSegments[] = {0x26, 0x36, 0x3E, 0x64, 0x65};
    static const Bytes kFlagReaders[] = {{0x11, 0xD0},       {0x19, 0xC2},       {0x0F, 0x92, 0xC2}, {0x0F, 0x94, 0xC2},
                                         {0x0F, 0x98, 0xC2}, {0x0F, 0x9A, 0xC2}, {0x0F, 0x9F, 0xC2}};
    for (int i = 0; i < items; ++i) {
        if (pick(3) == 0) {
            const Bytes& f = kFlagReaders[pick(std::size(kFlagReaders))];
            body.insert(body.end(), f.begin(), f.end());
            continue;
        }
        const size_t item_start = body.size();
        bool wide = code32, address32 = code32;
        if (pick(3) == 0) {
            body.push_back(0x66);
            wide = !wide;
        }
        if (pick(4) == 0) body.push_back(kSegments[pick(std::size(kSegments))]);
        const bool test = pick(2) != 0;
        const bool memory = pick(4) != 0;
        if (memory && !code32 && pick(3) == 0) {
            body.push_back(0x67);
            address32 = true;
        }
        const bool byte = pick(2) != 0;
        const uint8_t field = uint8_t(pick(2));  // TEST /0 or /1; INC or DEC
        body.push_back(test ? uint8_t(byte ? 0xF6 : 0xF7) : uint8_t(byte ? 0xFE : 0xFF));
        if (!memory) {
            // AX or DX (AL, DL, AH, DH): CX counts and BX points.
            static const uint8_t kRm[] = {0, 2, 4, 6};
            const uint8_t rm = byte ? kRm[pick(std::size(kRm))] : kRm[pick(2)];
            body.push_back(uint8_t(0xC0 | (field << 3) | rm));
        } else if (!address32) {
            // [bx+si] [bx+di] [bp+si] [bp+di] [si] [di] [bp+d8] [bx], each perhaps with a byte displacement.
            const uint8_t rm = uint8_t(pick(8));
            const bool disp = rm == 6 || pick(2);
            body.push_back(uint8_t((disp ? 0x40 : 0x00) | (field << 3) | rm));
            if (disp) body.push_back(uint8_t(pick(0x80)));
        } else {
            // [ebx] [esi] [edi] [ebp+d8], or [ebx+esi*s+d8] through a SIB byte.
            static const uint8_t kRm[] = {3, 6, 7, 5, 4};
            const uint8_t rm = kRm[pick(std::size(kRm))];
            const bool disp = rm == 5 || pick(2);
            body.push_back(uint8_t((disp ? 0x40 : 0x00) | (field << 3) | rm));
            if (rm == 4) body.push_back(uint8_t((pick(4) << 6) | (6 << 3) | 3));
            if (disp) body.push_back(uint8_t(pick(0x80)));
        }
        if (test) value(rng(), byte ? 1 : wide ? 4 : 2);
        if (body.size() - item_start > 8) {
            // Blocks take instructions of at most eight bytes: another.
            body.resize(item_start);
            --i;
        }
    }
    CloseCountedLoop(body, 0, code32);
    return body;
}

TEST(Dynarec, TestAndIncDecOfRegistersAndMemoryMatchTheInterpreter) {
    const auto run = [](Mode mode, bool v86, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 6151 + uint32_t(timing) * 41 + uint32_t(mode) * 3 + (v86 ? 1 : 0));
        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        if (v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 24; });
        t.a.cpu.dynarec->interpreted_forms.assign(kInterpretedFormKeys, 0);
        t.Place(TestIncDecLoop(rng, 6 + int(rng() % 24), Is32(mode)));
        if (seed & 1)
            t.RunAndCompare(6000, 6);
        else
            t.RunAndCompare(500, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // HLT in virtual-8086 mode faults; elsewhere the program halts.
        if (!v86) {
            EXPECT_TRUE(t.b.cpu.halted);
        }
        const Dynarec& d = *t.a.cpu.dynarec;
        EXPECT_GT(d.block_instructions, 100u) << t.Dump(t.b.cpu) << " run loop entries " << d.run_loop_entries;
        // Only the closing HLT runs through the ordinary dispatch.
        const uint8_t hlt = 0xF4;
        const uint32_t hlt_key = InterpretedFormKey(t.a.cpu, &hlt, 1);
        std::string interpreted;
        for (uint32_t k = 0; k < kInterpretedFormKeys; ++k)
            if (d.interpreted_forms[k] && k != hlt_key) interpreted += " " + InterpretedFormName(k);
        EXPECT_EQ(d.interpreted_instructions, d.interpreted_forms[hlt_key])
            << "run through the ordinary dispatch:" << interpreted;
    };
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) { run(mode, false, timing, seed); });
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "virtual-8086 mode, loop " << int(timing) << ", seed " << seed);
            run(Mode::kReal, true, timing, seed);
            if (HasFatalFailure()) return;
        }
    }
}

// Loops mixing translated forms with instructions that have no translator
// and run inside their block through the ordinary dispatch: shifts and
// rotates by 1, CL and immediates, multiplies, divides that cannot fault,
// single and repeated string instructions, x87 register forms with stores
// of ST and the status word, XCHG with memory, PUSHA/POPA,
// ENTER/LEAVE, PUSHF/POPF, LAHF/SAHF, CLI/STI, BCD adjustments, XLAT, bit
// scans and tests, double shifts, near conditional jumps over the next
// instruction, and (real mode) far pointer loads and divides by zero whose
// handler mends the divisor. BX may change (AX, DX, BX are the scratch
// registers); SI and DI point at the data area each pass; CX counts passes.
Bytes InterpretedMixLoop(std::mt19937& rng, int items, bool code32, bool real, bool has486) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    const auto word = [&](uint32_t v) {
        for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    const auto scratch = [&] { return uint8_t(pick(3) == 0 ? 0 : pick(2) ? 2 : 3); };  // AX DX BX
    const auto reg_modrm = [&](uint8_t field) { return uint8_t(0xC0 | (field << 3) | scratch()); };
    static const Bytes kAlu[] = {{0x01, 0xD0}, {0x11, 0xD8}, {0x19, 0xC2}, {0x31, 0xDA},
                                 {0x40},       {0x4A},       {0xB0, 0x80}, {0x21, 0xC3}};
    const auto alu = [&] {
        const Bytes& a = kAlu[pick(std::size(kAlu))];
        body.insert(body.end(), a.begin(), a.end());
    };
    // mov si,data ; mov di,data+0x1000
    put({0xBE});
    word(code32 ? 0x44000 : 0x4000);
    put({0xBF});
    word(code32 ? 0x45000 : 0x5000);
    for (int i = 0; i < items; ++i) {
        if (pick(3) == 0) {
            alu();
            continue;
        }
        switch (pick(real ? 18 : 16)) {
            case 0:  // shift or rotate by 1, CL or an immediate (up to 31)
            case 1: {
                static const uint8_t kShifts[] = {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3};
                const uint8_t op = kShifts[pick(std::size(kShifts))];
                put({op, reg_modrm(uint8_t(pick(8)))});
                if (op <= 0xC1) body.push_back(uint8_t(pick(32)));
                break;
            }
            case 2:  // MUL, IMUL of a register; IMUL reg,r/m(,imm)
                switch (pick(3)) {
                    case 0: put({uint8_t(0xF6 + pick(2)), reg_modrm(uint8_t(4 + pick(2)))}); break;
                    case 1: put({0x0F, 0xAF, reg_modrm(scratch())}); break;
                    default: put({0x6B, reg_modrm(scratch()), uint8_t(pick(256))}); break;
                }
                break;
            case 3:  // DIV and IDIV that cannot fault
                if (pick(2)) {
                    put({0xB4, 0x00, 0xB3, uint8_t(pick(256) | 1), 0xF6, 0xF3});  // mov ah,0 ; mov bl,n ; div bl
                } else {
                    put({0x99, 0xBB});  // cwd ; mov bx,n ; idiv bx
                    word((pick(0x7FFF) | 2));
                    put({0xF7, 0xFB});
                }
                break;
            case 4: {  // a string instruction, perhaps with a segment or size prefix
                static const uint8_t kStrings[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
                if (pick(3) == 0) body.push_back(pick(2) ? 0x66 : uint8_t(0x26 + 8 * pick(4)));
                body.push_back(kStrings[pick(std::size(kStrings))]);
                break;
            }
            case 5: {  // push cx ; mov cx,0..3 ; rep string ; pop cx
                static const uint8_t kStrings[] = {0xA4, 0xA5, 0xA6, 0xAA, 0xAB, 0xAC, 0xAE};
                put({0x51, 0xB9});
                word(pick(4));
                put({uint8_t(0xF2 + pick(2)), kStrings[pick(std::size(kStrings))], 0x59});
                break;
            }
            case 6: {  // x87 register forms, FST to [SI], FNSTSW AX
                static const Bytes kFpu[] = {{0xD9, 0xE8}, {0xD9, 0xEE}, {0xD8, 0xC1}, {0xD9, 0xC9},
                                             {0xDD, 0xD8}, {0xD9, 0xE0}, {0xDE, 0xC9}, {0xDF, 0xE0}};
                const Bytes& f = kFpu[pick(std::size(kFpu))];
                body.insert(body.end(), f.begin(), f.end());
                if (pick(4) == 0) put({0xD9, uint8_t(code32 ? 0x16 : 0x14)});
                break;
            }
            case 7:                                          // XCHG of memory (not translated) and a translated form
                put({0x87, uint8_t(code32 ? 0x1F : 0x1D)});  // xchg [di],bx
                alu();
                break;
            case 8:  // pusha ; alu ; popa
                put({0x60});
                alu();
                put({0x61});
                break;
            case 9:  // enter n,0 ; alu ; leave
                put({0xC8, uint8_t(pick(4) * 2), 0x00, 0x00});
                alu();
                put({0xC9});
                break;
            case 10: {  // flags through AH and the stack, CLI, STI
                static const Bytes kFlags[] = {{0x9F}, {0x9E}, {0x9C, 0x9D}, {0xFA}, {0xFB}};
                const Bytes& f = kFlags[pick(std::size(kFlags))];
                body.insert(body.end(), f.begin(), f.end());
                break;
            }
            case 11: {  // BCD adjustments
                static const Bytes kBcd[] = {{0x27}, {0x2F}, {0x37}, {0x3F}, {0xD4, 0x0A}, {0xD5, 0x0A}};
                const Bytes& f = kBcd[pick(std::size(kBcd))];
                body.insert(body.end(), f.begin(), f.end());
                break;
            }
            case 12:  // mov bx,data ; xlat
                put({0xBB});
                word(code32 ? 0x40100 : 0x100);
                put({0xD7});
                break;
            case 13:  // BT, BSF, BSR, SHLD/SHRD by an immediate or CL; on a 486 XADD and BSWAP
                switch (pick(has486 ? 6 : 4)) {
                    case 0: put({0x0F, 0xA3, reg_modrm(scratch())}); break;
                    case 1: put({0x0F, uint8_t(0xBC + pick(2)), reg_modrm(scratch())}); break;
                    case 2: put({0x0F, uint8_t(0xA4 + 8 * pick(2)), reg_modrm(scratch()), uint8_t(pick(40))}); break;
                    case 3: put({0x0F, uint8_t(0xA5 + 8 * pick(2)), reg_modrm(scratch())}); break;
                    case 4: put({0x0F, 0xC1, reg_modrm(scratch())}); break;
                    default: put({0x0F, uint8_t(0xC8 + scratch())}); break;
                }
                break;
            case 14: {  // a near conditional jump over the next translated instruction
                const Bytes& a = kAlu[pick(std::size(kAlu))];
                put({0x0F, uint8_t(0x80 + pick(16))});
                word(uint32_t(a.size()));
                body.insert(body.end(), a.begin(), a.end());
                break;
            }
            case 15:  // JCXZ over the next instruction (CX is never 0 here)
                put({0xE3, 0x01, 0x40});
                break;
            case 16:  // real mode: far pointers to the data area through ES, DS, FS
                // mov [0x10],ds ; les/lds/lfs dx,[0x0E]
                put({0x8C, 0x1E, 0x10, 0x00});
                switch (pick(3)) {
                    case 0: put({0xC4, 0x16, 0x0E, 0x00}); break;
                    case 1: put({0xC5, 0x16, 0x0E, 0x00}); break;
                    default: put({0x0F, 0xB4, 0x16, 0x0E, 0x00}); break;
                }
                break;
            default:  // real mode: mov bl,0 or 5 ; mov ah,0 ; div bl (#DE sets BL to 3 and returns)
                put({0xB3, uint8_t(pick(2) ? 0 : 5), 0xB4, 0x00, 0xF6, 0xF3});
                break;
        }
    }
    CloseCountedLoop(body, 0, code32);
    return body;
}

TEST(Dynarec, InterpretedFormsInsideBlocksMatchTheInterpreter) {
    // Many of the mix's forms have translators; the rest (strings, x87,
    // flags moves, BCD) still run interpreted inside the blocks.
    uint64_t interpreted = 0, runs = 0;
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 7723 + uint32_t(timing) * 37 + uint32_t(mode));
        const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
        Twin t(mode, family, timing);
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 16; });
        if (mode == Mode::kReal) RealHandler(t, 0, {0xB3, 0x03});  // mov bl,3
        t.Place(InterpretedMixLoop(rng, 10 + int(rng() % 24), Is32(mode), mode == Mode::kReal, family >= 4));
        if (seed & 1)
            t.RunAndCompare(8000, 6);
        else
            t.RunAndCompare(600, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        interpreted += t.a.cpu.dynarec->interpreted_instructions;
        ++runs;
    });
    EXPECT_GT(interpreted, 20 * runs);
}

// Measurements count the instructions blocks run through the ordinary
// dispatch by form: the opcode, its page, the ModRM reg field, an
// operand-size prefix, and whether the table named a translator that
// declined the form (XCHG with memory) or none (DAA, SMSW).
TEST(Dynarec, InterpretedInstructionsAreCountedByForm) {
    Twin t(Mode::kReal);
    t.Each([](InterpMachine& m) { m.cpu.regs[1] = 20; });
    Dynarec& d = *t.a.cpu.dynarec;
    d.interpreted_forms.assign(kInterpretedFormKeys, 0);
    // daa ; xchg [di],bx ; smsw ax ; smsw eax ; dec cx ; jnz ; hlt
    const Bytes code = {0x27, 0x87, 0x1D, 0x0F, 0x01, 0xE0, 0x66, 0x0F, 0x01, 0xE0, 0x49, 0x75, 0xF3, 0xF4};
    t.Place(code);
    t.RunAndCompare(3000, 7);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted);
    struct Expected {
        size_t at;
        uint32_t length;
        const char* name;
    };
    const Expected forms[] = {{0, 1, "27 no translator"},
                              {1, 2, "87 /3 declined"},
                              {3, 3, "0F 01 /4 no translator"},
                              {6, 4, "66 0F 01 /4 no translator"},
                              {13, 1, "F4 no translator"}};
    uint64_t counted = 0;
    for (const Expected& f : forms) {
        const uint32_t key = InterpretedFormKey(t.a.cpu, code.data() + f.at, f.length);
        EXPECT_EQ(InterpretedFormName(key), f.name);
        // Every pass but those before the block was compiled; HLT once.
        EXPECT_GE(d.interpreted_forms[key], f.at == 13 ? 1u : 18u) << f.name;
        EXPECT_LE(d.interpreted_forms[key], f.at == 13 ? 1u : 20u) << f.name;
        counted += d.interpreted_forms[key];
    }
    EXPECT_EQ(counted, d.interpreted_instructions) << "every one counted under its own form";
}

// An instruction run by the interpreter inside a block writes into the bytes
// of the same block ahead of it (STOSB, MOVSB, their REP forms of one and two
// elements): what runs next is what was written, each pass, in every run
// loop. The target byte alternates between INC DX and DEC DX.
TEST(Dynarec, InterpretedWritesIntoTheirOwnBlockRunTheNewCode) {
    struct WriterCase {
        const char* what;
        Bytes writer;     // with AL the byte to write, ES:DI the target, SI a data offset
        bool translated;  // the writer is translated (else the ordinary dispatch runs it in the block)
    };
    const WriterCase cases[] = {
        {"STOSB", {0xAA}, true},
        {"REP STOSB of one byte", {0xB9, 0x01, 0x00, 0xF3, 0xAA}, false},
        {"MOVSB", {0x88, 0x04, 0xA4}, true},                                              // mov [si],al ; movsb
        {"REP MOVSB over two bytes", {0x88, 0x04, 0xB9, 0x02, 0x00, 0xF3, 0xA4}, false},  // [si+1] holds DEC BX
        // mov [si],al ; inc si ; inc di ; std ; mov cx,2 ; rep movsb ; cld
        {"REP MOVSB backwards over two bytes",
         {0x88, 0x04, 0x46, 0x47, 0xFD, 0xB9, 0x02, 0x00, 0xF3, 0xA4, 0xFC},
         false},
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const WriterCase& c : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            // 0100: mov bx,16 ; push cs ; pop es ; mov al,42h
            Bytes code = {0xBB, 16, 0, 0x0E, 0x07, 0xB0, 0x42};
            // loop: mov si,4000h ; mov byte [si+1],4Bh ; mov di,0140h ; xor al,8 ; <writer> ; inc cx ; nop... ;
            // 0140: inc dx ; dec bx ; jnz loop ; hlt
            const size_t loop = code.size();
            code.insert(code.end(), {0xBE, 0x00, 0x40, 0xC6, 0x44, 0x01, 0x4B, 0xBF, 0x40, 0x01, 0x34, 0x08});
            code.insert(code.end(), c.writer.begin(), c.writer.end());
            code.push_back(0x41);
            while (code.size() < 0x40) code.push_back(0x90);
            code.insert(code.end(), {0x42, 0x4B, 0x75, uint8_t(-int(code.size() + 4 - loop)), 0xF4});
            t.Place(code);
            t.RunAndCompare(3000, 97);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.a.cpu.regs[2], t.b.cpu.regs[2]);
            if (c.translated)
                EXPECT_EQ(t.a.cpu.dynarec->interpreted_instructions, 0u);
            else
                EXPECT_GT(t.a.cpu.dynarec->interpreted_instructions, 8u);
        }
    }
}

// The run loop stopping for interrupts (IF set, no shadow) stops after an
// instruction run inside a block that set IF, exactly where the interpreter
// stops: after STI's shadow instruction, after POPF at once (the block's own,
// and one the interpreter runs in a stack load's shadow).
TEST(Dynarec, InterpretedInstructionsOpeningTheInterruptWindowStopTheRun) {
    struct WindowCase {
        const char* what;
        Bytes opener;
        bool interpreted;  // false: the block's own STI or POPF ends it
    };
    const WindowCase cases[] = {
        {"STI", {0xFB}, false},
        // pushf ; pop ax ; or ax,200h ; push ax ; popf
        {"POPF of IF set", {0x9C, 0x58, 0x0D, 0x00, 0x02, 0x50, 0x9D}, false},
        // the same with mov cx,ss ; mov ss,cx before the POPF, which runs in
        // the shadow's step
        {"POPF of IF set in a stack load's shadow",
         {0x9C, 0x58, 0x0D, 0x00, 0x02, 0x50, 0x8C, 0xD1, 0x8E, 0xD1, 0x9D},
         true},
    };
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (const WindowCase& c : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            // The block at the loop's start is entered with IF clear:
            // loop: inc dx ; inc dx ; <opener> ; inc dx ; inc dx ; dec bx ; cli ; jnz loop ; hlt
            Bytes code = {0xBB, 40, 0};
            const size_t loop = code.size();
            code.insert(code.end(), {0x42, 0x42});
            code.insert(code.end(), c.opener.begin(), c.opener.end());
            code.insert(code.end(), {0x42, 0x42, 0x4B, 0xFA});
            code.insert(code.end(), {0x75, uint8_t(-int(code.size() + 2 - loop)), 0xF4});
            t.Place(code);
            for (int i = 0; i < 400 && !t.b.cpu.halted; ++i) {
                t.RunStoppingForInterrupts(1000, i);
                ASSERT_FALSE(HasFatalFailure());
            }
            EXPECT_TRUE(t.b.cpu.halted);
            if (c.interpreted) {
                EXPECT_GT(t.a.cpu.dynarec->interpreted_instructions, 15u);
            }
        }
    }
}

// An instruction run inside a block remaps the block's own code page (MOV CR3
// to a directory that maps the page elsewhere): the instructions after it are
// fetched from the new page, never from the block compiled from the old one.
TEST(Dynarec, InterpretedRemapOfTheBlocksPageRunsTheNewCode) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        // 00: mov ecx,15 ; loop: mov eax,dir A ; mov cr3,eax ; not edx ; mov eax,dir B ; mov cr3,eax ;
        // not edx ; dec ecx ; jnz loop ; hlt. The copy directory B maps has NOT EBX for each NOT EDX
        // (forms blocks translate from the bytes they find).
        const Bytes code = {0xB9, 15,   0,    0,    0,    0xB8, 0x00, 0x00, 0x18, 0x00, 0x0F, 0x22, 0xD8, 0xF7, 0xD2,
                            0xB8, 0x00, 0x30, 0x18, 0x00, 0x0F, 0x22, 0xD8, 0xF7, 0xD2, 0x49, 0x75, 0xE9, 0xF4};
        t.Place(code);
        t.Each([&](InterpMachine& m) {
            // Directory B (0x183000) maps linear 0x20000 to physical 0x90000
            // through table 0x182000; everything else as directory A.
            uint8_t* ram = m.Ram();
            std::memcpy(ram + 0x182000, ram + 0x181000, 0x1000);
            const uint32_t code_page = 0x90000 | 7, table = 0x182000 | 7;
            std::memcpy(ram + 0x182000 + 0x20 * 4, &code_page, 4);
            std::memset(ram + 0x183000, 0, 0x1000);
            std::memcpy(ram + 0x183000, &table, 4);
            std::memcpy(ram + 0x90000, code.data(), code.size());
            ram[0x90000 + 14] = 0xD3;
            ram[0x90000 + 24] = 0xD3;
        });
        t.RunAndCompare(3000, 97);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[2], ~0x9E3779B9u) << "NOT EDX ran from the first copy only";
        EXPECT_EQ(t.a.cpu.regs[3], ~0x40100u) << "NOT EBX ran from the second copy only";
        EXPECT_GT(t.a.cpu.dynarec->interpreted_instructions, 8u);
    }
}

}  // namespace

namespace {

// Programs over the near transfers and stack forms blocks run through
// routines of their own: LOOP, LOOPE, LOOPNE and JCXZ with 0, 1 or many
// passes and with address size prefixes (CX or ECX counting, the upper half
// of ECX random); Jcc and JMP with 16/32-bit displacements forward and back
// to a loop's start; RET imm16 after a CALL; CALL and JMP through a
// register, a word in memory and a table indexed by the pass; LEAVE after
// a frame; PUSH of every segment register with both operand sizes, and on a
// 16-bit stack pushes that wrap past offset 0. BP counts the passes over
// the whole. With far forms (real and V86 mode, CS = cs): CALL far direct
// and through memory to a subroutine returning with RETF or RETF imm16, JMP
// far direct and through memory to a landing place that jumps back far,
// both operand sizes, the target reached through another selector (its
// offset moved to the same linear address) as often as through CS. With
// interrupts (real mode): INT 60h and INT 61h (whose handler calls INT 60h),
// INT3 and INTO with OF set or not, to handlers returning by IRET
// (InstallInterruptHandlers), some from a stack pointer of 0, 2 or 4 whose
// frame wraps past offset 0.
class ControlProgram {
public:
    ControlProgram(uint32_t seed, bool code32, bool stack16, bool far = false, uint16_t cs = 0, bool ints = false)
        : rng_(seed),
          far_rng_(seed ^ 0x5EED),
          int_rng_(seed ^ 0x1A7),
          code32_(code32),
          stack16_(stack16),
          far_(far),
          ints_(ints),
          cs_(cs) {}

    static void InstallInterruptHandlers(Twin& t) {
        RealHandler(t, 0x60, {0x01, 0xD0});        // add ax,dx
        RealHandler(t, 0x61, {0x47, 0xCD, 0x60});  // inc di ; int 60h
        RealHandler(t, 3, {0x31, 0xC2});           // xor dx,ax
        RealHandler(t, 4, {0x46});                 // inc si
    }

    // origin: the offset in CS of the program's first byte.
    Bytes Build(int chunks, uint32_t origin) {
        Emit({0xBD, 6, 0});
        if (code32_) Emit({0, 0});
        const size_t top = code_.size();
        for (int i = 0; i < chunks; ++i) Chunk();
        Emit({0x4D});  // dec bp
        JccNear(5, top);
        Emit({0xF4});
        // The subroutines and the landing places of indirect jumps, after the HLT.
        for (const Sub& s : subs_) {
            if (s.absolute) {
                const uint32_t address = origin + uint32_t(code_.size());
                for (unsigned i = 0; i < Width(); ++i) code_[s.field + i] = uint8_t(address >> (8 * i));
            } else {
                Patch(s.field, code_.size(), Width());
            }
            if (s.back) {
                Emit({0x40, 0xE9});  // inc ax ; jmp near back
                const size_t at = code_.size();
                code_.insert(code_.end(), Width(), 0);
                Patch(at, s.back, Width());
            } else {
                Emit({0x01, 0xD0});  // add ax,dx
                Emit({0xC2, uint8_t(s.release), uint8_t(s.release >> 8)});
            }
        }
        for (const FarSub& s : far_subs_) {
            const uint32_t offset = origin + uint32_t(code_.size()) - uint32_t(16 * s.shift);
            for (unsigned i = 0; i < (s.wide ? 4u : 2u); ++i) code_[s.offset_field + i] = uint8_t(offset >> (8 * i));
            const uint16_t selector = uint16_t(cs_ + s.shift);
            code_[s.selector_field] = uint8_t(selector);
            code_[s.selector_field + 1] = uint8_t(selector >> 8);
            if (s.landing) {
                // inc ax ; back to CS:back by JMP far direct or through [0068h]
                const uint32_t back = origin + uint32_t(s.back);
                Emit({0x40});
                if (s.back_memory)
                    Emit({0xC7, 0x06, 0x68, 0x00, uint8_t(back), uint8_t(back >> 8), 0xC7, 0x06, 0x6A, 0x00,
                          uint8_t(cs_), uint8_t(cs_ >> 8), 0xFF, 0x2E, 0x68, 0x00});
                else
                    Emit({0xEA, uint8_t(back), uint8_t(back >> 8), uint8_t(cs_), uint8_t(cs_ >> 8)});
            } else {
                Emit({0x01, 0xD0});  // add ax,dx
                if (s.wide) code_.push_back(0x66);
                if (s.release || s.release_form)
                    Emit({0xCA, uint8_t(s.release), uint8_t(s.release >> 8)});
                else
                    Emit({0xCB});
            }
        }
        return code_;
    }

private:
    // A field to fill with a subroutine's (or landing place's) offset:
    // relative for CALL rel, absolute for the indirect forms.
    struct Sub {
        size_t field;
        uint16_t release;
        bool absolute = false;
        size_t back = 0;  // a landing place that jumps back here (0: a subroutine)
    };
    // A far subroutine or landing place: the fields of its offset (at the
    // operand size) and selector (CS + shift, the offset less 16 * shift).
    struct FarSub {
        size_t offset_field, selector_field;
        int shift;
        bool wide;
        bool landing;
        uint16_t release = 0;
        bool release_form = false;  // RETF imm16 even with nothing to release
        size_t back = 0;            // a landing place's way back
        bool back_memory = false;
    };
    // CALL far or JMP far to a FarSub placed after the HLT, direct or
    // through the pointer at [0060h].
    void FarTransfer(bool call) {
        static const int kShifts[] = {0, 0, 1, -1, 16};
        FarSub s{};
        s.shift = kShifts[PickFar(std::size(kShifts))];
        s.wide = PickFar(4) == 0;
        s.landing = !call;
        const unsigned bytes = s.wide ? 4 : 2;
        const unsigned pushes = call ? PickFar(3) : 0;
        for (unsigned i = 0; i < pushes; ++i) code_.push_back(uint8_t(0x50 + (i ? 2 : 0)));
        if (PickFar(2)) {
            if (s.wide) code_.push_back(0x66);
            Emit({0xC7, 0x06, 0x60, 0x00});  // mov [0060h],offset
            s.offset_field = code_.size();
            code_.insert(code_.end(), bytes, 0);
            Emit({0xC7, 0x06, uint8_t(0x60 + bytes), 0x00});  // mov [0060h+size],selector
            s.selector_field = code_.size();
            code_.insert(code_.end(), 2, 0);
            if (s.wide) code_.push_back(0x66);
            Emit({0xFF, uint8_t(call ? 0x1E : 0x2E), 0x60, 0x00});
        } else {
            if (s.wide) code_.push_back(0x66);
            code_.push_back(call ? 0x9A : 0xEA);
            s.offset_field = code_.size();
            code_.insert(code_.end(), bytes, 0);
            s.selector_field = code_.size();
            code_.insert(code_.end(), 2, 0);
        }
        s.release = uint16_t(pushes * 2);
        s.release_form = PickFar(3) == 0;
        s.back = code_.size();
        s.back_memory = PickFar(2);
        far_subs_.push_back(s);
    }
    uint32_t Pick(uint32_t n) { return uint32_t(rng_() % n); }
    // The far forms draw from a stream of their own: the rest of a program
    // is the one its seed makes without them.
    uint32_t PickFar(uint32_t n) { return uint32_t(far_rng_() % n); }
    void Interrupt() {
        switch (uint32_t(int_rng_() % 5)) {
            case 0: Emit({0xCD, 0x60}); break;
            case 1: Emit({0xCD, 0x61}); break;
            case 2: Emit({0xCC}); break;
            case 3:
                if (int_rng_() % 2) Emit({0xB2, 0x7F, 0x80, 0xC2, 0x01});  // mov dl,7Fh ; add dl,1: OF set
                Emit({0xCE});
                break;
            default:
                // mov si,sp ; mov sp,0, 2 or 4 ; int 60h ; mov sp,si
                Emit({0x89, 0xE6, 0xBC, uint8_t(2 * (int_rng_() % 3)), 0, 0xCD, 0x60, 0x89, 0xF4});
                break;
        }
    }
    void Emit(std::initializer_list<uint8_t> b) { code_.insert(code_.end(), b); }
    void EmitValue(uint32_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) code_.push_back(uint8_t(v >> (8 * i)));
    }
    unsigned Width() const { return code32_ ? 4 : 2; }
    // The displacement at `at` (of bytes) to reach target from the end of the field.
    void Patch(size_t at, size_t target, unsigned bytes) {
        const uint32_t rel = uint32_t(int64_t(target) - int64_t(at + bytes));
        for (unsigned i = 0; i < bytes; ++i) code_[at + i] = uint8_t(rel >> (8 * i));
    }
    // A 16-bit code segment may widen a displacement with 66h; 32-bit code
    // keeps its own size (a 16-bit operand size would cut its EIP).
    unsigned RelBytes() {
        if (!code32_ && Pick(4) == 0) {
            code_.push_back(0x66);
            return 4;
        }
        return Width();
    }
    void JccNear(unsigned cc, size_t target) {
        const unsigned bytes = RelBytes();
        Emit({0x0F, uint8_t(0x80 + cc)});
        const size_t at = code_.size();
        code_.insert(code_.end(), bytes, 0);
        Patch(at, target, bytes);
    }
    void SetEcx(uint32_t v) {
        if (!code32_) code_.push_back(0x66);
        code_.push_back(0xB9);
        EmitValue(v, 4);
    }
    void Body() {
        static const Bytes kForms[] = {{0x40}, {0x01, 0xD0}, {0x31, 0xC2}, {0x47}, {0x3C, 0x05}, {0x29, 0xF8}};
        for (uint32_t i = 1 + Pick(3); i > 0; --i) {
            const Bytes& f = kForms[Pick(std::size(kForms))];
            code_.insert(code_.end(), f.begin(), f.end());
        }
    }
    void Chunk() {
        if (far_ && PickFar(3) == 0) FarTransfer(PickFar(2) != 0);
        if (ints_ && int_rng_() % 3 == 0) Interrupt();
        switch (Pick(12)) {
            case 0: {  // LOOP, LOOPE, LOOPNE back to a short body
                static const uint32_t kCounts[] = {1, 2, 3, 9, 40};
                const bool wide_address = code32_ != (Pick(3) == 0);
                const uint32_t count = kCounts[Pick(std::size(kCounts))];
                SetEcx(wide_address ? count : (rng_() & 0xFFFF0000u) | count);
                const size_t start = code_.size();
                Body();
                if (wide_address != code32_) code_.push_back(0x67);
                if (!code32_ && Pick(4) == 0) code_.push_back(0x66);
                code_.push_back(uint8_t(0xE0 + Pick(3)));
                code_.push_back(uint8_t(int(start) - int(code_.size() + 1)));
                break;
            }
            case 1: {  // JCXZ/JECXZ over two INC DI, CX zero or not, ECX's upper half maybe set
                const uint32_t kValues[] = {0, 1, 0x10000, 0x30000, 5};
                SetEcx(kValues[Pick(std::size(kValues))]);
                if (Pick(2)) code_.push_back(0x67);
                Emit({0xE3, 2, 0x47, 0x47});
                break;
            }
            case 2: {                // Jcc near forward over INC DI (or to the very next instruction), after a compare
                Emit({0x39, 0xD0});  // cmp ax,dx
                const size_t at = code_.size();
                JccNear(Pick(16), 0);
                // The displacement field ends the instruction.
                const unsigned bytes = code_[at] == 0x66 ? 4 : Width();
                const size_t field = code_.size() - bytes;
                const size_t target = code_.size() + (Pick(4) == 0 ? 0 : 2);
                Emit({0x47, 0x47});
                Patch(field, target, bytes);
                break;
            }
            case 3: {  // a counted loop closed by JNZ near (or JNS near) back to its start
                Emit({0xBB, uint8_t(2 + Pick(30)), 0});
                if (code32_) Emit({0, 0});
                const size_t start = code_.size();
                Body();
                Emit({0x4B});  // dec bx
                JccNear(Pick(2) ? 5 : 9, start);
                break;
            }
            case 4: {  // JMP near over junk, or a loop left by JZ and closed by JMP near
                if (Pick(2)) {
                    const unsigned bytes = RelBytes();
                    code_.push_back(0xE9);
                    EmitValue(3, bytes);
                    Emit({0xF4, 0xF4, 0xF4});
                } else {
                    Emit({0xBB, uint8_t(2 + Pick(10)), 0});
                    if (code32_) Emit({0, 0});
                    const size_t start = code_.size();
                    Body();
                    Emit({0x4B, 0x74, uint8_t(1 + Width())});  // dec bx ; jz past the jmp
                    code_.push_back(0xE9);
                    const size_t at = code_.size();
                    code_.insert(code_.end(), Width(), 0);
                    Patch(at, start, Width());
                }
                break;
            }
            case 5: {  // CALL near to a subroutine that returns with RET imm16
                const unsigned pushes = Pick(3);
                for (unsigned i = 0; i < pushes; ++i) code_.push_back(uint8_t(0x50 + (i ? 2 : 0)));
                code_.push_back(0xE8);
                subs_.push_back({code_.size(), uint16_t(pushes * Width())});
                code_.insert(code_.end(), Width(), 0);
                break;
            }
            case 6: {  // a frame: PUSH BP ; MOV BP,SP ; SUB SP,k ; PUSH AX ; LEAVE (both sizes)
                const bool flip = !code32_ && Pick(3) == 0;
                if (flip) code_.push_back(0x66);
                Emit({0x55, 0x89, 0xE5, 0x83, 0xEC, uint8_t(Pick(5) * 2), 0x50});
                if (flip) code_.push_back(0x66);
                code_.push_back(0xC9);
                break;
            }
            case 8: {  // PUSHA ... POPA, both sizes, maybe at a wrapping 16-bit stack
                const bool flip = !code32_ && Pick(3) == 0;
                const bool wrap = stack16_ && Pick(2);
                if (wrap) Emit({0x89, 0xE6, 0xBC, uint8_t(Pick(2) * 8), 0});  // mov si,sp ; mov sp,0 or 8
                if (flip) code_.push_back(0x66);
                code_.push_back(0x60);
                Emit({0x40, 0x31, 0xC2});  // inc ax ; xor dx,ax: POPA brings them back
                // POPAD on a 16-bit stack takes ESP's upper half from its slot.
                if (flip && stack16_) Emit({0x66, 0x81, 0xC4, 0, 0, 1, 0});  // add esp,10000h
                if (flip) code_.push_back(0x66);
                code_.push_back(0x61);
                if (wrap) Emit({0x89, 0xF4});  // mov sp,si
                break;
            }
            case 9: {  // ENTER k,0 ; PUSH AX ; LEAVE (both sizes)
                const bool flip = !code32_ && Pick(3) == 0;
                // ENTER with a 32-bit operand on a 16-bit stack keeps ESP's
                // upper half in EBP: make it non-zero for a while.
                if (flip) Emit({0x66, 0x81, 0xC4, 0, 0, 1, 0, 0x66});  // add esp,10000h ; (66)
                Emit({0xC8, uint8_t(Pick(3) * 6), 0, 0, 0x50});
                if (flip) code_.push_back(0x66);
                code_.push_back(0xC9);
                if (flip) Emit({0x66, 0x81, 0xEC, 0, 0, 1, 0});  // sub esp,10000h
                break;
            }
            case 10: {  // CALL or JMP through SI or through a word in memory
                const bool call = Pick(2);
                const bool memory = Pick(2);
                const uint32_t data = code32_ ? 0x40040 : 0x40;
                size_t field;
                if (memory) {
                    Emit({0xC7, uint8_t(code32_ ? 0x05 : 0x06)});  // mov [data],imm
                    EmitValue(data, Width());
                    field = code_.size();
                    code_.insert(code_.end(), Width(), 0);
                    Emit({0xFF, uint8_t(call ? (code32_ ? 0x15 : 0x16) : (code32_ ? 0x25 : 0x26))});
                    EmitValue(data, Width());
                } else {
                    code_.push_back(0xBE);  // mov si,imm
                    field = code_.size();
                    code_.insert(code_.end(), Width(), 0);
                    Emit({0xFF, uint8_t(call ? 0xD6 : 0xE6)});
                }
                subs_.push_back({field, 0, true, call ? 0 : code_.size()});
                break;
            }
            case 11: {  // CALL or JMP through a table of four, indexed by the pass (BP)
                const bool call = Pick(2);
                const uint32_t table = code32_ ? 0x40050 : 0x50;
                size_t fields[4];
                for (unsigned k = 0; k < 4; ++k) {
                    Emit({0xC7, uint8_t(code32_ ? 0x05 : 0x06)});  // mov [table+k*w],imm
                    EmitValue(table + k * Width(), Width());
                    fields[k] = code_.size();
                    code_.insert(code_.end(), Width(), 0);
                }
                Emit({0x89, 0xEE, 0x83, 0xE6, 0x03});  // mov si,bp ; and si,3
                const uint8_t reg = call ? 2 : 4;
                if (code32_) {
                    Emit({0xFF, uint8_t(0x04 | (reg << 3)), 0xB5});  // [esi*4+table]
                    EmitValue(table, 4);
                } else {
                    Emit({0xD1, 0xE6, 0xFF, uint8_t(0x84 | (reg << 3))});  // shl si,1 ; [si+table]
                    EmitValue(table, 2);
                }
                for (size_t field : fields) subs_.push_back({field, 0, true, call ? 0 : code_.size()});
                break;
            }
            default: {  // PUSH Sreg and POP into a register, maybe at a wrapping 16-bit stack
                static const Bytes kPush[] = {{0x06}, {0x0E}, {0x16}, {0x1E}, {0x0F, 0xA0}, {0x0F, 0xA8}};
                static const uint8_t kPop[] = {0x58, 0x5A, 0x5B, 0x5F};
                const unsigned n = 1 + Pick(3);
                std::vector<bool> wide(n);
                for (unsigned i = 0; i < n; ++i) wide[i] = Pick(3) == 0;
                // From SP 0 or 2 the pushes wrap to FFFEh (a four-byte slot
                // from SP 0 only: one at FFFEh would end past the segment).
                const bool wrap = stack16_ && Pick(2);
                const bool any_wide = std::find(wide.begin(), wide.end(), true) != wide.end();
                if (wrap)
                    Emit({0x89, 0xE6, 0xBC, uint8_t(any_wide ? 0 : Pick(2) * 2), 0});  // mov si,sp ; mov sp,0 or 2
                for (unsigned i = 0; i < n; ++i) {
                    if (wide[i]) code_.push_back(0x66);
                    const Bytes& p = kPush[Pick(std::size(kPush))];
                    code_.insert(code_.end(), p.begin(), p.end());
                }
                for (unsigned i = n; i-- > 0;) {
                    if (wide[i]) code_.push_back(0x66);
                    code_.push_back(kPop[Pick(std::size(kPop))]);
                }
                if (wrap) Emit({0x89, 0xF4});  // mov sp,si
                break;
            }
        }
    }

    std::mt19937 rng_, far_rng_, int_rng_;
    bool code32_, stack16_, far_, ints_;
    uint16_t cs_;
    Bytes code_;
    std::vector<Sub> subs_;
    std::vector<FarSub> far_subs_;
};

TEST(Dynarec, ControlTransfersAndStackFormsMatchTheInterpreter) {
    struct ModeCase {
        const char* what;
        Mode mode;
        bool v86;
    };
    const ModeCase modes[] = {{"real mode", Mode::kReal, false},
                              {"16-bit protected mode", Mode::kProtected16, false},
                              {"flat 32-bit", Mode::kFlat32, false},
                              {"paged 32-bit", Mode::kPaged32, false},
                              {"virtual-8086 mode", Mode::kReal, true}};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const ModeCase& mc : modes) {
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                if (mc.v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
                // Far transfers where blocks run them: real and V86 mode;
                // software interrupts in real mode, stopping the run after
                // each or not.
                const bool far = mc.mode == Mode::kReal;
                const bool ints = far && !mc.v86;
                if (ints) {
                    ControlProgram::InstallInterruptHandlers(t);
                    t.Each([&](InterpMachine& m) { m.cpu.fast_exceptions = seed <= 2; });
                }
                ControlProgram program(seed * 104729 + uint32_t(timing) * 17 + uint32_t(mc.mode) * 3 + mc.v86,
                                       Is32(mc.mode), !Is32(mc.mode), far, t.a.cpu.seg[SEG_CS].selector, ints);
                t.Place(program.Build(8 + int(seed * 3), t.a.cpu.eip));
                // HLT is privileged in V86 mode: there the program ends in a fault.
                if (seed & 1)
                    t.RunAndCompare(6000, 6);
                else
                    t.RunAndCompare(600, 300);
                ASSERT_FALSE(HasFatalFailure());
                if (!mc.v86) {
                    EXPECT_TRUE(t.b.cpu.halted);
                }
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 150u);
            }
        }
    }
}

// Loops closed by LOOP, LOOPNE, JECXZ/JMP near or a near Jcc back to the
// block's own start run pass after pass inside the block: a block run
// lasts many passes, in every run loop, as long as the slice lasts.
TEST(Dynarec, NearLoopsRunInsideTheirBlock) {
    struct LoopCase {
        const char* what;
        Bytes code;  // 2000 passes of a three-instruction body
    };
    const LoopCase loops[] = {
        {"LOOP", {0xB9, 0xD0, 0x07, 0x01, 0xD0, 0x42, 0xE2, 0xFB, 0xF4}},
        {"LOOPNE (ZF stays clear)", {0xB9, 0xD0, 0x07, 0x01, 0xD0, 0x42, 0xE0, 0xFB, 0xF4}},
        {"LOOP with ECX counting", {0x66, 0xB9, 0xD0, 0x07, 0, 0, 0x01, 0xD0, 0x42, 0x67, 0xE2, 0xFA, 0xF4}},
        {"LOOP with CX counting, ECX's upper half kept",
         {0x66, 0xB9, 0xD0, 0x07, 0x34, 0x12, 0x01, 0xD0, 0x42, 0xE2, 0xFB, 0xF4}},
        {"LOOP with a 32-bit operand size", {0xB9, 0xD0, 0x07, 0x01, 0xD0, 0x42, 0x66, 0xE2, 0xFA, 0xF4}},
        {"JNZ near", {0xBB, 0xD0, 0x07, 0x01, 0xD0, 0x4B, 0x0F, 0x85, 0xF9, 0xFF, 0xF4}},
        {"JNZ near with a 32-bit displacement",
         {0xBB, 0xD0, 0x07, 0x01, 0xD0, 0x4B, 0x66, 0x0F, 0x85, 0xF6, 0xFF, 0xFF, 0xFF, 0xF4}},
        {"JCXZ out, JMP near back", {0xB9, 0xD0, 0x07, 0x01, 0xD0, 0x49, 0xE3, 0x03, 0xE9, 0xF8, 0xFF, 0xF4}},
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        for (const LoopCase& c : loops) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Place(c.code);
            t.RunAndCompare(200, 3000, false);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions, 5400u) << "nearly all 6000 instructions of the passes in the block";
            EXPECT_LT(d.block_runs, 200u) << "many passes per block run";
        }
    }
}

// The routines' stack accesses and transfers that the fast path would not
// take, or that fault, leave their block before them with the instructions
// before them completed; the interpreter then runs them, faults and all.
// Each case runs a while, then the change is made on both machines.
TEST(Dynarec, ControlAndStackRoutinesLeaveWhereTheFastPathEnds) {
    const auto none = [](InterpMachine&) {};
    // loop: inc dx ; push es ; inc bx ; dec cx ; jnz loop ; hlt: SP walks down
    const Bytes push_walk = {0x42, 0x06, 0x43, 0x49, 0x75, 0xFA, 0xF4};
    // loop: inc dx ; push fs (32-bit) ; pop eax ; dec cx ; jnz near loop ; hlt
    const Bytes push_fs = {0x42, 0x0F, 0xA0, 0x58, 0x49, 0x0F, 0x85, 0xF5, 0xFF, 0xFF, 0xFF, 0xF4};
    // loop: push ebp ; mov ebp,esp ; inc ebx ; leave ; dec cx ; jnz loop ; hlt
    const Bytes frames = {0x55, 0x89, 0xE5, 0x43, 0xC9, 0x49, 0x75, 0xF8, 0xF4};
    // mov cx,4000h ; jmp 0120 ; 0105: inc bx ; inc bx ; ret 2 ;
    // 0120: push ax ; call 0105 ; inc dx ; dec cx ; jnz 0120 ; hlt
    Bytes ret_imm = {0xB9, 0x00, 0x40, 0xEB, 0x1B, 0x43, 0x43, 0xC2, 0x02, 0x00};
    ret_imm.resize(0x20, 0x90);
    ret_imm.insert(ret_imm.end(), {0x50, 0xE8, 0xE1, 0xFF, 0x42, 0x49, 0x75, 0xF8, 0xF4});
    // mov cx,4000h ; 0103: inc dx ; jmp near 0110 ; 0110: dec cx ; jnz near 0103 ; hlt
    Bytes jump_up = {0xB9, 0x00, 0x40, 0x42, 0xE9, 0x09, 0x00};
    jump_up.resize(0x10, 0x90);
    jump_up.insert(jump_up.end(), {0x49, 0x0F, 0x85, 0xEE, 0xFF, 0xF4});
    const std::vector<EdgeCase> cases = {
        {"PUSH ES walking down to an expand-down stack segment's limit", Mode::kProtected16, push_walk, ExpandDownStack,
         none, true},
        {"PUSH FS into a page that goes missing", Mode::kPaged32, push_fs, StackAt(0x51000, 100000), DropStackPage,
         true},
        {"LEAVE reading across a page boundary", Mode::kPaged32, frames, StackAt(0x51002, 200), none, false},
        {"a RET imm16 whose address lies past the code segment's limit", Mode::kProtected16, ret_imm, none,
         CodeLimit(0x123), true},
        {"a JMP near whose target lies past the code segment's limit", Mode::kProtected16, jump_up, none,
         CodeLimit(0x10F), true},
    };
    RunEdgeCases(cases);
}

// Shifts and rotates (group 2 by an immediate, by 1 and by CL, SHLD and
// SHRD), MUL, IMUL, DIV, IDIV, the IMUL forms, CLI and STI and (in real
// mode) the far-pointer loads, with random operand sizes, prefixes,
// registers and memory operands and with counts 0, 1, width - 1, width,
// 31, past 31 and random, in a loop counted by BP. Memory operands lie at
// [BX+0..0Fh] (and [BX+SI+...], SI 0); the divisor slot at [BX+10h] and
// the far pointers from [BX+20h] on. AX, DX and DI (AL, DL, AH, DH) take
// the results. With faults, divisions run on whatever the registers hold and
// a #DE handler (DivideFixup) makes the retried division succeed; without,
// each division is preceded by that same set-up.
struct ArithLoopMaker {
    std::mt19937& rng;
    bool code32;
    Bytes body;

    unsigned Pick(unsigned n) { return unsigned(rng() % n); }
    // Operand size prefix for an operation of bytes (2 or 4).
    void Size(unsigned bytes) {
        if ((bytes == 4) != code32) body.push_back(0x66);
    }
    // [BX+disp8] (EBX in 32-bit code), or [BX+SI+disp8] (SI is 0), which
    // costs the index penalty, with reg field reg.
    void MemoryOperand(unsigned reg, uint8_t disp) {
        const bool indexed = Pick(2);
        body.push_back(uint8_t(0x40 | (reg << 3) | (indexed ? (code32 ? 4 : 0) : (code32 ? 3 : 7))));
        if (indexed && code32) body.push_back(0x33);  // SIB: EBX + ESI
        body.push_back(disp);
    }
    // The r/m operand: a register of regs, or memory at [BX+0..0Ch].
    void Operand(unsigned reg, std::initializer_list<uint8_t> regs, bool memory_too = true) {
        if (memory_too && Pick(3) == 0) {
            MemoryOperand(reg, uint8_t(4 * Pick(4)));
            return;
        }
        body.push_back(uint8_t(0xC0 | (reg << 3) | regs.begin()[Pick(unsigned(regs.size()))]));
    }
    uint8_t Count(unsigned width) {
        const uint8_t counts[] = {0,  1,  uint8_t(width - 1), uint8_t(width), uint8_t(width + 1), uint8_t(2 * width),
                                  31, 33, uint8_t(rng())};
        return counts[Pick(std::size(counts))];
    }
    // What the #DE handler does: EDX = 0, AH = 0, EDI and the divisor slot
    // positive and nonzero, so a division of the accumulator by either fits.
    void DivideFixup() {
        Size(4), body.insert(body.end(), {0x31, 0xD2});  // xor edx,edx
        body.insert(body.end(), {0xB4, 0x00});           // mov ah,0
        Size(4), body.insert(body.end(), {0xBF, 0x37, 0x12, 0x00, 0x00});
        Size(4), body.push_back(0xC7), MemoryOperand(0, 0x10);
        body.insert(body.end(), {0x39, 0x12, 0x00, 0x00});
    }

    void Form(bool real, bool faults) {
        static const uint8_t kSegments[] = {0x26, 0x3E, 0x64, 0x65};
        const unsigned bytes = Pick(3) == 0 ? 1 : 2 + 2 * Pick(2);
        const unsigned width = bytes * 8;
        const auto prefixes = [&] {
            if (real && Pick(4) == 0) body.push_back(kSegments[Pick(4)]);
            if (bytes > 1) Size(bytes);
        };
        const std::initializer_list<uint8_t> regs8 = {0, 2, 4, 6}, regs = {0, 2, 7};
        switch (Pick(real ? 8 : 7)) {
            case 0:
            case 1: {                          // group 2
                const unsigned how = Pick(3);  // by an immediate, by 1, by CL
                const uint8_t count = Count(width);
                if (how == 2) body.insert(body.end(), {0xB1, count});  // mov cl,count
                prefixes();
                body.push_back(uint8_t((how == 0 ? 0xC0 : how == 1 ? 0xD0 : 0xD2) + (bytes > 1)));
                Operand(Pick(8), bytes == 1 ? regs8 : regs);
                if (how == 0) body.push_back(count);
                break;
            }
            case 2: {  // SHLD, SHRD
                const bool by_cl = Pick(2);
                const unsigned w = bytes == 1 ? 16 : width;
                const uint8_t count = Count(w);
                if (by_cl) body.insert(body.end(), {0xB1, count});
                if (bytes == 1) {
                    if (code32) body.push_back(0x66);
                } else {
                    prefixes();
                }
                body.insert(body.end(), {0x0F, uint8_t((Pick(2) ? 0xA4 : 0xAC) + by_cl)});
                Operand(regs.begin()[Pick(3)], regs);
                if (!by_cl) body.push_back(count);
                break;
            }
            case 3:
            case 4: {  // MUL, IMUL, DIV, IDIV
                const unsigned op = 4 + Pick(4);
                if (op >= 6 && !faults) DivideFixup();
                prefixes();
                body.push_back(uint8_t(0xF6 + (bytes > 1)));
                if (op < 6)
                    Operand(op, bytes == 1 ? regs8 : regs);
                else if (bytes == 1 || Pick(2))
                    MemoryOperand(op, 0x10);
                else
                    body.push_back(uint8_t(0xC0 | (op << 3) | 7));  // DI
                break;
            }
            case 5: {  // IMUL r,r/m ; IMUL r,r/m,imm8 ; IMUL r,r/m,imm
                const unsigned b = bytes == 1 ? 2 : bytes;
                if (real && Pick(4) == 0) body.push_back(kSegments[Pick(4)]);
                Size(b);
                const unsigned form = Pick(3);
                if (form == 0)
                    body.insert(body.end(), {0x0F, 0xAF});
                else
                    body.push_back(form == 1 ? 0x6B : 0x69);
                Operand(regs.begin()[Pick(3)], regs);
                for (unsigned i = form == 0 ? 0 : form == 1 ? 1 : b; i > 0; --i) body.push_back(uint8_t(rng()));
                break;
            }
            case 6:  // CLI, STI
                body.push_back(Pick(2) ? 0xFA : 0xFB);
                break;
            default: {  // LES, LDS, LFS, LGS, LSS SP: the pointers at [BX+20h] (16-bit) and [BX+28h]
                const unsigned b = bytes == 1 ? 2 : bytes;
                prefixes();
                if (bytes == 1) Size(b);
                const unsigned which = Pick(5);
                if (which < 2)
                    body.push_back(uint8_t(0xC4 + which));
                else
                    body.insert(body.end(), {0x0F, uint8_t(which == 2 ? 0xB4 : which == 3 ? 0xB5 : 0xB2)});
                const uint8_t disp = uint8_t((which == 4 ? 0x30 : 0x20) + (b == 4 ? 8 : 0));
                MemoryOperand(which == 4 ? 4 : regs.begin()[Pick(3)], disp);
                break;
            }
        }
    }
};

// The forms blocks emit in line instead of through their routines, dense:
// shifts and rotates of a register by CL (CL a constant or AL, which the
// products leave random, so counts 0, masked and past the width come by),
// RCL and RCR by 1, MUL and IMUL of the accumulator by a register or memory,
// IMUL r,r/m(,imm), and a branch that goes the other way on every pass
// (charged from its pairing memo in the Pentium loop either way).
Bytes InlineArithLoop(std::mt19937& rng, bool code32) {
    ArithLoopMaker m{rng, code32, {}};
    Bytes& body = m.body;
    const std::initializer_list<uint8_t> regs8 = {0, 2, 4, 6}, regs = {0, 2, 7};
    while (body.size() < 100) {  // (the closing jump reaches back 128 bytes at most)
        const unsigned bytes = m.Pick(3) == 0 ? 1 : 2 + 2 * m.Pick(2);
        const unsigned width = bytes * 8;
        const auto size = [&] {
            if (bytes > 1) m.Size(bytes);
        };
        switch (m.Pick(6)) {
            case 0:
            case 1: {  // by CL
                static const uint8_t kOps[] = {0, 1, 4, 5, 6, 7};
                if (m.Pick(2))
                    body.insert(body.end(), {0xB1, m.Count(width)});  // mov cl,count
                else
                    body.insert(body.end(), {0x8A, 0xC8});  // mov cl,al
                size();
                body.push_back(uint8_t(0xD2 + (bytes > 1)));
                m.Operand(kOps[m.Pick(6)], bytes == 1 ? regs8 : regs, false);
                break;
            }
            case 2:  // RCL, RCR by 1
                size();
                body.push_back(uint8_t(0xD0 + (bytes > 1)));
                m.Operand(2 + m.Pick(2), bytes == 1 ? regs8 : regs, false);
                break;
            case 3:  // MUL, IMUL of the accumulator
                size();
                body.push_back(uint8_t(0xF6 + (bytes > 1)));
                m.Operand(4 + m.Pick(2), bytes == 1 ? regs8 : regs);
                break;
            case 4: {  // IMUL r,r/m ; IMUL r,r/m,imm8 ; IMUL r,r/m,imm
                const unsigned b = bytes == 1 ? 2 : bytes;
                m.Size(b);
                const unsigned form = m.Pick(3);
                if (form == 0)
                    body.insert(body.end(), {0x0F, 0xAF});
                else
                    body.push_back(form == 1 ? 0x6B : 0x69);
                m.Operand(regs.begin()[m.Pick(3)], regs);
                for (unsigned i = form == 0 ? 0 : form == 1 ? 1 : b; i > 0; --i) body.push_back(uint8_t(rng()));
                break;
            }
            default:  // test bp,1 ; jz $+3 ; inc di
                body.insert(body.end(), {0xF7, 0xC5, 0x01, 0x00});
                if (code32) body.insert(body.end(), {0x00, 0x00});
                body.insert(body.end(), {0x74, 0x01, 0x47});
                break;
        }
    }
    body.push_back(0x4D);  // dec bp ; jnz start ; hlt
    body.push_back(0x75);
    body.push_back(uint8_t(-int(body.size() + 1)));
    body.push_back(0xF4);
    return body;
}

Bytes ArithFormLoop(std::mt19937& rng, bool code32, bool real, bool faults) {
    static const Bytes kAlu[] = {
        {0x11, 0xD0},  // adc ax,dx: reads CF
        {0x19, 0xF2},  // sbb dx,si
        {0x31, 0xC7},  // xor di,ax
    };
    ArithLoopMaker m{rng, code32, {}};
    while (m.body.size() < 96) {
        if (m.Pick(4) == 0) {
            const Bytes& a = kAlu[m.Pick(3)];
            m.body.insert(m.body.end(), a.begin(), a.end());
        } else {
            m.Form(real, faults);
        }
    }
    // dec bp ; jnz start ; hlt
    m.body.push_back(0x4D);
    m.body.push_back(0x75);
    m.body.push_back(uint8_t(-int(m.body.size() + 1)));
    m.body.push_back(0xF4);
    return m.body;
}

// The data the loop reaches at [BX]: far pointers (DS's and SS's own
// selectors, so a load keeps the addressing the loop relies on) and a
// nonzero divisor.
void ArithLoopData(InterpMachine& m, uint32_t at) {
    const uint8_t pointers[] = {0x21, 0x43, 0x00, 0x20, 0,    0,    0, 0,  // 20h: 4321h, 2000h
                                0x21, 0x43, 0x65, 0x87, 0x00, 0x20, 0, 0,  // 28h: 87654321h, 2000h
                                0xF0, 0xFF, 0x00, 0x30, 0,    0,    0, 0,  // 30h: FFF0h, 3000h
                                0xF0, 0xFF, 0x00, 0x00, 0x00, 0x30};       // 38h: 0000FFF0h, 3000h
    std::memcpy(m.Ram() + at + 0x20, pointers, sizeof(pointers));
    const uint32_t divisor = 0x1239;
    std::memcpy(m.Ram() + at + 0x10, &divisor, 4);
}

// Runs an arithmetic loop (12 passes counted by BP, its data at [BX]) on
// both machines and compares them: for an odd seed in `short_slices` slices
// of 1 to 6 cycles, else in `long_slices` of up to 300. Answers the
// instructions the compiled machine ran in blocks.
uint64_t RunArithLoop(Twin& t, const Bytes& code, uint32_t seed, int short_slices, int long_slices) {
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[5] = 12;  // passes
        m.cpu.regs[6] = 0;
        ArithLoopData(m, m.Linear(SEG_DS, m.cpu.regs[3]));
    });
    t.Place(code);
    if (seed & 1)
        t.RunAndCompare(short_slices, 6);
    else
        t.RunAndCompare(long_slices, 300);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_TRUE(t.b.cpu.halted);
    return t.a.cpu.dynarec->block_instructions;
}

TEST(Dynarec, ShiftMultiplyDivideAndFarLoadsMatchTheInterpreter) {
    const Mode modes[] = {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t translated = 0;
    for (Mode mode : modes) {
        const bool real = mode == Mode::kReal;
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 104729 + uint32_t(timing) * 37 + uint32_t(mode));
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const bool faults = real && (seed & 2);
                if (faults) {
                    ArithLoopMaker fix{rng, false, {}};
                    fix.DivideFixup();
                    RealHandler(t, 0, fix.body);
                }
                translated += RunArithLoop(t, ArithFormLoop(rng, Is32(mode), real, faults), seed, 6000, 300);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
    EXPECT_GT(translated, 20000u);
}

TEST(Dynarec, InlineShiftsAndMultipliesMatchTheInterpreter) {
    const Mode modes[] = {Mode::kReal, Mode::kFlat32};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Mode mode : modes) {
        for (Timing timing : timings) {
            uint64_t translated = 0;
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 7919 + uint32_t(timing) * 31 + uint32_t(mode));
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                translated += RunArithLoop(t, InlineArithLoop(rng, Is32(mode)), seed, 20000, 1000);
                ASSERT_FALSE(HasFatalFailure());
            }
            EXPECT_GT(translated, 1000u) << "loop " << int(timing);
        }
    }
}

// STI ends a block after the next instruction, which runs in its interrupt
// shadow and closes it, so that a waiting interrupt comes in at the block's
// end; the other forms go on in it, and a shift of memory
// that rewrites a later instruction of its own block leaves it, so the new
// instruction runs.
TEST(Dynarec, BlocksEndAfterSTIAndAfterWritesIntoThemselves) {
    struct ShapeCase {
        const char* what;
        Bytes body;
        uint16_t instructions;  // of the block at the body's start
        uint16_t length;
    };
    const ShapeCase cases[] = {
        {"STI ends the block after the instruction in its shadow", {0x40, 0xFB, 0x40, 0x40}, 3, 3},
        // (These run on through DEC BP, JZ and the JMP near back to the start.)
        {"a shift of memory goes on", {0x40, 0xD1, 0x27, 0x40}, 6, 10},
        {"so does SHLD into memory", {0x40, 0x0F, 0xA4, 0x07, 0x04, 0x40}, 6, 12},
        // inc ; mul bx ; inc ; shl ax,3 ; cli ; div word [bx+10h] ; inc ; dec bp ; jz ; jmp near
        {"the rest go on", {0x40, 0xF7, 0xE3, 0x40, 0xC1, 0xE0, 0x03, 0xFA, 0xF7, 0x77, 0x10, 0x40}, 10, 18},
    };
    for (Timing timing : {Timing::kBasic, Timing::kFull486, Timing::kPentium}) {
        for (const ShapeCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                const uint32_t divisor = 0x7FFF;  // DX:AX / 7FFFh fits while DX stays small
                std::memcpy(m.Ram() + m.Linear(SEG_DS, m.cpu.regs[3] + 0x10), &divisor, 2);
                m.cpu.regs[2] = 0;
            });
            t.Place(ThreeTimes(c.body));
            t.RunAndCompare(400, 97);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, t.a.Linear(SEG_CS, 0x103));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->status, Dynarec::kCompiled);
            EXPECT_EQ(b->instructions, c.instructions);
            EXPECT_EQ(b->length, c.length);
        }
    }
    for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486Cached, Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "a rotate of memory turns INC BP into PUSH SP and back, loop "
                                        << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        const uint16_t target = uint16_t(t.a.cpu.eip + 6);
        t.Each([](InterpMachine& m) {
            m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
            m.cpu.regs[1] = 40;
        });
        // mov bx,target ; loop: rol byte [bx],4 ; inc bp (at target) ; inc dx ; dec cx ; jnz loop ; hlt
        t.Place({0xBB, uint8_t(target), uint8_t(target >> 8), 0xC0, 0x07, 0x04, 0x45, 0x42, 0x49, 0x75, 0xF8, 0xF4});
        t.RunAndCompare(400, 53);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[5], 0x400u + 20) << "INC BP ran every other pass";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 5u);
    }
}

// Faults of these forms in the middle of a block: the instructions before
// them keep their results, the faulting one is the interpreter's (its
// exception, frame and registers), on every timing set-up.
TEST(Dynarec, ArithmeticFaultsLeaveTheBlockAsTheInterpreterFaults) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
        {
            SCOPED_TRACE(testing::Message() << "IDIV quotient overflow (-32768 / -1), loop " << int(timing));
            Twin t(Mode::kReal, family, timing);
            RealHandler(t, 0, {0xBE, 0x01, 0x00});  // mov si,1
            // loop: mov si,-1 ; mov ax,8000h ; cwd ; inc di ; idiv si ; inc di ; dec cx ; jnz loop ; hlt
            t.Place({0xBE, 0xFF, 0xFF, 0xB8, 0x00, 0x80, 0x99, 0x47, 0xF7, 0xFE, 0x47, 0x49, 0x75, 0xF1, 0xF4});
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 40; });
            t.RunAndCompare(3000, 29);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.a.cpu.regs[0] & 0xFFFF, 0x8000u) << "-32768 / 1 after the handler";
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
        }
        {
            SCOPED_TRACE(testing::Message() << "LES at the end of the segment, loop " << int(timing));
            Twin t(Mode::kReal, family, timing);
            RealHandler(t, 13, {0xBB, 0xFC, 0xFF});  // mov bx,0FFFCh
            t.Each([](InterpMachine& m) {
                m.cpu.regs[3] = 0xFFFC;
                const uint8_t ends[] = {0x34, 0x12, 0x00, 0x20};  // at FFFCh: 1234h, 2000h (wrapping)
                std::memcpy(m.Ram() + m.Linear(SEG_DS, 0xFFFC), ends, 4);
                std::memcpy(m.Ram() + m.Linear(SEG_DS, 0), ends, 4);
            });
            // loop: les di,[bx] ; inc bx ; mov ax,es ; add dx,di ; dec cx ; jnz loop ; hlt
            // (BX FFFEh: the selector wraps to offset 0; FFFDh and FFFFh: #GP)
            t.Place({0xC4, 0x3F, 0x43, 0x8C, 0xC0, 0x01, 0xFA, 0x49, 0x75, 0xF5, 0xF4});
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 40; });
            t.RunAndCompare(3000, 23);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
        }
        for (const bool divide : {false, true}) {
            SCOPED_TRACE(testing::Message() << (divide ? "DIV by" : "SHL of")
                                            << " a dword on a page that goes missing, loop " << int(timing));
            Twin t(Mode::kPaged32, family, timing);
            // loop: mov eax,11111111h ; xor edx,edx ; shl dword [51000h],3 (or div dword [51000h]) ;
            // inc ebx ; dec ecx ; jnz loop ; hlt
            const Bytes shift = {0xB8, 0x11, 0x11, 0x11, 0x11, 0x31, 0xD2, 0xC1, 0x25, 0x00,
                                 0x10, 0x05, 0x00, 0x03, 0x43, 0x49, 0x75, 0xEE, 0xF4};
            const Bytes division = {0xB8, 0x11, 0x11, 0x11, 0x11, 0x31, 0xD2, 0xF7, 0x35,
                                    0x00, 0x10, 0x05, 0x00, 0x43, 0x49, 0x75, 0xEF, 0xF4};
            t.Place(divide ? division : shift);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[1] = 0x1000;
                const uint32_t divisor = 3;
                std::memcpy(m.Ram() + 0x51000, &divisor, 4);
            });
            t.RunAndCompare(40, 97, false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GT(t.a.cpu.dynarec->block_runs, 5u);
            RunWithPageMissing(t, 0x20000);
            EXPECT_TRUE(t.a.cpu.shutdown);
        }
    }
}

}  // namespace

// Loops of repeated string instructions (MOVS, STOS, LODS, CMPS, SCAS of
// bytes, words and dwords under REP, REPE and REPNE) with counts of 0, 1, a
// few and a few hundred, the direction flag set or clear, segment overrides
// on the source and (in 16-bit code) 32-bit addressing; a copy followed by a
// compare of the same bytes and a fill followed by a scan for its value make
// REPE and REPNE run long or end early. The areas cross page boundaries.
// BP counts the passes (ECX is the string count).
Bytes StringRepeatLoop(std::mt19937& rng, int items, bool code32) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    // mov e<reg>,v at full width
    const auto load = [&](uint8_t reg, uint32_t v) {
        if (!code32) body.push_back(0x66);
        body.push_back(uint8_t(0xB8 + reg));
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = code32 ? 0x44000 : 0x4000;
    const auto count = [&] {
        static const uint32_t kCounts[] = {0, 1, 2, 3, 7, 0};
        const uint32_t k = pick(8);
        return k < 6 ? kCounts[k] : 60 + pick(240);
    };
    // One string instruction with its prefixes; max_count bounds the walk.
    const auto string_op = [&](uint8_t op, uint8_t repeat, uint32_t src, uint32_t dst, uint32_t n, bool down) {
        load(6, src);
        load(7, dst);
        load(1, n);
        body.push_back(down ? 0xFD : 0xFC);
        if (pick(3) == 0 && op != 0xAA && op != 0xAB && op != 0xAE && op != 0xAF)
            body.push_back(uint8_t(0x26 + 8 * pick(4)));  // a source segment override
        if (pick(3) == 0) body.push_back(0x66);
        if (!code32 && pick(3) == 0) body.push_back(0x67);
        put({repeat, op});
    };
    static const uint8_t kOps[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    for (int i = 0; i < items; ++i) {
        // Source about 0x0800 into the area, destination 0x1800: a few
        // hundred dwords either way stay inside it.
        const bool down = pick(3) == 0;
        const uint32_t src = data + 0x800 + pick(0x400), dst = data + 0x1800 + pick(0x400);
        const uint32_t n = count();
        switch (pick(4)) {
            case 0: {  // rep movs ; repe cmps of the same bytes (equal all the way, or not where the copy was short)
                const uint8_t size = uint8_t(pick(2));
                string_op(uint8_t(0xA4 + size), 0xF3, src, dst, n, down);
                string_op(uint8_t(0xA6 + size), 0xF3, src, dst, n + pick(3), down);
                break;
            }
            case 1: {  // mov al,v ; rep stos ; repe or repne scas for v
                put({0xB0, uint8_t(pick(256))});
                const uint8_t size = uint8_t(pick(2));
                string_op(uint8_t(0xAA + size), 0xF3, src, dst, n, down);
                string_op(uint8_t(0xAE + size), uint8_t(0xF2 + pick(2)), src, dst, n + pick(3), down);
                break;
            }
            default:  // any of them under any repeat prefix
                string_op(kOps[pick(std::size(kOps))], uint8_t(0xF2 + pick(2)), src, dst, n, down);
                break;
        }
        if (pick(2)) put({0x01, 0xC2});  // add edx,eax
    }
    put({0xFC, 0x4D});  // cld ; dec bp ; jnz start (short or near) ; hlt
    const int short_back = -int(body.size() + 2);
    if (short_back >= -128) {
        put({0x75, uint8_t(short_back)});
    } else {
        put({0x0F, 0x85});
        const uint32_t back = uint32_t(-int(body.size() + (code32 ? 4 : 2)));
        for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t(back >> (8 * i)));
    }
    body.push_back(0xF4);
    return body;
}

TEST(Dynarec, RepeatedStringInstructionsMatchTheInterpreter) {
    uint64_t in_blocks = 0;
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 6271 + uint32_t(timing) * 41 + uint32_t(mode));
        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) { m.cpu.regs[5] = 3; });
        t.Place(StringRepeatLoop(rng, 2 + int(rng() % 4), Is32(mode)));
        if (seed & 1)
            t.RunAndCompare(3000, 6);
        else
            t.RunAndCompare(400, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        in_blocks += t.a.cpu.dynarec->block_instructions;
    });
    EXPECT_GT(in_blocks, 1000u);
}

// A repeated string instruction in a block that faults in an element after
// its first: the block leaves with ECX, ESI and EDI where the interpreter
// leaves them, the fault is reported in the run's result, and the handler's
// return resumes the rest of the count.
TEST(Dynarec, RepeatedStringFaultsLeaveTheBlockAsTheInterpreterFaults) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    struct FaultCase {
        const char* what;
        Bytes element;  // the string instruction with its prefixes
        uint16_t di;    // where the walk starts; it faults at offset 0xFFFF
    };
    const FaultCase cases[] = {
        {"REP STOSW", {0xF3, 0xAB}, 0xFF81},
        {"REP MOVSD", {0x66, 0xF3, 0xA5}, 0xFF01},
        {"REPE CMPSW (equal bytes)", {0xF3, 0xA7}, 0xFF81},
        {"REPNE SCASW (no match)", {0xF2, 0xAF}, 0xFF81},
    };
    for (const FaultCase& c : cases) {
        for (Timing timing : timings) {
            // Slices of 1-5 and 300 cycles; with the machine stopping at each
            // exception, and going on through it.
            for (uint32_t slice : {5u, 300u, 301u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                // #GP at offset 0xFFFF: the handler moves DI and SI back to 1000h and counts in BX.
                RealHandler(t, 13, {0xBF, 0x00, 0x10, 0xBE, 0x00, 0x10, 0x43});
                t.Each([](InterpMachine& m) {
                    std::memset(m.Ram() + 0x1000, 0, 0x10000);  // CMPS finds equal words; SCAS (AX 0) no match
                    m.cpu.regs[2] = 0;
                    m.cpu.regs[3] = 0;
                });
                t.Each([&](InterpMachine& m) { m.cpu.fast_exceptions = slice == 301; });
                // loop: mov si,di0 ; mov di,di0 ; mov cx,0x90 ; xor ax,ax ; <string op> ; inc dx ;
                //       dec bp ; jnz loop ; hlt
                Bytes code = {0xBD, 6, 0};
                const size_t loop = code.size();
                code.insert(code.end(), {0xBE, uint8_t(c.di), uint8_t(c.di >> 8), 0xBF, uint8_t(c.di),
                                         uint8_t(c.di >> 8), 0xB9, 0x90, 0x00, 0x31, 0xC0});
                code.insert(code.end(), c.element.begin(), c.element.end());
                code.insert(code.end(), {0x42, 0x4D});
                code.insert(code.end(), {0x75, uint8_t(-int(code.size() + 2 - loop)), 0xF4});
                t.Place(code);
                t.RunAndCompare(slice == 5 ? 6000 : 400, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.a.cpu.regs[2], 6u);
                EXPECT_EQ(t.b.cpu.regs[3], 6u) << "one fault a pass";
            }
        }
    }
}

// Two blocks that jump to each other (A: ... jmp B; B: ... dec cx ; jnz A)
// follow one another through their linked exits, not through the run loop;
// a rewrite of B and a flush of every block are found by the next transfer,
// which then runs the new code. With two instructions a block, the blocks
// also fall through into each other.
TEST(Dynarec, LinkedBlocksRunWithoutTheRunLoopAndUnlinkWhenDropped) {
    Bytes code(0x28, 0xF4);
    const Bytes a = {0x40, 0x01, 0xC2, 0x46,
                     0x31, 0xC3, 0xEB, 0x18};                    // inc ax ; add dx,ax ; inc si ; xor bx,ax ; jmp 0120
    const Bytes b = {0x01, 0xC7, 0x31, 0xD3, 0x49, 0x75, 0xD9};  // add di,ax ; xor bx,dx ; dec cx ; jnz 0100
    std::copy(a.begin(), a.end(), code.begin());
    std::copy(b.begin(), b.end(), code.begin() + 0x20);
    struct ChainCase {
        Timing timing;
        uint32_t max_instructions;
    };
    const ChainCase cases[] = {{Timing::kBasic, 64},     {Timing::kBasic, 2},   {Timing::kBus386, 64},
                               {Timing::kCycles486, 64}, {Timing::kFull486, 2}, {Timing::kFull486Cached, 64},
                               {Timing::kPentium, 64},   {Timing::kPentium, 2}};
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << int(c.timing) << ", " << c.max_instructions << " instructions");
        Twin t(Mode::kReal, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
        Dynarec& d = *t.a.cpu.dynarec;
        d.max_instructions = c.max_instructions;
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 30000; });
        const uint32_t at = t.CodeAddress();
        t.Place(code);
        t.RunAndCompare(12, 2000, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.chained_transfers, 20 * d.run_loop_entries)
            << d.chained_transfers << " chained, " << d.run_loop_entries << " from the run loop";
        // add di,ax becomes sub di,ax in B.
        const uint64_t invalidations = d.invalidations;
        const uint64_t chained = d.chained_transfers;
        t.Each([&](InterpMachine& m) { m.Ram()[at + 0x20] = 0x29; });
        t.RunAndCompare(12, 2000, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.invalidations, invalidations);
        EXPECT_GT(d.chained_transfers, chained + 100) << "linked again to the new B";
        d.Flush();
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 300; });
        t.RunAndCompare(200, 2000, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1], 0u);
    }
}

TEST(Dynarec, StretchesPastUncompiledJumpTargetsMatchTheInterpreter) {
    // With the threshold above one, jump targets arrive without a block and
    // the loops' stretches of cached instructions run on past them, counting
    // the arrivals, until a transfer reaches a block or makes one due (the
    // loop's head becomes due partway through the run at 3 and 9 arrivals,
    // never at 1000). The bodies hold short jumps over instructions, calls
    // of subroutines and stack forms; the slices are long enough for long
    // stretches.
    struct StretchCase {
        Mode mode;
        Timing timing;
    };
    const StretchCase cases[] = {{Mode::kReal, Timing::kBasic},
                                 {Mode::kReal, Timing::kBus386},
                                 {Mode::kReal, Timing::kCycles486},
                                 {Mode::kReal, Timing::kFull486},
                                 {Mode::kFlat32, Timing::kFull486},
                                 {Mode::kReal, Timing::kFull486Cached},
                                 {Mode::kPaged32, Timing::kFull486Cached},
                                 {Mode::kReal, Timing::kPentium},
                                 {Mode::kPaged32, Timing::kPentium}};
    for (const StretchCase& c : cases) {
        for (uint32_t threshold : {3u, 9u, 1000u}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " loop " << int(c.timing) << " threshold "
                                                << threshold << " seed " << seed);
                Twin t(c.mode, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
                t.a.cpu.dynarec->compile_threshold = threshold;
                Generator g(seed * 7 + threshold, Is32(c.mode), true, true, false, true);
                t.Place(g.Program(24, 40));
                t.RunAndCompare(3000, 1500);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                if (threshold < 40) {
                    EXPECT_GT(t.a.cpu.dynarec->block_runs, 0u);
                }
            }
        }
    }
}

// A working set that misses the translation cache on every access: each
// page read at EBX is written again through an alias 2 MB higher, which
// takes the same cache slot, so compiled reads, writes and read-modify-
// writes find the slot holding the other page and settle the access by the
// interpreter's walk (accessed and dirty bits set in the tables as they
// go). Some alias pages are read-only: with write protection on, the first
// write to one leaves for the interpreter's page fault (a shutdown alike,
// there is no IDT).
TEST(Dynarec, PagedAccessesMissingTheTranslationCacheMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    struct Case {
        const char* name;
        uint8_t alias_rights;  // PTE bits 1-2 of every eighth alias page
        bool wp;
    };
    const Case cases[] = {
        {"every alias writable", 6, false},
        {"read-only aliases with write protection on", 4, true},
        {"read-only aliases, supervisor writes allowed", 4, false},
    };
    // mov ecx,40 ; l: mov eax,[ebx] ; add [ebx+0x200004],eax ; mov edx,[ebx+0x200008] ;
    // mov [ebx+0x10],edx ; add ebx,0x1040 ; and ebx,0x7FFFF ; or ebx,0x40000 ; dec ecx ; jnz l ; hlt
    const Bytes code = {0xB9, 40,   0,    0,    0,    0x8B, 0x03, 0x01, 0x83, 0x04, 0x00, 0x20, 0x00, 0x8B, 0x93,
                        0x08, 0x00, 0x20, 0x00, 0x89, 0x53, 0x10, 0x81, 0xC3, 0x40, 0x10, 0x00, 0x00, 0x81, 0xE3,
                        0xFF, 0xFF, 0x07, 0x00, 0x81, 0xCB, 0x00, 0x00, 0x04, 0x00, 0x49, 0x75, 0xDA, 0xF4};
    uint64_t translated = 0;
    for (const Case& c : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << c.name << ", loop " << int(timing));
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([&](InterpMachine& m) {
                // The upper half of the first page table aliases its lower half.
                for (uint32_t i = 512; i < 1024; ++i) {
                    const uint32_t rights = (i & 7) == 3 ? c.alias_rights : 6;
                    const uint32_t pte = ((i - 512) << 12) | 1 | rights;
                    std::memcpy(m.Ram() + 0x181000 + i * 4, &pte, 4);
                }
                if (c.wp) m.cpu.WriteCr0(m.cpu.cr0 | CR0_WP);
                m.cpu.FlushTlb();
                m.cpu.regs[3] = 0x40000;
            });
            t.Place(code);
            t.RunAndCompare(4000, 5);
            ASSERT_FALSE(HasFatalFailure());
            t.RunAndCompare(100, 300);
            ASSERT_FALSE(HasFatalFailure());
            translated += t.a.cpu.dynarec->block_instructions;
        }
    }
    EXPECT_GT(translated, 2000u);
}

// x87 data movement inside blocks: loads of single, double and extended
// reals and of 16-, 32- and 64-bit integers from a table of awkward values
// (denormals, infinities, quiet and signalling NaNs, signed zeros, an
// unnormal, values that need rounding or overflow the store's format),
// stores of reals and of integers out of range (the indefinite), reals read
// back from where they were stored, FLD ST(i), FXCH, FST/FSTP ST(i), FLD1,
// FLDZ, FLDCW of a second control word and WAIT, pushes into a full stack and
// pops of an empty one, a few operations that overflow, and FNSTSW AX.
// The control word sets the precision, the rounding and (with `unmasked`)
// unmasks the invalid-operation and overflow exceptions: the next waiting
// instruction then raises #MF, whose real-mode handler clears them. With
// `ts_traps`, passes set CR0.TS and CR0.MP and the #NM handler clears TS.
struct X87Value {
    uint64_t low;
    uint16_t high;
};
const X87Value kX87Values[] = {
    {0x00000001, 0},  // binary32 and binary64 denormal; integer 1
    {0x80000000, 0},  // -0.0 binary32; the smallest 32-bit integer
    {0x7F800000, 0},
    {0xFF800000, 0},  // binary32 infinities
    {0x7FC00000, 0},
    {0x7F800001, 0},  // binary32 quiet and signalling NaN
    {0x3F000000, 0},
    {0x3EAAAAAB, 0},          // 0.5 and about 1/3 in binary32
    {0x7F7FFFFF, 0},          // the largest binary32
    {0x8000000000000000, 0},  // -0.0 binary64; the smallest 64-bit integer; a pseudo-denormal
    {0x7FF0000000000000, 0},
    {0x7FF0000000000001, 0},       // binary64 infinity and signalling NaN
    {0xFFF8000000000000, 0xFFFF},  // binary64 quiet NaN; an extended -NaN
    {0x000FFFFFFFFFFFFF, 0},       // the largest binary64 denormal
    {0x7FEFFFFFFFFFFFFF, 0},       // the largest binary64 (overflows binary32)
    {0x41E0000000000000, 0},       // 2^31 (overflows a 32-bit integer)
    {0x40DFFFC000000000, 0},       // 32767
    {0x3FF8000000000000, 0},       // 1.5 (rounds as an integer)
    {0x8000000000000000, 0x3FFF},  // extended 1.0
    {0x4000000000000000, 0x4000},  // extended unnormal
    {0xC000000000000000, 0x7FFF},
    {0x8000000000000000, 0xFFFF},  // extended NaN and -infinity
    {0x0000000000000001, 0},       // extended denormal
    {0xFFFFFFFFFFFFFFFF, 0x403E},  // 2^64 - 1 (overflows a 64-bit integer)
    {0xFFFFFFFFFFFF8ACE, 0xFFFF},  // negative integers of every width
    {0, 0},                        // +0 in every format
    {0x3FD5555555555555, 0},       // 1/3 in binary64 (rounds to binary32)
    {0x3800000000000000, 0},       // 2^-127 (a binary32 denormal)
    {0x3810000000000000, 0},       // 2^-126, the smallest binary32 normal
    {0xC7EFFFFFE0000000, 0},       // minus the largest binary32
    {0x47F0000000000000, 0},       // 2^128 (overflows binary32)
    {0x7FFFFFFF, 0},               // the largest 32-bit integer
    {0x00007FFF, 0},               // the largest 16-bit integer
    {0xFFFF8000, 0},               // the smallest 16-bit integer
    {0xFFFFFFFF, 0},               // -1 at 16 and 32 bits
    {0x8000000000000400, 0x3FFF},  // extended 1 + 2^-53: half way between two binary64 values
    {0x8000000000000800, 0x3FFF},  // extended 1 + 2^-52: binary64 holds it, binary32 does not
    {0x8000010000000000, 0x3FFF},  // extended 1 + 2^-23: binary32 holds it
    {0x8000008000000000, 0x3FFF},  // extended 1 + 2^-24: half way between two binary32 values
};
constexpr uint32_t kX87Data16 = 0x4000, kX87Data32 = 0x44000;

// Fills the eight 16-byte value slots at the data area, the control word
// after them and another control word FLDCW loads between the moves.
void X87Data(InterpMachine& m, uint32_t at, std::mt19937 rng, uint16_t control, uint16_t other_control) {
    for (uint32_t k = 0; k < 8; ++k) {
        const X87Value& v = kX87Values[rng() % std::size(kX87Values)];
        std::memcpy(m.Ram() + at + 16 * k, &v.low, 8);
        std::memcpy(m.Ram() + at + 16 * k + 8, &v.high, 2);
    }
    std::memcpy(m.Ram() + at + 0x7C, &other_control, 2);
    std::memcpy(m.Ram() + at + 0x7E, &control, 2);
}

Bytes X87MoveLoop(std::mt19937& rng, int items, bool code32, bool ts_traps) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    std::mt19937 control_stores(uint32_t(items) * 7919u + (code32 ? 1u : 0u));
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    const auto word = [&](uint32_t v) {
        for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    // [si+disp8] or [di+disp8] with the given reg field, a value slot as disp8.
    const auto memory = [&](uint8_t opcode, uint8_t reg, bool store) {
        static const uint8_t kOverrides[] = {0x26, 0x36, 0x3E, 0x64, 0x65};  // never CS: stores fault there
        if (pick(6) == 0) body.push_back(kOverrides[pick(std::size(kOverrides))]);
        const uint8_t rm = uint8_t(code32 ? (store ? 7 : 6) : (store ? 5 : 4));
        put({opcode, uint8_t(0x40 | (reg << 3) | rm), uint8_t(16 * pick(8))});
    };
    // mov si,data ; mov di,data+0x1000 ; fninit ; fldcw [si+0x7E]
    const uint32_t data = code32 ? kX87Data32 : kX87Data16;
    put({0xBE});
    word(data);
    put({0xBF});
    word(data + 0x1000);
    put({0xDB, 0xE3, 0xD9, uint8_t(code32 ? 0x6E : 0x6C), 0x7E});
    const size_t start = body.size();
    if (ts_traps) put({0x0F, 0x01, 0xE0, 0x0C, 0x0A, 0x0F, 0x01, 0xF0});  // smsw ax ; or al,0Ah ; lmsw ax
    for (int i = 0; i < items; ++i) {
        switch (pick(16)) {
            case 0: memory(0xD9, 0, false); break;                                     // FLD m32
            case 1: memory(0xDD, 0, false); break;                                     // FLD m64
            case 2: memory(0xDB, 5, false); break;                                     // FLD m80
            case 3: memory(pick(2) ? 0xDF : 0xDB, 0, false); break;                    // FILD m16, m32
            case 4: memory(0xDF, 5, false); break;                                     // FILD m64
            case 5: memory(pick(2) ? 0xD9 : 0xDD, uint8_t(2 + pick(2)), true); break;  // FST(P) m32, m64
            case 6: memory(0xDB, 7, true); break;                                      // FSTP m80
            case 7: memory(pick(2) ? 0xDF : 0xDB, uint8_t(2 + pick(2)), true); break;  // FIST(P) m16, m32
            case 8: memory(0xDF, 7, true); break;                                      // FISTP m64
            case 9: put({0xD9, uint8_t(0xC0 + 8 * pick(2) + pick(8))}); break;         // FLD ST(i), FXCH ST(i)
            case 10: put({0xDD, uint8_t(0xD0 + 8 * pick(2) + pick(8))}); break;        // FST ST(i), FSTP ST(i)
            case 11: put({0xD9, pick(2) ? uint8_t(0xE8) : uint8_t(0xEE)}); break;      // FLD1, FLDZ
            case 12: {  // WAIT, FNSTSW AX, FMUL ST,ST(0), FADD ST,ST(1), FSQRT
                static const Bytes kOthers[] = {{0x9B}, {0xDF, 0xE0}, {0xD8, 0xC8}, {0xD8, 0xC1}, {0xD9, 0xFA}};
                const Bytes& f = kOthers[pick(std::size(kOthers))];
                body.insert(body.end(), f.begin(), f.end());
                break;
            }
            case 13: {  // FLDCW of either control word
                const uint8_t rm = uint8_t(code32 ? 6 : 4);
                put({0xD9, uint8_t(0x68 | rm), uint8_t(pick(2) ? 0x7C : 0x7E)});
                break;
            }
            case 14: {
                const size_t at = body.size();
                memory(uint8_t(0xD9 + 4 * pick(2)), uint8_t(pick(2) ? 0 : 2 + pick(2)), pick(2));
                // FLD, FST, FSTP of m32 or m64 once more, to or from either
                // area; or (from a generator of its own, the other cases
                // unchanged) FNSTCW or FNSTSW m16 into the store area.
                if (control_stores() % 3 == 0) {
                    const size_t modrm_at = at + (body.size() - at == 4 ? 2 : 1);
                    body[modrm_at] = uint8_t(0x40 | (7 << 3) | (code32 ? 7 : 5));
                }
                break;
            }
            default: put({0x01, 0xD3}); break;  // add bx,dx (translated)
        }
    }
    CloseCountedLoop(body, start, code32);
    return body;
}

// Gives each machine of t its own unit of the family's type, usable (CR0.EM,
// TS and MP clear), a pass count of 12 in CX, and the data fill makes.
void GiveX87Units(Twin& t, Fpu (&units)[2], int family, const std::function<void(InterpMachine&)>& fill) {
    int i = 0;
    t.Each([&](InterpMachine& m) {
        Fpu& f = units[i++];
        f.SetInitialState(family >= 4 ? 1 : 0);
        m.cpu.fpu = &f;
        m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
        m.cpu.regs[1] = 12;
        fill(m);
    });
}

// Runs an x87 loop made by X87MoveLoop on both machines, each with its own
// unit of the family's type; the instructions the compiled twin's blocks
// left to the interpreter's routine.
uint64_t RunX87Case(Mode mode, Timing timing, uint32_t seed, bool unmasked, bool ts_traps) {
    std::mt19937 rng(seed * 6007 + uint32_t(timing) * 41 + uint32_t(mode) + (unmasked ? 500 : 0));
    const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
    Twin t(mode, family, timing);
    // Masked cases of real mode on seeds 3 and 4 run in virtual-8086 mode.
    const bool v86 = mode == Mode::kReal && seed > 2 && !unmasked && !ts_traps;
    if (v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
    Fpu units[2];
    static const uint16_t kControls[] = {0x037F, 0x007F, 0x027F, 0x0C7F, 0x077F};
    const uint16_t control = unmasked ? 0x0376 : kControls[seed % std::size(kControls)];
    // Masked runs switch among masked words; unmasked ones mask everything
    // again (FLDCW waits: a pending error raises #MF first).
    const uint16_t other_control = unmasked ? 0x037F : kControls[(seed + 2) % std::size(kControls)];
    const uint32_t data = Is32(mode) ? kX87Data32 : 0x20000 + kX87Data16;
    GiveX87Units(t, units, family,
                 [&](InterpMachine& m) { X87Data(m, data, std::mt19937(seed), control, other_control); });
    if (unmasked) RealHandler(t, 16, {0xDB, 0xE2});  // fnclex
    if (ts_traps) RealHandler(t, 7, {0x0F, 0x06});   // clts
    t.Place(X87MoveLoop(rng, 12 + int(rng() % 30), Is32(mode), ts_traps));
    if (seed & 1)
        t.RunAndCompare(6000, 6);
    else
        t.RunAndCompare(600, 300);
    if (::testing::Test::HasFatalFailure()) return 0;
    // In virtual-8086 mode the closing HLT faults and, with no IDT, shuts down.
    EXPECT_TRUE(v86 ? t.b.cpu.shutdown && (t.b.cpu.regs[1] & 0xFFFF) == 0 : t.b.cpu.halted);
    // The faults go through the routine.
    if (unmasked || ts_traps) {
        EXPECT_GT(t.a.cpu.dynarec->interpreted_instructions, 15u);
    }
    return t.a.cpu.dynarec->interpreted_instructions;
}

TEST(Dynarec, X87DataMovementMatchesTheInterpreter) {
    // The awkward values (and the stack faults) go through the routine
    // inside the blocks, in some cases more than others: every move has a
    // translation, so a case may have almost nothing left to it.
    uint64_t interpreted = 0;
    int cases = 0;
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) {
        interpreted += RunX87Case(mode, timing, seed, false, false);
        ++cases;
    });
    EXPECT_GT(interpreted, 8u * uint64_t(cases));
}

// Unmasked exceptions (#MF before the next waiting instruction) and CR0.TS
// (#NM before every escape and WAIT) in real mode, where handlers clear them.
TEST(Dynarec, X87FaultsLeaveTheBlockAsTheInterpreterFaults) {
    ForEachModeLoopAndSeed([](Mode mode, Timing timing, uint32_t seed) {
        if (mode != Mode::kReal) return;
        RunX87Case(mode, timing, seed, true, false);
        if (::testing::Test::HasFatalFailure()) return;
        RunX87Case(mode, timing, seed, seed & 1, true);
    });
}

// An x87 store run inside a block writes the block's own bytes ahead of it
// (FISTP of INC DX ; DEC BX or DEC DX ; DEC BX through ES = CS): what runs
// next is what was written, each pass, in every run loop, whether the
// store is translated (rounding to nearest) or runs through the routine
// inside the block (the reserved precision control, which the translation
// leaves to the routine).
TEST(Dynarec, X87StoresIntoTheirOwnBlockRunTheNewCode) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const bool routine : {false, true}) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << (routine ? ", through the routine" : ""));
            const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
            Twin t(Mode::kReal, family, timing);
            Fpu units[2];
            int i = 0;
            t.Each([&](InterpMachine& m) {
                units[i].SetInitialState(family >= 4 ? 1 : 0);
                m.cpu.fpu = &units[i++];
                m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
            });
            // 0100: mov bx,16 ; push cs ; pop es ; mov ax,4B42h ; fninit ;
            // mov word [4010h],cw ; fldcw [4010h]
            const uint16_t control = routine ? 0x017F : 0x037F;
            Bytes code = {0xBB,
                          16,
                          0,
                          0x0E,
                          0x07,
                          0xB8,
                          0x42,
                          0x4B,
                          0xDB,
                          0xE3,
                          0xC7,
                          0x06,
                          0x10,
                          0x40,
                          uint8_t(control),
                          uint8_t(control >> 8),
                          0xD9,
                          0x2E,
                          0x10,
                          0x40};
            // loop: mov si,4000h ; mov di,0140h ; xor al,8 ; mov [si+8],ax ; fild word [si+8] ;
            // fistp word es:[di] ; inc cx ; nop... ; 0140: inc dx ; dec bx ; jnz loop ; hlt
            const size_t loop = code.size();
            code.insert(code.end(), {0xBE, 0x00, 0x40, 0xBF, 0x40, 0x01, 0x34, 0x08, 0x89, 0x44, 0x08, 0xDF, 0x44, 0x08,
                                     0x26, 0xDF, 0x1D, 0x41});
            while (code.size() < 0x40) code.push_back(0x90);
            code.insert(code.end(), {0x42, 0x4B, 0x75, uint8_t(-int(code.size() + 4 - loop)), 0xF4});
            t.Place(code);
            t.RunAndCompare(3000, 97);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.a.cpu.regs[2], 0x9E3779B9u) << "as many DEC DX as INC DX ran";
            // FISTP translated or through the routine inside blocks, FILD translated.
            const Dynarec& d = *t.a.cpu.dynarec;
            if (routine)
                EXPECT_GT(d.interpreted_instructions, 8u);
            else
                EXPECT_LT(d.interpreted_instructions, 4u);
            EXPECT_GT(d.block_instructions - d.interpreted_instructions, 16u);
        }
    }
}

// The x87 table loops: on twins of every run loop, in real mode and paged
// 32-bit code, under each control word, CX passes over `count` entries
// (SI at the data at DS:4000h, 44000h in paged 32-bit code, which fill
// fills; DI 400h past it, its stores 32 bytes apart) after FNINIT and an
// FLDCW of the control word at data+3FEh; body emits a pass's forms
// through put (bytes) and at (an operand [bx+si+disp8], or [bx+di+disp8]
// for the destination, or their 32-bit forms through a SIB byte), and SI
// moves by si_step after it. check looks at the twins after they halt.
using X87TableBody = std::function<void(std::initializer_list<uint8_t>)>;
using X87TableOperand = std::function<void(uint8_t opcode, uint8_t reg, bool destination, uint8_t disp)>;
void RunX87TableLoop(std::initializer_list<uint16_t> controls, uint32_t count,
                     const std::function<void(uint8_t*)>& fill,
                     const std::function<void(const X87TableBody&, const X87TableOperand&)>& body, uint8_t si_step,
                     const std::function<void(Twin&)>& check) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const Mode mode : {Mode::kReal, Mode::kPaged32}) {
        for (const Timing timing : timings) {
            for (const uint16_t control : controls) {
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", loop " << int(timing) << ", control "
                                                << std::hex << control);
                const bool code32 = Is32(mode);
                const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
                Twin t(mode, family, timing);
                Fpu units[2];
                int i = 0;
                const uint32_t offset = code32 ? 0x44000 : 0x4000;
                const uint32_t linear = code32 ? offset : 0x20000 + offset;
                t.Each([&](InterpMachine& m) {
                    units[i].SetInitialState(family >= 4 ? 1 : 0);
                    m.cpu.fpu = &units[i++];
                    m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
                    fill(m.Ram() + linear);
                    std::memcpy(m.Ram() + linear + 0x3FE, &control, 2);
                });
                Bytes code;
                const X87TableBody put = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
                const auto word = [&](uint32_t v) {
                    for (unsigned k = 0; k < (code32 ? 4u : 2u); ++k) code.push_back(uint8_t(v >> (8 * k)));
                };
                // mov si,data ; mov di,data+400h ; xor bx,bx ; mov cx,count ; fninit ; fldcw [si+3FEh]
                put({0xBE});
                word(offset);
                put({0xBF});
                word(offset + 0x400);
                put({0x31, 0xDB, 0xB9});
                word(count);
                put({0xDB, 0xE3, 0xD9, uint8_t(code32 ? 0xAE : 0xAC)});
                word(0x3FE);
                const X87TableOperand at = [&](uint8_t opcode, uint8_t reg, bool destination, uint8_t disp) {
                    if (code32)
                        put({opcode, uint8_t(0x44 | (reg << 3)), uint8_t(destination ? 0x3B : 0x33), disp});
                    else
                        put({opcode, uint8_t(0x40 | (reg << 3) | (destination ? 1 : 0)), disp});
                };
                const size_t loop = code.size();
                body(put, at);
                put({0x83, 0xC6, si_step, 0x83, 0xC7, 0x20});              // add si,si_step ; add di,32
                put({0xE2, uint8_t(-int(code.size() + 2 - loop)), 0xF4});  // loop ; hlt
                t.Place(code);
                t.RunAndCompare(4000, 6);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                check(t);
            }
        }
    }
}

// Extended values at the edges of what binary32 and binary64 hold exactly,
// stored as both (FST m32, FST m64, then FSTP m64), read back (FLD m32,
// FLD m64) and popped, under three rounding modes, through operands with a
// base and an index register (the 386 counts them one cycle longer, the 486
// does not): the exact ones run translated, the others through the routine,
// and both leave the interpreter's memory, flags, C1 and cycles.
TEST(Dynarec, X87StoresAtTheFormatEdgesMatchTheInterpreter) {
    const X87Value values[] = {
        {0x8000000000000400, 0x3FFF},  // 1 + 2^-53: half way (binary64)
        {0x8000000000000C00, 0x3FFF},  // 1 + 3 * 2^-53: half way, rounds up to even
        {0x8000000000000800, 0x3FFF},  // 1 + 2^-52: binary64 only
        {0x8000000000000001, 0x3FFF},  // the lowest bit only
        {0x8000010000000000, 0x3FFF},  // 1 + 2^-23: binary32 too
        {0x8000008000000000, 0xBFFF},  // -(1 + 2^-24): half way (binary32)
        {0x8000000000000000, 0x3F81},  // 2^-126, the smallest binary32 normal
        {0x8000000000000000, 0x3F80},  // 2^-127: a binary32 denormal
        {0x8000000000000000, 0x3C01},  // 2^-1022, the smallest binary64 normal
        {0x8000000000000000, 0x3C00},  // 2^-1023: a binary64 denormal
        {0xFFFFFF0000000000, 0x407E},  // the largest binary32
        {0x8000000000000000, 0x407F},  // 2^128
        {0xFFFFFFFFFFFFF800, 0x43FE},  // the largest binary64
        {0x8000000000000000, 0x43FF},  // 2^1024
        {0, 0x8000},                   // -0
        {0x0000000000000001, 0},       // a denormal
        {0x8000000000000000, 0},       // a pseudo-denormal
        {0x4000000000000000, 0x3FFF},  // an unnormal
    };
    constexpr uint32_t kCount = uint32_t(std::size(values));
    RunX87TableLoop(
        {0x037F, 0x0B7F, 0x0F7F}, kCount,
        [&](uint8_t* data) {
            for (uint32_t k = 0; k < kCount; ++k) {
                std::memcpy(data + 16 * k, &values[k].low, 8);
                std::memcpy(data + 16 * k + 8, &values[k].high, 2);
            }
        },
        [](const X87TableBody& put, const X87TableOperand& at) {
            at(0xDB, 5, false, 0);          // fld tbyte [bx+si]
            at(0xD9, 2, true, 0);           // fst dword [bx+di]
            at(0xDD, 2, true, 4);           // fst qword [bx+di+4]
            at(0xD9, 0, true, 0);           // fld dword [bx+di]
            at(0xDD, 0, true, 4);           // fld qword [bx+di+4]
            put({0xDD, 0xD8, 0xDD, 0xD8});  // fstp st0 ; fstp st0
            at(0xDD, 3, true, 12);          // fstp qword [bx+di+12]
        },
        16,
        [&](Twin& t) {
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions - d.interpreted_instructions, 2 * kCount) << "nothing ran translated";
        });
}

// FPREM and FSCALE of ST(0) = a with ST(1) = b, for a table of pairs,
// blocks run in integer code where the result is exact and normal (FPREM
// whose exponents lie less than 64 apart, FSCALE by less than 2^15 places):
// quotients of every low three bits, a remainder of zero of either sign, a
// divisor larger than the dividend, exponents exactly 63 and 64 apart (the
// latter a partial reduction, C2 set), a remainder below the normal range,
// scales below 1, negative and truncated, out of range and past the
// exponent's ends, and operands the routine alone takes (zeros, an
// unnormal, a denormal, an infinity). Each pair's status word after FPREM
// and after FSCALE (which keeps the C0, C2 and C3 FPREM left) and both
// results are stored; under three control words (neither form depends on
// one), in every run loop.
TEST(Dynarec, X87RemainderAndScaleMatchTheInterpreter) {
    struct Pair {
        X87Value a, b;
    };
    const Pair pairs[] = {
        {{0xB000000000000000, 0x4001}, {0x8000000000000000, 0x4000}},  // 5.5 rem 2: q 2; scaled by 4
        {{0xE000000000000000, 0xC001}, {0xC000000000000000, 0x4000}},  // -7 rem 3: q 2, -1
        {{0xC000000000000000, 0x4001}, {0xC000000000000000, 0x4000}},  // 6 rem 3: +0, q 2
        {{0xC000000000000000, 0xC001}, {0xC000000000000000, 0x4000}},  // -6 rem 3: -0
        {{0xF000000000000000, 0x4002}, {0x8000000000000000, 0x3FFF}},  // 15 rem 1: q 15 (all three bits)
        {{0x9C00000000000000, 0x4003}, {0xA000000000000000, 0x4000}},  // 19.5 rem 5: q 3
        {{0x8000000000000000, 0x3FFF}, {0xC000000000000000, 0x4000}},  // 1 rem 3: kept, q 0
        {{0xC90FDAA22168C235, 0x4001}, {0xC90FDAA22168C235, 0x4000}},  // 2 pi rem pi: +0
        {{0xFFFFFFFFFFFFFFFF, 0x403E}, {0x8000000000000001, 0x3FFF}},  // 63 places apart
        {{0xFFFFFFFFFFFFFFFF, 0x403F}, {0x8000000000000001, 0x3FFF}},  // 64 apart: partial, C2
        {{0x8000000000000000, 0x0002}, {0x8000000000000001, 0x0001}},  // a remainder below the normal range
        {{0xA000000000000000, 0x4000}, {0x8000000000000000, 0x3FFE}},  // scaled by 0.5: nothing
        {{0xA000000000000000, 0x4000}, {0xF99999999999999A, 0xC000}},  // by -3.9: 2^-3
        {{0x8000000000000000, 0x3FFF}, {0x8000000000000000, 0x3FFF}},  // by 1
        {{0x8000000000000000, 0x3FFF}, {0x9C40000000000000, 0x400E}},  // by 40000: overflow
        {{0x8000000000000000, 0x3FFF}, {0x9C40000000000000, 0xC00E}},  // by -40000: underflow
        {{0x8000000000000000, 0x3FFF}, {0x8000000000000000, 0x400F}},  // by 2^16
        {{0x8000000000000000, 0x7FFD}, {0x8000000000000000, 0x3FFF}},  // to the largest exponent
        {{0x8000000000000000, 0x7FFE}, {0x8000000000000000, 0x3FFF}},  // past it
        {{0x8000000000000000, 0x0002}, {0x8000000000000000, 0xBFFF}},  // to the smallest
        {{0x8000000000000000, 0x0001}, {0x8000000000000000, 0xBFFF}},  // below it
        {{0, 0x8000}, {0x8000000000000000, 0x3FFF}},                   // -0
        {{0x8000000000000000, 0x3FFF}, {0, 0}},                        // by +0
        {{0x4000000000000000, 0x4000}, {0x8000000000000000, 0x3FFF}},  // an unnormal
        {{0x0000000000000001, 0}, {0x8000000000000000, 0x3FFF}},       // a denormal
        {{0x8000000000000000, 0x3FFF}, {0x8000000000000000, 0x7FFF}},  // with infinity
    };
    constexpr uint32_t kCount = uint32_t(std::size(pairs));
    RunX87TableLoop(
        {0x037F, 0x027F, 0x0C7F}, kCount,
        [&](uint8_t* data) {
            for (uint32_t k = 0; k < kCount; ++k) {
                uint8_t* const slot = data + 32 * k;
                std::memcpy(slot, &pairs[k].b.low, 8);
                std::memcpy(slot + 8, &pairs[k].b.high, 2);
                std::memcpy(slot + 16, &pairs[k].a.low, 8);
                std::memcpy(slot + 24, &pairs[k].a.high, 2);
            }
        },
        [](const X87TableBody& put, const X87TableOperand& at) {
            at(0xDB, 5, false, 0);   // fld tbyte [bx+si]: b
            at(0xDB, 5, false, 16);  // fld tbyte [bx+si+16]: a
            put({0xD9, 0xF8});       // fprem
            at(0xDD, 7, true, 0);    // fnstsw [bx+di]
            at(0xDB, 7, true, 2);    // fstp tbyte [bx+di+2]
            at(0xDB, 5, false, 16);  // fld tbyte [bx+si+16]
            put({0xD9, 0xFD});       // fscale
            at(0xDD, 7, true, 12);   // fnstsw [bx+di+12]
            at(0xDB, 7, true, 14);   // fstp tbyte [bx+di+14]
            put({0xDD, 0xD8});       // fstp st0
        },
        32, [](Twin&) {});
}

// The x87 arithmetic blocks run on the host's unit: FADD, FMUL, FSUB,
// FSUBR, FDIV and FDIVR of registers (D8, DC, DE) and of m32 and m64 reals
// and m16 and m32 integers (D8, DC, DA, DE), their comparisons (FCOM, FCOMP,
// FCOMPP, FUCOM, FUCOMP, FUCOMPP, FTST, and the memory forms), FSQRT,
// FRNDINT, FCHS, FABS, FIST and FISTP to m16, m32 and m64, between loads,
// rounding stores and FNSTSW AX. Slots 0-3 hold doubles, 4-7 singles:
// mostly normal values of one sign with exponents close together and
// random significands (rounding, ties, carries), sometimes of the other
// sign, exponents 40-90 apart, zeros, denormals, infinities and NaNs, which
// leave the translation for the routine (as do divisions by zero, invalid
// operations, integers out of range and overflows). The pass's control word
// (at 7Eh) and a second one (at 7Ch) that FLDCW loads now and then set
// every precision and rounding control, so that a block compiled under
// one runs under the others. Each pass starts from FNINIT.
void X87ArithmeticData(InterpMachine& m, uint32_t at, std::mt19937& rng, uint16_t control, uint16_t other_control) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (uint32_t k = 0; k < 8; ++k) {
        const bool single = k >= 4;
        const uint32_t bias = single ? 127 : 1023, fraction = single ? 23 : 52;
        uint64_t exponent = bias + pick(5) - 2;
        if (pick(6) == 0) exponent += pick(2) ? 40 + pick(50) : -40 - int(pick(50));
        uint64_t frac = (uint64_t(rng()) << 32 | rng()) & ((uint64_t(1) << fraction) - 1);
        if (pick(3) == 0) frac &= ~((uint64_t(1) << (fraction - 4)) - 1);  // few bits: exact results, ties
        const uint64_t sign = pick(5) == 0 ? 1 : 0;
        uint64_t v = sign << (single ? 31 : 63) | exponent << fraction | frac;
        switch (pick(12)) {
            case 0: v &= uint64_t(1) << (single ? 31 : 63); break;                     // a signed zero
            case 1: v &= (uint64_t(1) << fraction) - 1; break;                         // a denormal
            case 2: v |= ((uint64_t(1) << (single ? 8 : 11)) - 1) << fraction; break;  // infinity or NaN
            default: break;
        }
        std::memset(m.Ram() + at + 16 * k, 0, 16);
        std::memcpy(m.Ram() + at + 16 * k, &v, single ? 4 : 8);
    }
    std::memcpy(m.Ram() + at + 0x7C, &other_control, 2);
    std::memcpy(m.Ram() + at + 0x7E, &control, 2);
}

Bytes X87ArithmeticLoop(std::mt19937& rng, int items, bool code32) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    const auto word = [&](uint32_t v) {
        for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    // [si+disp8] (loads and operands) or [di+disp8] (stores), slot k.
    const auto memory = [&](uint8_t opcode, uint8_t reg, bool store, uint32_t k) {
        const uint8_t rm = uint8_t(code32 ? (store ? 7 : 6) : (store ? 5 : 4));
        put({opcode, uint8_t(0x40 | (reg << 3) | rm), uint8_t(16 * k)});
    };
    const uint32_t data = code32 ? kX87Data32 : kX87Data16;
    put({0xBE});
    word(data);
    put({0xBF});
    word(data + 0x1000);
    const size_t start = body.size();
    // fninit ; fldcw [si+0x7E] ; fld qword [si+16k] for k = 0..3
    put({0xDB, 0xE3, 0xD9, uint8_t(code32 ? 0x6E : 0x6C), 0x7E});
    for (uint32_t k = 0; k < 4; ++k) memory(0xDD, 0, false, k);
    for (int i = 0; i < items; ++i) {
        switch (pick(15)) {
            case 0:
            case 1:
            case 2: {  // the six operations: ST(0),ST(i) / ST(i),ST(0) / popping
                static const uint8_t kOps[] = {0xD8, 0xDC, 0xDE};
                static const uint8_t kRegs[] = {0, 1, 4, 5, 6, 7};
                put({kOps[pick(3)], uint8_t(0xC0 + 8 * kRegs[pick(6)] + pick(8))});
                break;
            }
            case 3:
            case 4: {  // the same with an m64 or m32 real, or an m16 or m32 integer
                static const uint8_t kOps[] = {0xD8, 0xDC, 0xDA, 0xDE};
                const uint8_t op = kOps[pick(4)];
                const bool single = op == 0xD8 || (op != 0xDC && pick(2));
                memory(op, uint8_t(pick(8)), false, single ? 4 + pick(4) : pick(4));
                break;
            }
            case 5: {  // FLD m64 or m32
                const bool single = pick(2);
                memory(single ? 0xD9 : 0xDD, 0, false, single ? 4 + pick(4) : pick(4));
                break;
            }
            case 6: memory(pick(2) ? 0xD9 : 0xDD, uint8_t(2 + pick(2)), true, pick(8)); break;  // FST(P) m32, m64
            case 7: put({0xDF, 0xE0}); break;                                                   // FNSTSW AX
            case 8: {  // the comparisons of registers
                static const Bytes kCompares[] = {{0xD8, 0xD0}, {0xD8, 0xD8}, {0xDE, 0xD9},
                                                  {0xDD, 0xE0}, {0xDD, 0xE8}, {0xDA, 0xE9}};
                Bytes f = kCompares[pick(std::size(kCompares))];
                if (f[1] != 0xD9 && f[1] != 0xE9) f[1] = uint8_t(f[1] + pick(8));
                body.insert(body.end(), f.begin(), f.end());
                break;
            }
            case 9: {  // FCHS, FABS, FTST, FSQRT, FRNDINT
                static const uint8_t kUnary[] = {0xE0, 0xE1, 0xE4, 0xFA, 0xFC};
                put({0xD9, kUnary[pick(std::size(kUnary))]});
                break;
            }
            case 10: {  // FIST, FISTP m16 and m32, FISTP m64
                static const Bytes kStores[] = {{0xDF, 2}, {0xDF, 3}, {0xDB, 2}, {0xDB, 3}, {0xDF, 7}};
                const Bytes& f = kStores[pick(std::size(kStores))];
                memory(f[0], f[1], true, pick(8));
                break;
            }
            case 11: {  // FLDCW of either control word
                const uint8_t rm = uint8_t(code32 ? 6 : 4);
                put({0xD9, uint8_t(0x68 | rm), uint8_t(pick(2) ? 0x7C : 0x7E)});
                break;
            }
            case 12: {  // the register forms blocks run through the unit's own routine
                static const Bytes kOthers[] = {{0xD9, 0xF8}, {0xD9, 0xF5}, {0xD9, 0xFE},
                                                {0xD9, 0xFF}, {0xD9, 0xFB},  // FPREM(1) FSIN FCOS FSINCOS
                                                {0xD9, 0xF2}, {0xD9, 0xF3}, {0xD9, 0xF0},
                                                {0xD9, 0xF1}, {0xD9, 0xF9},  // FPTAN FPATAN F2XM1 FYL2X(P1)
                                                {0xD9, 0xFD}, {0xD9, 0xF4}, {0xD9, 0xE5},
                                                {0xD9, 0xF6}, {0xD9, 0xF7},  // FSCALE FXTRACT FXAM FDEC/INCSTP
                                                {0xD9, 0xEB}, {0xD9, 0xEA}, {0xDD, 0xC0},
                                                {0xDB, 0xE2}, {0xD9, 0xD0}};  // FLDPI FLDL2E FFREE FNCLEX FNOP
                Bytes f = kOthers[pick(std::size(kOthers))];
                if (f[0] == 0xDD) f[1] = uint8_t(f[1] + pick(8));
                body.insert(body.end(), f.begin(), f.end());
                break;
            }
            default: put({0xD9, uint8_t(0xC0 + 8 * pick(2) + pick(8))}); break;  // FLD ST(i), FXCH
        }
    }
    CloseCountedLoop(body, start, code32);
    return body;
}

TEST(Dynarec, X87ArithmeticMatchesTheInterpreter) {
    uint64_t interpreted = 0, in_blocks = 0;
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 7741 + uint32_t(timing) * 53 + uint32_t(mode));
        const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
        Twin t(mode, family, timing);
        Fpu units[2];
        // Every precision (24, 53, 64 bits and the reserved field) and
        // rounding control, all exceptions masked; in real mode also one with
        // PE unmasked (which leaves every inexact result to the routine).
        static const uint16_t kControls[] = {0x037F, 0x027F, 0x007F, 0x077F, 0x0B7F, 0x0F7F, 0x047F,
                                             0x0C7F, 0x067F, 0x0A7F, 0x0E7F, 0x087F, 0x017F, 0x035F};
        const uint32_t choices = uint32_t(std::size(kControls)) - (mode == Mode::kReal ? 0 : 1);
        const uint32_t which = uint32_t(rng());
        const uint16_t control = kControls[which % choices];
        const uint16_t other_control = kControls[(which >> 8) % choices];
        const uint32_t data = Is32(mode) ? kX87Data32 : 0x20000 + kX87Data16;
        const uint32_t data_seed = uint32_t(rng());
        GiveX87Units(t, units, family, [&](InterpMachine& m) {
            std::mt19937 values(data_seed);
            X87ArithmeticData(m, data, values, control, other_control);
        });
        // An inexact result under the unmasked PE raises #MF at the next
        // waiting instruction: the handler clears it.
        if (mode == Mode::kReal) RealHandler(t, 16, {0xDB, 0xE2});  // fnclex
        t.Place(X87ArithmeticLoop(rng, 16 + int(rng() % 30), Is32(mode)));
        if (seed & 1)
            t.RunAndCompare(6000, 6);
        else
            t.RunAndCompare(600, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        interpreted += t.a.cpu.dynarec->interpreted_instructions;
        in_blocks += t.a.cpu.dynarec->block_instructions;
    });
    // Most of the blocks' instructions ran translated (a fast path that
    // always gave up would leave every x87 form to the routine).
    EXPECT_LT(double(interpreted), 0.7 * double(in_blocks));
}

// Single MOVS, CMPS, STOS, LODS and SCAS of bytes, words and dwords, with
// the direction flag set and clear, segment overrides on the source (FS and
// GS with bases of their own), operand- and address-size prefixes and
// translated forms between them. In real mode passes may start DI or SI at
// FFFEh or FFFFh: byte elements wrap the index to 0, wider ones fault on
// the segment's limit and the #GP handler moves the indexes back.
Bytes StringSingleLoop(std::mt19937& rng, int items, bool code32, bool real) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    static const uint8_t kStrings[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    static const uint8_t kOverrides[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    // mov esi,data ; mov edi,data+0x1000 (or near the end of the segment)
    const auto index = [&](uint8_t opcode, uint32_t value) {
        if (!code32) body.push_back(0x66);
        body.push_back(opcode);
        for (unsigned i = 0; i < 4; ++i) body.push_back(uint8_t(value >> (8 * i)));
    };
    index(0xBE, real && pick(4) == 0 ? 0xFFFE + pick(2) : code32 ? 0x44000 : 0x4000);
    index(0xBF, real && pick(4) == 0 ? 0xFFFE + pick(2) : code32 ? 0x45000 : 0x5000);
    for (int i = 0; i < items; ++i) {
        switch (pick(5)) {
            case 0: body.push_back(pick(2) ? 0xFC : 0xFD); break;  // CLD, STD
            case 1: put({0x01, 0xD3}); break;                      // add bx,dx (translated)
            default:
                if (pick(3) == 0) body.push_back(kOverrides[pick(std::size(kOverrides))]);
                if (pick(4) == 0) body.push_back(0x66);
                if (pick(6) == 0) body.push_back(0x67);
                body.push_back(kStrings[pick(std::size(kStrings))]);
                break;
        }
    }
    body.push_back(0xFC);  // cld
    CloseCountedLoop(body, 0, code32);
    return body;
}

TEST(Dynarec, SingleStringInstructionsMatchTheInterpreter) {
    uint64_t interpreted = 0, runs = 0;
    ForEachModeLoopAndSeed([&](Mode mode, Timing timing, uint32_t seed) {
        std::mt19937 rng(seed * 4409 + uint32_t(timing) * 43 + uint32_t(mode));
        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        // Seeds 3 and 4 of real mode run in virtual-8086 mode (no wraps: a
        // fault there has no IDT to go to).
        const bool v86 = mode == Mode::kReal && seed > 2;
        t.Each([&](InterpMachine& m) {
            m.cpu.regs[1] = 20;
            if (v86) m.SetV86Mode(3);
            if (mode == Mode::kReal) {
                m.cpu.LoadRealModeSegment(SEG_FS, 0x2100);
                m.cpu.LoadRealModeSegment(SEG_GS, 0x2230);
            } else {
                m.cpu.seg[SEG_FS].base += 0x1000;
                m.cpu.seg[SEG_GS].base += 0x2300;
                // (As a segment load does after setting a base.)
                m.cpu.UpdateSegmentAccess(SEG_FS);
                m.cpu.UpdateSegmentAccess(SEG_GS);
            }
        });
        // mov esi,4000h ; mov edi,5000h
        if (mode == Mode::kReal) RealHandler(t, 13, {0x66, 0xBE, 0x00, 0x40, 0, 0, 0x66, 0xBF, 0x00, 0x50, 0, 0});
        t.Place(StringSingleLoop(rng, 8 + int(rng() % 40), Is32(mode), mode == Mode::kReal && !v86));
        if (seed & 1)
            t.RunAndCompare(6000, 6);
        else
            t.RunAndCompare(600, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(v86 ? t.b.cpu.shutdown && (t.b.cpu.regs[1] & 0xFFFF) == 0 : t.b.cpu.halted);
        interpreted += t.a.cpu.dynarec->interpreted_instructions;
        ++runs;
    });
    EXPECT_GT(interpreted, 40 * runs);
}

// A single string instruction whose access is refused (a page missing, the
// segment's limit) after others of its block ran: the machines stop alike
// (there is no IDT), the indexes and memory as the interpreter leaves them.
TEST(Dynarec, SingleStringFaultsLeaveTheBlockAsTheInterpreterFaults) {
    struct StringFault {
        const char* what;
        Mode mode;
        Bytes code;
        uint32_t esi, edi;
    };
    const StringFault cases[] = {
        // mov eax,11111111h ; mov edi,50FF0h ; stosd x6
        {"STOSD into a missing page",
         Mode::kPaged32,
         {0xB8, 0x11, 0x11, 0x11, 0x11, 0xBF, 0xF0, 0x0F, 0x05, 0x00, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xF4},
         0x200,
         0x51000},
        // mov esi,50FF8h ; mov edi,44000h ; movsd x4: the third reads the missing page
        {"MOVSD from a missing page",
         Mode::kPaged32,
         {0xBE, 0xF8, 0x0F, 0x05, 0x00, 0xBF, 0x00, 0x40, 0x04, 0x00, 0xA5, 0xA5, 0xA5, 0xA5, 0xF4},
         0x51000,
         0x44008},
        // std ; mov esi,44000h ; mov edi,51008h ; movsb: the destination is missing at once
        {"MOVSB backwards into a missing page",
         Mode::kPaged32,
         {0xFD, 0xBE, 0x00, 0x40, 0x04, 0x00, 0xBF, 0x08, 0x10, 0x05, 0x00, 0xA4, 0xF4},
         0x44000,
         0x51008},
        // mov si,0FFFDh ; lodsw ; lodsw ; lodsw: the second runs past the data segment's limit
        {"LODSW past the segment's limit",
         Mode::kProtected16,
         {0xBE, 0xFD, 0xFF, 0xAD, 0xAD, 0xAD, 0xF4},
         0xFFFF,
         0x300},
    };
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (const StringFault& c : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                const uint32_t pte = 0x51000;  // not present
                std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                m.cpu.FlushTlb();
            });
            t.Place(c.code);
            t.RunAndCompare(40, 97, false);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.a.cpu.shutdown);
            EXPECT_EQ(t.a.cpu.regs[6], c.esi);
            EXPECT_EQ(t.a.cpu.regs[7], c.edi);
        }
    }
}

// XLAT in a loop's block: the table byte at (E)BX + AL through DS or an
// override, wrapping at 64 KB with 16-bit addresses; where the read is
// refused (a page missing, the segment's limit) after passes of the block
// ran, the machines stop alike (there is no IDT) with AL and the registers
// as the interpreter leaves them.
TEST(Dynarec, TableLookupsInBlocksAtTheirEdges) {
    struct Lookup {
        const char* what;
        Mode mode;
        uint32_t ebx;
        Bytes code;
        bool faults;
    };
    const Lookup cases[] = {
        // loop: mov al,3Fh ; xlat ; add esi,eax ; add ebx,40h ; jmp loop: 51000h is missing
        {"lookups into a missing page",
         Mode::kPaged32,
         0x50E00,
         {0xB0, 0x3F, 0xD7, 0x01, 0xC6, 0x83, 0xC3, 0x40, 0xEB, 0xF6, 0xF4},
         true},
        // loop: mov al,3Fh ; a32 xlat ; add si,ax ; add ebx,40h ; jmp loop: on past DS's limit
        {"32-bit addresses up to the segment's limit and past it",
         Mode::kProtected16,
         0xFE00,
         {0xB0, 0x3F, 0x67, 0xD7, 0x01, 0xC6, 0x66, 0x83, 0xC3, 0x40, 0xEB, 0xF4, 0xF4},
         true},
        // mov cx,20 ; loop: mov al,dl ; xlat ; add si,ax ; add dl,1Dh ; add bx,0FF3h ; es xlat ;
        // add di,ax ; loop loop ; hlt: BX + AL wraps, the upper half of EBX left out
        {"16-bit addresses wrapping at 64 KB",
         Mode::kReal,
         0x1234FFF8,
         {0xB9, 0x14, 0x00, 0x88, 0xD0, 0xD7, 0x01, 0xC6, 0x80, 0xC2, 0x1D,
          0x81, 0xC3, 0xF3, 0x0F, 0x26, 0xD7, 0x01, 0xC7, 0xE2, 0xEE, 0xF4},
         false},
        // mov ecx,20 ; loop: mov al,dl ; cs xlat ; add esi,eax ; gs xlat ; add edi,eax ; add dl,1Dh ;
        // add ebx,0Bh ; loop loop ; hlt: the table runs over a page boundary
        {"overrides in flat code",
         Mode::kFlat32,
         0x40F80,
         {0xB9, 0x14, 0x00, 0x00, 0x00, 0x88, 0xD0, 0x2E, 0xD7, 0x01, 0xC6, 0x65,
          0xD7, 0x01, 0xC7, 0x80, 0xC2, 0x1D, 0x83, 0xC3, 0x0B, 0xE2, 0xEE, 0xF4},
         false},
    };
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kPentium};
    for (const Lookup& c : cases) {
        for (Timing timing : timings) {
            for (const uint32_t slice : {5u, 97u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices " << slice);
                Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    const uint32_t pte = 0x51000;  // not present
                    std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                    m.cpu.FlushTlb();
                    m.cpu.regs[3] = c.ebx;
                });
                t.Place(c.code);
                t.RunAndCompare(slice == 5 ? 2000 : 100, slice, slice == 5);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(c.faults ? t.a.cpu.shutdown : t.a.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 20u);
                // (Each pass's lookups through the cache's routine would count here.)
                EXPECT_LT(t.a.cpu.dynarec->handler_instructions, 8u) << "the lookups ran in the block";
            }
        }
    }
}

// Runs both machines in slices of 1-6 cycles (short) or 300 cycles until
// they halt or shut down (a program ending in a fault in virtual-8086 mode,
// where there is no IDT), comparing them after each slice.
void RunUntilStopped(Twin& t, bool short_slices) {
    for (int chunk = 0; chunk < 60 && !t.a.cpu.shutdown && !(t.a.cpu.halted && t.b.cpu.halted); ++chunk) {
        if (short_slices)
            t.RunAndCompare(100, 6);
        else
            t.RunAndCompare(5, 300);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Descriptor tables for segment loads in protected mode, the same in both
// machines: a GDT at 8000h (limit 7Fh) and an LDT at 8800h (limit 0Fh)
// whose data descriptors keep DS's base and limit, so a load leaves the
// addressing the programs rely on; an IDT at 9000h whose vector v runs
// "mov al,v ; hlt" at linear 1F000h + 4v.
struct SegmentTables {
    static constexpr uint32_t kGdt = 0x8000, kLdt = 0x8800, kIdt = 0x9000, kHandlers = 0x1F000;

    static void Put(InterpMachine& m, uint32_t at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
        PutDescriptor(m, at, base, limit, access, flags);
    }

    static void Install(InterpMachine& m, Mode mode) {
        const bool flat = Is32(mode);
        const uint32_t base = flat ? 0 : 0x20000, limit = flat ? 0xFFFFF : 0xFFFF;
        const uint8_t flags = flat ? 0xC : 0x0;
        std::memset(m.Ram() + kGdt, 0, 0x1000);
        Put(m, kGdt + 0x08, 0, 0xFFFFF, 0x9B, 0xC);            // flat 32-bit code
        Put(m, kGdt + 0x10, base, limit, 0x93, flags);         // data, writable
        Put(m, kGdt + 0x18, 0x10000, 0xFFFF, 0x9B, 0x0);       // 16-bit code at 10000h
        Put(m, kGdt + 0x20, base, limit, 0x91, flags);         // data, read-only
        Put(m, kGdt + 0x28, base, limit, 0xF3, flags);         // data, DPL 3
        Put(m, kGdt + 0x30, base, limit, 0x92, flags);         // data, not yet accessed
        Put(m, kGdt + 0x38, base, limit, 0x13, flags);         // data, not present
        Put(m, kGdt + 0x40, kLdt, 0x0F, 0x82, 0x0);            // LDT: a system descriptor
        Put(m, kGdt + 0x48, base, limit, 0x99, flags);         // execute-only code
        Put(m, kGdt + 0x58, base, limit, 0x9F, flags);         // conforming readable code
        Put(m, kLdt + 0x00, base, limit, 0xF3, flags);         // LDT data, DPL 3
        Put(m, kLdt + 0x08, base, limit, 0x93 & 0x7F, flags);  // LDT data, not present
        for (uint32_t v = 0; v < 32; ++v) {
            const uint32_t handler = kHandlers + 4 * v;
            const uint32_t offset = flat ? handler : handler - 0x10000;
            const uint16_t selector = flat ? 0x08 : 0x18;
            const uint8_t gate[8] = {
                uint8_t(offset),       uint8_t(offset >> 8), uint8_t(selector), uint8_t(selector >> 8), 0, 0x8E,
                uint8_t(offset >> 16), uint8_t(offset >> 24)};
            std::memcpy(m.Ram() + kIdt + 8 * v, gate, 8);
            m.Poke(handler, {0xB0, uint8_t(v), 0xF4});
        }
        Cpu& c = m.cpu;
        c.gdtr_base = kGdt;
        c.gdtr_limit = 0x7F;
        c.idtr_base = kIdt;
        c.idtr_limit = 0xFF;
        c.ldtr.selector = 0x40;
        c.ldtr.base = kLdt;
        c.ldtr.limit = 0x0F;
        c.ldtr.attributes = SEGA_PRESENT | SEGA_SYSTEM | (2 << 12);
    }
};

// Random loads of ES, DS, FS and GS that complete: MOV Sreg from a register
// and from memory, PUSH imm with POP Sreg, and LES/LDS/LFS/LGS, with
// random operand sizes, some followed by a read through the segment just
// loaded; in a loop counted by BP. Memory operands lie at [BX+0..3Fh]
// (or [BX+SI+...], SI 0). In protected mode the selectors are those of
// SegmentTables that load (DS only data it can write through); in real and
// virtual-8086 mode DS keeps 2000h and the others take any value.
struct SegmentLoopMaker {
    std::mt19937& rng;
    bool code32, paragraphs;
    Bytes body;

    unsigned Pick(unsigned n) { return unsigned(rng() % n); }
    void Size(unsigned bytes) {
        if ((bytes == 4) != code32) body.push_back(0x66);
    }
    void Memory(unsigned reg, uint8_t disp) {
        const bool indexed = Pick(2);
        body.push_back(uint8_t(0x40 | (reg << 3) | (indexed ? (code32 ? 4 : 0) : (code32 ? 3 : 7))));
        if (indexed && code32) body.push_back(0x33);
        body.push_back(disp);
    }
    void Immediate(uint32_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) body.push_back(uint8_t(v >> (8 * i)));
    }
    // mov word [bx+disp],v
    void StoreWord(uint8_t disp, uint16_t v) { Size(2), body.push_back(0xC7), Memory(0, disp), Immediate(v, 2); }
    uint16_t Selector(unsigned s) {
        if (paragraphs) return s == SEG_DS ? 0x2000 : uint16_t(rng());
        static const uint16_t kData[] = {0x10, 0x28, 0x2B, 0x30, 0x04, 0x07};
        // 18h (code at 10000h, 64 KB) only where the offsets stay below 64 KB.
        static const uint16_t kOthers[] = {0x00, 0x03, 0x20, 0x58, 0x5B, 0x18};
        if (s == SEG_DS || Pick(2)) return kData[Pick(std::size(kData))];
        return kOthers[Pick(std::size(kOthers) - (code32 ? 1 : 0))];
    }
    // One load of segment s with selector; a far pointer's offset goes to AX, DX or DI.
    void Load(unsigned form, unsigned s, uint16_t selector) {
        static const uint8_t kPop[6] = {0x07, 0, 0, 0x1F, 0xA1, 0xA9};
        const unsigned w = Pick(2) ? 4 : 2;
        const uint8_t disp = uint8_t(4 * Pick(8));
        switch (form) {
            case 0:  // mov ax,selector ; mov sreg,ax
                Size(2), body.push_back(0xB8), Immediate(selector, 2);
                if (Pick(4) == 0) body.push_back(0x66);
                body.insert(body.end(), {0x8E, uint8_t(0xC0 | (s << 3))});
                break;
            case 1:  // mov sreg,[bx+disp]
                StoreWord(disp, selector);
                if (Pick(4) == 0) body.push_back(0x66);
                body.push_back(0x8E), Memory(s, disp);
                break;
            case 2:  // push selector ; pop sreg
                Size(w), body.push_back(0x68), Immediate(selector, w);
                Size(w);
                if (s >= SEG_FS) body.push_back(0x0F);
                body.push_back(kPop[s]);
                break;
            default: {  // les/lds/lfs/lgs reg,[bx+disp]
                const uint8_t regs[] = {0, 2, 7};
                Size(w), body.push_back(0xC7), Memory(0, disp), Immediate(uint32_t(rng()), w);
                StoreWord(uint8_t(disp + w), selector);
                Size(w);
                if (s == SEG_ES || s == SEG_DS)
                    body.push_back(s == SEG_ES ? 0xC4 : 0xC5);
                else
                    body.insert(body.end(), {0x0F, uint8_t(s == SEG_FS ? 0xB4 : 0xB5)});
                Memory(regs[Pick(3)], disp);
                break;
            }
        }
    }
    void Form() {
        static const unsigned kSegments[] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};
        static const uint8_t kPrefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        const unsigned s = kSegments[Pick(4)];
        const uint16_t selector = Selector(s);
        Load(Pick(4), s, selector);
        if ((selector & 0xFFFC) != 0 && Pick(2)) {  // mov dx,sreg:[bx+disp]
            body.push_back(kPrefix[s]);
            body.push_back(0x8B), Memory(2, uint8_t(4 * Pick(8)));
        }
    }
};

Bytes SegmentLoadLoop(std::mt19937& rng, bool code32, bool paragraphs) {
    SegmentLoopMaker m{rng, code32, paragraphs, {}};
    while (m.body.size() < 100) {
        if (m.Pick(5) == 0)
            m.body.insert(m.body.end(), {0x01, 0xD0});  // add ax,dx
        else
            m.Form();
    }
    // dec bp ; jnz start ; hlt
    m.body.push_back(0x4D);
    m.body.push_back(0x75);
    m.body.push_back(uint8_t(-int(m.body.size() + 1)));
    m.body.push_back(0xF4);
    return m.body;
}

TEST(Dynarec, SegmentLoadsMatchTheInterpreterInEveryMode) {
    struct ModeCase {
        const char* what;
        Mode mode;
        bool v86;
    };
    const ModeCase modes[] = {{"real mode", Mode::kReal, false},
                              {"virtual-8086 mode", Mode::kReal, true},
                              {"16-bit protected mode", Mode::kProtected16, false},
                              {"flat 32-bit", Mode::kFlat32, false},
                              {"paged 32-bit", Mode::kPaged32, false}};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t translated = 0;
    for (const ModeCase& mc : modes) {
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 7349 + uint32_t(timing) * 41 + uint32_t(mc.mode) * 5 + mc.v86);
                Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    if (mc.v86) m.SetV86Mode(3);
                    if (mc.mode != Mode::kReal) SegmentTables::Install(m, mc.mode);
                    m.cpu.regs[5] = 12;  // passes
                    m.cpu.regs[6] = 0;
                });
                const bool paragraphs = mc.mode == Mode::kReal;
                t.Place(SegmentLoadLoop(rng, Is32(mc.mode), paragraphs));
                RunUntilStopped(t, seed & 1);
                ASSERT_FALSE(HasFatalFailure());
                // HLT is privileged in V86 mode: there the program ends in a fault.
                if (!mc.v86) {
                    EXPECT_TRUE(t.b.cpu.halted);
                }
                EXPECT_EQ(t.a.cpu.regs[5] & 0xFFFF, 0u) << "every pass ran; AL " << (t.a.cpu.regs[0] & 0xFF);
                translated += t.a.cpu.dynarec->block_instructions;
            }
        }
    }
    EXPECT_GT(translated, 20000u);
}

// A load of a selector that faults, after loads that complete in the same
// block, by each form: the block is left before it with nothing changed
// and the interpreter raises the fault with its error code (the handler of
// SegmentTables puts the vector in AL). A descriptor not yet accessed and a
// null selector load, the first marking its descriptor accessed.
TEST(Dynarec, SegmentLoadFaultsLeaveTheBlockAsTheInterpreterFaults) {
    struct FaultCase {
        const char* what;
        uint16_t selector;
        int vector;  // -1: the load completes
        uint16_t error_code;
    };
    const FaultCase cases[] = {
        {"not present", 0x38, 11, 0x38},
        {"a system descriptor", 0x40, 13, 0x40},
        {"execute-only code", 0x48, 13, 0x48},
        {"RPL above the DPL", 0x13, 13, 0x10},
        {"past the GDT limit", 0x88, 13, 0x88},
        {"in the LDT, not present", 0x0C, 11, 0x0C},
        {"past the LDT limit", 0x14, 13, 0x14},
        {"not yet accessed", 0x30, -1, 0},
        {"null", 0x03, -1, 0},
    };
    const Mode modes[] = {Mode::kProtected16, Mode::kPaged32};
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    static const unsigned kSegments[] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};
    for (const FaultCase& fc : cases) {
        for (Mode mode : modes) {
            for (unsigned k = 0; k < std::size(timings); ++k) {
                const Timing timing = timings[k];
                // Each form on two of the four loops in each mode.
                for (unsigned form = (k + (mode == Mode::kPaged32)) & 1; form < 4; form += 2) {
                    const unsigned s = kSegments[(form + fc.selector) % 4];
                    SCOPED_TRACE(testing::Message() << fc.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", form " << form << ", segment " << s);
                    std::mt19937 rng(form + 4 * uint32_t(timing));
                    SegmentLoopMaker maker{rng, Is32(mode), false, {}};
                    // With paging the tables' pages are read once first, so
                    // that the TLB holds them as it does in a running system.
                    if (mode == Mode::kPaged32)
                        maker.body.insert(maker.body.end(),
                                          {0x8B, 0x15, 0x00, 0x80, 0, 0, 0x8B, 0x15, 0x08, 0x88, 0, 0});
                    maker.Load(0, SEG_ES, 0x10);
                    maker.Load(2, SEG_FS, 0x28);
                    maker.Load(form, s, fc.selector);
                    maker.body.push_back(0xF4);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    t.Each([&](InterpMachine& m) {
                        SegmentTables::Install(m, mode);
                        m.cpu.regs[0] = 0xEE;
                        m.cpu.regs[6] = 0;
                    });
                    t.Place(maker.body);
                    t.RunAndCompare(300, 6);
                    ASSERT_FALSE(HasFatalFailure());
                    const Cpu& c = t.a.cpu;
                    ASSERT_TRUE(c.halted);
                    EXPECT_GT(c.dynarec->block_runs, 0u);
                    if (fc.vector < 0) {
                        EXPECT_EQ(c.seg[s].selector, fc.selector);
                        if (fc.selector == 0x30) {
                            EXPECT_EQ(t.a.Ram()[SegmentTables::kGdt + 0x35] & 1, 1) << "the descriptor marked accessed";
                        }
                        continue;
                    }
                    EXPECT_EQ(int(c.regs[0] & 0xFF), fc.vector);
                    const uint32_t sp = c.regs[4] & (c.stack_32 ? 0xFFFFFFFFu : 0xFFFFu);
                    uint32_t error_code;
                    std::memcpy(&error_code, t.a.Ram() + c.seg[SEG_SS].base + sp, 4);
                    EXPECT_EQ(error_code, fc.error_code);
                    EXPECT_NE(c.seg[s].selector, fc.selector) << "the segment register kept";
                }
            }
        }
    }
}

// The shift, multiply, divide, far-pointer and CLI/STI loop of
// ShiftMultiplyDivideAndFarLoadsMatchTheInterpreter in virtual-8086 mode.
// With IOPL 3 CLI and STI run in the loop; below 3 they are left out of it
// and one CLI follows the loop, where the block must leave for the
// interpreter's #GP (there is no IDT: both machines shut down alike) with
// IF as it was, not clear it and fault on the HLT after it.
TEST(Dynarec, ArithmeticFormsMatchTheInterpreterInVirtual8086Mode) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t translated = 0;
    for (unsigned iopl : {3u, 0u, 2u}) {
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << "IOPL " << iopl << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 6151 + uint32_t(timing) * 43 + iopl);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    m.SetV86Mode(iopl);
                    m.cpu.eflags |= EFLAGS_IF;
                    m.cpu.regs[5] = 12;  // passes
                    m.cpu.regs[6] = 0;
                    ArithLoopData(m, m.Linear(SEG_DS, m.cpu.regs[3]));
                });
                ArithLoopMaker m{rng, false, {}};
                while (m.body.size() < 96) {
                    const size_t before = m.body.size();
                    m.Form(true, false);
                    // The only one-byte forms are CLI and STI.
                    if (iopl < 3 && m.body.size() == before + 1) m.body.pop_back();
                }
                // dec bp ; jnz start ; cli ; hlt
                m.body.insert(m.body.end(), {0x4D, 0x75, uint8_t(-int(m.body.size() + 3)), 0xFA, 0xF4});
                t.Place(m.body);
                RunUntilStopped(t, seed & 1);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(t.a.cpu.regs[5] & 0xFFFF, 0u) << "every pass ran";
                EXPECT_EQ((t.a.cpu.eflags & EFLAGS_IF) != 0, iopl < 3) << "CLI ran only with IOPL 3";
                translated += t.a.cpu.dynarec->block_instructions;
            }
        }
    }
    EXPECT_GT(translated, 20000u);
}

namespace {

// n passes of four calls of one routine from four places, each return
// going back to another block than the one before:
//   0000: mov cx,n ; l: call 40 ; inc ax ; call 40 ; add dx,ax ; call 40 ;
//         inc si ; call 40 ; xor bx,ax ; dec cx ; jnz l ; hlt
//   0040: add di,ax ; inc bp ; xor dx,bx ; ret
Bytes ManyCallers(uint16_t n) {
    Bytes code(0x48, 0xF4);
    const Bytes calls = {0xB9, uint8_t(n), uint8_t(n >> 8),
                         0xE8, 0x3A,       0x00,
                         0x40, 0xE8,       0x36,
                         0x00, 0x01,       0xC2,
                         0xE8, 0x31,       0x00,
                         0x46, 0xE8,       0x2D,
                         0x00, 0x31,       0xC3,
                         0x49, 0x75,       0xEB,
                         0xF4};
    const Bytes routine = {0x01, 0xC7, 0x45, 0x31, 0xDA, 0xC3};
    std::copy(calls.begin(), calls.end(), code.begin());
    std::copy(routine.begin(), routine.end(), code.begin() + 0x40);
    return code;
}

// Patched jumps out of every compiled block, each checked to lead to the
// chained entry its link names.
uint32_t PatchedExits(const Dynarec& d) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < d.block_count; ++i) n += d.LinkedExits(i, false);
    return n;
}

}  // namespace

// The exits of linked blocks jump straight into one another in compiled code
// (the run loop enters a block only at the start of a run or after a stop),
// in every run loop, with blocks of two instructions that also fall through
// into each other, in slices long enough for whole chains and of 1-6 cycles
// that end in the middle of one.
TEST(Dynarec, PatchedExitsRunChainsInCompiledCodeInEveryRunLoop) {
    struct ChainCase {
        Timing timing;
        uint32_t max_instructions;
        uint32_t slice;  // 6: 1-6 cycles each
        uint32_t passes;
    };
    const ChainCase cases[] = {
        {Timing::kBasic, 64, 3000, 3000},   {Timing::kBasic, 2, 3000, 3000},
        {Timing::kBus386, 64, 3000, 3000},  {Timing::kCycles486, 64, 3000, 3000},
        {Timing::kFull486, 2, 3000, 3000},  {Timing::kFull486Cached, 64, 3000, 3000},
        {Timing::kPentium, 64, 3000, 3000}, {Timing::kPentium, 2, 3000, 3000},
        {Timing::kBasic, 2, 6, 40},         {Timing::kBus386, 64, 6, 40},
        {Timing::kCycles486, 2, 6, 40},     {Timing::kFull486, 64, 6, 40},
        {Timing::kPentium, 2, 6, 40},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << int(c.timing) << ", " << c.max_instructions
                                        << " instructions, slices " << c.slice);
        Twin t(Mode::kReal, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
        Dynarec& d = *t.a.cpu.dynarec;
        d.max_instructions = c.max_instructions;
        t.Each([&](InterpMachine& m) { m.cpu.regs[1] = c.passes; });
        t.Place(ChainedBlocks());
        t.RunAndCompare(c.slice == 6 ? 3000 : 200, c.slice);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1], 0u);
        if (c.slice == 6) continue;
        EXPECT_GT(d.native_transfers, 20 * d.run_loop_entries)
            << d.native_transfers << " through patched jumps, " << d.run_loop_entries << " from the run loop";
        EXPECT_LE(d.native_transfers, d.chained_transfers);
        // A to B, B to C (taken inside B), B to A, C to A; with two
        // instructions a block, fall-throughs as well.
        EXPECT_GE(PatchedExits(d), c.max_instructions == 2 ? 7u : 4u);
    }
}

// Blocks of register, memory and stack forms lead straight into their
// successors' settled entries; a block that runs an instruction through the
// interpreter (B's DAA) or loads a segment register leads into the full
// entry, which tests again what those may have changed. Past the settled
// entry's tests of what the successor needs (its segments' limits, paging
// off, the direct map) a block leads only when it needed all of that
// itself: C (no memory operand) into an A that reads through ES stops at
// A's settled entry, which tests ES; into the plain A it goes past those
// tests too. A single LODSB or STOSB the block emits itself keeps the
// entry's state as a MOV does. The twin compares every slice either way.
TEST(Dynarec, OnlyBlocksThatKeepTheEntryStateLeadPastItsChecks) {
    enum class A { kPlain, kLoadsEs, kReadsEs, kLodsb, kStosb };
    for (Timing timing : {Timing::kBasic, Timing::kPentium}) {
        for (A variant : {A::kPlain, A::kLoadsEs, A::kReadsEs, A::kLodsb, A::kStosb}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", A variant " << int(variant));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const Dynarec& d = *t.a.cpu.dynarec;
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 60000; });
            Bytes code = ChainedBlocks();
            // B's xor bx,dx becomes daa ; nop (DAA has no translator).
            code[0x27] = 0x27, code[0x28] = 0x90;
            // A's xor bx,ax becomes mov es,ax (real mode: ES takes AX), or
            // its inc si ; xor bx,ax becomes mov ax,es:[di].
            if (variant == A::kLoadsEs) code[4] = 0x8E, code[5] = 0xC0;
            if (variant == A::kReadsEs) code[3] = 0x26, code[4] = 0x8B, code[5] = 0x05;
            // Or lodsb ; nop ; nop, stosb ; nop ; nop (into segment 0, away
            // from the code).
            if (variant == A::kLodsb || variant == A::kStosb)
                code[3] = variant == A::kLodsb ? 0xAC : 0xAA, code[4] = 0x90, code[5] = 0x90;
            const uint32_t at = t.CodeAddress();
            t.Place(code);
            t.RunAndCompare(6, 3000, false);
            ASSERT_FALSE(HasFatalFailure());
            uint32_t settled = 0, full = 0;
            uint32_t c = Dynarec::kNone;
            for (uint32_t i = 0; i < d.block_count; ++i) {
                const DynarecBlock& b = d.blocks[i];
                if (b.status != Dynarec::kCompiled) continue;
                const uint32_t linked = d.LinkedExits(i, false);
                EXPECT_EQ(d.SettledExits(i), b.keeps_entry_state ? linked : 0u) << "block at " << b.linear;
                (b.keeps_entry_state ? settled : full) += linked;
                if (b.linear == at) {
                    EXPECT_EQ(b.keeps_entry_state, variant == A::kLoadsEs ? 0 : 1) << "A";
                    if (variant == A::kReadsEs) {
                        EXPECT_NE(b.segment_needs & 0xFF, 0u) << "A takes ES to cover 64 KiB";
                    }
                }
                if (b.linear == at + 0x20) {
                    EXPECT_EQ(b.keeps_entry_state, 0) << "B";
                }
                if (b.linear == at + 0x40) c = i;
            }
            EXPECT_GE(full, 2u) << "B's exits";
            EXPECT_GE(settled, 1u) << "C's jump into A";
            ASSERT_NE(c, Dynarec::kNone);
            EXPECT_EQ(d.blocks[c].segment_needs & 0xFF, 0u) << "C";
            EXPECT_EQ(d.SettledExits(c), 1u) << "C's jump into A";
            // (A's element goes through DS or ES, whose limits C does not need.)
            const bool reads_segment = variant == A::kReadsEs || variant == A::kLodsb || variant == A::kStosb;
            EXPECT_EQ(d.InheritedExits(c), reads_segment ? 0u : 1u) << "C's jump into A";
        }
    }
}

// A block too long for one 16-byte comparison at its chained entry, entered
// through a patched jump, changed by a write from outside the processor
// (as DMA writes) in each of the pieces the entry compares: its first
// bytes, its middle and the last piece, which overlaps the one before.
//   0000: inc ax ; jmp 10
//   0010: add dx,ax x19 ; dec cx ; jnz 0 (41 bytes) ; hlt
TEST(Dynarec, ChainedEntriesFindAChangeAnywhereInALongBlock) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium}) {
        for (uint32_t changed : {0u, 20u, 36u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", byte " << changed << " changed");
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            Dynarec& d = *t.a.cpu.dynarec;
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 60000; });
            Bytes code(0x40, 0xF4);
            code[0] = 0x40;
            code[1] = 0xEB;
            code[2] = 0x0D;
            for (uint32_t i = 0; i < 19; ++i) code[0x10 + 2 * i] = 0x01, code[0x11 + 2 * i] = 0xC2;
            code[0x36] = 0x49;
            code[0x37] = 0x75;
            code[0x38] = uint8_t(-0x39);
            const uint32_t at = t.CodeAddress();
            t.Place(code);
            t.RunAndCompare(6, 3000, false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GE(PatchedExits(d), 2u);
            // One add dx,ax becomes sub dx,ax.
            const uint64_t invalidations = d.invalidations;
            t.Each([&](InterpMachine& m) { m.Ram()[at + 0x10 + changed] = 0x29; });
            t.RunAndCompare(6, 3000, false);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_GT(d.invalidations, invalidations);
        }
    }
}

// A patched jump is put back when either block at its ends is dropped: the
// successor rewritten after it was linked (its chained entry finds the new
// bytes before it runs), the page's blocks dropped by a back-off, every
// block flushed and their records and code space reused by other code.
// The next transfers link the new blocks again.
TEST(Dynarec, PatchedExitsAreUndoneWhenTheirBlocksAreDropped) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 60000; });
        const uint32_t at = t.CodeAddress();
        t.Place(ChainedBlocks());
        t.RunAndCompare(6, 3000, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(PatchedExits(d), 4u);

        // B's add di,ax becomes sub di,ax while A's jump leads into B.
        uint64_t unpatched = d.unpatched_exits, native = d.native_transfers;
        const uint64_t invalidations = d.invalidations;
        t.Each([&](InterpMachine& m) { m.Ram()[at + 0x20] = 0x29; });
        t.RunAndCompare(6, 3000, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.invalidations, invalidations);
        EXPECT_GE(d.unpatched_exits, unpatched + 3) << "A, B and C's jumps into B and out of it";
        EXPECT_GT(d.native_transfers, native + 100) << "linked again to the new B";
        uint32_t a_block = Dynarec::kNone;
        for (uint32_t i = 0; i < d.block_count; ++i)
            if (d.blocks[i].linear == at && d.blocks[i].status == Dynarec::kCompiled) a_block = i;
        EXPECT_EQ(d.LinkedExits(a_block, false), 1u) << "A's jump leads into the new B";

        // The page backs off: its blocks are dropped, every jump between them put back.
        unpatched = d.unpatched_exits;
        const uint32_t links = PatchedExits(d);
        d.BackOffPage(d.RamPage(t.a.Ram() + at));
        EXPECT_EQ(PatchedExits(d), 0u);
        EXPECT_GE(d.unpatched_exits, unpatched + links);
        t.RunAndCompare(3, 3000, false);
        ASSERT_FALSE(HasFatalFailure());

        // After a flush, other code takes the records and the code space;
        // then the loop comes back elsewhere and is rewritten again.
        d.Flush();
        const uint32_t other = at + 0x1000;
        t.Each([&](InterpMachine& m) {
            std::memcpy(m.Ram() + other, ChainedBlocks().data(), 0x50);
            m.Ram()[other + 0x41] = 0xC6;  // sub si,ax in C
            m.cpu.eip += 0x1000;
            m.cpu.fetch.length = 0;
        });
        d.pages[d.RamPage(t.a.Ram() + other)].backoff = 0;
        native = d.native_transfers;
        t.RunAndCompare(6, 3000, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.native_transfers, native + 100);
        t.Each([&](InterpMachine& m) { m.Ram()[other + 0x20] = 0x29; });
        t.RunAndCompare(6, 3000, false);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// A return reached from several calls leads back to a different block each
// time: its jump is patched to the first few callers as any other, then only
// now and then, the lookup by address serving in between, with the same
// results in every run loop. A jump led elsewhere stays one link, listed with
// its new target alone, so dropping every caller's block leaves nothing
// patched.
//   0000: mov cx,n ; l: call 40 ; inc ax ; call 40 ; add dx,ax ; call 40 ;
//         inc si ; call 40 ; xor bx,ax ; dec cx ; jnz l ; hlt
//   0040: add di,ax ; inc bp ; xor dx,bx ; ret
TEST(Dynarec, AReturnToManyCallersIsRepatchedOnlyNowAndThen) {
    constexpr uint32_t kPasses = 300;
    const Bytes code = ManyCallers(kPasses);
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        // (The callers' blocks would go on through the routine: the
        // return's own exit is what this follows.)
        d.follow_calls = false;
        const uint32_t at = t.CodeAddress();
        t.Place(code);
        t.RunAndCompare(400, 3000);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1] & 0xFFFF, 0u);
        // Four returns a pass, each to another block than the one before:
        // the return's jump is rewritten for its first few callers at most,
        // the callers' blocks then found from the entry it leads to.
        EXPECT_LE(d.retargeted_exits, 4 + 4 * kPasses / 64 + 4) << "the return's jump rewritten on most passes";
        EXPECT_EQ(d.unpatched_exits, 0u) << "a jump led elsewhere is moved, not put back";
        uint32_t into = 0, out = 0, routine_block = Dynarec::kNone;
        for (uint32_t i = 0; i < d.block_count; ++i) {
            into += d.LinkedExits(i, true);
            out += d.LinkedExits(i, false);
            if (d.blocks[i].linear == at + 0x40 && d.blocks[i].status == Dynarec::kCompiled) routine_block = i;
        }
        EXPECT_EQ(into, out) << "every patched jump listed with the block it leads to";
        ASSERT_NE(routine_block, Dynarec::kNone);
        ASSERT_EQ(d.LinkedExits(routine_block, false), 1u) << "the return leads into a caller's block";
        for (uint32_t i = 0; i < d.block_count; ++i)
            if (i != routine_block) d.UnlinkBlock(i);
        EXPECT_EQ(d.LinkedExits(routine_block, false), 0u) << "the return still leads into a dropped block";
    }
}

// Returns to many callers go on into the callers' blocks inside compiled
// code: the entry the return's jump leads to finds the block at the EIP it
// was reached with in the table of chained entries, so after the first
// pass neither the run loop nor the lookup by address sees them; the
// target's component count (which differs between the callers' first
// instructions) is the interpreter's each time. The table never names a
// dropped block: after a back-off of the page, a caller rewritten, the
// routine rewritten, and a flush, the runs go on with the same results.
TEST(Dynarec, ReturnsToManyCallersGoOnInCompiledCode) {
    constexpr uint16_t kPasses = 10000;
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        // The routine on the callers' page, or on the next (every call and
        // return then takes another fetch window on its way).
        for (const bool other_page : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "loop " << int(timing) << (other_page ? ", routine on the next page" : ""));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            Dynarec& d = *t.a.cpu.dynarec;
            // (The returns' own exits, not blocks going on through the
            // routine.)
            d.follow_calls = false;
            if (other_page) {
                const uint32_t to_page_end = 0x1000 - (t.CodeAddress() & 0xFFF);
                t.Each([&](InterpMachine& m) { m.cpu.eip += to_page_end - 0x20; });
            }
            const uint32_t at = t.CodeAddress();
            t.Place(ManyCallers(kPasses));
            t.RunAndCompare(40, 3000);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(t.b.cpu.halted);
            const uint64_t looked_up = d.looked_up_transfers, entries = d.run_loop_entries;
            t.RunAndCompare(40, 3000);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(t.b.cpu.halted);
            // Some 4000 returns; an exit taken for the first time (another of
            // the block's versions) is looked up once.
            EXPECT_LE(d.looked_up_transfers, looked_up + 10) << "returns looked up by their address";
            EXPECT_LE(d.run_loop_entries, entries + 40) << "a return left to the run loop";
            ExpectIndirectTargetsCurrent(d);
            ASSERT_FALSE(HasFatalFailure());

            d.BackOffPage(d.RamPage(t.a.Ram() + at));
            ExpectIndirectTargetsCurrent(d);
            d.pages[d.RamPage(t.a.Ram() + at)].backoff = 0;
            t.RunAndCompare(20, 3000);
            ASSERT_FALSE(HasFatalFailure());
            // The second caller's add dx,ax becomes inc dx ; inc dx (its block
            // is dropped when next entered, the return's target counted anew),
            // then everything is flushed.
            t.Each([&](InterpMachine& m) { m.Ram()[at + 0x0A] = m.Ram()[at + 0x0B] = 0x42; });
            t.RunAndCompare(20, 3000);
            ASSERT_FALSE(HasFatalFailure());
            ExpectIndirectTargetsCurrent(d);
            // The routine's add di,ax becomes inc di ; inc di: the calls'
            // target counted anew (on the next page too).
            t.Each([&](InterpMachine& m) { m.Ram()[at + 0x40] = m.Ram()[at + 0x41] = 0x47; });
            t.RunAndCompare(20, 3000);
            ASSERT_FALSE(HasFatalFailure());
            d.Flush();
            ExpectIndirectTargetsCurrent(d);
            t.RunAndCompare(2000, 3000);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

// Short jumps inside a block, taken or not (forward out of the block, on
// alternate passes, and a JMP over the other way), run in line when the
// target holds the bytes the entry counted before the block was made, and
// through the cache's handler when it does not (never taken before the
// block was made, or the target rewritten since, to an instruction of
// another component count): cycles, EIP and the target's count are the
// interpreter's either way.
//   00: mov cx,400 ; 03: inc ax ; test al,1 ; jz 0C ; add dx,ax ; jmp 0E ;
//   0C: xor bx,ax ; 0E: dec cx ; jnz 03 ; hlt
TEST(Dynarec, ShortJumpsOutOfABlockMatchTheInterpreter) {
    const Bytes code = {0xB9, 0x90, 0x01, 0x40, 0xA8, 0x01, 0x74, 0x04, 0x01,
                        0xC2, 0xEB, 0x02, 0x31, 0xC3, 0x49, 0x75, 0xF2, 0xF4};
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        for (const uint32_t threshold : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", compiled after " << threshold);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.a.cpu.dynarec->compile_threshold = threshold;
            const uint32_t at = t.CodeAddress();
            t.Place(code);
            t.RunAndCompare(30, 97);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(t.b.cpu.halted);
            // xor bx,ax becomes inc bx ; nop.
            t.Each([&](InterpMachine& m) {
                m.Ram()[at + 0x0C] = 0x43;
                m.Ram()[at + 0x0D] = 0x90;
            });
            t.RunAndCompare(5000, 97);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 2000u);
        }
    }
}

// A flush is counted when it drops blocks: the first run of another run
// loop and a timing refresh before any block find the store empty, and after
// blocks were made each refresh drops them, the next runs making them again
// with the same results.
TEST(Dynarec, OnlyFlushesThatDropBlocksAreCounted) {
    const Timing timings[] = {Timing::kBasic, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        t.a.cpu.RefreshTiming();
        EXPECT_EQ(d.flushes, 0u);
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 3000; });
        t.Place(ChainedBlocks());
        t.RunAndCompare(1, 1);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(d.flushes, 0u) << "the first run of the loop";
        t.RunAndCompare(20, 300);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(d.block_count, 0u);
        const uint64_t made = d.blocks_compiled;
        t.a.cpu.RefreshTiming();
        EXPECT_EQ(d.flushes, 1u);
        EXPECT_EQ(d.block_count, 0u);
        t.a.cpu.RefreshTiming();
        EXPECT_EQ(d.flushes, 1u) << "nothing made since";
        t.RunAndCompare(20, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.blocks_compiled, made);
        t.a.cpu.RefreshTiming();
        EXPECT_EQ(d.flushes, 2u);
    }
}

// An interrupt waiting with IF set ends the run before the next block as
// it does before the next instruction: the run that stops for interrupts
// runs one instruction (two when the first opens an interrupt shadow),
// however the blocks are linked. And a block whose
// STI opens the interrupt shadow on some passes (IF was clear) and not on
// others leaves the shadow's instruction to the run loop, though its exit
// was linked on a pass without one. With IF clear the waiting interrupt
// stops nothing: the blocks go on through their links. The same with a MOV
// ES,AX in A, whose shadow A's next instruction closes: A's links then lead
// past B's tests of the shadow and of the run's other flags.
//   00: inc dx ; inc dx ; sti ; inc dx ; inc dx ; test bl,1 ; jz 0B ; cli ; 0B: dec bx ; jnz 00 ; hlt
// And a POPF that sets IF in one block, jumping on to the next, which
// clears it again:
//   00: inc dx ; mov ax,0202h ; push ax ; popf ; inc dx ; jmp 10
//   10: inc dx ; cli ; dec bx ; jnz 00 ; hlt
// All of them run as flat 32-bit code too (the POPF loop with MOV EAX,202h
// and a JMP that lands as the 16-bit one does): the Pentium's and the fully
// timed 486 loop's entries test RF, TF and IF against the run's mask in
// one instruction, in code of either size.
TEST(Dynarec, AWaitingInterruptStopsAChainAtItsNextBlock) {
    const Bytes sti_loop = {0x42, 0x42, 0xFB, 0x42, 0x42, 0xF6, 0xC3, 0x01, 0x74, 0x01, 0xFA, 0x4B, 0x75, 0xF2, 0xF4};
    const Bytes popf_loop = {0x42, 0xB8, 0x02, 0x02, 0x50, 0x9D, 0x42, 0xEB, 0x07, 0xF4, 0xF4,
                             0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0x42, 0xFA, 0x4B, 0x75, 0xEB, 0xF4};
    const Bytes popf_loop32 = {0x42, 0xB8, 0x02, 0x02, 0x00, 0x00, 0x50, 0x9D, 0x42, 0xEB, 0x05,
                               0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0x42, 0xFA, 0x4B, 0x75, 0xEB, 0xF4};
    static constexpr uint8_t kMoveEs[3] = {0x8E, 0xC0, 0x46};  // mov es,ax ; inc si
    struct WindowCase {
        const char* what;
        Bytes code, code32;
        bool interrupts_enabled;
        bool chained;       // ChainedBlocksWith's
        uint32_t most_run;  // instructions a run with an interrupt waiting may take
    };
    // (A run from the MOV takes the instruction in its shadow too. A MOV to a
    // segment register loads a selector in protected mode: those cases run in
    // real mode alone, with no flat 32-bit code.)
    const WindowCase cases[] = {
        {"linked blocks, IF set", ChainedBlocks(), ChainedBlocks(), true, true, 1},
        {"linked blocks, IF clear", ChainedBlocks(), ChainedBlocks(), false, true, 1},
        {"MOV ES from a register in linked blocks, IF set", ChainedBlocksWith(kMoveEs), {}, true, true, 2},
        {"MOV ES from a register in linked blocks, IF clear", ChainedBlocksWith(kMoveEs), {}, false, true, 2},
        {"STI opening a shadow on every other pass", sti_loop, sti_loop, false, false, 1},
        {"POPF setting IF before a jump", popf_loop, popf_loop32, false, false, 1}};
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (const WindowCase& c : cases) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            const Bytes& code = mode == Mode::kFlat32 ? c.code32 : c.code;
            if (code.empty()) continue;
            for (Timing timing : timings) {
                SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing));
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Dynarec& d = *t.a.cpu.dynarec;
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[1] = 5000;
                    m.cpu.regs[3] = 400;
                    if (c.interrupts_enabled) m.cpu.eflags |= EFLAGS_IF;
                });
                t.Place(code);
                const bool links_while_waiting = !c.interrupts_enabled && c.chained;
                uint64_t waiting_transfers = 0;
                for (int i = 0; i < 300 && !t.b.cpu.halted; ++i) {
                    for (const bool interrupts : {false, true}) {
                        StepResult ra, rb;
                        const uint64_t transfers_before = d.native_transfers;
                        t.a.context.start_cycles = 0;
                        t.b.context.start_cycles = 0;
                        const uint32_t length = interrupts ? 700 : 97 + 31 * (i % 7);
                        t.a.cpu.Run(ra, length, &t.a.context, interrupts);
                        t.b.cpu.Run(rb, length, &t.b.context, interrupts);
                        ASSERT_EQ(ra.instructions, rb.instructions) << "run " << i;
                        ASSERT_EQ(ra.cycles, rb.cycles) << "run " << i;
                        ASSERT_EQ(t.a.cpu.eip, t.b.cpu.eip) << "run " << i;
                        ASSERT_EQ(t.a.cpu.eflags, t.b.cpu.eflags) << "run " << i;
                        ASSERT_EQ(t.a.cpu.shadow_count, t.b.cpu.shadow_count) << "run " << i;
                        for (int r = 0; r < 8; ++r) ASSERT_EQ(t.a.cpu.regs[r], t.b.cpu.regs[r]) << "run " << i;
                        if (interrupts && c.interrupts_enabled) {
                            ASSERT_LE(ra.instructions, c.most_run) << "run " << i;
                        }
                        if (interrupts) waiting_transfers += d.native_transfers - transfers_before;
                    }
                }
                EXPECT_GT(d.native_transfers, 50u);
                if (links_while_waiting) {
                    EXPECT_GT(waiting_transfers, 50u);
                    // (Past the window's tests too: the run's state is still
                    // tested after them.)
                    if (timing == Timing::kPentium) {
                        EXPECT_GT(d.past_window_links + d.past_limit_links, 0u);
                    }
                }
            }
        }
    }
}

// While execute breakpoints are armed the run loop enters blocks with
// chaining off, so that it looks at each block's start itself: a linked
// block leaves at its patched jump rather than running on into the block
// that holds the breakpoint, and the run stops there after the same
// instructions and cycles as the ordinary dispatch. The links are made
// before the breakpoint is set: at C's first instruction, and at B's
// JNZ back to A (B then runs through the interpreter); in real mode and as
// flat 32-bit code.
TEST(Dynarec, ArmedBreakpointsStopLinkedBlocksAtTheirPatchedJumps) {
    const Timing timings[] = {Timing::kBasic, Timing::kFull486, Timing::kPentium};
    for (const uint32_t offset : {0x40u, 0x2Au}) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (Timing timing : timings) {
                SCOPED_TRACE(testing::Message()
                             << "breakpoint at " << offset << ", mode " << int(mode) << ", loop " << int(timing));
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Dynarec& d = *t.a.cpu.dynarec;
                t.Each([](InterpMachine& m) { m.cpu.regs[1] = 3000; });
                t.Place(ChainedBlocks());
                const uint32_t at = t.CodeAddress() + offset;
                t.RunAndCompare(20, 300);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_GT(d.native_transfers, 20u) << "linked before the breakpoint";
                t.Each([&](InterpMachine& m) {
                    ASSERT_TRUE(m.cpu.AddBreakpoint(at, at, kBreakExecute, kSpaceLinear));
                    m.cpu.UpdateDebugChecks(true);
                    m.cpu.debug_state.exec_stop_armed = 1;
                });
                uint32_t stops = 0;
                for (int slice = 0; slice < 400 && !t.b.cpu.halted; ++slice) {
                    StepResult ra, rb;
                    t.a.context.start_cycles = t.b.context.start_cycles = 0;
                    const uint32_t length = 40 + 37 * (slice % 9);
                    t.a.cpu.Run(ra, length, &t.a.context, false);
                    t.b.cpu.Run(rb, length, &t.b.context, false);
                    SCOPED_TRACE(testing::Message() << "slice " << slice);
                    ASSERT_EQ(ra.stopped, rb.stopped);
                    ASSERT_EQ(ra.instructions, rb.instructions);
                    ASSERT_EQ(ra.cycles, rb.cycles);
                    ASSERT_EQ(t.a.cpu.eip, t.b.cpu.eip);
                    for (int r = 0; r < 8; ++r) ASSERT_EQ(t.a.cpu.regs[r], t.b.cpu.regs[r]) << "register " << r;
                    ASSERT_EQ(t.a.cpu.debug_state.exec_stop_hit, t.b.cpu.debug_state.exec_stop_hit);
                    if (t.a.cpu.debug_state.exec_stop_hit) {
                        ASSERT_EQ(t.a.Linear(SEG_CS, t.a.cpu.eip), at);
                        ++stops;
                        t.a.cpu.debug_state.exec_stop_hit = t.b.cpu.debug_state.exec_stop_hit = 0;
                    }
                }
                EXPECT_GT(stops, 20u);
            }
        }
    }
}

// Code that rewrites the immediates of its own loop on every pass, as games
// patch constants into their inner loops: ADD AX,imm16 (its word
// incremented), MOV BX,imm16 (its low byte raised by 3) and CMP SI,imm8
// (sign-extended, lowered by 1 through 0 to negative values), each store
// through CS into the block that holds them. After the first change the
// block made anew reads those bytes where they lie, so the loop runs
// compiled with every pass's new values and is found changed no more; the
// twin compares every slice with the interpreter's.
//   0100: mov cx,200
//   0103: add ax,1234h ; mov bx,5 ; add dx,bx ; cmp si,7 ; adc di,bx
//   0110: inc word cs:[0104h] ; add byte cs:[0107h],3 ; sub byte cs:[010Dh],1
//   0121: dec cx ; jnz 0103 ; hlt
TEST(Dynarec, LoopsThatRewriteTheirOwnImmediatesRunCompiled) {
    const Bytes code = {0xB9, 200,  0,    0x05, 0x34, 0x12, 0xBB, 0x05, 0x00, 0x01, 0xDA, 0x83, 0xFE,
                        0x07, 0x11, 0xDF, 0x2E, 0xFF, 0x06, 0x04, 0x01, 0x2E, 0x80, 0x06, 0x07, 0x01,
                        0x03, 0x2E, 0x80, 0x2E, 0x0D, 0x01, 0x01, 0x49, 0x75, 0xDF, 0xF4};
    for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached,
                          Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Place(code);
        t.RunAndCompare(400, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        const Dynarec& d = *t.a.cpu.dynarec;
        // Made anew once for the immediates (each store's own block may be
        // once more when the loop's blocks first settle), never per pass.
        EXPECT_LE(d.invalidations, 6u);
        EXPECT_GT(d.block_instructions, 200u * 5) << "the rewritten instructions compiled";
    }
}
