// Imported packages are outside input: C: takes none of their members over
// 32 MiB unpacked, nor more than 128 MiB of them in all, so a small ZIP that
// unpacks to gigabytes cannot fill the memory C: is built in.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "drive/fat_image.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

// A ZIP in memory whose members are `sizes` bytes of zeros each, named
// `prefix` + a number; the members share one buffer, so even large ones
// cost only their compressed size.
std::string ZeroPackage(const std::string& prefix, const std::vector<size_t>& sizes) {
    static const std::string zeros(40 * kMiB, '\0');
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
    for (size_t i = 0; i < sizes.size(); ++i) {
        zip_source_t* member = zip_source_buffer(archive, zeros.data(), sizes[i], 0);
        zip_file_add(archive, (prefix + "M" + std::to_string(i) + ".DAT").c_str(), member, 0);
    }
    zip_close(archive);
    std::string bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(st.size);
        zip_source_read(out, bytes.data(), st.size);
        zip_source_close(out);
    }
    zip_source_free(out);
    return bytes;
}

TEST(ImportedPackages, MembersAndTotalsAreCapped) {
    const struct {
        const char* label;
        std::vector<size_t> sizes;
        bool accepted;
    } cases[] = {
        {"small members", {1024, 64 * 1024}, true},
        {"a member of exactly 32 MiB", {32 * kMiB}, true},
        {"a member over 32 MiB", {32 * kMiB + 1}, false},
        {"over 128 MiB in all", {30 * kMiB, 30 * kMiB, 30 * kMiB, 30 * kMiB, 30 * kMiB}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string ultrasound = ZeroPackage("", c.sizes);
        ASSERT_FALSE(ultrasound.empty());
        FatImage gus;
        EXPECT_EQ(gus.AddUltraSound(ultrasound.data(), ultrasound.size()), c.accepted);

        const std::string msdos = ZeroPackage("C/DOS/", c.sizes);
        ASSERT_FALSE(msdos.empty());
        FatImage dos;
        EXPECT_EQ(dos.AddMsDos(msdos.data(), msdos.size(), false, {}, {}, false), c.accepted);
    }
}

}  // namespace
