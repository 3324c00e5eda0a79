// The Memory Workspace window: its decisions checked as plain functions on
// a powered machine (tabs, Fill Selection, shortcuts, the grid's keys, byte
// editor and cell looks, the sources' tooltips, the address bar and the data
// inspector), and the window drawn headless in every machine state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "debug/memory/debug_memory_window.h"
#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_memory_window.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

// The segment and region_id fields keep the defaults of MemoryAddress, so a test that needs a
// logical or region address fills them in on the returned copy, as the DS and CMOS cases do.
MemoryAddress At(MemorySpace space, uint32_t offset = 0) {
    MemoryAddress a;
    a.space = space;
    a.offset = offset;
    return a;
}

// The configuration, the views and the window state are globals, so every test shares them. The
// fixture saves what it changes, starts each test from a fresh MemoryWindowState and puts the
// saved values back afterwards.
class MemoryWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        // With the assert off, an ImGui usage error is recovered from and recorded instead of
        // stopping the process. EveryPartDrawsInEveryState depends on this when it checks
        // ErrorFirst at its end.
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
        debug_memory_window() = MemoryWindowState();
    }
    void TearDown() override {
        config_debug.Debug = config_debug.Memory = false;
        // The workspace and window state are cleared before GuiTest::TearDown, so views, edits and
        // requests from one test are not met by the next.
        debug_memory_clear_workspace();
        debug_memory_window() = MemoryWindowState();
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        GuiTest::TearDown();
    }
    // Builds a machine with 4 MiB of RAM, which the inspector test relies on for its end-of-RAM
    // address. The configuration must be applied before power-on. The ASSERT leaves just this
    // helper on failure: the calling test goes on to its next statement.
    void PowerOn(int video = 2) {
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_machine.Video = video;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
        debug_memory_clear_workspace();
    }
    // Writes straight through the core and not through the edit queue. The bytes are there at
    // once, with no call to debug_run_memory_edits, and no undo entry is made, so tests can count
    // undo entries exactly.
    void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, bytes.data(), uint32_t(bytes.size())));
    }
    uint8_t Physical(uint32_t at) {
        // The result of the peek is not checked. Starting from 0xEE means a peek that stores
        // nothing gives a recognisable value instead of an indeterminate one.
        uint8_t b = 0xEE;
        emu_core->PeekPhysical(at, &b);
        return b;
    }
    // View 0, active, on physical memory with its selection at `at`.
    MemoryView& PhysicalView(uint32_t at) {
        MemoryView& v = gui_debug_memory_views[0];
        gui_debug_memory_current_view = 0;
        v.SetAddress(At(MemorySpace::kPhysical));
        v.GoTo(at);
        v.Refresh();
        return v;
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
};

TEST_F(MemoryWindowTest, FillSelectionFillsWithTheTypedByteUpTo1MiB) {
    PowerOn();
    MemoryView& v = PhysicalView(0x20000);
    struct Case {
        const char* text;
        uint32_t length;
        bool queued;
        // The last two rows sit on either side of the limit: 0x100000 bytes is exactly 1 MiB and
        // is accepted, 0x100001 is one byte more and is refused. Refused rows expect 0x5A, the
        // background value, because memory must stay as it was.
        uint8_t expect;
    } cases[] = {
        {"7", 16, true, 0x07},  {"00", 16, true, 0x00},       {"0A", 16, true, 0x0A},       {"", 16, false, 0x5A},
        {"G", 16, false, 0x5A}, {"7", 0x100001, false, 0x5A}, {"C3", 0x100000, true, 0xC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.length);
        // One byte longer than the selection, so that the byte just after it also holds 0x5A and
        // an overrun by one would show.
        std::vector<uint8_t> before(c.length + 1, 0x5A);
        Put(0x20000, before);
        // The end of a selection is inclusive, hence the minus one: for length 16 it covers
        // 0x20000 to 0x2000F, and 0x20010 is the guard byte checked below.
        v.Select(0x20000, 0x20000 + c.length - 1);
        EXPECT_EQ(debug_memory_fill_selection(c.text), c.queued);
        // Filling just queues an edit; memory changes when the queue is run. For refused texts the
        // queue has nothing from this case, and the run shows that no write slipped through.
        debug_run_memory_edits();
        EXPECT_EQ(Physical(0x20000), c.expect);
        EXPECT_EQ(Physical(0x20000 + c.length - 1), c.expect);
        EXPECT_EQ(Physical(0x20000 + c.length), 0x5A) << "nothing past the selection";
    }
    // No open active view: nothing to fill.
    v.open = false;
    EXPECT_FALSE(debug_memory_fill_selection("7"));
    v.open = true;
}

TEST_F(MemoryWindowTest, ShortcutsActOnlyForExactCtrlOutsideTextFields) {
    PowerOn();
    MemoryEditQueue& q = debug_memory_edits();
    // Turns a string of key letters into the pressed flags. Several letters can be given at once,
    // so "ZC" means both keys are down in the same frame.
    auto keys = [](bool ctrl, bool shift, bool alt, bool typing, const char* pressed) {
        MemoryShortcutKeys k;
        k.ctrl = ctrl;
        k.shift = shift;
        k.alt = alt;
        k.typing = typing;
        k.z = std::strchr(pressed, 'Z') != nullptr;
        k.y = std::strchr(pressed, 'Y') != nullptr;
        k.c = std::strchr(pressed, 'C') != nullptr;
        k.v = std::strchr(pressed, 'V') != nullptr;
        return k;
    };
    struct Case {
        const char* name;
        MemoryShortcutKeys keys;
        bool undo, redo;  // stacks not empty
        MemoryShortcut expect;
    } cases[] = {
        {"Ctrl+Z, empty undo", keys(true, false, false, false, "Z"), false, true, MemoryShortcut::kNone},
        {"Ctrl+Z", keys(true, false, false, false, "Z"), true, false, MemoryShortcut::kUndo},
        {"Ctrl+Y", keys(true, false, false, false, "Y"), false, true, MemoryShortcut::kRedo},
        {"Ctrl+Y, empty redo", keys(true, false, false, false, "Y"), true, false, MemoryShortcut::kNone},
        {"Ctrl+Shift+Z", keys(true, true, false, false, "Z"), true, true, MemoryShortcut::kRedo},
        {"Ctrl+Shift+Z, empty redo", keys(true, true, false, false, "Z"), true, false, MemoryShortcut::kNone},
        {"Ctrl+Shift+C", keys(true, true, false, false, "C"), true, true, MemoryShortcut::kNone},
        {"Ctrl+C", keys(true, false, false, false, "C"), false, false, MemoryShortcut::kCopy},
        {"Ctrl+V", keys(true, false, false, false, "V"), false, false, MemoryShortcut::kPaste},
        {"Z before C", keys(true, false, false, false, "ZC"), false, false, MemoryShortcut::kNone},
        {"while typing", keys(true, false, false, true, "Z"), true, true, MemoryShortcut::kNone},
        {"Ctrl+Alt+Z", keys(true, false, true, false, "Z"), true, true, MemoryShortcut::kNone},
        {"Z alone", keys(false, false, false, false, "Z"), true, true, MemoryShortcut::kNone},
    };
    for (const Case& c : cases) {
        // Only whether a stack is empty matters to the decision, so a single default edit stands
        // for "not empty". These placeholders are never run.
        q.undo.assign(c.undo ? 1 : 0, MemoryEdit());
        q.redo.assign(c.redo ? 1 : 0, MemoryEdit());
        EXPECT_EQ(debug_memory_shortcut(c.keys), c.expect) << c.name;
    }
    // The placeholder edits must go before the real edit below, or undo and redo could reach an
    // entry that describes no write.
    q.undo.clear();
    q.redo.clear();

    // Ctrl+Z then Ctrl+Shift+Z undo and redo a real edit at the next safe point.
    MemoryView& v = PhysicalView(0x3000);
    Put(0x3000, {0x11});
    v.Select(0x3000, 0x3000);
    ASSERT_TRUE(debug_memory_fill_selection("99"));
    debug_run_memory_edits();
    ASSERT_EQ(Physical(0x3000), 0x99);
    // Running the shortcut only sets a request flag; the byte changes at the next
    // debug_run_memory_edits. The value goes 11, 99 after the fill, 11 after undo and 99 again
    // after redo.
    debug_memory_run_shortcut(debug_memory_shortcut(keys(true, false, false, false, "Z")));
    EXPECT_TRUE(q.undo_requested);
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x3000), 0x11);
    debug_memory_run_shortcut(debug_memory_shortcut(keys(true, true, false, false, "Z")));
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x3000), 0x99);
}

TEST_F(MemoryWindowTest, RowsAndVisibleRowsFollowTheColumnsAndTheSpace) {
    PowerOn();
    // However tall the grid, at most 8 KiB are on screen.
    EXPECT_EQ(debug_memory_visible_rows(100000, 10, 32), 256u);
    EXPECT_EQ(debug_memory_visible_rows(100000, 10, 8), 1024u);
    // 95 / 10 gives 9 whole rows, less one for the header. The next case is lower than a single
    // row and still gives 1, so callers never get a page of zero rows.
    EXPECT_EQ(debug_memory_visible_rows(95, 10, 16), 8u) << "the header row takes one";
    EXPECT_EQ(debug_memory_visible_rows(5, 10, 16), 1u);

    MemoryView& v = gui_debug_memory_views[0];
    v.SetAddress(At(MemorySpace::kIo));
    // The 0x10000 ports in rows of 16, the default number of columns, make 0x1000 rows.
    EXPECT_EQ(debug_memory_total_rows(v), 0x1000u);
    // A source whose size is not a whole number of rows: the last row's
    // cells past its end are blank in the ASCII column.
    MemorySourceInfo cmos;
    bool found = false;
    // The loop ends either at the match or when the index runs past the last source. The
    // assignment inside the condition tells the two apart, and the break leaves cmos holding the
    // matching entry.
    for (int i = 0; debug_memory_source(i, &cmos); ++i)
        if (std::strcmp(cmos.name, "CMOS RAM") == 0 && (found = true)) break;
    ASSERT_TRUE(found);
    MemoryAddress region = At(MemorySpace::kRegion);
    region.region_id = cmos.id;
    v.SetAddress(region);
    MemoryViewOptions o = v.options;
    o.columns = 24;
    v.SetOptions(o);
    v.Refresh();
    // Rounds up so that a partly filled last row counts. With the 128 bytes implied by the end
    // 0000007F below, (128 + 23) / 24 is 6: five full rows hold 120 bytes and the sixth holds the
    // remaining 8.
    EXPECT_EQ(debug_memory_total_rows(v), (uint64_t(cmos.size) + 23) / 24);
    EXPECT_NE(debug_memory_ascii(v, cmos.size - 1), ' ');
    EXPECT_EQ(debug_memory_ascii(v, cmos.size), ' ');
    // substr(9) skips the eight hex digits of the start and the separator, leaving the end of the
    // range.
    EXPECT_EQ(debug_memory_view_range_text(v).substr(9), "0000007F") << "VIEW ends at the source's last byte";
}

TEST_F(MemoryWindowTest, GridKeysMoveTheSelectionWithinTheSpace) {
    PowerOn();
    MemoryView& v = PhysicalView(0x1234);
    MemoryGridState g;
    // A page is one row less than the visible rows, so one row of context stays on screen: 16
    // visible rows of 16 bytes move the selection by 15 * 16 = 0xF0, from 0x1234 up to 0x1144.
    v.visible_rows = 16;
    struct Case {
        MemoryGridKey key;
        bool shift, ctrl;
        uint32_t from;
        uint32_t anchor, end;
    } cases[] = {
        {MemoryGridKey::kLeft, false, false, 0x1234, 0x1233, 0x1233},
        {MemoryGridKey::kRight, false, false, 0x1234, 0x1235, 0x1235},
        {MemoryGridKey::kUp, false, false, 0x1234, 0x1224, 0x1224},
        {MemoryGridKey::kDown, false, false, 0x1234, 0x1244, 0x1244},
        {MemoryGridKey::kDown, true, false, 0x1234, 0x1234, 0x1244},
        {MemoryGridKey::kPageUp, false, false, 0x1234, 0x1234 - 15 * 16, 0x1234 - 15 * 16},
        {MemoryGridKey::kPageDown, true, false, 0x1234, 0x1234, 0x1234 + 15 * 16},
        {MemoryGridKey::kHome, false, false, 0x1234, 0x1230, 0x1230},
        {MemoryGridKey::kEnd, false, false, 0x1234, 0x123F, 0x123F},
        {MemoryGridKey::kHome, false, true, 0x1234, 0, 0},
        {MemoryGridKey::kEnd, false, true, 0x1234, 0xFFFFFFFF, 0xFFFFFFFF},
        {MemoryGridKey::kLeft, false, false, 0, 0, 0},
        {MemoryGridKey::kUp, false, false, 0x5, 0, 0},
        {MemoryGridKey::kRight, false, false, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        SCOPED_TRACE(c.from);
        // Only the selection is reset for each case. The view's top stays where the previous case
        // left it, so a key that failed to scroll its target into view would be caught by the two
        // checks on v.top.
        v.anchor = v.end = c.from;
        ASSERT_TRUE(debug_memory_grid_key(v, g, c.key, c.shift, c.ctrl));
        EXPECT_EQ(v.anchor, c.anchor);
        EXPECT_EQ(v.end, c.end);
        // The moved end is on screen.
        EXPECT_LE(v.top, v.end);
        // Computed in 64 bits because the sum can leave 32 bits: with the selection at FFFFFFFF
        // and the top at FFFFFF00, top + 0x100 would wrap to 0 and the comparison would fail.
        EXPECT_LT(uint64_t(v.end), uint64_t(v.top) + 16 * 16);
    }
    // Ports end at FFFF, and the top row never passes the last full screen.
    v.SetAddress(At(MemorySpace::kIo));
    ASSERT_TRUE(debug_memory_grid_key(v, g, MemoryGridKey::kEnd, false, true));
    EXPECT_EQ(v.end, 0xFFFFu);
    // 16 rows of 16 bytes are 0x100 bytes, so the last full screen of ports starts at 0xFF00.
    EXPECT_EQ(v.top, 0x10000u - 16 * 16);
}

TEST_F(MemoryWindowTest, TheByteEditorWritesAndWalksOn) {
    PowerOn();
    Put(0x1234, {0x55, 0x66});
    MemoryView& v = PhysicalView(0x1234);
    MemoryGridState g;
    // Enter opens the editor on the selected byte and loads its current value as text. An
    // edit_offset of -1 means that no editor is open.
    ASSERT_TRUE(debug_memory_grid_key(v, g, MemoryGridKey::kEnter, false, false));
    EXPECT_EQ(v.edit_offset, 0x1234);
    EXPECT_STREQ(g.edit_text, "55");
    EXPECT_TRUE(g.focus_edit);
    // Texts that are not one or two hex digits queue nothing and keep the editor.
    for (const char* bad : {"", "G", "100"}) {
        EXPECT_FALSE(debug_memory_commit_edit(v, g, bad)) << bad;
        EXPECT_TRUE(debug_memory_edits().pending.empty()) << bad;
        EXPECT_EQ(v.edit_offset, 0x1234) << bad;
    }
    // Cleared by hand so that the check below proves the commit asked for focus again, and does
    // not just see the flag left from opening the editor.
    g.focus_edit = false;
    // A single digit is a whole value: "A" writes 0x0A, not 0xA0. The commit queues the write and
    // moves both the editor and the selection to 0x1235.
    ASSERT_TRUE(debug_memory_commit_edit(v, g, "A"));
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x1234), 0x0A);
    EXPECT_EQ(v.edit_offset, 0x1235);
    EXPECT_EQ(v.SelectionStart(), 0x1235u);
    EXPECT_STREQ(g.edit_text, "66") << "the next byte's current value";
    EXPECT_TRUE(g.focus_edit);
    // Just the accepted text made an undo entry. The three refused texts and the direct Put made
    // none.
    ASSERT_EQ(debug_memory_edits().undo.size(), 1u);

    // The editor closes past the end of the space, and opens only on
    // writable bytes (the BIOS reads as read-only).
    v.SetAddress(At(MemorySpace::kIo));
    // Puts the editor on the last port directly. The commit still succeeds, since the byte is
    // accepted, but there is no next byte to walk to, so the editor closes. The queue is not run
    // again in this test.
    v.edit_offset = 0xFFFF;
    EXPECT_TRUE(debug_memory_commit_edit(v, g, "1"));
    EXPECT_EQ(v.edit_offset, -1);
    // This is view 0 once more, under another name. SetAddress in the helper takes it from ports
    // back to physical memory.
    MemoryView& rom = PhysicalView(0xFFFF0);
    EXPECT_FALSE(debug_memory_start_edit(rom, g, 0xFFFF0));
    EXPECT_EQ(rom.edit_offset, -1);
    // An address with its top bit set is still an address.
    MemoryView& high = PhysicalView(0);
    // Fakes a snapshot at an address far above the 4 MiB of RAM: status[0] describes the byte at
    // snapshot_base, so marking it writable is enough for the editor to open there.
    high.snapshot_base = 0x80000000u;
    high.status[0] = kMemoryWritable;
    EXPECT_TRUE(debug_memory_start_edit(high, g, 0x80000000u));
    // edit_offset has to be wider than 32 bits. In a signed 32-bit field 0x80000000 would be
    // negative and could be taken for a closed editor.
    EXPECT_EQ(high.edit_offset, int64_t(0x80000000u));
}

// Needs no machine: the look of a cell comes from the view's own buffers, which the test fills by
// hand. Index 5 with a snapshot base of 0x1000 is the byte at 0x1005.
TEST_F(MemoryWindowTest, CellsShowStatusZerosCaseAndRecentChanges) {
    MemoryView& v = gui_debug_memory_views[0];
    // The buffers must have their size before status[5], snapshot[5] and ages[5] are written
    // below.
    v.SizeBuffers();
    v.snapshot_base = 0x1000;
    struct Case {
        uint8_t status, byte;
        bool upper, gray;
        const char* text;
        MemoryCellInk ink;
        const char* word;
        char ascii;
    } cases[] = {
        {kMemoryWritable, 0xAB, true, true, "AB", MemoryCellInk::kValue, "Writable", '.'},
        {kMemoryWritable, 0xAB, false, true, "ab", MemoryCellInk::kValue, "Writable", '.'},
        {kMemoryReadOnly, 0x41, true, true, "41", MemoryCellInk::kValue, "Read-only", 'A'},
        {kMemoryWritable, 0x00, true, true, "00", MemoryCellInk::kZero, "Writable", '.'},
        {kMemoryWritable, 0x00, true, false, "00", MemoryCellInk::kValue, "Writable", '.'},
        {kMemoryUnmapped, 0x41, true, true, "--", MemoryCellInk::kUnmapped, "Unmapped", '.'},
        {kMemoryUnavailable, 0x41, true, true, "??", MemoryCellInk::kUnavailable, "Passive read unavailable", '.'},
        {7, 0x41, true, true, "??", MemoryCellInk::kUnavailable, "Unknown", '.'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        v.status[5] = c.status;
        v.snapshot[5] = c.byte;
        v.options.uppercase_hex = c.upper;
        v.options.gray_out_zeros = c.gray;
        const MemoryCellLook look = debug_memory_cell_look(v, 0x1005);
        ASSERT_TRUE(look.drawn);
        EXPECT_STREQ(look.text, c.text);
        EXPECT_EQ(look.ink, c.ink);
        EXPECT_STREQ(look.word, c.word);
        EXPECT_EQ(debug_memory_ascii(v, 0x1005), c.ascii);
    }
    // One byte before the snapshot and one byte after it: the covered range is snapshot_base up
    // to, but not including, snapshot_base + kMemorySnapshotSize.
    EXPECT_FALSE(debug_memory_cell_look(v, 0x0FFF).drawn) << "outside the snapshot";
    EXPECT_FALSE(debug_memory_cell_look(v, 0x1000 + kMemorySnapshotSize).drawn);

    // A change fades from full orange back to the plain colour; unreadable
    // bytes never show one.
    v.has_previous = true;
    v.status[5] = kMemoryWritable;
    v.ages[5] = kMemoryChangeAge;
    EXPECT_FLOAT_EQ(debug_memory_cell_look(v, 0x1005).changed, 1.0f);
    v.ages[5] = 30;
    EXPECT_FLOAT_EQ(debug_memory_cell_look(v, 0x1005).changed, 0.5f);
    v.status[5] = kMemoryUnmapped;
    EXPECT_EQ(debug_memory_cell_look(v, 0x1005).changed, 0.0f);
    v.has_previous = false;
    v.status[5] = kMemoryWritable;
    EXPECT_EQ(debug_memory_cell_look(v, 0x1005).changed, 0.0f);
}

TEST_F(MemoryWindowTest, TheInspectorReadsTheSelectionInEitherByteOrder) {
    PowerOn();
    MemoryView& v = PhysicalView(0x5000);
    // at() throws for a row that does not exist, so a shortened table fails the test instead of
    // reading past the vector.
    auto value = [](const std::vector<MemoryInspectorRow>& rows, size_t i) { return rows.at(i).value; };
    struct Case {
        std::vector<uint8_t> bytes;
        int endian;
        const char* hex16;
        const char* u16;
        const char* s16;
        const char* float32;
    } cases[] = {
        {{0x34, 0x12, 0, 0}, 0, "$1234", "4660", "4660", nullptr},
        {{0x34, 0x12, 0, 0}, 1, "$3412", "13330", "13330", nullptr},
        {{0x00, 0x00, 0x80, 0x3F}, 0, "$0000", "0", "0", "1"},
        {{0x3F, 0xC0, 0x00, 0x00}, 1, "$3FC0", "16320", "16320", "1.5"},
        {{0xFF, 0xFF, 0x41, 0x42}, 0, "$FFFF", "65535", "-1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex16);
        // The bytes change after the view was refreshed, and no Refresh follows. The inspector
        // must therefore show the new bytes without the test asking for a new snapshot.
        Put(0x5000, c.bytes);
        v.options.preview_endian = c.endian;
        const std::vector<MemoryInspectorRow> rows = debug_memory_inspector_data(v);
        // 8-BIT x3, 16-BIT x3, 32-BIT x3, FLOAT, BITS, ASCII.
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_STREQ(rows[3].label, "16-BIT");
        EXPECT_EQ(value(rows, 3), c.hex16);
        EXPECT_EQ(value(rows, 4), c.u16);
        EXPECT_EQ(value(rows, 5), c.s16);
        if (c.float32) {
            EXPECT_EQ(value(rows, 9), c.float32);
        }
    }
    // FF: $FF, 255, -1; its bits and the text up to the first unreadable byte.
    Put(0x5000, {0xFF, 'K', 'O'});
    // The byte order is still little-endian from the last case, but the rows checked here depend
    // on one byte only. 0xFF is 255 unsigned and -1 as a signed 8-bit value.
    std::vector<MemoryInspectorRow> rows = debug_memory_inspector_data(v);
    EXPECT_EQ(value(rows, 0), "$FF");
    EXPECT_EQ(value(rows, 1), "255");
    EXPECT_EQ(value(rows, 2), "-1");
    EXPECT_EQ(value(rows, 10), "1111 1111");

    // Two bytes before the end of RAM: the wider values are missing, and the
    // text stops at the last readable byte.
    const uint32_t top = 4u << 20;
    uint8_t probe = 0;
    ASSERT_EQ(debug_read_memory_status(At(MemorySpace::kPhysical), top, &probe), kMemoryUnmapped);
    Put(top - 2, {'H', 'I'});
    v.Select(top - 2, top - 2);
    rows = debug_memory_inspector_data(v);
    EXPECT_FALSE(rows[0].missing);
    EXPECT_FALSE(rows[3].missing);
    // Rows 6 to 8 are the 32-bit values and row 9 the float. Each needs four bytes and just two
    // are left, while the 8-bit and 16-bit rows still fit.
    for (size_t i = 6; i <= 9; ++i) EXPECT_TRUE(rows[i].missing) << i;
    EXPECT_EQ(value(rows, 11), "HI");
}

TEST_F(MemoryWindowTest, TheTranslationShowsWhatEachSpacePassesThrough) {
    PowerOn();
    std::string error;
    MemoryView& v = PhysicalView(0xB8000);
    // Reduces the rows to one character each, '+' for a value and '-' for a missing one, so that a
    // single string comparison checks the whole pattern in row order.
    auto shown = [](const std::vector<MemoryInspectorRow>& rows) {
        std::string s;
        for (const MemoryInspectorRow& r : rows) s += r.missing ? "-" : "+";
        return s;
    };
    // LOGICAL, SEG BASE, SEG LIMIT, LINEAR, PDE/PTE, PAGE FLAGS, PHYSICAL, BUS.
    std::vector<MemoryInspectorRow> rows = debug_memory_inspector_translation(v, &error);
    // A physical address enters after segmentation and paging, so only the last two rows, PHYSICAL
    // and BUS, have values. A linear address adds row 3, and a logical one rows 0 to 3.
    EXPECT_EQ(shown(rows), "------++");
    EXPECT_EQ(rows[6].value, "000B8000");
    EXPECT_TRUE(error.empty());

    // Paging off: no page entries, and the linear address is the physical one.
    v.SetAddress(At(MemorySpace::kLinear));
    v.GoTo(0x12345);
    rows = debug_memory_inspector_translation(v, &error);
    EXPECT_EQ(shown(rows), "---+--++");
    EXPECT_EQ(rows[3].value, rows[6].value);

    MemoryAddress ds = At(MemorySpace::kLogical);
    ds.segment = SEG_DS;
    // Loading a real-mode segment gives a base of 16 times the selector: 0x1000 becomes 0x10000,
    // and offset 0x20 makes the linear address 0x10020 expected below.
    CoreDevices(emu_core).cpu->LoadRealModeSegment(SEG_DS, 0x1000);
    v.SetAddress(ds);
    v.GoTo(0x20);
    rows = debug_memory_inspector_translation(v, &error);
    EXPECT_EQ(shown(rows), "++++--++");
    EXPECT_EQ(rows[0].value, "1000:00000020");
    EXPECT_EQ(rows[3].value, "00010020");

    // Ports: every row missing, and no error text.
    v.SetAddress(At(MemorySpace::kIo));
    rows = debug_memory_inspector_translation(v, &error);
    EXPECT_EQ(shown(rows), "--------");
    EXPECT_TRUE(error.empty());
}

TEST_F(MemoryWindowTest, SourcesTooltipsAndChoices) {
    struct Case {
        uint32_t size, base, flags;
        const char* cpu;
        const char* mapped;
        const char* size_text;
        const char* access;
    } cases[] = {
        {1536, 0, MemoryRegion::kWritable, "", "", "1536 BYTES", "READ/WRITE"},
        {65536, 0xF0000, MemoryRegion::kMapped, "000F0000-000FFFFF", "", "64 KB", "READ-ONLY"},
        {65536, 0xF0000, MemoryRegion::kOverlay, "000F0000-000FFFFF", "NOT MAPPED", "64 KB", "READ-ONLY"},
        {32768, 0xC8000, MemoryRegion::kOverlay | MemoryRegion::kMapped | MemoryRegion::kWritable, "000C8000-000CFFFF",
         "MAPPED", "32 KB", "READ/WRITE"},
    };
    for (const Case& c : cases) {
        MemorySourceInfo info;
        info.size = c.size;
        info.base = c.base;
        info.flags = c.flags;
        const MemorySourceTip tip = debug_memory_source_tip(info);
        EXPECT_EQ(tip.cpu, c.cpu) << c.size_text;
        EXPECT_EQ(tip.mapped, c.mapped) << c.size_text;
        EXPECT_EQ(tip.size, c.size_text);
        EXPECT_EQ(tip.access, c.access) << c.size_text;
    }

    PowerOn();
    // The list never shows the hidden sources, even though the bus has them.
    for (const MemorySourceListEntry& e : debug_memory_source_list()) {
        EXPECT_STRNE(e.info.name, "Upper Memory");
        EXPECT_STRNE(e.info.name, "No Video Memory");
    }
    MemoryView& v = PhysicalView(0x400);
    // Following is switched on by hand so that the choice has something to turn off. A view that
    // kept following would move away from the space the user has just picked.
    v.follow = v.follow_valid = true;
    debug_memory_choose_space(v, MemorySpace::kLogical);
    EXPECT_FALSE(v.follow);
    EXPECT_EQ(v.address.space, MemorySpace::kLogical);
    EXPECT_EQ(v.address.segment, 1) << "through CS";
    // Choosing a space starts at its offset 0; the old selection at 0x400 is not carried over.
    EXPECT_EQ(v.SelectionStart(), 0u);
    MemorySourceInfo first;
    ASSERT_TRUE(debug_memory_source(0, &first));
    v.follow = true;
    debug_memory_choose_source(v, first.id);
    EXPECT_FALSE(v.follow);
    EXPECT_EQ(v.address.space, MemorySpace::kRegion);
    EXPECT_EQ(v.address.region_id, first.id);
    EXPECT_STREQ(v.title, first.name);
}

TEST_F(MemoryWindowTest, AddressBarGoesToValidExpressionsOnly) {
    PowerOn();
    // AH is bits 8 to 15 of register 0, so 0xAB00 makes the expression "AH" evaluate to 0xAB.
    CoreDevices(emu_core).cpu->regs[0] = 0xAB00;  // AH is AB
    MemoryView& v = PhysicalView(0x500);
    struct Case {
        const char* text;
        bool ok;
        MemorySpace space;
        uint32_t offset;
    } cases[] = {
        {"1234", true, MemorySpace::kPhysical, 0x1234},   {"AH", true, MemorySpace::kPhysical, 0xAB},
        {"FFFFFFFF+1", false, MemorySpace::kPhysical, 0}, {"L:C0000", true, MemorySpace::kLinear, 0xC0000},
        {"IO:-1", false, MemorySpace::kLinear, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MemoryAddress before = v.address;
        const uint32_t selection = v.SelectionStart();
        // Set before each case so that the check after the call proves the flag is dropped by both
        // a successful and a failed expression.
        v.follow_valid = true;
        std::snprintf(v.expression, sizeof v.expression, "%s", c.text);
        EXPECT_EQ(debug_memory_goto_expression(v), c.ok);
        EXPECT_FALSE(v.follow_valid);
        if (!c.ok) {
            EXPECT_EQ(v.address.space, before.space);
            EXPECT_EQ(v.SelectionStart(), selection) << "a failed GoTo leaves the view";
            continue;
        }
        EXPECT_EQ(v.address.space, c.space);
        EXPECT_EQ(v.SelectionStart(), c.offset);
    }
    // Within one space GoTo keeps a history: Forward is gone, Back returns.
    v.SetAddress(At(MemorySpace::kPhysical));
    v.GoTo(0x100);
    std::snprintf(v.expression, sizeof v.expression, "2000");
    ASSERT_TRUE(debug_memory_goto_expression(v));
    // The position is at the newest entry, so there is nothing to go forward to.
    EXPECT_EQ(v.history_pos + 1, int32_t(v.history_count));
    ASSERT_TRUE(v.Back());
    EXPECT_EQ(v.SelectionStart(), 0x100u);

    v.Select(0x10, 0x10);
    EXPECT_EQ(debug_memory_selection_text(v), "00000010");
    // Selected backwards, with the anchor above the end; the text still gives the lower address
    // first.
    v.Select(0x20, 0x10);
    EXPECT_EQ(debug_memory_selection_text(v), "00000010-00000020");
}

TEST_F(MemoryWindowTest, TabsOpenAfterTheActiveViewAndCloseToTheLowest) {
    PowerOn();
    MemoryView& first = PhysicalView(0x12340);
    MemoryViewOptions o = first.options;
    o.columns = 24;
    o.uppercase_hex = 0;
    o.preview_endian = 1;
    first.SetOptions(o);
    // Goes to the address again after the column change, so that the top is worked out for rows of
    // 24 bytes.
    first.GoTo(0x12340);
    const int second = debug_memory_new_view();
    ASSERT_EQ(second, 1);
    const MemoryView& copy = gui_debug_memory_views[1];
    EXPECT_EQ(gui_debug_memory_current_view, 1);
    EXPECT_EQ(debug_memory_window().tab_select, 1);
    EXPECT_TRUE(debug_memory_window().width_reset[1]);
    EXPECT_EQ(copy.options.columns, 24);
    EXPECT_EQ(copy.options.uppercase_hex, 0);
    EXPECT_EQ(copy.options.preview_endian, 1);
    EXPECT_EQ(copy.address.space, MemorySpace::kPhysical);
    EXPECT_EQ(copy.SelectionStart(), 0x12340u);
    // The top is a multiple of the columns: 0x12340 is 74560, 74560 / 24 rounds down to 3106, and
    // 3106 * 24 = 74544 = 0x12330.
    EXPECT_EQ(copy.top, 0x12340u / 24 * 24);
    EXPECT_EQ(copy.history_count, 0u) << "the copy adds no history";
    // Fills slots 2 to 7. Each new view takes the lowest free slot and becomes the active one, so
    // view 7 is active when it is closed below.
    for (int i = 2; i < kMemoryViewCount; ++i) EXPECT_EQ(debug_memory_new_view(), i);
    EXPECT_EQ(debug_memory_new_view(), -1) << "eight tabs at most";
    EXPECT_EQ(gui_debug_memory_open_view_count(), 8);

    debug_memory_close_view(7);
    EXPECT_EQ(gui_debug_memory_current_view, 0) << "the lowest open view becomes active";
    gui_debug_memory_current_view = 3;
    // View 3 is active and stays open, yet closing view 0 makes view 1 active: the lowest open
    // view takes over even when a different tab was closed.
    debug_memory_close_view(0);
    EXPECT_EQ(gui_debug_memory_current_view, 1);
    EXPECT_EQ(debug_memory_new_view(), 0) << "the lowest closed view is reused";

    // A Region tab takes its source's name, a DS tab "Logical DS".
    MemoryAddress ds = At(MemorySpace::kLogical);
    ds.segment = SEG_DS;
    gui_debug_memory_views[2].SetAddress(ds);
    EXPECT_STREQ(gui_debug_memory_views[2].title, "Logical DS");
}

TEST_F(MemoryWindowTest, CellMenuRequestsBookmarkWatchAndBreakpoint) {
    PowerOn();
    MemoryView& v = PhysicalView(0x100);
    MemoryGridState& g = debug_memory_window().grid[0];
    g.request_start = 0x100;
    g.request_end = 0x103;
    // The cell menu leaves its choices as flags in the grid state, and
    // debug_memory_take_cell_requests carries them out and clears them. One call can serve several
    // requests.
    g.request_bookmark = g.request_watch = true;
    EXPECT_TRUE(debug_memory_take_cell_requests(0));
    const MemoryWindowState& w = debug_memory_window();
    EXPECT_TRUE(w.bookmark_popup_request);
    EXPECT_STREQ(w.pending_bookmark.name, "Bookmark_00000100");
    EXPECT_EQ(w.pending_bookmark.address.offset, 0x100u);
    EXPECT_EQ(w.pending_bookmark.end, 0x103u);
    ASSERT_EQ(debug_memory_watches().size(), 1u);
    EXPECT_EQ(debug_memory_watches()[0].address.offset, 0x100u);
    EXPECT_TRUE(gui_debug_memory_requests().watches_window);
    EXPECT_FALSE(g.request_bookmark || g.request_watch) << "each request is taken once";

    // A write breakpoint on physical memory is set; a bus address has none and warns.
    g.request_breakpoint = true;
    g.request_access = 4;
    EXPECT_TRUE(debug_memory_take_cell_requests(0));
    EXPECT_TRUE(debug_memory_has_data_breakpoints());
    // An execution breakpoint is added as a control. Clearing the data breakpoints must leave
    // exactly this one in the CPU's list.
    emu_core->AddBreakpoint(0x7C00, 0x7C00, kBreakExecute, 0);
    debug_memory_clear_data_breakpoints();
    EXPECT_FALSE(debug_memory_has_data_breakpoints());
    ASSERT_EQ(emu_core->CpuView()->debug_state.breakpoints.size(), 1u) << "execution breakpoints stay";

    v.SetAddress(At(MemorySpace::kBus));
    g.request_breakpoint = true;
    // Cleared first so that the count of one below belongs to this request alone.
    gui_notifications_clear();
    EXPECT_FALSE(debug_memory_take_cell_requests(0));
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyWarning);
    EXPECT_STREQ(gui_notification(0).title, "This memory has no linear, physical or I/O address");

    // A bookmark from the menu shows its space, offset and whole range.
    MemoryBookmark b;
    b.address = At(MemorySpace::kLinear, 0x2000);
    // The end of a bookmark is inclusive, like that of a selection: 0x2000 to 0x200F is 16 bytes.
    b.end = 0x200F;
    v.follow = true;
    debug_memory_show_bookmark(v, b);
    EXPECT_FALSE(v.follow);
    EXPECT_EQ(v.address.space, MemorySpace::kLinear);
    EXPECT_EQ(v.SelectionStart(), 0x2000u);
    EXPECT_EQ(v.SelectionEnd(), 0x200Fu);
}

// ---- Drawn --------------------------------------------------------------------

class MemoryWindowDrawTest : public MemoryWindowTest {
protected:
    // Draws the memory window and its bookmark popup without the rest of the GUI. The update comes
    // before the window so that queued edits are applied first, and ImGui needs a DeltaTime above
    // zero for each frame after the first.
    void Draw() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        gui_debug_memory_update();
        gui_debug_window_memory();
        gui_debug_popup_add_memory_bookmark();
        ImGui::Render();
    }
};

// The Show item's switch, and the other windows' and tools' "show this
// address" requests, open a window that is really drawn.
TEST_F(MemoryWindowDrawTest, ShowingAnAddressOpensTheWindow) {
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::Memory));
    PowerOn();
    config_debug.Debug = true;
    config_debug.Memory = false;
    Frame();
    gui_debug_memory_open_at(MemorySpace::kLinear, 0x1234);
    EXPECT_TRUE(config_debug.Memory);
    Frame();
    Frame();
    ImGuiWindow* w = Window("Memory Workspace");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    // Looked up through the active index, because the request itself decides which tab shows the
    // address.
    const MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
    EXPECT_EQ(v.address.space, MemorySpace::kLinear);
    EXPECT_EQ(v.SelectionStart(), 0x1234u);
    EXPECT_STREQ(v.title, "Linear");
    // A new tab from "+" is the one shown on the next frame.
    const int added = gui_debug_memory_new_view();
    ASSERT_EQ(added, 1);
    Frame();
    Frame();
    EXPECT_EQ(gui_debug_memory_current_view, added);
}

// The grid under the mouse and keyboard in the real GUI frame: a press
// selects the byte under it, a double click opens its editor, typed digits
// and Enter write it at the next safe point, Ctrl+Z takes it back.
TEST_F(MemoryWindowDrawTest, AByteIsEditedAndUndoneWithMouseAndKeys) {
    PowerOn();
    Put(0x9000, {'K', 'O', 'R', 'V', 'A', 'N', 'E'});
    // The workspace alone on screen.
    ConfigDebug saved = config_debug;
    // Each row names its switch as a pointer to a member of ConfigDebug; rows without one are
    // skipped. The copy taken above is put back at the end of the test.
    for (int i = 0; i < kGuiDebugRowCount; ++i)
        if (gui_debug_rows()[i].flag) config_debug.*(gui_debug_rows()[i].flag) = false;
    config_debug.Debug = config_debug.Memory = true;
    MemoryView& v = PhysicalView(0x9000);
    MemoryViewOptions narrow = v.options;
    narrow.columns = 8;  // the whole table fits beside the side columns
    v.SetOptions(narrow);
    ImGuiIO& io = ImGui::GetIO();
    Frame();
    Frame();
    ImGuiWindow* grid = nullptr;
    // A child window's name in ImGui also contains its parent's name, so the grid is found by a
    // part of its name. Windows from earlier frames stay in this list, hence the Active check.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##memory_grid_container") && w->Active) grid = w;
    ASSERT_NE(grid, nullptr);
    ASSERT_GT(v.visible_rows, 8u);
    // 0x9000's row in the middle of the grid, away from the drag-scroll bands.
    v.ScrollToRow(0x9000 / 8 - v.visible_rows / 2);
    v.Refresh();
    Frame();
    ImVec2 p(grid->Pos.x + grid->Size.x / 3, grid->Pos.y + grid->Size.y / 2);
    io.AddMousePosEvent(p.x, p.y);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    ASSERT_TRUE(v.end >= v.top && v.end < v.top + v.visible_rows * 8) << "the press selected a visible byte";
    // Holding the button, walk to 0x9000: rows first, then columns.
    for (int step = 0; step < 2000 && v.end / 8 != 0x1200; ++step) {
        p.y += v.end / 8 > 0x1200 ? -1.0f : 1.0f;
        io.AddMousePosEvent(p.x, p.y);
        Frame();
    }
    // Moving left is enough, because 0x9000 is divisible by 8 and so sits in the first column of
    // its row.
    for (int step = 0; step < 2000 && v.end != 0x9000; ++step) {
        p.x -= 1.0f;
        io.AddMousePosEvent(p.x, p.y);
        Frame();
    }
    ImGuiContext& gc = *ImGui::GetCurrentContext();
    ASSERT_EQ(v.end, 0x9000u) << p.x << "," << p.y << " over " << (gc.HoveredWindow ? gc.HoveredWindow->Name : "-")
                              << " grid at " << grid->Pos.x << "," << grid->Pos.y << " scroll " << grid->Scroll.x;
    io.AddMouseButtonEvent(0, false);
    Frame();
    // Double click: the editor opens on the byte with its value.
    for (int click = 0; click < 2; ++click) {
        io.AddMouseButtonEvent(0, true);
        Frame();
        io.AddMouseButtonEvent(0, false);
        Frame();
    }
    ASSERT_EQ(v.edit_offset, 0x9000);
    // One more frame before typing, so that the new text field can take the keyboard focus. The
    // digits then replace the old text "4B" as a whole and give 0x41.
    Frame();
    io.AddInputCharacter('4');
    io.AddInputCharacter('1');
    Frame();
    io.AddKeyEvent(ImGuiKey_Enter, true);
    Frame();
    io.AddKeyEvent(ImGuiKey_Enter, false);
    Frame();
    EXPECT_EQ(Physical(0x9000), 'K') << "the edit waits for the safe point";
    // The safe point is called by hand here: the frames drawn since Enter have left the byte
    // alone, and this update applies the queued edit.
    gui_debug_memory_update();
    EXPECT_EQ(Physical(0x9000), 0x41);
    EXPECT_EQ(v.edit_offset, 0x9001) << "the editor walked on";
    // The editor has to close first, because shortcuts are ignored while a text field has the
    // keyboard.
    io.AddKeyEvent(ImGuiKey_Escape, true);
    Frame();
    io.AddKeyEvent(ImGuiKey_Escape, false);
    Frame();
    EXPECT_EQ(v.edit_offset, -1);
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_Z, true);
    Frame();
    io.AddKeyEvent(ImGuiKey_Z, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
    gui_debug_memory_update();
    EXPECT_EQ(Physical(0x9000), 'K');
    config_debug = saved;
}

// Global because gui_file_dialog_show is a plain function pointer, which cannot carry captured
// state.
GuiDialogKind g_shown_kind = GuiDialogKind::kNone;
// Takes the place of the real file dialog: it records which kind was asked for and reports success
// without opening anything. The test then plays the user's answer through
// gui_file_dialog_callback.
bool ShowDialog(const GuiDialogRequest& r) {
    g_shown_kind = r.kind;
    return true;
}

// The workspace's own menus: File > Export Selection opens its dialog and
// the answer writes the selected bytes; Edit > Fill Selection opens the
// popup, where a typed digit and Enter fill the selection.
TEST_F(MemoryWindowDrawTest, MenusExportAndFillTheSelection) {
    PowerOn();
    bool (*saved_show)(const GuiDialogRequest&) = gui_file_dialog_show;
    gui_file_dialog_show = ShowDialog;
    g_shown_kind = GuiDialogKind::kNone;
    Put(0x9000, {'K', 'O', 'R', 'V'});
    ConfigDebug saved = config_debug;
    for (int i = 0; i < kGuiDebugRowCount; ++i)
        if (gui_debug_rows()[i].flag) config_debug.*(gui_debug_rows()[i].flag) = false;
    config_debug.Debug = config_debug.Memory = true;
    MemoryView& v = PhysicalView(0x9000);
    v.Select(0x9000, 0x9003);
    Frame();
    Frame();
    ImGuiWindow* w = Window("Memory Workspace");
    ASSERT_NE(w, nullptr);
    // Opens a menu of the window's menu bar by walking along it.
    auto open_menu = [&](const char* title) {
        // Rebuilds the id ImGui gives the menu title, by hashing "##MenuBar" under the window's id
        // and then the title under that. Comparing it with HoveredId finds the menu without
        // knowing its position.
        const ImGuiID id = ImHashStr(title, 0, ImHashStr("##MenuBar", 0, w->ID));
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const float y = w->Pos.y + w->TitleBarHeight + w->MenuBarHeight / 2;
        // Steps of 3 pixels across the bar, with a frame for each so that the hover is updated. If
        // no position matches, the lambda returns false and the caller's ASSERT stops the test.
        for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 3) {
            ImGui::GetIO().AddMousePosEvent(x, y);
            Frame();
            if (g.HoveredId != id) continue;
            Click(x, y);
            ImGuiWindow* menu = ImGui::FindWindowByName("###Menu_00");
            return menu != nullptr && menu->Active;
        }
        return false;
    };
    ASSERT_TRUE(open_menu("File"));
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Export Selection...")));
    EXPECT_EQ(g_shown_kind, GuiDialogKind::kSaveMemoryDump);
    const std::string path = Path("korvane.bin");
    // The list of chosen paths ends with a null pointer.
    const char* list[] = {path.c_str(), nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kSaveMemoryDump), list, 0);
    // The answer is acted on during the next frame, so the file can be opened only after it.
    Frame();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "the dialog's answer wrote the selection";
    // Larger than the selection on purpose: reading 4 bytes into room for 8 shows that the file
    // holds nothing more.
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(bytes, 4), "KORV");

    ASSERT_TRUE(open_menu("Edit"));
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Fill Selection...")));
    Frame();
    EXPECT_TRUE(debug_memory_window().fill_request);
    // Typed without a click first, so this also checks that the popup gives its text field the
    // focus.
    ImGui::GetIO().AddInputCharacter('7');
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    Frame();
    EXPECT_FALSE(debug_memory_window().fill_request) << "Enter closes the popup";
    gui_debug_memory_update();
    for (uint32_t a = 0x9000; a <= 0x9003; ++a) EXPECT_EQ(Physical(a), 0x07) << a;
    // Put wrote four bytes, so 0x9004 was not set by the test; a fill one byte too long would
    // leave 0x07 here.
    EXPECT_EQ(Physical(0x9004), 0x00);
    config_debug = saved;
    gui_file_dialog_show = saved_show;
}

TEST_F(MemoryWindowDrawTest, EveryPartDrawsInEveryState) {
    config_debug.Debug = config_debug.Memory = true;
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        SCOPED_TRACE(theme);
        // The pointer is taken away to draw the window with no core at all, and must be back
        // before PowerOn, which uses it. Keep checks that can leave the test out of the lines
        // between.
        KorvaneCore* core = emu_core;
        emu_core = nullptr;
        Draw();
        Draw();
        emu_core = core;
        for (int video : {2, 0}) {  // VGA, CGA
            SCOPED_TRACE(video);
            PowerOn(video);
            // Opens views until none is free, so that the loop over all the tabs below finds each
            // of them open.
            while (debug_memory_new_view() >= 0) {}
            // Tabs on each kind of space, one following, one editing a byte,
            // one with a selection across rows.
            gui_debug_memory_views[1].SetAddress(At(MemorySpace::kIo, 0x3D0));
            // The last 0x100 bytes of the 32-bit space, where adding to an offset can pass the
            // end.
            gui_debug_memory_views[2].SetAddress(At(MemorySpace::kLinear, 0xFFFFFF00));
            MemoryAddress ds = At(MemorySpace::kLogical);
            ds.segment = SEG_DS;
            gui_debug_memory_views[3].SetAddress(ds);
            gui_debug_memory_views[4].follow = true;
            std::snprintf(gui_debug_memory_views[4].expression, 96, "SS:ESP");
            gui_debug_memory_views[5].Select(0x10, 0x45);
            debug_memory_window().tab_select = 5;
            emu_power_off();
            Draw();  // off
            // Calls emu_power_on directly and not the PowerOn helper, which would clear the
            // workspace and with it the tabs just set up.
            ASSERT_TRUE(emu_power_on());
            for (int i = 0; i < 3; ++i) emu_update();
            Draw();  // running
            emu_debug_break();
            for (int tab = 0; tab < kMemoryViewCount; ++tab) {
                // Two draws for each tab, so that the tab asked for in the first is also drawn in
                // a frame that starts with it selected.
                debug_memory_window().tab_select = tab;
                Draw();
                Draw();
            }
            PhysicalView(0x400);
            debug_memory_start_edit(gui_debug_memory_views[0], debug_memory_window().grid[0], 0x400);
            debug_memory_window().tab_select = 0;
            debug_memory_window().fill_request = true;
            gui_debug_request_add_bookmark(At(MemorySpace::kPhysical, 0x400), 0x40F);
            Draw();  // stopped, with both popups asked for
            Draw();
            // The machine is let go again so that the next round does not begin with it stopped.
            emu_debug_continue();
        }
    }
    // One check for all the frames above: with the asserts off since SetUp, this flag is what
    // tells that an error was reported in any of them.
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    ImGuiWindow* w = Window("Memory Workspace");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
}

}  // namespace
