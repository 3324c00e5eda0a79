#pragma once

// Telling the Glide driver files of a game apart.

#include <cstddef>
#include <cstdint>

// A GLIDE2X.OVL that only stands in for the real driver (it drives no
// Voodoo card): it carries this text.
bool IsGlideSubstituteDriver(const uint8_t* bytes, size_t length);
