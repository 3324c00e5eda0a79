#include "drive/floppy_disk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/state_stream.h"
#include "base/string_util.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) { return uint32_t(crc32(crc, data, uInt(n))); }

const RawFloppyGeometryInfo kRawTable[] = {
    {163840, 40, 1, 8, 2, 0x00},   {184320, 40, 1, 9, 2, 0x00},   {327680, 40, 2, 8, 2, 0x00},
    {368640, 40, 2, 9, 2, 0x00},   {737280, 80, 2, 9, 2, 0x10},   {1228800, 80, 2, 15, 2, 0x20},
    {1474560, 80, 2, 18, 2, 0x20}, {1720320, 80, 2, 21, 2, 0x20}, {2949120, 80, 2, 36, 2, 0x20},
};

struct BlankKind {
    uint32_t size, cylinders, heads, sectors;
    uint8_t media;
    uint8_t cluster;
    uint16_t root;
    uint8_t descriptor;
    uint16_t fat;
};
const BlankKind kBlank[] = {
    {368640, 40, 2, 9, 0x00, 2, 112, 0xFD, 2},   {737280, 80, 2, 9, 0x10, 2, 112, 0xF9, 3},
    {1228800, 80, 2, 15, 0x20, 1, 224, 0xF9, 7}, {1474560, 80, 2, 18, 0x20, 1, 224, 0xF0, 9},
    {2949120, 80, 2, 36, 0x20, 2, 240, 0xF0, 9},
};

// Walks a run of sector headers from the start of a buffer; returns the
// number of whole sectors (at most max) and their byte length.
int WalkSectors(const uint8_t* p, size_t length, int max, uint32_t* bytes) {
    size_t pos = 0;
    int count = 0;
    while (count < max && pos + 16 <= length) {
        size_t data = Get16(p + pos + 14);
        if (pos + 16 + data > length) break;
        pos += 16 + data;
        ++count;
    }
    *bytes = uint32_t(pos);
    return count;
}

}  // namespace

uint16_t Crc16Ccitt(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

bool IsFloppyImageName(const char* path) {
    static const char* const ext[] = {".d77", ".d88", ".hdm", ".xdf", ".img", ".ima", ".vfd", ".flp", ".dsk", ".mfm"};
    for (const char* e : ext)
        if (EndsWithNoCase(path, e)) return true;
    return false;
}

bool IsRawFloppyImageName(const char* path) {
    static const char* const ext[] = {".hdm", ".xdf", ".img", ".ima", ".vfd", ".flp", ".dsk", ".bin"};
    for (const char* e : ext)
        if (EndsWithNoCase(path, e)) return true;
    return false;
}

uint32_t D77TableEnd(const uint8_t* image, size_t size) {
    uint32_t e = uint32_t(std::min<size_t>(FLOPPY_D77_HEADER, size));
    for (uint32_t t = 0; 4 * t + 36 <= e && t < FLOPPY_TRACKS; ++t) {
        uint32_t entry = Get32(image + 0x20 + 4 * t);
        if (entry != 0 && entry < e) e = entry;
    }
    return e < 32 ? 0 : e;
}

int64_t D77FindTrack(const uint8_t* image, size_t size, uint32_t table_end, int t, uint32_t* length) {
    if (length) *length = 0;
    if (t < 0 || t >= FLOPPY_TRACKS) return 0;
    if (uint32_t(4 * t + 36) > table_end) return 0;
    uint32_t entry = Get32(image + 0x20 + 4 * t);
    if (entry == 0) return 0;
    if (entry < table_end || size < 16 || entry > size - 16) return -1;
    uint32_t count = Get16(image + entry + 4);
    if (count == 0) return 0;
    count = std::min<uint32_t>(count, FLOPPY_MAX_SECTORS);
    size_t pos = entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 16 > size) return -1;
        size_t data = Get16(image + pos + 14);
        if (pos + 16 + data > size) return -1;
        pos += 16 + data;
    }
    if (length) *length = uint32_t(pos - entry);
    return entry;
}

bool IsD77Image(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 32) return false;
    if ((bytes[0x1A] & 0xEF) != 0) return false;
    uint8_t media = bytes[0x1B];
    if (media > 0x40 || (media & 0x0F)) return false;
    uint32_t disk = Get32(bytes + 0x1C);
    if (disk < 32 || disk > length) return false;
    uint32_t end = D77TableEnd(bytes, disk);
    if (end == 0) return false;
    for (int t = 0; t < FLOPPY_TRACKS; ++t)
        if (D77FindTrack(bytes, disk, end, t, nullptr) < 0) return false;
    return true;
}

bool IsNormalizedD77(const uint8_t* bytes, size_t length) {
    return IsD77Image(bytes, length) && Get32(bytes + 0x1C) == length &&
           D77TableEnd(bytes, length) == FLOPPY_D77_HEADER;
}

std::vector<uint8_t> NormalizeD77(const uint8_t* image, size_t size, int replaced, const uint8_t* bytes,
                                  size_t length) {
    if (!image || size < 32) return {};
    uint32_t end = D77TableEnd(image, size);
    if (end == 0) return {};
    int64_t offsets[FLOPPY_TRACKS];
    uint32_t lengths[FLOPPY_TRACKS];
    uint64_t total = FLOPPY_D77_HEADER;
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        if (t == replaced) {
            offsets[t] = 0;
            lengths[t] = bytes ? uint32_t(std::min<size_t>(length, FLOPPY_MAX_IMAGE + 1ull)) : 0;
        } else {
            offsets[t] = D77FindTrack(image, size, end, t, &lengths[t]);
            if (offsets[t] < 0) return {};
        }
        total += lengths[t];
    }
    if (total > FLOPPY_MAX_IMAGE) return {};
    std::vector<uint8_t> out(size_t(total), 0);
    std::memcpy(out.data(), image, std::min<size_t>(17, size));
    out[0x1A] = image[0x1A];
    out[0x1B] = image[0x1B];
    Put32(&out[0x1C], uint32_t(total));
    size_t pos = FLOPPY_D77_HEADER;
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        if (lengths[t] == 0) continue;
        const uint8_t* src = (t == replaced) ? bytes : image + offsets[t];
        std::memcpy(&out[pos], src, lengths[t]);
        uint32_t walked = 0;
        int count = WalkSectors(&out[pos], lengths[t], FLOPPY_MAX_SECTORS, &walked);
        if (count == 0) {
            // A replacement with no whole sector leaves the track empty.
            std::fill(out.begin() + long(pos), out.begin() + long(pos + lengths[t]), 0);
            continue;
        }
        Put32(&out[0x20 + 4 * t], uint32_t(pos));
        size_t s = pos;
        for (int i = 0; i < count; ++i) {
            Put16(&out[s + 4], uint32_t(count));
            s += 16 + Get16(&out[s + 14]);
        }
        pos += lengths[t];
    }
    // Tracks emptied above leave unused room at the end.
    out.resize(pos);
    Put32(&out[0x1C], uint32_t(pos));
    return out;
}

bool RawFloppyGeometry(const uint8_t* bytes, size_t length, RawFloppyGeometryInfo* out) {
    if (!bytes) return false;
    for (const auto& row : kRawTable) {
        if (length == row.size) {
            if (out) *out = row;
            return true;
        }
    }
    for (int i = int(std::size(kRawTable)) - 1; i >= 0; --i) {
        const auto& row = kRawTable[i];
        if (row.size >= length) continue;
        if (std::all_of(bytes + row.size, bytes + length, [](uint8_t b) { return b == 0xE5; })) {
            if (out) *out = row;
            return true;
        }
    }
    if (length < 512) return false;
    uint32_t bps = Get16(bytes + 11);
    uint32_t spt = Get16(bytes + 24);
    uint32_t heads = Get16(bytes + 26);
    uint32_t total = Get16(bytes + 19);
    if (bps != 512 || bytes[21] < 0xF0 || spt < 8 || spt > 36 || heads < 1 || heads > 2 || total == 0 ||
        uint64_t(total) * 512 < length)
        return false;
    uint32_t cylinders = (total + spt * heads - 1) / (spt * heads);
    if (cylinders > 82) return false;
    if (out) {
        out->size = total * 512;
        out->cylinders = cylinders;
        out->heads = heads;
        out->sectors = spt;
        out->n = 2;
        out->media_type = spt >= 11 ? 0x20 : (cylinders > 42 ? 0x10 : 0x00);
    }
    return true;
}

int RawFloppyGeometryFromHead(const uint8_t* head, size_t head_length, size_t length) {
    if (!head) return 0;
    if (head_length >= length) return RawFloppyGeometry(head, length, nullptr) ? 1 : 0;
    for (const auto& row : kRawTable)
        if (length == row.size) return 1;
    // The boot sector's geometry, checked as for a 512-byte image, must also
    // cover the whole length.
    RawFloppyGeometryInfo g;
    if (head_length >= 512 && RawFloppyGeometry(head, 512, &g) && g.size >= length) return 1;
    for (const auto& row : kRawTable)
        if (row.size < length) return -1;
    return 0;
}

std::vector<uint8_t> RawToD77(const uint8_t* bytes, size_t length) {
    RawFloppyGeometryInfo g;
    if (!RawFloppyGeometry(bytes, length, &g)) return {};
    uint32_t size = 128u << g.n;
    uint64_t total = FLOPPY_D77_HEADER + uint64_t(g.cylinders) * g.heads * g.sectors * (size + 16);
    if (total > FLOPPY_MAX_IMAGE) return {};
    std::vector<uint8_t> out(size_t(total), 0);
    out[0x1B] = g.media_type;
    Put32(&out[0x1C], uint32_t(total));
    size_t pos = FLOPPY_D77_HEADER;
    for (uint32_t c = 0; c < g.cylinders; ++c) {
        for (uint32_t h = 0; h < g.heads; ++h) {
            uint32_t t = h + 2 * c;
            if (t < FLOPPY_TRACKS) Put32(&out[0x20 + 4 * t], uint32_t(pos));
            for (uint32_t r = 1; r <= g.sectors; ++r) {
                uint8_t* hdr = &out[pos];
                hdr[0] = uint8_t(c);
                hdr[1] = uint8_t(h);
                hdr[2] = uint8_t(r);
                hdr[3] = uint8_t(g.n);
                Put16(hdr + 4, g.sectors);
                Put16(hdr + 14, size);
                uint64_t src = (uint64_t(c * g.heads + h) * g.sectors + r - 1) * size;
                for (uint32_t i = 0; i < size; ++i) hdr[16 + i] = (src + i < length) ? bytes[src + i] : 0xE5;
                pos += 16 + size;
            }
        }
    }
    return out;
}

bool IsHxcMfmImage(const uint8_t* bytes, size_t length) {
    if (!bytes || length <= 18 || std::memcmp(bytes, "HXCMFM", 6) != 0) return false;
    uint32_t offset = Get32(bytes + 15);
    if (offset > length) return false;
    uint64_t entries = uint64_t(Get16(bytes + 7)) * bytes[9];
    return (length - offset) / 11 >= entries;
}

namespace {

struct CellReader {
    const uint8_t* c;
    size_t total;
    uint32_t Raw16(size_t pos) const {
        uint32_t v = 0;
        for (int i = 0; i < 16; ++i) v = (v << 1) | c[pos + i];
        return v;
    }
    uint8_t MfmByte(size_t pos) const {  // data bits are the odd cells
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) v = uint8_t((v << 1) | c[pos + 2 * i + 1]);
        return v;
    }
    uint8_t EvenByte(size_t pos) const {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) v = uint8_t((v << 1) | c[pos + 2 * i]);
        return v;
    }
    uint8_t FmByte(size_t pos) const {  // data bits are cells 2, 6, ..., 30
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) v = uint8_t((v << 1) | c[pos + 4 * i + 2]);
        return v;
    }
};

}  // namespace

uint32_t DecodeMfmTrack(const uint8_t* cells, size_t n, uint8_t* out, size_t room,
                        std::vector<FloppyOverride>* overrides, uint32_t out_base) {
    size_t total = n + n / 10;
    CellReader rd{cells, total};
    size_t written = 0;
    int ids = 0;
    // Header offset of the last sector started, and its id mark position.
    long last_header = -1;
    size_t last_id_pos = 0;
    bool last_fm = false;
    std::vector<size_t> headers;

    // A rolling register of the last 64 cells makes the common case (no mark
    // here) one compare per cell.
    uint64_t reg = 0;
    size_t i = 0;
    auto rebuild = [&](size_t at) {
        reg = 0;
        for (size_t k = at >= 63 ? at - 63 : 0; k <= at; ++k) reg = (reg << 1) | cells[k];
    };
    bool fresh = true;
    while (i < total) {
        if (fresh) {
            rebuild(i);
            fresh = false;
        } else {
            reg = (reg << 1) | cells[i];
        }
        bool mfm_mark = false, fm_mark = false;
        size_t mark_pos = 0;
        uint32_t low = uint32_t(reg & 0xFFFF);
        if (low == 0x4489 && i >= 47 && (reg & 0xFFFFFFFFFFFFull) == 0x448944894489ull && total - (i + 1) >= 112) {
            mfm_mark = true;
            mark_pos = i + 1;
        } else if (((reg >> 16) & 0xFFFF) == 0xAA22 && i >= 95 && total - 1 - i >= 193 &&
                   (low == 0x2AA8 || low == 0x28AA || low == 0x28A8 || low == 0x288A || low == 0x2888) &&
                   rd.Raw16(i - 95) == 0x8888 && rd.Raw16(i - 79) == 0x8888 && rd.Raw16(i - 63) == 0x8888 &&
                   rd.Raw16(i - 47) == 0x8888) {
            fm_mark = true;
            mark_pos = i - 31;
        }
        if (!mfm_mark && !fm_mark) {
            ++i;
            continue;
        }
        size_t bw = mfm_mark ? 16 : 32;  // cells per byte
        auto byte_at = [&](size_t pos) { return mfm_mark ? rd.MfmByte(pos) : rd.FmByte(pos); };
        uint8_t mark = byte_at(mark_pos);
        size_t body = mark_pos + bw;
        if (mark == 0xFE && mark_pos < n && ids < FLOPPY_MAX_SECTORS && room - written >= 16 &&
            body + 6 * bw <= total) {
            uint8_t id[6];
            for (int k = 0; k < 6; ++k) id[k] = byte_at(body + k * bw);
            uint8_t crc_in[8] = {0xA1, 0xA1, 0xA1, 0xFE, id[0], id[1], id[2], id[3]};
            uint16_t crc = mfm_mark ? Crc16Ccitt(crc_in, 8) : Crc16Ccitt(crc_in + 3, 5);
            bool ok = crc == uint16_t(id[4] << 8 | id[5]);
            if (mfm_mark || ok) {
                uint8_t* h = out + written;
                std::memset(h, 0, 16);
                h[0] = id[0];
                h[1] = id[1];
                h[2] = id[2];
                h[3] = id[3];
                h[6] = fm_mark ? 0x40 : 0x00;
                h[8] = ok ? 0xF0 : 0xA0;
                last_header = long(written);
                last_id_pos = mark_pos;
                last_fm = fm_mark;
                headers.push_back(written);
                written += 16;
                ++ids;
            }
        } else if ((mfm_mark && (mark == 0xFB || mark == 0xF8)) ||
                   (fm_mark && (mark == 0xFB || mark == 0xFA || mark == 0xF9 || mark == 0xF8))) {
            if (last_header >= 0 && size_t(last_header) + 16 == written && last_fm == fm_mark &&
                mark_pos > last_id_pos && mark_pos - last_id_pos < (mfm_mark ? 1280u : 2560u)) {
                uint8_t* h = out + last_header;
                uint32_t size = 128u << (h[3] & 3);
                if (body + (size + 2) * bw <= total && room - written >= size) {
                    uint8_t* data = out + written;
                    for (uint32_t k = 0; k < size; ++k) data[k] = byte_at(body + k * bw);
                    uint8_t crc_bytes[2] = {byte_at(body + size * bw), byte_at(body + (size + 1) * bw)};
                    Put16(h + 14, size);
                    h[7] = mark == 0xFB ? 0x00 : 0x10;
                    if (h[8] == 0xF0) {
                        uint16_t crc = 0xFFFF;
                        if (mfm_mark) {
                            const uint8_t sync[3] = {0xA1, 0xA1, 0xA1};
                            crc = Crc16Ccitt(sync, 3, crc);
                        }
                        crc = Crc16Ccitt(&mark, 1, crc);
                        crc = Crc16Ccitt(data, size, crc);
                        crc = Crc16Ccitt(crc_bytes, 2, crc);
                        h[8] = crc == 0 ? 0x00 : 0xB0;
                    }
                    if (overrides && mfm_mark) {
                        // Bytes whose cells break the MFM rules keep the value of
                        // their even cells as an override.
                        size_t zero_run = 0, run_start_byte = 0;
                        std::vector<bool> marked(size, false);
                        for (uint32_t k = 0; k < size; ++k) {
                            size_t pos = body + k * bw;
                            if (rd.Raw16(pos) == 0x8888 && rd.Raw16(pos - bw) == 0x8888) marked[k] = true;
                            for (size_t cidx = 0; cidx < 16; ++cidx) {
                                if (cells[pos + cidx] == 0) {
                                    if (zero_run == 0) run_start_byte = k;
                                    ++zero_run;
                                    if (zero_run > 4)
                                        for (size_t m = run_start_byte; m <= k; ++m) marked[m] = true;
                                } else {
                                    zero_run = 0;
                                }
                            }
                        }
                        for (uint32_t k = 0; k < size && overrides->size() < FLOPPY_MAX_OVERRIDES; ++k)
                            if (marked[k])
                                overrides->push_back({out_base + uint32_t(written + k), rd.EvenByte(body + k * bw)});
                    }
                    written += size;
                }
            }
        }
        i = mark_pos + bw + (mfm_mark ? 16 : 32) - 1;
        fresh = true;
    }
    for (size_t h : headers) Put16(out + h + 4, uint32_t(ids));
    return uint32_t(written);
}

// One turn at 300 rpm of a 1,000 kbit/s extra-density disk is 400,000 cells,
// 50,000 bytes; the rest is room for a drive that turns a little slow.
constexpr uint32_t kHxcMaxTrackBytes = 65536;

std::vector<uint8_t> HxcMfmToD77(const uint8_t* bytes, size_t length, std::vector<FloppyOverride>* overrides) {
    if (!IsHxcMfmImage(bytes, length)) return {};
    std::vector<uint8_t> work(FLOPPY_MAX_IMAGE, 0);
    uint32_t rate = Get16(bytes + 12);
    work[0x1B] = rate < 400 ? 0x10 : 0x20;
    uint32_t list = Get32(bytes + 15);
    uint32_t entries = uint32_t(Get16(bytes + 7)) * bytes[9];
    size_t pos = FLOPPY_D77_HEADER;
    std::vector<FloppyOverride> found;
    struct Placed {
        int track;
        uint32_t start, length;
    };
    std::vector<Placed> placed;
    std::vector<uint8_t> cells;
    // One entry per track, the first: a list that names a track again and
    // again would otherwise have it decoded again and again.
    bool taken[FLOPPY_TRACKS] = {};
    for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t* ent = bytes + list + size_t(e) * 11;
        uint32_t track = Get16(ent);
        uint32_t side = ent[2];
        uint32_t size = Get32(ent + 3);
        uint32_t offset = Get32(ent + 7);
        uint32_t t = side + 2 * track;
        if (side > 1 || t >= FLOPPY_TRACKS || taken[t] || size == 0 || size > FLOPPY_MAX_IMAGE || offset > length ||
            size > length - offset)
            continue;
        taken[t] = true;
        // No drive holds more than one turn of an extra-density disk: cells
        // past that are not part of the track.
        size = std::min(size, kHxcMaxTrackBytes);
        size_t n = size_t(size) * 8;
        cells.assign(n + n / 10, 0);
        for (size_t k = 0; k < n; ++k) cells[k] = (bytes[offset + k / 8] >> (7 - k % 8)) & 1;
        for (size_t k = 0; k < n / 10; ++k) cells[n + k] = cells[k];
        uint32_t got =
            DecodeMfmTrack(cells.data(), n, &work[pos], work.size() - pos, overrides ? &found : nullptr, uint32_t(pos));
        if (got > 0) {
            Put32(&work[0x20 + 4 * t], uint32_t(pos));
            placed.push_back({int(t), uint32_t(pos), got});
            pos += got;
        }
    }
    Put32(&work[0x1C], uint32_t(pos));
    std::vector<uint8_t> result = NormalizeD77(work.data(), pos, -1, nullptr, 0);
    if (result.empty()) return {};
    if (overrides) {
        overrides->clear();
        for (const auto& o : found) {
            for (const auto& p : placed) {
                if (o.offset >= p.start && o.offset < p.start + p.length) {
                    uint32_t start = Get32(&result[0x20 + 4 * p.track]);
                    if (start) overrides->push_back({start + (o.offset - p.start), o.value});
                    break;
                }
            }
        }
        std::sort(overrides->begin(), overrides->end(),
                  [](const FloppyOverride& a, const FloppyOverride& b) { return a.offset < b.offset; });
    }
    return result;
}

std::vector<uint8_t> ConvertToD77(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return {};
    if (IsHxcMfmImage(bytes, length)) return HxcMfmToD77(bytes, length, nullptr);
    if (IsD77Image(bytes, length)) return NormalizeD77(bytes, Get32(bytes + 0x1C), -1, nullptr, 0);
    return RawToD77(bytes, length);
}

int FloppyImageCount(const uint8_t* bytes, size_t length) {
    if (IsHxcMfmImage(bytes, length)) return 1;
    if (IsD77Image(bytes, length)) {
        int count = 0;
        size_t pos = 0;
        while (length - pos >= 32 && IsD77Image(bytes + pos, length - pos)) {
            ++count;
            pos += Get32(bytes + pos + 0x1C);
        }
        return count;
    }
    return RawFloppyGeometry(bytes, length, nullptr) ? 1 : 0;
}

bool FloppyImageLocate(const uint8_t* bytes, size_t length, int n, size_t* offset, size_t* size) {
    if (n < 0 || !bytes) return false;
    if (IsHxcMfmImage(bytes, length) || (!IsD77Image(bytes, length) && RawFloppyGeometry(bytes, length, nullptr))) {
        if (n != 0) return false;
        *offset = 0;
        *size = length;
        return true;
    }
    size_t pos = 0;
    for (int i = 0; length - pos >= 32 && IsD77Image(bytes + pos, length - pos); ++i) {
        uint32_t disk = Get32(bytes + pos + 0x1C);
        if (i == n) {
            *offset = pos;
            *size = disk;
            return true;
        }
        pos += disk;
    }
    return false;
}

bool FloppyImageIsBootable(const uint8_t* bytes, size_t length, int n) {
    size_t off = 0, size = 0;
    if (!FloppyImageLocate(bytes, length, n, &off, &size)) return false;
    std::vector<uint8_t> img = ConvertToD77(bytes + off, size);
    if (img.empty()) return false;
    FloppyDisk d;
    d.image = std::move(img);
    d.image_size = uint32_t(d.image.size());
    d.present = 1;
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    int count = d.GetTrackSectors(0, e);
    for (int i = 0; i < count; ++i) {
        if (e[i].r == 1 && e[i].size >= 512) {
            const uint8_t* data = &d.image[e[i].offset + 16];
            if (data[510] == 0x55 && data[511] == 0xAA) return true;
        }
    }
    return false;
}

int FloppyDisk::GetTrackSectors(int track, FloppySectorEntry* out) const {
    if (!present || track < 0 || track >= FLOPPY_TRACKS || image.size() < FLOPPY_D77_HEADER) return 0;
    uint32_t length = 0;
    int64_t start = D77FindTrack(image.data(), image.size(), D77TableEnd(image.data(), image.size()), track, &length);
    if (start <= 0) return 0;
    int count = std::min<int>(Get16(&image[size_t(start) + 4]), FLOPPY_MAX_SECTORS);
    size_t pos = size_t(start);
    for (int i = 0; i < count; ++i) {
        const uint8_t* h = &image[pos];
        FloppySectorEntry& e = out[i];
        e.offset = uint32_t(pos);
        e.c = h[0];
        e.h = h[1];
        e.r = h[2];
        e.n = h[3];
        e.size = Get16(h + 14);
        e.fm = (h[6] >> 6) & 1;
        e.deleted = (h[7] >> 4) & 1;
        e.status = h[8];
        pos += 16 + e.size;
    }
    return count;
}

uint8_t FloppyDisk::ReadByte(uint32_t offset) const {
    if (offset >= image.size()) return 0xFF;
    if (!overrides.empty()) {
        auto it = std::lower_bound(overrides.begin(), overrides.end(), offset,
                                   [](const FloppyOverride& o, uint32_t v) { return o.offset < v; });
        if (it != overrides.end() && it->offset == offset) return it->value;
    }
    return image[offset];
}

bool FloppyDisk::WriteByte(uint32_t offset, uint8_t value) {
    if (offset >= image.size()) return false;
    if (!overrides.empty()) {
        auto it = std::lower_bound(overrides.begin(), overrides.end(), offset,
                                   [](const FloppyOverride& o, uint32_t v) { return o.offset < v; });
        if (it != overrides.end() && it->offset == offset) {
            overrides.erase(it);
            override_count = uint32_t(overrides.size());
        }
    }
    image[offset] = value;
    ++write_count;
    dirty = 1;
    return true;
}

void FloppyDisk::Eject() {
    present = 0;
    write_protected = 0;
    dirty = 0;
    density = 0;
    rpm = 300;
    image_crc = 0;
    image_size = 0;
    data_crc = 0;
    image.clear();
    image.shrink_to_fit();
    write_count = 0;
    overrides.clear();
    override_count = 0;
}

namespace {

// Bytes a track occupies on the medium, as the controller's track model lays
// it out: 146 bytes before the first sector, then each sector's data plus 62
// bytes of id, gaps and marks.
uint32_t TrackBytes(const FloppyDisk& d, int t, uint32_t* sectors) {
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    int count = d.GetTrackSectors(t, e);
    *sectors = uint32_t(count);
    uint32_t bytes = 146;
    for (int i = 0; i < count; ++i) bytes += uint32_t(e[i].size) + 62;
    return bytes;
}

}  // namespace

void FloppyDisk::ComputeDensity() {
    uint32_t max = 0, used = 0, big = 0;
    int last = -1;
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        uint32_t sectors = 0;
        uint32_t bytes = TrackBytes(*this, t, &sectors);
        if (!sectors) continue;
        max = std::max(max, bytes);
        ++used;
        if (bytes > 10416) ++big;
        last = t;
    }
    uint8_t media = image.size() > 0x1B ? image[0x1B] : 0;
    if (max > 12500) {
        density = 3;
        rpm = 300;
    } else if (max > 6250 || media == 0x20) {
        density = 2;
        rpm = (used > 0 && 2 * big <= used) ? 360 : 300;
    } else {
        density = (media != 0x00 || last > 83) ? 1 : 0;
        rpm = 300;
    }
}

std::vector<FloppyOverride> BuildOverrideMap(const uint8_t* source, size_t source_length,
                                             const std::vector<uint8_t>& image) {
    std::vector<FloppyOverride> result;
    if (!IsHxcMfmImage(source, source_length) || !IsNormalizedD77(image.data(), image.size())) return result;
    std::vector<FloppyOverride> found;
    std::vector<uint8_t> decoded = HxcMfmToD77(source, source_length, &found);
    if (decoded.empty() || found.empty()) return result;
    FloppyDisk a, b;
    a.present = b.present = 1;
    a.image = std::move(decoded);
    b.image = image;
    FloppySectorEntry ea[FLOPPY_MAX_SECTORS], eb[FLOPPY_MAX_SECTORS];
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        int na = a.GetTrackSectors(t, ea);
        if (!na) continue;
        int nb = b.GetTrackSectors(t, eb);
        for (int k = 0; k < na && k < nb; ++k) {
            const auto& x = ea[k];
            const auto& y = eb[k];
            if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.size != y.size) continue;
            if (std::memcmp(&a.image[x.offset + 16], &b.image[y.offset + 16], x.size) != 0) continue;
            for (const auto& o : found) {
                if (o.offset >= x.offset + 16 && o.offset < x.offset + 16 + x.size)
                    result.push_back({y.offset + (o.offset - x.offset), o.value});
            }
        }
    }
    std::sort(result.begin(), result.end(),
              [](const FloppyOverride& p, const FloppyOverride& q) { return p.offset < q.offset; });
    if (result.size() > FLOPPY_MAX_OVERRIDES) result.resize(FLOPPY_MAX_OVERRIDES);
    return result;
}

bool FloppyDisk::Insert(const uint8_t* bytes, size_t length, bool write_protect, uint32_t crc, uint32_t data_crc_in,
                        const uint8_t* source_bytes, size_t source_length) {
    std::vector<uint8_t> converted = ConvertToD77(bytes, length);
    if (converted.empty()) return false;
    image = std::move(converted);
    present = 1;
    write_protected = (write_protect || (image[0x1A] & 0x10)) ? 1 : 0;
    dirty = 0;
    image_size = uint32_t(image.size());
    image_crc = crc ? crc : Crc32(bytes, length);
    if (data_crc_in) {
        data_crc = data_crc_in;
    } else {
        uint32_t c = 0;
        FloppySectorEntry e[FLOPPY_MAX_SECTORS];
        for (int t = 0; t < FLOPPY_TRACKS; ++t) {
            int count = GetTrackSectors(t, e);
            std::vector<FloppySectorEntry> varied;
            for (int i = 0; i < count; ++i) {
                const uint8_t* d = &image[e[i].offset + 16];
                if (e[i].size && !std::all_of(d, d + e[i].size, [d](uint8_t v) { return v == d[0]; }))
                    varied.push_back(e[i]);
            }
            std::stable_sort(varied.begin(), varied.end(), [](const FloppySectorEntry& p, const FloppySectorEntry& q) {
                uint32_t kp = uint32_t(p.c) << 24 | p.h << 16 | p.r << 8 | p.n;
                uint32_t kq = uint32_t(q.c) << 24 | q.h << 16 | q.r << 8 | q.n;
                return kp < kq;
            });
            for (const auto& s : varied) c = Crc32(&image[s.offset + 16], s.size, c);
        }
        data_crc = c;
    }
    const uint8_t* src = source_bytes ? source_bytes : bytes;
    size_t src_len = source_bytes ? source_length : length;
    overrides = BuildOverrideMap(src, src_len, image);
    override_count = uint32_t(overrides.size());
    ComputeDensity();
    return true;
}

bool FloppyDisk::ReplaceTrack(int track, const uint8_t* bytes, size_t length, uint16_t drive_rpm) {
    if (!present || track < 0 || track >= FLOPPY_TRACKS) return false;
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    int count = GetTrackSectors(track, e);
    uint32_t old_start, old_end;
    if (count) {
        old_start = e[0].offset;
        old_end = e[count - 1].offset + 16 + e[count - 1].size;
    } else {
        old_start = uint32_t(image.size());
        for (int t = track + 1; t < FLOPPY_TRACKS; ++t) {
            FloppySectorEntry n[FLOPPY_MAX_SECTORS];
            if (GetTrackSectors(t, n)) {
                old_start = n[0].offset;
                break;
            }
        }
        old_end = old_start;
    }
    std::vector<uint8_t> next = NormalizeD77(image.data(), image.size(), track, bytes, length);
    if (next.empty()) return false;
    int64_t delta = int64_t(next.size()) - int64_t(image.size());
    image = std::move(next);
    ++write_count;
    image_size = uint32_t(image.size());
    dirty = 1;
    std::vector<FloppyOverride> kept;
    for (const auto& o : overrides) {
        if (o.offset < old_start)
            kept.push_back(o);
        else if (o.offset >= old_end)
            kept.push_back({uint32_t(int64_t(o.offset) + delta), o.value});
    }
    overrides = std::move(kept);
    override_count = uint32_t(overrides.size());
    if (density >= 2) {
        uint32_t sectors = 0;
        density = TrackBytes(*this, track, &sectors) > 12500 ? 3 : 2;
        rpm = drive_rpm;
    }
    return true;
}

std::vector<uint8_t> FloppyDisk::MakeBlank(int kind, bool formatted) {
    kind = std::clamp(kind, 0, 4);
    const BlankKind& k = kBlank[kind];
    if (!formatted) {
        std::vector<uint8_t> out(FLOPPY_D77_HEADER, 0);
        out[0x1B] = k.media;
        Put32(&out[0x1C], FLOPPY_D77_HEADER);
        return out;
    }
    std::vector<uint8_t> raw(k.size, 0xF6);
    uint32_t system = 1 + 2u * k.fat + k.root * 32u / 512u;
    std::fill(raw.begin(), raw.begin() + system * 512, 0);
    uint8_t* b = raw.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "KORVANE ", 8);
    Put16(b + 11, 512);
    b[13] = k.cluster;
    Put16(b + 14, 1);
    b[16] = 2;
    Put16(b + 17, k.root);
    Put16(b + 19, k.size / 512);
    b[21] = k.descriptor;
    Put16(b + 22, k.fat);
    Put16(b + 24, k.sectors);
    Put16(b + 26, k.heads);
    b[38] = 0x29;
    std::memcpy(b + 43, "NO NAME    FAT12   ", 19);
    static const uint8_t boot[35] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xFC,
                                     0xBE, 0x61, 0x7C, 0xAC, 0x08, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07,
                                     0x00, 0xCD, 0x10, 0xEB, 0xF2, 0x30, 0xE4, 0xCD, 0x16, 0xCD, 0x18};
    std::memcpy(b + 62, boot, sizeof(boot));
    static const char msg[] = "Not a system disk. Press a key for the next boot device.\r\n";
    std::memcpy(b + 97, msg, sizeof(msg));  // includes the terminating zero
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int f = 0; f < 2; ++f) {
        uint8_t* fat = b + 512 * (1 + f * k.fat);
        fat[0] = k.descriptor;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    return RawToD77(raw.data(), raw.size());
}

bool D77UniformGeometry(const uint8_t* image, size_t size, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                        uint32_t* n) {
    if (!IsD77Image(image, size)) return false;
    FloppyDisk d;
    d.present = 1;
    d.image.assign(image, image + size);
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    int spt = d.GetTrackSectors(0, e);
    if (spt < 1) return false;
    uint32_t hd = d.GetTrackSectors(1, e) ? 2 : 1;
    d.GetTrackSectors(0, e);
    uint32_t nn = e[0].n;
    uint32_t cyl = 0;
    while (cyl < 82 && d.GetTrackSectors(int(2 * cyl), e)) ++cyl;
    if (nn > 7) return false;
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        uint32_t c = uint32_t(t) / 2, h = uint32_t(t) % 2;
        int count = d.GetTrackSectors(t, e);
        bool wanted = c < cyl && h < hd;
        if (!wanted) {
            if (count) return false;
            continue;
        }
        if (count != spt) return false;
        uint64_t seen = 0;
        for (int i = 0; i < count; ++i) {
            if (e[i].c != c || e[i].h != h || e[i].n != nn || e[i].size != (128u << nn) || e[i].fm) return false;
            if (e[i].r < 1 || e[i].r > spt || (seen >> e[i].r & 1)) return false;
            seen |= 1ull << e[i].r;
        }
    }
    *cylinders = cyl;
    *heads = hd;
    *sectors = uint32_t(spt);
    *n = nn;
    return true;
}

uint32_t D77RawImageSize(const uint8_t* image, size_t size) {
    uint32_t c, h, s, n;
    if (!D77UniformGeometry(image, size, &c, &h, &s, &n)) return 0;
    return (128u << n) * s * h * c;
}

bool D77ToRawImage(const uint8_t* image, size_t size, std::vector<uint8_t>* out, uint32_t expected_size) {
    uint32_t c, h, s, n;
    if (!D77UniformGeometry(image, size, &c, &h, &s, &n)) return false;
    uint32_t sector = 128u << n;
    if (sector * s * h * c != expected_size) return false;
    out->assign(expected_size, 0);
    FloppyDisk d;
    d.present = 1;
    d.image.assign(image, image + size);
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    for (uint32_t cy = 0; cy < c; ++cy)
        for (uint32_t hd = 0; hd < h; ++hd) {
            int count = d.GetTrackSectors(int(2 * cy + hd), e);
            for (int i = 0; i < count; ++i)
                std::memcpy(out->data() + ((cy * h + hd) * s + e[i].r - 1) * sector, &image[e[i].offset + 16], sector);
        }
    return true;
}

void FloppyDisk::SerializeState(StateStream& s, bool include_image) {
    uint8_t included = include_image ? 1 : 0;
    s.Value(included);
    if (!included) return;
    if (s.writing) {
        image_size = uint32_t(image.size());
        s.Value(present);
        s.Value(write_protected);
        s.Value(dirty);
        s.Value(density);
        s.Value(rpm);
        s.Value(image_crc);
        s.Value(image_size);
        s.Bytes(image.data(), image.size());
        uint32_t count = uint32_t(overrides.size());
        s.Value(count);
        for (auto& o : overrides) {
            s.Value(o.offset);
            s.Value(o.value);
        }
        return;
    }
    uint8_t p = 0, wp = 0, dt = 0, den = 0;
    uint16_t r = 0;
    uint32_t crc = 0, size = 0;
    s.Value(p);
    s.Value(wp);
    s.Value(dt);
    s.Value(den);
    s.Value(r);
    s.Value(crc);
    s.Value(size);
    if (s.Failed() || size > FLOPPY_MAX_IMAGE) {
        // A length that would size an allocation beyond the limit: refuse the block.
        if (s.in) s.in->setstate(std::ios::failbit);
        Eject();
        return;
    }
    std::vector<uint8_t> img(size);
    s.Bytes(img.data(), size);
    uint32_t count = 0;
    s.Value(count);
    if (s.Failed() || count > FLOPPY_MAX_OVERRIDES) {
        if (s.in) s.in->setstate(std::ios::failbit);
        Eject();
        return;
    }
    std::vector<FloppyOverride> ov(count);
    for (auto& o : ov) {
        s.Value(o.offset);
        s.Value(o.value);
    }
    if (s.Failed() || !p || !IsNormalizedD77(img.data(), img.size())) {
        Eject();
        return;
    }
    present = 1;
    write_protected = wp ? 1 : 0;
    dirty = dt ? 1 : 0;
    density = std::min<uint8_t>(den, 3);
    rpm = r == 360 ? 360 : 300;
    image_crc = crc;
    image = std::move(img);
    image_size = size;
    overrides.clear();
    for (const auto& o : ov) {
        if (o.offset >= size) continue;
        if (!overrides.empty() && o.offset <= overrides.back().offset) continue;
        overrides.push_back(o);
    }
    override_count = uint32_t(overrides.size());
}
