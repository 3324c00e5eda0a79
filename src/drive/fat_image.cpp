/*
 * Turns a tree of host files and memory data into a FAT16 hard disk image, and reads such a volume
 * back into a file list. Entries sit in one vector and refer to each other by index, with the root
 * at 0. The tree is filled first, then FinishTree gives it short names and its final order, Layout
 * turns it into sorted sector extents, and WriteImage streams these to a file. In the other
 * direction ReadVolume must succeed before ranges are listed or files extracted. Both directions
 * store their result in the same geometry member, so the later one overwrites the other's.
 */
#include "drive/fat_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "drive/dos_short_names.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/stream.h"

namespace {

const char* const kModule = "fat_image";

// The partition begins one full track into the disk. That equals kSectorsPerTrack, but one is a
// position and the other a divisor.
constexpr uint32_t kPartitionStart = 63;
constexpr uint32_t kSectorsPerTrack = 63;
constexpr uint16_t kDefaultTime = 0x6000;  // 12:00:00
constexpr uint16_t kDefaultDate = 0x5A85;  // 2025-04-05
// 65536 entries of 32 bytes, 2 MiB; ReadDirectory refuses anything longer.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * 32;

// A plain host file, never a link, with what identifies it now.
bool StatHostFile(const std::string& path, FatEntry& e) {
    struct stat st;
    // lstat doesn't follow a link, so a link fails the regular-file test. The size bound is what a
    // directory entry's 32-bit size field can hold.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull)
        return false;
    e.size = static_cast<uint64_t>(st.st_size);
    e.hostDevice = static_cast<uint64_t>(st.st_dev);
    e.hostInode = static_cast<uint64_t>(st.st_ino);
    e.hostMtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

// An entry's host file as StatHostFile saw it, dated by its time.
void TakeHostFile(FatEntry& x, const std::string& path, const FatEntry& seen) {
    // dataIndex and baseIndex are left alone, so a caller that reuses an entry resets them itself,
    // as MergeHostFolder does.
    x.hostPath = path;
    x.size = seen.size;
    x.hostDevice = seen.hostDevice;
    x.hostInode = seen.hostInode;
    x.hostMtime = seen.hostMtime;
    ToDosDateTime(seen.hostMtime, x.date, x.time);
}

// Opens an entry's host file only when it is still the file the tree was
// built from: a name swapped for a link or for another file since then is
// refused, so the disk never shows bytes from elsewhere on the host.
FileStream* OpenHostFile(const FatEntry& e) {
    // O_NONBLOCK keeps the open from waiting if the name now belongs to a FIFO; the fstat below
    // then turns it down.
    const int fd = ::open(e.hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // The check is made on the open descriptor, so it holds for the very file that will be read. A
    // hostInode of 0 means no identity was recorded, and then any regular file passes. Size and
    // time aren't compared here; HostPathChangedFrom does that.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (e.hostInode != 0 &&
         (static_cast<uint64_t>(st.st_dev) != e.hostDevice || static_cast<uint64_t>(st.st_ino) != e.hostInode))) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileStream> stream(new FileStream());
    if (!stream->Adopt(fd)) return nullptr;
    // The caller owns the stream.
    return stream.release();
}

// Little-endian, and only the low 16 bits count: 0x1234 is stored as 34 12.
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
// 0xC9 is where MakeMbr puts the first message; it fills the gap up to there.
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
// Equality and not just a bound, since the code loads the message address 7C61h as a constant. A
// longer or shorter code needs that address and MakeBootSector's 0x61 changed with it.
static_assert(0x3E + sizeof(kBootCode) == 0x61, "the boot code runs into its message");

// Head, sector and cylinder bytes of an absolute sector, as partition
// entries store them; cylinders past 1023 stay at 1023.
void PutChs(uint8_t* p, uint32_t lba, uint32_t heads) {
    // With 16 heads a cylinder has 1008 sectors, so sector 63 becomes cylinder 0, head 1, sector
    // 1. Sectors count from 1, heads and cylinders from 0.
    const uint32_t per_cylinder = heads * kSectorsPerTrack;
    const uint32_t cylinder = std::min<uint32_t>(lba / per_cylinder, 1023);
    const uint32_t head = (lba % per_cylinder) / kSectorsPerTrack;
    const uint32_t sector = (lba % per_cylinder) % kSectorsPerTrack + 1;
    p[0] = static_cast<uint8_t>(head);
    // Bits 8 and 9 of the cylinder share this byte with the sector. Cylinder 300 (0x12C) puts 0x40
    // here and 0x2C in the next byte.
    p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

}  // namespace

bool CompareExtentStart(const FatExtent& a, const FatExtent& b) { return a.firstSector < b.firstSector; }

// Takes the largest cluster size, from 64 sectors down to 4, whose cluster count is within FAT16's
// range. The geometry is written only on success. 100,000 sectors are cut to 99,792, which give
// 1557 clusters at 64 sectors, 3114 at 32 and 6227 at 16, so 16 is taken.
bool ChooseDiskGeometry(const FatImage& tree, uint32_t sectors, FatGeometry& geometry) {
    uint32_t heads = 16;
    // 1033200 sectors are 1025 cylinders of 16 heads. From there on more heads are used to stay
    // within 1024 cylinders: 64512 is 1024 tracks, so q is about the number of heads needed.
    // 2,000,000 sectors give q = 31 and 32 heads.
    if (sectors >= 1033200) {
        const uint32_t q = sectors / 64512;
        heads = q > 128 ? 255 : q > 64 ? 128 : q > 32 ? 64 : q > 16 ? 32 : 16;
    }
    const uint32_t per_cylinder = heads * kSectorsPerTrack;
    // Capped at 1024 cylinders and cut to whole ones, so the partition ends on a cylinder
    // boundary. The product is taken in 64 bits.
    uint32_t c = std::min<uint64_t>(sectors, static_cast<uint64_t>(heads) * 64512);
    c -= c % per_cylinder;
    if (c <= kPartitionStart) return false;
    const uint32_t partition = c - kPartitionStart;
    // One slot more than the root's children, for the volume label, rounded up to full sectors of
    // 16 entries: 511 children still fit in 512 slots, 512 need 528.
    const uint32_t root_entries = std::max<uint32_t>(512, (tree.RootChildCount() + 16) / 16 * 16);
    const uint32_t root_sectors = root_entries / 16;
    for (uint32_t spc = 64; spc >= 4; spc /= 2) {
        // The FAT size formula for one reserved sector and two FATs.
        const uint64_t fat_sectors =
            (static_cast<uint64_t>(c) + 256 * spc - root_sectors - kPartitionStart) / (256 * spc + 2);
        const uint64_t first_data = root_sectors + 1 + 2 * fat_sectors;
        // The FATs and the root folder alone would fill the partition; smaller clusters need still
        // larger FATs, so the loop just runs out.
        if (first_data >= partition) continue;
        const uint32_t clusters = static_cast<uint32_t>((partition - first_data) / spc);
        // A count this low would be taken for FAT12, so the next smaller cluster is tried.
        if (clusters <= 4085) continue;
        // Smaller clusters would only raise the count, so there is no use in going on.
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

// Twelve bytes are copied: the 11 of the label and its zero byte. The empty tree is finished at
// once, so a new object can already be laid out as an empty disk.
FatImage::FatImage() {
    std::memcpy(label, "KORVANE    ", 12);
    Clear();
    FinishTree();
}

// The volume's stream is only let go, not closed; it belongs to whoever gave it to ReadVolume.
FatImage::~FatImage() {
    ClearVolume();
    Clear();
}

// Leaves a lone root at index 0. The cached streams are closed first, since they are looked up by
// entry index and the next tree uses the same numbers again. The boot file list is emptied too, so
// it has to be set after this; the label and the boot template stay.
void FatImage::Clear() {
    CloseSources();
    bootFiles.clear();
    bootFileCount = 0;
    entries.clear();
    FatEntry root;
    std::memset(root.shortName, ' ', 11);
    root.isFolder = true;
    root.attributes = 0x10;
    root.origin = currentOrigin;
    entries.push_back(std::move(root));
    memoryData.clear();
    skippedCount = 0;
    gameFolder = 0;
}

std::string VolumeLabelFromPath(const std::string& path) {
    return StripSuffixNoCase(FileNameOf(StripTrailingSeparators(path)), ".zip");
}

// Makes an 11-byte label of any text: letters go upper case, leading spaces are dropped and
// characters outside the permitted set become '_'. "Doom 2.0" gives "DOOM 2_0" and three spaces.
void FatImage::SetVolumeLabel(const std::string& text) {
    static const char kExtra[] = "$%'-_@~`!(){}^#&";
    std::string out;
    for (char ch : text) {
        const uint8_t b = static_cast<uint8_t>(ch);
        // UTF-8 continuation bytes are passed over, so a character of several bytes leaves one '_'
        // for its lead byte.
        if (b >= 0x80 && b <= 0xBF) continue;
        char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        if (c == ' ') {
            if (!out.empty()) out.push_back(c);
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || std::strchr(kExtra, c)) {
            out.push_back(c);
        } else {
            out.push_back('_');
        }
    }
    // Cuts a long label and pads a short one in one step.
    out.resize(11, ' ');
    std::memcpy(label, out.data(), 11);
    label[11] = 0;
}

// Adds a child without looking for one of the same name; callers that must replace use FindChild
// and Unlink first. The vector may move as it grows, so a reference to an entry taken before this
// call must not be used after it. Indices stay good.
uint32_t FatImage::NewEntry(uint32_t folder, const std::string& name, bool isFolder) {
    FatEntry e;
    e.name = name;
    std::memset(e.shortName, ' ', 11);
    e.isFolder = isFolder;
    e.attributes = isFolder ? 0x10 : 0x20;
    e.origin = currentOrigin;
    entries.push_back(std::move(e));
    const uint32_t index = static_cast<uint32_t>(entries.size() - 1);
    entries[folder].children.push_back(index);
    return index;
}

// Takes the child off its folder's list only. The entry stays in the vector so that no index
// shifts; with nothing leading to it, it and all below it are left off the disk. A child that
// isn't listed is ignored.
void FatImage::Unlink(uint32_t folder, uint32_t child) {
    auto& c = entries[folder].children;
    auto it = std::find(c.begin(), c.end(), child);
    if (it != c.end()) c.erase(it);
}

namespace {
// Only a to z are folded; bytes of non-ASCII characters must be the same.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace

// Goes by the entry's long name, not its short one, and so works before FinishTree has run. Gives
// -1 when there is none.
int32_t FatImage::FindChild(uint32_t folder, const std::string& name) const {
    for (uint32_t c : entries[folder].children)
        if (EqualNoCase(entries[c].name, name)) return static_cast<int32_t>(c);
    return -1;
}

// Walks every part but the last, which goes to leaf whether or not it exists, so callers can use
// this for new files too. The path starts at the root without a slash: GAMES/DOOM/A.WAD ends in
// folder DOOM with leaf A.WAD.
bool FatImage::FindPath(const std::string& path, uint32_t& folder, std::string& leaf) const {
    folder = 0;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;
        const int32_t child = FindChild(folder, path.substr(start, slash - start));
        if (child < 0 || !entries[child].isFolder) return false;
        folder = static_cast<uint32_t>(child);
        start = slash + 1;
    }
    leaf = path.substr(start);
    return true;
}

// The folder itself isn't counted, which is why PruneLongPaths adds one.
int32_t FatImage::SubtreeCount(uint32_t folder) const {
    int32_t n = 0;
    for (uint32_t c : entries[folder].children) n += 1 + (entries[c].isFolder ? SubtreeCount(c) : 0);
    return n;
}

// The folders of the path must exist already. An entry of the same name is replaced, even a
// folder.
bool FatImage::AddFileData(const std::string& path, const std::string& data, uint8_t attributes,
                           const std::string* base) {
    uint32_t folder = 0;
    std::string leaf;
    if (!FindPath(path, folder, leaf)) return false;
    const int32_t old = FindChild(folder, leaf);
    if (old >= 0) Unlink(folder, static_cast<uint32_t>(old));
    // memoryData only grows until Clear, so the indices held by entries stay valid; the data of a
    // replaced file just stays behind.
    memoryData.push_back(data);
    const int32_t dataIndex = static_cast<int32_t>(memoryData.size() - 1);
    int32_t baseIndex = -1;
    // A second text kept beside the file's own and handed out by BaseData. It isn't what goes on
    // the disk.
    if (base) {
        memoryData.push_back(*base);
        baseIndex = static_cast<int32_t>(memoryData.size() - 1);
    }
    const uint32_t e = NewEntry(folder, leaf, false);
    entries[e].dataIndex = dataIndex;
    entries[e].baseIndex = baseIndex;
    entries[e].size = data.size();
    entries[e].attributes = attributes;
    return true;
}

// Copies the bytes, so the caller's buffer can go afterwards. Unlike AddFileData it doesn't
// replace a file of the same name.
bool FatImage::AddMemoryFile(uint32_t folder, const std::string& name, const void* bytes, size_t length) {
    memoryData.emplace_back(static_cast<const char*>(bytes), length);
    const uint32_t e = NewEntry(folder, name, false);
    entries[e].dataIndex = static_cast<int32_t>(memoryData.size() - 1);
    entries[e].size = length;
    return true;
}

// The entry is made only after the member has been read, so a failure leaves the tree as it was.
bool FatImage::AddZipMember(ZipArchive& zip, const std::string& memberName, uint32_t folder, const std::string& name) {
    const int64_t index = zip.FindEntry(memberName);
    if (index < 0) return false;
    ZipEntryInfo info;
    if (!zip.EntryStat(uint64_t(index), info) || info.is_directory || info.is_symlink || !info.readable) return false;
    std::string data;
    if (!zip.ReadEntry(uint64_t(index), data)) return false;
    memoryData.push_back(std::move(data));
    const uint32_t e = NewEntry(folder, name, false);
    entries[e].dataIndex = static_cast<int32_t>(memoryData.size() - 1);
    // Taken from the bytes actually read, not from the archive's listing, as the cluster count
    // rests on it.
    entries[e].size = memoryData.back().size();
    ToDosDateTime(info.mtime, entries[e].date, entries[e].time);
    return true;
}

// Memory data comes first; the host file is opened only for an entry without any.
bool FatImage::ReadEntryData(uint32_t entry, std::string& out) {
    const FatEntry& e = entries[entry];
    if (e.dataIndex >= 0) {
        out = memoryData[e.dataIndex];
        return true;
    }
    std::unique_ptr<FileStream> in(OpenHostFile(e));
    if (!in) return false;
    // Reads the size recorded when the tree was built, which is what the layout reserves room for.
    // What a file has gained since then is left out.
    out.assign(e.size, '\0');
    return e.size == 0 || in->ReadExact(out.data(), static_cast<int64_t>(e.size));
}

bool FatImage::ReadFile(const std::string& path, std::string& out) {
    uint32_t folder = 0;
    std::string leaf;
    if (!FindPath(path, folder, leaf)) return false;
    const int32_t e = FindChild(folder, leaf);
    if (e < 0 || entries[e].isFolder) return false;
    return ReadEntryData(static_cast<uint32_t>(e), out);
}

// Reads from the entry's file, but only up to its recorded size. Beyond that the buffer isn't
// touched and the result is still true: 1024 bytes asked at offset 512 of a 1000-byte file fill
// only 488. A caller that needs zeros there has to clear the buffer first.
bool FatImage::ReadFileData(uint32_t entry, uint64_t offset, void* buffer, uint64_t length) {
    const FatEntry& e = entries[entry];
    if (offset >= e.size) return true;
    const uint64_t n = std::min(length, e.size - offset);
    if (e.dataIndex >= 0) {
        std::memcpy(buffer, memoryData[e.dataIndex].data() + offset, n);
        return true;
    }
    // Up to eight host files stay open between calls, so a file read in many pieces is opened and
    // checked once.
    Stream* stream = nullptr;
    for (int i = 0; i < 8; ++i) {
        if (openStreams_[i] && openEntries_[i] == entry) {
            stream = openStreams_[i].get();
            break;
        }
    }
    if (!stream) {
        // The slots are reused in turn, whichever was used last. When the open fails the slot
        // stays empty, and the next read of that entry tries again.
        const uint32_t slot = nextCacheSlot_;
        nextCacheSlot_ = (nextCacheSlot_ + 1) % 8;
        openStreams_[slot].reset(OpenHostFile(e));
        openEntries_[slot] = entry;
        stream = openStreams_[slot].get();
    }
    return stream && stream->ReadAt(static_cast<int64_t>(offset), buffer, static_cast<int64_t>(n));
}

// What the tree recorded about the host file, without looking at the disk. An index out of range
// gives a default stamp.
HostFileStamp FatImage::HostIdentity(uint32_t entry) const {
    HostFileStamp id;
    if (entry >= entries.size()) return id;
    const FatEntry& e = entries[entry];
    id.size = e.size;
    id.mtime = e.hostMtime;
    id.device = e.hostDevice;
    id.inode = e.hostInode;
    return id;
}

bool FatImage::HostFileChanged(uint32_t entry) const { return HostFileChangedFrom(entry, HostIdentity(entry)); }

bool FatImage::HostFileChangedFrom(uint32_t entry, const HostFileStamp& was) const {
    if (entry >= entries.size()) return false;
    const FatEntry& e = entries[entry];
    // Folders and memory data have no host file that could change, so they are reported as
    // unchanged.
    if (e.isFolder || e.dataIndex >= 0 || e.hostPath.empty()) return false;
    return HostPathChangedFrom(e.hostPath, was);
}

// A path that StatHostFile refuses counts as changed: gone, now a link, not a regular file or too
// large.
bool FatImage::HostPathChangedFrom(const std::string& path, const HostFileStamp& was) {
    FatEntry now;
    if (!StatHostFile(path, now)) return true;
    // Device and inode count only if an inode was recorded; otherwise size and time decide.
    return now.size != was.size || now.hostMtime != was.mtime ||
           (was.inode != 0 && (now.hostDevice != was.device || now.hostInode != was.inode));
}

// The reference may point into memoryData, so it must not be kept past Clear. Without a base it is
// to an empty string that lives on.
const std::string& FatImage::BaseData(uint32_t entry) const {
    static const std::string kEmpty;
    const int32_t b = entries[entry].baseIndex;
    return b >= 0 ? memoryData[b] : kEmpty;
}

// openEntries_ keeps its old numbers, since a slot counts only while its stream is set.
void FatImage::CloseSources() {
    for (auto& s : openStreams_) s.reset();
    nextCacheSlot_ = 0;
}

// Gives a folder's children their 11-byte short names, sorts them and goes on into the subfolders.
// Names only have to be unique within one folder, so each is done by itself.
void FatImage::NameFolder(uint32_t folder) {
    std::vector<uint32_t>& children = entries[folder].children;
    std::vector<std::string> names;
    std::vector<bool> dirs;
    std::vector<uint32_t> named;
    for (uint32_t c : children) {
        // A guest's name kept under an escaped host name gets its own bytes
        // back; no made-up short name can equal one (those never hold the
        // bytes that needed escaping).
        if (UnescapeGuestName(entries[c].name, entries[c].shortName)) continue;
        names.push_back(entries[c].name);
        dirs.push_back(entries[c].isFolder);
        named.push_back(c);
    }
    const std::vector<std::string> shorts = MakeShortNames(names, dirs, FatShortNameRules);
    // Shorts runs parallel to the names handed over, from which unescaped ones were left out;
    // named leads back to the right entry.
    for (size_t i = 0; i < named.size(); ++i) std::memcpy(entries[named[i]].shortName, shorts[i].data(), 11);
    for (uint32_t c : children)
        if (entries[c].isFolder) NameFolder(c);
    // Compares the padded names as raw bytes, the form they take on the disk. The index settles
    // equal names, so the order is always defined.
    std::sort(children.begin(), children.end(), [this](uint32_t a, uint32_t b) {
        const int cmp = std::memcmp(entries[a].shortName, entries[b].shortName, 11);
        return cmp != 0 ? cmp < 0 : a < b;
    });
}

// Drops folders whose DOS path reaches 64 characters, with all they hold, and counts them as
// skipped. Files aren't tested by themselves. The paths are built from short names, so NameFolder
// has to come first.
void FatImage::PruneLongPaths(uint32_t folder, const std::string& path) {
    std::vector<uint32_t>& children = entries[folder].children;
    std::vector<uint32_t> kept;
    for (uint32_t c : children) {
        const std::string p = JoinDosPath(path, DosNameToString(entries[c].shortName));
        if (entries[c].isFolder && p.size() >= 64) {
            skippedCount += SubtreeCount(c) + 1;
            continue;
        }
        kept.push_back(c);
    }
    // Swapped in before the descent, so nothing below a dropped folder is visited and counted
    // again.
    children.swap(kept);
    for (uint32_t c : entries[folder].children)
        if (entries[c].isFolder) PruneLongPaths(c, JoinDosPath(path, DosNameToString(entries[c].shortName)));
}

// Must follow the last change to the tree and come before Layout. The boot files move to the front
// only after naming, because NameFolder's sort would undo it.
void FatImage::FinishTree() {
    NameFolder(0);
    bootFileCount = 0;
    std::vector<uint32_t> front;
    // The boot files take the order of this list, not that of their names. One that isn't in the
    // root is passed over, so bootFileCount can be lower than the list is long.
    for (const std::string& name : bootFiles) {
        auto& root = entries[0].children;
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (EqualNoCase(entries[*it].name, name)) {
                front.push_back(*it);
                root.erase(it);
                ++bootFileCount;
                // The erase makes the iterator invalid, so the loop is left at once.
                break;
            }
        }
    }
    entries[0].children.insert(entries[0].children.begin(), front.begin(), front.end());
    PruneLongPaths(0, "");
}

// Pairs each entry's DOS path with its host path, a folder before its contents. It needs the short
// names, so it runs after FinishTree.
void FatImage::ListPaths(uint32_t folder, const std::string& dosPrefix, const std::string& hostPrefix,
                         std::vector<FatPathRecord>& out) const {
    for (uint32_t c : entries[folder].children) {
        const FatEntry& e = entries[c];
        FatPathRecord r;
        r.dosPath = JoinDosPath(dosPrefix, DosNameToString(e.shortName));
        // A moved entry reports where it was on the host, and a moved folder passes that on to its
        // contents.
        r.hostPath = !e.formerPath.empty() ? e.formerPath : hostPrefix.empty() ? e.name : hostPrefix + "/" + e.name;
        r.entry = c;
        out.push_back(r);
        // Below the game folder host paths begin anew: in GAMES/DOOM the file E1/A.WAD is listed
        // as E1/A.WAD, which is its path within the host's game folder.
        if (e.isFolder) ListPaths(c, r.dosPath, c == gameFolder ? std::string() : r.hostPath, out);
    }
}

namespace {
// Counted against the whole vector, so the root and unlinked entries use it up too.
constexpr size_t kMaxTreeEntries = 131072;
}

// Fails only when this very folder can't be listed. A subfolder that fails stays in the tree empty
// and is counted as skipped. Nothing is looked up by name first, so this is for filling a folder
// and MergeHostFolder for laying one over another.
bool FatImage::AddHostTree(const std::string& hostPath, uint32_t folder, int depth) {
    std::vector<std::string> folders, files;
    if (hostPath.empty() || !ListDirectory(hostPath, folders, files)) return false;
    for (const std::string& name : files) {
        if (IsIgnoredHostName(name)) continue;
        const std::string full = JoinPath(hostPath, name);
        FatEntry seen;
        // Links are left out (and counted): one could lead anywhere on the
        // host, and the write-back would then replace the file it names.
        if (entries.size() < kMaxTreeEntries && StatHostFile(full, seen)) {
            TakeHostFile(entries[NewEntry(folder, name, false)], full, seen);
        } else {
            ++skippedCount;
        }
    }
    // Tested after the files, so a folder at level 32 still gets its files but no subfolders. That
    // also ends the recursion.
    if (depth >= 32) return true;
    for (const std::string& name : folders) {
        const std::string full = JoinPath(hostPath, name);
        if (IsIgnoredHostName(name) || IsLink(full)) continue;
        if (entries.size() >= kMaxTreeEntries) {
            ++skippedCount;
            continue;
        }
        const uint32_t e = NewEntry(folder, name, true);
        uint64_t size = 0;
        int64_t mtime = 0;
        if (GetFileInfo(full, size, mtime)) ToDosDateTime(mtime, entries[e].date, entries[e].time);
        if (!AddHostTree(full, e, depth + 1)) ++skippedCount;
    }
    return true;
}

// Gives a finished tree, ready for Layout. The old tree is cleared before the folder is read, so
// it is gone on failure too.
bool FatImage::BuildFromFolder(const std::string& hostPath) {
    currentOrigin = 0;
    Clear();
    const std::string path = StripTrailingSeparators(hostPath);
    if (!AddHostTree(path, 0, 0)) return false;
    SetVolumeLabel(VolumeLabelFromPath(path));
    FinishTree();
    return true;
}

// Lays a host folder over the tree and then applies the deletions listed for it. FinishTree must
// run again afterwards. A false return can leave part of the files merged.
bool FatImage::AddHostFolder(const std::string& hostPath, bool underGameFolder, uint8_t origin) {
    const std::string path = StripTrailingSeparators(hostPath);
    const uint32_t folder = underGameFolder ? gameFolder : 0;
    // Only what comes from this folder carries the given origin; the old value returns on failure
    // as well.
    const uint8_t saved = currentOrigin;
    currentOrigin = origin;
    std::vector<std::string> names;
    const bool ok = MergeHostFolder(path, folder, 0) && ReadDeletedList(path, names);
    currentOrigin = saved;
    if (!ok) return false;
    // Comes after the merge, so a name that is both in the folder and on the list ends up deleted.
    ApplyDeletedList(folder, names);
    return true;
}

// Files of the same name are replaced, folders of the same name are entered and merged, and
// entries found only in the tree stay.
bool FatImage::MergeHostFolder(const std::string& hostPath, uint32_t folder, int depth) {
    std::vector<std::string> folders, files;
    if (hostPath.empty() || !ListDirectory(hostPath, folders, files)) return false;
    for (const std::string& name : files) {
        if (IsIgnoredHostName(name)) continue;
        const std::string full = JoinPath(hostPath, name);
        uint64_t size = 0;
        int64_t mtime = 0;
        if (IsLink(full) || !GetFileInfo(full, size, mtime)) continue;
        FatEntry seen;
        // Some files are known to GetFileInfo but can't go on a FAT disk, such as one past 4 GiB;
        // these are counted as skipped.
        if (!StatHostFile(full, seen)) {
            ++skippedCount;
            continue;
        }
        int32_t e = FindChild(folder, name);
        // File and folder can't share a name. The host folder being merged wins, here and for
        // folders below.
        if (e >= 0 && entries[e].isFolder) {
            Unlink(folder, static_cast<uint32_t>(e));
            e = -1;
        }
        if (e < 0) e = static_cast<int32_t>(NewEntry(folder, name, false));
        FatEntry& x = entries[e];
        TakeHostFile(x, full, seen);
        // The entry may have held memory data, which reads would prefer to the new host file. Its
        // base goes too, as it belonged to the old contents.
        x.dataIndex = -1;
        x.baseIndex = -1;
        x.origin = currentOrigin;
    }
    if (depth >= 32) return true;
    for (const std::string& name : folders) {
        const std::string full = JoinPath(hostPath, name);
        if (IsIgnoredHostName(name) || IsLink(full)) continue;
        int32_t e = FindChild(folder, name);
        if (e >= 0 && !entries[e].isFolder) {
            Unlink(folder, static_cast<uint32_t>(e));
            e = -1;
        }
        // A folder already in the tree keeps its date; only a new one takes the host's.
        if (e < 0) {
            e = static_cast<int32_t>(NewEntry(folder, name, true));
            uint64_t size = 0;
            int64_t mtime = 0;
            if (GetFileInfo(full, size, mtime)) ToDosDateTime(mtime, entries[e].date, entries[e].time);
        }
        if (!MergeHostFolder(full, static_cast<uint32_t>(e), depth + 1)) ++skippedCount;
    }
    return true;
}

// Each name is a path from the given folder. One that leads nowhere is skipped, and a folder takes
// everything in it along.
void FatImage::ApplyDeletedList(uint32_t folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::vector<std::string> parts;
        SplitString(name, '/', parts, false);
        uint32_t at = folder;
        bool ok = !parts.empty();
        // Walks every part but the last: for a/b/c it enters a and b, and c is unlinked below.
        for (size_t i = 0; ok && i + 1 < parts.size(); ++i) {
            const int32_t c = FindChild(at, parts[i]);
            if (c < 0 || !entries[c].isFolder)
                ok = false;
            else
                at = static_cast<uint32_t>(c);
        }
        if (!ok) continue;
        const int32_t last = FindChild(at, parts.back());
        // Index 0 is the root, which is nobody's child, so a real match is above 0.
        if (last > 0) Unlink(at, static_cast<uint32_t>(last));
    }
}

// Counts the clusters everything below a folder will take. It has to round just as AssignClusters
// does, because Layout relies on it to keep AllocClusters inside fat_. The folder's own clusters
// aren't included, which suits the root with its separate area.
uint64_t FatImage::SubtreeClusters(uint32_t folder, uint32_t clusterBytes) const {
    uint64_t n = 0;
    for (uint32_t c : entries[folder].children) {
        const FatEntry& e = entries[c];
        if (e.isFolder) {
            // The two extra slots are "." and "..". With 2048-byte clusters, 62 children fill one
            // cluster and 63 take two.
            n += ((e.children.size() + 2) * 32 + clusterBytes - 1) / clusterBytes + SubtreeClusters(c, clusterBytes);
        } else {
            n += (e.size + clusterBytes - 1) / clusterBytes;
        }
    }
    return n;
}

// Copies finished sectors into sectorData. Entry -1 tells readers that dataOffset is a position
// there and not in a file; the bytes must be whole sectors.
void FatImage::AddGenerated(FatDiskLayout& layout, uint32_t firstSector, const uint8_t* bytes, uint32_t sectorCount) {
    FatExtent extent;
    extent.firstSector = firstSector;
    extent.sectorCount = sectorCount;
    extent.entry = -1;
    extent.dataOffset = layout.sectorData.size();
    layout.sectorData.insert(layout.sectorData.end(), bytes, bytes + static_cast<size_t>(sectorCount) * 512);
    layout.extents.push_back(extent);
}

// Needs a finished tree. The layout passed in is changed only once all checks are through, though
// the geometry may already be new.
bool FatImage::Layout(uint64_t byteSize, FatDiskLayout& layout) {
    // The boot sector's root-entry count is 16 bits: a root this large can't
    // be described, whatever the disk size.
    if (RootChildCount() >= 65520) {
        Log::Print("ERROR [%s:%d] A FAT16 root folder can't hold %u entries", kModule, __LINE__, RootChildCount());
        return false;
    }
    uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(byteSize / 512, 0xFFFFFFFFu));
    // 1008 is 16 heads of 63 sectors, the smallest cylinder used. A disk of 1 GiB, 2,097,152
    // sectors, becomes 2,096,640.
    sectors -= sectors % 1008;
    if (!ChooseDiskGeometry(*this, sectors, geometry)) {
        Log::Print("ERROR [%s:%d] A FAT16 disk can't be %u sectors", kModule, __LINE__, sectors);
        return false;
    }
    // This is what lets AllocClusters hand out clusters without checking for the end.
    if (geometry.clusterCount < SubtreeClusters(0, geometry.sectorsPerCluster * 512)) {
        Log::Print("ERROR [%s:%d] The files don't fit in a disk of %u sectors", kModule, __LINE__, sectors);
        return false;
    }
    layout.sectorCount = sectors;
    layout.sectorData.clear();
    layout.extents.clear();
    // Clusters count from 2, so two entries more than there are clusters. The first two are
    // reserved, and the low byte of entry 0 repeats the boot sector's media byte 0xF8.
    fat_.assign(static_cast<size_t>(geometry.clusterCount) + 2, 0);
    fat_[0] = 0xFFF8;
    fat_[1] = 0xFFFF;
    nextCluster_ = 2;
    // Fills fat_ along the way, so EmitFats can only follow it.
    AssignClusters(0, 0, 0, layout);
    EmitFats(layout);
    MakeBootSector(layout);
    MakeMbr(layout);
    // Swapping with an empty vector gives the memory back, which clear would not.
    std::vector<uint16_t>().swap(fat_);
    // Files were added before the directory that lists them and the boot records last, so only now
    // do the extents run from the front of the disk to its end.
    std::sort(layout.extents.begin(), layout.extents.end(), CompareExtentStart);
    return true;
}

// Hands out consecutive clusters and links them: three from cluster 5 set entry 5 to 6, 6 to 7 and
// 7 to 0xFFFF. A count of 0 takes nothing yet still returns a number, so callers keep empty files
// away.
uint32_t FatImage::AllocClusters(uint32_t count) {
    const uint32_t first = nextCluster_;
    for (uint32_t i = 0; i < count; ++i)
        fat_[first + i] = i + 1 < count ? static_cast<uint16_t>(first + i + 1) : 0xFFFF;
    nextCluster_ += count;
    return first;
}

// Gives a folder's children their clusters, writes its directory sectors and then descends. A
// firstCluster of 0 means the root. The children's first clusters are set before any slot is
// written, since the slots hold them.
void FatImage::AssignClusters(uint32_t folder, uint32_t firstCluster, uint32_t parentCluster, FatDiskLayout& layout) {
    const uint32_t clusterBytes = geometry.sectorsPerCluster * 512;
    FatEntry& dir = entries[folder];
    const size_t n = dir.children.size();
    // The root has a fixed area. Other folders fill whole clusters, and the unused slots stay
    // zero, which ends the directory for a reader.
    const size_t bytes = firstCluster == 0 ? static_cast<size_t>(geometry.rootSectors) * 512
                                           : ((n + 2) * 32 + clusterBytes - 1) / clusterBytes * clusterBytes;
    std::vector<uint8_t> buf(bytes, 0);
    auto put = [&](size_t slot, const uint8_t* name, uint8_t attr, uint16_t time, uint16_t date, uint32_t cluster,
                   uint32_t size) {
        uint8_t* p = buf.data() + slot * 32;
        std::memcpy(p, name, 11);
        p[11] = attr;
        Put16(p + 22, time);
        Put16(p + 24, date);
        Put16(p + 26, cluster & 0xFFFF);
        Put32(p + 28, size);
    };
    if (firstCluster != 0) {
        put(0, reinterpret_cast<const uint8_t*>(".          "), 0x10, dir.time, dir.date, firstCluster, 0);
        // For a folder right below the root the parent cluster is 0, as FAT expects there.
        put(1, reinterpret_cast<const uint8_t*>("..         "), 0x10, dir.time, dir.date, parentCluster, 0);
    } else {
        // The label comes right after the boot files, which need the first root slots.
        put(bootFileCount, reinterpret_cast<const uint8_t*>(label), 0x08, kDefaultTime, kDefaultDate, 0, 0);
    }
    const uint32_t dataStart = kPartitionStart + geometry.firstDataSector;
    for (uint32_t c : dir.children) {
        FatEntry& e = entries[c];
        // Folders come before files, so directories sit together ahead of the data.
        if (e.isFolder)
            e.firstCluster =
                AllocClusters(static_cast<uint32_t>(((e.children.size() + 2) * 32 + clusterBytes - 1) / clusterBytes));
    }
    for (uint32_t c : dir.children) {
        FatEntry& e = entries[c];
        if (e.isFolder) continue;
        // An empty file has no cluster and no extent, only its directory slot.
        e.firstCluster = 0;
        if (e.size == 0) continue;
        e.firstCluster = AllocClusters(static_cast<uint32_t>((e.size + clusterBytes - 1) / clusterBytes));
        FatExtent x;
        x.firstSector = dataStart + (e.firstCluster - 2) * geometry.sectorsPerCluster;
        // Rounded to sectors, not clusters: 1000 bytes make an extent of 2 sectors. The rest of
        // the last cluster belongs to no extent.
        x.sectorCount = static_cast<uint32_t>((e.size + 511) / 512);
        x.entry = static_cast<int32_t>(c);
        x.dataOffset = 0;
        layout.extents.push_back(x);
    }
    for (size_t i = 0; i < n; ++i) {
        const FatEntry& e = entries[dir.children[i]];
        // Skips the slot that is taken. With 3 boot files, root children 0 to 2 use slots 0 to 2,
        // the label slot 3 and child 3 slot 4. Elsewhere "." and ".." shift everything by two.
        const size_t slot = firstCluster != 0 ? i + 2 : (i < bootFileCount ? i : i + 1);
        put(slot, e.shortName, e.attributes, e.time, e.date, e.firstCluster,
            e.isFolder ? 0 : static_cast<uint32_t>(e.size));
    }
    // The root folder lies behind the boot sector and both FATs; other folders start at their
    // cluster, the first of which is number 2.
    const uint32_t first = firstCluster == 0 ? kPartitionStart + 1 + 2 * geometry.fatSectors
                                             : dataStart + (firstCluster - 2) * geometry.sectorsPerCluster;
    AddGenerated(layout, first, buf.data(), static_cast<uint32_t>(bytes / 512));
    const std::vector<uint32_t> children = entries[folder].children;
    for (uint32_t c : children)
        if (entries[c].isFolder) AssignClusters(c, entries[c].firstCluster, firstCluster, layout);
}

// Writes the table twice, one copy after the other. The FAT's sectors usually have room for more
// entries than there are clusters, and those stay zero.
void FatImage::EmitFats(FatDiskLayout& layout) {
    std::vector<uint8_t> bytes(static_cast<size_t>(geometry.fatSectors) * 512, 0);
    const size_t count = std::min(fat_.size(), bytes.size() / 2);
    for (size_t i = 0; i < count; ++i) Put16(&bytes[i * 2], fat_[i]);
    AddGenerated(layout, kPartitionStart + 1, bytes.data(), geometry.fatSectors);
    AddGenerated(layout, kPartitionStart + 1 + geometry.fatSectors, bytes.data(), geometry.fatSectors);
}

// Takes the boot code from the template if there is one, else the built-in one. The disk's own
// figures are written over either, so the template's geometry never reaches the disk.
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
    // The sector count goes in the 16-bit field if it fits and in the 32-bit one if not, with the
    // other left 0. ReadVolume uses the second only when the first is 0.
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

// Puts together the boot code, its messages at fixed offsets and a partition table with one active
// entry; the other three stay zero.
void FatImage::MakeMbr(FatDiskLayout& layout) {
    static const char kReadError[] = "Read error";
    static const char kNoActive[] = "No active partition";
    static const char kBadSignature[] = "VBR has illegal signature";
    static const char kNext[] = ". Trying next boot device...\r\n";
    static const uint8_t kPacket[16] = {0x10, 0x00, 0x01, 0x00, 0x00, 0x7C, 0x00, 0x00};
    uint8_t m[512] = {};
    std::memcpy(m, kMbrCode, sizeof kMbrCode);
    std::memset(m + sizeof kMbrCode, 0x90, 0xC9 - sizeof kMbrCode);
    // Each message ends with its zero byte exactly where the next begins: 0xC9 plus 11 bytes is
    // 0xD4. A changed text would shift into its neighbour or leave a gap.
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
    // The last sector of the partition, which is also the last of a cylinder.
    PutChs(p + 5, kPartitionStart - 1 + geometry.partitionSectors, geometry.heads);
    Put32(p + 8, kPartitionStart);
    Put32(p + 12, geometry.partitionSectors);
    m[0x1FE] = 0x55;
    m[0x1FF] = 0xAA;
    AddGenerated(layout, 0, m, 1);
}

// Writes to a temporary file and renames it at the end, so the path never holds half an image.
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
    std::vector<uint8_t> chunk;
    // Writing the last sector first gives the file its full length. Sectors that no extent covers
    // are never written and read as zero.
    bool ok = out->Seek(static_cast<int64_t>(layout.sectorCount - 1) * 512) && out->Write(kZero, 512) == 512;
    for (const FatExtent& x : layout.extents) {
        if (!ok) break;
        if (x.entry < 0) {
            const int64_t bytes = static_cast<int64_t>(x.sectorCount) * 512;
            ok = x.dataOffset + static_cast<uint64_t>(bytes) <= layout.sectorData.size() &&
                 out->Seek(static_cast<int64_t>(x.firstSector) * 512) &&
                 out->Write(layout.sectorData.data() + x.dataOffset, bytes) == bytes;
            continue;
        }
        // File bytes pass through one buffer; the whole file is never held.
        if (chunk.empty()) chunk.resize(1 << 20);
        // dataOffset is 0 for files, and the loop stops at the recorded size, so the rest of the
        // last sector keeps its zeros.
        const uint64_t size = entries[x.entry].size;
        for (uint64_t done = 0; ok && done < size;) {
            const uint64_t n = std::min<uint64_t>(chunk.size(), size - done);
            ok = ReadFileData(static_cast<uint32_t>(x.entry), x.dataOffset + done, chunk.data(), n) &&
                 out->Seek(static_cast<int64_t>(x.firstSector) * 512 + static_cast<int64_t>(done)) &&
                 out->Write(chunk.data(), static_cast<int64_t>(n)) == static_cast<int64_t>(n);
            done += n;
        }
    }
    ok = ok && out->Flush();
    out->Close();
    // The image and the cached host files are closed before the rename.
    out.reset();
    CloseSources();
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

// --- reading a FAT16 volume back ---

bool CompareRangeStart(const FatSectorRange& a, const FatSectorRange& b) { return a.firstSector < b.firstSector; }

namespace {
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
}  // namespace

// Drops whatever was read so far, so a failed volume can't be listed or extracted. It returns
// false for callers to pass on.
bool FatImage::Fail(const std::string& message) {
    ClearVolume();
    error = message;
    return false;
}

// The stream is borrowed and so not closed. Geometry and the error text stay.
void FatImage::ClearVolume() {
    volumeStream = nullptr;
    volumeFiles.clear();
    std::vector<uint16_t>().swap(volumeFat_);
}

// The offset counts from the start of the disk, not of the partition. A stream may return less
// than asked, so it reads on until all is there; an early end is a failure, with part of the
// buffer filled.
bool FatImage::ReadAtVolume(uint64_t offset, void* buffer, uint64_t length) {
    if (!volumeStream || !volumeStream->IsValid() || !volumeStream->Seek(static_cast<int64_t>(offset))) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < length) {
        const int64_t n = volumeStream->Read(p + done, static_cast<int64_t>(length - done));
        if (n <= 0 || static_cast<uint64_t>(n) > length - done) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Goes from the partition table to the boot sector, the FAT and the directories, each found
// through the one before. The stream is kept for later extraction and must outlive that use. On
// failure the list is empty and error says why.
bool FatImage::ReadVolume(Stream* stream) {
    ClearVolume();
    volumeStream = stream;
    uint8_t s[512];
    if (!stream || !ReadAtVolume(0, s, 512) || s[510] != 0x55 || s[511] != 0xAA)
        return Fail("The hard disk image has no partition table");
    // The start sector in the first partition entry; the other entries aren't looked at.
    partitionOffset = static_cast<uint64_t>(Get32(s + 454)) * 512;
    if (!ReadAtVolume(partitionOffset, s, 512) || s[510] != 0x55 || s[511] != 0xAA || Get16(s + 11) != 512)
        return Fail("The partition has no FAT boot sector");
    FatGeometry& g = geometry;
    g = FatGeometry();
    g.sectorsPerCluster = s[13];
    reservedSectors = Get16(s + 14);
    fatCount = s[16];
    g.rootEntries = Get16(s + 17);
    uint32_t total = Get16(s + 19);
    if (total == 0) total = Get32(s + 32);
    g.fatSectors = Get16(s + 22);
    g.rootSectors = (g.rootEntries * 32 + 511) / 512;
    g.firstDataSector = fatCount * g.fatSectors + reservedSectors + g.rootSectors;
    g.partitionSectors = reservedSectors;
    g.clusterCount =
        total > g.firstDataSector && g.sectorsPerCluster ? (total - g.firstDataSector) / g.sectorsPerCluster : 0;
    const bool power = g.sectorsPerCluster != 0 && (g.sectorsPerCluster & (g.sectorsPerCluster - 1)) == 0;
    // The cluster limits are those ChooseDiskGeometry keeps. The last test makes sure the FAT has
    // an entry for every cluster plus the two reserved ones, at 256 a sector, so the copy below
    // stays inside fatBytes: 6227 clusters need 25 sectors.
    if (!power || reservedSectors == 0 || fatCount == 0 || g.fatSectors == 0 || g.clusterCount < 4086 ||
        g.clusterCount > 65524 || g.fatSectors * 256u < g.clusterCount + 2)
        return Fail("The partition isn't a FAT16 volume Korvane can read");
    // The boot sector is outside input: a volume that claims more sectors
    // than the disk holds would size the FAT and directory buffers by the
    // claim (up to 4 GiB of directory) instead of by what can be read.
    const int64_t diskBytes = stream->Size();
    // A stream that reports no size skips this test.
    if (diskBytes > 0 && partitionOffset + static_cast<uint64_t>(total) * 512 > static_cast<uint64_t>(diskBytes))
        return Fail("The partition is larger than its disk");
    std::vector<uint8_t> fatBytes(static_cast<size_t>(g.fatSectors) * 512);
    // Only the first copy of the FAT is read.
    if (!ReadAtVolume(partitionOffset + static_cast<uint64_t>(reservedSectors) * 512, fatBytes.data(), fatBytes.size()))
        return Fail("Unable to read the FAT");
    volumeFat_.resize(static_cast<size_t>(g.clusterCount) + 2);
    for (size_t i = 0; i < volumeFat_.size(); ++i) volumeFat_[i] = Get16(&fatBytes[i * 2]);
    // One set of marks for the whole walk, so it catches clusters shared between files as well as
    // loops within one.
    std::vector<uint8_t> visited(volumeFat_.size(), 0);
    if (!ReadDirectory(0, std::string(), 0, visited)) {
        const std::string message = error;
        return Fail(message);
    }
    return true;
}

// Gathers a chain until its end mark or until count clusters are found. A chain that ends early
// still returns true, so callers compare the number they got. Count must be at least 1, as one
// cluster is taken before it is tested. Without visited nothing is marked, so a chain can be
// followed again.
bool FatImage::FollowChain(uint32_t firstCluster, uint32_t count, std::vector<uint32_t>& clusters,
                           std::vector<uint8_t>* visited) {
    clusters.clear();
    uint32_t cluster = firstCluster;
    const uint32_t end = geometry.clusterCount + 2;
    // Also guards the lookups in visited and volumeFat_, which have an entry for each number below
    // end.
    while (cluster >= 2 && cluster < end) {
        if (visited) {
            if ((*visited)[cluster]) {
                error = "A cluster chain loops or two files share a cluster";
                return false;
            }
            (*visited)[cluster] = 1;
        }
        clusters.push_back(cluster);
        const uint16_t next = volumeFat_[cluster];
        if (next >= 0xFFF8 || clusters.size() >= count) return true;
        // 0 marks a free cluster and 0xFFF7 a bad one; neither can follow in a chain.
        if (next == 0 || next == 0xFFF7) {
            error = "A cluster chain is cut";
            return false;
        }
        cluster = next;
    }
    error = "A cluster chain leaves the volume";
    return false;
}

// Adds a directory's contents to volumeFiles, each folder ahead of what it holds. Every chain is
// checked on the way, and the first fault ends the whole read.
bool FatImage::ReadDirectory(uint32_t firstCluster, const std::string& path, int depth, std::vector<uint8_t>& visited) {
    if (depth >= 33) {
        error = "Directories nest too deep at " + path;
        return false;
    }
    const FatGeometry& g = geometry;
    const uint64_t clusterBytes = static_cast<uint64_t>(g.sectorsPerCluster) * 512;
    std::vector<uint8_t> dir;
    // Cluster 0 stands for the root, which has no chain but a fixed place behind the FATs.
    if (firstCluster == 0) {
        dir.resize(static_cast<size_t>(g.rootSectors) * 512);
        if (!ReadAtVolume(partitionOffset + (reservedSectors + static_cast<uint64_t>(fatCount) * g.fatSectors) * 512,
                          dir.data(), dir.size())) {
            error = "Unable to read the root directory";
            return false;
        }
    } else {
        // DOS numbers a directory's entries in 16 bits: a longer chain is
        // forged, and reading it would only cost memory.
        const uint32_t maxClusters = static_cast<uint32_t>((kMaxDirectoryBytes + clusterBytes - 1) / clusterBytes);
        std::vector<uint32_t> clusters;
        // One cluster more than permitted is asked for, so a chain that is too long shows. With 32
        // KiB clusters the limit is 64 and 65 are asked for.
        if (!FollowChain(firstCluster, maxClusters + 1, clusters, &visited)) {
            error += " in directory " + path;
            return false;
        }
        if (clusters.size() > maxClusters) {
            error = "Directory " + (path.empty() ? std::string("\\") : path) + " is longer than DOS allows";
            return false;
        }
        dir.resize(clusters.size() * clusterBytes);
        for (size_t i = 0; i < clusters.size(); ++i) {
            const uint64_t at =
                partitionOffset +
                (g.firstDataSector + static_cast<uint64_t>(clusters[i] - 2) * g.sectorsPerCluster) * 512;
            if (!ReadAtVolume(at, dir.data() + i * clusterBytes, clusterBytes)) {
                error = "Unable to read directory " + path;
                return false;
            }
        }
    }
    for (size_t off = 0; off + 32 <= dir.size(); off += 32) {
        const uint8_t* e = dir.data() + off;
        if (e[0] == 0x00) break;
        // Leaves out deleted entries, volume labels and the "." and ".." slots. Long-name pieces
        // go too, because their attributes include the label bit.
        if (e[0] == 0xE5 || (e[11] & 0x08) || e[0] == '.') continue;
        uint8_t name[11];
        std::memcpy(name, e, 11);
        // A name that really begins with 0xE5 is stored with 0x05, since 0xE5 marks a deleted
        // entry.
        if (name[0] == 0x05) name[0] = 0xE5;
        FatVolumeFile f;
        f.path = JoinDosPath(path, DosNameToString(name));
        f.attributes = e[11];
        f.isFolder = (e[11] & 0x10) != 0;
        f.date = Get16(e + 24);
        f.time = Get16(e + 22);
        f.firstCluster = Get16(e + 26);
        if (f.isFolder) {
            // Cluster 0 would be taken for the root and read that again.
            if (f.firstCluster < 2) {
                error = "Directory " + f.path + " has no cluster";
                return false;
            }
            volumeFiles.push_back(f);
            if (!ReadDirectory(f.firstCluster, f.path, depth + 1, visited)) return false;
        } else {
            f.size = Get32(e + 28);
            const uint64_t n = (f.size + clusterBytes - 1) / clusterBytes;
            if (n > 0) {
                std::vector<uint32_t> clusters;
                if (!FollowChain(f.firstCluster, static_cast<uint32_t>(n), clusters, &visited)) {
                    error += " in " + f.path;
                    return false;
                }
                // FollowChain returned true because the chain ended, but before the file's size
                // was reached.
                if (clusters.size() != n) {
                    error = "The size of " + f.path + " is past its clusters";
                    return false;
                }
            }
            volumeFiles.push_back(f);
        }
    }
    return true;
}

// Lists which sectors belong to what. The third value is an index in volumeFiles, or -1 for the
// sectors ahead of the partition, -2 for the boot area and FATs and -3 for the root folder. The
// ranges follow the file list and aren't sorted by sector.
void FatImage::ListExtents(std::vector<FatSectorRange>& out, bool bySize) const {
    out.clear();
    if (!volumeStream) return;
    const FatGeometry& g = geometry;
    const uint32_t ps = static_cast<uint32_t>(partitionOffset / 512);
    const uint32_t dataStart = ps + g.firstDataSector;
    const uint32_t rootStart = dataStart - g.rootSectors;
    if (ps > 0) {
        out.push_back({0, ps - 1, -1});
        if (rootStart > ps) out.push_back({ps, rootStart - 1, -2});
        if (g.rootSectors > 0) out.push_back({rootStart, dataStart - 1, -3});
    }
    const uint64_t clusterBytes = static_cast<uint64_t>(g.sectorsPerCluster) * 512;
    for (size_t i = 0; i < volumeFiles.size(); ++i) {
        const FatVolumeFile& f = volumeFiles[i];
        if (f.firstCluster < 2) continue;
        // With bySize a file stops at the clusters its size needs; otherwise its whole chain is
        // followed. That part past the size was never checked by ReadDirectory, so the bound also
        // ends a chain that loops.
        const uint64_t limit =
            (!f.isFolder && bySize) ? (f.size + clusterBytes - 1) / clusterBytes : uint64_t(g.clusterCount) + 1;
        uint32_t cluster = f.firstCluster;
        bool open = false;
        FatSectorRange r{};
        for (uint64_t k = 0; k < limit && cluster >= 2 && cluster < g.clusterCount + 2; ++k) {
            const uint32_t first = dataStart + (cluster - 2) * g.sectorsPerCluster;
            // Neighbouring clusters grow one range: a chain of 5, 6 and 9 gives two.
            if (open && r.lastSector + 1 == first) {
                r.lastSector = first + g.sectorsPerCluster - 1;
            } else {
                if (open) out.push_back(r);
                r = {first, first + g.sectorsPerCluster - 1, static_cast<int32_t>(i)};
                open = true;
            }
            cluster = volumeFat_[cluster];
        }
        if (open) out.push_back(r);
    }
}

// The chain is followed before the host file is created, so a broken one leaves no file behind.
bool FatImage::ExtractFile(const FatVolumeFile& record, const std::string& hostPath) {
    if (!volumeStream || record.isFolder) return false;
    const uint64_t clusterBytes = static_cast<uint64_t>(geometry.sectorsPerCluster) * 512;
    std::vector<uint32_t> clusters;
    const uint64_t n = (record.size + clusterBytes - 1) / clusterBytes;
    if (n > 0 && !FollowChain(record.firstCluster, static_cast<uint32_t>(n), clusters, nullptr)) return false;
    std::unique_ptr<FileStream> out(CreateFileStream(hostPath));
    if (!out) return false;
    const bool ok = ExtractFileTo(record, *out) && out->Flush();
    out->Close();
    return ok;
}

// Writes the file from the start of the stream, to exactly its recorded size.
bool FatImage::ExtractFileTo(const FatVolumeFile& record, Stream& stream) {
    if (!volumeStream || record.isFolder) return false;
    const uint64_t clusterBytes = static_cast<uint64_t>(geometry.sectorsPerCluster) * 512;
    std::vector<uint32_t> clusters;
    const uint64_t n = (record.size + clusterBytes - 1) / clusterBytes;
    if (n > 0 && !FollowChain(record.firstCluster, static_cast<uint32_t>(n), clusters, nullptr)) return false;
    // Clusters that follow one another on the volume move in one read and
    // one write, up to a bound on the buffer.
    constexpr uint64_t kRunBytes = 1u << 20;
    const uint64_t runClusters = std::max<uint64_t>(1, kRunBytes / clusterBytes);
    // Never larger than the file's own clusters, so a small file doesn't take the full megabyte.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, runClusters) * clusterBytes));
    uint64_t done = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < clusters.size() && done < record.size;) {
        // Counts how many clusters follow directly on the volume: for 5, 6, 7 and 9 the first run
        // is 3, the next 1.
        size_t run = 1;
        while (i + run < clusters.size() && run < runClusters && clusters[i + run] == clusters[i] + run) ++run;
        // The last run is cut at the file's size, so the unused end of its cluster isn't copied.
        const uint64_t take = std::min<uint64_t>(record.size - done, run * clusterBytes);
        const uint64_t at =
            partitionOffset +
            (geometry.firstDataSector + static_cast<uint64_t>(clusters[i] - 2) * geometry.sectorsPerCluster) * 512;
        ok = ReadAtVolume(at, buf.data(), take) && stream.Seek(static_cast<int64_t>(done)) &&
             stream.Write(buf.data(), static_cast<int64_t>(take)) == static_cast<int64_t>(take);
        done += take;
        i += run;
    }
    // The second test fails a file whose chain ended before its size.
    return ok && done == record.size;
}
