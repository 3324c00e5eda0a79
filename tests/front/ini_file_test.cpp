/*
 * Checks the INI code at four depths: parsing one line, the in-memory model, reading a file, and
 * writing one back. The writer takes a model but also consults the text already at its path, so
 * the rewrite tests put a file there first and compare the exact bytes afterwards. Line ends,
 * blank lines and the spaces round the equals sign are therefore part of what is tested. The file
 * tests work in the fixture's scratch directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "front_fixture.h"
#include "base/ini_file.h"

namespace {

// For a section line, first is the name and second stays empty; for a key line they are key and
// value. For the other kinds neither is checked.
struct LineCase {
    const char* line;
    IniLineKind kind;
    const char* first;
    const char* second;
};

TEST(IniParseLine, ClassifiesLines) {
    // A key ends at the first = without a backslash before it, so Path\=x = C:\a=b gives Path=x
    // and C:\a=b. A ; starts a comment after a section header but belongs to the value after a
    // key. The section name runs to the last bracket, as [a]b] shows.
    const LineCase cases[] = {
        {"", IniLineKind::None, "", ""},
        {"   \t ", IniLineKind::None, "", ""},
        {"; note", IniLineKind::Comment, "", ""},
        {"# note", IniLineKind::Invalid, "", ""},
        {"#x=1", IniLineKind::KeyValue, "#x", "1"},
        {"[ Video ] ; display settings", IniLineKind::Section, "Video", ""},
        {"[a]b]", IniLineKind::Section, "a]b", ""},
        {"[]", IniLineKind::Section, "", ""},
        {"[sec;x]", IniLineKind::Invalid, "", ""},
        {"Path\\=x = C:\\a=b", IniLineKind::KeyValue, "Path=x", "C:\\a=b"},
        {"Key = 1 ; note", IniLineKind::KeyValue, "Key", "1 ; note"},
        {"  Key =   \"quoted\"  ", IniLineKind::KeyValue, "Key", "\"quoted\""},
        {"no equals here", IniLineKind::Invalid, "", ""},
        {"Empty =", IniLineKind::KeyValue, "Empty", ""},
    };
    for (const LineCase& c : cases) {
        // New strings for each line, so a section's empty second result can't be confused with the
        // value of the line before.
        std::string a, b;
        EXPECT_EQ(ini_parse_line(c.line, a, b), c.kind) << c.line;
        if (c.kind == IniLineKind::Section || c.kind == IniLineKind::KeyValue) {
            EXPECT_EQ(a, c.first) << c.line;
            EXPECT_EQ(b, c.second) << c.line;
        }
    }
}

TEST(IniModel, TrimsKeysKeepsOrderAndLastValue) {
    IniFile ini;
    // Names are trimmed on access, so " S " and "S" reach one section. Assigning b again replaces
    // its value in place: b stays ahead of a, now with 3.
    ini.Section(" S ").Value(" b ") = "1";
    ini.Section("S").Value("a") = "2";
    ini.Section("S").Value("b") = "3";
    ASSERT_TRUE(ini.Has("S"));
    IniSection section = ini.GetSection("S");
    const auto& entries = section.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "b");
    EXPECT_EQ(entries[0].second, "3");
    EXPECT_EQ(entries[1].first, "a");
    EXPECT_FALSE(ini.Has("s"));  // names are case-sensitive
    EXPECT_EQ(ini.GetSection("missing").Size(), 0u);
}

class IniFileTest : public ScratchTest {};

TEST_F(IniFileTest, ReadsCrLfBomNulAndDropsKeysBeforeFirstSection) {
    // The literal is split after the byte-order mark because a hex escape swallows all hex digits
    // that follow it, and the a of a=1 is one.
    WriteWhole(Path("a.ini"), std::string("\xEF\xBB\xBF"
                                          "a=1\r\n[S]\r\nb=2\0\r\nb = 3\n[T]\r\n[S]\nc=x\ry",
                                          43));
    IniFile ini;
    ASSERT_TRUE(IniFileStream::Read(Path("a.ini"), ini));
    // S appears twice in the file but counts once, beside T.
    EXPECT_EQ(ini.Size(), 2u);
    EXPECT_EQ(ini.GetSection("S").Get("b"), "3");
    EXPECT_EQ(ini.GetSection("S").Get("c"), "xy");  // a lone CR is dropped, not a line end
    EXPECT_FALSE(ini.GetSection("S").Has("a"));
    EXPECT_TRUE(ini.Has("T"));
    // A failed read also empties the model: the two sections from the read above are gone.
    EXPECT_FALSE(IniFileStream::Read(Path("missing.ini"), ini));
    EXPECT_EQ(ini.Size(), 0u);
    EXPECT_FALSE(IniFileStream::Read("", ini));
}

TEST_F(IniFileTest, FreshWriteLayout) {
    // Nothing exists at the path yet, so there is no old text to merge. With true the writer puts
    // spaces round = and a blank line between sections; with false it does neither. No line end
    // follows the last line.
    IniFile ini;
    ini.Section("General").Value("Version") = "1";
    ini.Section("Audio");
    ASSERT_TRUE(IniFileWriter(Path("f.ini"), true).Write(ini));
    EXPECT_EQ(ReadWhole(Path("f.ini")), "[General]\r\nVersion = 1\r\n\r\n[Audio]");

    IniFile keys;
    keys.Section("S").Value("Path=x") = " v ";
    keys.Section("T").Value("k") = "w";
    ASSERT_TRUE(IniFileWriter(Path("g.ini"), false).Write(keys));
    EXPECT_EQ(ReadWhole(Path("g.ini")), "[S]\r\nPath\\=x=v\r\n[T]\r\nk=w");
}

// Rewriting a file through the merge, given its text and a change.
std::string Merge(const std::string& dir, const std::string& text, void (*change)(IniFile&)) {
    std::string path = dir + "/m.ini";
    WriteWhole(path, text);
    IniFile ini;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_TRUE(IniFileStream::Read(path, ini));
    if (change) change(ini);
    EXPECT_TRUE(IniFileWriter(path, true).Write(ini));
    return ReadWhole(path);
}

TEST_F(IniFileTest, MergedRewriteKeepsLayout) {
    struct Case {
        const char* name;
        std::string before;
        // A plain function pointer, so the lambdas below can't capture anything. Null writes the
        // model back as it was read.
        void (*change)(IniFile&);
        std::string after;
    };
    const Case cases[] = {
        {"unchanged CRLF with BOM", "\xEF\xBB\xBF; top\r\n[S]\r\n  a =  1 \r\n\r\n; end", nullptr,
         "\xEF\xBB\xBF; top\r\n[S]\r\n  a =  1 \r\n\r\n; end"},
        {"LF and stray bytes become CRLF", std::string("[S]\na=1\n\0", 10), nullptr, "[S]\r\na=1\r\n"},
        {"changed value, pretty adds one space", "[S]\r\nKey=old",
         [](IniFile& i) { i.Section("S").Value("Key") = "new"; }, "[S]\r\nKey= new"},
        {"changed value keeps spacing", "[S]\r\n  Key   =   old",
         [](IniFile& i) { i.Section("S").Value("Key") = "new"; }, "[S]\r\n  Key   =   new"},
        {"empty old value is appended to", "[S]\r\nKey =", [](IniFile& i) { i.Section("S").Value("Key") = "v"; },
         "[S]\r\nKey =v"},
        {"new key after last key, before comment", "[S]\r\na=1\r\n; c\r\n\r\n[T]\r\nb=2",
         [](IniFile& i) { i.Section("S").Value("z") = "9"; }, "[S]\r\na=1\r\nz = 9\r\n; c\r\n\r\n[T]\r\nb=2"},
        {"new key in header-only section", "[S]\r\n; c", [](IniFile& i) { i.Section("S").Value("z") = "9"; },
         "[S]\r\nz = 9\r\n; c"},
        {"dropped section loses keys and first blank line", "[A]\r\n\r\nx=1\r\n; keep\r\n\r\n[B]\r\ny=2",
         [](IniFile& i) {
             // Assigning a model that holds just B is how section A gets dropped. Its header, x=1
             // and the first blank line go, while the comment and the later blank line stay.
             IniFile n;
             n.Section("B").Value("y") = "2";
             i = n;
         },
         "; keep\r\n\r\n[B]\r\ny=2"},
        {"new section appended after blank line", "[S]\r\na=1", [](IniFile& i) { i.Section("N").Value("k") = "v"; },
         "[S]\r\na=1\r\n\r\n[N]\r\nk = v"},
        {"key before first section and invalid lines vanish", "a=1\r\n[S]\r\nbad line\r\nb=2", nullptr, "[S]\r\nb=2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Merge(dir_, c.before, c.change), c.after) << c.name;
}

TEST_F(IniFileTest, WriteReplacesFileInsteadOfRewritingIt) {
    std::string path = Path("c.ini");
    WriteWhole(path, "[S]\r\na=1");
    // A second name for the old file keeps the old bytes only when the writer
    // moves a new file into place; a rewrite in place would change both.
    ASSERT_EQ(link(path.c_str(), Path("old.ini").c_str()), 0);
    IniFile ini;
    ini.Section("S").Value("a") = "2";
    ASSERT_TRUE(IniFileWriter(path, true).Write(ini));
    // The space after = is the merge's change to the old line a=1; a fresh write would give "a =
    // 2".
    EXPECT_EQ(ReadWhole(path), "[S]\r\na= 2");
    EXPECT_EQ(ReadWhole(Path("old.ini")), "[S]\r\na=1");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(IniFileTest, FailedWriteLeavesOldFile) {
    std::string path = Path("d.ini");
    WriteWhole(path, "[S]\r\na=1");
    IniFile ini;
    ini.Section("S").Value("a") = "2";
    {
        FileSizeLimit full(2);  // the temporary cannot be written whole
        EXPECT_FALSE(IniFileWriter(path, true).Write(ini));
    }
    EXPECT_EQ(ReadWhole(path), "[S]\r\na=1");
    // Listing the directory catches a leftover temporary under any name.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) EXPECT_EQ(e.path().filename().string(), "d.ini");
    EXPECT_FALSE(IniFileWriter("", true).Write(ini));
}

}  // namespace
