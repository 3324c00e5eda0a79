#include "cpu/dynarec/dynarec_string.h"

#include <algorithm>
#include <cstring>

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
    const CpuTimingState& t = cpu.timing_state;
    h.StoreConstant(1, field(&t.string_elem_done), 1);
    h.Load(0, address_size, si);
    h.Store(4, field(&t.string_src_offset));
    h.Load(0, address_size, di);
    h.Store(4, field(&t.string_dst_offset));
    h.StoreConstant(1, field(&cpu.string_step.width), bytes * 8);
    h.StoreConstant(1, field(&cpu.string_step.source_segment), source_segment);
    h.StoreConstant(1, field(&cpu.string_step.valid), 1);
    if (reads) h.StepIndex(si, address_size, bytes);
    if (writes) h.StepIndex(di, address_size, bytes);
    return writes ? bytes : 0;
}

void RunStringElementsInBulk(Cpu& cpu, DynarecRunRecord& run) {
    CpuTiming* const t = cpu.timing;
    if (!t || !cpu.pentium_timing || !cpu.timing_state.cycle_tables) return;
    const uint8_t op = cpu.rep.opcode;
    const bool movs = op == 0xA4 || op == 0xA5;
    if (!movs && op != 0xAA && op != 0xAB) return;
    const DecodedInstruction& in = cpu.instr;
    if (in.opcode != op || in.two_byte || in.address != cpu.rep.address || !in.repeat) return;
    // Debug registers and the trap flag make each element a step of its own;
    // cycles carried into the step belong to the first element only.
    if ((cpu.dr[7] & 0xFF) || (cpu.eflags & (EFLAGS_TF | EFLAGS_RF)) || t->carried_cycles) return;
    // A recorded round of an idle loop watches every write.
    if (cpu.bus_context && cpu.bus_context->write_watch) return;
    const uint32_t mask = in.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const unsigned bytes = (op & 1) ? in.operand_size : 1;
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
    const uint64_t per_access = uint64_t(accesses) * wait;
    const bool down = (cpu.eflags & EFLAGS_DF) != 0;
    // The run's cycles after k more elements: each takes one cycle and its
    // waits, the fractions of a cycle carried from one to the next.
    const auto after = [&](uint64_t k) { return cycles + k + ((fraction + k * per_access) >> 8); };
    // Elements to the end of a page (going forward) or its start (back).
    const auto in_page = [&](unsigned segment, uint32_t offset) {
        const uint32_t at = (cpu.seg[segment].base + offset) & 0xFFF;
        return down ? at / bytes + 1 : (4096 - at) / bytes;
    };
    while (count > 1) {
        uint8_t* const d = interp::FastWriteAddress(cpu, SEG_ES, di, bytes);
        if (!d) break;
        const uint8_t* const s = movs ? interp::FastReadAddress(cpu, source_segment, si, bytes) : nullptr;
        if (movs && !s) break;
        // A run of elements inside both pages, stopping one before the count
        // runs out: the fast path takes its last element at the address that
        // follows from the first (within the segments' bounds, no wrap of
        // the index).
        uint32_t n = std::min(count - 1, in_page(SEG_ES, di));
        if (movs) n = std::min(n, in_page(source_segment, si));
        const int64_t stride = down ? -int64_t(bytes) : int64_t(bytes);
        if (n > 1) {
            const uint32_t last = (n - 1) * step;
            if (interp::FastWriteAddress(cpu, SEG_ES, (di + last) & mask, bytes) != d + stride * (n - 1) ||
                (movs &&
                 interp::FastReadAddress(cpu, source_segment, (si + last) & mask, bytes) != s + stride * (n - 1)))
                n = 1;
        }
        // As many as end below the slice's limit (the ordinary step ends the
        // slice before an element that would reach it).
        if (after(n) + waits >= run.limit) {
            uint32_t low = 0, high = n;  // after(low) fits, after(high) does not
            while (high - low > 1) {
                const uint32_t middle = low + (high - low) / 2;
                (after(middle) + waits < run.limit ? low : high) = middle;
            }
            n = low;
        }
        if (n == 0) break;
        if (movs) {
            // Element by element where a read would see an earlier write of
            // the run (the guest sees overlapping copies so); else at once.
            const uint8_t* const s_low = down ? s - bytes * (n - 1) : s;
            uint8_t* const d_low = down ? d - bytes * (n - 1) : d;
            const size_t span = size_t(n) * bytes;
            const bool reads_writes = down ? d < s && d_low + span > s_low : d > s && d < s_low + span;
            if (reads_writes) {
                for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, LoadLe(s + stride * k, bytes));
            } else {
                std::memmove(d_low, s_low, span);
            }
            si = (si + n * step) & mask;
        } else {
            for (uint32_t k = 0; k < n; ++k) StoreLe(d + stride * k, bytes, value);
        }
        di = (di + n * step) & mask;
        cycles = after(n);
        fraction = uint32_t((fraction + n * per_access) & 0xFF);
        count -= n;
        elements += n;
    }
    if (!elements) return;
    const uint32_t last = (di - step) & mask;
    cpu.timing_state.string_elem_done = 1;
    cpu.timing_state.string_dst_offset = last;
    if (movs) {
        cpu.timing_state.string_src_offset = (si - step) & mask;
        cpu.regs[6] = (cpu.regs[6] & ~mask) | si;
    }
    cpu.regs[7] = (cpu.regs[7] & ~mask) | di;
    cpu.regs[1] = (cpu.regs[1] & ~mask) | count;
    cpu.pentium_cycle_fraction = fraction;
    cpu.pairing_state = 0;
    run.cycles = cycles;
    run.count += elements;
    if (cpu.dynarec) cpu.dynarec->bulk_string_elements += elements;
}
