/*
 * Collects OPL register writes and the waits between them as VGM commands in memory, and produces
 * the finished file only when recording stops. Start checks that the destination is writable and
 * resets the stream; WriteRegister then appends to it, first turning the accumulated wait into
 * commands. Stop closes the stream, has BuildFile wrap it in a header and a GD3 tag block, and
 * writes the result in one go. The recording flag makes the calls harmless outside a session.
 */
#include "audio/vgm_recorder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/host_files.h"
#include "base/log.h"

namespace {

// Overwrites four existing bytes in little-endian order, so at + 4 must lie within the vector;
// 0x161 becomes 61 01 00 00.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void Append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

// Converts UTF-8 to the UTF-16 that GD3 strings use. Malformed input never fails; it yields
// U+FFFD.
std::u16string VgmTagText(const std::string& s) {
    std::u16string out;
    const size_t n = s.size();
    size_t i = 0;
    // The bounds test comes first, so a sequence cut off at the end of the string is not read
    // past.
    auto cont = [&s, n](size_t k) { return k < n && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80; };
    while (i < n) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        // These defaults handle a bad lead or missing continuation byte: one replacement, one byte
        // consumed, then decoding resumes. A truncated E2 82 therefore gives two replacements.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
            len = 2;
            cp = (b & 0x1Fu) << 6 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
            // Rejects overlong forms. C0 80 would otherwise decode to 0 and end the tag early.
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            len = 3;
            cp = (b & 0x0Fu) << 12 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6 |
                 (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
            // Surrogate values are reserved for UTF-16 pairs and are not characters themselves.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            len = 4;
            cp = (b & 0x07u) << 18 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 12 |
                 (static_cast<uint8_t>(s[i + 2]) & 0x3Fu) << 6 | (static_cast<uint8_t>(s[i + 3]) & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += len;
        // Beyond 16 bits a pair is needed: U+1F600 leaves 0xF600, which splits into D83D DE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A recorder destroyed in mid-session still writes its file; a failure then shows only in the log.
VgmRecorder::~VgmRecorder() { Stop(); }

bool VgmRecorder::Start(const char* file, uint32_t chip_clock, const char* game, const char* system, const char* note,
                        bool is_ymf262, bool is_dual) {
    // A second Start keeps the running session and ignores the new arguments.
    if (recording) return true;
    // The file itself is written at the stop through a temporary name; make
    // sure now that the place can take it, under a name of its own that
    // nothing else uses, so no file of the user's is touched.
    std::string probe;
    const int fd = (file && file[0]) ? CreateUniqueTempFile(file, probe) : -1;
    if (fd < 0) {
        Log::Print("ERROR [%s:%d] Unable to open VGM file %s", "src/audio/vgm_recorder", __LINE__, file ? file : "");
        return false;
    }
    ::close(fd);
    DeleteFileUtf8(probe.c_str());
    // Session fields change only after the probe has succeeded, so a failed Start leaves them as
    // they were.
    path = file;
    game_name = game ? game : "";
    system_name = system ? system : "";
    notes = note ? note : "";
    clock = chip_clock;
    ymf262 = is_ymf262;
    dual = is_dual;
    pending_wait = 0;
    total_samples = 0;
    commands.clear();
    recording = 1;
    return true;
}

void VgmRecorder::WriteRegister(int chip, uint16_t reg, uint8_t value) {
    if (!recording) return;
    // The wait must precede this write in the stream, or the player would apply the register too
    // early.
    FlushWait();
    uint8_t cmd;
    // On the YMF262, bit 8 of reg picks the port through the opcode and the cast drops it: 0x105
    // becomes 5F 05. Otherwise chip selects the first or second YM3812.
    if (ymf262)
        cmd = (reg & 0x100) ? 0x5F : 0x5E;
    else
        cmd = chip ? 0xAA : 0x5A;
    commands.push_back(cmd);
    commands.push_back(static_cast<uint8_t>(reg));
    commands.push_back(value);
}

// Encodes the wait in 44100 Hz samples, using one-byte forms for 735 (1/60 s), 882 (1/50 s) and 1
// to 16. Longer waits are split: 100000 becomes 61 FF FF, then 61 A1 86 for the remaining 34465.
// Zero emits nothing.
void VgmRecorder::FlushWait() {
    int32_t n = pending_wait;
    while (n > 0) {
        if (n == 735) {
            commands.push_back(0x62);
            break;
        }
        if (n == 882) {
            commands.push_back(0x63);
            break;
        }
        if (n < 17) {
            commands.push_back(static_cast<uint8_t>(0x70 + (n - 1)));
            break;
        }
        if (n <= 65535) {
            commands.push_back(0x61);
            commands.push_back(static_cast<uint8_t>(n));
            commands.push_back(static_cast<uint8_t>(n >> 8));
            break;
        }
        commands.push_back(0x61);
        commands.push_back(0xFF);
        commands.push_back(0xFF);
        n -= 65535;
    }
    pending_wait = 0;
}

std::vector<uint8_t> VgmRecorder::BuildFile() const {
    std::vector<uint8_t> gd3;
    // GD3 identifies its eleven strings by position, so unused ones still need their two-byte
    // terminator.
    const std::string* tags[11] = {nullptr, nullptr, &game_name, nullptr, &system_name, nullptr,
                                   nullptr, nullptr, nullptr,    nullptr, &notes};
    std::vector<uint8_t> strings;
    for (const std::string* t : tags) {
        if (t) {
            for (char16_t u : VgmTagText(*t)) {
                strings.push_back(static_cast<uint8_t>(u));
                strings.push_back(static_cast<uint8_t>(u >> 8));
            }
        }
        strings.push_back(0);
        strings.push_back(0);
    }
    gd3.insert(gd3.end(), {'G', 'd', '3', ' '});
    Append32(gd3, 0x100);
    Append32(gd3, static_cast<uint32_t>(strings.size()));
    gd3.insert(gd3.end(), strings.begin(), strings.end());

    std::vector<uint8_t> file(256, 0);
    std::memcpy(file.data(), "Vgm ", 4);
    const uint32_t cmd_bytes = static_cast<uint32_t>(commands.size());
    // VGM offsets count from their own field: 256 - 4 = 252 here, 256 - 0x14 = 236 for the tags,
    // and 0x34 + 0xCC = 0x100 for the commands.
    Put32(file, 0x04, 252 + cmd_bytes + static_cast<uint32_t>(gd3.size()));
    Put32(file, 0x08, 0x161);
    Put32(file, 0x14, cmd_bytes + 236);
    Put32(file, 0x18, static_cast<uint32_t>(total_samples));
    Put32(file, 0x24, 60);
    Put32(file, 0x34, 0xCC);
    // Bit 30 marks a second chip, so the clock itself must stay below 0x40000000.
    Put32(file, ymf262 ? 0x5C : 0x50, clock | (dual ? 0xC0000000u : 0));
    file.insert(file.end(), commands.begin(), commands.end());
    file.insert(file.end(), gd3.begin(), gd3.end());
    return file;
}

bool VgmRecorder::Stop() {
    if (!recording) return true;
    // Trailing silence has to go in before the end marker 0x66, where playback ends.
    FlushWait();
    commands.push_back(0x66);
    const std::vector<uint8_t> file = BuildFile();
    const bool ok = WriteFileAtomic(path.c_str(), file.data(), file.size());
    if (!ok) Log::Print("ERROR [%s:%d] Unable to write VGM file %s", "src/audio/vgm_recorder", __LINE__, path.c_str());
    // The session ends even if writing failed, and its commands are discarded, so another Stop
    // does not retry and returns true.
    recording = 0;
    commands.clear();
    commands.shrink_to_fit();
    return ok;
}
