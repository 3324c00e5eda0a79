// Symbol files of every line form, NASM maps, program symbols, segment
// symbols and disassembler bookmarks (no machine: real-mode resolution and
// cache labels are covered where a processor exists).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/debug_symbols.h"

namespace {

// Keeps tests apart although symbols and bookmarks live in global stores: these are cleared before
// each test, and each test gets a temporary directory of its own. A test writes a symbol file with
// Write(), loads it, and looks up the result with NameAt(), where an empty string means that no
// user symbol is there.
class DebugSymbols : public ::testing::Test {
protected:
    void SetUp() override {
        debug_symbols_clear();
        debug_clear_disassembler_bookmarks();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvane_symbols_XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        debug_symbols_clear();
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Write(const char* name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        // A function that returns a value cannot use ASSERT, so a failed open is only recorded
        // here.
        EXPECT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    }
    static std::string NameAt(uint32_t address) {
        // The lookup gives null when nothing is found; turning that into an empty string lets the
        // tests compare without a null check.
        const char* name = debug_symbols_find_user(address);
        return name ? name : "";
    }
    std::string dir_;
};

TEST_F(DebugSymbols, LineForms) {
    // The address may stand before or after the name. A one-letter type column allows a further
    // word, so "4000 T main extra" passes and "4000 main extra" does not. A segment above FFFFh or
    // an offset of nine digits is refused.
    struct Case {
        const char* line;
        bool accepted;
        uint32_t offset;
        bool has_segment;
        uint16_t segment;
        const char* name;
    };
    const Case cases[] = {
        {"4000 main", true, 0x4000, false, 0, "main"},
        {"main = 4000", true, 0x4000, false, 0, "main"},
        {"main EQU 4000h", true, 0x4000, false, 0, "main"},
        {"main equ $4000", true, 0x4000, false, 0, "main"},
        {"00004000 T main", true, 0x4000, false, 0, "main"},
        {"4000 main =", true, 0x4000, false, 0, "main"},
        {"4000 T main extra", true, 0x4000, false, 0, "main"},
        {"0x4000 main ; comment", true, 0x4000, false, 0, "main"},
        {"1234:0010 start", true, 0x10, true, 0x1234, "start"},
        {"4000 main extra", false, 0, false, 0, ""},
        {"10000:0 x", false, 0, false, 0, ""},
        {"4000 9abc", false, 0, false, 0, ""},
        {"4000 .", false, 0, false, 0, ""},
        {"4000 bad-name", false, 0, false, 0, ""},
        {"123456789 toolong", false, 0, false, 0, ""},
        {"4000", false, 0, false, 0, ""},
        {"4000 # main", false, 0, false, 0, ""},
    };
    for (const auto& tc : cases) {
        uint32_t offset = 0;
        bool has_segment = false;
        uint16_t segment = 0;
        char name[64] = {};
        const bool ok = debug_symbols_parse_fields(tc.line, false, &offset, &has_segment, &segment, name);
        EXPECT_EQ(ok, tc.accepted) << tc.line;
        // The outputs mean something only for an accepted line. A row whose outcome differs from
        // the table has already been reported, so it is skipped too.
        if (!ok || !tc.accepted) continue;
        EXPECT_EQ(offset, tc.offset) << tc.line;
        EXPECT_EQ(has_segment, tc.has_segment) << tc.line;
        EXPECT_EQ(segment, tc.segment) << tc.line;
        EXPECT_STREQ(name, tc.name) << tc.line;
    }
    // Name lengths at the rule's edge.
    const std::string name63(63, 'a'), name64(64, 'a');
    EXPECT_TRUE(debug_symbols_is_valid_name(name63.c_str()));
    EXPECT_FALSE(debug_symbols_is_valid_name(name64.c_str()));
    EXPECT_TRUE(debug_symbols_is_valid_name("_a.b@c?d$9"));
}

TEST_F(DebugSymbols, PlainFileLoadsAndCountsSkippedLines) {
    const std::string path = Write("game.sym",
                                   "; a comment\n"
                                   "# another\n"
                                   "\n"
                                   "  4000 main\n"
                                   "4010 main.loop\n"
                                   "4000 main.again\n"  // dotted, and 4000 already named: ignored, not counted
                                   "4020 9bad\n"
                                   "1234:0010 start\n");
    // Starts at a value no count can have, so a loader that never writes it is noticed.
    int skipped = -1;
    // Taken before the load, since the check is that loading changes it.
    const uint32_t generation = debug_symbols_generation();
    // The three are main, main.loop and start; the one skipped line is "4020 9bad". Comments and
    // blank lines count as neither.
    EXPECT_EQ(debug_symbols_load_file(path.c_str(), &skipped), 3);
    EXPECT_EQ(skipped, 1);
    EXPECT_NE(debug_symbols_generation(), generation);
    EXPECT_EQ(NameAt(0x4000), "main");
    EXPECT_EQ(NameAt(0x4010), "main.loop");
    // The segment:offset symbol is not among these two: it is kept in its own list with the
    // segment unresolved.
    EXPECT_EQ(debug_symbols_file().size(), 2u);
    ASSERT_EQ(debug_symbols_segmented().size(), 1u);
    EXPECT_TRUE(debug_symbols_segmented()[0].from_file);
    // A file that cannot be opened gives -1, distinct from 0 for a file without symbols.
    EXPECT_EQ(debug_symbols_load_file((dir_ + "/missing.sym").c_str(), &skipped), -1);
    EXPECT_EQ(debug_symbols_load_file("", &skipped), -1);
}

TEST_F(DebugSymbols, NasmMapUsesOnlyLinesInsideItsTables) {
    // Lines count only after a "Real Virtual Name" heading within the symbols part. "7C00 outside"
    // comes too early, and "8000 after_table" follows a new section title without a heading of its
    // own.
    const std::string path = Write("boot.map",
                                   "\n"
                                   "- NASM Map file ---------------------------------------------------------------\n"
                                   "\n"
                                   "Source file:  boot.asm\n"
                                   "7C00 outside\n"
                                   "-- Symbols --------------------------------------------------------------------\n"
                                   "\n"
                                   "---- Section .text ------------------------------------------------------------\n"
                                   "\n"
                                   "Real              Virtual           Name\n"
                                   "             7C00              7C00  start\n"
                                   "             7C10              7C10  start.loop\n"
                                   "\n"
                                   "---- Section .data ------------------------------------------------------------\n"
                                   "8000 after_table\n");
    int skipped = -1;
    EXPECT_EQ(debug_symbols_load_file(path.c_str(), &skipped), 2);
    // Lines outside the tables are passed over silently and do not add to the skipped count.
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(NameAt(0x7C00), "start");
    EXPECT_EQ(NameAt(0x7C10), "start.loop");
    EXPECT_EQ(debug_symbols_user().size(), 2u);
}

TEST_F(DebugSymbols, ProgramSymbolsStayOutOfTheUsersWay) {
    // Added before the program's file is read, so that the entry line at 0000:0000 meets an
    // address already taken.
    ASSERT_TRUE(debug_symbols_add(0x12340, "mine"));
    const std::string path = Write("prog.map",
                                   " 0000:0000  entry\n"          // relocated to (0 + 0x1234) * 16
                                   " 0001:0002  helper\n"         // (1 + 0x1234) * 16 + 2
                                   " 0000:0010  Abs  absolute\n"  // " Abs " column removed
                                   " 0020+ plus\n");              // '+' after a hex digit
    ProgramSymbolContext context;
    context.load_segment = 0x1234;
    // The load segment times 16; offsets without a segment are added to it, so "0020+" lands at
    // 0x12360.
    context.base = 0x12340;
    ASSERT_TRUE(debug_symbols_read_file(path.c_str(), debug_symbols_parse_program_line, &context));
    // Four lines are read but three count, because entry gives way to the user's name at 0x12340.
    EXPECT_EQ(context.loaded, 3);
    EXPECT_EQ(NameAt(0x12340), "mine");  // the user's name wins
    EXPECT_EQ(NameAt(0x12352), "helper");
    EXPECT_EQ(NameAt(0x12350), "absolute");
    EXPECT_EQ(NameAt(0x12360), "plus");
    // A program symbol the user renamed survives the program's removal.
    ASSERT_TRUE(debug_symbols_add(0x12352, "renamed"));
    // Takes out what the program brought in and nothing else: absolute goes, while the renamed
    // symbol now belongs to the user and stays.
    debug_symbols_clear_program();
    EXPECT_EQ(NameAt(0x12352), "renamed");
    EXPECT_EQ(NameAt(0x12350), "");
    EXPECT_EQ(NameAt(0x12340), "mine");
    EXPECT_TRUE(debug_symbols_program().empty());
}

TEST_F(DebugSymbols, RemoveAndRenameSegmentSymbols) {
    EXPECT_FALSE(debug_symbols_add(0x10, "1bad"));
    EXPECT_TRUE(debug_symbols_add(0x10, "first"));
    // A second name at the same address succeeds and replaces the first.
    EXPECT_TRUE(debug_symbols_add(0x10, "second"));
    EXPECT_EQ(NameAt(0x10), "second");
    EXPECT_TRUE(debug_symbols_remove(0x10));
    // Nothing is left at the address after the first removal, so this one reports failure.
    EXPECT_FALSE(debug_symbols_remove(0x10));
    EXPECT_TRUE(debug_symbols_add_segmented(0x1234, 0x10, "start", false));
    // Segment and offset together are the key, so the same pair renames the entry and the list
    // stays at one.
    EXPECT_TRUE(debug_symbols_add_segmented(0x1234, 0x10, "begin", false));
    ASSERT_EQ(debug_symbols_segmented().size(), 1u);
    EXPECT_EQ(debug_symbols_segmented()[0].name, "begin");
    EXPECT_FALSE(debug_symbols_add_segmented(0x1234, 0x20, "", false));
}

TEST_F(DebugSymbols, Bookmarks) {
    debug_add_disassembler_bookmark(0x1000, "one");
    // Marking an address again renames its bookmark, and names are cut to 31 characters.
    debug_add_disassembler_bookmark(0x1000, "a_name_longer_than_thirty_one_characters");
    // Without a name, one is made from the address in eight hex digits.
    debug_add_disassembler_bookmark(0x2000, nullptr);
    // Held as a reference, so the removal below shows in marks without asking again.
    const auto& marks = debug_disassembler_bookmarks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_STREQ(marks[0].name, "a_name_longer_than_thirty_one_c");
    EXPECT_STREQ(marks[1].name, "Bookmark_00002000");
    EXPECT_TRUE(debug_remove_disassembler_bookmark(0x1000));
    EXPECT_EQ(marks.size(), 1u);
}

TEST(DebugHex, Rule) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // Spaces around the number, a $ or 0x in front and an h behind are accepted. Leading zeros do
    // not count towards the eight-digit limit, so "000000001" is 1 while "123456789" is refused. A
    // prefix with no digits after it is no number.
    const Case cases[] = {{" 1A2b ", true, 0x1A2B}, {"$ff", true, 0xFF},    {"0xFF", true, 0xFF},
                          {"ffH", true, 0xFF},      {"000000001", true, 1}, {"123456789", false, 0},
                          {"0x", false, 0},         {"g1", false, 0},       {"", false, 0}};
    for (const auto& tc : cases) {
        uint32_t v = 0;
        EXPECT_EQ(debug_parse_hex(tc.text, &v), tc.ok) << tc.text;
        if (tc.ok) {
            EXPECT_EQ(v, tc.value) << tc.text;
        }
    }
}

}  // namespace
