// The start-up lines load the card's packet driver as NE2000.COM from the
// tool folder of either DOS on C:; without FreeDOS's own in the build, it is
// ours, byte for byte.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>

#include "drive/fat_image.h"
#include "base/embedded_files.h"

namespace {

// An imported MS-DOS package in memory: one system file.
std::string TinyMsDosPackage() {
    static const char kCommand[] = "MS-DOS";
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
    zip_file_add(archive, "C/COMMAND.COM", zip_source_buffer(archive, kCommand, std::strlen(kCommand), 0), 0);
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

// The bytes of the memory file at `path` ('/' between folders), or "" when
// it is not there.
std::string FileAt(const FatImage& image, const std::string& path) {
    uint32_t folder = 0;
    std::string leaf;
    if (!image.FindPath(path, folder, leaf)) return "";
    const int32_t file = image.FindChild(folder, leaf);
    if (file < 0 || image.entries[file].dataIndex < 0) return "";
    return image.memoryData[image.entries[file].dataIndex];
}

TEST(PacketDriverFiles, NE2000ComIsOurDriverBesideEitherDos) {
    const EmbeddedFile* ours = FindEmbeddedFile("NE2PKT.COM");
    ASSERT_NE(ours, nullptr) << "NE2PKT.COM is not built into the program";
    ASSERT_EQ(FindEmbeddedFile("freedos/FREEDOS/BIN/NE2000.COM"), nullptr) << "FreeDOS's own driver would be used";
    const std::string want(reinterpret_cast<const char*>(ours->data), ours->size);

    FatImage freedos;
    ASSERT_TRUE(freedos.AddFreeDos(false, {}));
    EXPECT_TRUE(FileAt(freedos, "FREEDOS/BIN/NE2000.COM") == want);

    const std::string package = TinyMsDosPackage();
    ASSERT_FALSE(package.empty());
    FatImage msdos;
    ASSERT_TRUE(msdos.AddMsDos(package.data(), package.size(), false, {}, {"COMMAND.COM"}, false));
    EXPECT_TRUE(FileAt(msdos, "KORVANE/NE2000.COM") == want);
}

// The CD-ROM driver goes beside either DOS; our extension beside MS-DOS
// only when the import has no MSCDEX of its own (the AUTOEXEC.BAT then names
// ours).
TEST(PacketDriverFiles, CdRomDriverAndExtensionBesideEitherDos) {
    const EmbeddedFile* driver = FindEmbeddedFile("KRVCD.SYS");
    const EmbeddedFile* extension = FindEmbeddedFile("KRVCDX.COM");
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(extension, nullptr);
    const std::string wantDriver(reinterpret_cast<const char*>(driver->data), driver->size);
    const std::string wantExtension(reinterpret_cast<const char*>(extension->data), extension->size);

    FatImage freedos;
    ASSERT_TRUE(freedos.AddFreeDos(false, {}));
    EXPECT_TRUE(FileAt(freedos, "FREEDOS/BIN/KRVCD.SYS") == wantDriver);
    EXPECT_TRUE(FileAt(freedos, "FREEDOS/BIN/KRVCDX.COM") == wantExtension);

    const std::string package = TinyMsDosPackage();
    for (bool addExtension : {false, true}) {
        SCOPED_TRACE(addExtension);
        FatImage msdos;
        ASSERT_TRUE(msdos.AddMsDos(package.data(), package.size(), false, {}, {"COMMAND.COM"}, addExtension));
        EXPECT_TRUE(FileAt(msdos, "KORVANE/KRVCD.SYS") == wantDriver);
        EXPECT_EQ(FileAt(msdos, "KORVANE/KRVCDX.COM") == wantExtension, addExtension);
    }
}

}  // namespace
