// The frame-driven tools (keyboard typing and frame stepping), the input
// releases that tool answers schedule, and the run-state helpers they share.
// Main thread only: the pump calls everything here between two frames.

#include <algorithm>
#include <cstdlib>

#include "front/config.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "front/emu.h"
#include "devices/key_map.h"
#include "devices/mouse.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"
#include "front/typing_queue.h"

using nlohmann::json;

namespace {

// Owner numbers of the typing queue, which the window's paste and this tool share. StepTypingMacro
// compares the owner with its own number before it cancels anything, so it never cuts off text
// that somebody else is typing.
constexpr int kTypingOwnerMcp = 2;
constexpr int kTypingOwnerGui = 1;
// Typing a capital takes an extra press of this key. The count of typed characters skips it,
// otherwise "A" would count as two.
constexpr int32_t kLeftShiftCode = 0x2A;
// The longest run that frame stepping will hold an answer back for. Longer runs must be started
// without waiting and polled.
constexpr int64_t kMaxWaitedFrames = 1800;
// How long a tap started by a plain tool call stays down. A press and release within one frame
// could pass before the software looks at the input.
constexpr uint64_t kReleaseDelayFrames = 10;

// The error member is what marks an answer as failed: the Run functions, mcp_set_paused_field and
// AddPendingReleases all look for it by that name.
json Error(const std::string& text) { return json::object({{"error", text}}); }

// A machine whose media is still loading counts as off. Once this returns false, context and its
// core are known to be non-null, and the functions below use them without testing again.
bool MachineOff(McpToolContext* context) {
    return emu_media_loading != 0 || context == nullptr || context->core == nullptr || !context->core->powered;
}

// Both conditions are needed: the run state counts as a break only while the debugger is switched
// on.
bool AtBreak() { return config_debug.Debug && emu_debug_run_state() == EmuDebugRunState::kBreak; }

}  // namespace

// There are two ways to stand still, a debugger break and the pause flag, and either one makes
// this true.
bool mcp_machine_paused(McpToolContext* context) {
    if (AtBreak()) return true;
    return context != nullptr && context->core != nullptr && context->core->paused != 0;
}

// Adds the paused field to a successful answer. The field is read after any unpausing, so a
// machine held at a break still reports true. An error answer is left as it is.
void mcp_set_paused_field(McpToolContext* context, const json& stop_at_start, json& answer) {
    if (answer.is_object() && answer.contains("error")) return;
    if (stop_at_start.is_boolean() && context != nullptr && context->core != nullptr) {
        context->core->SetPaused(false);
    }
    answer["paused"] = mcp_machine_paused(context);
}

void mcp_run_frames(McpToolContext* context, int64_t frames) {
    // Debug must be on for the frame run to be noticed: AtBreak and StepFrameMacro both take a
    // machine with it off as running freely.
    config_debug.Debug = true;
    // The instruction the machine stands on may carry the breakpoint that
    // stopped it; running frames must not stop there again at once.
    if (context == nullptr || context->core == nullptr) return;
    context->core->DebugLeaveBreakHere();
    // The count is cut to the largest int before the cast, so 3000000000 frames become 2147483647
    // instead of wrapping to a negative number.
    context->core->DebugRunFrames(static_cast<int>(frames > 0x7FFFFFFF ? 0x7FFFFFFF : frames));
}

// The hook takes the place of the emulator's own counter when one is set, so code in this class
// should ask here and not read emu_frame_count directly.
uint64_t McpServer::FrameCount() const { return hooks.frame_count ? hooks.frame_count() : emu_frame_count; }

// Macros note this number at their start and compare later. A changed number means a breakpoint
// fired in between, which the break state alone can't tell, as the machine may have stood at a
// break from the beginning.
uint64_t McpServer::StopCount() const {
    return hooks.debug_stop_count
               ? hooks.debug_stop_count()
               : (context != nullptr && context->core != nullptr ? context->core->debugger.breakpoint_hits : 0);
}

// The sum moves on with a restart or a state load. Running macros compare it with the value from
// their start, because frame numbers noted before such a jump no longer mean anything afterwards.
uint64_t McpServer::MachineGeneration() const { return static_cast<uint64_t>(emu_restart_count) + state_loads; }

// Queues a finished answer. answer_request must already hold the request being answered, which is
// why the finish code of each macro sets it just before calling. The answer is allocated here and
// its pointer goes to result_queue.
void McpServer::PushAnswer(const json& id, const json& result) {
    McpToolResult* answer = new McpToolResult();
    answer->id = id;
    answer->request = answer_request;
    answer->result = result;
    answer->TakeError();
    // An answer going out counts as having told the client about stops up to now. The Start
    // functions compare against this number to refuse work while a breakpoint is still unreported.
    reported_stop_count = StopCount();
    result_queue.Push(answer);
}

// ---------------------------------------------------------------------------
// Typing

json McpServer::StartTypingMacro(const json& arguments, const json& id) {
    if (MachineOff(context)) return Error("Emulator is powered off");
    if (AtBreak() && StopCount() != reported_stop_count) {
        // Marking the stop as reported makes this a single refusal: the client learns of the
        // breakpoint now, and the same call sent again goes through.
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
    // Out-of-range values are pulled in and not refused: 0 becomes 1 and 500 becomes 60. A value
    // that isn't an integer leaves the default of 3.
    if (frames_per_key < 1) frames_per_key = 1;
    if (frames_per_key > 60) frames_per_key = 60;
    if (text.empty() || text.size() > 256) return Error("text must be 1-256 characters");
    // Checked before typing_queue_start, so pasted text in progress isn't replaced by this
    // request.
    if (typing_queue_module().queue.owner == kTypingOwnerGui) {
        return Error("The keyboard is typing text pasted from the GUI");
    }
    int bad = typing_queue_check_text(text.c_str(), nullptr);
    // A negative result means the whole text can be typed. Otherwise it is the zero-based position
    // of the first problem, and nothing has been queued yet.
    if (bad >= 0) {
        return Error("Character " + std::to_string(bad) + " cannot be typed on the PC keyboard");
    }
    ResetTypingMacro();
    typing_macro.id = id;
    typing_macro.request = answer_request;
    int queued = typing_queue_start(text.c_str(), static_cast<int>(frames_per_key), kTypingOwnerMcp);
    typing_macro.characters = queued;
    // An estimate worked out up front, with a hold and an equal gap for each character: 5
    // characters at 3 frames give 3 * 5 * 2 = 30. It is reported as frames_waited and isn't
    // measured.
    typing_macro.frames = static_cast<int32_t>(frames_per_key) * queued * 2;
    // A machine at a break is not counted as paused. The macro lifts a pause to get its frames and
    // sets it again at the end, but a break is handled by running frames through the debugger.
    typing_macro.paused_at_start = context->core->paused != 0 && !AtBreak();
    typing_macro.stop_stamp = StopCount();
    typing_macro.generation = MachineGeneration();
    typing_macro.running = true;
    return json::object({{"success", true}, {"pending", true}, {"characters", queued}});
}

void McpServer::ResetTypingMacro() { typing_macro = TypingMacroState(); }

// Called again and again while the text is typed; each call either moves the queue on or ends the
// macro with one answer. The order of the checks matters: machine off, then a new generation, then
// a lost queue, since the later steps rely on the earlier ones having passed.
void McpServer::StepTypingMacro() {
    if (!typing_macro.running) return;
    auto finish = [&](const json& answer) {
        // The id, the request and the pause flag are copied out before the reset wipes them. The
        // pause goes back on before the answer is queued, so the client finds the machine as it
        // left it.
        json id = typing_macro.id;
        answer_request = typing_macro.request;
        bool repause = typing_macro.paused_at_start;
        ResetTypingMacro();
        if (repause && context != nullptr && context->core != nullptr) context->core->SetPaused(true);
        PushAnswer(id, answer);
    };
    // A breakpoint that fired in the typing's frames is the client's to
    // see: the keys that went in stay typed, the machine stays at the
    // break, and the answer says where it stopped, as a step does.
    auto finish_at_breakpoint = [&]() {
        // Counts the press events already played, leaving out Shift. For "Ab" cut off after the A,
        // the Shift press is skipped and typed is 1, so characters_left is 1.
        int typed = 0;
        for (size_t i = 0; i < typing_queue_module().queue.position && i < typing_queue_module().queue.events.size();
             ++i)
            if (typing_queue_module().queue.events[i].kind == 0 &&
                typing_queue_module().queue.events[i].code != kLeftShiftCode)
                typed++;
        // Read before the cancel below, which may clear the queue's counters.
        const int32_t dropped = typing_queue_module().queue.dropped;
        if (typing_queue_module().queue.owner == kTypingOwnerMcp) typing_queue_cancel();
        json answer = json::object();
        // The debugger's fields go in first and the typing's own are written on top, so they win
        // if a name is used twice.
        context->DebugGetStatus(answer);
        answer["success"] = true;
        answer["characters"] = typing_macro.characters;
        answer["characters_typed"] = typed;
        // What the break cut off, so a client can type the rest itself.
        answer["characters_left"] = typing_macro.characters > typed ? typing_macro.characters - typed : 0;
        answer["frames_waited"] = typing_macro.frames;
        answer["dropped"] = dropped;
        answer["breakpoint_hit"] = true;
        // Pausing on top of the break would only hide it from the next
        // step; the break already holds the machine.
        typing_macro.paused_at_start = false;
        finish(answer);
    };
    // A machine switched off, reset or loaded from a state mid-text would
    // leave the request waiting on frames that count from zero again (or
    // never run): the typing ends here with its reason.
    if (MachineOff(context)) {
        if (typing_queue_module().queue.owner == kTypingOwnerMcp) typing_queue_cancel();
        finish(Error("Emulator is powered off"));
        return;
    }
    // A restored or restarted machine has a different keyboard state and frame count, so the
    // remaining keys are cancelled instead of being typed into it.
    if (MachineGeneration() != typing_macro.generation) {
        if (typing_queue_module().queue.owner == kTypingOwnerMcp) typing_queue_cancel();
        finish(Error("Input macro interrupted by a reset, state load or rewind"));
        return;
    }
    // The queue was cancelled or taken over from outside. It isn't cancelled here, because it may
    // now hold another owner's text.
    if (typing_queue_module().queue.owner != kTypingOwnerMcp) {
        finish(Error("Input macro stopped"));
        return;
    }
    // True while there is still something to type. The rest of this branch makes sure the machine
    // runs, as the queue can't move on without frames.
    if (typing_queue_update(kTypingOwnerMcp)) {
        int64_t frames = 0;
        if (typing_queue_module().queue.waiting && typing_queue_module().queue.due_frame > FrameCount()) {
            // Frames until the next event is due: due at 112 with the counter at 109 gives 3. The
            // test above keeps the unsigned subtraction from wrapping when the due frame has
            // already passed.
            frames = static_cast<int64_t>(typing_queue_module().queue.due_frame - FrameCount());
        }
        std::string interruption;
        if (AtBreak()) {
            // A changed count is a breakpoint hit during the typing and ends it. The same count
            // means the machine was already at this break, so it is moved on by just the frames
            // the queue waits for, at most 1000 at a time.
            if (StopCount() != typing_macro.stop_stamp) {
                finish_at_breakpoint();
                return;
            } else if (frames > 0) {
                context->core->DebugRunFrames(static_cast<int>(frames < 1000 ? frames : 1000));
            }
        } else if (context->core->paused) {
            // The pause found at the start is lifted so that the text can go in, and finish puts
            // it back. A pause that appears later on a running machine is somebody's wish to stop,
            // and ends the macro.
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
    // The last key may itself have led to a breakpoint. Without this check the answer would claim
    // plain success and the stop would go unmentioned.
    if (StopCount() != typing_macro.stop_stamp) {
        finish_at_breakpoint();
        return;
    }
    finish(json::object({{"success", true},
                         {"characters", typing_macro.characters},
                         {"frames_waited", typing_macro.frames},
                         {"dropped", typing_queue_module().queue.dropped}}));
}

// ---------------------------------------------------------------------------
// Frame stepping

json McpServer::StartFrameMacro(const json& arguments, const json& id) {
    int64_t frames = 1;
    bool wait = true;
    if (arguments.is_object()) {
        auto f = arguments.find("frames");
        // A missing or mistyped argument keeps its default of one frame with waiting, and a count
        // below 1 is raised to 1.
        if (f != arguments.end() && f->is_number_integer()) frames = f->get<int64_t>();
        auto w = arguments.find("wait");
        if (w != arguments.end() && w->is_boolean()) wait = w->get<bool>();
    }
    if (frames < 1) frames = 1;
    if (MachineOff(context)) return Error("Emulator is powered off");
    json refusal;
    // The claim can be turned down, in which case the refusal it filled in is the answer. It comes
    // before the breakpoint check, so a refused caller doesn't use up the notice of an unreported
    // stop.
    if (!mcp_claim_run(context, refusal)) return refusal;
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
    // The start frame, stop count and generation must be noted before mcp_run_frames, or the later
    // comparison would miss what the run itself changes.
    frame_macro.start_frame = FrameCount();
    frame_macro.stop_stamp = StopCount();
    frame_macro.generation = MachineGeneration();
    frame_macro.running = true;
    mcp_run_frames(context, frames);
    // A null value and not an object: no answer exists yet, and StepFrameMacro will push it.
    return json();
}

void McpServer::ResetFrameMacro() { frame_macro = FrameMacroState(); }

// Watches a waited run and answers when it ends in any way. The last branch returns while the
// frames are still running. The debugger's break state is also how a run that went to its end
// shows up, so a break here is a success.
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
        // Frames really run, which a breakpoint can make fewer than asked for. The comparison
        // guards the unsigned subtraction if the counter stands below the start.
        answer["frames"] = FrameCount() >= frame_macro.start_frame ? FrameCount() - frame_macro.start_frame : 0;
        answer["requested_frames"] = frame_macro.requested_frames;
        // Tells the two ways of stopping apart: if the count hasn't moved, the run ended because
        // its frames were used up.
        answer["breakpoint_hit"] = StopCount() != frame_macro.stop_stamp;
    } else if (context->core->paused) {
        answer = Error("Frames interrupted by a pause");
    } else if (!config_debug.Debug || emu_debug_run_state() != EmuDebugRunState::kRunFrames) {
        // Another control (the window's) set the machine running for good:
        // the frames would never end in a stop, so the call is answered now.
        answer = Error("Frames interrupted: the machine was set running by another control; see debug_get_status");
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

void McpServer::ScheduleReleases(const McpOutcome& outcome) {
    const uint64_t due = FrameCount() + kReleaseDelayFrames;
    if (outcome.release_joystick) {
        ScheduledInputRelease release;
        release.button_mask = outcome.release_buttons;
        release.hat_mask = outcome.release_hat;
        release.due_frame = due;
        scheduled_releases.push_back(release);
    }
    for (int code : outcome.release_pc_keys) {
        ScheduledInputRelease release;
        release.pc_key = code;
        release.due_frame = due;
        scheduled_releases.push_back(release);
    }
    // Host key 0 is a possible number, so a negative value stands for none; for PC keys the code 0
    // does that job.
    if (outcome.release_host_key >= 0) {
        ScheduledInputRelease release;
        release.host_key = outcome.release_host_key;
        release.due_frame = due;
        scheduled_releases.push_back(release);
    }
}

// Lists the waiting releases in an answer. An entry's kind is found by elimination: a host key
// number of 0 or more, then a PC key code other than 0, and what is left is a joystick entry.
// Error answers are left alone.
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
            // Bit 0 is button 1, so a mask of 5 lists "1" and "3". The hat mask uses its four bits
            // in the order of kHat.
            if (r.button_mask & (1 << bit)) buttons.push_back(std::to_string(bit + 1));
            if (r.hat_mask & (1 << bit)) hat.push_back(kHat[bit]);
        }
        list.push_back(json::object({{"joystick_buttons", buttons}, {"joystick_hat", hat}}));
    }
    result["pending_releases"] = list;
}

// ---------------------------------------------------------------------------
// Controller macro

namespace {

constexpr int64_t kMaxMacroWait = 1000;
const char* const kDeviceError = "device must be keyboard, mouse or joystick";

// The position in the list is the device number: 0 keyboard, 1 mouse, 2 joystick.
// ResolveMacroControl and StepControllerMacro depend on these numbers, so the order can't change
// alone. On failure device keeps its value.
bool ParseMacroDevice(const json& value, int32_t& device) {
    static const char* const kDevices[] = {"keyboard", "mouse", "joystick"};
    if (!value.is_string()) return false;
    for (int32_t i = 0; i < 3; ++i)
        if (value.get<std::string>() == kDevices[i]) {
            device = i;
            return true;
        }
    return false;
}

// The control a name stands for on a device; false with the reason.
bool ResolveMacroControl(McpToolContext* context, int32_t device, const std::string& name, int32_t& control,
                         std::string& reason) {
    // What control means depends on the device: a PC key code here, a button bit for the mouse and
    // a list position for the joystick. It can therefore only be read together with its device.
    if (device == 0) {
        int code = 0;
        if (!mcp_key_name_lookup(name, code)) {
            reason = "Invalid key name '" + name + "'";
            return false;
        }
        control = code;
        return true;
    }
    if (device == 1) {
        if (context == nullptr || context->core == nullptr || context->core->running_config.mouse == 0) {
            reason = "The machine has no mouse, set Mouse in the machine configuration";
            return false;
        }
        static const char* const kButtons[] = {"left", "right", "middle"};
        for (int i = 0; i < 3; ++i)
            if (name == kButtons[i]) {
                // One bit per button: left is 1, right 2 and middle 4, the form in which the
                // buttons are injected later.
                control = 1 << i;
                return true;
            }
        reason = "Mouse buttons are left, right and middle";
        return false;
    }
    const HostInput* input = context && context->core ? context->core->HostInputView() : nullptr;
    if (input == nullptr || input->joystick_kind == 0) {
        reason = "No joystick is plugged in, joystick_set device plugs one in";
        return false;
    }
    static const char* const kControls[] = {"1",    "2",     "3",      "4",        "up",       "down",
                                            "left", "right", "hat_up", "hat_down", "hat_left", "hat_right"};
    // Folded so that "HAT_UP" works too. The mouse button names above are compared as written.
    std::string lowered = name;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int i = 0; i < 12; ++i)
        if (lowered == kControls[i]) {
            // The position is the control number: "1" to "4" are 0 to 3, the directions 4 to 7 and
            // the hat 8 to 11.
            control = i;
            return true;
        }
    reason = "Joystick controls are 1-4, up, down, left, right, hat_up, hat_down, hat_left and hat_right";
    return false;
}

// Appends the steps of one command; false with the reason.
bool ParseMacroCommand(McpToolContext* context, const json& command, int32_t device, uint32_t tap_frames,
                       std::vector<ControllerStep>& steps, std::string& reason) {
    if (!command.is_object()) {
        reason = "command must be an object";
        return false;
    }
    // Walks the members of the command so that a misspelled one is named in the error instead of
    // being ignored. Counting the actions turns away both an empty command and one such as tap
    // together with wait, whose order would be unclear.
    int actions = 0;
    for (auto it = command.begin(); it != command.end(); ++it) {
        const std::string& key = it.key();
        if (key == "tap" || key == "press" || key == "release" || key == "wait") {
            ++actions;
        } else if (key != "device") {
            reason = "unknown property: " + key;
            return false;
        }
    }
    if (actions != 1) {
        reason = "command must contain exactly one of tap, press, release, or wait";
        return false;
    }
    // device is this function's own copy, so naming one here holds for this command and the next
    // goes back to the macro's default.
    if (command.contains("device") && !ParseMacroDevice(command["device"], device)) {
        reason = kDeviceError;
        return false;
    }
    if (command.contains("wait")) {
        const json& wait = command["wait"];
        if (!wait.is_number_integer()) {
            reason = "wait must be an integer frame count";
            return false;
        }
        // The JSON library keeps unsigned and signed integers apart. A huge unsigned number read
        // as signed could turn negative, so each is compared in its own type. Zero passes the
        // unsigned comparison and is caught by the next test.
        const bool in_range = wait.is_number_unsigned()
                                  ? wait.get<uint64_t>() <= kMaxMacroWait
                                  : wait.get<int64_t>() >= 1 && wait.get<int64_t>() <= kMaxMacroWait;
        if (!in_range || (wait.is_number_unsigned() && wait.get<uint64_t>() == 0)) {
            reason = "wait must be 1-" + std::to_string(kMaxMacroWait) + " frames";
            return false;
        }
        // Step kinds are 0 for press, 1 for release and 2 for wait. A wait has no device or
        // control, so both are 0.
        steps.push_back(ControllerStep{2, 0, 0, static_cast<uint32_t>(wait.get<int64_t>())});
        return true;
    }
    const char* action = command.contains("tap") ? "tap" : (command.contains("press") ? "press" : "release");
    const json& value = command[action];
    if (!value.is_string()) {
        reason = std::string(action) + " must be a string";
        return false;
    }
    int32_t control = 0;
    if (!ResolveMacroControl(context, device, value.get<std::string>(), control, reason)) return false;
    const std::string a = action;
    if (a == "press") {
        steps.push_back(ControllerStep{0, device, control, 0});
    } else if (a == "release") {
        steps.push_back(ControllerStep{1, device, control, 0});
    } else {
        // A tap becomes four steps: press, wait, release, wait. With 3 tap frames it takes 6
        // frames, and the second wait keeps two taps of the same key from running together.
        steps.push_back(ControllerStep{0, device, control, 0});
        steps.push_back(ControllerStep{2, 0, 0, tap_frames});
        steps.push_back(ControllerStep{1, device, control, 0});
        steps.push_back(ControllerStep{2, 0, 0, tap_frames});
    }
    return true;
}

}  // namespace

// Translates the whole command list into steps before a single one is played. A mistake in the
// last command is thus found while no key has moved yet. Playing begins with StepControllerMacro.
json McpServer::StartControllerMacro(const json& arguments, const json& id) {
    if (MachineOff(context)) return Error("Emulator is powered off");
    if (AtBreak() && StopCount() != reported_stop_count) {
        reported_stop_count = StopCount();
        return Error("Stopped at a breakpoint not reported yet, see debug_get_status");
    }
    int32_t device = 0;
    if (arguments.contains("device") && !ParseMacroDevice(arguments["device"], device)) return Error(kDeviceError);
    int64_t tap_frames = 3;
    if (arguments.contains("tap_frames") && arguments["tap_frames"].is_number_integer())
        tap_frames = arguments["tap_frames"].get<int64_t>();
    if (tap_frames < 1) tap_frames = 1;
    if (tap_frames > 60) tap_frames = 60;
    // Must come before the parsing, which adds its steps straight to controller_macro; steps of an
    // earlier macro would otherwise stay in front.
    ResetControllerMacro();
    const json commands = arguments.contains("commands") ? arguments["commands"] : json::array();
    if (!commands.is_array() || commands.empty()) return Error("commands must be a non-empty list");
    for (size_t i = 0; i < commands.size(); ++i) {
        std::string reason;
        if (!ParseMacroCommand(context, commands[i], device, static_cast<uint32_t>(tap_frames), controller_macro.steps,
                               reason)) {
            // Throws away the steps of the commands that did parse. The number in the error counts
            // from 0, so the second command is 1.
            ResetControllerMacro();
            return Error("Invalid macro command " + std::to_string(i) + ": " + reason);
        }
    }
    controller_macro.id = id;
    controller_macro.request = answer_request;
    controller_macro.commands = static_cast<int32_t>(commands.size());
    controller_macro.paused_at_start = context->core->paused != 0 && !AtBreak();
    controller_macro.stop_stamp = StopCount();
    controller_macro.generation = MachineGeneration();
    controller_macro.running = true;
    return json::object({{"success", true}, {"pending", true}});
}

void McpServer::ResetControllerMacro() { controller_macro = ControllerMacroState(); }

// Lets go of what the macro still holds, used when it ends in failure. The range test on the key
// code protects the index into held_pc_keys. The list is emptied at the end so that nothing is
// released twice.
void McpServer::ReleaseMacroHeld() {
    for (const ControllerStep& step : controller_macro.held) {
        if (step.device == 0) {
            if (context != nullptr && step.control > 0 && step.control < 256) context->held_pc_keys[step.control] = 0;
            if (hooks.pc_key_up) hooks.pc_key_up(step.control);
        } else if (step.device == 1) {
            mcp_inject_mouse_buttons(context, static_cast<uint8_t>(step.control), false);
        } else {
            mcp_inject_joystick(context, step.control, false);
        }
    }
    controller_macro.held.clear();
}

// Plays the steps up to the next wait, then returns and goes on in a later call once the wait is
// over. Several presses without a wait between them therefore happen in the same frame.
void McpServer::StepControllerMacro() {
    ControllerMacroState& m = controller_macro;
    if (!m.running) return;
    auto finish = [&](const json& answer, bool failed) {
        // A failed macro releases its keys, because the client can't know how far it got. A
        // successful one leaves them down on purpose and reports their number as held, so a later
        // call can release them.
        if (failed) ReleaseMacroHeld();
        // m refers to the member that is reset below, so what is still needed must be copied out
        // first.
        json id = m.id;
        answer_request = m.request;
        bool repause = m.paused_at_start;
        ResetControllerMacro();
        if (repause && context != nullptr && context->core != nullptr) context->core->SetPaused(true);
        PushAnswer(id, answer);
    };
    if (MachineOff(context)) {
        finish(Error("Emulator is powered off"), true);
        return;
    }
    if (MachineGeneration() != m.generation) {
        finish(Error("Controller macro interrupted by a reset, state load or rewind"), true);
        return;
    }
    // True when the macro ended on an interruption.
    auto interrupted = [&]() {
        // Frames left in the current wait, or 0 once it is over. At a break that was there from
        // the start, the debugger is asked for just these, so the machine doesn't run past the
        // point where the next step is due.
        const int64_t frames = m.wait_end > FrameCount() ? static_cast<int64_t>(m.wait_end - FrameCount()) : 0;
        std::string why;
        if (AtBreak()) {
            if (StopCount() != m.stop_stamp)
                why = "interrupted by breakpoint";
            else if (frames > 0)
                context->core->DebugRunFrames(static_cast<int>(frames < 1000 ? frames : 1000));
        } else if (context->core->paused) {
            if (m.paused_at_start)
                context->core->SetPaused(false);
            else
                why = "interrupted by a pause";
        }
        if (why.empty()) return false;
        finish(Error("Controller macro " + why), true);
        return true;
    };
    if (m.waiting) {
        if (FrameCount() < m.wait_end) {
            // The result isn't needed here: this call ends either way, whether the macro was
            // stopped or goes on waiting.
            interrupted();
            return;
        }
        m.waiting = false;
    }
    while (m.step_index < m.steps.size()) {
        // Taken as a copy, with the index already moved on, so the next call goes on behind this
        // step after a wait.
        const ControllerStep step = m.steps[m.step_index++];
        if (step.kind == 2) {
            m.frames_waited += static_cast<int32_t>(step.frames);
            m.wait_end = FrameCount() + step.frames;
            m.waiting = true;
            // Called right after the wait begins because it also sets the machine going, by
            // lifting the pause or running frames. Without it a paused machine would never reach
            // wait_end.
            interrupted();
            return;
        }
        const bool press = step.kind == 0;
        bool refused = false;
        if (step.device == 1) {
            mcp_inject_mouse_buttons(context, static_cast<uint8_t>(step.control), press);
        } else if (step.device == 2) {
            mcp_inject_joystick(context, step.control, press);
        } else if (!press) {
            context->held_pc_keys[step.control] = 0;
            emu_pc_key_up(step.control);
        } else if (emu_pc_key_down(step.control)) {
            context->held_pc_keys[step.control] = 1;
        } else {
            // The press never reached the keyboard, so it is counted and kept out of the held
            // list. The macro goes on with its next step.
            ++m.dropped;
            refused = true;
        }
        if (refused) continue;
        // Takes out an earlier entry for the same control first, so pressing a key twice lists it
        // once, and a release removes it. Device and control must both match, as control 1 means
        // something different on each device.
        for (size_t i = 0; i < m.held.size();) {
            if (m.held[i].device == step.device && m.held[i].control == step.control)
                m.held.erase(m.held.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        if (press) m.held.push_back(step);
    }
    // Catches a breakpoint that fired during the last wait, when no further step is left to notice
    // it.
    if (StopCount() != m.stop_stamp) {
        finish(Error("Controller macro interrupted by breakpoint"), true);
        return;
    }
    finish(json::object({{"success", true},
                         {"commands", m.commands},
                         {"steps", static_cast<int64_t>(m.steps.size())},
                         {"frames_waited", m.frames_waited},
                         {"held", static_cast<int64_t>(m.held.size())},
                         {"dropped", m.dropped}}),
           false);
}

// A request that can't start is answered here with its error; otherwise the answer comes when the
// steps are through. The call is dealt with in both cases, hence true.
bool McpServer::RunControllerMacro(McpToolCall* call) {
    json started = StartControllerMacro(call->arguments, call->id);
    if (started.is_object() && started.contains("error")) {
        PushAnswer(call->id, started);
        return true;
    }
    // Steps up to the first wait run before the next frame.
    StepControllerMacro();
    return true;
}

// ---------------------------------------------------------------------------
// Mouse macro: moves by counts or to a screen pixel, clicks and drags. The
// guest only ever gets relative counts, so a move to a pixel first finds the
// guest's pointer: it nudges the mouse out and back and watches what moved,
// then finds the pointer again by its image after every move.

namespace {

// Asked again during a macro and not just at its start, since the configuration can change while
// frames run.
bool MachineHasMouse(McpToolContext* context) {
    return context != nullptr && context->core != nullptr && context->core->running_config.mouse != 0;
}

// Rounded half away from zero.
int32_t RoundedQuotient(int32_t a, int32_t b) {
    const double q = static_cast<double>(a) / b;
    return static_cast<int32_t>(q < 0 ? q - 0.5 : q + 0.5);
}

int32_t RoundedCounts(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

void ScreenSize(int32_t& w, int32_t& h) {
    EmuVideoInfo info;
    emu_get_video_info(info);
    w = info.screen_width;
    h = info.screen_height;
}

// The last frame at the current screen size.
void CopyFrame(std::vector<uint32_t>& pixels) {
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    // Filled with zeros first, so without a frame buffer the copy is black but still has the
    // expected size. The buffer is read as width times height pixels without gaps between rows.
    pixels.assign(static_cast<size_t>(w) * h, 0);
    if (emu_frame_buffer != nullptr) std::copy(emu_frame_buffer, emu_frame_buffer + pixels.size(), pixels.begin());
}

json BoxJson(const PointerEstimate& e) {
    return json::object({{"x", e.x}, {"y", e.y}, {"width", e.width}, {"height", e.height}});
}

// Falls back to the restart count when no server exists, so a pointer estimate can still be judged
// for age.
uint64_t CurrentGeneration() {
    return mcp_server_module().server != nullptr ? mcp_server_module().server->MachineGeneration() : emu_restart_count;
}

}  // namespace

// An estimate holds only for the machine generation and the screen size it was measured on. After
// a reset, a loaded state or a change of video mode the old pixels mean nothing, though known may
// still be set.
bool McpToolContext::PointerKnown() const {
    if (!pointer.known || pointer.generation != CurrentGeneration()) return false;
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    return w == pointer.screen_width && h == pointer.screen_height;
}

void McpToolContext::MovePointerEstimate(int32_t cx, int32_t cy) {
    if (PointerKnown()) mcp_move_pointer_estimate(pointer, cx, cy);
}

bool McpToolContext::FindPointerTemplate(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t cx, int32_t cy) {
    if (!PointerKnown()) return false;
    // Looks for the pointer's stored image in the current frame, given the start position and the
    // counts sent since. The frame number is noted only after a hit, so it tells when the pointer
    // was last really seen.
    if (!mcp_find_pointer_template(pointer, emu_frame_buffer, w, h, x0, y0, cx, cy)) return false;
    pointer.frame = mcp_server_module().server != nullptr ? mcp_server_module().server->FrameCount() : emu_frame_count;
    return true;
}

// Checks the request completely, then fills in the macro's starting state; no count or button is
// sent here. StepMouseMacro does the moving and clicking.
json McpServer::StartMouseMacro(const json& arguments, const json& id, bool is_click) {
    if (MachineOff(context)) return Error("Emulator is powered off");
    if (AtBreak() && StopCount() != reported_stop_count) {
        reported_stop_count = StopCount();
        return Error("Stopped at a breakpoint not reported yet, see debug_get_status");
    }
    if (!MachineHasMouse(context)) return Error("The machine has no mouse, set Mouse in the machine configuration");
    const bool has_x = arguments.contains("x"), has_y = arguments.contains("y");
    const bool has_dx = arguments.contains("dx"), has_dy = arguments.contains("dy");
    if (has_x != has_y) return Error("x and y go together");
    const bool absolute = has_x && has_y;
    // For a plain move, exactly one of the two ways must be given. Both sides are equal when
    // neither or both are present, and both cases are refused. A click may leave out x and y and
    // then happens where the pointer is.
    if (!is_click && absolute == (has_dx || has_dy))
        return Error("Give x and y to move to a screen pixel, or dx and dy to move by mouse counts");
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    const std::string screen = std::to_string(w) + "x" + std::to_string(h) + " screen";
    auto integer = [&](const char* key) {
        // A missing or non-integer value reads as 0, so a move with only dx leaves dy at 0.
        return arguments.contains(key) && arguments[key].is_number_integer() ? arguments[key].get<int64_t>() : 0;
    };
    const int64_t x = integer("x"), y = integer("y");
    if (absolute && (x < 0 || x >= w || y < 0 || y >= h)) return Error("x and y must be inside the " + screen);
    const std::string button = arguments.value("button", std::string("left"));
    const std::string action = arguments.value("action", std::string("click"));
    const bool drag = is_click && action == "drag";
    // A drag needs both of its ends, and the end point without a drag is refused too, so a
    // forgotten action doesn't turn into a plain click.
    if ((drag && !(absolute && arguments.contains("to_x") && arguments.contains("to_y"))) ||
        (!drag && (arguments.contains("to_x") || arguments.contains("to_y"))))
        return Error("drag needs x, y to start and to_x, to_y to end, which only go with drag");
    const int64_t to_x = integer("to_x"), to_y = integer("to_y");
    if (drag && (to_x < 0 || to_x >= w || to_y < 0 || to_y >= h))
        return Error("to_x and to_y must be inside the " + screen);
    const bool held = context->injected_mouse_buttons != 0;
    // Finding an unknown pointer means nudging the mouse, which would drag something while a
    // button is down. With a known position the move can go by calculation instead.
    if (absolute && held && !context->PointerKnown())
        return Error(
            "A button is held and the pointer position is unknown: release it and move to x, y before pressing, or "
            "move by dx, dy");

    ResetMouseMacro();
    MouseMacroState& m = mouse_macro;
    m.id = id;
    m.request = answer_request;
    m.is_click = is_click;
    m.absolute = absolute;
    m.held_at_start = held;
    m.target_x = static_cast<int32_t>(x);
    m.target_y = static_cast<int32_t>(y);
    m.to_x = static_cast<int32_t>(to_x);
    m.to_y = static_cast<int32_t>(to_y);
    m.drag = drag;
    m.dx = static_cast<int32_t>(integer("dx"));
    m.dy = static_cast<int32_t>(integer("dy"));
    m.button = button;
    m.action = action;
    m.bits = button == "right" ? 2 : (button == "middle" ? 4 : 1);
    // Button changes still to come: a double click has press, release, press, release, a click and
    // a drag have two, and a lone press or release has one.
    m.transitions = action == "double_click" ? 4 : (action == "click" || drag ? 2 : 1);
    m.starts_with_press = action != "release";
    m.press_frames = arguments.contains("press_frames") ? arguments["press_frames"].get<int32_t>() : 4;
    m.release_frames = arguments.contains("release_frames") ? arguments["release_frames"].get<int32_t>() : 4;
    // last_frame starts at the current frame, so StepMouseMacro doesn't advance the macro until a
    // new frame has run. Its first call only gets the machine going.
    m.last_frame = m.start_frame = FrameCount();
    m.paused_at_start = context->core->paused != 0 && !AtBreak();
    m.stop_stamp = StopCount();
    m.generation = MachineGeneration();
    m.running = true;
    return json::object({{"success", true}, {"pending", true}});
}

void McpServer::ResetMouseMacro() { mouse_macro = MouseMacroState(); }

// The single way out on failure. It releases, restores the pause and pushes the error. The macro's
// state is gone when it returns, so callers must return at once or test running first.
void McpServer::FailMouseMacro(const std::string& text) {
    MouseMacroState& m = mouse_macro;
    // Only a click, double click or drag that has begun is let go. A lone press or release has one
    // change and is left as the client asked for it.
    if (m.is_click && m.transitions > 1 && m.done > 0) mcp_inject_mouse_buttons(context, m.bits, false);
    // The counts may have been delivered in part, so the position can't be relied on. The next
    // move to a pixel has to measure again.
    if (context != nullptr) context->pointer.known = false;
    json id = m.id;
    answer_request = m.request;
    const bool repause = m.paused_at_start;
    ResetMouseMacro();
    if (repause && context != nullptr && context->core != nullptr) context->core->SetPaused(true);
    PushAnswer(id, Error(text));
}

void McpServer::FinishMouseMacro() {
    MouseMacroState& m = mouse_macro;
    // A breakpoint in the last frame turns the finished macro into a failure, so the stop is
    // reported and a button isn't left down by a click.
    if (StopCount() != m.stop_stamp) {
        FailMouseMacro("Mouse interrupted by breakpoint");
        return;
    }
    const PointerEstimate& e = context->pointer;
    json answer = json::object({{"success", true}, {"frames", FrameCount() - m.start_frame}});
    if (m.drag) {
        answer["from"] = json::object({{"x", m.drag_start_x}, {"y", m.drag_start_y}});
        answer["to"] = json::object({{"x", e.x}, {"y", e.y}});
    } else if (m.absolute) {
        answer["x"] = e.x;
        answer["y"] = e.y;
        // A plain move that stops short still succeeds; this field tells whether the pointer is on
        // the exact pixel. estimated is added when the position was calculated and not seen on the
        // screen.
        answer["reached"] = e.x == m.target_x && e.y == m.target_y;
        answer["box"] = BoxJson(e);
        if (e.estimated) answer["estimated"] = true;
    } else if (!m.is_click) {
        answer["dx"] = m.dx;
        answer["dy"] = m.dy;
    }
    if (m.is_click) {
        answer["button"] = m.button;
        answer["action"] = m.action;
    }
    json id = m.id;
    answer_request = m.request;
    const bool repause = m.paused_at_start;
    ResetMouseMacro();
    if (repause && context != nullptr && context->core != nullptr) context->core->SetPaused(true);
    PushAnswer(id, answer);
}

// One frame of a move; true once every count is taken and has settled.
bool McpServer::MouseMoveStep() {
    MouseMacroState& m = mouse_macro;
    const HostInput* input = context->core->HostInputView();
    // The PS/2 mouse takes the host's counts at every sample whether or not
    // anything reads it; counts that never leave the device in a packet
    // (reporting off, a full queue, a disabled port) are unread too.
    const Mouse* ps2 = context->core->running_config.mouse == 1 ? context->core->MouseView() : nullptr;
    if ((input != nullptr && (input->pending_dx != 0 || input->pending_dy != 0)) ||
        (ps2 != nullptr && (ps2->motion_x != 0 || ps2->motion_y != 0))) {
        // The guest has not read the last counts yet.
        if (++m.not_read > 59) FailMouseMacro("The software isn't reading the mouse");
        return false;
    }
    m.not_read = 0;
    if (m.remaining_x != 0 || m.remaining_y != 0) {
        // The longer axis sets how many portions remain, rounded up, and both axes are divided by
        // that number so the path stays nearly straight. With 10,4 left and a step of 4 there are
        // 3 portions and 3,1 is sent; then 4,2 from 7,3, and at last 3,1.
        const int32_t r = std::abs(m.remaining_x) > std::abs(m.remaining_y) ? m.remaining_x : m.remaining_y;
        const int32_t n = (std::abs(r) + m.step - 1) / m.step;
        const int32_t sx = RoundedQuotient(m.remaining_x, n), sy = RoundedQuotient(m.remaining_y, n);
        if ((sx != 0 || sy != 0) && MachineHasMouse(context)) emu_mouse_move(sx, sy);
        m.remaining_x -= sx;
        m.remaining_y -= sy;
        // After the last portion, three more calls go by before the move counts as done, so the
        // software has time to draw the pointer at its new place.
        m.settle = 3;
        return false;
    }
    if (m.settle == 0) return true;
    --m.settle;
    return false;
}

// About 4 pixels a frame once the scale is known, so the guest's pointer
// never jumps past what the template search can follow.
int32_t McpServer::MouseStepSize() const {
    if (!context->PointerKnown()) return 4;
    const PointerEstimate& e = context->pointer;
    // The slower axis decides, and its scale is kept at 1/1024 or more to avoid dividing by zero.
    // At 0.5 pixels per count the step is 8, at 2 it is raised to 4, and at 0.05 the 80 is cut to
    // 64.
    const double a = std::max(std::min(std::abs(e.pixels_per_count_x), std::abs(e.pixels_per_count_y)), 1.0 / 1024);
    const int32_t step = static_cast<int32_t>(4.0 / a);
    return step < 5 ? 4 : std::min(step, 64);
}

void McpServer::StartCountsMove(int32_t cx, int32_t cy) {
    MouseMacroState& m = mouse_macro;
    m.step = MouseStepSize();
    m.remaining_x = cx;
    m.remaining_y = cy;
    // State 4 is a move that looks for the pointer afterwards when it aims at a pixel. The first
    // portion goes out at once and not a frame later.
    m.state = 4;
    MouseMoveStep();
}

// With a button down there is no measuring: the nudge would drag whatever
// is under the pointer. The move goes by the known scale alone.
void McpServer::StartStraightMove(int32_t tx, int32_t ty) {
    MouseMacroState& m = mouse_macro;
    if (!context->PointerKnown()) {
        FailMouseMacro("The pointer position was lost before the drag");
        return;
    }
    const PointerEstimate& e = context->pointer;
    // Pixels divided by pixels per count: 100 pixels at a scale of 2 are 50 counts. Both axes must
    // be worked out before the estimate is moved, as e refers to that same estimate and would
    // otherwise already show the target.
    const int32_t cx = RoundedCounts((tx - e.x) / e.pixels_per_count_x);
    const int32_t cy = RoundedCounts((ty - e.y) / e.pixels_per_count_y);
    context->MovePointerEstimate(cx, cy);
    m.step = MouseStepSize();
    m.remaining_x = cx;
    m.remaining_y = cy;
    // State 5 differs from state 4 in that no search follows: the calculated position is taken as
    // it is.
    m.state = 5;
    MouseMoveStep();
}

// Starts the nudge that makes the pointer show itself. The frame before it is kept, the mouse
// moves out and later back, and the differences between the pictures point to the pointer. Each
// retry comes through here again with a changed size or direction.
void McpServer::StartPointerMeasure() {
    MouseMacroState& m = mouse_macro;
    const bool known = context->PointerKnown();
    const PointerEstimate& e = context->pointer;
    int32_t base_x = 0, base_y = 0;
    double scale_x = 4.0, scale_y = 4.0;
    // The best guess of where the pointer is: near the target once a move has been made, else the
    // known position, else the top left corner.
    if (m.moves > 0) {
        base_x = m.target_x;
        base_y = m.target_y;
    } else if (known) {
        base_x = e.x;
        base_y = e.y;
    }
    if (known) {
        scale_x = std::max(e.pixels_per_count_x, 4.0);
        scale_y = std::max(e.pixels_per_count_y, 4.0);
    }
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    // With 32 counts, a guessed scale of 4 and a 640 pixel wide screen, a base of 0 gives 0 + 128
    // + 32 and the nudge goes right; a base of 600 gives 760 and it goes left. flip turns both
    // axes round after a failed try.
    const int32_t g = m.measure_counts, sign = m.flip ? -1 : 1;
    // Right and down unless that would leave the screen.
    m.measure_dx = sign * (base_x + static_cast<int32_t>(g * scale_x) + 32 < w ? g : -g);
    m.measure_dy = sign * (base_y + static_cast<int32_t>(g * scale_y) + 32 < h ? g : -g);
    m.step = known ? MouseStepSize() : std::clamp(g / 8, 4, 64);
    // Kept so that AnalysePointerMeasure can notice a change of video mode, after which the
    // pictures can't be compared.
    m.measure_width = w;
    m.measure_height = h;
    CopyFrame(m.before);
    m.remaining_x = m.measure_dx;
    m.remaining_y = m.measure_dy;
    m.state = 1;
    MouseMoveStep();
}

void McpServer::AnalysePointerMeasure() {
    MouseMacroState& m = mouse_macro;
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    PointerMeasureResult r;
    // The failure is filled in beforehand, so it stands if the size test below keeps the search
    // from running.
    r.status = 3;
    r.reason = "the screen size changed";
    // The three pictures are read with one width and height, so their sizes must agree before they
    // are handed over.
    if (w == m.measure_width && h == m.measure_height && m.before.size() == m.after.size() &&
        m.before.size() == static_cast<size_t>(w) * h && emu_frame_buffer != nullptr) {
        // A scale from another machine generation or screen is no guide.
        if (!context->PointerKnown()) context->pointer.known = false;
        r = mcp_find_mouse_pointer(m.before.data(), m.after.data(), emu_frame_buffer, w, h, m.measure_dx, m.measure_dy,
                                   context->pointer);
    }
    if (r.found) {
        context->pointer.frame = FrameCount();
        // PointerKnown compares this number, so without it a fresh measurement would be taken for
        // an old one.
        context->pointer.generation = MachineGeneration();
        m.tries = 0;
        ApproachTarget();
        return;
    }
    ++m.tries;
    // Status 2 asks for a larger nudge, doubled until it reaches 1024 counts. The other failures
    // try the opposite direction with the same size.
    if (r.status == 2) {
        if (m.measure_counts < 1024) m.measure_counts *= 2;
    } else {
        m.flip = !m.flip;
    }
    if (m.tries >= 6) {
        FailMouseMacro("No mouse pointer found after " + std::to_string(m.tries) + " tries, the last one because " +
                       r.reason +
                       ". The software may hide it, draw none or not read this port; try again or move it with dx "
                       "and dy");
        return;
    }
    if (r.status == 1) {
        // Whatever moved may still be settling; look again in half a second.
        m.settle = 30;
        m.state = 3;
        return;
    }
    StartPointerMeasure();
}

// Tries the cheap way first: an estimate that still holds is looked for at its old place, with no
// counts sent. The full measurement is used only when there is no such estimate or the search
// fails.
void McpServer::LocatePointer() {
    MouseMacroState& m = mouse_macro;
    if (!context->PointerKnown()) {
        StartPointerMeasure();
        return;
    }
    m.last_start_x = context->pointer.x;
    m.last_start_y = context->pointer.y;
    m.last_counts_x = m.last_counts_y = 0;
    m.attempts = 10;
    m.state = 6;
    SearchPointerTemplate();
}

void McpServer::SearchPointerTemplate() {
    MouseMacroState& m = mouse_macro;
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    if (context->FindPointerTemplate(w, h, m.last_start_x, m.last_start_y, m.last_counts_x, m.last_counts_y)) {
        ApproachTarget();
        return;
    }
    // A miss leaves the state at 6, so the next frame is searched again; the pointer may be hidden
    // for a moment. After the tenth miss in a row the pointer is measured from the beginning.
    if (--m.attempts <= 0) StartPointerMeasure();
}

// Decides after each sighting: move closer, finish, click or give up. Moving again corrects for a
// scale that is only roughly known, since each round starts from where the pointer was really
// found.
void McpServer::ApproachTarget() {
    MouseMacroState& m = mouse_macro;
    const PointerEstimate& e = context->pointer;
    int64_t cx = RoundedCounts((m.target_x - e.x) / e.pixels_per_count_x);
    int64_t cy = RoundedCounts((m.target_y - e.y) / e.pixels_per_count_y);
    const int64_t largest = std::max(std::abs(cx), std::abs(cy));
    // Both axes shrink by the same factor so the direction is kept: 16384,4096 becomes 8192,2048.
    // The sums are done in 64 bits so the product can't overflow.
    if (largest > 8192) {
        cx = cx * 8192 / largest;
        cy = cy * 8192 / largest;
    }
    const int32_t distance = std::abs(m.target_x - e.x) + std::abs(m.target_y - e.y);
    // Three rounds in a row without getting closer end the attempt, for example when the software
    // keeps the pointer inside an area. One better round sets the count back to 0.
    if (m.moves > 0 && distance >= m.last_distance)
        ++m.moves_not_closer;
    else
        m.moves_not_closer = 0;
    if (m.moves < 16 && m.moves_not_closer < 3 && (cx != 0 || cy != 0)) {
        m.last_distance = distance;
        ++m.moves;
        // Saved before MovePointerEstimate changes the estimate that e refers to. The search after
        // the move needs both the old place and the counts sent from there.
        m.last_start_x = e.x;
        m.last_start_y = e.y;
        m.last_counts_x = static_cast<int32_t>(cx);
        m.last_counts_y = static_cast<int32_t>(cy);
        context->MovePointerEstimate(m.last_counts_x, m.last_counts_y);
        StartCountsMove(m.last_counts_x, m.last_counts_y);
        return;
    }
    if (!m.is_click) {
        FinishMouseMacro();
        return;
    }
    // A click can do without the exact pixel: no whole count left to send, or a distance within
    // half the pointer's size, is good enough. Otherwise it fails and doesn't click on the wrong
    // spot.
    if ((cx == 0 && cy == 0) ||
        (std::abs(m.target_x - e.x) <= e.width / 2 && std::abs(m.target_y - e.y) <= e.height / 2)) {
        m.state = 7;
        StepMouseClick();
        return;
    }
    FailMouseMacro("The pointer stopped at " + std::to_string(e.x) + "," + std::to_string(e.y) + " and can't reach " +
                   std::to_string(m.target_x) + "," + std::to_string(m.target_y));
}

void McpServer::StepMouseClick() {
    MouseMacroState& m = mouse_macro;
    if (m.wait > 0) {
        --m.wait;
        return;
    }
    // A drag breaks off after its press to make the move. State 5 leads back here when the mouse
    // has arrived, and drag_started keeps the move from being made twice before the release.
    if (m.drag && !m.drag_started && m.done >= 1) {
        m.drag_start_x = context->pointer.x;
        m.drag_start_y = context->pointer.y;
        m.drag_started = true;
        StartStraightMove(m.to_x, m.to_y);
        return;
    }
    if (m.done >= m.transitions) {
        FinishMouseMacro();
        return;
    }
    // Even changes press and odd ones release, unless the action is a lone release, which never
    // presses.
    const bool press = m.starts_with_press && m.done % 2 == 0;
    mcp_inject_mouse_buttons(context, m.bits, press);
    ++m.done;
    // One less, because the call that acts again is itself a frame later: with 4 press frames wait
    // is 3, three calls count it down and the fourth one releases.
    m.wait = (press ? m.press_frames : m.release_frames) - 1;
}

// One frame of the macro, chosen by its state: 0 start, 1 nudge out, 2 nudge back, 3 pause before
// another measurement, 4 move by counts, 5 straight move, 6 search for the pointer and 7 the
// button changes.
void McpServer::AdvanceMouseMacro() {
    MouseMacroState& m = mouse_macro;
    if (!MachineHasMouse(context)) {
        FailMouseMacro("The machine no longer has a mouse");
        return;
    }
    switch (m.state) {
        case 0:
            if (m.absolute) {
                if (m.held_at_start)
                    StartStraightMove(m.target_x, m.target_y);
                else
                    LocatePointer();
            } else if (m.is_click) {
                m.state = 7;
                StepMouseClick();
            } else {
                // A move by counts doesn't look at the screen, but a known estimate is carried
                // along so that a later move to a pixel can start from it.
                context->MovePointerEstimate(m.dx, m.dy);
                StartCountsMove(m.dx, m.dy);
            }
            return;
        case 1:
            if (!MouseMoveStep() || !mouse_macro.running) return;
            // Taken once the outward nudge has settled and before the way back begins, so this
            // picture shows the pointer at its far point.
            CopyFrame(m.after);
            m.remaining_x = -m.measure_dx;
            m.remaining_y = -m.measure_dy;
            m.state = 2;
            MouseMoveStep();
            return;
        case 2:
            if (MouseMoveStep() && mouse_macro.running) AnalysePointerMeasure();
            return;
        case 3:
            if (m.settle > 0)
                --m.settle;
            else
                StartPointerMeasure();
            return;
        case 4:
            if (!MouseMoveStep() || !mouse_macro.running) return;
            // A move by counts ends here. A move to a pixel has to see where it arrived; if the
            // estimate became invalid on the way, for instance through a new screen size, it
            // measures again.
            if (!m.absolute) {
                FinishMouseMacro();
            } else if (context->PointerKnown()) {
                m.attempts = 10;
                m.state = 6;
                SearchPointerTemplate();
            } else {
                StartPointerMeasure();
            }
            return;
        case 5:
            if (!MouseMoveStep() || !mouse_macro.running) return;
            if (m.is_click) {
                m.state = 7;
                StepMouseClick();
            } else {
                FinishMouseMacro();
            }
            return;
        case 6: SearchPointerTemplate(); return;
        default: StepMouseClick(); return;
    }
}

// Handles the end conditions, advances the macro and then sees to it that the machine will run
// another frame.
void McpServer::StepMouseMacro() {
    MouseMacroState& m = mouse_macro;
    if (!m.running) return;
    if (MachineOff(context)) {
        FailMouseMacro("Emulator is powered off");
        return;
    }
    if (MachineGeneration() != m.generation) {
        FailMouseMacro("Mouse interrupted by a reset, state load or rewind");
        return;
    }
    // This can be called more than once between two frames, while the settle and wait counters
    // count frames. Comparing the numbers keeps those counters right.
    if (FrameCount() != m.last_frame) {
        m.last_frame = FrameCount();
        AdvanceMouseMacro();
        // Advancing may have finished or failed the macro. The state is then reset and the pause
        // restored, and going on would lift that pause again.
        if (!mouse_macro.running) return;
    }
    if (AtBreak()) {
        if (StopCount() != m.stop_stamp) {
            FailMouseMacro("Mouse interrupted by breakpoint");
            return;
        }
        // One frame at a time, because the mouse must be fed and looked at in every single frame.
        context->core->DebugRunFrames(1);
        return;
    }
    if (context->core->paused) {
        if (m.paused_at_start)
            context->core->SetPaused(false);
        else
            FailMouseMacro("Mouse interrupted by a pause");
    }
}

// Answers at once when the request can't start. Otherwise the first step sets the machine going
// and the answer follows when the move ends.
bool McpServer::RunMouseMove(McpToolCall* call) {
    json started = StartMouseMacro(call->arguments, call->id, false);
    if (started.is_object() && started.contains("error")) {
        PushAnswer(call->id, started);
        return true;
    }
    StepMouseMacro();
    return true;
}

// The same as for a move, with is_click set, which allows a call without coordinates and leads to
// the button changes.
bool McpServer::RunMouseClick(McpToolCall* call) {
    json started = StartMouseMacro(call->arguments, call->id, true);
    if (started.is_object() && started.contains("error")) {
        PushAnswer(call->id, started);
        return true;
    }
    StepMouseMacro();
    return true;
}
