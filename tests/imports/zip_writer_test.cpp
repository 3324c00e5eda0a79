// The in-memory ZIP writer of the import packages, read back by Python's
// zipfile: big packages are deflated on several threads, small ones on the
// caller's, and either way every entry keeps its order, method, time and
// bytes (zipfile checks each entry's CRC-32 as it reads it).
#include <zlib.h>

#include "drive/zip_writer.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

TEST(ZipWriter, EntriesReadBackInOrderWithTheirMethodTimeAndBytes) {
    disk_test::PinTimeZone();
    Folder dir;
    // 1994-05-31 06:22:00 UTC: ZIP times have two-second steps.
    constexpr int64_t kTime = 770365320;
    struct Case {
        const char* label;
        size_t entries, size;
    } cases[] = {
        {"small, packed on the caller's thread", 5, 3000},
        {"large, packed side by side", 40, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<std::string, std::string>> files;
        std::string want;
        ZipWriter zip;
        ASSERT_TRUE(zip.Start());
        for (size_t i = 0; i < c.entries; ++i) {
            const std::string name = FormatString("C/DIR%zu/FILE%02zu.DAT", i % 3, i);
            // Text that packs beside noise that doesn't, and an empty entry.
            std::string data = i == 1 ? std::string() : Pattern(c.size / 2, uint32_t(i)) + std::string(c.size / 2, 'x');
            const int level = i % 4 == 0 ? 0 : 6;
            ASSERT_TRUE(zip.Add(name, data.data(), data.size(), level, kTime + int64_t(i) * 2));
            want += FormatString("%s %d %08X %zu %d\n", name.c_str(), level ? 8 : 0, Crc(data), data.size(),
                                 int(i * 2 % 60));
        }
        std::string bytes;
        ASSERT_TRUE(zip.Finish(bytes));
        dir.Put("out.zip", bytes);
        std::string out;
        ASSERT_EQ(Shell("python3 -c 'import sys, zipfile, zlib\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist(): print(i.filename, i.compress_type, \"%08X\" % zlib.crc32(z.read(i)), "
                        "i.file_size, i.date_time[5])' " +
                            dir.Path("out.zip"),
                        &out),
                  0)
            << out;
        EXPECT_EQ(out, want);
    }
}
