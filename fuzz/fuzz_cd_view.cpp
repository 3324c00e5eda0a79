// Drives the CD-ROM extension's view of an ISO 9660 volume (the C++ model
// of KRVCDX.COM's record checks, names, multi-extent joins and bounds that
// the CD tests list discs with) over hostile directories: the volume size
// and root record of the primary descriptor and the bytes of three
// directory sectors come from the input, on a disc image of 24 sectors
// (so that a volume may claim far more than the image holds). Every folder
// found is listed (to a depth of 4), every entry resolved and opened.
// Aborts when a listing reads more than a directory may, a file that opens
// has data past the volume's end, or a name is not a DOS 8.3 name. Seeds
// are in fuzz/corpus_cd_view.
//
// Input: u32 volume size (little-endian), the 34-byte root record of the
// primary volume descriptor, then up to 3 x 2048 bytes laid over sectors
// 18, 19 and 20 (the root, a folder and a file's data in the template).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cd_extension_view.h"

namespace {

constexpr uint32_t kSectors = 24;

void Both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

void Record(uint8_t* at, uint32_t extent, uint32_t size, uint8_t flags, const char* name, size_t n) {
    at[0] = uint8_t(33 + n + (n % 2 == 0 ? 1 : 0));
    Both32(at + 2, extent);
    Both32(at + 10, size);
    at[25] = flags;
    at[32] = uint8_t(n);
    std::memcpy(at + 33, name, n);
}

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckName(const CdExtensionView::Entry& e) {
    if (e.fcb[0] == '.') {
        Check(e.fcb[1] == '.' || e.fcb[1] == ' ');
        for (int i = 2; i < 11; ++i) Check(e.fcb[i] == ' ');
        return;
    }
    for (int i = 0; i < 11; ++i) {
        const unsigned char c = static_cast<unsigned char>(e.fcb[i]);
        Check(c >= ' ' && !(c >= 'a' && c <= 'z') && c != '.');
    }
}

struct Walk {
    CdExtensionView& view;
    int lists = 0;

    void Folder(uint32_t extent, std::vector<std::string>& path, int depth) {
        if (depth > 4 || ++lists > 64) return;
        std::vector<CdExtensionView::Entry> entries;
        view.List(extent, &entries);
        // The folder's first sector, then no more than a directory may hold.
        Check(view.sectors_read <= 1 + CdExtensionView::kDirLimit / 2048);
        for (const CdExtensionView::Entry& e : entries) {
            CheckName(e);
            if (e.fcb[0] == '.') continue;
            path.emplace_back(e.fcb, 11);
            CdExtensionView::Entry found;
            view.Resolve(path, &found);
            if (view.Open(path) == 0) {
                Check(view.Resolve(path, &found) == 0 && !found.folder() && !found.bad);
                const uint64_t sectors = (uint64_t(found.size) + 2047) / 2048;
                Check(found.size == 0 || uint64_t(found.extent) + sectors <= view.volume_size());
            }
            if (e.folder()) Folder(e.extent, path, depth + 1);
            path.pop_back();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> disc(size_t(kSectors) * 2048, 0);
    uint8_t* pvd = &disc[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    Both32(pvd + 80, kSectors);
    Record(pvd + 156, 18, 2048, 0x02, "\0", 1);
    disc[17 * 2048] = 0xFF;
    std::memcpy(&disc[17 * 2048 + 1], "CD001", 5);
    uint8_t* root = &disc[18 * 2048];
    Record(root, 18, 2048, 0x02, "\0", 1);
    Record(root + 34, 18, 2048, 0x02, "\1", 1);
    Record(root + 68, 19, 2048, 0x02, "SUB", 3);
    Record(root + 104, 20, 3000, 0x00, "FILE.TXT;1", 10);
    uint8_t* sub = &disc[19 * 2048];
    Record(sub, 19, 2048, 0x02, "\0", 1);
    Record(sub + 34, 18, 2048, 0x02, "\1", 1);

    if (size >= 4) {
        std::memcpy(pvd + 80, data, 4);
        data += 4;
        size -= 4;
    }
    if (size >= 34) {
        std::memcpy(pvd + 156, data, 34);
        data += 34;
        size -= 34;
    }
    std::memcpy(root, data, std::min<size_t>(size, 3 * 2048));

    CdExtensionView view([&](uint32_t lba, uint8_t* sector) {
        if (lba >= kSectors) return false;
        std::memcpy(sector, &disc[size_t(lba) * 2048], 2048);
        return true;
    });
    if (view.Mount() != 0) return 0;
    Walk walk{view};
    std::vector<std::string> path;
    walk.Folder(view.root_extent(), path, 0);
    return 0;
}
