// ZIP reading and unpacking with hostile archives built by the tests.
#include "drive/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "../devices/storage_test_util.h"
#include "cdrom/cdrom_media.h"
#include "media/media.h"

namespace {

// One entry to write. For a symlink, `data` holds the link's target rather than file content, and
// an `mtime` of 0 means no time is set explicitly.
struct Member {
    std::string name;
    std::string data;
    bool symlink = false;
    bool deflate = true;
    time_t mtime = 0;
};

// Writes a ZIP with libzip's writer, which stores names exactly as given.
bool MakeZip(const std::string& path, const std::vector<Member>& members) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) return false;
    for (const Member& m : members) {
        // The last argument, 0, leaves the buffer owned by the caller. libzip reads it only in
        // zip_close, so `members` must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        zip_int64_t index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        // A successful add hands the source over to the archive. Only after a failed add must it
        // be freed here, and zip_discard then drops the archive without writing it.
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, uint64_t(index), m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        // A Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xA1FF, stored as 0xA1FF0000.
        if (m.symlink)
            zip_file_set_external_attributes(z, uint64_t(index), 0, ZIP_OPSYS_UNIX, uint32_t(S_IFLNK | 0777) << 16);
        if (m.mtime) zip_file_set_mtime(z, uint64_t(index), m.mtime, 0);
    }
    // The file is written here, so errors in compressing or saving show up only in this result.
    return zip_close(z) == 0;
}

std::string Slurp(const std::string& path) {
    std::vector<uint8_t> b = storage_test::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// lstat does not follow links, so a symlink counts as existing even when its target is missing.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted: a temporary file left behind shows here
// whatever name it was given.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw on a folder it cannot open. A missing folder
    // therefore gives an empty list, the same as an empty one.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace

TEST(ZipArchiveTest, UnpackSkipsEveryUnsafeEntryAndKeepsTheRest) {
    storage_test::TempDir tmp;
    std::string zip = tmp.Path("game.zip");
    ASSERT_TRUE(MakeZip(zip, {{"../evil.txt", "x"},
                              {"a/../../x", "x"},
                              {"/etc/passwd", "x"},
                              {"\\x", "x"},
                              {"C:x", "x"},
                              {"link", "/etc/passwd", true},
                              {"good.txt", "good"},
                              {"a/./b.txt", "dot"},
                              {"a..b.txt", "dots"},
                              {"dir\\file.txt", "slash"},
                              {"empty/", ""}}));
    // Two levels deep, so that a name that climbs out still lands inside the temporary folder,
    // where the checks below can see it: "../evil.txt" would become out/evil.txt and "a/../../x"
    // would become out/x.
    std::string out = tmp.Path("out/deeper");
    ZipArchive archive;
    ASSERT_TRUE(archive.Open(zip));
    testing::internal::CaptureStdout();
    // Skipped entries do not count as a failure: the result is true although six of the eleven
    // members are left out.
    EXPECT_TRUE(archive.ExtractAll(out));
    std::string log = testing::internal::GetCapturedStdout();
    // The newline at the end of the pattern makes the logged name match to its last character, in
    // the archive's own spelling, backslashes included.
    for (const char* bad : {"../evil.txt", "a/../../x", "/etc/passwd", "\\x", "C:x", "link"})
        EXPECT_NE(log.find(std::string("Skipping an unsafe ZIP entry: ") + bad + "\n"), std::string::npos) << bad;
    EXPECT_EQ(Slurp(out + "/good.txt"), "good");
    EXPECT_EQ(Slurp(out + "/a/b.txt"), "dot");
    EXPECT_EQ(Slurp(out + "/a..b.txt"), "dots");
    EXPECT_EQ(Slurp(out + "/dir/file.txt"), "slash");
    // A name ending in a slash makes a folder, even with nothing inside it.
    EXPECT_TRUE(Exists(out + "/empty"));
    // Paths relative to the temporary folder: one and two levels above the output, then the output
    // itself, in case a link was created or a root or drive prefix was merely stripped.
    for (const char* escaped : {"out/evil.txt", "evil.txt", "x", "out/x", "out/deeper/link", "out/deeper/x"})
        EXPECT_FALSE(Exists(tmp.Path(escaped))) << escaped;
}

TEST(ZipArchiveTest, UnsafeNameRules) {
    struct Case {
        const char* name;
        bool unsafe;
    } cases[] = {{"", true},      {"/a", true},   {"\\a", true},      {"C:a", true},
                 {"..", true},    {"a/..", true}, {"a\\..\\b", true}, {"a/./b", false},
                 {"a..b", false}, {"...", false}, {"dir/", false},    {"ab:c", false}};
    // ".." is refused only as a whole path component, with either slash as separator, so "a..b"
    // and "..." pass. A colon is refused after a single leading letter, so "C:a" fails and "ab:c"
    // passes.
    for (const Case& c : cases) EXPECT_EQ(ZipArchive::IsUnsafeEntryName(c.name), c.unsafe) << c.name;
}

TEST(ZipArchiveTest, CorruptSecondEntryKeepsTheFirstAndLeavesNoTemp) {
    storage_test::TempDir tmp;
    std::string zip = tmp.Path("broken.zip");
    // 44 characters times 400 give 17,600 bytes, which leaves a deflate stream long enough to
    // damage well past its header.
    std::string second = Repeat("the quick brown fox jumps over the lazy dog ", 400);
    ASSERT_TRUE(MakeZip(zip, {{"first.txt", "first", false, false}, {"second.txt", second}}));
    std::vector<uint8_t> bytes = storage_test::ReadFile(zip);
    // Damage the middle of the second member's deflate stream.
    size_t at = 0;
    // Looks for the next local header signature. Starting at 4 steps over the first member's own
    // signature at offset 0, and the bound keeps the four compared bytes inside the file.
    for (size_t i = 4; i + 4 < bytes.size(); ++i)
        if (memcmp(&bytes[i], "PK\3\4", 4) == 0) {
            at = i;
            break;
        }
    ASSERT_NE(at, 0u);
    // The fixed local header takes 30 bytes and the name "second.txt" 10, so offset 60 lies beyond
    // both. XOR with a nonzero value is certain to change each byte.
    for (size_t i = at + 60; i < at + 90; ++i) bytes[i] ^= 0x5A;
    storage_test::WriteFile(zip, bytes);

    ZipArchive archive;
    ASSERT_TRUE(archive.Open(zip));
    std::string out = tmp.Path("out");
    // The call reports the failure, yet members unpacked before the damaged one stay on disk.
    EXPECT_FALSE(archive.ExtractAll(out));
    EXPECT_EQ(Slurp(out + "/first.txt"), "first");
    EXPECT_FALSE(Exists(out + "/second.txt"));
    EXPECT_EQ(Names(out), std::vector<std::string>{"first.txt"});
    std::string text;
    EXPECT_FALSE(archive.ReadEntryByName("second.txt", text));
    EXPECT_TRUE(text.empty());
}

TEST(ZipArchiveTest, EntryInflatingPastItsDeclaredSizeFails) {
    storage_test::TempDir tmp;
    std::string zip = tmp.Path("bomb.zip");
    ASSERT_TRUE(MakeZip(zip, {{"big.bin", std::string(100000, 'A')}}));
    std::vector<uint8_t> bytes = storage_test::ReadFile(zip);
    // Declare 1,000 bytes in both the local and the central header.
    auto patch = [&](size_t at) {
        // Little-endian 0x000003E8, which is 1,000.
        bytes[at] = 0xE8;
        bytes[at + 1] = 0x03;
        bytes[at + 2] = 0;
        bytes[at + 3] = 0;
    };
    // The uncompressed size is at offset 22 of a local header, and this archive's only one starts
    // the file. In the central header, found by its own signature below, it is at offset 24.
    patch(22);
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (memcmp(&bytes[i], "PK\1\2", 4) == 0) patch(i + 24);
    storage_test::WriteFile(zip, bytes);

    ZipArchive archive;
    // Opening still succeeds, since the two headers agree with each other. The lie shows only when
    // the data inflates to 100,000 bytes.
    ASSERT_TRUE(archive.Open(zip));
    ZipEntryInfo info;
    ASSERT_TRUE(archive.EntryStat(0, info));
    EXPECT_EQ(info.size, 1000u);
    std::string text;
    EXPECT_FALSE(archive.ReadEntry(0, text));
    EXPECT_FALSE(archive.ExtractAll(tmp.Path("out")));
    EXPECT_FALSE(Exists(tmp.Path("out/big.bin")));
    EXPECT_TRUE(Names(tmp.Path("out")).empty());
}

TEST(ZipArchiveTest, MembersNamedLikeAnotherMembersTemporaryFileSurvive) {
    // Unpacking writes each member under a temporary name first; a member
    // that happens to carry such a name must not be overwritten by it.
    struct Case {
        std::vector<Member> members;
    };
    // Both orders matter: the member with the temporary-looking name may already be on disk when
    // "x" is unpacked, or may come after it. The last case also occupies the name with the suffix
    // doubled.
    const Case cases[] = {
        {{{"x.tmp", "the tmp member"}, {"x", "the plain member"}}},
        {{{"x", "the plain member"}, {"x.tmp", "the tmp member"}}},
        {{{"d/x.tmp", "the tmp member"}, {"d/x", "the plain member"}, {"d/x.tmp.tmp", "twice"}}},
    };
    for (const Case& c : cases) {
        storage_test::TempDir tmp;
        std::string zip = tmp.Path("names.zip");
        ASSERT_TRUE(MakeZip(zip, c.members));
        ZipArchive archive;
        ASSERT_TRUE(archive.Open(zip));
        std::string out = tmp.Path("out");
        ASSERT_TRUE(archive.ExtractAll(out));
        // Every member of a case lies in one folder, which holds them alone.
        std::vector<std::string> expected;
        std::string folder = out;
        for (const Member& m : c.members) {
            EXPECT_EQ(Slurp(out + "/" + m.name), m.data) << m.name;
            // For "d/x.tmp" the slash is at 1, so the folder becomes out/d and the expected name
            // "x.tmp". Without a slash the whole name is used and the folder stays `out`.
            size_t slash = m.name.rfind('/');
            if (slash != std::string::npos) folder = out + "/" + m.name.substr(0, slash);
            expected.push_back(m.name.substr(slash == std::string::npos ? 0 : slash + 1));
        }
        std::sort(expected.begin(), expected.end());
        // Comparing the full list catches a leftover temporary file as well as a missing member.
        EXPECT_EQ(Names(folder), expected);
    }
}

TEST(ZipArchiveTest, ReadsByNameReplacesExistingFilesAndSetsTheirTime) {
    storage_test::TempDir tmp;
    std::string zip = tmp.Path("pkg.zip");
    time_t when = 1262347200;  // 2010-01-01 12:00 UTC, an even DOS time
    ASSERT_TRUE(MakeZip(zip, {{"VERSION.TXT", "1.2", false, true, when}, {"sub\\Readme", "hi"}}));
    ZipArchive archive;
    ASSERT_TRUE(archive.Open(zip));
    EXPECT_EQ(archive.EntryCount(), 2u);
    // Old content shows that a successful read replaces the string instead of appending to it.
    std::string text = "stale";
    EXPECT_TRUE(archive.ReadEntryByName("version.txt", text));
    EXPECT_EQ(text, "1.2");
    // Lookup ignores case and treats a backslash as a slash, so this finds the member stored as
    // "sub\Readme".
    EXPECT_TRUE(archive.ReadEntryByName("SUB/README", text));
    EXPECT_EQ(text, "hi");
    EXPECT_FALSE(archive.ReadEntryByName("missing", text));
    EXPECT_TRUE(text.empty());
    // A member larger than the caller's bound is refused before reading.
    EXPECT_FALSE(archive.ReadEntry(0, text, 2));

    std::string out = tmp.Path("out");
    ASSERT_TRUE(std::filesystem::create_directories(out));
    // The old file is much longer than the new three bytes, so overwriting without truncating
    // would leave a tail of 'z'.
    storage_test::WriteFile(out + "/VERSION.TXT", std::vector<uint8_t>(5000, 'z'));
    ASSERT_TRUE(archive.ExtractAll(out));
    EXPECT_EQ(Slurp(out + "/VERSION.TXT"), "1.2");
    struct stat st;
    ASSERT_EQ(stat((out + "/VERSION.TXT").c_str(), &st), 0);
    ZipEntryInfo info;
    ASSERT_TRUE(archive.EntryStat(0, info));
    // Compared with the time the archive itself reports, not with `when`. The check below rules
    // out a reported time of 0, meaning none was read.
    EXPECT_EQ(int64_t(st.st_mtime), info.mtime);
    EXPECT_NE(info.mtime, 0);
}

TEST(ZipArchiveTest, OpenFailuresAndCloseLeaveAnEmptyRecord) {
    storage_test::TempDir tmp;
    ZipArchive never;
    // Closing an archive that was never opened must be harmless, and reads on it must fail rather
    // than touch the null handles.
    never.Close();
    EXPECT_FALSE(never.IsOpen());
    EXPECT_EQ(never.stream, nullptr);
    EXPECT_EQ(never.memory, nullptr);
    std::string text;
    EXPECT_FALSE(never.ReadEntry(0, text));
    EXPECT_FALSE(never.ExtractAll(tmp.Path("x")));

    storage_test::WriteFile(tmp.Path("not.zip"), std::vector<uint8_t>(300, 7));
    ZipArchive archive;
    EXPECT_FALSE(archive.Open(tmp.Path("not.zip")));
    // A second failed open on the same object; it must still be usable for OpenMemory below.
    EXPECT_FALSE(archive.Open(tmp.Path("missing.zip")));
    EXPECT_FALSE(archive.IsOpen());
    EXPECT_EQ(archive.stream, nullptr);

    // The same archive read from memory, then closed.
    ASSERT_TRUE(MakeZip(tmp.Path("m.zip"), {{"a.txt", "memory"}}));
    std::vector<uint8_t> bytes = storage_test::ReadFile(tmp.Path("m.zip"));
    ASSERT_TRUE(archive.OpenMemory(bytes.data(), bytes.size()));
    EXPECT_TRUE(archive.ReadEntryByName("A.TXT", text));
    EXPECT_EQ(text, "memory");
    archive.Close();
    EXPECT_FALSE(archive.IsOpen());
    EXPECT_EQ(archive.memory, nullptr);
}

// A ZIP holding a CUE sheet is a CD: unpacked into the temporary folder and
// loaded through the sheet; a ZIP without one is plain media.
TEST(ZipMedia, AZipWithACueSheetLoadsAsACd) {
    storage_test::TempDir tmp;
    std::string iso(40 * 2048, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all sectors identical. Adding the
    // sector number tells them apart: sector 3 starts with 3, sector 4 with 4.
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = char(i * 7 + i / 2048);
    // Sector 16 is where an ISO 9660 volume descriptor is expected: type 1, then the identifier
    // "CD001".
    iso[16 * 2048] = 1;
    memcpy(&iso[16 * 2048 + 1], "CD001", 5);
    // The sheet names the image without a folder although both members lie in Disc/, so the image
    // has to be found relative to the sheet.
    const std::string sheet = "FILE \"GAME.ISO\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    ASSERT_TRUE(
        MakeZip(tmp.Path("game.zip"),
                {{"readme.txt", "hi"}, {"../escape.txt", "never"}, {"Disc/GAME.ISO", iso}, {"Disc/Game.cue", sheet}}));
    ASSERT_TRUE(MakeZip(tmp.Path("plain.zip"), {{"readme.txt", "hi"}}));
    ASSERT_EQ(mkdir(tmp.Path("temp").c_str(), 0700), 0);

    // Declared before `media`, which holds a plain pointer to it, so that it is destroyed after
    // `media`.
    CdRomMedia cd;
    Media media;
    media.cdrom_media = &cd;
    media.temp_folder = tmp.Path("temp");
    testing::internal::CaptureStdout();
    bool loaded = media.LoadMedia(tmp.Path("game.zip").c_str(), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << log;
    EXPECT_NE(log.find("Skipping an unsafe ZIP entry: ../escape.txt"), std::string::npos) << log;
    EXPECT_NE(access(tmp.Path("escape.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(tmp.Path("temp/escape.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(media.is_cd);
    ASSERT_TRUE(cd.HasDisc());
    EXPECT_EQ(cd.current->sector_count, 40u);
    EXPECT_EQ(media.crc, cd.GetCRC());
    uint32_t want = 0;
    // The expected checksum chains sectors 1 to 39 of the 40, leaving out sector 0. Changing which
    // sectors the disc's CRC covers breaks this check.
    for (uint32_t s = 1; s <= 39; ++s)
        want = uint32_t(crc32(want, reinterpret_cast<const Bytef*>(&iso[s * 2048]), 2048));
    EXPECT_EQ(media.crc, want);
    uint8_t sector[2048];
    ASSERT_TRUE(cd.ReadSector(16, sector));
    EXPECT_EQ(memcmp(sector, &iso[16 * 2048], 2048), 0);

    testing::internal::CaptureStdout();
    // Loaded into the same object on purpose: plain media must clear the CD flag and take out the
    // disc left by the previous load.
    loaded = media.LoadMedia(tmp.Path("plain.zip").c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(media.is_cd);
    EXPECT_FALSE(cd.HasDisc());
}
