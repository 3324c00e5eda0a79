/*
 * Converts byte strings, numbers, UTF-8 and UTF-16 text and paths from one form to another,
 * keeping no state between calls. The anonymous-namespace helpers at the top carry the shared
 * rules: ASCII-only case folding, hex digit values, and both slashes counting as separators. The
 * overloads taking a raw pointer test for null and then join the same path as the string ones. The
 * parsers report bad input through a bool and an out parameter, while the other functions give
 * back an empty or unchanged string when there is nothing to convert.
 */
#include "base/string_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

// Range tests keep the result independent of the host locale, and bytes from 80h up pass
// unchanged, so the pieces of a UTF-8 sequence are never altered.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// -1 marks a byte that is no hex digit; callers must test for it before shifting the value in.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares by length, so `text` needs no terminator and may hold zero bytes; `suffix` must be
// terminated and not null. An empty suffix matches any text.
bool EndsWithNoCaseRaw(const char* text, size_t text_len, const char* suffix) {
    size_t suffix_len = std::strlen(suffix);
    // Has to come before the tail is computed: with a longer suffix the unsigned difference would
    // wrap and point far outside the text.
    if (suffix_len > text_len) return false;
    const char* tail = text + (text_len - suffix_len);
    for (size_t i = 0; i < suffix_len; ++i) {
        if (LowerAscii(tail[i]) != LowerAscii(suffix[i])) return false;
    }
    return true;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

// Reads at most n - 1 bytes of `src`, so a source at least that long needs no terminator. With n =
// 4, "abcdef" becomes "abc"; a null source gives an empty string.
char* CopyBounded(char* dst, const char* src, size_t n) {
    if (dst == nullptr || n == 0) return dst;
    size_t len = 0;
    if (src != nullptr) {
        while (len < n - 1 && src[len] != '\0') ++len;
        std::memcpy(dst, src, len);
    }
    dst[len] = '\0';
    return dst;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return false;
    return EndsWithNoCaseRaw(text, std::strlen(text), suffix);
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    if (suffix == nullptr) return false;
    return EndsWithNoCaseRaw(text.data(), text.size(), suffix);
}

// A null suffix counts as no match and returns the text whole, so strlen below never sees null.
std::string StripSuffixNoCase(const std::string& text, const char* suffix) {
    if (!EndsWithNoCase(text, suffix)) return text;
    return text.substr(0, text.size() - std::strlen(suffix));
}

std::string ToUpperAscii(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

std::string TrimBlanks(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // The text kept is the half-open range from begin to end. The second loop stops at begin, so a
    // text of blanks alone ends with both equal and gives an empty string.
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string ToLowerAscii(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// "a,,b," gives "a", "", "b" with keep_empty and "a", "b" without. `text` must not be an element
// of `parts`, since clearing the vector would destroy it before it is read.
void SplitString(const std::string& text, char separator, std::vector<std::string>& parts, bool keep_empty) {
    parts.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find(separator, pos);
        if (next == std::string::npos) next = text.size();
        if (keep_empty || next > pos) parts.emplace_back(text, pos, next - pos);
        // Steps over the separator. After the last part this lands at or past the end, which stops
        // the loop and is why a closing separator adds nothing.
        pos = next + 1;
    }
}

bool ParseHexBytes(const char* text, size_t length, std::vector<uint8_t>& bytes, const char* skip) {
    bytes.clear();
    if (length > 0 && text == nullptr) return false;
    // Holds the first digit of a pair, or -1 between pairs. Skipped bytes leave it alone, so with
    // a blank in `skip` "4 1" still yields 0x41.
    int high = -1;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        // strchr also finds the terminator of `skip`, so without the first test a zero byte in the
        // text would be skipped instead of refused.
        if (c != '\0' && skip != nullptr && std::strchr(skip, c) != nullptr) continue;
        int v = HexValue(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(uint8_t((high << 4) | v));
            high = -1;
        }
    }
    // A digit still waiting for its partner makes the parse fail; the pairs completed before it
    // stay in `bytes`.
    return high < 0;
}

// Unlike ParseHexBytes, a failure leaves nothing behind: the output is emptied. On success it may
// contain zero bytes, so its size counts, not a terminator.
bool ParseHexString(const char* text, size_t length, std::string& out) {
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(text, length, bytes, nullptr)) {
        out.clear();
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool ParseHex32(const char* text, size_t length, uint32_t& value) {
    if (length == 0 || text == nullptr) return false;
    // Keeps the last digit even when it is zero, so "0000" is read as 0, and "0000000012" shrinks
    // to "12" and passes the length test below.
    while (length > 1 && text[0] == '0') {
        ++text;
        --length;
    }
    if (length > 8) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        int v = HexValue(text[i]);
        if (v < 0) return false;
        value = (value << 4) | uint32_t(v);
    }
    return true;
}

std::string FormatStringV(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    char stack_buffer[256];
    // The first vsnprintf uses up `args`, so the second pass for long text needs its own copy,
    // made before that call.
    va_list again;
    va_copy(again, args);
    int count = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, args);
    std::string out;
    if (count < 0) {
        // Encoding error: nothing usable was produced.
    } else if (size_t(count) < sizeof(stack_buffer)) {
        out.assign(stack_buffer, size_t(count));
    } else {
        out.resize(size_t(count));
        // Writing count + 1 bytes into a string of size count is allowed: the
        // terminator lands on the string's own terminator slot.
        std::vsnprintf(out.data(), size_t(count) + 1, format, again);
    }
    va_end(again);
    return out;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

// Stops at the first zero byte, whereas the string overload converts embedded zeros too.
std::u16string Utf8ToWide(const char* text) {
    if (text == nullptr) return std::u16string();
    return Utf8ToWide(std::string(text));
}

std::u16string Utf8ToWide(const std::string& text) {
    std::u16string out;
    // Enough for any input: no sequence gives more UTF-16 units than it has bytes, four bytes
    // giving two units at most.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        uint32_t cp;
        size_t extra;
        // The smallest code point that needs this sequence length. Anything lower is an overlong
        // form, such as C0 80 for zero, and is refused.
        uint32_t min;
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8h up. It is replaced alone, so
            // decoding resumes at the very next byte.
            out.push_back(char16_t(0xFFFD));
            ++i;
            continue;
        }
        size_t j = 1;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
        // 0x20AC. The bound is tested before the byte is read, so a sequence cut off by the end of
        // the text stops here.
        for (; j <= extra; ++j) {
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Malformed: replace the lead byte and resynchronise after the
            // continuation bytes that were consumed.
            out.push_back(char16_t(0xFFFD));
            // In E2 82 41 the loop breaks at j = 2, so two bytes are passed and the 41h is decoded
            // as "A". A complete but illegal sequence is passed whole.
            i += (j <= extra) ? j : extra + 1;
            continue;
        }
        i += extra + 1;
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
        // 0xD83D and whose low ten bits give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

namespace {

// Code page 437 from 80h up, then the graphics of 00h-1Fh and 7Fh.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
// Indexed by the character itself; 7Fh has no entry here and is chosen in AppendCp437AsUtf8.
const char16_t kCp437Low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
                                0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
                                0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

}  // namespace

// Picks the code point, then encodes it in one to three bytes; four are not needed because a
// char16_t entry stays below 0x10000. Character 01h maps to 0x263A and is appended as E2 98 BA.
void AppendCp437AsUtf8(std::string& out, uint8_t character) {
    const char16_t cp = character >= 0x80   ? kCp437High[character - 0x80]
                        : character < 0x20  ? kCp437Low[character]
                        : character == 0x7F ? char16_t(0x2302)
                                            : char16_t(character);
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string WideToUtf8(const char16_t* text) {
    if (text == nullptr) return std::string();
    return WideToUtf8(std::u16string(text));
}

std::string WideToUtf8(const std::u16string& text) {
    std::string out;
    // Only a starting size: one unit can take three bytes, and the string grows when it must.
    out.reserve(text.size());
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = text[i];
        // A high surrogate joins only a low one right behind it. At the end of the text, or before
        // any other unit, it falls to the branch below and is replaced alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split in Utf8ToWide: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i keeps the low half from being read again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // unpaired surrogate
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Looks only at the end of `first`: "a" and "/b" become "a//b", and an absolute second part does
// not replace the first.
std::string JoinPath(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (IsSeparator(first.back())) return first + second;
    return first + "/" + second;
}

std::string ToForwardSlashes(const std::string& path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Does both foldings in one pass, so names differing only in ASCII case or slash direction come
// out equal: "a\b" and "A/B" both give "A/B".
std::string ToUpperSlashes(const std::string& path) {
    std::string out(path);
    for (char& c : out) c = (c == '\\') ? '/' : UpperAscii(c);
    return out;
}

bool ParseFloatText(const std::string& text, float& out) {
    std::istringstream s(text);
    s.imbue(std::locale::classic());
    float v = 0;
    s >> std::ws >> v;
    // Tested before the trailing blanks are skipped, so it speaks of the number alone. `out` is
    // assigned only after the last test and keeps its old value on failure.
    if (s.fail()) return false;
    s >> std::ws;
    // Once blanks are skipped, the stream is at its end only if nothing else follows: "1.5 "
    // passes and "1.5 z" does not.
    if (!s.eof()) return false;
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

// The stream's default notation turns to an exponent when the digits don't suffice: 1234567 with
// precision 3 gives "1.23e+06".
std::string FloatToText(float value, int precision) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(precision);
    s << value;
    return s.str();
}

// A path ending in a separator has an empty file name; use StripTrailingSeparators first if the
// last folder is wanted.
std::string FileNameOf(const std::string& path) {
    size_t sep = LastSeparator(path);
    if (sep == std::string::npos) return path;
    return path.substr(sep + 1);
}

std::string ParentPath(const std::string& path) {
    size_t sep = LastSeparator(path);
    if (sep == std::string::npos) return ".";
    // A separator at position 0 is the root and is kept: "/disk" gives "/", while "a/b" gives "a".
    return path.substr(0, sep > 0 ? sep : 1);
}

std::string StripTrailingSeparators(const std::string& path) {
    size_t len = path.size();
    while (len > 1 && IsSeparator(path[len - 1])) --len;
    return path.substr(0, len);
}

bool HasExtension(const std::string& path) {
    size_t sep = LastSeparator(path);
    // The search starts behind the last separator, so the dot in "dir.d/file" doesn't count. A
    // leading dot does, so ".cfg" has an extension.
    size_t dot = path.find('.', sep == std::string::npos ? 0 : sep + 1);
    return dot != std::string::npos;
}

std::string StripExtension(const std::string& path) {
    if (!HasExtension(path)) return path;
    // HasExtension has shown a dot in the file name, so the last dot of the whole path lies there
    // too. "a/b.tar.gz" becomes "a/b.tar".
    return path.substr(0, path.rfind('.'));
}

const char* path_file_name(const char* path) {
    if (path == nullptr) return "";
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash;
    // Both pointers lie in the same string, so the greater one is the later separator: "a/b\c"
    // gives "c".
    if (backslash != nullptr && (last == nullptr || backslash > last)) last = backslash;
    return last != nullptr ? last + 1 : path;
}

// "disk.tar.gz" gives "disk.tar", or "disk" with a capacity of 5. A null path gives an empty stem,
// and `buffer` must not overlap `path`.
void path_stem_copy(const char* path, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    const char* name = path_file_name(path);
    const char* dot = std::strrchr(name, '.');
    size_t len = dot != nullptr ? size_t(dot - name) : std::strlen(name);
    if (len > capacity - 1) len = capacity - 1;
    std::memcpy(buffer, name, len);
    buffer[len] = '\0';
}
