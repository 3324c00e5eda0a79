// Side-effect-free address services for the debugger and the tools, and the
// debugger hooks the processor calls, in the small form the processor needs:
// the call stack, CPU-event trace records, memory breakpoints and the magic
// breakpoint.
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "machine_scheduler.h"
#include "memory_bus.h"
#include "trace_logger.h"

namespace {

void CopyMessage(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) return;
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

}  // namespace

bool Cpu::ReadPhysical32(uint32_t physical, uint32_t* value) {
    if (!memory_bus) return false;
    if (const uint8_t* host = memory_bus->GetHostPointer(physical, 4)) {
        std::memcpy(value, host, 4);
        return true;
    }
    if (uint64_t(physical) + 3 > 0xFFFFFFFFull) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b;
        if (!memory_bus->PeekByte(physical + i, &b)) return false;
        v |= uint32_t(b) << (8 * i);
    }
    *value = v;
    return true;
}

bool Cpu::PeekTranslate(uint32_t linear, uint32_t* physical) {
    if (!(cr0 & CR0_PG)) {
        *physical = linear;
        return true;
    }
    uint32_t pde, pte;
    if (!ReadPhysical32((cr3 & 0xFFFFF000u) | ((linear >> 20) & 0xFFC), &pde) || !(pde & 1)) return false;
    if (!ReadPhysical32((pde & 0xFFFFF000u) | ((linear >> 10) & 0xFFC), &pte) || !(pte & 1)) return false;
    *physical = (pte & 0xFFFFF000u) | (linear & 0xFFF);
    return true;
}

bool Cpu::PeekLinear(uint32_t linear, uint8_t* byte) {
    if (!memory_bus) return false;
    uint32_t physical = linear;
    if ((cr0 & CR0_PG) && !PeekTranslate(linear, &physical)) return false;
    return memory_bus->PeekByte(physical, byte);
}

bool Cpu::ReadLinearDword(uint32_t linear, uint32_t* value) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (!PeekLinear(linear + i, &b)) return false;
        v |= uint32_t(b) << (8 * i);
    }
    *value = v;
    return true;
}

bool Cpu::WalkPages(uint32_t linear, uint32_t* physical, uint32_t* pde_address, uint32_t* pte_address,
                    uint32_t* page_flags, char* message, size_t message_size) {
    if (!(cr0 & CR0_PG)) {
        *physical = linear;
        *pde_address = 0;
        *pte_address = 0;
        *page_flags = 0;
        CopyMessage(message, message_size, "");
        return true;
    }
    *pde_address = (cr3 & 0xFFFFF000u) | ((linear >> 20) & 0xFFC);
    uint32_t pde, pte;
    if (!ReadPhysical32(*pde_address, &pde) || !(pde & 1)) {
        CopyMessage(message, message_size, "Page-directory entry is unavailable");
        return false;
    }
    *pte_address = (pde & 0xFFFFF000u) | ((linear >> 10) & 0xFFC);
    if (!ReadPhysical32(*pte_address, &pte) || !(pte & 1)) {
        CopyMessage(message, message_size, "Page-table entry is unavailable");
        return false;
    }
    *physical = (pte & 0xFFFFF000u) | (linear & 0xFFF);
    *page_flags = ((pte & 0xFFF) << 12) | (pde & 0xFFF);
    CopyMessage(message, message_size, "");
    return true;
}

bool Cpu::ResolveLinearAddress(uint32_t linear, AddressTranslation* out) {
    out->linear = linear;
    out->linear_valid = true;
    if (!WalkPages(linear, &out->physical, &out->pde_address, &out->pte_address, &out->page_flags, out->message,
                   sizeof(out->message)))
        return false;
    out->physical_valid = true;
    if (!memory_bus) return true;
    out->bus_address = out->physical & memory_bus->address_mask;
    const bool ok = memory_bus->DescribeAddressInto(out->bus_address, out);
    if (!ok && !out->region_valid && out->message[0] == 0)
        CopyMessage(out->message, sizeof(out->message), "Bus address is unmapped");
    return ok;
}

bool Cpu::ResolveSegmentAddress(int index, uint32_t offset, AddressTranslation* out) {
    if (index < 0 || index > 5) {
        CopyMessage(out->message, sizeof(out->message), "Invalid segment register");
        return false;
    }
    const CpuSegment& s = seg[index];
    out->selector = s.selector;
    out->offset = offset;
    out->segment_base = s.base;
    out->segment_limit = s.limit;
    if (!s.ContainsOffset(offset)) {
        out->offset_valid = false;
        CopyMessage(out->message, sizeof(out->message), "Offset outside segment limits");
        return false;
    }
    out->offset_valid = true;
    return ResolveLinearAddress(s.base + offset, out);
}

CpuSegment* Cpu::FindSegmentBySelector(uint16_t selector) {
    for (auto& s : seg)
        if (s.selector == selector) return &s;
    return nullptr;
}

// ---- Debugger hooks ------------------------------------------------------

void Cpu::PushCallFrame(uint16_t caller_cs, uint32_t caller_base, bool caller_32, uint32_t call_address,
                        uint32_t return_address, uint8_t kind, uint8_t vector) {
    if (debug_state.call_stack.size() >= 511)
        debug_state.call_stack.erase(debug_state.call_stack.begin(), debug_state.call_stack.begin() + 256);
    CallFrame f;
    f.caller_cs = caller_cs;
    f.caller_cs_base = caller_base;
    f.caller_32 = caller_32;
    f.call_address = call_address;
    f.return_address = return_address;
    f.kind = kind;
    f.vector = vector;
    f.cs = seg[SEG_CS].selector;
    f.eip = eip;
    f.linear_target = seg[SEG_CS].base + eip;
    f.linear_caller = caller_base + call_address;
    f.linear_return = caller_base + return_address;
    f.ss = seg[SEG_SS].selector;
    f.esp = (seg[SEG_SS].attributes & SEGA_BIG) ? regs[4] : (regs[4] & 0xFFFF);
    debug_state.call_stack.push_back(f);
    debug_state.pushed_call_frame = 1;
    debug_state.pushed_return_address = f.linear_return;
}

void Cpu::PopCallFrame() {
    if (debug_state.call_stack.empty()) return;
    const uint32_t here = seg[SEG_CS].base + eip;
    for (size_t i = debug_state.call_stack.size(); i-- > 0;) {
        if (debug_state.call_stack[i].linear_return == here) {
            debug_state.call_stack.resize(i);
            return;
        }
    }
    debug_state.call_stack.pop_back();
}

void Cpu::CheckInterrupt(uint8_t vector, bool software, bool external, uint32_t linear, bool has_code, uint32_t code) {
    // Interrupt breakpoints live in the debugger; the processor records the
    // trace entry when CPU-event tracing is on.
    if (!debug_state.cpu_event_trace || !debug_state.trace_logger ||
        !debug_state.trace_logger->Wants(TraceCategory::CpuInterrupt, 2))
        return;
    TraceRecord* r = TraceCpuEvent(2, vector, linear, has_code ? code : 0, (software ? 1u : 0u) | (external ? 2u : 0u));
    (void)r;
}

TraceRecord* Cpu::TraceCpuEvent(uint8_t kind, uint8_t detail, uint32_t a, uint32_t b, uint32_t c) {
    if (!debug_state.trace_logger) return nullptr;
    TraceRecord* r = debug_state.trace_logger->NewRecord(TraceCategory::CpuInterrupt, kind);
    if (!r) return nullptr;
    r->time = MachineTime();
    r->pc = seg[SEG_CS].base + eip;
    uint8_t* p = r->payload;
    std::memcpy(p + 0, &a, 4);
    std::memcpy(p + 4, &b, 4);
    std::memcpy(p + 8, &c, 4);
    p[16] = detail;
    std::memcpy(p + 20, &eip, 4);
    std::memcpy(p + 24, &seg[SEG_CS].selector, 2);
    p[26] = uint8_t(cpl * 16 + mode);
    return r;
}

void Cpu::TriggerMagicBreakpoint(uint8_t source) {
    (void)source;
    if (debug_state.debug_stop) return;
    debug_state.debug_stop = 1;
    debug_state.stop_pc = seg[SEG_CS].base + eip;
    step_stop = 1;
}

void Cpu::UpdateDebugChecks() {
    debug_state.io_hooks_enabled = 0;
    for (const auto& bp : debug_state.breakpoints)
        if (bp.enabled && bp.space == 2) debug_state.io_hooks_enabled = 1;
    if (debug_state.trace_logger && debug_state.cpu_event_trace &&
        debug_state.trace_logger->Wants(TraceCategory::Io, 0))
        debug_state.io_hooks_enabled = 1;
    debug_state.has_memory_breakpoints = 0;
    for (const auto& bp : debug_state.breakpoints)
        if (bp.enabled && bp.space != 2 && (bp.access & 6)) debug_state.has_memory_breakpoints = 1;
    UpdateSlowAccess();
    UpdateSlowPathFlag();
}

void Cpu::CheckMemoryBreakpoint(uint32_t linear, uint32_t size, bool write) {
    if (debug_state.debug_stop) return;
    const uint8_t kind = write ? 4 : 2;
    for (const auto& bp : debug_state.breakpoints) {
        if (!bp.enabled || !(bp.access & kind) || bp.space == 2) continue;
        uint32_t address = linear;
        if (bp.space == 1 && !PeekTranslate(linear, &address)) continue;
        if (uint64_t(address) <= bp.end && uint64_t(bp.start) < uint64_t(address) + size) {
            debug_state.debug_stop = 1;
            debug_state.stop_pc = seg[SEG_CS].base + instr.address;
            return;
        }
    }
}

void Cpu::CheckIoAccess(uint16_t port, uint32_t value, int size, int direction) {
    (void)value;
    if (debug_state.debug_stop) return;
    const uint8_t kind = direction ? 4 : 2;
    for (const auto& bp : debug_state.breakpoints) {
        if (!bp.enabled || bp.space != 2 || !(bp.access & kind)) continue;
        if (port <= bp.end && bp.start < uint32_t(port) + uint32_t(size)) {
            debug_state.debug_stop = 1;
            debug_state.stop_pc = seg[SEG_CS].base + instr.address;
            return;
        }
    }
}

void Cpu::TraceIoDenied(uint16_t port, int bits, int direction) {
    if (!debug_state.trace_logger) return;
    // Kind 3 of the I/O category: an access refused by IOPL or the permission bitmap.
    TraceRecord* r = debug_state.trace_logger->NewRecord(TraceCategory::Io, 3);
    if (!r) return;
    r->time = MachineTime();
    // The I/O text reads the port at 12, the size at 14 and the detail at 15:
    // bit 0 a write, bit 1 refused by the permission bitmap rather than IOPL.
    const bool bitmap = (mode == CPU_MODE_PROTECTED && cpl > ((eflags >> 12) & 3)) || mode == CPU_MODE_V86;
    std::memcpy(r->payload + 12, &port, 2);
    r->payload[14] = uint8_t(bits / 8);
    r->payload[15] = uint8_t((direction ? 1 : 0) | (bitmap ? 2 : 0));
}

uint64_t Cpu::MachineTime() const {
    if (bus_context && bus_context->cycles_to_time) {
        const uint32_t since =
            slice_cycles > bus_context->synced_cycles ? slice_cycles - bus_context->synced_cycles : 0;
        return bus_context->cycles_to_time(bus_context->user, since);
    }
    if (debug_state.trace_logger && debug_state.trace_logger->time_source)
        return *debug_state.trace_logger->time_source;
    return 0;
}

// ---- Timing services -------------------------------------------------------

uint32_t Cpu::MulCycles(uint32_t value, int bits, bool is_signed) const {
    // The 486DX4's faster multiplier takes a fixed count for signed operands.
    if (timing_variant && is_signed) return bits == 8 ? 5 : bits == 16 ? 6 : 12;
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    value &= mask;
    uint32_t minimum = 3;
    if (is_signed && (value >> (bits - 1)) & 1) {
        value = (0u - value) & mask;
        minimum = 5;
    }
    uint32_t significant = 0;
    while (value) {
        ++significant;
        value >>= 1;
    }
    return (significant > minimum ? significant : minimum) + 10;
}
