// Video tools: the card's data paths around the CRTC, its register files and
// palettes, and pictures of its whole memory.

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "debug/debug_video_viewers.h"
#include "front/emu.h"
#include "front/emu_vram.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "stb_image_write.h"
#include "video/video_card.h"
#include "video/video_card_kind.h"
#include "video/voodoo.h"

using nlohmann::json;

namespace {

// Replaces whatever the result held, so no half-built answer goes out with the error. Returning
// the same reference lets callers fail in one statement.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The caller vouches for the length: count bytes are read from the pointer without a check, and 0
// gives an empty array.
json HexBytes(const uint8_t* bytes, size_t count) {
    json out = json::array();
    for (size_t i = 0; i < count; ++i) out.push_back(mcp_hex(bytes[i], 2));
    return out;
}

std::string Rgb(uint32_t argb) {
    // Exactly a hash sign, six digits and the terminator. The mask below drops the alpha byte,
    // which would otherwise need two more digits: 0xFF00AA55 becomes #00AA55.
    char text[8];
    std::snprintf(text, sizeof(text), "#%06X", argb & 0xFFFFFF);
    return text;
}

const VideoCardKind& CardRow(const VideoCard& v) {
    // An index past the table falls back to the VGA row, so callers can use the reference without
    // a check of their own.
    return kVideoCards[v.card_index < static_cast<uint32_t>(kVideoCardCount) ? v.card_index : kVideoCardVga];
}

// Decodes the two CGA registers bit by bit. Mode 0x29 means 80 columns, video enabled and blink;
// color 0x30 means color index 0, the intense palette and palette 1. "output" tells what the card
// is using now, "output_setting" what was chosen, with out-of-range settings shown as auto.
json CgaObject(const VideoCard& v) {
    static const char* const kOutput[3] = {"auto", "rgb", "composite"};
    const uint8_t m = v.cga_mode, c = v.cga_colour;
    return json::object({{"mode", mcp_hex(m, 2)},
                         {"color", mcp_hex(c, 2)},
                         {"columns_80", (m & 1) != 0},
                         {"graphics", (m & 2) != 0},
                         {"black_and_white", (m & 4) != 0},
                         {"video_enabled", (m & 8) != 0},
                         {"high_resolution", (m & 0x10) != 0},
                         {"blink", (m & 0x20) != 0},
                         {"color_index", c & 0x0F},
                         {"intense_palette", (c & 0x10) != 0},
                         {"palette", (c >> 5) & 1},
                         {"output", v.composite ? "composite" : "rgb"},
                         {"output_setting", kOutput[v.cga_output < 3 ? v.cga_output : 0]}});
}

// stb_image_write's writer appends to a string.
void AppendPng(void* context, void* data, int size) {
    // The context is the string handed to stbi_write_png_to_func. Appending, not assigning, keeps
    // the image whole however many pieces the writer delivers.
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

json& McpToolContext::GetVideoOutputStatus(json& result) {
    // Both the core and its video card are tested here, because everything below dereferences the
    // card freely.
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    const VideoCard& v = *core->VideoView();
    const VideoCardKind& row = CardRow(v);
    result =
        json::object({{"card", json::object({{"id", row.id}, {"name", row.name}, {"vram_kb", v.vram_size / 1024}})},
                      {"misc", mcp_hex(v.misc_output, 2)}});
    // A CGA has no sequencer, graphics controller or attribute controller, so its answer ends
    // before those register files are decoded.
    if (v.is_cga) {
        result["cga"] = CgaObject(v);
        return result;
    }
    // Ordered by the two-bit memory map field, bits 2-3 of graphics register 6: a value of 0x0E
    // selects entry 3, B8000-BFFFF.
    static const char* const kWindows[4] = {"A0000-BFFFF", "A0000-AFFFF", "B0000-B7FFF", "B8000-BFFFF"};
    const uint8_t* sr = v.seq_regs;
    const uint8_t* gr = v.gfx_regs;
    const uint8_t* ar = v.attr_regs;
    // The two odd/even flags have opposite polarity: in sequencer register 4 a clear bit 2 turns
    // it on for writes, while in graphics register 5 a set bit 4 turns it on for reads.
    result["memory"] = json::object({{"enabled", (v.misc_output & 2) != 0},
                                     {"window", kWindows[(gr[6] >> 2) & 3]},
                                     {"chain4", (sr[4] & 8) != 0},
                                     {"odd_even_write", (sr[4] & 4) == 0},
                                     {"odd_even_read", (gr[5] & 0x10) != 0},
                                     {"map_mask", mcp_hex(sr[2], 2)},
                                     {"direct_writes", v.direct_window_bytes != 0},
                                     {"latch", mcp_hex(v.latch, 8)}});
    // Graphics register 3 packs two fields: 0x1A is a rotate count of 2 and logic operation 3,
    // which is XOR. Register 5 likewise holds the write mode in bits 0-1 and the read mode in bit
    // 3.
    result["pipeline"] = json::object({{"write_mode", gr[5] & 3},
                                       {"read_mode", (gr[5] >> 3) & 1},
                                       {"rotate", gr[3] & 7},
                                       {"logic_op", (gr[3] >> 3) & 3},
                                       {"set_reset", mcp_hex(gr[0], 2)},
                                       {"enable_set_reset", mcp_hex(gr[1], 2)},
                                       {"bit_mask", mcp_hex(gr[8], 2)},
                                       {"read_map", gr[4] & 3},
                                       {"color_compare", mcp_hex(gr[2], 2)},
                                       {"color_dont_care", mcp_hex(gr[7], 2)}});
    // Bit 5 of the attribute index is reported inverted: while it is clear the processor can reach
    // the palette, and while it is set the display uses it.
    result["attribute"] = json::object({{"index", mcp_hex(v.attr_index, 2)},
                                        {"flip_flop_data", v.attr_flipflop != 0},
                                        {"palette_access", (v.attr_index & 0x20) == 0},
                                        {"graphics", (ar[0x10] & 1) != 0},
                                        {"mono", (ar[0x10] & 2) != 0},
                                        {"line_graphics", (ar[0x10] & 4) != 0},
                                        {"blink", (ar[0x10] & 8) != 0},
                                        {"pan_reset_at_split", (ar[0x10] & 0x20) != 0},
                                        {"packed", (ar[0x10] & 0x40) != 0},
                                        {"plane_enable", mcp_hex(ar[0x12], 2)},
                                        {"overscan", mcp_hex(ar[0x11], 2)},
                                        {"color_select", mcp_hex(ar[0x14], 2)}});
    result["dac"] = json::object({{"pel_mask", mcp_hex(v.pixel_mask, 2)},
                                  {"address", mcp_hex(v.dac_index, 2)},
                                  {"index", mcp_hex(v.dac_write_index, 2)},
                                  {"component", v.dac_component},
                                  {"state", v.dac_state}});
    if (v.is_ega) {
        static const char* const kMux[4] = {"red_blue", "secondary_blue_green", "secondary_red_secondary_green",
                                            "none"};
        // Bit 7 of the miscellaneous output register is the vertical sync polarity, which tells an
        // enhanced monitor to take 350 lines and 64 colors instead of 200 and 16.
        const bool high = (v.misc_output & 0x80) != 0;
        // The clock select field, bits 2-3 of the miscellaneous output, serves twice: it picks the
        // dot clock and the switch being sensed, counted downwards from 4. A miscellaneous output
        // of 0xA7 has the field at 1, so it gives switch 3, 16.257 MHz and, with bit 7 set, 350
        // lines.
        result["ega"] = json::object({{"monitor_lines", high ? 350 : 200},
                                      {"monitor_colors", high ? 64 : 16},
                                      {"switches", "9"},
                                      {"sensed_switch", 4 - ((v.misc_output >> 2) & 3)},
                                      {"status_mux", kMux[(ar[0x12] >> 4) & 3]},
                                      {"graphics_position", json::array({v.ega_position[0], v.ega_position[1]})},
                                      {"dot_clock_hz", ((v.misc_output >> 2) & 3) == 1 ? 16257000u : 14318180u}});
    }
    if (v.is_cirrus) {
        static const char* const kFormats[8] = {"palette", "grey", "332", "555", "555_mixed", "565", "888", "blank"};
        const uint8_t* cr = v.crtc_regs;
        json vclk = json::array();
        // All four clocks are listed, not just the one in use, which bits 2-3 of the miscellaneous
        // output choose as "vclk_selected".
        for (uint32_t n = 0; n < 4; ++n) vclk.push_back(debug_cirrus_vclk(v, n));
        // The offset is nine bits wide, with bit 8 kept in bit 4 of CRTC register 0x1B. CR13 at 0
        // with that bit set gives 256, reported below as a pitch of 2048 bytes; without the extra
        // bit it would come out as 0.
        const uint32_t offset = cr[0x13] | ((cr[0x1B] >> 4) & 1u) << 8;
        // Counted in units of four bytes, so it is multiplied by 4 below for "start_byte".
        const uint32_t start = debug_video_start_address(v);
        const bool dual = (gr[0x0B] & 1) != 0;
        // "unlocked" compares with the value sequencer register 6 holds while the extensions are
        // open. With a single page, bank 1 repeats bank 0's offset, and a linear base of 0 is
        // reported as null, not as an address.
        result["cirrus"] = json::object({{"unlocked", sr[6] == 0x12},
                                         {"extended_mode", v.extended_mode != 0},
                                         {"format", kFormats[v.pixel_format & 7]},
                                         {"bytes_per_pixel", v.bytes_per_pixel},
                                         {"hidden_dac", mcp_hex(v.hidden_dac, 2)},
                                         {"pixel_path", (sr[7] >> 1) & 7},
                                         {"vclk_hz", vclk},
                                         {"vclk_selected", (v.misc_output >> 2) & 3},
                                         {"dot_clock_hz", debug_cirrus_vclk(v, (v.misc_output >> 2) & 3)},
                                         {"bank_0", mcp_hex(v.bank0_offset, 6)},
                                         // The card keeps bank 1 less the half-window it serves.
                                         {"bank_1", mcp_hex(dual ? v.bank1_offset + 0x8000u : v.bank0_offset, 6)},
                                         {"dual_page", dual},
                                         {"aperture_base", v.linear_base ? json(mcp_hex(v.linear_base, 8)) : json()},
                                         {"wide_counter", v.extended_wrap != 0},
                                         {"offset", offset},
                                         {"pitch_bytes", offset * 8},
                                         {"start_address", mcp_hex(start, 5)},
                                         {"start_byte", mcp_hex(start * 4, 6)}});
    }
    return result;
}

// Gives the register files as raw bytes in index order, so a reader can look up a register by its
// position. GetVideoOutputStatus decodes many of the same registers into named fields.
json& McpToolContext::GetVgaRegisters(json& result) {
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    const VideoCard& v = *core->VideoView();
    const VideoCardKind& row = CardRow(v);
    if (v.is_cga) {
        // A default-constructed register set takes the place of a missing 6845, so the answer
        // keeps its shape. It must live as long as the reference below, hence the named local.
        const Crtc6845 none;
        const Crtc6845& c = v.crtc6845 ? *v.crtc6845 : none;
        result = json::object(
            {{"card", row.id},
             {"crtc6845", json::object({{"index", mcp_hex(c.index, 2)}, {"registers", HexBytes(c.regs, 18)}})},
             {"mode", mcp_hex(v.cga_mode, 2)},
             {"color", mcp_hex(v.cga_colour, 2)}});
        return result;
    }
    // These are the standard VGA lengths: 5 sequencer, 9 graphics, 25 CRTC and 21 attribute
    // registers. Extended registers appear only under "cirrus".
    result = json::object({{"card", row.id},
                           {"misc", mcp_hex(v.misc_output, 2)},
                           {"feature", mcp_hex(v.feature_control, 2)},
                           {"sequencer", HexBytes(v.seq_regs, 5)},
                           {"graphics", HexBytes(v.gfx_regs, 9)},
                           {"crtc", HexBytes(v.crtc_regs, 25)},
                           {"attribute", HexBytes(v.attr_regs, 21)}});
    if (v.is_ega) {
        result["ega"] = json::object(
            {{"graphics_position", json::array({v.ega_position[0], v.ega_position[1]})},
             {"readable", "only CR0C-CR0F, the input status registers and the light pen read back on the card"}});
    }
    if (v.is_cirrus) {
        // The sequencer and graphics files are given again in full from index 0, but the CRTC list
        // carries on where the standard one stopped: its first byte is register 25 and its last is
        // register 39. "crtc_first" tells the reader where to start counting.
        result["cirrus"] = json::object({{"unlocked", v.seq_regs[6] == 0x12},
                                         {"sequencer", HexBytes(v.seq_regs, 32)},
                                         {"graphics", HexBytes(v.gfx_regs, 64)},
                                         {"crtc_first", 25},
                                         {"crtc", HexBytes(v.crtc_regs + 25, 15)},
                                         {"hidden_dac", mcp_hex(v.hidden_dac, 2)}});
        const uint8_t* gr = v.gfx_regs;
        // Only a transfer that exchanges data with the processor stays active.
        const char* state = v.blt_active ? "waiting_cpu" : (gr[0x31] & 1) ? "busy" : "idle";
        uint32_t fed = 0;
        uint64_t needed = 0;
        debug_cirrus_blt_progress(v, &fed, &needed);
        // The arguments to BltAddress and BltPitch are graphics register indexes: 0x28 and 0x2C
        // begin the destination and source addresses, 0x24 and 0x26 the destination and source
        // pitches. "line", "bytes_fed" and "bytes_needed" show how far the current transfer has
        // come.
        result["blt"] = json::object({{"state", state},
                                      {"status", mcp_hex(gr[0x31], 2)},
                                      {"mode", mcp_hex(gr[0x30], 2)},
                                      {"rop", mcp_hex(gr[0x32], 2)},
                                      {"width_bytes", v.BltWidth()},
                                      {"height", v.BltHeight()},
                                      {"bytes_per_pixel", v.BltBytesPerPixel()},
                                      {"source", mcp_hex(v.BltAddress(0x2C), 6)},
                                      {"destination", mcp_hex(v.BltAddress(0x28), 6)},
                                      {"source_pitch", v.BltPitch(0x26)},
                                      {"destination_pitch", v.BltPitch(0x24)},
                                      {"line", v.blt_row},
                                      {"bytes_fed", fed},
                                      {"bytes_needed", needed},
                                      {"started", v.blt_count},
                                      {"handlers", v.direct_map_suspended != 0},
                                      {"last_frame", json::object({{"screen", v.last_blt_copy_count},
                                                                   {"pattern", v.last_blt_pattern_count},
                                                                   {"expand", v.last_blt_expand_count},
                                                                   {"system", v.last_blt_cpu_count},
                                                                   {"remaps", v.last_remap_count}})}});
        const uint8_t sr12 = v.seq_regs[0x12];
        // Formats one entry of the extended DAC, three bytes per entry, as six hex digits without
        // a hash sign.
        auto ext = [&v](int e) {
            // Widens a 6-bit component to 8 bits by repeating its top two bits at the bottom: 0x20
            // becomes 0x82 and 0x3F becomes 0xFF, where a shift alone would stop at 0xFC. The
            // final mask keeps each component inside its byte, so the text always fits the buffer.
            auto w = [](uint32_t c) { return ((c << 2) | (c >> 4)) & 0xFF; };
            const uint8_t* d = v.ext_dac + 3 * e;
            char text[8];
            std::snprintf(text, sizeof(text), "%06X", (w(d[0]) << 16) | (w(d[1]) << 8) | w(d[2]));
            return std::string(text);
        };
        // The cursor's two colors are entries 0 and 15 of the extended DAC, at byte offsets 0 and
        // 45.
        result["cursor"] = json::object({{"enabled", (sr12 & 1) != 0},
                                         {"size", debug_cirrus_cursor_size(v)},
                                         {"x", v.cursor_x},
                                         {"y", v.cursor_y},
                                         {"pattern_address", mcp_hex(debug_cirrus_cursor_pattern(v), 6)},
                                         {"colors", json::array({ext(0), ext(15)})}});
    }
    return result;
}

json& McpToolContext::GetPalettes(json& result, const std::string& palette) {
    // The name is checked before the core, so a misspelt palette is reported as such even when no
    // machine is running.
    if (palette != "all" && palette != "attribute" && palette != "dac") {
        return Fail(result, "palette must be all, attribute or dac");
    }
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    const VideoCard& v = *core->VideoView();
    result = json::object();
    // The palette choice has no effect on a CGA: any accepted name gives its 16 colors and the
    // color register.
    if (v.is_cga) {
        json cga = json::array();
        for (int i = 0; i < 16; ++i) cga.push_back(json::object({{"index", i}, {"rgb", Rgb(v.cga_colours[i])}}));
        result["cga"] = cga;
        result["color"] = mcp_hex(v.cga_colour, 2);
        return result;
    }
    // The tests exclude the other palette instead of matching the wanted one, so "all" passes both
    // this one and the one for the DAC.
    if (palette != "dac") {
        json attribute = json::array();
        for (int i = 0; i < 16; ++i) {
            // "value" is the raw attribute register and "rgb" the color the card has already
            // worked out for it.
            attribute.push_back(
                json::object({{"index", i}, {"value", mcp_hex(v.attr_regs[i], 2)}, {"rgb", Rgb(v.attr_colours[i])}}));
        }
        result["attribute"] = attribute;
    }
    if (palette != "attribute") {
        // An EGA has no DAC, so its 64 monitor colors are listed instead. They are read from the
        // first 64 places of the array that holds the DAC colors on other cards.
        if (v.is_ega) {
            json monitor = json::array();
            for (int i = 0; i < 64; ++i)
                monitor.push_back(json::object({{"index", i}, {"rgb", Rgb(v.dac_colours[i])}}));
            result["monitor"] = monitor;
            result["monitor_lines"] = (v.misc_output & 0x80) ? 350 : 200;
        } else {
            json dac = json::array();
            for (int i = 0; i < 256; ++i) {
                // The components are the raw DAC bytes, three to an entry, so entry 5 is at bytes
                // 15-17. "rgb" comes from the separate table of converted colors and need not show
                // the same numbers.
                dac.push_back(json::object({{"index", i},
                                            {"red", v.dac[3 * i]},
                                            {"green", v.dac[3 * i + 1]},
                                            {"blue", v.dac[3 * i + 2]},
                                            {"rgb", Rgb(v.dac_colours[i])}}));
            }
            result["dac"] = dac;
            result["pel_mask"] = mcp_hex(v.pixel_mask, 2);
        }
    }
    return result;
}

// Checks the arguments, decodes the video memory into a square scratch image, packs the used part
// as PNG and returns it in base64. Each check returns before anything is allocated, so only the
// stretch after the allocation has memory to release.
json& McpToolContext::GetFrameBuffer(json& result, const std::string& buffer, int64_t pitch, int64_t format,
                                     int64_t start) {
    // The core pointer is tested first, because the later terms dereference it. Media still being
    // loaded counts as powered off.
    auto powered = [this] { return core != nullptr && emu_media_loading == 0 && core->powered && core->VideoView(); };
    if (!powered()) return Fail(result, "Emulator is powered off");
    // The position in this list is the kind number passed to vram_decode_view, so names must not
    // be reordered on their own.
    static const char* const kKinds[8] = {"plane0", "plane1", "plane2", "plane3", "planar", "256", "text", "linear"};
    int32_t kind = -1;
    for (int32_t k = 0; k < 8; ++k)
        if (buffer == kKinds[k]) kind = k;
    if (kind < 0) return Fail(result, "buffer must be plane0, plane1, plane2, plane3, planar, 256, text or linear");
    const bool linear = kind == kVramViewLinear;
    // The limit depends on the kind, so this check has to follow the name lookup. A pitch of 0 is
    // accepted for every kind.
    if (pitch < 0 || pitch > (linear ? 8192 : 512))
        return Fail(result, linear ? "pitch must be 0-8192" : "pitch must be 0-512");
    int32_t format_code = 0;
    // Turns bits per pixel into the decoder's codes 1 to 4. A format of 0 is accepted too and
    // passes code 0.
    switch (format) {
        case 0: format_code = 0; break;
        case 8: format_code = 1; break;
        case 15: format_code = 2; break;
        case 16: format_code = 3; break;
        case 24: format_code = 4; break;
        default: return Fail(result, "format must be 8, 15, 16 or 24");
    }
    // Missing (-1) or a byte of the largest video memory, 2 MB.
    if (start < -1 || start > 0x1FFFFF) {
        return Fail(result, "start must be a byte offset inside the video memory");
    }
    if (!powered()) return Fail(result, "Emulator is powered off");
    const size_t pixels = static_cast<size_t>(kVramImageSide) * kVramImageSide;
    // The trailing parentheses clear the image, so pixels the decoder doesn't touch are zero. With
    // nothrow, a failed allocation gives null and becomes a tool error instead of an exception.
    uint32_t* image = new (std::nothrow) uint32_t[pixels]();
    if (image == nullptr) return Fail(result, "Failed to decode video memory");
    VramView view;
    vram_decode_view(*core->VideoView(), kind, static_cast<int32_t>(pitch), format_code, static_cast<int32_t>(start),
                     image, &view);
    std::string png;
    // An empty view is never handed to the PNG writer. The string then stays empty, and the test
    // below turns that into the same error as a failed encoding.
    if (view.width > 0 && view.height > 0) {
        // The stride is that of the full square, not of the view: rows lie kVramImageSide pixels
        // of four bytes apart even when the picture is narrower. Passing the view's width here
        // would skew the image.
        stbi_write_png_to_func(AppendPng, &png, view.width, view.height, 4, image,
                               static_cast<int>(kVramImageSide * 4));
    }
    // Released before the result is checked, so that the error return does not leak it.
    delete[] image;
    if (png.empty()) return Fail(result, "Failed to decode video memory");
    // Set only once a picture exists; the error returns above leave it alone.
    outcome.image = true;
    // JSON text can't carry raw PNG bytes, hence the base64.
    result = json::object({{"data", base64_encode(reinterpret_cast<const uint8_t*>(png.data()), png.size())},
                           {"mimeType", "image/png"},
                           {"width", view.width},
                           {"height", view.height}});
    return result;
}

json& McpToolContext::GetVoodooStatus(json& result) {
    const VideoCard* card = core ? core->VideoView() : nullptr;
    const Voodoo* board = card ? card->voodoo : nullptr;
    // A missing core, card or board all end here with one message, because each pointer above is
    // null when the one before it is.
    if (!board) return Fail(result, "The 3dfx Voodoo is off");
    const Voodoo& v = *board;
    // The counters include everything the render workers still have queued.
    v.SyncRenderer();
    // Without a scheduler the time counts as 0. The same moment is used for the status word and
    // for the busy clocks, so the two agree.
    const uint64_t now = core->SchedulerView() ? core->SchedulerView()->now : 0;
    const uint32_t status = v.ReadStatus(now);
    const uint32_t* r = v.regs;
    auto hex8 = [](uint32_t value) { return mcp_hex(value, 8); };
    // All three must hold: the board enabled, bit 0 of fbiInit0 set and the video running.
    const bool displayed = v.enabled && (r[Voodoo::kFbiInit0] & 1) && v.video_on;
    // Bits 4-7 of fbiInit1 count blocks of 64 pixels, so a field of 10 means rows of 640.
    const uint32_t row_pixels = ((r[Voodoo::kFbiInit1] >> 4) & 0xF) * 64;
    json vertices[3];
    // Vertex coordinates are fixed point with four fraction bits: a stored 168 is 10.5 pixels.
    for (int i = 0; i < 3; ++i) vertices[i] = json::array({v.vertex[2 * i] * 0.0625, v.vertex[2 * i + 1] * 0.0625});
    json starts = json::array();
    // Stored R, G, B, A and Z.
    for (int k = 0; k < 5; ++k) starts.push_back(hex8(static_cast<uint32_t>(v.params[0][k])));
    result = json::object();
    // The JSON library makes an object from a braced list only if each element is a pair starting
    // with a string. One element of another shape would turn the whole group into an array.
    result["pci"] = {{"base", hex8(v.pci_base)},
                     {"command", mcp_hex(v.pci_command, 2)},
                     {"init_enable", hex8(v.init_enable)},
                     {"interrupt_line", v.interrupt_line}};
    result["displayed"] = displayed;
    result["status"] = hex8(status);
    // The comparison guards an unsigned subtraction: once the busy time has passed, the difference
    // would wrap to a huge number, so 0 is reported.
    result["fifo"] = {{"queued", v.fifo_count},
                      {"memory_fifo", (r[Voodoo::kFbiInit0] & (1u << 13)) != 0},
                      {"busy", (status & (1u << 9)) != 0},
                      {"busy_clocks", v.busy_until > now ? v.busy_until - now : 0}};
    result["swap"] = {{"pending", v.swaps_pending},
                      {"waiting", v.swap_waiting != 0},
                      {"front_buffer", v.front_buffer},
                      {"back_buffer", v.back_buffer},
                      {"retraces", v.retraces_since_swap}};
    // The refresh rate is derived from the frame period in milliseconds, so 16 ms gives 62.5 Hz.
    // It is 0 when video is stopped, and the period is then not used as a divisor.
    result["video"] = {{"running", v.video_on},
                       {"pixel_clock_hz", v.pixel_clock_hz},
                       {"width", v.width},
                       {"height", v.height},
                       {"h_total", v.h_total},
                       {"v_total", v.v_total},
                       {"refresh_hz", v.video_on ? 1000.0f / v.FramePeriodMs() : 0.0f},
                       {"frames", v.retraces},
                       {"render_thread", false}};
    result["clocks"] = {{"graphics_hz", v.graphics_hz}, {"dac_video_hz", v.dac.PixelClockHz()}};
    // The buffer offset is a nine-bit field starting at bit 11 of fbiInit2. The y origin is the
    // top ten bits of fbiInit3: 0x77C00000 gives 479.
    result["memory"] = {{"row_pixels", row_pixels},
                        {"buffer_rows", v.BufferRows()},
                        {"buffer_offset", mcp_hex((r[Voodoo::kFbiInit2] >> 11) & 0x1FF, 3)},
                        {"y_origin", r[Voodoo::kFbiInit3] >> 22}};
    result["init"] = {{"fbiInit0", hex8(r[Voodoo::kFbiInit0])},
                      {"fbiInit1", hex8(r[Voodoo::kFbiInit1])},
                      {"fbiInit2", hex8(r[Voodoo::kFbiInit2])},
                      {"fbiInit3", hex8(r[Voodoo::kFbiInit3])},
                      {"fbiInit4", hex8(r[Voodoo::kFbiInit4])},
                      {"hSync", hex8(r[Voodoo::kHSync])},
                      {"vSync", hex8(r[Voodoo::kVSync])},
                      {"backPorch", hex8(r[Voodoo::kBackPorch])},
                      {"videoDimensions", hex8(r[Voodoo::kVideoDimensions])}};
    result["pipeline"] = {{"fbzColorPath", hex8(r[Voodoo::kFbzColorPath])},
                          {"alphaMode", hex8(r[Voodoo::kAlphaMode])},
                          {"fbzMode", hex8(r[Voodoo::kFbzMode])},
                          {"lfbMode", hex8(r[Voodoo::kLfbMode])},
                          {"clipLeftRight", hex8(r[Voodoo::kClipLeftRight])},
                          {"clipLowYHighY", hex8(r[Voodoo::kClipLowYHighY])},
                          {"color0", hex8(r[Voodoo::kColor0])},
                          {"color1", hex8(r[Voodoo::kColor1])},
                          {"zaColor", hex8(r[Voodoo::kZaColor])},
                          {"chromaKey", hex8(r[Voodoo::kChromaKey])},
                          {"fogColor", hex8(r[Voodoo::kFogColor])},
                          {"stipple", hex8(r[Voodoo::kStipple])},
                          {"fogMode", mcp_hex(r[Voodoo::kFogMode], 2)}};
    // Indexed by 32-bit word, not by byte: 192 is byte offset 0x300 and 200 is 0x320.
    const uint32_t* t = v.tmu.regs;
    result["trex"] = {{"textureMode", hex8(t[192])}, {"tLOD", hex8(t[193])},      {"tDetail", hex8(t[194])},
                      {"trexInit0", hex8(t[199])},   {"trexInit1", hex8(t[200])}, {"texBaseAddr", mcp_hex(t[195], 5)}};
    // The start W has 32 fraction bits, so dividing by 2^32 turns 0x80000000 into 0.5. The cast
    // comes first to keep the division from being done in integers.
    result["triangle"] = {{"vertex_a", vertices[0]},
                          {"vertex_b", vertices[1]},
                          {"vertex_c", vertices[2]},
                          {"start_rgbaz", starts},
                          {"start_w", static_cast<double>(v.w_params[0]) / 4294967296.0}};
    // Reported as 24-bit counters: a count of 0x1000005 reads as 5, so anyone comparing two
    // readings must allow for a wrap.
    result["counters"] = {{"pixels_in", v.stats.pixels_in & 0xFFFFFF},
                          {"chroma_fail", v.stats.chroma_fail & 0xFFFFFF},
                          {"zfunc_fail", v.stats.zfunc_fail & 0xFFFFFF},
                          {"afunc_fail", v.stats.afunc_fail & 0xFFFFFF},
                          {"pixels_out", v.stats.pixels_out & 0xFFFFFF}};
    return result;
}

// Looks up the buffer's number and leaves the decoding and PNG encoding to emu_voodoo_buffer_png.
json& McpToolContext::GetVoodooBuffer(json& result, const std::string& buffer) {
    const VideoCard* card = core ? core->VideoView() : nullptr;
    const Voodoo* board = card ? card->voodoo : nullptr;
    if (!board) return Fail(result, "The 3dfx Voodoo is off");
    // Left unset because each branch below either assigns it or returns. Front and back are looked
    // up on every call, since their numbers are board state, while the auxiliary buffer is always
    // number 2.
    int index;
    if (buffer == "front")
        index = board->front_buffer;
    else if (buffer == "back")
        index = board->back_buffer;
    else if (buffer == "aux")
        index = 2;
    else
        return Fail(result, "buffer must be front, back or aux");
    std::string png;
    int32_t width = 0, height = 0;
    if (!emu_voodoo_buffer_png(index, &png, &width, &height))
        return Fail(result, "The Voodoo has no buffer layout yet");
    // As in GetFrameBuffer, the picture flag is raised only after encoding has succeeded.
    outcome.image = true;
    result = json::object({{"data", base64_encode(reinterpret_cast<const uint8_t*>(png.data()), png.size())},
                           {"mimeType", "image/png"},
                           {"width", width},
                           {"height", height}});
    return result;
}
