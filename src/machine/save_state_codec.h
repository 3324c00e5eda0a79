#pragma once
// The machine's save-state codec: writes the running machine as one byte
// sequence (configuration, media identity, the devices' blocks in one fixed
// order, an optional screenshot and the trailer) and reads it back after
// checking that it fits the machine. The devices' own SerializeState
// functions own their bytes and their repairs; this class owns the order,
// the trailer and the checks.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/state_stream.h"

class KorvaneCore;
struct MachineConfig;
struct MediaIdentity;
struct SaveStateScreenshot;
struct SaveStateTrailer;

class SaveStateCodec {
public:
    explicit SaveStateCodec(KorvaneCore& core) : core_(core) {}

    bool Save(std::ostream& out, uint64_t* size_out, bool with_screenshot, bool with_floppy_disks);
    bool SaveToFile(const char* path, int slot);
    bool SaveToBuffer(uint8_t* buffer, uint64_t* size);
    // With rollback, the machine is snapshot first and put back when the
    // body cannot be read. Without it a broken body leaves the machine part
    // loaded: only for states this machine has just written itself.
    bool Load(std::istream& in, bool rollback = true);
    bool LoadFromFile(const char* path, int slot);
    bool LoadFromBuffer(const uint8_t* buffer, uint64_t size, bool rollback = true);
    // Run-ahead's state, saved every frame into one buffer and loaded back
    // after the speculative frames: the bytes SaveToBuffer writes, but the
    // RAM pages not written since this buffer last matched the machine are
    // neither copied out nor back. A load takes no rollback copy (as
    // LoadFromBuffer without one). Another buffer, a load of any other
    // state, a reset or a new layout makes the next save copy everything.
    bool SaveToReusedBuffer(uint8_t* buffer, uint64_t* size);
    bool LoadFromReusedBuffer(const uint8_t* buffer, uint64_t size);
    // Stops the page marks run-ahead keeps; the next save copies everything.
    void ForgetReusedBuffer();
    bool ReadHeader(int slot, const char* path, SaveStateTrailer* out) const;
    bool ReadScreenshot(int slot, const char* path, SaveStateScreenshot* shot) const;

    static void SerializeConfiguration(StateStream& s, MachineConfig& config);
    static void SerializeMediaIdentity(StateStream& s, MediaIdentity& identity);
    // Blocks 3 onwards: one call per block, in the order that is the format.
    void SerializeBody(StateStream& s, bool with_floppy_disks);

private:
    // Reads the configuration (only turbo is taken), the media identity and
    // the body from the stream's start; true when every byte was there.
    bool LoadBody(std::istream& in);
    void FillMediaIdentity(MediaIdentity* identity) const;
    // Every object the body names is there.
    bool MachineComplete() const;

    KorvaneCore& core_;
    // The machine as it was before a load, put back when the load's body
    // cannot be read; kept allocated between loads.
    std::vector<uint8_t> rollback_;
    // The reused buffer and what its RAM block holds; `reuse_active_` is set
    // while a save or load goes through it.
    StateReuse reuse_;
    const uint8_t* reuse_buffer_ = nullptr;
    StateReuse* reuse_active_ = nullptr;
};
