/*
 * Finds the ROM images and the SoundFont for the built-in synthesizers and words the status lines
 * about them. ScanMt32 has the backend identify files of ROM size, joins images split over two
 * files and matches the ids against kMt32KnownSets, stopping at the first folder that yields a
 * set. ScanSoundFonts goes by file name and keeps one path. Both leave their results in the
 * object's fields, which the status methods read, so a scan has to come before its status text.
 */
#include "audio/sound_banks.h"

#include <algorithm>

#include "audio/midi_synth.h"
#include "base/host_files.h"

// In order of preference.
const Mt32KnownSet kMt32KnownSets[kMt32KnownSetCount] = {
    {"ctrl_cm32l_1_02", "pcm_cm32l", 3, "CM-32L 1.02"},     {"ctrl_cm32l_1_00", "pcm_cm32l", 3, "CM-32L 1.00"},
    {"ctrl_mt32_1_07", "pcm_mt32", 1, "MT-32 1.07"},        {"ctrl_mt32_1_06", "pcm_mt32", 1, "MT-32 1.06"},
    {"ctrl_mt32_1_05", "pcm_mt32", 1, "MT-32 1.05"},        {"ctrl_mt32_1_04", "pcm_mt32", 1, "MT-32 1.04"},
    {"ctrl_mt32_bluer", "pcm_mt32", 1, "MT-32 Blue Ridge"}, {"ctrl_mt32_2_07", "pcm_mt32", 2, "MT-32 2.07"},
    {"ctrl_mt32_2_06", "pcm_mt32", 2, "MT-32 2.06"},        {"ctrl_mt32_2_04", "pcm_mt32", 2, "MT-32 2.04"},
    {"ctrl_mt32_2_03", "pcm_mt32", 2, "MT-32 2.03"},        {"ctrl_cm32ln_1_00", "pcm_cm32l", 3, "CM-32LN 1.00"},
};

namespace {

// Only these exact sizes are worth reading; a file of 65,535 bytes is passed over before its
// contents are loaded.
bool RomSize(uint64_t n) {
    for (uint64_t k : {32768ull, 65536ull, 131072ull, 262144ull, 524288ull, 1048576ull})
        if (n == k) return true;
    return false;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hidden files are refused, and the length test must come before substr, whose start would
// otherwise wrap below zero. "Piano.SF2" passes because the extension is lower-cased first.
bool IsBankName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".sf2" || ext == ".sf3";
}

}  // namespace

std::string SoundBankPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

void SoundBanks::ScanMt32(const Mt32Backend& backend, const std::vector<std::string>& folders) {
    // Old results go first, so a scan that finds nothing leaves no stale paths behind.
    sets.clear();
    found_folder.clear();
    mt32_open_failed = false;
    files_examined = 0;
    for (const std::string& folder : folders) {
        std::vector<std::string> subfolders, files;
        if (folder.empty() || !ListDirectory(folder.c_str(), subfolders, files)) continue;
        // Directory order is not fixed. Sorting makes the choice between duplicate ROMs
        // repeatable, since the first file with a given id is kept.
        std::sort(files.begin(), files.end());
        struct Found {
            std::string id, path, path2;
        };
        struct Partial {
            std::string id, path;
            std::vector<uint8_t> bytes;
        };
        std::vector<Found> found;
        std::vector<Partial> partials;
        auto known = [&](const std::string& id) {
            for (const Found& f : found)
                if (f.id == id) return true;
            return false;
        };
        for (const std::string& name : files) {
            if (name[0] == '.') continue;
            const std::string path = SoundBankPath(folder, name);
            uint64_t size = 0;
            int64_t mtime = 0;
            if (!GetFileInfo(path.c_str(), size, mtime) || !RomSize(size)) continue;
            std::vector<uint8_t> bytes;
            if (!ReadFileBytes(path.c_str(), 1048576, bytes)) continue;
            ++files_examined;
            bool partial = false;
            const std::string id = backend.IdentifyRom(bytes.data(), bytes.size(), &partial);
            if (id.empty()) continue;
            // A half keeps its bytes because it still has to be joined; a complete image needs
            // only its path.
            if (partial)
                partials.push_back({id, path, std::move(bytes)});
            else if (!known(id))
                found.push_back({id, path, ""});
        }
        // Each partial was identified once above; only the pairs whose
        // stored ids are two halves of one ROM are joined and looked at.
        for (size_t i = 0; i < partials.size(); ++i) {
            const std::string partner = backend.PartnerId(partials[i].id);
            if (partner.empty()) continue;
            // Starting at i + 1 looks at each pair once, with the file that sorts first as `a`.
            for (size_t j = i + 1; j < partials.size(); ++j) {
                const Partial& a = partials[i];
                const Partial& b = partials[j];
                if (b.id != partner) continue;
                std::vector<uint8_t> joined;
                if (!backend.JoinPartials(a.id, a.bytes, b.id, b.bytes, joined)) continue;
                bool partial = false;
                const std::string id = backend.IdentifyRom(joined.data(), joined.size(), &partial);
                // The joined image is identified afresh and kept only if it is complete. Both
                // paths are recorded, where a ROM in one file has an empty second path.
                if (!id.empty() && !partial && !known(id)) found.push_back({id, a.path, b.path});
            }
        }
        // Table order becomes the order of `sets`, so the preferred set is at index 0. One PCM ROM
        // can serve several sets, one for each matching control ROM.
        for (const Mt32KnownSet& k : kMt32KnownSets) {
            const Found* c = nullptr;
            const Found* p = nullptr;
            for (const Found& f : found) {
                if (f.id == k.control) c = &f;
                if (f.id == k.pcm) p = &f;
            }
            if (c && p) sets.push_back({c->path, c->path2, p->path, p->path2, k.kind, k.name});
        }
        if (!sets.empty()) {
            found_folder = folder;
            return;
        }
    }
}

std::string SoundBanks::Mt32Status(const Mt32Backend& backend) const {
    // Without a synthesizer, naming missing ROMs would send the user hunting
    // for files that could not play anyway.
    if (!backend.Available()) return kMt32MissingText;
    if (sets.empty()) return "No MT-32 ROMs";
    if (mt32_open_failed) return "Unable to open the MT-32 ROMs";
    std::string text;
    for (size_t i = 0; i < sets.size(); ++i) {
        const std::string sep = i == 0 ? "" : (i + 1 == sets.size() ? " and " : ", ");
        // Holds the text to 255 bytes: 6 are set aside for " found", and the list ends before a
        // name that would pass the other 249.
        if (text.size() + sep.size() + sets[i].name.size() > 255 - 6) break;
        text += sep + sets[i].name;
    }
    return text + " found";
}

void SoundBanks::ScanSoundFonts(int option, const std::string& setting, const std::vector<std::string>& folders) {
    soundfont_failed = false;
    soundfont_path.clear();
    // With option 1 the named file is the only candidate; if it does not exist the path stays
    // empty and no folder is searched.
    if (option == 1) {
        uint64_t size = 0;
        int64_t mtime = 0;
        if (!setting.empty() && GetFileInfo(setting.c_str(), size, mtime)) soundfont_path = setting;
        return;
    }
    for (const std::string& folder : folders) {
        std::vector<std::string> subfolders, files;
        if (folder.empty() || !ListDirectory(folder.c_str(), subfolders, files)) continue;
        std::sort(files.begin(), files.end());
        for (const std::string& name : files) {
            if (!IsBankName(name)) continue;
            soundfont_path = SoundBankPath(folder, name);
            return;
        }
    }
}

std::string SoundBanks::SoundFontStatus() const {
    if (soundfont_path.empty()) return "No sound bank";
    const std::string name = FileName(soundfont_path);
    if (soundfont_failed) return "Unable to load " + name;
    uint64_t size = 0;
    int64_t mtime = 0;
    // Adding half a megabyte rounds to the nearest one: 5,767,168 bytes (5.5 MB) shows as 6 MB. If
    // the size cannot be read, the name stands alone.
    if (GetFileInfo(soundfont_path.c_str(), size, mtime))
        return name + ", " + std::to_string((size + 524288) / 1048576) + " MB";
    return name;
}
