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

class Fpu;
struct FpuInstruction;

// One port range with its own I/O cycle (8.8 bus clock adjustments to the
// model's default I/O read and write).
struct PortTimingRange {
    uint16_t first_port;
    uint16_t last_port;
    int16_t read_adjust;
    int16_t write_adjust;
};

// A model's memory timing, indexed by the B number: b[0..17] unsigned 8.8
// bus clocks, b[18..20] signed burst adjustments of page kinds 2, 3 and 4
// (read them through Burst()), b[21..23] cache hit read, hit write, line fill.
struct MemoryTiming {
    uint16_t b[24];
    int32_t Burst(int i) const { return int16_t(b[18 + i]); }
};

// A model's bus timing, indexed by the A number (8.8 bus clocks).
struct ModelBusTiming {
    const MemoryTiming* memory;
    uint16_t a[18];
    const PortTimingRange* ports;  // 9 entries, or null
};

constexpr int kModelPortEntries = 9;
constexpr int kTimingPageKinds = 9;  // kinds 0-8 carry costs; the wait table has 10 rows

// The derived record that the run loops, the interpreter and the memory
// paths read. Plain 32-bit fields only, so a byte comparison tells whether
// two records differ.
struct BusTiming {
    uint32_t bus_width;                  // bytes: 2 or 4
    uint32_t fetch_stretch;              // A0 x 512, 16.16
    uint32_t jump_restart;               // S(A1)
    uint32_t split_penalty;              // A2 x 256, 0 with cycle tables
    uint32_t bus_overhead[8];            // S(B0)..S(B7)
    uint32_t access[kTimingPageKinds][2];            // one-access read, write
    uint32_t block[kTimingPageKinds][2][4];          // read block, write block (0-3 transfers)
    uint32_t wait[10][2];                            // read, write wait per kind (row 9: wide kind-6)
    uint32_t fetch_cycles_per_byte[kTimingPageKinds];  // 8.8
    uint32_t fetch_bytes_per_cycle[kTimingPageKinds];  // 8.8
    uint32_t extra486[kTimingPageKinds];
    uint32_t split_extra[kTimingPageKinds];
    uint32_t transfers_multiplier[kTimingPageKinds];
    uint32_t cache_on;                   // 1 in the active record while DRAM is cached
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
    };
    static constexpr uint32_t kNotPlain = 0xFFFFFFFFu;
    static constexpr uint32_t kPairCacheSize = 1024;
    PairCacheEntry pair_cache[kPairCacheSize] = {};

    // ---- Bus model --------------------------------------------------------
    BusTiming configured_timing{};
    uint8_t configured_valid = 0;
    BusTiming active_timing{};
    uint8_t cache_timing = 0;
    uint32_t cacheable_kinds = 0;
    uint32_t pentium_memory_wait = 0;  // 8.8 cycles per access
    uint32_t pentium_kind_costs[18] = {};
    // Compiled code is dropped through this hook when the active record changes.
    void (*flush_code)(void* context) = nullptr;
    void* flush_context = nullptr;
    uint32_t flush_count = 0;

    // ---- 486 cycle model (cpu_timing_486.cpp) ------------------------------
    static void BuildCycleTables();
    void ResetPipeline(Cpu& cpu) {
        rep_resumed = cpu.rep.pending;
        cpu.prefix_count = 0;
        extra_cycles = 0;
        protected_mode = cpu.mode == CPU_MODE_PROTECTED;
        std::memcpy(register_snapshot, cpu.regs, sizeof(register_snapshot));
    }
    void AccountInstruction(Cpu& cpu);
    int32_t InstructionCycles(Cpu& cpu, const DecodedInstruction& in, int taken);
    uint32_t OperandCycles(Cpu& cpu, const DecodedInstruction& in);
    uint32_t PeekOperandValue(Cpu& cpu, const DecodedInstruction& in, int bits);
    static int BranchTaken(const Cpu& cpu, const DecodedInstruction& in);
    uint32_t StringCycles(const DecodedInstruction& in, bool per_iteration);
    uint32_t MisalignmentCycles(Cpu& cpu);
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
        uint32_t v;
        const uint32_t h = PentiumPairWith(cpu.pairing_state, p.pairing_value, slot.written_pair, slot.plain_cycles,
                                           p.used_mask, &v);
        const uint32_t interlock = (cpu.interlock_mask & p.address_mask) ? 1 : 0;
        const uint32_t o = p.memory_accesses * pentium_memory_wait + cpu.pentium_cycle_fraction;
        cpu.pentium_cycle_fraction = o & 0xFF;
        cpu.interlock_mask = uint8_t(p.written_mask | ((h & 0x40) ? cpu.interlock_mask : 0));
        cpu.pairing_state = h & ~0x40u;
        cpu.step_cycles = uint64_t(p.prefix_cycles) + interlock + (o >> 8) + v;
    }
    PairCacheEntry& PairSlot(const Cpu& cpu, uint64_t* key, uint32_t* key2) {
        const DecodedInstruction& in = cpu.instr;
        static_assert(offsetof(DecodedInstruction, has_sib) - offsetof(DecodedInstruction, operand_size) == 15,
                      "the decoded block of the key must be 16 contiguous bytes");
        std::memcpy(key, &in.operand_size, 16);
        *key2 = ((in.next_address - in.address) & 0xFF) | ((cpu.prefix_count & 0xFF) << 8) | 0x80000000u;
        return pair_cache[(in.address ^ (in.address >> 10)) & (kPairCacheSize - 1)];
    }
    void FillPairSlot(Cpu& cpu, PairCacheEntry& slot, const uint64_t* key, uint32_t key2);
    int32_t PentiumCycles(Cpu& cpu, const DecodedInstruction& in, int taken);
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
    void ChargeInstructionAccesses(Cpu& cpu, bool cached);
    // A step that resumed an interrupted REP string instruction: the bus cost
    // of its element's source and destination accesses, no code fetch.
    void ChargeStringMemoryCycles(Cpu& cpu);
    // The data accesses of the access classes that ChargeInstructionAccesses
    // does not price itself (PUSH and POP of memory, MOV with a direct offset,
    // one string element); returns the access result (bits 0-7 accesses,
    // bits 8-31 base transfers). Classes it does not know cost nothing here.
    uint32_t OperandAccessCycles(Cpu& cpu, uint8_t class_byte, uint32_t code_row, bool cached);
    uint32_t StringElementAccesses(Cpu& cpu, uint32_t code_row, bool cached);
    // Physical address and page kind of a linear address, without faults.
    uint32_t PhysicalOf(Cpu& cpu, uint32_t linear, bool* ok);
    uint8_t PageKind(const Cpu& cpu, uint32_t physical) const;
};

// x87 instruction cycles (x87_cycles.cpp).
uint32_t X87TableCycles(uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87IntegratedCycles(const Fpu& fpu, uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87Cycles(const Fpu& fpu, const FpuInstruction& ins, const uint8_t* buffer);
