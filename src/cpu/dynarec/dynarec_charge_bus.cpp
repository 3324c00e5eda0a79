#include "cpu/dynarec/dynarec_charge_bus.h"

#include <cstddef>
#include <cstring>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_charge.h"
#include "cpu/stretch_facts.h"
#include "cpu/timing/cpu_timing.h"

namespace {

// Marks a fetch key of the 386 loop's charge (its handler count above the
// backlog), so that no key another loop's charge left matches it.
constexpr uint64_t kBusFetchKey = 1ull << 63;

// Bits of an operand's address its charge depends on with paging off: its
// 1 KB DRAM row (which holds its page) and the two low bits, which tell a
// misaligned or split access of a word or dword (a byte is never either).
constexpr uint32_t DataKeyMask(uint32_t width) { return width == 1 ? 0xFFFFFC00u : 0xFFFFFC03u; }

// Whether a single string element of this opcode accesses one side only
// (STOS: ES:DI; LODS: the source at SI).
bool StringElementHasOneSide(uint8_t opcode) { return (opcode & 0xFE) == 0xAA || (opcode & 0xFE) == 0xAC; }

// The bytes a string element of this opcode moves: a byte form's one,
// else the operand size (the facts' width is the operand size either way).
uint32_t StringElementWidth(uint8_t opcode, uint32_t operand_size) { return (opcode & 1) ? operand_size : 1; }

// The access classes charged here with one operand: reads, stores and
// read-modify-writes through a ModR/M or a direct offset (MOV with the
// accumulator), pushes and pops.
constexpr bool DataClass(uint32_t cls) { return (cls >= 1 && cls <= 5) || cls == 8 || cls == 9; }
constexpr bool Reads(uint32_t cls) { return cls == 1 || cls == 3 || cls == 5 || cls == 8; }
constexpr bool Writes(uint32_t cls) { return cls == 2 || cls == 3 || cls == 4 || cls == 9; }

// Keeps the whole charge just taken in the entry's memo where the compiled
// code may take it again (see BusChargeMemo).
void KeepWholeCharge(Cpu* cpu, const DecodeTimingFacts& d, BusChargeMemo& m, uint64_t key, uint32_t data_linear,
                     uint32_t adds) {
    const CpuTiming& t = *cpu->timing;
    const uint32_t cls = d.access_class;
    const bool data = DataClass(cls) || cls == 10;
    m.key = 0;
    if (!cpu->memory_bus || cpu->timing_state.prefetch_backlog > 0xFFFF) return;
    // A string element that moves (two accesses) is not the one operand
    // this keeps; STOS and LODS access one side.
    if (cls == 10 && !StringElementHasOneSide(cpu->instr.opcode)) return;
    if (data) {
        const uint32_t* o = t.active_timing.bus_overhead;
        if (d.access_width > 4 || o[B_ROW_CHANGE_READ] || o[B_ROW_CHANGE_WRITE] || o[B_BURST_MARK]) return;
    }
    m.map_generation = cpu->memory_bus->map_generation;
    m.flush_count = t.flush_count;
    // A byte element is never misaligned: its row alone, so that elements
    // stepping by one byte take the memo again.
    const uint32_t width = cls == 10 ? StringElementWidth(cpu->instr.opcode, cpu->instr.operand_size) : d.access_width;
    m.data_key = data ? data_linear & DataKeyMask(width) : 0;
    m.adds = adds;
    m.backlog_out = cpu->timing_state.prefetch_backlog;
    m.dram = data && t.PageKind(*cpu, data_linear) == PAGE_KIND_DRAM;
    m.key = key;
}

// Whether a jump taken's memo may keep the charge of a near CALL's push or
// a near RET's pop (access classes 11, 12) at data_linear: the access's
// waits then follow from its row and low bits alone (no row-change or burst
// overheads), and the queue's restart at the target compares the target's
// row with the last data row only where the model has a fetch row-miss
// overhead, which an operand in DRAM sets itself and one elsewhere leaves
// as it was (not kept then).
bool JumpDataKept(Cpu* cpu, const DecodeTimingFacts& d, uint32_t data_linear) {
    const CpuTiming& t = *cpu->timing;
    const uint32_t* o = t.active_timing.bus_overhead;
    if (d.access_width > 4 || o[B_ROW_CHANGE_READ] || o[B_ROW_CHANGE_WRITE] || o[B_BURST_MARK]) return false;
    return !o[B_FETCH_ROW_MISS] || t.PageKind(*cpu, data_linear) == PAGE_KIND_DRAM;
}

// A jump taken with paging off (cpu->eip at its target, step_cycles the
// handler's count; cls the access class charged: 11 and 12 access the
// stack at data_linear first): the charge kept in the entry's memo for the
// same backlog, handler count, target components, target and operand key,
// or worked out and kept.
uint64_t ChargeTakenJump(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, const DecodeTimingFacts& d,
                         uint32_t cls, uint32_t code_linear, uint32_t data_linear, uint64_t handler) {
    CpuTiming& t = *cpu->timing;
    auto& ts = cpu->timing_state;
    BusChargeMemo& m = cpu->dynarec->bus_charges[size_t(e - &cpu->dynarec->entries[0])];
    const uint32_t map = cpu->memory_bus ? cpu->memory_bus->map_generation : 0;
    const uint32_t target = cpu->seg[SEG_CS].base + cpu->eip;
    const bool data = cls == 11 || cls == 12;
    const uint32_t data_key = data ? data_linear & DataKeyMask(d.access_width) : 0;
    const uint64_t key =
        kBusFetchKey | ts.prefetch_backlog | (handler << 16) | (uint64_t(ts.jump_target_components) << 32);
    if (m.jump_key == key && m.jump_map == map && m.jump_flush == t.flush_count && m.jump_target == target &&
        m.jump_data_key == data_key) {
        const uint32_t before_fold = ts.wait_accumulator + m.jump_adds;
        if (m.jump_dram) ts.last_dram_row = data_linear >> 10;
        ts.prefetch_backlog = m.jump_backlog_out;
        ts.jump_target_components = 0;
        cpu->step_cycles = handler + uint64_t(int64_t(int32_t(before_fold) >> 16));
        ts.wait_accumulator = before_fold & 0xFFFF;
        return run->step_start + cpu->step_cycles;
    }
    const uint32_t wait_in = ts.wait_accumulator;
    t.ChargeKnownAccessesAt(*cpu, cls, d.access_width, data_linear, code_linear, code_linear, true, e->length, true,
                            false);
    // The accumulator before the restart's fold: its whole cycles went
    // into the step (arithmetically shifted), the fraction stayed.
    const uint32_t before_fold = uint32_t((cpu->step_cycles - handler) << 16) + ts.wait_accumulator;
    m.jump_key = 0;
    if (cpu->memory_bus && ts.prefetch_backlog <= 0xFFFF && (!data || JumpDataKept(cpu, d, data_linear))) {
        m.jump_map = map;
        m.jump_flush = t.flush_count;
        m.jump_key = key;
        m.jump_target = target;
        m.jump_adds = before_fold - wait_in;
        m.jump_backlog_out = ts.prefetch_backlog;
        m.jump_data_key = data_key;
        m.jump_dram = data && t.PageKind(*cpu, data_linear) == PAGE_KIND_DRAM;
    }
    return run->step_start + cpu->step_cycles;
}

// taken: whether a conditional jump (class 14) went to its target.
uint64_t ChargeBusFacts(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, DecodeTimingFacts& d, uint32_t next,
                        uint32_t data_linear, uint64_t cycles, bool taken) {
    CpuTiming& t = *cpu->timing;
    auto& ts = cpu->timing_state;
    const uint64_t handler = cycles - run->step_start;
    const uint32_t cls = d.access_class;
    const uint32_t code_linear = cpu->seg[SEG_CS].base + run->step_address;
    cpu->eip = next;
    cpu->step_cycles = handler;
    const bool jumped = cls == 11 || cls == 12 || cls == 13 || (cls == 14 && taken);
    if (jumped && !(cpu->cr0 & CR0_PG) && handler <= 0xFFFF)
        return ChargeTakenJump(cpu, run, e, d, cls, code_linear, data_linear, handler);
    if ((cpu->cr0 & CR0_PG) || jumped || handler > 0xFFFF || (cls != 0 && cls != 10 && cls != 14 && !DataClass(cls))) {
        bool code_ok = true;
        const uint32_t code_phys =
            (cpu->cr0 & CR0_PG) ? PhysicalOfKept(*cpu, cpu->dynarec->code_page, code_linear, &code_ok) : code_linear;
        t.ChargeKnownAccessesAt(*cpu, cls, d.access_width, data_linear, code_linear, code_phys, code_ok, e->length,
                                taken, false);
        return run->step_start + cpu->step_cycles;
    }
    // Paging off: the code's physical address is its linear one.
    const uint32_t wait_before = ts.wait_accumulator;
    const uint8_t code_kind = t.PageKind(*cpu, code_linear);
    uint32_t result = 0;
    if (cls == 10) {
        // A string element: the accesses of the element the step left.
        uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_linear >> 10 : 0x7FFFFFFF;
        if (e->length == 1) code_row |= 0x80000000u;
        result = t.StringElementAccesses(*cpu, code_row, false);
    } else if (DataClass(cls)) {
        uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_linear >> 10 : 0x7FFFFFFF;
        if (e->length == 1) code_row |= 0x80000000u;
        const bool reads = Reads(cls), writes = Writes(cls);
        if (reads) result += t.ChargeDataAccess(*cpu, data_linear, d.access_width, false, code_row, false);
        if (writes) result += t.ChargeDataAccess(*cpu, data_linear, d.access_width, true, code_row, false);
    }
    const uint32_t generation =
        t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation);
    const uint64_t key = kBusFetchKey | ts.prefetch_backlog | (handler << 16);
    BusChargeMemo& whole = cpu->dynarec->bus_charges[size_t(e - &cpu->dynarec->entries[0])];
    if (d.fetch_generation == generation && d.fetch_key == key) {
        ts.prefetch_backlog = d.fetch_backlog_out;
        ts.wait_accumulator += d.fetch_adds;
    } else {
        const uint32_t wait_in = ts.wait_accumulator;
        t.ChargeFetchAfter(*cpu, code_linear, true, code_kind, code_linear, code_linear + e->length, e->length, result,
                           false, false);
        // (Not taken, the fetch leaves the step as it was.)
        if (ts.prefetch_backlog <= 0xFFFF) {
            d.fetch_generation = generation;
            d.fetch_key = key;
            d.fetch_backlog_out = uint16_t(ts.prefetch_backlog);
            d.fetch_adds = ts.wait_accumulator - wait_in;
        }
    }
    KeepWholeCharge(cpu, d, whole, key, data_linear, ts.wait_accumulator - wait_before);
    return cycles;
}

DecodeTimingFacts& FactsOfEntry(Cpu* cpu, const DecodeCacheEntry* e) {
    Dynarec& dr = *cpu->dynarec;
    return dr.entry_facts[size_t(e - &dr.entries[0])];
}

}  // namespace

uint64_t BusFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                        uint64_t cycles) {
    const uint32_t data_linear = cpu->seg[e->segment < 6 ? e->segment : SEG_DS].base + run->operand_offset;
    // A conditional short jump counts 3 when not taken, at least 7 when taken.
    return ChargeBusFacts(cpu, run, e, FactsOfEntry(cpu, e), next, data_linear, cycles, cycles - run->step_start > 3);
}

uint64_t BusStackCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                        uint64_t cycles) {
    DecodeTimingFacts& d = FactsOfEntry(cpu, e);
    return ChargeBusFacts(cpu, run, e, d, next, StackOperandLinear(*cpu, d), cycles, false);
}

uint64_t BusPopStackPointerCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                                  uint64_t cycles) {
    return ChargeBusFacts(cpu, run, e, FactsOfEntry(cpu, e), next, PopSlotLinear(*cpu, *run), cycles, false);
}

uint64_t BusLoopCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t, uint64_t cycles) {
    return ChargeBusFacts(cpu, run, e, FactsOfEntry(cpu, e), next, 0, cycles, next != run->step_address + e->length);
}

uint64_t BusStringCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                         uint64_t cycles) {
    // The element's accesses read its width and source segment from the
    // decoded block, as the ordinary dispatch leaves it.
    std::memcpy(&cpu->instr.operand_size, e->decoded, 16);
    const DecodedInstruction& in = cpu->instr;
    const bool stos = (in.opcode & 0xFE) == 0xAA;
    const unsigned segment = stos ? SEG_ES : in.segment_override < 6 ? in.segment_override : SEG_DS;
    const uint32_t offset = stos ? cpu->timing_state.string_dst_offset : cpu->timing_state.string_src_offset;
    return ChargeBusFacts(cpu, run, e, FactsOfEntry(cpu, e), next, cpu->seg[segment].base + offset, cycles, false);
}

bool BusChargeSiteFor(const Cpu& cpu, const DecodeTimingFacts& d, const DecodeCacheEntry& e, bool stack,
                      BusChargeMemo* memo, HostEmitter::BusChargeSite* site) {
    const uint32_t cls = d.access_class;
    uint8_t decoded[16];
    std::memcpy(decoded, e.decoded, 16);
    const bool element = !stack && cls == 10 && StringElementHasOneSide(decoded[8]);
    // A stack charge reads SP at the width the stack had when the block was
    // made: only a block whose entries hold that width may take it in line
    // (one that may change limits or the stack's width leaves it to the
    // routine, which reads the width as it runs).
    if (stack && !(cpu.dynarec && cpu.dynarec->compile_segments_kept)) return false;
    if (!cpu.memory_bus || !cpu.timing || d.kind < 1 ||
        (stack ? !BusStackChargeTakes(1, cls, d.access_width, decoded[8])
               : !(cls <= 3 || cls == 8 || cls == 9 || cls == 13 || cls == 14 || element)))
        return false;
    *memo = BusChargeMemo{};
    const auto at = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const auto in_memo = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(memo));
    };
    const DynarecRunRecord r;
    const auto in_run = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&r));
    };
    HostEmitter::BusChargeSite& s = *site;
    s = HostEmitter::BusChargeSite{};
    s.memo = memo;
    s.backlog = at(&cpu.timing_state.prefetch_backlog);
    s.wait_accumulator = at(&cpu.timing_state.wait_accumulator);
    s.last_dram_row = at(&cpu.timing_state.last_dram_row);
    s.step_cycles = at(&cpu.step_cycles);
    s.memory_bus = at(&cpu.memory_bus);
    s.timing = at(&cpu.timing);
    s.map_generation = uint32_t(offsetof(MemoryBus, map_generation));
    s.flush_count = uint32_t(reinterpret_cast<const uint8_t*>(&cpu.timing->flush_count) -
                             reinterpret_cast<const uint8_t*>(cpu.timing));
    s.step_start = in_run(&r.step_start);
    s.operand_offset = in_run(&r.operand_offset);
    s.memo_key = in_memo(&memo->key);
    s.memo_map = in_memo(&memo->map_generation);
    s.memo_flush = in_memo(&memo->flush_count);
    s.memo_data_key = in_memo(&memo->data_key);
    s.memo_adds = in_memo(&memo->adds);
    s.memo_backlog = in_memo(&memo->backlog_out);
    s.memo_dram = in_memo(&memo->dram);
    s.data_key_mask = DataKeyMask(element ? StringElementWidth(decoded[8], decoded[0]) : d.access_width);
    if (cls >= 11 && cls <= 14) {
        s.jumps = true;
        // A near CALL or RET always jumps.
        s.always_jumps = cls == 11 || cls == 12;
        s.memo_jump_data_key = in_memo(&memo->jump_data_key);
        s.memo_jump_dram = in_memo(&memo->jump_dram);
        s.components = at(&cpu.timing_state.jump_target_components);
        s.cs_base = at(&cpu.seg[SEG_CS].base);
        s.eip = at(&cpu.eip);
        s.memo_jump_key = in_memo(&memo->jump_key);
        s.memo_jump_map = in_memo(&memo->jump_map);
        s.memo_jump_flush = in_memo(&memo->jump_flush);
        s.memo_jump_target = in_memo(&memo->jump_target);
        s.memo_jump_adds = in_memo(&memo->jump_adds);
        s.memo_jump_backlog = in_memo(&memo->jump_backlog_out);
    }
    if (stack) {
        s.data = 2;
        s.segment_base = at(&cpu.seg[SEG_SS].base);
        s.esp = at(&cpu.regs[4]);
        s.stack_back = (cls == 5 || cls == 12) ? d.access_width : 0;
        s.stack_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    } else if (element) {
        // The element's index before it stepped, which the element left in
        // the string facts, read as the stack's top is.
        const bool stos = (decoded[8] & 0xFE) == 0xAA;
        s.data = 2;
        s.segment_base = at(&cpu.seg[stos ? SEG_ES : decoded[2] < 6 ? decoded[2] : SEG_DS].base);
        s.esp = at(stos ? &cpu.timing_state.string_dst_offset : &cpu.timing_state.string_src_offset);
        s.stack_mask = decoded[1] == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    } else if (DataClass(cls)) {
        s.data = 1;
        s.segment_base = at(&cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base);
    }
    return true;
}

bool BusStackChargeTakes(uint32_t facts_kind, uint32_t access_class, uint32_t access_width, uint8_t opcode) {
    // (RET imm16's pop is below the bytes it releases.)
    const bool stack =
        access_class == 4 || access_class == 5 || access_class == 11 || (access_class == 12 && opcode != 0xC2);
    return facts_kind == 1 && stack && (access_width == 2 || access_width == 4);
}

bool BusRunMember(const DecodeCacheEntry& e, uint32_t facts_kind, uint32_t access_class, bool translated_native) {
    return translated_native && facts_kind >= 1 && access_class == 0 && e.memory_accesses == 0 && e.cycles != 0;
}

bool BusRunLead(uint32_t facts_kind, uint32_t access_class, uint32_t access_width) {
    if (access_class == 4) return facts_kind >= 1 && (access_width == 2 || access_width == 4);
    return facts_kind >= 1 && (access_class == 1 || access_class == 3) && access_width >= 1 && access_width <= 4;
}

namespace {

// The physical addresses of the run's first and last bytes at EIP at, as
// the charges look them up; false when either is not mapped.
bool RunCodePages(Cpu& cpu, const BusRunMemo& m, uint32_t at, uint32_t* first, uint32_t* last) {
    Dynarec& dr = *cpu.dynarec;
    const uint32_t start = cpu.seg[SEG_CS].base + at;
    bool first_ok = true, last_ok = true;
    *first = PhysicalOfKept(cpu, dr.code_page, start, &first_ok) & 0xFFFFF000u;
    const uint32_t end = start + m.length - 1;
    *last = ((end ^ start) >> 12) ? PhysicalOfKept(cpu, dr.code_page, end, &last_ok) & 0xFFFFF000u : *first;
    return first_ok && last_ok;
}

// Whether the waits of the first member's access depend on the last data
// row: the memo then keeps nothing for it.
bool LeadWaitsFollowTheRow(const CpuTiming& t, const BusRunMemo& m) {
    const uint32_t* o = t.active_timing.bus_overhead;
    return o[B_BURST_MARK] || (Reads(m.lead_class) && o[B_ROW_CHANGE_READ]) ||
           (Writes(m.lead_class) && o[B_ROW_CHANGE_WRITE]);
}

// The operand of the first member at the run's check (after it ran): the
// offset the check before it noted, or a push's at SS:ESP.
uint32_t LeadOperand(const Cpu& cpu, const DynarecRunRecord& run, const BusRunMemo& m) {
    if (m.lead_class == 4) return cpu.seg[SEG_SS].base + (cpu.regs[4] & (cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu));
    return cpu.seg[m.lead_segment].base + run.operand_offset;
}

// The waits the access leading the run at EIP at adds for its operand at
// data_linear (paging off): the read, then for a read-modify-write the
// write; the processor left as it was.
uint32_t LeadWaits(Cpu& cpu, const BusRunMemo& m, uint32_t at, uint32_t data_linear) {
    CpuTiming& t = *cpu.timing;
    auto& ts = cpu.timing_state;
    const uint32_t code_linear = cpu.seg[SEG_CS].base + at;
    uint32_t code_row = t.PageKind(cpu, code_linear) == PAGE_KIND_DRAM ? code_linear >> 10 : 0x7FFFFFFF;
    if (m.lead_length == 1) code_row |= 0x80000000u;
    const uint32_t saved_wait = ts.wait_accumulator, saved_row = ts.last_dram_row;
    ts.wait_accumulator = 0;
    if (Reads(m.lead_class)) t.ChargeDataAccess(cpu, data_linear, m.lead_width, false, code_row, false);
    if (Writes(m.lead_class)) t.ChargeDataAccess(cpu, data_linear, m.lead_width, true, code_row, false);
    const uint32_t adds = ts.wait_accumulator;
    ts.wait_accumulator = saved_wait;
    ts.last_dram_row = saved_row;
    return adds;
}

// The key of the first member's operand at data_linear for the run at EIP
// at, and what tells the operands its charges hold for (BusRunMemo).
void SetLeadKey(Cpu& cpu, BusRunMemo& m, uint32_t at, uint32_t data_linear) {
    const CpuTiming& t = *cpu.timing;
    const uint32_t code_linear = cpu.seg[SEG_CS].base + at;
    m.lead_key_mask = DataKeyMask(m.lead_width);
    m.lead_key = data_linear & m.lead_key_mask;
    m.lead_dram = t.PageKind(cpu, data_linear) == PAGE_KIND_DRAM;
    m.lead_code_row = t.PageKind(cpu, code_linear) == PAGE_KIND_DRAM ? code_linear >> 10 : 0x7FFFFFFF;
    m.lead_same_row = (data_linear >> 10) == m.lead_code_row;
    m.lead_kind = cpu.timing_state.page_kinds ? cpu.timing_state.page_kinds[data_linear >> 12] : 0;
}

// Keeps the run's charges for the access leading it at a new operand: its
// waits come into the wait accumulator alone, while its count of accesses
// and transfers (and so the fetch after it) follows from its width. False
// where the waits depend on the last data row after all.
bool RekeyLead(Cpu& cpu, BusRunMemo& m, uint32_t at, uint32_t data_linear) {
    CpuTiming& t = *cpu.timing;
    if (LeadWaitsFollowTheRow(t, m)) return false;
    const uint32_t adds = LeadWaits(cpu, m, at, data_linear);
    if (adds >= 0x10000000u) return false;
    m.prefix_adds += adds - m.lead_adds;
    m.total_adds += adds - m.lead_adds;
    m.lead_adds = adds;
    SetLeadKey(cpu, m, at, data_linear);
    return true;
}

}  // namespace

bool FillBusRunMemo(Cpu& cpu, BusRunMemo& m, uint32_t at, uint32_t data_linear) {
    Dynarec& dr = *cpu.dynarec;
    CpuTiming& t = *cpu.timing;
    auto& ts = cpu.timing_state;
    const bool paged = (cpu.cr0 & CR0_PG) != 0;
    m.generation = 0;
    // A first member's access is kept by its row and low bits alone: with
    // paging off, and while its waits do not depend on the last data row.
    if (m.lead && (paged || LeadWaitsFollowTheRow(t, m))) return false;
    const uint32_t saved_backlog = ts.prefetch_backlog, saved_wait = ts.wait_accumulator;
    const uint32_t saved_row = ts.last_dram_row;
    const uint64_t saved_step = cpu.step_cycles;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    const uint32_t run_start = at;
    m.backlog_in = ts.prefetch_backlog;
    ts.wait_accumulator = 0;
    uint64_t steps = 0;
    bool ok = true;
    for (uint32_t i = 0; ok && i < m.count; ++i) {
        const DecodeCacheEntry& e = m.first[i];
        const DecodeTimingFacts& d = dr.entry_facts[size_t(&e - &dr.entries[0])];
        const uint32_t cls = i == 0 && m.lead ? m.lead_class : 0;
        if (d.kind < 1 || d.access_class != cls || (cls && d.access_width != m.lead_width)) {
            ok = false;
            break;
        }
        uint32_t handler = e.cycles;
        for (uint32_t k = 0; k < m.more_counts; ++k)
            if (m.more_at[k] == i) handler += m.more[k];
        if (i + 1 == m.count) {
            m.prefix_adds = ts.wait_accumulator;
            m.last_step = handler;
        }
        cpu.step_cycles = handler;
        const uint32_t code_linear = cs_base + at;
        if (paged) {
            bool code_ok;
            const uint32_t code_phys = PhysicalOfKept(cpu, dr.code_page, code_linear, &code_ok);
            t.ChargeKnownAccessesAt(cpu, 0, d.access_width, 0, code_linear, code_phys, code_ok, e.length, false, false);
        } else {
            t.ChargeKnownAccesses(cpu, cls, d.access_width, cls ? data_linear : 0, code_linear, e.length, false, false);
        }
        // Without a jump the step stays the handler's count; waits large
        // enough to wrap the accumulator are left to the loop.
        if (cpu.step_cycles != handler || ts.wait_accumulator >= 0x40000000u) ok = false;
        if (i + 1 < m.count) steps += handler;
        at += e.length;
    }
    m.prefix_steps = uint32_t(steps);
    m.total_adds = ts.wait_accumulator;
    m.backlog_out = ts.prefetch_backlog;
    ok = ok && steps <= 0xFFFFFFu;
    m.paged = paged;
    if (ok && paged) ok = RunCodePages(cpu, m, run_start, &m.code_first, &m.code_last);
    if (m.lead) {
        SetLeadKey(cpu, m, run_start, data_linear);
        m.lead_adds = LeadWaits(cpu, m, run_start, data_linear);
    }
    if (ok)
        m.generation = t.FetchMemoGeneration(cpu.memory_bus ? cpu.memory_bus->map_generation : cpu.bus_map_generation);
    ts.prefetch_backlog = saved_backlog;
    ts.wait_accumulator = saved_wait;
    ts.last_dram_row = saved_row;
    cpu.step_cycles = saved_step;
    return ok;
}

uint32_t BusRunCharge(Cpu* cpu, DynarecRunRecord* run, BusRunMemo* m, uint32_t at) {
    auto& ts = cpu->timing_state;
    const uint32_t wait = ts.wait_accumulator;
    const uint64_t start = run->step_start;
    if (start + (wait >> 16) >= run->limit) return 1;
    // (After a first member that reads, the run starts before it.)
    at -= m->lead_length;
    const uint32_t data_linear = m->lead ? LeadOperand(*cpu, *run, *m) : 0;
    bool known = false;
    const bool paged = (cpu->cr0 & CR0_PG) != 0;
    if (m->generation && m->backlog_in == ts.prefetch_backlog && m->paged == paged) {
        CpuTiming& t = *cpu->timing;
        known = m->generation ==
                t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation);
        uint32_t first, last;
        if (known && paged)
            known = RunCodePages(*cpu, *m, at, &first, &last) && first == m->code_first && last == m->code_last;
        // The first member's access elsewhere: only its own waits change
        // (the backlog it leaves, and so the charges after it, do not).
        if (known && m->lead && (data_linear & m->lead_key_mask) != m->lead_key)
            known = RekeyLead(*cpu, *m, at, data_linear);
    }
    if (!known && !FillBusRunMemo(*cpu, *m, at, data_linear)) return 1;
    // The check before the last instruction, the latest and largest of them.
    const uint64_t before_last = uint64_t(wait) + m->prefix_adds;
    const uint64_t now = start + m->prefix_steps + (before_last >> 16);
    if (now >= run->limit || uint64_t(wait) + m->total_adds > 0xFFFFFFFFu) return 1;
    ts.wait_accumulator = wait + m->total_adds;
    ts.prefetch_backlog = m->backlog_out;
    if (m->lead && m->lead_dram) ts.last_dram_row = data_linear >> 10;
    cpu->slice_cycles = uint32_t(uint64_t(run->slice_base) + now);
    cpu->step_cycles = m->last_step;
    cpu->eip = at + m->length;
    run->step_address = at + m->last_offset;
    run->step_start = start + m->prefix_steps;
    return 0;
}

bool BusRunSiteFor(const Cpu& cpu, const BusRunMemo& m, HostEmitter::BusRunSite* site) {
    if (!cpu.memory_bus || !cpu.timing) return false;
    // A first member on the stack: as for a stack charge, SP at the width
    // the entries hold.
    if (m.lead && m.lead_class == 4 && !(cpu.dynarec && cpu.dynarec->compile_segments_kept)) return false;
    const auto at = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const auto in_timing = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(cpu.timing));
    };
    const auto in_memo = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&m));
    };
    const DynarecRunRecord r;
    const auto in_run = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&r));
    };
    const CpuTiming& t = *cpu.timing;
    HostEmitter::BusRunSite& s = *site;
    s.timing = at(&cpu.timing);
    s.memory_bus = at(&cpu.memory_bus);
    s.cr0 = at(&cpu.cr0);
    s.backlog = at(&cpu.timing_state.prefetch_backlog);
    s.wait_accumulator = at(&cpu.timing_state.wait_accumulator);
    s.slice_cycles = at(&cpu.slice_cycles);
    s.step_cycles = at(&cpu.step_cycles);
    s.eip = at(&cpu.eip);
    s.memo_stamp = in_timing(&t.fetch_memo_generation);
    s.stamp_map = in_timing(&t.fetch_memo_map);
    s.stamp_flush = in_timing(&t.fetch_memo_flush);
    s.flush_count = in_timing(&t.flush_count);
    s.map_generation = uint32_t(offsetof(MemoryBus, map_generation));
    s.step_start = in_run(&r.step_start);
    s.limit = in_run(&r.limit);
    s.slice_base = in_run(&r.slice_base);
    s.step_address = in_run(&r.step_address);
    s.memo_generation = in_memo(&m.generation);
    s.memo_backlog_in = in_memo(&m.backlog_in);
    s.memo_paged = in_memo(&m.paged);
    s.memo_prefix_steps = in_memo(&m.prefix_steps);
    s.memo_prefix_adds = in_memo(&m.prefix_adds);
    s.memo_total_adds = in_memo(&m.total_adds);
    s.memo_backlog_out = in_memo(&m.backlog_out);
    s.memo_last_step = in_memo(&m.last_step);
    // After a first member that reads, EIP is past it; its operand's
    // offset is the one the check before it noted.
    s.length = m.length - m.lead_length;
    s.last_offset = m.last_offset - m.lead_length;
    s.lead = m.lead != 0;
    if (s.lead) {
        s.operand_offset = in_run(&r.operand_offset);
        s.segment_base = at(&cpu.seg[m.lead_segment].base);
        s.last_dram_row = at(&cpu.timing_state.last_dram_row);
        s.lead_key_mask = DataKeyMask(m.lead_width);
        s.memo_lead_key = in_memo(&m.lead_key);
        s.memo_lead_dram = in_memo(&m.lead_dram);
        s.memo_lead_code_row = in_memo(&m.lead_code_row);
        s.memo_lead_kind = in_memo(&m.lead_kind);
        s.memo_lead_same_row = in_memo(&m.lead_same_row);
        s.page_kinds = at(&cpu.timing_state.page_kinds);
        if (m.lead_class == 4) {
            s.lead_stack = true;
            s.esp = at(&cpu.regs[4]);
            s.stack_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
        }
    }
    return true;
}

// A steady pass starting at cycles c with wait fraction w (below 0x10000,
// as every taken jump leaves it) charges, with T = prefix_steps + jump_step
// and A = prefix_adds + jump_adds: cycles c + T + ((w + A) >> 16), fraction
// (w + A) & 0xFFFF. Summed over passes the whole cycles telescope, so pass
// j starts at c0 + j*T + ((w0 + j*A) >> 16) with fraction (w0 + j*A) & 0xFFFF,
// and its quick version runs while the cycles before its jump, c_j +
// prefix_steps + ((w_j + prefix_adds) >> 16), stay below the limit.
bool BusPassSteady(const TimedPassMemo& m) {
    return m.backlog_out == m.backlog_in && m.interlock_out == m.interlock_in && m.per_pass > 1 &&
           uint64_t(0xFFFF) + m.prefix_adds + m.jump_adds <= 0x7FFFFFFFu;
}

uint32_t BeginBusSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles) {
    m->steady_on = 0;
    const uint32_t wait = cpu->timing_state.wait_accumulator;
    if (wait > 0xFFFF || !m->steady_ok) return 0;
    // The passes fit in the run's count and keep their products small.
    uint64_t most = (0xFFFFFFFFull - count) / m->per_pass;
    if (most > (1u << 24)) most = 1u << 24;
    // Pass p's quick version runs while c + S + ((w + pa + p*A) >> 16) <
    // limit with c = cycles + p*T: in 1/65536 cycles, while (c + S)*65536 +
    // w + pa + p*A < limit*65536, so the passes that run are the p below
    // (limit*65536 - (cycles + S)*65536 - w - pa) / (T*65536 + A), rounded up.
    const uint64_t per_pass = uint64_t(m->prefix_steps) + m->jump_step;
    const uint64_t adds = uint64_t(m->prefix_adds) + m->jump_adds;
    const uint64_t first = cycles + m->prefix_steps;
    uint64_t low = 0;
    if (first < run->limit && run->limit - first < (1ull << 40)) {
        const uint64_t room = ((run->limit - first) << 16) - wait - m->prefix_adds;
        const uint64_t step = (per_pass << 16) + adds;
        if (int64_t(room) > 0) low = (room + step - 1) / step;
    } else if (first < run->limit) {
        low = most;
    }
    if (low > most) low = most;
    if (low == 0) return 0;
    m->steady_count = count;
    m->steady_end = uint32_t(count + low * m->per_pass);
    m->steady_wait = wait;
    m->steady_cycles = cycles;
    m->steady_on = 1;
    run->steady_end = m->steady_end;
    return 1;
}

uint64_t SettleBusSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t) {
    m->steady_on = 0;
    // A pass left at its jump not taken counted its instructions before it.
    const uint64_t passes = (count - m->steady_count) / m->per_pass;
    if (passes == 0) return m->steady_cycles;
    cpu->dynarec->steady_passes += passes;
    const uint64_t adds = uint64_t(m->prefix_adds) + m->jump_adds;
    const uint64_t per_pass = uint64_t(m->prefix_steps) + m->jump_step;
    const uint64_t total = m->steady_wait + passes * adds;
    // The last pass as it would have been charged by itself.
    const uint64_t before_last = m->steady_wait + (passes - 1) * adds;
    const uint32_t last_wait = uint32_t(before_last & 0xFFFF);
    const uint64_t last_cycles = m->steady_cycles + (passes - 1) * per_pass + (before_last >> 16);
    cpu->slice_cycles =
        ((last_wait + m->prefix_adds) >> 16) + uint32_t(last_cycles) + m->prefix_steps + run->slice_base;
    cpu->step_cycles = uint32_t(((last_wait + m->prefix_adds + m->jump_adds) >> 16) + m->jump_step);
    cpu->timing_state.wait_accumulator = uint32_t(total & 0xFFFF);
    return m->steady_cycles + passes * per_pass + (total >> 16);
}
