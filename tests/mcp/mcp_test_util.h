/*
 * Lets tests drive the JSON-RPC endpoint in memory, with no real client. A message goes straight
 * into the endpoint's HandleMessage, and what the endpoint sends back lands in the recording
 * transport, where the helpers pick it up as text or parsed JSON. Requests the endpoint queues
 * stay in the fixture's own queues for the test to handle.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"

// A transport that records what the JSON-RPC layer hands it.
class RecordingTransport : public McpTransport {
public:
    std::vector<std::string> sent;
    int acknowledged = 0;
    int rejected = 0;
    std::string version;

    bool Send(const std::string& message) override {
        sent.push_back(message);
        return true;
    }
    bool AcknowledgeNotification() override {
        ++acknowledged;
        return true;
    }
    bool RejectRequest(const nlohmann::json&, int, const std::string&) override {
        ++rejected;
        return true;
    }
    bool ValidateRequest(const std::string&, const nlohmann::json&) override { return true; }
    void SetProtocolVersion(const std::string& v) override { version = v; }
    // Never yields input; tests feed messages to the endpoint directly.
    bool ReadMessage(std::string&) override { return false; }
    void Stop() override {}
};

// An endpoint wired to a recording transport and its own queues; no threads.
struct EndpointFixture {
    // Declared before the endpoint, so both queues are destroyed after it.
    McpRequestQueue requests;
    McpResultQueue results;
    RecordingTransport* transport = new RecordingTransport();
    McpEndpoint endpoint;

    EndpointFixture() {
        endpoint.transport = transport;
        endpoint.request_queue = &requests;
        endpoint.result_queue = &results;
    }
    ~EndpointFixture() { delete transport; }

    // Sends one message and returns the one answer line, or "" when none.
    std::string Answer(const std::string& message) {
        // The count before the call tells a new answer from an old one; if several were sent, only
        // the last is returned.
        size_t before = transport->sent.size();
        endpoint.HandleMessage(message);
        if (transport->sent.size() == before) return "";
        return transport->sent.back();
    }
    nlohmann::json AnswerJson(const std::string& message) {
        std::string text = Answer(message);
        // No answer gives a null JSON value, since parsing an empty string would throw.
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
    void Initialize() {
        Answer(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    }
    // The tool result text of a tools/call answer, parsed.
    static nlohmann::json ToolResult(const nlohmann::json& answer) {
        // The tool's result is JSON held as a string inside the answer, hence a second parse.
        return nlohmann::json::parse(answer["result"]["content"][0]["text"].get<std::string>());
    }
    // Both strings are pasted in unescaped, so arguments_json must already be valid JSON, such as
    // {} for none.
    std::string Call(const std::string& name, const std::string& arguments_json, int id = 7) {
        return Answer(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments_json +
                      "}}");
    }
};
