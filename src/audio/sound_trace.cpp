// Trace records of the FM chips, the Sound Blaster DSP and its mixer chip,
// the MIDI devices and router, the UltraSound and the CD audio player.
#include "audio/sound_trace.h"

#include <cstring>

#include "audio/cd_audio_player.h"
#include "audio/midi_router.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "cdrom/cdrom_image.h"
#include "trace/trace_logger.h"

namespace {

// The payload is copied as raw bytes to the start of the record, so T has to be trivially
// copyable. Bytes of the record's payload beyond sizeof(T) are not touched here.
template <typename T>
void StorePayload(TraceRecord* r, const T& payload) {
    static_assert(sizeof(T) <= sizeof(r->payload), "payload fits the record");
    std::memcpy(r->payload, &payload, sizeof(T));
}

// Negative channel or line numbers, which stand for "none", become 0xFF so that they can't be
// mistaken for channel 0. For example -1 gives 0xFF and 5 stays 5.
uint8_t Channel8(int32_t c) { return static_cast<uint8_t>(c < 0 ? 0xFF : c); }

}  // namespace

// The common fields are filled first and the switch then overwrites some of them for certain
// kinds, so the switch has to stay behind the general assignments. Nothing is recorded when there
// is no logger, when the filter rejects the kind or when NewRecord returns null.
void SoundBlaster::TraceEvent(uint8_t kind, uint8_t value, uint16_t flags, uint8_t reason) {
    if (!trace || !trace->Wants(TraceCategory::Pcm, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Pcm, kind, flags);
    if (!r) return;
    TracePcmPayload p{};
    p.value = value;
    // Bit 0 is the 8-bit interrupt, bit 1 the 16-bit one and bit 2 that of the MPU; 8-bit and MPU
    // pending together give 5. Transfer records replace this value below.
    p.status = static_cast<uint8_t>((irq8_pending ? 1 : 0) | (irq16_pending ? 2 : 0) | (mpu_irq_pending ? 4 : 0));
    p.dma8 = Channel8(dma8);
    p.dma16 = Channel8(dma16);
    p.irq = Channel8(irq);
    p.version_major = dsp_major;
    p.version_minor = dsp_minor;
    p.queued = reply_count;
    p.reason = reason;
    switch (static_cast<TracePcmKind>(kind)) {
        case TracePcmKind::Command:
        case TracePcmKind::Direct:
            // Three bytes are copied whatever param_index is, so a reader of the record has to go
            // by param_count.
            std::memcpy(p.params, params, 3);
            p.param_count = param_index;
            break;
        case TracePcmKind::Transfer: {
            // On a CT1345, bit 1 of mixer register 0x0E switches on stereo. The bytes then
            // alternate between left and right, so the rate of one channel is half the byte rate.
            const bool pro_stereo = mixer_kind == 1 && (mixer_registers[0x0E] & 2);
            // A queued transfer hasn't become the current block yet, so its size is still in
            // next_block_length.
            p.length = (flags & kTracePcmQueued) ? next_block_length : block_length;
            // A zero divisor counts as 1 to avoid dividing by zero. With a numerator of 1000000
            // and a divisor of 45 the rate is 22222 Hz, and 11111 Hz after the stereo halving.
            p.rate = rate_numerator / (rate_divisor ? rate_divisor : 1);
            if (pro_stereo) p.rate /= 2;
            p.left = remaining;
            p.format = mode;
            p.status = static_cast<uint8_t>((auto_init ? 0x01 : 0) | (input ? 0x02 : 0) | (high_speed ? 0x04 : 0) |
                                            (stereo ? 0x08 : 0) | (signed_data ? 0x10 : 0));
            // ChannelInUse replaces the configured 8-bit channel set above, so a transfer on the
            // 16-bit channel is shown with the channel it really uses.
            p.dma8 = Channel8(ChannelInUse());
            p.rate_command = static_cast<uint8_t>(0x40 + (rate_divisor == 1 ? 1 : 0));
            break;
        }
        case TracePcmKind::Irq: {
            const uint64_t now = sound_time ? *sound_time : 0;
            // The eight bytes run on from length into rate, which an interrupt record doesn't use
            // otherwise. The two fields have to stay adjacent at the start of the payload.
            std::memcpy(&p.length, &now, sizeof now);  // bytes 0-7: the machine time
            p.underruns = underruns;
            break;
        }
        case TracePcmKind::End:
            p.length = block_length;
            p.left = remaining;
            p.underruns = underruns;
            p.format = mode;
            // The caller's reason is replaced: 1 says that the transfer ended with bytes left
            // over, 0 that it ran to its end.
            p.reason = remaining != 0;
            break;
        default: break;
    }
    StorePayload(r, p);
}

// The register is read back through ReadMixer and compared with the byte written, which shows
// writes the chip masked or ignored. To show the effect of a write, the call has to come after it.
// Records of reads don't get the differs flag.
void SoundBlaster::TraceMixerEvent(uint8_t kind, uint8_t value) {
    if (!trace || !trace->Wants(TraceCategory::Mixer, kind)) return;
    const uint8_t stored = ReadMixer();
    const bool write = kind != static_cast<uint8_t>(TraceMixerKind::Read);
    TraceRecord* r = trace->NewRecord(TraceCategory::Mixer, kind, (write && stored != value) ? kTraceMixerDiffers : 0);
    if (!r) return;
    StorePayload(r, TraceMixerPayload{mixer_index, stored, value, static_cast<uint8_t>(mixer_kind)});
}

// The register number is decoded into a kind, a channel and an operator slot. The frequency is
// taken from the chip's register array, so the call has to come after the write, while the old
// value has to be passed in as previous.
void SoundSystem::TraceOplWrite(int chip, uint16_t reg, uint8_t value, uint8_t previous) {
    // The kind isn't known before the decoding, so only the category bit is tested here to leave
    // early. The filter by kind follows once the kind is settled.
    if (!trace || !(trace->active_categories >> static_cast<uint32_t>(TraceCategory::Fm) & 1)) return;
    const Opl3& o = *opl[chip & 1];
    const uint32_t r = reg & 0xFF;
    const uint32_t bank = reg >> 8 & 1;
    const bool opl3_chip = o.IsOpl3();
    TraceFmKind kind = TraceFmKind::Global;
    uint16_t flags = opl3_chip ? kTraceFmOpl3 : 0;
    int channel = -1;
    int slot = -1;
    if ((r >= 0x20 && r <= 0x95) || r >= 0xE0) {
        kind = TraceFmKind::Operator;
        // Within a bank, slots 0-5 are channels 0-2 (first and second
        // operators), 6-11 channels 3-5, 12-17 channels 6-8.
        static const int8_t kSlotOfReg[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
                                              12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        // The low five bits select the operator within a register group. Offsets without an
        // operator, such as 0x36 & 0x1F = 0x16, give -1 and end up flagged as no register.
        const int s = kSlotOfReg[r & 0x1F];
        if (s >= 0) {
            slot = s + 18 * static_cast<int>(bank);
            // Register 0x12B shows both steps: offset 0x0B is slot 9, the second bank makes it
            // slot 27, and the channel is 3 + 0 + 9 = 12.
            channel = (s / 6) * 3 + s % 3 + 9 * static_cast<int>(bank);
        }
    } else if (r >= 0xA0 && r <= 0xCF && !(r == 0xBD && bank == 0)) {
        // Register 0xBD of the first bank was kept out of this branch because it belongs to no
        // channel; it stays a global record.
        const uint32_t family = r & 0xF0;
        kind = family == 0xA0 ? TraceFmKind::Frequency : family == 0xB0 ? TraceFmKind::Key : TraceFmKind::Channel;
        const uint32_t n = r & 0xF;
        if (n <= 8) {
            channel = static_cast<int>(n + 9 * bank);
        } else if (!opl3_chip) {
            // The YM3812 decodes only part of the channel nibble.
            static const int8_t kAlias[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, -1, -1, 0, 1};
            // Nibbles 9 to 11 fall back to channels 0 to 2, and 14 and 15 to channels 0 and 1.
            // Nibbles 12 and 13 reach no channel.
            channel = kAlias[n];
            if (channel >= 0) flags |= kTraceFmAlias;
        }
    } else if (bank == 0 && r >= 0x02 && r <= 0x04) {
        // Only the first bank has the timer registers; 0x104 is the four-operator register and
        // remains global.
        kind = TraceFmKind::Timer;
    }
    const bool channel_kind =
        kind == TraceFmKind::Key || kind == TraceFmKind::Frequency || kind == TraceFmKind::Channel;
    // Marks writes that decode to no operator or channel. Global and timer records can't get this
    // flag, as they have neither by nature.
    if ((kind == TraceFmKind::Operator && slot < 0) || (channel_kind && channel < 0)) flags |= kTraceFmNoRegister;
    if (!trace->Wants(TraceCategory::Fm, static_cast<uint32_t>(kind))) return;
    TraceRecord* rec = trace->NewRecord(TraceCategory::Fm, static_cast<uint8_t>(kind), flags);
    if (!rec) return;
    TraceFmPayload p{};
    p.reg = static_cast<uint16_t>(reg & 0x1FF);
    if (kind == TraceFmKind::Key || kind == TraceFmKind::Frequency) {
        // Keeping the bank bit and the channel nibble lets either register of a pair find the
        // other: 0x1B3 and 0x1A3 both give 0x103.
        const uint16_t base = static_cast<uint16_t>(reg & 0x10F);
        const uint8_t high = o.regs[base | 0xB0], low = o.regs[base | 0xA0];
        // Bits 2-4 of the high register are the block and bits 0-1 the top of the F-number; the
        // key-on bit is left out. High 0x32 and low 0xAE give block 4 and F-number 0x2AE, stored
        // as 0x12AE.
        p.frequency = static_cast<uint16_t>(((high >> 2 & 7) << 10) | ((high & 3) << 8) | low);
    }
    p.value = value;
    p.channel = static_cast<uint8_t>(channel < 0 ? 0xFF : channel);
    p.chip = static_cast<uint8_t>(chip & 1);
    p.previous = previous;
    p.slot = static_cast<int8_t>(slot);
    p.connection = opl3_chip ? o.FourOpMask() : 0;
    StorePayload(rec, p);
}

// Only a changed status is recorded, so a program polling the port doesn't flood the log. The last
// status is kept per chip and updated only while the filter lets status records through, and also
// when NewRecord then returns null.
void SoundSystem::TraceOplStatus(int chip, uint8_t status) {
    if (!trace || !trace->Wants(TraceCategory::Fm, static_cast<uint32_t>(TraceFmKind::Status))) return;
    uint8_t& last = last_opl_status[chip & 1];
    if (status == last) return;
    const uint8_t previous = last;
    last = status;
    TraceRecord* rec = trace->NewRecord(TraceCategory::Fm, static_cast<uint8_t>(TraceFmKind::Status),
                                        opl[chip & 1]->IsOpl3() ? kTraceFmOpl3 : 0);
    if (!rec) return;
    TraceFmPayload p{};
    p.value = status;
    // Zero would name channel 0 and slot 0, so both fields need their "none" values.
    p.channel = 0xFF;
    p.chip = static_cast<uint8_t>(chip & 1);
    p.previous = previous;
    p.slot = -1;
    StorePayload(rec, p);
}

// ---------------------------------------------------------------- MIDI

namespace {

void TraceMidi(TraceLogger* trace, TraceMidiKind kind, uint8_t source, uint8_t value, uint8_t mode, uint8_t detail,
               uint8_t queued) {
    const auto k = static_cast<uint8_t>(kind);
    if (!trace || !trace->Wants(TraceCategory::Midi, k)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Midi, k);
    if (!r) return;
    TraceMidiPayload p{};
    p.value = value;
    p.source = source;
    p.mode = mode;
    p.detail = detail;
    p.queue_count = queued;
    StorePayload(r, p);
}

}  // namespace

void Mpu401::TraceEvent(uint8_t kind, uint8_t value, uint8_t tag) {
    // UART mode takes precedence over the intelligent flag, so an intelligent device switched to
    // UART mode reports 1.
    const uint8_t mode = uart_mode ? 1 : (intelligent ? 2 : 0);
    TraceMidi(trace, static_cast<TraceMidiKind>(kind), kMidiMpuUart, value, mode, tag, count);
}

void Mpu401::TraceStatus(uint8_t status) {
    if (!trace || status == last_status_traced) return;
    // The status is remembered before the filter by kind is asked. A value seen while status
    // records are filtered out isn't reported later until it changes.
    last_status_traced = status;
    TraceEvent(static_cast<uint8_t>(TraceMidiKind::Status), status, 0);
}

void SoundBlaster::TraceMidiByte(uint8_t value) {
    TraceMidi(trace, TraceMidiKind::Data, kMidiSbMidi, value, midi_uart ? 1 : 0, 0, 0);
}

void UltraSound::TraceMidiByte(uint8_t value) { TraceMidi(trace, TraceMidiKind::Data, kMidiGusMidi, value, 0, 0, 0); }

void MidiRouter::TraceMessage(const uint8_t* bytes, uint32_t length) {
    const auto k = static_cast<uint8_t>(TraceMidiKind::Message);
    // An empty message is dropped because bytes[0] is read below.
    if (!trace || length == 0 || !trace->Wants(TraceCategory::Midi, k)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Midi, k);
    if (!r) return;
    TraceMidiMessagePayload p{};
    p.length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    p.first = bytes[0];
    p.source = source;
    // The message is cut to the payload's array while length still tells its real size: 100 bytes
    // give length 100 and stored 24.
    p.stored = static_cast<uint8_t>(length > sizeof p.bytes ? sizeof p.bytes : length);
    std::memcpy(p.bytes, bytes, p.stored);
    StorePayload(r, p);
}

// ---------------------------------------------------------------- UltraSound

void UltraSound::TraceEvent(uint8_t kind, uint8_t aux, uint16_t value) {
    if (!trace || !trace->Wants(TraceCategory::GUS, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::GUS, kind);
    if (!r) return;
    // The voice field holds the voice selected through the port at this moment. For a voice
    // interrupt the voice concerned is in aux instead, and the two can differ.
    StorePayload(r, TraceGusPayload{value, voice_select, aux});
}

// ---------------------------------------------------------------- CD audio

void CdAudioPlayer::TraceEvent(uint8_t kind, uint32_t a, uint32_t b) {
    if (!trace || !trace->Wants(TraceCategory::Cdrom, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Cdrom, kind);
    if (!r) return;
    TraceCdPayload p{};
    const bool play = kind == static_cast<uint8_t>(TraceCdKind::PlayStarted) ||
                      kind == static_cast<uint8_t>(TraceCdKind::PlayRefused);
    // Play records show where the requested range starts; the other kinds show the position
    // reached.
    p.lba = play ? start_lba : current_lba;
    p.end_lba = end_lba;
    p.a = a > 0xFFFF ? 0xFFFF : a;
    p.b = static_cast<uint8_t>(b);
    p.state = static_cast<uint8_t>(state);
    p.repeat = repeat;
    if (image) {
        for (size_t i = 0; i < image->tracks.size(); ++i) {
            const CdRomTrack& t = image->tracks[i];
            // Both ends of a track are inclusive here, unlike end_lba of the play range. The first
            // match wins, and without an image or a matching track the number stays 0.
            if (t.start_lba <= current_lba && current_lba <= t.end_lba) {
                p.track = static_cast<uint8_t>(i + 1);
                break;
            }
        }
    }
    StorePayload(r, p);
}
