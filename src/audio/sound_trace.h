#pragma once
// The payloads of the sound devices' trace records (FM chips, Sound Blaster
// DSP and mixer chip, MIDI, UltraSound, CD audio player), shared by the devices that write them and by the
// debugger that turns them into text.

#include <cstddef>
#include <cstdint>

enum class TraceFmKind : uint8_t {
    Key = 0,
    Frequency = 1,
    Operator = 2,
    Channel = 3,
    Global = 4,
    Timer = 5,
    Status = 6
};

// Record flags of FM records.
constexpr uint16_t kTraceFmNoRegister = 0x100;
constexpr uint16_t kTraceFmAlias = 0x200;
constexpr uint16_t kTraceFmOpl3 = 0x400;

struct TraceFmPayload {
    uint16_t reg;        // bit 8: the second register bank
    uint16_t frequency;  // key and frequency records: block << 10 | F-number after the write
    uint8_t value;       // byte written; status records: the status read
    uint8_t channel;     // 0-17, 0xFF when none
    uint8_t chip;
    uint8_t previous;    // the register before the write; status records: the previous status
    int8_t slot;         // operator slot 0-35, -1 when none
    uint8_t connection;  // register 0x104 of an OPL3 chip, else 0
};
static_assert(sizeof(TraceFmPayload) == 10, "FM payload layout");

enum class TracePcmKind : uint8_t {
    Command = 0,
    Transfer = 1,
    Irq = 2,
    Ack = 3,
    Reset = 4,
    Read = 5,
    Reject = 6,
    End = 7,
    Config = 8,
    Direct = 9,
};

// Record flags of DSP records.
constexpr uint16_t kTracePcmEmptyRead = 0x100;
constexpr uint16_t kTracePcmIrqStillPending = 0x200;
constexpr uint16_t kTracePcmQueued = 0x400;

struct TracePcmPayload {
    uint32_t length;     // transfer and end records (interrupt records: the machine time in bytes 0-7)
    uint32_t rate;       // transfer records, Hz
    uint32_t left;       // transfer and end records: bytes not yet transferred
    uint32_t underruns;  // interrupt and end records
    uint8_t value;
    uint8_t params[3];
    uint8_t param_count;
    uint8_t format;  // the transfer mode
    uint8_t status;  // pending interrupt bits; transfer records: the transfer bits
    uint8_t dma8;    // transfer records: the channel of this transfer
    uint8_t dma16;
    uint8_t irq;
    uint8_t reason;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t queued;
    uint8_t rate_command;  // transfer records: 0x40 from a time constant, 0x41 from a sample rate
};
static_assert(sizeof(TracePcmPayload) == 32, "DSP payload layout");

enum class TraceMixerKind : uint8_t { Volume = 0, Control = 1, Read = 2 };

constexpr uint16_t kTraceMixerDiffers = 0x2;

struct TraceMixerPayload {
    uint8_t reg;
    uint8_t stored;
    uint8_t written;
    uint8_t chip;  // 1 CT1345, 2 CT1745
};

// MIDI records: bytes the devices take (data, commands, reads), the bytes the
// MPU-401 queues for the host, and the router's messages.
enum class TraceMidiKind : uint8_t { Data = 0, Command = 1, Queued = 2, Message = 3, Read = 4, Status = 5 };

struct TraceMidiPayload {
    uint8_t zero[2];
    uint8_t value;
    uint8_t source;       // MidiSource of the device: 0 Sound Blaster, 1 MPU-401, 2 UltraSound
    uint8_t mode;         // MPU-401: 1 UART, 2 intelligent, 0 UART-only outside UART mode; SB: its MIDI UART flag
    uint8_t detail;       // bytes queued for the host: their kind (0 data); reads from an empty queue: 0xFF
    uint8_t queue_count;  // MPU-401 bytes waiting for the host
};
static_assert(sizeof(TraceMidiPayload) == 7, "MIDI payload layout");

struct TraceMidiMessagePayload {
    uint16_t length;  // the whole message, capped at 0xFFFF
    uint8_t first;
    uint8_t source;  // MidiSource
    uint8_t zero[2];
    uint8_t stored;  // bytes below, at most 24
    uint8_t bytes[24];
};
static_assert(sizeof(TraceMidiMessagePayload) == 32, "MIDI message payload layout");

enum class TraceGusKind : uint8_t { Register = 0, VoiceIrq = 1, Dma = 2, Latch = 3 };

struct TraceGusPayload {
    uint16_t value;  // register records: the value written; voice interrupts: the status; DMA: the control byte
    uint8_t voice;   // register records: the selected voice
    uint8_t aux;     // register records: the register; voice interrupts: the voice; DMA: 0 start, 1 end;
                     // latches: 0 DMA, 1 interrupt
};
static_assert(sizeof(TraceGusPayload) == 4, "UltraSound payload layout");

// CD audio player records, in the drive's category.
enum class TraceCdKind : uint8_t { PlayStarted = 5, EndStopped = 9, EndRepeating = 10, PlayRefused = 11 };

struct TraceCdPayload {
    uint32_t lba;       // current LBA; play records: the start
    uint32_t end_lba;   // exclusive
    uint32_t a;         // play started: the seek delay in milliseconds, at most 65535
    uint8_t zero[3];    // the drive's byte count limit and command fields
    uint8_t track;      // 1-based, 0 when the LBA is in no track
    uint8_t b;          // stop records: the reason
    uint8_t zero2[10];  // the rest of the drive's packet field
    uint8_t state;      // 0 stopped, 1 playing, 2 paused
    uint8_t repeat;     // bit 0: the play repeats its range
};
static_assert(offsetof(TraceCdPayload, track) == 15 && offsetof(TraceCdPayload, state) == 27 &&
                  offsetof(TraceCdPayload, repeat) == 28,
              "CD payload layout");
