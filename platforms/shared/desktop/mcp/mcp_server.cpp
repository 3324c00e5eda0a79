#include "mcp/mcp_server.h"

#include "log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_transport.h"

using nlohmann::json;

// The command line owns these switches; the weak definitions let the server
// stand on its own (tests) without clashing with the program's.
__attribute__((weak)) bool mcp_router_enabled = false;
__attribute__((weak)) bool mcp_pretty_results = false;
McpServer* mcp_server = nullptr;

void mcp_start() {
  if (mcp_server != nullptr) mcp_server->Start();
}

void mcp_update() {
  if (mcp_server != nullptr) mcp_server->Update();
}

// ---------------------------------------------------------------------------
// Queues

void McpToolResult::TakeError() {
  if (!result.is_object()) return;
  auto it = result.find("error");
  if (it == result.end()) return;
  is_error = true;
  message = it->is_string() ? it->get<std::string>() : mcp_dump(*it);
}

bool McpRequestQueue::TryPush(McpToolCall* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ >= kMcpMaxPendingCalls) return false;
  calls_.push_back(call);
  ++pending_;
  return true;
}

McpToolCall* McpRequestQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (calls_.empty()) return nullptr;
  McpToolCall* call = calls_.front();
  calls_.pop_front();
  return call;
}

void McpRequestQueue::AnswerSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ > 0) --pending_;
}

void McpRequestQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (McpToolCall* call : calls_) delete call;
  calls_.clear();
  pending_ = 0;
}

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

void McpResultQueue::Push(McpToolResult* result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(result);
  }
  cond_.notify_one();
}

void McpResultQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    for (McpToolResult* result : results_) delete result;
    results_.clear();
  }
  cond_.notify_all();
}

void McpResultQueue::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (McpToolResult* result : results_) delete result;
  results_.clear();
  open_ = true;
}

McpToolResult* McpResultQueue::WaitPop() {
  std::unique_lock<std::mutex> lock(mutex_);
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
// Endpoint

bool McpEndpoint::StartThreads() {
  running.store(true);
  try {
    reader_thread = std::thread([this] { ReaderThread(); });
    writer_thread = std::thread([this] { WriterThread(); });
  } catch (const std::exception&) {
    Log::Print("ERROR [%s:%d] [MCP] Failed to start the server threads",
               __FILE__, __LINE__);
    running.store(false);
    if (transport != nullptr) transport->Stop();
    if (result_queue != nullptr) result_queue->Close();
    if (reader_thread.joinable()) reader_thread.join();
    return false;
  }
  return true;
}

void McpEndpoint::ReaderThread() {
  if (!running.load()) return;
  std::string message;
  for (;;) {
    if (!transport->ReadMessage(message)) break;
    if (!message.empty()) HandleMessage(message);
    if (!running.load()) return;
  }
  running.store(false);
  result_queue->Close();
}

void McpEndpoint::WriterThread() {
  if (!running.load()) return;
  for (;;) {
    McpToolResult* answer = result_queue->WaitPop();
    if (answer == nullptr) return;
    if (answer->protocol_error) {
      SendError(answer->id, answer->error_code, answer->message, json());
    } else {
      json content;
      const json& r = answer->result;
      auto image = r.is_object() ? r.find("__mcp_image") : r.end();
      if (r.is_object() && image != r.end() && image->is_boolean() &&
          image->get<bool>()) {
        content = json::object({{"type", "image"},
                                {"data", r.value("data", json())},
                                {"mimeType", r.value("mimeType", json())}});
      } else {
        content = json::object(
            {{"type", "text"},
             {"text", mcp_dump(r, mcp_pretty_results ? 2 : -1)}});
      }
      SendResult(json::object(
          {{"jsonrpc", "2.0"},
           {"id", answer->id},
           {"result", json::object({{"content", json::array({content})},
                                    {"isError", answer->is_error}})}}));
    }
    delete answer;
    request_queue->AnswerSent();
  }
}

void McpEndpoint::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    running.store(false);
    if (transport != nullptr) transport->Stop();
    if (result_queue != nullptr) result_queue->Close();
    if (reader_thread.joinable()) reader_thread.join();
    if (writer_thread.joinable()) writer_thread.join();
  }
  delete transport;
  transport = nullptr;
  delete this;
}

// ---------------------------------------------------------------------------
// Server

McpServer::~McpServer() { Reset(); }

bool McpServer::IsRunning() const {
  return endpoint != nullptr && endpoint->running.load();
}

void McpServer::Start() {
  if (endpoint != nullptr) {
    if (endpoint->running.load()) return;
    endpoint->Stop();
    endpoint = nullptr;
  }
  request_queue.Clear();
  result_queue.Reopen();
  scheduled_releases.clear();
  deferred_load_pending = false;
  deferred_load_path.clear();
  deferred_load_id = nullptr;
  stop_at_start_argument = nullptr;
  if (hooks.set_stop_at_start) hooks.set_stop_at_start(false, false);
  mcp_release_injected_input(context, mcp_host_input(context), hooks.pc_key_up);

  McpTransport* transport;
  if (transport_kind == 1) {
    log_quiet.store(false);
    Log::Print("[MCP] Starting HTTP transport on %s:%d", http_address.c_str(),
               http_port);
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
  e->LoadResources();
  e->StartThreads();
}

void McpServer::CarryOutRelease(const ScheduledInputRelease& release) {
  if (release.host_key >= 0) {
    if (hooks.host_key_up) hooks.host_key_up(release.host_key);
    return;
  }
  if (context == nullptr) return;
  if (release.pc_key != 0) {
    if (release.pc_key > 0 && release.pc_key < 256) {
      context->held_pc_keys[release.pc_key] = 0;
    }
    if (hooks.pc_key_up) hooks.pc_key_up(release.pc_key);
    return;
  }
  context->injected_joystick_buttons &= static_cast<uint8_t>(~release.button_mask);
  context->injected_joystick_hat &= static_cast<uint8_t>(~release.hat_mask);
  mcp_push_injected_joystick(context, mcp_host_input(context));
}

void McpServer::Reset() {
  if (endpoint != nullptr) {
    endpoint->Stop();
    endpoint = nullptr;
  }
  request_queue.Clear();
  for (const ScheduledInputRelease& release : scheduled_releases) {
    CarryOutRelease(release);
  }
  scheduled_releases.clear();
  deferred_load_pending = false;
  deferred_load_path.clear();
  deferred_load_id = nullptr;
  stop_at_start_argument = nullptr;
  if (hooks.set_stop_at_start) hooks.set_stop_at_start(false, false);
  if (hooks.cancel_mcp_typing) hooks.cancel_mcp_typing();
  mcp_release_injected_input(context, mcp_host_input(context), hooks.pc_key_up);
}

void McpServer::RunCall(McpToolCall* call, bool& stop_pumping) {
  std::string n = normalize_tool_name(call->name);
  McpToolResult* answer = new McpToolResult();
  answer->id = call->id;

  bool tray_insert = false;
  if (n == "cdrom_tray") {
    auto action = call->arguments.find("action");
    tray_insert = action != call->arguments.end() && action->is_string() &&
                  action->get<std::string>() == "insert";
  }
  if (n == "load_media" || tray_insert || mcp_is_frame_driven_tool(n)) {
    // Media loads and frame-driven tools end the frame's pumping. Their
    // runners come with the media and input tools; until then they answer
    // at once.
    answer->result = mcp_tool_not_available(n);
    stop_pumping = true;
  } else {
    if (n.size() >= 6 && n.compare(0, 6, "debug_") == 0 &&
        hooks.debug_stop_count) {
      reported_stop_count = hooks.debug_stop_count();
    }
    McpToolDispatcher::Execute(endpoint, answer->result, call->name,
                               call->arguments);
  }
  answer->TakeError();
  result_queue.Push(answer);
}

void McpServer::Update() {
  // 1. Scheduled releases that have fallen due.
  uint64_t frame = hooks.frame_count ? hooks.frame_count() : 0;
  for (size_t i = 0; i < scheduled_releases.size();) {
    if (scheduled_releases[i].due_frame <= frame) {
      ScheduledInputRelease release = scheduled_releases[i];
      scheduled_releases.erase(scheduled_releases.begin() +
                               static_cast<std::ptrdiff_t>(i));
      CarryOutRelease(release);
    } else {
      ++i;
    }
  }
  // 2-3. Macros and deferred loads belong to the media and input tools.
  // 4. Every queued ordinary call, in order.
  for (;;) {
    McpToolCall* call = request_queue.Pop();
    if (call == nullptr) return;
    bool stop_pumping = false;
    RunCall(call, stop_pumping);
    delete call;
    if (stop_pumping) return;
  }
}
