#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "host_files.h"

namespace {

// Made-up ROM files: the id is written at the start of the file; "1/" and
// "2/" before it mark the two halves of a ROM that comes in two files.
class FakeMt32Backend : public Mt32Backend {
public:
    std::string IdentifyRom(const uint8_t* data, size_t size, bool* partial) const override {
        std::string id(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
        *partial = id.rfind("1/", 0) == 0 || id.rfind("2/", 0) == 0;
        return id;
    }
    bool JoinPartials(const std::string& a_id, const std::vector<uint8_t>& a, const std::string& b_id,
                      const std::vector<uint8_t>& b, std::vector<uint8_t>& joined) const override {
        if (a_id.rfind("1/", 0) != 0 || b_id != "2/" + a_id.substr(2)) return false;
        joined.assign(a.size() + b.size(), 0);
        std::memcpy(joined.data(), a_id.c_str() + 2, a_id.size() - 2);
        return true;
    }
    bool Available() const override { return true; }
};

struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/korvane-banks-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { DeleteFolderRecursive(path.c_str()); }
    void File(const std::string& name, const std::string& id, size_t size) const {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), id.c_str(), id.size() < size ? id.size() : size);
        ASSERT_TRUE(WriteFileAtomic((path + "/" + name).c_str(), bytes.data(), bytes.size()));
    }
};

TEST(SoundBanks, Mt32SetsAreAssembledInOrderOfPreference) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // file name, id
        std::vector<std::string> sets;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"a CM-32L control ROM without its PCM ROM",
         {{"a.rom", "ctrl_mt32_1_07"}, {"b.rom", "pcm_mt32"}, {"c.rom", "ctrl_cm32l_1_02"}},
         {"MT-32 1.07"},
         "MT-32 1.07 found"},
        {"three sets",
         {{"1", "ctrl_mt32_2_04"},
          {"2", "pcm_mt32"},
          {"3", "ctrl_cm32l_1_02"},
          {"4", "pcm_cm32l"},
          {"5", "ctrl_mt32_1_07"}},
         {"CM-32L 1.02", "MT-32 1.07", "MT-32 2.04"},
         "CM-32L 1.02, MT-32 1.07 and MT-32 2.04 found"},
        {"only PCM ROMs", {{"p1", "pcm_mt32"}, {"p2", "pcm_cm32l"}}, {}, "No MT-32 ROMs"},
        {"a control ROM in two halves",
         {{"h1", "1/ctrl_mt32_1_06"}, {"h2", "2/ctrl_mt32_1_06"}, {"pcm", "pcm_mt32"}},
         {"MT-32 1.06"},
         "MT-32 1.06 found"},
        {"dot files are not looked at", {{".a", "ctrl_mt32_1_07"}, {"b", "pcm_mt32"}}, {}, "No MT-32 ROMs"},
    };
    FakeMt32Backend backend;
    for (const Case& c : cases) {
        TempFolder folder;
        for (auto& f : c.files) folder.File(f.first, f.second, 32768);
        SoundBanks banks;
        banks.ScanMt32(backend, {"", "/nonexistent/folder", folder.path});
        std::vector<std::string> names;
        for (const Mt32RomSet& s : banks.sets) names.push_back(s.name);
        EXPECT_EQ(names, c.sets) << c.name;
        EXPECT_EQ(banks.Mt32Status(backend), c.status) << c.name;
        if (!names.empty()) {
            EXPECT_EQ(banks.found_folder, folder.path);
        }
    }

    // Files of any other size are not even read.
    TempFolder odd;
    odd.File("big", "ctrl_mt32_1_07", 65537);
    SoundBanks banks;
    banks.ScanMt32(backend, {odd.path});
    EXPECT_EQ(banks.files_examined, 0);

    // Without an MT-32 synthesizer the status says so, whatever lies there.
    NullMt32Backend none;
    EXPECT_EQ(banks.Mt32Status(none), "MT-32 synthesis is not part of this build");
}

TEST(SoundBanks, SoundFontChoiceAndStatus) {
    TempFolder empty;
    TempFolder folder;
    folder.File("b.SF3", "x", 100);
    folder.File("a.sf2", "x", 3500000);
    folder.File(".hidden.sf2", "x", 10);
    folder.File("readme.txt", "x", 10);
    SoundBanks banks;
    banks.ScanSoundFonts(0, "", {empty.path, folder.path});
    EXPECT_EQ(banks.soundfont_path, folder.path + "/a.sf2");
    EXPECT_EQ(banks.SoundFontStatus(), "a.sf2, 3 MB");
    banks.soundfont_failed = true;
    EXPECT_EQ(banks.SoundFontStatus(), "Unable to load a.sf2");

    // Option 1 takes the setting's file when it exists.
    banks.ScanSoundFonts(1, folder.path + "/b.SF3", {});
    EXPECT_EQ(banks.soundfont_path, folder.path + "/b.SF3");
    banks.ScanSoundFonts(1, folder.path + "/gone.sf2", {folder.path});
    EXPECT_EQ(banks.soundfont_path, "");
    EXPECT_EQ(banks.SoundFontStatus(), "No sound bank");
}

}  // namespace
