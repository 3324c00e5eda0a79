#pragma once

// Decompression of PKWARE Data Compression Library ("implode") streams, the
// packing of the UltraSound 4.11 install archive's members.

#include <cstddef>
#include <cstdint>
#include <string>

// The format's fixed codes, each as runs of code lengths (low 4 bits the
// length, high 4 bits the run minus 1), and the match lengths' bases and
// extra bits per length symbol.
extern const uint8_t kDclLiteralLengths[98];
extern const uint8_t kDclLengthLengths[6];
extern const uint8_t kDclDistanceLengths[7];
extern const uint16_t kDclLengthBase[16];
extern const uint8_t kDclLengthExtra[16];

// True exactly when the stream ends with its end code and expectedSize bytes
// came out. The input is never read past its end and the output never grows
// past expectedSize; on failure out holds a partial result.
bool DclExplode(const uint8_t* input, size_t length, uint32_t expectedSize, std::string& out);
