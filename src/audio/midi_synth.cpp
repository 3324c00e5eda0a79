#include "audio/midi_synth.h"

#include <fluidsynth.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "log.h"

namespace {

// The SoundFont goes through our own file access, so the library sees the
// same paths (UTF-8) and the same failures as every other file we read.
void* LoaderOpen(const char* path) {
    auto* f = new std::ifstream(path, std::ios::binary);
    if (!*f) {
        delete f;
        return nullptr;
    }
    return f;
}

int LoaderRead(void* buffer, fluid_long_long_t count, void* handle) {
    auto* f = static_cast<std::ifstream*>(handle);
    if (count < 0 || (!buffer && count != 0)) return FLUID_FAILED;
    if (count == 0) return FLUID_OK;
    f->read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return f->gcount() == static_cast<std::streamsize>(count) ? FLUID_OK : FLUID_FAILED;
}

int LoaderSeek(void* handle, fluid_long_long_t offset, int origin) {
    auto* f = static_cast<std::ifstream*>(handle);
    f->clear();
    const std::streamoff here = f->tellg();
    f->seekg(0, std::ios::end);
    const std::streamoff size = f->tellg();
    std::streamoff target = offset;
    if (origin == SEEK_CUR)
        target = here + offset;
    else if (origin == SEEK_END)
        target = size + offset;
    if (target < 0 || target > size) {
        f->seekg(here);
        return FLUID_FAILED;
    }
    f->seekg(target);
    return FLUID_OK;
}

fluid_long_long_t LoaderTell(void* handle) {
    auto* f = static_cast<std::ifstream*>(handle);
    const std::streamoff p = f->tellg();
    return p < 0 ? FLUID_FAILED : static_cast<fluid_long_long_t>(p);
}

int LoaderClose(void* handle) {
    delete static_cast<std::ifstream*>(handle);
    return FLUID_OK;
}

void LogHook(int, const char* message, void*) { Log::Print("SoundFont synth: %s", message); }

void InstallLogHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, LogHook, nullptr);
        fluid_set_log_function(FLUID_ERR, LogHook, nullptr);
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

}  // namespace

// ---------------------------------------------------------------- SoundFontSynth

bool SoundFontSynth::Create(const char* path) {
    Destroy();
    InstallLogHooks();
    settings_ = new_fluid_settings();
    if (!settings_) return false;
    fluid_settings_setnum(settings_, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings_, "synth.polyphony", 256);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) {
        Destroy();
        return false;
    }
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings_);
    if (!loader) {
        Destroy();
        return false;
    }
    fluid_sfloader_set_callbacks(loader, LoaderOpen, LoaderRead, LoaderSeek, LoaderTell, LoaderClose);
    fluid_synth_add_sfloader(synth_, loader);
    if (fluid_synth_sfload(synth_, path, 1) == FLUID_FAILED) {
        Destroy();
        return false;
    }
    return true;
}

void SoundFontSynth::Destroy() {
    if (synth_) delete_fluid_synth(synth_);
    synth_ = nullptr;
    if (settings_) delete_fluid_settings(settings_);
    settings_ = nullptr;
}

void SoundFontSynth::SystemReset() {
    if (synth_) fluid_synth_system_reset(synth_);
}

int SoundFontSynth::ActiveVoices() const { return synth_ ? fluid_synth_get_active_voice_count(synth_) : 0; }
int SoundFontSynth::Polyphony() const { return synth_ ? fluid_synth_get_polyphony(synth_) : 0; }

void SoundFontSynth::SendMessage(const uint8_t* b, uint32_t n) {
    if (!synth_ || n == 0) return;
    const uint8_t s = b[0];
    const int d1 = n >= 2 ? b[1] : 0, d2 = n >= 3 ? b[2] : 0;
    const int ch = s & 0x0F;
    if (s == 0xF0) {
        int len = static_cast<int>(n) - 1;
        if (len > 0 && b[n - 1] == 0xF7) --len;
        if (len > 0) fluid_synth_sysex(synth_, reinterpret_cast<const char*>(b + 1), len, nullptr, nullptr, nullptr, 0);
        return;
    }
    if (s == 0xFF) {
        fluid_synth_system_reset(synth_);
        return;
    }
    if (s >= 0xF1) return;
    switch (s & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth_, ch, d1); break;
        case 0x90: fluid_synth_noteon(synth_, ch, d1, d2); break;
        case 0xA0: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
        case 0xB0: fluid_synth_cc(synth_, ch, d1, d2); break;
        case 0xC0: fluid_synth_program_change(synth_, ch, d1); break;
        case 0xD0: fluid_synth_channel_pressure(synth_, ch, d1); break;
        case 0xE0: fluid_synth_pitch_bend(synth_, ch, d1 + d2 * 128); break;
        default: break;
    }
}

void SoundFontSynth::RenderFrames(int16_t* out, int from, int to) {
    if (to <= from) return;
    if (!synth_) {
        std::memset(out + 2 * from, 0, static_cast<size_t>(to - from) * 4);
        return;
    }
    fluid_synth_write_s16(synth_, to - from, out + 2 * from, 0, 2, out + 2 * from, 1, 2);
}

uint32_t SoundFontSynth::Render(const MidiQueueEntry* entries, int count, const uint8_t* data, int16_t* out,
                                int frames) {
    int o = 0;
    for (int i = 0; i < count; ++i) {
        const MidiQueueEntry& e = entries[i];
        if (e.sample_offset != kMidiUntimed) {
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

// ---------------------------------------------------------------- MidiSynth

void MidiSynth::SetTarget(int32_t t) {
    if (t == target) return;
    const bool was_ready = TargetReady();
    target = t;
    if (was_ready || TargetReady()) Reset();
}

void MidiSynth::Reset() {
    if (!router) return;
    router->EmptyQueue();
    if (!TargetReady()) {
        router->ClearState();
        return;
    }
    if (target == kMidiTargetGeneralMidi && gm) gm->SystemReset();
    router->output.Clear();
    router->output_valid = 1;
    router->Reset();
}

bool MidiSynth::LoadSoundFont(const std::string& path) {
    if (!gm) gm = std::make_unique<SoundFontSynth>();
    const bool ok = gm->Create(path.c_str());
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

void MidiSynth::GetStatus(MidiSynthStatus& st) const {
    const bool r = TargetReady();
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
    st.render_ms = r ? render_ms : 0.0f;
    st.refused = refused;
}

void MidiSynth::Render(int16_t* out, int frames) {
    if (!router) return;
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t n = 0;
    if (frames > 4096) frames = 4096;
    if (target == kMidiTargetGeneralMidi && gm)
        n = gm->Render(router->entries, router->entry_count, router->data, out, frames);
    else
        std::memset(out, 0, static_cast<size_t>(frames) * 4);
    router->EmptyQueue();
    refused += n;
    router->messages_dropped += n;
    render_ms =
        static_cast<float>(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}
