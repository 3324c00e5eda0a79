#pragma once
// Hands the front the debugger services it calls at its own times (the
// per-frame updates, trace marks, the debug-settings file, program symbols).
// The application installs them at start-up, before the front starts.

void debug_install_front_hooks();
