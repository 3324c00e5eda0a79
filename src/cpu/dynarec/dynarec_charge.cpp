#include "cpu/dynarec/dynarec_charge.h"

#include <cstddef>
#include <cstring>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_arith.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/x87/fpu.h"
#include "cpu/timing/cpu_timing.h"

// The compiled charge reads a translation-cache entry by these offsets.
static_assert(offsetof(TlbEntry, tag) == 0 && offsetof(TlbEntry, physical) == 4 && offsetof(TlbEntry, flags) == 8 &&
              sizeof(TlbEntry) == 32 && TLB_VALID == 1);
static_assert(TIMING_READ == 0 && TIMING_WRITE == 1);
static_assert(sizeof(CpuTiming::run_access_waits[0]) == 1024 && CpuTiming::kRunAccessRefused == 0x80000000u);

bool InlineChargeSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint32_t code_linear,
                         uint32_t length, uint32_t segment, bool stack, HostEmitter::InlineChargeSite* site) {
    if ((d.kind != 2 && d.kind != 3) || length == 0 || !cpu.timing) return false;
    const uint32_t cls = d.access_class;
    if (stack) return StackSiteFor(cpu, fully_timed, d, code_linear, length, site);
    if (d.misalign && d.access_width != 1 && d.access_width != 2 && d.access_width != 4) return false;
    // The next instruction's bytes on the code's own page keep its page kind;
    // on the next page, with paging off, the charge reads that page's kind
    // at a place fixed now. (Class 12 outside the stack: a jump through
    // memory, its operand read. Classes 8 and 9, MOV between the accumulator
    // and a direct offset: a read or a write of the operand as classes 1 and
    // 2 are.)
    const bool next_page = (code_linear & 0xFFF) + length > 0xFFF;
    if (fully_timed &&
        ((cls > 3 && cls != 8 && cls != 9 && cls != 12 && cls != 13 && cls != 14) ||
         (next_page && (cpu.cr0 & CR0_PG)) || cpu.timing->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] != 0))
        return false;
    *site = {code_linear, length, d.base, d.written, d.address_mask, fully_timed};
    site->next_page = next_page;
    site->taken = d.taken;
    site->branch = d.kind == 3;
    site->misalign = d.misalign;
    site->access_class = uint8_t(cls == 8 ? 1 : cls == 9 ? 2 : cls);
    site->access_width = d.access_width;
    const uint32_t s = segment < 6 ? segment : SEG_DS;
    site->segment_base =
        uint32_t(reinterpret_cast<const uint8_t*>(&cpu.seg[s].base) - reinterpret_cast<const uint8_t*>(&cpu));
    return true;
}

bool StackSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint32_t code_linear, uint32_t length,
                  HostEmitter::InlineChargeSite* site) {
    const uint32_t cls = d.access_class;
    if (d.kind != 2 || !(cls == 4 || cls == 5 || cls == 11 || cls == 12) ||
        (d.access_width != 2 && d.access_width != 4))
        return false;
    // (The next instruction's bytes on the next page: as for the other forms.)
    const bool next_page = (code_linear & 0xFFF) + length > 0xFFF;
    if (fully_timed &&
        ((next_page && (cpu.cr0 & CR0_PG)) || cpu.timing->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] != 0))
        return false;
    *site = {code_linear, length, d.base, d.written, d.address_mask, fully_timed};
    site->next_page = next_page;
    site->misalign = d.misalign;
    site->access_class = uint8_t(cls);
    site->access_width = d.access_width;
    site->segment_base =
        uint32_t(reinterpret_cast<const uint8_t*>(&cpu.seg[SEG_SS].base) - reinterpret_cast<const uint8_t*>(&cpu));
    site->stack = true;
    site->stack_back = (cls == 5 || cls == 12) ? d.access_width : 0;
    site->stack_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    return true;
}

bool StringElementSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint8_t opcode, unsigned width,
                          unsigned source_segment, uint32_t code_linear, uint32_t length,
                          HostEmitter::InlineChargeSite* site) {
    const bool lods = (opcode & 0xFE) == 0xAC;
    const bool movs = (opcode & 0xFE) == 0xA4;
    if (!lods && !movs && (opcode & 0xFE) != 0xAA) return false;
    // MOVS reads its source, then writes its destination.
    if (movs && fully_timed && (cpu.cr0 & CR0_PG)) return false;
    DecodeTimingFacts one = d;
    one.access_class = lods || movs ? 1 : 2;
    one.access_width = uint8_t(width);
    // A misaligned element costs the cycles of any misaligned operand,
    // tested on its linear address (the segment's base plus the index).
    one.misalign = 3;
    if (!InlineChargeSiteFor(cpu, fully_timed, one, code_linear, length, lods || movs ? source_segment : SEG_ES, false,
                             site))
        return false;
    const auto at = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const CpuTimingState& t = cpu.timing_state;
    site->element_offset = at(lods || movs ? &t.string_src_offset : &t.string_dst_offset);
    if (movs) {
        site->second_base = at(&cpu.seg[SEG_ES].base);
        site->second_offset = at(&t.string_dst_offset);
    }
    return true;
}

bool X87ChargeSiteFor(Cpu& cpu, bool fully_timed, const DecodeCacheEntry& e, uint32_t code_linear, uint32_t length,
                      HostEmitter::InlineChargeSite* site) {
    if (!cpu.timing || !cpu.fpu || length == 0) return false;
    CpuTiming& t = *cpu.timing;
    if (fully_timed &&
        ((code_linear & 0xFFF) + length > 0xFFF || t.active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM]))
        return false;
    // The decoded block as the ordinary dispatch leaves it.
    const DecodedInstruction saved = cpu.instr;
    const uint64_t saved_step = cpu.step_cycles;
    std::memcpy(&cpu.instr.operand_size, e.decoded, 16);
    cpu.instr.immediate = e.immediate;
    const InstrFacts f = t.Facts(cpu, cpu.instr);
    // A count that is the handler's whatever it is (the escape opcodes'),
    // or the table's (WAIT's).
    bool by_handler = false;
    if (f.fixed == 0) {
        cpu.step_cycles = 1000;
        const uint32_t one = t.VariableBase(cpu, f);
        cpu.step_cycles = 2000;
        by_handler = one == 1000 && t.VariableBase(cpu, f) == 2000;
    }
    const bool memory = cpu.instr.memory_operand != 0;
    bool store = false;
    const int size =
        memory ? Fpu::MemoryOperandSize(cpu.instr.opcode, cpu.instr.modrm, cpu.instr.operand_size == 4, store) : 0;
    cpu.instr = saved;
    cpu.step_cycles = saved_step;
    if (!by_handler && f.fixed != 1) return false;
    const uint32_t cls = f.access_class & 0x3F;
    if (memory ? cls != 28 : (cls != 0 && cls != 28)) return false;
    const uint32_t base = (f.fixed == 1 ? f.base : 0) + (f.counts_prefixes ? e.timing_prefixes : 0u);
    if (base > 0xFF) return false;
    *site = {code_linear, length, uint8_t(base), f.written, f.address_mask, fully_timed};
    site->handler_count = by_handler;
    site->state_check = true;
    if (memory) {
        // The pieces: m16 one of two bytes; m32 one of four; m64 two; m80
        // two of four and one of two, whose odd address counts too.
        if (size != 2 && size != 4 && size != 8 && size != 10) return false;
        site->access_class = store ? 2 : 1;
        site->access_width = size == 2 ? 2 : 4;
        site->pieces = uint8_t((size + 3) / 4);
        site->bytes = uint8_t(size);
        site->offset16 = e.address_mask == 0xFFFF;
        if (f.misalign) {
            site->misalign = uint8_t(3 * (size == 8 || size == 10 ? 2 : 1));
            site->misalign_odd = size == 10 ? 3 : 0;
        }
        site->segment_base =
            uint32_t(reinterpret_cast<const uint8_t*>(&cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base) -
                     reinterpret_cast<const uint8_t*>(&cpu));
    }
    return true;
}

const uint8_t* BitScanCountTable486(const DecodeCacheEntry& e) {
    // One table for each direction, width and operand kind, made once from
    // copies of the first entry asked for (the entry's own count drops out
    // of the scan's).
    static const BitScanCounts tables =
        MakeBitScanCounts(e, [](bool forward, uint32_t source, unsigned, bool memory) -> uint32_t {
            return CpuTiming::BitScanCycles486(forward, source, memory);
        });
    const OwnEntryForm f = OwnEntryFormOf(e);
    return tables.counts[f.op2 == 0xBC][f.operand_size == 4][f.memory];
}

uint32_t StackOperandLinear(const Cpu& cpu, const DecodeTimingFacts& d, uint32_t released) {
    const uint32_t back = ((d.access_class == 5 || d.access_class == 12) ? d.access_width : 0) + released;
    const uint32_t mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    return cpu.seg[SEG_SS].base + ((cpu.regs[4] - back) & mask);
}

bool PopsStackPointer(const DecodeCacheEntry& e) {
    uint8_t decoded[16];
    std::memcpy(decoded, e.decoded, 16);
    return e.run == nullptr && decoded[8] == 0x5C;
}

uint32_t PopSlotLinear(const Cpu& cpu, const DynarecRunRecord& run) {
    return cpu.seg[SEG_SS].base + (run.operand_offset & (cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu));
}

// ---- The stack forms' charges: PUSH, POP, PUSHF, POPF and RET imm16 ----

void ReleasingReturnFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& d) {
    d = DecodeTimingFacts();
    DecodedInstruction& in = cpu.instr;
    if (in.two_byte || in.opcode != 0xC2) return;
    // The table's facts of both, copied (a lookup may take the other's place).
    const InstrFacts releasing = timing.Facts(cpu, in);
    in.opcode = 0xC3;
    const InstrFacts plain = timing.Facts(cpu, in);
    FillDecodeTimingFacts(timing, cpu, d, true);
    in.opcode = 0xC2;
    const auto same = [](const InstrFacts& a, const InstrFacts& b) {
        return a.kind == b.kind && a.base == b.base && a.alt == b.alt && a.written == b.written &&
               a.address_mask == b.address_mask && a.counts_prefixes == b.counts_prefixes && a.fixed == b.fixed &&
               a.misalign == b.misalign && a.access_class == b.access_class && a.access_width == b.access_width;
    };
    if (!same(releasing, plain) || d.kind != 2 || d.access_class != 12) d = DecodeTimingFacts();
}

HostEmitter::InlineChargeLayout InlineChargeLayoutOf(const Cpu& cpu, const DynarecRunRecord& run) {
    const auto at = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const CpuTiming* t = cpu.timing;
    const CodePageMemo* memo = &cpu.dynarec->code_page;
    const auto in_memo = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(memo));
    };
    const auto in_timing = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(t));
    };
    return {at(&cpu.cr0),
            at(&cpu.timing_state.page_kinds),
            at(&cpu.timing),
            at(&cpu.interlock_mask),
            at(&cpu.timing_state.jump_target_components),
            at(&cpu.eip),
            at(&cpu.step_cycles),
            at(&cpu.cache_tags[0]),
            at(&cpu.cache_line_mask),
            at(&cpu.timing_state.wait_accumulator),
            in_timing(&t->active_timing.fetch_cycles_per_byte[0]),
            in_timing(&t->active_timing.line_fill_active),
            in_timing(&t->execution_cycles),
            uint32_t(kTimingPageKinds),
            uint32_t(PAGE_KIND_DRAM),
            uint32_t(reinterpret_cast<const uint8_t*>(&run.step_start) - reinterpret_cast<const uint8_t*>(&run)),
            at(&cpu.tlb.entries[0]),
            in_timing(&t->active_timing.access[0][0]),
            in_timing(&t->active_timing.transfers_multiplier[0]),
            uint32_t(reinterpret_cast<const uint8_t*>(&run.operand_offset) - reinterpret_cast<const uint8_t*>(&run)),
            memo,
            in_memo(&memo->directory_host),
            in_memo(&memo->table_host),
            in_memo(&memo->cr3),
            in_memo(&memo->page),
            in_memo(&memo->map_generation),
            in_memo(&memo->directory),
            in_memo(&memo->table),
            in_memo(&memo->valid),
            at(&cpu.cr3),
            at(&cpu.memory_bus),
            uint32_t(offsetof(MemoryBus, map_generation)),
            (cpu.cr0 & CR0_PG) != 0,
            at(&cpu.regs[4]),
            in_timing(&t->rep_resumed),
            in_timing(&t->extra_cycles),
            at(&cpu.step_exception),
            false,
            cpu.cache_line_mask & 1023,
            in_timing(&t->run_access_waits[0][0]),
            in_timing(&t->protected_mode)};
}

bool WaitlessPassSteady(const TimedPassMemo& m) {
    return m.backlog_out == m.backlog_in && m.interlock_out == m.interlock_in && m.per_pass > 1 && m.prefix_adds == 0 &&
           m.jump_adds == 0 && uint64_t(m.prefix_steps) + m.jump_step != 0;
}

// Without waits a pass starting at cycles c charges c + prefix_steps before
// its jump and c + prefix_steps + jump_step with it, whatever fraction
// (below a whole cycle) it started with: pass j after the begin starts at
// c0 + j*T and runs quick while c0 + j*T + prefix_steps is below the limit.
uint32_t BeginWaitlessSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles) {
    m->steady_on = 0;
    if (cpu->timing_state.wait_accumulator > 0xFFFF || !m->steady_ok) return 0;
    const uint64_t before_jump = cycles + m->prefix_steps;
    if (before_jump >= run->limit) return 0;
    const uint64_t per_pass = uint64_t(m->prefix_steps) + m->jump_step;
    uint64_t passes = (run->limit - 1 - before_jump) / per_pass + 1;
    // The passes fit in the run's count.
    const uint64_t most = (0xFFFFFFFFull - count) / m->per_pass;
    if (passes > most) passes = most;
    if (passes == 0) return 0;
    m->steady_count = count;
    m->steady_end = uint32_t(count + passes * m->per_pass);
    m->steady_wait = cpu->timing_state.wait_accumulator;
    m->steady_cycles = cycles;
    m->steady_on = 1;
    run->steady_end = m->steady_end;
    return 1;
}

uint64_t SettleWaitlessSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t) {
    m->steady_on = 0;
    // A pass left at its jump not taken counted its instructions before it.
    const uint64_t passes = (count - m->steady_count) / m->per_pass;
    if (passes == 0) return m->steady_cycles;
    cpu->dynarec->steady_passes += passes;
    const uint64_t per_pass = uint64_t(m->prefix_steps) + m->jump_step;
    // The last pass's slice count before its jump and its jump's step.
    const uint64_t last = m->steady_cycles + (passes - 1) * per_pass;
    cpu->slice_cycles = uint32_t(last + m->prefix_steps + run->slice_base);
    cpu->step_cycles = m->jump_step;
    return m->steady_cycles + passes * per_pass;
}

bool CrossingChargedFromFacts(Cpu& cpu, uint32_t code_linear, uint32_t length) {
    if (!cpu.timing || (cpu.cr0 & CR0_PG) || length < 2) return false;
    CpuTiming& t = *cpu.timing;
    for (const uint32_t linear : {code_linear, code_linear + length - 1}) {
        bool ok;
        const uint32_t physical = t.PhysicalOf(cpu, linear, &ok);
        if (!ok || t.PageKind(cpu, physical) != PAGE_KIND_DRAM) return false;
    }
    return true;
}
