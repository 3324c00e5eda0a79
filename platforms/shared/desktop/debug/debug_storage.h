// What the CD-ROM and IDE viewers and the storage tools compute from the
// devices, without drawing: the CD position and disc shown and the IDE
// channels' selected devices; and the disk viewer's jump into the memory
// workspace. Nothing here changes a device or runs a port handler. The
// floppy's part is in debug_floppy.h.
#pragma once

#include <cstdint>

class AtapiCdRom;
class CdAudioPlayer;
class CdRomImage;
class CdRomMedia;
class IdeController;

// ---- CD-ROM ----------------------------------------------------------------
// The CD position from its parts: a playing or paused player's sector, else a
// present drive's head, else the image's last read, else 0. While the media
// are loading (`loading`) the image belongs to the loading thread and is not
// looked at.
uint32_t debug_cdrom_position_of(const CdAudioPlayer* player, const AtapiCdRom* drive, const CdRomImage* image,
                                 bool loading);
// The same for the running machine.
uint32_t debug_cdrom_position();
// The disc the viewers show from these media: their current image when no
// load is under way and it is ready; null otherwise.
const CdRomImage* debug_cdrom_ready_image(const CdRomMedia* media);
// "MM:SS:FF" of a sector count x (75 frames a second), into 16 bytes.
void debug_cdrom_msf_text(uint32_t x, char* out);
// The drive's place on the IDE channels (-1 none, 0-3) as "Primary Master", ...
const char* debug_cdrom_position_name(int position);
const char* debug_cdrom_audio_status_name(uint8_t status);
const char* debug_cdrom_player_state_name(int state);

// ---- Disk Viewer -----------------------------------------------------------
// Opens the memory workspace on a drive's image at a byte offset: the
// workspace opens, and its active view, when open, stops following and moves
// there (remembered in its history).
void debug_disk_viewer_open_in_memory(int drive, uint32_t offset);

// ---- IDE -------------------------------------------------------------------
// The position (0-3) a channel's drive-select bit picks.
int debug_ide_selected_position(const IdeController& ide, int channel);
// The channel is enabled and has a master or slave.
bool debug_ide_channel_has_device(const IdeController& ide, int channel);
// The BIOS needs LBA translation beyond 1024 cylinders.
bool debug_ide_needs_lba(uint32_t cylinders);
