// A machine model's bus and memory timing tables and the page kinds they are
// indexed by: plain data, so the machine holds its copies without the
// processor's timing models in view.
#pragma once

#include <cstdint>

// One port range with its own I/O cycle (8.8 bus clock adjustments to the
// model's default I/O read and write).
struct PortTimingRange {
    uint16_t first_port;
    uint16_t last_port;
    int16_t read_adjust;
    int16_t write_adjust;
};

// Page kinds of the 4 KB physical pages, as the memory bus assigns them.
constexpr int PAGE_KIND_DRAM = 1;
constexpr int PAGE_KIND_VIDEO = 2;    // video memory (ISA, VL-Bus or PCI times)
constexpr int PAGE_KIND_ROM = 4;      // system BIOS
constexpr int PAGE_KIND_EGA_CGA = 6;  // 8-bit video memory of the CGA and EGA cards
constexpr int PAGE_KIND_MMIO = 8;
constexpr int WAIT_ROW_EGA_CGA_WIDE = 9;  // wait-table row: kind 6 per 16 bits of a wider access

// The second index of the per-kind read/write tables.
constexpr int TIMING_READ = 0;
constexpr int TIMING_WRITE = 1;

// Indexes of MemoryTiming::b (8.8 bus clocks; the burst entries are signed).
enum MemoryTimingIndex : int {
    B_OTHER_ROW_READ = 0,  // DRAM overhead of an access in another row than the code
    B_OTHER_ROW_WRITE = 1,
    B_CODE_ROW_READ = 2,  // the same in the code's row, or with code outside DRAM
    B_CODE_ROW_WRITE = 3,
    B_ROW_CHANGE_READ = 4,  // extra of an access in another row than the last data access
    B_ROW_CHANGE_WRITE = 5,
    B_FETCH_ROW_MISS = 6,  // code fetch after a jump into another row
    B_BURST_MARK = 7,
    B_KIND1_READ = 8,
    B_KIND1_WRITE = 9,
    B_KIND2_READ = 10,
    B_KIND2_WRITE = 11,
    B_KIND3_READ = 12,
    B_KIND3_WRITE = 13,
    B_KIND4_ACCESS = 14,  // one read or one write of kind 4
    B_KIND4_FETCH = 15,   // a code fetch from kind 4
    B_KIND5_READ = 16,
    B_KIND5_WRITE = 17,
    B_BURST_KIND2 = 18,  // signed burst adjustments of kinds 2, 3 and 4
    B_CACHE_HIT_READ = 21,
    B_CACHE_HIT_WRITE = 22,
    B_CACHE_LINE_FILL = 23,
    B_COUNT = 24,
};

// Indexes of ModelBusTiming::a (8.8 bus clocks).
enum ModelBusTimingIndex : int {
    A_FETCH_STRETCH = 0,  // code fetches cost (1 + A/256) times more
    A_JUMP_RESTART = 1,   // restarting the prefetcher after a jump
    A_SPLIT_PENALTY = 2,  // misaligned access across a 4-byte boundary
    A_DRAM_ROW_MISS = 3,
    A_STRING_LOAD_EXTRA = 4,
    A_KIND6_READ = 5,
    A_KIND6_WRITE = 6,
    A_KIND6_WIDE_READ = 7,  // per 16 bits of a wider access to kind 6
    A_KIND6_WIDE_WRITE = 8,
    A_KIND7_READ = 9,
    A_KIND7_WRITE = 10,
    A_KIND8_READ = 11,
    A_KIND8_WRITE = 12,
    A_IO_READ = 13,  // any port not in the port table
    A_IO_WRITE = 14,
    A_IO_WRITE_EXTRA = 15,  // read by OUT and OUTS
    A_SEGMENT_LOAD_EXTRA = 16,
    A_POP_SEGMENT_EXTRA = 17,
    A_COUNT = 18,
};

// A model's memory timing, indexed by MemoryTimingIndex.
struct MemoryTiming {
    uint16_t b[B_COUNT];
    int32_t Burst(int i) const { return int16_t(b[B_BURST_KIND2 + i]); }
};

// A model's bus timing, indexed by ModelBusTimingIndex.
struct ModelBusTiming {
    const MemoryTiming* memory;
    uint16_t a[A_COUNT];
    const PortTimingRange* ports;  // 9 entries, or null
};

constexpr int kModelPortEntries = 9;
constexpr int kTimingPageKinds = 9;  // kinds 0-8 carry costs; the wait table has 10 rows
