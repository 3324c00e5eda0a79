/*
 * Reads an ISO 9660 volume and presents its directories as DOS would see them, with 11-byte FCB
 * names and DOS attributes. Mount finds the volume's size and root, which List and Resolve need;
 * both walk a directory through StartScan and NextEntry, which joins the sections of a file on top
 * of Next. All reads pass through Sector and its single buffer, so a record pointer lasts only
 * until another sector is loaded.
 */
#include "common/cd_extension_view.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The record's name in FCB form: "." and ".." for the special records, the
// version suffix dropped, each part cut to 8 and 3, lower case raised and
// control characters and blanks as '_'.
void RecordName(const uint8_t* record, char* fcb) {
    std::memset(fcb, ' ', 11);
    const unsigned length = record[32];
    const uint8_t* name = record + 33;
    if (length == 1 && name[0] <= 1) {
        fcb[0] = '.';
        if (name[0] == 1) fcb[1] = '.';
        return;
    }
    unsigned at = 0, room = 8;
    for (unsigned i = 0; i < length; ++i) {
        uint8_t c = name[i];
        if (c == ';') return;
        if (c == '.') {
            at = 8;
            room = 3;
            continue;
        }
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 0x20);
        if (c <= ' ') c = '_';
        // Surplus letters are skipped without leaving the loop, so the dot is still found:
        // "longfilename.txt" becomes LONGFILE and TXT.
        if (room == 0) continue;
        fcb[at++] = char(c);
        --room;
    }
}

}  // namespace

std::string CdExtensionView::Entry::Name() const {
    std::string base(fcb, 8), ext(fcb + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

// Pads to the same form that RecordName produces, so names compare with memcmp: "README.TXT"
// becomes "README  TXT". Case is kept, so a lower-case name won't match a record.
std::string FcbName(const std::string& name) {
    std::string fcb(11, ' ');
    if (name == "." || name == "..") {
        fcb.replace(0, name.size(), name);
        return fcb;
    }
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    fcb.replace(0, std::min<size_t>(base.size(), 8), base.substr(0, 8));
    fcb.replace(8, std::min<size_t>(ext.size(), 3), ext.substr(0, 3));
    return fcb;
}

const uint8_t* CdExtensionView::Sector(uint32_t lba) {
    if (lba == cached_) return sector_;
    // The cache is marked empty before the read, because a failed read may have overwritten part
    // of the buffer.
    cached_ = 0xFFFFFFFF;
    ++sectors_read;
    if (!read_(lba, sector_)) return nullptr;
    cached_ = lba;
    return sector_;
}

int CdExtensionView::Mount() {
    mounted_ = false;
    for (uint32_t lba = 16; lba < 32; ++lba) {
        const uint8_t* s = Sector(lba);
        if (!s) return kReadError;
        // Type 0xFF ends the descriptor list. Meeting it before a type 1 (primary) descriptor
        // means there is no volume to mount.
        if (std::memcmp(s + 1, "CD001", 5) != 0 || s[0] == 0xFF) return kGeneral;
        if (s[0] != 1) continue;
        volume_size_ = Le32(s + 80);
        // The root's directory record is embedded at byte 156, with its extent at +2 and its size
        // at +10. Both are stored in both byte orders, little-endian first.
        root_extent_ = Le32(s + 156 + 2);
        root_size_ = Le32(s + 156 + 10);
        mounted_ = true;
        return 0;
    }
    return kGeneral;
}

void CdExtensionView::StartScan(Scan& scan, uint32_t extent, uint32_t size) const {
    scan.lba = extent;
    scan.offset = 0;
    // An extent past the end of the volume gets no room, so the scan ends at once and the
    // subtraction can't wrap.
    uint32_t room = volume_size_ >= extent ? volume_size_ - extent : 0;
    room = std::min(room, kDirLimit / 2048);
    scan.size = std::min(size, room * 2048);
}

// Returns 1 with a record, 0 at the end of the directory and -1 on a read error.
int CdExtensionView::Next(Scan& scan, const uint8_t** record, char* fcb) {
    while (scan.offset < scan.size) {
        const uint8_t* s = Sector(scan.lba + (scan.offset >> 11));
        if (!s) return -1;
        const uint32_t at = scan.offset & 0x7FF;
        const uint32_t length = s[at];
        // Records don't cross sectors, so a length too short or too long for this one means the
        // rest is filler. From offset 0x7F0 the scan goes on at 0x800, which also keeps a zero
        // length from looping forever.
        if (length < 34 || at + length > 0x800) {
            scan.offset = (scan.offset | 0x7FF) + 1;
            continue;
        }
        scan.offset += length;
        const uint8_t* r = s + at;
        // Bit 0x04 marks an associated file, which is passed over like a record whose name doesn't
        // fit its length.
        if (r[32] == 0 || r[32] + 33u > length || (r[25] & 0x04)) continue;
        *record = r;
        RecordName(r, fcb);
        return 1;
    }
    return 0;
}

int CdExtensionView::NextEntry(Scan& scan, Entry* e) {
    const uint8_t* r = nullptr;
    int got = Next(scan, &r, e->fcb);
    if (got <= 0) return got;
    e->extent = Le32(r + 2);
    e->size = Le32(r + 10);
    // ISO flags become DOS attributes: folders get 0x10, files 0x01 (read-only), and the hidden
    // bit adds 0x02.
    e->attributes = uint8_t(((r[25] & 0x02) ? 0x10 : 0x01) | ((r[25] & 0x01) ? 0x02 : 0));
    e->bad = false;
    uint32_t extent = e->extent;
    // Bit 0x80 says the file continues in the next record. The sections must be contiguous to
    // count as one run: 0x1000 bytes at extent 100 must be followed by extent 102, and a section
    // before the last must fill whole sectors. A file that breaks this is still returned, but
    // marked bad.
    while (r[25] & 0x80) {
        const uint32_t section = Le32(r + 10);
        if (section & 0x7FF) e->bad = true;
        const uint32_t follows = extent + (section >> 11);
        // Remembered so that a record belonging to another file is handed out by the next call and
        // not lost.
        const uint32_t kept = scan.offset;
        char fcb[11];
        got = Next(scan, &r, fcb);
        if (got < 0) return -1;
        if (got == 0 || std::memcmp(fcb, e->fcb, 11) != 0) {
            scan.offset = kept;
            e->bad = true;
            break;
        }
        extent = Le32(r + 2);
        if (extent != follows) e->bad = true;
        const uint32_t before = e->size;
        e->size += Le32(r + 10);
        // A sum smaller than before means the 32-bit size wrapped.
        if (e->size < before) e->bad = true;
    }
    if (!e->folder() && e->size != 0) {
        const uint32_t sectors = (e->size >> 11) + ((e->size & 0x7FF) ? 1 : 0);
        // Comparing with the sectors left after the extent avoids an addition that could overflow.
        if (e->extent >= volume_size_ || sectors > volume_size_ - e->extent) e->bad = true;
    }
    return 1;
}

int CdExtensionView::List(uint32_t extent, std::vector<Entry>* out) {
    sectors_read = 0;
    out->clear();
    if (!mounted_) return kGeneral;
    if (extent >= volume_size_) return kNoMore;
    const uint8_t* s = Sector(extent);
    if (!s) return kReadError;
    if (s[0] < 34) return kGeneral;
    Scan scan;
    // The first record describes the directory itself, so its size field bounds the scan.
    StartScan(scan, extent, Le32(s + 10));
    const bool root = extent == root_extent_;
    for (;;) {
        Entry e;
        const int got = NextEntry(scan, &e);
        if (got < 0) return kReadError;
        // Reaching the end is the normal finish, so a complete listing also returns kNoMore.
        if (got == 0) return kNoMore;
        if (root && e.fcb[0] == '.') continue;
        out->push_back(e);
    }
}

int CdExtensionView::Resolve(const std::vector<std::string>& fcbs, Entry* out) {
    sectors_read = 0;
    if (!mounted_) return kGeneral;
    // The root has no named record, so the walk starts from a made-up folder entry, which is also
    // the answer for an empty path.
    Entry found;
    found.extent = root_extent_;
    found.size = root_size_;
    found.attributes = 0x10;
    std::memcpy(found.fcb, "           ", 11);
    for (size_t i = 0; i < fcbs.size(); ++i) {
        if (!found.folder()) return kNoPath;
        Scan scan;
        StartScan(scan, found.extent, found.size);
        bool matched = false;
        for (;;) {
            Entry e;
            const int got = NextEntry(scan, &e);
            if (got < 0) return kReadError;
            if (got == 0) break;
            if (e.fcb[0] == '.') continue;
            if (fcbs[i].size() == 11 && std::memcmp(e.fcb, fcbs[i].data(), 11) == 0) {
                found = e;
                matched = true;
                break;
            }
        }
        // A missing last part is a missing file; a missing earlier part is a missing path.
        if (!matched) return i + 1 == fcbs.size() ? kNotFound : kNoPath;
    }
    *out = found;
    return 0;
}

int CdExtensionView::Open(const std::vector<std::string>& fcbs) {
    Entry e;
    const int error = Resolve(fcbs, &e);
    if (error) return error;
    // Entries marked bad can be listed and resolved but not opened.
    if (e.folder() || e.bad) return kDenied;
    return 0;
}
