/*
 * Exercises in-memory stream buffers, saved host-input state, the trace ring with its filters, and
 * the CPU profiler, each on objects built inside the test. Saving chains a HostInput through a
 * StateStream and a std::ostream onto a MemoryWriteBuf over a caller-owned block, and loading runs
 * the mirror chain over the same bytes. HostInput also feeds a TraceLogger through its trace
 * pointer. Time comes from plain integers the objects point to, so a test moves the clock by
 * assigning a variable, and most set-up pokes public fields before the call that reads them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "machine/cpu_profiler.h"
#include "devices/host_input.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

TEST(MemoryStreams, WriteBufRefusesWhatDoesNotFit) {
    char block[10];
    MemoryWriteBuf buf(block, sizeof(block));
    std::ostream out(&buf);
    out.write("0123456789", 10);
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.tellp(), 10);
    out.write("x", 1);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(buf.Written(), 10u);

    char small[13];
    MemoryWriteBuf buf2(small, sizeof(small));
    std::ostream out2(&buf2);
    out2.write("ABCDEFGH", 8);
    // The dashes go in after the first write, so even one byte copied by the refused second write
    // would show among them.
    std::memset(small + 8, '-', 5);
    out2.write("abcdefgh", 8);  // 5 bytes left: none written
    EXPECT_TRUE(out2.bad());
    EXPECT_EQ(std::string(small + 8, 5), "-----");
}

TEST(MemoryStreams, SeeksStayInsideTheBlock) {
    char block[16];
    MemoryWriteBuf w(block, sizeof(block));
    std::ostream out(&w);
    out.write("abc", 3);
    EXPECT_EQ(out.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::out), 16);  // capacity, not bytes written
    EXPECT_EQ(out.rdbuf()->pubseekoff(1, std::ios_base::end, std::ios_base::out), -1);
    EXPECT_EQ(out.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::in), -1);

    const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryReadBuf r(data, sizeof(data));
    std::istream in(&r);
    EXPECT_EQ(in.rdbuf()->pubseekoff(-1, std::ios_base::beg, std::ios_base::in), -1);
    EXPECT_EQ(in.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in), 8);
    // Position 6 leaves the values 7 and 8, so the read of four below delivers two and the last of
    // them is 8.
    EXPECT_EQ(in.rdbuf()->pubseekpos(6, std::ios_base::in), 6);
    char two[4] = {};
    in.read(two, 4);  // only two left: short read fails the stream
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.gcount(), 2);
    EXPECT_EQ(two[1], 8);
}

TEST(StateStream, RoundTripRestoresEveryField) {
    HostInput a;
    a.pending_dx = -5;
    a.pending_dy = 7;
    a.frame_dx = 100;
    a.previous_dy = -3;
    // Wider than 32 bits, so a time cut short while saving or loading would not compare equal.
    a.last_frame_time = 0x123456789ABCull;
    a.frame_length = 477273;
    a.mouse_buttons = 5;
    a.joystick_axes[3] = 0xBEEF;
    a.joystick_buttons[0] = 0xA;
    a.joystick_buttons[1] = 0x3;
    a.tool_axes[0] = 99;  // not saved
    char block[64];
    MemoryWriteBuf wb(block, sizeof(block));
    std::ostream out(&wb);
    StateStream s = StateStream::ForSave(&out);
    a.SerializeState(s);
    EXPECT_FALSE(s.Failed());
    // Pins the size of the saved layout: adding, dropping or resizing a saved field changes this
    // count.
    EXPECT_EQ(wb.Written(), 47u);

    HostInput b;
    // The reader is given just the bytes written, not the whole block, so a load that wants more
    // than the save produced runs out.
    MemoryReadBuf rb(block, wb.Written());
    std::istream in(&rb);
    StateStream l = StateStream::ForLoad(&in);
    b.SerializeState(l);
    EXPECT_FALSE(l.Failed());
    EXPECT_EQ(b.pending_dx, -5);
    EXPECT_EQ(b.pending_dy, 7);
    EXPECT_EQ(b.frame_dx, 100);
    EXPECT_EQ(b.previous_dy, -3);
    EXPECT_EQ(b.last_frame_time, 0x123456789ABCull);
    EXPECT_EQ(b.frame_length, 477273u);
    EXPECT_EQ(b.mouse_buttons, 5);
    EXPECT_EQ(b.joystick_axes[3], 0xBEEF);
    EXPECT_EQ(b.joystick_buttons[0], 0xA);
    EXPECT_EQ(b.joystick_buttons[1], 0x3);
    EXPECT_EQ(b.tool_axes[0], 0);

    // A truncated state fails the load.
    MemoryReadBuf shortbuf(block, 40);
    // 40 of the 47 bytes: the data ends inside the saved fields.
    std::istream in2(&shortbuf);
    StateStream l2 = StateStream::ForLoad(&in2);
    HostInput c;
    c.SerializeState(l2);
    EXPECT_TRUE(l2.Failed());
}

TEST(HostInput, FrameLengthAndJoystickSources) {
    HostInput h;
    h.BeginFrame(1000);
    EXPECT_EQ(h.frame_length, 0u);
    // Ten times 28636360 ticks since the last frame is beyond the limit, so the length is clamped.
    h.BeginFrame(1000 + 10ull * 28636360);
    EXPECT_EQ(h.frame_length, HostInput::kMaxFrameLength);
    // Time went back from the last frame's; an unsigned difference would wrap to a huge length, so
    // zero is expected.
    h.BeginFrame(500);  // after a state load
    EXPECT_EQ(h.frame_length, 0u);

    // Axes and buttons combine differently: the tool's axis replaces the gamepad's (11, not 22),
    // while buttons are merged, 0x1 | (0x12 & 0xF) = 0x3.
    h.tool_drives_axes = 1;
    h.tool_axes[0] = 11;
    h.gamepad_axes[0] = 22;
    h.gamepad_buttons[0] = 0x1;
    h.tool_buttons[0] = 0x12;  // high bits dropped
    h.UpdateJoystick();
    EXPECT_EQ(h.joystick_axes[0], 11);
    EXPECT_EQ(h.joystick_buttons[0], 0x3);
}

TEST(HostInput, ButtonChangeIsTraced) {
    TraceLogger t;
    std::vector<TraceRecord> ring(8);
    t.ring = ring.data();
    t.capacity = 8;
    t.requested_categories = 1u << 15;
    t.SetCapture(true);
    HostInput h;
    h.trace = &t;
    // Each stick takes four bits of the traced value, the second one the upper four: 2 and 1 give
    // 0x12, then 2 and 3 give 0x32. The two updates therefore leave two records, and the later one
    // holds 0x32 as new and 0x12 as old.
    h.gamepad_buttons[0] = 0x2;
    h.gamepad_buttons[1] = 0x1;
    h.UpdateJoystick();
    h.gamepad_buttons[1] = 0x3;
    h.UpdateJoystick();
    ASSERT_EQ(t.count, 2u);
    const TraceRecord& r = t.GetEntry(1);
    EXPECT_EQ(r.category, 15);
    uint16_t nv, ov;
    // Copied out with memcpy because the payload is raw bytes with no promise of alignment for a
    // wider type.
    std::memcpy(&nv, r.payload + 8, 2);
    std::memcpy(&ov, r.payload + 10, 2);
    EXPECT_EQ(nv, 0x32);
    EXPECT_EQ(ov, 0x12);
    EXPECT_EQ(r.payload[12], 1);
}

TEST(TraceLogger, RingWrapsAndCounts) {
    TraceLogger t;
    std::vector<TraceRecord> ring(4);
    t.ring = ring.data();
    t.capacity = 4;
    t.Push(kTraceMarkFrame, 1, 0);  // not capturing: nothing
    EXPECT_EQ(t.records_total, 0u);
    t.requested_categories = 1u << 22;
    t.SetCapture(true);
    EXPECT_EQ(t.active_categories, 0u);  // marks alone do not start capture
    t.requested_categories = (1u << 2) | (1u << 22);
    t.SetCapture(true);
    EXPECT_EQ(t.active_categories, (1u << 2) | (1u << 22));
    uint64_t now = 500;
    t.time_source = &now;
    // Six pushes into four slots: the count stops at 4, the write index is 6 mod 4 = 2, and the
    // oldest survivor, entry 0, is push 3. The totals still count the overwritten ones.
    for (uint64_t i = 1; i <= 6; ++i) t.Push(kTraceMarkFrame, i, 0);
    EXPECT_EQ(t.count, 4u);
    EXPECT_EQ(t.write_index, 2u);
    EXPECT_EQ(t.records_total, 6u);
    EXPECT_EQ(t.records_written, 6u);
    uint64_t v;
    std::memcpy(&v, t.GetEntry(0).payload, 8);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(t.GetEntry(0).flags & kTraceFlagNested, kTraceFlagNested);
    EXPECT_EQ(t.GetEntry(0).time, 500u);
    // An index at or past the count yields a record of category 0 instead of wrapping round to a
    // live one.
    EXPECT_EQ(t.GetEntry(4).category, 0);
    // Stopping leaves a closing mark as the newest entry, in a ring that was already full.
    t.SetCapture(false);
    EXPECT_EQ(t.GetEntry(3).kind, kTraceMarkDebugOff);
    EXPECT_EQ(t.active_categories, 0u);
}

TEST(TraceLogger, Filters) {
    TraceLogger t;
    // With 1 as the middle field the condition rejects the value it names and lets others through.
    t.interrupt_conditions[0] = {0x21, 1, 0x4C00};
    t.interrupt_condition_count = 1;
    EXPECT_TRUE(t.PassesInterruptFilter(0x21, 0x0012));
    EXPECT_FALSE(t.PassesInterruptFilter(0x21, 0x4C00));
    t.interrupt_conditions[0].value = 0x004C;
    EXPECT_TRUE(t.PassesInterruptFilter(0x21, 0x4C01));
    EXPECT_TRUE(t.PassesInterruptFilter(0x10, 0));  // no conditions on this vector
    // One bit per vector: 0x10 is byte 2, bit 0. Clearing it rejects the vector though no
    // condition mentions it.
    t.interrupt_vectors[0x10 >> 3] &= ~(1 << (0x10 & 7));
    EXPECT_FALSE(t.PassesInterruptFilter(0x10, 0));

    // The third field limits the range to one direction: port 0x62 passes with 0 as the second
    // argument and fails with 1.
    t.port_include[0] = {0x60, 0x64, 1};
    t.port_include_count = 1;
    EXPECT_TRUE(t.PassesPortFilter(0x62, 0));
    EXPECT_FALSE(t.PassesPortFilter(0x62, 1));
    EXPECT_FALSE(t.PassesPortFilter(0x65, 0));

    t.code_include[0] = {0x1000, 0x1FFF, 0};
    // Lies inside the included range, and exclusion wins: 0x1850 is in both and fails.
    t.code_exclude[0] = {0x1800, 0x18FF, 0};
    t.code_include_count = t.code_exclude_count = 1;
    EXPECT_TRUE(t.PassesAddressFilter(0x1000));
    EXPECT_FALSE(t.PassesAddressFilter(0x1850));
    EXPECT_FALSE(t.PassesAddressFilter(0x2000));
}

TEST(CpuProfiler, HashCollisionsKindsAndFullTable) {
    CpuProfiler p;
    // Find two addresses that hash to the same slot.
    auto slot = [](uint32_t k) { return (k * 0x9E3779B1u) >> 18; };
    // The lambda keeps the top 14 bits of the product. It must match the table's own hash, or the
    // pair would not collide and the checks below would pass without testing anything.
    uint32_t a = 0x1000, b = a + 1;
    while (slot(b) != slot(a)) ++b;
    uint16_t ea = p.FindOrAddFunction(a, 0, 1), eb = p.FindOrAddFunction(b, 0, 1);
    EXPECT_NE(ea, eb);
    EXPECT_EQ(p.FindOrAddFunction(a, 0, 1), ea);
    EXPECT_EQ(p.FindOrAddFunction(b, 0, 1), eb);
    uint16_t irq = p.FindOrAddFunction(0, 0x21, 2), fn = p.FindOrAddFunction(0x80000021, 0, 1);
    EXPECT_NE(irq, fn);
    // Interrupt entries are keyed by vector, so a different address still finds the same one.
    EXPECT_EQ(p.FindOrAddFunction(0x1234, 0x21, 2), irq);
    // The loop ends on the entry count, so each address has to be new. Once full, the table
    // refuses newcomers but still finds what it holds.
    for (uint32_t i = 0; p.entry_count < CpuProfiler::kMaxEntries; ++i) p.FindOrAddFunction(0x100000 + i * 16, 0, 1);
    EXPECT_EQ(p.FindOrAddFunction(0xFFFF0000, 0, 1), CpuProfiler::kNoEntry);
    EXPECT_EQ(p.FindOrAddFunction(b, 0, 1), eb);
}

TEST(CpuProfiler, ClockAndRunning) {
    CpuProfiler p;
    uint64_t now = 0;
    p.clock_source = &now;
    now = 28636360;
    EXPECT_EQ(p.CurrentTime(), 28636360u);
    p.clock_rate = 33000000;
    EXPECT_EQ(p.CurrentTime(), 33000000u);
    now = 0xFFFFFFFFFFFFull;  // no overflow for long runs
    // Whole and remaining parts are scaled apart, because multiplying this time by 33000000
    // directly needs about 73 bits.
    EXPECT_EQ(p.CurrentTime(), 33000000ull * (now / 28636360) + 33000000ull * (now % 28636360) / 28636360);
    p.clock_rate = 28636360;
    now = 1000;
    p.enabled = 1;
    p.requested = 1;
    // Starts charging from the present time, 1000, so the step to 1500 puts 500 on entry 0, no
    // function having been entered.
    p.UpdateRunning();
    EXPECT_EQ(p.running, 1);
    now = 1500;
    p.Accumulate();
    EXPECT_EQ(p.entries[0].self_time, 500u);
    now = 1200;  // backwards: nothing charged
    p.Accumulate();
    EXPECT_EQ(p.total_charged, 500u);
    // Set by hand to show that stopping also drops the nesting depth.
    p.depth = 3;
    p.requested = 0;
    p.UpdateRunning();
    EXPECT_EQ(p.running, 0);
    EXPECT_EQ(p.depth, 0);
}

}  // namespace
