#pragma once

#include <cstdint>

class Stream;

// Turns a compressed CD audio file into 16-bit stereo 44,100 Hz PCM,
// addressed by byte offset (4 bytes per frame). The stream belongs to the
// caller and outlives the decoder; only files that already are CD audio
// are accepted.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual bool Open(Stream* stream, const char* path) = 0;
    virtual void Close() = 0;
    virtual bool Decode(uint64_t offset, int16_t* buffer, uint32_t bytes) = 0;
    virtual uint64_t GetPcmFrameCount() const = 0;
};

// A new decoder of each kind; the caller owns it.
AudioDecoder* NewFlacDecoder();
AudioDecoder* NewOggVorbisDecoder();
