#pragma once
// Writes CHD CD images in the format's version-5 form (header, hunk map, the
// CD metadata chain, the hunks), uncompressed or with the CD zstd codec, for
// the tests and benchmarks.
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

// CRC-16 (CCITT, initial value FFFFh) as the CHD map and hunks carry it.
inline uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = uint16_t(crc ^ (uint16_t(data[i]) << 8));
        for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Bits most significant first, as the compressed map is read.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
};

// A CD CHD whose every hunk is compressed with the CD zstd codec ("cdzs":
// an ECC bitmap of zeros, the length of the compressed sector data, then the
// sector data and the subcode each as a zstd frame), and whose hunk map is
// in the version-5 compressed form (a Huffman table of sixteen 4-bit codes,
// each hunk's type as its code, then its compressed length and CRC-16). The
// frames are those of MakeChd; `compress` is a zstd compressor
// (ZSTD_compress's signature), passed in so that only its users link zstd.
template <typename Compress>
inline std::vector<uint8_t> MakeZstdChd(uint32_t hunk_bytes, uint32_t hunk_count, const std::vector<std::string>& meta,
                                        uint32_t frames, Compress compress) {
    constexpr uint32_t kFrame = 2448, kData = 2352, kSub = 96;
    const uint32_t per_hunk = hunk_bytes / kFrame;
    // The uncompressed hunks, as MakeChd lays the frames out.
    std::vector<uint8_t> raw(size_t(hunk_bytes) * hunk_count, 0);
    for (uint32_t f = 0; f < frames && uint64_t(f + 1) * kFrame <= raw.size(); ++f) {
        uint8_t* at = &raw[size_t(f) * kFrame];
        for (uint32_t i = 0; i < kData; ++i) at[i] = FrameByte(f, i);
        memset(at + kData, 0xEE, kSub);
    }
    const auto zstd = [&](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out(in.size() + 1024);
        const size_t n = compress(out.data(), out.size(), in.data(), in.size(), 3);
        out.resize(n);
        return out;
    };
    std::vector<std::vector<uint8_t>> hunks;
    for (uint32_t h = 0; h < hunk_count; ++h) {
        std::vector<uint8_t> data, sub;
        for (uint32_t f = 0; f < per_hunk; ++f) {
            const uint8_t* at = &raw[size_t(h) * hunk_bytes + size_t(f) * kFrame];
            data.insert(data.end(), at, at + kData);
            sub.insert(sub.end(), at + kData, at + kFrame);
        }
        const std::vector<uint8_t> zd = zstd(data), zs = zstd(sub);
        const size_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
        std::vector<uint8_t> hunk((per_hunk + 7) / 8 + length_bytes, 0);
        Be(hunk, hunk.size() - length_bytes, zd.size(), int(length_bytes));
        hunk.insert(hunk.end(), zd.begin(), zd.end());
        hunk.insert(hunk.end(), zs.begin(), zs.end());
        hunks.push_back(hunk);
    }

    std::vector<uint8_t> b(124, 0);
    memcpy(b.data(), "MComprHD", 8);
    Be(b, 8, 124, 4);
    Be(b, 12, 5, 4);
    memcpy(&b[16], "cdzs", 4);
    Be(b, 32, uint64_t(hunk_bytes) * hunk_count, 8);
    Be(b, 40, 124, 8);
    Be(b, 56, hunk_bytes, 4);
    Be(b, 60, kFrame, 4);
    // The map: the table, every hunk of type 0 (the first codec), then the
    // lengths and CRCs.
    constexpr int kLengthBits = 24;
    BitWriter bits;
    for (int code = 0; code < 16; ++code) bits.Put(4, 4);
    for (uint32_t h = 0; h < hunk_count; ++h) bits.Put(0, 4);
    std::vector<uint8_t> raw_map(size_t(hunk_count) * 12, 0);
    for (uint32_t h = 0; h < hunk_count; ++h) {
        const uint16_t crc = Crc16(&raw[size_t(h) * hunk_bytes], hunk_bytes);
        bits.Put(uint32_t(hunks[h].size()), kLengthBits);
        bits.Put(crc, 16);
        Be(raw_map, size_t(h) * 12 + 1, hunks[h].size(), 3);
        Be(raw_map, size_t(h) * 12 + 10, crc, 2);
    }
    const size_t map_at = b.size();
    b.resize(map_at + 16, 0);
    Be(b, map_at, bits.bytes.size(), 4);
    b[map_at + 12] = kLengthBits;
    b.insert(b.end(), bits.bytes.begin(), bits.bytes.end());
    Be(b, 48, meta.empty() ? 0 : b.size(), 8);
    for (size_t i = 0; i < meta.size(); ++i) {
        size_t at = b.size();
        b.resize(at + 16 + meta[i].size() + 1, 0);
        Be(b, at, 0x43485432, 4);
        Be(b, at + 4, meta[i].size() + 1, 4);
        Be(b, at + 8, i + 1 < meta.size() ? b.size() : 0, 8);
        memcpy(&b[at + 16], meta[i].data(), meta[i].size());
    }
    const uint64_t first = b.size();
    uint64_t offset = first;
    for (uint32_t h = 0; h < hunk_count; ++h) {
        Be(raw_map, size_t(h) * 12 + 4, offset, 6);
        offset += hunks[h].size();
        b.insert(b.end(), hunks[h].begin(), hunks[h].end());
    }
    Be(b, map_at + 4, first, 6);
    Be(b, map_at + 10, Crc16(raw_map.data(), raw_map.size()), 2);
    return b;
}

}  // namespace chd_writer
