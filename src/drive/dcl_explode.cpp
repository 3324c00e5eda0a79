/*
 * Unpacks a compressed stream in one forward pass over its bits. Three fixed code tables are first
 * expanded from run form into decoders; after the two header bytes, a flag bit then announces
 * either a literal byte or a copy of output already written. The output string doubles as the copy
 * window, so lengths and distances are checked against its current size. Only the end code can
 * lead to success; input that runs out first gives false.
 */
#include "drive/dcl_explode.h"

#include <array>

const uint8_t kDclLiteralLengths[98] = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
const uint8_t kDclLengthLengths[6] = {2, 35, 36, 53, 38, 23};
const uint8_t kDclDistanceLengths[7] = {2, 20, 53, 230, 247, 151, 248};

const uint16_t kDclLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
// Indexed by the same symbol as kDclLengthBase: symbol 8 has base 10 and one extra bit, so it
// covers lengths 10 and 11.
const uint8_t kDclLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

namespace {

// The last length symbol with all eight extra bits set, 264 + 255. No distance follows it.
constexpr uint32_t kEndLength = 519;
constexpr int kMaxCodeBits = 13;

// A canonical code: count holds the number of codes of each bit length, symbol the symbols ordered
// by length and then by value.
struct DclDecoder {
    std::array<uint16_t, 16> count{};
    std::array<uint16_t, 256> symbol{};
};

void DclBuildDecoder(DclDecoder& table, const uint8_t* compact, size_t compactLength) {
    std::array<uint8_t, 256> length{};
    int symbols = 0;
    // A byte of 0x23 gives three symbols in a row the length 3.
    for (size_t i = 0; i < compactLength; ++i)
        for (int run = (compact[i] >> 4) + 1; run > 0 && symbols < 256; --run) length[symbols++] = compact[i] & 15;
    table = DclDecoder{};
    for (int i = 0; i < symbols; ++i) ++table.count[length[i]];
    int next = 0;
    for (int len = 1; len < 16; ++len)
        for (int i = 0; i < symbols; ++i)
            if (length[i] == len) table.symbol[next++] = static_cast<uint16_t>(i);
}

// Least significant bit of each byte first; never reads past the end.
class DclBitReader {
public:
    DclBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // A count of 0 succeeds with value 0 even at the end of the input; length symbols without
    // extra bits rely on that.
    bool Bits(int count, uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ >= size_ * 8) return false;
            value |= static_cast<uint32_t>((data_[bit_ >> 3] >> (bit_ & 7)) & 1) << i;
            ++bit_;
        }
        return true;
    }
    void Skip(size_t bytes) { bit_ += bytes * 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
};

// The codes are stored with their bits inverted; -1 on a missing code or
// the end of the input.
int DecodeSymbol(DclBitReader& in, const DclDecoder& table) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        uint32_t bit;
        if (!in.Bits(1, bit)) return -1;
        code |= static_cast<int>(bit ^ 1);
        int count = table.count[len];
        // first is the lowest code of this length, index the place of its symbol. With no 1-bit
        // code and one 2-bit code, the stored bits 1 1 invert to code 0, and 0 - 1 < 0 picks
        // symbol[0].
        if (code - count < first) return table.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

}  // namespace

bool DclExplode(const uint8_t* input, size_t length, uint32_t expectedSize, std::string& out) {
    out.clear();
    if (length < 2) return false;
    uint8_t literalMode = input[0];
    uint8_t distanceBits = input[1];
    if (literalMode > 1 || distanceBits < 4 || distanceBits > 6) return false;
    out.reserve(expectedSize);

    DclDecoder literals, lengths, distances;
    DclBuildDecoder(literals, kDclLiteralLengths, sizeof kDclLiteralLengths);
    DclBuildDecoder(lengths, kDclLengthLengths, sizeof kDclLengthLengths);
    DclBuildDecoder(distances, kDclDistanceLengths, sizeof kDclDistanceLengths);

    DclBitReader in(input, length);
    in.Skip(2);
    for (;;) {
        uint32_t flag;
        if (!in.Bits(1, flag)) return false;
        if (flag == 0) {
            uint32_t value;
            if (literalMode == 0) {
                if (!in.Bits(8, value)) return false;
            } else {
                int symbol = DecodeSymbol(in, literals);
                if (symbol < 0) return false;
                value = static_cast<uint32_t>(symbol);
            }
            if (out.size() >= expectedSize) return false;
            out.push_back(static_cast<char>(value));
            continue;
        }
        int symbol = DecodeSymbol(in, lengths);
        if (symbol < 0) return false;
        uint32_t extra;
        if (!in.Bits(kDclLengthExtra[symbol], extra)) return false;
        uint32_t matchLength = kDclLengthBase[symbol] + extra;
        if (matchLength == kEndLength) return out.size() == expectedSize;

        int high = DecodeSymbol(in, distances);
        if (high < 0) return false;
        // Two-byte matches take 2 low bits whatever the header says.
        int lowBits = matchLength == 2 ? 2 : distanceBits;
        uint32_t low;
        if (!in.Bits(lowBits, low)) return false;
        size_t distance = (static_cast<size_t>(high) << lowBits) + low + 1;
        if (distance > out.size() || out.size() + matchLength > expectedSize) return false;
        // Byte by byte, since the source may overlap the bytes being written: distance 1 with
        // length 5 repeats the last byte five times.
        for (uint32_t i = 0; i < matchLength; ++i) out.push_back(out[out.size() - distance]);
    }
}
