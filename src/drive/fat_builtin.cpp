// DOS systems and the program's own DOS tools on a FAT16 tree: the FreeDOS
// files the build carries, an imported MS-DOS or UltraSound package (ZIP
// archives in memory, outside input), and the tools assembled from guest/.
#include <algorithm>
#include <cstring>

#include "drive/dos_short_names.h"
#include "drive/fat_image.h"
#include "drive/zip_archive.h"
#include "base/embedded_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "fat_builtin";

// Imported packages are outside input: no member may take more than this,
// and all the members of one package together no more than kMaxPackageTotal.
constexpr uint64_t kMaxPackageMember = 32ull * 1024 * 1024;
constexpr uint64_t kMaxPackageTotal = 128ull * 1024 * 1024;

// The FreeDOS files the build takes out of a FreeDOS boot floppy, under the
// paths they have on C:.
const char* const kFreeDosMembers[] = {"FREEDOS/BIN/COMMAND.COM", "FREEDOS/COPYING.TXT", "KERNEL.SYS"};

// Tools that go to C:\FREEDOS\BIN.
const char* const kFreeDosTools[] = {"KRVRUN.COM", "ZAZAVA.COM",  "KRVIPX.COM",   "KRVPAD.COM", "POWEROFF.COM",
                                     "NE2000.COM", "KRVGUS.COM",  "KRVMOUSE.COM", "KRVCD.SYS",  "KRVCDX.COM",
                                     "KRVXMS.SYS", "KRVKEYB.COM", "KRVEMM.SYS"};
// Our DOS commands, under the names FreeDOS gives its own in C:\FREEDOS\BIN.
const char* const kFreeDosCommands[] = {"MORE.COM",    "FIND.COM",     "SORT.COM", "CHOICE.COM", "ATTRIB.COM",
                                        "DELTREE.COM", "MOVE.COM",     "TREE.COM", "XCOPY.COM",  "MEM.COM",
                                        "LABEL.COM",   "COUNTRY.SYS",  "MODE.COM", "CHKDSK.COM", "SYS.COM",
                                        "FORMAT.COM",  "DISKCOPY.COM", "EDIT.COM", "EDIT.HLP",   "FDISK.COM"};
// Tools that go to C:\KORVANE beside an imported MS-DOS.
const char* const kMsDosTools[] = {"KRVRUN.COM", "ZAZAVA.COM",  "KRVIPX.COM", "POWEROFF.COM", "KRVIDLE.SYS",
                                   "KRVPAD.COM", "NE2000.COM",  "KRVGUS.COM", "KRVMOUSE.COM", "KRVCD.SYS",
                                   "KRVXMS.SYS", "KRVKEYB.COM", "DOSKEY.COM"};

// 0x10 marks a folder, 0x02 hides it.
uint8_t FolderAttributes(bool hide) { return static_cast<uint8_t>(0x10 | (hide ? 0x02 : 0)); }

// FreeDOS files sit under their own prefix among the embedded files, apart from the program's
// tools, which are looked up by bare name. Null when the build has no such file.
const EmbeddedFile* FreeDosMember(const std::string& path) { return FindEmbeddedFile(("freedos/" + path).c_str()); }

// The start-up lines load the card's packet driver as NE2000.COM: FreeDOS's
// own when the build carries it, else ours, which takes the same command line.
const EmbeddedFile* ToolFile(const char* name) {
    if (std::strcmp(name, "NE2000.COM") != 0) return FindEmbeddedFile(name);
    if (const EmbeddedFile* freedos = FreeDosMember("FREEDOS/BIN/NE2000.COM")) return freedos;
    // Only the source differs: the callers still store it under the name they asked for,
    // NE2000.COM.
    return FindEmbeddedFile("NE2PKT.COM");
}

bool AddEmbedded(FatImage& image, uint32_t folder, const char* name, const EmbeddedFile* file) {
    // A missing file makes the whole drive fail instead of leaving out a tool without notice.
    if (!file) {
        Log::Print("ERROR [%s:%d] %s is not part of this build", kModule, __LINE__, name);
        return false;
    }
    return image.AddMemoryFile(folder, name, file->data, file->size);
}

// Gives back the entry index of the folder. One that already exists keeps its contents and its own
// attributes; the attributes passed in apply only to a new one.
uint32_t EnsureFolder(FatImage& image, uint32_t parent, const std::string& name, uint8_t attributes) {
    const int32_t existing = image.FindChild(parent, name);
    if (existing >= 0 && image.entries[existing].isFolder) return static_cast<uint32_t>(existing);
    // A file that has the folder's name is taken out of the tree to make room.
    if (existing >= 0) image.Unlink(parent, static_cast<uint32_t>(existing));
    const uint32_t e = image.NewEntry(parent, name, true);
    image.entries[e].attributes = attributes;
    return e;
}

// Folders of a member path below `folder` ("A/B/FILE" makes A and A\B).
uint32_t EnsurePathFolders(FatImage& image, uint32_t folder, const std::string& path, std::string& leaf) {
    std::vector<std::string> parts;
    SplitString(path, '/', parts, false);
    leaf = parts.empty() ? std::string() : parts.back();
    // Stops before the last part, which is the file name. Written as i + 1 < size because size - 1
    // would wrap around for an empty list.
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder = EnsureFolder(image, folder, parts[i], 0x10);
    return folder;
}

// Reads package members within the caps; false with a logged reason.
bool ReadPackageMember(ZipArchive& zip, uint64_t index, const ZipEntryInfo& info, uint64_t& total, std::string& out) {
    // Checked on the declared size, before anything is unpacked. The member's own cap comes first,
    // which keeps the sum from overflowing. With 100 MiB read so far, a 30 MiB member is refused,
    // as 130 is over 128.
    if (info.size > kMaxPackageMember || total + info.size > kMaxPackageTotal) {
        Log::Print("ERROR [%s:%d] The package member %s is too large (at most %llu bytes a member, %llu in all)",
                   kModule, __LINE__, info.name.c_str(), static_cast<unsigned long long>(kMaxPackageMember),
                   static_cast<unsigned long long>(kMaxPackageTotal));
        return false;
    }
    // The cap is passed on to the unpacking as well, so it doesn't rest on the declared size
    // alone.
    if (!zip.ReadEntry(index, out, kMaxPackageMember)) {
        Log::Print("ERROR [%s:%d] Unable to unpack the package member %s", kModule, __LINE__, info.name.c_str());
        return false;
    }
    // Counts the bytes that really came out, over all members the caller reads with the same
    // total.
    total += out.size();
    return true;
}

void SetMemberTime(FatImage& image, uint32_t entry, int64_t mtime) {
    ToDosDateTime(mtime, image.entries[entry].date, image.entries[entry].time);
}

}  // namespace

// The names must be in upper case, since only the entry's name is converted. Just the link from
// the root goes; the entries stay in the list, so indexes held elsewhere keep their meaning.
void FatImage::RemoveRootNames(const std::vector<std::string>& names) {
    auto& root = entries[0].children;
    for (size_t i = 0; i < root.size();) {
        const uint32_t c = root[i];
        const std::string upper = ToUpperAscii(entries[c].name);
        if (std::find(names.begin(), names.end(), upper) != names.end()) {
            // One for the entry itself, plus what a folder holds.
            skippedCount += 1 + (entries[c].isFolder ? SubtreeCount(c) : 0);
            // i stays where it is, because the next child has moved into this place.
            root.erase(root.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

const char* const kNoBuiltInFreeDosText =
    "FreeDOS is not part of this build (it was built without the FreeDOS boot floppy), so no FreeDOS C: drive can "
    "be made";

// Looks only at the three FreeDOS files. AddFreeDos can still fail afterwards if one of the tools
// or commands is absent.
bool BuiltInFreeDosPresent() {
    for (const char* member : kFreeDosMembers)
        if (!FreeDosMember(member)) return false;
    return true;
}

bool FatImage::AddFreeDos(bool hideSystem, const std::vector<std::string>& reservedNames) {
    RemoveRootNames(reservedNames);
    // All members are checked before the first is added, so a build without FreeDOS adds nothing.
    // The reserved names are already gone from the root by then.
    for (const char* member : kFreeDosMembers) {
        if (!FreeDosMember(member)) {
            Log::Print("ERROR [%s:%d] FreeDOS is not part of this build (%s is missing)", kModule, __LINE__, member);
            return false;
        }
    }
    const uint32_t freedos = EnsureFolder(*this, 0, "FREEDOS", FolderAttributes(hideSystem));
    for (const char* member : kFreeDosMembers) {
        const EmbeddedFile* file = FreeDosMember(member);
        const std::string path = member;
        if (path == "KERNEL.SYS") {
            AddMemoryFile(0, "KERNEL.SYS", file->data, file->size);
            // Read-only, hidden and system. This relies on AddMemoryFile having just appended the
            // kernel's entry at the end of the list.
            if (hideSystem) entries.back().attributes = 0x07;
            continue;
        }
        std::string leaf;
        // Cuts off the 8 characters of "FREEDOS/", so FREEDOS/BIN/COMMAND.COM goes on as
        // BIN/COMMAND.COM below the folder made above. A new member needs that prefix unless it
        // gets its own case like KERNEL.SYS.
        const uint32_t folder = EnsurePathFolders(*this, freedos, path.substr(8), leaf);
        // A file already in the tree under this name gives way to the built-in one.
        const int32_t old = FindChild(folder, leaf);
        if (old >= 0) Unlink(folder, static_cast<uint32_t>(old));
        AddMemoryFile(folder, leaf, file->data, file->size);
    }
    // BIN came into being with COMMAND.COM in the loop above, so the tools have to come after it.
    const int32_t bin = FindChild(freedos, "BIN");
    if (bin < 0 || !entries[bin].isFolder) return false;
    for (const char* tool : kFreeDosTools)
        if (!AddEmbedded(*this, static_cast<uint32_t>(bin), tool, ToolFile(tool))) return false;
    for (const char* command : kFreeDosCommands)
        if (!AddEmbedded(*this, static_cast<uint32_t>(bin), command, FindEmbeddedFile(command))) return false;
    EnsureFolder(*this, 0, "TEMP", FolderAttributes(hideSystem));
    return true;
}

bool FatImage::AddMsDos(const void* archiveBytes, size_t archiveLength, bool hideSystem,
                        const std::vector<std::string>& reservedNames, const std::vector<std::string>& systemFiles,
                        bool addCdExtension) {
    RemoveRootNames(reservedNames);
    if (!archiveBytes || archiveLength == 0) return false;
    ZipArchive zip;
    if (!zip.OpenMemory(archiveBytes, archiveLength)) return false;
    const uint32_t dos = EnsureFolder(*this, 0, "DOS", FolderAttributes(hideSystem));
    uint64_t total = 0;
    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (!zip.EntryStat(i, info) || info.is_directory) continue;
        // Only members below C/ are taken, and the match is case-sensitive.
        if (info.name.compare(0, 2, "C/") != 0) continue;
        std::string rest = info.name.substr(2);
        uint32_t folder = 0;
        if (rest.compare(0, 4, "DOS/") == 0) {
            rest = rest.substr(4);
            folder = dos;
        }
        // C/IO.SYS goes to the root and C/DOS/EDIT.COM to the DOS folder. Anything deeper, such as
        // C/DOS/A/B.COM, is passed over.
        if (rest.empty() || rest.find('/') != std::string::npos) continue;
        std::string bytes;
        // One bad member ends the import; the files added before it stay in the tree.
        if (!ReadPackageMember(zip, i, info, total, bytes)) return false;
        // If two members have the same name, the later one replaces the earlier.
        const int32_t old = FindChild(folder, rest);
        if (old >= 0) Unlink(folder, static_cast<uint32_t>(old));
        AddMemoryFile(folder, rest, bytes.data(), bytes.size());
        const uint32_t e = static_cast<uint32_t>(entries.size() - 1);
        SetMemberTime(*this, e, info.mtime);
        if (folder == 0) {
            const std::string upper = ToUpperAscii(rest);
            // systemFiles must hold upper-case names. Those files become read-only, hidden and
            // system; other root files get the archive bit and are hidden only on request.
            if (std::find(systemFiles.begin(), systemFiles.end(), upper) != systemFiles.end())
                entries[e].attributes = 0x07;
            else
                entries[e].attributes = static_cast<uint8_t>(0x20 | (hideSystem ? 0x02 : 0));
        }
    }
    zip.Close();
    const uint32_t tools = EnsureFolder(*this, 0, "KORVANE", FolderAttributes(hideSystem));
    // The licence text is optional here, while a missing tool below is an error.
    if (const EmbeddedFile* copying = FreeDosMember("FREEDOS/COPYING.TXT"))
        AddMemoryFile(tools, "COPYING.TXT", copying->data, copying->size);
    for (const char* tool : kMsDosTools)
        if (!AddEmbedded(*this, tools, tool, ToolFile(tool))) return false;
    // Our CD-ROM extension only where the imported MS-DOS has no MSCDEX.
    if (addCdExtension && !AddEmbedded(*this, tools, "KRVCDX.COM", ToolFile("KRVCDX.COM"))) return false;
    EnsureFolder(*this, 0, "TEMP", FolderAttributes(hideSystem));
    // Set last, so a failed import leaves the earlier boot files in place.
    bootFiles = systemFiles;
    return true;
}

bool FatImage::AddUltraSound(const void* archiveBytes, size_t archiveLength) {
    // Done before the package is even looked at: an earlier ULTRASND tree is gone also when this
    // returns false.
    RemoveRootNames({"ULTRASND"});
    if (!archiveBytes || archiveLength == 0) return false;
    ZipArchive zip;
    if (!zip.OpenMemory(archiveBytes, archiveLength)) return false;
    const uint32_t root = EnsureFolder(*this, 0, "ULTRASND", 0x10);
    uint64_t total = 0;
    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo info;
        // Only a version.txt at the top of the package is left out; one in a subfolder is copied.
        if (!zip.EntryStat(i, info) || info.is_directory || info.name.empty() || info.name == "version.txt") continue;
        // Such a member is skipped and the import goes on, unlike one that is too large or can't
        // be unpacked.
        if (ZipArchive::IsUnsafeEntryName(info.name)) continue;
        std::string bytes;
        if (!ReadPackageMember(zip, i, info, total, bytes)) return false;
        std::string leaf;
        // Makes the folders on the way first, so the file's entry is the last in the list when its
        // time is set below.
        const uint32_t folder = EnsurePathFolders(*this, root, info.name, leaf);
        if (leaf.empty()) continue;
        const int32_t old = FindChild(folder, leaf);
        if (old >= 0) Unlink(folder, static_cast<uint32_t>(old));
        AddMemoryFile(folder, leaf, bytes.data(), bytes.size());
        SetMemberTime(*this, static_cast<uint32_t>(entries.size() - 1), info.mtime);
    }
    return true;
}
