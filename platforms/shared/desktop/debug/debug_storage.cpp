#include "debug/debug_storage.h"

#include <cstdio>
#include <cstring>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "devices/atapi_cdrom.h"
#include "debug/memory/debug_memory.h"
#include "devices/ide_controller.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"

uint32_t debug_cdrom_position_of(const CdAudioPlayer* player, const AtapiCdRom* drive, const CdRomImage* image,
                                 bool loading) {
    if (player != nullptr && (player->state == 1 || player->state == 2)) return player->current_lba;
    if (drive != nullptr && drive->present) return drive->head_lba;
    if (!loading && image != nullptr) return image->current_lba;
    return 0;
}

uint32_t debug_cdrom_position() {
    if (!emu_core) return 0;
    const CdRomMedia* media = emu_core->CdRomMediaView();
    const bool loading = emu_media_loading == 1;
    return debug_cdrom_position_of(emu_core->CdAudioView(), emu_core->CdRomDriveView(),
                                   media != nullptr && !loading ? media->current : nullptr, loading);
}

const CdRomImage* debug_cdrom_ready_image(const CdRomMedia* media) {
    if (media == nullptr || emu_media_loading == 1) return nullptr;
    const CdRomImage* image = media->current;
    return image != nullptr && image->ready ? image : nullptr;
}

void debug_cdrom_msf_text(uint32_t x, char* out) {
    std::snprintf(out, 16, "%02u:%02u:%02u", (x / 4500) % 256, (x / 75) % 60, x % 75);
}

const char* debug_cdrom_position_name(int position) {
    static const char* const kNames[] = {"None", "Primary Master", "Primary Slave", "Secondary Master",
                                         "Secondary Slave"};
    const int i = position < 0 ? 0 : position > 3 ? 4 : position + 1;
    return kNames[i];
}

const char* debug_cdrom_audio_status_name(uint8_t status) {
    switch (status) {
        case 0x11: return "PLAYING";
        case 0x12: return "PAUSED";
        case 0x13: return "COMPLETED";
        case 0x14: return "ERROR";
        case 0x15: return "NONE";
        default: return "INVALID";
    }
}

const char* debug_cdrom_player_state_name(int state) {
    static const char* const kNames[] = {"IDLE", "PLAYING", "PAUSED"};
    return state >= 0 && state <= 2 ? kNames[state] : "IDLE";
}

void debug_disk_viewer_open_in_memory(int drive, uint32_t offset) {
    config_debug.Memory = true;
    const int active = gui_debug_memory_current_view;
    if (active < 0 || active >= kMemoryViewCount) return;
    MemoryView& view = gui_debug_memory_views[active];
    if (!view.open) return;
    view.follow = false;
    view.follow_valid = false;
    MemoryAddress address;
    address.space = MemorySpace::kRegion;
    address.region_id = kSourceFloppyImage + (drive >= 1 ? 1 : 0);
    address.offset = offset;
    address.selector = 0;
    address.segment = kSegmentBySelector;
    view.SetAddress(address);
    view.GoTo(offset, true);
}

int debug_ide_selected_position(const IdeController& ide, int channel) {
    return channel * 2 + (ide.selected[channel] & 1);
}

bool debug_ide_channel_has_device(const IdeController& ide, int channel) {
    return (ide.channel_enable >> channel & 1) != 0 && ide.ChannelHasDevice(channel);
}

bool debug_ide_needs_lba(uint32_t cylinders) { return cylinders > 1024; }
