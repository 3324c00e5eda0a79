// The GUI module: start-up, fonts, the two themes, the per-frame driver, the
// emulated screen's window, the "Error" modal and the busy modal.
#include "gui/gui.h"
#include "debug/debug_profiler.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_program.h"
#include "gui/menus/gui_drives.h"
#include "gui/gui_frame_reuse.h"
#include "gui/gui_info.h"
#include "gui/gui_screen_blit.h"
#include "gui/menus/gui_shader.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "gui/gui_app_hooks.h"
#include "front/config.h"
#include "devices/keyboard_mapper.h"
#include "front/emu.h"
#include "front/front_hooks.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "drive/floppy_set.h"
#include "render/ogl_renderer.h"
#include "front/media_jobs.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// The fonts, assembled into the program from the Debian font packages.
extern "C" const unsigned char korvane_font_roboto_medium[], korvane_font_roboto_medium_end[];
// Each pair marks where a font's bytes begin and where they stop, with the end symbol one past the
// last byte. gui_init takes the font's size as end minus start, so both symbols of a pair must
// come from the same block of data.
extern "C" const unsigned char korvane_font_material_icons[], korvane_font_material_icons_end[];
extern "C" const unsigned char korvane_font_bizud_gothic[], korvane_font_bizud_gothic_end[];
extern "C" const unsigned char korvane_font_dejavu_sans_mono[], korvane_font_dejavu_sans_mono_end[];

// gui_render_frame sets this from capture_popup_open in every frame it draws, before the menus
// run. gui_menu_open reports it, and the machine loses keyboard focus while it is true.
bool gui_owns_input = false;
// The state is a local static, so it is built at the first call and every caller gets the same
// object.
GuiModule& gui_module() {
    static GuiModule state;
    return state;
}

struct ImDrawList;

namespace {

// The debugger layout's window around the picture.
constexpr const char* kDebugOutputTitle = "Output###debug_output";

constexpr const char* kSource = "platforms/shared/desktop/gui/gui";

// Slots 0 to 3 hold the DejaVu mono face at 13, 16, 19 and 22 pixels, slots 4 to 7 ImGui's
// built-in face at the same sizes. The atlas owns the fonts, so the pointers die with the ImGui
// context.
ImFont* fonts[8] = {};
// True between a successful gui_backend_init and gui_backend_shutdown. Drawing, events and the
// backend's part of a frame are skipped while it is false.
bool backend_up = false;
bool context_ours = false;
// Set by DrawOutputWindow when it has taken care of the notifications. gui_render_frame reads it
// later in the same frame to decide whether to draw them over the main window, then clears it.
bool toasts_drawn = false;
bool last_viewport_seen = false;
float last_viewport_w = 0, last_viewport_h = 0;

// The "Error" modal: the shown text, and reports that came while it showed.
char error_text[4096] = {};
// A report passes through two states: pending from gui_show_error until the next frame opens the
// popup, then open until it is closed. While either flag is set, error_text is in use and further
// reports go to the queue.
bool error_pending = false;
bool error_open = false;
std::deque<std::string> error_queue;

// Indexed by colour entry, then by theme: column 0 is for the dark theme, column 1 for the light
// one. Values are RGBA bytes, and the rows must keep the order of the colour entries that index
// them.
const uint8_t kPalette[kGuiColorCount][2][4] = {
    {{3, 209, 200, 255}, {0, 121, 116, 255}},     // accent
    {{26, 230, 26, 255}, {23, 130, 59, 255}},     // success
    {{230, 179, 26, 255}, {156, 93, 0, 255}},     // warning
    {{250, 38, 115, 255}, {199, 37, 78, 255}},    // error
    {{255, 128, 0, 255}, {196, 77, 0, 255}},      // game change
    {{173, 130, 255, 255}, {112, 71, 194, 255}},  // game descriptor
    {{99, 148, 237, 255}, {61, 103, 182, 255}},   // game database
    {{26, 230, 230, 255}, {0, 124, 145, 255}},    // highlight
    {{128, 128, 128, 255}, {105, 100, 93, 255}},  // muted
};

// Takes channels on a 0 to 255 scale, fractions included, and gives ImGui's 0 to 1 scale. An alpha
// of 178.5 becomes 0.7 and one of 15.3 becomes 0.06.
ImVec4 C(float r, float g, float b, float a = 255.0f) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// Copies what fits and always ends the result with a zero byte. The size must be at least 1, as
// size - 1 would wrap round for 0. With a size of 4096 a longer text is cut to 4095 bytes.
void CopyCut(char* dst, size_t size, const char* src) {
    size_t n = std::min(std::strlen(src), size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

// An entry outside the table falls back to entry 0, the accent colour, so the lookup stays in
// bounds. Any Theme other than 0 selects the dark column, the same test gui_apply_style makes.
void gui_palette(int entry, uint8_t rgba[4]) {
    if (entry < 0 || entry >= kGuiColorCount) entry = 0;
    std::memcpy(rgba, kPalette[entry][config_emulator.Theme != 0 ? 0 : 1], 4);
}

ImVec4 gui_palette_color(int entry) {
    uint8_t c[4];
    gui_palette(entry, c);
    return C(c[0], c[1], c[2], c[3]);
}

// --- style ---

void gui_style_colors_dark(ImGuiStyle& s) {
    // ImGui's own dark set is loaded first, so colours not named below still get a value that
    // suits the theme.
    ImGui::StyleColorsDark(&s);
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = C(255, 255, 255);
    c[ImGuiCol_TextDisabled] = C(151, 151, 151);
    c[ImGuiCol_WindowBg] = C(15.3f, 15.3f, 15.3f);
    c[ImGuiCol_ChildBg] = C(15, 15, 15);
    c[ImGuiCol_PopupBg] = C(30, 30, 30);
    c[ImGuiCol_Border] = C(46, 46, 46);
    c[ImGuiCol_BorderShadow] = C(78, 78, 78);
    c[ImGuiCol_FrameBg] = C(47, 47, 47);
    c[ImGuiCol_FrameBgHovered] = C(68.9f, 68.9f, 68.9f);
    c[ImGuiCol_FrameBgActive] = C(3, 209, 200);
    c[ImGuiCol_TitleBg] = C(37, 37, 38);
    c[ImGuiCol_TitleBgActive] = C(3, 209, 200);
    c[ImGuiCol_TitleBgCollapsed] = C(37, 37, 38);
    c[ImGuiCol_MenuBarBg] = C(30, 30, 30);
    c[ImGuiCol_ScrollbarBg] = C(30, 30, 30);
    c[ImGuiCol_ScrollbarGrab] = C(159.8f, 159.8f, 159.8f);
    c[ImGuiCol_ScrollbarGrabHovered] = C(255, 255, 255);
    c[ImGuiCol_ScrollbarGrabActive] = C(255, 255, 255);
    c[ImGuiCol_CheckMark] = C(3, 209, 200);
    c[ImGuiCol_SliderGrab] = C(3, 209, 200);
    c[ImGuiCol_SliderGrabActive] = C(103.8f, 227.4f, 222);
    c[ImGuiCol_Button] = C(47.1f, 47.1f, 47.1f);
    c[ImGuiCol_ButtonHovered] = C(3, 209, 200);
    c[ImGuiCol_ButtonActive] = C(3, 209, 200);
    c[ImGuiCol_Header] = C(47, 47, 47);
    c[ImGuiCol_HeaderHovered] = C(3, 209, 200);
    c[ImGuiCol_HeaderActive] = C(3, 209, 200);
    c[ImGuiCol_Separator] = C(46, 46, 46);
    c[ImGuiCol_SeparatorHovered] = C(46, 46, 46);
    c[ImGuiCol_SeparatorActive] = C(46, 46, 46);
    c[ImGuiCol_ResizeGrip] = C(63.5f, 63.5f, 63.5f);
    c[ImGuiCol_ResizeGripHovered] = C(255, 255, 255);
    c[ImGuiCol_ResizeGripActive] = C(255, 255, 255);
    // Copied from an entry set above, so the header colours must be assigned before the tab
    // colours that take them over.
    c[ImGuiCol_TabHovered] = c[ImGuiCol_HeaderHovered];
    c[ImGuiCol_Tab] = C(37, 37, 38);
    c[ImGuiCol_TabSelected] = C(3, 209, 200);
    c[ImGuiCol_TabSelectedOverline] = c[ImGuiCol_HeaderActive];
    c[ImGuiCol_TabDimmed] = C(37, 37, 38);
    c[ImGuiCol_TabDimmedSelected] = C(16.6f, 140.2f, 135.2f);
    c[ImGuiCol_TabDimmedSelectedOverline] = C(10, 175, 168);
    c[ImGuiCol_PlotLines] = C(3, 209, 200);
    c[ImGuiCol_PlotLinesHovered] = C(3, 209, 200);
    c[ImGuiCol_PlotHistogram] = C(3, 209, 200);
    c[ImGuiCol_PlotHistogramHovered] = C(3, 209, 200);
    c[ImGuiCol_TableHeaderBg] = C(48, 48, 51);
    c[ImGuiCol_TableBorderStrong] = C(79, 79, 89);
    c[ImGuiCol_TableBorderLight] = C(58, 58, 63);
    c[ImGuiCol_TableRowBg] = C(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = C(255, 255, 255, 15.3f);
    c[ImGuiCol_TextSelectedBg] = C(3, 209, 200);
    c[ImGuiCol_DragDropTarget] = C(37, 37, 38);
    c[ImGuiCol_NavCursor] = C(37, 37, 38);
    c[ImGuiCol_NavWindowingHighlight] = C(255, 255, 255, 178.5f);
    c[ImGuiCol_NavWindowingDimBg] = C(204, 204, 204, 51);
    c[ImGuiCol_ModalWindowDimBg] = C(37, 37, 38, 178.5f);
}

void gui_style_colors_light(ImGuiStyle& s) {
    // The same scheme as in the dark theme: ImGui's light set fills all entries, then the ones
    // below replace it. Switching themes therefore leaves no colour of the other theme behind.
    ImGui::StyleColorsLight(&s);
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = C(33, 32, 28);
    c[ImGuiCol_TextDisabled] = C(99, 99, 94);
    c[ImGuiCol_WindowBg] = C(249, 249, 248);
    c[ImGuiCol_ChildBg] = C(253, 253, 252);
    c[ImGuiCol_PopupBg] = C(253, 253, 252);
    c[ImGuiCol_Border] = C(207, 206, 202);
    c[ImGuiCol_BorderShadow] = C(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = C(241, 240, 239);
    c[ImGuiCol_FrameBgHovered] = C(210, 247, 245);
    c[ImGuiCol_FrameBgActive] = C(176, 237, 234);
    c[ImGuiCol_TitleBg] = C(241, 240, 239);
    c[ImGuiCol_TitleBgActive] = C(3, 209, 200);
    c[ImGuiCol_TitleBgCollapsed] = C(241, 240, 239);
    c[ImGuiCol_MenuBarBg] = C(249, 249, 248);
    c[ImGuiCol_ScrollbarBg] = C(249, 249, 248);
    c[ImGuiCol_ScrollbarGrab] = C(188, 187, 181);
    c[ImGuiCol_ScrollbarGrabHovered] = C(130, 130, 124);
    c[ImGuiCol_ScrollbarGrabActive] = C(0, 121, 116);
    c[ImGuiCol_CheckMark] = C(0, 121, 116);
    c[ImGuiCol_SliderGrab] = C(141, 141, 134);
    c[ImGuiCol_SliderGrabActive] = C(0, 121, 116);
    c[ImGuiCol_Button] = C(241, 240, 239);
    c[ImGuiCol_ButtonHovered] = C(210, 247, 245);
    c[ImGuiCol_ButtonActive] = C(176, 237, 234);
    c[ImGuiCol_Header] = C(241, 240, 239);
    c[ImGuiCol_HeaderHovered] = C(210, 247, 245);
    c[ImGuiCol_HeaderActive] = C(176, 237, 234);
    c[ImGuiCol_Separator] = C(218, 217, 214);
    c[ImGuiCol_SeparatorHovered] = C(0, 121, 116);
    c[ImGuiCol_SeparatorActive] = C(0, 121, 116);
    c[ImGuiCol_ResizeGrip] = C(188, 187, 181, 140.3f);
    c[ImGuiCol_ResizeGripHovered] = C(61, 207, 200, 204);
    c[ImGuiCol_ResizeGripActive] = C(0, 121, 116, 242.2f);
    c[ImGuiCol_TabHovered] = C(210, 247, 245);
    c[ImGuiCol_Tab] = C(241, 240, 239);
    c[ImGuiCol_TabSelected] = C(176, 237, 234);
    c[ImGuiCol_TabSelectedOverline] = C(3, 209, 200);
    c[ImGuiCol_TabDimmed] = C(249, 249, 248);
    c[ImGuiCol_TabDimmedSelected] = C(241, 240, 239);
    c[ImGuiCol_TabDimmedSelectedOverline] = C(61, 207, 200);
    c[ImGuiCol_PlotLines] = C(0, 121, 116);
    c[ImGuiCol_PlotLinesHovered] = C(0, 61, 58);
    c[ImGuiCol_PlotHistogram] = C(0, 121, 116);
    c[ImGuiCol_PlotHistogramHovered] = C(0, 61, 58);
    c[ImGuiCol_TableHeaderBg] = C(241, 240, 239);
    c[ImGuiCol_TableBorderStrong] = C(207, 206, 202);
    c[ImGuiCol_TableBorderLight] = C(218, 217, 214);
    c[ImGuiCol_TableRowBg] = C(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = C(33, 32, 28, 7.6f);
    c[ImGuiCol_TextSelectedBg] = C(200, 244, 242);
    c[ImGuiCol_DragDropTarget] = C(0, 121, 116);
    c[ImGuiCol_NavCursor] = C(0, 121, 116, 229.5f);
    c[ImGuiCol_NavWindowingHighlight] = C(33, 32, 28, 178.5f);
    c[ImGuiCol_NavWindowingDimBg] = C(33, 32, 28, 51);
    c[ImGuiCol_ModalWindowDimBg] = C(33, 32, 28, 76.5f);
}

// Writes absolute sizes rather than scaling the current ones, so it can run again after each
// settings change without the sizes drifting. Without an ImGui context there is no style to write
// to, and it returns.
void gui_apply_style() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& s = ImGui::GetStyle();
    s.Alpha = 1.0f;
    s.DisabledAlpha = 0.6f;
    s.WindowPadding = ImVec2(8, 8);
    s.WindowRounding = 4;
    s.WindowBorderSize = 1;
    s.WindowMinSize = ImVec2(32, 32);
    s.WindowTitleAlign = ImVec2(0, 0.5f);
    s.WindowMenuButtonPosition = ImGuiDir_Left;
    s.ChildRounding = 0;
    s.ChildBorderSize = 1;
    s.PopupRounding = 4;
    s.PopupBorderSize = 1;
    s.FramePadding = ImVec2(4, 3);
    s.FrameRounding = 2.5f;
    s.FrameBorderSize = 0;
    s.ItemSpacing = ImVec2(8, 4);
    s.ItemInnerSpacing = ImVec2(4, 4);
    s.CellPadding = ImVec2(4, 2);
    s.IndentSpacing = 21;
    s.ColumnsMinSpacing = 6;
    s.ScrollbarSize = 11;
    s.ScrollbarRounding = 2.5f;
    s.GrabMinSize = 10;
    s.GrabRounding = 2;
    s.TabRounding = 3.5f;
    s.TabBorderSize = 0;
    s.TabCloseButtonMinWidthUnselected = 0;
    s.ColorButtonPosition = ImGuiDir_Right;
    s.ButtonTextAlign = ImVec2(0.5f, 0.5f);
    s.SelectableTextAlign = ImVec2(0, 0);
    if (config_emulator.Theme != 0)
        gui_style_colors_dark(s);
    else
        gui_style_colors_light(s);
}

// Pushes the configuration into the running parts. It may run before a core exists: the calls that
// need one are skipped, while the audio flags, the font and the style are still set.
void gui_apply_settings() {
    if (emu_core) emu_core->SetNativeResolution(config_video.NativeResolution);
    // The index follows the layout of the fonts array. FontType 1 with FontSize 2 gives 1 * 4 + 2
    // = 6, the built-in face at 19 pixels. An index outside 0 to 7, or an empty slot, leaves the
    // debugger font as it was.
    int index = config_debug.FontType * 4 + config_debug.FontSize;
    if (index >= 0 && index < 8 && fonts[index]) gui_module().debugger_font = fonts[index];
    gui_apply_style();
    emu_audio_sync = config_audio.Sync;
    emu_audio_enabled = config_audio.Enable;
    if (emu_core) emu_apply_volumes();
}

// --- start-up ---

bool gui_init() {
    // Module state outlives the ImGui context, so flags, queued reports and menu requests left
    // from an earlier run are cleared before anything reads them.
    gui_owns_input = gui_module().capture_popup_open = false;
    gui_module().output_focused = gui_module().output_hovered = gui_module().output_item_hot = false;
    error_pending = error_open = false;
    error_queue.clear();
    gui_menus_module().requests = GuiRequests{};
    // gui_destroy takes this check away again by passing null.
    emu_set_job_busy_check(emu_job_busy);
    gui_debug_init();
    gui_debug_profiler_module().follow_window = true;
    ImGui::SetCurrentContext(ImGui::CreateContext());
    context_ours = true;
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui keeps this pointer instead of copying the text, so the path's storage must outlive the
    // context. With an empty path the pointer is null, which stops ImGui from loading or saving
    // its window layout.
    io.IniFilename = config_imgui_path[0] ? config_imgui_path : nullptr;

    ImFontAtlas* atlas = io.Fonts;
    ImFontConfig cfg;
    // The font bytes are part of the program image. Without this the atlas would try to free them
    // when it is destroyed. The configurations for the other embedded fonts need the same setting.
    cfg.FontDataOwnedByAtlas = false;
    // Pairs of first and last code point, both included, with a 0 to end the list. ImGui stores
    // the pointer, so the array is static and does not vanish when this function returns.
    static const ImWchar kUiRanges[] = {0x20, 0xFF, 0x400, 0x52F, 0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0};
    cfg.GlyphRanges = kUiRanges;
    gui_module().ui_font =
        atlas->AddFontFromMemoryTTF((void*)korvane_font_roboto_medium,
                                    (int)(korvane_font_roboto_medium_end - korvane_font_roboto_medium), 17.0f, &cfg);
    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    // Merge mode adds the glyphs to the font added just before, so this must follow the UI font
    // directly. One ui_font can then print text and icons in the same string.
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    // Moves the icons down by 5 pixels against the text they are merged with, and the next line
    // gives them a width of at least 20 pixels.
    icons.GlyphOffset = ImVec2(0, 5);
    icons.GlyphMinAdvanceX = 20.0f;
    static const ImWchar kIconRanges[] = {0xE000, 0xF8FF, 0};
    icons.GlyphRanges = kIconRanges;
    atlas->AddFontFromMemoryTTF((void*)korvane_font_material_icons,
                                (int)(korvane_font_material_icons_end - korvane_font_material_icons), 20.0f, &icons);
    // Merged last. ImGui takes a character from the first merged source that has it, so this font
    // fills in what the two before it lack.
    ImFontConfig gothic;
    gothic.FontDataOwnedByAtlas = false;
    gothic.MergeMode = true;
    atlas->AddFontFromMemoryTTF((void*)korvane_font_bizud_gothic,
                                (int)(korvane_font_bizud_gothic_end - korvane_font_bizud_gothic), 17.0f, &gothic);
    // Each pass makes one size in both faces: i = 1 gives 16 pixels, stored in slots 1 and 5.
    // gui_apply_settings relies on that distance of 4.
    for (int i = 0; i < 4; ++i) {
        float size = 13.0f + 3.0f * i;
        ImFontConfig mono;
        mono.FontDataOwnedByAtlas = false;
        // Equal minimum and maximum advance forces every character to one width, so columns line
        // up and both faces take the same room. At 13 pixels that is 7, at 16 about 8.6.
        mono.GlyphMinAdvanceX = mono.GlyphMaxAdvanceX = size * 7.0f / 13.0f;
        fonts[i] = atlas->AddFontFromMemoryTTF((void*)korvane_font_dejavu_sans_mono,
                                               (int)(korvane_font_dejavu_sans_mono_end - korvane_font_dejavu_sans_mono),
                                               size, &mono);
        ImFontConfig bitmap;
        bitmap.SizePixels = size;
        bitmap.GlyphMinAdvanceX = bitmap.GlyphMaxAdvanceX = size * 7.0f / 13.0f;
        fonts[i + 4] = atlas->AddFontDefault(&bitmap);
    }
    io.FontDefault = gui_module().ui_font;
    // Comes after the fonts are loaded and the context is made, since it picks the debugger font
    // from the array and writes the style into the current context.
    gui_apply_settings();
    return true;
}

// Destroys the ImGui context, which the rendering backends still need for their own shutdown, so
// gui_backend_shutdown has to run before this.
void gui_destroy() {
    gui_debug_shutdown();
    emu_set_job_busy_check(nullptr);
    if (ImGui::GetCurrentContext() && context_ours) ImGui::DestroyContext();
    context_ours = false;
    // The context took the atlas and its fonts with it. Clearing the pointers keeps a later
    // gui_apply_settings from choosing a font that is gone.
    gui_module().ui_font = gui_module().debugger_font = nullptr;
    std::memset(fonts, 0, sizeof fonts);
}

bool gui_backend_init() {
#ifdef KORVANE_HAVE_SDL3
    // Needs the window and the context, so gui_init and the creation of the window and its GL
    // context come first.
    SDL_Window* window = gui_app_window();
    if (!window || !ImGui::GetCurrentContext()) return false;
    if (!ImGui_ImplSDL3_InitForOpenGL(window, gui_app_gl_context())) return false;
    // If the OpenGL half fails, the SDL half is taken down again. The function then leaves nothing
    // half started, and backend_up stays false.
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui_ImplSDL3_Shutdown();
        return false;
    }
    backend_up = true;
    // Without it the picture is drawn as a GUI image, as before.
    if (!gui_screen_blit_init()) Log::Print("The screen is drawn through the GUI's image program");
    return true;
#else
    return false;
#endif
}

// Undoes gui_backend_init in reverse order, with the helpers that draw through OpenGL released
// first. A second call, or one after a failed start, returns at once.
void gui_backend_shutdown() {
    if (!backend_up) return;
    gui_frame_reuse().Release();
    gui_screen_blit_shutdown();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    backend_up = false;
}

void gui_backend_event(const SDL_Event& event) {
    if (backend_up) ImGui_ImplSDL3_ProcessEvent(&event);
}

void gui_draw() {
    if (!backend_up) return;
    // ImGui has draw data only after a frame was finished with Render, so a call before the first
    // gui_render_frame draws nothing.
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return;
    // Compared before the fills below rewrite the lists, as the GUI made them.
    GuiFrameReuse& reuse = gui_frame_reuse();
    // A true answer means this frame needs no drawing. The lists name the picture's texture but do
    // not hold its pixels, so two frames can have equal lists and different pictures. The
    // picture's version is passed along for that reason.
    if (reuse.Present(data, ogl_renderer_picture_version())) return;
    gui_screen_blit_even_fans(data);
    gui_screen_blit_opaque_rects(data);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    reuse.AfterDraw();
}

// --- questions of the shell ---

bool gui_screen_focused() { return gui_module().output_focused; }
bool gui_screen_hovered() { return gui_module().output_hovered; }

// Turns a position in the drawn picture into the mapper's own coordinates: the middle of the width
// becomes kWidth / 2, whatever the zoom. The position is passed on even when the pointer is
// elsewhere.
void gui_mapper_pointer(float x, float y, float width, float height, bool over, uint8_t buttons) {
    if (width <= 0 || height <= 0) return;
    // floor instead of a plain cast, which rounds towards zero: a pointer just left of the picture
    // must give -1 and not land in column 0.
    const int mx = static_cast<int>(std::floor(x * KeyboardMapper::kWidth / width));
    const int my = static_cast<int>(std::floor(y * KeyboardMapper::kHeight / height));
    // Buttons pressed over a menu or another window are not the mapper's.
    emu_key_map_module().mapper.Pointer(mx, my, over ? buttons : 0);
}
bool gui_screen_active() { return gui_module().output_item_hot; }

namespace {
// Looks for a window that is in use, shown and has a title bar of its own. The "Error" modal
// counts, while the busy modal and the plain picture window do not, as they carry the NoTitleBar
// flag. A null except leaves out nothing.
bool TitledWindowOpen(const ImGuiWindow* except) {
    if (!ImGui::GetCurrentContext()) return false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w != except && w->Active && !w->Hidden &&
            !(w->Flags & (ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_ChildWindow)))
            return true;
    return false;
}
}  // namespace

bool gui_titled_window_open() { return TitledWindowOpen(nullptr); }

bool gui_window_besides_picture_open() {
    if (!ImGui::GetCurrentContext()) return false;
    // In the debugger layout the picture's window has a title bar and would count itself, so it is
    // left out by name. If it has not been created yet the lookup gives null, and nothing is left
    // out.
    return TitledWindowOpen(ImGui::FindWindowByName(kDebugOutputTitle));
}

// ImGui's NewFrame sets the cursor back to the arrow, so hiding the pointer has to be asked for
// again in every frame.
bool gui_request_pointer(bool hidden) {
    if (!ImGui::GetCurrentContext()) return false;
    // The backend shows what was asked at the end of the last frame; a
    // resize or text cursor a widget asked for stays.
    if (hidden)
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
    else if (ImGui::GetMouseCursor() == ImGuiMouseCursor_None)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    return true;
}
uint32_t gui_screen_window_id() { return gui_module().output_platform_window; }
bool gui_menu_open() { return gui_owns_input; }
bool gui_modal_open() { return gui_module().capture_popup_open; }
// The result is 1 for any number of open popups and 0 for none or without a context. With the two
// "any" flags ImGui ignores the empty name and looks at all levels.
int gui_popup_count() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    return g ? ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ? 1 : 0 : 0;
}
bool gui_wants_keyboard() {
    if (!ImGui::GetCurrentContext()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    // Holding a mouse button on the picture makes its invisible button ImGui's active item, which
    // raises WantCaptureKeyboard. That case is taken out, or clicking the picture would take the
    // keyboard from the machine. A text field being edited wins regardless.
    return (io.WantCaptureKeyboard && !gui_module().output_item_hot) || io.WantTextInput;
}

// --- "Error" modal ---

void gui_show_error(const char* text) {
    // The text is copied, so the caller may release it after the call. A null pointer is shown as
    // an empty report, and texts are cut to 4095 bytes on both paths below.
    if (!text) text = "";
    if (error_open || error_pending) {
        // The shown report stays until it is acknowledged; this one follows.
        error_queue.emplace_back(std::string(text).substr(0, 4095));
        return;
    }
    CopyCut(error_text, sizeof error_text, text);
    error_pending = true;
}
// Holds the last report taken up for display, and keeps it after the modal is closed.
const char* gui_error_text() { return error_text; }
bool gui_error_pending() { return error_pending; }
// Counts the waiting reports, without the one that is pending or on screen.
int gui_error_queued() { return (int)error_queue.size(); }

namespace {

void DrawErrorModal() {
    if (error_pending) {
        // The popup is opened here and not in gui_show_error, because reports may arrive outside a
        // frame, while OpenPopup and BeginPopupModal must run inside one and under the same ID
        // scope.
        error_pending = false;
        error_open = true;
        ImGui::OpenPopup("Error");
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred on appearing only, with the pivot at the window's middle, so the user can move it
    // afterwards.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Error", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The report is passed as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        ImGui::Text("%s\n\n", error_text);
        ImGui::Separator();
        if (ImGui::Button("OK", ImVec2(120, 0))) {
            ImGui::CloseCurrentPopup();
            error_open = false;
            // The next report is only made pending here, and the popup opens for it in the
            // following frame. Since pending is set at once, a report arriving in between joins
            // the end of the queue and the order holds.
            if (!error_queue.empty()) {
                CopyCut(error_text, sizeof error_text, error_queue.front().c_str());
                error_queue.pop_front();
                error_pending = true;
            }
        }
        ImGui::EndPopup();
    } else if (error_open) {
        // The popup was closed by something other than OK. Dropping the flag lets the next
        // gui_show_error display its text instead of queueing it behind a modal that is no longer
        // there.
        error_open = false;
    }
}

}  // namespace

void gui_select_save_slot(int slot) {
    // Slots are counted from 0 in the configuration and from 1 on screen: slot 0 is announced as
    // "Save slot 1 selected".
    config_emulator.SaveSlot = slot;
    char title[64];
    std::snprintf(title, sizeof title, "Save slot %d selected", slot + 1);
    gui_notify(kNotifyInfo, "\xee\x85\xa1", title, nullptr, "slot", kExpiryShort);
}

// --- busy modal ---

void gui_draw_loading_popup() {
    if (!emu_job_busy()) return;
    // The value 1 stands for work still going on. With any other value the job is handed to
    // gui_finish_job, and both conditions are read again, since the modal is wanted only if a job
    // is still running after that.
    if (emu_media_loading.load() != 1) {
        gui_finish_job();
        if (!emu_job_busy() || emu_media_loading.load() != 1) return;
    }
    // Keeps input from the machine while the modal is up: gui_render_frame checks this flag at the
    // end of the same frame and copies it to gui_owns_input in the next.
    gui_module().capture_popup_open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(30, 20));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 12));
    // The colours are taken from the current theme and only their alpha is changed, so the modal
    // fits both themes.
    ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_PopupBg);
    bg.w = 0.95f;
    ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
    border.w = 0.8f;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, bg);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    // Opened when it is not open yet, which also brings it back if something closed it while the
    // job still runs.
    if (!ImGui::IsPopupOpen("##loading")) ImGui::OpenPopup("##loading");
    if (ImGui::BeginPopupModal(
            "##loading", nullptr,
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushFont(gui_module().ui_font, 0.0f);
        ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered), "\xee\xa2\x8b");
        ImGui::SameLine();
        ImGui::TextUnformatted(emu_job_saving() ? "SAVING..." : "LOADING...");
        ImGui::PopFont();
        // A ZIP being looked through shows how far it is and may be stopped.
        ZipProbeProgress& probe = GetZipProbeProgress();
        const uint64_t total = probe.total.load();
        if (total > 0 && !emu_job_saving()) {
            // The two counters are read one after the other while the job may be changing them, so
            // done is capped at total and the bar stays within 1. With 120 of 400 it stands at 0.3
            // and reads "120 / 400 files".
            const uint64_t done = std::min(probe.done.load(), total);
            char text[64];
            std::snprintf(text, sizeof text, "%llu / %llu files", (unsigned long long)done, (unsigned long long)total);
            ImGui::ProgressBar(float(double(done) / double(total)), ImVec2(220, 0), text);
            // Cancel just raises a flag for the job to notice. From the next frame the text
            // replaces the button, until the job ends and the modal goes.
            if (probe.cancel.load())
                ImGui::TextDisabled("Cancelling...");
            else if (ImGui::Button("Cancel", ImVec2(110, 0)))
                probe.cancel = true;
        }
        ImGui::EndPopup();
    }
    // Two colours and three style values were pushed before the popup was begun, so they are taken
    // back whether or not it was drawn.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

// --- emulated screen ---

GuiOutputLayout gui_output_layout(int screen_w, int screen_h, int display_w, int display_h, float area_w, float area_h,
                                  float sx, float sy, bool debug) {
    // Works out the picture's size in GUI units from the machine's size, the free area and the
    // framebuffer scale. Whole-number zooms are counted in framebuffer pixels and converted at the
    // end, so that each dot covers whole pixels on a high-density display too.
    GuiOutputLayout l{};
    // Without a valid screen size the layout assumes 640x400, and a missing display size takes the
    // screen's. The divisions below then have no zero to divide by.
    if (screen_w <= 0 || screen_h <= 0) screen_w = 640, screen_h = 400;
    if (display_w <= 0 || display_h <= 0) display_w = screen_w, display_h = screen_h;
    if (sx <= 0) sx = 1;
    if (sy <= 0) sy = 1;
    int pixel_w = (int)std::floor(area_w * sx), pixel_h = (int)std::floor(area_h * sy);
    // A scale mode the menus do not offer counts as automatic.
    int scale_mode = config_video.Scale;
    if (scale_mode < 0 || scale_mode > 3) scale_mode = 0;
    int aspect_mode = debug ? config_debug.AspectRatio : config_video.AspectRatio;
    float ratio;
    switch (aspect_mode) {
        case 1: ratio = 1.3333334f; break;
        case 2: ratio = 1.7777778f; break;
        case 3: ratio = 1.6f; break;
        case 4: ratio = 1.2f; break;
        default: ratio = (float)display_w / (float)display_h; break;
    }
    // Scale mode 3 stretches to the area, so the area's own proportions replace the chosen aspect
    // ratio.
    if (!debug && scale_mode == 3 && area_h > 0) ratio = area_w / area_h;
    float base_w, base_h;
    // Compares the two proportions by cross-multiplying, which needs no rounding, in 64 bits
    // against overflow. A 640x400 screen shown as 320x200 matches (128000 on both sides) and keeps
    // its 640x400 size. A 640x200 screen shown as 640x400 does not, and takes the display size.
    if ((int64_t)screen_w * display_h == (int64_t)display_w * screen_h)
        base_w = (float)screen_w, base_h = (float)screen_h;
    else
        base_w = (float)display_w, base_h = (float)display_h;
    // The height stays and the width follows the aspect ratio in whole dots: 400 lines at 4:3 give
    // 533.
    if (aspect_mode != 0) base_w = std::round(base_h * ratio);
    int zoom = 1;
    if (debug) {
        zoom = config_debug.Scale;
    } else if (scale_mode == 0) {
        // With an aspect ratio the width follows the height: a zoom whose
        // width overshoots the area only by the rounding of the aspect width
        // (320x200 at 4:3 is 266.67 dots wide) still fits, its width cut to
        // the area below.
        const float exact_w = aspect_mode != 0 ? base_h * ratio : base_w;
        // Takes the largest zoom that fits both ways. For 320x200 at 4:3 in 800x600 pixels,
        // 800.999 / 266.67 gives 3 and 600 / 200 gives 3. Using the rounded 267 with a plain 800
        // would give only 2.
        zoom = std::min((int)((pixel_w + 0.999f) / std::max(1.0f, exact_w)), pixel_h / std::max(1, (int)base_h));
    } else if (scale_mode == 1) {
        zoom = config_video.ScaleManual;
    } else if (scale_mode == 2) {
        zoom = 1;
        // Scale mode 2 fills the height and lets the width follow: an area 720 high at 4:3 gives a
        // width of 960. The sizes are in GUI units already, so the division at the end leaves this
        // mode out.
        base_h = area_h;
        base_w = std::round(area_h * ratio);
    } else {
        zoom = 1;
        base_w = area_w;
        base_h = area_h;
    }
    // An area smaller than the picture gives a zoom of 0, which would make the picture vanish. It
    // is drawn at its plain size instead and reaches past the area.
    if (!debug && zoom < 1 && scale_mode <= 1) zoom = 1;
    l.zoom = zoom;
    l.base_w = base_w;
    l.base_h = base_h;
    l.width = zoom * base_w;
    l.height = zoom * base_h;
    // Cuts off the overshoot that rounding the width can cause. In the 800x600 case 3 * 267 is
    // 801, one pixel too wide, and becomes 800. Overshoots of a whole zoom step or more are left
    // alone, as they come from a picture that does not fit.
    if (!debug && scale_mode == 0 && aspect_mode != 0 && l.width > pixel_w && l.width < pixel_w + zoom)
        l.width = (float)pixel_w;
    if (debug || scale_mode <= 1) {
        // From framebuffer pixels to GUI units: 1280 pixels at a scale of 2 are 640 units.
        l.width /= sx;
        l.height /= sy;
    }
    return l;
}

namespace {

#ifdef KORVANE_HAVE_SDL3
// Runs when the backend reaches this entry in the draw list, not when it is added. Blending stays
// off for later commands until the render state is reset.
void DisableBlending(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }
#endif

// Escape closes the open menus, all levels at once. Keyboard navigation is
// off (the keys belong to the machine), so ImGui would not; modal popups
// keep their own answer to it.
void CloseMenusOnEscape() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size == 0 || !ImGui::IsKeyPressed(ImGuiKey_Escape, false)) return;
    // The lowest open popup decides. If it is a menu, closing level 0 closes every submenu above
    // it too. The window is null for a popup that was opened but not drawn yet.
    const ImGuiWindow* first = g.OpenPopupStack[0].Window;
    if (first && (first->Flags & ImGuiWindowFlags_ChildMenu)) ImGui::ClosePopupToLevel(0, true);
}

void DrawOutputWindow() {
    EmuVideoInfo info;
    if (emu_core) emu_get_video_info(info);
    ImGuiIO& io = ImGui::GetIO();
    // A scale of 0 counts as 1, since the code below divides by it.
    float sx = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
    float sy = io.DisplayFramebufferScale.y > 0 ? io.DisplayFramebufferScale.y : 1.0f;
    float menu = gui_module().menu_bar_visible ? (float)gui_module().menu_bar_height : 0.0f;
    float W = io.DisplaySize.x, H = io.DisplaySize.y - menu;
    bool debug = config_debug.Debug;
    GuiOutputLayout l = gui_output_layout(info.screen_width, info.screen_height, info.display_width,
                                          info.display_height, W, H, sx, sy, debug);
    float width = std::ceil(l.width), height = std::ceil(l.height);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const char* title;
    ImGuiWindowFlags flags;
    OglRendererOutput out = ogl_renderer_output();
    if (debug) {
        // Without docking the Output window floats beside the debugger's.
        // It opens right of the debugger's windows, moved left and up as
        // far as the main window needs to hold it whole.
        const float out_w = width, out_h = height + ImGui::GetFrameHeight();
        // With a main window 1280 wide and a picture 640 wide the position is 640 instead of 769.
        // When the picture is wider than the main window it starts at the left edge.
        const float at_x = std::max(0.0f, std::min(769.0f, vp->Size.x - out_w));
        const float at_y = std::max(menu, std::min(menu + 4, vp->Size.y - out_h));
        // Applies only while ImGui has no stored position for the window, so a place the user
        // chose is kept.
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + at_x, vp->Pos.y + at_y), ImGuiCond_FirstUseEver);
        title = kDebugOutputTitle;
        // The window fits the picture without padding: once it has the
        // picture's size, the picture covers all of its background, which
        // would be painted over on every pixel.
        const ImGuiWindow* last = ImGui::FindWindowByName(title);
        // The content size is the one ImGui measured earlier, so when the picture changes size the
        // background stays until the window has caught up. Without a texture it stays as well, as
        // nothing would cover it.
        if (out.texture && width > 0 && height > 0 && last && last->ContentSize.x == width &&
            last->ContentSize.y == height)
            ImGui::SetNextWindowBgAlpha(0.0f);
        flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize;
    } else {
        // Centres the picture on a whole framebuffer pixel. At a scale of 1 a width of 640 in 1281
        // would start at 320.5, and every dot would be spread over two pixels. Here it starts at
        // 321.
        float x = std::round((W - width) * 0.5f * sx) / sx;
        float y = std::round(((H - height) * 0.5f + menu) * sy) / sy;
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + x, vp->Pos.y + y), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
        title = "Korvane";
        // The picture covers the whole window: no background under it.
        flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // In the debugger layout the close button clears config_debug.Screen, and gui_render_frame
    // then stops drawing the window. Begin may answer false for a collapsed window, but End is due
    // either way.
    bool visible = ImGui::Begin(title, debug ? &config_debug.Screen : nullptr, flags);
    gui_module().output_hovered = ImGui::IsWindowHovered();
    gui_module().output_focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
#ifdef KORVANE_HAVE_SDL3
    gui_module().output_platform_window = gui_app_window() ? SDL_GetWindowID(gui_app_window()) : 0;
#endif
    gui_module().output_pixel_w = std::max(1, (int)std::lround(width * sx));
    gui_module().output_pixel_h = std::max(1, (int)std::lround(height * sy));
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    // Snaps the corner to the pixel grid again, as the debugger's window can be dragged anywhere.
    // Taking 0.51 off before rounding up sends a half down: 10.5 becomes 10, 10.6 becomes 11.
    ImVec2 p0(vp->Pos.x + std::ceil((cursor.x - vp->Pos.x) * sx - 0.51f) / sx,
              vp->Pos.y + std::ceil((cursor.y - vp->Pos.y) * sy - 0.51f) / sy);
    ImVec2 p1(p0.x + width, p0.y + height);
    if (width > 0 && height > 0) {
        ImGui::SetCursorScreenPos(p0);
        // An item over the whole picture takes the mouse buttons. Without it a drag that starts on
        // the picture would move the debugger's Output window.
        ImGui::InvisibleButton(
            "##output_image", ImVec2(width, height),
            ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
        const bool over_image = ImGui::IsItemHovered();
        // While the picture's own button is held, ImGui's window test answers no because an item
        // is active. The item test still says yes, so hovering does not drop out during a drag.
        if (over_image) gui_module().output_hovered = true;
        gui_module().output_item_hot = ImGui::IsItemActive();
        if (emu_key_map_module().mapper.open) {
            // A button counts for the mapper only when its press began over
            // the picture: a press on a menu that ends over a key is no click.
            static uint8_t pressed_over = 0;
            uint8_t buttons = 0;
            for (int b = 0; b < 2; ++b) {
                const uint8_t bit = static_cast<uint8_t>(1 << b);
                // The kept bits outlive the frame. A press over the picture sets its bit, letting
                // go clears it, and only set bits are reported. A press that starts on a menu and
                // is dragged onto a key leaves the bit at 0, so the mapper sees no button.
                if (ImGui::IsMouseClicked(b) && over_image) pressed_over |= bit;
                if (!ImGui::IsMouseDown(b)) pressed_over &= static_cast<uint8_t>(~bit);
                if (pressed_over & bit) buttons |= bit;
            }
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            gui_mapper_pointer(mouse.x - p0.x, mouse.y - p0.y, width, height, over_image, buttons);
        }
    } else {
        ImGui::Dummy(ImVec2(0, 0));
    }
    if (visible) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The blit helper is tried first, and its refusal leads to a normal image. With no texture
        // the picture is left out, but the notifications and drive lights below are still drawn.
        if (out.texture && !gui_screen_blit_add(dl, out.texture, p0, p1, out.u1, out.v1)) {
            dl->PushClipRect(p0, p1, true);
#ifdef KORVANE_HAVE_SDL3
            // The picture is opaque: drawn without blending, which a software
            // rasteriser otherwise pays for on every pixel of the screen.
            dl->AddCallback(DisableBlending, nullptr);
#endif
            // The texture may be larger than the picture, so only the part up to u1 and v1 is
            // shown.
            dl->AddImage((ImTextureID)(intptr_t)out.texture, p0, p1, ImVec2(0, 0), ImVec2(out.u1, out.v1));
#ifdef KORVANE_HAVE_SDL3
            // Puts back the backend's usual state, blending included. The notifications and badges
            // added to this list afterwards need it.
            dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
#endif
            dl->PopClipRect();
        }
        // Set even when there are no notifications yet. It stays false for a collapsed window, and
        // gui_render_frame then draws them itself.
        toasts_drawn = true;
        if (gui_notification_count() > 0) gui_draw_notifications(dl, p0.x, p0.y, p1.x, p1.y);
        gui_draw_drive_activity(dl, p0.x, p0.y, p1.x, p1.y);
        // With the menu bar the rate and "PAUSED" are in its status row;
        // without it the badge goes beside or above the picture when the
        // window leaves room there, so that it hides none of the top row.
        gui_info_module().fps_drawn = false;
        const bool paused = emu_core && emu_core->powered && emu_core->paused;
        if ((config_video.FPS || paused) && !gui_module().menu_bar_visible) {
            ImDrawList* back = ImGui::GetBackgroundDrawList();
            const float top = vp->Pos.y + menu;
            // Tries the strip left of the picture, then the one above it, and stops at the first
            // that reports success. Only when neither works does the badge go onto the picture.
            if (!(p0.x > vp->Pos.x && gui_draw_fps(back, vp->Pos.x, p0.y, p0.x, p1.y)) &&
                !(p0.y > top && gui_draw_fps(back, p0.x, top, p1.x, p0.y)))
                gui_draw_fps(dl, p0.x, p0.y, p1.x, p1.y);
        }
    }
    ImGui::End();
    // Padding and rounding were pushed at the top, the border size just before Begin: three in
    // all, on both paths.
    ImGui::PopStyleVar(3);
#ifdef KORVANE_HAVE_SDL3
    ogl_renderer_set_final_viewport(gui_module().output_pixel_w, gui_module().output_pixel_h, sx);
#endif
}

}  // namespace

// --- the frame ---

void gui_render_frame() {
    if (!ImGui::GetCurrentContext()) return;
    bool loading = emu_media_loading.load() != 0;
    // A machine whose media are loading counts as off here, so outside the debugger its picture is
    // not drawn until the loading ends.
    bool powered = emu_core && emu_core->powered && !loading;
    // Uses the flags the last frame left behind, so it must be read before they are cleared below.
    // The end of this function compares it with the new state to notice that focus was lost.
    bool focus_at_start = gui_module().output_focused && !gui_owns_input && !gui_module().capture_popup_open && powered;
    if (backend_up) {
        // The backends go before ImGui's own NewFrame, because they supply the display size, time
        // and input that it works with.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
    }
    ImGuiIO& io = ImGui::GetIO();
#ifdef KORVANE_HAVE_SDL3
    ogl_renderer_set_display_size(io.DisplaySize.x, io.DisplaySize.y, io.DisplayFramebufferScale.x,
                                  io.DisplayFramebufferScale.y);
#endif
    ImGui::NewFrame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // A minimised window can report a size of 0. Skipping it keeps the last real size for the
    // comparison.
    if (vp->Size.x > 0 && vp->Size.y > 0) {
        bool shrunk = last_viewport_seen && (vp->Size.x < last_viewport_w || vp->Size.y < last_viewport_h);
        // In a frame where the main window got smaller, the larger padding makes ImGui pull stray
        // windows further back into view. Going from 1280 to 1000 wide gives 100 by 70 once, and
        // the next frame returns to 19.
        ImGui::GetStyle().DisplayWindowPadding = shrunk ? ImVec2(100, 70) : ImVec2(19, 19);
        last_viewport_seen = true;
        last_viewport_w = vp->Size.x;
        last_viewport_h = vp->Size.y;
    }
    gui_module().menu_bar_visible = gui_app_menu_visible();
    gui_owns_input = gui_module().capture_popup_open;
    // Before the menus are built, so a menu closed by Escape is gone in this same frame.
    CloseMenusOnEscape();
    gui_main_menu();
    // Cleared after the main menu, which can still see the last frame's answers. If the picture's
    // window is not drawn in this frame, they stay false.
    gui_module().output_hovered = gui_module().output_focused = gui_module().output_item_hot = false;
    gui_module().output_platform_window = 0;
    // In the debugger layout the Screen switch decides, even with the machine off. Otherwise the
    // picture shows only while the machine runs.
    if (config_debug.Debug ? config_debug.Screen : powered) DrawOutputWindow();
    gui_window_shader_parameters();
    gui_popup_media_info();
    gui_draw_loading_popup();
    gui_hard_disk_notices();
    gui_debug_draw_windows();
    if (gui_notification_count() > 0 && !toasts_drawn) {
        gui_draw_notifications(ImGui::GetForegroundDrawList(), vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x,
                               vp->Pos.y + vp->Size.y);
    }
    toasts_drawn = false;
    // Expiry follows the drawing, so a notification whose time runs out now is still shown in this
    // frame.
    gui_expire_notifications(gui_ticks());
    DrawErrorModal();
    // Outside the debugger the picture has the focus unless a widget wants the keys, whichever
    // window ImGui regards as focused. This replaces what DrawOutputWindow stored, and it is the
    // reverse of gui_wants_keyboard.
    if (!config_debug.Debug && powered)
        gui_module().output_focused = !((io.WantCaptureKeyboard && !gui_module().output_item_hot) || io.WantTextInput);
    // Acts only in the frame where focus is lost. A key held at that moment would be let go while
    // the GUI has the keyboard, and without this the machine could keep it pressed.
    if (focus_at_start &&
        !(gui_module().output_focused && !gui_owns_input && !gui_module().capture_popup_open && powered)) {
        front_release_input(false);
    }
    // Closes the frame and makes the draw data that gui_draw fetches, so gui_draw belongs after
    // this call.
    ImGui::Render();
    (void)kSource;
}
