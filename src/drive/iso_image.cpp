/*
 * Presents a host folder as an ISO 9660 disc whose sectors are made on demand. Descriptors, path
 * tables and directories are rendered into memory, while file contents are read from the host when
 * one of their sectors is asked for. Building goes in a fixed order: scan the folder into a flat
 * entry list, give names and sort, assign sectors, then render the metadata and a sorted list of
 * extents. Reading cuts a byte range into sectors and looks each one up in those extents. Entries
 * refer to each other by index, with the root at 0, so the list can grow during the scan.
 */
#include "drive/iso_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "drive/dos_short_names.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "iso_image";
constexpr uint32_t kSector = 2048;
constexpr size_t kMaxEntries = 131072;

// ISO 9660 stores many numbers twice, little-endian and then big-endian: 0x0102 becomes 02 01 01
// 02. Bits above the low 16 are dropped.
void Both16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void Both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Path tables and their locations use one byte order per copy, unlike the doubled fields written
// by Both16 and Both32.
void Put32(uint8_t* p, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint32_t v, bool big) {
    p[big ? 1 : 0] = static_cast<uint8_t>(v);
    p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}

// Local time and its offset from UTC in 15-minute units; false when the
// time is 0 or can't be converted.
bool LocalTime(int64_t t, std::tm& local, int& offset) {
    if (t == 0) return false;
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm utc{};
    if (!localtime_r(&tt, &local) || !gmtime_r(&tt, &utc)) return false;
    // Day numbers restart at New Year, so across a year boundary the year decides. Local 1 January
    // 01:00 against UTC 31 December 23:00 gives 1 day, and (24 + 1 - 23) * 60 / 15 = 8 units, or
    // +2 hours.
    int days = local.tm_year == utc.tm_year ? local.tm_yday - utc.tm_yday : local.tm_year > utc.tm_year ? 1 : -1;
    offset = ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) / 15;
    offset = std::clamp(offset, -48, 52);
    return true;
}

// Writes exactly 17 bytes: 16 digits and a signed offset byte. Sixteen '0' characters with a zero
// offset are the standard's way to say the date is not specified.
void FormatIsoDateTime(int64_t t, uint8_t* out) {
    std::tm local{};
    int offset = 0;
    if (!LocalTime(t, local, offset)) {
        std::memset(out, '0', 16);
        out[16] = 0;
        return;
    }
    char text[32];
    // The year is clamped so that it stays four digits wide; the trailing 00 is the hundredths.
    // That makes 16 characters, copied without the terminator.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(local.tm_year + 1900, 1, 9999),
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::memcpy(out, text, 16);
    out[16] = static_cast<uint8_t>(static_cast<int8_t>(offset));
}

void AppendIsoDirectoryRecord(std::vector<uint8_t>& out, const std::string& name, uint32_t extent, uint32_t length,
                              int64_t time, bool folder) {
    const size_t n = name.size();
    // 33 fixed bytes plus the name, rounded up to an even length: a 1-byte name gives 34, a
    // 12-byte name gives 46.
    const size_t len = (n + 34) & ~static_cast<size_t>(1);
    const size_t used = out.size() % kSector;
    // A record may not straddle two sectors. With 2020 bytes used and a 46-byte record to add, 28
    // zero bytes are put in first and the record starts the next sector.
    if (used + len > kSector) out.resize(out.size() + (kSector - used), 0);
    const size_t at = out.size();
    out.resize(at + len, 0);
    uint8_t* r = &out[at];
    r[0] = static_cast<uint8_t>(len);
    Both32(r + 2, extent);
    Both32(r + 10, length);
    std::tm local{};
    int offset = 0;
    if (LocalTime(time, local, offset)) {
        // The year is one byte counted from 1900, as tm_year is, so it tops out at 2155. Without a
        // usable time all seven date bytes stay zero.
        r[18] = static_cast<uint8_t>(std::clamp(local.tm_year, 0, 255));
        r[19] = static_cast<uint8_t>(local.tm_mon + 1);
        r[20] = static_cast<uint8_t>(local.tm_mday);
        r[21] = static_cast<uint8_t>(local.tm_hour);
        r[22] = static_cast<uint8_t>(local.tm_min);
        r[23] = static_cast<uint8_t>(local.tm_sec);
        r[24] = static_cast<uint8_t>(static_cast<int8_t>(offset));
    }
    r[25] = folder ? 2 : 0;
    Both16(r + 28, 1);
    r[32] = static_cast<uint8_t>(n);
    std::memcpy(r + 33, name.data(), n);
}

}  // namespace

// Cuts the space-padded 8 and 3 character fields at their first space: "README  TXT" becomes
// "README.TXT;1". A file without an extension keeps its dot ("README.;1"); a folder gets neither
// extension nor version.
std::string IsoEntry::IsoName() const {
    const std::string base(reinterpret_cast<const char*>(shortName), 8);
    const std::string ext(reinterpret_cast<const char*>(shortName) + 8, 3);
    const std::string b = base.substr(0, base.find(' '));
    if (isFolder) return b;
    return b + "." + ext.substr(0, ext.find(' ')) + ";1";
}

IsoImage::IsoImage() { Clear(); }

IsoImage::~IsoImage() { CloseFiles(); }

// Leaves only the root entry, which the other methods expect at index 0. The volume ID is kept, so
// Build can set it beforehand.
void IsoImage::Clear() {
    CloseFiles();
    entries.clear();
    IsoEntry root;
    std::memset(root.shortName, ' ', 11);
    root.isFolder = 1;
    entries.push_back(root);
    skippedCount = 0;
    volumeTime = 0;
    directoryOrder.clear();
    storedBytes.clear();
    extents.clear();
}

void IsoImage::CloseFiles() {
    for (auto& f : openFiles_) f.reset();
    nextSlot_ = 0;
}

void IsoImage::SetVolumeId(const std::string& text) {
    std::string id;
    for (char ch : text) {
        const uint8_t b = static_cast<uint8_t>(ch);
        // UTF-8 continuation bytes are dropped so that a multi-byte character gives one
        // underscore, not several: "Café 1" becomes "CAF__1".
        if (b >= 0x80 && b <= 0xBF) continue;
        char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
        id.push_back(c);
    }
    volumeId = id.substr(0, 32);
}

// Growing `entries` can move it, so references into it do not survive this call. Callers keep the
// returned index instead.
uint32_t IsoImage::AddEntry(uint32_t parent, const std::string& hostName, bool isFolder) {
    IsoEntry e;
    e.hostName = hostName;
    std::memset(e.shortName, ' ', 11);
    e.isFolder = isFolder ? 1 : 0;
    e.parent = parent;
    entries.push_back(std::move(e));
    const uint32_t index = static_cast<uint32_t>(entries.size() - 1);
    entries[parent].children.push_back(index);
    return index;
}

// Returns false only when this folder itself can't be listed. For a subfolder the caller then
// counts a skip and keeps the entry as an empty folder.
bool IsoImage::AddHostFolder(const std::string& hostFolder, uint32_t parent, int depth) {
    std::vector<std::string> folders, files;
    if (!ListDirectory(hostFolder, folders, files)) return false;
    for (const std::string& name : files) {
        if (IsIgnoredHostName(name)) continue;
        const std::string full = JoinPath(hostFolder, name);
        uint64_t size = 0;
        int64_t mtime = 0;
        // File lengths are 32-bit in a directory record, so anything of 4 GiB or more is left out.
        // The entry limit counts the root and folders as well as files.
        if (entries.size() >= kMaxEntries || IsLink(full) || !GetFileInfo(full, size, mtime) || size > 0xFFFFFFFFull) {
            ++skippedCount;
            continue;
        }
        const uint32_t e = AddEntry(parent, name, false);
        entries[e].hostPath = full;
        entries[e].size = size;
        entries[e].time = mtime;
    }
    for (const std::string& name : folders) {
        const std::string full = JoinPath(hostFolder, name);
        if (IsIgnoredHostName(name) || IsLink(full)) continue;
        // Build starts at depth 1, so folders found at depth 8 are not entered: the tree has at
        // most eight levels including the root, the ISO 9660 limit.
        if (depth >= 8 || entries.size() >= kMaxEntries) {
            ++skippedCount;
            continue;
        }
        const uint32_t e = AddEntry(parent, name, true);
        uint64_t size = 0;
        int64_t mtime = 0;
        if (GetFileInfo(full, size, mtime)) entries[e].time = mtime;
        if (!AddHostFolder(full, e, depth + 1)) ++skippedCount;
    }
    return true;
}

// Gives the children of one folder their short names, then descends. The recursion adds no
// entries, so the `children` reference stays valid.
void IsoImage::MakeNames(uint32_t folder) {
    std::vector<uint32_t>& children = entries[folder].children;
    std::vector<std::string> names;
    std::vector<bool> dirs;
    for (uint32_t c : children) {
        names.push_back(entries[c].hostName);
        dirs.push_back(entries[c].isFolder != 0);
    }
    const std::vector<std::string> shorts = MakeShortNames(names, dirs, IsoShortNameRules);
    for (size_t i = 0; i < children.size(); ++i) std::memcpy(entries[children[i]].shortName, shorts[i].data(), 11);
    for (uint32_t c : children)
        if (entries[c].isFolder) MakeNames(c);
    // Sorting has to wait until the names are copied, because shorts[i] belongs to children[i] in
    // the old order. Directory records, path tables and sector placement then follow this sorted
    // order.
    std::sort(children.begin(), children.end(), [this](uint32_t a, uint32_t b) {
        return std::memcmp(entries[a].shortName, entries[b].shortName, 11) < 0;
    });
}

// Called twice for each folder: by ComputeLayout for the size alone, while extents are still
// unsettled, and by Layout for the final bytes. Record lengths depend only on names, so both calls
// give the same size.
std::vector<uint8_t> IsoImage::WriteDirectoryRecords(uint32_t folder) const {
    std::vector<uint8_t> out;
    const IsoEntry& f = entries[folder];
    const IsoEntry& p = entries[f.parent];
    // Names of a single 0 byte and a single 1 byte stand for the folder itself and its parent, and
    // must come first.
    AppendIsoDirectoryRecord(out, std::string(1, '\0'), f.extent, static_cast<uint32_t>(f.folderBytes), f.time, true);
    AppendIsoDirectoryRecord(out, std::string(1, '\1'), p.extent, static_cast<uint32_t>(p.folderBytes), p.time, true);
    for (uint32_t c : f.children) {
        const IsoEntry& e = entries[c];
        AppendIsoDirectoryRecord(out, e.IsoName(), e.extent,
                                 e.isFolder ? static_cast<uint32_t>(e.folderBytes) : static_cast<uint32_t>(e.size),
                                 e.time, e.isFolder != 0);
    }
    out.resize((out.size() + kSector - 1) / kSector * kSector, 0);
    return out;
}

std::vector<uint8_t> IsoImage::WritePathTable(bool big) const {
    std::vector<uint8_t> out;
    std::vector<uint32_t> number(entries.size(), 0);
    // Directory numbers start at 1 in path table order; a child refers to its parent by this
    // number, not by entry index.
    for (size_t i = 0; i < directoryOrder.size(); ++i) number[directoryOrder[i]] = static_cast<uint32_t>(i + 1);
    for (uint32_t d : directoryOrder) {
        const IsoEntry& e = entries[d];
        const std::string id = d == 0 ? std::string(1, '\0') : e.IsoName();
        const size_t at = out.size();
        // An odd-length name gets one zero byte of padding: the root takes 8 + 1 + 1 = 10 bytes,
        // "GAMES" takes 8 + 5 + 1 = 14.
        out.resize(at + 8 + id.size() + (id.size() & 1), 0);
        out[at] = static_cast<uint8_t>(id.size());
        Put32(&out[at + 2], e.extent, big);
        Put16(&out[at + 6], d == 0 ? 1 : number[e.parent], big);
        std::memcpy(&out[at + 8], id.data(), id.size());
    }
    return out;
}

bool IsoImage::ComputeLayout() {
    directoryOrder.assign(1, 0);
    // Breadth-first walk over a list that grows as it is read, hence the index instead of an
    // iterator. Parents come before their children, as the path table requires.
    for (size_t i = 0; i < directoryOrder.size(); ++i)
        for (uint32_t c : entries[directoryOrder[i]].children)
            if (entries[c].isFolder) directoryOrder.push_back(c);
    // Parent numbers in the path table are 16-bit.
    if (directoryOrder.size() > 65535) return false;
    pathTableBytes = static_cast<uint32_t>(WritePathTable(false).size());
    pathTableSectors = (pathTableBytes + kSector - 1) / kSector;
    // Sectors 0 to 15 are the system area, 16 and 17 the descriptors, and 18 starts the two path
    // tables. With one-sector tables the root directory lands on sector 20.
    uint64_t next = 18 + 2ull * pathTableSectors;
    for (uint32_t d : directoryOrder) {
        entries[d].folderBytes = static_cast<int32_t>(WriteDirectoryRecords(d).size());
        entries[d].extent = static_cast<uint32_t>(next);
        next += static_cast<uint32_t>(entries[d].folderBytes) / kSector;
    }
    for (uint32_t d : directoryOrder) {
        for (uint32_t c : entries[d].children) {
            IsoEntry& e = entries[c];
            if (e.isFolder) continue;
            // Clamped so the 32-bit field can't wrap; an image that long is refused by the check
            // after the loop.
            e.extent = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFu));
            // An empty file still takes a sector of its own: 0 bytes use 1 sector, 2048 use 1 and
            // 2049 use 2.
            next += std::max<uint64_t>(1, (e.size + kSector - 1) / kSector);
        }
    }
    if (next > 0xFFFFFFFFull) return false;
    sectorCount = static_cast<uint32_t>(next);
    return true;
}

// Covers the volume ID and each entry's host name, plus size and time for files; file contents are
// not read. Children are pushed in reverse so they pop in sorted order, which means MakeNames must
// have run.
uint32_t IsoImage::ContentCrc() const {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(volumeId.data()), static_cast<uInt>(volumeId.size()));
    std::vector<uint32_t> stack(entries[0].children.rbegin(), entries[0].children.rend());
    while (!stack.empty()) {
        const IsoEntry& e = entries[stack.back()];
        stack.pop_back();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(e.hostName.data()), static_cast<uInt>(e.hostName.size()));
        uint8_t numbers[16] = {};
        if (!e.isFolder) {
            for (int i = 0; i < 8; ++i) {
                numbers[i] = static_cast<uint8_t>(e.size >> (8 * i));
                numbers[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(e.time) >> (8 * i));
            }
        }
        crc = crc32(crc, numbers, 16);
        if (e.isFolder) stack.insert(stack.end(), e.children.rbegin(), e.children.rend());
    }
    return static_cast<uint32_t>(crc);
}

// Expects whole sectors, since a partial one would be cut from the count. Owner -1 marks an extent
// whose offset points into storedBytes, not into a host file.
void IsoImage::AddStoredSectors(uint32_t sector, const std::vector<uint8_t>& bytes) {
    IsoExtent x;
    x.firstSector = sector;
    x.sectorCount = static_cast<uint32_t>(bytes.size() / kSector);
    x.owner = -1;
    x.offset = storedBytes.size();
    storedBytes.insert(storedBytes.end(), bytes.begin(), bytes.end());
    extents.push_back(x);
}

bool IsoImage::Layout() {
    if (!ComputeLayout()) {
        Log::Print("ERROR [%s:%d] The files don't fit in an ISO 9660 image", kModule, __LINE__);
        return false;
    }
    // Cached streams are matched by entry index, so they are dropped before a new layout is
    // served.
    CloseFiles();
    storedBytes.clear();
    extents.clear();
    std::vector<uint8_t> pvd(kSector, 0);
    uint8_t* v = pvd.data();
    v[0] = 1;
    std::memcpy(v + 1, "CD001", 5);
    v[6] = 1;
    std::memset(v + 8, ' ', 64);
    std::memcpy(v + 8, "KORVANE", 7);
    std::memcpy(v + 40, volumeId.data(), std::min<size_t>(volumeId.size(), 32));
    Both32(v + 80, sectorCount);
    Both16(v + 120, 1);
    Both16(v + 124, 1);
    Both16(v + 128, kSector);
    Both32(v + 132, pathTableBytes);
    Put32(v + 140, 18, false);
    Put32(v + 148, 18 + pathTableSectors, true);
    std::vector<uint8_t> root;
    const IsoEntry& r = entries[0];
    AppendIsoDirectoryRecord(root, std::string(1, '\0'), r.extent, static_cast<uint32_t>(r.folderBytes), r.time, true);
    // The descriptor embeds the root's own record, which is exactly 34 bytes because its name is
    // one byte.
    std::memcpy(v + 156, root.data(), 34);
    std::memset(v + 190, ' ', 384);
    std::memset(v + 574, ' ', 128);
    std::memcpy(v + 574, "KORVANE", 7);
    std::memset(v + 702, ' ', 111);
    FormatIsoDateTime(volumeTime, v + 813);
    FormatIsoDateTime(volumeTime, v + 830);
    std::memset(v + 847, '0', 16);
    v[863] = 0;
    FormatIsoDateTime(volumeTime, v + 864);
    v[881] = 1;
    // Byte 883 begins the area the standard leaves to the application; the checksum follows the
    // four-byte mark.
    std::memcpy(v + 883, "KRVX", 4);
    Put32(v + 887, ContentCrc(), false);
    AddStoredSectors(16, pvd);
    std::vector<uint8_t> term(kSector, 0);
    term[0] = 255;
    std::memcpy(&term[1], "CD001", 5);
    term[6] = 1;
    AddStoredSectors(17, term);
    for (bool big : {false, true}) {
        std::vector<uint8_t> table = WritePathTable(big);
        table.resize(static_cast<size_t>(pathTableSectors) * kSector, 0);
        AddStoredSectors(big ? 18 + pathTableSectors : 18, table);
    }
    for (uint32_t d : directoryOrder) {
        AddStoredSectors(entries[d].extent, WriteDirectoryRecords(d));
        for (uint32_t c : entries[d].children) {
            const IsoEntry& e = entries[c];
            // An empty file's reserved sector gets no extent, so it reads as zeros without opening
            // the host file.
            if (e.isFolder || e.size == 0) continue;
            IsoExtent x;
            x.firstSector = e.extent;
            x.sectorCount = static_cast<uint32_t>((e.size + kSector - 1) / kSector);
            x.owner = static_cast<int32_t>(c);
            x.offset = 0;
            extents.push_back(x);
        }
    }
    // ProduceSector searches by bisection and relies on this order.
    std::sort(extents.begin(), extents.end(),
              [](const IsoExtent& a, const IsoExtent& b) { return a.firstSector < b.firstSector; });
    return true;
}

void IsoImage::ProduceSector(uint32_t sector, uint8_t* buffer) {
    std::memset(buffer, 0, kSector);
    // Finds the first extent that ends after the sector. If it also starts after the sector, the
    // sector lies in a gap, such as the system area, and stays zero. For an extent at 20 with 2
    // sectors, sector 21 matches at byte offset 2048.
    auto it = std::partition_point(extents.begin(), extents.end(), [sector](const IsoExtent& x) {
        return static_cast<uint64_t>(x.firstSector) + x.sectorCount <= sector;
    });
    if (it == extents.end() || it->firstSector > sector) return;
    const uint64_t pos = static_cast<uint64_t>(sector - it->firstSector) * kSector + it->offset;
    if (it->owner < 0) {
        if (pos + kSector <= storedBytes.size()) std::memcpy(buffer, &storedBytes[pos], kSector);
        return;
    }
    const uint32_t entry = static_cast<uint32_t>(it->owner);
    const IsoEntry& e = entries[entry];
    if (pos >= e.size) return;
    Stream* stream = nullptr;
    for (int i = 0; i < 4 && !stream; ++i)
        if (openFiles_[i] && openEntries_[i] == entry) stream = openFiles_[i].get();
    if (!stream) {
        // The four slots are reused in turn, whichever was read last. A failed open leaves the
        // slot null, so the next sector of that file tries again.
        const uint32_t slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % 4;
        openFiles_[slot].reset(OpenFileStream(e.hostPath, false));
        openEntries_[slot] = entry;
        stream = openFiles_[slot].get();
    }
    // A file that can't be read leaves zeros.
    if (stream && !stream->ReadAt(static_cast<int64_t>(pos), buffer,
                                  static_cast<int64_t>(std::min<uint64_t>(kSector, e.size - pos))))
        std::memset(buffer, 0, kSector);
}

bool IsoImageFile::Build(const std::string& folder, const std::string& label) {
    laidOut = 0;
    image.SetVolumeId("CDROM");
    const std::string path = StripTrailingSeparators(folder);
    image.SetVolumeId(label.empty() ? FileNameOf(path) : label);
    image.Clear();
    if (!image.AddHostFolder(path, 0, 1)) return false;
    uint64_t size = 0;
    int64_t mtime = 0;
    if (GetFileInfo(path, size, mtime)) image.entries[0].time = mtime;
    // The volume date is the newest file's modification time, not the current time; it stays 0,
    // written as unspecified, when there are no files.
    for (const IsoEntry& e : image.entries)
        if (!e.isFolder) image.volumeTime = std::max(image.volumeTime, e.time);
    // Names must be final before Layout, as they decide record lengths and order, and with them
    // where everything is placed.
    image.MakeNames(0);
    laidOut = image.Layout() ? 1 : 0;
    position_ = 0;
    return laidOut != 0;
}

// Clips the request to the end of the image and returns 0 from there on. Host files that can't be
// read show up as zeros, not as a short count.
int64_t IsoImageFile::Read(void* buffer, int64_t length) {
    const int64_t size = Size();
    if (position_ < 0 || position_ >= size) return 0;
    const int64_t m = std::min(length, size - position_);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint8_t scratch[kSector];
    for (int64_t done = 0; done < m;) {
        const int64_t q = position_ + done;
        const int64_t within = q % kSector;
        const int64_t n = std::min<int64_t>(kSector - within, m - done);
        // Whole sectors go straight into the caller's buffer; partial ones pass through `scratch`,
        // because ProduceSector writes a full 2048 bytes. Reading 100 bytes at position 2000 takes
        // 48 from sector 0 and 52 from sector 1.
        if (within == 0 && n == kSector) {
            image.ProduceSector(static_cast<uint32_t>(q / kSector), out + done);
        } else {
            image.ProduceSector(static_cast<uint32_t>(q / kSector), scratch);
            std::memcpy(out + done, scratch + within, static_cast<size_t>(n));
        }
        done += n;
    }
    position_ += m;
    return m;
}
