#include "drive/glide_driver.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/ms_compress.h"
#include "drive/zip_archive.h"
#include "host_files.h"
#include "string_util.h"

bool IsGlideSubstituteDriver(const uint8_t* bytes, size_t length) {
    static const char kText[] = "Cannot determine glide port";
    const size_t n = sizeof kText - 1;
    if (!bytes || length < n) return false;
    return std::search(bytes, bytes + length, kText, kText + n) != bytes + length;
}

namespace {

bool Contains(const std::string& bytes, const char* text) { return bytes.find(text) != std::string::npos; }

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

std::string FormatCrc32(const std::string& text) {
    return FormatString("%08X", static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                            static_cast<uInt>(text.size()))));
}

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
    bytes.clear();
    return false;
}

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

bool GlideImport::SearchZip(const std::string& bytes, int depth) {
    ZipArchive zip;
    if (bytes.empty() || !zip.OpenMemory(bytes.data(), bytes.size())) return false;
    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count && driver.empty(); ++i) {
        ZipEntryInfo info;
        if (!zip.EntryStat(i, info) || info.is_directory || info.size > kMaxFile) continue;
        const std::string upper = ToUpperAscii(FileNameOf(info.name));
        const bool isZip = EndsWithNoCase(upper, ".ZIP");
        if (!isZip && upper != "GLIDE2X.OVL" && upper != "GLIDE2X.OV_") continue;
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

int GlideImport::Store(const std::string& destination) {
    if (driver.empty() || !WriteFileAtomic(destination, driver.data(), driver.size())) {
        errorMessage = "Unable to write " + destination;
        return 0;
    }
    resultMessage = IdentifyGlideDriver(driver) + " imported";
    return 2;
}
