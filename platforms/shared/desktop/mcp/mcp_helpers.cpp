/*
 * Turns numbers, bytes and codes into the text that tool answers carry, and reads hex arguments
 * back into numbers. The hex writers build on one formatter, so padding and upper case agree
 * everywhere. Parsing goes the other way: blanks are trimmed first, then a prefix is dropped, then
 * the digits are converted. Lookups of names return pointers to fixed text, with null or a default
 * where nothing matches. The functions here keep no state between calls, so their order does not
 * matter.
 */
#include "mcp/mcp_helpers.h"

#include <cstdio>
#include <sys/stat.h>

#include "debug/debug_symbols.h"
#include "base/string_util.h"
#include "trace/trace_format.h"

// min_digits is only a lower limit: 0x12345 with 4 gives "12345", while 0x1F gives "001F". No
// digit of the value is ever cut off to fit the width.
std::string mcp_format_hex(uint64_t value, int min_digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llX", min_digits, static_cast<unsigned long long>(value));
    return text;
}

std::string mcp_hex(uint32_t value, int min_digits) { return mcp_format_hex(value, min_digits); }

std::string mcp_hex32(uint32_t value) { return mcp_format_hex(value, 8); }

const char* mcp_symbol_at(uint32_t linear) { return debug_symbols_lookup(linear, nullptr); }

std::string mcp_hex_for_area_size(uint64_t area_size, uint32_t value) {
    // An empty area counts as having last offset 0; without this case, 0 - 1 would wrap to the
    // largest 64-bit number and ask for far too many digits.
    uint64_t last = area_size == 0 ? 0 : area_size - 1;
    int digits = 1;
    while (last >> (4 * digits) != 0 && digits < 16) ++digits;
    // An area of 0x10000 bytes ends at FFFF and gets 4 digits; one of 0x100001 bytes ends at
    // 100000 and gets 6.
    return mcp_format_hex(value, digits < 4 ? 4 : digits);
}

// Appends to `out` without clearing it, so a caller can build a line piece by piece. A separator
// of '\0' means none.
void mcp_append_hex_bytes(const uint8_t* bytes, size_t count, std::string& out, bool upper, char separator) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        // Separators go only between bytes: 0A and FF with a blank become "0A FF", with nothing at
        // the end.
        if (i != 0 && separator != '\0') out.push_back(separator);
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
}

std::string mcp_hex_dump(const uint8_t* bytes, size_t count, bool upper, char separator) {
    std::string out;
    out.reserve(count * (separator != '\0' ? 3 : 2));
    mcp_append_hex_bytes(bytes, count, out, upper, separator);
    return out;
}

// is32 sets only the padding of the offset, 8 digits or 4; the offset itself is not masked to 16
// bits.
std::string mcp_format_call_stack_address(uint16_t segment, uint32_t offset, bool is32) {
    return mcp_format_hex(segment, 4) + ":" + mcp_format_hex(offset, is32 ? 8 : 4);
}

bool mcp_parse_hex(const std::string& text, uint32_t& value) {
    size_t start = 0;
    // The length test lets a lone "0" through as a digit instead of reading past it for an "x".
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    } else if (!text.empty() && text[0] == '$') {
        start = 1;
    }
    uint32_t parsed = 0;
    if (!ParseHex32(text.data() + start, text.size() - start, parsed)) return false;
    // Written only on success, so a caller's default survives text that does not parse.
    value = parsed;
    return true;
}

bool mcp_parse_hex_string(const std::string& text, uint32_t& value) {
    size_t b = text.find_first_not_of(" \t");
    // Text of blanks only must stop here, because substr throws when its start is npos.
    if (b == std::string::npos) return false;
    size_t e = text.find_last_not_of(" \t");
    // For " 0x1F" and a tab, b is 1 and e is 4, so the four characters "0x1F" are passed on.
    return mcp_parse_hex(text.substr(b, e - b + 1), value);
}

std::string base64_encode(const uint8_t* bytes, size_t count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes make 24 bits, read as four groups of six: 01 02 03 gives the indexes 0, 16,
        // 8, 3 and so "AQID".
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two bytes are left over; the absent ones count as zero bits and '=' fills the group
    // to four characters. A single FF becomes "/w==".
    if (i < count) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < count) v |= uint32_t(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool file_exists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    // Succeeds for directories too, and fails for a path that cannot be reached.
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

struct KeyName {
    int code;
    const char* name;
};

// The codes have gaps, such as 84 to 86 and 88 to 156, so the table is searched by code and cannot
// be indexed with it.
const KeyName kKeyNames[] = {
    {1, "ESCAPE"},
    {2, "1"},
    {3, "2"},
    {4, "3"},
    {5, "4"},
    {6, "5"},
    {7, "6"},
    {8, "7"},
    {9, "8"},
    {10, "9"},
    {11, "0"},
    {12, "MINUS"},
    {13, "EQUALS"},
    {14, "BACKSPACE"},
    {15, "TAB"},
    {16, "Q"},
    {17, "W"},
    {18, "E"},
    {19, "R"},
    {20, "T"},
    {21, "Y"},
    {22, "U"},
    {23, "I"},
    {24, "O"},
    {25, "P"},
    {26, "LEFT BRACKET"},
    {27, "RIGHT BRACKET"},
    {28, "RETURN"},
    {29, "LEFT CTRL"},
    {30, "A"},
    {31, "S"},
    {32, "D"},
    {33, "F"},
    {34, "G"},
    {35, "H"},
    {36, "J"},
    {37, "K"},
    {38, "L"},
    {39, "SEMICOLON"},
    {40, "APOSTROPHE"},
    {41, "GRAVE"},
    {42, "LEFT SHIFT"},
    {43, "BACKSLASH"},
    {44, "Z"},
    {45, "X"},
    {46, "C"},
    {47, "V"},
    {48, "B"},
    {49, "N"},
    {50, "M"},
    {51, "COMMA"},
    {52, "PERIOD"},
    {53, "SLASH"},
    {54, "RIGHT SHIFT"},
    {55, "KP MULTIPLY"},
    {56, "LEFT ALT"},
    {57, "SPACE"},
    {58, "CAPS LOCK"},
    {59, "F1"},
    {60, "F2"},
    {61, "F3"},
    {62, "F4"},
    {63, "F5"},
    {64, "F6"},
    {65, "F7"},
    {66, "F8"},
    {67, "F9"},
    {68, "F10"},
    {69, "NUM LOCK"},
    {70, "SCROLL LOCK"},
    {71, "KP 7"},
    {72, "KP 8"},
    {73, "KP 9"},
    {74, "KP MINUS"},
    {75, "KP 4"},
    {76, "KP 5"},
    {77, "KP 6"},
    {78, "KP PLUS"},
    {79, "KP 1"},
    {80, "KP 2"},
    {81, "KP 3"},
    {82, "KP 0"},
    {83, "KP PERIOD"},
    {84, "SYSRQ"},
    {86, "NON US BACKSLASH"},
    {87, "F11"},
    {88, "F12"},
    {156, "KP ENTER"},
    {157, "RIGHT CTRL"},
    {181, "KP DIVIDE"},
    {183, "PRINT SCREEN"},
    {184, "RIGHT ALT"},
    {197, "PAUSE"},
    {199, "HOME"},
    {200, "UP"},
    {201, "PAGE UP"},
    {203, "LEFT"},
    {205, "RIGHT"},
    {207, "END"},
    {208, "DOWN"},
    {209, "PAGE DOWN"},
    {210, "INSERT"},
    {211, "DELETE"},
    {219, "LEFT GUI"},
    {220, "RIGHT GUI"},
    {221, "MENU"},
};

}  // namespace

const char* mcp_io_register_name(uint32_t port) {
    // One name table for the tools and the trace text.
    const char* name = TracePortName(static_cast<uint16_t>(port));
    return name[0] != '\0' ? name : nullptr;
}

const char* mcp_key_name(int key_code) {
    for (const KeyName& entry : kKeyNames) {
        if (entry.code == key_code) return entry.name;
    }
    return nullptr;
}

const char* mcp_cpu_mode_name(int mode) {
    if (mode == 1) return "PROTECTED";
    if (mode == 2) return "VM86";
    // Every value other than 1 and 2 ends up here.
    return "REAL";
}

const char* mcp_fpu_type_name(int cpu_type_index) {
    // 80386DX, 80386SX, 80486SX, 80486DX2, 80486DX4, Pentium.
    static const int kFamily[] = {3, 3, 4, 4, 4, 5};
    static const bool kOnChip[] = {false, false, false, true, true, true};
    // The index is checked before either table is read; a value outside 0 to 5 falls through to
    // "80387".
    if (cpu_type_index >= 0 && cpu_type_index < 6) {
        // This test must come first, since the on-chip types also have a family of 4 or more.
        // Index 2 is not on chip but has family 4, so it gives "487SX".
        if (kOnChip[cpu_type_index]) return "Integrated";
        if (kFamily[cpu_type_index] >= 4) return "487SX";
    }
    return "80387";
}

nlohmann::json mcp_error_dos_unknown() {
    return "DOS isn't known yet: run a program through ZAZAVA (run_program or the "
           "debug target) first";
}

nlohmann::json mcp_error_invalid_hat() {
    return "Invalid hat (must be: none, up, down, left, right, up_left, up_right, "
           "down_left, down_right)";
}
