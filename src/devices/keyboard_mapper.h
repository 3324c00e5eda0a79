#pragma once
// The full-screen key-map editor: draws a PC keyboard into its own 640 x 400
// bitmap of palette indices, colours each PC key by how host keys reach it,
// and binds a lone host key press to the selected PC key. While it is open
// the key map presses nothing and the machine does not run.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/key_map.h"

struct MapperBitmap {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;

    void Create(int w, int h);
    void FillRect(int x, int y, int w, int h, uint8_t colour);
    void DrawFrame(int x, int y, int w, int h, uint8_t colour);
    // `tall` draws each 8x8 row twice (8x16 text).
    void DrawText(int x, int y, const std::string& text, uint8_t colour, bool tall, int advance);
    void DrawSmallText(int x, int y, const std::string& text, uint8_t colour);
    void DrawGlyphRows(int x, int y, const uint8_t* rows, int count, uint8_t colour);
    uint8_t At(int x, int y) const { return pixels[(size_t)y * width + x]; }

private:
    void Put(int x, int y, uint8_t colour) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[(size_t)y * width + x] = colour;
    }
};

class KeyboardMapper {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;
    static constexpr int kMaxButtons = 16;
    static constexpr const char* kArrow = " \x1A ";

    struct LayoutKey {
        uint8_t column, row, width, height;
        int32_t pc_key;
        const char* label;
    };
    struct HostButton {
        int32_t x, y, width, host_key;
    };

    KeyMap* key_map = nullptr;
    MapperBitmap bitmap;
    uint32_t palette[32] = {};
    uint8_t open = 0;
    std::string name;
    std::string mapper_hotkey_text = "Ctrl+F1";
    std::string mapping_hotkey_text = "Ctrl+F2";
    int32_t pointer_x = 320, pointer_y = 200;
    uint8_t previous_buttons = 0;
    int32_t selected_pc_key = 0;
    uint8_t host_down[KeyMap::kHostKeyCount] = {};
    int32_t down_count = 0;
    uint16_t last_host_key = 0;
    uint8_t single_press = 0;
    uint16_t shown_host_key = 0;
    uint8_t confirm_reset = 0;
    std::string status;
    uint8_t key_colours[256] = {};
    HostButton buttons[kMaxButtons] = {};
    int32_t button_count = 0;

    explicit KeyboardMapper(KeyMap* map = nullptr);

    void Open();
    void Close();
    void HandleHostKey(int host_key, bool down);
    void HandleClick(int x, int y);
    void ClearPcKey(int pc_key);
    void BindPcKey(int host_key);
    // The GUI's pointer and buttons for this frame (bit 0 left, bit 1 right):
    // a new left press clicks, a new right press over a key clears it.
    void Pointer(int x, int y, uint8_t mouse_buttons);
    // Draws the screen; with `argb` (640 x 400) converts it through the palette.
    void Render(uint32_t* argb);

    static const LayoutKey* Layout(int* count);
    static int PcKeyAt(int x, int y);
    static void KeyRect(const LayoutKey& key, int* x0, int* y0, int* x1, int* y1);
    static int KeyboardBottom();
    static std::string HostKeyText(int host_key);
    static std::string PcKeyLabel(int pc_key);
    static std::string BindingText(const KeyMap::Binding& binding);
    std::string HostKeysText(int pc_key) const;

private:
    KeyMap::Binding Effective(int host_key) const;
    int EffectiveLayer(int host_key) const;
    void DrawTitleBar();
    void DrawKeys();
    void DrawLegend(int bottom);
    void DrawInfo(int bottom);
    void DrawHostKeyButtons(int y);
    void DrawButtons();
    void DrawPointer();
};
