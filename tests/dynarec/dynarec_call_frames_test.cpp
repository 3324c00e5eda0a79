// A near CALL compiled in a block writes the debugger's call-stack frame
// from what the block knew of it when it was made (its EIP, the code
// segment's base, the target and the return address) once the run's EIP
// and base are found to be those; a RET back into the block counts its
// target from the block's own bytes. These loops call in the shapes
// compiled code meets: a routine calling another, RET imm16, a far return
// that unwinds near frames, a routine that returns elsewhere than it was
// called from. With the debugger on, the routines' labels are taken away
// and given back between slices. Each runs compiled and interpreted
// (dynarec_twin.h) on every run loop, in real mode, flat 32-bit and with
// paging on, in slices of 1-6 and of up to 300 cycles; the call stacks are
// compared after every slice.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cpu/disassembler.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// A little code with forward CALLs: each call's displacement is patched
// once its routine's place is known.
struct Code {
    bool wide = false;
    Bytes bytes;
    uint32_t Here() const { return uint32_t(bytes.size()); }
    void Put(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // E8 with its displacement to fill; answers where the displacement is.
    uint32_t Call() {
        bytes.push_back(0xE8);
        const uint32_t at = Here();
        bytes.insert(bytes.end(), wide ? 4 : 2, 0);
        return at;
    }
    void Target(uint32_t call, uint32_t routine) {
        const int32_t displacement = int32_t(routine) - int32_t(call + (wide ? 4 : 2));
        std::memcpy(&bytes[call], &displacement, wide ? 4 : 2);
    }
};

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

void SetLabel(Cpu& c, uint32_t routine, const char* label) {
    if (DisasmRecord* r = Disassembler::FindRecord(c, routine)) {
        std::snprintf(r->label, sizeof(r->label), "%s", label);
        ++Disassembler::Store(c).change_counter;
    }
}

TEST(DynarecCallFrames, CompiledCallsWriteTheInterpretersFramesBetweenAnySlices) {
    const Shape shapes[] = {
        {"a routine calling another", false, Nested},
        {"RET imm16", false, ReleasingReturn},
        {"a far return over two near frames", true, FarOverNear},
        {"a RET going one byte on every other pass", false, ReturnElsewhere},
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
                        uint32_t first = 0, second = 0;
                        shape.build(code, &first, &second);
                        const uint32_t start = t.CodeAddress();
                        t.Place(code.bytes);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[1] = 200;
                            m.cpu.debug_state.debug_mode = debugger ? 1 : 0;
                        });
                        for (int round = 0; round < 30 && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 30 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (!debugger) continue;
                            // Taken away, named, given back as a jump's label
                            // (which a CALL makes its own again).
                            char jump[16];
                            std::snprintf(jump, sizeof(jump), "LOC_%08X", start + second);
                            const char* labels[] = {"", "fill", jump};
                            t.Each([&](InterpMachine& m) {
                                SetLabel(m.cpu, start + (round & 1 ? second : first), labels[round % 3]);
                            });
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

}  // namespace
