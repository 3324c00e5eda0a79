#pragma once

// The tools' handle on the emulator and the dispatcher that maps a tool
// name to its handler. Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class HostInput;
class KorvaneCore;
class McpEndpoint;

// Tool handlers are methods of this class, one per tool (one per action of
// a tool with several actions), added as the tool families are built.
class McpToolContext {
 public:
  KorvaneCore* core = nullptr;
  uint8_t injected_mouse_buttons = 0;
  int16_t injected_joystick_axes[4] = {0, 0, 0, 0};
  uint8_t injected_joystick_buttons = 0;
  uint8_t injected_joystick_hat = 0;
  uint8_t joystick_injection_on = 0;
  uint8_t held_pc_keys[256] = {};
};

class McpToolDispatcher {
 public:
  // Breakpoint access kinds and address spaces.
  static constexpr uint8_t kExecute = 1, kRead = 2, kWrite = 4, kAccess = 6;
  static constexpr uint8_t kLinear = 0, kPhysical = 1, kIoPorts = 2;

  static bool ParseBreakpointType(const nlohmann::json& arguments, uint8_t& kind,
                                  uint8_t& space, std::string& message);
  static bool ParseHexArgument(const nlohmann::json& arguments, const char* key,
                               uint32_t& value);
  static bool ParseBreakpointAddress(McpToolContext* context,
                                     const nlohmann::json& value, uint8_t space,
                                     uint32_t& address, std::string& message);
  static bool ParseByteList(const std::string& text, std::vector<uint8_t>& bytes);

  // Runs the tool `name` (as the caller wrote it) and fills `result`;
  // every refusal is an answer with a member `error`.
  static nlohmann::json& Execute(McpEndpoint* endpoint, nlohmann::json& result,
                                 const std::string& name,
                                 const nlohmann::json& arguments);
};

// The answer of a tool whose handler is not part of this build yet.
nlohmann::json mcp_tool_not_available(const std::string& name);

// Tools that the per-frame pump runs over several frames or through the
// media loader rather than through the dispatcher.
bool mcp_is_frame_driven_tool(const std::string& normalized_name);

// The machine's host input (null without a machine).
HostInput* mcp_host_input(McpToolContext* context);

// Copies the injected joystick state into the host input and merges it
// (low four button bits: first group, high four: second group).
void mcp_push_injected_joystick(McpToolContext* context, HostInput* input);

// Lets go of everything the tools hold: mouse buttons, the joystick state
// and every held PC key (released in ascending code order through
// `pc_key_up`).
void mcp_release_injected_input(McpToolContext* context, HostInput* input,
                                const std::function<void(int)>& pc_key_up);
