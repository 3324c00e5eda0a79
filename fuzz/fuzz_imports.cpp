// Feeds outside input to the decoders of the DOS software imports. The
// first byte picks the decoder, the rest is its input:
//   0 SZDD, 1 KWAJ, 2 DCL (the next 4 bytes: the expected size, capped),
//   3 the FAT12 floppy reader (every root file read), 4 the UltraSound 4.11
//   reader (the input as ULTRASND.001; nothing is written), 5 a D77 floppy
//   image through the debugger's geometry, every track's sectors and the
//   disk viewer's data cut.
// Seeds are in fuzz/corpus_imports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug/debug_floppy.h"
#include "dos/ultrasound_import.h"
#include "drive/dcl_explode.h"
#include "drive/fat12_volume.h"
#include "drive/floppy_disk.h"
#include "drive/ms_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0];
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    std::string out;
    switch (kind % 6) {
        case 0: ExpandSzdd(in, n, kMaxExpandedSize, out); break;
        case 1: ExpandKwaj(in, n, out); break;
        case 2:
            if (n >= 4) {
                uint32_t expected = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
                DclExplode(in + 4, n - 4, expected % (1u << 20), out);
            }
            break;
        case 3: {
            Fat12Volume volume;
            if (!volume.Open(in, n)) break;
            uint32_t position = 0;
            std::string name;
            while (const uint8_t* entry = NextFat12FileEntry(volume, position, name)) ReadFat12File(volume, entry, out);
            break;
        }
        case 4: {
            UltraSoundImport import;
            import.diskFiles["ULTRASND.001"] = std::string(reinterpret_cast<const char*>(in), n);
            import.diskFiles["DISK.ID"] = "Gravis UltraSound\r\n4.11\r\n";
            import.diskFiles["ULTRASND.002"] = std::string(reinterpret_cast<const char*>(in), n / 2);
            import.Import("/nonexistent/korvane-fuzz/UltraSound.zip");
            break;
        }
        case 5: {
            FloppyDisk disk;
            disk.present = 1;
            disk.image.assign(in, in + n);
            disk.image_size = uint32_t(n);
            DebugFloppyGeometry geometry;
            debug_floppy_geometry(disk, &geometry);
            FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
            uint32_t sum = 0;
            for (int t = 0; t < FLOPPY_TRACKS; ++t) {
                const int count = disk.GetTrackSectors(t, sectors);
                for (int i = 0; i < count; ++i) {
                    // The viewer's hex dump: every byte it would show.
                    const uint32_t length = debug_disk_sector_length(disk, sectors[i]);
                    for (uint32_t k = 0; k < length; ++k) sum += disk.image[size_t(sectors[i].offset) + 16 + k];
                }
            }
            if (sum == 0xFFFFFFFFu) return -1;  // keeps the reads
            break;
        }
    }
    return 0;
}
