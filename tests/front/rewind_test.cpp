// The rewind buffer: delta records, the budget, the screen rows, and on a
// running 486 guest the seeks, the commit, the hold and the MCP tools. The
// determinism case rebuilds snapshots from the deltas and compares the
// machine's state with the one saved when the snapshot was taken.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.h"
#include "front/config.h"
#include "drive/hard_disk_image.h"
#include "base/embedded_files.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "front/rewind.h"
#include "front/run_ahead.h"
#include "machine/save_state.h"
#include "base/state_stream.h"

namespace {

struct Record {
    uint32_t offset;
    uint32_t length;
};

std::vector<Record> Records(const uint8_t* delta, size_t length) {
    std::vector<Record> out;
    for (size_t at = 0; at + 8 <= length;) {
        Record r;
        std::memcpy(&r.offset, delta + at, 4);
        std::memcpy(&r.length, delta + at + 4, 4);
        out.push_back(r);
        at += 8 + r.length;
    }
    return out;
}

// A base of `size` bytes and a small delta buffer, set up by hand.
class RewindBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        rewind_free_all();
        rewind_module().state_bytes = 4096;
        rewind_module().snapshot_bytes = 4096;
        rewind_base = static_cast<uint8_t*>(std::calloc(1, 4096));
        rewind_module().delta_capacity = 16;  // grows by doubling
        rewind_module().delta_limit = 4096;
        rewind_delta_buffer = static_cast<uint8_t*>(std::malloc(rewind_module().delta_capacity));
    }
    void TearDown() override {
        rewind_free_all();
        rewind_module().state_bytes = rewind_module().snapshot_bytes = 0;
    }
};

TEST_F(RewindBuffers, DeltaRecordsAndTheirRoundTrip) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, uint8_t>> changes;  // offset, new byte
        std::vector<size_t> write_splits;                 // the state writer's block ends
        std::vector<Record> expected;
    };
    const std::vector<Case> cases = {
        {"no change", {}, {4096}, {}},
        {"one byte", {{100, 0x5A}}, {4096}, {{100, 1}}},
        {"run continued by the next block", {{15, 1}, {16, 2}}, {16, 4096}, {{15, 2}}},
        {"two separate runs", {{10, 1}, {300, 2}}, {4096}, {{10, 1}, {300, 1}}},
        {"a 40-byte run", {}, {4096}, {{500, 40}}},
        {"equal byte inside a run", {{600, 1}, {602, 3}}, {4096}, {{600, 3}}},
        {"runs meeting at a 256-byte block edge", {{255, 7}, {256, 8}}, {4096}, {{255, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> old_bytes(4096);
        for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<uint8_t>(i * 7);
        std::memcpy(rewind_base, old_bytes.data(), 4096);
        std::vector<uint8_t> now = old_bytes;
        for (auto [at, v] : c.changes) now[at] = static_cast<uint8_t>(old_bytes[at] ^ v);
        if (std::string(c.name) == "a 40-byte run")
            for (size_t i = 500; i < 540; ++i) now[i] = static_cast<uint8_t>(~old_bytes[i]);

        rewind_begin_stream(false, 4096);
        size_t from = 0;
        for (size_t end : c.write_splits) {
            ASSERT_TRUE(rewind_write(now.data() + from, end - from));
            from = end;
        }
        const size_t length = rewind_stream_delta_length();
        std::vector<Record> got = Records(rewind_delta_buffer, length);
        ASSERT_EQ(got.size(), c.expected.size());
        size_t data = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.expected[i].offset);
            EXPECT_EQ(got[i].length, c.expected[i].length);
            data += got[i].length;
        }
        EXPECT_EQ(length, got.size() * 8 + data);
        // The base now holds the new bytes; the delta takes it back.
        EXPECT_EQ(std::memcmp(rewind_base, now.data(), 4096), 0);
        rewind_apply_delta(rewind_base, rewind_delta_buffer, length);
        EXPECT_EQ(std::memcmp(rewind_base, old_bytes.data(), 4096), 0);
    }
}

TEST_F(RewindBuffers, WritesPastTheLimitOrTheDeltaLimitFail) {
    std::vector<uint8_t> now(4096, 0);
    rewind_begin_stream(false, 1000);
    EXPECT_FALSE(rewind_write(now.data(), 1001));
    EXPECT_FALSE(rewind_write(now.data(), 1));  // the error sticks

    // Every byte differs: the delta (8 + 4096) exceeds its 4096-byte limit.
    std::memset(now.data(), 0xFF, now.size());
    rewind_begin_stream(false, 4096);
    EXPECT_FALSE(rewind_write(now.data(), 4096));
}

TEST(RewindBudget, MemorySettingAndDebuggerLayout) {
    const ConfigRewind saved = config_rewind;
    const bool debug = config_debug.Debug;
    config_debug.Debug = false;
    const std::pair<int, uint64_t> cases[] = {{100, 128}, {200, 128}, {256, 256}, {300, 256}, {3000, 2048}};
    for (auto [setting, mb] : cases) {
        config_rewind.Memory = setting;
        EXPECT_EQ(rewind_memory_budget(), mb * 1048576) << setting;
    }
    config_debug.Debug = true;
    EXPECT_EQ(rewind_memory_budget(), 1073741824u);
    config_debug.Debug = debug;
    config_rewind = saved;

    // A 62 MB state does not fit 128 MB twice: 256 MB are named.
    EXPECT_EQ(rewind_needed_megabytes(65011712 + kRewindScreenBytes), 256);
    EXPECT_EQ(rewind_needed_megabytes(60 * 1048576), 128);
}

TEST_F(RewindBuffers, ScreenRowsAreFlaggedAndPacked) {
    std::free(rewind_base);
    rewind_module().state_bytes = 64;
    rewind_module().snapshot_bytes = 64 + kRewindScreenBytes;
    rewind_base = static_cast<uint8_t*>(std::calloc(1, rewind_module().snapshot_bytes));
    std::vector<uint32_t> frame(1280 * 1024, 0);
    uint32_t* saved = emu_frame_buffer;
    emu_frame_buffer = frame.data();

    // 640 x 400: row 0 of distinct pixels, every other row equal to it.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) frame[y * 640 + x] = static_cast<uint32_t>(x);
    rewind_begin_stream(true, rewind_module().state_bytes);
    ASSERT_TRUE(rewind_store_screen(640, 400));
    EXPECT_EQ(rewind_base[64], 0);
    for (int y = 1; y < 400; ++y) ASSERT_EQ(rewind_base[64 + y], 1) << y;

    // A 320-pixel picture doubled to 640: half rows; the last row differs.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) frame[y * 640 + x] = static_cast<uint32_t>((x / 2) * 3 + y);
    frame[399 * 640 + 1] = 0xABCDEF;
    rewind_begin_stream(true, rewind_module().state_bytes);
    ASSERT_TRUE(rewind_store_screen(640, 400));
    EXPECT_EQ(rewind_base[64 + 5], 2);
    EXPECT_EQ(rewind_base[64 + 399], 0);
    uint32_t stored[2];
    std::memcpy(stored, rewind_base + 64 + 400 + 5 * 640 * 4, 8);
    EXPECT_EQ(stored[0], frame[5 * 640 + 0]);
    EXPECT_EQ(stored[1], frame[5 * 640 + 2]);

    // A size beyond the screen area stores nothing and fails nothing.
    rewind_begin_stream(true, rewind_module().state_bytes);
    EXPECT_TRUE(rewind_store_screen(1281, 400));
    EXPECT_TRUE(rewind_store_screen(640, 0));
    emu_frame_buffer = saved;
}

// Where the media identity lies in a state: after the configuration.
std::pair<size_t, size_t> MediaIdentityBytes() {
    std::ostringstream out;
    StateStream s = StateStream::ForSave(&out);
    MachineConfig config{};
    KorvaneCore::SerializeConfiguration(s, config);
    const size_t from = out.str().size();
    MediaIdentity identity{};
    KorvaneCore::SerializeMediaIdentity(s, identity);
    return {from, out.str().size()};
}

// A hash of the state body (the trailer holds the wall-clock time). The hard
// disks' journal positions in the media identity are left out: positions
// are never used twice, so a run after a load numbers its writes anew.
uint64_t StateHash() {
    uint64_t size = 0;
    if (!emu_core->SaveStateToBuffer(nullptr, &size) || size <= kStateTrailerSize) return 0;
    static std::vector<char> bytes;
    bytes.resize(size);
    if (!emu_core->SaveStateToBuffer(reinterpret_cast<uint8_t*>(bytes.data()), &size)) return 0;
    const auto [from, to] = MediaIdentityBytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
    return std::hash<std::string_view>()(std::string_view(bytes.data(), size - kStateTrailerSize));
}

uint64_t MachineTime() { return emu_core->SchedulerView()->now; }

uint64_t fake_clock = 0;
uint64_t FakeClock() { return fake_clock; }

// The 486DX2-66 running the rewind guest from drive A.
class RewindMachine : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        saved_rewind_ = config_rewind;
        saved_machine_ = config_machine;
        saved_debug_ = config_debug.Debug;
        saved_clock_ = rewind_clock_ns;
        config_debug.Debug = false;
    }
    void TearDown() override {
        rewind_clock_ns = saved_clock_;
        EmuTest::TearDown();
        config_rewind = saved_rewind_;
        config_machine = saved_machine_;
        config_debug.Debug = saved_debug_;
    }

    void Boot(int frames_per_snapshot, const char* guest = "REWINDTS.BIN", int memory_mb = 1024) {
        config_rewind.Enabled = true;
        config_rewind.FramesPerSnapshot = frames_per_snapshot;
        config_rewind.Memory = memory_mb;
        config_machine.Model = 2;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        const EmbeddedFile* sector = FindEmbeddedFile(guest);
        ASSERT_NE(sector, nullptr);
        std::string image(1474560, '\0');
        std::memcpy(image.data(), sector->data, sector->size);
        const std::string path = Path("rewind.img");
        WriteWhole(path, image);
        ASSERT_TRUE(emu_floppy_insert(0, path.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        ASSERT_NE(rewind_base, nullptr);
        frame_ = 0;
    }

    // The scripted keys: a press on frames 3 mod 7, its release a frame later.
    static void Inputs(int frame) {
        const int code = 0x10 + (frame / 7) % 10;  // Q to P
        if (frame % 7 == 3) emu_pc_key_down(code);
        if (frame % 7 == 4) emu_pc_key_up(code);
    }

    // One frame with its inputs.
    void Frame() {
        ++frame_;
        Inputs(frame_);
        emu_update();
    }

    ConfigRewind saved_rewind_;
    ConfigMachine saved_machine_;
    bool saved_debug_ = false;
    uint64_t (*saved_clock_)() = nullptr;
    int frame_ = 0;
    std::map<int, uint64_t> hash_at_;
};

TEST_F(RewindMachine, SeekingBackAndReplayingGivesTheSameStates) {
    for (int per : {1, 4}) {
        SCOPED_TRACE(per);
        Boot(per);
        // Frame numbers of the snapshots in order, oldest first.
        std::vector<int> taken;
        const int total = 150 * per + 40;
        for (int f = 0; f < total; ++f) {
            ++frame_;
            Inputs(frame_);
            const uint32_t before = rewind_module().count;
            emu_update();
            if (frame_ % per == 0 || f == total - 1) hash_at_[frame_] = StateHash();
            if (rewind_module().count != before) taken.push_back(frame_);
        }
        ASSERT_GE(taken.size(), 150u);
        // The guest runs and took the typed keys.
        uint8_t typed = 0;
        ASSERT_TRUE(emu_core->PeekPhysical(0x06FE, &typed));
        EXPECT_GT(typed, 20);
        ASSERT_EQ(rewind_module().count, taken.size());
        const uint64_t final_hash = hash_at_[frame_];
        const int last_frame = frame_;

        for (int n : {1, 37, 149}) {
            SCOPED_TRACE(n);
            emu_core->SetPaused(true);
            ASSERT_TRUE(rewind_seek(n));
            const int at = taken[taken.size() - 1 - static_cast<size_t>(n)];
            EXPECT_EQ(StateHash(), hash_at_[at]);
            EXPECT_EQ(rewind_module().count, taken.size());  // a seek drops nothing
            emu_core->SetPaused(false);
            // Replaying the same inputs reaches the same states; the commit
            // drops the n newer snapshots and the replay takes them again.
            for (int f = at + 1; f <= last_frame; ++f) {
                Inputs(f);
                emu_update();
                if (f % per == 0 || f == last_frame) {
                    ASSERT_EQ(StateHash(), hash_at_[f]) << "frame " << f;
                }
            }
            EXPECT_EQ(StateHash(), final_hash);
            EXPECT_EQ(rewind_module().count, taken.size());
        }
        // Deltas taken after a commit rebuild their snapshots too.
        emu_core->SetPaused(true);
        ASSERT_TRUE(rewind_seek(37));
        EXPECT_EQ(StateHash(), hash_at_[taken[taken.size() - 38]]);
        emu_core->SetPaused(false);
        emu_power_off();
        hash_at_.clear();
    }
}

// The snapshot k back from the newest.
const RewindSnapshot& Snapshot(uint32_t k) {
    return rewind_module().ring[(rewind_module().next + rewind_module().capacity - 1 - k) % rewind_module().capacity];
}

// A guest rewriting a mebibyte a frame in the smallest budget: once the
// budget is full every capture drops the oldest snapshots, whose delta
// blocks serve the next captures. After every frame the buffer keeps within
// the budget and counts exactly the deltas its ring holds; seeks as far back
// as the ring reaches give the states saved at their frames.
// Switching rewind off frees its buffer and stops the bus marking written
// pages; switching it on again starts a new history.
TEST_F(RewindMachine, SwitchedOffItForgetsItsHistory) {
    Boot(1);
    for (int i = 0; i < 6; ++i) Frame();
    ASSERT_GE(rewind_module().count, 5u);
    ASSERT_NE(emu_core->MemoryView()->dirty_tracking & MemoryBus::kDirtyRewind, 0);

    config_rewind.Enabled = false;
    Frame();
    EXPECT_EQ(rewind_base, nullptr);
    EXPECT_EQ(rewind_module().count, 0u);
    EXPECT_EQ(rewind_memory_usage(), 0u);
    EXPECT_EQ(emu_core->MemoryView()->dirty_tracking & MemoryBus::kDirtyRewind, 0);
    for (int i = 0; i < 3; ++i) Frame();

    config_rewind.Enabled = true;
    Frame();
    EXPECT_NE(rewind_base, nullptr);
    EXPECT_EQ(rewind_module().count, 1u);
}

TEST_F(RewindMachine, AFullBufferDropsTheOldestAndKeepsEverySnapshotExact) {
    Boot(1, "REWINDMB.BIN", 128);
    std::map<uint64_t, uint64_t> hash_at_time;
    int frames_with_drops = 0;
    for (int f = 0; f < 220; ++f) {
        const uint32_t before = rewind_module().count;
        Frame();
        ASSERT_EQ(Snapshot(0).time, MachineTime()) << "every frame takes a snapshot";
        hash_at_time[MachineTime()] = StateHash();
        if (rewind_module().count <= before) ++frames_with_drops;
        ASSERT_LE(rewind_memory_usage(), rewind_memory_budget());
        uint64_t held = 0;
        for (uint32_t k = 0; k < rewind_module().count; ++k) held += Snapshot(k).delta_length + Snapshot(k).full_length;
        ASSERT_EQ(held, rewind_module().stored_bytes);
    }
    EXPECT_GE(frames_with_drops, 40);
    // The guest changes about a mebibyte between snapshots.
    EXPECT_GT(Snapshot(1).delta_length, 900u * 1024u);

    emu_core->SetPaused(true);
    // The seek buffer's room may drop more of the oldest: each seek reaches
    // as far as the ring then holds.
    for (int step = 0; step < 3; ++step) {
        const uint32_t n = step == 0 ? 1 : step == 1 ? rewind_module().count / 2 : rewind_module().count - 1;
        SCOPED_TRACE(n);
        const uint64_t time = Snapshot(n).time;
        ASSERT_TRUE(rewind_seek(static_cast<int>(n)));
        EXPECT_EQ(MachineTime(), time);
        EXPECT_EQ(StateHash(), hash_at_time[time]);
    }
    rewind_end_seek();
    emu_core->SetPaused(false);
}

// A capture refused part-way (here its changes outgrow a delta limit made
// tight, at three points of the state) leaves the base exactly as it was and
// takes no snapshot; the next capture that fits is exact again.
TEST_F(RewindMachine, ACaptureRefusedPartWayLeavesTheBaseAsItWas) {
    Boot(1);
    for (int f = 0; f < 5; ++f) Frame();
    ASSERT_EQ(rewind_module().count, 5u);
    const std::vector<uint8_t> base(rewind_base, rewind_base + rewind_module().snapshot_bytes);
    const size_t limit = rewind_module().delta_limit;
    for (size_t tight : {size_t{16}, size_t{2000}, size_t{20000}}) {
        SCOPED_TRACE(tight);
        rewind_module().delta_limit = tight;
        rewind_module().delta_capacity = std::min(rewind_module().delta_capacity, tight);
        Frame();
        EXPECT_EQ(rewind_module().count, 5u);
        ASSERT_EQ(std::memcmp(base.data(), rewind_base, base.size()), 0);
    }
    rewind_module().delta_limit = limit;
    Frame();
    const uint64_t hash = StateHash();
    ASSERT_EQ(rewind_module().count, 6u);
    Frame();
    emu_core->SetPaused(true);
    ASSERT_TRUE(rewind_seek(1));
    EXPECT_EQ(StateHash(), hash);
    rewind_end_seek();
    emu_core->SetPaused(false);
}

TEST_F(RewindMachine, SeeksStartFromTheCheapestBufferAndCommitDropsNewer) {
    Boot(1);
    for (int f = 0; f < 20; ++f) Frame();
    ASSERT_EQ(rewind_module().count, 20u);
    emu_core->SetPaused(true);

    ASSERT_TRUE(rewind_seek(5));
    EXPECT_EQ(rewind_module().seek_applied_bytes, rewind_delta_bytes(0, 5));
    ASSERT_TRUE(rewind_seek(7));
    // From the seek buffer at 5: only the deltas of snapshots 6 and 7.
    EXPECT_EQ(rewind_module().seek_applied_bytes, rewind_delta_bytes(5, 7));
    EXPECT_GT(rewind_module().seek_applied_bytes, 0u);
    EXPECT_EQ(rewind_seek_index, 7);
    EXPECT_FALSE(rewind_seek(20));
    EXPECT_FALSE(rewind_seek(-1));

    ASSERT_TRUE(rewind_seek(3));
    const uint64_t sought = MachineTime();
    emu_core->SetPaused(false);
    emu_update();  // commits, runs a frame and takes its snapshot
    EXPECT_EQ(rewind_module().count, 20u - 3u + 1u);
    EXPECT_EQ(rewind_seek_buffer, nullptr);
    EXPECT_EQ(rewind_commit_count, -1);
    EXPECT_GT(MachineTime(), sought);

    // A seek followed by a hold drops nothing for the seek.
    emu_core->SetPaused(true);
    ASSERT_TRUE(rewind_seek(2));
    emu_core->SetPaused(false);
    rewind_clock_ns = FakeClock;
    ASSERT_TRUE(rewind_hold_start());
    const uint32_t held = rewind_module().count;
    emu_update();  // no clock reference yet: nothing moves
    EXPECT_EQ(rewind_module().count, held);
    rewind_hold_end();
    EXPECT_EQ(rewind_commit_count, 2);  // still pending: the hold did not step
}

// In the debugger's layout each snapshot keeps the processor's call stack,
// and a seek puts back the stack of the state it reached, not the newest.
TEST_F(RewindMachine, ASeekInDebugModeRestoresTheCallStack) {
    config_debug.Debug = true;
    Boot(1);
    emu_debug_continue();
    auto offsets = [] {
        std::vector<uint32_t> out;
        for (const CallFrame& f : emu_core->CpuView()->debug_state.stack_frames) out.push_back(f.return_offset);
        return out;
    };
    std::vector<std::vector<uint32_t>> stack_at;  // after each frame, oldest first
    for (int f = 0; f < 12; ++f) {
        // A marker frame per frame, so each snapshot's stack differs.
        std::vector<CallFrame> frames(static_cast<size_t>(f % 4 + 1));
        for (size_t i = 0; i < frames.size(); ++i) frames[i].return_offset = 0x1000u * uint32_t(f) + uint32_t(i);
        emu_core->SetCallStack(frames);
        const uint32_t before = rewind_module().count;
        emu_update();
        ASSERT_EQ(rewind_module().count, before + 1) << "frame " << f;
        stack_at.push_back(offsets());
    }
    emu_core->SetPaused(true);
    for (int n : {5, 2, 9}) {
        ASSERT_TRUE(rewind_seek(n));
        EXPECT_EQ(offsets(), stack_at[stack_at.size() - 1 - static_cast<size_t>(n)]) << n;
    }
    emu_core->SetPaused(false);
}

TEST_F(RewindMachine, HoldMovesBackAtTheSetSpeed) {
    Boot(1);
    for (int f = 0; f < 150; ++f) Frame();
    const uint32_t before = rewind_module().count;
    ASSERT_GE(before, 150u);
    config_rewind.Speed = 2.0f;
    rewind_clock_ns = FakeClock;
    fake_clock = 1000000000ull;

    ASSERT_TRUE(rewind_hold_start());
    EXPECT_FALSE(rewind_hold_start());
    const uint64_t start = rewind_hold_time;
    EXPECT_EQ(start, MachineTime());
    emu_update();
    EXPECT_EQ(rewind_hold_time, start);  // the first held frame only reads the clock

    struct Step {
        uint64_t elapsed_ns;
        double back_seconds;
    };
    // 0.1 s at Speed 2 is 0.2 s; a 1 s stall counts as 0.25 s.
    const Step steps[] = {{100000000ull, 0.2}, {1000000000ull, 0.5}};
    uint64_t expected = start;
    for (const Step& s : steps) {
        fake_clock += s.elapsed_ns;
        const uint64_t frame_serial = emu_frame_serial;
        emu_update();
        expected -= static_cast<uint64_t>(s.back_seconds * kRewindTicksPerSecond);
        EXPECT_NEAR(static_cast<double>(rewind_hold_time), static_cast<double>(expected), 2.0);
        // The machine stands on the oldest snapshot not older than the hold.
        EXPECT_GE(MachineTime(), rewind_hold_time);
        EXPECT_LT(MachineTime() - rewind_hold_time, kRewindTicksPerSecond / 50);
        EXPECT_EQ(emu_frame_serial, frame_serial + 1);
    }
    EXPECT_LT(rewind_module().count, before);

    // Held to the oldest snapshot: the ring empties, then nothing moves.
    for (int i = 0; i < 20; ++i) {
        fake_clock += 250000000ull;
        emu_update();
    }
    EXPECT_EQ(rewind_module().count, 0u);
    const uint64_t oldest = MachineTime();
    fake_clock += 250000000ull;
    emu_update();
    EXPECT_EQ(MachineTime(), oldest);
    rewind_hold_end();
    EXPECT_FALSE(rewind_holding);

    // Running on takes snapshots again from the restored state.
    emu_update();
    EXPECT_EQ(rewind_module().count, 1u);
}

TEST_F(RewindMachine, RewindTools) {
    McpToolContext* tools = mcp_server_module().server->context;
    nlohmann::json r;
    config_rewind.Enabled = false;
    config_rewind.Memory = 300;
    tools->GetRewindStatus(r);
    EXPECT_EQ(r["memory_usage"], 0u);
    EXPECT_EQ(r["recorded_seconds"], 0.0);
    EXPECT_EQ(r["memory_budget"], 268435456u);
    EXPECT_EQ(r["snapshot_count"], 0);

    Boot(1);
    for (int f = 0; f < 10; ++f) Frame();
    tools->GetRewindStatus(r);
    EXPECT_EQ(r["enabled"], true);
    EXPECT_EQ(r["snapshot_count"], 10);
    EXPECT_EQ(r["frames_per_snapshot"], 1);
    EXPECT_GT(r["recorded_seconds"].get<double>(), 0.1);
    EXPECT_GT(r["memory_usage"].get<uint64_t>(), rewind_module().snapshot_bytes);

    struct Case {
        bool paused;
        int64_t snapshot;
        const char* error;
    };
    const Case cases[] = {
        {false, 3, "Pause the emulator before seeking the rewind buffer"},
        {true, 11, "Snapshot out of range (1-10)"},
        {true, 0, "Snapshot out of range (1-10)"},
    };
    for (const Case& c : cases) {
        emu_core->SetPaused(c.paused);
        tools->RewindSeek(r, c.snapshot);
        EXPECT_EQ(r, nlohmann::json::object({{"error", c.error}})) << c.snapshot;
    }
    emu_core->SetPaused(true);
    tools->RewindSeek(r, 10);
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["age_seconds"], 0.0);
    EXPECT_EQ(r["total"], 10);
    for (int64_t s : {3, 7, 1}) {
        tools->RewindSeek(r, s);
        ASSERT_EQ(r["success"], true) << r.dump();
        EXPECT_EQ(r["snapshot"], s);
        EXPECT_NEAR(r["age_seconds"].get<double>(), rewind_snapshot_age(static_cast<int>(10 - s)), 1e-9);
        EXPECT_EQ(r["cs"].get<std::string>().size(), 4u);
        tools->GetRewindStatus(r);
        EXPECT_EQ(r["snapshot_count"], 10);
    }

    config_debug.Debug = true;
    tools->GetRewindStatus(r);
    EXPECT_EQ(r["frames_per_snapshot"], 1);
    EXPECT_EQ(r["memory_budget"], 1073741824u);
    EXPECT_EQ(r["debug_mode"], true);
    config_debug.Debug = false;
}

}  // namespace

namespace {

class RunAheadMachine : public RewindMachine {
protected:
    void SetUp() override {
        RewindMachine::SetUp();
        saved_emulator_ = config_emulator;
    }
    void TearDown() override {
        RewindMachine::TearDown();
        config_emulator = saved_emulator_;
    }
    ConfigEmulator saved_emulator_;
};

// The sector the guest writes on each timer tick (CHS 0/0/2), as the disk
// holds it now; -1 without a disk.
int TickSector() {
    HardDiskImage* image = emu_core->GetIdeDrive(0);
    uint8_t sector[512];
    if (!image || !image->ReadSector(1, sector)) return -1;
    return sector[0] | sector[1] << 8;
}

// Pixels of the 720 x 400 text picture that differ.
int PixelsDiffering(const std::vector<uint32_t>& a) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += emu_frame_buffer[i] != a[i];
    return d;
}

// From one saved moment, a plain run and a run with RunAhead 2: every
// frame's state and disk are the plain run's, its picture the plain run's
// two frames later.
TEST_F(RunAheadMachine, PictureRunsAheadWhileStateAndDiskStayPlain) {
    const std::string disk = Path("disk.hdd");
    ASSERT_TRUE(HardDiskImage::Create(disk.c_str(), 20u * 1024 * 1024, false));
    ASSERT_TRUE(emu_harddisk_attach_image(0, disk.c_str(), false));
    Boot(4);
    config_rewind.Enabled = false;
    // Past the boot, into the guest's loop: with the BIOS's clears as
    // string stores the POST is shorter, and at 30 frames the next 40 saw
    // the picture change from two frames before in only half of them.
    for (int f = 0; f < 40; ++f) Frame();
    uint64_t size = 0;
    ASSERT_TRUE(emu_core->SaveStateToBuffer(nullptr, &size));
    std::vector<uint8_t> start(size);
    ASSERT_TRUE(emu_core->SaveStateToBuffer(start.data(), &size));
    const int first = frame_;

    constexpr int kFrames = 40;
    constexpr size_t kPixels = 720 * 400;
    std::map<int, uint64_t> state;
    std::map<int, int> sector;
    std::map<int, std::vector<uint32_t>> picture;
    std::map<int, uint32_t> writes;  // sector writes the disk took since the start
    const HardDiskImage* image = emu_core->IdeDriveView(0);
    ASSERT_NE(image, nullptr);
    const uint32_t plain_writes = image->write_count;
    for (int f = 0; f < kFrames + 2; ++f) {
        Frame();
        state[frame_] = StateHash();
        sector[frame_] = TickSector();
        writes[frame_] = image->write_count - plain_writes;
        picture[frame_].assign(emu_frame_buffer, emu_frame_buffer + kPixels);
    }
    std::set<int> ticks;
    for (auto [f, value] : sector) ticks.insert(value);
    ASSERT_GE(ticks.size(), 4u);  // the guest wrote its sector again and again

    // Loading the state takes the disk back to that moment too.
    ASSERT_TRUE(emu_core->LoadStateFromBuffer(start.data(), size));
    ASSERT_EQ(emu_core->disks_not_restored, 0u);
    frame_ = first;
    config_emulator.RunAhead = 2;
    const uint64_t extra = run_ahead_module().extra_frames;
    const uint32_t ahead_writes = image->write_count;
    int exact = 0, ahead_of_plain = 0;
    for (int f = 0; f < kFrames; ++f) {
        Frame();
        ASSERT_EQ(StateHash(), state[frame_]) << "frame " << frame_;
        EXPECT_EQ(TickSector(), sector[frame_]) << "frame " << frame_;
        // The speculative frames' writes never counted: they never happened.
        EXPECT_EQ(image->write_count - ahead_writes, writes[frame_]) << "frame " << frame_;
        // A state load starts a half-drawn scan line again from its left
        // end, so a line the guest changed while it was being drawn may
        // differ in a few pixels; everything else is the later picture.
        const int differing = PixelsDiffering(picture[frame_ + 2]);
        EXPECT_LE(differing, 16) << "frame " << frame_;
        exact += differing == 0;
        ahead_of_plain += PixelsDiffering(picture[frame_]) > 16;
    }
    EXPECT_GE(exact, kFrames - 3);
    EXPECT_GT(ahead_of_plain, kFrames / 2);  // the pictures tell the frames apart
    EXPECT_EQ(run_ahead_module().extra_frames - extra, 2u * kFrames);
}

// Run-ahead's reused buffer, with rewind marking the same pages every frame:
// after each displayed frame it holds exactly the bytes of a whole save, and
// its load after a speculative frame puts back exactly that machine. Now and
// then another buffer, or a load of an older state, comes in between; the
// next save then copies everything.
TEST_F(RunAheadMachine, TheReusedBufferHoldsAndRestoresWholeStates) {
    Boot(1);
    for (int f = 0; f < 30; ++f) Frame();
    uint64_t size = 0;
    ASSERT_TRUE(emu_core->SaveStateToBuffer(nullptr, &size));
    size += 1 << 16;  // room for a state that grows a little
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
    std::vector<uint8_t> whole(size), after(size), older(size);
    uint64_t older_length = size;
    ASSERT_TRUE(emu_core->SaveStateToBuffer(older.data(), &older_length));
    for (int f = 0; f < 24; ++f) {
        SCOPED_TRACE(f);
        Frame();
        if (f % 8 == 6) {
            ASSERT_TRUE(emu_core->LoadStateFromBuffer(older.data(), older_length));
            Frame();
        }
        std::vector<uint8_t>& reused = buffers[f % 8 == 3 ? 1 : 0];
        uint64_t length = size, whole_length = size, after_length = size;
        ASSERT_TRUE(emu_core->SaveStateToReusedBuffer(reused.data(), &length));
        ASSERT_TRUE(emu_core->SaveStateToBuffer(whole.data(), &whole_length));
        ASSERT_EQ(length, whole_length);
        // The trailer differs only in its time of saving.
        const auto body = static_cast<ptrdiff_t>(length - kStateTrailerSize);
        ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + body, reused.begin()));
        Frame();  // the speculative frame
        ASSERT_TRUE(emu_core->LoadStateFromReusedBuffer(reused.data(), length));
        ASSERT_TRUE(emu_core->SaveStateToBuffer(after.data(), &after_length));
        ASSERT_EQ(after_length, whole_length);
        ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + body, after.begin()));
    }
    emu_core->ForgetReusedStateBuffer();
}

TEST_F(RunAheadMachine, FastForwardDebuggerAndVgmStopIt) {
    Boot(4);
    config_emulator.RunAhead = 3;
    EXPECT_EQ(run_ahead_frames(), 3);
    config_emulator.RunAhead = 1;
    EXPECT_EQ(run_ahead_frames(), 1);

    config_emulator.ffwd = true;
    EXPECT_EQ(run_ahead_frames(), 0);
    const uint64_t extra = run_ahead_module().extra_frames;
    Frame();
    EXPECT_EQ(run_ahead_module().extra_frames, extra);
    config_emulator.ffwd = false;

    config_debug.Debug = true;
    EXPECT_EQ(run_ahead_frames(), 0);
    config_debug.Debug = false;

    ASSERT_TRUE(emu_start_vgm_recording(Path("fm.vgm").c_str()));
    EXPECT_EQ(run_ahead_frames(), 0);
    EXPECT_TRUE(emu_stop_vgm_recording());
    EXPECT_EQ(run_ahead_frames(), 1);  // and back on
    Frame();
    EXPECT_EQ(run_ahead_module().extra_frames, extra + 1);
}

}  // namespace
