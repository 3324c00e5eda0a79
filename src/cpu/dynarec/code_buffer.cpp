/*
 * Gets page memory from the host with mmap and hands it back with munmap or madvise. One
 * executable mapping lives in base and size, while the static helpers serve separate zero-filled
 * tables. Allocate must succeed before Publish, which adds its offset to base; Release clears both
 * fields, so Allocate can map afresh.
 */
#include "cpu/dynarec/code_buffer.h"

#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

bool CodeBuffer::refuse_for_test = false;

bool CodeBuffer::Allocate() {
    if (base) return true;
    if (refuse_for_test) return false;
    for (size_t want = kLargest; want >= kSmallest; want /= 2) {
        void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) continue;
        base = static_cast<uint8_t*>(p);
        size = uint32_t(want);
        // A refusal here does not fail Allocate, as the mapping is usable either way.
        MakeResident(base, want < kResident ? want : kResident);
        return true;
    }
    return false;
}

void CodeBuffer::Release() {
    if (base) munmap(base, size);
    base = nullptr;
    size = 0;
}

void CodeBuffer::Publish(uint32_t offset, uint32_t length) {
    char* start = reinterpret_cast<char*>(base + offset);
    __builtin___clear_cache(start, start + length);
}

bool CodeBuffer::MakeResident(void* at, size_t bytes) {
    const uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(at) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes) & ~(page - 1);
    // A range without one whole page counts as success, with no system call.
    return end <= start || madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
}

uint32_t CodeBuffer::Discard(uint32_t offset, uint32_t length) {
    if (!base || offset >= size) return 0;
    // Subtracting, rather than adding offset and length, cannot wrap in 32 bits.
    return DiscardPages(base + offset, length < size - offset ? length : size - offset);
}

uint32_t CodeBuffer::DiscardPages(void* at, size_t bytes) {
    const uintptr_t page = 4096;
    // Rounding inward spares neighbours on the edge pages: 0x2FFF bytes from 0x1001 give 0x2000 to
    // 0x4000, two pages.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(at) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes) & ~(page - 1);
    if (end <= start) return 0;
    return madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0 ? uint32_t((end - start) / page)
                                                                                    : 0;
}

void* CodeBuffer::MapZeroed(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not null, so it is converted for callers testing for null.
    return p == MAP_FAILED ? nullptr : p;
}

void CodeBuffer::UnmapZeroed(void* at, size_t bytes) {
    if (at) munmap(at, bytes);
}
