#include "mcp/mcp_helpers.h"

#include <cstdio>
#include <sys/stat.h>

#include "debug_symbols.h"
#include "string_util.h"

std::string mcp_format_hex(uint64_t value, int min_digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llX", min_digits, static_cast<unsigned long long>(value));
    return text;
}

std::string mcp_hex(uint32_t value, int min_digits) { return mcp_format_hex(value, min_digits); }

std::string mcp_hex32(uint32_t value) { return mcp_format_hex(value, 8); }

const char* mcp_symbol_at(uint32_t linear) { return debug_symbols_lookup(linear, nullptr); }

std::string mcp_hex_for_area_size(uint64_t area_size, uint32_t value) {
    uint64_t last = area_size == 0 ? 0 : area_size - 1;
    int digits = 1;
    while (last >> (4 * digits) != 0 && digits < 16) ++digits;
    return mcp_format_hex(value, digits < 4 ? 4 : digits);
}

void mcp_append_hex_bytes(const uint8_t* bytes, size_t count, std::string& out, bool upper, char separator) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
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

std::string mcp_format_call_stack_address(uint16_t segment, uint32_t offset, bool is32) {
    return mcp_format_hex(segment, 4) + ":" + mcp_format_hex(offset, is32 ? 8 : 4);
}

bool mcp_parse_hex(const std::string& text, uint32_t& value) {
    size_t start = 0;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    } else if (!text.empty() && text[0] == '$') {
        start = 1;
    }
    uint32_t parsed = 0;
    if (!ParseHex32(text.data() + start, text.size() - start, parsed)) return false;
    value = parsed;
    return true;
}

bool mcp_parse_hex_string(const std::string& text, uint32_t& value) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    size_t e = text.find_last_not_of(" \t");
    return mcp_parse_hex(text.substr(b, e - b + 1), value);
}

std::string base64_encode(const uint8_t* bytes, size_t count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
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
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

struct PortName {
    uint16_t port;
    const char* name;
};

const PortName kPortNames[] = {
    {0x0, "DMA1_ADDR0"},     {0x1, "DMA1_CNT0"},      {0x2, "DMA1_ADDR1"},    {0x3, "DMA1_CNT1"},
    {0x4, "DMA1_ADDR2"},     {0x5, "DMA1_CNT2"},      {0x6, "DMA1_ADDR3"},    {0x7, "DMA1_CNT3"},
    {0x8, "DMA1_STATUS"},    {0x9, "DMA1_REQUEST"},   {0xA, "DMA1_MASK"},     {0xB, "DMA1_MODE"},
    {0xC, "DMA1_FLIPFLOP"},  {0xD, "DMA1_CLEAR"},     {0xE, "DMA1_UNMASK"},   {0xF, "DMA1_ALLMASK"},
    {0x20, "PIC_M_CMD"},     {0x21, "PIC_M_DATA"},    {0x40, "PIT_CNT0"},     {0x41, "PIT_CNT1"},
    {0x42, "PIT_CNT2"},      {0x43, "PIT_CTRL"},      {0x60, "KBC_DATA"},     {0x61, "SYS_CTRL_B"},
    {0x64, "KBC_CMD"},       {0x70, "CMOS_INDEX"},    {0x71, "CMOS_DATA"},    {0x80, "POST_CODE"},
    {0x81, "DMA_PAGE2"},     {0x82, "DMA_PAGE3"},     {0x83, "DMA_PAGE1"},    {0x87, "DMA_PAGE0"},
    {0x89, "DMA_PAGE6"},     {0x8A, "DMA_PAGE7"},     {0x8B, "DMA_PAGE5"},    {0x8F, "DMA_REFRESH"},
    {0x92, "SYS_CTRL_A"},    {0xA0, "PIC_S_CMD"},     {0xA1, "PIC_S_DATA"},   {0xC0, "DMA2_ADDR4"},
    {0xC2, "DMA2_CNT4"},     {0xC4, "DMA2_ADDR5"},    {0xC6, "DMA2_CNT5"},    {0xC8, "DMA2_ADDR6"},
    {0xCA, "DMA2_CNT6"},     {0xCC, "DMA2_ADDR7"},    {0xCE, "DMA2_CNT7"},    {0xD0, "DMA2_STATUS"},
    {0xD2, "DMA2_REQUEST"},  {0xD4, "DMA2_MASK"},     {0xD6, "DMA2_MODE"},    {0xD8, "DMA2_FLIPFLOP"},
    {0xDA, "DMA2_CLEAR"},    {0xDC, "DMA2_UNMASK"},   {0xDE, "DMA2_ALLMASK"}, {0xF0, "FPU_CLEAR"},
    {0xF1, "FPU_RESET"},     {0x3B4, "CRTC_M_IDX"},   {0x3B5, "CRTC_M_DATA"}, {0x3BA, "VGA_STAT_M"},
    {0x3C0, "ATTR_INDEX"},   {0x3C1, "ATTR_DATA"},    {0x3C2, "VGA_MISC_W"},  {0x3C3, "VGA_ENABLE"},
    {0x3C4, "SEQ_INDEX"},    {0x3C5, "SEQ_DATA"},     {0x3C6, "DAC_MASK"},    {0x3C7, "DAC_READ"},
    {0x3C8, "DAC_WRITE"},    {0x3C9, "DAC_DATA"},     {0x3CA, "VGA_FEATURE"}, {0x3CC, "VGA_MISC_R"},
    {0x3CE, "GFX_INDEX"},    {0x3CF, "GFX_DATA"},     {0x3D4, "CRTC_C_IDX"},  {0x3D5, "CRTC_C_DATA"},
    {0x3DA, "VGA_STAT_C"},   {0x402, "DEBUG_CON"},    {0x510, "FW_CFG_SEL"},  {0x511, "FW_CFG_DATA"},
    {0x170, "IDE1_DATA"},    {0x171, "IDE1_ERROR"},   {0x172, "IDE1_COUNT"},  {0x173, "IDE1_SECTOR"},
    {0x174, "IDE1_CYL_LO"},  {0x175, "IDE1_CYL_HI"},  {0x176, "IDE1_HEAD"},   {0x177, "IDE1_STATUS"},
    {0x1F0, "IDE0_DATA"},    {0x1F1, "IDE0_ERROR"},   {0x1F2, "IDE0_COUNT"},  {0x1F3, "IDE0_SECTOR"},
    {0x1F4, "IDE0_CYL_LO"},  {0x1F5, "IDE0_CYL_HI"},  {0x1F6, "IDE0_HEAD"},   {0x1F7, "IDE0_STATUS"},
    {0x376, "IDE1_CONTROL"}, {0x3F6, "IDE0_CONTROL"}, {0x3F2, "FDC_DOR"},     {0x3F4, "FDC_MSR"},
    {0x3F5, "FDC_DATA"},     {0x3F7, "FDC_DIR"},
};

struct KeyName {
    int code;
    const char* name;
};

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
    uint16_t p = static_cast<uint16_t>(port);
    for (const PortName& entry : kPortNames) {
        if (entry.port == p) return entry.name;
    }
    return nullptr;
}

const char* mcp_key_name(int key_code) {
    for (const KeyName& entry : kKeyNames) {
        if (entry.code == key_code) return entry.name;
    }
    return nullptr;
}

const char* mcp_ata_command_name(uint8_t c) {
    if (c >= 0x10 && c <= 0x1F) return "RECALIBRATE";
    if (c >= 0x70 && c <= 0x7F) return "SEEK";
    switch (c) {
        case 0x20:
        case 0x21: return "READ SECTORS";
        case 0x30:
        case 0x31: return "WRITE SECTORS";
        case 0x40:
        case 0x41: return "READ VERIFY";
        case 0x50: return "FORMAT TRACK";
        case 0x90: return "DIAGNOSTIC";
        case 0x91: return "INIT PARAMETERS";
        case 0xC4: return "READ MULTIPLE";
        case 0xC5: return "WRITE MULTIPLE";
        case 0xC6: return "SET MULTIPLE";
        case 0xE0: return "STANDBY IMMEDIATE";
        case 0xE1: return "IDLE IMMEDIATE";
        case 0xE2: return "STANDBY";
        case 0xE3: return "IDLE";
        case 0xE5: return "CHECK POWER";
        case 0xE6: return "SLEEP";
        case 0xEC: return "IDENTIFY";
        case 0xEF: return "SET FEATURES";
        default: return "UNKNOWN";
    }
}

const char* mcp_atapi_packet_name(uint8_t op) {
    switch (op) {
        case 0x00: return "TEST UNIT READY";
        case 0x03: return "REQUEST SENSE";
        case 0x12: return "INQUIRY";
        case 0x1B: return "START STOP UNIT";
        case 0x1E: return "PREVENT ALLOW";
        case 0x25: return "READ CAPACITY";
        case 0x28: return "READ(10)";
        case 0x2B: return "SEEK";
        case 0x42: return "READ SUB-CHANNEL";
        case 0x43: return "READ TOC";
        case 0x44: return "READ HEADER";
        case 0x45: return "PLAY AUDIO(10)";
        case 0x47: return "PLAY AUDIO MSF";
        case 0x48: return "PLAY TRACK INDEX";
        case 0x4B: return "PAUSE RESUME";
        case 0x4E: return "STOP PLAY";
        case 0x55: return "MODE SELECT";
        case 0x5A: return "MODE SENSE";
        case 0xA5: return "PLAY AUDIO(12)";
        case 0xA8: return "READ(12)";
        case 0xB9: return "READ CD MSF";
        case 0xBB: return "SET CD SPEED";
        case 0xBD: return "MECHANISM STATUS";
        case 0xBE: return "READ CD";
        default: return "UNKNOWN";
    }
}

const char* fdc_result_name(uint8_t status) {
    switch (status) {
        case 0x00:
        case 0x10: return "OK";
        case 0xA0: return "ID CRC";
        case 0xB0: return "DATA CRC";
        case 0xE0: return "NO ID";
        case 0xF0: return "NO DATA";
        default: return "ERROR";
    }
}

const char* mcp_cpu_mode_name(int mode) {
    if (mode == 1) return "PROTECTED";
    if (mode == 2) return "VM86";
    return "REAL";
}

const char* mcp_fpu_type_name(int cpu_type_index) {
    // 80386DX, 80386SX, 80486SX, 80486DX2, 80486DX4, Pentium.
    static const int kFamily[] = {3, 3, 4, 4, 4, 5};
    static const bool kOnChip[] = {false, false, false, true, true, true};
    if (cpu_type_index >= 0 && cpu_type_index < 6) {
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
