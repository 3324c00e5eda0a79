#pragma once
// The start shared by the benchmarks that run the whole front: its settings
// in a scratch folder made once per process (so the user's are never
// touched), quiet logs, the front initialised without audio or debugger.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "front/config.h"
#include "front/emu.h"
#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"
#include "base/log.h"

// `folder_out` gets the scratch folder, with its trailing separator.
inline bool StartFrontInScratch(benchmark::State& state, const char* name, std::string* folder_out = nullptr) {
    static std::string folder;
    if (folder.empty()) {
        std::string pattern = std::string("/tmp/korvane_bench_") + name + "_XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (!made) {
            state.SkipWithError("no scratch folder");
            return false;
        }
        folder = std::string(made) + "/";
    }
    if (folder_out) *folder_out = folder;
    log_quiet = true;
    config_init_paths_at(folder.c_str());
    mcp_install_front_hooks();
    gdb_install_front_hooks();
    if (!emu_init()) {
        state.SkipWithError("emu_init failed");
        return false;
    }
    emu_audio_enabled = false;
    config_debug.Debug = false;
    return true;
}
