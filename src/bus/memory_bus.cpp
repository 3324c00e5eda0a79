/*
 * Resolves physical addresses to entries of a region table and carries out the reads and writes of
 * the processor, DMA and debugger on them. FindRegion and ResolveSpan search the table directly;
 * RebuildPageMap stores their answers per 4 KiB page, and the access paths use those tables while
 * page_map_generation equals map_generation. A change to a region, mask or mark raises
 * map_generation and then either patches the affected pages and brings page_map_generation level,
 * or leaves the map stale until the next rebuild. Write pointers are withheld from pages whose
 * writes must be seen, so such writes reach MarkRamWrite, which keeps the dirty marks and reports
 * writes to code pages.
 */
#include "bus/memory_bus.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// Serves both as the page of the emulated address space and as the length of the header page that
// AllocateRam puts in front of the RAM bytes.
constexpr uint32_t kPageSize = 4096;

// Tests a single byte address, which must already be masked. The end is computed in 64 bits
// because a region that ends at 4 GiB would wrap to 0 in 32.
bool RegionCovers(const MemoryRegion& r, uint32_t address) {
    if (!(r.flags & MemoryRegion::kMapped)) return false;
    if (address < r.base || static_cast<uint64_t>(address) >= static_cast<uint64_t>(r.base) + r.size) return false;
    // One mask bit stands for one 4 KiB page counted from the region's base: with base 0xC0000,
    // address 0xC5000 is page 5 and needs bit 5. Pages from 64 on have no bit and do not answer.
    if (r.flags & MemoryRegion::kPageMasked) {
        uint32_t page = (address - r.base) / kPageSize;
        if (page >= 64 || !((r.page_mask >> page) & 1)) return false;
    }
    return true;
}

// Whether `r` answers any byte of [start, start + length) (mapped, page mask honoured).
bool RegionTouches(const MemoryRegion& r, uint32_t start, uint32_t length) {
    if (!(r.flags & MemoryRegion::kMapped)) return false;
    uint64_t s = start, e = static_cast<uint64_t>(start) + length;
    uint64_t rs = r.base, re = static_cast<uint64_t>(r.base) + r.size;
    // The overlap of the two half-open ranges; lo >= hi means they share no byte, which also
    // covers a length of 0.
    uint64_t lo = std::max(s, rs), hi = std::min(e, re);
    if (lo >= hi) return false;
    if (!(r.flags & MemoryRegion::kPageMasked)) return true;
    // hi lies one past the overlap, so hi - 1 names its last page. An overlap from rs + 0x1000 to
    // rs + 0x2000 tests page 1 and not page 2.
    for (uint64_t p = (lo - rs) / kPageSize; p <= (hi - 1 - rs) / kPageSize; ++p)
        if (p < 64 && ((r.page_mask >> p) & 1)) return true;
    return false;
}

}  // namespace

// Reads without calling read8, so looking at a byte does not run the handler that a real access
// runs. Returns 0 for a byte that can be read and written, 1 for one that can only be read, and 3
// when there is nothing to read, in which case *out is left alone. Static so that a null region
// can be passed.
uint32_t MemoryRegion::ReadByte(const MemoryRegion* region, uint32_t offset, uint8_t* out) {
    if (!region || !(region->flags & kReadable)) return 3;
    if (region->peek8) {
        *out = region->peek8(region->context, offset);
    } else if (region->read_data) {
        *out = region->read_data[offset];
    } else {
        return 3;
    }
    return (region->flags & kWritable) ? 0 : 1;
}

MemoryBus::MemoryBus() = default;
MemoryBus::~MemoryBus() = default;

// Empties the region table and drops the page marks, but keeps the RAM buffer and fills it with
// zeros. The page tables are not cleared here: raising map_generation alone makes them stale. The
// address masks, the A20 gate and dirty_tracking keep their values.
void MemoryBus::Reset() {
    for (auto& r : regions) r = MemoryRegion();
    region_count = 0;
    ram = nullptr;
    ram_size = 0;
    ram_base = 0;
    dirty_pages.reset();
    dirty_page_count = 0;
    code_pages.reset();
    code_page_count = 0;
    dirty_baseline_valid = 0;
    ++map_generation;
    ++layout_generation;
    ++change_count;
    ClearRam();
}

// The pointer held by ram_buffer lies one page into its mapping. Stepping back a page finds both
// the address and the length that munmap needs.
void MemoryBus::RamRelease::operator()(uint8_t* bytes) const {
    if (!bytes) return;
    uint8_t* mapping = bytes - kPageSize;
    size_t length;
    std::memcpy(&length, mapping, sizeof length);
    munmap(mapping, length);
}

// Obtains the buffer but does not put it on the bus; ram stays as it was until a region with the
// id kRegionMainRam is added. The same size again reuses the buffer, zeroed. A failed mapping
// returns false with the old buffer still in place, because it is released only when the new one
// is handed over.
bool MemoryBus::AllocateRam(uint32_t size) {
    if (size == 0) return false;
    if (ram_buffer && ram_buffer_size == size) {
        ClearRam();
        return true;
    }
    // A fresh anonymous mapping reads as zeros without a byte written.
    // Below 2 GiB where there is room, compiled code reaches the RAM with
    // its address as a 32-bit displacement.
    const size_t length = size_t(size) + kPageSize;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    // MAP_32BIT fails when the low range has no room, so the second try accepts an address
    // anywhere.
    if (mapping == MAP_FAILED)
        mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    // The length must be stored before ram_buffer takes the pointer, since the deleter reads it
    // from here. For 16 MiB of RAM it is 0x1001000, header page included.
    std::memcpy(mapping, &length, sizeof length);
    ram_buffer.reset(static_cast<uint8_t*>(mapping) + kPageSize);
    ram_buffer_size = size;
    return true;
}

// Gives back only the bytes after the header page, so the length that RamRelease reads survives.
void MemoryBus::ClearRam() {
    if (!ram_buffer) return;
    // Private anonymous pages given back read as zeros at their next touch.
    if (madvise(ram_buffer.get(), ram_buffer_size, MADV_DONTNEED) != 0)
        std::memset(ram_buffer.get(), 0, ram_buffer_size);
}

// Takes the RAM view from the region table instead of ram_buffer, so all three fields are zero
// while no main RAM region exists. The write pointer is used because MarkRamWrite and SetPage
// recognise RAM by the host address being written.
void MemoryBus::RefreshRam() {
    ram = nullptr;
    ram_size = 0;
    ram_base = 0;
    for (int i = 0; i < region_count; ++i) {
        if (regions[i].id == kRegionMainRam) {
            ram = regions[i].write_data;
            ram_size = regions[i].size;
            ram_base = regions[i].base;
            break;
        }
    }
}

// One byte per RAM page, indexed from the start of RAM and not by bus address; 0x1800 bytes of RAM
// round up to 2 pages. An unchanged page count keeps the marks and code flags, a changed one
// starts with zeroed arrays.
void MemoryBus::ResizePageMaps() {
    uint32_t pages = static_cast<uint32_t>((ram_size + kPageSize - 1) / kPageSize);
    if (pages != dirty_page_count) {
        dirty_pages.reset(pages ? new uint8_t[pages]() : nullptr);
        dirty_page_count = pages;
    }
    if (pages != code_page_count) {
        code_pages.reset(pages ? new uint8_t[pages]() : nullptr);
        code_page_count = pages;
    }
}

// The place in the table is the priority: among regions of the same rank the one added first
// answers. Ids must be unique, and a region flagged readable or writable must bring the matching
// data pointer. The 4 GiB limit is checked only for a region that is mapped or an overlay, since
// the others may get their base later through MoveRegion.
bool MemoryBus::AddRegion(int32_t id, const char* name, uint8_t* read_data, uint8_t* write_data, uint32_t size,
                          uint32_t base, uint32_t flags) {
    if (!name || !name[0] || size == 0 || region_count >= kMaxRegions) return false;
    if (FindRegionById(id)) return false;
    if ((flags & MemoryRegion::kReadable) && !read_data) return false;
    if ((flags & MemoryRegion::kWritable) && !write_data) return false;
    if ((flags & (MemoryRegion::kMapped | MemoryRegion::kOverlay)) &&
        static_cast<uint64_t>(base) + size > 0x100000000ull)
        return false;
    MemoryRegion& r = regions[region_count++];
    r = MemoryRegion();
    r.id = id;
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    r.size = size;
    r.base = base;
    r.flags = flags;
    r.read_data = read_data;
    r.write_data = write_data;
    RefreshRam();
    // The RAM view may have changed, so no user may skip pages on the strength of its marks until
    // ClearDirtyMarks sets the baseline again.
    dirty_baseline_valid = 0;
    ResizePageMaps();
    // page_map_generation is not brought level here, so the whole page map goes stale and lookups
    // search the table until RebuildPageMap runs.
    ++map_generation;
    ++layout_generation;
    ++change_count;
    return true;
}

// Null handlers are accepted: a read without read8 or data gives 0xFF, and a write without write8
// or data is dropped. A null peek8 makes PeekByte fail on the region, because peeking does not
// fall back to read8.
bool MemoryBus::AddCallbackRegion(int32_t id, const char* name, void* context, MemRead8Fn read8, MemWrite8Fn write8,
                                  MemRead8Fn peek8, uint32_t size, uint32_t base, uint32_t flags) {
    if (!name || !name[0] || size == 0 || region_count >= kMaxRegions) return false;
    if (FindRegionById(id)) return false;
    if ((flags & (MemoryRegion::kMapped | MemoryRegion::kOverlay)) &&
        static_cast<uint64_t>(base) + size > 0x100000000ull)
        return false;
    MemoryRegion& r = regions[region_count++];
    r = MemoryRegion();
    r.id = id;
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    r.context = context;
    r.read8 = read8;
    r.write8 = write8;
    r.peek8 = peek8;
    r.size = size;
    r.base = base;
    r.flags = flags;
    ++map_generation;
    ++layout_generation;
    ++change_count;
    return true;
}

// Wide handlers are an addition to read8, which still answers single bytes. Null for either one
// makes ReadWhole collect the value byte by byte. No generation moves, because the handlers are
// fetched from the region at each access and are not held in the page tables.
bool MemoryBus::SetRegionWideReads(int32_t id, MemRead16Fn read16, MemRead32Fn read32) {
    MemoryRegion* r = FindRegionById(id);
    if (!r || !r->read8) return false;
    r->read16 = read16;
    r->read32 = read32;
    return true;
}

// Write counterpart of SetRegionWideReads. With a null wide handler WriteWhole declines, and the
// write is split until it reaches write8.
bool MemoryBus::SetRegionWideWrites(int32_t id, MemWrite16Fn write16, MemWrite32Fn write32) {
    MemoryRegion* r = FindRegionById(id);
    if (!r || !r->write8) return false;
    r->write16 = write16;
    r->write32 = write32;
    return true;
}

void MemoryBus::RemapRegion(const MemoryRegion* r) { RemapRange(r->base, r->size); }

bool MemoryBus::SetRegionEnabled(int32_t id, bool enabled) {
    MemoryRegion* r = FindRegionById(id);
    if (!r) return false;
    bool was = (r->flags & MemoryRegion::kMapped) != 0;
    // Setting the state it already has must cost nothing: a raised map_generation would make
    // holders of cached pointers drop them.
    if (was == enabled) return true;
    if (enabled)
        r->flags |= MemoryRegion::kMapped;
    else
        r->flags &= ~MemoryRegion::kMapped;
    // The flag has to be changed first, because the remap resolves each page from the current
    // flags and hands it to whichever region now wins.
    RemapRegion(r);
    return true;
}

// An overlay beats plain regions wherever it stands in the table, so this can change the owner of
// addresses while no region moves.
bool MemoryBus::SetRegionOverlay(int32_t id, bool overlay) {
    MemoryRegion* r = FindRegionById(id);
    if (!r) return false;
    bool was = (r->flags & MemoryRegion::kOverlay) != 0;
    if (was == overlay) return true;
    if (overlay)
        r->flags |= MemoryRegion::kOverlay;
    else
        r->flags &= ~MemoryRegion::kOverlay;
    ++layout_generation;
    RemapRegion(r);
    return true;
}

// The mask has 64 bits of 4 KiB each, hence the limit of 0x40000 bytes. A mask of 3 lets only the
// first 8 KiB answer; the remaining pages fall through to other regions. The region stays page
// masked afterwards, and a mask of all ones makes every page answer.
bool MemoryBus::SetRegionPageMask(int32_t id, uint64_t mask) {
    MemoryRegion* r = FindRegionById(id);
    if (!r || r->size > 0x40000) return false;
    if ((r->flags & MemoryRegion::kPageMasked) && r->page_mask == mask) return true;
    r->page_mask = mask;
    r->flags |= MemoryRegion::kPageMasked;
    ++layout_generation;
    RemapRegion(r);
    return true;
}

// Gives the region a new place, size and write memory in one step. read_data is cleared, so a
// readable region must have read8 to answer from. All checks come before the first change, so a
// refusal leaves the region as it was.
bool MemoryBus::MoveRegion(int32_t id, uint32_t base, uint32_t size, uint8_t* write_data) {
    MemoryRegion* r = FindRegionById(id);
    if (!r || size == 0 || static_cast<uint64_t>(base) + size > 0x100000000ull) return false;
    if ((r->flags & MemoryRegion::kReadable) && !r->read8) return false;
    if ((r->flags & MemoryRegion::kWritable) && !write_data && !r->write8) return false;
    uint32_t old_base = r->base, old_size = r->size;
    r->base = base;
    r->size = size;
    r->read_data = nullptr;
    r->write_data = write_data;
    ++layout_generation;
    if (r->flags & MemoryRegion::kMapped) {
        // Both ranges are resolved with the region already moved. Going from 0xA0000 to 0xB0000
        // with size 0x10000, the first call gives pages 0xA0 to 0xAF to whatever else answers
        // there and the second claims 0xB0 to 0xBF.
        RemapRange(old_base, old_size);
        RemapRange(base, size);
    } else {
        // No page resolves to an unmapped region, so the page map stays good and only the change
        // is counted.
        ++change_count;
    }
    return true;
}

// Exchanges the memory behind direct writes while reads go through read8. Null write_data is
// allowed when write8 can take the writes. A mapped region is remapped because the page tables
// hold pointers into the old memory.
bool MemoryBus::SetRegionData(int32_t id, uint8_t* write_data) {
    MemoryRegion* r = FindRegionById(id);
    if (!r) return false;
    if ((r->flags & MemoryRegion::kReadable) && !r->read8) return false;
    if ((r->flags & MemoryRegion::kWritable) && !write_data && !r->write8) return false;
    if (r->read_data == nullptr && r->write_data == write_data) return true;
    r->read_data = nullptr;
    r->write_data = write_data;
    if (r->flags & MemoryRegion::kMapped)
        RemapRegion(r);
    else
        ++change_count;
    return true;
}

// The window is a part of the region whose writes must not go straight to write_data but reach the
// write handler; reads are unaffected. It has to consist of whole pages because SetPage grants or
// withholds a write pointer per page. Size 0 means no window, and its offset is forced to 0 so
// that two empty windows compare equal.
bool MemoryBus::SetRegionWindow(int32_t id, uint32_t offset, uint32_t size) {
    MemoryRegion* r = FindRegionById(id);
    if (!r) return false;
    if (size == 0) offset = 0;
    if ((offset % kPageSize) || (size % kPageSize)) return false;
    if (static_cast<uint64_t>(offset) + size > r->size) return false;
    if ((r->flags & MemoryRegion::kReadable) && !r->read8) return false;
    if ((r->flags & MemoryRegion::kWritable) && !r->write8) return false;
    if (r->window_offset == offset && r->window_size == size) return true;
    uint32_t old_offset = r->window_offset, old_size = r->window_size;
    r->window_offset = offset;
    r->window_size = size;
    if (r->flags & MemoryRegion::kMapped) {
        // Pages leaving the window may regain a write pointer and pages entering it lose theirs.
        // Moving a 0x1000 window from 0x2000 to 0x4000 remaps pages 2 and 4 of the region.
        if (old_size) RemapRange(r->base + old_offset, old_size);
        if (size && (offset != old_offset || size != old_size)) RemapRange(r->base + offset, size);
    } else {
        ++change_count;
    }
    return true;
}

MemoryRegion* MemoryBus::FindRegionById(int32_t id) {
    for (int i = 0; i < region_count; ++i)
        if (regions[i].id == id) return &regions[i];
    return nullptr;
}

// Expects a masked address. The first overlay that covers it wins at once; a plain region is
// remembered but returned only after the whole table has shown no overlay.
MemoryRegion* MemoryBus::FindRegion(uint32_t address) {
    MemoryRegion* first = nullptr;
    for (int i = 0; i < region_count; ++i) {
        MemoryRegion& r = regions[i];
        if (!RegionCovers(r, address)) continue;
        if (r.flags & MemoryRegion::kOverlay) return &r;
        if (!first) first = &r;
    }
    return first;
}

// n is a position in the table, not an id, so a caller can list the regions by counting up from 0
// until this returns false.
bool MemoryBus::GetRegionInfo(int n, MemoryRegionInfo* out) const {
    if (n < 0 || n >= region_count || !out) return false;
    const MemoryRegion& r = regions[n];
    out->id = r.id;
    std::memcpy(out->name, r.name, sizeof(out->name));
    out->size = r.size;
    out->base = r.base;
    out->flags = r.flags;
    return true;
}

bool MemoryBus::Competes(const MemoryRegion* other, uint32_t start, uint32_t length) const {
    return RegionTouches(*other, start, length);
}

// Finds the one region that answers every byte of the span. Null covers both an unmapped span and
// one split between regions, so a caller that gets null must try smaller pieces before treating
// the address as empty.
MemoryRegion* MemoryBus::ResolveSpan(uint32_t start, uint32_t length) {
    if (static_cast<uint64_t>(start) + length > 0x100000000ull) return nullptr;
    if (address_mask != 0xFFFFFFFF) {
        // A span must not cross a multiple of the lowest masked-out bit, because its bytes would
        // stop being consecutive after masking. With mask 0xFFEFFFFF, b is 0x100000: two bytes at
        // 0xFFFFF give 0xFFFFF + 2 > 0x100000 and are refused, since the second one lands at
        // address 0.
        uint32_t b = ~address_mask & (address_mask + 1);  // lowest clear bit
        if (b != 0 && (start % b) + static_cast<uint64_t>(length) > b) return nullptr;
    }
    uint32_t s = start & address_mask;
    // Whoever answers the first byte is the only candidate; what follows checks that it keeps the
    // span to the end.
    MemoryRegion* r = FindRegion(s);
    if (!r) return nullptr;
    if (static_cast<uint64_t>(s) + length > static_cast<uint64_t>(r->base) + r->size) return nullptr;
    if (r->flags & MemoryRegion::kPageMasked) {
        for (uint32_t p = (s - r->base) / kPageSize; p <= (s + length - 1 - r->base) / kPageSize; ++p)
            if (p >= 64 || !((r->page_mask >> p) & 1)) return nullptr;
    }
    bool r_overlay = (r->flags & MemoryRegion::kOverlay) != 0;
    int slot = static_cast<int>(r - regions);
    // Of the regions with the same rank only those earlier in the table can take bytes from r.
    // FindRegion showed that they do not cover the first byte, but they may begin further into the
    // span.
    for (int i = 0; i < slot; ++i) {
        const MemoryRegion& o = regions[i];
        if (((o.flags & MemoryRegion::kOverlay) != 0) == r_overlay && Competes(&o, s, length)) return nullptr;
    }
    // An overlay takes bytes from a plain region from any place in the table, so here the whole
    // table is searched.
    if (!r_overlay) {
        for (int i = 0; i < region_count; ++i) {
            const MemoryRegion& o = regions[i];
            if (&o != r && (o.flags & MemoryRegion::kOverlay) && Competes(&o, s, length)) return nullptr;
        }
    }
    return r;
}

// The timing flag is tested before the id and so overrides it. Regions that hold copies of ROM or
// BIOS count as RAM. An id without a case gets kPageNone unless it is MMIO, even though the region
// is mapped and answers.
uint8_t MemoryBus::PageKindOf(const MemoryRegion* r) {
    if (!r) return kPageNone;
    if (r->flags & MemoryRegion::kCgaEgaTiming) return kPageCgaEga;
    switch (r->id) {
        case kRegionMainRam: return kPageRam;
        case kRegionSystemBios: return kPageBios;
        case kRegionCmosRam: return kPageCmos;
        case kRegionCgaVram: return kPageVideo;
        case kRegionBiosCopy: return kPageRam;
        case kRegionVideoWindow: return kPageVideo;
        case kRegionShadowRoms: return kPageRam;
        case kRegionShadowBios: return kPageRam;
        case kRegionLinearVram: return kPageVideo;
        default: return (r->flags & MemoryRegion::kMmio) ? kPageMmio : kPageNone;
    }
}

// The page tables are indexed by the address before masking, so a page qualifies only if the mask
// leaves its address alone, or if it is the alias of the first megabyte with the A20 gate closed.
// Then page 0x105 is cached and shows page 5, while page 0x305 is not cached and takes the slow
// path.
bool MemoryBus::PageCacheable(uint32_t p) const {
    uint64_t addr = static_cast<uint64_t>(p) * kPageSize;
    if ((address_mask & 0xFFF) == 0xFFF && (addr & ~static_cast<uint64_t>(address_mask) & 0xFFFFFFFFull) == 0)
        return true;
    if (!a20_gate && p >= 0x100 && p < 0x200 && (addr & ~static_cast<uint64_t>(bus_address_mask) & 0xFFFFFFFFull) == 0)
        return true;
    return false;
}

// Writes the four table entries of one page. The region is stored even when the pointers stay
// null, so a slow access still skips the table search. A null pointer means that the access has to
// go through the bus functions, not that the page is empty.
void MemoryBus::SetPage(uint32_t p, MemoryRegion* r) {
    // Records that this block holds an entry, so RebuildPageMap clears just the blocks in use.
    if (r) page_blocks_used[p >> (kPageBlockShift + 6)] |= 1ull << ((p >> kPageBlockShift) & 63);
    // Table position plus one, so that 0 can mean no region.
    page_region[p] = r ? static_cast<uint8_t>(r - regions + 1) : 0;
    page_kinds[p] = PageKindOf(r);
    read_pointers[p] = nullptr;
    write_pointers[p] = nullptr;
    // Accesses to these regions must be seen by the bus, so both pointers stay null.
    if (!r || (r->flags & (MemoryRegion::kMmio | MemoryRegion::kAudio))) return;
    if (!direct_video_pages && page_kinds[p] == kPageVideo) return;
    // Masked first so that an alias finds its real place: with the gate closed and base 0, page
    // 0x105 gives offset 0x5000.
    uint32_t off = ((p * kPageSize) & address_mask) - r->base;
    bool in_window = r->window_size && off < r->window_offset + r->window_size && off + kPageSize > r->window_offset;
    if ((r->flags & MemoryRegion::kReadable) && r->read_data) read_pointers[p] = r->read_data + off;
    if ((r->flags & MemoryRegion::kWritable) && r->write_data && !in_window) {
        uint8_t* w = r->write_data + off;
        // A RAM page that holds code gets no write pointer, so writes to it pass through
        // MarkRamWrite and reach code_write. Reads keep their pointer.
        if (r->write_data == ram && ram && code_pages && (off / kPageSize) < code_page_count &&
            code_pages[off / kPageSize])
            return;
        // While writes are tracked, a RAM page gets a write pointer only after it is marked for
        // every tracking user, since further writes have nothing to add. The test goes by host
        // address, so it also catches other regions that show RAM.
        if (dirty_tracking && ram && w >= ram && w < ram + ram_size) {
            uint32_t rp = static_cast<uint32_t>((w - ram) / kPageSize);
            uint32_t q = ram_base / kPageSize + rp;
            // InvalidatePage can withdraw a pointer only at the RAM page's own address and its A20
            // alias. With ram_base 0, RAM page 0x10 may have one at page 0x10 and, gate closed, at
            // 0x110; another view of it gets none, because that pointer would survive
            // ClearDirtyMarks.
            bool same = p == q || (!a20_gate && q < 0x100 && p == q + 0x100);
            if (!same || rp >= dirty_page_count || (dirty_pages[rp] & dirty_tracking) != dirty_tracking) return;
        }
        write_pointers[p] = w;
    }
}

// A page that cannot be cached, or that several regions share, is emptied; its accesses are then
// resolved individually.
void MemoryBus::RemapPage(uint32_t p) {
    if (!PageCacheable(p)) {
        SetPage(p, nullptr);
        return;
    }
    SetPage(p, ResolveSpan(p * kPageSize, kPageSize));
}

// Builds the whole map from the region table. A failed allocation returns before the generations
// are matched, so the map does not count as valid.
void MemoryBus::RebuildPageMap() {
    if (!read_pointers) {
        read_pointers.reset(static_cast<uint8_t**>(std::calloc(kPageCount, sizeof(uint8_t*))));
        write_pointers.reset(static_cast<uint8_t**>(std::calloc(kPageCount, sizeof(uint8_t*))));
        page_region.reset(static_cast<uint8_t*>(std::calloc(kPageCount, 1)));
        page_kinds.reset(static_cast<uint8_t*>(std::calloc(kPageCount, 1)));
        if (!read_pointers || !write_pointers || !page_region || !page_kinds) {
            // Without the tables the map stays invalid and every access takes
            // the bus's slow paths.
            read_pointers.reset();
            write_pointers.reset();
            page_region.reset();
            page_kinds.reset();
            return;
        }
        std::memset(page_blocks_used, 0, sizeof(page_blocks_used));
    }
    // Empty every block that may hold an entry from an earlier map.
    constexpr uint32_t kBlock = 1u << kPageBlockShift;
    // Each set bit is one block, and bits &= bits - 1 removes the lowest. Bit 3 of word 1 is block
    // 67.
    for (uint32_t w = 0; w < std::size(page_blocks_used); ++w) {
        for (uint64_t bits = page_blocks_used[w]; bits; bits &= bits - 1) {
            uint32_t first = ((w * 64) + static_cast<uint32_t>(__builtin_ctzll(bits))) << kPageBlockShift;
            std::memset(read_pointers.get() + first, 0, sizeof(uint8_t*) * kBlock);
            std::memset(write_pointers.get() + first, 0, sizeof(uint8_t*) * kBlock);
            std::memset(page_region.get() + first, 0, kBlock);
            std::memset(page_kinds.get() + first, 0, kBlock);
        }
        page_blocks_used[w] = 0;
    }

    // Only pages under some mapped region (or the A20 alias of the first
    // megabyte) can resolve to a region; every other page stays empty. The
    // region edges cut the address space into stretches that each lie wholly
    // inside or outside every region, so a stretch one region answers alone
    // takes that region for all its pages at once.
    const uint32_t last = bus_address_mask / kPageSize;
    // Two edges per region and two for the A20 alias.
    uint32_t edges[2 * kMaxRegions + 2];
    int edge_count = 0;
    for (int i = 0; i < region_count; ++i) {
        const MemoryRegion& r = regions[i];
        if (!(r.flags & MemoryRegion::kMapped)) continue;
        uint64_t end = static_cast<uint64_t>(r.base) + r.size;
        // The start rounds down and the end up, so a partly filled page belongs to the stretch:
        // 0x1800 bytes at address 0 give the edges 0 and 2.
        edges[edge_count++] = r.base / kPageSize;
        edges[edge_count++] = static_cast<uint32_t>(std::min<uint64_t>((end + kPageSize - 1) / kPageSize, kPageCount));
    }
    if (!a20_gate) {
        edges[edge_count++] = 0x100;
        edges[edge_count++] = 0x200;
    }
    std::sort(edges, edges + edge_count);
    edge_count = static_cast<int>(std::unique(edges, edges + edge_count) - edges);
    for (int e = 0; e + 1 < edge_count; ++e) {
        const uint32_t first = edges[e];
        if (first > last) break;
        const uint32_t end = std::min<uint32_t>(edges[e + 1], last + 1);
        // Testing the first page is enough, because no region begins or ends inside a stretch.
        bool covered = !a20_gate && first >= 0x100 && first < 0x200;
        for (int i = 0; i < region_count && !covered; ++i) {
            const MemoryRegion& r = regions[i];
            if (!(r.flags & MemoryRegion::kMapped)) continue;
            uint64_t r_end = static_cast<uint64_t>(r.base) + r.size;
            covered = first >= r.base / kPageSize && first < (r_end + kPageSize - 1) / kPageSize;
        }
        if (!covered) continue;
        // Kept in 64 bits because a stretch of the full 4 GiB does not fit the length ResolveSpan
        // takes; such a stretch is resolved page by page, as is one that several regions share.
        const uint64_t length = static_cast<uint64_t>(end - first) * kPageSize;
        MemoryRegion* whole =
            length < 0x100000000ull ? ResolveSpan(first * kPageSize, static_cast<uint32_t>(length)) : nullptr;
        for (uint32_t p = first; p < end; ++p) {
            // Skipped pages stay empty, since their blocks were cleared above.
            if (!PageCacheable(p)) continue;
            if (whole)
                SetPage(p, whole);
            else
                RemapPage(p);
        }
    }
    // From here on the tables count as current.
    page_map_generation = map_generation;
}

// Patches the pages of one changed range in place of a full rebuild. If the map is already stale,
// or the size is 0 and there is no last page to compute, it only raises the generations and leaves
// the work to the rebuild.
void MemoryBus::RemapRange(uint32_t base, uint32_t size) {
    if (page_map_generation != map_generation || !read_pointers || size == 0) {
        ++map_generation;
        ++change_count;
        return;
    }
    ++change_count;
    // Raised even though the tables are about to be patched, because holders of pointers outside
    // the bus learn from it that theirs are old.
    ++map_generation;
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(base) + size, 0x100000000ull);
    uint32_t first = base / kPageSize;
    uint32_t last = static_cast<uint32_t>((end - 1) / kPageSize);
    MemoryRegion* whole = nullptr;
    // A range of whole pages with a single owner needs just one search. Otherwise each page is
    // resolved on its own, which also finds what now shows through where a region was taken away.
    if (base % kPageSize == 0 && size % kPageSize == 0) whole = ResolveSpan(base, size);
    for (uint64_t p = first; p <= last; ++p) {
        uint32_t pg = static_cast<uint32_t>(p);
        if (PageCacheable(pg)) {
            if (whole)
                SetPage(pg, whole);
            else
                RemapPage(pg);
        }
        // With the gate closed the first megabyte appears a second time, so a change to page 5
        // must also refresh page 0x105.
        if (pg < 0x100 && !a20_gate) RemapPage(pg + 0x100);
    }
    page_map_generation = map_generation;
}

// r counts pages from the start of RAM. The page is resolved again rather than simply emptied, and
// SetPage grants or withholds the write pointer by the current marks, so callers must update
// dirty_pages or code_pages first.
void MemoryBus::InvalidatePage(uint32_t r) {
    if (!read_pointers) return;
    uint32_t p = ram_base / kPageSize + r;
    if (p >= kPageCount) return;
    if (PageCacheable(p)) RemapPage(p);
    if (!a20_gate && p < 0x100) RemapPage(p + 0x100);
}

// The gate affects only addresses with bit 20 set, which is bit 0x100 of the page number. The
// second megabyte is done in full because it turns into an alias or back; above it, just the pages
// under mapped regions can hold entries, such as 0x300 but not 0x200.
void MemoryBus::RemapA20Pages() {
    for (uint32_t p = 0x100; p < 0x200; ++p) RemapPage(p);
    for (int i = 0; i < region_count; ++i) {
        const MemoryRegion& r = regions[i];
        if (!(r.flags & MemoryRegion::kMapped)) continue;
        uint32_t first = std::max<uint32_t>(r.base / kPageSize, 0x200);
        uint32_t last = static_cast<uint32_t>((static_cast<uint64_t>(r.base) + r.size - 1) / kPageSize);
        for (uint32_t p = first; p <= last; ++p)
            if (p & 0x100) RemapPage(p);
    }
}

void MemoryBus::SetA20(bool open) {
    uint8_t v = open ? 1 : 0;
    if (v == a20_gate) return;
    // Must be read before map_generation is raised below, after which the map would look stale.
    bool was_valid = PageMapValid();
    a20_gate = v;
    // A closed gate clears bit 20, so 0x100000 reaches address 0. Both a20_gate and address_mask
    // must be set before the remap, because PageCacheable uses both.
    uint32_t mask = open ? bus_address_mask : (bus_address_mask & 0xFFEFFFFF);
    if (mask != address_mask) {
        address_mask = mask;
        ++change_count;
        ++map_generation;
    }
    if (was_valid) {
        RemapA20Pages();
        page_map_generation = map_generation;
    }
}

// bus_address_mask keeps the full bus width so that SetA20 can restore it, while address_mask is
// what accesses use. The map is left stale, since a new width can change which pages are cacheable
// everywhere.
void MemoryBus::SetBusAddressMask(uint32_t mask) {
    bus_address_mask = mask;
    uint32_t m = a20_gate ? mask : (mask & 0xFFEFFFFF);
    if (m != address_mask) {
        address_mask = m;
        ++map_generation;
        ++change_count;
    }
}

// SetPage consults this setting for every video page, so the whole map goes stale. change_count
// stays, as no content changes.
void MemoryBus::SetDirectVideoPages(bool allowed) {
    uint8_t v = allowed ? 1 : 0;
    if (v == direct_video_pages) return;
    direct_video_pages = v;
    ++map_generation;
}

// dirty_tracking holds one bit per user: switching off user 1 when it is 3 leaves 2. The user's
// old marks and baseline go in either direction, so after switching on it must call
// ClearDirtyMarks before its marks mean anything. The map goes stale because write pointers depend
// on the set of users.
void MemoryBus::SetDirtyTracking(bool on, uint8_t user) {
    const uint8_t v = on ? static_cast<uint8_t>(dirty_tracking | user) : static_cast<uint8_t>(dirty_tracking & ~user);
    if (v == dirty_tracking) return;
    dirty_tracking = v;
    dirty_baseline_valid &= static_cast<uint8_t>(~user);
    for (uint32_t p = 0; p < dirty_page_count; ++p) dirty_pages[p] &= static_cast<uint8_t>(~user);
    ++map_generation;
}

// Starts a new interval for one user: afterwards its marks show the RAM pages written since this
// call. Marks of other users stay. Without a mark the page no longer satisfies SetPage's test, and
// the withdrawn pointer is what makes the next write visible.
void MemoryBus::ClearDirtyMarks(uint8_t user) {
    if (!(dirty_tracking & user) || !dirty_pages) return;
    const bool map_current = PageMapValid();
    bool cleared = false;
    for (uint32_t p = 0; p < dirty_page_count; ++p) {
        if (!(dirty_pages[p] & user)) continue;
        dirty_pages[p] &= static_cast<uint8_t>(~user);
        cleared = true;
        // The page loses its direct write pointer, so its next write is seen.
        if (map_current) InvalidatePage(p);
    }
    // Set even if no page was marked, because the marks now describe everything since this moment.
    dirty_baseline_valid |= user;
    if (cleared) {
        // Pointers cached outside the bus (the processor's) are dropped too.
        ++map_generation;
        // The pages were already patched one by one, so the bus's own map is still current.
        if (map_current) page_map_generation = map_generation;
    }
}

// r counts pages from the start of RAM. Setting the flag withdraws the page's write pointer, and
// clearing it lets SetPage grant one again if dirty tracking allows. The flag changes before
// InvalidatePage because the page is resolved from it.
void MemoryBus::SetCodePage(uint32_t r, bool has_code) {
    if (!code_pages || r >= code_page_count) return;
    uint8_t v = has_code ? 1 : 0;
    if (code_pages[r] == v) return;
    code_pages[r] = v;
    if (PageMapValid() && ram) {
        ++map_generation;
        InvalidatePage(r);
        page_map_generation = map_generation;
    } else {
        ++map_generation;
    }
}

// --- byte paths ---

uint8_t MemoryBus::ReadByteIn(MemoryRegion* r, uint32_t masked, BusAccessContext* access) {
    // An address that no readable region answers gives 0xFF.
    if (!r || !(r->flags & MemoryRegion::kReadable)) return 0xFF;
    // The clock is brought up to the processor's cycle before the handler runs, so a device
    // answers for the moment of the access.
    if ((r->flags & MemoryRegion::kMmio) && access) {
        access->recheck = 1;
        if (access->sync_to_cpu_time) access->sync_to_cpu_time(access->user, access);
    }
    uint32_t off = masked - r->base;
    if (r->read8) {
        // The handler finds its caller's context in current_access. The old value is put back
        // because a handler may itself have been reached from within another access.
        BusAccessContext* saved = current_access;
        current_access = access;
        uint8_t v = r->read8(r->context, off);
        current_access = saved;
        return v;
    }
    return r->read_data ? r->read_data[off] : 0xFF;
}

// Called after a store into a region's write memory. RAM is recognised by host address, so a write
// through another region that shows RAM marks the same page: RAM offset 0x2010 marks page 2.
// Memory outside RAM is ignored.
void MemoryBus::MarkRamWrite(MemoryRegion* r, uint32_t offset, uint32_t length, bool changed) {
    if (!ram || !r->write_data) return;
    uint8_t* p = r->write_data + offset;
    if (p < ram || p >= ram + ram_size) return;
    uint32_t first = static_cast<uint32_t>((p - ram) / kPageSize);
    uint64_t last_byte = std::min<uint64_t>(static_cast<uint64_t>(p - ram) + length - 1, ram_size - 1);
    uint32_t last = static_cast<uint32_t>(last_byte / kPageSize);
    for (uint32_t rp = first; rp <= last; ++rp) {
        // Marks the page for all tracking users at once. The mark must come before InvalidatePage,
        // which can then give the page its write pointer back, so later writes need not come here
        // unless the page holds code.
        if (dirty_tracking && rp < dirty_page_count && (dirty_pages[rp] & dirty_tracking) != dirty_tracking) {
            dirty_pages[rp] |= dirty_tracking;
            if (PageMapValid()) InvalidatePage(rp);
        }
    }
    // Reports the write once with its full length, however many code pages it touches; changed
    // tells the receiver whether the bytes differ from before.
    if (code_pages && code_write) {
        for (uint32_t rp = first; rp <= last; ++rp) {
            if (rp < code_page_count && code_pages[rp]) {
                code_write(code_write_context, static_cast<uint32_t>(p - ram), length, changed);
                break;
            }
        }
    }
}

void MemoryBus::WriteByteIn(MemoryRegion* r, uint32_t masked, uint8_t value, BusAccessContext* access) {
    // Writes that nothing can take are dropped without an error and without counting as a change.
    if (!r || !(r->flags & MemoryRegion::kWritable) || (!r->write_data && !r->write8)) return;
    if ((r->flags & MemoryRegion::kMmio) && access) {
        access->recheck = 1;
        if (access->sync_to_cpu_time) access->sync_to_cpu_time(access->user, access);
    }
    uint32_t off = masked - r->base;
    // Runs before the store so that the old value can still be seen. It is taken from peek8 or the
    // data, not from read8, and is reported as 0 when neither is available.
    if (access && access->write_watch) {
        uint8_t old = 0;
        if (r->flags & MemoryRegion::kReadable) {
            if (r->peek8)
                old = r->peek8(r->context, off);
            else if (r->read_data)
                old = r->read_data[off];
        }
        access->write_watch(access->write_watch_user, masked, old, value);
    }
    // A handler takes precedence over write_data and does the storing itself. If it changes the
    // mapping, the generation differs afterwards and recheck tells the caller.
    if (r->write8) {
        BusAccessContext* saved = current_access;
        uint32_t gen = map_generation;
        current_access = access;
        r->write8(r->context, off, value);
        current_access = saved;
        if (map_generation != gen && access) access->recheck = 1;
    } else {
        bool changed = r->write_data[off] != value;
        r->write_data[off] = value;
        MarkRamWrite(r, off, 1, changed);
    }
    ++change_count;
}

// The address must be masked already, because ReadByteIn subtracts the region's base from it
// unchanged. A page shared by regions has no entry in the map, so its bytes are resolved one at a
// time.
uint8_t MemoryBus::Read8(uint32_t a, BusAccessContext* access) {
    MemoryRegion* r = PageMapValid() ? PageRegion(a) : nullptr;
    if (!r) r = ResolveSpan(a, 1);
    return ReadByteIn(r, a, access);
}

// Takes a masked address, like Read8.
void MemoryBus::Write8(uint32_t a, uint8_t value, BusAccessContext* access) {
    MemoryRegion* r = PageMapValid() ? PageRegion(a) : nullptr;
    if (!r) r = ResolveSpan(a, 1);
    WriteByteIn(r, a, value, access);
}

uint8_t MemoryBus::ReadPageOrSlow(uint32_t address, BusAccessContext* access) {
    // The pointer table is indexed with the unmasked address, since alias pages have entries of
    // their own; the slow path needs the masked one.
    uint32_t m = address & address_mask;
    if (PageMapValid()) {
        uint8_t* p = read_pointers[address >> 12];
        if (p) return p[address & 0xFFF];
    }
    return Read8(m, access);
}

// Reads all bytes of the value from one region, trying the page pointer, the region's data, its
// wide handler and then single bytes inside one page. False means that no value was produced and
// the caller must split the read.
template <typename T>
__attribute__((always_inline)) inline bool MemoryBus::ReadWhole(uint32_t a, T* value, BusAccessContext* access) {
    constexpr uint32_t n = sizeof(T);
    // For 4 bytes this is 0xFFC: a read at 0xFFC ends with the page, one at 0xFFD runs into the
    // next.
    constexpr uint32_t last_start = 0x1000 - n;  // the last offset in a page that holds all n bytes
    const bool in_page = (a & 0xFFF) <= last_start;
    MemoryRegion* r = nullptr;
    if (PageMapValid() && in_page) {
        if (const uint8_t* p = read_pointers[a >> 12]) {
            std::memcpy(value, p + (a & 0xFFF), n);
            return true;
        }
        r = PageRegion(a & address_mask);
    }
    if (!r) r = ResolveSpan(a, n);
    if (!r) return false;
    uint32_t off = (a & address_mask) - r->base;
    if (static_cast<uint64_t>(off) + n > r->size) return false;
    if ((r->flags & MemoryRegion::kReadable) && r->read_data) {
        std::memcpy(value, r->read_data + off, n);
        return true;
    }
    auto handler = [r] {
        if constexpr (n == 2)
            return r->read16;
        else
            return r->read32;
    }();
    if (handler && (r->flags & MemoryRegion::kReadable)) {
        BusAccessContext* saved = current_access;
        current_access = access;
        *value = handler(r->context, off);
        current_access = saved;
        return true;
    }
    // Across a page boundary the caller splits the read, so that each part finds its own page.
    if (!in_page) return false;
    // A region without a wide handler answers byte by byte.
    uint32_t m = a & address_mask;
    // The lowest address gives the lowest bits: bytes 0x34 and 0x12 make 0x1234.
    T v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v |= static_cast<T>(static_cast<uint32_t>(ReadByteIn(r, m + i, access)) << (8 * i));
    *value = v;
    return true;
}

uint16_t MemoryBus::Read16(uint32_t a, BusAccessContext* access) {
    uint16_t v;
    if (ReadWhole<uint16_t>(a, &v, access)) return v;
    // Each byte is resolved separately, so the two may come from different regions, or one may be
    // unmapped and read as 0xFF.
    uint8_t lo = ReadPageOrSlow(a, access);
    uint8_t hi = ReadPageOrSlow(a + 1, access);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// When the four bytes have no single source, each half tries again on its own: a read at 0x1FFE
// becomes 0x1FFE in page 1 and 0x2000 in page 2.
uint32_t MemoryBus::Read32(uint32_t a, BusAccessContext* access) {
    uint32_t v;
    if (ReadWhole<uint32_t>(a, &v, access)) return v;
    return static_cast<uint32_t>(Read16(a, access)) | (static_cast<uint32_t>(Read16(a + 2, access)) << 16);
}

// Stores the value as a unit or returns false with nothing written, so the caller can safely
// repeat it in smaller parts. Unlike ReadWhole it does not cross a page even within one region.
template <typename T>
__attribute__((always_inline)) inline bool MemoryBus::WriteWhole(uint32_t a, T value, BusAccessContext* access) {
    constexpr uint32_t n = sizeof(T);
    constexpr uint32_t last_start = 0x1000 - n;  // the last offset in a page that holds all n bytes
    MemoryRegion* r = nullptr;
    if (PageMapValid() && (a & 0xFFF) <= last_start) r = PageRegion(a & address_mask);
    if (!r) r = ResolveSpan(a, n);
    if (!r || !(r->flags & MemoryRegion::kWritable)) return false;
    uint32_t off = (a & address_mask) - r->base;
    bool fits = static_cast<uint64_t>(off) + n <= r->size && (a & 0xFFF) <= last_start;
    if (!fits) return false;
    // A value that overlaps the window by a single byte must go to the handler as a whole.
    bool touches_window = r->window_size && off < r->window_offset + r->window_size && off + n > r->window_offset;
    if (r->write_data && !touches_window) {
        T old;
        // The old value is fetched before the store so that code_write can be told whether
        // anything changed.
        std::memcpy(&old, r->write_data + off, n);
        std::memcpy(r->write_data + off, &value, n);
        // Counts as much as the same bytes written singly.
        change_count += n;
        MarkRamWrite(r, off, n, old != value);
        return true;
    }
    auto handler = [r] {
        if constexpr (n == 2)
            return r->write16;
        else
            return r->write32;
    }();
    if (!handler) return false;
    BusAccessContext* saved = current_access;
    // Compared after the handler to notice that the write itself changed the mapping.
    uint32_t gen = map_generation;
    current_access = access;
    handler(r->context, off, value);
    current_access = saved;
    change_count += n;
    if (map_generation != gen && access) access->recheck = 1;
    return true;
}

void MemoryBus::Write16(uint32_t a, uint16_t value, BusAccessContext* access) {
    // A watch is told about single bytes with their own addresses, so the value is split before
    // any wide path is tried.
    if (access && access->write_watch) {
        Write8(a & address_mask, static_cast<uint8_t>(value), access);
        Write8((a + 1) & address_mask, static_cast<uint8_t>(value >> 8), access);
        return;
    }
    if (WriteWhole<uint16_t>(a, value, access)) return;
    Write8(a & address_mask, static_cast<uint8_t>(value), access);
    // Masking follows the addition: with the gate closed, the second byte of a write at 0xFFFFF
    // goes to address 0.
    Write8((a + 1) & address_mask, static_cast<uint8_t>(value >> 8), access);
}

void MemoryBus::Write32(uint32_t a, uint32_t value, BusAccessContext* access) {
    if (access && access->write_watch) {
        for (int i = 0; i < 4; ++i) Write8((a + i) & address_mask, static_cast<uint8_t>(value >> (8 * i)), access);
        return;
    }
    // After a refusal the value goes out as two halves, low half first, and each half may still be
    // stored whole.
    if (WriteWhole<uint32_t>(a, value, access)) return;
    Write16(a, static_cast<uint16_t>(value), access);
    Write16(a + 2, static_cast<uint16_t>(value >> 16), access);
}

// Gives a host pointer to writable memory that needs no bookkeeping, or null. The span must be
// non-empty and lie in one page, outside the region's window and outside RAM, because stores
// through the pointer would bypass the dirty marks and the code check.
uint8_t* MemoryBus::PlainDataSpan(uint32_t address, uint32_t length) {
    if (!length || (address & 0xFFF) + length > 0x1000 || !PageMapValid()) return nullptr;
    const uint32_t masked = address & address_mask;
    MemoryRegion* const r = PageRegion(masked);
    if (!r || !(r->flags & MemoryRegion::kWritable) || !r->write_data) return nullptr;
    const uint32_t off = masked - r->base;
    if (uint64_t(off) + length > r->size) return nullptr;
    if (r->window_size && off < r->window_offset + r->window_size && off + length > r->window_offset) return nullptr;
    uint8_t* const p = r->write_data + off;
    // Compares host addresses, so a region that shows RAM at some other bus address is refused
    // too.
    if (ram && p + length > ram && p < ram + ram_size) return nullptr;
    return p;
}

uint8_t MemoryBus::DmaReadByte(uint32_t address, BusAccessContext* access) {
    // Sound cards take their samples a byte at a time: plain memory is read
    // through the page map, as the processor reads it, when the gate A20
    // leaves the address as it is.
    if (PageMapValid() && (address & address_mask) == address) {
        // The condition above matters here: with the gate closed, the entry for page 0x105 shows
        // page 5, while DMA addresses are not masked and mean 0x105000 itself.
        if (const uint8_t* p = read_pointers[address >> 12]) return p[address & 0xFFF];
        if (MemoryRegion* r = PageRegion(address)) return ReadByteIn(r, address, access);
    }
    return ReadByteIn(FindRegion(address), address, access);
}

// Also uses the address unmasked. Going through WriteByteIn keeps dirty marks, code pages and
// watches informed of DMA.
void MemoryBus::DmaWriteByte(uint32_t address, uint8_t value, BusAccessContext* access) {
    WriteByteIn(FindRegion(address), address, value, access);
}

// Looks at a byte without running read8. On failure *out is 0 and the result false, which
// separates a byte that cannot be read from one that holds 0.
bool MemoryBus::PeekByte(uint32_t a, uint8_t* out) {
    if (PageMapValid()) {
        uint8_t* p = read_pointers[a >> 12];
        if (p) {
            *out = p[a & 0xFFF];
            return true;
        }
    }
    *out = 0;
    uint8_t v = 0;
    uint32_t m = a & address_mask;
    MemoryRegion* r = FindRegion(m);
    if (!r) return false;
    uint32_t res = MemoryRegion::ReadByte(r, m - r->base, &v);
    // 1 marks a byte that can be read but not written, which is just as good for a peek.
    if (res == 0 || res == 1) {
        *out = v;
        return true;
    }
    return false;
}

// Gives a pointer to n consecutive bytes, or null when they do not lie in the data of a single
// readable region. Regions that answer reads through handlers alone give null. A span such as 0x20
// bytes at 0x1FF0 leaves its page and is resolved from the region table.
const uint8_t* MemoryBus::GetHostPointer(uint32_t a, uint32_t n) {
    if (n == 0) return nullptr;
    bool one_page = (a & 0xFFF) + static_cast<uint64_t>(n) <= kPageSize;
    MemoryRegion* r = nullptr;
    if (PageMapValid() && one_page) {
        uint8_t* p = read_pointers[a >> 12];
        if (p) return p + (a & 0xFFF);
        r = PageRegion(a & address_mask);
    }
    if (!r) r = ResolveSpan(a, n);
    if (!r || !(r->flags & MemoryRegion::kReadable) || !r->read_data) return nullptr;
    uint32_t off = (a & address_mask) - r->base;
    if (static_cast<uint64_t>(off) + n > r->size) return nullptr;
    return r->read_data + off;
}

// Writes in two passes: the first checks that every byte has a writable target, so an address that
// cannot be written makes the call fail before anything is stored. Handlers are called directly,
// so no write watch is reported.
bool MemoryBus::DebugWrite(uint32_t a, const uint8_t* bytes, uint32_t n, BusAccessContext* access) {
    if (!bytes || n == 0) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<uint64_t>(a) + i > 0xFFFFFFFFull) return false;
        MemoryRegion* r = FindRegion((a + i) & address_mask);
        if (!r || !(r->flags & MemoryRegion::kWritable) || (!r->write_data && !r->write8)) return false;
    }
    // A copy, so that setting the time does not alter debug_access.
    BusAccessContext now_access = debug_access;
    if (!access) {
        if (debug_clock) now_access.time = *debug_clock;
        access = &now_access;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t m = (a + i) & address_mask;
        MemoryRegion* r = FindRegion(m);
        uint32_t off = m - r->base;
        if (r->write8) {
            // Handlers read the access time from the current access, so they get
            // the caller's context (at the machine's current time), never a stale one.
            BusAccessContext* saved = current_access;
            current_access = access;
            r->write8(r->context, off, bytes[i]);
            current_access = saved;
        } else {
            r->write_data[off] = bytes[i];
            // Passes true without comparing, so code on the page is reported as changed even if
            // the byte is the same.
            MarkRamWrite(r, off, 1, true);
        }
    }
    ++change_count;
    return true;
}

// Looks up the address as given, without the A20 mask. On an unmapped address the region fields of
// out other than region_valid are not filled in.
bool MemoryBus::DescribeAddress(uint32_t address, BusAddressInfo* out) {
    out->physical = address;
    out->map_generation = map_generation;
    out->bus_valid = true;
    MemoryRegion* r = FindRegion(address);
    if (!r) {
        out->region_valid = false;
        out->message = "Bus address is unmapped";
        return false;
    }
    out->region_valid = true;
    out->region_id = r->id;
    out->region_offset = address - r->base;
    std::memcpy(out->region_name, r->name, 63);
    out->region_name[63] = 0;
    out->message = "";
    return true;
}

// Transfers the RAM contents; the region table is not part of the block. With a reusable state
// whose RAM lies at the same offset with the same length, pages unmarked since the user's baseline
// are already in it and are skipped.
void MemoryBus::SerializeState(StateStream& s) {
    StateReuse* reuse = s.reuse;
    // Taken before any byte moves, since it is compared with, and stored as, the start of the RAM
    // block.
    const uint64_t at = reuse ? s.Position() : 0;
    const uint8_t user = reuse ? reuse->user : 0;
    uint8_t* bytes = ram_buffer.get();
    if (reuse && reuse->valid && reuse->ram_offset == at && reuse->ram_length == ram_buffer_size && bytes &&
        ram == bytes && dirty_pages && (dirty_tracking & user) && (dirty_baseline_valid & user)) {
        // Runs of marked pages are copied, runs of unmarked ones stepped over;
        // bytes past the marked range have no marks and are always copied.
        const uint64_t tracked =
            std::min<uint64_t>(static_cast<uint64_t>(dirty_page_count) * kPageSize, ram_buffer_size);
        uint64_t off = 0;
        while (off < tracked) {
            // Neighbouring pages with the same mark form one run: if pages 0 and 1 are marked and
            // 2 to 4 are not, 0x2000 bytes are copied and 0x3000 skipped.
            const bool marked = (dirty_pages[off / kPageSize] & user) != 0;
            uint64_t end = off + kPageSize;
            while (end < tracked && ((dirty_pages[end / kPageSize] & user) != 0) == marked) end += kPageSize;
            end = std::min(end, tracked);
            if (marked)
                s.Bytes(bytes + off, static_cast<size_t>(end - off));
            else
                s.Skip(static_cast<size_t>(end - off));
            off = end;
        }
        if (tracked < ram_buffer_size) s.Bytes(bytes + tracked, static_cast<size_t>(ram_buffer_size - tracked));
    } else {
        s.Bytes(bytes, ram_buffer_size);
    }
    // Recorded on both paths, so the next pass can check that the RAM block still starts at the
    // same place.
    if (reuse) {
        reuse->ram_offset = at;
        reuse->ram_length = ram_buffer_size;
    }
    if (s.writing) return;
    ++change_count;
    // Loading replaced the RAM without setting marks, so no user may rely on them until its next
    // ClearDirtyMarks.
    dirty_baseline_valid = 0;
}
