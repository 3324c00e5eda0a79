// A jump whose target lies in a page's last 15 bytes: the 16 bytes the
// target's component count is checked against run on into the next page.
// With paging off, where the host holds the two pages one after the other,
// the compiled jump compares them there and takes its count in line;
// where it does not (the next page another region's buffer), the jump
// goes through its routine. Each case is a loop whose head starts before a
// page's end and whose closing JNZ, on the next page, jumps back to it, run
// compiled and interpreted (dynarec_twin.h) on every run loop in slices of
// 1-6 cycles and of up to 300, the machines compared after every slice.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
constexpr uint16_t kPasses = 200;

// The loop with its head `back` bytes before the page's end at `page_end`
// (where the code is placed from: mov (e)cx,passes first):
//   top: head ; add (e)dx,(e)si ; rol (e)dx,1 ; add (e)bx,(e)cx ;
//        dec (e)cx ; jnz top ; hlt
// (near: the JNZ's near form, 0F 85 and a 32-bit displacement, in 32-bit
// code; passes: the count in (E)CX)
// head (11 bytes before the end): add (e)bx,(e)cx ; xor (e)si,(e)bx ; nine
// NOPs, the last two on the next page; (1 byte before it) the operand-size
// prefix there and a MOV of the accumulator (16-bit in 32-bit code) on the
// next page: an instruction across the end, so that its count reads that
// page.
Bytes Loop(bool is32, uint32_t back, uint32_t* start, bool near = false, uint16_t passes = kPasses) {
    Bytes head;
    if (back == 11)
        head = {0x01, 0xCB, 0x31, 0xDE, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    else if (is32)
        head = {0x66, 0xB8, 0x34, 0x12};
    else
        head = {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12};
    Bytes code = {0xB9, uint8_t(passes), uint8_t(passes >> 8)};
    if (is32) code.insert(code.end(), {0x00, 0x00});
    const size_t top = code.size();
    code.insert(code.end(), head.begin(), head.end());
    code.insert(code.end(), {0x01, 0xF2, 0xD1, 0xC2, 0x01, 0xCB, 0x49});
    if (near) {
        const uint32_t displacement = uint32_t(int(top) - int(code.size() + 6));
        code.insert(code.end(), {0x0F, 0x85, uint8_t(displacement), uint8_t(displacement >> 8),
                                 uint8_t(displacement >> 16), uint8_t(displacement >> 24)});
    } else {
        code.push_back(0x75);
        code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    }
    code.push_back(0xF4);
    *start = uint32_t(top);
    return code;
}

// Guest instructions a block ran through a routine of the interpreter's.
uint64_t ThroughRoutines(const Twin& t) { return t.a.cpu.dynarec->InterpretedInBlocks(); }

TEST(DynarecPageEndTargets, JumpsBackToAHeadInAPageEndMatchTheInterpreter) {
    struct ModeCase {
        const char* what;
        Mode mode;
        bool in_line;  // the jump takes its count in line (paging off)
    } const modes[] = {
        {"real mode", Mode::kReal, true},
        {"flat 32-bit", Mode::kFlat32, true},
        {"paged 32-bit", Mode::kPaged32, false},
    };
    for (const ModeCase& mc : modes) {
        for (const uint32_t back : {11u, 1u}) {
            for (const Timing timing : kTimings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << mc.what << ", head " << back << " bytes before the end, loop "
                                                    << int(timing) << ", slices up to " << slice);
                    Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    t.a.cpu.dynarec->compile_threshold = 3;
                    if (mc.mode == Mode::kPaged32) t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
                    uint32_t top = 0;
                    const Bytes code = Loop(Is32(mc.mode), back, &top);
                    const uint32_t page_end = (t.CodeAddress() + 0x1FFF) & ~0xFFFu;
                    const uint32_t at = page_end - back - top;
                    t.Each([&](InterpMachine& m) {
                        m.cpu.eip = at - m.cpu.seg[SEG_CS].base;
                        m.cpu.fetch.length = 0;
                    });
                    t.Place(code);
                    RunLoopToItsHalt(t, slice, false, 0);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 600u) << "the loop ran compiled";
                    // Before, every pass's jump back went through its routine.
                    if (mc.in_line) {
                        EXPECT_LT(ThroughRoutines(t), kPasses / 4u) << "the jump back went through its routine";
                    }
                }
            }
        }
    }
}

// Paging off, the head across the page's end, the loop first in RAM: after
// a round a region of its own is mapped over the next page (the RAM
// behind it keeps the code as it was), holding MOVZX where the RAM has the
// MOV, and from then on the region alone turns it back and forth between
// rounds, which changes its count: the jump back (short or near) must read
// the bytes the processor fetches, whatever it counted before.
TEST(DynarecPageEndTargets, NextPageElsewhereInTheHostReadsItsOwnBytes) {
    const Bytes forms[] = {{0xB8, 0x34, 0x12}, {0x0F, 0xB7, 0xC3}};
    for (const bool near : {false, true}) {
        for (const Timing timing : kTimings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << (near ? "near JNZ" : "short JNZ") << ", loop " << int(timing)
                                                << ", slices up to " << slice);
                Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                uint32_t top = 0;
                const Bytes code = Loop(true, 1, &top, near, 2000);
                const uint32_t page_end = (t.CodeAddress() + 0x1FFF) & ~0xFFFu;
                const uint32_t at = page_end - 1 - top;
                const uint32_t split = page_end - at;  // the code's bytes before the end
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = at;
                    m.cpu.fetch.length = 0;
                });
                t.Place(code);
                std::vector<std::unique_ptr<uint8_t[]>> pages;
                RunChangingBetweenRounds(t, slice, false, 0, [&](int round) {
                    if (round == 1) {
                        t.Each([&](InterpMachine& m) {
                            pages.emplace_back(new uint8_t[0x1000]);
                            uint8_t* next = pages.back().get();
                            std::memset(next, 0xF4, 0x1000);
                            std::memcpy(next, code.data() + split, code.size() - split);
                            std::memcpy(next, forms[1].data(), forms[1].size());
                            ASSERT_TRUE(m.bus.AddRegion(kRegionShadowRoms, "next page", next, next, 0x1000, page_end,
                                                        MemoryRegion::kReadable | MemoryRegion::kWritable |
                                                            MemoryRegion::kMapped | MemoryRegion::kOverlay));
                            m.cpu.SyncMemoryMap();
                            m.cpu.fetch.length = 0;
                        });
                    } else if (round > 1) {
                        const Bytes& form = forms[round % 2];
                        for (const auto& page : pages) std::memcpy(page.get(), form.data(), form.size());
                    }
                });
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_EQ(pages.size(), 2u) << "the region was mapped";
            }
        }
    }
}

}  // namespace
