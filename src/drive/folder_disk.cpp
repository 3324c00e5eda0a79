#include "drive/folder_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/side_by_side.h"
#include "drive/dos_short_names.h"
#include "drive/save_folders.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "folder_disk";
constexpr uint32_t kRecordBytes = 516;
// 64 MiB of journaled sectors kept in memory at most.
constexpr uint32_t kMirroredRecords = 131072;
constexpr uint32_t kLayoutHeader = 36;
// The journal's new records are handed to the host to write out about a
// megabyte at a time (StartJournalWriteOut).
constexpr uint32_t kWriteOutRecords = 2048;

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

std::string UpperAscii(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

bool ReadFully(Stream& s, int64_t offset, void* buffer, int64_t n) {
    if (!s.IsValid() || !s.Seek(offset)) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
        const int64_t got = s.Read(p + done, n - done);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

std::string HashOf(const std::string& path) {
    const std::string text = path + "|disk";
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
    return hex;
}

// A DOS path as a host path below some folder: every part a name the host
// can hold (escaped where the guest's bytes can't be), '/' separated.
std::string EscapedDosPath(const std::string& dosPath) {
    std::vector<std::string> parts;
    SplitString(dosPath, '\\', parts, true);
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '/';
        out += EscapeGuestName(p);
    }
    return out;
}

}  // namespace

void WriteBackReport::Assign(WriteBackReport& other) {
    writtenBack = other.writtenBack;
    refused = other.refused;
    kept = other.kept;
    filesWritten = other.filesWritten;
    filesDeleted = other.filesDeleted;
    foldersChanged = other.foldersChanged;
    foldersDeleted = other.foldersDeleted;
    conflictFiles = other.conflictFiles;
    escapedNames = other.escapedNames;
    errors = other.errors;
    filesNotKept = other.filesNotKept;
    sectorsNotKept = other.sectorsNotKept;
    source = other.source;
    keptIn = other.keptIn;
    writtenTo = other.writtenTo;
    messages = std::move(other.messages);
    other.messages.clear();
}

std::string SanitizeFileName(const std::string& name, const std::string& fallback) {
    std::string r = name;
    for (char& c : r)
        if (static_cast<uint8_t>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c)) c = '_';
    return r.empty() ? fallback : r;
}

std::string MakeSaveFolderPath(const std::string& base, const std::string& name, const std::string& hash) {
    return JoinPath(base, SanitizeFileName(name, "Disk") + "." + hash);
}

bool IsFolderWritable(const std::string& folder) {
    const std::string probe = JoinPath(folder, ".korvane_write_test");
    // Exclusive and without following a link: a planted link can't make the
    // probe write somewhere else, and an existing file is never truncated.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    return ok;
}

bool IsSafeRelativePath(const std::string& folder, const std::string& relative) {
    std::vector<std::string> parts;
    SplitString(relative, '/', parts, true);
    if (parts.empty()) return false;
    std::string at = folder;
    for (const std::string& p : parts) {
        if (p.empty() || p == "." || p == ".." || p.find('\\') != std::string::npos) return false;
        for (char c : p)
            if (static_cast<uint8_t>(c) < 0x20 || c == ':') return false;
        at = JoinPath(at, p);
        if (at.size() >= kMaxPathBytes) return false;
        if (IsLink(at)) return false;
    }
    return true;
}

static void RemoveWriteBackTemporaries(const std::string& folder, int depth) {
    std::vector<std::string> folders, files;
    if (depth > 33 || !ListDirectory(folder, folders, files)) return;
    for (const std::string& name : files)
        if (IsWriteBackTemporary(name)) DeleteFileUtf8(JoinPath(folder, name));
    for (const std::string& name : folders) {
        const std::string path = JoinPath(folder, name);
        if (!IsLink(path)) RemoveWriteBackTemporaries(path, depth + 1);
    }
}

bool SectorRuns::Add(uint32_t sector) {
    auto next = runs.upper_bound(sector);
    if (next != runs.begin()) {
        auto prev = std::prev(next);
        if (prev->second >= sector) return false;
        if (prev->second + 1 == sector) {
            prev->second = sector;
            if (next != runs.end() && next->first == sector + 1) {
                prev->second = next->second;
                runs.erase(next);
            }
            return true;
        }
    }
    if (next != runs.end() && next->first == sector + 1) {
        const uint32_t last = next->second;
        runs.erase(next);
        runs[sector] = last;
        return true;
    }
    runs[sector] = sector;
    return true;
}

bool SectorRuns::Remove(uint32_t sector) {
    auto it = runs.upper_bound(sector);
    if (it == runs.begin()) return false;
    --it;
    if (it->second < sector) return false;
    const uint32_t first = it->first, last = it->second;
    runs.erase(it);
    if (first < sector) runs[first] = sector - 1;
    if (sector < last) runs[sector + 1] = last;
    return true;
}

bool SectorRuns::Overlaps(uint32_t first, uint32_t last) const {
    auto it = runs.upper_bound(last);
    if (it == runs.begin()) return false;
    return std::prev(it)->second >= first;
}

// --- the disk ---

FolderDisk::FolderDisk() = default;

FolderDisk::~FolderDisk() { Reset(); }

std::string FolderDisk::ChangesPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Changes"); }
std::string FolderDisk::LayoutPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Layout"); }
std::string FolderDisk::LockPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Lock"); }
std::string FolderDisk::SessionPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Session"); }
std::string FolderDisk::ConflictsPath() const { return JoinPath(saveFolder, "Conflicts"); }
std::string FolderDisk::HostsPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Hosts"); }
std::string FolderDisk::UnstoredPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Unstored"); }
std::string FolderDisk::FoldersPath() const { return JoinPath(JoinPath(saveFolder, "Disk"), "Folders"); }

bool FolderDisk::HasChanges(const std::string& folder) {
    return PathExists(JoinPath(JoinPath(folder, "Disk"), "Changes"));
}

bool FolderDisk::IsOpenElsewhere(const std::string& folder) {
    return IsLockFileHeld(JoinPath(JoinPath(folder, "Disk"), "Lock"));
}

bool FolderDisk::SetError(const std::string& message) {
    lastError = message;
    Log::Print("%s", message.c_str());
    return false;
}

bool FolderDisk::TakeLock() {
    // The lock file lets a process take its own lock again; a second disk
    // of the same save folder in this process would share the journal.
    if (LockFileOwner(LockPath().c_str()) == static_cast<uint64_t>(::getpid())) {
        lockHeld = 0;
        return false;
    }
    lockHeld = TakeLockFile(LockPath()) ? 1 : 0;
    return lockHeld != 0;
}

void FolderDisk::CloseJournal() {
    if (journal) journal->Close();
    journal.reset();
    DropMirror(0);
}

void FolderDisk::DropMirror(uint32_t first) {
    journalMirror.clear();
    journalMirror.shrink_to_fit();
    mirrorFirst = first;
    mirrorOff = 0;
}

const uint8_t* FolderDisk::Mirrored(uint32_t record) const {
    if (mirrorOff || record < mirrorFirst) return nullptr;
    const size_t at = static_cast<size_t>(record - mirrorFirst) * 512;
    return at < journalMirror.size() ? &journalMirror[at] : nullptr;
}

// Record `record` now holds `data` in the file.
void FolderDisk::KeepMirrored(uint32_t record, const uint8_t* data) {
    if (mirrorOff || record < mirrorFirst) return;
    const size_t at = static_cast<size_t>(record - mirrorFirst) * 512;
    if (at < journalMirror.size()) {
        std::memcpy(&journalMirror[at], data, 512);
    } else if (at == journalMirror.size() && record - mirrorFirst < kMirroredRecords) {
        // The mirror's whole room at once, as the undo ring's: no copy of
        // the records mirrored so far each time it would grow.
        if (journalMirror.size() + 512 > journalMirror.capacity())
            journalMirror.reserve(static_cast<size_t>(kMirroredRecords) * 512);
        journalMirror.insert(journalMirror.end(), data, data + 512);
    }
}

void FolderDisk::Reset() {
    CloseJournal();
    journalIndex.clear();
    extraSectors.clear();
    keepExtraSectors = 1;
    journalRecords = 0;
    journalWrittenOut = 0;
    unstoredSectors.runs.clear();
    unsyncedSectors.clear();
    unstoredFile.reset();
    targetFolders.clear();
    if (lockHeld) ReleaseLockFile(LockPath());
    lockHeld = 0;
    if (!tempFolder.empty()) delete_path_recursive(tempFolder);
    tempFolder.clear();
    image.reset();
    targets.clear();
    saveFolder.clear();
    gamePath.clear();
    layout = FatDiskLayout();
    fileTable.clear();
    hostsAtLayout.clear();
    layoutImageId = 0;
    layoutJournalPosition = 0;
    stateDiverged = 0;
    continuedSession = 0;
    folderReadOnly = 0;
    changesFolder.clear();
    report.Clear();
    lastError.clear();
}

void FolderDisk::RemoveLeftoverTemporaries() {
    // A write-back killed half-way leaves its temporaries beside their
    // destinations; the disk never shows them (their names are ignored).
    // Only this disk's own folders are swept, and only with the lock held.
    for (const WriteBackTarget& t : targets) RemoveWriteBackTemporaries(t.folder, 0);
    RemoveWriteBackTemporaries(ConflictsPath(), 0);
}

void FolderDisk::Refuse() {
    CloseJournal();
    journalIndex.clear();
    journalRecords = 0;
    journalWrittenOut = 0;
    const std::string changes = ChangesPath();
    DeleteFileUtf8(changes + ".refused");
    MoveFileReplace(changes, changes + ".refused");
    // What the set-aside journal lacks goes with it.
    unstoredFile.reset();
    unstoredSectors.runs.clear();
    unsyncedSectors.clear();
    const std::string unstored = UnstoredPath();
    DeleteFileUtf8(unstored + ".refused");
    if (PathExists(unstored)) MoveFileReplace(unstored, unstored + ".refused");
    DeleteFileUtf8(SessionPath());
    Log::Print("The changes in %s can't be used, they're kept as %s.refused", saveFolder.c_str(), changes.c_str());
}

bool FolderDisk::OpenJournal() {
    journal.reset(OpenFileStream(ChangesPath(), true));
    journalIndex.clear();
    journalRecords = 0;
    journalWrittenOut = 0;
    DropMirror(0);
    if (!journal) return false;
    const int64_t size = journal->Size();
    if (size <= 0) return true;
    const uint64_t records = static_cast<uint64_t>(size) / kRecordBytes;
    for (uint64_t n = 0; n < records; ++n) {
        uint8_t head[4];
        if (!ReadFully(*journal, static_cast<int64_t>(n * kRecordBytes), head, 4)) {
            CloseJournal();
            journalIndex.clear();
            return false;
        }
        const uint32_t sector = Get32(head);
        if (sector < layout.sectorCount) journalIndex[sector] = static_cast<uint32_t>(n);
    }
    journalRecords = static_cast<uint32_t>(records);
    // What an earlier session left was made durable by its flushes.
    journalWrittenOut = journalRecords;
    DropMirror(journalRecords);
    return true;
}

void FolderDisk::ReadSessionFile(uint64_t& imageId, uint64_t& journalPosition) {
    std::vector<uint8_t> bytes;
    imageId = journalPosition = 0;
    stateDiverged = 0;
    if (!ReadFileBytes(SessionPath(), 20, bytes) || bytes.size() != 20) return;
    stateDiverged = bytes[0] & 1;
    imageId = Get64(&bytes[4]);
    journalPosition = Get64(&bytes[12]);
}

bool FolderDisk::WriteSessionFile(uint64_t imageId, uint64_t journalPosition) {
    uint8_t bytes[20] = {};
    bytes[0] = stateDiverged ? 1 : 0;
    Put64(bytes + 4, imageId);
    Put64(bytes + 12, journalPosition);
    return WriteFileAtomic(SessionPath(), bytes, sizeof bytes);
}

// --- sectors ---

bool FolderDisk::ProduceSectors(const FatDiskLayout& from, uint32_t first, uint8_t* buffer, uint32_t count,
                                bool withJournal) {
    std::memset(buffer, 0, static_cast<size_t>(count) * 512);
    bool ok = true;
    const uint64_t end = static_cast<uint64_t>(first) + count;
    auto it = std::partition_point(from.extents.begin(), from.extents.end(), [first](const FatExtent& x) {
        return static_cast<uint64_t>(x.firstSector) + x.sectorCount <= first;
    });
    for (; it != from.extents.end() && it->firstSector < end; ++it) {
        const uint64_t lo = std::max<uint64_t>(first, it->firstSector);
        const uint64_t hi = std::min<uint64_t>(end, static_cast<uint64_t>(it->firstSector) + it->sectorCount);
        if (lo >= hi) continue;
        uint8_t* dst = buffer + (lo - first) * 512;
        const uint64_t src = (lo - it->firstSector) * 512 + it->dataOffset;
        if (it->entry < 0) {
            if (src + (hi - lo) * 512 <= from.sectorData.size())
                std::memcpy(dst, &from.sectorData[src], (hi - lo) * 512);
            else
                ok = false;
        } else if (image && static_cast<size_t>(it->entry) < image->entries.size()) {
            const uint32_t entry = static_cast<uint32_t>(it->entry);
            if (!image->ReadFileData(entry, src, dst, (hi - lo) * 512)) {
                // Sector by sector, so one unreadable part of a file fails
                // only the sectors the journal doesn't replace anyway.
                for (uint64_t s = lo; s < hi; ++s) {
                    if (withJournal && journal && journalIndex.count(static_cast<uint32_t>(s))) continue;
                    if (!image->ReadFileData(entry, src + (s - lo) * 512, buffer + (s - first) * 512, 512)) ok = false;
                }
            }
        }
    }
    if (!withJournal) return ok;
    // What the guest left past files' ends and in free space last time; the
    // journal's newer bytes win over it.
    for (auto x = extraSectors.lower_bound(first); x != extraSectors.end() && x->first < end; ++x) {
        const uint32_t tail = std::min<uint32_t>(x->second.tail, 512);
        if (x->second.offset + 512 <= layout.sectorData.size())
            std::memcpy(buffer + static_cast<size_t>(x->first - first) * 512 + tail,
                        &layout.sectorData[x->second.offset + tail], 512 - tail);
        else
            ok = false;
    }
    if (!journal) return ok;
    for (auto j = journalIndex.lower_bound(first); j != journalIndex.end() && j->first < end; ++j) {
        uint8_t* const to = buffer + static_cast<size_t>(j->first - first) * 512;
        if (const uint8_t* kept = Mirrored(j->second))
            std::memcpy(to, kept, 512);
        else if (!ReadFully(*journal, static_cast<int64_t>(j->second) * kRecordBytes + 4, to, 512))
            ok = false;
    }
    return ok;
}

bool FolderDisk::ReadSectors(uint32_t first, uint8_t* buffer, uint32_t count) {
    if (!image || static_cast<uint64_t>(first) + count > layout.sectorCount) return false;
    return ProduceSectors(layout, first, buffer, count, true);
}

bool FolderDisk::WriteSector(uint32_t sector, const uint8_t* data) {
    if (continuedSession) {
        DeleteFileUtf8(SessionPath());
        continuedSession = 0;
    }
    if (!JournalSector(sector, data)) {
        // The guest is told at once; the file that holds the sector is never
        // written back with what the journal has in its place.
        if (unstoredSectors.Add(sector)) SaveUnstored();
        return false;
    }
    if (!unstoredSectors.Empty() && unstoredSectors.Remove(sector)) SaveUnstored();
    unsyncedSectors.push_back(sector);
    return true;
}

uint32_t FolderDisk::WriteSectors(uint32_t first, const uint8_t* data, uint32_t count) {
    if (count < 2 || continuedSession || !unstoredSectors.Empty() || !JournalNewSectors(first, data, count)) {
        // One by one: the first sector the journal can't keep is found
        // and reported as a single write would report it.
        for (uint32_t i = 0; i < count; ++i)
            if (!WriteSector(first + i, data + static_cast<size_t>(i) * 512)) return i;
        return count;
    }
    for (uint32_t i = 0; i < count; ++i) unsyncedSectors.push_back(first + i);
    return count;
}

bool FolderDisk::JournalNewSectors(uint32_t first, const uint8_t* data, uint32_t count) {
    if (!journal || !journal->IsValid()) return false;
    const auto held = journalIndex.lower_bound(first);
    if (held != journalIndex.end() && static_cast<uint64_t>(held->first) < static_cast<uint64_t>(first) + count)
        return false;
    std::vector<uint8_t>& records = journalScratch;
    records.resize(static_cast<size_t>(count) * kRecordBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = &records[static_cast<size_t>(i) * kRecordBytes];
        Put32(record, first + i);
        std::memcpy(record + 4, data + static_cast<size_t>(i) * 512, 512);
    }
    const uint32_t r = journalRecords;
    // A failed write counts nothing: the sectors then go one at a time over
    // the same records, and the first that fails is the one reported.
    if (!journal->Seek(static_cast<int64_t>(r) * kRecordBytes) ||
        journal->Write(records.data(), static_cast<int64_t>(records.size())) != static_cast<int64_t>(records.size()))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        journalIndex[first + i] = r + i;
        KeepMirrored(r + i, data + static_cast<size_t>(i) * 512);
    }
    journalRecords += count;
    StartJournalWriteOut();
    return true;
}

// The session's flush makes the journal durable before the write-back reads
// it; a copy of many files leaves megabytes of it in the host's cache for
// that flush to write and wait for. Handed to the host as the guest writes,
// they are on their way while the guest runs (nothing waits here), and the
// flush has only the last of them left.
void FolderDisk::StartJournalWriteOut() {
    if (journalRecords - journalWrittenOut < kWriteOutRecords) return;
    journal->StartWriteOut(static_cast<int64_t>(journalWrittenOut) * kRecordBytes,
                           static_cast<int64_t>(journalRecords - journalWrittenOut) * kRecordBytes);
    journalWrittenOut = journalRecords;
}

bool FolderDisk::JournalSector(uint32_t sector, const uint8_t* data) {
    if (!journal) {
        journal.reset(CreateFileStream(ChangesPath()));
        journalIndex.clear();
        journalRecords = 0;
        journalWrittenOut = 0;
        DropMirror(0);
        if (!journal) return false;
    }
    auto it = journalIndex.find(sector);
    if (it == journalIndex.end()) {
        uint8_t record[kRecordBytes];
        Put32(record, sector);
        std::memcpy(record + 4, data, 512);
        const uint32_t r = journalRecords;
        if (!journal->IsValid() || !journal->Seek(static_cast<int64_t>(r) * kRecordBytes) ||
            journal->Write(record, kRecordBytes) != kRecordBytes) {
            mirrorOff = 1;
            return false;
        }
        journalIndex[sector] = r;
        ++journalRecords;
        KeepMirrored(r, data);
        StartJournalWriteOut();
        return true;
    }
    if (!journal->IsValid() || !journal->Seek(static_cast<int64_t>(it->second) * kRecordBytes + 4) ||
        journal->Write(data, 512) != 512) {
        mirrorOff = 1;
        return false;
    }
    KeepMirrored(it->second, data);
    return true;
}

bool FolderDisk::Flush() {
    if (!journal) return true;
    if (journal->Flush()) {
        unsyncedSectors.clear();
        return true;
    }
    // What the host could not make durable may be gone.
    bool changed = false;
    for (const uint32_t s : unsyncedSectors) changed = unstoredSectors.Add(s) || changed;
    unsyncedSectors.clear();
    if (changed) SaveUnstored();
    return false;
}

// --- the folders changes go to ---

namespace {

bool IdentityOf(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace

// "KRVF 1", then a line "<known> <device> <inode> <path>" per target.
void FolderDisk::RecordTargetFolders() {
    targetFolders.assign(targets.size(), FolderIdentity());
    std::string text = "KRVF 1\n";
    for (size_t t = 0; t < targets.size(); ++t) {
        FolderIdentity& f = targetFolders[t];
        f.path = targets[t].folder;
        f.known = IdentityOf(f.path, f.device, f.inode) ? 1 : 0;
        if (f.path.find('\n') != std::string::npos) f.known = 0;
        text += FormatString("%u %llu %llu ", f.known, static_cast<unsigned long long>(f.device),
                             static_cast<unsigned long long>(f.inode)) +
                (f.known ? f.path : std::string()) + "\n";
    }
    if (!WriteFileAtomic(FoldersPath(), text.data(), text.size()))
        Log::Print("ERROR [%s:%d] Unable to write %s", kModule, __LINE__, FoldersPath().c_str());
}

bool FolderDisk::ReadFolders(const std::string& path, std::vector<FolderIdentity>& out) {
    out.clear();
    std::string text;
    // Outside input: bounded, and each line parsed in full or left unknown.
    if (!ReadTextFile(path, 1 << 20, text, true) || text.rfind("KRVF 1\n", 0) != 0) return false;
    size_t at = 7;
    while (at < text.size() && out.size() < 256) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        FolderIdentity f;
        unsigned known = 0;
        unsigned long long device = 0, inode = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%u %llu %llu %n", &known, &device, &inode, &used) == 3 && known == 1 &&
            used > 0 && static_cast<size_t>(used) < line.size()) {
            f.known = 1;
            f.device = device;
            f.inode = inode;
            f.path = line.substr(static_cast<size_t>(used));
        }
        out.push_back(f);
    }
    return true;
}

bool FolderDisk::TargetsInPlace(WriteBackReport& out) const {
    for (size_t t = 0; t < targets.size() && t < targetFolders.size(); ++t) {
        const FolderIdentity& f = targetFolders[t];
        // A recovery at a new path found its folder by this identity already.
        if (!f.known || f.path != targets[t].folder || PathNamesFile(f.path.c_str(), f.device, f.inode)) continue;
        out.messages.push_back("The folder " + targets[t].folder +
                               " is no longer the one attached (it was moved or renamed): its changes stay in " +
                               ChangesPath() + " until the folder is attached again from where it is now");
        return false;
    }
    return true;
}

std::string FolderDisk::FindMovedChanges(const std::string& savesBase, const std::string& folder, size_t target) {
    uint64_t device = 0, inode = 0;
    std::vector<std::string> folders, files;
    if (!IdentityOf(folder, device, inode) || !ListDirectory(savesBase, folders, files)) return std::string();
    for (const std::string& name : folders) {
        const std::string candidate = JoinPath(savesBase, name);
        std::vector<FolderIdentity> recorded;
        if (IsLink(candidate) || !HasChanges(candidate) ||
            !ReadFolders(JoinPath(JoinPath(candidate, "Disk"), "Folders"), recorded) || recorded.size() <= target)
            continue;
        const FolderIdentity& f = recorded[target];
        if (f.known && f.device == device && f.inode == inode && f.path != folder &&
            !PathNamesFile(f.path.c_str(), device, inode) && !IsOpenElsewhere(candidate))
            return candidate;
    }
    return std::string();
}

// --- an overlay written into its folder ---

namespace {

bool CopyInto(const std::string& from, const std::string& to) {
    std::unique_ptr<FileStream> in(OpenFileStream(from, false));
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!in || !GetFileInfo(from, size, mtime)) return false;
    std::string temp;
    std::unique_ptr<FileStream> out(CreateUniqueTempStream(to.c_str(), temp));
    if (!out) return false;
    std::vector<uint8_t> chunk(1 << 20);
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        const int64_t n = in->Read(chunk.data(), static_cast<int64_t>(std::min<uint64_t>(chunk.size(), size - done)));
        ok = n > 0 && out->Write(chunk.data(), n) == n;
        done += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    ok = ok && out->Flush();
    out->Close();
    if (!ok || !ReplaceFile(temp.c_str(), to.c_str())) {
        DeleteFileUtf8(temp);
        return false;
    }
    SetFileTimeUtf8(to, mtime);
    return true;
}

// The entry of `folder` that `relative` names in any case, or its plain
// path when there is none yet.
std::string PlaceIn(const std::string& folder, const std::string& relative) {
    std::string found;
    return ResolvePathNoCase(folder, relative, found) ? found : JoinPath(folder, relative);
}

bool MergeFiles(const std::string& overlay, const std::string& folder, const std::string& relative, int depth,
                std::string& why) {
    std::vector<std::string> folders, files;
    const std::string at = relative.empty() ? overlay : JoinPath(overlay, relative);
    if (depth > 33 || !ListDirectory(at, folders, files)) {
        why = "Unable to read " + at;
        return false;
    }
    for (const std::string& name : files) {
        if ((relative.empty() && name == ".deleted") || IsWriteBackTemporary(name) || IsOwnTemporaryName(name))
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string target = PlaceIn(folder, rel);
        if (IsLink(JoinPath(at, name)) || !IsSafeRelativePath(folder, rel) || !MakeDirectories(ParentPath(target)) ||
            !CopyInto(JoinPath(at, name), target)) {
            why = "Unable to write " + target;
            return false;
        }
    }
    for (const std::string& name : folders) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (IsLink(JoinPath(at, name))) continue;
        if (!IsSafeRelativePath(folder, rel) || !MakeDirectories(PlaceIn(folder, rel))) {
            why = "Unable to make " + PlaceIn(folder, rel);
            return false;
        }
        if (!MergeFiles(overlay, folder, rel, depth + 1, why)) return false;
    }
    return true;
}

}  // namespace

bool FolderDisk::MergeOverlay(const std::string& overlay, const std::string& folder, std::string& why) {
    why.clear();
    if (!MergeFiles(overlay, folder, "", 0, why)) return false;
    std::vector<std::string> deleted;
    ReadDeletedList(overlay, deleted);
    // The list holds a folder's contents before the folder itself.
    for (const std::string& name : deleted) {
        std::string path;
        if (!IsSafeRelativePath(folder, name) || !ResolvePathNoCase(folder, name, path)) continue;
        const bool gone = IsDirectory(path) ? RemoveDirectoryUtf8(path) : DeleteFileUtf8(path);
        if (!gone && PathExists(path))
            Log::Print("%s stays: the guest deleted it while %s was read-only, but it can't be removed now",
                       path.c_str(), folder.c_str());
    }
    if (!delete_path_recursive(overlay.c_str())) {
        why = "Unable to remove " + overlay;
        return false;
    }
    return true;
}

// --- sectors the journal could not keep ---

namespace {

// "KRVU", version 1, run count, then (first, last) pairs. Written at its
// full size when a session starts, it is rewritten in place later, which
// a full disk still allows.
constexpr uint32_t kUnstoredBytes = 4096;
constexpr uint32_t kUnstoredRuns = (kUnstoredBytes - 12) / 8;

}  // namespace

void FolderDisk::ReserveUnstoredFile() {
    unstoredFile.reset(OpenFileStream(UnstoredPath(), true));
    if (!unstoredFile) unstoredFile.reset(CreateFileStream(UnstoredPath()));
    if (!unstoredFile)
        Log::Print("ERROR [%s:%d] Unable to make %s: after a crash the sectors the journal couldn't keep are unknown",
                   kModule, __LINE__, UnstoredPath().c_str());
    SaveUnstored();
}

void FolderDisk::SaveUnstored() {
    if (!unstoredFile) return;
    uint8_t bytes[kUnstoredBytes] = {};
    std::memcpy(bytes, "KRVU", 4);
    Put32(bytes + 4, 1);
    uint32_t n = 0;
    for (auto it = unstoredSectors.runs.begin(); it != unstoredSectors.runs.end(); ++it) {
        if (n == kUnstoredRuns) {
            // Too many runs to list: the last one grows to cover the rest,
            // which only ever counts more sectors as lost.
            Put32(bytes + 12 + 8 * (n - 1) + 4, unstoredSectors.runs.rbegin()->second);
            break;
        }
        Put32(bytes + 12 + 8 * n, it->first);
        Put32(bytes + 12 + 8 * n + 4, it->second);
        ++n;
    }
    Put32(bytes + 8, n);
    if (!unstoredFile->Seek(0) || unstoredFile->Write(bytes, kUnstoredBytes) != kUnstoredBytes)
        Log::Print("ERROR [%s:%d] Unable to write %s", kModule, __LINE__, UnstoredPath().c_str());
}

void FolderDisk::ReadUnstored() {
    unstoredSectors.runs.clear();
    std::vector<uint8_t> in;
    if (!ReadFileBytes(UnstoredPath(), kUnstoredBytes, in) || in.size() < 12) return;
    // Outside input: every run checked against the disk.
    const uint32_t n = std::memcmp(in.data(), "KRVU", 4) == 0 && Get32(&in[4]) == 1 ? Get32(&in[8]) : 0;
    for (uint32_t i = 0; i < n && i < kUnstoredRuns && 12 + 8 * (i + 1) <= in.size(); ++i) {
        const uint32_t first = Get32(&in[12 + 8 * i]);
        const uint32_t last = std::min(Get32(&in[12 + 8 * i + 4]), layout.sectorCount - 1);
        if (layout.sectorCount == 0 || first > last) continue;
        auto next = unstoredSectors.runs.upper_bound(first);
        if (next != unstoredSectors.runs.begin() && std::prev(next)->second + 1 >= first) {
            std::prev(next)->second = std::max(std::prev(next)->second, last);
        } else {
            unstoredSectors.runs[first] = last;
        }
    }
    if (!unstoredSectors.Empty())
        Log::Print("%s: the last session's guest wrote sectors its journal couldn't keep", saveFolder.c_str());
}

void FolderDisk::DropUnstoredFile() {
    unstoredFile.reset();
    DeleteFileUtf8(UnstoredPath());
}

FolderDisk::NotKept FolderDisk::FilesNotKept(const FatImage& volume, const std::vector<FatSectorRange>& ranges) const {
    NotKept out;
    out.files.assign(volume.volumeFiles.size(), 0);
    if (unstoredSectors.Empty()) return out;
    const FatGeometry& g = volume.geometry;
    const uint32_t ps = static_cast<uint32_t>(volume.partitionOffset / 512);
    const uint32_t fatStart = ps + volume.reservedSectors;
    const uint32_t dataStart = ps + g.firstDataSector;
    const uint32_t spc = std::max<uint32_t>(g.sectorsPerCluster, 1);
    // Clusters whose FAT entries lie in a lost FAT sector (256 a sector).
    SectorRuns staleClusters;
    auto clustersOf = [&](const FatSectorRange& r, uint32_t& first, uint32_t& last) {
        if (r.firstSector < dataStart) return false;
        first = (r.firstSector - dataStart) / spc + 2;
        last = (r.lastSector - dataStart) / spc + 2;
        return true;
    };
    for (const FatSectorRange& r : ranges) {
        if (!unstoredSectors.Overlaps(r.firstSector, r.lastSector)) continue;
        if (r.owner >= 0) {
            const FatVolumeFile& v = volume.volumeFiles[r.owner];
            if (v.isFolder)
                out.folders.push_back(UpperAscii(v.path));
            else
                out.files[r.owner] = 1;
        } else if (r.owner == -3) {
            out.all = true;
        } else if (r.owner == -2) {
            for (auto it = unstoredSectors.runs.lower_bound(0); it != unstoredSectors.runs.end(); ++it) {
                const uint32_t lo = std::max(it->first, r.firstSector), hi = std::min(it->second, r.lastSector);
                for (uint32_t s = lo; lo <= hi && s <= hi; ++s) {
                    if (s < fatStart || g.fatSectors == 0) {
                        out.all = true;
                        break;
                    }
                    const uint32_t k = (s - fatStart) % g.fatSectors;
                    for (uint32_t c = k * 256; c < k * 256 + 256; ++c) staleClusters.Add(c);
                }
            }
        }
    }
    for (const FatSectorRange& r : ranges) {
        uint32_t a = 0, b = 0;
        if (r.owner < 0 || staleClusters.Empty() || !clustersOf(r, a, b) || !staleClusters.Overlaps(a, b)) continue;
        if (volume.volumeFiles[r.owner].isFolder)
            out.folders.push_back(UpperAscii(volume.volumeFiles[r.owner].path));
        else
            out.files[r.owner] = 1;
    }
    for (size_t i = 0; i < volume.volumeFiles.size(); ++i)
        if (!volume.volumeFiles[i].isFolder && (out.all || out.Below(UpperAscii(volume.volumeFiles[i].path))))
            out.files[i] = 1;
    return out;
}

bool FolderDisk::NotKept::Below(const std::string& path) const {
    if (all) return true;
    for (const std::string& f : folders)
        if (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '\\') return true;
    return false;
}

int64_t FolderDiskFile::Read(void* buffer, int64_t length) {
    const int64_t size = Size();
    if (position_ < 0 || position_ >= size) return 0;
    const int64_t m = std::min(length, size - position_);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    uint8_t scratch[512];
    while (done < m) {
        const int64_t q = position_ + done;
        const int64_t remaining = m - done;
        if (q % 512 != 0 || remaining < 512) {
            if (!disk_.ProduceSectors(layout_, static_cast<uint32_t>(q / 512), scratch, 1, withJournal_)) return -1;
            const int64_t n = std::min<int64_t>(512 - q % 512, remaining);
            std::memcpy(out + done, scratch + q % 512, static_cast<size_t>(n));
            done += n;
        } else {
            const uint32_t sectors = static_cast<uint32_t>(std::min<int64_t>(remaining / 512, 256));
            if (!disk_.ProduceSectors(layout_, static_cast<uint32_t>(q / 512), out + done, sectors, withJournal_))
                return -1;
            done += static_cast<int64_t>(sectors) * 512;
        }
    }
    position_ += m;
    return m;
}

// --- file table and Layout ---

void FolderDisk::BuildFileTable() {
    fileTable.clear();
    if (!image) return;
    DiskFileRecord root;
    root.entryIndex = 0;
    root.isFolder = 1;
    root.origin = image->entries[0].origin;
    fileTable[""] = root;
    std::vector<FatPathRecord> paths;
    image->ListPaths(0, "", "", paths);
    for (const FatPathRecord& p : paths) {
        const FatEntry& e = image->entries[p.entry];
        DiskFileRecord r;
        r.entryIndex = static_cast<int32_t>(p.entry);
        r.isFolder = e.isFolder ? 1 : 0;
        r.size = static_cast<uint32_t>(e.size);
        r.date = e.date;
        r.time = e.time;
        r.firstCluster = e.firstCluster;
        r.origin = e.origin;
        if (p.entry != image->gameFolder) r.hostPath = r.childPrefix = p.hostPath;
        fileTable[UpperAscii(p.dosPath)] = r;
    }
}

bool FolderDisk::PlaceNewEntry(const std::string& dosPath, const std::map<std::string, DiskFileRecord>& table,
                               DiskFileRecord& out) const {
    const size_t slash = dosPath.rfind('\\');
    const std::string parent = slash == std::string::npos ? std::string() : dosPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? dosPath : dosPath.substr(slash + 1);
    auto it = table.find(UpperAscii(parent));
    if (it == table.end()) return false;
    out = DiskFileRecord();
    out.entryIndex = -1;
    out.origin = it->second.origin;
    const std::string hostName = EscapeGuestName(name);
    out.hostPath = it->second.childPrefix.empty() ? hostName : it->second.childPrefix + "/" + hostName;
    out.childPrefix = out.hostPath;
    if (parent.empty()) {
        for (size_t t = 0; t < targets.size(); ++t)
            for (const std::string& n : targets[t].rootNames)
                if (n == name) out.origin = static_cast<uint8_t>(t);
    }
    return out.origin < targets.size();
}

namespace {

// A volume's sector ranges in list order, each with its byte offset in its
// owner's data (a volume lists an owner's runs together).
struct OwnerRun {
    uint32_t first, count;
    int32_t owner;
    uint64_t offset;
};

std::vector<OwnerRun> RunsWithOffsets(const std::vector<FatSectorRange>& ranges) {
    std::vector<OwnerRun> list;
    int32_t owner = -100;
    uint64_t offset = 0;
    for (const FatSectorRange& r : ranges) {
        if (r.owner != owner) {
            owner = r.owner;
            offset = 0;
        }
        const uint32_t count = r.lastSector - r.firstSector + 1;
        list.push_back({r.firstSector, count, r.owner, offset});
        offset += static_cast<uint64_t>(count) * 512;
    }
    return list;
}

}  // namespace

bool FolderDisk::FindExtraSectors(const FatImage& volume, const std::vector<FatSectorRange>& ranges, bool keep,
                                  std::vector<FatSectorRange>& runs) {
    runs.clear();
    std::vector<OwnerRun> list = RunsWithOffsets(ranges);
    std::sort(list.begin(), list.end(), [](const OwnerRun& a, const OwnerRun& b) { return a.first < b.first; });
    std::vector<uint32_t> candidates;
    for (const auto& j : journalIndex) candidates.push_back(j.first);
    if (keep)
        for (const auto& x : extraSectors) candidates.push_back(x.first);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    bool ok = true;
    size_t at = 0;
    uint8_t sector[512];
    for (const uint32_t c : candidates) {
        while (at < list.size() && static_cast<uint64_t>(list[at].first) + list[at].count <= c) ++at;
        uint32_t from = 0;
        if (at < list.size() && list[at].first <= c) {
            const OwnerRun& run = list[at];
            if (run.owner < 0 || static_cast<size_t>(run.owner) >= volume.volumeFiles.size() ||
                volume.volumeFiles[run.owner].isFolder)
                continue;
            const uint64_t d = static_cast<uint64_t>(c - run.first) * 512 + run.offset;
            const uint64_t size = volume.volumeFiles[run.owner].size;
            if (size >= d + 512) continue;
            from = size > d ? static_cast<uint32_t>(size - d) : 0;
        }
        if (!ProduceSectors(layout, c, sector, 1, true)) ok = false;
        bool nonZero = false;
        for (uint32_t i = from; i < 512 && !nonZero; ++i) nonZero = sector[i] != 0;
        if (!nonZero) continue;
        if (!runs.empty() && runs.back().lastSector + 1 == c)
            runs.back().lastSector = c;
        else
            runs.push_back({c, c, -1});
    }
    return ok;
}

bool FolderDisk::WriteLayout(FatImage& volume, uint64_t imageId, uint64_t journalPosition) {
    std::vector<FatSectorRange> ranges;
    volume.ListExtents(ranges, true);
    std::vector<FatSectorRange> extras;
    if (imageId != 0) {
        const bool keep = keepExtraSectors || (imageId == layoutImageId && journalPosition == layoutJournalPosition);
        FindExtraSectors(volume, ranges, keep, extras);
    }
    std::vector<uint8_t> raw;
    auto append = [&](uint32_t first, uint32_t count) {
        const size_t at = raw.size();
        raw.resize(at + 8 + static_cast<size_t>(count) * 512);
        Put32(&raw[at], first);
        Put32(&raw[at + 4], count);
        return count == 0 || ProduceSectors(layout, first, &raw[at + 8], count, true);
    };
    for (const FatSectorRange& r : ranges) {
        if (r.owner >= 0 && !volume.volumeFiles[r.owner].isFolder) continue;
        if (!append(r.firstSector, r.lastSector - r.firstSector + 1)) return false;
    }
    if (!extras.empty()) {
        append(0, 0);
        // A sector that can't be produced in full still keeps what it gave.
        for (const FatSectorRange& r : extras) append(r.firstSector, r.lastSector - r.firstSector + 1);
    }
    uLongf packed = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> file(kLayoutHeader + packed);
    if (compress2(&file[kLayoutHeader], &packed, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
    std::memcpy(&file[0], "KRVL", 4);
    Put32(&file[4], 2);
    Put32(&file[8], layout.sectorCount);
    Put32(&file[12], static_cast<uint32_t>(raw.size()));
    Put32(&file[16], static_cast<uint32_t>(packed));
    Put64(&file[20], imageId);
    Put64(&file[28], journalPosition);
    file.resize(kLayoutHeader + packed);
    return WriteFileAtomic(LayoutPath(), file.data(), file.size());
}

bool FolderDisk::ReadLayout(bool strict) {
    const std::string path = LayoutPath();
    uint64_t fileSize = 0;
    int64_t mtime = 0;
    if (!GetFileInfo(path, fileSize, mtime) || fileSize < kLayoutHeader) return false;
    std::vector<uint8_t> head;
    {
        std::unique_ptr<FileStream> in(OpenFileStream(path, false));
        head.resize(kLayoutHeader);
        if (!in || !ReadFully(*in, 0, head.data(), kLayoutHeader)) return false;
    }
    if (std::memcmp(head.data(), "KRVL", 4) != 0 || Get32(&head[4]) != 2) return false;
    const uint32_t sectors = Get32(&head[8]);
    const uint64_t rawSize = Get32(&head[12]);
    const uint64_t packedSize = Get32(&head[16]);
    // Outside input: sizes are bounded by what a disk of this many sectors
    // can hold (every sector at most once in each of the two sections, with
    // its record header) before
    // anything is read or inflated.
    const uint64_t rawLimit = static_cast<uint64_t>(sectors) * 1040 + 16;
    if (sectors == 0 || rawSize > rawLimit || packedSize > fileSize - kLayoutHeader ||
        fileSize > compressBound(static_cast<uLong>(std::min<uint64_t>(rawLimit, 0xFFFFFFFFu))) + kLayoutHeader + 4096)
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, fileSize, bytes) || bytes.size() < kLayoutHeader + packedSize) return false;
    std::vector<uint8_t> raw(rawSize);
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return false;
    z.next_in = &bytes[kLayoutHeader];
    z.avail_in = static_cast<uInt>(packedSize);
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(rawSize);
    const int rc = inflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != rawSize) return false;

    FatDiskLayout stored;
    stored.sectorCount = sectors;
    std::map<uint32_t, ExtraSector> extras;
    bool secondSection = false;
    size_t at = 0;
    while (raw.size() - at >= 8) {
        const uint32_t first = Get32(&raw[at]);
        const uint32_t count = Get32(&raw[at + 4]);
        at += 8;
        if (static_cast<uint64_t>(count) * 512 > raw.size() - at || static_cast<uint64_t>(first) + count > sectors)
            return false;
        if (count == 0) secondSection = true;
        const uint64_t offset = stored.sectorData.size();
        if (secondSection) {
            for (uint32_t i = 0; i < count; ++i) extras[first + i] = ExtraSector{offset + i * 512ull, 0};
        } else {
            FatExtent x;
            x.firstSector = first;
            x.sectorCount = count;
            x.entry = -1;
            x.dataOffset = offset;
            stored.extents.push_back(x);
        }
        stored.sectorData.insert(stored.sectorData.end(), raw.begin() + at, raw.begin() + at + count * 512ull);
        at += count * 512ull;
    }
    std::sort(stored.extents.begin(), stored.extents.end(), CompareExtentStart);
    for (size_t i = 1; i < stored.extents.size(); ++i)
        if (stored.extents[i - 1].firstSector + stored.extents[i - 1].sectorCount > stored.extents[i].firstSector)
            return false;

    FolderDiskFile view(*this, stored, false);
    FatImage volume;
    if (!volume.ReadVolume(&view)) return false;
    if (strict && volume.volumeFiles.size() + 1 != fileTable.size()) return false;
    std::map<std::string, DiskFileRecord> table = fileTable;
    std::vector<int> keptFiles(volume.volumeFiles.size(), 0);
    for (size_t i = 0; i < volume.volumeFiles.size(); ++i) {
        const FatVolumeFile& v = volume.volumeFiles[i];
        const std::string key = UpperAscii(v.path);
        auto it = table.find(key);
        const bool match = it != table.end() && it->second.isFolder == (v.isFolder ? 1 : 0) &&
                           (v.isFolder || it->second.size == v.size);
        if (!match) {
            if (strict) return false;
            DiskFileRecord r;
            if (!PlaceNewEntry(v.path, table, r)) continue;
            it = table.insert_or_assign(key, r).first;
        }
        it->second.isFolder = v.isFolder ? 1 : 0;
        it->second.size = v.size;
        it->second.date = v.date;
        it->second.time = v.time;
        it->second.firstCluster = v.firstCluster;
        keptFiles[i] = 1;
    }
    std::vector<FatSectorRange> ranges;
    volume.ListExtents(ranges, true);
    for (const OwnerRun& run : RunsWithOffsets(ranges)) {
        const FatSectorRange r{run.first, run.first + run.count - 1, run.owner};
        const uint64_t offset = run.offset;
        if (r.owner >= 0 && keptFiles[r.owner] && !volume.volumeFiles[r.owner].isFolder) {
            auto it = table.find(UpperAscii(volume.volumeFiles[r.owner].path));
            if (it != table.end() && it->second.entryIndex > 0) {
                FatExtent x;
                x.firstSector = r.firstSector;
                x.sectorCount = r.lastSector - r.firstSector + 1;
                x.entry = it->second.entryIndex;
                x.dataOffset = offset;
                stored.extents.push_back(x);
                // The sector holding the file's end takes its first bytes
                // from the file and the rest from the Layout.
                const uint64_t size = volume.volumeFiles[r.owner].size;
                if (size > offset) {
                    const uint64_t endSector = r.firstSector + (size - offset) / 512;
                    auto e = extras.find(static_cast<uint32_t>(std::min<uint64_t>(endSector, 0xFFFFFFFFu)));
                    if (endSector <= r.lastSector && e != extras.end()) e->second.tail = size % 512;
                }
            }
        }
    }
    std::sort(stored.extents.begin(), stored.extents.end(), CompareExtentStart);
    layout = std::move(stored);
    extraSectors = std::move(extras);
    fileTable = std::move(table);
    layoutImageId = Get64(&head[20]);
    layoutJournalPosition = Get64(&head[28]);
    return true;
}

// --- the host files at layout ---

namespace {

constexpr uint32_t kHostsVersion = 1;
constexpr uint64_t kHostsMaxBytes = 64ull << 20;
constexpr uint32_t kHostsMaxPath = 4096;

}  // namespace

// "KRVH", version, record count, then per file: path length, path, size,
// time, device, inode (32 and 64 bits, little-endian).
bool FolderDisk::WriteHosts() {
    hostsAtLayout.clear();
    std::vector<uint8_t> out(12);
    std::memcpy(&out[0], "KRVH", 4);
    Put32(&out[4], kHostsVersion);
    uint32_t count = 0;
    for (const auto& [key, r] : fileTable) {
        if (r.isFolder || r.entryIndex <= 0 || r.origin >= targets.size() || !image) continue;
        const FatEntry& e = image->entries[static_cast<uint32_t>(r.entryIndex)];
        // Only the files that write-back replaces: a ZIP's unpacked copy is
        // made anew each launch and nobody edits it.
        if (e.hostPath.empty() || e.hostPath != JoinPath(targets[r.origin].folder, r.hostPath)) continue;
        if (e.hostPath.size() > kHostsMaxPath) continue;
        const HostFileStamp id = image->HostIdentity(static_cast<uint32_t>(r.entryIndex));
        hostsAtLayout[e.hostPath] = id;
        const size_t at = out.size();
        out.resize(at + 4 + e.hostPath.size() + 32);
        Put32(&out[at], static_cast<uint32_t>(e.hostPath.size()));
        std::memcpy(&out[at + 4], e.hostPath.data(), e.hostPath.size());
        uint8_t* p = &out[at + 4 + e.hostPath.size()];
        Put64(p, id.size);
        Put64(p + 8, static_cast<uint64_t>(id.mtime));
        Put64(p + 16, id.device);
        Put64(p + 24, id.inode);
        ++count;
    }
    Put32(&out[8], count);
    return WriteFileAtomic(HostsPath(), out.data(), out.size());
}

void FolderDisk::ReadHosts() {
    hostsAtLayout.clear();
    const std::string path = HostsPath();
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!GetFileInfo(path, size, mtime)) return;
    std::vector<uint8_t> in;
    // Outside input: bounded before it is read, every length checked.
    std::map<std::string, HostFileStamp> read;
    bool ok = size >= 12 && size <= kHostsMaxBytes && ReadFileBytes(path, size, in) && in.size() == size &&
              std::memcmp(in.data(), "KRVH", 4) == 0 && Get32(&in[4]) == kHostsVersion;
    const uint32_t count = ok ? Get32(&in[8]) : 0;
    size_t at = 12;
    for (uint32_t i = 0; ok && i < count; ++i) {
        ok = in.size() - at >= 4;
        const uint32_t length = ok ? Get32(&in[at]) : 0;
        ok = ok && length > 0 && length <= kHostsMaxPath && in.size() - at - 4 >= static_cast<uint64_t>(length) + 32;
        if (!ok) break;
        const std::string host(reinterpret_cast<const char*>(&in[at + 4]), length);
        const uint8_t* p = &in[at + 4 + length];
        HostFileStamp id;
        id.size = Get64(p);
        id.mtime = static_cast<int64_t>(Get64(p + 8));
        id.device = Get64(p + 16);
        id.inode = Get64(p + 24);
        read[host] = id;
        at += 4 + length + 32;
    }
    if (!ok || at != in.size()) {
        Log::Print("ERROR [%s:%d] %s can't be read; each file is compared with the folder as it is now", kModule,
                   __LINE__, path.c_str());
        return;
    }
    hostsAtLayout = std::move(read);
}

bool FolderDisk::KeepHosts() {
    if (WriteHosts()) return true;
    // A stale file would judge the next recovery by another session's files.
    DeleteFileUtf8(HostsPath());
    Log::Print("ERROR [%s:%d] Unable to write %s; a crashed session's write-back compares with the folder as it is",
               kModule, __LINE__, HostsPath().c_str());
    return true;
}

bool FolderDisk::HostEdited(const DiskFileRecord& r) const {
    if (r.entryIndex > 0 && image) {
        const uint32_t entry = static_cast<uint32_t>(r.entryIndex);
        auto it = hostsAtLayout.find(image->entries[entry].hostPath);
        return it != hostsAtLayout.end() ? image->HostFileChangedFrom(entry, it->second)
                                         : image->HostFileChanged(entry);
    }
    // A crashed session's records come from its layout file and name no entry
    // of the tree built now: the host file is judged by its path against what
    // was recorded of it when that session's disk was laid out.
    if (r.isFolder || r.origin >= targets.size()) return false;
    auto it = hostsAtLayout.find(JoinPath(targets[r.origin].folder, r.hostPath));
    return it != hostsAtLayout.end() && FatImage::HostPathChangedFrom(it->first, it->second);
}

// --- sessions ---

FolderDisk* FolderDisk::OpenGameDisk(const std::string& path, const std::string& savesBase,
                                     const std::string& unpackBase, std::string& error, bool keepFolder) {
    error.clear();
    const std::string p = StripTrailingSeparators(path);
    const bool zip = p.size() >= 4 && EndsWithNoCase(p, ".zip");
    // Keyed on the canonical path: every spelling of the folder finds the
    // same save folder, and so the same lock.
    const std::string key = CanonicalHostPath(p);
    const std::string name = StripSuffixNoCase(FileNameOf(key), ".zip");
    const std::string saveFolder =
        AdoptSaveFolder(MakeSaveFolderPath(savesBase, StripSuffixNoCase(FileNameOf(p), ".zip"), HashOf(p)),
                        MakeSaveFolderPath(savesBase, name, HashOf(key)));
    // Checked before anything is unpacked: a second open of a disk in use
    // would otherwise empty the folder the first one reads.
    const std::string lock = JoinPath(JoinPath(saveFolder, "Disk"), "Lock");
    const uint64_t owner = LockFileOwner(lock.c_str());
    if (IsLockFileHeld(lock) || owner == static_cast<uint64_t>(::getpid())) {
        error = FormatString("This disk is open in another Korvane (process %llu): %s",
                             static_cast<unsigned long long>(owner), lock.c_str());
        Log::Print("%s", error.c_str());
        return nullptr;
    }
    std::string source = p;
    std::string unpacked;
    if (zip) {
        // The ZIP's contents are unpacked for this session; whatever the
        // guest changes goes to the save folder's Saves overlay.
        unpacked = JoinPath(unpackBase, SanitizeFileName(name, "Disk") + "." + HashOf(key));
        delete_path_recursive(unpacked);
        ZipArchive archive;
        if (!MakeDirectories(unpacked) || !archive.Open(p) || !archive.ExtractAll(unpacked)) {
            delete_path_recursive(unpacked);
            error = "Unable to unpack " + p;
            Log::Print("ERROR [%s:%d] %s", kModule, __LINE__, error.c_str());
            return nullptr;
        }
        source = unpacked;
    } else if (!IsDirectory(p)) {
        error = "Unable to read " + p;
        return nullptr;
    }
    std::string overlay;
    std::vector<WriteBackTarget> targets(1);
    const std::string saves = JoinPath(saveFolder, "Saves");
    const bool writable = !zip && !keepFolder && IsFolderWritable(p);
    bool intoFolder = writable;
    std::string notMerged;
    if (writable && IsDirectory(saves) && !IsLink(saves)) {
        // Saves kept while the folder couldn't be written go into it now;
        // until they can, they stay laid over it and take the changes.
        std::string why;
        if (FolderDisk::MergeOverlay(saves, p, why)) {
            Log::Print("The saves kept in %s while %s was read-only are written into it", saves.c_str(), p.c_str());
        } else {
            intoFolder = false;
            notMerged = "The saves kept in " + saves + " while " + p + " was read-only can't be written into it (" +
                        why + "): they stay there, laid over the folder";
            Log::Print("%s", notMerged.c_str());
        }
    }
    if (intoFolder) {
        targets[0].folder = p;
    } else {
        overlay = saves;
        targets[0].folder = overlay;
        targets[0].recordsDeletions = 1;
    }
    auto makeImage = [&]() -> FatImage* {
        std::unique_ptr<FatImage> img(new FatImage());
        if (!img->BuildFromFolder(source)) return nullptr;
        if (!overlay.empty() && IsDirectory(overlay) && !img->AddHostFolder(overlay, false, 0)) return nullptr;
        img->SetVolumeLabel(name);
        img->bootTemplate = nullptr;
        img->FinishTree();
        return img.release();
    };
    std::unique_ptr<FolderDisk> disk(new FolderDisk());
    bool ok = true;
    const bool toUserFolder = targets[0].folder == p;
    std::vector<FolderIdentity> recorded;
    uint64_t device = 0, inode = 0;
    if (toUserFolder && HasChanges(saveFolder) &&
        ReadFolders(JoinPath(JoinPath(saveFolder, "Disk"), "Folders"), recorded) && !recorded.empty() &&
        recorded[0].known && recorded[0].path == p && IdentityOf(p, device, inode) &&
        (recorded[0].device != device || recorded[0].inode != inode)) {
        // Kept changes of a folder that was moved away, while another took
        // its path: they wait, set aside, for that folder's next attach.
        const std::string aside =
            saveFolder + FormatString(".moved-%llx", static_cast<unsigned long long>(recorded[0].inode));
        if (!MoveFileNoReplace(saveFolder.c_str(), aside.c_str())) {
            error = "The changes kept in " + saveFolder + " belong to another folder that was at " + p +
                    "; attach that folder from where it is now first";
            Log::Print("%s", error.c_str());
            return nullptr;
        }
        Log::Print("The changes kept in %s belong to the folder that was at %s before it moved: kept as %s",
                   saveFolder.c_str(), p.c_str(), aside.c_str());
    }
    if (toUserFolder && !HasChanges(saveFolder)) {
        const std::string moved = FindMovedChanges(savesBase, p);
        if (!moved.empty()) {
            Log::Print("%s kept the changes of %s from before it moved: writing them back", moved.c_str(), p.c_str());
            FatImage* img = makeImage();
            ok = img != nullptr && disk->Recover(img, targets, moved);
        }
    }
    if (ok && HasChanges(saveFolder)) {
        FatImage* img = makeImage();
        ok = img != nullptr && disk->Recover(img, targets, saveFolder);
    }
    if (ok) {
        FatImage* img = makeImage();
        ok = img != nullptr && disk->Build(img, targets, saveFolder, 64ull << 20, p);
    }
    if (!ok) {
        error = !disk->lastError.empty() ? disk->lastError : "Unable to read " + p;
        if (!unpacked.empty()) delete_path_recursive(unpacked);
        return nullptr;
    }
    disk->tempFolder = unpacked;
    disk->folderReadOnly = !zip && !writable ? 1 : 0;
    disk->changesFolder = targets[0].folder;
    if (!notMerged.empty()) disk->report.messages.push_back(notMerged);
    return disk.release();
}

bool FolderDisk::Build(FatImage* img, const std::vector<WriteBackTarget>& t, const std::string& folder,
                       uint64_t freeBytes, const std::string& game) {
    WriteBackReport kept;
    kept.Assign(report);
    Reset();
    report.Assign(kept);
    report.source = game;
    image.reset(img);
    targets = t;
    saveFolder = folder;
    gamePath = game;
    const std::string diskFolder = JoinPath(saveFolder, "Disk");
    if (!MakeDirectories(diskFolder)) return SetError(FormatString("Unable to make the folder %s", diskFolder.c_str()));
    if (!TakeLock()) return SetError(FormatString("This disk is open in another Korvane: %s", LockPath().c_str()));
    RemoveLeftoverTemporaries();
    BuildFileTable();
    const bool ok = ReadLayout(true);
    if (HasChanges(saveFolder)) {
        if (ok && OpenJournal()) {
            uint64_t id = 0, position = 0;
            ReadSessionFile(id, position);
            stateDiverged = 0;
            layoutImageId = id;
            layoutJournalPosition = position;
            continuedSession = 1;
            ReadHosts();
            ReadUnstored();
            ReserveUnstoredFile();
            // The folders as the kept changes knew them.
            if (!ReadFolders(FoldersPath(), targetFolders)) RecordTargetFolders();
            report.kept = 1;
            Log::Print("The last session's disk of %s is used as it was left", gamePath.c_str());
            return true;
        }
        Refuse();
    }
    DeleteFileUtf8(SessionPath());
    ReserveUnstoredFile();
    RecordTargetFolders();
    if (ok) return KeepHosts();

    uint64_t h = freeBytes / 516096 + 1;
    for (int tries = 0; tries < 16; ++tries) {
        if (h > 1024) {
            h = std::max<uint64_t>(h, 1088);
            if (h > 2048) {
                if (h < 2112) h = 2112;
                if (h > 4096) break;
            }
        }
        FatGeometry g;
        if (ChooseDiskGeometry(*image, static_cast<uint32_t>(h * 1008), g)) {
            const uint64_t clusterBytes = g.sectorsPerCluster * 512ull;
            const uint64_t need = image->SubtreeClusters(0, static_cast<uint32_t>(clusterBytes)) +
                                  (freeBytes + clusterBytes - 1) / clusterBytes;
            const uint64_t have = g.clusterCount;
            if (have >= need) {
                if (!image->Layout(h * 1008 * 512, layout))
                    return SetError(FormatString("Unable to lay out the disk of %s", gamePath.c_str()));
                BuildFileTable();
                layoutImageId = layoutJournalPosition = 0;
                FolderDiskFile view(*this, layout, false);
                FatImage volume;
                if (!volume.ReadVolume(&view) || !WriteLayout(volume, 0, 0))
                    return SetError(FormatString("Unable to write %s", LayoutPath().c_str()));
                return KeepHosts();
            }
            h += (need - have) * g.sectorsPerCluster / 1008;
        }
        h += 1;
    }
    return SetError(FormatString("The files don't fit in a FAT16 disk of 2015 MB: %s", gamePath.c_str()));
}

bool FolderDisk::Recover(FatImage* img, const std::vector<WriteBackTarget>& t, const std::string& folder) {
    Reset();
    image.reset(img);
    targets = t;
    saveFolder = folder;
    if (!TakeLock()) {
        SetError(FormatString("This disk is open in another Korvane: %s", LockPath().c_str()));
        const std::string error = lastError;
        Reset();
        lastError = error;
        return false;
    }
    RemoveLeftoverTemporaries();
    Log::Print("The last session of %s wasn't written back, trying now", saveFolder.c_str());
    uint64_t id = 0, position = 0;
    ReadSessionFile(id, position);
    BuildFileTable();
    ReadHosts();
    WriteBackReport local;
    bool ok = false;
    if (ReadLayout(false) && OpenJournal()) {
        ReadUnstored();
        ReadFolders(FoldersPath(), targetFolders);
        ok = WriteBack(id, position, local);
    } else {
        local.refused = 1;
        local.messages.push_back("The last session's layout can't be read: " + LayoutPath());
    }
    CloseJournal();
    if (local.refused && stateDiverged) {
        Refuse();
    } else if (ok) {
        DeleteFileUtf8(ChangesPath());
        DeleteFileUtf8(SessionPath());
        DropUnstoredFile();
    } else if (!local.refused) {
        SetError(FormatString("The last session's changes can't all be written back: %s",
                              local.messages.empty() ? ChangesPath().c_str() : local.messages.back().c_str()));
    }
    const std::string error = lastError;
    Reset();
    lastError = error;
    report.Assign(local);
    return ok || local.refused;
}

void FolderDisk::NoteUnstored(WriteBackReport& out) const {
    out.sectorsNotKept = 0;
    for (const auto& run : unstoredSectors.runs) out.sectorsNotKept += run.second - run.first + 1;
    if (out.sectorsNotKept > 0 && out.filesNotKept == 0) {
        // Lost where no file the host writes lies (a directory entry DOS
        // never got to store, clusters it was filling): nothing of the
        // host's is touched, but what the guest saved there is gone.
        out.messages.push_back(
            FormatString("%u sectors the guest wrote couldn't be kept; no file written back holds "
                         "them, but what the guest saved in them is lost",
                         out.sectorsNotKept));
    }
}

bool FolderDisk::EndSession(uint64_t imageId, uint64_t journalPosition, WriteBackReport& out) {
    out.Clear();
    if (!image) return true;
    bool ok = true;
    bool pending = false;
    if (journal && !journalIndex.empty()) {
        ok = WriteBack(imageId, journalPosition, out);
        pending = true;
    } else if (stateDiverged) {
        ok = WriteBack(imageId, journalPosition, out);
    } else if (!(imageId == layoutImageId && journalPosition == layoutJournalPosition)) {
        FolderDiskFile view(*this, layout, false);
        FatImage volume;
        if (volume.ReadVolume(&view)) {
            ok = WriteLayout(volume, imageId, journalPosition);
            out.writtenBack = ok ? 1 : 0;
        }
        NoteUnstored(out);
    } else {
        out.writtenBack = 1;
        NoteUnstored(out);
    }
    CloseJournal();
    out.source = gamePath;
    if (out.refused && stateDiverged) {
        Refuse();
        out.keptIn = ChangesPath() + ".refused";
    } else if (ok) {
        DeleteFileUtf8(ChangesPath());
        DeleteFileUtf8(SessionPath());
        DropUnstoredFile();
    } else if (pending) {
        out.kept = 1;
        out.keptIn = ChangesPath();
        WriteSessionFile(imageId, journalPosition);
        Log::Print("The changes of %s stay in %s, the next launch tries again: %s", gamePath.c_str(),
                   ChangesPath().c_str(), out.messages.empty() ? "" : out.messages.back().c_str());
    }
    Reset();
    return ok;
}

// --- write-back ---

namespace {

// Waits until the data of the file at `path` is on the disk.
bool SyncFileData(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// One open file on each file system the write-back's files go to, opened
// before any of its files was written: a sync of the whole file system
// through it makes all their data durable with one wait, and answers an
// error if the host failed to write any data there since it was opened.
struct FileSystemSyncs {
    std::vector<uint64_t> devices;
    std::vector<int> fds;
    ~FileSystemSyncs() {
        for (const int fd : fds) ::close(fd);
    }
    void Note(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            failed = true;
            return;
        }
        const uint64_t device = static_cast<uint64_t>(st.st_dev);
        if (std::find(devices.begin(), devices.end(), device) != devices.end()) return;
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept < 0) {
            failed = true;
            return;
        }
        devices.push_back(device);
        fds.push_back(kept);
    }
    // Whether every file noted is on the disk.
    bool Sync() const {
        if (failed) return false;
        for (const int fd : fds)
            if (::syncfs(fd) != 0) return false;
        return true;
    }
    bool failed = false;
};

struct WriteJob {
    size_t file = 0;
    DiskFileRecord record;
    std::string destination;
    std::string temp;
    bool conflict = false;  // goes to Conflicts, not to its target
    // Its data, read off the volume, until its temporary file holds it.
    std::string data;
    bool queued = false;   // data read, its temporary file still to write
    bool written = false;  // its temporary file, then its target, holds the data
    uint16_t date = 0, time = 0;
    // Where its failure's message goes among the others: each message
    // stays where the volume's order of files puts it.
    size_t message_at = 0;
};

// The data read off the volume before the files queued so far are written:
// a bound on the memory they take.
constexpr size_t kQueuedWriteBytes = 32u << 20;
// A file above this size is written on its own as it is read, so that the
// write-back never holds one file whole in memory.
constexpr uint32_t kQueuedFileBytes = 4u << 20;
constexpr unsigned kMaxWriteThreads = 4;

// Writes a queued job's data to a new temporary file beside its target and
// has the host start writing it out (it is waited for once every file is
// written). Touches nothing but the job: the jobs of one queue are written
// side by side, the host's file system work for each file being most of a
// write-back's time.
void WriteQueuedJob(WriteJob& job) {
    const std::string mark = job.destination + ".korvane-write-back";
    const int fd = CreateUniqueTempFile(mark.c_str(), job.temp);
    FileStream tmp;
    const int64_t size = static_cast<int64_t>(job.data.size());
    job.written = fd >= 0 && tmp.Adopt(fd) && (size == 0 || tmp.Write(job.data.data(), size) == size);
    if (job.written) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    tmp.Close();
    std::string().swap(job.data);
}

// Runs `each` on the jobs listed (indices into jobs), up to kMaxWriteThreads
// at once, a folder at a time in turn: the host makes or renames one file at
// a time in a folder, files in different folders side by side. `each`
// touches nothing but its job.
void SideBySide(std::vector<WriteJob>& jobs, const std::vector<size_t>& listed, void (*each)(WriteJob&)) {
    std::vector<std::pair<size_t, size_t>> turns;  // (place in its folder, job)
    turns.reserve(listed.size());
    std::string folder;
    size_t place = 0;
    for (const size_t j : listed) {
        std::string here = ParentPath(jobs[j].destination);
        place = !turns.empty() && here == folder ? place + 1 : 0;
        folder = std::move(here);
        turns.emplace_back(place, j);
    }
    std::stable_sort(turns.begin(), turns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RunSideBySide(turns.size(), kMaxWriteThreads, [&](size_t k) { each(jobs[turns[k].second]); });
}

// Puts a written job's temporary file in its target's place with the
// volume's time.
void PlaceJob(WriteJob& job) {
    job.written = ReplaceFile(job.temp, job.destination);
    if (job.written) SetFileTimeUtf8(job.destination, FromDosDateTime(job.date, job.time));
}

}  // namespace

bool FolderDisk::WriteBack(uint64_t imageId, uint64_t journalPosition, WriteBackReport& out) {
    out.Clear();
    FolderDiskFile view(*this, layout, true);
    FatImage volume;
    if (!volume.ReadVolume(&view)) {
        out.refused = 1;
        out.messages.push_back("The disk doesn't add up: " + volume.error);
        return false;
    }
    std::vector<FatSectorRange> ranges;
    volume.ListExtents(ranges, true);
    std::vector<std::vector<const FatSectorRange*>> rangesOf(volume.volumeFiles.size());
    for (const FatSectorRange& r : ranges)
        if (r.owner >= 0) rangesOf[r.owner].push_back(&r);
    std::map<std::string, DiskFileRecord> table = fileTable;
    std::vector<std::vector<std::string>> deleted(targets.size());
    std::vector<uint8_t> changed(targets.size(), 0);
    for (size_t t = 0; t < targets.size(); ++t) ReadDeletedList(targets[t].folder, deleted[t]);
    std::map<std::string, int> found;
    std::vector<WriteJob> jobs;
    const bool diverged = stateDiverged != 0;
    if (!diverged && !TargetsInPlace(out)) return false;
    const NotKept notKept = FilesNotKept(volume, ranges);
    FileSystemSyncs syncs;
    auto fail = [&](const std::string& message) {
        ++out.errors;
        out.messages.push_back(message);
    };
    // The queued jobs' temporary files, written side by side. Each file
    // system they go to is noted for the sync first, through the folder a
    // file goes into, so that the sync answers for all their data.
    size_t queuedFrom = 0, queuedBytes = 0;
    std::string lastNoted;
    auto writeQueued = [&]() {
        for (size_t j = queuedFrom; j < jobs.size(); ++j) {
            if (!jobs[j].queued) continue;
            const std::string folder = ParentPath(jobs[j].destination);
            if (folder == lastNoted) continue;
            lastNoted = folder;
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                syncs.failed = true;
                continue;
            }
            syncs.Note(fd);
            ::close(fd);
        }
        const size_t end = jobs.size();
        std::vector<size_t> queued;
        for (size_t j = queuedFrom; j < end; ++j)
            if (jobs[j].queued) queued.push_back(j);
        SideBySide(jobs, queued, WriteQueuedJob);
        // Failures reported where the volume's order puts them: the latest
        // first, so that the places of the earlier ones stay as they were.
        for (size_t j = end; j-- > queuedFrom;) {
            WriteJob& job = jobs[j];
            if (!job.queued) continue;
            job.queued = false;
            if (job.written) continue;
            ++out.errors;
            out.messages.insert(out.messages.begin() + static_cast<std::ptrdiff_t>(job.message_at),
                                "Unable to write " + job.destination);
        }
        queuedFrom = end;
        queuedBytes = 0;
    };
    auto noteEscaped = [&](const std::string& dosPath, const DiskFileRecord& record) {
        const size_t slash = dosPath.rfind('\\');
        const std::string name = slash == std::string::npos ? dosPath : dosPath.substr(slash + 1);
        if (EscapeGuestName(name) == name) return;
        ++out.escapedNames;
        out.messages.push_back("The host can't hold the name " + dosPath + ", it is kept as " +
                               JoinPath(targets[record.origin].folder, record.hostPath));
    };

    for (size_t i = 0; i < volume.volumeFiles.size(); ++i) {
        const FatVolumeFile& v = volume.volumeFiles[i];
        const std::string key = UpperAscii(v.path);
        found[key] = 1;
        auto it = table.find(key);
        const bool isFound = it != table.end() && it->second.isFolder == (v.isFolder ? 1 : 0);
        bool journaled = false;
        for (const FatSectorRange* r : rangesOf[i]) {
            auto j = journalIndex.lower_bound(r->firstSector);
            if (j != journalIndex.end() && j->first <= r->lastSector) journaled = true;
        }
        if (v.isFolder) {
            if (isFound) continue;
            DiskFileRecord record;
            if (!PlaceNewEntry(v.path, table, record)) {
                // Its files still go somewhere: each to Conflicts.
                out.messages.push_back("No folder to write " + v.path + " to, its files go to " + ConflictsPath());
                continue;
            }
            record.isFolder = 1;
            table[key] = record;
            if (diverged) continue;
            const WriteBackTarget& target = targets[record.origin];
            const std::string folder = JoinPath(target.folder, record.hostPath);
            if (IsSafeRelativePath(target.folder, record.hostPath) && MakeDirectories(folder) && !IsLink(folder)) {
                ++out.foldersChanged;
                noteEscaped(v.path, record);
                if (RemoveNameNoCase(deleted[record.origin], record.hostPath)) changed[record.origin] = 1;
            } else {
                fail("Unable to make " + folder);
            }
            continue;
        }
        const bool unchanged = isFound && !journaled && it->second.size == v.size && it->second.date == v.date &&
                               it->second.time == v.time && it->second.firstCluster == v.firstCluster;
        if (notKept.files[i] && !unchanged) {
            // Some of its sectors never reached the journal: what the
            // volume shows in their place isn't the guest's. The host's
            // file stays as it was.
            const bool known = isFound && it->second.origin < targets.size() && !it->second.hostPath.empty();
            ++out.filesNotKept;
            out.messages.push_back(
                "The guest's data of " + v.path + " couldn't all be kept, " +
                (known ? JoinPath(targets[it->second.origin].folder, it->second.hostPath) + " stays as it was"
                       : std::string("it isn't written")));
            continue;
        }
        WriteJob job;
        job.file = i;
        job.conflict = diverged;
        DiskFileRecord& record = job.record;
        if (isFound) {
            if (unchanged) continue;
            record = it->second;
            if (record.origin >= targets.size()) {
                job.conflict = true;
                out.messages.push_back("No folder to write " + v.path + " to, it goes to " + ConflictsPath());
            } else if (!diverged && HostEdited(record)) {
                // Both sides changed the file: the host's edit stays, the
                // guest's version is kept beside the session's conflicts.
                job.conflict = true;
                out.messages.push_back("The host changed " + JoinPath(targets[record.origin].folder, record.hostPath) +
                                       " too: it is kept, the guest's version goes to " +
                                       JoinPath(ConflictsPath(), EscapedDosPath(v.path)));
            }
        } else if (!PlaceNewEntry(v.path, table, record)) {
            job.conflict = true;
            out.messages.push_back("No folder to write " + v.path + " to, it goes to " + ConflictsPath());
        } else if (!diverged) {
            noteEscaped(v.path, record);
        }
        std::string base, relative;
        if (job.conflict) {
            base = ConflictsPath();
            relative = EscapedDosPath(v.path);
        } else {
            base = targets[record.origin].folder;
            relative = record.hostPath;
        }
        job.destination = JoinPath(base, relative);
        bool ok = !relative.empty() && IsSafeRelativePath(base, relative) &&
                  MakeDirectories(ParentPath(job.destination)) && IsSafeRelativePath(base, relative);
        if (ok && v.size > kQueuedFileBytes) {
            // A large file goes straight from the volume to its temporary
            // file, never whole into memory.
            const std::string mark = job.destination + ".korvane-write-back";
            const int fd = CreateUniqueTempFile(mark.c_str(), job.temp);
            FileStream tmp;
            if (fd >= 0) syncs.Note(fd);
            ok = fd >= 0 && tmp.Adopt(fd) && volume.ExtractFileTo(v, tmp);
            if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            tmp.Close();
        } else if (ok) {
            StringSink sink(job.data);
            ok = volume.ExtractFileTo(v, sink);
            job.queued = ok;
        }
        if (job.queued) {
            job.message_at = out.messages.size();
            queuedBytes += job.data.size();
        } else if (!ok) {
            std::string().swap(job.data);
            fail("Unable to write " + job.destination);
        }
        jobs.push_back(std::move(job));
        if (queuedBytes >= kQueuedWriteBytes) writeQueued();
    }
    writeQueued();
    // Every file's data is on the disk before any replaces its target, so
    // that a crash never leaves an empty file where a good one was. One
    // sync of each file system after all are written: a wait for each file
    // waited for the host's journal once a file when the disk was busy.
    // Where that sync fails, each file is waited for on its own, to tell
    // which of them could not be written.
    if (out.errors == 0 && !syncs.Sync())
        for (const WriteJob& j : jobs)
            if (out.errors == 0 && !SyncFileData(j.temp)) fail("Unable to write " + j.destination);
    NoteUnstored(out);
    if (image) image->CloseSources();
    auto dropTemps = [&]() {
        for (const WriteJob& j : jobs)
            if (!j.temp.empty()) DeleteFileUtf8(j.temp);
    };
    if (out.errors != 0) {
        dropTemps();
        return false;
    }
    std::vector<size_t> all(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        all[j] = j;
        jobs[j].date = volume.volumeFiles[jobs[j].file].date;
        jobs[j].time = volume.volumeFiles[jobs[j].file].time;
    }
    SideBySide(jobs, all, PlaceJob);
    for (WriteJob& job : jobs) {
        if (!job.written) {
            DeleteFileUtf8(job.temp);
            fail("Unable to write " + job.destination);
            continue;
        }
        job.temp.clear();
        const std::string into = job.conflict ? ConflictsPath() : targets[job.record.origin].folder;
        if (("; " + out.writtenTo + "; ").find("; " + into + "; ") == std::string::npos)
            out.writtenTo += (out.writtenTo.empty() ? "" : "; ") + into;
        if (job.conflict) {
            ++out.conflictFiles;
            continue;
        }
        ++out.filesWritten;
        const uint8_t origin = job.record.origin;
        if (RemoveNameNoCase(deleted[origin], job.record.hostPath)) changed[origin] = 1;
        if (job.record.entryIndex > 0 && image && !image->BaseData(job.record.entryIndex).empty()) {
            const std::string basePath = JoinPath(JoinPath(targets[origin].folder, ".base"), job.record.hostPath);
            const std::string& text = image->BaseData(job.record.entryIndex);
            if (!MakeDirectories(ParentPath(basePath)) || !WriteFileAtomic(basePath, text.data(), text.size()))
                fail("Unable to write " + basePath);
        }
    }
    if (out.errors != 0) return false;
    bool removalFailed = false;
    if (!diverged) {
        for (auto it = table.rbegin(); it != table.rend(); ++it) {
            const DiskFileRecord& r = it->second;
            if (it->first.empty() || r.hostPath.empty() || found.count(it->first)) continue;
            if (r.origin >= targets.size()) continue;
            // An entry the journal lost may be why the volume lacks it.
            if (notKept.Below(it->first)) continue;
            const WriteBackTarget& target = targets[r.origin];
            const std::string path = JoinPath(target.folder, r.hostPath);
            if (!r.isFolder && HostEdited(r)) {
                out.messages.push_back("The host changed " + path + " while the guest deleted it: it is kept");
                continue;
            }
            // A name that isn't there (an overlay hides a file of the
            // read-only folder below it) has nothing to remove; one that is
            // there and stays is an error, and the lists don't claim it went.
            bool removed = true;
            if (PathExists(path)) {
                removed = IsSafeRelativePath(target.folder, r.hostPath) &&
                          (r.isFolder ? RemoveDirectoryUtf8(path) : DeleteFileUtf8(path));
            }
            if (!removed) {
                // Reported, but it doesn't hold the other changes back: the
                // journal couldn't do better on a later try, and keeping it
                // would stop the disk from opening at all.
                fail("Unable to delete " + path);
                removalFailed = true;
                continue;
            }
            if (r.isFolder) {
                ++out.foldersChanged;
                ++out.foldersDeleted;
            } else
                ++out.filesDeleted;
            if (target.recordsDeletions) {
                RemoveNameNoCase(deleted[r.origin], r.hostPath);
                deleted[r.origin].push_back(r.hostPath);
                changed[r.origin] = 1;
            }
        }
        for (size_t t = 0; t < targets.size(); ++t) {
            if (changed[t] && !WriteDeletedList(targets[t].folder, deleted[t])) {
                fail("Unable to write " + JoinPath(targets[t].folder, ".deleted"));
                return false;
            }
        }
    }
    if (out.errors != 0 && !removalFailed) return false;
    if (diverged) {
        out.writtenBack = 1;
        return true;
    }
    if (removalFailed) {
        // The disk as left no longer matches the folder: the next session
        // lays the disk out anew from what is really there.
        DeleteFileUtf8(LayoutPath());
        out.writtenBack = 1;
        return true;
    }
    if (!WriteLayout(volume, imageId, journalPosition)) {
        fail("Unable to write " + LayoutPath());
        return false;
    }
    out.writtenBack = 1;
    return true;
}
