/*
 * Checks how filter texts for code addresses, I/O ports and interrupts become a TraceFilters, and
 * how a TraceLogger then applies it. Text goes through gui_debug_trace_logger_parse_filters, and
 * the tests read back the ranges, kind masks, vector set and conditions. One test calls the range
 * parser directly to reach its limits, another feeds it malformed texts, and the last passes a
 * parsed result to a logger and queries its three checks. Some tests parse repeatedly into one
 * TraceFilters, so they rely on a new parse replacing the old contents.
 */
#include "trace/trace_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the vectors in ascending order, whatever order the text listed them in, so "21:3D 31
// 2F:1687" compares equal to 21h, 2Fh, 31h.
std::vector<uint8_t> SetVectors(const TraceFilters& f) {
    std::vector<uint8_t> v;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        if (f.HasVector(uint8_t(i))) v.push_back(uint8_t(i));
    return v;
}

TEST(TraceFilterParser, CodeRangesIncludeAndExclude) {
    TraceFilters f;
    // ASSERT stops the test here on failure, since the checks below read entries that a failed
    // parse might not have filled.
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("F0000-FFFFF !C0000-C7FFF", "", "", f));
    ASSERT_EQ(f.code_include_count, 1);
    ASSERT_EQ(f.code_exclude_count, 1);
    EXPECT_EQ(f.code_include[0].first, 0xF0000u);
    EXPECT_EQ(f.code_include[0].last, 0xFFFFFu);
    // Code ranges carry no direction, so their mask stays 0. Port ranges without a direction get
    // 15 instead.
    EXPECT_EQ(f.code_include[0].kind_mask, 0u);
    EXPECT_EQ(f.code_exclude[0].first, 0xC0000u);
    EXPECT_EQ(f.code_exclude[0].last, 0xC7FFFu);
    EXPECT_EQ(f.code_exclude[0].kind_mask, 0u);
    EXPECT_EQ(f.port_include_count + f.port_exclude_count + f.condition_count, 0);
    // An empty interrupt text means no restriction, so the set holds all 256 vectors rather than
    // none.
    EXPECT_EQ(SetVectors(f).size(), 256u);
}

TEST(TraceFilterParser, PortRangesWithDirections) {
    TraceFilters f;
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("", "388-389 !3DA 60:r", "", f));
    ASSERT_EQ(f.port_include_count, 2);
    ASSERT_EQ(f.port_exclude_count, 1);
    EXPECT_EQ(f.port_include[0].first, 0x388u);
    EXPECT_EQ(f.port_include[0].last, 0x389u);
    // Each mask bit stands for one I/O record kind, bit n for kind n. No direction sets bits 0 to
    // 3, which is 15.
    EXPECT_EQ(f.port_include[0].kind_mask, 15u);
    EXPECT_EQ(f.port_include[1].first, 0x60u);
    // A single port becomes a range whose two ends are equal.
    EXPECT_EQ(f.port_include[1].last, 0x60u);
    // ":r" sets bits 0 and 2, 1 + 4 = 5, because a poll is a repeated read and must pass along
    // with In.
    EXPECT_EQ(f.port_include[1].kind_mask, 5u);
    EXPECT_EQ(f.port_exclude[0].first, 0x3DAu);
    EXPECT_EQ(f.port_exclude[0].kind_mask, 15u);

    // A direction after "!" is honoured; W in either case means writes.
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("", "!3C9:W,3c8:w", "", f));
    // Index 0 now holds 3C9h where 3DAh was, so the second parse started the lists afresh. Writes
    // have the single bit 1, value 2.
    EXPECT_EQ(f.port_exclude[0].kind_mask, 2u);
    EXPECT_EQ(f.port_include[0].kind_mask, 2u);
    EXPECT_EQ(f.port_include[0].first, 0x3C8u);
}

TEST(TraceFilterParser, InterruptVectorsAndConditions) {
    TraceFilters f;
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("", "", "21:3D 31 2F:1687", f));
    // A vector with a condition is also entered in the vector set, so 21h and 2Fh appear beside
    // the plain 31h.
    EXPECT_EQ(SetVectors(f), (std::vector<uint8_t>{0x21, 0x2F, 0x31}));
    // The plain 31 adds no condition, which is why three tokens give two, in the order written.
    ASSERT_EQ(f.condition_count, 2);
    EXPECT_EQ(f.conditions[0].vector, 0x21);
    EXPECT_EQ(f.conditions[0].mode, kTraceMatchAh);
    EXPECT_EQ(f.conditions[0].value, 0x3D);
    EXPECT_EQ(f.conditions[1].vector, 0x2F);
    EXPECT_EQ(f.conditions[1].mode, kTraceMatchAx);
    EXPECT_EQ(f.conditions[1].value, 0x1687);

    // The width as written picks the match, leading zeros included.
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("", "", "21:004C 10:0E", f));
    EXPECT_EQ(f.conditions[0].mode, kTraceMatchAx);
    EXPECT_EQ(f.conditions[0].value, 0x4C);
    EXPECT_EQ(f.conditions[1].mode, kTraceMatchAh);

    // Separators only: nothing listed, every vector kept.
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("", "", " ,, ", f));
    EXPECT_EQ(SetVectors(f).size(), 256u);
    EXPECT_EQ(f.condition_count, 0);

    // Any number of plain vectors parse; they never count as conditions.
    std::string many;
    // The decimal digits are read as hex by the parser, so the last token, 39, is vector 39h. The
    // texts stay distinct and below FFh, which gives 40 valid tokens.
    for (int v = 0; v < 40; ++v) many += std::to_string(v) + " ";
    EXPECT_TRUE(gui_debug_trace_logger_parse_filters("", "", many.c_str(), f));
}

TEST(TraceFilterParser, RangeListLimitsAndSeparators) {
    // Four entries is the capacity of each list, and the arrays must be at least that long because
    // the function gets no size for them.
    TraceRange inc[4], exc[4];
    uint8_t ni = 0, ne = 0;
    // Leading, trailing, doubled and mixed separators add no entries. Includes and excludes have
    // separate limits, so eight ranges fit when split four and four.
    EXPECT_TRUE(gui_debug_trace_logger_parse_ranges(",1 2,, 3 4 !5 !6,!7 !8,", false, inc, &ni, exc, &ne));
    EXPECT_EQ(ni, 4);
    EXPECT_EQ(ne, 4);
    EXPECT_EQ(inc[3].first, 4u);
    EXPECT_EQ(exc[3].last, 8u);
    // A fifth range on either side fails the parse instead of being dropped silently.
    EXPECT_FALSE(gui_debug_trace_logger_parse_ranges("1 2 3 4 5", false, inc, &ni, exc, &ne));
    EXPECT_FALSE(gui_debug_trace_logger_parse_ranges("!1 !2 !3 !4 !5", false, inc, &ni, exc, &ne));
    // Ten characters with two leading zeros are an 8-digit number.
    EXPECT_TRUE(gui_debug_trace_logger_parse_ranges("00FFFFFFFF", false, inc, &ni, exc, &ne));
    // The value lands in slot 0 although earlier calls had filled the array, so the counts restart
    // with each call.
    EXPECT_EQ(inc[0].first, 0xFFFFFFFFu);
}

TEST(TraceFilterParser, MalformedTextsFail) {
    struct Case {
        const char* code;
        const char* ports;
        const char* interrupts;
    };
    // Each row has one bad text and leaves the other two empty. Empty texts are valid, so a
    // failure can come from the bad one alone.
    const Case cases[] = {
        {"2000-1000", "", ""},  // first above last
        {"1000-", "", ""},      // empty side
        {"-1000", "", ""},
        {"!", "", ""},          // lone exclude
        {"F000:r", "", ""},     // direction in the code list
        {"G00", "", ""},        // not a digit
        {"123456789", "", ""},  // nine significant digits
        {"0x100", "", ""},      // no prefixes
        {
            "",
            "60:x",
            "",
        },  // bad direction letter
        {"", "60:", ""},
        {"", "", "100"},                                // vector above FFh
        {"", "", "21:"},                                // empty value
        {"", "", ":21"},                                // empty vector
        {"", "", "21:10000"},                           // value above FFFFh
        {"", "", "1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9"},  // a token after the eighth condition
    };
    for (const Case& c : cases) {
        TraceFilters f;
        // The three texts are added to the message because a bare EXPECT_FALSE wouldn't tell which
        // row was accepted.
        EXPECT_FALSE(gui_debug_trace_logger_parse_filters(c.code, c.ports, c.interrupts, f))
            << "'" << c.code << "' '" << c.ports << "' '" << c.interrupts << "'";
    }
}

TEST(TraceFilterParser, FiltersReachTheLoggerChecks) {
    TraceFilters f;
    ASSERT_TRUE(gui_debug_trace_logger_parse_filters("1000-1FFF !1800-18FF", "60:r !61", "21:3D 2F:1687", f));
    TraceLogger logger;
    TraceLoggerSetFilters(logger, f);
    EXPECT_TRUE(logger.PassesAddressFilter(0x1000));
    // 1800h lies in both the included and the excluded range, and the exclusion wins.
    EXPECT_FALSE(logger.PassesAddressFilter(0x1800));
    EXPECT_FALSE(logger.PassesAddressFilter(0x2000));
    EXPECT_TRUE(logger.PassesPortFilter(0x60, 0));   // In
    EXPECT_TRUE(logger.PassesPortFilter(0x60, 2));   // Poll
    EXPECT_FALSE(logger.PassesPortFilter(0x60, 1));  // Out is not a read
    EXPECT_FALSE(logger.PassesPortFilter(0x64, 0));
    EXPECT_TRUE(logger.PassesInterruptFilter(0x21, 0x3D00));
    // AX 4C00h has AH 4Ch, which misses the 3Dh condition. Listing a vector with a condition
    // therefore doesn't let its other calls through.
    EXPECT_FALSE(logger.PassesInterruptFilter(0x21, 0x4C00));
    EXPECT_TRUE(logger.PassesInterruptFilter(0x2F, 0x1687));
    // A four-digit condition compares the whole of AX, so a difference in AL alone rejects the
    // call.
    EXPECT_FALSE(logger.PassesInterruptFilter(0x2F, 0x1686));
    EXPECT_FALSE(logger.PassesInterruptFilter(0x10, 0));
}

}  // namespace
