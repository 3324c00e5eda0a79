// A block whose last jump goes back to its own start leaves the status
// flags its end owes to the exits: the way round reads only what the
// loop's first instructions read before they write it, and the exits at
// the start (a refused or faulting access, the slice's end, an interrupt
// taken there) recompute the rest from the end's slots while the loop goes
// round. Each case is `top: body ; jcc/jmp/loop top ; out: hlt`, the body's
// last flag writers of different kinds (ADD, CMP, a shift and DEC, IMUL,
// XOR, also in a routine the body calls) and, at its head or after the
// routine's RET, readers of the carried flags (ADC, LAHF, PUSHF),
// run compiled and interpreted (dynarec_twin.h) on every run loop (the
// Pentium's with the memory waits of the 133, 166 and 200), in real
// mode, flat 32-bit and with paging on, in slices of 1-6 cycles and of up
// to 300, compared after every slice; again with a hardware interrupt taken
// after slices that end with IF set, and, with paging on, with the head's
// read walking into a page that is not present (the fault's frame holds
// EFLAGS as the loop left them).

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;
constexpr uint32_t kFilled = 300;
constexpr uint8_t kPasses = 150;
// The loops that leave flags owed across a jump back: all six.
constexpr uint8_t kCarryingLoops = 0x3F;
constexpr uint8_t kPentiumLoop = 1u << int(Timing::kPentium);
// The Pentium 133's wait per access, and the 166's and 200's by their
// clock ratios.
constexpr uint32_t kPentiumWaits[] = {0xC0, 0xF0, 0x120};

struct Case {
    const char* what;
    Bytes body16, body32;  // from `top` to the closing jump
    uint8_t jump;          // that jump's opcode (back to `top`)
    int out_at = -1;       // the body's rel8 that leaves for `out`
    bool same = false;     // DI = SI: the compared bytes agree
    bool walks = false;    // the head reads [SI] and SI steps on
    // The loops (a bit per Timing) on which some flag goes round owed: a
    // flag a jump reads is computed where that jump does not branch on
    // the host's own flags.
    uint8_t carries = kCarryingLoops;
    bool filled = false;  // kFilled nonzero bytes at the start of SI's walk, then zeros
    // A routine placed after the HLT, which the body's CALL (its rel16 or
    // rel32 at call_at) goes to.
    Bytes routine16 = {}, routine32 = {};
    int call_at = -1;
};

// The loops one after another (CX set anew before each after the first,
// then a jump to it),
// then HLT at *halt. faults: a single loop's ESI walks into the page at
// 6E000h, which is gone; the last of several starts there.
Bytes Program(const std::vector<const Case*>& loops, bool wide, bool interrupts, bool faults, uint32_t start,
              uint32_t* halt) {
    Bytes code;
    std::vector<std::pair<size_t, const Case*>> calls;
    const bool same = loops[0]->same;
    if (wide) {
        code = {0xB9, kPasses, 0, 0, 0, 0xBE, 0x00, 0x00, 0x03, 0x00, 0xBF, 0x00, 0x80, 0x04, 0x00};
        if (faults && loops.size() == 1) {
            code[7] = 0xDF;
            code[8] = 0x06;
        }
        if (same) {
            code.resize(10);
            code.insert(code.end(), {0x89, 0xF7, 0x90, 0x90, 0x90});
        }
    } else {
        code = {0xB8, 0x00, 0x30, 0x8E, 0xD8, 0x8E, 0xC0, 0xB9, kPasses, 0x00, 0x31, 0xF6, 0xBF, 0x00, 0x80};
        if (same) {
            code.resize(12);
            code.insert(code.end(), {0x89, 0xF7, 0x90});
        }
    }
    if (interrupts) code.push_back(0xFB);
    for (size_t k = 0; k < loops.size(); ++k) {
        const Case& c = *loops[k];
        if (k) {
            code.insert(code.end(), {0xB9, kPasses, 0});
            if (wide) code.insert(code.end(), {0, 0});
            if (faults && k + 1 == loops.size()) code.insert(code.end(), {0xBE, 0x00, 0xE0, 0x06, 0x00});
            // (JMP $+2: the loop is a block of its own, entered from this one.)
            code.insert(code.end(), {0xEB, 0x00});
        }
        const size_t top = code.size();
        const Bytes& body = wide ? c.body32 : c.body16;
        code.insert(code.end(), body.begin(), body.end());
        code.push_back(c.jump);
        code.push_back(uint8_t(int(top) - int(code.size() + 1)));
        if (c.out_at >= 0) code[top + size_t(c.out_at)] = uint8_t(code.size() - (top + size_t(c.out_at) + 1));
        if (c.call_at >= 0) calls.emplace_back(top + size_t(c.call_at), &c);
    }
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    for (const auto& [at, c] : calls) {
        const Bytes& routine = wide ? c->routine32 : c->routine16;
        const uint32_t rel = uint32_t(code.size() - (at + (wide ? 4 : 2)));
        for (unsigned k = 0; k < (wide ? 4u : 2u); ++k) code[at + k] = uint8_t(rel >> (8 * k));
        code.insert(code.end(), routine.begin(), routine.end());
    }
    return code;
}

// Runs the loops in step with the interpreter on every run loop, mode and
// slice length, with interrupts and (walks) a fault; carries: the loops on
// which some block left flags owed across its jump back.
void RunLoops(const std::string& what, const std::vector<const Case*>& loops, bool walks, uint8_t carries) {
    for (const bool interrupts : {false, true}) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            const bool faults = mode == Mode::kPaged32 && walks && !interrupts;
            for (Timing timing : kTimings) {
                uint64_t carrying = 0;
                const bool pentium = timing == Timing::kPentium;
                for (size_t w = 0; w < (pentium ? std::size(kPentiumWaits) : 1); ++w)
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                     << ", loop " << int(timing) << ", wait " << (pentium ? kPentiumWaits[w] : 0)
                                     << ", slices up to " << slice);
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        if (pentium) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = kPentiumWaits[w];
                        if (loops[0]->filled)
                            t.Each([](InterpMachine& m) {
                                for (const uint32_t at : {0x30000u, 0x6DF00u})
                                    for (uint32_t k = 0; k < kFilled; ++k) m.Ram()[at + k] = uint8_t(0x80 + k % 127);
                            });
                        Dynarec& d = *t.a.cpu.dynarec;
                        const uint32_t start = (wide ? 0x21000 : 0x11000) - 0xC00;
                        uint32_t halt = 0;
                        const Bytes code = Program(loops, wide, interrupts, faults, start, &halt);
                        if (interrupts) CountingInterruptHandler(t, wide, kVector);
                        RunPlacedProgramToItsHalt(t, mode, code, start, halt, slice, interrupts, faults, kVector);
                        ASSERT_FALSE(::testing::Test::HasFatalFailure());
                        if (interrupts) {
                            EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
                        }
                        EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                        carrying += d.loop_flag_blocks;
                    }
                SCOPED_TRACE(testing::Message() << what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                                << ", loop " << int(timing));
                if (carries & (1u << int(timing))) {
                    EXPECT_GT(carrying, 0u) << "no block left flags owed across its jump back";
                } else {
                    EXPECT_EQ(carrying, 0u);
                }
            }
        }
    }
}

TEST(DynarecLoopFlags, FlagsOwedAcrossTheJumpBackMatchTheInterpreter) {
    // The routine the CALL cases go to (the same bytes in both sizes).
    const Bytes shift_xor_return = {0xC1, 0xE2, 0x03, 0x31, 0xC2, 0xC3};  // shl dx,3 ; xor dx,ax ; ret
    const Case cases[] = {
        // All six from ADD, owed to the head's read (one write away).
        {"mov ax,[si] ; add dx,ax ; dec cx ; jz out ; add si,2 ; jmp top",
         {0x8B, 0x04, 0x01, 0xC2, 0x49, 0x74, 0, 0x83, 0xC6, 0x02},
         {0x8B, 0x06, 0x01, 0xC2, 0x49, 0x74, 0, 0x83, 0xC6, 0x02},
         0xEB,
         6,
         false,
         true},
        // CMP's, read by the closing jump: where it branches on EFLAGS
        // (all but the Pentium's, whose run branches on the host's flags)
        // computed at the end, nothing going round owed.
        {"mov al,[si] ; cmp al,[di] ; jne out ; inc si ; inc di ; dec cx ; cmp cx,1 ; jae top",
         {0x8A, 0x04, 0x3A, 0x05, 0x75, 0, 0x46, 0x47, 0x49, 0x83, 0xF9, 0x01},
         {0x8A, 0x06, 0x3A, 0x07, 0x75, 0, 0x46, 0x47, 0x49, 0x83, 0xF9, 0x01},
         0x73,
         5,
         true,
         false,
         kPentiumLoop},
        // CF from the shift, the others from DEC.
        {"add ax,[si] ; add si,2 ; shl dx,3 ; dec cx ; jnz top",
         {0x03, 0x04, 0x83, 0xC6, 0x02, 0xC1, 0xE2, 0x03, 0x49},
         {0x03, 0x06, 0x83, 0xC6, 0x02, 0xC1, 0xE2, 0x03, 0x49},
         0x75,
         -1,
         false,
         true},
        // IMUL's SF, ZF, AF and PF (its undefined ones as the interpreter
        // gives them) until DEC writes them.
        {"mov bx,[si] ; dec cx ; jz out ; add si,2 ; imul dx,bx,13 ; jmp top",
         {0x8B, 0x1C, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x6B, 0xD3, 0x0D},
         {0x8B, 0x1E, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x6B, 0xD3, 0x0D},
         0xEB,
         4,
         false,
         true},
        // IMUL's CF and OF (nothing reads them: left to the exits with its
        // others) and DEC's, until the head's XOR writes them.
        {"mov ax,[si] ; xor dx,ax ; imul dx,dx,13 ; inc si ; inc si ; dec cx ; jnz top",
         {0x8B, 0x04, 0x31, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x46, 0x49},
         {0x8B, 0x06, 0x31, 0xC2, 0x6B, 0xD2, 0x0D, 0x46, 0x46, 0x49},
         0x75,
         -1,
         false,
         true},
        // XOR's CF owed past DEC and the jump out, up to the ADD.
        {"mov ax,[si] ; dec cx ; jz out ; add si,2 ; xor dx,ax ; jmp top",
         {0x8B, 0x04, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x31, 0xC2},
         {0x8B, 0x06, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x31, 0xC2},
         0xEB,
         4,
         false,
         true},
        // LAHF after the head's read takes the flags as the loop left them:
        // none goes round owed.
        {"mov ax,[si] ; lahf ; add dx,ax ; add si,2 ; sub dx,cx ; dec cx ; jnz top",
         {0x8B, 0x04, 0x9F, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x29, 0xCA, 0x49},
         {0x8B, 0x06, 0x9F, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x29, 0xCA, 0x49},
         0x75,
         -1,
         false,
         true,
         0},
        // ADC reads SUB's carry first thing and JNZ DEC's zero: both
        // computed at the end, but for the Pentium's JNZ on the host's flags
        // (DEC's others go round owed).
        {"adc dx,[si] ; add si,2 ; sub ax,dx ; dec cx ; jnz top",
         {0x13, 0x14, 0x83, 0xC6, 0x02, 0x29, 0xD0, 0x49},
         {0x13, 0x16, 0x83, 0xC6, 0x02, 0x29, 0xD0, 0x49},
         0x75,
         -1,
         false,
         true,
         kPentiumLoop},
        // The end owes XOR's flags, which only XOR writes again (after DEC
        // wrote all but CF): its save fills the slot the exits before it
        // read, after its own exits.
        {"mov ax,[si] ; lea si,[si+2] ; dec cx ; jz out ; xor dx,ax ; jmp top",
         {0x8B, 0x04, 0x8D, 0x74, 0x02, 0x49, 0x74, 0, 0x31, 0xC2},
         {0x8B, 0x06, 0x8D, 0x76, 0x02, 0x49, 0x74, 0, 0x31, 0xC2},
         0xEB,
         7,
         false,
         true},
        // A copy loop up to a zero byte whose only flag writer is the CMP
        // its closing JNE reads: where that jump takes the CMP's flags from
        // the host (the Pentium's runs) they go round owed, and the move's
        // fault finds the last pass's.
        {"mov bx,si ; movsb ; cmp byte [si],0 ; jne top",
         {0x89, 0xF3, 0xA4, 0x80, 0x3C, 0x00},
         {0x89, 0xF3, 0xA4, 0x80, 0x3E, 0x00},
         0x75,
         -1,
         false,
         true,
         kPentiumLoop,
         true},
        // LOOP reads no flag: on the Pentium XOR's go round owed across it
        // (the others' LOOP takes them all at the end).
        {"mov ax,[si] ; add si,2 ; xor dx,ax ; loop top",
         {0x8B, 0x04, 0x83, 0xC6, 0x02, 0x31, 0xC2},
         {0x8B, 0x06, 0x83, 0xC6, 0x02, 0x31, 0xC2},
         0xE2,
         -1,
         false,
         true,
         kPentiumLoop},
        // The routine's XOR owes its flags across the RET back into the
        // block and the LOOP, and ...
        {"mov ax,[si] ; add si,2 ; call f ; loop top / f: shl dx,3 ; xor dx,ax ; ret",
         {0x8B, 0x04, 0x83, 0xC6, 0x02, 0xE8, 0, 0},
         {0x8B, 0x06, 0x83, 0xC6, 0x02, 0xE8, 0, 0, 0, 0},
         0xE2,
         -1,
         false,
         true,
         kPentiumLoop,
         true,
         shift_xor_return,
         shift_xor_return,
         6},
        // ... LAHF right after the RET takes them from XOR's slot, then
        // ADD's go round.
        {"mov ax,[si] ; add si,2 ; call f ; lahf ; add bx,ax ; loop top / f: shl dx,3 ; xor dx,ax ; ret",
         {0x8B, 0x04, 0x83, 0xC6, 0x02, 0xE8, 0, 0, 0x9F, 0x01, 0xC3},
         {0x8B, 0x06, 0x83, 0xC6, 0x02, 0xE8, 0, 0, 0, 0, 0x9F, 0x01, 0xC3},
         0xE2,
         -1,
         false,
         true,
         kPentiumLoop,
         true,
         shift_xor_return,
         shift_xor_return,
         6},
        // XOR's CF owed across the RET and DEC, DEC's others round a JNZ.
        {"mov ax,[si] ; add si,2 ; call f ; dec cx ; jnz top / f: shl dx,3 ; xor dx,ax ; ret",
         {0x8B, 0x04, 0x83, 0xC6, 0x02, 0xE8, 0, 0, 0x49},
         {0x8B, 0x06, 0x83, 0xC6, 0x02, 0xE8, 0, 0, 0, 0, 0x49},
         0x75,
         -1,
         false,
         true,
         kPentiumLoop,
         true,
         shift_xor_return,
         shift_xor_return,
         6},
        // PUSHF reads them all: nothing goes round owed.
        {"pushf ; pop bx ; add dx,bx ; mov ax,[si] ; add si,2 ; cmp ax,dx ; dec cx ; jnz top",
         {0x9C, 0x5B, 0x01, 0xDA, 0x8B, 0x04, 0x83, 0xC6, 0x02, 0x39, 0xD0, 0x49},
         {0x9C, 0x5B, 0x01, 0xDA, 0x8B, 0x06, 0x83, 0xC6, 0x02, 0x39, 0xD0, 0x49},
         0x75,
         -1,
         false,
         false,
         0},
    };
    for (const Case& c : cases) {
        RunLoops(c.what, {&c}, c.walks, c.carries);
        if (HasFatalFailure()) return;
    }
}

// The mark one loop's exits read is the block's own: a loop entered after
// another left its mark set (out of it mid-way, its slot holding IMUL's
// operands) takes none of the other's flags, whichever loop runs it; with
// paging on the ADD loop's first read the second time faults at once,
// before its own end ran again.
TEST(DynarecLoopFlags, ALoopAfterAnotherOwesNothingOfTheOthers) {
    const Case add = {"mov ax,[si] ; add dx,ax ; dec cx ; jz out ; add si,2 ; jmp top",
                      {0x8B, 0x04, 0x01, 0xC2, 0x49, 0x74, 0, 0x83, 0xC6, 0x02},
                      {0x8B, 0x06, 0x01, 0xC2, 0x49, 0x74, 0, 0x83, 0xC6, 0x02},
                      0xEB,
                      6};
    const Case multiply = {"mov bx,[si] ; dec cx ; jz out ; add si,2 ; imul dx,bx,13 ; jmp top",
                           {0x8B, 0x1C, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x6B, 0xD3, 0x0D},
                           {0x8B, 0x1E, 0x49, 0x74, 0, 0x83, 0xC6, 0x02, 0x6B, 0xD3, 0x0D},
                           0xEB,
                           4};
    RunLoops("the IMUL loop, the ADD loop, both again", {&multiply, &add, &multiply, &add}, true, kCarryingLoops);
}

}  // namespace
