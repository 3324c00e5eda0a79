// Processor timing models: the 486 cycle tables, Pentium pairing, and the
// bus/memory/prefetch model of the 386 and 486 machines.
//
// All per-instruction arithmetic is fixed point: model tables in 8.8 bus
// clocks, derived costs and the wait accumulator in 16.16 processor cycles,
// prefetch quantities in 8.8 bytes.
//
// The state that the Cpu object does not carry itself lives in CpuTiming;
// every service takes the Cpu it works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/timing/timing_tables.h"

struct DecodeTimingFacts;

class Fpu;
struct FpuInstruction;

// The derived record that the run loops, the interpreter and the memory
// paths read. Plain 32-bit fields only, so a byte comparison tells whether
// two records differ.
struct BusTiming {
    uint32_t bus_width;                                // bytes: 2 or 4
    uint32_t fetch_stretch;                            // A0 x 512, 16.16
    uint32_t jump_restart;                             // S(A1)
    uint32_t split_penalty;                            // A2 x 256, 0 with cycle tables
    uint32_t bus_overhead[8];                          // by MemoryTimingIndex B_OTHER_ROW_READ..B_BURST_MARK
    uint32_t access[kTimingPageKinds][2];              // one-access read, write
    uint32_t block[kTimingPageKinds][2][4];            // read block, write block (0-3 transfers)
    uint32_t wait[WAIT_ROW_EGA_CGA_WIDE + 1][2];       // read, write wait per kind, and the wide kind-6 row
    uint32_t fetch_cycles_per_byte[kTimingPageKinds];  // 8.8
    uint32_t fetch_bytes_per_cycle[kTimingPageKinds];  // 8.8
    uint32_t extra486[kTimingPageKinds];
    uint32_t split_extra[kTimingPageKinds];
    uint32_t transfers_multiplier[kTimingPageKinds];
    uint32_t cache_on;  // 1 in the active record while DRAM is cached
    uint32_t cache_hit_read;
    uint32_t cache_hit_write;
    uint32_t cache_line_fill;
    uint32_t line_fill_active;
    uint32_t dram_row_miss;
    uint32_t string_load_extra;
    uint32_t io_read;
    uint32_t io_write;
    uint32_t io_write_extra;
    uint32_t segment_load_extra;
    uint32_t pop_segment_extra;
    uint32_t cycles_per_2us;
    struct Port {
        int32_t first;
        uint32_t count;
        uint32_t read_wait;
        uint32_t write_wait;
    } ports[kModelPortEntries];
};

// Facts about one instruction that the recompiler computes ahead of time.
struct PentiumPairInfo {
    uint32_t pairing_value;
    uint32_t used_mask;
    uint32_t address_mask;
    uint32_t memory_accesses;
    uint32_t prefix_cycles;
    uint8_t written_mask;
};

// Model timing tables installed by the machine build.
extern const ModelBusTiming kBusTiming386Sx20;
extern const ModelBusTiming kBusTiming386Dx33;
extern const ModelBusTiming kBusTiming486Dx2;  // 486DX2-66 and 486SX-33
extern const ModelBusTiming kBusTiming486Dx4;
extern const ModelBusTiming kBusTimingP75;
extern const ModelBusTiming kBusTimingP90;
extern const ModelBusTiming kBusTimingP133;  // Pentium 133, 166 and 200

// 486 cycle-table entry.
struct CycleEntry {
    uint8_t kind;
    uint8_t cycles0;
    uint8_t cycles1;
    uint8_t writes;
    uint8_t flags;
};

// Pentium table entry.
struct PentiumEntry {
    uint8_t kind;
    uint8_t pair_class;  // 0 NP, 1 UV, 2 PU, 3 PV
    uint8_t pair_flags;
    uint16_t value0;
    uint16_t value1;
};

// Pairing of an instruction with the one before it (the body of
// CpuTiming::TryPair), inline for the per-instruction accounting.
inline __attribute__((always_inline)) uint32_t PentiumPairWith(uint32_t p, uint32_t f, uint32_t w, uint32_t c,
                                                               uint32_t used, uint32_t* charge) {
    const uint32_t stall = ((f & 0x20) && (p & 0x20)) ? 1 : 0;
    const uint32_t k = f >> 24;
    if (p & 1) {
        if ((p & 0x08) && (f & 0x80)) {
            *charge = 0;
            return 0x40 | (p & 0x20);
        }
        if (!(p & 0x08) && (k == 1 || k == 3) && !(f & 0x300)) {
            uint32_t written = (p >> 8) & 0xFF;
            if (((p & 0x02) && (f & 0x02)) || ((p & 0x04) && (f & 0x04))) written &= ~0x10u;
            if (!(used & written)) {
                const uint32_t prev = (p >> 16) & 0xFF;
                *charge = (c > prev ? c - prev : 0) + (((p & 0x10) && (f & 0x10)) ? 2 : 0);
                return 0x40;
            }
        }
    }
    *charge = c + stall;
    if (f & 0x200) return f & 0x20;
    if (f & 0x08) return (f & 0x20) | 0x09;
    if (k == 3 || k == 0) return 0;
    return 1 | (f & 0x16) | ((w & 0xFF) << 8) | ((c < 255 ? c : 255) << 16);
}
// (pair classes: 0 NP, 1 UV, 2 PU, 3 PV.)

// What the 486 accounting and the bus charge need to know of one decoded
// instruction form: its resolved cycle entry, the registers it writes and
// the one that forms its address, and its access class. All of it follows
// from the decoded block (sizes, prefixes, opcode, ModRM, SIB), which is the
// key. A derived cache, never saved.
struct InstrFacts {
    uint64_t key[2];          // the decoded block from `operand_size` on
    uint8_t filled;           // 1 once the entry holds the facts of its key
    uint8_t kind;             // cycle kind after the group lookup
    uint8_t base;             // the table count: whole for kinds 0, 8, 9; cycles0 for kinds 2, 3, 4, 12
    uint8_t alt;              // cycles1 of kinds 2 and 4
    uint8_t written;          // registers written: the interlock mask of the next instruction
    uint8_t address_mask;     // bit of the register that forms the address (0: none, or kind 11)
    uint8_t counts_prefixes;  // 0 for the I/O kind, which counts its own
    uint8_t fixed;            // 1: the count is `base` whatever the state (kinds 0, 8, 9); 2: a branch (kind 4)
    uint8_t misalign;         // misaligned accesses are counted
    uint8_t access_class;     // access-class byte with its width bits
    uint8_t access_width;     // bytes: 1, 2 or the operand size
};

// The bus charge of a run of elements of a repeated string instruction, as
// the element-by-element steps make it (one ChargeStringMemoryCycles each),
// for a run whose elements all lie within one page on each side. The run is
// cut into spans within which neither side leaves its 1 KB DRAM row: a
// span's first element meets the row the element before it left, and from
// its second element on the charges alternate, since an element's alignment
// repeats every second element and the row it leaves depends on nothing
// else. Charges are 16.16 cycles of the wait accumulator.
struct StringBlockCost {
    struct Span {
        uint32_t elements;
        uint32_t lead, odd, even;              // charge of the span's element 0, of 1, 3, 5 ..., of 2, 4 ...
        uint32_t lead_row, odd_row, even_row;  // the last DRAM row each of them leaves
    };
    // A page holds four rows: a side changes rows at most three times.
    static constexpr uint32_t kMaxSpans = 8;
    uint32_t source_physical = 0, destination_physical = 0;
    uint8_t source_kind = 0, destination_kind = 0;
    // Only the first span_count are read, each filled in whole by
    // StringBlockBusCost: the rest stay uncleared, since a bulk run makes
    // one of these for every run inside a page.
    Span spans[kMaxSpans];
    uint32_t span_count = 0;
    uint32_t elements = 0;

    // The charge of the run's first m elements.
    uint64_t Charge(uint32_t m) const {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < span_count && m; ++i) {
            const Span& s = spans[i];
            const uint32_t j = m < s.elements ? m : s.elements;
            sum += s.lead + uint64_t(j / 2) * s.odd + uint64_t((j - 1) / 2) * s.even;
            m -= j;
        }
        return sum;
    }
    // The last DRAM row after the run's first m elements (row: before them).
    uint32_t RowAfter(uint32_t m, uint32_t row) const {
        for (uint32_t i = 0; i < span_count && m; ++i) {
            const Span& s = spans[i];
            if (m <= s.elements) {
                const uint32_t last = m - 1;
                return last == 0 ? s.lead_row : (last & 1) ? s.odd_row : s.even_row;
            }
            m -= s.elements;
        }
        return row;
    }
};

// The last page walk the timing models made for an address the translation
// cache did not hold (a data working set larger than the cache evicts the
// code's page on every pass), with the directory and table entries it read:
// while those entries, CR3 and the memory map are the same, the walk would
// read the same entries and answer the same address.
struct CodePageMemo {
    const uint8_t* directory_host = nullptr;  // the directory entry's bytes
    const uint8_t* table_host = nullptr;      // the table entry's bytes
    uint32_t cr3 = 0;
    uint32_t page = 0;  // linear page (bits 12-31)
    uint32_t map_generation = 0;
    uint32_t directory = 0;
    uint32_t table = 0;
    uint8_t valid = 0;
};

// The physical address of a linear address as the timing models look it up
// (the translation cache first, then the page tables, through the memo),
// with *ok false when the page tables do not map it. Nothing of the
// processor changes.
uint32_t PhysicalOfMemo(Cpu& cpu, CodePageMemo& memo, uint32_t linear, bool* ok);  // past the cache
__attribute__((always_inline)) inline uint32_t PhysicalOfKept(Cpu& cpu, CodePageMemo& memo, uint32_t linear, bool* ok) {
    *ok = true;
    if (!(cpu.cr0 & CR0_PG)) return linear;
    const TlbEntry& e = cpu.tlb.entries[(linear >> 12) & 511];
    if ((e.flags & TLB_VALID) && e.tag == (linear & 0xFFFFF000u)) return e.physical | (linear & 0xFFF);
    return PhysicalOfMemo(cpu, memo, linear, ok);
}

class CpuTiming {
public:
    // ---- Per-instruction scratch of the cycle model ------------------------
    uint8_t rep_resumed = 0;
    uint8_t protected_mode = 0;
    uint32_t extra_cycles = 0;
    uint32_t execution_cycles = 0;
    uint32_t register_snapshot[8] = {};
    uint32_t carried_cycles = 0;

    // The pairing facts of an instruction depend only on its decoded form, so
    // the Pentium loop keeps them per instruction instead of working them out
    // every time it runs. Keyed by the decoded prefix/opcode/ModRM block, the
    // length and the prefix count; a derived cache, never saved.
    struct PairCacheEntry {
        uint64_t key[2];
        uint32_t key2;  // length | prefix count << 8 | bit 31 (set in every filled entry)
        PentiumPairInfo info;
        uint32_t plain_cycles;  // the count of a plain integer instruction, else kNotPlain
        uint32_t written_pair;  // written registers as the pairing test sees them
        // The last charge of a plain instruction worked out here: with the
        // pairing record and interlock mask before it as in memo_in
        // (pairing record | mask << 24; kNoMemo: none), they became
        // memo_out and it cost memo_charge (prefix, pairing and interlock
        // cycles). It depends on nothing else while the slot is the same.
        uint32_t memo_in;
        uint32_t memo_out;
        uint16_t memo_charge;
    };
    static constexpr uint32_t kNoMemo = 0xFFFFFFFFu;
    static constexpr uint32_t kNotPlain = 0xFFFFFFFFu;
    static constexpr uint32_t kPairCacheSize = 2048;
    PairCacheEntry pair_cache[kPairCacheSize] = {};

    // Facts of the instructions seen, one slot per hash of the linear address.
    static constexpr uint32_t kFactsCacheSize = 2048;
    InstrFacts facts_cache[kFactsCacheSize] = {};
    __attribute__((always_inline)) const InstrFacts& Facts(Cpu& cpu, const DecodedInstruction& in) {
        static_assert(offsetof(DecodedInstruction, has_sib) - offsetof(DecodedInstruction, operand_size) == 15,
                      "the decoded block of the key must be 16 contiguous bytes");
        static_assert(offsetof(DecodedInstruction, opcode2) - offsetof(DecodedInstruction, operand_size) == 9,
                      "the second opcode byte is byte 1 of the key's second word");
        uint64_t key[2];
        std::memcpy(key, &in.operand_size, 16);
        // The second opcode byte means nothing in a one-byte opcode and keeps
        // whatever the last two-byte opcode left there.
        key[1] &= in.two_byte ? ~uint64_t(0) : ~uint64_t(0xFF00);
        const uint32_t linear = cpu.instr_cs_base + in.address;
        InstrFacts& f = facts_cache[(linear ^ (linear >> 9)) & (kFactsCacheSize - 1)];
        if (__builtin_expect(f.key[0] == key[0] && f.key[1] == key[1] && f.filled, 1)) return f;
        FillFacts(cpu, in, key, f);
        return f;
    }
    void FillFacts(Cpu& cpu, const DecodedInstruction& in, const uint64_t* key, InstrFacts& f);

    // ---- Bus model --------------------------------------------------------
    BusTiming configured_timing{};
    uint8_t configured_valid = 0;
    BusTiming active_timing{};
    // The waits compiled code charges for a data access inside a 486
    // straight run, by access class (1 a read, 2 a write, 3 both) and page
    // kind byte as the page kind table holds it (a kind the model has no
    // entry for prices as kind 0), made from the active record whenever it
    // is set: kRunAccessRefused where the kind's accesses are not priced by
    // their one-access waits alone (the bus charge would count transfers).
    static constexpr uint32_t kRunAccessRefused = 0x80000000u;
    uint32_t run_access_waits[4][256] = {};
    void FillRunAccessWaits();
    uint8_t cache_timing = 0;
    uint32_t cacheable_kinds = 0;
    uint32_t pentium_memory_wait = 0;  // 8.8 cycles per access
    uint32_t pentium_kind_costs[18] = {};
    // Compiled code is dropped through this hook when the active record changes.
    void (*flush_code)(void* context) = nullptr;
    void* flush_context = nullptr;
    uint32_t flush_count = 0;
    // The stamp of the remembered code-fetch charges (DecodeTimingFacts):
    // a new one whenever the memory map or the active record changed.
    uint32_t fetch_memo_generation = 0;
    uint32_t fetch_memo_map = 0;
    uint32_t fetch_memo_flush = 0;
    uint32_t FetchMemoGeneration(uint32_t map_generation) {
        if (!fetch_memo_generation || map_generation != fetch_memo_map || flush_count != fetch_memo_flush) {
            if (++fetch_memo_generation == 0) fetch_memo_generation = 1;
            fetch_memo_map = map_generation;
            fetch_memo_flush = flush_count;
        }
        return fetch_memo_generation;
    }

    // ---- 486 cycle model (cpu_timing_486.cpp) ------------------------------
    static void BuildCycleTables();
    void ResetPipeline(Cpu& cpu) {
        ResetPipelineState(cpu);
        std::memcpy(register_snapshot, cpu.regs, sizeof(register_snapshot));
    }
    // The same record before an instruction that runs from a compiled
    // block, which has just stored the guest registers it kept in the
    // host's own.
    void ResetPipelineInBlock(Cpu& cpu) {
        ResetPipelineState(cpu);
        SnapshotRegisters(cpu);
    }
    void ResetPipelineState(Cpu& cpu) {
        rep_resumed = cpu.rep.pending;
        cpu.timing_state.prefix_count = 0;
        extra_cycles = 0;
        protected_mode = cpu.mode == CPU_MODE_PROTECTED;
    }
    // The registers as the instruction about to run finds them, one dword at
    // a time: the step or block before it has just stored some of them a
    // dword (or less) at a time, and a wider load across those stores would
    // wait for them to reach the host's cache instead of taking them from
    // its store buffer. The reads are volatile so that the compiler does not
    // join them into such a load again.
    void SnapshotRegisters(const Cpu& cpu) {
        const volatile uint32_t* regs = cpu.regs;
        for (int i = 0; i < 8; ++i) register_snapshot[i] = regs[i];
    }
    void AccountInstruction(Cpu& cpu);
    // AccountInstruction and then ChargeInstructionAccesses(cpu, true), the
    // fully timed loop's charge, with the instruction's facts found once.
    void AccountAndChargeInstruction(Cpu& cpu);
    void AccountWithFacts(Cpu& cpu, const InstrFacts& f);
    // The whole rule, for the steps that resumed a string instruction or
    // delivered an interrupt; AccountInstruction takes the rest from Facts.
    void AccountInstructionFull(Cpu& cpu);
    // The count of the kinds that depend on the state (branches, modes,
    // operands, strings, the handler's own count).
    uint32_t VariableBase(Cpu& cpu, const InstrFacts& f);
    // The misaligned-access cycles of the common access classes, inline.
    uint32_t MisalignmentFast(Cpu& cpu, const InstrFacts& f);
    int32_t InstructionCycles(Cpu& cpu, const DecodedInstruction& in, int taken);
    uint32_t OperandCycles(Cpu& cpu, const DecodedInstruction& in);
    uint32_t PeekOperandValue(Cpu& cpu, const DecodedInstruction& in, int bits);
    // The counts of BSF (forward) and BSR of the source v (memory: a memory
    // operand) on the 486 (the operand's part) and the Pentium; only the
    // lowest or highest set bit of v decides them.
    static uint32_t BitScanCycles486(bool forward, uint32_t v, bool memory);
    static uint32_t BitScanCyclesPentium(bool forward, uint32_t v, unsigned operand_size, bool memory);
    static int BranchTaken(const Cpu& cpu, const DecodedInstruction& in);
    uint32_t StringCycles(const DecodedInstruction& in, bool per_iteration);
    uint32_t MisalignmentCycles(Cpu& cpu);
    uint32_t MisalignmentCyclesOf(Cpu& cpu, uint8_t class_byte);
    // Those of the string element the step ran (access class 10).
    static uint32_t StringMisalignmentCycles(const Cpu& cpu);
    static int AddressRegister(const DecodedInstruction& in);
    static uint8_t WrittenRegisterMask(const DecodedInstruction& in);
    static uint32_t CountPrefixes(const uint8_t* bytes, uint32_t count);
    static const CycleEntry& LookupEntry(const DecodedInstruction& in, uint8_t* flags_out);
    static uint8_t AccessClass(const DecodedInstruction& in);  // class byte with width bits

    // ---- Pentium model (cpu_timing_pentium.cpp) ---------------------------
    static void BuildPentiumTables();
    void AccountPentiumInstruction(Cpu& cpu, const PentiumPairInfo* info);
    // The run loops' accounting: a plain integer instruction seen before is
    // charged inline, everything else by AccountPentiumInstruction.
    void AccountPentiumStep(Cpu& cpu) {
        uint64_t key[2];
        uint32_t key2;
        PairCacheEntry& slot = PairSlot(cpu, key, &key2);
        if (slot.key2 != key2 || slot.key[0] != key[0] || slot.key[1] != key[1] || slot.plain_cycles == kNotPlain ||
            rep_resumed || carried_cycles || extra_cycles || cpu.step_exception) {
            AccountPentiumInstruction(cpu, nullptr);
            return;
        }
        const PentiumPairInfo& p = slot.info;
        // (A pairing record from a loaded state may use more than bits 0-23:
        // it is charged afresh and not remembered.)
        const uint32_t pairing = cpu.pairing_state;
        const uint32_t state = pairing | (uint32_t(cpu.interlock_mask) << 24);
        if (__builtin_expect(slot.memo_in != state || pairing >= (1u << 24), 0)) {
            uint32_t v;
            const uint32_t h =
                PentiumPairWith(pairing, p.pairing_value, slot.written_pair, slot.plain_cycles, p.used_mask, &v);
            const uint32_t interlock = (cpu.interlock_mask & p.address_mask) ? 1 : 0;
            const uint8_t mask = uint8_t(p.written_mask | ((h & 0x40) ? cpu.interlock_mask : 0));
            const uint32_t charge = p.prefix_cycles + interlock + v;
            const uint32_t out = (h & ~0x40u) | (uint32_t(mask) << 24);
            if (pairing < (1u << 24) && charge <= 0xFFFF) {
                slot.memo_in = state;
                slot.memo_out = out;
                slot.memo_charge = uint16_t(charge);
            }
            const uint32_t o = p.memory_accesses * pentium_memory_wait + cpu.pentium_cycle_fraction;
            cpu.pentium_cycle_fraction = o & 0xFF;
            cpu.interlock_mask = mask;
            cpu.pairing_state = h & ~0x40u;
            cpu.step_cycles = uint64_t(charge) + (o >> 8);
            return;
        }
        const uint32_t o = p.memory_accesses * pentium_memory_wait + cpu.pentium_cycle_fraction;
        cpu.pentium_cycle_fraction = o & 0xFF;
        cpu.interlock_mask = uint8_t(slot.memo_out >> 24);
        cpu.pairing_state = slot.memo_out & 0xFFFFFF;
        cpu.step_cycles = uint64_t(slot.memo_charge) + (o >> 8);
    }
    PairCacheEntry& PairSlot(const Cpu& cpu, uint64_t* key, uint32_t* key2) {
        const DecodedInstruction& in = cpu.instr;
        static_assert(offsetof(DecodedInstruction, has_sib) - offsetof(DecodedInstruction, operand_size) == 15,
                      "the decoded block of the key must be 16 contiguous bytes");
        std::memcpy(key, &in.operand_size, 16);
        *key2 = ((in.next_address - in.address) & 0xFF) | ((cpu.timing_state.prefix_count & 0xFF) << 8) | 0x80000000u;
        // By the linear address: code at the same offset of two segments
        // (the firmware's and the system's) does not share a slot.
        const uint32_t linear = cpu.instr_cs_base + in.address;
        return pair_cache[(linear ^ (linear >> 11)) & (kPairCacheSize - 1)];
    }
    void FillPairSlot(Cpu& cpu, PairCacheEntry& slot, const uint64_t* key, uint32_t key2);
    int32_t PentiumCycles(Cpu& cpu, const DecodedInstruction& in, int taken);
    // The Pentium's static prediction of a branch or LOOP form: taken when its target lies backward.
    static bool PredictsTaken(const DecodedInstruction& in);
    uint32_t PentiumFpuCycles(const Cpu& cpu, const DecodedInstruction& in, uint32_t* busy);
    static uint32_t PairingClass(const DecodedInstruction& in, uint32_t prefixes);
    static uint32_t AddressRegisterMask(const DecodedInstruction& in);
    static uint32_t UsedRegisterMask(const DecodedInstruction& in);
    static uint32_t MemoryAccessCount(const DecodedInstruction& in);
    static uint32_t TryPair(uint32_t previous, uint32_t value, uint32_t written, uint32_t cycles, uint32_t used,
                            uint32_t* charge);
    uint32_t FpuWaitCycles(Cpu& cpu, uint32_t position, uint32_t busy);
    static bool SkipsFpuWait(const DecodedInstruction& in);

    // ---- Bus, memory and prefetch (cpu_bus_timing.cpp) --------------------
    void ConfigureBusTiming(Cpu& cpu, const ModelBusTiming* model, const MemoryTiming* memory, int bus_bits,
                            uint32_t cpu_hz, uint32_t bus_hz);
    void RefreshTiming(Cpu& cpu);
    void ChargePrefetch(Cpu& cpu, bool check_row);
    void ChargeBusAccesses(Cpu& cpu, uint32_t reads, uint32_t writes, uint32_t width);
    void ChargeInterruptBusCycles(Cpu& cpu, uint64_t* counter);
    void CacheLineCheck(Cpu& cpu, uint32_t physical);
    uint32_t ChargeDataAccess(Cpu& cpu, uint32_t linear, uint32_t width, bool write, uint32_t code_row, bool cached);
    // The part of ChargeDataAccess for a page kind that is not cached.
    uint32_t ChargeDataAccessBus(Cpu& cpu, uint32_t linear, uint32_t physical, uint8_t k, uint32_t width, bool write,
                                 uint32_t code_row, bool cached);
    void ChargeInstructionAccesses(Cpu& cpu, bool cached);
    void ChargeAccessesWithFacts(Cpu& cpu, const InstrFacts& f, bool cached);
    // The same charge for an instruction whose access class (0-5, 8, 9, 11-14
    // with its memory operand; 10 with the element's decoded block in
    // cpu.instr), operand width and address are known: a cached instruction
    // of the run loops. taken: a conditional branch jumped.
    void ChargeKnownAccesses(Cpu& cpu, uint32_t cls, uint32_t w, uint32_t data_linear, uint32_t code_linear,
                             uint32_t len, bool taken, bool cached);
    // The same with the code's physical address already looked up (as
    // PhysicalOf answers it).
    void ChargeKnownAccessesAt(Cpu& cpu, uint32_t cls, uint32_t w, uint32_t data_linear, uint32_t code_linear,
                               uint32_t code_phys, bool code_ok, uint32_t len, bool taken, bool cached);
    // ChargeKnownAccesses of the fully timed loop for a cached instruction
    // without data accesses (class 0, 13 or 14) with paging off, reusing the
    // charge the facts remember when its inputs are the same. generation:
    // FetchMemoGeneration's stamp.
    // (Defined in cpu_timing_fetch_memo.h, beside the facts it keeps.)
    void ChargeFetchRemembered(Cpu& cpu, DecodeTimingFacts& d, uint32_t generation, uint32_t code_linear, uint32_t len,
                               bool taken);
    // The code-fetch part of both, after the data accesses (result: their
    // count in bits 0-7, their base transfers above).
    void ChargeFetchAfter(Cpu& cpu, uint32_t code_phys, bool code_ok, uint8_t code_kind, uint32_t code_linear,
                          uint32_t next_linear, uint32_t len, uint32_t result, bool taken, bool cached);
    // The code-fetch part of the charge through the prefetch queue (code in a
    // page kind that is not cached).
    void ChargeCodeFetch(Cpu& cpu, uint32_t p, uint8_t kind, uint32_t len, uint32_t a, uint32_t extra, bool taken,
                         bool cached);
    // A step that resumed an interrupted REP string instruction: the bus cost
    // of its element's source and destination accesses, no code fetch.
    void ChargeStringMemoryCycles(Cpu& cpu);
    // The data accesses of the access classes that ChargeInstructionAccesses
    // does not price itself (6-10 and 15 up: PUSH and POP of memory, MOV with
    // a direct offset, a string element, indirect and far transfers, INT and
    // IRET frames, PUSHA/POPA, ENTER/LEAVE, XLAT, far pointers, BOUND, the
    // descriptor-table registers, x87 operands); returns the access result
    // (bits 0-7 accesses, bits 8-31 base transfers) and sets `taken` for a
    // control transfer that happened.
    uint32_t OperandAccessCycles(Cpu& cpu, uint8_t class_byte, uint32_t code_row, bool cached, bool* taken);
    uint32_t FarTransferAccesses(Cpu& cpu, uint32_t code_row, bool cached, bool* taken);
    uint32_t StringElementAccesses(Cpu& cpu, uint32_t code_row, bool cached);
    // The bus charge of the next n elements of the pending repeated string
    // instruction (cpu.instr), from source and destination offsets si and di,
    // with the elements inside one page on each side: the spans of
    // CountDramRowChanges, each span's charges worked out by the
    // element charge itself on the current row state (which it leaves as it
    // was); an element that finds the row state the one before it found, at
    // the next address of the same rows and alignment, takes that one's
    // charge without the charge being worked out again.
    void StringBlockBusCost(Cpu& cpu, StringBlockCost& out, uint32_t si, uint32_t di, uint32_t n);
    // Cuts those n elements into the spans within which neither side the
    // instruction accesses changes its 1 KB row (by the row of each
    // element's first byte); answers the number of row changes, one less
    // than the spans.
    uint32_t CountDramRowChanges(const Cpu& cpu, StringBlockCost& out, uint32_t si, uint32_t di, uint32_t n);
    // Physical address of a linear address, without faults.
    __attribute__((always_inline)) uint32_t PhysicalOf(Cpu& cpu, uint32_t linear, bool* ok) {
        return PhysicalOfKept(cpu, walk_memo, linear, ok);
    }
    CodePageMemo walk_memo;
    uint8_t PageKind(const Cpu& cpu, uint32_t physical) const {
        if (!cpu.timing_state.page_kinds) return 0;
        const uint8_t k = cpu.timing_state.page_kinds[physical >> 12];
        return k < kTimingPageKinds ? k : 0;
    }
};

inline int CpuTiming::BranchTaken(const Cpu& cpu, const DecodedInstruction& in) {
    const uint32_t f = cpu.eflags;
    if (in.two_byte || (in.opcode >= 0x70 && in.opcode <= 0x7F)) {
        const uint8_t cc = (in.two_byte ? in.opcode2 : in.opcode) & 0xF;
        bool t;
        const bool zf = f & EFLAGS_ZF, cf = f & EFLAGS_CF, sf = f & EFLAGS_SF, of = f & EFLAGS_OF, pf = f & EFLAGS_PF;
        switch (cc >> 1) {
            case 0: t = of; break;
            case 1: t = cf; break;
            case 2: t = zf; break;
            case 3: t = cf || zf; break;
            case 4: t = sf; break;
            case 5: t = pf; break;
            case 6: t = sf != of; break;
            default: t = zf || (sf != of); break;
        }
        return (t != bool(cc & 1)) ? 1 : 0;
    }
    const uint32_t count = in.address_size == 2 ? (cpu.regs[1] & 0xFFFF) : cpu.regs[1];
    switch (in.opcode) {
        case 0xE3: return count == 0;
        case 0xE2: return count != 0;
        case 0xE1: return count != 0 && (f & EFLAGS_ZF);
        case 0xE0: return count != 0 && !(f & EFLAGS_ZF);
        default: return 0;
    }
}

inline __attribute__((always_inline)) void CpuTiming::CacheLineCheck(Cpu& cpu, uint32_t physical) {
    const uint32_t line = physical >> 4;
    const uint32_t slot = line & cpu.cache_line_mask & 1023;
    if (cpu.cache_tags[slot] != line) {
        cpu.cache_tags[slot] = line;
        cpu.timing_state.wait_accumulator += active_timing.line_fill_active;
    }
}

inline __attribute__((always_inline)) uint32_t CpuTiming::ChargeDataAccess(Cpu& cpu, uint32_t linear, uint32_t w,
                                                                           bool write, uint32_t code_row, bool cached) {
    const BusTiming& t = active_timing;
    bool ok;
    const uint32_t physical = PhysicalOf(cpu, linear, &ok);
    const uint8_t k = ok ? PageKind(cpu, physical) : 0;
    if (cached && t.transfers_multiplier[k] == 0) {
        cpu.timing_state.wait_accumulator += t.access[k][write ? TIMING_WRITE : TIMING_READ];
        return 0;
    }
    return ChargeDataAccessBus(cpu, linear, physical, k, w, write, code_row, cached);
}

// The slot offset of a POP of a register (access class 5), as it ran: below
// SP after it, but for POP SP, which replaced SP, at the pointer it read
// through, which its handler leaves as the operand's offset.
inline uint32_t PoppedSlot(const Cpu& cpu, uint32_t width) {
    const DecodedInstruction& in = cpu.instr;
    return in.opcode == 0x5C && !in.two_byte ? in.effective_address : cpu.regs[4] - width;
}
// The same for POP r/m (access class 7): POP ESP through 8Fh, which
// replaced ESP too, leaves the pointer it read through as the operand's
// offset (a memory destination has its own there).
inline uint32_t PoppedRmSlot(const Cpu& cpu, uint32_t width) {
    const DecodedInstruction& in = cpu.instr;
    return !in.memory_operand && in.rm == 4 ? in.effective_address : cpu.regs[4] - width;
}

inline __attribute__((always_inline)) uint32_t CpuTiming::MisalignmentFast(Cpu& cpu, const InstrFacts& f) {
    const DecodedInstruction& in = cpu.instr;
    const uint32_t mask = f.access_width - 1u;
    const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    switch (f.access_class & 0x3F) {
        case 0: return 0;
        case 1:
        case 2:
        case 17:
            if (!in.memory_operand) return 0;
            return ((cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base + in.effective_address) & mask) ? 3 : 0;
        case 3:
            if (!in.memory_operand) return 0;
            return ((cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base + in.effective_address) & mask) ? 6 : 0;
        case 4:
        case 11: return ((cpu.seg[SEG_SS].base + (cpu.regs[4] & sp_mask)) & mask) ? 3 : 0;
        case 5: return ((cpu.seg[SEG_SS].base + (PoppedSlot(cpu, f.access_width) & sp_mask)) & mask) ? 3 : 0;
        case 22: return ((cpu.seg[SEG_SS].base + ((cpu.regs[4] - f.access_width) & sp_mask)) & mask) ? 3 : 0;
        default: return MisalignmentCyclesOf(cpu, f.access_class);
    }
}

// The per-instruction rule of AccountInstructionFull for a fresh instruction
// that delivered nothing, with everything that depends only on the decoded
// form taken from its facts.
inline __attribute__((always_inline)) void CpuTiming::AccountInstruction(Cpu& cpu) {
    if (__builtin_expect(rep_resumed | cpu.step_exception, 0)) {
        AccountInstructionFull(cpu);
        return;
    }
    AccountWithFacts(cpu, Facts(cpu, cpu.instr));
}

inline __attribute__((always_inline)) void CpuTiming::AccountAndChargeInstruction(Cpu& cpu) {
    if (__builtin_expect(rep_resumed | cpu.step_exception, 0)) {
        AccountInstructionFull(cpu);
        ChargeInstructionAccesses(cpu, true);
        return;
    }
    // The count leaves the decoded instruction as it is, so both parts
    // read the same facts.
    const InstrFacts& f = Facts(cpu, cpu.instr);
    AccountWithFacts(cpu, f);
    ChargeAccessesWithFacts(cpu, f, true);
}

inline __attribute__((always_inline)) void CpuTiming::AccountWithFacts(Cpu& cpu, const InstrFacts& f) {
    uint32_t base;
    if (f.fixed == 1)
        base = f.base;
    else if (f.fixed == 2)
        base = BranchTaken(cpu, cpu.instr) ? f.alt : f.base;
    else
        base = VariableBase(cpu, f);
    base += f.counts_prefixes ? cpu.timing_state.prefix_count : 0;
    const uint32_t interlock = (cpu.interlock_mask & f.address_mask) ? 1 : 0;
    const uint32_t misalign = f.misalign ? MisalignmentFast(cpu, f) : 0;
    cpu.interlock_mask = f.written;
    cpu.step_cycles = uint64_t(extra_cycles) + interlock + misalign + base;
    execution_cycles = extra_cycles + base;
}

inline __attribute__((always_inline)) void CpuTiming::ChargeInstructionAccesses(Cpu& cpu, bool cached) {
    ChargeAccessesWithFacts(cpu, Facts(cpu, cpu.instr), cached);
}

inline __attribute__((always_inline)) void CpuTiming::ChargeAccessesWithFacts(Cpu& cpu, const InstrFacts& f,
                                                                              bool cached) {
    const DecodedInstruction& in = cpu.instr;
    if (cached) cpu.timing_state.jump_target_components = 0;
    const uint8_t cls = f.access_class & 0x3F;
    const uint32_t w = f.access_width;
    const uint32_t cs = cpu.instr_cs_base;  // before a far transfer replaced CS
    const uint32_t code_linear = cs + in.address;
    bool code_ok;
    const uint32_t code_phys = PhysicalOf(cpu, code_linear, &code_ok);
    const uint8_t code_kind = code_ok ? PageKind(cpu, code_phys) : 0;
    const uint32_t len = in.next_address - in.address;
    uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_phys >> 10 : 0x7FFFFFFF;
    if (len == 1) code_row |= 0x80000000u;

    uint32_t result = 0;
    bool taken = false;
    if (cls != 0) {
        const uint32_t L = cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base + in.effective_address;
        const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t ss = cpu.seg[SEG_SS].base;
        const uint32_t esp = cpu.regs[4];
        const bool mem = in.memory_operand != 0;
        switch (cls) {
            case 1:
                if (mem) result += ChargeDataAccess(cpu, L, w, false, code_row, cached);
                break;
            case 2:
                if (mem) result += ChargeDataAccess(cpu, L, w, true, code_row, cached);
                break;
            case 3:
                if (mem) {
                    result += ChargeDataAccess(cpu, L, w, false, code_row, cached);
                    result += ChargeDataAccess(cpu, L, w, true, code_row, cached);
                }
                break;
            case 4: result += ChargeDataAccess(cpu, ss + (esp & sp_mask), w, true, code_row, cached); break;
            case 5:
                result += ChargeDataAccess(cpu, ss + (PoppedSlot(cpu, w) & sp_mask), w, false, code_row, cached);
                break;
            case 11:
                result += ChargeDataAccess(cpu, ss + (esp & sp_mask), w, true, code_row, cached);
                taken = true;
                break;
            case 12: {
                const uint32_t imm = in.opcode == 0xC2 ? (in.immediate & 0xFFFF) : 0;
                result += ChargeDataAccess(cpu, ss + ((esp - imm - w) & sp_mask), w, false, code_row, cached);
                taken = true;
                break;
            }
            case 13: taken = true; break;
            case 14: taken = BranchTaken(cpu, in) != 0; break;
            default: result += OperandAccessCycles(cpu, f.access_class, code_row, cached, &taken); break;
        }
    }
    ChargeFetchAfter(cpu, code_phys, code_ok, code_kind, code_linear, cs + in.next_address, len, result, taken, cached);
}

inline __attribute__((always_inline)) void CpuTiming::ChargeKnownAccesses(Cpu& cpu, uint32_t cls, uint32_t w,
                                                                          uint32_t data_linear, uint32_t code_linear,
                                                                          uint32_t len, bool taken, bool cached) {
    bool code_ok;
    const uint32_t code_phys = PhysicalOf(cpu, code_linear, &code_ok);
    ChargeKnownAccessesAt(cpu, cls, w, data_linear, code_linear, code_phys, code_ok, len, taken, cached);
}

inline __attribute__((always_inline)) void CpuTiming::ChargeKnownAccessesAt(Cpu& cpu, uint32_t cls, uint32_t w,
                                                                            uint32_t data_linear, uint32_t code_linear,
                                                                            uint32_t code_phys, bool code_ok,
                                                                            uint32_t len, bool taken, bool cached) {
    if (cached) cpu.timing_state.jump_target_components = 0;
    const uint8_t code_kind = code_ok ? PageKind(cpu, code_phys) : 0;
    uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_phys >> 10 : 0x7FFFFFFF;
    if (len == 1) code_row |= 0x80000000u;
    uint32_t result = 0;
    bool jumped = false;
    switch (cls) {
        case 1: result += ChargeDataAccess(cpu, data_linear, w, false, code_row, cached); break;
        case 2: result += ChargeDataAccess(cpu, data_linear, w, true, code_row, cached); break;
        case 3:
            result += ChargeDataAccess(cpu, data_linear, w, false, code_row, cached);
            result += ChargeDataAccess(cpu, data_linear, w, true, code_row, cached);
            break;
        case 4:
        case 9: result += ChargeDataAccess(cpu, data_linear, w, true, code_row, cached); break;
        case 5:
        case 8: result += ChargeDataAccess(cpu, data_linear, w, false, code_row, cached); break;
        case 11:
            result += ChargeDataAccess(cpu, data_linear, w, true, code_row, cached);
            jumped = true;
            break;
        case 12:
            result += ChargeDataAccess(cpu, data_linear, w, false, code_row, cached);
            jumped = true;
            break;
        case 10: result += StringElementAccesses(cpu, code_row, cached); break;
        case 13: jumped = true; break;
        case 14: jumped = taken; break;
        default: break;
    }
    ChargeFetchAfter(cpu, code_phys, code_ok, code_kind, code_linear, code_linear + len, len, result, jumped, cached);
}

inline __attribute__((always_inline)) void CpuTiming::ChargeFetchAfter(Cpu& cpu, uint32_t code_phys, bool code_ok,
                                                                       uint8_t code_kind, uint32_t code_linear,
                                                                       uint32_t next_linear, uint32_t len,
                                                                       uint32_t result, bool taken, bool cached) {
    const BusTiming& t = active_timing;
    const uint32_t a = result & 0xFF, h = result >> 8;
    const uint32_t extra = h * t.fetch_stretch + h * 0x20000u - a * 0x20000u;

    // The next instruction's bytes: most often on the code's own page.
    uint32_t p;
    uint8_t kind;
    if (code_ok && (code_linear & 0xFFF) + len <= 0xFFF) {
        p = code_phys + len;
        kind = code_kind;
    } else {
        bool ok;
        p = PhysicalOf(cpu, next_linear, &ok);
        kind = ok ? PageKind(cpu, p) : 0;
    }
    if (cached && t.fetch_cycles_per_byte[kind] == 0) {
        // Code in a cached kind: the modelled cache instead of the queue.
        if (t.line_fill_active) {
            CacheLineCheck(cpu, code_phys);
            const uint32_t last = code_phys + (len ? len - 1 : 0);
            if ((last >> 4) != (code_phys >> 4)) CacheLineCheck(cpu, last);
        }
        cpu.timing_state.wait_accumulator += extra;
        if (taken) {
            cpu.step_cycles += cpu.timing_state.wait_accumulator >> 16;
            cpu.timing_state.wait_accumulator &= 0xFFFF;
            cpu.timing_state.jump_target_components = 0;
        }
        return;
    }
    ChargeCodeFetch(cpu, p, kind, len, a, extra, taken, cached);
}

// x87 instruction cycles (x87_cycles.cpp).
uint32_t X87TableCycles(uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87IntegratedCycles(const Fpu& fpu, uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87Cycles(const Fpu& fpu, const FpuInstruction& ins, const uint8_t* buffer);
