/*
 * Reads and edits the memory of an emulated machine for a debugger, and keeps the bookmarks,
 * watches and views built on it. A read names a space and an offset; logical addresses become
 * linear, linear become physical, and physical or bus addresses end at the bus region that holds
 * them, whose status comes back with the byte. A change is packed as an edit carrying the map
 * generation of that moment, then checked against current statuses and written, either at once or
 * when the queue is run. Frozen watches use the same queue without undo. The free functions
 * forward to the current service and give neutral answers when there is none.
 */
#include "debug/memory/debug_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "debug/debug_service.h"
#include "debug/debug_settings.h"
#include "base/host_files.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "bus/memory_bus.h"

namespace {

struct Workspace {
    std::vector<MemoryBookmark> bookmarks;
    std::vector<MemoryWatch> watches;
};

// Built on first use and kept until the program ends, so references to its lists stay good, while
// references to list elements do not survive growth or replacement of a list.
Workspace& State() {
    static Workspace w;
    return w;
}

// The region that holds a bus address, when a debugger write may change it.
bool WritableAt(const MemoryBus* bus, uint32_t address) {
    // The address is masked here, so callers may pass a physical address straight from
    // translation. Masking again changes nothing.
    const MemoryRegion* r = bus->FindRegion(address & bus->address_mask);
    // The ROM flag wins over the writable flag, and a region must also offer a way to take the
    // byte, either a data pointer or a write handler.
    return r != nullptr && (r->flags & MemoryRegion::kWritable) && !(r->flags & MemoryRegion::kRom) &&
           (r->write_data != nullptr || r->write8 != nullptr);
}

}  // namespace

// Compares spaces, not places: offsets are ignored. Two logical addresses through register 3 match
// even when their selectors differ, because the selector only counts when no register was named.
bool debug_memory_same_space(const MemoryAddress& a, const MemoryAddress& b) {
    if (a.space != b.space) return false;
    if (a.space == MemorySpace::kRegion) return a.region_id == b.region_id;
    // Logical spaces differ by their segment register, or by the selector
    // when one was given.
    if (a.space == MemorySpace::kLogical)
        return a.segment == b.segment && (a.segment != kSegmentBySelector || a.selector == b.selector);
    return true;
}

namespace {

// The sizes every machine's spaces have; a region's is its own.
uint64_t FixedSpaceSize(const MemoryAddress& space) {
    switch (space.space) {
        case MemorySpace::kLogical:
        case MemorySpace::kLinear:
        case MemorySpace::kPhysical:
        // 4 GiB needs 33 bits, which is why sizes are 64-bit here while offsets in an address are
        // 32-bit.
        case MemorySpace::kBus: return 0x100000000ull;
        case MemorySpace::kIo: return 0x10000;
        case MemorySpace::kRegion: return 0;
    }
    return 0;
}

}  // namespace

uint64_t DebugService::SpaceSize(const MemoryAddress& space) const {
    // Bus regions are looked up first, so a further source is asked only for an id the bus does
    // not know. A source that has gone away has to give 0 here, which makes range checks refuse
    // it.
    if (space.space != MemorySpace::kRegion) return FixedSpaceSize(space);
    const MemoryRegion* r = core.MemoryView() ? core.MemoryView()->FindRegionById(space.region_id) : nullptr;
    return r ? r->size : FurtherSourceSize(space.region_id);
}

namespace {

// A bus address as the bus decodes it: the status of the region's own
// passive read.
int BusByteStatus(const MemoryBus* bus, uint32_t address, uint8_t* byte) {
    const MemoryRegion* r = bus->FindRegion(address);
    if (r == nullptr) return kMemoryUnmapped;
    // The cast relies on the region's status values having the same numbers as the kMemory
    // constants. Keep both in step, since callers compare the result with those constants.
    return int(MemoryRegion::ReadByte(r, address - r->base, byte));
}

int LinearByteStatus(KorvaneCore& core, uint32_t linear, uint8_t* byte) {
    uint32_t physical = 0;
    // An address the processor cannot translate counts as unavailable, not unmapped. Only after
    // translation is the address mask applied, because paging yields physical addresses.
    if (!core.PeekTranslate(linear, &physical)) return kMemoryUnavailable;
    return BusByteStatus(core.MemoryView(), physical & core.MemoryView()->address_mask, byte);
}

}  // namespace

const CpuSegment* DebugService::LogicalSegment(const MemoryAddress& at) const {
    const Cpu* cpu = core.CpuView();
    if (cpu == nullptr) return nullptr;
    // Registers 0 to 5 index the processor's segment cache directly. Values from 6 to 254 name
    // nothing and give null, so a bad segment number from a loaded settings file ends as an
    // unavailable read.
    if (at.segment < 6) return &cpu->seg[at.segment];
    if (at.segment != kSegmentBySelector) return nullptr;
    return cpu->FindSegmentBySelector(at.selector);
}

// The byte is zeroed first so that a failed read leaves a defined value. The result is one of the
// kMemory statuses, where a lower number means more access; callers test for readable with "at
// most kMemoryReadOnly".
int DebugService::ReadStatus(const MemoryAddress& space, uint64_t offset, uint8_t* byte) const {
    *byte = 0;
    if (core.MemoryView() == nullptr) return kMemoryUnavailable;
    // Checked before the offset is cut to 32 bits. Otherwise offset 0x100000000 would wrap and
    // read the byte at 0.
    if (offset > 0xFFFFFFFFull) return kMemoryUnmapped;
    const MemoryBus* bus = core.MemoryView();
    const uint32_t at = uint32_t(offset);
    switch (space.space) {
        case MemorySpace::kLogical: {
            const CpuSegment* s = LogicalSegment(space);
            // The segment's own limits are checked on the offset before the base is added. The sum
            // is 32-bit, so base 0xFFFFFFF0 with offset 0x20 reaches linear 0x10.
            if (s == nullptr || !s->ContainsOffset(at)) return kMemoryUnavailable;
            return LinearByteStatus(core, s->base + at, byte);
        }
        case MemorySpace::kLinear: return LinearByteStatus(core, at, byte);
        case MemorySpace::kPhysical: return BusByteStatus(bus, at & bus->address_mask, byte);
        // Unlike the physical case, no mask is applied. With a mask of 0xFFEFFFFF, physical
        // 0x100000 reads the byte at 0, while bus 0x100000 reads the byte at 0x100000 itself.
        case MemorySpace::kBus: return BusByteStatus(bus, at, byte);
        case MemorySpace::kIo: {
            if (core.IoView() == nullptr || at > 0xFFFF) return kMemoryUnmapped;
            // A port that answers is reported as read-only and never as writable. ApplyEdit
            // demands the writable status, so this is also what keeps edits away from ports.
            if (core.PeekPort(uint16_t(at), byte)) return kMemoryReadOnly;
            *byte = 0xFF;
            return kMemoryUnmapped;
        }
        case MemorySpace::kRegion: {
            const MemoryRegion* r = bus->FindRegionById(space.region_id);
            if (r == nullptr) {
                // A negative answer means no such source exists and becomes unmapped; other
                // answers are already statuses.
                const int status = ReadFurtherSource(space.region_id, at, byte);
                return status < 0 ? kMemoryUnmapped : status;
            }
            if (at >= r->size) return kMemoryUnmapped;
            return int(MemoryRegion::ReadByte(r, at, byte));
        }
    }
    return kMemoryUnavailable;
}

void DebugService::Read(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count,
                        MemoryReadKeys* keys) const {
    // Filled before the early returns below, so a caller gets its keys whichever path serves the
    // read.
    if (keys != nullptr) *keys = ReadKeys();
    const MemoryBus* bus = core.MemoryView();
    // A region id the bus does not know belongs to the further sources, which are read as one span
    // rather than byte by byte.
    if (space.space == MemorySpace::kRegion && bus != nullptr && bus->FindRegionById(space.region_id) == nullptr) {
        ReadFurtherSpan(space.region_id, offset, bytes, statuses, count);
        return;
    }
    size_t i = 0;
    if (space.space == MemorySpace::kLinear && bus != nullptr) {
        // One page walk per page, then the page's bytes as physical ones.
        MemoryAddress physical;
        physical.space = MemorySpace::kPhysical;
        while (i < count) {
            const uint64_t at = offset + i;
            // Cuts the read at 4 KiB page borders, since neighbouring linear pages may lie far
            // apart in physical memory. A read of 0x30 bytes at 0x1FF0 takes 0x10 bytes up to
            // 0x2000, then the remaining 0x20 through a second translation.
            const size_t chunk = std::min<size_t>(count - i, 0x1000 - size_t(at & 0xFFF));
            uint32_t translated = 0;
            if (at > 0xFFFFFFFFull || !core.PeekTranslate(uint32_t(at), &translated)) {
                // A page that fails fills only its own part of the output and the loop goes on, so
                // one missing page does not hide the readable ones after it.
                std::memset(bytes + i, 0, chunk);
                std::memset(statuses + i, at > 0xFFFFFFFFull ? kMemoryUnmapped : kMemoryUnavailable, chunk);
            } else {
                // The recursion is one level deep, because the physical space takes the loop
                // below. It passes no keys, which were already set for the whole read.
                Read(physical, translated, bytes + i, statuses + i, chunk);
            }
            i += chunk;
        }
        return;
    }
    while (i < count) {
        const uint64_t at = offset + i;
        // Plain RAM pages of the physical space are copied whole; everything
        // else goes byte by byte.
        if (space.space == MemorySpace::kPhysical && bus != nullptr && at <= 0xFFFFFFFFull) {
            // Staying within one page lets a single check of the region and its write path stand
            // for the whole chunk.
            const size_t chunk = std::min<size_t>(count - i, 0x1000 - size_t(at & 0xFFF));
            const MemoryRegion* r = bus->FindRegion(uint32_t(at) & bus->address_mask);
            // A null pointer here is not a failure: the byte is then read through ReadStatus and
            // the fast path is tried again at the next offset.
            const uint8_t* p = r != nullptr && r->id == kRegionMainRam && WritableAt(bus, uint32_t(at))
                                   ? bus->GetHostPointer(uint32_t(at), uint32_t(chunk))
                                   : nullptr;
            if (p != nullptr) {
                std::memcpy(bytes + i, p, chunk);
                // The status can be set for the whole chunk without asking, because WritableAt has
                // already held for its page.
                std::memset(statuses + i, kMemoryWritable, chunk);
                i += chunk;
                continue;
            }
        }
        statuses[i] = uint8_t(ReadStatus(space, at, &bytes[i]));
        ++i;
    }
}

void debug_read_memory_span(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* readable,
                            size_t count) {
    // The caller's readable array first receives the statuses and is then rewritten in place as 1
    // or 0. Statuses 0 and 1 become 1; unmapped and unavailable become 0.
    debug_read_memory(space, offset, bytes, readable, count);
    for (size_t i = 0; i < count; ++i) readable[i] = readable[i] <= kMemoryReadOnly ? 1 : 0;
}

// The size must be 1 to 8, as the buffer holds eight bytes. The value is left untouched on
// failure, so callers set it beforehand when they need a default. Offsets are added in 64 bits, so
// a two-byte value at 0xFFFFFFFF fails instead of continuing at 0.
bool DebugService::ReadValue(const MemoryAddress& at, int size, bool big_endian, uint64_t* value) const {
    uint8_t bytes[8];
    for (int i = 0; i < size; ++i)
        if (ReadStatus(at, uint64_t(at.offset) + i, &bytes[i]) > kMemoryReadOnly) return false;
    *value = debug_memory_assemble(bytes, size, big_endian);
    return true;
}

// The lowest write step, without undo, status text or a check of the map generation. Logical and
// bus addresses are refused here because WriteEdit turns them into linear and physical ones first.
bool DebugService::WriteSilent(const MemoryAddress& at, const uint8_t* bytes, size_t count) {
    if (core.MemoryView() == nullptr || count == 0) return false;
    // The end is exclusive, so a single byte at 0xFFFFFFFF still passes with a sum of exactly
    // 0x100000000.
    if (uint64_t(at.offset) + count > 0x100000000ull) return false;
    const MemoryBus* bus = core.MemoryView();
    switch (at.space) {
        case MemorySpace::kIo:
        case MemorySpace::kLogical:
        case MemorySpace::kBus: return false;
        case MemorySpace::kRegion: return core.DebugWriteRegion(at.region_id, at.offset, bytes, uint32_t(count));
        case MemorySpace::kPhysical:
            for (size_t i = 0; i < count; ++i)
                if (!WritableAt(bus, at.offset + uint32_t(i))) return false;
            return core.DebugWriteMemory(at.offset, bytes, uint32_t(count));
        case MemorySpace::kLinear: {
            // Every byte is translated and checked first, so the write is all
            // or nothing.
            std::vector<uint32_t> physical(count);
            for (size_t i = 0; i < count; ++i) {
                // The slot first holds the linear address and is then overwritten with its
                // physical translation. Each byte is translated separately, so a write may cross
                // into a page mapped elsewhere.
                physical[i] = at.offset + uint32_t(i);
                if (!core.PeekTranslate(physical[i], &physical[i])) return false;
                if (!WritableAt(bus, physical[i])) return false;
            }
            for (size_t i = 0; i < count; ++i)
                if (!core.DebugWriteMemory(physical[i], bytes + i, 1)) return false;
            return true;
        }
    }
    return false;
}

// The desktop's own workspace reads and writes the running machine, through
// its service; without a machine nothing is there.
uint64_t debug_memory_space_size(const MemoryAddress& space) {
    const DebugService* s = debug_service();
    return s != nullptr ? s->SpaceSize(space) : FixedSpaceSize(space);
}

const CpuSegment* debug_logical_segment(const MemoryAddress& at) {
    const DebugService* s = debug_service();
    return s != nullptr ? s->LogicalSegment(at) : nullptr;
}

int debug_read_memory_status(const MemoryAddress& space, uint64_t offset, uint8_t* byte) {
    *byte = 0;
    const DebugService* s = debug_service();
    return s != nullptr ? s->ReadStatus(space, offset, byte) : kMemoryUnavailable;
}

bool debug_read_memory_byte(const MemoryAddress& space, uint64_t offset, uint8_t* byte) {
    return debug_read_memory_status(space, offset, byte) <= kMemoryReadOnly;
}

void debug_read_memory(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count,
                       MemoryReadKeys* keys) {
    if (const DebugService* s = debug_service()) return s->Read(space, offset, bytes, statuses, count, keys);
    // Without a machine the keys are reset, the bytes are zero and the statuses unavailable, so a
    // caller can use its buffers without a separate check.
    if (keys != nullptr) *keys = MemoryReadKeys();
    std::memset(bytes, 0, count);
    std::memset(statuses, kMemoryUnavailable, count);
}

bool debug_read_memory_value(const MemoryAddress& at, int size, bool big_endian, uint64_t* value) {
    const DebugService* s = debug_service();
    return s != nullptr && s->ReadValue(at, size, big_endian, value);
}

bool debug_write_memory_silent(const MemoryAddress& at, const uint8_t* bytes, size_t count) {
    DebugService* s = debug_service();
    return s != nullptr && s->WriteSilent(at, bytes, count);
}

std::vector<MemoryBookmark>& debug_memory_bookmarks() { return State().bookmarks; }
std::vector<MemoryWatch>& debug_memory_watches() { return State().watches; }

void debug_add_memory_bookmark(const MemoryBookmark& bookmark) { State().bookmarks.push_back(bookmark); }

// The watch is added even when the byte cannot be read; it then stays invalid with zero values
// until an update can read it.
MemoryWatch& debug_add_memory_watch(const MemoryAddress& at) {
    MemoryWatch w;
    w.address = at;
    std::snprintf(w.notes, sizeof w.notes, "Watch_%08X", at.offset);
    uint8_t byte = 0;
    if (debug_read_memory_byte(at, at.offset, &byte)) {
        w.valid = true;
        w.value = w.previous = w.frozen = byte;
    }
    State().watches.push_back(w);
    // The reference points into the list. Adding another watch, or loading a workspace, can leave
    // it dangling, so use it at once.
    return State().watches.back();
}

void debug_list_memory_bookmarks(const MemoryAddress& space, std::vector<MemoryBookmark>* out) {
    // The output is emptied before the workspace is walked, so it must not be the workspace's own
    // list.
    out->clear();
    for (const MemoryBookmark& b : State().bookmarks)
        if (debug_memory_same_space(b.address, space)) out->push_back(b);
}

void debug_list_memory_watches(const MemoryAddress& space, std::vector<MemoryWatchEntry>* out) {
    out->clear();
    for (const MemoryWatch& w : State().watches) {
        if (!debug_memory_same_space(w.address, space)) continue;
        MemoryWatchEntry e;
        e.address = w.address;
        e.notes = w.notes;
        e.size = w.Size();
        e.freeze = w.freeze;
        // Reads memory afresh rather than using the stored value, so the entry can be newer than
        // the watch. On failure the value keeps its default of 0.
        e.valid = debug_read_memory_value(w.address, w.Size(), w.big_endian, &e.value);
        out->push_back(std::move(e));
    }
}

void debug_memory_update_watches() {
    for (MemoryWatch& w : State().watches) {
        uint64_t value = 0;
        const bool valid = debug_read_memory_value(w.address, w.Size(), w.big_endian, &value);
        // Taken before the new value is stored, so value and previous differ exactly when the last
        // update saw a change. An unreadable watch counts as 0 in that comparison.
        w.previous = w.value;
        w.value = valid ? value : 0;
        w.valid = valid;
        // A watch made narrower after it froze holds the low bytes of its
        // frozen value; the bytes above them are not compared.
        const uint64_t held = w.Size() >= 8 ? w.frozen : w.frozen & ((uint64_t(1) << (8 * w.Size())) - 1);
        // A frozen watch queues nothing while memory already holds its value. For example, a
        // frozen 0x1234 narrowed to one byte holds 0x34, and a reading of 0x34 needs no edit.
        if (!w.freeze || !valid || value == held) continue;
        // Read-only memory or a port would refuse the edit every frame: the
        // watch lets go of its value and the memory window says why.
        uint8_t statuses[8] = {}, ignored[8];
        debug_read_memory(w.address, w.address.offset, ignored, statuses, size_t(w.Size()));
        bool writable = true;
        // One byte that is not writable is enough to unfreeze the watch, because an edit is
        // refused as a whole.
        for (int i = 0; i < w.Size(); ++i) writable = writable && statuses[i] == kMemoryWritable;
        if (!writable) {
            w.freeze = false;
            debug_memory_edits().status =
                "Watch at " + debug_format_address(w.address) + " unfrozen: the memory cannot be written";
            continue;
        }
        uint8_t bytes[8];
        // Lays the value out in the watch's byte order, the reverse of how it was read. For a
        // two-byte 0x1234, little endian gives 34 12 and big endian gives 12 34.
        for (int i = 0; i < w.Size(); ++i) {
            const uint8_t b = uint8_t(w.frozen >> (8 * i));
            bytes[w.big_endian ? w.Size() - 1 - i : i] = b;
        }
        // Queued without undo, so holding a value frame after frame neither fills the undo list
        // nor clears redo.
        debug_queue_memory_edit(w.address, bytes, size_t(w.Size()), false);
    }
}

int gui_debug_memory_open_view_count() {
    int n = 0;
    for (const MemoryView& v : gui_debug_memory_views) n += v.open ? 1 : 0;
    return n;
}

namespace {

// Writes 16 bytes, including one reserved zero. The offset is passed separately because a view
// stores the start of its selection rather than the offset in its address.
void PutAddress(std::vector<uint8_t>& out, const MemoryAddress& a, uint32_t offset) {
    debug_put_u32(out, uint32_t(a.space));
    debug_put_u32(out, offset);
    debug_put_u16(out, a.selector);
    debug_put_u8(out, a.segment);
    debug_put_u8(out, 0);
    debug_put_u32(out, uint32_t(a.region_id));
}

// Must read the fields in the order and widths PutAddress writes. On failure the address may be
// half filled, so callers drop it.
bool GetAddress(DebugByteReader& in, MemoryAddress* a) {
    uint32_t kind = 0, region = 0;
    uint8_t reserved = 0;
    if (!in.U32(&kind) || !in.U32(&a->offset) || !in.U16(&a->selector) || !in.U8(&a->segment) || !in.U8(&reserved) ||
        !in.U32(&region))
        return false;
    // The number is checked before the cast, so an unknown space never becomes an enum value that
    // the switches do not handle.
    if (kind >= kMemorySpaceCount) return false;
    a->space = MemorySpace(kind);
    a->region_id = int32_t(region);
    return true;
}

}  // namespace

void debug_memory_save_state(std::vector<uint8_t>& out) {
    // The count and the loop below both go by the open flag. They must agree, or the reader would
    // take the wrong number of view records.
    debug_put_u32(out, uint32_t(gui_debug_memory_open_view_count()));
    for (const MemoryView& v : gui_debug_memory_views) {
        if (!v.open) continue;
        // A view record takes 32 bytes: 16 for the address and 16 for the options. The parser
        // passes the same 32 as its record size, so a new field has to change both sides.
        PutAddress(out, v.address, std::min(v.anchor, v.end));
        debug_put_u32(out, uint32_t(v.options.columns));
        debug_put_u8(out, v.options.uppercase_hex);
        debug_put_u8(out, v.options.gray_out_zeros);
        debug_put_u8(out, v.options.auto_refresh);
        debug_put_u8(out, 0);
        debug_put_u32(out, uint32_t(v.options.refresh_interval));
        debug_put_u32(out, uint32_t(v.options.preview_endian));
    }
    const Workspace& w = State();
    debug_put_u32(out, uint32_t(w.bookmarks.size()));
    for (const MemoryBookmark& b : w.bookmarks) {
        PutAddress(out, b.address, b.address.offset);
        debug_put_u32(out, b.end);
        char name[64] = {};
        // Copies 63 of the 64 bytes, so the stored name ends in a zero whatever the source holds.
        // The record is 84 bytes: 16 for the address, 4 for the end and 64 for the name.
        std::memcpy(name, b.name, sizeof name - 1);
        debug_put_bytes(out, name, sizeof name);
    }
    debug_put_u32(out, uint32_t(w.watches.size()));
    for (const MemoryWatch& m : w.watches) {
        PutAddress(out, m.address, m.address.offset);
        char name[64] = {};
        std::memcpy(name, m.notes, sizeof name - 1);
        debug_put_bytes(out, name, sizeof name);
        debug_put_u32(out, uint32_t(m.size_index));
        debug_put_u32(out, uint32_t(m.format));
        debug_put_u32(out, m.big_endian ? 1 : 0);
        debug_put_u32(out, 0);
        debug_put_u64(out, m.value);
        debug_put_u64(out, m.previous);
        debug_put_u64(out, m.frozen);
        debug_put_u8(out, m.valid ? 1 : 0);
        debug_put_u8(out, m.freeze ? 1 : 0);
        // The six zeros round the watch record up to 128 bytes: 16 address, 64 notes, 16 for four
        // numbers, 24 for three values, 2 flags and this padding.
        const uint8_t reserved[6] = {};
        debug_put_bytes(out, reserved, sizeof reserved);
    }
}

bool debug_memory_parse_state(DebugByteReader& in, MemoryWorkspaceFile* out) {
    uint32_t count = 0;
    // More views than slots are refused here, because applying the state uses the position in the
    // file as an index into the fixed view array.
    if (!gui_debug_read_count(in, &count, 32) || count > uint32_t(kMemoryViewCount)) return false;
    std::vector<MemoryWorkspaceFile::View> views(count);
    for (MemoryWorkspaceFile::View& v : views) {
        uint32_t columns = 0, interval = 0, endian = 0;
        uint8_t reserved = 0;
        if (!GetAddress(in, &v.address) || !in.U32(&columns) || !in.U8(&v.options.uppercase_hex) ||
            !in.U8(&v.options.gray_out_zeros) || !in.U8(&v.options.auto_refresh) || !in.U8(&reserved) ||
            !in.U32(&interval) || !in.U32(&endian))
            return false;
        v.options.columns = int32_t(columns);
        v.options.refresh_interval = int32_t(interval);
        v.options.preview_endian = int32_t(endian);
    }
    if (!gui_debug_read_count(in, &count, 84)) return false;
    std::vector<MemoryBookmark> bookmarks(count);
    for (MemoryBookmark& b : bookmarks) {
        if (!GetAddress(in, &b.address) || !in.U32(&b.end) || !in.Read(b.name, sizeof b.name)) return false;
        // The name came from a file and may lack its end, so the last byte is forced to zero
        // before anyone treats it as text.
        b.name[sizeof b.name - 1] = 0;
    }
    if (!gui_debug_read_count(in, &count, 128)) return false;
    std::vector<MemoryWatch> watches(count);
    for (MemoryWatch& m : watches) {
        uint32_t size_index = 0, format = 0, big_endian = 0, reserved = 0;
        uint8_t valid = 0, freeze = 0, tail[6];
        if (!GetAddress(in, &m.address) || !in.Read(m.notes, sizeof m.notes) || !in.U32(&size_index) ||
            !in.U32(&format) || !in.U32(&big_endian) || !in.U32(&reserved) || !in.Read(&m.value, 8) ||
            !in.Read(&m.previous, 8) || !in.Read(&m.frozen, 8) || !in.U8(&valid) || !in.U8(&freeze) ||
            !in.Read(tail, sizeof tail))
            return false;
        // A size index of at most 3 keeps Size() within 8 bytes. The watch update depends on that,
        // as its buffers hold eight bytes.
        if (size_index > 3 || format > 4 || big_endian > 1) return false;
        m.notes[sizeof m.notes - 1] = 0;
        m.size_index = int(size_index);
        m.format = int(format);
        m.big_endian = big_endian != 0;
        m.valid = valid != 0;
        m.freeze = false;  // a loaded watch never starts frozen
    }
    // The output is touched only after the last record has been read and checked, so a broken
    // section leaves the caller's data as it was.
    out->views = std::move(views);
    out->bookmarks = std::move(bookmarks);
    out->watches = std::move(watches);
    return true;
}

bool debug_memory_load_state(DebugByteReader& in) {
    MemoryWorkspaceFile file;
    if (!debug_memory_parse_state(in, &file)) return false;
    debug_memory_apply_state(std::move(file));
    return true;
}

void debug_memory_apply_state(MemoryWorkspaceFile file) {
    const std::vector<MemoryWorkspaceFile::View>& views = file.views;
    // All views are closed and reset first, so slots beyond the loaded ones keep nothing of the
    // earlier workspace.
    for (MemoryView& v : gui_debug_memory_views) {
        v.open = false;
        v.Reset();
    }
    for (size_t i = 0; i < views.size(); ++i) {
        // Loaded views fill the slots from 0 on, since closed ones were not saved. Views open in
        // slots 0 and 3 come back in slots 0 and 1.
        MemoryView& v = gui_debug_memory_views[i];
        v.open = true;
        v.SetOptions(views[i].options);
        v.SetAddress(views[i].address);
        // A source that does not exist now has size 0, so the view opens on its space without
        // moving to the saved offset.
        if (uint64_t(views[i].address.offset) < debug_memory_space_size(views[i].address))
            v.GoTo(views[i].address.offset);
    }
    // With no saved view, slot 0 is opened so that the current view chosen next is an open one.
    if (views.empty()) gui_debug_memory_views[0].open = true;
    gui_debug_memory_current_view = 0;
    State().bookmarks = std::move(file.bookmarks);
    State().watches = std::move(file.watches);
    // The lists belong to the media loaded now.
    gui_debug_memory_bind_media();
}

namespace {

constexpr uint64_t kMemoryFileMax = 64ull << 20;
// 1 MiB, the same as kMemoryEditMax. A larger piece would be rejected when it is queued.
constexpr size_t kImportPiece = 1 << 20;

MemoryView* ActiveView() {
    if (gui_debug_memory_current_view < 0 || gui_debug_memory_current_view >= kMemoryViewCount) return nullptr;
    MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
    return v.open ? &v : nullptr;
}

}  // namespace

bool gui_debug_memory_export_selection(const char* path) {
    const MemoryView* view = ActiveView();
    if (view == nullptr || path == nullptr || path[0] == 0) return false;
    const uint32_t low = std::min(view->anchor, view->end), high = std::max(view->anchor, view->end);
    // Both ends belong to the selection, hence the 1 added. In 64 bits a selection from 0 to
    // 0xFFFFFFFF counts 0x100000000 bytes and is refused; in 32 bits it would wrap to 0.
    const uint64_t n = uint64_t(high) - low + 1;
    if (n > kMemoryFileMax) return false;
    std::vector<uint8_t> bytes(n), readable(n);
    debug_read_memory_span(view->address, low, bytes.data(), readable.data(), size_t(n));
    // A dump with holes would pass for the memory it is not.
    if (std::find(readable.begin(), readable.end(), uint8_t(0)) != readable.end()) return false;
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

bool gui_debug_memory_import_binary(const char* path) {
    const MemoryView* view = ActiveView();
    if (view == nullptr || path == nullptr || path[0] == 0) return false;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, kMemoryFileMax, bytes)) return false;
    const uint32_t start = std::min(view->anchor, view->end);
    // The whole file is measured before the first piece is queued, so a file that is too long
    // changes nothing. One that ends exactly at the end of the space still fits.
    if (uint64_t(start) + bytes.size() > debug_memory_space_size(view->address)) return false;
    // Each piece is one edit with undo, applied at the next safe point.
    for (size_t at = 0; at < bytes.size(); at += kImportPiece) {
        MemoryAddress target = view->address;
        target.offset = start + uint32_t(at);
        if (!debug_queue_memory_edit(target, bytes.data() + at, std::min(kImportPiece, bytes.size() - at), true))
            return false;
    }
    return true;
}

// ---- Edits -----------------------------------------------------------------

namespace {

constexpr const char* kRefusedRange = "Memory edit rejected: range is read-only or unavailable";
constexpr const char* kRefusedMap = "Memory edit rejected: the memory map changed";
constexpr const char* kRefusedSource = "Memory edit was not accepted by the selected source";
constexpr const char* kInvalidEdit = "Invalid or oversized memory edit";

// The write itself, by space; the statuses were checked before.
bool WriteEdit(DebugService& service, const MemoryEdit& e) {
    const MemoryAddress& at = e.target;
    const size_t n = e.data.size();
    switch (at.space) {
        case MemorySpace::kLogical: {
            const CpuSegment* s = service.LogicalSegment(at);
            if (s == nullptr) return false;
            MemoryAddress linear;
            linear.space = MemorySpace::kLinear;
            // Byte by byte: a segment may wrap its base, the offsets do not.
            for (size_t i = 0; i < n; ++i) {
                // The sum is 32-bit and may wrap past the top of linear memory between two bytes.
                // A single longer linear write would be refused there.
                linear.offset = s->base + at.offset + uint32_t(i);
                if (!service.WriteSilent(linear, &e.data[i], 1)) return false;
            }
            return true;
        }
        case MemorySpace::kBus: {
            // The debugger's bus write applies the A20 mask: only addresses
            // the mask leaves alone reach the same byte.
            const uint32_t mask = service.core.MemoryView()->address_mask;
            for (size_t i = 0; i < n; ++i)
                if (((at.offset + uint32_t(i)) & mask) != at.offset + uint32_t(i)) return false;
            MemoryAddress physical = at;
            physical.space = MemorySpace::kPhysical;
            return service.WriteSilent(physical, e.data.data(), n);
        }
        default: return service.WriteSilent(at, e.data.data(), n);
    }
}

}  // namespace

uint32_t DebugService::MapGeneration() const { return core.MemoryView() ? core.MemoryView()->map_generation : 0; }

bool DebugService::MakeEdit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo,
                            MemoryEdit& e) {
    if (bytes == nullptr || length == 0 || length > kMemoryEditMax) {
        edits.status = kInvalidEdit;
        return false;
    }
    e.target = at;
    e.data.assign(bytes, bytes + length);
    // Recorded when the edit is made, not when it is applied. ApplyEdit compares it later, so an
    // edit that waited while the map changed cannot land in whatever now sits at that address.
    e.map_generation = MapGeneration();
    e.record_undo = record_undo;
    return true;
}

// Checks only the pointer and the length; whether the range can be written is decided in
// ApplyEdit. True therefore means accepted for later, and a refusal shows up only in the status.
bool DebugService::QueueEdit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo) {
    MemoryEdit e;
    if (!MakeEdit(at, bytes, length, record_undo, e)) return false;
    edits.pending.push_back(std::move(e));
    if (record_undo) edits.status = "Memory edit queued for the next safe point";
    return true;
}

// Runs all checks before writing: range, status of each byte, then map generation. It leaves the
// undo and redo lists alone, so the caller files the edit. With capture, the bytes read during the
// status check become the ones undo restores.
bool DebugService::ApplyEdit(MemoryEdit& e, bool capture) {
    MemoryEditQueue& q = edits;
    const size_t n = e.data.size();
    if (n == 0 || core.MemoryView() == nullptr || uint64_t(e.target.offset) + n > SpaceSize(e.target)) {
        q.status = kRefusedRange;
        return false;
    }
    std::vector<uint8_t> current(n);
    for (size_t i = 0; i < n; ++i)
        if (ReadStatus(e.target, uint64_t(e.target.offset) + i, &current[i]) != kMemoryWritable) {
            q.status = kRefusedRange;
            return false;
        }
    if (e.map_generation != MapGeneration()) {
        q.status = kRefusedMap;
        return false;
    }
    // Has to come before the write, or undo would restore the new bytes. Undo and redo pass no
    // capture, since their edit already holds the original ones.
    if (capture) e.before = current;
    if (!WriteEdit(*this, e)) {
        q.status = kRefusedSource;
        return false;
    }
    q.memory_changed = true;
    return true;
}

void DebugService::RunEdits() {
    MemoryEditQueue& q = edits;
    // One request undoes one edit per run, however often it was set in between. Undo and redo come
    // before the pending edits, so a request acts on the history as it was before those edits.
    if (q.undo_requested) {
        q.undo_requested = false;
        if (!q.undo.empty()) {
            MemoryEdit e = std::move(q.undo.back());
            q.undo.pop_back();
            // A copy is written with old and new bytes swapped, while the original moves to redo
            // unchanged. If a byte went from 10 to 20, undo writes 10, redo writes 20, and the
            // next undo can write 10 again.
            MemoryEdit back = e;
            back.data = e.before;
            if (ApplyEdit(back, false)) {
                q.redo.push_back(std::move(e));
                q.status = "Memory edit undone";
            }
        }
    }
    if (q.redo_requested) {
        q.redo_requested = false;
        if (!q.redo.empty()) {
            MemoryEdit e = std::move(q.redo.back());
            q.redo.pop_back();
            if (ApplyEdit(e, false)) {
                q.undo.push_back(std::move(e));
                q.status = "Memory edit redone";
            }
        }
    }
    std::vector<MemoryEdit> pending = std::move(q.pending);
    q.pending.clear();
    for (MemoryEdit& e : pending) {
        if (!e.record_undo) {
            // A silent write (a frozen watch) neither reports nor fails visibly.
            const std::string status = q.status;
            // ApplyEdit would leave its refusal text in the status, so the message from before is
            // put back afterwards and the user's last message survives.
            ApplyEdit(e, false);
            q.status = status;
            continue;
        }
        if (ApplyEdit(e, true)) {
            q.undo.push_back(std::move(e));
            // A new edit changes the bytes that the redo entries were based on, so they can no
            // longer follow it. A refused edit leaves redo intact.
            q.redo.clear();
            q.status = "Memory edit applied at an emulation safe point";
        }
    }
}

// Skips the queue and writes during the call, ahead of edits still pending. It otherwise keeps the
// same history rules: undo grows and redo is emptied only after a successful write.
bool DebugService::Write(const MemoryAddress& at, const uint8_t* bytes, size_t length) {
    MemoryEdit e;
    if (!MakeEdit(at, bytes, length, true, e) || !ApplyEdit(e, true)) return false;
    edits.undo.push_back(std::move(e));
    edits.redo.clear();
    edits.status = "Memory edit applied";
    return true;
}

void DebugService::ResetEdits() {
    MemoryEditQueue& q = edits;
    q.pending.clear();
    q.undo.clear();
    q.redo.clear();
    q.status.clear();
    q.undo_requested = q.redo_requested = false;
    // Set although nothing was written, so that users of the flag treat what they read earlier as
    // out of date.
    q.memory_changed = true;
}

// The desktop's edits go to the running machine's service. Without a machine
// there is nothing to edit: the queue read then is an empty one, and what is
// asked of it is refused.
MemoryEditQueue& debug_memory_edits() {
    if (DebugService* s = debug_service()) return s->edits;
    static MemoryEditQueue none;
    // Emptied on each call, so a request or status that a caller left in it is gone the next time.
    // References from earlier calls see the reset too.
    none = MemoryEditQueue();
    return none;
}

bool debug_queue_memory_edit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo) {
    DebugService* s = debug_service();
    return s != nullptr && s->QueueEdit(at, bytes, length, record_undo);
}

// Applies the edit without adding it to undo. A caller that wants it undoable asks for capture and
// stores the edit itself.
bool debug_apply_memory_edit(MemoryEdit& edit, bool capture) {
    DebugService* s = debug_service();
    return s != nullptr && s->ApplyEdit(edit, capture);
}

void debug_run_memory_edits() {
    if (DebugService* s = debug_service()) s->RunEdits();
}

bool debug_write_memory(const MemoryAddress& at, const uint8_t* bytes, size_t length) {
    DebugService* s = debug_service();
    return s != nullptr && s->Write(at, bytes, length);
}

void debug_reset_memory_edits() {
    if (DebugService* s = debug_service()) s->ResetEdits();
}
