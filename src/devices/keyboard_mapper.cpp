/*
 * Draws an on-screen keyboard and lets the user bind host keys to emulated PC keys with the mouse
 * and keyboard. Open suspends the KeyMap and picks the layer to edit, and Close undoes this. In
 * between, Pointer and HandleHostKey change the selection and the bindings, and Render repaints
 * the whole picture from that state into an indexed bitmap and converts it to ARGB. Input and
 * drawing share fixed pixel positions, and the click areas of the host key buttons are the ones
 * the last Render stored, so a frame has to be drawn before those buttons can be hit.
 */
#include "devices/keyboard_mapper.h"

#include <cstdio>
#include <cstring>

#include "base/embedded_files.h"

namespace {

// The code page 437 8x8 character set the build embeds (the CGA's); blank
// glyphs when the program carries none.
const uint8_t* Font8() {
    // The lambda runs once, on first use. A file of another size than 2048 bytes counts as absent,
    // so callers can index 8 bytes for every character code from 0 to 255 without a null or length
    // check.
    static const uint8_t* font = [] {
        static const uint8_t kBlank[256 * 8] = {};
        const EmbeddedFile* f = FindEmbeddedFile("fonts/cga-font8.bin");
        return (f && f->size == sizeof(kBlank)) ? f->data : kBlank;
    }();
    return font;
}

// Opaque ARGB colours; the drawing code passes indices into this table. Index 0 is the background
// that Render fills with, and 2, 6, 7, 8 and 9 are the key states that DrawLegend explains, so
// reordering entries changes those meanings.
constexpr uint32_t kPalette[17] = {
    0xFF161A26, 0xFF0A0C14, 0xFF545A6C, 0xFF08080C, 0xFFECECF0, 0xFF8C92A2, 0xFF285CC4, 0xFFB22C2C, 0xFFE4C428,
    0xFF34A84C, 0xFFFFFFFF, 0xFF101010, 0xFF3E4458, 0xFFFAC448, 0xFF1E848C, 0xFF000000, 0xFF7448A8,
};

using K = KeyboardMapper::LayoutKey;
// Fields are column, row, width, height, PC key code and label. Positions are in quarters of a
// key: a normal key is 4 by 4, and Tab with width 6 is one and a half keys wide. Codes with bit 7
// set tell apart keys that share a low code, such as Enter 0x1C and keypad Enter 0x9C. A newline
// splits a label into two lines, and \x18 to \x1B are the arrow glyphs of code page 437.
constexpr K kLayout[] = {
    // row 0
    {0, 0, 4, 4, 0x01, "Esc"},
    {8, 0, 4, 4, 0x3B, "F1"},
    {12, 0, 4, 4, 0x3C, "F2"},
    {16, 0, 4, 4, 0x3D, "F3"},
    {20, 0, 4, 4, 0x3E, "F4"},
    {26, 0, 4, 4, 0x3F, "F5"},
    {30, 0, 4, 4, 0x40, "F6"},
    {34, 0, 4, 4, 0x41, "F7"},
    {38, 0, 4, 4, 0x42, "F8"},
    {44, 0, 4, 4, 0x43, "F9"},
    {48, 0, 4, 4, 0x44, "F10"},
    {52, 0, 4, 4, 0x57, "F11"},
    {56, 0, 4, 4, 0x58, "F12"},
    {61, 0, 4, 4, 0xB7, "Prt\nScr"},
    {65, 0, 4, 4, 0x46, "Scr\nLck"},
    {69, 0, 4, 4, 0xC5, "Pau"},
    // row 6
    {0, 6, 4, 4, 0x29, "`"},
    {4, 6, 4, 4, 0x02, "1"},
    {8, 6, 4, 4, 0x03, "2"},
    {12, 6, 4, 4, 0x04, "3"},
    {16, 6, 4, 4, 0x05, "4"},
    {20, 6, 4, 4, 0x06, "5"},
    {24, 6, 4, 4, 0x07, "6"},
    {28, 6, 4, 4, 0x08, "7"},
    {32, 6, 4, 4, 0x09, "8"},
    {36, 6, 4, 4, 0x0A, "9"},
    {40, 6, 4, 4, 0x0B, "0"},
    {44, 6, 4, 4, 0x0C, "-"},
    {48, 6, 4, 4, 0x0D, "="},
    {52, 6, 8, 4, 0x0E, "Bksp"},
    {61, 6, 4, 4, 0xD2, "Ins"},
    {65, 6, 4, 4, 0xC7, "Hom"},
    {69, 6, 4, 4, 0xC9, "Pg\nUp"},
    {74, 6, 4, 4, 0x45, "Num\nLck"},
    {78, 6, 4, 4, 0xB5, "/"},
    {82, 6, 4, 4, 0x37, "*"},
    {86, 6, 4, 4, 0x4A, "-"},
    // row 10
    {0, 10, 6, 4, 0x0F, "Tab"},
    {6, 10, 4, 4, 0x10, "Q"},
    {10, 10, 4, 4, 0x11, "W"},
    {14, 10, 4, 4, 0x12, "E"},
    {18, 10, 4, 4, 0x13, "R"},
    {22, 10, 4, 4, 0x14, "T"},
    {26, 10, 4, 4, 0x15, "Y"},
    {30, 10, 4, 4, 0x16, "U"},
    {34, 10, 4, 4, 0x17, "I"},
    {38, 10, 4, 4, 0x18, "O"},
    {42, 10, 4, 4, 0x19, "P"},
    {46, 10, 4, 4, 0x1A, "["},
    {50, 10, 4, 4, 0x1B, "]"},
    {54, 10, 6, 4, 0x2B, "\\"},
    {61, 10, 4, 4, 0xD3, "Del"},
    {65, 10, 4, 4, 0xCF, "End"},
    {69, 10, 4, 4, 0xD1, "Pg\nDn"},
    {74, 10, 4, 4, 0x47, "7"},
    {78, 10, 4, 4, 0x48, "8"},
    {82, 10, 4, 4, 0x49, "9"},
    {86, 10, 4, 8, 0x4E, "+"},
    // row 14
    {0, 14, 7, 4, 0x3A, "Caps"},
    {7, 14, 4, 4, 0x1E, "A"},
    {11, 14, 4, 4, 0x1F, "S"},
    {15, 14, 4, 4, 0x20, "D"},
    {19, 14, 4, 4, 0x21, "F"},
    {23, 14, 4, 4, 0x22, "G"},
    {27, 14, 4, 4, 0x23, "H"},
    {31, 14, 4, 4, 0x24, "J"},
    {35, 14, 4, 4, 0x25, "K"},
    {39, 14, 4, 4, 0x26, "L"},
    {43, 14, 4, 4, 0x27, ";"},
    {47, 14, 4, 4, 0x28, "'"},
    {51, 14, 9, 4, 0x1C, "Enter"},
    {74, 14, 4, 4, 0x4B, "4"},
    {78, 14, 4, 4, 0x4C, "5"},
    {82, 14, 4, 4, 0x4D, "6"},
    // row 18
    {0, 18, 5, 4, 0x2A, "Shf"},
    {5, 18, 4, 4, 0x56, "<>"},
    {9, 18, 4, 4, 0x2C, "Z"},
    {13, 18, 4, 4, 0x2D, "X"},
    {17, 18, 4, 4, 0x2E, "C"},
    {21, 18, 4, 4, 0x2F, "V"},
    {25, 18, 4, 4, 0x30, "B"},
    {29, 18, 4, 4, 0x31, "N"},
    {33, 18, 4, 4, 0x32, "M"},
    {37, 18, 4, 4, 0x33, ","},
    {41, 18, 4, 4, 0x34, "."},
    {45, 18, 4, 4, 0x35, "/"},
    {49, 18, 11, 4, 0x36, "Shift"},
    {65, 18, 4, 4, 0xC8, "\x18"},
    {74, 18, 4, 4, 0x4F, "1"},
    {78, 18, 4, 4, 0x50, "2"},
    {82, 18, 4, 4, 0x51, "3"},
    {86, 18, 4, 8, 0x9C, "Ent"},
    // row 22
    {0, 22, 5, 4, 0x1D, "Ctl"},
    {5, 22, 5, 4, 0xDB, "Win"},
    {10, 22, 5, 4, 0x38, "Alt"},
    {15, 22, 25, 4, 0x39, "Space"},
    {40, 22, 5, 4, 0xB8, "Alt"},
    {45, 22, 5, 4, 0xDC, "Win"},
    {50, 22, 5, 4, 0xDD, "Mnu"},
    {55, 22, 5, 4, 0x9D, "Ctl"},
    {61, 22, 4, 4, 0xCB, "\x1B"},
    {65, 22, 4, 4, 0xD0, "\x19"},
    {69, 22, 4, 4, 0xCD, "\x1A"},
    {74, 22, 8, 4, 0x52, "0"},
    {82, 22, 4, 4, 0x53, "."},
};
constexpr int kLayoutCount = sizeof kLayout / sizeof kLayout[0];
static_assert(kLayoutCount == 105);

struct Label {
    const char* name;
    const char* label;
};
// Labels that are not the name with a capital letter.
constexpr Label kLabels[] = {
    {"return", "Enter"},
    {"escape", "Esc"},
    {"minus", "-"},
    {"equals", "="},
    {"left_bracket", "["},
    {"right_bracket", "]"},
    {"backslash", "\\"},
    {"non_us_hash", "# (ISO)"},
    {"semicolon", ";"},
    {"apostrophe", "'"},
    {"grave", "`"},
    {"comma", ","},
    {"period", "."},
    {"slash", "/"},
    {"caps_lock", "Caps Lock"},
    {"print_screen", "Print Screen"},
    {"scroll_lock", "Scroll Lock"},
    {"page_up", "Page Up"},
    {"page_down", "Page Down"},
    {"num_lock", "Num Lock"},
    {"kp_divide", "Keypad /"},
    {"kp_multiply", "Keypad *"},
    {"kp_minus", "Keypad -"},
    {"kp_plus", "Keypad +"},
    {"kp_enter", "Keypad Enter"},
    {"kp_period", "Keypad ."},
    {"kp_equals", "Keypad ="},
    {"kp_comma", "Keypad ,"},
    {"kp_00", "Keypad 00"},
    {"kp_000", "Keypad 000"},
    {"non_us_backslash", "\\ (ISO)"},
    {"sysreq", "SysRq"},
    {"sysrq", "SysRq"},
    {"left_ctrl", "Left Ctrl"},
    {"left_shift", "Left Shift"},
    {"left_alt", "Left Alt"},
    {"left_gui", "Left Win"},
    {"right_ctrl", "Right Ctrl"},
    {"right_shift", "Right Shift"},
    {"right_alt", "Right Alt"},
    {"right_gui", "Right Win"},
};

// The table is searched before the prefixes, so "kp_plus" becomes "Keypad +" and not "Keypad
// plus", while "kp_7" falls through to "Keypad 7". A name that already equals a label comes back
// unchanged. Other names just get a capital first letter, as in "f1" to "F1"; an empty name stays
// empty.
std::string LabelOfName(const std::string& name) {
    for (const Label& l : kLabels)
        if (name == l.label || name == l.name) return l.label;
    if (name.rfind("kp_", 0) == 0) return "Keypad " + name.substr(3);
    if (name.rfind("international", 0) == 0) return "Intl " + name.substr(13);
    if (name.rfind("lang", 0) == 0) return "Lang " + name.substr(4);
    std::string text = name;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = (char)(text[0] - 'a' + 'A');
    return text;
}

// X is the black outline, a dot the white inside, and a space leaves the picture below visible.
// The longest row has 11 characters, so 12 columns leave room for the terminating zero that
// DrawPointer stops at.
const uint8_t kPointer[17][12] = {
    "X",          "XX",          "X.X",     "X..X",     "X...X",    "X....X",    "X.....X",   "X......X", "X.......X",
    "X........X", "X.....XXXXX", "X..X..X", "X.X X..X", "XX  X..X", "X    X..X", "     X..X", "      XX",
};

// The second bound keeps the loop inside the keys array even if count is larger than it.
bool Contains(const KeyMap::Binding& b, int key) {
    for (int i = 0; i < b.count && i < KeyMap::kMaxKeys; ++i)
        if (b.keys[i] == key) return true;
    return false;
}

int TextWidth(const std::string& text) { return (int)text.size() * 8; }

}  // namespace

// ---------------------------------------------------------------------------
// The bitmap

void MapperBitmap::Create(int w, int h) {
    width = w;
    height = h;
    pixels.assign((size_t)w * h, 0);
}

void MapperBitmap::FillRect(int x, int y, int w, int h, uint8_t colour) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) Put(x + i, y + j, colour);
}

void MapperBitmap::DrawFrame(int x, int y, int w, int h, uint8_t colour) {
    if (w <= 0 || h <= 0) return;
    for (int i = 0; i < w; ++i) {
        Put(x + i, y, colour);
        Put(x + i, y + h - 1, colour);
    }
    for (int j = 0; j < h; ++j) {
        Put(x, y + j, colour);
        Put(x + w - 1, y + j, colour);
    }
}

// Bit 7 is the leftmost pixel. Clear bits are skipped rather than painted, so text keeps the
// background it is drawn on.
void MapperBitmap::DrawGlyphRows(int x, int y, const uint8_t* rows, int count, uint8_t colour) {
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < 8; ++i)
            if (rows[j] & (0x80 >> i)) Put(x + i, y + j, colour);
}

void MapperBitmap::DrawText(int x, int y, const std::string& text, uint8_t colour, bool tall, int advance) {
    const uint8_t* font = Font8();
    // The unsigned type matters: with a signed char, codes from 0x80 up would give a negative
    // offset into the font.
    for (unsigned char c : text) {
        const uint8_t* glyph = font + c * 8;
        if (tall) {
            // The 8x16 face is the 8x8 one with every row drawn twice.
            uint8_t rows[16];
            for (int j = 0; j < 16; ++j) rows[j] = glyph[j / 2];
            DrawGlyphRows(x, y, rows, 16, colour);
        } else {
            DrawGlyphRows(x, y, glyph, 8, colour);
        }
        // Glyphs are 8 pixels wide whatever the advance. With the advance of 7 that function keys
        // use, a glyph starts on the last column of the one before it.
        x += advance;
    }
}

void MapperBitmap::DrawSmallText(int x, int y, const std::string& text, uint8_t colour) {
    // 4x6 from the 8x8 face: every other column, rows 0-2 and 4-6.
    static const int kRows[6] = {0, 1, 2, 4, 5, 6};
    const uint8_t* font = Font8();
    for (unsigned char c : text) {
        // Skipped characters do not move x, so they leave no gap.
        if (c >= 0x80) continue;
        const uint8_t* glyph = font + c * 8;
        for (int j = 0; j < 6; ++j) {
            uint8_t row = glyph[kRows[j]];
            // The mask covers two neighbouring columns, and a lit pixel in either one lights the
            // output pixel. A row of 0x66 (01 10 01 10) therefore gives four lit pixels.
            for (int i = 0; i < 4; ++i)
                if (row & (0xC0 >> (i * 2))) Put(x + i, y + j, colour);
        }
        x += 5;
    }
}

// ---------------------------------------------------------------------------
// Names and layout

const KeyboardMapper::LayoutKey* KeyboardMapper::Layout(int* count) {
    if (count) *count = kLayoutCount;
    return kLayout;
}

// A key unit is 26 by 22 pixels, and the offsets 27 and 25 (30 and 28 vertically) leave a 2-pixel
// gap between neighbours. Esc at column 0, row 0 covers x 27 to 51 and y 30 to 50, with the right
// and bottom edges excluded. Multiplying before dividing by 4 keeps the half-key offsets.
void KeyboardMapper::KeyRect(const LayoutKey& key, int* x0, int* y0, int* x1, int* y1) {
    *x0 = key.column * 26 / 4 + 27;
    *x1 = (key.column + key.width) * 26 / 4 + 25;
    *y0 = key.row * 22 / 4 + 30;
    *y1 = (key.row + key.height) * 22 / 4 + 28;
}

// Returns an index into kLayout, not a PC key code; callers read pc_key from the entry. Points in
// the gaps between keys give -1.
int KeyboardMapper::PcKeyAt(int x, int y) {
    for (int i = 0; i < kLayoutCount; ++i) {
        int x0, y0, x1, y1;
        KeyRect(kLayout[i], &x0, &y0, &x1, &y1);
        if (x >= x0 && x < x1 && y >= y0 && y < y1) return i;
    }
    return -1;
}

// With the present layout this is 171: the last row ends at 26 quarters, 26 * 22 / 4 + 28. The
// legend and info lines are placed relative to it, but the bottom buttons and the line at y 344
// are fixed, so a taller layout would run into them.
int KeyboardMapper::KeyboardBottom() {
    int bottom = 30;
    for (const LayoutKey& k : kLayout) {
        int x0, y0, x1, y1;
        KeyRect(k, &x0, &y0, &x1, &y1);
        if (y1 > bottom) bottom = y1;
    }
    return bottom;
}

// Host keys without a name show their code in hex. The mask limits it to four digits, so the text
// fits the buffer.
std::string KeyboardMapper::HostKeyText(int host_key) {
    const char* name = KeyMap::HostKeyName(host_key);
    if (name) return LabelOfName(name);
    char text[16];
    std::snprintf(text, sizeof text, "Key %02Xh", host_key & 0xFFFF);
    return text;
}

std::string KeyboardMapper::PcKeyLabel(int pc_key) {
    if (!KeyMap::IsPcKey(pc_key)) return "?";
    return LabelOfName(KeyMap::PcKeyName(pc_key));
}

std::string KeyboardMapper::BindingText(const KeyMap::Binding& binding) {
    if (binding.count == 0) return "nothing";
    std::string text;
    for (int i = 0; i < binding.count && i < KeyMap::kMaxKeys; ++i) {
        if (i) text += " + ";
        text += PcKeyLabel(binding.keys[i]);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Editing

KeyboardMapper::KeyboardMapper(KeyMap* map) : key_map(map) {
    bitmap.Create(kWidth, kHeight);
    std::memcpy(palette, kPalette, sizeof kPalette);
}

KeyMap::Binding KeyboardMapper::Effective(int host_key) const {
    return key_map ? key_map->BindingFrom(key_map->top_layer, host_key) : KeyMap::Binding();
}

// Layers are searched from top_layer down, and the first one with an entry wins; 0 means the
// built-in binding applies. A host key set in layers 1 and 3 gives 3 while editing this game, but
// 1 while editing all games, because layers above top_layer are ignored. The host key must be
// within range, as it is not checked here.
int KeyboardMapper::EffectiveLayer(int host_key) const {
    if (!key_map) return 0;
    for (int layer = key_map->top_layer; layer >= 1; --layer)
        if (key_map->layers[layer][host_key].set) return layer;
    return 0;
}

void KeyboardMapper::Open() {
    if (open) return;
    open = 1;
    // 255 marks that no button state is known yet, so a mouse button already held when the window
    // opens does not count as a click.
    previous_buttons = 255;
    selected_pc_key = 0;
    std::memset(host_down, 0, sizeof host_down);
    down_count = 0;
    single_press = 0;
    shown_host_key = 0;
    confirm_reset = 0;
    status.clear();
    button_count = 0;
    if (!key_map) return;
    // Without a game name there is nothing to edit per game, so editing starts in the all-games
    // layer 1; otherwise in the user layer 3.
    key_map->top_layer = name.empty() ? 1 : 3;
    // Held keys are released before the map is suspended, and a map that was already suspended is
    // left as it is.
    if (!key_map->suspended) key_map->ReleaseAll();
    key_map->suspended = 1;
}

void KeyboardMapper::Close() {
    if (!open) return;
    open = 0;
    if (!key_map) return;
    // Goes back to 3 whichever layer was being edited, so lookups from top_layer include the
    // per-game layers again.
    key_map->top_layer = 3;
    key_map->suspended = 0;
}

// Binding happens on release, and just for a key pressed and released with no other key down.
// Pressing A, then B, and releasing both binds nothing, because B went down with down_count at 1
// and cleared single_press. With no PC key selected, a press shows the key's current binding until
// it is released.
void KeyboardMapper::HandleHostKey(int h, bool down) {
    if (!open || h < 0 || h >= KeyMap::kHostKeyCount) return;
    if (down) {
        // Auto-repeat sends further presses of a held key; counting them would leave down_count
        // too high after the release.
        if (host_down[h]) return;
        host_down[h] = 1;
        last_host_key = (uint16_t)h;
        single_press = down_count == 0;
        ++down_count;
        if (selected_pc_key != 0) return;
        status = HostKeyText(h) + kArrow + BindingText(Effective(h));
        shown_host_key = (uint16_t)h;
        return;
    }
    // A key held since before Open was never counted, so its release must not lower down_count.
    if (!host_down[h]) return;
    host_down[h] = 0;
    bool alone = down_count == 1;
    --down_count;
    if (h == shown_host_key) {
        status.clear();
        shown_host_key = 0;
    }
    if (single_press && h == last_host_key && alone && selected_pc_key != 0) BindPcKey(h);
    single_press = 0;
}

void KeyboardMapper::BindPcKey(int h) {
    uint8_t key = (uint8_t)selected_pc_key;
    if (key_map && key_map->SetBinding(h, &key, 1))
        status = "Bound " + HostKeyText(h) + kArrow + PcKeyLabel(selected_pc_key);
    else
        status = HostKeyText(h) + " can't be bound";
}

void KeyboardMapper::HandleClick(int x, int y) {
    // Forgetting the shown key keeps its later release from wiping the status this click sets.
    // Clearing single_press means a click while a host key is held cancels the pending bind.
    shown_host_key = 0;
    single_press = 0;
    // These button rectangles repeat the ones in DrawButtons, and the two must change together.
    bool in_row = y >= 368 && y < 390;
    if (in_row && x >= 16 && x < 120) {
        // The first click arms confirm_reset, the second resets the layer being edited and disarms
        // it. A left click elsewhere disarms it too.
        if (confirm_reset && key_map) {
            key_map->ResetLayer(key_map->top_layer);
            key_map->dirty[key_map->top_layer] = 1;
            status = key_map->top_layer == 1 ? "Reset the keys of all games" : "Reset to defaults";
        }
        confirm_reset = !confirm_reset;
        return;
    }
    confirm_reset = 0;
    if (in_row && x >= 214 && x < 318) {
        if (!name.empty() && key_map) {
            key_map->top_layer = 3;
            status = "Changes now apply to this game";
        }
        return;
    }
    if (in_row && x >= 322 && x < 426) {
        if (key_map) key_map->top_layer = 1;
        status = "Changes now apply to all games";
        return;
    }
    if (in_row && x >= 520 && x < 624) {
        Close();
        return;
    }
    for (int i = 0; i < button_count; ++i) {
        const HostButton& b = buttons[i];
        // The removal box is the right-hand 16 pixels of the button, where DrawHostKeyButtons
        // draws the x. Clicks on the text part remove nothing.
        int bx = b.x + b.width - 16;
        if (x >= bx && x < b.x + b.width && y >= b.y && y < b.y + 18) {
            if (key_map && key_map->ClearBinding(b.host_key, selected_pc_key))
                status = "Removed " + HostKeyText(b.host_key);
            return;
        }
    }
    int index = PcKeyAt(x, y);
    if (index >= 0) {
        int key = kLayout[index].pc_key;
        // Clicking the selected key again deselects it.
        selected_pc_key = selected_pc_key == key ? 0 : key;
        status.clear();
    }
}

// Host keys that reach k through a layer above the built-in one get their whole built-in binding
// back, so one bound to Ctrl and A loses both when A is cleared. Host keys that produce k by their
// built-in binding are left alone, so k may still have a host key afterwards.
void KeyboardMapper::ClearPcKey(int k) {
    bool changed = false;
    if (key_map) {
        for (int h = 0; h < KeyMap::kHostKeyCount; ++h) {
            if (!KeyMap::HostKeyName(h) || EffectiveLayer(h) == 0) continue;
            if (!Contains(Effective(h), k)) continue;
            key_map->StoreBinding(h, key_map->layers[0][h]);
            changed = true;
        }
    }
    status = changed ? "Cleared " + PcKeyLabel(k) : "Nothing to clear";
}

void KeyboardMapper::Pointer(int x, int y, uint8_t mouse_buttons) {
    pointer_x = x < 0 ? 0 : (x >= kWidth ? kWidth - 1 : x);
    pointer_y = y < 0 ? 0 : (y >= kHeight ? kHeight - 1 : y);
    // Bits that are set now but were not before: going from 1 to 3 gives 2, a new right press. A
    // held button acts once.
    uint8_t pressed = previous_buttons == 255 ? 0 : (uint8_t)(mouse_buttons & ~previous_buttons);
    previous_buttons = mouse_buttons;
    if (pressed & 1) HandleClick(pointer_x, pointer_y);
    if (pressed & 2) {
        int index = PcKeyAt(pointer_x, pointer_y);
        if (index >= 0) {
            int key = kLayout[index].pc_key;
            shown_host_key = 0;
            confirm_reset = 0;
            // Without this, the next host key press would bind the key just cleared.
            if (selected_pc_key == key) selected_pc_key = 0;
            ClearPcKey(key);
        }
    }
}

// Lists host keys whose built-in binding includes k but which have been remapped, together with
// what they produce now. Those remapped to exactly k are left out, since nothing has changed for
// them.
std::string KeyboardMapper::HostKeysText(int k) const {
    std::string text;
    if (!key_map) return text;
    for (int h = 0; h < KeyMap::kHostKeyCount; ++h) {
        if (!Contains(key_map->layers[0][h], k)) continue;
        if (EffectiveLayer(h) == 0) continue;
        KeyMap::Binding b = Effective(h);
        if (b.count == 1 && b.keys[0] == k) continue;
        text += text.empty() ? "Host " : ", ";
        text += HostKeyText(h) + kArrow + BindingText(b);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Drawing

void KeyboardMapper::Render(uint32_t* argb) {
    // Per PC key: bit 0 means a host key produces it, bit 1 that a remapped one does, bit 2 that
    // such a host key is held down. Values are ORed over all host keys, so a key with a built-in
    // (1) and a remapped (3) source ends at 3 and is drawn as remapped. Held keys are marked just
    // while nothing is selected.
    std::memset(key_colours, 0, sizeof key_colours);
    if (key_map) {
        for (int h = 0; h < KeyMap::kHostKeyCount; ++h) {
            KeyMap::Binding b = Effective(h);
            uint8_t value = EffectiveLayer(h) > 0 ? 3 : 1;
            if (host_down[h] && selected_pc_key == 0) value |= 4;
            for (int i = 0; i < b.count && i < KeyMap::kMaxKeys; ++i) key_colours[b.keys[i]] |= value;
        }
    }
    if (bitmap.width != kWidth || bitmap.height != kHeight) bitmap.Create(kWidth, kHeight);
    std::fill(bitmap.pixels.begin(), bitmap.pixels.end(), 0);
    int bottom = KeyboardBottom();
    DrawTitleBar();
    DrawKeys();
    DrawLegend(bottom);
    DrawInfo(bottom);
    DrawButtons();
    // Drawn last so the pointer lies on top of everything.
    DrawPointer();
    // A null target still updates the bitmap and the click areas. Otherwise argb must hold kWidth
    // * kHeight pixels, written without row padding.
    if (!argb) return;
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) argb[i] = palette[bitmap.pixels[i] & 0x1F];
}

void KeyboardMapper::DrawTitleBar() {
    bitmap.FillRect(0, 0, kWidth, 22, 1);
    std::string right = mapper_hotkey_text.empty() ? std::string() : mapper_hotkey_text + " closes";
    int right_width = TextWidth(right);
    bitmap.DrawText(632 - right_width, 3, right, 5, true, 8);
    std::string left = (key_map && key_map->top_layer == 1) ? std::string("All games") : name;
    // Cuts the title so at least 32 pixels stay free before the right-hand text. With 14
    // characters on the right (112 pixels, starting at 520), 60 characters fit and end at 488.
    int fit = (592 - right_width) / 8;
    if (fit < 0) fit = 0;
    if ((int)left.size() > fit) left.resize(fit);
    bitmap.DrawText(8, 3, left, 4, true, 8);
}

void KeyboardMapper::DrawKeys() {
    for (const LayoutKey& k : kLayout) {
        int x0, y0, x1, y1;
        KeyRect(k, &x0, &y0, &x1, &y1);
        uint8_t c = key_colours[k.pc_key & 0xFF];
        uint8_t fill, text = 4;
        // The order sets the priority: pressed, selected, remapped, built-in, then no host key.
        if (c & 4) {
            fill = 9;
        } else if (k.pc_key == selected_pc_key) {
            fill = 8;
            text = 11;
        } else if ((c & 3) == 3) {
            fill = 6;
        } else if (c & 1) {
            fill = 2;
        } else {
            fill = 7;
        }
        bool hover = pointer_x >= x0 && pointer_x < x1 && pointer_y >= y0 && pointer_y < y1;
        bitmap.FillRect(x0, y0, x1 - x0, y1 - y0, fill);
        bitmap.DrawFrame(x0, y0, x1 - x0, y1 - y0, hover ? 10 : 3);

        std::string lines[2];
        int line_count = 1;
        const char* split = std::strchr(k.label, '\n');
        if (split) {
            lines[0].assign(k.label, split);
            lines[1] = split + 1;
            line_count = 2;
        } else {
            lines[0] = k.label;
        }
        bool function_key = k.pc_key >= 0x3B && k.pc_key <= 0x44 ? true : (k.pc_key == 0x57 || k.pc_key == 0x58);
        int w = x1 - x0, h = y1 - y0;
        int advance = function_key ? 7 : 8;
        // The 8x8 face needs 2 pixels of margin on each side. A normal key is 24 by 20, leaving 20
        // by 16: two characters fit, while "Esc" at 24 pixels and two-line labels at 18 rows go to
        // the small face. Function keys skip the test, as "F10" takes 21 pixels at an advance of
        // 7.
        bool fits = function_key || (h - 4 >= (line_count == 1 ? 8 : 18));
        for (int i = 0; i < line_count && fits && !function_key; ++i)
            if ((int)lines[i].size() * 8 > w - 4) fits = false;
        if (fits) {
            int pitch = 10;
            int block = (line_count - 1) * pitch + 8;
            int ty = y0 + (h - block) / 2;
            for (int i = 0; i < line_count; ++i) {
                int tw = (int)lines[i].size() * advance;
                bitmap.DrawText(x0 + (w - tw) / 2, ty + i * pitch, lines[i], text, false, advance);
            }
        } else {
            int pitch = 8;
            int block = (line_count - 1) * pitch + 6;
            int ty = y0 + (h - block) / 2;
            for (int i = 0; i < line_count; ++i) {
                int tw = (int)lines[i].size() * 5;
                bitmap.DrawSmallText(x0 + (w - tw) / 2, ty + i * pitch, lines[i], text);
            }
        }
    }
}

void KeyboardMapper::DrawLegend(int bottom) {
    // These indices have to match the fills DrawKeys chooses.
    static const uint8_t kFill[5] = {2, 6, 7, 8, 9};
    static const char* const kText[5] = {"Built-in", "Remapped", "No host key", "Selected", "Pressed"};
    int x = 27, y = bottom + 8;
    for (int i = 0; i < 5; ++i) {
        bitmap.FillRect(x, y, 8, 8, kFill[i]);
        bitmap.DrawFrame(x, y, 8, 8, 3);
        int tx = x + 8 + 12;
        bitmap.DrawText(tx, y, kText[i], 5, false, 8);
        x = tx + TextWidth(kText[i]) + 32;
    }
}

void KeyboardMapper::DrawInfo(int bottom) {
    // Cleared even when no key is selected, so buttons from an earlier frame can't be clicked.
    button_count = 0;
    if (selected_pc_key != 0) {
        std::string label = PcKeyLabel(selected_pc_key);
        bitmap.DrawText(16, bottom + 26, label, 4, true, 8);
        int x = TextWidth(label) + 40;
        std::string hosts = HostKeysText(selected_pc_key);
        int fit = (624 - x) / 8;
        if (fit < 0) fit = 0;
        if ((int)hosts.size() > fit) hosts.resize(fit);
        bitmap.DrawText(x, bottom + 26, hosts, 4, true, 8);
        DrawHostKeyButtons(bottom + 46);
    } else {
        bitmap.DrawText(16, bottom + 26, "Select a key to show its mapping", 4, true, 8);
    }
    bitmap.DrawText(16, bottom + 90, "Click a key, press a host key to bind it. Right click clears.", 5, true, 8);
    bitmap.DrawText(16, bottom + 110, status, 4, true, 8);
    // The confirmation prompt and the mapping-off notice share one line, and the prompt wins.
    if (confirm_reset)
        bitmap.DrawText(16, 344, "Click Reset All again to confirm", 13, true, 8);
    else if (key_map && !key_map->mapping_on)
        bitmap.DrawText(16, 344, "Mapping off (" + mapping_hotkey_text + "): using built-in and all games keys", 13,
                        true, 8);
}

void KeyboardMapper::DrawHostKeyButtons(int y) {
    // Both tables are indexed by layer number, so they need an entry for every layer below
    // kLayerCount.
    static const char* const kSuffix[4] = {" (built in)", " (all games)", " (game)", " (user)"};
    static const uint8_t kFill[4] = {2, 16, 14, 6};
    bitmap.DrawText(16, y, "Host keys:", 5, true, 8);
    int x = 104, row = 0, in_row = 0;
    bool full = false;
    for (int layer = 0; layer < KeyMap::kLayerCount && !full; ++layer) {
        for (int h = 0; h < KeyMap::kHostKeyCount && !full; ++h) {
            // A host key appears once, under the layer that decides its binding, so the list runs
            // from built-in to user.
            if (EffectiveLayer(h) != layer || !Contains(Effective(h), selected_pc_key)) continue;
            std::string text = HostKeyText(h) + kSuffix[layer];
            int w = TextWidth(text);
            // Wraps to a second row and stops when that is full too. The in_row test lets a button
            // wider than the row still be placed as the first one. "A (built in)" is 96 pixels of
            // text, so its button is 120 wide and the next starts at 104 + 126 = 230.
            if (in_row > 0 && x + w + 24 > 624) {
                if (row == 1) {
                    full = true;
                    break;
                }
                row = 1;
                x = 104;
                in_row = 0;
            }
            int by = y + row * 20;
            bitmap.FillRect(x, by - 1, w + 24, 18, kFill[layer]);
            bitmap.DrawFrame(x, by - 1, w + 24, 18, 3);
            bitmap.DrawText(x + 4, by, text, 4, true, 8);
            int rx = x + w + 8;
            bool hover = pointer_x >= rx && pointer_x < rx + 16 && pointer_y >= by - 1 && pointer_y < by + 17;
            bitmap.DrawFrame(rx, by - 1, 16, 18, hover ? 10 : 3);
            bitmap.DrawText(x + w + 12, by, "x", hover ? 10 : 4, true, 8);
            // Buttons beyond kMaxButtons are drawn but can't be clicked.
            if (button_count < kMaxButtons) buttons[button_count++] = HostButton{x, by - 1, w + 24, h};
            x += w + 30;
            ++in_row;
        }
    }
    if (button_count == 0) bitmap.DrawText(104, y, "none", 5, true, 8);
}

void KeyboardMapper::DrawButtons() {
    struct Button {
        int x, text_x;
        const char* text;
    };
    const Button kButtons[4] = {
        {16, 32, "Reset All"}, {214, 230, "This Game"}, {322, 338, "All Games"}, {520, 552, "Close"}};
    bool all_games = key_map && key_map->top_layer == 1;
    for (int i = 0; i < 4; ++i) {
        const Button& b = kButtons[i];
        bool hover = pointer_x >= b.x && pointer_x < b.x + 104 && pointer_y >= 368 && pointer_y < 390;
        uint8_t fill = 12, text = 4;
        if ((i == 1 && !all_games) || (i == 2 && all_games)) {
            fill = 8;
            text = 11;
        }
        // With no game name this button is dimmed and does not light up under the pointer,
        // matching HandleClick, which ignores it.
        if (i == 1 && name.empty()) {
            text = 5;
            hover = false;
        }
        bitmap.FillRect(b.x, 368, 104, 22, fill);
        bitmap.DrawFrame(b.x, 368, 104, 22, hover ? 10 : 3);
        bitmap.DrawText(b.text_x, 371, b.text, text, true, 8);
    }
}

void KeyboardMapper::DrawPointer() {
    for (int j = 0; j < 17; ++j)
        for (int i = 0; kPointer[j][i]; ++i) {
            char c = kPointer[j][i];
            if (c == 'X')
                bitmap.FillRect(pointer_x + i, pointer_y + j, 1, 1, 15);
            else if (c == '.')
                bitmap.FillRect(pointer_x + i, pointer_y + j, 1, 1, 10);
        }
}
