#pragma once
// A headless machine for end-to-end boots: powers on a model with the
// built-in firmware, runs whole frames and reads what a person would see
// (the text screen), the BIOS debug console (port 0x402) and the guest
// console (port 0xE9).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/korvane_core.h"

class BootMachine {
public:
    // Powers on `model` with `video` (-1: the model's default card). A floppy
    // image (any format the drive takes, held in memory) goes into drive A
    // before power-on, so the CMOS shows the drive type the image needs.
    bool Start(int model, int video = -1, const std::vector<uint8_t>* floppy = nullptr);

    void Run(int frames);
    // Runs frames until `done` holds after one, at most `max_frames`; returns
    // the number of frames run, or -1 when `done` never held.
    int RunUntil(const std::function<bool()>& done, int max_frames);

    std::string DebugConsole() const;
    std::string GuestConsole() const;
    // The 80 x 25 text page at 0xB8000, one line per row, trailing blanks cut.
    std::string Screen() const;

    // A PC key (set-1 make code) pressed and released, with a frame between.
    void TypeKey(int code);

    // Set before Start: the drives' "Fast" timing (seeks and rotation sixteen
    // times shorter), for sweeps where the disk's timing is not under test.
    bool fast_drives = false;
    // Set before Start: the floppy takes writes (they stay in memory).
    bool floppy_writable = false;
    // Set before Start: RAM in MB, 0 for the model's default.
    int ram_mb = 0;
    // Set before Start: a CD image for the model's CD-ROM drive, which then
    // comes first in the boot order.
    std::string cd_image;
    // Set before Start: a hard disk image for the first IDE drive.
    std::string hard_disk;

    KorvaneCore& core() { return *core_; }
    int frames_run() const { return frames_run_; }

private:
    std::unique_ptr<KorvaneCore> core_;
    std::vector<uint32_t> frame_;
    int frames_run_ = 0;
};

bool Contains(const std::string& text, const std::string& what);
// The raw 1.44 MB image of a boot sector padded with zeros.
std::vector<uint8_t> FloppyWithBootSector(const unsigned char* sector, size_t size);
// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const char* path);
