/*
 * Decodes FLAC tracks into interleaved 16-bit stereo for whatever byte range the caller asks for.
 * Open finds where the FLAC data starts, lets libFLAC read the metadata and keeps the stream only
 * if STREAMINFO gives the required format and a known length. Decode then seeks and pulls frames;
 * libFLAC calls back into the static functions, which read the caller's stream and append samples
 * to pending_, and Decode copies the result from there. The callbacks reach the object through the
 * user pointer passed at initialisation.
 */
#include <FLAC/stream_decoder.h>

#include <cstring>
#include <vector>

#include "base/log.h"
#include "media/audio_decoder.h"
#include "base/stream.h"

namespace {

const char* const kModule = "flac_decoder";

// FLAC audio tracks through libFLAC's stream decoder, reading the caller's
// stream as a file that begins at the "fLaC" marker (ID3v2 tags skipped).
class FlacDecoder : public AudioDecoder {
public:
    ~FlacDecoder() override { Close(); }

    // Closing first means a failed Open leaves the decoder closed, even if another track was open
    // before. The early returns need no cleanup because no libFLAC object exists yet; later
    // failures call Close.
    bool Open(Stream* stream, const char* path) override {
        Close();
        if (!stream || !path) {
            Log::Print("ERROR [%s:%d] Unable to open FLAC stream: invalid file or path", kModule, __LINE__);
            return false;
        }
        int64_t start = 0;
        uint8_t tag[10];
        // Steps over ID3v2 tags, several in a row if need be. The size is stored as four 7-bit
        // groups and excludes the 10-byte header and the optional 10-byte footer: size bytes 0, 0,
        // 2, 1 give 2 * 128 + 1 = 257, so start moves on by 267, or by 277 when flag 0x10
        // announces a footer.
        while (stream->Seek(start) && stream->ReadExact(tag, 10) && memcmp(tag, "ID3", 3) == 0) {
            int64_t size = (tag[6] & 0x7F) << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | (tag[9] & 0x7F);
            start += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
        }
        uint8_t marker[4];
        if (!stream->Seek(start) || !stream->ReadExact(marker, 4)) {
            Log::Print("ERROR [%s:%d] Invalid FLAC file %s", kModule, __LINE__, path);
            return false;
        }
        if (memcmp(marker, "OggS", 4) == 0) {
            Log::Print("ERROR [%s:%d] Ogg FLAC file %s is not supported", kModule, __LINE__, path);
            return false;
        }
        // Reading the marker moved the stream 4 bytes on; libFLAC has to see the marker itself, so
        // the position goes back to start.
        if (memcmp(marker, "fLaC", 4) != 0 || !stream->Seek(start)) {
            Log::Print("ERROR [%s:%d] Invalid FLAC file %s", kModule, __LINE__, path);
            return false;
        }
        // Set before the decoder is initialised, because the metadata pass below already reads and
        // seeks through the callbacks, which use both fields.
        stream_ = stream;
        start_ = start;
        decoder_ = FLAC__stream_decoder_new();
        // The order matters: each step needs the one before it. The metadata pass runs MetadataCb,
        // so have_info_ is meaningful only once that pass has returned.
        if (!decoder_ ||
            FLAC__stream_decoder_init_stream(decoder_, ReadCb, SeekCb, TellCb, LengthCb, EofCb, WriteCb, MetadataCb,
                                             ErrorCb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
            !FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || !have_info_) {
            Log::Print("ERROR [%s:%d] Invalid FLAC file %s", kModule, __LINE__, path);
            Close();
            return false;
        }
        if (rate_ != 44100 || channels_ != 2 || bits_ != 16) {
            Log::Print(
                "ERROR [%s:%d] FLAC file %s has incorrect format. Required: 44100Hz, 16-bit, stereo. Found: "
                "%uHz, %u-bit, %u channel(s)",
                kModule, __LINE__, path, rate_, bits_, channels_);
            Close();
            return false;
        }
        // STREAMINFO uses a total of 0 for an unknown length. Decode checks its range against the
        // total, so such a file cannot be served.
        if (frames_ == 0) {
            Log::Print("ERROR [%s:%d] FLAC file %s has no decoded audio frames or an unknown length", kModule, __LINE__,
                       path);
            Close();
            return false;
        }
        // Keeps total_frames * 4 within 64 bits: 2^62 frames of 4 bytes would be 2^64 and wrap to
        // 0.
        if (frames_ >= (1ull << 62)) {
            Log::Print("ERROR [%s:%d] FLAC file %s is too large", kModule, __LINE__, path);
            Close();
            return false;
        }
        total_frames = frames_;
        return true;
    }

    // Frees the libFLAC object but only forgets the stream, which belongs to the caller. Can be
    // called repeatedly. Clearing have_info_ keeps the next Open from accepting the format fields
    // of an earlier file.
    void Close() override {
        if (decoder_) FLAC__stream_decoder_delete(decoder_);
        decoder_ = nullptr;
        stream_ = nullptr;
        total_frames = frames_ = 0;
        have_info_ = false;
        pending_.clear();
    }

    // Every call seeks, so ranges may come in any order. The caller's buffer is written only after
    // the whole range has been decoded; on failure it stays untouched.
    bool Decode(uint64_t offset, int16_t* buffer, uint32_t bytes) override {
        if (!decoder_ || !buffer) {
            Log::Print("ERROR [%s:%d] Unable to decode FLAC PCM: decoder is not open or buffer is invalid", kModule,
                       __LINE__);
            return false;
        }
        if (offset % 4 || bytes % 4) {
            Log::Print("ERROR [%s:%d] Unable to decode FLAC PCM: offset %llu and size %u must be aligned to 4 bytes",
                       kModule, __LINE__, (unsigned long long)offset, bytes);
            return false;
        }
        // The offset is tested first so that the subtraction cannot wrap. With 1000 frames (4000
        // bytes), offset 3996 with 4 bytes passes and with 8 bytes fails.
        if (offset > total_frames * 4 || bytes > total_frames * 4 - offset) {
            Log::Print("ERROR [%s:%d] Unable to decode FLAC PCM: offset %llu + size %u exceeds decoded size %llu",
                       kModule, __LINE__, (unsigned long long)offset, bytes, (unsigned long long)(total_frames * 4));
            return false;
        }
        if (bytes == 0) return true;
        // Offsets count bytes, libFLAC counts frames and pending_ counts single samples: offset
        // 4704 is frame 1176, and 2352 bytes need 1176 samples, which is 588 frames.
        uint64_t frame = offset / 4;
        size_t need = bytes / 2;
        // Must come before the seek, not after it: a successful seek already delivers samples
        // through WriteCb, starting exactly at the requested frame.
        pending_.clear();
        if (!FLAC__stream_decoder_seek_absolute(decoder_, frame)) {
            Log::Print("ERROR [%s:%d] Unable to seek FLAC PCM to frame %llu", kModule, __LINE__,
                       (unsigned long long)frame);
            // A failed seek can leave libFLAC in its seek-error state, where it decodes nothing
            // more until flushed. The flush lets a later Decode try again.
            FLAC__stream_decoder_flush(decoder_);
            return false;
        }
        // One step yields at most one FLAC frame, usually many samples, so pending_ may end up
        // longer than need. The surplus is dropped by the next call's clear.
        while (pending_.size() < need) {
            FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
                !FLAC__stream_decoder_process_single(decoder_))
                break;
            if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        }
        if (pending_.size() < need) {
            Log::Print("ERROR [%s:%d] FLAC PCM decode ended early at frame %llu", kModule, __LINE__,
                       (unsigned long long)(frame + pending_.size() / 2));
            return false;
        }
        memcpy(buffer, pending_.data(), bytes);
        return true;
    }

    uint64_t GetPcmFrameCount() const override { return total_frames; }

    uint64_t total_frames = 0;

private:
    // Fills as much of the request as the stream gives, since one Read may return less. End of
    // stream is reported only when nothing was read; a partial block is handed over first.
    static FLAC__StreamDecoderReadStatus ReadCb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        size_t want = *bytes, done = 0;
        while (done < want) {
            int64_t got = self->stream_->Read(buffer + done, int64_t(want - done));
            if (got <= 0 || size_t(got) > want - done) break;
            done += size_t(got);
        }
        *bytes = done;
        if (done == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    // libFLAC's offsets count from the "fLaC" marker and the stream's from the start of the file.
    // With a 267-byte tag, offset 0 is file position 267; TellCb and LengthCb subtract the same
    // amount.
    static FLAC__StreamDecoderSeekStatus SeekCb(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        return self->stream_->Seek(self->start_ + int64_t(offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus TellCb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        int64_t at = self->stream_->Tell();
        if (at < self->start_) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = FLAC__uint64(at - self->start_);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus LengthCb(const FLAC__StreamDecoder*, FLAC__uint64* length, void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        int64_t size = self->stream_->Size();
        if (size < self->start_) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *length = FLAC__uint64(size - self->start_);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    // Both sides are file positions, so start_ cancels out here.
    static FLAC__bool EofCb(const FLAC__StreamDecoder*, void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        return self->stream_->Tell() >= self->stream_->Size();
    }
    // libFLAC passes one array per channel; the samples are interleaved left, right. Each frame
    // header has its own channel count, so it is checked again before channels[1] is read.
    static FLAC__StreamDecoderWriteStatus WriteCb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const channels[], void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        if (frame->header.channels != 2) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        for (unsigned i = 0; i < frame->header.blocksize; ++i) {
            self->pending_.push_back(int16_t(channels[0][i]));
            self->pending_.push_back(int16_t(channels[1][i]));
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void MetadataCb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
        auto* self = static_cast<FlacDecoder*>(user);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        self->rate_ = m->data.stream_info.sample_rate;
        self->channels_ = m->data.stream_info.channels;
        self->bits_ = m->data.stream_info.bits_per_sample;
        self->frames_ = m->data.stream_info.total_samples;
        self->have_info_ = true;
    }
    // Does nothing, but has to exist: libFLAC refuses to initialise without an error callback.
    static void ErrorCb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder_ = nullptr;
    Stream* stream_ = nullptr;
    int64_t start_ = 0;
    unsigned rate_ = 0, channels_ = 0, bits_ = 0;
    uint64_t frames_ = 0;
    bool have_info_ = false;
    // Interleaved samples of the current Decode, two entries per frame.
    std::vector<int16_t> pending_;
};

}  // namespace

// The class is in an unnamed namespace, so other files obtain it through this function.
AudioDecoder* NewFlacDecoder() { return new FlacDecoder; }
