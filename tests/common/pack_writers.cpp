/*
 * Compresses byte strings into SZDD, KWAJ and DCL streams, and forges a CRC-32. The three packers
 * share one greedy loop: ask Matcher for the longest earlier match, emit it or a literal, then
 * insert the positions covered. Find has to come before Insert for the same position, or it would
 * match itself at distance 0. SZDD and DCL write as they go, while KWAJ gathers tokens first,
 * because its code tables stand ahead of the data.
 */
#include "common/pack_writers.h"

#include <zlib.h>

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <vector>

#include "drive/dcl_explode.h"

namespace pack_test {
namespace {

// Longest earlier occurrence through hash chains of 3-byte prefixes.
class Matcher {
public:
    // Keeps a reference, so the string must outlive the matcher and stay unchanged. In both tables
    // -1 ends a chain.
    explicit Matcher(const std::string& history) : h_(history), prev_(history.size(), -1), head_(1 << 15, -1) {}

    // Positions must come in ascending order: each chain then runs from the nearest occurrence to
    // the farthest, which lets Find stop at the first one out of reach. The last two positions
    // have no 3-byte prefix and are left out.
    void Insert(size_t at) {
        if (at + 3 > h_.size()) return;
        uint32_t key = Hash(at);
        prev_[at] = head_[key];
        head_[key] = static_cast<int64_t>(at);
    }
    // Best (length, distance) for position at; length 0 when none fits.
    std::pair<size_t, size_t> Find(size_t at, size_t maxDistance, size_t minLength, size_t maxLength) const {
        size_t bestLength = 0, bestDistance = 0;
        maxLength = std::min(maxLength, h_.size() - at);
        if (maxLength < minLength) return {0, 0};
        if (at + 3 <= h_.size()) {
            int64_t candidate = head_[Hash(at)];
            for (int steps = 0; candidate >= 0 && steps < 256; ++steps, candidate = prev_[candidate]) {
                size_t distance = at - static_cast<size_t>(candidate);
                if (distance > maxDistance) break;
                size_t length = Common(static_cast<size_t>(candidate), at, maxLength);
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == maxLength) break;
                }
            }
        }
        if (bestLength < minLength) return {0, 0};
        return {bestLength, bestDistance};
    }
    size_t Common(size_t from, size_t at, size_t maxLength) const {
        size_t n = 0;
        while (n < maxLength && h_[from + n] == h_[at + n]) ++n;
        return n;
    }

private:
    uint32_t Hash(size_t at) const {
        auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(h_[at + i])); };
        return ((b(0) << 10) ^ (b(1) << 5) ^ b(2)) & 0x7FFF;
    }
    const std::string& h_;
    std::vector<int64_t> prev_;
    std::vector<int64_t> head_;
};

void PutLe16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLe32(std::string& s, uint32_t v) {
    PutLe16(s, v & 0xFFFF);
    PutLe16(s, v >> 16);
}

// Most significant bit first.
class MsbWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() = static_cast<char>(out_.back() | (0x80 >> (count_ % 8)));
            ++count_;
        }
    }
    std::string out_;

private:
    size_t count_ = 0;
};

// Code lengths of at most 15 bits from symbol counts; unused symbols get none.
std::vector<int> HuffmanLengths(std::vector<uint64_t> freq) {
    for (;;) {
        const size_t n = freq.size();
        // Leaves are nodes 0 to n - 1 and merged nodes follow from n; n leaves need at most n - 1
        // merges. The root keeps -1, which ends the depth count.
        std::vector<int> parent(2 * n, -1);
        using Node = std::pair<uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
        for (size_t i = 0; i < n; ++i)
            if (freq[i]) queue.push({freq[i], static_cast<int>(i)});
        std::vector<int> lengths(n, 0);
        if (queue.size() == 1) {
            lengths[queue.top().second] = 1;
            return lengths;
        }
        int next = static_cast<int>(n);
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        int longest = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!freq[i]) continue;
            int depth = 0;
            for (int p = parent[i]; p >= 0; p = parent[p]) ++depth;
            lengths[i] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= 15) return lengths;
        // Too deep: halving the counts flattens the tree for another round. Rounding up keeps a
        // used symbol's count at 1 or more, so it cannot drop out.
        for (auto& f : freq)
            if (f) f = (f + 1) / 2;
    }
}

// Hands out codes in order of length, then symbol. Lengths {1, 2, 2} give next[1] = 0 and next[2]
// = (0 + 1) << 1 = 2, so the codes are 0, 10 and 11 in binary.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    uint32_t count[17] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// The lengths fit the 4-bit fields because HuffmanLengths stops at 15. Type 0 writes nothing, its
// lengths being fixed by the table's size.
void WriteKwajLengths(MsbWriter& w, int type, const std::vector<int>& lengths) {
    switch (type) {
        case 1:
            w.Put(lengths[0], 4);
            for (size_t i = 1; i < lengths.size(); ++i) {
                if (lengths[i] == lengths[i - 1]) {
                    w.Put(0, 1);
                } else if (lengths[i] == lengths[i - 1] + 1) {
                    w.Put(2, 2);
                } else {
                    w.Put(3, 2);
                    w.Put(lengths[i], 4);
                }
            }
            break;
        // Steps of -1, 0 and 1 are 00, 01 and 10, and 11 announces a full length: 4, 4, 5, 2
        // becomes 0100 01 10 11 0010.
        case 2:
            w.Put(lengths[0], 4);
            for (size_t i = 1; i < lengths.size(); ++i) {
                int step = lengths[i] - lengths[i - 1];
                if (step >= -1 && step <= 1) {
                    w.Put(step + 1, 2);
                } else {
                    w.Put(3, 2);
                    w.Put(lengths[i], 4);
                }
            }
            break;
        case 3:
            for (int l : lengths) w.Put(l, 4);
            break;
        default: break;
    }
}

}  // namespace

std::string MakeSzdd(const std::string& data) {
    const size_t pre = 4096;
    // Stands for the decoder's window, which begins filled with spaces, so that the first bytes
    // can already match.
    std::string history(pre, ' ');
    history += data;
    Matcher matcher(history);
    for (size_t i = 0; i < pre; ++i) matcher.Insert(i);
    std::string out = {'S', 'Z', 'D', 'D', '\x88', '\xF0', '\x27', '\x33', 'A', 0};
    PutLe32(out, static_cast<uint32_t>(data.size()));
    size_t at = pre;
    while (at < history.size()) {
        // An index rather than a reference, since the push_back calls below can move the string's
        // buffer. A set bit marks a literal, a clear one a match.
        size_t control = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && at < history.size(); ++bit) {
            auto [length, distance] = matcher.Find(at, 4095, 3, 18);
            if (length == 0) {
                out[control] = static_cast<char>(out[control] | (1 << bit));
                out.push_back(history[at]);
                matcher.Insert(at++);
                continue;
            }
            // The match is given as a place in a 4096-byte ring, where the data starts at 0xFF0.
            // Data opening with 18 spaces matches at distance 1: source is 0xFEF and the two bytes
            // are EF and FF, the low nibble of the second being 18 - 3.
            uint32_t source = (0xFF0 + (at - pre) - distance) & 0xFFF;
            out.push_back(static_cast<char>(source & 0xFF));
            out.push_back(static_cast<char>(((source >> 8) << 4) | (length - 3)));
            for (size_t k = 0; k < length; ++k) matcher.Insert(at++);
        }
    }
    return out;
}

std::string KwajHeader(uint16_t method, uint16_t flags, uint32_t size) {
    std::string out = {'K', 'W', 'A', 'J', '\x88', '\xF0', '\x27', '\xD1'};
    PutLe16(out, method);
    PutLe16(out, 18);
    PutLe16(out, flags);
    PutLe32(out, size);
    return out;
}

std::string MakeKwaj(const std::string& data, const std::array<int, 5>& types, uint16_t extraHeader) {
    // Tokens first: literal runs of up to 32 and matches of 3-17 bytes.
    struct Token {
        bool literal;
        size_t start, length, distance;
    };
    const size_t pre = 4096;
    std::string history(pre, ' ');
    history += data;
    Matcher matcher(history);
    for (size_t i = 0; i < pre; ++i) matcher.Insert(i);
    std::vector<Token> tokens;
    size_t at = pre;
    while (at < history.size()) {
        // 17 is the longest match here: length - 2 must fit a 16-symbol table whose symbol 0
        // announces a literal run.
        auto [length, distance] = matcher.Find(at, 4095, 3, 17);
        if (length) {
            tokens.push_back({false, at, length, distance});
            for (size_t k = 0; k < length; ++k) matcher.Insert(at++);
        } else {
            if (tokens.empty() || !tokens.back().literal || tokens.back().length == 32)
                tokens.push_back({true, at, 0, 0});
            ++tokens.back().length;
            matcher.Insert(at++);
        }
    }

    const int sizes[5] = {16, 16, 32, 64, 256};
    std::vector<uint64_t> freq[5];
    for (int t = 0; t < 5; ++t) freq[t].assign(sizes[t], 0);
    // Run twice over the same tokens, first to count symbols and then to write them, so that each
    // symbol written has a code. Table -1 means six raw bits.
    auto walk = [&](auto&& emit) {
        bool afterShortRun = false;
        for (const Token& token : tokens) {
            int lengthTable = afterShortRun ? 1 : 0;
            if (token.literal) {
                emit(lengthTable, 0);
                emit(2, static_cast<int>(token.length - 1));
                for (size_t k = 0; k < token.length; ++k) emit(4, static_cast<uint8_t>(history[token.start + k]));
                // Only a match or the end of the data can follow a run shorter than 32, so the
                // next length is coded with table 1, which has no run to announce.
                afterShortRun = token.length != 32;
            } else {
                emit(lengthTable, static_cast<int>(token.length - 2));
                // Distance 1000 splits into symbol 15 and low bits 40, as 15 * 64 + 40 = 1000; the
                // limit of 4095 keeps the symbol below 64.
                emit(3, static_cast<int>(token.distance >> 6));
                emit(-1, static_cast<int>(token.distance & 63));
                afterShortRun = false;
            }
        }
    };
    walk([&](int table, int symbol) {
        if (table >= 0) ++freq[table][symbol];
    });
    std::vector<int> lengths[5];
    std::vector<uint32_t> codes[5];
    for (int t = 0; t < 5; ++t) {
        if (types[t] == 0) {
            int fixed = sizes[t] == 16 ? 4 : sizes[t] == 32 ? 5 : sizes[t] == 64 ? 6 : 8;
            lengths[t].assign(sizes[t], fixed);
        } else {
            // At least two codes, so every code is complete (libmspack
            // refuses incomplete ones).
            freq[t][0] += 1;
            freq[t][1] += 1;
            lengths[t] = HuffmanLengths(freq[t]);
        }
        codes[t] = CanonicalCodes(lengths[t]);
    }

    MsbWriter w;
    for (int t = 0; t < 5; ++t) w.Put(types[t], 4);
    w.Put(0, 4);
    for (int t = 0; t < 5; ++t) WriteKwajLengths(w, types[t], lengths[t]);
    walk([&](int table, int symbol) {
        if (table < 0)
            w.Put(symbol, 6);
        else
            w.Put(codes[table][symbol], lengths[table][symbol]);
    });

    std::string out = {'K', 'W', 'A', 'J', '\x88', '\xF0', '\x27', '\xD1'};
    PutLe16(out, 3);
    PutLe16(out, 18 + extraHeader);
    PutLe16(out, 1);
    PutLe32(out, static_cast<uint32_t>(data.size()));
    out.append(extraHeader, '\xA5');
    return out + w.out_;
}

namespace {

struct DclCodes {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
};

DclCodes Expand(const uint8_t* compact, size_t n) {
    DclCodes c;
    // The low nibble is a length, the high nibble how many more symbols repeat it: 0x25 is three
    // symbols of length 5.
    for (size_t i = 0; i < n; ++i)
        for (int r = 0; r <= compact[i] >> 4; ++r) c.lengths.push_back(compact[i] & 15);
    c.codes = CanonicalCodes(c.lengths);
    return c;
}

const DclCodes& DclTable(int table) {
    static const DclCodes tables[3] = {Expand(kDclLiteralLengths, sizeof kDclLiteralLengths),
                                       Expand(kDclLengthLengths, sizeof kDclLengthLengths),
                                       Expand(kDclDistanceLengths, sizeof kDclDistanceLengths)};
    return tables[table];
}

}  // namespace

DclWriter::DclWriter(int literalMode, int distanceBits) : literalMode_(literalMode), distanceBits_(distanceBits) {
    out_.push_back(static_cast<char>(literalMode));
    out_.push_back(static_cast<char>(distanceBits));
    bitCount_ = 16;
}

// Least significant bit first, unlike MsbWriter: Put(6, 3) at a byte's start leaves 0x06 here and
// 0xC0 there.
void DclWriter::Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
        if (bitCount_ % 8 == 0) out_.push_back(0);
        if ((value >> i) & 1) out_.back() = static_cast<char>(out_.back() | (1 << (bitCount_ % 8)));
        ++bitCount_;
    }
}

// Codes go most significant bit first and inverted.
void DclWriter::PutCode(int table, int symbol) {
    const DclCodes& t = DclTable(table);
    int length = t.lengths[symbol];
    // Bit by bit, because Put would send a whole code in reverse: code 10 goes out as 0, then 1.
    for (int i = length - 1; i >= 0; --i) Put(((t.codes[symbol] >> i) & 1) ^ 1, 1);
}

void DclWriter::Literal(uint8_t value) {
    Put(0, 1);
    if (literalMode_ == 0)
        Put(value, 8);
    else
        PutCode(0, value);
}

void DclWriter::Match(uint32_t length, uint32_t distance) {
    Put(1, 1);
    int symbol = 15;
    while (kDclLengthBase[symbol] > length) --symbol;
    // The two shortest lengths stand out of order, 3 at symbol 0 and 2 at symbol 1, so they are
    // set by hand.
    if (length == 2) symbol = 1;
    if (length == 3) symbol = 0;
    PutCode(1, symbol);
    Put(length - kDclLengthBase[symbol], kDclLengthExtra[symbol]);
    int lowBits = length == 2 ? 2 : distanceBits_;
    // Distances are stored less one. With 4 low bits, distance 200 gives d = 199, symbol 12 and
    // low bits 7, as 12 * 16 + 7 = 199.
    uint32_t d = distance - 1;
    PutCode(2, static_cast<int>(d >> lowBits));
    Put(d & ((1u << lowBits) - 1), lowBits);
}

// The end mark is the length symbol 15 with its extra bits all set, which would be length 519;
// MakeDcl stops matches at 518 to keep clear of it.
void DclWriter::End() {
    Put(1, 1);
    PutCode(1, 15);
    Put(255, 8);
}

std::string DclWriter::Bytes() const { return out_; }

std::string MakeDcl(const std::string& data, int literalMode, int distanceBits) {
    DclWriter w(literalMode, distanceBits);
    Matcher matcher(data);
    const size_t window = size_t{64} << distanceBits;
    size_t at = 0;
    while (at < data.size()) {
        auto [length, distance] = matcher.Find(at, window, 3, 518);
        // Find looks up three-byte prefixes and cannot see shorter matches, so these are sought
        // directly, nearest first.
        if (!length && at >= 1) {
            // Two-byte matches reach back only 256 bytes.
            for (size_t d = 1; d <= std::min<size_t>(256, at); ++d)
                if (at + 2 <= data.size() && matcher.Common(at - d, at, 2) == 2) {
                    length = 2;
                    distance = d;
                    break;
                }
        }
        if (!length) {
            w.Literal(static_cast<uint8_t>(data[at]));
            matcher.Insert(at++);
            continue;
        }
        w.Match(static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
        for (size_t k = 0; k < length; ++k) matcher.Insert(at++);
    }
    w.End();
    return w.Bytes();
}

// Sets the last four bytes so that the CRC-32 of the whole is target.
void ForgeCrc32(std::string& data, uint32_t target) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Needs at least four bytes of data; the four at the end are overwritten.
    const size_t n = data.size() - 4;
    // CRC-32 inverts its register at the end, so this is the register the last byte must leave.
    uint32_t want = ~target;
    uint8_t index[4];
    // Works backwards: reg >> 8 has a zero top byte, so the register's top byte after a step is
    // that of the table entry used, and no two entries share it. Each round loses one known byte,
    // which leaves just enough for four indices.
    for (int k = 3; k >= 0; --k) {
        for (uint32_t j = 0; j < 256; ++j)
            if ((table[j] >> 24) == (want >> 24)) index[k] = static_cast<uint8_t>(j);
        want = (want ^ table[index[k]]) << 8;
    }
    uint32_t reg = ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
    for (int k = 0; k < 4; ++k) {
        // Chosen so that (reg ^ b) & 0xFF is index[k], which makes the step below use the table
        // entry found above.
        uint8_t b = static_cast<uint8_t>((reg ^ index[k]) & 0xFF);
        data[n + k] = static_cast<char>(b);
        reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8);
    }
}

}  // namespace pack_test
