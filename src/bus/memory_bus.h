#pragma once
// The physical address space: up to 32 named regions behind a 4 KB page map.
// The processor reads and writes most memory through the page map's host
// pointers; everything else (unmapped pages, device windows, DMA, debugger)
// comes through the slow paths here.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bus/machine_scheduler.h"
#include "base/state_stream.h"

using MemRead8Fn = uint8_t (*)(void* context, uint32_t offset);
using MemWrite8Fn = void (*)(void* context, uint32_t offset, uint8_t value);
using MemRead16Fn = uint16_t (*)(void* context, uint32_t offset);
using MemRead32Fn = uint32_t (*)(void* context, uint32_t offset);
using MemWrite16Fn = void (*)(void* context, uint32_t offset, uint16_t value);
using MemWrite32Fn = void (*)(void* context, uint32_t offset, uint32_t value);
// Called when a RAM page that holds compiled code is written.
using CodeWriteFn = void (*)(void* context, uint32_t ram_offset, uint32_t length, bool changed);

struct MemoryRegion {
    // Region flags.
    static constexpr uint32_t kReadable = 0x001;
    static constexpr uint32_t kWritable = 0x002;
    static constexpr uint32_t kExecutable = 0x004;
    static constexpr uint32_t kRom = 0x008;
    static constexpr uint32_t kMapped = 0x010;
    static constexpr uint32_t kMmio = 0x020;
    static constexpr uint32_t kVideo = 0x040;
    static constexpr uint32_t kAudio = 0x080;
    static constexpr uint32_t kOverlay = 0x100;
    static constexpr uint32_t kCgaEgaTiming = 0x200;
    static constexpr uint32_t kPageMasked = 0x400;

    int32_t id = 0;
    char name[64] = {};
    uint32_t size = 0;
    uint32_t base = 0;
    uint32_t flags = 0;
    uint8_t* read_data = nullptr;
    uint8_t* write_data = nullptr;
    void* context = nullptr;
    MemRead8Fn read8 = nullptr;
    MemWrite8Fn write8 = nullptr;
    MemRead8Fn peek8 = nullptr;
    MemRead16Fn read16 = nullptr;
    MemRead32Fn read32 = nullptr;
    MemWrite16Fn write16 = nullptr;
    MemWrite32Fn write32 = nullptr;
    uint32_t window_offset = 0;
    uint32_t window_size = 0;
    uint64_t page_mask = 0;

    // Side-effect-free byte read: 0 writable, 1 read-only, 3 nothing to read.
    static uint32_t ReadByte(const MemoryRegion* region, uint32_t offset, uint8_t* out);
};

// Region ids the bus interprets (page kinds); the memory map uses the others freely.
enum MemoryRegionId : int32_t {
    kRegionMainRam = 1,
    kRegionSystemBios = 2,
    kRegionCmosRam = 3,
    kRegionCgaVram = 4,
    kRegionBiosCopy = 5,
    kRegionVideoWindow = 6,  // "CGA Memory" or "VGA Window"
    kRegionShadowRoms = 12,
    kRegionShadowBios = 13,
    kRegionLinearVram = 14,
};

// Page kinds read by the processor's memory timing.
enum MemoryPageKind : uint8_t {
    kPageNone = 0,
    kPageRam = 1,
    kPageVideo = 2,
    kPageBios = 4,
    kPageCmos = 5,
    kPageCgaEga = 6,
    kPageMmio = 8,
};

// The bus part of the debugger's address translation.
struct BusAddressInfo {
    uint32_t physical = 0;
    uint32_t map_generation = 0;
    bool bus_valid = false;
    bool region_valid = false;
    int32_t region_id = 0;
    uint32_t region_offset = 0;
    char region_name[64] = {};
    const char* message = "";
};

// Copy of a region's descriptive fields for lists (debugger, tools).
struct MemoryRegionInfo {
    int32_t id = 0;
    char name[64] = {};
    uint32_t size = 0;
    uint32_t base = 0;
    uint32_t flags = 0;
};

// Frees the page-map tables, which come zeroed from calloc: the host hands
// out the untouched parts (most of the 4 GB map) as shared zero pages.
struct PageTableFree {
    void operator()(void* p) const { std::free(p); }
};

class MemoryBus {
public:
    static constexpr int kMaxRegions = 32;
    static constexpr uint32_t kPageCount = 1u << 20;

    MemoryBus();
    ~MemoryBus();
    MemoryBus(const MemoryBus&) = delete;
    MemoryBus& operator=(const MemoryBus&) = delete;

    // --- page map (valid while page_map_generation == map_generation) ---
    std::unique_ptr<uint8_t*[], PageTableFree> read_pointers;
    std::unique_ptr<uint8_t*[], PageTableFree> write_pointers;
    std::unique_ptr<uint8_t[], PageTableFree> page_region;  // table slot + 1, 0 = none or ambiguous
    std::unique_ptr<uint8_t[], PageTableFree> page_kinds;
    uint32_t page_map_generation = 0;
    // One bit per 64 pages that may hold a non-empty entry; a rebuild clears
    // only those blocks instead of the whole map.
    static constexpr uint32_t kPageBlockShift = 6;
    uint64_t page_blocks_used[(kPageCount >> kPageBlockShift) / 64] = {};

    MemoryRegion regions[kMaxRegions];
    int32_t region_count = 0;

    uint32_t address_mask = 0xFFFFFFFF;
    uint32_t bus_address_mask = 0xFFFFFFFF;
    uint8_t a20_gate = 1;

    uint32_t map_generation = 1;
    uint32_t layout_generation = 1;
    uint64_t change_count = 1;

    uint8_t* ram = nullptr;
    uint64_t ram_size = 0;
    uint32_t ram_base = 0;

    // One byte per RAM page. Each bit is one user's mark of the pages written
    // since that user last cleared its marks; a page keeps its direct write
    // pointer only while every tracking user has it marked, so the first
    // write after a clear is seen.
    static constexpr uint8_t kDirtyRewind = 1;
    static constexpr uint8_t kDirtyRunAhead = 2;
    std::unique_ptr<uint8_t[]> dirty_pages;
    uint32_t dirty_page_count = 0;
    uint8_t dirty_tracking = 0;  // the users tracking, as mark bits
    uint8_t direct_video_pages = 1;
    // The users whose marks cover every change of RAM since they cleared
    // them (a load, a reset or a new layout drops them all).
    uint8_t dirty_baseline_valid = 0;

    // The guest's RAM: a mapping of its own, whose pages the host makes (as
    // zeros) when the guest first touches them. The mapping's first page,
    // before the RAM, holds its length for the release (a deleter without
    // state keeps the bus a standard-layout type for the recompiler's offsets).
    struct RamRelease {
        void operator()(uint8_t* bytes) const;
    };
    uint32_t ram_buffer_size = 0x200000;
    std::unique_ptr<uint8_t[], RamRelease> ram_buffer;

    BusAccessContext* current_access = nullptr;
    // Debugger writes reach device handlers with a context at the machine's
    // current time: a copy of this template with its time read from the clock.
    BusAccessContext debug_access;
    const uint64_t* debug_clock = nullptr;

    std::unique_ptr<uint8_t[]> code_pages;
    uint32_t code_page_count = 0;
    void* code_write_context = nullptr;
    CodeWriteFn code_write = nullptr;

    // --- regions ---
    void Reset();
    // The RAM block of a save state; loading counts as a change of every
    // byte (the change count steps, the dirty baseline is dropped). With a
    // reused buffer (StateStream::reuse) only the pages its user has marked
    // are written or read; the others are stepped over.
    void SerializeState(StateStream& s);
    bool AddRegion(int32_t id, const char* name, uint8_t* read_data, uint8_t* write_data, uint32_t size, uint32_t base,
                   uint32_t flags);
    bool AddCallbackRegion(int32_t id, const char* name, void* context, MemRead8Fn read8, MemWrite8Fn write8,
                           MemRead8Fn peek8, uint32_t size, uint32_t base, uint32_t flags);
    bool SetRegionWideReads(int32_t id, MemRead16Fn read16, MemRead32Fn read32);
    bool SetRegionWideWrites(int32_t id, MemWrite16Fn write16, MemWrite32Fn write32);
    bool SetRegionEnabled(int32_t id, bool enabled);
    bool SetRegionOverlay(int32_t id, bool overlay);
    bool SetRegionPageMask(int32_t id, uint64_t mask);
    bool MoveRegion(int32_t id, uint32_t base, uint32_t size, uint8_t* write_data);
    bool SetRegionData(int32_t id, uint8_t* write_data);
    bool SetRegionWindow(int32_t id, uint32_t offset, uint32_t size);
    MemoryRegion* FindRegionById(int32_t id);
    MemoryRegion* FindRegion(uint32_t address);
    const MemoryRegion* FindRegionById(int32_t id) const { return const_cast<MemoryBus*>(this)->FindRegionById(id); }
    const MemoryRegion* FindRegion(uint32_t address) const { return const_cast<MemoryBus*>(this)->FindRegion(address); }
    bool GetRegionInfo(int n, MemoryRegionInfo* out) const;

    // (Re)allocates the RAM buffer (zeroed) with the given size.
    bool AllocateRam(uint32_t size);
    // All of RAM back to zeros: the pages the guest touched are given back,
    // so the cost follows what was used, not the size.
    void ClearRam();

    // --- accesses ---
    uint8_t Read8(uint32_t masked_address, BusAccessContext* access);
    void Write8(uint32_t masked_address, uint8_t value, BusAccessContext* access);
    uint16_t Read16(uint32_t address, BusAccessContext* access);
    uint32_t Read32(uint32_t address, BusAccessContext* access);
    void Write16(uint32_t address, uint16_t value, BusAccessContext* access);
    void Write32(uint32_t address, uint32_t value, BusAccessContext* access);
    // Where a run of processor writes of 2 or 4 bytes each over [address,
    // address + length) (inside one page) lands in a region's own data as
    // Write16 and Write32 would put them, each straight into the data with
    // no handler, outside the region's handled window, and that data is not
    // RAM (whose writes keep its dirty and code marks): the video memory a
    // card maps as plain data. The host bytes there, or null. The caller
    // stores the bytes and counts them with NoteDataWrites.
    uint8_t* PlainDataSpan(uint32_t address, uint32_t length);
    void NoteDataWrites(uint32_t bytes) { change_count += bytes; }
    uint8_t DmaReadByte(uint32_t address, BusAccessContext* access);
    void DmaWriteByte(uint32_t address, uint8_t value, BusAccessContext* access);
    bool PeekByte(uint32_t address, uint8_t* out);
    const uint8_t* GetHostPointer(uint32_t address, uint32_t length);
    const uint8_t* GetHostPointer(uint32_t address, uint32_t length) const {
        return const_cast<MemoryBus*>(this)->GetHostPointer(address, length);
    }
    // Debugger write, all or nothing. Write handlers receive `access`, or when
    // it is null a context at the machine's current time (debug_access).
    bool DebugWrite(uint32_t address, const uint8_t* bytes, uint32_t length, BusAccessContext* access = nullptr);
    bool DescribeAddress(uint32_t address, BusAddressInfo* out);
    // Fills any translation record with the bus fields of the debugger's
    // address translation (bus_valid, region_valid, region_id, region_offset,
    // map_generation, region_name, message).
    template <typename Translation>
    bool DescribeAddressInto(uint32_t address, Translation* out) {
        BusAddressInfo info;
        bool ok = DescribeAddress(address, &info);
        out->bus_valid = info.bus_valid;
        out->region_valid = info.region_valid;
        out->region_id = static_cast<decltype(out->region_id)>(info.region_id);
        out->region_offset = info.region_offset;
        out->map_generation = info.map_generation;
        std::memcpy(
            out->region_name, info.region_name,
            sizeof(out->region_name) < sizeof(info.region_name) ? sizeof(out->region_name) : sizeof(info.region_name));
        out->region_name[sizeof(out->region_name) - 1] = 0;
        if (!ok) {
            size_t n = std::strlen(info.message);
            if (n >= sizeof(out->message)) n = sizeof(out->message) - 1;
            std::memcpy(out->message, info.message, n);
            out->message[n] = 0;
        }
        return ok;
    }

    // --- page map maintenance ---
    bool PageMapValid() const { return page_map_generation == map_generation && read_pointers != nullptr; }
    void RebuildPageMap();
    void RemapRange(uint32_t base, uint32_t size);
    void RemapPage(uint32_t page);
    void SetPage(uint32_t page, MemoryRegion* region);
    void InvalidatePage(uint32_t ram_page);
    void RemapA20Pages();
    void SetA20(bool open);
    void SetBusAddressMask(uint32_t mask);
    void SetDirectVideoPages(bool allowed);
    void SetDirtyTracking(bool on, uint8_t user = kDirtyRewind);
    // Clears one user's marks: its baseline becomes valid from here.
    void ClearDirtyMarks(uint8_t user);
    void SetCodePage(uint32_t ram_page, bool has_code);

    // Page kind of a region (for the page map and the timing model).
    static uint8_t PageKindOf(const MemoryRegion* region);

private:
    bool PageCacheable(uint32_t page) const;
    MemoryRegion* ResolveSpan(uint32_t start, uint32_t length);
    bool Competes(const MemoryRegion* other, uint32_t start, uint32_t length) const;
    void RefreshRam();
    void ResizePageMaps();
    void RemapRegion(const MemoryRegion* region);
    uint8_t ReadByteIn(MemoryRegion* r, uint32_t masked, BusAccessContext* access);
    void WriteByteIn(MemoryRegion* r, uint32_t masked, uint8_t value, BusAccessContext* access);
    void WriteDataByte(MemoryRegion* r, uint32_t offset, uint8_t value, bool* changed);
    void MarkRamWrite(MemoryRegion* r, uint32_t offset, uint32_t length, bool changed);
    uint8_t ReadPageOrSlow(uint32_t address, BusAccessContext* access);
    // The whole-width paths of a 2- or 4-byte read and write; false when the
    // access has to be split into smaller ones.
    template <typename T>
    bool ReadWhole(uint32_t address, T* value, BusAccessContext* access);
    template <typename T>
    bool WriteWhole(uint32_t address, T value, BusAccessContext* access);
    MemoryRegion* PageRegion(uint32_t masked) {
        uint8_t slot = page_region[masked >> 12];
        return slot ? &regions[slot - 1] : nullptr;
    }
};
