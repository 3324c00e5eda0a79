// Executable memory for compiled guest code: one read-write-execute mapping
// taken once, blocks appended to it and dropped all at once by a flush.
#pragma once

#include <cstddef>
#include <cstdint>

class CodeBuffer {
public:
    static constexpr size_t kLargest = size_t(256) << 20;
    static constexpr size_t kSmallest = size_t(4) << 20;

    CodeBuffer() = default;
    ~CodeBuffer() { Release(); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    // Maps kLargest bytes, halving down to kSmallest when the host has not
    // that much to give. False when no size could be mapped executable (a
    // host that forbids writable code, such as SELinux without execmem).
    bool Allocate();
    void Release();
    // The first kResident bytes are made resident when the buffer is mapped:
    // a fresh page that the host supplies on first touch costs a compile
    // more than asking for many pages together does. The rest follows
    // kStep bytes at a time, once the code comes within kLead of the
    // resident part, so the memory held grows with the code actually
    // compiled (a step of 8 pages costs one request, a few dozen
    // compilations' worth of code; what is held past the code is under a
    // step and the lead; a rare block longer than the lead takes its last
    // pages on first touch).
    static constexpr size_t kResident = size_t(64) << 10;
    static constexpr size_t kStep = size_t(32) << 10;
    static constexpr size_t kLead = size_t(16) << 10;
    // Makes bytes [offset, offset + length) fit to run after they were written.
    void Publish(uint32_t offset, uint32_t length);

    // Makes the whole pages within [at, at + bytes) resident now, as far as
    // the host allows: false when it refused (they are then supplied on
    // first touch, as before).
    static bool MakeResident(void* at, size_t bytes);
    // Hands the whole pages within [offset, offset + length) of the buffer
    // back to the host (they read as zero when next touched); the pages'
    // count. DiscardPages does so within [at, at + bytes) of a mapping of
    // MapZeroed's.
    uint32_t Discard(uint32_t offset, uint32_t length);
    static uint32_t DiscardPages(void* at, size_t bytes);
    // Fresh zero-filled read-write pages of the host's own, none resident
    // until touched; null when the host has none to give. UnmapZeroed
    // returns them (null is ignored).
    static void* MapZeroed(size_t bytes);
    static void UnmapZeroed(void* at, size_t bytes);

    uint8_t* base = nullptr;
    uint32_t size = 0;

    // Tests: every mapping attempt fails as on a host without executable memory.
    static bool refuse_for_test;
};
