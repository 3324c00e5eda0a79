// With paging off a block writes the conventional memory straight into its
// host memory, as it reads it, where the bus writes it in place too: every
// store form against the interpreter on every run loop, the bus's tracking
// of written pages switched on under running blocks (each first write of a
// page must still reach the bus), and a page of that memory read-only.

#include <gtest/gtest.h>

#include <cstring>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// A loop of stores walking SI and EDI by 3 over the page's end at 21000h
// (DS = ES = 2000h), so that some of them straddle it, and a PUSH and POP
// (SS = 3000h):
//   top: mov [si],eax ; add [si+3],cx ; push ax ; pop dx ;
//     mov es:[edi+1],bl ; mov [si-1],dh ; add si,3 ; inc edi ; inc edi ;
//     inc edi ; add eax,edx ; dec cx ; jnz top ; hlt
const Bytes kLoop = {0x66, 0x89, 0x04, 0x01, 0x4C, 0x03, 0x50, 0x5A, 0x26, 0x67, 0x88, 0x5F, 0x01, 0x88, 0x74,
                     0xFF, 0x83, 0xC6, 0x03, 0x66, 0x47, 0x66, 0x47, 0x66, 0x47, 0x66, 0x01, 0xD0, 0x49, 0x75};

Bytes LoopCode() {
    Bytes code = kLoop;
    code.push_back(uint8_t(-int32_t(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

void StartLoop(Twin& t, uint32_t passes) {
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[1] = passes;
        m.cpu.regs[6] = 0xFC0;
        m.cpu.regs[7] = 0xFC4;
    });
    t.Place(LoopCode());
}

// The stores and their results, compiled as interpreted, in slices of 1-6
// cycles and of up to 300; the blocks wrote straight into RAM.
TEST(DynarecDirectWrites, StoresMatchTheInterpreter) {
    for (Timing timing : kTimings) {
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            StartLoop(t, 60);
            t.RunAndCompare(slice == 6 ? 8000 : 300, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->write_blocks, 0u) << "no block wrote straight into RAM";
        }
    }
}

// The bus's tracking of written pages (as run-ahead keeps it) switched on
// while blocks that write straight into RAM run, and its marks cleared
// after every slice: the compiled machine's marks after each slice are the
// interpreter's, and no block made while tracking is on writes straight.
TEST(DynarecDirectWrites, TrackedPagesSeeEveryWrite) {
    for (Timing timing : {Timing::kBasic, Timing::kFull486, Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        StartLoop(t, 200);
        t.RunAndCompare(4, 300);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(t.a.cpu.dynarec->write_blocks, 0u);
        t.Each([](InterpMachine& m) {
            m.bus.SetDirtyTracking(true, MemoryBus::kDirtyRunAhead);
            m.bus.ClearDirtyMarks(MemoryBus::kDirtyRunAhead);
        });
        for (int slice = 0; slice < 60 && !t.b.cpu.halted; ++slice) {
            t.RunAndCompare(1, 97, false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(t.a.bus.dirty_page_count, t.b.bus.dirty_page_count);
            ASSERT_EQ(std::memcmp(t.a.bus.dirty_pages.get(), t.b.bus.dirty_pages.get(), t.a.bus.dirty_page_count), 0)
                << "slice " << slice << ": the pages marked written differ";
            t.Each([](InterpMachine& m) { m.bus.ClearDirtyMarks(MemoryBus::kDirtyRunAhead); });
        }
        EXPECT_EQ(t.a.cpu.dynarec->write_blocks, 0u) << "a block made under tracking writes straight";
    }
}

// The page at 21000h read from RAM but not written (a region over it that
// the bus reads in place and drops writes to): the stores there are lost
// as the interpreter loses them, those below it land.
TEST(DynarecDirectWrites, AReadOnlyPageKeepsItsBytes) {
    constexpr int32_t kReadOnly = 90;
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([&](InterpMachine& m) {
            ASSERT_TRUE(m.bus.AddRegion(kReadOnly, "read-only", m.Ram() + 0x21000, nullptr, 0x1000, 0x21000,
                                        MemoryRegion::kReadable | MemoryRegion::kMapped));
            m.bus.SetRegionOverlay(kReadOnly, true);
            m.cpu.SyncMemoryMap();
        });
        ASSERT_FALSE(HasFatalFailure());
        StartLoop(t, 60);
        uint8_t before[0x40];
        std::memcpy(before, t.a.Ram() + 0x21000, sizeof(before));
        t.RunAndCompare(300, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(std::memcmp(before, t.a.Ram() + 0x21000, sizeof(before)), 0) << "a store landed on the page";
        EXPECT_NE(t.a.cpu.dynarec->block_instructions, 0u);
    }
}

}  // namespace
