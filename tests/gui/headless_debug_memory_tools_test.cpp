// The memory workspace's tool windows: the value and pattern search with its
// steps, undo, limits and the texts the search window parses and shows; the
// watches' freeze and size; the memory breakpoints' read and write toggles;
// and the three windows drawn headless in every machine state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/memory/debug_memory_lists.h"
#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_memory_tools.h"
#include "base/embedded_files.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"

namespace {

constexpr uint32_t kArea = 0x30000;  // plain RAM the tests write

// Leaves region_id at its default, since a physical address needs none. The search calls take only
// the space from it and get their start as a separate argument, so the tests pass it there with
// offset 0.
MemoryAddress Physical(uint32_t offset = 0) {
    MemoryAddress a;
    a.space = MemorySpace::kPhysical;
    a.offset = offset;
    return a;
}

// Powers on a small machine for each test and puts the global state back afterwards. The watches,
// the search, the window flags and the search fields are globals that outlive a test, so they are
// cleared at both ends; otherwise one test's rows or typed text would show up in the next.
class MemoryTools : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be tested here before the machine is touched.
        if (HasFatalFailure()) return;
        // The copies have to be taken before RAM is changed below, because TearDown writes them
        // back as the settings for later tests.
        saved_machine_ = config_machine;
        saved_harddisk_ = config_harddisk;
        saved_theme_ = config_emulator.Theme;
        // With the assert off, a misuse of ImGui is recorded and recovered from instead of ending
        // the process; the drawing test reads that record at its end.
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
        config_machine.RAM = 4;
        // The changed RAM setting is applied before power-on, so the machine starts with it.
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
        debug_memory_clear_workspace();
        debug_memory_search_reset();
        gui_debug_memory_tool_windows() = MemoryToolWindows();
        gui_debug_memory_search_fields() = MemorySearchFields();
    }
    void TearDown() override {
        debug_memory_clear_workspace();
        debug_memory_search_reset();
        gui_debug_memory_tool_windows() = MemoryToolWindows();
        gui_debug_memory_search_fields() = MemorySearchFields();
        config_debug.Debug = config_debug.Memory = false;
        config_machine = saved_machine_;
        config_harddisk = saved_harddisk_;
        config_emulator.Theme = saved_theme_;
        GuiTest::TearDown();
    }
    // Writes straight through the core, not through the queue of pending edits, so a test can
    // change memory without adding to what debug_run_memory_edits applies. The assertion returns
    // only from this helper: a failed write marks the test as failed, but the caller carries on.
    void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, bytes.data(), uint32_t(bytes.size())));
    }
    // The result starts at zero and the peek's own outcome is not looked at, so an address that
    // delivers nothing reads as 0.
    uint8_t Peek(uint32_t at) {
        uint8_t b = 0;
        emu_core->PeekPhysical(at, &b);
        return b;
    }
    // The active view on physical memory, snapshot window at `base`.
    MemoryView& PhysicalView(uint32_t base = 0) {
        // Returns a reference to the shared view itself, so a later Select or a changed address is
        // what the search window and the selection commands see.
        MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
        v.SetAddress(Physical());
        v.snapshot_base = base;
        return v;
    }
    // Gives the listed rows relative to base, in list order. The list is capped, so for large
    // searches the count field has to be checked instead of the length of this vector.
    std::vector<uint32_t> ResultOffsetsFrom(uint32_t base) {
        std::vector<uint32_t> out;
        for (const MemorySearchRow& r : debug_memory_search().results) out.push_back(r.offset - base);
        return out;
    }
    std::vector<uint32_t> ResultOffsets() { return ResultOffsetsFrom(kArea); }
    ConfigMachine saved_machine_;
    ConfigHardDisk saved_harddisk_;
    int saved_theme_ = 1;
};

TEST_F(MemoryTools, CandidatesSitAtTheWidthWhenAligned) {
    // Five bytes make the upper edge matter. At width 2, offset 4 would need a sixth byte, so
    // aligned gives 0 and 2 and unaligned gives 0 to 3. At width 8 nothing fits, yet the capture
    // still succeeds, with no candidates.
    Put(kArea, {1, 2, 3, 4, 5});
    struct Case {
        int width;
        bool aligned;
        std::vector<uint32_t> at;
    } cases[] = {
        {2, true, {0, 2}},  {2, false, {0, 1, 2, 3}}, {4, true, {0}},
        {4, false, {0, 1}}, {8, false, {}},           {1, true, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.aligned ? " aligned" : " unaligned"));
        ASSERT_TRUE(debug_memory_search_capture(Physical(), kArea, 5, c.width, false, c.aligned));
        EXPECT_EQ(ResultOffsets(), c.at);
        EXPECT_EQ(debug_memory_search().count, c.at.size());
    }
}

TEST_F(MemoryTools, StepComparesWithEachReference) {
    // All ones is -1 in two's complement. As the addend for kPreviousPlus it means "one less": 05
    // + FF..FF cut to 8 bits is 04, and 00 becomes FF.
    const uint64_t minus_one = ~uint64_t(0);
    // Each case captures one candidate holding before, changes memory to after, and takes one
    // step; kept says whether the candidate survives. The number is the comparand for kNumber and
    // the addend for kPreviousPlus; the cases for the other references pass 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> before, after;
        MemoryCompare compare;
        MemorySearchReference reference;
        uint64_t number;
        bool is_signed;
        bool kept;
    } cases[] = {
        {"signed FF < 0", {0x00}, {0xFF}, MemoryCompare::kLess, MemorySearchReference::kNumber, 0, true, true},
        {"unsigned FF < 0", {0x00}, {0xFF}, MemoryCompare::kLess, MemorySearchReference::kNumber, 0, false, false},
        {"down by one",
         {0x05},
         {0x04},
         MemoryCompare::kEqual,
         MemorySearchReference::kPreviousPlus,
         minus_one,
         false,
         true},
        {"down by two",
         {0x05},
         {0x03},
         MemoryCompare::kEqual,
         MemorySearchReference::kPreviousPlus,
         minus_one,
         false,
         false},
        {"down by one through zero",
         {0x00},
         {0xFF},
         MemoryCompare::kEqual,
         MemorySearchReference::kPreviousPlus,
         minus_one,
         false,
         true},
        {"64-bit previous + wraps",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0, 0, 0, 0, 0, 0, 0},
         MemoryCompare::kEqual,
         MemorySearchReference::kPreviousPlus,
         1,
         false,
         true},
        {"16-bit greater than previous",
         {0xFF, 0x00},
         {0x00, 0x01},
         MemoryCompare::kGreater,
         MemorySearchReference::kPrevious,
         0,
         false,
         true},
        {"32-bit signed FFFFFFFF = -1",
         {0, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF},
         MemoryCompare::kEqual,
         MemorySearchReference::kNumber,
         minus_one,
         true,
         true},
        {"initial unchanged", {0x07}, {0x07}, MemoryCompare::kEqual, MemorySearchReference::kInitial, 0, false, true},
        {"no such operator", {0x07}, {0x07}, MemoryCompare(9), MemorySearchReference::kPrevious, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(kArea, c.before);
        // The width comes from the byte list and also serves as the range size, so there is
        // exactly one candidate and the count can only be 1 or 0. The bytes are read low byte
        // first: {00, 01} is 0100h, which is greater than {FF, 00}, or 00FFh.
        const int width = int(c.before.size());
        ASSERT_TRUE(debug_memory_search_capture(Physical(), kArea, uint32_t(width), width, false, true));
        Put(kArea, c.after);
        // The step itself succeeds even for the operator value 9; it just keeps nothing. Signed
        // values are widened with their sign, so a 32-bit FFFFFFFF equals the 64-bit -1.
        ASSERT_TRUE(debug_memory_search_step(c.compare, c.reference, c.number, c.is_signed));
        EXPECT_EQ(debug_memory_search().count, c.kept ? 1u : 0u);
    }
    // The initial value outlives the steps in between.
    Put(kArea, {0x10});
    ASSERT_TRUE(debug_memory_search_capture(Physical(), kArea, 1, 1, false, true));
    Put(kArea, {0x20});
    // 20h > 10h keeps the candidate and makes 20h the previous reading. The next step then has to
    // reach past it to the 10h of the capture; a comparison with the previous value would drop the
    // row.
    ASSERT_TRUE(debug_memory_search_step(MemoryCompare::kGreater, MemorySearchReference::kPrevious, 0, false));
    Put(kArea, {0x10});
    ASSERT_TRUE(debug_memory_search_step(MemoryCompare::kEqual, MemorySearchReference::kInitial, 0, false));
    EXPECT_EQ(debug_memory_search().count, 1u);
    ASSERT_EQ(debug_memory_search().results.size(), 1u);
    EXPECT_EQ(debug_memory_search().results[0].first, 0x10u);
    EXPECT_EQ(debug_memory_search().results[0].previous, 0x20u);
    EXPECT_EQ(debug_memory_search().results[0].current, 0x10u);
}

TEST_F(MemoryTools, OneStepCanBeUndone) {
    Put(kArea, {1, 2, 3, 4, 5});
    // With nothing captured there is nothing to return to, and the call reports that by returning
    // false.
    EXPECT_FALSE(debug_memory_search_undo());
    ASSERT_TRUE(debug_memory_search_capture(Physical(), kArea, 5, 1, false, true));
    // A capture starts afresh and is not itself a step that can be undone.
    EXPECT_FALSE(debug_memory_search().undo_available);
    Put(kArea + 1, {9});
    Put(kArea + 3, {9});
    // Offsets 1 and 3 went from 2 and 4 to 9, so these two differ from the capture and the other
    // three drop out.
    ASSERT_TRUE(debug_memory_search_step(MemoryCompare::kNotEqual, MemorySearchReference::kPrevious, 0, false));
    EXPECT_EQ(ResultOffsets(), (std::vector<uint32_t>{1, 3}));
    ASSERT_TRUE(debug_memory_search().undo_available);

    ASSERT_TRUE(debug_memory_search_undo());
    const MemorySearch& s = debug_memory_search();
    // Undo brings back the dropped candidates too, not just the values of the two that survived.
    EXPECT_EQ(s.count, 5u);
    EXPECT_EQ(ResultOffsets(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // The undone reading shows as current, the one it returns to as previous.
    EXPECT_EQ(s.results[1].current, 9u);
    EXPECT_EQ(s.results[1].previous, 2u);
    EXPECT_FALSE(s.undo_available);
    EXPECT_FALSE(debug_memory_search_undo());
    // The next step compares with the restored reading.
    ASSERT_TRUE(debug_memory_search_step(MemoryCompare::kEqual, MemorySearchReference::kPrevious, 0, false));
    // Memory still holds 9 at offsets 1 and 3 while the restored reading there is 2 and 4, so
    // "equal to previous" drops both. Had the undone 9 stayed the reference, all five would have
    // been kept.
    EXPECT_EQ(ResultOffsets(), (std::vector<uint32_t>{0, 2, 4}));
}

TEST_F(MemoryTools, RangesMustFitTheSpaceAndTheLimit) {
    MemorySourceInfo source;
    ASSERT_TRUE(debug_memory_source(0, &source));
    MemoryAddress region;
    // Offsets in a region count from the start of that source, so its limit is the source's size
    // and not the 4 GiB of physical space.
    region.space = MemorySpace::kRegion;
    region.region_id = source.id;
    // The edge cases come in pairs one byte apart. FFFFFFF0h + 10h is exactly 2^32, which wraps to
    // 0 in 32 bits, yet the range is valid because its last byte is FFFFFFFFh; one byte more is
    // refused.
    struct Case {
        const char* what;
        MemoryAddress space;
        uint32_t start, size;
        bool ok;
    } cases[] = {
        {"above 64 MiB", Physical(), 0, kMemorySearchMaxSize + 1, false},
        {"empty", Physical(), 0, 0, false},
        {"to the last byte of 4 GiB", Physical(), 0xFFFFFFF0u, 0x10, true},
        {"past 4 GiB", Physical(), 0xFFFFFFF0u, 0x11, false},
        {"to the source's end", region, source.size - 0x10, 0x10, true},
        {"past the source's end", region, source.size - 0x10, 0x11, false},
    };
    const uint8_t byte = 0, mask = 0xFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(debug_memory_search_capture(c.space, c.start, c.size, 1, false, true), c.ok);
        // An accepted pattern search at the end of a round switches active off again, so a true
        // flag here comes from this round's capture and a refused capture has to leave it false.
        EXPECT_EQ(debug_memory_search().active, c.ok);
        // The pattern search has to accept and refuse the same ranges as the value search.
        EXPECT_EQ(debug_memory_search_pattern(c.space, c.start, c.size, &byte, &mask, 1), c.ok);
    }
}

TEST_F(MemoryTools, EveryCandidateCountsButTenThousandAreListed) {
    // At width 1 each byte is a candidate, so the rows have consecutive offsets and the last of
    // the ten thousand listed is start + 9999. The count goes on to the full 250000.
    ASSERT_TRUE(debug_memory_search_capture(Physical(), 0x100000, 250000, 1, false, true));
    EXPECT_EQ(debug_memory_search().count, 250000u);
    EXPECT_EQ(debug_memory_search().results.size(), kMemorySearchMaxRows);
    EXPECT_EQ(debug_memory_search().results.back().offset, 0x100000u + 9999u);
}

TEST_F(MemoryTools, PatternsHaveFreeNibbles) {
    Put(kArea,
        {0x48, 0x8B, 0x00, 0x11, 0xA7, 0xFF, 0x48, 0x8B, 0x00, 0x11, 0xB7, 0xFF, 0x48, 0x8B, 0x22, 0x33, 0xA0, 0xFF});
    std::vector<uint8_t> bytes, masks;
    ASSERT_TRUE(debug_parse_search_pattern("48 8B ?? ?? A? FF", false, &bytes, &masks));
    ASSERT_TRUE(debug_memory_search_pattern(Physical(), kArea, 18, bytes.data(), masks.data(), bytes.size()));
    const MemorySearch& s = debug_memory_search();
    // The data is three groups of six bytes. The second has B7 in fifth place, whose high nibble
    // is not A, so it fails. The third has 22 33 where the pattern is free and A0 for A?, so it
    // matches at 12.
    EXPECT_EQ(ResultOffsets(), (std::vector<uint32_t>{0, 12}));
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.pattern_length, 6u);
    // A pattern search takes no steps.
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(debug_memory_search_step(MemoryCompare::kEqual, MemorySearchReference::kPrevious, 0, false));
    // Unreadable bytes never match, even under free nibbles.
    const uint8_t any = 0, none = 0;
    // A zero mask would accept whatever byte is there, so a count of 0 shows that unreadable
    // addresses are left out before the comparison. The search still returns true, because the
    // range itself is valid.
    ASSERT_TRUE(debug_memory_search_pattern(Physical(), 0x80000000u, 0x10, &any, &none, 1));
    EXPECT_EQ(debug_memory_search().count, 0u);
}

TEST(MemorySearchTexts, FieldsParse) {
    // Range fields are hexadecimal with or without a $ or 0x prefix. Leading zeros do not count
    // towards the 32-bit limit: sixteen digits pass when the value fits, while 123456789 has nine
    // significant digits and fails.
    struct Number {
        const char* text;
        bool ok;
        uint32_t value;
    } numbers[] = {
        {"$1F", true, 0x1F},
        {"0x10", true, 0x10},
        {"0X10", true, 0x10},
        {"00000000FFFFFFFF", true, 0xFFFFFFFF},
        {"123456789", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"$", false, 0},
        {"4000000", true, 0x4000000},
    };
    for (const Number& n : numbers) {
        uint32_t v = 7;
        EXPECT_EQ(debug_parse_search_number(n.text, &v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_EQ(v, n.value) << n.text;
        }
    }
    // Spaces, commas and dashes separate bytes, and a free nibble is stored as 0 in the byte, so
    // ?6 gives 06 with mask 0F. Each byte needs two digits, which is why ABC fails. As ASCII text
    // the ? is an ordinary character with a full mask.
    struct Pattern {
        const char* text;
        bool ascii;
        bool ok;
        std::vector<uint8_t> bytes, masks;
    } patterns[] = {
        {"A?", false, true, {0xA0}, {0xF0}},
        {"4b,4F-?6 ??", false, true, {0x4B, 0x4F, 0x06, 0x00}, {0xFF, 0xFF, 0x0F, 0x00}},
        {"ABC", false, false, {}, {}},
        {"G0", false, false, {}, {}},
        {" , ", false, false, {}, {}},
        {"", true, false, {}, {}},
        {"A? b", true, true, {'A', '?', ' ', 'b'}, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Pattern& p : patterns) {
        std::vector<uint8_t> bytes, masks;
        EXPECT_EQ(debug_parse_search_pattern(p.text, p.ascii, &bytes, &masks), p.ok) << p.text;
        // A refused pattern has to leave both vectors empty, so no half-parsed bytes can reach a
        // search.
        EXPECT_EQ(bytes, p.bytes) << p.text;
        EXPECT_EQ(masks, p.masks) << p.text;
    }
    // Type 0 reads hexadecimal, 1 signed and 2 unsigned decimal; a $ or 0x prefix switches a
    // decimal type to hexadecimal. A minus negates in 64 bits, so -0x10 becomes FFFFFFFFFFFFFFF0h.
    // 2^64 - 1 is the largest value accepted, and the next number is refused instead of wrapping.
    struct Value {
        const char* text;
        int type;
        bool ok;
        uint64_t value;
    } values[] = {
        {"FF", 0, true, 0xFF},
        {"FF", 2, false, 0},
        {"$FF", 2, true, 0xFF},
        {"-1", 1, true, ~uint64_t(0)},
        {"-1", 0, true, ~uint64_t(0)},
        {"-0x10", 1, true, uint64_t(0) - 16},
        {"18446744073709551615", 2, true, ~uint64_t(0)},
        {"18446744073709551616", 2, false, 0},
        {"00000000000000000001", 0, true, 1},
        {"11111111111111111", 0, false, 0},
        {"12a", 2, false, 0},
        {"", 2, false, 0},
        {"-", 1, false, 0},
        {"0x", 2, false, 0},
    };
    for (const Value& v : values) {
        uint64_t out = 7;
        EXPECT_EQ(debug_parse_search_value(v.text, v.type, &out), v.ok) << v.text;
        // The output is compared only on success; what a refused text leaves in it is not part of
        // the contract.
        if (v.ok) {
            EXPECT_EQ(out, v.value) << v.text;
        }
    }
}

TEST(MemorySearchTexts, ValuesShowInTheirType) {
    // The value is cut to its width before it is formatted: 1FFh at one byte is FFh, shown as 255,
    // and 80h signed is -128. Hexadecimal is padded to two digits per byte, so 1234h at four bytes
    // shows as 00001234.
    struct Case {
        uint64_t value;
        int width, type;
        const char* text;
    } cases[] = {
        {0xFFFFFFFF, 4, 1, "-1"},
        {0xFFFFFFFF, 4, 2, "4294967295"},
        {0xFFFFFFFF, 4, 0, "FFFFFFFF"},
        {0x12345, 2, 0, "2345"},
        {0x7F, 1, 1, "127"},
        {0x80, 1, 1, "-128"},
        {~uint64_t(0), 8, 1, "-1"},
        {0x1234, 4, 0, "00001234"},
        {0x1FF, 1, 2, "255"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_search_value_text(c.value, c.width, c.type), c.text) << c.text;
    // The index stands for 1, 2, 4 or 8 bytes, and a length in between takes the next smaller
    // size, so the watch never reaches past the result: 3 bytes give index 1, and 16 stop at index
    // 3.
    struct Length {
        uint32_t length;
        int index;
    } lengths[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {16, 3}};
    for (const Length& l : lengths) EXPECT_EQ(debug_watch_size_index_for_length(l.length), l.index) << l.length;
}

TEST_F(MemoryTools, SearchWindowRefillsItsRangeForEachSpace) {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    MemorySourceInfo source;
    ASSERT_TRUE(debug_memory_source(0, &source));
    // The window is expected to offer the whole source as its range, which it can only do while
    // the source is within the search limit.
    ASSERT_LE(source.size, kMemorySearchMaxSize);
    MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
    MemoryAddress region;
    region.space = MemorySpace::kRegion;
    region.region_id = source.id;
    v.SetAddress(region);
    gui_debug_memory_search_follow_view();
    char size[16];
    // The size field is hexadecimal without padding, unlike the start field with its eight digits.
    std::snprintf(size, sizeof size, "%X", source.size);
    EXPECT_STREQ(f.start, "00000000");
    EXPECT_STREQ(f.size, size);

    // Physical space is too large to offer whole, so the start comes from the view's snapshot base
    // and the size is 4000h. The refill also clears an old error, since that was about the
    // previous range.
    PhysicalView(0x12000);
    f.error = "Invalid range";
    gui_debug_memory_search_follow_view();
    EXPECT_STREQ(f.start, "00012000");
    EXPECT_STREQ(f.size, "4000");
    EXPECT_EQ(f.error, nullptr);
    // The same space keeps what the user typed.
    std::strcpy(f.start, "30000");
    // Following runs again with the space unchanged, and must not overwrite the fields in that
    // case.
    gui_debug_memory_search_follow_view();
    EXPECT_STREQ(f.start, "30000");
}

TEST_F(MemoryTools, SearchWindowButtonsWordTheirRefusals) {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    PhysicalView();
    gui_debug_memory_search_follow_view();
    Put(kArea, {0x4B, 0x4F, 0x52, 0x56});
    // Each case gets one step further than the last: the number fails to parse, then the pattern
    // has a lone digit, then both parse but FFFFFFFFh + 2 runs past 4 GiB. The last one succeeds
    // and must also clear the error left by the case before.
    struct Case {
        const char* start;
        const char* size;
        const char* pattern;
        const char* error;
    } cases[] = {
        {"3000G", "4", "4B", "Invalid range"},
        {"30000", "4", "4B 4", "Invalid pattern"},
        {"FFFFFFFF", "2", "4B", "The range does not fit the source"},
        {"30000", "4", "4B 4F ?? 56", nullptr},
    };
    for (const Case& c : cases) {
        std::strcpy(f.start, c.start);
        std::strcpy(f.size, c.size);
        std::strcpy(f.pattern, c.pattern);
        gui_debug_memory_search_find_all();
        // The error is a null pointer when there is none; both sides map that to an empty string
        // so one comparison covers all the cases.
        EXPECT_STREQ(f.error ? f.error : "", c.error ? c.error : "") << c.pattern;
    }
    EXPECT_EQ(debug_memory_search().count, 1u);
    // Apply works only on a value search; Undo only once after a step.
    EXPECT_FALSE(debug_memory_search().active);
    // The capture takes its range from the fields, which still hold 30000 and 4 from the last
    // case.
    gui_debug_memory_search_new();
    ASSERT_TRUE(debug_memory_search().active);
    f.reference = 2;  // number
    std::strcpy(f.value, "zz");
    gui_debug_memory_search_apply();
    EXPECT_STREQ(f.error, "Invalid value");
    // A value that does not parse is refused before any step is taken, so there is nothing to
    // undo.
    EXPECT_FALSE(debug_memory_search().undo_available);
    std::strcpy(f.value, "$4F");
    gui_debug_memory_search_apply();
    EXPECT_EQ(f.error, nullptr);
    // Of 4B 4F 52 56 only the second byte equals 4F.
    EXPECT_EQ(debug_memory_search().count, 1u);
    EXPECT_TRUE(debug_memory_search_undo());
    EXPECT_FALSE(debug_memory_search().undo_available);
    debug_memory_search_reset();
    EXPECT_FALSE(debug_memory_search().active);
}

TEST_F(MemoryTools, FrozenWatchKeepsItsLowBytesAfterAResize) {
    Put(kArea, {0x44, 0x33, 0x22, 0x11});
    MemoryWatch& w = debug_add_memory_watch(Physical(kArea));
    // Size index 2 is four bytes. Read low byte first, 44 33 22 11 gives 11223344h.
    w.size_index = 2;
    debug_memory_update_watches();
    ASSERT_EQ(w.value, 0x11223344u);
    debug_watch_toggle_freeze(w);
    EXPECT_TRUE(w.freeze);
    EXPECT_EQ(w.frozen, 0x11223344u);
    // The frozen value stays 11223344h after the resize, so the comparison has to look at its low
    // byte only. Comparing all of it with 44h would find a difference on every update.
    w.size_index = 0;  // narrowed to 8 bits
    // Unchanged memory: the low byte matches, nothing is written back.
    debug_memory_update_watches();
    EXPECT_TRUE(debug_memory_edits().pending.empty());
    // The program changes both bytes: only the watched low byte comes back.
    Put(kArea, {0x55, 0x66});
    debug_memory_update_watches();
    // The update only queues the edit; this call carries it out. The second byte staying 66h shows
    // that the write used the new size: with the old one, 33h would have come back.
    debug_run_memory_edits();
    EXPECT_EQ(Peek(kArea), 0x44);
    EXPECT_EQ(Peek(kArea + 1), 0x66);
    // Unfreezing holds the value shown; nothing more is written.
    debug_watch_toggle_freeze(w);
    EXPECT_FALSE(w.freeze);
    Put(kArea, {0x77});
    debug_memory_update_watches();
    debug_run_memory_edits();
    EXPECT_EQ(Peek(kArea), 0x77);
}

// A frozen watch on memory that refuses writes (the BIOS ROM) would queue
// an edit every frame: it lets go of its value instead and says why.
TEST_F(MemoryTools, AFrozenWatchOnReadOnlyMemoryLetsGoAndSaysSo) {
    MemoryWatch& w = debug_add_memory_watch(Physical(0xFFFFFFF0u));
    debug_memory_update_watches();
    ASSERT_TRUE(w.valid);
    uint8_t byte = 0;
    ASSERT_EQ(debug_read_memory_status(w.address, w.address.offset, &byte), kMemoryReadOnly);
    debug_watch_toggle_freeze(w);
    // Freezing takes the current value, which would match the memory and need no write. Flipping
    // the low byte forces the mismatch that makes the update try to restore it.
    w.frozen = w.value ^ 0xFF;  // a value the ROM does not hold
    // Emptied so that the text found below can only come from the next update.
    debug_memory_edits().status.clear();
    debug_memory_update_watches();
    EXPECT_FALSE(w.freeze);
    EXPECT_TRUE(debug_memory_edits().pending.empty());
    EXPECT_NE(debug_memory_edits().status.find("unfrozen: the memory cannot be written"), std::string::npos)
        << debug_memory_edits().status;
    // A further update has to stay quiet as well: with freeze off there is no value left to
    // restore.
    debug_memory_update_watches();
    EXPECT_TRUE(debug_memory_edits().pending.empty());
}

TEST_F(MemoryTools, SelectionsAddAtTheirLowerEnd) {
    MemoryView& v = PhysicalView();
    v.Select(kArea + 8, kArea + 2);  // dragged backwards
    ASSERT_TRUE(gui_debug_add_selection_watch());
    ASSERT_EQ(debug_memory_watches().size(), 1u);
    EXPECT_EQ(debug_memory_watches()[0].address.offset, kArea + 2);
    // Adding the watch also asks for the watches window, which is opened when the next frame
    // handles the requests.
    EXPECT_TRUE(gui_debug_memory_requests().watches_window);
    ASSERT_TRUE(gui_debug_add_selection_breakpoint());
    // A reference to the processor's live list, so later changes show through it without fetching
    // it again.
    const std::vector<Breakpoint>& list = emu_core->CpuView()->debug_state.breakpoints;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].start, kArea + 2);
    // Both ends of a breakpoint are inclusive, as they are in the selection, so the seven bytes
    // from +2 to +8 are covered.
    EXPECT_EQ(list[0].end, kArea + 8);
    EXPECT_EQ(list[0].access, kBreakRead | kBreakWrite);
    // A result watch takes the size that fits the result and the search's order.
    debug_add_search_watch(Physical(kArea), 3, true);
    EXPECT_EQ(debug_memory_watches().back().size_index, 1);
    EXPECT_TRUE(debug_memory_watches().back().big_endian);
}

TEST_F(MemoryTools, ReadAndWriteToggleWithoutLosingBoth) {
    // The bit is flipped, unless that would leave no access at all: read with read stays read,
    // while read and write with read leaves write. A bit that is neither read nor write changes
    // nothing.
    struct Case {
        uint8_t access, bit, after;
    } cases[] = {
        {kBreakRead, kBreakRead, kBreakRead},
        {kBreakRead, kBreakWrite, kBreakRead | kBreakWrite},
        {kBreakRead | kBreakWrite, kBreakRead, kBreakWrite},
        {kBreakWrite, kBreakWrite, kBreakWrite},
        {kBreakWrite, kBreakRead, kBreakRead | kBreakWrite},
        {kBreakRead | kBreakWrite, kBreakWrite, kBreakRead},
        {kBreakRead, kBreakExecute, kBreakRead},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_memory_breakpoint_toggle(c.access, c.bit), c.after) << int(c.access) << " " << int(c.bit);

    // In place on the processor's list, its order kept.
    ASSERT_TRUE(emu_core->AddBreakpoint(0x1234, 0x1234, kBreakRead, kSpaceLinear));
    ASSERT_TRUE(emu_core->AddBreakpoint(0x3C8, 0x3C9, kBreakWrite, kSpaceIo));
    ASSERT_TRUE(emu_core->AddBreakpoint(0x7C00, 0x7C00, kBreakExecute, kSpaceLinear));
    const std::vector<Breakpoint>& list = emu_core->CpuView()->debug_state.breakpoints;
    // A one-address range shows a single number. Memory addresses take eight digits and I/O ports
    // four.
    EXPECT_EQ(debug_memory_breakpoint_range_text(list[0]), "00001234");
    EXPECT_EQ(debug_memory_breakpoint_range_text(list[1]), "03C8-03C9");
    EXPECT_STREQ(debug_memory_breakpoint_space_name(list[1].space), "I/O");
    ASSERT_TRUE(debug_memory_breakpoint_set_access(list[0], kBreakRead | kBreakWrite));
    EXPECT_EQ(list[0].access, kBreakRead | kBreakWrite);
    EXPECT_EQ(list[0].start, 0x1234u);
    EXPECT_FALSE(debug_memory_breakpoint_set_access(list[2], kBreakRead));  // execute breakpoints stay
    // An access of 0 is refused, since such a breakpoint could never hit.
    EXPECT_FALSE(debug_memory_breakpoint_set_access(list[0], 0));
    EXPECT_TRUE(debug_has_memory_breakpoints());
    gui_debug_clear_memory_breakpoints();
    // Clearing removes the read and write breakpoints, the I/O one included, and leaves the
    // execute breakpoint in the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].access, kBreakExecute);
    EXPECT_FALSE(debug_has_memory_breakpoints());
}

TEST_F(MemoryTools, WindowsOpenOnRequestAndDrawInEveryState) {
    config_debug.Debug = true;
    // Requests (an MCP watch, the workspace's menus) switch the windows on.
    gui_debug_memory_requests().watches_window = true;
    gui_debug_memory_requests().search_window = true;
    gui_debug_memory_requests().breakpoints_window = true;
    // One frame takes up the three requests and draws the windows they open.
    Frame();
    const MemoryToolWindows& w = gui_debug_memory_tool_windows();
    EXPECT_TRUE(w.watches && w.search && w.breakpoints);
    EXPECT_NE(Window("Memory Watches"), nullptr);
    EXPECT_NE(Window("Memory Search"), nullptr);
    EXPECT_NE(Window("Memory Breakpoints"), nullptr);

    // Gives each window one row of each kind: a readable and an unreadable watch, and breakpoints
    // in linear, I/O and physical space. It runs again before each state because draw_both_kinds
    // ends with a pattern search, which replaces the value search.
    auto fill = [&] {
        PhysicalView(kArea);
        Put(kArea, {0x4B, 0x4F, 0x52, 0x56});
        debug_add_memory_watch(Physical(kArea)).size_index = 1;
        debug_add_memory_watch(Physical(0x80000000u));  // unreadable
        emu_core->AddBreakpoint(0x1234, 0x1240, kBreakWrite, kSpaceLinear);
        emu_core->AddBreakpoint(0x3C8, 0x3C9, kBreakRead, kSpaceIo);
        emu_core->AddBreakpoint(0xB8000, 0xB8000, kBreakRead | kBreakWrite, kSpacePhysical);
        ASSERT_TRUE(debug_memory_search_capture(Physical(), kArea, 0x100, 4, false, false));
    };
    // Draws the value tab with the captured search, then runs a pattern search and draws the
    // pattern tab. Each request gets two frames, so that the switched tab is also drawn once it
    // has settled.
    auto draw_both_kinds = [&] {
        gui_debug_memory_tool_windows().search_tab_request = 0;
        Frame();
        Frame();
        std::strcpy(gui_debug_memory_search_fields().pattern, "4B 4F");
        gui_debug_memory_search_find_all();
        gui_debug_memory_tool_windows().search_tab_request = 1;
        Frame();
        Frame();
    };
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        gui_debug_memory_search_fields().type = theme;  // hex and signed values
        fill();
        // No machine at all.
        KorvaneCore* core = emu_core;
        // The windows have to cope with a null core. The pointer is put back before emu_power_off,
        // which needs the machine again.
        emu_core = nullptr;
        Frame();
        Frame();
        emu_core = core;
        emu_power_off();
        Frame();  // off
        ASSERT_TRUE(emu_power_on());
        fill();
        for (int i = 0; i < 3; ++i) emu_update();
        draw_both_kinds();  // running
        emu_debug_break();
        fill();
        draw_both_kinds();  // stopped
        // Without an open view the search window says so.
        gui_debug_memory_views[gui_debug_memory_current_view].open = false;
        Frame();
        gui_debug_memory_views[gui_debug_memory_current_view].open = true;
        // Resumes the machine, so the next round does not begin in the stopped state.
        emu_debug_continue();
    }
    // ImGui keeps ErrorFirst true until it reports its first error, so true here means that none
    // of the frames above caused one.
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    // The close buttons clear the flags.
    gui_debug_memory_tool_windows() = MemoryToolWindows();
    Frame();
    // ImGui keeps a window it has once created, so the lookup still finds it; Active tells whether
    // the last frame drew it.
    EXPECT_FALSE(Window("Memory Search")->Active);
}

// The boot-sector guest MEMWIN.BIN counts in the word at 0000:9100h beside
// "KORVANE" at 9000h: the search, a watch and a write breakpoint find it
// the way a person would in the windows.
TEST_F(MemoryTools, TheGuestsCounterIsFoundWatchedAndCaught) {
    const EmbeddedFile* program = FindEmbeddedFile("MEMWIN.BIN");
    ASSERT_NE(program, nullptr);
    // 1474560 bytes is a 1.44 MB floppy: 80 tracks, 2 sides, 18 sectors of 512 bytes. The program
    // is copied to the front, so it begins in the boot sector, and the rest stays zero.
    std::string image(1474560, '\0');
    std::memcpy(image.data(), program->data, program->size);
    WriteWhole(Path("memwin.img"), image);
    // The machine is switched off while the disk and the boot settings change, so that the next
    // power-on boots from the floppy.
    emu_power_off();
    config_harddisk.Default = 3;  // no hard disk to boot instead
    ASSERT_TRUE(emu_floppy_insert(0, Path("memwin.img").c_str(), true, false));
    ASSERT_TRUE(emu_power_on());
    auto named = [&] {
        const char* name = "KORVANE";
        for (int i = 0; i < 7; ++i)
            if (Peek(0x9000 + uint32_t(i)) != uint8_t(name[i])) return false;
        return true;
    };
    // Waits for the guest to write its name, with a limit on the frames so that a guest that never
    // starts fails the test instead of hanging it.
    for (int frame = 0; frame < 3000 && !named(); ++frame) emu_update();
    ASSERT_TRUE(named()) << "the guest never ran";

    config_debug.Debug = true;
    // Stops the guest before the capture, so the counter cannot move between the search and the
    // reading kept in before.
    emu_debug_break();
    PhysicalView();
    gui_debug_memory_search_follow_view();
    MemorySearchFields& f = gui_debug_memory_search_fields();
    // The fields are set after follow_view, which would otherwise refill them for the newly shown
    // space.
    std::strcpy(f.start, "9000");
    std::strcpy(f.size, "200");
    f.width_index = 1;  // 16 bit
    gui_debug_memory_search_new();
    ASSERT_EQ(f.error, nullptr);
    // 200h bytes in aligned 16-bit steps give 100h candidates.
    EXPECT_EQ(debug_memory_search().count, 0x100u);
    const uint16_t before = uint16_t(Peek(0x9100) | Peek(0x9101) << 8);

    // A write breakpoint on the counter stops the next Continue after the
    // increment.
    ASSERT_TRUE(debug_add_memory_breakpoint(Physical(0x9100), 0x9101, kBreakWrite));
    emu_debug_continue();
    for (int frame = 0; frame < 100 && emu_debug_run_state() != EmuDebugRunState::kBreak; ++frame) emu_update();
    ASSERT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    const uint16_t after = uint16_t(Peek(0x9100) | Peek(0x9101) << 8);
    // The sum is cut back to 16 bits because before + 1 is computed as int: a counter at FFFFh
    // goes to 0, not to 10000h.
    EXPECT_EQ(after, uint16_t(before + 1));

    f.compare = 1;    // ">"
    f.reference = 0;  // previous
    gui_debug_memory_search_apply();
    // Only the counter grew between the capture and the stop, so one word is left, at 9100h -
    // 9000h = 100h.
    ASSERT_EQ(ResultOffsetsFrom(0x9000), (std::vector<uint32_t>{0x100}));
    EXPECT_EQ(debug_memory_search().results[0].current, after);

    // The watch reads the count the guest left.
    MemoryWatch& w = debug_add_memory_watch(Physical(0x9100));
    w.size_index = 1;
    debug_memory_update_watches();
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.value, after);

    std::strcpy(f.pattern, "4B 4F ?? 56");
    gui_debug_memory_search_find_all();
    // The free third byte stands over the R of KORVANE, so the pattern matches at the start of the
    // name and nowhere else in the range.
    EXPECT_EQ(ResultOffsetsFrom(0x9000), (std::vector<uint32_t>{0}));
    gui_debug_clear_memory_breakpoints();
}

}  // namespace
