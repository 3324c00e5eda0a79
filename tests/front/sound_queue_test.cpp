#include <SDL3/SDL.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/desktop_services.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "front_fixture.h"
#include "base/log.h"
#include "front/sound_queue.h"

namespace {

TEST(SoundQueueSteerTest, RatioFollowsTheQueueWithinHalfAPerCent) {
    // BufferCount 4 and frames of 1,470 values: the target is 12,800 - 2,940.
    const int size = 12800, frame = 2940, target = 9860;
    struct Case {
        int queued;
        float factor;
    };
    const Case cases[] = {
        {0, 0.995f}, {target / 2, 0.9975f}, {target, 1.0f}, {2 * target, 1.005f}, {9 * target, 1.005f}};
    for (float scale : {1.0f, 1.02f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.queued);
            EXPECT_NEAR(sound_queue_steer_ratio(size, c.queued, frame, scale), c.factor * scale, 1e-6);
        }
    }
    // A frame larger than half the queue aims at half the queue.
    EXPECT_NEAR(sound_queue_steer_ratio(size, 6400, 10000, 1.0f), 1.0f, 1e-6);
}

TEST(SoundQueueBlendTest, KeptSoundFadesLinearlyIntoTheNewFrame) {
    std::vector<int16_t> kept(kSoundQueueTailValues, 16384);
    std::vector<int16_t> fresh(1470, -16384);
    int blended = sound_queue_blend(kept.data(), (int)kept.size(), fresh.data(), (int)fresh.size(), 2);
    ASSERT_EQ(blended, 256);
    const int m = 128;
    for (int i = 0; i < m; ++i) {
        int32_t w = (i * 32768 + 32768) / (m + 1);
        int16_t expected = (int16_t)((16384 * (32768 - w) + -16384 * w) >> 15);
        ASSERT_EQ(kept[i * 2], expected) << i;
        ASSERT_EQ(kept[i * 2 + 1], expected) << i;
    }
    EXPECT_GT(kept[0], 16000);     // almost all of the kept sound first
    EXPECT_LT(kept[254], -16000);  // almost all of the new sound last

    // A new frame shorter than the kept start blends only its own length.
    std::vector<int16_t> kept2(kSoundQueueTailValues, 1000), short_frame(10, 1000);
    EXPECT_EQ(sound_queue_blend(kept2.data(), (int)kept2.size(), short_frame.data(), 10, 2), 10);
    EXPECT_EQ(kept2[0], 1000);
}

// The stream on SDL's dummy device, which plays (drains) in real time.
class SoundQueueStreamTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        log_quiet = true;
        config_init_paths_at((dir_ + "/").c_str());
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        // SDL always carries its dummy driver.
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << "no dummy audio driver: " << SDL_GetError();
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = true;
        config_audio.Enable = true;
        config_audio.BufferCount = 4;
    }
    void TearDown() override {
        if (emu_audio_buffer) emu_destroy();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
        config_audio.BufferCount = 3;
        emu_audio_enabled = true;
        log_quiet = false;
        ScratchTest::TearDown();
    }
    static void Write(int16_t value, int count, bool sync, bool keep) {
        std::vector<int16_t> frame(count, value);
        sound_queue_write(frame.data(), count, sync, false, 1.0f, keep);
    }
};

TEST_F(SoundQueueStreamTest, PlaybackWaitsUntilTheQueueIsNearlyFull) {
    ASSERT_TRUE(sound_queue_open());
    EXPECT_EQ(sound_queue.queue_size, 12800);
    // Frames of 1,470 values: the fourth write finds 8,820 bytes queued,
    // more than 12,800 - 4 x 1,470, and starts the device.
    for (int i = 0; i < 3; ++i) {
        Write(100, 1470, true, false);
        EXPECT_FALSE(sound_queue.playing) << i;
        EXPECT_EQ(sound_queue_queued_bytes(), 2940 * (i + 1));
    }
    Write(100, 1470, true, false);
    EXPECT_TRUE(sound_queue.playing);

    // A restart empties the stream and waits for a new fill.
    emu_restart_audio();
    EXPECT_TRUE(sound_queue_is_open());
    EXPECT_FALSE(sound_queue.playing);
    EXPECT_EQ(sound_queue_queued_bytes(), 0);

    // With host sound off a restart closes the stream and opens nothing.
    emu_audio_enabled = false;
    emu_restart_audio();
    EXPECT_FALSE(sound_queue_is_open());
    emu_restart_audio();
    EXPECT_FALSE(sound_queue_is_open());
    Write(100, 1470, false, false);  // harmless without a stream
}

// A host without audio output: the stream cannot open, the machine runs
// silent, the user is told once (not on every retry) and the state clears
// when an output appears.
TEST_F(SoundQueueStreamTest, NoAudioDeviceIsToldOnceAndClearsWhenOneOpens) {
    gui_notifications_clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "korvane-no-such-driver");
    EXPECT_FALSE(SDL_InitSubSystem(SDL_INIT_AUDIO));
    EXPECT_FALSE(sound_queue_open());
    EXPECT_TRUE(sound_queue_no_device());
    EXPECT_NE(sound_queue.device_error[0], 0);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "No audio device");
    EXPECT_EQ(gui_notification(0).kind, kNotifyWarning);
    gui_notifications_clear();
    emu_restart_audio();  // a media load retries: no second notice
    EXPECT_FALSE(sound_queue_is_open());
    EXPECT_TRUE(sound_queue_no_device());
    EXPECT_EQ(gui_notification_count(), 0);
    Write(100, 1470, false, false);  // harmless without a stream

    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
    emu_restart_audio();
    EXPECT_TRUE(sound_queue_is_open());
    EXPECT_FALSE(sound_queue_no_device());
    EXPECT_EQ(gui_notification_count(), 0);
}

TEST_F(SoundQueueStreamTest, AFullQueueDropsAFrameAndKeepsItsStartForTheNext) {
    ASSERT_TRUE(sound_queue_open());
    // 12,000-byte frames: the first starts the device, the second still fits.
    Write(1, 6000, false, true);
    ASSERT_TRUE(sound_queue.playing);
    Write(2, 6000, false, true);
    EXPECT_FALSE(sound_queue.tail_pending);
    // Full: the third frame is dropped and its first 256 values kept; the
    // fourth is dropped without replacing them.
    Write(3, 6000, false, true);
    ASSERT_TRUE(sound_queue.tail_pending);
    EXPECT_EQ(sound_queue.tail_count, kSoundQueueTailValues);
    Write(4, 6000, false, true);
    EXPECT_EQ(sound_queue.tail[0], 3);
    EXPECT_EQ(sound_queue.tail[255], 3);

    // Once the device has played below half the queue, the next frame goes in
    // with the kept start blended in front.
    for (int i = 0; i < 30000 && sound_queue_queued_bytes() >= 6400; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int before = sound_queue_queued_bytes();
    ASSERT_LT(before, 6400);
    Write(5, 6000, false, true);
    EXPECT_FALSE(sound_queue.tail_pending);
    EXPECT_GT(sound_queue_queued_bytes(), before + 10000);

    // Without keep the held start is forgotten.
    Write(6, 6000, false, true);
    Write(7, 6000, false, true);
    Write(8, 6000, false, false);
    EXPECT_FALSE(sound_queue.tail_pending);
}

}  // namespace

TEST_F(SoundQueueStreamTest, AHandEditedBufferCountTakesTheNearestOffered) {
    const struct {
        int32_t count;
        int32_t bytes;
    } cases[] = {{-3, 6400}, {0, 6400}, {1, 6400}, {2, 6400}, {5, 16000}, {9, 16000}, {1000000, 16000}};
    for (const auto& c : cases) {
        config_audio.BufferCount = c.count;
        ASSERT_TRUE(sound_queue_open()) << c.count;
        EXPECT_EQ(sound_queue.queue_size, c.bytes) << c.count;
    }
}
