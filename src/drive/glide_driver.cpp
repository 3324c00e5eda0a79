#include "drive/glide_driver.h"

#include <algorithm>
#include <cstring>

bool IsGlideSubstituteDriver(const uint8_t* bytes, size_t length) {
    static const char kText[] = "Cannot determine glide port";
    const size_t n = sizeof kText - 1;
    if (!bytes || length < n) return false;
    return std::search(bytes, bytes + length, kText, kText + n) != bytes + length;
}
