// The memory workspace's views as models on a powered machine: snapshots
// and the ages of changes, the snapshot window, scrolling and history,
// copy and paste through a test clipboard, change keys, the debugger's own
// memory sources, the value and address texts, watches, and the workspace's
// lifecycle and per-frame update.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "front/config.h"
#include "cpu/cpu.h"
#include "devices/ata_disk.h"
#include "devices/ide_controller.h"
#include "debug/memory/debug_memory.h"
#include "machine/machine_model.h"
#include "media/media.h"
#include "bus/memory_bus.h"
#include "tools_fixture.h"
#include "video/video_card.h"
#include "video/voodoo.h"
#include "machine/korvane_core_access.h"

namespace {

// What the views copy to and paste from in these tests.
std::string g_clipboard;
bool g_has_clipboard = false;
bool FakeGet(std::string* text) {
    *text = g_clipboard;
    return g_has_clipboard;
}
void FakeSet(const std::string& text) {
    g_clipboard = text;
    g_has_clipboard = true;
}

MemoryAddress At(MemorySpace space, uint32_t offset = 0) {
    MemoryAddress a;
    a.space = space;
    a.offset = offset;
    return a;
}

class MemoryViewsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        debug_memory_clear_workspace();
        debug_memory_set_clipboard({FakeGet, FakeSet});
        g_clipboard.clear();
        g_has_clipboard = false;
        config_debug.Memory = false;
    }
    void TearDown() override {
        debug_memory_set_clipboard({});
        debug_memory_clear_workspace();
        config_debug.Memory = false;
        ToolsTest::TearDown();
    }
    void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, bytes.data(), uint32_t(bytes.size())));
    }
    std::vector<uint8_t> Physical(uint32_t at, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) emu_core->PeekPhysical(at + uint32_t(i), &out[i]);
        return out;
    }
    // A view on physical memory whose snapshot starts at `base`.
    MemoryView& PhysicalView(uint32_t base) {
        MemoryView& v = gui_debug_memory_views[0];
        v.SetAddress(At(MemorySpace::kPhysical));
        v.snapshot_base = base;
        v.has_previous = false;
        return v;
    }
};

TEST_F(MemoryViewsTest, ChangesAgeOverRefreshesAndOnlyReadableBytesStartAnAge) {
    Put(0x10000, {1, 2, 3, 4});
    MemoryView& v = PhysicalView(0x10000);
    v.Refresh();
    // The first refresh in a space has nothing to compare.
    EXPECT_EQ(v.ages[0], 0);
    EXPECT_EQ(v.snapshot[2], 3);
    EXPECT_EQ(v.status[2], kMemoryWritable);
    Put(0x10001, {0x22});
    v.Refresh();
    EXPECT_EQ(v.ages[1], kMemoryChangeAge);
    EXPECT_EQ(v.ages[0], 0);
    v.Refresh();
    EXPECT_EQ(v.ages[1], kMemoryChangeAge - 1);
    v.Refresh();
    EXPECT_EQ(v.ages[1], kMemoryChangeAge - 2);

    // Through DS, a byte the segment's limit no longer reaches reads 0 with
    // status 3 and starts no age, though its value changed.
    Cpu* cpu = CoreDevices(emu_core).cpu;
    cpu->LoadRealModeSegment(SEG_DS, 0x1000);
    MemoryAddress ds = At(MemorySpace::kLogical);
    ds.segment = SEG_DS;
    v.SetAddress(ds);
    EXPECT_STREQ(v.title, "Logical DS");
    v.Refresh();
    v.Refresh();
    cpu->seg[SEG_DS].limit = 0x1;
    v.Refresh();
    EXPECT_EQ(v.status[2], kMemoryUnavailable);
    EXPECT_EQ(v.snapshot[2], 0);
    EXPECT_EQ(v.ages[2], 0);
    EXPECT_EQ(v.status[1], kMemoryWritable);
}

TEST_F(MemoryViewsTest, TheSnapshotWindowKeepsAgesOnSmallMovesAndStartsOverOnJumps) {
    Put(0x20000, std::vector<uint8_t>(0x6000, 0));
    MemoryView& v = PhysicalView(0x20000);
    v.Refresh();
    Put(0x23000, {0x77});
    v.Refresh();
    ASSERT_EQ(v.ages[0x3000], kMemoryChangeAge);

    // Scrolling a page down: the window moves 0x1000 (half its free room on
    // each side, on 256-byte steps), the changed byte keeps its age at its
    // new place, and the bytes it exposes are not marked as changed.
    Put(0x24100, {0x55});
    v.EnsureSnapshot(0x24000, 0x240FF);
    EXPECT_EQ(v.snapshot_base, 0x22000u);
    EXPECT_EQ(v.ages[0x1000], kMemoryChangeAge - 1) << "the age moved with its byte";
    EXPECT_EQ(v.ages[0x2100], 0) << "the exposed part starts without changes";
    EXPECT_EQ(v.snapshot[0x2100], 0x55);

    // A jump of 1 MB reads the window afresh without any marks.
    Put(0x120000, {0x99});
    v.EnsureSnapshot(0x120000, 0x1200FF);
    EXPECT_EQ(v.snapshot_base, 0x11E000u);
    for (uint32_t i = 0; i < kMemorySnapshotSize; ++i) ASSERT_EQ(v.ages[i], 0) << i;
    EXPECT_EQ(v.snapshot[0x2000], 0x99);

    // A range already inside the window moves nothing; a space smaller than
    // the window always starts at 0.
    v.EnsureSnapshot(0x11E000, 0x11E010);
    EXPECT_EQ(v.snapshot_base, 0x11E000u);
    v.SetAddress(At(MemorySpace::kIo));
    v.EnsureSnapshot(0xFF00, 0xFFFF);
    EXPECT_EQ(v.snapshot_base, 0xC000u);
}

TEST_F(MemoryViewsTest, GoToScrollsWithinTheSpace) {
    struct Case {
        MemorySpace space;
        uint32_t offset;
        uint32_t top;
    };
    const Case cases[] = {
        {MemorySpace::kIo, 0xFFFF, 0xFF00},  // the last rows of a 64 KiB space fill the grid
        {MemorySpace::kIo, 0x1234, 0x1230},  // the target's row goes to the top
        {MemorySpace::kPhysical, 0xFFFFFFFF, 0xFFFFFF00},
        {MemorySpace::kPhysical, 0x0000000F, 0},
    };
    MemoryView& v = gui_debug_memory_views[0];
    for (const Case& c : cases) {
        v.SetAddress(At(c.space));
        v.GoTo(c.offset);
        EXPECT_EQ(v.top, c.top) << std::hex << c.offset;
        EXPECT_EQ(v.SelectionStart(), c.offset);
        EXPECT_EQ(v.SelectionEnd(), c.offset);
        EXPECT_TRUE(v.needs_refresh);
    }
    // An offset past the space changes nothing.
    v.SetAddress(At(MemorySpace::kIo));
    v.GoTo(0x100);
    v.GoTo(0x10000);
    EXPECT_EQ(v.SelectionStart(), 0x100u);
    // A selection below the visible rows scrolls it in as the last row.
    v.Select(0x300, 0x310);
    EXPECT_EQ(v.top, 0x300u - 15 * 16);
    v.Select(0x20000, 0x20001);
    EXPECT_EQ(v.anchor, 0x300u) << "past the space: ignored";
}

TEST_F(MemoryViewsTest, HistoryGoesBackAndForwardAndKeepsTheLast32) {
    MemoryView& v = gui_debug_memory_views[0];
    v.SetAddress(At(MemorySpace::kPhysical));
    v.GoTo(0x100, true);
    v.GoTo(0x200, true);
    EXPECT_EQ(v.history_count, 3u) << "0, 100, 200";
    EXPECT_FALSE(v.Forward()) << "nothing ahead right after a GoTo";
    ASSERT_TRUE(v.Back());
    EXPECT_EQ(v.SelectionStart(), 0x100u);
    ASSERT_TRUE(v.Back());
    EXPECT_EQ(v.SelectionStart(), 0u);
    EXPECT_FALSE(v.Back());
    ASSERT_TRUE(v.Forward());
    EXPECT_EQ(v.SelectionStart(), 0x100u);
    // A new target drops what lay ahead; the current place is not doubled.
    v.GoTo(0x300, true);
    EXPECT_EQ(v.history_count, 3u) << "0, 100, 300";
    EXPECT_EQ(v.history[2], 0x300u);
    v.GoTo(0x300, true);
    EXPECT_EQ(v.history_count, 3u);

    // From a fresh view, 32 targets push the starting place out.
    v.SetAddress(At(MemorySpace::kIo));
    EXPECT_EQ(v.history_count, 0u) << "another space empties the history";
    for (uint32_t i = 1; i <= 32; ++i) v.GoTo(i * 0x10, true);
    EXPECT_EQ(v.history_count, kMemoryHistorySize);
    EXPECT_EQ(v.history[0], 0x10u);
    EXPECT_EQ(v.history[31], 0x200u);

    // Another space starts over; the same space with another offset keeps
    // history and baseline.
    v.Refresh();
    MemoryAddress same = At(MemorySpace::kIo, 0x40);
    v.SetAddress(same);
    EXPECT_EQ(v.history_count, kMemoryHistorySize);
    EXPECT_TRUE(v.has_previous);
    MemoryAddress cs = At(MemorySpace::kLogical);
    cs.segment = SEG_CS;
    v.SetAddress(cs);
    EXPECT_FALSE(v.has_previous);
    EXPECT_EQ(v.history_pos, -1);
}

TEST_F(MemoryViewsTest, CopyWritesHexOrDecimalWithUnreadableBytesMarked) {
    const uint32_t ram_end = uint32_t(CoreDevices(emu_core).memory->ram_size);
    uint8_t byte = 0;
    ASSERT_EQ(debug_read_memory_status(At(MemorySpace::kPhysical), ram_end, &byte), kMemoryUnmapped)
        << "the fixture needs nothing right after RAM";
    Put(ram_end - 2, {0xAB, 0x0A});
    MemoryView& v = gui_debug_memory_views[0];
    v.SetAddress(At(MemorySpace::kPhysical));
    struct Case {
        bool uppercase;
        bool decimal;
        const char* text;
    };
    const Case cases[] = {
        {true, false, "AB 0A ??"},
        {false, false, "ab 0a ??"},
        {true, true, "171 10 ??"},
    };
    for (const Case& c : cases) {
        MemoryViewOptions o = v.options;
        o.uppercase_hex = c.uppercase;
        v.SetOptions(o);
        ASSERT_TRUE(v.CopyToClipboard(ram_end - 2, ram_end, c.decimal));
        EXPECT_EQ(g_clipboard, c.text);
    }
    // More than 1 MiB, or a reversed range, copies nothing.
    g_clipboard = "kept";
    EXPECT_FALSE(v.CopyToClipboard(0, 0x100000, false));
    EXPECT_FALSE(v.CopyToClipboard(2, 1, false));
    EXPECT_EQ(g_clipboard, "kept");
    // The workspace copies the active view's selection.
    v.Select(ram_end - 1, ram_end - 2);
    ASSERT_TRUE(gui_debug_memory_copy());
    EXPECT_EQ(g_clipboard, "AB 0A");
}

TEST_F(MemoryViewsTest, PasteTakesHexPairsOrTheTextsCharacters) {
    MemoryView& v = gui_debug_memory_views[0];
    v.SetAddress(At(MemorySpace::kPhysical));
    struct Case {
        const char* text;
        uint32_t length;  // of the selection
        std::vector<uint8_t> written;
    };
    const Case cases[] = {
        {"12 34,56-78", 2, {0x12, 0x34, 0xEE, 0xEE}},  // cut to the selection
        {"hi", 4, {0x68, 0x69, 0xEE, 0xEE}},           // no hex: the characters
        {"ABC", 4, {0x41, 0x42, 0x43, 0xEE}},          // an odd digit count: the characters
        {"0a\n0B\t0c", 4, {0x0A, 0x0B, 0x0C, 0xEE}},
    };
    for (const Case& c : cases) {
        Put(0x3000, {0xEE, 0xEE, 0xEE, 0xEE});
        g_clipboard = c.text;
        g_has_clipboard = true;
        ASSERT_TRUE(v.PasteFromClipboard(0x3000, 0x3000 + c.length - 1)) << c.text;
        EXPECT_EQ(Physical(0x3000, 4), std::vector<uint8_t>(4, 0xEE)) << "queued, not written yet";
        debug_run_memory_edits();
        EXPECT_EQ(Physical(0x3000, 4), c.written) << c.text;
        EXPECT_EQ(debug_memory_edits().status, "Memory edit applied at an emulation safe point");
    }
    // One paste is one undo step.
    debug_memory_edits().undo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x3000, 4), std::vector<uint8_t>(4, 0xEE));

    // No clipboard text: nothing queued. Over ROM the queue takes it and the
    // safe point refuses it, writing nothing.
    g_has_clipboard = false;
    EXPECT_FALSE(v.PasteFromClipboard(0x3000, 0x3003));
    EXPECT_TRUE(debug_memory_edits().pending.empty());
    g_clipboard = "11 22";
    g_has_clipboard = true;
    v.Select(0xFFFFFFF0, 0xFFFFFFF1);
    const std::vector<uint8_t> rom = Physical(0xFFFFFFF0, 2);
    ASSERT_TRUE(gui_debug_memory_paste());
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0xFFFFFFF0, 2), rom);
    EXPECT_EQ(debug_memory_edits().status, "Memory edit rejected: range is read-only or unavailable");
}

TEST_F(MemoryViewsTest, KeysMoveWithWritesAndTheProcessorsTranslation) {
    const MemoryAddress physical = At(MemorySpace::kPhysical), linear = At(MemorySpace::kLinear);
    MemoryAddress region = At(MemorySpace::kRegion);
    region.region_id = kRegionMainRam;
    const uint64_t p0 = debug_address_space_key(physical), l0 = debug_address_space_key(linear);
    EXPECT_NE(p0, 0u);
    EXPECT_EQ(debug_address_space_key(physical), p0) << "nothing moved";
    EXPECT_EQ(debug_address_space_key(region), p0);
    EXPECT_EQ(debug_address_space_key(At(MemorySpace::kIo)), 0u) << "ports are always stale";

    // A new segment base moves the linear and logical keys only.
    CoreDevices(emu_core).cpu->LoadRealModeSegment(SEG_ES, 0x2345);
    EXPECT_EQ(debug_address_space_key(physical), p0);
    const uint64_t l1 = debug_address_space_key(linear);
    EXPECT_NE(l1, l0);
    // A debugger write moves every memory key, though it moves the change
    // serial by one.
    Put(0x500, {0x42});
    EXPECT_NE(debug_address_space_key(physical), p0);
    EXPECT_NE(debug_address_space_key(linear), l1);
    // So does a media load, through its generation.
    const uint64_t p1 = debug_address_space_key(physical);
    Media* media = CoreDevices(emu_core).media;
    const bool was_loaded = media->loaded;
    const uint32_t was_generation = media->generation;
    media->loaded = true;
    media->generation = was_generation + 7;
    EXPECT_NE(debug_address_space_key(physical), p1);
    media->loaded = was_loaded;
    media->generation = was_generation;
}

TEST_F(MemoryViewsTest, TheWorkspaceRefreshesViewsWhoseKeyMoved) {
    config_debug.Memory = true;
    MemoryView& v = PhysicalView(0x40000);
    MemoryViewOptions o = v.options;
    o.refresh_interval = 3;
    v.SetOptions(o);
    gui_debug_memory_update();
    ASSERT_FALSE(v.needs_refresh);
    ASSERT_TRUE(v.has_previous);
    const uint32_t counted = v.frame_counter;
    // The guest writes without the debugger: the bus's change serial moves
    // at the end of a frame; here the serial moves as it would.
    Put(0x40004, {0x31});
    v.view_key = debug_address_space_key(v.address);  // as if read after the write
    v.needs_refresh = false;
    CoreDevices(emu_core).memory->change_count++;
    // The key is looked at every third frame only.
    for (uint32_t f = counted + 1; f % 3 != 0; ++f) {
        gui_debug_memory_update();
        EXPECT_NE(v.snapshot[4], 0x31) << "frame " << f;
    }
    gui_debug_memory_update();
    EXPECT_EQ(v.snapshot[4], 0x31);
    EXPECT_EQ(v.ages[4], kMemoryChangeAge);

    // An applied edit marks every open view at once.
    const uint8_t data[] = {0x66};
    ASSERT_TRUE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0x40005), data, 1, true));
    gui_debug_memory_update();
    EXPECT_EQ(v.snapshot[5], 0x66);

    // Without the workspace window the views stay as they are.
    config_debug.Memory = false;
    Put(0x40006, {0x67});
    CoreDevices(emu_core).memory->change_count++;
    for (int i = 0; i < 6; ++i) gui_debug_memory_update();
    EXPECT_NE(v.snapshot[6], 0x67);
}

TEST_F(MemoryViewsTest, WatchesAndBookmarksFollowTheMedia) {
    Put(0x600, {0x5C});
    debug_add_watch(At(MemorySpace::kPhysical, 0x600));
    ASSERT_EQ(debug_memory_watches().size(), 1u);
    const MemoryWatch& w = debug_memory_watches()[0];
    EXPECT_STREQ(w.notes, "Watch_00000600");
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.value, 0x5Cu);
    EXPECT_EQ(w.frozen, 0x5Cu);
    EXPECT_TRUE(gui_debug_memory_requests().watches_window);
    debug_add_watch(At(MemorySpace::kIo, 0x10000 - 1));
    debug_memory_bookmarks().push_back(MemoryBookmark());

    // A reset of the same machine and media keeps them.
    gui_debug_memory_update();
    gui_debug_memory_reset();
    EXPECT_EQ(debug_memory_watches().size(), 2u);
    EXPECT_EQ(debug_memory_bookmarks().size(), 1u);
    // Another media empties both.
    Media* media = CoreDevices(emu_core).media;
    const bool was_loaded = media->loaded;
    const uint32_t was_generation = media->generation;
    media->loaded = true;
    media->generation = was_generation + 1;
    gui_debug_memory_update();
    EXPECT_TRUE(debug_memory_watches().empty());
    EXPECT_TRUE(debug_memory_bookmarks().empty());
    media->loaded = was_loaded;
    media->generation = was_generation;
}

TEST_F(MemoryViewsTest, ANewMachinePutsViewZeroOnTheFirstSourceAndOpenAtMovesTheActiveView) {
    gui_debug_memory_reset_views();
    MemoryView& v = gui_debug_memory_views[0];
    MemorySourceInfo first;
    ASSERT_TRUE(debug_memory_source(0, &first));
    EXPECT_EQ(v.address.space, MemorySpace::kRegion);
    EXPECT_EQ(v.address.region_id, first.id);
    EXPECT_STREQ(v.title, first.name);
    EXPECT_EQ(v.address.offset, 0u);

    v.follow = v.follow_valid = true;
    gui_debug_memory_open_at(MemorySpace::kLinear, 0xB8000);
    EXPECT_TRUE(config_debug.Memory);
    EXPECT_EQ(v.address.space, MemorySpace::kLinear);
    EXPECT_EQ(v.SelectionStart(), 0xB8000u);
    EXPECT_FALSE(v.follow);
    EXPECT_EQ(v.history_count, 1u) << "the view arrived on its target";
    gui_debug_memory_open_at(MemorySpace::kLinear, 0xB8010);
    EXPECT_EQ(v.history_count, 2u);
    ASSERT_TRUE(v.Back());
    EXPECT_EQ(v.SelectionStart(), 0xB8000u);
    // A closed active view only opens the window.
    config_debug.Memory = false;
    gui_debug_memory_current_view = 3;
    gui_debug_memory_open_at(MemorySpace::kPhysical, 0x10);
    EXPECT_TRUE(config_debug.Memory);
    EXPECT_FALSE(gui_debug_memory_views[3].open);
}

TEST(MemoryTexts, ValuesAndAddresses) {
    struct ValueCase {
        uint64_t value;
        int size;
        int format;
        const char* text;
    };
    const ValueCase values[] = {
        {0xA5, 1, 3, "1010 0101"},
        {0x00FF, 2, 3, "0000 0000 1111 1111"},
        {0x1F, 2, 0, "001F"},
        {0xFF, 1, 2, "-1"},
        {0xFFFE, 2, 2, "-2"},
        {0xFFFE, 4, 2, "65534"},
        {0xFFFFFFFFFFFFFFFFull, 8, 1, "18446744073709551615"},
        {0x0A4948, 4, 4, "HI.."},
    };
    for (const ValueCase& c : values) EXPECT_EQ(debug_format_value(c.value, c.size, c.format), c.text) << c.text;
    EXPECT_EQ(debug_format_value(0, 8, 3).size(), 79u) << "64 digits and 15 gaps";

    MemoryAddress ds = At(MemorySpace::kLogical, 0x100);
    ds.segment = 3;
    MemoryAddress selector = At(MemorySpace::kLogical, 0x10);
    selector.selector = 0x1234;
    MemoryAddress region = At(MemorySpace::kRegion, 0x10);
    region.region_id = 999;  // no such source, and no machine here
    const std::pair<MemoryAddress, const char*> addresses[] = {
        {At(MemorySpace::kPhysical, 0xB8000), "Physical:000B8000"},
        {At(MemorySpace::kIo, 0x3DA), "I/O Ports:000003DA"},
        {At(MemorySpace::kBus, 1), "Bus:00000001"},
        {ds, "DS:00000100"},
        {selector, "1234:00000010"},
        {region, "Region:00000010"},
    };
    for (const auto& [at, text] : addresses) EXPECT_EQ(debug_format_address(at), text);
    EXPECT_STREQ(debug_address_kind_name(MemorySpace(9)), "Unknown");
}

// The sources beyond the bus's regions, with a Gravis UltraSound and a
// Voodoo fitted.
class MemorySourcesTest : public MemoryViewsTest {
protected:
    MemorySourcesTest() { power_on_ = false; }
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        config_machine.GUS = true;
        config_machine.Voodoo = true;
        emu_apply_machine_config();
        // The Voodoo needs a PCI slot.
        const int model = FindModelById("pentium_200");
        ASSERT_GE(model, 0);
        emu_core->machine_settings[kSetModel] = model;
        ASSERT_TRUE(emu_power_on());
        ASSERT_TRUE(CoreDevices(emu_core).video->voodoo_present);
        debug_memory_clear_workspace();
    }
    void TearDown() override {
        config_machine.GUS = false;
        config_machine.Voodoo = false;
        MemoryViewsTest::TearDown();
    }
    static MemoryAddress Source(int32_t id, uint32_t offset = 0) {
        MemoryAddress a = At(MemorySpace::kRegion, offset);
        a.region_id = id;
        return a;
    }
};

TEST_F(MemorySourcesTest, FurtherSourcesAreListedReadAndDescribed) {
    int bus = 0;
    MemoryRegionInfo info;
    while (CoreDevices(emu_core).memory->GetRegionInfo(bus, &info)) ++bus;
    const int total = debug_region_count();
    std::vector<int32_t> further;
    MemorySourceInfo s;
    for (int i = 0; debug_region_name(i, &s); ++i) further.push_back(s.id);
    EXPECT_EQ(total, bus + int(further.size()));
    // The System BIOS is a bus region here, so the firmware's copy stays out.
    EXPECT_EQ(std::count(further.begin(), further.end(), kRegionSystemBios), 0);

    ASSERT_TRUE(debug_find_memory_source(kSourceGusDram, &s));
    EXPECT_STREQ(s.name, "GUS DRAM");
    EXPECT_EQ(s.size, 0x100000u);
    EXPECT_EQ(s.flags, 0x83u);
    ASSERT_TRUE(debug_find_memory_source(kSourceIdeBuffer, &s)) << "the default disk sits at position 0";
    EXPECT_STREQ(s.name, "IDE Disk 0 Buffer");
    EXPECT_EQ(s.size, 8192u);
    ASSERT_TRUE(debug_find_memory_source(kSourceVoodooFrameBuffer, &s));
    EXPECT_EQ(s.size, 0x200000u);
    EXPECT_EQ(s.flags, 0x49u);
    ASSERT_TRUE(debug_find_memory_source(kSourceVoodooTexture, &s));
    EXPECT_STREQ(s.name, "Voodoo Texture 0");

    // Reads come from the source's own buffer, with its status; past its end
    // they are unmapped.
    UltraSound& gus = *CoreDevices(emu_core).sound->gus;
    gus.dram[0xFFFFF] = 0x3C;
    AtaDisk& disk = CoreDevices(emu_core).ide->disks[0];
    disk.buffer[17] = 0xC3;
    uint8_t bytes[2] = {}, statuses[2] = {};
    const uint8_t data_one[] = {0x11};
    debug_read_memory(Source(kSourceGusDram), 0xFFFFF, bytes, statuses, 2);
    EXPECT_EQ(bytes[0], 0x3C);
    EXPECT_EQ(statuses[0], kMemoryWritable);
    EXPECT_EQ(statuses[1], kMemoryUnmapped);
    uint8_t byte = 0;
    EXPECT_EQ(debug_read_memory_status(Source(kSourceIdeBuffer), 17, &byte), kMemoryReadOnly);
    EXPECT_EQ(byte, 0xC3);
    EXPECT_EQ(debug_address_space_size(Source(kSourceIdeBuffer)), 8191u);
    EXPECT_EQ(debug_address_space_size(Source(0x7777)), 0u);
    EXPECT_EQ(debug_format_address(Source(kSourceGusDram, 0x20)), "GUS DRAM+00000020");
    // The Voodoo's memories read after its render workers caught up, as
    // the little-endian bytes of its 16-bit pixels; they take no edits.
    Voodoo& voodoo = *CoreDevices(emu_core).video->voodoo;
    voodoo.frame_buffer[Voodoo::kFrameBufferWords - 1] = 0xBEEF;
    voodoo.tmu.memory[5] = 0x5A;
    debug_read_memory(Source(kSourceVoodooFrameBuffer), 0x1FFFFE, bytes, statuses, 2);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[1], 0xBE);
    EXPECT_EQ(statuses[1], kMemoryReadOnly);
    EXPECT_EQ(debug_read_memory_status(Source(kSourceVoodooTexture), 5, &byte), kMemoryReadOnly);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_FALSE(debug_write_memory(Source(kSourceVoodooTexture, 5), data_one, 1));
    EXPECT_EQ(voodoo.tmu.memory[5], 0x5A);

    // The sample memory takes edits, with undo; the sector buffer refuses.
    const uint8_t data[] = {1, 2};
    gus.dram_tracking = 1;
    gus.dram_dirty[0xFF] = 0;
    ASSERT_TRUE(debug_write_memory(Source(kSourceGusDram, 0xFFFFE), data, 2));
    EXPECT_EQ(gus.dram[0xFFFFE], 1);
    EXPECT_EQ(gus.dram[0xFFFFF], 2);
    EXPECT_EQ(gus.dram_dirty[0xFF], 1) << "rewind sees the written page";
    debug_memory_edits().undo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(gus.dram[0xFFFFF], 0x3C);
    EXPECT_FALSE(debug_write_memory(Source(kSourceIdeBuffer, 17), data, 1));
    EXPECT_EQ(disk.buffer[17], 0xC3);
    EXPECT_FALSE(debug_write_memory(Source(kSourceGusDram, 0xFFFFF), data, 2)) << "past the end";

    // Descriptions: by table row, by range for media ids, none for others.
    struct Case {
        int32_t id;
        MemorySourceGroup group;
        bool hidden;
        const char* starts;
    };
    const Case cases[] = {
        {kRegionMainRam, MemorySourceGroup::kMemory, false, "Main memory"},
        {kRegionSystemBios, MemorySourceGroup::kRom, false, "System BIOS at the top"},
        {7, MemorySourceGroup::kCpuWindow, true, "Upper memory"},
        {15, MemorySourceGroup::kCpuWindow, true, "A0000-B7FFF"},
        {kSourceMediaImage, MemorySourceGroup::kMedia, false, "The loaded media image"},
        {kSourceFloppyImage + 1, MemorySourceGroup::kMedia, false, "The floppy disk image"},
        {kSourceIdeBuffer + 3, MemorySourceGroup::kMedia, false, "The sector buffer"},
    };
    for (const Case& c : cases) {
        MemorySourceGroup group = MemorySourceGroup::kMemory;
        bool hidden = !c.hidden;
        const char* text = debug_source_description(c.id, &group, &hidden);
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_EQ(std::string(text).rfind(c.starts, 0), 0u) << text;
        EXPECT_EQ(group, c.group) << c.id;
        EXPECT_EQ(hidden, c.hidden) << c.id;
    }
    EXPECT_EQ(debug_source_description(20), nullptr);

    // The sources list: sections in order, hidden rows left out, the media
    // section made of the ids above 0xFFFF.
    const std::vector<MemorySourceListEntry> list = debug_memory_source_list();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].info.id, kRegionMainRam);
    int last_section = 0;
    bool gus_listed = false, ide_listed = false;
    for (const MemorySourceListEntry& e : list) {
        EXPECT_GE(int(e.section), last_section) << e.info.name;
        last_section = int(e.section);
        EXPECT_NE(e.info.id, 7) << "Upper Memory is hidden";
        EXPECT_NE(e.info.id, 15) << "No Video Memory is hidden";
        EXPECT_EQ(e.section == MemorySourceGroup::kMedia, e.info.id > 0xFFFF) << e.info.name;
        gus_listed = gus_listed || (e.info.id == kSourceGusDram && e.section == MemorySourceGroup::kMemory);
        ide_listed = ide_listed || e.info.id == kSourceIdeBuffer;
    }
    EXPECT_TRUE(gus_listed);
    EXPECT_TRUE(ide_listed);
    EXPECT_EQ(debug_memory_source_size_text(1536), "1536 BYTES");
    EXPECT_EQ(debug_memory_source_size_text(65536), "64 KB");
    EXPECT_EQ(debug_memory_source_size_text(512), "512 BYTES");
}

// The memory tools reach the debugger's own sources as areas id + 2.
TEST_F(MemorySourcesTest, TheMemoryToolsReadAndWriteTheFurtherSources) {
    const nlohmann::json list = Call("list_memory_areas");
    std::vector<std::pair<int64_t, std::string>> listed;
    for (const nlohmann::json& a : list["areas"]) listed.emplace_back(a["id"].get<int64_t>(), a["name"]);
    const auto has = [&listed](int64_t id, const char* name) {
        return std::find(listed.begin(), listed.end(), std::pair<int64_t, std::string>(id, name)) != listed.end();
    };
    EXPECT_TRUE(has(kSourceGusDram + 2, "GUS DRAM")) << list;
    EXPECT_TRUE(has(kSourceIdeBuffer + 2, "IDE Disk 0 Buffer")) << list;
    EXPECT_TRUE(has(kSourceVoodooTexture + 2, "Voodoo Texture 0"));

    CoreDevices(emu_core).ide->disks[0].buffer[0x10] = 0xA7;
    EXPECT_EQ(Call("read_memory", {{"area", kSourceIdeBuffer + 2}, {"offset", "10"}, {"size", 1}})["data"], "A7");
    const nlohmann::json written =
        Call("write_memory", {{"area", kSourceGusDram + 2}, {"offset", "400"}, {"bytes", "12 34"}});
    EXPECT_EQ(written["success"], true) << written;
    EXPECT_EQ(CoreDevices(emu_core).sound->gus->dram[0x401], 0x34);
    EXPECT_EQ(Call("read_memory", {{"area", kSourceGusDram + 2}, {"offset", "400"}, {"size", 2}})["data"], "12 34");
    const nlohmann::json refused =
        Call("write_memory", {{"area", kSourceIdeBuffer + 2}, {"offset", "10"}, {"bytes", "00"}});
    EXPECT_NE(refused["success"], true) << refused;
    EXPECT_EQ(CoreDevices(emu_core).ide->disks[0].buffer[0x10], 0xA7);
}

TEST(MemoryExpressions, Prefixes) {
    // Without the workspace's space prefixes, B is selector 000B.
    MemoryAddress a;
    ASSERT_TRUE(debug_parse_address_prefix(" b ", false, &a));
    EXPECT_EQ(a.space, MemorySpace::kLogical);
    EXPECT_EQ(a.selector, 0x000B);
    EXPECT_EQ(a.segment, kSegmentBySelector);
    ASSERT_TRUE(debug_parse_address_prefix("b", true, &a));
    EXPECT_EQ(a.space, MemorySpace::kBus);
    EXPECT_FALSE(debug_parse_address_prefix("10000", false, &a));
    EXPECT_FALSE(debug_parse_address_prefix("XYZ", true, &a));
}

TEST_F(MemoryViewsTest, ExpressionsMoveTheViewAndFollowingViewsTrackThem) {
    Cpu* cpu = CoreDevices(emu_core).cpu;
    cpu->regs[6] = 0x00012000;  // ESI
    cpu->regs[4] = 0x00000FF0;  // ESP
    cpu->regs[0] = 0x0000AB00;  // EAX, so AH is AB
    cpu->LoadRealModeSegment(SEG_DS, 0x2000);
    MemoryView& v = gui_debug_memory_views[0];
    v.SetAddress(At(MemorySpace::kPhysical, 0x500));
    struct Case {
        const char* text;
        bool ok;
        MemorySpace space;
        uint32_t offset;
    };
    const Case cases[] = {
        {"1234", true, MemorySpace::kPhysical, 0x1234},
        {"ESI+10", true, MemorySpace::kPhysical, 0x12010},
        {"DS:SI", true, MemorySpace::kLogical, 0x2000},
        {"L:C0000", true, MemorySpace::kLinear, 0xC0000},
        {"P:FC000h", true, MemorySpace::kPhysical, 0xFC000},
        {"IO:3DA", true, MemorySpace::kIo, 0x3DA},
        {"(ESP+8)*2", true, MemorySpace::kPhysical, 0x1FF0},
        {"$FF", true, MemorySpace::kPhysical, 0xFF},
        {"0xFF", true, MemorySpace::kPhysical, 0xFF},
        {"0FFh", true, MemorySpace::kPhysical, 0xFF},
        {"FFh", true, MemorySpace::kPhysical, 0xFF},
        {"AH", true, MemorySpace::kPhysical, 0xAB},
        {"-1", true, MemorySpace::kPhysical, 0xFFFFFFFF},
        {"10 - 4 / 2", true, MemorySpace::kPhysical, 0xE},
        {"FFFFFFFF+1", false, MemorySpace::kPhysical, 0},
        {"10/0", false, MemorySpace::kPhysical, 0},
        {"(10", false, MemorySpace::kPhysical, 0},
        {"IO:-1", false, MemorySpace::kIo, 0},
        {"ZZ", false, MemorySpace::kPhysical, 0},
        {"QQ:10", false, MemorySpace::kPhysical, 0},
        {"12 34", false, MemorySpace::kPhysical, 0},
    };
    for (const Case& c : cases) {
        std::snprintf(v.expression, sizeof v.expression, "%s", c.text);
        MemoryAddress out;
        ASSERT_EQ(v.EvaluateExpression(&out), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(out.space, c.space) << c.text;
        EXPECT_EQ(out.offset, c.offset) << c.text;
    }

    // A view following SS:ESP every 10 frames moves at most that often, and
    // only when the value moved.
    config_debug.Memory = true;
    cpu->LoadRealModeSegment(SEG_SS, 0);
    std::snprintf(v.expression, sizeof v.expression, "SS:ESP");
    MemoryViewOptions o = v.options;
    o.refresh_interval = 10;
    v.SetOptions(o);
    v.follow = true;
    v.frame_counter = 0;
    for (int f = 0; f < 9; ++f) gui_debug_memory_update();
    EXPECT_FALSE(v.follow_valid) << "nothing evaluated before the tenth frame";
    gui_debug_memory_update();
    ASSERT_TRUE(v.follow_valid);
    EXPECT_EQ(v.address.space, MemorySpace::kLogical);
    EXPECT_EQ(v.SelectionStart(), 0xFF0u);
    EXPECT_EQ(v.history_count, 0u) << "following adds no history";
    v.Select(0x10, 0x10);  // the user looks elsewhere; the stack did not move
    for (int f = 0; f < 10; ++f) gui_debug_memory_update();
    EXPECT_EQ(v.SelectionStart(), 0x10u);
    cpu->regs[4] = 0xFE0;
    for (int f = 0; f < 9; ++f) gui_debug_memory_update();
    EXPECT_EQ(v.SelectionStart(), 0x10u);
    gui_debug_memory_update();
    EXPECT_EQ(v.SelectionStart(), 0xFE0u);
}

TEST_F(MemoryViewsTest, MemoryBreakpointsGoOnTheTranslatedAddress) {
    CoreDevices(emu_core).cpu->LoadRealModeSegment(SEG_DS, 0x1000);
    MemoryAddress ds = At(MemorySpace::kLogical, 0x20);
    ds.segment = SEG_DS;
    MemoryAddress ram = At(MemorySpace::kRegion, 0x30);
    ram.region_id = kRegionMainRam;
    MemoryAddress plane = At(MemorySpace::kRegion, 0x30);
    plane.region_id = 8;  // a VGA plane: no place of its own on the bus
    MemorySourceInfo info;
    ASSERT_TRUE(debug_find_memory_source(8, &info));
    ASSERT_FALSE(info.flags & MemoryRegion::kMapped);
    const uint32_t ram_end = uint32_t(CoreDevices(emu_core).memory->ram_size);
    struct Case {
        MemoryAddress at;
        uint32_t end;
        bool ok;
        uint32_t start;
        uint32_t last;
        uint8_t space;
    };
    const Case cases[] = {
        {At(MemorySpace::kIo, 0x60), 0x64, true, 0x60, 0x64, 2},
        {ds, 0x21, true, 0x10020, 0x10021, 0},
        {At(MemorySpace::kLinear, 0x500), 0x4FF, true, 0x500, 0x500, 0},  // end before start: one byte
        {At(MemorySpace::kPhysical, 0x700), 0x703, true, 0x700, 0x703, 1},
        {ram, 0x31, true, 0x30, 0x31, 1},
        {plane, 0x31, false, 0, 0, 0},
        {At(MemorySpace::kBus, 0x700), 0x700, false, 0, 0, 0},
        {At(MemorySpace::kPhysical, ram_end), ram_end, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(debug_format_address(c.at));
        CoreDevices(emu_core).cpu->debug_state.breakpoints.clear();
        gui_debug_memory_requests().breakpoints_window = false;
        ASSERT_EQ(debug_add_memory_breakpoint(c.at, c.end, 4), c.ok);
        EXPECT_EQ(gui_debug_memory_requests().breakpoints_window, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(CoreDevices(emu_core).cpu->debug_state.breakpoints.empty());
            continue;
        }
        ASSERT_EQ(CoreDevices(emu_core).cpu->debug_state.breakpoints.size(), 1u);
        const auto& bp = CoreDevices(emu_core).cpu->debug_state.breakpoints[0];
        EXPECT_EQ(bp.start, c.start);
        EXPECT_EQ(bp.end, c.last);
        EXPECT_EQ(bp.space, c.space);
        EXPECT_EQ(bp.access, 4);
    }
    CoreDevices(emu_core).cpu->debug_state.breakpoints.clear();
}

}  // namespace
