// The front's side of the DOS software imports: where the packages live,
// what is imported (checked once, then cached until the next import or
// removal), and the import and removal calls the menus and dialogs make.

#include <cstdio>
#include <string>

#include "front/config.h"
#include "dos/import_packages.h"
#include "dos/msdos_import.h"
#include "dos/ultrasound_import.h"
#include "drive/glide_driver.h"
#include "front/emu.h"
#include "base/host_files.h"
#include "base/log.h"

namespace {

// Reports, installs and removes three optional packages in the settings folder: MS-DOS, UltraSound
// and Glide. A version call builds the package path, asks Known whether the cached name still
// holds for it, and otherwise checks the file and stores what it finds. A successful import and
// any removal attempt clear the matching known flag, so the next version call looks at the file
// again.
constexpr size_t kPathSize = 4096;

// Each cache also keeps the path it was made for, so a change of the
// settings folder is seen as well.
bool msdos_known = false;
// An empty name after a check means no usable package, so a missing or rejected file is cached too
// and is not opened again at each call.
std::string msdos_name, msdos_checked;
bool ultrasound_known = false;
std::string ultrasound_name, ultrasound_checked;
int ultrasound_patches = 0;
bool glide_known = false;
std::string glide_description, glide_checked;

// On a miss the path is marked as checked before anything was looked at, so the caller must refill
// its cached values at once: a second call with the same path returns true.
bool Known(bool& known, std::string& checked, const std::string& path) {
    if (known && checked == path) return true;
    known = true;
    checked = path;
    return false;
}

std::string PackagePath(const char* file) {
    const std::string folder = config_system_path;
    // Folder "/cfg" and file "GLIDE2X.OVL" give "/cfg/GLIDE2X.OVL"; a folder that ends in either
    // kind of slash, or an empty one, gets no separator.
    const char* slash = !folder.empty() && folder.back() != '/' && folder.back() != '\\' ? "/" : "";
    char path[kPathSize];
    const int n = std::snprintf(path, sizeof path, "%s%s%s", folder.c_str(), slash, file);
    // snprintf returns the length it needed, so 4096 or more means the path was cut. The empty
    // string then stands for "no path", which Exists and RemovePackage both turn down.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
    return path;
}

bool Exists(const std::string& path) {
    uint64_t size = 0;
    int64_t mtime = 0;
    return !path.empty() && GetFileInfo(path, size, mtime);
}

bool RemovePackage(const std::string& path, bool& known) {
    // Cleared even when the delete fails, so the next version call goes by what is really on disk.
    known = false;
    return !path.empty() && DeleteFileUtf8(path);
}

}  // namespace

std::string emu_dos_msdos_zip_path() { return PackagePath(kMsDosPackageName); }
std::string emu_dos_ultrasound_zip_path() { return PackagePath(kUltraSoundPackageName); }
std::string emu_dos_glide_path() { return PackagePath("GLIDE2X.OVL"); }

std::string emu_dos_msdos_version() {
    const std::string path = emu_dos_msdos_zip_path();
    if (!Known(msdos_known, msdos_checked, path)) {
        msdos_name.clear();
        if (Exists(path)) {
            ImportedMsDos record;
            std::string error;
            // A rejected package is logged once per check and not at every call, because the empty
            // name stays cached.
            if (CheckMsDosImport(path, record, error))
                msdos_name = record.name;
            else
                Log::Print("%s", error.c_str());
        }
    }
    return msdos_name;
}

std::string emu_dos_ultrasound_version() {
    const std::string path = emu_dos_ultrasound_zip_path();
    if (!Known(ultrasound_known, ultrasound_checked, path)) {
        ultrasound_name.clear();
        ultrasound_patches = 0;
        if (Exists(path)) {
            ImportedUltraSound record;
            std::string error;
            if (CheckUltraSoundImport(path, record, error)) {
                ultrasound_name = record.name;
                ultrasound_patches = record.patches;
            } else {
                Log::Print("%s", error.c_str());
            }
        }
    }
    return ultrasound_name;
}

int emu_dos_ultrasound_patches() {
    // Called for its side effect: it fills or confirms the cache, which sets the patch count
    // together with the name.
    emu_dos_ultrasound_version();
    return ultrasound_patches;
}

std::string emu_dos_glide_version() {
    const std::string path = emu_dos_glide_path();
    if (!Known(glide_known, glide_checked, path)) {
        glide_description.clear();
        std::string bytes, name;
        if (!path.empty() && LoadGlideDriver(path, bytes, &name)) glide_description = name;
    }
    return glide_description;
}

bool emu_dos_import_msdos(const char* path, std::string& message) {
    // Read before the package is written, because emu_harddisk_update_default needs the default
    // path as it was.
    const std::string former_default = emu_harddisk_default_path();
    message.clear();
    MakeDirectories(config_system_path);
    MsDosImport import;
    if (import.Open(path ? path : "")) import.Import(emu_dos_msdos_zip_path());
    // One test covers both steps: when Open fails, Import is skipped and the message comes from
    // the same object.
    if (import.result != kMsDosImportWritten) {
        message = import.message;
        return false;
    }
    msdos_known = false;
    message = import.name;
    // A machine booting the built-in FreeDOS disk as its default gets the
    // built-in MS-DOS disk in its place.
    emu_harddisk_update_default(former_default);
    return true;
}

bool emu_dos_import_ultrasound(const char* path, std::string& message) {
    message.clear();
    MakeDirectories(config_system_path);
    UltraSoundImport import;
    if (import.Open(path ? path : "")) {
        const std::string package = emu_dos_ultrasound_zip_path();
        // A folder goes through ImportFolder and install disks through Import; a source that
        // opened but holds neither is turned into a failure here, so that the caller gets a
        // message.
        if (!import.folderFiles.empty()) {
            import.ImportFolder(package);
        } else if (!import.names.empty()) {
            import.Import(package);
        } else {
            import.result = kUltraSoundImportUnreadable;
            import.message = "No files in the UltraSound install disks";
            Log::Print("UltraSound import: %s", import.message.c_str());
        }
    }
    if (import.result != kUltraSoundImportWritten) {
        message = import.message;
        return false;
    }
    ultrasound_known = false;
    message = import.resultMessage;
    return true;
}

bool emu_dos_import_glide(const char* path, std::string& message) {
    message.clear();
    MakeDirectories(config_system_path);
    GlideImport import;
    // The || keeps Store from running unless Import returned 2, so a refused source does not touch
    // the stored driver.
    if (import.Import(path ? path : "") != 2 || import.Store(emu_dos_glide_path()) != 2) {
        message = import.errorMessage;
        return false;
    }
    glide_known = false;
    message = import.resultMessage;
    return true;
}

bool emu_dos_remove_msdos() {
    // Has to be read while the package is still there, for the same reason as in
    // emu_dos_import_msdos.
    const std::string former_default = emu_harddisk_default_path();
    if (!RemovePackage(emu_dos_msdos_zip_path(), msdos_known)) return false;
    // The built-in MS-DOS disk as the machine's default is swapped for FreeDOS.
    emu_harddisk_update_default(former_default);
    return true;
}
bool emu_dos_remove_ultrasound() { return RemovePackage(emu_dos_ultrasound_zip_path(), ultrasound_known); }
bool emu_dos_remove_glide() { return RemovePackage(emu_dos_glide_path(), glide_known); }
