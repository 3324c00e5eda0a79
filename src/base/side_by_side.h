// Work shared among a few threads: each item taken by whichever thread is
// free next, the calling thread among them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Calls each(0) ... each(count - 1), every index once, on the calling thread
// and up to max_threads - 1 others (no more than the host has cores, nor
// than there are items); returns when all have run. `each` must touch only
// what its index names. A thread that cannot start leaves its share to the
// others.
template <typename Each>
void RunSideBySide(size_t count, unsigned max_threads, Each each) {
    std::atomic<size_t> next{0};
    auto work = [&next, count, &each] {
        for (size_t k; (k = next.fetch_add(1)) < count;) each(k);
    };
    std::vector<std::thread> helpers;
    if (count > 1 && max_threads > 1) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t wanted = std::min<size_t>({max_threads, cores, count}) - 1;
        for (size_t t = 0; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}
