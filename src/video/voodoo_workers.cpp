// The Voodoo's render workers: the emulation thread is the single producer of
// a ring of drawing commands; one worker thread, or two splitting the even
// and odd lines, executes them. The frame buffer needs no lock because a
// renderer only ever draws on one thread and two renderers own disjoint lines.

#include <algorithm>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "base/log.h"
#include "video/voodoo.h"
#include "video/voodoo_renderer.h"

namespace {

// A waiting thread first spins a few microseconds on the pause instruction,
// then gives the processor away a few times, then sleeps: on a loaded host a
// long run of yields only takes time from the threads it waits for.
constexpr int kPauseRounds = 256;
constexpr int kYieldRounds = 16;
constexpr uint32_t kRingMask = VoodooRenderer::kRingWords - 1;

constexpr uint32_t WordsOf(size_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); }

constexpr uint32_t kStateWords = WordsOf(sizeof(VoodooRenderState));
constexpr uint32_t kTmuWords = WordsOf(sizeof(VoodooTmuState));
constexpr uint32_t kTriangleWords = WordsOf(sizeof(VoodooTriangleParams));
// The records travel through the ring as plain bytes.
static_assert(std::is_trivially_copyable_v<VoodooRenderState>);
static_assert(std::is_trivially_copyable_v<VoodooTmuState>);
static_assert(std::is_trivially_copyable_v<VoodooTriangleParams>);

std::atomic<bool> start_failure_logged{false};

void LogStartFailureOnce(const char* what) {
    if (!start_failure_logged.exchange(true))
        Log::Print("ERROR [%s:%d] Failed to start a Voodoo render worker (%s): the board draws on the emulation thread",
                   __FILE__, __LINE__, what);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once `ready` holds within the spin; false when the caller should sleep.
template <class Ready>
bool SpinUntil(Ready ready) {
    for (int i = 0; i < kPauseRounds; ++i) {
        if (ready()) return true;
        CpuRelax();
    }
    for (int i = 0; i < kYieldRounds; ++i) {
        if (ready()) return true;
        std::this_thread::yield();
    }
    return ready();
}

}  // namespace

VoodooRenderer::~VoodooRenderer() {
    if (threaded) Stop();
}

void VoodooRenderer::WriteTexture(uint32_t address, uint32_t data, uint32_t count, bool wide) {
    if (!texture_store) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (wide) {
            uint32_t a = (address + 2 * i) & 0x1FFFFE;
            uint32_t texel = data >> (16 * i);
            texture_store[a] = static_cast<uint8_t>(texel);
            texture_store[a + 1] = static_cast<uint8_t>(texel >> 8);
            if (texture_pages) texture_pages[a >> 12] = 1;
        } else {
            uint32_t a = (address + i) & 0x1FFFFF;
            texture_store[a] = static_cast<uint8_t>(data >> (8 * i));
            if (texture_pages) texture_pages[a >> 12] = 1;
        }
    }
}

// --- producer ---

uint32_t* VoodooRenderer::AllocCommand(uint32_t kind, uint32_t n) {
    if (kind != kVoodooLfbRun && run_count) FlushLfbRun();
    uint32_t i = static_cast<uint32_t>(write_position & kRingMask);
    uint32_t room = kRingWords - i;
    if (room < n) {
        // No command is split: the rest of the ring becomes a filler that is
        // published together with the command.
        WaitForRoom(static_cast<uint64_t>(room) + n);
        ring[i] = kVoodooWrap | (room << 8);
        write_position += room;
        i = 0;
    } else if (write_position + n - oldest_seen > kRingWords) {
        WaitForRoom(n);
    }
    ring[i] = kind | (n << 8);
    return &ring[i + 1];
}

void VoodooRenderer::Publish(uint32_t n) {
    write_position += n;
    published.exchange(write_position);
    if (waiting_workers.load() > 0) {
        std::lock_guard<std::mutex> guard(lock);
        work_condition.notify_all();
    }
}

void VoodooRenderer::WaitForRoom(uint64_t n) {
    // Reading a worker's position takes its cache line from the worker that
    // writes it after every command; the position last seen mostly answers.
    if (write_position + n - oldest_seen <= kRingWords) return;
    auto fits = [&] {
        uint64_t oldest = read_positions[0].value.load();
        if (second) oldest = std::min(oldest, read_positions[1].value.load());
        oldest_seen = oldest;
        return write_position + n - oldest <= kRingWords;
    };
    if (SpinUntil(fits)) return;
    std::unique_lock<std::mutex> guard(lock);
    // The workers wake the producer only once a read position reaches what
    // it waits for: a sync behind many small commands then sleeps through
    // them instead of waking after each one. The target is stored before
    // the flag, so a worker that sees the flag sees the target.
    room_target.store(write_position + n - kRingWords);
    producer_waiting.store(true);
    room_condition.wait(guard, fits);
    producer_waiting.store(false);
}

void VoodooRenderer::FlushLfbRun() {
    if (!run_count) return;
    uint32_t n = run_count;
    run_count = 0;
    uint32_t length = 6 + 2 * n;
    uint32_t* w = AllocCommand(kVoodooLfbRun, length);
    w[0] = run_base;
    w[1] = static_cast<uint32_t>(run_x);
    w[2] = static_cast<uint32_t>(run_y);
    w[3] = run_mask;
    w[4] = n;
    std::memcpy(w + 5, run_colours, 4 * n);
    for (uint32_t i = 0; i < n; ++i) w[5 + n + i] = run_depths[i];
    Publish(length);
}

void VoodooRenderer::QueueLfbPixel(uint32_t base, int32_t x, int32_t y, uint32_t colour, uint16_t depth,
                                   uint32_t mask) {
    if (run_count && (base != run_base || y != run_y || mask != run_mask ||
                      static_cast<int64_t>(x) != static_cast<int64_t>(run_x) + run_count || run_count >= kRunPixels))
        FlushLfbRun();
    if (!run_count) {
        run_base = base;
        run_x = x;
        run_y = y;
        run_mask = mask;
    }
    run_colours[run_count] = colour;
    run_depths[run_count] = depth;
    ++run_count;
}

void VoodooRenderer::Sync() {
    if (!threaded) return;
    FlushLfbRun();
    WaitForRoom(kRingWords);
    if (second) {
        VoodooStats& s = *second_stats;
        stats->pixels_in += s.pixels_in;
        stats->chroma_fail += s.chroma_fail;
        stats->zfunc_fail += s.zfunc_fail;
        stats->afunc_fail += s.afunc_fail;
        stats->pixels_out += s.pixels_out;
        s = VoodooStats{};
        if (second->fb_dirty) {
            second->fb_dirty = false;
            for (uint32_t i = 0; i < 512; ++i) {
                if (fb_dirty_pages) fb_dirty_pages[i] |= second_fb_pages[i];
                second_fb_pages[i] = 0;
            }
        }
    }
}

void VoodooRenderer::RefreshWorkerCopies() {
    if (!second) return;
    Sync();
    if (texture_memory) std::memcpy(second_texture.get(), texture_memory, VoodooTmu::kMemoryBytes);
    *second_stats = VoodooStats{};
}

// --- worker ---

void VoodooRenderer::Execute(const uint32_t* command) {
    const uint32_t kind = command[0] & 0xFF;
    const uint32_t* w = command + 1;
    switch (kind) {
        case kVoodooState: {
            uint32_t flags = w[0];
            std::memcpy(static_cast<void*>(&state_copy), w + 1, sizeof(VoodooRenderState));
            tmu_present = flags & 1;
            if (tmu_present) {
                std::memcpy(static_cast<void*>(&tmu_copy), w + 1 + kStateWords, sizeof(VoodooTmuState));
                if (flags & 2) {
                    std::memcpy(table_copy, w + 1 + kStateWords + kTmuWords, sizeof(table_copy));
                    tmu_copy.texel_table = table_copy;
                }
            }
            ApplyRenderState(state_copy, tmu_present ? &tmu_copy : nullptr);
            break;
        }
        case kVoodooTriangle: {
            VoodooTriangleParams tri;
            std::memcpy(static_cast<void*>(&tri), w, sizeof(tri));
            const int32_t* v = reinterpret_cast<const int32_t*>(w + kTriangleWords);
            if (!worker_spans) worker_spans.reset(new VoodooSpan[kMaxSpans]);
            uint64_t pixels = 0;
            int count = WalkTriangle(v[0], v[1], v[2], v[3], v[4], v[5], worker_spans.get(), &pixels);
            DrawSpans(state_copy, tri, worker_spans.get(), count);
            break;
        }
        case kVoodooFastfill: Fastfill(state_copy); break;
        case kVoodooLfbRun: {
            uint32_t n = std::min(w[4], kRunPixels);
            for (uint32_t i = 0; i < n; ++i)
                WriteLfbPixel(state_copy, w[0], static_cast<int32_t>(w[1] + i), static_cast<int32_t>(w[2]), w[5 + i],
                              static_cast<uint16_t>(w[5 + n + i]), w[3]);
            break;
        }
        case kVoodooLfbPixel:
            WriteLfbPixelPipeline(state_copy, w[0], static_cast<int32_t>(w[1]), static_cast<int32_t>(w[2]), w[3],
                                  static_cast<uint16_t>(w[4]), w[5] != 0);
            break;
        case kVoodooTextureWrite: WriteTexture(w[0], w[1], w[2] & 0xFF, (w[2] >> 8) & 1); break;
        case kVoodooClearStats: *stats = VoodooStats{}; break;
        default: break;  // Wrap and unknown kinds are skipped
    }
}

void VoodooRenderer::WorkerLoop(VoodooRenderer* owner, VoodooRenderer* renderer, std::atomic<uint64_t>* read_position) {
    uint64_t p = 0;
    for (;;) {
        uint64_t target = owner->published.load();
        if (target == p && SpinUntil([&] { return owner->published.load() != p; })) target = owner->published.load();
        if (target == p) {
            std::unique_lock<std::mutex> guard(owner->lock);
            owner->waiting_workers.fetch_add(1);
            owner->work_condition.wait(guard, [&] { return owner->published.load() != p || owner->stop.load(); });
            owner->waiting_workers.fetch_sub(1);
            target = owner->published.load();
            // Stop is only heeded with no work left, so everything published
            // runs before the thread ends.
            if (target == p) return;
        }
        while (p < target) {
            const uint32_t* command = &owner->ring[p & kRingMask];
            uint32_t length = command[0] >> 8;
            renderer->Execute(command);
            p += std::max<uint32_t>(length, 1);
            read_position->exchange(p);
            if (owner->producer_waiting.load() && p >= owner->room_target.load()) {
                std::lock_guard<std::mutex> guard(owner->lock);
                owner->room_condition.notify_one();
            }
        }
    }
}

// --- starting and stopping ---

void VoodooRenderer::Start() {
    if (threaded) return;
    unsigned host = std::thread::hardware_concurrency();
    if (host == 0) host = 1;
    int workers = worker_override >= 0 ? std::min(worker_override, 2) : (host > 3 ? 2 : 1);
    if (workers == 0) return;
    ring.reset(new uint32_t[kRingWords]());
    write_position = 0;
    oldest_seen = 0;
    published.store(0);
    read_positions[0].value.store(0);
    read_positions[1].value.store(0);
    stop.store(false);
    run_count = 0;
    if (workers == 2) {
        second.reset(new VoodooRenderer());
        second_texture.reset(new uint8_t[VoodooTmu::kMemoryBytes]());
        if (texture_memory) std::memcpy(second_texture.get(), texture_memory, VoodooTmu::kMemoryBytes);
        uint32_t pages = (fb_words * 2 + 4095) / 4096;
        second_fb_pages.reset(new uint8_t[std::max(pages, 512u)]());
        scratch_texture_pages.reset(new uint8_t[512]());
        second_stats.reset(new VoodooStats());
        second->fb = fb;
        second->fb_words = fb_words;
        second->texture_memory = second_texture.get();
        second->texture_store = second_texture.get();
        second->texture_pages = scratch_texture_pages.get();
        second->stats = second_stats.get();
        second->fb_dirty_pages = second_fb_pages.get();
        second->line_mask = 1;
        second->line_parity = 1;
        line_mask = 1;
        line_parity = 0;
    }
    threaded = true;
    try {
        threads[0] = std::thread(WorkerLoop, this, this, &read_positions[0].value);
    } catch (const std::system_error& e) {
        LogStartFailureOnce(e.what());
        threaded = false;
        ReleaseWorkers();
        return;
    }
    if (second) {
        try {
            threads[1] = std::thread(WorkerLoop, this, second.get(), &read_positions[1].value);
        } catch (const std::system_error& e) {
            // One worker then draws every line; nothing has been published
            // yet, so it has not looked at its line mask.
            LogStartFailureOnce(e.what());
            second.reset();
            second_texture.reset();
            second_fb_pages.reset();
            scratch_texture_pages.reset();
            second_stats.reset();
            line_mask = 0;
            line_parity = 0;
        }
    }
}

void VoodooRenderer::Stop() {
    if (!threaded) return;
    Sync();
    {
        std::lock_guard<std::mutex> guard(lock);
        stop.store(true);
        work_condition.notify_all();
    }
    if (threads[0].joinable()) threads[0].join();
    if (threads[1].joinable()) threads[1].join();
    threaded = false;
    ReleaseWorkers();
}

void VoodooRenderer::ReleaseWorkers() {
    second.reset();
    second_texture.reset();
    second_fb_pages.reset();
    scratch_texture_pages.reset();
    second_stats.reset();
    ring.reset();
    write_position = 0;
    oldest_seen = 0;
    published.store(0);
    read_positions[0].value.store(0);
    read_positions[1].value.store(0);
    run_count = 0;
    line_mask = 0;
    line_parity = 0;
}
