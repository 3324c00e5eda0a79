// Memory map and CMOS set-up of the machine.
#include <cstring>
#include <vector>

#include "devices/ide_controller.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "drive/hard_disk_image.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "bus/memory_bus.h"
#include "base/host_files.h"
#include "video/video_card.h"
#include "video/voodoo.h"

// Finds where linear VRAM cuts into main RAM, or returns 0 when RAM needs no gap: the card is not
// a Cirrus, sits on PCI, or RAM is below 16 MB. On a model with PCI slots the gap starts at 15 MB;
// otherwise the card's memory ends at 16 MB, so 2 MB of it gives 0xE00000. MapMemory uses the
// result to choose the overlay flag, and ConfigureCmos to limit the extended memory it reports, so
// both must see the same running_config.
uint32_t KorvaneCore::GetLinearVramBase() const {
    const MachineConfig& c = running_config;
    const VideoCardKind& vc = kVideoCards[c.video_card > 5 ? 2 : c.video_card];
    if (vc.kind != kVideoKindCirrus || vc.needs_pci || c.ram_bytes < 0x1000000u) return 0;
    if (kMachineModels[c.model].slots & kSlotPci) return 0xF00000;
    return 0x1000000u - vc.memory;
}

// Switches only the overlay state of the region that MapMemory registered under this id; its
// address and handlers stay as they are.
void KorvaneCore::OnMemoryHoleChange(bool enabled) {
    if (memory) memory->SetRegionOverlay(kRegionLinearVram, enabled);
}

void KorvaneCore::MapMemory() {
    if (!firmware || !firmware->loaded || !memory) return;
    MemoryBus& m = *memory;
    const MachineConfig& c = running_config;
    const uint8_t* bios = firmware->system_bios;
    uint32_t bios_size = bios ? firmware->images[0].size : 0;
    // At most the last 128 KB of the image goes below 1 MB. A 256 KB image is copied from offset
    // 0x20000 to 0xE0000, a 64 KB image whole to 0xF0000.
    uint32_t n = bios_size < 0x20000 ? bios_size : 0x20000;
    uint8_t* ram = m.ram_buffer.get();
    uint32_t ram_size = m.ram_buffer_size;
    if (n && ram && ram_size >= 0x100000) std::memcpy(ram + 0x100000 - n, bios + bios_size - n, n);

    constexpr uint32_t R = MemoryRegion::kReadable, W = MemoryRegion::kWritable, X = MemoryRegion::kExecutable,
                       ROM = MemoryRegion::kRom, MAP = MemoryRegion::kMapped, VID = MemoryRegion::kVideo,
                       OV = MemoryRegion::kOverlay, CGA = MemoryRegion::kCgaEgaTiming;
    uint32_t top = ModelAddressMask(c.model);
    // The base is chosen so that the image ends on the model's highest address: with a mask of
    // 0xFFFFFF and 64 KB it starts at 0xFF0000. The write pointer is null because this is ROM.
    if (!m.AddRegion(kRegionSystemBios, "System BIOS", const_cast<uint8_t*>(bios), nullptr, bios_size,
                     top - bios_size + 1, R | X | ROM | MAP))
        Log::Print("ERROR [%s:%d] Unable to map the system BIOS", __FILE__, __LINE__);

    const VideoCardKind& vc = kVideoCards[c.video_card > 5 ? 2 : c.video_card];
    uint32_t slow = vc.eight_bit ? CGA : 0;
    if (video) {
        if (vc.kind == kVideoKindCga) {
            // The chain stops at the first call that fails, and the regions after it are not
            // added. The CGA window spans 0x8000 bytes although the VRAM region holds 0x4000.
            // Region 15 fills 0xA0000 up to the window with no memory behind it, as an overlay
            // within the range of main RAM.
            bool ok =
                m.region_count < MemoryBus::kMaxRegions && !m.FindRegionById(kRegionVideoWindow) &&
                m.AddCallbackRegion(kRegionVideoWindow, "CGA Memory", video, VideoCard::CgaRead8, VideoCard::CgaWrite8,
                                    VideoCard::CgaRead8, 0x8000, 0xB8000, R | W | X | MAP | VID | OV | slow) &&
                m.SetRegionWideReads(kRegionVideoWindow, VideoCard::CgaRead16, VideoCard::CgaRead32) &&
                m.SetRegionWideWrites(kRegionVideoWindow, VideoCard::CgaWrite16, VideoCard::CgaWrite32) &&
                m.AddRegion(kRegionCgaVram, "CGA VRAM", video->vram, video->vram, 0x4000, 0, R | W | VID) &&
                m.AddRegion(15, "No Video Memory", nullptr, nullptr, 0xB8000 - 0xA0000, 0xA0000, MAP | OV);
            if (!ok) Log::Print("ERROR [%s:%d] Unable to map the CGA memory", __FILE__, __LINE__);
        } else {
            bool ok = !m.FindRegionById(kRegionVideoWindow) &&
                      m.AddCallbackRegion(kRegionVideoWindow, "VGA Window", video, VideoCard::WindowRead8,
                                          VideoCard::WindowWrite8, VideoCard::WindowPeek8, 0x20000, 0xA0000,
                                          R | W | X | MAP | VID | OV | slow);
            if (ok) {
                m.SetRegionWideReads(kRegionVideoWindow, VideoCard::WindowRead16, VideoCard::WindowRead32);
                m.SetRegionWideWrites(kRegionVideoWindow, VideoCard::WindowWrite16, VideoCard::WindowWrite32);
            } else {
                Log::Print("ERROR [%s:%d] Unable to map the VGA window", __FILE__, __LINE__);
            }
            // All four plane regions pass the same video pointer as context, so the plane number
            // has to be built into each function.
            MemRead8Fn reads[4] = {VideoCard::PlaneRead8<0>, VideoCard::PlaneRead8<1>, VideoCard::PlaneRead8<2>,
                                   VideoCard::PlaneRead8<3>};
            MemWrite8Fn writes[4] = {VideoCard::PlaneWrite8<0>, VideoCard::PlaneWrite8<1>, VideoCard::PlaneWrite8<2>,
                                     VideoCard::PlaneWrite8<3>};
            static const char* const kPlaneNames[4] = {"VGA Plane 0", "VGA Plane 1", "VGA Plane 2", "VGA Plane 3"};
            for (int p = 0; p < 4; ++p) {
                // Planes take ids 8 to 11 and all start at 0. They lack the mapped flag, so they
                // are registered by id without claiming the addresses that main RAM uses.
                if (!m.AddCallbackRegion(8 + p, kPlaneNames[p], video, reads[p], writes[p], reads[p], 0x10000, 0,
                                         R | W | VID)) {
                    Log::Print("ERROR [%s:%d] Unable to register the VGA planes", __FILE__, __LINE__);
                    break;
                }
            }
        }
    }

    if (!m.AddRegion(kRegionMainRam, "Main RAM", ram, ram, c.ram_bytes, 0, R | W | X | MAP))
        Log::Print("ERROR [%s:%d] Unable to map main RAM", __FILE__, __LINE__);

    if (vc.kind == kVideoKindCirrus && video) {
        uint32_t size = vc.needs_pci ? 0x1000000u : vc.memory;
        // A nonzero hole implies at least 16 MB of RAM, which then covers the aperture's
        // addresses, so the region must be an overlay there.
        uint32_t hole = GetLinearVramBase();
        bool ok = size != 0 && !m.FindRegionById(kRegionLinearVram) && m.region_count < MemoryBus::kMaxRegions &&
                  !(hole && static_cast<uint64_t>(0xE00000) + size > 0x100000000ull) &&
                  m.AddCallbackRegion(kRegionLinearVram, "Linear VRAM", video, VideoCard::LinearRead8,
                                      VideoCard::LinearWrite8, VideoCard::LinearPeek8, size, 0xE00000,
                                      R | W | VID | (hole ? OV : 0));
        if (ok) {
            m.SetRegionWideReads(kRegionLinearVram, VideoCard::LinearRead16, VideoCard::LinearRead32);
            m.SetRegionWideWrites(kRegionLinearVram, VideoCard::LinearWrite16, VideoCard::LinearWrite32);
            // These two calls work on the card's aperture and run only once the region and its
            // wide handlers are in place.
            video->UpdateLinearAperture();
            video->ApplyDirectMapping();
        } else {
            Log::Print("ERROR [%s:%d] Unable to register the linear VRAM", __FILE__, __LINE__);
        }
    }

    if (video && video->voodoo) {
        Voodoo* v = video->voodoo;
        bool ok =
            !m.FindRegionById(Voodoo::kRegionId) && m.region_count < MemoryBus::kMaxRegions &&
            m.AddCallbackRegion(Voodoo::kRegionId, "3dfx Voodoo", v, Voodoo::BusRead8, Voodoo::BusWrite8,
                                Voodoo::BusPeek8, Voodoo::kWindowBytes, v->pci_base, R | W | MemoryRegion::kMmio) &&
            m.SetRegionWideReads(Voodoo::kRegionId, Voodoo::BusRead16, Voodoo::BusRead32) &&
            m.SetRegionWideWrites(Voodoo::kRegionId, Voodoo::BusWrite16, Voodoo::BusWrite32);
        if (!ok) Log::Print("ERROR [%s:%d] Unable to register the Voodoo window", __FILE__, __LINE__);
        v->RemapWindow();
    }

    // Covers exactly the n bytes copied at the start, this time with a write pointer, so the copy
    // can be changed while the system BIOS region stays read-only.
    if (!ram || ram_size < 0x100000 ||
        !m.AddRegion(kRegionBiosCopy, "BIOS Copy", ram + 0x100000 - n, ram + 0x100000 - n, n, 0x100000 - n, R | W | X))
        Log::Print("ERROR [%s:%d] Unable to register the BIOS copy", __FILE__, __LINE__);

    // The shadow regions point into the main RAM buffer, so they show what was written there, but
    // their null write pointers keep them read-only. Their 0x30000 and 0x10000 bytes together span
    // the same 0x40000 as region 7. None is mapped at first, and ApplyShadowRam must come after
    // they are registered.
    bool shadow =
        ram &&
        m.AddRegion(kRegionShadowRoms, "Shadow ROMs", ram + 0xC0000, nullptr, 0x30000, 0xC0000, R | X | ROM | OV) &&
        m.AddRegion(7, "Upper Memory", nullptr, nullptr, 0x40000, 0xC0000, OV) &&
        m.AddRegion(kRegionShadowBios, "Shadow BIOS", ram + 0xF0000, nullptr, 0x10000, 0xF0000, R | X | ROM | OV);
    if (!shadow) Log::Print("ERROR [%s:%d] Unable to register the shadow regions", __FILE__, __LINE__);
    if (board) board->ApplyShadowRam();

    if (!rtc || !m.AddRegion(kRegionCmosRam, "CMOS RAM", rtc->cmos, rtc->cmos, 128, 0, R | W))
        Log::Print("ERROR [%s:%d] Unable to register CMOS RAM", __FILE__, __LINE__);
}

void KorvaneCore::ConfigureCmos() {
    if (!firmware || !firmware->loaded || !rtc) return;
    uint8_t* cmos = rtc->cmos;
    const MachineConfig& c = running_config;
    // The configured CD-ROM drive counts from 1 and positions from 0. With no valid drive, -1
    // matches no position, so none is excluded from the disk tests.
    int cd = (c.cdrom_drive >= 1 && c.cdrom_drive <= 4) ? c.cdrom_drive - 1 : -1;
    auto disk_at = [&](int p) { return p != cd && PositionHoldsDisk(p); };

    cmos[0x10] = static_cast<uint8_t>(c.floppy_type_a * 16 + c.floppy_type_b);
    // Each disk has one nibble, and 15 there refers the BIOS to the extended type byte at 0x19 or
    // 0x1A, which is set to 47 below.
    cmos[0x12] = static_cast<uint8_t>((disk_at(0) ? 0xF0 : 0) | (disk_at(1) ? 0x0F : 0));
    int drives = (c.floppy_type_a != 0) + (c.floppy_type_b != 0);
    // Bit 0 says that a floppy drive exists and bits 6 and 7 hold the count less one: two drives
    // give 0x41, and an FPU and a CGA card raise that to 0x63.
    uint8_t equipment = drives > 0 ? static_cast<uint8_t>(((drives - 1) << 6) | 1) : 0;
    if (c.fpu_present) equipment |= 0x02;
    if (kVideoCards[c.video_card > 5 ? 2 : c.video_card].kind == kVideoKindCga) equipment |= 0x20;
    cmos[0x14] = equipment;
    // Base memory in KB, low byte first: 0x0280 is 640.
    cmos[0x15] = 0x80;
    cmos[0x16] = 0x02;
    uint32_t ext = 0;
    if (uint32_t hole = GetLinearVramBase()) {
        // RAM is reported only up to the hole, so that the guest does not use addresses where VRAM
        // may appear. A hole at 0xF00000 gives 14336 KB.
        ext = (hole - 0x100000) / 1024;
    } else if (c.ram_bytes > 0x100000) {
        ext = (c.ram_bytes - 0x100000) / 1024;
    }
    // The field has 16 bits. 64 MB of RAM gives exactly 0xFC00, and larger sizes are held there
    // instead of wrapping.
    if (ext > 0xFC00) ext = 0xFC00;
    cmos[0x17] = cmos[0x30] = static_cast<uint8_t>(ext);
    cmos[0x18] = cmos[0x31] = static_cast<uint8_t>(ext >> 8);
    cmos[0x19] = disk_at(0) ? 47 : 0;
    cmos[0x1A] = disk_at(1) ? 47 : 0;
    uint16_t sum = 0;
    // The sum covers 0x10 to 0x2D, so every store to that range must come before this loop. Bytes
    // from 0x30 on lie outside it and may be set later.
    for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<uint16_t>(sum + cmos[i]);
    cmos[0x2E] = static_cast<uint8_t>(sum >> 8);
    cmos[0x2F] = static_cast<uint8_t>(sum);
    uint32_t above = c.ram_bytes > 0x1000000u ? c.ram_bytes - 0x1000000u : 0;
    // Memory above 16 MB is counted in 64 KB units, low byte first: 64 MB of RAM leaves 48 MB, or
    // 0x0300.
    cmos[0x34] = static_cast<uint8_t>(above >> 16);
    cmos[0x35] = static_cast<uint8_t>(above >> 24);
    int first = 1, second = 2, third = 3;  // floppy, hard disk, CD-ROM
    if (boot_device == 3) {
        first = 2;
        second = 1;
        third = 3;
    } else if (boot_device == 4) {
        first = 3;
        second = 1;
        third = 2;
    }
    // The third boot choice goes in the high nibble here; the first two share 0x3D, first choice
    // low. The default order stores 0x31 here and 0x21 there.
    cmos[0x38] = static_cast<uint8_t>(third * 16 + 1);
    uint8_t translation = 0;
    if (ide) {
        for (int p = 0; p < 4; ++p)
            if (p != cd && PositionHoldsDisk(p) && ide->disks[p].cylinders > 1024)
                translation |= static_cast<uint8_t>(1 << (2 * p));
    }
    cmos[0x39] = translation;
    cmos[0x3D] = static_cast<uint8_t>(second * 16 + first);
}

// Returns 1 when an image was loaded, 2 when the file was read but its format is unknown, and 0
// for no path, a failed open or read, or a size outside 1 to 65536. Bytes from 14 on are cleared
// first, so they stay zero unless an image is accepted.
int KorvaneCore::LoadCmosFile(const char* path) {
    if (!rtc) return 0;
    std::memset(rtc->cmos + 14, 0, 128 - 14);
    rtc->StoreTimeRegisters();
    int result = 0;
    if (path && path[0]) {
        std::FILE* f = open_file_utf8(path, "rb");
        if (f) {
            long size = -1;
            if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
            std::fseek(f, 0, SEEK_SET);
            if (size >= 1 && size <= 65536) {
                std::vector<uint8_t> data(static_cast<size_t>(size));
                if (std::fread(data.data(), 1, data.size(), f) == data.size()) {
                    const uint8_t* image = nullptr;
                    // Two layouts are accepted: 128 raw bytes, or the same after a 4-byte header,
                    // of which only the first two bytes are checked.
                    if (size == 132 && data[0] == 'K' && data[1] == 'C')
                        image = data.data() + 4;
                    else if (size == 128)
                        image = data.data();
                    if (image) {
                        // The first 14 bytes are the clock's time and status registers, so the
                        // file's values for them are ignored.
                        std::memcpy(rtc->cmos + 14, image + 14, 128 - 14);
                        result = 1;
                    } else {
                        result = 2;
                    }
                }
            }
            std::fclose(f);
        }
    }
    // The copy is taken whatever the result, so it matches the CMOS contents even when no file was
    // loaded.
    std::memcpy(cmos_copy, rtc->cmos, 128);
    return result;
}

// Uses the same flag as ClearRewindMarks, so both act on the rewind marks.
void KorvaneCore::SetRewindTracking(bool on) {
    if (memory) memory->SetDirtyTracking(on, MemoryBus::kDirtyRewind);
}

void KorvaneCore::ClearRewindMarks() {
    if (memory) memory->ClearDirtyMarks(MemoryBus::kDirtyRewind);
}
