/*
 * Keeps trace records in a ring that overwrites its oldest entry once full, and tests addresses,
 * ports and interrupts against filters. SetCapture works out active_categories, and NewRecord
 * hands out no slot while that is zero, so the ring must be in place before capture is switched
 * on. NewRecord takes time and code address through the source pointers, and advances the
 * write_index and count from which GetEntry finds the oldest record.
 */
#include "trace/trace_logger.h"

namespace {
const uint64_t kZeroTime = 0;
const uint32_t kZeroCode = 0;
const TraceRecord kZeroRecord = {};
}  // namespace

// The sources start at static zeros, never null, because NewRecord dereferences them unchecked.
// The masks start with all bits set, so the interrupt vectors pass at first.
TraceLogger::TraceLogger() : time_source(&kZeroTime), code_base_source(&kZeroCode), code_offset_source(&kZeroCode) {
    for (auto& m : kind_masks) m = 0xFFFFFFFF;
    std::memset(interrupt_vectors, 0xFF, sizeof(interrupt_vectors));
}

// To be called before the objects behind the sources go away; later records then carry time 0 and
// address 0.
void TraceLogger::DetachSources() {
    time_source = &kZeroTime;
    code_base_source = &kZeroCode;
    code_offset_source = &kZeroCode;
}

// Returns null when nothing can be recorded, so callers must check. The slot is cleared because it
// may hold an overwritten record, and the caller then fills in the payload.
TraceRecord* TraceLogger::NewRecord(TraceCategory category, uint8_t kind, uint16_t flags) {
    if (active_categories == 0 || ring == nullptr || capacity == 0) return nullptr;
    uint32_t slot = write_index;
    write_index = slot + 1 >= capacity ? 0 : slot + 1;
    if (count < capacity) ++count;
    ++records_written;
    ++records_total;
    TraceRecord* r = &ring[slot];
    std::memset(r, 0, sizeof(*r));
    r->time = *time_source;
    r->pc = *code_base_source + *code_offset_source;
    r->category = static_cast<uint8_t>(category);
    r->kind = kind;
    r->flags = HeaderFlags(flags);
    return r;
}

void TraceLogger::Push(uint8_t kind, uint64_t value, uint8_t byte) {
    uint8_t saved = nested;
    nested = 1;
    TraceRecord* r = NewRecord(TraceCategory::Mark, kind);
    if (r) {
        std::memcpy(r->payload, &value, 8);
        r->payload[12] = byte;
    }
    nested = saved;
}

void TraceLogger::SetCapture(bool on) {
    if (capturing && !on) {
        // The mark must go in before active_categories is cleared, or NewRecord would refuse it.
        Push(kTraceMarkDebugOff, 0, 0);
        capturing = 0;
        active_categories = 0;
        return;
    }
    capturing = on ? 1 : 0;
    constexpr uint32_t kMarkBit = 1u << static_cast<uint32_t>(TraceCategory::Mark);
    // Mark alone does not start recording; at least one other category must be requested.
    if (on && ring != nullptr && (requested_categories & ~kMarkBit) != 0)
        active_categories = requested_categories | kMarkBit;
    else
        active_categories = 0;
}

const TraceRecord& TraceLogger::GetEntry(uint32_t n) const {
    if (ring == nullptr || n >= count) return kZeroRecord;
    if (count < capacity) return ring[n];
    // In a full ring the oldest record sits at write_index: with capacity 4 and write_index 3,
    // entry 2 is slot 1. The 64-bit sum cannot overflow.
    return ring[(static_cast<uint64_t>(write_index) + n) % capacity];
}

bool TraceLogger::PassesAddressFilter(uint32_t a) const {
    if (code_include_count > 0) {
        bool in = false;
        for (int i = 0; i < code_include_count && i < 4; ++i)
            if (a >= code_include[i].first && a <= code_include[i].last) in = true;
        if (!in) return false;
    }
    for (int i = 0; i < code_exclude_count && i < 4; ++i)
        if (a >= code_exclude[i].first && a <= code_exclude[i].last) return false;
    return true;
}

bool TraceLogger::PassesPortFilter(uint32_t port, uint32_t kind) const {
    // The kind is checked first because a shift by 32 or more is undefined; such kinds match no
    // range.
    auto counts = [kind](const TraceRange& r) { return kind < 32 && (r.kind_mask >> kind & 1); };
    if (port_include_count > 0) {
        bool in = false;
        for (int i = 0; i < port_include_count && i < 4; ++i)
            if (counts(port_include[i]) && port >= port_include[i].first && port <= port_include[i].last) in = true;
        if (!in) return false;
    }
    for (int i = 0; i < port_exclude_count && i < 4; ++i)
        if (counts(port_exclude[i]) && port >= port_exclude[i].first && port <= port_exclude[i].last) return false;
    return true;
}

bool TraceLogger::PassesInterruptFilter(uint8_t vector, uint16_t ax) const {
    // One bit per vector: 21h is bit 1 of byte 4.
    if (!(interrupt_vectors[vector >> 3] >> (vector & 7) & 1)) return false;
    bool has = false;
    for (int i = 0; i < interrupt_condition_count && i < 8; ++i) {
        const TraceInterruptCondition& c = interrupt_conditions[i];
        if (c.vector != vector) continue;
        has = true;
        if (c.mode == 0) return true;
        if (c.mode == 1 && (ax >> 8) == (c.value & 0xFF)) return true;
        if (c.mode == 2 && ax == c.value) return true;
    }
    // A vector without conditions passes; one with conditions needs a match. Mode 1 compares AH,
    // so value 3Dh accepts AX 3D02h, and mode 2 compares all of AX.
    return !has;
}
