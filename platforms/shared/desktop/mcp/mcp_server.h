#pragma once

// The MCP server: one long-lived McpServer owned by the emulator front, one
// running McpEndpoint (a transport with a reader and a writer thread), the
// two queues between those threads and the main thread, and the per-frame
// pump that runs queued tool calls on the main thread.
//
// Use from the emulator front (McpToolContext is in mcp/mcp_dispatch.h):
//   McpServer* server = new McpServer();
//   server->context = new McpToolContext();  server->context->core = core;
//   server->hooks.frame_count = [] { return emu_frame_count; };
//   server->hooks.pc_key_up = [](int k) { emu_pc_key_up(k); };  ...
//   mcp_server_module().server = server;
//   server->transport_kind = 0 (stdio) or 1 (HTTP); http_address, http_port
//   mcp_start();            // command line / menu; ignored while running
//   mcp_update();           // once at the start of every emulated frame
//   mcp_server_module().server->Reset();    // "Stop HTTP Server" and at shutdown
//
// With --mcp-stdio the program must set log_quiet (src/log.h) before it
// prints anything at all; mcp_start sets it too, but only from then on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

class McpTransport;
class McpToolContext;
struct McpOutcome;

// Process-wide switches set from the command line before the server starts.
extern bool mcp_router_enabled;  // --mcp-router / --mcp-enable-router
extern bool mcp_pretty_results;  // --mcp-pretty

constexpr const char* kMcpProtocolVersion = "2025-11-25";
constexpr uint64_t kMcpMaxPendingCalls = 64;

// One queued tools/call request.
struct McpToolCall {
    nlohmann::json id;
    std::string name;  // exactly as the caller wrote it
    nlohmann::json arguments = nlohmann::json::object();
    uint64_t request = 0;  // the transport's request the answer goes to
};

// One answer on its way to the writer thread.
struct McpToolResult {
    nlohmann::json id;
    bool protocol_error = false;
    bool is_error = false;
    int32_t error_code = 0;
    std::string message;
    nlohmann::json result;
    bool image = false;    // the result's `data` and `mimeType` go out as an image
    uint64_t request = 0;  // the transport's request the answer goes to

    // Marks the answer failed and copies a string member `error` of the result.
    void TakeError();
};

class McpRequestQueue {
public:
    ~McpRequestQueue() { Clear(); }
    // Appends the call and counts it as pending unless 64 are already
    // pending; false (call not taken, caller keeps ownership) when busy.
    bool TryPush(McpToolCall* call);
    // Appends the call once fewer than 64 are pending, waiting for the pump
    // to answer some meanwhile; false (call not taken) when `running` has
    // gone false first. For a client whose requests must be answered in the
    // order it sent them: a full queue holds its reading back instead of
    // refusing.
    bool PushWhenRoom(McpToolCall* call, const std::atomic<bool>& running);
    // Takes the first queued call, or null.
    McpToolCall* Pop();
    // One pending call has been answered (never below 0).
    void AnswerSent();
    void Clear();
    uint64_t Pending();
    size_t Size();

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<McpToolCall*> calls_;
    uint64_t pending_ = 0;
};

class McpResultQueue {
public:
    ~McpResultQueue();
    void Push(McpToolResult* result);
    void Close();   // drops queued answers and wakes every waiter
    void Reopen();  // drops queued answers and opens again
    // Blocks until an answer arrives; null once the queue is closed and empty.
    McpToolResult* WaitPop();
    bool IsOpen();
    size_t Size();

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<McpToolResult*> results_;
    bool open_ = true;
};

// A resource document offered through resources/list and resources/read.
struct McpResource {
    std::string uri;
    std::string title;
    std::string description;
    std::string mime_type;
    std::string path;
};

class McpEndpoint {
public:
    McpTransport* transport = nullptr;  // owned
    McpToolContext* context = nullptr;
    McpRequestQueue* request_queue = nullptr;
    McpResultQueue* result_queue = nullptr;
    std::thread writer_thread;
    std::thread reader_thread;
    std::mutex stop_mutex;
    std::atomic<bool> running{false};
    // The client's input ended; the endpoint runs on until the calls read
    // before that are answered.
    std::atomic<bool> input_ended{false};
    // The transport ended on its own with an error (an over-long line, a
    // server that could not listen): the run cannot do its job.
    std::atomic<bool> failed{false};
    bool initialized = false;
    nlohmann::json tool_cache = nlohmann::json::array();
    std::vector<McpResource> resource_list;
    std::map<std::string, McpResource> resources_by_uri;

    // Folder that holds mcp/resources; empty means "beside the executable".
    std::string resource_root;

    // Starts the reader, then the writer thread. False (logged) when a thread
    // cannot be created; the endpoint is then left stopped.
    bool StartThreads();
    // Stops the transport, closes the result queue, joins both threads and
    // deletes the endpoint with its transport.
    void Stop();

    void ReaderThread();
    void WriterThread();

    // JSON-RPC layer (reader thread).
    void HandleMessage(const std::string& text);
    static bool ValidateInitializeParams(const nlohmann::json& params, std::string& message);
    void HandleInitialize(const nlohmann::json& request);
    // `request` names the transport request answered; 0 is the one the
    // reader thread is handling.
    void SendResult(const nlohmann::json& answer, uint64_t request = 0);
    void SendError(const nlohmann::json& id, int code, const std::string& message, const nlohmann::json& data,
                   uint64_t request = 0);
    void SendErrorOrReject(bool is_notification, const nlohmann::json& id, int code, const std::string& message);

    // Tools.
    void HandleToolsList(const nlohmann::json& request);
    void HandleToolsCall(const nlohmann::json& request);
    void EnsureToolCache();
    void BuildCallResult(const nlohmann::json& id, const nlohmann::json& result);
    void MakeRouterTools(nlohmann::json& list);
    nlohmann::json SearchTools(const nlohmann::json& arguments);

    // Resources.
    void LoadResources();
    void LoadResourceToc(const std::string& group, const std::string& toc_path);
    static bool ReadResourceFile(const std::string& path, std::string& text);
    void HandleResourcesList(const nlohmann::json& request);
    void HandleResourceTemplatesList(const nlohmann::json& request);
    void HandleResourcesRead(const nlohmann::json& request);
};

// What the pump needs of the emulator front. Every hook may be left empty:
// frame_count and debug_stop_count then read the front's own counters
// (emu_frame_count, the debugger's breakpoint hits), the others read as 0 /
// false / do nothing.
struct McpFrontHooks {
    std::function<uint64_t()> frame_count;       // emu_frame_count
    std::function<uint64_t()> debug_stop_count;  // emu_debug_stop_count
    std::function<int()> media_loading;          // emu_media_loading
    std::function<bool()> background_job_busy;   // the GUI's BackgroundJob
    std::function<void(int)> host_key_up;        // emu_host_key_up
    std::function<void(int)> pc_key_up;          // emu_pc_key_up
    // Stop-at-start override for the power-on a media load causes:
    // (override on, value). The pump also switches the debugger on.
    std::function<void(bool, bool)> set_stop_at_start;
    std::function<void()> enable_debugger;    // setting Debug = true
    std::function<void()> cancel_mcp_typing;  // typing_queue_cancel when ours
};

// The waiting state of the frame-driven tools; one runs at a time.
struct TypingMacroState {
    bool running = false;
    nlohmann::json id;
    uint64_t request = 0;
    int32_t characters = 0;
    int32_t frames = 0;
    bool paused_at_start = false;
    uint64_t stop_stamp = 0;
    uint64_t generation = 0;
};

struct FrameMacroState {
    bool running = false;
    nlohmann::json id;
    uint64_t request = 0;
    int32_t requested_frames = 0;
    uint64_t start_frame = 0;
    uint64_t stop_stamp = 0;
    uint64_t generation = 0;
};

struct ControllerStep {
    int32_t kind = 0;     // 0 press, 1 release, 2 wait
    int32_t device = 0;   // 0 keyboard, 1 mouse, 2 joystick
    int32_t control = 0;  // PC key, mouse button bits, or joystick control 0-11
    uint32_t frames = 0;  // wait length
};

struct ControllerMacroState {
    bool running = false;
    nlohmann::json id;
    uint64_t request = 0;
    std::vector<ControllerStep> steps;
    std::vector<ControllerStep> held;  // presses not released yet, one per device and control
    uint64_t step_index = 0;
    bool waiting = false;
    uint64_t wait_end = 0;
    int32_t commands = 0;
    int32_t frames_waited = 0;
    int32_t dropped = 0;
    bool paused_at_start = false;
    uint64_t stop_stamp = 0;
    uint64_t generation = 0;
};

// The mouse macro: finds the guest's pointer, moves it to a screen pixel or
// by counts, and clicks or drags.
struct MouseMacroState {
    bool running = false;
    nlohmann::json id;
    uint64_t request = 0;
    // 0 start, 1 measuring move out, 2 measuring move back, 3 pause before a
    // new measurement, 4 move by counts, 5 straight move with a button held,
    // 6 template search, 7 click sequence.
    int32_t state = 0;
    bool is_click = false;
    bool absolute = false;       // x and y were given
    bool held_at_start = false;  // an injected button was down at the start
    bool drag = false, drag_started = false;
    int32_t target_x = 0, target_y = 0;
    int32_t to_x = 0, to_y = 0;
    int32_t drag_start_x = 0, drag_start_y = 0;
    int32_t dx = 0, dy = 0;
    int32_t remaining_x = 0, remaining_y = 0;
    int32_t settle = 0;
    int32_t not_read = 0;  // frames in a row the guest left the counts unread
    int32_t step = 4;      // counts per frame along the longer axis
    // Template search after a move.
    int32_t last_start_x = 0, last_start_y = 0;
    int32_t last_counts_x = 0, last_counts_y = 0;
    int32_t attempts = 0;
    // Measuring.
    int32_t measure_counts = 32;
    int32_t measure_dx = 0, measure_dy = 0;
    int32_t tries = 0;
    bool flip = false;
    int32_t measure_width = 0, measure_height = 0;
    std::vector<uint32_t> before, after;
    // Approach.
    int32_t moves = 0, moves_not_closer = 0, last_distance = 0;
    // Click.
    std::string button, action;
    uint8_t bits = 1;
    int32_t transitions = 0;
    bool starts_with_press = true;
    int32_t done = 0;
    int32_t wait = 0;
    int32_t press_frames = 4, release_frames = 4;
    uint64_t last_frame = 0, start_frame = 0;
    bool paused_at_start = false;
    uint64_t stop_stamp = 0;
    uint64_t generation = 0;
};

struct ScheduledInputRelease {
    uint8_t button_mask = 0;
    uint8_t hat_mask = 0;
    int32_t pc_key = 0;
    int32_t host_key = -1;
    uint64_t due_frame = 0;
};

class McpServer {
public:
    McpServer() = default;
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    McpToolContext* context = nullptr;
    McpEndpoint* endpoint = nullptr;
    McpRequestQueue request_queue;
    McpResultQueue result_queue;
    int32_t transport_kind = 0;  // 0 standard input/output, 1 HTTP
    int32_t http_port = 7777;
    std::string http_address = "127.0.0.1";
    bool deferred_load_pending = false;
    nlohmann::json deferred_load_id;
    uint64_t deferred_load_request = 0;
    // The transport request of the call whose answer is being made: set from
    // the call, kept by a macro or a deferred load until it answers.
    uint64_t answer_request = 0;
    std::string deferred_load_path;
    // A deferred insert_floppy (not a load_media or tray insert): its drive
    // and write-protect argument.
    bool deferred_floppy = false;
    int64_t deferred_floppy_drive = 0;
    nlohmann::json deferred_floppy_write_protected;
    nlohmann::json stop_at_start_argument;
    std::vector<ScheduledInputRelease> scheduled_releases;
    uint64_t reported_stop_count = 0;
    TypingMacroState typing_macro;
    FrameMacroState frame_macro;
    ControllerMacroState controller_macro;
    MouseMacroState mouse_macro;
    // Machine generation the pump last saw; a change (power, reset, state
    // load) drops held input and every scheduled release at once.
    uint64_t seen_generation = 0;
    bool generation_seen = false;

    McpFrontHooks hooks;

    // Standard input/output descriptors of the stdio transport (tests use pipes).
    int stdio_in_fd = 0;
    int stdio_out_fd = 1;
    // Folder that holds mcp/resources; empty means beside the executable.
    std::string resource_root;

    // (Re)starts the endpoint with the configured transport; ignored while one
    // runs. Main thread.
    void Start();
    // Stops and forgets everything: endpoint, queued calls, releases, the
    // deferred load and every macro. Main thread.
    void Reset();
    // The per-frame pump. Main thread.
    void Update();
    // The endpoint exists and its threads run.
    bool IsRunning() const;
    // The last start made a transport that can take messages (an HTTP server
    // that could not listen, a refused address, cannot).
    bool TransportReady() const;
    // The endpoint ended on an error rather than by a stop or the end of
    // its client's input.
    bool EndedOnError() const;

    // Frame-driven tools. A start returns the refusal (an object with
    // `error`) or, for the typing macro, {success, pending}; the frame
    // stepper returns null when it waits and the answer otherwise.
    nlohmann::json StartTypingMacro(const nlohmann::json& arguments, const nlohmann::json& id);
    void StepTypingMacro();
    void ResetTypingMacro();
    nlohmann::json StartFrameMacro(const nlohmann::json& arguments, const nlohmann::json& id);
    void StepFrameMacro();
    void ResetFrameMacro();
    nlohmann::json StartControllerMacro(const nlohmann::json& arguments, const nlohmann::json& id);
    void StepControllerMacro();
    // Forgets the script without releasing what it holds.
    void ResetControllerMacro();
    void ReleaseMacroHeld();
    void AdvanceMouseMacro();
    bool MouseMoveStep();
    void StartPointerMeasure();
    void AnalysePointerMeasure();
    void LocatePointer();
    void SearchPointerTemplate();
    void ApproachTarget();
    int32_t MouseStepSize() const;
    void StartCountsMove(int32_t cx, int32_t cy);
    void StartStraightMove(int32_t tx, int32_t ty);
    void StepMouseClick();
    void FinishMouseMacro();
    void FailMouseMacro(const std::string& text);
    nlohmann::json StartMouseMacro(const nlohmann::json& arguments, const nlohmann::json& id, bool is_click);
    void StepMouseMacro();
    void ResetMouseMacro();
    bool MacroRunning() const {
        return typing_macro.running || frame_macro.running || controller_macro.running || mouse_macro.running;
    }

    // The calls the pump carries out itself, named by the tools' records:
    // true when the call was taken (answered now or by a later update),
    // false to hand it on to the dispatcher.
    bool RunKeyboardType(McpToolCall* call);
    bool RunControllerMacro(McpToolCall* call);
    bool RunMouseMove(McpToolCall* call);
    bool RunMouseClick(McpToolCall* call);
    bool RunStepFrame(McpToolCall* call);
    bool RunLoadMedia(McpToolCall* call);
    // cdrom_tray with the action insert; the others go to the dispatcher.
    bool RunTrayInsert(McpToolCall* call);
    // insert_floppy of a ZIP or a playlist; other paths go to the dispatcher.
    bool RunInsertFloppy(McpToolCall* call);

    // The releases a tool's outcome asks for, scheduled 10 frames ahead.
    void ScheduleReleases(const McpOutcome& outcome);
    void AddPendingReleases(nlohmann::json& result);

    // Counts power-ons, resets and state loads.
    uint64_t MachineGeneration() const;
    // emu_frame_count and the debugger's breakpoint stop count, through the
    // hooks when they are set.
    uint64_t FrameCount() const;
    uint64_t StopCount() const;
    // Bumped by the tools' own state loads.
    uint64_t state_loads = 0;

private:
    void CarryOutRelease(const ScheduledInputRelease& release);
    void RunCall(McpToolCall* call, bool& stop_pumping);
    void PushAnswer(const nlohmann::json& id, const nlohmann::json& result);
    void CheckGeneration();
    void CompleteDeferredLoad();
    // After the end of the client's input: stops the endpoint once every
    // call read before it has its answer written.
    void FinishAfterEndOfInput();
};

// The MCP server, if one is on.
struct McpServerModule {
    // The server of the emulator front (null when there is none).
    McpServer* server = nullptr;
};
McpServerModule& mcp_server_module();
void mcp_start();   // mcp_server_module().server->Start() when a server exists
void mcp_update();  // mcp_server_module().server->Update() when a server exists
// Has the front make the server's state with each machine, pump its queue
// every frame and free it with the machine.
void mcp_install_front_hooks();
