#pragma once
// A host MIDI system for the tests: a fixed list of ports, and a record of
// every message the output sends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/midi_out.h"

using Bytes = std::vector<uint8_t>;

// A host with a fixed list of ports that records what it is sent.
struct FakeHost {
    std::mutex mutex;
    std::vector<std::string> ports;
    int opened = -1;
    bool refuse = false;
    std::vector<Bytes> sent;
    std::vector<uint64_t> sent_at;
    int silences = 0;
    // Listing the ports waits while `hold_list` is set (a slow host MIDI
    // system); the threads that listed them, in order.
    bool hold_list = false;
    std::condition_variable list_released;
    std::vector<std::thread::id> listed_on;
    void ReleaseList() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold_list = false;
        }
        list_released.notify_all();
    }
};

class FakeDevice : public MidiOutDevice {
public:
    explicit FakeDevice(FakeHost* host) : host_(host) {}
    bool ListPorts(std::vector<std::string>& names) override {
        std::unique_lock<std::mutex> lock(host_->mutex);
        host_->list_released.wait(lock, [this] { return !host_->hold_list; });
        host_->listed_on.push_back(std::this_thread::get_id());
        names = host_->ports;
        return true;
    }
    bool Open(int index) override {
        host_->opened = index;
        return true;
    }
    bool SendShort(const uint8_t* b, int n) override { return Record(b, n); }
    bool SendSysEx(const uint8_t* b, int n) override { return Record(b, n); }
    void Silence() override { ++host_->silences; }
    void Close() override { host_->opened = -1; }

private:
    bool Record(const uint8_t* b, int n) {
        std::lock_guard<std::mutex> lock(host_->mutex);
        if (host_->refuse) return false;
        host_->sent.emplace_back(b, b + n);
        host_->sent_at.push_back(MidiOut::NowNs());
        return true;
    }
    FakeHost* host_;
};

// Polls with a generous bound: the thread runs on a busy machine.
template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
