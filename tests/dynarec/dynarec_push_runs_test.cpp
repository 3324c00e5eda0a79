// Runs of PUSHes and POPs of registers in a loop, compiled and interpreted
// (dynarec_twin.h) in real-mode, flat and paged 32-bit code, on every run
// loop, in slices of 1-6 cycles and of up to 300: the stack wrapping at
// 64 KiB in the middle of a run, a run across a page's end (its slots
// aligned and one across the end), a stack on a ROM page and on the video
// page, slots over the loop's own bytes, 16-bit stacks near their end in
// real and protected mode, and in paged code a page fault in the middle of
// a run. The ways out of a fully timed 486 run that such
// pushes take (refused before the push, a store into the block's bytes
// after it) lie apart from the run's way on; each must leave the cycles,
// SP and the slice's count exactly as the interpreter does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// top: push ax ; push cx ; push dx ; push si ; add di,ax ; pop si ; pop dx ;
// pop cx ; pop ax ; add di,cx ; dec bx ; jnz top ; hlt (in 32-bit code the
// same bytes push and pop the dword registers).
const Bytes kLoop = {0x50, 0x51, 0x52, 0x56, 0x01, 0xC7, 0x5E, 0x5A, 0x59, 0x58, 0x01, 0xCF, 0x4B, 0x75, 0xF1, 0xF4};

uint32_t Little(const Bytes& b, size_t at, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

struct StackCase {
    const char* what;
    uint32_t top16, top32;  // the stack's linear top before the first push
    uint32_t page = 0;      // a page made another kind, with `kind`
    uint8_t kind = PAGE_KIND_DRAM;
    bool own_bytes = false;  // the slots lie over the loop's first bytes
    bool plain = true;       // a fully timed run is expected to be made
};

void Set(Twin& t, const StackCase& s, bool is32) {
    const uint32_t top = t.CodeAddress();
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        c.regs[3] = 200;
        c.regs[7] = 0;
        if (s.own_bytes) {
            // The pushed registers hold the very bytes their slots cover:
            // every pass writes the loop's first bytes unchanged.
            const unsigned w = is32 ? 4 : 2;
            if (!is32) c.LoadRealModeSegment(SEG_SS, c.seg[SEG_CS].selector);
            c.regs[4] = top + 4 * w - c.seg[SEG_SS].base;
            c.regs[6] = Little(kLoop, 0, w);
            c.regs[2] = Little(kLoop, w, w);
            c.regs[1] = Little(kLoop, 2 * w, w);
            c.regs[0] = Little(kLoop, 3 * w, w);
            return;
        }
        if (is32) {
            c.regs[4] = s.top32;
        } else {
            c.LoadRealModeSegment(SEG_SS, uint16_t((s.top16 & ~0xFFFFu) >> 4));
            c.regs[4] = s.top16 & 0xFFFF;
        }
    });
    t.Place(kLoop);
    if (s.page) MapPageKind(t, s.page, s.kind);
}

void RunCase(const StackCase& s, Mode mode) {
    const bool is32 = Is32(mode);
    for (const Timing timing : kTimings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << s.what << ", mode " << int(mode) << ", loop " << int(timing) << ", slices up to " << slice);
            Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.a.cpu.dynarec->compile_threshold = 3;
            if (mode == Mode::kPaged32) t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
            Set(t, s, is32);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            RunLoopToItsHalt(t, slice, false, 0);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0u) << "every pass ran";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, s.plain ? 600u : 0u) << "the loop ran compiled";
            if (timing == Timing::kFull486Cached && s.plain) {
                EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u) << "no timed run was made";
                EXPECT_GT(t.a.cpu.dynarec->timed_run_slots_kept, 0u) << "no push or pop took its check's slot";
            }
        }
    }
}

}  // namespace

TEST(DynarecPushRuns, RunsOfPushesAndPopsMatchTheInterpreter) {
    // In these machines the plain RAM runs up to the video page at 40000h.
    const StackCase cases[] = {
        {"the stack wrapping at 64 KiB in the middle of a run", 0x30004, 0x30004},
        {"a run across a page's end", 0x31004, 0x31008},
        {"a run with a slot across a page's end", 0x31005, 0x31006, 0, PAGE_KIND_DRAM, false, false},
        {"the stack on a ROM page", 0x3D100, 0x3D100, 0x3D, PAGE_KIND_ROM, false, false},
        {"the stack on the video page", 0x40100, 0x40100, 0x40, PAGE_KIND_VIDEO, false, false},
        {"slots over the loop's own bytes", 0, 0, 0, PAGE_KIND_DRAM, true, false},
    };
    for (const StackCase& s : cases)
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            RunCase(s, mode);
            if (HasFatalFailure()) return;
        }
}

// 16-bit stacks near the end of their 64 KiB, in real mode and in 16-bit
// protected mode: word and dword pushes (66h) of registers and of an
// immediate and the pops that take them back, each pass one slot lower:
// slots wrapping with SP, across a page's end, and in real mode across the
// segment's end (the push raises the stack fault, whose handler halts). A fully timed run's push or
// pop takes the slot its check worked out; the slot's wrap, its limit and
// its page must still be the access's own.
TEST(DynarecPushRuns, SixteenBitStacksNearTheirEndMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        uint16_t ss;  // a real-mode paragraph, or PutLimitCutTables' 64 KiB selector
        uint16_t sp;
        bool dword;
        bool faults;  // the walk reaches a slot across the segment's end
    };
    const Case cases[] = {
        {"real mode, SP 0: the first push wraps", Mode::kReal, 0x3000, 0x0000, true, false},
        {"real mode, SP FFFEh: dword slots misaligned", Mode::kReal, 0x3000, 0xFFFE, true, false},
        {"real mode, SP FFFFh: word slots misaligned", Mode::kReal, 0x3000, 0xFFFF, false, false},
        {"real mode, SP 1002h: a dword slot across a page's end", Mode::kReal, 0x3000, 0x1002, true, false},
        {"real mode, a dword slot across 64 KiB on the 20th pass", Mode::kReal, 0x2F10, 0x0052, true, true},
        {"16-bit protected mode, SP 0", Mode::kProtected16, 0x10, 0x0000, true, false},
        {"16-bit protected mode, SP FFFEh", Mode::kProtected16, 0x10, 0xFFFE, false, false},
        {"16-bit protected mode, SP 1002h", Mode::kProtected16, 0x10, 0x1002, true, false},
    };
    for (const Case& k : cases) {
        // mov ax,ss ; mov ss,ax ; mov sp,imm16 ; top: push ax ; push cx ;
        // add di,ax ; pop cx ; pop ax ; push 7Fh ; pop dx ; push bx ;
        // add di,dx ; dec bx ; jnz top ; hlt (66h before each push and pop
        // for dwords): every pass leaves SP one slot lower.
        const std::vector<uint8_t> p = k.dword ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
        Bytes code = {0xB8, uint8_t(k.ss), uint8_t(k.ss >> 8), 0x8E, 0xD0, 0xBC, uint8_t(k.sp), uint8_t(k.sp >> 8)};
        const size_t top = code.size();
        for (const Bytes& form : {Bytes{0x50}, Bytes{0x51}, Bytes{}, Bytes{0x59}, Bytes{0x58}, Bytes{0x6A, 0x7F},
                                  Bytes{0x5A}, Bytes{0x53}}) {
            if (form.empty()) {
                code.insert(code.end(), {0x01, 0xC7});
                continue;
            }
            code.insert(code.end(), p.begin(), p.end());
            code.insert(code.end(), form.begin(), form.end());
        }
        code.insert(code.end(), {0x01, 0xD7, 0x4B, 0x75});
        code.push_back(uint8_t(int(top) - int(code.size() + 1)));
        code.push_back(0xF4);
        for (const Timing timing : kTimings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(k.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                if (k.mode == Mode::kReal) {
                    RealHandler(t, 12, {0xF4});
                    RealHandler(t, 13, {0xF4});
                }
                t.Each([&](InterpMachine& m) {
                    if (k.mode == Mode::kProtected16) PutLimitCutTables(m);
                    m.cpu.regs[3] = 150;
                    m.cpu.regs[7] = 0;
                });
                t.Place(code);
                RunLoopToItsHalt(t, slice, false, 0);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                // (The walk's 20th pass faults at its second push.)
                EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, k.faults ? 131u : 0u) << "the passes the interpreter ran";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, k.faults ? 100u : 600u) << "the loop ran compiled";
                if (timing == Timing::kFull486Cached && k.sp != 0x1002) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_slots_kept, 0u) << "no push or pop took its check's slot";
                }
            }
        }
    }
}

// Paged, each pass of a loop pops two items more than it pushes, walking
// the stack up onto a page that is not present: on the 16th pass the run's
// third POP reads it. The block leaves before that pop with the two before
// it done and charged, and the interpreter raises #PF, whose handler halts
// with CR2 at that page. (Pops, as a push's fault would push its frame onto
// the missing page.)
TEST(DynarecPushRuns, APageFaultInTheMiddleOfARunMatchesTheInterpreter) {
    // top: pop esi ; pop edx ; pop ecx ; pop eax ; add edi,eax ; push eax ;
    // push ecx ; dec ebx ; jnz top ; hlt
    const Bytes loop = {0x5E, 0x5A, 0x59, 0x58, 0x01, 0xC7, 0x50, 0x51, 0x4B, 0x75, 0xF5, 0xF4};
    for (const Timing timing : kTimings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[3] = 100;
                m.cpu.regs[4] = 0x6DF80;
            });
            const uint32_t start = t.CodeAddress();
            RunPlacedProgramToItsHalt(t, Mode::kPaged32, loop, start, start + uint32_t(loop.size()) - 1, slice, false,
                                      true, 0);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[3], 85u) << "the 16th pass faulted";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 20u) << "the loop ran compiled";
        }
    }
}

namespace {

// Runs `loop` on the twins, BX its passes and EDI cleared, compiled after
// three passes, to its HLT in slices of 1 to `slice` cycles: every pass ran,
// and ran compiled.
void RunStackLoop(Twin& t, const Bytes& loop, uint32_t passes, uint32_t slice) {
    t.a.cpu.dynarec->compile_threshold = 3;
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[3] = passes;
        m.cpu.regs[7] = 0;
    });
    t.Place(loop);
    RunLoopToItsHalt(t, slice, false, 0);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(t.b.cpu.regs[3], 0u) << "every pass ran";
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
}

}  // namespace

// A fully timed 486 run's push or pop after another in the same run takes
// what that one's check proved: no REP resumed or exception, and a slot
// aligned to the width they share. A dword push after a word push must have
// its slot tested again: SP alternates between the two alignments from pass
// to pass, so the dword slots are misaligned on every other pass (where
// the 486 takes cycles of its own for them), whichever pass the block was
// made on.
TEST(DynarecPushRuns, ADwordSlotAfterAWordPushIsTestedAgain) {
    // top: lea esp,[ebx*2+31000h] ; push ax ; push ecx ; push edx ;
    // pop edx ; pop ecx ; pop ax ; add edi,ecx ; dec ebx ; jnz top ; hlt
    const Bytes loop = {0x8D, 0x24, 0x5D, 0x00, 0x10, 0x03, 0x00, 0x66, 0x50, 0x51, 0x52,
                        0x5A, 0x59, 0x66, 0x58, 0x01, 0xCF, 0x4B, 0x75, 0xEC, 0xF4};
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const uint32_t passes : {200u, 201u})
            for (const Timing timing : kTimings)
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", " << passes << " passes, loop "
                                                    << int(timing) << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    RunStackLoop(t, loop, passes, slice);
                    ASSERT_FALSE(testing::Test::HasFatalFailure());
                    if (timing == Timing::kFull486Cached) {
                        EXPECT_GT(t.a.cpu.dynarec->timed_run_slots_proven, 0u) << "no slot took a proof";
                    }
                }
}

// POP ESP between pushes and pops: the slot it reads lies at the stack
// pointer it found, and the value it reads becomes the stack the members
// after it push to and pop from. With a scale of 2 every other pass pops a
// stack pointer of 2 mod 4, with a scale of 4 always a multiple of 4. The
// pop as 5Ch, as 8Fh /0 of the register, and as a word pop of SP (a 32-bit
// stack keeps ESP's upper half).
struct PopEspCase {
    const char* what;
    uint8_t sib;  // lea eax,[ebx*scale+30800h]
    Bytes pop;
};

TEST(DynarecPushRuns, PopEspMatchesTheInterpreter) {
    const PopEspCase cases[] = {{"values of both alignments", 0x5D, {0x5C}},
                                {"aligned values", 0x9D, {0x5C}},
                                {"8Fh /0, values of both alignments", 0x5D, {0x8F, 0xC4}},
                                {"8Fh /0, aligned values", 0x9D, {0x8F, 0xC4}},
                                {"POP SP, values of both alignments", 0x5D, {0x66, 0x5C}},
                                {"POP SP, aligned values", 0x9D, {0x66, 0x5C}}};
    for (const PopEspCase& c : cases) {
        // top: mov esp,31000h ; lea eax,[ebx*scale+30800h] ; push eax ;
        // pop esp ; push ecx ; push edx ; pop edx ; pop ecx ; add edi,ecx ;
        // dec ebx ; jnz top ; hlt
        Bytes loop = {0xBC, 0x00, 0x10, 0x03, 0x00, 0x8D, 0x04, c.sib, 0x00, 0x08, 0x03, 0x00, 0x50};
        loop.insert(loop.end(), c.pop.begin(), c.pop.end());
        for (const uint8_t b : {0x51, 0x52, 0x5A, 0x59, 0x01, 0xCF, 0x4B, 0x75}) loop.push_back(b);
        loop.push_back(uint8_t(-int(loop.size() + 1)));
        loop.push_back(0xF4);
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
            for (const Timing timing : kTimings)
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    RunStackLoop(t, loop, 200u, slice);
                    ASSERT_FALSE(testing::Test::HasFatalFailure());
                }
    }
}

namespace {

// body ; dec bx (ebx) ; jnz to body's start ; hlt
Bytes ClosedLoop(Bytes body) {
    body.insert(body.end(), {0x4B, 0x75});
    body.push_back(uint8_t(-int(body.size() + 1)));
    body.push_back(0xF4);
    return body;
}

}  // namespace

// POP r/m through the stack pointer in real-mode and 32-bit code: POP SP
// and POP ESP through 8Fh (the slot at the pointer it found, whatever the
// value it reads), and a memory destination addressed through ESP, which is
// formed from the stack pointer the pop has stepped. The stack pointer
// alternates between the two alignments from pass to pass, so slots and
// operands are misaligned on every other pass.
TEST(DynarecPushRuns, PopsThroughTheStackPointerMatchTheInterpreter) {
    // 32-bit: lea esp,[ebx*2+31000h] ; push eax ; push ecx ; <pop> ;
    // pop edx ; add edi,edx ; mov edx,[esp] ; add edi,edx
    const auto flat = [](const Bytes& pop) {
        Bytes body = {0x8D, 0x24, 0x5D, 0x00, 0x10, 0x03, 0x00, 0x50, 0x51};
        body.insert(body.end(), pop.begin(), pop.end());
        body.insert(body.end(), {0x5A, 0x01, 0xD7, 0x8B, 0x14, 0x24, 0x01, 0xD7});
        return ClosedLoop(body);
    };
    const struct {
        const char* what;
        Mode mode;
        Bytes loop;
    } cases[] = {
        // mov sp,1000h ; lea ax,[bx+800h] ; push ax ; pop sp ; push cx ;
        // push dx ; pop dx ; pop cx ; add di,cx
        {"real mode, POP SP through 8Fh", Mode::kReal,
         ClosedLoop({0xBC, 0x00, 0x10, 0x8D, 0x87, 0x00, 0x08, 0x50, 0x8F, 0xC4, 0x51, 0x52, 0x5A, 0x59, 0x01, 0xCF})},
        // The same with EAX and POP ESP: a dword pop of the 16-bit stack.
        {"real mode, POP ESP through 8Fh", Mode::kReal,
         ClosedLoop({0xBC, 0x00, 0x10, 0x66, 0x8D, 0x87, 0x00, 0x08, 0x66, 0x50, 0x66, 0x8F, 0xC4, 0x51, 0x52, 0x5A,
                     0x59, 0x01, 0xCF})},
        // lea sp,[bx+1000h] ; push bx ; push cx ; pop word [esp+2] ; pop ax ;
        // add di,ax ; mov si,sp ; add di,[ss:si+2]
        {"real mode, POP WORD [ESP+2]", Mode::kReal,
         ClosedLoop({0x8D, 0xA7, 0x00, 0x10, 0x53, 0x51, 0x67, 0x8F, 0x44, 0x24,
                     0x02, 0x58, 0x01, 0xC7, 0x89, 0xE6, 0x36, 0x03, 0x7C, 0x02})},
        {"flat, POP DWORD [ESP+4]", Mode::kFlat32, flat({0x8F, 0x44, 0x24, 0x04})},
        {"flat, POP DWORD [ESP]", Mode::kFlat32, flat({0x8F, 0x04, 0x24})},
        {"flat, POP WORD [ESP+1]", Mode::kFlat32, flat({0x66, 0x8F, 0x44, 0x24, 0x01})},
        {"paged, POP DWORD [ESP+4]", Mode::kPaged32, flat({0x8F, 0x44, 0x24, 0x04})},
    };
    for (const auto& c : cases)
        for (const Timing timing : kTimings)
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                RunStackLoop(t, c.loop, 200u, slice);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
            }
}

// POP to memory whose operand walks onto a page that is not present: the
// 17th pass faults at the operand's write, after the pop read its slot. The
// fault leaves ESP where the pop found it, its frame below that; through
// ESP (which blocks leave to the interpreter) and through ECX (which they
// run), dword and word.
TEST(DynarecPushRuns, APopFaultingAtItsOperandLeavesTheStackPointer) {
    const struct {
        const char* what;
        Bytes push, pop;
        unsigned bytes;
    } cases[] = {
        {"pop dword [esp+ecx]", {0x50}, {0x8F, 0x04, 0x0C}, 4},
        {"pop word [esp+ecx]", {0x66, 0x50}, {0x66, 0x8F, 0x04, 0x0C}, 2},
        {"pop dword [ecx+60000h]", {0x50}, {0x8F, 0x81, 0x00, 0x00, 0x06, 0x00}, 4},
    };
    for (const auto& c : cases)
        for (const Timing timing : kTimings)
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                // push eax ; <pop> ; add ecx,100h
                Bytes body = c.push;
                body.insert(body.end(), c.pop.begin(), c.pop.end());
                body.insert(body.end(), {0x81, 0xC1, 0x00, 0x01, 0x00, 0x00});
                const Bytes loop = ClosedLoop(body);
                Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[1] = 0xD000;
                    m.cpu.regs[3] = 100;
                    m.cpu.regs[4] = 0x60000;
                });
                const uint32_t start = t.CodeAddress();
                const uint32_t cs_base = start - t.b.cpu.eip;
                RunPlacedProgramToItsHalt(t, Mode::kPaged32, loop, start, start + uint32_t(loop.size()) - 1, slice,
                                          false, true, 0);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                const Cpu& b = t.b.cpu;
                EXPECT_EQ(b.regs[3], 84u) << "the 17th pass faulted";
                EXPECT_EQ(b.regs[1], 0xE000u);
                // The frame (error code, EIP, CS, EFLAGS) below the pushed item.
                EXPECT_EQ(b.regs[4], 0x60000u - c.bytes - 16);
                uint32_t eip = 0;
                std::memcpy(&eip, t.b.Ram() + 0x60000 - c.bytes - 12, 4);
                EXPECT_EQ(eip, start + uint32_t(c.push.size()) - cs_base) << "the pop's EIP";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 20u) << "the loop ran compiled";
            }
}

// Pushes of registers one after another, and pops, in a Pentium run: the
// first member tests all their slots at once and the others only store or
// load theirs. Every pass leaves the stack one slot lower, so the group
// meets, pass by pass, what the members' own tests would refuse or take
// one by one: a page's end (with paging, the page below it mapped to a
// frame of its own, so that a group taken on one page would write the
// wrong memory), SP wrapping at 0 in real and 16-bit protected mode, a
// page that is not present (the push of the group that reaches it faults,
// and with it the fault's own frame: the machine shuts down), and a slot
// of the group over an immediate of the loop's own code.
TEST(DynarecPushRuns, GroupsOfPushesAndPopsMatchTheInterpreter) {
    constexpr uint32_t kPageTable = 0x181000;  // SetFlatPaged's
    struct Case {
        const char* what;
        Mode mode;
        uint32_t sp;                  // before the first pass (16-bit: in SS 3000h or selector 10h)
        uint32_t remap = 0;           // a page given another frame (paged), or made not present
        bool absent = false;          // ... not present
        bool over_immediate = false;  // SP still, the group over the loop's immediate
    };
    const Case cases[] = {
        {"flat, the group across a page's end", Mode::kFlat32, 0x310F0},
        {"paged, the page below mapped apart", Mode::kPaged32, 0x310F0, 0x30000},
        {"paged, the page below not present", Mode::kPaged32, 0x310F0, 0x30000, true},
        {"real mode, SP wrapping at 0", Mode::kReal, 0x0072},
        {"16-bit protected mode, SP wrapping at 0", Mode::kProtected16, 0x0072},
        {"flat, a later slot over the loop's immediate", Mode::kFlat32, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        const bool is32 = Is32(c.mode);
        Bytes code;
        if (!is32) {
            // mov ax,ss ; mov ss,ax ; mov sp,imm16
            const uint16_t ss = c.mode == Mode::kReal ? 0x3000 : 0x10;
            code = {0xB8, uint8_t(ss), uint8_t(ss >> 8), 0x8E, 0xD0, 0xBC, uint8_t(c.sp), uint8_t(c.sp >> 8)};
        }
        const size_t top = code.size();
        if (c.over_immediate) {
            // top: push eax ; push ecx ; push edx ; push esi ; pop esi ;
            // pop edx ; pop ecx ; pop eax ; add edi,imm32 ; inc ecx ;
            // dec ebx ; jnz top ; hlt. SP stays just past the JNZ: the
            // pushes write the bytes there back as they are, but ECX's
            // lands on the ADD's immediate, one larger each pass.
            code.insert(code.end(),
                        {0x50, 0x51, 0x52, 0x56, 0x5E, 0x5A, 0x59, 0x58, 0x81, 0xC7, 0, 0, 0, 0, 0x41, 0x4B, 0x75});
        } else {
            // top: push eax ; push ecx ; push edx ; push esi ; add edi,eax ;
            // pop esi ; pop edx ; pop ecx ; pop eax ; push ebx ;
            // add edi,ecx ; dec ebx ; jnz top ; hlt
            code.insert(code.end(),
                        {0x50, 0x51, 0x52, 0x56, 0x01, 0xC7, 0x5E, 0x5A, 0x59, 0x58, 0x53, 0x01, 0xCF, 0x4B, 0x75});
        }
        code.push_back(uint8_t(int(top) - int(code.size() + 1)));
        code.push_back(0xF4);
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice);
            Twin t(c.mode, FamilyOf(Timing::kPentium), Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = 3;
            const uint32_t at = t.CodeAddress();
            t.Each([&](InterpMachine& m) {
                if (c.mode == Mode::kProtected16) PutLimitCutTables(m);
                if (c.mode == Mode::kPaged32) InstallFaultHandler(m);
                Cpu& x = m.cpu;
                x.regs[3] = 120;
                x.regs[7] = 0;
                if (is32) x.regs[4] = c.sp;
                if (c.over_immediate) {
                    const uint32_t end = at + uint32_t(code.size()) - 1;  // past the JNZ
                    x.regs[4] = end - x.seg[SEG_SS].base;
                    x.regs[0] = Little(code, end - at - 4, 4);
                    x.regs[1] = 0x1000;
                    x.regs[2] = Little(code, end - at - 12, 4);
                    x.regs[6] = Little(code, end - at - 16, 4);
                }
                if (c.remap) {
                    uint32_t pte;
                    std::memcpy(&pte, m.Ram() + kPageTable + (c.remap >> 12) * 4, 4);
                    pte = c.absent ? pte & ~1u : (pte & 0xFFF) | 0x5A000;
                    std::memcpy(m.Ram() + kPageTable + (c.remap >> 12) * 4, &pte, 4);
                    x.FlushTlb();
                }
            });
            t.Place(code);
            if (c.absent) {
                for (int round = 0; round < 400 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
                    t.RunAndCompare(slice == 6 ? 100 : 10, slice);
                    ASSERT_FALSE(testing::Test::HasFatalFailure());
                }
                EXPECT_TRUE(t.b.cpu.shutdown) << "the push reaching the page shut the machine down";
            } else {
                RunLoopToItsHalt(t, slice, false, 0);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0u) << "every pass ran";
                // (A push into the block's bytes leaves it after the push.)
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, c.over_immediate ? 50u : 1000u)
                    << "the loop ran compiled";
            }
            EXPECT_GT(t.a.cpu.dynarec->pentium_stack_grouped, 0u) << "no group was made";
        }
    }
}

// Pushes and pops after MOV SS in the same block, compiled while SS was
// 32 bits wide: the loop loads a 16-bit stack segment (base 20000h) after a
// push and pop, and the 32-bit one back after a group of pushes and pops.
// Under the 16-bit SS the group's slots are SP's alone, where a 32-bit ESP
// (30100h) would put them 192 KiB higher: the width the group tests must be
// the one SS has then.
TEST(DynarecPushRuns, PushesAfterALoadOfSSTestTheStacksWidth) {
    // top: push eax ; pop eax ; mov ss,si ; nop ; push ecx ; push edx ;
    // mov eax,[esp] ; pop edx ; pop ecx ; mov ss,di ; nop ; add ebp,ecx ;
    // dec ebx ; jnz top ; hlt
    const Bytes loop = {0x50, 0x58, 0x8E, 0xD6, 0x90, 0x51, 0x52, 0x8B, 0x04, 0x24, 0x5A,
                        0x59, 0x8E, 0xD7, 0x90, 0x01, 0xCD, 0x4B, 0x75, 0xEB, 0xF4};
    for (const uint32_t slice : {6u, 300u}) {
        SCOPED_TRACE(testing::Message() << "slices up to " << slice);
        Twin t(Mode::kFlat32, FamilyOf(Timing::kPentium), Timing::kPentium);
        t.Each([](InterpMachine& m) {
            InstallFaultHandler(m);
            PutDescriptor(m, 0x8018, 0x20000, 0xFFFFF, 0x93, 0x8);  // data, 16-bit, 4 GiB
            m.cpu.gdtr_limit = 0x1F;
            m.cpu.regs[4] = 0x30100;
            m.cpu.regs[5] = 0;
            m.cpu.regs[6] = 0x18;
            m.cpu.regs[7] = m.cpu.seg[SEG_SS].selector;
        });
        t.a.cpu.dynarec->compile_threshold = 3;
        t.Each([](InterpMachine& m) { m.cpu.regs[3] = 200; });
        t.Place(loop);
        RunLoopToItsHalt(t, slice, false, 0);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        EXPECT_EQ(t.b.cpu.regs[3], 0u) << "every pass ran";
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
        EXPECT_GT(t.a.cpu.dynarec->pentium_stack_grouped, 0u) << "no group was made";
    }
}

namespace {

// A twin of flat 32-bit code compiling after three arrivals, for each fully
// timed 486 loop and for slices of up to 6 and up to 300 cycles, traced by
// the case's name, handed to `run` with its slice bound.
template <class Run>
void ForEachTimed486Walk(const char* what, Run&& run) {
    for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kFlat32, 4, timing);
            t.a.cpu.dynarec->compile_threshold = 3;
            run(t, slice);
        }
    }
}

}  // namespace

// A fully timed 486 run's push group in flat 32-bit code whose slots walk
// from the plain RAM past its end (the video page at 40000h in these
// machines, or that page made another kind): the check before each push
// finds the slot's host address itself, straight from RAM below the end,
// and past it through the host tables, where the push's own refusals (a
// page without host memory to write, the slot's wrap past 4 GiB) still
// leave with SP and the cycles as the interpreter leaves them. Word pushes
// among dword ones, and the page turning kind under the running blocks.
TEST(DynarecPushRuns, PushGroupsWalkingPastThePlainRamMatchTheInterpreter) {
    // push eax ; push ebx ; push edx ; add esp,16: each pass 4 bytes up.
    const Bytes up = {0x50, 0x53, 0x52, 0x83, 0xC4, 0x10};
    // push eax ; push bx ; push bx ; push edx ; add esp,16: word slots between.
    const Bytes words = {0x50, 0x66, 0x53, 0x66, 0x53, 0x52, 0x83, 0xC4, 0x10};
    // push eax ; push ebx ; push edx ; add esp,8: each pass 4 bytes down.
    const Bytes down = {0x50, 0x53, 0x52, 0x83, 0xC4, 0x08};
    struct Case {
        const char* what;
        const Bytes* body;
        uint32_t esp;
        uint8_t kind;             // page 40h's
        bool turning;             // page 40h turns plain RAM and back between rounds
        uint32_t compiled = 600;  // instructions the blocks ran at least
    };
    const Case cases[] = {
        {"onto a page of plain RAM past the end", &up, 0x3FF80, PAGE_KIND_DRAM, false},
        {"onto the video page", &up, 0x3FF80, PAGE_KIND_VIDEO, false},
        {"onto a ROM page", &up, 0x3FF80, PAGE_KIND_ROM, false},
        {"word pushes onto a page of plain RAM past the end", &words, 0x3FF80, PAGE_KIND_DRAM, false},
        {"onto a page turning plain RAM and video", &up, 0x3FF80, PAGE_KIND_VIDEO, true},
        {"down through 0 past 4 GiB", &down, 0x200, PAGE_KIND_VIDEO, false, 200},
    };
    uint64_t handed = 0;
    for (const Case& c : cases) {
        ForEachTimed486Walk(c.what, [&](Twin& t, uint32_t slice) {
            t.Place(CountedLoopOf(*c.body, 300, false, true));
            MapPageKind(t, 0x40, c.kind);
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[0] = 0x11223344;
                m.cpu.regs[3] = 0x55667788;
                m.cpu.regs[2] = 0x99AABBCC;
                m.cpu.regs[4] = c.esp;
            });
            if (c.turning)
                RunTurningAPageKind(t, 0x40, PAGE_KIND_DRAM, slice);
            else
                RunLoopToItsHalt(t, slice, false, 0);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
            EXPECT_EQ(t.a.cpu.regs[1], 0u) << "every pass ran";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, c.compiled) << "the loop ran compiled";
            handed += t.a.cpu.dynarec->timed_run_pushes_handed;
        });
    }
    EXPECT_GT(handed, 0u) << "no push's check found its slot's host address";
}

// Pops and RETs of a fully timed 486 run in flat 32-bit code whose slots
// walk from the plain RAM past its end (the video page at 40000h in these
// machines, or that page made another kind): the check before each finds
// the slot's host address itself, straight from RAM below the end, and past
// it through the host tables, where the form's own refusals (a page without
// host memory to read) still leave with ESP and the cycles as the
// interpreter leaves them. Word pops among dword ones; a RET right after a
// push, which takes the push's proof of its slot, and one after a register
// form, which tests its slot's alignment itself (with ESP 2 mod 4 those
// slots, one across the plain RAM's end among them, go one by one). Also:
// the page turning kind under the running blocks between rounds, a RET
// whose target lies past CS's limit from its 151st pass on (#GP at the RET,
// which must leave its slot on the stack), paging turned on after some
// passes with the page past the end not present (#PF at the first slot
// there), interrupts taken.
TEST(DynarecPushRuns, PopsAndReturnsWalkingPastThePlainRamMatchTheInterpreter) {
    // sub esp,8 ; pop eax ; pop ebx ; pop edx: each pass 4 bytes up.
    const Bytes pops = {0x83, 0xEC, 0x08, 0x58, 0x5B, 0x5A};
    // sub esp,8 ; pop eax ; pop bx ; pop bx ; pop edx: word slots between.
    const Bytes words = {0x83, 0xEC, 0x08, 0x58, 0x66, 0x5B, 0x66, 0x5B, 0x5A};
    // call $+5 ; pop edx ; add edx,6 ; push edx ; ret ; add esp,4: the RET
    // goes to the ADD after it, each pass 4 bytes up.
    const Bytes pushed = {0xE8, 0, 0, 0, 0, 0x5A, 0x83, 0xC2, 0x06, 0x52, 0xC3, 0x83, 0xC4, 0x04};
    // The same with mov eax,ebx between the push and the RET.
    const Bytes alone = {0xE8, 0, 0, 0, 0, 0x5A, 0x83, 0xC2, 0x08, 0x52, 0x89, 0xD8, 0xC3, 0x83, 0xC4, 0x04};
    // call $+5 ; pop edx ; add edx,21 ; cmp ecx,150 ; sbb eax,eax ;
    // and eax,10000h ; add edx,eax ; push edx ; ret ; add esp,4: from the
    // 151st pass on the RET's target lies 64 KiB past the ADD after it.
    const Bytes far_pushed = {0xE8, 0,    0,    0,    0,    0x5A, 0x83, 0xC2, 21,   0x81, 0xF9, 150,  0,    0,   0,
                              0x19, 0xC0, 0x25, 0x00, 0x00, 0x01, 0x00, 0x01, 0xC2, 0x52, 0xC3, 0x83, 0xC4, 0x04};
    // The same with mov ebx,eax between the push and the RET.
    const Bytes far_alone = {0xE8, 0,    0,    0,    0,    0x5A, 0x83, 0xC2, 23,   0x81, 0xF9,
                             150,  0,    0,    0,    0x19, 0xC0, 0x25, 0x00, 0x00, 0x01, 0x00,
                             0x01, 0xC2, 0x52, 0x89, 0xC3, 0xC3, 0x83, 0xC4, 0x04};
    enum class Between { kNothing, kTurning, kLimit, kPaging, kInterrupts };
    struct Case {
        const char* what;
        const Bytes* body;
        uint32_t esp;
        uint8_t kind;  // page 40h's
        Between between = Between::kNothing;
    };
    const Case cases[] = {
        {"pops onto a page of plain RAM past the end", &pops, 0x3FF80, PAGE_KIND_DRAM},
        {"pops onto the video page", &pops, 0x3FF80, PAGE_KIND_VIDEO},
        {"pops onto a ROM page", &pops, 0x3FF80, PAGE_KIND_ROM},
        {"word pops onto a page of plain RAM past the end", &words, 0x3FF80, PAGE_KIND_DRAM},
        {"pops onto a page turning plain RAM and video", &pops, 0x3FF80, PAGE_KIND_VIDEO, Between::kTurning},
        {"pops, paging turned on, the page past the end not present", &pops, 0x3FC00, PAGE_KIND_DRAM, Between::kPaging},
        {"pops taking interrupts", &pops, 0x3FF80, PAGE_KIND_VIDEO, Between::kInterrupts},
        {"RETs after a push onto a page of plain RAM past the end", &pushed, 0x3FF80, PAGE_KIND_DRAM},
        {"RETs after a push onto the video page", &pushed, 0x3FF80, PAGE_KIND_VIDEO},
        {"RETs after a register form onto the video page", &alone, 0x3FF80, PAGE_KIND_VIDEO},
        {"RETs after a register form, slots across the plain RAM's end", &alone, 0x3FF82, PAGE_KIND_VIDEO},
        {"RETs after a register form onto a page turning plain RAM and ROM", &alone, 0x3FF80, PAGE_KIND_ROM,
         Between::kTurning},
        {"RETs after a push, a target past CS's limit", &far_pushed, 0x3FC00, PAGE_KIND_DRAM, Between::kLimit},
        {"RETs after a register form, a target past CS's limit", &far_alone, 0x3FC00, PAGE_KIND_DRAM, Between::kLimit},
        {"RETs after a register form taking interrupts", &alone, 0x3FF80, PAGE_KIND_DRAM, Between::kInterrupts},
    };
    constexpr uint8_t kVector = 0x1E;
    constexpr uint32_t kPageTable = 0x181000;  // SetFlatPaged's
    uint64_t pops_handed = 0, returns_handed = 0;
    for (const Case& c : cases) {
        ForEachTimed486Walk(c.what, [&](Twin& t, uint32_t slice) {
            const Bytes code = CountedLoopOf(*c.body, 300, false, true);
            t.Place(code);
            MapPageKind(t, 0x40, c.kind);
            // (The counting handler's gate among the fault handler's, which
            // takes #GP too.)
            CountingInterruptHandler(t, true, kVector);
            t.Each([&](InterpMachine& m) {
                std::memcpy(m.Ram() + 0x9000 + 8 * 13, m.Ram() + 0x9000 + 8 * 14, 8);
                m.cpu.regs[0] = 0x11223344;
                m.cpu.regs[3] = 0x55667788;
                m.cpu.regs[2] = 0x99AABBCC;
                m.cpu.regs[4] = c.esp;
                if (c.between == Between::kInterrupts) m.cpu.eflags |= EFLAGS_IF;
                if (c.between == Between::kLimit) {
                    // (The loop's bytes lie well within it.)
                    m.cpu.seg[SEG_CS].limit = 0x2FFFF;
                    m.cpu.OnCodeSegmentChanged();
                }
            });
            // The RET's offset: past the loop's count and the forms before it.
            const uint32_t ret_at = t.a.cpu.eip + 5 + uint32_t(c.body->size()) - 4;
            const auto paging_on = [&](InterpMachine& m) {
                const uint32_t absent = 0x40000 | 6;
                std::memcpy(m.Ram() + kPageTable + (0x40000 >> 12) * 4, &absent, 4);
                m.cpu.WriteCr0(m.cpu.cr0 | CR0_PG);
                m.cpu.FlushTlb();
                m.cpu.fetch.length = 0;
            };
            if (c.between == Between::kTurning) {
                RunTurningAPageKind(t, 0x40, PAGE_KIND_DRAM, slice);
            } else if (c.between == Between::kInterrupts) {
                RunTakingInterrupts(t, slice, kVector);
            } else if (c.between == Between::kPaging) {
                // Passes compiled with paging off first.
                t.RunAndCompare(slice == 6 ? 200 : 10, slice);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_LT(t.b.cpu.regs[4], 0x3FFF0u) << "paging turned on before the walk reaches the end";
                t.Each(paging_on);
                RunLoopToItsHalt(t, slice, false, 0);
            } else {
                RunLoopToItsHalt(t, slice, false, 0);
            }
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
            if (c.between == Between::kLimit || c.between == Between::kPaging) {
                // The fault's handler halts; the frame holds the faulting EIP
                // past its error code.
                EXPECT_EQ(t.b.cpu.eip, 0x8804u) << "halted in the fault's handler";
                uint32_t faulted = 0;
                std::memcpy(&faulted, t.b.Ram() + t.b.cpu.regs[4] + 4, 4);
                if (c.between == Between::kLimit) {
                    EXPECT_EQ(faulted, ret_at) << "#GP at the RET";
                    // (Below the frame, the target the RET refused.)
                    uint32_t target = 0;
                    std::memcpy(&target, t.b.Ram() + t.b.cpu.regs[4] + 16, 4);
                    EXPECT_EQ(target, ret_at + 1 + 0x10000) << "the RET's slot left on the stack";
                } else {
                    EXPECT_EQ(t.b.cpu.cr2 & ~0xFFFu, 0x40000u) << "#PF on the page past the end";
                }
            } else {
                EXPECT_EQ(t.a.cpu.regs[1], 0u) << "every pass ran";
            }
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u) << "the loop ran compiled";
            pops_handed += t.a.cpu.dynarec->timed_run_pops_handed;
            returns_handed += t.a.cpu.dynarec->timed_run_returns_handed;
        });
    }
    EXPECT_GT(pops_handed, 0u) << "no pop's check found its slot's host address";
    EXPECT_GT(returns_handed, 0u) << "no RET's check found its slot's host address";
}

// Pushes and a MOV of a fully timed 486 run in flat 32-bit code with paging
// off that store into the loop's own bytes, writing back the bytes already
// there (so the block stays and is entered again on every pass): each such
// store leaves the block after it, through a way out laid with the block's
// cold code, with the waits, the cycles, the slice's count and EIP as the
// interpreter leaves them. The store first and later in its run, in a
// looping run and a straight one, with the run's wait total held (three
// accesses before its last member) and not, the waits of plain RAM known
// to the run (its end at the video page) and looked up, interrupts taken.
TEST(DynarecPushRuns, StoresIntoTheLoopsOwnBytesLeaveAsTheInterpreter) {
    // Each body starts `mov esp,S` (or `mov edi,S`); the stores write the
    // body's first bytes: S is its address plus 4 bytes a push. (The
    // interrupts' frames go to the stack the MOV's run leaves alone.)
    struct Case {
        const char* what;
        Bytes body;
        unsigned pushes;  // 0: the MOV stores ESI at EDI
        bool interrupts = false;
    };
    // (mov ebx,es or mov edi,es ends a straight run.)
    const Case cases[] = {
        {"two pushes of a looping run", {0xBC, 0, 0, 0, 0, 0x50, 0x53, 0x01, 0xC2}, 2},
        {"a push in the middle of a straight run", {0xBC, 0, 0, 0, 0, 0x50, 0x01, 0xC2, 0x8C, 0xC3}, 1},
        {"a push first in its run", {0xBC, 0, 0, 0, 0, 0x8C, 0xC3, 0x50, 0x01, 0xC2, 0x8C, 0xC3}, 1},
        {"a push after a register form", {0xBC, 0, 0, 0, 0, 0x01, 0xC2, 0x50, 0x8C, 0xC3}, 1},
        {"three pushes of a run holding its wait total",
         {0xBC, 0, 0, 0, 0, 0x50, 0x53, 0x56, 0x01, 0xC2, 0x8C, 0xC7},
         3},
        {"a MOV in the middle of a run", {0xBF, 0, 0, 0, 0, 0x89, 0x37, 0x01, 0xC2, 0x8C, 0xC3}, 0},
        {"a MOV in the middle of a run taking interrupts",
         {0xBF, 0, 0, 0, 0, 0x89, 0x37, 0x01, 0xC2, 0x8C, 0xC3},
         0,
         true},
    };
    constexpr uint8_t kVector = 0x1E;
    for (const Case& c : cases) {
        ForEachTimed486Walk(c.what, [&](Twin& t, uint32_t slice) {
            // (The body lies past the loop's `mov ecx,passes`.)
            const uint32_t at = t.CodeAddress(), body_at = at + 5;
            Bytes body = c.body;
            const uint32_t s = body_at + 4 * c.pushes;
            for (unsigned i = 0; i < 4; ++i) body[1 + i] = uint8_t(s >> (8 * i));
            const Bytes code = CountedLoopOf(body, 300, false, true);
            t.Place(code);
            // (The plain RAM then ends at the video page, 40000h.)
            MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
            if (c.interrupts) CountingInterruptHandler(t, true, kVector);
            t.Each([&](InterpMachine& m) {
                // The j-th push's slot holds the body's bytes 4 (pushes - 1 - j) on.
                const uint8_t order[] = {0, 3, 6};
                for (unsigned j = 0; j < c.pushes; ++j) m.cpu.regs[order[j]] = Little(body, 4 * (c.pushes - 1 - j), 4);
                if (!c.pushes) m.cpu.regs[6] = Little(body, 0, 4);
                m.cpu.regs[2] = 0;
                if (c.interrupts) m.cpu.eflags |= EFLAGS_IF;
            });
            RunLoopToItsHalt(t, slice, c.interrupts, kVector);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.a.cpu.regs[1], 0u) << "every pass ran";
            EXPECT_TRUE(std::equal(code.begin(), code.end(), t.b.Ram() + at)) << "the code unchanged";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
            if (c.interrupts) {
                EXPECT_GT(t.b.cpu.regs[5], 0u) << "no interrupt was taken";
            }
        });
    }
}
