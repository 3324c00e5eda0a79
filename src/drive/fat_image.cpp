#include "drive/fat_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host_files.h"
#include "log.h"
#include "stream.h"

namespace {

const char* const kModule = "fat_image";

constexpr uint32_t kPartitionStart = 63;
constexpr uint32_t kSectorsPerTrack = 63;
constexpr uint16_t kDefaultTime = 0x6000;  // 12:00:00
constexpr uint16_t kDefaultDate = 0x5A85;  // 2025-04-05

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// Boot code of the master boot record, run at 0000:7C00. It moves itself to
// 0000:0600, finds the first active partition, reads its first sector to
// 7C00 (INT 13h extensions when the BIOS has them, else CHS), checks the
// 55AA signature and jumps there with DL = boot drive and SI = the entry.
// On failure it prints one of the texts below and ". Trying next boot
// device...", waits 54 ticks and calls INT 18h.
const uint8_t kMbrCode[] = {
    0xfa, 0x31, 0xc0, 0x8e, 0xd0, 0xbc, 0xe0, 0x7b, 0xfb, 0xfc, 0x8e, 0xd8, 0x8e, 0xc0, 0xbe, 0x00, 0x7c, 0xbf,
    0x00, 0x06, 0xb9, 0x00, 0x02, 0xf3, 0xa4, 0xea, 0x1e, 0x06, 0x00, 0x00, 0x84, 0xd2, 0x75, 0x02, 0xb2, 0x80,
    0x88, 0x16, 0x00, 0x06, 0xbe, 0xbe, 0x07, 0xb9, 0x04, 0x00, 0xf6, 0x04, 0x80, 0x75, 0x0a, 0x83, 0xc6, 0x10,
    0xe2, 0xf6, 0xbe, 0xd4, 0x06, 0xeb, 0x59, 0x1e, 0x6a, 0x40, 0x1f, 0xb4, 0x41, 0xbb, 0xaa, 0x55, 0xcd, 0x13,
    0x1f, 0x8a, 0x16, 0x00, 0x06, 0x72, 0x1e, 0x81, 0xfb, 0x55, 0xaa, 0x75, 0x18, 0xf6, 0xc1, 0x01, 0x74, 0x13,
    0x66, 0x8b, 0x44, 0x08, 0x66, 0xa3, 0xb0, 0x07, 0x56, 0xbe, 0xa8, 0x07, 0xb4, 0x42, 0xcd, 0x13, 0x5e, 0xeb,
    0x0e, 0xb8, 0x01, 0x02, 0xbb, 0x00, 0x7c, 0x8b, 0x4c, 0x02, 0x8a, 0x74, 0x01, 0xcd, 0x13, 0x72, 0x11, 0x81,
    0x3e, 0xfe, 0x7d, 0x55, 0xaa, 0x75, 0x0e, 0x8a, 0x16, 0x00, 0x06, 0xea, 0x00, 0x7c, 0x00, 0x00, 0xbe, 0xc9,
    0x06, 0xeb, 0x03, 0xbe, 0xe8, 0x06, 0xe8, 0x1d, 0x00, 0xbe, 0x02, 0x07, 0xe8, 0x17, 0x00, 0x30, 0xe4, 0xcd,
    0x1a, 0x89, 0xd3, 0x30, 0xe4, 0xcd, 0x1a, 0x89, 0xd0, 0x29, 0xd8, 0x83, 0xf8, 0x36, 0x72, 0xf3, 0xcd, 0x18,
    0xeb, 0xfe, 0xac, 0x84, 0xc0, 0x74, 0x09, 0xb4, 0x0e, 0xbb, 0x07, 0x00, 0xcd, 0x10, 0xeb, 0xf2, 0xc3,
};
static_assert(sizeof(kMbrCode) <= 0xC9, "the MBR code runs into its messages");

// Code of the built-in boot sector, at 0x3E: it prints the text at 0x61
// with INT 10h, waits for a key and calls INT 18h.
const uint8_t kBootCode[] = {
    0xfa,              // cli
    0x31, 0xc0,        // xor ax,ax
    0x8e, 0xd8,        // mov ds,ax
    0x8e, 0xd0,        // mov ss,ax
    0xbc, 0x00, 0x7c,  // mov sp,7C00h
    0xfb,              // sti
    0xfc,              // cld
    0xbe, 0x61, 0x7c,  // mov si,7C61h
    0xac,              // next: lodsb
    0x08, 0xc0,        // or al,al
    0x74, 0x09,        // jz done
    0xb4, 0x0e,        // mov ah,0Eh
    0xbb, 0x07, 0x00,  // mov bx,0007h
    0xcd, 0x10,        // int 10h
    0xeb, 0xf2,        // jmp next
    0x30, 0xe4,        // done: xor ah,ah
    0xcd, 0x16,        // int 16h
    0xcd, 0x18,        // int 18h
};
static_assert(0x3E + sizeof(kBootCode) == 0x61, "the boot code runs into its message");

// Head, sector and cylinder bytes of an absolute sector, as partition
// entries store them; cylinders past 1023 stay at 1023.
void PutChs(uint8_t* p, uint32_t lba, uint32_t heads) {
    const uint32_t per_cylinder = heads * kSectorsPerTrack;
    const uint32_t cylinder = std::min<uint32_t>(lba / per_cylinder, 1023);
    const uint32_t head = (lba % per_cylinder) / kSectorsPerTrack;
    const uint32_t sector = (lba % per_cylinder) % kSectorsPerTrack + 1;
    p[0] = static_cast<uint8_t>(head);
    p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

}  // namespace

bool CompareExtentStart(const FatExtent& a, const FatExtent& b) { return a.firstSector < b.firstSector; }

bool ChooseDiskGeometry(const FatImage& tree, uint32_t sectors, FatGeometry& geometry) {
    uint32_t heads = 16;
    if (sectors >= 1033200) {
        const uint32_t q = sectors / 64512;
        heads = q > 128 ? 255 : q > 64 ? 128 : q > 32 ? 64 : q > 16 ? 32 : 16;
    }
    const uint32_t per_cylinder = heads * kSectorsPerTrack;
    uint32_t c = std::min<uint64_t>(sectors, static_cast<uint64_t>(heads) * 64512);
    c -= c % per_cylinder;
    if (c <= kPartitionStart) return false;
    const uint32_t partition = c - kPartitionStart;
    const uint32_t root_entries = std::max<uint32_t>(512, (tree.RootChildCount() + 16) / 16 * 16);
    const uint32_t root_sectors = root_entries / 16;
    for (uint32_t spc = 64; spc >= 4; spc /= 2) {
        // The FAT size formula for one reserved sector and two FATs.
        const uint64_t fat_sectors =
            (static_cast<uint64_t>(c) + 256 * spc - root_sectors - kPartitionStart) / (256 * spc + 2);
        const uint64_t first_data = root_sectors + 1 + 2 * fat_sectors;
        if (first_data >= partition) continue;
        const uint32_t clusters = static_cast<uint32_t>((partition - first_data) / spc);
        if (clusters <= 4085) continue;
        if (clusters >= 65525) return false;
        geometry.requestedSectors = sectors;
        geometry.heads = heads;
        geometry.partitionSectors = partition;
        geometry.sectorsPerCluster = spc;
        geometry.rootEntries = root_entries;
        geometry.rootSectors = root_sectors;
        geometry.fatSectors = static_cast<uint32_t>(fat_sectors);
        geometry.firstDataSector = static_cast<uint32_t>(first_data);
        geometry.clusterCount = clusters;
        return true;
    }
    return false;
}

FatImage::FatImage() { std::memcpy(label, "KORVANE    ", 12); }

uint64_t FatImage::SubtreeClusters(uint32_t /*folder*/, uint32_t /*clusterBytes*/) const {
    return 0;  // the root holds nothing but its label
}

void FatImage::AddGenerated(FatDiskLayout& layout, uint32_t firstSector, const uint8_t* bytes, uint32_t sectorCount) {
    FatExtent extent;
    extent.firstSector = firstSector;
    extent.sectorCount = sectorCount;
    extent.entry = -1;
    extent.dataOffset = layout.sectorData.size();
    layout.sectorData.insert(layout.sectorData.end(), bytes, bytes + static_cast<size_t>(sectorCount) * 512);
    layout.extents.push_back(extent);
}

bool FatImage::Layout(uint64_t byteSize, FatDiskLayout& layout) {
    uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(byteSize / 512, 0xFFFFFFFFu));
    sectors -= sectors % 1008;
    if (!ChooseDiskGeometry(*this, sectors, geometry)) {
        Log::Print("ERROR [%s:%d] A FAT16 disk can't be %u sectors", kModule, __LINE__, sectors);
        return false;
    }
    if (geometry.clusterCount < SubtreeClusters(0, geometry.sectorsPerCluster * 512)) {
        Log::Print("ERROR [%s:%d] The files don't fit in a disk of %u sectors", kModule, __LINE__, sectors);
        return false;
    }
    layout.sectorCount = sectors;
    layout.sectorData.clear();
    layout.extents.clear();
    fat_.assign(static_cast<size_t>(geometry.clusterCount) + 2, 0);
    fat_[0] = 0xFFF8;
    fat_[1] = 0xFFFF;
    AssignRoot(layout);
    EmitFats(layout);
    MakeBootSector(layout);
    MakeMbr(layout);
    std::vector<uint16_t>().swap(fat_);
    std::sort(layout.extents.begin(), layout.extents.end(), CompareExtentStart);
    return true;
}

void FatImage::AssignRoot(FatDiskLayout& layout) {
    std::vector<uint8_t> dir(static_cast<size_t>(geometry.rootSectors) * 512, 0);
    // The volume label follows the boot files.
    uint8_t* entry = dir.data() + static_cast<size_t>(bootFileCount) * 32;
    std::memcpy(entry, label, 11);
    entry[11] = 0x08;
    Put16(entry + 22, kDefaultTime);
    Put16(entry + 24, kDefaultDate);
    AddGenerated(layout, kPartitionStart + 1 + 2 * geometry.fatSectors, dir.data(), geometry.rootSectors);
}

void FatImage::EmitFats(FatDiskLayout& layout) {
    std::vector<uint8_t> bytes(static_cast<size_t>(geometry.fatSectors) * 512, 0);
    const size_t count = std::min(fat_.size(), bytes.size() / 2);
    for (size_t i = 0; i < count; ++i) Put16(&bytes[i * 2], fat_[i]);
    AddGenerated(layout, kPartitionStart + 1, bytes.data(), geometry.fatSectors);
    AddGenerated(layout, kPartitionStart + 1 + geometry.fatSectors, bytes.data(), geometry.fatSectors);
}

void FatImage::MakeBootSector(FatDiskLayout& layout) {
    static const char kMessage[] = "Not a system disk. Press a key for the next boot device.\r\n";
    uint8_t s[512] = {};
    if (bootTemplate != nullptr) {
        std::memcpy(s, bootTemplate, 512);
    } else {
        s[0] = 0xEB;
        s[1] = 0x3C;
        s[2] = 0x90;
        std::memcpy(s + 3, "KORVANE ", 8);
        std::memcpy(s + 0x3E, kBootCode, sizeof kBootCode);
        std::memcpy(s + 0x61, kMessage, sizeof kMessage);  // with its zero byte
        s[0x1FE] = 0x55;
        s[0x1FF] = 0xAA;
    }
    const FatGeometry& g = geometry;
    Put16(s + 0x0B, 512);
    s[0x0D] = static_cast<uint8_t>(g.sectorsPerCluster);
    Put16(s + 0x0E, 1);
    s[0x10] = 2;
    Put16(s + 0x11, g.rootEntries);
    Put16(s + 0x13, g.partitionSectors < 0x10000 ? g.partitionSectors : 0);
    s[0x15] = 0xF8;
    Put16(s + 0x16, g.fatSectors);
    Put16(s + 0x18, kSectorsPerTrack);
    Put16(s + 0x1A, g.heads);
    Put32(s + 0x1C, kPartitionStart);
    Put32(s + 0x20, g.partitionSectors >= 0x10000 ? g.partitionSectors : 0);
    s[0x24] = 0x80;
    s[0x25] = 0;
    s[0x26] = 0x29;
    // The serial depends on size and label, so a rebuilt disk keeps it.
    const uLong serial = crc32(g.partitionSectors, reinterpret_cast<const Bytef*>(label), 11);
    Put32(s + 0x27, static_cast<uint32_t>(serial));
    std::memcpy(s + 0x2B, label, 11);
    std::memcpy(s + 0x36, "FAT16   ", 8);
    AddGenerated(layout, kPartitionStart, s, 1);
}

void FatImage::MakeMbr(FatDiskLayout& layout) {
    static const char kReadError[] = "Read error";
    static const char kNoActive[] = "No active partition";
    static const char kBadSignature[] = "VBR has illegal signature";
    static const char kNext[] = ". Trying next boot device...\r\n";
    static const uint8_t kPacket[16] = {0x10, 0x00, 0x01, 0x00, 0x00, 0x7C, 0x00, 0x00};
    uint8_t m[512] = {};
    std::memcpy(m, kMbrCode, sizeof kMbrCode);
    std::memset(m + sizeof kMbrCode, 0x90, 0xC9 - sizeof kMbrCode);
    std::memcpy(m + 0x0C9, kReadError, sizeof kReadError);
    std::memcpy(m + 0x0D4, kNoActive, sizeof kNoActive);
    std::memcpy(m + 0x0E8, kBadSignature, sizeof kBadSignature);
    std::memcpy(m + 0x102, kNext, sizeof kNext);
    std::memset(m + 0x121, 0x90, 0x1A8 - 0x121);
    std::memcpy(m + 0x1A8, kPacket, sizeof kPacket);
    uint8_t* p = m + 0x1BE;
    p[0] = 0x80;
    PutChs(p + 1, kPartitionStart, geometry.heads);
    p[4] = 0x06;
    PutChs(p + 5, kPartitionStart - 1 + geometry.partitionSectors, geometry.heads);
    Put32(p + 8, kPartitionStart);
    Put32(p + 12, geometry.partitionSectors);
    m[0x1FE] = 0x55;
    m[0x1FF] = 0xAA;
    AddGenerated(layout, 0, m, 1);
}

bool FatImage::WriteImage(const std::string& path, uint64_t byteSize, bool replaceExisting) {
    uint64_t existing_size = 0;
    int64_t mtime = 0;
    if (!replaceExisting && GetFileInfo(path, existing_size, mtime)) {
        Log::Print("ERROR [%s:%d] An existing hard disk image is never replaced: %s", kModule, __LINE__, path.c_str());
        return false;
    }
    FatDiskLayout layout;
    if (!Layout(byteSize, layout)) return false;
    std::string tmp;
    std::unique_ptr<FileStream> out(CreateUniqueTempStream(path.c_str(), tmp));
    if (!out) {
        Log::Print("ERROR [%s:%d] Unable to create the hard disk image %s", kModule, __LINE__, path.c_str());
        return false;
    }
    static const uint8_t kZero[512] = {};
    bool ok = out->Seek(static_cast<int64_t>(layout.sectorCount - 1) * 512) && out->Write(kZero, 512) == 512;
    for (const FatExtent& x : layout.extents) {
        if (!ok) break;
        // Only generated runs exist while the tree holds no files.
        const int64_t bytes = static_cast<int64_t>(x.sectorCount) * 512;
        ok = x.entry < 0 && x.dataOffset + static_cast<uint64_t>(bytes) <= layout.sectorData.size() &&
             out->Seek(static_cast<int64_t>(x.firstSector) * 512) &&
             out->Write(layout.sectorData.data() + x.dataOffset, bytes) == bytes;
    }
    ok = ok && out->Flush();
    out->Close();
    out.reset();
    // A file that appeared under the name while this one was written is
    // not replaced either.
    if (ok) ok = replaceExisting ? ReplaceFile(tmp, path) : MoveFileNoReplace(tmp, path);
    if (!ok) {
        DeleteFileUtf8(tmp);
        Log::Print("ERROR [%s:%d] Unable to write the hard disk image %s", kModule, __LINE__, path.c_str());
        return false;
    }
    return true;
}
