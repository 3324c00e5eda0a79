/*
 * Turns a CUE sheet and the audio or data files it names into tracks on one LBA axis, and serves
 * sectors and samples from them. The load calls all end in LoadCueText, where ParseCue opens each
 * FILE as it meets it, then lays out the tracks once the sheet has been read. Reads find the track
 * for an LBA, turn it into a byte offset in that track's ImgFile and go through ReadFromImgFile,
 * which copies from a chunk cache filled by LoadChunk. WAV and compressed audio are presented as
 * plain PCM bytes, so the track arithmetic is the same for them as for a raw BIN.
 */
#include "cdrom/cdrom_cuebin_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/host_files.h"
#include "base/log.h"
#include "media/audio_decoder.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

// Tag printed with the line number in this file's error messages.
const char* const kModule = "cdrom_cuebin_image";
// Marks a cache slot that holds nothing. No real chunk has this index, because LoadChunk first
// checks the index against chunk_count.
constexpr uint64_t kNoChunk = ~0ull;
constexpr uint64_t kMaxDecodedSectors = 1826091;  // whole sectors whose bytes fit in 32 bits

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift; as a plain int, a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Changes ASCII letters only, whatever the locale, and keeps the length, so a position in the
// lowered line is the same position in the original.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Carriage return counts as blank so that sheets with CRLF line ends parse the same; ParseCue
// splits on the newline alone and leaves the CR on the line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void SkipBlanks(const char*& p) {
    while (*p && IsBlank(*p)) ++p;
}

// Moves the caller's pointer past the word. At the end of the line it returns an empty string,
// which the FLAGS loop uses as its stop.
std::string Word(const char*& p) {
    SkipBlanks(p);
    const char* start = p;
    while (*p && !IsBlank(*p)) ++p;
    return std::string(start, size_t(p - start));
}

// The per-track values of the sheet before layout.
struct CueTrack {
    // Used in an error message only; tracks are laid out in the order they appear, whatever
    // numbers the sheet gives them.
    int number = 0;
    // Position in ParseCue's kNames list, stored unchanged as the CdRomTrack type.
    uint32_t type = 0;
    uint8_t flags = 0;
    bool has_pregap = false;
    uint32_t pregap = 0;
    bool has_index0 = false;
    // Index times are frames counted from the start of the FILE, not of the disc; the layout adds
    // the file's first LBA.
    uint32_t index0 = 0;
    // Stays 0 when the sheet gives no valid INDEX 01, which puts the track at the start of its
    // file.
    uint32_t index1 = 0;
};

// One FILE entry with its tracks, kept only while parsing. The pointer is borrowed: img_files owns
// the ImgFile.
struct CueFile {
    ImgFile* file = nullptr;
    std::vector<CueTrack> tracks;
};

}  // namespace

// ---- ImgFile ----

ImgFile::~ImgFile() {
    decoder.reset();  // before the stream it reads
    stream.reset();
}

// Walks the chunk list from just after the 12-byte RIFF header on every call, so chunks may be
// looked up in any order. On failure the two outputs are left untouched; on success the stream
// stands at the chunk's first data byte.
bool ImgFile::FindRiffChunk(const char id[4], uint64_t& offset, uint64_t& chunk_bytes) {
    int64_t file_size = stream->Size();
    if (file_size < 0 || !stream->Seek(12)) return false;
    uint8_t header[8];
    for (;;) {
        int64_t at = stream->Tell();
        // Fewer than 8 bytes left means no further chunk header, so the search ends without a
        // match.
        if (at < 0 || at + 8 > file_size || !stream->ReadExact(header, 8)) return false;
        uint64_t length = Le32(header + 4);
        uint64_t data = uint64_t(at) + 8;
        // A chunk that claims to run past the end of the file ends the search, so a length handed
        // back always lies within the file. The sum is 64-bit and cannot wrap with a 32-bit
        // length.
        if (data + length > uint64_t(file_size)) return false;
        if (memcmp(header, id, 4) == 0) {
            offset = data;
            chunk_bytes = length;
            return true;
        }
        // RIFF pads chunks of odd length with one byte. A 5-byte chunk whose header is at 12 has
        // its data at 20, and the next header is at 26.
        if (!stream->Seek(int64_t(data + length + (length & 1)))) return false;
    }
}

// Accepts only PCM that can stand in for CD audio sectors, then narrows the file to its sample
// data by setting data_offset and size.
bool ImgFile::ReadWavHeader() {
    const char* p = path.c_str();
    uint8_t header[12];
    if (!stream->Seek(0)) {
        Log::Print("ERROR [%s:%d] Failed to seek to WAV header in %s", kModule, __LINE__, p);
        return false;
    }
    if (!stream->ReadExact(header, 12)) {
        Log::Print("ERROR [%s:%d] Failed to read WAV header from %s", kModule, __LINE__, p);
        return false;
    }
    if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
        Log::Print("ERROR [%s:%d] Invalid WAV format in %s", kModule, __LINE__, p);
        return false;
    }
    uint64_t fmt_offset = 0, fmt_size = 0;
    uint8_t fmt[40];
    if (!FindRiffChunk("fmt ", fmt_offset, fmt_size) || fmt_size < 16 || !stream->Seek(int64_t(fmt_offset)) ||
        !stream->ReadExact(fmt, 16)) {
        Log::Print("ERROR [%s:%d] Failed to find 'fmt ' chunk in WAV file %s", kModule, __LINE__, p);
        return false;
    }
    uint16_t tag = Le16(fmt);
    uint16_t channels = Le16(fmt + 2);
    uint32_t rate = Le32(fmt + 4);
    uint16_t bits = Le16(fmt + 14);
    // Tag 0xFFFE is the extensible form, where the real format tag is the first two bytes of the
    // sub-format GUID at byte 24 of the chunk.
    if (tag == 0xFFFE) {
        // Reads on from byte 16 of the chunk, so it relies on the stream still standing right
        // after the 16 bytes read above.
        if (fmt_size < 40 || !stream->ReadExact(fmt + 16, 24)) {
            Log::Print("ERROR [%s:%d] Failed to read extensible 'fmt ' chunk in WAV file %s", kModule, __LINE__, p);
            return false;
        }
        tag = Le16(fmt + 24);
    }
    if (tag != 1) {
        Log::Print(
            "ERROR [%s:%d] Unsupported audio file format %s (WAV format tag %04Xh). WAV audio tracks must be PCM",
            kModule, __LINE__, p, unsigned(tag));
        return false;
    }
    // At this format one second is 44100 * 4 = 176400 bytes, exactly 75 sectors of 2352, so LBAs
    // map to bytes as they do in a raw BIN.
    if (rate != 44100 || bits != 16 || channels != 2) {
        Log::Print(
            "ERROR [%s:%d] WAV file %s has incorrect format. Required: 44100Hz, 16-bit, stereo. Found: %dHz, "
            "%d-bit, %d channel(s)",
            kModule, __LINE__, p, int(rate), int(bits), int(channels));
        return false;
    }
    uint64_t data_size = 0;
    if (!FindRiffChunk("data", data_offset, data_size)) {
        Log::Print("ERROR [%s:%d] Failed to find 'data' chunk in WAV file %s", kModule, __LINE__, p);
        return false;
    }
    // From here on size means sample bytes, not file bytes, and LoadChunk adds data_offset when it
    // reads. An empty data chunk gets past this point but is refused by InitChunkCache, which
    // finds no chunks.
    size = data_size;
    is_wav = true;
    return true;
}

// Takes ownership of the decoder at once, so it is freed on every failure path. The decoder keeps
// reading from this ImgFile's stream and must not outlive it.
bool ImgFile::OpenDecoder(AudioDecoder* new_decoder) {
    std::unique_ptr<AudioDecoder> d(new_decoder);
    if (!d || !stream->Seek(0) || !d->Open(stream.get(), path.c_str())) return false;
    // One PCM frame is 4 bytes: two channels of 16 bits.
    uint64_t bytes = d->GetPcmFrameCount() * 4;
    // Rounds up to whole sectors. For example, 1000 PCM frames are 4000 bytes, which become 2
    // sectors.
    uint64_t sectors = (bytes + kCdRawSectorSize - 1) / kCdRawSectorSize;
    if (sectors < 1 || sectors > kMaxDecodedSectors) {
        Log::Print("ERROR [%s:%d] Decoded audio file %s is too large", kModule, __LINE__, path.c_str());
        return false;
    }
    // The true length is kept beside the rounded size so that LoadChunk knows where decoded sound
    // ends and silence begins.
    decoded_pcm_bytes = bytes;
    decoder = std::move(d);
    is_decoded = true;
    size = sectors * kCdRawSectorSize;
    return true;
}

// Chooses by file extension how the bytes will be read, and for WAV and decoded files replaces the
// size set by OpenImgFile. A refusal here fails the whole sheet.
bool ImgFile::DetectKind() {
    const char* p = path.c_str();
    if (!stream) {
        Log::Print("ERROR [%s:%d] Invalid open file for %s", kModule, __LINE__, p);
        return false;
    }
    if (EndsWithNoCase(path, ".ogg") || EndsWithNoCase(path, ".oga")) {
        // An Ogg page header is 27 bytes, and its last byte gives the length of the segment table
        // that follows. With one segment the first packet starts at byte 28, and its opening bytes
        // identify the codec.
        uint8_t page[27];
        uint8_t codec[8];
        if (stream->Seek(0) && stream->ReadExact(page, 27) && memcmp(page, "OggS", 4) == 0 &&
            stream->Seek(27 + page[26]) && stream->ReadExact(codec, 8)) {
            const char* what = nullptr;
            if (memcmp(codec, "OpusHead", 8) == 0) what = "Ogg Opus";
            if (codec[0] == 0x7F && memcmp(codec + 1, "FLAC", 4) == 0) what = "Ogg FLAC";
            if (what) {
                Log::Print(
                    "ERROR [%s:%d] Unsupported audio file format %s (%s). CUE audio tracks can use raw BIN, WAV, "
                    "FLAC or Ogg Vorbis files",
                    kModule, __LINE__, p, what);
                return false;
            }
        }
        // Anything not recognised as Opus or FLAC goes to the Vorbis decoder, including files
        // whose first page could not be read. OpenDecoder seeks back to 0, so the probing above
        // does not disturb it.
        return OpenDecoder(NewOggVorbisDecoder());
    }
    if (path.size() >= 5 && EndsWithNoCase(path, ".flac")) return OpenDecoder(NewFlacDecoder());
    if (EndsWithNoCase(path, ".wav")) return ReadWavHeader();
    // Known audio formats that cannot be decoded here are listed so they are refused by name;
    // otherwise they would fall through and be read as raw sectors.
    static const char* const kUnsupported[] = {".opus", ".mp3", ".mp2", ".mpc", ".m4a", ".aac",  ".wma",
                                               ".ape",  ".wv",  ".tta", ".tak", ".aif", ".aiff", ".aifc"};
    for (const char* ext : kUnsupported)
        if (EndsWithNoCase(path, ext)) {
            Log::Print(
                "ERROR [%s:%d] Unsupported audio file format %s. CUE audio tracks can use raw BIN, WAV, FLAC or "
                "Ogg Vorbis files",
                kModule, __LINE__, p);
            return false;
        }
    // Every other extension, .bin included, is taken as raw sector data with the full file size.
    return true;
}

// Makes sure a chunk is in its slot, reading or decoding it if needed. Each chunk has exactly one
// slot it can occupy, so a hit costs one comparison and there is no search or age tracking.
bool ImgFile::LoadChunk(uint64_t chunk) {
    if (chunk >= chunk_count) {
        Log::Print("ERROR [%s:%d] Cannot load chunk - Chunk index %llu out of bounds (count: %llu)", kModule, __LINE__,
                   (unsigned long long)chunk, (unsigned long long)chunk_count);
        return false;
    }
    // With fewer slots than chunks, several chunks share a slot. With 4 slots, chunk 9 goes to
    // slot 1 and replaces chunk 5 if that was there.
    uint64_t slot = slot_count == chunk_count ? chunk : chunk % slot_count;
    if (slot_chunk[slot] == chunk) return true;
    if (!stream) {
        Log::Print("ERROR [%s:%d] Cannot load chunk - File is not open %s", kModule, __LINE__, path.c_str());
        return false;
    }
    // New data is built in a spare buffer and swapped in only once complete, so a failed read
    // leaves the slot's old chunk and its label valid. The swap can hand back a null buffer from
    // an unused slot, hence the check on each load.
    if (!spare_chunk) spare_chunk.reset(new uint8_t[chunk_size]);
    uint64_t position = chunk * chunk_size;
    if (is_decoded) {
        if (!decoder) {
            Log::Print("ERROR [%s:%d] Cannot load decoded audio chunk - Decoder is not open for %s", kModule, __LINE__,
                       path.c_str());
            return false;
        }
        // Clearing first turns whatever lies past the last decoded sample into silence, which
        // covers the rounding up to a whole sector.
        memset(spare_chunk.get(), 0, chunk_size);
        // Zero when the chunk starts past the decoded sound; the decoder is then not called and
        // the chunk stays silent.
        uint64_t n = position < decoded_pcm_bytes ? std::min<uint64_t>(chunk_size, decoded_pcm_bytes - position) : 0;
        if (n && !decoder->Decode(position, reinterpret_cast<int16_t*>(spare_chunk.get()), uint32_t(n))) {
            Log::Print("ERROR [%s:%d] Failed to decode audio chunk %llu from %s", kModule, __LINE__,
                       (unsigned long long)chunk, path.c_str());
            return false;
        }
    } else {
        // Chunk positions count from the start of the sample data, so a WAV needs its header
        // skipped.
        uint64_t at = position + (is_wav ? data_offset : 0);
        if (!stream->Seek(int64_t(at))) {
            Log::Print(
                "ERROR [%s:%d] Cannot load chunk - Failed to seek to offset %llu in file %s (tell after failure: "
                "%lld)",
                kModule, __LINE__, (unsigned long long)at, path.c_str(), (long long)stream->Tell());
            return false;
        }
        // The last chunk may be short. The rest of its buffer is not cleared, and
        // ReadFromImgFile's check against size keeps those bytes from being handed out.
        uint64_t n = position < size ? std::min<uint64_t>(chunk_size, size - position) : 0;
        if (n == 0 || !stream->ReadExact(spare_chunk.get(), int64_t(n))) {
            Log::Print("ERROR [%s:%d] Failed to read chunk %llu from %s. Expected %u bytes", kModule, __LINE__,
                       (unsigned long long)chunk, path.c_str(), unsigned(n));
            return false;
        }
    }
    // The replaced buffer becomes the next spare, so a full cache goes on without new allocations.
    std::swap(spare_chunk, slot_data[slot]);
    slot_chunk[slot] = chunk;
    return true;
}

// Loads a run of chunks and stops at the first failure, keeping those already loaded.
bool ImgFile::PreloadChunks(uint64_t first, uint64_t count) {
    if (first >= chunk_count) {
        Log::Print("ERROR [%s:%d] Cannot preload chunks - Start chunk index %llu out of bounds (max: %llu)", kModule,
                   __LINE__, (unsigned long long)first, (unsigned long long)(chunk_count ? chunk_count - 1 : 0));
        return false;
    }
    // Consecutive chunks up to slot_count land in different slots. Loading more would evict the
    // first ones of this same run.
    count = std::min(count, slot_count);
    count = std::min(count, chunk_count - first);
    for (uint64_t c = first; c < first + count; ++c)
        if (!LoadChunk(c)) {
            Log::Print("ERROR [%s:%d] Failed to preload chunk %llu", kModule, __LINE__, (unsigned long long)c);
            return false;
        }
    return true;
}

// ---- CdRomCueBinImage ----

CdRomCueBinImage::CdRomCueBinImage() { file_opener_context = this; }

CdRomCueBinImage::~CdRomCueBinImage() { FreeImgFiles(); }

// track_files holds plain pointers to objects that img_files owns, so the two are always emptied
// together.
void CdRomCueBinImage::FreeImgFiles() {
    track_files.clear();
    img_files.clear();
}

// Also puts back the built-in file opener, so an opener given to an earlier LoadCueText call is
// not used by the next load.
void CdRomCueBinImage::Reset() {
    CdRomImage::Reset();
    FreeImgFiles();
    file_opener = OpenReferencedFile;
    file_opener_context = this;
}

// Opens one referenced file and prepares it for reading: the opener finds it, DetectKind settles
// its format and final size, and InitChunkCache sizes the cache. It clears the file's state first,
// dropping the decoder before the stream it reads.
bool CdRomCueBinImage::OpenImgFile(ImgFile& file) {
    file.decoder.reset();
    file.stream.reset();
    file.decoded_pcm_bytes = 0;
    file.is_decoded = file.is_wav = false;
    file.data_offset = 0;
    char opened[1024] = {};
    // Filled in beforehand so that the messages below have a name to show even if the opener
    // writes no path.
    snprintf(opened, sizeof(opened), "%s", file.path.c_str());
    Stream* stream =
        file_opener ? file_opener(file.name.c_str(), opened, sizeof(opened), file_opener_context) : nullptr;
    file.path = opened;
    if (!stream) {
        Log::Print("ERROR [%s:%d] Unable to open file %s", kModule, __LINE__, file.path.c_str());
        return false;
    }
    // The ImgFile owns the stream from here, so the failures below need no cleanup of their own.
    file.stream.reset(stream);
    int64_t size = stream->Size();
    if (size <= 0) {
        Log::Print("ERROR [%s:%d] Unable to open file %s. Size: %lld", kModule, __LINE__, file.path.c_str(),
                   (long long)size);
        return false;
    }
    if (!stream->IsGood()) {
        Log::Print("ERROR [%s:%d] Unable to open file %s. Bad file!", kModule, __LINE__, file.path.c_str());
        return false;
    }
    file.size = uint64_t(size);
    // The order matters: DetectKind may replace size with the sample length, and the chunk count
    // must be worked out from that final value.
    return file.DetectKind() && InitChunkCache(file);
}

// Sets up an empty cache. Buffers are allocated by LoadChunk on first use, so a large file costs
// only its slot arrays at this point.
bool CdRomCueBinImage::InitChunkCache(ImgFile& file) {
    uint32_t size = chunk_size;
    // Keeps decoded chunks at 9408 bytes or less, which is four 2352-byte sectors, so a single
    // miss does not decode a long stretch.
    if (file.is_decoded) size = std::min<uint32_t>(size, 9408);
    if (size == 0) {
        Log::Print("ERROR [%s:%d] Invalid chunk size for %s", kModule, __LINE__, file.path.c_str());
        return false;
    }
    // Decoding starts at a multiple of the chunk size, so the size must hold whole 4-byte PCM
    // frames or a chunk would begin in the middle of one.
    if (file.is_decoded && size % 4 != 0) {
        Log::Print("ERROR [%s:%d] Decoded audio chunk size must be aligned to 4 bytes: %u", kModule, __LINE__, size);
        return false;
    }
    file.chunk_size = size;
    // Rounds up so the short tail gets its own chunk: 100000 bytes in chunks of 9408 make 11.
    file.chunk_count = (file.size + size - 1) / size;
    file.slot_count = file.chunk_count;
    // Zero means no limit. A limit of 1 is raised to 2 so that both neighbours of a chunk boundary
    // can stay cached. The limit applies only when it is below the chunk count, so slot_count
    // never exceeds chunk_count.
    if (max_cached_chunks && max_cached_chunks < file.slot_count)
        file.slot_count = std::max<uint64_t>(max_cached_chunks, 2);
    // The slot arrays of an absurd file would not fit in memory.
    if (file.slot_count == 0 || file.slot_count > (1ull << 28)) {
        Log::Print("ERROR [%s:%d] Invalid chunk cache size for %s: %llu", kModule, __LINE__, file.path.c_str(),
                   (unsigned long long)file.slot_count);
        return false;
    }
    file.slot_data.clear();
    file.slot_data.resize(size_t(file.slot_count));
    file.slot_chunk.assign(size_t(file.slot_count), kNoChunk);
    // Dropped because it may have been allocated for a different chunk size.
    file.spare_chunk.reset();
    return true;
}

// Copies n bytes from the cache, loading what is missing. Offsets count from the start of the
// sector or sample data, with any WAV header already left out. A request may span two chunks but
// may not be larger than one.
bool CdRomCueBinImage::ReadFromImgFile(ImgFile* file, uint64_t offset, void* buffer, uint32_t n) {
    if (!file || !buffer) {
        Log::Print("ERROR [%s:%d] ReadFromImgFile failed - Invalid ImgFile pointer or buffer", kModule, __LINE__);
        return false;
    }
    // Compares by subtraction, after checking offset, so that a huge offset cannot wrap the sum
    // and pass.
    if (offset > file->size || n > file->size - offset) {
        Log::Print("ERROR [%s:%d] ReadFromImgFile failed - Offset %llu + size %u exceeds file size %llu", kModule,
                   __LINE__, (unsigned long long)offset, n, (unsigned long long)file->size);
        return false;
    }
    if (n == 0) return true;
    if (n > file->chunk_size) return false;  // never more than two chunks
    uint64_t c = offset / file->chunk_size;
    uint32_t p = uint32_t(offset % file->chunk_size);
    // With chunks of 9408, a 2352-byte read at offset 9000 crosses: 408 bytes come from chunk 0
    // and the other 1944 from the start of chunk 1.
    bool crossing = uint64_t(p) + n > file->chunk_size;
    if (crossing && c + 1 >= file->chunk_count) {
        Log::Print(
            "ERROR [%s:%d] ReadFromImgFile failed - chunk boundary crossing exceeds chunk count (chunk %llu, "
            "count %llu)",
            kModule, __LINE__, (unsigned long long)(c + 1), (unsigned long long)file->chunk_count);
        return false;
    }
    // Must stay the same mapping as in LoadChunk, or the copy would come from the wrong slot.
    auto slot_of = [&](uint64_t chunk) {
        return file->slot_count == file->chunk_count ? chunk : chunk % file->slot_count;
    };
    if (!file->LoadChunk(c)) {
        Log::Print("ERROR [%s:%d] Failed to load chunk %llu", kModule, __LINE__, (unsigned long long)c);
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t first = crossing ? file->chunk_size - p : n;
    // Copied before the next chunk is loaded, so the two chunks need not be in the cache at the
    // same time.
    memcpy(out, file->slot_data[size_t(slot_of(c))].get() + p, first);
    if (crossing) {
        // If this load fails, the first part of the caller's buffer has already been written.
        if (!file->LoadChunk(c + 1)) {
            Log::Print("ERROR [%s:%d] Failed to load chunk %llu", kModule, __LINE__, (unsigned long long)(c + 1));
            return false;
        }
        memcpy(out + first, file->slot_data[size_t(slot_of(c + 1))].get(), n - first);
    }
    return true;
}

// Reads the sheet into memory and passes it to LoadCueText, which does the parsing. Each failure
// after the reset leaves the image without tracks or files.
bool CdRomCueBinImage::Load(const char* path, bool preload) {
    Log::Print("Loading CUE from %s...", path ? path : "(null)");
    if (!path) {
        Log::Print("ERROR [%s:%d] Invalid path %s", kModule, __LINE__, "(null)");
        return false;
    }
    Reset();
    if (!SetFilePath(path)) return false;
    std::unique_ptr<FileStream> stream(OpenFileStream(path, false));
    if (!stream) {
        Log::Print("ERROR [%s:%d] There was a problem loading the file %s...", kModule, __LINE__, path);
        Reset();
        return false;
    }
    int64_t size = stream->Size();
    // A sheet is a few kilobytes; anything larger is refused before it is
    // read into memory.
    if (size < 1 || size > kCueMaxSheetBytes) {
        Log::Print("ERROR [%s:%d] Unable to open file %s. Size: %lld", kModule, __LINE__, path, (long long)size);
        Reset();
        return false;
    }
    if (!stream->IsGood()) {
        Log::Print("ERROR [%s:%d] Unable to open file %s. Bad file!", kModule, __LINE__, path);
        Reset();
        return false;
    }
    std::string text(size_t(size), '\0');
    if (!stream->ReadAt(0, text.data(), size)) {
        Log::Print("ERROR [%s:%d] Unable to read complete CUE file %s", kModule, __LINE__, path);
        Reset();
        return false;
    }
    stream.reset();
    // Catches a file made only of zero bytes and reports it as empty; a sheet with zero bytes
    // among real text is refused by LoadCueText.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == 0; })) {
        Log::Print("ERROR [%s:%d] File %s is empty!", kModule, __LINE__, path);
        Reset();
        return false;
    }
    return LoadCueText(path, text.data(), size, preload, OpenReferencedFile, this);
}

// Loads a sheet already in memory; cue_path supplies the folder for the files it names. The opener
// returns a stream that the image then owns, or null if it cannot open the name.
bool CdRomCueBinImage::LoadCueText(const char* cue_path, const char* text, int64_t length, bool preload,
                                   CueFileOpener opener, void* context) {
    if (!cue_path || !text || length < 1 || length > kCueMaxSheetBytes || !opener) {
        Log::Print("ERROR [%s:%d] Invalid in-memory CUE data", kModule, __LINE__);
        return false;
    }
    Reset();
    if (!SetFilePath(cue_path)) return false;
    // Set after Reset, which would otherwise put the built-in opener back.
    file_opener = opener;
    file_opener_context = context;
    std::string sheet(text, size_t(length));
    // ParseCue treats the sheet as a C string and would stop at a zero byte, silently dropping
    // every track after it.
    if (sheet.find('\0') != std::string::npos) {
        Log::Print("ERROR [%s:%d] CUE data contains an embedded NUL byte", kModule, __LINE__);
        Reset();
        return false;
    }
    ready = ParseCue(sheet.c_str());
    // A failed preload fails the load, and the image is reset just as for a bad sheet.
    if (ready && preload) ready = PreloadDisc();
    if (ready)
        ComputeCrc();
    else
        Reset();
    return ready;
}

// Opens a bare image file by writing a one-track sheet for it and loading that, so there is no
// second layout path to maintain. type_text must be one of the type names ParseCue knows.
bool CdRomCueBinImage::LoadSingleTrack(const char* path, const char* type_text, bool preload) {
    if (!path) {
        Log::Print("ERROR [%s:%d] Invalid path %s", kModule, __LINE__, "(null)");
        return false;
    }
    Reset();
    if (!SetFilePath(path)) return false;
    std::string sheet =
        std::string("FILE \"") + file_name + "\" BINARY\nTRACK 01 " + type_text + "\nINDEX 01 00:00:00\n";
    return LoadCueText(path, sheet.c_str(), int64_t(sheet.size()), preload, OpenReferencedFile, this);
}

// The default opener. It turns a name from the sheet into a path in the sheet's folder, tries it
// as written, then tries again ignoring case. The path tried is left in out_path for the caller's
// messages.
Stream* CdRomCueBinImage::OpenReferencedFile(const char* name_in, char* out_path, size_t capacity, void* context) {
    auto* image = static_cast<CdRomCueBinImage*>(context);
    if (!name_in || !out_path || capacity == 0 || !image) return nullptr;
    std::string name = name_in;
    // The sheet is outside input: it may not send us to a network location
    // or anywhere outside its own folder.
    if (name.find("://") != std::string::npos) {
        Log::Print("ERROR [%s:%d] CUE sheet names a URL, which is not opened: %s", kModule, __LINE__, name_in);
        return nullptr;
    }
    // Sheets written on Windows use backslashes; converting them first also lets the checks below
    // see every separator.
    std::replace(name.begin(), name.end(), '\\', '/');
    bool absolute = !name.empty() && (name[0] == '/' || (name.size() >= 2 && name[1] == ':'));
    int depth = 0;
    // Kept as a flag because the depth can recover: "../x/y" goes to -1 and ends at 1. By
    // contrast, "a/../b.bin" goes 1, 0, 1 and stays inside the folder.
    bool escapes = false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) escapes = true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    // Rather than failing, such a name is cut to its file name and looked for beside the sheet,
    // which helps with sheets that carry the full path of another machine.
    if (absolute || escapes) name = FileNameOf(name);
    if (name.empty()) return nullptr;
    // False when the sheet was opened by a bare name: the track file is then opened by its bare
    // name too, and there is no folder to search ignoring case.
    bool from_folder = image->file_folder[0] != 0 || strchr(image->file_path, '/') != nullptr ||
                       strchr(image->file_path, '\\') != nullptr;
    std::string path = from_folder ? std::string(image->file_folder) + "/" + name : name;
    snprintf(out_path, capacity, "%s", path.c_str());
    if (FileStream* s = OpenFileStream(path, false)) return s;
    if (!from_folder) return nullptr;
    std::string found;
    // Names often differ in case from the files on disk, which matters only on file systems that
    // tell case apart.
    if (!ResolvePathNoCase(image->file_folder, name, found)) return nullptr;
    snprintf(out_path, capacity, "%s", found.c_str());
    return OpenFileStream(found, false);
}

// Reads minutes:seconds:frames, allowing blanks around the numbers and colons. On failure frames
// keeps its value but p may have moved. Text after the third number is ignored.
bool CdRomCueBinImage::ParseCueTime(const char*& p, uint32_t& frames) {
    long v[3];
    for (int i = 0; i < 3; ++i) {
        SkipBlanks(p);
        if (*p < '0' || *p > '9') return false;
        long n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p - '0');
            // Stops long digit runs before they can overflow a 32-bit long.
            if (n > 1000000) return false;
            ++p;
        }
        v[i] = n;
        if (i < 2) {
            SkipBlanks(p);
            if (*p != ':') return false;
            ++p;
        }
    }
    if (v[0] > 99 || v[1] >= 60 || v[2] >= 75) return false;
    // A second has 75 frames and a minute 4500, so 02:30:10 gives 9000 + 2250 + 10 = 11260.
    frames = uint32_t(v[0] * 4500 + v[1] * 75 + v[2]);
    return true;
}

// Works in two passes. The first collects the files and their raw track values; the second assigns
// LBAs and file offsets, which needs the following track to know where a track ends.
bool CdRomCueBinImage::ParseCue(const char* text) {
    if (!text) {
        Log::Print("ERROR [%s:%d] Invalid CUE content pointer", kModule, __LINE__);
        return false;
    }
    std::vector<CueFile> files;
    CueTrack open_track;
    bool track_open = false;
    // Files the pending track under the latest FILE. It has to run before a new file is added, or
    // the track would be attached to the wrong one.
    auto close_track = [&]() {
        if (track_open && !files.empty()) files.back().tracks.push_back(open_track);
        track_open = false;
    };
    const char* cursor = text;
    while (*cursor) {
        const char* end = strchr(cursor, '\n');
        std::string line = end ? std::string(cursor, size_t(end - cursor)) : std::string(cursor);
        cursor = end ? end + 1 : cursor + line.size();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        // Lines starting with a keyword not handled below, such as REM or TITLE, match no branch
        // and are passed over as well.
        if (line.empty() || line[0] == '#') continue;
        std::string lower = Lower(line);
        auto starts = [&](const char* k) { return lower.compare(0, strlen(k), k) == 0; };
        if (starts("file")) {
            close_track();
            std::string name;
            // Takes everything between the first and the last quote, so a name that itself
            // contains quotes still comes through whole.
            size_t q1 = line.find('"'), q2 = line.rfind('"');
            if (q1 != std::string::npos && q2 != q1) {
                name = line.substr(q1 + 1, q2 - q1 - 1);
            } else {
                // Without quotes only the first word is the name. It is taken from the original
                // line, not the lowered one, because case can matter on disk.
                const char* p = line.c_str() + 4;
                name = Word(p);
                if (name.empty()) {
                    Log::Print("ERROR [%s:%d] Invalid FILE format in CUE: %s", kModule, __LINE__, line.c_str());
                    return false;
                }
            }
            auto file = std::make_unique<ImgFile>();
            file->name = name.substr(0, 255);
            file->path = file->name;
            if (!OpenImgFile(*file)) {
                Log::Print("ERROR [%s:%d] Failed to gather ImgFile info for %s", kModule, __LINE__, file->name.c_str());
                return false;
            }
            // The plain pointer is taken before ownership moves. It stays valid as img_files
            // grows, since the ImgFile itself does not move.
            files.push_back(CueFile{file.get(), {}});
            img_files.push_back(std::move(file));
        } else if (starts("track")) {
            close_track();
            open_track = CueTrack{};
            if (files.empty()) {
                Log::Print("ERROR [%s:%d] TRACK found without FILE in CUE", kModule, __LINE__);
                return false;
            }
            const char* p = lower.c_str() + 5;
            open_track.number = atoi(Word(p).c_str());
            std::string type = Word(p);
            // The position in this list becomes the track type, so the order must agree with the
            // CD_TRACK_ constants it is compared with.
            static const char* const kNames[] = {"audio", "mode1/2048", "mode1/2352", "mode2/2352", "mode2/2336"};
            int code = -1;
            for (int i = 0; i < 5; ++i)
                if (type == kNames[i]) code = i;
            if (code < 0) {
                if (type.size() >= 6 && type.find("mode2/") != std::string::npos)
                    Log::Print("ERROR [%s:%d] Unsupported track type MODE2: %s", kModule, __LINE__, type.c_str());
                else
                    Log::Print("WARNING: Unknown track type: %s", type.c_str());
                return false;
            }
            open_track.type = uint32_t(code);
            track_open = true;
        } else if (starts("flags")) {
            if (!track_open) continue;
            const char* p = lower.c_str() + 5;
            for (std::string w = Word(p); !w.empty(); w = Word(p)) {
                // These are the control bits of the CD's Q subchannel: 1 for pre-emphasis, 2 for
                // copying permitted, 8 for four channels. Bit 4 marks data tracks there and is not
                // set from FLAGS.
                if (w == "pre") open_track.flags |= 1;
                if (w == "dcp") open_track.flags |= 2;
                if (w == "4ch") open_track.flags |= 8;
            }
        } else if (starts("pregap")) {
            const char* p = line.c_str() + 6;
            uint32_t frames = 0;
            if (!ParseCueTime(p, frames)) {
                Log::Print("ERROR [%s:%d] Invalid time format in PREGAP entry", kModule, __LINE__);
                // A bad time drops only this entry; the track goes on as if it had no PREGAP.
                continue;
            }
            if (track_open) {
                open_track.has_pregap = true;
                open_track.pregap = frames;
            }
        } else if (starts("index")) {
            if (!track_open) {
                Log::Print("ERROR [%s:%d] INDEX found outside of TRACK in CUE file", kModule, __LINE__);
                return false;
            }
            const char* p = line.c_str() + 5;
            int number = atoi(Word(p).c_str());
            uint32_t frames = 0;
            if (!ParseCueTime(p, frames)) {
                Log::Print("ERROR [%s:%d] Invalid time format in INDEX entry", kModule, __LINE__);
                continue;
            }
            // Only indexes 0 and 1 affect the layout; higher ones must still have a readable time
            // to avoid the message, but are not kept.
            if (number == 0) {
                open_track.has_index0 = true;
                open_track.index0 = frames;
            } else if (number == 1) {
                open_track.index1 = frames;
            }
        }
    }
    close_track();
    if (files.empty()) {
        Log::Print("ERROR [%s:%d] No valid files found in CUE file", kModule, __LINE__);
        return false;
    }

    // Layout on the LBA axis.
    for (CueFile& entry : files) {
        ImgFile* file = entry.file;
        const char* fp = file->path.c_str();
        if (entry.tracks.empty()) {
            Log::Print("ERROR [%s:%d] No tracks found for file %s", kModule, __LINE__, fp);
            // The file stays open in img_files, but it takes up no LBAs and no track refers to it.
            continue;
        }
        if (file->is_decoded)
            for (const CueTrack& t : entry.tracks)
                if (t.type != CD_TRACK_AUDIO) {
                    Log::Print("ERROR [%s:%d] Compressed audio file %s cannot be used by data track %u", kModule,
                               __LINE__, fp, unsigned(t.number));
                    return false;
                }
        // First LBA of this file: right after the last track of the one before, or 0. All index
        // times in the file are relative to it.
        uint64_t s = tracks.empty() ? 0 : uint64_t(tracks.back().end_lba) + 1;
        // PREGAP frames are not in the file. Their running sum shifts this and the later tracks
        // along the LBA axis without moving their file offsets.
        uint64_t pregaps = 0;
        bool whole_file = whole_file_audio_tracks && entry.tracks.size() == 1;
        size_t first_index = tracks.size();
        for (size_t j = 0; j < entry.tracks.size(); ++j) {
            const CueTrack& ct = entry.tracks[j];
            CdRomTrack t;
            if (ct.has_pregap) pregaps += ct.pregap;
            uint64_t i1 = ct.index1;
            bool previous_audio = tracks.empty() || tracks.back().type == CD_TRACK_AUDIO;
            // With s at 10000 and INDEX 01 at 00:02:00, the track starts at 10150. In whole-file
            // mode an audio track following audio starts at 10000 instead, so the index does not
            // cut off its beginning.
            uint64_t start = s + pregaps + ((whole_file && ct.type == CD_TRACK_AUDIO && previous_audio) ? 0 : i1);
            uint64_t pregap_start = 0;
            bool stored = false;
            if (ct.has_pregap) {
                t.has_pregap = true;
                // The sum already includes this track's own PREGAP, so the gap ends exactly at the
                // track's start and the subtraction cannot go below zero. PREGAP takes precedence
                // when the track has INDEX 00 too.
                pregap_start = s + pregaps + i1 - ct.pregap;
            } else if (ct.has_index0) {
                t.has_pregap = true;
                pregap_start = s + pregaps + ct.index0;
                stored = !whole_file;
            }
            if (start > 0xFFFFFFFFull || pregap_start > start) {
                Log::Print("ERROR [%s:%d] Invalid CUE track sector count in %s", kModule, __LINE__, fp);
                return false;
            }
            t.start_lba = uint32_t(start);
            t.pregap_start_lba = uint32_t(pregap_start);
            t.type = ct.type;
            t.sector_size = CdTrackSectorSize(ct.type);
            t.flags = ct.flags;
            uint64_t offset = 0;
            // The previous track in this file ends just before this one's pregap, or before its
            // start if it has none, and this one's bytes follow on from there.
            if (j > 0) {
                CdRomTrack& prev = tracks.back();
                uint64_t next = t.has_pregap ? pregap_start : start;
                // Rejects indexes that run backwards or leave the previous track without a sector;
                // the zero test keeps the subtraction from wrapping.
                if (next == 0 || next - 1 < prev.start_lba) {
                    Log::Print("ERROR [%s:%d] Invalid CUE track sector count in %s", kModule, __LINE__, fp);
                    return false;
                }
                prev.end_lba = uint32_t(next - 1);
                prev.sector_count = prev.end_lba - prev.start_lba + 1;
                offset = prev.file_offset + uint64_t(prev.sector_count) * prev.sector_size;
            }
            if (stored) {
                // Skips the pregap stored in the file, so file_offset points at start_lba. With
                // audio indexes at frames 1000 and 1150, track 1 takes 2352000 bytes, the gap
                // 352800, and track 2 begins at 2704800.
                offset += (start - pregap_start) * t.sector_size;
                t.pregap_in_image = true;
            }
            t.file_offset = offset;
            tracks.push_back(t);
            // Runs parallel to tracks: the same index gives a track and the file it is read from.
            track_files.push_back(file);
        }
        // No later track marks the end of this one, so its length comes from what remains of the
        // file.
        CdRomTrack& last = tracks.back();
        if (last.file_offset > file->size) {
            Log::Print("ERROR [%s:%d] CUE track offset exceeds file size in %s", kModule, __LINE__, fp);
            return false;
        }
        uint64_t n = (file->size - last.file_offset) / last.sector_size;
        // A partial sector still counts as one, so with 5000 bytes left and 2352-byte sectors the
        // track has 3. Reads that reach past the end of the file in that last one are refused.
        if ((file->size - last.file_offset) % last.sector_size) {
            Log::Print("WARNING: Last track has remaining bytes that do not fit into a full sector:");
            Log::Print("File size: %llu, File offset: %llu, Sector size: %u", (unsigned long long)file->size,
                       (unsigned long long)last.file_offset, last.sector_size);
            ++n;
        }
        // The last LBA must fit in 32 bits, so start plus count may reach 2^32 but not pass it.
        if (n == 0 || n > 0xFFFFFFFFull || uint64_t(last.start_lba) + n > 0x100000000ull) {
            Log::Print("ERROR [%s:%d] Invalid CUE track sector count in %s", kModule, __LINE__, fp);
            return false;
        }
        last.sector_count = uint32_t(n);
        last.end_lba = uint32_t(last.start_lba + n - 1);
        (void)first_index;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CdRomTrack& t = tracks[i];
        Log::Print("Track %2d (%s): Start LBA: %6u, End LBA: %6u, Sectors: %6u, File Offset: %8llu", int(i + 1),
                   CdTrackTypeName(t.type), t.start_lba, t.end_lba, t.sector_count, (unsigned long long)t.file_offset);
    }
    Log::Print("Successfully parsed CUE file with %d tracks", int(tracks.size()));
    return UpdateLeadOut() && !tracks.empty();
}

// Returns the 2048 bytes of user data, whatever the sector size in the file.
bool CdRomCueBinImage::ReadSector(uint32_t lba, uint8_t* buffer) {
    const int index = FindTrackOfSector(lba, buffer, "ReadSector");
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    ImgFile* file = track_files[size_t(index)];
    if (!file || file->size == 0) {
        Log::Print("ERROR [%s:%d] ReadSector failed - ImgFile is NULL or file size is 0", kModule, __LINE__);
        return false;
    }
    uint64_t offset = t.file_offset + uint64_t(lba - t.start_lba) * t.sector_size;
    // A 2048-byte sector is nothing but user data; the larger ones carry other bytes in front that
    // must be skipped.
    if (t.sector_size != kCdDataSectorSize) offset += CdTrackUserDataOffset(t.type);
    // Checked before the head moves, so a refused read leaves the head where it was.
    if (offset + kCdDataSectorSize > file->size) {
        Log::Print("ERROR [%s:%d] ReadSector failed - Byte offset %llu + sector size %u exceeds file size %llu",
                   kModule, __LINE__, (unsigned long long)offset, kCdDataSectorSize, (unsigned long long)file->size);
        return false;
    }
    AdvanceHead(lba);
    return ReadFromImgFile(file, offset, buffer, kCdDataSectorSize);
}

bool CdRomCueBinImage::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    const int index = FindTrackOfSector(lba, buffer, "ReadRawSector2352");
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    // Neither type has a complete raw data sector in the file, so the base class answers for them.
    if (t.type == CD_TRACK_MODE1_2048 || t.type == CD_TRACK_AUDIO) return CdRomImage::ReadRawSector2352(lba, buffer);
    ImgFile* file = track_files[size_t(index)];
    if (!file || file->size == 0) {
        Log::Print("ERROR [%s:%d] ReadRawSector2352 failed - ImgFile is NULL or file size is 0", kModule, __LINE__);
        return false;
    }
    uint64_t offset = t.file_offset + uint64_t(lba - t.start_lba) * t.sector_size;
    AdvanceHead(lba);
    // These sectors are stored without the 16 bytes of sync and header. They are built from the
    // LBA, and 16 + 2336 fills the 2352-byte sector.
    if (t.type == CD_TRACK_MODE2_2336) {
        BuildSectorHeader(lba, 2, buffer);
        return ReadFromImgFile(file, offset, buffer + 16, 2336);
    }
    return ReadFromImgFile(file, offset, buffer, kCdRawSectorSize);
}

// Reads audio from a track or its pregap. The offset is in bytes from the start of the LBA, while
// count is the number of 16-bit values over both channels.
bool CdRomCueBinImage::ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) {
    int index = FindTrackForRead(lba, samples);
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    ImgFile* file = track_files[size_t(index)];
    if (!file || file->size == 0) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - ImgFile is NULL or file size is 0", kModule, __LINE__);
        return false;
    }
    uint64_t position;
    if (lba >= t.start_lba) {
        position = t.file_offset + uint64_t(lba - t.start_lba) * t.sector_size;
    } else {
        // file_offset belongs to start_lba, so pregap sectors lie before it. With the pregap at
        // 1000, the start at 1150 and file_offset 2704800, LBA 1000 is read from 2352000.
        uint64_t back = uint64_t(t.start_lba - t.pregap_start_lba) * t.sector_size;
        // Without enough bytes in front of the track the subtraction below would wrap to a huge
        // position.
        if (back > t.file_offset) {
            Log::Print("ERROR [%s:%d] ReadBytes failed - Byte offset overflow", kModule, __LINE__);
            return false;
        }
        position = t.file_offset - back + uint64_t(lba - t.pregap_start_lba) * t.sector_size;
    }
    position += offset;
    uint64_t bytes = uint64_t(count) * 2;
    if (bytes > 0xFFFFFFFFull || position + bytes > file->size) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - Byte offset %llu + size %u exceeds file size %llu", kModule,
                   __LINE__, (unsigned long long)position, unsigned(bytes), (unsigned long long)file->size);
        return false;
    }
    current_lba = lba;
    // ReadFromImgFile refuses more than one chunk per call, so for decoded audio count can be at
    // most 4704, and less if chunk_size is smaller.
    return ReadFromImgFile(file, position, samples, uint32_t(bytes));
}

bool CdRomCueBinImage::PreloadDisc() {
    // Disabled preloading counts as success, because LoadCueText would treat false as a failed
    // load.
    if (!preload_enabled) return true;
    if (img_files.empty()) {
        Log::Print("ERROR [%s:%d] No image files found to preload", kModule, __LINE__);
        return false;
    }
    for (size_t i = 0; i < img_files.size(); ++i) {
        ImgFile* f = img_files[i].get();
        if (!f) {
            Log::Print("ERROR [%s:%d] Invalid ImgFile pointer at index %u when preloading", kModule, __LINE__,
                       unsigned(i));
            return false;
        }
        // Asks for the whole file, but PreloadChunks stops at the number of cache slots, so with a
        // limited cache only the beginning is loaded.
        if (!f->PreloadChunks(0, f->chunk_count)) {
            Log::Print("ERROR [%s:%d] Failed to preload chunks for ImgFile %s", kModule, __LINE__, f->path.c_str());
            return false;
        }
    }
    return true;
}

// Loads the chunks from an LBA to the end of its track, or fewer if a limit applies. LBAs in the
// pregap are refused here, although ReadSamples accepts LBAs before start_lba.
bool CdRomCueBinImage::PreloadTrack(int index, uint32_t lba) {
    if (index < 0 || size_t(index) >= tracks.size()) {
        Log::Print("ERROR [%s:%d] PreloadTrackChunks failed - Track number %d out of bounds (max: %d)", kModule,
                   __LINE__, index, int(tracks.size()) - 1);
        return false;
    }
    const CdRomTrack& t = tracks[size_t(index)];
    if (lba < t.start_lba || lba > t.end_lba) {
        Log::Print("ERROR [%s:%d] PreloadTrackChunks failed - LBA %u out of track %u bounds", kModule, __LINE__, lba,
                   unsigned(index));
        return false;
    }
    ImgFile* file = track_files[size_t(index)];
    if (!file || file->chunk_size == 0) return false;
    uint64_t first_byte = t.file_offset + uint64_t(lba - t.start_lba) * t.sector_size;
    uint64_t last_byte = t.file_offset + uint64_t(t.sector_count) * t.sector_size;
    // The end is exclusive, and may lie past the file when the last sector is a partial one.
    last_byte = std::min(last_byte, file->size);
    if (last_byte <= first_byte) return true;
    uint64_t first = first_byte / file->chunk_size;
    // Subtracting 1 keeps an end that falls on a chunk boundary from adding a chunk. With
    // 9408-byte chunks, bytes 10000 to 30000 touch chunks 1 to 3, a count of 3.
    uint64_t count = (last_byte - 1) / file->chunk_size - first + 1;
    // Zero means no limit; PreloadChunks still cuts the count to what the cache can hold.
    if (track_preload_chunks) count = std::min<uint64_t>(count, track_preload_chunks);
    return file->PreloadChunks(first, count);
}
