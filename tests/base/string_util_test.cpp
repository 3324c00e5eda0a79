/*
 * Pins the contract of the string, hex, path and UTF-8/UTF-16 helpers by running fixed inputs
 * through them and comparing the results, mostly from tables local to a test. The tests share no
 * state, so they can run in any order. Where a helper fills an output argument, the argument
 * usually holds a marker first, so that an unwanted write or a leftover shows up. The rows lean on
 * edges: null, missing separators, sizes one off a limit and malformed bytes.
 */
#include "base/string_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(StringUtilTest, CopyBoundedTruncatesAndAlwaysTerminates) {
    char buf[8];
    std::memset(buf, 'z', sizeof(buf));
    // The capacity counts the terminator, so 1 leaves room for the NUL alone. The 'z' still in
    // buf[1] shows that nothing is written past the capacity.
    EXPECT_EQ(CopyBounded(buf, "abc", 1), buf);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');

    std::memset(buf, 'z', sizeof(buf));
    CopyBounded(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'z');  // capacity 0 writes nothing

    // Capacity 5 means four letters and the NUL, although the buffer itself has 8 bytes: the limit
    // is the argument, not the array.
    CopyBounded(buf, "abcdefghij", 5);
    EXPECT_STREQ(buf, "abcd");
    CopyBounded(buf, "ab", 8);
    EXPECT_STREQ(buf, "ab");
}

TEST(StringUtilTest, SuffixTestsIgnoreAsciiCaseOnly) {
    struct Case {
        const char* text;
        const char* suffix;
        bool expected;
    };
    const Case cases[] = {
        {"GAME.EXE", ".exe", true},
        {"exe", ".exe", false},
        {"a", "", true},
        {"", "", true},
        {"x.Exe", ".EXE", true},
        {"x.exf", ".exe", false},
        {"\xC3\xA9", "\xC3\x89", false},  // bytes of UTF-8 letters never change case
    };
    for (const Case& c : cases) {
        // The pointer and std::string forms must give the same answer for a row, so each row runs
        // through both.
        EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
        EXPECT_EQ(EndsWithNoCase(std::string(c.text), c.suffix), c.expected) << c.text;
    }
    // A null on either side answers false.
    EXPECT_FALSE(EndsWithNoCase(static_cast<const char*>(nullptr), ".exe"));
    EXPECT_FALSE(EndsWithNoCase("a.exe", nullptr));
    EXPECT_EQ(StripSuffixNoCase("GAME.EXE", ".exe"), "GAME");
    EXPECT_EQ(StripSuffixNoCase("GAME.COM", ".exe"), "GAME.COM");
    // C3 A9 and C3 89 are the two cases of one accented letter in UTF-8. Both must come through
    // unchanged, since altering a single byte could make the text invalid or a different letter.
    EXPECT_EQ(ToUpperAscii("aZ\xC3\xA9-q"), "AZ\xC3\xA9-Q");
    EXPECT_EQ(ToLowerAscii("aZ\xC3\x89-Q"), "az\xC3\x89-q");
}

TEST(StringUtilTest, SplitStringKeepsOrDropsEmptyParts) {
    struct Case {
        const char* text;
        bool keep;
        std::vector<std::string> parts;
    };
    // With keep set, "," gives one part and not two: the part before the separator counts, the
    // nothing after it does not.
    const Case cases[] = {
        {"", true, {}},
        {"a,,b", false, {"a", "b"}},
        {"a,,b", true, {"a", "", "b"}},
        {"a,b,", true, {"a", "b"}},  // a separator at the end adds no part
        {",a", true, {"", "a"}},
        {",a", false, {"a"}},
        {",", true, {""}},
        {"abc", false, {"abc"}},
    };
    for (const Case& c : cases) {
        // The old element proves that SplitString replaces the vector's contents instead of
        // appending to them.
        std::vector<std::string> parts = {"stale"};
        SplitString(c.text, ',', parts, c.keep);
        EXPECT_EQ(parts, c.parts) << "'" << c.text << "' keep=" << c.keep;
    }
}

TEST(StringUtilTest, ParseHexBytes) {
    struct Case {
        const char* text;
        // Characters allowed between the digits. "0a:ff" parses with ":" here and fails with a
        // null set, because the colon is then just a bad digit.
        const char* skip;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"0a:ff", ":", true, {0x0A, 0xFF}},
        {"0A FF", " ", true, {0x0A, 0xFF}},
        {"abc", nullptr, false, {}},  // lone trailing digit
        {"0g", nullptr, false, {}},
        {"0a:ff", nullptr, false, {}},
        {"", nullptr, true, {}},
        {"DeadBeef", "", true, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = {1, 2, 3};
        bool ok = ParseHexBytes(c.text, std::strlen(c.text), bytes, c.skip);
        EXPECT_EQ(ok, c.ok) << c.text;
        // On failure only the return value is checked, so callers can't rely on what the vector
        // holds then.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    // A NUL inside the length is a bad byte even though strchr would find it
    // in every skip set.
    std::vector<uint8_t> bytes;
    // The length is given by hand because strlen would stop after "0a" and the call would then see
    // only valid digits.
    EXPECT_FALSE(ParseHexBytes("0a\0ff", 5, bytes, ":"));

    std::string out = "old";
    // 0x4B is 'K' and 0x52 is 'R'. The failing call below must not leave this earlier result in
    // the string.
    EXPECT_TRUE(ParseHexString("4b52", 4, out));
    EXPECT_EQ(out, "KR");
    EXPECT_FALSE(ParseHexString("4b5", 3, out));
    EXPECT_EQ(out, "");
}

TEST(StringUtilTest, ParseHex32) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // A marker that no row parses to, so a value left alone can be told from one set to 0.
    const uint32_t kUntouched = 0x5A5A5A5A;
    // Failure has two outcomes: a length refused up front keeps the caller's value, while a bad
    // digit midway leaves the digits read before it, as "12x4" leaves 0x12.
    const Case cases[] = {
        {"000000001", true, 1},            // nine bytes, leading zeros dropped
        {"123456789", false, kUntouched},  // too long: value untouched
        {"0", true, 0},
        {"00000", true, 0},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"12x4", false, 0x12},  // value built so far
        {"", false, kUntouched},
    };
    for (const Case& c : cases) {
        uint32_t value = kUntouched;
        EXPECT_EQ(ParseHex32(c.text, std::strlen(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(StringUtilTest, FormatStringHandlesResultsPastTheStackBuffer) {
    EXPECT_EQ(FormatString("%d-%s", 12, "ab"), "12-ab");
    // The brackets add two characters, so the results are 256, 257, 258 and 1002 long, each
    // needing one more byte for a terminator. Close sizes catch an off-by-one in the switch to a
    // larger buffer.
    for (size_t len : {254u, 255u, 256u, 1000u}) {
        std::string arg(len, 'q');
        arg[len - 1] = 'E';
        std::string out = FormatString("<%s>", arg.c_str());
        EXPECT_EQ(out, "<" + arg + ">") << len;
    }
}

TEST(StringUtilTest, PathHelpers) {
    // The added separator is '/' even when the first part uses backslashes. One of either kind
    // already at its end is kept and not doubled.
    EXPECT_EQ(JoinPath("C:\\games", "doom"), "C:\\games/doom");
    EXPECT_EQ(JoinPath("", "doom"), "doom");
    EXPECT_EQ(JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(JoinPath("a", "/b"), "a//b");  // the second is used unchanged

    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    // A path without a separator has the parent ".", a trailing separator leaves the name empty,
    // and "/" is its own parent. Both separator kinds split, whichever comes last.
    const Case cases[] = {
        {"file.txt", ".", "file.txt"}, {"/x", "/", "x"},    {"a/b", "a", "b"},
        {"a\\b/c", "a\\b", "c"},       {"dir/", "dir", ""}, {"/", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_STREQ(path_file_name(c.path), c.name) << c.path;
    }
    EXPECT_STREQ(path_file_name(nullptr), "");
    EXPECT_STREQ(path_file_name("a/b\\c"), "c");

    // One separator stays when there is nothing else, otherwise the root would turn into an empty
    // path.
    EXPECT_EQ(StripTrailingSeparators("//"), "/");
    EXPECT_EQ(StripTrailingSeparators("a//"), "a");
    EXPECT_EQ(StripTrailingSeparators("a\\/"), "a");
    EXPECT_EQ(ToForwardSlashes("a\\b\\c"), "a/b/c");
    EXPECT_EQ(ToUpperSlashes("dos\\game.exe"), "DOS/GAME.EXE");

    struct Ext {
        const char* path;
        bool has;
        const char* stripped;
    };
    // Only a dot after the last separator, of either kind, starts an extension, and only the last
    // such dot: "a.b.c" loses just ".c". A name that begins with its only dot is all extension, so
    // "x/.cfg" becomes "x/".
    const Ext exts[] = {
        {"dir.d/file", false, "dir.d/file"},   {"a.b.c", true, "a.b"},     {"x/.cfg", true, "x/"},
        {"dir.d\\file", false, "dir.d\\file"}, {"game.exe", true, "game"},
    };
    for (const Ext& e : exts) {
        EXPECT_EQ(HasExtension(e.path), e.has) << e.path;
        EXPECT_EQ(StripExtension(e.path), e.stripped) << e.path;
    }
}

TEST(StringUtilTest, PathStemCopy) {
    char buf[16];
    // Size 5 holds "game" and its NUL. With the whole buffer the stem is "game.tar", since only
    // the last extension goes.
    path_stem_copy("c:/x/game.tar.gz", buf, 5);
    EXPECT_STREQ(buf, "game");
    path_stem_copy("c:/x/game.tar.gz", buf, sizeof(buf));
    EXPECT_STREQ(buf, "game.tar");
    path_stem_copy("dir\\README", buf, sizeof(buf));
    EXPECT_STREQ(buf, "README");
    path_stem_copy(nullptr, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    path_stem_copy("a/b.c", nullptr, 4);  // no buffer: nothing happens
}

TEST(StringUtilTest, Utf16BoundaryConversion) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";  // A é € 🎮
    std::u16string wide = Utf8ToWide(text);
    // The last character, U+1F3AE, needs a surrogate pair: less 0x10000 it is 0xF3AE, whose upper
    // bits 0x3C give D83C and whose low ten bits 0x3AE give DFAE.
    EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83C, 0xDFAE}));
    EXPECT_EQ(WideToUtf8(wide), text);
    EXPECT_TRUE(Utf8ToWide(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(WideToUtf8(static_cast<const char16_t*>(nullptr)).empty());
    // Malformed input is replaced, never read past its end.
    EXPECT_EQ(Utf8ToWide(std::string("a\xC3")), (std::u16string{u'a', 0xFFFD}));
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(Utf8ToWide(std::string("\xFF"
                                     "b")),
              (std::u16string{0xFFFD, u'b'}));
    EXPECT_EQ(Utf8ToWide(std::string("\xC0\xAF")), (std::u16string{0xFFFD}));  // overlong
    // A high surrogate without its partner becomes U+FFFD (EF BF BD), and the 'x' after it must
    // survive.
    EXPECT_EQ(WideToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

}  // namespace
