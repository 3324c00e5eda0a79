/*
 * Fills the front's hook table with debugger functions, so that the front can call them through
 * pointers. Small adapters stand in where a hook needs two calls or a different signature.
 */
#include "debug/debug_front_hooks.h"

#include "debug/debug_symbols.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_profiler.h"
#include "debug/debug_settings.h"
#include "debug/debug_trace_logger.h"
#include "front/front_hooks.h"

namespace {

void BeforeDebugFrame() {
    gui_debug_profiler_update();
    // Frozen watches and queued memory edits are written before the frame runs.
    gui_debug_memory_update();
}

// Returns the number of symbols loaded, or -1 when the file could not be read, so 0 means a
// readable file that gave none. The generation is bumped only after a successful read, which lets
// views that compare it notice the new names.
int ReadProgramSymbols(const std::string& path, uint16_t load_segment, uint32_t base) {
    ProgramSymbolContext context;
    context.load_segment = load_segment;
    context.base = base;
    if (!debug_symbols_read_file(path.c_str(), debug_symbols_parse_program_line, &context)) return -1;
    debug_symbols_bump_generation();
    return context.loaded;
}

// Drops the result and the second argument of debug_symbols_load_file to fit the hook's shape.
void LoadSymbolFile(const char* path) { debug_symbols_load_file(path, nullptr); }

}  // namespace

void debug_install_front_hooks() {
    FrontDebuggerHooks hooks;
    hooks.before_debug_frame = BeforeDebugFrame;
    hooks.after_frame = gui_debug_trace_logger_update;
    hooks.trace_marker = gui_debug_trace_logger_push_marker;
    hooks.trace_shutdown = gui_debug_trace_logger_shutdown;
    hooks.save_settings = gui_debug_auto_save_settings;
    hooks.load_settings = gui_debug_auto_load_settings;
    hooks.clear_program_symbols = debug_symbols_clear_program;
    hooks.read_program_symbols = ReadProgramSymbols;
    hooks.clear_media_symbols = debug_symbols_clear;
    hooks.load_symbol_file = LoadSymbolFile;
    front_install_debugger_hooks(hooks);
}
