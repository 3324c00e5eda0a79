// Breakpoints the processor tests as it runs: the lists and their checks,
// the execute filter that keeps the check off most instructions, and the
// record of what stopped the machine.
#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "bus/io_bus.h"
#include "trace/trace_logger.h"

namespace {

// Holds the breakpoints on code, memory, ports and interrupts and tests the machine's activity
// against them. Adding or removing an entry ends in UpdateDebugChecks, which boils the lists down
// to a few flags and rebuilds the execute filter, so list and flags stay in step.
// CheckExecBreakpoint answers through its return value, while the memory, DMA, port and interrupt
// checks leave a pending hit in deferred_hit. They share one hit record, and while a hit is
// pending the later ones are dropped.
bool Overlaps(uint32_t address, uint32_t size, const Breakpoint& b) {
    // Both ranges inclusive; 64-bit so an access at the top of the space
    // does not wrap round to address 0.
    const uint64_t last = uint64_t(address) + (size ? size : 1) - 1;
    // A 4-byte access at 0x0FFE has its last byte at 0x1001, so it meets a breakpoint on 0x1000
    // although it starts below it. A size of 0 counts as one byte.
    return address <= b.end && last >= b.start;
}

}  // namespace

// The ends may come in either order, since AddBreakpoint asks before it sorts them; that is why
// the port limit is tested on the larger one.
bool Cpu::ValidBreakpoint(uint32_t a, uint32_t b, uint8_t access, uint8_t space) {
    if (access == 0 || access > 7 || space > kSpaceIo) return false;
    // Execute has to stand alone: the execute checks look for access equal to kBreakExecute, so an
    // entry mixed with read or write would never stop on an instruction.
    if ((access & kBreakExecute) && (access != kBreakExecute || space == kSpaceIo)) return false;
    return space != kSpaceIo || std::max(a, b) <= 0xFFFF;
}

bool Cpu::AddBreakpoint(uint32_t a, uint32_t b, uint8_t access, uint8_t space) {
    // Higher bits are dropped before the test, so 9 is taken as 1, while 8 becomes 0 and is
    // refused.
    access &= 7;
    if (!ValidBreakpoint(a, b, access, space)) return false;
    const uint32_t start = std::min(a, b);
    const uint32_t end = std::max(a, b);
    const uint8_t is_range = start != end;
    bool found = false;
    for (Breakpoint& bp : debug_state.breakpoints) {
        if (bp.start == start && bp.end == end && bp.is_range == is_range && bp.access == access && bp.space == space) {
            // Adding a breakpoint that is already listed switches it back on instead of storing it
            // twice.
            bp.enabled = 1;
            found = true;
            break;
        }
    }
    if (!found) {
        Breakpoint bp;
        bp.enabled = 1;
        bp.start = start;
        bp.end = end;
        bp.is_range = is_range;
        bp.access = access;
        bp.space = space;
        debug_state.breakpoints.push_back(bp);
    }
    // Needed for a found entry too, because its enabled flag may just have gone from 0 to 1.
    UpdateDebugChecks(debug_state.debug_mode);
    return true;
}

// The bounds must be given as stored, lower one first, because nothing is sorted here: a
// breakpoint added as 0x200, 0x100 is removed with 0x100, 0x200. The enabled flag plays no part in
// the match.
bool Cpu::RemoveBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space) {
    std::vector<Breakpoint>& list = debug_state.breakpoints;
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& bp) {
        return bp.start == start && bp.end == end && bp.access == access && bp.space == space;
    });
    if (it == list.end()) return false;
    list.erase(it);
    UpdateDebugChecks(debug_state.debug_mode);
    return true;
}

// Returns 0 for no execute breakpoint at the address, 1 for an enabled one and 2 when only
// disabled ones cover it. Physical entries are compared with the translated address and skipped
// when the page is not present.
int Cpu::FindBreakpointAt(uint32_t linear) const {
    uint32_t physical = 0;
    const bool translated = PeekTranslate(linear, &physical);
    int result = 0;
    for (const Breakpoint& bp : debug_state.breakpoints) {
        if (bp.access != kBreakExecute) continue;
        uint32_t address = linear;
        if (bp.space == kSpacePhysical) {
            if (!translated) continue;
            address = physical;
        }
        if (address < bp.start || address > bp.end) continue;
        if (bp.enabled) return 1;
        // The search goes on, as an enabled breakpoint further down the list outranks this
        // disabled one.
        result = 2;
    }
    return result;
}

bool Cpu::AddInterruptBreakpoint(uint8_t vector, uint8_t source) {
    if (source > kSourceSoftware) return false;
    for (const InterruptBreakpoint& ib : debug_state.interrupt_breakpoints)
        if (ib.vector == vector && ib.source == source) return true;
    debug_state.interrupt_breakpoints.push_back({1, vector, source});
    UpdateDebugChecks(debug_state.debug_mode);
    return true;
}

bool Cpu::RemoveInterruptBreakpoint(uint8_t vector, uint8_t source) {
    std::vector<InterruptBreakpoint>& list = debug_state.interrupt_breakpoints;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const InterruptBreakpoint& ib) { return ib.vector == vector && ib.source == source; });
    if (it == list.end()) return false;
    list.erase(it);
    UpdateDebugChecks(debug_state.debug_mode);
    return true;
}

// Works everything out afresh from the lists, the watch and the logger, so it must run after a
// change to any of them. The filter is rebuilt from the list whatever debug_mode says.
void Cpu::UpdateDebugChecks(bool debug_mode) {
    CpuDebugState& d = debug_state;
    d.debug_mode = debug_mode;
    // With debug mode off these flags stay 0; otherwise the code below raises those that are
    // needed.
    d.check_memory = 0;
    d.check_io = 0;
    d.check_interrupts = 0;
    d.has_io_breakpoints = 0;
    d.has_interrupt_breaks = 0;
    d.trace_instructions = 0;
    if (debug_mode) {
        TraceLogger* log = d.trace_logger;
        // The watch needs the memory check even with no breakpoint set, because
        // CheckMemoryBreakpoint is where watch_seen is noted.
        d.check_memory = d.watch_read || d.watch_write;
        // Port and interrupt records come from these checks while the logger captures.
        d.cpu_event_trace = log != nullptr && log->active_categories != 0;
        // Instruction records make every instruction take the checked path.
        d.trace_instructions = log != nullptr && log->Wants(TraceCategory::Cpu, 0);
        if (d.cpu_event_trace) {
            // Kinds 0 and 1 are the reads and writes CheckIoAccess records. Refused accesses are
            // kind 3 and ask the logger for themselves in TraceIoDenied.
            d.check_io = log->Wants(TraceCategory::Io, 0) || log->Wants(TraceCategory::Io, 1);
            d.check_interrupts = log->Wants(TraceCategory::CpuInterrupt, 0) ||
                                 log->Wants(TraceCategory::CpuInterrupt, 1) ||
                                 log->Wants(TraceCategory::CpuInterrupt, 2);
        }
        for (const Breakpoint& bp : d.breakpoints) {
            // Execute breakpoints raise no flag here; RebuildBreakpointFilter arms them
            // separately.
            if (!bp.enabled || bp.access == kBreakExecute) continue;
            if (bp.space == kSpaceIo)
                d.has_io_breakpoints = 1;
            else
                d.check_memory = 1;
        }
        for (const InterruptBreakpoint& ib : d.interrupt_breakpoints)
            if (ib.enabled) d.has_interrupt_breaks = 1;
        if (d.irq_break_mask & ~d.irq_break_disabled) d.has_interrupt_breaks = 1;
        // Combined with OR, so that either tracing or a breakpoint is enough to turn the check on.
        d.check_io |= d.has_io_breakpoints;
        d.check_interrupts |= d.has_interrupt_breaks;
    }

    RebuildBreakpointFilter();
    UpdateSlowAccess();
    UpdateSlowPathFlag();
}

// The filter is a map of 256 bits, one for each value of an address's low byte. A set bit means
// only that a breakpoint may be there: 0x1234 and 0x5634 share one, so the full address still has
// to be compared.
void Cpu::RebuildBreakpointFilter() {
    CpuDebugState& d = debug_state;
    std::fill(std::begin(d.exec_filter), std::end(d.exec_filter), 0);
    d.exec_full_compare = 0;
    d.exec_filter_armed = 0;
    for (const Breakpoint& bp : d.breakpoints) {
        if (!bp.enabled || bp.access != kBreakExecute) continue;
        d.exec_filter_armed = 1;
        const uint32_t last = bp.is_range ? bp.end : bp.start;
        // A physical breakpoint can lie under any linear address, and a wide
        // range covers every low byte anyway.
        if (bp.space != kSpaceLinear || last - bp.start >= 255) {
            d.exec_full_compare = 1;
            continue;
        }
        // The end is tested after the bit is set, because a range up to 0xFFFFFFFF would never
        // finish with a plain a <= last: the increment wraps to 0. At most 255 addresses get this
        // far.
        for (uint32_t a = bp.start;; ++a) {
            // Bits 6 and 7 of the address choose the word and the low six the bit in it: 0x12C5
            // has low byte 197, which is word 3, bit 5.
            d.exec_filter[(a >> 6) & 3] |= uint64_t(1) << (a & 63);
            if (a == last) break;
        }
    }
}

// A pure comparison of linear execute breakpoints with pc. It passes over physical ones and,
// unlike CheckExecBreakpoint, ignores the processor's state and records nothing.
bool Cpu::ExecBreakpointCovers(uint32_t pc) const {
    for (const Breakpoint& bp : debug_state.breakpoints) {
        if (!bp.enabled || bp.access != kBreakExecute || bp.space != kSpaceLinear) continue;
        if (bp.is_range ? (pc >= bp.start && pc <= bp.end) : pc == bp.start) return true;
    }
    return false;
}

bool Cpu::CheckExecBreakpoint() {
    if (halted) return false;
    // The remaining iterations of a REP instruction are the same instruction.
    if (rep.pending) return false;
    // The x86 resume flag holds off instruction breakpoints, which lets execution get past the one
    // it stopped on.
    if (eflags & EFLAGS_RF) return false;
    const uint32_t pc = seg[SEG_CS].base + eip;
    uint32_t physical = 0;
    // -1 means not yet translated, 0 failed and 1 done, so the page tables are walked at most once
    // per check, and only if an enabled physical breakpoint is met.
    int translated = -1;
    for (const Breakpoint& bp : debug_state.breakpoints) {
        if (!bp.enabled || bp.access != kBreakExecute) continue;
        uint32_t address = pc;
        if (bp.space == kSpacePhysical) {
            if (translated < 0) translated = PeekTranslate(pc, &physical) ? 1 : 0;
            if (!translated) continue;
            address = physical;
        }
        if (bp.is_range ? (address < bp.start || address > bp.end) : address != bp.start) continue;
        debug_state.stop_address = pc;
        DebugHit& h = debug_state.hit;
        h.is_interrupt = 0;
        h.from_dma = 0;
        h.access = kBreakExecute;
        h.space = bp.space;
        h.address = address;
        h.size = 1;
        h.irq = 0xFF;
        h.reason = kHitBreakpoint;
        return true;
    }
    return false;
}

// Records a stop at the current CS:EIP for the given reason, with no list entry involved. A hit
// already pending is kept.
void Cpu::TriggerMagicBreakpoint(uint8_t reason) {
    if (debug_state.deferred_hit) return;
    DebugHit& h = debug_state.hit;
    h = DebugHit();
    h.access = kBreakExecute;
    h.address = seg[SEG_CS].base + eip;
    h.size = 1;
    h.ax = uint16_t(regs[0]);
    h.reason = reason;
    debug_state.deferred_hit = 1;
    step_stop = 1;
}

void Cpu::CheckMemoryBreakpoint(uint32_t linear, uint32_t size, bool write) {
    CpuDebugState& d = debug_state;
    // Comes before the breakpoints so that their early returns cannot hide the access from
    // TraceMissedVBlank. The sum is 64-bit: 4 bytes at 0xFFFFFFFC end at 0x100000000, where 32
    // bits would give 0 and match nothing.
    if ((write ? d.watch_write : d.watch_read) && linear <= d.watch_address &&
        uint64_t(d.watch_address) < uint64_t(linear) + size)
        d.watch_seen = 1;
    const uint8_t kind = write ? kBreakWrite : kBreakRead;
    uint32_t physical = 0;
    int translated = -1;
    for (const Breakpoint& bp : d.breakpoints) {
        if (!bp.enabled || !(bp.access & kind) || bp.access == kBreakExecute || bp.space == kSpaceIo) continue;
        uint32_t address = linear;
        if (bp.space == kSpacePhysical) {
            if (translated < 0) translated = PeekTranslate(linear, &physical) ? 1 : 0;
            if (!translated) continue;
            address = physical;
        }
        if (!Overlaps(address, size, bp)) continue;
        // The first hit of an instruction is the one reported.
        if (d.deferred_hit) return;
        d.deferred_hit = 1;
        d.hit = DebugHit();
        d.hit.access = kind;
        d.hit.space = bp.space;
        // This is where the access starts, in the breakpoint's own space, not the breakpoint's
        // address: 4 bytes at 0x0FFE that touch 0x1000 are reported as 0x0FFE.
        d.hit.address = address;
        d.hit.size = size;
        d.hit.ax = uint16_t(regs[0]);
        step_stop = 1;
        return;
    }
}

// The address is physical already, so no page walk is made, and from_dma tells the hit apart from
// one made by an instruction.
void Cpu::CheckDmaWatchpoints(uint32_t physical, uint32_t size, bool write) {
    CpuDebugState& d = debug_state;
    const uint8_t kind = write ? kBreakWrite : kBreakRead;
    const bool paging = (cr0 & CR0_PG) != 0;
    for (const Breakpoint& bp : d.breakpoints) {
        if (!bp.enabled || !(bp.access & kind) || bp.access == kBreakExecute || bp.space == kSpaceIo) continue;
        // A linear breakpoint names the same byte as a physical one only while
        // paging is off.
        if (bp.space == kSpaceLinear && paging) continue;
        if (!Overlaps(physical, size, bp)) continue;
        if (d.deferred_hit) return;
        d.deferred_hit = 1;
        d.hit = DebugHit();
        d.hit.from_dma = 1;
        d.hit.access = kind;
        d.hit.space = bp.space;
        d.hit.address = physical;
        d.hit.size = size;
        d.hit.ax = uint16_t(regs[0]);
        return;
    }
}

void Cpu::CheckIoAccess(uint16_t port, uint32_t value, int size, int direction) {
    CpuDebugState& d = debug_state;
    TraceLogger* log = d.trace_logger;
    // Tracing comes first and does not depend on deferred_hit, so the access is recorded even when
    // its breakpoint hit is dropped.
    if (d.cpu_event_trace && log && log->Wants(TraceCategory::Io, direction ? 1 : 0) &&
        log->PassesPortFilter(port, direction ? 1 : 0)) {
        const bool unmapped = io_bus != nullptr && !io_bus->PortAnswers(port);
        if (TraceRecord* r = log->NewRecord(TraceCategory::Io, direction ? 1 : 0, unmapped ? 0x0008 : 0)) {
            // Value, count and cycles (32 bits each), port (16), size in bytes, detail.
            r->time = MachineTime();
            std::memcpy(r->payload, &value, 4);
            std::memcpy(r->payload + 12, &port, 2);
            r->payload[14] = uint8_t(size);
        }
    }
    const uint8_t kind = direction ? kBreakWrite : kBreakRead;
    for (const Breakpoint& bp : d.breakpoints) {
        if (!bp.enabled || bp.space != kSpaceIo || !(bp.access & kind)) continue;
        // A word access to port 0x3D4 also covers 0x3D5 and stops on a breakpoint at either.
        if (!Overlaps(port, uint32_t(size), bp)) continue;
        if (d.deferred_hit) return;
        d.deferred_hit = 1;
        d.hit = DebugHit();
        d.hit.access = kind;
        d.hit.space = kSpaceIo;
        d.hit.address = port;
        d.hit.size = uint32_t(size);
        d.hit.ax = uint16_t(regs[0]);
        step_stop = 1;
        return;
    }
}

void Cpu::CheckInterrupt(uint8_t vector, bool software, bool external, uint32_t linear, bool has_code, uint32_t code,
                         const InterruptOrigin& origin) {
    CpuDebugState& d = debug_state;
    const uint8_t source = software ? kSourceSoftware : external ? kSourceHardware : kSourceException;
    // 0xFF stands for no IRQ line: the interrupt is not external, or delivering_irq is negative.
    const uint8_t irq = external && d.delivering_irq >= 0 ? uint8_t(d.delivering_irq) : 0xFF;
    const uint8_t trace_kind = external ? 0 : software ? 2 : 1;
    // The logger must be tested here, as TraceInterruptDelivery uses it without a null check.
    if (d.cpu_event_trace && d.trace_logger && d.trace_logger->Wants(TraceCategory::CpuInterrupt, trace_kind))
        TraceInterruptDelivery(trace_kind, vector, origin, linear, has_code, code);
    // Tracing alone can turn the interrupt check on, and then there is nothing to match.
    if (!d.has_interrupt_breaks) return;
    bool matched = false;
    for (const InterruptBreakpoint& ib : d.interrupt_breakpoints) {
        if (ib.enabled && ib.vector == vector && (ib.source == kSourceAny || ib.source == source)) {
            matched = true;
            break;
        }
    }
    // The limit of 15 also keeps 0xFF out of the shift. With mask 0x0042 and disabled 0x0002,
    // 0x0040 is left: IRQ 6 stops and IRQ 1 does not.
    if (!matched && irq <= 15 && ((d.irq_break_mask & ~d.irq_break_disabled) >> irq & 1)) matched = true;
    if (!matched || d.deferred_hit) return;
    d.deferred_hit = 1;
    d.hit = DebugHit();
    d.hit.is_interrupt = 1;
    d.hit.address = vector;
    d.hit.vector = vector;
    d.hit.source = source;
    d.hit.irq = irq;
    d.hit.ax = uint16_t(regs[0]);
    step_stop = 1;
}

// Matches only breakpoints for exceptions or for any source, and leaves the IRQ mask out of it.
// The outcome is kept in delivery_failed, which sets this hit apart from one of CheckInterrupt.
void Cpu::CheckFailedDelivery(uint8_t vector, uint8_t outcome) {
    CpuDebugState& d = debug_state;
    if (!d.has_interrupt_breaks || d.deferred_hit) return;
    bool matched = false;
    for (const InterruptBreakpoint& ib : d.interrupt_breakpoints)
        if (ib.enabled && ib.vector == vector && (ib.source == kSourceAny || ib.source == kSourceException))
            matched = true;
    if (!matched) return;
    d.deferred_hit = 1;
    d.hit = DebugHit();
    d.hit.is_interrupt = 1;
    d.hit.address = vector;
    d.hit.vector = vector;
    d.hit.source = kSourceException;
    d.hit.ax = uint16_t(regs[0]);
    d.hit.delivery_failed = outcome;
    step_stop = 1;
}

// Forgets what the run has gathered, such as call frames and a pending hit, but keeps the
// breakpoint lists, from which the filter is built again.
void Cpu::ResetDebugState() {
    CpuDebugState& d = debug_state;
    d.stack_frames.clear();
    d.deferred_hit = 0;
    d.stop_address = 0;
    d.stepped_into_call = 0;
    d.last_exception_valid = 0;
    RebuildBreakpointFilter();
}
