// The tool `breakpoints`: address breakpoints on execution, data and ports,
// interrupt breakpoints by vector and source, and IRQ breakpoints by line;
// and the summary of the hit that debug_get_status shows.

#include <cstdio>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"

using nlohmann::json;

namespace {

// Replaces the whole answer, so members already placed in it are lost. mcp_run_breakpoints looks
// for the error member after a set to decide whether to go on to the enabled state.
json& Fail(json& result, const char* text) {
    result = json::object({{"error", text}});
    return result;
}

// Sent for whatever AddBreakpoint refuses, and also when there is no core.
const char kInvalidBreakpoint[] =
    "Invalid breakpoint: execute breakpoints are linear or physical and I/O ports end at FFFF";
const char kInvalidVector[] = "vector must be 0-255 and source any, exception, hardware or software";
const char kInvalidIrq[] = "irq must be 0-15";

// The address members shared by the address handlers' answers.
void AddressMembers(json& result, uint32_t start, uint32_t end, bool with_end, uint8_t access, uint8_t space) {
    // Adds to an answer the caller has already built, so it must run after the caller's
    // json::object assignment, which would otherwise wipe these members.
    result["type"] = debug_breakpoint_access_name(access);
    result["space"] = debug_breakpoint_space_name(space);
    result["address"] = mcp_format_breakpoint_address(start, space);
    if (with_end) result["end_address"] = mcp_format_breakpoint_address(end, space);
}

// The buffers start zeroed, so they read as empty strings if nothing is written to them. The
// assignments copy the text into the JSON, so nothing points at the locals after the return.
void VectorNames(json& result, uint8_t vector, int source) {
    char name[16] = {};
    char description[64] = {};
    debug_vector_name(vector, name, description, true, source);
    result["vector_name"] = name;
    result["vector_description"] = description;
}

}  // namespace

// Ports get a width of 4 because I/O space ends at FFFF; the other spaces get the full 8 digits of
// a 32-bit address.
std::string mcp_format_breakpoint_address(uint32_t address, uint8_t space) {
    return space == kSpaceIo ? mcp_hex(address, 4) : mcp_hex(address, 8);
}

// Produces one of three shapes, and the client tells them apart by kind: a stop that did not come
// from a breakpoint, an interrupt hit with its vector, or an address hit with its space and
// access.
json mcp_breakpoint_summary(McpToolContext* context, const DebugHit& hit) {
    (void)context;
    json out = json::object();
    // These stops have no breakpoint entry behind them, so only the address is given. A reason
    // other than kHitBreakpoint or kHitMagic is reported as program.
    if (hit.reason != kHitBreakpoint) {
        out["kind"] = hit.reason == kHitMagic ? "magic" : "program";
        out["space"] = "linear";
        out["address"] = mcp_hex(hit.address, 8);
        return out;
    }
    if (hit.is_interrupt) {
        // The remainder keeps the source within the four known values before it is used for names.
        const int source = hit.source % 4;
        out["kind"] = "interrupt";
        out["vector"] = mcp_hex(hit.vector, 2);
        VectorNames(out, hit.vector, source);
        out["source"] = debug_interrupt_source_name(source);
        // A value of 16 or more means there is no line to report. The test also keeps the index
        // inside the table of 16 line names.
        if (hit.irq < 16) {
            out["irq"] = hit.irq;
            out["irq_name"] = debug_irq_line_names[hit.irq];
        }
        // The service is looked up from the vector and AX, and AX selects a function only when the
        // program itself issued the interrupt. For a hardware interrupt or an exception it holds
        // unrelated data, so no function is named.
        if (source == kSourceSoftware) {
            if (const char* function = debug_service_name(hit.vector, hit.ax)) out["function"] = function;
        }
        // The handler was never reached: the processor could not deliver
        // the exception and went on to a double fault or shut down.
        if (hit.delivery_failed == kDeliveryIntoDoubleFault) {
            out["delivery_failed"] = "double_fault";
            out["reason"] = "Delivering the exception failed into a double fault";
        } else if (hit.delivery_failed == kDeliveryIntoShutdown) {
            out["delivery_failed"] = "shutdown";
            out["reason"] = "Delivering the exception failed and the processor shut down (triple fault)";
        } else if (hit.delivery_failed == kDeliveryIntoFault) {
            out["delivery_failed"] = "fault";
            out["reason"] = "Delivering the exception raised another exception, which was taken instead";
        }
        return out;
    }
    const uint8_t space = hit.space % 3;
    out["kind"] = debug_breakpoint_access_name(hit.access);
    out["space"] = debug_breakpoint_space_name(space);
    out["address"] = mcp_format_breakpoint_address(hit.address, space);
    // The size describes a data or port access; an execution hit has no such width and omits it.
    if (hit.access != kBreakExecute) out["size"] = hit.size;
    if (hit.from_dma) out["dma"] = true;
    if (space == kSpaceIo) {
        // Unnamed ports yield a null pointer, and the member is then left out instead of being
        // sent empty.
        if (const char* name = mcp_io_register_name(hit.address)) out["port_name"] = name;
    }
    return out;
}

// The answer puts the bounds in ascending order whatever order they came in: start 2000 with end
// 1000 is reported as 1000 to 2000. Equal bounds are reported as a single address, without
// end_address.
json& McpToolContext::BreakpointsSet(json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                     uint8_t space) {
    if (!range) end = start;
    if (!core || !core->AddBreakpoint(start, end, access, space)) return Fail(result, kInvalidBreakpoint);
    result = json::object({{"success", true}});
    AddressMembers(result, start < end ? start : end, start < end ? end : start, start != end, access, space);
    return result;
}

// Here success means only that the request was handled. Whether an entry matched is told by
// removed, which is also false when there is no core.
json& McpToolContext::BreakpointsRemove(json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                        uint8_t space) {
    const uint32_t last = range ? end : start;
    const bool removed = core && core->RemoveBreakpoint(start, last, access, space);
    result = json::object({{"success", true}, {"removed", removed}});
    AddressMembers(result, start, last, range, access, space);
    return result;
}

// Switches an existing entry and does not create one; found tells whether there was a match.
json& McpToolContext::BreakpointsEnable(json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                        uint8_t space, bool enabled) {
    const uint32_t last = range ? end : start;
    const bool found = core && core->SetBreakpointEnabled(start, last, access, space, enabled);
    result = json::object({{"success", true}, {"found", found}, {"enabled", enabled}});
    AddressMembers(result, start, last, start != last, access, space);
    return result;
}

// Without a core the answer keeps its shape, with an empty list and a count of 0, so clients need
// no special case.
json& McpToolContext::BreakpointsList(json& result) {
    json rows = json::array();
    const CpuDebugState* cpu_debug = core ? core->CpuDebugView() : nullptr;
    if (cpu_debug) {
        for (const Breakpoint& b : cpu_debug->breakpoints) {
            const uint8_t space = b.space % 3;
            json row = json::object();
            row["enabled"] = b.enabled != 0;
            row["type"] = debug_breakpoint_access_name(b.access);
            row["space"] = debug_breakpoint_space_name(space);
            row["address"] = mcp_format_breakpoint_address(b.start, space);
            row["range"] = b.is_range != 0;
            if (b.is_range) row["end_address"] = mcp_format_breakpoint_address(b.end, space);
            // A port name describes one port, so ranges are listed without it.
            if (!b.is_range && space == kSpaceIo) {
                if (const char* name = mcp_io_register_name(b.start)) row["port_name"] = name;
            }
            // The name the breakpoints panel shows beside a code address.
            if (!b.is_range && space == kSpaceLinear) {
                const char* symbol = mcp_symbol_at(b.start);
                if (symbol && *symbol) row["symbol"] = symbol;
            }
            rows.push_back(std::move(row));
        }
    }
    // Taken before the rows are moved into the answer, because the moved-from array no longer
    // holds them.
    const size_t count = rows.size();
    result = json::object({{"breakpoints", std::move(rows)},
                           {"count", count},
                           {"all_disabled", core != nullptr && core->debugger.breakpoints_disabled}});
    return result;
}

// Sets one global switch, passed on inverted, instead of walking the entries. The list shows it as
// all_disabled, apart from each row's own enabled member.
json& McpToolContext::BreakpointsEnableAll(json& result, bool enabled) {
    if (core) core->SetBreakpointsDisabled(!enabled);
    result = json::object({{"success", true}, {"active", enabled}});
    return result;
}

// The range test has to come before the cast to uint8_t, or vector 256 would turn into vector 0. A
// negative parse result marks an unknown source name and gets the same error.
json& McpToolContext::InterruptBreakpointsSet(json& result, uint32_t vector, const std::string& source) {
    const int s = debug_parse_interrupt_source(source);
    if (vector > 255 || s < 0) return Fail(result, kInvalidVector);
    if (!core || !core->AddInterruptBreakpoint(uint8_t(vector), uint8_t(s))) return Fail(result, kInvalidVector);
    result = json::object({{"success", true}, {"vector", mcp_hex(vector, 2)}, {"source", source}});
    VectorNames(result, uint8_t(vector), s);
    return result;
}

json& McpToolContext::InterruptBreakpointsRemove(json& result, uint32_t vector, const std::string& source) {
    const int s = debug_parse_interrupt_source(source);
    if (vector > 255 || s < 0) return Fail(result, kInvalidVector);
    const bool removed = core && core->RemoveInterruptBreakpoint(uint8_t(vector), uint8_t(s));
    result =
        json::object({{"success", true}, {"removed", removed}, {"vector", mcp_hex(vector, 2)}, {"source", source}});
    return result;
}

json& McpToolContext::InterruptBreakpointsEnable(json& result, uint32_t vector, const std::string& source,
                                                 bool enabled) {
    const int s = debug_parse_interrupt_source(source);
    if (vector > 255 || s < 0) return Fail(result, kInvalidVector);
    // As with address breakpoints, an entry that does not exist is no error but gives found false.
    const bool found = core && core->SetInterruptBreakpointEnabled(uint8_t(vector), uint8_t(s), enabled);
    result = json::object({{"success", true},
                           {"found", found},
                           {"enabled", enabled},
                           {"vector", mcp_hex(vector, 2)},
                           {"source", source}});
    return result;
}

json& McpToolContext::InterruptBreakpointsList(json& result) {
    json rows = json::array();
    const CpuDebugState* cpu_debug = core ? core->CpuDebugView() : nullptr;
    if (cpu_debug) {
        for (const InterruptBreakpoint& b : cpu_debug->interrupt_breakpoints) {
            json row = json::object({{"enabled", b.enabled != 0},
                                     {"vector", mcp_hex(b.vector, 2)},
                                     {"source", debug_interrupt_source_name(b.source)}});
            VectorNames(row, b.vector, b.source % 4);
            rows.push_back(std::move(row));
        }
    }
    const size_t count = rows.size();
    result = json::object({{"interrupt_breakpoints", std::move(rows)}, {"count", count}});
    return result;
}

// The limit of 15 protects the name table as well as the core call, since line indexes
// debug_irq_line_names directly.
json& McpToolContext::IrqBreakpointsSet(json& result, uint32_t line) {
    if (line > 15) return Fail(result, kInvalidIrq);
    if (core) core->SetIrqBreak(int(line));
    result = json::object({{"success", true}, {"irq", line}, {"irq_name", debug_irq_line_names[line]}});
    return result;
}

json& McpToolContext::IrqBreakpointsRemove(json& result, uint32_t line) {
    if (line > 15) return Fail(result, kInvalidIrq);
    const bool removed = core && core->RemoveIrqBreak(int(line));
    result = json::object({{"success", true}, {"removed", removed}, {"irq", line}});
    return result;
}

json& McpToolContext::IrqBreakpointsEnable(json& result, uint32_t line, bool enabled) {
    if (line > 15) return Fail(result, kInvalidIrq);
    const bool found = core && core->SetIrqBreakEnabled(int(line), enabled);
    result = json::object({{"success", true}, {"found", found}, {"enabled", enabled}, {"irq", line}});
    return result;
}

json& McpToolContext::IrqBreakpointsList(json& result) {
    json rows = json::array();
    const CpuDebugState* cpu_debug = core ? core->CpuDebugView() : nullptr;
    if (cpu_debug) {
        const CpuDebugState& d = *cpu_debug;
        for (uint32_t line = 0; line < 16; ++line) {
            if (!(d.irq_break_mask >> line & 1)) continue;
            rows.push_back(json::object({{"irq", line},
                                         {"irq_name", debug_irq_line_names[line]},
                                         {"enabled", !(d.irq_break_disabled >> line & 1)}}));
        }
    }
    const size_t count = rows.size();
    result = json::object({{"irq_breakpoints", std::move(rows)}, {"count", count}});
    return result;
}

// Picks the kind of breakpoint from the arguments present: irq wins over vector, and vector over
// an address, so extra arguments of a later kind are ignored. List and the global switches are
// settled first because they need no target.
void mcp_run_breakpoints(McpToolContext* context, const json& args, json& result) {
    using namespace mcp_tool_args;
    const McpAction action = ActionArg(args);
    if (action == McpAction::kList) {
        // Each list handler overwrites the result it is given, so the other two write to their own
        // objects and only their arrays are merged. The count in the answer therefore covers
        // address breakpoints alone.
        json interrupts, irqs;
        context->BreakpointsList(result);
        context->InterruptBreakpointsList(interrupts);
        context->IrqBreakpointsList(irqs);
        result["interrupt_breakpoints"] = interrupts["interrupt_breakpoints"];
        result["irq_breakpoints"] = irqs["irq_breakpoints"];
        return;
    }
    if (action == McpAction::kEnableAll || action == McpAction::kDisableAll) {
        context->BreakpointsEnableAll(result, action == McpAction::kEnableAll);
        return;
    }
    // From here on, an action other than set is carried out as a removal.
    const bool set = action == McpAction::kSet;
    const bool enabled = BoolArg(args, "enabled", true);
    // Takes the answer of the follow-up enable call, which would otherwise overwrite the answer of
    // the set.
    json dropped;
    if (Has(args, "irq")) {
        const int64_t value = IntArg(args, "irq", -1);
        const uint32_t line = value < 0 || value > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(value);
        if (!set) {
            context->IrqBreakpointsRemove(result, line);
            return;
        }
        context->IrqBreakpointsSet(result, line);
        if (result.contains("error")) return;
        // Called for true as well as false, so the line is put into the requested state in both
        // cases.
        context->IrqBreakpointsEnable(dropped, line, enabled);
        result["enabled"] = enabled;
        return;
    }
    if (Has(args, "vector")) {
        const int64_t value = IntArg(args, "vector", -1);
        // Same clamp as for irq: a vector of -1 becomes FFFFFFFF and fails the 0-255 check.
        const uint32_t vector = value < 0 || value > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(value);
        const std::string source = StringArg(args, "source", "any");
        if (!set) {
            context->InterruptBreakpointsRemove(result, vector, source);
            return;
        }
        context->InterruptBreakpointsSet(result, vector, source);
        if (result.contains("error")) return;
        context->InterruptBreakpointsEnable(dropped, vector, source, enabled);
        result["enabled"] = enabled;
        return;
    }
    uint8_t access = 0, space = 0;
    std::string message;
    // The type must be parsed first, because it yields the space that the address parser needs.
    if (!McpToolDispatcher::ParseBreakpointType(args, access, space, message)) {
        result = Error(message);
        return;
    }
    uint32_t start = 0, end = 0;
    if (!McpToolDispatcher::ParseBreakpointAddress(context, args["address"], space, start, message)) {
        result = Error(message);
        return;
    }
    const bool has_end = Has(args, "end_address");
    // Gives a missing end_address the value of start, so the code below can use end in either
    // case.
    end = start;
    if (has_end && !McpToolDispatcher::ParseBreakpointAddress(context, args["end_address"], space, end, message)) {
        result = Error(message);
        return;
    }
    // Passing has_end affects only whether the answer names end_address, since end already equals
    // start without one.
    if (!set) {
        context->BreakpointsRemove(result, start, end, has_end, access, space);
        return;
    }
    // An end_address equal to start is set as a single address, not as a range of one.
    context->BreakpointsSet(result, start, end, start != end, access, space);
    if (result.contains("error")) return;
    // Adding leaves the entry enabled; only a disabled set needs the switch.
    if (!enabled) context->BreakpointsEnable(dropped, start, end, start != end, access, space, false);
    result["enabled"] = enabled;
}
