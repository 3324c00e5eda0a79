// Processor object: construction, model configuration, reset, mode and
// privilege, real-mode segment loads and the save-state block.
#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/dynarec/dynarec.h"

#include <cstdlib>
#include <cstring>

#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"
#include "cpu/disassembler.h"

Cpu::Cpu() : run_state(std::make_unique<CpuRunState>()) {
    std::memset(cache_tags, 0xFF, sizeof(cache_tags));
    ++run_checks_stamp;
    // The cycle tables are shared by every processor and built once per process.
    CpuTiming::BuildCycleTables();
    CpuTiming::BuildPentiumTables();
    Reset();
}

Cpu::~Cpu() {
    // The order matters: ClearDisassemblyIndex reaches the pages through disasm_pages, so the
    // table is freed only after it.
    delete dynarec;
    dynarec = nullptr;
    ClearDisassemblyIndex();
    std::free(debug_state.disasm_pages);
    debug_state.disasm_pages = nullptr;
    delete debug_state.disasm_store;
    debug_state.disasm_store = nullptr;
}

void Cpu::ClearDisassemblyIndex() const {
    // Decoded-instruction records belong to the debugger; the processor only
    // owns the page table, so clearing means forgetting the pages. Only the
    // slots that got a page are visited: the index spans 8 MB, and sweeping
    // all of it at every power-on touched every one of its host pages.
    void** top = debug_state.disasm_pages;
    // The slot list must name every page in the table, because a page missing from it would not be
    // freed here. Each slot is nulled and the list emptied, so a second call does nothing.
    for (uint32_t slot : debug_state.disasm_page_slots) {
        std::free(top[slot]);
        top[slot] = nullptr;
    }
    debug_state.disasm_page_slots.clear();
}

// Stores only the model's constants. The signature and the fixed CR0 bits reach EDX and CR0 at the
// next Reset, so a processor configured after construction needs one before it runs.
void Cpu::ConfigureModel(int family, uint32_t signature, uint32_t cr0_fixed_value, bool cpuid) {
    is486 = family >= 4;
    model_has_pentium = family >= 5;
    pentium_timing = family >= 5;
    reset_signature = signature;
    cr0_fixed = cr0_fixed_value;
    // These are the CR0 bits a loaded state may bring in; SerializeState masks with them and then
    // adds cr0_fixed. From family 4 on the mask gains CD, NW, AM, WP and NE and drops ET, which
    // then comes from cr0_fixed.
    cr0_writable = family >= 4 ? 0xE005002Fu : 0x8000001Fu;
    eflags_ac_mask = family >= 4 ? EFLAGS_AC : 0;
    eflags_extra_bits = eflags_ac_mask | (cpuid ? EFLAGS_ID : 0);
    has_cpuid = cpuid;
    cpuid_features = family >= 5 ? 0x1B0 : 0;
}

// Puts registers, caches, debugger step state and derived flags into their power-on state. The
// model constants, the FPU pointer and the cycle counter are inputs here and are kept. Derived
// state is rebuilt at the end, once CS, CR0 and the mode have their final values.
void Cpu::Reset() {
    host_read_pages = nullptr;
    host_write_pages = nullptr;
    bus_context = nullptr;
    bus_map_generation = 0;
    slice_cycles = 0;

    poll = PollSkipState();
    idle = IdleLoopState();
    skipped_instructions = 0;
    running = 0;

    mode = CPU_MODE_REAL;
    step_cycles = 0;
    step_instructions = 0;
    step_completed = 1;
    step_stop = 0;
    step_exception = 0;
    step_record = StepResult();

    std::memset(regs, 0, sizeof(regs));
    for (auto& s : seg) s = CpuSegment();
    gdtr_base = 0;
    gdtr_limit = 0;
    idtr_base = 0;
    idtr_limit = 0;
    ldtr = CpuSegment();
    tr = CpuSegment();
    std::memset(dr, 0, sizeof(dr));
    tr6 = tr7 = 0;
    std::memset(tr3_5, 0, sizeof(tr3_5));
    std::memset(msrs, 0, sizeof(msrs));
    cr4 = 0;
    pairing_state = 0;
    pentium_cycle_fraction = 0;
    fpu_busy_until = 0;
    // The counter itself keeps running, so the offset cancels what it already holds: at 5000
    // cycles the offset is -5000 and their sum starts at zero.
    tsc_offset = cycle_counter ? -int64_t(*cycle_counter) : 0;

    pending = PendingException();
    in_delivery = 0;
    pending_dr6 = 0;
    rep = RepState();
    string_step = StringStep();
    instr = DecodedInstruction();
    // 0xFF means no override; values 0 to 5 name a segment register.
    instr.segment_override = 0xFF;
    index_penalty = 0;
    in_instruction = 0;

    wp_active = 0;
    ac_active = 0;
    user_mode = 0;
    tlb_read_rights = 0;
    tlb_write_rights = 8;
    interlock_mask = 0;
    fetch.length = 0;
    fetch.available = 0;
    timing_state.prefetch_backlog = 0;
    timing_state.last_dram_row = 0xFFFFFFFFu;
    timing_state.jump_target_components = 0;
    timing_state.wait_accumulator = 0;

    std::memset(cache_tags, 0xFF, sizeof(cache_tags));
    ++run_checks_stamp;
    for (auto& e : tlb.entries) e = TlbEntry();
    tlb.valid_count = 0;
    tlb.user_count = 0;
    tlb.model = {};

    debug_state.stack_frames.clear();
    debug_state.deferred_hit = 0;
    debug_state.stop_address = 0;
    debug_state.stepped_into_call = 0;
    debug_state.watch_seen = 0;
    debug_state.watch_armed = 0;
    debug_state.watch_missed = 0;

    // Gives all six segments a base of 0 and a 64 KB limit; CS is then overwritten with its reset
    // values.
    for (int i = 0; i < 6; ++i) LoadRealModeSegment(i, 0);

    CpuSegment& cs = seg[SEG_CS];
    cs.selector = 0xF000;
    cs.attributes = 0x000B;
    cs.base = 0xF0000;
    cs.limit = 0xFFFF;
    cs.dpl = 0;
    OnCodeSegmentChanged();

    // The first fetch is at linear 0xFFFFFFF0 until CS is reloaded.
    cs.base = 0xFFFF0000u;
    // The real-mode vector table has 256 entries of 4 bytes, so its last byte is at 0x3FF. This
    // replaces the zero written above.
    idtr_limit = 0x03FF;
    eip = 0xFFF0;
    eflags = 2;
    cr2 = cr3 = 0;

    // From the 486 on the internal cache starts disabled, with CD and NW set.
    cr0 = cr0_fixed | (is486 ? (CR0_CD | CR0_NW) : 0);
    if (fpu) {
        fpu->Reset();  // only a separate 80387 reacts to the reset line
        cr0 |= CR0_ET;
    }

    ++reset_counter;

    // Register 2 is EDX, where x86 processors leave their identification after a reset.
    regs[2] = reset_signature;
    dr[6] = 0xFFFF1FF0u;
    dr[7] = 0x00000400u;

    mode = CPU_MODE_REAL;
    cpl = 0;
    shadow_kind = 0;
    shadow_count = 0;
    last_vector = 0xFF;
    halted = 0;
    shutdown = 0;
    iret_flag = 0;
    in_delivery = 0;
    pending_dr6 = 0;
    debug_state.last_exception_valid = 0;

    // Repeated because the first call saw CS with base 0xF0000, before the high base, CR0 and the
    // mode were set.
    OnCodeSegmentChanged();
    RefreshTiming();
    UpdateRegisterView();
}

// Derives mode, cpl and user_mode from EFLAGS, CR0 and the CS selector, so those must be up to
// date before the call. The VM flag is tested first and wins over PE. In protected mode the
// privilege is the selector's low two bits: 0x001B gives 3, 0x0008 gives 0.
void Cpu::UpdateMode() {
    bool user;
    if (eflags & EFLAGS_VM) {
        mode = CPU_MODE_V86;
        cpl = 3;
        user = true;
    } else if (cr0 & CR0_PE) {
        mode = CPU_MODE_PROTECTED;
        cpl = seg[SEG_CS].selector & 3;
        user = cpl == 3;
    } else {
        mode = CPU_MODE_REAL;
        cpl = 0;
        user = false;
    }
    // SetUserMode runs only on a real change. Otherwise alignment checking is still refreshed,
    // since its flag bits may have changed while the privilege stayed the same.
    if (uint8_t(user) != user_mode) {
        SetUserMode(user);  // also re-derives alignment checking
    } else {
        UpdateAlignmentCheck();
    }
    OnCodeSegmentChanged();
}

// Loads a segment with full real-mode attributes and a 64 KB limit, unlike LoadSegmentReal, which
// outside V86 mode keeps the limit. Selector 0x1234 gives base 0x12340.
void Cpu::LoadRealModeSegment(int index, uint16_t selector) {
    CpuSegment& s = seg[index];
    // Must be read before the fields are overwritten. When CS already has these attributes and
    // this limit, only its base moves and the narrower OnCodeBaseChanged is enough.
    const bool code_kept = index == SEG_CS && s.attributes == 0x000B && s.limit == 0xFFFF;
    s.selector = selector;
    s.base = uint32_t(selector) << 4;
    s.limit = 0xFFFF;
    s.dpl = 0;
    s.attributes = index == SEG_CS ? 0x000B : 0x0007;
    if (code_kept)
        OnCodeBaseChanged();
    else if (index == SEG_CS || index == SEG_SS)
        OnCodeSegmentChanged();
    else
        UpdateSegmentAccess(index);
}

void Cpu::LoadV86Segment(int index, uint16_t selector) {
    CpuSegment& s = seg[index];
    s.selector = selector;
    s.base = uint32_t(selector) << 4;
    s.limit = 0xFFFF;
    // Works out to 0x208B for CS and 0x2087 for the other segments.
    s.attributes = uint16_t(((index == SEG_CS ? 0x000B : 0x0007) & 0x0D7F) | 0x2080);
    s.dpl = 3;
    if (index == SEG_CS || index == SEG_SS)
        OnCodeSegmentChanged();
    else
        UpdateSegmentAccess(index);
}

// Loads a segment register outside protected mode; an index beyond the six registers raises an
// invalid-opcode exception. The early return compares the base as well as the selector, because a
// selector left from protected mode can have another base: 0x0010 may still stand for base 0,
// while real mode needs 0x100.
bool Cpu::LoadSegmentReal(int index, uint16_t selector) {
    if (index < 0 || index > 5) return SetPendingException(VEC_UD, false, false, 0);
    if (mode == CPU_MODE_V86) {
        LoadRealModeSegment(index, selector);
        return true;
    }
    // Real mode keeps the limit and attributes, so limits left from
    // protected mode ("unreal" mode) survive.
    CpuSegment& s = seg[index];
    // A data segment loaded again with the selector it holds changes
    // nothing (DOS code reloads DS and ES every few instructions, four
    // times in ten with the value they have): what its fast paths read
    // from it stands as it was made.
    if (index != SEG_CS && index != SEG_SS && s.selector == selector && s.base == uint32_t(selector) << 4 &&
        (s.attributes & SEGA_PRESENT))
        return true;
    s.selector = selector;
    s.base = uint32_t(selector) << 4;
    s.attributes |= SEGA_PRESENT;
    OnSegmentChanged(s);
    return true;
}

bool Cpu::JumpFarReal(uint16_t selector, uint32_t offset, int bits, bool reset_attributes) {
    if (bits == 16) offset &= 0xFFFF;
    const uint32_t limit = mode == CPU_MODE_V86 ? 0xFFFFu : seg[SEG_CS].limit;
    // Checked before CS or EIP changes, so a faulting jump leaves both as they were. In V86 mode
    // the limit is always 0xFFFF: a 32-bit offset of 0x12345 faults, while with 16 bits it was
    // already cut to 0x2345.
    if (offset > limit) return SetPendingException(VEC_GP, false, true, 0);
    if (mode == CPU_MODE_V86) {
        LoadRealModeSegment(SEG_CS, selector);
    } else {
        CpuSegment& cs = seg[SEG_CS];
        // Kept to see whether the optional rewrite below changes anything; if not, only the code
        // base has moved. The limit is left alone on this path.
        const uint16_t attributes = cs.attributes;
        cs.selector = selector;
        cs.base = uint32_t(selector) << 4;
        if (reset_attributes) {
            cs.attributes = uint16_t((cs.attributes & 0x0050) | 0x2087);
            cs.dpl = 0;
        }
        if (cs.attributes == attributes)
            OnCodeBaseChanged();
        else
            OnCodeSegmentChanged();
    }
    eip = offset;
    // A suspended REP instruction belongs to the old location and must not resume after the jump.
    rep.pending = 0;
    return true;
}

// ---- Save state ----------------------------------------------------------

static void SerializeSegment(StateStream& s, CpuSegment& seg) {
    s.Value(seg.selector);
    s.Value(seg.attributes);
    s.Value(seg.base);
    s.Value(seg.limit);
    s.Value(seg.dpl);
}

namespace {
// The string instructions a resumed REP may be: INS, OUTS, MOVS, CMPS, STOS,
// LODS, SCAS. Anything else in a state would send the run loop into an
// unrelated handler with string-step fields.
bool IsStringOpcode(uint8_t op) {
    // The gap at 0xA8 and 0xA9 is deliberate: those are TEST with an immediate, not string
    // instructions.
    return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}
}  // namespace

// Loading repairs what a damaged or foreign state could hold and recomputes
// what the processor derives from its fields.
void Cpu::SerializeState(StateStream& s) {
    // This value is not in the stream, so a load clears it rather than keep the one from before.
    if (!s.writing) timing_state.jump_target_components = 0;
    s.Array(regs, 8);
    s.Value(eip);
    s.Value(eflags);
    for (auto& sg : seg) SerializeSegment(s, sg);
    s.Value(gdtr_base);
    s.Value(gdtr_limit);
    s.Value(idtr_base);
    s.Value(idtr_limit);
    SerializeSegment(s, ldtr);
    SerializeSegment(s, tr);
    s.Value(cr0);
    s.Value(cr2);
    s.Value(cr3);
    s.Array(dr, 8);
    s.Value(tr6);
    s.Value(tr7);
    s.Value(cpl);
    s.Value(shadow_kind);
    s.Value(shadow_count);
    s.Value(last_vector);
    s.Value(halted);
    s.Value(shutdown);
    s.Value(iret_flag);
    s.Value(rep.pending);
    s.Value(rep.address);
    s.Value(rep.next);
    s.Value(rep.opcode);
    s.Value(rep.operand_size);
    s.Value(rep.address_size);
    s.Value(rep.rep);
    s.Value(rep.segment_override);
    // The host pointers of an entry are not written, as they mean nothing in another run;
    // RevalidateState nulls them.
    for (auto& e : tlb.entries) {
        s.Value(e.tag);
        s.Value(e.physical);
        s.Value(e.flags);
    }
    for (auto& set : tlb.model.entries) {
        for (auto& e : set) {
            s.Value(e.linear);
            s.Value(e.physical);
            s.Value(e.flags);
        }
    }
    s.Array(tlb.model.lru, 8);
    s.Value(timing_state.prefetch_backlog);
    s.Value(timing_state.last_dram_row);
    s.Value(timing_state.wait_accumulator);
    s.Array(tr3_5, 3);
    s.Value(interlock_mask);
    // The count follows the configured cache: a mask of 0xFF stores 256 tags, and the largest
    // possible count is 1024.
    s.Array(cache_tags, (cache_line_mask & 1023) + 1);
    ++run_checks_stamp;
    if (model_has_pentium) {
        s.Value(cr4);
        s.Value(tsc_offset);
        s.Array(msrs, 20);
        s.Value(pairing_state);
        s.Value(pentium_cycle_fraction);
        s.Value(fpu_busy_until);
    }
    if (s.writing) return;
    // Done before RevalidateState, whose UpdateMode reads PE from CR0.
    cr0 = (cr0 & cr0_writable) | cr0_fixed;
    // Dropped here, before RevalidateState copies the opcode into instr and calls SetupStringOp.
    if (rep.pending && !IsStringOpcode(rep.opcode)) rep.pending = 0;
    RevalidateState();
}

// Brings loaded fields into range, clears what belongs to a single step and rebuilds derived
// state. Ranges come first because later steps use the values, such as cpl and the REP sizes.
void Cpu::RevalidateState() {
    if (timing_state.prefetch_backlog > 4096) timing_state.prefetch_backlog = 4096;
    eflags |= 2;
    cpl &= 3;
    timing_state.wait_accumulator &= 0xFFFF;
    pentium_cycle_fraction &= 0xFF;  // an 8.8 remainder: only its fraction is kept
    cr4 = model_has_pentium ? (cr4 & 0x5F) : 0;
    if (shadow_kind > 2) shadow_kind = 0;
    if (shadow_count > 2) shadow_count = 2;

    step_record = StepResult();
    in_delivery = 0;
    pending_dr6 = 0;
    step_cycles = 0;
    step_instructions = 0;
    step_completed = 1;
    step_stop = 0;
    step_exception = 0;
    pending = PendingException();
    instr = DecodedInstruction();
    index_penalty = 0;
    ++reset_counter;

    // instr was just cleared and is not saved, so a suspended REP instruction is rebuilt from its
    // rep fields. Any size other than 4 becomes 2, and an override above 5 becomes 0xFF, which
    // selects DS.
    if (rep.pending) {
        if (rep.operand_size != 4) rep.operand_size = 2;
        if (rep.address_size != 4) rep.address_size = 2;
        if (rep.segment_override > 5) rep.segment_override = 0xFF;
        instr.address = rep.address;
        instr.next_address = rep.next;
        instr.opcode = rep.opcode;
        instr.repeat = rep.rep;
        instr.operand_size = rep.operand_size;
        instr.address_size = rep.address_size;
        instr.segment_override = rep.segment_override;
        instr.segment = rep.segment_override <= 5 ? rep.segment_override : uint8_t(SEG_DS);
    }

    fetch.length = 0;
    tlb.valid_count = 0;
    tlb.user_count = 0;
    for (uint32_t i = 0; i < 512; ++i) {
        TlbEntry& e = tlb.entries[i];
        e.tag &= 0xFFFFF000u;
        e.physical &= 0xFFFFF000u;
        e.flags &= 0x3F;
        e.host_read = nullptr;
        e.host_write = nullptr;
        // The table is direct-mapped by the low nine bits of the page number, so a valid entry
        // belongs in one slot only. Tag 0x00403000 is page 0x403 and belongs in slot 3; found
        // anywhere else, it is emptied.
        if ((e.flags & TLB_VALID) && ((e.tag >> 12) & 0x1FF) != i) e = TlbEntry();
        // The list is rebuilt from the entries that passed, so it holds each valid slot once.
        if (e.flags & TLB_VALID) tlb.valid_list[tlb.valid_count++] = uint16_t(i);
    }
    for (auto& set : tlb.model.entries) {
        for (auto& e : set) {
            e.linear &= 0xFFFFF000u;
            e.physical &= 0xFFFFF000u;
            e.flags &= 0x3F;
        }
    }
    for (auto& b : tlb.model.lru) b &= 7;

    bus_context = nullptr;
    UpdateSlowAccess();
    // UpdateMode takes cpl from the CS selector, which would lose the saved one. In protected mode
    // the saved level is put back and user_mode is matched to it.
    const uint8_t saved_cpl = cpl;
    UpdateMode();
    if (mode == CPU_MODE_PROTECTED) {
        cpl = saved_cpl;
        const bool user = cpl == 3;
        if (uint8_t(user) != user_mode) SetUserMode(user);
    }
    // Write protection and alignment checking are derived again after user_mode has its final
    // value.
    UpdateWriteProtect();
    UpdateAlignmentCheck();
    if (rep.pending) SetupStringOp();
    UpdateRegisterView();
}
