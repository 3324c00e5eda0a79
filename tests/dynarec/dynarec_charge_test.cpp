// The code-fetch charge of compiled code with paging on: when the
// translation cache has lost the code's page, the charge walks the page
// tables as the interpreter's does, so a guest that remaps its running code
// page (same bytes, another physical page, no INVLPG) is charged for the
// page it now runs from: other cache lines, another DRAM row, another kind
// of memory.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>
#include <random>

#include "dynarec_twin.h"

namespace {

// The stack at SS base ss_base (in real mode; the flat modes' SS is at 0)
// and SP sp, and CX the loop count.
void SetStackAndCount(InterpMachine& m, Mode mode, uint32_t ss_base, uint32_t sp, uint32_t count) {
    if (mode == Mode::kReal) {
        m.cpu.seg[SEG_SS].selector = uint16_t(ss_base >> 4);
        m.cpu.seg[SEG_SS].base = ss_base;
    }
    m.cpu.regs[1] = count;
    m.cpu.regs[4] = sp;
}

// A case of a test run in one mode under one timing model.
struct ModeCase {
    const char* what;
    Mode mode;
    Timing timing;
};

// The 486's loops in the modes the charges below differ in: fully timed
// with its cache in real, flat and paged modes, without it, cycle tables.
const ModeCase k486Loops[] = {
    {"real mode", Mode::kReal, Timing::kFull486Cached},
    {"flat 32-bit", Mode::kFlat32, Timing::kFull486Cached},
    {"paged 32-bit", Mode::kPaged32, Timing::kFull486Cached},
    {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486},
    {"flat 32-bit, 486 cycle tables", Mode::kFlat32, Timing::kCycles486},
};

// Ends a loop body with its closing jump: jnz to the body's start ; hlt.
void CloseLoop(Bytes& code) {
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);
}

// The same on a stack at SS base ss_base and SP sp (SetStackAndCount).
struct StackCase {
    const char* what;
    Mode mode;
    Timing timing;
    uint32_t ss_base, sp;
};

// Runs the twins' loop in slices of up to slice_cycles cycles, compared
// after each, and checks that it ran to its end, compiled.
// In real mode the data the tests address directly lies at 3F000h (DS 3F00h).
void DataSegmentAt3F000(InterpMachine& m, Mode mode) {
    if (mode != Mode::kReal) return;
    m.cpu.seg[SEG_DS].selector = 0x3F00;
    m.cpu.seg[SEG_DS].base = 0x3F000;
}

void RunLoopToItsEnd(Twin& t, int slices, uint32_t slice_cycles, uint64_t compiled = 500) {
    t.RunAndCompare(slices, slice_cycles);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, compiled) << "the loop ran compiled";
}

TEST(DynarecCharge, CodePageRemappedUnderARunningBlockIsChargedFromItsNewPage) {
    struct Case {
        const char* what;
        Timing timing;
        int family;
    };
    const Case cases[] = {
        {"486 fully timed with its cache", Timing::kFull486Cached, 4},
        {"486 fully timed", Timing::kFull486, 4},
        {"386 bus timing", Timing::kBus386, 3},
    };
    // The loop rewrites the table entry of its own page (0x20) to point at
    // 0x300000 and 0x20000 in turn (both hold the loop; the first is BIOS
    // ROM above the RAM, priced as ROM), then reads linear 0x220000, whose
    // translation-cache slot is the code page's. The register forms begin
    // the loop, where the prefetch queue is empty after the jump, so their
    // fetch is priced by the page's kind.
    const Bytes code = {0x31, 0xC8,  // xor eax, ecx
                        0x01, 0xD5,  // add ebp, edx
                        0x01, 0xD5,  // add ebp, edx
                        0x89, 0x03,  // mov [ebx], eax
                        0x8B, 0x16,  // mov edx, [esi]
                        0x4F,        // dec edi
                        0x75, 0xF3,  // jnz back to the start
                        0xF4};       // hlt
    for (const Case& c : cases) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(Mode::kPaged32, c.family, c.timing);
            t.Place(code);
            std::vector<std::unique_ptr<uint8_t[]>> roms;
            t.Each([&](InterpMachine& m) {
                roms.emplace_back(new uint8_t[0x1000]());
                std::memcpy(roms.back().get() + 0x000, code.data(), code.size());
                m.bus.AddRegion(kRegionSystemBios, "ROM", roms.back().get(), nullptr, 0x1000, 0x300000,
                                MemoryRegion::kReadable | MemoryRegion::kMapped);
                m.cpu.SyncMemoryMap();
                const uint32_t data_pte = 0x50000 | 7;
                std::memcpy(m.Ram() + 0x181000 + 0x220 * 4, &data_pte, 4);
                Cpu& cpu = m.cpu;
                cpu.regs[0] = 0x300007;             // the other page first
                cpu.regs[1] = 0x300007 ^ 0x20007;   // toggles between the two
                cpu.regs[3] = 0x181000 + 0x20 * 4;  // the code page's table entry
                cpu.regs[6] = 0x220000;
                cpu.regs[7] = 300;
            });
            t.RunAndCompare(slice == 5 ? 4000 : 200, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
        }
    }
}

// Register forms charged in the block itself: an address formed from a
// register the instruction before wrote costs the 486 a cycle, and
// instructions straddling a cache line check both lines.
TEST(DynarecCharge, InlineChargesCountInterlocksAndEveryCodeLine) {
    const ModeCase cases[] = {
        {"flat 32-bit, 486 fully timed with its cache", Mode::kFlat32, Timing::kFull486Cached},
        {"real mode, 486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486},
    };
    // Each LEA forms its address from the register the instruction before
    // wrote (BX after INC BX, EAX after the LEA into EAX); the 3-byte forms
    // cross the 16-byte lines here and there.
    Bytes code = {0x90, 0x43};  // nop; inc bx / ebx
    for (int i = 0; i < 5; ++i)
        code.insert(code.end(), {0x8D, 0x47, 0x08,      // lea ax, [bx+8] / eax, [edi+8]
                                 0x8D, 0x70, 0x01});    // lea si, [bx+si+1] / esi, [eax+1]
    code.insert(code.end(), {0x49, 0x75, 0xDE, 0xF4});  // dec cx / ecx; jnz to the inc; hlt
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Twin t(c.mode, 4, c.timing);
        t.Place(code);
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 200; });
        t.RunAndCompare(3000, 6);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
    }
}

// Memory forms and conditional jumps charged in the block itself: operand
// reads and writes add their waits, a misaligned operand its cycles, a
// branch its taken or not-taken count (and a taken one moves the waits into
// the step); with paging on the operand's and the code's pages come from the
// translation cache (the code's from the last walk when an operand on a
// page sharing its slot evicts it on every pass). Operands on a page the
// modelled cache does not hold are charged by the loop's call.
TEST(DynarecCharge, MemoryFormsAndBranchesChargedInlineMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Timing timing;
        uint32_t di, si;  // the written operand (odd: misaligned every other pass) and the read one
    };
    const Case cases[] = {
        {"real mode, 486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached, 0x301, 0x200},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 0x301, 0x200},
        {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486, 0x301, 0x200},
        {"flat 32-bit, 486 fully timed with its cache", Mode::kFlat32, Timing::kFull486Cached, 0x30101, 0x31000},
        {"flat 32-bit, operand on an uncached page", Mode::kFlat32, Timing::kFull486Cached, 0x40101, 0x31000},
        {"paged 32-bit, 486 fully timed with its cache", Mode::kPaged32, Timing::kFull486Cached, 0x30101, 0x31000},
        {"paged 32-bit, read evicting the code page's translation", Mode::kPaged32, Timing::kFull486Cached, 0x30101,
         0x220000},
        {"paged 32-bit, operands on swapped pages", Mode::kPaged32, Timing::kFull486Cached, 0x40101, 0x31000},
        {"paged 32-bit, 486 cycle tables", Mode::kPaged32, Timing::kCycles486, 0x30101, 0x220000},
    };
    for (const Case& c : cases) {
        // The same bytes with 16-bit ([di], [si]) or 32-bit ([edi], [esi]) operands.
        const bool wide = Is32(c.mode);
        const uint8_t at_di = wide ? 0x07 : 0x05, at_si = wide ? 0x06 : 0x04;
        const Bytes code = {0x47,                         // inc di
                            0x03, at_di,                  // add ax, [di]
                            0x11, uint8_t(0x10 | at_di),  // adc [di], dx
                            0x88, uint8_t(0x40 | at_di),
                            0x03,                         // mov [di+3], al
                            0x03, uint8_t(0x10 | at_si),  // add dx, [si]
                            0x3B, at_di,                  // cmp ax, [di]
                            0x72, 0x01,                   // jc over the inc
                            0x40,                         // inc ax
                            0x49,                         // dec cx
                            0x75, 0xEE,                   // jnz to the start
                            0xF4};                        // hlt
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            if (c.mode == Mode::kPaged32) t.Place(code, 0x51000 + (t.CodeAddress() & 0xFFF));
            t.Each([&](InterpMachine& m) {
                if (c.mode == Mode::kPaged32) {
                    // Linear 0x31000 is the uncached page and 0x40000 plain
                    // memory: the charge must price the physical page.
                    // The code's page lies at 0x51000.
                    const uint32_t ptes[][2] = {{0x220, 0x50007}, {0x31, 0x40007}, {0x40, 0x31007}, {0x20, 0x51007}};
                    for (const auto& p : ptes) std::memcpy(m.Ram() + 0x181000 + p[0] * 4, &p[1], 4);
                }
                m.cpu.regs[1] = 150;
                m.cpu.regs[6] = c.si;
                m.cpu.regs[7] = c.di;
            });
            t.RunAndCompare(slice == 6 ? 4000 : 200, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
        }
    }
}

// PUSH, POP, CALL and RET charged in the block from their facts: one
// access to the stack at SS:ESP after the instruction (less the width for a
// pop), wrapped to 16 bits on a 16-bit stack, a misaligned stack's cycles,
// and CALL and RET as jumps (the whole waits go into the step). Stacks
// beside the uncached page catch an operand address that is off by the
// width or not wrapped: there the call pushes its return address just
// below plain memory (at the top of the 16-bit stack).
TEST(DynarecCharge, StackFormsChargedInlineMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Timing timing;
        uint32_t ss_base, sp;
    };
    const Case cases[] = {
        {"real mode, misaligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF1},
        {"real mode, stack wrapping into the uncached page", Mode::kReal, Timing::kFull486Cached, 0x31000, 4},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 0x30000, 0x0FF1},
        {"flat 32-bit, misaligned stack", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38001},
        {"flat 32-bit, stack just above the uncached page", Mode::kFlat32, Timing::kFull486Cached, 0, 0x41008},
        {"paged 32-bit, misaligned stack", Mode::kPaged32, Timing::kFull486Cached, 0, 0x38001},
    };
    // push ax; push bx; 14 NOPs; call sub (on the next cache line); pop bx;
    // pop ax; dec cx; jnz to the start; hlt; and 16 KB on (its line shares
    // the call's cache slot, so each call and return fills a line), sub:
    // push si; add si, ax; pop di; ret
    Bytes narrow = {0x50, 0x53}, wide = {0x50, 0x53};
    narrow.insert(narrow.end(), 14, 0x90);
    wide.insert(wide.end(), 14, 0x90);
    narrow.insert(narrow.end(), {0xE8, 0x06, 0x40, 0x5B, 0x58, 0x49, 0x75, 0xE8, 0xF4});
    wide.insert(wide.end(), {0xE8, 0x06, 0x40, 0x00, 0x00, 0x5B, 0x58, 0x49, 0x75, 0xE6, 0xF4});
    const Bytes sub = {0x56, 0x01, 0xC6, 0x5F, 0xC3};
    for (const Case& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            const Bytes& caller = Is32(c.mode) ? wide : narrow;
            t.Place(sub, t.CodeAddress() + 0x4000 + uint32_t(caller.size()));
            t.Place(caller);
            t.Each([&](InterpMachine& m) { SetStackAndCount(m, c.mode, c.ss_base, c.sp, 150); });
            t.RunAndCompare(slice == 6 ? 8000 : 600, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
        }
    }
}

// A CALL, a RET, or a JMP through memory or a register, as the last member
// of a 486 straight run: the run checks the slot or the table's entry before
// it (aligned, on a page the run times by its waits alone), adds that
// access's waits and folds the whole waits into the jump's step, as the
// jump's own charge does. A dispatch loop through a table whose handlers end
// in a JMP through a register and in a CALL of a routine ending in RET: the table
// and the stack in plain memory, the table on the uncached page or its
// entries misaligned, the stack on the uncached page, right above it or misaligned, the
// table's first two entries swapped between rounds; in the 486 loops and
// modes, with blocks that end at the CALL and the RET and with blocks that
// go on through them, slices of 1-6 and of up to 300 cycles, compared with
// the interpreter after each.
//   top: mov eax,esi ; and eax,3 ; inc esi ; jmp [ebx+eax*4]
//   h0: add edx,esi ; dec ecx ; jnz top ; hlt
//   h1: xor edx,esi ; dec ecx ; jnz top ; hlt
//   h2: xor edx,ecx ; call sub ; dec ecx ; jnz top ; hlt
//   h3: mov edi,h0 ; add edx,ecx ; jmp edi
//   sub: add edx,esi ; rol edx,1 ; ret
// (16-bit code: top: mov di,si ; and di,3 ; shl di,1 ; inc si ; jmp [bx+di].)
TEST(DynarecCharge, ComputedJumpsEndingStraightRunsMatchTheInterpreter) {
    struct Place {
        const char* what;
        uint32_t table;        // linear (DS at 3F000h in real mode)
        uint32_t ss_base, sp;  // real mode; flat code: ESP = ss_base + sp
        bool swap;             // the table's first two entries swapped between rounds
        bool in_run;           // the transfers end runs in the fully timed loop with the cache
    } const places[] = {
        {"table and stack in plain memory", 0x3F100, 0x30000, 0x0FF0, false, true},
        {"the table's entries swapped between rounds", 0x3F100, 0x30000, 0x0FF0, true, true},
        {"table on the uncached page", 0x40100, 0x30000, 0x0FF0, false, false},
        {"table misaligned", 0x3F101, 0x30000, 0x0FF0, false, false},
        {"stack on the uncached page", 0x3F100, 0x40000, 0x0800, false, false},
        // (A push's slot is below SP: on the uncached page.)
        {"stack right above the uncached page", 0x3F100, 0x40000, 0x1000, false, false},
        {"stack misaligned", 0x3F100, 0x30000, 0x0FF1, false, false},
    };
    const auto jnz_top = [](Bytes& code) {
        code.push_back(0x75);
        code.push_back(uint8_t(-int(code.size() + 1)));
        code.push_back(0xF4);
    };
    uint64_t calls = 0, returns = 0, jumps = 0;
    // (With blocks that go on through the CALL into sub and back, and with
    // blocks that end at the CALL and at the RET, which the counts are of.)
    for (const bool follow : {false, true})
        for (const ModeCase& c : k486Loops) {
            const bool wide = Is32(c.mode);
            for (const Place& place : places) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << place.what << ", slices up to " << slice
                                                    << (follow ? ", through the call" : ""));
                    Twin t(c.mode, 4, c.timing);
                    t.a.cpu.dynarec->follow_calls = follow;
                    const uint32_t ip = t.a.cpu.eip;
                    Bytes code = wide ? Bytes{0x89, 0xF0, 0x83, 0xE0, 0x03, 0x46, 0xFF, 0x24, 0x83}
                                      : Bytes{0x89, 0xF7, 0x83, 0xE7, 0x03, 0xD1, 0xE7, 0x46, 0xFF, 0x21};
                    uint32_t handler[4];
                    handler[0] = uint32_t(code.size());
                    code.insert(code.end(), {0x01, 0xF2, 0x49});
                    jnz_top(code);
                    handler[1] = uint32_t(code.size());
                    code.insert(code.end(), {0x31, 0xF2, 0x49});
                    jnz_top(code);
                    handler[2] = uint32_t(code.size());
                    code.insert(code.end(), {0x31, 0xCA});
                    // (call sub: its displacement below, once sub's place is known.)
                    const uint32_t call_at = uint32_t(code.size());
                    code.insert(code.end(), wide ? 5 : 3, 0);
                    code[call_at] = 0xE8;
                    code.push_back(0x49);
                    jnz_top(code);
                    handler[3] = uint32_t(code.size());
                    code.push_back(0xBF);
                    for (uint32_t k = 0; k < (wide ? 4u : 2u); ++k)
                        code.push_back(uint8_t((ip + handler[0]) >> (8 * k)));
                    code.insert(code.end(), {0x01, 0xCA, 0xFF, 0xE7});
                    const uint32_t sub = uint32_t(code.size());
                    code.insert(code.end(), {0x01, 0xF2, 0xD1, 0xC2, 0xC3});
                    const uint32_t displacement = sub - (call_at + (wide ? 5 : 3));
                    std::memcpy(&code[call_at + 1], &displacement, wide ? 4 : 2);
                    t.Place(code);
                    const auto write_table = [&](InterpMachine& m, bool swapped) {
                        for (uint32_t k = 0; k < 4; ++k) {
                            const uint32_t target = ip + handler[swapped && k < 2 ? 1 - k : k];
                            std::memcpy(m.Ram() + place.table + k * (wide ? 4 : 2), &target, wide ? 4 : 2);
                        }
                    };
                    t.Each([&](InterpMachine& m) {
                        DataSegmentAt3F000(m, c.mode);
                        write_table(m, false);
                        m.cpu.regs[3] = wide ? place.table : place.table - 0x3F000;
                        m.cpu.regs[6] = 0;
                        SetStackAndCount(m, c.mode, place.ss_base, wide ? place.ss_base + place.sp : place.sp, 200);
                    });
                    for (int round = 0; round < 20 && !t.b.cpu.halted; ++round) {
                        t.RunAndCompare(slice == 6 ? 20 : 2, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        if (place.swap) t.Each([&](InterpMachine& m) { write_table(m, round % 2 == 0); });
                    }
                    RunLoopToItsEnd(t, slice == 6 ? 8000 : 600, slice, 400);
                    ASSERT_FALSE(HasFatalFailure());
                    if (!follow && place.in_run && c.mode != Mode::kPaged32 && c.timing == Timing::kFull486Cached &&
                        slice == 300) {
                        calls += t.a.cpu.dynarec->timed_run_calls;
                        returns += t.a.cpu.dynarec->timed_run_returns;
                        jumps += t.a.cpu.dynarec->timed_run_computed_jumps;
                    }
                }
            }
        }
    EXPECT_GT(calls, 0u) << "no run ended in a CALL";
    EXPECT_GT(returns, 0u) << "no run ended in a RET";
    EXPECT_GT(jumps, 0u) << "no run ended in a JMP through a register or memory";
}

// Segment register loads compiled in real mode (whose routines refuse the
// other modes) are charged from their facts with the real-mode count: MOV
// ES from a register (which opens the interrupt shadow, so the block ends
// after it) and from memory, beside stores through ES into plain memory and
// the uncached page.
// POP DS and MOV ES in a block made in real mode, the block reached again
// in protected mode (the same code at the same linear address, the selector
// the code loads a data segment of the table at another base) and then in
// real mode once more: the block's pop is charged in line with the count of
// the mode it was made in and its MOV loads in line as real mode does, so
// in the other mode both leave the load to the ordinary dispatch; each
// phase stays in step with the interpreter. The second fixture does the
// same with LES and LDS (their pointer at DS:SI, written anew each phase
// where that mode's loads of DS find it) and POP ES, which blocks made outside
// protected mode emit in line.
TEST(DynarecCharge, SegmentLoadsReachedInAnotherModeKeepThatModesLoadAndCount) {
    const struct {
        const char* name;
        Bytes code;
    } fixtures[] = {{"POP DS and MOV ES",
                     {0x1E,              // 0: push ds
                      0x43,              // 1: inc bx
                      0x1F,              // 2: pop ds
                      0x8C, 0xD8,        // 3: mov ax,ds
                      0x8E, 0xC0,        // 5: mov es,ax
                      0x26, 0x00, 0x1D,  // 7: add es:[di],bl (in the shadow)
                      0x49,              // 10: dec cx
                      0x75, 0xF3,        // 11: jnz 0
                      0xF4}},            // 13: hlt
                    {"LES, LDS and POP ES",
                     {0x1E,              // 0: push ds
                      0xBE, 0x00, 0x02,  // 1: mov si,200h
                      0xC4, 0x3C,        // 4: les di,[si]
                      0x26, 0x00, 0x1D,  // 6: add es:[di],bl
                      0xC5, 0x34,        // 9: lds si,[si] (its own address register)
                      0x43,              // 11: inc bx
                      0x07,              // 12: pop es (the DS pushed)
                      0x06,              // 13: push es
                      0x1F,              // 14: pop ds
                      0x49,              // 15: dec cx
                      0x75, 0xEE,        // 16: jnz 0
                      0xF4}}};           // 18: hlt
    for (const auto& fixture : fixtures) {
        for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                Twin t(Mode::kReal, 4, timing);
                t.Place(fixture.code);
                const uint32_t start = t.a.cpu.eip;
                t.Each([](InterpMachine& m) {
                    // Selector 2000h: a data segment at 24000h (20000h in real mode).
                    PutDescriptor(m, 0x5F000 + 0x2000, 0x24000, 0xFFFF, 0x93, 0);
                    m.cpu.gdtr_base = 0x5F000;
                    m.cpu.gdtr_limit = 0x2007;
                });
                for (const bool protected_mode : {false, true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << fixture.name << ", loop " << int(timing) << ", slices up to " << slice
                                 << " cycles, " << (protected_mode ? "protected" : "real") << " mode");
                    t.Each([&](InterpMachine& m) {
                        SwitchRealOrProtected(m, protected_mode);
                        m.cpu.eip = start;
                        m.cpu.halted = 0;
                        m.cpu.regs[1] = 60;
                        // The far pointer 2000:0300 at offset 200h, through DS
                        // as it is now and as selector 2000h loads it in this
                        // mode.
                        for (const uint32_t base : {m.cpu.seg[SEG_DS].base, protected_mode ? 0x24000u : 0x20000u}) {
                            m.Poke16(base + 0x200, 0x0300);
                            m.Poke16(base + 0x202, 0x2000);
                        }
                    });
                    const uint64_t before = t.a.cpu.dynarec->block_instructions;
                    RunLoopToItsEnd(t, slice == 6 ? 3000 : 300, slice, 0);
                    if (HasFatalFailure()) return;
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, before + 100) << "the loop ran compiled";
                }
            }
        }
    }
}

TEST(DynarecCharge, SegmentLoadsAndPushesChargedFromFactsMatchTheInterpreter) {
    const ModeCase cases[] = {
        {"486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached},
        {"486 fully timed", Mode::kReal, Timing::kFull486},
        {"486 cycle tables", Mode::kReal, Timing::kCycles486},
    };
    const Bytes code = {0x8C, 0xD0,        // 0: mov ax, ss
                        0x8E, 0xD0,        // 2: mov ss, ax (through its routine)
                        0x8E, 0x44, 0x02,  // 4: mov es, [si+2]
                        0x8C, 0xC0,        // 7: mov ax, es
                        0x01, 0xD8,        // 9: add ax, bx
                        0x8E, 0xC0,        // b: mov es, ax
                        0x26, 0x88, 0x1D,  // d: mov es:[di], bl
                        0x43,              // 10: inc bx
                        0x49,              // 11: dec cx
                        0x75, 0xEC,        // 12: jnz 0
                        0xF4};             // 14: hlt
    for (const ModeCase& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([](InterpMachine& m) {
                // ES from 0x2FA0 on: the stores cross from plain memory into
                // the uncached page at 0x31000.
                const uint16_t selector = 0x2FA0;
                std::memcpy(m.Ram() + m.Linear(SEG_DS, m.cpu.regs[6] + 2), &selector, 2);
                m.cpu.regs[1] = 150;
                m.cpu.regs[3] = 0;
            });
            RunLoopToItsEnd(t, slice == 6 ? 6000 : 600, slice);
            if (HasFatalFailure()) return;
        }
    }
    // PUSH Sreg charged as a stack form, and POP Sreg and MOV Sreg in
    // protected mode (where they read a descriptor) with that mode's counts:
    // on aligned and misaligned stacks and one wrapping into the uncached
    // page.
    const StackCase pops[] = {
        {"real mode, aligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0F00},
        {"real mode, misaligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF1},
        {"real mode, stack wrapping into the uncached page", Mode::kReal, Timing::kFull486Cached, 0x31000, 4},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 0x30000, 0x0FF1},
        {"16-bit protected mode", Mode::kProtected16, Timing::kFull486Cached, 0, 0x0F00},
    };
    const Bytes pushes = {0x06,              // 0: push es
                          0x1E,              // 1: push ds
                          0x43,              // 2: inc bx
                          0x07,              // 3: pop es
                          0x1F,              // 4: pop ds
                          0x26, 0x88, 0x1D,  // 5: mov es:[di], bl
                          0x8C, 0xD8,        // 8: mov ax, ds
                          0x8E, 0xC0,        // a: mov es, ax
                          0x49,              // c: dec cx
                          0x75, 0xF1,        // d: jnz 0
                          0xF4};             // f: hlt
    for (const StackCase& c : pops) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "pop: " << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(pushes);
            t.Each([&](InterpMachine& m) {
                SetStackAndCount(m, c.mode, c.ss_base, c.sp, 150);
                if (c.mode != Mode::kProtected16) return;
                // ES and DS by selector 8 of a table at 0x5F000: a data
                // segment at 0x30000.
                PutDescriptor(m, 0x5F008, 0x30000, 0xFFFF, 0x93, 0);
                m.cpu.gdtr_base = 0x5F000;
                m.cpu.gdtr_limit = 0x0F;
                for (const int s : {SEG_ES, SEG_DS}) {
                    m.cpu.seg[s].selector = 8;
                    m.cpu.seg[s].base = 0x30000;
                }
            });
            RunLoopToItsEnd(t, slice == 6 ? 6000 : 600, slice);
            if (HasFatalFailure()) return;
        }
    }
}

// LOOP, LOOPE and JCXZ charged from their facts as conditional jumps that
// went where they went (their counts are the same either way): LOOP back to
// the start of its own block and JCXZ and LOOPE taken and not taken inside
// one; and SETcc of a register and of memory with its condition true and
// false.
TEST(DynarecCharge, LoopsJcxzAndSetccChargedFromFactsMatchTheInterpreter) {
    const ModeCase cases[] = {
        {"486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached},
        {"486 fully timed", Mode::kReal, Timing::kFull486},
        {"486 cycle tables", Mode::kReal, Timing::kCycles486},
    };
    const Bytes code = {0xB9, 0x03, 0x00,        // 0: mov cx, 3
                        0x01, 0xC8,              // 3: add ax, cx
                        0xE2, 0xFC,              // 5: loop 3
                        0xE3, 0x01,              // 7: jcxz a (taken)
                        0x40,                    // 9: inc ax
                        0x41,                    // a: inc cx
                        0xE3, 0x01,              // b: jcxz e (not taken)
                        0x40,                    // d: inc ax
                        0x4D,                    // e: dec bp
                        0xE1, 0x01,              // f: loope 12 (not taken: CX runs out)
                        0x90,                    // 11: nop
                        0xF7, 0xC5, 0x03, 0x00,  // 12: test bp, 3
                        0x0F, 0x94, 0xC2,        // 16: sete dl
                        0x0F, 0x95, 0x05,        // 19: setne [di]
                        0x85, 0xED,              // 1c: test bp, bp
                        0x75, 0xE0,              // 1e: jnz 0
                        0xF4};                   // 20: hlt
    for (const ModeCase& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([](InterpMachine& m) { m.cpu.regs[5] = 120; });
            RunLoopToItsEnd(t, slice == 6 ? 8000 : 800, slice);
            if (HasFatalFailure()) return;
        }
    }
}

// SETcc of a register charged in line by its condition's outcome: all
// sixteen conditions after two compares whose flags differ from pass to
// pass (a small value against 3: ZF, CF and SF; a large one against
// 40000000h: OF, SF and CF), into every byte register, low and high, in
// the 486 loops of 32-bit code, one to six cycles a slice and longer.
TEST(DynarecCharge, SetccOfEveryConditionChargedInLineMatchesTheInterpreter) {
    const ModeCase cases[] = {
        {"flat 32-bit, 486 fully timed with its cache", Mode::kFlat32, Timing::kFull486Cached},
        {"paged 32-bit, 486 fully timed with its cache", Mode::kPaged32, Timing::kFull486Cached},
        {"flat 32-bit, 486 fully timed", Mode::kFlat32, Timing::kFull486},
        {"flat 32-bit, 486 cycle tables", Mode::kFlat32, Timing::kCycles486},
    };
    Bytes code = {0x81, 0xC6, 0xB9, 0x79, 0x37, 0x9E,  // add esi, 9E3779B9h
                  0x89, 0xF5,                          // mov ebp, esi
                  0xC1, 0xED, 0x1D,                    // shr ebp, 29
                  0x83, 0xFD, 0x03};                   // cmp ebp, 3
    const auto every_condition = [&code] {
        for (uint8_t cc = 0; cc < 16; ++cc)
            code.insert(code.end(), {0x0F, uint8_t(0x90 + cc), uint8_t(0xC0 + (cc & 7))});
    };
    every_condition();
    code.insert(code.end(), {0x81, 0xFE, 0x00, 0x00, 0x00, 0x40});  // cmp esi, 40000000h
    every_condition();
    code.insert(code.end(), {0x4F, 0x75});  // dec edi ; jnz to the start
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);  // hlt
    for (const ModeCase& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[6] = 0x12345678;
                m.cpu.regs[7] = 96;
            });
            RunLoopToItsEnd(t, slice == 6 ? 40000 : 4000, slice);
            if (HasFatalFailure()) return;
        }
    }
}

// JMP and CALL through a register charged from their facts as JMP and CALL
// rel are (CALL's push on aligned and misaligned stacks, 16-bit and flat).
TEST(DynarecCharge, JumpsAndCallsThroughRegistersChargedFromFactsMatchTheInterpreter) {
    const StackCase cases[] = {
        {"real mode, aligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0F00},
        {"real mode, misaligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF1},
        {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486, 0x30000, 0x0F00},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 0x30000, 0x0FF1},
        {"flat 32-bit, misaligned stack", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38001},
    };
    const Bytes code = {0xFF, 0xD6,  // 0: call si / esi (to a)
                        0xFF, 0xE7,  // 2: jmp di / edi (to 5)
                        0x90,        // 4: nop
                        0x49,        // 5: dec cx
                        0x75, 0xF8,  // 6: jnz 0
                        0xF4,        // 8: hlt
                        0x90,        // 9: nop
                        0x43,        // a: inc bx
                        0xC3};       // b: ret
    for (const auto& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                SetStackAndCount(m, c.mode, c.ss_base, c.sp, 150);
                m.cpu.regs[6] = m.cpu.eip + 0x0A;
                m.cpu.regs[7] = m.cpu.eip + 0x05;
            });
            RunLoopToItsEnd(t, slice == 6 ? 6000 : 600, slice);
            if (HasFatalFailure()) return;
        }
    }
}

// JMP through a table in memory charged from its facts as a read of the
// entry and a jump: the table aligned, misaligned and on a page of another
// kind, the entry picked by a byte code as a small interpreter's dispatch
// picks its handler.
TEST(DynarecCharge, JumpsThroughATableChargedFromFactsMatchTheInterpreter) {
    // movzx bx,[si] ; inc si ; shl bx,1 ; jmp [bx+table] (jmp [ebx*4+table]);
    // then two handlers: inc dx or add dx,cx ; dec cx ; jnz 0 ; hlt.
    const auto dispatch = [](bool wide, uint32_t table) {
        Bytes code = {0x0F, 0xB6, uint8_t(wide ? 0x1E : 0x1C), 0x46};
        if (wide) {
            code.insert(code.end(), {0xFF, 0x24, 0x9D});
            for (int i = 0; i < 4; ++i) code.push_back(uint8_t(table >> (8 * i)));
        } else {
            code.insert(code.end(), {0xD1, 0xE3, 0xFF, 0xA7, uint8_t(table), uint8_t(table >> 8)});
        }
        const uint8_t h0 = uint8_t(code.size());
        code.insert(code.end(), {0x42, 0x49, 0x75, uint8_t(-int(code.size() + 4)), 0xF4});
        code.insert(code.end(), {0x01, 0xCA, 0x49, 0x75, uint8_t(-int(code.size() + 5)), 0xF4});
        return std::make_pair(code, h0);
    };
    const struct {
        const char* what;
        uint32_t table;  // linear
    } tables[] = {{"aligned", 0x3FF00}, {"misaligned", 0x3FF03}, {"on the video page", 0x40010}};
    for (const ModeCase& c : k486Loops) {
        for (const auto& table : tables) {
            for (const uint32_t slice : {3u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", table " << table.what << ", slices up to " << slice);
                const bool wide = Is32(c.mode);
                const uint32_t ds = c.mode == Mode::kReal ? 0x3F000 : 0;
                Twin t(c.mode, 4, c.timing);
                const auto [code, h0] = dispatch(wide, table.table - ds);
                t.Place(code);
                t.Each([&](InterpMachine& m) {
                    if (c.mode == Mode::kReal) {
                        m.cpu.seg[SEG_DS].selector = uint16_t(ds >> 4);
                        m.cpu.seg[SEG_DS].base = ds;
                    }
                    const uint32_t handlers[2] = {m.cpu.eip + h0, m.cpu.eip + h0 + 5};
                    for (int i = 0; i < 2; ++i)
                        std::memcpy(m.Ram() + table.table + i * (wide ? 4 : 2), &handlers[i], wide ? 4 : 2);
                    for (int i = 0; i < 200; ++i) m.Ram()[0x3F800 + i] = uint8_t(i % 3 == 1);
                    m.cpu.regs[6] = 0x3F800 - ds;
                    m.cpu.regs[3] = 0;
                    m.cpu.regs[1] = 150;
                });
                t.RunAndCompare(slice == 3 ? 20000 : 800, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
            }
        }
    }
}

// Single MOVS, STOS and LODS charged from their facts: the fixed count, a
// cycle set for each misaligned side and the element's accesses. The
// pointers walk from plain memory into the video page, by bytes, words and
// dwords, up and down, so sides come aligned and not, in either kind.
TEST(DynarecCharge, SingleStringElementsChargedFromFactsMatchTheInterpreter) {
    // movsb ; add dx,ax ; lodsw ; stosd (66 prefix in 16-bit code) ; movsw ;
    // stosb ; lodsd ; inc si ; inc di ; dec cx ; jnz 0 ; hlt (each pass
    // steps both pointers by an odd count, so each side of MOVS meets every
    // alignment in each kind)
    const auto loop = [](bool wide) {
        const uint8_t other = wide ? 0x66 : 0x00;
        Bytes code = {0xA4, 0x01, 0xC2};
        if (wide) code.push_back(0x66);
        code.push_back(0xAD);
        if (!wide) code.push_back(0x66);
        code.push_back(0xAB);
        if (wide) code.push_back(other);
        code.insert(code.end(), {0xA5, 0xAA});
        if (!wide) code.push_back(0x66);
        code.insert(code.end(), {0xAD, 0x46, 0x47, 0x49});
        CloseLoop(code);
        return code;
    };
    for (const ModeCase& c : k486Loops) {
        for (const bool down : {false, true}) {
            for (const uint32_t slice : {3u, 6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << (down ? ", down" : ", up") << ", slices up to " << slice);
                const uint32_t base = c.mode == Mode::kReal ? 0x38000 : 0;
                Twin t(c.mode, 4, c.timing);
                t.Place(loop(Is32(c.mode)));
                t.Each([&](InterpMachine& m) {
                    if (c.mode == Mode::kReal) {
                        for (const unsigned s : {unsigned(SEG_DS), unsigned(SEG_ES)}) {
                            m.cpu.seg[s].selector = uint16_t(base >> 4);
                            m.cpu.seg[s].base = base;
                        }
                    }
                    if (down) m.cpu.eflags |= EFLAGS_DF;
                    // Up: the source from below the video page into it, the
                    // destination below it; down: the source from in it to
                    // below, the destination in it.
                    m.cpu.regs[6] = (down ? 0x40101 : 0x3FE01) - base;
                    m.cpu.regs[7] = (down ? 0x40402 : 0x3F402) - base;
                    m.cpu.regs[1] = 60;
                });
                t.RunAndCompare(slice == 3 ? 20000 : slice == 6 ? 10000 : 600, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
            }
        }
    }
}

// Repeated string instructions at every alignment of their sides, charged
// in runs inside a block: each misaligned side of an element costs the
// cycles the element's own step counts, whether the element runs alone
// (the first after the block resumes it) or inside a run charged at once.
// Each pass steps SI by one byte and DI by three past where the last one
// left them, so the sides go through every alignment against each other;
// the areas cross from plain memory into the video page (up) or out of it
// (down), and a plain page boundary on the other side.
TEST(DynarecCharge, RepeatedStringsAtEveryAlignmentMatchTheInterpreter) {
    struct Op {
        const char* what;
        uint8_t repeat, opcode;  // the byte form's opcode
    };
    const Op ops[] = {
        {"REP MOVS", 0xF3, 0xA4},  {"REP STOS", 0xF3, 0xAA},  {"REP LODS", 0xF3, 0xAC},
        {"REPE CMPS", 0xF3, 0xA6}, {"REPE SCAS", 0xF3, 0xAE},
    };
    // mov si,from ; mov di,to ; (loop:) mov cx,24 ; rep op ; inc si ; inc di
    // (three times) ; dec bp ; jnz loop ; hlt
    const auto loop = [](bool wide_code, const Op& op, unsigned width, uint32_t from, uint32_t to) {
        const unsigned imm = wide_code ? 4 : 2;
        const auto immediate = [&](Bytes& code, uint32_t v) {
            for (unsigned i = 0; i < imm; ++i) code.push_back(uint8_t(v >> (8 * i)));
        };
        Bytes code = {0xBE};
        immediate(code, from);
        code.push_back(0xBF);
        immediate(code, to);
        const size_t start = code.size();
        code.push_back(0xB9);
        immediate(code, 24);
        if (width != 1 && (width == 4) != wide_code) code.push_back(0x66);
        code.push_back(op.repeat);
        code.push_back(uint8_t(op.opcode | (width != 1 ? 1 : 0)));
        code.insert(code.end(), {0x46, 0x47, 0x47, 0x47, 0x4D, 0x75});
        code.push_back(uint8_t(-int(code.size() + 1 - start)));
        code.push_back(0xF4);
        return code;
    };
    for (const ModeCase& c : k486Loops) {
        for (const Op& op : ops) {
            for (const unsigned width : {2u, 4u}) {
                for (const uint32_t skew : {0u, 1u}) {
                    for (const bool down : {false, true}) {
                        for (const uint32_t slice : {5u, 300u}) {
                            SCOPED_TRACE(testing::Message()
                                         << c.what << ", " << op.what << " of width " << width << ", source skewed by "
                                         << skew << (down ? ", down" : ", up") << ", slices up to " << slice);
                            const uint32_t base = c.mode == Mode::kReal ? 0x38000 : 0;
                            // Up: the source runs into the video page, the
                            // destination over a plain page boundary; down:
                            // the source out of the video page.
                            const uint32_t from = (down ? 0x40050 : 0x3FF20) + skew - base;
                            const uint32_t to = (down ? 0x3F0A0 : 0x3EF40) - base;
                            Twin t(c.mode, 4, c.timing);
                            t.Place(loop(Is32(c.mode), op, width, from, to));
                            t.Each([&](InterpMachine& m) {
                                if (c.mode == Mode::kReal) {
                                    for (const unsigned s : {unsigned(SEG_DS), unsigned(SEG_ES)}) {
                                        m.cpu.seg[s].selector = uint16_t(base >> 4);
                                        m.cpu.seg[s].base = base;
                                    }
                                }
                                // Equal bytes everywhere the compares look: they run the whole count.
                                std::memset(m.Ram() + 0x3E000, 0x5A, 0x3000);
                                m.cpu.regs[0] = 0x5A5A5A5A;
                                m.cpu.regs[5] = 4;
                                if (down) m.cpu.eflags |= EFLAGS_DF;
                            });
                            t.RunAndCompare(slice == 5 ? 3000 : 100, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                            if (slice == 300) {
                                EXPECT_GT(t.a.cpu.dynarec->bulk_string_elements, 0u) << "elements ran in runs";
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

// A 386 loop block whose pass ends in the state it began in runs further
// passes without charging each: their cycles, the wait fraction that
// carries whole cycles into the jump's step, and the slice and step counts
// of the last are worked out when the passes end (at the slice's limit, at
// the jump not taken, or with too few cycles left for a whole pass).
TEST(DynarecCharge, SteadyLoopPassesOnThe386BusesMatchTheInterpreter) {
    struct LoopCase {
        const char* what;
        Bytes code;
    };
    // Each sets CX (the pass count), then loops from offset 3; HLT after.
    const LoopCase loops[] = {
        // add eax,ebx / xor edx,eax / dec cx / jnz
        {"tight loop", {0xB9, 0xF4, 0x01, 0x66, 0x01, 0xD8, 0x66, 0x31, 0xC2, 0x49, 0x75, 0xF7, 0xF4}},
        // Three 6-byte ADD EAX,imm32 run the prefetch queue dry: whole
        // waiting cycles every pass, a fraction that carries.
        {"long immediates", {0xB9, 0x90, 0x01, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x66, 0x05, 0x44, 0x33,
                             0x22, 0x11, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x49, 0x75, 0xEB, 0xF4}},
        // A NOP before the loop: it starts at an odd byte.
        {"odd start", {0xB9, 0xF4, 0x01, 0x90, 0x42, 0x01, 0xD0, 0x49, 0x75, 0xFA, 0xF4}},
        // inc dx / add ax,dx / cmp dx,cx / jb: left at the jump not taken.
        {"JB", {0xB9, 0xF4, 0x01, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x72, 0xF9, 0xF4}},
    };
    struct Slicing {
        int slices;
        uint32_t cycles;
    };
    const Slicing slicings[] = {{4000, 6}, {400, 300}, {60, 5000}};
    for (const bool sx : {false, true}) {
        for (const Slicing& s : slicings) {
            uint64_t steady = 0, instructions = 0;
            for (const LoopCase& c : loops) {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", slices of 1 to "
                                                << s.cycles << " cycles");
                Twin t(Mode::kReal, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                t.a.cpu.dynarec->compile_threshold = 4;
                t.Place(c.code);
                // Slice by slice, with the last instruction's step count as well.
                t.RunSlicesWithSteps(s.cycles, s.slices);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                steady += t.a.cpu.dynarec->steady_passes;
                instructions += t.a.cpu.dynarec->block_instructions;
            }
            // Slices of a few cycles leave no room for a pass after the one
            // charged by itself; in longer ones most passes are steady.
            if (s.cycles >= 300) {
                EXPECT_GT(steady * 4 * 4, instructions) << "slices of " << s.cycles << " cycles";
            }
        }
    }
}

namespace {

// The 486DX4-100's clock (three core cycles a bus cycle) instead of the
// twin's 486DX2-66.
void Use486Dx4(Twin& t) {
    t.Each([](InterpMachine& m) {
        m.cpu.timing->ConfigureBusTiming(m.cpu, &kBusTiming486Dx4, kBusTiming486Dx4.memory, 32, 100000000, 33000000);
        m.context.recheck = 0;
    });
}

}  // namespace

// A fully timed 486 loop block whose pass ends in the state it began in and
// waits for nothing (its code in filled lines of the modelled cache) runs
// further passes without charging each; their steps and the slice and step
// counts of the last are worked out when they end: at the slice's limit,
// at the jump not taken, or with too few cycles left for a whole pass.
// Without the cache the code fetch waits and every pass is charged by
// itself, which must give the same machine.
TEST(DynarecCharge, SteadyLoopPassesOnThe486MatchTheInterpreter) {
    struct LoopCase {
        const char* what;
        Bytes code;
    };
    // Each sets CX (the pass count), then loops; HLT after.
    const LoopCase loops[] = {
        // add eax,ebx / xor edx,eax / dec cx / jnz
        {"tight loop", {0xB9, 0xF4, 0x01, 0x66, 0x01, 0xD8, 0x66, 0x31, 0xC2, 0x49, 0x75, 0xF7, 0xF4}},
        // dec cx / jnz: a pass of a few cycles.
        {"two instructions", {0xB9, 0xF4, 0x01, 0x49, 0x75, 0xFD, 0xF4}},
        // Three 6-byte ADD EAX,imm32: the pass spans two cache lines.
        {"two lines", {0xB9, 0x90, 0x01, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x66, 0x05, 0x44, 0x33,
                       0x22, 0x11, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x49, 0x75, 0xEB, 0xF4}},
        // xor dx,dx, then inc dx / add ax,dx / cmp dx,cx / jb: left at the
        // jump not taken.
        {"JB", {0xB9, 0xF4, 0x01, 0x31, 0xD2, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x72, 0xF9, 0xF4}},
    };
    struct Slicing {
        int slices;
        uint32_t cycles;
    };
    const Slicing slicings[] = {{3000, 6}, {1500, 40}, {400, 300}, {60, 5000}};
    for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486}) {
        for (const bool dx4 : {false, true}) {
            for (const Slicing& s : slicings) {
                uint64_t steady = 0, instructions = 0;
                for (const LoopCase& c : loops) {
                    SCOPED_TRACE(testing::Message()
                                 << c.what << (timing == Timing::kFull486 ? ", no cache" : ", cache on")
                                 << (dx4 ? ", 486DX4-100" : ", 486DX2-66") << ", slices of 1 to " << s.cycles
                                 << " cycles");
                    Twin t(Mode::kReal, 4, timing);
                    if (dx4) Use486Dx4(t);
                    t.a.cpu.dynarec->compile_threshold = 4;
                    t.Place(c.code);
                    // Slice by slice, with the last instruction's step count as well.
                    t.RunSlicesWithSteps(s.cycles, s.slices);
                    if (HasFatalFailure()) return;
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    steady += t.a.cpu.dynarec->steady_passes;
                    instructions += t.a.cpu.dynarec->block_instructions;
                }
                // With the cache on, most passes of long slices are steady.
                if (timing == Timing::kFull486Cached && s.cycles >= 300) {
                    EXPECT_GT(steady * 4 * 4, instructions) << "slices of " << s.cycles << " cycles";
                }
            }
        }
    }
}

// Steady passes run in a copy of the loop body that leaves the status flags
// of an INC, DEC or CMP before the jump, and of a logic operation's CF, OF
// and AF, to the places the copy is left: the jump not taken and the last
// pass the run's cycles allow. Each loop below leaves through both with
// flags that change from pass to pass, on the 386 buses, the 486 with its
// cache and the Pentium, and every slice must end with the interpreter's
// EFLAGS.
TEST(DynarecCharge, SteadyCopiesLeaveWithTheInterpretersFlags) {
    struct LoopCase {
        const char* what;
        Bytes code;
        bool ends;  // the loop reaches the HLT after it
    };
    const LoopCase loops[] = {
        // mov bx,9E37h; add ax,bx / or dx,ax / dec cx / jnz
        {"DEC after OR", {0xB9, 0xF4, 0x01, 0xBB, 0x37, 0x9E, 0x01, 0xD8, 0x09, 0xC2, 0x49, 0x75, 0xF9, 0xF4}, true},
        // mov ebx,9E3779B9h; mov ecx,-500; add eax,ebx / inc ecx / jnz
        {"32-bit INC",
         {0x66, 0xBB, 0xB9, 0x79, 0x37, 0x9E, 0x66, 0xB9, 0x0C, 0xFE,
          0xFF, 0xFF, 0x66, 0x01, 0xD8, 0x66, 0x41, 0x75, 0xF9, 0xF4},
         true},
        // xor dx,dx; inc dx / add ax,dx / cmp dx,cx / jb
        {"CMP before JB", {0xB9, 0xF4, 0x01, 0x31, 0xD2, 0x42, 0x01, 0xD0, 0x39, 0xCA, 0x72, 0xF9, 0xF4}, true},
        // mov bx,0101h; add ax,bx / dec cx / ja: left by the carry
        {"DEC before JA", {0xB9, 0xF4, 0x01, 0xBB, 0x01, 0x01, 0x01, 0xD8, 0x49, 0x77, 0xFB, 0xF4}, true},
        // dec cx / mov ax,bx / jnz: the jump reads EFLAGS
        {"MOV after DEC", {0xB9, 0xF4, 0x01, 0xBB, 0x37, 0x9E, 0x49, 0x89, 0xD8, 0x75, 0xFB, 0xF4}, true},
        // adc ax,bx / dec cx / jnz: a pass reads the carry the last one left
        {"ADC first", {0xB9, 0xF4, 0x01, 0xBB, 0x37, 0x9E, 0x11, 0xD8, 0x49, 0x75, 0xFB, 0xF4}, true},
        // add dx,ax / inc ax / jmp: left only where the slices end
        {"INC before JMP", {0xBB, 0x37, 0x9E, 0x01, 0xC2, 0x40, 0xEB, 0xFB}, false},
    };
    struct Slicing {
        int slices;
        uint32_t cycles;
    };
    const Slicing slicings[] = {{2000, 6}, {400, 300}, {60, 5000}};
    for (const Timing timing : {Timing::kBus386, Timing::kFull486Cached, Timing::kPentium}) {
        for (const bool sx : {false, true}) {
            if (sx && timing != Timing::kBus386) continue;
            uint64_t steady = 0;
            for (const Slicing& s : slicings) {
                for (const LoopCase& c : loops) {
                    SCOPED_TRACE(testing::Message() << c.what
                                                    << (timing == Timing::kBus386 ? (sx ? ", 386SX-20" : ", 386DX-33")
                                                        : timing == Timing::kPentium ? ", Pentium"
                                                                                     : ", 486")
                                                    << ", slices of 1 to " << s.cycles << " cycles");
                    Twin t(Mode::kReal, timing == Timing::kBus386 ? 3 : timing == Timing::kPentium ? 5 : 4, timing);
                    if (sx) Use386Sx(t);
                    t.a.cpu.dynarec->compile_threshold = 4;
                    t.Place(c.code);
                    t.RunSlicesWithSteps(s.cycles, s.slices);
                    if (HasFatalFailure()) return;
                    if (c.ends) {
                        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    }
                    steady += t.a.cpu.dynarec->steady_passes;
                }
            }
            EXPECT_GT(steady, 1000u) << "passes run in the steady copies";
        }
    }
}

namespace {

// A loop of register forms around a byte store and a load, which keep the
// block from being charged a whole pass at once: the forms before the
// store and after the load are straight runs. The LEAs form their addresses
// from the register the instruction before wrote (the first member of the
// second run from the load before it); the second run crosses a 16-byte
// line and holds a conditional jump, taken on some passes.
Bytes RegisterRunsLoop(bool wide) {
    return {0x43,  // 0: inc bx
            0x8D, 0x47,
            0x08,  // 1: lea ax,[bx+8] / eax,[edi+8]
            0x8D, 0x70,
            0x01,                               // 4: lea si,[bx+si+1] / esi,[eax+1]
            0x01, 0xC2,                         // 7: add dx,ax
            0x88, uint8_t(wide ? 0x07 : 0x05),  // 9: mov [di],al / [edi],al
            0x8B, uint8_t(wide ? 0x37 : 0x35),  // 11: mov si,[di] / esi,[edi]
            0x8D, uint8_t(wide ? 0x46 : 0x44),  // 13: lea ax,[si+2] / eax,[esi+2]
            0x02,                               //
            0x31, 0xD3,                         // 16: xor bx,dx
            0x78, 0x01,                         // 18: js over the inc
            0x46,                               // 20: inc si
            0x01, 0xF0,                         // 21: add ax,si
            0x49,                               // 23: dec cx
            0x75, 0xE6,                         // 24: jnz 0
            0xF4};                              // 26: hlt
}

// A loop whose two halves lie 16 KiB apart, on the same lines of the
// modelled cache: each half's run of register forms finds its lines taken
// by the other half and waits for their fills again on every pass (a line
// in the middle of a run is touched by no other instruction). Placed at the
// code address (the first half) and 0x4000 past it (the second).
void PlaceAliasedHalves(Twin& t, bool wide) {
    const uint32_t jump = wide ? 5 : 3;  // JMP near
    Bytes first, second;
    for (int i = 0; i < 9; ++i) {
        first.insert(first.end(), {0x01, 0xC2, 0x31, 0xD0});    // add dx,ax; xor ax,dx
        second.insert(second.end(), {0x01, 0xD8, 0x29, 0xC3});  // add ax,bx; sub bx,ax
    }
    first.insert(first.end(), {0x49,                 // dec cx
                               0x74, uint8_t(jump),  // jz the hlt
                               0xE9});               // jmp the second half
    const uint32_t to_second = 0x4000 - uint32_t(first.size() - 1 + jump);
    for (uint32_t i = 0; i + 1 < jump; ++i) first.push_back(uint8_t(to_second >> (8 * i)));
    first.push_back(0xF4);   // hlt
    second.push_back(0xE9);  // jmp the first half
    const uint32_t to_first = uint32_t(-int32_t(0x4000 + second.size() - 1 + jump));
    for (uint32_t i = 0; i + 1 < jump; ++i) second.push_back(uint8_t(to_first >> (8 * i)));
    const uint32_t at = t.CodeAddress();
    t.Place(second, at + 0x4000);
    t.Place(first, at);
}

// For a loop that stores AL (a NOP) into its own code 200 times: DS (the
// code's segment in real mode) and BX or EDI at the code's first byte.
void PointAtOwnCode(Twin& t, Mode mode) {
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[0] = 0x90;
        m.cpu.regs[1] = 200;
        if (mode == Mode::kReal) {
            m.cpu.seg[SEG_DS].selector = m.cpu.seg[SEG_CS].selector;
            m.cpu.seg[SEG_DS].base = m.cpu.seg[SEG_CS].base;
        }
        m.cpu.regs[Is32(mode) ? 7 : 3] = m.cpu.seg[SEG_CS].base + m.cpu.eip - m.cpu.seg[SEG_DS].base;
    });
}

// Reads of memory (MOV, ALU and CMP from memory), moves of a register to
// memory and ALU operations into memory inside those runs: each access's waits are taken after it and the
// limit checked again there. An access the run cannot charge at once
// (misaligned, on a page of another kind, with paging on) or whose waits
// bring the run to its limit goes on one by one from the state the members
// before it leave. The pointer walks a byte a pass from plain memory into
// the video page, aligned and not; a second loop stores onto its own code
// (the byte it holds), which leaves the block after the store.
TEST(DynarecCharge, MemoryAccessesInsideStraightRunsOnThe486MatchTheInterpreter) {
    // add dx,ax; cmp ax,[bx+2]; adc si,ax; mov ax,[bx]; xor si,dx; inc bx
    // (inc edi); add dx,[bx+4]; mov [bx+6],si; sub ax,si; xor [bx+9],ax;
    // or dx,si; add word [bx+12],5; adc si,si; dec cx; jnz 0; hlt ([edi+n]
    // in 32-bit code).
    const auto loop = [](bool wide) {
        return Bytes{0x01, 0xC2, 0x3B, 0x47, 0x02, 0x11, 0xC6, 0x8B, 0x07, 0x31, 0xD6, uint8_t(wide ? 0x47 : 0x43),
                     0x03, 0x57, 0x04, 0x89, 0x77, 0x06, 0x29, 0xF0, 0x31, 0x47, 0x09, 0x09,
                     0xF2, 0x83, 0x47, 0x0C, 0x05, 0x11, 0xF6, 0x49, 0x75, 0xDE, 0xF4};
    };
    // add dx,ax; mov [bx+7],al (onto the NOP); xor si,dx; nop; dec cx; jnz 0; hlt.
    const Bytes onto_itself = {0x01, 0xC2, 0x88, 0x47, 0x07, 0x31, 0xD6, 0x90, 0x49, 0x75, 0xF5, 0xF4};
    const ModeCase cases[] = {
        {"real mode", Mode::kReal, Timing::kFull486Cached},
        {"flat 32-bit", Mode::kFlat32, Timing::kFull486Cached},
        {"paged 32-bit", Mode::kPaged32, Timing::kFull486Cached},
    };
    for (const ModeCase& c : cases) {
        for (const uint32_t slice : {3u, 6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(loop(Is32(c.mode)));
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 300;
                if (c.mode == Mode::kReal) {
                    m.cpu.seg[SEG_DS].selector = 0x3F00;
                    m.cpu.seg[SEG_DS].base = 0x3F000;
                    m.cpu.regs[3] = 0x0F80;
                } else {
                    m.cpu.regs[7] = 0x3FF80;
                }
            });
            t.RunAndCompare(slice == 3 ? 30000 : slice == 6 ? 15000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
        }
    }
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "a store onto its own code, mode " << int(mode) << ", slices up to " << slice << " cycles");
            Twin t(mode, 4, Timing::kFull486Cached);
            t.Place(onto_itself);
            PointAtOwnCode(t, mode);
            t.RunAndCompare(slice == 5 ? 8000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no store was charged in a run";
        }
    }
}

// A member's access inside those runs takes the operand its check worked
// out: the address from the member's own segment (DS, ES by its prefix, SS
// by BP), the registers the members before it just wrote, 16-bit sums that
// wrap at 64 KiB, and scaled indexes of 32-bit code, for reads, writes and
// ALU operations into memory. The pointers walk by odd steps over the ends
// of pages and into the video page, so accesses are aligned on some passes
// and not on others, and some cross a page. A last row walks BX up to FFFFh,
// where the word read faults in the middle of a run: the fault's handler
// halts, and every register is compared as the interpreter leaves it.
TEST(DynarecCharge, OperandsCheckedInRunsAreTheOnesTheirAccessesTake) {
    // add si,3; and si,1FFFh; mov ax,[bx+si+4]; add es:[bx+di],ax;
    // xor dx,ax; cmp dx,[bp+si-2]; mov [bx+si+7],dl; add di,5;
    // and di,0FFFh; add dx,[bx+di+0FFFEh]; add word [bx+si-10h],7;
    // sub [di],al; dec cx; jnz 0; hlt.
    const Bytes real = {0x83, 0xC6, 0x03, 0x81, 0xE6, 0xFF, 0x1F, 0x8B, 0x40, 0x04, 0x26, 0x01, 0x01,
                        0x31, 0xC2, 0x3B, 0x52, 0xFE, 0x88, 0x50, 0x07, 0x83, 0xC7, 0x05, 0x81, 0xE7,
                        0xFF, 0x0F, 0x03, 0x91, 0xFE, 0xFF, 0x83, 0x40, 0xF0, 0x07, 0x28, 0x05, 0x49};
    // add esi,3; and esi,7FFh; mov eax,[ebx+esi*2+4]; add [edi+ebp],eax;
    // xor edx,eax; cmp dx,[ebx+esi*4-6]; mov [esi+ebx+3],dl;
    // add edi,7; and edi,0FFFh; add edx,[ebx+edi+78h] (a 32-bit displacement);
    // add dword [ebx+esi-20h],9; dec ecx; jnz 0; hlt.
    const Bytes flat = {0x83, 0xC6, 0x03, 0x81, 0xE6, 0xFF, 0x07, 0x00, 0x00, 0x8B, 0x44, 0x73, 0x04,
                        0x01, 0x04, 0x2F, 0x31, 0xC2, 0x66, 0x3B, 0x54, 0xB3, 0xFA, 0x88, 0x54, 0x1E,
                        0x03, 0x83, 0xC7, 0x07, 0x81, 0xE7, 0xFF, 0x0F, 0x00, 0x00, 0x03, 0x94, 0x3B,
                        0x78, 0x00, 0x00, 0x00, 0x83, 0x44, 0x33, 0xE0, 0x09, 0x49};
    // inc bx; add dx,ax; mov ax,[bx]; xor si,dx; add [bx+si],dl; dec cx;
    // jnz 0; hlt, from BX FFF0h: the read at FFFFh runs past DS's limit.
    const Bytes faulting = {0x43, 0x01, 0xC2, 0x8B, 0x07, 0x31, 0xD6, 0x00, 0x10, 0x49};
    struct Case {
        const char* what;
        Mode mode;
        Timing timing;
        const Bytes* body;
        uint32_t base, index, bp;
    };
    const Case cases[] = {
        {"real mode, cached", Mode::kReal, Timing::kFull486Cached, &real, 0x0E00, 0x200, 0x300},
        {"real mode, wrapping at 64 KiB", Mode::kReal, Timing::kFull486Cached, &real, 0xF000, 0x200, 0xFF80},
        {"real mode, fully timed", Mode::kReal, Timing::kFull486, &real, 0x0E00, 0x200, 0x300},
        {"real mode, cycle tables", Mode::kReal, Timing::kCycles486, &real, 0x0E00, 0x200, 0x300},
        {"flat 32-bit, cached", Mode::kFlat32, Timing::kFull486Cached, &flat, 0x3F7F0, 0x100, 0x3F000},
        {"flat 32-bit, fully timed", Mode::kFlat32, Timing::kFull486, &flat, 0x3F7F0, 0x100, 0x3F000},
        {"real mode, a fault in the run", Mode::kReal, Timing::kFull486Cached, &faulting, 0xFFF0, 0x200, 0x300},
    };
    uint64_t kept = 0;
    for (const Case& c : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            Bytes code = *c.body;
            CloseLoop(code);
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                DataSegmentAt3F000(m, c.mode);
                m.cpu.regs[1] = 300;
                m.cpu.regs[3] = c.base;
                m.cpu.regs[6] = c.index;
                m.cpu.regs[7] = c.index + 0x100;
                m.cpu.regs[5] = c.bp;
                // A real-mode #GP halts at 0:7000h.
                m.Poke(13 * 4, {0x00, 0x70, 0x00, 0x00});
                m.Poke(0x7000, {0xF4});
            });
            // (The faulting loop runs 15 passes.)
            RunLoopToItsEnd(t, slice == 6 ? 40000 : 1500, slice, c.body == &faulting ? 60 : 500);
            ASSERT_FALSE(HasFatalFailure());
            if (c.body == &faulting) {
                EXPECT_EQ(t.b.cpu.eip, 0x7001u) << "the read faulted";
                EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0xFFFFu);
            }
            kept += t.a.cpu.dynarec->timed_run_operands_kept;
        }
    }
    EXPECT_GT(kept, 0u) << "no access took its check's operand";
}

}  // namespace

// The jump back to a loop block's start closes the 486's straight run
// before it (a JMP, whose charge folds the whole waits into its step, and
// a conditional jump, which folds them only when taken), and MOVZX and
// MOVSX of a byte are accesses of such runs, the first member or later
// ones (those of a word stay out). The pointer walks a byte a pass from plain memory into the video
// page, whose waits the folds carry, so the word reads are misaligned every
// other pass (a first member refused before the run ran, a later one at the
// state the members before it leave).
TEST(DynarecCharge, ClosingJumpsAndExtendingReadsInsideStraightRunsMatchTheInterpreter) {
    // An outer loop (mov cl,4 ... dec bp; jnz; hlt) around the loop
    // movzx ax,byte [bx] (or movzx ax,word [bx]); add dx,ax; movsx si,word
    // [bx+1]; xor dx,si; inc bx (inc edi); dec cx, closed by jz +2; jmp
    // back (a JMP), by jnz back, or left by jmp +1 over a hlt to jnz back
    // (the block then ends in a JMP elsewhere) ([edi] in 32-bit code): the
    // code after the loop sees what its last pass left.
    enum Ending { kJnzBack, kJmpBack, kJmpOnward };
    const auto loop = [](bool wide, bool word_first, Ending ending) {
        Bytes code = {0xB1, 0x04, 0x0F, uint8_t(word_first ? 0xB7 : 0xB6), 0x07, 0x01, 0xC2, 0x0F, 0xBF, 0x77,
                      0x01, 0x31, 0xF2, uint8_t(wide ? 0x47 : 0x43),       0x49};
        const auto back_to = [&](uint8_t opcode, size_t target) {
            code.push_back(opcode);
            code.push_back(uint8_t(int(target) - int(code.size() + 1)));
        };
        if (ending == kJmpBack) {
            code.insert(code.end(), {0x74, 0x02});
            back_to(0xEB, 2);
        } else {
            if (ending == kJmpOnward) code.insert(code.end(), {0xEB, 0x01, 0xF4});
            back_to(0x75, 2);
        }
        code.push_back(0x4D);  // dec bp
        back_to(0x75, 0);
        code.push_back(0xF4);
        return code;
    };
    struct Shape {
        const char* what;
        bool word_first;
        Ending ending;
    };
    const Shape shapes[] = {
        {"closed by a JMP", false, kJmpBack},
        {"closed by JNZ", false, kJnzBack},
        {"left by a JMP onward", false, kJmpOnward},
        {"a word read first, closed by a JMP", true, kJmpBack},
        {"a word read first, closed by JNZ", true, kJnzBack},
    };
    for (const Shape& shape : shapes) {
        for (const ModeCase& c : k486Loops) {
            for (const uint32_t slice : {2u, 5u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << shape.what << ", " << c.what << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, c.timing);
                // Made after a few passes, as the program makes them: at its
                // first arrival a block that begins with MOVZX sees only
                // that instruction's bytes in the fetch window.
                t.a.cpu.dynarec->compile_threshold = 4;
                t.Place(loop(Is32(c.mode), shape.word_first, shape.ending));
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[1] = 0;
                    m.cpu.regs[5] = 75;
                    DataSegmentAt3F000(m, c.mode);
                    m.cpu.regs[Is32(c.mode) ? 7 : 3] = c.mode == Mode::kReal ? 0x0F80 : 0x3FF80;
                    for (uint32_t i = 0; i < 0x100; ++i) m.Ram()[0x3FF00 + i] = uint8_t(i * 37 + 11);
                });
                RunLoopToItsEnd(t, slice == 300 ? 600 : 40000 / slice, slice);
                ASSERT_FALSE(HasFatalFailure());
                // (Short slices make blocks that begin where a slice ended.)
                if (c.timing == Timing::kFull486Cached && slice == 300) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_jumps_compiled, 0u) << "no run took the block's last jump";
                    // A word's MOVZX or MOVSX stays out of the runs.
                    if (shape.word_first) {
                        EXPECT_EQ(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "a word read was in a run";
                    } else {
                        EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "the byte read was not in a run";
                    }
                }
            }
        }
    }
    // In 16-bit protected mode the walk reaches DS's limit: MOVSX's read
    // faults inside the run, as the interpreter faults there.
    for (const Ending ending : {kJnzBack, kJmpBack, kJmpOnward}) {
        for (const uint32_t slice : {3u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "the read faults, ending " << int(ending) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kProtected16, 4, Timing::kFull486Cached);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(loop(false, false, ending));
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 0;
                m.cpu.regs[5] = 75;
                m.cpu.regs[3] = 0x0F80;
                CpuSegment& ds = m.cpu.seg[SEG_DS];
                ds.limit = 0x0FFF;
                m.cpu.OnSegmentChanged(ds);
            });
            t.RunAndCompare(slice == 300 ? 600 : 90000 / slice, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.a.cpu.shutdown) << "the fault (without a table for it) shut the processor down";
            EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "the byte read was not in a run";
        }
    }
}

// PUSH and POP of registers inside the 486's straight runs: each slot is
// checked before the form (aligned, on a page the run times by its waits,
// paging off) and its waits taken after it, the pipeline record written as
// the check one by one writes it; a slot the run cannot take goes on one
// by one from the state the members before it leave (the first member
// from the run's start). Stacks misaligned, wrapping at 64 KiB into the
// uncached page, just above it (the second push's slot is there), and a
// push onto the loop's own NOPs, which leaves the block after it on every
// pass.
TEST(DynarecCharge, PushesAndPopsInsideStraightRunsMatchTheInterpreter) {
    // push ax; add dx,ax; push dx; xor si,dx; pop di; add si,di; pop bx;
    // inc ax; dec cx; jnz 0; hlt.
    Bytes loop = {0x50, 0x01, 0xC2, 0x52, 0x31, 0xD6, 0x5F, 0x01, 0xFE, 0x5B, 0x40, 0x49};
    CloseLoop(loop);
    const StackCase cases[] = {
        {"real mode", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF0},
        {"real mode, misaligned stack", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF1},
        {"real mode, stack wrapping into the uncached page", Mode::kReal, Timing::kFull486Cached, 0x31000, 2},
        {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486, 0x30000, 0x0FF0},
        {"flat 32-bit", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38000},
        {"flat 32-bit, misaligned stack", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38001},
        {"flat 32-bit, stack just above the uncached page", Mode::kFlat32, Timing::kFull486Cached, 0, 0x41004},
        {"flat 32-bit, 486 cycle tables", Mode::kFlat32, Timing::kCycles486, 0, 0x38000},
        {"paged 32-bit", Mode::kPaged32, Timing::kFull486Cached, 0, 0x38000},
    };
    for (const StackCase& c : cases) {
        for (const uint32_t slice : {3u, 6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(loop);
            t.Each([&](InterpMachine& m) { SetStackAndCount(m, c.mode, c.ss_base, c.sp, 200); });
            // (A misaligned 32-bit stack leaves the block at each form.)
            RunLoopToItsEnd(t, slice == 300 ? 600 : 30000 / slice, slice, Is32(c.mode) && (c.sp & 1) ? 100 : 500);
            ASSERT_FALSE(HasFatalFailure());
            if (c.timing == Timing::kFull486Cached && slice == 300) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_stack_compiled, 0u) << "no push or pop was in a run";
            }
        }
    }
    // push ax (0x9090, onto the NOPs); add dx,si; pop si; nop; nop; xor
    // dx,si; dec cx; jnz 0; hlt: the stack just past the NOPs.
    Bytes onto_itself = {0x50, 0x01, 0xF2, 0x5E, 0x90, 0x90, 0x31, 0xF2, 0x49};
    CloseLoop(onto_itself);
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "a push onto its own code, mode " << int(mode) << ", slices up to " << slice << " cycles");
            Twin t(mode, 4, Timing::kFull486Cached);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(onto_itself);
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[0] = 0x9090;
                m.cpu.regs[1] = 200;
                if (mode == Mode::kReal) {
                    m.cpu.seg[SEG_SS].selector = m.cpu.seg[SEG_CS].selector;
                    m.cpu.seg[SEG_SS].base = m.cpu.seg[SEG_CS].base;
                }
                m.cpu.regs[4] = m.cpu.seg[SEG_CS].base + m.cpu.eip + 6 - m.cpu.seg[SEG_SS].base;
            });
            RunLoopToItsEnd(t, slice == 5 ? 8000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            // (In flat 32-bit code the counter stays 0: the push is not made
            // a run's member there; the case still compares.)
            if (slice == 300 && mode == Mode::kReal) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_stack_compiled, 0u) << "the push was not in a run";
            }
        }
    }
}

// A 32-bit PUSH or POP on a slot misaligned where the block was made (as
// 16-bit code pushes with 66h on a word-aligned stack) joins the run with
// the misaligned cycles in its step: the run checks that each slot is
// still misaligned and on one page, and otherwise goes on one by one from
// that member. Steady slots, slots that turn aligned every other pass (an
// unbalanced push moves SP by a word), slots across a page's end (into the
// uncached page), in 16-bit and 32-bit code.
TEST(DynarecCharge, MisalignedStackSlotsInsideStraightRunsMatchTheInterpreter) {
    // push eax; add edx,eax; push edx; xor esi,edx; pop edi; add esi,edi;
    // pop ebx; [push ax;] inc eax; dec ecx; jnz 0; hlt (in 16-bit code the
    // pushes and pops of dwords with 66h, the word push without).
    const auto loop = [](bool is32, bool unbalanced) {
        Bytes code;
        const auto dword = [&](std::initializer_list<uint8_t> bytes) {
            if (!is32) code.push_back(0x66);
            code.insert(code.end(), bytes);
        };
        dword({0x50});
        code.insert(code.end(), {0x01, 0xC2});
        dword({0x52});
        code.insert(code.end(), {0x31, 0xD6});
        dword({0x5F});
        code.insert(code.end(), {0x01, 0xFE});
        dword({0x5B});
        if (unbalanced && is32) code.push_back(0x66);
        if (unbalanced) code.push_back(0x50);
        code.insert(code.end(), {0x40, 0x49});
        CloseLoop(code);
        return code;
    };
    struct Case {
        const char* what;
        Mode mode;
        Timing timing;
        uint32_t ss_base, sp;
        bool unbalanced;
        bool in_run;  // a slot is taken in a run (fully timed with the cache, 300-cycle slices)
        // The instructions run compiled at least (a 16-bit slot across a
        // page's end and a misaligned 32-bit stack leave the block at the
        // form).
        uint64_t compiled = 100;
    };
    const Case cases[] = {
        {"real mode, dword slots misaligned", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF2, false, true},
        {"real mode, misaligned slots in the uncached page", Mode::kReal, Timing::kFull486Cached, 0x40000, 0x0FF2,
         false, true},
        {"real mode, slots turning aligned every other pass", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x0FF2,
         true, true},
        {"real mode, a slot across the uncached page's start", Mode::kReal, Timing::kFull486Cached, 0x3F000, 0x1002,
         false, false, 0},
        {"real mode, a slot across two plain pages", Mode::kReal, Timing::kFull486Cached, 0x30000, 0x1002, false, false,
         0},
        {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486, 0x30000, 0x0FF2, false, false},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486, 0x30000, 0x0FF2, true, false},
        {"flat 32-bit, dword slots misaligned", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38002, false, false, 0},
        {"flat 32-bit, dword slots turning aligned every other pass", Mode::kFlat32, Timing::kFull486Cached, 0, 0x38002,
         true, false, 0},
        {"flat 32-bit, a slot across the uncached page's end", Mode::kFlat32, Timing::kFull486Cached, 0, 0x41002, false,
         true},
        {"flat 32-bit, a slot across two plain pages", Mode::kFlat32, Timing::kFull486Cached, 0, 0x39002, false, false,
         0},
    };
    for (const Case& c : cases) {
        for (const uint32_t slice : {1u, 4u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Place(loop(Is32(c.mode), c.unbalanced));
            t.Each([&](InterpMachine& m) { SetStackAndCount(m, c.mode, c.ss_base, c.sp, 120); });
            RunLoopToItsEnd(t, slice == 300 ? 600 : slice == 4 ? 12000 : 40000, slice, c.compiled);
            ASSERT_FALSE(HasFatalFailure());
            if (c.in_run && slice == 300) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_stack_compiled, 0u) << "no push or pop was in a run";
            }
        }
    }
}

// Runs that begin with an access (which the 486's fully timed loop enters
// only while the instruction before wrote none of its address registers),
// and accesses one after another in a run: an access leaves for the charges
// one by one before it ran when the run cannot take it (misaligned, on a
// page of another kind, entered with that interlock), at the member after
// it when its waits bring the run to its limit; an access that faults in
// the middle of a run (its third) leaves as the interpreter faults; a run
// on a code page of another kind is charged one by one.
TEST(DynarecCharge, RunsThatBeginWithAnAccessOnThe486MatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Bytes code;
        uint32_t pointer;  // BX or EDI
        uint32_t code_at;  // the loop's linear address (0: the twin's)
        bool ends;         // the loop reaches its HLT
    };
    // cmp ax,[bx+2]; jb +2; add dx,ax; inc bx (inc edi); push bx; pop bx;
    // mov ax,[bx]; xor si,dx; add si,ax; inc dx; dec cx; jnz 0; hlt ([edi+n]
    // in 32-bit code): the pointer walks a byte a pass from plain memory
    // into the video page.
    const auto walk = [](bool wide) {
        return Bytes{0x3B,
                     0x47,
                     0x02,
                     0x72,
                     0x02,
                     0x01,
                     0xC2,
                     uint8_t(wide ? 0x47 : 0x43),
                     uint8_t(wide ? 0x57 : 0x53),
                     uint8_t(wide ? 0x5F : 0x5B),
                     0x8B,
                     0x07,
                     0x31,
                     0xD6,
                     0x01,
                     0xC6,
                     0x42,
                     0x49,
                     0x75,
                     0xEC,
                     0xF4};
    };
    // mov ax,[bx+8]; add dx,ax; mov si,[bx+4]; xor dx,si; add di,[bx];
    // dec bx; dec bx; dec cx; jnz 0; hlt: below an expand-down segment's
    // limit the third access faults first, aligned.
    const Bytes third_faults = {0x8B, 0x47, 0x08, 0x01, 0xC2, 0x8B, 0x77, 0x04, 0x31,
                                0xF2, 0x03, 0x3F, 0x4B, 0x4B, 0x49, 0x75, 0xEF, 0xF4};
    // mov ax,[bx]; add dx,[bx+2]; mov [bx+4],si; xor [bx+6],ax; cmp
    // si,[bx+8]; inc bx (inc edi); dec cx; jnz 0; hlt: accesses one after
    // another, each checked and charged in the run.
    const auto in_a_row = [](bool wide) {
        return Bytes{0x8B, 0x07, 0x03, 0x57, 0x02,
                     0x89, 0x77, 0x04, 0x31, 0x47,
                     0x06, 0x3B, 0x77, 0x08, uint8_t(wide ? 0x47 : 0x43),
                     0x49, 0x75, 0xEE, 0xF4};
    };
    const Case cases[] = {
        {"real mode", Mode::kReal, walk(false), 0x0F80, 0, true},
        {"real mode, accesses in a row", Mode::kReal, in_a_row(false), 0x0F80, 0, true},
        {"flat 32-bit, accesses in a row", Mode::kFlat32, in_a_row(true), 0x3FF80, 0, true},
        {"flat 32-bit", Mode::kFlat32, walk(true), 0x3FF80, 0, true},
        {"paged 32-bit", Mode::kPaged32, walk(true), 0x3FF80, 0, true},
        {"flat 32-bit, the code in the video page", Mode::kFlat32, walk(true), 0x3FF80, 0x40100, true},
        {"16-bit protected mode, the third access faults", Mode::kProtected16, third_faults, 0x1040, 0, false},
    };
    for (const Case& c : cases) {
        for (const uint32_t slice : {3u, 6u, 12u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, Timing::kFull486Cached);
            if (c.code_at) t.Each([&](InterpMachine& m) { m.cpu.eip = c.code_at - m.cpu.seg[SEG_CS].base; });
            t.Place(c.code);
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 300;
                if (c.mode == Mode::kReal) {
                    m.cpu.seg[SEG_DS].selector = 0x3F00;
                    m.cpu.seg[SEG_DS].base = 0x3F000;
                }
                if (c.mode == Mode::kProtected16) {
                    CpuSegment& ds = m.cpu.seg[SEG_DS];
                    ds.attributes |= SEGA_EXPAND_DOWN;
                    ds.limit = 0x0FFF;  // offsets 0x1000-0xFFFF are inside
                    m.cpu.OnSegmentChanged(ds);
                }
                m.cpu.regs[Is32(c.mode) ? 7 : 3] = c.pointer;
            });
            t.RunAndCompare(slice == 300 ? 600 : 90000 / slice, slice);
            ASSERT_FALSE(HasFatalFailure());
            if (c.ends) {
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            } else {
                EXPECT_LT(t.a.cpu.regs[3] & 0xFFFF, 0x1000u) << "the walk reached the fault";
                EXPECT_TRUE(t.a.cpu.shutdown) << "the fault (without a table for it) shut the processor down";
            }
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
            if (!c.code_at && c.mode != Mode::kPaged32) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
            }
        }
    }
    // push bx; pop bx; mov [bx+7],al (onto the NOP); xor si,dx; nop; dec
    // cx; jnz 0; hlt: a run that begins with a store onto its own code,
    // after a POP of its address register (the run goes one by one then).
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << "a store onto its own code after POP, mode " << int(mode)
                                            << ", slices up to " << slice << " cycles");
            const bool wide = Is32(mode);
            Twin t(mode, 4, Timing::kFull486Cached);
            t.Place({uint8_t(wide ? 0x57 : 0x53), uint8_t(wide ? 0x5F : 0x5B), 0x88, 0x47, 0x07, 0x31, 0xD6, 0x90, 0x49,
                     0x75, 0xF5, 0xF4});
            PointAtOwnCode(t, mode);
            t.RunAndCompare(slice == 5 ? 8000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        }
    }
}

// A run whose first member is an access formed from a register the
// instruction before wrote (MOVSB moves SI and DI, a POP its register)
// is entered with the interlock cycle or without it; the leaves that store
// that member's step (the limit reached after its access, a branch or an
// access right after it) add the cycle noted at the run's start. SI and DI walk a byte a pass from plain
// memory into the video page (DI first), where the accesses refuse.
TEST(DynarecCharge, RunsFirstInterlockedByTheFormBeforeMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Bytes code;
    };
    // movsb; cmp al,[si]; jb +2; add dx,ax; add al,[di+1]; xor bx,dx;
    // dec cx; jnz 0; hlt ([esi], [edi+1] in 32-bit code).
    const auto branch_and_access = [](bool wide) {
        return Bytes{0xA4, 0x3A, uint8_t(wide ? 0x06 : 0x04),
                     0x72, 0x02, 0x01,
                     0xC2, 0x02, uint8_t(wide ? 0x47 : 0x45),
                     0x01, 0x31, 0xD3,
                     0x49, 0x75, 0xF1,
                     0xF4};
    };
    // movsb; cmp al,[si]; adc dx,ax; xor bx,dx; dec cx; jnz 0; hlt.
    const auto registers_after = [](bool wide) {
        return Bytes{0xA4, 0x3A, uint8_t(wide ? 0x06 : 0x04), 0x11, 0xC2, 0x31, 0xD3, 0x49, 0x75, 0xF6, 0xF4};
    };
    const Case cases[] = {
        {"real mode, a branch and an access after it", Mode::kReal, branch_and_access(false)},
        {"real mode, register forms after it", Mode::kReal, registers_after(false)},
        {"flat 32-bit, a branch and an access after it", Mode::kFlat32, branch_and_access(true)},
        {"flat 32-bit, register forms after it", Mode::kFlat32, registers_after(true)},
        {"paged 32-bit, a branch and an access after it", Mode::kPaged32, branch_and_access(true)},
    };
    for (const Case& c : cases) {
        for (const uint32_t slice : {2u, 5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, Timing::kFull486Cached);
            t.Place(c.code);
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 300;
                if (c.mode == Mode::kReal) {
                    DataSegmentAt3F000(m, c.mode);
                    m.cpu.seg[SEG_ES] = m.cpu.seg[SEG_DS];
                }
                const uint32_t base = c.mode == Mode::kReal ? 0 : 0x3F000;
                m.cpu.regs[6] = base + 0x0F00;
                m.cpu.regs[7] = base + 0x0F80;
            });
            // (Short slices compare the last instruction's step as well: a
            // slice ends where a leave stored the first member's.)
            if (slice == 300)
                t.RunAndCompare(600, slice);
            else
                t.RunSlicesWithSteps(slice, 60000 / slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
            if (c.mode != Mode::kPaged32) {
                EXPECT_GT(t.a.cpu.dynarec->timed_runs_first_interlock, 0u) << "no run took the interlock either way";
                EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
            }
        }
    }
}

// IMUL by an immediate is charged from the count its multiplier decides
// (of registers inside the 486's straight runs, of a misaligned memory
// operand by itself), and the shifts and multiplies of registers emitted in
// line join those runs; a division, which may leave at #DE (BX is 0 every
// eighth pass in real mode, the handler sets it to 1 and the division runs
// again), stays out of them.
TEST(DynarecCharge, MultipliesAndShiftsInsideStraightRunsOnThe486MatchTheInterpreter) {
    const auto loop = [](bool wide) {
        const auto imm = [&](Bytes b, uint32_t v) {
            for (unsigned i = 0; i < (wide ? 4u : 2u); ++i) b.push_back(uint8_t(v >> (8 * i)));
            return b;
        };
        Bytes code;
        const auto put = [&](const Bytes& b) { code.insert(code.end(), b.begin(), b.end()); };
        put(imm({0x69, 0xC0}, 0x01000193));   // imul ax,ax,imm
        put({0x89, 0xC3, 0xC1, 0xEB, 0x0D});  // mov bx,ax ; shr bx,13
        put({0x31, 0xD8, 0x6B, 0xD2, 0xF5});  // xor ax,bx ; imul dx,dx,-11
        put({0xD1, 0xC6, 0x01, 0xC6});        // rol si,1 ; add si,ax
        put(imm({0x6B, 0x15}, 0x3FF81));      // imul dx,[3FF81h],7 (DS 3F00h in real mode)
        if (!wide) code[code.size() - 3] = 0x16, code[code.size() - 2] = 0x81, code[code.size() - 1] = 0x0F;
        code.push_back(0x07);
        put({0x89, 0xCB, 0x83, 0xE3, 0x07});  // mov bx,cx ; and bx,7
        if (wide) put({0x83, 0xCB, 0x01});    // or bx,1
        put({0x89, 0xD7, 0x31, 0xD2});        // mov di,dx ; xor dx,dx
        put({0xF7, 0xF3, 0x01, 0xC7});        // div bx ; add di,ax
        put({0xC1, 0xE0, 0x02, 0x89, 0xFA});  // shl ax,2 ; mov dx,di
        code.push_back(0x49);                 // dec cx
        CloseLoop(code);
        return code;
    };
    for (const ModeCase& c : k486Loops) {
        for (const uint32_t slice : {6u, 40u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            if (c.mode == Mode::kReal) RealHandler(t, 0, {0xBB, 0x01, 0x00});  // mov bx,1
            t.Place(loop(Is32(c.mode)));
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[0] = 0x811C9DC5;
                m.cpu.regs[1] = 160;
                m.cpu.regs[6] = 0x1234;
                DataSegmentAt3F000(m, c.mode);
                const uint32_t factor = 0x9E3779B1;
                std::memcpy(m.Ram() + 0x3FF81, &factor, 4);
            });
            t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            if (c.timing == Timing::kFull486Cached) {
                EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u) << "no run was charged at once";
            }
        }
    }
}

// MUL and IMUL by a register or memory value are charged from the count
// their multiplier decides, as the instruction read it: multipliers that
// walk through small, large, zero and negative values; ones the
// instruction itself overwrites (MUL AX, MUL AH, IMUL SI,SI); a memory
// multiplier aligned and misaligned; and the DX4's multiplier, whose
// signed count is fixed.
TEST(DynarecCharge, MultipliesByRegistersAndMemoryMatchTheInterpreter) {
    const auto loop = [](bool wide) {
        const unsigned w = wide ? 4 : 2;
        Bytes code;
        const auto put = [&](const Bytes& b) { code.insert(code.end(), b.begin(), b.end()); };
        // An instruction whose ModRM byte (mod 00) addresses linear
        // 3F000h + offset directly (DS 3F00h in real mode).
        const auto direct = [&](Bytes b, uint32_t offset) {
            b.back() = uint8_t((b.back() & 0x38) | (wide ? 0x05 : 0x06));
            if (wide) offset += 0x3F000;
            for (unsigned i = 0; i < w; ++i) b.push_back(uint8_t(offset >> (8 * i)));
            put(b);
        };
        put({0x89, 0xF8, 0x89, 0xFB});            // mov ax,di ; mov bx,di
        put({0xF7, 0xEB, 0xF7, 0xE0});            // imul bx ; mul ax
        put({0x88, 0xC8, 0xF6, 0xE4});            // mov al,cl ; mul ah
        put({0xF6, 0xEB});                        // imul bl
        put({0x0F, 0xAF, 0xDE});                  // imul bx,si
        put({0x0F, 0xAF, 0xF6});                  // imul si,si
        direct({0x89, 0x00 | (7 << 3)}, 0x0F90);  // mov [0F90h],di
        direct({0xF7, 0x00 | (4 << 3)}, 0x0F90);  // mul word/dword [0F90h]
        direct({0x89, 0x00 | (3 << 3)}, 0x0F83);  // mov [0F83h],bx
        direct({0xF7, 0x00 | (5 << 3)}, 0x0F83);  // imul word/dword [0F83h]
        direct({0xF6, 0x00 | (5 << 3)}, 0x0F84);  // imul byte [0F84h]
        put({0x01, 0xFE});                        // add si,di
        put({0xC1, 0xC7, 0x05});                  // rol di,5
        put({0x81, 0xC7});                        // add di,imm
        for (unsigned i = 0; i < w; ++i) code.push_back(uint8_t(0x9E3779B9u >> (8 * i)));
        code.push_back(0x49);  // dec cx
        CloseLoop(code);
        return code;
    };
    // The DX4's multiplier in the flat loops.
    for (const bool dx4 : {false, true}) {
        for (const ModeCase& c : k486Loops) {
            if (dx4 && c.mode != Mode::kFlat32) continue;
            for (const uint32_t slice : {5u, 40u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << (dx4 ? ", the DX4's multiplier" : "") << ", slices up to "
                                                << slice << " cycles");
                Twin t(c.mode, 4, c.timing);
                t.Place(loop(Is32(c.mode)));
                t.Each([&](InterpMachine& m) {
                    m.cpu.timing_variant = dx4 ? 1 : 0;
                    m.cpu.regs[1] = 120;
                    m.cpu.regs[6] = 0x1234;
                    m.cpu.regs[7] = 0x80000003;  // negative first, then whatever the rotates make
                    if (c.mode == Mode::kReal) {
                        m.cpu.seg[SEG_DS].selector = 0x3F00;
                        m.cpu.seg[SEG_DS].base = 0x3F000;
                    }
                });
                RunLoopToItsEnd(t, slice == 5 ? 20000 : 3000, slice, 1000);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
}

// BSF and BSR charged by the bit they find, at both widths, of registers
// and of memory (aligned and not): a single bit walked through every
// position, and that bit masked by a changing pattern, so sources of 0,
// one bit and many bits come up.
TEST(DynarecCharge, BitScansChargedByTheirBitMatchTheInterpreter) {
    const auto loop = [](bool wide) {
        Bytes code;
        // At 32 bits (66h in 16-bit code), at 16 bits (66h in 32-bit code).
        const auto dword = [&](const Bytes& b) {
            if (!wide) code.push_back(0x66);
            code.insert(code.end(), b.begin(), b.end());
        };
        const auto word = [&](const Bytes& b) {
            if (wide) code.push_back(0x66);
            code.insert(code.end(), b.begin(), b.end());
        };
        // ModRM mod 00 addressing linear 3F000h + offset directly (DS
        // 3F00h in real mode).
        const auto direct = [&](uint8_t reg, uint32_t offset) {
            Bytes b = {uint8_t((reg << 3) | (wide ? 0x05 : 0x06))};
            if (wide) offset += 0x3F000;
            for (unsigned i = 0; i < (wide ? 4u : 2u); ++i) b.push_back(uint8_t(offset >> (8 * i)));
            return b;
        };
        const auto with = [](Bytes a, const Bytes& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        dword(with({0x89}, direct(7, 0x0F90)));        // mov [0F90h],edi
        dword({0x0F, 0xBC, 0xC7});                     // bsf eax,edi
        dword({0x0F, 0xBD, 0xD7});                     // bsr edx,edi
        dword({0x89, 0xFB, 0x21, 0xF3});               // mov ebx,edi ; and ebx,esi
        dword({0x0F, 0xBC, 0xC3});                     // bsf eax,ebx
        word({0x0F, 0xBD, 0xD3});                      // bsr dx,bx
        word({0x0F, 0xBC, 0xC7});                      // bsf ax,di
        dword(with({0x0F, 0xBC}, direct(0, 0x0F90)));  // bsf eax,[0F90h]
        dword(with({0x89}, direct(3, 0x0F83)));        // mov [0F83h],ebx
        dword(with({0x0F, 0xBD}, direct(2, 0x0F83)));  // bsr edx,[0F83h]
        word(with({0x0F, 0xBD}, direct(0, 0x0F85)));   // bsr ax,[0F85h]
        dword({0xD1, 0xC7});                           // rol edi,1
        dword({0x81, 0xC6, 0xB9, 0x79, 0x37, 0x9E});   // add esi,9E3779B9h
        code.push_back(0x49);                          // dec cx
        CloseLoop(code);
        return code;
    };
    for (const ModeCase& c : k486Loops) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(loop(Is32(c.mode)));
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 100;
                m.cpu.regs[6] = 0x12345678;
                m.cpu.regs[7] = 1;
                DataSegmentAt3F000(m, c.mode);
            });
            RunLoopToItsEnd(t, slice == 5 ? 20000 : 3000, slice, 1000);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// XLAT charged from its facts: a read of the byte at (E)BX + AL through DS
// or an override, from plain memory into the video page.
TEST(DynarecCharge, TableLookupsMatchTheInterpreter) {
    // mov al,cl ; xlat ; add dx,ax ; es xlat ; add si,ax ; inc bx ; dec cx ; jnz
    Bytes code = {0x88, 0xC8, 0xD7, 0x01, 0xC2, 0x26, 0xD7, 0x01, 0xC6, 0x43, 0x49};
    CloseLoop(code);
    for (const ModeCase& c : k486Loops) {
        for (const uint32_t slice : {5u, 40u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            const uint32_t base = c.mode == Mode::kReal ? 0x38000 : 0;
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                if (c.mode == Mode::kReal) {
                    for (const unsigned s : {unsigned(SEG_DS), unsigned(SEG_ES)}) {
                        m.cpu.seg[s].selector = uint16_t(base >> 4);
                        m.cpu.seg[s].base = base;
                    }
                }
                m.cpu.regs[3] = 0x3FF40 - base;
                m.cpu.regs[1] = 150;
            });
            RunLoopToItsEnd(t, slice == 5 ? 20000 : 3000, slice);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// Memory forms with 32-bit operands and addresses in 16-bit code, longer
// than the decoded-instruction cache's entries, which blocks decode
// themselves: charged from the facts of their decoded bytes as the
// interpreter charges them, reads, writes and read-modify-writes through a
// scaled index and a displacement, aligned and not, into the video page.
TEST(DynarecCharge, LongMemoryFormsOf16BitCodeMatchTheInterpreter) {
    // lea ebx,[esi*4] ; mov eax,[ebx+esi*4+disp32] ; add ecx,[edi*4+disp32] ;
    // add [eax*4+disp32],ecx ; mov [edi*2+disp32],eax ; inc esi ; inc edi ;
    // dec bp ; jnz
    const auto loop = [](uint32_t disp) {
        Bytes code = {0x66, 0x67, 0x8D, 0x1C, 0xB5, 0, 0, 0, 0};
        const auto with = [&](Bytes b) {
            for (unsigned i = 0; i < 4; ++i) b.push_back(uint8_t(disp >> (8 * i)));
            code.insert(code.end(), b.begin(), b.end());
        };
        with({0x66, 0x67, 0x8B, 0x84, 0xB3});
        with({0x66, 0x67, 0x03, 0x0C, 0xBD});
        code.insert(code.end(), {0x66, 0x25, 0xFF, 0x00, 0x00, 0x00});  // and eax,0FFh
        with({0x66, 0x67, 0x01, 0x0C, 0x85});
        with({0x66, 0x67, 0x89, 0x04, 0x7D});
        code.insert(code.end(), {0x66, 0x46, 0x66, 0x47, 0x4D, 0x75});
        code.push_back(uint8_t(-int(code.size() + 1)));
        code.push_back(0xF4);
        return code;
    };
    for (const ModeCase& c : k486Loops) {
        if (Is32(c.mode)) continue;
        for (const uint32_t disp : {0x7E00u, 0x7F01u}) {
            for (const uint32_t slice : {5u, 40u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", displacement " << std::hex << disp << std::dec
                                                << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, 4, c.timing);
                t.Place(loop(disp));
                t.Each([&](InterpMachine& m) {
                    m.cpu.seg[SEG_DS].selector = 0x3800;
                    m.cpu.seg[SEG_DS].base = 0x38000;
                    m.cpu.regs[5] = 150;
                    m.cpu.regs[6] = 0x20;
                    m.cpu.regs[7] = 0x40;
                });
                RunLoopToItsEnd(t, slice == 5 ? 20000 : 3000, slice, 1000);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
}

// Straight runs of register forms in fully timed 486 blocks are charged at
// once while every code line of the run is held: the first member's
// interlock from the mask at the run's start, the rest fixed, the limit
// checked before the last member. A run whose lines are not held yet, on a
// page of another kind or with too few cycles left is charged one by one.
TEST(DynarecCharge, StraightRunsOfRegisterFormsOnThe486MatchTheInterpreter) {
    const ModeCase cases[] = {
        {"real mode, 486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached},
        {"flat 32-bit, 486 fully timed with its cache", Mode::kFlat32, Timing::kFull486Cached},
        {"paged 32-bit, 486 fully timed with its cache", Mode::kPaged32, Timing::kFull486Cached},
        {"real mode, 486 fully timed", Mode::kReal, Timing::kFull486},
    };
    for (const ModeCase& c : cases) {
        for (const uint32_t slice : {6u, 40u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(RegisterRunsLoop(Is32(c.mode)));
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = 120;
                m.cpu.regs[7] = Is32(c.mode) ? 0x30101 : 0x301;
            });
            t.RunAndCompare(slice == 6 ? 5000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            if (c.timing == Timing::kFull486Cached) {
                EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u) << "no run was charged at once";
            }
        }
    }
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (const uint32_t slice : {7u, 300u}) {
            SCOPED_TRACE(testing::Message() << "halves on the same cache lines, mode " << int(mode) << ", slices up to "
                                            << slice << " cycles");
            Twin t(mode, 4, Timing::kFull486Cached);
            PlaceAliasedHalves(t, Is32(mode));
            t.Each([](InterpMachine& m) { m.cpu.regs[1] = 200; });
            t.RunAndCompare(slice == 7 ? 10000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u);
        }
    }
    // Runs between pushes and pops (which are charged by themselves), on the
    // stacks of the stack forms' test: misaligned, wrapping into the uncached
    // page, just above it and pushing from plain memory down onto it or from
    // it onto plain memory.
    const struct {
        Mode mode;
        uint32_t ss_base, sp;
    } stacks[] = {{Mode::kReal, 0x30000, 0x0FF1}, {Mode::kReal, 0x31000, 4},   {Mode::kFlat32, 0, 0x38001},
                  {Mode::kFlat32, 0, 0x41008},    {Mode::kFlat32, 0, 0x41000}, {Mode::kReal, 0x30000, 0x1000}};
    const Bytes pushes = {0x43,        // 0: inc bx
                          0x50,        // 1: push ax
                          0x53,        // 2: push bx
                          0x01, 0xD0,  // 3: add ax,dx
                          0x5B,        // 5: pop bx
                          0x58,        // 6: pop ax
                          0x40,        // 7: inc ax
                          0x49,        // 8: dec cx
                          0x75, 0xF5,  // 9: jnz 0
                          0xF4};       // 11: hlt
    for (const auto& st : stacks) {
        for (const uint32_t slice : {7u, 300u}) {
            SCOPED_TRACE(testing::Message() << "pushes and pops, mode " << int(st.mode) << ", SP " << st.sp
                                            << ", slices up to " << slice << " cycles");
            Twin t(st.mode, 4, Timing::kFull486Cached);
            t.Place(pushes);
            t.Each([&](InterpMachine& m) { SetStackAndCount(m, st.mode, st.ss_base, st.sp, 150); });
            t.RunAndCompare(slice == 7 ? 6000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u);
        }
    }
    // Generated programs of register and memory forms (with the forms
    // blocks decode themselves every other seed) and conditional jumps over
    // one instruction, in slices of every length up to a few hundred.
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " seed " << seed);
            Twin t(mode, 4, Timing::kFull486Cached);
            Generator g(seed + 70, Is32(mode), false, seed % 2 == 0, false, seed % 3 != 0);
            t.Place(g.Program(24, 50));
            t.RunAndCompare(6000, 9 + seed * 41);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u);
        }
    }
}

// Generated programs in the fully timed loop, with and without the cache, in
// every mode, slice by slice: each slice ends with the interpreter's step
// count of its last instruction, whichever charge took it (a jump's
// carries the whole waits). In the cycle-table loop the field is the
// interpreter's scratch, which its cached instructions charged from their
// facts never write, so it is left out there.
TEST(DynarecCharge, GeneratedProgramsLeaveTheInterpretersStepInTheFullyTimedLoop) {
    for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
        for (const Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
            for (uint32_t seed = 1; seed <= 10; ++seed) {
                SCOPED_TRACE(testing::Message() << (timing == Timing::kFull486 ? "no cache" : "cache on") << ", mode "
                                                << int(mode) << ", seed " << seed);
                Twin t(mode, 4, timing);
                Generator g(seed, Is32(mode), true, true);
                t.Place(g.Program(20, 60));
                t.RunSlicesWithSteps(6, 6000);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_runs, 50u);
            }
        }
    }
}

// The x87 memory forms charged in line in the 486 loops: the count the
// routine made (a zero's, a division's by the precision field), the
// interlock of the address register, one access of each piece of at most
// four bytes (m16 and m32 one, m64 two, m80 three) as a read or a write,
// each piece's misaligned cycles (an odd m80 pays for its last two bytes
// too) and the code lines. The operand walks a byte a pass, through every
// alignment, across a page into the uncached one (where the call charges
// it) and past 64 KB in 16-bit code (unreal mode's limit lets it wrap), after a division that leaves the
// count long; the loads read the random bytes of the fixture (NaNs,
// denormals and zeros among them, which the routine runs), and with the
// stack full at the start the routine takes the stack faults, its operand
// on either side of a page or of 64 KB. Each case runs
// under its own precision and rounding control, slice by slice.
// A loop of the x87 memory forms through [si+d8] or [esi+d8] (wide), SI or
// ESI moving a byte a pass so that every operand goes through every
// alignment, across a page's end and past 64 KB where the case puts it.
Bytes X87ChargeLoop(bool wide) {
    // [si+d8] (ModRM 44h) or [esi+d8] (46h), with reg.
    const uint8_t rm = wide ? 0x46 : 0x44;
    Bytes code;
    const auto put = [&](uint8_t opcode, unsigned reg, uint8_t d) {
        code.insert(code.end(), {opcode, uint8_t(rm | (reg << 3)), d});
    };
    put(0xD9, 0, 0x00);                     // fld dword
    code.push_back(0x3E);                   // ds: (a prefix the count takes)
    put(0xD8, 0, 0x04);                     // fadd dword
    put(0xDC, 1, 0x08);                     // fmul qword
    put(0xD8, 2, 0x10);                     // fcom dword
    put(0xDD, 0, 0x14);                     // fld qword
    code.insert(code.end(), {0xD8, 0xF1});  // fdiv st0, st1
    put(0xDB, 5, 0x20);                     // fld tword
    put(0xDB, 7, 0x30);                     // fstp tword
    put(0xDF, 0, 0x3A);                     // fild word
    put(0xDA, 1, 0x50);                     // fimul dword
    put(0xDE, 2, 0x54);                     // ficom word
    put(0xDF, 3, 0x3C);                     // fistp word
    put(0xDD, 3, 0x40);                     // fstp qword
    put(0xD9, 2, 0x48);                     // fst dword
    put(0xDD, 3, 0x4C);                     // fstp qword
    put(0xDD, 7, 0x58);                     // fnstsw word
    code.insert(code.end(), {0xD9, 0xC9});  // fxch st1 (no operand)
    code.insert(code.end(), {0x9B});        // wait
    code.insert(code.end(), {0x46, 0x49});  // inc si ; dec cx
    CloseLoop(code);
    return code;
}

// Where X87ChargeLoop starts: the mode, real mode's DS (its limit 4 GB
// when unreal), SI or ESI at the first pass, the x87 control word and the
// tag word at the start (0: every register in use).
struct X87LoopStart {
    Mode mode;
    uint16_t ds;
    bool unreal;
    uint32_t pointer;
    uint16_t control, tags;
};

// Gives each twin its unit of the type (units outlive the twins' runs)
// usable and set up as start says, and a count of 120 passes.
void SetUpX87Loop(Twin& t, Fpu (&units)[2], uint32_t type, const X87LoopStart& start) {
    int unit = 0;
    t.Each([&](InterpMachine& m) {
        units[unit].SetInitialState(type);
        units[unit].Init();
        m.cpu.fpu = &units[unit++];
        m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
        if (start.mode == Mode::kReal) {
            m.cpu.seg[SEG_DS].selector = start.ds;
            m.cpu.seg[SEG_DS].base = uint32_t(start.ds) << 4;
            if (start.unreal) m.cpu.seg[SEG_DS].limit = 0xFFFFFFFF;
        }
        m.cpu.fpu->control_word = start.control;
        m.cpu.fpu->tag_word = start.tags;
        m.cpu.regs[1] = 120;
        m.cpu.regs[6] = start.pointer;
    });
}

TEST(DynarecCharge, X87MemoryFormsChargedInlineMatchTheInterpreter) {
    struct Case {
        const char* what;
        Timing timing;
        X87LoopStart start;
    };
    const Case cases[] = {
        {"real mode, cached page", Timing::kFull486Cached, {Mode::kReal, 0x3000, false, 0x0100, 0x037F, 0xFFFF}},
        {"real mode, into the uncached page",
         Timing::kFull486Cached,
         {Mode::kReal, 0x3F00, false, 0x0F90, 0x007F, 0xFFFF}},
        {"real mode, into the uncached page, stack faults",
         Timing::kFull486Cached,
         {Mode::kReal, 0x3F00, false, 0x0F90, 0x037F, 0}},
        {"unreal mode, offsets wrapping at 64 KB",
         Timing::kFull486Cached,
         {Mode::kReal, 0x4008, true, 0xFFA0, 0x0A7F, 0xFFFF}},
        {"unreal mode, wrapping offsets, stack faults",
         Timing::kFull486Cached,
         {Mode::kReal, 0x4008, true, 0xFFA0, 0x037F, 0}},
        {"real mode, 486 fully timed", Timing::kFull486, {Mode::kReal, 0x3000, false, 0x0100, 0x027F, 0xFFFF}},
        {"unreal mode, 486 cycle tables", Timing::kCycles486, {Mode::kReal, 0x4008, true, 0xFFA0, 0x047F, 0xFFFF}},
        {"flat 32-bit, into the uncached page",
         Timing::kFull486Cached,
         {Mode::kFlat32, 0, false, 0x3FF90, 0x0F7F, 0xFFFF}},
        {"paged 32-bit, into the uncached page",
         Timing::kFull486Cached,
         {Mode::kPaged32, 0, false, 0x3FF90, 0x037F, 0xFFFF}},
        {"16-bit protected mode", Timing::kFull486Cached, {Mode::kProtected16, 0, false, 0x0100, 0x027F, 0xFFFF}},
    };
    for (const Case& c : cases) {
        const Bytes code = X87ChargeLoop(Is32(c.start.mode));
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.start.mode, 4, c.timing);
            Fpu units[2];
            t.Place(code);
            // The 486's integrated unit.
            SetUpX87Loop(t, units, 1, c.start);
            // (In the cycle-table loop the step count is the interpreter's
            // scratch, which the charges from facts never write.)
            if (slice == 6 && c.timing != Timing::kCycles486)
                t.RunSlicesWithSteps(6, 40000);
            else
                t.RunAndCompare(slice == 6 ? 40000 : 3000, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            // (Without the cache the prefetch queue's charge stays the call's.)
            if (c.timing != Timing::kFull486) {
                EXPECT_GT(t.a.cpu.dynarec->x87_charges_in_line, 0u) << "the x87 forms were charged in line";
            }
        }
    }
}

// The 386 loop charges an x87 form from what the block noted when it was
// made: the routine's count, the operand's pieces of at most four bytes
// (reads, or writes for the stores) and the code fetch, taken again from the
// entry while its inputs are the same. On the 386DX-33's 32-bit bus and the
// 386SX-20's 16-bit bus, with the operands across a page's end into the
// video page (its own waits), offsets wrapping at 64 KB, paging on, and
// stack faults, slice by slice against the interpreter.
TEST(DynarecCharge, X87FormsOnThe386BusesMatchTheInterpreter) {
    struct Case {
        const char* what;
        bool sx;
        X87LoopStart start;
    };
    const Case cases[] = {
        {"real mode, 386DX-33, into the video page", false, {Mode::kReal, 0x3F00, false, 0x0F90, 0x037F, 0xFFFF}},
        {"real mode, 386SX-20, into the video page", true, {Mode::kReal, 0x3F00, false, 0x0F90, 0x007F, 0xFFFF}},
        {"real mode, 386SX-20, stack faults", true, {Mode::kReal, 0x3F00, false, 0x0F90, 0x037F, 0}},
        {"unreal mode, 386SX-20, offsets wrapping at 64 KB", true, {Mode::kReal, 0x4008, true, 0xFFA0, 0x0A7F, 0xFFFF}},
        {"flat 32-bit, 386SX-20, into the video page", true, {Mode::kFlat32, 0, false, 0x3FF90, 0x0F7F, 0xFFFF}},
        {"paged 32-bit, 386DX-33, into the video page", false, {Mode::kPaged32, 0, false, 0x3FF90, 0x027F, 0xFFFF}},
        {"16-bit protected mode, 386SX-20", true, {Mode::kProtected16, 0, false, 0x0100, 0x027F, 0xFFFF}},
    };
    for (const Case& c : cases) {
        const Bytes code = X87ChargeLoop(Is32(c.start.mode));
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.start.mode, 3, Timing::kBus386);
            if (c.sx) Use386Sx(t);
            Fpu units[2];
            t.Place(code);
            // The 387 beside the 386.
            SetUpX87Loop(t, units, 0, c.start);
            if (slice == 6)
                t.RunSlicesWithSteps(6, 60000);
            else
                t.RunAndCompare(4000, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            EXPECT_GT(t.a.cpu.dynarec->x87_bus_charges, 0u) << "the x87 forms took the 386 loop's own charge";
        }
    }
    // A load of a zero counts 5 more than of another value: loads of zeros
    // and ones by turns, first after the closing jump (which empties the
    // queue, so every pass starts from the same backlog), take the fetch's
    // charge for their own count, not the one the pass before kept. A load
    // and a store at a fixed address take the whole charge the pass before
    // kept, their operand's waits and all.
    // loop: fld qword [si] ; fld dword [si+8] ; fcompp ; fld qword [bx] ;
    // fstp qword [bx+8] ; add si,16 ; dec cx
    const Bytes turns = [] {
        Bytes code = {0xDD, 0x04, 0xD9, 0x44, 0x08, 0xDE, 0xD9, 0xDD, 0x07, 0xDD, 0x5F, 0x08, 0x83, 0xC6, 0x10, 0x49};
        CloseLoop(code);
        return code;
    }();
    for (const bool sx : {false, true}) {
        SCOPED_TRACE(sx ? "zeros by turns, 386SX-20" : "zeros by turns, 386DX-33");
        Twin t(Mode::kReal, 3, Timing::kBus386);
        if (sx) Use386Sx(t);
        Fpu units[2];
        int unit = 0;
        t.Place(turns);
        t.Each([&](InterpMachine& m) {
            units[unit].SetInitialState(0);
            units[unit].Init();
            m.cpu.fpu = &units[unit++];
            m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
            m.cpu.seg[SEG_DS].selector = 0x3000;
            m.cpu.seg[SEG_DS].base = 0x30000;
            m.cpu.regs[1] = 200;
            m.cpu.regs[3] = 0x1000;
            m.cpu.regs[6] = 0;
            for (uint32_t k = 0; k < 200; ++k) {
                const uint64_t value = (k & 1) ? 0x3FF0000000000000ull : 0;  // 1.0 or 0.0
                const uint32_t single = (k & 2) ? 0x3F800000u : 0;
                std::memcpy(&m.Ram()[0x30000 + 16 * k], &value, 8);
                std::memcpy(&m.Ram()[0x30000 + 16 * k + 8], &single, 4);
            }
        });
        t.RunSlicesWithSteps(6, 60000);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        EXPECT_GT(t.a.cpu.dynarec->x87_bus_charges, 0u) << "the x87 forms took the 386 loop's own charge";
    }
}

// MOV between the accumulator and a direct offset charged in line as a read
// or a write of its operand: bytes, words and dwords at offsets aligned and
// not, one at the end of a cached page and one on the uncached page (the
// call's), in each 486 loop.
TEST(DynarecCharge, AccumulatorMovesToDirectOffsetsMatchTheInterpreter) {
    for (const ModeCase& c : k486Loops) {
        const bool wide = Is32(c.mode);
        // The operands' offsets: DS is at 3F000h in real mode, 0 in the
        // flat modes; 40000h is the page the modelled cache does not hold.
        const uint32_t base = wide ? 0x3F000 : 0;
        Bytes code;
        const auto put = [&](uint8_t opcode, uint32_t offset) {
            code.push_back(opcode);
            const uint32_t at = base + offset;
            for (unsigned k = 0; k < (wide ? 4u : 2u); ++k) code.push_back(uint8_t(at >> (8 * k)));
        };
        put(0xA1, 0x301);                       // mov (e)ax, [301h]
        put(0xA3, 0x305);                       // mov [305h], (e)ax
        put(0xA0, 0x307);                       // mov al, [307h]
        put(0xA2, 0x308);                       // mov [308h], al
        put(0xA1, 0x300);                       // mov (e)ax, [300h]
        put(0xA1, 0xFFA);                       // mov (e)ax, [0FFAh]: the cached page's last bytes
        put(0xA3, 0x1002);                      // mov [1002h], (e)ax: the uncached page
        code.insert(code.end(), {0x40, 0x49});  // inc ax ; dec cx
        CloseLoop(code);
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, c.timing);
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                if (!wide) {
                    m.cpu.seg[SEG_DS].selector = 0x3F00;
                    m.cpu.seg[SEG_DS].base = 0x3F000;
                }
                m.cpu.regs[1] = 150;
            });
            RunLoopToItsEnd(t, slice == 6 ? 8000 : 400, slice);
            if (HasFatalFailure()) return;
        }
    }
}

// The waits of the accesses inside a 486 straight run come from the active
// bus record and the page's kind as they are when the run runs, not as they
// were when the block was made: between passes of an inner loop of reads,
// a store and a read-modify-write of one data page, the guest switches the
// cache off and on (CR0.CD), or the page's kind changes (plain memory, the
// video page, ROM, no entry), or the bus record is made anew for another
// bus clock, or for ROM the cache holds as well.
TEST(DynarecCharge, StraightRunAccessesFollowTheBusRecordAndPageKindsBetweenPasses) {
    // inner: add dx,ax; cmp ax,[bx+2]; adc si,ax; mov ax,[bx]; xor si,dx;
    // add dx,[bx+4]; mov [bx+6],si; sub ax,si; xor [bx+9],ax; or dx,si;
    // add word [bx+12],5; adc si,si; dec cx; jnz inner ([edi+n] in 32-bit
    // code); then (with the cache switched) mov eax,cr0; xor eax,CR0_CD;
    // mov cr0,eax; and mov cx,20; dec bp; jnz inner; hlt.
    const auto loop = [](bool wide, bool switch_cache) {
        Bytes code = {0x01, 0xC2, 0x3B, 0x47, 0x02, 0x11, 0xC6, 0x8B, 0x07, 0x31, 0xD6,
                      0x03, 0x57, 0x04, 0x89, 0x77, 0x06, 0x29, 0xF0, 0x31, 0x47, 0x09,
                      0x09, 0xF2, 0x83, 0x47, 0x0C, 0x05, 0x11, 0xF6, 0x49, 0x75, 0xDF};
        if (switch_cache) {
            code.insert(code.end(), {0x0F, 0x20, 0xC0});
            if (!wide) code.push_back(0x66);
            code.insert(code.end(), {0x35, 0x00, 0x00, 0x00, 0x40, 0x0F, 0x22, 0xC0});
        }
        code.insert(code.end(), {0xB9, 0x14, 0x00});
        if (wide) code.insert(code.end(), {0x00, 0x00});
        code.push_back(0x4D);
        code.push_back(0x75);
        code.push_back(uint8_t(-int(code.size() + 1)));
        code.push_back(0xF4);
        return code;
    };
    enum Change { kCacheSwitched, kPageKind, kBusClock, kRomCached };
    struct Case {
        const char* what;
        Mode mode;
        Change change;
    };
    const Case cases[] = {
        {"real mode, the cache switched by the guest", Mode::kReal, kCacheSwitched},
        {"flat 32-bit, the cache switched by the guest", Mode::kFlat32, kCacheSwitched},
        {"real mode, the data page's kind changed", Mode::kReal, kPageKind},
        {"flat 32-bit, the data page's kind changed", Mode::kFlat32, kPageKind},
        {"real mode, the bus record made for another bus clock", Mode::kReal, kBusClock},
        {"flat 32-bit, ROM cached or not on a ROM data page", Mode::kFlat32, kRomCached},
    };
    // The kinds the data page (3Fh) takes in turn.
    const uint8_t page_kinds[] = {PAGE_KIND_DRAM, PAGE_KIND_VIDEO, PAGE_KIND_ROM, 0};
    for (const Case& c : cases) {
        for (const uint32_t slice : {3u, 6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 4, Timing::kFull486Cached);
            t.Place(loop(Is32(c.mode), c.change == kCacheSwitched));
            if (c.change == kRomCached) t.kinds[0x3F] = PAGE_KIND_ROM;
            t.Each([&](InterpMachine& m) {
                // (CD clear with NW set is no state the guest can switch
                // back to.)
                m.cpu.cr0 &= ~CR0_NW;
                DataSegmentAt3F000(m, c.mode);
                m.cpu.regs[1] = 20;
                m.cpu.regs[5] = 8;
                m.cpu.regs[Is32(c.mode) ? 7 : 3] = Is32(c.mode) ? 0x3FF00 : 0x0F00;
            });
            uint32_t changes = 0;
            uint32_t waits_seen[2] = {};
            for (int round = 0; round < 2000 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                t.RunAndCompare(slice == 3 ? 100 : slice == 6 ? 50 : 2, slice);
                ASSERT_FALSE(HasFatalFailure());
                ++changes;
                if (c.change == kPageKind) {
                    t.kinds[0x3F] = page_kinds[changes % 4];
                } else if (c.change == kBusClock || c.change == kRomCached) {
                    const bool other = changes & 1;
                    const auto remake = [&](InterpMachine& m, CpuTiming& timing) {
                        if (c.change == kRomCached) timing.cacheable_kinds = other ? 2 | (1 << PAGE_KIND_ROM) : 2;
                        timing.ConfigureBusTiming(m.cpu, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000,
                                                  c.change == kBusClock && other ? 25000000 : 33000000);
                        m.context.recheck = 0;
                    };
                    remake(t.a, t.ta);
                    remake(t.b, t.tb);
                    waits_seen[other] = t.ta.run_access_waits[1][t.kinds[0x3F]];
                }
            }
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            if (c.change == kBusClock || c.change == kRomCached) {
                EXPECT_NE(waits_seen[0], waits_seen[1]) << "the two records price the data page alike";
            }
        }
    }
}

namespace {

// A block that is one 486 run looping to its start: add dx,ax; mov ax,[bx];
// then `groups` times add dx,ax; xor si,dx; adc si,ax; sub ax,si; or dx,si;
// then add [bx+6],si; dec cx; jnz to the start; hlt ([edi] and [edi+6] in
// 32-bit code). The first group's XOR takes its ModRM byte at offset 7.
Bytes LoopingRunCode(uint32_t groups) {
    Bytes code = {0x01, 0xC2, 0x8B, 0x07};
    for (uint32_t g = 0; g < groups; ++g)
        code.insert(code.end(), {0x01, 0xC2, 0x31, 0xD6, 0x11, 0xC6, 0x29, 0xF0, 0x09, 0xF2});
    code.insert(code.end(), {0x01, 0x77, 0x06, 0x49});
    CloseLoop(code);
    return code;
}

struct LoopingRunLayout {
    const char* what;
    uint32_t groups, offset;  // the loop's size and its first byte's place in its line
    bool wrap;                // its lines run past the tag array's end
};

const LoopingRunLayout kLoopingRunLayouts[] = {
    {"4 lines", 4, 5, false},   {"5 lines", 6, 0, false},   {"7 lines", 8, 13, false},
    {"8 lines", 10, 15, false}, {"9 lines", 11, 15, false}, {"5 lines wrapping", 6, 3, true},
};

// The linear address of the loop's first byte: in the third line of the
// code's page, or where its line's slot is the tag array's last but two
// when it wraps (which runs on into the next page).
uint32_t LoopingRunStart(const Twin& t, const LoopingRunLayout& layout) {
    const uint32_t base = t.CodeAddress() & ~0xFFFu;
    const uint32_t slots = t.a.cpu.cache_line_mask & 1023;
    const uint32_t line = layout.wrap ? ((base >> 4) & ~slots) + slots - 2 + (slots + 1) : (base >> 4) + 2;
    return (line << 4) + layout.offset;
}

}  // namespace

// A block that is one 486 run from its first member to the jump back to its
// start goes on into its next pass without its start's checks of the code
// page's kind and of the run's lines (nothing in a pass changes them), and
// compares four of the lines' tags at once where four or more follow in the
// tag array. Between rounds of slices the code's lines are emptied (all, or
// one of them in turn, which falls in another group of four each time), the
// code page's kind changes or the bus record is made anew; a layout whose
// lines wrap round the tag array compares them one by one.
TEST(DynarecCharge, BlocksThatAreOneLoopingRunMatchTheInterpreter) {
    enum Change { kNothing, kAllLines, kOneLine, kCodeKind, kBusClock };
    struct Case {
        const char* what;
        Mode mode;
        Change change;
    };
    const Case cases[] = {
        {"real mode, nothing changed", Mode::kReal, kNothing},
        {"flat 32-bit, nothing changed", Mode::kFlat32, kNothing},
        {"real mode, every line emptied", Mode::kReal, kAllLines},
        {"flat 32-bit, one line emptied in turn", Mode::kFlat32, kOneLine},
        {"real mode, one line emptied in turn", Mode::kReal, kOneLine},
        {"flat 32-bit, the code page's kind changed", Mode::kFlat32, kCodeKind},
        {"real mode, the bus record made for another bus clock", Mode::kReal, kBusClock},
    };
    const uint8_t code_kinds[] = {PAGE_KIND_DRAM, PAGE_KIND_VIDEO, PAGE_KIND_DRAM, PAGE_KIND_ROM};
    uint64_t loops = 0;
    for (const Case& c : cases) {
        for (const LoopingRunLayout& layout : kLoopingRunLayouts) {
            for (const uint32_t slice : {5u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", " << layout.what << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, Timing::kFull486Cached);
                const Bytes code = LoopingRunCode(layout.groups);
                const uint32_t slots = t.a.cpu.cache_line_mask & 1023;
                const uint32_t start = LoopingRunStart(t, layout);
                const uint32_t lines = ((start & 15) + uint32_t(code.size()) - 1) / 16 + 1;
                if (!layout.wrap) {
                    ASSERT_EQ(start >> 12, (start + uint32_t(code.size())) >> 12) << "the loop stays on its page";
                }
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = start - m.cpu.seg[SEG_CS].base;
                    m.cpu.fetch.length = 0;
                    DataSegmentAt3F000(m, c.mode);
                    m.cpu.regs[1] = 120;
                    m.cpu.regs[Is32(c.mode) ? 7 : 3] = Is32(c.mode) ? 0x3FF00 : 0x0F00;
                });
                t.Place(code);
                for (int round = 0; round < 2000 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                    t.RunAndCompare(slice == 5 ? 40 : 2, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    if (c.change == kBusClock) {
                        t.SetBus486Dx2(round & 1);
                        continue;
                    }
                    t.Each([&](InterpMachine& m) {
                        if (c.change == kAllLines) std::memset(m.cpu.cache_tags, 0xFF, sizeof(m.cpu.cache_tags));
                        if (c.change == kOneLine)
                            m.cpu.cache_tags[((start >> 4) + uint32_t(round) % lines) & slots] = 0xFFFFFFFFu;
                        if (c.change == kCodeKind) {
                            const uint8_t kind = code_kinds[round % 4];
                            t.kinds[start >> 12] = kind;
                            m.bus.page_kinds[start >> 12] = kind;
                            m.bus.page_map_generation = ++m.bus.map_generation;
                            m.cpu.SyncMemoryMap();
                        }
                    });
                }
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
                loops += t.a.cpu.dynarec->timed_run_loops;
            }
        }
    }
    EXPECT_GT(loops, 0u) << "no block looped as one run";
}

// The same looping runs while what their jump back tests, the fetch window,
// is dropped or moved, or the code under it changes, in slices of up to 6
// and 300 cycles in lockstep with the interpreter. Between rounds of slices
// the window is dropped, or refilled over the next page; in real mode the
// code segment's base moves a paragraph down and EIP 16 up, and back, in
// turn (the loop's bytes reached at another offset, as after a far jump
// away and back); or a write through the bus, as a device's or DMA's,
// rewrites one of the loop's instructions in turn (XOR SI,DX and XOR SI,AX).
// In the last rows every pass reads and stores beside the loop's bytes on
// the code's own page.
TEST(DynarecCharge, LoopingRunsFollowTheirFetchWindowAndTheCodeUnderIt) {
    enum Change {
        kWindowDropped,
        kWindowElsewhere,
        kCodeSegmentMovedOnce,
        kCodeSegmentMoved,
        kCodeRewritten,
        kStoresBesideTheCode
    };
    struct Case {
        const char* what;
        Mode mode;
        Change change;
    };
    const Case cases[] = {
        {"real mode, the window dropped", Mode::kReal, kWindowDropped},
        {"flat 32-bit, the window dropped", Mode::kFlat32, kWindowDropped},
        {"real mode, the window over the next page", Mode::kReal, kWindowElsewhere},
        {"flat 32-bit, the window over the next page", Mode::kFlat32, kWindowElsewhere},
        {"real mode, CS and EIP moved to the same bytes once", Mode::kReal, kCodeSegmentMovedOnce},
        {"real mode, CS and EIP moved to the same bytes and back", Mode::kReal, kCodeSegmentMoved},
        {"real mode, an instruction rewritten through the bus", Mode::kReal, kCodeRewritten},
        {"flat 32-bit, an instruction rewritten through the bus", Mode::kFlat32, kCodeRewritten},
        {"real mode, stores beside the code", Mode::kReal, kStoresBesideTheCode},
        {"flat 32-bit, stores beside the code", Mode::kFlat32, kStoresBesideTheCode},
    };
    uint64_t loops = 0, moved_runs = 0;
    for (const Case& c : cases) {
        for (const LoopingRunLayout& layout : kLoopingRunLayouts) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", " << layout.what << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, Timing::kFull486Cached);
                const Bytes code = LoopingRunCode(layout.groups);
                const uint32_t start = LoopingRunStart(t, layout);
                // The data the loop reads and writes: at 3FF00h, or beside
                // its bytes on its own page.
                const uint32_t beside = (start & ~0xFFFu) + 0x800;
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = start - m.cpu.seg[SEG_CS].base;
                    m.cpu.fetch.length = 0;
                    DataSegmentAt3F000(m, c.mode);
                    m.cpu.regs[1] = 120;
                    m.cpu.regs[Is32(c.mode) ? 7 : 3] = Is32(c.mode) ? 0x3FF00 : 0x0F00;
                    if (c.change == kStoresBesideTheCode) {
                        if (Is32(c.mode)) {
                            m.cpu.regs[7] = beside;
                        } else {
                            m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(beside >> 16 << 12));
                            m.cpu.regs[3] = beside & 0xFFFF;
                        }
                    }
                });
                t.Place(code);
                for (int round = 0; round < 2000 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                    const uint64_t runs_before = t.a.cpu.dynarec->block_runs;
                    t.RunAndCompare(slice == 6 ? 40 : 2, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    // (Blocks run with CS a paragraph down: at the offsets
                    // they were not made at, or made anew there.)
                    if (t.a.cpu.seg[SEG_CS].selector == 0x0FFF) moved_runs += t.a.cpu.dynarec->block_runs - runs_before;
                    t.Each([&](InterpMachine& m) {
                        Cpu& cpu = m.cpu;
                        if (c.change == kWindowDropped) cpu.fetch.length = 0;
                        if (c.change == kWindowElsewhere)
                            cpu.FetchRefill(((start & ~0xFFFu) + 0x2000) - cpu.seg[SEG_CS].base, true);
                        if ((c.change == kCodeSegmentMoved && (round & 3) == 0) ||
                            (c.change == kCodeSegmentMovedOnce && round == 0)) {
                            const bool down = cpu.seg[SEG_CS].selector == 0x1000;
                            cpu.LoadRealModeSegment(SEG_CS, down ? 0x0FFF : 0x1000);
                            cpu.eip += down ? 16 : -16;
                        }
                        if (c.change == kCodeRewritten) m.bus.Write8(start + 7, (round & 1) ? 0xD6 : 0xC6, nullptr);
                    });
                }
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
                loops += t.a.cpu.dynarec->timed_run_loops;
            }
        }
    }
    EXPECT_GT(loops, 0u) << "no block looped as one run";
    EXPECT_GT(moved_runs, 0u) << "no block ran with CS moved";
}
