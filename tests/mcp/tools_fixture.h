#pragma once
// A powered machine behind the emulator front with its MCP server, driven
// the way the program drives it: calls go onto the server's request queue,
// the per-frame pump (mcp_update, or a whole emu_update) runs them, and the
// answers are taken from the result queue.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/desktop_services.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "video/video_card.h"

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_tools_XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        log_quiet = true;
        config_init_paths_at((dir_ + "/").c_str());
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = false;
        config_debug.Debug = false;
        config_emulator.StartPaused = false;
        ASSERT_NE(mcp_server_module().server, nullptr);
        if (!default_disk_) config_harddisk.Default = 3;
        if (power_on_) {
            ASSERT_TRUE(emu_power_on());
        }
    }
    void TearDown() override {
        emu_destroy();
        log_quiet = false;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Queues one call; the next pump runs it.
    void Queue(const std::string& name, const nlohmann::json& arguments, int id = 1) {
        McpToolCall* call = new McpToolCall();
        call->id = id;
        call->name = name;
        call->arguments = arguments;
        ASSERT_TRUE(mcp_server_module().server->request_queue.TryPush(call));
    }
    // The next answer on the result queue, or null when none is there.
    nlohmann::json TakeAnswer() {
        if (mcp_server_module().server->result_queue.Size() == 0) return nlohmann::json();
        McpToolResult* r = mcp_server_module().server->result_queue.WaitPop();
        nlohmann::json out = r->result;
        last_is_error_ = r->is_error;
        last_is_image_ = r->image;
        last_id_ = r->id;
        delete r;
        mcp_server_module().server->request_queue.AnswerSent();
        return out;
    }
    // Queues a call, pumps once without running a frame, and returns its answer.
    nlohmann::json Call(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
        Queue(name, arguments);
        mcp_update();
        return TakeAnswer();
    }
    // Runs a call that is answered after the media job, the way the shell's
    // loop takes a finished job between frames.
    nlohmann::json CallAfterLoad(const std::string& name, const nlohmann::json& args) {
        Queue(name, args);
        mcp_update();
        nlohmann::json first = TakeAnswer();
        if (!first.is_null()) return first;
        for (int i = 0; i < 4000 && emu_media_loading.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emu_media_job_finish();
        mcp_update();
        return TakeAnswer();
    }
    // Runs whole front updates (pump + frame) until an answer arrives.
    nlohmann::json RunUntilAnswer(int max_updates) {
        for (int i = 0; i < max_updates; ++i) {
            emu_update();
            nlohmann::json a = TakeAnswer();
            if (!a.is_null()) return a;
        }
        return nlohmann::json();
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    bool power_on_ = true;
    bool default_disk_ = true;  // false: power-on attaches no hard disk
    bool last_is_error_ = false;
    bool last_is_image_ = false;  // the last answer goes out as an image
    nlohmann::json last_id_;
};

// A machine without media: power-on attaches no default hard disk.
class NoMediaTest : public ToolsTest {
protected:
    NoMediaTest() { default_disk_ = false; }
};

// An 80 x 25 colour text page as the BIOS sets it up: 16-line characters,
// word mode, row pitch 40 words.
inline void SetTextMode(VideoCard& v, uint32_t start) {
    v.signal = 1;
    v.gfx_regs[6] = 0x0E;
    v.attr_regs[0x10] = 0x0C;
    v.crtc_regs[0x01] = 0x4F;
    v.crtc_regs[0x09] = 0x0F;
    v.crtc_regs[0x0A] = 0x0D;
    v.crtc_regs[0x0B] = 0x0E;
    v.crtc_regs[0x0C] = static_cast<uint8_t>(start >> 8);
    v.crtc_regs[0x0D] = static_cast<uint8_t>(start);
    v.crtc_regs[0x13] = 0x28;
    v.crtc_regs[0x14] = 0x1F;
    v.crtc_regs[0x17] = 0xA3;
    v.crtc_regs[0x1B] = 0;
    v.display_lines = 400;
}
