/*
 * Checks how MidiOut picks a port, times queued messages and survives a lost device, first on a
 * fake device and then on the real ALSA sequencer. A MidiRouter turns bytes into queued messages,
 * Enqueue takes them over with the start time of their frame, and a sending thread started by
 * Start passes them to the device. DeviceStep opens and closes the port from a time given by the
 * caller, so those tests need no real waiting. What the fake device receives lands in FakeHost,
 * which the sending thread shares under its mutex.
 */
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/midi_out.h"
#include "audio/midi_router.h"
#include "common/fake_midi_device.h"

namespace {

TEST(MidiOut, PortNamesAndMatching) {
    // Repeated names are numbered by their own count, not by list position: the third Foo is #3
    // although it is the fourth port.
    EXPECT_EQ(MidiOutDisplayNames({"Foo", "Foo", "Bar", "Foo"}),
              (std::vector<std::string>{"Foo", "Foo #2", "Bar", "Foo #3"}));
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Only a space followed by a number in parentheses is ignored, on either side. A #2 is part of
    // the name, because it tells two like ports apart.
    for (const Case c : {Case{"Bar (3)", "Bar", true}, Case{"Bar", "Bar (12)", true}, Case{"Bar(3)", "Bar", false},
                         Case{"Bar ()", "Bar", false}, Case{"Foo #2", "Foo", false}, Case{"Baz", "Bar", false}})
        EXPECT_EQ(MidiOutSameDevice(c.a, c.b), c.same) << c.a << " / " << c.b;

    // Declared before the MidiOut so that it is destroyed after it; the device keeps a pointer to
    // it.
    FakeHost host;
    host.ports = {"Foo", "Foo", "Bar"};
    MidiOut out(std::make_unique<FakeDevice>(&host));
    out.Start();
    out.DeviceStep("Foo #2", false, 1);
    EXPECT_TRUE(out.open());
    EXPECT_EQ(host.opened, 1);
    EXPECT_EQ(out.name(), "Foo #2");
    out.DeviceStep("Bar (3)", false, 2);  // another port: closed, then looked for once the check is due
    EXPECT_FALSE(out.open());
    out.DeviceStep("Bar (3)", false, 2 + MidiOut::kCheckInterval);
    EXPECT_TRUE(out.open());
    EXPECT_EQ(host.opened, 2);
}

TEST(MidiOut, FrameTiming) {
    FakeHost host;
    MidiOut out(std::make_unique<FakeDevice>(&host));
    const uint64_t now = 1000000000000ull;
    // 735 frames last 16,666,666 ns; without host audio the latency is 3 frames.
    EXPECT_EQ(out.FrameStart(735, now, 0), now + 33333332);
    EXPECT_EQ(out.next_frame_start, now + 33333332 + 16666666);
    // Small jitter moves a sixteenth of the way; 20 ms or more is taken whole.
    const uint64_t expected = out.next_frame_start;
    // This call comes 5 ms later than one frame after the first, so the start moves by 5,000,000 /
    // 16 = 312,500 ns.
    EXPECT_EQ(out.FrameStart(735, now + 16666666 + 5000000, 0), expected + 312500);
    const uint64_t expected2 = out.next_frame_start;
    // The time is chosen so that the new start would be 25 ms past the expected one, which is over
    // the 20 ms limit.
    EXPECT_EQ(out.FrameStart(735, expected2 - 33333332 + 25000000, 0), expected2 + 25000000);
}

TEST(MidiOut, DueTimesAndTheSendingThread) {
    FakeHost host;
    host.ports = {"Synth"};
    MidiOut out(std::make_unique<FakeDevice>(&host));
    out.Start();
    out.DeviceStep("Synth", true, 1);
    ASSERT_TRUE(out.open());
    auto router = std::make_unique<MidiRouter>();
    // The mode counts at the moment a message is completed, so one router can hold an untimed
    // message and a timed one.
    router->mode = kMidiQueueUntimed;
    for (uint8_t b : {0xB0, 0x07, 0x64}) router->Write(b, kMidiMpuUart);
    router->mode = kMidiQueueTimed;
    // 441 samples at 44100 Hz are 10 ms.
    router->sample_offset = 441;
    for (uint8_t b : {0x90, 0x3C, 0x40}) router->Write(b, kMidiMpuUart);
    const uint64_t start = MidiOut::NowNs() + 250000000;  // a quarter second ahead
    // Read before Enqueue, so that the wakeups spent waiting for the note are all counted. With
    // the note about 260 ms away, waits of at most 100 ms need at least two.
    const uint64_t wakeups = out.wakeups();
    out.Enqueue(*router, start);
    EXPECT_EQ(router->entry_count, 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(host.mutex);
        return host.sent.size() == 2;
    }));
    // The untimed controller went at once, the note 10 ms after the frame start.
    EXPECT_EQ(host.sent[0], (Bytes{0xB0, 0x07, 0x64}));
    EXPECT_EQ(host.sent[1], (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_LT(host.sent_at[0], start);
    EXPECT_GE(host.sent_at[1], start + 10000000);
    EXPECT_GE(out.wakeups() - wakeups, 2u);  // waits of at most 100 ms
}

TEST(MidiOut, OversizedSysExIsDroppedAndCounted) {
    FakeHost host;
    MidiOut out(std::make_unique<FakeDevice>(&host));
    auto router = std::make_unique<MidiRouter>();
    Bytes big(5000, 0x11);
    big[0] = 0xF0;
    big.back() = 0xF7;
    // Queued directly, since the router's byte parser drops a SysEx of this size itself. The drop
    // is counted within Enqueue, so the test needs neither Start nor an open port.
    ASSERT_TRUE(router->QueueMessage(big.data(), static_cast<uint32_t>(big.size()), kMidiUntimed));
    out.Enqueue(*router, 0);
    EXPECT_EQ(out.records_dropped(), 1u);
}

TEST(MidiOut, AVanishedOrRefusingDeviceIsDropped) {
    FakeHost host;
    host.ports = {"Synth"};
    MidiOut out(std::make_unique<FakeDevice>(&host));
    out.Start();
    out.DeviceStep("Synth", true, 1);
    ASSERT_TRUE(out.open());
    {
        // The sending thread is running and uses the same host.
        std::lock_guard<std::mutex> lock(host.mutex);
        host.ports.clear();
    }
    out.DeviceStep("Synth", false, 1 + MidiOut::kCheckInterval / 2);
    EXPECT_TRUE(out.open());  // not checked yet
    out.DeviceStep("Synth", false, 1 + MidiOut::kCheckInterval);
    EXPECT_FALSE(out.open());  // noticed at the next check, and closed

    host.ports = {"Synth"};
    out.DeviceStep("Synth", false, 1 + 2 * MidiOut::kCheckInterval);
    ASSERT_TRUE(out.open());
    // The port stays listed but sending fails. The sending thread only marks itself stopped; the
    // port is closed by the next DeviceStep, here one time unit after the last check and so
    // without waiting for the interval.
    host.refuse = true;
    auto router = std::make_unique<MidiRouter>();
    router->mode = kMidiQueueUntimed;
    for (uint8_t b : {0xC0, 0x01}) router->Write(b, kMidiMpuUart);
    out.Enqueue(*router, 0);
    ASSERT_TRUE(WaitFor([&] { return out.stopped(); }));
    out.DeviceStep("Synth", false, 2 + 2 * MidiOut::kCheckInterval);
    EXPECT_FALSE(out.open());
}

// The real sequencer: a client of the test's own with a writable port is
// listed, opened and receives note-on, note-off and SysEx byte for byte.
TEST(AlsaSequencer, PortReceivesWhatIsSent) {
    struct stat st;
    if (stat("/dev/snd/seq", &st) != 0) GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
    std::string error;
    std::unique_ptr<MidiOutDevice> device = CreateAlsaMidiDevice(&error);
    ASSERT_TRUE(device) << error;

    snd_seq_t* seq = nullptr;
    // Opened in blocking mode, so the read loop below waits for each event without polling.
    ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0), 0);
    snd_seq_set_client_name(seq, "Korvane test");
    const int port =
        snd_seq_create_simple_port(seq, "Korvane test input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    std::vector<std::string> names;
    ASSERT_TRUE(device->ListPorts(names));
    int index = -1;
    // Open takes an index into the list that ListPorts gave, so the test's port is looked up by
    // name first.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Korvane test input") index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(device->Open(index));
    const Bytes on{0x91, 0x3C, 0x40}, off{0x81, 0x3C, 0x00}, sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_TRUE(device->SendShort(on.data(), 3));
    ASSERT_TRUE(device->SendShort(off.data(), 3));
    ASSERT_TRUE(device->SendSysEx(sysex.data(), static_cast<int>(sysex.size())));
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_new(64, &decoder);
    // Turns running status off, so that each decoded message carries its status byte and can be
    // compared whole.
    snd_midi_event_no_status(decoder, 1);
    std::vector<Bytes> got;
    while (got.size() < 3) {
        snd_seq_event_t* ev = nullptr;
        if (snd_seq_event_input(seq, &ev) < 0 || !ev) break;
        // The notice that the device has connected arrives in the same queue and is not MIDI data.
        if (ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED) continue;
        uint8_t buffer[64];
        const long n = snd_midi_event_decode(decoder, buffer, sizeof buffer, ev);
        if (n > 0) got.emplace_back(buffer, buffer + n);
    }
    EXPECT_EQ(got, (std::vector<Bytes>{on, off, sysex}));
    snd_midi_event_free(decoder);
    device->Close();
    snd_seq_close(seq);
}

TEST(AlsaSequencer, MissingSequencerIsAnErrorNotACrash) {
    struct stat st;
    // The opposite condition to the test above, so a machine runs one of the two and skips the
    // other.
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::string error;
    EXPECT_FALSE(CreateAlsaMidiDevice(&error));
    EXPECT_NE(error.find("no ALSA sequencer"), std::string::npos);
}

}  // namespace
