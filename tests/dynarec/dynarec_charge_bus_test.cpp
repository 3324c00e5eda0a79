// The 386 loop's blocks charge a straight run of register forms at once,
// from the prefetch backlog at its start: the run's waits, the backlog after
// it and the slice and step counts of its last instruction must be the
// interpreter's after every slice, with slices that end before, inside and
// after each run, on the 32-bit bus of the 386DX-33 and the 16-bit bus of
// the 386SX-20, with paging off and on.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "dynarec_twin.h"

namespace {

// A loop of `body` run CX/ECX times (set by `head`), then HLT: the closing
// JNZ's displacement worked out here.
Bytes Loop(const Bytes& head, const Bytes& body) {
    Bytes code = head;
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(0x75);
    code.push_back(uint8_t(-int(body.size() + 2)));
    code.push_back(0xF4);
    return code;
}

// A case of code for 32-bit code (flat and paged, wide) or real mode.
struct WideOrRealCase {
    const char* what;
    bool wide;
    Bytes code;
};

// Slices of 1 to 6, 60 and 3000 cycles: they end before, inside and after
// each run and each charge.
struct Slicing {
    int slices;
    uint32_t cycles;
};
constexpr Slicing kSlicings[] = {{6000, 6}, {1500, 60}, {60, 3000}};

// The code on the 386DX-33's bus or the 386SX-20's (sx) in both machines,
// run slice by slice to its end, the last instruction's step count compared
// as well; answers the straight runs compiled.
uint64_t RunInSlices(Mode mode, bool sx, const Bytes& code, const Slicing& s) {
    Twin t(mode, 3, Timing::kBus386);
    if (sx) Use386Sx(t);
    t.Place(code);
    t.RunSlicesWithSteps(s.cycles, s.slices);
    if (testing::Test::HasFatalFailure()) return 0;
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    return t.a.cpu.dynarec->bus_runs_compiled;
}

// Runs one case in the modes it is for (32-bit code flat and paged, else
// real mode) in every slicing on one bus, each traced; false after a fatal
// failure.
bool OnModesAndSlicings(const char* what, bool wide, bool sx, const std::function<void(Mode, const Slicing&)>& run) {
    for (const Mode mode : wide ? std::vector<Mode>{Mode::kFlat32, Mode::kPaged32} : std::vector<Mode>{Mode::kReal}) {
        for (const Slicing& s : kSlicings) {
            SCOPED_TRACE(testing::Message() << what << ", mode " << int(mode) << (sx ? ", 386SX-20" : ", 386DX-33")
                                            << ", slices of 1 to " << s.cycles << " cycles");
            run(mode, s);
            if (testing::Test::HasFatalFailure()) return false;
        }
    }
    return true;
}

// The page turns into video memory (with waits of its own) in both
// machines under a new map generation, as the bus's remapping of a range
// leaves it, while the blocks stay.
void RemapAsVideo(Twin& t, uint32_t page) {
    t.Each([&](InterpMachine& m) {
        ++m.bus.map_generation;
        m.bus.page_map_generation = m.bus.map_generation;
        m.bus.page_kinds[page] = PAGE_KIND_VIDEO;
        m.cpu.SyncMemoryMap();
    });
}

// The code run in slices of 1 to 40 cycles with the prefetch backlog set
// anew (alike in both machines) before each, to its end.
void RunWithBacklogsSetAnew(Twin& t, const Bytes& code, uint32_t seed) {
    t.Place(code);
    std::mt19937 random(seed);
    for (int i = 0; i < 3000 && !t.b.cpu.halted; ++i) {
        const uint32_t backlog = random() % 4097;
        t.Each([&](InterpMachine& m) { m.cpu.timing_state.prefetch_backlog = backlog; });
        t.RunAndCompare(1, 1 + random() % 40, false);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
}

TEST(DynarecChargeBus, StraightRunsOfRegisterFormsMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Bytes code;
    };
    const Case cases[] = {
        // mov ax,1234h / inc bx / add dx,ax / xor si,dx / add eax,11223344h
        // (a run of five, the last six bytes long), mov [0500h],ax (a memory
        // form between runs), sub dx,5 / mov di,si / and dx,7FFFh / dec cx.
        {"real mode, runs around a store", Mode::kReal,
         Loop({0xB9, 0x2C, 0x01}, {0xB8, 0x34, 0x12, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11,
                                   0xA3, 0x00, 0x05, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x49})},
        // From an odd byte (a NOP first), a run cut by a forward JZ that is
        // never taken, and one-byte forms that outrun the prefetch queue.
        {"real mode, odd start and a branch between runs", Mode::kReal,
         Loop({0xB9, 0x2C, 0x01, 0x90},
              {0x42, 0x47, 0x01, 0xD7, 0x4E, 0x09, 0xC6, 0x85, 0xC9, 0x74, 0x02, 0x43, 0x43, 0x31, 0xD8, 0x40, 0x49})},
        // mov eax,1234h / inc ebx / add edx,eax / xor esi,edx / add ax,3344h,
        // mov [40500h],eax, sub edx,5 / mov edi,esi / and edx,7FFFh / dec ecx.
        {"flat 32-bit", Mode::kFlat32,
         Loop({0xB9, 0x2C, 0x01, 0x00, 0x00},
              {0xB8, 0x34, 0x12, 0x00, 0x00, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0xA3, 0x00,
               0x05, 0x04, 0x00, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x00, 0x00, 0x49})},
        {"paged 32-bit", Mode::kPaged32,
         Loop({0xB9, 0x2C, 0x01, 0x00, 0x00},
              {0xB8, 0x34, 0x12, 0x00, 0x00, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0xA3, 0x00,
               0x05, 0x04, 0x00, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x00, 0x00, 0x49})},
    };
    for (const bool sx : {false, true}) {
        for (const Case& c : cases) {
            for (const Slicing& s : kSlicings) {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", slices of 1 to "
                                                << s.cycles << " cycles");
                EXPECT_GT(RunInSlices(c.mode, sx, c.code, s), 0u);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// A run's charges depend on the prefetch backlog it starts with: the same
// runs entered with any backlog (set alike in both machines between slices)
// are charged for that backlog, not for the one their charges were last
// worked out for.
TEST(DynarecChargeBus, RunsEnteredWithAnyBacklogAreChargedForIt) {
    // mov cx,300 / then a loop of: mov ax,1234h / add eax,11223344h /
    // inc bx / xor si,dx / mov [0500h],ax / add dx,ax / mov di,si / dec cx.
    const Bytes code = Loop({0xB9, 0x2C, 0x01}, {0xB8, 0x34, 0x12, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x43,
                                                 0x31, 0xD6, 0xA3, 0x00, 0x05, 0x01, 0xC2, 0x89, 0xF7, 0x49});
    for (const bool sx : {false, true}) {
        SCOPED_TRACE(sx ? "386SX-20" : "386DX-33");
        Twin t(Mode::kReal, 3, Timing::kBus386);
        if (sx) Use386Sx(t);
        RunWithBacklogsSetAnew(t, code, 5);
        if (HasFatalFailure()) return;
        EXPECT_GT(t.a.cpu.dynarec->bus_runs_compiled, 0u);
    }
}

// Memory and stack forms between the runs are charged one by one from
// their bus facts, the code fetch taken from the last charge of the same
// backlog and handler count: operands aligned, odd and split across a
// dword, reads, stores and read-modify-writes, pushes and pops on an even
// and an odd stack, and multiplies whose count changes with the multiplier
// under an unchanged backlog; with paging on the same forms are charged
// afresh each time.
TEST(DynarecChargeBus, MemoryAndStackFormsMatchTheInterpreter) {
    const WideOrRealCase cases[] = {
        // mov cx,200 / mov bx,600h / loop: mov ax,[bx+1] / add si,ax /
        // mov [bx+3],si / add [di],ax / mov eax,[bx+5] / xor dx,ax / inc bx /
        // and bx,6FFh / inc di / dec cx (the data away from the code at 100h).
        {"16-bit operands moving over every alignment", false,
         Loop({0xB9, 0xC8, 0x00, 0xBB, 0x00, 0x06},
              {0x8B, 0x47, 0x01, 0x01, 0xC6, 0x89, 0x77, 0x03, 0x01, 0x05, 0x66, 0x8B,
               0x47, 0x05, 0x31, 0xC2, 0x43, 0x81, 0xE3, 0xFF, 0x06, 0x47, 0x49})},
        // mov cx,200 / loop: push ax / push si / push edx / add ax,dx /
        // pop edx / pop di / push es / pop ax / inc si / dec cx.
        {"pushes and pops on an even stack", false,
         Loop({0xB9, 0xC8, 0x00}, {0x50, 0x56, 0x66, 0x52, 0x01, 0xD0, 0x66, 0x5A, 0x5F, 0x06, 0x58, 0x46, 0x49})},
        // The same after dec sp: every access of the stack is misaligned.
        {"pushes and pops on an odd stack", false,
         Loop({0xB9, 0xC8, 0x00, 0x4C},
              {0x50, 0x56, 0x66, 0x52, 0x01, 0xD0, 0x66, 0x5A, 0x5F, 0x06, 0x58, 0x46, 0x49})},
        // mov cx,200 / mov bx,600h / loop: imul ax,si / add si,si / inc si /
        // imul di,[bx] / inc bx / dec cx: the multiplier's bits change the count pass
        // by pass.
        {"multiplies by changing multipliers", false,
         Loop({0xB9, 0xC8, 0x00, 0xBB, 0x00, 0x06},
              {0x0F, 0xAF, 0xC6, 0x01, 0xF6, 0x46, 0x0F, 0xAF, 0x3F, 0x43, 0x49})},
        // mov cx,200 / mov si,5FFh / mov ax,cs / mov ds,ax / loop:
        // mov ax,[0001h] / add si,ax / mov [0003h],si / mov eax,[0005h] /
        // mov [0000h],al / mov al,[0007h] / mov [0009h],eax / mov dx,ds /
        // dec dx / mov ds,dx / dec cx: the accumulator by a direct offset,
        // odd, even and split, its DRAM row leaving the code's as DS moves
        // down pass by pass.
        {"the accumulator moved by a direct offset", false,
         Loop({0xB9, 0xC8, 0x00, 0xBE, 0xFF, 0x05, 0x8C, 0xC8, 0x8E, 0xD8},
              {0xA1, 0x01, 0x00, 0x01, 0xC6, 0x89, 0x36, 0x03, 0x00, 0x66, 0xA1, 0x05, 0x00, 0xA2, 0x00,
               0x00, 0xA0, 0x07, 0x00, 0x66, 0xA3, 0x09, 0x00, 0x8C, 0xDA, 0x4A, 0x8E, 0xDA, 0x49})},
        // mov ecx,200 / loop: mov eax,[40601h] / add esi,eax /
        // mov [40603h],ax / mov [40606h],eax / dec ecx.
        {"32-bit direct offsets", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00}, {0xA1, 0x01, 0x06, 0x04, 0x00, 0x01, 0xC6, 0x66, 0xA3, 0x03, 0x06, 0x04,
                                               0x00, 0xA3, 0x06, 0x06, 0x04, 0x00, 0x49})},
        // mov ecx,200 / loop: mov eax,[ebx+1] / add esi,eax /
        // mov [ebx+3],esi / add [ebp+2],ax / mov ax,[ebx+5] / push eax /
        // push esi / pop edi / pop edx / inc ebx / and ebx,401FFh / dec ecx.
        {"32-bit operands and stack", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00},
              {0x8B, 0x43, 0x01, 0x01, 0xC6, 0x89, 0x73, 0x03, 0x66, 0x01, 0x45, 0x02, 0x66, 0x8B,
               0x43, 0x05, 0x50, 0x56, 0x5F, 0x5A, 0x43, 0x81, 0xE3, 0xFF, 0x01, 0x04, 0x00, 0x49})},
    };
    for (const bool sx : {false, true})
        for (const WideOrRealCase& c : cases)
            if (!OnModesAndSlicings(c.what, c.wide, sx,
                                    [&](Mode mode, const Slicing& s) { RunInSlices(mode, sx, c.code, s); }))
                return;
}

// Jumps taken inside a loop's block, each charged from the last charge of
// the same backlog, handler count, target components and target: forward
// conditional jumps taken or not by a counter's bits, to odd and even
// targets and to a prefixed instruction, and a short JMP; in real mode,
// flat and paged 32-bit code (charged afresh each time), on both 386
// buses, in slices of 1-6, 1-60 and 1-3000 cycles, and with the backlog set
// anew between slices.
TEST(DynarecChargeBus, TakenJumpsMatchTheInterpreter) {
    // top: test cl,1 / jz +1 / inc ax / add si,ax / test cl,2 / jnz +2 /
    // inc bx / inc bx / add edx,eax (66h in 16-bit code) / jmp short +1 /
    // nop / mov [bx+1],ax (ebx in 32-bit code) / dec cx.
    const Bytes body = {0xF6, 0xC1, 0x01, 0x74, 0x01, 0x40, 0x01, 0xC6, 0xF6, 0xC1, 0x02, 0x75, 0x02,
                        0x43, 0x43, 0x66, 0x01, 0xC2, 0xEB, 0x01, 0x90, 0x89, 0x47, 0x01, 0x49};
    Bytes body32 = body;
    body32[15] = 0x90;  // add edx,eax with a NOP before it
    body32[21] = 0x66;  // mov [ebx+1],ax
    body32[22] = 0x89;
    body32[23] = 0x43;
    body32.insert(body32.begin() + 24, 0x01);
    struct Case {
        const char* what;
        Mode mode;
        Bytes code;
    } const cases[] = {
        {"real mode", Mode::kReal, Loop({0xB9, 0xC8, 0x00, 0xBB, 0x00, 0x06}, body)},
        {"flat 32-bit", Mode::kFlat32, Loop({0xB9, 0xC8, 0x00, 0x00, 0x00}, body32)},
        {"paged 32-bit", Mode::kPaged32, Loop({0xB9, 0xC8, 0x00, 0x00, 0x00}, body32)},
    };
    for (const bool sx : {false, true}) {
        for (const Case& c : cases) {
            for (const Slicing& s : kSlicings) {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", slices of 1 to "
                                                << s.cycles << " cycles");
                RunInSlices(c.mode, sx, c.code, s);
                if (HasFatalFailure()) return;
            }
            SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", backlogs set anew");
            Twin t(c.mode, 3, Timing::kBus386);
            if (sx) Use386Sx(t);
            RunWithBacklogsSetAnew(t, c.code, 9);
            if (HasFatalFailure()) return;
        }
    }
}

// The 386SX-20's bus with DRAM overheads no model has by default: a fetch
// row miss after a jump and, with row_change, a row change of a data
// access. A near CALL's or RET's charge then depends on the last data row
// where its stack is not in DRAM, or always with row_change.
void UseRowOverheads(Twin& t, bool row_change) {
    static MemoryTiming memory[2];
    MemoryTiming& m = memory[row_change ? 1 : 0];
    m = *kBusTiming386Sx20.memory;
    m.b[B_FETCH_ROW_MISS] = 1300;
    if (row_change) m.b[B_ROW_CHANGE_READ] = m.b[B_ROW_CHANGE_WRITE] = 700;
    t.Each([&](InterpMachine& x) {
        x.cpu.timing->ConfigureBusTiming(x.cpu, &kBusTiming386Sx20, &m, 16, 20000000, 20000000);
        x.context.recheck = 0;
    });
}

// The code run in slices of 1 to `cycles` cycles, the page below the
// stack's top turned into video memory after `before` of them, to its end.
void RunWithTheStackRemapped(Twin& t, const Bytes& code, int before, uint32_t cycles) {
    t.Place(code);
    t.RunSlicesWithSteps(cycles, before);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_FALSE(t.b.cpu.halted) << "the change comes inside the loop";
    RemapAsVideo(t, t.a.Linear(SEG_SS, t.a.cpu.regs[4] - 2) >> 12);
    t.RunSlicesWithSteps(cycles, 8000);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
}

// The forms the block decodes itself (operand- and address-size prefixed in
// 16-bit code, 16-bit operands in 32-bit code) join those runs where they
// touch no memory and their counts are fixed where they are compiled: LEA
// through scaled indexes, shifts and rotates by a constant, SHLD, BT by an
// immediate, IMUL by positive and negative immediates (each its own count
// of multiplier steps), between memory, stack and read-modify-write forms
// charged one by one as 16-bit code with 32-bit addresses has them. A bit
// scan and multiplies by a register, whose counts change with their
// operands, stay charged by themselves between such members. On both
// buses, in slices of 1-6, 1-60 and 1-3000 cycles, with the backlog set
// anew between slices, and on the 386SX-20 with DRAM row overheads.
TEST(DynarecChargeBus, PrefixedRegisterFormsJoinRunsAndMatchTheInterpreter) {
    const WideOrRealCase cases[] = {
        // mov bp,80 / loop: lea ebx,[esi*4] / lea ecx,[eax+eax*2+10h] /
        // imul ecx,ecx,2Fh / shl ecx,3 / rol eax,11 / mov [0500h],ax /
        // ror edx,5 / imul edx,edx,-7 / shld edx,eax,3 / bt ebx,5 /
        // inc esi / dec bp.
        {"address-size LEA, shifts, rotates, IMUL by an immediate", false,
         Loop({0xBD, 0x50, 0x00},
              {0x67, 0x66, 0x8D, 0x1C, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x66, 0x67, 0x8D, 0x4C, 0x40, 0x10, 0x66, 0x6B,
               0xC9, 0x2F, 0x66, 0xC1, 0xE1, 0x03, 0x66, 0xC1, 0xC0, 0x0B, 0xA3, 0x00, 0x05, 0x66, 0xC1, 0xCA, 0x05,
               0x66, 0x6B, 0xD2, 0xF9, 0x66, 0x0F, 0xA4, 0xC2, 0x03, 0x66, 0x0F, 0xBA, 0xE3, 0x05, 0x66, 0x46, 0x4D})},
        // mov bp,80 / xor esi,esi / loop: lea ebx,[esi*4] /
        // and ebx,3FCh / mov eax,[ebx+600h] / lea ecx,[eax+eax*2+10h] /
        // imul ecx,ecx,2Fh / push eax / shl ecx,3 / rol eax,11 / pop ecx /
        // add [ebx+701h],ecx (odd) / lea edx,[edx+ecx*2] / ror edx,5 /
        // inc esi / dec bp: the prefixed program's loop, its table walking
        // over DRAM rows.
        {"a loop of 32-bit addresses over a table", false,
         Loop({0xBD, 0x50, 0x00, 0x66, 0x31, 0xF6},
              {0x67, 0x66, 0x8D, 0x1C, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x66, 0x81, 0xE3, 0xFC, 0x03, 0x00, 0x00, 0x67,
               0x66, 0x8B, 0x83, 0x00, 0x06, 0x00, 0x00, 0x66, 0x67, 0x8D, 0x4C, 0x40, 0x10, 0x66, 0x6B, 0xC9, 0x2F,
               0x66, 0x50, 0x66, 0xC1, 0xE1, 0x03, 0x66, 0xC1, 0xC0, 0x0B, 0x66, 0x59, 0x67, 0x66, 0x01, 0x8B, 0x01,
               0x07, 0x00, 0x00, 0x67, 0x66, 0x8D, 0x14, 0x4A, 0x66, 0xC1, 0xCA, 0x05, 0x66, 0x46, 0x4D})},
        // mov bp,80 / loop: rol eax,7 / bsf ebx,eax / shl edx,1 /
        // imul ecx,eax / lea edi,[eax+esi*8] / mul ebx / rcr esi,1 /
        // inc eax / dec bp: the scan's and multiplies' counts change pass by
        // pass, between members.
        {"a bit scan and multiplies by registers between members", false,
         Loop({0xBD, 0x50, 0x00},
              {0x66, 0xC1, 0xC0, 0x07, 0x66, 0x0F, 0xBC, 0xD8, 0x66, 0xD1, 0xE2, 0x66, 0x0F, 0xAF, 0xC8,
               0x67, 0x66, 0x8D, 0x3C, 0xF0, 0x66, 0xF7, 0xE3, 0x66, 0xD1, 0xDE, 0x66, 0x40, 0x4D})},
        // mov ecx,80 / loop: shl ax,3 / lea bx,[eax+ecx*4+5] / imul dx,ax,7 /
        // mov [40501h],eax / rol si,5 / shld di,ax,2 / dec ecx: 16-bit
        // operands in 32-bit code.
        {"16-bit operands in 32-bit code", true,
         Loop({0xB9, 0x50, 0x00, 0x00, 0x00},
              {0x66, 0xC1, 0xE0, 0x03, 0x66, 0x8D, 0x5C, 0x88, 0x05, 0x66, 0x6B, 0xD0, 0x07, 0xA3,
               0x01, 0x05, 0x04, 0x00, 0x66, 0xC1, 0xC6, 0x05, 0x66, 0x0F, 0xA4, 0xC7, 0x02, 0x49})},
    };
    for (const bool sx : {false, true}) {
        for (const WideOrRealCase& c : cases) {
            uint64_t members = 0;
            if (!OnModesAndSlicings(c.what, c.wide, sx, [&](Mode mode, const Slicing& s) {
                    Twin t(mode, 3, Timing::kBus386);
                    if (sx) Use386Sx(t);
                    t.Place(c.code);
                    t.RunSlicesWithSteps(s.cycles, s.slices);
                    if (testing::Test::HasFatalFailure()) return;
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    members += t.a.cpu.dynarec->bus_run_own_members;
                }))
                return;
            EXPECT_GT(members, 0u) << c.what;
            for (const int overheads : {0, 1, 2}) {
                if (overheads && !sx) continue;
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33")
                                                << ", backlogs set anew, row overheads " << overheads);
                Twin t(c.wide ? Mode::kFlat32 : Mode::kReal, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                if (overheads) UseRowOverheads(t, overheads == 2);
                RunWithBacklogsSetAnew(t, c.code, 11);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Near CALL and RET (a push or pop, then the jump) and LOOP, LOOPNE and
// JCXZ (the same count taken or not) are charged from their bus facts, in
// line from the last charge of the same backlog, handler count, target
// components, target and stack operand: stacks even and odd and walking
// down over the 1 KB DRAM rows, RET imm16 (the full accounting), 32-bit
// calls in flat and paged code; on both buses, in slices of 1-6, 1-60 and
// 1-3000 cycles, with the backlog set anew between slices, with the stack's
// page turned into video memory halfway, and with a fetch row-miss and row
// change overheads.
TEST(DynarecChargeBus, NearCallsReturnsAndLoopsMatchTheInterpreter) {
    const WideOrRealCase cases[] = {
        // mov cx,200 / top: call sub / add si,ax / inc di / loop top / hlt /
        // sub: add ax,bx / xor dx,ax / ret.
        {"calls and returns closed by LOOP",
         false,
         {0xB9, 0xC8, 0x00, 0xE8, 0x06, 0x00, 0x01, 0xC6, 0x47, 0xE2, 0xF8, 0xF4, 0x01, 0xD8, 0x31, 0xC2, 0xC3}},
        // The same after dec sp: every push and pop misaligned.
        {"on an odd stack",
         false,
         {0xB9, 0xC8, 0x00, 0x4C, 0xE8, 0x06, 0x00, 0x01, 0xC6, 0x47, 0xE2, 0xF8, 0xF4, 0x01, 0xD8, 0x31, 0xC2, 0xC3}},
        // mov cx,200 / mov ax,cs / mov ss,ax / mov sp,0460h / top: push ax /
        // dec sp / call sub / add si,ax / test si,si / loopne top / hlt /
        // sub: add ax,bx / ret: the stack walks down three bytes a pass, over
        // every alignment, from the next DRAM row into the code's.
        {"a stack walking down into the code's row, closed by LOOPNE",
         false,
         {0xB9, 0xC8, 0x00, 0x8C, 0xC8, 0x8E, 0xD0, 0xBC, 0x60, 0x04, 0x50, 0x4C, 0xE8,
          0x07, 0x00, 0x01, 0xC6, 0x85, 0xF6, 0xE0, 0xF5, 0xF4, 0x01, 0xD8, 0xC3}},
        // mov dx,150 / outer: mov cx,2 / inner: add ax,bx / inc di /
        // loop inner / add si,ax / dec dx / jnz outer / hlt: LOOP taken and
        // not taken by turns, with the same count.
        {"LOOP taken and not by turns",
         false,
         {0xBA, 0x96, 0x00, 0xB9, 0x02, 0x00, 0x01, 0xD8, 0x47, 0xE2, 0xFB, 0x01, 0xC6, 0x4A, 0x75, 0xF3, 0xF4}},
        // mov cx,200 / top: push ax / call sub / add si,ax / inc di /
        // loop top / hlt / sub: add ax,bx / xor dx,ax / ret 2.
        {"RET imm16 releasing a pushed word", false, {0xB9, 0xC8, 0x00, 0x50, 0xE8, 0x06, 0x00, 0x01, 0xC6, 0x47,
                                                      0xE2, 0xF7, 0xF4, 0x01, 0xD8, 0x31, 0xC2, 0xC2, 0x02, 0x00}},
        // mov cx,200 / mov si,100h / top: mov ax,cs:[si] / xor si,400h /
        // jmp short +0 (the queue empty before the call) / call sub /
        // add di,ax / loop top / hlt / sub: add ax,bx / ret: the last data
        // row before each call by turns the code's and the next.
        {"calls after reads in the code's row and the next by turns",
         false,
         {0xB9, 0xC8, 0x00, 0xBE, 0x00, 0x01, 0x2E, 0x8B, 0x04, 0x81, 0xF6, 0x00, 0x04,
          0xEB, 0x00, 0xE8, 0x05, 0x00, 0x01, 0xC7, 0xE2, 0xF0, 0xF4, 0x01, 0xD8, 0xC3}},
        // mov cx,200 / mov bp,0FF00h / top: mov ax,[bp+0] / xor bp,400h /
        // call sub / add di,ax / loop top / hlt / sub: add ax,bx / ret: the
        // last data row before each push by turns the stack's and another.
        {"calls after reads in the stack's row and another by turns",
         false,
         {0xB9, 0xC8, 0x00, 0xBD, 0x00, 0xFF, 0x8B, 0x46, 0x00, 0x81, 0xF5, 0x00,
          0x04, 0xE8, 0x05, 0x00, 0x01, 0xC7, 0xE2, 0xF2, 0xF4, 0x01, 0xD8, 0xC3}},
        // mov ecx,200 / top: call sub / add esi,eax / inc edi / jecxz out /
        // loop top / out: hlt / sub: add eax,ebx / xor edx,eax / ret.
        {"32-bit calls, JECXZ not taken", true, {0xB9, 0xC8, 0x00, 0x00, 0x00, 0xE8, 0x08, 0x00, 0x00, 0x00, 0x01, 0xC6,
                                                 0x47, 0xE3, 0x02, 0xE2, 0xF4, 0xF4, 0x01, 0xD8, 0x31, 0xC2, 0xC3}},
    };
    for (const bool sx : {false, true}) {
        for (const WideOrRealCase& c : cases) {
            if (!OnModesAndSlicings(c.what, c.wide, sx,
                                    [&](Mode mode, const Slicing& s) { RunInSlices(mode, sx, c.code, s); }))
                return;
            const Mode mode = c.wide ? Mode::kFlat32 : Mode::kReal;
            {
                SCOPED_TRACE(testing::Message()
                             << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", backlogs set anew");
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                RunWithBacklogsSetAnew(t, c.code, 11);
                if (HasFatalFailure()) return;
            }
            {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", stack remapped");
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                RunWithTheStackRemapped(t, c.code, 150, 40);
                if (HasFatalFailure()) return;
            }
        }
    }
    // With the row overheads, the stack in DRAM and then in video memory.
    for (const bool row_change : {false, true}) {
        for (const WideOrRealCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (row_change ? ", row change and" : ", ") << " fetch row-miss overheads");
            Twin t(c.wide ? Mode::kFlat32 : Mode::kReal, 3, Timing::kBus386);
            UseRowOverheads(t, row_change);
            RunWithTheStackRemapped(t, c.code, 300, 30);
            if (HasFatalFailure()) return;
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
        }
    }
}

// An instruction that runs on into the next page is charged from its facts
// as one inside a page (paging off, both pages plain memory at compile
// time), its fetch seeing the next page: a prefixed compare, a register
// form, a load, a read-modify-write and the accumulator's loads and stores
// by a direct offset across the end, at every split of their bytes, in real
// mode, flat and paged 32-bit code, with the next page plain or video
// memory, on both 386 buses, in slices of 1-6 and of 1-300 cycles.
TEST(DynarecChargeBus, FormsAcrossAPageEndMatchTheInterpreter) {
    struct Form {
        const char* what;
        Bytes code16, code32;
    } const forms[] = {
        {"cmp esi,1000h / cmp si,1000h", {0x66, 0x81, 0xFE, 0x00, 0x10, 0x00, 0x00}, {0x66, 0x81, 0xFE, 0x00, 0x10}},
        {"add edx,eax", {0x66, 0x01, 0xC2}, {0x01, 0xC2}},
        {"mov eax,[bx+4] / mov eax,[ebx+4]", {0x66, 0x8B, 0x47, 0x04}, {0x8B, 0x43, 0x04}},
        {"add [bx+3],ax / add [ebx+3],ax", {0x01, 0x47, 0x03}, {0x66, 0x01, 0x43, 0x03}},
        {"mov ax,[0601h] / mov eax,[40601h]", {0xA1, 0x01, 0x06}, {0xA1, 0x01, 0x06, 0x04, 0x00}},
        {"mov [0603h],eax / mov [40603h],ax", {0x66, 0xA3, 0x03, 0x06}, {0x66, 0xA3, 0x03, 0x06, 0x04, 0x00}},
    };
    const Mode modes[] = {Mode::kReal, Mode::kFlat32, Mode::kPaged32};
    for (const Form& form : forms) {
        for (const Mode mode : modes) {
            const Bytes& cross = Is32(mode) ? form.code32 : form.code16;
            const bool wide = Is32(mode);
            // The page's end before plain memory, and before the video page
            // (40000h-40FFFh).
            for (const uint32_t page_end : {0x3F000u, 0x40000u}) {
                for (uint32_t into = 1; into < cross.size(); ++into) {
                    for (const bool sx : {false, true}) {
                        for (const uint32_t slice : {6u, 300u}) {
                            SCOPED_TRACE(testing::Message()
                                         << form.what << ", mode " << int(mode) << ", page end " << page_end << ", "
                                         << into << " bytes on the first page" << (sx ? ", 386SX-20" : ", 386DX-33")
                                         << ", slices up to " << slice);
                            Twin t(mode, 3, Timing::kBus386);
                            if (sx) Use386Sx(t);
                            // mov ecx,60 / loop: add ebx,ecx / xor esi,ebx / nop x8 /
                            // the form / add edi,eax / dec ecx.
                            Bytes body = {0x01, 0xCB, 0x31, 0xDE, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
                            const uint32_t cross_at = uint32_t(body.size()) + (wide ? 5 : 3);
                            body.insert(body.end(), cross.begin(), cross.end());
                            body.insert(body.end(), {0x01, 0xC7, 0x49});
                            const Bytes code = Loop(wide ? Bytes{0xB9, 60, 0, 0, 0} : Bytes{0xB9, 60, 0}, body);
                            const uint32_t start = page_end - into - cross_at;
                            t.Each([&](InterpMachine& m) {
                                if (!wide) {
                                    // (The stack at 38000h, away from the code.)
                                    const uint16_t cs = uint16_t((page_end >> 4) - 0x800);
                                    m.SetRealMode(cs, start - cs * 16u);
                                    m.cpu.regs[4] = 0x8000;
                                    m.cpu.regs[3] = 0x600;
                                } else {
                                    m.cpu.eip = start - m.cpu.seg[SEG_CS].base;
                                    m.cpu.fetch.length = 0;
                                    m.cpu.regs[3] = 0x40600;
                                }
                            });
                            t.Place(code);
                            t.RunSlicesWithSteps(slice, 8000);
                            if (HasFatalFailure()) return;
                            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
                        }
                    }
                }
            }
        }
    }
}

// A register form across the page's end joins the run before it in a block
// made with paging off, the loop's closing jump on the next page after it:
// the run's memo works out its fetch from both pages, and the block's bytes
// on the next page are compared before the run. The loop
//   top: [a read] ; lea edx,[edx+ecx*2] ; ror edx,5 ; [add bx,3] ; inc esi ;
//        nop x4 ; cmp esi,bound (across the end) ; jb top ; hlt
// at every split of the compare's bytes, in real mode (the prefixed forms)
// and flat 32-bit code, on both 386 buses, in slices of 1-6 and of 1-300
// cycles: as it is; with the bound's low byte (where it lies on the next
// page) rewritten between slices, which the check before the run must find;
// and with the next page turned into video memory under a new map halfway.
// And led by a read-modify-write of the bound itself, whose write into the
// next page the check after it must find.
TEST(DynarecChargeBus, FormsAcrossAPageEndJoinRunsAndMatchTheInterpreter) {
    struct Case {
        const char* what;
        bool wide;
        Bytes body;                 // before the compare
        bool writes_bound = false;  // BX (EBX) at the bound's low byte, AL 10h
    } const cases[] = {
        {"register forms",
         false,
         {0x66, 0x67, 0x8D, 0x14, 0x4A, 0x66, 0xC1, 0xCA, 0x05, 0x66, 0x46, 0x90, 0x90, 0x90, 0x90}},
        {"register forms", true, {0x8D, 0x14, 0x4A, 0xC1, 0xCA, 0x05, 0x46, 0x90, 0x90, 0x90, 0x90}},
        {"a read leading register forms", false, {0x66, 0x8B, 0x07, 0x66, 0x67, 0x8D, 0x14, 0x4A, 0x66, 0xC1, 0xCA,
                                                  0x05, 0x83, 0xC3, 0x03, 0x66, 0x46, 0x90, 0x90, 0x90, 0x90}},
        {"a read leading register forms",
         true,
         {0x8B, 0x03, 0x8D, 0x14, 0x4A, 0xC1, 0xCA, 0x05, 0x83, 0xC3, 0x03, 0x46, 0x90, 0x90, 0x90, 0x90}},
        // xor [bx],al: the bound 200 and 216 by turns, its byte on the next
        // page (which the check after the write must find changed) or in the
        // block's own bytes (the write leaves the block).
        {"a read-modify-write of the bound leading register forms",
         false,
         {0x30, 0x07, 0x66, 0x67, 0x8D, 0x14, 0x4A, 0x66, 0xC1, 0xCA, 0x05, 0x66, 0x46, 0x90, 0x90, 0x90, 0x90},
         true},
        {"a read-modify-write of the bound leading register forms",
         true,
         {0x30, 0x03, 0x8D, 0x14, 0x4A, 0xC1, 0xCA, 0x05, 0x46, 0x90, 0x90, 0x90, 0x90},
         true},
    };
    enum Variant { kAsItIs, kBoundRewritten, kNextPageVideo };
    uint64_t joined[2] = {}, closed[2] = {}, write_leads = 0;
    for (const Case& c : cases) {
        const Mode mode = c.wide ? Mode::kFlat32 : Mode::kReal;
        // cmp esi,bound: its opcode bytes, then the bound (200) as a dword.
        Bytes cross = c.wide ? Bytes{0x81, 0xFE} : Bytes{0x66, 0x81, 0xFE};
        const uint32_t bound_at = uint32_t(cross.size());
        cross.insert(cross.end(), {200, 0, 0, 0});
        for (uint32_t into = 1; into < cross.size(); ++into) {
            for (const Variant variant : {kAsItIs, kBoundRewritten, kNextPageVideo}) {
                if (variant == kBoundRewritten && into > bound_at) continue;
                for (const bool sx : {false, true}) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (c.wide ? ", flat" : ", real mode") << ", " << into
                                     << " bytes on the first page, variant " << int(variant)
                                     << (sx ? ", 386SX-20" : ", 386DX-33") << ", slices up to " << slice);
                        Twin t(mode, 3, Timing::kBus386);
                        if (sx) Use386Sx(t);
                        Bytes code = c.body;
                        const uint32_t cross_at = uint32_t(code.size());
                        code.insert(code.end(), cross.begin(), cross.end());
                        const uint32_t jump_at = uint32_t(code.size());
                        code.insert(code.end(), {0x72, uint8_t(-int32_t(jump_at + 2)), 0xF4});
                        const uint32_t page_end = 0x3F000;
                        const uint32_t start = page_end - into - cross_at;
                        t.Each([&](InterpMachine& m) {
                            if (!c.wide) {
                                const uint16_t cs = uint16_t((page_end >> 4) - 0x800);
                                m.SetRealMode(cs, start - cs * 16u);
                                m.cpu.regs[4] = 0x8000;
                            } else {
                                m.cpu.eip = start - m.cpu.seg[SEG_CS].base;
                                m.cpu.fetch.length = 0;
                            }
                            m.cpu.regs[3] = c.wide ? 0x30600 : 0x600;
                            m.cpu.regs[6] = 0;
                            if (c.writes_bound) {
                                m.cpu.regs[0] = 0x10;
                                m.cpu.regs[3] = page_end - into + bound_at - m.cpu.seg[SEG_DS].base;
                            }
                        });
                        t.Place(code);
                        const uint32_t bound = page_end - into + bound_at;
                        for (int round = 0; round < 40 && !t.b.cpu.halted; ++round) {
                            t.RunSlicesWithSteps(slice, slice == 6 ? 40 : 4);
                            if (HasFatalFailure()) return;
                            if (variant == kBoundRewritten && round % 5 == 4)
                                t.Each([&](InterpMachine& m) { m.Ram()[bound] ^= 0x10; });
                            if (variant == kNextPageVideo && round == 10) RemapAsVideo(t, page_end >> 12);
                        }
                        t.RunSlicesWithSteps(slice, 20000);
                        if (HasFatalFailure()) return;
                        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                        // (A write into the next page leaves the block at the check after it.)
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, c.writes_bound ? 100u : 300u)
                            << "the loop ran compiled";
                        joined[sx] += t.a.cpu.dynarec->bus_run_crossings;
                        write_leads += t.a.cpu.dynarec->bus_run_write_leads;
                        closed[sx] += t.a.cpu.dynarec->closings_across_page_386;
                    }
                }
            }
        }
    }
    for (const bool sx : {false, true}) {
        EXPECT_GT(joined[sx], 0u) << (sx ? "386SX-20" : "386DX-33") << ": forms across the end joined runs";
        EXPECT_GT(closed[sx], 0u) << (sx ? "386SX-20" : "386DX-33") << ": jumps closed the blocks";
    }
    EXPECT_GT(write_leads, 0u) << "read-modify-writes led the runs";
}

// A charge is taken again only under the memory map it was worked out for:
// halfway through, the operand's page, or the code's own (whose fetch the
// loop's taken jump charges), turns into video memory (with waits of its
// own) under a new map generation, as the bus's remapping of a range
// leaves it, while the blocks stay.
TEST(DynarecChargeBus, ChargesFollowAPageKindChangedUnderANewMap) {
    // mov cx,400 / mov bx,2000h / loop: mov ax,[bx] / add [bx+2],ax /
    // inc si / jmp short to the next instruction / dec cx.
    const Bytes code =
        Loop({0xB9, 0x90, 0x01, 0xBB, 0x00, 0x20}, {0x8B, 0x07, 0x01, 0x47, 0x02, 0x46, 0xEB, 0x00, 0x49});
    for (const bool code_page : {false, true}) {
        for (const bool sx : {false, true}) {
            SCOPED_TRACE(testing::Message() << (code_page ? "the code's page" : "the operand's page")
                                            << (sx ? ", 386SX-20" : ", 386DX-33"));
            Twin t(Mode::kReal, 3, Timing::kBus386);
            if (sx) Use386Sx(t);
            t.Place(code);
            const uint32_t page = (code_page ? t.CodeAddress() : t.a.Linear(SEG_DS, 0x2000)) >> 12;
            t.RunAndCompare(100, 40);
            if (HasFatalFailure()) return;
            ASSERT_FALSE(t.b.cpu.halted) << "the change comes inside the loop";
            const uint64_t made = t.a.cpu.dynarec->blocks_compiled;
            RemapAsVideo(t, page);
            t.RunAndCompare(3000, 40);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_EQ(t.a.cpu.dynarec->blocks_compiled, made) << "the same blocks ran on";
        }
    }
}

// Single string elements and XLAT are charged from their bus facts too,
// STOS and LODS (one access each) in line from their last charge: bytes,
// words and dwords walking over every alignment and across the 1 KB DRAM
// rows, forwards and backwards, with segment overrides, 32-bit addresses in
// real mode, MOVS (two accesses, charged by its call), and in 32-bit code
// with paging off and on. "remap": halfway through, the destination's page
// turns into video memory under a new map generation, and the charges
// taken again must follow it.
TEST(DynarecChargeBus, StringElementsAndTableLookupsMatchTheInterpreter) {
    struct Case {
        const char* what;
        bool wide;  // 32-bit code (flat and paged), else real mode
        bool remap;
        Bytes code;
    };
    // mov cx,300 / mov ax,2000h / mov ds,ax / mov ax,3000h / mov es,ax /
    // xor si,si / mov di,3FDh / mov bx,100h
    const Bytes bytes_head = {0xB9, 0x2C, 0x01, 0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xB8, 0x00, 0x30,
                              0x8E, 0xC0, 0x31, 0xF6, 0xBF, 0xFD, 0x03, 0xBB, 0x00, 0x01};
    const Case cases[] = {
        // lodsb / xlat / stosb / dec cx.
        {"bytes through a table", false, false, Loop(bytes_head, {0xAC, 0xD7, 0xAA, 0x49})},
        {"bytes through a table, the destination remapped", false, true, Loop(bytes_head, {0xAC, 0xD7, 0xAA, 0x49})},
        // mov cx,300 / mov ax,2000h / mov ds,ax / mov es,ax / std /
        // mov si,801h / mov di,0C03h / loop: lodsw / add ax,dx / stosw /
        // es lodsb / cs lodsw / cs xlat / dec cx (the code's own row is
        // charged apart from the others on the 386DX-33).
        {"odd words backwards, with overrides", false, false,
         Loop({0xB9, 0x2C, 0x01, 0xB8, 0x00, 0x20, 0x8E, 0xD8, 0x8E, 0xC0, 0xFD, 0xBE, 0x01, 0x08, 0xBF, 0x03, 0x0C},
              {0xAD, 0x01, 0xD0, 0xAB, 0x26, 0xAC, 0x2E, 0xAD, 0x2E, 0xD7, 0x49})},
        // mov cx,300 / mov ax,2000h / mov es,ax / mov di,1 / mov edi,0FFDh
        // (a32) / loop: stosd / lodsd / inc di / a32 stosb / a32 lodsw /
        // dec cx: every alignment of a dword.
        {"dwords over every alignment, 32-bit addresses", false, false,
         Loop({0xB9, 0x2C, 0x01, 0xB8, 0x00, 0x20, 0x8E, 0xC0, 0x66, 0xBF, 0xFD, 0x0F, 0x00, 0x00},
              {0x66, 0xAB, 0x66, 0xAD, 0x47, 0x67, 0xAA, 0x67, 0xAD, 0x49})},
        // mov cx,300 / mov ax,2000h / mov ds,ax / mov ax,2800h / mov es,ax /
        // mov si,3F0h / mov di,7 / loop: movsw / movsb / movsd / stosb /
        // dec cx.
        {"moves between two segments", false, false,
         Loop({0xB9, 0x2C, 0x01, 0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xB8, 0x00, 0x28, 0x8E, 0xC0, 0xBE, 0xF0, 0x03, 0xBF,
               0x07, 0x00},
              {0xA5, 0xA4, 0x66, 0xA5, 0xAA, 0x49})},
        // mov ecx,300 / mov esi,40000h / mov edi,40FFDh / mov ebx,40100h /
        // loop: lodsb / xlat / stosw / lodsd / stosb / dec ecx: across a page.
        {"32-bit code across a page", true, false,
         Loop({0xB9, 0x2C, 0x01, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x04, 0x00,
               0xBF, 0xFD, 0x0F, 0x04, 0x00, 0xBB, 0x00, 0x01, 0x04, 0x00},
              {0xAC, 0xD7, 0x66, 0xAB, 0xAD, 0xAA, 0x49})},
    };
    for (const bool sx : {false, true})
        for (const Case& c : cases)
            if (!OnModesAndSlicings(c.what, c.wide, sx, [&](Mode mode, const Slicing& s) {
                    Twin t(mode, 3, Timing::kBus386);
                    if (sx) Use386Sx(t);
                    t.Place(c.code);
                    if (c.remap) {
                        for (uint32_t i = 0; (t.b.cpu.regs[1] & 0xFFFF) > 150 && !t.b.cpu.halted; ++i) {
                            t.RunAndCompare(1, 1 + i % s.cycles, false);
                            if (testing::Test::HasFatalFailure()) return;
                        }
                        ASSERT_FALSE(t.b.cpu.halted) << "the change comes inside the loop";
                        RemapAsVideo(t, t.a.Linear(SEG_ES, t.a.cpu.regs[7] & 0xFFFF) >> 12);
                    }
                    t.RunSlicesWithSteps(s.cycles, s.slices);
                    if (testing::Test::HasFatalFailure()) return;
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                }))
                return;
}

// The generated programs on both 386 buses in every mode, in slices of a
// few cycles: register forms in runs of every length between the memory,
// stack, control and interpreted forms.
TEST(DynarecChargeBus, GeneratedProgramsOnBoth386BusesMatchTheInterpreter) {
    const Mode modes[] = {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32};
    uint64_t runs = 0;
    for (const bool sx : {false, true}) {
        for (Mode mode : modes) {
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << (sx ? ", 386SX-20" : ", 386DX-33") << " seed " << seed);
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                Generator g(seed + 100, Is32(mode), true, true);
                t.Place(g.Program(20, 60));
                t.RunAndCompare(6000, 17 + seed * 7);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                runs += t.a.cpu.dynarec->bus_runs_compiled;
            }
        }
    }
    EXPECT_GT(runs, 20u) << "runs of register forms were compiled";
}

// A loop whose first member of a run accesses memory (a case of the tests
// below).
struct LeadCase {
    const char* what;
    bool wide;
    Bytes code;
    uint32_t remap_offset;    // the operand's offset from DS when its page is remapped halfway (0: not)
    bool faults;              // DI counts the faults
    int into_code = 0;        // SI (ESI) set to the code's address plus this (0: not)
    int stack_into_code = 0;  // SP (ESP) so, SS = CS in real mode (0: not)
    int base_into_code = 0;   // EBP so, in 32-bit code (0: not)
};

// Runs each case on both buses, in its modes and slicings (counter: the
// recompiler's count of the leads, which must grow in each case), with the
// backlog set anew between slices, on the 386SX-20 with row overheads in
// short and long slices, and with the operand's page remapped halfway.
void RunLeadCases(const std::vector<LeadCase>& cases, uint64_t Dynarec::*counter, const char* led) {
    const auto set_up = [](Twin& t, const LeadCase& c) {
        if (c.faults) {
            RealHandler(t, 13, {0x31, 0xF6, 0x47});
            t.Each([](InterpMachine& m) { m.cpu.regs[7] = 0; });
        }
        if (c.into_code) {
            // (In real mode through DS = CS.)
            const uint32_t at = t.CodeAddress() + uint32_t(c.into_code);
            t.Each([&](InterpMachine& m) {
                if (!c.wide) m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                m.cpu.regs[6] = at - m.cpu.seg[SEG_DS].base;
            });
        }
        if (c.base_into_code) {
            const uint32_t at = t.CodeAddress() + uint32_t(c.base_into_code);
            t.Each([&](InterpMachine& m) { m.cpu.regs[5] = at; });
        }
        if (c.stack_into_code) {
            const uint32_t at = t.CodeAddress() + uint32_t(c.stack_into_code);
            t.Each([&](InterpMachine& m) {
                if (!c.wide) m.cpu.LoadRealModeSegment(SEG_SS, uint16_t(m.cpu.seg[SEG_CS].selector));
                m.cpu.regs[4] = at - m.cpu.seg[SEG_SS].base;
            });
        }
    };
    const auto check_faults = [](const Twin& t, const LeadCase& c) {
        if (c.faults) {
            EXPECT_GT(t.b.cpu.regs[7], 0u) << "the access faulted";
        }
    };
    for (const bool sx : {false, true}) {
        for (const LeadCase& c : cases) {
            uint64_t leads = 0;
            if (!OnModesAndSlicings(c.what, c.wide, sx, [&](Mode mode, const Slicing& s) {
                    Twin t(mode, 3, Timing::kBus386);
                    if (sx) Use386Sx(t);
                    set_up(t, c);
                    t.Place(c.code);
                    t.RunSlicesWithSteps(s.cycles, s.slices);
                    if (testing::Test::HasFatalFailure()) return;
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    check_faults(t, c);
                    leads += t.a.cpu.dynarec->*counter;
                }))
                return;
            EXPECT_GT(leads, 0u) << c.what << ": " << led;
            const Mode mode = c.wide ? Mode::kFlat32 : Mode::kReal;
            for (const int overheads : {0, 1, 2}) {
                if (overheads && !sx) continue;
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33")
                                                << ", backlogs set anew, row overheads " << overheads);
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                if (overheads) UseRowOverheads(t, overheads == 2);
                set_up(t, c);
                RunWithBacklogsSetAnew(t, c.code, 13);
                if (testing::Test::HasFatalFailure()) return;
                check_faults(t, c);
                if (!overheads) continue;
                // And in long slices, where the memo holds pass after pass.
                Twin u(mode, 3, Timing::kBus386);
                Use386Sx(u);
                UseRowOverheads(u, overheads == 2);
                set_up(u, c);
                u.Place(c.code);
                u.RunSlicesWithSteps(3000, 60);
                if (testing::Test::HasFatalFailure()) return;
                EXPECT_TRUE(u.b.cpu.halted) << "the loop ran to its end";
                check_faults(u, c);
            }
            if (c.remap_offset) {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", page remapped");
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                t.Place(c.code);
                t.RunSlicesWithSteps(40, 200);
                if (testing::Test::HasFatalFailure()) return;
                ASSERT_FALSE(t.b.cpu.halted) << "the change comes inside the loop";
                RemapAsVideo(t, t.a.Linear(SEG_DS, c.remap_offset) >> 12);
                t.RunSlicesWithSteps(40, 8000);
                if (testing::Test::HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            }
        }
    }
}

}  // namespace

// A read through a ModR/M may lead a run of register forms: it runs first
// (a refusal of its access leaves the block before it, nothing charged),
// and the run's check keys on its operand's DRAM row and low bits. A table
// of loops, each compared with the interpreter after every slice: a word
// read walking over rows and alignments (its key new each pass), a read at
// one place after another's row by turns (its key held while the last data
// row before it changes), a byte read and a word read across a row's end,
// reads by turns in DRAM and video memory (32-bit, flat
// and paged), the prefixed program's two reads leading its register forms,
// and a read that faults at a segment's end now and then (the handler moves
// it on). On both buses in slices of 1-6, 1-60 and 1-3000 cycles, with the
// backlog set anew between slices, on the 386SX-20 with a fetch row-miss
// overhead and with row-change overheads (which the memo cannot key on) in
// short and long slices, and with the read's page turned into video memory
// halfway.
TEST(DynarecChargeBus, ReadsLeadingRunsMatchTheInterpreter) {
    const std::vector<LeadCase> cases = {
        // mov cx,300 / mov si,600h / top: mov ax,[si] / add dx,ax /
        // rol dx,1 / xor bx,dx / add si,0Bh / dec cx.
        {"a word read walking over rows and alignments", false,
         Loop({0xB9, 0x2C, 0x01, 0xBE, 0x00, 0x06},
              {0x8B, 0x04, 0x01, 0xC2, 0xD1, 0xC2, 0x31, 0xD3, 0x83, 0xC6, 0x0B, 0x49}),
         0x1100, false},
        // mov cx,200 / mov si,600h / mov bx,604h / top: mov ax,[si] /
        // add dx,ax / rol dx,1 / mov di,[bx] / xor bx,400h / dec cx: the
        // first read's key stays while the last data row before it is by
        // turns its own and the next.
        {"a read at one place after another's row by turns", false,
         Loop({0xB9, 0xC8, 0x00, 0xBE, 0x00, 0x06, 0xBB, 0x04, 0x06},
              {0x8B, 0x04, 0x01, 0xC2, 0xD1, 0xC2, 0x8B, 0x3F, 0x81, 0xF3, 0x00, 0x04, 0x49}),
         0, false},
        // mov cx,300 / mov bx,7F0h / top: add al,[bx] / xor ah,al /
        // shl ax,1 / mov dx,[bx+1] / inc dx / add di,dx / inc bx / dec cx.
        {"a byte read and a word read across a row's end", false,
         Loop({0xB9, 0x2C, 0x01, 0xBB, 0xF0, 0x07},
              {0x02, 0x07, 0x30, 0xC4, 0xD1, 0xE0, 0x8B, 0x57, 0x01, 0x42, 0x01, 0xD7, 0x43, 0x49}),
         0, false},
        // mov ecx,200 / mov ebx,30100h / top: mov eax,[ebx] / add edx,eax /
        // rol edx,3 / xor ebx,70000h / dec ecx: by turns DRAM and the video
        // page at 40000h.
        {"reads by turns in DRAM and video memory", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00, 0xBB, 0x00, 0x01, 0x03, 0x00},
              {0x8B, 0x03, 0x01, 0xC2, 0xC1, 0xC2, 0x03, 0x81, 0xF3, 0x00, 0x00, 0x07, 0x00, 0x49}),
         0, false},
        // mov bp,80 / xor esi,esi / top: lea ebx,[esi*4] / and ebx,3FCh /
        // mov eax,[ebx+600h] / lea ecx,[eax+eax*2+10h] / imul ecx,ecx,2Fh /
        // mov edi,esi / xor edi,155h / and edi,1FFh / add ecx,[edi*4+900h] /
        // shl ecx,3 / rol eax,11 / xor eax,ecx / inc esi / dec bp.
        {"the prefixed program's reads leading its register forms", false,
         Loop({0xBD, 0x50, 0x00, 0x66, 0x31, 0xF6},
              {0x67, 0x66, 0x8D, 0x1C, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x66, 0x81, 0xE3, 0xFC, 0x03, 0x00,
               0x00, 0x67, 0x66, 0x8B, 0x83, 0x00, 0x06, 0x00, 0x00, 0x66, 0x67, 0x8D, 0x4C, 0x40, 0x10,
               0x66, 0x6B, 0xC9, 0x2F, 0x66, 0x89, 0xF7, 0x66, 0x81, 0xF7, 0x55, 0x01, 0x00, 0x00, 0x66,
               0x81, 0xE7, 0xFF, 0x01, 0x00, 0x00, 0x67, 0x66, 0x03, 0x0C, 0xBD, 0x00, 0x09, 0x00, 0x00,
               0x66, 0xC1, 0xE1, 0x03, 0x66, 0xC1, 0xC0, 0x0B, 0x66, 0x31, 0xC8, 0x66, 0x46, 0x4D}),
         0, false},
        // mov cx,100 / top: mov ax,[si] / add dx,ax / rol dx,1 /
        // sub si,20h / dec cx, SI from 701h above the code: down across the
        // code's own row (other waits than another row's) and out, the low
        // bits the same all the way.
        {"a word read walking across the code's row", false,
         Loop({0xB9, 0x64, 0x00}, {0x8B, 0x04, 0x01, 0xC2, 0xD1, 0xC2, 0x83, 0xEE, 0x20, 0x49}), 0, false, 0x701},
        {"a word read walking across the code's row", true,
         Loop({0xB9, 0x64, 0x00, 0x00, 0x00}, {0x66, 0x8B, 0x06, 0x01, 0xC2, 0xD1, 0xC2, 0x83, 0xEE, 0x20, 0x49}), 0,
         false, 0x701},
        // mov cx,40 / mov si,0FF0h / top: mov ax,[si] / add dx,ax /
        // ror dx,3 / add si,1001h / dec cx: on the 16th pass the word at
        // FFFFh faults (#GP); the handler clears SI and counts in DI.
        {"a read faulting at the segment's end", false,
         Loop({0xB9, 0x28, 0x00, 0xBE, 0xF0, 0x0F},
              {0x8B, 0x04, 0x01, 0xC2, 0xC1, 0xCA, 0x03, 0x81, 0xC6, 0x01, 0x10, 0x49}),
         0, true},
    };
    RunLeadCases(cases, &Dynarec::bus_run_leads, "reads led runs");
}

// A read-modify-write through a ModR/M leads a run of register forms as a
// read does, and its write into the block's own bytes leaves the block
// after it with its charge by itself taken (nothing of the run charged). The
// cases of the reads' test (RunLeadCases): a word walking over rows and
// alignments (its page remapped halfway), a byte across a row's end, words
// by turns in DRAM and video memory (32-bit, flat and paged), the prefixed
// program's ADD into its table before its register forms, one faulting at
// the segment's end now and then, and one into a NOP of the loop itself
// every pass (the same byte written back).
TEST(DynarecChargeBus, ReadModifyWritesLeadingRunsMatchTheInterpreter) {
    const std::vector<LeadCase> cases = {
        // mov cx,300 / mov si,600h / top: add [si],dx / add dx,ax /
        // rol dx,1 / xor bx,dx / add si,0Bh / dec cx.
        {"a word walking over rows and alignments", false,
         Loop({0xB9, 0x2C, 0x01, 0xBE, 0x00, 0x06},
              {0x01, 0x14, 0x01, 0xC2, 0xD1, 0xC2, 0x31, 0xD3, 0x83, 0xC6, 0x0B, 0x49}),
         0x1100, false},
        // mov cx,300 / mov bx,7F0h / top: add [bx],al / xor ah,al / shl ax,1 /
        // inc bx / dec cx.
        {"a byte across a row's end", false,
         Loop({0xB9, 0x2C, 0x01, 0xBB, 0xF0, 0x07}, {0x00, 0x07, 0x30, 0xC4, 0xD1, 0xE0, 0x43, 0x49}), 0, false},
        // mov ecx,200 / mov ebx,30102h / top: add [ebx],edx / add edx,eax /
        // rol edx,3 / xor ebx,70001h / dec ecx: by turns DRAM and the video
        // page at 40000h, aligned and not.
        {"words by turns in DRAM and video memory", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00, 0xBB, 0x02, 0x01, 0x03, 0x00},
              {0x01, 0x13, 0x01, 0xC2, 0xC1, 0xC2, 0x03, 0x81, 0xF3, 0x01, 0x00, 0x07, 0x00, 0x49}),
         0, false},
        // mov bp,80 / xor esi,esi / xor eax,eax / top: add [eax*4+900h],ecx /
        // lea edx,[edx+ecx*2] / ror edx,5 / inc esi / lea eax,[esi+ebp*8] /
        // and eax,1FFh / mov ecx,edx / dec bp.
        {"the prefixed program's add into its table", false,
         Loop({0xBD, 0x50, 0x00, 0x66, 0x31, 0xF6, 0x66, 0x31, 0xC0},
              {0x67, 0x66, 0x01, 0x0C, 0x85, 0x00, 0x09, 0x00, 0x00, 0x66, 0x67, 0x8D,
               0x14, 0x4A, 0x66, 0xC1, 0xCA, 0x05, 0x66, 0x46, 0x66, 0x67, 0x8D, 0x04,
               0xEE, 0x66, 0x25, 0xFF, 0x01, 0x00, 0x00, 0x66, 0x89, 0xD1, 0x4D}),
         0, false},
        // mov cx,40 / mov si,0FF0h / top: add [si],ax / add dx,ax / ror dx,3 /
        // add si,1001h / dec cx: on the 16th pass the word at FFFFh faults
        // (#GP); the handler clears SI and counts in DI.
        {"one faulting at the segment's end", false,
         Loop({0xB9, 0x28, 0x00, 0xBE, 0xF0, 0x0F},
              {0x01, 0x04, 0x01, 0xC2, 0xC1, 0xCA, 0x03, 0x81, 0xC6, 0x01, 0x10, 0x49}),
         0, true},
        // mov cx,200 / xor ax,ax / top: add [si],al / add dx,bx / rol dx,1 /
        // nop (SI's byte) / inc bx / dec cx.
        {"one into the loop's own NOP", false,
         Loop({0xB9, 0xC8, 0x00, 0x31, 0xC0}, {0x00, 0x04, 0x01, 0xDA, 0xD1, 0xC2, 0x90, 0x43, 0x49}), 0, false, 11},
        {"one into the loop's own NOP", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00, 0x31, 0xC0}, {0x00, 0x06, 0x01, 0xDA, 0xD1, 0xC2, 0x90, 0x43, 0x49}), 0,
         false, 13},
    };
    RunLeadCases(cases, &Dynarec::bus_run_write_leads, "read-modify-writes led runs");
}

// A PUSH of a register leads a run as well, its operand at SS:ESP after it:
// the prefixed program's PUSH EAX before its LEA and AND (the POP after them
// by itself), pushes and pops by turns in 32-bit code (flat and paged), and
// one into NOPs of the loop itself every 16th pass (the same bytes written
// back: the block leaves after the push, its charge by itself taken).
TEST(DynarecChargeBus, PushesLeadingRunsMatchTheInterpreter) {
    const std::vector<LeadCase> cases = {
        // mov sp,8000h (away from the code's page) / mov bp,80 /
        // xor esi,esi / top: push eax / lea eax,[esi+ebp*8] / and eax,1FFh /
        // pop ecx / add edx,ecx / inc esi / dec bp.
        {"the prefixed program's push before its register forms", false,
         Loop({0xBC, 0x00, 0x80, 0xBD, 0x50, 0x00, 0x66, 0x31, 0xF6},
              {0x66, 0x50, 0x66, 0x67, 0x8D, 0x04, 0xEE, 0x66, 0x25, 0xFF, 0x01,
               0x00, 0x00, 0x66, 0x59, 0x66, 0x01, 0xCA, 0x66, 0x46, 0x4D}),
         0, false},
        // mov ecx,200 / top: push eax / add eax,edx / rol edx,3 / pop ebx /
        // push ebx / xor edx,ebx / add esp,4 / dec ecx.
        {"dword pushes", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00},
              {0x50, 0x01, 0xD0, 0xC1, 0xC2, 0x03, 0x5B, 0x53, 0x31, 0xDA, 0x83, 0xC4, 0x04, 0x49}),
         0, false},
        // mov ecx,200 / mov eax,90909090h / top: mov esi,ecx / and esi,15 /
        // neg esi / sbb esi,esi / and esi,10000h / lea esp,[ebp+esi] /
        // push eax / add edx,ebx / rol edx,1 / pop ebx / nop x4 / dec ecx:
        // every 16th pass ESP at the NOPs' end (the push writes them
        // again), else 64 KB above.
        {"one into the loop's own NOPs every 16th pass", true,
         Loop({0xB9, 0xC8, 0x00, 0x00, 0x00, 0xB8, 0x90, 0x90, 0x90, 0x90},
              {0x89, 0xCE, 0x83, 0xE6, 0x0F, 0xF7, 0xDE, 0x19, 0xF6, 0x81, 0xE6, 0x00, 0x00, 0x01, 0x00,
               0x8D, 0x64, 0x35, 0x00, 0x50, 0x01, 0xDA, 0xD1, 0xC2, 0x5B, 0x90, 0x90, 0x90, 0x90, 0x49}),
         0, false, 0, 0, 39},
    };
    RunLeadCases(cases, &Dynarec::bus_run_leads, "pushes led runs");
}
