#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Byte-string and path-string helpers shared by the whole program.
// Strings are UTF-8; every case rule is plain ASCII (only A-Z/a-z change).
// Paths may mix "/" and "\" as separators; helpers that build paths use "/".
// Nothing here touches the file system, logs or throws.

// Copies at most n - 1 bytes and always terminates; n == 0 writes nothing.
char* CopyBounded(char* dst, const char* src, size_t n);

// Case-insensitive (ASCII) suffix test; null text or suffix is false.
bool EndsWithNoCase(const char* text, const char* suffix);
bool EndsWithNoCase(const std::string& text, const char* suffix);
std::string StripSuffixNoCase(const std::string& text, const char* suffix);

std::string ToUpperAscii(const std::string& text);
std::string ToLowerAscii(const std::string& text);
// Without the spaces, tabs, CRs and LFs at both ends.
std::string TrimBlanks(const std::string& text);

// Splits on a separator byte into `parts` (cleared first). A separator at the
// very end never adds an empty last part, even with keep_empty.
void SplitString(const std::string& text, char separator, std::vector<std::string>& parts, bool keep_empty);

// Hex digits pair up high nibble first; bytes found in `skip` (may be null)
// are ignored. False on a non-hex byte or a lone trailing digit.
bool ParseHexBytes(const char* text, size_t length, std::vector<uint8_t>& bytes, const char* skip);
bool ParseHexString(const char* text, size_t length, std::string& out);
// Up to 8 significant hex digits (leading zeros dropped). On a bad digit the
// value holds what was built so far; on a length error it is untouched.
bool ParseHex32(const char* text, size_t length, uint32_t& value);

std::string FormatStringV(const char* format, va_list args);
std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// UTF-8 <-> UTF-16 at the boundary with interfaces that want UTF-16 text.
// Null or empty input gives an empty result; malformed sequences become
// U+FFFD. Host file functions on this platform take the UTF-8 path as is.
std::u16string Utf8ToWide(const char* text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(const std::u16string& text);

// A character of IBM code page 437, the PC's text-mode character set, as the
// Unicode character it draws (box drawing, accents, the graphic symbols of
// 01h-1Fh and 7Fh), appended in UTF-8. 00h is a space.
void AppendCp437AsUtf8(std::string& out, uint8_t character);

// Numbers as settings files write them: the C locale whatever the host's.
// The parse takes surrounding blanks, refuses trailing text and refuses
// infinities and NaN; the text has `precision` significant digits.
bool ParseFloatText(const std::string& text, float& out);
std::string FloatToText(float value, int precision);

// Paths.
std::string JoinPath(const std::string& first, const std::string& second);
std::string ToForwardSlashes(const std::string& path);
std::string ToUpperSlashes(const std::string& path);
std::string FileNameOf(const std::string& path);
std::string ParentPath(const std::string& path);
std::string StripTrailingSeparators(const std::string& path);
bool HasExtension(const std::string& path);
std::string StripExtension(const std::string& path);

// Points into `path` just after the last separator; "" for null.
const char* path_file_name(const char* path);
// File name without its last extension, cut to capacity - 1 bytes.
void path_stem_copy(const char* path, char* buffer, size_t capacity);
