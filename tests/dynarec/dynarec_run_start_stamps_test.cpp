// A fully timed 486 run's start whose code is timed by its place in plain
// RAM checks its code's page kinds, its lines in the modelled cache and the
// plain RAM waits once, and then takes them for found while the processor's
// run_checks_stamp stays where those checks noted it: a line filled anywhere,
// a new active timing record or memory map and every entry into compiled
// code move it. Each case runs the same code compiled and interpreted
// (dynarec_twin.h) and compares the machines after every slice.

#include <gtest/gtest.h>

#include <cstring>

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
// BSWAP, whose fetch the interpreter's charge takes, or a toggle of CR0.CD
// (a new active timing record on every such pass, the lines then modelled
// and not in turn). Flat and paged (whose starts make every check), the
// cache on and off, the code timed as DRAM by its place or not, whole chains
// and slices of 1-300 and 1-6 cycles.
TEST(DynarecRunStartStamps, StartsTakingTheirChecksForFoundMatchTheInterpreter) {
    enum Layout { kApart, kSameSlots, kSecondLineOnly, kMiddleOnTheLine };
    struct Middle {
        const char* what;
        Bytes bytes;
        bool empty_lines = false;
    };
    const Middle middles[] = {
        {"nothing", {}},
        {"nothing, every line emptied between slices", {}, true},
        {"BSWAP", {0x0F, 0xCE}},
        {"CR0.CD toggled", {0x0F, 0x20, 0xC5, 0x81, 0xF5, 0x00, 0x00, 0x00, 0x40, 0x0F, 0x22, 0xC5}},
    };
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486})
            for (const Layout layout : {kApart, kSameSlots, kSecondLineOnly, kMiddleOnTheLine})
                for (const Middle& middle : middles)
                    for (const bool plain : {true, false})
                        for (const uint32_t slice : {3000u, 300u, 6u}) {
                            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", loop " << int(timing)
                                                            << ", layout " << int(layout) << ", " << middle.what
                                                            << (plain ? ", plain RAM" : "") << ", slices " << slice);
                            Twin t(mode, 4, timing);
                            const Dynarec& d = *t.a.cpu.dynarec;
                            const uint32_t cache_bytes = ((t.a.cpu.cache_line_mask & 1023) + 1) * 16;
                            const uint32_t third = layout == kApart            ? kFirstAt + 0x100
                                                   : layout == kSameSlots      ? kFirstAt + cache_bytes
                                                   : layout == kSecondLineOnly ? kFirstAt + cache_bytes - 10
                                                                               : kFirstAt + cache_bytes - 3;
                            if (plain) MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
                            t.Each([&](InterpMachine& m) {
                                m.cpu.eip = kFirstAt;
                                m.cpu.fetch.length = 0;
                                m.cpu.regs[1] = 300;
                            });
                            t.Place(FirstBlock(), kFirstAt);
                            t.Place(SecondBlock(third), kSecondAt);
                            t.Place(ThirdBlock(third, middle.bytes), third);
                            const bool whole = slice == 3000;
                            for (int round = 0; round < 40000 && !t.b.cpu.halted; ++round) {
                                t.RunAndCompare(1, slice, !whole);
                                ASSERT_FALSE(HasFatalFailure());
                                if (middle.empty_lines)
                                    t.Each([](InterpMachine& m) {
                                        std::memset(m.cpu.cache_tags, 0xFF, sizeof(m.cpu.cache_tags));
                                    });
                            }
                            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                            EXPECT_EQ(t.a.cpu.regs[1], 0u);
                            if (mode == Mode::kFlat32 && timing == Timing::kFull486Cached && plain) {
                                EXPECT_GT(d.timed_run_stamped_starts, 0u) << "no run's start was stamped";
                            }
                            if (mode == Mode::kPaged32 || !plain) {
                                EXPECT_EQ(d.timed_run_stamped_starts, 0u) << "a start not timed by its place";
                            }
                        }
}
