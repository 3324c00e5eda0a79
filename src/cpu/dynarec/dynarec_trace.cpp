// The records of exit counts and the decisions weighed from them
// (dynarec_trace.h). The compiled code of a counting block adds to its
// record at its start and on the exits by its jumps' taken sides, through
// the record's address. Once weighed it is made again without them.
#include <algorithm>

#include "cpu/dynarec/dynarec.h"

JumpWay Dynarec::WayOf(uint32_t block_linear, uint32_t jump_linear) const {
    if (jump_ways_.empty()) return JumpWay::kUnweighed;
    const auto found = jump_ways_.find(block_linear);
    if (found == jump_ways_.end()) return JumpWay::kUnweighed;
    const JumpWays& w = found->second;
    for (uint32_t k = 0; k < w.count; ++k)
        if (w.jump_at[k] == jump_linear) return w.way[k];
    return w.count == JumpWays::kMost ? JumpWay::kStraight : JumpWay::kUnweighed;
}

ExitCountRecord* Dynarec::TakeExitRecord(uint32_t index, const DynarecBlock& b) {
    if (exit_records_.empty()) {
        // Room for all of them at once: the code holds their addresses.
        exit_records_.resize(kExitRecords);
        free_exit_records_.reserve(kExitRecords);
        for (uint32_t i = kExitRecords; i-- > 0;) free_exit_records_.push_back(uint16_t(i));
    }
    // (Made again after a first try that fell short: the same record.)
    uint16_t slot;
    if (blocks[index].exit_counts) {
        slot = uint16_t(blocks[index].exit_counts - 1u);
    } else {
        if (free_exit_records_.empty()) return nullptr;
        slot = free_exit_records_.back();
        free_exit_records_.pop_back();
    }
    ExitCountRecord& r = exit_records_[slot];
    r = ExitCountRecord{};
    r.used = true;
    exit_records_reach_ = std::max(exit_records_reach_, slot + 1u);
    r.block = index;
    r.linear = b.linear;
    blocks[index].exit_counts = uint16_t(slot + 1);
    return &r;
}

void Dynarec::ReleaseExitCounts(uint32_t index) {
    DynarecBlock& b = blocks[index];
    if (b.exit_counts) {
        ExitCountRecord& r = exit_records_[b.exit_counts - 1u];
        r.used = false;
        free_exit_records_.push_back(uint16_t(b.exit_counts - 1u));
        b.exit_counts = 0;
    }
    // Dropped for its bytes, its page or its coldness: what was decided for
    // it may no longer hold when it is made again.
    if (!weighing_ && !jump_ways_.empty()) jump_ways_.erase(b.linear);
}

void Dynarec::ClearExitCounts() {
    for (uint32_t i = 0; i < block_count; ++i) blocks[i].exit_counts = 0;
    free_exit_records_.clear();
    for (uint32_t i = uint32_t(exit_records_.size()); i-- > 0;) {
        exit_records_[i].used = false;
        free_exit_records_.push_back(uint16_t(i));
    }
    exit_records_reach_ = 0;
    jump_ways_.clear();
}

namespace {
// The times jump k of record r was reached: either way out of the last
// instruction, else the passes (a pass left early, at a fault or the
// run's end, counts as one that went on).
uint64_t JumpCount(const ExitCountRecord& r, uint32_t k) {
    return r.last[k] ? uint64_t(r.taken[k]) + r.went_on[k] : std::max(r.passes, r.taken[k]);
}
}  // namespace

void Dynarec::WeighExitCounts() {
    for (uint32_t i = 0; i < exit_records_reach_; ++i) {
        ExitCountRecord& r = exit_records_[i];
        if (!r.used) continue;
        const uint32_t index = r.block;
        if (index >= block_count || blocks[index].status != kCompiled) {
            // Its block was never made (its code refused): nothing counts in it.
            const uint16_t slot = uint16_t(&r - &exit_records_[0]);
            if (index < block_count && blocks[index].exit_counts == slot + 1u) blocks[index].exit_counts = 0;
            r.used = false;
            free_exit_records_.push_back(slot);
            continue;
        }
        uint64_t most = 0;
        for (uint32_t k = 0; k < r.jumps; ++k) most = std::max(most, JumpCount(r, k));
        // (A jump the block seldom reaches is not waited for long: the block
        // keeps a slower shape while it counts.)
        const bool stale = ++r.frames >= kStaleFrames;
        if (most < weigh_passes && !stale) continue;
        // A jump taken at least 7 times in 8 is followed; one taken fewer
        // than 3 times in 4 goes on as before (both decisions hold: the
        // block is made again without counts). Between the two, or with
        // few counts, the counts start again, a few times.
        JumpWays& w = jump_ways_[r.linear];
        bool decided = false;
        for (uint32_t k = 0; k < r.jumps; ++k) {
            const uint64_t taken = r.taken[k], all = JumpCount(r, k);
            const bool likely = all >= weigh_passes && taken * 8 >= all * 7;
            if (!likely && (taken * 4 >= all * 3 || all < weigh_passes) && r.rounds < kRecounts && !stale) continue;
            uint32_t at = 0;
            while (at < w.count && w.jump_at[at] != r.jump_at[k]) ++at;
            if (at == JumpWays::kMost) break;
            if (at == w.count) ++w.count;
            w.jump_at[at] = r.jump_at[k];
            w.way[at] = likely ? JumpWay::kFollow : JumpWay::kStraight;
            decided = true;
        }
        if (!decided) {
            if (w.count == 0) jump_ways_.erase(r.linear);
            r.passes = 0;
            for (uint32_t k = 0; k < ExitCountRecord::kJumps; ++k) r.taken[k] = r.went_on[k] = 0;
            r.frames = 0;
            ++r.rounds;
            continue;
        }
        ++exit_counts_weighed;
        weighing_ = true;
        DynarecBlock& b = blocks[index];
        b.run_count = 0;
        DropBlock(index);
        b.status = kCounting;
        weighing_ = false;
    }
    // (Weighing only frees records.)
    while (exit_records_reach_ > 0 && !exit_records_[exit_records_reach_ - 1].used) --exit_records_reach_;
}
