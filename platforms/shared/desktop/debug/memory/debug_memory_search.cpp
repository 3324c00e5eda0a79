// The memory search: a value search that snapshots a range and narrows its
// candidates one step at a time (the last step can be undone), a pattern
// search with free nibbles, the byte finder of the MCP tools, and the texts
// the search window parses and shows. Main thread only.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/string_util.h"
#include "debug/memory/debug_memory.h"

namespace {

// The one search the process holds. The value search and the pattern search both fill it, so
// starting either discards the other's results.
MemorySearch& Search() {
    static MemorySearch s;
    return s;
}

// Both values must already be cut to the same width by Normalise, and sign-extended when is_signed
// is set; otherwise the 64-bit comparison would see the wrong sign or stray high bits.
bool Compare(MemoryCompare compare, uint64_t a, uint64_t b, bool is_signed) {
    if (is_signed) {
        const int64_t x = int64_t(a), y = int64_t(b);
        switch (compare) {
            case MemoryCompare::kLess: return x < y;
            case MemoryCompare::kGreater: return x > y;
            case MemoryCompare::kEqual: return x == y;
            case MemoryCompare::kNotEqual: return x != y;
            case MemoryCompare::kLessEqual: return x <= y;
            case MemoryCompare::kGreaterEqual: return x >= y;
        }
        return false;
    }
    switch (compare) {
        case MemoryCompare::kLess: return a < b;
        case MemoryCompare::kGreater: return a > b;
        case MemoryCompare::kEqual: return a == b;
        case MemoryCompare::kNotEqual: return a != b;
        case MemoryCompare::kLessEqual: return a <= b;
        case MemoryCompare::kGreaterEqual: return a >= b;
    }
    return false;
}

// Cut to the width, and sign-extended from it when signed.
uint64_t Normalise(uint64_t v, int width, bool is_signed) {
    // A full-width value needs no cutting, and the shift by 64 below would be undefined.
    if (width >= 8) return v;
    const int bits = width * 8;
    v &= (uint64_t(1) << bits) - 1;
    // The top bit of the width decides: one byte 0xFF becomes all ones, which is -1, while 0x7F
    // stays 127.
    if (is_signed && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
    return v;
}

// The step between tested positions, counted from the start of the range. With width 2 and a start
// of 0x101, an aligned search tests 0x101, 0x103 and so on.
uint32_t Stride(const MemorySearch& s) { return s.aligned ? uint32_t(s.width) : 1; }

// The results list again from the candidates, with the values of two
// readings of the range.
void Collect(MemorySearch& s, const std::vector<uint8_t>& current, const std::vector<uint8_t>& before) {
    s.results.clear();
    // The list stops at kMemorySearchMaxRows, while s.count, kept by the callers, covers all
    // candidates. The first condition keeps a value from reading past the range.
    for (uint64_t k = 0; k + uint64_t(s.width) <= s.size && s.results.size() < kMemorySearchMaxRows; k += Stride(s)) {
        if (!s.candidates[k]) continue;
        MemorySearchRow row;
        row.offset = uint32_t(s.start + k);
        row.first = debug_memory_assemble(&s.first[k], s.width, s.big_endian);
        row.previous = debug_memory_assemble(&before[k], s.width, s.big_endian);
        row.current = debug_memory_assemble(&current[k], s.width, s.big_endian);
        s.results.push_back(row);
    }
}

// A range that fits the space and the search's limit.
bool RangeFits(const MemoryAddress& space, uint32_t start, uint32_t size) {
    // An empty range is refused, and the sum is made in 64 bits so that a start near 4 GB cannot
    // wrap into the space.
    return size != 0 && size <= kMemorySearchMaxSize && uint64_t(start) + size <= debug_memory_space_size(space);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "$" or "0x"/"0X" before a hex number; the text after it.
const char* SkipHexPrefix(const char* text) {
    if (text[0] == '$') return text + 1;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text + 2;
    return nullptr;
}

}  // namespace

// Builds a value from width bytes, taking the least significant one first. Bytes 12 34 give 0x3412
// in little endian and 0x1234 in big endian.
uint64_t debug_memory_assemble(const uint8_t* bytes, int width, bool big_endian) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(bytes[big_endian ? width - 1 - i : i]) << (8 * i);
    return v;
}

const MemorySearch& debug_memory_search() { return Search(); }

void debug_memory_search_reset() { Search() = MemorySearch(); }

// Starts a value search: reads the range once and makes each position whose bytes are all readable
// a candidate. In a range of 16 bytes with width 4 that is at most 13 positions, or 4 when
// aligned.
bool debug_memory_search_capture(const MemoryAddress& space, uint32_t start, uint32_t size, int width, bool big_endian,
                                 bool aligned) {
    // The old search is dropped before the arguments are checked, so a refused capture leaves no
    // active search.
    debug_memory_search_reset();
    if (width != 1 && width != 2 && width != 4 && width != 8) return false;
    if (!RangeFits(space, start, size)) return false;
    MemorySearch& s = Search();
    s.space = space;
    // The offset is cleared because the search keeps its position in start.
    s.space.offset = 0;
    s.start = start;
    s.size = size;
    s.width = width;
    s.big_endian = big_endian;
    s.aligned = aligned;
    s.first.resize(size);
    std::vector<uint8_t> status(size);
    debug_read_memory(space, start, s.first.data(), status.data(), size);
    s.previous = s.first;
    s.candidates.assign(size, false);
    for (uint64_t k = 0; k + uint64_t(width) <= size; k += Stride(s)) {
        bool ok = true;
        // One unreadable byte rules out the whole value.
        for (int i = 0; i < width; ++i) ok = ok && status[k + i] <= kMemoryReadOnly;
        if (!ok) continue;
        s.candidates[k] = true;
        ++s.count;
    }
    s.active = true;
    // There is a single reading so far, so the first, previous and current columns show the same
    // values.
    Collect(s, s.previous, s.previous);
    return true;
}

// Narrows the candidates with a new reading of the same range. Each remaining value is tested
// against the last reading, the first one, a given number, or the last reading plus a number.
// Positions already dropped are not looked at again.
bool debug_memory_search_step(MemoryCompare compare, MemorySearchReference reference, uint64_t number, bool is_signed) {
    MemorySearch& s = Search();
    if (!s.active) return false;
    std::vector<uint8_t> fresh(s.size), status(s.size);
    debug_read_memory(s.space, s.start, fresh.data(), status.data(), s.size);
    // Saved before anything is changed. There is one level, so each step overwrites the state the
    // step before it could have returned to.
    s.undo_previous = s.previous;
    s.undo_candidates = s.candidates;
    s.undo_available = true;
    s.count = 0;
    for (uint64_t k = 0; k + uint64_t(s.width) <= s.size; k += Stride(s)) {
        if (!s.candidates[k]) continue;
        bool ok = true;
        // A value that can no longer be read is no candidate any more.
        for (int i = 0; i < s.width; ++i) ok = ok && status[k + i] <= kMemoryReadOnly;
        if (ok) {
            const uint64_t before = debug_memory_assemble(&s.previous[k], s.width, s.big_endian);
            uint64_t against = number;
            switch (reference) {
                case MemorySearchReference::kPrevious: against = before; break;
                case MemorySearchReference::kInitial:
                    against = debug_memory_assemble(&s.first[k], s.width, s.big_endian);
                    break;
                case MemorySearchReference::kNumber: break;
                // The sum may run over the width, and Normalise cuts it below: a byte of 0xFF plus
                // 1 is compared as 0x00. A negative number arrives as its two's complement, so 5
                // plus -1 gives 4.
                case MemorySearchReference::kPreviousPlus: against = before + number; break;
            }
            const uint64_t value = debug_memory_assemble(&fresh[k], s.width, s.big_endian);
            // Both sides pass through the same cut, so a number too large for the width is
            // compared by its low bytes.
            ok = Compare(compare, Normalise(value, s.width, is_signed), Normalise(against, s.width, is_signed),
                         is_signed);
        }
        s.candidates[k] = ok;
        if (ok) ++s.count;
    }
    // This has to run before the move below, as it needs the new reading and the old one together.
    Collect(s, fresh, s.previous);
    s.previous = std::move(fresh);
    return true;
}

// Takes back the last step. The next step then compares with the restored older reading, and a
// second undo is refused until another step has run.
bool debug_memory_search_undo() {
    MemorySearch& s = Search();
    if (!s.active || !s.undo_available) return false;
    std::swap(s.previous, s.undo_previous);
    std::swap(s.candidates, s.undo_candidates);
    // Only the range's own positions count.
    s.count = uint64_t(std::count(s.candidates.begin(), s.candidates.begin() + s.size, true));
    s.undo_available = false;
    // After the swap undo_previous holds the newer reading, so the rows show it as current beside
    // the restored one.
    Collect(s, s.undo_previous, s.previous);
    return true;
}

// Runs one step and returns the number of candidates left, or -1 when no search is active or it
// belongs to another space. -1 therefore differs from 0, which means nothing matched.
int64_t debug_memory_search_filter(const MemoryAddress& space, MemoryCompare compare, bool against_previous,
                                   uint64_t reference, bool is_signed) {
    const MemorySearch& s = Search();
    if (!s.active || !debug_memory_same_space(s.space, space)) return -1;
    debug_memory_search_step(compare,
                             against_previous ? MemorySearchReference::kPrevious : MemorySearchReference::kNumber,
                             reference, is_signed);
    return int64_t(s.count);
}

// Finds all places where the bytes match under their masks. The search is left inactive, so step
// and undo refuse to work on its results.
bool debug_memory_search_pattern(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* bytes,
                                 const uint8_t* masks, size_t length) {
    debug_memory_search_reset();
    if (length == 0 || !RangeFits(space, start, size) || length > size) return false;
    MemorySearch& s = Search();
    s.space = space;
    s.space.offset = 0;
    s.start = start;
    s.size = size;
    s.width = 1;
    s.pattern_length = uint32_t(length);
    s.first.resize(size);
    std::vector<uint8_t> status(size);
    debug_read_memory(space, start, s.first.data(), status.data(), size);
    // Every offset is tried, so matches may overlap: AA AA is found twice in AA AA AA.
    for (uint64_t k = 0; k + length <= size; ++k) {
        bool match = true;
        for (size_t j = 0; match && j < length; ++j)
            match = status[k + j] <= kMemoryReadOnly && (s.first[k + j] & masks[j]) == (bytes[j] & masks[j]);
        if (!match) continue;
        ++s.count;
        // Rows past the limit are counted and not stored. The value columns stay 0, as a pattern
        // has no values to show.
        if (s.results.size() < kMemorySearchMaxRows) s.results.push_back({uint32_t(start + k), 0, 0, 0});
    }
    return true;
}

// Works on its own buffers and leaves the window's search alone. It returns true with a count of 0
// when nothing matches; false means the arguments were refused.
bool debug_memory_find(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* pattern, size_t length,
                       bool case_sensitive, MemoryFindResult* out) {
    *out = MemoryFindResult();
    if (length == 0 || size == 0 || size > kMemorySearchMaxSize || length > size) return false;
    std::vector<uint8_t> bytes(size);
    std::vector<uint8_t> readable(size);
    debug_read_memory_span(space, start, bytes.data(), readable.data(), size);
    // Folds the ASCII letters A to Z, so 0x41 and 0x61 match each other. Both sides are folded,
    // and other bytes compare exactly.
    auto fold = [case_sensitive](uint8_t c) { return !case_sensitive && c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; };
    for (uint64_t k = 0; k + length <= size; ++k) {
        bool match = true;
        for (size_t i = 0; match && i < length; ++i) match = readable[k + i] && fold(bytes[k + i]) == fold(pattern[i]);
        if (!match) continue;
        // At most 100 offsets are kept, while count goes on for all matches.
        if (out->first.size() < 100) out->first.push_back(uint32_t(start + k));
        ++out->count;
    }
    return true;
}

// ---- The window's texts ------------------------------------------------------

bool debug_parse_search_number(const char* text, uint32_t* out) {
    if (text == nullptr) return false;
    const char* digits = SkipHexPrefix(text);
    if (digits == nullptr) digits = text;
    uint32_t value = 0;
    if (!ParseHex32(digits, std::strlen(digits), value)) return false;
    *out = value;
    return true;
}

// Turns the text into bytes and masks of equal length. In hex, "4? ?F" becomes 40 0F with masks F0
// 0F. With ascii set, the characters are taken as they are, spaces included.
bool debug_parse_search_pattern(const char* text, bool ascii, std::vector<uint8_t>* bytes,
                                std::vector<uint8_t>* masks) {
    bytes->clear();
    masks->clear();
    if (text == nullptr || text[0] == 0) return false;
    if (ascii) {
        const size_t n = std::strlen(text);
        bytes->assign(text, text + n);
        masks->assign(n, 0xFF);
        return true;
    }
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ',' && *p != '-') digits.push_back(*p);
    // Separators are removed before pairing, so "1 2 3 4" reads as 12 34. An odd number of digits
    // cannot form whole bytes and is refused.
    if (digits.empty() || digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        uint8_t value = 0, mask = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = digits[i + k];
            const int shift = k == 0 ? 4 : 0;
            // Leaving value and mask bits at 0 makes this nibble match anything.
            if (c == '?') continue;
            const int v = HexDigit(c);
            if (v < 0) {
                // Earlier pairs were already stored, so they are cleared to leave no half pattern
                // behind.
                bytes->clear();
                masks->clear();
                return false;
            }
            value |= uint8_t(v << shift);
            mask |= uint8_t(0xF << shift);
        }
        bytes->push_back(value);
        masks->push_back(mask);
    }
    return true;
}

// Reads hexadecimal for type 0 or after a prefix, and decimal otherwise. A minus sign comes before
// the prefix, as in "-$10".
bool debug_parse_search_value(const char* text, int type, uint64_t* out) {
    if (text == nullptr || text[0] == 0) return false;
    const bool negative = text[0] == '-';
    if (negative) ++text;
    uint64_t value = 0;
    const char* hex = SkipHexPrefix(text);
    if (hex == nullptr && type == 0) hex = text;
    if (hex != nullptr) {
        while (*hex == '0' && hex[1] != 0) ++hex;
        const size_t n = std::strlen(hex);
        // Leading zeros were skipped above, so 16 significant digits fill 64 bits exactly. A
        // prefix without digits ends here too.
        if (n == 0 || n > 16) return false;
        for (size_t i = 0; i < n; ++i) {
            const int v = HexDigit(hex[i]);
            if (v < 0) return false;
            value = value << 4 | uint64_t(v);
        }
    } else {
        // Catches an empty text after the minus sign, which the loop would accept as 0.
        if (*text < '0' || *text > '9') return false;
        for (const char* p = text; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            const uint64_t digit = uint64_t(*p - '0');
            // Tests for overflow before multiplying: 18446744073709551615 passes, and the same
            // number ending in 6 is refused.
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        }
    }
    *out = negative ? uint64_t(0) - value : value;
    return true;
}

// Cuts the value to the width before printing. One byte of 0xFFFF shows as FF for type 0, -1 for
// type 1 and 255 otherwise.
std::string debug_search_value_text(uint64_t value, int width, int type) {
    char text[32];
    const uint64_t masked = Normalise(value, width, false);
    if (type == 0)
        std::snprintf(text, sizeof text, "%0*" PRIX64, width * 2, masked);
    else if (type == 1)
        std::snprintf(text, sizeof text, "%" PRId64, int64_t(Normalise(value, width, true)));
    else
        std::snprintf(text, sizeof text, "%" PRIu64, masked);
    return text;
}

// Suggests the view's snapshot window as the range, or the whole region when the view shows one
// that fits the search limit.
void debug_search_default_range(const MemoryView& view, uint32_t* start, uint32_t* size) {
    *start = view.snapshot_base;
    *size = kMemorySnapshotSize;
    if (view.address.space != MemorySpace::kRegion) return;
    const uint64_t whole = debug_memory_space_size(view.address);
    if (whole == 0 || whole > kMemorySearchMaxSize) return;
    *start = 0;
    *size = uint32_t(whole);
}

// Rounds down to a size of 1, 2, 4 or 8 bytes: lengths 0 and 1 give 0, 2 and 3 give 1, 4 to 7 give
// 2, and longer ones give 3.
int debug_watch_size_index_for_length(uint32_t length) {
    if (length >= 8) return 3;
    if (length >= 4) return 2;
    return length >= 2 ? 1 : 0;
}
