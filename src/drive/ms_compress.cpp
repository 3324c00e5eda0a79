/*
 * Expands two packed formats, each against a 4096-byte ring of recent output that starts out full
 * of spaces. SZDD reads whole bytes, with a control byte choosing literal or match for the next
 * eight items, and its matches name absolute ring positions. KWAJ pulls bits through
 * KwajBitReader, first rebuilds five Huffman tables, then decodes tokens with them, and its
 * matches count back from the write position. Both decoders stop as soon as the declared size is
 * reached, even in the middle of a match, so output can't outgrow the header's figure.
 */
#include "drive/ms_compress.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kSzddMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr uint8_t kKwajMagic[8] = {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1};
constexpr uint32_t kWindowSize = 4096;
// Masking wraps a ring index because the size is a power of two: 0xFFF + 1 is 0x1000, which masks
// to 0.
constexpr uint32_t kWindowMask = kWindowSize - 1;

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Most significant bit first; past the end every bit reads as 0 and the
// position keeps counting, so the caller can tell how far it overran.
class KwajBitReader {
public:
    KwajBitReader(const uint8_t* data, size_t size, size_t start) : data_(data), size_(size), bit_(start * 8) {}

    uint32_t Bit() {
        size_t byte = bit_ >> 3;
        uint32_t value = 0;
        if (byte < size_) value = (data_[byte] >> (7 - (bit_ & 7))) & 1;
        ++bit_;
        return value;
    }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
        return value;
    }
    // Bits consumed beyond the end of the data (0 while inside).
    size_t Overrun() const { return bit_ > size_ * 8 ? bit_ - size_ * 8 : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_;
};

// A canonical Huffman code needs no stored code words: the number of codes per length, plus the
// symbols sorted by length and then by value, is enough to decode.
struct KwajTable {
    std::array<uint16_t, 16> count{};  // codes of each length 1..15
    std::array<uint16_t, 256> symbol{};
    int symbols = 0;
};

// Reads one code length per symbol in the packing chosen by `type`, then checks the lengths and
// builds the table. A length of 0 gives the symbol no code. False on an unknown type, a length
// outside 0..15 or an oversubscribed set.
bool KwajReadTable(KwajBitReader& in, int type, int symbols, KwajTable& table) {
    std::array<int, 256> length{};
    switch (type) {
        case 0: {
            int fixed = symbols == 16 ? 4 : symbols == 32 ? 5 : symbols == 64 ? 6 : 8;
            for (int i = 0; i < symbols; ++i) length[i] = fixed;
            break;
        }
        case 1:
            length[0] = static_cast<int>(in.Bits(4));
            for (int i = 1; i < symbols; ++i) {
                // Bit 0 repeats the previous length, bits 10 add one, and bits 11 are followed by
                // an explicit 4-bit length.
                if (in.Bit() == 0)
                    length[i] = length[i - 1];
                else if (in.Bit() == 0)
                    length[i] = length[i - 1] + 1;
                else
                    length[i] = static_cast<int>(in.Bits(4));
            }
            break;
        case 2:
            length[0] = static_cast<int>(in.Bits(4));
            for (int i = 1; i < symbols; ++i) {
                uint32_t selector = in.Bits(2);
                // Selectors 0, 1 and 2 mean one less, the same and one more; after a length of 5
                // they give 4, 5 and 6.
                length[i] =
                    selector == 3 ? static_cast<int>(in.Bits(4)) : length[i - 1] + static_cast<int>(selector) - 1;
            }
            break;
        case 3:
            for (int i = 0; i < symbols; ++i) length[i] = static_cast<int>(in.Bits(4));
            break;
        default: return false;
    }
    table = KwajTable{};
    table.symbols = symbols;
    for (int i = 0; i < symbols; ++i) {
        // The relative packings can step below 0 or above 15, so this check must come before the
        // length is used as an index.
        if (length[i] < 0 || length[i] > 15) return false;
        ++table.count[length[i]];
    }
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        // `left` is the number of unused codes at this length. Lengths 1, 2, 2 give 1, then 0, a
        // full code; three codes of length 1 give -1 and are refused. A code with unused entries
        // is accepted.
        left = left * 2 - table.count[len];
        if (left < 0) return false;  // more codes than the length allows
    }
    int next = 0;
    for (int len = 1; len <= 15; ++len)
        for (int i = 0; i < symbols; ++i)
            if (length[i] == len) table.symbol[next++] = static_cast<uint16_t>(i);
    return true;
}

// Walks the lengths, with `first` the first code of the current length and `index` the place of
// its symbol. For lengths 1, 2, 2 the codes are 0, 10 and 11: reading 1 then 0 passes length 1,
// moves `first` to 2 and `index` to 1, and returns symbol[1].
int KwajDecodeSymbol(KwajBitReader& in, const KwajTable& table) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        code |= static_cast<int>(in.Bit());
        int count = table.count[len];
        if (code - count < first) return table.symbol[index + (code - first)];
        index += count;
        first = (first + count) * 2;
        code *= 2;
    }
    // Fifteen bits matched no code, which an incomplete or empty table allows; callers treat it as
    // corrupt input.
    return -1;
}

}  // namespace

bool IsSzdd(const uint8_t* data, size_t size) { return size >= 8 && std::memcmp(data, kSzddMagic, 8) == 0; }
bool IsKwaj(const uint8_t* data, size_t size) { return size >= 8 && std::memcmp(data, kKwajMagic, 8) == 0; }

bool ExpandSzdd(const uint8_t* data, size_t size, uint32_t maxSize, std::string& out) {
    out.clear();
    if (size < 14 || !IsSzdd(data, size) || data[8] != 'A') return false;
    uint32_t expanded = ReadLe32(data + 10);
    if (expanded > maxSize) return false;
    out.reserve(expanded);

    std::array<uint8_t, kWindowSize> window;
    window.fill(' ');
    uint32_t pos = 0xFF0;
    size_t in = 14;
    while (in < size && out.size() < expanded) {
        uint8_t control = data[in++];
        for (int bit = 0; bit < 8 && out.size() < expanded; ++bit) {
            if (control & (1u << bit)) {
                if (in >= size) return false;
                uint8_t value = data[in++];
                out.push_back(static_cast<char>(value));
                window[pos] = value;
                pos = (pos + 1) & kWindowMask;
            } else {
                if (in + 2 > size) return false;
                uint32_t b1 = data[in], b2 = data[in + 1];
                in += 2;
                // The high nibble of the second byte extends the position to 12 bits, and the low
                // nibble holds the length less 3. Bytes F0 F2 copy 5 bytes from ring position
                // 0xFF0.
                uint32_t source = b1 | ((b2 >> 4) << 8);
                uint32_t length = (b2 & 0x0F) + 3;
                for (uint32_t i = 0; i < length && out.size() < expanded; ++i) {
                    // Reading and writing byte by byte matters: a match may overlap its own output
                    // and repeat bytes it has just written.
                    uint8_t value = window[source];
                    source = (source + 1) & kWindowMask;
                    out.push_back(static_cast<char>(value));
                    window[pos] = value;
                    pos = (pos + 1) & kWindowMask;
                }
            }
        }
    }
    return out.size() == expanded;
}

bool ExpandKwaj(const uint8_t* data, size_t size, std::string& out) {
    out.clear();
    if (size < 18 || !IsKwaj(data, size)) return false;
    if (ReadLe16(data + 8) != 3) return false;
    uint16_t dataOffset = ReadLe16(data + 10);
    if ((ReadLe16(data + 12) & 1) == 0) return false;
    uint32_t expanded = ReadLe32(data + 14);
    if (expanded > kMaxExpandedSize || dataOffset > size) return false;
    out.reserve(expanded);

    KwajBitReader in(data, size, dataOffset);
    int types[6];
    // All six types must be consumed, 3 bytes in total, because the first table starts right after
    // them, although five tables are read.
    for (int& type : types) type = static_cast<int>(in.Bits(4));
    KwajTable matchLen1, matchLen2, litLen, offset, literal;
    if (!KwajReadTable(in, types[0], 16, matchLen1) || !KwajReadTable(in, types[1], 16, matchLen2) ||
        !KwajReadTable(in, types[2], 32, litLen) || !KwajReadTable(in, types[3], 64, offset) ||
        !KwajReadTable(in, types[4], 256, literal))
        return false;

    std::array<uint8_t, kWindowSize> window;
    window.fill(' ');
    uint32_t pos = 0xFEF;
    bool afterShortRun = false;
    for (;;) {
        // Up to 32 zero bits past the end are tolerated; beyond that the loop gives up, so
        // truncated input can't keep decoding padding.
        if (out.size() >= expanded) return in.Overrun() <= 32;
        if (in.Overrun() > 32) return false;
        int length = KwajDecodeSymbol(in, afterShortRun ? matchLen2 : matchLen1);
        if (length < 0) return false;
        if (length == 0) {
            int run = KwajDecodeSymbol(in, litLen);
            if (run < 0) return false;
            for (int i = 0; i <= run && out.size() < expanded; ++i) {
                int value = KwajDecodeSymbol(in, literal);
                if (value < 0) return false;
                out.push_back(static_cast<char>(value));
                window[pos] = static_cast<uint8_t>(value);
                pos = (pos + 1) & kWindowMask;
            }
            // A run symbol of 0..31 stands for 1..32 literals. After a full run of 32 the next
            // length comes from matchLen1, after a shorter one from matchLen2.
            afterShortRun = run != 31;
        } else {
            int high = KwajDecodeSymbol(in, offset);
            if (high < 0) return false;
            uint32_t distance = (static_cast<uint32_t>(high) << 6) | in.Bits(6);
            for (int i = 0; i < length + 2 && out.size() < expanded; ++i) {
                // Unsigned wrap plus the mask keeps the index in the ring. A distance of 0 reads
                // the slot about to be overwritten, which is 4096 bytes back. Length symbols 1..15
                // copy 3..17 bytes.
                uint8_t value = window[(pos - distance) & kWindowMask];
                out.push_back(static_cast<char>(value));
                window[pos] = value;
                pos = (pos + 1) & kWindowMask;
            }
            afterShortRun = false;
        }
    }
}
