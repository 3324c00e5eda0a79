/*
 * Keeps one copy of each installed set of function pointers and forwards calls through it, testing
 * the pointer first, so a call made before installation yields a default status or false, or does
 * nothing.
 */
#include "debug/debug_servers.h"

namespace {
DebugMcpControl mcp_control;
DebugGdbControl gdb_control;
bool (*dialog_opener)(DebugDialog) = nullptr;
}  // namespace

void debug_install_dialog_opener(bool (*open)(DebugDialog dialog)) { dialog_opener = open; }
bool debug_open_dialog(DebugDialog dialog) { return dialog_opener != nullptr && dialog_opener(dialog); }

// The struct is copied whole, so the caller's may be a temporary; installing a default-constructed
// one detaches the server again.
void debug_install_mcp_control(const DebugMcpControl& control) { mcp_control = control; }
void debug_install_gdb_control(const DebugGdbControl& control) { gdb_control = control; }

DebugMcpStatus debug_mcp_status() { return mcp_control.status ? mcp_control.status() : DebugMcpStatus(); }
bool debug_mcp_start_http(const std::string& address, int32_t port) {
    return mcp_control.start_http && mcp_control.start_http(address, port);
}
void debug_mcp_stop() {
    if (mcp_control.stop) mcp_control.stop();
}

DebugGdbStatus debug_gdb_status() { return gdb_control.status ? gdb_control.status() : DebugGdbStatus(); }
bool debug_gdb_start(uint16_t port) { return gdb_control.start && gdb_control.start(port); }
void debug_gdb_stop() {
    if (gdb_control.stop) gdb_control.stop();
}
