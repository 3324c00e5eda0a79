#include "mcp/mcp_dispatch.h"

#include "config.h"
#include "emu.h"
#include "host_input.h"
#include "cpu/cpu.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_helpers.h"
#include "string_util.h"
#include "korvane_core.h"
#include "log.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

json mcp_tool_not_available(const std::string& name) {
    return json::object({{"error", "Tool '" + name + "' is not available yet"}});
}

bool mcp_is_frame_driven_tool(const std::string& n) {
    return n == "keyboard_type" || n == "controller_macro" || n == "mouse_move" || n == "mouse_click" ||
           n == "debug_step_frame";
}

namespace {

bool Has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

std::string StringArg(const json& args, const char* key, const std::string& fallback = std::string()) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t IntArg(const json& args, const char* key, int64_t fallback) {
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}

json Error(const std::string& message) { return json::object({{"error", message}}); }

bool ParseAddressArg(McpToolContext* context, const json& args, const char* key, McpParsedAddress& out, json& result) {
    std::string error;
    if (!mcp_parse_address(context, StringArg(args, key), out, error)) {
        result = Error(error);
        return false;
    }
    return true;
}

// The checks made before a tool's handler runs: combinations of arguments,
// hexadecimal texts and ranges the input schema cannot express. False with
// the refusal in `result`.
bool CheckArguments(McpToolContext* context, const std::string& n, const json& args, json& result) {
    if (n == "debug_run_to_cursor" || n == "translate_address") {
        McpParsedAddress address;
        return n == "translate_address" || ParseAddressArg(context, args, "address", address, result);
    }
    if (n == "read_memory") {
        if (IntArg(args, "size", 0) < 1) {
            result = Error("size must be 1-65536 bytes");
            return false;
        }
        return true;
    }
    if (n == "write_io_port") {
        uint32_t value = 0;
        if (!McpToolDispatcher::ParseHexArgument(args, "port", value)) {
            result = Error("Invalid port format");
            return false;
        }
        if (!McpToolDispatcher::ParseHexArgument(args, "value", value)) {
            result = Error("Invalid value format");
            return false;
        }
        return true;
    }
    if (n == "write_memory") {
        int64_t repeat = IntArg(args, "repeat", 1);
        std::vector<uint8_t> bytes;
        if (!McpToolDispatcher::ParseByteList(StringArg(args, "bytes"), bytes)) {
            result = Error("Invalid byte format");
            return false;
        }
        if (repeat < 1 || static_cast<uint64_t>(repeat) * bytes.size() > 0x100000) {
            result = Error("repeat must be 1 or more, at most 1 MB in total");
            return false;
        }
        return true;
    }
    if (n == "memory_selection") {
        bool start = Has(args, "start_address"), end = Has(args, "end_address");
        if (start != end) {
            result = Error("Give start_address and end_address together");
            return false;
        }
        uint32_t value = 0;
        if (start && !McpToolDispatcher::ParseHexArgument(args, "start_address", value)) {
            result = Error("Invalid start_address format");
            return false;
        }
        if (end && !McpToolDispatcher::ParseHexArgument(args, "end_address", value)) {
            result = Error("Invalid end_address format");
            return false;
        }
        return true;
    }
    if (n == "memory_bookmarks" || n == "memory_watches") {
        std::string action = StringArg(args, "action");
        if (action == "list") return true;
        if (!Has(args, "address")) {
            result = Error("address is required to " + action);
            return false;
        }
        uint32_t value = 0;
        if (!McpToolDispatcher::ParseHexArgument(args, "address", value)) {
            result = Error("Invalid address format");
            return false;
        }
        return true;
    }
    if (n == "memory_find") {
        if (Has(args, "hex_bytes") == Has(args, "text")) {
            result = Error("Exactly one of hex_bytes or text is required");
            return false;
        }
        return true;
    }
    if (n == "write_i386_register") {
        uint32_t value = 0;
        if (!McpToolDispatcher::ParseHexArgument(args, "value", value)) {
            result = Error("Invalid value format");
            return false;
        }
        return true;
    }
    if (n == "get_disassembly") {
        int64_t count = IntArg(args, "count", 0);
        McpParsedAddress start;
        if (Has(args, "start_address")) {
            if (!ParseAddressArg(context, args, "start_address", start, result)) return false;
        } else {
            start.linear = mcp_current_linear_pc(context);
        }
        bool has_end = Has(args, "end_address");
        if (count == 0 && !has_end) {
            result = Error("Give end_address or count");
            return false;
        }
        if (count != 0 && has_end) {
            result = Error("Give end_address or count, not both");
            return false;
        }
        if (count == 0) {
            McpParsedAddress end;
            if (!ParseAddressArg(context, args, "end_address", end, result)) return false;
            if (start.linear > end.linear) {
                result = Error("start_address must be <= end_address");
                return false;
            }
            if (static_cast<uint64_t>(end.linear) - start.linear + 1 > 0x10000) {
                result = Error("Address range too large; maximum is 0x10000 bytes");
                return false;
            }
        }
        return true;
    }
    if (n == "disassembler_bookmarks") {
        std::string action = StringArg(args, "action");
        if (action == "list") return true;
        if (!Has(args, "address")) {
            result = Error("address is required to " + action);
            return false;
        }
        McpParsedAddress address;
        return ParseAddressArg(context, args, "address", address, result);
    }
    if (n == "symbols") {
        std::string action = StringArg(args, "action");
        if (action == "load") {
            if (!Has(args, "file_path")) {
                result = Error("file_path is required to load");
                return false;
            }
            return true;
        }
        McpParsedAddress address;
        if (action == "list") {
            int given = Has(args, "filter") + Has(args, "name") + Has(args, "address");
            if (given > 1) {
                result = Error("Give one of filter, name or address");
                return false;
            }
            return !Has(args, "address") || ParseAddressArg(context, args, "address", address, result);
        }
        if (!Has(args, "address")) {
            result = Error("address is required to " + action);
            return false;
        }
        if (!ParseAddressArg(context, args, "address", address, result)) return false;
        if (action != "remove" && !Has(args, "name")) {
            result = Error("name is required to add");
            return false;
        }
        return true;
    }
    if (n == "breakpoints") {
        std::string action = StringArg(args, "action");
        if (action == "list" || action == "disable_all" || action == "enable_all") {
            return true;
        }
        int given = Has(args, "address") + Has(args, "vector") + Has(args, "irq");
        if (given != 1) {
            result = Error("Give exactly one of address, vector or irq");
            return false;
        }
        if (!Has(args, "address")) {
            if (Has(args, "irq") && Has(args, "source")) {
                result = Error("source goes with vector, not irq");
                return false;
            }
            if (Has(args, "end_address") || Has(args, "type") || Has(args, "space")) {
                result = Error("end_address, type and space go with address");
                return false;
            }
            return true;
        }
        if (Has(args, "source")) {
            result = Error("source goes with vector");
            return false;
        }
        uint8_t kind = 0, space = 0;
        std::string message;
        if (!McpToolDispatcher::ParseBreakpointType(args, kind, space, message)) {
            result = Error(message);
            return false;
        }
        uint32_t address = 0, end = 0;
        if (!McpToolDispatcher::ParseBreakpointAddress(context, args["address"], space, address, message)) {
            result = Error(message);
            return false;
        }
        end = address;
        if (Has(args, "end_address") &&
            !McpToolDispatcher::ParseBreakpointAddress(context, args["end_address"], space, end, message)) {
            result = Error(message);
            return false;
        }
        if (action == "set" && address > end) {
            result = Error("address must be <= end_address");
            return false;
        }
        return true;
    }
    if (n == "write_crtc_register") {
        auto reg = args.find("register");
        if (reg == args.end() || !reg->is_number_integer()) {
            result = Error("register must be an integer 0-24");
            return false;
        }
        uint32_t value = 0;
        if (!McpToolDispatcher::ParseHexArgument(args, "value", value) || value > 0xFF) {
            result = Error("Invalid value format");
            return false;
        }
        return true;
    }
    if (n == "set_turbo" || n == "set_audio_mute" || n == "set_floppy_write_protect") {
        const char* key = n == "set_turbo" ? "turbo" : n == "set_audio_mute" ? "mute" : "write_protected";
        auto it = args.find(key);
        if (it == args.end() || !it->is_boolean()) {
            result = Error(std::string(key) + " must be true or false");
            return false;
        }
        return true;
    }
    if (n == "read_cdrom_sector") {
        auto it = args.find("lba");
        if (it == args.end() || !it->is_number_integer() ||
            (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() < 0)) {
            result = Error("lba must be a non-negative integer");
            return false;
        }
        return true;
    }
    if (n == "cdrom_tray") {
        if (Has(args, "index")) {
            result = Error("index goes with insert");
            return false;
        }
        std::string action = StringArg(args, "action");
        if (action != "eject" && action != "close") {
            result = Error("cdrom_tray insert must be handled by the MCP manager");
            return false;
        }
        return true;
    }
    if (n == "get_trace_log" && Has(args, "pc_range")) {
        std::string range = StringArg(args, "pc_range");
        size_t dash = range.find('-');
        uint32_t low = 0, high = 0;
        if (dash == std::string::npos || !mcp_parse_hex_string(range.substr(0, dash), low) ||
            !mcp_parse_hex_string(range.substr(dash + 1), high) || low > high) {
            result = Error("Invalid pc_range, use start-end in hex");
            return false;
        }
        return true;
    }
    if (n == "save_state" || n == "load_state") {
        if (Has(args, "slot") && Has(args, "file_path")) {
            result = Error("Give slot or file_path, not both");
            return false;
        }
        return true;
    }
    return true;
}

McpToolContext* RequireCore(McpToolContext* context, json& result) {
    if (context == nullptr || context->core == nullptr) {
        result = Error("Core not initialized");
        return nullptr;
    }
    return context;
}

// Runs the handler of tool `n`; false when the tool has none in this build.
bool RunHandler(McpToolContext* context, const std::string& n, const json& args, json& result) {
    // Debugger run state: these change the front's state and answer at once.
    if (n == "debug_pause") {
        config_debug.Debug = true;
        emu_debug_break();
        // A pause drops a pending step or run-to target.
        if (context != nullptr && context->core != nullptr) {
            context->core->run_to_active = 0;
            context->core->debug_step_state = 0;
        }
        result = json::object({{"success", true}});
        return true;
    }
    if (n == "debug_step_into" || n == "debug_step_over" || n == "debug_step_out") {
        if (!RequireCore(context, result)) return true;
        KorvaneCore& core = *context->core;
        config_debug.Debug = true;
        // A fresh step starts from the instruction the machine stands on; its
        // breakpoint does not stop it again at once.
        core.debug_step_state = 0;
        core.run_to_active = 0;
        if (core.cpu != nullptr) {
            core.last_stop_pc = core.cpu->seg[1].base + core.cpu->eip;
            core.just_stopped = 1;
        }
        result = json::object({{"success", true}, {"pending", true}});
        if (n == "debug_step_out") {
            if (core.cpu != nullptr && !core.cpu->debug_state.call_stack.empty()) {
                const CallFrame& top = core.cpu->debug_state.call_stack.back();
                core.run_to_address = top.linear_return;
                core.run_to_ss = top.ss;
                core.run_to_sp = top.esp;
                core.run_to_stack_check = 1;
                core.run_to_active = 1;
                emu_debug_run_state = 0;
            } else {
                result["note"] = "The call stack is empty, so it steps one instruction instead";
                emu_debug_run_state = 1;
            }
        } else {
            emu_debug_run_state = n == "debug_step_into" ? 1 : 2;
        }
        core.paused = 0;
        return true;
    }
    if (n == "debug_run_to_cursor") {
        if (context == nullptr || context->core == nullptr || emu_media_loading != 0 || !context->core->powered) {
            result = Error("Emulator is powered off");
            return true;
        }
        McpParsedAddress address;
        std::string error;
        mcp_parse_address(context, StringArg(args, "address"), address, error);
        KorvaneCore& core = *context->core;
        config_debug.Debug = true;
        core.debug_step_state = 0;
        core.run_to_address = address.linear;
        core.run_to_stack_check = 0;
        core.run_to_active = 1;
        if (core.cpu != nullptr) {
            core.last_stop_pc = core.cpu->seg[1].base + core.cpu->eip;
            core.just_stopped = 1;
        }
        emu_debug_run_state = 0;
        core.paused = 0;
        result = json::object({{"success", true}, {"address", mcp_hex32(address.linear)}});
        return true;
    }
    if (n == "debug_continue") {
        config_debug.Debug = true;
        if (emu_debug_run_state == 4) {
            emu_debug_skip_breakpoint_once = true;
            if (context != nullptr && context->core != nullptr && context->core->cpu != nullptr) {
                context->core->last_stop_pc = context->core->cpu->seg[1].base + context->core->cpu->eip;
                context->core->just_stopped = 1;
            }
        }
        emu_debug_run_state = 0;
        if (context != nullptr && context->core != nullptr) context->core->paused = 0;
        result = json::object({{"success", true}});
        return true;
    }
    if (n == "debug_get_status") {
        if (context == nullptr) {
            result = Error("Core not initialized");
        } else {
            context->DebugGetStatus(result);
        }
        return true;
    }
    if (n == "debug_reset") {
        if (!RequireCore(context, result)) return true;
        auto stop = args.find("stop_at_start");
        context->DebugReset(result, StringArg(args, "boot"), stop != args.end() ? *stop : json());
        return true;
    }
    if (n == "toggle_fast_forward") {
        if (!RequireCore(context, result)) return true;
        if (Has(args, "speed")) {
            json speed;
            int64_t value = IntArg(args, "speed", 0);
            context->SetFastForwardSpeed(
                speed, value < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value > 0xFFFFFFFF ? 0xFFFFFFFF : value));
            if (speed.contains("error")) {
                result = speed;
                return true;
            }
        }
        auto enabled = args.find("enabled");
        context->ToggleFastForward(result, enabled != args.end() && enabled->is_boolean() && enabled->get<bool>());
        return true;
    }
    if (n == "list_memory_areas") {
        if (!RequireCore(context, result)) return true;
        context->ListMemoryAreas(result);
        return true;
    }
    if (n == "read_memory") {
        if (!RequireCore(context, result)) return true;
        context->ReadMemory(result, IntArg(args, "area", 0), StringArg(args, "offset"), IntArg(args, "size", 0));
        return true;
    }
    if (n == "write_memory") {
        if (!RequireCore(context, result)) return true;
        std::vector<uint8_t> bytes, once;
        McpToolDispatcher::ParseByteList(StringArg(args, "bytes"), once);
        int64_t repeat = IntArg(args, "repeat", 1);
        for (int64_t i = 0; i < repeat; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
        context->WriteMemory(result, IntArg(args, "area", 0), StringArg(args, "offset"), bytes);
        return true;
    }
    if (n == "write_io_port") {
        if (!RequireCore(context, result)) return true;
        uint32_t port = 0, value = 0;
        McpToolDispatcher::ParseHexArgument(args, "port", port);
        McpToolDispatcher::ParseHexArgument(args, "value", value);
        context->WriteIoPort(result, port, value, IntArg(args, "size", 8));
        return true;
    }
    if (n == "get_i386_status") {
        if (!RequireCore(context, result)) return true;
        context->GetI386Status(result);
        return true;
    }
    if (n == "write_i386_register") {
        if (!RequireCore(context, result)) return true;
        uint32_t value = 0;
        McpToolDispatcher::ParseHexArgument(args, "value", value);
        context->WriteI386Register(result, StringArg(args, "name"), value);
        return true;
    }
    if (n == "get_program_output") {
        if (!RequireCore(context, result)) return true;
        auto since = args.find("since");
        uint64_t from = 0;
        if (since != args.end() && since->is_number_unsigned())
            from = since->get<uint64_t>();
        else if (since != args.end() && since->is_number_integer() && since->get<int64_t>() > 0)
            from = static_cast<uint64_t>(since->get<int64_t>());
        context->GetProgramOutput(result, from, IntArg(args, "max_bytes", 16384));
        return true;
    }
    if (n == "get_system_status") {
        if (!RequireCore(context, result)) return true;
        context->GetSystemStatus(result);
        return true;
    }
    if (n == "get_bios_log") {
        if (!RequireCore(context, result)) return true;
        context->GetBiosLog(result, IntArg(args, "max_bytes", 65536));
        return true;
    }
    if (n == "set_turbo") {
        if (!RequireCore(context, result)) return true;
        context->SetTurbo(result, args["turbo"].get<bool>());
        return true;
    }
    if (n == "get_text_screen") {
        if (!RequireCore(context, result)) return true;
        auto attributes = args.find("attributes");
        context->GetTextScreen(result, attributes != args.end() && attributes->is_boolean() && attributes->get<bool>());
        return true;
    }
    if (n == "get_crtc_status") {
        if (!RequireCore(context, result)) return true;
        context->GetCrtcStatus(result);
        return true;
    }
    if (n == "get_crtc_registers") {
        if (!RequireCore(context, result)) return true;
        context->GetCrtcRegisters(result);
        return true;
    }
    if (n == "write_crtc_register") {
        if (!RequireCore(context, result)) return true;
        uint32_t value = 0;
        McpToolDispatcher::ParseHexArgument(args, "value", value);
        context->WriteCrtcRegister(result, IntArg(args, "register", -1), value);
        return true;
    }
    if (n == "cdrom_tray") {
        if (context == nullptr) {
            result = Error("Core not initialized");
        } else if (StringArg(args, "action") == "eject") {
            context->CdromTrayEject(result);
        } else {
            context->CdromTrayClose(result);
        }
        return true;
    }
    if (n == "get_cdrom_status") {
        if (!RequireCore(context, result)) return true;
        context->GetCdromStatus(result);
        return true;
    }
    if (n == "list_cdrom_tracks") {
        if (!RequireCore(context, result)) return true;
        context->ListCdromTracks(result);
        return true;
    }
    if (n == "read_cdrom_sector") {
        if (!RequireCore(context, result)) return true;
        context->ReadCdromSector(result, IntArg(args, "lba", -1), StringArg(args, "mode", "user"));
        return true;
    }
    if (n == "get_game_info") {
        if (!RequireCore(context, result)) return true;
        context->GetGameInfo(result);
        return true;
    }
    if (n == "stop_video_recording") {
        if (!RequireCore(context, result)) return true;
        context->StopVideoRecording(result);
        return true;
    }
    if (n == "start_video_recording") {
        if (!RequireCore(context, result)) return true;
        context->StartVideoRecording(result, StringArg(args, "file_path"), IntArg(args, "scale", 0),
                                     StringArg(args, "aspect_ratio"), StringArg(args, "quality"));
        return true;
    }
    if (n == "keyboard_key") {
        if (!RequireCore(context, result)) return true;
        auto modifiers = args.find("modifiers");
        context->KeyboardKey(result, StringArg(args, "key"), StringArg(args, "action"),
                             modifiers != args.end() ? *modifiers : json());
        return true;
    }
    if (n == "get_media_info") {
        if (!RequireCore(context, result)) return true;
        context->GetMediaInfo(result);
        return true;
    }
    if (n == "list_recent_media") {
        if (!RequireCore(context, result)) return true;
        context->ListRecentMedia(result);
        return true;
    }
    if (n == "insert_floppy") {
        if (!RequireCore(context, result)) return true;
        auto wp = args.find("write_protected");
        context->InsertFloppy(result, IntArg(args, "drive", -1), StringArg(args, "file_path"),
                              wp != args.end() ? *wp : json());
        return true;
    }
    if (n == "eject_floppy") {
        if (!RequireCore(context, result)) return true;
        context->EjectFloppy(result, IntArg(args, "drive", -1));
        return true;
    }
    if (n == "swap_floppies") {
        if (!RequireCore(context, result)) return true;
        context->SwapFloppies(result);
        return true;
    }
    if (n == "set_floppy_write_protect") {
        if (!RequireCore(context, result)) return true;
        context->SetFloppyWriteProtect(result, IntArg(args, "drive", -1), args["write_protected"].get<bool>());
        return true;
    }
    if (n == "read_floppy_sector") {
        if (!RequireCore(context, result)) return true;
        if (Has(args, "sector")) {
            context->ReadFloppySector(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                      IntArg(args, "head", -1), IntArg(args, "sector", -1));
        } else {
            context->ReadFloppyTrack(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                     IntArg(args, "head", -1));
        }
        return true;
    }
    if (n == "read_hard_disk_sector") {
        if (!RequireCore(context, result)) return true;
        context->ReadHardDiskSector(result, IntArg(args, "id", -1), IntArg(args, "lba", -1));
        return true;
    }
    if (n == "create_blank_floppy") {
        if (!RequireCore(context, result)) return true;
        auto formatted = args.find("formatted");
        context->CreateBlankFloppy(result, IntArg(args, "drive", -1), StringArg(args, "file_path"),
                                   StringArg(args, "type", "1440kb"),
                                   formatted == args.end() || !formatted->is_boolean() || formatted->get<bool>());
        return true;
    }
    if (n == "attach_hard_disk") {
        if (!RequireCore(context, result)) return true;
        auto wp = args.find("write_protected");
        auto size = args.find("create_size_mb");
        auto formatted = args.find("formatted");
        context->AttachHardDisk(result, IntArg(args, "id", -1), StringArg(args, "file_path"),
                                wp != args.end() ? *wp : json(), size != args.end() ? *size : json(),
                                formatted == args.end() || !formatted->is_boolean() || formatted->get<bool>());
        return true;
    }
    if (n == "save_hard_disk") {
        if (!RequireCore(context, result)) return true;
        auto descriptor = args.find("descriptor");
        context->SaveHardDisk(result, IntArg(args, "id", -1), StringArg(args, "file_path"),
                              descriptor != args.end() && descriptor->is_boolean() && descriptor->get<bool>());
        return true;
    }
    if (n == "detach_hard_disk") {
        if (!RequireCore(context, result)) return true;
        context->DetachHardDisk(result, IntArg(args, "id", -1));
        return true;
    }
    if (n == "flush_hard_disks") {
        if (!RequireCore(context, result)) return true;
        context->FlushHardDisks(result);
        return true;
    }
    if (n == "list_save_state_slots") {
        if (!RequireCore(context, result)) return true;
        context->ListSaveStateSlots(result);
        return true;
    }
    if (n == "save_state" || n == "load_state") {
        if (!RequireCore(context, result)) return true;
        bool save = n == "save_state";
        if (Has(args, "file_path")) {
            std::string path = StringArg(args, "file_path");
            if (save)
                context->SaveStateFile(result, path);
            else
                context->LoadStateFile(result, path);
            return true;
        }
        if (Has(args, "slot")) {
            json selected;
            context->SelectSaveStateSlot(selected, IntArg(args, "slot", 0));
            if (selected.contains("error")) {
                result = selected;
                return true;
            }
        }
        if (save)
            context->SaveState(result);
        else
            context->LoadState(result);
        return true;
    }
    if (n == "get_screenshot") {
        if (!RequireCore(context, result)) return true;
        context->GetScreenshot(result);
        return true;
    }
    return false;
}

}  // namespace

bool McpToolDispatcher::ParseHexArgument(const json& arguments, const char* key, uint32_t& value) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return false;
    uint32_t parsed = 0;
    if (!mcp_parse_hex_string(it->get<std::string>(), parsed)) return false;
    value = parsed;
    return true;
}

bool McpToolDispatcher::ParseByteList(const std::string& text, std::vector<uint8_t>& bytes) {
    return ParseHexBytes(text.data(), text.size(), bytes, " \t\n\v\f\r") && !bytes.empty();
}

bool McpToolDispatcher::ParseBreakpointType(const json& arguments, uint8_t& kind, uint8_t& space,
                                            std::string& message) {
    std::string space_text = StringArg(arguments, "space", "linear");
    uint8_t s = space_text == "linear"     ? kLinear
                : space_text == "physical" ? kPhysical
                : space_text == "io"       ? kIoPorts
                                           : 3;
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
    kind = k;
    space = s;
    return true;
}

bool McpToolDispatcher::ParseBreakpointAddress(McpToolContext* context, const json& value, uint8_t space,
                                               uint32_t& address, std::string& message) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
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
    if (space == kIoPorts && parsed > 0xFFFF) {
        message = "I/O ports are 0000-FFFF";
        return false;
    }
    address = parsed;
    return true;
}

json& McpToolDispatcher::Execute(McpEndpoint* endpoint, json& result, const std::string& name, const json& arguments) {
    // Without a running endpoint (a headless script, the tests) the calls
    // still act on the server's machine.
    McpToolContext* context = endpoint != nullptr     ? endpoint->context
                              : mcp_server != nullptr ? mcp_server->context
                                                      : nullptr;
    std::string n = normalize_tool_name(name);

    // Names are checked against the tool list itself, so a tool and its
    // dispatch entry cannot drift apart.
    static const json cache = [] {
        json c;
        McpToolRegistry::CacheTools(c, McpToolRegistry::Build());
        return c;
    }();
    if (McpToolRegistry::FindCachedTool(cache, n) == nullptr) {
        result = json::object({{"error", "Unknown tool: " + name}});
        return result;
    }
    if (n == "load_media") {
        result = json::object({{"error", "load_media must be handled by the MCP manager"}});
        return result;
    }
    if (mcp_is_frame_driven_tool(n)) {
        result = json::object({{"error", n + " must be handled by the MCP manager"}});
        return result;
    }
    static const json kNoArguments = json::object();
    const json& args = arguments.is_object() ? arguments : kNoArguments;
    if (!CheckArguments(context, n, args, result)) return result;
    if (RunHandler(context, n, args, result)) return result;
    // Tools whose services this machine does not have yet.
    result = mcp_tool_not_available(n);
    return result;
}

HostInput* mcp_host_input(McpToolContext* context) {
    if (context == nullptr || context->core == nullptr) return nullptr;
    return context->core->host_input;
}

void mcp_push_injected_joystick(McpToolContext* context, HostInput* input) {
    if (context == nullptr || input == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        input->tool_axes[i] = static_cast<uint16_t>(context->injected_joystick_axes[i]);
    }
    input->tool_buttons[0] = context->injected_joystick_buttons & 0x0F;
    input->tool_buttons[1] = (context->injected_joystick_buttons >> 4) & 0x0F;
    input->tool_drives_axes = context->joystick_injection_on;
    input->UpdateJoystick();
}

void mcp_release_injected_input(McpToolContext* context, HostInput* input, const std::function<void(int)>& pc_key_up) {
    if (context == nullptr) return;
    context->injected_mouse_buttons = 0;
    for (int16_t& axis : context->injected_joystick_axes) axis = 0;
    context->injected_joystick_buttons = 0;
    context->injected_joystick_hat = 0;
    context->joystick_injection_on = 0;
    if (input != nullptr) {
        input->tool_mouse_buttons = 0;
        input->UpdateMouseButtons();
        mcp_push_injected_joystick(context, input);
    }
    for (int key = 0; key < 256; ++key) {
        if (context->held_pc_keys[key] == 0) continue;
        context->held_pc_keys[key] = 0;
        if (pc_key_up) pc_key_up(key);
    }
}
