// A fully timed 486 run's start whose code is timed by its place in plain
// RAM checks its code's page kinds and the plain RAM waits once, and then
// takes them for found while the processor's run_checks_stamp stays where
// those checks noted it, comparing only its lines in the modelled cache: a
// new active timing record or memory map, a reset and a state load move
// it; neither a line's fill nor an entry into compiled code does. Each case
// runs the same code compiled and interpreted (dynarec_twin.h) and compares
// the machines after every slice.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kFirstAt = 0x20000, kSecondAt = 0x20040;

// Three blocks, ECX passes, flat 32-bit:
//   first:  inc eax ; add edx,eax ; xor ebx,edx ; jmp second
//   second: add edi,eax ; test cl,1 ; jnz third ; dec ecx ; jnz first ; hlt
//   third:  rol edx,3 ; <middle> ; dec ecx ; jnz first ; hlt
// Every other pass goes through the third block. Answers each block's bytes
// for the third placed at `third`.
Bytes FirstBlock() {
    Bytes code = {0x40, 0x01, 0xC2, 0x31, 0xD3, 0xE9};
    AppendValue(code, kSecondAt - (kFirstAt + 10));
    return code;
}

// The first block calling a routine whose run goes on past its RET into the
// members after the CALL, which start the first block's second line:
//   first:   inc eax ; 10 NOPs ; call routine ; xor ebx,edx ; jmp second
//   routine: add edx,eax ; ret
constexpr uint32_t kRoutineAt = 0x20080, kAfterCall = kFirstAt + 16;
Bytes FirstBlockCalling() {
    Bytes code = {0x40};
    code.insert(code.end(), 10, 0x90);
    code.push_back(0xE8);
    AppendValue(code, kRoutineAt - kAfterCall);
    Append(code, {0x31, 0xD3, 0xE9});
    AppendValue(code, kSecondAt - (kAfterCall + 7));
    return code;
}

Bytes SecondBlock(uint32_t third) {
    Bytes code = {0x01, 0xC7, 0xF6, 0xC1, 0x01, 0x0F, 0x85};
    AppendValue(code, third - (kSecondAt + 11));
    Append(code, {0x49, 0x0F, 0x85});
    AppendValue(code, kFirstAt - (kSecondAt + 18));
    code.push_back(0xF4);
    return code;
}

Bytes ThirdBlock(uint32_t third, const Bytes& middle) {
    Bytes code;
    Append(code, {0xC1, 0xC2, 0x03});
    for (const uint8_t byte : middle) code.push_back(byte);
    Append(code, {0x49, 0x0F, 0x85});
    AppendValue(code, kFirstAt - (third + uint32_t(code.size()) + 4));
    code.push_back(0xF4);
    return code;
}

}  // namespace

// The third block apart from the first, or where its lines take the
// modelled cache's slots of the first's, or only its second line the first's
// first slot, or with its middle instruction at the start of the line in the
// first's first slot: the first block's start, whose checks held on the pass
// before, then finds its line gone on every pass after the third's (the
// third's own start finding its lines gone, its one by one way filling
// them). In the third block before its jump back: nothing more (once with
// every line emptied between slices, as nothing the machines run does), a
// BSWAP, whose fetch the interpreter's charge takes, a toggle of CR0.CD (a
// new active timing record on every such pass, the lines then modelled and
// not in turn); or the first block calling a routine whose run goes on past
// its RET into the first block's second line, which the third takes alone
// in the layout of the second line (that run's start then finds the line
// past its RET gone, with no entry into compiled code or new stamp between).
// Between slices, in the layouts apart and in the same slots: the bus's
// waits made slower and faster again under a read (new plain RAM waits for
// the starts' constants), a data page's kind above the plain end turned (a
// new memory map), both processors' state saved and loaded back later, or
// an interrupt taken through its handler. Flat and paged (whose starts make
// every check), the cache on and off, the code timed as DRAM by its place
// or not, whole chains and slices of 1-300 and 1-6 cycles.
TEST(DynarecRunStartStamps, StartsTakingTheirChecksForFoundMatchTheInterpreter) {
    enum Layout { kApart, kSameSlots, kSecondLineOnly, kMiddleOnTheLine };
    enum Between { kNothing, kEmptyLines, kSlowerBus, kPageKind, kStateReload, kInterrupts };
    struct Middle {
        const char* what;
        Bytes bytes;
        Between between = kNothing;
        bool call = false;  // the first block calling (FirstBlockCalling)
    };
    const Middle middles[] = {
        {"nothing", {}},
        {"nothing, every line emptied between slices", {}, kEmptyLines},
        {"BSWAP", {0x0F, 0xCE}},
        {"CR0.CD toggled", {0x0F, 0x20, 0xC5, 0x81, 0xF5, 0x00, 0x00, 0x00, 0x40, 0x0F, 0x22, 0xC5}},
        {"a call in the first block", {}, kNothing, true},
        {"a read, the bus's waits changed between slices", {0x8B, 0x2E}, kSlowerBus},
        {"a data page's kind turned between slices", {}, kPageKind},
        {"the state saved and loaded back", {}, kStateReload},
        {"interrupts between slices", {}, kInterrupts},
    };
    constexpr uint8_t kVector = 0x1E;
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486})
            for (const Layout layout : {kApart, kSameSlots, kSecondLineOnly, kMiddleOnTheLine})
                for (const Middle& middle : middles)
                    for (const bool plain : {true, false})
                        for (const uint32_t slice : {3000u, 300u, 6u}) {
                            if (middle.between >= kSlowerBus && layout != kApart && layout != kSameSlots) continue;
                            // (Turning a page in RAM all of DRAM would give it a plain end.)
                            if (middle.between == kPageKind && !plain) continue;
                            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", loop " << int(timing)
                                                            << ", layout " << int(layout) << ", " << middle.what
                                                            << (plain ? ", plain RAM" : "") << ", slices " << slice);
                            Twin t(mode, 4, timing);
                            const Dynarec& d = *t.a.cpu.dynarec;
                            const uint32_t cache_bytes = ((t.a.cpu.cache_line_mask & 1023) + 1) * 16;
                            const uint32_t third = layout == kApart                           ? kFirstAt + 0x100
                                                   : layout == kSameSlots                     ? kFirstAt + cache_bytes
                                                   : layout == kSecondLineOnly && middle.call ? kAfterCall + cache_bytes
                                                   : layout == kSecondLineOnly ? kFirstAt + cache_bytes - 10
                                                                               : kFirstAt + cache_bytes - 3;
                            if (plain) MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
                            if (middle.between == kInterrupts) CountingInterruptHandler(t, true, kVector);
                            t.Each([&](InterpMachine& m) {
                                m.cpu.eip = kFirstAt;
                                m.cpu.fetch.length = 0;
                                m.cpu.regs[1] = 300;
                                if (middle.between == kInterrupts) m.cpu.eflags |= EFLAGS_IF;
                            });
                            t.Place(middle.call ? FirstBlockCalling() : FirstBlock(), kFirstAt);
                            if (middle.call) t.Place({0x01, 0xC2, 0xC3}, kRoutineAt);
                            t.Place(SecondBlock(third), kSecondAt);
                            t.Place(ThirdBlock(third, middle.bytes), third);
                            const bool whole = slice == 3000;
                            std::stringstream saved_a, saved_b;
                            const uint8_t data_kind = t.kinds[0x50];
                            for (int round = 0; round < 40000 && !t.b.cpu.halted; ++round) {
                                t.RunAndCompare(1, slice, !whole);
                                ASSERT_FALSE(HasFatalFailure());
                                switch (middle.between) {
                                    case kNothing: break;
                                    case kEmptyLines:
                                        t.Each([](InterpMachine& m) {
                                            std::memset(m.cpu.cache_tags, 0xFF, sizeof(m.cpu.cache_tags));
                                        });
                                        break;
                                    case kSlowerBus:
                                        if (round % 5 == 4) t.SetBus486Dx2(round % 10 == 4);
                                        break;
                                    case kPageKind:
                                        if (round % 5 == 4)
                                            MapPageKind(t, 0x50, round % 10 == 4 ? PAGE_KIND_VIDEO : data_kind);
                                        break;
                                    case kStateReload: {
                                        const int at = whole ? 2 : slice == 300 ? 20 : 400;
                                        if (round != at && round != 3 * at) break;
                                        for (auto [m, saved] : {std::pair{&t.a, &saved_a}, std::pair{&t.b, &saved_b}}) {
                                            saved->seekg(0);
                                            StateStream state =
                                                round == at ? StateStream::ForSave(saved) : StateStream::ForLoad(saved);
                                            m->cpu.SerializeState(state);
                                        }
                                        break;
                                    }
                                    case kInterrupts:
                                        // (Slices of a few cycles make room for the handler.)
                                        if (slice == 6 && round % 16 != 15) break;
                                        RaiseInBothWhereTaken(t, kVector, round);
                                        ASSERT_FALSE(HasFatalFailure());
                                        break;
                                }
                            }
                            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                            EXPECT_EQ(t.a.cpu.regs[1], 0u);
                            if (middle.between == kInterrupts) {
                                EXPECT_GT(t.b.cpu.regs[5], 0x40400u) << "no interrupt was taken";
                            }
                            if (mode == Mode::kFlat32 && timing == Timing::kFull486Cached && plain) {
                                EXPECT_GT(d.timed_run_stamped_starts, 0u) << "no run's start was stamped";
                                if (middle.call) {
                                    EXPECT_GT(d.timed_run_returns_within, 0u) << "no run went past a RET";
                                }
                            }
                            if (mode == Mode::kPaged32 || !plain) {
                                EXPECT_EQ(d.timed_run_stamped_starts, 0u) << "a start not timed by its place";
                            }
                        }
}
