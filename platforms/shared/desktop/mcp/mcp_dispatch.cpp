/*
 * Runs a tool by name: Execute finds its record, refuses what can't run here, lets the record
 * check the arguments and then calls its handler. Handlers get the shared McpToolContext, and what
 * they ask for beside their JSON travels in its `outcome` to the caller. Handlers that set the
 * machine running first claim run control through mcp_claim_run. The injection functions keep what
 * tools hold down in the context and push the combined state to the core, so that one release
 * leaves the other controls held.
 */
#include "mcp/mcp_dispatch.h"

#include "front/config.h"
#include "front/emu.h"
#include "debug/debug_service.h"
#include "devices/host_input.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_helpers.h"
#include "base/string_util.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;
using namespace mcp_tool_args;

json mcp_tool_not_available(const std::string& name) {
    return json::object({{"error", "Tool '" + name + "' has no handler in this build"}});
}

// `result` is written only on failure, so a handler that gets false can return at once with the
// error already in place.
bool mcp_tool_args::ParseAddressArg(McpToolContext* context, const json& args, const char* key, McpParsedAddress& out,
                                    json& result) {
    std::string error;
    if (!mcp_parse_address(context, StringArg(args, key), out, error)) {
        result = Error(error);
        return false;
    }
    return true;
}

namespace {

// The returned pointer serves as a yes or no: null means `result` already holds the refusal.
McpToolContext* RequireCore(McpToolContext* context, json& result) {
    if (context == nullptr || context->core == nullptr) {
        result = Error("Core not initialized");
        return nullptr;
    }
    return context;
}

// Needs a context with a core, since both are used unchecked once the claim has succeeded.
void DebugStep(McpToolContext* context, json& result, DebugStepKind kind) {
    if (!mcp_claim_run(context, result)) return;
    result = json::object({{"success", true}, {"pending", true}});
    // A false return is not a failure: the answer stays a success and only gains the note.
    if (!debug_step(context->core, kind))
        result["note"] = "The call stack is empty, so it steps one instruction instead";
}

}  // namespace

// Accepts a null context, which is passed on as a null core. On refusal `owner` names the client
// that holds the run, and that name goes into the message.
bool mcp_claim_run(McpToolContext* context, json& result) {
    std::string owner;
    if (debug_claim_run(context != nullptr ? context->core : nullptr, kMcpRunClient, &owner)) return true;
    result = Error("The machine is run by " + owner +
                   " until it stops; debug_pause stops it, debug_get_status tells when it has");
    return false;
}

// Debugger run state: these change the front's state and answer at once.
void McpToolDispatcher::DebugPause(McpToolContext* context, const json&, json& result) {
    // No claim is made here, so a pause also stops a run that another client owns. The refusal
    // text of mcp_claim_run relies on that.
    debug_pause(context != nullptr ? context->core : nullptr);
    result = json::object({{"success", true}});
}

void McpToolDispatcher::DebugContinue(McpToolContext* context, const json&, json& result) {
    if (!mcp_claim_run(context, result)) return;
    debug_continue(context != nullptr ? context->core : nullptr);
    result = json::object({{"success", true}});
}

void McpToolDispatcher::DebugStepInto(McpToolContext* context, const json&, json& result) {
    DebugStep(context, result, DebugStepKind::kInto);
}

void McpToolDispatcher::DebugStepOver(McpToolContext* context, const json&, json& result) {
    DebugStep(context, result, DebugStepKind::kOver);
}

void McpToolDispatcher::DebugStepOut(McpToolContext* context, const json&, json& result) {
    DebugStep(context, result, DebugStepKind::kOut);
}

void McpToolDispatcher::DebugRunToCursor(McpToolContext* context, const json& args, json& result) {
    // Tested before the claim, so a refused call does not take run control. A machine whose medium
    // is still loading gets the same answer as one that is off.
    if (context == nullptr || context->core == nullptr || emu_media_loading != 0 || !context->core->powered) {
        result = Error("Emulator is powered off");
        return;
    }
    McpParsedAddress address;
    std::string error;
    mcp_parse_address(context, StringArg(args, "address"), address, error);
    if (!mcp_claim_run(context, result)) return;
    debug_run_to_address(context->core, address.linear);
    result = json::object({{"success", true}, {"address", mcp_hex32(address.linear)}});
}

bool McpToolDispatcher::ParseHexArgument(const json& arguments, const char* key, uint32_t& value) {
    auto it = arguments.find(key);
    // Only strings are taken: a JSON number 10 is refused, as it would leave open whether 10 or 16
    // is meant.
    if (it == arguments.end() || !it->is_string()) return false;
    uint32_t parsed = 0;
    if (!mcp_parse_hex_string(it->get<std::string>(), parsed)) return false;
    value = parsed;
    return true;
}

// Text that yields no bytes fails too, so after true the list holds at least one.
bool McpToolDispatcher::ParseByteList(const std::string& text, std::vector<uint8_t>& bytes) {
    return ParseHexBytes(text.data(), text.size(), bytes, " \t\n\v\f\r") && !bytes.empty();
}

bool McpToolDispatcher::ParseBreakpointType(const json& arguments, uint8_t& kind, uint8_t& space,
                                            std::string& message) {
    std::string space_text = StringArg(arguments, "space", "linear");
    // 3 is no address space and, below, 0 is no access kind; they mark unknown words, and one test
    // then refuses both.
    uint8_t s = space_text == "linear"     ? kLinear
                : space_text == "physical" ? kPhysical
                : space_text == "io"       ? kIoPorts
                                           : 3;
    // The default type depends on the space: {"space": "io"} alone becomes a read breakpoint,
    // where execute would be refused further down.
    std::string type_text = StringArg(arguments, "type", s == kLinear ? "execute" : "read");
    uint8_t k = type_text == "execute"  ? kExecute
                : type_text == "read"   ? kRead
                : type_text == "write"  ? kWrite
                : type_text == "access" ? kAccess
                                        : 0;
    if (k == 0 || s == 3) {
        message = "type must be execute, read, write or access, and space linear, physical or io";
        return false;
    }
    if (k == kExecute && s == kIoPorts) {
        message = "Execute breakpoints are linear or physical";
        return false;
    }
    // The outputs are set only after the last test, so a refusal leaves them as they were.
    kind = k;
    space = s;
    return true;
}

bool McpToolDispatcher::ParseBreakpointAddress(McpToolContext* context, const json& value, uint8_t space,
                                               uint32_t& address, std::string& message) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    // Only the linear space takes the segmented forms, because a segment and offset lead to a
    // linear address. Physical addresses and ports must be plain hex.
    if (space == kLinear) {
        McpParsedAddress parsed;
        if (!mcp_parse_address(context, text, parsed, message)) return false;
        address = parsed.linear;
        return true;
    }
    uint32_t parsed = 0;
    if (!value.is_string() || !mcp_parse_hex_string(text, parsed)) {
        message = "Invalid hex address";
        return false;
    }
    // The x86 port space has 16 address bits, so 10000 is refused and not wrapped to port 0.
    if (space == kIoPorts && parsed > 0xFFFF) {
        message = "I/O ports are 0000-FFFF";
        return false;
    }
    address = parsed;
    return true;
}

json& McpToolDispatcher::Execute(McpEndpoint* endpoint, json& result, const std::string& name, const json& arguments,
                                 McpOutcome* outcome) {
    // Cleared before the first refusal can return, so a caller that reuses the object never acts
    // on the requests of an earlier call.
    if (outcome != nullptr) *outcome = McpOutcome();
    // Without a running endpoint (a headless script, the tests) the calls
    // still act on the server's machine.
    McpToolContext* context = endpoint != nullptr                     ? endpoint->context
                              : mcp_server_module().server != nullptr ? mcp_server_module().server->context
                                                                      : nullptr;
    std::string n = normalize_tool_name(name);
    const McpToolRecord* tool = mcp_find_tool(n);
    if (tool == nullptr) {
        result = json::object({{"error", "Unknown tool: " + name}});
        return result;
    }
    // Refused before the arguments are looked at, whether or not the record has a handler.
    if (tool->frame_driven) {
        result = json::object({{"error", n + " must be handled by the MCP manager"}});
        return result;
    }
    // Arguments that are no object, such as null, become an empty one, so checks and handlers can
    // look up members. It is static because `args` refers to it.
    static const json kNoArguments = json::object();
    const json& args = arguments.is_object() ? arguments : kNoArguments;
    // The check runs before the tests for context and core, so it must cope with a null context.
    // When it returns false it must have filled `result`.
    if (tool->check != nullptr && !tool->check(context, args, result)) return result;
    if (tool->run == nullptr) {
        // A record without a handler (none is shipped).
        result = mcp_tool_not_available(n);
        return result;
    }
    if (tool->needs == McpToolNeeds::kCore && !RequireCore(context, result)) return result;
    // These tools need only the context, so their handlers may still meet a null core. Records
    // with neither need can run with no context at all.
    if (tool->needs == McpToolNeeds::kContext && context == nullptr) {
        result = Error("Core not initialized");
        return result;
    }
    if (context == nullptr) {
        tool->run(context, args, result);
        return result;
    }
    // A handler starts from an empty outcome, so it can't pass on the requests of the tool before
    // it.
    context->outcome = McpOutcome();
    tool->run(context, args, result);
    if (outcome != nullptr) *outcome = std::move(context->outcome);
    // After the move the members are in no defined state, and without an `outcome` argument the
    // requests are still there. Both are cleared here.
    context->outcome = McpOutcome();
    return result;
}

void mcp_push_injected_joystick(McpToolContext* context) {
    if (context == nullptr || context->core == nullptr) return;
    uint16_t axes[4];
    // The cast keeps the bit pattern: -32768 goes out as 8000 and 32767 as 7FFF.
    for (int i = 0; i < 4; ++i) axes[i] = static_cast<uint16_t>(context->injected_joystick_axes[i]);
    context->core->SetToolJoystick(axes, context->injected_joystick_buttons & 0x0F,
                                   (context->injected_joystick_buttons >> 4) & 0x0F,
                                   context->joystick_injection_on != 0, context->injected_joystick_hat);
}

// The change goes into the stored byte and the whole byte is sent: with left (1) held, pressing
// right (2) sends 3, and releasing left then sends 2. Without a core the state is still recorded.
void mcp_inject_mouse_buttons(McpToolContext* context, uint8_t bits, bool pressed) {
    if (context == nullptr) return;
    if (pressed)
        context->injected_mouse_buttons |= bits;
    else
        context->injected_mouse_buttons &= static_cast<uint8_t>(~bits);
    if (context->core != nullptr) context->core->SetToolMouseButtons(context->injected_mouse_buttons);
}

void mcp_inject_joystick(McpToolContext* context, int control, bool pressed) {
    if (context == nullptr || control < 0 || control > 11) return;
    // Works on a reference, so the same code serves the button, hat and direction bytes and leaves
    // their other bits alone.
    auto change = [pressed](uint8_t& bits, uint8_t bit) {
        bits = pressed ? static_cast<uint8_t>(bits | bit) : static_cast<uint8_t>(bits & ~bit);
    };
    if (control < 4) {
        change(context->injected_joystick_buttons, static_cast<uint8_t>(1 << control));
    } else if (control >= 8) {
        change(context->injected_joystick_hat, static_cast<uint8_t>(1 << (control - 8)));
    } else {
        // The directions are kept as bits because an axis value alone can't tell which keys are
        // held. With left and right down the bits are 12 and the axis is 0; releasing right leaves
        // 4, and the axis goes to -32768.
        uint8_t& d = context->injected_joystick_directions;
        change(d, static_cast<uint8_t>(1 << (control - 4)));
        // Opposite directions held together cancel out.
        const bool up = d & 1, down = d & 2, left = d & 4, right = d & 8;
        context->injected_joystick_axes[0] = static_cast<int16_t>(left == right ? 0 : (left ? -32768 : 32767));
        context->injected_joystick_axes[1] = static_cast<int16_t>(up == down ? 0 : (up ? -32768 : 32767));
        // Only a direction turns the injection flag on; buttons and the hat are sent with the flag
        // as it stands.
        context->joystick_injection_on = 1;
    }
    mcp_push_injected_joystick(context);
}

// The stored state is cleared before anything is pushed, so the core receives centred axes, no
// buttons and injection off. Without a core the state is cleared all the same.
void mcp_release_injected_input(McpToolContext* context, const std::function<void(int)>& pc_key_up) {
    if (context == nullptr) return;
    context->injected_mouse_buttons = 0;
    context->injected_joystick_directions = 0;
    for (int16_t& axis : context->injected_joystick_axes) axis = 0;
    context->injected_joystick_buttons = 0;
    context->injected_joystick_hat = 0;
    context->joystick_injection_on = 0;
    if (context->core != nullptr) {
        context->core->SetToolMouseButtons(0);
        mcp_push_injected_joystick(context);
    }
    for (int key = 0; key < 256; ++key) {
        if (context->held_pc_keys[key] == 0) continue;
        // Cleared before the callback, which therefore already sees the key as up. With an empty
        // `pc_key_up` the keys are forgotten and no release is sent.
        context->held_pc_keys[key] = 0;
        if (pc_key_up) pc_key_up(key);
    }
}
