// The storage viewers in a real window, each opened from its Debug menu item
// and read back: the CD-ROM TOC, Drive, CD Audio and IDE windows while the
// boot program CDPROBE.BIN plays its CUE disc's audio track, checked against
// what isoinfo says of the data track; Floppy Drives against what mtools'
// minfo says of the same 1.44 MB image; the Disk Viewer over a small D77 disk
// with a deleted sector and a bad one, down to a sector's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "audio/sound_system.h"
#include "base/embedded_files.h"
#include "base/frame_audio.h"
#include "gui/debugger/gui_debug_storage.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"

namespace {

constexpr Rgb kWhite{255, 255, 255}, kOrange{255, 128, 0}, kGreen{26, 230, 26}, kYellow{255, 230, 13},
    kRed{250, 38, 115}, kBlue{51, 102, 255}, kBrown{173, 128, 92}, kCyan{26, 230, 230};

// The standard output of a shell command; empty when it fails.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    return pclose(pipe) == 0 ? out : std::string();
}

// The number after `key` in a tool's report; -1 when it is not there.
long NumberAfter(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

class GuiStorageViewers : public GuiMachineWindow {
protected:
    void SetUp() override {
        GuiMachineWindow::SetUp();
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_harddisk.Default = 3;  // no built-in hard disk to boot instead
        gui_debug_disk_viewer_selected() = -1;
    }
    void TearDown() override {
        if (emu_core) emu_core->SetSoundSourceMute(kSourceCdda, false);
        gui_debug_disk_viewer_selected() = -1;
        GuiMachineWindow::TearDown();
    }
    // Debug > submenu > item, then the pointer away so no row shows its hover.
    void Show(const char* submenu, const char* item, bool ConfigDebug::*flag) {
        ShowFromDebugMenu(submenu, item, flag);
        if (!HasFatalFailure()) PointerAway();
    }
    // The glyphs drawn on the line of `on` (a text found there), left to
    // right; in the monospace font a glyph more than one cell after the one
    // before it stands after a space.
    static std::string Line(const char* owner, const DrawnText& on) {
        std::vector<DrawnGlyph> row;
        float cell = 0;
        for (const DrawnGlyph& g : DrawnGlyphs(owner)) {
            const float y = g.box.GetCenter().y;
            if (y < on.box.Min.y || y > on.box.Max.y) continue;
            row.push_back(g);
            cell = std::max(cell, g.box.GetWidth());
        }
        std::stable_sort(row.begin(), row.end(),
                         [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.box.Min.x < b.box.Min.x; });
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0 && row[i].box.Min.x - row[i - 1].box.Min.x > 1.5f * cell) text += ' ';
            text += row[i].codepoint < 128 ? char(row[i].codepoint) : '?';
        }
        return text;
    }
    // The left samples of the mix over `frames` machine frames.
    static std::vector<float> Mix(int frames) {
        std::vector<float> mix;
        for (int f = 0; f < frames; ++f) {
            emu_update();
            for (int i = 0; i + 1 < emu_module().last_sample_count; i += 2) mix.push_back(emu_audio_buffer[i]);
        }
        return mix;
    }
};

}  // namespace

// CDPROBE.BIN boots from its disc, reads the TOC, plays track 2 and says
// READY while the track plays on: each CD window shows the guest's disc,
// drive and player, and muting CD audio from its window says why it is no
// longer heard.
TEST_F(GuiStorageViewers, CdWindowsFollowTheGuestsPlayingDisc) {
    Frame();
    const std::string iso = Path("data.iso"), tree = Path("probe");
    const EmbeddedFile* probe = FindEmbeddedFile("CDPROBE.BIN");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "'").c_str()), 0);
    WriteWhole(tree + "/cdprobe.bin", std::string((const char*)probe->data, probe->size));
    ASSERT_EQ(std::system(("genisoimage -quiet -V PROBE -b cdprobe.bin -no-emul-boot -boot-load-size 4 -o '" + iso +
                           "' '" + tree + "' 2>/dev/null")
                              .c_str()),
              0);
    const long volume = NumberAfter(Output("isoinfo -d -i '" + iso + "'"), "Volume size is:");
    ASSERT_GT(volume, 16) << "isoinfo gave no volume size";
    // Three seconds of a 441 Hz square wave, raw CD sectors.
    constexpr int kAudioSectors = 225;
    std::string audio((size_t)kAudioSectors * 2352, '\0');
    for (size_t i = 0; i + 3 < audio.size(); i += 4) {
        const int16_t v = (i / 4) % 100 < 50 ? 8000 : -8000;
        std::memcpy(&audio[i], &v, 2);
        std::memcpy(&audio[i + 2], &v, 2);
    }
    WriteWhole(Path("audio.bin"), audio);
    WriteWhole(Path("disc.cue"),
               "FILE \"data.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"audio.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n");

    config_machine.CDROMDrive = 3;  // the secondary master, where the guest looks
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    emu_master_mute = false;
    emu_apply_volumes();
    ASSERT_TRUE(emu_media_job_start(kMediaJobFile, Path("disc.cue").c_str(), nullptr));
    for (int i = 0; i < 20000 && emu_media_loading.load() != 2; ++i) Frame();
    ASSERT_EQ(emu_media_job_finish(), 1) << "the CUE disc did not load";
    emu_core->SetBootDevice(4);
    emu_core->AdoptConfigurationUnlessRestart();
    emu_reset();
    uint64_t next = 0;
    std::string console;
    for (int i = 0; i < 3000 && console.find("READY\n") == std::string::npos; ++i) {
        emu_update();
        console += emu_read_program_output(next, 4096, &next);
        if (i % 16 == 0) Frame();
    }
    ASSERT_NE(console.find("READY\n"), std::string::npos) << console;
    ASSERT_NE(console.find("PLAY OK\n"), std::string::npos) << console;
    ASSERT_NE(console.find("SUBQ 11 02 01"), std::string::npos) << console;

    // TOC: one audio and one data track; track 1 holds the ISO's blocks as
    // isoinfo counts them, track 2 follows its two-second pregap and is the
    // one playing.
    ASSERT_NO_FATAL_FAILURE(Show("CD-ROM", "Show TOC", &ConfigDebug::CDROMTOC));
    const char* const toc = "CD-ROM TOC";
    ExpectShown(toc, "(AUDIO 1)", kGreen);
    ExpectShown(toc, "(DATA 1)", kYellow);
    const DrawnText data_type = FindDrawnText(toc, "MODE1/2048");
    ExpectShown(toc, data_type, "MODE1/2048", kYellow);
    auto msf = [](long frames) {
        char text[64];
        std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / 4500, frames / 75 % 60, frames % 75);
        return std::string(text);
    };
    EXPECT_EQ(Line(toc, data_type), "01 MODE1/2048 00:02:00 " + msf(volume - 1 + 150) + " " + msf(volume) + " 0 " +
                                        std::to_string(volume - 1) + " " + std::to_string(volume) + " --")
        << "isoinfo counts " << volume << " blocks";
    const DrawnText audio_type = FindDrawnText(toc, "AUDIO", 1);  // the first is the count above the table
    ExpectShown(toc, audio_type, "AUDIO", kGreen);
    const DrawnText second = OnRowOf(toc, audio_type, "02");
    ASSERT_TRUE(second.found && second.box.Max.x < audio_type.box.Min.x)
        << "track 2 is not the playing one: " << Line(toc, audio_type);
    EXPECT_EQ(ColourOf(second.col), kOrange);
    EXPECT_TRUE(ShowsColour(second, kOrange));
    const std::string second_row = Line(toc, audio_type);
    const std::string start = std::to_string(volume + 150), sectors = std::to_string(kAudioSectors);
    EXPECT_NE(second_row.find(" " + start + " "), std::string::npos) << second_row;
    EXPECT_NE(second_row.find(" " + sectors + " 150"), std::string::npos) << second_row;

    // Drive: the secondary master, ready, its audio status playing.
    ASSERT_NO_FATAL_FAILURE(Show("CD-ROM", "Show Drive", &ConfigDebug::CDROMDrive));
    const char* const drive = "CD-ROM Drive";
    ExpectShown(drive, "Secondary Master", kOrange);
    ExpectShown(drive, "READY", kGreen);
    const DrawnText status = FindDrawnText(drive, "$11 PLAYING");
    ExpectShown(drive, status, "$11 PLAYING", kWhite);
    const DrawnText player = OnRowOf(drive, status, "PLAYING", status.box.Max.x);  // the player's own state
    ExpectShown(drive, player, "PLAYING", kBlue);

    // IDE: the guest's drive on the secondary channel, interrupts masked.
    ASSERT_NO_FATAL_FAILURE(Show("IDE", "Show Controller", &ConfigDebug::IDE));
    const DrawnText id = FindDrawnText("IDE", "ID 2 MASTER");
    ExpectShown("IDE", id, "ID 2 MASTER", kOrange);
    ExpectShown("IDE", OnRowOf("IDE", id, "CD-ROM"), "CD-ROM", kBrown);
    ExpectShown("IDE", "nIEN", kGreen);

    // CD Audio: track 2 playing and heard; its mute button takes it out of
    // the mix and the verdict says so.
    ASSERT_NO_FATAL_FAILURE(Show("CD-ROM", "Show CD Audio", &ConfigDebug::CDROMAudio));
    const char* const cd = "CD Audio";
    ExpectShown(cd, "PLAYING", kBlue);
    const DrawnText track = FindDrawnText(cd, "TRACK");
    ASSERT_TRUE(track.found) << Glyphs(cd);
    const DrawnText number = OnRowOf(cd, track, "02");
    EXPECT_EQ(ColourOf(number.col), kOrange) << Line(cd, track);
    EXPECT_TRUE(ShowsColour(number, kOrange));
    EXPECT_EQ(ColourOf(OnRowOf(cd, track, "AUDIO").col), kGreen) << Line(cd, track);
    ExpectShown(cd, "AUDIBLE", kGreen);
    // The player's place in track 2 (which starts after the data track and
    // its pregap), in the LBA and MSF columns of its own row.
    const DrawnText in_track = FindDrawnText(cd, "TRACK POS");
    ASSERT_TRUE(in_track.found) << Glyphs(cd);
    const long into = long(emu_core->CdAudioView()->current_lba) - (volume + 150);
    ASSERT_GE(into, 0);
    EXPECT_EQ(Line(cd, in_track), "TRACK POS " + std::to_string(into) + " " + msf(into));
    ExpectShown(cd, OnRowOf(cd, in_track, msf(into)), msf(into), kOrange);
    std::vector<float> mix = Mix(6);
    EXPECT_TRUE(std::any_of(mix.begin(), mix.end(), [](float x) { return std::fabs(x) > 0.05f; }))
        << "the track is not in the mix";
    ASSERT_TRUE(ClickText(cd, "\xee\x90\x85"));  // the window's mute button, its note glyph
    EXPECT_EQ(emu_core->SoundView()->mutes[kSourceCdda], 1);
    PointerAway();
    ExpectShown(cd, "MUTED", kOrange);
    EXPECT_FALSE(FindDrawnText(cd, "AUDIBLE").found);
    // The mix's DC filter lets go of the track's last samples within a few
    // dozen frames; after that the mix stays silent while the track plays on.
    auto silent = [](const std::vector<float>& m) {
        return !m.empty() && std::all_of(m.begin(), m.end(), [](float x) { return x == 0; });
    };
    for (int i = 0; i < 60 && !silent(Mix(1)); ++i) {}
    mix = Mix(4);
    EXPECT_EQ(emu_core->CdAudioView()->state, 1) << "the track ended before the check";
    EXPECT_TRUE(silent(mix));
    const DrawnText muted = FindDrawnText(cd, "MUTED");
    ExpectDumpAgrees("cd_audio", {{(int)muted.Centre().x, (int)muted.Centre().y}, {w_ / 2, h_ / 2}});
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// Floppy Drives over a 1.44 MB image made by mformat, in drive 1: the
// geometry is what minfo reads from the same image.
TEST_F(GuiStorageViewers, FloppyDrivesAgreeWithMinfo) {
    Frame();
    const std::string image = Path("mformat.img");
    ASSERT_EQ(std::system(("mformat -C -f 1440 -v KORVANE -i '" + image + "' :: 2>/dev/null").c_str()), 0);
    const std::string info = Output("minfo -i '" + image + "' ::");
    const long cylinders = NumberAfter(info, "cylinders:"), heads = NumberAfter(info, "heads:"),
               sectors = NumberAfter(info, "sectors per track:"), size = NumberAfter(info, "sector size:");
    ASSERT_TRUE(cylinders > 0 && heads > 0 && sectors > 0 && size > 0) << info;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    ASSERT_GE(emu_core->running_config.floppy_drives, 2u);
    ASSERT_TRUE(emu_floppy_insert(1, image.c_str(), false, false));
    ASSERT_NO_FATAL_FAILURE(Show("Floppy", "Show Drives", &ConfigDebug::FloppyDrives));
    const char* const drives = "Floppy Drives";
    char geometry[96];
    std::snprintf(geometry, sizeof geometry, "%ldx%ldx%ld %ldK", cylinders, heads, sectors,
                  cylinders * heads * sectors * size / 1024);
    ASSERT_STREQ(geometry, "80x2x18 1440K");
    const DrawnText label = FindDrawnText(drives, "GEOMETRY");
    ASSERT_TRUE(label.found) << Glyphs(drives);
    // Drive 0 is empty: the row holds its dash, then drive 1's geometry.
    const std::string row = Line(drives, label);
    EXPECT_EQ(row, std::string("GEOMETRY -- ") + geometry);
    const DrawnText shown = OnRowOf(drives, label, geometry);
    ASSERT_TRUE(shown.found) << row;
    EXPECT_EQ(ColourOf(shown.col), kWhite);
    EXPECT_TRUE(ShowsColour(shown, kWhite));
    const DrawnText name = FindDrawnText(drives, "IMAGE");
    ASSERT_TRUE(name.found);
    EXPECT_EQ(Line(drives, name), "IMAGE -- mformat.img");
    ExpectDumpAgrees("floppy_drives", {{(int)shown.Centre().x, (int)shown.Centre().y}});
    ASSERT_TRUE(emu_floppy_eject(1, true));
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// The Disk Viewer over a D77 disk of three tracks: track 1 has a deleted
// sector (yellow on the map), track 2 one with a data CRC error (red);
// clicking the red track lists its sectors and clicking the bad one shows
// its bytes.
TEST_F(GuiStorageViewers, DiskViewerShowsATracksSectorsAndBytes) {
    Frame();
    constexpr int kSectors = 16, kSize = 256;
    std::vector<uint8_t> d77(0x2B0, 0);
    std::memcpy(d77.data(), "VIEWER", 6);
    uint32_t bad_data = 0;
    for (int t = 0; t < 3; ++t) {
        const uint32_t at = (uint32_t)d77.size();
        std::memcpy(&d77[0x20 + 4 * t], &at, 4);
        for (int r = 1; r <= kSectors; ++r) {
            uint8_t header[16] = {uint8_t(t / 2), uint8_t(t % 2), uint8_t(r), 1, kSectors, 0, 0, 0, 0};
            if (t == 1 && r == 3) header[7] = 0x10;                                        // deleted data
            if (t == 2 && r == 5) header[8] = 0xB0, bad_data = (uint32_t)d77.size() + 16;  // data CRC error
            header[14] = kSize & 0xFF;
            header[15] = kSize >> 8;
            d77.insert(d77.end(), header, header + 16);
            char text[16];
            std::snprintf(text, sizeof text, "T%dR%02d ", t, r);
            for (int i = 0; i < kSize; ++i) d77.push_back(uint8_t(text[i % 6]));
        }
    }
    const uint32_t total = (uint32_t)d77.size();
    std::memcpy(&d77[0x1C], &total, 4);
    const std::string image = Path("viewer.d77");
    WriteWhole(image, std::string(d77.begin(), d77.end()));
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));

    ASSERT_NO_FATAL_FAILURE(Show("Floppy", "Show Disk Viewer", &ConfigDebug::DiskViewer));
    const char* const viewer = "Disk Viewer";
    const DrawnText map = FindDrawnText(viewer, "TRACK MAP"), legend = FindDrawnText(viewer, "NORMAL");
    ASSERT_TRUE(map.found && legend.found) << Glyphs(viewer);
    ImGuiWindow* window = ImGui::FindWindowByName(viewer);
    ASSERT_NE(window, nullptr);
    // Where a colour fills the map (between its heading and its legend).
    auto where = [&](Rgb want) {
        ImVec2 sum(0, 0);
        int n = 0;
        for (int y = (int)map.box.Max.y + 1; y < (int)legend.box.Min.y; ++y)
            for (int x = (int)window->Pos.x; x < (int)window->Rect().Max.x; ++x)
                if (At(x, y) == want) sum.x += float(x), sum.y += float(y), ++n;
        return n ? ImVec2(sum.x / float(n), sum.y / float(n)) : ImVec2(-1, -1);
    };
    const ImVec2 normal = where(kGreen), deleted = where(kYellow), errors = where(kRed);
    ASSERT_GE(normal.x, 0) << "no normal track on the map";
    ASSERT_GE(deleted.x, 0) << "no deleted track on the map";
    ASSERT_GE(errors.x, 0) << "no track with errors on the map";
    // Track 1 is cylinder 0's second head, below track 0; track 2 is
    // cylinder 1's first head, right of track 0.
    EXPECT_NEAR(deleted.x, normal.x, 1);
    EXPECT_GT(deleted.y, normal.y + 4);
    EXPECT_GT(errors.x, normal.x + 4);
    EXPECT_NEAR(errors.y, normal.y, 1);

    Click(errors.x, errors.y);
    PointerAway();
    EXPECT_EQ(config_debug.DiskViewerCylinder, 1);
    EXPECT_EQ(config_debug.DiskViewerHead, 0);
    const DrawnText crc = FindDrawnText(viewer, "DATA CRC");
    ExpectShown(viewer, crc, "DATA CRC", kRed);
    const DrawnText ok = FindDrawnText(viewer, "OK");
    ExpectShown(viewer, ok, "OK", kGreen);
    const std::string bad_row = Line(viewer, crc);
    char offset[16];
    std::snprintf(offset, sizeof offset, "$%06X", bad_data);
    EXPECT_EQ(bad_row, std::string("05 01 00 05 01 256 MFM NO DATA CRC ") + offset);

    // The bad sector's row, then its bytes: "T2R05 " from its first.
    ASSERT_TRUE(ClickText(viewer, "05"));
    PointerAway();
    EXPECT_EQ(gui_debug_disk_viewer_selected(), 4);
    ExpectShown(viewer, InColour(viewer, offset, kCyan), offset, kCyan);
    ExpectShown(viewer, "54 32 52 30 35 20 54", kWhite);
    const DrawnText first_line = FindDrawnText(viewer, "0000");
    ASSERT_TRUE(first_line.found) << Glyphs(viewer);
    EXPECT_EQ(ColourOf(first_line.col), kCyan);
    EXPECT_EQ(Line(viewer, first_line), "0000 54 32 52 30 35 20 54 32 52 30 35 20 54 32 52 30 T2R05 T2R05 T2R0");
    ExpectDumpAgrees("disk_viewer", {{(int)errors.x, (int)errors.y}, {(int)crc.Centre().x, (int)crc.Centre().y}});
    ASSERT_TRUE(emu_floppy_eject(0, true));
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
