#pragma once
// The records a save state is made of besides the device blocks: the 200-byte
// trailer at the end of every state, the 8-byte trailer of older states, the
// identity of the media in the drives, and the screenshot read back from a
// state file.
//
// These records have no default member initialisers on purpose: they stay
// trivial, so zero them with `{}` when declaring one.

#include <cstddef>
#include <cstdint>

#include "korvane_version.h"

constexpr uint32_t kStateMagic = 0xC0FFEE86u;
constexpr uint32_t kStateVersion = 2;
constexpr uint32_t kStateTrailerSize = 200;
constexpr uint32_t kLegacyTrailerSize = 8;
constexpr char kStateEmulatorVersion[] = KORVANE_VERSION_TEXT;
// The frame buffer the front end hands the machine holds this many pixels at
// most; a screenshot never exceeds it and readers accept nothing larger.
constexpr uint32_t kStateScreenshotMaxWidth = 1280;
constexpr uint32_t kStateScreenshotMaxHeight = 1024;

struct SaveStateTrailer {
    uint32_t magic;
    uint32_t version;
    uint32_t total_size;  // the whole state, trailer included
    uint32_t reserved0;
    int64_t time;  // seconds since 1970 (UTC)
    char media_name[128];
    uint32_t media_crc;
    uint32_t screenshot_size;  // width x height x 4, 0 without a screenshot
    uint16_t screenshot_width;
    uint16_t screenshot_height;
    char emulator_version[32];
    uint32_t reserved1;
};
static_assert(sizeof(SaveStateTrailer) == 200, "trailer layout");
static_assert(offsetof(SaveStateTrailer, time) == 16, "trailer layout");
static_assert(offsetof(SaveStateTrailer, media_crc) == 152, "trailer layout");
static_assert(offsetof(SaveStateTrailer, screenshot_size) == 156, "trailer layout");
static_assert(offsetof(SaveStateTrailer, emulator_version) == 164, "trailer layout");

struct LegacyStateTrailer {
    uint32_t magic;
    uint32_t version;
};
static_assert(sizeof(LegacyStateTrailer) == 8, "legacy trailer layout");

// What was in the drives when the state was made (99 bytes in the file).
struct MediaIdentity {
    uint8_t floppy_present[2];
    uint32_t floppy_crc[2];
    uint8_t media_present;
    uint32_t media_crc;
    uint8_t disk_present[4];
    uint32_t disk_sectors[4];
    uint64_t disk_journal_id[4];
    uint64_t disk_journal_position[4];
};

// A screenshot read back from a state file. `size` is the capacity of
// `pixels` in bytes on entry and the screenshot's size on return.
struct SaveStateScreenshot {
    uint32_t width;
    uint32_t height;
    uint32_t size;
    uint32_t* pixels;
};
