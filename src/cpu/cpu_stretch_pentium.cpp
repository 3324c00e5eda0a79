// The Pentium loop's stretch: runs of cached instructions charged by the
// pairing facts beside their entries, with the run's state in locals.
#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/cpu_stretch.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/dynarec/dynarec.h"
#include "bus/memory_bus.h"

namespace {

// A fresh mark for the entries a Pentium stretch checks. When the counter
// wraps, every entry's old mark and links are cleared so that none looks
// current by chance.
inline uint32_t NextPentiumStretchStamp(Cpu& cpu) {
    if (++cpu.pentium_stretch_stamp == 0) {
        for (PentiumStretchFacts& f : cpu.run_state->decode_cache_pentium) {
            f.stamp = 0;
            f.link_stamp[0] = f.link_stamp[1] = 0;
        }
        cpu.pentium_stretch_stamp = 1;
    }
    return cpu.pentium_stretch_stamp;
}

// The checks of the entry for the instruction at EIP at (linear address
// linear) that the Pentium loop makes: its key with the Pentium facts and
// its bytes against the fetch window. A short jump whose target lies past
// the CS limit is left to the ordinary path, which raises the fault. Marks
// the facts checked, with the EIPs that may follow the instruction.
inline __attribute__((always_inline)) bool CheckPentiumStretchEntry(const Cpu& cpu, DecodeCacheEntry& e,
                                                                    PentiumStretchFacts& m, uint32_t at,
                                                                    uint32_t linear, uint64_t size_key,
                                                                    uint32_t stamp) {
    const uint32_t off = at - cpu.fetch.start;
    uint64_t bytes;
    if (e.key != (size_key | linear | kDecodeKeyPentium) ||
        !WindowBytes(cpu.fetch.base, cpu.fetch.length, off, e.length, &bytes) || ((bytes ^ e.bytes) & e.byte_mask))
        return false;
    const uint32_t next = at + e.length;
    uint32_t jump_to = next;
    if (e.stretch_form >= kStretchFormJcc && e.stretch_form <= kStretchFormJmp) {
        jump_to = (next + e.displacement) & e.address_mask;
        if (jump_to > cpu.seg[SEG_CS].limit) return false;
    }
    // (The remembered charge is of the same instruction: every fill of the
    // slot by the Pentium loop starts the facts afresh. It keeps the form
    // its key was made for.)
    if (m.form != e.stretch_form) m.key = PentiumStretchFacts::kNoKey;
    m.form = e.stretch_form;
    m.rm = e.rm & 7;
    m.reg = e.reg & 7;
    m.next_at[0] = next;
    m.next_at[1] = jump_to;
    m.stamp = stamp;
    return true;
}

// Whether the stretch runs an instruction of this form in line (the
// register ALU forms, INC/DEC of a register and the short jumps).
constexpr bool PentiumFormInLine(uint8_t form) { return form >= kStretchFormAlu16 && form <= kStretchFormJmp; }

// A two-operand operation from the ModRM register to the ModRM register
// operand, with the registers the stretch's facts hold (the handler of that
// form, CachedAluRegisters). Returns the new EFLAGS.
template <unsigned Op, unsigned Bytes>
inline __attribute__((always_inline)) uint32_t PentiumAluRegisters(uint32_t* regs, const PentiumStretchFacts& m,
                                                                   uint32_t flags) {
    using namespace interp;
    constexpr uint32_t kMask = Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t& d = regs[m.rm];
    const AluOut o = HostAluOp<Op, Bytes>(d & kMask, regs[m.reg] & kMask, flags & kFlagCf);
    if (Op != kCmp) d = (d & ~kMask) | (o.result & kMask);
    return MergeStatus(flags, o.flags);
}

// INC or DEC of a register, which keep CF (the handler of that form,
// CachedIncDecRegister). Returns the new EFLAGS.
template <bool Inc, unsigned Bytes>
inline __attribute__((always_inline)) uint32_t PentiumIncDecRegister(uint32_t* regs, const PentiumStretchFacts& m,
                                                                     uint32_t flags) {
    using namespace interp;
    constexpr uint32_t kMask = Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    constexpr uint32_t keep = kStatusFlags & ~kFlagCf;
    uint32_t& d = regs[m.reg];
    const AluOut o = HostAluOp < Inc ? kAdd : kSub, Bytes > (d & kMask, 1, 0);
    d = (d & ~kMask) | (o.result & kMask);
    return (flags & ~keep) | (o.flags & keep);
}

// The pairing, interlock and misprediction charge of entry e after the
// pairing record and interlock mask in state (PairState), by the rules of
// PentiumCachedCycles, remembered in m for both ways a branch may go. The
// key of facts the stretch's common path does not take (special facts, or
// a form not run in line) carries kGeneralKey, so that path's one compare
// sends them to the general one.
__attribute__((noinline)) void PairPentiumStretchEntry(const DecodeCacheEntry& e, PentiumStretchFacts& m,
                                                       uint32_t state) {
    const uint32_t interlock = state >> 24;
    uint32_t v;
    const uint32_t h =
        PentiumPairWith(state & 0xFFFFFF, e.pairing_value, e.written_pair, e.pentium_cycles, e.used_mask, &v);
    const uint32_t charge = e.prefix_cycles + v + ((interlock & e.pair_address_mask) ? 1 : 0);
    // Statically predicted taken when backward (pentium_branch 2).
    const uint32_t mispredict = (h & 0x40) ? 4 : 3;
    m.step[0] = uint16_t(charge + (e.pentium_branch == 2 ? mispredict : 0));
    m.step[1] = uint16_t(charge + (e.pentium_branch == 1 ? mispredict : 0));
    m.out = PentiumStretchFacts::PairState(h & ~0x40u, uint8_t(e.written_mask | ((h & 0x40) ? interlock : 0)));
    m.key = state | ((m.special || !PentiumFormInLine(m.form)) ? PentiumStretchFacts::kGeneralKey : 0);
}

}  // namespace

// The sixteen conditional short jumps: the condition, then the path they share.
#define PENTIUM_STRETCH_JCC(cc)                       \
    jcc##cc : way = interp::EvalCondition(cc, flags); \
    goto branched

// The Pentium loop's cached instructions, charged as PentiumCachedCycles
// charges them, with the run's state in locals: EIP, EFLAGS, cycles and
// count, the pairing record and interlock mask (together, PairState) and
// the memory-wait fraction. Each entry keeps its last pairing charge keyed
// on the state before it, so the common path neither pairs nor reads the
// entry's register masks. It returns at the first instruction it does not
// take, which the loop's general path then runs.
//
// An entry's key and bytes are checked once per stretch (its stamp records
// it) and again only after an instruction that writes where they lie. Each
// checked instruction links to the one that followed it each way (in
// sequence, or where it jumped), so a loop goes from one to the next
// without hashing its address or looking at the tags; a link counts only
// under the mark it was made with. A taken short jump leaves the component
// count of its target in the processor, as its handler does; the count
// depends on the code alone, so it is worked out only for the last jump
// before a write or the stretch's end.
//
// The common path (instructions run in line whose charge is remembered for
// the state before them, reached by links) calls nothing and reads only
// the facts beside the entries, so the run's state stays in host registers
// there; everything else goes through the general path and comes back.
//
// Entered with the pairing record below bit 24 and the fraction below one
// cycle; both stay so.
__attribute__((noinline)) void RunPentiumStretch(Cpu& cpu, const CpuTiming& t, FetchStretch& s, uint64_t start,
                                                 uint32_t target, uint64_t size_key) {
    // The common path's forms, by DecodeStretchForm (a key without
    // kGeneralKey is only made for these).
    static_assert(kStretchFormAlu16 == 1 && kStretchFormAlu32 == 9 && kStretchFormIncDec16 == 17 &&
                  kStretchFormIncDec32 == 19 && kStretchFormJcc == 21 && kStretchFormJmp == 37);
    static const void* const kForm[] = {
        &&general,  // (kStretchFormCall)
        &&add16,   &&or16,  &&adc16, &&sbb16, &&and16, &&sub16, &&xor16, &&cmp16, &&add32, &&or32,
        &&adc32,   &&sbb32, &&and32, &&sub32, &&xor32, &&cmp32, &&inc16, &&dec16, &&inc32, &&dec32,
        &&jcc0,    &&jcc1,  &&jcc2,  &&jcc3,  &&jcc4,  &&jcc5,  &&jcc6,  &&jcc7,  &&jcc8,  &&jcc9,
        &&jcc10,   &&jcc11, &&jcc12, &&jcc13, &&jcc14, &&jcc15, &&jmp,
        &&general,  // (kStretchFormTransfer)
        &&general,  // (kStretchFormOpensShadow)
    };
    static_assert(kStretchFormTransfer == 38 && kStretchFormOpensShadow == 39);
    const uint32_t* const tags = cpu.run_state->decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.run_state->decode_cache.data();
    PentiumStretchFacts* const facts = cpu.run_state->decode_cache_pentium.data();
    uint32_t* const regs = cpu.regs;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    const uint32_t memory_wait = t.pentium_memory_wait;
    const uint64_t limit = target > start ? target - start : 0;
    const uint8_t* const window = cpu.fetch.base;
    const uint8_t* const window_end = window + cpu.fetch.length;
    uint32_t stamp = NextPentiumStretchStamp(cpu);
    uint32_t at = s.at;
    uint32_t flags = s.flags;
    // The cycles left before the target (the run's cycles are limit - left).
    int64_t left = int64_t(limit - s.cycles);
    uint32_t count = s.count;
    // (Wide, as the key it is compared with.)
    uint64_t state = PentiumStretchFacts::PairState(cpu.pairing_state, cpu.interlock_mask);
    uint32_t fraction = cpu.pentium_cycle_fraction;
    // The last taken jump whose target's component count is still owed.
    PentiumStretchFacts* jumped = nullptr;
    // The charge of the last instruction run, when the stretch ends (the
    // cycles before it are where slice_cycles is left).
    uint64_t step = 0;
    // Which way the last instruction went: 1 when a conditional short jump
    // or the short JMP jumped (they count apart; any other form costs the
    // same either way).
    uint32_t way = 0;
    // The entry beside facts f.
    const auto entry_of = [&](const PentiumStretchFacts* f) -> DecodeCacheEntry& { return cache[f - facts]; };
    // The checked facts of the instruction at EIP eip, or null where the
    // stretch ends.
    const auto find = [&](uint32_t eip) __attribute__((always_inline))->PentiumStretchFacts* {
        const uint32_t linear = cs_base + eip;
        const uint32_t slot = DecodeCacheSlot(linear);
        if (tags[slot] != linear) return nullptr;
        PentiumStretchFacts& f = facts[slot];
        if (f.stamp != stamp && !CheckPentiumStretchEntry(cpu, cache[slot], f, eip, linear, size_key, stamp))
            return nullptr;
        return &f;
    };
    PentiumStretchFacts* m = nullptr;
    if (left <= 0) goto out;
    m = find(at);
    if (!m) goto out;

next:
    if (__builtin_expect(m->key != state, 0)) goto general;
    goto* kForm[m->form];
add16:
    flags = PentiumAluRegisters<0, 2>(regs, *m, flags);
    goto went_on;
or16:
    flags = PentiumAluRegisters<1, 2>(regs, *m, flags);
    goto went_on;
adc16:
    flags = PentiumAluRegisters<2, 2>(regs, *m, flags);
    goto went_on;
sbb16:
    flags = PentiumAluRegisters<3, 2>(regs, *m, flags);
    goto went_on;
and16:
    flags = PentiumAluRegisters<4, 2>(regs, *m, flags);
    goto went_on;
sub16:
    flags = PentiumAluRegisters<5, 2>(regs, *m, flags);
    goto went_on;
xor16:
    flags = PentiumAluRegisters<6, 2>(regs, *m, flags);
    goto went_on;
cmp16:
    flags = PentiumAluRegisters<7, 2>(regs, *m, flags);
    goto went_on;
add32:
    flags = PentiumAluRegisters<0, 4>(regs, *m, flags);
    goto went_on;
or32:
    flags = PentiumAluRegisters<1, 4>(regs, *m, flags);
    goto went_on;
adc32:
    flags = PentiumAluRegisters<2, 4>(regs, *m, flags);
    goto went_on;
sbb32:
    flags = PentiumAluRegisters<3, 4>(regs, *m, flags);
    goto went_on;
and32:
    flags = PentiumAluRegisters<4, 4>(regs, *m, flags);
    goto went_on;
sub32:
    flags = PentiumAluRegisters<5, 4>(regs, *m, flags);
    goto went_on;
xor32:
    flags = PentiumAluRegisters<6, 4>(regs, *m, flags);
    goto went_on;
cmp32:
    flags = PentiumAluRegisters<7, 4>(regs, *m, flags);
    goto went_on;
inc16:
    flags = PentiumIncDecRegister<true, 2>(regs, *m, flags);
    goto went_on;
dec16:
    flags = PentiumIncDecRegister<false, 2>(regs, *m, flags);
    goto went_on;
inc32:
    flags = PentiumIncDecRegister<true, 4>(regs, *m, flags);
    goto went_on;
dec32:
    flags = PentiumIncDecRegister<false, 4>(regs, *m, flags);
    goto went_on;
    PENTIUM_STRETCH_JCC(0);
    PENTIUM_STRETCH_JCC(1);
    PENTIUM_STRETCH_JCC(2);
    PENTIUM_STRETCH_JCC(3);
    PENTIUM_STRETCH_JCC(4);
    PENTIUM_STRETCH_JCC(5);
    PENTIUM_STRETCH_JCC(6);
    PENTIUM_STRETCH_JCC(7);
    PENTIUM_STRETCH_JCC(8);
    PENTIUM_STRETCH_JCC(9);
    PENTIUM_STRETCH_JCC(10);
    PENTIUM_STRETCH_JCC(11);
    PENTIUM_STRETCH_JCC(12);
    PENTIUM_STRETCH_JCC(13);
    PENTIUM_STRETCH_JCC(14);
    PENTIUM_STRETCH_JCC(15);
#undef PENTIUM_STRETCH_JCC
jmp:
    // (The check kept a target past the CS limit out.)
    way = 1;
branched:
    if (way) {
        jumped = m;
        state = m->out;
        left -= m->step[1];
        count += 1;
        if (__builtin_expect(left <= 0, 0)) goto left_none;
        if (__builtin_expect(m->link_stamp[1] != stamp, 0)) goto unlinked;
        m = m->next[1];
        goto next;
    }
went_on:
    state = m->out;
    left -= m->step[0];
    count += 1;
    if (__builtin_expect(left <= 0, 0)) {
        way = 0;
        goto left_none;
    }
    if (__builtin_expect(m->link_stamp[0] != stamp, 0)) {
        way = 0;
        goto unlinked;
    }
    m = m->next[0];
    goto next;
left_none:
    step = m->step[way];
    at = m->next_at[way];
    goto out;
unlinked:
    step = m->step[way];
    goto relink;

general:
    // Facts whose remembered charge is for another state, or which the
    // common path does not take.
    {
        DecodeCacheEntry& e = entry_of(m);
        if ((m->key & ~PentiumStretchFacts::kGeneralKey) != state) {
            PairPentiumStretchEntry(e, *m, uint32_t(state));
            if (m->key == state) goto next;
        }
        const uint32_t special = m->special;
        at = m->next_at[0] - e.length;
        // (Facts of a form run in line have no special facts.)
        if (PentiumFormInLine(m->form)) goto out;
        bool renew = false;
        if (special & PentiumStretchFacts::kWrites) {
            if (jumped) {
                CachedJumpComponents(cpu, entry_of(jumped), jumped->next_at[1]);
                jumped = nullptr;
            }
            // The checked entries' bytes lie in the fetch window: a write
            // elsewhere (the handler writes through the same host address,
            // at most four bytes) leaves them as they are.
            const uint8_t* w = interp::FastWriteAddress(cpu, e.segment, DecodeCacheOffset(cpu, e), 4);
            renew = !w || (w < window_end && w + 4 > window);
        }
        cpu.slice_cycles = uint32_t(start + limit - uint64_t(left));
        const CachedStep r = e.run(cpu, e, at, flags);
        if (!r.Cycles()) {
            s.refused = 1;
            goto out;
        }
        // CALL and RET leave their own target's count, which a short jump
        // before them no longer owes.
        if (e.stretch_form == kStretchFormTransfer) jumped = nullptr;
        // The handlers run here are no short jumps: they cost the same
        // either way.
        flags = uint32_t(r.eflags);
        way = 0;
        step = m->step[0];
        state = m->out;
        if (e.memory_accesses) {
            const uint32_t o = e.memory_accesses * memory_wait + fraction;
            fraction = o & 0xFF;
            step += o >> 8;
        }
        left -= int64_t(step);
        count += 1;
        // A write there may have changed any instruction's bytes (the links
        // made before it no longer count).
        if (renew) stamp = NextPentiumStretchStamp(cpu);
        // The next instruction runs in the shadow, on the ordinary path.
        if (e.stretch_form == kStretchFormOpensShadow) {
            at = r.Next();
            goto out;
        }
        if (r.Next() != m->next_at[0]) {
            // A form that went elsewhere: the next instruction is looked up
            // there, without a link.
            at = r.Next();
            if (left <= 0) goto out;
            m = find(at);
            if (!m) goto out;
            goto next;
        }
        if (left <= 0) {
            at = m->next_at[0];
            goto out;
        }
        if (m->link_stamp[0] == stamp) {
            m = m->next[0];
            goto next;
        }
    }

relink:
    // The next instruction looked up and linked.
    at = m->next_at[way];
    {
        PentiumStretchFacts* const n = find(at);
        if (!n) goto out;
        m->next[way] = n;
        m->link_stamp[way] = stamp;
        m = n;
    }
    goto next;

out:
    if (jumped) CachedJumpComponents(cpu, entry_of(jumped), jumped->next_at[1]);
    cpu.pairing_state = state & 0xFFFFFF;
    cpu.interlock_mask = uint8_t(state >> 24);
    cpu.pentium_cycle_fraction = fraction;
    const uint64_t cycles = limit - uint64_t(left);
    if (count != s.count) {
        cpu.eip = at;
        cpu.slice_cycles = uint32_t(start + cycles - step);
    }
    s = FetchStretch{at, flags, cycles, count, s.refused};
}
