// A fully timed 486 run whose start finds some of its code lines missing
// from the modelled cache fills them itself, noting each slot's old tag, and
// takes the run when its cycles with the fill waits stay below the limit;
// every way out before the run's end (the first member refused, an access
// at the limit, a branch taken out of the block, a closing JMP's way out)
// gives back the lines its members did not reach, so that the way one by
// one finds the cache, the waits and the count its checks note as the
// interpreter leaves them. The loops here evict some of the run's lines on
// every pass: a second block placed a cache's size past the run, over one
// of its lines. Each case runs the same code compiled and
// interpreted (dynarec_twin.h) and compares the machines, their cache tags
// and wait totals among them, after every slice.

#include <gtest/gtest.h>

#include <random>

#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 120;

// The near JMP or Jcc (0F 8x, cc) at offset `at` to `target`.
Bytes NearTransfer(uint32_t at, uint32_t target, bool wide, int cc = -1) {
    const uint32_t size = (wide ? 5 : 3) + (cc >= 0 ? 1 : 0);
    const uint32_t rel = target - (at + size);
    Bytes code;
    if (cc >= 0)
        Append(code, {0x0F, uint8_t(0x80 + cc)});
    else
        code.push_back(0xE9);
    Append(code, {uint8_t(rel), uint8_t(rel >> 8)});
    if (wide) Append(code, {uint8_t(rel >> 16), uint8_t(rel >> 24)});
    return code;
}

struct Middle {
    const char* what;
    bool read, store, branch;
};

// The run at `top`: inc (e)ax ; add (e)dx,(e)ax ; 8 x (xor (e)dx,(e)si ;
// rol (e)dx,1 ; add (e)si,(e)dx) with, after the fourth, the middle's add
// (e)ax,[(e)bx], mov [(e)di],(e)dx and test cl,1 / jnz near aside ; then
// jmp near evict. At `evict`: dec (e)cx ; jnz near top ; hlt. At `aside`:
// inc (e)bp ; jmp near evict. *end: the HLT's offset.
std::vector<std::pair<uint32_t, Bytes>> Program(uint32_t top, uint32_t evict, uint32_t aside, const Middle& m,
                                                bool wide, uint32_t* end) {
    Bytes a = {0x40, 0x01, 0xC2};
    for (int i = 0; i < 8; ++i) {
        Append(a, {0x31, 0xF2, 0xD1, 0xC2, 0x01, 0xD6});
        if (i != 3) continue;
        if (m.read) Append(a, {0x03, uint8_t(wide ? 0x03 : 0x07)});
        if (m.store) Append(a, {0x89, uint8_t(wide ? 0x17 : 0x15)});
        if (m.branch) {
            Append(a, {0xF6, 0xC1, 0x01});
            const Bytes out = NearTransfer(top + uint32_t(a.size()), aside, wide, 5);
            a.insert(a.end(), out.begin(), out.end());
        }
    }
    const Bytes on = NearTransfer(top + uint32_t(a.size()), evict, wide);
    a.insert(a.end(), on.begin(), on.end());
    Bytes b = {0x49};
    const Bytes back = NearTransfer(evict + 1, top, wide, 5);
    b.insert(b.end(), back.begin(), back.end());
    *end = evict + uint32_t(b.size());
    b.push_back(0xF4);
    Bytes c = {0x45};
    const Bytes to = NearTransfer(aside + 1, evict, wide);
    c.insert(c.end(), to.begin(), to.end());
    return {{top, a}, {evict, b}, {aside, c}};
}

}  // namespace

// Register forms alone, a read, a store, a branch out taken on every other
// pass, and all three; the evicting block over the run's first, second,
// third or fourth line, the run 4 bytes further on or not (so that the read
// or the near JNZ is the member whose bytes first reach the third line: a
// way out at it gives its own line back for its check's note and fills it
// again); real mode and flat 32-bit; the cache modelled and not; slices of
// 1-6 cycles (the limit at the fill's own test), of 1-300, whole ones of
// 3000, and of every length from 20 to 159 cycles in turn (the limit
// falling on each member and access of the run in its passes).
TEST(DynarecRunLineFills, StartsFillingTheirLinesMatchTheInterpreter) {
    const Middle middles[] = {
        {"register forms", false, false, false}, {"a read", true, false, false},  {"a store", false, true, false},
        {"a branch out", false, false, true},    {"all three", true, true, true},
    };
    for (const Mode mode : {Mode::kReal, Mode::kFlat32})
        for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486})
            for (const Middle& middle : middles)
                for (const uint32_t over_line : {0u, 1u, 2u, 3u})
                    for (const uint32_t shift : {0u, 4u})
                        for (const uint32_t slice : {6u, 300u, 3000u, 0u}) {
                            const bool wide = Is32(mode);
                            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", loop " << int(timing) << ", "
                                                            << middle.what << ", evicting line " << over_line
                                                            << ", shifted " << shift << ", slices " << slice);
                            Twin t(mode, 4, timing);
                            const uint32_t cache_bytes = ((t.a.cpu.cache_line_mask & 1023) + 1) * 16;
                            const uint32_t base = wide ? 0 : 0x10000;
                            const uint32_t top = (wide ? t.a.cpu.eip : 0x1000) + shift;
                            const uint32_t evict = top - shift + cache_bytes + 16 * over_line;
                            const uint32_t aside = top + 0x200;
                            uint32_t end = 0;
                            const auto parts = Program(top, evict, aside, middle, wide, &end);
                            t.Each([&](InterpMachine& m) {
                                Cpu& c = m.cpu;
                                if (!wide) {
                                    c.LoadRealModeSegment(SEG_CS, 0x1000);
                                    c.LoadRealModeSegment(SEG_DS, 0x2000);
                                } else {
                                    c.regs[3] = 0x30100;
                                    c.regs[7] = 0x30300;
                                }
                                c.regs[1] = kPasses;
                                c.eip = top;
                                c.fetch.length = 0;
                                for (const auto& [at, code] : parts)
                                    for (uint32_t i = 0; i < code.size(); ++i) m.Ram()[base + at + i] = code[i];
                            });
                            std::mt19937 lengths(slice);
                            for (int i = 0; i < 80000 && !t.b.cpu.halted; ++i) {
                                const uint32_t length = slice == 3000 ? slice
                                                        : slice == 0  ? 20 + uint32_t(i) % 140
                                                                      : 1 + lengths() % slice;
                                t.RunAndCompare(1, length, false);
                                ASSERT_FALSE(HasFatalFailure());
                            }
                            ASSERT_TRUE(t.b.cpu.halted);
                            EXPECT_EQ(t.b.cpu.eip, end + 1) << "ran every pass to the HLT";
                            EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u);
                            const Dynarec& d = *t.a.cpu.dynarec;
                            EXPECT_GT(d.block_instructions, 1000u) << "the loop ran compiled";
                            if (timing == Timing::kFull486Cached && over_line < 2 && !middle.store) {
                                EXPECT_GT(d.timed_run_filling_starts, 0u) << "no run's start fills its lines";
                            }
                        }
}
