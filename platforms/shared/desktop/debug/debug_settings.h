// The debug settings file (.krvxdebug): the debugger state that belongs to
// one game or disk (breakpoints, interrupt and IRQ breaks, disassembler
// bookmarks, the memory workspace and the symbols added by hand), kept in
// one small little-endian file that is written and read whole. Main thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads a file held in memory; every read is all or nothing.
struct DebugByteReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    bool Read(void* out, size_t n);
    bool U8(uint8_t* v) { return Read(v, 1); }
    bool U16(uint16_t* v);
    bool U32(uint32_t* v);
    bool AtEnd() const { return pos >= size; }
};

void debug_put_bytes(std::vector<uint8_t>& out, const void* data, size_t n);
void debug_put_u8(std::vector<uint8_t>& out, uint8_t v);
void debug_put_u16(std::vector<uint8_t>& out, uint16_t v);
void debug_put_u32(std::vector<uint8_t>& out, uint32_t v);
void debug_put_u64(std::vector<uint8_t>& out, uint64_t v);

// A record count: at most 65,536, and no more records of `record_size`
// bytes than the rest of the file can hold.
bool gui_debug_read_count(DebugByteReader& in, uint32_t* count, size_t record_size);
// An 8-bit length, then that many bytes.
bool gui_debug_read_string8(DebugByteReader& in, std::string* text);

constexpr uint32_t kDebugSettingsMaxCount = 0x10000;

// The whole file as bytes, and the file from bytes; loading applies
// nothing of the breakpoints, masks and bookmarks unless the whole file is
// valid.
std::vector<uint8_t> gui_debug_settings_bytes();
bool gui_debug_apply_settings_bytes(const uint8_t* data, size_t size);

// Writes through a temporary file moved into place, so a failed save never
// leaves half a file.
bool gui_debug_save_settings_file(const char* path);
bool gui_debug_load_settings_file(const char* path);

// `<settings>/Debug/<media name>[_CRC].krvxdebug`; empty without a machine
// or without anything loaded to name it after.
std::string gui_debug_settings_file_path();
// With [Debug] AutoDebugSettings on: save before the media changes, load
// after new media has been loaded.
void gui_debug_auto_save_settings();
void gui_debug_auto_load_settings();

// The file dialogs' results (memory dumps, settings files, the listing of
// the decoded code), with their notifications.
enum class DebugFileResult {
    kExportMemory,
    kImportMemory,
    kSaveSettings,
    kLoadSettings,
    kSaveDisassembly,      // the whole decoded code
    kSaveDisassemblyView,  // the rows of the current view
};
void gui_debug_settings_dialog_result(DebugFileResult what, const std::string& path);
void gui_show_save_debug_settings_dialog();
void gui_show_load_debug_settings_dialog();
