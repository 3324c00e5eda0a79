#include "drive/save_folders.h"

#include <unistd.h>

#include <vector>

#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// The process of a running copy that has a disk open in `folder` or in one
// of its machine folders; 0 when none has. This process counts too: its
// open journal would be moved away under its feet.
uint64_t FolderInUseBy(const std::string& folder) {
    std::vector<std::string> candidates{folder}, folders, files;
    if (ListDirectory(folder, folders, files))
        for (const std::string& name : folders) candidates.push_back(JoinPath(folder, name));
    for (const std::string& candidate : candidates) {
        const std::string lock = JoinPath(JoinPath(candidate, "Disk"), "Lock");
        const uint64_t owner = LockFileOwner(lock.c_str());
        if (owner != 0 && (owner == uint64_t(::getpid()) || IsLockFileHeld(lock))) return owner;
    }
    return 0;
}

}  // namespace

std::string AdoptSaveFolder(const std::string& old_folder, const std::string& new_folder) {
    if (old_folder == new_folder || !IsDirectory(old_folder) || IsLink(old_folder)) return new_folder;
    if (PathExists(new_folder)) {
        Log::Print("Two save folders for one game: %s is used, %s is left as it was", new_folder.c_str(),
                   old_folder.c_str());
        return new_folder;
    }
    if (const uint64_t owner = FolderInUseBy(old_folder)) {
        Log::Print("The save folder %s is in use by process %llu: it keeps its name until the next open",
                   old_folder.c_str(), (unsigned long long)owner);
        return old_folder;
    }
    if (!MoveFileNoReplace(old_folder, new_folder)) {
        Log::Print("Unable to move the save folder %s to %s: it keeps its name until the next open", old_folder.c_str(),
                   new_folder.c_str());
        return old_folder;
    }
    Log::Print("Moved the save folder %s to %s", old_folder.c_str(), new_folder.c_str());
    return new_folder;
}
