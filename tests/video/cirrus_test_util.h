#pragma once
// Fixture of the Cirrus tests: the VGA fixture built as a GD5446 (or GD5428)
// with the "Linear VRAM" region and the PCI configuration space wired the way
// the machine wires them, and helpers for the extended modes.
#include "devices/pci_bus.h"
#include "video_test_util.h"

constexpr uint32_t kCardGd5428 = 3;
constexpr uint32_t kCardGd5428Vlb = 4;
constexpr uint32_t kCardGd5446 = 5;

class CirrusTest : public VideoTest {
protected:
    PciBus pci;

    void SetUp() override { BuildCirrus(kCardGd5446); }

    void BuildCirrus(uint32_t index) {
        Build(index);
        const uint32_t flags = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kVideo;
        ASSERT_TRUE(bus.AddCallbackRegion(kRegionLinearVram, "Linear VRAM", card.get(), VideoCard::LinearRead8,
                                          VideoCard::LinearWrite8, VideoCard::LinearPeek8, card->LinearRegionSize(),
                                          0xE00000, flags));
        bus.SetRegionWideReads(kRegionLinearVram, VideoCard::LinearRead16, VideoCard::LinearRead32);
        bus.SetRegionWideWrites(kRegionLinearVram, VideoCard::LinearWrite16, VideoCard::LinearWrite32);
        card->UpdateLinearAperture();
        card->ApplyDirectMapping();
        pci = PciBus();
        pci.present = 1;
        pci.slots[8] = PciSlot{card.get(), VideoCard::ReadPciConfig, VideoCard::WritePciConfig};
        io.pci = &pci;
        io.switches.pci_present = 1;
        io.RebuildAnsweringPorts();
    }

    void Unlock() { Seq(6, 0x12); }
    uint8_t SeqRead(uint8_t i) {
        Out(0x3C4, i);
        return In(0x3C5);
    }
    uint8_t GfxRead(uint8_t i) {
        Out(0x3CE, i);
        return In(0x3CF);
    }
    // Four reads of the pixel mask port open the hidden DAC register.
    void WriteHiddenDac(uint8_t v) {
        Out(0x3C8, 0);
        for (int i = 0; i < 4; ++i) In(0x3C6);
        Out(0x3C6, v);
    }
    uint8_t PciRead(uint8_t reg) {
        io.OutSized(0xCF8, 32, 0x80000000u | (8u << 11) | (reg & 0xFCu), nullptr);
        return In(static_cast<uint16_t>(0xCFC + (reg & 3)));
    }
    void PciWrite(uint8_t reg, uint8_t v) {
        io.OutSized(0xCF8, 32, 0x80000000u | (8u << 11) | (reg & 0xFCu), nullptr);
        Out(static_cast<uint16_t>(0xCFC + (reg & 3)), v);
    }

    // A packed-pixel extended mode on the 640x480 timing of mode 12h: `bpp`
    // bytes per pixel (1, 2 or 3), the hidden DAC value giving its format, and
    // `pitch` bytes per line.
    void SetExtendedMode(uint8_t hidden_dac, uint32_t pitch) {
        SetMode(kMode13);  // chain-4, 256-colour attribute set-up
        Unlock();
        // 640x480 timing (mode 12h's CRTC) with single-scanned rows.
        Out(0x3C2, 0xE3);
        Crtc(0x11, kMode12.crtc[0x11] & 0x7F);
        for (uint8_t i = 0; i < 25; ++i) Crtc(i, i == 0x11 ? (kMode12.crtc[i] & 0x7F) : kMode12.crtc[i]);
        Crtc(0x11, kMode12.crtc[0x11]);
        Seq(0x07, 0x01);  // extended (packed-pixel) mode
        Gfx(0x0B, 0x00);
        SetPitch(pitch);
        WriteHiddenDac(hidden_dac);
    }
    // Offset in 8-byte units, with its ninth bit in CR1B bit 4.
    void SetPitch(uint32_t pitch) {
        Crtc(0x13, static_cast<uint8_t>(pitch / 8));
        Out(CrtcBase(), 0x1B);
        uint8_t cr1b = In(CrtcBase() + 1);
        Crtc(0x1B, static_cast<uint8_t>((cr1b & ~0x10) | (((pitch / 8) >> 8) & 1) << 4));
    }
    // The aperture at `base` (GD5446: BAR0 and memory decoding; SR7 bits 4-7 on).
    void OpenAperture(uint32_t base) {
        PciWrite(0x13, static_cast<uint8_t>(base >> 24));
        PciWrite(0x04, 0x02);
        Out(0x3C4, 0x07);
        Seq(0x07, static_cast<uint8_t>(In(0x3C5) | 0xE0));
    }
    void LinearWrite(uint32_t offset, uint8_t v) { bus.Write8(card->linear_base + offset, v, nullptr); }
    uint8_t LinearRead(uint32_t offset) { return bus.Read8(card->linear_base + offset, nullptr); }
};
