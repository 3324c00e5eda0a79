#pragma once
// Records the FM chips' register writes as a VGM 1.61 file: every data write
// becomes a chip command and the time between writes becomes wait commands
// counted in 44,100 Hz samples. The commands are kept in memory and the file
// is written whole when the recording stops.

#include <cstdint>
#include <string>
#include <vector>

class VgmRecorder {
public:
    uint8_t recording = 0;
    std::string path;
    std::string game_name;
    std::string system_name;
    std::string notes;
    std::vector<uint8_t> commands;
    int32_t pending_wait = 0;
    int32_t total_samples = 0;
    uint32_t clock = 0;
    uint8_t ymf262 = 0;
    uint8_t dual = 0;

    ~VgmRecorder();
    // False, with "Unable to open VGM file" logged, when the file cannot be
    // created. Does nothing (true) while already recording.
    bool Start(const char* path, uint32_t clock, const char* game, const char* system, const char* notes, bool ymf262,
               bool dual);
    void WriteRegister(int chip, uint16_t reg, uint8_t value);
    void FlushWait();
    // Writes the file through a temporary name; false, with "Unable to write
    // VGM file" logged and no file left behind, when it cannot be written.
    bool Stop();
    // The whole file as Stop writes it (after the end command has been added).
    std::vector<uint8_t> BuildFile() const;
    void AddSample() {
        ++pending_wait;
        ++total_samples;
    }
};

// UTF-8 to UTF-16LE code units for the GD3 tags; every malformed or overlong
// sequence becomes U+FFFD.
std::u16string VgmTagText(const std::string& utf8);
