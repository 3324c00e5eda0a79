// The ATAPI drive's CD audio goes through the sound system's player: the
// drive decides what plays and when, the player pulls the disc's samples at
// the output rate and the mixer routes them through the drive's volumes.
#include "audio/cd_audio_player.h"
#include "audio/sound_system.h"
#include "cdrom/cdrom_image.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "machine/korvane_core_access.h"

namespace {

// Puts the drive's CdAudioControl calls onto the core's devices. The sound system and the player
// are looked up through CoreDevices on each call and not kept here, so either may be absent: the
// setters then do nothing and the getters answer 0.
class CoreCdAudio : public CdAudioControl {
public:
    explicit CoreCdAudio(KorvaneCore& core) : core_(core) {}

    void AdvanceTo(uint64_t time) override {
        if (CoreDevices(core_).sound) CoreDevices(core_).sound->AdvanceTo(time);
    }
    void SetCdGains(int32_t p0c0, int32_t p0c1, int32_t p1c0, int32_t p1c1) override {
        if (!CoreDevices(core_).sound) return;
        SoundSystem& s = *CoreDevices(core_).sound;
        s.cd_routing[0] = p0c0;
        s.cd_routing[1] = p0c1;
        s.cd_routing[2] = p1c0;
        s.cd_routing[3] = p1c1;
        // Runs after the four routing values are stored, so the mixer's gains are worked out from
        // the complete new set.
        s.UpdateMixerGains();
    }
    uint8_t GetState() const override {
        return CoreDevices(core_).cd_audio ? static_cast<uint8_t>(CoreDevices(core_).cd_audio->state) : 0;
    }
    void SetState(uint8_t state) override {
        if (CoreDevices(core_).cd_audio) CoreDevices(core_).cd_audio->state = state;
    }
    uint32_t GetCurrentLba() const override {
        return CoreDevices(core_).cd_audio ? CoreDevices(core_).cd_audio->current_lba : 0;
    }
    // Loads a whole play request but leaves `state` alone; the caller starts the player through
    // SetState. The old position's buffer and progress are cleared along with it, so playback
    // begins at `start` after `start_delay`.
    void Prepare(uint32_t start, uint32_t end, uint32_t start_delay) override {
        CdAudioPlayer* p = CoreDevices(core_).cd_audio;
        if (!p) return;
        AtapiCdRom* drive = CoreDevices(core_).CdRomDrive();
        p->image = drive ? drive->Image() : nullptr;
        p->start_lba = p->current_lba = start;
        p->end_lba = end;
        p->frame_index = 0;
        p->repeat = 0;
        p->repeat_delay = 0;
        p->delay_counter = start_delay;
        p->primed = 0;
        p->buffer_valid = 0;
        p->end_pending = 0;
    }
    // Leaves the image and the LBAs as they are, so GetCurrentLba still tells where playback
    // stood.
    void Stop() override {
        CdAudioPlayer* p = CoreDevices(core_).cd_audio;
        if (!p) return;
        p->state = 0;
        p->delay_counter = 0;
        p->buffer_valid = 0;
    }
    void TraceEvent(uint8_t kind, uint32_t a, uint32_t b) override {
        if (CoreDevices(core_).cd_audio) CoreDevices(core_).cd_audio->TraceEvent(kind, a, b);
    }

private:
    KorvaneCore& core_;
};

}  // namespace

// Can be called again: the control object is made once, while the drive's pointer and the player's
// image are set anew.
void KorvaneCore::WireCdAudio() {
    if (!cd_control) cd_control = new CoreCdAudio(*this);
    if (ide) ide->cdrom.player = cd_control;
    RebindCdAudio();
}

void KorvaneCore::RebindCdAudio() {
    if (!cd_audio) return;
    AtapiCdRom* drive = CoreDevices(*this).CdRomDrive();
    cd_audio->image = drive ? drive->Image() : nullptr;
    // A player left running without its disc would read a released image.
    if (!cd_audio->image) cd_audio->state = 0;
}
