// A near CALL a Pentium block follows into its routine, the routine's
// forms and the RET back into the block are members of one run with the
// forms around them (a generator's `call next ; stos ; loop`): one entry
// check and one settle for all of them. These loops call in the shapes
// that meets: a routine of register forms before a store, two calls in a
// pass, a routine with a conditional jump and a read, RET imm16, a RET
// one byte on every other pass (the run is left after it), a routine that
// jumps back by its popped return address, one that leaves a slot on the
// stack every pass; the stack apart, wrapping at 64 KiB, cut under the
// running blocks so that a push faults, or walking into a page that is not
// present. Each runs compiled and interpreted (dynarec_twin.h) in real
// mode, 16-bit protected mode, flat and paged 32-bit code, at the memory
// waits of the Pentium 133, 166 and 200, with the debugger's labels on and
// changed between slices or interrupts taken between them, in slices of
// 1-6 and of up to 300 cycles; the call stacks are compared after every
// slice.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cpu/disassembler.h"
#include "dynarec_call_code.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;

using Code = CallCode;

// mov bx,ax ; shl bx,13 ; xor ax,bx ; mov bx,ax ; shr bx,7 ; xor ax,bx ;
// mov bx,ax ; shl bx,5 ; xor ax,bx ; ret -- a xorshift step.
void PutXorshift(Code& c) {
    c.Put({0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB,
           0x07, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xE3, 0x05, 0x31, 0xD8, 0xC3});
}

// top: call next ; stos ; loop top ; hlt ; next: xorshift
void Fill(Code& c, uint32_t* routine) {
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    PutXorshift(c);
}

// top: inc dx ; call next ; add [di],ax ; stos ; loop top ; hlt ; next:
// xorshift -- forms before the CALL, a read-modify-write after the RET.
void FillAfterForms(Code& c, uint32_t* routine) {
    c.Put({0x42});
    const uint32_t call = c.Call();
    c.Put({0x01, uint8_t(c.wide ? 0x07 : 0x05), 0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    PutXorshift(c);
}

// top: call a ; stos ; call a ; add dx,ax ; loop top ; hlt ; a: rol ax,3 ;
// add ax,cx ; ret -- two calls of one routine in a pass.
void TwoCalls(Code& c, uint32_t* routine) {
    const uint32_t first = c.Call();
    c.Put({0xAB});
    const uint32_t second = c.Call();
    c.Put({0x01, 0xC2});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(first, *routine);
    c.Target(second, *routine);
    c.Put({0xC1, 0xC0, 0x03, 0x01, 0xC8, 0xC3});
}

// top: inc dx ; call a ; stos ; loop top ; hlt ; a: test al,1 ; jz even ;
// add ax,[si] ; even: xor ax,dx ; shr ax,1 ; ret -- a jump inside the
// routine, taken on about every other pass, and a read.
void BranchInRoutine(Code& c, uint32_t* routine) {
    c.Put({0x42});
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    c.Put({0xA8, 0x01, 0x74, 0x02, 0x03, uint8_t(c.wide ? 0x06 : 0x04), 0x31, 0xD0, 0xD1, 0xE8, 0xC3});
}

// top: push ax ; call a ; stos ; loop top ; hlt ; a: add ax,cx ;
// xor dx,ax ; ret 2 (4)
void ReleasingReturn(Code& c, uint32_t* routine) {
    c.Put({0x50});
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    c.Put({0x01, 0xC8, 0x31, 0xC2, 0xC2, uint8_t(c.wide ? 4 : 2), 0});
}

// top: call a ; nop ; es inc dx ; stos ; loop top ; hlt ; a: pop bx ;
// test cl,1 ; jz same ; inc bx ; same: push bx ; add ax,bx ; ret -- on
// every other pass the RET goes one byte on.
void ReturnElsewhere(Code& c, uint32_t* routine) {
    const uint32_t call = c.Call();
    c.Put({0x90, 0x26, 0x42, 0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    c.Put({0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x01, 0x43, 0x53, 0x01, 0xD8, 0xC3});
}

// top: inc dx ; call a ; stos ; loop top ; hlt ; a: call h ; add ax,bx ;
// ret ; h: pop dx ; inc bx ; jmp dx -- h goes back by the return address
// it popped, its frame left for a's RET to unwind.
void JumpBack(Code& c, uint32_t* routine) {
    c.Put({0x42});
    const uint32_t call_a = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call_a, *routine);
    const uint32_t call_h = c.Call();
    c.Put({0x01, 0xD8, 0xC3});
    c.Target(call_h, c.Here());
    c.Put({0x5A, 0x43, 0xFF, 0xE2});
}

// top: inc dx ; call a ; stos ; loop top ; hlt ; a: pop dx ; push ax ;
// push dx ; xor ax,dx ; ret -- a slot left behind every pass.
void LeavingASlot(Code& c, uint32_t* routine) {
    c.Put({0x42});
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    *routine = c.Here();
    c.Target(call, *routine);
    c.Put({0x5A, 0x50, 0x52, 0x31, 0xD0, 0xC3});
}

enum class Stack {
    kApart,     // the machines' own
    kWrapping,  // SP at 0 (16-bit stacks): the CALL's push wraps to FFFEh
    kFaulting,  // the same, SS's limit cut to 7FFFh under the running blocks: the wrapping push faults
                // (32-bit stacks: ESP at 70000h, the limit cut below the CALL's slot)
    kMissing,   // walking down into a page that is not present (paging on)
};

struct Case {
    const char* what;
    void (*build)(Code& c, uint32_t* routine);
    Stack stack = Stack::kApart;
};

const Case kCases[] = {
    {"a generator's call, store and loop", Fill},
    {"forms before the CALL and a read-modify-write after the RET", FillAfterForms},
    {"two calls in a pass", TwoCalls},
    {"a jump and a read inside the routine", BranchInRoutine},
    {"RET imm16", ReleasingReturn},
    {"a RET going one byte on every other pass", ReturnElsewhere},
    {"a routine jumping back by its popped return address", JumpBack},
    {"a slot left on the stack every pass", LeavingASlot},
    {"a generator on a stack wrapping at 64 KiB", Fill, Stack::kWrapping},
    {"forms before the CALL on a stack wrapping at 64 KiB", FillAfterForms, Stack::kWrapping},
    {"a generator whose push faults once the stack is cut", Fill, Stack::kFaulting},
    {"forms before a CALL whose push faults once the stack is cut", FillAfterForms, Stack::kFaulting},
    {"a slot left every pass walking into a missing page", LeavingASlot, Stack::kMissing},
};

void SetLabel(Cpu& c, uint32_t routine, const char* label) {
    if (DisasmRecord* r = Disassembler::FindRecord(c, routine)) {
        std::snprintf(r->label, sizeof(r->label), "%s", label);
        ++Disassembler::Store(c).change_counter;
    }
}

TEST(DynarecPentiumCallRuns, CallsAndReturnsInsideRunsMatchTheInterpreter) {
    uint64_t inner = 0, checked = 0, inside = 0;
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
            if (c.stack == Stack::kWrapping && Is32(mode)) continue;
            if (c.stack == Stack::kMissing && mode != Mode::kPaged32) continue;
            for (unsigned w = 0; w < 3; ++w) {
                for (const uint32_t slice : {6u, 300u}) {
                    // The debugger at the 166's wait, interrupts at the 200's
                    // (but where a fault ends the loop).
                    const bool debugger = w == 1;
                    const bool interrupts = w == 2 && c.stack != Stack::kFaulting && c.stack != Stack::kMissing;
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", wait " << kWaits[w]
                                                    << ", slices up to " << slice);
                    Twin t(mode, 5, Timing::kPentium);
                    PentiumLoopSetUp(t, kWaits[w], interrupts, Is32(mode), kVector);
                    Code code;
                    code.wide = Is32(mode);
                    uint32_t routine = 0;
                    c.build(code, &routine);
                    const uint32_t start = t.CodeAddress();
                    t.Place(code.bytes);
                    t.Each([&](InterpMachine& m) {
                        Cpu& cpu = m.cpu;
                        cpu.regs[1] = 150;
                        cpu.regs[6] = Is32(mode) ? 0x41000 : 0x1000;
                        cpu.regs[7] = Is32(mode) ? 0x44000 : 0x4000;
                        if (c.stack == Stack::kWrapping || (c.stack == Stack::kFaulting && !Is32(mode)))
                            cpu.regs[4] = 0x5A5A0000;
                        if (c.stack == Stack::kMissing) {
                            cpu.regs[4] = 0x6F200;  // (the page's end near the loop's last passes)
                            const uint32_t pte = 0x6E000 | 6;
                            std::memcpy(m.Ram() + 0x181000 + (0x6E000 >> 12) * 4, &pte, 4);
                            cpu.FlushTlb();
                            if (!interrupts) InstallFaultHandler(m);
                        }
                        cpu.debug_state.debug_mode = debugger ? 1 : 0;
                        if (debugger) cpu.LabelCallTarget(start + routine, kCallFrameCall, 0);
                    });
                    if (interrupts) {
                        RunTakingInterrupts(t, slice, kVector);
                    } else {
                        for (int round = 0; round < 4000 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
                            t.RunAndCompare(slice == 6 ? 20 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (debugger) {
                                const char* labels[] = {"", "next", "fill"};
                                t.Each([&](InterpMachine& m) { SetLabel(m.cpu, start + routine, labels[round % 3]); });
                            }
                            if (c.stack == Stack::kFaulting && round == (slice == 6 ? 30 : 2))
                                t.Each([&](InterpMachine& m) {
                                    m.cpu.seg[SEG_SS].limit = Is32(mode) ? 0x6FFF0 : 0x7FFF;
                                    m.cpu.OnSegmentChanged(m.cpu.seg[SEG_SS]);
                                });
                        }
                    }
                    ASSERT_FALSE(HasFatalFailure());
                    if (c.stack == Stack::kFaulting || c.stack == Stack::kMissing) {
                        EXPECT_TRUE(t.b.cpu.halted || t.b.cpu.shutdown) << "stopped by the fault";
                        EXPECT_NE(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the fault came before the last pass";
                    } else {
                        EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                        EXPECT_EQ(t.b.cpu.regs[1] & (Is32(mode) ? ~0u : 0xFFFFu), 0u) << "ran every pass";
                    }
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                    inner += t.a.cpu.dynarec->pentium_run_inner_calls;
                    checked += t.a.cpu.dynarec->pentium_run_returns_stack_checked;
                    inside += t.a.cpu.dynarec->pentium_run_calls_inside;
                }
            }
        }
    }
    EXPECT_GT(inner, 0u) << "runs went on past a CALL the block follows and the RET back";
    EXPECT_GT(checked, 0u) << "RETs took the stack as their held CALL's push tested it";
    EXPECT_GT(inside, 0u) << "CALLs into routines the entry found in the fetch window";
}

}  // namespace
