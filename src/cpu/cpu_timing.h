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

#include <cstdint>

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

class CpuTiming {
public:
    // ---- Per-instruction scratch of the cycle model ------------------------
    uint8_t rep_resumed = 0;
    uint8_t protected_mode = 0;
    uint32_t extra_cycles = 0;
    uint32_t execution_cycles = 0;
    uint32_t register_snapshot[8] = {};
    uint32_t carried_cycles = 0;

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
    void ResetPipeline(Cpu& cpu);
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
    // Physical address and page kind of a linear address, without faults.
    uint32_t PhysicalOf(Cpu& cpu, uint32_t linear, bool* ok);
    uint8_t PageKind(const Cpu& cpu, uint32_t physical) const;
};

// x87 instruction cycles (x87_cycles.cpp).
uint32_t X87TableCycles(uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87IntegratedCycles(const Fpu& fpu, uint8_t opcode, uint8_t modrm, bool protected_mode);
uint32_t X87Cycles(const Fpu& fpu, const FpuInstruction& ins, const uint8_t* buffer);
