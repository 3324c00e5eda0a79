// The text screen as the video card's CRTC scans it: the CGA's 6845 from its
// 16 KB, the VGA (and the Cirrus chips' extended start address) from the
// character and attribute planes.

#include "base/string_util.h"
#include "debug/debug_service.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"

namespace {

// The plane address of character address `a` for row scan 0.
uint32_t CellAddress(const VideoCard& v, uint32_t a) {
    const uint8_t* cr = v.crtc_regs;
    // In word mode the bit shifted out comes back as bit 0; CR17 bit 5 picks whether that is
    // address bit 15 or bit 13.
    const int s = (cr[0x17] & 0x20) ? 15 : 13;
    uint32_t m;
    if (v.is_cirrus && (cr[0x1B] & 0x02)) {
        // Doubleword mode: bits 14 and 15 wrap into bits 0 and 1, while bits 16 to 18 stay in
        // place. Address 4001h gives (1 << 2) | 1 = 5.
        if (cr[0x14] & 0x40) {
            m = ((a & 0x3FFF) << 2) | ((a >> 14) & 3) | (a & 0x70000);
        } else {
            uint32_t a2 = a & 0x7FFFF;
            m = (cr[0x17] & 0x40) ? a2 : ((a2 << 1) | ((a2 >> s) & 1));
        }
        // With these CR17 bits clear the card puts row scan bits in place of address bits 13 and
        // 14. For row scan 0 both are zero, so clearing them is enough.
        if (!(cr[0x17] & 0x01)) m &= ~0x2000u;
        if (!(cr[0x17] & 0x02)) m &= ~0x4000u;
        return m & v.plane_mask;
    }
    uint32_t a16 = a & 0xFFFF;
    if (cr[0x14] & 0x40)
        m = a16 * 4;
    else if (!(cr[0x17] & 0x40))
        m = (a16 << 1) | ((a16 >> s) & 1);
    else
        m = a16;
    if (!(cr[0x17] & 0x01)) m &= ~0x2000u;
    if (!(cr[0x17] & 0x02)) m &= ~0x4000u;
    return (m & 0xFFFF) & v.plane_mask;
}

bool CgaTextScreen(const VideoCard& v, DebugTextScreen& screen, std::string& error) {
    if (!v.signal || (v.cga_mode & 2) || v.crtc6845 == nullptr) {
        error = "The CGA is not in a text mode";
        return false;
    }
    const uint8_t* r = v.crtc6845->regs;
    const uint32_t start = r[12] * 256u + r[13];
    const uint32_t cols = r[1];
    screen.columns = static_cast<int32_t>(cols);
    // Register 9 holds the last scan line of a character: 200 lines with a value of 7 give 200 / 8
    // = 25 rows.
    screen.rows = static_cast<int32_t>(v.display_lines / (r[9] + 1u));
    screen.cursor_disabled = (r[10] & 0x60) == 0x20;
    if (cols != 0) {
        // Cursor and start are both cell addresses, and the mask keeps the difference right across
        // the wrap: start 3FF0h and cursor 000Ah give 1Ah, cell 26.
        const uint32_t rel = (r[14] * 256u + r[15] - start) & 0x3FFF;
        screen.cursor_column = static_cast<int32_t>(rel % cols);
        screen.cursor_row = static_cast<int32_t>(rel / cols);
    }
    screen.cells.resize(static_cast<size_t>(screen.rows) * cols);
    for (uint32_t i = 0; i < static_cast<uint32_t>(screen.rows); ++i) {
        for (uint32_t j = 0; j < cols; ++j) {
            // Two bytes per cell, wrapped at 16 KB, so a start of 2000h reads from byte 0 again.
            const uint32_t b = ((i * cols + j + start) * 2) & 0x3FFF;
            screen.cells[static_cast<size_t>(i) * cols + j] =
                static_cast<uint16_t>(v.vram[b] | (v.vram[(b + 1) & 0x3FFF] << 8));
        }
    }
    return true;
}

}  // namespace

bool debug_read_text_screen(const KorvaneCore* core, DebugTextScreen& screen, std::string& error) {
    // Clears what an earlier call left, so a failed read returns no old cells.
    screen = DebugTextScreen();
    const VideoCard* card = core != nullptr ? core->VideoView() : nullptr;
    if (card == nullptr) {
        error = "The VGA is not in a text mode";
        return false;
    }
    const VideoCard& v = *card;
    if (v.is_cga) return CgaTextScreen(v, screen, error);
    if (!v.signal || (v.gfx_regs[6] & 1) || (v.attr_regs[0x10] & 1)) {
        error = "The VGA is not in a text mode";
        return false;
    }
    const uint8_t* cr = v.crtc_regs;
    // CR09 bit 7 doubles each scan line: 87h gives 8 << 1 = 16 lines per row, and 400 display
    // lines then make 25 rows.
    int32_t h = ((cr[0x09] & 0x1F) + 1) << ((cr[0x09] >> 7) & 1);
    uint32_t pitch = static_cast<uint32_t>(cr[0x13]) * 2;
    uint32_t start = static_cast<uint32_t>(cr[0x0C]) * 256 + cr[0x0D];
    if (v.is_cirrus) {
        // The Cirrus start address takes bits 16, 17 and 18 from CR1B bits 0, 2 and 3; bit 1 in
        // between is the addressing switch that CellAddress tests.
        start |= static_cast<uint32_t>(cr[0x1B] & 0x01) << 16;
        start |= static_cast<uint32_t>((cr[0x1B] >> 2) & 1) << 17;
        start |= static_cast<uint32_t>((cr[0x1B] >> 3) & 1) << 18;
    }
    screen.columns = cr[0x01] + 1;
    screen.rows = static_cast<int32_t>(v.display_lines) / h;
    screen.cursor_disabled = (cr[0x0A] & 0x20) != 0;
    // A zero offset register means a zero pitch, which the divisions below cannot take; the cursor
    // then keeps its default position.
    if (cr[0x13] != 0) {
        uint32_t c = static_cast<uint32_t>(cr[0x0E]) * 256 + cr[0x0F] + ((cr[0x0B] >> 5) & 3);
        // The cursor registers hold 16 bits, so the difference is cut to 16 as well and the
        // extended start bits drop out.
        uint32_t r = (c - start) & 0xFFFF;
        screen.cursor_column = static_cast<int32_t>(r % pitch);
        screen.cursor_row = static_cast<int32_t>(r / pitch);
    }
    screen.cells.resize(static_cast<size_t>(screen.rows) * screen.columns);
    for (int32_t i = 0; i < screen.rows; ++i) {
        for (int32_t j = 0; j < screen.columns; ++j) {
            // Rows advance by the pitch, not by the visible columns: with CR13 = 28h each row
            // starts 80 addresses after the last, even if fewer columns are shown.
            uint32_t m = CellAddress(v, start + static_cast<uint32_t>(i) * pitch + static_cast<uint32_t>(j));
            uint8_t ch = v.vram[VideoCard::VramIndex(m, 0) % kVideoVramBytes];
            uint8_t at = v.vram[VideoCard::VramIndex(m, 1) % kVideoVramBytes];
            screen.cells[static_cast<size_t>(i) * screen.columns + j] = static_cast<uint16_t>(ch | (at << 8));
        }
    }
    return true;
}

std::string debug_text_screen_line(const DebugTextScreen& screen, int32_t row) {
    std::string line;
    // A row outside the screen gives an empty line, the same result as a row of blanks.
    if (row < 0 || row >= screen.rows) return line;
    for (int32_t c = 0; c < screen.columns; ++c)
        AppendCp437AsUtf8(line, static_cast<uint8_t>(screen.cells[static_cast<size_t>(row) * screen.columns + c]));
    const size_t end = line.find_last_not_of(' ');
    line.resize(end == std::string::npos ? 0 : end + 1);
    return line;
}
