// The video recorder: the AVI layout read back byte by byte, segments past
// the segment size, the size limit, a failing disk, scaling, and FFmpeg's
// tools as an outside reader of every codec.
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "base/embedded_files.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "gui/gui.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "front/video_recorder.h"
#include "render/ogl_renderer.h"

namespace {

// Copies the bytes because file offsets need not be aligned. AVI numbers are little-endian, so
// this relies on a little-endian host. The four bytes must lie inside the string.
uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint64_t U64(const std::string& b, size_t at) { return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32; }
std::string Fcc(const std::string& b, size_t at) { return b.substr(at, 4); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is not passed on, so commands that check for errors add 2>&1 and
// compare the text, while those that fetch raw pictures or sound send errors to /dev/null to keep
// them out of the data.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The picture of frame n: a gradient moved by n, so every frame differs.
std::vector<uint8_t> Pattern(int w, int h, int n) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            // Values wrap at 256. In frame 39 the pixel at x 10, y 5 has red 79, green 15 and blue
            // 303 - 256 = 47. From one frame to the next red moves by 1 and blue by 7, so a
            // picture that is off by one frame does not match.
            px[0] = static_cast<uint8_t>(x * 4 + n);
            px[1] = static_cast<uint8_t>(y * 3);
            px[2] = static_cast<uint8_t>((x + y) * 2 + n * 7);
            px[3] = 255;
        }
    return p;
}

// One movie list's chunks as the file lays them out.
struct Chunk {
    std::string id;
    uint64_t header;  // file offset of the chunk id
    // The payload size from the chunk header, without the 8 header bytes and the padding byte.
    uint32_t length;
};

// What Walk found. An empty error means that the walk reached the end of the file; otherwise the
// other fields hold what was read up to the fault.
struct Layout {
    int segments = 0;
    std::vector<std::vector<Chunk>> movi;  // data chunks per segment
    // File offset of the "movi" fourcc of each list, the base from which the indexes count. It is
    // filled together with movi, so both have the same number of entries.
    std::vector<uint64_t> movi_fourcc;
    std::string error;
};

// Walks every RIFF segment and its movie list, checking each size field
// against the bytes it covers.
Layout Walk(const std::string& b) {
    Layout l;
    for (size_t at = 0; at < b.size();) {
        if (at + 12 > b.size() || Fcc(b, at) != "RIFF") {
            l.error = "no RIFF at " + std::to_string(at);
            return l;
        }
        // A RIFF size leaves out the id and the size field itself, hence the 8.
        const size_t end = at + 8 + U32(b, at + 4);
        if (end > b.size()) {
            l.error = "RIFF past the end at " + std::to_string(at);
            return l;
        }
        ++l.segments;
        for (size_t c = at + 12; c < end;) {
            const std::string id = Fcc(b, c);
            const uint32_t len = U32(b, c + 4);
            if (id == "LIST" && Fcc(b, c + 8) == "movi") {
                l.movi_fourcc.push_back(c + 8);
                l.movi.emplace_back();
                // The list's length counts from its type at c + 8, so the first chunk inside
                // starts at c + 12 and the list ends at c + 8 + len.
                const size_t mend = c + 8 + len;
                for (size_t m = c + 12; m < mend;) {
                    const std::string mid = Fcc(b, m);
                    const uint32_t mlen = U32(b, m + 4);
                    // Chunks with other ids are stepped over without being recorded, so the counts
                    // in the tests are of sound and pictures alone.
                    if (mid == "00dc" || mid == "01wb") l.movi.back().push_back({mid, m, mlen});
                    // Chunks start on even offsets: one of 5 bytes takes 8 + 5 + 1 = 14, and the
                    // padding byte is not part of its length.
                    m += 8 + mlen + (mlen & 1);
                    if (m > mend) {
                        l.error = "chunk past its movie list";
                        return l;
                    }
                }
            }
            c += 8 + len + (len & 1);
        }
        at = end;
    }
    return l;
}

class VideoRecorderTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/korvane_video_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        gui_notifications_clear();
    }
    void TearDown() override {
        // A failed assertion can leave a test with the recording still open. It is stopped before
        // its directory is removed.
        if (video_recorder_is_recording()) video_recorder_stop();
        // 1 GiB. The value lives in the module and would otherwise carry the tiny segments of some
        // tests into later ones.
        video_recorder_module().segment_bytes = 1073741824ull;
        std::error_code ec;
        // With an error code the removal reports trouble there and does not throw, so the base
        // class still gets its turn.
        std::filesystem::remove_all(dir_, ec);
        EmuTest::TearDown();
    }
    // Records `frames` frames of the pattern with one frame's worth of a
    // counting sound (44,100 / 60 = 735 stereo samples) before each.
    bool Record(const std::string& path, int w, int h, int frames, int codec, int sw = 0, int sh = 0) {
        // sw and sh give the size of the pictures handed in; 0 means the size of the recording.
        // The result is true when both the start and the stop succeed.
        if (!video_recorder_start(path, w, h, 60.0, codec)) return false;
        for (int n = 0; n < frames; ++n) {
            // In the first frame a value equals its own position, which lets a test check the
            // sound by index. Later ones wrap at 16 bits: frame 23 starts at 33,810, stored as
            // -31,726.
            for (int i = 0; i < 735 * 2; ++i) video_recorder_audio.push_back(static_cast<int16_t>(n * 1470 + i));
            const int pw = sw ? sw : w, ph = sh ? sh : h;
            video_recorder_add_frame(Pattern(pw, ph, n).data(), pw, ph);
        }
        return video_recorder_stop();
    }
    std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
        // -count_frames makes ffprobe decode the stream, so nb_read_frames is a real count and not
        // the number in the header. Error text is merged into the result and makes a comparison
        // fail.
        return Shell("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" + entries +
                     " -of default=nw=1 '" + path + "' 2>&1");
    }
    std::string dir_;
};

TEST_F(VideoRecorderTest, OneSegmentLaysOutHeadersIndexesAndChunks) {
    const std::string path = dir_ + "/a.avi";
    ASSERT_TRUE(Record(path, 64, 40, 3, kVideoUncompressed));
    const std::string b = ReadAll(path);
    // The movie data starts at 33,424, so the fixed offsets read below lie inside the file.
    ASSERT_GT(b.size(), 33424u);

    // Fixed header values.
    EXPECT_EQ(Fcc(b, 0), "RIFF");
    // The header list's size sits at 16 and counts from 20: 20 + 33,392 = 33,412, which is where
    // the movie list must start.
    EXPECT_EQ(U32(b, 16), 33392u);
    EXPECT_EQ(U32(b, 32), 16667u) << "microseconds per frame at 60 fps";
    // The flags for an index (0x10), interleaved streams (0x100) and trusted chunk types (0x800).
    EXPECT_EQ(U32(b, 44), 0x910u);
    EXPECT_EQ(U32(b, 48), 3u);
    // The size of the video stream's list: 96 + 16,532 = 16,628, where the list of the sound
    // stream begins.
    EXPECT_EQ(U32(b, 92), 16532u);
    EXPECT_EQ(U32(b, 128), 1000000u);
    // Rate over scale is the frame rate: 60,000,000 / 1,000,000 = 60.
    EXPECT_EQ(U32(b, 132), 60000000u);
    EXPECT_EQ(U32(b, 140), 3u);
    // Three bytes a pixel. A row of 64 pixels is 192 bytes, already a multiple of four, so it
    // needs no padding.
    EXPECT_EQ(U32(b, 192), 64u * 3 * 40);
    EXPECT_EQ(U32(b, 16632), 16508u);
    EXPECT_EQ(Fcc(b, 16648), "auds");
    EXPECT_EQ(U32(b, 16680), 3u * 735) << "audio length in samples";
    // The extended header list. Its frame count at 33,164 covers the whole file, while the one at
    // 48 covers the first segment.
    EXPECT_EQ(U32(b, 33148), 260u);
    EXPECT_EQ(U32(b, 33164), 3u);
    EXPECT_EQ(Fcc(b, 33412), "LIST");
    EXPECT_EQ(Fcc(b, 33420), "movi");
    EXPECT_EQ(Fcc(b, 33424), "01wb") << "sound comes before the frame of its slot";

    Layout l = Walk(b);
    ASSERT_EQ(l.error, "");
    ASSERT_EQ(l.segments, 1);
    EXPECT_EQ(U32(b, 4), b.size() - 8) << "one segment: the RIFF size covers the whole file";
    // Three slots with one sound chunk and one picture each.
    ASSERT_EQ(l.movi[0].size(), 6u);

    // The super index of each stream has one entry pointing at its standard
    // index, whose base is the "movi" fourcc and whose first entry is 12.
    for (int stream = 0; stream < 2; ++stream) {
        const size_t indx = stream == 0 ? 212 : 16728;
        ASSERT_EQ(Fcc(b, indx), "indx");
        EXPECT_EQ(U32(b, indx + 12), 1u);
        const uint64_t ix = U64(b, indx + 32);
        ASSERT_LT(ix + 32, b.size());
        EXPECT_EQ(Fcc(b, ix), stream == 0 ? "ix00" : "ix01");
        // A standard index has 32 bytes of header and 8 for each of its three chunks.
        EXPECT_EQ(U32(b, indx + 40), 32u + 8 * 3);
        // Durations are in units of the stream: frames for video, stereo samples for sound.
        EXPECT_EQ(U32(b, indx + 44), stream == 0 ? 3u : 3u * 735);
        EXPECT_EQ(U32(b, ix + 12), 3u);
        EXPECT_EQ(U64(b, ix + 20), 33420u);
        // Entries point at the data, not at the chunk header. The first sound chunk's data lies 4
        // bytes of fourcc and 8 of header after the base, at 12. The first picture follows 735 * 4
        // = 2,940 bytes of sound and its own header, at 2,960.
        const uint32_t first = U32(b, ix + 32);
        EXPECT_EQ(first, stream == 0 ? 12u + 8 + 735 * 4 : 12u);
    }
    // idx1 after the movie list, offsets from the "movi" fourcc to the header.
    const size_t movi_end = 33420 + U32(b, 33416);
    ASSERT_EQ(Fcc(b, movi_end), "idx1");
    EXPECT_EQ(U32(b, movi_end + 4), 16u * 6);
    for (int i = 0; i < 6; ++i) {
        // An idx1 entry has 16 bytes: chunk id, flags, offset and length. Flag 0x10 marks a key
        // frame, which every chunk here is.
        const size_t e = movi_end + 8 + 16 * i;
        EXPECT_EQ(Fcc(b, e), l.movi[0][i].id);
        EXPECT_EQ(U32(b, e + 4), 0x10u);
        EXPECT_EQ(33420 + U32(b, e + 8), l.movi[0][i].header);
        EXPECT_EQ(U32(b, e + 12), l.movi[0][i].length);
    }
}

TEST_F(VideoRecorderTest, SmallSegmentsGiveAvixSegmentsEveryReaderCounts) {
    // A slot takes 48,000 bytes of picture and 2,940 of sound, so about five fit into 262,144
    // bytes.
    video_recorder_module().segment_bytes = 256 * 1024;
    const std::string path = dir_ + "/seg.avi";
    const int w = 160, h = 100, frames = 40;  // 48,000-byte frames: about 1.9 MB
    ASSERT_TRUE(Record(path, w, h, frames, kVideoUncompressed));
    const std::string b = ReadAll(path);
    Layout l = Walk(b);
    ASSERT_EQ(l.error, "");
    ASSERT_GE(l.segments, 5);
    // The form type of a segment stands 12 bytes before its "movi": 4 for the type itself, then 8
    // for the list's id and size.
    EXPECT_EQ(Fcc(b, l.movi_fourcc[1] - 12), "AVIX");
    EXPECT_EQ(U32(b, 212 + 12), static_cast<uint32_t>(l.segments)) << "one super index entry per segment";
    // Half the chunks are pictures, as each slot also has one sound chunk. The stream's length at
    // 140 counts the frames of the whole file instead.
    EXPECT_EQ(U32(b, 48), l.movi[0].size() / 2) << "first segment's frames";
    EXPECT_EQ(U32(b, 140), static_cast<uint32_t>(frames));
    size_t video = 0;
    for (const auto& seg : l.movi)
        for (const Chunk& c : seg) video += c.id == "00dc";
    EXPECT_EQ(video, static_cast<size_t>(frames));

    EXPECT_EQ(Probe(path, "v:0", "nb_read_frames"), "nb_read_frames=40\n");
    // Decodes the whole file and throws the result away. At this log level just errors are
    // printed, so an empty string means that none was reported.
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    // The last frame decodes to the pattern it was made from.
    const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + path +
                                  "' -vf select='eq(n\\,39)' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
    // The select filter counts frames from 0, so 39 is the last of 40.
    const std::vector<uint8_t> want = Pattern(w, h, 39);
    ASSERT_EQ(raw.size(), want.size());
    EXPECT_EQ(std::memcmp(raw.data(), want.data(), want.size()), 0);
}

TEST_F(VideoRecorderTest, EveryCodecReadsBackInFfmpeg) {
    struct Case {
        int codec;
        const char* name;
        // exact asks for the same bytes as the source. Otherwise min_psnr sets a lower bound in
        // decibels, and 0 leaves the picture's content uncompared, as for the two lower MJPEG
        // qualities.
        bool exact;
        double min_psnr;
    } cases[] = {
        {kVideoMjpegLow, "mjpeg", false, 0},   {kVideoMjpegMedium, "mjpeg", false, 0},
        {kVideoMjpegHigh, "mjpeg", false, 35}, {kVideoUncompressed, "rawvideo", true, 0},
        {kVideoPng, "png", true, 0},
    };
    const int w = 320, h = 200, frames = 12;
    for (const Case& c : cases) {
        const std::string path = dir_ + "/codec" + std::to_string(c.codec) + ".avi";
        ASSERT_TRUE(Record(path, w, h, frames, c.codec)) << c.codec;
        EXPECT_EQ(
            Probe(path, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
            std::string("codec_name=") + c.name + "\nwidth=320\nheight=200\nr_frame_rate=60/1\nnb_read_frames=12\n")
            << c.codec;
        EXPECT_EQ(Probe(path, "a:0", "codec_name,sample_rate,channels"),
                  "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n")
            << c.codec;
        const double duration =
            std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
        // 12 frames last 0.2 seconds; one frame more or less is accepted.
        EXPECT_NEAR(duration, frames / 60.0, 1.0 / 60.0) << c.codec;
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "") << c.codec;

        const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + path +
                                      "' -vf select='eq(n\\,5)' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
        const std::vector<uint8_t> want = Pattern(w, h, 5);
        ASSERT_EQ(raw.size(), want.size()) << c.codec;
        if (c.exact) {
            EXPECT_EQ(std::memcmp(raw.data(), want.data(), want.size()), 0) << c.codec;
        } else if (c.min_psnr > 0) {
            double se = 0;
            size_t n = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                // The alpha byte is left out, as it would lower the mean error without saying
                // anything about the picture.
                if (i % 4 == 3) continue;
                const double d = static_cast<double>(static_cast<uint8_t>(raw[i])) - want[i];
                se += d * d;
                ++n;
            }
            // The bound of 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels
            // of 255 per channel.
            const double psnr = 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
            EXPECT_GE(psnr, c.min_psnr) << c.codec;
        }
        // The sound comes back sample for sample.
        const std::string pcm = Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le - 2>/dev/null");
        // 12 frames of 735 samples with two 16-bit channels are 35,280 bytes.
        ASSERT_EQ(pcm.size(), static_cast<size_t>(frames) * 735 * 4) << c.codec;
        int16_t s;
        // Value 1,000 lies 2,000 bytes in, within the first frame, where Record stored each
        // value's own index.
        std::memcpy(&s, pcm.data() + 2 * 1000, 2);
        EXPECT_EQ(s, 1000) << c.codec;
    }
}

TEST_F(VideoRecorderTest, SmallPicturesAreDoubledByNearestNeighbour) {
    const std::string path = dir_ + "/scaled.avi";
    ASSERT_TRUE(Record(path, 640, 400, 1, kVideoPng, 320, 200));
    const std::string raw =
        Shell("ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
    const std::vector<uint8_t> src = Pattern(320, 200, 0);
    ASSERT_EQ(raw.size(), 640u * 400 * 4);
    // Wrong pixels are counted and checked once, so a bad picture gives one failure and not up to
    // 256,000.
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += std::memcmp(raw.data() + (static_cast<size_t>(y) * 640 + x) * 4,
                                 src.data() + (static_cast<size_t>(y / 2) * 320 + x / 2) * 4, 4) != 0;
    EXPECT_EQ(wrong, 0);
}

// The encoders scale the pictures they take: pictures of changing sizes
// (doubled, the recording's own, uneven, larger) handed over back to back,
// more than the ring holds, each come out as its own frame at its own scale.
TEST_F(VideoRecorderTest, PicturesOfChangingSizesAreEachScaledInTheirOwnFrame) {
    const std::string path = dir_ + "/sizes.avi";
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{160, 100}, {320, 200}, {96, 70}, {640, 400}, {320, 200}, {400, 300}};
    // 24 frames go four times through the six sizes, so each size comes back after others have
    // been scaled.
    constexpr int kW = 320, kH = 200, kFrames = 24;
    ASSERT_TRUE(video_recorder_start(path, kW, kH, 60.0, kVideoUncompressed));
    for (int n = 0; n < kFrames; ++n) {
        const Size& s = sizes[n % 6];
        // The pattern vector is destroyed at the end of this statement, so the recorder must be
        // finished with the caller's pixels when the call returns, though the scaling comes later.
        video_recorder_add_frame(Pattern(s.w, s.h, n).data(), s.w, s.h);
    }
    ASSERT_TRUE(video_recorder_stop());
    const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt rgba - 2>/dev/null");
    const size_t frame_bytes = static_cast<size_t>(kW) * kH * 4;
    ASSERT_EQ(raw.size(), frame_bytes * kFrames);
    for (int n = 0; n < kFrames; ++n) {
        const Size& s = sizes[n % 6];
        const std::vector<uint8_t> src = Pattern(s.w, s.h, n);
        int wrong = 0;
        for (int y = 0; y < kH; ++y) {
            // Samples at the centre of the target pixel in whole numbers. From 70 rows to 200, row
            // 199 reads 399 * 70 / 400 = 69, the last one; from 640 columns to 320, column 0 reads
            // 640 / 640 = 1.
            const int sy = (2 * y + 1) * s.h / (2 * kH);
            for (int x = 0; x < kW; ++x) {
                const int sx = (2 * x + 1) * s.w / (2 * kW);
                // Uncompressed frames keep RGB; the alpha comes back as 255.
                wrong += std::memcmp(raw.data() + n * frame_bytes + (static_cast<size_t>(y) * kW + x) * 4,
                                     src.data() + (static_cast<size_t>(sy) * s.w + sx) * 4, 3) != 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << n << " from " << s.w << " x " << s.h;
    }
}

TEST_F(VideoRecorderTest, RefusedStartsMakeNoFile) {
    struct Case {
        // One bad value in each row: a side of 0, a side of 16,385 or a rate of 0.
        int w, h;
        double fps;
    } cases[] = {{0, 200, 60}, {16385, 200, 60}, {320, 0, 60}, {320, 16385, 60}, {320, 200, 0}};
    for (const Case& c : cases) {
        const std::string path = dir_ + "/bad.avi";
        EXPECT_FALSE(video_recorder_start(path, c.w, c.h, c.fps, kVideoPng)) << c.w << "x" << c.h;
        EXPECT_FALSE(video_recorder_is_recording());
        // The directory must be empty, so a temporary file left by a refused start would fail the
        // test too.
        EXPECT_TRUE(std::filesystem::is_empty(dir_)) << c.w << "x" << c.h;
    }
    // An existing file is never replaced.
    const std::string taken = dir_ + "/taken.avi";
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // recorder looks at it.
    std::ofstream(taken) << "mine";
    EXPECT_FALSE(video_recorder_start(taken, 320, 200, 60, kVideoPng));
    EXPECT_EQ(ReadAll(taken), "mine");
    EXPECT_FALSE(video_recorder_stop()) << "nothing to stop";
}

TEST_F(VideoRecorderTest, TheSegmentLimitStopsTheRecordingWithItsNotice) {
    // Every slot ends its segment: the 1,024th slot finds 1,023 finished and
    // writes nothing; the first segment stays empty.
    video_recorder_module().segment_bytes = 1;
    const std::string path = dir_ + "/limit.avi";
    ASSERT_TRUE(video_recorder_start(path, 2, 2, 60, kVideoUncompressed));
    const std::vector<uint8_t> px = Pattern(2, 2, 0);
    int added = 0;
    // The bound of 1,100 ends the loop if the limit should not take effect.
    while (video_recorder_is_recording() && added < 1100) {
        video_recorder_add_frame(px.data(), 2, 2);
        ++added;
    }
    EXPECT_FALSE(video_recorder_is_recording());
    EXPECT_LT(added, 1100);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Video size limit reached, recording stopped");
    EXPECT_EQ(gui_notification(0).kind, 2);
    EXPECT_EQ(gui_notification(0).message, path);

    const std::string b = ReadAll(path);
    Layout l = Walk(b);
    ASSERT_EQ(l.error, "");
    // One empty segment and 1,023 with a frame each. The super index of a stream has no room for
    // more: its chunk ends at 16,628, which leaves 16,384 bytes for entries of 16.
    EXPECT_EQ(l.segments, 1024);
    EXPECT_EQ(U32(b, 212 + 12), 1024u);
    EXPECT_EQ(Probe(path, "v:0", "nb_read_frames"), "nb_read_frames=1023\n");
}

TEST_F(VideoRecorderTest, AFullDiskGivesTheWriteErrorAndAClosedFile) {
    // A file size limit makes writes past it fail as on a full disk; the
    // child process keeps the limit away from the other tests.
    const std::string path = dir_ + "/full.avi";
    // Output still in stdio buffers would be copied into the child and could then appear twice.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Passing the limit raises SIGXFSZ, which would kill the child. With the signal ignored
        // the write fails and the recorder gets an error to handle.
        signal(SIGXFSZ, SIG_IGN);
        // 204,800 bytes: the headers and four pictures of 48,000 bytes no longer fit.
        struct rlimit lim = {200 * 1024, 200 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        gui_notifications_clear();
        // The exit code tells the parent which step went wrong: 10 for the start, 11 for a
        // recording that kept running, 12 for the notice. _exit also keeps the child from running
        // the fixture's TearDown, which would remove the directory the parent still needs.
        if (!video_recorder_start(path, 160, 100, 60, kVideoUncompressed)) _exit(10);
        const std::vector<uint8_t> px = Pattern(160, 100, 0);
        for (int i = 0; i < 100 && video_recorder_is_recording(); ++i) video_recorder_add_frame(px.data(), 160, 100);
        if (video_recorder_is_recording()) _exit(11);
        if (gui_notification_count() != 1 || gui_notification(0).kind != 3 ||
            std::strcmp(gui_notification(0).title, "Unable to write video recording") != 0 ||
            gui_notification(0).message != path)
            _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails here, before its exit code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nothing half-named is left beside it.
    int others = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) others += e.path() != path;
    EXPECT_EQ(others, 0);
}

TEST(VideoRecordingSize, AspectAndScaleGiveEvenSides) {
    struct Case {
        // Screen size, display size, aspect choice and scale, then the expected size. For a fixed
        // aspect one side is kept and the other raised, so the picture is not made smaller: 640 x
        // 400 is narrower than 16:9 and gains width, while 720 x 400 is wider than 16:10 and gains
        // height.
        int sw, sh, dw, dh, aspect, scale, w, h;
    } cases[] = {
        {640, 400, 640, 400, 2, 1, 712, 400},   // 711.1 rounds to 711, made even
        {640, 400, 640, 480, 0, 2, 1280, 960},  // other shape: the display size
        {320, 200, 320, 200, 1, 3, 960, 720},   // 4:3 raises the height
        {720, 400, 720, 400, 3, 1, 720, 450},   // 16:10
        {720, 400, 720, 400, 0, 1, 720, 400},   // square pixels keep the screen
    };
    for (const Case& c : cases) {
        EmuVideoInfo info;
        info.screen_width = c.sw;
        info.screen_height = c.sh;
        info.display_width = c.dw;
        info.display_height = c.dh;
        int w = 0, h = 0;
        emu_video_recording_size(info, c.aspect, c.scale, &w, &h);
        EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " aspect " << c.aspect;
        EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " aspect " << c.aspect;
    }
}

TEST(VideoRecordingSize, ShaderOutputOnlyWithAChainShadersOnAndNoDebugger) {
    struct Case {
        // Shader output needs a chain, at least one pass, shaders on and no debugger. The size is
        // rounded down to even sides, so 2 x 2 is the smallest that works and 1 x 1 would become
        // nothing.
        bool exists;
        int passes, ow, oh, shader_mode;
        bool debugger, shader;
        int w, h;
    } cases[] = {
        {true, 2, 1601, 1199, 1, false, true, 1600, 1198},  // rounded down to even
        {true, 1, 2, 2, 1, false, true, 2, 2},
        {false, 2, 1600, 1200, 1, false, false, 0, 0},  // no chain output
        {true, 0, 1600, 1200, 1, false, false, 0, 0},   // no pass
        {true, 2, 1600, 1200, 0, false, false, 0, 0},   // shaders off
        {true, 2, 1600, 1200, 1, true, false, 0, 0},    // the debugger shows the frame
        {true, 2, 1, 1, 1, false, false, 0, 0},         // a 1 x 1 output
    };
    for (const Case& c : cases) {
        OglChainOutputInfo chain{c.exists, c.passes, c.ow, c.oh};
        int w = 0, h = 0;
        EXPECT_EQ(emu_video_recording_shader_size(chain, c.shader_mode, c.debugger, &w, &h), c.shader)
            << c.ow << "x" << c.oh << " passes " << c.passes;
        // The size is checked just where shader output is used.
        if (c.shader) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

// A booted guest whose text screen changes every frame, recorded through
// the capture tools.
class RecordingMachine : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        // The configuration is global, so TearDown has to put it back for the tests that follow.
        saved_machine_ = config_machine;
        saved_video_ = config_video;
        saved_debug_ = config_debug.Debug;
        config_debug.Debug = false;
        config_rewind.Enabled = false;
        config_machine.Model = 2;
        config_machine.RAM = 4;
        // The model and memory size set above are handed on here, before the machine is powered
        // on.
        emu_apply_machine_config();
        const EmbeddedFile* sector = FindEmbeddedFile("REWINDTS.BIN");
        ASSERT_NE(sector, nullptr);
        // A blank 1.44 MB disk (80 tracks, 2 sides, 18 sectors of 512 bytes) with the guest's code
        // at its very start, where the BIOS finds the boot sector.
        std::string image(1474560, '\0');
        std::memcpy(image.data(), sector->data, sector->size);
        WriteWhole(Path("guest.img"), image);
        ASSERT_TRUE(emu_floppy_insert(0, Path("guest.img").c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        gui_notifications_clear();
    }
    void TearDown() override {
        // The machine is taken down before the configuration it ran with is replaced.
        EmuTest::TearDown();
        config_machine = saved_machine_;
        config_video = saved_video_;
        config_debug.Debug = saved_debug_;
    }
    ConfigMachine saved_machine_;
    ConfigVideo saved_video_;
    bool saved_debug_ = false;
};

TEST_F(RecordingMachine, CaptureToolsRecordWhatTheScreenShowed) {
    McpToolContext* tools = mcp_server_module().server->context;
    nlohmann::json r;
    // Gives the guest time to boot before anything is recorded.
    for (int f = 0; f < 40; ++f) emu_update();

    const std::string path = Path("clip.avi");
    WriteWhole(Path("taken.avi"), "x");
    struct Refusal {
        std::string file;
        int64_t scale;
        const char* aspect;
        std::string error;
    } refusals[] = {
        {"clip.avi", 0, "", "file_path must be an absolute path"},
        {Path("taken.avi"), 0, "", "A file already exists at " + Path("taken.avi")},
        {path, 21, "", "Invalid scale"},
        {path, 0, "5:4", "Invalid aspect ratio or quality"},
    };
    for (const Refusal& c : refusals) {
        tools->StartVideoRecording(r, c.file, c.scale, c.aspect, "");
        // The whole object is compared, so a key left from an earlier answer would fail as well.
        EXPECT_EQ(r, nlohmann::json({{"error", c.error}})) << c.file;
    }
    tools->StopVideoRecording(r);
    EXPECT_EQ(r, nlohmann::json({{"error", "Video recording is not active"}}));

    // Square pixels at scale 1 keep the screen's size and the codec is lossless, which makes the
    // byte comparison at the end possible.
    tools->StartVideoRecording(r, path, 1, "square", "lossless_compressed");
    ASSERT_EQ(r.value("success", false), true) << r;
    EXPECT_EQ(r["file_path"], path);
    EXPECT_EQ(r["scale"], 1);
    EXPECT_EQ(r["aspect_ratio"], "square");
    EXPECT_EQ(r["quality"], "lossless_compressed");
    EXPECT_EQ(config_video.RecordingQuality, 4);
    tools->StartVideoRecording(r, Path("second.avi"), 0, "", "");
    EXPECT_EQ(r, nlohmann::json({{"error", "Video recording is already active"}}));

    for (int f = 0; f < 30; ++f) emu_update();
    EmuVideoInfo info;
    emu_get_video_info(info);
    // The frame is copied before the stop. Both calls have to return the same buffer, as they give
    // the start and the end of one range.
    const std::vector<uint8_t> last(emu_get_frame_rgba(info.screen_width, info.screen_height),
                                    emu_get_frame_rgba(info.screen_width, info.screen_height) +
                                        static_cast<size_t>(info.screen_width) * info.screen_height * 4);
    gui_notifications_clear();
    tools->StopVideoRecording(r);
    // One frame for each emu_update since the start; the refused second start changed nothing.
    EXPECT_EQ(r, nlohmann::json({{"success", true}, {"file_path", path}, {"frames", 30}}));
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Video saved");
    EXPECT_FALSE(std::filesystem::exists(Path("second.avi")));

    EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,"
                    "nb_read_frames -of default=nw=1 '" +
                    path + "'"),
              "codec_name=png\nwidth=" + std::to_string(info.screen_width) +
                  "\nheight=" + std::to_string(info.screen_height) + "\nnb_read_frames=30\n");
    const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + path +
                                  "' -vf select='eq(n\\,29)' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
    // Frame 29 is the last of the 30, counted from 0.
    ASSERT_EQ(raw.size(), last.size());
    EXPECT_EQ(std::memcmp(raw.data(), last.data(), last.size()), 0) << "the last frame is the screen at the stop";
}

TEST(VideoRecorderThreads, EncodersFollowTheHostsCores) {
    // Half the cores, but at least 1 and at most 8: 2 cores give 1 encoder, and 32 would give 16
    // and are held to 8.
    EXPECT_EQ(video_recorder_encoder_count(1), 1);
    EXPECT_EQ(video_recorder_encoder_count(2), 1);
    EXPECT_EQ(video_recorder_encoder_count(8), 4);
    EXPECT_EQ(video_recorder_encoder_count(32), 8);
}

// The scheduling policy of each of this process's threads but the calling
// one, and the calling one's.
std::vector<int> OtherThreadPolicies(int* own) {
    std::vector<int> policies;
    // The kernel's thread id, which is also what /proc/self/task lists. The process id would name
    // the main thread, whichever thread asked.
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    *own = sched_getscheduler(self);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
        // A thread that ends between the listing and this call gives -1, which does not count as a
        // batch thread.
        if (tid != self) policies.push_back(sched_getscheduler(tid));
    }
    return policies;
}

// An ordinary encoder thread woken for a frame can take the main thread's
// core inside the hand-over; the recorder's threads (every encoder and the
// writer) run as batch threads, which never preempt on waking, and the
// calling thread keeps its own policy.
TEST_F(VideoRecorderTest, RecorderThreadsNeverPreemptTheMainThreadOnWaking) {
    int own = -1;
    const std::vector<int> before = OtherThreadPolicies(&own);
    const int own_before = own;
    // Threads that were there before the start may already run as batch threads, so the test looks
    // at the increase.
    const int batch_before = static_cast<int>(std::count(before.begin(), before.end(), SCHED_BATCH));
    ASSERT_TRUE(video_recorder_start(dir_ + "/t.avi", 64, 48, 60.0, kVideoMjpegHigh));
    video_recorder_add_frame(Pattern(64, 48, 0).data(), 64, 48);
    const std::vector<int> during = OtherThreadPolicies(&own);
    EXPECT_EQ(own, own_before);
    EXPECT_NE(own, SCHED_BATCH);
    // The encoders for this host's cores and one writer.
    const int expected = video_recorder_encoder_count(SDL_GetNumLogicalCPUCores()) + 1;
    EXPECT_EQ(std::count(during.begin(), during.end(), SCHED_BATCH) - batch_before, expected);
    ASSERT_TRUE(video_recorder_stop());
    const std::vector<int> after = OtherThreadPolicies(&own);
    // The stop must have ended the recorder's threads by the time it returns.
    EXPECT_EQ(std::count(after.begin(), after.end(), SCHED_BATCH), batch_before);
}

}  // namespace

// A recording of the shader output asks the renderer once per completed
// frame; what the renderer hands over fills every frame that ran since, so
// the video keeps the sound's time when frames ran without a draw.
TEST_F(RecordingMachine, ShaderOutputFillsEveryFrameThatRanSinceTheLastDraw) {
    for (int f = 0; f < 10; ++f) emu_update();
    const std::string path = Path("shaded.avi");
    config_video.RecordingQuality = 4;
    ASSERT_TRUE(gui_action_start_video_recording(path.c_str()));
    // No renderer here: the recording is switched to the shader output as a
    // start with a chain would have done.
    emu_video_recording_module().shader_output = true;
    // Cleared so that a request seen below can only come from the three updates.
    ogl_renderer_module().capture_request = false;
    const uint64_t before = video_recorder_frames_added();
    for (int f = 0; f < 3; ++f) emu_update();
    EXPECT_TRUE(ogl_renderer_module().capture_request);
    EXPECT_EQ(emu_video_recording_module().frames_waiting, 3);
    // The frames are counted as waiting but not yet recorded, since no picture has been handed
    // over.
    EXPECT_EQ(video_recorder_frames_added(), before);
    std::vector<uint8_t> shaded(64 * 48 * 4, 0x80);
    // One picture fills the three waiting frames. Its 64 x 48 pixels need not match the size of
    // the recording.
    emu_video_recording_take_output(shaded.data(), 64, 48);
    EXPECT_EQ(video_recorder_frames_added(), before + 3);
    EXPECT_EQ(emu_video_recording_module().frames_waiting, 0);
    // No renderer runs here to take the request, so the test clears the shared flag itself.
    ogl_renderer_module().capture_request = false;
    ASSERT_TRUE(gui_action_stop_video_recording());
    EXPECT_FALSE(emu_video_recording_module().shader_output);
    EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                    "default=nw=1 '" +
                    path + "'"),
              "nb_read_frames=3\n");
}
