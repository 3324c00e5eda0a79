// A near CALL compiled in a block writes the debugger's call-stack frame
// from what the block knew of it when it was made (its EIP, the code
// segment's base, the target and the return address) once the run's EIP
// and base are found to be those; a RET back into the block counts its
// target from the block's own bytes. These loops call in the shapes
// compiled code meets: a routine calling another, RET imm16, a far return
// that unwinds near frames, a routine that returns elsewhere than it was
// called from, one that jumps back by its popped return address once or
// twice (whose frames its caller's RET unwinds). With the debugger on, the routines' labels are taken away
// and given back between slices. Each runs compiled and interpreted
// (dynarec_twin.h) on every run loop, in real mode, flat 32-bit and with
// paging on, in slices of 1-6 and of up to 300 cycles; the call stacks are
// compared after every slice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/disassembler.h"
#include "dynarec_call_code.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

using Code = CallCode;

struct Shape {
    const char* what;
    bool real_only;  // (the flat set-ups' code descriptor takes no far return)
    // The loop's code at offset 0 (CX counts its passes down, the loop ends
    // in HLT), and the offsets of the routines whose labels change.
    void (*build)(Code& c, uint32_t* first, uint32_t* second);
};

// top: call a ; dec cx ; jnz top ; hlt ; a: inc bx ; call b ; add ax,bx ;
// ret ; b: rol ax,1 ; ret
void Nested(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43});
    const uint32_t call_b = c.Call();
    c.Put({0x01, 0xD8, 0xC3});
    *second = c.Here();
    c.Target(call_b, *second);
    c.Put({0xD1, 0xC0, 0xC3});
}

// top: push ax ; call a ; dec cx ; jnz top ; hlt ; a: add ax,cx ; ret 2
void ReleasingReturn(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x50});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x01, 0xC8, 0xC2, uint8_t(c.wide ? 4 : 2), 0});
}

// top: call a ; dec cx ; jnz top ; hlt ; a: call b ; inc bx ; ret ; b:
// call f ; inc bx ; ret ; f: pop dx ; pop dx ; pop dx ; push cs ; push dx ;
// retf -- the far return goes back to the loop past the frames of a and b.
void FarOverNear(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    const uint32_t call_b = c.Call();
    c.Put({0x43, 0xC3});
    *second = c.Here();
    c.Target(call_b, *second);
    const uint32_t call_f = c.Call();
    c.Put({0x43, 0xC3});
    c.Target(call_f, c.Here());
    c.Put({0x5A, 0x5A, 0x5A, 0x0E, 0x52, 0xCB});
}

// top: call a ; nop ; es inc dx ; dec cx ; jnz top ; hlt ; a: pop bx ;
// test cl,1 ; jz same ; inc bx ; same: push bx ; add ax,bx ; ret -- on
// every other pass the RET goes one byte on, onto another count.
void ReturnElsewhere(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x90, 0x26, 0x42, 0x49, 0x75, uint8_t(-int(c.Here() + 6)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x01, 0x43, 0x53, 0x01, 0xD8, 0xC3});
}

// top: call a ; dec cx ; jnz top ; hlt ; a: call h ; add ax,bx ; ret ;
// h: pop dx ; inc bx ; jmp dx -- h goes back by the return address it
// took off the stack, its frame left above a's, which a's RET unwinds too.
void JumpBack(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    const uint32_t call_h = c.Call();
    c.Put({0x01, 0xD8, 0xC3});
    *second = c.Here();
    c.Target(call_h, *second);
    c.Put({0x5A, 0x43, 0xFF, 0xE2});
}

// top: call a ; dec cx ; jnz top ; hlt ; a: call h ; [nop ;] call h ;
// add ax,bx ; ret ; h: pop dx ; inc bx ; jmp dx -- two frames of h left
// above a's: a's RET unwinds three, past the one right below the newest.
// h's JMP goes to either CALL's return by turns.
void JumpBackTwiceApart(Code& c, uint32_t* first, uint32_t* second, bool nop) {
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    const uint32_t call_h = c.Call();
    if (nop) c.Put({0x90});
    const uint32_t call_h_again = c.Call();
    c.Put({0x01, 0xD8, 0xC3});
    *second = c.Here();
    c.Target(call_h, *second);
    c.Target(call_h_again, *second);
    c.Put({0x5A, 0x43, 0xFF, 0xE2});
}
void JumpBackTwice(Code& c, uint32_t* first, uint32_t* second) { JumpBackTwiceApart(c, first, second, false); }
void JumpBackTwicePastANop(Code& c, uint32_t* first, uint32_t* second) { JumpBackTwiceApart(c, first, second, true); }

// top: call a ; nop ; dec cx ; jnz top ; hlt ; a: call h ; pop bx ;
// test cl,1 ; jz same ; inc bx ; same: push bx ; ret ; h: pop dx ; jmp dx
// -- on every other pass a's RET goes one byte on, past both frames'
// return addresses: only the newest frame goes, a's is left below the next.
void JumpBackThenElsewhere(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x90, 0x49, 0x75, uint8_t(-int(c.Here() + 4)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    const uint32_t call_h = c.Call();
    c.Put({0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x01, 0x43, 0x53, 0xC3});
    *second = c.Here();
    c.Target(call_h, *second);
    c.Put({0x5A, 0xFF, 0xE2});
}

// top: mov si,a ; test cl,1 ; jz go ; mov si,b ; go: call si ; dec cx ;
// jnz top ; hlt ; a: inc bx ; ret ; b: add ax,bx ; ret -- one CALL through
// a register going to either routine by the pass.
void ThroughARegister(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0xBE});
    const uint32_t to_a = c.PutAddress();
    c.Put({0xF6, 0xC1, 0x01, 0x74, uint8_t(c.wide ? 5 : 3), 0xBE});
    const uint32_t to_b = c.PutAddress();
    c.Put({0xFF, 0xD6, 0x49, 0x75, uint8_t(-int(c.Here() + 5)), 0xF4});
    *first = c.Here();
    c.Address(to_a, *first);
    c.Put({0x43, 0xC3});
    *second = c.Here();
    c.Address(to_b, *second);
    c.Put({0x01, 0xD8, 0xC3});
}

// top: mov si,b ; call cs:[pa] ; dec cx ; jnz top ; hlt ; a: inc bx ;
// call si ; add ax,bx ; ret ; b: rol ax,1 ; ret ; pa: a -- a CALL through
// memory into a routine that calls through a register.
void ThroughMemoryThenARegister(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0xBE});
    const uint32_t to_b = c.PutAddress();
    c.Put({0x2E, 0xFF, uint8_t(c.wide ? 0x15 : 0x16)});
    const uint32_t pointer = c.PutAddress();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Put({0x43, 0xFF, 0xD6, 0x01, 0xD8, 0xC3});
    *second = c.Here();
    c.Address(to_b, *second);
    c.Put({0xD1, 0xC0, 0xC3});
    const uint32_t pa = c.Here();
    c.Address(pointer, pa);
    c.PutAddress();
    c.Address(pa, *first);
}

void SetLabel(Cpu& c, uint32_t routine, const char* label) {
    if (DisasmRecord* r = Disassembler::FindRecord(c, routine)) {
        std::snprintf(r->label, sizeof(r->label), "%s", label);
        ++Disassembler::Store(c).change_counter;
    }
}

// Between slices, the label of one routine or the other is taken away,
// named, or given back as a jump's label (which a CALL makes its own again),
// by the round.
void TurnLabels(Twin& t, uint32_t start, uint32_t first, uint32_t second, int round) {
    char jump[16];
    std::snprintf(jump, sizeof(jump), "LOC_%08X", start + second);
    const char* labels[] = {"", "fill", jump};
    t.Each([&](InterpMachine& m) { SetLabel(m.cpu, start + (round & 1 ? second : first), labels[round % 3]); });
}

TEST(DynarecCallFrames, CompiledCallsWriteTheInterpretersFramesBetweenAnySlices) {
    const Shape shapes[] = {
        {"a routine calling another", false, Nested},
        {"RET imm16", false, ReleasingReturn},
        {"a far return over two near frames", true, FarOverNear},
        {"a RET going one byte on every other pass", false, ReturnElsewhere},
        {"a RET over the frame of a routine that jumped back", false, JumpBack},
        {"a RET over two frames of a routine that jumped back", false, JumpBackTwice},
        {"the same with a NOP between the CALLs", false, JumpBackTwicePastANop},
        {"a RET over such a frame going one byte on every other pass", false, JumpBackThenElsewhere},
        {"a CALL through a register to either of two routines", false, ThroughARegister},
        {"a CALL through memory, its routine calling through a register", false, ThroughMemoryThenARegister},
    };
    for (const Shape& shape : shapes) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            if (shape.real_only && mode != Mode::kReal) continue;
            for (Timing timing : kTimings) {
                for (uint32_t slice : {6u, 300u}) {
                    for (const bool debugger : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << shape.what << ", mode " << int(mode) << ", loop " << int(timing)
                                     << ", slices up to " << slice << (debugger ? ", debugger on" : ""));
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        Code code;
                        code.wide = Is32(mode);
                        code.eip = t.a.cpu.eip;
                        uint32_t first = 0, second = 0;
                        shape.build(code, &first, &second);
                        const uint32_t start = t.CodeAddress();
                        t.Place(code.bytes);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[1] = 200;
                            m.cpu.debug_state.debug_mode = debugger ? 1 : 0;
                            // (ESP's high half set: a 16-bit stack's frames keep SP alone.)
                            if (mode == Mode::kReal) m.cpu.regs[4] |= 0x5A5A0000;
                        });
                        for (int round = 0; round < 30 && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 30 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (!debugger) continue;
                            TurnLabels(t, start, first, second, round);
                        }
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
                    }
                }
            }
        }
    }
}

// Where the loop's stack lies.
enum class Stack {
    kApart,        // the machines' own, far from the code
    kOverRoutine,  // the routine's first immediate: every CALL's push lands in the block's bytes
    kIntoMissing,  // walking down a pass at a time into a page that is not present (paging on)
};

struct RunShape {
    const char* what;
    bool real_only;
    Stack stack;
    void (*build)(Code& c, uint32_t* first, uint32_t* second);
};

// top: inc dx ; add ax,dx ; call a ; dec cx ; jnz top ; hlt ; a: inc bx ;
// xor ax,bx ; call b ; add ax,bx ; shl ax,1 ; ret ; b: rol ax,1 ;
// sub bx,ax ; ret -- each CALL and RET after register forms.
void NestedAfterForms(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x42, 0x01, 0xD0});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43, 0x31, 0xD8});
    const uint32_t call_b = c.Call();
    c.Put({0x01, 0xD8, 0xD1, 0xE0, 0xC3});
    *second = c.Here();
    c.Target(call_b, *second);
    c.Put({0xD1, 0xC0, 0x29, 0xC3, 0xC3});
}

// top: [inc dx ;] call a ; dec cx ; jnz top ; hlt ; a: nop x0-3 ;
// mov dx,imm ; add ax,dx ; ret -- with the stack on a's immediate, which
// the NOPs align to 4 bytes (a misaligned slot takes the one by one way).
void PushIntoImmediateAfter(Code& c, const Bytes& lead, uint32_t* first, uint32_t* second) {
    c.Put(lead);
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    while ((c.Here() + 1) % 4) c.Put({0x90});
    c.Put({0xBA, 0x34, 0x12});
    if (c.wide) c.Put({0x00, 0x00});
    c.Put({0x01, 0xD0, 0xC3});
}
void PushIntoImmediate(Code& c, uint32_t* first, uint32_t* second) { PushIntoImmediateAfter(c, {0x42}, first, second); }
void PushIntoImmediateFirst(Code& c, uint32_t* first, uint32_t* second) {
    PushIntoImmediateAfter(c, {}, first, second);
}

// top: add sp,0 ; call a ; dec cx ; jnz top ; hlt ; a: inc bx ; ret --
// the CALL's push waits on SP, written just before it (in the block or,
// after a slice's end between them, in the one before).
void CallAfterStackWrite(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x83, 0xC4, 0x00});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43, 0xC3});
}

// top: push ax ; inc dx ; call a ; dec cx ; jnz top ; hlt ; a: add ax,cx ;
// xor dx,ax ; ret 2 (4)
void ReleasingAfterForms(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x50, 0x42});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x01, 0xC8, 0x31, 0xC2, 0xC2, uint8_t(c.wide ? 4 : 2), 0});
}

// top: inc dx ; call a ; dec cx ; jnz top ; hlt ; a: inc bx ; call b ;
// inc bx ; ret ; b: add ax,bx ; call f ; inc bx ; ret ; f: pop dx x3 ;
// push cs ; push dx ; retf
void FarOverNearAfterForms(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x42});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43});
    const uint32_t call_b = c.Call();
    c.Put({0x43, 0xC3});
    *second = c.Here();
    c.Target(call_b, *second);
    c.Put({0x01, 0xD8});
    const uint32_t call_f = c.Call();
    c.Put({0x43, 0xC3});
    c.Target(call_f, c.Here());
    c.Put({0x5A, 0x5A, 0x5A, 0x0E, 0x52, 0xCB});
}

// top: inc dx ; add ax,dx ; call a ; dec cx ; jnz top ; hlt ; a: pop dx ;
// push ax ; push dx ; xor ax,dx ; ret -- a slot left behind every pass.
void LeavingASlot(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x42, 0x01, 0xD0});
    const uint32_t call_a = c.Call();
    c.Put({0x49, 0x75, uint8_t(-int(c.Here() + 3)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x5A, 0x50, 0x52, 0x31, 0xD0, 0xC3});
}

// top: push ax ; call a ; pop dx ; add ax,dx ; dec cx ; jnz top ; hlt ;
// a: inc bx ; xor ax,bx ; ret -- the POP after the RET, in the RET's run,
// addresses by the SP the RET wrote.
void PopAfterReturn(Code& c, uint32_t* first, uint32_t* second) {
    c.Put({0x50});
    const uint32_t call_a = c.Call();
    c.Put({0x5A, 0x01, 0xD0, 0x49, 0x75, uint8_t(-int(c.Here() + 6)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43, 0x31, 0xD8, 0xC3});
}

// top: call a ; inc dx ; inc dx ; dec cx ; jnz top ; hlt ; a: cmp cx,51 ;
// pop bx ; adc bx,0 ; push bx ; ret -- from the 50th pass from the end on
// the RET returns one byte on, past a member of its run.
void ReturnPastAMember(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x42, 0x42, 0x49, 0x75, uint8_t(-int(c.Here() + 5)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x83, 0xF9, 0x33, 0x5B, 0x83, 0xD3, 0x00, 0x53, 0xC3});
}

// top: call a ; add dx,[di+2] (32-bit: [ebp+2]) ; push dx ; pop si ;
// dec cx ; jnz top ; hlt ; a: inc bx ; add ax,[bx] ; xor dx,ax ; ret --
// reads before and after the RET in one run, whose waits the RET folds,
// and a write after it.
void ReadsAroundReturn(Code& c, uint32_t* first, uint32_t* second) {
    const uint32_t call_a = c.Call();
    c.Put({0x03, 0x55, 0x02, 0x52, 0x5E, 0x49, 0x75, uint8_t(-int(c.Here() + 8)), 0xF4});
    *first = *second = c.Here();
    c.Target(call_a, *first);
    c.Put({0x43, 0x03, uint8_t(c.wide ? 0x03 : 0x07), 0x31, 0xC2, 0xC3});
}

// A CALL or RET the block goes on after ends a 486 timed run of the forms
// before it: the run's charge covers the transfer, after which the push is
// checked against the block's bytes and the RET's return address against
// the CALL's (one first in its block goes alone, as before). On each 486 model's loops and the
// 386SX-20's, in every mode, in slices of 1-6 and of up to 300 cycles, with
// the debugger on and the routines' labels changed between slices; the
// call stacks are compared after every slice. The first shape runs again
// with the page's end at its first CALL's end and inside it.
TEST(DynarecCallFrames, RunsEndingInACallOrReturnMatchTheInterpreterOnEveryModel) {
    const RunShape shapes[] = {
        {"CALLs and RETs after register forms, nested", false, Stack::kApart, NestedAfterForms},
        {"CALLs and RETs, the loop's CALL first in its block", false, Stack::kApart, Nested},
        {"a CALL after a form pushing into the block's own bytes", false, Stack::kOverRoutine, PushIntoImmediate},
        {"a CALL first in its block pushing into its own bytes", false, Stack::kOverRoutine, PushIntoImmediateFirst},
        {"a CALL after a write of SP", false, Stack::kApart, CallAfterStackWrite},
        {"RET imm16 after register forms", false, Stack::kApart, ReleasingAfterForms},
        {"a RET after forms going one byte on every other pass", false, Stack::kApart, ReturnElsewhere},
        {"a RET over the frame of a routine that jumped back", false, Stack::kApart, JumpBack},
        {"a RET over such a frame going one byte on every other pass", false, Stack::kApart, JumpBackThenElsewhere},
        {"a far return over near frames after forms", true, Stack::kApart, FarOverNearAfterForms},
        {"a CALL after forms whose push walks into a missing page", false, Stack::kIntoMissing, LeavingASlot},
        {"a POP right after the RET, by the SP it wrote", false, Stack::kApart, PopAfterReturn},
        {"reads before and after the RET, a push after it", false, Stack::kApart, ReadsAroundReturn},
        {"a RET going one byte on past a member of its run", false, Stack::kApart, ReturnPastAMember},
    };
    struct Variant {
        const RunShape* shape;
        int page_end;  // -1: none; else the page's end this many bytes before the first CALL's end
    };
    std::vector<Variant> variants;
    for (const RunShape& shape : shapes) variants.push_back({&shape, -1});
    for (int into : {0, 1}) variants.push_back({&shapes[0], into});
    uint64_t in_block = 0, pentium_ends = 0, within = 0;
    for (const Variant& v : variants) {
        const RunShape& shape = *v.shape;
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            if (shape.real_only && mode != Mode::kReal) continue;
            for (const TimedModel& model : kTimedModels) {
                for (unsigned loop = 0; loop < model.LoopCount(); ++loop) {
                    const Timing timing = model.loops[loop];
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << shape.what << ", page end " << v.page_end << ", mode " << int(mode) << ", "
                                     << model.name << ", loop " << int(timing) << ", slices up to " << slice);
                        Twin t(mode, FamilyOf(timing), timing);
                        UseTimedModel(t, model);
                        Code code;
                        code.wide = Is32(mode);
                        uint32_t first = 0, second = 0;
                        shape.build(code, &first, &second);
                        if (v.page_end >= 0) {
                            // (The first CALL follows three bytes of forms.)
                            const uint32_t call_end = 3 + (code.wide ? 5 : 3);
                            const uint32_t page = (t.CodeAddress() + 0x1000) & ~0xFFFu;
                            const uint32_t at = page - call_end + uint32_t(v.page_end);
                            t.Each([&](InterpMachine& m) {
                                m.cpu.eip = at - m.cpu.seg[SEG_CS].base;
                                m.cpu.fetch.length = 0;
                            });
                        }
                        const uint32_t start = t.CodeAddress();
                        t.Place(code.bytes);
                        // (The pushed slot: MOV DX's immediate.)
                        const uint32_t immediate =
                            start + first + 1 +
                            uint32_t(std::find(code.bytes.begin() + first, code.bytes.end(), uint8_t(0xBA)) -
                                     (code.bytes.begin() + first));
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[1] = 200;
                            m.cpu.debug_state.debug_mode = 1;
                            if (shape.stack == Stack::kOverRoutine) {
                                // The push's slot is the immediate after MOV's opcode.
                                if (!code.wide) m.cpu.LoadRealModeSegment(SEG_SS, m.cpu.seg[SEG_CS].selector);
                                m.cpu.regs[4] = immediate - m.cpu.seg[SEG_SS].base + (code.wide ? 4 : 2);
                            }
                            if (shape.stack == Stack::kIntoMissing && code.wide) {
                                m.cpu.regs[4] = 0x6F040;
                                if (mode == Mode::kPaged32) {
                                    const uint32_t pte = 0x6E000 | 6;
                                    std::memcpy(m.Ram() + 0x181000 + (0x6E000 >> 12) * 4, &pte, 4);
                                    m.cpu.FlushTlb();
                                }
                            }
                        });
                        for (int round = 0; round < 30 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
                            t.RunAndCompare(slice == 6 ? 30 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (shape.stack == Stack::kOverRoutine) {
                                // The immediate changed under the block, which the
                                // next CALL's push changes again: at the CALL, while
                                // no return address is there.
                                const uint32_t call =
                                    start + uint32_t(std::find(code.bytes.begin(), code.bytes.end(), uint8_t(0xE8)) -
                                                     code.bytes.begin());
                                for (int k = 0; k < 40 && !t.b.cpu.halted && t.b.Linear(SEG_CS, t.b.cpu.eip) != call;
                                     ++k) {
                                    t.RunAndCompare(1, 1, false);
                                    ASSERT_FALSE(HasFatalFailure());
                                }
                                if (!t.b.cpu.halted && t.b.Linear(SEG_CS, t.b.cpu.eip) == call)
                                    t.Each([&](InterpMachine& m) { m.Ram()[immediate] = uint8_t(round * 37); });
                            }
                            TurnLabels(t, start, first, second, round);
                        }
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        const bool faults = shape.stack == Stack::kIntoMissing && mode == Mode::kPaged32;
                        if (!faults) {
                            EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                        }
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                        in_block += t.a.cpu.dynarec->timed_run_inner_transfers;
                        pentium_ends += t.a.cpu.dynarec->pentium_run_calls;
                        within += t.a.cpu.dynarec->timed_run_returns_within;
                    }
                }
            }
        }
    }
    EXPECT_GT(in_block, 0u) << "runs ended in a CALL or RET the block went on after";
    EXPECT_GT(within, 0u) << "runs went on past a RET back into the block";
    EXPECT_GT(pentium_ends, 0u) << "Pentium runs ended in a CALL or RET that ended the block";
}

// The label a routine's record has, "(none)" without a record.
std::string LabelOf(const Cpu& c, uint32_t linear) {
    const DisasmRecord* r = Disassembler::FindRecord(c, linear);
    return r ? std::string(r->label) : "(none)";
}

// Where a 16-bit loop's stack starts.
enum class Stack16 {
    kWrapping,  // SP at 2: the inner CALL's push wraps to FFFEh
    kFaulting,  // the same, the limit cut to 7FFFh under the running blocks: that push faults (#SS)
};

// Near CALLs and RETs on a 16-bit stack, in real and 16-bit protected
// mode: the pushes wrap at 64 KiB, or, once the stack's limit is cut
// between slices, the one that would wrap faults (its delivery faults
// again, and the machine shuts down), leaving no frame of its own. With the debugger on, the routines
// are labelled before the first block is made (each CALL is compiled with
// its target's label known) and the labels are then taken away, named and
// given back between slices. Every run loop, slices of 1-6 and of up to
// 300 cycles, the call stacks compared after every slice and the labels
// after every round of slices.
TEST(DynarecCallFrames, CallsOnA16BitStackThatWrapsOrFaultsMatchTheInterpreter) {
    const Shape shapes[] = {
        {"a routine calling another", false, Nested},
        {"RET imm16", false, ReleasingReturn},
        {"a RET going one byte on every other pass", false, ReturnElsewhere},
        {"a RET over the frame of a routine that jumped back", false, JumpBack},
        {"a RET over two frames of a routine that jumped back", false, JumpBackTwice},
        {"the same with a NOP between the CALLs", false, JumpBackTwicePastANop},
        {"a RET over such a frame going one byte on every other pass", false, JumpBackThenElsewhere},
        {"a POP right after the RET, by the SP it wrote", false, PopAfterReturn},
        {"reads before and after the RET, a push after it", false, ReadsAroundReturn},
        {"a RET going one byte on past a member of its run", false, ReturnPastAMember},
    };
    uint64_t through_calls = 0;
    for (const Shape& shape : shapes) {
        for (Mode mode : {Mode::kReal, Mode::kProtected16}) {
            for (Stack16 stack : {Stack16::kWrapping, Stack16::kFaulting}) {
                for (Timing timing : kTimings) {
                    for (uint32_t slice : {6u, 300u}) {
                        for (const bool debugger : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << shape.what << ", mode " << int(mode) << ", stack " << int(stack)
                                         << ", loop " << int(timing) << ", slices up to " << slice
                                         << (debugger ? ", debugger on" : ""));
                            Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                            Code code;
                            uint32_t first = 0, second = 0;
                            shape.build(code, &first, &second);
                            const uint32_t start = t.CodeAddress();
                            t.Place(code.bytes);
                            t.Each([&](InterpMachine& m) {
                                Cpu& c = m.cpu;
                                c.regs[1] = 200;
                                // (Both routines' shapes push at most twice below SP's start.)
                                c.regs[4] = 0x5A5A0000 | 2;
                                c.debug_state.debug_mode = debugger ? 1 : 0;
                                if (debugger)
                                    for (uint32_t routine : {first, second})
                                        c.LabelCallTarget(start + routine, kCallFrameCall, 0);
                            });
                            for (int round = 0; round < 30 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
                                t.RunAndCompare(slice == 6 ? 30 : 3, slice);
                                ASSERT_FALSE(HasFatalFailure());
                                for (uint32_t routine : {first, second})
                                    ASSERT_EQ(LabelOf(t.a.cpu, start + routine), LabelOf(t.b.cpu, start + routine))
                                        << "round " << round << ", routine at " << routine;
                                if (debugger) TurnLabels(t, start, first, second, round);
                                if (stack == Stack16::kFaulting && round == 10)
                                    t.Each([](InterpMachine& m) {
                                        m.cpu.seg[SEG_SS].limit = 0x7FFF;
                                        m.cpu.OnSegmentChanged(m.cpu.seg[SEG_SS]);
                                    });
                            }
                            t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (stack == Stack16::kWrapping) {
                                EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
                            } else {
                                EXPECT_TRUE(t.b.cpu.halted || t.b.cpu.shutdown) << "stopped by the fault";
                            }
                            through_calls += t.a.cpu.dynarec->blocks_through_calls;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(through_calls, 0u) << "blocks went on into a routine and back";
}

}  // namespace
