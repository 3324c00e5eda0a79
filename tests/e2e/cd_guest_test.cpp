// The CD-ROM drive as a booted guest sees it, through the headless program
// over --mcp-stdio: a FreeDOS floppy image inside an ISO made by genisoimage
// boots from the drive; our own no-emulation boot program talks ATAPI to the
// drive and its reports agree with the CD tools; a disc swap through the
// tray reaches the guest as unit attention and a new TOC. Every wait counts
// emulated frames, never wall time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"
#include "disk_tools.h"
#include "base/embedded_files.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
const char kGenIsoImage[] = "/usr/bin/genisoimage";
constexpr int kStepFrames = 10;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// The disc identity the media record reports: zlib's crc32 over user
// sectors 1 to 64.
uint32_t DiscCrc(const std::vector<uint8_t>& iso) {
    uint32_t crc = 0;
    for (size_t s = 1; s <= 64 && (s + 1) * 2048 <= iso.size(); ++s) crc = crc32(crc, &iso[s * 2048], 2048);
    return crc;
}

void PutWav(const std::string& path, uint32_t frames) {
    const std::vector<uint8_t> b = CdAudioWav(frames, [](uint32_t i) { return uint8_t(i * 13 + (i >> 9)); });
    Put(path, b.data(), b.size());
}

class CdGuest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kGenIsoImage)) << "genisoimage is missing (tools/setup_deps.sh)";
        char pattern[] = "/tmp/korvane_cdguest_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        p_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // genisoimage over the folder `tree` with `options` before it.
    bool MakeIso(const std::string& iso, const std::string& options, const std::string& tree) {
        const std::string command =
            std::string(kGenIsoImage) + " -quiet -o '" + iso + "' " + options + " '" + tree + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // The CUE disc of the guest program: the ISO holding CDPROBE.BIN as its
    // no-emulation boot image, then a 225-sector audio track.
    void MakeProbeDisc() {
        const EmbeddedFile* probe = FindEmbeddedFile("CDPROBE.BIN");
        ASSERT_NE(probe, nullptr);
        std::filesystem::create_directories(home_ + "/probe");
        Put(home_ + "/probe/cdprobe.bin", probe->data, probe->size);
        std::ofstream(home_ + "/probe/README.TXT") << "A disc for the drive test.\r\n";
        ASSERT_TRUE(
            MakeIso(home_ + "/data.iso", "-V PROBE -b cdprobe.bin -no-emul-boot -boot-load-size 4", home_ + "/probe"));
        PutWav(home_ + "/audio.wav", 225);
        std::ofstream(home_ + "/disc.cue") << "FILE \"data.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n"
                                              "    INDEX 01 00:00:00\r\nFILE \"audio.wav\" WAVE\r\n"
                                              "  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n";
    }

    // Starts the program on `disc`, waits for the disc's load job and resets
    // the machine to boot from the drive once.
    void StartAndBootFromCd(const std::string& disc) {
        ASSERT_TRUE(p_.Start(home_, {"--model", "486dx2_66", "--e9", "--cd", disc}));
        json info;
        for (int i = 0; i < 3000; ++i) {
            info = p_.Call("get_media_info", json::object());
            if (info.is_null() || info.value("ready", false)) break;
            usleep(10000);
        }
        ASSERT_EQ(info.value("ready", false), true) << info;
        ASSERT_EQ(p_.Call("debug_reset", {{"boot", "cdrom"}}), json::parse(R"({"paused":false,"success":true})"));
    }

    std::string Screen() {
        json screen = p_.Call("get_text_screen", json::object());
        std::string text;
        if (screen.contains("lines"))
            for (const json& line : screen["lines"]) text += line.get<std::string>() + "\n";
        return text;
    }
    std::string Console() { return p_.Call("get_program_output", {{"since", 0}}).value("text", ""); }

    // Steps frames until `done` holds; false after `limit` frames.
    template <typename Done>
    bool StepUntil(Done done, int limit) {
        for (int frames = 0; frames < limit;) {
            json step = p_.Call("debug_step_frame", {{"frames", kStepFrames}});
            if (step.is_null() || step.value("frames", 0) <= 0) return false;
            frames += step["frames"].get<int>();
            if (done()) return true;
        }
        return false;
    }

    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // The program's TOC lines as the tools describe the disc.
    static std::string TocLines(const json& tracks) {
        char line[64];
        std::snprintf(line, sizeof line, "TOC 01 %02X\n", unsigned(tracks["tracks"].size()));
        std::string text = line;
        for (const json& t : tracks["tracks"]) {
            std::snprintf(line, sizeof line, "TRACK %02X %02X %08X\n", t["track"].get<unsigned>(),
                          t["type"] == "audio" ? 0x10u : 0x14u, t["start_lba"].get<unsigned>());
            text += line;
        }
        const bool audio_last = tracks["tracks"].back()["type"] == "audio";
        std::snprintf(line, sizeof line, "TRACK AA %02X %08X\n", audio_last ? 0x10u : 0x14u,
                      tracks["sectors"].get<unsigned>());
        return text + line;
    }

    std::string home_;
    StdioProgram p_;
};

TEST_F(CdGuest, ElToritoFloppyImageBootsFreeDos) {
    ASSERT_TRUE(std::filesystem::exists(kFreeDosImage)) << "the FreeDOS fixture is missing";
    std::filesystem::create_directories(home_ + "/tree");
    std::filesystem::copy_file(kFreeDosImage, home_ + "/tree/boot.img");
    ASSERT_TRUE(MakeIso(home_ + "/freedos.iso", "-b boot.img -c boot.cat", home_ + "/tree"));
    StartAndBootFromCd(home_ + "/freedos.iso");
    // The firmware's boot line stands until AUTOEXEC.BAT clears the screen
    // just before the prompt, so it is looked for on the way.
    bool booted_from_cd = false;
    ASSERT_TRUE(StepUntil(
        [&] {
            const std::string screen = Screen();
            if (screen.find("Booting from DVD/CD") != std::string::npos) booted_from_cd = true;
            return screen.find("A:\\>") != std::string::npos;
        },
        900))
        << Screen();
    EXPECT_TRUE(booted_from_cd);
    // The emulated floppy is the fixture: DOS lists its files through it.
    json typed = p_.Call("keyboard_type", {{"text", "dir\n"}});
    ASSERT_EQ(typed.value("success", false), true) << typed;
    ASSERT_TRUE(StepUntil([&] { return Screen().find("5 file(s)") != std::string::npos; }, 300)) << Screen();
    EXPECT_NE(Screen().find("KERNEL   SYS"), std::string::npos) << Screen();
}

TEST_F(CdGuest, ProgramReadsTocSectorAndPlaysAudioThroughTheDrive) {
    MakeProbeDisc();
    StartAndBootFromCd(home_ + "/disc.cue");
    ASSERT_TRUE(StepUntil([&] { return Console().find("READY\n") != std::string::npos; }, 900)) << Console();
    const std::string out = Console();
    const json tracks = p_.Call("list_cdrom_tracks", json::object());
    ASSERT_EQ(tracks["tracks"].size(), 2u) << tracks;
    EXPECT_NE(out.find(TocLines(tracks)), std::string::npos) << out << TocLines(tracks);

    const json sector = p_.Call("read_cdrom_sector", {{"lba", 16}});
    const std::string pvd = sector.value("data", "").substr(0, 17);
    EXPECT_EQ(pvd, "01 43 44 30 30 31") << sector;
    EXPECT_NE(out.find("READ " + pvd + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PLAY OK\n"), std::string::npos) << out;

    // A second after PLAY AUDIO MSF the drive plays track 2, index 1.
    unsigned status = 0, track = 0, index = 0, lba = 0;
    const size_t at = out.find("SUBQ ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "SUBQ %2x %2x %2x %8x", &status, &track, &index, &lba), 4) << out;
    EXPECT_EQ(status, 0x11u) << out;
    EXPECT_EQ(track, 2u) << out;
    EXPECT_EQ(index, 1u) << out;
    const json& second = tracks["tracks"][1];
    EXPECT_GE(lba, second["start_lba"].get<unsigned>()) << out;
    EXPECT_LE(lba, second["end_lba"].get<unsigned>()) << out;

    const json drive = p_.Call("get_cdrom_status", json::object())["drive"];
    EXPECT_EQ(drive["audio_status"]["code"], 0x11) << drive;
    EXPECT_EQ(drive["head_track"], 2) << drive;
    EXPECT_EQ(drive["position"], "sm") << drive;
}

TEST_F(CdGuest, SwappedDiscReachesTheGuestAsUnitAttentionAndANewToc) {
    MakeProbeDisc();
    std::filesystem::create_directories(home_ + "/second");
    std::ofstream(home_ + "/second/TWO.TXT") << "The second disc.\r\n";
    ASSERT_TRUE(MakeIso(home_ + "/two.iso", "-V TWO", home_ + "/second"));
    std::ofstream(home_ + "/discs.m3u") << "disc.cue\ntwo.iso|Disc Two\n";
    StartAndBootFromCd(home_ + "/discs.m3u");
    ASSERT_TRUE(StepUntil([&] { return Console().find("READY\n") != std::string::npos; }, 900)) << Console();
    const size_t before = Console().size();

    ASSERT_EQ(p_.Call("cdrom_tray", {{"action", "eject"}}), json::object({{"success", true}}));
    ASSERT_TRUE(StepUntil([&] { return Console().find("SENSE 02 3A 00\n", before) != std::string::npos; }, 300))
        << Console();
    const json inserted = p_.Call("cdrom_tray", {{"action", "insert"}, {"index", 1}});
    ASSERT_EQ(inserted.value("success", false), true) << inserted;
    ASSERT_TRUE(StepUntil([&] { return Count(Console(), "READY\n") == 2; }, 900)) << Console();

    // Medium gone, then becoming ready, then the change reported once.
    const std::string after = Console().substr(before);
    const size_t gone = after.find("SENSE 02 3A 00\n"), changed = after.find("SENSE 06 28 00\n");
    ASSERT_NE(changed, std::string::npos) << after;
    EXPECT_LT(gone, changed) << after;
    EXPECT_EQ(Count(after, "SENSE 06 28 00\n"), 1u) << after;
    const json tracks = p_.Call("list_cdrom_tracks", json::object());
    ASSERT_EQ(tracks["tracks"].size(), 1u) << tracks;
    EXPECT_NE(after.find(TocLines(tracks) + "READY\n", changed), std::string::npos) << after << TocLines(tracks);

    const json info = p_.Call("get_media_info", json::object());
    EXPECT_EQ(info.value("file_path", ""), home_ + "/two.iso") << info;
    EXPECT_EQ(info.value("crc", 0u), DiscCrc(ReadAll(home_ + "/two.iso"))) << info;
}

}  // namespace
