#include "cpu/dynarec/dynarec_string.h"

#include <algorithm>
#include <cstring>

#include "bus/io_bus.h"
#include "bus/memory_bus.h"
#include "cpu/interp/interp.h"
#include "cpu/timing/cpu_timing.h"

bool StringRepeatsInBlock(uint8_t opcode, uint8_t repeat) {
    if (!repeat) return false;
    // MOVS A4/A5, CMPS A6/A7, STOS AA/AB, LODS AC/AD, SCAS AE/AF.
    return opcode >= 0xA4 && opcode <= 0xAF && opcode != 0xA8 && opcode != 0xA9;
}

uint32_t StringLeanForm(uint8_t opcode, uint8_t repeat, uint8_t two_byte) {
    if (two_byte || repeat || opcode < 0xA4 || opcode > 0xAF || opcode == 0xA8 || opcode == 0xA9) return 0;
    // MOVS A4/A5 and STOS AA/AB write; CMPS, LODS and SCAS only read.
    const bool writes = opcode <= 0xA5 || opcode == 0xAA || opcode == 0xAB;
    return kLeanString | (writes ? kLeanWritesMemory : 0u);
}

bool StringInlineDecode(uint8_t opcode, unsigned* cycles) {
    // The interpreter's base counts of one element: MOVS 7, STOS 4, LODS 5.
    switch (opcode) {
        case 0xA4:
        case 0xA5: *cycles = 7; return true;
        case 0xAA:
        case 0xAB: *cycles = 4; return true;
        case 0xAC:
        case 0xAD: *cycles = 5; return true;
        default: return false;
    }
}

unsigned EmitStringElement(HostEmitter& h, const Cpu& cpu, uint8_t opcode, unsigned operand_size, unsigned address_size,
                           unsigned source_segment, const HostEmitter::StackAccess& source,
                           const HostEmitter::StackAccess& destination, uint32_t keep_offset, uint8_t* exit,
                           uint32_t word) {
    const auto field = [&](const void* f) {
        return uint32_t(static_cast<const uint8_t*>(f) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const uint32_t si = field(&cpu.regs[6]), di = field(&cpu.regs[7]), accumulator = field(&cpu.regs[0]);
    const unsigned bytes = (opcode & 1) ? operand_size : 1;
    const bool reads = opcode <= 0xA5 || opcode >= 0xAC;
    const bool writes = opcode <= 0xAB;
    // A 16-bit index is loaded zero-extended: below 10000h.
    HostEmitter::StackAccess from = source, to = destination;
    from.offset16 = to.offset16 = address_size == 2;
    const CpuTimingState& t = cpu.timing_state;
    // A copy forward between RAM pages in flat 32-bit code (a byte loop's
    // MOVSB) takes a short way; anything else takes the general one below.
    const HostEmitter::StringNotes notes{field(&t.string_elem_done),
                                         field(&t.string_src_offset),
                                         field(&t.string_dst_offset),
                                         field(&cpu.string_step.width),
                                         field(&cpu.string_step.source_segment),
                                         field(&cpu.string_step.valid)};
    const bool direct =
        reads && writes && address_size == 4 && h.MoveStringDirectBegin(from, to, bytes, si, di, notes, source_segment);
    if (reads) {
        h.Load(0, address_size, si);
        h.DataHost(from, bytes, HostEmitter::kDataRead, exit, word);
        h.LoadHost(0, bytes);
        if (writes)
            h.KeepScratch(keep_offset);
        else
            h.Store(bytes, accumulator);
    }
    if (writes) {
        h.Load(0, address_size, di);
        h.DataHost(to, bytes, HostEmitter::kDataWrite, exit, word);
        if (reads)
            h.TakeScratch(keep_offset);
        else
            h.Load(0, bytes, accumulator);
        h.StoreHost(bytes);
    }
    // What the element leaves for the timing models: both indexes before
    // they step, the element's width and source segment.
    h.StoreConstant(1, notes.done, 1);
    h.Load(0, address_size, si);
    h.Store(4, notes.source_offset);
    h.Load(0, address_size, di);
    h.Store(4, notes.destination_offset);
    h.StoreConstant(1, notes.width, bytes * 8);
    h.StoreConstant(1, notes.source_segment, source_segment);
    h.StoreConstant(1, notes.valid, 1);
    if (reads) h.StepIndex(si, address_size, bytes);
    if (writes) h.StepIndex(di, address_size, bytes);
    if (direct) h.MoveStringDirectEnd();
    return writes ? bytes : 0;
}

void EmitTableLookup(HostEmitter& h, const Cpu& cpu, const HostEmitter::Address& byte,
                     const HostEmitter::StackAccess& table, uint8_t* exit, uint32_t word) {
    HostEmitter::StackAccess access = table;
    access.offset16 = byte.address_mask == 0xFFFF;
    h.EffectiveAddress(byte);
    h.DataHost(access, 1, HostEmitter::kDataRead, exit, word);
    h.LoadHost(0, 1);
    h.Store(1, uint32_t(reinterpret_cast<const uint8_t*>(&cpu.regs[0]) - reinterpret_cast<const uint8_t*>(&cpu)));
}

namespace {

// Copies n elements of a MOVS run from s to d (the first elements'
// host addresses, stepping by stride), as the elements one by one would:
// element by element where a read would see an earlier write of the run
// (the guest sees overlapping copies so), else at once.
void MoveElements(uint8_t* d, const uint8_t* s, uint32_t n, unsigned bytes, bool down) {
    const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
    const uint8_t* const s_low = down ? s - bytes * (n - 1) : s;
    uint8_t* const d_low = down ? d - bytes * (n - 1) : d;
    const size_t span = size_t(n) * bytes;
    const bool reads_writes = down ? d < s && d_low + span > s_low : d > s && d < s_low + span;
    if (reads_writes) {
        for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, LoadLe(s + stride * k, bytes));
    } else {
        std::memmove(d_low, s_low, span);
    }
}

// Whether the pending element is one a bulk run may take: the decoded
// record is the resumed instruction's, nothing makes each element a step of
// its own (debug registers, the trap flag, an interrupt shadow) and no
// recorded round of an idle loop watches the writes. RF, which an interrupt
// taken in the middle of the instruction leaves set for the rest of it when
// it starts again, only keeps the code breakpoints of the debug registers
// from firing, none of which is enabled here; the step that ends the
// instruction (a run never takes the last element) clears it as before.
bool BulkApplies(const Cpu& cpu, const CpuTiming& t) {
    const DecodedInstruction& in = cpu.instr;
    if (in.opcode != cpu.rep.opcode || in.two_byte || in.address != cpu.rep.address || !in.repeat) return false;
    if ((cpu.dr[7] & 0xFF) || (cpu.eflags & EFLAGS_TF) || cpu.shadow_count) return false;
    // Cycles carried into a step belong to the first element only.
    if (t.carried_cycles || t.extra_cycles) return false;
    return !(cpu.bus_context && (cpu.bus_context->write_watch || cpu.bus_context->recheck));
}

// Whether the element at ES:offset of that width, which the fast data path
// refuses, is written by Cpu::WriteMemory without any check that could
// fault or stop: inside the segment's fast bounds and one page, paging off,
// no alignment check or watched memory to answer.
bool DeviceElementFits(const Cpu& cpu, uint32_t offset, unsigned bytes) {
    if ((cpu.cr0 & CR0_PG) || cpu.ac_active || cpu.debug_state.check_memory) return false;
    if (cpu.fast_write_limit[SEG_ES] < int64_t(offset) + bytes - 1 || offset < cpu.fast_lower_bound[SEG_ES])
        return false;
    return ((cpu.seg[SEG_ES].base + offset) & 0xFFF) + bytes <= 4096;
}

// An element of a pending REP MOVS or STOS into device memory on the 386
// and 486 timed loops, as its own step runs and charges it: the element's
// count (per), with the bus model the charge of its accesses by the step's
// own accounting, worked out first so that the element runs only when the
// step after it would still run the next one (as the runs below leave it);
// then the write through Cpu::WriteMemory at the slice count the step gives
// the devices. False, nothing done, when it must be left to the step.
bool RunTimedDeviceElement(Cpu& cpu, CpuTiming& t, const DynarecRunRecord& run, uint64_t per, uint64_t& cycles,
                           uint32_t si, uint32_t di) {
    const DecodedInstruction& in = cpu.instr;
    const bool movs = (in.opcode & 0xFE) == 0xA4;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    const unsigned source_segment = in.segment_override <= 5 ? in.segment_override : SEG_DS;
    if (!DeviceElementFits(cpu, di, bytes)) return false;
    const uint8_t* const s = movs ? interp::FastReadAddress(cpu, source_segment, si, bytes) : nullptr;
    if (movs && !s) return false;
    CpuTimingState& ts = cpu.timing_state;
    const bool bus = ts.bus_timing != 0;
    const uint32_t wait_before = ts.wait_accumulator, row_before = ts.last_dram_row;
    const uint64_t step_before = cpu.step_cycles;
    const uint32_t src_before = ts.string_src_offset, dst_before = ts.string_dst_offset;
    const uint8_t done_before = ts.string_elem_done;
    cpu.step_cycles = per;
    if (bus) {
        ts.string_src_offset = si;
        ts.string_dst_offset = di;
        ts.string_elem_done = 1;
        t.ChargeStringMemoryCycles(cpu);
    }
    const uint64_t after = cycles + cpu.step_cycles;
    if (after >= run.limit || (bus && after + (ts.wait_accumulator >> 16) >= run.limit)) {
        ts.wait_accumulator = wait_before;
        ts.last_dram_row = row_before;
        ts.string_src_offset = src_before;
        ts.string_dst_offset = dst_before;
        ts.string_elem_done = done_before;
        cpu.step_cycles = step_before;
        return false;
    }
    cpu.slice_cycles = uint32_t(uint64_t(run.slice_base) + cycles + (bus ? wait_before >> 16 : 0));
    cpu.WriteMemory(SEG_ES, di, int(bytes * 8), movs ? LoadLe(s, bytes) : cpu.regs[0], cpu.bus_context, false);
    ts.string_src_offset = si;
    ts.string_dst_offset = di;
    cycles = after;
    return true;
}

// Whether the elements of a pending REP INS or OUTS may move in runs: the
// port's device takes a run at once (IoBus::DataRunRoom says how much), the
// permission needs no look at the I/O bitmap (so it holds for every
// element), nothing watches each access and the devices are caught up at
// each port access, which the elements of a run need not be (their data
// depend on nothing else; the element that ends the device's block, or the
// run, goes through the ordinary step and catches them up).
bool PortRunApplies(const Cpu& cpu) {
    const bool permitted =
        cpu.mode == CPU_MODE_REAL || (cpu.mode == CPU_MODE_PROTECTED && cpu.cpl <= interp::Iopl(cpu));
    return permitted && cpu.io_bus && !cpu.ac_active && !cpu.debug_state.check_io && cpu.bus_context &&
           cpu.bus_context->catch_up_devices;
}

// What the ordinary step of the element that ends a repeated string
// instruction leaves, for a run that took that element: the instruction
// done (EIP after it, the step's fields of a completed instruction), the
// slice count the step gave the devices (the run's cycles before the
// element, with the bus model's whole waits), and on the 486 and Pentium
// loops the pipeline record of a resumed element (the registers as the
// element found them; on the 486 the count of a resumed element, while the
// registers it writes are those the instruction's first element already
// left in the interlock mask).
void EndAsLastStep(Cpu& cpu, CpuTiming& t, const DynarecRunRecord& run, uint64_t cycles_before_last,
                   uint32_t wait_before_last, uint32_t value_before_last) {
    const DecodedInstruction& in = cpu.instr;
    CpuTimingState& ts = cpu.timing_state;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    cpu.slice_cycles =
        uint32_t(uint64_t(run.slice_base) + cycles_before_last + (ts.bus_timing ? wait_before_last >> 16 : 0));
    if (ts.cycle_tables) {
        t.rep_resumed = 1;
        ts.prefix_count = 0;
        t.extra_cycles = 0;
        t.protected_mode = cpu.mode == CPU_MODE_PROTECTED;
        // The registers the run left alone are copied; ECX, ESI and EDI,
        // which it has just stored a dword at a time, are read one by one
        // (a copy of all eight at once would wait for those stores to reach
        // the host's cache instead of taking them from its store buffer).
        t.register_snapshot[0] = cpu.regs[0];
        std::memcpy(&t.register_snapshot[2], &cpu.regs[2], 4 * sizeof(uint32_t));
        t.register_snapshot[1] = (cpu.regs[1] & ~mask) | ((cpu.regs[1] + 1) & mask);
        t.register_snapshot[6] = (cpu.regs[6] & ~mask) | ts.string_src_offset;
        t.register_snapshot[7] = (cpu.regs[7] & ~mask) | ts.string_dst_offset;
        if ((in.opcode & 0xFE) == 0xAC) {
            const uint32_t low = bytes == 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1;
            t.register_snapshot[0] = (cpu.regs[0] & ~low) | (value_before_last & low);
        }
        if (!cpu.pentium_timing) t.execution_cycles = t.StringCycles(in, true);
    }
    cpu.rep.pending = 0;
    cpu.eip = cpu.rep.next;
    cpu.step_completed = 1;
    cpu.step_instructions = 1;
    cpu.step_exception = 0;
    cpu.step_stop = 0;
}

// What each element of the pending MOVS, STOS, LODS, CMPS or SCAS counts on
// the 386 and 486 timed loops besides its bus accesses. The misalignment of
// these forms is that of their element (their access class is the string
// element's whatever the width), worked out without the look-up of the
// class.
uint64_t TimedElementCycles(Cpu& cpu, CpuTiming& t) {
    return cpu.timing_state.cycle_tables
               ? uint64_t(t.StringCycles(cpu.instr, true)) + CpuTiming::StringMisalignmentCycles(cpu)
               : cpu.StringOpCycles(true);
}

// What a block's run of a short string mostly is: every element left (or,
// for a compare, every one up to the element that ends it) in one run inside
// one page on each side and inside the slice, the last of them ending the
// instruction. It takes them as RunTimedElementsInBulk's first run would,
// without the general loop's port, device, slice-search and page-to-page
// ways; it answers false, having changed nothing, where one of those may be
// needed, and the general loop takes the elements instead. A call of its
// own: inlined, it changed how the compiler laid out the general loop and
// its caller, and the 386 loop's short strings ran 15 % slower.
__attribute__((noinline)) bool TakeTimedRestAtOnce(Cpu& cpu, CpuTiming& t, DynarecRunRecord& run, uint64_t per) {
    const DecodedInstruction& in = cpu.instr;
    const uint8_t op = in.opcode & 0xFE;
    const bool movs = op == 0xA4, cmps = op == 0xA6, stos = op == 0xAA, lods = op == 0xAC, scas = op == 0xAE;
    const bool uses_source = movs || cmps || lods;
    const bool uses_destination = !lods;
    const bool writes = movs || stos;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t count = cpu.regs[1] & mask;
    if (count == 0) return false;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    const unsigned source_segment = in.segment_override <= 5 ? in.segment_override : SEG_DS;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    const uint32_t step = down ? uint32_t(-int32_t(bytes)) : bytes;
    const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
    const uint32_t si = cpu.regs[6] & mask, di = cpu.regs[7] & mask;
    const unsigned shift = bytes >> 1;
    const auto in_page = [&](unsigned segment, uint32_t offset) {
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        return down ? (at >> shift) + 1 : (4096 - at) >> shift;
    };
    const uint32_t last = (count - 1) * step;
    uint8_t* d = nullptr;
    const uint8_t* s = nullptr;
    if (uses_destination) {
        d = writes ? interp::FastWriteAddress(cpu, SEG_ES, di, bytes) : interp::FastReadAddress(cpu, SEG_ES, di, bytes);
        if (!d || in_page(SEG_ES, di) < count) return false;
        if (count > 1 &&
            (writes ? interp::FastWriteAddress(cpu, SEG_ES, (di + last) & mask, bytes)
                    : interp::FastReadAddress(cpu, SEG_ES, (di + last) & mask, bytes)) != d + stride * (count - 1))
            return false;
    }
    if (uses_source) {
        s = interp::FastReadAddress(cpu, source_segment, si, bytes);
        if (!s || in_page(source_segment, si) < count) return false;
        if (count > 1 &&
            interp::FastReadAddress(cpu, source_segment, (si + last) & mask, bytes) != s + stride * (count - 1))
            return false;
    }
    // A compare takes the elements up to the one whose flags end it.
    uint32_t n = count;
    if (cmps || scas) {
        const bool repe = in.repeat == 3;
        const uint32_t accumulator = cpu.regs[0] & (bytes == 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1);
        uint32_t k = 0;
        for (; k < n; ++k) {
            const uint32_t a = cmps ? LoadLe(s + stride * k, bytes) : accumulator;
            if ((a == LoadLe(d + stride * k, bytes)) != repe) break;
        }
        if (k < n) n = k + 1;
    }
    CpuTimingState& ts = cpu.timing_state;
    const bool bus = ts.bus_timing != 0;
    const uint32_t wait = ts.wait_accumulator;
    StringBlockCost cost;
    if (bus) t.StringBlockBusCost(cpu, cost, si, di, n);
    // The last element's step must still run: the run's cycles before it,
    // with the accumulator's whole cycles under the bus model, below the
    // limit.
    const uint64_t cycles_before_last = run.cycles + uint64_t(n - 1) * per;
    if (cycles_before_last >= run.limit) return false;
    const uint64_t waits_before_last = wait + (bus ? cost.Charge(n - 1) : 0);
    if (bus && (waits_before_last > 0xFFFFFFFFull || cycles_before_last + (waits_before_last >> 16) >= run.limit))
        return false;
    uint32_t value_before_last = cpu.regs[0];
    if (movs) {
        MoveElements(d, s, n, bytes, down);
    } else if (stos) {
        for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, cpu.regs[0]);
    } else if (lods) {
        if (n > 1) value_before_last = LoadLe(s + stride * (n - 2), bytes);
        interp::SetReg(cpu, 0, bytes, LoadLe(s + stride * (n - 1), bytes));
    } else {
        const uint32_t a = cmps ? LoadLe(s + stride * (n - 1), bytes) : cpu.regs[0] & ((1ull << (bytes * 8)) - 1);
        cpu.eflags =
            interp::MergeStatus(cpu.eflags, interp::AluSub(a, LoadLe(d + stride * (n - 1), bytes), 0, bytes * 8).flags);
    }
    if (bus) {
        ts.wait_accumulator = uint32_t(wait + cost.Charge(n));
        ts.last_dram_row = cost.RowAfter(n, ts.last_dram_row);
    }
    const uint32_t moved = (n - 1) * step;
    ts.string_src_offset = uses_source ? (si + moved) & mask : si;
    ts.string_dst_offset = uses_destination ? (di + moved) & mask : di;
    ts.string_elem_done = 1;
    if (uses_source) cpu.regs[6] = (cpu.regs[6] & ~mask) | ((si + moved + step) & mask);
    if (uses_destination) cpu.regs[7] = (cpu.regs[7] & ~mask) | ((di + moved + step) & mask);
    cpu.regs[1] = (cpu.regs[1] & ~mask) | (count - n);
    cpu.step_cycles = per;
    run.cycles += uint64_t(n) * per;
    run.count += n;
    if (cpu.dynarec) cpu.dynarec->bulk_string_elements += n;
    EndAsLastStep(cpu, t, run, cycles_before_last, uint32_t(waits_before_last), value_before_last);
    return true;
}

// The 386 and 486 timed loops: elements of a pending REP MOVS, STOS, LODS,
// CMPS or SCAS in runs, each run inside one page on each side, charged at
// once as its steps would charge them: the same count per element (the
// cycle tables' per-iteration count and misalignment, or the bus loop's
// per-iteration count) and, with the bus model, the run's charge of its
// accesses from StringBlockBusCost, added to the wait accumulator with the
// row they leave. The run stops where an ordinary step would not run the
// next element (the slice's limit, counting the accumulator's whole
// cycles), one element before the count runs out, before the element that
// ends a REPE/REPNE compare, and where the fast data path refuses an access;
// with may_end it takes the element that ends the instruction too
// (EndAsLastStep).
void RunTimedElementsInBulk(Cpu& cpu, CpuTiming& t, DynarecRunRecord& run, bool may_end) {
    const DecodedInstruction& in = cpu.instr;
    const uint8_t op = in.opcode & 0xFE;
    const bool ins = op == 0x6C, outs = op == 0x6E;
    if ((op < 0xA4 || op > 0xAE || op == 0xA8) && !ins && !outs) return;
    const bool movs = op == 0xA4, cmps = op == 0xA6, stos = op == 0xAA, lods = op == 0xAC, scas = op == 0xAE;
    const bool uses_source = movs || cmps || lods || outs;
    const bool uses_destination = !lods && !outs;
    const bool writes = movs || stos || ins;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    const unsigned bits = bytes * 8;
    const uint16_t port = uint16_t(cpu.regs[2]);
    if ((ins || outs) && !PortRunApplies(cpu)) return;
    const uint32_t port_wait = ins || outs ? interp::PortWait(cpu, port, outs) : 0;
    const unsigned source_segment = in.segment_override <= 5 ? in.segment_override : SEG_DS;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    const uint32_t step = down ? uint32_t(-int32_t(bytes)) : bytes;
    const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
    const bool bus = cpu.timing_state.bus_timing != 0;
    CpuTimingState& ts = cpu.timing_state;
    // What each element's step counts besides its bus accesses (the same
    // for every element of the run: the count is never 0 here).
    // A port element counts the port's whole waiting cycles as well and
    // leaves their fraction in the wait accumulator.
    const uint64_t per =
        ins || outs ? uint64_t(cpu.StringOpCycles(true)) + (port_wait >> 16) : TimedElementCycles(cpu, t);
    const uint32_t per_wait = ins || outs ? port_wait & 0xFFFF : 0;
    const uint8_t no_recheck = 0;
    const uint8_t* const recheck = cpu.bus_context ? &cpu.bus_context->recheck : &no_recheck;
    const uint32_t accumulator = cpu.regs[0] & (bytes == 4 ? 0xFFFFFFFFu : (1u << bits) - 1);
    uint64_t cycles = run.cycles;
    uint32_t count = cpu.regs[1] & mask;
    uint32_t si = cpu.regs[6] & mask, di = cpu.regs[7] & mask;
    uint32_t elements = 0;
    uint32_t last_source = 0, last_value = 0, last_compared = 0;
    // The run may take the element that ends the instruction as well (a
    // port's last element stays the step's: it catches the devices up; with
    // RF set the step that ends the instruction clears it on its own path).
    const bool ends = may_end && !ins && !outs && !(cpu.eflags & EFLAGS_RF);
    // What the step of the element that ends the instruction would start
    // from: the run's cycles and wait accumulator, and for LODS the value
    // the element before it left in the accumulator.
    bool ended = false;
    uint64_t cycles_before_last = 0;
    uint32_t wait_before_last = 0;
    uint32_t value_before_last = cpu.regs[0];
    // Elements to the end of a page (going forward) or its start (back);
    // bytes is 1, 2 or 4, which a shift by bytes / 2 divides by.
    const unsigned shift = bytes >> 1;
    const auto in_page = [&](unsigned segment, uint32_t offset) {
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        return down ? (at >> shift) + 1 : (4096 - at) >> shift;
    };
    while (count > (ends ? 0u : 1u) && !*recheck) {
        uint8_t* d = nullptr;
        const uint8_t* s = nullptr;
        uint32_t n = ends ? count : count - 1;
        if (ins || outs) n = std::min(n, cpu.io_bus->DataRunRoom(port, int(bits), outs));
        if (uses_destination) {
            d = writes ? interp::FastWriteAddress(cpu, SEG_ES, di, bytes)
                       : interp::FastReadAddress(cpu, SEG_ES, di, bytes);
            if (!d && (movs || stos)) {
                // Device memory: one element as its step runs it (never the
                // last, whose step may stop on what the device asks).
                if (count == 1 || !RunTimedDeviceElement(cpu, t, run, per, cycles, si, di)) break;
                si = movs ? (si + step) & mask : si;
                di = (di + step) & mask;
                count -= 1;
                elements += 1;
                continue;
            }
            if (!d) break;
            n = std::min(n, in_page(SEG_ES, di));
        }
        if (uses_source) {
            s = interp::FastReadAddress(cpu, source_segment, si, bytes);
            if (!s) break;
            n = std::min(n, in_page(source_segment, si));
        }
        // The last element at the address that follows from the first (within
        // the segments' bounds, no wrap of the index).
        if (n > 1) {
            const uint32_t last = (n - 1) * step;
            if (d && (writes ? interp::FastWriteAddress(cpu, SEG_ES, (di + last) & mask, bytes)
                             : interp::FastReadAddress(cpu, SEG_ES, (di + last) & mask, bytes)) != d + stride * (n - 1))
                n = 1;
            if (s && interp::FastReadAddress(cpu, source_segment, (si + last) & mask, bytes) != s + stride * (n - 1))
                n = 1;
        }
        // A compare run stops before the element whose flags end it, or
        // takes it as the instruction's last.
        bool ender = ends && n == count;
        if (cmps || scas) {
            const bool repe = in.repeat == 3;
            uint32_t k = 0;
            for (; k < n; ++k) {
                const uint32_t a = cmps ? LoadLe(s + stride * k, bytes) : accumulator;
                const uint32_t b = LoadLe(d + stride * k, bytes);
                if ((a == b) != repe) break;
            }
            if (k < n) {
                ender = ends;
                n = ends ? k + 1 : k;
            }
        }
        if (n == 0) break;
        StringBlockCost cost;
        const uint32_t wait = ts.wait_accumulator;
        if (bus) t.StringBlockBusCost(cpu, cost, si, di, n);
        // The ordinary step runs element k of these (with k before it) while
        // the run's cycles, with the accumulator's whole cycles under the bus
        // model, stay below the limit (not where the sum would wrap: the
        // ordinary steps take those).
        const auto runs = [&](uint32_t k) {
            const uint64_t at = cycles + k * per;
            if (at >= run.limit) return false;
            if (!bus) return true;
            const uint64_t waits = wait + cost.Charge(k) + uint64_t(k) * per_wait;
            return waits <= 0xFFFFFFFFull && at + (waits >> 16) < run.limit;
        };
        // The step after the run takes the element after it unchecked: the
        // run ends one before the first element the steps would not run. A
        // run that ends the instruction has no step after it: its last
        // element is the last one that must run.
        uint32_t m = n;
        const uint32_t checked = ender ? n - 1 : n;
        if (!runs(checked)) {
            uint32_t low = 0, high = checked;  // the first k that does not run lies in [low, high]
            while (low < high) {
                const uint32_t middle = low + (high - low) / 2;
                if (runs(middle))
                    low = middle + 1;
                else
                    high = middle;
            }
            if (low == 0) break;
            m = low - 1;
        }
        if (m == 0) break;
        if (ender && m == n) {
            ended = true;
            cycles_before_last = cycles + uint64_t(m - 1) * per;
            wait_before_last = uint32_t(wait + (bus ? cost.Charge(m - 1) : 0) + uint64_t(m - 1) * per_wait);
            if (lods && m > 1) value_before_last = LoadLe(s + stride * (m - 2), bytes);
        }
        if (movs) {
            MoveElements(d, s, m, bytes, down);
        } else if (stos) {
            for (uint32_t k = 0; k < m; ++k) StoreLe(d + stride * k, bytes, cpu.regs[0]);
        } else if (lods) {
            if (ended && m == 1 && elements) value_before_last = last_value;
            last_value = LoadLe(s + stride * (m - 1), bytes);
        } else if (ins || outs) {
            cpu.io_bus->DataRun(port, int(bits), outs, ins ? d : const_cast<uint8_t*>(s), stride, m);
            cpu.port_accesses += m;
        } else {
            last_source = cmps ? LoadLe(s + stride * (m - 1), bytes) : accumulator;
            last_compared = LoadLe(d + stride * (m - 1), bytes);
        }
        if (per_wait) ts.wait_accumulator = uint32_t(wait + uint64_t(m) * per_wait);
        if (bus) {
            ts.wait_accumulator = uint32_t(wait + cost.Charge(m) + uint64_t(m) * per_wait);
            ts.last_dram_row = cost.RowAfter(m, ts.last_dram_row);
        }
        ts.string_src_offset = si = uses_source ? (si + (m - 1) * step) & mask : si;
        ts.string_dst_offset = di = uses_destination ? (di + (m - 1) * step) & mask : di;
        if (uses_source) si = (si + step) & mask;
        if (uses_destination) di = (di + step) & mask;
        cycles += m * per;
        count -= m;
        elements += m;
        if (m < n || ended) break;
    }
    if (!elements) return;
    ts.string_elem_done = 1;
    if (lods) interp::SetReg(cpu, 0, bytes, last_value);
    if (cmps || scas)
        cpu.eflags = interp::MergeStatus(cpu.eflags, interp::AluSub(last_source, last_compared, 0, bits).flags);
    cpu.regs[6] = (cpu.regs[6] & ~mask) | si;
    cpu.regs[7] = (cpu.regs[7] & ~mask) | di;
    cpu.regs[1] = (cpu.regs[1] & ~mask) | count;
    cpu.step_cycles = per;
    run.cycles = cycles;
    run.count += elements;
    if (cpu.dynarec) cpu.dynarec->bulk_string_elements += elements;
    if (ended) EndAsLastStep(cpu, t, run, cycles_before_last, wait_before_last, value_before_last);
}

// The most of n elements a run takes when ending after k of them must fit
// (fits(0) holds; fits holds up to some k and not after it).
template <class Fits>
uint32_t ElementsThatFit(uint32_t n, const Fits& fits) {
    if (fits(n)) return n;
    uint32_t low = 0, high = n;  // fits(low), not fits(high)
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low;
}

// What a run on the Pentium's loop leaves: the count left, the cycle
// fraction and the pairing a resumed element leaves, the run's cycles and
// elements.
void EndPentiumRun(Cpu& cpu, DynarecRunRecord& run, uint32_t mask, uint32_t count, uint32_t fraction, uint64_t cycles,
                   uint32_t elements) {
    cpu.regs[1] = (cpu.regs[1] & ~mask) | count;
    cpu.pentium_cycle_fraction = fraction;
    cpu.pairing_state = 0;
    run.cycles = cycles;
    run.count += elements;
    if (cpu.dynarec) cpu.dynarec->bulk_string_elements += elements;
}

// A run of the pending REP MOVS or STOS of words or dwords into device
// memory the bus holds as plain data (PlainDataSpan: the video memory a
// card maps so), stored at once: the same bytes, counted by the bus as its
// Write16 or Write32 of each element would count them, none of which calls
// a device. At most count - 1 elements inside one page on each side (the
// source from the fast data path), as many as fits(k) allows ending after
// k of them; 0, nothing done, where the elements must go one by one.
template <class Fits>
uint32_t PlainDeviceRun(Cpu& cpu, const DecodedInstruction& in, uint32_t si, uint32_t di, uint32_t count,
                        const Fits& fits) {
    const bool movs = (in.opcode & 0xFE) == 0xA4;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    if (bytes == 1 || !cpu.memory_bus) return 0;
    const unsigned source_segment = in.segment_override <= 5 ? in.segment_override : SEG_DS;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t step = down ? uint32_t(-int32_t(bytes)) : bytes;
    const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
    const auto in_page = [&](unsigned segment, uint32_t offset) {
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        return down ? at / bytes + 1 : (4096 - at) / bytes;
    };
    uint32_t n = std::min(count - 1, in_page(SEG_ES, di));
    if (movs) n = std::min(n, in_page(source_segment, si));
    n = ElementsThatFit(n, fits);
    if (n < 2) return 0;
    // The last element at the address that follows from the first: no wrap
    // of either index, the source's host bytes in line.
    const uint32_t last = (n - 1) * step;
    if (((di + last) & mask) != di + uint32_t(stride * (n - 1)) || !DeviceElementFits(cpu, (di + last) & mask, bytes))
        return 0;
    const uint8_t* s = nullptr;
    if (movs) {
        s = interp::FastReadAddress(cpu, source_segment, si, bytes);
        if (!s || ((si + last) & mask) != si + uint32_t(stride * (n - 1)) ||
            interp::FastReadAddress(cpu, source_segment, (si + last) & mask, bytes) != s + stride * (n - 1))
            return 0;
    }
    const uint32_t first = cpu.seg[SEG_ES].base + di;
    const uint32_t low = down ? first - (n - 1) * bytes : first;
    uint8_t* const span = cpu.memory_bus->PlainDataSpan(low, n * bytes);
    if (!span) return 0;
    uint8_t* const d = down ? span + (n - 1) * bytes : span;
    if (movs) {
        MoveElements(d, s, n, bytes, down);
    } else {
        for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, cpu.regs[0]);
    }
    cpu.memory_bus->NoteDataWrites(n * bytes);
    return n;
}

// The Pentium's timed loop: MOVS, STOS, LODS, CMPS and SCAS, each element
// charged as the Pentium charges a resumed one (one cycle for MOVS and
// STOS, three for LODS, four for CMPS and SCAS, and its memory waits), in
// memory the fast data path holds in runs; MOVS and STOS into device memory
// one by one. A compare run stops before the element whose flags end it.
void RunPentiumElementsInBulk(Cpu& cpu, CpuTiming* t, DynarecRunRecord& run, bool may_end) {
    const uint8_t op = cpu.rep.opcode;
    const bool movs = op == 0xA4 || op == 0xA5;
    const bool stos = op == 0xAA || op == 0xAB;
    const bool lods = op == 0xAC || op == 0xAD;
    const bool cmps = op == 0xA6 || op == 0xA7;
    const bool scas = op == 0xAE || op == 0xAF;
    if (!movs && !stos && !lods && !cmps && !scas) return;
    const bool writes = movs || stos;
    const bool uses_source = movs || lods || cmps;
    const bool uses_destination = !lods;
    const uint64_t per = writes ? 1 : lods ? 3 : 4;
    const DecodedInstruction& in = cpu.instr;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const unsigned bytes = (op & 1) ? in.operand_size : 1;
    const unsigned bits = bytes * 8;
    const unsigned source_segment = in.segment_override <= 5 ? in.segment_override : SEG_DS;
    const uint32_t step = (cpu.eflags & EFLAGS_DF) ? uint32_t(-int32_t(bytes)) : bytes;
    const uint32_t accesses = CpuTiming::MemoryAccessCount(in);
    const uint32_t wait = t->pentium_memory_wait;
    // The ordinary step ends the slice before an element once the cycles
    // with the bus model's whole waits reach the limit; the Pentium's
    // element charge leaves those waits alone.
    const uint64_t waits = cpu.timing_state.bus_timing ? (cpu.timing_state.wait_accumulator >> 16) : 0;
    uint32_t fraction = cpu.pentium_cycle_fraction;
    uint64_t cycles = run.cycles;
    uint32_t count = cpu.regs[1] & mask;
    uint32_t si = cpu.regs[6] & mask, di = cpu.regs[7] & mask;
    uint32_t elements = 0;
    const uint32_t value = cpu.regs[0];
    const uint32_t accumulator = value & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    uint32_t last_value = 0, last_source = 0, last_compared = 0;
    const uint64_t per_access = uint64_t(accesses) * wait;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    // The run's cycles after k more elements: each takes its count and its
    // waits, the fractions of a cycle carried from one to the next.
    const auto after = [&](uint64_t k) { return cycles + k * per + ((fraction + k * per_access) >> 8); };
    // Elements to the end of a page (going forward) or its start (back).
    const auto in_page = [&](unsigned segment, uint32_t offset) {
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        return down ? at / bytes + 1 : (4096 - at) / bytes;
    };
    const uint8_t no_recheck = 0;
    const uint8_t* const recheck = cpu.bus_context ? &cpu.bus_context->recheck : &no_recheck;
    // The element that ends the instruction, as on the 386 and 486 loops.
    const bool ends = may_end && !(cpu.eflags & EFLAGS_RF);
    bool ended = false;
    uint64_t cycles_before_last = 0;
    uint32_t value_before_last = value;
    while (count > (ends ? 0u : 1u)) {
        uint8_t* const d = !uses_destination ? nullptr
                           : writes          ? interp::FastWriteAddress(cpu, SEG_ES, di, bytes)
                                             : interp::FastReadAddress(cpu, SEG_ES, di, bytes);
        const uint8_t* const s = uses_source ? interp::FastReadAddress(cpu, source_segment, si, bytes) : nullptr;
        if (uses_source && !s) break;
        if (uses_destination && !d) {
            // Device memory (the video window, say): one element through the
            // bus as its step writes it, at the time the step gives the
            // devices; after an element that raised the bus's recheck flag
            // the step would end the slice, and so does the run. Reads from
            // it are left to the steps.
            if (!writes || count == 1 || !DeviceElementFits(cpu, di, bytes) || after(1) + waits >= run.limit) break;
            if (const uint32_t n =
                    PlainDeviceRun(cpu, in, si, di, count, [&](uint32_t k) { return after(k) + waits < run.limit; })) {
                // The elements' steps would give the last of them this time.
                cpu.slice_cycles = uint32_t(uint64_t(run.slice_base) + after(n - 1) + waits);
                if (movs) si = (si + n * step) & mask;
                di = (di + n * step) & mask;
                cycles = after(n);
                fraction = uint32_t((fraction + n * per_access) & 0xFF);
                count -= n;
                elements += n;
                continue;
            }
            cpu.slice_cycles = uint32_t(uint64_t(run.slice_base) + cycles + waits);
            cpu.WriteMemory(SEG_ES, di, int(bits), movs ? LoadLe(s, bytes) : value, cpu.bus_context, false);
            if (movs) si = (si + step) & mask;
            di = (di + step) & mask;
            cycles = after(1);
            fraction = uint32_t((fraction + per_access) & 0xFF);
            count -= 1;
            elements += 1;
            if (*recheck) break;
            continue;
        }
        // A run of elements inside both pages, stopping one before the count
        // runs out: the fast path takes its last element at the address that
        // follows from the first (within the segments' bounds, no wrap of
        // the index).
        uint32_t n = ends ? count : count - 1;
        if (uses_destination) n = std::min(n, in_page(SEG_ES, di));
        if (uses_source) n = std::min(n, in_page(source_segment, si));
        const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
        if (n > 1) {
            const uint32_t last = (n - 1) * step;
            if (d && (writes ? interp::FastWriteAddress(cpu, SEG_ES, (di + last) & mask, bytes)
                             : interp::FastReadAddress(cpu, SEG_ES, (di + last) & mask, bytes)) != d + stride * (n - 1))
                n = 1;
            if (s && interp::FastReadAddress(cpu, source_segment, (si + last) & mask, bytes) != s + stride * (n - 1))
                n = 1;
        }
        bool ender = ends && n == count;
        if (cmps || scas) {
            const bool repe = in.repeat == 3;
            uint32_t k = 0;
            for (; k < n; ++k) {
                const uint32_t a = cmps ? LoadLe(s + stride * k, bytes) : accumulator;
                if ((a == LoadLe(d + stride * k, bytes)) != repe) break;
            }
            if (k < n) {
                ender = ends;
                n = ends ? k + 1 : k;
            }
        }
        // As many as end below the slice's limit (the ordinary step ends the
        // slice before an element that would reach it); the element that
        // ends the instruction needs only to start below it, as the step
        // after the others would run it.
        const auto fits = [&](uint32_t k) { return after(k) + waits < run.limit; };
        if (ender && fits(n - 1)) {
            ended = true;
            cycles_before_last = after(n - 1);
            if (lods && n > 1) value_before_last = LoadLe(s + stride * (n - 2), bytes);
            if (lods && n == 1 && elements) value_before_last = last_value;
        } else {
            n = ElementsThatFit(n, fits);
        }
        if (n == 0) break;
        if (movs) {
            MoveElements(d, s, n, bytes, down);
        } else if (stos) {
            for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, value);
        } else if (lods) {
            last_value = LoadLe(s + stride * (n - 1), bytes);
        } else {
            last_source = cmps ? LoadLe(s + stride * (n - 1), bytes) : accumulator;
            last_compared = LoadLe(d + stride * (n - 1), bytes);
        }
        if (uses_source) si = (si + n * step) & mask;
        if (uses_destination) di = (di + n * step) & mask;
        cycles = after(n);
        fraction = uint32_t((fraction + n * per_access) & 0xFF);
        count -= n;
        elements += n;
        if (ended) break;
    }
    if (!elements) return;
    cpu.timing_state.string_elem_done = 1;
    cpu.timing_state.string_dst_offset = uses_destination ? (di - step) & mask : di;
    cpu.timing_state.string_src_offset = uses_source ? (si - step) & mask : si;
    cpu.regs[6] = (cpu.regs[6] & ~mask) | si;
    cpu.regs[7] = (cpu.regs[7] & ~mask) | di;
    if (lods) interp::SetReg(cpu, 0, bytes, last_value);
    if (cmps || scas)
        cpu.eflags = interp::MergeStatus(cpu.eflags, interp::AluSub(last_source, last_compared, 0, bits).flags);
    EndPentiumRun(cpu, run, mask, count, fraction, cycles, elements);
    if (ended) {
        // The last element's step counted its own cycles.
        cpu.step_cycles = cycles - cycles_before_last;
        EndAsLastStep(cpu, *t, run, cycles_before_last, cpu.timing_state.wait_accumulator, value_before_last);
    }
}

// The Pentium's timed loop: REP INS and OUTS through a port that takes a
// run, each element charged as the Pentium charges a resumed one (its
// step's count with the port's wait, and its memory waits).
void RunPentiumPortElementsInBulk(Cpu& cpu, CpuTiming* t, DynarecRunRecord& run) {
    const DecodedInstruction& in = cpu.instr;
    const uint8_t op = in.opcode & 0xFE;
    if ((op != 0x6C && op != 0x6E) || !PortRunApplies(cpu)) return;
    const bool outs = op == 0x6E;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    const unsigned segment = outs ? (in.segment_override <= 5 ? in.segment_override : SEG_DS) : SEG_ES;
    const unsigned index = outs ? 6 : 7;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    const uint32_t step = down ? uint32_t(-int32_t(bytes)) : bytes;
    const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
    const uint16_t port = uint16_t(cpu.regs[2]);
    const uint64_t per = uint64_t(cpu.StringOpCycles(true)) + ((interp::PortWait(cpu, port, outs) + 0x8000u) >> 16);
    const uint64_t per_access = uint64_t(CpuTiming::MemoryAccessCount(in)) * t->pentium_memory_wait;
    const uint64_t waits = cpu.timing_state.bus_timing ? (cpu.timing_state.wait_accumulator >> 16) : 0;
    uint32_t fraction = cpu.pentium_cycle_fraction;
    uint64_t cycles = run.cycles;
    uint32_t count = cpu.regs[1] & mask;
    uint32_t offset = cpu.regs[index] & mask;
    uint32_t elements = 0;
    const auto after = [&](uint64_t k) { return cycles + k * per + ((fraction + k * per_access) >> 8); };
    while (count > 1) {
        uint8_t* const p = outs ? interp::FastReadAddress(cpu, segment, offset, bytes)
                                : interp::FastWriteAddress(cpu, segment, offset, bytes);
        if (!p) break;
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        uint32_t n = std::min({count - 1, down ? at / bytes + 1 : (4096 - at) / bytes,
                               cpu.io_bus->DataRunRoom(port, int(bytes * 8), outs)});
        if (n > 1) {
            const uint32_t last = (offset + (n - 1) * step) & mask;
            const uint8_t* q = outs ? interp::FastReadAddress(cpu, segment, last, bytes)
                                    : interp::FastWriteAddress(cpu, segment, last, bytes);
            if (q != p + stride * (n - 1)) n = 1;
        }
        n = ElementsThatFit(n, [&](uint32_t k) { return after(k) + waits < run.limit; });
        if (n == 0) break;
        cpu.io_bus->DataRun(port, int(bytes * 8), outs, p, stride, n);
        cpu.port_accesses += n;
        offset = (offset + n * step) & mask;
        cycles = after(n);
        fraction = uint32_t((fraction + n * per_access) & 0xFF);
        count -= n;
        elements += n;
    }
    if (!elements) return;
    cpu.timing_state.string_elem_done = 1;
    if (outs)
        cpu.timing_state.string_src_offset = (offset - step) & mask;
    else
        cpu.timing_state.string_dst_offset = (offset - step) & mask;
    cpu.regs[index] = (cpu.regs[index] & ~mask) | offset;
    EndPentiumRun(cpu, run, mask, count, fraction, cycles, elements);
}

}  // namespace

void RunStringElementsInBulk(Cpu& cpu, DynarecRunRecord& run, bool may_end) {
    CpuTiming* const t = cpu.timing;
    if (!t || !cpu.rep.pending || !BulkApplies(cpu, *t)) return;
    if (cpu.pentium_timing) {
        if (cpu.timing_state.cycle_tables) {
            RunPentiumElementsInBulk(cpu, t, run, may_end);
            RunPentiumPortElementsInBulk(cpu, t, run);
        }
    } else if (cpu.timing_state.cycle_tables || cpu.timing_state.bus_timing) {
        // A block's short string first, before the general loop sets up its
        // ways (RF set: the step that ends the instruction clears it on its
        // own path).
        const uint8_t op = cpu.instr.opcode & 0xFE;
        if (may_end && op >= 0xA4 && op <= 0xAE && op != 0xA8 && !(cpu.eflags & EFLAGS_RF) &&
            TakeTimedRestAtOnce(cpu, *t, run, TimedElementCycles(cpu, *t)))
            return;
        RunTimedElementsInBulk(cpu, *t, run, may_end);
    }
}
