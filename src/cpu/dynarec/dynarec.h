// The dynamic recompiler: runs of the instruction forms the decoded-
// instruction cache holds, of PUSH/POP of a register, PUSH imm, CALL rel and
// RET, and of a few forms it decodes from the guest bytes itself (TEST, MOV
// r/m,imm, MOV between the accumulator and a direct offset, LEA, MOV
// r/m,Sreg, MOVZX and MOVSX, INC and DEC of r/m, and of registers NOT, NEG, SETcc, XCHG, CBW,
// CWD, CMC, CLC, STC, CLD, STD, SAHF, LAHF and NOP, with segment and size prefixes)
// ("blocks"), compiled to x86-64
// code and run by the run loops in place of one handler call per
// instruction, with exactly the interpreter's results and cycles. In the
// timed loops each instruction of a block is charged as the loop would have
// charged it: from its timing facts where the loop's cached path would use
// them (in the Pentium loop from its pairing facts), else by the same timing
// model calls with the decoded block the ordinary dispatch leaves.
//
// A block is keyed by the linear address and host address of its first
// byte and the code segment's default size, and keeps a copy of its guest
// bytes: it runs only while those bytes, read through the current fetch
// window, are unchanged. So a write by the guest, a device, DMA, a state
// load, a page remapped or A20 toggled can never run stale code, whatever
// path the write took. A write into the block's own bytes leaves the block
// after the instruction, so a block never runs past it.
//
// Register forms of MOV, the ALU operations, INC/DEC and MOV immediate, the
// stack forms, the memory forms and the forms decoded here are translated
// (memory through the interpreter's fast data and stack paths: what those
// refuse leaves the block before the instruction, for the ordinary dispatch
// and its faults); short jumps other than a block's jump back to its start
// call the cache's specialised handler from the compiled code, and a
// conditional one taken leaves the block. An instruction without a
// translator runs inside its block through the interpreter's ordinary
// dispatch, with the run loop's own charge (dynarec_interpreted.h), and the
// block goes on after it when it fell through and left nothing the run loop
// must see; one the decoded-instruction cache may hold later ends the block
// before it instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/dynarec/dynarec_charge.h"
#include "cpu/dynarec/dynarec_charge_bus.h"
#include "cpu/dynarec/dynarec_pentium.h"
#include "cpu/dynarec/dynarec_trace.h"

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/dynarec/code_buffer.h"

class HostEmitter;
struct CompilePlan;

// The five run loops, one per timing model: compiled code charges each
// instruction as its loop does, so a block belongs to the loop it was made for.
enum RunLoopKind : uint8_t {
    kLoopBasic = 0,
    kLoopBusTimed = 1,
    kLoopCycleTimed = 2,
    kLoopFullyTimed = 3,
    kLoopPentiumTimed = 4
};

// What the run loop hands a block run and reads back. Standard layout: the
// compiled code reaches the fields by offset.
struct DynarecRunRecord {
    uint32_t eip = 0;
    uint32_t eflags = 0;
    uint64_t cycles = 0;  // cycles of the run (out)
    uint64_t limit = 0;   // the run leaves once its cycles reach this (in)
    uint32_t count = 0;   // instructions completed (out)
    uint32_t exit_word = 0;
    uint32_t slice_base = 0;  // slice cycles at entry: slice_cycles = slice_base + cycles
    // The instruction being timed in a timed loop: the run's cycles before
    // it, its address and the offset of its memory operand as decoded
    // before it changed the registers that form it.
    uint32_t step_address = 0;
    uint64_t step_start = 0;
    uint32_t operand_offset = 0;
    // The waits of an access inside a fully timed run charged at once,
    // noted before the access and taken after it.
    uint32_t access_waits = 0;
    // The 486's count by the multiplier of a MUL or IMUL by a register or
    // memory value, noted before the multiply and taken by its charge.
    uint32_t multiplier_count = 0;
    // A fully timed run's accumulated waits below which its accesses stay
    // under the limit: (limit - step start) << 16, noted at its start.
    uint32_t access_budget = 0;
    // A fully timed run whose start filled the code lines its members would
    // fill (TimedRun::fill_mask): a bit for each line filled there, and the
    // tag each of those lines' slots held before, for the ways out that
    // must give back the lines their members did not reach.
    uint32_t fill_mask = 0;
    uint32_t fill_old[8] = {};
    // Where the last write of a block's instruction landed (host address),
    // kept over the timing model's charge of that instruction.
    uint64_t write_address = 0;
    // A repeated string instruction run inside the block faulted in an
    // element after its first: the run loop records it as its own step's.
    uint8_t report_exception = 0;
    // Set by the run loop: a block that ran to its end may go on into the
    // block its exit is linked to, under the checks the loop makes before
    // it enters a block (interrupts are its to take when this is set).
    uint8_t chain = 0;
    uint8_t stop_for_interrupts = 0;
    // A 486 straight run's first member's interlock cycle (0 or 1), noted
    // at its start for the leaves that store that member's step.
    uint8_t first_interlock = 0;
    // Operands of instructions whose status flags only an exit from the
    // block may read, kept for that exit (dynarec_flags.h): four slots of
    // two words.
    uint32_t flag_operands[8] = {};
    // The block that ran last (blocks entered through a patched exit say so
    // themselves), and the patchable jump of the exit it left through when
    // that jump leads nowhere yet or to a block that no longer starts there.
    uint32_t block = 0;
    uint64_t exit_site = 0;
    // The count at which a steady copy's passes stop (the begin routines
    // set it beside their memo's), where the copy reads it without a
    // pointer to the memo.
    uint32_t steady_end = 0;
    // The instruction count at the start of the Pentium run being taken at
    // once (PentiumRunMemo): an exit inside it settles the charges of the
    // instructions done since.
    uint32_t pentium_run_count = 0;
    // The start of its memo it is charged from (PentiumRunMemo::Start).
    const void* pentium_run_start = nullptr;
    // The x87 unit's TOP at the start of that run (its x87 members find
    // their registers from it).
    uint32_t x87_top = 0;
    // The wait for the x87 unit of the form being charged.
    uint32_t x87_wait = 0;
    // Chained entries gone through by patched jumps during this entry into
    // compiled code, counted where the entry is (an add to the record the
    // code already holds); the run loop adds them to native_transfers.
    uint64_t patched_entries = 0;
    // Set while the status flags a looping block's end left owed are still
    // owed from its flag slots after its jump back to its start
    // (dynarec_flags.h); its entry clears it.
    uint8_t loop_flags = 0;
    // Set while a CALL a Pentium run holds off writing the frame of went
    // the routine's way and pushed it after all (HostEmitter::CallTaken):
    // its RET, or an exit before it, then finds the frame written.
    uint8_t frame_pushed = 0;
    // Set once a looping block's check of its bytes on the next page held
    // in this entry into it (Dynarec::compile_next_page_mark); its entry
    // clears it.
    uint8_t next_page_checked = 0;
    // Set while a looping 486 run's pass that jumped back owes the state its
    // settle leaves (HostEmitter::TimedRun::settle_owed); the run's start
    // clears it.
    uint8_t timed_settle_owed = 0;
    // The EFLAGS bits any of which ends a run of linked blocks at a patched
    // entry: RF and TF, and IF when the run stops for interrupts (set from
    // stop_for_interrupts as a block is entered), so that the Pentium
    // and fully timed 486 loops' entries test them in one instruction
    // whichever way the run was started; every bit when chain is clear
    // (EFLAGS always holds bit 1), so that the same test tells that too,
    // `chain` staying as the run loop set it for the whole run. Until then
    // every bit, which can only send an entry back to the run loop.
    uint32_t chain_stop_flags = 0xFFFFFFFFu;
};

// A table of zero-filled anonymous memory: the host hands its pages out
// when they are first touched, so the large tables cost nothing until the
// blocks reach them. For records whose all-zero bytes are their empty state.
// Mapped directly rather than taken from calloc: once the C library has
// seen large blocks freed it serves tables of this size from its heap, and
// clears them there page by page, making every page resident at once.
template <typename T>
class ZeroTable {
public:
    ZeroTable() = default;
    ~ZeroTable() { CodeBuffer::UnmapZeroed(data_, bytes_); }
    ZeroTable(const ZeroTable&) = delete;
    ZeroTable& operator=(const ZeroTable&) = delete;
    bool Allocate(size_t count) {
        if (!data_) {
            data_ = static_cast<T*>(CodeBuffer::MapZeroed(count * sizeof(T)));
            if (data_) bytes_ = count * sizeof(T);
        }
        return data_ != nullptr;
    }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    // Makes it count records, all zero, none resident: a fresh mapping when
    // the count changed (none for 0), else its pages handed back. False
    // when the host had no mapping to give (the table is then empty).
    bool Reset(size_t count) {
        if (data_ && bytes_ == count * sizeof(T)) {
            CodeBuffer::DiscardPages(data_, (bytes_ + 4095) & ~size_t(4095));
            return true;
        }
        CodeBuffer::UnmapZeroed(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
        return count == 0 || Allocate(count);
    }
    // Hands the whole pages within records [first, first + count) back to
    // the host: those records read as zero again. The pages' count.
    uint32_t Discard(size_t first, size_t count) {
        if (!data_ || first * sizeof(T) >= bytes_) return 0;
        const size_t most = bytes_ / sizeof(T) - first;
        return CodeBuffer::DiscardPages(data_ + first, (count < most ? count : most) * sizeof(T));
    }

private:
    T* data_ = nullptr;
    size_t bytes_ = 0;
};

// What the Pentium charges for a loop block's instructions before its jump
// back, for one pairing record and interlock mask at its start (those
// charges depend on nothing else when none of them touches memory and less
// than a cycle of memory wait is carried): the sum and the record and mask
// after them, and the same for the jump back taken after them.
struct PentiumBlockMemo {
    uint32_t known;
    uint32_t pair_in;
    uint32_t interlock_in;
    uint32_t charge;
    uint32_t pair_out;
    uint32_t interlock_out;
    // The block's closing jump taken after them: its charge, the record
    // and mask after it, and whether those are pair_in and interlock_in
    // again (the next pass starts where this one did).
    uint32_t jump_charge;
    uint32_t pass_pair_out;
    uint32_t pass_interlock_out;
    uint32_t fixed;
    // Passes at such a fixed point run in the block's steady copy until the
    // count in the run record's steady_end (begun at steady_count with the
    // run's cycles at steady_cycles, per_pass instructions a pass).
    uint32_t steady_count;
    uint32_t steady_per_pass;
    uint64_t steady_cycles;
};

// What the fully timed 486 loop charges for one whole pass of a loop block
// of register forms closed by a short jump back to its start, for the
// prefetch backlog and interlock mask at its start: every instruction's
// charge is then a function of those alone (the code-fetch charges the
// timing facts remember, or code the modelled cache holds in lines already
// filled), its waiting cycles add up and are folded into the step only at
// the jump. Made by the block's entry for the state it finds; the compiled
// pass takes it while that state comes back. The 386 bus-timed loop keeps
// the same record: there a pass's charge is a function of the prefetch
// backlog alone (the interlock mask and execution count pass through).
struct TimedPassMemo {
    uint32_t backlog_in;
    uint32_t interlock_in;
    // The instructions before the jump: their steps and waits summed, the
    // state after them and the last one's step and execution count.
    uint32_t prefix_steps;
    uint32_t prefix_adds;
    uint32_t mid_backlog;
    uint32_t mid_interlock;
    uint32_t prefix_step;
    uint32_t prefix_base;
    // The closing jump taken: its step before the fold, its waits, its
    // execution count and the state after it.
    uint32_t jump_step;
    uint32_t jump_adds;
    uint32_t jump_base;
    uint32_t backlog_out;
    uint32_t interlock_out;
    // Passes run at the fixed point (out-state = in-state) whose charges are
    // taken together when they end: allowed by the fill (steady_ok), under
    // way (steady_on) from the run's count, cycles and wait fraction at their
    // start, stopping before the count steady_end; per_pass instructions.
    uint32_t steady_ok;
    uint32_t steady_on;
    uint32_t steady_count;
    uint32_t steady_end;
    uint32_t steady_wait;
    uint32_t per_pass;
    uint64_t steady_cycles;
    // The 386 loop's fill is a function of the prefetch backlog, interlock
    // mask and execution count it starts from, the block's start, the DRAM
    // row last opened and the fetch charges' stamp: the inputs it was last
    // made for (stamp 0: none) and its answer, so an entry that finds them
    // again takes the memo as it is.
    uint32_t fill_stamp;
    uint32_t fill_backlog;
    uint32_t fill_interlock;
    uint32_t fill_execution;
    uint32_t fill_linear;
    uint32_t fill_row;
    uint32_t fill_ok;
};

// The bits of ShortSegmentsOf that slow accesses alone set (each segment's
// kShortSegment and its bit in byte 7): the others are the segments' own.
constexpr uint64_t kSlowAccessShortBits = 0x3F00010101010101ull;

// The processor's short segments as one word (bytes as in
// Cpu::short_segments), against a block's needs.
inline uint64_t ShortSegmentsOf(const Cpu& cpu) {
    uint64_t v;
    std::memcpy(&v, cpu.short_segments, 8);
    return v;
}

struct DynarecBlock {
    const uint8_t* guest_ptr = nullptr;
    uint8_t* host_code = nullptr;
    uint32_t linear = 0;
    // The EIP it was made at: its code compares EIP with offsets counted
    // from there (a branch's fall-through, the jump back to its start), so
    // it runs only at that EIP, not at the same bytes through another code
    // segment base.
    uint32_t eip = 0;
    uint32_t hash_next = 0xFFFFFFFFu;
    uint32_t run_count = 0;
    uint32_t copy_offset = 0;
    uint32_t entry_first = 0;
    uint16_t length = 0;  // guest bytes of its instructions
    uint16_t span = 0;    // bytes from its start that must lie in the fetch window
    uint16_t instructions = 0;
    uint8_t default_size = 0;
    uint8_t status = 0;  // kCounting, kCompiled, kNotCompilable
    uint8_t invalidations = 0;
    // A block refused for what its bytes hold (its first opcode, or too few
    // instructions) keeps a copy of the bytes that decided it, `length` of
    // them at `copy_offset`: code loaded over it later is counted afresh.
    uint8_t refused_for_bytes = 0;
    uint8_t short_tries = 0;  // compilations found too few instructions
    // Made with paging off, its accesses taking that for granted (entered
    // only with CR0.PG clear), and reading RAM at Dynarec::direct_ram.
    uint8_t flat = 0;
    uint8_t direct = 0;
    // Its last instruction, or the one before a closing short jump, runs on
    // into the next page, or its last instructions lie on that page after
    // one ending at its own page's end: the block's bytes there, 0 when it
    // has none (its CrossingRecord follows the copy of its bytes). `length`
    // and `span` count the bytes on its own page alone.
    uint8_t crossing = 0;
    // The segments (bytes of Cpu::short_segments, a mask of them) whose
    // accesses it makes without testing their limits, and byte 6 when its
    // stack accesses take the stack to be 16 bits wide: entered only while
    // those bytes are zero.
    uint64_t segment_needs = 0;
    // Those of segment_needs its own accesses do not take for granted but
    // its links out do (Compile), and whether it was once refused for them
    // (made anew without them).
    uint64_t lent_needs = 0;
    uint8_t own_needs_only = 0;
    // Exits linked to the blocks that ran after them (block index + 1, 0
    // when unlinked): slot 0 for the fall-through past the block's last
    // byte, slot 1 for any other target, whose linear address is kept.
    // A link is only a guess: the successor is proven as any block entry
    // is before it runs.
    uint32_t successor[2] = {0, 0};
    uint32_t successor_linear = 0;
    // Where a patched exit of another block enters it (checks first, then
    // host_code), and its patched jumps in and out (link index + 1, 0 none).
    uint8_t* chain_entry = nullptr;
    // The entry past the checks of state that only instructions run
    // through the interpreter or its routines change (the slow-path, REP,
    // shadow, halt and shutdown flags, the bus's recheck and layout), and
    // whether this block's own exits may be patched to lead there: it runs
    // nothing that changes that state.
    uint8_t* settled_entry = nullptr;
    uint8_t keeps_entry_state = 0;
    // Whether its exits may lead to a settled entry though it does not keep
    // the entry's state: besides what keeps_entry_state allows, it loads
    // only data segments outside protected mode (POP ES, LDS, MOV ES,AX
    // with its shadow closed inside the block, ...), which
    // change none of the state that entry skips and shorten no segment's
    // limit (in the fully timed 486 loop its links lead on to inherited
    // entries as keeps_entry_state's do). Outside the Pentium loop; set
    // wherever keeps_entry_state is.
    uint8_t keeps_run_state = 0;
    // The full entry past its test of EIP, and whether this block's own
    // exits may be patched to lead there (as to the settled entry): it
    // changes no code segment base, so a successor made at the base it was
    // made at is reached at the EIP that successor was made at when its
    // linear address is that successor's.
    uint8_t* known_eip_entry = nullptr;
    uint8_t keeps_code_base = 0;
    // Immediates its code reads from its guest bytes when it runs (code that
    // rewrites them): after the copy of its bytes (at copy_offset plus
    // `length` rounded up to 4) a mask as long, 0 for a byte no comparison
    // of the bytes looks at, FFh for the others (Dynarec::BytesCurrent).
    uint8_t live_immediates = 0;
    // Its instructions are not all in the order of their bytes (it goes on
    // through a CALL into the routine and back): `length` spans them all.
    uint8_t joined = 0;
    // Bytes of it before its entry (a routine it goes on into that lies
    // below the CALL, on the same page): its bytes, `length` of them and
    // its copy, start that many before guest_ptr; `span` counts from the
    // entry. 0 for every other block.
    uint8_t below = 0;
    // Some of its bytes are none of its instructions' (those between such a
    // routine and the CALL, often data): the mask after its copy (as for
    // live immediates) leaves them out of the comparisons of its bytes.
    uint8_t gaps = 0;
    // Its record of exit counts (index + 1, 0 none): it counts which way its
    // conditional jumps go (dynarec_trace.h).
    uint16_t exit_counts = 0;
    // Set whenever it is entered (by the run loop or a chained entry) and
    // cleared by each sweep of cold blocks (Dynarec::DropColdBlocks).
    uint8_t ran = 0;
    // Past those checks and the ones of what the block itself needs (its
    // map, paging off, its segments' limits), for exits of blocks that keep
    // the entry's state and were entered needing all of that too.
    uint8_t* inherited_entry = nullptr;
    // The inherited entry past its tests of the linear address and the code
    // size, for computed exits that found the block in the table of chained
    // entries at its address and base and hold what it needs.
    uint8_t* past_target_entry = nullptr;
    // Its patchable jumps that always leave at one EIP (a 486 timed run's
    // taken jumps; in the Pentium loop a run's taken jumps and the last
    // exit's jumps for the fall-through and a relative jump's target), as
    // offsets from chain_entry, 0 past the last: linked to a block made at
    // that EIP with the same code size they lead past its tests of both,
    // which that EIP and the code base this block keeps prove.
    static constexpr unsigned kKnownTargetSites = 8;
    uint16_t known_target_sites[kKnownTargetSites] = {};
    // That entry past its test of the cycles carried over (the Pentium
    // loop's; null where the entry makes that test elsewhere).
    uint8_t* past_carried_entry = nullptr;
    // That entry past its tests of the fetch window too, for those jumps
    // from a block that ran from the window over the same page and whose
    // bytes there end at or after this block's (PatchExit); and the same
    // past one test of CS's limit, for such jumps from a block ending
    // before this one's last byte (null where there is none).
    uint8_t* past_window_entry = nullptr;
    uint8_t* past_limit_entry = nullptr;
    // That entry's in-line refill of the fetch window past its tests of EIP
    // and paging, for those jumps from a block that ran from the window over
    // another page (so that EIP lies past it), and past its test of CS's
    // limit too where the jumping block's last byte lies at or past this
    // block's page's last byte (null where there is none).
    uint8_t* past_refill_limit_entry = nullptr;
    uint8_t* past_refill_entry = nullptr;
    uint32_t links_in = 0;
    uint32_t links_out = 0;
};

// The first of block b's bytes: its entry's, or the lowest of a routine it
// goes on into below that.
inline const uint8_t* BlockBytes(const DynarecBlock& b) { return b.guest_ptr - b.below; }

// What a block with bytes on the next page knows of that page: its linear
// address, the host memory the fetch found it in when the block was made,
// and the block's bytes there (an instruction's running on into it and a
// closing short jump's after it, or the instructions that lie wholly there).
// The block runs the first instruction with bytes there only while a fetch
// would take those bytes from there (Dynarec::CrossingCheck).
struct CrossingRecord {
    const uint8_t* host = nullptr;  // the page's first byte
    uint32_t linear = 0;            // the page's linear address
    uint8_t length = 0;             // the block's bytes from that instruction on
    uint8_t bytes = 0;              // the block's bytes on that page
    uint8_t tail[126] = {};
};

// Decodes the instruction at code (available bytes of the fetch window
// there; at is its EIP) for a block by the translator `ask` (the table's
// column for its opcode, BlockTranslator in instruction_properties.h), or
// as one the block runs through the interpreter when that translator
// declines it, into e: the translator that took it in path. False when
// the block ends before it. The decoded-instruction cache's entries are not
// looked at (kCachedForm takes none here).
bool DecodeBlockForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, BlockTranslator ask,
                     DecodeCacheEntry& e, BlockTranslator* path);

class Dynarec {
public:
    static constexpr uint8_t kCounting = 0;
    static constexpr uint8_t kCompiled = 1;
    static constexpr uint8_t kNotCompilable = 2;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kMaxBlocks = 65536;
    static constexpr uint32_t kHashBuckets = 16384;
    static constexpr uint32_t kMaxEntries = 262144;
    static constexpr uint32_t kCopyBytes = 4u << 20;
    static constexpr uint32_t kBlockWindow = 65536;     // most host bytes one block may take
    static constexpr uint32_t kCompilesPerFrame = 500;  // new blocks per frame
    // A block outside RAM rewritten this often stays interpreted; in RAM,
    // its page backs off after this many changed blocks in one decay period.
    static constexpr uint32_t kMaxInvalidations = 16;
    static constexpr uint32_t kMaxBackoffLevel = 7;
    static constexpr uint32_t kMaxBlockBytes = 256;     // guest bytes of one block
    static constexpr uint32_t kMaxBlockCycles = 61440;  // base cycles of one block
    // Exit words of a block run.
    static constexpr uint32_t kExitEnd = 0;     // ran to its end or to the run's cycle limit
    static constexpr uint32_t kExitNotRun = 1;  // the instruction at EIP is left to the ordinary dispatch
    // The last instruction run went through the ordinary dispatch and left
    // what follows it to the run loop (a transfer, a fault, an interrupt
    // window, a stop, a changed mode or code).
    static constexpr uint32_t kExitAfterStep = 2;

    Dynarec() = default;
    ~Dynarec() { ClosePerfMap(); }
    Dynarec(const Dynarec&) = delete;
    Dynarec& operator=(const Dynarec&) = delete;

    // Switches compiled code on or off; the answer is `enabled`. The first
    // successful switch-on takes the code buffer and the tables; when the
    // host refuses executable memory the recompiler becomes unavailable
    // for good and the line "Dynarec unavailable, the CPU runs in the
    // interpreter" is logged once. Switching on twice keeps the blocks;
    // switching off drops them.
    bool Enable(bool on);
    // Drops every block; the trampolines stay.
    void Flush();
    // The compile budget starts again and the pages' back-off counters
    // decay (the machine calls it once per frame).
    void NewFrame() {
        compile_budget = kCompilesPerFrame;
        DecayPageCounters();
        if (++frames_since_sweep_ >= cold_frames) DropColdBlocks();
        WeighExitCounts();
    }
    // Blocks not entered for cold_frames frames (a few seconds of the
    // guest's time) are dropped, their code and entries handed back as
    // any dropped block's: most code a machine compiles runs for a while
    // and never again (the firmware's start, a program's loader), yet it
    // would hold its share of the code buffer until the next flush. Code
    // that comes back is counted and made again. 0: never.
    uint32_t cold_frames = 128;
    void DropColdBlocks();
    uint64_t cold_blocks_dropped = 0;

    // Back-off of RAM pages whose code keeps changing. A block is proven
    // against its bytes whenever it is entered, so a write costs nothing
    // until then; what a page whose code is rewritten again and again
    // costs is compiling its blocks again. After kMaxInvalidations blocks
    // of a page were found changed in one decay period (a frame: NewFrame
    // ends it), nothing on the page
    // is compiled or run compiled for 8 << level decay periods (level 0-7,
    // one higher after each back-off); after 8 << level calm periods with
    // blocks on the page and no changes the level falls by one. The tables
    // cover the machine's RAM and are made anew when the memory layout
    // changes, which drops every block; a flush keeps them. The table is
    // zero-filled memory: only the pages of its records that code ran from
    // with a block compiled, a change or a back-off are resident, however
    // large the RAM.
    struct PageState {
        uint16_t backoff;       // decay periods left in back-off
        uint16_t calm;          // calm periods at the current level
        uint16_t blocks;        // blocks compiled on the page since the last flush
        uint8_t invalidations;  // changed blocks found in this period
        uint8_t level;
        uint8_t active;  // listed in active_pages
    };
    ZeroTable<PageState> pages;
    std::vector<uint32_t> active_pages;
    const uint8_t* ram_base = nullptr;
    uint32_t ram_pages = 0;
    uint32_t layout_generation = 0;
    // Rebuilds the page tables (and flushes) when the bus's layout changed.
    void FlushIfMapChanged(const Cpu& cpu);
    void DecayPageCounters();
    void BackOffPage(uint32_t page);
    // The RAM page of a host pointer into guest code, or kNone.
    uint32_t RamPage(const uint8_t* p) const {
        if (!ram_base || p < ram_base) return kNone;
        const uint64_t page = uint64_t(p - ram_base) >> 12;
        return page < ram_pages ? uint32_t(page) : kNone;
    }
    // The RAM page a block's bytes were taken from, where its linear page's
    // first byte lies at that RAM page's first byte (else kNone): two blocks
    // on one linear page with the same one were made from the same bytes.
    uint32_t WindowPage(const DynarecBlock& b) const {
        const uint8_t* const start = b.guest_ptr - (b.linear & 0xFFFu);
        const uint32_t page = RamPage(start);
        return page != kNone && start == ram_base + uint64_t(page) * 4096u ? page : kNone;
    }

    // Runs the compiled block at the processor's EIP: false when there is
    // none that may run (the execution is counted toward compiling one when
    // count is set). The run loop has made sure that no interrupt, shadow,
    // debugger check or device recheck is waiting. Blocks are made for one
    // run loop; another loop's first run drops them all.
    bool RunBlock(Cpu& cpu, DynarecRunRecord& run, bool count, RunLoopKind loop);

    // The weights of an arrival toward the threshold: control arrived by a
    // transfer (or a block ended), or a run went on in sequence where the
    // run before it stopped. Slices end anywhere in a loop, and a block made
    // where one ended serves only the runs that start there, each for the
    // rest of a pass: such places are made blocks of at eight times the
    // count, where they are taken up again that often.
    static constexpr uint32_t kArrival = 8;
    static constexpr uint32_t kResumedArrival = 1;
    // The weight of a run's start where the run before it stopped (tests
    // that want blocks wherever slices end, as a threshold of one wants them
    // wherever control arrives, give it kArrival).
    uint32_t resumed_arrival = kResumedArrival;
    // Before RunBlock, inline in the run loops: whether a block at the
    // processor's CS:EIP may run or is due to be compiled. Most positions
    // have no compiled block: a bit per slot of linear addresses tells, and
    // arrivals are counted per slot with their weight until they reach the
    // threshold, before any block record is looked up.
    bool Ready(const Cpu& cpu, uint32_t weight) {
        const uint32_t slot = Slot(cpu.seg[SEG_CS].base + cpu.eip);
        arrived_ = false;
        if (compiled_slots[slot >> 6] >> (slot & 63) & 1) return true;
        arrivals[slot] = uint16_t(arrivals[slot] + weight);
        if (arrivals[slot] < uint64_t(compile_threshold) * kArrival) return false;
        arrivals[slot] = 0;
        arrived_ = true;
        return true;
    }
    // The same for a repeated string instruction taken up again after a
    // slice ended in it (StringResumesInBlock): each time stands for a
    // slice's worth of its elements, so its block is made at once.
    bool ReadyToResume(const Cpu& cpu) {
        const uint32_t slot = Slot(cpu.seg[SEG_CS].base + cpu.eip);
        arrived_ = !(compiled_slots[slot >> 6] >> (slot & 63) & 1);
        return true;
    }
    // For a taken jump inside the loop's cached path: false when the target
    // has no compiled block and this arrival does not reach the threshold,
    // which it then counts, so the cached path may go on.
    bool WantsJumpTarget(uint32_t linear) {
        const uint32_t slot = Slot(linear);
        if ((compiled_slots[slot >> 6] >> (slot & 63) & 1) ||
            arrivals[slot] + uint64_t(kArrival) >= uint64_t(compile_threshold) * kArrival)
            return true;
        arrivals[slot] = uint16_t(arrivals[slot] + kArrival);
        return false;
    }

    DynarecBlock* FindBlock(const Cpu& cpu);

    uint8_t enabled = 0;
    uint8_t unavailable = 0;
    // Arrivals at a position before its block is compiled. Compiling one
    // guest instruction costs the host tens of thousands of instructions
    // (the timed loops' charges are emitted in line), while each run of it
    // compiled saves tens: most positions a boot reaches a few dozen times
    // never earn that back, and code that loops passes the count at once.
    uint32_t compile_threshold = 64;
    // The linear address at which the run loop's last run stopped; a run
    // that starts there again arrives in sequence (resumed_arrival).
    uint32_t run_end_linear = 0xFFFFFFFFu;
    uint32_t max_instructions = 64;
    // Fewer translated instructions than this are left to the run loop's
    // own paths, which run them as fast, unless they loop back to their
    // start (instructions the block runs through the interpreter gain
    // nothing from it and do not count).
    uint32_t min_instructions = 4;
    // The same for the Pentium loop, whose own path charges each instruction
    // through the pairing accounting: one translated instruction already
    // runs faster in a block (the lower of the two holds there).
    uint32_t pentium_min_instructions = 1;
    // The same for the fully timed 486 loop, whose cached path pays a call
    // and a check of each entry for every stretch between blocks: one
    // translated instruction already runs cheaper in a block.
    uint32_t full486_min_instructions = 1;
    // The same for the 386 loop, whose cached path charges each instruction
    // through the bus model from its facts while compiled code takes most
    // charges in line from the last one (dynarec_charge_bus.h).
    uint32_t bus386_min_instructions = 1;
    uint32_t compile_budget = kCompilesPerFrame;
    // The base cycles one block may hold (kMaxBlockCycles; lower only in
    // tests: 64 instructions of the translated forms cannot reach it).
    uint32_t max_block_cycles = kMaxBlockCycles;
    RunLoopKind loop = kLoopBasic;  // the run loop the blocks were made for

    CodeBuffer code;
    uint8_t* trampoline_enter = nullptr;
    uint8_t* trampoline_exit = nullptr;
    uint32_t trampoline_size = 0;
    uint32_t code_used = 0;

    ZeroTable<DynarecBlock> blocks;
    uint32_t block_count = 0;
    std::vector<uint32_t> hash_heads;
    // The blocks found last, direct-mapped by linear address: small enough
    // to stay in the host's caches, where the hash heads and block records
    // (looked up at every control transfer) would miss.
    struct RecentBlock {
        const uint8_t* guest_ptr;
        uint32_t linear;
        uint32_t index;  // block index, default size in the top byte
        uint32_t eip;    // the block's, kept here so a hit reads no block
    };
    static constexpr uint32_t kRecentSlots = 2048;
    std::vector<RecentBlock> recent;
    // The chained entries of blocks other exits were linked to, by their
    // linear address: a patched exit whose jump leads to another block than
    // the one at EIP now (a return to another caller, a jump through a
    // table) finds the right one here from that block's entry, without the
    // run loop's lookup. Only a guess as a patched jump is: the entry it
    // leads to makes every check of its own. A slot is cleared with its
    // block; a flush clears them all.
    // The exits of transfers to computed targets (a RET, a jump through a
    // table) look their target up here themselves before any patched jump,
    // and go into the settled entry when they keep the entry's state.
    struct IndirectTarget {
        uint32_t linear;
        // The code segment base it was made with: an exit goes into the
        // settled entry, which leaves EIP untested, only from a block made
        // with the same base (compared with the address as one word).
        uint32_t cs_base;
        uint8_t* entry;    // its chained entry, null when the slot is empty
        uint8_t* settled;  // its settled entry
        uint32_t index;    // block index
        // The RAM page the block's bytes were taken from, for an exit from a
        // block that ran from the fetch window over that same page (paging
        // off): kNone unless past_window serves such an exit.
        uint32_t window_page = kNone;
        // Its entry past its own address and code size (held_key says what
        // the block needs at its entry besides the run's state).
        uint8_t* past_target;
        // Its entry past its tests of the fetch window as well, for an exit
        // that proved the window over the block's page holds it whole.
        uint8_t* past_window;
        // Its entry past past_target's test of the cycles the Pentium's
        // accounting carries over as well, for an exit whose block cannot
        // have left any (past_target itself when the entry has no such
        // test).
        uint8_t* past_carried;
        // What the block needs at its entry besides the run's state (kNeeds*
        // bits) and its segments' mask (DynarecBlock::segment_needs) in one
        // word (HeldKey), for an exit's single test of both: kNeverHeld in an
        // empty slot and in one without past_target.
        uint64_t held_key = kNeverHeld;
    };
    // What a slot's block needs (in its held key): paging off, the bus's
    // map as it reads RAM directly, a 16-bit or a 32-bit code segment; an
    // exit holding only some of them finds bits outside its own.
    static constexpr uint8_t kNeedsFlat = 1, kNeedsDirect = 2, kNeedsCode16 = 4, kNeedsCode32 = 8, kNeedsAll = 0xFF;
    // The bits DynarecBlock::segment_needs may have (two in each of the
    // first six bytes, the stack's byte, six above it); the needs go into
    // bits 2-5 beside them.
    static constexpr uint64_t kSegmentNeedBits = 0x3FFF030303030303ull, kNeverHeld = 1ull << 63;
    static_assert((kSegmentNeedBits & (0x3Cull | kNeverHeld)) == 0, "the held key's parts overlap");
    static uint64_t HeldKey(uint64_t segment_needs, uint8_t needs) {
        return segment_needs | (needs == kNeedsAll ? kNeverHeld : uint64_t(needs & 0xF) << 2);
    }
    // What an exit holding those needs and segments tests a slot's key
    // with: the segments it does not hold, the needs it does not, and
    // kNeverHeld.
    static uint64_t UnheldKey(uint64_t segment_needs, uint8_t needs) {
        return (~segment_needs & kSegmentNeedBits) | (uint64_t(~needs & 0xF) << 2) | kNeverHeld;
    }
    static_assert(sizeof(IndirectTarget) == 64 && offsetof(IndirectTarget, cs_base) == 4 &&
                      offsetof(IndirectTarget, entry) == 8 && offsetof(IndirectTarget, settled) == 16 &&
                      offsetof(IndirectTarget, window_page) == 28 && offsetof(IndirectTarget, past_target) == 32 &&
                      offsetof(IndirectTarget, past_window) == 40 && offsetof(IndirectTarget, past_carried) == 48 &&
                      offsetof(IndirectTarget, held_key) == 56,
                  "the compiled entries and exits read it");
    static constexpr uint32_t kIndirectSlots = 4096;
    static uint32_t IndirectSlot(uint32_t linear) { return (linear ^ (linear >> 12)) & (kIndirectSlots - 1); }
    std::vector<IndirectTarget> indirect_targets;
    // The guesses of the slots computed exits find their targets in, and of
    // the entries they go into (HostEmitter::ExitComputed): a table of
    // HostEmitter::kGuessSlots of each for
    // each JMP through memory that closes a Pentium run, handed out in turn
    // from a pool below 2 GiB, where the exit reads them by a 32-bit
    // displacement (none where the host has no room there). An exit only
    // takes the slot a guess names where that slot holds its target, and
    // the entry where it is the slot's, so exits that come to share a table,
    // or a guess left from before a flush, cost at most the hash worked out
    // and the entry read again.
    struct GuessRelease {
        void operator()(uint32_t* slots) const;
    };
    static constexpr uint32_t kGuessTables = 64;
    std::unique_ptr<uint32_t, GuessRelease> guess_pool;
    uint32_t guess_next = 0;
    bool guess_pool_refused = false;
    uint32_t* NextGuessTable();
    uint64_t guessed_exits_compiled = 0;  // computed exits emitted with a guess
    bool guesses_enabled = true;          // off: no guesses (for measurements and tests)
    // Component counts of transfer targets by EIP, for a transfer whose own
    // entry keeps the count of another target (a RET back to one of many
    // callers): each holds for the 16 bytes it was counted from, with the
    // code size and the processor class (the key) it was counted with.
    struct TargetCount {
        uint64_t bytes[2];
        uint32_t eip;
        uint8_t components;  // 0: none
        uint8_t key;
    };
    static_assert(sizeof(TargetCount) == 24 && offsetof(TargetCount, eip) == 16 &&
                      offsetof(TargetCount, components) == 20 && offsetof(TargetCount, key) == 21,
                  "the compiled returns read it");
    static constexpr uint32_t kTargetCounts = 256;
    static uint32_t TargetCountSlot(uint32_t eip) { return (eip ^ (eip >> 8)) & (kTargetCounts - 1); }
    static uint8_t TargetCountKey(const Cpu& c) {
        return uint8_t(((c.seg[SEG_CS].attributes & SEGA_BIG) ? 1u : 0u) |
                       unsigned(ProcessorClassOf(c.is486, c.model_has_pentium)) << 1);
    }
    // The count kept for the 16 bytes at target (0: none), and keeping one.
    uint8_t KnownTargetCount(const Cpu& c, uint32_t target, const uint64_t* bytes) const {
        const TargetCount& k = target_counts[TargetCountSlot(target)];
        return k.eip == target && k.bytes[0] == bytes[0] && k.bytes[1] == bytes[1] && k.key == TargetCountKey(c)
                   ? k.components
                   : 0;
    }
    void KeepTargetCount(const Cpu& c, uint32_t target, const uint64_t* bytes, uint8_t components) {
        target_counts[TargetCountSlot(target)] = {{bytes[0], bytes[1]}, target, components, TargetCountKey(c)};
    }
    TargetCount target_counts[kTargetCounts] = {};
    // Per slot of linear addresses: whether a block there was compiled since
    // the last flush, and the arrivals counted toward compiling one.
    static constexpr uint32_t kSlots = 16384;
    static uint32_t Slot(uint32_t linear) { return (linear ^ (linear >> 14)) & (kSlots - 1); }
    std::vector<uint64_t> compiled_slots;
    std::vector<uint16_t> arrivals;
    ZeroTable<uint8_t> code_copies;
    uint32_t code_copies_used = 0;
    ZeroTable<DecodeCacheEntry> entries;
    ZeroTable<PentiumBlockMemo> pentium_memos;  // per block
    ZeroTable<TimedPassMemo> timed_memos;       // per block
    // Per entry, for the 386 and 486 loops: the timing facts with which the
    // loop's cached path charges the instruction (kind 0: charged by the
    // ordinary timing models).
    ZeroTable<DecodeTimingFacts> entry_facts;
    // Per entry: the translator that took it (a BlockTranslator), which
    // emits it.
    ZeroTable<uint8_t> entry_paths;
    // Per entry: what the out-of-line charge asks of its form at every run,
    // worked out when the block is made (kFormOrdinary, kFormKeepsOperand).
    static constexpr uint8_t kFormOrdinary = 1;      // the ordinary dispatch's form: its state is set up
    static constexpr uint8_t kFormKeepsOperand = 2;  // leaves the operand address before it
    static constexpr uint8_t kFormFarTransfer = 4;   // leaves instr_cs_base at the CS it was fetched through
    // Runs on into the next page: the block's last instruction, or the one
    // before a closing short jump that lies wholly on that page.
    static constexpr uint8_t kFormCrossesPage = 8;
    // The first of the instructions that lie wholly on the next page, after
    // one that ends at its own page's end: the block's bytes there are
    // checked before it, as before one running on into that page.
    static constexpr uint8_t kFormOpensNextPage = 16;
    // Lies wholly on the next page (its in-line charge and a run holding it
    // price its fetch by that page's kind and lines, as a block begun there
    // would).
    static constexpr uint8_t kFormOnNextPage = 32;
    ZeroTable<uint8_t> entry_forms;
    // Per entry: the folded Pentium charge of a control form.
    ZeroTable<PentiumControlFacts> pentium_controls;
    // Per straight run of Pentium forms in a block of the Pentium loop, and
    // per straight run of register forms in a 386 loop block: the run's
    // charges, taken at once. The memos are handed out one after another
    // to the runs made since the last flush (the memory held follows the
    // runs compiled, not the entries); the compiled code finds its own.
    ZeroTable<PentiumRunMemo> pentium_runs;
    ZeroTable<BusRunMemo> bus_runs;
    // Per entry of a 386 loop block: its last whole charge (BusChargeMemo).
    ZeroTable<BusChargeMemo> bus_charges;
    uint32_t pentium_runs_used = 0;
    uint32_t bus_runs_used = 0;
    PentiumRunMemo& NextPentiumRunMemo() { return pentium_runs[pentium_runs_used++]; }
    BusRunMemo& NextBusRunMemo() { return bus_runs[bus_runs_used++]; }
    // Per straight run of a fully timed 486 block: the stamp its start's
    // checks of the code's page kinds and plain RAM waits last held at
    // (Cpu::run_checks_stamp; 0, which it never is, until then). Handed
    // out as the run memos are.
    ZeroTable<uint64_t> run_check_slots;
    uint32_t run_check_slots_used = 0;
    uint64_t* NextRunCheckSlot() {
        uint64_t& slot = run_check_slots[run_check_slots_used++];
        slot = 0;
        return &slot;
    }
    bool charge_bus_runs = true;           // off: each charged by itself (for measurements)
    bool steady_copies = true;             // off: steady passes run in the quick body (for measurements)
    uint64_t bus_runs_compiled = 0;        // such runs in compiled blocks
    uint64_t bus_run_own_members = 0;      // forms the block decodes itself in them
    uint64_t bus_run_leads = 0;            // reads leading them
    uint64_t bus_run_write_leads = 0;      // of those, read-modify-writes
    uint64_t bus_run_crossings = 0;        // forms across a page's end in them
    bool bus_run_leads_on = true;          // off: runs of register forms alone (for measurements)
    uint64_t pentium_controls_folded = 0;  // control forms compiled with that charge
    uint64_t pentium_fixed_folded = 0;     // other forms compiled with a charge from fixed facts
    uint64_t pentium_crossing_folded = 0;  // forms running on into the next page charged from pairing facts
    // Pentium blocks whose closing jump back to their start lies on the next
    // page, after a register form running on into it.
    uint64_t pentium_closings_across_page = 0;
    // The same in the 486 loops.
    uint64_t closings_across_page_486 = 0;
    uint64_t closings_across_page_386 = 0;  // and in the 386 loop
    // Blocks compiled whose last instructions lie wholly on the next page
    // after one ending at their own page's end.
    uint64_t blocks_onto_next_page = 0;
    // Blocks whose register form running on into the next page is followed
    // there by more forms than a closing jump.
    uint64_t blocks_on_past_crossing = 0;
    // Pentium and 486 blocks that go on through a near CALL into its routine and,
    // after the routine's RET, at the return address (follow_calls off: a
    // CALL and a RET end the block, and so does a short JMP back to a
    // dispatch below the block, for measurements).
    uint64_t blocks_through_calls = 0;
    bool follow_calls = true;
    // Pentium blocks made to go on at the target of a conditional
    // jump their counts found taken on most passes (dynarec_trace.h), and
    // those that counted their exits. follow_jumps off: no counts, no such
    // blocks (for measurements).
    uint64_t blocks_along_jumps = 0;
    // Pentium blocks that go on after an inner loop closed by a conditional
    // jump back to their start (Dynarec::ClosesInnerLoop).
    uint64_t blocks_with_inner_loops = 0;
    // Of those, the blocks that go on past a further conditional jump back
    // to their start after the loop, taken a way out
    // (Dynarec::RunsOnPastJumpBack); run_on_past_jump_back off: none.
    uint64_t blocks_on_past_jump_back = 0;
    bool run_on_past_jump_back = true;
    // Pentium loop blocks that end in a copy of the instructions from their
    // forward jump's target to their closing jump (Dynarec::TailCopyJoin),
    // and of those the ones whose jump goes on in the copy when taken.
    // copy_tails off: no such blocks (for measurements).
    uint64_t blocks_with_tail_copies = 0;
    uint64_t tail_copies_taken_on = 0;
    bool copy_tails = true;
    // Of those, the blocks whose owed flags go round the loop from both
    // closing jumps (PlanTailCopyFlags); tail_copy_flags off: none.
    uint64_t tail_copies_carrying_flags = 0;
    bool tail_copy_flags = true;
    // Of those, the blocks whose copy's closing jump goes on into the first
    // run's way without charges through its link to that run's memo
    // (HostEmitter::PentiumRunClose's into_first); tail_copy_links off: none.
    uint64_t tail_copies_linked_back = 0;
    bool tail_copy_links = true;
    // Of those, the blocks whose inner loop is one run closed by its jump,
    // the jump's way not taken going straight on after the loop, past the
    // tests of EIP the way back there makes (HostEmitter::PentiumRunClose).
    uint64_t inner_loop_runs_straight_on = 0;
    // Blocks whose end leaves status flags owed across its jump back to
    // its start (the exits there recompute them while the loop goes round).
    uint64_t loop_flag_blocks = 0;
    // Of those, the blocks going on after an inner loop whose closing jump
    // leaves them owed (Dynarec::ClosesInnerLoop).
    uint64_t inner_loop_flag_blocks = 0;
    // Of those, the Pentium blocks whose end jumps back to the start as
    // well, owing every flag there and clearing the mark on its way back
    // (BlockFlagPlan::end_clears_mark); inner_end_clears off: none, the
    // inner loop's closing jump then reads every flag in such a block.
    uint64_t inner_loop_end_clear_blocks = 0;
    bool inner_end_clears = true;
    // Whether a block gone on past a further jump back to its start
    // (Dynarec::RunsOnPastJumpBack) carries its inner loop's flags round as
    // well: that jump's taken way leaves for the entry, which clears the
    // mark. Off: the inner loop's closing jump reads every flag there.
    bool jump_back_carries = true;
    uint64_t blocks_counting_exits = 0;
    uint64_t exit_counts_weighed = 0;  // records weighed (each makes its block again)
    bool follow_jumps = true;
    // Passes a block counts before its counts are weighed.
    uint32_t weigh_passes = 512;
    // Weighs the exit counts of the blocks that made weigh_passes passes
    // since they were made (or last weighed): each whose counts decide a
    // jump is dropped, to be made again along the jumps taken on at least 7
    // in 8 of its passes. NewFrame calls it.
    void WeighExitCounts();
    uint64_t pentium_runs_compiled = 0;  // straight runs of Pentium forms charged at once
    uint64_t pentium_run_branches = 0;   // conditional jumps such runs go on past when not taken
    uint64_t pentium_run_x87 = 0;        // x87 forms in such runs
    uint64_t pentium_run_loops = 0;      // LOOP forms closing such runs
    uint64_t pentium_run_segments = 0;   // segment loads and stores, PUSH Sreg, in such runs
    uint64_t pentium_run_calls = 0;      // CALLs and RETs ending such runs and their blocks
    uint64_t pentium_runs_closed = 0;    // such runs that take their block's closing jump
    // Of those, the runs whose jump back takes its step start from the
    // cycles register with an own form among their members.
    uint64_t pentium_run_closes_own_step_in_cycles = 0;
    // Of their conditional jumps, the near ones, charged from their facts.
    uint64_t pentium_run_near_branches = 0;
    // JMPs through a register or memory ending such runs and their blocks.
    uint64_t pentium_run_jumps_through = 0;
    // Of those, the runs whose settle takes the step start from the cycles
    // register (no member before the JMP moved it).
    uint64_t pentium_run_jumps_through_step_in_cycles = 0;
    // Of those, the runs whose settle notes no step start before the JMP
    // (the block's exit follows, and nothing reads the note before the next
    // block notes its own).
    uint64_t pentium_run_jumps_through_unnoted = 0;
    // Of those, the runs that span their whole block and go on from the
    // closing jump back to their start past the compare of the memo's starts.
    uint64_t pentium_run_loop_backs = 0;
    // Of those, the runs whose exits alone read the pairing record, mask,
    // slice count and cycles: the way without charges keeps none of them.
    uint64_t pentium_run_settled_loop_backs = 0;
    // Of those, the runs holding guest registers in host registers.
    uint64_t pentium_runs_holding_registers = 0;
    // The guest registers (bit r) any of those held.
    uint8_t pentium_run_held_registers = 0;
    // The fully timed 486 runs holding guest registers in host registers
    // (HostEmitter::HoldTimedRunRegisters), and the registers (bit r) they held.
    uint64_t timed_runs_holding_registers = 0;
    uint8_t timed_run_held_registers = 0;
    // Of the runs looping back to their start, those whose first member, a
    // MOVS, stores its constant notes on the way in from the run's start
    // only (HostEmitter::LoopKeepsStringNotes).
    uint64_t pentium_run_loops_keeping_string_notes = 0;
    // Of the jumps Pentium runs hold, those they go on past when taken (the
    // block goes on at their targets). runs_along_jumps off: such a jump
    // ends the run before it and the next one starts after it (for
    // measurements).
    uint64_t pentium_run_along_branches = 0;
    bool runs_along_jumps = true;
    // Straight runs of register forms (with short conditional jumps not
    // taken) in fully timed 486 loop blocks charged at once (off: each
    // charged by itself, for measurements).
    bool timed_runs = true;
    // A dispatch's run after a handler's run that ended in the JMP back to
    // it starts without the checks the two starts share, on the way in line
    // (off: every run starts with all of them, for measurements).
    bool timed_runs_onward = true;
    uint64_t timed_run_onward_starts = 0;  // runs started that way
    // A run's start whose code is timed by its place in plain RAM takes its
    // checks of the code's page kinds and plain RAM waits for found while
    // Cpu::run_checks_stamp is where its last ones noted it, and compares
    // only its lines (off: every start makes them all, for measurements).
    bool timed_run_stamps = true;
    uint64_t timed_run_stamped_starts = 0;  // runs started that way
    // Runs whose starts fill the code lines they find missing themselves.
    uint64_t timed_run_filling_starts = 0;
    // The handler's run's settle leaves the JMP's state (its mask and
    // count, EIP, the target's count and its check's notes) to the ways
    // that find the processor as the JMP left it, which the dispatch's run
    // stores over (off: stored at the JMP, for measurements).
    bool timed_runs_onward_owed = true;
    uint64_t timed_run_onward_owed_starts = 0;  // of those, runs entered owing that state
    uint64_t timed_runs_compiled = 0;
    uint64_t timed_run_accesses_compiled = 0;  // members of those runs that access memory
    uint64_t timed_run_operands_kept = 0;      // of those, members whose access took the operand their check kept
    uint64_t timed_run_jumps_compiled = 0;     // ... that end in the jump back to the block's start
    uint64_t timed_run_stack_compiled = 0;     // ... that push or pop a register
    uint64_t timed_run_segment_compiled = 0;   // ... that push, pop, load or read a segment register
    uint64_t timed_run_strings_compiled = 0;   // ... that are a single LODS or STOS
    uint64_t timed_run_tests_compiled = 0;     // ... that are a TEST of memory with an immediate
    uint64_t two_access_charges_in_line = 0;   // LES, LDS, PUSH m and POP m charged by the block's own code
    uint64_t timed_runs_first_interlock = 0;   // runs entered with their first member's interlock either way
    uint64_t timed_runs_waits_held = 0;        // runs holding the wait total in a host register
    uint64_t timed_runs_waits_roomed = 0;      // runs whose constant-wait accesses test no limit of their own
    uint64_t timed_run_loops = 0;              // runs that are their block, looping past their start's checks
    uint64_t timed_runs_across_page = 0;       // ... whose bytes run on into the next page
    uint64_t timed_run_next_page_members = 0;  // members of those runs wholly on the next page
    uint64_t timed_run_calls = 0;              // ... that end in a CALL
    uint64_t timed_run_returns = 0;            // ... that end in a RET
    uint64_t timed_run_inner_transfers = 0;    // ... that end in a CALL or RET the block goes on after
    uint64_t timed_run_returns_within = 0;     // ... that go on past a RET back into the block
    uint64_t timed_run_computed_jumps = 0;     // ... that end in a JMP through a register or memory
    uint64_t timed_run_jumps_back = 0;         // ... that end in a short JMP the block follows back to its dispatch
    uint64_t timed_run_near_jumps = 0;         // ... that end in a near JMP (JMP rel16/rel32)
    uint64_t timed_run_along_jumps = 0;        // ... that end in a conditional jump the block follows to its target
    uint64_t timed_run_near_closings = 0;      // ... that end in a near Jcc ending the block (0F 8x)
    uint64_t timed_run_access_ends = 0;        // ... that end in a memory access or a PUSH or POP
    uint64_t x87_charges_in_line = 0;          // x87 forms emitted with their 486 charge in line
    // Of the runs that end in a JMP through a register or memory, those whose
    // settle takes the noted start from the cycles register (TimedRunSettle's
    // step_in_cycles).
    uint64_t timed_run_jumps_through_step_in_cycles = 0;
    // Forms whose next instruction begins on the next page, emitted with
    // their 486 charge in line (paging off).
    uint64_t page_end_charges_in_line = 0;
    uint64_t x87_bus_charges = 0;  // x87 forms emitted with the 386 loop's own x87 charge
    // Conditional jumps in compiled blocks that branch on the host's flags
    // of the operation before them (its flags left to the exits), counted
    // per jump emitted so (a run's way without charges).
    uint64_t host_flag_branches = 0;
    // SETccs that read the host's flags of the operation before them.
    uint64_t host_flag_sets = 0;
    bool host_flag_jumps = true;  // off: such jumps read EFLAGS, computed in line (for measurements)
    // Off: a fully timed run's conditional jump reads the host's flags only
    // where it was not taken before its block was made (for measurements).
    bool host_flag_taken_ways = true;
    // A later conditional jump of a fully timed run on the same compare's
    // flags branches on the host's too (a switch's `cmp / je / ja`).
    bool host_flag_rereads = true;
    // ADCs and SBBs planned to take their carry from the host's CF of the
    // operation before them (counted per form as blocks are made), and
    // those emitted so, with no CF worked out into EFLAGS for them.
    uint64_t host_carry_plans = 0;
    uint64_t host_carry_reads = 0;
    bool host_carry = true;  // off: they read CF from EFLAGS, computed in line (for measurements and tests)
    // Conditional jumps of the 486 fully timed runs that take the flags of
    // the memory form right before them, or that close their run after a
    // register form, done again from its operand slot (counted per jump as
    // blocks are made, where that form may leave its flags to the exits).
    uint64_t timed_run_slot_flag_jumps = 0;
    // Operand saves of flags left out of straight runs where no exit of the
    // run can read them (counted per save left out as blocks are made).
    uint64_t unseen_flag_saves = 0;
    // Blocks made again with every save, an exit or a reader of the host's
    // flags having found a slot whose save a run left out.
    uint64_t blocks_made_with_every_save = 0;
    // ADCs and SBBs of straight runs that leave their flags uncomputed where
    // no exit of the run nor any reader can see them (counted per member as
    // blocks are made; off with unseen_saves).
    uint64_t unseen_flag_computes = 0;
    bool unseen_saves = true;  // off: every such save kept (for measurements and tests)
    // Compares of memory by a held register in Pentium runs whose flags
    // only the taken way of the branch after them reads, which takes them
    // from the host's with no operand stored (and of the fully timed 486
    // loop's, whose ways out store the operands there; counted per compare
    // as blocks are made; off with unseen_saves).
    uint64_t taken_way_flag_saves = 0;
    // Blocks made with paging off read the conventional memory straight
    // from its host memory, when the bus's pages [0, direct_limit) lie one
    // after another at direct_ram: so they do in the bus's map of generation
    // direct_generation (other generations are checked again before such a
    // block runs; a map in which they lie elsewhere flushes the blocks).
    // direct_blocks: blocks made since the last flush that read so.
    // [0, direct_plain) are those of them that the timing model takes for
    // plain RAM (PAGE_KIND_DRAM), whose accesses the fully timed runs time
    // without looking their pages up (plain_blocks: blocks made since the
    // last flush that do; a map with fewer such pages flushes them, one
    // with more leaves them as they are).
    // [1 MiB, direct_high_plain) are the pages of the high memory area just
    // above it that the timing model takes for plain RAM, whose code those
    // blocks time without looking its pages up as well (the same blocks
    // count: a map with fewer such pages flushes them too).
    // [0, direct_write) are those of them the bus writes in place too (its
    // write pointers the same, no page tracked for writes), which such
    // blocks write straight as well (write_blocks: blocks made since the
    // last flush that may; a map with fewer such pages flushes them).
    const uint8_t* direct_ram = nullptr;
    uint32_t direct_limit = 0, direct_plain = 0, direct_write = 0, direct_high_plain = 0;
    uint32_t direct_generation = 0;
    uint32_t direct_blocks = 0, plain_blocks = 0, write_blocks = 0;
    // While a block is compiled: whether its accesses take paging to be off
    // and where they read RAM directly (null: nowhere).
    bool compile_flat = false;
    const uint8_t* compile_direct_ram = nullptr;
    // While a block is compiled: its record (its address, bytes and span
    // as decoded, for the exits that lead past a target's tests).
    const DynarecBlock* compile_block = nullptr;
    uint32_t compile_direct_limit = 0, compile_plain_limit = 0, compile_write_limit = 0, compile_high_plain_limit = 0;
    bool compile_plain_used = false;  // a fully timed run's access timed by it
    // While a block is compiled: whether nothing in it can change a
    // segment's limits (so its accesses may take the limits found at its
    // entry), and the segments whose accesses were made so.
    bool compile_segments_kept = false;
    uint64_t compile_segment_needs = 0;
    // While a block is compiled: the run record's byte that tells its check
    // of its bytes on the next page held already in this entry into it, or
    // 0 when that check is made every time. Only for a block that loops
    // with paging off and runs no instruction through the interpreter (so
    // nothing it runs remaps a page or loads CS), whose bytes there follow
    // those on its own page in host memory: its stores' check of its own
    // bytes then covers those too, and so leaves the block after any write
    // that could change them.
    uint32_t compile_next_page_mark = 0;
    // The chain entry's byte naming those segments, set once they are known.
    uint8_t* segment_needs_site_ = nullptr;
    // The masks of the segments the block does not test, in its computed
    // exits' tests of what the target needs, set once they are known.
    uint8_t* unheld_segments_site_[4] = {};
    uint32_t unheld_segments_sites_ = 0;
    // Whether direct blocks may run in the bus's current map: checked again
    // for another generation, false (the blocks flushed) when the pages now
    // lie elsewhere.
    bool DirectHolds(const Cpu& cpu);
    // The conventional memory's contiguous pages in the bus's current map.
    // plain: the end of those from 0 whose page kind is plain RAM, when the
    // timing model reads the bus's own kinds (which change only with a new
    // map); else 0. high_plain: so, the end of the high memory area's pages
    // from 1 MiB on whose kind is plain RAM (0: none, or no such kinds).
    static void DirectRamOf(const Cpu& cpu, const uint8_t** ram, uint32_t* limit, uint32_t* plain, uint32_t* written,
                            uint32_t* high_plain);

    // The code page the 386 and 486 charges of compiled code last walked to.
    CodePageMemo code_page;
    uint32_t entries_used = 0;

    // Statistics (not machine state).
    uint64_t blocks_compiled = 0;
    uint64_t block_runs = 0;
    uint64_t block_instructions = 0;  // guest instructions run in compiled code
    uint64_t invalidations = 0;
    uint64_t flushes = 0;
    uint64_t translated_bytes = 0;         // host bytes of compiled blocks
    uint64_t translated_instructions = 0;  // guest instructions in them
    uint64_t chained_transfers = 0;        // blocks entered from a linked exit, not from the run loop
    uint64_t run_loop_entries = 0;         // RunBlock calls that ran a block
    uint64_t native_transfers = 0;         // of chained_transfers, those through a patched jump
    uint64_t looked_up_transfers = 0;      // of chained_transfers, those to a block found by its address
    uint64_t unpatched_exits = 0;          // patched jumps put back because a block was dropped
    uint64_t retargeted_exits = 0;         // patched jumps led to another block than before
    uint64_t known_target_links = 0;       // patched jumps led past their target's address test (EIP known)
    uint64_t past_carried_links = 0;       // of those, the ones led past its test of carried cycles too
    uint64_t past_window_links = 0;        // of those, the ones led past its tests of the fetch window too
    uint64_t past_limit_links = 0;         // of those, the ones led past them but for a test of CS's limit
    uint64_t past_refill_links = 0;        // of those, the ones led into the window's refill from another page
    uint64_t refused_retargets = 0;        // of those asked for, the ones left to the lookup by address
    uint64_t timed_pass_memos = 0;         // whole-pass charges the 386 and fully timed loops' blocks worked out
    uint64_t steady_passes = 0;            // loop passes charged together at their memo's fixed point
    // Of block_instructions, those run by the ordinary dispatch, and those
    // run by the interpreter's cached handlers (InterpreterHandlerInBlock).
    uint64_t interpreted_instructions = 0;
    uint64_t handler_instructions = 0;
    // All the instructions blocks left to the interpreter's routines.
    uint64_t InterpretedInBlocks() const { return interpreted_instructions + handler_instructions; }
    // Set by measurements (sized kInterpretedFormKeys, dynarec_interpreted.h):
    // those instructions counted by form and by why no translator took them.
    // Empty otherwise, and then nothing is counted.
    std::vector<uint64_t> interpreted_forms;
    // Whether block b's guest bytes are still those it was made from (the
    // bytes of its live immediates left out).
    bool BytesCurrent(const DynarecBlock& b) const {
        const uint8_t* copy = &code_copies[b.copy_offset];
        // The bytes on the next page of an instruction crossing into it, in
        // the host memory they were fetched from (a DMA or a state load
        // there makes the block anew; another mapping of the page is the
        // check's before the instruction).
        if (b.crossing) {
            const CrossingRecord& c = CrossingOf(b);
            if (std::memcmp(c.host, c.tail, c.bytes) != 0) return false;
        }
        const uint8_t* const bytes = BlockBytes(b);
        if (!b.live_immediates && !b.gaps) return std::memcmp(bytes, copy, b.length) == 0;
        const uint8_t* keep = copy + ((b.length + 3u) & ~3u);
        // Eight bytes at a time, the last eight once more from the end (a
        // port access in BIOS code checks its block after every IN and OUT).
        if (b.length >= 8) {
            uint64_t differ = 0;
            for (uint32_t i = 0; i + 8 <= b.length; i += 8) differ |= MaskedDifference(bytes, copy, keep, i);
            return (differ | MaskedDifference(bytes, copy, keep, b.length - 8)) == 0;
        }
        for (uint32_t i = 0; i < b.length; ++i)
            if ((bytes[i] ^ copy[i]) & keep[i]) return false;
        return true;
    }
    static uint64_t MaskedDifference(const uint8_t* bytes, const uint8_t* copy, const uint8_t* keep, uint32_t at) {
        uint64_t x, y, k;
        std::memcpy(&x, bytes + at, 8);
        std::memcpy(&y, copy + at, 8);
        std::memcpy(&k, keep + at, 8);
        return (x ^ y) & k;
    }
    // Where block b's CrossingRecord lies: after its copy and the room of a
    // mask as long, at a multiple of 8.
    static uint32_t CrossingOffset(uint32_t copy_offset, uint32_t length) {
        return (copy_offset + 2 * ((length + 3u) & ~3u) + 7u) & ~7u;
    }
    const CrossingRecord& CrossingOf(const DynarecBlock& b) const {
        return *reinterpret_cast<const CrossingRecord*>(&code_copies[CrossingOffset(b.copy_offset, b.length)]);
    }
    // Before a block's instruction that runs on into the next page (record:
    // its CrossingRecord; at: its EIP): nonzero, leaving the block before
    // it, unless the interpreter's fetch would take the same bytes from the
    // same host memory without a walk or a fault (within CS's limit, the
    // page in the translation cache with paging on, in the host page map
    // with it off). The interpreter then fetches it itself, walks, faults.
    static uint32_t CrossingCheck(Cpu* cpu, DynarecRunRecord* run, const void* record, uint32_t at);
    void EmitCrossingCheck(HostEmitter& h, const Cpu& cpu, const DynarecBlock& b, uint8_t* exit) const;
    // The host memory the instruction fetch reads the page at linear from
    // without a walk (the translation cache's entry with paging on, the host
    // page map with it off), or null.
    static const uint8_t* FetchPageHost(const Cpu& cpu, uint32_t linear);
    // Whether the entry at index runs on into the next page (a block's last).
    bool Crosses(uint32_t index) const { return (entry_forms[index] & kFormCrossesPage) != 0; }
    bool OnNextPage(uint32_t index) const { return (entry_forms[index] & kFormOnNextPage) != 0; }
    // Whether the entry at index has the block's bytes on the next page
    // checked before it (the first that has bytes there).
    bool ChecksNextPage(uint32_t index) const {
        return (entry_forms[index] & (kFormCrossesPage | kFormOpensNextPage)) != 0;
    }
    // Found changed at entry, block b (compiled, its bytes in RAM) notes the
    // immediates of its register forms that every changed byte lies in; the
    // block made anew at its place reads those from its bytes as it runs. A
    // change anywhere else notes nothing: the block is simply made again.
    void NoteRewrittenImmediates(const DynarecBlock& b);
    // Per block index, the block offsets of the immediates noted so.
    std::unordered_map<uint32_t, std::vector<uint16_t>> rewritten_immediates;
    // Elements of repeated string moves and stores run in bulk inside blocks.
    uint64_t bulk_string_elements = 0;
    // Set by measurements: the thread processor time of each compilation
    // that made a block is kept, in nanoseconds.
    bool record_compile_times = false;
    std::vector<uint32_t> compile_times_ns;
    // A symbol map of the code buffer for the host's profiler, which reads
    // /tmp/perf-<pid>.map for code it finds no file for: a line for the
    // shared routines at the buffer's start, then for each block made its
    // chained entry and its body, named by the block's linear address and
    // code size. Opened by the first switch-on when the environment has
    // KORVANE_PERF_MAP set (not empty); otherwise nothing is written. A
    // flush reuses the buffer, so the map starts over with it (the profiler
    // would take an older line's name for the code there now).
    bool OpenPerfMap(const char* path);
    void ClosePerfMap();
    std::FILE* perf_map = nullptr;

    // Patched jumps (dynarec_exits.cpp): a block's exit jumps straight into
    // the chained entry of the block that ran after it. Counted per block,
    // each checked to lead where its link says.
    uint32_t LinkedExits(uint32_t index, bool into) const;
    // Of the block's linked exits, those that lead into their successors'
    // settled entries or past them into the inherited ones (only the
    // latter with inherited_only).
    uint32_t SettledExits(uint32_t index, bool inherited_only = false) const;
    uint32_t InheritedExits(uint32_t index) const { return SettledExits(index, true); }
    // Of those, the ones that lead past their successors' tests of the
    // linear address and code size too (a jump that always leaves at one EIP).
    uint32_t PastTargetExits(uint32_t index) const;
    // The links out of (or into) the block whose jumps enter their targets
    // at least depth deep (EntryDepth in dynarec_exits.cpp).
    uint32_t ExitsEntering(uint32_t index, bool into, int depth) const;
    // Puts back every patched jump into or out of the block (it is being
    // dropped: its code never runs again).
    void UnlinkBlock(uint32_t index);

    // Makes the next step of each table and of the code buffer resident
    // once the blocks' use of it comes near (the first steps when switched
    // on), so compilations do not wait for the host's fresh pages. The steps
    // are small: what is resident follows the code compiled (some 100 KiB
    // ahead of it at most, one request every few dozen blocks).
    void KeepAheadResident();
    static constexpr uint32_t kResidentBlockStep = 128;
    static constexpr uint32_t kResidentEntryStep = 256;
    // Pages of the code buffer, and of the per-entry tables, handed back to
    // the host since the recompiler was switched on, because no block held
    // code or entries on them any more.
    uint64_t released_code_pages = 0;
    uint64_t released_entry_pages = 0;
    // PUSH r and POP r pairs of Pentium runs compiled with SP left unmoved
    // between them, the value kept aside.
    uint64_t pentium_pushes_kept = 0;
    // PUSH r and POP r members of Pentium runs whose slots the first of
    // their group tested for all of them (HostEmitter::StackGroupCheck).
    uint64_t pentium_stack_grouped = 0;
    // Memory operands of Pentium runs through an unchanged base register
    // taken straight to RAM after the first of them tested their whole span
    // (HostEmitter::StackAccess::span_first), and those first ones.
    uint64_t pentium_span_accesses = 0;
    uint64_t pentium_spans = 0;
    // Looping blocks compiled to check their bytes on the next page once
    // per entry rather than every pass (compile_next_page_mark).
    uint64_t blocks_next_page_once = 0;

private:
    struct ChainLink {
        uint8_t* site;  // the jump's opcode byte in the code of `from`
        uint32_t from, to;
        uint32_t prev_in, next_in, prev_out, next_out;  // link index + 1, 0 none
        uint16_t retargets;                             // times led to another block
        uint16_t refused;                               // retargets declined since
    };
    // Retargets of one jump done at once; after them, one in kRetargetEvery.
    static constexpr uint16_t kFreeRetargets = 4;
    static constexpr uint16_t kRetargetEvery = 64;
    std::vector<ChainLink> chain_links_;
    // Links whose room is taken when the recompiler is first switched on:
    // more only come from growing the list inside a run.
    static constexpr uint32_t kReservedLinks = 16384;
    // How far the tables and the code buffer are resident (the first
    // block, entry, copy byte and code byte not yet known to be).
    uint32_t resident_blocks_ = 0;
    uint32_t resident_entries_ = 0;
    uint32_t resident_copies_ = 0;
    uint32_t resident_code_ = 0;
    // Where each block made since the last flush keeps its code and its
    // entries (by block index; none once it was dropped), and per page of
    // the code buffer, and per group of kEntryGroup entries, the blocks
    // holding some of them. Blocks and their entries are only ever
    // appended, so what a dropped block held is dead until the next flush:
    // a page none holds any more is handed back to the host at once, and
    // the memory held follows the code alive rather than all the code ever
    // made (code loaded over code, as a DOS boot does, drops many blocks).
    // The lists grow with the blocks made.
    struct BlockSpan {
        uint32_t code_offset;
        uint32_t code_bytes;
        uint32_t entry_first;
        uint32_t entry_count;
    };
    std::vector<BlockSpan> block_spans_;
    std::vector<uint16_t> code_page_holders_;
    static constexpr uint32_t kEntryGroup = 4096 / sizeof(DecodeCacheEntry);  // a page of entries
    std::vector<uint16_t> entry_group_holders_;
    // The lowest code offset and entry handed back since the last flush
    // (kNone: none), from where what is made after the flush is made
    // resident again.
    uint32_t released_from_ = kNone;
    uint32_t released_entries_from_ = kNone;
    void ReleaseCode(const BlockSpan& span);
    void ReleaseEntries(const BlockSpan& span);
    // Block b, just made, holds code [offset, end) and its entries.
    void HoldSpans(const DynarecBlock& b, uint32_t offset, uint32_t end);
    // The perf map's lines for block b, just made at [offset, end).
    void NotePerfMap(const DynarecBlock& b, uint32_t offset, uint32_t end);
    bool perf_map_shared_ = false;  // the shared routines' line written
    std::string perf_map_path_;
    // Drops the block at index (its links and its code) as its bytes, its
    // page or its mode no longer let it run; its status is the caller's.
    void DropBlock(uint32_t index);
    // The records of exit counts (their addresses are in the code of the
    // blocks counting: the table never moves), the free ones, and the way
    // decided for the jumps of each block, by its start.
    std::vector<ExitCountRecord> exit_records_;
    std::vector<uint16_t> free_exit_records_;
    // One past the last record that may be in use: a frame's weighing reads
    // no further (the whole table is some 150 KiB, nearly all of it free).
    uint32_t exit_records_reach_ = 0;
    std::unordered_map<uint32_t, JumpWays> jump_ways_;
    static constexpr uint32_t kExitRecords = 2048;
    static constexpr uint32_t kRecounts = 3;      // rounds of counts before a doubtful jump goes on as before
    static constexpr uint32_t kStaleFrames = 16;  // weighings before a seldom reached jump goes on as before
    bool weighing_ = false;                       // dropping a block to make it again along its jumps
    JumpWay WayOf(uint32_t block_linear, uint32_t jump_linear) const;
    ExitCountRecord* TakeExitRecord(uint32_t index, const DynarecBlock& b);
    // A dropped block's record back, and unless weighing_ its decisions forgotten.
    void ReleaseExitCounts(uint32_t index);
    void ClearExitCounts();   // at a flush: every record free, every decision gone
    uint32_t free_link_ = 0;  // link index + 1, 0 none
    uint8_t* pending_site_ = nullptr;
    void PatchExit(uint8_t* site, uint32_t from, uint32_t to);
    // Counts a link into s led to entry when it passes s's address test.
    void CountKnownTargetLink(const DynarecBlock& s, const uint8_t* entry);
    void NoteIndirectTarget(uint32_t index);

public:
    // The block's last exit, after its last instruction e (EmitExits and
    // the quick versions): ExitComputed when e's target is computed as it
    // runs, else the plain ExitChained.
    void EmitLastExit(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, bool keeps_entry_state,
                      bool keeps_run_state, uint32_t exit_site_offset, uint32_t fall_through);
    bool computed_exits = true;            // off: those exits are plain ones (for measurements)
    uint64_t computed_exits_compiled = 0;  // block exits emitted so
    // The entries compare a block's bytes 32 at a time (the host runs
    // AVX2); off: 16 at a time, as on hosts without it.
    bool wide_compares = __builtin_cpu_supports("avx2");
    // CALLs the block follows into their routines and RETs back from them
    // inside Pentium runs that go on after them.
    uint64_t pentium_run_inner_calls = 0;
    // Single MOVS inside fully timed 486 runs, both accesses charged there.
    uint64_t timed_run_moves_compiled = 0;
    // Fully timed 486 runs closed by a LOOP back to their block's start.
    uint64_t timed_run_loop_counts = 0;
    // XLATs inside fully timed 486 runs.
    uint64_t timed_run_tables_compiled = 0;
    // Moves of 16-bit code's memory operands that blocks decode themselves
    // (MOV r/m,imm, MOV r/m16,Sreg, MOV between the accumulator and a direct
    // offset) inside fully timed 486 runs.
    uint64_t timed_run_own_moves_compiled = 0;
    // Of the CALLs pentium_run_inner_calls counts, those holding their frames
    // off for their RETs.
    uint64_t pentium_run_held_frames = 0;
    // Of their RETs, those that test neither the stack's width nor their
    // slot's offset again, the CALL's push having tested both.
    uint64_t pentium_run_returns_stack_checked = 0;
    // Blocks refused at their entry for the segment needs they took on for
    // their links alone (DynarecBlock::lent_needs), made anew without them.
    uint64_t blocks_refused_for_lent_needs = 0;
    // CALLs a Pentium run follows into a routine among the bytes its
    // block's entry found in the fetch window, not compared with CS's limit.
    uint64_t pentium_run_calls_inside = 0;
    // CMPs of memory in fully timed 486 runs charged before their host
    // compare, whose flags the jump after them takes.
    uint64_t timed_run_compares_charged_first = 0;
    // Register CMPs in those runs whose flag slot the branch member right
    // after them stores on its taken way alone (HostEmitter::SaveOnRunTakenWay).
    uint64_t timed_run_register_compares_taken_saved = 0;
    // Conditional jumps in those runs that read the host's flags of the
    // member before them though taken before their block was made (their
    // taken way in line takes those flags into EFLAGS), and the near ones
    // (0F 8x) among such readers.
    uint64_t timed_run_taken_host_branches = 0;
    uint64_t timed_run_near_host_branches = 0;
    uint64_t timed_run_reread_host_branches = 0;
    // Register CMPs in Pentium runs that stored no flag slot, the branch
    // member right after them taking their flags from the host's on its
    // taken way (HostEmitter::SaveOnTakenWay).
    uint64_t pentium_run_register_compares_taken = 0;
    // Groups of stores through one address in Pentium runs whose one test of
    // their span takes them straight to RAM (HostEmitter::BeginStoreGroup).
    uint64_t pentium_run_store_groups = 0;
    // Of the pushes and pops timed_run_stack_compiled counts, those taking
    // the slot their check worked out.
    uint64_t timed_run_slots_kept = 0;
    // Of those, the pushes whose check found the slot's host address too
    // (HostEmitter::TimedRunAccessCheck given the push's stack).
    uint64_t timed_run_pushes_handed = 0;
    // The pops and the RETs whose check found the slot's host address so.
    uint64_t timed_run_pops_handed = 0;
    uint64_t timed_run_returns_handed = 0;
    // Ways out of fully timed 486 run members laid ahead of their runs
    // (HostEmitter::TimedRunLeavesAhead).
    uint64_t timed_run_leaves_ahead = 0;
    // Off: the ways out of such runs' members before they ran lie in line
    // (or ahead of the run), each with a jump over it, rather than with the
    // run's cold code (HostEmitter::TimedRunLeavesAside), for measurements
    // and tests.
    bool timed_leaves_aside = true;
    // Stack members of those runs whose check took what the PUSH or POP
    // just before proved (HostEmitter::kSlot...Proven) rather than testing it.
    uint64_t timed_run_slots_proven = 0;
    // Conditional jumps in those runs whose taken way is charged in line
    // and leaves for the target's block straight.
    uint64_t timed_run_branches_chained = 0;
    // Of those, the short ones over a few register forms to a member of the
    // same run, whose taken way goes on at that member (HostEmitter::
    // TimedRunTaken::hammock); timed_hammocks off: none (for measurements).
    uint64_t timed_run_hammocks = 0;
    bool timed_hammocks = true;
    // Of those, the ones whose two ways the run computes and selects between
    // at the join (HostEmitter::TimedRunTaken::select); timed_selects off:
    // none (for measurements and tests).
    uint64_t timed_run_selected_hammocks = 0;
    bool timed_selects = true;
    // Off: no fully timed run holds guest registers (for measurements and
    // tests).
    bool timed_held_registers = true;
    // SETccs of registers and multiplies by registers in those runs, each
    // moving the noted start on by its outcome or its count by the
    // multiplier (HostEmitter::TimedRunOutcome).
    uint64_t timed_run_outcomes_compiled = 0;
    // Of those runs' conditional jumps, the near ones (0F 8x).
    uint64_t timed_run_near_branches = 0;
    // Pentium blocks that go on through a short JMP back to code below all
    // they took before it (a handler's jump back to its dispatch), and of
    // their jumps those the block's Pentium run goes on past.
    uint64_t blocks_through_jumps_back = 0;
    uint64_t pentium_run_jumps_back = 0;

private:
    void RemoveLink(uint32_t link);
    void ClearLinks();
    // What every chained entry tests, and the routines the entries share
    // (emitted once, after the trampolines, before the first block).
    HostEmitter::ChainCheck ChainCheckOf(const Cpu& cpu);
    void EmitSharedStubs(const Cpu& cpu);
    uint8_t* chain_refill_stub_ = nullptr;
    uint8_t* run_state_checks_[2] = {nullptr, nullptr};
    uint8_t* elsewhere_stub_ = nullptr;
    uint32_t frames_since_sweep_ = 0;
    // The exits' routines of each exit word (HostEmitter::ShareExits),
    // handed to every block's emitter.
    uint8_t* shared_exits_[HostEmitter::kSharedExits] = {};
    void ShareExits(HostEmitter& h) const;
    // Emits the chained entry of block index before its body; answers it.
    uint8_t* EmitChainEntry(HostEmitter& h, const Cpu& cpu, const DynarecBlock& b, uint32_t index, uint8_t** settled,
                            uint8_t** inherited, uint8_t** known_eip, uint8_t** past_target, uint8_t** past_carried,
                            uint8_t** past_window, uint8_t** past_limit, uint8_t** past_refill_limit,
                            uint8_t** past_refill);
    // Whether no instruction of entries [first, first + n) may load CS (a
    // far transfer, an interrupt form, anything the interpreter runs):
    // the block's exits leave with the code segment base it was entered at.
    bool KeepsCodeBase(uint32_t first, uint32_t n) const;
    bool arrived_ = false;  // Ready counted the arrival that reached the threshold
    // The exit that found its slot unlinked, linked to the next block the
    // run loop enters at that address.
    uint32_t pending_from_ = kNone;
    uint32_t pending_linear_ = 0;
    uint8_t pending_slot_ = 0;
    void LinkPending(uint32_t index);
    bool MayChain(const Cpu& cpu, const DynarecRunRecord& run) const;
    void RunChain(Cpu& cpu, DynarecRunRecord& run, uint32_t from);
    // Compiles block b at the processor's CS:EIP, in the phases below over
    // one CompilePlan (dynarec_compile.cpp; docs/recompiler.md draws them).
    bool Compile(Cpu& cpu, DynarecBlock& b);
    // Compile, made again when the block's short jumps fell short
    // (HostEmitter::TryShortJumps).
    bool CompileBlock(Cpu& cpu, DynarecBlock& b);
    bool fell_short_ = false;
    bool DecodeBlock(Cpu& cpu, DynarecBlock& b, CompilePlan& p);
    bool ClosesInnerLoop(const Cpu& cpu, uint32_t first, uint32_t n, bool out_of_order, uint32_t loop_back) const;
    bool RunsOnPastJumpBack(const Cpu& cpu, uint32_t first, uint32_t n, uint32_t loop_back, bool out_of_order) const;
    // The instruction a loop block's forward jump skips to, when the block
    // may end in a copy of the instructions from there (CompilePlan::
    // tail_from), its jump in *jump; kNone when it may not.
    uint32_t TailCopyJoin(const Cpu& cpu, uint32_t first, uint32_t n, const CompilePlan& p, uint32_t* jump) const;
    // Whether the plan's forward jump, taken, goes on in its copied tail
    // (else it leaves the block, as without the copy).
    bool TailCopyTaken(const CompilePlan& p) const;
    // The instruction a Pentium loop block's short forward jump skips to,
    // when its run may compute both ways of the jump and select between
    // them (CompilePlan::select_jump): the one to three instructions it skips
    // write registers only and cannot leave, and the one it skips to sets
    // every status flag from its operands alone, so that the skipped ones'
    // flags are never read. Its jump in *jump; kNone when there is none.
    uint32_t SelectedJumpJoin(const Cpu& cpu, uint32_t first, uint32_t n, const CompilePlan& p, uint32_t* jump) const;
    bool PentiumRunSettledAtExits(const Cpu& cpu, const CompilePlan& p, uint32_t i, uint32_t count) const;
    void EmitInnerLoopBack(HostEmitter& h, Cpu& cpu, DynarecBlock& b, const CompilePlan& p, bool with_exit);
    // Bytes a block other than one along a jump takes on the next page, and
    // from the first instruction with bytes there.
    static constexpr uint32_t kNextPageBytes = 30;
    static constexpr uint32_t kNextPageCode = 32;
    bool NextPageForm(const Cpu& cpu, const DecodeCacheEntry& e, BlockTranslator path, uint32_t on_page, uint32_t from,
                      bool along = false) const;
    int ClosingJumpAcrossPage(Cpu& cpu, const uint8_t* code, uint32_t at, uint32_t crossing, uint32_t before,
                              uint32_t cycle_sum, DecodeCacheEntry& e, bool* from_slot) const;
    void PlanLiveImmediates(DynarecBlock& b, const CompilePlan& p);
    // The width of the immediate of entry `index` that a block may read as
    // it runs (a register form the cache holds), else 0.
    unsigned RewritableImmediateBytes(uint32_t index) const;
    void PlanCharges(Cpu& cpu, CompilePlan& p);
    void PlanQuickVersions(Cpu& cpu, DynarecBlock& b, CompilePlan& p);
    bool KeepsEntryState(const CompilePlan& p, bool data_segment_loads = false) const;
    void EmitQuickVersions(HostEmitter& h, Cpu& cpu, CompilePlan& p);
    void EmitLastInstruction(HostEmitter& h, Cpu& cpu, DecodeCacheEntry& e, uint32_t at);
    void AnalyzeFlagLiveness(const Cpu& cpu, CompilePlan& p);
    uint32_t HeldEnd(const Cpu& cpu, const CompilePlan& p) const;
    uint32_t NextPageCheckIndex(const CompilePlan& p) const;
    bool JumpsBackHeld(const Cpu& cpu, const DynarecBlock& b, const CompilePlan& p, uint32_t i, uint32_t* target) const;
    bool TransferEndsTimedRun(const CompilePlan& p, uint32_t i, bool computed) const;
    void PlanChargeRuns(Cpu& cpu, DynarecBlock& b, CompilePlan& p);
    void TranslateBlock(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p);
    bool BeginsStep(const CompilePlan& p, uint32_t k) const;
    uint32_t PentiumRunLength(const CompilePlan& p, uint32_t i) const;
    uint32_t EmitPentiumRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i);
    unsigned RunHeldRegisters(const Cpu& cpu, const CompilePlan& p, uint32_t i, uint32_t count,
                              uint32_t* offsets) const;
    unsigned HeldRegisterChoice(const Cpu& cpu, const CompilePlan& p, const uint8_t* member, uint32_t count,
                                uint32_t* offsets, bool carried_first = false) const;
    unsigned TimedRunHeldRegisters(const Cpu& cpu, const CompilePlan& p, uint32_t count, uint32_t* offsets,
                                   bool start_in_rsi, unsigned* room) const;
    uint32_t EmitTimedRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i);
    uint32_t EmitBusRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i);
    void EmitInstruction(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i, uint32_t next_offset);
    void CountExit(HostEmitter& h, const CompilePlan& p, uint32_t i) const;
    void PlanExitCounts(HostEmitter& h, DynarecBlock& b, CompilePlan& p);
    bool EndsInLoopBack(const CompilePlan& p) const;
    void EmitExits(HostEmitter& h, Cpu& cpu, DynarecBlock& b, const CompilePlan& p);
    void Refuse(DynarecBlock& b, uint32_t length);
    static uint32_t Bucket(uint32_t linear, const uint8_t* ptr);

public:
    // Pentium runs whose short forward jump over register forms is computed
    // both ways and selected (Dynarec::SelectedJumpJoin); select_jumps off:
    // none (the loop then takes a tail copy, or leaves at the jump).
    uint64_t pentium_run_selected_jumps = 0;
    bool select_jumps = true;
    // Refusals of blocks kept while the accesses took the slow way (RunBlock).
    uint64_t slow_access_refusals = 0;
};
