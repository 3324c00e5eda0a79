#pragma once

// Decompression of PKWARE Data Compression Library ("implode") streams, the
// packing of the UltraSound 4.11 install archive's members.

#include <cstddef>
#include <cstdint>
#include <string>

// True exactly when the stream ends with its end code and expectedSize bytes
// came out. The input is never read past its end and the output never grows
// past expectedSize; on failure out holds a partial result.
bool DclExplode(const uint8_t* input, size_t length, uint32_t expectedSize, std::string& out);
