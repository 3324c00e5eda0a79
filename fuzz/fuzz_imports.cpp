// Feeds outside input to the decoders of the DOS software imports. The
// first byte picks the decoder, the rest is its input:
//   0 SZDD, 1 KWAJ, 2 DCL (the next 4 bytes: the expected size, capped),
//   3 the FAT12 floppy reader (every root file read), 4 the UltraSound 4.11
//   reader (the input as ULTRASND.001; nothing is written).
// Seeds are in fuzz/corpus_imports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/ultrasound_import.h"
#include "drive/dcl_explode.h"
#include "drive/fat12_volume.h"
#include "drive/ms_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0];
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    std::string out;
    switch (kind % 5) {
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
    }
    return 0;
}
