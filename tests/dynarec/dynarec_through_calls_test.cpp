// A Pentium or 486 block may go on through a near CALL into its routine
// and, after the routine's RET, at the return address: a loop that calls a
// small routine each pass is then one block. The CALL pushes as it always
// does (a push that faults leaves the block before it, one into the block's
// own bytes leaves it after the CALL); the RET goes on only when it popped
// the address the CALL pushed. The routine may lie after the loop or before
// it on the same page, the block's bytes then starting below its entry.
// Each case runs the same code compiled and interpreted (dynarec_twin.h) on
// every run loop, in real mode, flat 32-bit and with paging on, in slices of
// 1-6 cycles and of up to 300, and compares the machines after every slice.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint32_t kPte = 0x181000;  // SetFlatPaged's page table

enum class Stack {
    kApart,         // far from the code
    kOverRoutine,   // the CALL's push lands on an immediate of the routine
    kIntoMissing,   // pushes walk down into a page that is not present
    kReadsMissing,  // far from the code; the routine's reads walk up into a page that is not present
};

// Where the routine lies.
enum class Place {
    kBoth,        // after the loop's HLT, and (a second run) before the loop
    kPageBefore,  // before the loop, on the page below the loop's
    kFarBefore,   // before the loop, further from its CALL than a block's bytes reach
};

struct Case {
    const char* what;
    Bytes body16, body32;         // the routine before its RET
    Bytes after;                  // after the CALL, before dec cx ; jnz top
    int immediate[2] = {-1, -1};  // an immediate's offset in the 16- and 32-bit routine, or -1
    bool store = false;           // the routine stores CL into that immediate (the address at its offset 3 or 2)
    bool rewrite = false;         // the test rewrites it between slices
    Stack stack = Stack::kApart;
    Place place = Place::kBoth;
    bool wide_call = false;  // 66h CALL and RET (real mode only)
    bool joined = true;      // the Pentium and 486 loops go on through the CALL
};

// The bytes between the routine before the loop and the loop.
uint32_t GapOf(Place place) { return place == Place::kFarBefore ? 300 : place == Place::kPageBefore ? 6 : 0; }

// Blocks are made again at their first arrival after a change of their
// bytes: before the CALL of the next pass has written its return address
// over the routine's immediate once more.
uint32_t ThresholdOf(const Case& c) { return c.stack == Stack::kOverRoutine ? 1 : 3; }

// top: call routine ; after ; dec cx ; jnz top ; hlt ; nop x5 ; routine:
// body ; ret -- or, with the routine before: jmp top ; routine ; gap bytes
// (never run) ; top: ... The routine's start, the CALL and the loop's HLT in
// *routine, *call, *halt.
Bytes Program(const Case& c, bool before, bool wide, uint32_t start, uint32_t* routine, uint32_t* call,
              uint32_t* halt) {
    const Bytes& body = wide ? c.body32 : c.body16;
    Bytes ret = c.wide_call ? Bytes{0x66, 0xC3} : Bytes{0xC3};
    const uint32_t call_length = c.wide_call ? 6 : wide ? 5 : 3;
    Bytes code;
    uint32_t loop_at = 0, routine_at = 0;
    if (before) {
        const uint32_t jump_length = wide ? 5 : 3;
        const uint32_t over = uint32_t(body.size() + ret.size()) + GapOf(c.place);
        code = {0xE9, uint8_t(over), uint8_t(over >> 8), 0, 0};
        code.resize(jump_length);
        routine_at = jump_length;
        code.insert(code.end(), body.begin(), body.end());
        code.insert(code.end(), ret.begin(), ret.end());
        code.insert(code.end(), GapOf(c.place), 0xCC);
        loop_at = uint32_t(code.size());
    }
    const uint32_t call_at = uint32_t(code.size());
    if (c.wide_call) code.push_back(0x66);
    code.push_back(0xE8);
    code.insert(code.end(), call_length - (c.wide_call ? 2 : 1), 0);
    code.insert(code.end(), c.after.begin(), c.after.end());
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(int(loop_at) - int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    if (!before) {
        code.insert(code.end(), 5, 0x90);
        routine_at = uint32_t(code.size());
        code.insert(code.end(), body.begin(), body.end());
        code.insert(code.end(), ret.begin(), ret.end());
    }
    const int32_t displacement = int32_t(routine_at) - int32_t(call_at + call_length);
    std::memcpy(&code[call_at + (c.wide_call ? 2 : 1)], &displacement, call_length - (c.wide_call ? 2 : 1));
    *routine = start + routine_at;
    *call = start + call_at;
    return code;
}

TEST(DynarecThroughCalls, LoopsCallingARoutineMatchTheInterpreter) {
    const Case cases[] = {
        {"mov bx,ax ; shl bx,3 ; xor ax,bx ; mov bx,ax ; shr bx,5 ; xor ax,bx | add dx,ax",
         {0x89, 0xC3, 0xC1, 0xE3, 0x03, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB, 0x05, 0x31, 0xD8},
         {0x89, 0xC3, 0xC1, 0xE3, 0x03, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB, 0x05, 0x31, 0xD8},
         {0x01, 0xC2}},
        {"push bx ; mov bx,[bx] ; add ax,bx ; pop bx | push ax ; pop dx",
         {0x53, 0x8B, 0x1F, 0x01, 0xD8, 0x5B},
         {0x53, 0x8B, 0x1B, 0x01, 0xD8, 0x5B},
         {0x50, 0x5A}},
        // Every fourth pass the routine returns one byte further on: the RET
        // pops another address than the CALL pushed.
        {"pop bx ; test cl,1 ; jz same ; add bx,1 ; same: push bx | inc dx ; inc dx",
         {0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x03, 0x83, 0xC3, 0x01, 0x53},
         {0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x03, 0x83, 0xC3, 0x01, 0x53},
         {0x42, 0x42}},
        // The same onto an instruction of another component count than the
        // one after the CALL (a prefixed one).
        {"pop bx ; test cl,1 ; jz same ; inc bx ; same: push bx | nop ; es inc dx",
         {0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x01, 0x43, 0x53},
         {0x5B, 0xF6, 0xC1, 0x01, 0x74, 0x01, 0x43, 0x53},
         {0x90, 0x26, 0x42}},
        // The RET comes back 0, 6, 4 and 2 bytes past the CALL in turn. A
        // division, which no 486 run takes and which keeps the block's entry
        // state, follows the CALL: the run ends at the RET, and its way out
        // for the other addresses leaves at a different EIP from one pass to
        // the next, each into code of its own, through one patched jump
        // (whose target's entry must still test EIP).
        {"pop bx ; mov ax,cx ; and ax,3 ; add ax,ax ; add bx,ax ; push bx | div cl ; inc dx x6",
         {0x5B, 0x89, 0xC8, 0x83, 0xE0, 0x03, 0x01, 0xC0, 0x01, 0xC3, 0x53},
         {0x5B, 0x89, 0xC8, 0x83, 0xE0, 0x03, 0x01, 0xC0, 0x01, 0xC3, 0x53},
         {0xF6, 0xF1, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42}},
        {"test al,1 ; jz skip ; inc dx ; skip: rol ax,1 | add dx,ax",
         {0xA8, 0x01, 0x74, 0x01, 0x42, 0xD1, 0xC0},
         {0xA8, 0x01, 0x74, 0x01, 0x42, 0xD1, 0xC0},
         {0x01, 0xC2}},
        // The routine's code rewritten: by the routine itself every pass,
        // and by the test between slices.
        {"mov [cs:imm],cl ; add dx,imm | inc ax",
         {0x2E, 0x88, 0x0E, 0, 0, 0x81, 0xC2, 0x34, 0x12},
         {0x88, 0x0D, 0, 0, 0, 0, 0x81, 0xC2, 0x78, 0x56, 0x34, 0x12},
         {0x40},
         {7, 8},
         true,
         false,
         Stack::kApart,
         Place::kBoth,
         false,
         false},
        {"add dx,imm (rewritten between slices) ; rol dx,1 | inc ax",
         {0x81, 0xC2, 0x34, 0x12, 0xD1, 0xC2},
         {0x81, 0xC2, 0x78, 0x56, 0x34, 0x12, 0xD1, 0xC2},
         {0x40},
         {2, 2},
         false,
         true},
        // The CALL's return address written over the routine's immediate,
        // which the test rewrites between slices.
        {"mov bx,imm (the return address pushed over it) ; add ax,bx | inc dx",
         {0xBB, 0x34, 0x12, 0x01, 0xD8},
         {0xBB, 0x78, 0x56, 0x34, 0x12, 0x01, 0xD8},
         {0x42},
         {1, 1},
         false,
         true,
         Stack::kOverRoutine},
        // A push each pass walks the stack down; with paging on it reaches a
        // page that is not present at the CALL's push.
        {"add ax,dx | push ax", {0x01, 0xD0}, {0x01, 0xD0}, {0x50}, {-1, -1}, false, false, Stack::kIntoMissing},
        // A read in the routine steps a page a pass; with paging on it faults
        // there, mid-block (the handler halts with CR2 in EDI).
        {"mov ax,[bx] ; add bx,100h (add ebx,1000h) | add dx,ax",
         {0x8B, 0x07, 0x81, 0xC3, 0x00, 0x01},
         {0x8B, 0x03, 0x81, 0xC3, 0x00, 0x10, 0x00, 0x00},
         {0x01, 0xC2},
         {-1, -1},
         false,
         false,
         Stack::kReadsMissing},
        // Controls: routines before the loop that no block goes on into.
        {"(the routine on the page before the loop's) add ax,dx | inc dx",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {-1, -1},
         false,
         false,
         Stack::kApart,
         Place::kPageBefore,
         false,
         false},
        {"(the routine 300 bytes before the loop) add ax,dx | inc dx",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {-1, -1},
         false,
         false,
         Stack::kApart,
         Place::kFarBefore,
         false,
         false},
        {"(66h CALL and RET) add ax,dx | inc dx",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {-1, -1},
         false,
         false,
         Stack::kApart,
         Place::kBoth,
         true},
    };
    for (const Case& c : cases) {
        for (const bool before : {false, true}) {
            if (c.place != Place::kBoth && !before) continue;
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                const bool wide = Is32(mode);
                if (c.wide_call && wide) continue;
                for (Timing timing : kTimings) {
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (before ? ", routine before" : ", routine after") << ", mode "
                                     << int(mode) << ", loop " << int(timing) << ", slices up to " << slice);
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        t.a.cpu.dynarec->compile_threshold = ThresholdOf(c);
                        // (On the page below the loop's: the loop at a page's start.)
                        uint32_t start = wide ? 0x20400 : 0x10400;
                        if (c.place == Place::kPageBefore)
                            start = (wide ? 0x21000 : 0x11000) - (wide ? 5 : 3) -
                                    uint32_t((wide ? c.body32 : c.body16).size()) - 1 - GapOf(c.place);
                        uint32_t routine = 0, call = 0, halt = 0;
                        Bytes code = Program(c, before, wide, start, &routine, &call, &halt);
                        const int at = c.immediate[wide ? 1 : 0];
                        const uint32_t immediate = at >= 0 ? routine + uint32_t(at) : 0;
                        const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                        // The store's address: CS-relative in 16-bit code.
                        if (c.store) {
                            const uint32_t address = immediate - cs_base;
                            std::memcpy(&code[routine - start + (wide ? 2 : 3)], &address, wide ? 4 : 2);
                        }
                        t.Each([&](InterpMachine& m) {
                            m.cpu.eip = start - cs_base;
                            m.cpu.fetch.length = 0;
                            m.cpu.regs[1] = 120;
                            if (wide) m.cpu.regs[3] = 0x50100;
                            if (mode == Mode::kPaged32) InstallFaultHandler(m);
                            if (c.stack == Stack::kOverRoutine) {
                                // The stack in the code's segment, its top right
                                // after the immediate.
                                if (!wide) m.cpu.LoadRealModeSegment(SEG_SS, uint16_t(cs_base >> 4));
                                m.cpu.regs[4] = immediate - m.cpu.seg[SEG_SS].base + (wide ? 4 : 2);
                            }
                            if ((c.stack == Stack::kIntoMissing || c.stack == Stack::kReadsMissing) && wide) {
                                if (c.stack == Stack::kIntoMissing) m.cpu.regs[4] = 0x6F040;
                                if (mode == Mode::kPaged32) {
                                    const uint32_t pte = 0x6E000 | 6;
                                    std::memcpy(m.Ram() + kPte + (0x6E000 >> 12) * 4, &pte, 4);
                                    m.cpu.FlushTlb();
                                }
                            }
                        });
                        t.Place(code, start);
                        for (int round = 0; round < 12 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
                            t.RunAndCompare(slice == 6 ? 40 : 4, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            // (With the stack over the immediate, only while no
                            // return address is there: at the CALL.)
                            for (int k = 0; k < 40 && c.stack == Stack::kOverRoutine && t.b.cpu.eip != call - cs_base &&
                                            !t.b.cpu.halted;
                                 ++k) {
                                t.RunAndCompare(1, 1, false);
                                ASSERT_FALSE(HasFatalFailure());
                            }
                            // The free slots above the call stack's top hold
                            // what frames popped before left there (an
                            // interrupt's): a CALL's frame sets or clears
                            // every field of its slot.
                            t.Each([](InterpMachine& m) {
                                CallFrameStack& frames = m.cpu.debug_state.stack_frames;
                                std::memset(static_cast<void*>(frames.end()), 0xA5, 4 * sizeof(CallFrame));
                            });
                            if (c.rewrite && !t.b.cpu.halted)
                                t.Each([&](InterpMachine& m) { m.Ram()[immediate] = uint8_t(round * 37 + 1); });
                        }
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        const bool faults = mode == Mode::kPaged32 &&
                                            (c.stack == Stack::kIntoMissing || c.stack == Stack::kReadsMissing);
                        if (!faults) {
                            EXPECT_TRUE(t.b.cpu.halted);
                            EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the loop's HLT";
                        }
                        if (c.stack == Stack::kIntoMissing && mode == Mode::kPaged32) {
                            // The CALL's push faults, and so does the fault's
                            // own frame there: the machine shuts down at the CALL.
                            EXPECT_TRUE(t.b.cpu.shutdown);
                            EXPECT_EQ(t.b.cpu.cr2, 0x6EFFCu);
                            EXPECT_EQ(t.b.cpu.eip, call - cs_base);
                        }
                        if (c.stack == Stack::kReadsMissing && mode == Mode::kPaged32) {
                            EXPECT_TRUE(t.b.cpu.halted);
                            EXPECT_EQ(t.b.cpu.regs[7], 0x6E100u) << "the read faulted at the missing page";
                            EXPECT_EQ(t.b.cpu.eip, 0x8804u) << "in the fault's handler";
                        }
                        const Dynarec& d = *t.a.cpu.dynarec;
                        EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                        const bool follows = timing == Timing::kPentium || timing == Timing::kCycles486 ||
                                             timing == Timing::kFull486 || timing == Timing::kFull486Cached;
                        if (follows && !c.store) {
                            EXPECT_EQ(d.blocks_through_calls > 0, c.joined) << d.blocks_through_calls;
                        }
                        if (!follows) {
                            EXPECT_EQ(d.blocks_through_calls, 0u);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
