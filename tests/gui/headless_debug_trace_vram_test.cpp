// The Trace Logger and VRAM Viewer windows: the page of rows, the search,
// the Filters menu's kind bits, the capacity tooltip, the chosen files of
// their dialogs, the VRAM Viewer's pixel addresses and zoom, and what the
// windows cost while closed or paused; then both windows drawn headless in
// every machine state with both themes and both kinds of card.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/debug_trace_logger.h"
#include "debug/debug_trace_window.h"
#include "debug/debug_vram_viewer.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_vram.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_trace.h"
#include "gui/debugger/gui_debug_vram.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"

namespace {

// Checks the Trace Logger's page arithmetic, search, kind filters, capacity sizes and dialog
// results, and the VRAM Viewer's address arithmetic, pixel arithmetic and decode and upload
// counts. The first tests call plain functions with tables of cases. The later ones use
// GuiTraceVram, which fills the trace ring by hand and drives the windows a frame at a time. Both
// windows take settings from the shared config_debug, so a test changes a setting, then syncs,
// applies or draws a frame, and reads the window state or the counters. The fixture resets that
// shared state after each test.
TEST(TraceWindowPage, LargeRingsShowFourHundredThousandRowsFromAPage) {
    struct Case {
        uint32_t held;
        int32_t page;
        int64_t target;
        bool to_last;
        bool paged;
        int32_t want_page, last_page;
        uint32_t first, count;
    } cases[] = {
        {0, 0, -1, true, false, 0, 0, 0, 0},
        {400000, 3, -1, true, false, 0, 0, 0, 400000},
        // Two pages; the second is lowered so that it ends at the newest row.
        {400001, 0, -1, false, true, 0, 1, 0, 400000},
        {400001, 1, -1, false, true, 1, 1, 1, 400000},
        {400001, 0, -1, true, true, 1, 1, 1, 400000},
        // Following a full 5M ring lands on page 23, its last 400,000 rows.
        {5000000, 0, -1, true, true, 23, 23, 4600000, 400000},
        {5000000, 99, -1, false, true, 23, 23, 4600000, 400000},
        {5000000, -4, -1, false, true, 0, 23, 0, 400000},
        // A pending target picks its page, never past the last.
        {5000000, 0, 1234567, true, true, 6, 23, 1200000, 400000},
        {5000000, 0, 4999999, false, true, 23, 23, 4600000, 400000},
    };
    for (const Case& c : cases) {
        // Pages start 200,000 rows apart and hold up to 400,000, so neighbours overlap by half. A
        // start too near the end is lowered to held - 400,000: with 400,001 rows, page 1 starts at
        // row 1, not 200,000. For 5,000,000 rows the last page is (5,000,000 - 400,000) / 200,000
        // = 23. Target 1,234,567 divides to page 6, and 4,999,999 divides to 24, which is clamped
        // to 23. A target of -1 is none; a real one wins over following the end.
        const TracePage p = gui_debug_trace_logger_page(c.held, c.page, c.target, c.to_last);
        SCOPED_TRACE(testing::Message() << c.held << " page " << c.page << " target " << c.target);
        EXPECT_EQ(p.paged, c.paged);
        EXPECT_EQ(p.page, c.want_page);
        EXPECT_EQ(p.last_page, c.last_page);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.count, c.count);
        // The sum is made in 64 bits so that it cannot wrap; a page reaching past the held rows
        // would have the window format rows that are not there.
        EXPECT_LE(uint64_t(p.first) + p.count, c.held);
    }
}

TEST(TraceWindowFilters, KindItemsTickOnAnyBitAndClearAllOfThem) {
    struct Case {
        int32_t mask;
        uint32_t bits;
        bool ticked;
        int32_t after;
    } cases[] = {
        {987, 0x1A, true, 987 & ~0x1A},  // "Exceptions" clears bits 1, 3 and 4
        {0x8, 0x1A, true, 0},            // one of its bits shows it ticked; one click clears it
        {0x0, 0x1A, false, 0x1A},        // none set: the click sets all
        {0x401, 0x400, true, 0x1},
    };
    for (const Case& c : cases) {
        // An item may stand for several bits, and one set bit is enough to tick it. Toggling a
        // ticked item clears all its bits and leaves the rest of the mask alone: 0x401 with item
        // 0x400 becomes 0x1.
        EXPECT_EQ(gui_debug_trace_kind_ticked(c.mask, c.bits), c.ticked) << c.mask;
        EXPECT_EQ(gui_debug_trace_kind_toggle(c.mask, c.bits), c.after) << c.mask;
    }
}

TEST(TraceWindowFilters, EveryMenuSetsOnlyBitsItsCategoryHas) {
    ASSERT_EQ(gui_debug_trace_filter_menu_count(), 21);
    uint32_t categories = 0;
    for (int m = 0; m < gui_debug_trace_filter_menu_count(); ++m) {
        const TraceFilterMenu& menu = gui_debug_trace_filter_menu(m);
        SCOPED_TRACE(menu.label);
        ASSERT_NE(gui_debug_trace_logger_kind_mask(menu.category), nullptr);
        // Each category leaves one bit here. There are 21 menus and 21 bits are expected at the
        // end, so two menus for the same category would leave some other category's bit clear and
        // fail the comparison.
        categories |= 1u << menu.category;
        const uint32_t most = uint32_t(gui_debug_trace_logger_kind_mask_max(menu.category));
        uint32_t seen = 0;
        for (int i = 0; i < menu.item_count; ++i) {
            const uint32_t bits = menu.items[i].bits;
            // A bit outside the category's largest mask would be a filter that the category does
            // not have. The check against `seen` then keeps the items of a menu disjoint, so that
            // toggling one never changes the tick of another.
            EXPECT_EQ(bits & ~most, 0u) << menu.items[i].label;
            EXPECT_EQ(bits & seen, 0u) << menu.items[i].label << " shares a bit";
            seen |= bits;
        }
    }
    EXPECT_EQ(categories, 0x3FFFFEu) << "categories 1 to 21, each once";
    // Menu 0 and its item 2 are named by position, so reordering the menu table means changing
    // these indices too.
    const TraceFilterMenu& cpu = gui_debug_trace_filter_menu(0);
    EXPECT_STREQ(cpu.items[2].label, "Exceptions");
    EXPECT_EQ(cpu.items[2].bits, 0x1Au);
}

TEST(TraceWindowCapacity, TooltipSizeComesFromTheRecordSize) {
    const double want[5] = {9.2, 45.8, 91.6, 183.1, 457.8};
    for (int i = 0; i < 5; ++i) {
        char text[32];
        // Both numbers are printed with one decimal and compared as text, which keeps
        // floating-point noise out of the result. As an example of the size, 5,000,000 records of
        // 96 bytes are 480,000,000 bytes, or 457.8 MiB.
        std::snprintf(text, sizeof text, "%.1f", gui_debug_trace_logger_capacity_mib(i));
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.1f", want[i]);
        EXPECT_STREQ(text, expected) << gui_debug_trace_logger_capacity_label(i);
    }
}

TEST(VramViewerPixels, PlanarAddressFollowsByteWordAndDoubleWordModes) {
    auto card = std::make_unique<VideoCard>();
    struct Case {
        uint8_t cr14, cr17;
        bool extended;
        int32_t tab;
        uint32_t unit, planar;
    } cases[] = {
        {0x00, 0xE3, false, kVramViewPlanar, 0x1234, 0x1234},  // byte mode
        {0x00, 0xA3, false, kVramViewPlanar, 0x8123, 0x0247},  // word mode, bit 15 wraps into bit 0
        {0x00, 0x83, false, kVramView256, 0x2001, 0x4003},     // word mode, bit 13 wraps
        {0x40, 0xE3, false, kVramView256, 0x1234, 0x48D0},     // double-word mode
        {0x40, 0xE3, false, kVramViewText, 0x5234, 0x48D0},    // double-word mode keeps 16 bits
        {0x00, 0xE2, false, kVramViewPlanar, 0x2345, 0x0345},  // CR17 bit 0 clear drops bit 13
        {0x00, 0xE1, false, kVramViewPlanar, 0x4567, 0x0567},  // CR17 bit 1 clear drops bit 14
        {0x00, 0xA3, false, 2, 0x12345, 0x2345},               // one plane: the unit itself
        {0x40, 0xE3, true, kVramView256, 0x14001, 0x10005},    // extended wrap, double words
        {0x00, 0xE3, true, kVramView256, 0x54321, 0x54321},    // extended wrap, bytes
    };
    for (const Case& c : cases) {
        // Bit 6 of CR14 selects double words; otherwise bit 6 of CR17 selects bytes when set and
        // words when clear. In word mode the unit is shifted left once and a high bit moves into
        // bit 0: bit 15 when bit 5 of CR17 is set, bit 13 when it is clear. So 0x8123 becomes
        // 0x0246 with bit 0 set, 0x0247, while 0x2001 becomes 0x4003.
        card->crtc_regs[0x14] = c.cr14;
        card->crtc_regs[0x17] = c.cr17;
        card->is_cirrus = c.extended;
        card->extended_wrap = c.extended;
        // The mask bounds the final address, so it has to match the kind of card set up just
        // above: sixteen bits for a plain card, nineteen for the extended wrap.
        card->plane_mask = c.extended ? 0x7FFFF : 0xFFFF;
        EXPECT_EQ(vram_planar_address(*card, c.tab, c.unit), c.planar) << std::hex << c.unit;
    }
    // A card with less memory: the extended wrap's address stays inside it.
    card->crtc_regs[0x14] = 0x40;
    card->crtc_regs[0x17] = 0xE3;
    card->is_cirrus = card->extended_wrap = true;
    card->plane_mask = 0x3FFFF;
    // With extended wrap and double words, the low sixteen bits rotate left by two and the higher
    // bits stay in place. Here 0x4001 rotates to 0x0005 and 0x50000 is kept, giving 0x50005; the
    // 0x3FFFF mask then drops bit 18 and leaves 0x10005.
    EXPECT_EQ(vram_planar_address(*card, kVramView256, 0x54001), 0x10005u);     // 0x50005 unmasked
    EXPECT_EQ(vram_planar_address(*card, kVramViewPlanar, 0x70001), 0x30004u);  // 0x70004 unmasked
}

TEST(VramViewerPixels, ZoomDividesThenClampsAndThePlaneFollowsTheTab) {
    // A 320 by 200 picture in which one unit is four pixels wide and one line high, and each row
    // of units is 80 long.
    VramView view;
    view.width = 320;
    view.height = 200;
    view.pitch = 80;
    view.unit_pixels = 4;
    view.unit_lines = 1;
    struct Case {
        float dx, dy;
        int32_t zoom;
        int32_t x, y;
    } cases[] = {
        {959.9f, 599.9f, 2, 319, 199},  // zoom 3: the last column and row
        {2000, 2000, 2, 319, 199},      // past the picture: clamped
        {5.9f, 8.0f, 2, 1, 2},          // truncated toward zero
        {-5, -1, 2, 0, 0},
        {10, 10, 0, 10, 10},
        {10, 10, 9, 3, 3},  // a zoom setting out of range is 3x
    };
    for (const Case& c : cases) {
        // The offset is divided by the zoom first and clamped to the picture afterwards. Setting 2
        // is 3x, so 959.9 / 3 = 319.97 truncates to column 319, the last one, while 2000 / 3 = 666
        // is pulled back to it.
        const VramPixel p = gui_debug_vram_viewer_pixel(c.dx, c.dy, c.zoom, view);
        EXPECT_EQ(p.x, c.x) << c.dx;
        EXPECT_EQ(p.y, c.y) << c.dy;
    }
    auto card = std::make_unique<VideoCard>();
    card->crtc_regs[0x17] = 0xE3;
    // Four pixels share a unit, one from each plane. Column 13 is unit 3 of its row with remainder
    // 1, so the plane is 1, and row 2 adds two pitches of 80.
    const VramPixelPlace colours = gui_debug_vram_viewer_place(*card, kVramView256, view, VramPixel{13, 2});
    EXPECT_EQ(colours.unit, 2u * 80 + 3);
    EXPECT_EQ(colours.plane, 1);
    view.unit_pixels = 8;
    view.unit_lines = 16;
    const VramPixelPlace text = gui_debug_vram_viewer_place(*card, kVramViewText, view, VramPixel{17, 35});
    EXPECT_EQ(text.unit, 2u * 80 + 2);
    EXPECT_EQ(text.plane, 0);
    // A tab that shows a single plane gives its own number as the plane, whatever the pixel's
    // column.
    EXPECT_EQ(gui_debug_vram_viewer_place(*card, 3, view, VramPixel{17, 35}).plane, 3);
}

class GuiTraceVram : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        // ImGui then records a usage error instead of stopping the program on an assert, which
        // lets a test look at the context's ErrorFirst flag after drawing.
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
        config_debug.TraceDiskDirOption = 2;
        config_debug.TraceDiskPath = dir_;
    }
    void TearDown() override {
        // Tracing ends before the settings are replaced. The sync has to come after config_debug
        // is back at its defaults, because it hands the viewer the settings as they stand at that
        // moment.
        gui_debug_trace_logger_stop(false);
        gui_debug_trace_logger().SetCapture(false);
        config_debug = ConfigDebug();
        gui_debug_vram_viewer_sync();
        gui_debug_trace_window() = TraceWindowState();
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        GuiTest::TearDown();
    }
    void PowerOn(int video) {
        // The machine settings have no effect until emu_apply_machine_config() is called, so they
        // are all written before it, and power comes last.
        config_machine.Model = 2;
        config_machine.Video = video;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    // Starts tracing I/O and pushes `count` reads of ports 60h and 61h.
    void TraceReads(int count, bool with_instruction = false) {
        ASSERT_TRUE(gui_debug_trace_logger_start(1u << uint32_t(TraceCategory::Io) | 1u, true));
        // Records are written straight into the ring, as the machine's own hooks would leave them,
        // so the tests know which row holds which port. Capture is on only while they are added.
        TraceLogger& t = gui_debug_trace_logger();
        t.SetCapture(true);
        if (with_instruction) {
            TraceRecord* r = t.NewRecord(TraceCategory::Cpu, 0);
            ASSERT_NE(r, nullptr);
            static const uint8_t kRepMovsb[] = {0xF3, 0xA4};
            // The instruction's length goes into byte 59 and its bytes follow from byte 60; F3 A4
            // is REP MOVSB. This gives the drawing test a CPU row as well as I/O rows.
            r->payload[56] = 1;
            r->payload[59] = sizeof kRepMovsb;
            std::memcpy(r->payload + 60, kRepMovsb, sizeof kRepMovsb);
        }
        for (int i = 0; i < count; ++i) {
            TraceRecord* r = t.NewRecord(TraceCategory::Io, 0);
            ASSERT_NE(r, nullptr);
            // Every tenth record, starting with number 7, reads port 61h and the others read port
            // 60h. The searches rely on this spacing.
            const uint16_t port = (i % 10 == 7) ? 0x61 : 0x60;
            r->time = uint64_t(i) * 100;
            r->payload[0] = uint8_t(i);
            // The port takes two bytes at offset 12 of a byte array, so it is copied rather than
            // stored through a cast pointer.
            std::memcpy(r->payload + 12, &port, 2);
            r->payload[14] = 1;
        }
        t.SetCapture(false);
    }
    // One GUI frame with both windows, the menus' bodies and every control
    // row in a window of its own.
    void DrawWindows() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        gui_debug_window_trace_logger();
        gui_debug_window_vram_viewer();
        if (ImGui::Begin("Probe")) {
            gui_debug_trace_logger_categories();
            gui_debug_trace_logger_filter_editor();
            gui_debug_vram_viewer_controls();
            gui_debug_vram_viewer_linear_controls();
            gui_debug_vram_viewer_image();
        }
        // ImGui wants End() for each Begin(), even one that returned false, so it stays outside
        // the condition.
        ImGui::End();
        ImGui::Render();
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
};

TEST_F(GuiTraceVram, SearchWalksOneWayWithoutWrapping) {
    TraceReads(30);  // ports 61h at rows 7, 17 and 27
    TraceWindowState& w = gui_debug_trace_window();
    char line[kTraceLineSize];
    gui_debug_trace_logger_format_row(7, line);
    // Makes sure that the searched text really appears in a formatted row; without this, the later
    // "not found" results could pass for the wrong reason.
    ASSERT_NE(std::strstr(line, "$0061"), nullptr) << line;
    std::snprintf(w.search, sizeof w.search, "%s", "$0061");
    w.selected = -1;
    // "Previous" with nothing selected starts at the last row.
    EXPECT_TRUE(gui_debug_trace_logger_search(false));
    EXPECT_EQ(w.selected, 27);
    EXPECT_EQ(w.scroll_target, 27);
    // The selected row itself is not looked at again: Previous from row 27 goes on to 17 instead
    // of finding 27 a second time.
    EXPECT_TRUE(gui_debug_trace_logger_search(false));
    EXPECT_EQ(w.selected, 17);
    w.selected = -1;
    EXPECT_TRUE(gui_debug_trace_logger_search(true));
    EXPECT_EQ(w.selected, 7);
    w.selected = 27;
    EXPECT_FALSE(gui_debug_trace_logger_search(true));
    EXPECT_TRUE(w.not_found);
    EXPECT_EQ(w.selected, 27) << "no wrap to the first hit";
    std::snprintf(w.search, sizeof w.search, "%s", "$0062");
    w.selected = 100;  // out of range: ignored
    EXPECT_FALSE(gui_debug_trace_logger_search(false));
}

// Over more rows than one step looks at, Next goes on a step each frame
// with its progress shown, until the hit or, the other way, "not found".
TEST_F(GuiTraceVram, ALongSearchGoesOnAStepEachFrame) {
    PowerOn(2);
    // Two full steps and 500 rows more, so a search over everything needs three steps. The two
    // ASSERTs on `held` below keep it so after the machine's own records are counted.
    const int rows = int(2 * kTraceSearchRowsPerStep + 500);
    TraceReads(rows);
    TraceLogger& t = gui_debug_trace_logger();
    t.SetCapture(true);
    TraceRecord* last = t.NewRecord(TraceCategory::Io, 0);
    ASSERT_NE(last, nullptr);
    const uint16_t port = 0x64;
    std::memcpy(last->payload + 12, &port, 2);
    last->payload[14] = 1;
    // The record just added is the newest, so its row is the last index. Being the single port 64h
    // row pushed here, it makes a forward search cross the whole ring.
    const int64_t hit = int64_t(t.count) - 1;
    t.SetCapture(false);
    const int64_t held = t.count;  // the reads and what the machine added
    ASSERT_GT(held, rows);
    ASSERT_LT(held, 3 * kTraceSearchRowsPerStep);
    config_debug.Debug = config_debug.TraceLogger = true;
    // The window is drawn once before the counter is read, so the rows built by its first frame
    // are not taken for rows looked at by the search.
    Frame();

    TraceWindowState& w = gui_debug_trace_window();
    std::snprintf(w.search, sizeof w.search, "%s", "$0064");
    w.selected = -1;
    const uint64_t before = w.rows_built;
    // The call itself does the first step and returns false because the hit is still ahead, which
    // is not the same as a failed search: `searching` is set and `not_found` is not.
    EXPECT_FALSE(gui_debug_trace_logger_search(true));
    const uint64_t looked = w.rows_built - before;
    EXPECT_GT(looked, 0u);
    EXPECT_LE(looked, uint64_t(kTraceSearchRowsPerStep)) << "one step's rows, no more";
    EXPECT_TRUE(w.searching);
    EXPECT_FALSE(w.not_found);
    EXPECT_FLOAT_EQ(gui_debug_trace_logger_search_progress(), float(looked) / float(held));
    // At most a step a frame: the hit comes two frames on at the soonest
    // (three on a host too slow for a whole step in its time).
    int frames = 0;
    // Drawing the window is what carries the search on. The limit of 100 frames makes a search
    // that never ends fail the test instead of hanging it.
    for (; w.searching && frames < 100; ++frames) Frame();
    EXPECT_GE(frames, 2);
    EXPECT_EQ(w.selected, hit);
    EXPECT_FALSE(w.not_found);

    std::snprintf(w.search, sizeof w.search, "%s", "NOWHERE");
    // Previous starts from the hit in the last row, so this search too has nearly the whole ring
    // to cross before it can give up.
    EXPECT_FALSE(gui_debug_trace_logger_search(false));
    for (frames = 0; w.searching && frames < 100; ++frames) Frame();
    EXPECT_GE(frames, 2);
    EXPECT_FALSE(w.searching);
    EXPECT_TRUE(w.not_found);
    EXPECT_EQ(w.selected, hit) << "a search that finds nothing keeps the selection";
}

TEST_F(GuiTraceVram, ClosedTraceLoggerFormatsNoRowsAndAnOpenOneOnlyVisibleOnes) {
    PowerOn(2);
    TraceReads(5000);
    config_debug.Debug = true;
    config_debug.TraceLogger = false;
    // `rows_built` counts formatted rows, so an unchanged count across two frames shows that a
    // closed window does no formatting at all.
    const uint64_t before = gui_debug_trace_window().rows_built;
    Frame();
    Frame();
    EXPECT_EQ(gui_debug_trace_window().rows_built, before);
    config_debug.TraceLogger = true;
    Frame();
    Frame();
    const uint64_t built = gui_debug_trace_window().rows_built - before;
    EXPECT_GT(built, 0u);
    EXPECT_LT(built, 200u) << "only the visible rows are formatted";
    ASSERT_NE(Window("Trace Logger"), nullptr);
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::TraceLogger));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::VRAMViewer));
}

TEST_F(GuiTraceVram, FollowingKeepsTheNewestLineInViewUntilASearchHit) {
    PowerOn(2);
    TraceReads(3000);
    config_debug.Debug = config_debug.TraceLogger = true;
    // The rows scroll in a child window of the Trace Logger, so the scroll position has to be read
    // from that child, found by its parent and by the "##logger" in its name.
    auto table = [this]() -> ImGuiWindow* {
        ImGuiWindow* parent = Window("Trace Logger");
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (parent != nullptr && w->ParentWindow == parent && std::strstr(w->Name, "##logger") != nullptr) return w;
        return nullptr;
    };
    for (int i = 0; i < 4; ++i) Frame();
    ImGuiWindow* rows = table();
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(gui_debug_trace_window().follow);
    EXPECT_GT(rows->ScrollMax.y, 0.0f);
    EXPECT_NEAR(rows->Scroll.y, rows->ScrollMax.y, 0.5f) << "the newest line is in view";

    // A hit far up stops following and brings its row into view.
    TraceWindowState& w = gui_debug_trace_window();
    std::snprintf(w.search, sizeof w.search, "%s", "$0061");
    w.selected = -1;
    ASSERT_TRUE(gui_debug_trace_logger_search(true));
    EXPECT_EQ(w.selected, 7);
    // The search sets just the target row; the scrolling happens while the next frames are drawn.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_FALSE(w.follow);
    EXPECT_LT(rows->Scroll.y, 100.0f);

    // Stop lands a following view once more on the last line; Start follows again.
    gui_debug_trace_logger_stop(false);
    // Following ended with the search hit, so stopping must not pull the view away from the row
    // being read.
    EXPECT_FALSE(w.scroll_to_end);
    ASSERT_TRUE(gui_debug_trace_logger_start(gui_debug_trace_logger_enabled_mask(), false));
    EXPECT_TRUE(w.follow);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_NEAR(rows->Scroll.y, rows->ScrollMax.y, 0.5f);
}

TEST_F(GuiTraceVram, ChosenFilesOfTheTraceDialogsAreActedOn) {
    TraceReads(3);
    gui_debug_trace_logger_stop(false);
    const std::string log = Path("trace.txt");
    const char* files[] = {log.c_str(), nullptr};
    // The number passed as the pointer tells which dialog answered: 32 saves the log and 33
    // chooses the trace folder. The list of names ends with a null pointer.
    gui_file_dialog_callback(reinterpret_cast<void*>(intptr_t(32)), files, 0);
    gui_file_dialog_poll();
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Trace log saved");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    int lines = 0;
    for (char ch : text.str()) lines += ch == '\n';
    // The saved file has one line for each record held and no heading, so the newlines must match
    // the ring's count exactly.
    EXPECT_EQ(lines, int(gui_debug_trace_logger().count)) << text.str();
    EXPECT_NE(text.str().find("$0060"), std::string::npos) << text.str();

    // A folder that cannot take the file: the error names the path.
    gui_notifications_clear();
    const std::string bad = Path("missing/trace.txt");
    const char* bad_files[] = {bad.c_str(), nullptr};
    gui_file_dialog_callback(reinterpret_cast<void*>(intptr_t(32)), bad_files, 0);
    gui_file_dialog_poll();
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Unable to save the trace log");
    EXPECT_EQ(std::string(gui_notification(0).message), bad);

    const std::string folder = Path("traces");
    const char* folders[] = {folder.c_str(), nullptr};
    gui_file_dialog_callback(reinterpret_cast<void*>(intptr_t(33)), folders, 0);
    gui_file_dialog_poll();
    EXPECT_EQ(config_debug.TraceDiskPath, folder);
    // The choice must reach both the setting and the window's own text buffer, or the field would
    // go on showing the old folder.
    EXPECT_STREQ(gui_debug_trace_window().folder, folder.c_str());
}

TEST_F(GuiTraceVram, ClosedOrPausedViewerDecodesAndUploadsNothing) {
    PowerOn(2);
    config_debug.Debug = true;
    VramUpload up;
    const uint64_t uploads = gui_debug_vram_viewer_uploads();
    // Sync hands the settings to the emulator side, emu_update() decodes a picture when one is
    // due, and take_upload passes each decoded picture on once. The counters on both sides are
    // followed through these steps.
    gui_debug_vram_viewer_sync();
    emu_update();
    emu_update();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, 0u) << "closed";
    EXPECT_FALSE(gui_debug_vram_viewer_take_upload(&up));

    config_debug.VRAMViewer = true;
    gui_debug_vram_viewer_sync();
    emu_update();
    const uint64_t decodes = emu_vram_module().vram_viewer.decodes;
    EXPECT_GE(decodes, 1u);
    ASSERT_TRUE(gui_debug_vram_viewer_take_upload(&up));
    const VramView& view = emu_vram_module().vram_viewer.result;
    EXPECT_EQ(up.width, view.width);
    EXPECT_EQ(up.height, view.height);
    EXPECT_FALSE(gui_debug_vram_viewer_take_upload(&up)) << "one upload per decode";

    emu_debug_break();
    emu_update();
    // The count is read after one update in the stopped state, so a decode still due when the
    // machine stopped does not count against the paused updates.
    const uint64_t stopped = emu_vram_module().vram_viewer.decodes;
    for (int i = 0; i < 3; ++i) emu_update();
    // Takes any picture still waiting, so that the loop below starts with nothing to upload.
    gui_debug_vram_viewer_take_upload(&up);
    const uint64_t uploads_stopped = gui_debug_vram_viewer_uploads();
    for (int i = 0; i < 3; ++i) {
        emu_update();
        gui_debug_vram_viewer_sync();
        EXPECT_FALSE(gui_debug_vram_viewer_take_upload(&up));
    }
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, stopped);
    EXPECT_EQ(gui_debug_vram_viewer_uploads(), uploads_stopped);
    // A changed setting decodes at once, paused or not.
    config_debug.VRAMViewerTab = kVramViewText;
    gui_debug_vram_viewer_apply();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, stopped + 1);
    EXPECT_TRUE(gui_debug_vram_viewer_take_upload(&up));
    emu_debug_continue();
    emu_update();
    emu_update();
    // One decode came from the changed tab and two from the two running updates, hence 3 more than
    // when stopped.
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, stopped + 3) << "a running machine decodes every frame";
    EXPECT_GT(gui_debug_vram_viewer_uploads(), uploads);

    config_debug.VRAMViewer = false;
    gui_debug_vram_viewer_sync();
    emu_update();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, stopped + 3);
    EXPECT_FALSE(gui_debug_vram_viewer_take_upload(&up));
}

TEST_F(GuiTraceVram, LinearStartReachesTheTopOfTheCardsMemory) {
    struct Case {
        int video;
        int32_t stored;
        int32_t used;
    } cases[] = {
        {3, 0x1FFFFF, 0x1FFFFF},  // a 2 MiB card: its upper megabyte
        {3, 0x180000, 0x180000},
        {2, 0x180000, 0x3FFFF},  // a 256 KiB card bounds it, the setting keeps its value
    };
    for (const Case& c : cases) {
        PowerOn(c.video);
        config_debug.Debug = config_debug.VRAMViewer = true;
        config_debug.VRAMViewerLinearAutoStart = false;
        config_debug.VRAMViewerLinearStart = c.stored;
        gui_debug_vram_viewer_sync();
        // The limit is the last byte of the card's memory: 0x200000 - 1 = 0x1FFFFF for 2 MiB and
        // 0x40000 - 1 = 0x3FFFF for 256 KiB. The stored setting is bounded on its way to the
        // viewer, not rewritten, so it applies again once a larger card is fitted.
        EXPECT_EQ(gui_debug_vram_viewer_start_limit(), int32_t(emu_core->VideoView()->vram_size - 1));
        EXPECT_EQ(emu_vram_module().vram_viewer.start, c.used) << c.video;
        EXPECT_EQ(config_debug.VRAMViewerLinearStart, c.stored);
        emu_power_off();
    }
}

TEST_F(GuiTraceVram, BothWindowsDrawInEveryState) {
    config_debug.Debug = config_debug.TraceLogger = config_debug.VRAMViewer = true;
    config_debug.TraceCycles = config_debug.TraceLinear = config_debug.TraceRegisters = true;
    config_debug.TraceSegments = config_debug.TraceFlags = config_debug.TraceBytes = true;
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        KorvaneCore* core = emu_core;
        // A null core stands for having no machine. The pointer is kept and put back before
        // PowerOn, since the object still exists and later steps need it.
        emu_core = nullptr;
        DrawWindows();  // no machine
        DrawWindows();
        emu_core = core;
        for (int video : {2, 0, 3}) {  // VGA, CGA, Cirrus
            SCOPED_TRACE(video);
            PowerOn(video);
            emu_power_off();
            DrawWindows();  // off
            ASSERT_TRUE(emu_power_on());
            TraceReads(50, true);
            for (int i = 0; i < 3; ++i) emu_update();
            gui_debug_vram_viewer_sync();
            DrawWindows();  // running
            emu_debug_break();
            emu_update();
            DrawWindows();  // stopped
            DrawWindows();
            // The machine runs again and the log is stopped and emptied before the next card, so
            // each round begins from the same state.
            emu_debug_continue();
            gui_debug_trace_logger_stop(false);
            gui_debug_trace_logger_clear();
        }
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    EXPECT_NE(Window("Trace Logger"), nullptr);
    EXPECT_NE(Window("VRAM Viewer"), nullptr);
}

}  // namespace
