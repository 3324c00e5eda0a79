// A game's C: tree: its folder below its DOS folder, the database's renames
// and patches of known releases, and the removal of substitute Glide
// drivers that would keep a game from the emulated Voodoo.

#include <string>
#include <vector>

#include "drive/fat_image.h"
#include "drive/glide_driver.h"
#include "base/string_util.h"

namespace {

// Empty pieces are dropped here, so a leading, trailing or doubled separator adds no part: "/a//b"
// split at '/' leaves a and b.
void SplitParts(const std::string& text, char separator, std::vector<std::string>& parts) {
    SplitString(text, separator, parts, false);
    std::vector<std::string> kept;
    for (std::string& p : parts)
        if (!p.empty()) kept.push_back(std::move(p));
    parts.swap(kept);
}

}  // namespace

// Starts the tree over, so even a false return leaves the former tree gone. Short names, order and
// pruning aren't done here: FinishTree has to run once the renames, patches and removals are
// through.
bool FatImage::AddGameFolder(const std::string& hostFolder, const std::string& dosFolder) {
    currentOrigin = 2;
    // Clear stamps the new root with currentOrigin, so the origin is set first.
    Clear();
    if (hostFolder.empty()) return false;
    std::vector<std::string> parts;
    SplitParts(dosFolder, '\\', parts);
    uint32_t folder = 0;
    // Each part becomes a child of the one before: \GAMES\DOOM makes entry 1 under the root and
    // entry 2 under it. With no parts the game lands in the root itself.
    for (const std::string& part : parts) folder = NewEntry(folder, part, true);
    gameFolder = folder;
    // This folder was made under origin 2 like its parents; from here down everything counts as
    // origin 1.
    entries[gameFolder].origin = 1;
    currentOrigin = 1;
    if (!AddHostTree(StripTrailingSeparators(hostFolder), gameFolder, 0)) return false;
    // Collected first, because Unlink erases from the child list this loop walks. Subfolders
    // aren't searched.
    std::vector<uint32_t> descriptors;
    for (uint32_t c : entries[gameFolder].children)
        if (!entries[c].isFolder && entries[c].name.size() >= 5 && EndsWithNoCase(entries[c].name, ".krvx"))
            descriptors.push_back(c);
    for (uint32_t c : descriptors) Unlink(gameFolder, c);
    return true;
}

// Renames run in list order, each on the tree the ones before it left. One whose source is missing
// or of the wrong kind is skipped, and the result is true even then.
bool FatImage::ApplyRenames(const std::vector<DatabaseRename>& renames) {
    for (const DatabaseRename& rename : renames) {
        std::vector<std::string> from;
        SplitParts(rename.from, '/', from);
        if (from.empty()) continue;
        // The parent trails the source by one step, since Unlink needs both.
        uint32_t parent = gameFolder, source = gameFolder;
        std::string former;
        bool found = true;
        for (const std::string& part : from) {
            const int32_t child = FindChild(source, part);
            if (child < 0) {
                found = false;
                break;
            }
            parent = source;
            source = uint32_t(child);
            const FatEntry& e = entries[source];
            // Builds the source's place on the host, relative to the game folder. An entry moved
            // earlier restarts the path: if OLD/X now sits at NEW/X, then NEW/X/Y gives OLD/X/Y.
            former = !e.formerPath.empty() ? e.formerPath : former.empty() ? e.name : former + "/" + e.name;
        }
        if (!found || source == gameFolder) continue;

        std::string destination = rename.to, newName;
        // A file's target is split at its last slash: data/b.dat means folder data and name b.dat,
        // while a bare b.dat goes to the game folder.
        if (rename.isFile) {
            const size_t slash = rename.to.rfind('/');
            destination = slash == std::string::npos ? std::string() : rename.to.substr(0, slash);
            newName = slash == std::string::npos ? rename.to : rename.to.substr(slash + 1);
            if (entries[source].isFolder || newName.empty()) continue;
        } else if (!entries[source].isFolder) {
            continue;
        }
        uint32_t target = gameFolder;
        if (!destination.empty()) {
            std::vector<std::string> steps;
            SplitString(destination, '/', steps, true);
            for (const std::string& step : steps) {
                const int32_t child = FindChild(target, step);
                if (child >= 0 && entries[child].isFolder) {
                    target = uint32_t(child);
                    continue;
                }
                if (child >= 0) Unlink(target, uint32_t(child));
                target = NewEntry(target, step, true);
            }
        }
        // Also reached when only the case differs, as FindChild ignores case. Going on would merge
        // the folder into itself.
        if (target == source) continue;
        // Unlinked before the lookup below, so a file that changes only its case doesn't find
        // itself as the one to replace.
        Unlink(parent, source);
        if (rename.isFile) {
            const int32_t existing = FindChild(target, newName);
            if (existing >= 0) Unlink(target, uint32_t(existing));
            // The first former path is kept through later renames, because ListPaths reports it as
            // the host path.
            if (entries[source].formerPath.empty()) entries[source].formerPath = former;
            entries[source].name = newName;
            entries[target].children.push_back(source);
        } else {
            // A folder rename is a merge: the children move over one by one, replacing those of
            // the same name, and the target's other children stay.
            const std::vector<uint32_t> moved = entries[source].children;
            for (uint32_t child : moved) {
                const int32_t existing = FindChild(target, entries[child].name);
                if (existing >= 0) Unlink(target, uint32_t(existing));
                if (entries[child].formerPath.empty()) entries[child].formerPath = former + "/" + entries[child].name;
                entries[target].children.push_back(child);
            }
            entries[source].children.clear();
        }
    }
    return true;
}

// Changes bytes in a memory copy and leaves the host file alone. The lengths must match, so the
// entry's size stays right, and nothing changes unless the expected bytes are found at the offset.
bool FatImage::PatchFile(const std::string& path, uint64_t offset, const std::string& expected,
                         const std::string& replacement) {
    uint32_t folder = 0;
    std::string leaf;
    if (!FindPath(path, folder, leaf)) return false;
    const int32_t entry = FindChild(folder, leaf);
    if (entry < 0 || entries[entry].isFolder) return false;
    const uint64_t n = expected.size();
    // The size is compared with n before the subtraction, which would wrap otherwise. A 10-byte
    // file and a 4-byte patch allow offsets up to 6.
    if (n != replacement.size() || entries[entry].size < n || offset > entries[entry].size - n) return false;
    std::string data;
    if (!ReadEntryData(uint32_t(entry), data) || data.size() < offset + n) return false;
    if (data.compare(size_t(offset), size_t(n), expected) != 0) return false;
    data.replace(size_t(offset), size_t(n), replacement);
    memoryData.push_back(std::move(data));
    // Reads prefer dataIndex to the host file, so a second patch of the same file builds on this
    // one.
    entries[entry].dataIndex = int32_t(memoryData.size() - 1);
    entries[entry].hostPath.clear();
    return true;
}

// Walks the whole tree from the root with its own stack. A file goes only if its name matches and
// its bytes are recognised; one that can't be read stays.
void FatImage::RemoveGlideSubstitutes() {
    std::vector<uint32_t> folders{0};
    while (!folders.empty()) {
        const uint32_t folder = folders.back();
        folders.pop_back();
        std::vector<uint32_t> substitutes;
        for (uint32_t c : entries[folder].children) {
            if (entries[c].isFolder) {
                folders.push_back(c);
                continue;
            }
            if (ToUpperAscii(entries[c].name) != "GLIDE2X.OVL") continue;
            std::string data;
            if (ReadEntryData(c, data) &&
                IsGlideSubstituteDriver(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
                substitutes.push_back(c);
        }
        for (uint32_t c : substitutes) Unlink(folder, c);
    }
}
