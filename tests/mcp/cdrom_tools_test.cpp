// The CD-ROM tools over a disc loaded the way an agent loads it: load_media
// starts the media job, the answer follows once the job is done; the status,
// track and sector tools read the drive and the image; cdrom_tray ejects and
// inserts playlist discs.

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_drive.h"
#include "common/one_disc_drive.h"
#include "cdrom/cdrom_media.h"
#include "cdrom/cdrom_physical_image.h"
#include "media/media.h"
#include "devices/atapi_cdrom.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"
#include "front/media_jobs.h"

using nlohmann::json;

namespace {

class CdromToolsTest : public ToolsTest {
protected:
    // An ISO whose sector n is filled with the byte n.
    std::string MakeIso(const std::string& name, uint32_t sectors, uint8_t salt = 0) {
        std::string bytes(size_t(sectors) * 2048, '\0');
        for (uint32_t s = 0; s < sectors; ++s)
            std::fill(bytes.begin() + s * 2048, bytes.begin() + (s + 1) * 2048, char((s + salt) & 0xFF));
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    static uint32_t Crc(const std::string& path) {
        std::string bytes = ReadFile(path);
        return uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()) + 2048, 64 * 2048));
    }
};

TEST_F(CdromToolsTest, IsoLoadsAndEveryToolTellsTheTruth) {
    const std::string iso = MakeIso("game.iso", 400);
    json done = CallAfterLoad("load_media", {{"file_path", iso}});
    EXPECT_EQ(done.value("success", false), true) << done;

    json info = Call("get_media_info");
    EXPECT_EQ(info["ready"], true);
    EXPECT_EQ(info["file_path"], iso);
    EXPECT_EQ(info["file_name"], "game.iso");
    EXPECT_EQ(info["file_extension"], "iso");
    EXPECT_EQ(info["size"], 0);
    EXPECT_EQ(info["crc"], Crc(iso));
    EXPECT_EQ(Call("debug_get_status").value("media_ready", false), true);

    json status = Call("get_cdrom_status");
    EXPECT_EQ(status["drive"]["fitted"], true) << status;
    EXPECT_EQ(status["drive"]["position"], "sm");
    EXPECT_EQ(status["drive"]["disc"], true);
    EXPECT_EQ(status["drive"]["unit_attention"], "06/28/00");
    EXPECT_EQ(status["media"]["ready"], true);
    EXPECT_EQ(status["media"]["sectors"], 400);
    EXPECT_EQ(status["media"]["length"], "00:07:25");  // 550 frames
    EXPECT_EQ(status["playlist"]["drive_empty"], false);

    json tracks = Call("list_cdrom_tracks");
    ASSERT_EQ(tracks["tracks"].size(), 1u) << tracks;
    EXPECT_EQ(tracks["tracks"][0]["start_msf"], "00:02:00");
    EXPECT_EQ(tracks["tracks"][0]["format"], "MODE1/2048");
    EXPECT_EQ(tracks["tracks"][0]["current"], true);

    EXPECT_EQ(Call("read_cdrom_sector", {{"lba", 400}}), json::object({{"error", "lba must be below 400"}}));
    json sector = Call("read_cdrom_sector", {{"lba", 399}});
    EXPECT_EQ(sector["size"], 2048);
    EXPECT_EQ(sector["data"].get<std::string>().substr(0, 8), "8F 8F 8F");
    json raw = Call("read_cdrom_sector", {{"lba", 16}, {"mode", "raw"}});
    EXPECT_EQ(raw["data"].get<std::string>().substr(0, 35), "00 FF FF FF FF FF FF FF FF FF FF 00");
    // The reads did not move the head the drive reports.
    EXPECT_EQ(Call("get_cdrom_status")["drive"]["audio_head_lba"], status["drive"]["audio_head_lba"]);

    EXPECT_EQ(Call("cdrom_tray", {{"action", "eject"}}), json::object({{"success", true}}));
    EXPECT_EQ(Call("get_media_info")["ready"], false);
    EXPECT_EQ(Call("cdrom_tray", {{"action", "eject"}}), json::object({{"error", "No CD in the drive"}}));
    EXPECT_EQ(Call("list_cdrom_tracks"), json::object({{"error", "No CD-ROM inserted"}}));
    json closed = Call("cdrom_tray", {{"action", "close"}});
    EXPECT_EQ(closed["was_open"], true) << closed;
    EXPECT_EQ(closed["disc"], false);
}

// A state saved to a slot is named after the media it was saved with, in
// the save's answer and in the slot list.
TEST_F(CdromToolsTest, SlotStatesCarryTheNameOfTheirMedia) {
    const std::string iso = MakeIso("named.iso", 100);
    ASSERT_EQ(CallAfterLoad("load_media", {{"file_path", iso}}).value("success", false), true);
    config_emulator.SaveSlot = 2;
    json saved = Call("save_state");
    ASSERT_EQ(saved.value("success", false), true) << saved;
    EXPECT_EQ(saved["slot"], 3);
    EXPECT_EQ(saved["rom_name"], "named.iso") << saved;
    json slots = Call("list_save_state_slots");
    ASSERT_EQ(slots["slots"].size(), 1u) << slots;
    EXPECT_EQ(slots["slots"][0]["rom_name"], "named.iso") << slots;
}

TEST_F(CdromToolsTest, PlaylistDiscsSwapThroughTheTray) {
    const std::string one = MakeIso("one.iso", 100, 1);
    const std::string two = MakeIso("two.iso", 120, 2);
    std::ofstream(Path("discs.m3u")) << "one.iso\ntwo.iso|Disc Two\n";
    json done = CallAfterLoad("load_media", {{"file_path", Path("discs.m3u")}});
    EXPECT_EQ(done.value("success", false), true) << done;
    json playlist = Call("get_cdrom_status")["playlist"];
    ASSERT_EQ(playlist["discs"].size(), 2u) << playlist;
    EXPECT_EQ(playlist["discs"][0]["current"], true);
    EXPECT_EQ(Call("get_media_info")["file_path"], one);

    EXPECT_EQ(CallAfterLoad("cdrom_tray", {{"action", "insert"}, {"index", 1}}),
              json::object({{"error", "Eject the CD first, as the CD-ROM menu does"}}));
    EXPECT_EQ(CallAfterLoad("cdrom_tray", {{"action", "insert"}, {"index", 2}}),
              json::object({{"error", "No disc 2 in the playlist"}}));
    EXPECT_EQ(Call("cdrom_tray", {{"action", "eject"}}), json::object({{"success", true}}));
    done = CallAfterLoad("cdrom_tray", {{"action", "insert"}, {"index", 1}});
    EXPECT_EQ(done.value("success", false), true) << done;
    json info = Call("get_media_info");
    EXPECT_EQ(info["file_path"], two);
    EXPECT_EQ(info["crc"], Crc(two));
    EXPECT_EQ(Call("get_cdrom_status")["playlist"]["discs"][1]["current"], true);
}

// A data track and a 4500-sector audio track whose 30-sector pregap is
// stored in its file: the audio sectors read only raw, the pregap is listed
// and counts as its track for the head but not for a sector read, and the
// player's range shows while it plays.
TEST_F(CdromToolsTest, AudioTrackPregapAndPlayback) {
    MakeIso("data.iso", 200);
    std::string pcm(size_t(4530) * 2352, '\0');
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(i * 7 + i / 2352);
    std::ofstream(Path("audio.bin"), std::ios::binary) << pcm;
    std::ofstream(Path("disc.cue")) << "FILE \"data.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                       "FILE \"audio.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\n"
                                       "INDEX 01 00:00:30\n";
    json done = CallAfterLoad("load_media", {{"file_path", Path("disc.cue")}});
    ASSERT_EQ(done.value("success", false), true) << done;

    json tracks = Call("list_cdrom_tracks");
    ASSERT_EQ(tracks["tracks"].size(), 2u) << tracks;
    EXPECT_EQ(tracks["sectors"], 4730);
    EXPECT_FALSE(tracks["tracks"][0].contains("pregap_sectors"));
    const json& audio_track = tracks["tracks"][1];
    EXPECT_EQ(audio_track["type"], "audio");
    EXPECT_EQ(audio_track["pregap_sectors"], 30);
    EXPECT_EQ(audio_track["start_lba"], 230);
    EXPECT_EQ(audio_track["start_msf"], "00:05:05");
    EXPECT_EQ(audio_track["end_lba"], 4729);
    EXPECT_EQ(audio_track["length"], "01:00:00");

    struct Read {
        json args;
        json want;  // the whole answer when it is an error, else some members
    } reads[] = {
        {{{"lba", 230}}, json::object({{"error", "Audio sectors have no user data; use mode raw"}})},
        {{{"lba", 0}, {"mode", "cooked"}}, json::object({{"error", "mode must be user or raw"}})},
        {{{"lba", 0}}, {{"msf", "00:02:00"}, {"type", "data"}, {"size", 2048}, {"track", 1}}},
        {{{"lba", 150}}, {{"msf", "00:04:00"}, {"track", 1}}},
        {{{"lba", 231}, {"mode", "raw"}}, {{"type", "audio"}, {"size", 2352}, {"track", 2}}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.args.dump());
        json got = Call("read_cdrom_sector", r.args);
        if (r.want.contains("error")) {
            EXPECT_EQ(got, r.want);
            continue;
        }
        for (const auto& [key, value] : r.want.items()) EXPECT_EQ(got[key], value) << key;
    }
    // Raw audio is the file's bytes: sector 231 is the track's second.
    std::string hex = Call("read_cdrom_sector", {{"lba", 231}, {"mode", "raw"}})["data"];
    char first[12];
    snprintf(first, sizeof first, "%02X %02X %02X", uint8_t(pcm[31 * 2352]), uint8_t(pcm[31 * 2352 + 1]),
             uint8_t(pcm[31 * 2352 + 2]));
    EXPECT_EQ(hex.substr(0, 8), first);

    // The drive starts a play inside track 2's pregap.
    ASSERT_NE(CoreDevices(emu_core).cd_control, nullptr);
    CoreDevices(emu_core).cd_control->Prepare(220, 4730, 0);
    CoreDevices(emu_core).cd_control->SetState(CdAudioControl::kPlaying);
    json status = Call("get_cdrom_status");
    EXPECT_EQ(status["drive"]["state"], "playing");
    EXPECT_EQ(status["drive"]["audio_head_lba"], 220);
    EXPECT_EQ(status["drive"]["head_track"], 2);
    EXPECT_EQ(status["audio"], json::object({{"state", "playing"},
                                             {"cdda_muted", false},
                                             {"end", "stop"},
                                             {"start_lba", 220},
                                             {"start_msf", "00:04:70"},
                                             {"stop_lba", 4730},
                                             {"stop_msf", "01:05:05"},
                                             {"current_lba", 220},
                                             {"current_msf", "00:04:70"},
                                             {"track", 2},
                                             {"track_position_lba", 0},
                                             {"track_position", "00:00:00"}}));
    tracks = Call("list_cdrom_tracks");
    EXPECT_EQ(tracks["tracks"][0]["current"], false);
    EXPECT_EQ(tracks["tracks"][1]["current"], true);
    // A sector read counts no pregap as a track, and leaves the head alone.
    EXPECT_FALSE(Call("read_cdrom_sector", {{"lba", 220}, {"mode", "raw"}}).contains("track"));
    EXPECT_EQ(Call("get_cdrom_status")["drive"]["audio_head_lba"], 220);

    // Further on, paused, looping and muted in the mixer.
    CoreDevices(emu_core).cd_audio->current_lba = 4729;
    CoreDevices(emu_core).cd_audio->repeat = 1;
    CoreDevices(emu_core).cd_control->SetState(CdAudioControl::kPaused);
    EXPECT_EQ(Call("set_audio_mute", {{"source", "cdda"}, {"mute", true}}).value("error", ""), "");
    json audio = Call("get_cdrom_status")["audio"];
    EXPECT_EQ(audio["state"], "paused");
    EXPECT_EQ(audio["end"], "repeat");
    EXPECT_EQ(audio["cdda_muted"], true);
    EXPECT_EQ(audio["track_position_lba"], 4499);
    EXPECT_EQ(audio["track_position"], "00:59:74");

    CoreDevices(emu_core).cd_control->Stop();
    EXPECT_EQ(Call("get_cdrom_status")["audio"], json::object({{"state", "idle"}, {"cdda_muted", true}}));
}

TEST_F(CdromToolsTest, UnreadableDiscFailsTheLoadAndLeavesNoDisc) {
    std::ofstream(Path("bad.cue")) << "FILE \"missing.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
    json done = CallAfterLoad("load_media", {{"file_path", Path("bad.cue")}});
    EXPECT_EQ(done, json::object({{"error", "Failed to load media file"}}));
    EXPECT_EQ(Call("get_media_info")["ready"], false);
    EXPECT_EQ(Call("get_cdrom_status")["media"]["ready"], false);
}

}  // namespace

namespace {

// A host drive, sr0, with one data disc of 1,000 sectors; it counts the
// commands that reach it.
class ScriptedDrive : public OneDiscDrive {
public:
    int Scsi(int, const uint8_t*, int, uint8_t* data, uint32_t length, uint8_t& status, uint8_t*,
             uint32_t& transferred) override {
        ++commands;
        std::memset(data, 0, length);
        status = 0;
        transferred = length;
        return 0;
    }
    int commands = 0;
};

// The drive outlives the machine, which closes it at the end.
class CdromPhysicalToolsTest : public CdromToolsTest {
protected:
    void TearDown() override {
        CdromToolsTest::TearDown();
        CdRomDrive::drives.clear();
    }
    ScriptedDrive drive;
};

}  // namespace

// A disc in a host drive is never read by the tool: a read that failed would
// stop the drive for the game. The other CD tools still answer.
TEST_F(CdromPhysicalToolsTest, SectorReadsRefuseAPhysicalDrive) {
    ASSERT_TRUE(CdRomDrive::EnumerateDrives(&drive));
    CoreDevices(emu_core).cdrom_media->physical_image = std::make_unique<CdRomPhysicalImage>(&drive);
    // The drive is chosen in the window's CD-ROM picker.
    ASSERT_TRUE(emu_load_physical_cdrom("sr0"));
    for (int i = 0; i < 2000 && emu_media_loading.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emu_media_job_finish();
    ASSERT_TRUE(emu_core->MediaView()->is_physical);
    EXPECT_EQ(Call("list_cdrom_tracks")["sectors"], 1000);
    const int before = drive.commands;
    for (const char* mode : {"user", "raw"}) {
        EXPECT_EQ(Call("read_cdrom_sector", {{"lba", 16}, {"mode", mode}}),
                  json::object({{"error",
                                 "Not available for physical CD drives: a failed read would stop the drive for the "
                                 "game"}}))
            << mode;
    }
    EXPECT_EQ(drive.commands, before);
}
