// 8.3 names, FAT dates and the ".deleted" list.
#include <gtest/gtest.h>

#include "disk_test_util.h"
#include "drive/dos_short_names.h"
#include "drive/glide_driver.h"

namespace {

// DosNameToString gets a bare pointer, so raw must own the 11 bytes of a space-padded name.
std::string Readable(const std::string& raw) { return DosNameToString(reinterpret_cast<const uint8_t*>(raw.data())); }

// names and dirs run in parallel: dirs[i] tells whether names[i] is a folder. iso picks the rule
// set handed to MakeShortNames.
struct NameCase {
    std::vector<std::string> names;
    std::vector<bool> dirs;
    bool iso;
    std::vector<std::string> expected;  // NAME.EXT reading, input order
};

// A name already in exact 8.3 form keeps it whatever its place in the list, so readme.txt gives
// way to a later README.TXT and becomes README~1.TXT. In the next case nothing claims README.TXT,
// and readme.txt is merely put in upper case. The ISO rules use _1 for the tail, and the two UTF-8
// bytes of one character turn into a single underscore.
TEST(DosShortNames, AssignsUniqueNamesByTheRules) {
    const NameCase cases[] = {
        {{"readme.txt", "README.TXT"}, {false, false}, false, {"README~1.TXT", "README.TXT"}},
        {{"Read Me.txt", "readme.txt"}, {false, false}, false, {"README~1.TXT", "README.TXT"}},
        {{"LongFileName1.txt", "LongFileName2.txt"}, {false, false}, false, {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {{"con.txt", "NUL"}, {false, false}, false, {"CON~1.TXT", "NUL~1"}},
        {{"archive.tar.gz"}, {false}, false, {"ARCHIV~1.GZ"}},
        {{".profile"}, {false}, false, {"PROFIL~1"}},
        {{"a+b.c"}, {false}, false, {"A_B~1.C"}},
        {{"setup.exe", "DATA"}, {false, true}, false, {"SETUP.EXE", "DATA"}},
        {{"My Dir.x"}, {true}, true, {"MYDIRX_1"}},
        {{"My Dir"}, {true}, true, {"MYDIR_1"}},
        {{"\xC3\xA9.txt"}, {false}, true, {"__1.TXT"}},
    };
    for (const NameCase& c : cases) {
        const auto raw = MakeShortNames(c.names, c.dirs, c.iso ? IsoShortNameRules : FatShortNameRules);
        ASSERT_EQ(raw.size(), c.expected.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            EXPECT_EQ(raw[i].size(), 11u);
            EXPECT_EQ(Readable(raw[i]), c.expected[i]) << c.names[i];
        }
    }
    // The tenth name of one key gets a two-digit tail inside 8 characters.
    std::vector<std::string> many;
    // All ten names shorten to one key. The tail ~10 takes three of the eight characters, which
    // leaves five for LONGF.
    for (int i = 0; i < 10; ++i) many.push_back("LongFileName" + std::to_string(i) + "x.txt");
    const auto raw = MakeShortNames(many, std::vector<bool>(10, false), FatShortNameRules);
    EXPECT_EQ(Readable(raw[9]), "LONGF~10.TXT");
}

TEST(DosShortNames, ValidNamesDevicesAndIgnoredHostNames) {
    EXPECT_TRUE(IsValidShortName("COMMAND.COM", true));
    EXPECT_FALSE(IsValidShortName("command.com", false));
    EXPECT_FALSE(IsValidShortName("A.B.C", false));
    EXPECT_FALSE(IsValidShortName("NOEXT", true));
    EXPECT_FALSE(IsValidShortName("..", false));
    EXPECT_FALSE(IsValidShortName("A/B", false));
    // A device is recognised without regard to case and with an extension attached. The numbered
    // ports run from 1 to 9, so COM0 and COM10 are ordinary names.
    for (const char* d : {"CON", "con.txt", "NUL", "AUX.DAT", "PRN", "COM1", "COM9", "LPT1", "LPT9.X"})
        EXPECT_TRUE(IsDosDeviceName(d)) << d;
    for (const char* d : {"CONS", "COM0", "COM10", "LPT", "README.TXT"}) EXPECT_FALSE(IsDosDeviceName(d)) << d;
    for (const char* n : {"", ".git", "Thumbs.db", "DESKTOP.INI", "__MACOSX"}) EXPECT_TRUE(IsIgnoredHostName(n)) << n;
    // The whole name has to match, so one extra letter after thumbs.db makes it a normal file.
    EXPECT_FALSE(IsIgnoredHostName("thumbs.dbx"));
}

TEST(DosShortNames, DatesRoundTripInLocalTime) {
    disk_test::PinTimeZone();
    uint16_t date = 0, time = 0;
    // A time of 0 gets a fixed fallback date: 0x5A85 is year 45 after 1980, month 4, day 5, and
    // 0x6000 is hour 12.
    ToDosDateTime(0, date, time);
    EXPECT_EQ(date, 0x5A85);
    EXPECT_EQ(time, 0x6000);
    // 1995-06-15 13:45:31 UTC: seconds are halved, rounding down.
    ToDosDateTime(803223931, date, time);
    EXPECT_EQ(date, ((1995 - 1980) << 9) | (6 << 5) | 15);
    // 31 seconds are stored as 15 units of two, so the way back yields 30 and a time one second
    // earlier.
    EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(FromDosDateTime(date, time), 803223930);
    EXPECT_EQ(FromDosDateTime(0x5A85, 0x6000), 1743854400);  // 2025-04-05 12:00:00
    EXPECT_EQ(FromDosDateTime(0, 0), 0);                     // month 0
    // Before 1980 clamps the year only.
    ToDosDateTime(100000, date, time);
    EXPECT_EQ(date >> 9, 0);
}

TEST(DosShortNames, DeletedListReadsCrLfAndWritesLf) {
    disk_test::Folder f;
    std::vector<std::string> names;
    // A folder without a list is a success with no names, not an error.
    EXPECT_TRUE(ReadDeletedList(f.dir, names));
    EXPECT_TRUE(names.empty());
    // The input mixes both line ends, holds a blank line that must be dropped and ends without a
    // newline after its last name.
    f.Put(".deleted", "DATA/OLD.DAT\r\n\r\nSAVE1.DAT\nlast");
    ASSERT_TRUE(ReadDeletedList(f.dir, names));
    EXPECT_EQ(names, (std::vector<std::string>{"DATA/OLD.DAT", "SAVE1.DAT", "last"}));
    EXPECT_TRUE(RemoveNameNoCase(names, "save1.dat"));
    EXPECT_FALSE(RemoveNameNoCase(names, "SAVE1.DA"));
    // The folder sub doesn't exist yet, so writing the list has to create it.
    ASSERT_TRUE(WriteDeletedList(f.Path("sub"), names));
    EXPECT_EQ(f.Get("sub/.deleted"), "DATA/OLD.DAT\nlast\n");
    // An empty list takes the file away instead of leaving one of zero length.
    ASSERT_TRUE(WriteDeletedList(f.Path("sub"), {}));
    EXPECT_FALSE(f.Exists("sub/.deleted"));
}

TEST(DosNames, GuestNamesTheHostCantHoldEscapeAndComeBack) {
    // Guest name as read, its host name, and the raw bytes that host name
    // stands for again (null: a plain name, kept as it is).
    const struct {
        std::string guest, host;
        // Exactly 11 bytes are compared below, so each literal has to be padded to that length.
        const char* raw;
    } cases[] = {
        {"GAME.DAT", "GAME.DAT", nullptr},
        {"README", "README", nullptr},
        {"save.dat", "%73%61%76%65.%64%61%74", "save    dat"},
        {"CON.TXT", "%43ON.TXT", "CON     TXT"},
        {"LPT1", "%4CPT1", "LPT1       "},
        {"A/B.TXT", "A%2FB.TXT", "A/B     TXT"},
        {"\x99GAME.DAT", "%99GAME.DAT", "\x99GAME   DAT"},
        {"100%.TXT", "100%25.TXT", "100%    TXT"},
        {"A B.TXT", "A%20B.TXT", "A B     TXT"},
        {".TXT", "%20.TXT", "        TXT"},
        {"A.B.TXT", "A%2EB.TXT", "A.B     TXT"},
        {"\xE5X.DAT", "%E5X.DAT", "\x05X      DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guest);
        EXPECT_EQ(EscapeGuestName(c.guest), c.host);
        uint8_t raw[11];
        // A device name needs just its first letter escaped, while lower-case letters are escaped
        // one by one. The 0xE5 case comes back as 0x05, since a FAT entry starting with 0xE5
        // counts as deleted.
        ASSERT_EQ(UnescapeGuestName(c.host, raw), c.raw != nullptr);
        if (c.raw) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 11), std::string(c.raw, 11));
        }
    }
    // Host names that merely look escaped keep their own short names: only
    // the one spelling the escape makes stands for guest bytes.
    uint8_t raw[11];
    // %41 would decode to a plain A, which is never escaped, and %4c has a lower-case hex digit.
    // Others are incomplete, or decode to more than eight characters or a four-letter extension.
    for (const char* host : {"%41.TXT", "%4c.TXT", "%.TXT", "%4", "A%2FB.T.XT", "%2E.TXT", "%05A.TXT",
                             "ABCDEFGH%61.TXT", "%61.ABCD", "%61.", "a%61.TXT"})
        EXPECT_FALSE(UnescapeGuestName(host, raw)) << host;
}

}  // namespace

namespace {

TEST(GlideDriver, SubstitutesCarryTheirText) {
    // The explicit length keeps the two zero bytes in the string, so the search has to go by size
    // and not stop at the first zero.
    const std::string substitute = std::string("MZ\0\0", 4) + "junk Cannot determine glide port. more";
    const std::string real = "MZ DOS/4G dynamic link library glide2x";
    // The text lacks its final letter right at the end of the buffer: a partial match there must
    // not count.
    const std::string cut = "Cannot determine glide por";
    EXPECT_TRUE(IsGlideSubstituteDriver(reinterpret_cast<const uint8_t*>(substitute.data()), substitute.size()));
    EXPECT_FALSE(IsGlideSubstituteDriver(reinterpret_cast<const uint8_t*>(real.data()), real.size()));
    EXPECT_FALSE(IsGlideSubstituteDriver(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
    EXPECT_FALSE(IsGlideSubstituteDriver(nullptr, 0));
}

}  // namespace
