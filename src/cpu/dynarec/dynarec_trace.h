// Which way the conditional jumps inside blocks go, as the blocks run.
//
// A short conditional jump forward inside a block leaves the block when
// taken and goes on in it when not. A loop whose jump is taken on most
// passes (a test that skips rare work: `test esi,255 ; jnz next`) then
// leaves its block on every pass and enters the next one through its
// chained entry. Pentium and 486 blocks with such jumps count how often each
// jump was taken (on the exit it leaves by) and the passes they start (at
// their start); the run loop weighs the counts once a frame
// (Dynarec::WeighExitCounts). (A jump out of a loop the block runs in place
// is not counted in the 486 loops: followed, it would leave the block on
// each pass that stays in the loop.)
// A jump taken on most passes is then followed: the block is made again
// with the instructions at its target after it, in line, and leaves by
// its other side. Either way the block is made again without counts, and
// the decision holds for that block's start until the block is dropped
// for another reason (its bytes changed, a page's back-off, a sweep of
// cold blocks), when the counts start afresh.
#pragma once

#include <cstdint>

struct ExitCountRecord {
    static constexpr unsigned kJumps = 4;
    // Passes started at the block's first instruction (entered, or back
    // from its end).
    uint32_t passes = 0;
    // Per jump (by its order in the block): the times it was taken (and
    // left the block), and for the block's last instruction the times it
    // was not (its other exit); a jump before the last was not taken on
    // about the passes less those.
    uint32_t taken[kJumps] = {};
    uint32_t went_on[kJumps] = {};
    bool last[kJumps] = {};
    // Per jump: its EIP.
    uint32_t jump_at[kJumps] = {};
    uint32_t jumps = 0;
    uint32_t block = 0;   // the block's index
    uint32_t linear = 0;  // the block's start
    uint32_t rounds = 0;  // times the counts started again, none decided
    uint32_t frames = 0;  // weighings since the counts started
    bool used = false;
};

// What the counts decided for one jump of a block: go on at its target,
// or at the instruction after it as before.
enum class JumpWay : uint8_t { kUnweighed = 0, kFollow = 1, kStraight = 2 };
// A block's decided jumps. (A block with more than kMost jumps weighed
// takes the others to go on as before, without counting them.)
struct JumpWays {
    static constexpr unsigned kMost = 16;
    uint32_t jump_at[kMost] = {};
    JumpWay way[kMost] = {};
    uint32_t count = 0;
};
