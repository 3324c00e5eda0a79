/*
 * Tests build a SoundMachine, write card registers with Out, let time pass with Advance, then
 * inspect the devices through the accessors. The member now stamps each port access, and Advance
 * keeps it equal to the scheduler's clock. Code that moves now by itself must set the scheduler's
 * clock too.
 */
#pragma once
// A powered machine with a chosen sound card, driven port by port at chosen
// machine times, without running the processor.

#include <cstdint>
#include <memory>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core_access.h"

// The constructor stores these values directly as the sound card setting, so their order matters.
enum CardRow { kCardNone = 0, kCardAdlib, kCardSb15, kCardSb20, kCardSbPro, kCardSbPro2, kCardSb16 };

struct SoundMachine {
    std::unique_ptr<KorvaneCore> core = std::make_unique<KorvaneCore>();
    uint64_t now = 0;

    // mpu401: 0 none, 1 the full interface, 2 UART only; -1 the default.
    explicit SoundMachine(int card, int irq = 5, int dma8 = 1, int mpu401 = -1, int gus = -1) {
        // Settings go in before CheckConfiguration and CreateDevices, so the devices are built
        // from them. A negative mpu401 or gus leaves that setting untouched.
        core->machine_settings[kSetSoundCard] = card;
        if (mpu401 >= 0) core->machine_settings[kSetMpu401] = mpu401;
        if (gus >= 0) core->machine_settings[kSetGus] = gus;
        core->machine_settings[kSetSoundIrq] = irq;
        core->machine_settings[kSetSoundDma] = dma8;
        core->CheckConfiguration();
        core->CreateDevices();
        core->PowerOn();
        core->powered = 1;
        now = CoreDevices(core).scheduler->now;
    }
    SoundSystem& sound() { return *CoreDevices(core).sound; }
    SoundBlaster& sb() { return *CoreDevices(core).sound->sb; }
    Opl3& opl(int i = 0) { return *CoreDevices(core).sound->opl[i]; }

    void Out(uint16_t port, uint8_t value) {
        BusAccessContext c;
        core->InitContext(&c);
        c.time = now;
        CoreDevices(core).io->Out(port, value, &c);
    }
    uint8_t In(uint16_t port) {
        BusAccessContext c;
        core->InitContext(&c);
        c.time = now;
        return CoreDevices(core).io->In(port, &c);
    }
    // Moves machine time on and renders sound up to it, serving the DMA
    // controller's requests as the run loop would.
    void Advance(uint64_t ticks) {
        // Time moves in slices of at most 8 ticks, so Advance(20) takes 8, 8 and 4. DMA due at a
        // slice's start is served before sound renders across it; a request raised in the last
        // slice waits for the next call.
        const uint64_t end = now + ticks;
        while (now < end) {
            // The cap of 8 keeps an event that stays due from holding the loop forever.
            for (int i = 0; i < 8 && CoreDevices(core).scheduler->next_event[kSlotDma] <= now; ++i)
                CoreDevices(core).dma->Service(now);
            uint64_t step = end - now < 8 ? end - now : 8;
            now += step;
            CoreDevices(core).scheduler->now = now;
            CoreDevices(core).sound->AdvanceTo(now);
        }
    }
    void Dsp(uint8_t v) { Out(0x22C, v); }
    uint8_t DspRead() { return In(0x22A); }
    bool IrqLine(int line) const {
        const Pic& p = *CoreDevices(core).pic;
        return line < 8 ? (p.master.lines >> line & 1) : (p.slave.lines >> (line - 8) & 1);
    }
    // Programs an ISA DMA channel to read `count` units from `address`.
    void ProgramDma(int channel, uint32_t address, uint32_t count, bool auto_init) {
        Out(0xD6, 0xC0);  // channel 4 cascades controller 1
        Out(0xD4, 0x00);
        static const uint16_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
        const bool wide = channel >= 4;
        const int c = channel & 3;
        const uint16_t base = wide ? 0xC0 : 0x00;
        const int stride = wide ? 2 : 1;
        // The channel stays masked until the last write, so it can't run half programmed.
        Out(wide ? 0xD4 : 0x0A, static_cast<uint8_t>(4 | c));
        // Resets the byte flip-flop, so the address and count below go in low byte first.
        Out(wide ? 0xD8 : 0x0C, 0);
        Out(wide ? 0xD6 : 0x0B, static_cast<uint8_t>(0x48 | (auto_init ? 0x10 : 0) | c));
        // Wide channels count in words: for channel 5, address 0x12340 becomes 0x91A0, written to
        // port 0xC4, with page 1.
        const uint32_t a = wide ? (address >> 1) & 0xFFFF : address & 0xFFFF;
        Out(static_cast<uint16_t>(base + (2 * c) * stride), static_cast<uint8_t>(a));
        Out(static_cast<uint16_t>(base + (2 * c) * stride), static_cast<uint8_t>(a >> 8));
        // The controller takes the count less one, so a count of 0 would program 65,536 units.
        Out(static_cast<uint16_t>(base + (2 * c + 1) * stride), static_cast<uint8_t>(count - 1));
        Out(static_cast<uint16_t>(base + (2 * c + 1) * stride), static_cast<uint8_t>((count - 1) >> 8));
        Out(kPage[channel], static_cast<uint8_t>(address >> 16));
        Out(wide ? 0xD4 : 0x0A, static_cast<uint8_t>(c));
    }
    uint8_t* Ram(uint32_t address) { return CoreDevices(core).memory->ram_buffer.get() + address; }
};
