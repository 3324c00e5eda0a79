#pragma once
// The servers the application installs above the front at start-up, installed
// the same way for tests that start the front themselves.

#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"

inline void InstallDesktopServices() {
    mcp_install_front_hooks();
    gdb_install_front_hooks();
}
