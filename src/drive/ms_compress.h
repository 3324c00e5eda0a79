#pragma once

// Expansion of files packed by Microsoft's COMPRESS tools, as found on
// MS-DOS setup disks and driver disks: SZDD (plain LZSS) and KWAJ method 3
// (LZSS with Huffman-coded lengths, offsets and literals). Both are pure
// functions of the input bytes.

#include <cstddef>
#include <cstdint>
#include <string>

// The largest expanded size the imports accept from any header.
constexpr uint32_t kMaxExpandedSize = 0x800000;

// True only when exactly the declared number of bytes came out. A declared
// size above maxSize is refused before any output is made. On failure out
// holds what was produced so far.
bool ExpandSzdd(const uint8_t* data, size_t size, uint32_t maxSize, std::string& out);
bool ExpandKwaj(const uint8_t* data, size_t size, std::string& out);

// Cheap checks of the 8-byte signatures, for callers that pick a decoder.
bool IsSzdd(const uint8_t* data, size_t size);
bool IsKwaj(const uint8_t* data, size_t size);
