/*
 * Puts together a bootable DOS hard disk image in memory and writes it out as a last step.
 * CreateBuiltInDisk checks what is available and turns a failure into a text for the user, and
 * BuildBuiltInDosDisk adds the system, the start-up files, the label and the boot sector to a
 * FatImage.
 */
#include "dos/builtin_disk.h"

#include "dos/dos_startup.h"
#include "drive/fat_image.h"
#include "base/embedded_files.h"
#include "base/log.h"

namespace {
const char* const kModule = "builtin_disk";
}  // namespace

const uint8_t* FreeDosBootSector() {
    const EmbeddedFile* f = FindEmbeddedFile("FDBOOT.BIN");
    // A file of any other size counts as absent.
    return f && f->size == 512 ? f->data : nullptr;
}

// The path is used only by WriteImage at the end, so a failure before that leaves an existing
// image as it was.
bool BuildBuiltInDosDisk(const std::string& path, int kind, const ImportedMsDos* msdos, const char* layout,
                         bool replace) {
    FatImage image;
    const bool isMsDos = kind == kBuiltInDiskMsDos;
    if (isMsDos) {
        if (!msdos) return false;
        if (!image.AddMsDos(msdos->package.data(), msdos->package.size(), false, {}, msdos->systemFiles,
                            !msdos->hasMscdex))
            return false;
    } else {
        if (!image.AddFreeDos(false, {})) return false;
    }
    if (!image.AddFileData("CONFIG.SYS", MakeBuiltInConfigSys(kind, msdos), 0x20) ||
        !image.AddFileData("AUTOEXEC.BAT", MakeBuiltInAutoexecBat(kind, msdos, layout), 0x20))
        return false;
    image.SetVolumeLabel(isMsDos ? "MS-DOS" : "KORVANE");
    image.bootTemplate = isMsDos ? msdos->bootSector : FreeDosBootSector();
    if (!image.bootTemplate) {
        Log::Print("ERROR [%s:%d] The FreeDOS boot sector is not part of this build", kModule, __LINE__);
        return false;
    }
    image.FinishTree();
    return image.WriteImage(path, kBuiltInDiskBytes, replace);
}

bool CreateBuiltInDisk(const std::string& path, int kind, const std::string& msdosPackagePath, const char* layout,
                       bool replace, std::string& error) {
    error.clear();
    if (kind == kBuiltInDiskMsDos) {
        // Reading an MS-DOS import package is the importer's; this build has
        // none, so every package counts as not imported.
        (void)msdosPackagePath;
        error = "MS-DOS isn't imported";
        return false;
    }
    // Checked ahead of the build so that the user gets this reason and not the general one below.
    if (!BuiltInFreeDosPresent()) {
        error = kNoBuiltInFreeDosText;
        return false;
    }
    if (!BuildBuiltInDosDisk(path, kind, nullptr, layout, replace)) {
        error = "Unable to make " + path;
        return false;
    }
    return true;
}
