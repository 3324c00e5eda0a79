// The media-loading thread: one job at a time, run beside the main thread;
// while it runs (and until the main thread has taken its result) the
// machine does not run and most front-end operations refuse.
#include <functional>
#include <string>
#include <thread>

#include "emu.h"
#include "korvane_core.h"
#include "log.h"
#include "sound_queue.h"

MediaJob emu_media_job;

namespace {
std::thread media_thread;
}

void emu_load_media_thread() {
  MediaJob& job = emu_media_job;
  switch (job.kind) {
    case kMediaJobWork:
      if (job.work) job.work();
      job.success = true;
      break;
    case kMediaJobFile:
      if (job.path.empty()) Log::Print("ERROR [%s:%d] Invalid media path", "src/media/media", __LINE__);
      job.success = false;  // the machine has no media loader yet
      break;
    default:
      job.success = false;
      break;
  }
  emu_media_loading.exchange(2);
}

bool emu_media_job_start(int kind, const char* path, std::function<void()> work) {
  if (emu_media_loading != 0) return false;
  if (media_thread.joinable()) media_thread.join();
  emu_media_job = MediaJob();
  emu_media_job.kind = kind;
  emu_media_job.path = path ? std::string(path).substr(0, 4095) : std::string();
  emu_media_job.work = std::move(work);
  emu_media_job.success = false;
  emu_media_loading = 1;
  media_thread = std::thread(emu_load_media_thread);
  return true;
}

int emu_media_job_finish() {
  if (emu_media_loading != 2) return -1;
  if (media_thread.joinable()) media_thread.join();
  emu_media_loading = 0;
  bool ok = emu_media_job.success;
  if (ok && (emu_media_job.kind == kMediaJobFile || emu_media_job.kind == kMediaJobPhysicalCd)) {
    emu_restart_audio();
    emu_update_save_slot_infos();
  }
  return ok ? 1 : 0;
}

void emu_media_job_join() {
  if (media_thread.joinable()) media_thread.join();
  emu_media_loading = 0;
}
