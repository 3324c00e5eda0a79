// The memory workspace tools: selection, bookmarks, watches (frozen ones
// held across frames), the value search and the byte finder, over RAM the
// test fills itself.

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/memory/debug_memory.h"
#include "tools_fixture.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Base of the workspace tests. Bookmarks, watches, selections and the captured search live in
// global state, not in the machine, so they are cleared on both sides of every test. Put fills
// RAM, and the tests then reach it through the tools or the functions underneath them.
class WorkspaceToolsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // A fatal failure in the base set-up only leaves that function. Without this check the
        // calls below would run on a machine that may not be up.
        if (HasFatalFailure()) return;
        debug_memory_clear_workspace();
        // Area 3 is main RAM (region 1).
        json areas = Call("list_memory_areas");
        for (const json& a : areas["areas"])
            if (a["id"] == 3) ram_ = 3;
        // The id stays -1 unless area 3 is in the list, so a changed numbering stops the test here
        // and not in some later comparison.
        ASSERT_EQ(ram_, 3);
    }
    void TearDown() override {
        debug_memory_clear_workspace();
        // Adding a frozen watch turns the debugger on, and this setting would otherwise carry over
        // into the next test.
        config_debug.Debug = false;
        ToolsTest::TearDown();
    }
    void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
        // Writes through the debugger's path, with no guest code involved. A failure returns from
        // this helper only, so the test goes on.
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, bytes.data(), uint32_t(bytes.size())));
    }
    int64_t ram_ = -1;
};

TEST_F(WorkspaceToolsTest, SelectionOfTheCurrentView) {
    EXPECT_EQ(Call("memory_selection", {{"area", ram_}, {"start_address", "100"}}),
              json::object({{"error", "Give start_address and end_address together"}}));
    // The ends are given in reverse and come back sorted. Both are part of the selection: 10F -
    // 100 + 1 = 16 bytes.
    json a = Call("memory_selection", {{"area", ram_}, {"start_address", "10F"}, {"end_address", "100"}});
    EXPECT_EQ(a, json::parse(R"({"area":)" + std::to_string(ram_) +
                             R"(,"selected":true,"start":"000100","end":"00010F","size":16})"));
    // The call also switched the memory window on.
    EXPECT_TRUE(config_debug.Memory);
    // Selections are kept per area: the one just made in RAM does not show in area 1.
    EXPECT_EQ(Call("memory_selection", {{"area", 1}}), json::parse(R"({"area":1,"selected":false,"size":0})"));
    EXPECT_EQ(Call("memory_selection", {{"area", ram_}, {"start_address", "0"}, {"end_address", "FFFFFF"}}),
              json::object({{"error", "Selection range outside memory area"}}));
    EXPECT_EQ(Call("memory_selection", {{"area", 999}}),
              json::object({{"error", "Invalid memory area 999, use list_memory_areas"}}));
}

TEST_F(WorkspaceToolsTest, BookmarksAreOnePerPlace) {
    // Without a name one is made from the address, padded to eight hex digits.
    json a = Call("memory_bookmarks", {{"action", "add"}, {"area", 1}, {"address", "1234"}});
    EXPECT_EQ(a["name"], "Bookmark_00001234");
    EXPECT_EQ(a["address"], "00001234");
    Call("memory_bookmarks", {{"action", "add"}, {"area", 1}, {"address", "1234"}});  // no rename
    // The same place with a name renames the bookmark and adds no second one, which the count of 1
    // below confirms.
    a = Call("memory_bookmarks", {{"action", "add"}, {"area", 1}, {"address", "1234"}, {"name", "score"}});
    EXPECT_EQ(a["name"], "score");
    // The same offset in another area is another place, so this bookmark survives the removal in
    // area 1.
    Call("memory_bookmarks", {{"action", "add"}, {"area", ram_}, {"address", "1234"}, {"name", "other"}});
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "list"}, {"area", 1}}),
              json::parse(R"({"area":1,"bookmarks":[{"address":"00001234","name":"score"}],"count":1})"));
    // Removing what is not there counts as success, and only the removed flag tells the
    // difference.
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "remove"}, {"area", 1}, {"address", "99"}}),
              json::parse(R"({"success":true,"removed":false,"area":1,"address":"00000099"})"));
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "remove"}, {"area", 1}, {"address", "1234"}})["removed"], true);
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "list"}, {"area", ram_}})["count"], 1);
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "remove"}, {"area", 1}}),
              json::object({{"error", "address is required to remove"}}));
    // Area 2 holds the I/O ports, so FFFF is its last address and 10000 the first one outside.
    EXPECT_EQ(Call("memory_bookmarks", {{"action", "add"}, {"area", 2}, {"address", "10000"}}),
              json::object({{"error", "Bookmark address outside memory area"}}));
}

TEST_F(WorkspaceToolsTest, WatchesReadTheirValuesAndFrozenOnesHold) {
    Put(0x500, {0x34, 0x12});
    // Cleared first so that the check below proves that this call raised the request.
    gui_debug_memory_requests().watches_window = false;
    json a = Call("memory_watches", {{"action", "add"}, {"area", 1}, {"address", "500"}, {"size", 16}});
    // The new watch shows in the Watches window.
    EXPECT_TRUE(gui_debug_memory_requests().watches_window);
    EXPECT_EQ(
        a, json::parse(
               R"({"success":true,"area":1,"address":"00000500","notes":"Watch_00000500","size":16,"frozen":false})"));
    // An address inside the area with no memory behind it is accepted, and its value is listed as
    // null. Only an address past the end of the area is an error, as the port case below shows.
    Call("memory_watches", {{"action", "add"}, {"area", 1}, {"address", "F0000000"}, {"notes", "nowhere"}});
    a = Call("memory_watches", {{"action", "list"}, {"area", 1}});
    ASSERT_EQ(a["count"], 2);
    EXPECT_EQ(a["watches"][0]["value"], "1234");
    EXPECT_TRUE(a["watches"][1]["value"].is_null());
    EXPECT_EQ(Call("memory_watches", {{"action", "add"}, {"area", 2}, {"address", "10000"}}),
              json::object({{"error", "Watch address outside memory area"}}));

    // A frozen watch turns the debugger on and writes its value back.
    Call("memory_watches", {{"action", "add"}, {"area", 1}, {"address", "500"}, {"size", 16}, {"freeze", true}});
    EXPECT_TRUE(config_debug.Debug);
    // The memory is overwritten behind the watch's back. The next frame restores 0x1234, stored
    // low byte first as 34 12.
    Put(0x500, {0x00, 0x00});
    emu_update();
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "500"}, {"size", 2}})["data"], "34 12");
    Call("memory_watches", {{"action", "remove"}, {"area", 1}, {"address", "500"}});
    // The same overwrite once more. With the watch gone nothing restores the value, so the zeros
    // stay.
    Put(0x500, {0x00, 0x00});
    emu_update();
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "500"}, {"size", 2}})["data"], "00 00");
}

TEST_F(WorkspaceToolsTest, ListsHoldOneSpaceInListOrderAndReadWatchesNow) {
    // Physical (area 1) and main RAM (area 3) are different spaces even at
    // the same offset; the lists keep insertion order within a space.
    Call("memory_bookmarks", {{"action", "add"}, {"area", 1}, {"address", "300"}, {"name", "late"}});
    Call("memory_bookmarks", {{"action", "add"}, {"area", ram_}, {"address", "300"}, {"name", "ram"}});
    Call("memory_bookmarks", {{"action", "add"}, {"area", 1}, {"address", "100"}, {"name", "early"}});
    // These copies serve as keys for the list calls. Only their space counts: the key has offset
    // 300, yet the list also returns the entry at 100.
    const MemoryAddress physical = debug_memory_bookmarks()[0].address;
    const MemoryAddress ram = debug_memory_bookmarks()[1].address;
    std::vector<MemoryBookmark> marks(5);  // stale entries are cleared
    debug_list_memory_bookmarks(physical, &marks);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_STREQ(marks[0].name, "late");
    EXPECT_STREQ(marks[1].name, "early");
    debug_list_memory_bookmarks(ram, &marks);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_STREQ(marks[0].name, "ram");

    Put(0x700, {0x11, 0x22, 0x33, 0x44});
    // Unlike bookmarks, watches added by this call may share an address: three calls make three
    // entries.
    for (int i = 0; i < 3; ++i) debug_add_memory_watch(physical);
    debug_add_memory_watch(ram);
    // This is the live list, so the edits below change the watches themselves. Entries 0-2 are
    // physical and entry 3 is RAM, in the order they were added.
    std::vector<MemoryWatch>& all = debug_memory_watches();
    all[0].address.offset = 0x700;
    all[0].size_index = 2;
    all[1].address.offset = 0x700;
    all[1].size_index = 1;
    all[1].big_endian = true;
    all[1].freeze = true;
    all[2].address.offset = 0xF0000000u;
    // Watch 1 is frozen at this address, but no frame runs before the listing, so nothing writes
    // the old byte back.
    Put(0x700, {0x55});  // listed values are read at the call, not at the add
    std::vector<MemoryWatchEntry> watches;
    debug_list_memory_watches(physical, &watches);
    ASSERT_EQ(watches.size(), 3u);
    // The bytes are now 55 22 33 44. Size index 2 reads four of them low byte first, giving
    // 44332255. Watch 1 reads two, high byte first, giving 5522.
    EXPECT_EQ(watches[0].value, 0x44332255u);
    EXPECT_EQ(watches[0].size, 4);
    EXPECT_TRUE(watches[0].valid);
    EXPECT_EQ(watches[1].value, 0x5522u);
    EXPECT_TRUE(watches[1].freeze);
    EXPECT_FALSE(watches[2].valid);
    EXPECT_EQ(watches[2].notes, "Watch_00000300") << "the name is made when the watch is added";
    debug_list_memory_watches(ram, &watches);
    EXPECT_EQ(watches.size(), 1u);

    // The tool lists through the same call: the big-endian watch reads in
    // its own byte order.
    json a = Call("memory_watches", {{"action", "list"}, {"area", 1}});
    ASSERT_EQ(a["count"], 3);
    EXPECT_EQ(a["watches"][1]["value"], "5522");
    EXPECT_TRUE(a["watches"][2]["value"].is_null());
}

TEST_F(WorkspaceToolsTest, SearchNarrowsCandidates) {
    EXPECT_EQ(Call("memory_search", {{"area", 1}, {"operator", "=="}, {"compare_type", "previous"}}),
              json::object({{"error", "No search captured in this area, call memory_search_capture first"}}));
    // 4000000 hex is 64 MB. A larger area cannot be captured whole, so a range is required.
    EXPECT_EQ(Call("memory_search_capture", {{"area", 0}}),
              json::object({{"error", "Give start and size (hex, at most 4000000) for areas larger than 64 MB"}}));

    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
    Put(0x10000, ramp);
    // The size is hex and the answer decimal: "64" is 100 bytes, which makes 50 candidates at 16
    // bits.
    json a = Call("memory_search_capture", {{"area", 1}, {"start", "10000"}, {"size", "64"}, {"width", 16}});
    EXPECT_EQ(a, json::parse(R"({"success":true,"area":1,"start":"00010000","size":100,"width":16})"));
    EXPECT_EQ(Call("memory_search", {{"area", 1}, {"operator", "!="}, {"compare_type", "previous"}})["count"], 0);
    // The "!=" left nothing; a new capture starts over.
    Call("memory_search_capture", {{"area", 1}, {"start", "10000"}, {"size", "64"}, {"width", 16}});
    EXPECT_EQ(Call("memory_search", {{"area", 1}, {"operator", "=="}, {"compare_type", "previous"}})["count"], 50);
    // The capture belongs to area 1, so a search in another area finds none, even though one
    // exists.
    EXPECT_EQ(Call("memory_search", {{"area", 0}, {"operator", "=="}, {"compare_type", "previous"}}),
              json::object({{"error", "No search captured in this area, call memory_search_capture first"}}));

    // The ramp holds each byte value once. Read as signed, 0x80-0xFF are negative, which makes 128
    // matches below 0, while unsigned has none.
    struct Case {
        const char* data_type;
        int64_t count;
    } cases[] = {{"signed", 128}, {"unsigned", 0}};
    for (const Case& c : cases) {
        // A search removes candidates for good, so every case needs a capture of its own.
        Call("memory_search_capture", {{"area", 1}, {"start", "10000"}, {"size", "100"}});
        a = Call("memory_search", {{"area", 1},
                                   {"operator", "<"},
                                   {"compare_type", "value"},
                                   {"compare_value", 0},
                                   {"data_type", c.data_type}});
        EXPECT_EQ(a["count"], c.count) << c.data_type;
    }
    EXPECT_EQ(a["fields"], json::parse(R"(["address","value","previous"])"));

    // A counter the guest changes: the value search follows it.
    Call("memory_search_capture", {{"area", 1}, {"start", "10000"}, {"size", "100"}});
    // The ramp left 0x10 at this address. 0x90 is greater only when compared as unsigned, which is
    // how the hex type treats it. The result row reads address, value, previous.
    Put(0x10010, {0x90});
    a = Call("memory_search", {{"area", 1}, {"operator", ">"}, {"compare_type", "previous"}, {"data_type", "hex"}});
    EXPECT_EQ(a["results"], json::parse(R"([["00010010","90","10"]])"));
    Put(0x10010, {0x91});
    // This address already left the candidates in the search above. Changing it now cannot bring
    // it back, so the count below stays 1.
    Put(0x10020, {0x07});
    a = Call("memory_search",
             {{"area", 1}, {"operator", "=="}, {"compare_type", "address"}, {"compare_value", 0x10010}});
    EXPECT_EQ(a["count"], 1);
    EXPECT_EQ(
        Call("memory_search", {{"area", 1}, {"operator", "=="}, {"compare_type", "address"}, {"compare_value", 0}})
            .size(),
        4u);

    // Many candidates: 1,000 rows and the total.
    Call("memory_search_capture", {{"area", 1}, {"start", "10000"}, {"size", "9C4"}});
    a = Call("memory_search", {{"area", 1}, {"operator", "=="}, {"compare_type", "previous"}});
    EXPECT_EQ(a["count"], 2500);
    // Only the rows are cut at 1,000. The count and total_matches still give the full number, so a
    // caller can tell that the list is incomplete.
    EXPECT_EQ(a["results"].size(), 1000u);
    EXPECT_EQ(a["total_matches"], 2500);
}

TEST_F(WorkspaceToolsTest, SearchBoundsAreSixtyFourBitAndUnreadableCandidatesLeave) {
    MemoryAddress physical;
    physical.space = MemorySpace::kPhysical;
    // A range whose end passes 4 GiB is refused, not wrapped to a small one.
    EXPECT_FALSE(debug_memory_search_capture(physical, 0xFFFFFFF0u, 0x20, 1, false, false));
    // This range ends exactly at 4 GiB, the largest end allowed. In 32 bits the sum would be 0,
    // which is why the bounds need 64.
    EXPECT_TRUE(debug_memory_search_capture(physical, 0xFFFFFFF0u, 0x10, 1, false, false));
    uint8_t unused[1];
    MemoryFindResult found;
    EXPECT_FALSE(debug_memory_find(physical, 0, kMemorySearchMaxSize + 1, unused, 1, true, &found));

    // Zeros captured through the linear space, then the page tables take
    // the range away: unchanged but unreadable values are dropped, not kept
    // as equal.
    Put(0x40000, std::vector<uint8_t>(64, 0));
    Put(0x50000, std::vector<uint8_t>(4096, 0));  // an empty page directory
    MemoryAddress linear;
    linear.space = MemorySpace::kLinear;
    // Paging is still off here, so the linear range reads the zeros just written at the same
    // physical address.
    ASSERT_TRUE(debug_memory_search_capture(linear, 0x40000, 64, 1, false, false));
    EXPECT_EQ(debug_memory_search().count, 64u);
    EXPECT_EQ(debug_memory_search_filter(linear, MemoryCompare::kEqual, true, 0, false), 64);
    Cpu& c = *CoreDevices(emu_core).cpu;
    const uint32_t cr0 = c.cr0, cr3 = c.cr3;
    c.cr3 = 0x50000;
    // Sets the paging bit (31) and the protection bit (0), which paging requires. CR3 already
    // points at the directory of zeros, whose entries are all marked not present, so no linear
    // address can be read.
    c.cr0 |= 0x80000001u;
    EXPECT_EQ(debug_memory_search_filter(linear, MemoryCompare::kEqual, true, 0, false), 0);
    // The registers are restored before anything runs the machine again, since the empty page
    // directory would leave the processor without memory.
    c.cr0 = cr0;
    c.cr3 = cr3;
}

TEST_F(WorkspaceToolsTest, FindTextAndBytes) {
    const std::string text = "abc ABC aBc AAAAA";
    Put(0x20000, std::vector<uint8_t>(text.begin(), text.end()));
    // The arguments are taken by value because the lambda adds the area and the range to them.
    // Size "11" is hex for 17, the exact length of the text.
    auto find = [&](json args) {
        args["area"] = 1;
        args["start"] = "20000";
        args["size"] = "11";
        return Call("memory_find", args);
    };
    EXPECT_EQ(find({{"text", "abc"}, {"case_sensitive", false}})["addresses"],
              json::parse(R"(["00020000","00020004","00020008"])"));
    // Byte patterns are matched exactly: the request to ignore case has no effect here, so only
    // the lower-case "abc" is found.
    EXPECT_EQ(find({{"hex_bytes", "61 62 63"}, {"case_sensitive", false}})["addresses"],
              json::parse(R"(["00020000"])"));
    // Matches may overlap: the five letters at the end contain the pattern at offsets 12 and 13.
    EXPECT_EQ(find({{"text", "AAAA"}})["count"], 2);
    EXPECT_EQ(find({{"hex_bytes", "6G"}}), json::object({{"error", "hex_bytes must contain valid hex byte pairs"}}));
    // 513 characters do not fit in the 17-byte range either, so this also shows that the length
    // limit is checked first. The next case, 18, passes the limit and fails on the range.
    EXPECT_EQ(find({{"text", std::string(513, 'a')}}), json::object({{"error", "text must not exceed 512 bytes"}}));
    EXPECT_EQ(find({{"text", std::string(18, 'a')}}),
              json::object({{"error", "Pattern does not fit in the searched range"}}));

    Put(0x30000, std::vector<uint8_t>(150, 0xEE));
    json a = Call("memory_find", {{"area", 1}, {"start", "30000"}, {"size", "96"}, {"hex_bytes", "EE"}});
    EXPECT_EQ(a["count"], 150);
    EXPECT_EQ(a["total_matches"], 150);
    // The address list stops at 100 entries, while both counts give all 150.
    EXPECT_EQ(a["addresses"].size(), 100u);
}

TEST_F(WorkspaceToolsTest, PortsReadWithoutSideEffects) {
    // The master PIC's mask register answers through the bus's passive read.
    json a = Call("read_memory", {{"area", 2}, {"offset", "21"}, {"size", 1}});
    EXPECT_NE(a["data"], "??");
    EXPECT_FALSE(a.contains("unavailable_bytes"));
    // Reading the input status register through the tools leaves the
    // attribute controller's flip-flop where the guest put it.
    CoreDevices(emu_core).video->attr_flipflop = 1;
    // When the guest reads this port the flip-flop is reset, which would turn its next attribute
    // write from data into an index. The flip-flop was set to 1 above, so such a reset would show
    // as 0.
    a = Call("read_memory", {{"area", 2}, {"offset", "3DA"}, {"size", 1}});
    EXPECT_NE(a["data"], "??");
    EXPECT_EQ(CoreDevices(emu_core).video->attr_flipflop, 1);
}

}  // namespace
