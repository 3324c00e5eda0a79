// The debug settings file on a powered machine: what a save brings back, the
// record-count rule, the records a file may not carry (nothing of such a
// file takes effect), the per-media name and the automatic save and load.

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/debug_symbols.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_settings.h"
#include "base/host_files.h"
#include "media/media.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

namespace {

// A file built field by field, as another program might write it.
struct FileImage {
    std::vector<uint8_t> bytes;
    // Every image starts with the eight magic bytes, so a test appends sections straight after
    // them, in file order.
    FileImage() { Put("KRVXDBG1", 8); }
    void Put(const void* p, size_t n) { debug_put_bytes(bytes, p, n); }
    void U8(uint8_t v) { debug_put_u8(bytes, v); }
    void U16(uint16_t v) { debug_put_u16(bytes, v); }
    void U32(uint32_t v) { debug_put_u32(bytes, v); }
    // One record takes 16 bytes: four single bytes, two 32-bit addresses and four more single
    // bytes. The range byte is derived, so 0x10 to 0x10 gives 0 and 0x10 to 0x10000 gives 1.
    void Breakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space) {
        U8(1);
        U8(0), U8(0), U8(0);
        U32(start), U32(end);
        U8(start != end), U8(access), U8(space), U8(0);
    }
    // Sections 3 to 7 empty: no interrupt breaks, the two masks, no
    // bookmarks, an empty workspace.
    void EmptyRest(uint16_t mask = 0, uint16_t disabled = 0) {
        // This adds 24 bytes and stops before the symbols section. A test that wants symbols
        // appends them after this call.
        U32(0);
        U16(mask), U16(disabled);
        U32(0);
        U32(0), U32(0), U32(0);
    }
};

class DebugSettingsFileTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before emu_core is used.
        if (HasFatalFailure()) return;
        cpu_ = CoreDevices(emu_core).cpu;
        Clear();
    }
    void TearDown() override {
        // Clearing comes before the base TearDown because it still works on the processor behind
        // cpu_. The automatic setting is a global and would otherwise stay on for the next test.
        Clear();
        config_debug.AutoDebugSettings = false;
        ToolsTest::TearDown();
    }
    void Clear() {
        debug_symbols_clear();
        debug_clear_disassembler_bookmarks();
        debug_memory_clear_workspace();
        cpu_->debug_state.breakpoints.clear();
        cpu_->debug_state.interrupt_breakpoints.clear();
        cpu_->debug_state.irq_break_mask = cpu_->debug_state.irq_break_disabled = 0;
        // The lists above are emptied directly, not through the processor's own methods, so its
        // checks are brought up to date by hand. Passing the current debug_mode leaves the mode as
        // it was.
        cpu_->UpdateDebugChecks(cpu_->debug_state.debug_mode);
    }
    // Goes straight from memory to the parser, so most cases need no file on disk.
    bool Apply(const FileImage& f) { return gui_debug_apply_settings_bytes(f.bytes.data(), f.bytes.size()); }
    Cpu* cpu_ = nullptr;
};

TEST_F(DebugSettingsFileTest, SaveAndLoadBringEverythingBack) {
    ASSERT_TRUE(cpu_->AddBreakpoint(0x7C00, 0x7C00, kBreakExecute, kSpaceLinear));
    ASSERT_TRUE(cpu_->AddBreakpoint(0x2000, 0x200F, kBreakWrite, kSpacePhysical));
    ASSERT_TRUE(cpu_->AddBreakpoint(0x3DA, 0x3DA, kBreakRead, kSpaceIo));
    // Entry 1 is the range breakpoint. Switching it off lets one record prove that the enabled
    // state, the end address and the range mark all survive.
    cpu_->debug_state.breakpoints[1].enabled = 0;
    ASSERT_TRUE(cpu_->AddInterruptBreakpoint(0x21, kSourceSoftware));
    cpu_->debug_state.irq_break_mask = 0x0003;
    // The disabled bits are a subset of the mask (0x0002 within 0x0003). A bit outside the mask
    // would be cut on loading and the comparison below would fail.
    cpu_->debug_state.irq_break_disabled = 0x0002;
    debug_add_disassembler_bookmark(0x7C10, "loop_top");

    // Slot 1 is used, with slot 0 open as well, so the view comes back in the same slot. Were slot
    // 0 closed, the open views would move down and the checks on slot 1 would look at the wrong
    // one.
    MemoryView& view = gui_debug_memory_views[1];
    view.open = true;
    MemoryAddress logical;
    logical.space = MemorySpace::kLogical;
    logical.segment = 3;  // DS
    view.SetAddress(logical);
    view.GoTo(0x1234);
    MemoryViewOptions options;
    options.columns = 24;
    options.refresh_interval = 10;
    options.preview_endian = 1;
    view.SetOptions(options);
    MemoryBookmark mark;
    mark.address.space = MemorySpace::kPhysical;
    mark.address.offset = 0x500;
    mark.end = 0x50F;
    std::strcpy(mark.name, "buffer");
    debug_memory_bookmarks().push_back(mark);
    MemoryWatch watch;
    watch.address.space = MemorySpace::kLinear;
    watch.address.offset = 0x600;
    watch.size_index = 1;
    watch.format = 2;
    watch.big_endian = true;
    // freeze is set on purpose: the load must drop it but keep the frozen value 0x1234, and only a
    // watch saved as frozen can show that.
    watch.freeze = true;
    watch.frozen = 0x1234;
    std::strcpy(watch.notes, "lives");
    debug_memory_watches().push_back(watch);

    ASSERT_TRUE(debug_symbols_add(0x9000, "by_hand"));
    ASSERT_TRUE(debug_symbols_add_segmented(0x0100, 0x20, "seg_sym", false));
    // The segmented symbol is stored as 0100:0020 and gets a linear address only through this
    // step: 0x1000 + 0x20 = 0x1020.
    debug_symbols_resolve_segmented();

    const std::string path = Path("round.krvxdebug");
    ASSERT_TRUE(gui_debug_save_settings_file(path.c_str()));
    // Without this the state set up above would still be there, and the checks would pass even if
    // the load did nothing.
    Clear();
    ASSERT_TRUE(gui_debug_load_settings_file(path.c_str()));

    const CpuDebugState& d = cpu_->debug_state;
    ASSERT_EQ(d.breakpoints.size(), 3u);
    EXPECT_EQ(d.breakpoints[0].start, 0x7C00u);
    EXPECT_EQ(d.breakpoints[0].access, kBreakExecute);
    EXPECT_EQ(d.breakpoints[1].enabled, 0);
    EXPECT_EQ(d.breakpoints[1].end, 0x200Fu);
    EXPECT_EQ(d.breakpoints[1].is_range, 1);
    EXPECT_EQ(d.breakpoints[2].space, kSpaceIo);
    ASSERT_EQ(d.interrupt_breakpoints.size(), 1u);
    EXPECT_EQ(d.interrupt_breakpoints[0].vector, 0x21);
    EXPECT_EQ(d.interrupt_breakpoints[0].source, kSourceSoftware);
    EXPECT_EQ(d.irq_break_mask, 0x0003);
    EXPECT_EQ(d.irq_break_disabled, 0x0002);
    // The loaded execute breakpoint is armed: the filter knows its address.
    EXPECT_TRUE(cpu_->ExecFilterHit(0x7C00));

    ASSERT_EQ(debug_disassembler_bookmarks().size(), 1u);
    EXPECT_STREQ(debug_disassembler_bookmarks()[0].name, "loop_top");

    // Only the open views come back, in slot order from slot 0.
    EXPECT_EQ(gui_debug_memory_open_view_count(), 2);
    // The view was saved with both a segment and an offset, so both must return: segment 3 and
    // offset 0x1234.
    const MemoryView& back = gui_debug_memory_views[1];
    EXPECT_EQ(back.address.space, MemorySpace::kLogical);
    EXPECT_EQ(back.address.segment, 3);
    EXPECT_EQ(back.address.offset, 0x1234u);
    EXPECT_EQ(back.options.columns, 24);
    EXPECT_EQ(back.options.refresh_interval, 10);
    EXPECT_EQ(back.options.preview_endian, 1);
    ASSERT_EQ(debug_memory_bookmarks().size(), 1u);
    EXPECT_EQ(debug_memory_bookmarks()[0].end, 0x50Fu);
    EXPECT_STREQ(debug_memory_bookmarks()[0].name, "buffer");
    ASSERT_EQ(debug_memory_watches().size(), 1u);
    const MemoryWatch& w = debug_memory_watches()[0];
    EXPECT_EQ(w.address.offset, 0x600u);
    EXPECT_EQ(w.size_index, 1);
    EXPECT_EQ(w.format, 2);
    EXPECT_TRUE(w.big_endian);
    EXPECT_EQ(w.frozen, 0x1234u);
    EXPECT_FALSE(w.freeze) << "a loaded watch never starts frozen";

    ASSERT_NE(debug_symbols_find_user(0x9000), nullptr);
    EXPECT_STREQ(debug_symbols_find_user(0x9000), "by_hand");
    // The segment symbol came back as one, and resolved (real mode: 1000h + 20h).
    ASSERT_EQ(debug_symbols_segmented().size(), 1u);
    // The last argument when it was added was false. If it came back marked as from a file, the
    // next save would leave it out.
    EXPECT_FALSE(debug_symbols_segmented()[0].from_file);
    ASSERT_NE(debug_symbols_find_user(0x1020), nullptr);
    EXPECT_STREQ(debug_symbols_find_user(0x1020), "seg_sym");
}

// A symbol that a symbol file brings back is not written again; renamed by
// hand it is the user's own and is written.
TEST_F(DebugSettingsFileTest, SymbolsFromFilesAreNotWritten) {
    const std::string map = Path("game.sym");
    {
        std::ofstream f(map);
        f << "4000 from_file\n5000 renamed_later\n";
    }
    ASSERT_EQ(debug_symbols_load_file(map.c_str(), nullptr), 2);
    // Adding a name at an address that a file already named replaces the name and makes it the
    // user's, so 0x5000 is written while 0x4000 is not.
    ASSERT_TRUE(debug_symbols_add(0x5000, "my_name"));
    const std::vector<uint8_t> bytes = gui_debug_settings_bytes();
    // Building the string from iterators keeps the zero bytes in the settings. Building it from a
    // C string would end at the first zero and hide whatever follows.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("from_file"), std::string::npos);
    EXPECT_NE(text.find("my_name"), std::string::npos);
}

TEST_F(DebugSettingsFileTest, RecordCountRule) {
    struct Case {
        const char* what;
        uint32_t count;
        uint32_t records;
        bool loads;
    };
    const Case cases[] = {
        {"65,536 records", 0x10000, 0x10000, true},
        {"65,537 records", 0x10001, 0x10001, false},
        {"a count the file cannot hold", 5, 2, false},
    };
    // The limit includes 65,536 itself. In the last row the count claims 5 records, or 80 bytes,
    // while 2 records and the 24 bytes after them give 56, so the count must be checked against
    // what is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first row leaves 65,536 breakpoints behind. They must go before a refused row can be
        // expected to show 0.
        Clear();
        FileImage f;
        f.U32(c.count);
        for (uint32_t i = 0; i < c.records; ++i) f.Breakpoint(i, i, kBreakWrite, kSpaceLinear);
        f.EmptyRest();
        EXPECT_EQ(Apply(f), c.loads);
        EXPECT_EQ(cpu_->debug_state.breakpoints.size(), c.loads ? c.count : 0u);
    }
}

TEST_F(DebugSettingsFileTest, DisabledIrqMaskIsCutToTheIrqMask) {
    FileImage f;
    f.U32(0);
    // Only the bits that are also in the mask may survive: 0xFFFF cut by 0x0001 is 0x0001. The
    // file still loads; this is a correction, not a refusal.
    f.EmptyRest(0x0001, 0xFFFF);
    ASSERT_TRUE(Apply(f));
    EXPECT_EQ(cpu_->debug_state.irq_break_mask, 0x0001);
    EXPECT_EQ(cpu_->debug_state.irq_break_disabled, 0x0001);
}

// Every bad file leaves the lists as they were, the workspace included.
TEST_F(DebugSettingsFileTest, BadFilesChangeNothing) {
    // One breakpoint and one bookmark stand for the two halves of the state, the processor's lists
    // and the memory workspace. They stay in place for all the cases below.
    ASSERT_TRUE(cpu_->AddBreakpoint(0x1111, 0x1111, kBreakExecute, kSpaceLinear));
    MemoryBookmark kept;
    std::strcpy(kept.name, "kept");
    debug_memory_bookmarks().push_back(kept);

    // Everything but the passed values is well formed, so a refusal can only come from the access,
    // the space or the end address.
    auto with_breakpoint = [](uint8_t access, uint8_t space, uint32_t end) {
        FileImage f;
        f.U32(1);
        f.Breakpoint(0x10, end, access, space);
        f.EmptyRest();
        return f;
    };
    // The workspace is three counts with their records: views first, watches last. Here only the
    // watch count is 1, so the 128-byte record follows it directly, with the size index at byte 80
    // and the format at byte 84.
    auto with_watch = [](uint32_t size_index, uint32_t format) {
        FileImage f;
        f.U32(0);
        f.U32(0), f.U16(0), f.U16(0), f.U32(0);
        f.U32(0), f.U32(0), f.U32(1);
        std::vector<uint8_t> watch(128, 0);
        watch[0] = 1;  // linear
        std::memcpy(&watch[80], &size_index, 4);
        std::memcpy(&watch[84], &format, 4);
        f.Put(watch.data(), watch.size());
        return f;
    };
    FileImage wrong_magic;
    // Only the last character of the magic changes, from 1 to 2. The sections after it are valid,
    // so the magic alone must cause the refusal.
    wrong_magic.bytes[7] = '2';
    wrong_magic.U32(0);
    wrong_magic.EmptyRest();
    FileImage nine_views;
    nine_views.U32(0);
    nine_views.U32(0), nine_views.U16(0), nine_views.U16(0), nine_views.U32(0);
    // All nine 32-byte records really follow, so the file is refused for the number of views and
    // not for being too short.
    nine_views.U32(9);
    for (int i = 0; i < 9; ++i) {
        std::vector<uint8_t> view(32, 0);
        view[0] = 1;
        nine_views.Put(view.data(), view.size());
    }
    nine_views.U32(0), nine_views.U32(0);
    FileImage interrupt_source;
    interrupt_source.U32(0);
    interrupt_source.U32(1);
    // An interrupt record is three single bytes. The vector 0x21 is fine, and the source 4 is the
    // value that must be refused.
    interrupt_source.U8(1), interrupt_source.U8(0x21), interrupt_source.U8(4);
    interrupt_source.U16(0), interrupt_source.U16(0), interrupt_source.U32(0);
    interrupt_source.U32(0), interrupt_source.U32(0), interrupt_source.U32(0);
    // A workspace that reads well, then a symbols section cut short: the
    // workspace must not be applied either.
    FileImage short_symbols;
    short_symbols.U32(0);
    short_symbols.EmptyRest();
    short_symbols.U32(1);
    short_symbols.U32(0x4000);
    // The name claims 10 bytes and 3 follow. This is found only after all earlier sections were
    // read, so nothing may take effect until the whole file has been checked.
    short_symbols.U8(10);
    short_symbols.Put("abc", 3);

    struct Case {
        const char* what;
        FileImage file;
    };
    const Case cases[] = {
        {"wrong magic", wrong_magic},
        {"access 0", with_breakpoint(0, kSpaceLinear, 0x10)},
        {"access 8", with_breakpoint(8, kSpaceLinear, 0x10)},
        {"space 3", with_breakpoint(kBreakWrite, 3, 0x10)},
        {"execute with read", with_breakpoint(kBreakExecute | kBreakRead, kSpaceLinear, 0x10)},
        {"execute on a port", with_breakpoint(kBreakExecute, kSpaceIo, 0x10)},
        {"port past FFFF", with_breakpoint(kBreakRead, kSpaceIo, 0x10000)},
        {"interrupt source 4", interrupt_source},
        {"nine views", nine_views},
        {"watch size index 4", with_watch(4, 0)},
        {"watch format 5", with_watch(0, 5)},
        {"symbols cut short", short_symbols},
        {"empty file", FileImage{}},
    };
    // There is no Clear between cases: if one bad file changed something, the checks on the kept
    // entries fail. The last case has the magic and nothing else, so even the first count is
    // missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Apply(c.file));
        ASSERT_EQ(cpu_->debug_state.breakpoints.size(), 1u);
        EXPECT_EQ(cpu_->debug_state.breakpoints[0].start, 0x1111u);
        ASSERT_EQ(debug_memory_bookmarks().size(), 1u);
        EXPECT_STREQ(debug_memory_bookmarks()[0].name, "kept");
    }
    // The same checks hold for a file on disk, which also logs the refusal.
    const std::string path = Path("bad.krvxdebug");
    ASSERT_TRUE(WriteFileAtomic(path.c_str(), wrong_magic.bytes.data(), wrong_magic.bytes.size()));
    EXPECT_FALSE(gui_debug_load_settings_file(path.c_str()));
    EXPECT_FALSE(gui_debug_load_settings_file(Path("missing.krvxdebug").c_str()));
}

TEST_F(DebugSettingsFileTest, FileWithoutSymbolsSectionLoads) {
    FileImage f;
    f.U32(0);
    f.EmptyRest();
    // A file that ends before the symbols section means that it says nothing about symbols, so the
    // ones already there must stay.
    ASSERT_TRUE(debug_symbols_add(0x4444, "stays"));
    EXPECT_TRUE(Apply(f));
    EXPECT_STREQ(debug_symbols_find_user(0x4444), "stays");
}

TEST_F(DebugSettingsFileTest, SaveIntoAMissingFolderFailsWithoutAFile) {
    const std::string path = Path("no/such/folder/x.krvxdebug");
    EXPECT_FALSE(gui_debug_save_settings_file(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(gui_debug_save_settings_file(nullptr));
}

TEST_F(DebugSettingsFileTest, PerMediaNameAndAutomaticSaveAndLoad) {
    Media& media = *CoreDevices(emu_core).media;
    struct Case {
        const char* file_name;
        uint32_t crc;
        const char* expect;
    };
    const Case cases[] = {
        {"GAME.CUE", 0x1A2B3C4D, "GAME_1A2B3C4D.krvxdebug"},
        {"disc.v2.iso", 0, "disc.v2.krvxdebug"},
    };
    // The name loses its last extension only, so disc.v2.iso becomes disc.v2. The CRC is added as
    // eight upper-case hex digits, and a CRC of 0 adds nothing.
    for (const Case& c : cases) {
        media.loaded = true;
        media.file_name = c.file_name;
        media.crc = c.crc;
        // The folder and the name are joined without a separator, so the configured folder has to
        // end in a slash.
        EXPECT_EQ(gui_debug_settings_file_path(), std::string(config_default_debug_path) + c.expect);
    }
    media.loaded = false;
    media.file_name.clear();
    EXPECT_EQ(gui_debug_settings_file_path(), "") << "nothing loaded names no file";

    media.loaded = true;
    media.file_name = "GAME.CUE";
    media.crc = 0x1A2B3C4D;
    ASSERT_TRUE(cpu_->AddBreakpoint(0x4242, 0x4242, kBreakExecute, kSpaceLinear));
    // Off: neither saves nor loads.
    gui_debug_auto_save_settings();
    EXPECT_FALSE(std::filesystem::exists(gui_debug_settings_file_path()));
    config_debug.AutoDebugSettings = true;
    gui_debug_auto_save_settings();
    ASSERT_TRUE(std::filesystem::exists(gui_debug_settings_file_path()));
    // With the breakpoint gone, the one found after the load can only have come from the file.
    Clear();
    gui_debug_auto_load_settings();
    ASSERT_EQ(cpu_->debug_state.breakpoints.size(), 1u);
    EXPECT_EQ(cpu_->debug_state.breakpoints[0].start, 0x4242u);

    // A folder that cannot be made (a file stands in its way): the automatic
    // save fails and says so in the log.
    const std::string blocker = Path("blocker");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // save tries to make a folder beneath it.
    std::ofstream(blocker) << "x";
    // The configured path is a global array, so it is copied whole and put back before the checks
    // that follow. Later tests would otherwise save into the blocked folder.
    char saved[sizeof config_default_debug_path];
    std::memcpy(saved, config_default_debug_path, sizeof saved);
    std::snprintf(config_default_debug_path, sizeof config_default_debug_path, "%s/Debug/", blocker.c_str());
    // The log has to be switched on before the capture, since a quiet log would leave nothing to
    // search. The media from above must still be loaded, as its name is part of the expected
    // message.
    log_quiet = false;
    testing::internal::CaptureStdout();
    gui_debug_auto_save_settings();
    const std::string logged = testing::internal::GetCapturedStdout();
    log_quiet = true;
    std::memcpy(config_default_debug_path, saved, sizeof saved);
    EXPECT_NE(logged.find("Unable to save debug settings: " + blocker + "/Debug/GAME_1A2B3C4D.krvxdebug"),
              std::string::npos)
        << logged;
    media.loaded = false;
    media.file_name.clear();
}

}  // namespace
