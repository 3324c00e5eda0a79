/*
 * Carries tool calls from the MCP endpoint to the emulator and their answers back. Calls wait in a
 * request queue until the emulator's update hook runs McpServer::Update, which pops them in order,
 * executes them and pushes results into a second queue for sending. Macros and media loads span
 * several updates: they hold back the calls behind them and are answered when they finish. Start
 * clears leftover state before building an endpoint, and Reset stops the endpoint before letting
 * go of held input.
 */
#include "mcp/mcp_server.h"

#include <chrono>
#include <new>

#include "front/config.h"
#include "front/emu.h"
#include "front/typing_queue.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "debug/debug_servers.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_transport.h"
#include "base/string_util.h"

using nlohmann::json;

// The server's switches; the command line sets them.
bool mcp_router_enabled = false;
bool mcp_pretty_results = false;
// The state is created on the first call, so it can be used whatever the order in which static
// objects are initialised.
McpServerModule& mcp_server_module() {
    static McpServerModule state;
    return state;
}

// Does nothing until StartWithMachine has created the server.
void mcp_start() {
    if (mcp_server_module().server != nullptr) mcp_server_module().server->Start();
}

void mcp_update() {
    if (mcp_server_module().server != nullptr) mcp_server_module().server->Update();
}

namespace {

// The server's state lives as long as the machine; its endpoint is started
// later, when the command line or the user asks for it.
bool StartWithMachine() {
    McpServer* server = new (std::nothrow) McpServer();
    // The context is allocated only if the server was. If either fails the server is deleted,
    // which is harmless on null, and nothing is published.
    McpToolContext* context = server ? new (std::nothrow) McpToolContext() : nullptr;
    if (!server || !context) {
        delete server;
        return false;
    }
    context->core = emu_core;
    server->context = context;
    server->hooks.frame_count = [] { return emu_frame_count; };
    server->hooks.media_loading = [] { return emu_media_loading.load(); };
    server->hooks.pc_key_up = [](int code) { emu_pc_key_up(code); };
    server->hooks.host_key_up = [](int key) { emu_host_key_up(key); };
    server->hooks.enable_debugger = [] { config_debug.Debug = true; };
    server->hooks.cancel_mcp_typing = [] {
        // Typing queued by another owner is left to go on.
        if (typing_queue_module().queue.owner == 2) typing_queue_cancel();
    };
    // Published last, so whoever finds the server also finds its context and hooks in place.
    mcp_server_module().server = server;
    return true;
}

void StopWithMachine() {
    if (!mcp_server_module().server) return;
    // Reset needs the context to release held input, so it runs before the context is deleted. The
    // pointer is then cleared because the server's destructor calls Reset once more and would
    // otherwise hand on a dangling pointer.
    mcp_server_module().server->Reset();
    delete mcp_server_module().server->context;
    mcp_server_module().server->context = nullptr;
    delete mcp_server_module().server;
    mcp_server_module().server = nullptr;
}

DebugMcpStatus ControlStatus() {
    DebugMcpStatus s;
    McpServer* server = mcp_server_module().server;
    if (!server) return s;
    s.present = true;
    s.has_endpoint = server->endpoint != nullptr;
    // An endpoint can exist without being ready: its running flag and its transport both have to
    // agree. Without a server the default status is returned.
    s.ready = server->IsRunning() && server->TransportReady();
    s.http = server->transport_kind == 1;
    s.http_address = server->http_address;
    s.http_port = server->http_port;
    return s;
}

bool ControlStartHttp(const std::string& address, int32_t port) {
    McpServer* server = mcp_server_module().server;
    if (!server) return false;
    // Start reads these settings when it builds the transport, so they are stored first.
    server->transport_kind = 1;
    server->http_port = port;
    server->http_address = address;
    mcp_start();
    if (server->TransportReady()) return true;
    // A start whose transport is not ready is torn down again, so that no dead endpoint remains in
    // the status.
    server->Reset();
    return false;
}

void ControlStop() {
    if (mcp_server_module().server) mcp_server_module().server->Reset();
}

}  // namespace

// Just registers the callbacks; the server is created when the emulator calls the start hook.
void mcp_install_front_hooks() {
    EmuServiceHooks hooks;
    hooks.start = StartWithMachine;
    hooks.stop = StopWithMachine;
    hooks.update = mcp_update;
    emu_install_service(EmuService::Mcp, hooks);
    DebugMcpControl control;
    control.status = ControlStatus;
    control.start_http = ControlStartHttp;
    control.stop = ControlStop;
    debug_install_mcp_control(control);
}

// ---------------------------------------------------------------------------
// Queues

void McpToolResult::TakeError() {
    // A result that is no object, or has no "error" member, counts as a success. An error that is
    // not a string is turned into JSON text for the message.
    if (!result.is_object()) return;
    auto it = result.find("error");
    if (it == result.end()) return;
    is_error = true;
    message = it->is_string() ? it->get<std::string>() : mcp_dump(*it);
}

// On success the queue holds the call, and Clear would delete it; on false it was not stored and
// stays with the caller.
bool McpRequestQueue::TryPush(McpToolCall* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ >= kMcpMaxPendingCalls) return false;
    calls_.push_back(call);
    ++pending_;
    return true;
}

// Blocks while the limit of unanswered calls is reached. False means that running was switched
// off, and the call then stays with the caller.
bool McpRequestQueue::PushWhenRoom(McpToolCall* call, const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Looked at again every 100 ms as well, so that a stop is seen even
    // when nobody signals.
    while (pending_ >= kMcpMaxPendingCalls) {
        if (!running.load()) return false;
        room_.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Tested again after the wait, since a stop may have come together with the room.
    if (!running.load()) return false;
    calls_.push_back(call);
    ++pending_;
    return true;
}

// The caller now has to delete the call. The pending count stays as it is: a popped call still
// takes up room until AnswerSent.
McpToolCall* McpRequestQueue::Pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.empty()) return nullptr;
    McpToolCall* call = calls_.front();
    calls_.pop_front();
    return call;
}

void McpRequestQueue::AnswerSent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clear may have zeroed the count while an answer was still on its way, so it must not be
        // taken below zero.
        if (pending_ > 0) --pending_;
    }
    room_.notify_all();
}

// Deletes the calls still queued; one already popped belongs to whoever popped it. Waiting pushers
// are woken because there is room again.
void McpRequestQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (McpToolCall* call : calls_) delete call;
    calls_.clear();
    pending_ = 0;
    room_.notify_all();
}

// Counts calls not yet answered, whereas Size counts those not yet popped. One call popped and
// still running gives Pending 1 and Size 0.
uint64_t McpRequestQueue::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

size_t McpRequestQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

McpResultQueue::~McpResultQueue() {
    for (McpToolResult* result : results_) delete result;
}

// The queue takes the result over until WaitPop hands it on.
void McpResultQueue::Push(McpToolResult* result) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(result);
    }
    cond_.notify_one();
}

// Drops the unsent results and wakes every waiter; with nothing queued and the queue closed,
// WaitPop returns null.
void McpResultQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        for (McpToolResult* result : results_) delete result;
        results_.clear();
    }
    cond_.notify_all();
}

// Needed before the queue is used again after Close; results left from the earlier run are
// deleted.
void McpResultQueue::Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (McpToolResult* result : results_) delete result;
    results_.clear();
    open_ = true;
}

McpToolResult* McpResultQueue::WaitPop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked under the lock, so a spurious wake-up goes back to waiting. Null is
    // returned when the queue is both closed and empty, and any result returned is the caller's to
    // delete.
    cond_.wait(lock, [&] { return !results_.empty() || !open_; });
    if (results_.empty()) return nullptr;
    McpToolResult* result = results_.front();
    results_.pop_front();
    return result;
}

bool McpResultQueue::IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

size_t McpResultQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
}

// ---------------------------------------------------------------------------
// Server

McpServer::~McpServer() { Reset(); }

bool McpServer::IsRunning() const { return endpoint != nullptr && endpoint->running.load(); }

bool McpServer::TransportReady() const {
    return endpoint != nullptr && endpoint->transport != nullptr && endpoint->transport->Ready();
}

// A running endpoint is left alone, while one that has stopped running is shut down and replaced.
void McpServer::Start() {
    if (endpoint != nullptr) {
        if (endpoint->running.load()) return;
        endpoint->Stop();
        endpoint = nullptr;
    }
    // All state of an earlier session is cleared while no endpoint is set, before the new threads
    // can add calls.
    request_queue.Clear();
    result_queue.Reopen();
    scheduled_releases.clear();
    deferred_load_pending = false;
    deferred_floppy = false;
    deferred_load_path.clear();
    deferred_load_id = nullptr;
    stop_at_start_argument = nullptr;
    if (hooks.set_stop_at_start) hooks.set_stop_at_start(false, false);
    if (typing_macro.running && hooks.cancel_mcp_typing) hooks.cancel_mcp_typing();
    ResetTypingMacro();
    ResetFrameMacro();
    ReleaseMacroHeld();
    ResetControllerMacro();
    ResetMouseMacro();
    mcp_release_injected_input(context, hooks.pc_key_up);

    McpTransport* transport;
    if (transport_kind == 1) {
        // Logging is switched back on before the first message, because an earlier standard-output
        // session may have silenced it.
        log_quiet.store(false);
        Log::Print("[MCP] Starting HTTP transport on %s:%d", http_address.c_str(), http_port);
        transport = new McpHttpTransport(http_address, http_port);
    } else {
        // Standard output now carries nothing but protocol messages.
        log_quiet.store(true);
        transport = new McpStdioTransport(stdio_in_fd, stdio_out_fd);
    }

    McpEndpoint* e = new McpEndpoint();
    e->transport = transport;
    e->context = context;
    e->request_queue = &request_queue;
    e->result_queue = &result_queue;
    e->resource_root = resource_root;
    endpoint = e;
    // The resources are loaded before the threads start, so no request meets a half-filled
    // catalogue.
    e->LoadResources();
    e->StartThreads();
}

// A release stands for one thing, tested in this order: a host key (0 or more), a PC key (not 0),
// otherwise joystick buttons and hat directions.
void McpServer::CarryOutRelease(const ScheduledInputRelease& release) {
    if (release.host_key >= 0) {
        if (hooks.host_key_up) hooks.host_key_up(release.host_key);
        return;
    }
    if (context == nullptr) return;
    if (release.pc_key != 0) {
        // The range keeps the index inside the table of held keys; the key-up itself is sent for
        // other codes too.
        if (release.pc_key > 0 && release.pc_key < 256) {
            context->held_pc_keys[release.pc_key] = 0;
        }
        if (hooks.pc_key_up) hooks.pc_key_up(release.pc_key);
        return;
    }
    // Clears the bits of this release and leaves the others held: buttons 0111 with mask 0010
    // become 0101.
    context->injected_joystick_buttons &= static_cast<uint8_t>(~release.button_mask);
    context->injected_joystick_hat &= static_cast<uint8_t>(~release.hat_mask);
    mcp_push_injected_joystick(context);
}

// May be called repeatedly, as StopWithMachine and the destructor do. The endpoint stops first so
// that it queues no new calls during the clean-up.
void McpServer::Reset() {
    if (endpoint != nullptr) {
        endpoint->Stop();
        endpoint = nullptr;
    }
    request_queue.Clear();
    // Releases not yet due are carried out rather than dropped, or their keys would stay down.
    for (const ScheduledInputRelease& release : scheduled_releases) {
        CarryOutRelease(release);
    }
    scheduled_releases.clear();
    deferred_load_pending = false;
    deferred_floppy = false;
    deferred_load_path.clear();
    deferred_load_id = nullptr;
    stop_at_start_argument = nullptr;
    if (hooks.set_stop_at_start) hooks.set_stop_at_start(false, false);
    if (hooks.cancel_mcp_typing) hooks.cancel_mcp_typing();
    ResetTypingMacro();
    ResetFrameMacro();
    ReleaseMacroHeld();
    ResetControllerMacro();
    ResetMouseMacro();
    mcp_release_injected_input(context, hooks.pc_key_up);
}

bool McpServer::RunKeyboardType(McpToolCall* call) {
    // A macro that starts gets no answer here, as the call's id goes along with it; an error is
    // answered at once.
    json started = StartTypingMacro(call->arguments, call->id);
    if (started.is_object() && started.contains("error")) {
        PushAnswer(call->id, started);
        return true;
    }
    // The first keys go down before the next frame runs.
    StepTypingMacro();
    return true;
}

bool McpServer::RunStepFrame(McpToolCall* call) {
    json answer = StartFrameMacro(call->arguments, call->id);
    // A null answer means nothing to send yet; anything else goes out now.
    if (!answer.is_null()) PushAnswer(call->id, answer);
    return true;
}

bool McpServer::RunLoadMedia(McpToolCall* call) {
    const json& args = call->arguments;
    auto text = [&](const char* key) {
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto stop = args.find("stop_at_start");
    // Kept in the server because CompleteDeferredLoad needs it in a later update, when the call
    // has been deleted.
    stop_at_start_argument = stop != args.end() ? *stop : json();
    // Taken before the load, so that a changed value afterwards shows that the machine was
    // restarted.
    uint64_t generation = MachineGeneration();
    json answer = context != nullptr ? context->LoadMedia(text("file_path"), text("target"))
                                     : json::object({{"error", "Core not initialized"}});
    if (answer.is_object() && !answer.contains("error")) {
        // The load powered the machine on or reset it: the caller's choice
        // replaces the Start Paused setting for that start.
        if (stop_at_start_argument.is_boolean() && MachineGeneration() != generation && context->core) {
            config_debug.Debug = true;
            context->core->DebugSetRunState(stop_at_start_argument.get<bool>() ? EmuDebugRunState::kBreak
                                                                               : EmuDebugRunState::kRunning);
        }
        // The call is deleted once RunCall returns, so its id and request are copied for the later
        // answer.
        deferred_load_pending = true;
        deferred_load_id = call->id;
        deferred_load_request = call->request;
        deferred_load_path = answer.value("file_path", std::string());
        return true;
    }
    // The load did not start, so the error goes out now and the saved argument is cleared.
    mcp_set_paused_field(context, stop_at_start_argument, answer);
    stop_at_start_argument = nullptr;
    PushAnswer(call->id, answer);
    return true;
}

bool McpServer::RunTrayInsert(McpToolCall* call) {
    const json& args = call->arguments;
    auto action = args.find("action");
    // Returning false hands every other tray action to the ordinary path in RunCall.
    if (action == args.end() || !action->is_string() || action->get<std::string>() != "insert") return false;
    stop_at_start_argument = nullptr;
    auto index = args.find("index");
    // A missing index, or one that is no integer, is passed on as -1.
    int64_t i = index != args.end() && index->is_number_integer() ? index->get<int64_t>() : -1;
    json answer = context != nullptr ? context->CdromTrayInsert(i) : json::object({{"error", "Core not initialized"}});
    if (answer.is_object() && !answer.contains("error")) {
        // The disc loads on the media thread; the answer follows the job.
        deferred_load_pending = true;
        deferred_load_id = call->id;
        deferred_load_request = call->request;
        deferred_load_path = answer.value("file_path", std::string());
        return true;
    }
    mcp_set_paused_field(context, json(), answer);
    PushAnswer(call->id, answer);
    return true;
}

bool McpServer::RunInsertFloppy(McpToolCall* call) {
    const json& args = call->arguments;
    auto path_it = args.find("file_path");
    const std::string path = path_it != args.end() && path_it->is_string() ? path_it->get<std::string>() : "";
    // A single image is read at once; a ZIP or a playlist may take long.
    if (!EndsWithNoCase(path, ".zip") && !EndsWithNoCase(path, ".m3u")) return false;
    auto drive_it = args.find("drive");
    const int64_t drive = drive_it != args.end() && drive_it->is_number_integer() ? drive_it->get<int64_t>() : -1;
    json answer = context != nullptr ? context->StartFloppyInsert(drive, path)
                                     : json::object({{"error", "Core not initialized"}});
    if (answer.is_object() && !answer.contains("error")) {
        deferred_load_pending = true;
        // Sends CompleteDeferredLoad to FinishFloppyInsert, which needs the drive and the
        // write-protect argument saved here.
        deferred_floppy = true;
        deferred_floppy_drive = drive;
        auto wp = args.find("write_protected");
        deferred_floppy_write_protected = wp != args.end() ? *wp : json();
        deferred_load_id = call->id;
        deferred_load_request = call->request;
        deferred_load_path = path;
        return true;
    }
    PushAnswer(call->id, answer);
    return true;
}

// Sets stop_pumping when the call was taken by its pump, so that calls queued behind it wait until
// the macro or load is done.
void McpServer::RunCall(McpToolCall* call, bool& stop_pumping) {
    std::string n = normalize_tool_name(call->name);
    const json& args = call->arguments;
    const McpToolRecord* tool = mcp_find_tool(n);
    answer_request = call->request;

    // A pump that returns false has declined the call, as RunTrayInsert does for "eject", and the
    // call goes on to the ordinary dispatch below.
    if (tool != nullptr && tool->pump != nullptr && (this->*(tool->pump))(call)) {
        stop_pumping = true;
        return;
    }
    if (tool != nullptr && tool->frame_driven) {
        // A frame-driven record without a pump cannot run (every shipped one
        // has its pump; the catalogue test checks it): answered, never queued.
        stop_pumping = true;
        PushAnswer(call->id, mcp_tool_not_available(n));
        return;
    }
    if (n.size() >= 6 && n.compare(0, 6, "debug_") == 0) {
        // Taken before the tool runs, so that a stop occurring during the call still differs from
        // the recorded count.
        reported_stop_count = StopCount();
    }
    McpToolResult* answer = new McpToolResult();
    answer->id = call->id;
    answer->request = call->request;
    McpOutcome outcome;
    McpToolDispatcher::Execute(endpoint, answer->result, call->name, args, &outcome);
    answer->image = outcome.image;
    if (n == "get_input_state") AddPendingReleases(answer->result);
    // Comes after the result is complete, since it derives the error flag and message from it.
    answer->TakeError();
    ScheduleReleases(outcome);
    // The result queue takes over the answer, so it must not be touched after this.
    result_queue.Push(answer);
}

// Update reaches this just when no media is loading and no macro runs, so a load begun in an
// earlier update has ended by now.
void McpServer::CompleteDeferredLoad() {
    if (!deferred_load_pending) return;
    json answer;
    if (context == nullptr) {
        answer = json::object({{"error", "Failed to load media file"}});
    } else if (deferred_floppy) {
        answer =
            context->FinishFloppyInsert(deferred_floppy_drive, deferred_load_path, deferred_floppy_write_protected);
    } else {
        answer = context->LoadMediaFile(deferred_load_path);
    }
    // Floppy answers get no paused field, as inserting one takes no stop_at_start argument.
    if (!deferred_floppy) mcp_set_paused_field(context, stop_at_start_argument, answer);
    deferred_floppy = false;
    deferred_floppy_write_protected = nullptr;
    // The id is copied because the deferred state is cleared before the answer is pushed.
    json id = deferred_load_id;
    answer_request = deferred_load_request;
    deferred_load_pending = false;
    deferred_load_id = nullptr;
    deferred_load_path.clear();
    stop_at_start_argument = nullptr;
    PushAnswer(id, answer);
}

void McpServer::CheckGeneration() {
    uint64_t generation = MachineGeneration();
    // The first update just records the generation, as there is nothing to compare it with.
    if (!generation_seen) {
        generation_seen = true;
        seen_generation = generation;
        return;
    }
    if (generation == seen_generation) return;
    seen_generation = generation;
    // A power change, reset or state load starts the frame count again: a
    // release scheduled against the old count would hold its key far too
    // long, so everything the tools hold is let go now.
    for (const ScheduledInputRelease& release : scheduled_releases) {
        CarryOutRelease(release);
    }
    scheduled_releases.clear();
    mcp_release_injected_input(context, hooks.pc_key_up);
}

// Reset drops the endpoint, after which this gives false, so it has to be read before.
bool McpServer::EndedOnError() const { return endpoint != nullptr && endpoint->failed.load(); }

void McpServer::FinishAfterEndOfInput() {
    // Once input has ended the server goes on until the calls, macros and loads it already has are
    // answered.
    if (endpoint == nullptr || !endpoint->input_ended.load() || !endpoint->running.load()) return;
    // Pending counts a call until the writer has sent its answer.
    if (request_queue.Pending() != 0 || MacroRunning() || deferred_load_pending) return;
    // Running goes off before Close, so a thread woken by the closing already sees the flag
    // cleared.
    endpoint->running.store(false);
    result_queue.Close();
}

void McpServer::Update() {
    // Runs ahead of the loading test, so it is checked on every update; a deferred load still
    // keeps the server open.
    FinishAfterEndOfInput();
    // While media loads, no call, macro or release is handled; releases falling due meanwhile are
    // made up for afterwards.
    if (emu_media_loading != 0) return;
    // Must precede the due test: after a restart a release set for frame 5000 would be compared
    // with a count near 0.
    CheckGeneration();
    // 1. Scheduled releases that have fallen due.
    uint64_t frame = FrameCount();
    for (size_t i = 0; i < scheduled_releases.size();) {
        if (scheduled_releases[i].due_frame <= frame) {
            // The release is copied before erase invalidates the reference. The index stays put
            // then, because the next entry has moved into its place.
            ScheduledInputRelease release = scheduled_releases[i];
            scheduled_releases.erase(scheduled_releases.begin() + static_cast<std::ptrdiff_t>(i));
            CarryOutRelease(release);
        } else {
            ++i;
        }
    }
    // 2. A running macro takes the whole update.
    if (typing_macro.running) {
        StepTypingMacro();
        return;
    }
    // One macro is stepped per update, in the order tested here, and queued calls wait until it
    // ends.
    if (frame_macro.running) {
        StepFrameMacro();
        return;
    }
    if (controller_macro.running) {
        StepControllerMacro();
        return;
    }
    if (mouse_macro.running) {
        StepMouseMacro();
        return;
    }
    // 3. A load started in an earlier update is answered now.
    CompleteDeferredLoad();
    // 4. Every queued ordinary call, in order.
    for (;;) {
        McpToolCall* call = request_queue.Pop();
        if (call == nullptr) return;
        bool stop_pumping = false;
        RunCall(call, stop_pumping);
        // Whatever a pump needs later has to be copied from the call before this point.
        delete call;
        if (stop_pumping) return;
    }
}
