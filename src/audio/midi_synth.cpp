/*
 * Turns the MIDI messages that the router has queued for one frame into 44,100 Hz stereo samples,
 * through FluidSynth or through an MT-32 backend. MidiSynth chooses by target, passes the router's
 * entries and data area to that synth, and empties the queue after the render. SoundFontSynth
 * renders in pieces between messages, while Mt32Synth stamps messages with times on the backend's
 * clock, renders the whole frame at once and resamples it. Loading, closing or switching the
 * active synth ends in MidiSynth::Reset, which reads the ready flags, so those are updated first.
 */
#include "audio/midi_synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/sound_banks.h"
#include "base/host_files.h"
#include "base/log.h"

namespace {

// The library and the sixty-odd libraries it needs are loaded at the first
// SoundFont, not with the program: most runs never play one, and loading
// them all took about half of the program's start before main.
#define KORVANE_FLUID_FUNCTIONS(X)        \
    X(new_fluid_settings)                 \
    X(delete_fluid_settings)              \
    X(fluid_settings_setnum)              \
    X(fluid_settings_setint)              \
    X(new_fluid_synth)                    \
    X(delete_fluid_synth)                 \
    X(new_fluid_defsfloader)              \
    X(fluid_sfloader_set_callbacks)       \
    X(fluid_synth_add_sfloader)           \
    X(fluid_synth_sfload)                 \
    X(fluid_synth_system_reset)           \
    X(fluid_synth_get_active_voice_count) \
    X(fluid_synth_get_polyphony)          \
    X(fluid_synth_sysex)                  \
    X(fluid_synth_noteoff)                \
    X(fluid_synth_noteon)                 \
    X(fluid_synth_key_pressure)           \
    X(fluid_synth_cc)                     \
    X(fluid_synth_program_change)         \
    X(fluid_synth_channel_pressure)       \
    X(fluid_synth_pitch_bend)             \
    X(fluid_synth_write_s16)              \
    X(fluid_set_log_function)

// One pointer per listed function, typed by decltype from the library's own header. The header is
// needed to compile, but the program has no link-time dependency on these names. A function is
// added in the list macro alone; member and lookup both follow from it.
struct FluidLibrary {
#define KORVANE_FLUID_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_FLUID_FUNCTIONS(KORVANE_FLUID_MEMBER)
#undef KORVANE_FLUID_MEMBER
};

// The loaded library, or nullptr (said once in the log) when it or one of
// its functions is missing.
const FluidLibrary* Fluid() {
    // A function-local static runs its initialiser once, even when threads race to it. A failure
    // is kept as well: after a nullptr, later calls return nullptr without trying the load again.
    static const FluidLibrary* library = []() -> const FluidLibrary* {
        // RTLD_NOW resolves the library's symbols here, so an unresolved one fails this call and
        // not a later one in the middle of playing. The handle is not closed on success, which
        // keeps the pointers valid until the program ends.
        void* handle = dlopen(KORVANE_FLUIDSYNTH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            Log::Print("ERROR [%s:%d] SoundFont synth: cannot load %s: %s", __FILE__, __LINE__,
                       KORVANE_FLUIDSYNTH_LIBRARY, dlerror());
            return nullptr;
        }
        static FluidLibrary f;
        // The lookup goes on after a missing function, so the log names each one that is absent.
        // One gap is enough to refuse the library, which is why callers need not test single
        // pointers.
        bool complete = true;
#define KORVANE_FLUID_LOOKUP(name)                                                                               \
    f.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                          \
    if (!f.name) {                                                                                               \
        Log::Print("ERROR [%s:%d] SoundFont synth: %s lacks %s", __FILE__, __LINE__, KORVANE_FLUIDSYNTH_LIBRARY, \
                   #name);                                                                                       \
        complete = false;                                                                                        \
    }
        KORVANE_FLUID_FUNCTIONS(KORVANE_FLUID_LOOKUP)
#undef KORVANE_FLUID_LOOKUP
        return complete ? &f : nullptr;
    }();
    return library;
}

// The SoundFont goes through our own file access, so the library sees the
// same paths (UTF-8) and the same failures as every other file we read.
void* LoaderOpen(const char* path) {
    // The stream belongs to the library from here on and is deleted in LoaderClose. A nullptr
    // tells the library that the open failed.
    FileStream* f = OpenFileStream(path, false);
    return f;
}

// A short read counts as a failure, since the callback has no way to report how many bytes
// arrived.
int LoaderRead(void* buffer, fluid_long_long_t count, void* handle) {
    auto* f = static_cast<FileStream*>(handle);
    if (count < 0 || (!buffer && count != 0)) return FLUID_FAILED;
    if (count == 0) return FLUID_OK;
    return f->ReadExact(buffer, int64_t(count)) ? FLUID_OK : FLUID_FAILED;
}

int LoaderSeek(void* handle, fluid_long_long_t offset, int origin) {
    auto* f = static_cast<FileStream*>(handle);
    // Works out an absolute position first, because the range check below needs one. With a size
    // of 1000, SEEK_END and -10 give 990; SEEK_SET keeps the offset as it is. The position just
    // past the last byte (1000) is allowed, 1001 is not.
    const int64_t here = f->Tell(), size = f->Size();
    if (here < 0 || size < 0) return FLUID_FAILED;
    int64_t target = offset;
    if (origin == SEEK_CUR)
        target = here + offset;
    else if (origin == SEEK_END)
        target = size + offset;
    if (target < 0 || target > size || !f->Seek(target)) return FLUID_FAILED;
    return FLUID_OK;
}

fluid_long_long_t LoaderTell(void* handle) {
    const int64_t p = static_cast<FileStream*>(handle)->Tell();
    return p < 0 ? FLUID_FAILED : static_cast<fluid_long_long_t>(p);
}

int LoaderClose(void* handle) {
    delete static_cast<FileStream*>(handle);
    return FLUID_OK;
}

void LogHook(int, const char* message, void*) { Log::Print("SoundFont synth: %s", message); }

// The log functions are global to the library and not tied to a synth, so one installation serves
// every later Create. A null function silences that level: warnings, information and debug text
// are dropped, errors and panics reach our log.
void InstallLogHooks(const FluidLibrary& fl) {
    static std::once_flag once;
    std::call_once(once, [&fl] {
        fl.fluid_set_log_function(FLUID_PANIC, LogHook, nullptr);
        fl.fluid_set_log_function(FLUID_ERR, LogHook, nullptr);
        fl.fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fl.fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fl.fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

}  // namespace

// ---------------------------------------------------------------- SoundFontSynth

bool SoundFontSynth::Create(const char* path) {
    // The old synth goes before the new file is even looked at, so a failed Create leaves no synth
    // at all, not the previous one.
    Destroy();
    // The library falls back to loaders of its own, which open the name as
    // it is: anything but a regular file stops here.
    std::unique_ptr<FileStream> probe(OpenFileStream(path, false));
    if (!probe) return false;
    // Closes the probe before the library opens the same path through LoaderOpen.
    probe.reset();
    const FluidLibrary* library = Fluid();
    if (!library) return false;
    const FluidLibrary& fl = *library;
    InstallLogHooks(fl);
    settings_ = fl.new_fluid_settings();
    if (!settings_) return false;
    // The synth takes these values when it is created, so they must be set before new_fluid_synth.
    // The rate equals the mix rate, which is why this path needs no resampling. With
    // threadsafe-api at 0 the library does not lock its calls, so the callers must keep to one
    // thread at a time for this synth.
    fl.fluid_settings_setnum(settings_, "synth.sample-rate", 44100.0);
    fl.fluid_settings_setint(settings_, "synth.polyphony", 256);
    fl.fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    synth_ = fl.new_fluid_synth(settings_);
    if (!synth_) {
        Destroy();
        return false;
    }
    fluid_sfloader_t* loader = fl.new_fluid_defsfloader(settings_);
    if (!loader) {
        Destroy();
        return false;
    }
    fl.fluid_sfloader_set_callbacks(loader, LoaderOpen, LoaderRead, LoaderSeek, LoaderTell, LoaderClose);
    // From here the synth owns the loader and frees it with itself; deleting the loader in Destroy
    // as well would free it twice.
    fl.fluid_synth_add_sfloader(synth_, loader);
    // The last argument makes the channels take their presets anew from the font just loaded.
    if (fl.fluid_synth_sfload(synth_, path, 1) == FLUID_FAILED) {
        Destroy();
        return false;
    }
    return true;
}

void SoundFontSynth::Destroy() {
    // Settings exist only once the library is loaded.
    if (!settings_) return;
    // Cannot be null here: settings_ is set only after Fluid() has succeeded, and its result never
    // changes.
    const FluidLibrary& fl = *Fluid();
    // The synth refers to its settings, so it has to be deleted before them.
    if (synth_) fl.delete_fluid_synth(synth_);
    synth_ = nullptr;
    fl.delete_fluid_settings(settings_);
    settings_ = nullptr;
}

void SoundFontSynth::SystemReset() {
    if (synth_) Fluid()->fluid_synth_system_reset(synth_);
}

int SoundFontSynth::ActiveVoices() const { return synth_ ? Fluid()->fluid_synth_get_active_voice_count(synth_) : 0; }
int SoundFontSynth::Polyphony() const { return synth_ ? Fluid()->fluid_synth_get_polyphony(synth_) : 0; }

void SoundFontSynth::SendMessage(const uint8_t* b, uint32_t n) {
    if (!synth_ || n == 0) return;
    const FluidLibrary& fl = *Fluid();
    const uint8_t s = b[0];
    // Data bytes that a short message lacks are read as 0, so nothing past its length is touched.
    const int d1 = n >= 2 ? b[1] : 0, d2 = n >= 3 ? b[2] : 0;
    const int ch = s & 0x0F;
    if (s == 0xF0) {
        // The library wants the SysEx body without its frame. F0 7E 7F 09 01 F7 has n = 6: len
        // starts at 5, the closing F7 makes it 4, and 7E 7F 09 01 is passed. A message without F7
        // is passed up to its end, and an empty body is not sent.
        int len = static_cast<int>(n) - 1;
        if (len > 0 && b[n - 1] == 0xF7) --len;
        if (len > 0)
            fl.fluid_synth_sysex(synth_, reinterpret_cast<const char*>(b + 1), len, nullptr, nullptr, nullptr, 0);
        return;
    }
    if (s == 0xFF) {
        fl.fluid_synth_system_reset(synth_);
        return;
    }
    // F1 to FE carry no channel, and the mask below would turn them all into 0xF0; they are
    // ignored.
    if (s >= 0xF1) return;
    switch (s & 0xF0) {
        case 0x80: fl.fluid_synth_noteoff(synth_, ch, d1); break;
        // A velocity of 0 needs no case of its own, since the library treats it as a note off.
        case 0x90: fl.fluid_synth_noteon(synth_, ch, d1, d2); break;
        case 0xA0: fl.fluid_synth_key_pressure(synth_, ch, d1, d2); break;
        case 0xB0: fl.fluid_synth_cc(synth_, ch, d1, d2); break;
        case 0xC0: fl.fluid_synth_program_change(synth_, ch, d1); break;
        case 0xD0: fl.fluid_synth_channel_pressure(synth_, ch, d1); break;
        // The low seven bits come first: data bytes 0x00 and 0x40 give 0 + 64 * 128 = 8192, the
        // centre of the 14-bit range.
        case 0xE0: fl.fluid_synth_pitch_bend(synth_, ch, d1 + d2 * 128); break;
        default: break;
    }
}

void SoundFontSynth::RenderFrames(int16_t* out, int from, int to) {
    if (to <= from) return;
    if (!synth_) {
        // Four bytes per frame: two channels of 16 bits.
        std::memset(out + 2 * from, 0, static_cast<size_t>(to - from) * 4);
        return;
    }
    // Both channels go to the same buffer, left from index 0 and right from index 1, each with a
    // step of 2, which interleaves them.
    Fluid()->fluid_synth_write_s16(synth_, to - from, out + 2 * from, 0, 2, out + 2 * from, 1, 2);
}

// Renders up to a message's offset before sending it, so that it is heard from that frame on. With
// 735 frames and one message at 100, frames 0 to 99 are rendered, the message is sent, then 100 to
// 735 follow. The result is always 0, as this synth reports no refusals.
uint32_t SoundFontSynth::Render(const MidiQueueEntry* entries, int count, const uint8_t* data, int16_t* out,
                                int frames) {
    int o = 0;
    for (int i = 0; i < count; ++i) {
        const MidiQueueEntry& e = entries[i];
        if (e.sample_offset != kMidiUntimed) {
            // An offset past the frame is held at its end, so the message is sent after the last
            // sample and sounds in the next frame. Untimed and late messages go out at the
            // position already reached, which keeps the queue's order.
            const int at = e.sample_offset < frames ? e.sample_offset : frames;
            if (at > o) {
                RenderFrames(out, o, at);
                o = at;
            }
        }
        SendMessage(data + e.offset, e.length);
    }
    RenderFrames(out, o, frames);
    return 0;
}

// ---------------------------------------------------------------- Mt32Synth

bool Mt32Synth::LoadRoms(const std::string& path, const std::string& path2, std::vector<uint8_t>& image) const {
    // Cleared first and filled only on success, so a false result always leaves image empty.
    image.clear();
    std::vector<uint8_t> a;
    if (path.empty() || !ReadFileBytes(path.c_str(), 1048576, a)) return false;
    bool partial = false;
    const std::string a_id = backend_.IdentifyRom(a.data(), a.size(), &partial);
    // A single file must be a recognised full image; half a ROM is refused here, just as a full
    // image is refused below when a second path is given.
    if (path2.empty()) {
        if (a_id.empty() || partial) return false;
        image = std::move(a);
        return true;
    }
    std::vector<uint8_t> b;
    if (a_id.empty() || !partial || !ReadFileBytes(path2.c_str(), 1048576, b)) return false;
    const std::string b_id = backend_.IdentifyRom(b.data(), b.size(), &partial);
    if (b_id.empty() || !partial) return false;
    std::vector<uint8_t> joined;
    if (!backend_.JoinPartials(a_id, a, b_id, b, joined)) return false;
    // The joined bytes are identified once more and must now count as a full image.
    if (backend_.IdentifyRom(joined.data(), joined.size(), &partial).empty() || partial) return false;
    image = std::move(joined);
    return true;
}

void Mt32Synth::ReleaseRoms() {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(control_);
    std::vector<uint8_t>().swap(pcm_);
}

bool Mt32Synth::Open(const Mt32RomSet& set) {
    Close();
    // The order matters: the backend is opened only when both images have loaded.
    const bool ok = LoadRoms(set.control_path, set.control_path2, control_) &&
                    LoadRoms(set.pcm_path, set.pcm_path2, pcm_) && backend_.OpenSynth(control_, pcm_);
    // The images are freed as soon as OpenSynth has returned, so a backend must not keep pointers
    // into them.
    ReleaseRoms();
    if (!ok) {
        // Also reached when a ROM failed to load and OpenSynth never ran, so a backend must accept
        // a close without an open.
        backend_.CloseSynth();
        return false;
    }
    open_ = true;
    if (buffer_.empty()) buffer_.assign(2 * kRenderFrames, 0);
    phase_ = 0;
    previous_[0] = previous_[1] = current_[0] = current_[1] = 0;
    return true;
}

void Mt32Synth::Close() {
    if (open_) backend_.CloseSynth();
    open_ = false;
}

int Mt32Synth::CountActivePartials() const {
    if (!open_) return 0;
    const int n = backend_.ActivePartials();
    // Held to 0 to 32, the limit that GetStatus reports beside it.
    return n < 0 ? 0 : (n > 32 ? 32 : n);
}

uint32_t Mt32Synth::Render(const MidiQueueEntry* entries, int count, const uint8_t* data, int16_t* out, int frames) {
    // Bounds the work buffer: 4096 frames need at most 4459 samples per channel at 48,000 Hz, and
    // the buffer has room for 5120. Frames of out beyond the limit are not written.
    if (frames > kMaxFrames) frames = kMaxFrames;
    if (frames < 0) frames = 0;
    uint32_t refused = 0;
    // Timestamps are absolute, so the clock is read once, before this frame is rendered, and
    // serves as the base for every offset.
    const uint32_t rendered = open_ ? backend_.RenderedSamples() : 0;
    int o = 0;
    for (int i = 0; i < count && open_; ++i) {
        const MidiQueueEntry& e = entries[i];
        // Offsets never go back: a late entry plays with the one before it.
        if (e.sample_offset != kMidiUntimed) o = std::max(o, std::min<int>(e.sample_offset, frames));
        // Converts mix frames to the 32,000 Hz clock: offset 441 becomes 320 ticks after the
        // frame's start. The product stays far below 32 bits, as o is at most 4096.
        const uint32_t at = rendered + static_cast<uint32_t>(o) * 32000u / 44100u;
        const uint8_t* m = data + e.offset;
        if (e.length == 0) continue;
        bool ok = true;
        if (m[0] == 0xF0) {
            ok = backend_.PlaySysEx(m, e.length, at);
        } else if (m[0] < 0xF0) {
            // The status goes in the lowest byte and the data bytes above it: 90 3C 64 becomes
            // 0x643C90. Statuses above F0 are passed over and not counted as refused.
            uint32_t packed = m[0];
            if (e.length > 1) packed |= static_cast<uint32_t>(m[1]) << 8;
            if (e.length > 2) packed |= static_cast<uint32_t>(m[2]) << 16;
            ok = backend_.PlayShort(packed, at);
        }
        if (!ok) ++refused;
    }
    // Counts the samples that the loop below will consume, including the fraction left by the last
    // call. From phase 0, 735 frames need exactly 800; 512 frames need 557 and leave a phase of
    // 12,300 for the next call. Any other count would lose or lack samples at the frame border.
    const int n = static_cast<int>((static_cast<int64_t>(frames) * 48000 + phase_) / 44100);
    if (buffer_.empty()) buffer_.assign(2 * kRenderFrames, 0);
    if (open_)
        backend_.Render(buffer_.data(), static_cast<uint32_t>(n));
    else
        std::fill(buffer_.begin(), buffer_.begin() + 2 * n, 0);
    int next = 0;
    for (int f = 0; f < frames; ++f) {
        // The phase is the position between two source samples in units of 1/44100. Each output
        // frame adds 48,000, so it usually takes one new sample and sometimes two: from 40,200 it
        // reaches 88,200 and wraps twice.
        phase_ += 48000;
        while (phase_ >= 44100 && next < n) {
            phase_ -= 44100;
            // The last two samples are members, so the next call blends on from where this one
            // stopped.
            previous_[0] = current_[0];
            previous_[1] = current_[1];
            current_[0] = buffer_[2 * next];
            current_[1] = buffer_[2 * next + 1];
            ++next;
        }
        for (int c = 0; c < 2; ++c)
            out[2 * f + c] = static_cast<int16_t>(previous_[c] + (current_[c] - previous_[c]) * phase_ / 44100);
    }
    return refused;
}

// ---------------------------------------------------------------- MidiSynth

void MidiSynth::SetTarget(int32_t t) {
    // Choosing the same target again must not cut off what is playing.
    if (t == target) return;
    // Asked before target changes, since TargetReady looks at the current target. The reset is
    // skipped only when neither the old nor the new target is ready.
    const bool was_ready = TargetReady();
    target = t;
    if (was_ready || TargetReady()) Reset();
}

void MidiSynth::Reset() {
    if (!router) return;
    // Messages queued before the reset must not be played on the synth after it.
    router->EmptyQueue();
    if (!TargetReady()) {
        router->ClearState();
        return;
    }
    if (target == kMidiTargetGeneralMidi && gm) gm->SystemReset();
    if (target == kMidiTargetMt32 && mt32 && mt32->IsOpen()) {
        // Whatever is still pending plays now, then a reset of every parameter.
        static const uint8_t kResetAll[] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0x01, 0xF7};
        // Goes straight to the backend, not through the queue just emptied. Its timestamp is the
        // current clock, and the next Render counts from that clock too, so no later message is
        // stamped before it.
        mt32_backend->PlaySysEx(kResetAll, sizeof kResetAll, mt32_backend->RenderedSamples());
    }
    // After its reset the synth holds nothing from the guest, so the record of what it was given
    // starts empty and is marked valid before the router's own reset runs.
    router->output.Clear();
    router->output_valid = 1;
    router->Reset();
}

bool MidiSynth::LoadSoundFont(const std::string& path) {
    if (!gm) gm = std::make_unique<SoundFontSynth>();
    const bool ok = gm->Create(path.c_str());
    // Must be set before the Reset below, which takes a different path when the target is not
    // ready. A failed load also clears the flag and the path, because Create has already dropped
    // the former font.
    ready[kMidiTargetGeneralMidi] = ok;
    soundfont_path = ok ? path : std::string();
    if (target == kMidiTargetGeneralMidi) Reset();
    return ok;
}

void MidiSynth::DropSoundFont() {
    if (gm) gm->Destroy();
    ready[kMidiTargetGeneralMidi] = 0;
    soundfont_path.clear();
    if (target == kMidiTargetGeneralMidi) Reset();
}

bool MidiSynth::OpenMt32(const Mt32RomSet& set) {
    // The wrapper keeps a reference to the backend, so mt32_backend must not be replaced while
    // mt32 exists. In the class it is declared before mt32 and is therefore destroyed after it.
    if (!mt32) mt32 = std::make_unique<Mt32Synth>(*mt32_backend);
    const bool ok = mt32->Open(set);
    ready[kMidiTargetMt32] = ok;
    // Zeroed first and copied one byte short of the size, so the name always ends in a zero; names
    // longer than 47 bytes are cut.
    std::memset(rom_set_name, 0, sizeof rom_set_name);
    if (ok) std::strncpy(rom_set_name, set.name.c_str(), sizeof rom_set_name - 1);
    if (target == kMidiTargetMt32) Reset();
    return ok;
}

void MidiSynth::CloseMt32() {
    // Only the synth is closed; the wrapper and its buffer stay for the next OpenMt32.
    if (mt32) mt32->Close();
    ready[kMidiTargetMt32] = 0;
    std::memset(rom_set_name, 0, sizeof rom_set_name);
    if (target == kMidiTargetMt32) Reset();
}

void MidiSynth::GetStatus(MidiSynthStatus& st) const {
    const bool r = TargetReady();
    // A target that is not ready is reported as 0, the value of the external target.
    st.active_target = r ? target : 0;
    st.mt32_ready = ready[kMidiTargetMt32];
    st.gm_ready = ready[kMidiTargetGeneralMidi];
    std::memcpy(st.rom_set_name, rom_set_name, sizeof st.rom_set_name);
    st.soundfont_path = soundfont_path;
    st.voices = st.voice_limit = 0;
    if (target == kMidiTargetGeneralMidi && gm && r) {
        st.voices = gm->ActiveVoices();
        st.voice_limit = gm->Polyphony();
    }
    if (target == kMidiTargetMt32 && mt32 && r) {
        st.voices = mt32->CountActivePartials();
        st.voice_limit = 32;
    }
    st.render_ms = r ? render_ms : 0.0f;
    st.refused = refused;
}

void MidiSynth::Render(int16_t* out, int frames) {
    if (!router) return;
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t n = 0;
    // The same limit as in Mt32Synth, applied here for every target; the rest of a longer out is
    // left as it was.
    if (frames > 4096) frames = 4096;
    // Readiness is not tested here: both synths write silence themselves when they hold nothing to
    // play on.
    if (target == kMidiTargetGeneralMidi && gm)
        n = gm->Render(router->entries, router->entry_count, router->data, out, frames);
    else if (target == kMidiTargetMt32 && mt32)
        n = mt32->Render(router->entries, router->entry_count, router->data, out, frames);
    else
        std::memset(out, 0, static_cast<size_t>(frames) * 4);
    // Done for every target, even after plain silence, so that old messages do not pile up and
    // play in a later frame.
    router->EmptyQueue();
    // Refusals add up over the calls here and also count as dropped messages in the router.
    refused += n;
    router->messages_dropped += n;
    render_ms =
        static_cast<float>(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}
