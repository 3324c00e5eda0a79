// The code buffer's first part is resident as soon as it is mapped, so the
// first blocks compiled into it do not wait for the host's fresh pages; the
// recompiler's tables likewise, each a step ahead of the blocks' use.

#include "cpu/dynarec/code_buffer.h"

#include "cpu/dynarec/dynarec.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Resident pages among the whole ones within [at, at + bytes).
size_t ResidentPages(const void* from, size_t bytes) {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + 4095) & ~uintptr_t(4095);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~uintptr_t(4095);
    if (end <= first) return 0;
    auto* at = reinterpret_cast<uint8_t*>(first);
    bytes = end - first;
    std::vector<unsigned char> in(bytes / 4096);
    if (mincore(at, bytes, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char v : in) n += v & 1;
    return n;
}

// Whether every page holding a byte of [at, at + bytes) is resident.
bool PagesHoldingResident(const void* from, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(4095);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes + 4095) & ~uintptr_t(4095);
    return ResidentPages(reinterpret_cast<const void*>(first), end - first) == (end - first) / 4096;
}

// Whether the host takes the request at all, asked on memory of our own.
bool HostMakesResident() {
    void* probe = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool supported = CodeBuffer::MakeResident(probe, 8192);
    munmap(probe, 8192);
    return supported;
}

TEST(CodeBuffer, ItsFirstPartIsResidentOnceMappedAndTheRestIsNot) {
    const bool supported = HostMakesResident();

    // A host that refuses it (a kernel older than the request) still gets a
    // working buffer, only without the pages made resident ahead.
    CodeBuffer code;
    ASSERT_TRUE(code.Allocate());
    const size_t resident = code.size < CodeBuffer::kResident ? code.size : CodeBuffer::kResident;
    if (supported) {
        EXPECT_EQ(ResidentPages(code.base, resident), resident / 4096);
    }
    // Past it the mapping stays untouched until code goes there.
    if (code.size > resident + (1u << 20)) {
        EXPECT_EQ(ResidentPages(code.base + code.size - (1u << 20), 1u << 20), 0u);
    }
}

TEST(CodeBuffer, MakingPartOfATableResidentKeepsItsContents) {
    // A request over a range that starts inside a page (as heap memory may)
    // takes only the whole pages and leaves every byte as it was.
    const size_t bytes = 64 * 4096;
    auto* table = static_cast<uint8_t*>(std::calloc(bytes, 1));
    ASSERT_NE(table, nullptr);
    table[5] = 7;
    table[bytes - 1] = 9;
    CodeBuffer::MakeResident(table + 3, bytes - 3);
    EXPECT_EQ(table[5], 7);
    EXPECT_EQ(table[bytes - 1], 9);
    EXPECT_EQ(table[4096], 0);
    std::free(table);
}

// Every per-entry and per-block table each compilation of the loop writes
// is resident for the first blocks once the recompiler is on, and the next
// step of each when the blocks come near its end; the tables the loop's
// blocks do not all write (the loop memos of the few loop blocks with a
// quick version, the other loops' per-entry charges) are left to first
// touch.
TEST(CodeBuffer, TheRecompilersTablesAreResidentAStepAheadOfTheBlocks) {
    if (!HostMakesResident()) GTEST_SKIP() << "the host does not make pages resident on request";
    // Tables of this size from fresh mappings, not from heap memory other
    // tests touched and freed (which would be resident whatever was asked).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    constexpr size_t kEntries = Dynarec::kResidentEntryStep, kBlocks = Dynarec::kResidentBlockStep;
    struct Table {
        const char* name;
        const void* at;
        size_t bytes;     // of one step
        bool pentium;     // made resident on the Pentium loop
        bool the_others;  // on the others
    };
    const auto tables = [](Dynarec& d, size_t block, size_t entry) {
        return std::vector<Table>{
            {"blocks", &d.blocks[block], kBlocks * sizeof(DynarecBlock), true, true},
            {"Pentium memos", &d.pentium_memos[block], kBlocks * sizeof(PentiumBlockMemo), false, false},
            {"timed memos", &d.timed_memos[block], kBlocks * sizeof(TimedPassMemo), false, false},
            {"entries", &d.entries[entry], kEntries * sizeof(DecodeCacheEntry), true, true},
            {"entry facts", &d.entry_facts[entry], kEntries * sizeof(DecodeTimingFacts), false, true},
            {"entry paths", &d.entry_paths[entry], kEntries, true, true},
            {"Pentium control charges", &d.pentium_controls[entry], kEntries * sizeof(PentiumControlFacts), true,
             false},
        };
    };
    for (const RunLoopKind loop : {kLoopBasic, kLoopFullyTimed, kLoopPentiumTimed}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(loop));
        Dynarec d;
        d.loop = loop;
        ASSERT_TRUE(d.Enable(true));
        const auto expected = [&](const Table& t) { return loop == kLoopPentiumTimed ? t.pentium : t.the_others; };
        // Every page a step touches, also where the step is smaller than a page.
        for (const Table& t : tables(d, 0, 0)) {
            SCOPED_TRACE(t.name);
            if (expected(t))
                EXPECT_TRUE(PagesHoldingResident(t.at, t.bytes)) << "the first step";
            else
                EXPECT_EQ(ResidentPages(t.at, t.bytes), 0u) << "the first step";
        }
        // The blocks reach the end of the first steps.
        d.block_count = kBlocks - 1;
        d.entries_used = kEntries - 8;
        d.KeepAheadResident();
        for (const Table& t : tables(d, kBlocks, kEntries)) {
            SCOPED_TRACE(t.name);
            if (expected(t))
                EXPECT_TRUE(PagesHoldingResident(t.at, t.bytes)) << "the second step";
            else
                EXPECT_EQ(ResidentPages(t.at, t.bytes), 0u) << "the second step";
        }
        d.block_count = 0;
        d.entries_used = 0;
    }
}

// Switched on, before any code is compiled, the recompiler holds only the
// first steps of its code buffer and tables: a few MiB, not the tens its
// full tables and buffer would take (which every machine would carry
// whatever it ran).
TEST(CodeBuffer, SwitchedOnTheRecompilerHoldsOnlyItsFirstSteps) {
    // The bound holds on every host; only a host that makes pages resident
    // on request holds the first steps ahead.
    const bool supported = HostMakesResident();
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    Dynarec d;
    ASSERT_TRUE(d.Enable(true));
    const size_t held =
        ResidentPages(d.code.base, d.code.size) * 4096 +
        ResidentPages(&d.blocks[0], Dynarec::kMaxBlocks * sizeof(DynarecBlock)) * 4096 +
        ResidentPages(&d.pentium_memos[0], Dynarec::kMaxBlocks * sizeof(PentiumBlockMemo)) * 4096 +
        ResidentPages(&d.timed_memos[0], Dynarec::kMaxBlocks * sizeof(TimedPassMemo)) * 4096 +
        ResidentPages(&d.entries[0], Dynarec::kMaxEntries * sizeof(DecodeCacheEntry)) * 4096 +
        ResidentPages(&d.entry_facts[0], Dynarec::kMaxEntries * sizeof(DecodeTimingFacts)) * 4096 +
        ResidentPages(&d.pentium_controls[0], Dynarec::kMaxEntries * sizeof(PentiumControlFacts)) * 4096 +
        ResidentPages(&d.code_copies[0], Dynarec::kCopyBytes) * 4096;
    EXPECT_LT(held, size_t(4) << 20);
    if (supported) {
        EXPECT_GE(held, CodeBuffer::kResident) << "the first steps are resident";
    }
}

// The tables are untouched until used even when the C library holds a large
// touched block freed to its heap: calloc would hand that block out again
// and clear it, making every page resident (several milliseconds each time
// the recompiler is turned on, and the whole table's memory kept).
TEST(CodeBuffer, ATableIsUntouchedWhateverTheHeapHoldsFree) {
    constexpr size_t kBytes = size_t(16) << 20;
    // Blocks of this size from the heap, and freed ones kept there.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    void* freed = std::malloc(kBytes + (4 << 20));
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 0x5a, kBytes + (4 << 20));
    std::free(freed);

    ZeroTable<uint64_t> table;
    const bool allocated = table.Allocate(kBytes / sizeof(uint64_t));
    const size_t resident = allocated ? ResidentPages(&table[0], kBytes) : 0;
    const uint64_t first = allocated ? table[0] : 1, last = allocated ? table[kBytes / 8 - 1] : 1;
    // Back to what the other tests expect of the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);

    ASSERT_TRUE(allocated);
    EXPECT_EQ(resident, 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
}

}  // namespace
