// Side-effect-free address services for the debugger and the tools, the
// call stack the processor keeps as it executes, and CPU-event trace records.
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"

namespace {

void CopyMessage(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) return;
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

}  // namespace

bool Cpu::ReadPhysical32(uint32_t physical, uint32_t* value) const {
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

bool Cpu::PeekTranslate(uint32_t linear, uint32_t* physical) const {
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

bool Cpu::PeekLinear(uint32_t linear, uint8_t* byte) const {
    if (!memory_bus) return false;
    uint32_t physical = linear;
    if ((cr0 & CR0_PG) && !PeekTranslate(linear, &physical)) return false;
    return memory_bus->PeekByte(physical, byte);
}

bool Cpu::ReadLinearDword(uint32_t linear, uint32_t* value) const {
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

// ---- Call stack -------------------------------------------------------------

namespace {

// A label that a CALL to its record leaves as it is: any but none or a LOC_
// one (the field holds 64 bytes, so its first four are compared at once).
bool KeepsCallLabel(const DisasmRecord& r) {
    uint32_t head, loc;
    std::memcpy(&head, r.label, 4);
    std::memcpy(&loc, "LOC_", 4);
    return r.label[0] != '\0' && head != loc;
}

uint32_t LabelledSlot(uint32_t linear) { return (linear ^ (linear >> 6)) & (CpuDebugState::kLabelledSlots - 1); }

// The usual call or interrupt: to a routine labelled before, whose record
// nothing has dropped since (the counter) and whose label nobody has taken
// away (an interrupt keeps any label, a call any but a jump's).
inline __attribute__((always_inline)) bool LabelledBefore(const CpuDebugState& d, uint32_t target, bool call = true) {
    const CpuDebugState::LabelledTarget& slot = d.labelled[LabelledSlot(target)];
    return slot.linear == target && slot.record != nullptr && d.disasm_store != nullptr &&
           d.disasm_store->change_counter == d.labelled_counter && slot.record->pinned &&
           (call ? KeepsCallLabel(*slot.record) : slot.record->label[0] != '\0');
}

}  // namespace

// The disassembly names what was called: SUB_ for a CALL's target (over a
// LOC_ label), INT_nn for an interrupt handler, and keeps the record.
__attribute__((noinline)) void Cpu::LabelCallTarget(uint32_t target, uint8_t kind, uint8_t vector) {
    CpuDebugState& d = debug_state;
    const bool call = kind == kCallFrameCall;
    // (A headless run with a program to run has the debugger on, and DOS
    // code calls INT 21h, 2Fh and 13h thousands of times a second.)
    if (LabelledBefore(d, target, call)) return;
    // Whether the other slots hold on entry: what this call changes below (a
    // record made, which the map makes without moving the others, and this
    // record's label and pin) leaves them standing.
    const bool slots_hold = d.disasm_store != nullptr && d.disasm_store->change_counter == d.labelled_counter;
    DisasmRecord* r = Disassembler::FindRecord(*this, target);
    if (r == nullptr || !r->pinned || r->label[0] == '\0' || (call && !KeepsCallLabel(*r))) {
        if (r == nullptr) r = Disassembler::GetOrCreateRecord(*this, target, seg[SEG_CS].selector, eip);
        bool labelled = false;
        if (call) {
            labelled = Disassembler::MakeAutoLabel(r, true);
        } else if (r->label[0] == '\0') {
            std::snprintf(r->label, sizeof(r->label), "INT_%02X", vector);
            labelled = true;
        }
        if (labelled) ++Disassembler::Store(*this).change_counter;
        r->pinned = 1;
    }
    // Remembered with the counter as it is now: every slot filled under an
    // older one is forgotten, unless only this call moved the counter (DOS
    // code reaches new routines all the time, and forgetting every slot at
    // each new label sent thousands of calls through the slow way).
    const uint32_t counter = Disassembler::Store(*this).change_counter;
    if (counter != d.labelled_counter) {
        if (!slots_hold)
            for (CpuDebugState::LabelledTarget& s : d.labelled) s = CpuDebugState::LabelledTarget();
        d.labelled_counter = counter;
    }
    CpuDebugState::LabelledTarget& slot = d.labelled[LabelledSlot(target)];
    slot.linear = target;
    slot.call_kept = KeepsCallLabel(*r) ? 1 : 0;
    slot.record = r;
}

bool Cpu::CallLeavesLabel(uint32_t target, uint32_t* counter) const {
    const DisasmCacheStore* store = debug_state.disasm_store;
    if (store == nullptr) return false;
    const DisasmRecord* r = Disassembler::FindRecord(*this, target);
    if (r == nullptr || !r->pinned || !KeepsCallLabel(*r)) return false;
    *counter = store->change_counter;
    return true;
}

__attribute__((noinline)) void Cpu::PushCallFrame(uint16_t caller_cs, uint32_t caller_base, bool caller_32,
                                                  uint32_t call_address, uint32_t return_address, uint8_t kind,
                                                  uint8_t vector) {
    CallFrameStack& frames = debug_state.stack_frames;
    // A guest that never returns (a loop of CALLs used as jumps) must not
    // grow the stack without end: the oldest half goes, the newest stays.
    if (frames.size() >= CallFrameStack::kLimit) frames.DropOldest(256);
    const CpuSegment& cs = seg[SEG_CS];
    // Filled where it lies in the list: a frame built beside it and copied
    // in was read back in wide words right after its narrow fields were
    // written, a stall on every call.
    CallFrame& f = frames.emplace_back();
    f.caller_selector = caller_cs;
    f.callee_selector = cs.selector;
    f.return_selector = caller_cs;
    f.origin_offset = call_address;
    f.callee_offset = eip;
    f.return_offset = return_address;
    f.origin_linear = caller_base + call_address;
    f.target_linear = cs.base + eip;
    f.return_linear = caller_base + return_address;
    f.stack_selector = seg[SEG_SS].selector;
    f.stack_pointer = (seg[SEG_SS].attributes & SEGA_BIG) ? regs[4] : (regs[4] & 0xFFFF);
    f.is_interrupt = kind != kCallFrameCall;
    f.caller_code32 = caller_32;
    f.callee_code32 = (cs.attributes & SEGA_BIG) != 0;
    f.kind = kind;
    f.vector = kind == kCallFrameCall ? 0 : vector;
    if (debug_state.profile && debug_state.profile_enter)
        debug_state.profile_enter(debug_state.profiler, f.target_linear, f.vector, kind != kCallFrameCall);
    // Only while the debugger runs the machine: the labels are for its views,
    // and the plain run loops stay as they are.
    if (debug_state.debug_mode) LabelCallTarget(f.target_linear, kind, f.vector);
    if (kind == kCallFrameCall || kind == kCallFrameSoftware) {
        // Step over runs to this return.
        debug_state.last_call_return = f.return_linear;
        debug_state.stepped_into_call = 1;
    }
}

// The frame PushCallFrame records for a near CALL, whose caller's CS is
// the one it runs in: the same fields with less to work out per call, and
// the label looked up only when the target is not one labelled before. A
// stack at its limit (to be cut) takes the general push.
__attribute__((flatten)) void Cpu::PushNearCallFrame(uint32_t call_address, uint32_t return_address) {
    CpuDebugState& d = debug_state;
    CallFrameStack& frames = d.stack_frames;
    if (frames.size() >= CallFrameStack::kLimit) {
        const CpuSegment& cs = seg[SEG_CS];
        PushCallFrame(cs.selector, cs.base, (cs.attributes & SEGA_BIG) != 0, call_address, return_address,
                      kCallFrameCall, 0);
        return;
    }
    const CpuSegment& cs = seg[SEG_CS];
    const uint32_t base = cs.base;
    const uint16_t selector = cs.selector;
    const uint8_t code32 = (cs.attributes & SEGA_BIG) != 0;
    const uint32_t target = base + eip;
    const uint32_t back = base + return_address;
    CallFrame& f = frames.emplace_back();
    f.caller_selector = selector;
    f.callee_selector = selector;
    f.return_selector = selector;
    f.origin_offset = call_address;
    f.callee_offset = eip;
    f.return_offset = return_address;
    f.origin_linear = base + call_address;
    f.target_linear = target;
    f.return_linear = back;
    f.stack_selector = seg[SEG_SS].selector;
    f.stack_pointer = (seg[SEG_SS].attributes & SEGA_BIG) ? regs[4] : (regs[4] & 0xFFFF);
    f.caller_code32 = code32;
    f.callee_code32 = code32;
    d.last_call_return = back;
    d.stepped_into_call = 1;
    if (d.profile && d.profile_enter) d.profile_enter(d.profiler, target, 0, false);
    if (d.debug_mode && !LabelledBefore(d, target)) LabelCallTarget(target, kCallFrameCall, 0);
}

void Cpu::PopCallFrame() {
    CpuDebugState& d = debug_state;
    CallFrameStack& frames = d.stack_frames;
    if (frames.empty()) return;
    const uint32_t here = seg[SEG_CS].base + eip;
    // The usual return: to the newest frame's caller.
    if (frames.back().return_linear == here) {
        if (d.profile && d.profile_exit) d.profile_exit(d.profiler);
        frames.pop_back();
        return;
    }
    // A return may unwind several levels at once (a longjmp, a handler that
    // returns to an outer caller): everything above the matching frame goes.
    // A return that matches nothing drops only the newest frame.
    size_t keep = frames.size() - 1;
    for (size_t i = frames.size() - 1; i-- > 0;) {
        if (frames[i].return_linear == here) {
            keep = i;
            break;
        }
    }
    // Each frame returned through leaves the profiler's ring too.
    if (d.profile && d.profile_exit)
        for (size_t n = frames.size(); n > keep; --n) d.profile_exit(d.profiler);
    frames.resize(keep);
}

// Event payload: a, b, c, d, offset, target offset (32 bits each); selector,
// target selector, via gate (16 bits each); op, vector, nested, state, has
// error code. The callers fill d and the transfer fields they have.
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
    std::memcpy(p + 16, &eip, 4);
    std::memcpy(p + 24, &seg[SEG_CS].selector, 2);
    p[30] = detail;
    p[31] = 0xFF;
    p[32] = 0xFF;
    p[33] = uint8_t(cpl << 4 | mode);
    return r;
}

// Interrupt payload: from linear, to linear, error code, old EFLAGS, from
// offset, to offset (32 bits each); AX, BX, CX, DX, SI, DI, DS, ES, from CS,
// to CS (16 bits each); vector, IRQ, has error code, modes (before | after
// << 4), privilege (the same); then the string argument of a DOS call.
void Cpu::TraceInterruptDelivery(uint8_t kind, uint8_t vector, const InterruptOrigin& origin, uint32_t from_linear,
                                 bool has_code, uint32_t code) {
    TraceRecord* r = debug_state.trace_logger->NewRecord(TraceCategory::CpuInterrupt, kind);
    if (!r) return;
    r->time = MachineTime();
    r->pc = from_linear;
    uint8_t* p = r->payload;
    const uint32_t to_linear = seg[SEG_CS].base + eip;
    const uint32_t error = has_code ? code : 0;
    std::memcpy(p + 0, &from_linear, 4);
    std::memcpy(p + 4, &to_linear, 4);
    std::memcpy(p + 8, &error, 4);
    std::memcpy(p + 12, &origin.eflags, 4);
    std::memcpy(p + 16, &origin.eip, 4);
    std::memcpy(p + 20, &eip, 4);
    const uint16_t words[6] = {uint16_t(regs[0]), uint16_t(regs[3]), uint16_t(regs[1]),
                               uint16_t(regs[2]), uint16_t(regs[6]), uint16_t(regs[7])};
    std::memcpy(p + 24, words, sizeof(words));
    std::memcpy(p + 36, &origin.ds, 2);
    std::memcpy(p + 38, &origin.es, 2);
    std::memcpy(p + 40, &origin.cs, 2);
    std::memcpy(p + 42, &seg[SEG_CS].selector, 2);
    p[44] = vector;
    p[45] = kind == 0 && debug_state.delivering_irq >= 0 ? uint8_t(debug_state.delivering_irq) : 0xFF;
    p[46] = has_code ? 1 : 0;
    p[47] = uint8_t(origin.mode | mode << 4);
    p[48] = uint8_t(origin.cpl | cpl << 4);
    if (vector != 0x21) return;
    // The file and print functions name their argument: show its start.
    const uint8_t ah = uint8_t(regs[0] >> 8);
    static const uint8_t kNamed[] = {0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x41, 0x43, 0x4B, 0x4E, 0x56, 0x5A, 0x5B, 0x6C};
    bool named = ah == 0x09;
    for (uint8_t f : kNamed) named = named || f == ah;
    if (!named) return;
    const uint32_t offset = ah == 0x6C ? (regs[6] & 0xFFFF) : (regs[2] & 0xFFFF);
    char* text = reinterpret_cast<char*>(p + 49);
    for (int i = 0; i < 26; ++i) {
        uint8_t c = 0;
        if (!PeekLinear(origin.ds_base + offset + uint32_t(i), &c)) break;
        if (c == 0 || (ah == 0x09 && c == '$')) break;
        text[i] = (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
    }
}

void Cpu::TraceIoDenied(uint16_t port, int bits, int direction) {
    TraceLogger* log = debug_state.trace_logger;
    if (!log || !log->Wants(TraceCategory::Io, 3) || !log->PassesPortFilter(port, direction ? 1 : 0)) return;
    // Kind 3 of the I/O category: an access refused by IOPL or the permission bitmap.
    TraceRecord* r = log->NewRecord(TraceCategory::Io, 3);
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

// ---- Exception, DOS-string and missed-vblank records ------------------------

void Cpu::TraceException(uint8_t kind, const PendingException& record, uint32_t eip_at, uint8_t second_vector) {
    TraceLogger* log = debug_state.trace_logger;
    if (!debug_state.cpu_event_trace || log == nullptr || !log->Wants(TraceCategory::CpuInterrupt, kind)) return;
    TraceRecord* r = TraceCpuEvent(kind, record.kind, record.has_error_code ? record.error_code : 0, cr2, regs[4]);
    if (r == nullptr) return;
    std::memcpy(r->payload + 16, &eip_at, 4);  // the faulting instruction's offset
    r->payload[31] = record.vector;
    r->payload[32] = second_vector;
    r->payload[34] = record.has_error_code ? 1 : 0;
}

void Cpu::TraceMissedVBlank() {
    CpuDebugState& d = debug_state;
    if (!d.watch_read && !d.watch_write) return;
    if (!d.watch_armed || d.watch_seen) {
        d.watch_seen = 0;
        d.watch_armed = 1;
        d.watch_missed = 0;
        return;
    }
    ++d.watch_missed;
    d.watch_seen = 0;
    TraceLogger* log = d.trace_logger;
    if (log == nullptr || !log->Wants(TraceCategory::Video, 5)) return;
    TraceRecord* r = log->NewRecord(TraceCategory::Video, 5);
    if (r == nullptr) return;
    r->time = MachineTime();
    std::memcpy(r->payload, &d.watch_address, 4);
    const uint16_t missed = uint16_t(std::min<uint32_t>(d.watch_missed, 0xFFFF));
    std::memcpy(r->payload + 4, &missed, 2);
    r->payload[6] = uint8_t((d.watch_read ? 1 : 0) | (d.watch_write ? 2 : 0));
}
