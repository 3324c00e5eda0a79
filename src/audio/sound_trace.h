#pragma once
// The payloads of the sound devices' trace records (FM chips, Sound Blaster
// DSP and mixer chip), shared by the devices that write them and by the
// debugger that turns them into text.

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
