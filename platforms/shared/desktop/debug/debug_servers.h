#pragma once
// The MCP and GDB servers as the menus, the status row and the debugger's
// program window show and steer them. The servers sit above the debugger's
// services: each installs its part here with its front hooks at start-up.
// Without it a server reads as absent and stopped, and does not start.

#include <cstdint>
#include <string>

struct DebugMcpStatus {
    bool present = false;       // the server exists (it lives with the machine)
    bool has_endpoint = false;  // a transport is set up
    bool ready = false;         // running, its transport ready for clients
    bool http = false;          // the transport is HTTP, else standard input and output
    std::string http_address;
    int32_t http_port = 0;
};

struct DebugGdbStatus {
    bool running = false;
    bool connected = false;
    uint16_t port = 0;
};

struct DebugMcpControl {
    DebugMcpStatus (*status)() = nullptr;
    // Starts the HTTP transport on that address and port; true when it
    // listens, else the server is left stopped.
    bool (*start_http)(const std::string& address, int32_t port) = nullptr;
    void (*stop)() = nullptr;
};

struct DebugGdbControl {
    DebugGdbStatus (*status)() = nullptr;
    bool (*start)(uint16_t port) = nullptr;
    void (*stop)() = nullptr;
};

// The file dialogs the debugger's services ask the GUI for; the GUI installs
// the opener at start-up (without one nothing opens).
enum class DebugDialog { kSaveSettings, kLoadSettings };
void debug_install_dialog_opener(bool (*open)(DebugDialog dialog));
bool debug_open_dialog(DebugDialog dialog);

void debug_install_mcp_control(const DebugMcpControl& control);
void debug_install_gdb_control(const DebugGdbControl& control);

DebugMcpStatus debug_mcp_status();
bool debug_mcp_start_http(const std::string& address, int32_t port);
void debug_mcp_stop();
DebugGdbStatus debug_gdb_status();
bool debug_gdb_start(uint16_t port);
void debug_gdb_stop();
