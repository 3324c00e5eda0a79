// What the recompiler holds of the host's memory follows the code alive:
// the pages of the code buffer and of the entry tables that only dropped
// blocks held go back to the host, while every block still alive runs as
// before (the same runs as the interpreter's); after a flush they are made
// resident again ahead of the new blocks; the per-page table of a large RAM
// holds only the pages code ran from.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// Resident pages among the whole ones within [at, at + bytes).
size_t ResidentPages(const void* from, size_t bytes) {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + 4095) & ~uintptr_t(4095);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~uintptr_t(4095);
    if (end <= first) return 0;
    std::vector<unsigned char> in((end - first) / 4096);
    if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char v : in) n += v & 1;
    return n;
}

// At 0x100: mov cx,count ; L: call 0x200 ; dec cx ; jnz L ; hlt.
Bytes CallingLoop(uint16_t count) {
    return {0xB9, uint8_t(count), uint8_t(count >> 8), 0xE8, 0xFA, 0x00, 0x49, 0x75, 0xFA, 0xF4};
}

// At 0x200, the routine of one load of the program: kSteps steps of an
// ALU form on AX by an immediate, another folding AX into DX, and a short
// jump to the next step; then RET. Loads differ in their opcodes, not only
// in their immediates (the blocks are made anew, not kept with live
// immediates), and change fewer blocks than make a page back off.
constexpr int kSteps = 12;
static_assert(kSteps + 2 < Dynarec::kMaxInvalidations);
Bytes Routine(int load) {
    Bytes r;
    for (int i = 0; i < kSteps; ++i) {
        const uint16_t imm = uint16_t(0x1111 * (load + 1) + 37 * i);
        r.insert(r.end(), {uint8_t(load % 2 ? 0x2D : 0x05), uint8_t(imm), uint8_t(imm >> 8)});  // sub/add ax,imm
        r.insert(r.end(), {uint8_t(load % 3 == 0 ? 0x31 : 0x01), 0xC2});                        // xor/add dx,ax
        r.insert(r.end(), {0xEB, 0x00});                                                        // jmp short $+2
    }
    r.push_back(0xC3);
    return r;
}

// One load of the routine over the last, a frame after the one before,
// run to the loop's HLT on both machines in one slice (blocks start only
// where the code's own transfers lead).
void RunLoad(Twin& t, int load) {
    t.a.cpu.dynarec->NewFrame();
    t.Place(Routine(load), t.a.Linear(SEG_CS, 0x200));
    t.Each([](InterpMachine& m) {
        m.cpu.halted = 0;
        m.cpu.eip = 0x100;
    });
    t.RunAndCompare(4, 1000000, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(t.b.cpu.halted) << "load " << load;
}

// A program loaded again and again over its own code (as DOS loads one
// program after another in the same memory): every load drops the blocks
// of the one before, whose code pages and entries go back to the host;
// the calling loop's blocks, alive throughout, and the new ones run as the
// interpreter does; what is held stays near what one load takes, while the
// buffer's used part grows with every load. A flush then makes the pages
// handed back resident again ahead of the new code.
TEST(DynarecHeldMemory, CodeLoadedOverCodeHandsTheDroppedBlocksPagesBack) {
    constexpr int kLoads = 8;
    for (const Timing timing : {Timing::kBasic, Timing::kFull486, Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        t.Place(CallingLoop(40));
        RunLoad(t, 0);
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t one_load = d.code_used;
        const size_t held_after_one = ResidentPages(d.code.base, d.code_used);
        ASSERT_GT(one_load, 4u * 4096) << "too little code for whole pages to be dropped";
        for (int load = 1; load < kLoads; ++load) {
            RunLoad(t, load);
            ASSERT_FALSE(HasFatalFailure());
        }
        const size_t used_pages = d.code_used / 4096;
        const size_t held = ResidentPages(d.code.base, d.code_used);
        EXPECT_GT(d.code_used, 4u * one_load) << "every load made its blocks anew";
        EXPECT_GT(d.released_code_pages, 0u);
        // Each dropped load may leave the pages it shares with its
        // neighbours' code behind, no more.
        EXPECT_LE(held, held_after_one + 2 * kLoads) << "of " << used_pages << " pages used";
        EXPECT_GT(d.released_entry_pages, 0u);

        // After a flush the blocks are made from the buffer's start again,
        // over pages handed back: those ahead of the code are resident once
        // more before it reaches them.
        d.Flush();
        RunLoad(t, kLoads);
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t next_page = (d.code_used + 4095) & ~4095u;
        EXPECT_EQ(ResidentPages(d.code.base + next_page, CodeBuffer::kLead), CodeBuffer::kLead / 4096)
            << "the pages ahead of the code";
        // The load before the flush alive again: its blocks made once more.
        RunLoad(t, kLoads - 1);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// A page's back-off drops its blocks as a change does; the calling loop's
// code and the routine's lie on one page, so nothing of either is held
// after it but what the pages shared with the trampolines keep, and the
// blocks made after the back-off run as the interpreter does.
TEST(DynarecHeldMemory, ABackedOffPageHandsItsBlocksCodeBack) {
    Twin t(Mode::kReal, 4, Timing::kFull486);
    Dynarec& d = *t.a.cpu.dynarec;
    t.Place(CallingLoop(40));
    RunLoad(t, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(d.code_used, d.trampoline_size + 4 * 4096);
    const uint32_t page = d.RamPage(t.a.Ram() + t.a.Linear(SEG_CS, 0x100));
    ASSERT_NE(page, Dynarec::kNone);
    const uint64_t released = d.released_code_pages;
    d.BackOffPage(page);
    EXPECT_LE(ResidentPages(d.code.base, d.code_used), d.trampoline_size / 4096 + 1);
    EXPECT_GT(d.released_code_pages, released);
    d.pages[page].backoff = 0;
    RunLoad(t, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(d.blocks_compiled, 0u);
}

// Blocks not entered for a while are dropped by the sweep of cold blocks
// and their code pages handed back; blocks entered in every period stay,
// among them those only ever entered through other blocks' patched jumps;
// code that comes back is made again and runs as the interpreter's. A
// sweep every frame here (each load starts a frame): the routine's blocks
// run in every load, then two frames without a run drop them all.
TEST(DynarecHeldMemory, BlocksNotEnteredForAWhileAreDroppedAndMadeAgain) {
    for (const Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        d.cold_frames = 1;
        // (A block going on through the routine would leave the routine's
        // own block cold while the loop runs.)
        d.follow_calls = false;
        t.Place(CallingLoop(40));
        RunLoad(t, 0);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(d.blocks_compiled, uint64_t(kSteps));
        for (int load = 0; load < 3; ++load) {
            const uint64_t patched = d.native_transfers;
            RunLoad(t, 0);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_GT(d.native_transfers, patched) << "blocks entered through patched jumps";
        }
        EXPECT_EQ(d.cold_blocks_dropped, 0u) << "a block entered in every period was dropped";
        const uint64_t compiled = d.blocks_compiled;
        uint64_t alive = 0;
        for (uint32_t i = 0; i < d.block_count; ++i) alive += d.blocks[i].status == Dynarec::kCompiled;
        EXPECT_EQ(alive, compiled) << "every block made is alive";
        // The first frame without a run only clears the marks.
        d.NewFrame();
        EXPECT_EQ(d.cold_blocks_dropped, 0u);
        const uint64_t released = d.released_code_pages;
        d.NewFrame();
        EXPECT_EQ(d.cold_blocks_dropped, alive);
        EXPECT_GT(d.released_code_pages, released);
        EXPECT_LE(ResidentPages(d.code.base, d.code_used), d.trampoline_size / 4096 + 1);
        RunLoad(t, 0);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.blocks_compiled, compiled) << "the dropped code made again";
        // Without sweeps nothing is dropped however long nothing runs.
        d.cold_frames = 0;
        const uint64_t dropped = d.cold_blocks_dropped;
        for (int frame = 0; frame < 4; ++frame) d.NewFrame();
        EXPECT_EQ(d.cold_blocks_dropped, dropped);
    }
}

// The memos of straight runs charged at once are handed out one after
// another: a block made when they are near their table's end flushes the
// blocks first (as a full code buffer does) and takes them from the start,
// and the code made after runs as the interpreter's.
TEST(DynarecHeldMemory, RunMemosNearTheirTablesEndStartAgainAfterAFlush) {
    for (const Timing timing : {Timing::kPentium, Timing::kBus386}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, FamilyOf(timing), timing);
        Dynarec& d = *t.a.cpu.dynarec;
        t.Place(CallingLoop(40));
        RunLoad(t, 0);
        ASSERT_FALSE(HasFatalFailure());
        uint32_t& used = timing == Timing::kPentium ? d.pentium_runs_used : d.bus_runs_used;
        ASSERT_GT(used, 0u) << "no run charged at once";
        used = Dynarec::kMaxEntries - d.max_instructions;
        const uint64_t flushes = d.flushes;
        RunLoad(t, 1);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(d.flushes, flushes + 1);
        EXPECT_GT(used, 0u);
        EXPECT_LT(used, 4 * d.max_instructions) << "the memos taken from the start again";
    }
}

// The largest RAM a machine may have: the recompiler's per-page table
// covers all of it, yet only the records of the pages code ran from are
// resident (the table is neither cleared nor filled page by page).
TEST(DynarecHeldMemory, TheLargestRamsPageTableHoldsOnlyThePagesCodeRanFrom) {
    constexpr size_t kRam = size_t(4) << 30;  // the 32-bit address space
    void* big = mmap(nullptr, kRam, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    auto* ram = static_cast<uint8_t*>(big);
    InterpMachine m(4);
    ASSERT_TRUE(m.cpu.SetDynarec(true));
    Dynarec& d = *m.cpu.dynarec;
    d.compile_threshold = 1;
    m.bus.Reset();
    ASSERT_TRUE(m.bus.AddRegion(kRegionMainRam, "RAM", ram, ram, uint32_t(kRam - 4096), 0,
                                MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
    m.cpu.SyncMemoryMap();
    // At 1000:0100: mov cx,300 ; L: add ax,cx ; dec cx ; jnz L ; hlt.
    const uint8_t code[] = {0xB9, 0x2C, 0x01, 0x01, 0xC8, 0x49, 0x75, 0xFB, 0xF4};
    std::memcpy(ram + 0x10100, code, sizeof(code));
    m.cpu.regs[0] = 0;
    for (int runs = 0; runs < 100 && !m.cpu.halted; ++runs) {
        StepResult r;
        m.cpu.Run(r, 1000, &m.context, false);
    }
    ASSERT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, uint32_t(300 * 301 / 2) & 0xFFFF);
    EXPECT_GT(d.blocks_compiled, 0u);
    ASSERT_EQ(d.ram_pages, uint32_t((kRam - 4096) >> 12));
    const size_t table = size_t(d.ram_pages) * sizeof(Dynarec::PageState);
    EXPECT_LE(ResidentPages(&d.pages[0], table), 2u) << "of " << table / 4096 << " pages";
    // A flush keeps the table as sparse.
    d.Flush();
    EXPECT_LE(ResidentPages(&d.pages[0], table), 2u);
    m.cpu.SetDynarec(false);
    munmap(big, kRam);
}

}  // namespace
