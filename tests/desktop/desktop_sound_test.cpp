// Sound through the desktop's host audio on SDL's disk audio driver: the
// file holds what the device played, in the format SDL reports for it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "app/application.h"
#include "desktop_fixture.h"
#include "front/emu.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

// Runs the whole program once per measurement, makes the emulated machine sound a tone through
// port writes, and takes the peak of the recorded samples. PeakOfRun sets the file-level switches
// and resets the counter before application_main. Hook then acts on that shared state at fixed
// iteration numbers: it notes the device format, starts the tone and ends the run. Peak needs the
// format that Hook stored, so it only makes sense after a run. The tests compare peaks between
// runs instead of exact samples.
SDL_AudioSpec device_spec{};
int hook_iteration = 0;
bool beep = false, fm = false;

void Out(uint16_t port, uint8_t value) { CoreDevices(emu_core).io->Out(port, value, nullptr); }

void ProgramFmNote() {
    // One sustained OPL2 tone on channel 0 (modulator 0x00, carrier 0x03).
    static const uint8_t kWrites[][2] = {{0x20, 0x21}, {0x40, 0x3F}, {0x60, 0xF0}, {0x80, 0x07},
                                         {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x07},
                                         {0xC0, 0x01}, {0xA0, 0x98}, {0xB0, 0x31}};
    // Each pair is a register index for port 0x388 and its data for 0x389. 0xB0 comes last because
    // its key-on bit starts the note, with the operators already set up.
    for (const auto& w : kWrites) {
        Out(0x388, w[0]);
        Out(0x389, w[1]);
    }
}

void Hook() {
    const int i = hook_iteration++;
    if (i == 1) SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &device_spec, nullptr);
    // Tested at this one iteration only: with no core by then, the run stays silent. The tone has
    // 120 iterations to sound before the stop at 140.
    if (i == 20 && emu_core) {
        if (beep) {
            Out(0x43, 0xB6);  // counter 2, square wave
            Out(0x42, 0xA9);  // 1193182 / 0x04A9: about 1 kHz
            Out(0x42, 0x04);
            Out(0x61, 0x03);  // gate and speaker on
        }
        if (fm) ProgramFmNote();
    }
    if (i == 140) application_running = false;
}

class DesktopSoundTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = PrepareDesktopRun("korvane_sound");
        ASSERT_FALSE(dir_.empty()) << "the private X server (Xvfb) did not start";
        application_iteration_hook = Hook;
    }
    void TearDown() override {
        application_iteration_hook = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Runs the program with `audio_settings` in its settings file; returns
    // the peak of the played sound as a fraction of full scale.
    double PeakOfRun(bool with_beep, bool with_fm, const std::string& audio_settings) {
        beep = with_beep;
        fm = with_fm;
        hook_iteration = 0;
        device_spec = SDL_AudioSpec{};
        std::filesystem::create_directories(dir_ + "/Velmarch/Korvane");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the program starts.
        std::ofstream(dir_ + "/Velmarch/Korvane/config.ini")
            << "[General]\nVersion=1\n[Audio]\n"
            << audio_settings << "\n[Emulator]\nPauseWhenInactive=false\n";
        // A recording left by an earlier run in the same test must not be measured again.
        std::filesystem::remove(dir_ + "/audio.raw");
        char arg0[] = "korvane";
        char* argv[] = {arg0, nullptr};
        testing::internal::CaptureStdout();
        int code = application_main(1, argv);
        std::string out = testing::internal::GetCapturedStdout();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(code, 0) << out;
        std::ifstream in(dir_ + "/audio.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_GT(bytes.size(), 4096u) << "the device played nothing";
        return Peak(bytes);
    }
    static double Peak(const std::vector<char>& bytes) {
        double peak = 0.0;
        switch (device_spec.format) {
            case SDL_AUDIO_S16LE:
                // The bound skips an incomplete last sample: 5 bytes give two samples.
                for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
                    int16_t v;
                    std::memcpy(&v, &bytes[i], 2);
                    // Dividing by 32768 keeps the result within 1.0: -32768 gives 1.0, 16384 gives
                    // 0.5.
                    peak = std::fmax(peak, std::fabs(v / 32768.0));
                }
                break;
            case SDL_AUDIO_S32LE:
                for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                    int32_t v;
                    std::memcpy(&v, &bytes[i], 4);
                    peak = std::fmax(peak, std::fabs(v / 2147483648.0));
                }
                break;
            case SDL_AUDIO_F32LE:
                for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                    float v;
                    std::memcpy(&v, &bytes[i], 4);
                    peak = std::fmax(peak, (double)std::fabs(v));
                }
                break;
            // Also reached when Hook never stored a format; the test fails and the peak stays 0.
            default: ADD_FAILURE() << "device format " << device_spec.format;
        }
        return peak;
    }
    std::string dir_;
};

}  // namespace

TEST_F(DesktopSoundTest, SpeakerBeepReachesTheAudioDevice) {
    double quiet = PeakOfRun(false, false, "");
    double loud = PeakOfRun(true, false, "");
    EXPECT_NE(device_spec.format, 0);
    EXPECT_GT(loud, 0.05);
    // The added 0.01 keeps the bound above zero when the quiet run is fully silent.
    EXPECT_GT(loud, quiet * 10.0 + 0.01);
}

TEST_F(DesktopSoundTest, FmVolumeHalvesAndFmMuteSilences) {
    double full = PeakOfRun(false, true, "FMVolume=1.0");
    double half = PeakOfRun(false, true, "FMVolume=0.5");
    double muted = PeakOfRun(false, true, "FMMute=true");
    // Fatal, because full is the divisor below. The ratio may then lie between 0.42 and 0.58.
    ASSERT_GT(full, 0.02);
    EXPECT_NEAR(half / full, 0.5, 0.08);
    EXPECT_LT(muted, full * 0.02);
}
