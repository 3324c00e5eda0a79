// The front's package paths, cached descriptions, imports and removals of
// the DOS software the user brings.
#include "common/msdos_set.h"
#include "common/pack_writers.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "base/host_files.h"

namespace {

// Runs the DOS import calls on small files made on the spot: sources lie under dir_, installed
// packages in the System folder under root_. Apart from the path check, each test puts a package
// in place, by import or by hand, compares its version text, then removes it and expects the text
// to be empty.
class DosImportsTest : public SettingsTest {
protected:
    // The path needs a slash, since without one the whole path would be made as a folder. A failed
    // write ends only this helper, and the calling test runs on.
    void Put(const std::string& path, const std::string& data) {
        MakeDirectories(path.substr(0, path.rfind('/')));
        ASSERT_TRUE(WriteFileAtomic(path, data.data(), data.size()));
    }
};

std::string Driver() {
    std::string d = "MZ" + std::string(100, 'x') + "DOS/4G dynamic link library glide2x" + std::string(300, 'y');
    // Forging comes last because a later change to the string would move its checksum away from
    // the given value.
    pack_test::ForgeCrc32(d, 0xD62F0CC3);
    return d;
}

TEST_F(DosImportsTest, PathsLiveInTheSystemFolder) {
    EXPECT_EQ(emu_dos_msdos_zip_path(), root_ + "System/MS-DOS.zip");
    EXPECT_EQ(emu_dos_ultrasound_zip_path(), root_ + "System/UltraSound.zip");
    EXPECT_EQ(emu_dos_glide_path(), root_ + "System/GLIDE2X.OVL");
    EXPECT_EQ(emu_dos_msdos_version(), "");
    EXPECT_EQ(emu_dos_ultrasound_version(), "");
    EXPECT_EQ(emu_dos_glide_version(), "");
}

TEST_F(DosImportsTest, GlideImportAndRemoval) {
    Put(dir_ + "/pkg/GLIDE2X.OVL", Driver());
    std::string message;
    ASSERT_TRUE(emu_dos_import_glide((dir_ + "/pkg").c_str(), message)) << message;
    EXPECT_EQ(message, "Driver 2.46 (3dfx Voodoo Graphics July 1998) imported");
    EXPECT_EQ(emu_dos_glide_version(), "Driver 2.46 (3dfx Voodoo Graphics July 1998)");

    // The description is cached: a file changed behind the front's back is
    // seen only after the next import or removal.
    Put(emu_dos_glide_path(), "not a driver");
    EXPECT_EQ(emu_dos_glide_version(), "Driver 2.46 (3dfx Voodoo Graphics July 1998)");
    // Removal succeeds although the file no longer holds a driver, and it drops the cached text
    // along with the file.
    EXPECT_TRUE(emu_dos_remove_glide());
    EXPECT_EQ(emu_dos_glide_version(), "");
    EXPECT_FALSE(emu_dos_remove_glide());  // nothing left to remove

    EXPECT_FALSE(emu_dos_import_glide((dir_ + "/none").c_str(), message));
    EXPECT_EQ(message, "Unable to read " + dir_ + "/none");
}

TEST_F(DosImportsTest, UltraSoundFolderAndFailures) {
    Put(dir_ + "/GUS/ULTRASND.INI", "[UltraSound]\r\n");
    Put(dir_ + "/GUS/MIDI/ACPIANO.PAT", "GF1PATCH110");
    Put(dir_ + "/GUS/MIDI/STEEL.PAT", "GF1PATCH110");
    std::string message;
    ASSERT_TRUE(emu_dos_import_ultrasound((dir_ + "/GUS").c_str(), message)) << message;
    EXPECT_EQ(message, "Gravis UltraSound software imported, 2 patches");
    EXPECT_EQ(emu_dos_ultrasound_version(), "Gravis UltraSound");
    // Three files were imported, but ULTRASND.INI is not a patch, so the count is 2.
    EXPECT_EQ(emu_dos_ultrasound_patches(), 2);

    MakeDirectories(dir_ + "/empty");
    EXPECT_FALSE(emu_dos_import_ultrasound((dir_ + "/empty").c_str(), message));
    EXPECT_EQ(message, "No files in the UltraSound install disks");
    EXPECT_EQ(emu_dos_ultrasound_version(), "Gravis UltraSound");  // the failed import kept the package

    EXPECT_TRUE(emu_dos_remove_ultrasound());
    EXPECT_EQ(emu_dos_ultrasound_version(), "");
    EXPECT_EQ(emu_dos_ultrasound_patches(), 0);
}

TEST_F(DosImportsTest, MsDosVersionFromThePackage) {
    std::string message;
    EXPECT_FALSE(emu_dos_import_msdos((dir_ + "/nowhere.txt").c_str(), message));
    EXPECT_EQ(message, "Not a folder, a ZIP or a disk image: nowhere.txt");

    // A package as the importer writes it.
    std::string package;
    msdos_set::MinimalPackage(package);
    // A fatal failure inside the helper returns only from the helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    // Asking before the package exists gives an empty answer for the first folder, so the later
    // 6.22 shows that this answer is not carried over to the new one.
    EXPECT_EQ(emu_dos_msdos_version(), "");
    // Another settings folder is checked afresh.
    const std::string other = dir_ + "/other/";
    Put(other + "System/MS-DOS.zip", package);
    config_init_paths_at(other.c_str());
    EXPECT_EQ(emu_dos_msdos_version(), "MS-DOS 6.22");
    EXPECT_TRUE(emu_dos_remove_msdos());
    EXPECT_EQ(emu_dos_msdos_version(), "");
}

}  // namespace
