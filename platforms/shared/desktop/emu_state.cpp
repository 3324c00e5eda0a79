// Save folders, media names and the five save-state slots.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "emu.h"
#include "host_files.h"
#include "korvane_core.h"
#include "log.h"
#include "machine_model.h"
#include "string_util.h"

// Entry n - 1 belongs to slot n, since slots count from 1 everywhere else. Each entry owns its
// pixels, a malloc block that emu_update_save_slot_infos frees.
SlotInfo emu_slot_infos[kEmuSlotCount];
// Goes up on each refresh of the slot infos, so a holder of data made from the pixels can tell
// that they were replaced.
uint32_t emu_slot_generation = 0;

namespace {

bool EndsInSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

std::string WithSeparator(const std::string& s) { return EndsInSeparator(s) ? s : s + "/"; }

// An empty prefix matches nothing. Otherwise a config_temp_path that is not set yet would make
// every medium look temporary.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.size() >= prefix.size() &&
         ToLowerAscii(text.substr(0, prefix.size())) == ToLowerAscii(prefix);
}

// Accepts a leading slash or backslash, or a letter and a colon as in "c:x". The size test keeps
// name[1] in range.
bool IsAbsoluteName(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  return name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

}  // namespace

// Option 1 puts only kind 1 beside its medium, and not when that medium lies under the temporary
// folder, whose content gets deleted. The other cases get a subfolder of the base: kind 1 under
// "/data" gives "/data/Disks", and a kind outside 0 to 3 falls back to "Games".
std::string emu_get_save_files_folder(int kind, const char* medium_path) {
  static const char* const kSub[] = {"Games", "Disks", "CMOS", "Key Maps"};
  if (config_emulator.SaveFilesDirOption == 1 && kind == 1 && medium_path && medium_path[0] &&
      !StartsWithNoCase(medium_path, config_temp_path))
    return ParentPath(medium_path);
  std::string base = config_emulator.SaveFilesDirOption == 2 ? config_emulator.SaveFilesPath
                                                             : std::string(config_default_save_files_path);
  base = WithSeparator(base);
  return base + kSub[(kind >= 0 && kind <= 3) ? kind : 0];
}

// An empty result stands for "beside the medium"; emu_state_file_path works out that folder
// itself.
std::string emu_get_save_states_folder() {
  if (config_emulator.SaveStatesDirOption == 1) return std::string();
  if (config_emulator.SaveStatesDirOption == 2) return config_emulator.SaveStatesPath;
  return config_default_save_states_path;
}

// The first floppy drive with a path wins, then the hard disk, so the name of the state files can
// change when a floppy goes in.
std::string emu_get_media_file_name() {
  for (int d = 0; d < 2; ++d)
    if (emu_floppy_path(d)[0]) return emu_floppy_path(d);
  return emu_harddisk_title_name();
}

// Without its trailing separators a medium that is a folder gives its parent, not itself.
std::string emu_get_media_folder() {
  std::string name = emu_get_media_file_name();
  if (name.empty()) return std::string();
  return ParentPath(StripTrailingSeparators(name));
}

// "/disks/boot.img" gives "boot"; no medium gives an empty string.
std::string emu_get_capture_name(bool for_state_files) {
  (void)for_state_files;
  std::string name = emu_get_media_file_name();
  if (name.empty()) return std::string();
  return StripExtension(FileNameOf(StripTrailingSeparators(name)));
}

// With "/disks/boot.img" loaded, slot 3 becomes "boot.state3", and with no medium "PC.state3". On
// failure out is left empty.
bool emu_state_file_path(int slot, std::string& out) {
  out.clear();
  std::string base = emu_get_capture_name(true);
  std::string name = FormatString("%s.state%d", base.empty() ? "PC" : base.c_str(), slot);
  std::string folder;
  if (config_emulator.SaveStatesDirOption == 1) {
    folder = emu_get_media_folder();
    if (folder.empty()) folder = config_default_save_states_path;
  } else if (config_emulator.SaveStatesDirOption == 2) {
    folder = config_emulator.SaveStatesPath;
  } else {
    folder = config_default_save_states_path;
  }
  std::string path = IsAbsoluteName(name) ? name : WithSeparator(folder) + name;
  // A path that leaves no room for the terminator in a kConfigPathSize buffer is refused rather
  // than cut, as a cut name could hit another file.
  if (path.size() > (size_t)kConfigPathSize - 1) return false;
  out = path;
  return true;
}

// The file is the machine state (none yet), the frame as 32-bit 0x00RRGGBB
// pixels at the screen size, then the trailer. It is written under a
// temporary name and moved over the old slot only when complete, so a
// failed save never costs the state that was there.
bool emu_write_state_file(const std::string& path) {
  if (!emu_core || !emu_core->powered || !emu_frame_buffer) return false;
  EmuVideoInfo info;
  emu_get_video_info(info);
  uint32_t pixels = (uint32_t)info.screen_width * (uint32_t)info.screen_height;
  // One buffer holds the pixels and the trailer, so a single atomic write covers both. A 640 x 480
  // screen needs 1228800 bytes plus the trailer.
  std::vector<uint8_t> bytes(pixels * 4 + sizeof(SaveStateTrailer));
  std::memcpy(bytes.data(), emu_frame_buffer, pixels * 4);
  SaveStateTrailer t;
  t.magic = kSaveStateMagic;
  t.version = kSaveStateVersion;
  t.timestamp = (int64_t)std::time(nullptr);
  t.screenshot_width = (uint32_t)info.screen_width;
  t.screenshot_height = (uint32_t)info.screen_height;
  t.screenshot_bytes = pixels * 4;
  // Readers take this as the offset of the screenshot, so with 0 the pixels start the file.
  t.state_bytes = 0;
  int model = emu_core->running_config.model;
  if (model >= 0 && model < kMachineModelCount) CopyBounded(t.model_id, kMachineModels[model].id, sizeof t.model_id);
  CopyBounded(t.media_name, FileNameOf(emu_get_media_file_name()).c_str(), sizeof t.media_name);
  std::memcpy(bytes.data() + pixels * 4, &t, sizeof t);
  if (!WriteFileAtomic(path, bytes.data(), bytes.size())) {
    Log::Print("Failed to save state to file: %s", path.c_str());
    return false;
  }
  Log::Print("Saved state to %s", path.c_str());
  return true;
}

// Finds the trailer by its distance from the end, so the size of what precedes it need not be
// known. On failure the caller gets a default trailer, not stale data.
bool emu_read_state_trailer(const std::string& path, SaveStateTrailer& trailer) {
  trailer = SaveStateTrailer();
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!GetFileInfo(path, size, mtime) || size < sizeof(SaveStateTrailer)) return false;
  FILE* f = open_file_utf8(path, "rb");
  if (!f) return false;
  SaveStateTrailer t;
  bool ok = std::fseek(f, -(long)sizeof t, SEEK_END) == 0 && std::fread(&t, 1, sizeof t, f) == sizeof t;
  std::fclose(f);
  if (!ok || t.magic != kSaveStateMagic || t.version != kSaveStateVersion) return false;
  // Sizes come from the file: they must add up to what is there.
  uint64_t expect = (uint64_t)t.state_bytes + t.screenshot_bytes + sizeof t;
  // The casts do the sums in 64 bits. For 640 x 480, screenshot_bytes must be 1228800.
  if (expect != size || (uint64_t)t.screenshot_width * t.screenshot_height * 4 != t.screenshot_bytes) return false;
  // The names come from the file and may fill their arrays, so they are terminated before use as C
  // strings.
  t.model_id[sizeof t.model_id - 1] = 0;
  t.media_name[sizeof t.media_name - 1] = 0;
  trailer = t;
  return true;
}

// Refreshes the slot infos even when the write failed, but returns the result of the write.
bool emu_save_state_slot(int slot) {
  if (emu_media_loading != 0 || !emu_core || !emu_core->powered || slot < 1 || slot > kEmuSlotCount) return false;
  std::string path;
  if (!emu_state_file_path(slot, path)) return false;
  create_directories(ParentPath(path));
  bool ok = emu_write_state_file(path);
  emu_update_save_slot_infos();
  return ok;
}

// Drops all entries first, so with the machine off or media still loading the slots are simply
// empty. Pointers to old pixels are invalid after this call.
void emu_update_save_slot_infos() {
  ++emu_slot_generation;
  for (SlotInfo& s : emu_slot_infos) {
    std::free(s.pixels);
    s = SlotInfo();
  }
  if (emu_media_loading != 0 || !emu_core || !emu_core->powered) return;
  for (int n = 1; n <= kEmuSlotCount; ++n) {
    std::string path;
    SlotInfo& s = emu_slot_infos[n - 1];
    if (!emu_state_file_path(n, path) || !emu_read_state_trailer(path, s.trailer)) continue;
    if (s.trailer.screenshot_bytes == 0) continue;
    s.pixels = static_cast<uint32_t*>(std::malloc(s.trailer.screenshot_bytes));
    if (!s.pixels) continue;
    FILE* f = open_file_utf8(path, "rb");
    bool ok = f && std::fseek(f, (long)s.trailer.state_bytes, SEEK_SET) == 0 &&
              std::fread(s.pixels, 1, s.trailer.screenshot_bytes, f) == s.trailer.screenshot_bytes;
    if (f) std::fclose(f);
    if (!ok) {
      std::free(s.pixels);
      s.pixels = nullptr;
      continue;
    }
    // Set only once the pixels are complete. An entry whose screenshot failed keeps its trailer
    // but has null pixels.
    s.width = s.trailer.screenshot_width;
    s.height = s.trailer.screenshot_height;
    s.byte_size = s.trailer.screenshot_bytes;
  }
}
