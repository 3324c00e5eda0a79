#include "cpu/dynarec/dynarec_flags.h"

namespace {

constexpr uint32_t kAllFlags = 0x8D5;
constexpr uint32_t kCarry = 0x001;
constexpr uint32_t kFlagBits[6] = {0x001, 0x004, 0x010, 0x040, 0x080, 0x800};
constexpr uint32_t kSlots = 4;

// The flags condition cc (0-15, as in Jcc) reads: O, C, Z, C|Z, S, P, S^O, Z|(S^O).
constexpr uint32_t kConditionFlags[8] = {0x800, 0x001, 0x040, 0x041, 0x080, 0x004, 0x880, 0x8C0};

FlagUse Alu(unsigned alu, unsigned bytes) {
    // ADC and SBB read the carry; they compute what they write.
    if (alu == 2 || alu == 3) return {kCarry, kAllFlags, 0xFF, uint8_t(bytes)};
    return {0, kAllFlags, uint8_t(alu), uint8_t(bytes)};
}

}  // namespace

uint32_t ConditionFlags(int cc) { return kConditionFlags[(unsigned(cc) >> 1) & 7]; }

FlagUse FlagUseOf(FlagForm form, uint8_t op, uint8_t reg, unsigned operand_size) {
    const unsigned wide = (op & 1) ? operand_size : 1;
    switch (form) {
        case FlagForm::kRegister:
            if (op < 0x40 && (op & 7) <= 5) return Alu((op >> 3) & 7, wide);
            if (op >= 0x80 && op <= 0x83) return Alu(reg & 7, wide);
            // INC and DEC leave the carry alone.
            if (op >= 0x40 && op <= 0x4F)
                return {0, kAllFlags & ~kCarry, uint8_t(op < 0x48 ? 8 : 9), uint8_t(operand_size)};
            if ((op >= 0x88 && op <= 0x8B) || (op >= 0xB0 && op <= 0xBF)) return {0, 0, 0xFF, 0};
            break;
        case FlagForm::kMemory: {
            if (op >= 0x88 && op <= 0x8B) return {0, 0, 0xFF, 0};
            const bool group = op >= 0x80 && op <= 0x83;
            if (op >= 0x40 && !group) break;
            const unsigned alu = group ? (reg & 7u) : (op >> 3) & 7u;
            // Refused, an access leaves before the instruction has changed
            // anything; a write into the block's own bytes leaves after it,
            // owing its flags as the next instruction's exits do. So every
            // form may keep its operands for the exits as the register forms
            // do (not ADC and SBB, which compute what they write).
            if (alu == 2 || alu == 3) return {kCarry, kAllFlags, 0xFF, 0};
            return {0, kAllFlags, uint8_t(alu), uint8_t(wide)};
        }
        case FlagForm::kShortJcc:
            if (op >= 0x70 && op <= 0x7F) return {ConditionFlags(op & 15), 0, 0xFF, 0};
            break;
        case FlagForm::kInlineArith:
            // A rotate by a constant sets CF and OF, the other shifts by a
            // constant (1-31), the multiplies and DIV every status flag;
            // none reads any, and none leaves after it has changed anything.
            if (op >= 0xC0 && op <= 0xD1 && (reg & 7) <= 1) return {0, kCarry | 0x800, 0xFF, 0};
            return {0, kAllFlags, 0xFF, 0};
        case FlagForm::kStack:
            // PUSH and POP of a register or an immediate change no flag: a
            // refused access leaves before them and a push into the block's
            // own bytes after them, each owing what the instruction before
            // owed. (CALL and RET go on through routines of their own.)
            if ((op >= 0x50 && op <= 0x5F) || op == 0x68 || op == 0x6A) return {0, 0, 0xFF, 0};
            break;
        case FlagForm::kOther: break;
    }
    return {};
}

FlagUse ShiftFlagUse(unsigned reg, unsigned bytes, unsigned count) {
    reg &= 7;
    const uint32_t written = reg <= 1 ? kCarry | 0x800 : kAllFlags;
    return {0, written, uint8_t(HostEmitter::kShiftFlags + reg), uint8_t(bytes), uint8_t(count)};
}

uint32_t ShiftHostFlags(unsigned reg, unsigned bytes) {
    reg &= 7;
    if (bytes != 4 || reg == 2 || reg == 3) return 0;
    return reg <= 1 ? kCarry : kCarry | 0x0C4;
}

FlagUse MultiplyFlagUse(unsigned bytes, uint32_t multiplier) {
    return {0, kAllFlags, HostEmitter::kMultiplyFlags, uint8_t(bytes), 0, multiplier};
}

FlagUse MultiplyRegisterFlagUse(bool is_signed, unsigned bytes) {
    return {0, kAllFlags, uint8_t(HostEmitter::kMultiplyRegFlags + (is_signed ? 1 : 0)), uint8_t(bytes)};
}

FlagUse DivideFlagUse(bool is_signed, unsigned bytes) {
    return {0, kAllFlags, uint8_t(HostEmitter::kDivideFlags + (is_signed ? 1 : 0)), uint8_t(bytes)};
}

FlagUse BitScanFlagUse(bool forward, unsigned bytes) {
    return {0, kAllFlags, uint8_t(HostEmitter::kBitScanFlags + (forward ? 1 : 0)), uint8_t(bytes)};
}

FlagUse ShiftClFlagUse(unsigned reg, unsigned bytes) {
    reg &= 7;
    return {0, reg <= 1 ? kCarry | 0x800 : kAllFlags, uint8_t(HostEmitter::kShiftClFlags + reg), uint8_t(bytes)};
}

FlagUse ShiftDoubleFlagUse(bool left, unsigned bytes, unsigned count) {
    return {0, kAllFlags, uint8_t(HostEmitter::kShiftDoubleFlags + (left ? 1 : 0)), uint8_t(bytes), uint8_t(count)};
}

FlagUse ShiftDoubleClFlagUse(bool left, unsigned bytes) {
    return {0, kAllFlags, uint8_t(HostEmitter::kShiftDoubleClFlags + (left ? 1 : 0)), uint8_t(bytes)};
}

FlagUse BitTestFlagUse(unsigned bytes) { return {0, kCarry | 0x800, HostEmitter::kBitTestFlags, uint8_t(bytes)}; }

namespace {

// A position's items: one for each deferring writer still the last of some
// flag, with the mask of every flag it is the last writer of.
void OweLastWriters(const FlagUse* uses, const int64_t (&writer)[6], BlockFlagPlan& plan) {
    for (unsigned f = 0; f < 6; ++f) {
        if (writer[f] < 0) continue;
        const uint32_t w = uint32_t(writer[f]);
        uint32_t mask = 0;
        bool seen = false;
        for (unsigned g = 0; g < 6; ++g) {
            if (writer[g] == writer[f]) {
                mask |= kFlagBits[g];
                seen = seen || g < f;
            }
        }
        if (seen) continue;
        plan.items.push_back({uses[w].op, uses[w].bytes, uint32_t(plan.save_offset[w] & ~kSaveLeavesCarry), mask,
                              uses[w].count, uses[w].constant, 0, uses[w].b_constant});
    }
}

// The plan for the flags the way round a loop of the block's first
// loop_end instructions reads after its closing jump (end_read): the
// loop's writers whose flags stay pending across that jump take their
// slots from the last down when from_top, the others from the first up.
void PlanFor(const FlagUse* uses, uint32_t n, uint32_t slots_offset, BlockFlagPlan& plan, const uint8_t* host_branch,
             uint32_t at_end, uint32_t loop_end, uint32_t end_read, bool from_top) {
    plan.compute.assign(n, 1);
    plan.save_offset.assign(n, -1);
    plan.owed_until.assign(n, 0);
    plan.items.clear();
    plan.first.assign(n + 2, 0);
    plan.loop_slots = 0;
    plan.end_clears_mark = false;
    // Backward: the flags the path through the block reads after each
    // instruction (after the loop's closing jump, at loop_end - 1, what
    // end_read says as well as what the way on reads; at the block's end
    // what at_end says, everything where the run loop or the next block
    // takes over, the rest left to its last exit).
    std::vector<uint32_t> read_after(n);
    uint32_t normal = at_end;
    for (uint32_t i = n; i-- > 0;) {
        if (i + 1 == loop_end) normal |= end_read;
        read_after[i] = normal;
        // (A multiply's host flags are not the guest's, a shift's only
        // those ShiftHostFlags names.)
        const uint32_t back = host_branch ? host_branch[i] : 0;
        uint32_t host_gives = 0;
        if (back && i >= back) {
            const FlagUse& w = uses[i - back];
            if (w.op < HostEmitter::kShiftFlags)
                host_gives = w.written;
            else if (w.op < HostEmitter::kMultiplyFlags)
                host_gives = ShiftHostFlags(w.op - HostEmitter::kShiftFlags, w.bytes);
        }
        const bool from_host = host_gives && !(uses[i].read & ~host_gives);
        normal = (normal & ~uses[i].written) | (from_host ? 0 : uses[i].read);
    }
    // An ADC or SBB whose flags nothing on the path reads: where a later
    // instruction has written the last of them over, an exit can no longer
    // see them. (Not across the jump closing an inner loop: its way round
    // comes to the start's exits with them.)
    plan.unread_until.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const FlagUse& u = uses[i];
        if (u.op != 0xFF || !u.written || (u.written & read_after[i])) continue;
        uint32_t pending = u.written;
        const uint32_t last = i < loop_end ? loop_end - 1 : n - 1;
        for (uint32_t end = i + 1; end <= last; ++end) {
            pending &= ~uses[end].written;
            if (pending) continue;
            plan.unread_until[i] = end;
            break;
        }
    }
    // Forward: an instruction whose flags only an exit can see keeps its
    // operands in a slot while any of them is still pending; without a free
    // slot it computes them. A multiply sets CF and OF in line where they
    // are read (they cost little beside the others) and leaves the others,
    // its last step's, to the exits when only they can see those.
    std::vector<uint32_t> deferred(n, 0);
    int64_t slot_end[kSlots] = {-1, -1, -1, -1};
    for (uint32_t i = 0; i < n; ++i) {
        const FlagUse& u = uses[i];
        const bool multiply = u.op == HostEmitter::kMultiplyFlags || u.op == HostEmitter::kMultiplyRegFlags ||
                              u.op == HostEmitter::kMultiplyRegFlags + 1;
        // A bit scan always sets ZF in line and a bit test CF: each costs
        // less than keeping the operands for it, and they are what the
        // programs read.
        uint32_t in_line = multiply && (read_after[i] & (kCarry | 0x800)) ? kCarry | 0x800 : 0;
        if (u.op == HostEmitter::kBitScanFlags || u.op == HostEmitter::kBitScanFlags + 1) in_line = 0x040;
        if (u.op == HostEmitter::kBitTestFlags) in_line = kCarry;
        if (u.op == 0xFF || (u.written & ~in_line & read_after[i])) continue;
        const uint32_t left = u.written & ~in_line;
        uint32_t pending = left;
        uint32_t end = i + 1;
        for (; end < n && pending; ++end) {
            pending &= ~uses[end].written;
            if (!pending) break;
        }
        const bool top = from_top && i < loop_end && end >= loop_end;
        for (uint32_t k = 0; k < kSlots; ++k) {
            const uint32_t s = top ? kSlots - 1 - k : k;
            if (slot_end[s] > int64_t(i)) continue;
            slot_end[s] = end;
            plan.compute[i] = 0;
            plan.save_offset[i] = int32_t(slots_offset + 8 * s) | (multiply && !in_line ? kSaveLeavesCarry : 0);
            plan.owed_until[i] = end;
            deferred[i] = left;
            break;
        }
    }
    // Per position, the last writer of each flag when it deferred it.
    int64_t writer[6] = {-1, -1, -1, -1, -1, -1};
    for (uint32_t p = 0; p <= n; ++p) {
        plan.first[p] = uint32_t(plan.items.size());
        OweLastWriters(uses, writer, plan);
        if (p == n) break;
        for (unsigned f = 0; f < 6; ++f)
            if (uses[p].written & kFlagBits[f]) writer[f] = (deferred[p] & kFlagBits[f]) ? int64_t(p) : -1;
    }
    plan.first[n + 1] = uint32_t(plan.items.size());
}

// The flags still owed at the block's end carried round a jump back to its
// start: each exit there, until the loop's own instructions have written
// them again, recomputes them from the end's slots when the mark says the
// block came round (loop_mark: its offset in the run record). False, the
// plan untouched, where the loop cannot carry them: an instruction before
// they are all written again fills one of those slots (an exit of its own
// could come after its save), or a position would owe more than the
// emitter keeps.
bool CarryRound(const FlagUse* uses, uint32_t n, uint32_t loop_end, uint32_t loop_mark, BlockFlagPlan& plan) {
    const uint32_t end_first = plan.first[loop_end], end_last = plan.first[loop_end + 1];
    if (end_first == end_last) return false;
    uint64_t slots = 0;
    uint32_t owed = 0;
    for (uint32_t t = end_first; t < end_last; ++t) {
        slots |= uint64_t(1) << ((plan.items[t].offset >> 3) & 63);
        owed |= plan.items[t].mask;
    }
    // Positions 0 .. last owe some of them again.
    uint32_t written = 0, last = 0;
    for (; last < loop_end; ++last) {
        if (!(owed & ~written)) break;
        written |= uses[last].written;
    }
    if (owed & ~written) return false;
    // The instruction that writes the last of them again may fill one of
    // those slots (a loop whose only writer is the one the end owes, as
    // `movs ; cmp byte [esi],0 ; jne`): an ALU form or INC/DEC saves its
    // operands after its access, right before its operation, so its own
    // exits still find the end's operands there and every exit after it
    // owes only its own flags.
    for (uint32_t j = 0; j < last && j < n; ++j) {
        if (j + 1 == last && uses[j].op < HostEmitter::kShiftFlags) continue;
        if (plan.save_offset[j] >= 0 && (slots & (uint64_t(1) << ((uint32_t(plan.save_offset[j]) >> 3) & 63))))
            return false;
    }
    std::vector<HostEmitter::DeferredFlags> items;
    std::vector<uint32_t> first(n + 2, 0);
    written = 0;
    for (uint32_t p = 0; p <= n; ++p) {
        first[p] = uint32_t(items.size());
        for (uint32_t t = plan.first[p]; t < plan.first[p + 1]; ++t) items.push_back(plan.items[t]);
        if (p < last) {
            for (uint32_t t = end_first; t < end_last; ++t) {
                HostEmitter::DeferredFlags d = plan.items[t];
                d.mask &= ~written;
                if (!d.mask) continue;
                d.looped = loop_mark;
                items.push_back(d);
            }
            if (items.size() - first[p] > 4) return false;
            written |= uses[p].written;
        }
    }
    first[n + 1] = uint32_t(items.size());
    plan.items.swap(items);
    plan.first.swap(first);
    plan.loop_slots = slots;
    return true;
}

}  // namespace

void PlanBlockFlags(const FlagUse* uses, uint32_t n, uint32_t slots_offset, BlockFlagPlan& plan,
                    const uint8_t* host_branch, uint32_t loop_mark, uint32_t loop_end, bool end_back) {
    if (loop_end == 0 || loop_end > n) loop_end = n;
    if (loop_end < n) {
        // Taken, the jump closing an inner loop goes back to the start, where
        // the block takes the flags as they are: it reads them all.
        // (Even where it branches on the host's flags: its way back must
        // find them in EFLAGS, no exit at the start owing them.)
        std::vector<FlagUse> closed(uses, uses + n);
        closed[loop_end - 1].read = kAllFlags;
        std::vector<uint8_t> branch;
        if (host_branch) {
            branch.assign(host_branch, host_branch + n);
            branch[loop_end - 1] = 0;
        }
        PlanFor(closed.data(), n, slots_offset, plan, host_branch ? branch.data() : nullptr, kAllFlags, n, 0, false);
    } else {
        PlanFor(uses, n, slots_offset, plan, host_branch, kAllFlags, n, 0, false);
    }
    if (!loop_mark || n == 0) return;
    // A loop back to the block's start: the way round reads after its
    // closing jump only what the loop's first instructions read before they
    // write it (and what none of them writes); the rest is left to the
    // exits, the block's own last one or the way on after an inner loop
    // included, and carried round to the start's.
    uint32_t written = 0, read = 0;
    for (uint32_t i = 0; i < loop_end; ++i) {
        read |= uses[i].read & ~written;
        written |= uses[i].written;
    }
    const uint32_t end_read = (read | ~written) & kAllFlags;
    if (end_read == kAllFlags) return;
    // After an inner loop the block's end takes what the way on writes
    // as it goes (the flags its own instructions wrote), and leaves what
    // the loop last wrote to its last exit too, the loop's way out being
    // as rare as that exit. An end that jumps back to the start as well
    // takes every flag: its way back clears the mark, and the start's
    // exits then owe nothing.
    const bool inner = loop_end < n;
    uint32_t tail_written = 0;
    for (uint32_t i = loop_end; i < n; ++i) tail_written |= uses[i].written;
    BlockFlagPlan looped;
    PlanFor(uses, n, slots_offset, looped, host_branch,
            inner ? (end_back ? kAllFlags : tail_written & kAllFlags) : end_read, loop_end, end_read, true);
    if (CarryRound(uses, n, loop_end, loop_mark, looped)) {
        looped.end_clears_mark = inner && end_back;
        plan = std::move(looped);
    }
}

bool PlanTailCopyFlags(const FlagUse* uses, uint32_t n, uint32_t slots_offset, BlockFlagPlan& plan,
                       const uint8_t* host_branch, uint32_t loop_mark, uint32_t loop_end, uint32_t jump) {
    const uint32_t copied = n - loop_end;
    if (!loop_mark || loop_end > n || copied < 2 || copied > loop_end || loop_end - copied <= jump + 1) return false;
    const uint32_t join = loop_end - copied;
    // (Only forms whose save keeps every flag it writes: none that sets
    // some in line.)
    for (uint32_t k = join; k < loop_end; ++k)
        if (uses[k].op >= HostEmitter::kMultiplyFlags && uses[k].op != 0xFF) return false;
    BlockFlagPlan loop;
    PlanBlockFlags(uses, loop_end, slots_offset, loop, host_branch, loop_mark, 0);
    if (!loop.loop_slots) return false;
    // What the loop's end owes comes round to its start from either end;
    // from the copy's, only what the copy's writers saved again this pass
    // or what was saved before the jump (which ran): not what a skipped
    // instruction last wrote.
    uint32_t owed = 0;
    for (uint32_t t = loop.first[loop_end]; t < loop.first[loop_end + 1]; ++t) owed |= loop.items[t].mask;
    for (unsigned f = 0; f < 6; ++f) {
        if (!(owed & kFlagBits[f])) continue;
        uint32_t w = loop_end - 1;
        while (w > 0 && !(uses[w].written & kFlagBits[f])) --w;
        if (w > jump && w < join) return false;
    }
    BlockFlagPlan out;
    out.compute = loop.compute;
    out.save_offset = loop.save_offset;
    out.owed_until = loop.owed_until;
    out.compute.resize(n);
    out.save_offset.resize(n);
    out.owed_until.resize(n);
    for (uint32_t m = 0; m < copied; ++m) {
        out.compute[loop_end + m] = loop.compute[join + m];
        out.save_offset[loop_end + m] = loop.save_offset[join + m];
        out.owed_until[loop_end + m] = loop.owed_until[join + m] + copied;
    }
    out.items.assign(loop.items.begin(), loop.items.begin() + loop.first[loop_end]);
    out.first.assign(loop.first.begin(), loop.first.begin() + loop_end);
    out.first.resize(n + 2);
    // The copy is entered with every flag worked out: it owes only what
    // its own writers leave, as the loop's instructions it copies do.
    int64_t writer[6] = {-1, -1, -1, -1, -1, -1};
    for (uint32_t p = loop_end; p <= n; ++p) {
        out.first[p] = uint32_t(out.items.size());
        OweLastWriters(uses, writer, out);
        if (out.items.size() - out.first[p] > 4) return false;
        if (p == n) break;
        const bool kept = !out.compute[p] && out.save_offset[p] >= 0 && uses[p].op != 0xFF;
        for (unsigned f = 0; f < 6; ++f)
            if (uses[p].written & kFlagBits[f]) writer[f] = kept ? int64_t(p) : -1;
    }
    out.first[n + 1] = uint32_t(out.items.size());
    out.loop_slots = loop.loop_slots;
    out.after_loop = loop_end;
    out.after_loop_items.assign(loop.items.begin() + loop.first[loop_end],
                                loop.items.begin() + loop.first[loop_end + 1]);
    plan = std::move(out);
    return true;
}

void UnseenSaves(const BlockFlagPlan& plan, uint32_t from, uint32_t to, const RunMemberExits* exits, uint8_t* skip) {
    for (uint32_t k = from; k < to; ++k) {
        skip[k - from] = 0;
        if (plan.save_offset[k] < 0 || exits[k - from] != RunMemberExits::kNoneOwn) continue;
        // Owed at positions k + 1 .. owed_until: the exits of the members
        // k + 1 .. owed_until (those before each member read its position).
        const uint32_t until = plan.owed_until[k];
        if (until >= to) continue;
        bool seen = false;
        for (uint32_t j = k + 1; j <= until && !seen; ++j) seen = exits[j - from] == RunMemberExits::kSome;
        skip[k - from] = uint8_t(!seen);
    }
}

void UnseenComputes(const BlockFlagPlan& plan, uint32_t from, uint32_t to, const RunMemberExits* exits, uint8_t* skip) {
    for (uint32_t k = from; k < to; ++k) {
        skip[k - from] = 0;
        if (k >= plan.unread_until.size() || !plan.compute[k] || plan.save_offset[k] >= 0) continue;
        // Seen at positions k + 1 .. until: the exits of those members
        // (each reads the position before it), the last one's included.
        const uint32_t until = plan.unread_until[k];
        if (until <= k || until >= to) continue;
        bool seen = false;
        for (uint32_t j = k + 1; j <= until && !seen; ++j) seen = exits[j - from] == RunMemberExits::kSome;
        skip[k - from] = uint8_t(!seen);
    }
}

int32_t UnseenSave(HostEmitter& h, const BlockFlagPlan& plan, uint32_t k, bool skip, uint64_t& unseen) {
    if (!skip) {
        h.NoSaveLeftOut();
        return plan.save_offset[k] < 0 ? -1 : plan.save_offset[k] & ~kSaveLeavesCarry;
    }
    h.SkipFlagSave(uint32_t(plan.save_offset[k]));
    ++unseen;
    return -1;
}

int32_t UnseenOwnSave(HostEmitter& h, const BlockFlagPlan& plan, uint32_t k, bool skip, uint64_t& unseen) {
    if (!skip || plan.save_offset[k] < 0) return plan.save_offset[k];
    h.SkipFlagSave(uint32_t(plan.save_offset[k] & ~kSaveLeavesCarry));
    h.NoSaveLeftOut();  // (the shift's own code marks nothing)
    ++unseen;
    return plan.save_offset[k] | kSaveUnseen;
}

void SetExitFlagsAfter(HostEmitter& h, const BlockFlagPlan& plan, uint32_t p) {
    if (plan.after_loop && p == plan.after_loop) {
        h.SetExitFlags(plan.after_loop_items.data(), unsigned(plan.after_loop_items.size()));
        return;
    }
    SetExitFlagsAt(h, plan, p);
}

void SetExitFlagsAt(HostEmitter& h, const BlockFlagPlan& plan, uint32_t p) {
    if (p + 1 >= plan.first.size()) {
        h.SetExitFlags(nullptr, 0);
        return;
    }
    h.SetExitFlags(plan.items.data() + plan.first[p], plan.first[p + 1] - plan.first[p]);
}
