// Front-end captures: file names, folders and PNG screenshots.
#include "stb_image_write.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include <SDL3/SDL.h>

#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "media/media.h"
#include "front/front_hooks.h"
#include "front/sound_queue.h"
#include "devices/key_map.h"
#include "base/string_util.h"
#include "front/typing_queue.h"
#include "front/video_recorder.h"
#include "render/ogl_renderer.h"

namespace {

// Stands in for the source path in the error log lines, printed next to __LINE__.
constexpr const char* kSource = "platforms/shared/desktop/front/emu_actions";

// Output callback for stbi_write_png_to_func. context is the std::string that collects the image,
// and each call appends its bytes, so the result is right however many pieces the encoder
// delivers.
void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), (size_t)size);
}

}  // namespace

// Makes parents before children: "a/b/c" requests "a", then "a/b", and the final call makes the
// whole path. Starting at index 1 keeps a leading separator from producing an empty name. Results
// for the parents are ignored, and only the last call decides the return value.
bool create_directories(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\') MakeDirectory(path.substr(0, i));
    return MakeDirectory(path);
}

std::string make_capture_file_name(int option, const std::string& custom_path, const std::string& default_folder,
                                   const char* extension) {
    char stamp[64] = {};
    std::time_t now = std::time(nullptr);
    std::tm local;
    // stamp starts zeroed, so if the local time can't be obtained the name simply has no time in
    // it. The format leaves out colons, which Windows doesn't allow in file names.
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    std::string folder = default_folder;
    std::string name = "Korvane";
    // The media's capture name and the folder option count only while a machine is powered and no
    // load is in progress. Otherwise the default folder and the fixed name stay in use.
    if (emu_media_loading == 0 && emu_core && emu_core->powered) {
        std::string capture = emu_get_capture_name(false);
        if (!capture.empty()) name = capture;
        std::string media_folder = emu_get_media_folder();
        // Option 1 means the folder of the loaded media, and an empty media folder leaves the
        // default in place.
        if (option == 1 && !media_folder.empty()) folder = media_folder;
        if (option == 2) folder = custom_path;
    }
    create_directories(folder);
    // A separator is added only when missing, so "shots" and "shots/" lead to the same file.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += "/";
    return folder + name + " - " + stamp + extension;
}

// Expects tightly packed rows of four bytes per pixel, hence the stride of width * 4. The PNG is
// built completely in memory before the file is opened, so a failed encode neither creates a file
// nor truncates an existing one.
bool emu_write_png(const std::string& path, const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0) return false;
    std::string png;
    if (!stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba, width * 4) || png.empty()) return false;
    FILE* f = open_file_utf8(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that it runs even after a short write. Its result counts too, because
    // buffered data may only reach the disk at that point.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool gui_action_screenshot(const char* path, std::string* written) {
    std::string target;
    if (path && path[0]) {
        target = path;
        size_t slash = target.find_last_of("/\\");
        // Only the last path component is searched for a dot, so "shots.d/frame" still becomes
        // "shots.d/frame.png", while a name with an extension of its own is kept.
        std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
        if (file.find('.') == std::string::npos) target += ".png";
    } else {
        target = make_capture_file_name(config_emulator.ScreenshotDirOption, config_emulator.ScreenshotPath,
                                        config_default_screenshots_path, ".png");
    }
    // Filled in before any check, so the caller learns the intended path even when the function
    // returns false.
    if (written) *written = target;
    if (target.empty() || !emu_frame_buffer) {
        emu_notify(3, "Unable to save screenshot", target.c_str(), nullptr);
        return false;
    }
    EmuVideoInfo info;
    emu_get_video_info(info);
    // The result isn't tested here because emu_write_png rejects a null pointer and sizes of zero
    // or less, which leads to the same error notice.
    const uint8_t* rgba = emu_get_frame_rgba(info.screen_width, info.screen_height);
    if (!emu_write_png(target, rgba, info.screen_width, info.screen_height)) {
        Log::Print("ERROR [%s:%d] Unable to save screenshot to %s", kSource, __LINE__, target.c_str());
        emu_notify(3, "Unable to save screenshot", target.c_str(), nullptr);
        return false;
    }
    Log::Print("Screenshot saved to %s", target.c_str());
    emu_notify(1, "Screenshot saved", target.c_str(), nullptr);
    return true;
}

void emu_video_recording_size(const EmuVideoInfo& info, int aspect_index, int scale, int* width, int* height) {
    static const double kRatios[4] = {0.0, 1.3333334, 1.7777778, 1.6};
    // Index 0 and anything outside 1 to 3 give 0.0, which selects the display's own ratio below,
    // or 1.0 if the display height isn't positive.
    double ratio = aspect_index >= 1 && aspect_index <= 3 ? kRatios[aspect_index] : 0.0;
    if (ratio == 0.0)
        ratio = info.display_height > 0 ? static_cast<double>(info.display_width) / info.display_height : 1.0;
    // Compares the two shapes by cross-multiplying in 64 bits, avoiding division and rounding.
    // Screen 320x240 and display 640x480 both give 153600, so the smaller screen size is the
    // starting point. With differing shapes the display size is used.
    const bool same_shape = static_cast<int64_t>(info.screen_width) * info.display_height ==
                            static_cast<int64_t>(info.screen_height) * info.display_width;
    double w = same_shape ? info.screen_width : info.display_width;
    double h = same_shape ? info.screen_height : info.display_height;
    // Only one side is changed, and it is stretched rather than cut. 320x200 at 4:3 is too wide,
    // so the height becomes 240. 640x480 at 16:9 is too narrow, so the width becomes 853.
    if (w > h * ratio)
        h = std::round(w / ratio);
    else
        w = std::round(h * ratio);
    // Rounds up to an even number: 853 at scale 1 becomes 854, while at scale 2 it is already even
    // at 1706.
    const auto even = [](double v) {
        const int64_t n = static_cast<int64_t>(std::ceil(v));
        return static_cast<int>(n + (n & 1));
    };
    *width = even(w * scale);
    *height = even(h * scale);
}

// Picks the shader chain's output size when that output can be recorded. On false the caller must
// compute the size another way and not rely on width and height, which may be untouched or zero.
// Odd sizes are rounded down, so 641x481 gives 640x480 and never exceeds the chain's output.
bool emu_video_recording_shader_size(const OglChainOutputInfo& chain, int shader_mode, bool debugger, int* width,
                                     int* height) {
    if (!chain.exists || shader_mode != 1 || chain.pass_count < 1 || debugger) return false;
    if (chain.width * chain.height <= 1 || chain.width < 1 || chain.height < 1) return false;
    *width = chain.width & ~1;
    *height = chain.height & ~1;
    // A side of 1 becomes 0 once made even, and is refused here.
    return *width > 0 && *height > 0;
}

// Holds the one recording state, built on first use. It is returned by reference, so assigning to
// the result changes what every other caller sees.
EmuVideoRecordingModule& emu_video_recording_module() {
    static EmuVideoRecordingModule state;
    return state;
}

// Receives the renderer's output while shader recording is on. The image is added once per waiting
// frame, so three waiting frames give three copies. With none waiting it is still added once.
void emu_video_recording_take_output(const uint8_t* rgba, int width, int height) {
    EmuVideoRecordingModule& m = emu_video_recording_module();
    const int copies = m.frames_waiting > 0 ? m.frames_waiting : 1;
    m.frames_waiting = 0;
    for (int i = 0; i < copies; ++i) video_recorder_add_frame(rgba, width, height);
}

bool gui_action_start_video_recording(const char* path) {
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered) return false;
    const std::string target = path && path[0] ? std::string(path)
                                               : make_capture_file_name(config_emulator.VideoRecordingDirOption,
                                                                        config_emulator.VideoRecordingPath,
                                                                        config_default_recordings_path, ".avi");
    // Starting during a recording ends the current one first and then opens a new file.
    if (video_recorder_is_recording()) {
        video_recorder_stop();
        Log::Print("Video recording stopped");
    }
    EmuVideoInfo info;
    emu_get_video_info(info);
    int width = 0, height = 0;
    const bool shader = emu_video_recording_shader_size(ogl_renderer_chain_output_info(), config_video.ShaderMode,
                                                        config_debug.Debug, &width, &height);
    if (!shader) {
        int aspect = config_debug.Debug ? config_debug.AspectRatio : config_video.AspectRatio;
        // The recording setting is stored one higher than the ratio index, leaving 0 to mean "same
        // as the view". A value of 2 therefore becomes index 1, which is 4:3.
        if (config_video.RecordingAspectRatio > 0) aspect = config_video.RecordingAspectRatio - 1;
        emu_video_recording_size(info, aspect, config_video.RecordingScale, &width, &height);
    }
    if (!video_recorder_start(target, width, height, emu_get_frame_rate(), config_video.RecordingQuality)) {
        const std::string why = video_recorder_start_error();
        emu_notify(3, "Unable to start video recording", why.empty() ? target.c_str() : why.c_str(), nullptr);
        return false;
    }
    // The renderer reads its output back at the end of its pass and hands it
    // here; the front asks for that once per completed frame.
    emu_video_recording_module() = EmuVideoRecordingModule{};
    // Must follow the reset above, which would otherwise clear the flag. The sink is set to null
    // for recordings without shader output, so none is left over from an earlier one.
    emu_video_recording_module().shader_output = shader;
    ogl_renderer_capture_sink = shader ? emu_video_recording_take_output : nullptr;
    Log::Print("Video recording started: %s (%dx%d%s)", target.c_str(), width, height, shader ? ", shader output" : "");
    emu_notify(0, "Recording video", target.c_str(), "video");
    return true;
}

bool gui_action_stop_video_recording() {
    if (!video_recorder_is_recording()) return false;
    // Read before stopping, since the notices after the stop need it.
    const std::string path = video_recorder_path();
    const bool ok = video_recorder_stop();
    // The flag and the sink are cleared before the result is looked at, so frame capture ends even
    // when the file couldn't be written.
    emu_video_recording_module().shader_output = false;
    ogl_renderer_capture_sink = nullptr;
    Log::Print("Video recording stopped");
    if (!ok) {
        Log::Print("ERROR [%s:%d] Video recording: unable to write %s", kSource, __LINE__, path.c_str());
        emu_notify(3, "Unable to write video recording", path.c_str(), "video");
        return false;
    }
    emu_notify(1, "Video saved", path.c_str(), "video");
    return true;
}

// --- actions with their notices ---

namespace {
bool PoweredMachine() { return emu_core && emu_core->powered; }
// Null until a check is registered, and JobBusy then reports not busy.
bool (*job_busy_check)() = nullptr;
bool JobBusy() { return job_busy_check && job_busy_check(); }
}  // namespace

void emu_set_job_busy_check(bool (*check)()) { job_busy_check = check; }

void gui_action_power_on() {
    if (PoweredMachine() || JobBusy() || emu_media_loading != 0 || !emu_core) return;
    // The pause is lifted before power on, and StartPaused is applied only after that succeeds.
    // With the debugger on, StartPaused is ignored.
    emu_core->SetPaused(false);
    if (!emu_power_on()) return;
    if (config_emulator.StartPaused && !config_debug.Debug) emu_core->SetPaused(true);
    emu_notify(0, "Powered on", nullptr, "power");
}

void gui_action_power_off() {
    if (emu_media_loading != 0 || !PoweredMachine() || JobBusy()) return;
    emu_core->SetPaused(false);
    emu_power_off();
    emu_notify(0, "Powered off", nullptr, "power");
}

void gui_action_reset() {
    if (emu_media_loading != 0 || !PoweredMachine()) return;
    emu_notify(0, "Reset", nullptr, nullptr);
    emu_core->SetPaused(false);
    emu_reset();
    if (config_emulator.StartPaused && !config_debug.Debug) emu_core->SetPaused(true);
}

void gui_action_toggle_pause() {
    if (emu_media_loading != 0 || !PoweredMachine()) return;
    // The notice reads paused again after the change, so it names the new state.
    emu_core->SetPaused(!emu_core->paused);
    gui_notify(kNotifyInfo, nullptr, emu_core->paused ? "Paused" : "Resumed", nullptr, "pause", kExpiryShort);
}

// Applies the current ffwd setting without flipping it, so the caller must change the setting
// first.
void gui_action_toggle_fast_forward() {
    // The sound follows the machine's pace while fast forward lasts instead
    // of holding it back to real time.
    const bool on = config_emulator.ffwd;
    config_audio.Sync = !on;
    front_fast_forward_pacing(on);
    // Audio is restarted only on leaving fast forward, once Sync and the pacing are back to
    // normal.
    if (!on) emu_restart_audio();
    gui_notify(kNotifyInfo, nullptr, on ? "Fast forward on" : "Fast forward off", nullptr, "ffwd", kExpiryShort);
}

// Needs loaded media but not a powered machine.
void gui_action_eject_cdrom() {
    if (emu_media_loading != 0 || !emu_core || !emu_core->MediaView() || !emu_core->MediaView()->loaded) return;
    if (emu_eject_cdrom())
        emu_notify(kNotifyInfo, "CD-ROM ejected", nullptr, nullptr);
    else
        emu_notify(kNotifyError, "Unable to eject CD-ROM", nullptr, nullptr);
}

void gui_action_toggle_key_mapping() {
    if (emu_media_loading != 0 || !PoweredMachine()) return;
    emu_toggle_key_mapping();
    gui_notify(kNotifyInfo, nullptr, emu_key_map_module().map.mapping_on ? "Key mapping on" : "Key mapping off",
               nullptr, "key_mapping", kExpiryShort);
}

void gui_action_save_state(const char* path) {
    if (emu_media_loading != 0 || !PoweredMachine()) return;
    if (path && path[0]) {
        bool ok = emu_write_state_file(path);
        emu_notify(ok ? 1 : 3, ok ? "State saved" : "Unable to save state", path, nullptr);
        return;
    }
    // SaveSlot counts from 0 while slots count from 1, so the setting 0 saves to slot 1.
    int slot = config_emulator.SaveSlot + 1;
    bool ok = emu_save_state_slot(slot);
    char title[64];
    std::snprintf(title, sizeof title, ok ? "State saved to slot %d" : "Unable to save state to slot %d", slot);
    emu_notify(ok ? 1 : 3, title, nullptr, nullptr);
}

bool gui_action_load_state(const char* path) {
    if (emu_media_loading != 0 || !PoweredMachine()) return false;
    // Without a path the slot function takes over, including its notice, so nothing is reported
    // twice.
    if (!path || !path[0]) return gui_action_load_state_slot(config_emulator.SaveSlot + 1);
    bool ok = emu_load_state_file(path);
    emu_notify(ok ? 1 : 3, ok ? "State loaded" : "Unable to load state", path, nullptr);
    return ok;
}

bool gui_action_load_state_slot(int slot) {
    if (emu_media_loading != 0 || !PoweredMachine()) return false;
    bool ok = emu_load_state_slot(slot);
    char title[64];
    std::snprintf(title, sizeof title, ok ? "State loaded from slot %d" : "Unable to load state from slot %d", slot);
    emu_notify(ok ? 1 : 3, title, nullptr, nullptr);
    return ok;
}

bool gui_action_paste_text(const char* text) {
    if (!text || !*text) {
        emu_notify(kNotifyWarning, "The clipboard has no text", nullptr, nullptr);
        return false;
    }
    int count = 0;
    // Counts UTF-8 characters rather than bytes by skipping continuation bytes of the form
    // 10xxxxxx. A two-byte "é" (C3 A9) counts once. Text of exactly kPasteLimit characters is
    // still accepted.
    for (const char* p = text; *p; ++p)
        if (((uint8_t)*p & 0xC0) != 0x80) ++count;
    if (count > kPasteLimit) {
        std::string message = FormatString("%d characters, the limit is %d", count, kPasteLimit);
        emu_notify(kNotifyError, "Clipboard text too long to paste", message.c_str(), nullptr);
        return false;
    }
    int skipped = 0;
    // Called just for the number of characters that can't be typed, while the number shown as
    // pasted comes from typing_queue_start.
    typing_queue_check_text(text, &skipped);
    int queued = typing_queue_start(text, 3, 1);
    if (queued <= 0) {
        emu_notify(kNotifyWarning, "Nothing to paste", "The PC keyboard can't type the clipboard text", nullptr);
        return false;
    }
    char title[64];
    if (skipped > 0) {
        std::snprintf(title, sizeof title, "Pasting %d characters, %d skipped", queued, skipped);
        gui_notify(kNotifyWarning, nullptr, title, "The PC keyboard can't type the skipped ones", "paste",
                   kExpiryDefault);
    } else {
        std::snprintf(title, sizeof title, "Pasting %d characters", queued);
        gui_notify(kNotifyInfo, nullptr, title, nullptr, "paste", kExpiryDefault);
    }
    return true;
}

bool gui_action_paste_clipboard() {
    char* text = SDL_GetClipboardText();
    bool ok = gui_action_paste_text(text);
    // SDL hands over ownership of the clipboard text, so it is freed here, but only after the
    // paste has finished reading it.
    SDL_free(text);
    return ok;
}
