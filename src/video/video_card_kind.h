#pragma once
// The video card table: the six cards a machine can be built with. The row
// index is the machine's video setting; the card copies its row's kind and
// memory size when the machine is built.

#include <cstdint>

constexpr int kVideoCardCount = 6;
constexpr uint32_t kVideoCardVga = 2;  // the row an out-of-range index selects

enum VideoKind : uint8_t { kVideoKindVga = 0, kVideoKindCirrus = 1, kVideoKindEga = 2, kVideoKindCga = 3 };

struct VideoCardKind {
    const char* name;
    const char* id;
    uint32_t memory;
    uint8_t kind;  // VideoKind
    uint8_t needs_vlb;
    uint8_t needs_pci;
    uint8_t eight_bit;
    uint32_t read_ns;
    uint32_t write_ns;
    uint16_t slot_read;   // 8.8 bus clocks
    uint16_t slot_write;  // 8.8 bus clocks
};

extern const VideoCardKind kVideoCards[kVideoCardCount];
