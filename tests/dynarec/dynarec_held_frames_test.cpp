// A near CALL a Pentium run follows into a routine of register forms holds
// its call-stack frame off: the RET back into the run drops it unwritten,
// and whatever leaves between the two writes it on the way out. A CALL
// that goes its routine's way instead (the profiler fed, the call stack at
// its limit, a labelled target while the debugger runs) pushes the frame
// after all, which its RET then pops; the profiler is also switched on and
// off between slices, and older frames lie under the loop's. These loops meet each: a generator's
// `call next ; stos ; loop`, two calls a pass (only the first one held),
// and a push landing on the routine's own bytes (the block leaves after the
// CALL, through the exit that writes the frame). Each runs compiled and
// interpreted (dynarec_twin.h) in flat and paged 32-bit code at the memory
// waits of the Pentium 133, 166 and 200, with interrupts between slices
// or not, in slices of 1-6 and of up to 300 cycles; the call stacks are
// compared after every slice.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cpu/disassembler.h"
#include "dynarec_call_code.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;

// mov ebx,eax ; shl ebx,13 ; xor eax,ebx ; mov ebx,eax ; shr ebx,17 ;
// xor eax,ebx ; mov ebx,eax ; shl ebx,5 ; xor eax,ebx ; ret
void PutXorshift(CallCode& c) {
    c.Put({0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB,
           0x11, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xE3, 0x05, 0x31, 0xD8, 0xC3});
}

// top: call next ; stos ; loop top ; hlt ; next: xorshift
uint32_t Generator(CallCode& c, uint32_t) {
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    c.Target(call, c.Here());
    PutXorshift(c);
    return 0;
}

// top: call a ; stos ; call b ; add edx,eax ; loop top ; hlt ; a: rol eax,3 ;
// add eax,ecx ; ret ; b: xorshift
uint32_t TwoRoutines(CallCode& c, uint32_t) {
    const uint32_t first = c.Call();
    c.Put({0xAB});
    const uint32_t second = c.Call();
    c.Put({0x01, 0xC2});
    c.LoopTo(0);
    c.Target(first, c.Here());
    c.Put({0xC1, 0xC0, 0x03, 0x01, 0xC8, 0xC3});
    c.Target(second, c.Here());
    PutXorshift(c);
    return 0;
}

// top: call a ; stos ; loop top ; hlt ; a: add eax,<the return address> ;
// xor eax,ecx ; ret -- with ESP just past the ADD's immediate, the push
// writes the bytes already there into the routine: the block leaves after
// the CALL. Answers ESP.
uint32_t PushOntoItsOwnBytes(CallCode& c, uint32_t start) {
    const uint32_t call = c.Call();
    c.Put({0xAB});
    c.LoopTo(0);
    c.Target(call, c.Here());
    const uint32_t back = start + call + 4;
    c.Put({0x05});
    const uint32_t slot = c.Here();
    c.Put({uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16), uint8_t(back >> 24), 0x31, 0xC8, 0xC3});
    return start + slot + 4;
}

enum class Feed {
    kNone,      // the frames written by the block alone
    kStacked,   // three older frames under them (a frame left unwritten pops one of those)
    kProfiler,  // the profiler fed: every CALL and RET through their routines
    kToggled,   // the profiler fed on every other round of slices only, over three older frames
    kFull,      // the call stack at its limit when the loop starts
    kLabels,    // the debugger on, the routine labelled and relabelled between slices, over three older frames
};

struct Case {
    const char* what;
    uint32_t (*build)(CallCode& c, uint32_t start);  // answers ESP, or 0 for the machines' own
    Feed feed = Feed::kNone;
    uint32_t routine_bytes = 22;  // the routine the labels are on: the code's last bytes
};

const Case kCases[] = {
    {"a generator's call, store and loop", Generator},
    {"a generator fed to the profiler", Generator, Feed::kProfiler},
    {"a generator over older frames", Generator, Feed::kStacked},
    {"a generator fed to the profiler every other round", Generator, Feed::kToggled},
    {"a generator starting on a full call stack", Generator, Feed::kFull},
    {"a generator calling a labelled routine", Generator, Feed::kLabels},
    {"two routines a pass", TwoRoutines},
    {"two routines a pass on a full call stack", TwoRoutines, Feed::kFull},
    {"a push onto the routine's own bytes", PushOntoItsOwnBytes},
    {"a push onto the routine's own bytes over older frames", PushOntoItsOwnBytes, Feed::kStacked},
    {"a push onto the routine's own bytes, fed to the profiler every other round", PushOntoItsOwnBytes, Feed::kToggled},
    {"a push onto the labelled routine's own bytes", PushOntoItsOwnBytes, Feed::kLabels, 8},
};

// n older frames on the call stack: distinct, so that dropping the wrong
// ones shows.
void FillCallStack(Cpu& c, uint32_t n) {
    CallFrameStack& frames = c.debug_state.stack_frames;
    frames.clear();
    while (frames.size() < n) {
        CallFrame& f = frames.emplace_back();
        f.origin_offset = uint32_t(frames.size()) * 16;
        f.return_linear = 0x90000 + uint32_t(frames.size());
    }
}

// A new label on the routine's record: the CALL's test of the record's
// counter fails once and its hook labels the target again.
void Relabel(Cpu& c, uint32_t routine, const char* label) {
    if (DisasmRecord* r = Disassembler::FindRecord(c, routine)) {
        std::snprintf(r->label, sizeof(r->label), "%s", label);
        ++Disassembler::Store(c).change_counter;
    }
}

TEST(DynarecHeldCallFrames, RunsHoldingACallsFrameMatchTheInterpreter) {
    uint64_t held = 0;
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (unsigned w = 0; w < 3; ++w) {
                for (const uint32_t slice : {6u, 300u}) {
                    const bool interrupts = w == 2;
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", wait " << kWaits[w]
                                                    << ", slices up to " << slice);
                    Twin t(mode, 5, Timing::kPentium);
                    PentiumLoopSetUp(t, kWaits[w], interrupts, true, kVector);
                    CallCode code;
                    code.wide = true;
                    const uint32_t start = t.CodeAddress();
                    const uint32_t esp = c.build(code, start);
                    t.Place(code.bytes);
                    const uint32_t routine = start + uint32_t(code.bytes.size()) - c.routine_bytes;
                    t.Each([&](InterpMachine& m) {
                        Cpu& cpu = m.cpu;
                        cpu.regs[1] = 150;
                        cpu.regs[7] = 0x44000;
                        if (esp) cpu.regs[4] = esp;
                        cpu.debug_state.profile = c.feed == Feed::kProfiler ? 1 : 0;
                        if (c.feed == Feed::kFull) FillCallStack(cpu, CallFrameStack::kLimit);
                        if (c.feed == Feed::kStacked || c.feed == Feed::kToggled || c.feed == Feed::kLabels)
                            FillCallStack(cpu, 3);
                        cpu.debug_state.debug_mode = c.feed == Feed::kLabels ? 1 : 0;
                        if (c.feed == Feed::kLabels) cpu.LabelCallTarget(routine, kCallFrameCall, 0);
                    });
                    if (interrupts) {
                        RunTakingInterrupts(t, slice, kVector);
                    } else {
                        for (int round = 0; round < 4000 && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 20 : 3, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (c.feed == Feed::kToggled)
                                t.Each([&](InterpMachine& m) { m.cpu.debug_state.profile = round % 2; });
                            if (c.feed == Feed::kLabels) {
                                const char* labels[] = {"", "next", "fill"};
                                t.Each([&](InterpMachine& m) { Relabel(m.cpu, routine, labels[round % 3]); });
                            }
                        }
                    }
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                    EXPECT_EQ(t.b.cpu.regs[1], 0u) << "ran every pass";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                    held += t.a.cpu.dynarec->pentium_run_held_frames;
                }
            }
        }
    }
    EXPECT_GT(held, 0u) << "runs held a CALL's frame off for its RET";
}

}  // namespace
