// In a 486 fully timed run a conditional jump right after a memory form
// (a compare, TEST or an ALU form reading or writing memory), or the jump
// closing the run after a register compare, takes its condition from the
// form's operands kept in a slot, done again on the host: the form leaves
// its flags to the exits, which recompute them from there. Each loop walks
// two pointers a byte or three a pass, the first from the last plain page
// onto the video page (40000h), the second over a copy of those bytes with
// one of them changed; its jumps go out of the loop, over one instruction
// (taken on about half the passes) or back to its start. Every case runs
// compiled and interpreted (dynarec_twin.h) on the 486 cycle, fully timed
// and cached loops and the 386's bus loop, in real mode, flat 32-bit and
// with paging on, in slices of 1-6 cycles and of up to 300, compared after
// every slice (EFLAGS whole at each exit); again taking interrupts, and with
// paging on with the first pointer walking into a page that is not present
// (the fault's frame holds EFLAGS as the run left them).

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint8_t kVector = 0x1E;
// The walk's passes (the count register starts above them).
constexpr uint8_t kPasses = 0xC0;
// The byte the last case's loop stops at: only at the walk's 0B0h.
constexpr uint8_t kStop = 0x5A;
constexpr uint32_t kChanged = 0xB0;
// The second pointer's distance from the first.
constexpr uint32_t kApart = 0x2000;

struct Case {
    const char* what;
    Bytes body16, body32;  // from `top` (or the end's check) to the closing jump's opcode
    uint8_t jump;          // the closing jump (back to `top`)
    // The walk's step: the body begins with `cmp (e)si,end ; jae out`, end
    // kPasses steps on from the walk's start (0: it has its own way out).
    uint8_t step = 1;
    int out_at = -1;  // else the body's rel8 that leaves for `out`
    int end_at = -1;  // and its immediate of the walk's end
};

const Case kCases[] = {
    // A memory compare's jump out, and a register compare's closing jump.
    {"mov al,[si] ; cmp al,[di] ; jne out ; inc si ; inc di ; cmp si,end ; jb top",
     {0x8A, 0x04, 0x3A, 0x05, 0x75, 0, 0x46, 0x47, 0x81, 0xFE, 0, 0},
     {0x8A, 0x06, 0x3A, 0x07, 0x75, 0, 0x46, 0x47, 0x81, 0xFE, 0, 0, 0, 0},
     0x72,
     0,
     5,
     10},
    // Misaligned words a pass, across the page's end and onto the video
    // page; the jump over INC taken on about half the passes.
    {"mov ax,[si] ; cmp [di],dx ; ja +1 ; inc dx ; add si,3 ; add di,3 ; dec cx ; jnz top",
     {0x8B, 0x04, 0x39, 0x15, 0x77, 0x01, 0x42, 0x83, 0xC6, 0x03, 0x83, 0xC7, 0x03, 0x49},
     {0x8B, 0x06, 0x39, 0x17, 0x77, 0x01, 0x42, 0x83, 0xC6, 0x03, 0x83, 0xC7, 0x03, 0x49},
     0x75,
     3},
    // SF and OF read by JL.
    {"cmp byte [si],10h ; jl +1 ; inc dx ; inc si ; sub cx,1 ; ja top",
     {0x80, 0x3C, 0x10, 0x7C, 0x01, 0x42, 0x46, 0x83, 0xE9, 0x01},
     {0x80, 0x3E, 0x10, 0x7C, 0x01, 0x42, 0x46, 0x83, 0xE9, 0x01},
     0x77},
    // SF after a logic operation, read by JS; the closing jump after TEST.
    {"and al,[si] ; js +1 ; inc bx ; inc si ; inc di ; dec cx ; test cx,cx ; jnz top",
     {0x22, 0x04, 0x78, 0x01, 0x43, 0x46, 0x47, 0x49, 0x85, 0xC9},
     {0x22, 0x06, 0x78, 0x01, 0x43, 0x46, 0x47, 0x49, 0x85, 0xC9},
     0x75},
    // A store's flags: ADD into memory, then JS.
    {"sub ax,[si] ; jc +1 ; inc dx ; add [di],ax ; js +1 ; inc bx ; inc si ; inc di ; dec cx ; jnz top",
     {0x2B, 0x04, 0x72, 0x01, 0x42, 0x01, 0x05, 0x78, 0x01, 0x43, 0x46, 0x47, 0x49},
     {0x2B, 0x06, 0x72, 0x01, 0x42, 0x01, 0x07, 0x78, 0x01, 0x43, 0x46, 0x47, 0x49},
     0x75},
    // A memory compare closing the loop, until it meets kStop.
    {"inc si ; cmp [si],al ; jne top", {0x46, 0x38, 0x04}, {0x46, 0x38, 0x06}, 0x75},
    // An ALU form into memory with an immediate, which keeps only its memory
    // operand: the limit reached at its charge leaves with its flags worked
    // out with the immediate from the code; JO then reads them.
    {"add byte [si],40h ; jo +1 ; inc dx ; inc si ; inc di ; dec cx ; jnz top",
     {0x80, 0x04, 0x40, 0x70, 0x01, 0x42, 0x46, 0x47, 0x49},
     {0x80, 0x06, 0x40, 0x70, 0x01, 0x42, 0x46, 0x47, 0x49},
     0x75},
};

// mov (e)cx,passes ; (e)si, (e)di at the walks ; al kStop ; [sti] ;
// jmp $+2 ; top: body ; jcc top ; nop ; out: hlt (the loop's ways out lead
// elsewhere than its closing jump's way on). In real mode DS and ES at
// 3C00h.
Bytes Program(const Case& c, bool wide, bool interrupts, uint32_t walk, uint32_t start, uint32_t* halt) {
    Bytes code;
    const uint32_t other = walk + kApart;
    if (wide) {
        code = {0xB9, 0xFF, 0, 0, 0, 0xBE, 0, 0, 0, 0, 0xBF, 0, 0, 0, 0};
        std::memcpy(&code[6], &walk, 4);
        std::memcpy(&code[11], &other, 4);
    } else {
        code = {0xB8,
                0x00,
                0x3C,
                0x8E,
                0xD8,
                0x8E,
                0xC0,
                0xB9,
                0xFF,
                0x00,
                0xBE,
                uint8_t(walk),
                uint8_t(walk >> 8),
                0xBF,
                uint8_t(other),
                uint8_t(other >> 8)};
    }
    code.insert(code.end(), {0xB0, kStop});
    if (interrupts) code.push_back(0xFB);
    // (JMP $+2: the loop is a block of its own, entered from this one.)
    code.insert(code.end(), {0xEB, 0x00});
    const size_t top = code.size();
    const unsigned imm = wide ? 4 : 2;
    int out_at = c.out_at, end_at = c.end_at;
    if (c.step) {
        code.insert(code.end(), {0x81, 0xFE});
        code.resize(code.size() + imm);
        code.insert(code.end(), {0x73, 0});
        end_at = 2;
        out_at = int(2 + imm + 1);
    }
    const Bytes& body = wide ? c.body32 : c.body16;
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(c.jump);
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0x90);
    code[top + size_t(out_at)] = uint8_t(code.size() - (top + size_t(out_at) + 1));
    // (A loop without the end's check has none to patch.)
    const uint32_t end = walk + kPasses * (c.step ? c.step : 1u);
    if (end_at >= 0) std::memcpy(&code[top + size_t(end_at)], &end, imm);
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    return code;
}

// The walk's bytes (linear) copied to the second pointer's with the one at
// kChanged changed, and kStop nowhere in them but there.
void SetWalks(Twin& t, uint32_t walk) {
    t.Each([&](InterpMachine& m) {
        uint8_t* const ram = m.Ram();
        for (uint32_t i = 0; i < 0x300; ++i) {
            if (ram[walk + i] == kStop) ram[walk + i] = kStop + 1;
            if (i == kChanged) ram[walk + i] = kStop;
            ram[walk + kApart + i] = ram[walk + i] ^ (i == kChanged ? 0x80 : 0);
        }
    });
}

// Runs every case of a table on every loop, mode and slice length, and
// answers, per case, what the 486's fully timed loops added to `counter`
// (the other loops must leave it at 0).
template <size_t N>
std::array<uint64_t, N> RunCases(const Case (&cases)[N], uint64_t Dynarec::*counter) {
    const Timing timings[] = {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    std::array<uint64_t, N> counted = {};
    for (size_t k = 0; k < N; ++k) {
        const Case& c = cases[k];
        for (const bool interrupts : {false, true}) {
            for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                const bool wide = Is32(mode);
                for (const bool faults : {false, true}) {
                    if (faults && (mode != Mode::kPaged32 || interrupts)) continue;
                    // Past the walk the page at 6E000h is gone.
                    const uint32_t walk = faults ? 0x6DF80 : 0x3FF80;
                    for (const Timing timing : timings) {
                        for (const uint32_t slice : {6u, 300u}) {
                            SCOPED_TRACE(testing::Message() << c.what << (interrupts ? ", interrupts" : "") << ", mode "
                                                            << int(mode) << (faults ? ", faulting" : "") << ", loop "
                                                            << int(timing) << ", slices up to " << slice);
                            Twin t(mode, FamilyOf(timing), timing);
                            // (Made once the loop's jumps have counted their
                            // targets: its closing jump then closes the run.)
                            t.a.cpu.dynarec->compile_threshold = 3;
                            const uint32_t start = (wide ? 0x21000 : 0x11000) - 0xC00;
                            uint32_t halt = 0;
                            const Bytes code = Program(c, wide, interrupts, wide ? walk : walk - 0x3C000, start, &halt);
                            SetWalks(t, walk);
                            if (interrupts) CountingInterruptHandler(t, wide, kVector);
                            RunPlacedProgramToItsHalt(t, mode, code, start, halt, slice, interrupts, faults, kVector);
                            if (::testing::Test::HasFatalFailure()) return counted;
                            const Dynarec& d = *t.a.cpu.dynarec;
                            EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                            if (timing == Timing::kFull486 || timing == Timing::kFull486Cached)
                                counted[k] += d.*counter;
                            else
                                EXPECT_EQ(d.*counter, 0u);
                        }
                    }
                }
            }
        }
    }
    return counted;
}

}  // namespace

TEST(DynarecRunSlotFlags, JumpsOnAMemoryFormsOrAClosingComparesFlagsMatchTheInterpreter) {
    // (Checked after every case ran: the twin's slices stop at any failure.)
    const auto slot_jumps = RunCases(kCases, &Dynarec::timed_run_slot_flag_jumps);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (size_t k = 0; k < std::size(kCases); ++k)
        EXPECT_GT(slot_jumps[k], 0u) << kCases[k].what << ": no jump took its flags from a slot";
}

namespace {

// A CMP of memory followed by a jump inside a run that holds its wait
// total, or by the Jcc closing the run, is charged before its host
// compare, so the jump reads the host's flags straight
// (timed_run_compares_charged_first): each form and
// condition, the CMP as the run's first member, the budget running out at
// the CMP (slices of 1-6 cycles), the walk onto the video page, misaligned
// across the page's end, and a page fault at the first member's operand.
const Case kChargedFirst[] = {
    {"mov al,[si] ; cmp [di],al ; jb +1 ; inc dx ; inc si ; inc di ; dec cx ; jnz top",
     {0x8A, 0x04, 0x38, 0x05, 0x72, 0x01, 0x42, 0x46, 0x47, 0x49},
     {0x8A, 0x06, 0x38, 0x07, 0x72, 0x01, 0x42, 0x46, 0x47, 0x49},
     0x75},
    {"mov bx,[si] ; cmp word [di],1234h ; jg +1 ; inc dx ; add si,3 ; add di,3 ; dec cx ; jnz top",
     {0x8B, 0x1C, 0x81, 0x3D, 0x34, 0x12, 0x7F, 0x01, 0x42, 0x83, 0xC6, 0x03, 0x83, 0xC7, 0x03, 0x49},
     {0x8B, 0x1E, 0x81, 0x3F, 0x34, 0x12, 0x00, 0x00, 0x7F, 0x01, 0x42, 0x83, 0xC6, 0x03, 0x83, 0xC7, 0x03, 0x49},
     0x75,
     3},
    {"mov bl,[si] ; cmp byte [di],40h ; jo +1 ; inc dx ; inc si ; inc di ; dec cx ; jnz top",
     {0x8A, 0x1C, 0x80, 0x3D, 0x40, 0x70, 0x01, 0x42, 0x46, 0x47, 0x49},
     {0x8A, 0x1E, 0x80, 0x3F, 0x40, 0x70, 0x01, 0x42, 0x46, 0x47, 0x49},
     0x75},
    {"mov ax,[di] ; cmp ax,[si] ; ja +1 ; inc dx ; add si,2 ; add di,2 ; dec cx ; jnz top",
     {0x8B, 0x05, 0x3B, 0x04, 0x77, 0x01, 0x42, 0x83, 0xC6, 0x02, 0x83, 0xC7, 0x02, 0x49},
     {0x8B, 0x07, 0x3B, 0x06, 0x77, 0x01, 0x42, 0x83, 0xC6, 0x02, 0x83, 0xC7, 0x02, 0x49},
     0x75,
     2},
    // The run's first member, leaving the loop at kStop.
    {"cmp al,[si] ; je out ; mov bl,[di] ; add dx,bx ; inc si ; inc di ; dec cx ; jnz top",
     {0x3A, 0x04, 0x74, 0x00, 0x8A, 0x1D, 0x01, 0xDA, 0x46, 0x47, 0x49},
     {0x3A, 0x06, 0x74, 0x00, 0x8A, 0x1F, 0x01, 0xDA, 0x46, 0x47, 0x49},
     0x75,
     0,
     3},
    // Before the Jcc closing the loop, whose settle takes its flags: a
    // copy up to kStop (a single MOVS and the CMP), the CMP the loop's one
    // access (CF and ZF read), after another read (SF, OF and ZF), and
    // misaligned words (dwords) across the page's end.
    {"movsb ; cmp byte [si],kStop ; jne top", {0xA4, 0x80, 0x3C, kStop}, {0xA4, 0x80, 0x3E, kStop}, 0x75},
    {"inc si ; cmp byte [si],0FFh ; jbe top", {0x46, 0x80, 0x3C, 0xFF}, {0x46, 0x80, 0x3E, 0xFF}, 0x76},
    {"mov dl,[di] ; inc di ; inc si ; cmp byte [si],7Fh ; jle top",
     {0x8A, 0x15, 0x47, 0x46, 0x80, 0x3C, 0x7F},
     {0x8A, 0x17, 0x47, 0x46, 0x80, 0x3E, 0x7F},
     0x7E},
    {"add si,3 ; cmp word [si],0FFFFh ; jbe top",
     {0x83, 0xC6, 0x03, 0x81, 0x3C, 0xFF, 0xFF},
     {0x83, 0xC6, 0x03, 0x81, 0x3E, 0xFF, 0xFF, 0xFF, 0xFF},
     0x76,
     3},
};

}  // namespace

TEST(DynarecRunSlotFlags, ComparesChargedBeforeTheirJumpMatchTheInterpreter) {
    const auto charged = RunCases(kChargedFirst, &Dynarec::timed_run_compares_charged_first);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (size_t k = 0; k < std::size(kChargedFirst); ++k)
        EXPECT_GT(charged[k], 0u) << kChargedFirst[k].what << ": no compare was charged before its jump";
}
