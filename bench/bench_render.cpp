// The renderer's cost per displayed frame on Mesa's software rasteriser: a
// 640 x 400 frame shown at 1920 x 1080, plain and through the bundled CRT
// preset, timed to glFinish; the CPU side of a chain run on its own; and a
// displayed frame that skips the chain.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "render/ogl_renderer.h"
#include "render/ogl_shader_chain.h"
#include "render/shader_preset.h"

namespace {

std::vector<uint32_t> g_frame(640 * 400);
uint64_t g_counter = 0;

// The frame as the front would hand it over, with the settings as they stand.
void Render(bool new_frame) {
    RenderFrame f;
    f.video.screen_width = f.video.display_width = f.width = f.pitch = 640;
    f.video.screen_height = f.video.display_height = f.height = 400;
    f.video.frame_period_ms = 1000.0f / 70.0f;
    f.pixels = g_frame.data();
    f.serial = g_counter;
    ogl_renderer_render(f, config_render_settings(), new_frame);
}

// Opens the window and the renderer with the given preset (none: plain).
bool Start(benchmark::State& state, const char* preset_name) {
    std::string error;
    if (!gl_window_open(&error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    for (size_t i = 0; i < g_frame.size(); ++i) g_frame[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    config_video = ConfigVideo();
    ogl_renderer_set_final_viewport(1920, 1080, 1.0f);
    ogl_renderer_set_display_size(1920, 1080, 1.0f, 1.0f);
    if (!ogl_renderer_init(config_render_presets())) {
        state.SkipWithError("renderer start-up failed");
        return false;
    }
    if (preset_name) {
        shader_preset_catalog_reset();
        shader_preset_scan_catalog_roots(nullptr, nullptr, KORVANE_SOURCE_DIR);
        const ShaderPresetCatalog& c = shader_preset_catalog();
        bool loaded = false;
        for (int i = 0; i < c.count && !loaded; ++i)
            if (std::string(c.entries[i].name) == preset_name) loaded = ogl_shader_chain_load_preset(c.entries[i].path);
        if (!loaded) {
            state.SkipWithError("preset not found");
            return false;
        }
        config_video.ShaderMode = 1;
    }
    // Targets and history are made on the first runs.
    for (int i = 0; i < 3; ++i) {
        ++g_counter;
        Render(true);
    }
    glFinish();
    return true;
}

void Stop() {
    ogl_renderer_destroy();
    config_video = ConfigVideo();
}

void BM_RenderPlain(benchmark::State& state) {
    if (!Start(state, nullptr)) return;
    for (auto _ : state) {
        ++g_counter;
        Render(true);
        glFinish();
    }
    Stop();
}
BENCHMARK(BM_RenderPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderCrtPreset(benchmark::State& state) {
    if (!Start(state, "CRT")) return;
    for (auto _ : state) {
        ++g_counter;
        Render(true);
        glFinish();
    }
    Stop();
}
BENCHMARK(BM_RenderCrtPreset)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU side of a chain run on its own: binding every pass's textures and
// setting its uniforms for the CRT preset, without drawing.
void BM_ChainBindsAndUniforms(benchmark::State& state) {
    if (!Start(state, "CRT")) return;
    const ShaderPreset* preset = ogl_shader_chain_preset();
    ShaderPassSizes sizes{640, 400, 640, 400, 1920, 1080, 1920, 1080, 1.6f, 1.0f, {0.1f, 0.1f, 0.1f}};
    for (auto _ : state) {
        for (int p = 0; p < preset->pass_count; ++p) {
            ogl_shader_chain_bind_pass_textures(p, ogl_shader_chain_output_texture());
            glUseProgram(ogl_shader_chain_pass_program(p));
            ogl_shader_chain_set_pass_uniforms(p, sizes);
        }
        glUseProgram(0);
    }
    glFinish();
    Stop();
}
BENCHMARK(BM_ChainBindsAndUniforms)->Unit(benchmark::kMicrosecond);

// A displayed frame without a new emulated frame: the chain is skipped.
void BM_SkippedRun(benchmark::State& state) {
    if (!Start(state, "CRT")) return;
    uint64_t draws = ogl_renderer_draw_count();
    for (auto _ : state) Render(false);
    glFinish();
    state.counters["draws"] = (double)(ogl_renderer_draw_count() - draws);
    Stop();
}
BENCHMARK(BM_SkippedRun)->Unit(benchmark::kMicrosecond);

}  // namespace
