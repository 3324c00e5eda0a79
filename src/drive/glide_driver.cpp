/*
 * Recognises 3dfx GLIDE2X.OVL drivers by text inside them, finds one in a folder, ZIP or single
 * file, and works out where a guest program lives on drive C. Import clears the state, then Search
 * and SearchZip walk folders and nested archives and hand candidates to Inspect, which fills the
 * shared driver and substituteSeen fields. Store writes what Import left in driver, so Import has
 * to run first. The path helpers at the end turn a program command into a disk path, next to which
 * HasGameGlideDriver looks for a driver.
 */
#include "drive/glide_driver.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/fat_image.h"
#include "drive/ms_compress.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/string_util.h"

// The length test comes before the search, so a null pointer or a buffer shorter than the 27
// characters of text gives false. The terminating zero is left out of the comparison.
bool IsGlideSubstituteDriver(const uint8_t* bytes, size_t length) {
    static const char kText[] = "Cannot determine glide port";
    const size_t n = sizeof kText - 1;
    if (!bytes || length < n) return false;
    return std::search(bytes, bytes + length, kText, kText + n) != bytes + length;
}

namespace {

// The bytes may hold zeros: find works on the string's stored size, so text after a zero is still
// found.
bool Contains(const std::string& bytes, const char* text) { return bytes.find(text) != std::string::npos; }

// On failure bytes keeps its former contents, so callers must not use it then.
bool ReadCandidate(const std::string& path, std::string& bytes) {
    std::vector<uint8_t> raw;
    if (!ReadFileBytes(path, GlideImport::kMaxFile, raw)) return false;
    bytes.assign(raw.begin(), raw.end());
    return true;
}

}  // namespace

bool IsVoodooGlideDriver(const std::string& bytes) {
    return bytes.size() > 64 && bytes.compare(0, 2, "MZ") == 0 && Contains(bytes, "DOS/4G dynamic link library") &&
           Contains(bytes, "glide2x") && !Contains(bytes, "Cannot determine glide port");
}

// Gives eight upper-case hex digits, padded with zeros: "123456789" becomes CBF43926 and an empty
// text 00000000.
std::string FormatCrc32(const std::string& text) {
    return FormatString("%08X", static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                            static_cast<uInt>(text.size()))));
}

// Only picks a display name. An unlisted checksum still gets a general name, so it doesn't mean
// the driver was refused.
std::string IdentifyGlideDriver(const std::string& bytes) {
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    switch (crc) {
        case 0xB2268E40: return "Driver 2.43 (Orchid Righteous 3D 3.00.00)";
        case 0xD62F0CC3: return "Driver 2.46 (3dfx Voodoo Graphics July 1998)";
        case 0xA85E0BE1: return "Driver 2.48 (3dfx Voodoo Graphics 3.01.00)";
        default: return "3dfx Voodoo driver";
    }
}

bool LoadGlideDriver(const std::string& path, std::string& bytes, std::string* name) {
    if (ReadCandidate(path, bytes) && IsVoodooGlideDriver(bytes)) {
        if (name) *name = IdentifyGlideDriver(bytes);
        return true;
    }
    // A file that was read but rejected would otherwise stay in bytes. The name is left untouched
    // on failure.
    bytes.clear();
    return false;
}

// A packed file is expanded first, limited to kMaxFile, and ignored if that fails. The first
// accepted driver is kept; later ones don't replace it.
void GlideImport::Inspect(const std::string& upperName, const std::string& bytes) {
    std::string expanded;
    const std::string* candidate = &bytes;
    if (upperName == "GLIDE2X.OV_") {
        if (!ExpandSzdd(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kMaxFile, expanded)) return;
        candidate = &expanded;
    }
    if (Contains(*candidate, "Cannot determine glide port")) {
        substituteSeen = true;
        return;
    }
    if (driver.empty() && IsVoodooGlideDriver(*candidate)) driver = *candidate;
}

// True means the archive could be opened, not that a driver was found; that shows in driver.
bool GlideImport::SearchZip(const std::string& bytes, int depth) {
    ZipArchive zip;
    if (bytes.empty() || !zip.OpenMemory(bytes.data(), bytes.size())) return false;
    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count && driver.empty(); ++i) {
        ZipEntryInfo info;
        // The listed size skips large entries before any unpacking, and ReadEntry gets the same
        // limit again.
        if (!zip.EntryStat(i, info) || info.is_directory || info.size > kMaxFile) continue;
        const std::string upper = ToUpperAscii(FileNameOf(info.name));
        const bool isZip = EndsWithNoCase(upper, ".ZIP");
        if (!isZip && upper != "GLIDE2X.OVL" && upper != "GLIDE2X.OV_") continue;
        // Folder levels and nested archives share one depth count. A ZIP in a folder at kMaxDepth
        // is still opened, but ZIPs inside it are skipped.
        if (isZip && depth >= kMaxDepth) continue;
        std::string data;
        if (!zip.ReadEntry(i, data, kMaxFile)) continue;
        if (isZip)
            SearchZip(data, depth + 1);
        else
            Inspect(upper, data);
    }
    return true;
}

bool GlideImport::Search(const std::string& folder, int depth) {
    std::vector<std::string> folders, files;
    if (!ListDirectory(folder, folders, files)) return false;
    // Sorting makes the choice independent of the order the host lists names in, as the first
    // driver found wins. Files of a folder come before its subfolders.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        if (!driver.empty()) break;
        if (f.empty() || f[0] == '.') continue;
        const std::string upper = ToUpperAscii(f);
        const bool isZip = EndsWithNoCase(upper, ".ZIP");
        if (!isZip && upper != "GLIDE2X.OVL" && upper != "GLIDE2X.OV_") continue;
        std::string bytes;
        if (!ReadCandidate(JoinPath(folder, f), bytes)) continue;
        if (isZip)
            SearchZip(bytes, depth);
        else
            Inspect(upper, bytes);
    }
    if (depth < kMaxDepth)
        for (const std::string& sub : folders) {
            if (!driver.empty()) break;
            if (sub.empty() || sub[0] == '.') continue;
            Search(JoinPath(folder, sub), depth + 1);
        }
    return true;
}

// Returns 0 when the input can't be read, 1 when no driver was found and 2 when driver holds one
// ready for Store.
int GlideImport::Import(const std::string& input) {
    driver.clear();
    substituteSeen = false;
    resultMessage.clear();
    errorMessage.clear();
    const std::string upper = ToUpperAscii(FileNameOf(input));
    std::vector<std::string> folders, files;
    if (IsDirectory(input) && ListDirectory(input, folders, files)) {
        Search(input, 0);
    } else {
        std::string bytes;
        if (!ReadCandidate(input, bytes)) {
            errorMessage = "Unable to read " + input;
            return 0;
        }
        // A file chosen directly is judged by content under any name; only GLIDE2X.OV_ keeps its
        // own, because Inspect expands by name.
        if (EndsWithNoCase(upper, ".zip"))
            SearchZip(bytes, 0);
        else
            Inspect(upper == "GLIDE2X.OV_" ? upper : "GLIDE2X.OVL", bytes);
    }
    if (!driver.empty()) return 2;
    errorMessage = substituteSeen
                       ? "Only a stand-in GLIDE2X.OVL was found, it doesn't drive a Voodoo card"
                       : "No GLIDE2X.OVL found: choose the 3dfx DOS driver package, its ZIP or the GLIDE2X.OVL file";
    return 1;
}

// Returns 2 on success and 0 on failure, matching Import's codes. With an empty driver nothing is
// written.
int GlideImport::Store(const std::string& destination) {
    if (driver.empty() || !WriteFileAtomic(destination, driver.data(), driver.size())) {
        errorMessage = "Unable to write " + destination;
        return 0;
    }
    resultMessage = IdentifyGlideDriver(driver) + " imported";
    return 2;
}

// "GAME/./BIN/../GO.EXE" becomes "GAME/GO.EXE". "A/../../B" gives an empty string, as does a path
// without any named part, so callers can't tell these apart.
std::string NormalizeRelativePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the start would leave the disk.
            if (parts.empty()) return std::string();
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

namespace {

// Cuts at the first space to drop arguments: "BIN\GO.EXE -x" becomes "BIN/GO.EXE".
std::string ProgramPathText(const std::string& program) {
    std::string p = program.substr(0, program.find(' '));
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

}  // namespace

// False means another drive letter. "C:\GAMES\GO.EXE" gives "GAMES/GO.EXE", while "GO.EXE" with
// game folder "GAMES" gives the same through the join. True can still come with an empty path when
// ".." climbs above the root.
bool ResolveProgramOnC(const std::string& gameFolder, const std::string& program, std::string& path) {
    const std::string p = ProgramPathText(program);
    path.clear();
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        if (p[0] != 'C' && p[0] != 'c') return false;
        path = NormalizeRelativePath(p.substr(2));
        return true;
    }
    std::string folder = gameFolder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    path = NormalizeRelativePath(folder + "/" + p);
    return true;
}

std::string ProgramFileName(const std::string& program) {
    const std::string p = ProgramPathText(program);
    const size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

bool HasGameGlideDriver(FatImage& image, const std::string& programPath) {
    const size_t cut = programPath.find_last_of('/');
    const std::string beside =
        cut == std::string::npos ? "GLIDE2X.OVL" : programPath.substr(0, cut + 1) + "GLIDE2X.OVL";
    std::string bytes;
    if (image.ReadFile(beside, bytes) && IsVoodooGlideDriver(bytes)) return true;
    bytes.clear();
    return image.ReadFile("GLIDE2X.OVL", bytes) && IsVoodooGlideDriver(bytes);
}
