// The FM chips against independent OPL emulators (Debian's libadplug: an
// OPL2 model and an OPL3 model) driven by the same register streams. The
// models are not bit-exact with each other, so the comparison is on what a
// listener hears: pitch, envelope timing and level.

#include <gtest/gtest.h>

#include <adplug/emuopl.h>
#include <adplug/nemuopl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/opl3.h"

namespace {

constexpr int kRate = 49716;  // the chips' native rate
constexpr int kWindow = 128;

struct Write {
    uint16_t reg;
    uint8_t value;
};

struct Render {
    std::vector<double> ours, theirs;  // left channel
};

// The references: libadplug's OPL2 model, and its OPL3 model, which also
// serves the OPL2 register set (an OPL3 outside OPL3 mode).
enum Reference { kOpl2Model, kOpl3Model };

// Runs `setup`, then keys on for `on` samples and off for `off` samples.
Render RenderBoth(bool opl3, const std::vector<Write>& setup, const std::vector<Write>& key_on,
                  const std::vector<Write>& key_off, int on, int off, Reference which) {
    Opl3 chip;
    chip.chip_type = opl3 ? Opl3::kYmf262 : Opl3::kYm3812;
    chip.Reset();
    CEmuopl opl2(kRate, true, false);
    CNemuopl nuked(kRate);
    const bool stereo = which == kOpl3Model;
    Copl& ref = stereo ? static_cast<Copl&>(nuked) : static_cast<Copl&>(opl2);
    ref.init();
    std::vector<short> buffer(2 * static_cast<size_t>(std::max(on, off)) + 2);
    Render r;
    auto apply = [&](const std::vector<Write>& writes) {
        for (const Write& w : writes) {
            chip.WriteRegister(w.reg, w.value);
            ref.write(w.reg, w.value);
        }
    };
    auto run = [&](int n) {
        for (int i = 0; i < n; ++i) {
            chip.Advance(Opl3::kTicksPerSample);
            r.ours.push_back(chip.current_left);
        }
        ref.update(buffer.data(), n);
        for (int i = 0; i < n; ++i) r.theirs.push_back(buffer[stereo ? 2 * i : i]);
    };
    apply(setup);
    apply(key_on);
    run(on);
    apply(key_off);
    run(off);
    return r;
}

double Db(double x) { return 20.0 * std::log10(std::max(x, 1e-3)); }

// RMS level per window, in dB.
std::vector<double> Envelope(const std::vector<double>& s) {
    std::vector<double> e;
    for (size_t i = 0; i + kWindow <= s.size(); i += kWindow) {
        double sum = 0;
        for (size_t k = i; k < i + kWindow; ++k) sum += s[k] * s[k];
        e.push_back(Db(std::sqrt(sum / kWindow)));
    }
    return e;
}

// First window from `from` on whose level is at least (rising) or below
// (falling) `level`; -1 when none.
int Crossing(const std::vector<double>& env, size_t from, double level, bool rising) {
    for (size_t i = from; i < env.size(); ++i)
        if (rising ? env[i] >= level : env[i] < level) return static_cast<int>(i);
    return -1;
}

// Period in samples by autocorrelation at about `periods` times the expected
// period (so the lag's rounding weighs that many times less), refined to a
// fraction of a sample.
double Period(const std::vector<double>& s, size_t from, size_t length, double expected, int periods) {
    const int lo = static_cast<int>(periods * expected - expected / 2);
    const int hi = static_cast<int>(periods * expected + expected / 2);
    auto corr = [&](int lag) {
        double c = 0;
        for (size_t i = from; i < from + length; ++i) c += s[i] * s[i + static_cast<size_t>(lag)];
        return c;
    };
    int best = lo;
    double best_c = -1e300;
    for (int lag = lo; lag <= hi; ++lag) {
        double c = corr(lag);
        if (c > best_c) {
            best_c = c;
            best = lag;
        }
    }
    const double a = corr(best - 1), b = best_c, c = corr(best + 1);
    const double d = a - 2 * b + c;
    return (d == 0 ? best : best + 0.5 * (a - c) / d) / periods;
}

double Rms(const std::vector<double>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += s[i] * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double Peak(const std::vector<double>& s, size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

// An operator's four register bytes at slot offset `off`.
std::vector<Write> Operator(int off, uint8_t am_vib_eg_ksr_mult, uint8_t ksl_tl, uint8_t ar_dr, uint8_t sl_rr,
                            uint8_t wave = 0) {
    return {{static_cast<uint16_t>(0x20 + off), am_vib_eg_ksr_mult},
            {static_cast<uint16_t>(0x40 + off), ksl_tl},
            {static_cast<uint16_t>(0x60 + off), ar_dr},
            {static_cast<uint16_t>(0x80 + off), sl_rr},
            {static_cast<uint16_t>(0xE0 + off), wave}};
}

std::vector<Write> Join(std::initializer_list<std::vector<Write>> parts) {
    std::vector<Write> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// F-number 0x244 at block 4: the guest's 440 Hz note.
const std::vector<Write> kKeyOn440 = {{0xA0, 0x44}, {0xB0, 0x20 | 4 << 2 | 2}};
const std::vector<Write> kKeyOff440 = {{0xB0, 4 << 2 | 2}};

struct Patch {
    std::string name;
    bool opl3;
    std::vector<Write> setup;
    bool pitched;  // a steady periodic tone in sustain
};

// The patch table: waveforms, feedback and both connections, on both chips.
std::vector<Patch> TonePatches() {
    std::vector<Patch> p;
    for (int opl3 = 0; opl3 < 2; ++opl3) {
        const std::vector<Write> mode = opl3 ? std::vector<Write>{{0x105, 1}} : std::vector<Write>{{0x01, 0x20}};
        for (int wave = 0; wave < (opl3 ? 8 : 4); ++wave) {
            p.push_back({"wave " + std::to_string(wave) + (opl3 ? " OPL3" : " OPL2"), opl3 != 0,
                         Join({mode,
                               Operator(0, 0x21, 0x3F, 0xF0, 0x00),
                               Operator(3, 0x21, 0x00, 0xF0, 0x00, static_cast<uint8_t>(wave)),
                               {{0xC0, static_cast<uint8_t>(opl3 ? 0x30 : 0x00)}}}),
                         true});
        }
        for (int fb = 0; fb < 8; ++fb) {
            for (int cnt = 0; cnt < 2; ++cnt) {
                p.push_back({"feedback " + std::to_string(fb) + " connection " + std::to_string(cnt) +
                                 (opl3 ? " OPL3" : " OPL2"),
                             opl3 != 0,
                             Join({mode,
                                   Operator(0, 0x21, 0x10, 0xF0, 0x00),
                                   Operator(3, 0x21, 0x00, 0xF0, 0x00),
                                   {{0xC0, static_cast<uint8_t>((opl3 ? 0x30 : 0) | fb << 1 | cnt)}}}),
                             fb < 6});  // high feedback turns the modulator to noise
            }
        }
    }
    // Four-operator pairs, each connection pair.
    for (int alg = 0; alg < 4; ++alg) {
        p.push_back(
            {"4-op algorithm " + std::to_string(alg), true,
             Join({{{0x105, 1}, {0x104, 1}},
                   Operator(0, 0x21, (alg & 2) ? 0x00 : 0x18, 0xF0, 0x00),
                   Operator(3, 0x21, 0x18, 0xF0, 0x00),
                   Operator(8, 0x21, (alg & 1) ? 0x00 : 0x18, 0xF0, 0x00),
                   Operator(11, 0x21, 0x00, 0xF0, 0x00),
                   {{0xC0, static_cast<uint8_t>(0x30 | (alg >> 1))}, {0xC3, static_cast<uint8_t>(0x30 | (alg & 1))}}}),
             true});
    }
    return p;
}

TEST(OplReference, TonesMatchInPitchAndLevel) {
    for (const Patch& patch : TonePatches()) {
        // An OPL2 stream goes to both references, an OPL3 stream to the OPL3 one.
        for (Reference which : {kOpl2Model, kOpl3Model}) {
            if (patch.opl3 && which == kOpl2Model) continue;
            const std::string name = patch.name + (which == kOpl2Model ? " / OPL2 model" : " / OPL3 model");
            Render r = RenderBoth(patch.opl3, patch.setup, kKeyOn440, kKeyOff440, 16384, 0, which);
            const size_t from = 4096, to = 16384 - 1024;
            const double peak_ours = Peak(r.ours, from, to), peak_ref = Peak(r.theirs, from, to);
            const double rms_ours = Rms(r.ours, from, to), rms_ref = Rms(r.theirs, from, to);
            EXPECT_NEAR(Db(peak_ours), Db(peak_ref), 1.0) << name;
            EXPECT_NEAR(Db(rms_ours), Db(rms_ref), 1.0) << name;
            if (!patch.pitched) continue;
            // 440 Hz at the native rate: 113 samples a period.
            const double expect = 1048576.0 / (0x244 * 16.0);
            const double ours = Period(r.ours, from, 4096, expect, 10);
            const double theirs = Period(r.theirs, from, 4096, expect, 10);
            EXPECT_NEAR(ours / theirs, 1.0, 0.001) << name;
            EXPECT_NEAR(ours / expect, 1.0, 0.001) << name;
        }
    }
}

// Envelope timing is compared against the OPL3 model for both chip types (an
// OPL3 outside OPL3 mode runs the OPL2 register set): the OPL2 model's attack
// is much slower at low rates than the chips' exponential attack.
TEST(OplReference, EnvelopeRatesMatchInTime) {
    struct Case {
        std::string name;
        uint8_t ar_dr, sl_rr, eg;  // carrier registers; eg 0x20 sustains
        bool attack, decay, release;
    };
    std::vector<Case> cases;
    for (int ar = 1; ar <= 15; ++ar)
        cases.push_back(
            {"attack rate " + std::to_string(ar), static_cast<uint8_t>(ar << 4), 0x00, 0x20, true, false, false});
    for (int dr = 4; dr <= 15; ++dr)
        cases.push_back(
            {"decay rate " + std::to_string(dr), static_cast<uint8_t>(0xF0 | dr), 0xF0, 0x00, false, true, false});
    for (int rr = 4; rr <= 15; ++rr)
        cases.push_back(
            {"release rate " + std::to_string(rr), 0xF0, static_cast<uint8_t>(rr), 0x20, false, false, true});
    for (int chip = 0; chip < 2; ++chip) {
        for (const Case& c : cases) {
            const bool opl3 = chip == 1;
            const std::string name = c.name + (opl3 ? " OPL3" : " OPL2");
            const int on = c.release ? 8192 : 4 * kRate;
            const int off = c.release ? 3 * kRate : 0;
            Render r = RenderBoth(opl3,
                                  Join({Operator(0, 0x21, 0x3F, 0xF0, 0x00),
                                        Operator(3, static_cast<uint8_t>(0x01 | c.eg), 0x00, c.ar_dr, c.sl_rr)}),
                                  kKeyOn440, kKeyOff440, on, off, kOpl3Model);
            const std::vector<double> eo = Envelope(r.ours), et = Envelope(r.theirs);
            const double top_o = *std::max_element(eo.begin(), eo.end());
            const double top_t = *std::max_element(et.begin(), et.end());
            EXPECT_NEAR(top_o, top_t, 1.0) << name;
            // One envelope step of the rate: the level moves once every
            // 2 x 2^(12 - rate) native samples below rate 12.
            const int rate = c.attack ? c.ar_dr >> 4 : c.decay ? c.ar_dr & 15 : c.sl_rr & 15;
            const double step = rate < 12 ? 2.0 * std::pow(2.0, 12 - rate) / kWindow : 0.0;
            auto check = [&](size_t from, double drop, bool rising, const char* what) {
                const int to = Crossing(eo, from, top_o - drop, rising);
                const int tt = Crossing(et, from, top_t - drop, rising);
                ASSERT_GE(tt, 0) << name << " " << what;
                ASSERT_GE(to, 0) << name << " " << what;
                const double span = std::max<double>(tt - static_cast<double>(from), 1.0);
                EXPECT_LE(std::abs(to - tt), std::max(0.05 * span, step + 2.0)) << name << " " << what;
            };
            if (c.attack) check(0, 3.0, true, "-3 dB");
            if (c.decay) {
                check(0, 3.0, false, "-3 dB");
                check(0, 20.0, false, "-20 dB");
            }
            if (c.release) {
                const size_t key_off = static_cast<size_t>(on / kWindow);
                check(key_off, 3.0, false, "-3 dB");
                check(key_off, 20.0, false, "-20 dB");
            }
        }
    }
}

// The rhythm section of an OPL2 stream, against the OPL3 model (whose noise
// and phase taps follow the chip), in level and, for the tuned drums, pitch.
TEST(OplReference, RhythmInstruments) {
    struct Case {
        const char* name;
        uint8_t bits;
        bool pitched;
    };
    // Channels 6-8 tuned as a game would; every instrument alone.
    // Sustained, so that the levels compare at a steady state.
    const std::vector<Write> tune =
        Join({Operator(0x10, 0x21, 0x00, 0xF6, 0x08),
              Operator(0x13, 0x21, 0x00, 0xF6, 0x08),
              Operator(0x11, 0x21, 0x00, 0xF6, 0x08),
              Operator(0x14, 0x21, 0x00, 0xF6, 0x08),
              Operator(0x12, 0x21, 0x00, 0xF6, 0x08),
              Operator(0x15, 0x21, 0x00, 0xF6, 0x08),
              {{0xA6, 0x57}, {0xB6, 0x09}, {0xA7, 0x03}, {0xB7, 0x0A}, {0xA8, 0x57}, {0xB8, 0x09}, {0xC6, 0x00}}});
    for (Case c : {Case{"bass drum", 0x10, true}, Case{"snare drum", 0x08, false}, Case{"tom-tom", 0x04, true},
                   Case{"top cymbal", 0x02, false}, Case{"hi-hat", 0x01, false}}) {
        Render r =
            RenderBoth(false, tune, {{0xBD, static_cast<uint8_t>(0x20 | c.bits)}}, {{0xBD, 0x20}}, 8192, 0, kOpl3Model);
        const double rms_o = Rms(r.ours, 256, 4096), rms_t = Rms(r.theirs, 256, 4096);
        EXPECT_NEAR(Db(rms_o), Db(rms_t), 1.0) << c.name;
        EXPECT_NEAR(Db(Peak(r.ours, 256, 4096)), Db(Peak(r.theirs, 256, 4096)), 1.0) << c.name;
        if (c.pitched) {
            const double expect = 1048576.0 / (0x157 * 4.0);
            const double po = Period(r.ours, 256, 2048, expect, 3), pt = Period(r.theirs, 256, 2048, expect, 3);
            EXPECT_NEAR(po / pt, 1.0, 0.001) << c.name;
        }
    }
}

}  // namespace
