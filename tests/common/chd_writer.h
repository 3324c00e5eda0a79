#pragma once
// Writes CHD CD images in the format's uncompressed version-5 form (header,
// hunk map, the CD metadata chain, the hunks), for the tests and benchmarks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chd_writer {

inline void Be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Frame f of a test disc: its 2352 bytes hold bytes derived from f, the 96
// subchannel bytes 0xEE.
inline uint8_t FrameByte(uint32_t f, uint32_t i) { return uint8_t(f * 31 + i * 7 + (i >> 8)); }

// An uncompressed CHD: header, map (hunk offset / hunk size, big-endian),
// the CD metadata chain, then the hunks at multiples of the hunk size.
// `frames` 0 gives all hunks as unstored (zero) ones.
inline std::vector<uint8_t> MakeChd(uint32_t hunk_bytes, uint32_t hunk_count, const std::vector<std::string>& meta,
                                    uint32_t frames, uint32_t meta_tag = 0x43485432) {
    std::vector<uint8_t> b(124, 0);
    memcpy(b.data(), "MComprHD", 8);
    Be(b, 8, 124, 4);
    Be(b, 12, 5, 4);
    Be(b, 32, uint64_t(hunk_bytes) * hunk_count, 8);
    Be(b, 40, 124, 8);
    Be(b, 56, hunk_bytes, 4);
    Be(b, 60, 2448, 4);
    b.resize(124 + size_t(hunk_count) * 4, 0);
    uint64_t meta_at = b.size();
    Be(b, 48, meta.empty() ? 0 : meta_at, 8);
    for (size_t i = 0; i < meta.size(); ++i) {
        size_t at = b.size();
        b.resize(at + 16 + meta[i].size() + 1, 0);
        Be(b, at, meta_tag, 4);
        Be(b, at + 4, meta[i].size() + 1, 4);
        Be(b, at + 8, i + 1 < meta.size() ? b.size() : 0, 8);
        memcpy(&b[at + 16], meta[i].data(), meta[i].size());
    }
    if (frames == 0) return b;
    uint64_t first = (b.size() + hunk_bytes - 1) / hunk_bytes;
    b.resize(size_t(first + hunk_count) * hunk_bytes, 0);
    for (uint32_t h = 0; h < hunk_count; ++h) Be(b, 124 + size_t(h) * 4, first + h, 4);
    for (uint32_t f = 0; f < frames && uint64_t(f) * 2448 < uint64_t(hunk_count) * hunk_bytes; ++f) {
        uint8_t* at = &b[size_t(first) * hunk_bytes + size_t(f) * 2448];
        for (uint32_t i = 0; i < 2352; ++i) at[i] = FrameByte(f, i);
        memset(at + 2352, 0xEE, 96);
    }
    return b;
}

// An uncompressed hard disk CHD: `logical_sectors` 512-byte sectors (0: as
// many as `disk` holds), the hard disk metadata text `geometry`, the first
// hunks holding `disk` (the rest unstored, reading as zeros) and a SHA-1
// field starting with `id`.
inline std::vector<uint8_t> MakeHardDiskChd(const std::vector<uint8_t>& disk, uint32_t hunk_bytes,
                                            const std::string& geometry, uint64_t logical_sectors = 0,
                                            uint32_t id = 0x12345678, uint32_t meta_tag = 0x47444444) {
    const uint64_t logical = (logical_sectors ? logical_sectors : disk.size() / 512) * 512;
    const uint32_t hunks = uint32_t((logical + hunk_bytes - 1) / hunk_bytes);
    std::vector<uint8_t> b = MakeChd(hunk_bytes, hunks, {geometry}, 0, meta_tag);
    Be(b, 32, logical, 8);
    Be(b, 60, 512, 4);
    Be(b, 84, id, 4);
    const uint32_t stored = uint32_t((disk.size() + hunk_bytes - 1) / hunk_bytes);
    const uint64_t first = (b.size() + hunk_bytes - 1) / hunk_bytes;
    b.resize(size_t(first + stored) * hunk_bytes, 0);
    for (uint32_t h = 0; h < stored && h < hunks; ++h) Be(b, 124 + size_t(h) * 4, first + h, 4);
    memcpy(&b[size_t(first) * hunk_bytes], disk.data(), disk.size());
    return b;
}

}  // namespace chd_writer
