// Feeds damaged save states to KorvaneCore::LoadStateFromBuffer and runs the
// machine on after every load that is accepted.
//
// A whole state is over a megabyte, far too big for byte-level mutation to
// reach the device blocks, so an input is a small patch applied to a valid
// state made once at start-up:
//   byte 0     flags: bit 0 cut the body to the length in bytes 1-4 (modulo
//              its size; the trailer stays at the end), bit 1 make the
//              trailer's size field agree with the patched length (so the
//              body is read), bit 2 run part of a frame after a successful
//              load, bit 3 use the Pentium machine (PCI
//              blocks, 8 MB) instead of the 1 MB 386SX, bit 4 the
//              frame-budget run below
//   bytes 1-4  cut length (little-endian)
//   then records: offset (4 bytes, little-endian; bit 31 set: counted back
//              from the end of the device blocks that follow RAM), length
//              (1 byte), that many bytes to write.
//
// Frame-budget run (flag bit 4, or every input when KORVANE_FUZZ_FRAMES is
// set): after a successful load, whole frames run without the time limit,
// each within a wall-time budget (KORVANE_FUZZ_FRAME_BUDGET_MS, 1000 ms by
// default). A frame over budget is a stall; it aborts, so that libFuzzer
// keeps the input as a crash. The plain run caps the machine time instead,
// and so never sees a loop that runs long inside one slice.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/machine_model.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "machine/save_state.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

KorvaneCore* emu_core = nullptr;

namespace {

struct Fixture {
    std::unique_ptr<KorvaneCore> core;
    std::vector<uint8_t> state;
    std::vector<uint32_t> frame;
    size_t blocks_after_ram = 0;  // offset where the blocks after RAM start
};

Fixture* fixtures[2] = {};
bool frames_always = false;
int64_t frame_budget_ms = 1000;

// Without the firmware nothing programs the display; a text mode's timing
// gives the state a running frame, which is what the scan-out keeps times
// for.
void StartDisplay(KorvaneCore& core) {
    if (!CoreDevices(core).video || CoreDevices(core).video->signal) return;
    VideoCard& v = *CoreDevices(core).video;
    const uint64_t t = CoreDevices(core).scheduler->now;
    static const uint8_t kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                      0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    v.WritePort(0x3C2, 0x67, t);
    v.WritePort(0x3C4, 0x01, t);
    v.WritePort(0x3C5, 0x00, t);
    for (uint8_t i = 0; i < 25; ++i) {
        v.WritePort(0x3D4, i, t);
        v.WritePort(0x3D5, kCrtc[i], t);
    }
}

Fixture* MakeFixture(int model) {
    Fixture* f = new Fixture();
    f->core = std::make_unique<KorvaneCore>();
    KorvaneCore& core = *f->core;
    core.machine_settings[kSetModel] = model;
    core.machine_settings[kSetRam] = 1;  // the model's smallest size
    core.CheckConfiguration();
    core.CreateDevices();
    core.PowerOn();
    core.powered = 1;
    StartDisplay(core);
    f->frame.assign(kStateScreenshotMaxWidth * kStateScreenshotMaxHeight, 0);
    for (int i = 0; i < 20; ++i) core.RunFrame(f->frame.data(), nullptr, nullptr, true);
    uint64_t size = 0;
    core.SaveStateToBuffer(nullptr, &size);
    f->state.resize(size);
    core.SaveStateToBuffer(f->state.data(), &size);
    f->blocks_after_ram = 45 + 99 + 24 + CoreDevices(core).memory->ram_buffer_size;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_quiet = true;
    frames_always = std::getenv("KORVANE_FUZZ_FRAMES") != nullptr;
    if (const char* budget = std::getenv("KORVANE_FUZZ_FRAME_BUDGET_MS")) {
        frame_budget_ms = std::strtoll(budget, nullptr, 10);
        if (frame_budget_ms <= 0) frame_budget_ms = 1000;
    }
    fixtures[0] = MakeFixture(0);
    fixtures[1] = MakeFixture(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    Fixture* fixture = fixtures[(data[0] >> 3) & 1];
    std::vector<uint8_t> s = fixture->state;
    const size_t body_end = s.size() - kStateTrailerSize;
    const size_t tail = body_end - fixture->blocks_after_ram;
    const uint8_t flags = data[0];
    uint32_t cut = 0;
    std::memcpy(&cut, data + 1, 4);
    size_t pos = 5;
    while (pos + 5 <= size) {
        uint32_t offset = 0;
        std::memcpy(&offset, data + pos, 4);
        const size_t length = data[pos + 4];
        pos += 5;
        const size_t n = length < size - pos ? length : size - pos;
        size_t at = (offset & 0x80000000u) ? body_end - 1 - (offset & 0x7FFFFFFFu) % tail : offset % s.size();
        for (size_t i = 0; i < n && at + i < s.size(); ++i) s[at + i] = data[pos + i];
        pos += n;
    }
    if (flags & 1) {
        std::vector<uint8_t> trailer(s.end() - kStateTrailerSize, s.end());
        s.resize(cut % body_end);
        s.insert(s.end(), trailer.begin(), trailer.end());
    }
    if ((flags & 2) && s.size() >= kStateTrailerSize) {
        const uint32_t total = static_cast<uint32_t>(s.size());
        std::memcpy(s.data() + s.size() - kStateTrailerSize + 8, &total, 4);
    }
    KorvaneCore& core = *fixture->core;
    const bool loaded = core.LoadStateFromBuffer(s.data(), s.size());
    if (loaded && (frames_always || (flags & 16))) {
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            core.RunFrame(fixture->frame.data(), nullptr, nullptr, true);
            const int64_t ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (ms > frame_budget_ms) {
                std::fprintf(stderr, "frame %d after the load took %lld ms (budget %lld ms)\n", i,
                             static_cast<long long>(ms), static_cast<long long>(frame_budget_ms));
                std::abort();
            }
        }
    } else if (loaded && (flags & 4)) {
        // A slice of a frame is enough to exercise what was loaded.
        core.time_limit = CoreDevices(core).scheduler->now + 100000;
        core.RunFrame(fixture->frame.data(), nullptr, nullptr, true);
        core.time_limit = ~0ull;
    }
    return 0;
}
