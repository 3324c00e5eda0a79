/*
 * Draws the VRAM viewer window, where tabs choose how video memory is decoded and controls set
 * zoom, pitch, format and start. Controls write to config_debug and, where the decoded picture
 * depends on them, call gui_debug_vram_viewer_apply. The image function then draws the texture
 * from the size and layout held in the shared viewer state, adds the frame of the visible area and
 * passes the mouse position to the tooltip. Tab choice, apply and drawing must run in that order
 * for a frame to show the tab it has just selected.
 */
#include "gui/debugger/gui_debug_vram.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "debug/debug_vram_viewer.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "render/ogl_renderer.h"
#include "video/video_card.h"

namespace {

// The position is the number kept in VRAMViewerTab and handed to TabBody as the view, so
// reordering the names changes what a saved setting means.
const char* const kTabs[8] = {"PLANE 0", "PLANE 1", "PLANE 2", "PLANE 3", "PLANAR", "256 COLORS", "TEXT", "LINEAR"};
const char* const kZooms[3] = {"1x", "2x", "3x"};
const char* const kFormats[5] = {"Auto", "8 bpp", "15 bpp 5:5:5", "16 bpp 5:6:5", "24 bpp 8:8:8"};

// A run starts on the first tab whatever the setting says.
bool tabs_opened = false;

// Room for the sample text, the padding on both sides and one square button as high as the frame,
// which is the arrow of a combo box.
float WidthOf(const char* sample) {
    return ImGui::CalcTextSize(sample).x + ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetFrameHeight();
}

bool ShowVisibleArea() { return ImGui::Checkbox("Show Visible Area", &config_debug.VRAMViewerWindow); }

void ZoomList() {
    ImGui::TextUnformatted("Zoom");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(WidthOf("3x"));
    // The list works on a clamped copy, so a setting out of range still shows a valid entry and is
    // replaced only when the user picks one. No decode follows, since zoom only scales the drawing
    // and the mouse position.
    int zoom = std::clamp<int>(config_debug.VRAMViewerZoom, 0, 2);
    if (ImGui::Combo("##vram_viewer_zoom", &zoom, kZooms, 3)) config_debug.VRAMViewerZoom = zoom;
}

// " Pitch" and its field, clamped to 0..most and decoded at once on a change.
void PitchField(const char* id, const char* sample, int32_t* setting, int most, int step, int fast_step,
                const char* tooltip) {
    ImGui::SameLine();
    ImGui::TextUnformatted(" Pitch");
    ImGui::SameLine();
    // Two more frame heights make room for the minus and plus buttons of the number field.
    ImGui::SetNextItemWidth(WidthOf(sample) + 2.0f * ImGui::GetFrameHeight());
    int pitch = *setting;
    // Editing goes through a local copy, so the setting never holds an unclamped number. With a
    // limit of 512, typing 600 stores 512 and typing -5 stores 0.
    if (ImGui::InputInt(id, &pitch, step, fast_step)) {
        *setting = std::clamp(pitch, 0, most);
        gui_debug_vram_viewer_apply();
    }
    ImGui::SetItemTooltip("%s", tooltip);
}

void ColourSwatch(uint32_t rgba) {
    const float side = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Red is the lowest byte, as in ImGui's default colour layout. Alpha is forced to full so that
    // a pixel with a zero top byte still shows as a solid square.
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side), rgba | 0xFF000000u);
    ImGui::Dummy(ImVec2(side, side));
    ImGui::SameLine();
    ImGui::Text("#%02X%02X%02X", rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF);
}

void Label(const char* label) {
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::SameLine();
}

// The pixel under the mouse, and a click that opens its plane byte.
void Tooltip(const VideoCard& card, const VramView& view, ImVec2 origin, int32_t tab) {
    const ImVec2 mouse = ImGui::GetMousePos();
    // Subtracting the origin gives a position inside the zoomed picture, which the zoom setting
    // then turns back into a pixel of the view.
    const VramPixel pixel =
        gui_debug_vram_viewer_pixel(mouse.x - origin.x, mouse.y - origin.y, config_debug.VRAMViewerZoom, view);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(emu_vram_viewer_buffers[0]);
    // Rows in the buffer are kVramImageSide pixels apart however narrow the view is. The colour
    // falls back to zero while there is no buffer.
    const uint32_t colour = image != nullptr ? image[size_t(pixel.y) * kVramImageSide + size_t(pixel.x)] : 0;
    const bool cga = card.is_cga != 0;
    ImGui::BeginTooltip();
    Label("X,Y    ");
    gui_debug_text(kDebugWhite, "%d,%d", pixel.x, pixel.y);
    if (cga) {
        // CGA memory has no planes: the picture's own pixel is all there is.
    } else if (tab == kVramViewLinear) {
        const uint32_t address = gui_debug_vram_viewer_linear_address(view, pixel);
        Label("ADDRESS");
        gui_debug_text(kDebugCyan, "$%05X", address);
        uint32_t value = 0;
        const int bytes = std::clamp(view.bytes_per_pixel, 1, 3);
        // Bytes are joined with the lowest address in the lowest place: $34 followed by $12 reads
        // as $1234. A byte past the end of memory is skipped and leaves zeros in its place.
        for (int i = 0; i < bytes; ++i)
            if (address + uint32_t(i) < card.vram_size) value |= uint32_t(card.vram[address + uint32_t(i)]) << (8 * i);
        Label("VALUE  ");
        gui_debug_text(kDebugWhite, bytes == 1 ? "$%02X" : bytes == 2 ? "$%04X" : "$%06X", value);
    } else {
        const VramPixelPlace place = gui_debug_vram_viewer_place(card, tab, view, pixel);
        Label("ADDRESS");
        gui_debug_text(kDebugCyan, "$%04X", place.unit);
        Label("PLANE  ");
        gui_debug_text(kDebugCyan, "%d:$%04X", place.plane, place.planar);
        // The plane offset is masked to the card's plane size before it is turned into an index
        // into memory.
        const uint8_t value = card.vram[VideoCard::VramIndex(place.planar & card.plane_mask, uint32_t(place.plane))];
        Label("VALUE  ");
        gui_debug_text(kDebugWhite, "$%02X", value);
        // The click is tested only in this branch, so pixels of the linear view and of a CGA card
        // do not react to it.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) gui_debug_vram_viewer_open_plane(place.plane, place.planar);
    }
    Label("COLOR  ");
    ColourSwatch(colour);
    ImGui::EndTooltip();
}

}  // namespace

void gui_debug_vram_viewer_controls() {
    ZoomList();
    PitchField("##vram_viewer_pitch", "0000", &config_debug.VRAMViewerPitch, 512, 2, 16,
               "CRTC addresses per row, 0 follows the offset register");
    ImGui::SameLine();
    ShowVisibleArea();
}

void gui_debug_vram_viewer_linear_controls() {
    ZoomList();
    ImGui::SameLine();
    ImGui::TextUnformatted(" Format");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(WidthOf("15 bpp 5:5:5"));
    int format = std::clamp<int>(config_debug.VRAMViewerLinearFormat, 0, 4);
    if (ImGui::Combo("##vram_viewer_linear_format", &format, kFormats, 5)) {
        config_debug.VRAMViewerLinearFormat = format;
        gui_debug_vram_viewer_apply();
    }
    PitchField("##vram_viewer_linear_pitch", "00000", &config_debug.VRAMViewerLinearPitch, 8192, 8, 128,
               "Bytes per row, 0 follows the offset register");

    ImGui::TextUnformatted("Start");
    ImGui::SameLine();
    // While the start follows the display, the field stays visible but cannot be edited. The
    // checkbox comes after EndDisabled, so it can always be switched back.
    ImGui::BeginDisabled(config_debug.VRAMViewerLinearAutoStart);
    ImGui::SetNextItemWidth(WidthOf("00000000") + 2.0f * ImGui::GetFrameHeight());
    // The field shows and takes what the card has; the setting keeps a value
    // beyond it for a larger card.
    const int32_t limit = gui_debug_vram_viewer_start_limit();
    uint32_t start = uint32_t(std::clamp<int32_t>(config_debug.VRAMViewerLinearStart, 0, limit));
    const uint32_t small_step = 256, large_step = 65536;
    if (ImGui::InputScalar("##vram_viewer_linear_start", ImGuiDataType_U32, &start, &small_step, &large_step, "%08X",
                           ImGuiInputTextFlags_CharsHexadecimal)) {
        // The cap comes before the cast to a signed type. Without it $FFFFFFFF would turn into -1
        // and clamp to 0, whereas now it ends at the limit.
        config_debug.VRAMViewerLinearStart =
            std::clamp<int32_t>(int32_t(std::min<uint32_t>(start, 0x7FFFFFFFu)), 0, limit);
        gui_debug_vram_viewer_apply();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Checkbox("Auto", &config_debug.VRAMViewerLinearAutoStart)) gui_debug_vram_viewer_apply();
    ImGui::SetItemTooltip("Follow the display start address");
    ImGui::SameLine();
    ShowVisibleArea();
    // These figures come from the decode result rather than the settings, so the automatic format,
    // pitch and start appear as the actual numbers in use.
    const VramView& view = emu_vram_module().vram_viewer.result;
    gui_debug_text(kDebugGrey, "%d BYTES PER PIXEL, PITCH %d, START $%05X", view.bytes_per_pixel, view.pitch,
                   view.start);
}

void gui_debug_vram_viewer_image() {
    if (!ImGui::BeginChild("##vram_viewer_image", ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_HorizontalScrollbar)) {
        // EndChild is due even when the child is not drawn. The font has not been pushed yet, so
        // this early way out leaves nothing to pop.
        ImGui::EndChild();
        return;
    }
    gui_debug_push_font(gui_module().debugger_font);
    const VramViewerState& state = emu_vram_module().vram_viewer;
    const VramView& view = state.result;
    if (view.width <= 0 || view.height <= 0 || state.decodes == 0) {
        gui_debug_text(kDebugGrey, "NO DATA");
    } else {
        const float z = float(gui_debug_vram_viewer_zoom_factor(config_debug.VRAMViewerZoom));
        const ImVec2 size(float(view.width) * z, float(view.height) * z);
        // Taken before the picture is drawn, because drawing moves the cursor. The frame and the
        // tooltip both measure from this point.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const GLuint texture = ogl_renderer_vram_texture();
        // The view covers only the top left part of a square texture, so the far corner is the
        // view's size as a fraction of the side.
        const ImVec2 uv(float(view.width) / float(kVramImageSide), float(view.height) / float(kVramImageSide));
        if (texture != 0)
            ImGui::Image((ImTextureID)(intptr_t)texture, size, ImVec2(0, 0), uv);
        else
            ImGui::Dummy(size);
        // Refers to the last item, so it must follow the image or its placeholder directly. The
        // placeholder has the same size, which keeps scrolling and the tooltip working without a
        // texture.
        const bool hovered = ImGui::IsItemHovered();
        if (config_debug.VRAMViewerWindow) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // The frame may reach beyond the decoded picture. The clip keeps it inside, and the
            // last argument also keeps it within the scrolled child.
            dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
            // Position and size are in picture pixels and scale with the zoom: at a factor of 2,
            // an x of 8 and a width of 640 give a left edge 16 and a right edge 1296 from the
            // origin.
            const ImVec2 a(origin.x + float(view.visible_x) * z, origin.y + float(view.visible_y) * z);
            const ImVec2 b(a.x + float(view.visible_width) * z, a.y + float(view.visible_height) * z);
            dl->AddRect(a, b, gui_debug_color(kDebugYellow), 0.0f, 0, 2.0f);
            dl->PopClipRect();
        }
        const VideoCard* card = gui_debug_vram_viewer_card();
        // The tooltip gets the view recorded in the viewer state, not the tab setting, so its
        // addresses belong to the picture on screen.
        if (hovered && card != nullptr) Tooltip(*card, view, origin, state.view);
    }
    ImGui::PopFont();
    ImGui::EndChild();
}

namespace {

void TabBody(int tab) {
    if (tab == kVramViewLinear)
        gui_debug_vram_viewer_linear_controls();
    else
        gui_debug_vram_viewer_controls();
    ImGui::Separator();
    gui_debug_vram_viewer_image();
}

}  // namespace

void gui_debug_window_vram_viewer() {
    ImGui::SetNextWindowPos(ImVec2(120, 240), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(690, 589), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    if (ImGui::Begin("VRAM Viewer", &config_debug.VRAMViewer)) {
        const VideoCard* card = gui_debug_vram_viewer_card();
        // A CGA card gets a single tab with a bar name of its own. This branch leaves tabs_opened
        // alone, so a VGA machine started later in the run still opens on the first tab.
        if (card != nullptr && card->is_cga) {
            if (ImGui::BeginTabBar("##vram_viewer_cga_tabs")) {
                if (ImGui::BeginTabItem("CGA MEMORY")) {
                    // The control row of the tab kept from a VGA machine.
                    TabBody(config_debug.VRAMViewerTab);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        } else if (ImGui::BeginTabBar("##vram_viewer_tabs")) {
            for (int i = 0; i < 8; ++i) {
                // The first frame of a run selects the first tab.
                const ImGuiTabItemFlags flags = !tabs_opened && i == 0 ? ImGuiTabItemFlags_SetSelected : 0;
                // True only for the selected tab, so at most one body is drawn and only that tab's
                // number reaches the setting.
                if (!ImGui::BeginTabItem(kTabs[i], nullptr, flags)) continue;
                if (config_debug.VRAMViewerTab != i) config_debug.VRAMViewerTab = i;
                // Runs after the setting is stored and before the body, so the picture below is
                // drawn from the new tab's settings.
                gui_debug_vram_viewer_apply();
                TabBody(i);
                ImGui::EndTabItem();
            }
            tabs_opened = true;
            ImGui::EndTabBar();
        }
        // Applied again after the controls have run. This call also serves the CGA branch, which
        // has none of its own around its tab.
        gui_debug_vram_viewer_apply();
    }
    ImGui::End();
    // The rounding was pushed before Begin, so it is popped after End on every path, including
    // when the window is collapsed.
    ImGui::PopStyleVar();
}
