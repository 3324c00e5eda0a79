// The frame-driven tools (keyboard typing and frame stepping), the input
// releases that tool answers schedule, and the run-state helpers they share.
// Main thread only: the pump calls everything here between two frames.

#include "config.h"
#include "cpu/cpu.h"
#include "emu.h"
#include "devices/key_map.h"
#include "korvane_core.h"
#include "log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"
#include "typing_queue.h"

using nlohmann::json;

namespace {

constexpr int kTypingOwnerMcp = 2;
constexpr int kTypingOwnerGui = 1;
constexpr int64_t kMaxWaitedFrames = 1800;
constexpr uint64_t kReleaseDelayFrames = 10;

json Error(const std::string& text) { return json::object({{"error", text}}); }

bool MachineOff(McpToolContext* context) {
    return emu_media_loading != 0 || context == nullptr || context->core == nullptr || !context->core->powered;
}

bool AtBreak() { return config_debug.Debug && emu_debug_run_state() == EmuDebugRunState::kBreak; }

}  // namespace

bool mcp_machine_paused(McpToolContext* context) {
    if (AtBreak()) return true;
    return context != nullptr && context->core != nullptr && context->core->paused != 0;
}

void mcp_set_paused_field(McpToolContext* context, const json& stop_at_start, json& answer) {
    if (answer.is_object() && answer.contains("error")) return;
    if (stop_at_start.is_boolean() && context != nullptr && context->core != nullptr) {
        context->core->SetPaused(false);
    }
    answer["paused"] = mcp_machine_paused(context);
}

void mcp_run_frames(McpToolContext* context, int64_t frames) {
    config_debug.Debug = true;
    // The instruction the machine stands on may carry the breakpoint that
    // stopped it; running frames must not stop there again at once.
    if (context == nullptr || context->core == nullptr) return;
    context->core->DebugLeaveBreakHere();
    context->core->DebugRunFrames(static_cast<int>(frames > 0x7FFFFFFF ? 0x7FFFFFFF : frames));
}

uint64_t McpServer::FrameCount() const { return hooks.frame_count ? hooks.frame_count() : emu_frame_count; }

uint64_t McpServer::StopCount() const {
    return hooks.debug_stop_count
               ? hooks.debug_stop_count()
               : (context != nullptr && context->core != nullptr ? context->core->debugger.breakpoint_hits : 0);
}

uint64_t McpServer::MachineGeneration() const { return static_cast<uint64_t>(emu_restart_count) + state_loads; }

void McpServer::PushAnswer(const json& id, const json& result) {
    McpToolResult* answer = new McpToolResult();
    answer->id = id;
    answer->request = answer_request;
    answer->result = result;
    answer->TakeError();
    reported_stop_count = StopCount();
    result_queue.Push(answer);
}

// ---------------------------------------------------------------------------
// Typing

json McpServer::StartTypingMacro(const json& arguments, const json& id) {
    if (MachineOff(context)) return Error("Emulator is powered off");
    if (AtBreak() && StopCount() != reported_stop_count) {
        reported_stop_count = StopCount();
        return Error("Stopped at a breakpoint not reported yet, see debug_get_status");
    }
    std::string text = arguments.is_object() && arguments.contains("text") && arguments["text"].is_string()
                           ? arguments["text"].get<std::string>()
                           : std::string();
    int64_t frames_per_key = 3;
    if (arguments.is_object() && arguments.contains("frames_per_key") &&
        arguments["frames_per_key"].is_number_integer()) {
        frames_per_key = arguments["frames_per_key"].get<int64_t>();
    }
    if (frames_per_key < 1) frames_per_key = 1;
    if (frames_per_key > 60) frames_per_key = 60;
    if (text.empty() || text.size() > 256) return Error("text must be 1-256 characters");
    if (typing_queue.owner == kTypingOwnerGui) {
        return Error("The keyboard is typing text pasted from the GUI");
    }
    int bad = typing_queue_check_text(text.c_str(), nullptr);
    if (bad >= 0) {
        return Error("Character " + std::to_string(bad) + " cannot be typed on the PC keyboard");
    }
    ResetTypingMacro();
    typing_macro.id = id;
    typing_macro.request = answer_request;
    int queued = typing_queue_start(text.c_str(), static_cast<int>(frames_per_key), kTypingOwnerMcp);
    typing_macro.characters = queued;
    typing_macro.frames = static_cast<int32_t>(frames_per_key) * queued * 2;
    typing_macro.paused_at_start = context->core->paused != 0 && !AtBreak();
    typing_macro.stop_stamp = StopCount();
    typing_macro.generation = MachineGeneration();
    typing_macro.running = true;
    return json::object({{"success", true}, {"pending", true}, {"characters", queued}});
}

void McpServer::ResetTypingMacro() { typing_macro = TypingMacroState(); }

void McpServer::StepTypingMacro() {
    if (!typing_macro.running) return;
    auto finish = [&](const json& answer) {
        json id = typing_macro.id;
        answer_request = typing_macro.request;
        bool repause = typing_macro.paused_at_start;
        ResetTypingMacro();
        if (repause && context != nullptr && context->core != nullptr) context->core->SetPaused(true);
        PushAnswer(id, answer);
    };
    // A machine switched off, reset or loaded from a state mid-text would
    // leave the request waiting on frames that count from zero again (or
    // never run): the typing ends here with its reason.
    if (MachineOff(context)) {
        if (typing_queue.owner == kTypingOwnerMcp) typing_queue_cancel();
        finish(Error("Emulator is powered off"));
        return;
    }
    if (MachineGeneration() != typing_macro.generation) {
        if (typing_queue.owner == kTypingOwnerMcp) typing_queue_cancel();
        finish(Error("Input macro interrupted by a reset, state load or rewind"));
        return;
    }
    if (typing_queue.owner != kTypingOwnerMcp) {
        finish(Error("Input macro stopped"));
        return;
    }
    if (typing_queue_update(kTypingOwnerMcp)) {
        int64_t frames = 0;
        if (typing_queue.waiting && typing_queue.due_frame > FrameCount()) {
            frames = static_cast<int64_t>(typing_queue.due_frame - FrameCount());
        }
        std::string interruption;
        if (AtBreak()) {
            if (StopCount() != typing_macro.stop_stamp) {
                interruption = "interrupted by breakpoint";
            } else if (frames > 0) {
                context->core->DebugRunFrames(static_cast<int>(frames < 1000 ? frames : 1000));
            }
        } else if (context->core->paused) {
            if (typing_macro.paused_at_start) {
                context->core->SetPaused(false);
            } else {
                interruption = "interrupted by a pause";
            }
        }
        if (!interruption.empty()) {
            typing_queue_cancel();
            finish(Error("Input macro " + interruption));
        }
        return;
    }
    if (StopCount() != typing_macro.stop_stamp) {
        finish(Error("Input macro interrupted by breakpoint"));
        return;
    }
    finish(json::object({{"success", true},
                         {"characters", typing_macro.characters},
                         {"frames_waited", typing_macro.frames},
                         {"dropped", typing_queue.dropped}}));
}

// ---------------------------------------------------------------------------
// Frame stepping

json McpServer::StartFrameMacro(const json& arguments, const json& id) {
    int64_t frames = 1;
    bool wait = true;
    if (arguments.is_object()) {
        auto f = arguments.find("frames");
        if (f != arguments.end() && f->is_number_integer()) frames = f->get<int64_t>();
        auto w = arguments.find("wait");
        if (w != arguments.end() && w->is_boolean()) wait = w->get<bool>();
    }
    if (frames < 1) frames = 1;
    if (MachineOff(context)) return Error("Emulator is powered off");
    if (AtBreak() && StopCount() != reported_stop_count) {
        reported_stop_count = StopCount();
        return Error("Stopped at a breakpoint not reported yet, see debug_get_status");
    }
    if (!wait) {
        mcp_run_frames(context, frames);
        return json::object({{"success", true}, {"pending", true}, {"requested_frames", frames}});
    }
    if (frames > kMaxWaitedFrames) {
        return Error("Waiting covers up to " + std::to_string(kMaxWaitedFrames) +
                     " frames, pass wait false for more and poll debug_get_status");
    }
    ResetFrameMacro();
    frame_macro.id = id;
    frame_macro.request = answer_request;
    frame_macro.requested_frames = static_cast<int32_t>(frames);
    frame_macro.start_frame = FrameCount();
    frame_macro.stop_stamp = StopCount();
    frame_macro.generation = MachineGeneration();
    frame_macro.running = true;
    mcp_run_frames(context, frames);
    return json();
}

void McpServer::ResetFrameMacro() { frame_macro = FrameMacroState(); }

void McpServer::StepFrameMacro() {
    if (!frame_macro.running) return;
    json answer;
    if (MachineOff(context)) {
        answer = Error("Emulator is powered off");
    } else if (MachineGeneration() != frame_macro.generation) {
        answer = Error("Frames interrupted by a reset, state load or rewind");
    } else if (AtBreak()) {
        answer = json::object();
        context->DebugGetStatus(answer);
        answer["success"] = true;
        answer["frames"] = FrameCount() >= frame_macro.start_frame ? FrameCount() - frame_macro.start_frame : 0;
        answer["requested_frames"] = frame_macro.requested_frames;
        answer["breakpoint_hit"] = StopCount() != frame_macro.stop_stamp;
    } else if (context->core->paused) {
        answer = Error("Frames interrupted by a pause");
    } else {
        return;
    }
    json id = frame_macro.id;
    answer_request = frame_macro.request;
    ResetFrameMacro();
    PushAnswer(id, answer);
}

// ---------------------------------------------------------------------------
// Scheduled releases

void McpServer::ScheduleReleases(json& result) {
    if (!result.is_object()) return;
    uint64_t due = FrameCount() + kReleaseDelayFrames;
    auto delayed = result.find("__delayed_release");
    if (delayed != result.end()) {
        if (delayed->is_boolean() && delayed->get<bool>()) {
            ScheduledInputRelease release;
            release.button_mask = static_cast<uint8_t>(result.value("__release_buttons", 0));
            release.hat_mask = static_cast<uint8_t>(result.value("__release_hat", 0));
            release.due_frame = due;
            scheduled_releases.push_back(release);
        }
        result.erase("__delayed_release");
        result.erase("__release_buttons");
        result.erase("__release_hat");
    }
    auto keys = result.find("__delayed_keys");
    if (keys != result.end()) {
        if (keys->is_array()) {
            for (const json& name : *keys) {
                int code = 0;
                if (name.is_string()) mcp_key_name_lookup(name.get<std::string>(), code);
                ScheduledInputRelease release;
                release.pc_key = code;
                release.due_frame = due;
                scheduled_releases.push_back(release);
            }
        }
        result.erase("__delayed_keys");
    }
    auto host = result.find("__delayed_host_release");
    if (host != result.end()) {
        if (host->is_number_integer()) {
            ScheduledInputRelease release;
            release.host_key = host->get<int32_t>();
            release.due_frame = due;
            scheduled_releases.push_back(release);
        }
        result.erase("__delayed_host_release");
    }
}

void McpServer::AddPendingReleases(json& result) {
    if (!result.is_object() || result.contains("error")) return;
    json list = json::array();
    for (const ScheduledInputRelease& r : scheduled_releases) {
        if (r.host_key >= 0) {
            // A host key goes back up through the key map, not the game port.
            const char* name = KeyMap::HostKeyName(r.host_key);
            list.push_back(json::object({{"host_key", name != nullptr ? name : ""}}));
            continue;
        }
        if (r.pc_key != 0) {
            const char* name = mcp_key_name_of_code(r.pc_key);
            list.push_back(json::object({{"key", name != nullptr ? name : ""}}));
            continue;
        }
        json buttons = json::array(), hat = json::array();
        static const char* const kHat[] = {"up", "down", "left", "right"};
        for (int bit = 0; bit < 4; ++bit) {
            if (r.button_mask & (1 << bit)) buttons.push_back(std::to_string(bit + 1));
            if (r.hat_mask & (1 << bit)) hat.push_back(kHat[bit]);
        }
        list.push_back(json::object({{"joystick_buttons", buttons}, {"joystick_hat", hat}}));
    }
    result["pending_releases"] = list;
}
