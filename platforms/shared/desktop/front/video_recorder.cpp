// Video recorder: the AVI layout (first "AVI " segment with headers, movie
// list, per-stream standard indexes and the legacy idx1; later "AVIX"
// segments reached through the super indexes) and the slot pipeline that
// feeds it from encoder threads to one writer thread.

#include "front/video_recorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include <SDL3/SDL.h>

#include "front/emu.h"
#include "base/host_files.h"
#include "base/log.h"
#include "stb_image_write.h"

// Samples collected since the last picture. video_recorder_add_frame moves them into that
// picture's slot, and video_recorder_stop writes out what is left.
std::vector<int16_t> video_recorder_audio;
VideoRecorderModule& video_recorder_module() {
    static VideoRecorderModule state;
    return state;
}

namespace {

constexpr const char* kSource = "platforms/shared/desktop/front/video_recorder";
// Keeps width and height within the 16-bit frame rectangle of the stream header.
constexpr int kMaxSize = 16384;
constexpr int kSuperEntries = 1024;
// One less than the super index holds, which leaves an entry for the segment still open when
// recording stops.
constexpr uint32_t kMaxFinishedSegments = 1023;
constexpr uint32_t kSampleRate = 44100;
constexpr const char* kChunkIds[2] = {"00dc", "01wb"};

// One chunk of the current segment; both index kinds are built from these.
struct IndexEntry {
    uint32_t offset;  // of the chunk's data from the "movi" fourcc
    uint32_t length;
};

// One segment's standard index: its place in the file, its whole size, and the time it covers in
// pictures or stereo samples.
struct SuperEntry {
    uint64_t offset;
    uint32_t length;
    uint32_t duration;
};

// The file and its layout bookkeeping: touched by the writer thread between
// start and stop, and by the main thread only at start and stop.
struct AviWriter {
    FILE* file = nullptr;
    // Counted here rather than asked of the file. It advances even when a write fails, so offsets
    // mean something only while `failed` is false.
    uint64_t position = 0;
    bool failed = false;
    // Start of the current RIFF segment, 0 for the first; the writer thread measures the segment's
    // size from it.
    uint64_t segment_start = 0;
    uint64_t movi_size_field = 0;
    uint32_t segments_finished = 0;
    std::vector<IndexEntry> entries[2];
    std::vector<int> first_order;  // stream of each chunk of the first segment, in file order
    uint32_t largest[2] = {0, 0};
    SuperEntry super[2][kSuperEntries] = {};
    uint64_t video_frames = 0, video_bytes = 0, audio_bytes = 0;
    // Known when the first segment ends, and needed when the headers are written again at stop.
    uint32_t first_segment_frames = 0, first_riff_size = 0;
    uint32_t width = 0, height = 0;
    uint64_t rate = 0;
    int codec = 0;

    void Bytes(const void* data, size_t n) {
        // A failure sticks: later writes go on, and the flag is looked at once per slot and at the
        // end.
        if (n && std::fwrite(data, 1, n, file) != n) failed = true;
        position += n;
    }
    void Zero(size_t n) {
        static const uint8_t zeros[256] = {};
        while (n) {
            const size_t k = std::min(n, sizeof zeros);
            Bytes(zeros, k);
            n -= k;
        }
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    // The integer writers emit the low byte first whatever the host's byte order, as RIFF
    // requires.
    void U16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Bytes(b, 2);
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        Bytes(b, 4);
    }
    void FourCC(const char* c) { Bytes(c, 4); }
    // The codec's four characters packed low byte first; 0 marks plain uncompressed pixels.
    uint32_t Handler() const {
        if (codec == kVideoPng) return 'M' | 'P' << 8 | 'N' << 16 | 'G' << 24;
        if (codec == kVideoUncompressed) return 0;
        return 'M' | 'J' << 8 | 'P' << 16 | 'G' << 24;
    }
};

AviWriter avi;

// 64-bit offsets as two 32-bit halves, low half first.
void video_recorder_write_u64(uint64_t v) {
    avi.U32(static_cast<uint32_t>(v));
    avi.U32(static_cast<uint32_t>(v >> 32));
}

// Writes (position - field - 4) into a size field written earlier.
void video_recorder_patch_sizes(uint64_t field) {
    // A RIFF size leaves out its own four bytes: a field at 100 with the writer at 220 gets 116.
    const uint64_t size = avi.position - field - 4;
    const uint8_t b[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                          static_cast<uint8_t>(size >> 24)};
    // The second seek returns to the append point; without it the next write would land just after
    // the patched field.
    if (fseeko(avi.file, static_cast<off_t>(field), SEEK_SET) != 0 || std::fwrite(b, 1, 4, avi.file) != 4 ||
        fseeko(avi.file, static_cast<off_t>(avi.position), SEEK_SET) != 0)
        avi.failed = true;
}

void video_recorder_write_super_index(int stream) {
    avi.FourCC("indx");
    // 24 bytes of fixed fields plus 1,024 entries of 16 bytes. The whole table is written even
    // while empty, so the headers keep their length.
    avi.U32(16408);
    // Entry size in 32-bit units: four, for one 64-bit offset, a length and a duration.
    avi.U16(4);
    avi.U8(0);
    avi.U8(0);
    avi.U32(avi.segments_finished);
    avi.FourCC(kChunkIds[stream]);
    avi.Zero(12);
    for (const SuperEntry& e : avi.super[stream]) {
        video_recorder_write_u64(e.offset);
        avi.U32(e.length);
        avi.U32(e.duration);
    }
}

// Runs twice: at start with zero totals to reserve the space, and at stop over the same bytes with
// the final ones. Everything written here must therefore have a length that does not depend on the
// recording's content.
void video_recorder_write_headers() {
    // Frames per second in millionths, so 60 fps is 60,000,000.
    const uint64_t r = avi.rate;
    avi.FourCC("RIFF");
    avi.U32(avi.first_riff_size);
    avi.FourCC("AVI ");
    avi.FourCC("LIST");
    const uint64_t hdrl = avi.position;
    avi.U32(0);
    avi.FourCC("hdrl");
    avi.FourCC("avih");
    avi.U32(56);
    // Microseconds per picture, rounded to nearest: 60 fps gives 16,667.
    avi.U32(static_cast<uint32_t>((r / 2 + 1000000000000ull) / r));
    // Average bytes per picture times pictures per second; a recording without pictures gives 0
    // instead of a division by zero.
    const double bytes_per_second = avi.video_frames ? static_cast<double>(r) / 1e6 *
                                                           static_cast<double>(avi.video_bytes + avi.audio_bytes) /
                                                           static_cast<double>(avi.video_frames)
                                                     : 0.0;
    avi.U32(bytes_per_second >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes_per_second));
    avi.U32(0);
    // Three flags in one: the file has an index, it is interleaved, and the chunk types can be
    // relied on to find key frames.
    avi.U32(0x910);
    // The main header counts the first segment's pictures only; the total goes into the `dmlh`
    // chunk further down.
    avi.U32(avi.first_segment_frames);
    avi.U32(0);
    avi.U32(2);
    avi.U32(avi.largest[0] + avi.largest[1]);
    avi.U32(avi.width);
    avi.U32(avi.height);
    avi.Zero(16);

    // Stream 0: video.
    avi.FourCC("LIST");
    const uint64_t strl0 = avi.position;
    avi.U32(0);
    avi.FourCC("strl");
    avi.FourCC("strh");
    avi.U32(56);
    avi.FourCC("vids");
    avi.U32(avi.Handler());
    avi.U32(0);
    avi.U16(0);
    avi.U16(0);
    avi.U32(0);
    // Scale and rate: the picture rate is r / 1,000,000, which keeps fractional rates to six
    // decimals.
    avi.U32(1000000);
    avi.U32(static_cast<uint32_t>(r));
    avi.U32(0);
    avi.U32(static_cast<uint32_t>(avi.video_frames));
    avi.U32(avi.largest[0]);
    avi.U32(0xFFFFFFFFu);
    avi.U32(0);
    avi.U16(0);
    avi.U16(0);
    avi.U16(static_cast<uint16_t>(avi.width));
    avi.U16(static_cast<uint16_t>(avi.height));
    avi.FourCC("strf");
    avi.U32(40);
    avi.U32(40);
    avi.U32(avi.width);
    // A positive height means rows stored bottom-up, which is the order Encode produces for
    // uncompressed video.
    avi.U32(avi.height);
    avi.U16(1);
    avi.U16(24);
    avi.U32(avi.Handler());
    // Each row is padded to a multiple of four bytes: a width of 3 takes 9 bytes, stored as 12.
    avi.U32((avi.width * 3 + 3) / 4 * 4 * avi.height);
    avi.Zero(16);
    video_recorder_write_super_index(0);
    video_recorder_patch_sizes(strl0);

    // Stream 1: audio.
    avi.FourCC("LIST");
    const uint64_t strl1 = avi.position;
    avi.U32(0);
    avi.FourCC("strl");
    avi.FourCC("strh");
    avi.U32(56);
    avi.FourCC("auds");
    avi.U32(0);
    avi.U32(0);
    avi.U16(0);
    avi.U16(0);
    avi.U32(0);
    avi.U32(1);
    avi.U32(kSampleRate);
    avi.U32(0);
    // Stream length in stereo samples of four bytes, the unit set by the scale of 1 and the rate
    // above.
    avi.U32(static_cast<uint32_t>(avi.audio_bytes / 4));
    avi.U32(avi.largest[1]);
    avi.U32(0xFFFFFFFFu);
    avi.U32(4);
    avi.Zero(8);
    avi.FourCC("strf");
    avi.U32(16);
    avi.U16(1);
    avi.U16(2);
    avi.U32(kSampleRate);
    avi.U32(kSampleRate * 4);
    avi.U16(4);
    avi.U16(16);
    video_recorder_write_super_index(1);
    video_recorder_patch_sizes(strl1);

    avi.FourCC("LIST");
    const uint64_t odml = avi.position;
    avi.U32(0);
    avi.FourCC("odml");
    avi.FourCC("dmlh");
    avi.U32(248);
    // Pictures over all segments, for readers that follow the super indexes.
    avi.U32(static_cast<uint32_t>(avi.video_frames));
    avi.Zero(244);
    video_recorder_patch_sizes(odml);
    // The outer list is patched last because it contains the three lists before it.
    video_recorder_patch_sizes(hdrl);
}

void video_recorder_begin_segment() {
    // The first segment's RIFF header comes from video_recorder_write_headers; later ones write
    // their own here, with a size filled in when they end.
    if (avi.segments_finished > 0) {
        avi.segment_start = avi.position;
        avi.FourCC("RIFF");
        avi.U32(0);
        avi.FourCC("AVIX");
    }
    avi.FourCC("LIST");
    avi.movi_size_field = avi.position;
    avi.U32(0);
    avi.FourCC("movi");
    // Index entries are relative to their own segment's list, so they start afresh with it.
    avi.entries[0].clear();
    avi.entries[1].clear();
}

void video_recorder_write_chunk(int stream, const void* data, uint32_t length) {
    const uint64_t movi = avi.movi_size_field + 4;
    // Skips the chunk's eight header bytes to point at its data. The first chunk of a segment gets
    // 12: four bytes for "movi" plus those eight.
    avi.entries[stream].push_back({static_cast<uint32_t>(avi.position + 8 - movi), length});
    if (avi.segments_finished == 0) avi.first_order.push_back(stream);
    avi.largest[stream] = std::max(avi.largest[stream], length);
    avi.FourCC(kChunkIds[stream]);
    avi.U32(length);
    avi.Bytes(data, length);
    // RIFF chunks start at even offsets; the padding byte is not part of the recorded length.
    if (length & 1) avi.U8(0);
}

void video_recorder_write_std_index(int stream) {
    const std::vector<IndexEntry>& list = avi.entries[stream];
    const uint32_t n = static_cast<uint32_t>(list.size());
    uint64_t duration = n;
    // Audio duration is counted in stereo samples, so the bytes are added up and divided by four;
    // for video it is the number of chunks.
    if (stream == 1) {
        duration = 0;
        for (const IndexEntry& e : list) duration += e.length;
        duration /= 4;
    }
    // Has to come before the chunk is written, while `position` is still its start. The size here
    // includes the 8-byte chunk header, hence 32 where the chunk's own field below says 24.
    if (avi.segments_finished < kSuperEntries)
        avi.super[stream][avi.segments_finished] = {avi.position, 32 + 8 * n, static_cast<uint32_t>(duration)};
    avi.FourCC(stream == 0 ? "ix00" : "ix01");
    avi.U32(24 + 8 * n);
    avi.U16(2);
    avi.U8(0);
    avi.U8(1);
    avi.U32(n);
    avi.FourCC(kChunkIds[stream]);
    // A 64-bit base that the 32-bit entries add to, which lets segments lie beyond 4 GB.
    video_recorder_write_u64(avi.movi_size_field + 4);
    avi.U32(0);
    for (const IndexEntry& e : list) {
        avi.U32(e.offset);
        avi.U32(e.length);
    }
}

void video_recorder_write_idx1() {
    avi.FourCC("idx1");
    avi.U32(static_cast<uint32_t>(16 * avi.first_order.size()));
    // Entries are stored per stream, so each stream has its own cursor while first_order restores
    // the order of the chunks in the file.
    size_t next[2] = {0, 0};
    for (int stream : avi.first_order) {
        const IndexEntry& e = avi.entries[stream][next[stream]++];
        avi.FourCC(kChunkIds[stream]);
        avi.U32(0x10);
        // This older index points at the chunk header instead of its data: the first chunk's 12
        // becomes 4.
        avi.U32(e.offset - 8);
        avi.U32(e.length);
    }
}

// The order matters: the standard indexes belong inside the movie list, so they precede the patch
// of its size, while idx1 follows the list but still counts toward the first RIFF size.
void video_recorder_end_segment() {
    video_recorder_write_std_index(0);
    video_recorder_write_std_index(1);
    video_recorder_patch_sizes(avi.movi_size_field);
    if (avi.segments_finished == 0) {
        video_recorder_write_idx1();
        // Stored rather than patched now, because writing the headers again at stop would
        // overwrite a patched value.
        avi.first_riff_size = static_cast<uint32_t>(avi.position - 8);
        avi.first_segment_frames = static_cast<uint32_t>(avi.video_frames);
        avi.first_order.clear();
        avi.first_order.shrink_to_fit();
    } else {
        video_recorder_patch_sizes(avi.segment_start + 4);
    }
    // Raised last: the steps above use it as this segment's index and to recognise the first
    // segment.
    ++avi.segments_finished;
}

// ---------------------------------------------------------------------------
// The pipeline.

struct Slot {
    // Changed only under rec.mutex once the threads run. The other fields belong to whichever
    // thread the state hands the slot to, so they are used without the lock.
    int state = 0;  // 0 free, 1 filled, 2 encoding, 3 encoded
    // False for a slot that carries sound only, or whose picture failed to encode.
    bool has_video = false;
    std::vector<uint8_t> frame;  // at the recording size
    // A picture of another size is handed over as it came and scaled by the
    // encoder that takes the slot: the main thread copies a quarter of the
    // bytes for a doubled picture, and the scaling runs beside emulation.
    std::vector<uint8_t> source;
    int source_width = 0, source_height = 0;  // 0: `frame` already holds the picture
    std::vector<int> columns;                 // source column of each output column
    int columns_for = -1;                     // the source width `columns` was made for
    std::string encoded;
    std::vector<int16_t> audio;
};

struct Recorder {
    bool recording = false;
    std::string path, temp_path;
    int codec = 0;
    int width = 0, height = 0;
    std::vector<Slot> slots;
    // Three positions that go round the ring in the same order. Encoders may finish out of order,
    // but the writer takes slots by `write`, so the file keeps the order of capture.
    int fill = 0, encode = 0, write = 0;
    // Slots handed over and not yet written; video_recorder_stop waits for 0.
    int pending = 0;
    int error = 0;  // 0 none, 1 write error, 2 size limit
    bool stop = false;
    std::mutex mutex;
    // Each wakes one side: encoders wait on `filled`, the writer on `encoded`, the main thread on
    // `freed`.
    std::condition_variable filled, encoded, freed;
    std::thread writer;
    std::vector<std::thread> encoders;
    uint64_t frames = 0;
};

Recorder rec;

// Nearest neighbour from the slot's source picture into its frame.
void ScaleSource(Slot& s, int w, int h) {
    const int sw = s.source_width, sh = s.source_height;
    const uint8_t* rgba = s.source.data();
    uint8_t* out = s.frame.data();
    const size_t out_row = static_cast<size_t>(w) * 4;
    // The column table is kept in the slot and rebuilt only when the source width or the output
    // width changes.
    if (s.columns_for != sw || static_cast<int>(s.columns.size()) != w) {
        s.columns.resize(w);
        // Samples at pixel centres: from 320 to 640 columns, outputs 0 and 1 take source 0, and
        // output 2 takes 320 * 5 / 1280 = 1.
        for (int x = 0; x < w; ++x)
            s.columns[x] = static_cast<int>(static_cast<int64_t>(sw) * (2 * x + 1) / (2 * static_cast<int64_t>(w)));
        s.columns_for = sw;
    }
    int previous = -1;
    for (int y = 0; y < h; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(sh) * (2 * y + 1) / (2 * static_cast<int64_t>(h)));
        uint8_t* row = out + static_cast<size_t>(y) * out_row;
        // Enlarging repeats source rows, so the finished row above is copied. `previous` starts at
        // -1, so row 0 does not reach in front of the buffer.
        if (sy == previous) {
            std::memcpy(row, row - out_row, out_row);
            continue;
        }
        const uint32_t* src = reinterpret_cast<const uint32_t*>(rgba + static_cast<size_t>(sy) * sw * 4);
        uint32_t* dst = reinterpret_cast<uint32_t*>(row);
        for (int x = 0; x < w; ++x) dst[x] = src[s.columns[x]];
        previous = sy;
    }
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Fills s.encoded from s.frame, and returns false when the encoder fails or yields nothing.
bool Encode(Slot& s, int codec, int w, int h) {
    s.encoded.clear();
    if (codec == kVideoUncompressed) {
        const size_t row = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
        s.encoded.assign(row * static_cast<size_t>(h), '\0');
        for (int y = 0; y < h; ++y) {
            // Output row 0 is the bottom row of the picture.
            const uint8_t* src = s.frame.data() + static_cast<size_t>(h - 1 - y) * w * 4;
            char* dst = s.encoded.data() + static_cast<size_t>(y) * row;
            for (int x = 0; x < w; ++x) {
                // Red and blue change places: the frame is RGBA and the file wants BGR.
                dst[x * 3] = static_cast<char>(src[x * 4 + 2]);
                dst[x * 3 + 1] = static_cast<char>(src[x * 4 + 1]);
                dst[x * 3 + 2] = static_cast<char>(src[x * 4]);
            }
        }
        return true;
    }
    if (codec == kVideoPng) {
        uint8_t* p = s.frame.data();
        const size_t pixels = static_cast<size_t>(w) * h;
        // Packs RGBA into RGB in place. The write position does not overtake the read position, so
        // no second buffer is needed, but the frame is spoiled and has to be filled again before
        // another encode.
        for (size_t i = 0; i < pixels; ++i) {
            p[i * 3] = p[i * 4];
            p[i * 3 + 1] = p[i * 4 + 1];
            p[i * 3 + 2] = p[i * 4 + 2];
        }
        return stbi_write_png_to_func(AppendBytes, &s.encoded, w, h, 3, p, w * 3) && !s.encoded.empty();
    }
    static const int kQuality[3] = {75, 90, 95};
    return stbi_write_jpg_to_func(AppendBytes, &s.encoded, w, h, 4, s.frame.data(), kQuality[codec]) &&
           !s.encoded.empty();
}

void EncoderThread() {
    for (;;) {
        Slot* s;
        {
            std::unique_lock lock(rec.mutex);
            // With all slots taken, the encode index comes round to one that is not in state 1, so
            // the encoder sleeps instead of taking it twice.
            rec.filled.wait(lock, [] { return rec.stop || rec.slots[rec.encode].state == 1; });
            // Leaves even if filled slots remain, which is why video_recorder_stop drains them
            // before it sets the flag.
            if (rec.stop) return;
            s = &rec.slots[rec.encode];
            s->state = 2;
            rec.encode = (rec.encode + 1) % static_cast<int>(rec.slots.size());
        }
        // Scaling and encoding run outside the lock, so several encoders work at once.
        if (s->has_video && s->source_width) ScaleSource(*s, rec.width, rec.height);
        // A picture that cannot be encoded is left out, but the slot goes on so that its sound is
        // still written.
        if (s->has_video && !Encode(*s, rec.codec, rec.width, rec.height)) s->has_video = false;
        {
            std::lock_guard lock(rec.mutex);
            s->state = 3;
        }
        rec.encoded.notify_all();
    }
}

void WriterThread() {
    for (;;) {
        Slot* s;
        int error;
        {
            std::unique_lock lock(rec.mutex);
            rec.encoded.wait(lock, [] { return rec.stop || rec.slots[rec.write].state == 3; });
            if (rec.stop) return;
            s = &rec.slots[rec.write];
            // After an error slots are still taken and freed, just not written; otherwise the main
            // thread would wait for a free slot forever.
            error = rec.error;
        }
        // Checked before a slot's chunks are written, so a segment passes the limit by up to one
        // slot plus its indexes.
        if (error == 0 && avi.position - avi.segment_start >= video_recorder_module().segment_bytes) {
            if (avi.segments_finished >= kMaxFinishedSegments) {
                error = 2;
            } else {
                video_recorder_end_segment();
                video_recorder_begin_segment();
            }
        }
        if (error == 0) {
            // Sound goes in ahead of the picture it was collected for.
            if (!s->audio.empty()) {
                const uint32_t bytes = static_cast<uint32_t>(s->audio.size() * 2);
                video_recorder_write_chunk(1, s->audio.data(), bytes);
                avi.audio_bytes += bytes;
            }
            if (s->has_video) {
                video_recorder_write_chunk(0, s->encoded.data(), static_cast<uint32_t>(s->encoded.size()));
                avi.video_bytes += s->encoded.size();
                ++avi.video_frames;
            }
            if (avi.failed || std::ferror(avi.file)) error = 1;
        }
        {
            std::lock_guard lock(rec.mutex);
            if (error) rec.error = error;
            s->state = 0;
            // Clearing keeps the memory, which the next swap hands back to video_recorder_audio
            // for reuse.
            s->audio.clear();
            rec.write = (rec.write + 1) % static_cast<int>(rec.slots.size());
            --rec.pending;
        }
        rec.freed.notify_all();
    }
}

// The recorder's threads are throughput work beside emulation. As ordinary
// threads, the encoder the main thread wakes for each frame may take the main
// thread's core at once and keep it off for milliseconds, inside the frame's
// hand-over; as batch threads they never preempt on waking, and wait for
// the next tick or a free core instead. Their share of the processor is
// unchanged.
void MakeBackgroundThread(std::thread& thread) {
#ifdef __linux__
    sched_param param{};
    // SCHED_BATCH accepts no priority other than 0.
    param.sched_priority = 0;
    // The result is ignored: if the call is refused, the thread simply keeps ordinary scheduling.
    pthread_setschedparam(thread.native_handle(), SCHED_BATCH, &param);
#else
    (void)thread;
#endif
}

void StopThreads() {
    {
        std::lock_guard lock(rec.mutex);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        rec.stop = true;
    }
    rec.filled.notify_all();
    rec.encoded.notify_all();
    // The joinable test covers a start that failed before this thread was created.
    if (rec.writer.joinable()) rec.writer.join();
    for (std::thread& t : rec.encoders)
        if (t.joinable()) t.join();
    rec.encoders.clear();
}

// Hands the slot at the fill index over to the encoders.
Slot& TakeSlot() {
    std::unique_lock lock(rec.mutex);
    // Blocks while the ring is full, which slows the caller to the pace of the encoders and the
    // disk instead of losing pictures.
    rec.freed.wait(lock, [] { return rec.slots[rec.fill].state == 0; });
    return rec.slots[rec.fill];
}

void ReleaseSlot() {
    {
        std::lock_guard lock(rec.mutex);
        rec.slots[rec.fill].state = 1;
        // Counted before the lock is dropped, so the writer cannot lower it for this slot first.
        ++rec.pending;
        rec.fill = (rec.fill + 1) % static_cast<int>(rec.slots.size());
    }
    rec.filled.notify_one();
}

// The hand-over's copy: a picture of the recording size goes straight into
// the frame, any other as it is into the source.
void CopyPicture(Slot& s, const uint8_t* rgba, int sw, int sh) {
    const size_t bytes = static_cast<size_t>(sw) * sh * 4;
    if (sw == rec.width && sh == rec.height) {
        std::memcpy(s.frame.data(), rgba, bytes);
        // Zero tells the encoder that no scaling is needed; a slot used earlier for another size
        // would otherwise scale its old source over this picture.
        s.source_width = s.source_height = 0;
        return;
    }
    // Grows but does not shrink, so pictures of a steady size need no new memory.
    if (s.source.size() < bytes) s.source.resize(bytes);
    std::memcpy(s.source.data(), rgba, bytes);
    s.source_width = sw;
    s.source_height = sh;
}

// Called after StopThreads has joined the threads, since they hold pointers into the slots.
void FreeSlots() {
    rec.slots.clear();
    rec.slots.shrink_to_fit();
    avi.entries[0].clear();
    avi.entries[1].clear();
    avi.first_order.clear();
}

}  // namespace

// Half the cores, between 1 and 8: 1 core gives 1, 12 give 6 and 32 give 8.
int video_recorder_encoder_count(int logical_cores) { return std::clamp(logical_cores / 2, 1, 8); }

bool video_recorder_is_recording() { return rec.recording; }
const std::string& video_recorder_path() { return rec.path; }
uint64_t video_recorder_frames_added() { return rec.frames; }

namespace {
std::string start_error;
}  // namespace

const std::string& video_recorder_start_error() { return start_error; }

bool video_recorder_start(const std::string& path, int width, int height, double frames_per_second, int codec) {
    if (rec.recording) video_recorder_stop();
    start_error.clear();
    if (path.empty()) {
        start_error = "no file name";
        return false;
    }
    // Written as a negated comparison so that a rate that is not a number is rejected too.
    if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize || !(frames_per_second > 0.0) || codec < 0 ||
        codec > kVideoPng) {
        start_error = "the picture size " + std::to_string(width) + "x" + std::to_string(height) +
                      " or the codec cannot be recorded";
        return false;
    }
    // A recording never replaces a file: it is written beside the target
    // and moved into place only where nothing is.
    if (PathExists(path)) {
        start_error = path + " already exists";
        Log::Print("Video recording: %s already exists", path.c_str());
        return false;
    }
    std::string temp;
    errno = 0;
    const int fd = CreateUniqueTempFile(path.c_str(), temp);
    // Saved at once, before fdopen or the clean-up below can overwrite errno.
    const int open_error = errno;
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        // A descriptor without a stream means fdopen failed, so the file just created has to be
        // closed and removed.
        if (fd >= 0) {
            close(fd);
            DeleteFileUtf8(temp);
        }
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        if (open_error == ENOENT || open_error == ENOTDIR)
            start_error = "the folder " + folder + " does not exist";
        else if (open_error == EACCES || open_error == EPERM || open_error == EROFS)
            start_error = "the folder " + folder + " cannot be written";
        else
            start_error =
                "unable to create " + path + (open_error ? std::string(": ") + std::strerror(open_error) : "");
        Log::Print("Video recording: unable to open %s (%s)", path.c_str(), start_error.c_str());
        return false;
    }

    avi = AviWriter();
    avi.file = f;
    avi.width = static_cast<uint32_t>(width);
    avi.height = static_cast<uint32_t>(height);
    avi.rate = static_cast<uint64_t>(std::llround(frames_per_second * 1e6));
    // The headers divide by the rate, so a tiny one that rounds to 0 becomes 1.
    if (avi.rate == 0) avi.rate = 1;
    avi.codec = codec;

    rec.path = path;
    rec.temp_path = temp;
    rec.codec = codec;
    rec.width = width;
    rec.height = height;
    rec.fill = rec.encode = rec.write = 0;
    rec.pending = 0;
    rec.error = 0;
    rec.stop = false;
    rec.frames = 0;
    const int encoders = video_recorder_encoder_count(SDL_GetNumLogicalCPUCores());
    // Enough for every encoder to hold a slot while one more is being filled and another written.
    rec.slots = std::vector<Slot>(static_cast<size_t>(encoders + 2));
    for (Slot& s : rec.slots) s.frame.resize(static_cast<size_t>(width) * height * 4);
    // Sound gathered before the recording began is dropped.
    video_recorder_audio.clear();

    // Written before the threads exist, because from then on the file belongs to the writer
    // thread.
    video_recorder_write_headers();
    video_recorder_begin_segment();

    bool started = true;
    // Creating a thread may throw. The handler only notes it, and the clean-up below stops
    // whichever threads did start.
    try {
        rec.writer = std::thread(WriterThread);
        MakeBackgroundThread(rec.writer);
        for (int i = 0; i < encoders; ++i) MakeBackgroundThread(rec.encoders.emplace_back(EncoderThread));
    } catch (...) {
        started = false;
    }
    if (!started || avi.failed) {
        if (!started) Log::Print("Video recording: unable to start encoder threads");
        if (started) Log::Print("Video recording: unable to open %s", path.c_str());
        StopThreads();
        std::fclose(avi.file);
        avi.file = nullptr;
        DeleteFileUtf8(temp);
        FreeSlots();
        return false;
    }
    rec.recording = true;
    return true;
}

void video_recorder_add_frame(const uint8_t* rgba, int width, int height) {
    // The error check comes last because it may itself stop the recording, after which there is no
    // slot to take.
    if (!rec.recording || !rgba || width <= 0 || height <= 0 || !video_recorder_check_errors()) return;
    Slot& s = TakeSlot();
    CopyPicture(s, rgba, width, height);
    s.has_video = true;
    // The picture takes all sound gathered since the one before it.
    s.audio.swap(video_recorder_audio);
    video_recorder_audio.clear();
    ReleaseSlot();
    ++rec.frames;
}

bool video_recorder_stop() {
    if (!rec.recording) return false;
    // Sound after the last picture gets a slot without video, so the end of the audio track is not
    // lost.
    if (!video_recorder_audio.empty()) {
        Slot& s = TakeSlot();
        s.has_video = false;
        s.audio.swap(video_recorder_audio);
        video_recorder_audio.clear();
        ReleaseSlot();
    }
    rec.recording = false;
    {
        std::unique_lock lock(rec.mutex);
        // Waits for the ring to empty first, as the threads quit at once when told to stop.
        rec.freed.wait(lock, [] { return rec.pending == 0; });
    }
    StopThreads();

    bool ok = rec.error == 0;
    // With the threads joined, the main thread may touch the file again. The last segment is
    // closed even after an error, so its indexes exist.
    video_recorder_end_segment();
    if (fseeko(avi.file, 0, SEEK_SET) != 0) avi.failed = true;
    // Has to match the seek to 0, because the size patches inside the headers are computed from
    // `position`.
    avi.position = 0;
    video_recorder_write_headers();
    if (std::fflush(avi.file) != 0 || std::ferror(avi.file)) avi.failed = true;
    // Closing can still report a failed write, so its result counts as well.
    if (std::fclose(avi.file) != 0) avi.failed = true;
    avi.file = nullptr;
    ok = ok && !avi.failed;
    FreeSlots();
    // What was written is kept even after an error: the file is closed and
    // readable as far as it goes.
    if (!MoveFileNoReplace(rec.temp_path.c_str(), rec.path.c_str())) {
        Log::Print("Video recording: unable to move %s to %s", rec.temp_path.c_str(), rec.path.c_str());
        return false;
    }
    return ok;
}

// Reports an error left by the writer thread, and ends the recording on the calling thread when
// there is one.
bool video_recorder_check_errors() {
    int error;
    {
        // The lock is released before video_recorder_stop, which takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard lock(rec.mutex);
        error = rec.error;
    }
    if (error == 0) return true;
    const std::string path = rec.path;
    video_recorder_stop();
    if (error == 2) {
        Log::Print("Video recording: maximum file size reached");
        emu_notify(2, "Video size limit reached, recording stopped", path.c_str(), "video");
    } else {
        Log::Print("ERROR [%s:%d] Video recording: unable to write %s", kSource, __LINE__, path.c_str());
        emu_notify(3, "Unable to write video recording", path.c_str(), "video");
    }
    return false;
}
