#pragma once
// An MT-32 synthesis backend for the tests: it recognises made-up ROM files
// and records what its synth is sent.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/midi_synth.h"

// Made-up ROM files: the id is written at the start of the file; "1/" and
// "2/" before it mark the two halves of a ROM that comes in two files.
class FakeMt32Backend : public Mt32Backend {
public:
    std::string IdentifyRom(const uint8_t* data, size_t size, bool* partial) const override {
        ++identified;
        std::string id(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
        *partial = id.rfind("1/", 0) == 0 || id.rfind("2/", 0) == 0;
        return id;
    }
    bool JoinPartials(const std::string& a_id, const std::vector<uint8_t>& a, const std::string& b_id,
                      const std::vector<uint8_t>& b, std::vector<uint8_t>& joined) const override {
        ++joins;
        const std::string& first = a_id.rfind("1/", 0) == 0 ? a_id : b_id;
        if (first.rfind("1/", 0) != 0 || PartnerId(first) != (&first == &a_id ? b_id : a_id)) return false;
        joined.assign(a.size() + b.size(), 0);
        std::memcpy(joined.data(), first.c_str() + 2, first.size() - 2);
        return true;
    }
    std::string PartnerId(const std::string& id) const override {
        if (id.rfind("1/", 0) == 0) return "2/" + id.substr(2);
        if (id.rfind("2/", 0) == 0) return "1/" + id.substr(2);
        return "";
    }
    bool Available() const override { return true; }

    // The synth: remembers what it was opened with and what it was sent, and
    // renders a constant level.
    bool OpenSynth(const std::vector<uint8_t>& control, const std::vector<uint8_t>& pcm) override {
        control_rom.assign(reinterpret_cast<const char*>(control.data()));
        pcm_rom.assign(reinterpret_cast<const char*>(pcm.data()));
        return open = true;
    }
    void CloseSynth() override { open = false; }
    bool PlayShort(uint32_t message, uint32_t timestamp) override {
        shorts.push_back({message, timestamp});
        return !refuse;
    }
    bool PlaySysEx(const uint8_t* bytes, uint32_t length, uint32_t timestamp) override {
        sysex.emplace_back(bytes, bytes + length);
        sysex_at.push_back(timestamp);
        return !refuse;
    }
    void Render(int16_t* out, uint32_t frames) override {
        rendered_frames.push_back(frames);
        for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = static_cast<int16_t>(i & 1 ? -level : level);
        rendered += frames * 2 / 3;  // the synth's own 32,000 Hz count
    }
    uint32_t RenderedSamples() const override { return rendered; }
    int ActivePartials() const override { return partials; }

    bool open = false, refuse = false;
    mutable int identified = 0, joins = 0;  // images looked at, pairs joined
    std::string control_rom, pcm_rom;
    std::vector<std::pair<uint32_t, uint32_t>> shorts;
    std::vector<std::vector<uint8_t>> sysex;
    std::vector<uint32_t> sysex_at, rendered_frames;
    uint32_t rendered = 1000;
    int16_t level = 1000;
    int partials = 40;
};
