// Trace records of the FM chips, the Sound Blaster DSP and the mixer chip,
// the MIDI devices and router, the UltraSound and the CD audio player,
// produced by port accesses on a powered machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/cd_audio_player.h"
#include "audio/sound_trace.h"
#include "sound_fixture.h"
#include "trace/trace_logger.h"
#include "machine/korvane_core_access.h"

namespace {

// Runs port writes and reads against a powered sound machine, or calls on a bare CD player, and
// compares the trace records they leave with expected tables. The fixture points the machine's
// logger at its own ring and selects the categories to capture. A typical test drives the ports,
// calls Clear to drop the setup records, repeats the access under test, then pulls one category
// out with Records and decodes it with Payload. Record order is part of what is checked, so adding
// or moving a port access shifts the indices used further down.
struct TracedSound : SoundMachine {
    // The logger holds a bare pointer into this vector, so it must not be resized or reassigned
    // while capture is on.
    std::vector<TraceRecord> ring = std::vector<TraceRecord>(4096);

    explicit TracedSound(int card, uint32_t categories, int irq = 5, int dma8 = 1, int mpu401 = -1, int gus = -1)
        : SoundMachine(card, irq, dma8, mpu401, gus) {
        TraceLogger& t = *CoreDevices(core).trace;
        t.ring = ring.data();
        t.capacity = static_cast<uint32_t>(ring.size());
        t.requested_categories = categories;
        t.SetCapture(true);
    }
    // The machine traces into the process-wide logger: it must not keep
    // writing into this ring once the fixture is gone.
    ~TracedSound() {
        TraceLogger& t = *CoreDevices(core).trace;
        t.requested_categories = 0;
        t.SetCapture(false);
        // The destructor body runs before the ring member is freed and before the base machine is
        // torn down, so the logger is detached while the memory still exists.
        t.ring = nullptr;
        t.capacity = 0;
        t.count = t.write_index = 0;
    }
    // Resets the position as well as the count, so the next record starts a fresh sequence.
    // Categories, kind masks and the capture switch keep their settings.
    void Clear() { CoreDevices(core).trace->count = CoreDevices(core).trace->write_index = 0; }
    // Returns copies in logger order, so a result stays valid after Clear or further port
    // accesses.
    std::vector<TraceRecord> Records(TraceCategory c) const {
        std::vector<TraceRecord> out;
        for (uint32_t i = 0; i < CoreDevices(core).trace->count; ++i) {
            const TraceRecord& r = CoreDevices(core).trace->GetEntry(i);
            if (r.category == static_cast<uint8_t>(c)) out.push_back(r);
        }
        return out;
    }
    // Bit 8 of the register number picks the port pair and the cast drops it from the index byte.
    // With base 0x220, register 0x1B2 sends 0xB2 to port 0x222 and the value to 0x223, while 0xB2
    // would use 0x220 and 0x221.
    void Fm(uint16_t base, uint16_t reg, uint8_t value) {
        Out(static_cast<uint16_t>(base + ((reg & 0x100) ? 2 : 0)), static_cast<uint8_t>(reg));
        Out(static_cast<uint16_t>(base + ((reg & 0x100) ? 3 : 1)), value);
    }
};

constexpr uint32_t Bit(TraceCategory c) { return 1u << static_cast<uint32_t>(c); }

// The payload is raw bytes shared by several layouts, so it is copied out instead of being cast.
// Nothing here checks that T fits the record: the caller has to choose it from the category and,
// for MIDI, from the kind too.
template <typename T>
T Payload(const TraceRecord& r) {
    T p;
    std::memcpy(&p, r.payload, sizeof p);
    return p;
}

TEST(SoundTrace, FmWritesAreDecodedByRegisterFamily) {
    struct Case {
        int card;
        uint16_t reg;
        uint8_t value;
        TraceFmKind kind;
        // 0xFF stands for no channel and -1 in the slot for no operator.
        uint8_t channel;
        int8_t slot;
        uint16_t flags;  // without the OPL3 bit
    };
    // Operator registers come in groups of eight with six in use, so the slot is the offset less
    // two for each group passed. 0x68 has offset 8 and gives slot 6; 0x95 has offset 21 and gives
    // 17. The second bank adds 18 slots and 9 channels, which makes 0x135 slot 35 on channel 17.
    const Case cases[] = {
        {kCardAdlib, 0x20, 0x01, TraceFmKind::Operator, 0, 0, 0},
        {kCardAdlib, 0x43, 0x3F, TraceFmKind::Operator, 0, 3, 0},   // second operator of channel 0
        {kCardAdlib, 0x68, 0xF0, TraceFmKind::Operator, 3, 6, 0},   // first operator of channel 3
        {kCardAdlib, 0x95, 0x00, TraceFmKind::Operator, 8, 17, 0},  // the last operator register
        {kCardAdlib, 0x26, 0x00, TraceFmKind::Operator, 0xFF, -1, kTraceFmNoRegister},
        {kCardAdlib, 0x96, 0x00, TraceFmKind::Global, 0xFF, -1, 0},
        {kCardAdlib, 0xA4, 0x41, TraceFmKind::Frequency, 4, -1, 0},
        {kCardAdlib, 0xB8, 0x31, TraceFmKind::Key, 8, -1, 0},
        {kCardAdlib, 0xC2, 0x0E, TraceFmKind::Channel, 2, -1, 0},
        {kCardAdlib, 0xA9, 0x10, TraceFmKind::Frequency, 0, -1, kTraceFmAlias},  // YM3812 aliasing
        {kCardAdlib, 0xCF, 0x01, TraceFmKind::Channel, 1, -1, kTraceFmAlias},
        {kCardAdlib, 0xBC, 0x20, TraceFmKind::Key, 0xFF, -1, kTraceFmNoRegister},
        {kCardAdlib, 0xBD, 0x20, TraceFmKind::Global, 0xFF, -1, 0},
        {kCardAdlib, 0x02, 0xFF, TraceFmKind::Timer, 0xFF, -1, 0},
        {kCardAdlib, 0x04, 0x80, TraceFmKind::Timer, 0xFF, -1, 0},
        {kCardAdlib, 0x08, 0x40, TraceFmKind::Global, 0xFF, -1, 0},
        {kCardSb16, 0xA9, 0x10, TraceFmKind::Frequency, 0xFF, -1, kTraceFmNoRegister},  // no alias on OPL3
        {kCardSb16, 0x1B2, 0x25, TraceFmKind::Key, 11, -1, 0},
        {kCardSb16, 0x120, 0x01, TraceFmKind::Operator, 9, 18, 0},
        {kCardSb16, 0x135, 0x01, TraceFmKind::Operator, 17, 35, 0},
        {kCardSb16, 0x104, 0x3F, TraceFmKind::Global, 0xFF, -1, 0},
        {kCardSb16, 0x102, 0x10, TraceFmKind::Global, 0xFF, -1, 0},  // timers live in the first bank only
    };
    for (const Case& c : cases) {
        // A new machine for each case keeps register contents and OPL3 mode from leaking into the
        // next one.
        TracedSound m(c.card, Bit(TraceCategory::Fm));
        const uint16_t base = c.card == kCardAdlib ? 0x388 : 0x220;
        if (c.reg & 0x100) m.Fm(base, 0x105, 1);  // OPL3 mode opens the second bank
        m.Fm(base, c.reg, 0x5A);                  // a known previous value
        // Drops the records of the mode switch and of the 0x5A write. The single record expected
        // below also shows that selecting a register index leaves no record of its own.
        m.Clear();
        m.Fm(base, c.reg, c.value);
        const auto recs = m.Records(TraceCategory::Fm);
        ASSERT_EQ(recs.size(), 1u) << std::hex << c.reg;
        const TraceRecord& r = recs[0];
        const auto p = Payload<TraceFmPayload>(r);
        EXPECT_EQ(r.kind, static_cast<uint8_t>(c.kind)) << std::hex << c.reg;
        EXPECT_EQ(p.reg, c.reg);
        EXPECT_EQ(p.value, c.value);
        EXPECT_EQ(p.previous, 0x5A) << std::hex << c.reg;
        EXPECT_EQ(p.channel, c.channel) << std::hex << c.reg;
        EXPECT_EQ(p.slot, c.slot) << std::hex << c.reg;
        // The table leaves the OPL3 bit out, so it is masked here and checked against the card on
        // the next line.
        EXPECT_EQ(r.flags & ~kTraceFmOpl3, c.flags) << std::hex << c.reg;
        EXPECT_EQ((r.flags & kTraceFmOpl3) != 0, c.card == kCardSb16);
    }
}

TEST(SoundTrace, FmFrequencyAndConnectionFields) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Fm));
    m.Fm(0x220, 0x105, 1);
    m.Fm(0x220, 0x104, 0x09);
    m.Fm(0x220, 0xA3, 0x81);
    m.Fm(0x220, 0xB3, 0x36);  // key on, block 5, F-number high bits 2
    const auto recs = m.Records(TraceCategory::Fm);
    // Guards the unsigned subtraction below. The writes to 0x105 and 0x104 are traced as well, so
    // the two records of interest are taken from the end.
    ASSERT_GE(recs.size(), 2u);
    const auto freq = Payload<TraceFmPayload>(recs[recs.size() - 2]);
    const auto key = Payload<TraceFmPayload>(recs.back());
    EXPECT_EQ(freq.frequency, 0x81);  // block 0 and high bits 0 until the key register is written
    // 0x36 supplies block 5 and high bits 2, and the earlier 0x81 supplies the low byte: 0x1400 |
    // 0x281 = 0x1681. The key record therefore carries the whole pitch, not just the byte written.
    EXPECT_EQ(key.frequency, (5 << 10) | 0x281);
    EXPECT_EQ(key.connection, 0x09);
}

// Four status reads must give two records. The first read differs from the initial 0x00, the
// second repeats it, the third sees the overflow and the fourth repeats that.
TEST(SoundTrace, FmStatusIsTracedOnlyWhenItChanges) {
    TracedSound m(kCardAdlib, Bit(TraceCategory::Fm));
    m.Fm(0x388, 0x04, 0x60);  // both timers masked, flags reset
    m.Fm(0x388, 0x04, 0x80);
    m.Fm(0x388, 0x02, 0xFF);
    m.Clear();
    m.In(0x388);
    m.In(0x388);
    m.Fm(0x388, 0x04, 0x21);  // start timer 1, mask timer 2
    m.Advance(3000);          // timer 1 (80 us, 2,291 ticks) overflows
    m.In(0x388);
    m.In(0x388);
    std::vector<TraceFmPayload> status;
    for (const TraceRecord& r : m.Records(TraceCategory::Fm))
        if (r.kind == static_cast<uint8_t>(TraceFmKind::Status)) status.push_back(Payload<TraceFmPayload>(r));
    // The YM3812's idle status carries its two constant bits.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].previous, 0x00);
    EXPECT_EQ(status[0].value, 0x06);
    EXPECT_EQ(status[1].previous, 0x06);
    // 0x06 plus 0x80 for the pending interrupt and 0x40 for timer 1.
    EXPECT_EQ(status[1].value, 0xC6);
}

TEST(SoundTrace, DspEventsCarryTheirFields) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Pcm));
    // Reset handshake: held, released, configuration.
    m.Out(0x226, 1);
    m.Out(0x226, 0);
    // The reset acknowledgement is not immediate: 3000 ticks are about 105 microseconds at
    // 28,636,360 ticks a second. Reading sooner could find the queue still empty.
    m.Advance(3000);
    m.DspRead();
    m.DspRead();  // now empty
    m.Dsp(0xE1);
    m.DspRead();
    std::vector<TraceRecord> recs = m.Records(TraceCategory::Pcm);
    struct Expect {
        TracePcmKind kind;
        uint8_t value;
        uint16_t flags;
    };
    // An empty read returns the last byte again, so 0xAA appears twice and only the flag tells the
    // two apart. After 0xE1 just the major version, 4, is read.
    const Expect want[] = {
        {TracePcmKind::Reset, 1, 0},
        {TracePcmKind::Reset, 0, 0},
        {TracePcmKind::Config, 0, 0},
        {TracePcmKind::Read, 0xAA, 0},
        {TracePcmKind::Read, 0xAA, kTracePcmEmptyRead},
        {TracePcmKind::Command, 0xE1, 0},
        {TracePcmKind::Read, 4, 0},
    };
    ASSERT_GE(recs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto p = Payload<TracePcmPayload>(recs[i]);
        EXPECT_EQ(recs[i].kind, static_cast<uint8_t>(want[i].kind)) << i;
        EXPECT_EQ(p.value, want[i].value) << i;
        // Compares the high byte of the flags alone; bits in the low byte are left unchecked.
        EXPECT_EQ(recs[i].flags & 0xFF00, want[i].flags) << i;
        EXPECT_EQ(p.irq, 5);
        EXPECT_EQ(p.version_major, 4);
    }

    // A byte written while held in reset is refused with reason 0.
    m.Clear();
    m.Out(0x226, 1);
    m.Dsp(0xD1);
    recs = m.Records(TraceCategory::Pcm);
    // The first record is the reset write itself. The refused byte gives a Reject in place of a
    // Command.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].kind, static_cast<uint8_t>(TracePcmKind::Reject));
    EXPECT_EQ(Payload<TracePcmPayload>(recs[1]).reason, 0);
    EXPECT_EQ(Payload<TracePcmPayload>(recs[1]).value, 0xD1);
}

TEST(SoundTrace, DspTransferLifecycle) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Pcm));
    for (uint32_t i = 0; i < 64; ++i) *m.Ram(0x20000 + i) = 0x90;
    m.ProgramDma(1, 0x20000, 64, true);
    m.Dsp(0x40);
    m.Dsp(0xD3);  // time constant: 22,222 Hz
    m.Dsp(0x48);
    m.Dsp(7);
    // The block size is sent as length minus one, low byte first, so 7 and 0 mean 8 bytes. The 2
    // and 0 after 0x14 below mean 3 bytes in the same way.
    m.Dsp(0);
    m.Clear();
    m.Dsp(0x1C);  // auto-init, 8 bytes a block
    // Sent while the auto-init block is still playing, so it is queued and takes over when that
    // block ends.
    m.Dsp(0x14);  // a queued single-cycle block of 3 bytes
    m.Dsp(2);
    m.Dsp(0);
    // At 22,222 Hz a sample lasts about 1289 ticks, so each step plays roughly one. The two blocks
    // need about 11 steps, and the limit of 40 ends the loop if the transfer never finishes.
    // Polling at every step acknowledges the first interrupt before the second arrives, which the
    // order below relies on.
    for (int i = 0; i < 40 && m.sb().active; ++i) {
        m.Advance(1300);
        if (m.sb().irq8_pending) m.In(0x22E);
    }
    ASSERT_FALSE(m.sb().active);
    std::vector<TraceRecord> recs;
    for (const TraceRecord& r : m.Records(TraceCategory::Pcm))
        if (r.kind != static_cast<uint8_t>(TracePcmKind::Command)) recs.push_back(r);
    // The queued block is announced before the first interrupt because it is accepted during the
    // first block. The last Ack follows End because the port is read only after the step that
    // finished the transfer.
    const TracePcmKind order[] = {TracePcmKind::Transfer, TracePcmKind::Transfer, TracePcmKind::Irq, TracePcmKind::Ack,
                                  TracePcmKind::Irq,      TracePcmKind::End,      TracePcmKind::Ack};
    ASSERT_EQ(recs.size(), std::size(order));
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].kind, static_cast<uint8_t>(order[i])) << i;

    const auto start = Payload<TracePcmPayload>(recs[0]);
    EXPECT_EQ(start.value, 0x1C);
    EXPECT_EQ(start.length, 8u);
    EXPECT_EQ(start.rate, 1000000u / (256 - 0xD3));
    EXPECT_EQ(start.rate_command, 0x40);
    EXPECT_EQ(start.status, 0x01);  // auto-init output
    EXPECT_EQ(start.dma8, 1);
    EXPECT_EQ(recs[0].flags & kTracePcmQueued, 0);

    const auto queued = Payload<TracePcmPayload>(recs[1]);
    EXPECT_EQ(queued.value, 0x14);
    EXPECT_EQ(queued.length, 3u);
    EXPECT_EQ(recs[1].flags & kTracePcmQueued, kTracePcmQueued);

    EXPECT_EQ(Payload<TracePcmPayload>(recs[2]).value, 8);
    uint64_t irq_time;
    // The first eight bytes of an Irq record's payload hold a 64-bit time, read here without a
    // payload type.
    std::memcpy(&irq_time, recs[2].payload, sizeof irq_time);
    EXPECT_GT(irq_time, 0u);
    const auto end = Payload<TracePcmPayload>(recs[5]);
    EXPECT_EQ(end.length, 3u);
    EXPECT_EQ(end.left, 0u);
    EXPECT_EQ(end.reason, 0);  // ran out, not stopped
}

TEST(SoundTrace, MixerWritesReadsAndTheirDspConfiguration) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Mixer) | Bit(TraceCategory::Pcm));
    m.Clear();
    m.Out(0x224, 0x22);
    m.Out(0x225, 0xCC);  // master through the SB Pro register
    m.Out(0x224, 0x3C);
    m.Out(0x225, 0x1F);
    m.Out(0x224, 0x80);
    m.Out(0x225, 0x04);  // IRQ 7
    m.Out(0x224, 0x22);
    m.In(0x225);
    const auto mixer = m.Records(TraceCategory::Mixer);
    // Index writes to 0x224 are not traced, so three data writes and one read make four records.
    ASSERT_EQ(mixer.size(), 4u);
    const TraceMixerKind kinds[] = {TraceMixerKind::Volume, TraceMixerKind::Control, TraceMixerKind::Control,
                                    TraceMixerKind::Read};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(mixer[i].kind, static_cast<uint8_t>(kinds[i])) << i;
    const auto master = Payload<TraceMixerPayload>(mixer[0]);
    EXPECT_EQ(master.reg, 0x22);
    EXPECT_EQ(master.written, 0xCC);
    EXPECT_EQ(master.stored, 0xCC);
    EXPECT_EQ(master.chip, 2);
    EXPECT_EQ(mixer[0].flags & kTraceMixerDiffers, 0);
    const auto irq = Payload<TraceMixerPayload>(mixer[2]);
    EXPECT_EQ(irq.stored, 0x04);
    const auto pcm = m.Records(TraceCategory::Pcm);
    ASSERT_EQ(pcm.size(), 1u);
    EXPECT_EQ(pcm[0].kind, static_cast<uint8_t>(TracePcmKind::Config));
    // The Config record names the mixer register that caused it, and its IRQ field already holds
    // the new line.
    EXPECT_EQ(Payload<TracePcmPayload>(pcm[0]).value, 0x80);
    EXPECT_EQ(Payload<TracePcmPayload>(pcm[0]).irq, 7);

    // A stored value that differs from the byte written is flagged.
    m.Clear();
    m.Out(0x224, 0x81);
    m.Out(0x225, 0xFF);
    const auto dma = m.Records(TraceCategory::Mixer);
    ASSERT_EQ(dma.size(), 1u);
    // Register 0x81 does not keep all the bits of 0xFF, so the stored byte differs from the
    // written one.
    EXPECT_EQ(dma[0].flags & kTraceMixerDiffers, kTraceMixerDiffers);
}

TEST(SoundTrace, KindMaskAndCaptureOffSilenceTheDevices) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Fm) | Bit(TraceCategory::Pcm));
    // The mask holds one bit per kind within a category. With just Key set, the operator write to
    // 0x20 is dropped while the write to 0xB0 passes.
    CoreDevices(m.core).trace->kind_masks[static_cast<int>(TraceCategory::Fm)] = 1u
                                                                                 << static_cast<int>(TraceFmKind::Key);
    m.Fm(0x220, 0x20, 1);
    m.Fm(0x220, 0xB0, 0x20);
    auto fm = m.Records(TraceCategory::Fm);
    ASSERT_EQ(fm.size(), 1u);
    EXPECT_EQ(fm[0].kind, static_cast<uint8_t>(TraceFmKind::Key));
    CoreDevices(m.core).trace->SetCapture(false);
    m.Clear();
    m.Fm(0x220, 0xB0, 0x00);
    m.Dsp(0xD1);
    EXPECT_EQ(CoreDevices(m.core).trace->count, 0u);
}

TEST(SoundTrace, MidiBytesTheDevicesTakeAndTheRoutersMessages) {
    TracedSound m(kCardSb16, Bit(TraceCategory::Midi), 5, 1, 1, 1);
    m.Out(0x331, 0xFF);  // reset: a command, then the acknowledgement queued
    // Bit 7 of the status is clear while a byte waits, giving 0x3F, and set once the queue is
    // empty, giving 0xBF.
    EXPECT_EQ(m.In(0x331), 0x3F);
    EXPECT_EQ(m.In(0x331), 0x3F);  // unchanged: not traced again
    EXPECT_EQ(m.In(0x330), 0xFE);
    m.In(0x330);  // from the empty queue
    EXPECT_EQ(m.In(0x331), 0xBF);
    m.Out(0x331, 0x3F);
    m.In(0x330);
    for (uint8_t b : {0x90, 0x45, 0x64}) m.Out(0x330, b);
    m.Out(0x341, 0xC1);  // the UltraSound's MIDI port
    m.Out(0x341, 0x07);
    m.Out(0x330, 0xF0);  // a SysEx longer than the record holds
    for (int i = 0; i < 30; ++i) m.Out(0x330, static_cast<uint8_t>(i));
    m.Out(0x330, 0xF7);

    struct Expect {
        TraceMidiKind kind;
        uint8_t value, mode, tag, queued;
    };
    // Covers the MPU-401 traffic up to the first data byte. Command 0x3F and its queued
    // acknowledgement still show mode 2; the read that follows shows mode 1. The queue count is
    // taken after the event, so a Queued record shows 1 and the Read that empties it shows 0.
    // Detail 0xFF marks a read from the empty queue.
    const Expect device[] = {
        {TraceMidiKind::Command, 0xFF, 2, 0, 0}, {TraceMidiKind::Queued, 0xFE, 2, 0, 1},
        {TraceMidiKind::Status, 0x3F, 2, 0, 1},  {TraceMidiKind::Read, 0xFE, 2, 0, 0},
        {TraceMidiKind::Read, 0xFE, 2, 0xFF, 0}, {TraceMidiKind::Status, 0xBF, 2, 0, 0},
        {TraceMidiKind::Command, 0x3F, 2, 0, 0}, {TraceMidiKind::Queued, 0xFE, 2, 0, 1},
        {TraceMidiKind::Read, 0xFE, 1, 0, 0},    {TraceMidiKind::Data, 0x90, 1, 0, 0},
    };
    const std::vector<TraceRecord> r = m.Records(TraceCategory::Midi);
    ASSERT_GE(r.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto p = Payload<TraceMidiPayload>(r[i]);
        EXPECT_EQ(r[i].kind, static_cast<uint8_t>(device[i].kind));
        EXPECT_EQ(p.value, device[i].value);
        EXPECT_EQ(p.source, kMidiMpuUart);
        EXPECT_EQ(p.mode, device[i].mode);
        EXPECT_EQ(p.detail, device[i].tag);
        EXPECT_EQ(p.queue_count, device[i].queued);
    }
    std::vector<TraceMidiMessagePayload> messages;
    std::vector<TraceMidiPayload> gus_bytes;
    for (const TraceRecord& t : r) {
        // Message records use a different payload layout from the device records in the same
        // category, so the kind must be tested before decoding.
        if (t.kind == static_cast<uint8_t>(TraceMidiKind::Message))
            messages.push_back(Payload<TraceMidiMessagePayload>(t));
        if (t.kind == static_cast<uint8_t>(TraceMidiKind::Data) && Payload<TraceMidiPayload>(t).source == kMidiGusMidi)
            gus_bytes.push_back(Payload<TraceMidiPayload>(t));
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].length, 3);
    EXPECT_EQ(messages[0].source, kMidiMpuUart);
    EXPECT_EQ(messages[0].stored, 3);
    EXPECT_EQ(std::vector<uint8_t>(messages[0].bytes, messages[0].bytes + 3), (std::vector<uint8_t>{0x90, 0x45, 0x64}));
    EXPECT_EQ(messages[1].first, 0xC1);
    EXPECT_EQ(messages[1].source, kMidiGusMidi);
    EXPECT_EQ(messages[2].length, 32);
    EXPECT_EQ(messages[2].stored, 24);
    // The SysEx is 0xF0, 30 data bytes and 0xF7, 32 in all, of which 24 are kept. 0xF0 takes index
    // 0, so index 23 holds data byte 22.
    EXPECT_EQ(messages[2].bytes[23], 22);
    ASSERT_EQ(gus_bytes.size(), 2u);
    EXPECT_EQ(gus_bytes[0].value, 0xC1);
}

TEST(SoundTrace, UltraSoundRegistersLatchesAndDma) {
    TracedSound m(kCardSb16, Bit(TraceCategory::GUS), 5, 1, 0, 1);
    m.Out(0x342, 3);     // voice 3
    m.Out(0x343, 0x4C);  // reset register
    m.Out(0x345, 0x07);
    // Bit 6 of this port chooses the latch that the next write to 0x24B reaches: clear for DMA
    // (aux 0), set for interrupts (aux 1). The select must come directly before that write, hence
    // the repeated pairs.
    m.Out(0x240, 0x0B);  // the DMA latch
    m.Out(0x24B, 0x41);
    m.Out(0x240, 0x4B);  // the interrupt latch
    m.Out(0x24B, 0x42);
    m.Out(0x343, 0x41);  // DMA on
    m.Out(0x345, 0x01);
    struct Expect {
        TraceGusKind kind;
        uint16_t value;
        uint8_t aux;
    };
    // Four data writes give five records because writing register 0x41 logs the register and then
    // the DMA start. For a Register record aux is the register number. The selected voice is
    // carried even where the access does not concern it.
    const Expect expects[] = {
        {TraceGusKind::Register, 0x07, 0x4C}, {TraceGusKind::Latch, 0x41, 0}, {TraceGusKind::Latch, 0x42, 1},
        {TraceGusKind::Register, 0x01, 0x41}, {TraceGusKind::Dma, 0x01, 0},
    };
    const std::vector<TraceRecord> r = m.Records(TraceCategory::GUS);
    ASSERT_EQ(r.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto p = Payload<TraceGusPayload>(r[i]);
        EXPECT_EQ(r[i].kind, static_cast<uint8_t>(expects[i].kind));
        EXPECT_EQ(p.value, expects[i].value);
        EXPECT_EQ(p.aux, expects[i].aux);
        EXPECT_EQ(p.voice, 3);
    }
}

// Uses its own logger and a player without a machine, so sectors are stepped by hand and the seek
// delay never has to elapse.
TEST(SoundTrace, CdPlayerStartsRefusesAndEnds) {
    std::vector<TraceRecord> ring(64);
    TraceLogger t;
    t.ring = ring.data();
    t.capacity = static_cast<uint32_t>(ring.size());
    t.requested_categories = Bit(TraceCategory::Cdrom);
    t.SetCapture(true);
    CdAudioPlayer p;
    p.trace = &t;
    p.Play(100, 102, 28636360 / 4);  // a quarter of a second's seek
    p.NextSector();
    p.NextSector();  // the end of the range
    // The end address is exclusive, so equal start and end form an empty range and the play is
    // refused.
    p.Play(200, 200, 0);
    p.Play(300, 301, 0);
    p.repeat = 1;
    p.NextSector();
    // The first NextSector moves from 100 to 101 and leaves no record; just starts, refusals and
    // range ends are traced.
    ASSERT_EQ(t.count, 5u);
    struct Expect {
        TraceCdKind kind;
        uint32_t lba, end;
        uint16_t a;
        uint8_t state;
    };
    // The fourth number is the seek time in milliseconds: 7,159,090 ticks give 250. When
    // repeating, the record already shows the position back at 300 with the state still 1, whereas
    // a stop reports the end address and state 0.
    const Expect expects[] = {
        {TraceCdKind::PlayStarted, 100, 102, 250, 1}, {TraceCdKind::EndStopped, 102, 102, 0, 0},
        {TraceCdKind::PlayRefused, 200, 200, 0, 0},   {TraceCdKind::PlayStarted, 300, 301, 0, 1},
        {TraceCdKind::EndRepeating, 300, 301, 0, 1},
    };
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const TraceRecord& r = t.GetEntry(i);
        const auto c = Payload<TraceCdPayload>(r);
        EXPECT_EQ(r.kind, static_cast<uint8_t>(expects[i].kind));
        EXPECT_EQ(c.lba, expects[i].lba);
        EXPECT_EQ(c.end_lba, expects[i].end);
        EXPECT_EQ(c.a, expects[i].a);
        EXPECT_EQ(c.state, expects[i].state);
        EXPECT_EQ(c.track, 0);  // no disc
    }
}

}  // namespace
