// Every place that opens a file by a name from outside (a symbol file from
// the command line, an MCP tool or GDB's monitor, a shader preset and the
// shaders its passes name, a trace log, a SoundFont, a CMOS file, an MCP
// resource) refuses at once what is not a regular file: a named pipe would
// block the main thread until a peer came, /dev/zero never ends, and a
// folder or a device is no file of the kind asked for. Each call runs in a
// child, so a call that blocks shows as a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/desktop_services.h"
#include "audio/midi_synth.h"
#include "common/child_call.h"
#include "front/config.h"
#include "debug/debug_symbols.h"
#include "front/emu.h"
#include "gdb/gdb_target.h"
#include "debug/debug_trace_logger.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_dispatch.h"
#include "render/shader_preset.h"

namespace {

class NamedFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_named_XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        log_quiet = true;
        config_init_paths_at((dir_ + "/").c_str());
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = false;
        config_emulator.StartPaused = true;
        ASSERT_TRUE(emu_power_on());
    }
    void TearDown() override {
        emu_destroy();
        log_quiet = false;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

void NoLine(const char*, bool, void*) {}

TEST_F(NamedFiles, WhatIsNotARegularFileIsRefusedAtOnce) {
    const std::string pipe = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir_ + "/folder";
    std::filesystem::create_directory(folder);
    // Each returns true when the name was refused.
    struct Opener {
        const char* what;
        std::function<bool(const std::string&)> refused;
    };
    const std::vector<Opener> openers = {
        {"symbol file", [](const std::string& p) { return debug_symbols_load_file(p.c_str(), nullptr) < 0; }},
        {"program symbols", [](const std::string& p) { return !debug_symbols_read_file(p.c_str(), NoLine, nullptr); }},
        {"symbols_load tool",
         [](const std::string& p) {
             McpToolContext tools;
             tools.core = emu_core;
             nlohmann::json result;
             tools.SymbolsLoad(result, p, false);
             return result.contains("error");
         }},
        {"GDB monitor symbols",
         [](const std::string& p) {
             GdbTarget target(emu_core, nullptr);
             return target.MonitorCommand(gdb_hex_encode("symbols " + p)) ==
                    gdb_hex_encode("unable to read " + p + "\n");
         }},
        {"shader preset",
         [](const std::string& p) {
             ShaderPreset preset;
             char error[256];
             return !shader_preset_load(p.c_str(), &preset, error, sizeof error);
         }},
        {"a shader pass's file",
         [](const std::string& p) {
             std::string source;
             char error[2048];
             return !shader_preset_read_file(p.c_str(), source, error);
         }},
        {"trace log", [](const std::string& p) { return !gui_debug_trace_logger_save_log(p.c_str()); }},
        {"SoundFont",
         [](const std::string& p) {
             SoundFontSynth synth;
             return !synth.Create(p.c_str());
         }},
        {"CMOS file", [](const std::string& p) { return emu_core->LoadCmosFile(p.c_str()) == 0; }},
        {"MCP resource",
         [](const std::string& p) {
             std::string text;
             return !McpEndpoint::ReadResourceFile(p, text);
         }},
    };
    for (const std::string& path : {pipe, std::string("/dev/zero"), folder}) {
        for (const Opener& o : openers) {
            SCOPED_TRACE(std::string(o.what) + " " + path);
            const std::optional<bool> refused = CallInChild([&] { return o.refused(path); });
            ASSERT_TRUE(refused.has_value()) << "blocked";
            EXPECT_TRUE(*refused) << "opened";
        }
    }
    // The pipe is still a pipe: a write opener neither replaced nor truncated it.
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
