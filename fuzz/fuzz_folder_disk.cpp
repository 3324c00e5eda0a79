// Feeds a folder disk's journal what a hostile guest could leave in it:
// sectors written over the disk's own directories, FATs and boot sector,
// then the session's write-back (or, when the input's first byte is odd, a
// crash and the next launch's recovery) reads the disk back as a volume and
// writes its files out. The changes go to an overlay folder inside a
// private temporary folder, which is emptied for every input. Seeds are in
// fuzz/corpus_folder_disk.
//
// Input: one byte of mode, then records of u16 sector (little-endian, taken
// modulo the first 4096 sectors, where the generated sectors lie), u16
// offset in the sector (modulo 512), one byte of length and that many
// bytes, laid over the sector as the disk shows it and written back.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drive/folder_disk.h"
#include "base/host_files.h"

namespace {

struct Place {
    std::string root;
    Place() {
        char tmpl[] = "/tmp/korvane_fuzz_folder_XXXXXX";
        const char* made = mkdtemp(tmpl);
        root = made ? made : "/tmp/korvane_fuzz_folder";
        MakeDirectories(root + "/game/SUB");
        auto put = [&](const std::string& name, size_t size, char fill) {
            std::ofstream out(root + "/game/" + name, std::ios::binary);
            out << std::string(size, fill);
        };
        put("README.TXT", 20, 'r');
        put("GAME.EXE", 5000, 'g');
        put("SUB/SAVE.DAT", 700, 's');
        put("Long Name.txt", 3, 'l');
    }
};

const Place& ThePlace() {
    static Place place;
    return place;
}

FatImage* MakeImage(const std::string& game) {
    std::unique_ptr<FatImage> image(new FatImage());
    if (!image->BuildFromFolder(game)) return nullptr;
    image->bootTemplate = nullptr;
    image->FinishTree();
    return image.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Place& place = ThePlace();
    const std::string game = place.root + "/game";
    const std::string save = place.root + "/save";
    const std::string overlay = place.root + "/overlay";
    delete_path_recursive(save);
    delete_path_recursive(overlay);
    std::vector<WriteBackTarget> targets(1);
    targets[0].folder = overlay;
    targets[0].recordsDeletions = 1;
    const bool crash = data[0] & 1;
    FatImage* image = MakeImage(game);
    if (!image) return 0;
    {
        FolderDisk disk;
        if (!disk.Build(image, targets, save, 1u << 20, game)) return 0;
        const uint32_t sectors = disk.SectorCount();
        const uint32_t span = sectors < 4096 ? sectors : 4096;
        uint8_t sector[512];
        size_t at = 1;
        while (span > 0 && at + 5 <= size) {
            const uint32_t s = (data[at] | (data[at + 1] << 8)) % span;
            const uint32_t offset = (data[at + 2] | (data[at + 3] << 8)) % 512;
            size_t length = data[at + 4];
            at += 5;
            if (length > size - at) length = size - at;
            if (length > 512 - offset) length = 512 - offset;
            if (!disk.ReadSectors(s, sector, 1)) break;
            std::memcpy(sector + offset, data + at, length);
            at += length;
            if (!disk.WriteSector(s, sector)) break;
        }
        disk.Flush();
        if (!crash) {
            WriteBackReport report;
            disk.EndSession(1, 1, report);
        }
    }
    if (crash && FolderDisk::HasChanges(save)) {
        FatImage* again = MakeImage(game);
        if (again) {
            FolderDisk next;
            next.Recover(again, targets, save);
        }
    }
    return 0;
}
