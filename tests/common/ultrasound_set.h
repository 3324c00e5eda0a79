// A synthetic UltraSound 4.11 install set for the import's tests and
// benchmark: members packed by our DCL writer, ULTRASND.001's trailer
// (catalog, component records, part start table) forged to the CRC-32 of
// the 4.11 release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ultrasound_set {

struct Member {
    std::string name;
    std::string data;
    uint8_t kind = 0xF0;
    uint8_t component = 1;
    int disk = 1;  // where its packed bytes start
    bool packed = true;
};

struct SetOptions {
    int lastDiskOverride = 0;  // the first record names a later disk
    bool spoilCrc = false;     // the table's CRC of spoilName is wrong
    std::string spoilName;
    uint32_t wrapOffset = 0;  // spoilName's offset, chosen to wrap 32 bits
};

struct UsSet {
    std::string part[4];  // ULTRASND.001 .. 003 at [1..3]
};

// The components are MIDI (5) and WINDOWS (7).
UsSet MakeSet(const std::vector<Member>& members, const SetOptions& options = {});
std::vector<Member> StandardMembers();

}  // namespace ultrasound_set
