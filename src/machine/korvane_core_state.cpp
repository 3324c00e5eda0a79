// Save states: the whole running machine as one byte sequence (configuration,
// media identity, clock, RAM, processor and every device in one fixed order),
// an optional screenshot and a 200-byte trailer. The order and the widths of
// the fields are the format; there are no per-block headers.
//
// A state is outside input. Loading first checks the trailer, the
// configuration and the media, then snapshots the running machine; when the
// body cannot be read the snapshot is loaded back, so a refused or broken
// state never leaves a half-loaded machine.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "audio/cd_audio_player.h"
#include "audio/sound_system.h"
#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/fw_cfg.h"
#include "devices/guest_port.h"
#include "devices/ide_controller.h"
#include "devices/keyboard.h"
#include "devices/joystick.h"
#include "devices/mouse.h"
#include "devices/ne2000.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "devices/keyboard_controller.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "drive/floppy_disk.h"
#include "drive/hard_disk_image.h"
#include "media/media.h"
#include "base/host_files.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "bus/memory_bus.h"
#include "machine/save_state.h"
#include "machine/save_state_codec.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

constexpr uint32_t kBaseClockHz = 28636360;

// Output stream buffer that writes a whole state into a vector kept as its
// backing store, or only counts the bytes when no vector is given (size
// queries). The vector only grows: bytes go in place at the count, so a
// vector reused from one state to the next is neither zero-filled nor
// touched page by page again. Written() is the state's length, not the
// vector's size.
class StateSink : public std::streambuf {
public:
    explicit StateSink(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    uint64_t Size() const { return count_; }
    const uint8_t* Data() const { return bytes_ ? bytes_->data() : nullptr; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        if (n <= 0) return 0;
        if (bytes_) {
            const size_t end = static_cast<size_t>(count_) + static_cast<size_t>(n);
            if (end > bytes_->size()) bytes_->resize(std::max(end, bytes_->size() + bytes_->size() / 2));
            std::memcpy(bytes_->data() + count_, data, static_cast<size_t>(n));
        }
        count_ += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out)) return pos_type(off_type(-1));
        return pos_type(static_cast<off_type>(count_));
    }

private:
    std::vector<uint8_t>* bytes_;
    uint64_t count_ = 0;
};

bool HasPci(const MachineConfig& c) {
    return c.model >= 0 && c.model < kMachineModelCount && (kMachineModels[c.model].slots & kSlotPci) != 0;
}

bool ConfigurationsMatch(const MachineConfig& a, const MachineConfig& b) {
    return a.model == b.model && a.cpu_kind == b.cpu_kind && a.ram_bytes == b.ram_bytes &&
           a.floppy_drives == b.floppy_drives && a.hard_disk_present == b.hard_disk_present &&
           a.fpu_present == b.fpu_present && a.sound_card == b.sound_card && a.sound_irq == b.sound_irq &&
           a.sound_dma == b.sound_dma && a.mpu401 == b.mpu401 && a.gus == b.gus && a.mouse == b.mouse &&
           a.cdrom_drive == b.cdrom_drive && a.cdrom_speed == b.cdrom_speed && a.video_card == b.video_card &&
           a.drive_timing == b.drive_timing && a.voodoo == b.voodoo && a.network_card == b.network_card &&
           a.network_port == b.network_port && a.network_irq == b.network_irq && a.com1_link == b.com1_link &&
           a.com2_link == b.com2_link;
}

void CopyText(char* dst, size_t capacity, const char* src) {
    std::memset(dst, 0, capacity);
    if (!src) return;
    size_t n = std::strlen(src);
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(dst, src, n);
}

// Reads the trailer at the end of a seekable stream. `size` gets the stream
// size; `full` tells a 200-byte trailer from an 8-byte one. Leaves the stream
// cleared and at its start.
void ReadTrailer(std::istream& in, uint64_t* size, SaveStateTrailer* t, bool* full) {
    *t = SaveStateTrailer{};
    *full = false;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.fail() ? -1 : static_cast<std::streamoff>(in.tellg());
    *size = end > 0 ? static_cast<uint64_t>(end) : 0;
    if (*size >= kStateTrailerSize) {
        in.seekg(static_cast<std::streamoff>(*size - kStateTrailerSize), std::ios::beg);
        SaveStateTrailer read{};
        in.read(reinterpret_cast<char*>(&read), sizeof read);
        read.media_name[sizeof read.media_name - 1] = 0;
        read.emulator_version[sizeof read.emulator_version - 1] = 0;
        if (in.gcount() == static_cast<std::streamsize>(sizeof read) && read.magic == kStateMagic) {
            *t = read;
            *full = true;
        }
    }
    if (!*full && *size >= kLegacyTrailerSize) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(*size - kLegacyTrailerSize), std::ios::beg);
        LegacyStateTrailer legacy{};
        in.read(reinterpret_cast<char*>(&legacy), sizeof legacy);
        if (in.gcount() == static_cast<std::streamsize>(sizeof legacy)) {
            t->magic = legacy.magic;
            t->version = legacy.version;
        }
    }
    in.clear();
    in.seekg(0, std::ios::beg);
}

// Compares dotted version texts ("0.0.5") part by part as numbers: below 0
// when a is older, above when newer. False when either isn't such a text
// (an empty field of an early state), which tells nothing either way.
bool CompareVersions(const char* a, const char* b, int* order) {
    auto parse = [](const char* text, uint64_t parts[4]) {
        int n = 0;
        const char* p = text;
        while (n < 4) {
            if (*p < '0' || *p > '9') return false;
            uint64_t v = 0;
            while (*p >= '0' && *p <= '9' && v < 1000000) v = v * 10 + uint64_t(*p++ - '0');
            parts[n++] = v;
            if (*p == 0) return true;
            if (*p != '.') return false;
            ++p;
        }
        return false;
    };
    uint64_t x[4] = {}, y[4] = {};
    if (!parse(a, x) || !parse(b, y)) return false;
    *order = 0;
    for (int i = 0; i < 4 && *order == 0; ++i) *order = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
    return true;
}

}  // namespace

bool SaveStateCodec::MachineComplete() const {
    const KorvaneCore& k = core_;
    return k.scheduler && k.memory && k.memory->ram_buffer && k.cpu && k.fpu && k.host_input && k.pic && k.pit &&
           k.dma && k.board && k.rtc && k.fw_cfg && k.keyboard && k.mouse && k.kbc && k.serial && k.parallel &&
           k.ne2000 && k.net_link && k.joystick && k.video && k.floppy && k.ide && k.guest_port && k.pci && k.cd_audio;
}

// Each block repairs and reschedules its own device when loading.
void SaveStateCodec::SerializeBody(StateStream& s, bool with_floppy_disks) {
    KorvaneCore& k = core_;
    k.scheduler->SerializeState(s);
    k.memory->SerializeState(s);
    k.cpu->SerializeState(s);
    k.sound->SerializeState(s);
    k.host_input->SerializeState(s);
    k.pic->SerializeState(s);
    k.pit->SerializeState(s);
    k.dma->SerializeState(s);
    k.board->SerializeState(s);
    k.rtc->SerializeState(s);
    k.fw_cfg->SerializeState(s);
    k.keyboard->SerializeState(s);
    k.mouse->SerializeState(s);
    if (!s.writing) {
        for (uint64_t* t : {&k.mouse->command_time, &k.mouse->next_byte_time, &k.mouse->sample_time})
            k.scheduler->ClampLoadedEvent(*t);
    }
    k.kbc->SerializeState(s);
    k.serial->SerializeState(s);
    k.parallel->SerializeState(s);
    k.joystick->SerializeState(s);
    if (!s.writing) {
        for (uint64_t& t : k.joystick->deadlines) k.scheduler->ClampLoadedEvent(t);
    }
    // An absent card writes nothing, so machines without it keep their bytes.
    k.ne2000->SerializeState(s);
    k.video->SerializeState(s);
    // A fitted Voodoo follows the card; machines without one keep their bytes.
    if (k.video->voodoo) {
        Voodoo& v = *k.video->voodoo;
        v.SerializeState(s);
        v.dac.SerializeState(s);
        v.tmu.SerializeState(s);
        if (!s.writing) {
            v.tmu.ClampLoadedState();
            v.ClampLoadedState();
        }
    }
    k.floppy->SerializeState(s, s.writing ? with_floppy_disks : true);
    k.ide->SerializeState(s);
    k.cd_audio->SerializeState(s);
    if (!s.writing) {
        k.cd_audio->AfterLoad();
        k.RebindCdAudio();
    }
    k.fpu->SerializeState(s);
    k.guest_port->SerializeState(s);
    if (HasPci(k.running_config)) k.pci->SerializeState(s);
}

void SaveStateCodec::SerializeConfiguration(StateStream& s, MachineConfig& c) {
    s.Value(c.model);
    s.Value(c.cpu_kind);
    s.Value(c.ram_bytes);
    s.Value(c.floppy_drives);
    s.Value(c.floppy_type_a);
    s.Value(c.floppy_type_b);
    s.Value(c.cpu_clock);
    s.Value(c.turbo);
    s.Value(c.hard_disk_present);
    s.Value(c.fpu_present);
    s.Value(c.sound_card);
    s.Value(c.sound_irq);
    s.Value(c.sound_dma);
    s.Value(c.mpu401);
    s.Value(c.gus);
    s.Value(c.mouse);
    s.Value(c.cdrom_drive);
    s.Value(c.cdrom_speed);
    s.Value(c.video_card);
    s.Value(c.drive_timing);
    s.Value(c.voodoo);
    s.Value(c.network_card);
    s.Value(c.network_port);
    s.Value(c.network_irq);
    s.Value(c.com1_link);
    s.Value(c.com2_link);
}

void SaveStateCodec::SerializeMediaIdentity(StateStream& s, MediaIdentity& m) {
    for (int d = 0; d < 2; ++d) {
        s.Value(m.floppy_present[d]);
        s.Value(m.floppy_crc[d]);
    }
    s.Value(m.media_present);
    s.Value(m.media_crc);
    for (int p = 0; p < 4; ++p) {
        s.Value(m.disk_present[p]);
        s.Value(m.disk_sectors[p]);
        s.Value(m.disk_journal_id[p]);
        s.Value(m.disk_journal_position[p]);
    }
}

void SaveStateCodec::FillMediaIdentity(MediaIdentity* m) const {
    *m = MediaIdentity{};
    for (int d = 0; d < 2; ++d) {
        const FloppyDisk& disk = core_.floppy->disks[d];
        m->floppy_present[d] = disk.present ? 1 : 0;
        m->floppy_crc[d] = disk.present ? disk.image_crc : 0;
    }
    m->media_present = core_.media && core_.media->loaded ? 1 : 0;
    m->media_crc = m->media_present ? core_.media->crc : 0;
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* img = core_.GetIdeDrive(p);
        if (!img || !img->IsOpen()) continue;
        m->disk_present[p] = 1;
        m->disk_sectors[p] = img->sector_count;
        m->disk_journal_id[p] = img->image_id;
        m->disk_journal_position[p] = img->current_position;
        // A folder disk on a kept layout that nothing has changed yet is the
        // earlier session's disk: its identity keeps the state loadable later.
        if (img->base_id != 0 && img->current_position == 0) {
            m->disk_journal_id[p] = img->base_id;
            m->disk_journal_position[p] = img->base_position;
        }
    }
}

bool SaveStateCodec::Save(std::ostream& out, uint64_t* size_out, bool with_screenshot, bool with_floppy_disks) {
    if (!core_.powered || !MachineComplete()) {
        Log::Print("ERROR [%s:%d] Machine is not powered on when trying to save state", __FILE__, __LINE__);
        return false;
    }
    StateStream s = StateStream::ForSave(&out);
    s.reuse = reuse_active_;
    MachineConfig config = core_.running_config;
    SerializeConfiguration(s, config);
    MediaIdentity identity{};
    FillMediaIdentity(&identity);
    SerializeMediaIdentity(s, identity);
    SerializeBody(s, with_floppy_disks);
    if (!out.good()) {
        Log::Print("ERROR [%s:%d] Failed to serialize save state", __FILE__, __LINE__);
        return false;
    }

    SaveStateTrailer t{};
    t.magic = kStateMagic;
    t.version = kStateVersion;
    t.time = static_cast<int64_t>(std::time(nullptr));
    t.media_crc = identity.media_crc;
    // The slot lists name a state by the media it was saved with.
    if (identity.media_present) CopyText(t.media_name, sizeof t.media_name, core_.media->file_name.c_str());
    CopyText(t.emulator_version, sizeof t.emulator_version, kStateEmulatorVersion);

    // The screenshot is the top-left width x height pixels of the frame buffer,
    // which never holds more than 1280 x 1024: a larger or empty output size
    // stores no screenshot rather than reading past the buffer.
    if (with_screenshot && core_.frame_buffer && core_.video) {
        const uint32_t w = core_.video->frame_width;
        const uint32_t h = core_.video->frame_height;
        if (w > 0 && h > 0 && w <= kStateScreenshotMaxWidth && h <= kStateScreenshotMaxHeight) {
            t.screenshot_width = static_cast<uint16_t>(w);
            t.screenshot_height = static_cast<uint16_t>(h);
            t.screenshot_size = w * h * 4;
            out.write(reinterpret_cast<const char*>(core_.frame_buffer),
                      static_cast<std::streamsize>(t.screenshot_size));
        }
    }

    const std::streamoff pos = out.good() ? static_cast<std::streamoff>(out.tellp()) : -1;
    if (pos < 0) {
        Log::Print("ERROR [%s:%d] Failed to calculate save state size", __FILE__, __LINE__);
        return false;
    }
    const uint64_t total = static_cast<uint64_t>(pos) + kStateTrailerSize;
    t.total_size = static_cast<uint32_t>(total);
    if (size_out) *size_out = total;
    out.write(reinterpret_cast<const char*>(&t), sizeof t);
    if (!out.good()) {
        Log::Print("ERROR [%s:%d] Failed to write save state header", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool SaveStateCodec::SaveToFile(const char* path, int slot) {
    if (!core_.powered) {
        Log::Print("ERROR [%s:%d] Machine is not powered on when trying to save state", __FILE__, __LINE__);
        return false;
    }
    const std::string name = core_.GetStateFilePath(path, slot);
    std::vector<uint8_t> bytes;
    bytes.reserve(core_.memory->ram_buffer_size + (8u << 20));
    StateSink sink(&bytes);
    std::ostream buffer(&sink);
    uint64_t size = 0;
    if (!Save(buffer, &size, true, true)) {
        Log::Print("ERROR [%s:%d] Failed to save state to file: %s", __FILE__, __LINE__, name.c_str());
        return false;
    }
    // Written under a temporary name and moved into place: a failed save never
    // leaves a half-written state or costs the one that was there.
    // Listed while it is written: a kill mid-save leaves a temporary as large
    // as the state, which the next start removes.
    if (name.empty() || !WriteFileAtomic(name, bytes.data(), static_cast<size_t>(sink.Size()), true)) {
        Log::Print("ERROR [%s:%d] Failed to write save state file: %s", __FILE__, __LINE__, name.c_str());
        return false;
    }
    Log::Print("Saved state to %s", name.c_str());
    return true;
}

bool SaveStateCodec::SaveToBuffer(uint8_t* buffer, uint64_t* size) {
    if (!core_.powered) {
        Log::Print("ERROR [%s:%d] Machine is not powered on when trying to save state", __FILE__, __LINE__);
        return false;
    }
    if (!size) return false;
    if (!buffer) {
        StateSink sink(nullptr);
        std::ostream counter(&sink);
        uint64_t total = 0;
        if (!Save(counter, &total, false, false)) {
            Log::Print("ERROR [%s:%d] Failed to save state to stream to calculate size", __FILE__, __LINE__);
            return false;
        }
        *size = total;
        return true;
    }
    MemoryWriteBuf buf(buffer, static_cast<size_t>(*size));
    std::ostream out(&buf);
    uint64_t total = 0;
    if (!Save(out, &total, false, false)) {
        Log::Print("ERROR [%s:%d] Failed to save state to buffer", __FILE__, __LINE__);
        return false;
    }
    if (!out.good()) {
        Log::Print("ERROR [%s:%d] Failed to save state to buffer: output buffer is too small", __FILE__, __LINE__);
        return false;
    }
    *size = buf.Written();
    return true;
}

// Reads blocks 1 to the end from the stream's start: the configuration (of
// which only turbo is taken), the media identity (checked before), then the
// device blocks. True when every byte was there.
bool SaveStateCodec::LoadBody(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::beg);
    StateStream s = StateStream::ForLoad(&in);
    s.reuse = reuse_active_;
    MachineConfig config = core_.running_config;
    SerializeConfiguration(s, config);
    MediaIdentity identity{};
    SerializeMediaIdentity(s, identity);
    if (s.Failed()) return false;
    core_.running_config.turbo = config.turbo ? 1 : 0;
    core_.pending_config.turbo = core_.running_config.turbo;
    core_.ApplyClockRate();
    SerializeBody(s, true);
    return !s.Failed();
}

bool SaveStateCodec::Load(std::istream& in, bool rollback) {
    core_.error_text[0] = 0;
    if (!core_.powered || !MachineComplete())
        return core_.SetError("Machine is not powered on when trying to load state");

    uint64_t stream_size = 0;
    SaveStateTrailer t{};
    bool full = false;
    ReadTrailer(in, &stream_size, &t, &full);
    if (t.magic != kStateMagic) return core_.SetError("Not a save state file");
    // A newer program may store what this one can't read even in a format
    // of the same number: its states are refused by name. Older ones load
    // as far as their format allows.
    int order = 0;
    if (full && CompareVersions(t.emulator_version, kStateEmulatorVersion, &order) && order > 0)
        return core_.SetError("Save state is from Korvane %s, newer than this one (%s)", t.emulator_version,
                              kStateEmulatorVersion);
    if (t.version != kStateVersion) return core_.SetError("Invalid save state version: %u", t.version);
    if (full) {
        if (t.total_size != stream_size) return core_.SetError("Invalid save state size: %u", t.total_size);
    }

    // Configuration and media checks, before anything of the machine changes.
    StateStream s = StateStream::ForLoad(&in);
    MachineConfig config = core_.running_config;
    SerializeConfiguration(s, config);
    MediaIdentity identity{};
    SerializeMediaIdentity(s, identity);
    if (s.Failed()) return core_.SetError("Failed to unserialize save state");
    core_.NormalizeConfiguration(&config);
    if (!ConfigurationsMatch(config, core_.running_config))
        return core_.SetError("Save state is for another machine configuration");
    MediaIdentity now{};
    FillMediaIdentity(&now);
    for (int p = 0; p < 4; ++p) {
        const bool was = identity.disk_present[p] != 0;
        if (was != (now.disk_present[p] != 0) || (was && identity.disk_sectors[p] != now.disk_sectors[p]))
            return core_.SetError("Save state is for another hard disk in slot %d", p);
    }
    for (int d = 0; d < 2; ++d) {
        if (identity.floppy_present[d] && now.floppy_present[d] && identity.floppy_crc[d] != now.floppy_crc[d])
            return core_.SetError("Save state is for another disk in floppy drive %d", d + 1);
    }
    if (identity.media_present && now.media_present && identity.media_crc != now.media_crc)
        return core_.SetError("Save state is for another CD-ROM disc");

    // Snapshot, so that a body that cannot be read puts the machine back.
    // The snapshot's buffer is kept from one load to the next (rewind loads
    // every frame while it plays back).
    StateSink snapshot_sink(rollback ? &rollback_ : nullptr);
    std::ostream snapshot_out(&snapshot_sink);
    uint64_t snapshot_size = 0;
    StateReuse* const reuse = reuse_active_;
    reuse_active_ = nullptr;  // the snapshot is a whole state of its own
    const bool snapshot_ok = !rollback || Save(snapshot_out, &snapshot_size, false, true);
    reuse_active_ = reuse;
    if (!snapshot_ok) return core_.SetError("Failed to unserialize save state");
    const MachineConfig running_before = core_.running_config;
    const MachineConfig pending_before = core_.pending_config;

    // A state of another layout (one saved before a block was added) ends its
    // body elsewhere than its trailer says.
    bool body_ok = LoadBody(in);
    const uint64_t body_end =
        full ? stream_size - kStateTrailerSize - t.screenshot_size : stream_size - kLegacyTrailerSize;
    if (body_ok && static_cast<uint64_t>(in.tellg()) != body_end) body_ok = false;
    if (!body_ok && !rollback) {
        core_.running_config = running_before;
        core_.pending_config = pending_before;
        return core_.SetError("Failed to unserialize save state");
    }
    if (!body_ok) {
        MemoryReadBuf snapshot_buf(rollback_.data(), static_cast<size_t>(snapshot_sink.Size()));
        std::istream snapshot_in(&snapshot_buf);
        core_.running_config = running_before;
        core_.pending_config = pending_before;
        if (!LoadBody(snapshot_in))
            Log::Print("ERROR [%s:%d] Failed to restore the machine after a failed load", __FILE__, __LINE__);
        // The snapshot's body set the clock rate before restoring the clock's
        // remainders; setting it again here would clear them.
        core_.running_config = running_before;
        core_.pending_config = pending_before;
        return core_.SetError("Failed to unserialize save state");
    }

    core_.disks_not_restored = 0;
    for (int p = 0; p < 4; ++p) {
        if (!identity.disk_present[p]) continue;
        HardDiskImage* img = core_.GetIdeDrive(p);
        if (!img || !img->RestoreState(identity.disk_journal_id[p], identity.disk_journal_position[p])) {
            core_.disks_not_restored |= 1u << p;
            core_.drives.MarkFolderDiskDiverged(p);
        }
    }

    core_.ApplyTimingModel();
    if (core_.trace) core_.trace->Push(4, core_.scheduler->now, 0);  // the trace marks where a state was loaded
    return true;
}

bool SaveStateCodec::LoadFromFile(const char* path, int slot) {
    core_.error_text[0] = 0;
    const std::string name = core_.GetStateFilePath(path, slot);
    if (name.empty() || !PathExists(name.c_str()) || IsDirectory(name.c_str()))
        return core_.SetError("Save state file doesn't exist: %s", name.c_str());
    // A state's size is a 32-bit field. An empty or unreadable file leaves no
    // bytes, which the trailer check then refuses.
    std::vector<uint8_t> bytes;
    ReadFileBytes(name.c_str(), 0xFFFFFFFFull, bytes);
    MemoryReadBuf buf(bytes.data(), bytes.size());
    std::istream in(&buf);
    if (!Load(in)) {
        Log::Print("ERROR [%s:%d] Failed to load state from %s", __FILE__, __LINE__, name.c_str());
        return false;
    }
    Log::Print("Loaded state from %s", name.c_str());
    return true;
}

bool SaveStateCodec::LoadFromBuffer(const uint8_t* buffer, uint64_t size, bool rollback) {
    core_.error_text[0] = 0;
    if (!core_.powered) return core_.SetError("Machine is not powered on when trying to load state");
    if (!buffer || size == 0) return core_.SetError("Invalid load state buffer");
    MemoryReadBuf buf(buffer, static_cast<size_t>(size));
    std::istream in(&buf);
    return Load(in, rollback);
}

bool SaveStateCodec::SaveToReusedBuffer(uint8_t* buffer, uint64_t* size) {
    if (!buffer || !core_.memory) return SaveToBuffer(buffer, size);
    MemoryBus& bus = *core_.memory;
    bus.SetDirtyTracking(true, MemoryBus::kDirtyRunAhead);
    if (buffer != reuse_buffer_) reuse_.valid = false;
    reuse_.user = MemoryBus::kDirtyRunAhead;
    reuse_active_ = &reuse_;
    const bool ok = SaveToBuffer(buffer, size);
    reuse_active_ = nullptr;
    reuse_buffer_ = buffer;
    // The buffer now holds all of RAM: marks start again from here.
    reuse_.valid = ok;
    if (ok) bus.ClearDirtyMarks(MemoryBus::kDirtyRunAhead);
    return ok;
}

bool SaveStateCodec::LoadFromReusedBuffer(const uint8_t* buffer, uint64_t size) {
    if (!core_.memory) return LoadFromBuffer(buffer, size, false);
    if (buffer != reuse_buffer_) reuse_.valid = false;
    reuse_.user = MemoryBus::kDirtyRunAhead;
    reuse_active_ = &reuse_;
    const bool ok = LoadFromBuffer(buffer, size, false);
    reuse_active_ = nullptr;
    // After a load RAM is the buffer's again; a failed one left it unknown.
    reuse_.valid = ok;
    if (ok) core_.memory->ClearDirtyMarks(MemoryBus::kDirtyRunAhead);
    return ok;
}

void SaveStateCodec::ForgetReusedBuffer() {
    reuse_.valid = false;
    reuse_buffer_ = nullptr;
    if (core_.memory) core_.memory->SetDirtyTracking(false, MemoryBus::kDirtyRunAhead);
}

namespace {
// Reads a state file's trailer; false when the file cannot be read.
bool ReadFileTrailer(const std::string& name, uint64_t* size, SaveStateTrailer* t, bool* ok) {
    *ok = false;
    int64_t mtime = 0;
    if (!GetFileInfo(name.c_str(), *size, mtime)) return false;
    FILE* f = open_file_utf8(name.c_str(), "rb");
    if (!f) return false;
    if (*size >= kStateTrailerSize && std::fseek(f, -static_cast<long>(kStateTrailerSize), SEEK_END) == 0 &&
        std::fread(t, 1, sizeof *t, f) == sizeof *t) {
        t->media_name[sizeof t->media_name - 1] = 0;
        t->emulator_version[sizeof t->emulator_version - 1] = 0;
        *ok = t->magic == kStateMagic;
    }
    std::fclose(f);
    return true;
}
}  // namespace

bool SaveStateCodec::ReadHeader(int slot, const char* path, SaveStateTrailer* out) const {
    if (!out) return false;
    const std::string name = core_.GetStateFilePath(path, slot);
    uint64_t size = 0;
    SaveStateTrailer t{};
    bool ok = false;
    if (!ReadFileTrailer(name, &size, &t, &ok)) return false;
    if (!ok) {
        Log::Print("ERROR [%s:%d] Invalid save state header in %s", __FILE__, __LINE__, name.c_str());
        return false;
    }
    if (t.total_size != size) {
        Log::Print("ERROR [%s:%d] Invalid save state size: %u", __FILE__, __LINE__, t.total_size);
        return false;
    }
    *out = t;
    return true;
}

bool SaveStateCodec::ReadScreenshot(int slot, const char* path, SaveStateScreenshot* shot) const {
    if (!shot || !shot->pixels || shot->size == 0) {
        Log::Print("ERROR [%s:%d] Invalid save state screenshot buffer", __FILE__, __LINE__);
        return false;
    }
    const std::string name = core_.GetStateFilePath(path, slot);
    uint64_t size = 0;
    SaveStateTrailer t{};
    bool ok = false;
    if (!ReadFileTrailer(name, &size, &t, &ok)) {
        Log::Print("ERROR [%s:%d] Save state file doesn't exist: %s", __FILE__, __LINE__, name.c_str());
        return false;
    }
    if (!ok || t.total_size != size) {
        Log::Print("ERROR [%s:%d] Invalid save state header", __FILE__, __LINE__);
        return false;
    }
    if (t.screenshot_size == 0) return false;
    const uint32_t w = t.screenshot_width, h = t.screenshot_height;
    if (w == 0 || h == 0 || w > kStateScreenshotMaxWidth || h > kStateScreenshotMaxHeight ||
        static_cast<uint64_t>(w) * h * 4 != t.screenshot_size) {
        Log::Print("ERROR [%s:%d] Invalid screenshot dimensions %ux%u for %u bytes", __FILE__, __LINE__, w, h,
                   t.screenshot_size);
        return false;
    }
    if (shot->size < t.screenshot_size) {
        Log::Print("ERROR [%s:%d] Invalid screenshot buffer size %u < %u", __FILE__, __LINE__, shot->size,
                   t.screenshot_size);
        return false;
    }
    if (size < static_cast<uint64_t>(t.screenshot_size) + kStateTrailerSize) {
        Log::Print("ERROR [%s:%d] Invalid screenshot offset", __FILE__, __LINE__);
        return false;
    }
    shot->width = w;
    shot->height = h;
    shot->size = t.screenshot_size;
    FILE* f = open_file_utf8(name.c_str(), "rb");
    if (!f) return false;
    const long offset = static_cast<long>(size - kStateTrailerSize - t.screenshot_size);
    const bool read =
        std::fseek(f, offset, SEEK_SET) == 0 && std::fread(shot->pixels, 1, t.screenshot_size, f) == t.screenshot_size;
    std::fclose(f);
    return read;
}

std::string KorvaneCore::StateFilePathFor(const char* path, int slot, const std::string& media_path) {
    if (slot < 0 && path && path[0]) return path;
    std::string name = media_path;
    if (slot >= 0 && path && path[0]) {
        size_t cut = name.find_last_of("/\\");
        std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
        name = path;
        const char last = name.back();
        if (last != '/' && last != '\\') name += '/';
        name += file;
    }
    const size_t sep = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) name = name.substr(0, dot) + ".state";
    if (slot >= 0) name += std::to_string(slot);
    return name;
}

std::string KorvaneCore::GetStateFilePath(const char* path, int slot) const {
    // Named after the loaded medium's file, when there is one.
    const std::string media_path = media && media->loaded ? media->path : std::string();
    return StateFilePathFor(path, slot, media_path);
}
