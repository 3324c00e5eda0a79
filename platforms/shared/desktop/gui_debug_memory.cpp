/*
 * Reads, writes, watches and searches the emulated machine's memory through one address type that
 * covers the linear, physical, I/O and region spaces. Reads report for each byte whether it could
 * be read, and the watches and searches build on that. A search starts with a capture, which fixes
 * the range, width and byte order; each filter then reads the same range again and narrows the
 * candidates. Bookmarks, watches and the search share one static workspace, while the views are a
 * global array beside it. The code takes no lock of its own.
 */
#include "gui_debug_memory.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "emu.h"
#include "io_bus.h"
#include "korvane_core.h"
#include "memory_bus.h"

// The workspace opens with its first view.
MemoryView gui_debug_memory_views[kMemoryViewCount] = {MemoryView{true, MemoryAddress(), 0, 0}};
int gui_debug_memory_current_view = 0;

namespace {

struct Workspace {
    std::vector<MemoryBookmark> bookmarks;
    std::vector<MemoryWatch> watches;
    MemorySearch search;
};

// Built on the first call and kept until the program ends, so the accessors below hand out
// references to the same lists every time.
Workspace& State() {
    static Workspace w;
    return w;
}

// The region that holds a bus address, when a debugger write may change it.
bool WritableAt(MemoryBus* bus, uint32_t address) {
    // The address is masked as the bus does it before the region is looked up. A region marked as
    // ROM is refused even when it is also writable, and so is one with neither a data pointer nor
    // a write handler.
    MemoryRegion* r = bus->FindRegion(address & bus->address_mask);
    return r != nullptr && (r->flags & MemoryRegion::kWritable) && !(r->flags & MemoryRegion::kRom) &&
           (r->write_data != nullptr || r->write8 != nullptr);
}

// The bytes 12 34 (hex) give 0x3412 in little-endian order and 0x1234 in big-endian order. The
// width must not exceed 8.
uint64_t Assemble(const uint8_t* bytes, int width, bool big_endian) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(bytes[big_endian ? width - 1 - i : i]) << (8 * i);
    return v;
}

bool Compare(MemoryCompare compare, uint64_t a, uint64_t b, bool is_signed) {
    // The casts only give the right order if both values were sign-extended by Normalise first: a
    // byte 0xFF is then -1 and less than 1, while unsigned it is 255 and greater.
    if (is_signed) {
        const int64_t x = int64_t(a), y = int64_t(b);
        switch (compare) {
            case MemoryCompare::kLess: return x < y;
            case MemoryCompare::kGreater: return x > y;
            case MemoryCompare::kEqual: return x == y;
            case MemoryCompare::kNotEqual: return x != y;
            case MemoryCompare::kLessEqual: return x <= y;
            case MemoryCompare::kGreaterEqual: return x >= y;
        }
        return false;
    }
    switch (compare) {
        case MemoryCompare::kLess: return a < b;
        case MemoryCompare::kGreater: return a > b;
        case MemoryCompare::kEqual: return a == b;
        case MemoryCompare::kNotEqual: return a != b;
        case MemoryCompare::kLessEqual: return a <= b;
        case MemoryCompare::kGreaterEqual: return a >= b;
    }
    return false;
}

// Cut to the width, and sign-extended from it when signed.
uint64_t Normalise(uint64_t v, int width, bool is_signed) {
    // A full-width value returns early, because shifting a 64-bit value by 64 is undefined. For
    // width 1, 0x1FF is cut to 0xFF and, when signed, extended to -1.
    if (width >= 8) return v;
    const int bits = width * 8;
    v &= (uint64_t(1) << bits) - 1;
    if (is_signed && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
    return v;
}

// Called once s.previous already holds the newest bytes, so a row's current value comes from there
// and its previous one from `before`. The rows stop at kMemorySearchMaxRows, but s.count still
// covers all candidates.
void RebuildRows(MemorySearch& s, const std::vector<uint8_t>& before) {
    s.results.clear();
    const uint32_t step = s.aligned ? uint32_t(s.width) : 1;
    for (uint64_t k = 0; k + uint64_t(s.width) <= s.size && s.results.size() < kMemorySearchMaxRows; k += step) {
        if (!s.candidates[k]) continue;
        MemorySearchRow row;
        row.offset = uint32_t(s.start + k);
        row.first = Assemble(&s.first[k], s.width, s.big_endian);
        row.previous = Assemble(&before[k], s.width, s.big_endian);
        row.current = Assemble(&s.previous[k], s.width, s.big_endian);
        s.results.push_back(row);
    }
}

}  // namespace

bool debug_memory_same_space(const MemoryAddress& a, const MemoryAddress& b) {
    // The region id only matters in the region space; offsets are ignored.
    return a.space == b.space && (a.space != MemorySpace::kRegion || a.region_id == b.region_id);
}

uint64_t debug_memory_space_size(const MemoryAddress& space) {
    switch (space.space) {
        case MemorySpace::kLinear:
        // 4 GB does not fit in 32 bits, which is why sizes are 64-bit here.
        case MemorySpace::kPhysical: return 0x100000000ull;
        case MemorySpace::kIo: return 0x10000;
        case MemorySpace::kRegion: {
            MemoryRegion* r =
                emu_core && emu_core->memory ? emu_core->memory->FindRegionById(space.region_id) : nullptr;
            // An unknown region has size 0, so a capture in it is refused.
            return r ? r->size : 0;
        }
    }
    return 0;
}

bool debug_read_memory_byte(const MemoryAddress& space, uint64_t offset, uint8_t* byte) {
    *byte = 0;
    // Offsets past 4 GB are unreadable rather than wrapped round to address 0.
    if (emu_core == nullptr || offset > 0xFFFFFFFFull) return false;
    const uint32_t at = uint32_t(offset);
    switch (space.space) {
        case MemorySpace::kLinear: return emu_core->PeekLinear(at, byte);
        case MemorySpace::kPhysical: return emu_core->PeekPhysical(at, byte);
        case MemorySpace::kIo: {
            if (emu_core->io == nullptr || at > 0xFFFF) return false;
            const uint64_t now = emu_core->scheduler ? emu_core->scheduler->now : 0;
            return emu_core->io->Peek(uint16_t(at), now, byte);
        }
        case MemorySpace::kRegion: return emu_core->PeekRegion(space.region_id, at, byte);
    }
    return false;
}

void debug_read_memory_span(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* readable,
                            size_t count) {
    MemoryBus* bus = emu_core != nullptr ? emu_core->memory : nullptr;
    size_t i = 0;
    while (i < count) {
        const uint64_t at = offset + i;
        // Plain RAM pages of the physical space are copied whole; everything
        // else goes byte by byte.
        if (space.space == MemorySpace::kPhysical && bus != nullptr && at <= 0xFFFFFFFFull) {
            // A chunk ends at the 4 KB page boundary: from 0x1FF0 with 100 bytes left it is 16
            // bytes, and the next starts at 0x2000. Without a host pointer, one byte is read the
            // slow way and the next one tries again.
            const size_t chunk = std::min<size_t>(count - i, 0x1000 - size_t(at & 0xFFF));
            if (const uint8_t* p = bus->GetHostPointer(uint32_t(at), uint32_t(chunk))) {
                std::memcpy(bytes + i, p, chunk);
                std::memset(readable + i, 1, chunk);
                i += chunk;
                continue;
            }
        }
        readable[i] = debug_read_memory_byte(space, at, &bytes[i]) ? 1 : 0;
        ++i;
    }
}

// Takes sizes up to 8. `value` is left alone when a byte cannot be read, so callers set it
// beforehand.
bool debug_read_memory_value(const MemoryAddress& at, int size, bool big_endian, uint64_t* value) {
    uint8_t bytes[8];
    for (int i = 0; i < size; ++i)
        if (!debug_read_memory_byte(at, uint64_t(at.offset) + i, &bytes[i])) return false;
    *value = Assemble(bytes, size, big_endian);
    return true;
}

bool debug_write_memory_silent(const MemoryAddress& at, const uint8_t* bytes, size_t count) {
    if (emu_core == nullptr || emu_core->memory == nullptr || count == 0) return false;
    // The end may be exactly 4 GB: one byte at 0xFFFFFFFF passes, two do not.
    if (uint64_t(at.offset) + count > 0x100000000ull) return false;
    MemoryBus* bus = emu_core->memory;
    switch (at.space) {
        case MemorySpace::kIo: return false;
        case MemorySpace::kRegion: return emu_core->DebugWriteRegion(at.region_id, at.offset, bytes, uint32_t(count));
        case MemorySpace::kPhysical:
            // All bytes are checked before the first is written, so a range that runs into ROM
            // changes nothing.
            for (size_t i = 0; i < count; ++i)
                if (!WritableAt(bus, at.offset + uint32_t(i))) return false;
            return emu_core->DebugWriteMemory(at.offset, bytes, uint32_t(count));
        case MemorySpace::kLinear: {
            // Every byte is translated and checked first, so the write is all
            // or nothing.
            std::vector<uint32_t> physical(count);
            for (size_t i = 0; i < count; ++i) {
                physical[i] = at.offset + uint32_t(i);
                if (!emu_core->PeekTranslate(physical[i], &physical[i])) return false;
                if (!WritableAt(bus, physical[i])) return false;
            }
            // Written one by one, since neighbouring linear addresses can lie on physical pages
            // that are far apart.
            for (size_t i = 0; i < count; ++i)
                if (!emu_core->DebugWriteMemory(physical[i], bytes + i, 1)) return false;
            return true;
        }
    }
    return false;
}

// The offset in `space` is not used: a new space starts at 0 with the selection reset.
void MemoryView::SetAddress(const MemoryAddress& space) {
    address = space;
    address.offset = 0;
    anchor = end = 0;
}

void MemoryView::GoTo(uint32_t offset) {
    address.offset = offset;
    anchor = end = offset;
}

// The ends are stored as given, so `from` may be above `to`; the view's address does not move.
void MemoryView::Select(uint32_t from, uint32_t to) {
    anchor = from;
    end = to;
}

std::vector<MemoryBookmark>& debug_memory_bookmarks() { return State().bookmarks; }
std::vector<MemoryWatch>& debug_memory_watches() { return State().watches; }

// Each call moves the last value into `previous`, so a change shows between two calls. An
// unreadable watch shows 0 and is marked invalid.
void debug_memory_update_watches() {
    for (MemoryWatch& w : State().watches) {
        uint64_t value = 0;
        const bool valid = debug_read_memory_value(w.address, w.Size(), w.big_endian, &value);
        w.previous = w.value;
        w.value = valid ? value : 0;
        w.valid = valid;
        // A frozen watch is only written when memory differs from the frozen value.
        if (!w.freeze || !valid || value == w.frozen) continue;
        uint8_t bytes[8];
        for (int i = 0; i < w.Size(); ++i) {
            const uint8_t b = uint8_t(w.frozen >> (8 * i));
            // The reverse of Assemble: 0x1234 in two bytes is stored as 34 12, or as 12 34 when
            // big-endian.
            bytes[w.big_endian ? w.Size() - 1 - i : i] = b;
        }
        // If the write is refused, the watch goes on showing what memory really holds.
        if (debug_write_memory_silent(w.address, bytes, size_t(w.Size()))) w.value = w.frozen;
    }
}

void debug_memory_clear_workspace() {
    State().bookmarks.clear();
    State().watches.clear();
    debug_memory_search_reset();
    // Back to the starting state, with only the first view open.
    for (MemoryView& v : gui_debug_memory_views) v = MemoryView();
    gui_debug_memory_views[0].open = true;
    gui_debug_memory_current_view = 0;
}

const MemorySearch& debug_memory_search() { return State().search; }

void debug_memory_search_reset() { State().search = MemorySearch(); }

bool debug_memory_search_capture(const MemoryAddress& space, uint32_t start, uint32_t size, int width, bool big_endian,
                                 bool aligned) {
    // The old search goes first, so a refused capture leaves none active and a later filter
    // returns -1.
    debug_memory_search_reset();
    if (size == 0 || size > kMemorySearchMaxSize || (width != 1 && width != 2 && width != 4)) return false;
    if (uint64_t(start) + size > debug_memory_space_size(space)) return false;
    MemorySearch& s = State().search;
    s.space = space;
    s.space.offset = 0;
    s.start = start;
    s.size = size;
    s.width = width;
    s.big_endian = big_endian;
    s.aligned = aligned;
    s.first.resize(size);
    std::vector<uint8_t> readable(size);
    debug_read_memory_span(space, start, s.first.data(), readable.data(), size);
    // `first` keeps the captured bytes for the whole search, while `previous` is replaced by every
    // filter.
    s.previous = s.first;
    // One flag per byte offset; when aligned, the offsets between steps stay false. Steps count
    // from the start of the range.
    s.candidates.assign(size, false);
    const uint32_t step = aligned ? uint32_t(width) : 1;
    for (uint64_t k = 0; k + uint64_t(width) <= size; k += step) {
        bool ok = true;
        for (int i = 0; i < width; ++i) ok = ok && readable[k + i];
        if (!ok) continue;
        s.candidates[k] = true;
        ++s.count;
    }
    s.active = true;
    RebuildRows(s, s.first);
    return true;
}

int64_t debug_memory_search_filter(const MemoryAddress& space, MemoryCompare compare, bool against_previous,
                                   uint64_t reference, bool is_signed) {
    MemorySearch& s = State().search;
    // -1 means there is no search to filter in this space, while 0 means that no candidate is
    // left.
    if (!s.active || !debug_memory_same_space(s.space, space)) return -1;
    std::vector<uint8_t> now(s.size);
    std::vector<uint8_t> readable(s.size);
    debug_read_memory_span(s.space, s.start, now.data(), readable.data(), s.size);
    // The reference is cut like the values, so 0xFFFF matches a byte 0xFF.
    const uint64_t ref = Normalise(reference, s.width, is_signed);
    const uint32_t step = s.aligned ? uint32_t(s.width) : 1;
    s.count = 0;
    for (uint64_t k = 0; k + uint64_t(s.width) <= s.size; k += step) {
        // A dropped candidate never comes back; only a new capture restores it.
        if (!s.candidates[k]) continue;
        bool ok = true;
        for (int i = 0; i < s.width; ++i) ok = ok && readable[k + i];
        // A value that can no longer be read is no candidate any more.
        if (ok) {
            const uint64_t value = Normalise(Assemble(&now[k], s.width, s.big_endian), s.width, is_signed);
            const uint64_t against =
                against_previous ? Normalise(Assemble(&s.previous[k], s.width, s.big_endian), s.width, is_signed) : ref;
            ok = Compare(compare, value, against, is_signed);
        }
        s.candidates[k] = ok;
        if (ok) ++s.count;
    }
    // The old bytes are moved out before the new ones take their place, as the rows need both.
    std::vector<uint8_t> before = std::move(s.previous);
    s.previous = std::move(now);
    RebuildRows(s, before);
    return int64_t(s.count);
}

bool debug_memory_find(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* pattern, size_t length,
                       bool case_sensitive, MemoryFindResult* out) {
    *out = MemoryFindResult();
    if (length == 0 || size == 0 || size > kMemorySearchMaxSize || length > size) return false;
    std::vector<uint8_t> bytes(size);
    std::vector<uint8_t> readable(size);
    debug_read_memory_span(space, start, bytes.data(), readable.data(), size);
    // Only the ASCII letters A to Z are folded, in memory and pattern alike.
    auto fold = [case_sensitive](uint8_t c) { return !case_sensitive && c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; };
    for (uint64_t k = 0; k + length <= size; ++k) {
        bool match = true;
        // An unreadable byte never matches. Matches may overlap: "AA" is found twice in "AAA".
        for (size_t i = 0; match && i < length; ++i) match = readable[k + i] && fold(bytes[k + i]) == fold(pattern[i]);
        if (!match) continue;
        // Only the first 100 places are kept, but all are counted. The result is true even with no
        // match, since the search itself ran.
        if (out->first.size() < 100) out->first.push_back(uint32_t(start + k));
        ++out->count;
    }
    return true;
}
