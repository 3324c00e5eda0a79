// Memory edits of the debugger's workspace on a powered machine: the queue
// and its safe point, undo and redo, the refusals (read-only bytes, a changed
// memory map, sizes), logical addresses through the segment caches, and the
// workspace's export and import of a selection.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/memory/debug_memory.h"
#include "bus/memory_bus.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

namespace {

class MemoryEditsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        debug_memory_clear_workspace();
    }
    void TearDown() override {
        debug_memory_clear_workspace();
        ToolsTest::TearDown();
    }
    static MemoryAddress At(MemorySpace space, uint32_t offset) {
        MemoryAddress a;
        a.space = space;
        a.offset = offset;
        return a;
    }
    static std::vector<uint8_t> Physical(uint32_t at, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) emu_core->PeekPhysical(at + uint32_t(i), &out[i]);
        return out;
    }
    void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, bytes.data(), uint32_t(bytes.size())));
    }
    MemoryEditQueue& q() { return debug_memory_edits(); }
};

constexpr uint32_t kRomByte = 0xFFFFFFF0;  // the system BIOS at the top of the space

TEST_F(MemoryEditsTest, QueuedEditsLandAtTheSafePointAndUndoRedo) {
    Put(0x500, {1, 2, 3, 4});
    const uint8_t data[] = {0xAA, 0xBB};
    ASSERT_TRUE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0x501), data, 2, true));
    EXPECT_EQ(q().status, "Memory edit queued for the next safe point");
    EXPECT_EQ(Physical(0x500, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << "nothing before the safe point";
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x500, 4), (std::vector<uint8_t>{1, 0xAA, 0xBB, 4}));
    EXPECT_EQ(q().status, "Memory edit applied at an emulation safe point");
    EXPECT_TRUE(q().pending.empty());

    q().undo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x500, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(q().status, "Memory edit undone");
    ASSERT_EQ(q().redo.size(), 1u);

    q().redo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x500, 4), (std::vector<uint8_t>{1, 0xAA, 0xBB, 4}));
    EXPECT_EQ(q().status, "Memory edit redone");

    // A new edit with undo empties the redo stack.
    q().undo_requested = true;
    debug_run_memory_edits();
    ASSERT_EQ(q().redo.size(), 1u);
    ASSERT_TRUE(debug_write_memory(At(MemorySpace::kPhysical, 0x500), data, 1));
    EXPECT_EQ(q().status, "Memory edit applied");
    EXPECT_TRUE(q().redo.empty());
}

TEST_F(MemoryEditsTest, RefusalsWriteNothing) {
    std::vector<uint8_t> big(kMemoryEditMax + 1, 0);
    EXPECT_FALSE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0), big.data(), 0, true));
    EXPECT_EQ(q().status, "Invalid or oversized memory edit");
    EXPECT_FALSE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0), big.data(), big.size(), true));
    EXPECT_TRUE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0x100000), big.data(), kMemoryEditMax, true));
    debug_reset_memory_edits();

    uint8_t rom = 0;
    ASSERT_EQ(debug_read_memory_status(At(MemorySpace::kPhysical, kRomByte), kRomByte, &rom), kMemoryReadOnly);
    // Linear reads take the status of the region they reach: ROM is read-only there too.
    EXPECT_EQ(debug_read_memory_status(At(MemorySpace::kLinear, kRomByte), kRomByte, &rom), kMemoryReadOnly);

    struct Case {
        const char* what;
        MemoryAddress at;
        size_t length;
    };
    const uint32_t below_rom = kRomByte - 2;
    const Case cases[] = {
        {"physical ROM", At(MemorySpace::kPhysical, kRomByte), 1},
        {"linear ROM", At(MemorySpace::kLinear, kRomByte), 1},
        {"a range that ends in ROM", At(MemorySpace::kPhysical, below_rom), 4},
        {"ports", At(MemorySpace::kIo, 0x80), 1},
    };
    const std::vector<uint8_t> before = Physical(below_rom, 8);
    const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(debug_write_memory(c.at, data, c.length));
        EXPECT_EQ(q().status, "Memory edit rejected: range is read-only or unavailable");
    }
    EXPECT_EQ(Physical(below_rom, 8), before);

    // An edit made on one memory map is refused once the map changed.
    Put(0x600, {0});
    ASSERT_TRUE(debug_queue_memory_edit(At(MemorySpace::kPhysical, 0x600), data, 1, true));
    ++CoreDevices(emu_core).memory->map_generation;
    debug_run_memory_edits();
    EXPECT_EQ(q().status, "Memory edit rejected: the memory map changed");
    EXPECT_EQ(Physical(0x600, 1)[0], 0);
}

// The write_memory tool applies its bytes at once through the debugger's
// edit path: checked byte by byte, all or nothing, and kept for undo.
TEST_F(MemoryEditsTest, WriteMemoryToolIsAnUndoableDebuggerEdit) {
    using nlohmann::json;
    Put(0x900, {1, 2, 3, 4});
    q().status.clear();
    json w = Call("write_memory", {{"area", 1}, {"offset", "901"}, {"bytes", "AA BB"}});
    ASSERT_EQ(w.value("success", false), true) << w;
    EXPECT_EQ(w["bytes_written"], 2);
    EXPECT_EQ(Physical(0x900, 4), (std::vector<uint8_t>{1, 0xAA, 0xBB, 4}));
    EXPECT_EQ(q().status, "Memory edit applied");
    ASSERT_EQ(q().undo.size(), 1u);
    EXPECT_TRUE(q().pending.empty()) << "applied at once, not queued";

    // Linear, with repeat: one more edit on the stack; undo takes back only it.
    w = Call("write_memory", {{"area", 0}, {"offset", "0090:0000"}, {"bytes", "55"}, {"repeat", 3}});
    ASSERT_EQ(w.value("success", false), true) << w;
    EXPECT_EQ(Physical(0x900, 4), (std::vector<uint8_t>{0x55, 0x55, 0x55, 4}));
    ASSERT_EQ(q().undo.size(), 2u);
    q().undo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x900, 4), (std::vector<uint8_t>{1, 0xAA, 0xBB, 4}));
    q().undo_requested = true;
    debug_run_memory_edits();
    EXPECT_EQ(Physical(0x900, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(q().status, "Memory edit undone");

    // ROM is refused by the edit path, whichever area names it, and a range
    // that starts in RAM and runs on past its end writes none of its bytes.
    int64_t bios_area = -1;
    const json areas = Call("list_memory_areas");
    for (const json& a : areas["areas"])
        if (a.value("name", "") == "System BIOS") bios_area = a["id"].get<int64_t>();
    ASSERT_GE(bios_area, 0) << areas;
    // The last byte of RAM, followed by nothing.
    const uint32_t last = emu_core->running_config.ram_bytes - 1;
    uint8_t byte = 0;
    ASSERT_EQ(debug_read_memory_status(At(MemorySpace::kPhysical, last), last, &byte), kMemoryWritable);
    ASSERT_NE(debug_read_memory_status(At(MemorySpace::kPhysical, last + 1), last + 1, &byte), kMemoryWritable);
    char last_text[16];
    std::snprintf(last_text, sizeof last_text, "%X", last);
    struct Case {
        int64_t area;
        const char* offset;
        const char* bytes;
    } cases[] = {
        {1, "FFFFFFF0", "00"},
        {0, "FFFFFFF0", "00"},
        {bios_area, "0", "00"},
        {1, last_text, "11 22 33"},
    };
    const std::vector<uint8_t> rom = Physical(kRomByte, 1);
    const std::vector<uint8_t> edge = Physical(last, 1);
    const json rejected = {{"error", "Write rejected: the range is read-only, unmapped or unavailable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area) + " " + c.offset);
        EXPECT_EQ(Call("write_memory", {{"area", c.area}, {"offset", c.offset}, {"bytes", c.bytes}}), rejected);
        EXPECT_EQ(q().status, "Memory edit rejected: range is read-only or unavailable");
    }
    EXPECT_EQ(Physical(kRomByte, 1), rom);
    EXPECT_EQ(Physical(last, 1), edge);
    EXPECT_TRUE(q().undo.empty());
}

// A frozen watch goes through the queue as a silent edit: it holds its
// value without touching the status text or the undo stack.
TEST_F(MemoryEditsTest, FrozenWatchWritesSilently) {
    Put(0x700, {0x34, 0x12});
    MemoryWatch w;
    w.address = At(MemorySpace::kPhysical, 0x700);
    w.size_index = 1;
    w.freeze = true;
    w.frozen = 0x1234;
    debug_memory_watches().push_back(w);
    q().status = "earlier";
    Put(0x700, {0, 0});
    gui_debug_memory_update();
    EXPECT_EQ(Physical(0x700, 2), (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(q().status, "earlier");
    EXPECT_TRUE(q().undo.empty());
    // Over ROM it never writes.
    debug_memory_watches()[0].address = At(MemorySpace::kPhysical, kRomByte);
    const std::vector<uint8_t> rom = Physical(kRomByte, 2);
    gui_debug_memory_update();
    EXPECT_EQ(Physical(kRomByte, 2), rom);
}

TEST_F(MemoryEditsTest, LogicalAddressesGoThroughTheSegmentCaches) {
    Cpu* cpu = CoreDevices(emu_core).cpu;
    cpu->LoadRealModeSegment(SEG_DS, 0x0100);
    MemoryAddress ds = At(MemorySpace::kLogical, 0x10);
    ds.segment = SEG_DS;
    const uint8_t data[] = {0x5A};
    ASSERT_TRUE(debug_write_memory(ds, data, 1));
    EXPECT_EQ(Physical(0x1010, 1)[0], 0x5A);
    uint8_t byte = 0;
    EXPECT_EQ(debug_read_memory_status(ds, 0x10, &byte), kMemoryWritable);
    EXPECT_EQ(byte, 0x5A);
    // Past the 64 KiB limit of a real-mode segment nothing can be read.
    EXPECT_EQ(debug_read_memory_status(ds, 0x10000, &byte), kMemoryUnavailable);
    // By selector: the cache that holds 0100h; none holds 4321h.
    MemoryAddress by_selector = At(MemorySpace::kLogical, 0x10);
    by_selector.selector = 0x0100;
    EXPECT_EQ(debug_read_memory_status(by_selector, 0x10, &byte), kMemoryWritable);
    EXPECT_EQ(byte, 0x5A);
    by_selector.selector = 0x4321;
    EXPECT_EQ(debug_read_memory_status(by_selector, 0x10, &byte), kMemoryUnavailable);
}

TEST_F(MemoryEditsTest, ExportAndImportTheSelection) {
    MemoryView& view = gui_debug_memory_views[0];
    view.open = true;
    gui_debug_memory_current_view = 0;
    view.SetAddress(At(MemorySpace::kPhysical, 0));
    Put(0x800, {9, 8, 7, 6});
    view.Select(0x803, 0x800);
    const std::string dump = Path("dump.bin");
    ASSERT_TRUE(gui_debug_memory_export_selection(dump.c_str()));
    std::ifstream in(dump, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("\x09\x08\x07\x06", 4));

    // A selection that reaches an unmapped byte writes no file at all.
    view.SetAddress(At(MemorySpace::kIo, 0));
    view.Select(0x0, 0xFFFF);
    const std::string ports = Path("ports.bin");
    EXPECT_FALSE(gui_debug_memory_export_selection(ports.c_str()));
    EXPECT_FALSE(std::filesystem::exists(ports));

    // Import: a 3 MiB file queues three 1 MiB edits; one that would run past
    // the end of the space queues nothing.
    const std::string big = Path("big.bin");
    {
        std::ofstream f(big, std::ios::binary);
        std::vector<char> bytes(3 << 20, 0x11);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    view.SetAddress(At(MemorySpace::kPhysical, 0));
    view.GoTo(0x200000);
    ASSERT_TRUE(gui_debug_memory_import_binary(big.c_str()));
    ASSERT_EQ(q().pending.size(), 3u);
    EXPECT_EQ(q().pending[2].target.offset, 0x400000u);
    debug_reset_memory_edits();
    view.GoTo(0xFFFFFFFF - (3u << 20) + 2);
    EXPECT_FALSE(gui_debug_memory_import_binary(big.c_str()));
    EXPECT_TRUE(q().pending.empty());
    EXPECT_FALSE(gui_debug_memory_import_binary(Path("missing.bin").c_str()));
}

}  // namespace
