/*
 * Type looks up each character's scan code with ScanCode and taps that key on the running machine,
 * holding Shift (0x2A) down around it when the lookup asks for it.
 */
#pragma once
// Typing commands at the DOS prompt of a booted machine, key by key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/boot_machine.h"

// Set-1 make codes of what the commands need.
inline int ScanCode(char c, bool* shifted) {
    static const char* const kRows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    // Codes run on along a row, so a key's code is its row's start plus its index: 'D' gives 0x1E
    // + 2 = 0x20.
    static const int kRowStart[] = {0x02, 0x10, 0x1E, 0x2C};
    *shifted = false;
    // Both cases give the same unshifted key, so capitals reach the guest as small letters.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (int r = 0; r < 4; ++r) {
        const char* at = std::strchr(kRows[r], c);
        // strchr also matches the terminator, so without the test of c a NUL would get a code.
        if (c && at) return kRowStart[r] + int(at - kRows[r]);
    }
    switch (c) {
        case ':': *shifted = true; return 0x27;
        case ';': return 0x27;
        case '\\': return 0x2B;
        case '.': return 0x34;
        case '>': *shifted = true; return 0x34;
        case '*': *shifted = true; return 0x09;
        case ',': return 0x33;
        case ' ': return 0x39;
        case '\n': return 0x1C;
    }
    return 0;
}

inline void Type(BootMachine& m, const std::string& text) {
    for (char c : text) {
        bool shifted = false;
        int code = ScanCode(c, &shifted);
        // A failure leaves only this function, with the earlier characters already typed.
        ASSERT_NE(code, 0) << "no key for '" << c << "'";
        if (shifted) {
            m.core().OnPcKey(0x2A, true);
            m.Run(1);
        }
        m.TypeKey(code);
        if (shifted) {
            m.core().OnPcKey(0x2A, false);
            m.Run(1);
        }
    }
}
