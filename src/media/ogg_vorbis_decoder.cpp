/*
 * Decodes Ogg Vorbis tracks into 16-bit stereo through vorbisfile, which reads the caller's stream
 * by way of four stdio-like callbacks. Open accepts only a seekable file with one logical stream,
 * the required rate and channels and a known length, and leaves vorbisfile at frame 0. Decode
 * checks the range, seeks if current_frame is not the wanted frame, and reads until the buffer is
 * full. current_frame has to match vorbisfile's real position, so every failure after that check
 * sets it to -1 and makes the next Decode seek.
 */
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <memory>

#include "base/log.h"
#include "media/audio_decoder.h"
#include "base/stream.h"

namespace {

const char* const kModule = "ogg_vorbis_decoder";

// Covers vorbisfile's negative result codes. The parameter is long because ov_read returns long;
// the int codes of the other calls convert without loss.
const char* ErrorText(long code) {
    switch (code) {
        case -1: return "no data";
        case -2: return "end of file";
        case -3: return "corrupt stream hole";
        case -128: return "read error";
        case -129: return "internal decoder fault";
        case -130: return "unsupported feature";
        case -131: return "invalid argument or stream state";
        case -132: return "not a Vorbis stream";
        case -133: return "invalid Vorbis header";
        case -134: return "unsupported Vorbis version";
        case -135: return "not Vorbis audio";
        case -136: return "invalid Vorbis packet";
        case -137: return "invalid logical stream";
        case -138: return "stream is not seekable";
        default: return "unknown decoder error";
    }
}

// Works like fread: returns the number of whole items, and 0 on failure. 10 bytes read with an
// item size of 4 count as 2. The division test keeps size * count from overflowing.
size_t ReadCb(void* ptr, size_t size, size_t count, void* source) {
    auto* s = static_cast<Stream*>(source);
    if (!ptr || !s || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    int64_t got = s->Read(ptr, int64_t(size * count));
    if (got < 0 || uint64_t(got) > size * count) return 0;
    return size_t(got) / size;
}

// Works like fseek: 0 on success, -1 on failure. An unknown origin, or a Tell or Size that fails
// with a negative value, ends up as a negative base and is refused.
int SeekCb(void* source, ogg_int64_t offset, int origin) {
    auto* s = static_cast<Stream*>(source);
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? s->Tell() : origin == SEEK_END ? s->Size() : -1;
    // The base is not negative at this point, so only a positive offset can overflow, and that is
    // tested before adding. SEEK_END with offset -10 in a 100-byte stream gives position 90.
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    return s->Seek(base + offset) ? 0 : -1;
}

// ov_clear calls this. The stream belongs to the caller, so it stays open.
int CloseCb(void*) { return 0; }

// long has 32 bits on some platforms, Windows among them, so positions from 2^31 on are reported
// as a failure instead of being cut off.
long TellCb(void* source) {
    int64_t at = static_cast<Stream*>(source)->Tell();
    return (at < 0 || at >= (int64_t(1) << 31)) ? -1 : long(at);
}

// Ogg Vorbis audio tracks through vorbisfile; sequential decodes continue
// where the last one ended without seeking.
class OggVorbisDecoder : public AudioDecoder {
public:
    ~OggVorbisDecoder() override { Close(); }

    // Opens in two steps, a header test and then the full open. Any failure goes through Close, so
    // the decoder is either completely open or closed.
    bool Open(Stream* stream, const char* path) override {
        Close();
        if (!stream || !path) {
            Log::Print("ERROR [%s:%d] Unable to open Ogg Vorbis stream: invalid file or path", kModule, __LINE__);
            return false;
        }
        file_ = std::make_unique<OggVorbis_File>();
        memset(file_.get(), 0, sizeof(OggVorbis_File));
        ov_callbacks callbacks = {ReadCb, SeekCb, CloseCb, TellCb};
        int code = ov_test_callbacks(stream, file_.get(), nullptr, 0, callbacks);
        if (code == 0) {
            // From here the structure holds memory that ov_clear must free, even if the second
            // step fails. After a failed test there is nothing to clear.
            opened_ = true;
            code = ov_test_open(file_.get());
        }
        if (code != 0) {
            Log::Print("ERROR [%s:%d] Invalid Ogg Vorbis file %s: %s (%d)", kModule, __LINE__, path, ErrorText(code),
                       code);
            Close();
            return false;
        }
        stream_ = stream;
        // The total length and the seeks in Decode depend on a seekable stream.
        if (!ov_seekable(file_.get())) {
            Log::Print("ERROR [%s:%d] Ogg Vorbis file %s is not seekable", kModule, __LINE__, path);
            Close();
            return false;
        }
        // A chained file may change rate or channels from one link to the next, while the format
        // check below looks at link 0 only.
        long links = ov_streams(file_.get());
        if (links > 1) {
            Log::Print(
                "ERROR [%s:%d] Ogg Vorbis file %s contains %ld logical streams; chained streams are not "
                "supported",
                kModule, __LINE__, path, links);
            Close();
            return false;
        }
        vorbis_info* info = ov_info(file_.get(), 0);
        if (!info) {
            Log::Print("ERROR [%s:%d] Unable to read Ogg Vorbis stream information from %s", kModule, __LINE__, path);
            Close();
            return false;
        }
        if (info->rate != 44100 || info->channels != 2) {
            Log::Print(
                "ERROR [%s:%d] Ogg Vorbis file %s has incorrect format. Required: 44100Hz, stereo. Found: "
                "%ldHz, %d channel(s)",
                kModule, __LINE__, path, info->rate, info->channels);
            Close();
            return false;
        }
        ogg_int64_t total = ov_pcm_total(file_.get(), -1);
        if (total <= 0) {
            Log::Print("ERROR [%s:%d] Ogg Vorbis file %s has no decoded audio frames", kModule, __LINE__, path);
            Close();
            return false;
        }
        // total_frames * 4 must fit in 64 bits; 2^62 frames would wrap to 0.
        if (uint64_t(total) >= (1ull << 62)) {
            Log::Print("ERROR [%s:%d] Ogg Vorbis file %s is too large", kModule, __LINE__, path);
            Close();
            return false;
        }
        // Opening has moved around in the file. This seek makes the current_frame = 0 below true,
        // so a first Decode at offset 0 needs no seek of its own.
        code = ov_pcm_seek(file_.get(), 0);
        if (code != 0) {
            Log::Print("ERROR [%s:%d] Unable to seek Ogg Vorbis file %s to its first PCM frame: %s (%d)", kModule,
                       __LINE__, path, ErrorText(code), code);
            Close();
            return false;
        }
        total_frames = uint64_t(total);
        current_frame = 0;
        return true;
    }

    // ov_clear has to run before the structure is released, since it frees what the structure
    // points to. The -1 matches no frame number.
    void Close() override {
        if (file_ && opened_) ov_clear(file_.get());
        file_.reset();
        opened_ = false;
        stream_ = nullptr;
        total_frames = 0;
        current_frame = -1;
    }

    // Unlike the seek and range checks, a failure during reading may leave the front part of
    // buffer already overwritten.
    bool Decode(uint64_t offset, int16_t* buffer, uint32_t bytes) override {
        if (!file_ || !opened_ || !stream_ || !buffer) {
            Log::Print("ERROR [%s:%d] Unable to decode Ogg Vorbis PCM: decoder is not open or buffer is invalid",
                       kModule, __LINE__);
            return false;
        }
        if (offset % 4 || bytes % 4) {
            Log::Print(
                "ERROR [%s:%d] Unable to decode Ogg Vorbis PCM: offset %llu and size %u must be aligned to 4 "
                "bytes",
                kModule, __LINE__, (unsigned long long)offset, bytes);
            return false;
        }
        // Comparing the offset first keeps the subtraction from wrapping. A range that ends
        // exactly at the last byte is accepted.
        if (offset > total_frames * 4 || bytes > total_frames * 4 - offset) {
            Log::Print("ERROR [%s:%d] Unable to decode Ogg Vorbis PCM: offset %llu + size %u exceeds decoded size %llu",
                       kModule, __LINE__, (unsigned long long)offset, bytes, (unsigned long long)(total_frames * 4));
            return false;
        }
        if (bytes == 0) return true;
        int64_t frame = int64_t(offset / 4);
        // After 2352 bytes from offset 0, current_frame is 588. A call with offset 2352 asks for
        // frame 588 and goes straight on to reading. This relies on nobody else moving the
        // stream's position between calls.
        if (frame != current_frame) {
            int code = ov_pcm_seek(file_.get(), frame);
            if (code != 0) {
                Log::Print("ERROR [%s:%d] Unable to seek Ogg Vorbis PCM to frame %lld: %s (%d)", kModule, __LINE__,
                           (long long)frame, ErrorText(code), code);
                current_frame = -1;
                return false;
            }
            ++seeks;
            current_frame = frame;
        }
        auto* out = reinterpret_cast<char*>(buffer);
        uint32_t done = 0;
        while (done < bytes) {
            int link = 0;
            // The arguments ask for little-endian, 2-byte, signed samples. ov_read returns at most
            // one packet's worth per call, hence the loop.
            long got = ov_read(file_.get(), out + done, int(bytes - done), 0, 2, 1, &link);
            // A hole in the data also ends the call. Reading on past it would put the following
            // audio at the wrong offset.
            if (got < 0) {
                Log::Print("ERROR [%s:%d] Ogg Vorbis PCM decode failed at frame %lld: %s (%ld)", kModule, __LINE__,
                           (long long)current_frame, ErrorText(got), got);
                current_frame = -1;
                return false;
            }
            if (got == 0) {
                Log::Print("ERROR [%s:%d] Ogg Vorbis PCM decode ended early at frame %lld", kModule, __LINE__,
                           (long long)current_frame);
                current_frame = -1;
                return false;
            }
            // Only link 0 was checked by Open, and a count that is no multiple of 4 would split a
            // frame and put current_frame out of step.
            if (link != 0 || got % 4) {
                Log::Print("ERROR [%s:%d] Ogg Vorbis PCM decoder returned invalid stream %d or byte count %ld", kModule,
                           __LINE__, link, got);
                current_frame = -1;
                return false;
            }
            done += uint32_t(got);
            current_frame += got / 4;
        }
        return true;
    }

    uint64_t GetPcmFrameCount() const override { return total_frames; }

    uint64_t total_frames = 0;
    // The frame vorbisfile will deliver next, or -1 when that is unknown.
    int64_t current_frame = -1;
    uint64_t seeks = 0;  // ov_pcm_seek calls after open

private:
    std::unique_ptr<OggVorbis_File> file_;
    bool opened_ = false;
    // Only shows that Open went through; the callbacks get the stream from vorbisfile as their
    // source argument.
    Stream* stream_ = nullptr;
};

}  // namespace

AudioDecoder* NewOggVorbisDecoder() { return new OggVorbisDecoder; }
