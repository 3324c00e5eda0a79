// Exits of near transfers whose target is only known as they run (a
// dispatch through a table, RET, CALL and JMP through a register or
// memory): they look the target's chained entry up themselves. Small
// bytecode interpreters whose targets change every pass run in lockstep
// with the interpreter in every run loop, with the table rewritten by the
// program, returns sent elsewhere, far returns among the near ones and code
// rewritten between slices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// A bytecode interpreter in 16-bit code (ORG 100h; its table of eight
// words at DS:40h, its 16 bytecodes at DS:80h, CX passes of h5):
//   start: xor si,si
//   next:  mov bl,[si+80h] ; inc si ; and si,15 ; xor bh,bh ; add bx,bx
//          jmp [bx+40h]
//   h0:    add dx,ax ; inc ax ; jmp next
//   h1:    call sub_ret ; inc di ; inc di ; jmp next
//   h2:    push cs ; call far_sub ; xor dx,di ; jmp next
//   h3:    mov bx,cx ; and bx,1 ; add bx,bx ; mov bx,[bx+40h] ; jmp bx
//   h4:    mov bp,[40h] ; xchg bp,[42h] ; mov [40h],bp ; jmp next
//   h5:    dec cx ; jnz next ; hlt
//   h6:    push ax ; call sub_ret2 ; call [4Eh] ; jmp next
//   sub_ret:  pop bp ; test cl,1 ; jz .s ; add bp,2 ; .s: push bp ;
//             add ax,dx ; ret              (past the two INC DI when CL odd)
//   sub_ret2: sub ax,di ; ret 2
//   far_sub:  rol ax,1 ; retf
//   sub_mem:  xor ax,5A5Ah ; ret
// h4 swaps the table's first two targets, so the dispatch's targets change
// from pass to pass beside the bytecode's own order.
const Bytes kVm16 = {0x31, 0xF6, 0x8A, 0x9C, 0x80, 0x00, 0x46, 0x83, 0xE6, 0x0F, 0x30, 0xFF, 0x01, 0xDB, 0xFF,
                     0x67, 0x40, 0x01, 0xC2, 0x40, 0xEB, 0xEC, 0xE8, 0x34, 0x00, 0x47, 0x47, 0xEB, 0xE5, 0x0E,
                     0xE8, 0x3E, 0x00, 0x31, 0xFA, 0xEB, 0xDD, 0x89, 0xCB, 0x83, 0xE3, 0x01, 0x01, 0xDB, 0x8B,
                     0x5F, 0x40, 0xFF, 0xE3, 0x8B, 0x2E, 0x40, 0x00, 0x87, 0x2E, 0x42, 0x00, 0x89, 0x2E, 0x40,
                     0x00, 0xEB, 0xC3, 0x49, 0x75, 0xC0, 0xF4, 0x50, 0xE8, 0x13, 0x00, 0xFF, 0x16, 0x4E, 0x00,
                     0xEB, 0xB5, 0x5D, 0xF6, 0xC1, 0x01, 0x74, 0x03, 0x83, 0xC5, 0x02, 0x55, 0x01, 0xD0, 0xC3,
                     0x29, 0xF8, 0xC2, 0x02, 0x00, 0xD1, 0xC0, 0xCB, 0x35, 0x5A, 0x5A, 0xC3};
const Bytes kVm16Table = {0x11, 0x01, 0x16, 0x01, 0x1D, 0x01, 0x25, 0x01,
                          0x31, 0x01, 0x3F, 0x01, 0x43, 0x01, 0x62, 0x01};

// The same in flat 32-bit code (ORG 20000h; table of dwords at 30040h,
// bytecodes at 30080h), h2 a CALL through memory instead of the far call
// and h6's second call through a register:
//   next:  movzx ebx,byte [esi+30080h] ; inc esi ; and esi,15
//          jmp [ebx*4+30040h]
//   h2:    call [3005Ch] ; xor edx,edi ; jmp next
//   h6:    push eax ; call sub_ret2 ; mov ebp,sub_mem ; call ebp ; jmp next
//   sub_ret2: sub eax,edi ; ret 4
//   sub_mem:  xor eax,5A5A5A5Ah ; rol eax,1 ; ret
const Bytes kVm32 = {0x31, 0xF6, 0x0F, 0xB6, 0x9E, 0x80, 0x00, 0x03, 0x00, 0x46, 0x83, 0xE6, 0x0F, 0xFF, 0x24, 0x9D,
                     0x40, 0x00, 0x03, 0x00, 0x01, 0xC2, 0x40, 0xEB, 0xE9, 0xE8, 0x43, 0x00, 0x00, 0x00, 0x47, 0x47,
                     0xEB, 0xE0, 0xFF, 0x15, 0x5C, 0x00, 0x03, 0x00, 0x31, 0xFA, 0xEB, 0xD6, 0x89, 0xCB, 0x83, 0xE3,
                     0x01, 0x8B, 0x1C, 0x9D, 0x40, 0x00, 0x03, 0x00, 0xFF, 0xE3, 0x8B, 0x2D, 0x40, 0x00, 0x03, 0x00,
                     0x87, 0x2D, 0x44, 0x00, 0x03, 0x00, 0x89, 0x2D, 0x40, 0x00, 0x03, 0x00, 0xEB, 0xB4, 0x49, 0x75,
                     0xB1, 0xF4, 0x50, 0xE8, 0x16, 0x00, 0x00, 0x00, 0xBD, 0x73, 0x00, 0x02, 0x00, 0xFF, 0xD5, 0xEB,
                     0xA1, 0x5D, 0xF6, 0xC1, 0x01, 0x74, 0x03, 0x83, 0xC5, 0x02, 0x55, 0x01, 0xD0, 0xC3, 0x29, 0xF8,
                     0xC2, 0x04, 0x00, 0x35, 0x5A, 0x5A, 0x5A, 0x5A, 0xD1, 0xC0, 0xC3};
const Bytes kVm32Table = {0x14, 0x00, 0x02, 0x00, 0x19, 0x00, 0x02, 0x00, 0x22, 0x00, 0x02,
                          0x00, 0x2C, 0x00, 0x02, 0x00, 0x3A, 0x00, 0x02, 0x00, 0x4E, 0x00,
                          0x02, 0x00, 0x52, 0x00, 0x02, 0x00, 0x73, 0x00, 0x02, 0x00};

const Bytes kBytecodes = {0, 1, 2, 3, 0, 4, 1, 5, 2, 6, 3, 1, 4, 2, 6, 5};

// Flat 32-bit (ORG 20000h), ECX passes of eight bytecodes, whose handlers
// reach segments the dispatch does not (h1 ES, h2 SS):
//   start: xor esi,esi ; mov edi,100h
//   next:  movzx ebx,byte [esi+codes] ; inc esi ; and esi,7
//          jmp [ebx*4+table]
//   h0:    add edx,eax ; inc eax ; jmp next
//   h1:    mov [es:edi],eax ; add edi,1000h ; and edi,0FFFFh ; jmp next
//   h2:    push eax ; xor edx,[esp] ; pop ebx ; jmp next
//   h3:    dec ecx ; jnz next ; hlt
//   table: dd h0, h1, h2, h3 ; codes: db 0, 1, 0, 2, 1, 0, 2, 3
const Bytes kVmNeeds = {0x31, 0xF6, 0xBF, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xB6, 0x9E, 0x4C, 0x00, 0x02, 0x00,
                        0x46, 0x83, 0xE6, 0x07, 0xFF, 0x24, 0x9D, 0x3C, 0x00, 0x02, 0x00, 0x01, 0xC2, 0x40,
                        0xEB, 0xE9, 0x26, 0x89, 0x07, 0x81, 0xC7, 0x00, 0x10, 0x00, 0x00, 0x81, 0xE7, 0xFF,
                        0xFF, 0x00, 0x00, 0xEB, 0xD8, 0x50, 0x33, 0x14, 0x24, 0x5B, 0xEB, 0xD1, 0x49, 0x75,
                        0xCE, 0xF4, 0x90, 0x90, 0x19, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x02, 0x00, 0x2F, 0x00,
                        0x02, 0x00, 0x36, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x03};
constexpr uint32_t kNeedsAt = 0x20000, kNeedsH0 = kNeedsAt + 0x19;

// A stack machine's interpreter in flat 32-bit code (ORG 20000h) as games'
// script engines and the corpus's own have it: its handlers, table,
// registers and bytecode (a Collatz step count for 6 down to 1) on one
// page, the registers written by the handlers, the dispatch
//   next: movzx eax,byte [esi] ; inc esi ; jmp [eax*4+handlers]
// reaching twelve handlers, some of them read-modify-write forms; the
// last adds the steps to EDX and starts again for ECX passes, then halts.
// op_add2 (at C0h, unused until the table names it) does op_add's work
// with another first instruction; op_dup (64h) starts with a MOV whose
// displacement byte a NOP can take the place of.
const Bytes kStackVm = {
    0xBE, 0x10, 0x01, 0x02, 0x00, 0xBF, 0x00, 0x00, 0x03, 0x00, 0x0F, 0xB6, 0x06, 0x46, 0xFF, 0x24, 0x85, 0xD0, 0x00,
    0x02, 0x00, 0x8B, 0x06, 0x83, 0xC6, 0x04, 0x83, 0xEF, 0x04, 0x89, 0x07, 0xEB, 0xE9, 0x0F, 0xB6, 0x06, 0x46, 0x8B,
    0x04, 0x85, 0x00, 0x01, 0x02, 0x00, 0x83, 0xEF, 0x04, 0x89, 0x07, 0xEB, 0xD7, 0x0F, 0xB6, 0x06, 0x46, 0x8B, 0x1F,
    0x83, 0xC7, 0x04, 0x89, 0x1C, 0x85, 0x00, 0x01, 0x02, 0x00, 0xEB, 0xC5, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x01, 0x07,
    0xEB, 0xBC, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x29, 0x07, 0xEB, 0xB3, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x21, 0x07, 0xEB,
    0xAA, 0xD1, 0x2F, 0xEB, 0xA6, 0x8B, 0x47, 0x00, 0x83, 0xEF, 0x04, 0x89, 0x07, 0xEB, 0x9C, 0x0F, 0xBF, 0x1E, 0x83,
    0xC6, 0x02, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x85, 0xC0, 0x75, 0x8D, 0x01, 0xDE, 0xEB, 0x89, 0x0F, 0xBF, 0x1E, 0x83,
    0xC6, 0x02, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x85, 0xC0, 0x0F, 0x84, 0x76, 0xFF, 0xFF, 0xFF, 0x01, 0xDE, 0xE9, 0x6F,
    0xFF, 0xFF, 0xFF, 0x0F, 0xBF, 0x1E, 0x83, 0xC6, 0x02, 0x01, 0xDE, 0xE9, 0x62, 0xFF, 0xFF, 0xFF, 0x03, 0x15, 0x08,
    0x01, 0x02, 0x00, 0xC7, 0x05, 0x00, 0x01, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x49, 0x0F, 0x85, 0x41, 0xFF, 0xFF,
    0xFF, 0xF4, 0x83, 0xC7, 0x04, 0x8B, 0x47, 0xFC, 0x01, 0x07, 0xE9, 0x3D, 0xFF, 0xFF, 0xFF, 0x90, 0x90, 0x90, 0x15,
    0x00, 0x02, 0x00, 0x21, 0x00, 0x02, 0x00, 0x33, 0x00, 0x02, 0x00, 0x45, 0x00, 0x02, 0x00, 0x4E, 0x00, 0x02, 0x00,
    0x57, 0x00, 0x02, 0x00, 0x60, 0x00, 0x02, 0x00, 0x64, 0x00, 0x02, 0x00, 0x6E, 0x00, 0x02, 0x00, 0x81, 0x00, 0x02,
    0x00, 0x9B, 0x00, 0x02, 0x00, 0xA8, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x08,
    0x2F, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x08, 0x12, 0x00, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01,
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x0A, 0x05, 0x00, 0x01, 0x01, 0x06, 0x02, 0x01, 0x01, 0x02,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x02, 0x0A, 0xC6, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,
    0x07, 0x02, 0x00, 0x09, 0xB4, 0xFF, 0x0B};
constexpr uint32_t kStackVmAt = 0x20000, kStackVmAddSlot = 0xDC, kStackVmAdd2 = 0xC0, kStackVmDup = 0x64,
                   kStackVmPushi = 0x15;

// Where h0's ADD DX,AX lies in each program.
constexpr uint32_t kH0At16 = 0x11, kH0At32 = 0x14;

}  // namespace

// The interpreters run in lockstep with the interpreter in every run loop,
// in slices long enough for whole chains and of 1-6 cycles, in real mode
// (with the far call and RETF) and in flat 32-bit code with paging off and
// on. Halfway, h0's ADD DX,AX becomes SUB DX,AX: an exit that looked h0
// up must find its block changed at its entry (DX tells). With
// whole chains the dispatch's exits are the looked-up kind and most
// transfers stay in compiled code.
TEST(DynarecComputedExits, DispatchLoopsWithChangingTargetsMatchTheInterpreter) {
    struct Case {
        Mode mode;
        Timing timing;
        uint32_t slice;  // 6: 1-6 cycles each
    };
    std::vector<Case> cases;
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32})
        for (Timing timing : timings)
            for (uint32_t slice : {3000u, 6u}) cases.push_back({mode, timing, slice});
    for (const Case& c : cases) {
        const bool wide = Is32(c.mode);
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", loop " << int(c.timing) << ", slices "
                                        << c.slice);
        Twin t(c.mode, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
        Dynarec& d = *t.a.cpu.dynarec;
        const bool whole = c.slice != 6;
        t.Each([&](InterpMachine& m) { m.cpu.regs[1] = whole ? 6000 : 6; });
        const uint32_t code = t.CodeAddress();
        const uint32_t data = wide ? 0x30000 : t.a.Linear(SEG_DS, 0);
        t.Place(wide ? kVm32Table : kVm16Table, data + 0x40);
        t.Place(kBytecodes, data + 0x80);
        t.Place(wide ? kVm32 : kVm16);
        const int slices = whole ? 60 : 150;
        t.RunAndCompare(slices, c.slice, !whole);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(t.b.cpu.halted) << "the rewrite lands before the end";
        ExpectIndirectTargetsCurrent(d);
        t.Each([&](InterpMachine& m) { m.Ram()[code + (wide ? kH0At32 : kH0At16)] = 0x29; });
        t.RunAndCompare(whole ? 400 : 6000, whole ? 10 * c.slice : c.slice, !whole);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1] & 0xFFFF, 0u);
        ExpectIndirectTargetsCurrent(d);
        if (!whole) continue;
        EXPECT_GE(d.computed_exits_compiled, 5u);
        EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries)
            << d.native_transfers << " through patched jumps and looked-up exits, " << d.run_loop_entries
            << " from the run loop";
    }
}

// The dispatch's exit goes past a handler's tests of its address and of
// what it needs only when the dispatch held all of that at its own entry: a
// handler that writes through ES, which the dispatch never reads, is
// entered through its tests. ES cut short between slices (below h1's
// offsets) makes h1's store fault as the interpreter's does; h0 rewritten
// (ADD as SUB) while the table of targets still names its block has its
// entry refuse it; with paging, the blocks made while it was off meet it
// on again with h1's page mapped elsewhere. Every loop, flat and paged, whole chains and 1-6 cycle
// slices.
TEST(DynarecComputedExits, HandlersNeedingMoreThanTheDispatchAreEnteredThroughTheirTests) {
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486,
                                    Timing::kFull486Cached, Timing::kPentium})
            for (const uint32_t slice : {3000u, 6u}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", slices " << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice != 6;
                t.Each([&](InterpMachine& m) {
                    InstallFaultHandler(m);
                    // #GP through the page fault's gate too.
                    std::memcpy(m.Ram() + 0x9000 + 8 * 13, m.Ram() + 0x9000 + 8 * 14, 8);
                    m.cpu.regs[1] = 100000;
                });
                t.Place(kVmNeeds, kNeedsAt);
                t.RunAndCompare(whole ? 60 : 1500, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted);
                ExpectIndirectTargetsCurrent(d);
                if (whole) {
                    EXPECT_GE(d.computed_exits_compiled, 1u);
                    EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries);
                }
                // h0 rewritten under the table's slot for it.
                t.Each([&](InterpMachine& m) { m.Ram()[kNeedsH0] = 0x29; });
                t.RunAndCompare(whole ? 30 : 600, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted);
                if (mode == Mode::kPaged32) {
                    // Paging off, the blocks made anew taking it to be; then
                    // on again with h1's page at 3000h moved to 5000h: no
                    // block made with it off runs with it on.
                    t.Each([&](InterpMachine& m) { m.cpu.WriteCr0(m.cpu.cr0 & ~CR0_PG); });
                    d.Flush();
                    t.RunAndCompare(whole ? 30 : 600, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                    t.Each([&](InterpMachine& m) {
                        const uint32_t pte = 0x5000 | 7;
                        std::memcpy(m.Ram() + 0x181000 + 3 * 4, &pte, 4);
                        m.cpu.WriteCr0(m.cpu.cr0 | CR0_PG);
                    });
                    t.RunAndCompare(whole ? 30 : 600, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_FALSE(t.b.cpu.halted);
                }
                // ES's limit below h1's offsets: its store faults.
                t.Each([&](InterpMachine& m) {
                    m.cpu.seg[SEG_ES].limit = 0x7FFF;
                    m.cpu.UpdateSegmentAccess(SEG_ES);
                });
                t.RunAndCompare(whole ? 200 : 6000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.eip, 0x8804u) << "halted in the fault's handler";
                ExpectIndirectTargetsCurrent(d);
            }
}

// With the modelled cache the stack machine's dispatch is a 486 timed run
// ending in the computed jump, whose charge takes the jump's cycles from
// the run's start (the cycles register, which nothing from the start to the
// JMP's settle moves). In the fully timed loops the exit's jump for its
// fall-through, op_pushi right after the JMP, leads past op_pushi's tests
// of its address and code size. Every loop, flat and paged, whole chains
// and slices of 1-300 and 1-6 cycles; halfway through, the table sends ADD
// to op_add2, op_dup's first instruction becomes NOP ; MOV EAX,[EDI]
// (another component count at a target the dispatch has reached before)
// and op_pushi's ADD ESI,4 becomes LEA ESI,[ESI+4] (the fall-through's
// block changed under the link that leads past its address tests), and the
// machines run on to the halt.
TEST(DynarecComputedExits, AStackMachinesDispatchRunsAsTheInterpreterWhenItsTargetsChange) {
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486,
                                    Timing::kFull486Cached, Timing::kPentium})
            for (const uint32_t slice : {3000u, 300u, 6u}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", slices " << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice == 3000;
                t.Each([&](InterpMachine& m) { m.cpu.regs[1] = whole ? 40 : slice == 300 ? 4 : 3; });
                t.Place(kStackVm, kStackVmAt);
                t.RunAndCompare(whole ? 40 : slice == 300 ? 100 : 1000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted) << "the rewrites land before the end";
                t.Each([&](InterpMachine& m) {
                    const uint32_t add2 = kStackVmAt + kStackVmAdd2;
                    std::memcpy(m.Ram() + kStackVmAt + kStackVmAddSlot, &add2, 4);
                    m.Poke(kStackVmAt + kStackVmDup, {0x90, 0x8B, 0x07});
                    m.Poke(kStackVmAt + kStackVmPushi, {0x8B, 0x06, 0x8D, 0x76, 0x04});
                });
                const uint64_t known_links = d.known_target_links;
                t.RunAndCompare(whole ? 1000 : slice == 300 ? 2000 : 20000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.a.cpu.regs[1], 0u);
                ExpectIndirectTargetsCurrent(d);
                if (timing == Timing::kFull486Cached) {
                    EXPECT_GE(d.timed_run_computed_jumps, 1u) << "the dispatch is a timed run";
                    EXPECT_GE(d.timed_run_jumps_through_step_in_cycles, 1u) << "no settle from the cycles";
                    if (whole) {
                        EXPECT_GT(known_links, 0u) << "no fall-through led past op_pushi's address tests";
                        EXPECT_GT(d.known_target_links, known_links) << "none again to op_pushi's new block";
                    }
                }
                if (whole) {
                    EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries);
                }
            }
}

namespace {

// A 16-bit real-mode dispatch (ORG 100h, DS = CS, its table and bytecodes
// after its code) through memory and through a register; every h2 counts
// CX down (the halt when it reaches 0):
//   start: xor si,si
//   next:  mov bl,[si+codes] ; inc si ; and si,7 ; xor bh,bh ; add bx,bx
//          jmp [bx+table]
//   h0:    add dx,ax ; inc ax ; jmp next
//   h1:    mov di,[bx+1234h] ; xor dx,di ; jmp next
//   h2:    rol ax,1 ; mov bp,h3 ; jmp bp
//   h3:    dec cx ; jnz next ; hlt
//   table: dw h0, h1, h2, h3 ; codes: db 0, 1, 2, 0, 1, 0, 2, 1
const Bytes kVm16Near = {0x31, 0xF6, 0x8A, 0x9C, 0x32, 0x01, 0x46, 0x83, 0xE6, 0x07, 0x30, 0xFF, 0x01, 0xDB, 0xFF,
                         0xA7, 0x2A, 0x01, 0x01, 0xC2, 0x40, 0xEB, 0xEB, 0x8B, 0xBF, 0x34, 0x12, 0x31, 0xFA, 0xEB,
                         0xE3, 0xD1, 0xC0, 0xBD, 0x26, 0x01, 0xFF, 0xE5, 0x49, 0x75, 0xD9, 0xF4, 0x12, 0x01, 0x17,
                         0x01, 0x1F, 0x01, 0x26, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x02, 0x01};
// Offsets from its start: h0, h1, h3 and the JMP BP, and table's slot for h0.
constexpr uint32_t kNearH0 = 0x12, kNearH1 = 0x17, kNearH3 = 0x26, kNearJmpBp = 0x24, kNearSlot0 = 0x2A;

// The segment the 16-bit dispatch runs in at first and the one it is moved to.
constexpr uint16_t kNearSegment = 0x1000, kNearMoved = 0x1400;

void RunNearIn(InterpMachine& m, uint16_t segment) {
    m.cpu.LoadRealModeSegment(SEG_CS, segment);
    m.cpu.LoadRealModeSegment(SEG_DS, segment);
    m.cpu.OnCodeSegmentChanged();
    m.cpu.fetch.length = 0;
}

}  // namespace

// On the Pentium's timing a near JMP through a register or memory is
// charged from the Pentium's own table, which reads no target count: the
// interpreter and the blocks leave the count as it was, and must agree on
// it and on every cycle. The 16-bit dispatch in real mode and the stack
// machine flat and paged run in lockstep on the memory waits of the
// Pentium 133, 166 and 200, compiled and with the cache's forms alone (no
// block made), in whole chains and slices of 1-300 and 1-6 cycles. Halfway
// the program's targets change under the dispatch: a table slot names
// another handler and a handler's first instruction becomes one of another
// count (the 16-bit h0's ADD DX,AX as CLC ; INC DX); then the 16-bit
// dispatch goes on from a copy in another code segment, its old blocks
// still in the table of targets at the old base.
TEST(DynarecComputedExits, PentiumJumpsThroughTablesMatchTheInterpreterOnEveryModel) {
    struct SetUp {
        const char* name;
        uint32_t memory_wait;  // 1/256 cycles
    };
    const SetUp set_ups[] = {{"Pentium 133", 0xC0}, {"Pentium 166", 0xF0}, {"Pentium 200", 0x120}};
    for (const SetUp& s : set_ups)
        for (const bool compiled : {true, false})
            for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32})
                for (const uint32_t slice : {3000u, 300u, 6u}) {
                    SCOPED_TRACE(testing::Message() << s.name << (compiled ? "" : ", uncompiled") << ", mode "
                                                    << int(mode) << ", slices " << slice);
                    Twin t(mode, 5, Timing::kPentium);
                    t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = s.memory_wait;
                    Dynarec& d = *t.a.cpu.dynarec;
                    if (!compiled) d.compile_threshold = ~0u;
                    const bool real = mode == Mode::kReal, whole = slice == 3000;
                    const uint32_t near_at = uint32_t(kNearSegment) * 16 + 0x100;
                    t.Each([&](InterpMachine& m) {
                        // (Eight bytecodes count one pass of the stack machine and
                        // two down in the 16-bit dispatch.)
                        m.cpu.regs[1] = real ? (whole          ? 30000
                                                : slice == 300 ? 5000
                                                               : 400)
                                             : (whole          ? 40
                                                : slice == 300 ? 4
                                                               : 3);
                        if (real) RunNearIn(m, kNearSegment);
                    });
                    if (real)
                        t.Place(kVm16Near, near_at);
                    else
                        t.Place(kStackVm, kStackVmAt);
                    const int slices = whole ? 40 : slice == 300 ? 100 : 800;
                    t.RunAndCompare(slices, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_FALSE(t.b.cpu.halted) << "the rewrites land before the end";
                    t.Each([&](InterpMachine& m) {
                        if (real) {
                            const uint16_t h1 = 0x100 + kNearH1;
                            std::memcpy(m.Ram() + near_at + kNearSlot0, &h1, 2);
                            m.Poke(near_at + kNearH0, {0xF8, 0x42});
                            return;
                        }
                        const uint32_t add2 = kStackVmAt + kStackVmAdd2;
                        std::memcpy(m.Ram() + kStackVmAt + kStackVmAddSlot, &add2, 4);
                        m.Poke(kStackVmAt + kStackVmDup, {0x90, 0x8B, 0x07});
                    });
                    t.RunAndCompare(slices, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                    if (real) {
                        ASSERT_FALSE(t.b.cpu.halted);
                        // h0 back as it was in the copy, which the dispatch now
                        // reaches through its table again.
                        t.Each([&](InterpMachine& m) {
                            const uint32_t moved = uint32_t(kNearMoved) * 16 + 0x100;
                            std::memcpy(m.Ram() + moved, m.Ram() + near_at, kVm16Near.size());
                            m.Poke(moved + kNearH0, {0x01, 0xC2});
                            RunNearIn(m, kNearMoved);
                        });
                    }
                    t.RunAndCompare(whole ? 1000 : slice == 300 ? 2000 : 20000, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.a.cpu.regs[1] & 0xFFFF, 0u);
                    ExpectIndirectTargetsCurrent(d);
                    if (whole && compiled) {
                        EXPECT_GE(d.computed_exits_compiled, real ? 2u : 1u);
                        EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries);
                        EXPECT_GT(d.pentium_run_jumps_through, 0u) << "no run took its block's JMP through r/m";
                        EXPECT_GT(d.pentium_run_jumps_through_step_in_cycles, 0u)
                            << "no such run settled from the cycles register";
                        EXPECT_EQ(d.pentium_run_jumps_through_unnoted, d.pentium_run_jumps_through)
                            << "a run ending in its block's JMP noted the step start before it";
                    }
                }
}

namespace {

// Flat 32-bit (ORG 20000h), ECX passes of ten bytecodes, whose handlers'
// runs take the dispatch's JMP as their last member:
//   start:  mov esi,codes
//   next:   movzx eax,byte [esi] ; inc esi ; jmp [eax*4+table]
//   h_scan: add edx,9E3779B9h ; mul edx ; setz bl ; jmp next
//           (the SETZ reads the MUL's flags in line, whose count of the
//           multiplier's steps hangs on EDX: the cycles register moves)
//   h_ext:  movsx ebx,byte [esi-1] ; test ebx,ebx ; jnz next
//           xor edx,eax ; jmp next   (forms that leave it as it was)
//   h_regs: add edx,eax ; rol edx,3 ; jmp next   (so does a rotate)
//   h_end:  mov esi,codes ; dec ecx ; jnz next ; hlt
//   table:  dd h_scan, h_ext, h_regs, h_end ; codes: db 0,2,1,0,0,2,1,2,0,3
const Bytes kVmScan = {0xBE, 0x4C, 0x00, 0x02, 0x00, 0x0F, 0xB6, 0x06, 0x46, 0xFF, 0x24, 0x85, 0x3C, 0x00, 0x02,
                       0x00, 0x81, 0xC2, 0xB9, 0x79, 0x37, 0x9E, 0xF7, 0xE2, 0x0F, 0x94, 0xC3, 0xEB, 0xE8, 0x0F,
                       0xBE, 0x5E, 0xFF, 0x85, 0xDB, 0x75, 0xE0, 0x31, 0xC2, 0xEB, 0xDC, 0x01, 0xC2, 0xC1, 0xC2,
                       0x03, 0xEB, 0xD5, 0xBE, 0x4C, 0x00, 0x02, 0x00, 0x49, 0x75, 0xCD, 0xF4, 0x90, 0x90, 0x90,
                       0x10, 0x00, 0x02, 0x00, 0x1D, 0x00, 0x02, 0x00, 0x29, 0x00, 0x02, 0x00, 0x30, 0x00, 0x02,
                       0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03};

}  // namespace

// A Pentium run ending in the dispatch's JMP settles from the cycles
// register only where its members left it as the run's start set it: a
// handler whose MUL counts its multiplier's steps (h_scan) reloads the step
// start, while MOVSX, TEST, a rotate by a constant, the jump the run goes
// on at and the jump back (h_ext, h_regs) keep it. No such run notes the step start before the JMP
// in the run record; the handler after it notes its own. In lockstep with
// the interpreter, flat and paged, whole chains and slices of 1-300 and 1-6
// cycles, on the waits of the Pentium 133 and 200.
TEST(DynarecComputedExits, PentiumDispatchRunsSettleFromTheCyclesTheirMembersLeave) {
    for (const uint32_t wait : {0xC0u, 0x120u})
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
            for (const uint32_t slice : {3000u, 300u, 6u}) {
                SCOPED_TRACE(testing::Message() << "wait " << wait << ", mode " << int(mode) << ", slices " << slice);
                Twin t(mode, 5, Timing::kPentium);
                t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
                const Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice == 3000;
                t.Each([&](InterpMachine& m) { m.cpu.regs[1] = whole ? 400 : slice == 300 ? 60 : 8; });
                t.Place(kVmScan, 0x20000);
                t.RunAndCompare(whole ? 200 : slice == 300 ? 400 : 4000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                if (whole) {
                    EXPECT_GT(d.pentium_run_jumps_through_step_in_cycles, 0u);
                    EXPECT_LT(d.pentium_run_jumps_through_step_in_cycles, d.pentium_run_jumps_through)
                        << "h_scan's run settled from the cycles register";
                    // h_scan's run too leaves its step start unnoted: its
                    // successors (h_scan itself among them, whose MUL
                    // counts from the step start) note their own.
                    EXPECT_EQ(d.pentium_run_jumps_through_unnoted, d.pentium_run_jumps_through);
                }
            }
}

namespace {

// Flat 32-bit loops (ORG 20000h) closed by their JNZ back to the start,
// ECX passes each:
//   own:  mov ecx,200 ; mov esi,30000h
//   top:  movzx eax,byte [esi] ; shl eax,3 ; xor eax,edx ; cmp al,40h
//         setb bl ; not edx ; mov dword [esi+100h],7 ; add edx,eax
//         inc esi ; dec ecx ; jnz top ; hlt
//         (own forms that leave the cycles register as they found it)
//   mul:  mov ecx,200 ; mov ebx,9E3779B9h
//   top:  mov eax,edx ; mul ebx ; setz al ; adc edx,0 ; shl edx,1
//         add edx,eax ; dec ecx ; jnz top ; hlt
//         (a MUL whose flags the SETZ and the ADC read in line, which counts
//         its multiplier's steps)
const Bytes kOwnFormsLoop = {0xB9, 0xC8, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x03, 0x00, 0x0F, 0xB6, 0x06, 0xC1,
                             0xE0, 0x03, 0x31, 0xD0, 0x3C, 0x40, 0x0F, 0x92, 0xC3, 0xF7, 0xD2, 0xC7, 0x86, 0x00,
                             0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0xC2, 0x46, 0x49, 0x75, 0xE1, 0xF4};
const Bytes kMultiplyLoop = {0xB9, 0xC8, 0x00, 0x00, 0x00, 0xBB, 0xB9, 0x79, 0x37, 0x9E, 0x89, 0xD0, 0xF7, 0xE3,
                             0x0F, 0x94, 0xC0, 0x83, 0xD2, 0x00, 0xD1, 0xE2, 0x01, 0xC2, 0x49, 0x75, 0xEF, 0xF4};

}  // namespace

// A Pentium loop's run closed by its jump back takes that jump's step start
// from the cycles register where its members left it as the pass's start
// set it: shifts by a constant, SETcc, NOT, MOV of an immediate into memory
// and MOVZX of memory among the cache's forms do, while a MUL whose flags
// are read in line counts its multiplier's steps there and keeps the
// reload. In lockstep with the interpreter, flat and paged, whole loops and
// slices of 1-300 and 1-6 cycles, on the waits of the Pentium 133 and 200.
TEST(DynarecComputedExits, PentiumLoopRunsCloseFromTheCyclesTheirMembersLeave) {
    for (const bool own : {true, false})
        for (const uint32_t wait : {0xC0u, 0x120u})
            for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
                for (const uint32_t slice : {3000u, 300u, 6u}) {
                    SCOPED_TRACE(testing::Message() << (own ? "own forms" : "multiply") << ", wait " << wait
                                                    << ", mode " << int(mode) << ", slices " << slice);
                    Twin t(mode, 5, Timing::kPentium);
                    t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
                    Dynarec& d = *t.a.cpu.dynarec;
                    // (Made on a later arrival, the loop's block starts at its top
                    // rather than where the first slice ended.)
                    d.compile_threshold = 3;
                    t.Each([&](InterpMachine& m) {
                        m.cpu.regs[2] = 0x12345679;
                        for (uint32_t k = 0; k < 0x200; ++k) m.Ram()[0x30000 + k] = uint8_t(k * 29 + 3);
                    });
                    t.Place(own ? kOwnFormsLoop : kMultiplyLoop, 0x20000);
                    t.RunAndCompare(slice == 3000 ? 40 : slice == 300 ? 200 : 8000, slice, slice != 3000);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    if (slice == 3000 && mode == Mode::kFlat32) {
                        EXPECT_GT(d.pentium_runs_closed, 0u);
                        if (own)
                            EXPECT_GT(d.pentium_run_closes_own_step_in_cycles, 0u)
                                << "no run closed from the cycles register";
                        else
                            EXPECT_EQ(d.pentium_run_closes_own_step_in_cycles, 0u)
                                << "the MUL's run closed from the cycles register";
                    }
                }
}

// Without a timing model the Pentium's loop charges a JMP through a
// register its handler's cycles, which count the instruction at the target:
// one more component there is one more cycle.
TEST(DynarecComputedExits, AnUntimedPentiumJumpThroughARegisterCountsItsTarget) {
    uint64_t cycles[2];
    uint32_t counts[2];
    for (int i = 0; i < 2; ++i) {
        InterpMachine m(5);
        RunNearIn(m, kNearSegment);
        const uint32_t at = uint32_t(kNearSegment) * 16 + 0x100;
        std::memcpy(m.Ram() + at, kVm16Near.data(), kVm16Near.size());
        m.cpu.eip = 0x100 + kNearJmpBp;
        m.cpu.regs[5] = 0x100 + (i ? kNearH1 : kNearH3);
        StepResult r;
        m.cpu.Run(r, 1, &m.context, false);
        ASSERT_EQ(r.instructions, 1u);
        ASSERT_EQ(m.cpu.eip, m.cpu.regs[5] & 0xFFFF);
        cycles[i] = r.cycles;
        counts[i] = m.cpu.timing_state.jump_target_components;
    }
    EXPECT_GT(counts[1], counts[0]) << "MOV DI,[BX+1234h] has more components than DEC CX";
    EXPECT_EQ(cycles[1] - cycles[0], counts[1] - counts[0]);
}

// A Pentium JMP through a register past the code segment's limit (a 32-bit
// operand in real mode) raises #GP at the JMP, with nothing changed before
// it: the fault's handler (0:500h, through the real-mode table) halts with
// the JMP's address on the stack. The same for a loop closed by a JMP
// through memory (a dword at DS:700h), a compiled run, once its target is
// moved past the limit: the run leaves at the JMP's test of the limit, its
// reads and read-modify-write before the JMP each waiting a part of a cycle
// (on the Pentium 133's and 200's memory) from the fraction the pass came
// in with. Compiled and interpreted, slices of 1-300 and 1-6 cycles.
TEST(DynarecComputedExits, APentiumJumpPastTheCodeLimitFaultsAtTheJump) {
    struct Case {
        const char* name;
        Bytes code;
        uint16_t jump_at;
        bool through_memory;
    };
    const Case cases[] = {
        // mov ebp,10000h ; jmp ebp ; hlt
        {"register", {0x66, 0xBD, 0x00, 0x00, 0x01, 0x00, 0x66, 0xFF, 0xE5, 0xF4}, 0x106, false},
        // mov cx,40 ; top: mov ax,[600h] ; add [602h],ax ; mov bx,[604h]
        // dec cx ; jmp dword [700h] (top, then 10000h)
        {"memory",
         {0xB9, 0x28, 0x00, 0xA1, 0x00, 0x06, 0x01, 0x06, 0x02, 0x06,
          0x8B, 0x1E, 0x04, 0x06, 0x49, 0x66, 0xFF, 0x26, 0x00, 0x07},
         0x10F,
         true},
    };
    for (const Case& c : cases)
        // (0: the twins' own wait.)
        for (const uint32_t wait : {0u, 0xC0u, 0x120u})
            for (const uint32_t slice : {300u, 6u}) {
                SCOPED_TRACE(testing::Message() << c.name << ", wait " << wait << ", slices 1-" << slice);
                Twin t(Mode::kReal, 5, Timing::kPentium);
                if (wait) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
                const auto target = [&](uint32_t eip) {
                    t.Each([&](InterpMachine& m) { std::memcpy(m.Ram() + 0x20700, &eip, 4); });
                };
                t.Each([](InterpMachine& m) {
                    const uint32_t vector = 0x0500;
                    std::memcpy(m.Ram() + 13 * 4, &vector, 4);
                    m.Ram()[0x500] = 0xF4;
                    for (uint32_t k = 0; k < 6; ++k) m.Ram()[0x20600 + k] = uint8_t(0x35 + k * 7);
                });
                target(0x103);
                t.Place(c.code);
                if (c.through_memory) {
                    t.RunAndCompare(slice == 6 ? 400 : 20, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_FALSE(t.a.cpu.halted);
                    target(0x10000);
                }
                t.RunAndCompare(slice == 6 ? 200 : 20, slice);
                ASSERT_FALSE(HasFatalFailure());
                for (InterpMachine* m : {&t.a, &t.b}) {
                    EXPECT_TRUE(m->cpu.halted);
                    EXPECT_EQ(m->Linear(SEG_CS, m->cpu.eip), 0x501u);
                    const uint32_t top = m->Linear(SEG_SS, m->cpu.regs[4] & 0xFFFF);
                    EXPECT_EQ(m->Ram()[top] | m->Ram()[top + 1] << 8, c.jump_at) << "the JMP's address pushed";
                }
                if (c.through_memory)
                    EXPECT_GT(t.a.cpu.dynarec->pentium_run_jumps_through, 0u) << "the loop ran no compiled run";
                else
                    EXPECT_EQ(t.b.cpu.regs[5], 0x10000u);
            }
}

namespace {

// A Pentium dispatch whose handlers lie on its page, across the page's end
// and on another page (flat 32-bit, ORG 20000h; table at 30040h, 16
// bytecodes at 30080h, ECX passes):
//   start: xor esi,esi
//   next:  movzx ebx,byte [esi+30080h] ; inc esi ; and esi,15
//          jmp [ebx*4+30040h]
//   h0:    add edx,eax ; inc eax ; jmp next           (20014h)
//   h1:    mov ebp,[220100h] ; xor edx,ebp ; jmp next (20019h)
//   h2:    rol edx,3 ; sub edx,ecx ; jmp next         (20023h)
//   h3:    dec ecx ; jnz next ; hlt                   (2002Ah)
//   h4:    mov ebp,[30040h] ; xchg ebp,[30044h] ; mov [30040h],ebp
//          jmp next                                   (2002Eh: h0 and h1 swap)
//   h5:    xor byte [h0],28h ; jmp next               (20042h: ADD and SUB by turns)
//   h6:    add edx,11111111h ; jmp next               (21FFCh, across the page's end)
//   h7:    sub edx,eax ; ror edx,1 ; jmp next         (23010h)
// With paging, h1's load goes through a page that aliases the table's and
// shares the code page's slot of the translation cache: each one walks the
// tables (cycles the next instruction is charged) and empties the fetch
// window the next handler's entry tests.
const Bytes kPagesVm = {0x31, 0xF6, 0x0F, 0xB6, 0x9E, 0x80, 0x00, 0x03, 0x00, 0x46, 0x83, 0xE6, 0x0F, 0xFF, 0x24,
                        0x9D, 0x40, 0x00, 0x03, 0x00, 0x01, 0xC2, 0x40, 0xEB, 0xE9, 0x8B, 0x2D, 0x00, 0x01, 0x22,
                        0x00, 0x31, 0xEA, 0xEB, 0xDF, 0xC1, 0xC2, 0x03, 0x29, 0xCA, 0xEB, 0xD8, 0x49, 0x75, 0xD5,
                        0xF4, 0x8B, 0x2D, 0x40, 0x00, 0x03, 0x00, 0x87, 0x2D, 0x44, 0x00, 0x03, 0x00, 0x89, 0x2D,
                        0x40, 0x00, 0x03, 0x00, 0xEB, 0xC0, 0x80, 0x35, 0x14, 0x00, 0x02, 0x00, 0x28, 0xEB, 0xB7};
const Bytes kPagesVmEnd = {0x81, 0xC2, 0x11, 0x11, 0x11, 0x11, 0xE9, 0xFB, 0xDF, 0xFF, 0xFF};
const Bytes kPagesVmOther = {0x29, 0xC2, 0xD1, 0xCA, 0xE9, 0xE9, 0xCF, 0xFF, 0xFF};
constexpr uint32_t kPagesVmAt = 0x20000, kPagesVmEndAt = 0x21FFC, kPagesVmOtherAt = 0x23010;
constexpr uint32_t kPagesVmH2Count = kPagesVmAt + 0x25, kPagesVmOtherFirst = kPagesVmOtherAt;
const uint32_t kPagesVmTable[] = {0x20014, 0x20019, 0x20023, 0x2002A, 0x2002E, 0x20042, kPagesVmEndAt, kPagesVmOtherAt};
// (Bytecode 7, h0 at first, becomes h5 halfway: a page whose code is
// rewritten every pass soon runs interpreted.)
const Bytes kPagesVmCodes = {0, 1, 6, 2, 7, 4, 0, 0, 2, 6, 1, 7, 0, 4, 2, 3};

}  // namespace

// A block that keeps its entry's state hands its computed exit's target
// what it proved at its own entry (the address and code base in one
// compare, what the target needs and its segments in one test); on the
// Pentium, with paging off, no cycles carried over from an instruction
// before either, so the handler is entered past that test too. The
// dispatch above runs in lockstep with the interpreter in every 486 loop
// and on the Pentium 166's and 200's memory waits, flat and paged (where
// h1's walks leave cycles carried over and empty the window at the
// dispatch's exit), in whole chains and slices of 1-300 and 1-6 cycles;
// its targets change every pass (h4), between slices h2's rotate count and
// h7's first instruction (on its other page) change under the table's
// slots for them, and in the second half h0 is rewritten by h5 as it runs;
// paged, the blocks are then made with paging off and meet it on again
// with the dispatch's data moved.
TEST(DynarecComputedExits, HandlersEnteredPastTheirChecksMatchTheInterpreterOn486sAndPentiums) {
    struct SetUp {
        const char* name;
        Timing timing;
        uint32_t memory_wait;  // 1/256 cycles (the Pentium's)
    };
    const SetUp set_ups[] = {{"486 cycles", Timing::kCycles486, 0},
                             {"486 full", Timing::kFull486, 0},
                             {"486 cached", Timing::kFull486Cached, 0},
                             {"Pentium 166", Timing::kPentium, 0xF0},
                             {"Pentium 200", Timing::kPentium, 0x120}};
    for (const SetUp& s : set_ups)
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
            for (const uint32_t slice : {3000u, 300u, 6u}) {
                SCOPED_TRACE(testing::Message() << s.name << ", mode " << int(mode) << ", slices " << slice);
                Twin t(mode, FamilyOf(s.timing), s.timing);
                if (s.memory_wait) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = s.memory_wait;
                Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice == 3000;
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[1] = 1000000;
                    // 220000h: the table's page again.
                    const uint32_t pte = 0x30000 | 7;
                    std::memcpy(m.Ram() + 0x181000 + 0x220 * 4, &pte, 4);
                    std::memcpy(m.Ram() + 0x30040, kPagesVmTable, sizeof(kPagesVmTable));
                });
                t.Place(kPagesVmCodes, 0x30080);
                t.Place(kPagesVmEnd, kPagesVmEndAt);
                t.Place(kPagesVmOther, kPagesVmOtherAt);
                t.Place(kPagesVm, kPagesVmAt);
                const int rounds = whole ? 12 : 40, slices = whole ? 5 : slice == 300 ? 20 : 100;
                for (int round = 0; round < rounds; ++round) {
                    if (round == rounds / 2) {
                        if (whole && mode == Mode::kFlat32) {
                            EXPECT_GE(d.computed_exits_compiled, 7u);
                            // (h1's load past the RAM and the rewrites
                            // between slices go through the run loop.)
                            EXPECT_GT(d.native_transfers, 5 * d.run_loop_entries)
                                << d.native_transfers << " through patched jumps and looked-up exits, "
                                << d.run_loop_entries << " from the run loop";
                        }
                        t.Each([](InterpMachine& m) { m.Ram()[0x30080 + 7] = 5; });
                    }
                    t.RunAndCompare(slices, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
                    t.Each([&](InterpMachine& m) {
                        m.Ram()[kPagesVmH2Count] ^= 6;  // rol edx,3 / rol edx,5
                        // sub edx,eax / xor edx,eax
                        m.Ram()[kPagesVmOtherFirst] ^= 0x29 ^ 0x31;
                    });
                }
                ASSERT_FALSE(t.b.cpu.halted);
                ExpectIndirectTargetsCurrent(d);
                if (mode != Mode::kPaged32) continue;
                // Blocks made with paging off, then paging on with the
                // table's and bytecodes' page moved to a copy whose
                // bytecodes differ: a handler made flat is entered only
                // through its test of paging, from a dispatch made with it
                // on.
                t.Each([&](InterpMachine& m) { m.cpu.WriteCr0(m.cpu.cr0 & ~CR0_PG); });
                d.Flush();
                t.RunAndCompare(slices, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                t.Each([&](InterpMachine& m) {
                    std::memcpy(m.Ram() + 0x50000, m.Ram() + 0x30000, 4096);
                    std::reverse(m.Ram() + 0x50080, m.Ram() + 0x50080 + 15);
                    const uint32_t pte = 0x50000 | 7;
                    std::memcpy(m.Ram() + 0x181000 + 0x30 * 4, &pte, 4);
                    m.cpu.WriteCr0(m.cpu.cr0 | CR0_PG);
                });
                t.RunAndCompare(4 * slices, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted);
                ExpectIndirectTargetsCurrent(d);
            }
}

namespace {

// A 16-bit dispatch whose handler calls a routine (ORG 100h, DS = CS at
// first; table of four words at DS:127h, eight bytecodes at DS:12Fh, every
// h2 counts CX down):
//   start: xor si,si
//   next:  mov bl,[si+codes] ; inc si ; and si,7 ; xor bh,bh ; add bx,bx
//          jmp [bx+table]
//   h0:    add dx,ax ; inc ax ; jmp next
//   h1:    call sub1 ; xor dx,di ; jmp next
//   h2:    dec cx ; jnz next ; hlt
//   sub1:  rol ax,1 ; mov di,ax ; ret
//   table: dw h0, h1, h2, h0 ; codes: db 0, 1, 0, 1, 3, 1, 0, 2
const Bytes kVm16Call = {0x31, 0xF6, 0x8A, 0x9C, 0x2F, 0x01, 0x46, 0x83, 0xE6, 0x07, 0x30, 0xFF, 0x01, 0xDB,
                         0xFF, 0xA7, 0x27, 0x01, 0x01, 0xC2, 0x40, 0xEB, 0xEB, 0xE8, 0x08, 0x00, 0x31, 0xFA,
                         0xEB, 0xE4, 0x49, 0x75, 0xE1, 0xF4, 0xD1, 0xC0, 0x89, 0xC7, 0xC3, 0x12, 0x01, 0x17,
                         0x01, 0x1E, 0x01, 0x12, 0x01, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01, 0x00, 0x02};
constexpr uint32_t kCallTable = 0x27;

}  // namespace

// The dispatch's handlers at the same linear addresses through another code
// segment base: CS moves up 10h paragraphs and EIP down 100h (DS stays, so
// the bytecodes and the table keep their offsets; the table's targets move
// down 100h). A slot made at the old base must not take the dispatch made
// at the new one past the entry's checks: h1's block made at the old base
// would push the old base's return address. With the modelled cache the
// dispatch and the handlers' jumps back are timed runs at a code and data
// base other than 0 (the exit's lookup takes the base the block was made
// with, the JMP its slot at the operand its run's check worked out, the
// jump back its target as a constant). Every loop, whole chains and slices
// of 1-6 cycles.
TEST(DynarecComputedExits, HandlersAtTheSameAddressThroughAnotherCodeBaseAreNotTakenAsTheirBlocks) {
    for (const Timing timing : {Timing::kBasic, Timing::kCycles486, Timing::kFull486Cached, Timing::kPentium})
        for (const uint32_t slice : {3000u, 6u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices " << slice);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            Dynarec& d = *t.a.cpu.dynarec;
            const bool whole = slice == 3000;
            const uint32_t at = uint32_t(kNearSegment) * 16 + 0x100;
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = whole ? 6000 : 400;
                RunNearIn(m, kNearSegment);
            });
            t.Place(kVm16Call, at);
            const int slices = whole ? 20 : 800;
            t.RunAndCompare(slices, slice, !whole);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(t.b.cpu.halted);
            t.Each([&](InterpMachine& m) {
                for (uint32_t slot = 0; slot < 4; ++slot) m.Ram()[at + kCallTable + 2 * slot + 1] -= 1;
                m.cpu.LoadRealModeSegment(SEG_CS, kNearSegment + 0x10);
                m.cpu.eip -= 0x100;
                m.cpu.OnCodeSegmentChanged();
                m.cpu.fetch.length = 0;
            });
            t.RunAndCompare(whole ? 4000 : 20000, slice, !whole);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "CX " << t.b.cpu.regs[1] << ", EIP " << std::hex << t.b.cpu.eip;
            ExpectIndirectTargetsCurrent(d);
            if (timing == Timing::kFull486Cached) {
                EXPECT_GE(d.timed_run_computed_jumps, 1u) << "the dispatch is a timed run";
                EXPECT_GE(d.timed_run_jumps_back, 1u) << "a handler's jump back ends a timed run";
            }
        }
}

namespace {

// A dispatch in flat 32-bit code at 20000h whose handlers lie past its own
// bytes on its page, one on the next page, and a RET back onto the page
// (the table of dwords at 20080h, eight bytecodes at 20090h, ECX passes):
//   start: xor esi,esi
//   next:  movzx ebx,byte [esi+codes] ; inc esi ; and esi,7
//          jmp [ebx*4+table]
//   h1:    call sub1 ; xor edx,edi ; jmp next            (14h)
//   h3:    dec ecx ; jnz next ; hlt                      (1Dh)
//   sub1:  rol eax,1 ; add edi,eax ; ret                 (21h)
//   h0:    add edx,eax ; inc eax ; jmp next              (26h, the last)
//   h2:    add edx,3 ; jmp next                          (1000h)
const Bytes kPageDispatch = {0x31, 0xF6, 0x0F, 0xB6, 0x9E, 0x90, 0x00, 0x02, 0x00, 0x46, 0x83, 0xE6, 0x07, 0xFF, 0x24,
                             0x9D, 0x80, 0x00, 0x02, 0x00, 0xE8, 0x08, 0x00, 0x00, 0x00, 0x31, 0xFA, 0xEB, 0xE5, 0x49,
                             0x75, 0xE2, 0xF4, 0xD1, 0xC0, 0x01, 0xC7, 0xC3, 0x01, 0xC2, 0x40, 0xEB, 0xD7};
const Bytes kPageDispatchTable = {0x26, 0x00, 0x02, 0x00, 0x14, 0x00, 0x02, 0x00, 0x00, 0x10, 0x02, 0x00,
                                  0x1D, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x03};
const Bytes kPageDispatchH2 = {0x83, 0xC2, 0x03, 0xE9, 0xFA, 0xEF, 0xFF, 0xFF};
constexpr uint32_t kPageDispatchAt = 0x20000, kPageDispatchH0 = kPageDispatchAt + 0x26,
                   kPageDispatchH2At = kPageDispatchAt + 0x1000;
constexpr uint32_t kPageDispatchHalt = kPageDispatchAt + 0x20, kPageDispatchH3 = kPageDispatchAt + 0x1D;

}  // namespace

// A block of the Pentium loop or of either fully timed 486 loop (cache on
// and off) that ran from the fetch window over its own page, with paging
// off, goes from its computed exit (the dispatch's JMP, the RET) into a
// target on that page past the target's tests of the window, when the
// target's bytes came from the RAM page that window maps and CS's limit
// reaches the page's end. Each row breaks one of those facts halfway
// through: CS's limit cut inside h0 (its JMP's target within it, its
// second instruction not: #GP there, through the page fault's gate to
// "mov edi,cr2 ; hlt"; cut at h3, so that h0 runs next at every loop's
// pace) or inside h2 on the next page (the limit past the dispatch's page,
// h2's first instruction past it), h0's ADD rewritten as SUB under the slot
// that names its block, paging turned on with the code's page mapped to a
// copy whose h0 differs, and interrupts taken between slices with IF set;
// the handler on the next page never goes that way. Whole chains, slices of
// 1-6 cycles and of one, compared with the interpreter after every slice.
TEST(DynarecComputedExits, TargetsOnTheJumpersOwnPageAreEnteredPastTheWindowOnlyWhereItHolds) {
    enum class Break { kNothing, kLimit, kRewrite, kPaging, kInterrupts };
    struct Row {
        const char* what;
        Break what_breaks;
        uint32_t limit = 0, faults_at = 0;  // kLimit: CS's new limit, the EIP that faults
    };
    const Row rows[] = {
        {"nothing broken", Break::kNothing},
        {"CS's limit cut inside h0", Break::kLimit, kPageDispatchH0 + 1, kPageDispatchH0 + 2},
        {"CS's limit cut inside h2, past the dispatch's page", Break::kLimit, kPageDispatchH2At + 1, kPageDispatchH2At},
        {"h0 rewritten", Break::kRewrite},
        {"paging turned on, h0 differing in the copy", Break::kPaging},
        {"interrupts between slices", Break::kInterrupts}};
    constexpr uint8_t kVector = 0x1E;
    for (const Timing timing : {Timing::kPentium, Timing::kFull486, Timing::kFull486Cached})
        for (const Row& row : rows)
            for (const uint32_t slice : {3000u, 6u, 1u}) {
                SCOPED_TRACE(testing::Message() << row.what << ", timing " << int(timing) << ", slices " << slice);
                Twin t(Mode::kFlat32, timing == Timing::kPentium ? 5 : 4, timing);
                const Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice > 6;
                // (The counting handler's gate among the fault handler's.)
                CountingInterruptHandler(t, true, kVector);
                t.Each([&](InterpMachine& m) {
                    std::memcpy(m.Ram() + 0x9000 + 8 * 13, m.Ram() + 0x9000 + 8 * 14, 8);
                    m.cpu.regs[1] = timing == Timing::kPentium ? (whole ? 8000 : 150) : (whole ? 2000 : 40);
                    if (row.what_breaks == Break::kInterrupts) m.cpu.eflags |= EFLAGS_IF;
                });
                t.Place(kPageDispatchTable, kPageDispatchAt + 0x80);
                t.Place(kPageDispatchH2, kPageDispatchH2At);
                t.Place(kPageDispatch, kPageDispatchAt);
                t.RunAndCompare(whole ? 20 : 600, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted) << "the break lands before the end";
                ExpectIndirectTargetsCurrent(d);
                if (whole) {
                    bool noted = false;
                    for (const Dynarec::IndirectTarget& s : d.indirect_targets)
                        noted = noted || (s.entry && s.window_page != Dynarec::kNone);
                    EXPECT_TRUE(noted) << "no target on the page has its way past the window";
                }
                switch (row.what_breaks) {
                    case Break::kNothing: break;
                    case Break::kLimit:
                        // Cut at h3, so that h0 runs next whichever loop's
                        // pace left the pass where it was.
                        for (int i = 0; i < 4000 && t.b.cpu.eip != kPageDispatchH3; ++i) t.RunAndCompare(1, 1);
                        ASSERT_EQ(t.b.cpu.eip, kPageDispatchH3);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.seg[SEG_CS].limit = row.limit;
                            m.cpu.OnCodeSegmentChanged();
                        });
                        break;
                    case Break::kRewrite: t.Each([](InterpMachine& m) { m.Ram()[kPageDispatchH0] = 0x29; }); break;
                    case Break::kPaging:
                        t.Each([](InterpMachine& m) {
                            constexpr uint32_t kCopy = 0x32000, kEntry = kCopy | 7;
                            std::memcpy(m.Ram() + kCopy, m.Ram() + kPageDispatchAt, 0x1000);
                            m.Ram()[kCopy + (kPageDispatchH0 - kPageDispatchAt)] = 0x29;
                            std::memcpy(m.Ram() + 0x181000 + (kPageDispatchAt >> 12) * 4, &kEntry, 4);
                            m.cpu.WriteCr0(m.cpu.cr0 | CR0_PG);
                            m.cpu.FlushTlb();
                            m.cpu.fetch.length = 0;
                        });
                        break;
                    case Break::kInterrupts: break;
                }
                if (row.what_breaks == Break::kInterrupts) {
                    RunTakingInterrupts(t, whole ? 300 : slice, kVector);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_GT(t.b.cpu.regs[5], 0x40400u) << "no interrupt was taken";
                } else {
                    t.RunAndCompare(whole ? 2000 : slice == 1 ? 60000 : 20000, slice, !whole);
                    ASSERT_FALSE(HasFatalFailure());
                }
                ASSERT_TRUE(t.b.cpu.halted) << "ECX " << t.b.cpu.regs[1] << " EIP " << std::hex << t.b.cpu.eip;
                if (row.what_breaks == Break::kLimit) {
                    EXPECT_EQ(t.b.cpu.eip, 0x8804u) << "halted in the fault's handler";
                    uint32_t faulted = 0;
                    std::memcpy(&faulted, t.b.Ram() + t.b.cpu.regs[4] + 4, 4);
                    EXPECT_EQ(faulted, row.faults_at) << "#GP at the first instruction past the limit";
                } else {
                    EXPECT_EQ(t.b.cpu.eip, kPageDispatchHalt + 1) << "ran to the program's HLT";
                    EXPECT_EQ(t.b.cpu.regs[1], 0u);
                }
                ExpectIndirectTargetsCurrent(d);
            }
}

namespace {

// A Pentium dispatch whose guesses of its handlers' slots are wrong as
// often as they can be (flat 32-bit code at 20400h; its table of dwords at
// 30000h, its sixteen bytecodes as words at 30800h, ECX passes):
//   start: nop (STI with interrupts) ; xor esi,esi ; xor edx,edx ; mov ebx,1
//   next:  movzx eax,word [esi*2+30800h] ; inc esi ; and esi,15
//          jmp [eax*4+30000h]
//   h0:    add edx,eax ; inc ebx ; jmp next
//   h1:    lea edx,[edx*2+ebx] ; jmp next
//   h2:    xor dword [3000Ch],h0^h1 ; rol edx,3 ; jmp next
//   hend:  test cl,63 ; jnz .s ; xor byte [21424h],28h ; .s: dec ecx ;
//          jnz next ; jmp [30014h]
//   done:  hlt
//   hfar (21423h, the next page): sub edx,7 ; ror edx,1 ; jmp next
// Slot 3 goes to h0 and h1 by turns as h2 rewrites it between its uses;
// slots 257, 258 and 259 lie 1 KiB past slots 1, 2 and 3, where the
// guesses of both fall together: hfar (another page, entered another way)
// beside h1, h0 beside h2, h1 beside slot 3's h0 or h1; hfar's address and
// h1's take the same slot of the table of chained entries, which holds one
// or the other (h0, right after the JMP, is its fall-through). Every 64th
// pass turns hfar's SUB into ADD and back, so that its entry refuses and
// has the exit's jump relinked. Slot 5, the last jump, goes to the HLT, or
// to a page not present.
const Bytes kGuessedDispatch = {
    0x90, 0x31, 0xF6, 0x31, 0xD2, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xB7, 0x84, 0x36, 0x00, 0x08, 0x03, 0x00, 0x46,
    0x83, 0xE6, 0x0F, 0xFF, 0x24, 0x85, 0x00, 0x00, 0x03, 0x00, 0x01, 0xC2, 0x43, 0xEB, 0xE8, 0x8D, 0x14, 0x53, 0xEB,
    0xE3, 0x83, 0x35, 0x0C, 0x00, 0x03, 0x00, 0x3F, 0xC1, 0xC2, 0x03, 0xEB, 0xD7, 0xF6, 0xC1, 0x3F, 0x75, 0x07, 0x80,
    0x35, 0x24, 0x14, 0x02, 0x00, 0x28, 0x49, 0x75, 0xC8, 0xFF, 0x25, 0x14, 0x00, 0x03, 0x00, 0xF4};
const Bytes kGuessedFar = {0x83, 0xEA, 0x07, 0xD1, 0xCA, 0xE9, 0xDD, 0xEF, 0xFF, 0xFF};
constexpr uint32_t kGuessedAt = 0x20400, kGuessedFarAt = 0x21423, kGuessedH0 = 0x1D, kGuessedH1 = 0x22,
                   kGuessedH2 = 0x27, kGuessedEnd = 0x33, kGuessedHalt = 0x48;
constexpr uint16_t kGuessedCodes[16] = {0, 1, 3, 2, 257, 3, 258, 1, 259, 2, 3, 0, 257, 258, 3, 4};

// The table, bytecodes and far handler placed in both machines; answers
// the dispatch's code.
Bytes PlaceGuessedDispatch(Twin& t, bool interrupts, bool faults) {
    t.Each([&](InterpMachine& m) {
        const auto slot = [&](uint32_t i, uint32_t target) { std::memcpy(m.Ram() + 0x30000 + 4 * i, &target, 4); };
        for (const uint32_t i : {0u, 3u, 258u}) slot(i, kGuessedAt + kGuessedH0);
        for (const uint32_t i : {1u, 259u}) slot(i, kGuessedAt + kGuessedH1);
        slot(2, kGuessedAt + kGuessedH2);
        slot(4, kGuessedAt + kGuessedEnd);
        slot(5, faults ? 0x6E000 : kGuessedAt + kGuessedHalt);
        slot(257, kGuessedFarAt);
        std::memcpy(m.Ram() + 0x30800, kGuessedCodes, sizeof(kGuessedCodes));
    });
    t.Place(kGuessedFar, kGuessedFarAt);
    Bytes code = kGuessedDispatch;
    if (interrupts) code[0] = 0xFB;
    return code;
}

// Where a JMP through a register's two targets lie in their dwords (the
// first's form add ax,bx) and the second's form: what the queue's restart
// at a target reads (its alignment, its component count).
struct TwoTargets {
    const char* what;
    uint32_t first_at, second_at;  // the targets' linear addresses' low two bits
    Bytes second;                  // the second target's form
};

// mov dx,t1 ; top: xor dx,t1^t2 ; inc bx ; jmp dx ; nops ; t1: add ax,bx ;
// jmp back ; nops ; t2: form ; back: dec cx ; jnz top ; hlt -- in 32-bit
// code with EDX and 32-bit immediates and displacements. linear: where
// the code's first byte lies, eip its offset.
Bytes TwoTargetLoop(const TwoTargets& row, bool wide, uint32_t linear, uint32_t eip) {
    Bytes code;
    const auto put = [&](std::initializer_list<uint8_t> b) { code.insert(code.end(), b); };
    const auto word = [&](uint32_t at, uint32_t v) {
        for (unsigned i = 0; i < (wide ? 4u : 2u); ++i) code[at + i] = uint8_t(v >> (8 * i));
    };
    const auto pad_to = [&](uint32_t low_bits) {
        while (((linear + uint32_t(code.size())) & 3) != low_bits) code.push_back(0x90);
    };
    const uint32_t n = wide ? 4 : 2;
    put({0xBA});
    code.insert(code.end(), n, 0);
    const uint32_t top = uint32_t(code.size());
    put({0x81, 0xF2});
    code.insert(code.end(), n, 0);
    put({0x43, 0xFF, 0xE2});
    pad_to(row.first_at);
    const uint32_t t1 = uint32_t(code.size());
    put({0x01, 0xD8, 0xE9});
    code.insert(code.end(), n, 0);
    const uint32_t jump_back_end = uint32_t(code.size());
    pad_to(row.second_at);
    const uint32_t t2 = uint32_t(code.size());
    code.insert(code.end(), row.second.begin(), row.second.end());
    if (wide && row.second.size() == 4) put({0, 0});  // (its 32-bit immediate)
    const uint32_t back = uint32_t(code.size());
    put({0x49, 0x0F, 0x85});
    code.insert(code.end(), n, 0);
    put({0xF4});
    word(1, eip + t1);
    word(top + 2, (eip + t1) ^ (eip + t2));
    word(jump_back_end - n, back - jump_back_end);
    word(back + 3, top - (back + 3 + n));
    return code;
}

}  // namespace

// A Pentium run's JMP through a table takes the slot its exit's guess names
// only where that slot holds its target: one table place whose target the
// guest rewrites between uses, places whose guesses fall together with
// targets on this page and on the next (entered past the window's tests and
// past the carried cycles' by turns), two targets whose addresses take one
// slot of the table of chained entries, the one on the next page rewritten
// now and then, interrupts between slices, and a last target on a page not
// present, whose #PF the interpreter raises. Flat and paged, slices of 1-6
// cycles and of up to 300.
TEST(DynarecComputedExits, APentiumDispatchTakesTheSlotItsGuessNamesOnlyWhereItHoldsTheTarget) {
    constexpr uint8_t kVector = 0x1D;
    struct Row {
        Mode mode;
        bool interrupts, faults;
    };
    const Row rows[] = {{Mode::kFlat32, false, false},
                        {Mode::kFlat32, true, false},
                        {Mode::kPaged32, false, false},
                        {Mode::kPaged32, false, true},
                        {Mode::kPaged32, true, false}};
    for (const Row& row : rows)
        for (const uint32_t slice : {300u, 6u}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << int(row.mode) << (row.interrupts ? ", interrupts" : "")
                         << (row.faults ? ", a page fault at the last target" : "") << ", slices up to " << slice);
            Twin t(row.mode, 5, Timing::kPentium);
            PentiumLoopSetUp(t, 0xC0, row.interrupts, true, kVector);
            const Dynarec& d = *t.a.cpu.dynarec;
            t.Each([&](InterpMachine& m) { m.cpu.regs[1] = slice == 6 ? 60 : 400; });
            const Bytes code = PlaceGuessedDispatch(t, row.interrupts, row.faults);
            RunPlacedProgramToItsHalt(t, row.mode, code, kGuessedAt, kGuessedAt + kGuessedHalt, slice, row.interrupts,
                                      row.faults, kVector);
            ASSERT_FALSE(HasFatalFailure());
            if (!row.faults) {
                EXPECT_EQ(t.b.cpu.regs[1], 0u);
            }
            if (row.interrupts) {
                EXPECT_GT(t.b.cpu.regs[5], 0u) << "no interrupt was taken";
            }
            ExpectIndirectTargetsCurrent(d);
            EXPECT_GE(d.guessed_exits_compiled, 1u) << "no exit guessed its slot";
        }
}

// A JMP through a register going to either of two targets by turns, each
// target's restart of the fetch charged as the interpreter charges it: a
// jump charged with the restart it made at the other target (a charge
// remembered for the entry, say) is off by the cycles between them. Every
// model and loop, real mode, flat 32-bit with paging off and on, slices of
// 1-6 cycles and of up to 300.
TEST(DynarecComputedExits, AJumpThroughARegisterToTwoTargetsByTurnsIsChargedForEach) {
    const TwoTargets rows[] = {
        {"the same form at a dword's first and third bytes", 0, 2, {0x01, 0xD8}},
        {"the same form at a dword's second and fourth bytes", 1, 3, {0x01, 0xD8}},
        {"the same form at a dword's fourth and first bytes", 3, 0, {0x01, 0xD8}},
        {"a form of more components at the second byte after the first's fourth", 3, 1, {0x81, 0xC6, 0x34, 0x12}},
        {"a prefixed form at the first byte after the first's third", 2, 0, {0x26, 0x01, 0xD8}},
    };
    for (const TwoTargets& row : rows) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            for (const TimedModel& model : kTimedModels) {
                for (unsigned loop = 0; loop < model.LoopCount(); ++loop) {
                    const Timing timing = model.loops[loop];
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message() << row.what << ", mode " << int(mode) << ", " << model.name
                                                        << ", loop " << int(timing) << ", slices up to " << slice);
                        Twin t(mode, FamilyOf(timing), timing);
                        UseTimedModel(t, model);
                        t.Place(TwoTargetLoop(row, Is32(mode), t.CodeAddress(), t.a.cpu.eip));
                        t.Each([&](InterpMachine& m) { m.cpu.regs[1] = 200; });
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                        EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0x100u + 200u) << "every pass jumped";
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
                    }
                }
            }
        }
    }
}
