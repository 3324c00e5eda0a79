#pragma once
// Video recorder: picture and sound to an OpenDML AVI (segments past 1 GiB)
// without stalling emulation. The main thread copies frames into a small ring
// of slots; encoder threads turn them into MJPEG, PNG or uncompressed frames;
// one writer thread writes them in ring order. The file is written under a
// temporary name beside the target and moved into place when it is finished.

#include <cstdint>
#include <string>
#include <vector>

enum VideoRecorderCodec : int {
    kVideoMjpegLow = 0,
    kVideoMjpegMedium = 1,
    kVideoMjpegHigh = 2,
    kVideoUncompressed = 3,
    kVideoPng = 4,
};

// Sound produced since the last frame was handed over: 16-bit stereo,
// interleaved, 44,100 Hz. The front appends to it while recording.
extern std::vector<int16_t> video_recorder_audio;

// Recorder limits.
struct VideoRecorderModule {
    // A segment is ended before the next slot once it holds this many bytes
    // (1 GiB; tests make it small to get many segments).
    uint64_t segment_bytes = 1073741824ull;
};
VideoRecorderModule& video_recorder_module();

// Starts recording (a running recording is stopped first). False for a size
// outside 1..16,384, a rate not above 0, a target that exists or a file that
// cannot be made; nothing is created then.
bool video_recorder_start(const std::string& path, int width, int height, double frames_per_second, int codec);
// Finishes and closes the file. True only when every write, the final
// headers, the close and the move into place succeeded; false also when not
// recording.
bool video_recorder_stop();
// One frame (RGBA rows of width x 4 bytes) with the sound gathered since the
// previous one; scaled by nearest neighbour to the recording size.
void video_recorder_add_frame(const uint8_t* rgba, int width, int height);
// True while the recording is healthy; after a write error or the size limit
// it stops the recording, tells the user and answers false.
bool video_recorder_check_errors();

bool video_recorder_is_recording();
const std::string& video_recorder_path();
// Why the last video_recorder_start failed, in words for the user.
const std::string& video_recorder_start_error();
uint64_t video_recorder_frames_added();
// Encoder threads for a host with this many logical cores (1 to 8); the ring
// has two slots more.
int video_recorder_encoder_count(int logical_cores);
