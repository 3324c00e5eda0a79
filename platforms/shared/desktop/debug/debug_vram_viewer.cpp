/*
 * Passes the viewer's settings to the decoder state that the front keeps, and hands each decoded
 * picture on to the renderer. Sync bounds the settings and reports a change, on which apply
 * decodes at once; take_upload then compares the decode counter with the last one it saw. For the
 * mouse, an offset becomes a picture pixel, then a planar or linear address, and a planar one can
 * be opened in the memory workspace.
 */
#include "debug/debug_vram_viewer.h"

#include <algorithm>

#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"

namespace {

// `uploaded_decode` means nothing until `has_uploaded` is set, so the first call is not mistaken
// for a repeat.
struct UploadState {
    uint64_t uploaded_decode = 0;
    bool has_uploaded = false;
    uint64_t uploads = 0;
};

UploadState& Upload() {
    static UploadState s;
    return s;
}

}  // namespace

const VideoCard* gui_debug_vram_viewer_card() {
    const KorvaneCore* core = emu_core;
    // Also null while media is loading, even with a powered machine.
    if (core == nullptr || !core->powered || emu_media_loading.load() != 0) return nullptr;
    return core->VideoView();
}

int32_t gui_debug_vram_viewer_start_limit() {
    const VideoCard* card = gui_debug_vram_viewer_card();
    const uint32_t size = card != nullptr && card->vram_size > 0 ? card->vram_size : kVideoVramBytes;
    return static_cast<int32_t>(size - 1);
}

bool gui_debug_vram_viewer_sync() {
    VramViewerState& s = emu_vram_module().vram_viewer;
    const ConfigDebug& c = config_debug;
    // Starts as a copy so that the fields not set below, such as the decode counter and the
    // result, survive the assignment back.
    VramViewerState next = s;
    next.open = c.Debug && c.VRAMViewer;
    next.view = std::clamp<int32_t>(c.VRAMViewerTab, 0, 7);
    next.planar_pitch = std::clamp<int32_t>(c.VRAMViewerPitch, 0, 512);
    next.linear_format = std::clamp<int32_t>(c.VRAMViewerLinearFormat, 0, 4);
    next.linear_pitch = std::clamp<int32_t>(c.VRAMViewerLinearPitch, 0, 8192);
    // The bound depends on the current card, so a card change alone can alter the start and count
    // as a change.
    next.start = std::clamp<int32_t>(c.VRAMViewerLinearStart, 0, gui_debug_vram_viewer_start_limit());
    next.follow_display_start = c.VRAMViewerLinearAutoStart;
    const bool changed = next.open != s.open || next.view != s.view || next.planar_pitch != s.planar_pitch ||
                         next.linear_format != s.linear_format || next.linear_pitch != s.linear_pitch ||
                         next.start != s.start || next.follow_display_start != s.follow_display_start;
    s = next;
    return changed;
}

void gui_debug_vram_viewer_apply() {
    if (gui_debug_vram_viewer_sync()) emu_update_vram_viewers();
}

// Settings 0, 1 and 2 give 1, 2 and 3; the result is never 0, so it can be divided by.
int32_t gui_debug_vram_viewer_zoom_factor(int32_t zoom_setting) { return std::clamp<int32_t>(zoom_setting, 0, 2) + 1; }

VramPixel gui_debug_vram_viewer_pixel(float dx, float dy, int32_t zoom_setting, const VramView& view) {
    const int32_t z = gui_debug_vram_viewer_zoom_factor(zoom_setting);
    VramPixel p;
    // Truncation toward zero, then the clamp: a pointer left of or above the
    // picture reads its first column or row.
    p.x = std::clamp<int32_t>(static_cast<int32_t>(dx / static_cast<float>(z)), 0, std::max(0, view.width - 1));
    // The inner maximum keeps the clamp's bounds in order for an empty picture. At setting 2, a dy
    // of 100 gives row 33.
    p.y = std::clamp<int32_t>(static_cast<int32_t>(dy / static_cast<float>(z)), 0, std::max(0, view.height - 1));
    return p;
}

VramPixelPlace gui_debug_vram_viewer_place(const VideoCard& card, int32_t tab, const VramView& view, VramPixel pixel) {
    VramPixelPlace place;
    const uint32_t lines = static_cast<uint32_t>(std::max(1, view.unit_lines));
    const uint32_t pixels = static_cast<uint32_t>(std::max(1, view.unit_pixels));
    // With a pitch of 80, one line and eight pixels per unit, pixel (17, 2) is in unit 2 x 80 + 2
    // = 162.
    const uint32_t unit = (static_cast<uint32_t>(pixel.y) / lines) * static_cast<uint32_t>(std::max(0, view.pitch)) +
                          static_cast<uint32_t>(pixel.x) / pixels;
    // Only the shown address is cut to 16 bits; the planar lookup below gets the full unit.
    place.unit = unit & 0xFFFF;
    if (tab >= 0 && tab <= 3)
        place.plane = tab;
    else if (tab == kVramView256)
        place.plane = pixel.x & 3;
    else
        place.plane = 0;
    place.planar = vram_planar_address(card, tab, unit);
    return place;
}

// The sum is not wrapped to the card's memory. Start 4096, pitch 640 and one byte per pixel put
// pixel (3, 2) at 5379.
uint32_t gui_debug_vram_viewer_linear_address(const VramView& view, VramPixel pixel) {
    return static_cast<uint32_t>(view.start) + static_cast<uint32_t>(pixel.y) * static_cast<uint32_t>(view.pitch) +
           static_cast<uint32_t>(pixel.x) * static_cast<uint32_t>(view.bytes_per_pixel);
}

void gui_debug_vram_viewer_open_plane(int32_t plane, uint32_t planar) {
    // Set before the view check, so the workspace is switched on even when no open view can take
    // the address.
    config_debug.Memory = true;
    const int i = gui_debug_memory_current_view;
    if (i < 0 || i >= kMemoryViewCount || !gui_debug_memory_views[i].open) return;
    MemoryView& v = gui_debug_memory_views[i];
    MemoryAddress at;
    at.space = MemorySpace::kRegion;
    // Planes 0-3 are memory regions 8-11.
    at.region_id = 8 + std::clamp<int32_t>(plane, 0, 3);
    at.offset = planar;
    at.selector = 0;
    at.segment = kSegmentBySelector;
    v.follow = v.follow_valid = false;
    v.SetAddress(at);
    v.GoTo(planar, true);
}

bool gui_debug_vram_viewer_take_upload(VramUpload* out) {
    const VramViewerState& s = emu_vram_module().vram_viewer;
    UploadState& u = Upload();
    const uint32_t* image = reinterpret_cast<const uint32_t*>(emu_vram_viewer_buffers[0]);
    if (!s.open || image == nullptr) return false;
    if (u.has_uploaded && u.uploaded_decode == s.decodes) return false;
    // Marked as seen before the size check, so an empty result is not looked at again until the
    // counter moves. A closed viewer returns earlier and leaves the mark alone.
    u.has_uploaded = true;
    u.uploaded_decode = s.decodes;
    // Nothing decoded yet (no machine since the window opened): nothing to send.
    if (s.decodes == 0 || s.result.width <= 0 || s.result.height <= 0) return false;
    if (out != nullptr) {
        out->pixels = image;
        out->width = std::min<int32_t>(s.result.width, kVramImageSide);
        out->height = std::min<int32_t>(s.result.height, kVramImageSide);
    }
    // A null `out` still consumes the picture and counts it.
    ++u.uploads;
    return true;
}

uint64_t gui_debug_vram_viewer_uploads() { return Upload().uploads; }
