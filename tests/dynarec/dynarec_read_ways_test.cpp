// A flat block reads the RAM below its direct limit straight from host
// memory and everything else through the tables of host pages, where an
// access across its page or to a page without host memory is refused (the
// interpreter's). Each case runs the same code compiled and interpreted and
// compares the machines slice by slice.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// The addresses the loop reads, in turn: the RAM low and at the last dword
// below 640 KiB, a dword across into A0000h, the hole above, extended RAM
// (a dword and a byte three past it), a dword across two pages of it, the
// last dword of the RAM and one across its end, and past the RAM.
const uint32_t kAddresses[] = {0x30000, 0x9FFFC,  0x9FFFE,  0xA0010,  0x150000, 0x150FFE,
                               0x30100, 0x1FFFFC, 0x1FFFFE, 0x300000, 0x151008, 0x9FF00};

// Flat 32-bit code, paging off, in a loop over the table at 60000h:
// 00: mov ecx,count
// 05: mov esi,60000h
// 0A: mov edx,[esi]        ; loop
// 0C: mov eax,[edx]
// 0E: add ebx,eax
// 10: mov al,[edx+3]
// 13: add bl,al
// 15: add esi,4
// 18: dec ecx
// 19: jnz loop
// 1B: hlt
TEST(DynarecReadWays, ReadsOnEitherSideOfTheDirectLimitMatchTheInterpreter) {
    constexpr uint32_t kPasses = 8;
    constexpr uint32_t kCount = uint32_t(std::size(kAddresses)) * kPasses;
    constexpr uint8_t n = kCount;
    const Bytes code = {0xB9, n,    0,    0,    0,    0xBE, 0x00, 0x00, 0x06, 0x00, 0x8B, 0x16, 0x8B, 0x02,
                        0x01, 0xC3, 0x8A, 0x42, 0x03, 0x00, 0xC3, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xEF, 0xF4};
    for (Timing timing : kTimings)
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Place(code);
            t.Each([](InterpMachine& m) {
                for (uint32_t i = 0; i < kCount; ++i) {
                    const uint32_t at = kAddresses[i % std::size(kAddresses)];
                    std::memcpy(m.Ram() + 0x60000 + 4 * i, &at, 4);
                }
                for (uint32_t page : {0x30000u, 0x9F000u, 0xA0000u, 0x150000u, 0x151000u, 0x1FF000u})
                    for (uint32_t i = page; i < page + 0x1000 && i < InterpMachine::kRamSize; ++i)
                        m.Ram()[i] = uint8_t(i * 13 + (i >> 9));
            });
            const uint32_t start = t.CodeAddress();
            t.RunSlicesWithSteps(slice, 100000);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << t.Dump(t.b.cpu);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, kCount * 3) << "the loop ran compiled";
            const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start + 0x0A);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(b->flat && b->direct) << "made to read the RAM directly";
        }
}

}  // namespace
