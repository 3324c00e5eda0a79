#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom_image.h"

class Stream;
class AudioDecoder;

// Opens a file a CUE sheet names: (name as written, path out, capacity,
// context) -> a new stream the caller owns, or null.
using CueFileOpener = Stream* (*)(const char* name, char* path, size_t capacity, void* context);

// Sheets larger than this are not CUE sheets; refused before reading them.
constexpr int64_t kCueMaxSheetBytes = 1024 * 1024;

// One FILE of a CUE sheet: the open file, its kind and a direct-mapped
// cache of fixed-size chunks every read of the image passes through.
struct ImgFile {
    ~ImgFile();
    bool DetectKind();
    bool OpenDecoder(AudioDecoder* new_decoder);
    bool ReadWavHeader();
    bool FindRiffChunk(const char id[4], uint64_t& offset, uint64_t& size);
    bool LoadChunk(uint64_t chunk);
    bool PreloadChunks(uint64_t first, uint64_t count);

    std::string name;
    std::string path;
    uint64_t size = 0;  // bytes of sector data
    uint32_t chunk_size = 0;
    uint64_t chunk_count = 0;
    uint64_t slot_count = 0;
    std::vector<std::unique_ptr<uint8_t[]>> slot_data;
    std::vector<uint64_t> slot_chunk;
    std::unique_ptr<uint8_t[]> spare_chunk;
    std::unique_ptr<Stream> stream;
    std::unique_ptr<AudioDecoder> decoder;
    uint64_t decoded_pcm_bytes = 0;
    bool is_decoded = false;
    bool is_wav = false;
    uint64_t data_offset = 0;
};

// The image of a CUE sheet and the files it names; also serves ISO files
// and raw images through a one-track sheet of its own.
class CdRomCueBinImage : public CdRomImage {
public:
    CdRomCueBinImage();
    ~CdRomCueBinImage() override;
    void Close() override { Reset(); }
    void Reset() override;
    bool Load(const char* path, bool preload) override;
    bool ReadSector(uint32_t lba, uint8_t* buffer) override;
    bool ReadRawSector2352(uint32_t lba, uint8_t* buffer) override;
    bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) override;
    bool PreloadDisc() override;
    bool PreloadTrack(int track_index, uint32_t lba) override;

    bool LoadCueText(const char* cue_path, const char* text, int64_t length, bool preload, CueFileOpener opener,
                     void* context);
    bool LoadSingleTrack(const char* path, const char* type_text, bool preload);
    static Stream* OpenReferencedFile(const char* name, char* path, size_t capacity, void* image);
    bool ParseCue(const char* text);
    static bool ParseCueTime(const char*& text, uint32_t& frames);

    bool OpenImgFile(ImgFile& file);
    bool InitChunkCache(ImgFile& file);
    static bool ReadFromImgFile(ImgFile* file, uint64_t offset, void* buffer, uint32_t n);

    std::vector<std::unique_ptr<ImgFile>> img_files;
    std::vector<ImgFile*> track_files;
    uint32_t chunk_size = 75264;
    uint32_t track_preload_chunks = 1;
    uint32_t max_cached_chunks = 0;
    bool preload_enabled = true;
    bool whole_file_audio_tracks = false;
    CueFileOpener file_opener = OpenReferencedFile;
    void* file_opener_context = nullptr;

private:
    void FreeImgFiles();
};
