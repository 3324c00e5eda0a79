// A recording made over the program's own --mcp-stdio: a guest in mode 13h
// numbers every frame it draws; 120 frames recorded losslessly must be 120
// frames in FFmpeg's reading, at the machine's own rate (about 70 Hz), and
// frame 60 must be exactly the picture the guest drew 60 frames after the
// first.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front_fixture.h"

using nlohmann::json;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The guest's picture as colour indices: the background (x + 2y) mod 256
// and the frame number's 16 blocks along the top-left edge.
std::vector<uint8_t> GuestPicture(uint16_t number) {
    std::vector<uint8_t> p(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p[y * kWidth + x] = static_cast<uint8_t>(x + 2 * y);
    for (int bit = 0; bit < 16; ++bit)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) p[y * kWidth + bit * 8 + x] = ((number >> (15 - bit)) & 1) ? 0x0F : 0x00;
    return p;
}

// One decoded frame, RGB, taken down to 320 x 200 (the recording may be an
// integer multiple in each direction).
struct Frame {
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * kWidth + x) * 3]; }
};

Frame Decode(const std::string& avi, int index, int width, int height) {
    const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + avi + "' -vf select='eq(n\\," +
                                  std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    Frame f;
    if (raw.size() != static_cast<size_t>(width) * height * 3 || width % kWidth || height % kHeight) return f;
    const int sx = width / kWidth, sy = height / kHeight;
    f.rgb.resize(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::memcpy(&f.rgb[(y * kWidth + x) * 3], &raw[(static_cast<size_t>(y * sy) * width + x * sx) * 3], 3);
    return f;
}

// The number in a frame's blocks: a block is a 1 when it matches colour 15's
// pixel of the background.
int FrameNumber(const Frame& f, const uint8_t colour15[3]) {
    int n = 0;
    for (int bit = 0; bit < 16; ++bit) n = n << 1 | (std::memcmp(f.At(bit * 8 + 4, 4), colour15, 3) == 0);
    return n;
}

TEST(RecordingOverStdio, ModeThirteenFramesAreRecordedOneForOne) {
    const EmbeddedFile* sector = FindEmbeddedFile("FRAMEPAT.BIN");
    ASSERT_NE(sector, nullptr) << "FRAMEPAT.BIN is not built into the program";
    ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    const std::string home = MakeScratchFolder();
    ASSERT_FALSE(home.empty());
    std::string image(1474560, '\0');
    std::memcpy(image.data(), sector->data, sector->size);
    WriteWhole(home + "/frames.img", image);

    StdioProgram p;
    ASSERT_TRUE(p.Start(home, {"--model", "486dx2_66", "--e9", home + "/frames.img"}));
    ASSERT_FALSE(p.Call("debug_pause", json::object()).is_null());
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        p.Call("debug_step_frame", {{"frames", 10}});
        ready = p.Call("get_program_output", json::object()).dump().find("FRAMES READY") != std::string::npos;
    }
    ASSERT_TRUE(ready) << "the guest never drew its background";
    p.Call("debug_step_frame", {{"frames", 5}});

    const double frame_ms = p.Call("get_crtc_status", json::object())["timing"].value("frame_ms", 0.0);
    ASSERT_GT(frame_ms, 13.0);
    ASSERT_LT(frame_ms, 15.0);  // about 70 Hz: mode 13h's 400 lines

    const std::string avi = home + "/frames.avi";
    json started =
        p.Call("start_video_recording",
               {{"file_path", avi}, {"scale", 1}, {"aspect_ratio", "square"}, {"quality", "lossless_compressed"}});
    ASSERT_EQ(started.value("success", false), true) << started;
    json step = p.Call("debug_step_frame", {{"frames", 120}});
    EXPECT_EQ(step.value("frames", 0), 120) << step;
    json stopped = p.Call("stop_video_recording", json::object());
    EXPECT_EQ(stopped, json({{"success", true}, {"file_path", avi}, {"frames", 120}}));
    p.Stop();

    const std::string probe = Shell(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of json '" +
        avi + "'");
    const json stream = json::parse(probe, nullptr, false)["streams"][0];
    ASSERT_TRUE(stream.is_object()) << probe;
    EXPECT_EQ(stream.value("codec_name", ""), "png");
    EXPECT_EQ(stream.value("nb_read_frames", ""), "120");
    int num = 0, den = 1;
    ASSERT_EQ(std::sscanf(stream.value("r_frame_rate", "").c_str(), "%d/%d", &num, &den), 2) << probe;
    EXPECT_NEAR(static_cast<double>(num) / den, 1000.0 / frame_ms, 0.01);  // the machine's rate, not the host's
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + avi + "' -f null - 2>&1"), "");

    const int width = stream.value("width", 0), height = stream.value("height", 0);
    const Frame first = Decode(avi, 0, width, height);
    const Frame middle = Decode(avi, 60, width, height);
    ASSERT_FALSE(first.rgb.empty() || middle.rgb.empty()) << width << "x" << height;

    // The background holds every colour index below the blocks: the first
    // frame's pixels give the colours the card shows for them.
    uint8_t palette[256][3];
    bool seen[256] = {};
    for (int y = 8; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t index = static_cast<uint8_t>(x + 2 * y);
            if (!seen[index]) std::memcpy(palette[index], first.At(x, y), 3);
            seen[index] = true;
            ASSERT_EQ(std::memcmp(palette[index], first.At(x, y), 3), 0) << "colour " << int(index) << " differs";
        }
    ASSERT_NE(std::memcmp(palette[0], palette[15], 3), 0);

    const int n0 = FrameNumber(first, palette[15]);
    EXPECT_GT(n0, 5);
    const std::vector<uint8_t> expected = GuestPicture(static_cast<uint16_t>(n0 + 60));
    int wrong = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) wrong += std::memcmp(&middle.rgb[i * 3], palette[expected[i]], 3) != 0;
    EXPECT_EQ(wrong, 0) << "frame 60 shows number " << FrameNumber(middle, palette[15]) << ", the first " << n0;

    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
