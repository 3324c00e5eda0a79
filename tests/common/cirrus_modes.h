#pragma once
// CRT timings of the Cirrus extended (packed-pixel) modes that the video tests
// and the video benchmark program, and the port writes that set one up on an
// unlocked GD5446 (or GD5428) the way a VESA BIOS does.

#include <cstdint>

struct CirrusTiming {
    uint8_t misc;
    uint8_t vclk_numerator;    // SR0B-SR0E of the clock select in misc bits 2-3
    uint8_t vclk_denominator;  // SR1B-SR1E
    uint8_t crtc[25];
};

// 640x480 at 60 Hz, 25.2 MHz (the VGA's own timing on VCLK0).
inline constexpr CirrusTiming kCirrus640x480 = {
    0xE3, 0x66, 0x3B, {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x50, 0x00, 0xE7, 0x04, 0xE3, 0xFF}};

// 1024x768 at 60 Hz, 65 MHz on VCLK3 (59 x 14.318 MHz / 13).
inline constexpr CirrusTiming kCirrus1024x768 = {
    0xEF, 0x3B, 0x1A, {0xA3, 0x7F, 0x80, 0x86, 0x85, 0x96, 0x24, 0xFD, 0x00, 0x60, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x03, 0x89, 0xFF, 0x80, 0x00, 0x00, 0x22, 0xE3, 0xFF}};

// Programs `t` with `hidden_dac` (pixel format) and `pitch` bytes per line.
// `out` is the port write, `in` the port read.
template <typename Out, typename In>
void SetCirrusMode(Out out, In in, const CirrusTiming& t, uint8_t hidden_dac, uint32_t pitch) {
    auto seq = [&](uint8_t i, uint8_t v) {
        out(0x3C4, i);
        out(0x3C5, v);
    };
    auto crtc = [&](uint8_t i, uint8_t v) {
        out(0x3D4, i);
        out(0x3D5, v);
    };
    auto gfx = [&](uint8_t i, uint8_t v) {
        out(0x3CE, i);
        out(0x3CF, v);
    };
    seq(0x06, 0x12);  // unlock the extensions
    seq(0x00, 0x01);
    out(0x3C2, t.misc);
    const uint8_t select = (t.misc >> 2) & 3;
    seq(static_cast<uint8_t>(0x0B + select), t.vclk_numerator);
    seq(static_cast<uint8_t>(0x1B + select), t.vclk_denominator);
    seq(0x01, 0x01);
    seq(0x02, 0x0F);
    seq(0x03, 0x00);
    seq(0x04, 0x0E);
    seq(0x07, 0x01);  // extended mode
    seq(0x00, 0x03);
    crtc(0x11, static_cast<uint8_t>(t.crtc[0x11] & 0x7F));
    for (uint8_t i = 0; i < 25; ++i) crtc(i, i == 0x11 ? static_cast<uint8_t>(t.crtc[i] & 0x7F) : t.crtc[i]);
    crtc(0x11, t.crtc[0x11]);
    crtc(0x13, static_cast<uint8_t>(pitch / 8));
    crtc(0x1B, static_cast<uint8_t>(0x02 | (((pitch / 8) >> 8) & 1) << 4));  // extended wrap and addressing
    const uint8_t gr[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
    for (uint8_t i = 0; i < 9; ++i) gfx(i, gr[i]);
    in(0x3DA);
    for (uint8_t i = 0; i < 16; ++i) {
        out(0x3C0, i);
        out(0x3C0, i);
    }
    const uint8_t ar[5] = {0x41, 0x00, 0x0F, 0x00, 0x00};
    for (uint8_t i = 0; i < 5; ++i) {
        out(0x3C0, static_cast<uint8_t>(0x10 + i));
        out(0x3C0, ar[i]);
    }
    out(0x3C0, 0x20);
    // Four pixel-mask reads open the hidden DAC register.
    out(0x3C8, 0);
    for (int i = 0; i < 4; ++i) in(0x3C6);
    out(0x3C6, hidden_dac);
}
