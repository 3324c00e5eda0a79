// The debugger's audio windows in a real window: the boot sector
// SNDSTATE.BIN leaves a note on the OPL3, a time constant and the stereo bit
// on the Sound Blaster Pro 2, a reset MPU-401 and a looping UltraSound voice;
// each window opens from its Debug > Audio menu item and the read-back shows
// the guest's values in their palette colours where ImGui's draw data put
// them. The FM mix of those frames carries the note; the OPL window's mute
// button silences it and Sound Control shows the mute. IDE Disks, from
// Debug > IDE, over two sparse hard disk images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audio/sound_system.h"
#include "base/embedded_files.h"
#include "base/frame_audio.h"
#include "common/boot_machine.h"
#include "drive/hard_disk_image.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"

namespace {

constexpr Rgb kWhite{255, 255, 255}, kOrange{255, 128, 0}, kGreen{26, 230, 26}, kBlue{51, 102, 255},
    kGrey{128, 128, 128}, kBrown{173, 128, 92};

class GuiAudioWindows : public GuiMachineWindow {
protected:
    // A Sound Blaster Pro 2, MPU-401 and UltraSound machine booted from the
    // floppy until the guest says READY.
    void BootToReady() {
        const EmbeddedFile* program = FindEmbeddedFile("SNDSTATE.BIN");
        ASSERT_NE(program, nullptr);
        const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
        const std::string image = Path("sndstate.img");
        WriteWhole(image, std::string(floppy.begin(), floppy.end()));
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_machine.SoundCard = 5;
        config_machine.MPU401 = 1;
        config_machine.GUS = true;
        config_harddisk.Default = 3;  // no hard disk to boot instead
        emu_apply_machine_config();
        ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        // The mix is heard: no mute left by another test of this process.
        emu_master_mute = false;
        emu_apply_volumes();
        for (int source : {0, 1}) ASSERT_TRUE(emu_get_volume(source) > 0 && !emu_get_mute(source)) << source;
        uint64_t next = 0;
        std::string console;
        for (int i = 0; i < 3000 && console.find('\n') == std::string::npos; ++i) {
            emu_update();
            console += emu_read_program_output(next, 4096, &next);
            if (i % 16 == 0) Frame();
        }
        ASSERT_EQ(console, "READY\n");
    }
    const SoundSystem& Sound() const { return *emu_core->SoundView(); }
    // The left samples of the FM source over `frames` machine frames, and
    // those of the mixed output.
    std::vector<float> FmLeft(int frames, std::vector<float>* mix) {
        std::vector<float> out;
        mix->clear();
        for (int f = 0; f < frames; ++f) {
            emu_update();
            for (int i = 0; i + 1 < emu_module().last_sample_count; i += 2) mix->push_back(emu_audio_buffer[i]);
            const SoundSystem& s = Sound();
            const int16_t* block = s.buffers.values + kSourceFm * kAudioSourceValues;
            for (int i = 0; i + 1 < s.last_frame_samples; i += 2) out.push_back(block[i]);
        }
        return out;
    }
    // Debug > submenu > item, with the pointer: the window's switch goes on.
    void ShowFromDebugMenu(const char* submenu, const char* item, bool ConfigDebug::*flag) {
        GuiWindow::ShowFromDebugMenu(submenu, item, flag);
        if (HasFatalFailure()) return;
        // A few machine frames with the window open (the OPL's channel
        // scopes fill only while it is), then the pointer away from it.
        for (int i = 0; i < 3; ++i) {
            emu_update();
            Frame();
        }
        Hover((float)w_ - 4, (float)h_ - 4);
    }
    // The glyphs drawn on the line through `y` (every line for y < 0), left
    // to right, spaces where they stand apart.
    static std::string Row(const char* owner, float y) {
        std::vector<DrawnGlyph> row;
        for (const DrawnGlyph& g : DrawnGlyphs(owner))
            if (y < 0 || std::fabs(g.box.GetCenter().y - y) < g.box.GetHeight() / 2) row.push_back(g);
        if (y >= 0)
            std::stable_sort(row.begin(), row.end(),
                             [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.box.Min.x < b.box.Min.x; });
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0 && row[i].box.Min.x - row[i - 1].box.Max.x > row[i].box.GetWidth()) text += ' ';
            text += row[i].codepoint < 128 ? char(row[i].codepoint) : '?';
        }
        return text;
    }
    // The text drawn, in `colour`, both in the draw data and the read-back.
    DrawnText ExpectShown(const char* owner, const std::string& text, Rgb colour) {
        const DrawnText t = FindDrawnText(owner, text);
        EXPECT_TRUE(t.found) << owner << ": " << text << " not among " << Row(owner, -1);
        if (!t.found) return t;
        EXPECT_EQ(ColourOf(t.col), colour) << text;
        EXPECT_TRUE(ShowsColour(t, colour)) << text;
        return t;
    }
    // Whether the checkbox left of a drawn label shows its tick.
    bool Ticked(const DrawnText& label) const {
        const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];
        const Rgb tick{int(c.x * 255 + 0.5f), int(c.y * 255 + 0.5f), int(c.z * 255 + 0.5f)};
        const int box = (int)std::ceil(ImGui::GetFrameHeight());
        return Any((int)label.box.Min.x - box - 8, (int)label.box.Min.y - 4, (int)label.box.Min.x,
                   (int)label.box.Max.y + 4, [&](Rgb p) {
                       for (int i = 0; i < 3; ++i)
                           if (std::abs(p[i] - tick[i]) > 24) return false;
                       return true;
                   });
    }
    // The strongest frequency between 400 and 480 Hz, in quarter hertz.
    static double PeakHz(const std::vector<float>& samples) {
        double best = 0, best_power = -1;
        for (double f = 400; f <= 480; f += 0.25) {
            const double w = 2 * M_PI * f / double(kAudioSampleRate), k = 2 * std::cos(w);
            double s1 = 0, s2 = 0;
            for (float x : samples) {
                const double s0 = x + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
            if (power > best_power) best_power = power, best = f;
        }
        return best;
    }
};

}  // namespace

TEST_F(GuiAudioWindows, EachWindowShowsTheGuestsSoundState) {
    Frame();
    ASSERT_NO_FATAL_FAILURE(BootToReady());

    // The FM source and the mix of these frames hold the guest's A4.
    std::vector<float> mix;
    const std::vector<float> fm = FmLeft(40, &mix);
    EXPECT_NEAR(PeakHz(mix), 440.0, 2.0);
    ASSERT_GT(fm.size(), kAudioSampleRate / 2) << "half a second tells 440 Hz within a hertz";
    EXPECT_NEAR(PeakHz(fm), 440.0, 2.0);

    // OPL: channel 1 plays A4, and its meter alone is lit (hovering the
    // lit meter names it).
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("Audio", "Show OPL", &ConfigDebug::OPL));
    const DrawnText hz = ExpectShown("OPL", "439.99 Hz", kWhite);
    const DrawnText note = OnRowOf("OPL", hz, "A4");
    EXPECT_TRUE(note.found) << Row("OPL", hz.Centre().y);
    EXPECT_EQ(ColourOf(note.col), kOrange);
    EXPECT_TRUE(ShowsColour(note, kOrange));
    ImGuiWindow* opl = ImGui::FindWindowByName("OPL");
    ASSERT_NE(opl, nullptr);
    const int top = (int)(opl->Pos.y + opl->TitleBarHeight), bottom = top + 70;
    int left = w_, right = -1, high = h_;
    for (int y = top; y < bottom; ++y)
        for (int x = (int)opl->Pos.x; x < (int)opl->Rect().Max.x; ++x)
            if (At(x, y) == kGreen) left = std::min(left, x), right = std::max(right, x), high = std::min(high, y);
    ASSERT_GE(right, 0) << "no meter lit";
    EXPECT_LE(right - left, 14) << "more than one meter lit";
    Hover((left + right) / 2.0f, high + 2.0f);
    EXPECT_TRUE(FindDrawnText("##Tooltip_", "CH 1").found) << Row("##Tooltip_", -1);
    Hover((float)w_ - 4, (float)h_ - 4);

    // The window's mute button (its first note glyph) takes FM out of the
    // mix; the chip plays on.
    ASSERT_TRUE(ClickText("OPL", "\xee\x90\x85"));
    EXPECT_EQ(Sound().mutes[kSourceFm], 1);

    const std::vector<float> fm_muted = FmLeft(8, &mix);
    EXPECT_NEAR(PeakHz(fm_muted), 440.0, 10.0);
    // The mix's DC filter lets go of the note's offset within a few frames
    // (how many depends on where the note stood at the mute, which moves
    // with the boot's timing); from then on the mix stays exactly silent.
    const auto silent = [&] {
        return !mix.empty() && std::all_of(mix.begin(), mix.end(), [](float x) { return x == 0; });
    };
    int chunks = 0;
    for (FmLeft(4, &mix); !silent() && chunks < 50; ++chunks) FmLeft(4, &mix);
    ASSERT_TRUE(silent()) << "the mix is not silent 200 frames after the mute";
    FmLeft(8, &mix);
    EXPECT_TRUE(silent()) << "the mix makes a sound again after falling silent";

    // Sound Blaster: the Pro's stereo halves time constant 233's rate; no
    // transfer runs, so both are grey.
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("Audio", "Show Sound Blaster", &ConfigDebug::SoundBlaster));
    const DrawnText rate = ExpectShown("Sound Blaster", "21739 Hz", kGrey);
    const DrawnText stereo = OnRowOf("Sound Blaster", rate, "STEREO");
    EXPECT_TRUE(stereo.found) << Row("Sound Blaster", rate.Centre().y);
    EXPECT_TRUE(ShowsColour(stereo, kGrey));
    EXPECT_FALSE(OnRowOf("Sound Blaster", rate, "MONO").found);

    // MIDI: the reset MPU-401 in intelligent mode at its 100 BPM.
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("Audio", "Show MIDI", &ConfigDebug::MIDI));
    ExpectShown("MIDI", "INTELLIGENT", kBlue);
    ExpectShown("MIDI", "100 BPM", kWhite);

    // UltraSound: voice 0 alone steps one sample a step at 14 voices'
    // 44100 Hz, at full volume.
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("Audio", "Show Gravis UltraSound", &ConfigDebug::UltraSound));
    const char* const gus = "Gravis UltraSound";
    DrawnText voice;
    int playing = 0;
    for (int n = 0;; ++n) {
        const DrawnText t = FindDrawnText(gus, "44100.0 Hz", n);
        if (!t.found) break;
        if (ColourOf(t.col) == kOrange) ++playing, voice = t;
    }
    ASSERT_EQ(playing, 1) << Row(gus, -1);
    EXPECT_TRUE(ShowsColour(voice, kOrange));
    const std::string row = Row(gus, voice.Centre().y);
    EXPECT_EQ(row.rfind("00 ", 0), 0u) << row;
    const DrawnText volume = OnRowOf(gus, voice, "0.0 dB");
    EXPECT_TRUE(volume.found) << row;
    EXPECT_EQ(ColourOf(volume.col), kWhite);

    // Sound Control ticks FM alone, the source the OPL window muted.
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("Audio", "Show Sound Control", &ConfigDebug::SoundControl));
    const DrawnText fm_box = FindDrawnText("Sound Control", "FM"), pcm_box = FindDrawnText("Sound Control", "PCM");
    ASSERT_TRUE(fm_box.found && pcm_box.found) << Row("Sound Control", -1);
    EXPECT_TRUE(Ticked(fm_box));
    EXPECT_FALSE(Ticked(pcm_box));
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// IDE Disks over two sparse images either side of the BIOS's 1024-cylinder
// limit: the names cut at 16 characters, the blocks the file sizes give, and
// LBA only for the larger disk.
TEST_F(GuiAudioWindows, IdeDisksShowTheCylinderLimit) {
    struct Case {
        const char* file;
        uint64_t cylinders;
        const char *shown, *blocks, *geometry, *bios;
    } cases[] = {
        {"cylinders-1024-of-them.hdd", 1024, "cylinders-1024-o", "1032192", "1024/16/63", "NONE"},
        {"cylinders-1025-of-them.hdd", 1025, "cylinders-1025-o", "1033200", "1025/16/63", "LBA"},
    };
    Frame();
    config_harddisk.Default = 3;  // no built-in disk in the Primary Master's place
    for (int p = 0; p < 2; ++p) {
        const std::string path = Path(cases[p].file);
        ASSERT_TRUE(HardDiskImage::Create(path.c_str(), cases[p].cylinders * 16 * 63 * 512, false));
        ASSERT_TRUE(emu_harddisk_attach_image(p, path.c_str(), false)) << path;
    }
    ASSERT_TRUE(emu_power_on());
    ASSERT_NO_FATAL_FAILURE(ShowFromDebugMenu("IDE", "Show Disks", &ConfigDebug::IDEDisks));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const DrawnText name = ExpectShown("IDE Disks", c.shown, kWhite);
        EXPECT_FALSE(FindDrawnText("IDE Disks", std::string(c.shown) + "f").found) << "the name is cut at 16";
        const std::string row = Row("IDE Disks", name.Centre().y);
        EXPECT_NE(row.find(std::string(" ") + c.blocks + " "), std::string::npos) << row;
        EXPECT_NE(row.find(c.geometry), std::string::npos) << row;
        const DrawnText bios = OnRowOf("IDE Disks", name, c.bios);
        EXPECT_TRUE(bios.found) << row;
        EXPECT_EQ(ColourOf(bios.col), kBrown);
        EXPECT_TRUE(ShowsColour(bios, kBrown));
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
