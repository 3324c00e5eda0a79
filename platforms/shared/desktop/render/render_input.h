#pragma once
// What the renderer is handed for each displayed frame: the emulated picture
// with its timing, and the settings that choose how it is shown. The front
// fills both; the renderer keeps no link to where they came from.

#include <cstdint>
#include <string>

class IniFile;

// The adapter, as the shader presets see it: the machine's video card row
// (the value a preset reads, so the numbers stay).
enum class VideoSystem : int32_t { kCga = 0, kEga = 1, kVga = 2, kGd5428Isa = 3, kGd5428VlBus = 4, kGd5446Pci = 5 };
// What the adapter scans out now (the value a preset reads).
enum class VideoPicture : int32_t { kText = 0, kGraphics = 1 };

// The running machine's picture and timing, as the shader presets see them.
struct EmuVideoInfo {
    int32_t screen_width = 0;
    int32_t screen_height = 0;
    int32_t display_width = 0;
    int32_t display_height = 0;
    float frame_period_ms = 0.0f;
    int32_t sample_rate = 0;
    bool paused = false;  // the machine is paused
    // The picture's timing and the adapter, as the shader presets see them.
    float pixel_clock_mhz = 0.0f;
    float line_rate_khz = 0.0f;
    int32_t source_lines = 0;
    uint8_t border_red = 0, border_green = 0, border_blue = 0;
    bool border_valid = false;
    VideoSystem system_type = VideoSystem::kCga;
    VideoPicture video_mode = VideoPicture::kText;
    bool composite = false;
};

// The six monitor knobs, in the units of the settings.
struct MonitorSettings {
    int brightness = 0;
    int contrast = 100;
    int saturation = 100;
    int hue = 0;
    int temperature = 6500;
    int gamma = 100;
};

// The selected save-state slot's picture, shown as its preview. It is
// uploaded again when the slot or the generation changes.
struct RenderSlotPreview {
    int slot = -1;            // -1: no slot selected
    uint32_t generation = 0;  // moves whenever any slot's picture changes
    const uint32_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
};

// A debugger viewer's picture (0xAARRGGBB, rows of `width` pixels, at most
// 1024 x 1024). It is uploaded again only when `copies` moves.
struct RenderViewerImage {
    uint32_t copies = 0;
    const uint32_t* pixels = nullptr;  // null: none
    uint32_t width = 0, height = 0;
};

// One emulated picture.
struct RenderFrame {
    const uint32_t* pixels = nullptr;  // 0x00RRGGBB; null when there is none
    int width = 0, height = 0;         // the picture, in pixels
    int pitch = 0;                     // pixels per row of `pixels`
    // Counts emulated frames; how far it moved since the last chain run tells
    // the presets' frame history how many frames went by.
    uint64_t serial = 0;
    bool rewinding = false;
    EmuVideoInfo video;  // sizes as the front reports them, and the timing
    RenderSlotPreview preview;
    RenderViewerImage voodoo;  // the Voodoo Buffers window's picture
    // The picture as RGBA bytes, for a capture when neither the shader chain
    // nor the monitor controls drew it; null when the front has none.
    uint8_t* (*rgba)(int width, int height) = nullptr;
};

// How the picture is shown.
struct RenderSettings {
    bool shaders = false;   // the shader chain is chosen
    bool debugger = false;  // the debugger is on: the picture is shown plain
    MonitorSettings monitor;
    float background[3] = {0.0f, 0.0f, 0.0f};  // the window's clear colour
};

// Where the chosen preset and each preset's variant and values are kept:
// the preset operations read and write these, and nothing else.
struct RenderPresetStore {
    int* shader_mode = nullptr;          // 1 while a preset is chosen
    std::string* preset_file = nullptr;  // the chosen preset's file name
    IniFile* ini = nullptr;              // one section per preset
};
