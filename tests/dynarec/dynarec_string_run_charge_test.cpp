// The charge a block's bulk string run takes at once for its elements
// (CpuTiming::StringBlockBusCost) against the charge of the same elements
// one after another on the bus timing of the 386 and 486 loops: every
// element width and alignment on each side, both directions, runs within
// one DRAM row, across a row's end, with both sides in one row and with a
// side in video memory, from each row state an element before may leave,
// for every length from 0 to 40.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct StringForm {
    const char* what;
    uint8_t opcode;  // the byte form; the word and dword forms add 1
};

// Offsets of the first element's source and destination, going up and
// going down, in the data segment at 20000h (which starts a DRAM row) or at
// 3F000h (whose offsets from 1000h on are the video page at 40000h).
struct RunPlace {
    const char* what;
    uint16_t segment;
    uint16_t source_up, destination_up, source_down, destination_down;
};

// The row state after each of the first elements, charged one by one
// through the element charge itself, and their waits summed.
struct Reference {
    uint64_t charge[41] = {};
    uint32_t row[41] = {};
};

Reference ChargeOneByOne(Cpu& cpu, CpuTiming& t, uint32_t si, uint32_t di, uint32_t n, uint32_t row) {
    const DecodedInstruction& in = cpu.instr;
    const uint32_t w = (in.opcode & 1) ? in.operand_size : 1;
    const uint32_t step = (cpu.eflags & EFLAGS_DF) ? uint32_t(0 - w) : w;
    CpuTimingState& s = cpu.timing_state;
    Reference r;
    r.row[0] = row;
    s.last_dram_row = row;
    s.string_elem_done = 1;
    for (uint32_t k = 0; k < n; ++k) {
        s.string_src_offset = (si + k * step) & 0xFFFF;
        s.string_dst_offset = (di + k * step) & 0xFFFF;
        s.wait_accumulator = 0;
        t.ChargeStringMemoryCycles(cpu);
        r.charge[k + 1] = r.charge[k] + s.wait_accumulator;
        r.row[k + 1] = s.last_dram_row;
    }
    return r;
}

TEST(DynarecStringRunCharge, RunChargeIsTheElementsCharges) {
    const StringForm forms[] = {{"MOVS", 0xA4}, {"CMPS", 0xA6}, {"STOS", 0xAA}, {"LODS", 0xAC}, {"SCAS", 0xAE}};
    const RunPlace places[] = {
        {"rows apart", 0x2000, 0x1100, 0x2200, 0x11C0, 0x22C0},
        {"across a row's end", 0x2000, 0x13E0, 0x27D8, 0x1810, 0x2418},
        {"both sides in one row", 0x2000, 0x1100, 0x1180, 0x1200, 0x1280},
        {"into video memory", 0x3F00, 0x0100, 0x1100, 0x01C0, 0x11C0},
        {"from video memory", 0x3F00, 0x1100, 0x0100, 0x11C0, 0x01C0},
    };
    // The shipped memories charge nothing for a change of row between data
    // accesses; these do, with a burst mark, so that each element's row
    // state counts.
    const auto with_row_changes = [](const MemoryTiming& shipped) {
        MemoryTiming m = shipped;
        m.b[B_ROW_CHANGE_READ] = 0x180;
        m.b[B_ROW_CHANGE_WRITE] = 0x100;
        m.b[B_CODE_ROW_READ] = 0x40;
        m.b[B_BURST_MARK] = 0x20;
        return m;
    };
    const MemoryTiming rows386 = with_row_changes(*kBusTiming386Sx20.memory);
    const MemoryTiming rows486 = with_row_changes(*kBusTiming486Dx2.memory);
    struct Loop {
        const char* what;
        Timing timing;
        const ModelBusTiming* model;
        const MemoryTiming* memory;
        int bus_bits;
        uint32_t cpu_hz, bus_hz;
    };
    const Loop loops[] = {
        {"386DX-33", Timing::kBus386, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000},
        {"386SX-20", Timing::kBus386, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000},
        {"386SX-20, row changes", Timing::kBus386, &kBusTiming386Sx20, &rows386, 16, 20000000, 20000000},
        {"486, fully timed", Timing::kFull486, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000},
        {"486, fully timed with its cache", Timing::kFull486Cached, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32,
         66000000, 33000000},
        {"486, row changes", Timing::kFull486, &kBusTiming486Dx2, &rows486, 32, 66000000, 33000000}};
    for (const Loop& loop : loops) {
        InterpMachine m(FamilyOf(loop.timing));
        CpuTiming t;
        std::vector<uint8_t> kinds = TestPageKinds();
        ApplyTiming(m, t, loop.timing, kinds);
        t.ConfigureBusTiming(m.cpu, loop.model, loop.memory, loop.bus_bits, loop.cpu_hz, loop.bus_hz);
        Cpu& cpu = m.cpu;
        m.SetRealMode(0x1000, 0x100);
        for (const RunPlace& p : places) {
            for (int s : {SEG_DS, SEG_ES}) cpu.LoadRealModeSegment(s, p.segment);
            const uint32_t base = uint32_t(p.segment) * 16;
            for (const StringForm& f : forms) {
                for (const uint32_t w : {1u, 2u, 4u}) {
                    for (const bool down : {false, true}) {
                        for (uint32_t source_shift = 0; source_shift < 4; ++source_shift) {
                            for (uint32_t destination_shift = 0; destination_shift < 4; ++destination_shift) {
                                cpu.instr = DecodedInstruction();
                                cpu.instr.opcode = uint8_t(f.opcode + (w > 1 ? 1 : 0));
                                cpu.instr.operand_size = uint8_t(w == 4 ? 4 : 2);
                                cpu.instr.address_size = 2;
                                cpu.instr.repeat = 3;
                                cpu.eflags = down ? (cpu.eflags | EFLAGS_DF) : (cpu.eflags & ~EFLAGS_DF);
                                const uint32_t si = (down ? p.source_down : p.source_up) + source_shift;
                                const uint32_t di = (down ? p.destination_down : p.destination_up) + destination_shift;
                                // The row states an element before may leave: none, the
                                // destination's row (a write's with its burst mark too)
                                // and the source's.
                                const uint32_t rows[] = {0xFFFFFFFFu, (base + di) >> 10,
                                                         ((base + di) >> 10) | 0x80000000u, (base + si) >> 10};
                                for (const uint32_t row : rows) {
                                    const Reference r = ChargeOneByOne(cpu, t, si, di, 40, row);
                                    for (uint32_t n = 0; n <= 40; ++n) {
                                        SCOPED_TRACE(testing::Message()
                                                     << loop.what << ", " << f.what << w << " " << p.what
                                                     << (down ? ", down" : ", up") << ", si " << std::hex << si
                                                     << " di " << di << " row " << row << std::dec << ", " << n
                                                     << " elements");
                                        CpuTimingState& state = cpu.timing_state;
                                        state.last_dram_row = row;
                                        state.wait_accumulator = 0x1234;
                                        state.string_src_offset = 0x55;
                                        state.string_dst_offset = 0x66;
                                        StringBlockCost cost;
                                        t.StringBlockBusCost(cpu, cost, si, di, n);
                                        ASSERT_EQ(state.wait_accumulator, 0x1234u) << "the state is left as it was";
                                        ASSERT_EQ(state.last_dram_row, row);
                                        ASSERT_EQ(state.string_src_offset, 0x55u);
                                        ASSERT_EQ(state.string_dst_offset, 0x66u);
                                        for (uint32_t k = 1; k <= n; ++k) {
                                            ASSERT_EQ(cost.Charge(k), r.charge[k]) << "after " << k;
                                            ASSERT_EQ(cost.RowAfter(k, row), r.row[k]) << "after " << k;
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
