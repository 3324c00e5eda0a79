#pragma once
// The built-in synthesizers that the mixer renders the machine's MIDI music
// on, once per frame, with the router's queued messages at their sample
// offsets: a General MIDI synthesizer on FluidSynth with the user's SoundFont,
// and the MT-32, whose synthesis library sits behind Mt32Backend. Without the
// user's ROMs the MT-32 is never ready and its music falls back to General
// MIDI or an external device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/midi_router.h"

enum MidiTarget : int32_t { kMidiTargetExternal = 0, kMidiTargetMt32 = 1, kMidiTargetGeneralMidi = 2 };

// What the MT-32 needs of a synthesis library: ROM identification and the
// synth itself.
class Mt32Backend {
public:
    virtual ~Mt32Backend() = default;
    // The library's short id of a full or partial ROM image ("" when unknown).
    virtual std::string IdentifyRom(const uint8_t* data, size_t size, bool* partial) const = 0;
    // Joins a partial ROM `a` with its pair `b` in the library's order;
    // false when `b` is not the pair of `a`.
    virtual bool JoinPartials(const std::string& a_id, const std::vector<uint8_t>& a, const std::string& b_id,
                              const std::vector<uint8_t>& b, std::vector<uint8_t>& joined) const = 0;
    // The id of the other half of the partial ROM `id` ("" when none), from
    // the library's table alone: no image is looked at.
    virtual std::string PartnerId(const std::string&) const { return ""; }
    virtual bool Available() const = 0;

    // The synth itself: opened with a full control and PCM ROM image for 32
    // partials, accurate analog output at 48,000 Hz, an event queue of 32,768
    // and immediate MIDI delay; false when it cannot.
    virtual bool OpenSynth(const std::vector<uint8_t>&, const std::vector<uint8_t>&) { return false; }
    virtual void CloseSynth() {}
    // Timed messages on the synth's 32,000 Hz clock; false when refused.
    virtual bool PlayShort(uint32_t /*message*/, uint32_t /*timestamp*/) { return false; }
    virtual bool PlaySysEx(const uint8_t*, uint32_t /*length*/, uint32_t /*timestamp*/) { return false; }
    // Renders stereo frames at 48,000 Hz.
    virtual void Render(int16_t* out, uint32_t frames) {
        for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = 0;
    }
    // The synth's count of rendered samples, its clock for the timestamps.
    virtual uint32_t RenderedSamples() const { return 0; }
    virtual int ActivePartials() const { return 0; }
};

class NullMt32Backend : public Mt32Backend {
public:
    std::string IdentifyRom(const uint8_t*, size_t, bool* partial) const override {
        if (partial) *partial = false;
        return "";
    }
    bool JoinPartials(const std::string&, const std::vector<uint8_t>&, const std::string&, const std::vector<uint8_t>&,
                      std::vector<uint8_t>&) const override {
        return false;
    }
    bool Available() const override { return false; }
};

// The MT-32 emulation library's backend, which every MidiSynth starts with.
std::unique_ptr<Mt32Backend> MakeMt32Backend();

// The status text of the MT-32 when synthesis is missing (a null backend).
inline constexpr const char* kMt32MissingText = "MT-32 synthesis is not part of this build";

struct MidiSynthStatus {
    int32_t active_target = 0;
    uint8_t mt32_ready = 0;
    uint8_t gm_ready = 0;
    char rom_set_name[48] = {};
    std::string soundfont_path;
    int32_t voices = 0;
    int32_t voice_limit = 0;
    float render_ms = 0.0f;
    uint32_t refused = 0;
};

class SoundFontSynth {
public:
    SoundFontSynth() = default;
    ~SoundFontSynth() { Destroy(); }
    SoundFontSynth(const SoundFontSynth&) = delete;
    SoundFontSynth& operator=(const SoundFontSynth&) = delete;

    bool Create(const char* path);
    void Destroy();
    uint32_t Render(const MidiQueueEntry* entries, int count, const uint8_t* data, int16_t* out, int frames);
    void SendMessage(const uint8_t* bytes, uint32_t length);
    void SystemReset();
    int ActiveVoices() const;
    int Polyphony() const;
    bool Exists() const { return synth_ != nullptr; }

private:
    void RenderFrames(int16_t* out, int from, int to);
    struct _fluid_hashtable_t* settings_ = nullptr;
    struct _fluid_synth_t* synth_ = nullptr;
};

struct Mt32RomSet;

// The MT-32 on top of the backend: ROM loading from the user's files, the
// frame's messages at their offsets on the synth's clock, and the 48,000 Hz
// output resampled to the mix rate.
class Mt32Synth {
public:
    static constexpr int kRenderFrames = 5120;
    static constexpr int kMaxFrames = 4096;

    explicit Mt32Synth(Mt32Backend& backend) : backend_(backend) {}
    ~Mt32Synth() { Close(); }
    Mt32Synth(const Mt32Synth&) = delete;
    Mt32Synth& operator=(const Mt32Synth&) = delete;

    bool Open(const Mt32RomSet& set);
    void Close();
    // One ROM from one file (a full image) or two (partial images joined as
    // the backend says); false when a file is unreadable or not recognised.
    bool LoadRoms(const std::string& path, const std::string& path2, std::vector<uint8_t>& image) const;
    void ReleaseRoms();
    uint32_t Render(const MidiQueueEntry* entries, int count, const uint8_t* data, int16_t* out, int frames);
    int CountActivePartials() const;
    bool IsOpen() const { return open_; }

private:
    Mt32Backend& backend_;
    bool open_ = false;
    std::vector<uint8_t> control_, pcm_;
    std::vector<int16_t> buffer_;
    int32_t phase_ = 0;
    int16_t previous_[2] = {0, 0};
    int16_t current_[2] = {0, 0};
};

class MidiSynth {
public:
    MidiRouter* router = nullptr;
    std::unique_ptr<Mt32Backend> mt32_backend = MakeMt32Backend();
    std::unique_ptr<SoundFontSynth> gm;
    std::unique_ptr<Mt32Synth> mt32;
    int32_t target = kMidiTargetExternal;
    uint8_t ready[3] = {0, 0, 0};
    char rom_set_name[48] = {};
    std::string soundfont_path;
    float render_ms = 0.0f;
    uint32_t refused = 0;

    bool TargetReady() const { return target >= 0 && target <= 2 && ready[target]; }
    void SetTarget(int32_t t);
    void Reset();
    void GetStatus(MidiSynthStatus& st) const;
    // Loads a SoundFont as the General MIDI synthesizer; false (and not
    // ready) when it cannot.
    bool LoadSoundFont(const std::string& path);
    void DropSoundFont();
    // Opens a ROM set as the MT-32 (false, and not ready, when it cannot);
    // closing keeps the wrapper.
    bool OpenMt32(const Mt32RomSet& set);
    void CloseMt32();
    // Renders the frame's queue into out (frames stereo frames) and empties it.
    void Render(int16_t* out, int frames);
};
