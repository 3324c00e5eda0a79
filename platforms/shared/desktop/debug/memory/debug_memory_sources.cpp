// The memory sources a region address can name beyond the bus's regions,
// what each source is for, the change keys of a view's space, and the texts
// of addresses and values.

#include <cstdio>
#include <cstring>

#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "devices/ata_disk.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "debug/debug_service.h"
#include "front/emu.h"
#include "machine/firmware_set.h"
#include "debug/memory/debug_memory.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

// Short names for the region flags used by the entries below. None of them is kMapped, so the
// sources built here count as having no place in the address space.
constexpr uint32_t kReadable = MemoryRegion::kReadable, kWritable = MemoryRegion::kWritable,
                   kExecutable = MemoryRegion::kExecutable, kRom = MemoryRegion::kRom, kVideo = MemoryRegion::kVideo,
                   kAudio = MemoryRegion::kAudio;

// One further source as it stands now: its record, its bytes and the status
// every byte inside it reads with.
struct Further {
    MemorySourceInfo info;
    // Points into memory owned by the machine or its media. A Further is looked up again for each
    // request and should not be stored, since a media change can free the bytes.
    const uint8_t* bytes = nullptr;
    int status = kMemoryReadOnly;
};

void Fill(Further& f, int32_t id, const char* name, uint32_t size, uint32_t flags, const uint8_t* bytes, int status) {
    // Starting from a fresh record matters because NthFurther uses the same object for each entry
    // in turn.
    f = Further();
    f.info.id = id;
    std::snprintf(f.info.name, sizeof f.info.name, "%s", name);
    f.info.size = size;
    f.info.flags = flags;
    f.bytes = bytes;
    f.status = status;
}

// The card counts as present when both the flag and the pointer are set; in other cases the result
// is nullptr.
Voodoo* PresentVoodoo(const KorvaneCore& core) {
    const VideoCard* video = core.VideoView();
    return video != nullptr && video->voodoo_present && video->voodoo != nullptr ? video->voodoo : nullptr;
}

// The n-th further source present now, in the list's fixed order; false past
// the end. Each entry's condition is checked afresh, so the list follows the
// machine (media loads, drives, fitted cards).
bool NthFurther(const KorvaneCore& core, int n, Further* out) {
    // Without a bus there are no further sources at all, even when media is loaded.
    if (core.MemoryView() == nullptr || n < 0) return false;
    Further f;
    int seen = 0;
    // Counts the present entries and copies out the one wanted. With a media image and one floppy,
    // n = 1 passes over the image at count 0 and takes the floppy at count 1. Absent entries are
    // skipped before this call and so use up no number.
    auto take = [&]() {
        if (seen++ != n) return false;
        *out = f;
        return true;
    };
    const FirmwareSet* fw = core.FirmwareView();
    // The BIOS is listed here when the bus holds no region with its id, so the same id does not
    // appear twice.
    if (fw != nullptr && fw->loaded && fw->system_bios != nullptr && fw->images[0].size > 0 &&
        core.MemoryView()->FindRegionById(kRegionSystemBios) == nullptr) {
        Fill(f, kRegionSystemBios, "System BIOS", fw->images[0].size, kReadable | kExecutable | kRom, fw->system_bios,
             kMemoryReadOnly);
        if (take()) return true;
    }
    // The loading thread owns the media while it runs.
    const Media* media = core.MediaView();
    if (emu_media_loading.load() != 1 && media != nullptr && media->data != nullptr && media->size > 0) {
        Fill(f, kSourceMediaImage, "Media Image", media->size, kReadable | kRom, media->data.get(), kMemoryReadOnly);
        if (take()) return true;
    }
    for (int d = 0; d < 2 && core.FloppyView() != nullptr; ++d) {
        const FloppyDisk& disk = core.FloppyView()->disks[d];
        // An empty drive leaves no gap: the second drive's image then takes the earlier index, but
        // its id still contains the drive number.
        if (!disk.present || disk.image.empty()) continue;
        char name[32];
        std::snprintf(name, sizeof name, "Floppy %d Image", d);
        Fill(f, kSourceFloppyImage + d, name, uint32_t(disk.image.size()), kReadable | kRom, disk.image.data(),
             kMemoryReadOnly);
        if (take()) return true;
    }
    for (int p = 0; p < 4 && core.IdeView() != nullptr; ++p) {
        const AtaDisk& disk = core.IdeView()->disks[p];
        if (disk.image == nullptr) continue;
        char name[32];
        std::snprintf(name, sizeof name, "IDE Disk %d Buffer", p);
        Fill(f, kSourceIdeBuffer + p, name, uint32_t(sizeof disk.buffer), kReadable | kRom, disk.buffer,
             kMemoryReadOnly);
        if (take()) return true;
    }
    if (core.SoundView() != nullptr && core.SoundView()->gus != nullptr) {
        // This is the one entry read with kMemoryWritable; the others report read-only.
        Fill(f, kSourceGusDram, "GUS DRAM", UltraSound::kDramSize, kReadable | kWritable | kAudio,
             core.SoundView()->gus->dram.data(), kMemoryWritable);
        if (take()) return true;
    }
    if (Voodoo* v = PresentVoodoo(core)) {
        // The size is given in 16-bit words, so it is doubled to get bytes.
        Fill(f, kSourceVoodooFrameBuffer, "Voodoo Frame Buffer", Voodoo::kFrameBufferWords * 2,
             kReadable | kRom | kVideo, reinterpret_cast<const uint8_t*>(v->frame_buffer.get()), kMemoryReadOnly);
        if (take()) return true;
        Fill(f, kSourceVoodooTexture, "Voodoo Texture 0", VoodooTmu::kMemoryBytes, kReadable | kRom | kVideo,
             v->tmu.memory.get(), kMemoryReadOnly);
        if (take()) return true;
    }
    return false;
}

// Walks the list from the start, as an index can change its meaning whenever media or cards
// change. When it returns false, out may hold the last entry looked at and must not be used.
bool FurtherById(const KorvaneCore& core, int32_t id, Further* out) {
    for (int n = 0; NthFurther(core, n, out); ++n)
        if (out->info.id == id) return true;
    return false;
}

// Counts up to the first index the bus refuses, so the regions are taken to be numbered without
// gaps.
int BusRegionCount(const KorvaneCore& core) {
    if (core.MemoryView() == nullptr) return 0;
    MemoryRegionInfo info;
    int n = 0;
    while (n < MemoryBus::kMaxRegions && core.MemoryView()->GetRegionInfo(n, &info)) ++n;
    return n;
}

struct Description {
    int32_t id;
    MemorySourceGroup group;
    // A hidden source can still be found and described by id; it is merely left out of the sources
    // list.
    bool hidden;
    const char* text;
};

// In the order the sources list shows them within each group.
constexpr Description kDescriptions[] = {
    {1, MemorySourceGroup::kMemory, false, "Main memory with the program code, data and stack"},
    {3, MemorySourceGroup::kMemory, false, "MC146818 clock registers and battery backed CMOS RAM"},
    {8, MemorySourceGroup::kMemory, false, "VGA plane 0, characters in text modes"},
    {9, MemorySourceGroup::kMemory, false, "VGA plane 1, attributes in text modes"},
    {10, MemorySourceGroup::kMemory, false, "VGA plane 2, fonts in text modes"},
    {11, MemorySourceGroup::kMemory, false, "VGA plane 3"},
    {4, MemorySourceGroup::kMemory, false, "The CGA's 16 KB: characters and attributes, or graphics in two banks"},
    {16, MemorySourceGroup::kMemory, false, "The Gravis UltraSound's 1 MB of sample memory"},
    {18, MemorySourceGroup::kMemory, false,
     "The 3dfx Voodoo's 2 MB frame buffer: colour buffers and the depth or alpha buffer"},
    {19, MemorySourceGroup::kMemory, false, "The 3dfx Voodoo's 2 MB of texture memory"},
    {2, MemorySourceGroup::kRom, false,
     "System BIOS at the top of the address space, where the CPU starts after a reset"},
    {5, MemorySourceGroup::kCpuWindow, false,
     "The copy of the System BIOS in RAM below 1 MB, where the CPU runs it in real mode"},
    {6, MemorySourceGroup::kCpuWindow, false,
     "The video card's window as the CPU sees it: A0000-BFFFF through the VGA's or EGA's write pipeline, "
     "B8000-BFFFF on a CGA"},
    {7, MemorySourceGroup::kCpuWindow, true,
     "Upper memory with nothing there: the space SeaBIOS frees at the end of POST, and below a CGA's video BIOS"},
    {15, MemorySourceGroup::kCpuWindow, true, "A0000-B7FFF with a CGA: no memory answers"},
    {12, MemorySourceGroup::kCpuWindow, false,
     "The option ROMs from C0000, read-only shadow RAM once SeaBIOS locks it at the end of POST"},
    {13, MemorySourceGroup::kCpuWindow, false,
     "The F segment, read-only shadow RAM once SeaBIOS locks it at the end of POST"},
    {17, MemorySourceGroup::kCpuWindow, false,
     "The 3dfx Voodoo's 16 MB PCI window: registers, linear frame buffer and the write-only texture port"},
    {14, MemorySourceGroup::kCpuWindow, false, "The Cirrus card's video memory at the linear aperture SR07 selects"},
};

// One FNV-1a round over a whole 32-bit value rather than a single byte. The result serves to
// notice changes within a run, so it need not equal a standard FNV hash.
uint64_t Fnv(uint64_t h, uint32_t value) {
    h ^= uint64_t(value);
    return h * 0x100000001b3ull;
}

}  // namespace

// Bus regions and further sources together, which is the range of indices SourceAt accepts.
int DebugService::RegionCount() const {
    if (core.MemoryView() == nullptr) return 0;
    Further f;
    int n = 0;
    while (NthFurther(core, n, &f)) ++n;
    return BusRegionCount(core) + n;
}

// The index counts further sources alone, so 0 is the first one after the bus regions.
bool DebugService::FurtherSourceAt(int index, MemorySourceInfo* out) const {
    Further f;
    if (!NthFurther(core, index, &f)) return false;
    *out = f.info;
    return true;
}

// Bus regions come first and further sources follow. With 14 bus regions, index 13 is the last
// region and index 14 the first further source.
bool DebugService::SourceAt(int index, MemorySourceInfo* out) const {
    const int bus = BusRegionCount(core);
    if (index < 0) return false;
    if (index >= bus) return FurtherSourceAt(index - bus, out);
    MemoryRegionInfo info;
    if (!core.MemoryView()->GetRegionInfo(index, &info)) return false;
    *out = MemorySourceInfo();
    out->id = info.id;
    std::memcpy(out->name, info.name, sizeof out->name);
    // The copied name is cut to the record's length, so the terminator is set by hand.
    out->name[sizeof out->name - 1] = 0;
    out->size = info.size;
    out->base = info.base;
    // Passes on the low nine flag bits and drops the rest.
    out->flags = info.flags & 0x1FF;
    return true;
}

// Since bus regions are visited first, a region wins over a further source with the same id. On
// failure out may hold the last source visited.
bool DebugService::FindSource(int32_t id, MemorySourceInfo* out) const {
    for (int i = 0; SourceAt(i, out); ++i)
        if (out->id == id) return true;
    return false;
}

// The desktop's sources are the running machine's.
int debug_region_count() {
    const DebugService* s = debug_service();
    return s != nullptr ? s->RegionCount() : 0;
}

// Takes an index among the further sources, unlike debug_memory_source, whose index also counts
// the bus regions.
bool debug_region_name(int index, MemorySourceInfo* out) {
    const DebugService* s = debug_service();
    return s != nullptr && s->FurtherSourceAt(index, out);
}

bool debug_memory_source(int index, MemorySourceInfo* out) {
    const DebugService* s = debug_service();
    return s != nullptr && s->SourceAt(index, out);
}

bool debug_find_memory_source(int32_t id, MemorySourceInfo* out) {
    const DebugService* s = debug_service();
    return s != nullptr && s->FindSource(id, out);
}

// Gives the text for a source id and, where the pointers are not null, its group and hidden flag.
// An unknown id returns nullptr and leaves group unset.
const char* debug_source_description(int32_t id, MemorySourceGroup* group, bool* hidden) {
    if (hidden != nullptr) *hidden = false;
    // These tests rely on the order of the id constants: the media image comes first, the floppy
    // images lie below kSourceIdeBuffer, and the IDE buffers follow.
    if (id >= kSourceMediaImage) {
        if (group != nullptr) *group = MemorySourceGroup::kMedia;
        if (id == kSourceMediaImage) return "The loaded media image, as stored in the file";
        if (id < kSourceIdeBuffer) return "The floppy disk image in the drive, in D77 layout";
        return "The sector buffer of the IDE disk";
    }
    for (const Description& d : kDescriptions) {
        if (d.id != id) continue;
        if (group != nullptr) *group = d.group;
        if (hidden != nullptr) *hidden = d.hidden;
        return d.text;
    }
    return nullptr;
}

// Builds the sources list section by section, keeping the sources that exist now. Order inside a
// section comes from kDescriptions, except for media, which follows the order of the source
// indices.
std::vector<MemorySourceListEntry> debug_memory_source_list() {
    std::vector<MemorySourceListEntry> list;
    for (MemorySourceGroup section : {MemorySourceGroup::kMemory, MemorySourceGroup::kRom, MemorySourceGroup::kMedia,
                                      MemorySourceGroup::kCpuWindow}) {
        for (const Description& d : kDescriptions) {
            MemorySourceListEntry e;
            // The lookup also fills e.info, so it stands last and runs just for rows that belong
            // in this section.
            if (d.group != section || d.hidden || !debug_find_memory_source(d.id, &e.info)) continue;
            e.section = section;
            list.push_back(e);
        }
        // kDescriptions has no media rows, so that section is filled by walking the sources and
        // picking those with ids above 0xFFFF.
        if (section != MemorySourceGroup::kMedia) continue;
        MemorySourceListEntry e;
        e.section = section;
        for (int i = 0; debug_memory_source(i, &e.info); ++i)
            if (e.info.id > 0xFFFF) list.push_back(e);
    }
    return list;
}

// Whole multiples of 1024 are shown in KB, so 2048 gives "2 KB" while 1536 gives "1536 BYTES".
// There is no larger unit: 1 MB reads "1024 KB".
std::string debug_memory_source_size_text(uint32_t size) {
    char text[32];
    if (size >= 1024 && size % 1024 == 0)
        std::snprintf(text, sizeof text, "%u KB", size / 1024);
    else
        std::snprintf(text, sizeof text, "%u BYTES", size);
    return text;
}

// A byte of a source the bus does not hold; -1 when no such source exists.
int DebugService::ReadFurtherSource(int32_t id, uint64_t offset, uint8_t* byte) const {
    Further f;
    // -1 tells the caller that the id is not a further source, which differs from kMemoryUnmapped
    // for an offset past the end of one that exists.
    if (!FurtherById(core, id, &f)) return -1;
    *byte = 0;
    if (f.bytes == nullptr || offset >= f.info.size) return kMemoryUnmapped;
    // The pointer cannot be null here, because these two ids are found only while the card is
    // present.
    if (id == kSourceVoodooFrameBuffer || id == kSourceVoodooTexture) PresentVoodoo(core)->SyncRenderer();
    *byte = f.bytes[offset];
    return f.status;
}

// Returns 0 when the id is not a further source.
uint64_t DebugService::FurtherSourceSize(int32_t id) const {
    Further f;
    return FurtherById(core, id, &f) ? f.info.size : 0;
}

// Gives the same bytes and statuses as ReadFurtherSource would one at a time, but looks the source
// up and waits for the renderer once for the whole span. Positions past the end, or all of them
// when the source is missing, read as 0 and unmapped.
void DebugService::ReadFurtherSpan(int32_t id, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count) const {
    Further f;
    const bool found = FurtherById(core, id, &f) && f.bytes != nullptr;
    // The render workers finish first, so the copy is one consistent picture.
    if (found && (id == kSourceVoodooFrameBuffer || id == kSourceVoodooTexture)) PresentVoodoo(core)->SyncRenderer();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t at = offset + i;
        const bool inside = found && at < f.info.size;
        bytes[i] = inside ? f.bytes[at] : 0;
        statuses[i] = uint8_t(inside ? f.status : kMemoryUnmapped);
    }
}

int debug_read_further_source(int32_t id, uint64_t offset, uint8_t* byte) {
    const DebugService* s = debug_service();
    return s != nullptr ? s->ReadFurtherSource(id, offset, byte) : -1;
}

uint64_t debug_further_source_size(int32_t id) {
    const DebugService* s = debug_service();
    return s != nullptr ? s->FurtherSourceSize(id) : 0;
}

// Without a debug service both buffers are still filled, so the caller never sees stale contents.
void debug_read_further_span(int32_t id, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count) {
    if (const DebugService* s = debug_service()) return s->ReadFurtherSpan(id, offset, bytes, statuses, count);
    std::memset(bytes, 0, count);
    std::memset(statuses, kMemoryUnmapped, count);
}

// The two numbers that tell whether a reading is still current: the bus's change count and its map
// generation.
MemoryReadKeys DebugService::ReadKeys() const {
    MemoryReadKeys keys;
    if (core.MemoryView() == nullptr) return keys;
    keys.change = core.MemoryView()->change_count;
    const Media* media = core.MediaView();
    // Media bytes can change without a write on the bus, so the media generation is mixed into the
    // upper half. It is skipped during loading because the loading thread owns the media then.
    if (emu_media_loading.load() != 1 && media != nullptr && media->loaded)
        keys.change ^= uint64_t(media->generation) << 32;
    keys.map_generation = core.MemoryView()->map_generation;
    return keys;
}

MemoryReadKeys debug_memory_read_keys() {
    const DebugService* s = debug_service();
    return s != nullptr ? s->ReadKeys() : MemoryReadKeys();
}

// One number that changes when the bytes shown for a space may have changed. The update compares
// it with the key a view stored at its last refresh. Only the kind of space matters, not the
// offset, region or segment.
uint64_t DebugService::SpaceKey(const MemoryAddress& space) const {
    // The bus counters do not cover port values, so I/O gets 0 and is read again every time.
    if (core.MemoryView() == nullptr || space.space == MemorySpace::kIo) return 0;
    const MemoryReadKeys keys = ReadKeys();
    const uint64_t k = keys.change ^ (uint64_t(keys.map_generation) << 40);
    // 0 means "always stale", so a key never is 0; bit 0 stays as it is, as
    // one write moves the serial by one.
    auto nonzero = [](uint64_t key) { return key != 0 ? key : 1; };
    // Physical, bus and region views do not go through the processor's translation, so its
    // registers are left out. Otherwise each segment load would force a needless reread.
    if (space.space != MemorySpace::kLogical && space.space != MemorySpace::kLinear) return nonzero(k);
    // What the processor's translation depends on: a new page directory or
    // a reloaded segment moves the bytes a logical or linear view shows.
    uint64_t h = 0xcbf29ce484222325ull;
    const CpuArchState* cpu = core.CpuStateView();
    if (cpu != nullptr) {
        h = Fnv(h, cpu->cr0);
        h = Fnv(h, cpu->cr3);
        // A logical address may name its segment by selector, so the places of the descriptor
        // tables count as well.
        h = Fnv(h, cpu->gdtr_base);
        h = Fnv(h, cpu->ldtr.base);
        for (int s = 0; s < 6; ++s) {
            h = Fnv(h, cpu->seg[s].base);
            h = Fnv(h, cpu->seg[s].limit);
            h = Fnv(h, cpu->seg[s].attributes);
        }
    } else {
        // 22 rounds match the branch above: four registers plus three values for each of six
        // segments. A missing processor state thus hashes like one with all zeros.
        for (int i = 0; i < 22; ++i) h = Fnv(h, 0);
    }
    return nonzero(k ^ h);
}

uint64_t debug_address_space_key(const MemoryAddress& space) {
    const DebugService* s = debug_service();
    return s != nullptr ? s->SpaceKey(space) : 0;
}

// Returns the last valid offset and not the byte count, which lets a full 4 GB space fit in 32
// bits as 0xFFFFFFFF. A space of 0x10000 bytes gives 0xFFFF. An empty space and one of a single
// byte both give 0.
uint32_t debug_address_space_size(const MemoryAddress& space) {
    const uint64_t bytes = debug_memory_space_size(space);
    return bytes == 0 ? 0 : uint32_t(bytes - 1);
}

const char* debug_address_kind_name(MemorySpace space) {
    switch (space) {
        case MemorySpace::kLogical: return "Logical";
        case MemorySpace::kLinear: return "Linear";
        case MemorySpace::kPhysical: return "Physical";
        case MemorySpace::kBus: return "Bus";
        case MemorySpace::kRegion: return "Region";
        case MemorySpace::kIo: return "I/O Ports";
    }
    return "Unknown";
}

namespace {
// Indexed by segment number, in the x86 encoding order.
constexpr const char* kSegmentNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
}  // namespace

// Writes the address as it is shown to the user: "CS:00001234" for a named segment,
// "0008:00001234" for a selector, the source's name with "+" for a region, and the kind's name for
// the rest.
std::string debug_format_address(const MemoryAddress& at) {
    char text[128];
    switch (at.space) {
        case MemorySpace::kRegion: {
            MemorySourceInfo info;
            if (debug_find_memory_source(at.region_id, &info))
                std::snprintf(text, sizeof text, "%s+%08X", info.name, at.offset);
            else
                std::snprintf(text, sizeof text, "Region:%08X", at.offset);
            break;
        }
        case MemorySpace::kLogical:
            // Numbers from 6 up have no register name, so the selector is printed instead.
            if (at.segment < 6)
                std::snprintf(text, sizeof text, "%s:%08X", kSegmentNames[at.segment], at.offset);
            else
                std::snprintf(text, sizeof text, "%04X:%08X", at.selector, at.offset);
            break;
        default: std::snprintf(text, sizeof text, "%s:%08X", debug_address_kind_name(at.space), at.offset); break;
    }
    return text;
}

// Formats 1 to 4 are unsigned, signed, binary and characters, and anything else is hexadecimal.
// Unsigned and hexadecimal print the value whole, so it has to arrive already cut to its size.
std::string debug_format_value(uint64_t value, int size, int format) {
    // Any size other than 1, 2 or 4 is treated as 8 bytes.
    const int n = size == 1 || size == 2 || size == 4 ? size : 8;
    char text[96];
    switch (format) {
        case 1: std::snprintf(text, sizeof text, "%llu", (unsigned long long)value); break;
        case 2: {
            int64_t v = int64_t(value);
            // The casts bring the sign down from the value's own width, so 0xFF with size 1 prints
            // as -1 and not 255.
            if (n == 1) v = int8_t(value);
            if (n == 2) v = int16_t(value);
            if (n == 4) v = int32_t(value);
            std::snprintf(text, sizeof text, "%lld", (long long)v);
            break;
        }
        case 3: {
            std::string bits;
            for (int b = n * 8 - 1; b >= 0; --b) {
                bits += (value >> b) & 1 ? '1' : '0';
                // A space follows each group of four bits, so 0x41 as one byte reads "0100 0001".
                if (b > 0 && b % 4 == 0) bits += ' ';
            }
            // Eight bytes make 64 digits and 15 spaces, 79 characters, so the cut at 94 does not
            // shorten them.
            return bits.substr(0, 94);
        }
        case 4: {
            std::string chars;
            for (int i = 0; i < n; ++i) {
                // The lowest byte comes first, which is memory order for a little-endian value:
                // 0x4241 with size 2 gives "AB". Bytes outside printable ASCII become dots.
                const uint8_t c = uint8_t(value >> (8 * i));
                chars += c >= 32 && c <= 126 ? char(c) : '.';
            }
            return chars;
        }
        default: std::snprintf(text, sizeof text, "%0*llX", n * 2, (unsigned long long)value); break;
    }
    return text;
}

// The title follows the address's space and not its offset, which is why SetAddress remakes it
// just when the space changes.
std::string debug_memory_view_title(const MemoryAddress& at) {
    if (at.space == MemorySpace::kRegion) {
        MemorySourceInfo info;
        return debug_find_memory_source(at.region_id, &info) ? info.name : "Region";
    }
    // An address that names its segment by selector gets the plain "Logical" from the last line.
    if (at.space == MemorySpace::kLogical && at.segment != kSegmentBySelector)
        return std::string("Logical ") + (at.segment < 6 ? kSegmentNames[at.segment] : "?");
    return debug_address_kind_name(at.space);
}
