/*
 * Builds an install set in memory: MakeSet lays each member's bytes on the stream of its disk,
 * then describes them in a trailer that follows the first disk's data. The streams come first
 * because the trailer needs their offsets and sizes. The CRC is forged last, so nothing may change
 * the trailer after that.
 */
#include "common/ultrasound_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/pack_writers.h"
#include "base/string_util.h"

namespace ultrasound_set {
namespace {

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

void PutLe(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Bytes of a fixed pseudo-random sequence.
std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The product wraps at 32 bits. Bits 16 to 23 become the byte, since the lowest bits of
        // such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

// Members go to the disks they name; ULTRASND.001 ends in the trailer: a
// header string, the catalog, the component records, the part start table
// and four bytes that make its CRC-32 that of the 4.11 release.
UsSet MakeSet(const std::vector<Member>& members, const SetOptions& options) {
    std::string stream[4];
    struct Placed {
        uint32_t offset, packedSize;
        std::string packed;
    };
    std::vector<Placed> placed;
    for (const Member& m : members) {
        std::string packed = m.packed ? pack_test::MakeDcl(m.data, 1, 6) : m.data;
        placed.push_back({static_cast<uint32_t>(stream[m.disk].size()), static_cast<uint32_t>(packed.size()), packed});
        stream[m.disk] += packed;
        // The three filler bytes count in later offsets but not in packedSize. The first standard
        // member is 32 bytes stored as they are, so the next one on disk 1 starts at 35.
        stream[m.disk] += "pad";
    }
    const uint32_t p = static_cast<uint32_t>(stream[1].size());

    std::string trailer = "\x05GUS41";
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        std::string r(59, '\0');
        r[0] = 0x1C;
        // A wrapOffset of 0 leaves the real offset. The match is by name, so spoiling ACPIANO.PAT
        // in the standard set changes both of its records.
        PutLe(r, 1, options.wrapOffset && m.name == options.spoilName ? options.wrapOffset : placed[i].offset, 4);
        r[5] = static_cast<char>(m.kind);
        std::memcpy(&r[6], m.name.data(), std::min<size_t>(m.name.size(), 13));
        PutLe(r, 20, placed[i].packedSize, 4);
        PutLe(r, 24, 0x1CBF, 2);  // 1994-05-31
        PutLe(r, 26, 0x32C0, 2);  // 06:22:00
        PutLe(r, 28, Crc(m.data) ^ (options.spoilCrc && m.name == options.spoilName ? 1u : 0u), 4);
        r[32] = static_cast<char>(m.disk);
        r[33] = static_cast<char>(options.lastDiskOverride && i == 0 ? options.lastDiskOverride : m.disk);
        PutLe(r, 35, static_cast<uint32_t>(m.data.size()), 4);
        r[51] = static_cast<char>(m.component);
        trailer += r;
    }
    auto component = [](const std::string& name, int number) {
        std::string c(100, '\0');
        c[0] = static_cast<char>(name.size());
        std::memcpy(&c[1], name.data(), name.size());
        c[80] = 0x70;
        c[81] = static_cast<char>(number);
        c[82] = 0;
        c[83] = 2;
        return c;
    };
    trailer += component("MIDI", 5) + component("WINDOWS", 7);
    uint32_t start = p;
    const int lastPart = options.lastDiskOverride > 3 ? options.lastDiskOverride : 3;
    for (int n = 2; n <= lastPart; ++n) {
        std::string entry = "\x0C" + FormatString("ULTRASND.%03d", n) + std::string(4, '\0');
        PutLe(entry, 13, start, 4);
        trailer += entry;
        // Part 2 starts where disk 1's members end, leaving the trailer out, and part 3 after disk
        // 2's bytes. Parts above 3 have no stream, so their entries repeat the end of part 3.
        if (n <= 3) start += static_cast<uint32_t>(stream[n].size());
    }
    // The records must end at least four bytes before this size, or the resize or the forging
    // destroys part of them.
    trailer.resize(18272, '\0');
    pack_test::ForgeCrc32(trailer, 0xD65F520D);

    UsSet set;
    set.part[1] = stream[1] + trailer;
    set.part[2] = stream[2];
    set.part[3] = stream[3];
    return set;
}

// Covers a stored member, one name on two disks with different contents, and noise that packs
// badly beside a run that packs well.
std::vector<Member> StandardMembers() {
    std::string ini = "[UltraSound]\r\nPort=220\r\nIRQ=11\r\n";
    return {
        {"ULTRASND.INI", ini, 0xF0, 1, 1, false},
        {"ACPIANO.PAT", "GF1PATCH110" + Noise(6000, 1), 0xC8, 5, 1},
        {"STEELGTR.PAT", "GF1PATCH110" + Noise(9000, 2) + std::string(3000, 'x'), 0xC8, 5, 2},
        {"ACPIANO.PAT", "second copy", 0xC8, 5, 2},
        {"DEFAULT.CFG", "0 acpiano\r\n", 0xC8, 5, 3},
        {"GUSW.DRV", "windows driver" + Noise(2000, 3), 0xF0, 7, 3},
        {"README.TXT", "not installed", 0x00, 1, 3},
    };
}

}  // namespace ultrasound_set
