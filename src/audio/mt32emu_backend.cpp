// The MT-32 backend on the MT-32 emulation library (libmt32emu, LGPL, built
// into the dependency prefix from the sources Debian's scummvm package
// carries): its ROM identification by size and SHA-1, its pairing of ROMs
// that come in two files, and its synth.
#include <mt32emu/mt32emu.h>

#include <cstring>
#include <memory>

#include "audio/midi_synth.h"

namespace {

// The library's description of a ROM image; null when it knows none.
const MT32Emu::ROMInfo* Identify(const uint8_t* data, size_t size) {
    // Empty input is refused before the library sees it. A non-null result must go back through
    // freeROMInfo, and it stays usable after the local file object is gone.
    if (!data || size == 0) return nullptr;
    MT32Emu::ArrayFile file(data, size);
    return MT32Emu::ROMInfo::getROMInfo(&file);
}

// Owns at most one synth at a time. With none open the object still answers every call: messages
// are refused, rendering gives silence and the counters read 0.
class Mt32EmuBackend : public Mt32Backend {
public:
    ~Mt32EmuBackend() override { CloseSynth(); }

    // An unknown image yields an empty id with *partial false, since the flag is cleared before
    // the lookup. The partial pointer may be null.
    std::string IdentifyRom(const uint8_t* data, size_t size, bool* partial) const override {
        if (partial) *partial = false;
        const MT32Emu::ROMInfo* info = Identify(data, size);
        if (!info) return "";
        if (partial) *partial = info->pairType != MT32Emu::ROMInfo::Full;
        // The name is copied into a string before the description is released, as info must not be
        // read after that.
        std::string id = info->shortName ? info->shortName : "";
        MT32Emu::ROMInfo::freeROMInfo(info);
        return id;
    }

    // The two parts may come in either order, because the pair type of a decides where each goes.
    // On failure joined is left empty. It must be a different vector from a and b, since it is
    // cleared before they are read.
    bool JoinPartials(const std::string& a_id, const std::vector<uint8_t>& a, const std::string& b_id,
                      const std::vector<uint8_t>& b, std::vector<uint8_t>& joined) const override {
        joined.clear();
        const MT32Emu::ROMInfo* ai = Identify(a.data(), a.size());
        const MT32Emu::ROMInfo* bi = Identify(b.data(), b.size());
        // The null checks come first because the later terms dereference both. The pair test
        // compares addresses, so it relies on the library handing out one shared description per
        // ROM.
        bool ok =
            ai && bi && a_id == ai->shortName && b_id == bi->shortName && ai->pairROMInfo == bi && a.size() == b.size();
        if (ok) {
            const size_t n = a.size();
            joined.resize(2 * n);
            switch (ai->pairType) {
                case MT32Emu::ROMInfo::FirstHalf:
                    std::memcpy(joined.data(), a.data(), n);
                    std::memcpy(joined.data() + n, b.data(), n);
                    break;
                case MT32Emu::ROMInfo::SecondHalf:
                    std::memcpy(joined.data(), b.data(), n);
                    std::memcpy(joined.data() + n, a.data(), n);
                    break;
                case MT32Emu::ROMInfo::Mux0:
                case MT32Emu::ROMInfo::Mux1: {
                    // Mux0 holds the even bytes, Mux1 the odd ones.
                    const std::vector<uint8_t>& even = ai->pairType == MT32Emu::ROMInfo::Mux0 ? a : b;
                    const std::vector<uint8_t>& odd = ai->pairType == MT32Emu::ROMInfo::Mux0 ? b : a;
                    // With n = 2, even bytes {A, B} and odd bytes {C, D} interleave to A, C, B, D.
                    for (size_t i = 0; i < n; ++i) {
                        joined[2 * i] = even[i];
                        joined[2 * i + 1] = odd[i];
                    }
                    break;
                }
                // A description with any other pair type cannot be joined; the buffer already
                // resized above is emptied again below.
                default: ok = false;
            }
        }
        if (ai) MT32Emu::ROMInfo::freeROMInfo(ai);
        if (bi) MT32Emu::ROMInfo::freeROMInfo(bi);
        if (!ok) joined.clear();
        return ok;
    }

    // Searches the library's whole list by short name. The result is empty for an unknown id and
    // for a ROM that has no named partner.
    std::string PartnerId(const std::string& id) const override {
        MT32Emu::Bit32u count = 0;
        const MT32Emu::ROMInfo* const* infos = MT32Emu::ROMInfo::getAllROMInfos(&count);
        for (MT32Emu::Bit32u i = 0; infos && i < count; ++i) {
            const MT32Emu::ROMInfo* info = infos[i];
            if (info && info->shortName && id == info->shortName && info->pairROMInfo && info->pairROMInfo->shortName)
                return info->pairROMInfo->shortName;
        }
        return "";
    }

    bool Available() const override { return true; }

    // The old synth is closed before the new ROMs are looked at, so a failed call leaves no synth
    // open rather than the previous one.
    bool OpenSynth(const std::vector<uint8_t>& control, const std::vector<uint8_t>& pcm) override {
        CloseSynth();
        MT32Emu::ArrayFile control_file(control.data(), control.size());
        MT32Emu::ArrayFile pcm_file(pcm.data(), pcm.size());
        const MT32Emu::ROMImage* control_image = MT32Emu::ROMImage::makeROMImage(&control_file);
        const MT32Emu::ROMImage* pcm_image = MT32Emu::ROMImage::makeROMImage(&pcm_file);
        // The synth exists before the checks run, so CloseSynth can discard it whichever check
        // fails. A synth that opens at a rate other than 48000 is refused too.
        synth_ = std::make_unique<MT32Emu::Synth>();
        // The synth copies what it needs of both images while it opens.
        bool ok = control_image && pcm_image && control_image->getROMInfo() && pcm_image->getROMInfo() &&
                  synth_->open(*control_image, *pcm_image, 32, MT32Emu::AnalogOutputMode_ACCURATE) &&
                  synth_->getStereoOutputSampleRate() == 48000;
        // Both images are released on success and on failure alike, while the file objects they
        // were made from are still in scope.
        if (control_image) MT32Emu::ROMImage::freeROMImage(control_image);
        if (pcm_image) MT32Emu::ROMImage::freeROMImage(pcm_image);
        if (!ok) {
            CloseSynth();
            return false;
        }
        synth_->setMIDIEventQueueSize(32768);
        synth_->setMIDIDelayMode(MT32Emu::MIDIDelayMode_IMMEDIATE);
        synth_->setDACInputMode(MT32Emu::DACInputMode_NICE);
        return true;
    }

    // Does nothing without a synth, so OpenSynth, its failure path and the destructor can all call
    // it freely.
    void CloseSynth() override {
        if (!synth_) return;
        if (synth_->isOpen()) synth_->close();
        synth_.reset();
    }

    // False means that no synth is open or that the library did not take the message.
    bool PlayShort(uint32_t message, uint32_t timestamp) override {
        return Open() && synth_->playMsg(message, timestamp);
    }
    bool PlaySysEx(const uint8_t* bytes, uint32_t length, uint32_t timestamp) override {
        return Open() && synth_->playSysex(bytes, length, timestamp);
    }
    // Output is interleaved stereo, so out needs room for two values per frame: 10 frames fill 20
    // values, or 40 bytes.
    void Render(int16_t* out, uint32_t frames) override {
        if (Open())
            synth_->render(out, frames);
        else
            std::memset(out, 0, frames * 2 * sizeof(int16_t));
    }
    uint32_t RenderedSamples() const override { return Open() ? synth_->getInternalRenderedSampleCount() : 0; }
    int ActivePartials() const override {
        if (!Open()) return 0;
        const uint32_t count = synth_->getPartialCount();
        // The vector is sized from the synth's own partial count, because the library writes one
        // state per partial through the bare pointer.
        std::vector<MT32Emu::PartialState> states(count);
        synth_->getPartialStates(states.data());
        int active = 0;
        for (MT32Emu::PartialState s : states) active += s != MT32Emu::PartialState_INACTIVE;
        return active;
    }

private:
    bool Open() const { return synth_ && synth_->isOpen(); }
    std::unique_ptr<MT32Emu::Synth> synth_;
};

}  // namespace

std::unique_ptr<Mt32Backend> MakeMt32Backend() { return std::make_unique<Mt32EmuBackend>(); }
