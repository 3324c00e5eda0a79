#include "debug/debug_breakpoint_form.h"

#include <cstdio>
#include <cstring>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_service.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "debug/memory/debug_memory.h"
#include "machine/korvane_core.h"

bool debug_address_to_linear(const char* text, uint32_t* linear) {
    if (text == nullptr || text[0] == '\0') return false;
    MemoryAddress space;
    space.space = MemorySpace::kLinear;
    MemoryAddress at;
    if (!debug_memory_evaluate(space, text, &at)) return false;
    if (at.space == MemorySpace::kLinear) {
        *linear = at.offset;
        return true;
    }
    if (at.space != MemorySpace::kLogical) return false;
    const CpuSegment* segment = debug_logical_segment(at);
    if (segment == nullptr || at.offset > segment->limit) return false;
    *linear = segment->base + at.offset;
    return true;
}

void debug_breakpoint_form_set_space(BreakpointForm& form, int space) {
    form.space = space < 0 || space > 2 ? 0 : space;
    form.execute = form.space == 0;
    form.read = form.space != 0;
    form.write = false;
}

bool debug_breakpoint_form_ready(const BreakpointForm& form) {
    return form.read || form.write || (form.execute && form.space != 2);
}

namespace {

bool ParseLimit(const char* text, bool linear, uint32_t* value) {
    if (linear) return debug_address_to_linear(text, value);
    return debug_parse_hex(text, value);
}

}  // namespace

BreakpointAddStatus debug_breakpoint_form_add(KorvaneCore* core, BreakpointForm& form) {
    if (!debug_breakpoint_form_ready(form)) return BreakpointAddStatus::kNothingTicked;
    const bool linear = form.space == 0;
    uint32_t start = 0, end = 0;
    if (const char* dash = std::strchr(form.address, '-')) {
        const size_t head = size_t(dash - form.address);
        if (head < 1 || head > 23) return BreakpointAddStatus::kInvalidAddress;
        char first[24] = {};
        std::memcpy(first, form.address, head);
        if (!ParseLimit(first, linear, &start) || !ParseLimit(dash + 1, linear, &end))
            return BreakpointAddStatus::kInvalidAddress;
    } else {
        if (!ParseLimit(form.address, linear, &start)) return BreakpointAddStatus::kInvalidAddress;
        end = start;
    }
    if (form.space == 2 && (start > 0xFFFF || end > 0xFFFF)) return BreakpointAddStatus::kPortRange;
    if (core == nullptr) return BreakpointAddStatus::kRefused;
    bool ok = true;
    if (form.execute && form.space != 2) ok = core->AddBreakpoint(start, end, kBreakExecute, uint8_t(form.space)) && ok;
    const uint8_t data = uint8_t((form.read ? kBreakRead : 0) | (form.write ? kBreakWrite : 0));
    if (data != 0) ok = core->AddBreakpoint(start, end, data, uint8_t(form.space)) && ok;
    if (!ok) return BreakpointAddStatus::kRefused;
    form.address[0] = '\0';
    return BreakpointAddStatus::kAdded;
}

bool debug_breakpoint_form_add_interrupt(KorvaneCore* core, BreakpointForm& form) {
    uint32_t vector = 0;
    if (form.vector[0] == '\0' || !debug_parse_hex(form.vector, &vector) || vector > 0xFF || core == nullptr)
        return false;
    if (!core->AddInterruptBreakpoint(uint8_t(vector), uint8_t(form.source & 3))) return false;
    form.vector[0] = '\0';
    return true;
}

const char* const kDebugInterruptSourceNames[4] = {"ANY", "EXCEPTION", "HARDWARE", "SOFTWARE"};
const char* const kDebugBreakpointSpaceNames[3] = {"LINEAR", "PHYSICAL", "I/O"};

std::string debug_last_hit_text(const KorvaneCore* core, std::string* extra) {
    if (extra != nullptr) extra->clear();
    const CpuDebugState* cpu_debug = core != nullptr ? core->CpuDebugView() : nullptr;
    if (cpu_debug == nullptr || !core->debugger.hit_pending || core->debugger.stopped_at_run_to) return "--";
    const DebugHit& hit = cpu_debug->hit;
    char text[96];
    if (!hit.is_interrupt) {
        const uint8_t space = hit.space % 3;
        const char* kind = hit.access == kBreakExecute ? "EXEC" : hit.access == kBreakWrite ? "WRITE" : "READ";
        std::snprintf(text, sizeof text, "%s %s %0*X%s", kind, kDebugBreakpointSpaceNames[space], space == 2 ? 4 : 8,
                      hit.address, hit.from_dma ? " DMA" : "");
        return text;
    }
    if (hit.irq < 16) {
        std::snprintf(text, sizeof text, "IRQ%d %s INT $%02X", hit.irq, debug_irq_line_names[hit.irq], hit.vector);
        return text;
    }
    char name[16], description[64];
    debug_vector_name(hit.vector, name, description, true, hit.source % 4);
    std::snprintf(text, sizeof text, "INT $%02X %s %s", hit.vector, name, kDebugInterruptSourceNames[hit.source % 4]);
    if (extra != nullptr && hit.source % 4 == kSourceSoftware)
        if (const char* service = debug_service_name(hit.vector, hit.ax)) *extra = service;
    return text;
}
