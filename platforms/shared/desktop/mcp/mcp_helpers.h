#pragma once

// Small routines that the tool handlers share: hexadecimal text, hex
// arguments, base64, and the name tables of ports, keys and commands.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

std::string mcp_format_hex(uint64_t value, int min_digits);
std::string mcp_hex(uint32_t value, int min_digits);
std::string mcp_hex32(uint32_t value);
// Hex digits as many as the last offset of an area of `area_size` bytes
// needs, at least 4.
std::string mcp_hex_for_area_size(uint64_t area_size, uint32_t value);
void mcp_append_hex_bytes(const uint8_t* bytes, size_t count, std::string& out, bool upper, char separator);
std::string mcp_hex_dump(const uint8_t* bytes, size_t count, bool upper, char separator);
std::string mcp_format_call_stack_address(uint16_t segment, uint32_t offset, bool is32);
// The name at exactly that linear address: a user symbol, else the automatic
// label of the disassembled instruction there; null when there is none.
const char* mcp_symbol_at(uint32_t linear);

// Hex text with an optional "0x"/"0X" or "$" prefix and at most 8
// significant digits; the first form trims blanks and tabs first.
bool mcp_parse_hex_string(const std::string& text, uint32_t& value);
bool mcp_parse_hex(const std::string& text, uint32_t& value);

std::string base64_encode(const uint8_t* bytes, size_t count);
bool file_exists(const std::string& path);

// Null for a port or key that has no name.
const char* mcp_io_register_name(uint32_t port);
const char* mcp_key_name(int key_code);
const char* mcp_cpu_mode_name(int mode);
const char* mcp_fpu_type_name(int cpu_type_index);

nlohmann::json mcp_error_dos_unknown();
// The multiplayer session as the network status tool shows it (null without one).
nlohmann::json mcp_network_session_json();
nlohmann::json mcp_error_invalid_hat();
