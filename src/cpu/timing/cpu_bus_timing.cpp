// Bus, memory and prefetch timing of the 386 and 486 machines, the Pentium's
// per-access memory costs, and the per-instruction bus charge.
#include <cstring>

#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "base/log.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// Scale 8.8 bus clocks to 16.16 processor cycles, rounded to nearest.
inline uint32_t Scale(uint64_t t, uint64_t cpu_hz, uint64_t bus_hz) {
    // The factor 256 lifts 8.8 to 16.16, and half the divisor is added first so the division
    // rounds to nearest. With a clock ratio of 2, 768 (three bus clocks) becomes 768 * 256 * 2 =
    // 393216, which is 6.0 cycles. bus_hz must not be 0; ConfigureBusTiming checks that before it
    // scales anything.
    return uint32_t((bus_hz / 2 + cpu_hz * t * 256) / bus_hz);
}

// Builds a memory record in 8.8 bus clocks. Entries not set here stay zero from the value
// initialisation, and a zero entry later scales to no cost. The cache figures are the same for
// each record built with cache: 96 is 0.375 of a bus clock, 192 is 0.75 and 2048 is 8 clocks.
constexpr MemoryTiming MakeMemory(uint16_t b0, uint16_t b1, uint16_t b8, uint16_t b9, uint16_t b10, uint16_t b14,
                                  bool cache) {
    MemoryTiming m{};
    m.b[B_OTHER_ROW_READ] = b0;
    m.b[B_OTHER_ROW_WRITE] = b1;
    m.b[B_KIND1_READ] = b8;
    m.b[B_KIND1_WRITE] = b9;
    m.b[B_KIND2_READ] = m.b[B_KIND2_WRITE] = b10;
    m.b[B_KIND4_ACCESS] = m.b[B_KIND4_FETCH] = b14;
    if (cache) {
        m.b[B_CACHE_HIT_READ] = 96;
        m.b[B_CACHE_HIT_WRITE] = 192;
        m.b[B_CACHE_LINE_FILL] = 2048;
    }
    return m;
}

// Ports 0x170 and 0x1F0 (IDE data) cost the kind-8 time instead of the
// default I/O cycle.
constexpr int16_t Adjust(uint16_t a11, uint16_t a13) { return int16_t(int32_t(a11) - int32_t(a13)); }

// Wraps the array because a constexpr function cannot return a bare array by value.
struct PortTable {
    PortTimingRange e[kModelPortEntries];
};
constexpr PortTable MakePorts(int16_t adjust) {
    PortTable t{};
    t.e[0] = PortTimingRange{0x170, 0x170, adjust, adjust};
    t.e[1] = PortTimingRange{0x1F0, 0x1F0, adjust, adjust};
    return t;
}

// The record keeps the pointers m and ports and copies neither table, so both must outlive it; the
// callers below pass tables of static storage duration. One io figure serves the narrow kind-6
// accesses and the I/O reads, writes and write extra alike.
constexpr ModelBusTiming MakeModel(const MemoryTiming* m, uint16_t a3, uint16_t io, uint16_t wide, uint16_t a11,
                                   uint16_t a12, const PortTimingRange* ports) {
    ModelBusTiming r{m, {}, ports};
    r.a[A_DRAM_ROW_MISS] = a3;
    r.a[A_KIND6_READ] = r.a[A_KIND6_WRITE] = r.a[A_IO_READ] = r.a[A_IO_WRITE] = r.a[A_IO_WRITE_EXTRA] = io;
    r.a[A_KIND6_WIDE_READ] = r.a[A_KIND6_WIDE_WRITE] = wide;
    r.a[A_KIND8_READ] = a11;
    r.a[A_KIND8_WRITE] = a12;
    return r;
}

constexpr MemoryTiming kMem386Sx20 = [] {
    MemoryTiming m = MakeMemory(0, 0, 256, 256, 3174, 1331, false);
    return m;
}();
// The one memory record here with a charge for leaving the code's row: 768 is three bus clocks on
// top of a kind-1 access that itself adds nothing.
constexpr MemoryTiming kMem386Dx33 = MakeMemory(768, 768, 0, 0, 5570, 2529, false);
constexpr MemoryTiming kMem486Dx2 = MakeMemory(0, 0, 768, 512, 3036, 2529, true);
constexpr MemoryTiming kMem486Dx4 = MakeMemory(0, 0, 768, 512, 3072, 2560, true);
constexpr MemoryTiming kMemP75 = MakeMemory(0, 0, 768, 512, 4864, 4096, true);
constexpr MemoryTiming kMemP90 = MakeMemory(0, 0, 768, 512, 5939, 5017, true);
constexpr MemoryTiming kMemP133 = MakeMemory(0, 0, 768, 512, 6656, 5632, true);

// The adjustment is relative to the default I/O cost, so it is negative here: 1331 - 3174 = -1843.
// ConfigureBusTiming adds it back to 3174 and gets 1331 for the two listed ports. The second
// argument therefore has to equal the io argument of the same model's MakeModel call.
constexpr PortTable kPorts386Sx20 = MakePorts(Adjust(1331, 3174));
constexpr PortTable kPorts386Dx33 = MakePorts(Adjust(2529, 5570));
constexpr PortTable kPorts486Dx2 = MakePorts(Adjust(2529, 5570));
constexpr PortTable kPorts486Dx4 = MakePorts(Adjust(2560, 5632));
constexpr PortTable kPortsP75 = MakePorts(Adjust(4096, 8704));
constexpr PortTable kPortsP90 = MakePorts(Adjust(5017, 10547));
constexpr PortTable kPortsP133 = MakePorts(Adjust(5632, 11776));

}  // namespace

// The third argument after the row miss is the wide kind-6 cost, which is more than twice the
// narrow one in each of these records (3174 and 6860 here).
const ModelBusTiming kBusTiming386Sx20 = MakeModel(&kMem386Sx20, 0, 3174, 6860, 1331, 1331, kPorts386Sx20.e);
const ModelBusTiming kBusTiming386Dx33 = MakeModel(&kMem386Dx33, 768, 5570, 11653, 2529, 2529, kPorts386Dx33.e);
const ModelBusTiming kBusTiming486Dx2 = MakeModel(&kMem486Dx2, 0, 5570, 11653, 2529, 2529, kPorts486Dx2.e);
const ModelBusTiming kBusTiming486Dx4 = MakeModel(&kMem486Dx4, 0, 5632, 11776, 2560, 2560, kPorts486Dx4.e);
const ModelBusTiming kBusTimingP75 = MakeModel(&kMemP75, 0, 8704, 17920, 4096, 512, kPortsP75.e);
const ModelBusTiming kBusTimingP90 = MakeModel(&kMemP90, 0, 10547, 21606, 5017, 512, kPortsP90.e);
const ModelBusTiming kBusTimingP133 = MakeModel(&kMemP133, 0, 11776, 24064, 5632, 512, kPortsP133.e);

// Turns the model's bus-clock figures into 16.16 processor cycles in configured_timing, the
// full-cost record without any cache effect. RefreshTiming then derives active_timing from it,
// which is what the charging methods read. cycle_tables must already be set on the processor,
// since the split penalty and the extra read cycles are chosen from it here.
void CpuTiming::ConfigureBusTiming(Cpu& cpu, const ModelBusTiming* model, const MemoryTiming* memory, int bus_bits,
                                   uint32_t cpu_hz, uint32_t bus_hz) {
    BusTiming& t = configured_timing;
    // Clears the padding and the entries that are not set below as well: RefreshTiming compares
    // whole records byte by byte, and leftovers would look like a change.
    std::memset(&t, 0, sizeof(t));
    configured_valid = 0;
    if (model && memory && bus_hz) {
        configured_valid = 1;
        // Negative sums become 0. A port or burst adjustment larger than its base would otherwise
        // turn into a huge unsigned wait.
        auto S = [&](int64_t v) { return Scale(uint64_t(v < 0 ? 0 : v), cpu_hz, bus_hz); };
        const uint16_t* a = model->a;
        const uint16_t* b = memory->b;
        t.bus_width = bus_bits == 16 ? 2 : 4;
        // Multiplying by 512 converts 8.8 to 16.16 and doubles it, because the stretch applies to
        // a transfer of two cycles: 128 (one half) gives 65536, one whole cycle. This figure is in
        // processor cycles, so it is not scaled by the clock ratio.
        t.fetch_stretch = uint32_t(a[A_FETCH_STRETCH]) * 512;
        t.jump_restart = S(a[A_JUMP_RESTART]);
        t.split_penalty = cpu.timing_state.cycle_tables ? 0 : uint32_t(a[A_SPLIT_PENALTY]) * 256;
        // The charging code indexes bus_overhead with the B_ names themselves, so the eight
        // overhead names must stay consecutive, starting with B_OTHER_ROW_READ at index 0.
        for (int i = 0; i < 8; ++i) t.bus_overhead[i] = S(b[B_OTHER_ROW_READ + i]);
        t.access[1][TIMING_READ] = S(b[B_KIND1_READ]);
        t.access[1][TIMING_WRITE] = S(b[B_KIND1_WRITE]);
        t.access[2][TIMING_READ] = S(b[B_KIND2_READ]);
        t.access[2][TIMING_WRITE] = S(b[B_KIND2_WRITE]);
        t.access[3][TIMING_READ] = S(b[B_KIND3_READ]);
        t.access[3][TIMING_WRITE] = S(b[B_KIND3_WRITE]);
        t.access[4][TIMING_READ] = t.access[4][TIMING_WRITE] = S(b[B_KIND4_ACCESS]);
        t.access[5][TIMING_READ] = S(b[B_KIND5_READ]);
        t.access[5][TIMING_WRITE] = S(b[B_KIND5_WRITE]);
        for (int k = 0; k < kTimingPageKinds; ++k) {
            const uint32_t r = t.access[k][TIMING_READ], w = t.access[k][TIMING_WRITE];
            uint32_t s = r;
            // For kinds 2 to 4 the second and later transfers of a read may cost something other
            // than the first; s holds that cost. The other kinds repeat the first cost r.
            if (k >= 2 && k <= 4) {
                const int base = k == 2 ? B_KIND2_READ : k == 3 ? B_KIND3_READ : B_KIND4_ACCESS;
                s = S(int64_t(b[base]) + memory->Burst(k - 2));
            }
            // The last index is the number of bus transfers, 0 to 3, so an access is priced by one
            // lookup. Reads cost the first transfer plus s for each further one; writes have no
            // such reduction and cost a plain multiple.
            t.block[k][TIMING_READ][0] = 0;
            t.block[k][TIMING_READ][1] = r;
            t.block[k][TIMING_READ][2] = r + s;
            t.block[k][TIMING_READ][3] = r + 2 * s;
            for (int n = 0; n < 4; ++n) t.block[k][TIMING_WRITE][n] = w * uint32_t(n);
        }
        // The access rows of kinds 6 to 8 stay zero from the clearing above; their cost is held in
        // wait instead. RefreshTiming adds the two tables when it works out the Pentium costs.
        t.wait[6][TIMING_READ] = S(a[A_KIND6_READ]);
        t.wait[6][TIMING_WRITE] = S(a[A_KIND6_WRITE]);
        t.wait[7][TIMING_READ] = S(a[A_KIND7_READ]);
        t.wait[7][TIMING_WRITE] = S(a[A_KIND7_WRITE]);
        t.wait[8][TIMING_READ] = S(a[A_KIND8_READ]);
        t.wait[8][TIMING_WRITE] = S(a[A_KIND8_WRITE]);
        t.wait[WAIT_ROW_EGA_CGA_WIDE][TIMING_READ] = S(a[A_KIND6_WIDE_READ]);
        t.wait[WAIT_ROW_EGA_CGA_WIDE][TIMING_WRITE] = S(a[A_KIND6_WIDE_WRITE]);
        const uint64_t width = t.bus_width;
        for (int k = 0; k < kTimingPageKinds; ++k) {
            // Extra time of one code transfer beyond its basic two cycles. On a 16-bit bus, kinds
            // 2 and 3 take the mean of a first and a following transfer, since a dword of code
            // needs both.
            uint64_t fc = t.access[k][TIMING_READ];
            if (k == PAGE_KIND_DRAM)
                fc = S(b[B_KIND1_READ]);
            else if ((k == 2 || k == 3) && width == 2)
                fc = t.block[k][TIMING_READ][2] / 2;
            else if (k == 4)
                fc = S(b[B_KIND4_FETCH]);
            else if (k == 5)
                fc = S(b[B_KIND5_READ]);
            // A transfer of width bytes takes fc plus two cycles, lengthened by the stretch. With
            // no stretch, no waits and a 4-byte bus, denom is 256 * 0x20000 = 2^25. That gives 128
            // for fetch_cycles_per_byte, the 16.16 cycles of 1/256 byte (half a cycle per byte),
            // and 512 for fetch_bytes_per_cycle, which is two bytes per cycle in 8.8.
            const uint64_t denom = (uint64_t(a[A_FETCH_STRETCH]) + 256) * (fc + 0x20000);
            t.fetch_cycles_per_byte[k] = uint32_t((width * 32768 + denom) / (width * 65536));
            t.fetch_bytes_per_cycle[k] = uint32_t((width << 32) / denom);
            // Two cycles in 16.16, added to each read the cycle-table model charges on the bus.
            // RefreshTiming clears it for the kinds that the cache holds.
            t.extra486[k] = cpu.timing_state.cycle_tables ? 0x20000 : 0;
            t.split_extra[k] = uint32_t(a[A_FETCH_STRETCH]) * 512 + 0x20000;
            t.transfers_multiplier[k] = 1;
        }
        t.cache_hit_read = S(b[B_CACHE_HIT_READ]);
        t.cache_hit_write = S(b[B_CACHE_HIT_WRITE]);
        t.cache_line_fill = S(b[B_CACHE_LINE_FILL]);
        t.dram_row_miss = S(a[A_DRAM_ROW_MISS]);
        t.string_load_extra = S(a[A_STRING_LOAD_EXTRA]);
        t.io_read = S(a[A_IO_READ]);
        t.io_write = S(a[A_IO_WRITE]);
        t.io_write_extra = S(a[A_IO_WRITE_EXTRA]);
        t.segment_load_extra = S(a[A_SEGMENT_LOAD_EXTRA]);
        t.pop_segment_extra = S(a[A_POP_SEGMENT_EXTRA]);
        // The cycles of two microseconds in 16.16, rounded: cpu_hz * 0.000002 * 65536 is cpu_hz *
        // 0.131072. At 33000000 Hz the result is 4325376, exactly 66 cycles.
        t.cycles_per_2us = uint32_t((uint64_t(cpu_hz) * 131072000ull + 500000000ull) / 1000000000ull);
        for (int i = 0; i < kModelPortEntries; ++i) {
            if (model->ports) {
                const PortTimingRange& p = model->ports[i];
                t.ports[i].first = p.first_port;
                // The distance to the last port, not the number of ports: a range of one port has
                // 0 here. RefreshTiming adds it to first to get an inclusive end.
                t.ports[i].count = uint32_t(p.last_port) - p.first_port;
                t.ports[i].read_wait = S(int64_t(a[A_IO_READ]) + p.read_adjust);
                t.ports[i].write_wait = S(int64_t(a[A_IO_WRITE]) + p.write_adjust);
            } else {
                // One above the highest I/O port, which RefreshTiming recognises as an empty
                // entry.
                t.ports[i].first = 0x10000;
            }
        }
    } else {
        Log::Print("ERROR [%s:%d] bus timing: missing model record or zero bus clock", __FILE__, __LINE__);
    }
    // Also reached after an error. The zeroed record with configured_valid at 0 then makes
    // RefreshTiming switch bus timing off.
    RefreshTiming(cpu);
}

// Derives the record in force from configured_timing and the processor's present state: the full
// bus costs, the same with cached page kinds made cheap, or an all but empty record when bus
// timing is off or the Pentium model runs. It has to run again whenever CR0.CD, cache_timing,
// cacheable_kinds, cycle_tables or pentium_timing changes, because the charging methods read only
// the result.
void CpuTiming::RefreshTiming(Cpu& cpu) {
    const bool cached = cpu.timing_state.cycle_tables && cache_timing && !(cpu.cr0 & CR0_CD);
    BusTiming n;
    uint8_t on;
    if (configured_valid && !cpu.pentium_timing) {
        n = configured_timing;
        on = 1;
        if (cached) {
            for (int k = 0; k < kTimingPageKinds; ++k) {
                // Bit k stands for page kind k. Kinds without their bit keep the full bus costs
                // even while the cache is on.
                if (!((cacheable_kinds >> k) & 1)) continue;
                const uint32_t h = n.cache_hit_read, g = n.cache_hit_write;
                n.access[k][0] = h;
                n.access[k][1] = g;
                // Transfers that hit cost the same each time, so the burst prices are replaced by
                // plain multiples of the hit cost.
                for (uint32_t i = 0; i < 4; ++i) {
                    n.block[k][0][i] = h * i;
                    n.block[k][1][i] = g * i;
                }
                n.wait[k][TIMING_READ] = n.wait[k][TIMING_WRITE] = 0;
                // A shortfall of code bytes now costs no time, and 4096 is 16 bytes per cycle, the
                // same as the cap on the prefetch backlog, so a single free cycle fills it.
                n.fetch_cycles_per_byte[k] = 0;
                n.fetch_bytes_per_cycle[k] = 4096;
                n.extra486[k] = 0;
                n.split_extra[k] = 0;
                n.transfers_multiplier[k] = 0;
            }
            // Bit 1 is page kind 1. Row effects and the descriptor extras belong to that memory,
            // so they go only when it is cacheable itself; caching some other kind leaves them in
            // place.
            if (cacheable_kinds & 2) {
                for (uint32_t& o : n.bus_overhead) o = 0;
                n.dram_row_miss = 0;
                n.string_load_extra = 0;
                n.segment_load_extra = 0;
                n.pop_segment_extra = 0;
                n.cache_on = 1;
            }
            // Set only on this path, so a nonzero value also tells that the cache is being
            // modelled. The hit costs above cover no miss; this is the price of a line fill.
            n.line_fill_active = n.cache_line_fill;
            n.fetch_stretch = 0;
            n.jump_restart = 0;
        }
    } else {
        std::memset(&n, 0, sizeof(n));
        on = 0;
        // The Pentium model takes its port costs from this record but its memory costs from
        // pentium_kind_costs, so the other entries stay zero and the bus timing flag stays off.
        if (cpu.pentium_timing && configured_valid) {
            n.io_read = configured_timing.io_read;
            n.io_write = configured_timing.io_write;
            n.io_write_extra = configured_timing.io_write_extra;
            std::memcpy(n.ports, configured_timing.ports, sizeof(n.ports));
        }
    }

    std::memset(pentium_kind_costs, 0, sizeof(pentium_kind_costs));
    pentium_memory_wait = 0;
    if (cpu.pentium_timing && configured_valid) {
        const BusTiming& c = configured_timing;
        // From 16.16 to 8.8, rounded. At a clock ratio of 1.5 a hit of 96 scales to 36864, and
        // (36864 + 128) >> 8 is 144, or 0.5625 of a cycle.
        pentium_memory_wait = (c.cache_hit_read + 128) >> 8;
        // Whole cycles, rounded to nearest, with reads at 2 * k and writes at 2 * k + 1. Kinds 1
        // and 4 are left out, so their entries keep the zero from the clearing above.
        for (int k : {0, 2, 3, 5, 6, 7, 8})
            for (int d = 0; d < 2; ++d) pentium_kind_costs[2 * k + d] = (c.access[k][d] + c.wait[k][d] + 0x8000) >> 16;
    }

    const bool flag_changed = on != cpu.timing_state.bus_timing;
    if (flag_changed && cpu.bus_context) cpu.bus_context->recheck = 1;
    // A call that leaves both the flag and the record as they were skips the flush, so repeating
    // it costs little. On a change, active_timing is replaced before the steps after it run, and
    // the bytes fetched ahead are dropped so that the next fetch starts under the new costs.
    if (flag_changed || std::memcmp(&n, &active_timing, sizeof(n)) != 0) {
        active_timing = n;
        FillRunAccessWaits();
        ++cpu.run_checks_stamp;
        cpu.timing_state.bus_timing = on;
        cpu.fetch.length = 0;
        cpu.fetch.available = 0;
        ++flush_count;
        if (flush_code) flush_code(flush_context);
    } else {
        cpu.timing_state.bus_timing = on;
    }

    // The interpreter's port, segment-load and Pentium waits read these.
    cpu.timing_state.io_read_wait = active_timing.io_read;
    cpu.timing_state.io_write_wait = active_timing.io_write + active_timing.io_write_extra;
    cpu.timing_state.io_unanswered_write_wait = cpu.timing_state.io_write_wait;
    for (int i = 0; i < kModelPortEntries; ++i) {
        const BusTiming::Port& p = active_timing.ports[i];
        PortWaitRange& r = cpu.timing_state.io_wait_ranges[i];
        // Entries outside the port range are reset to an empty PortWaitRange, so that no
        // adjustment from an earlier record survives.
        if (p.first < 0 || p.first > 0xFFFF) {
            r = PortWaitRange();
            continue;
        }
        r.first = uint32_t(p.first);
        r.last = uint32_t(p.first) + p.count;
        r.read_adjust = int32_t(p.read_wait) - int32_t(active_timing.io_read);
        // Measured against io_write alone, without the write extra. Added to io_write_wait it
        // therefore gives the port's own wait plus the extra: with 3174 for both I/O figures and
        // 1331 for the port, 6348 - 1843 = 4505 = 1331 + 3174.
        r.write_adjust = int32_t(p.write_wait) - int32_t(active_timing.io_write);
    }
    cpu.timing_state.descriptor_load_wait = active_timing.segment_load_extra;
    cpu.timing_state.pop_segment_wait = active_timing.pop_segment_extra;
}

namespace {

uint32_t Load32(const uint8_t* host) {
    uint32_t v;
    std::memcpy(&v, host, 4);
    return v;
}

// The walk itself, kept in the memo when both entries lie in memory with
// host bytes (an entry read through a device is read again every time).
uint32_t WalkAndKeep(Cpu& cpu, CodePageMemo& memo, uint32_t linear, bool* ok) {
    // Cleared first, so a walk that ends early leaves no old translation behind.
    memo.valid = 0;
    MemoryBus* bus = cpu.memory_bus;
    // Bits 31-22 of the address pick the directory entry and bits 21-12 the table entry, each
    // shifted so that the index is already multiplied by the entry size of 4. For 0x00403025 the
    // offsets are 4 (entry 1) and 0x00C (entry 3).
    const uint32_t directory_at = (cpu.cr3 & 0xFFFFF000u) | ((linear >> 20) & 0xFFC);
    const uint8_t* directory_host = bus ? bus->GetHostPointer(directory_at, 4) : nullptr;
    if (directory_host) {
        const uint32_t directory = Load32(directory_host);
        // Bit 0 is the present bit. An entry that is not present ends the walk here and leaves the
        // answer to PeekTranslate below.
        if (directory & 1) {
            const uint32_t table_at = (directory & 0xFFFFF000u) | ((linear >> 10) & 0xFFC);
            const uint8_t* table_host = bus->GetHostPointer(table_at, 4);
            if (table_host) {
                const uint32_t table = Load32(table_host);
                if (table & 1) {
                    // Initialised by position, so this list must follow the order of
                    // CodePageMemo's members. The raw entries are kept beside their host addresses
                    // so that PhysicalOfMemo can notice when the guest rewrites them.
                    memo = {directory_host,      table_host, cpu.cr3, linear & 0xFFFFF000u,
                            bus->map_generation, directory,  table,   uint8_t(1)};
                    *ok = true;
                    return (table & 0xFFFFF000u) | (linear & 0xFFF);
                }
            }
        }
    }
    uint32_t physical = 0;
    *ok = cpu.PeekTranslate(linear, &physical);
    // A failed translation gives 0, which is also a valid physical address, so callers have to
    // look at ok.
    return *ok ? physical : 0;
}

}  // namespace

uint32_t PhysicalOfMemo(Cpu& cpu, CodePageMemo& memo, uint32_t linear, bool* ok) {
    *ok = true;
    // The order of the tests matters: the host pointers may be read only after the map generation
    // has matched, since a changed map can leave them pointing elsewhere. Reading both entries
    // again catches a page table edited in place, without any notice from the writer. A memo is
    // valid only if a bus existed when it was filled, so memory_bus is not touched before that
    // test.
    if (memo.valid && memo.page == (linear & 0xFFFFF000u) && memo.cr3 == cpu.cr3 &&
        memo.map_generation == cpu.memory_bus->map_generation && Load32(memo.directory_host) == memo.directory &&
        Load32(memo.table_host) == memo.table)
        return (memo.table & 0xFFFFF000u) | (linear & 0xFFF);
    return WalkAndKeep(cpu, memo, linear, ok);
}

// Charges the refill of the prefetch queue after a jump and leaves the new backlog in 1/256 bytes.
// jump_target_components holds the cycles in which fetching could already go on; c is the bytes
// they bring in, d the bytes in front of the target within its bus unit, which are fetched but of
// no use.
void CpuTiming::ChargePrefetch(Cpu& cpu, bool check_row) {
    const BusTiming& t = active_timing;
    const uint32_t linear = cpu.seg[SEG_CS].base + cpu.eip;
    bool ok;
    const uint32_t physical = PhysicalOf(cpu, linear, &ok);
    const uint8_t kind = ok ? PageKind(cpu, physical) : 0;
    const uint32_t c = cpu.timing_state.jump_target_components * t.fetch_bytes_per_cycle[kind];
    const uint32_t d = (linear & (t.bus_width ? t.bus_width - 1 : 3)) * 256;
    uint32_t wait = 0;
    // Take a 4-byte bus at 512 bytes/256 per cycle and a target at offset 2, so d is 512. With two
    // cycles in hand c is 1024 and the backlog becomes 512, two bytes. With none, the wait is 512
    // * 128 = 65536, one cycle, and the backlog is empty. The cap of 4096 is 16 bytes.
    if (c >= d) {
        cpu.timing_state.prefetch_backlog = (c - d) < 4096 ? c - d : 4096;
    } else {
        cpu.timing_state.prefetch_backlog = 0;
        wait = (d - c) * t.fetch_cycles_per_byte[kind];
    }
    // Used up by this jump; left standing, it would shorten the next one as well.
    cpu.timing_state.jump_target_components = 0;
    // A DRAM row is 1 KB. Bit 31 of last_dram_row is only a mark and is masked off; the value for
    // no known row, all ones, matches no physical address and so counts as a miss.
    if (check_row && t.bus_overhead[B_FETCH_ROW_MISS] && ok && kind == PAGE_KIND_DRAM &&
        (physical >> 10) != (cpu.timing_state.last_dram_row & 0x7FFFFFFF))
        wait += t.bus_overhead[B_FETCH_ROW_MISS];
    cpu.timing_state.wait_accumulator += wait + t.jump_restart;
    // Moves the whole cycles into the step and keeps the fraction for later charges. The shift is
    // signed because a burst credit can take the accumulator below zero: -0x8000 gives -1 cycle
    // and leaves the fraction 0x8000, together minus one half.
    cpu.step_cycles += uint64_t(int64_t(int32_t(cpu.timing_state.wait_accumulator) >> 16));
    cpu.timing_state.wait_accumulator &= 0xFFFF;
}

// Charges a number of DRAM accesses whose addresses are not known, each with the overhead of a row
// other than the code's. An access wider than the bus counts as several transfers, so 4 bytes on a
// 2-byte bus cost two.
void CpuTiming::ChargeBusAccesses(Cpu& cpu, uint32_t reads, uint32_t writes, uint32_t width) {
    const BusTiming& t = active_timing;
    const uint32_t transfers = (t.bus_width && width > t.bus_width) ? width / t.bus_width : 1;
    const uint32_t extra = cpu.timing_state.cycle_tables ? t.extra486[1] : 0;
    // Where these accesses went is unknown, so the row is forgotten and the next DRAM data access
    // is charged as a row change.
    cpu.timing_state.last_dram_row = 0xFFFFFFFFu;
    cpu.timing_state.wait_accumulator +=
        reads * (transfers * t.access[PAGE_KIND_DRAM][TIMING_READ] + t.bus_overhead[B_OTHER_ROW_READ] + extra) +
        writes * (transfers * t.access[PAGE_KIND_DRAM][TIMING_WRITE] + t.bus_overhead[B_OTHER_ROW_WRITE]);
}

// Adds the bus time of delivering an interrupt to the caller's counter instead of to step_cycles.
// The three writes are the return frame of offset, selector and flags; the reads fetch the vector
// and, outside real mode, descriptor data.
void CpuTiming::ChargeInterruptBusCycles(Cpu& cpu, uint64_t* counter) {
    if (!cpu.timing_state.bus_timing) return;
    if (cpu.mode == CPU_MODE_REAL)
        ChargeBusAccesses(cpu, 1, 3, 2);
    else
        ChargeBusAccesses(cpu, 4, 3, 4);
    cpu.timing_state.wait_accumulator += active_timing.jump_restart;
    // The bytes prefetched for the interrupted code are worthless in the handler, and no jump
    // credit may carry over to it.
    cpu.timing_state.prefetch_backlog = 0;
    cpu.timing_state.jump_target_components = 0;
    *counter += cpu.timing_state.wait_accumulator >> 16;
    cpu.timing_state.wait_accumulator &= 0xFFFF;
}

// Charges one data access of w bytes, w a power of two, to the wait accumulator. The result packs
// two counts, accesses in the low byte and aligned transfers above it, so callers can simply add
// results: two dwords on a 4-byte bus give 0x101 + 0x101 = 0x202.
uint32_t CpuTiming::ChargeDataAccessBus(Cpu& cpu, uint32_t linear, uint32_t physical, uint8_t k, uint32_t w, bool write,
                                        uint32_t code_row, bool cached) {
    const BusTiming& t = active_timing;
    const uint32_t width = t.bus_width ? t.bus_width : 4;
    const uint32_t n = w > width ? w / width : 1;
    uint32_t transfers = n;
    uint32_t x = 0;
    // A misaligned operand costs more only for the transfers it adds. A dword at offset 1 needs 1
    // + 2 = 3 on a 2-byte bus instead of 2. On a 4-byte bus a word at offset 1 still fits in one,
    // while a dword at offset 2 crosses into the next unit and takes two.
    if (linear & (w - 1)) {
        const bool crosses = (linear & 3) + w > 4;
        transfers = width == 2 ? (linear & 1) + n : 1 + (crosses ? 1 : 0);
        x = (transfers - n) * t.split_extra[k] + (crosses ? t.split_penalty : 0);
    }
    if (k == PAGE_KIND_DRAM) {
        const uint32_t row = physical >> 10;
        const uint32_t c = code_row & 0x7FFFFFFF;
        // A code row of 0x7FFFFFFF means that there is none to compare, and it is priced like a
        // match. Bit 31 of code_row is a separate mark that halves the other-row overhead below.
        const bool same_code_row = c == 0x7FFFFFFF || c == row;
        const bool new_row = row != (cpu.timing_state.last_dram_row & 0x7FFFFFFF);
        if (!write) {
            if (same_code_row)
                x += t.bus_overhead[B_CODE_ROW_READ];
            else
                x +=
                    (code_row & 0x80000000u) ? t.bus_overhead[B_OTHER_ROW_READ] >> 1 : t.bus_overhead[B_OTHER_ROW_READ];
            // A read that stays in the row of a marked write gets B_BURST_MARK back, unless it is
            // the code's row. x may wrap below zero here; the unsigned addition to the accumulator
            // still comes out right.
            if (new_row)
                x += t.bus_overhead[B_ROW_CHANGE_READ];
            else if ((cpu.timing_state.last_dram_row & 0x80000000u) && c != row)
                x -= t.bus_overhead[B_BURST_MARK];
            // Storing the plain row number also clears the mark, so the credit is given once at
            // most.
            cpu.timing_state.last_dram_row = row;
        } else {
            if (same_code_row)
                x += t.bus_overhead[B_CODE_ROW_WRITE];
            else
                x += (code_row & 0x80000000u) ? t.bus_overhead[B_OTHER_ROW_WRITE] >> 1
                                              : t.bus_overhead[B_OTHER_ROW_WRITE];
            if (new_row) x += t.bus_overhead[B_ROW_CHANGE_WRITE];
            // Only a write of several transfers leaves the mark, and only on a model with a cost
            // for it.
            cpu.timing_state.last_dram_row = row | ((transfers > 1 && t.bus_overhead[B_BURST_MARK]) ? 0x80000000u : 0);
        }
    }
    // The block table ends at three transfers; longer accesses are charged as three.
    const uint32_t entry = transfers < 4 ? transfers : 3;
    cpu.timing_state.wait_accumulator += t.block[k][write ? 1 : 0][entry] + x;
    if (!write && cached) cpu.timing_state.wait_accumulator += t.extra486[k];
    return 1 | (n << 8);
}

// Charges the code bytes of an instruction of len bytes that ends just before address p. The
// backlog is what the queue holds, in 1/256 bytes. Whatever is lacking becomes waiting time, and
// the cycles left over by execution refill the queue.
void CpuTiming::ChargeCodeFetch(Cpu& cpu, uint32_t p, uint8_t kind, uint32_t len, uint32_t a, uint32_t extra,
                                bool taken, bool cached) {
    const BusTiming& t = active_timing;
    const uint32_t cpb = t.fetch_cycles_per_byte[kind];
    const uint32_t bpc = t.fetch_bytes_per_cycle[kind];
    // used is how many bytes of the last dword lie before p, and tail how many follow: with p at
    // offset 2 both are 2.
    const uint32_t used = ((p - 1) & 3) + 1;
    const uint32_t tail = (0 - p) & 3;
    // The whole last dword has to arrive, plus what the bus brings in during the bytes used of it
    // less one. For len 3, p at offset 2 and bpc 512 that is 5 * 256 + 1 * 512 = 1792. A backlog
    // of 1024 then leaves a wait of 768, which at 128 each is 98304, or 1.5 cycles.
    const int64_t needed = int64_t(len + tail) * 256 + int64_t((len < used ? len : used) - 1) * bpc;
    const uint64_t E = cached ? execution_cycles : cpu.step_cycles;
    // Each of the a data accesses keeps the bus busy for two cycles in which nothing is
    // prefetched. Clamped at 0, since the difference is unsigned.
    const uint64_t E2 = E > 2 * a ? E - 2 * a : 0;
    const int64_t backlog = cpu.timing_state.prefetch_backlog;
    const int64_t wait = needed > backlog ? needed - backlog : 0;
    // Continuing with two free cycles: 2 * 512 - 768 + 1024 + 768 = 2048, eight bytes ahead. The
    // wait is added because the bytes waited for have arrived too.
    int64_t nb = int64_t(E2) * bpc - int64_t(len) * 256 + backlog + wait;
    if (nb < 0) nb = 0;
    cpu.timing_state.prefetch_backlog = uint32_t(nb < 4096 ? nb : 4096);
    cpu.timing_state.wait_accumulator += uint32_t(wait) * cpb + extra;
    // A jump throws this backlog away and ChargePrefetch sets a new one. It also moves the whole
    // cycles into the step; without a jump they stay in the accumulator for the caller.
    if (taken) ChargePrefetch(cpu, a != 0 && wait != 0);
}

// ---- The processor's entry points into the timing models ---------------------

void Cpu::RefreshTiming() {
    // Done on each call, even when the timing record turns out unchanged, whereas the flush inside
    // CpuTiming::RefreshTiming depends on a change.
    FlushDynarec();
    if (timing) timing->RefreshTiming(*this);
}

uint32_t Cpu::BusWaitCycles(uint64_t cycle_time, uint32_t reservation) {
    // The x87 unit is the one shared resource that an instruction waits for.
    if (!timing) return 0;
    return timing->FpuWaitCycles(*this, uint32_t(cycle_time), reservation);
}

uint32_t CpuTiming::StringElementAccesses(Cpu& cpu, uint32_t code_row, bool cached) {
    if (!cpu.timing_state.string_elem_done) return 0;  // the count was 0 or the port path put the element off
    const DecodedInstruction& in = cpu.instr;
    // Bit 0 of a string opcode tells the byte form from the word or dword form. A segment override
    // moves only the source; the destination is taken from ES whatever the prefix.
    const uint32_t w = (in.opcode & 1) ? in.operand_size : 1;
    const uint8_t src_seg = in.segment_override < 6 ? in.segment_override : uint8_t(SEG_DS);
    const uint32_t src = cpu.seg[src_seg].base + cpu.timing_state.string_src_offset;
    const uint32_t dst = cpu.seg[SEG_ES].base + cpu.timing_state.string_dst_offset;
    const uint32_t c = code_row;
    uint32_t r = 0;
    switch (in.opcode & 0xFE) {
        case 0x6C: r += ChargeDataAccess(cpu, dst, w, true, c, cached); break;   // INS
        case 0x6E: r += ChargeDataAccess(cpu, src, w, false, c, cached); break;  // OUTS
        case 0xA4:                                                               // MOVS
            r += ChargeDataAccess(cpu, src, w, false, c, cached);
            r += ChargeDataAccess(cpu, dst, w, true, c, cached);
            break;
        case 0xA6:  // CMPS
            r += ChargeDataAccess(cpu, src, w, false, c, cached);
            r += ChargeDataAccess(cpu, dst, w, false, c, cached);
            break;
        case 0xAA: r += ChargeDataAccess(cpu, dst, w, true, c, cached); break;   // STOS
        case 0xAC: r += ChargeDataAccess(cpu, src, w, false, c, cached); break;  // LODS
        case 0xAE: r += ChargeDataAccess(cpu, dst, w, false, c, cached); break;  // SCAS
        default: break;
    }
    return r;
}

namespace {

// Which sides a string element accesses: bit 0 the source (seg:SI), bit 1
// the destination (ES:DI).
uint32_t StringSides(uint8_t opcode) {
    switch (opcode & 0xFE) {
        case 0x6C:
        case 0xAA:
        case 0xAE: return 2;
        case 0x6E:
        case 0xAC: return 1;
        default: return 3;
    }
}

}  // namespace

// Cuts n elements into spans whose first bytes stay within one 1 KB row on each side the
// instruction uses, and returns the number of cuts. It stops at kMaxSpans, so out.elements may be
// less than n and callers must go by it.
uint32_t CpuTiming::CountDramRowChanges(const Cpu& cpu, StringBlockCost& out, uint32_t si, uint32_t di, uint32_t n) {
    const DecodedInstruction& in = cpu.instr;
    const uint32_t w = (in.opcode & 1) ? in.operand_size : 1;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    const uint32_t sides = StringSides(in.opcode);
    const uint8_t src_seg = in.segment_override < 6 ? in.segment_override : uint8_t(SEG_DS);
    // Elements whose first byte lies in the same row as the first one's (w
    // is 1, 2 or 4: a shift by w / 2 divides by it).
    const unsigned shift = w >> 1;
    // Upwards with dwords, 1016 leaves (8 + 3) >> 2 = 2 elements, at 1016 and 1020; 1022 leaves
    // one, which may run into the next row. Downwards, 8 gives 3, at 8, 4 and 0. The count is at
    // least 1, so the loop below makes progress.
    const auto in_row = [&](uint32_t linear) {
        const uint32_t at = linear & 1023;
        return down ? (at >> shift) + 1 : (1024 - at + w - 1) >> shift;
    };
    out.span_count = 0;
    out.elements = 0;
    uint32_t done = 0;
    while (done < n && out.span_count < StringBlockCost::kMaxSpans) {
        // A downward step is a negative number in unsigned form. The mask applied after adding it
        // wraps a 16-bit offset as the instruction does.
        const uint32_t step = down ? uint32_t(0 - done * w) : done * w;
        uint32_t len = n - done;
        if (sides & 1) {
            const uint32_t r = in_row(cpu.seg[src_seg].base + ((si + step) & mask));
            if (r < len) len = r;
        }
        if (sides & 2) {
            const uint32_t r = in_row(cpu.seg[SEG_ES].base + ((di + step) & mask));
            if (r < len) len = r;
        }
        out.spans[out.span_count++].elements = len;
        done += len;
    }
    out.elements = done;
    return out.span_count ? out.span_count - 1 : 0;
}

// Prices a block without charging element by element. Each span gets the cost of its first element
// (lead), its second (odd) and its third (even); later ones alternate between the last two, so
// five elements cost lead, odd, even, odd, even. Three prices are enough because alignment repeats
// after two elements at most.
void CpuTiming::StringBlockBusCost(Cpu& cpu, StringBlockCost& out, uint32_t si, uint32_t di, uint32_t n) {
    CountDramRowChanges(cpu, out, si, di, n);
    const DecodedInstruction& in = cpu.instr;
    const uint32_t w = (in.opcode & 1) ? in.operand_size : 1;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t step = (cpu.eflags & EFLAGS_DF) ? uint32_t(0 - w) : w;
    const uint8_t src_seg = in.segment_override < 6 ? in.segment_override : uint8_t(SEG_DS);
    bool ok;
    out.source_physical = PhysicalOf(cpu, cpu.seg[src_seg].base + si, &ok);
    out.source_kind = ok ? PageKind(cpu, out.source_physical) : 0;
    out.destination_physical = PhysicalOf(cpu, cpu.seg[SEG_ES].base + di, &ok);
    out.destination_kind = ok ? PageKind(cpu, out.destination_physical) : 0;
    // The element charge itself, on a scratch accumulator, from the row
    // state the element before would leave.
    CpuTimingState& s = cpu.timing_state;
    // StringElementAccesses works on the live timing state, so everything the trial charges
    // overwrite is kept here and put back at the end.
    const uint32_t kept_accumulator = s.wait_accumulator, kept_row = s.last_dram_row;
    const uint32_t kept_src = s.string_src_offset, kept_dst = s.string_dst_offset;
    const uint8_t kept_done = s.string_elem_done;
    const bool cached = s.cycle_tables != 0;
    // Without this flag StringElementAccesses returns at once and each price would be 0.
    s.string_elem_done = 1;
    const auto charge = [&](uint32_t k, uint32_t& cost, uint32_t& row) {
        s.string_src_offset = (si + k * step) & mask;
        s.string_dst_offset = (di + k * step) & mask;
        s.wait_accumulator = 0;
        StringElementAccesses(cpu, 0x7FFFFFFF, cached);
        cost = s.wait_accumulator;
        row = s.last_dram_row;
    };
    // Whether element b (the one after a) costs what a did when it finds the
    // row state a found: on each side the next address, in the same 1 KB row,
    // with the same alignment (an element of one byte or dword keeps its
    // alignment; a word at an odd address alternates between two). The
    // charge reads nothing else that differs between them.
    const auto repeats = [&](uint32_t a) {
        const uint32_t src_a = cpu.seg[src_seg].base + ((si + a * step) & mask);
        const uint32_t src_b = cpu.seg[src_seg].base + ((si + (a + 1) * step) & mask);
        const uint32_t dst_a = cpu.seg[SEG_ES].base + ((di + a * step) & mask);
        const uint32_t dst_b = cpu.seg[SEG_ES].base + ((di + (a + 1) * step) & mask);
        return src_b == src_a + step && dst_b == dst_a + step && ((src_a ^ src_b) >> 10) == 0 &&
               ((dst_a ^ dst_b) >> 10) == 0 && (w != 2 || !((src_a | dst_a) & 1));
    };
    uint32_t first = 0;
    for (uint32_t i = 0; i < out.span_count; ++i) {
        StringBlockCost::Span& span = out.spans[i];
        const uint32_t row_before = s.last_dram_row;
        charge(first, span.lead, span.lead_row);
        span.odd = span.even = 0;
        span.odd_row = span.even_row = span.lead_row;
        // An element that finds the row state its element before found costs
        // what that one did (and leaves the state where it was); else it is
        // charged from the state the one before left.
        if (span.elements > 1) {
            if (span.lead_row == row_before && repeats(first))
                span.odd = span.lead;
            else
                charge(first + 1, span.odd, span.odd_row);
        }
        if (span.elements > 2) {
            if (span.odd_row == span.lead_row && repeats(first + 1)) {
                span.even = span.odd;
                span.even_row = span.odd_row;
            } else {
                charge(first + 2, span.even, span.even_row);
            }
        }
        // The next span starts from the row its element before leaves.
        const uint32_t last = span.elements - 1;
        // Counted from 0, an odd last element leaves the odd row state and an even one the even
        // state: with four elements last is 3 and odd_row carries over. A span of one has only its
        // lead.
        s.last_dram_row = last == 0 ? span.lead_row : (last & 1) ? span.odd_row : span.even_row;
        first += span.elements;
    }
    s.wait_accumulator = kept_accumulator;
    s.last_dram_row = kept_row;
    s.string_src_offset = kept_src;
    s.string_dst_offset = kept_dst;
    s.string_elem_done = kept_done;
}

void CpuTiming::ChargeStringMemoryCycles(Cpu& cpu) {
    // The element's data is not in the code's DRAM row: no code row to compare.
    StringElementAccesses(cpu, 0x7FFFFFFF, cpu.timing_state.cycle_tables != 0);
}

// Works out which data accesses the executed instruction made and charges them in the order it
// made them, since row costs depend on the access before. The result is the packed sum from
// ChargeDataAccess, and taken reports whether control was transferred.
uint32_t CpuTiming::OperandAccessCycles(Cpu& cpu, uint8_t class_byte, uint32_t code_row, bool cached, bool* taken) {
    // Runs after the handler: ESP, EBP and the segment registers hold their
    // new values, so every stack address is worked back from them.
    const DecodedInstruction& in = cpu.instr;
    // The low six bits of the class select the pattern; bit 6 forces byte operands, bit 7 words,
    // and bit 6 wins if both are set. So 0x46 is pattern 6 with one byte, and plain 6 uses the
    // operand size.
    const uint32_t w = (class_byte & 0x40) ? 1 : (class_byte & 0x80) ? 2 : in.operand_size;
    const uint32_t seg_base = cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base;
    const uint32_t L = seg_base + in.effective_address;
    const uint32_t ea_mask = in.address_size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    // A later part of the operand, with the offset wrapping as the handler's does.
    auto at = [&](uint32_t k) { return seg_base + ((in.effective_address + k) & ea_mask); };
    // With a 16-bit stack the offsets wrap at 64 KB, as they do for the pushes and pops
    // themselves.
    const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t ss = cpu.seg[SEG_SS].base;
    const uint32_t esp = cpu.regs[4];
    const bool mem = in.memory_operand != 0;
    const uint32_t c = code_row;
    auto read = [&](uint32_t linear, uint32_t width) { return ChargeDataAccess(cpu, linear, width, false, c, cached); };
    auto write = [&](uint32_t linear, uint32_t width) { return ChargeDataAccess(cpu, linear, width, true, c, cached); };
    auto stack = [&](uint32_t offset) { return ss + (offset & sp_mask); };
    *taken = false;
    uint32_t r = 0;
    switch (class_byte & 0x3F) {
        case 6:  // PUSH r/m: the operand, then the new top of the stack
            if (mem) r += read(L, w);
            r += write(stack(esp), w);
            break;
        case 7:  // POP r/m: the old top of the stack, then the operand
            r += read(stack(PoppedRmSlot(cpu, w)), w);
            if (mem) r += write(L, w);
            break;
        case 8: r += read(L, w); break;                              // MOV acc,[offset]
        case 9: r += write(L, w); break;                             // MOV [offset],acc
        case 10: r += StringElementAccesses(cpu, c, cached); break;  // one string element
        case 15: *taken = BranchTaken(cpu, in) != 0; break;          // LOOP, JCXZ
        case 16:  // CALL r/m: the target, then the pushed return address
            if (mem) r += read(L, w);
            r += write(stack(esp), w);
            *taken = true;
            break;
        case 17:  // JMP r/m
            if (mem) r += read(L, w);
            *taken = true;
            break;
        case 18: r += FarTransferAccesses(cpu, c, cached, taken); break;
        case 19:  // PUSHA: eight slots upwards from the new ESP
            for (uint32_t i = 0; i < 8; ++i) r += write(stack(esp + w * i), w);
            break;
        case 20:  // POPA: the eight slots below the new ESP
            // ESP has already moved past the slots, so they are counted back from it: with w = 2
            // and a new SP of 0x110 the reads run from 0x100 to 0x10E.
            for (uint32_t i = 0; i < 8; ++i) r += read(stack(esp - w * (8 - i)), w);
            break;
        case 21: r += write(stack(cpu.regs[5]), w); break;  // ENTER: the old EBP where the new EBP points
        case 22: r += read(stack(esp - w), w); break;       // LEAVE: the popped EBP
        case 23:  // XLAT: the byte at (E)BX + AL, whose place the handler left in the record
            r += read(cpu.seg[in.segment < 6 ? in.segment : uint8_t(SEG_DS)].base + in.effective_address, 1);
            break;
        case 24:  // LES, LDS, LSS, LFS, LGS: the offset, then the selector after it
            if (mem) {
                r += read(L, w);
                r += read(at(w), 2);
            }
            break;
        case 25:  // BOUND: the lower and the upper bound
            if (mem) {
                r += read(L, w);
                r += read(at(w), w);
            }
            break;
        case 26:  // LGDT, LIDT: the limit word, then the base
        case 27:  // SGDT, SIDT
            if (mem) {
                const bool store = (class_byte & 0x3F) == 27;
                // Two bytes of limit and four of base, whatever the operand size.
                r += ChargeDataAccess(cpu, L, 2, store, c, cached);
                r += ChargeDataAccess(cpu, at(2), 4, store, c, cached);
            }
            break;
        case 28:  // x87 memory operand, moved in pieces of at most four bytes
            if (mem && cpu.fpu) {
                bool store = false;
                const int size = Fpu::MemoryOperandSize(in.opcode, in.modrm, in.operand_size == 4, store);
                // A size of 0 or less charges nothing. A 10-byte operand goes as pieces of 4, 4
                // and 2, whose offsets each wrap on their own.
                const uint32_t n = size > 0 ? uint32_t(size) : 0;
                for (uint32_t k = 0; k < n; k += 4)
                    r += ChargeDataAccess(cpu, at(k), n - k < 4 ? n - k : 4, store, c, cached);
            }
            break;
        default: break;  // classes without data accesses
    }
    return r;
}

// Data accesses of far calls, jumps, returns and software interrupts, again worked back from the
// registers after the transfer. A transfer counts as taken unless an INT form delivered nothing.
uint32_t CpuTiming::FarTransferAccesses(Cpu& cpu, uint32_t code_row, bool cached, bool* taken) {
    const DecodedInstruction& in = cpu.instr;
    const uint32_t c = code_row;
    const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t ss = cpu.seg[SEG_SS].base;
    const uint32_t esp = cpu.regs[4];
    auto read = [&](uint32_t linear, uint32_t width) { return ChargeDataAccess(cpu, linear, width, false, c, cached); };
    auto write = [&](uint32_t linear, uint32_t width) { return ChargeDataAccess(cpu, linear, width, true, c, cached); };
    auto stack = [&](uint32_t offset) { return ss + (offset & sp_mask); };
    // A call through a gate pushes with the gate's width.
    const uint32_t w = cpu.far_transfer_size ? cpu.far_transfer_size : in.operand_size;
    const uint32_t seg_base = cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base;
    const uint32_t ea_mask = in.address_size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const bool mem = in.memory_operand != 0;
    uint32_t r = 0;
    *taken = true;
    const uint8_t op = in.opcode;
    if (op == 0xFF) {
        // CALL FAR and JMP FAR through memory: the offset, then the selector.
        if (mem) {
            // The pointer in memory has the instruction's operand size, not w, which may be a
            // gate's width and applies to the pushes only.
            r += read(seg_base + in.effective_address, in.operand_size);
            r += read(seg_base + ((in.effective_address + in.operand_size) & ea_mask), 2);
        }
        // Reg field 3 is the far call; a far jump pushes nothing.
        if (((in.modrm >> 3) & 7) == 3) {
            r += write(stack(esp), w);
            r += write(stack(esp + w), w);
        }
        return r;
    }
    switch (op) {
        case 0x9A:  // CALL FAR ptr: the return offset at the new top, the selector above it
            r += write(stack(esp), w);
            r += write(stack(esp + w), w);
            break;
        case 0xCA:  // RETF imm16
        case 0xCB: {
            const uint32_t imm = op == 0xCA ? (in.immediate & 0xFFFF) : 0;
            // The immediate was released on top of the two popped slots, so it is taken off first.
            // After RETF 4 with w = 2 and SP now 0x108, the offset was at 0x108 - 4 - 4 = 0x100
            // and the selector at 0x102.
            r += read(stack(esp - imm - 2 * w), w);
            r += read(stack(esp - imm - w), w);
            break;
        }
        case 0xCF:  // IRET: offset, selector and flags below the new ESP
            for (uint32_t i = 3; i > 0; --i) r += read(stack(esp - i * w), w);
            break;
        case 0xCC:
        case 0xCD:
        case 0xCE: {
            // INT3, INT n, INTO: only a delivered interrupt moves data (INTO
            // with OF clear falls through). The vector comes from the table,
            // the return frame (offset, selector, flags) goes onto the new stack.
            if (!cpu.step_exception) {
                *taken = false;
                break;
            }
            const uint32_t vector = op == 0xCC ? 3 : op == 0xCE ? 4 : (in.immediate & 0xFF);
            uint32_t fw = 2;
            if (cpu.mode == CPU_MODE_REAL) {
                // A real-mode vector is one 4-byte entry, a protected-mode gate 8 bytes read as
                // two dwords: INT 0x21 reads at offset 0x84 or at 0x108 and 0x10C.
                r += read(cpu.idtr_base + 4 * vector, 4);
            } else {
                r += read(cpu.idtr_base + 8 * vector, 4);
                r += read(cpu.idtr_base + 8 * vector + 4, 4);
                // CS is already the handler's segment at this point, so its default size chooses
                // the width of the frame slots.
                fw = (cpu.seg[SEG_CS].attributes & SEGA_BIG) ? 4 : 2;
            }
            for (uint32_t i = 0; i < 3; ++i) r += write(stack(esp + i * fw), fw);
            break;
        }
        default: break;  // JMP FAR ptr: the target is in the instruction
    }
    return r;
}
