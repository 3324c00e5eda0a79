// Exceptions and interrupt delivery: the one pending-exception record, the
// double-fault rules, real-mode delivery through the vector table, external
// interrupts and the DR0-DR3 execute breakpoints.
#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

// Notes exceptions in one pending record and turns them, or external interrupts, into entries to
// handlers. Code that fails fills the record and returns false up its callers; DeliverException is
// then handed a copy and tries DeliverInterrupt, which takes the real-mode or the protected path.
// A delivery that fails leaves its own exception in the same record, so the record must be empty
// when a delivery starts. RaiseInterrupt uses DeliverInterrupt directly and falls back on
// DeliverException when that fails.
bool Cpu::SetPendingException(uint8_t vector, bool at_next, bool has_code, uint32_t code) {
    // The first exception noted wins and a later one is dropped. The result is false either way,
    // so a caller can return this call as its own failure.
    if (pending.pending) return false;
    pending.pending = 1;
    pending.has_error_code = has_code;
    pending.return_address_given = 0;
    pending.df_address_given = 0;
    pending.vector = vector;
    pending.kind = at_next ? EXC_TRAP : EXC_FAULT;
    pending.address = 0;
    pending.df_address = 0;
    // Bit 0 of a selector error code says that an external event caused the fault. in_delivery
    // holds that state while DeliverInterrupt runs the protected path: code 0x50 becomes 0x51. A
    // page fault lies outside the range because its bit 0 has another meaning.
    if (in_delivery && has_code && vector >= VEC_TS && vector <= VEC_GP) code |= 1;
    pending.error_code = code;
    last_vector = vector;
    return false;
}

// Each pass of the loop delivers one record; a failed pass puts the next one in its place. True
// means a handler was entered, and every false return has set shutdown.
bool Cpu::DeliverException(PendingException record, uint32_t return_address, BusAccessContext* context,
                           StepResult* result) {
    // Every chain of nested faults ends in a double fault and then shutdown;
    // the bound only guards against a chain that never settles.
    uint8_t chained_from = 0xFF;  // the fault whose delivery raised this one
    const uint8_t first_vector = record.vector;
    const uint32_t first_eip = return_address;
    auto shut_down = [&]() {
        shutdown = 1;
        debug_state.shutdown_valid = 1;
        debug_state.shutdown_vector = first_vector;
        debug_state.shutdown_cs = seg[SEG_CS].selector;
        debug_state.shutdown_eip = first_eip;
    };
    // An exception breakpoint stops at the first exception of the chain
    // whose delivery failed (the handler the program meant is never
    // reached), with what that delivery failed into; the first stop noted
    // is the one kept.
    auto failed = [&](uint8_t vector, uint8_t outcome) {
        if (debug_state.check_interrupts) CheckFailedDelivery(vector, outcome);
    };
    for (int depth = 0;; ++depth) {
        if (depth > 8) {
            pending = PendingException();
            shut_down();
            return false;
        }
        // Bit 13 of DR7 makes accesses to the debug registers fault. It is cleared on the way into
        // the debug handler, which could not use them otherwise.
        if (record.vector == VEC_DB) dr[7] &= ~0x2000u;
        if (debug_state.cpu_event_trace) TraceException(3, record, return_address, chained_from);
        uint64_t cycles = 33;
        const bool ok = DeliverInterrupt(record.vector, return_address, context, false, record.has_error_code,
                                         record.error_code, record.kind == EXC_FAULT ? 1u : 0u, false, &cycles, result);
        // Failed attempts are charged as well: at the default 33 cycles, a fault whose delivery
        // ends in a delivered double fault costs 66.
        if (result) result->cycles += cycles;
        if (ok) {
            if (result) {
                result->exception = 1;
                result->vector = record.vector;
                if (!fast_exceptions) result->stopped = 1;
            }
            last_vector = record.vector;
            debug_state.last_exception_valid = 1;
            debug_state.last_exception_record_vector = record.vector;
            debug_state.last_exception_has_code = record.has_error_code;
            debug_state.last_exception_code = record.error_code;
            debug_state.last_exception_cs = seg[SEG_CS].selector;
            debug_state.last_exception_eip = return_address;
            return true;
        }
        if (!pending.pending) {
            failed(record.vector, kDeliveryIntoShutdown);
            shut_down();
            return false;
        }
        // The record is copied and emptied before the next attempt, since SetPendingException
        // would drop a new exception while an old one is still held.
        const PendingException second = pending;
        pending = PendingException();
        const uint8_t f = record.vector;
        const uint8_t s = second.vector;
        if (f == 8) {
            // A fault while delivering a double fault stops the processor.
            if (debug_state.cpu_event_trace) TraceException(4, record, return_address, s);
            failed(f, kDeliveryIntoShutdown);
            shut_down();
            return false;
        }
        chained_from = f;
        // A page fault while delivering a page fault is a double fault too.
        const bool double_fault = (f == 14 && (IsContributory(s) || s == 14)) ||
                                  (IsContributory(f) && IsContributory(s)) || (f == 10 && s == 14);
        // With f = 10 a page fault (s = 14) makes a double fault, but with f = 13 it is simply
        // delivered in place of the first.
        if (double_fault) {
            failed(f, kDeliveryIntoDoubleFault);
            PendingException df;
            df.pending = 1;
            df.vector = 8;
            df.kind = EXC_ABORT;
            df.has_error_code = 1;
            df.error_code = 0;
            if (record.df_address_given) return_address = record.df_address;
            record = df;
            last_vector = 8;
        } else {
            // Real mode raises the double fault itself when the vector lies
            // beyond the table's limit; otherwise the second exception is
            // taken in place of the first.
            failed(f, s == 8 ? kDeliveryIntoDoubleFault : kDeliveryIntoFault);
            // Without an address of its own the second exception keeps the current return address,
            // so its handler still returns to where the chain began.
            if (second.return_address_given) return_address = second.address;
            record = second;
        }
    }
}

bool Cpu::DeliverRealMode(uint8_t vector, uint32_t return_eip, BusAccessContext* context, uint64_t* cycles) {
    if (timing_state.cycle_tables && cycles) *cycles = 26;
    // All four bytes of the entry must lie within the limit: vector 8 needs a limit of at least
    // 35, and 0x3FF covers all 256 vectors.
    if (uint32_t(vector) * 4 + 3 > idtr_limit) {
        if (!pending.pending) {
            SetPendingException(VEC_DF, false, false, 0);
            // SetPendingException knows only traps and faults, so the kind is corrected
            // afterwards; DeliverException passes different extra flags for a fault.
            pending.kind = EXC_ABORT;
        }
        return false;
    }
    uint32_t entry = idtr_base + uint32_t(vector) * 4;
    if (cr0 & CR0_PG) {
        if (!TranslateLinear(entry, false, context, &entry, true)) return false;
    }
    uint16_t new_ip = 0xFFFF, new_cs = 0xFFFF;
    if (memory_bus) {
        new_ip = memory_bus->Read16(entry, context);
        new_cs = memory_bus->Read16(entry + 2, context);
    }
    // A push that fails part way gives ESP back its old value, so the exception that follows
    // starts from the stack pointer of the interrupted code.
    const uint32_t saved_esp = regs[4];
    if (!Push(eflags & 0xFFFF, 16, context) || !Push(seg[SEG_CS].selector, 16, context) ||
        !Push(return_eip & 0xFFFF, 16, context)) {
        regs[4] = saved_esp;
        return false;
    }
    // TF and IF go only after FLAGS is on the stack: the saved image keeps them for IRET, and a
    // failed push leaves them unchanged.
    eflags &= ~(EFLAGS_TF | EFLAGS_IF);
    CpuSegment& cs = seg[SEG_CS];
    cs.selector = new_cs;
    // Only selector and base change, as 0xF000 gives base 0xF0000; the limit and attributes of CS
    // stay as they were.
    cs.base = uint32_t(new_cs) << 4;
    OnCodeBaseChanged();
    eip = new_ip;
    halted = 0;
    return true;
}

bool Cpu::DeliverInterrupt(uint8_t vector, uint32_t return_eip, BusAccessContext* context, bool software, bool has_code,
                           uint32_t code, uint32_t extra_flags, bool external, uint64_t* cycles, StepResult* result) {
    // Counts attempts, before the outcome is known, so one exception that turns into a double
    // fault adds two.
    if (!software) ++interrupts_taken;
    // Taken before delivery replaces CS and EIP; the call frame and the interrupt check below
    // describe the interrupted place.
    const uint16_t old_cs = seg[SEG_CS].selector;
    const uint32_t old_base = seg[SEG_CS].base;
    const uint32_t old_eip = eip;
    const bool old_32 = (seg[SEG_CS].attributes & SEGA_BIG) != 0;
    const uint8_t source = software ? 1 : external ? 2 : 3;
    const InterruptOrigin origin{
        eflags, eip, seg[SEG_DS].base, old_cs, seg[SEG_DS].selector, seg[SEG_ES].selector, uint8_t(mode), uint8_t(cpl)};

    uint32_t pushed = return_eip;
    bool ok;
    if (mode != CPU_MODE_REAL) {
        const uint8_t saved = in_delivery;
        in_delivery = external;
        ok = DeliverInterruptProtected(vector, return_eip, context, software, has_code, code, extra_flags, cycles,
                                       result, &pushed);
        in_delivery = saved;
    } else {
        ok = DeliverRealMode(vector, return_eip, context, cycles);
        pushed = return_eip & 0xFFFF;
        if (ok && result) result->return_eip = pushed;
    }
    if (!ok) return false;
    if (result) {
        result->cs = old_cs;
        result->cs_base = old_base;
        result->eip = old_eip;
    }
    PushCallFrame(old_cs, old_base, old_32, old_eip, pushed, source, vector);
    if (debug_state.check_interrupts)
        CheckInterrupt(vector, software, external, old_base + old_eip, has_code, code, origin);
    return true;
}

uint32_t Cpu::RaiseInterrupt(uint8_t vector, BusAccessContext* context, int irq) {
    bus_context = context;
    if (memory_bus && memory_bus->map_generation != bus_map_generation) SyncMemoryMap();
    UpdateSlowAccess();
    slice_cycles = 0;
    halted = 0;
    if (rep.pending) {
        // The string instruction restarts after the handler without
        // hitting its own execute breakpoint again.
        eflags |= EFLAGS_RF;
        rep.pending = 0;
    }
    last_vector = vector;
    uint64_t cycles = 33;
    if (irq >= 0) timing_state.wait_accumulator += timing_state.interrupt_ack_wait;
    debug_state.delivering_irq = irq;
    const bool ok = DeliverInterrupt(vector, eip, context, false, false, 0, 0, true, &cycles, nullptr);
    debug_state.delivering_irq = -1;
    if (ok) {
        if (timing_state.bus_timing) {
            // The entry's own bus cycles (vector, frame, refill), as for an exception.
            if (timing) {
                timing->ChargeInterruptBusCycles(*this, &cycles);
            } else {
                // The accumulator holds whole cycles above bit 16 and a fraction below: 0x28000
                // charges 2 cycles and keeps half a cycle for later.
                cycles += timing_state.wait_accumulator >> 16;
                timing_state.wait_accumulator &= 0xFFFF;
                timing_state.prefetch_backlog = 0;
            }
        }
        if (timing_state.cycle_tables) {
            // Pairing and interlock state belong to the interrupted code and must not reach the
            // handler's first instruction.
            interlock_mask = 0;
            pairing_state = 0;
            cycles += irq >= 0 ? 11 : 3;
        }
        return uint32_t(cycles);
    }
    // The interrupt could not be delivered but left an exception. That one is delivered instead,
    // and the cycles already spent are carried into its result.
    if (pending.pending) {
        const PendingException record = pending;
        pending = PendingException();
        StepResult local;
        local.cycles = cycles;
        DeliverException(record, eip, context, &local);
        return uint32_t(local.cycles);
    }
    shutdown = 1;
    return uint32_t(cycles);
}

bool Cpu::CheckCodeBreakpoints() {
    const uint32_t linear = seg[SEG_CS].base + instr.address;
    uint32_t hits = 0;
    for (int i = 0; i < 4; ++i) {
        // Each breakpoint has two enable bits from bit 2 * i and a type field from bit 16 + 4 * i,
        // where 0 means execute. For DR1 these are bits 2-3 and 20-21.
        if (!((dr[7] >> (2 * i)) & 3)) continue;
        if ((dr[7] >> (16 + 4 * i)) & 3) continue;
        if (dr[i] == linear) hits |= 1u << i;
    }
    if (!hits) return true;
    // Hits are added to what DR6 already holds, even when another exception is pending; matches in
    // DR0 and DR2 set the value 5.
    dr[6] |= hits;
    if (!pending.pending) SetPendingException(VEC_DB, false, false, 0);
    return false;
}
