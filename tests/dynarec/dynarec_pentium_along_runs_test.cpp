// Pentium runs that go on through a conditional jump taken inside their
// block (the block made along a forward jump taken on most passes: taken,
// the run goes on at its target; not taken, it leaves for the rare code),
// against the interpreter. Each case is a loop `top: head ; test (e)si,mask
// ; jnz skip ; rare ; skip: tail ; inc (e)si ; cmp (e)si,passes ; jb top ;
// hlt` whose head and tail put the jump in the U or the V pipe, pair the
// jump's target with what comes after it or not, read memory before the
// jump (its way out then settles the waits before it) or hold a second
// jump followed along; in real mode and flat 32-bit code, at the memory
// waits of the Pentium 133, 166 and 200, in slices of 1-6 cycles and of up
// to 300, with and without interrupts taken between slices.

#include <gtest/gtest.h>

#include <random>

#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;
constexpr uint32_t kPasses = 2400;

struct Case {
    const char* what;
    Bytes head16, head32;  // before `test (e)si,mask ; jnz skip`
    Bytes tail16, tail32;  // at skip, before `inc (e)si`
    uint32_t mask = 15;    // the jump is not taken once in mask + 1 passes
    // A second jump followed along in the tail: `cmp (e)si,passes-100 ; jb
    // on ; rol (e)bp,1 ; on:`, taken but on the last 100 passes.
    bool second = false;
    // The tail first stores the byte the rare code's INC BP already holds
    // into it (`mov byte [inc],45h`): the run leaves after that store on
    // every pass, past the jump taken.
    bool store = false;
};

const Case kCases[] = {
    // add|xor pair, test|jnz pair: the jump in the V pipe, its target in U.
    {"jump in V: add ax,dx | xor bp,ax ; test | jnz ; add dx,ax | rol dx,1",
     {0x01, 0xD0, 0x31, 0xC5},
     {0x01, 0xD0, 0x31, 0xC5},
     {0x01, 0xC2, 0xD1, 0xC2},
     {0x01, 0xC2, 0xD1, 0xC2}},
    // add|test pair: the jump alone in the U pipe.
    {"jump in U: add ax,dx | test ; jnz ; add dx,ax | xor bp,dx",
     {0x01, 0xD0},
     {0x01, 0xD0},
     {0x01, 0xC2, 0x31, 0xD5},
     {0x01, 0xC2, 0x31, 0xD5}},
    // A read before the jump (its wait settled when the jump is not taken),
    // and at the target a write of BX used as an address right after it
    // (an address interlock across the jump's pair).
    {"a read before: mov ax,[bx+di] ; add dx,ax | test ; jnz ; add bx,2 ; mov cx,[bx]",
     {0x8B, 0x01, 0x01, 0xC2},
     {0x8B, 0x04, 0x3B, 0x01, 0xC2},
     {0x83, 0xC3, 0x02, 0x8B, 0x0F},
     {0x83, 0xC3, 0x02, 0x8B, 0x0B}},
    // A prefixed form before the test (16-bit code: 66h; 32-bit: a shift,
    // which pairs in U alone).
    {"a prefixed or shift form: add eax,edx / shl eax,3 ; test | jnz ; add dx,ax",
     {0x66, 0x01, 0xD0},
     {0xC1, 0xE0, 0x03},
     {0x01, 0xC2},
     {0x01, 0xC2}},
    // Rarely not taken: the run goes on through it on almost every pass.
    {"rarely out: add ax,dx ; test | jnz ; add dx,ax", {0x01, 0xD0}, {0x01, 0xD0}, {0x01, 0xC2}, {0x01, 0xC2}, 255},
    // Two jumps the block goes on along, the second a JB.
    {"two jumps along: add ax,dx | test ; jnz ; add dx,ax ; cmp | jb ; ...",
     {0x01, 0xD0},
     {0x01, 0xD0},
     {0x01, 0xC2},
     {0x01, 0xC2},
     15,
     true},
    {"a store into the code past it: add ax,dx | test ; jnz ; mov byte [inc],45h ; add dx,ax",
     {0x01, 0xD0},
     {0x01, 0xD0},
     {0x01, 0xC2},
     {0x01, 0xC2},
     15,
     false,
     true},
};

// The loop at offset 0 of the placed code, which lies at CS:origin in real
// mode and at the linear origin in flat code (after an STI when interrupts
// are taken).
Bytes Program(const Case& c, bool is32, bool interrupts, uint32_t origin) {
    Bytes code;
    if (interrupts) code.push_back(0xFB);
    const size_t top = code.size();
    const Bytes& head = is32 ? c.head32 : c.head16;
    code.insert(code.end(), head.begin(), head.end());
    const auto immediate = [&](uint32_t value) {
        for (unsigned k = 0; k < (is32 ? 4u : 2u); ++k) code.push_back(uint8_t(value >> (8 * k)));
    };
    // test (e)si,mask ; jnz skip ; rol dx,1 ; inc bp (the rare code)
    code.insert(code.end(), {0xF7, 0xC6});
    immediate(c.mask);
    code.insert(code.end(), {0x75, 0x03, 0xD1, 0xC2, 0x45});
    const uint32_t inc = origin + uint32_t(code.size() - 1);
    if (c.store) {
        // (Through CS in real mode, DS in flat code, where CS is not writable.)
        if (is32)
            code.insert(code.end(), {0xC6, 0x05});
        else
            code.insert(code.end(), {0x2E, 0xC6, 0x06});
        immediate(inc);
        code.push_back(0x45);
    }
    const Bytes& tail = is32 ? c.tail32 : c.tail16;
    code.insert(code.end(), tail.begin(), tail.end());
    if (c.second) {
        // cmp (e)si,passes-100 ; jb on ; rol (e)bp,1 ; on:
        code.insert(code.end(), {0x81, 0xFE});
        immediate(kPasses - 100);
        code.insert(code.end(), {0x72, 0x02, 0xD1, 0xC5});
    }
    // inc (e)si ; cmp (e)si,passes ; jb top ; hlt
    code.insert(code.end(), {0x46, 0x81, 0xFE});
    immediate(kPasses);
    code.push_back(0x72);
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

// Slices of 1 to max_cycles cycles compared after each until the
// interpreted machine halts, the exit counts weighed every 16 slices, and
// with `interrupts` the counting handler's interrupt raised after every
// fifth slice that ends with IF set outside an interrupt shadow.
void RunWeighingExits(Twin& t, uint32_t max_cycles, bool interrupts) {
    std::mt19937 lengths(max_cycles);
    for (int i = 0; i < 200000 && !t.b.cpu.halted; ++i) {
        t.RunAndCompare(1, 1 + lengths() % max_cycles, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (i % 16 == 15) t.a.cpu.dynarec->WeighExitCounts();
        if (!interrupts || i % 5 != 4) continue;
        RaiseInBothWhereTaken(t, kVector, i);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
}

TEST(DynarecPentiumAlongRuns, LoopsThroughATakenJumpMatchTheInterpreter) {
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            const bool is32 = Is32(mode);
            for (const bool interrupts : {false, true}) {
                uint64_t along = 0, loop_backs = 0;
                for (const uint32_t wait : kWaits) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << ", mode " << int(mode) << ", interrupts " << interrupts << ", wait "
                                     << wait << ", slices up to " << slice);
                        Twin t(mode, 5, Timing::kPentium);
                        PentiumLoopSetUp(t, wait, interrupts, is32, kVector);
                        Dynarec& d = *t.a.cpu.dynarec;
                        d.weigh_passes = 32;
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[6] = 0;
                            m.cpu.regs[3] = is32 ? 0x30000 : 0x2000;
                            m.cpu.regs[7] = 0x40;
                        });
                        t.Place(Program(c, is32, interrupts, is32 ? t.CodeAddress() : t.a.cpu.eip));
                        RunWeighingExits(t, slice, interrupts);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT " << t.Dump(t.b.cpu);
                        EXPECT_EQ(t.b.cpu.regs[6] & (is32 ? ~0u : 0xFFFFu), kPasses);
                        along += d.pentium_run_along_branches;
                        loop_backs += d.pentium_run_loop_backs;
                    }
                }
                SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", interrupts " << interrupts);
                EXPECT_GT(along, 0u) << "no run went on through a taken jump";
                if (!c.store) {
                    EXPECT_GT(loop_backs, 0u) << "no run went on from its jump back";
                }
            }
        }
    }
}

}  // namespace
