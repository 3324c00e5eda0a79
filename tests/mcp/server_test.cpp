// The server over pipes: endpoint lifetime, the per-frame pump, the writer
// thread's envelopes, scheduled releases and reset.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Runs a McpServer inside the test process, with one pipe as its input and one as its output. The
// test thread plays both the client, by writing and reading JSON lines, and the frame loop, by
// calling Update. Requests are read on another thread: a ping is answered there, while tool calls
// wait in request_queue until Update takes them, and their results reach the output pipe through
// result_queue. The tests therefore wait for a queue size before they pump a frame. The later
// tests skip the pipes and push results, call the dispatcher or release injected input directly.
struct StdioServer {
    McpServer server;
    int in[2];
    int out[2];
    // Bytes read but not yet returned by Line. One read may bring several answers, or end in the
    // middle of one.
    std::string pending;

    StdioServer() {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        // The server gets the read end of one pipe and the write end of the other; the test keeps
        // in[1] and out[0].
        server.stdio_in_fd = in[0];
        server.stdio_out_fd = out[1];
        server.resource_root = "/nonexistent";
        server.context = new McpToolContext();
        server.transport_kind = 0;
        server.Start();
    }
    ~StdioServer() {
        // Reset must come before the rest: it stops the endpoint that uses the descriptors, and it
        // still writes to the context when it carries out releases.
        server.Reset();
        // Start over stdio sets this global flag, so it is cleared here for the tests that follow.
        log_quiet.store(false);
        delete server.context;
        server.context = nullptr;
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            // CloseInput leaves -1 behind. Closing the old number again could hit a descriptor
            // that has since been given to something else.
            if (fd >= 0) close(fd);
        }
    }
    void Send(const std::string& line) {
        std::string text = line + "\n";
        // The write end blocks, so a full pipe makes Send wait for the reader. A failed ASSERT
        // leaves just this function, not the test that called it.
        ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Next output line, waiting up to 20 s; "" on time-out.
    std::string Line(int wait_ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            // The buffer is looked at before the clock, so a line that has already arrived is
            // returned even when the time is up.
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > deadline) return "";
            // Without this the read would block on an empty pipe and the deadline could not be
            // kept. No data gives -1, which leads to the sleep below.
            fcntl(out[0], F_SETFL, O_NONBLOCK);
            char buf[4096];
            ssize_t n = read(out[0], buf, sizeof(buf));
            if (n > 0) {
                pending.append(buf, n);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // A tools/call request; `arguments` is JSON text, none when empty.
    void SendCall(int id, const std::string& name, const std::string& arguments = "") {
        // Name and arguments are pasted in unescaped, so they must already be valid inside JSON.
        // SendCall(2, "get_pic_status") gives
        // {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_pic_status"}}.
        Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
             "\"" + (arguments.empty() ? "" : ",\"arguments\":" + arguments) + "}}");
    }
    void CloseInput() {
        // This is the pipe's sole write end, so closing it is what the reader sees as the end of
        // its input.
        close(in[1]);
        in[1] = -1;
    }
    void Initialize() {
        Send(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        // Waiting for the answer makes sure the session is open before the next request, and takes
        // the line away so that the next Line returns the test's own answer.
        ASSERT_NE(Line().find("korvane-mcp-server"), std::string::npos);
    }
    void WaitQueued(size_t n) {
        // Polls for up to about 20 s (4000 times 5 ms), because the reader fills the queue on its
        // own time. The loop accepts n or more; the check after it demands exactly n.
        for (int i = 0; i < 4000 && server.request_queue.Size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(server.request_queue.Size(), n);
    }
};

TEST(McpServer, StdioSessionQueuesCallsUntilTheFramePumps) {
    StdioServer s;
    EXPECT_TRUE(log_quiet.load());  // standard output is the protocol's alone
    s.Initialize();
    for (int i = 0; i < 10; ++i) {
        s.Send(
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"tools/call","params":{"name":"read.memory","arguments":{"area":0,"offset":"0","size":1}}})");
    }
    s.WaitQueued(10);
    EXPECT_EQ(s.server.request_queue.Pending(), 10u);
    // Answers given on the reader thread do not wait for the frame.
    s.Send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(s.Line(), R"({"id":"p","jsonrpc":"2.0","result":{}})");

    s.server.Update();  // one frame answers all ten, in order
    for (int i = 0; i < 10; ++i) {
        json answer = json::parse(s.Line());
        EXPECT_EQ(answer["id"], i);
        // The context has no core, so the tool fails. That is still a JSON-RPC result, marked by
        // isError, and not a protocol error.
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_EQ(answer["result"]["content"][0]["text"], R"({"error":"Core not initialized"})");
    }
    // Polled, so that the test does not rely on the count being back at zero by the moment the
    // last answer can be read.
    for (int i = 0; i < 4000 && s.server.request_queue.Pending() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.server.request_queue.Pending(), 0u);
}

// More pipelined calls than the queue holds: every one is answered, in the
// order sent, and none is refused as busy (before, those past the 64th got
// "Server busy" ahead of the earlier calls' answers).
TEST(McpServer, PipelinedCallsPastTheQueueAreAnsweredInOrder) {
    StdioServer s;
    s.Initialize();
    constexpr int kCalls = 200;
    for (int i = 0; i < kCalls; ++i) s.SendCall(i, "read.memory", R"({"area":0,"offset":"0","size":1})");
    s.WaitQueued(kMcpMaxPendingCalls);  // the reader holds the rest back
    std::vector<json> answers;
    for (int frame = 0; frame < 100 && static_cast<int>(answers.size()) < kCalls; ++frame) {
        s.server.Update();
        // 300 ms without a line ends the batch of this frame. Meanwhile the reader can refill the
        // places that Update freed, so the 200 calls go through over several frames.
        for (std::string line; !(line = s.Line(300)).empty();) answers.push_back(json::parse(line));
    }
    ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(answers[i]["id"], i);
        // A refused call would carry "error" in place of "result". A tool that fails still has a
        // result, so the absent core does not matter here.
        EXPECT_TRUE(answers[i].contains("result")) << answers[i].dump();
    }
}

TEST(McpServer, FrameDrivenCallEndsTheFramesPumping) {
    StdioServer s;
    s.Initialize();
    s.SendCall(1, "keyboard_type", R"({"text":"a"})");
    s.SendCall(2, "get_pic_status");
    s.WaitQueued(2);
    // keyboard_type is answered in this frame but also ends its pumping, so get_pic_status stays
    // queued although it was sent before the frame.
    s.server.Update();
    EXPECT_EQ(json::parse(s.Line())["id"], 1);
    EXPECT_EQ(s.server.request_queue.Size(), 1u);  // waits for the next frame
    s.server.Update();
    EXPECT_EQ(json::parse(s.Line())["id"], 2);
}

TEST(McpServer, EndOfInputStopsTheEndpointAndStartMakesAFreshOne) {
    StdioServer s;
    s.Initialize();
    s.server.Start();  // ignored while running
    McpEndpoint* first = s.server.endpoint;
    s.CloseInput();
    // The frame pump ends an endpoint whose input has ended.
    for (int i = 0; i < 4000 && s.server.IsRunning(); ++i) {
        s.server.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(s.server.IsRunning());
    EXPECT_FALSE(s.server.EndedOnError());
    // The pointer is the one noted after the second Start, so neither that call nor the stop
    // replaced the endpoint.
    EXPECT_EQ(s.server.endpoint, first);  // stopped but present

    // Overwrites both ends, the -1 left by CloseInput included, so the destructor closes the new
    // pipe. The output pipe stays in use.
    ASSERT_EQ(pipe(s.in), 0);
    s.server.stdio_in_fd = s.in[0];
    s.server.Start();
    EXPECT_TRUE(s.server.IsRunning());
    // The new session must initialise again.
    s.Send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    // The refusal shows that the initialised state of the first session did not carry over.
    EXPECT_EQ(s.Line(), R"({"error":{"code":-32600,"message":"Server not initialized"},"id":3,"jsonrpc":"2.0"})");
}

// A client that writes its requests and closes its end at once (a file
// piped in) gets every answer, the frame-driven ones included, before the
// endpoint ends.
TEST(McpServer, EndOfInputAnswersEveryRequestReadBeforeIt) {
    StdioServer s;
    s.Initialize();
    s.SendCall(1, "keyboard_type", R"({"text":"a"})");
    s.SendCall(2, "get_pic_status");
    s.SendCall(3, "get_pic_status");
    s.WaitQueued(3);
    s.CloseInput();
    // No Update in this loop: the end of the input has to be known while all three calls are still
    // queued, or the case would not be tested.
    for (int i = 0; i < 4000 && !s.server.endpoint->input_ended.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(s.server.endpoint->input_ended.load());
    EXPECT_TRUE(s.server.IsRunning());  // three calls are still owed
    std::vector<int> ids;
    for (int i = 0; i < 4000 && s.server.IsRunning(); ++i) {
        s.server.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read after the endpoint has stopped, so these answers were written before its end. A second
    // without a line ends the list.
    for (;;) {
        std::string line = s.Line(1000);
        if (line.empty()) break;
        ids.push_back(json::parse(line)["id"].get<int>());
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(s.server.IsRunning());
    EXPECT_FALSE(s.server.EndedOnError());
}

// An over-long line is an error of the client: the endpoint ends at once and
// says so, unlike the end of the input.
TEST(McpServer, OverLongLineEndsTheEndpointOnAnError) {
    StdioServer s;
    s.Initialize();
    // Writes from a second thread, because the line may exceed what the pipe holds and the main
    // thread has to watch the server meanwhile.
    std::thread writer([&] {
        std::string line(McpStdioTransport::kMaxLine + 1, 'x');
        line += "\n";
        // The reader stops reading at the limit; the rest may not fit the pipe.
        fcntl(s.in[1], F_SETFL, O_NONBLOCK);
        size_t at = 0;
        for (int i = 0; i < 4000 && at < line.size(); ++i) {
            ssize_t n = write(s.in[1], line.data() + at, line.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Once the endpoint is gone nobody drains the pipe, and further writes would just use
            // up the tries.
            if (!s.server.IsRunning()) break;
        }
    });
    // Update is not called here: this kind of end must not depend on the frame pump.
    for (int i = 0; i < 4000 && s.server.IsRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread uses the fixture by reference, so it must be finished before the fixture goes.
    writer.join();
    EXPECT_FALSE(s.server.IsRunning());
    EXPECT_TRUE(s.server.EndedOnError());
}

TEST(McpServer, WriterSendsImageFormAndProtocolErrors) {
    StdioServer s;
    auto* image = new McpToolResult();
    image->id = 5;
    image->image = true;
    // Just data and mimeType are passed on to the client; width is there to show that other fields
    // are left out.
    image->result = json::object({{"data", "QUJD"}, {"mimeType", "image/png"}, {"width", 2}});
    // The test hands the result over with Push and neither uses nor frees it afterwards.
    s.server.result_queue.Push(image);
    EXPECT_EQ(
        s.Line(),
        R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"data":"QUJD","mimeType":"image/png","type":"image"}],"isError":false}})");
    auto* text = new McpToolResult();
    text->id = 6;
    // The image flag decides the form, not the content: a result that happens to hold this key is
    // sent as text, its JSON dumped into one string.
    text->result = json::object({{"__mcp_image", false}});
    s.server.result_queue.Push(text);
    EXPECT_EQ(
        s.Line(),
        R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\"__mcp_image\":false}","type":"text"}],"isError":false}})");
    auto* error = new McpToolResult();
    error->id = 7;
    // Selects the JSON-RPC error object, built from error_code and message, in place of a result.
    error->protocol_error = true;
    error->error_code = -32603;
    error->message = "boom";
    s.server.result_queue.Push(error);
    EXPECT_EQ(s.Line(), R"({"error":{"code":-32603,"message":"boom"},"id":7,"jsonrpc":"2.0"})");
}

TEST(McpServer, ResetCarriesOutReleasesAndDropsQueuedWork) {
    StdioServer s;
    uint64_t frame = 100;
    std::vector<int> host_up, pc_up;
    s.server.hooks.frame_count = [&] { return frame; };
    s.server.hooks.host_key_up = [&](int k) { host_up.push_back(k); };
    s.server.hooks.pc_key_up = [&](int k) { pc_up.push_back(k); };
    s.server.context->held_pc_keys[0x1E] = 1;
    s.server.context->injected_joystick_buttons = 0x0F;
    s.server.context->injected_joystick_hat = 0x03;
    // Each entry holds a button mask, a hat mask, a PC key (0 for none), a host key (-1 for none)
    // and the frame at which it is due.
    s.server.scheduled_releases = {
        {0, 0, 0, 42, 100},      // host key, due now
        {0, 0, 0x1E, -1, 110},   // PC key, due later
        {0x05, 0x01, 0, -1, 90}  // joystick masks, overdue
    };
    // At frame 100 the entries for 100 and 90 are carried out and the one for 110 stays. The masks
    // clear bits: 0x0F without 0x05 is 0x0A, and 0x03 without 0x01 is 0x02.
    s.server.Update();
    EXPECT_EQ(host_up, std::vector<int>({42}));
    EXPECT_EQ(s.server.context->injected_joystick_buttons, 0x0A);
    EXPECT_EQ(s.server.context->injected_joystick_hat, 0x02);
    ASSERT_EQ(s.server.scheduled_releases.size(), 1u);
    EXPECT_TRUE(pc_up.empty());

    s.Initialize();
    s.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_pic_status"}})");
    s.WaitQueued(1);
    // The queued get_pic_status call is dropped without an answer. The destructor calls Reset once
    // more, so it must also cope with a server that has no endpoint.
    s.server.Reset();  // the release 10 frames ahead happens now
    EXPECT_EQ(pc_up, std::vector<int>({0x1E}));
    EXPECT_EQ(s.server.context->held_pc_keys[0x1E], 0);
    EXPECT_TRUE(s.server.scheduled_releases.empty());
    EXPECT_EQ(s.server.request_queue.Size(), 0u);
    EXPECT_EQ(s.server.endpoint, nullptr);
    // An answer pushed after the stop is never written.
    auto* late = new McpToolResult();
    late->id = 9;
    s.server.result_queue.Push(late);
    EXPECT_EQ(s.Line(200), "");
}

TEST(McpDispatcher, FixedAnswers) {
    json result;
    json args = json::object();
    // The null context works because these names are settled before the core is needed; the last
    // case, debug.get.status, is the one that gets as far as the core check. An unknown name is
    // reported as sent, while debug.step.frame comes back with underscores.
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "foo.bar", args)["error"], "Unknown tool: foo.bar");
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "keyboard_type", args)["error"],
              "keyboard_type must be handled by the MCP manager");
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "debug.step.frame", args)["error"],
              "debug_step_frame must be handled by the MCP manager");
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "load_media", args)["error"],
              "load_media must be handled by the MCP manager");
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "cdrom_tray", json::object({{"action", "insert"}}))["error"],
              "cdrom_tray insert must be handled by the MCP manager");
    EXPECT_EQ(McpToolDispatcher::Execute(nullptr, result, "debug.get.status", args)["error"], "Core not initialized");
}

}  // namespace

namespace {

TEST(McpInjectedInput, ReleaseLetsGoOfEverythingTheToolsHold) {
    KorvaneCore core;
    CoreDevices(core).host_input = new HostInput();  // the machine owns and deletes it
    HostInput& input = *CoreDevices(core).host_input;
    input.host_mouse_buttons = 0x01;
    input.gamepad_buttons[0] = 0x02;
    McpToolContext context;
    context.core = &core;
    context.injected_mouse_buttons = 0x06;
    // Set by hand in both places, as no tool runs here. UpdateMouseButtons then joins host and
    // tool buttons: 0x01 with 0x06 gives 0x07.
    input.tool_mouse_buttons = 0x06;
    input.UpdateMouseButtons();
    context.injected_joystick_axes[0] = -32768;
    context.injected_joystick_buttons = 0x91;  // group 0: button 1; group 1: 1 and 4
    context.joystick_injection_on = 1;
    // Each group takes four bits of the mask. 0x91 gives 1 to group 0, which joins the gamepad's
    // 0x02 to make 0x03, and 9 to group 1. The axis value -32768 appears as the unsigned 0x8000.
    mcp_push_injected_joystick(&context);
    EXPECT_EQ(input.joystick_axes[0], 0x8000);
    EXPECT_EQ(input.joystick_buttons[0], 0x03);
    EXPECT_EQ(input.joystick_buttons[1], 0x09);
    EXPECT_EQ(input.mouse_buttons, 0x07);

    context.held_pc_keys[0x9D] = 1;
    context.held_pc_keys[0x1D] = 1;
    std::vector<int> released;
    mcp_release_injected_input(&context, [&](int k) { released.push_back(k); });
    // Keys are released in ascending order, not in the order in which they were set above.
    EXPECT_EQ(released, std::vector<int>({0x1D, 0x9D}));
    EXPECT_EQ(input.mouse_buttons, 0x01);  // the host's own button stays
    // The gamepad's own button stays down, as the host's mouse button does; just the tool's share
    // is taken out.
    EXPECT_EQ(input.joystick_buttons[0], 0x02);
    EXPECT_EQ(input.joystick_buttons[1], 0x00);
    EXPECT_EQ(input.tool_drives_axes, 0);
    EXPECT_EQ(context.injected_joystick_buttons, 0);
    EXPECT_EQ(context.held_pc_keys[0x9D], 0);
}

}  // namespace
