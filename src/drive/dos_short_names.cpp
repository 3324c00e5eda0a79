/*
 * Converts names and times between the host's form and the DOS one. Host names become unique
 * padded 11-byte names by cleaning, sorting and numbering them within one call. In the other
 * direction, names written by the guest are escaped into host names, and the decoder accepts a
 * name only if encoding its result gives the same text again, so the two must change together. The
 * rest packs and unpacks FAT date words, filters host names and keeps the list of deleted names as
 * a text file with one name per line.
 */
#include "drive/dos_short_names.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "base/host_files.h"
#include "base/string_util.h"

const ShortNameRules FatShortNameRules = {"$%'-_@~`!(){}^#&", '~', false, false};
const ShortNameRules IsoShortNameRules = {"_", '_', true, true};

namespace {

// Names with these bases get a numeric tail in MakeShortNames, so CON becomes CON~1 under the FAT
// rules. Escaping asks IsDosDeviceName instead.
const char* const kReservedNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                      "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
// Kept in lower case, because IsIgnoredHostName lowers the host name before comparing.
const char* const kIgnoredNames[] = {"thumbs.db", "desktop.ini", "__macosx", "$recycle.bin",
                                     "system volume information"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string UpperAscii(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = Upper(c);
    return r;
}

// Lower case fails here, so callers that accept it pass the character through Upper first. The
// test for 0 is needed because strchr would find the string's terminator.
bool IsShortChar(char c, const ShortNameRules& rules) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr(rules.extraCharacters, c));
}

// A dot in first place doesn't split: .profile is all base. For a.b.c the base is a.b and the
// extension c.
void SplitNameAtLastDot(const std::string& name, std::string& base, std::string& ext) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        base = name;
        ext.clear();
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

void SplitForRules(const std::string& name, bool isDirectory, const ShortNameRules& rules, std::string& base,
                   std::string& ext) {
    if (isDirectory && rules.directoriesUnsplit) {
        base = name;
        ext.clear();
    } else {
        SplitNameAtLastDot(name, base, ext);
    }
}

std::string CleanShortNamePart(const std::string& part, const ShortNameRules& rules) {
    std::string out;
    for (char ch : part) {
        const uint8_t b = static_cast<uint8_t>(ch);
        // Bytes 80 to BF are UTF-8 continuation bytes. Dropping them leaves one lead byte per
        // character, so a two-byte letter turns into a single underscore.
        if (ch == ' ' || ch == '.' || (b >= 0x80 && b <= 0xBF)) continue;
        const char c = Upper(ch);
        out.push_back(IsShortChar(c, rules) ? c : '_');
    }
    return out;
}

bool IsReservedBase(const std::string& base) {
    const std::string u = UpperAscii(base);
    for (const char* r : kReservedNames)
        if (u == r) return true;
    return false;
}

// True when the name needs no change but upper case. A base with a dot left in it fails, as the
// dot is in neither rule set.
bool IsShortNameAsIs(const std::string& name, bool isDirectory, const ShortNameRules& rules) {
    std::string base, ext;
    SplitForRules(name, isDirectory, rules, base, ext);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char c : base + ext)
        if (!IsShortChar(Upper(c), rules)) return false;
    return !IsReservedBase(base);
}

std::string Pad(const std::string& s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

struct Candidate {
    bool unusable;
    std::string upper;
    std::string given;
    uint64_t index;
};

}  // namespace

// Each result stands at the index of its input name, though names are assigned in sorted order. A
// shorter isDirectory counts the names beyond its end as files.
std::vector<std::string> MakeShortNames(const std::vector<std::string>& names, const std::vector<bool>& isDirectory,
                                        const ShortNameRules& rules) {
    std::vector<std::string> result(names.size());
    std::vector<Candidate> candidates;
    candidates.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const bool dir = i < isDirectory.size() && isDirectory[i];
        candidates.push_back({!IsShortNameAsIs(names[i], dir, rules), UpperAscii(names[i]), names[i], i});
    }
    // Names that fit as they are come first, so a generated name can't take the place of a real
    // one. The other keys make the outcome independent of the order of the input, except between
    // identical names.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.unusable != b.unusable) return !a.unusable;
        if (a.upper != b.upper) return a.upper < b.upper;
        if (a.given != b.given) return a.given < b.given;
        return a.index < b.index;
    });
    std::set<std::string> taken;
    std::map<std::string, unsigned> counters;
    for (const Candidate& c : candidates) {
        const bool dir = c.index < isDirectory.size() && isDirectory[c.index];
        std::string base, ext;
        SplitForRules(c.given, dir, rules, base, ext);
        base = CleanShortNamePart(base, rules);
        ext = CleanShortNamePart(ext, rules).substr(0, 3);
        if (base.empty() && rules.emptyBaseUnderscore) base = "_";
        std::string form = Pad(base, 8) + Pad(ext, 3);
        if (c.unusable || taken.count(form)) {
            // Counted per cleaned base and extension, before the base is cut. Two long names that
            // differ only after the sixth character both try ~1 first, and the loop moves the
            // second on to ~2.
            unsigned& counter = counters[base + "." + ext];
            do {
                ++counter;
                char tail[16];
                std::snprintf(tail, sizeof tail, "%c%u", rules.tailCharacter, counter);
                // The tail takes its room from the base: longfilename.txt keeps LONGFI and becomes
                // LONGFI~1 with TXT. A tail of two digits leaves five characters.
                const size_t keep = 8 > std::strlen(tail) ? 8 - std::strlen(tail) : 0;
                form = Pad(base.substr(0, keep) + tail, 8) + Pad(ext, 3);
            } while (taken.count(form));
        }
        taken.insert(form);
        result[c.index] = form;
    }
    return result;
}

// Stricter than IsShortNameAsIs: lower case is refused. The split is at the first dot, so a second
// one lands in the extension and fails the character test.
bool IsValidShortName(const std::string& name, bool extensionRequired) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (extensionRequired && ext.empty()) return false;
    for (char c : base + ext)
        if (!IsShortChar(c, FatShortNameRules)) return false;
    return true;
}

bool IsDosDeviceName(const std::string& name) {
    // The extension and blanks before it don't count, so "nul .txt" is still the device NUL.
    std::string base = UpperAscii(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CLOCK$") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

namespace {

// Bytes a host name holds as they are: those of a plain 8.3 name, less the
// '%' that opens an escape.
bool IsPlainHostByte(char c) { return c != '%' && IsShortChar(c, FatShortNameRules); }

// escapeFirst writes the first byte as an escape even if it is plain; that turns the device name
// CON into %43ON.
std::string EscapePart(const std::string& part, bool escapeFirst) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(part[i]);
        if (IsPlainHostByte(part[i]) && !(escapeFirst && i == 0)) {
            out += part[i];
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// Lower-case digits are refused because EscapePart writes upper case only.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool UnescapePart(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!IsPlainHostByte(text[i])) return false;
            out += text[i];
            continue;
        }
        // Both digits must be there: with %41 the last index is 2 and passes, while %4 fails.
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

}  // namespace

std::string EscapeGuestName(const std::string& name) {
    // The '%' needs its own test, since it is a valid character under the FAT rules but opens an
    // escape here.
    if (name.find('%') == std::string::npos && IsValidShortName(name, false) && !IsDosDeviceName(name)) return name;
    // Split at the last dot; earlier ones belong to the base and are written as %2E.
    const size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // An empty base reads back as blanks; one escaped blank stands for it.
    if (base.empty()) base = " ";
    std::string out = EscapePart(base, IsDosDeviceName(base));
    // The base carries an escape even when only the extension needed one: A.b becomes %41.%62.
    if (out.find('%') == std::string::npos) out = EscapePart(base, true);
    if (!ext.empty()) out += "." + EscapePart(ext, false);
    return out;
}

bool UnescapeGuestName(const std::string& hostName, uint8_t name11[11]) {
    if (hostName.find('%') == std::string::npos) return false;
    const size_t dot = hostName.find('.');
    if (dot != std::string::npos && hostName.find('.', dot + 1) != std::string::npos) return false;
    std::string base, ext;
    if (!UnescapePart(hostName.substr(0, dot), base)) return false;
    if (dot != std::string::npos && (!UnescapePart(hostName.substr(dot + 1), ext) || ext.empty())) return false;
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    // A directory entry can't start with these: the reader never lists one.
    if (base[0] == 0 || base[0] == '.' || base[0] == 0x05) return false;
    // Blank padding loses any trailing blanks of the decoded parts. %41%20 therefore reads back as
    // plain A, which the comparison below turns down.
    uint8_t raw[11];
    std::memset(raw, ' ', 11);
    std::memcpy(raw, base.data(), base.size());
    std::memcpy(raw + 8, ext.data(), ext.size());
    // Only the one spelling EscapeGuestName makes stands for these bytes.
    if (EscapeGuestName(DosNameToString(raw)) != hostName) return false;
    // A name starting with the byte E5 is stored with 05 there (E5 marks a
    // deleted entry).
    if (raw[0] == 0xE5) raw[0] = 0x05;
    // The caller's buffer is written only here; on every false return it keeps its old contents.
    std::memcpy(name11, raw, 11);
    return true;
}

// The mark must follow at least one character, the destination's name, and the name must end in
// .tmp.
bool IsWriteBackTemporary(const std::string& name) {
    const size_t at = name.find(kWriteBackTempMark);
    return at != std::string::npos && at > 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

bool IsIgnoredHostName(const std::string& name) {
    // The leading dot also covers the .deleted list itself, so it never shows up as a file of the
    // folder.
    if (name.empty() || name[0] == '.' || IsWriteBackTemporary(name)) return true;
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (const char* n : kIgnoredNames)
        if (lower == n) return true;
    return false;
}

// Reads exactly 11 bytes, with no terminator needed. Only trailing blanks go; those inside a part
// stay.
std::string DosNameToString(const uint8_t* name11) {
    std::string base(reinterpret_cast<const char*>(name11), 8);
    std::string ext(reinterpret_cast<const char*>(name11) + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

std::string JoinDosPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    return folder + "\\" + name;
}

void ToDosDateTime(int64_t hostTime, uint16_t& date, uint16_t& time) {
    // These fixed words stay in place when the time is 0 or can't be converted.
    date = 0x5A85;
    time = 0x6000;
    if (hostTime == 0) return;
    const std::time_t t = static_cast<std::time_t>(hostTime);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return;
    // The year has 7 bits counted from 1980, so years outside 1980 to 2107 are clamped while month
    // and day stay as they are.
    const int year = std::clamp(tm.tm_year + 1900, 1980, 2107) - 1980;
    date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are stored in steps of two: 13:45:59 gives 13 << 11 | 45 << 5 | 29, or 0x6DBD, and
    // reads back as 13:45:58.
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int64_t FromDosDateTime(uint16_t date, uint16_t time) {
    const int month = (date >> 5) & 15;
    const int day = date & 31;
    if (month < 1 || month > 12 || day == 0) return 0;
    std::tm tm{};
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // Lets mktime work out whether daylight saving applied, as the DOS words hold plain local
    // time.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

bool ReadDeletedList(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    const std::string path = JoinPath(folder, ".deleted");
    uint64_t size = 0;
    int64_t mtime = 0;
    // No list yet means nothing was deleted, which is a success with no names. False is kept for a
    // list that exists but can't be read.
    if (!GetFileInfo(path, size, mtime)) return true;
    std::string text;
    if (!ReadTextFile(path, UINT64_MAX, text, true)) return false;
    std::vector<std::string> parts;
    SplitString(text, '\n', parts, true);
    for (std::string& p : parts) {
        if (!p.empty() && p.back() == '\r') p.pop_back();
        if (!p.empty()) names.push_back(p);
    }
    return true;
}

bool WriteDeletedList(const std::string& folder, const std::vector<std::string>& names) {
    const std::string path = JoinPath(folder, ".deleted");
    // An empty list is stored as no file at all, which ReadDeletedList reads back as empty.
    if (names.empty()) return !PathExists(path) || DeleteFileUtf8(path);
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    if (!MakeDirectories(folder)) return false;
    return WriteFileAtomic(path, text.data(), text.size());
}

// name must not refer to an element of list, because the removal moves elements while it still
// compares with name.
bool RemoveNameNoCase(std::vector<std::string>& list, const std::string& name) {
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string& s) { return UpperAscii(s) == UpperAscii(name); }),
               list.end());
    return list.size() != before;
}

// Compares exactly, so the name has to be in upper case already.
int DosSystemFileClass(const std::string& name) {
    if (name == "IO.SYS" || name == "MSDOS.SYS") return 0;
    if (name == "WINA20.386") return 1;
    if (name == "COMMAND.COM") return 2;
    return 3;
}
