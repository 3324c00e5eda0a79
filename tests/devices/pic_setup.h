// Programs both interrupt controllers as the firmware does (vectors 08h and
// 70h, slave on IRQ 2, 8086 mode), so device tests can watch their lines.
#pragma once

#include <cstdint>
#include <utility>

#include "devices/pic.h"

inline void ProgramPicsLikeFirmware(Pic& pic) {
    for (auto [port, value] : {std::pair{0x20, 0x11},
                               {0x21, 0x08},
                               {0x21, 0x04},
                               {0x21, 0x01},
                               {0xA0, 0x11},
                               {0xA1, 0x70},
                               {0xA1, 0x02},
                               {0xA1, 0x01}})
        pic.WritePort(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}
