/*
 * Sends queued MIDI messages to a host port at their due times on a thread of its own. FrameStart
 * places a frame on the steady clock, Enqueue copies the router's messages into a ring of records,
 * and ThreadBody takes them out in order and sends them. DeviceStep opens, watches and closes the
 * port. queue_mutex_ guards the ring and the port list, device_mutex_ the device calls; no
 * function holds both at once, so a slow device does not block queueing.
 */
#include "audio/midi_out.h"

#include <chrono>
#include <cstring>

#include "audio/midi_router.h"
#include "base/log.h"

// Counts equal names up to and including this one: "A", "B", "A" become "A", "B", "A #2".
std::vector<std::string> MidiOutDisplayNames(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    for (size_t i = 0; i < raw.size(); ++i) {
        int seen = 1;
        for (size_t j = 0; j < i; ++j)
            if (raw[j] == raw[i]) ++seen;
        out.push_back(seen == 1 ? raw[i] : raw[i] + " #" + std::to_string(seen));
    }
    return out;
}

// Needs a space, an opening bracket and at least one digit: "Synth (12)" gives 5, while "Synth ()"
// keeps its full length of 8.
size_t MidiOutStripSuffix(const std::string& name) {
    size_t n = name.size();
    if (n < 4 || name[n - 1] != ')') return n;
    size_t i = n - 1;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == n - 1 || i < 2 || name[i - 1] != '(' || name[i - 2] != ' ') return n;
    return i - 2;
}

// Equal up to the bracketed number, so "Synth (20)" and "Synth (24)" match, but "Synth" and "Synth
// #2" do not.
bool MidiOutSameDevice(const std::string& a, const std::string& b) {
    const size_t la = MidiOutStripSuffix(a), lb = MidiOutStripSuffix(b);
    return la == lb && a.compare(0, la, b, 0, lb) == 0;
}

uint64_t MidiOut::NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

MidiOut::MidiOut(std::unique_ptr<MidiOutDevice> device) : device_(std::move(device)) {}

MidiOut::~MidiOut() { Shutdown(); }

bool MidiOut::Start() {
    if (thread_.joinable()) return true;
    stop_ = false;
    thread_ = std::thread([this] { ThreadBody(); });
    return true;
}

void MidiOut::Shutdown() {
    // The order matters: queued messages get their chance first, then the thread is stopped and
    // joined, and then the device is silenced and closed with no sender left.
    if (open_) WaitIdle();
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (open_ && device_) {
        device_->Silence();
        device_->Close();
    }
    open_ = false;
}

// Throws away what is queued. A message the thread has already taken is either sent before Silence
// or dropped, because the thread checks open_ under the device lock.
void MidiOut::CloseDevice() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        head_ = count_ = 0;
        read_offset_ = used_ = 0;
    }
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (open_ && device_) {
        device_->Silence();
        device_->Close();
    }
    open_ = false;
    name_.clear();
}

// Gives up after 500 sleeps of 1 ms, so messages due far ahead cannot hold the caller for long. An
// empty queue means the last record was taken, not that its send has returned.
void MidiOut::WaitIdle() {
    if (!thread_.joinable()) return;
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (count_ == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MidiOut::DeviceStep(const std::string& wanted, bool force, uint64_t now_ns) {
    if (!device_) return;
    const bool due = force || last_check_ == 0 || now_ns - last_check_ >= kCheckInterval;
    if (due) last_check_ = now_ns;
    if (open_ && due && !stopped()) {
        // A port that left the host's list has gone with its device.
        std::vector<std::string> raw;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(device_mutex_);
            if (device_->ListPorts(raw))
                for (const std::string& n : MidiOutDisplayNames(raw)) found = found || n == name_;
        }
        // Also reached when the ports cannot be listed at all.
        if (!found) stopped_ = 1;
    }
    if (open_) {
        if (!stopped() && MidiOutSameDevice(wanted, name_)) return;
        if (stopped()) {
            Log::Print("MIDI Out: %s stopped taking messages", name_.c_str());
        } else {
            // The old port still works here, so its queued messages get time to go out before the
            // switch.
            WaitIdle();
        }
        CloseDevice();
    }
    // A stopped port is closed on any call, but looking for a port waits for the next due check.
    if (wanted.empty() || !due || !thread_.joinable()) return;
    std::vector<std::string> raw;
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (!device_->ListPorts(raw)) return;
    const std::vector<std::string> names = MidiOutDisplayNames(raw);
    int index = -1;
    // An exact name wins; the second pass accepts the same device under another number, so "Synth
    // (24)" is opened when "Synth (20)" is wanted and absent.
    for (size_t i = 0; i < names.size() && index < 0; ++i)
        if (names[i] == wanted) index = static_cast<int>(i);
    for (size_t i = 0; i < names.size() && index < 0; ++i)
        if (MidiOutSameDevice(names[i], wanted)) index = static_cast<int>(i);
    stopped_ = 0;
    // The old timeline does not carry over to a new port; FrameStart takes its next estimate
    // unsmoothed.
    next_frame_start = 0;
    if (index < 0 || !device_->Open(index)) return;
    open_ = true;
    name_ = names[static_cast<size_t>(index)];
    Log::Print("MIDI Out: %s", name_.c_str());
}

uint64_t MidiOut::FrameStart(int frames, uint64_t now, uint64_t latency) {
    const uint64_t d = static_cast<uint64_t>(frames < 0 ? 0 : frames) * 1000000000ull / 44100;
    // For 735 frames d is 16666666 ns. Without a latency l is three times that, so the frame
    // starts 33333332 ns from now: the queued audio less this frame's own length.
    const uint64_t l = latency ? latency : 3 * d;
    int64_t g = static_cast<int64_t>(d < l ? now + l - d : now);
    const int64_t expected = static_cast<int64_t>(next_frame_start);
    if (expected != 0) {
        const int64_t diff = g - expected;
        // Differences under 20 ms are smoothed by a sixteenth, so 1.6 ms of jitter moves the start
        // by 0.1 ms. A larger one is taken as a real jump.
        if (diff > -20000000 && diff < 20000000) g = expected + diff / 16;
    }
    next_frame_start = static_cast<uint64_t>(g) + d;
    return static_cast<uint64_t>(g);
}

void MidiOut::Enqueue(MidiRouter& router, uint64_t frame_start) {
    if (router.entry_count == 0) return;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        for (int i = 0; i < router.entry_count; ++i) {
            const MidiQueueEntry& e = router.entries[i];
            // A SysEx that the device could only get cut would leave it
            // waiting for the rest: it is dropped whole.
            if (count_ >= kMaxRecords || used_ + e.length > kRingSize ||
                (e.length > kMaxSysEx && router.data[e.offset] == 0xF0)) {
                // The loop goes on, as a shorter message after this one may still fit.
                ++dropped_;
                continue;
            }
            Record& r = records_[static_cast<size_t>((head_ + count_) % kMaxRecords)];
            // A due time of 0 lies in the past and means at once. Sample 441 is due 10000000 ns
            // after the frame start.
            r.due = (e.sample_offset != kMidiUntimed && frame_start != 0)
                        ? frame_start + static_cast<uint64_t>(e.sample_offset) * 1000000000ull / 44100
                        : 0;
            // A message may wrap: 3 bytes at 262143 fill 262143, 0 and 1, and ThreadBody reads
            // them back the same way.
            r.offset = (read_offset_ + used_) % kRingSize;
            r.length = e.length;
            for (uint32_t k = 0; k < e.length; ++k) ring_[(r.offset + k) % kRingSize] = router.data[e.offset + k];
            used_ += e.length;
            ++count_;
        }
    }
    wake_.notify_all();
    router.EmptyQueue();
}

// Called with device_mutex_ held, and never with length 0, as the first byte picks the path.
bool MidiOut::Send(const uint8_t* bytes, uint32_t length) {
    if (bytes[0] == 0xF0) return device_->SendSysEx(bytes, static_cast<int>(length));
    return device_->SendShort(bytes, static_cast<int>(length));
}

std::vector<std::string> MidiOut::ListPortNames() {
    std::vector<std::string> raw;
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (!device_ || !device_->ListPorts(raw)) return {};
    return MidiOutDisplayNames(raw);
}

void MidiOut::AskPortList() {
    if (!thread_.joinable()) {
        std::vector<std::string> names = ListPortNames();
        std::lock_guard<std::mutex> lock(queue_mutex_);
        list_ = std::move(names);
        list_asked_ = false;
        list_ready_ = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // An older list is dropped here, so TakePortList cannot return it as the answer to this
        // request.
        list_.clear();
        list_ready_ = false;
        list_asked_ = true;
    }
    wake_.notify_all();
}

bool MidiOut::TakePortList(std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!list_ready_) return false;
    names = std::move(list_);
    list_.clear();
    list_ready_ = false;
    return true;
}

void MidiOut::ThreadBody() {
    uint8_t message[kMaxSysEx];
    for (;;) {
        uint32_t length = 0;
        bool list_now = false;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            // Checked before everything else, so records still queued at a stop are not sent.
            if (stop_) return;
            if (list_asked_) {
                list_asked_ = false;
                list_now = true;
            } else {
                if (count_ == 0) {
                    // Each wait ends with a fresh pass from the top, so an early wake-up does no
                    // harm.
                    wake_.wait_for(lock, std::chrono::milliseconds(100));
                    ++wakeups_;
                    continue;
                }
                const Record r = records_[static_cast<size_t>(head_)];
                const uint64_t now = NowNs();
                if (r.due > now) {
                    // Rounded up, so 1.2 ms waits 2 ms instead of waking early and looping until
                    // the time comes.
                    const uint64_t ms = (r.due - now + 999999) / 1000000;
                    wake_.wait_for(lock, std::chrono::milliseconds(ms < 100 ? ms : 100));
                    ++wakeups_;
                    continue;
                }
                length = r.length < kMaxSysEx ? r.length : kMaxSysEx;
                // Copied out under the lock, so the ring space is free for Enqueue while the
                // device is busy.
                for (uint32_t k = 0; k < length; ++k) message[k] = ring_[(r.offset + k) % kRingSize];
                head_ = (head_ + 1) % kMaxRecords;
                --count_;
                read_offset_ = (read_offset_ + r.length) % kRingSize;
                used_ -= r.length;
            }
        }
        if (list_now) {
            // Listed outside the queue's lock: the main thread goes on queueing.
            std::vector<std::string> names = ListPortNames();
            std::lock_guard<std::mutex> lock(queue_mutex_);
            // A newer ask while this one ran gets a list of its own.
            if (!list_asked_) {
                list_ = std::move(names);
                list_ready_ = true;
            }
            continue;
        }
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(device_mutex_);
            // With no open port the message is simply used up, which keeps the ring from filling.
            if (open_ && length) failed = !Send(message, length);
        }
        // Only flagged here; the next DeviceStep logs it and closes the port.
        if (failed) stopped_ = 1;
    }
}
