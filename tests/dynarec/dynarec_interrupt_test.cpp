// Software interrupts and IRET in real-mode blocks: compiled and interpreted
// twins compared slice by slice on every run loop, the edges where the
// interpreter's own delivery must take over, and a count that shows the
// compiled forms do not call the interpreter's handlers.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                               Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

Twin MakeTwin(Timing timing) { return Twin(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing); }

void FastExceptions(Twin& t, bool on) {
    t.Each([&](InterpMachine& m) { m.cpu.fast_exceptions = on; });
}

// The main loop of these tests: BP passes over body, then HLT.
Bytes Loop(uint16_t passes, const Bytes& body) {
    Bytes code;
    code.reserve(body.size() + 10);
    for (uint8_t b : {uint8_t(0xBD), uint8_t(passes), uint8_t(passes >> 8)}) code.push_back(b);
    for (uint8_t b : body) code.push_back(b);
    for (uint8_t b : {0x4D, 0x0F, 0x85}) code.push_back(b);  // dec bp ; jnz near top
    const int rel = 3 - int(code.size() + 2);
    code.push_back(uint8_t(rel));
    code.push_back(uint8_t(rel >> 8));
    code.push_back(0xF4);
    return code;
}

// INT n to handlers that return by IRET (one of them calling another), INT3
// and INTO with OF set and clear, on every run loop, with fast exceptions
// and without (when each interrupt ends the run): the interrupts and their
// returns run as compiled routines from the pass their blocks are made on,
// never through the interpreter's handler or the run loop's dispatch.
TEST(DynarecInterrupts, InterruptsAndReturnsRunTranslated) {
    for (Timing timing : kTimings) {
        for (uint32_t slice : {6u, 300u, 301u}) {
            const bool fast = slice != 301;
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t = MakeTwin(timing);
            FastExceptions(t, fast);
            RealHandler(t, 0x60, {0x01, 0xD0});              // add ax,dx
            RealHandler(t, 0x61, {0x47, 0xCD, 0x60, 0x42});  // inc di ; int 60h ; inc dx
            RealHandler(t, 3, {0x31, 0xC2});                 // xor dx,ax
            RealHandler(t, 4, {0x46});                       // inc si
            t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
            // int 60h ; inc bx ; int 61h ; int3 ; mov cl,7Fh ; add cl,1 ; into ; cmp cl,cl ; into
            t.Place(
                Loop(150, {0xCD, 0x60, 0x43, 0xCD, 0x61, 0xCC, 0xB1, 0x7F, 0x80, 0xC1, 0x01, 0xCE, 0x38, 0xC9, 0xCE}));
            t.RunAndCompare(slice == 6 ? 20000 : fast ? 400 : 1200, slice, slice == 6);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions, 150u * 20) << "the passes in blocks";
            EXPECT_EQ(d.handler_instructions, 0u);
            EXPECT_LE(d.interpreted_instructions, 1u) << "the HLT only";
            if (slice != 6) {
                // The first passes, before their blocks are made, and the HLT.
                EXPECT_LT(t.a.cpu.instructions_run - t.a.cpu.compiled_instructions_run, 100u)
                    << "instructions outside blocks";
            }
        }
    }
}

// One case: set-up on both machines, then the program with its handlers.
struct InterruptCase {
    const char* what;
    std::function<void(Twin&)> setup;
    Bytes program;
    bool halts = true;  // within the slices (false: the runs stop early)
    bool shuts_down = false;
    // In blocks at the least (the interrupts in them compiled).
    uint64_t block_instructions = 0;
};

void RunInterruptCases(const std::vector<InterruptCase>& cases) {
    for (const InterruptCase& c : cases) {
        for (Timing timing : kTimings) {
            for (uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t = MakeTwin(timing);
                FastExceptions(t, true);
                RealHandler(t, 0x60, {0x01, 0xD0});  // add ax,dx
                c.setup(t);
                t.Place(c.program);
                t.RunAndCompare(slice == 6 ? 6000 : 200, slice, slice == 6);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_GE(t.a.cpu.dynarec->block_instructions, c.block_instructions);
                if (c.shuts_down) {
                    EXPECT_TRUE(t.b.cpu.shutdown);
                } else if (c.halts) {
                    EXPECT_TRUE(t.b.cpu.halted);
                }
            }
        }
    }
}

// Where the interpreter's delivery does more than the compiled routine, or
// faults, the two machines still agree: vectors past the table's limit
// (the double fault, delivered after the INT), stacks that wrap
// at offset 0 or leave no room for the frame, the single-step trap around
// INT and IRET, a debugger's interrupt breakpoint, interrupts that stop the
// run without fast exceptions, and IRETD in real mode.
TEST(DynarecInterrupts, EdgesMatchTheInterpreter) {
    const auto none = [](Twin&) {};
    const std::vector<InterruptCase> cases = {
        {"a vector past the table's limit",
         [](Twin& t) {
             RealHandler(t, 8, {0x46});     // inc si
             RealHandler(t, 0x5F, {0x47});  // inc di
             t.Each([](InterpMachine& m) { m.cpu.idtr_limit = 0x60 * 4 + 2; });
         },
         Loop(40, {0x40, 0xCD, 0x60, 0x43, 0xCD, 0x5F, 0x42})},  // inc ax ; int 60h ; inc bx ; int 5Fh ; inc dx
        {"frames at SP 0, 2 and 4 wrap past offset 0", none,
         // mov si,sp ; mov sp,0 ; int 60h ; mov sp,2 ; int 60h ; mov sp,4 ; int 60h ; mov sp,si
         Loop(40, {0x89, 0xE6, 0xBC, 0, 0, 0xCD, 0x60, 0xBC, 2, 0, 0xCD, 0x60, 0xBC, 4, 0, 0xCD, 0x60, 0x89, 0xF4}),
         true, false, 40 * 15},
        {"a frame at SP 1 crosses the stack's end", none, Loop(20, {0x89, 0xE6, 0xBC, 1, 0, 0xCD, 0x60, 0x89, 0xF4}),
         false, true},
        {"INT and IRET with the trap flag set",
         // The debug handler clears TF in the frame after some traps.
         [](Twin& t) {
             RealHandler(t, 1, {0x42, 0x83, 0xFA, 0x40, 0x72, 0x08, 0x55, 0x89, 0xE5, 0x80, 0x66, 0x07, 0xFE, 0x5D});
         },
         // pushf ; pop cx ; or ch,1 ; push cx ; popf ; int 60h ; inc bx ; int 60h
         Loop(30, {0x9C, 0x59, 0x80, 0xCD, 0x01, 0x51, 0x9D, 0xCD, 0x60, 0x43, 0xCD, 0x60})},
        {"a handler whose IRET sets the trap flag",
         [](Twin& t) {
             RealHandler(t, 0x61, {0x55, 0x89, 0xE5, 0x80, 0x4E, 0x07, 0x01, 0x5D});  // or byte [bp+7],1
             RealHandler(t, 1, {0x55, 0x89, 0xE5, 0x80, 0x66, 0x07, 0xFE, 0x5D});     // and byte [bp+7],0FEh
         },
         Loop(40, {0xCD, 0x61, 0x43, 0x42, 0xCD, 0x60})},
        {"an interrupt breakpoint on the vector",
         [](Twin& t) {
             t.Each([](InterpMachine& m) {
                 m.cpu.AddInterruptBreakpoint(0x60, kSourceSoftware);
                 m.cpu.UpdateDebugChecks(true);
             });
         },
         Loop(40, {0xCD, 0x60, 0x43})},
        {"interrupts that stop the run without fast exceptions", [](Twin& t) { FastExceptions(t, false); },
         Loop(60, {0xCD, 0x60, 0x43, 0xCC, 0x42}), false},
        {"IRETD from a frame of doublewords",
         // push dword 40002h (AC set) ; push dword cs ; push dword back ; iretd ; back: int3
         [](Twin& t) { RealHandler(t, 3, {0x42}); },
         Loop(40, {0x66, 0x68, 0x02, 0, 0x04, 0, 0x66, 0x0E, 0x66, 0x68, 0x13, 0x01, 0, 0, 0x66, 0xCF, 0xCC})},
    };
    RunInterruptCases(cases);
}

// Blocks made with fast exceptions, then run by a machine without them
// (which stops its run after each interrupt): the same blocks end the run
// after each interrupt, as the interpreter does.
TEST(DynarecInterrupts, BlocksMadeWithFastExceptionsStopWithoutThem) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t = MakeTwin(timing);
        FastExceptions(t, true);
        RealHandler(t, 0x60, {0x01, 0xD0});  // add ax,dx
        RealHandler(t, 3, {0x31, 0xC2});     // xor dx,ax
        t.Place(Loop(200, {0xCD, 0x60, 0x43, 0xCC, 0x42}));
        t.RunAndCompare(20, 300, false);
        ASSERT_FALSE(HasFatalFailure());
        FastExceptions(t, false);
        t.RunAndCompare(2000, 300, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
    }
}

// An IRET that sets IF while an interrupt waits ends the run right after
// it, as the interpreter does: the loop then takes the interrupt.
TEST(DynarecInterrupts, AReturnThatSetsIFLetsAWaitingInterruptIn) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t = MakeTwin(timing);
        FastExceptions(t, true);
        // The handler sets IF in the frame: or byte [bp+7],2.
        RealHandler(t, 0x60, {0x55, 0x89, 0xE5, 0x80, 0x4E, 0x07, 0x02, 0x5D});
        // top: cli ; inc ax ; int 60h ; inc bx ; dec bp ; jnz top ; hlt
        t.Place({0xBD, 200, 0, 0xFA, 0x40, 0xCD, 0x60, 0x43, 0x4D, 0x75, 0xF8, 0xF4});
        for (int i = 0; i < 3000 && !t.b.cpu.halted; ++i) {
            t.RunStoppingForInterrupts(400, i);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u * 3);
    }
}

// STI holds a waiting interrupt back until the instruction after it is
// done, whether blocks or the run loop's step run that instruction. Each
// pass clears IF and sets it again with one instruction of the table in
// the shadow; runs that stop for interrupts alternate with runs
// that do not (which let the blocks compile and move the loop on), and
// each run's count, cycles, EIP, registers, flags, the shadow and memory
// match the interpreter's: a run entered with IF clear ends right after the
// shadowed instruction; at 1000:0110 also in slices of 1-6 and of up to
// 300 cycles. The 386, 486 and Pentium loops run it in the HMA (FFFF:0110)
// with the A20 gate open and shut, with STI the last byte of its page, and
// with the shadowed instruction across the page's end.
TEST(DynarecInterrupts, TheInstructionInTheShadowOfSTIKeepsTheInterruptWindow) {
    struct ShadowCase {
        const char* what;
        Bytes shadowed;  // the instruction after STI
        Bytes after;     // what puts the state back after it
    };
    const ShadowCase cases[] = {
        {"NOP", {0x90}, {}},
        {"CLD", {0xFC}, {}},
        {"STD", {0xFD}, {0xFC}},
        {"STC", {0xF9}, {}},
        {"CLC", {0xF8}, {}},
        {"LEA", {0x8D, 0x47, 0x10}, {}},
        {"TEST r/m,imm", {0xF6, 0xC3, 0x01}, {}},
        {"MOV AX,[offset]", {0xA1, 0x00, 0x05}, {}},
        {"MOV [offset],AX", {0xA3, 0x02, 0x05}, {}},
        {"PUSH [offset]", {0xFF, 0x36, 0x00, 0x05}, {0x8F, 0x06, 0x04, 0x05}},
        {"ADD byte [offset],imm, a write to memory", {0x80, 0x06, 0x06, 0x05, 0x01}, {}},
        {"MOV AX,[BX], a read through a register", {0x8B, 0x07}, {}},
        {"INC CX, a register form", {0x41}, {}},
        {"PUSH SI, a stack form", {0x56}, {0x5E}},
        {"PUSH ES", {0x06}, {0x07}},
        {"MOV DS,AX, whose own shadow follows", {0x8E, 0xD8}, {0x42}},
        // mov ds,ax ; mov ss,ax (in the shadow of the load of DS) ; mov si,sp (in SS's)
        {"MOV DS,AX, then MOV SS,AX in its shadow", {0x8E, 0xD8}, {0x8E, 0xD0, 0x89, 0xE6}},
        {"MOV SS,AX", {0x8E, 0xD0}, {0x89, 0xE6}},
        {"CLI", {0xFA}, {}},
        {"a second STI", {0xFB}, {}},
        {"PUSHF", {0x9C}, {0x9D}},
        {"a short jump", {0xEB, 0x00}, {}},
        {"a call to the next instruction", {0xE8, 0x00, 0x00}, {0x5F}},
    };
    struct Place {
        const char* what;
        uint16_t cs, ip;
        bool a20;
    };
    // (STI is the program's eighth byte.)
    const Place places[] = {{"at 1000:0110", 0x1000, 0x110, true},
                            {"in the HMA, A20 open", 0xFFFF, 0x110, true},
                            {"at FFFF:0110, A20 shut", 0xFFFF, 0x110, false},
                            {"STI at its page's end", 0x1000, 0xFF8, true},
                            {"the shadowed instruction across a page's end", 0x1000, 0xFF7, true}};
    for (const ShadowCase& c : cases) {
        int stopped_after_shadow = 0;
        for (Timing timing : kTimings) {
            for (const Place& place : places) {
                if ((place.cs == 0xFFFF || place.ip != 0x110) && timing != Timing::kFull486 &&
                    timing != Timing::kBus386 && timing != Timing::kPentium)
                    continue;
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", " << place.what);
                // mov ax,ds ; top: cli ; inc bx ; sti ; <shadowed> ; <after> ; inc dx ; dec bp ; jnz top ; hlt
                Bytes body = {0x8C, 0xD8, 0xFA, 0x43, 0xFB};
                body.insert(body.end(), c.shadowed.begin(), c.shadowed.end());
                body.insert(body.end(), c.after.begin(), c.after.end());
                body.push_back(0x42);
                Bytes code = {0xBD, 120, 0};
                code.insert(code.end(), body.begin(), body.end());
                code.insert(code.end(), {0x4D, 0x75, uint8_t(-int(body.size() + 1)), 0xF4});
                Twin t = MakeTwin(timing);
                t.Each([&](InterpMachine& m) {
                    m.SetRealMode(place.cs, place.ip);
                    m.bus.SetA20(place.a20);
                    m.cpu.SyncMemoryMap();
                    m.cpu.eflags |= EFLAGS_IF;
                });
                const uint32_t at = t.CodeAddress();
                t.Place(code, place.a20 ? at : at & 0xFFFFF);
                for (int i = 0; i < 3000 && !t.b.cpu.halted; ++i) {
                    const bool stop = (i % 3) != 0;
                    StepResult ra, rb;
                    t.a.context.start_cycles = 0;
                    t.b.context.start_cycles = 0;
                    const uint32_t length = stop ? 500 : 30 + (i * 7919) % 97;
                    const bool if_clear = !(t.b.cpu.eflags & EFLAGS_IF);
                    t.a.cpu.Run(ra, length, &t.a.context, stop);
                    t.b.cpu.Run(rb, length, &t.b.context, stop);
                    ASSERT_EQ(ra.instructions, rb.instructions) << "run " << i;
                    ASSERT_EQ(ra.cycles, rb.cycles) << "run " << i;
                    ASSERT_EQ(t.a.cpu.eip, t.b.cpu.eip) << "run " << i;
                    ASSERT_EQ(t.a.cpu.eflags, t.b.cpu.eflags) << "run " << i;
                    ASSERT_EQ(t.a.cpu.shadow_count, t.b.cpu.shadow_count) << "run " << i;
                    ASSERT_EQ(t.a.cpu.shadow_kind, t.b.cpu.shadow_kind) << "run " << i;
                    for (int r = 0; r < 8; ++r) ASSERT_EQ(t.a.cpu.regs[r], t.b.cpu.regs[r]) << "register " << r;
                    for (int s = 0; s < 6; ++s) ASSERT_EQ(t.a.cpu.seg[s].selector, t.b.cpu.seg[s].selector);
                    ASSERT_EQ(std::memcmp(t.a.Ram(), t.b.Ram(), InterpMachine::kRamSize), 0) << "memory, run " << i;
                    if (stop && if_clear && (t.b.cpu.eflags & EFLAGS_IF) && !t.b.cpu.shadow_count)
                        ++stopped_after_shadow;
                }
                ASSERT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 120u * 4) << "the passes ran in blocks";
                // The same from the start in slices, the loop's twin anew.
                if (place.cs != 0x1000 || place.ip != 0x110) continue;
                for (const uint32_t slice : {6u, 300u}) {
                    Twin s = MakeTwin(timing);
                    s.Each([&](InterpMachine& m) {
                        m.SetRealMode(place.cs, place.ip);
                        m.bus.SetA20(place.a20);
                        m.cpu.SyncMemoryMap();
                    });
                    s.Place(code, place.a20 ? at : at & 0xFFFFF);
                    s.RunAndCompare(slice == 6 ? 3000 : 300, slice);
                    ASSERT_FALSE(HasFatalFailure()) << "slices of up to " << slice << " cycles";
                    EXPECT_TRUE(s.b.cpu.halted);
                }
            }
        }
        // (After STI ; CLI no run stops: IF is set only in the shadow.)
        if (c.shadowed != Bytes{0xFA}) {
            EXPECT_GT(stopped_after_shadow, 20) << c.what << ": runs that stopped after an STI's shadow";
        }
    }
}

}  // namespace

namespace {

// On the Pentium, CALL far, RETF, JMP far and IRET in real mode count the
// table's fixed values: blocks charge them from facts worked out once, and
// each slice still ends with the pairing, interlock and memory-wait state
// the full accounting leaves.
TEST(DynarecInterrupts, FarTransfersAndReturnsTakeTheirFixedPentiumCharge) {
    Bytes code = {
        0xB9, 0x1E, 0x00,              // 100: mov cx,30
        0x9A, 0x20, 0x01, 0x00, 0x10,  // 103: call 1000:0120
        0xCD, 0x60,                    // 108: int 60h
        0xEA, 0x28, 0x01, 0x00, 0x10,  // 10A: jmp 1000:0128
        0x49,                          // 10F: dec cx
        0x75, 0xF1,                    // 110: jnz 103
        0xF4,                          // 112: hlt
    };
    code.resize(0x20, 0x90);
    code.insert(code.end(), {0x01, 0xD0, 0xCB});  // 120: add ax,dx ; retf
    code.resize(0x28, 0x90);
    code.insert(code.end(), {0x43, 0xEA, 0x0F, 0x01, 0x00, 0x10});  // 128: inc bx ; jmp 1000:010F
    for (const uint32_t slice : {6u, 300u}) {
        SCOPED_TRACE(testing::Message() << "slices up to " << slice << " cycles");
        Twin t = MakeTwin(Timing::kPentium);
        FastExceptions(t, true);
        RealHandler(t, 0x60, {0x01, 0xD0});  // add ax,dx
        t.Place(code);
        t.RunAndCompare(slice == 6 ? 4000 : 200, slice, slice == 6);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        const Dynarec& d = *t.a.cpu.dynarec;
        EXPECT_GE(d.pentium_fixed_folded, 4u) << "the far transfers kept the full accounting";
        EXPECT_EQ(d.handler_instructions, 0u);
        EXPECT_GT(d.block_instructions, 30u * 8);
    }
}

}  // namespace
