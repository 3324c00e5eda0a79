// Damaged inputs through the decoders and the importers: good fixtures are
// spoiled in a fixed, seeded way (bit flips, overwritten bytes, cuts, huge
// header sizes, moved blocks) and every answer must be a sound one. A decoder
// that says it succeeded gave exactly the declared size; one that failed never
// grew its output past what the header declared; an import that failed left
// the earlier package as it was and no temporary file behind, and one that
// succeeded wrote a package its own checks accept.
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include "common/damage.h"
#include "common/pack_writers.h"
#include "common/ultrasound_set.h"
#include "dos/import_packages.h"
#include "dos/msdos_import.h"
#include "dos/ultrasound_import.h"
#include "drive/dcl_explode.h"
#include "drive/fat12_volume.h"
#include "drive/glide_driver.h"
#include "drive/ms_compress.h"
#include "drive/zip_archive.h"
#include "imports/import_test_util.h"
#include "base/log.h"

namespace {

using namespace import_test;
using damage_test::Damage;

// Reads a little-endian 32-bit field, so the bytes 70 17 00 00 give 0x1770 = 6000. A field that
// doesn't fit in the string reads as 0, which makes a header cut short count as declaring an empty
// output.
uint32_t Le32(const std::string& s, size_t at) {
    if (s.size() < at + 4) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
    // The top byte is widened to uint32_t first, because a byte of 0x80 or more shifted by 24
    // would overflow a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

struct Tally {
    const char* what;
    uint32_t runs = 0, accepted = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // The counts are printed on destruction because a failed ASSERT_ returns straight out of the
    // test body; this way they still appear.
    ~Tally() {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << "[damaged inputs] " << what << ": " << runs << " inputs, " << accepted << " accepted, "
                  << runs - accepted << " refused, " << ms << " ms\n";
    }
};

// Text-like data with some noise, so the packers use literals and matches.
std::string Sample(size_t size, uint32_t seed) {
    // The generator relies on unsigned wrap-around, so a given size and seed give the same text on
    // every run. Seed 1 steps to 1103527590; shifted right by 16 that is 16838, and 16838 % 7 = 3
    // picks "C:\DOS" as the first piece.
    static const char* words[] = {"DEVICE=", "HIMEM.SYS", "patch", "C:\\DOS", "\r\n", " ", "0x220"};
    std::string s;
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 7];
        // The noise byte depends on other bits than the word does. For seed 1 the first step gives
        // 4310654 % 5 = 4, so no byte is added there.
        if ((seed >> 8) % 5 == 0) s.push_back(char(seed >> 24));
    }
    // The last piece can overshoot, so the text is cut to the exact size asked for.
    s.resize(size);
    return s;
}

// The decoders work in memory and can take thousands of inputs. An import also goes through files
// on disk, so those loops are much shorter.
constexpr uint32_t kDecoderRuns = 3000;
constexpr uint32_t kImportRuns = 120;

}  // namespace

TEST(DamagedInputs, SzddAndKwajNeverClaimWhatTheyDidNotExpand) {
    const std::string data = Sample(6000, 1);
    const std::string szdd = pack_test::MakeSzdd(data);
    const std::vector<std::string> kwajs = {pack_test::MakeKwaj(data, {0, 0, 0, 0, 0}),
                                            pack_test::MakeKwaj(data, {2, 2, 3, 1, 1}),
                                            pack_test::MakeKwaj(data, {1, 3, 2, 3, 2}, 7)};
    std::string out;
    // The undamaged streams must decode first. Without this, a decoder that refused everything
    // would pass the loops below.
    ASSERT_TRUE(ExpandSzdd(U8(szdd), szdd.size(), kMaxExpandedSize, out));
    ASSERT_EQ(out, data);
    for (const std::string& k : kwajs) {
        ASSERT_TRUE(ExpandKwaj(U8(k), k.size(), out));
        ASSERT_EQ(out, data);
    }
    {
        Tally tally{"SZDD"};
        // The fixed seed makes the sequence of damage repeatable, so a run number in a failure
        // message leads back to the same input. Adding or removing an Apply call shifts the damage
        // of the runs after it.
        Damage damage(0x5A5A0001);
        for (uint32_t i = 0; i < kDecoderRuns; ++i, ++tally.runs) {
            const std::string bad = damage.Apply(szdd, 14, szdd.size());
            // The size is read from the damaged copy, since the damage may have changed it and the
            // decoder can only go by what it was given. It fills bytes 10 to 13, the end of the
            // 14-byte SZDD header.
            const uint32_t declared = Le32(bad, 10);
            const bool ok = ExpandSzdd(U8(bad), bad.size(), kMaxExpandedSize, out);
            tally.accepted += ok;
            if (ok) {
                ASSERT_EQ(out.size(), declared) << "run " << i;
            }
            // This holds for refusals too. The cap matters when damage turns the size field into a
            // huge number. As out is reused between runs, output left over from an earlier run
            // also fails here if the new declared size is smaller.
            ASSERT_LE(out.size(), std::min(declared, kMaxExpandedSize)) << "run " << i;
        }
    }
    {
        Tally tally{"KWAJ"};
        Damage damage(0x4B574A01);
        for (uint32_t i = 0; i < kDecoderRuns; ++i, ++tally.runs) {
            // The three packings take turns, so each gets 1000 of the 3000 runs.
            const std::string& good = kwajs[i % kwajs.size()];
            const std::string bad = damage.Apply(good, 40, good.size());
            // In these fixtures the expanded length follows the 14 fixed bytes of the KWAJ header.
            const uint32_t declared = Le32(bad, 14);
            const bool ok = ExpandKwaj(U8(bad), bad.size(), out);
            tally.accepted += ok;
            if (ok) {
                ASSERT_EQ(out.size(), declared) << "run " << i;
            }
            ASSERT_LE(out.size(), std::min(declared, kMaxExpandedSize)) << "run " << i;
        }
    }
}

TEST(DamagedInputs, DclNeverGrowsPastItsExpectedSize) {
    const std::string data = Sample(6000, 2);
    const std::vector<std::string> streams = {pack_test::MakeDcl(data, 0, 4), pack_test::MakeDcl(data, 1, 6),
                                              pack_test::MakeDcl(data, 1, 5)};
    std::string out;
    for (const std::string& s : streams) {
        // A DCL stream doesn't state its expanded size, so the caller supplies it and the decoder
        // is held to that number.
        ASSERT_TRUE(DclExplode(U8(s), s.size(), uint32_t(data.size()), out));
        ASSERT_EQ(out, data);
    }
    Tally tally{"DCL"};
    Damage damage(0xDC1DC101);
    for (uint32_t i = 0; i < kDecoderRuns; ++i, ++tally.runs) {
        const std::string& good = streams[i % streams.size()];
        // The header is just two bytes: the literal mode and the number of distance bits.
        const std::string bad = damage.Apply(good, 2, good.size());
        // Also a caller whose expected size is off by a little.
        const uint32_t expected = uint32_t(data.size()) + (i % 7 == 0 ? 1 : 0) - (i % 11 == 0 ? 1 : 0);
        // With 6000 bytes of data, run 7 expects 6001 and run 11 expects 5999. Runs 0 and 77 match
        // both conditions, which cancel out to 6000. Success with an off-by-one expectation is
        // allowed only if the output has exactly that size.
        const bool ok = DclExplode(U8(bad), bad.size(), expected, out);
        tally.accepted += ok;
        if (ok) {
            ASSERT_EQ(out.size(), expected) << "run " << i;
        }
        ASSERT_LE(out.size(), expected) << "run " << i;
    }
}

TEST(DamagedInputs, Fat12FilesStayInsideTheImage) {
    RequireTool("mformat");
    Folder dir;
    const std::string img = dir.Path("disk.img");
    ASSERT_EQ(Shell("mformat -C -f 720 -i " + img + " ::"), 0);
    // The files run from 1500 to 14000 bytes, and none is a multiple of 512, so each ends partway
    // through a sector.
    for (int n = 0; n < 6; ++n) {
        const std::string name = FormatString("F%d.DAT", n);
        dir.Put(name, Pattern(1500 + n * 2500, uint32_t(n)));
        ASSERT_EQ(Shell("mcopy -i " + img + " " + dir.Path(name) + " ::" + name), 0);
    }
    const std::string good = dir.Get("disk.img");
    // Trailing zero bytes are left out of the damaged range; otherwise most hits would land in the
    // empty end of the floppy and test nothing.
    size_t used = good.size();
    while (used > 0 && good[used - 1] == 0) --used;

    Tally tally{"FAT12"};
    Damage damage(0xFA712001);
    std::string out;
    for (uint32_t i = 0; i < kDecoderRuns / 2; ++i, ++tally.runs) {
        // The boot sector, the FATs and the root directory are the first 14 sectors.
        const std::string bad = damage.Apply(good, 14 * 512, used);
        Fat12Volume volume;
        // A refused volume is a sound answer. The continue still runs the loop's increments, so
        // the input is counted among the runs.
        if (!volume.Open(U8(bad), bad.size())) continue;
        ++tally.accepted;
        // NextFat12FileEntry keeps its place in position, so it has to start at 0 for each volume.
        uint32_t position = 0, files = 0;
        std::string name;
        while (const uint8_t* entry = NextFat12FileEntry(volume, position, name)) {
            // The entry points into the image itself, and all 32 bytes of it must lie inside,
            // because the size is read from its last four bytes just below.
            ASSERT_GE(entry, U8(bad));
            ASSERT_LE(entry + 32, U8(bad) + bad.size());
            // The limit stops a directory walk that would never end on a damaged image, turning a
            // hang into a failure.
            ASSERT_LT(++files, 4096u) << "run " << i;
            const uint32_t size = entry[28] | entry[29] << 8 | entry[30] << 16 | uint32_t(entry[31]) << 24;
            const bool ok = ReadFat12File(volume, entry, out);
            if (ok) {
                ASSERT_EQ(out.size(), size) << "run " << i << " " << name;
            }
            // A damaged entry can claim almost 4 GiB, so the output is bounded by the image length
            // as well: no file can hold more than the disk it came from.
            ASSERT_LE(out.size(), std::min<size_t>(size, bad.size())) << "run " << i << " " << name;
        }
    }
}

// A failed import leaves the package of the last good one, byte for byte.
TEST(DamagedInputs, MsDosImportsKeepTheEarlierPackage) {
    RequireTool("mformat");
    disk_test::PinTimeZone();
    Folder dir;
    // Builds a 1.44 MB floppy from name and content pairs. The source files go to "staging/" so
    // that "System" holds nothing but the package, which the directory check in the loop depends
    // on. The lambda has to return void because ASSERT_ uses a plain return.
    auto disk = [&](const std::string& image, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string img = dir.Path(image);
        ASSERT_EQ(Shell("mformat -C -f 1440 -i " + img + " ::"), 0);
        for (const auto& [name, data] : files) {
            dir.Put("staging/" + name, data);
            ASSERT_EQ(Shell("mcopy -i " + img + " " + dir.Path("staging/" + name) + " ::" + name), 0);
        }
    };
    // The fixture mixes plain files with SZDD and KWAJ ones, so damage can reach the volume
    // reader, both expanders and the packing list. The version text in COMMAND.COM sits between
    // stretches of pattern bytes rather than at a fixed, easy place.
    disk("d1.img", {{"IO.SYS", "IO.SYS " + Pattern(20000, 1)},
                    {"MSDOS.SYS", "MSDOS.SYS " + Pattern(300, 2)},
                    {"COMMAND.COM", Pattern(500, 3) + "MS-DOS(R) Version 6.22" + Pattern(9000, 4)},
                    {"PACKING.LST",
                     "Disk 1\r\nIO.SYS IO.SYS\r\nMSDOS.SYS MSDOS.SYS\r\nCOMMAND.COM COMMAND.COM\r\n"
                     "HIMEM.SY_ HIMEM.SYS\r\nDisk 2\r\nEMM386.EX_ EMM386.EXE\r\n"},
                    {"HIMEM.SY_", pack_test::MakeSzdd(Sample(12000, 5))}});
    disk("d2.img", {{"EMM386.EX_", pack_test::MakeKwaj(Sample(15000, 6), {2, 2, 3, 1, 1})},
                    {"MSCDEX.EX_", pack_test::MakeKwaj(Sample(4000, 7), {1, 3, 2, 3, 2})}});
    const std::string images[2] = {dir.Get("d1.img"), dir.Get("d2.img")};
    size_t used[2];
    // As in the FAT12 test, the unused zero tail of each image is kept out of the damage.
    for (int d = 0; d < 2; ++d)
        for (used[d] = images[d].size(); used[d] > 0 && images[d][used[d] - 1] == 0;) --used[d];

    const std::string package = dir.Path("System/MS-DOS.zip");
    std::filesystem::create_directories(dir.Path("System"));
    // Stops at the first image that is refused. Import runs only when both were added; otherwise
    // the answer is the result already held in the importer, whose message the caller can still
    // read.
    auto import = [&](const std::string& a, const std::string& b, MsDosImport& in) {
        bool added = in.AddImage(U8(a), a.size(), "DISK1.IMG") && in.AddImage(U8(b), b.size(), "DISK2.IMG");
        return added ? in.Import(package) : in.result;
    };
    {
        // This first import creates the earlier package that every refused run below must leave
        // alone.
        MsDosImport good;
        ASSERT_EQ(import(images[0], images[1], good), kMsDosImportWritten) << good.message;
    }
    const std::string goodPackage = dir.Get("System/MS-DOS.zip");

    Tally tally{"MS-DOS import"};
    Damage damage(0x3D05D001);
    log_quiet = true;
    for (uint32_t i = 0; i < kImportRuns; ++i, ++tally.runs) {
        // Even runs damage the first disk and odd runs the second, while the other stays good.
        const int d = int(i & 1);
        std::string disks[2] = {images[0], images[1]};
        // On a 1.44 MB floppy the boot sector, two FATs of 9 sectors and a root directory of 14
        // make 1 + 18 + 14 = 33 sectors ahead of the files.
        disks[d] = damage.Apply(images[d], 33 * 512, used[d]);
        MsDosImport in;
        const int32_t result = import(disks[0], disks[1], in);
        // The result must be one of the codes from unreadable to written, whatever the damage was.
        ASSERT_GE(result, kMsDosImportUnreadable);
        ASSERT_LE(result, kMsDosImportWritten);
        if (result == kMsDosImportWritten) {
            ++tally.accepted;
            ImportedMsDos record;
            std::string error;
            EXPECT_TRUE(CheckMsDosImport(package, record, error)) << "run " << i << ": " << error;
            // A successful run has replaced the package, perhaps with different bytes, so the good
            // one is put back before the next run compares against it.
            dir.Put("System/MS-DOS.zip", goodPackage);
        } else {
            EXPECT_FALSE(in.message.empty()) << "run " << i;
            // Comparing inside ASSERT_TRUE keeps a failure from printing two whole binary
            // packages.
            ASSERT_TRUE(dir.Get("System/MS-DOS.zip") == goodPackage) << "run " << i << ": " << in.message;
        }
        // Checked after successes as well as refusals: the package must be the only entry in the
        // folder, so a leftover temporary file fails under any name.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path("System")))
            ASSERT_EQ(entry.path().filename(), "MS-DOS.zip") << "run " << i;
    }
    log_quiet = false;
}

TEST(DamagedInputs, UltraSoundImportsKeepTheEarlierPackage) {
    Folder dir;
    const ultrasound_set::UsSet set = ultrasound_set::MakeSet(ultrasound_set::StandardMembers());
    const std::string package = dir.Path("System/UltraSound.zip");
    std::filesystem::create_directories(dir.Path("System"));
    // The parts are indexed from 1 to match the file names, so parts[1] becomes "ULTRASND.001" and
    // slot 0 is not used.
    auto import = [&](const std::string parts[4], UltraSoundImport& in) {
        in.diskFiles["DISK.ID"] = "Gravis UltraSound\r\n4.11\r\n";
        for (int n = 1; n <= 3; ++n) in.diskFiles[FormatString("ULTRASND.%03d", n)] = parts[n];
        return in.Import(package);
    };
    {
        UltraSoundImport good;
        ASSERT_EQ(import(set.part, good), kUltraSoundImportWritten) << good.message;
    }
    const std::string goodPackage = dir.Get("System/UltraSound.zip");

    Tally tally{"UltraSound import"};
    Damage damage(0x6F5A0001);
    log_quiet = true;
    for (uint32_t i = 0; i < kImportRuns * 2; ++i, ++tally.runs) {
        std::string parts[4] = {"", set.part[1], set.part[2], set.part[3]};
        const int n = 1 + int(i % 3);
        // Part 1 is chosen when i is a multiple of 3, and bit 1 of i then splits those runs: 3 and
        // 6 take this branch, 0 and 9 the other.
        if (n == 1 && (i & 2)) {
            // The members' bytes ahead of part 1's trailer, which its CRC
            // does not guard.
            const std::string head = parts[1].substr(0, parts[1].size() / 2);
            // Only the first half is damaged and the second half is appended unchanged, so the
            // trailer stays intact even when the damage shortens the front.
            parts[1] = damage.Apply(head, 64, head.size()) + parts[1].substr(head.size());
        } else {
            // Part 1 ends in its catalog: its headers are anywhere in it.
            parts[n] = damage.Apply(parts[n], n == 1 ? parts[1].size() : 64, parts[n].size());
        }
        UltraSoundImport in;
        const int32_t result = import(parts, in);
        ASSERT_GE(result, kUltraSoundImportUnreadable);
        ASSERT_LE(result, kUltraSoundImportWritten);
        if (result == kUltraSoundImportWritten) {
            ++tally.accepted;
            ImportedUltraSound record;
            std::string error;
            EXPECT_TRUE(CheckUltraSoundImport(package, record, error)) << "run " << i << ": " << error;
            // Restores the reference package, as the next refusal is compared with it byte for
            // byte.
            dir.Put("System/UltraSound.zip", goodPackage);
        } else {
            EXPECT_FALSE(in.message.empty()) << "run " << i;
            ASSERT_TRUE(dir.Get("System/UltraSound.zip") == goodPackage) << "run " << i << ": " << in.message;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path("System")))
            ASSERT_EQ(entry.path().filename(), "UltraSound.zip") << "run " << i;
    }
    log_quiet = false;
}

// ZIPs are outside input too: an entry read whole is its declared size with
// its declared CRC or it is refused, and an extraction leaves no file for an
// entry that failed, nothing outside its folder and no half-written file.
TEST(DamagedInputs, ZipEntriesAreWholeOrRefused) {
    Folder dir;
    // The members cover text, noise, a subfolder and an empty file, whose whole and correct
    // content is zero bytes.
    const std::string good = ZipOf({{"README.TXT", Sample(3000, 3)},
                                    {"DATA/NOISE.BIN", Pattern(4000, 4)},
                                    {"DATA/EMPTY.TXT", ""},
                                    {"DISK1.IMG", Sample(9000, 5)}});
    const std::string stored = ZipOf({{"A.TXT", Sample(2000, 6)}, {"B/C.TXT", Sample(500, 7)}}, 0);
    Tally tally{"ZIP"};
    Damage damage(0x21F00001);
    std::string out;
    for (uint32_t i = 0; i < kImportRuns * 2; ++i, ++tally.runs) {
        const std::string& zip = i % 3 == 2 ? stored : good;
        std::string bad;
        if (i & 1) {
            // The central directory and its end record close the file.
            const size_t head = zip.size() - std::min<size_t>(zip.size(), 220);
            bad = zip.substr(0, head) + damage.Apply(zip.substr(head), 220, 220);
        } else {
            bad = damage.Apply(zip, 64, zip.size());
        }
        // The archive is opened on the bytes of bad, which is declared earlier in the loop body
        // and so outlives it.
        ZipArchive archive;
        if (!archive.OpenMemory(bad.data(), bad.size())) continue;
        ++tally.accepted;
        // Collects the names of the entries that read completely. The files found on disk after
        // the extraction are judged against this set.
        std::set<std::string> whole;
        for (uint64_t e = 0; e < archive.EntryCount(); ++e) {
            ZipEntryInfo info;
            // An entry without usable information never gets into whole, so finding it extracted
            // later is a failure.
            if (!archive.EntryStat(e, info)) continue;
            // The 1 MiB limit is far above the largest member, 9000 bytes, yet keeps a damaged
            // size field from asking for a huge buffer.
            if (archive.ReadEntry(e, out, 1 << 20)) {
                ASSERT_EQ(out.size(), info.size) << "run " << i << " " << info.name;
                if (info.has_crc) {
                    ASSERT_EQ(uint32_t(crc32(0, U8(out), uInt(out.size()))), info.crc) << "run " << i;
                }
                whole.insert(info.name);
            }
            ASSERT_LE(out.size(), size_t(1) << 20) << "run " << i;
        }
        // Each run unpacks into its own folder, so files from one run can't be taken for those of
        // another.
        const std::string target = dir.Path("x" + std::to_string(i));
        // The return value is not looked at, because extracting only some entries is allowed. What
        // counts is what ends up on disk.
        archive.ExtractAll(target);
        std::error_code ec;
        // With the error code overload, a target that was never created gives an end iterator and
        // the loop is skipped instead of throwing.
        for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Links are checked first because is_regular_file follows them and would accept a link
            // to a file elsewhere.
            ASSERT_FALSE(it->is_symlink()) << "run " << i;
            if (!it->is_regular_file()) continue;
            // generic_string gives forward slashes, the form ZIP entry names use, such as
            // "DATA/NOISE.BIN".
            const std::string name = std::filesystem::relative(it->path(), target).generic_string();
            ASSERT_TRUE(whole.count(name)) << "run " << i << ": " << name << " was unpacked but does not read whole";
        }
        std::filesystem::remove_all(target, ec);
    }
}

// A damaged driver package never yields a driver that the driver test
// refuses, nor a stand-in.
TEST(DamagedInputs, GlidePackagesGiveARealDriverOrNone) {
    Folder dir;
    const std::string driver =
        "MZ" + Pattern(100, 1) + "DOS/4G dynamic link library" + Pattern(50, 2) + "glide2x" + Pattern(3000, 3);
    ASSERT_TRUE(IsVoodooGlideDriver(driver));
    const std::string standIn = "MZ" + Pattern(100, 4) + "DOS/4G dynamic link library glide2x" + Pattern(400, 5) +
                                "Cannot determine glide port";
    const std::string good =
        ZipOf({{"GLIDE2X.OVL", standIn}, {"DOS/voodoo.zip", ZipOf({{"GLIDE2X.OV_", pack_test::MakeSzdd(driver)}})}});
    {
        GlideImport import;
        dir.Put("pkg.zip", good);
        // Result 2 goes with a driver that was found; the loop below treats 0 and 1 as having
        // none.
        ASSERT_EQ(import.Import(dir.Path("pkg.zip")), 2) << import.errorMessage;
        ASSERT_EQ(import.driver, driver);
    }
    Tally tally{"Glide package"};
    Damage damage(0x61D3E001);
    for (uint32_t i = 0; i < kImportRuns * 2; ++i, ++tally.runs) {
        dir.Put("pkg.zip", damage.Apply(good, 64, good.size()));
        GlideImport import;
        const int result = import.Import(dir.Path("pkg.zip"));
        ASSERT_GE(result, 0);
        ASSERT_LE(result, 2);
        if (result == 2) {
            ++tally.accepted;
            EXPECT_TRUE(IsVoodooGlideDriver(import.driver)) << "run " << i;
            EXPECT_FALSE(IsGlideSubstituteDriver(U8(import.driver), import.driver.size())) << "run " << i;
        } else {
            // Without a driver the field must be empty, so a half-expanded or rejected one can't
            // be picked up, and at least one of the two messages must tell the user something.
            EXPECT_TRUE(import.driver.empty()) << "run " << i;
            EXPECT_FALSE(import.resultMessage.empty() && import.errorMessage.empty()) << "run " << i;
        }
    }
}
