#pragma once
// The servers and services the application installs above the front at
// start-up, installed the same way for tests that start the front themselves.

#include "app/application_front_hooks.h"
#include "debug/debug_front_hooks.h"
#include "gdb/gdb_target.h"
#include "gui/gui.h"
#include "mcp/mcp_server.h"

inline void InstallDesktopServices() {
    application_install_front_hooks();
    application_install_gui_hooks();
    debug_install_front_hooks();
    gui_install_front_hooks();
    mcp_install_front_hooks();
    gdb_install_front_hooks();
}
