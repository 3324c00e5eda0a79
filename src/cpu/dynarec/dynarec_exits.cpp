// Exits patched into jumps. A block's exits that may go on into another
// block (its fall-through, a taken jump, a loop's exit, a call or return)
// each end in a `jmp rel32` that leads, unpatched, to the plain exit. Once
// the run loop has gone from such an exit to a compiled block, the jump is
// rewritten to lead straight to that block's chained entry, which enters
// the block only when the run loop itself would: the successor's address,
// code size and host bytes, the run's checks (cycle limit, interrupts,
// shadow, slow path, REP, halt, recheck, layout) and the successor's guest
// bytes against its copy, so a guest write into the successor since it was
// linked is found before it runs, as at any entry. A block whose code cannot
// change the shadow, slow-path, REP, halt, recheck or layout state (no
// segment load, no interpreted instruction or routine of the interpreter's)
// leads into a settled entry that skips those checks: they held when it was
// entered and hold still. What the successor itself needs (paging off, its
// segments' limits, the map it reads directly) is tested at either entry.
// Such a block's jump that always leaves at one EIP (a 486 timed run's taken
// jump) leads past the successor's tests of its address and code size too.
// Links are listed per
// block both ways: dropping a block (changed bytes, a page's back-off) puts
// every jump into or out of it back; a flush drops them all with the code.
// A jump led to another block moves its link to that block's list; one whose
// successor keeps changing (a return to several callers) is rewritten only
// now and then after its first few targets, since rewriting code the host is
// running stalls it, and the lookup by address serves the other targets.
#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_control.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

template <typename T>
uint32_t OffsetIn(const T& whole, const void* field) {
    return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&whole));
}

void WriteJump(uint8_t* site, const uint8_t* target) {
    const int32_t rel = target ? int32_t(target - (site + HostEmitter::kSiteBytes)) : 0;
    std::memcpy(site + 1, &rel, 4);
    __builtin___clear_cache(reinterpret_cast<char*>(site), reinterpret_cast<char*>(site + HostEmitter::kSiteBytes));
}

const uint8_t* JumpTarget(const uint8_t* site) {
    int32_t rel;
    std::memcpy(&rel, site + 1, 4);
    return site + HostEmitter::kSiteBytes + rel;
}

// A chained entry's new fetch window, taken where the lookup by address
// (RunChain) would take it: the target lies past the current window.
void ChainRefill(Cpu* cpu, uint32_t eip) { cpu->FetchRefill(eip, true); }

}  // namespace

HostEmitter::ChainCheck Dynarec::ChainCheckOf(const Cpu& cpu) {
    const DynarecRunRecord r;
    const BusAccessContext context;
    const CpuTiming* t = cpu.timing;
    HostEmitter::ChainCheck c = {};
    c.limit = OffsetIn(r, &r.limit);
    c.chain = OffsetIn(r, &r.chain);
    c.stop_for_interrupts = OffsetIn(r, &r.stop_for_interrupts);
    c.chain_stop_flags = OffsetIn(r, &r.chain_stop_flags);
    c.exit_site = OffsetIn(r, &r.exit_site);
    c.block = OffsetIn(r, &r.block);
    c.cs_base = OffsetIn(cpu, &cpu.seg[SEG_CS].base);
    c.default_size = OffsetIn(cpu, &cpu.default_size);
    c.fetch_base = OffsetIn(cpu, &cpu.fetch.base);
    c.fetch_start = OffsetIn(cpu, &cpu.fetch.start);
    c.fetch_length = OffsetIn(cpu, &cpu.fetch.length);
    c.run_slow_path = OffsetIn(cpu, &cpu.run_slow_path);
    c.rep_pending = OffsetIn(cpu, &cpu.rep.pending);
    c.shadow_count = OffsetIn(cpu, &cpu.shadow_count);
    c.halted = OffsetIn(cpu, &cpu.halted);
    c.shutdown = OffsetIn(cpu, &cpu.shutdown);
    c.step_exception = OffsetIn(cpu, &cpu.step_exception);
    c.step_stop = OffsetIn(cpu, &cpu.step_stop);
    c.bus_context = OffsetIn(cpu, &cpu.bus_context);
    c.memory_bus = OffsetIn(cpu, &cpu.memory_bus);
    c.timing = OffsetIn(cpu, &cpu.timing);
    c.recheck = OffsetIn(context, &context.recheck);
    c.layout_generation = uint32_t(offsetof(MemoryBus, layout_generation));
    c.known_generation = &layout_generation;
    c.carried_cycles = t ? OffsetIn(*t, &t->carried_cycles) : 0;
    c.extra_cycles = t ? OffsetIn(*t, &t->extra_cycles) : 0;
    c.pentium = loop == kLoopPentiumTimed;
    c.stop_flags_in_one = c.pentium || loop == kLoopFullyTimed;
    // What the run loop clears before each block in these loops.
    c.clear_step_exception = loop == kLoopBusTimed || loop == kLoopCycleTimed || loop == kLoopFullyTimed;
    c.refill = &ChainRefill;
    c.cr0 = OffsetIn(cpu, &cpu.cr0);
    c.short_segments = OffsetIn(cpu, &cpu.short_segments);
    c.read_pages = OffsetIn(cpu, &cpu.host_read_pages);
    c.fetch_limit = OffsetIn(cpu, &cpu.cs_fetch_limit);
    c.indirect_targets = indirect_targets.data();
    c.indirect_mask = kIndirectSlots - 1;
    c.counter = OffsetIn(r, &r.patched_entries);
    c.refill_stub = chain_refill_stub_;
    c.run_state_checks[0] = run_state_checks_[0];
    c.run_state_checks[1] = run_state_checks_[1];
    c.elsewhere_stub = elsewhere_stub_;
    c.wide_compares = wide_compares;
    return c;
}

void Dynarec::EmitSharedStubs(const Cpu& cpu) {
    // Right after the trampolines, before any block: a flush keeps them.
    if (chain_refill_stub_ || code_used != trampoline_size || !code.base) return;
    HostEmitter h(code.base + code_used, kBlockWindow);
    const HostEmitter::ChainCheck c = ChainCheckOf(cpu);
    uint8_t* const refill = h.ChainRefillStub(c);
    uint8_t* const checks = h.RunStateChecksStub(c, nullptr, 0);
    uint8_t* const direct_checks =
        h.RunStateChecksStub(c, &direct_generation, uint32_t(offsetof(MemoryBus, map_generation)));
    uint8_t* const elsewhere = h.ElsewhereStub(c, trampoline_exit, kExitEnd);
    uint8_t* exits[HostEmitter::kSharedExits];
    for (uint32_t word = 0; word < HostEmitter::kSharedExits; ++word)
        exits[word] = h.ExitRoutine(trampoline_exit, word);
    if (h.Failed()) return;
    const uint32_t size = uint32_t((h.Size() + 63) & ~size_t(63));
    code.Publish(code_used, size);
    chain_refill_stub_ = refill;
    run_state_checks_[0] = checks;
    run_state_checks_[1] = direct_checks;
    elsewhere_stub_ = elsewhere;
    std::copy(std::begin(exits), std::end(exits), shared_exits_);
    trampoline_size += size;
    code_used = trampoline_size;
}

void Dynarec::ShareExits(HostEmitter& h) const {
    if (shared_exits_[0]) h.ShareExits(trampoline_exit, shared_exits_);
}

uint8_t* Dynarec::EmitChainEntry(HostEmitter& h, const Cpu& cpu, const DynarecBlock& b, uint32_t index,
                                 uint8_t** settled, uint8_t** inherited, uint8_t** known_eip, uint8_t** past_target,
                                 uint8_t** past_carried, uint8_t** past_window, uint8_t** past_limit,
                                 uint8_t** past_refill_limit, uint8_t** past_refill) {
    const HostEmitter::ChainCheck c = ChainCheckOf(cpu);
    const MemoryBus* bus = cpu.memory_bus;
    const HostEmitter::ChainTarget target = {
        index,
        b.linear,
        b.length,
        b.span,
        b.default_size,
        b.guest_ptr,
        &code_copies[b.copy_offset],
        b.flat != 0,
        b.direct ? &direct_generation : nullptr,
        b.direct ? OffsetIn(*bus, &bus->map_generation) : 0,
        b.segment_needs,
        &segment_needs_site_,
        b.live_immediates || b.gaps ? &code_copies[b.copy_offset + ((b.length + 3u) & ~3u)] : nullptr,
        &blocks[index].ran,
        b.below,
        b.eip};
    return h.ChainEntry(c, target, trampoline_exit, kExitEnd, settled, inherited, known_eip, past_target, past_carried,
                        b.crossing ? nullptr : past_window, b.crossing ? nullptr : past_limit,
                        b.crossing ? nullptr : past_refill_limit, b.crossing ? nullptr : past_refill);
}

void Dynarec::CountKnownTargetLink(const DynarecBlock& s, const uint8_t* entry) {
    if (entry != s.past_target_entry && entry != s.past_carried_entry && entry != s.past_window_entry &&
        entry != s.past_limit_entry && entry != s.past_refill_entry && entry != s.past_refill_limit_entry)
        return;
    ++known_target_links;
    if (entry != s.past_target_entry && s.past_carried_entry) ++past_carried_links;
    if (entry == s.past_window_entry) ++past_window_links;
    if (entry == s.past_limit_entry) ++past_limit_links;
    if (entry == s.past_refill_entry || entry == s.past_refill_limit_entry) ++past_refill_links;
}

void Dynarec::PatchExit(uint8_t* site, uint32_t from, uint32_t to) {
    if (!site || from >= block_count || to >= block_count) return;
    DynarecBlock& a = blocks[from];
    DynarecBlock& s = blocks[to];
    // A block that changes none of the entry's settled state leads past
    // those checks: they held when it was entered. When it needed at its own
    // entry everything the successor needs (paging off, the direct map, the
    // segments' limits), none of which it changes either, past those too.
    const bool needs_held = (a.flat || !s.flat) && (a.direct || !s.direct) && !(s.segment_needs & ~a.segment_needs);
    // Those entries leave EIP untested, as does the one past the full
    // entry's test of it for a block that changes no code segment base: the
    // linear address proves EIP only when both blocks were made with the
    // same base.
    const bool same_base = a.linear - a.eip == s.linear - s.eip;
    // A jump that always leaves at one EIP found s there: with the code
    // base and size a keeps, the linear address and size s was made at hold
    // every time it leaves, so it leads past the inherited entry's tests of
    // them.
    bool known_target = false;
    for (const uint16_t offset : a.known_target_sites)
        known_target = known_target || (offset && a.chain_entry + offset == site);
    known_target = known_target && a.default_size == s.default_size && s.past_target_entry;
    // In the Pentium loop a block entered with no cycles carried over adds
    // none while it keeps the entry's state with paging off (only a walk of
    // the page tables carries cycles over inside a block), so such a jump
    // leads past the successor's test of them as well (as a computed exit
    // does: EmitLastExit).
    uint8_t* past_target =
        loop == kLoopPentiumTimed && a.flat && s.past_carried_entry ? s.past_carried_entry : s.past_target_entry;
    // In the fully timed 486 loop a block whose only loads of the run's
    // state are its real-mode loads of data segments holds what it tested
    // at its entry as well: outside protected mode such a load keeps the
    // segment's limit and attributes (or, in virtual-8086 mode, leaves the
    // 64 KiB every segment there has), setting only the present bit, so it
    // clears bits of Cpu::short_segments and never sets one.
    const bool holds_needs = a.keeps_entry_state || (loop == kLoopFullyTimed && a.keeps_run_state);
    // And when a ran from the fetch window over s's page (none of a's bytes
    // on the next page, none of s's), which its entry proved to map to the
    // host page a's bytes came from and to reach the EIPs of a's bytes
    // (the window runs from the page's start, or EIP 0, to CS's limit or
    // the page's end), where s's bytes lie in that page at EIPs counted up
    // from there and at the host address s was made at: nothing a runs
    // changes CS, paging, the map or the window (keeps_entry_state), so s
    // lies in that window where its bytes end at or before a's (past s's
    // tests of the window) or, ending later, where CS's limit reaches its
    // last byte (past all but that test).
    const int64_t page_eip = int64_t(a.eip) - int64_t(a.linear & 0xFFF);
    const int64_t s_first = int64_t(s.eip) - int64_t(s.below), s_end = int64_t(s.eip) + s.span;
    const bool s_in_a_page = !a.crossing && !s.crossing && s_first >= 0 && s_first >= page_eip &&
                             s_end <= page_eip + 4096 && s.guest_ptr == a.guest_ptr + (int64_t(s.eip) - int64_t(a.eip));
    const auto past_window_or_limit = [&] {
        if (s_end <= int64_t(a.eip) + a.span)
            past_target = s.past_window_entry ? s.past_window_entry : past_target;
        else
            past_target = s.past_limit_entry ? s.past_limit_entry : past_target;
    };
    if (past_target == s.past_carried_entry && past_target && (s.past_window_entry || s.past_limit_entry) &&
        s_in_a_page) {
        past_window_or_limit();
    } else if (past_target == s.past_carried_entry && past_target && s.past_refill_entry && !a.crossing &&
               !s.crossing && a.span && ((a.linear ^ s.linear) & ~0xFFFu)) {
        // Where s lies on another page than a, EIP lies past the window over
        // a's page that a ran from (its entry found a's bytes there, a's page
        // alone, and nothing a runs changes it): s's entry takes its own
        // page's window every time, past its tests of EIP (s's own, which
        // the jump's one EIP and the code base a keeps prove) and paging
        // (off, as a's entry found it and a leaves it), and past its test of
        // CS's limit as well where a's last byte, within the limit, lies at
        // or past the last byte of s's page.
        const int64_t s_page_last = int64_t(s.eip) + (0xFFF - int64_t(s.linear & 0xFFF));
        past_target = s_page_last <= int64_t(a.eip) + a.span - 1 ? s.past_refill_entry : s.past_refill_limit_entry;
    } else if (loop == kLoopFullyTimed && a.flat && a.keeps_entry_state && past_target == s.past_target_entry &&
               s_in_a_page) {
        // The same holds in the fully timed 486 loop, whose entries test no
        // cycles carried over (its accounting keeps none between blocks):
        // a's entry found a's bytes in the window (a's page alone, with
        // paging off), which a leaves as it found it, so s, whose bytes lie
        // in that page, lies in it too where they end at or before a's last
        // byte, and otherwise where CS's limit reaches s's last byte.
        past_window_or_limit();
    }
    uint8_t* const entry =
        !same_base ? s.chain_entry
        : holds_needs && s.settled_entry
            ? (needs_held && s.inherited_entry ? (known_target ? past_target : s.inherited_entry) : s.settled_entry)
        : a.keeps_run_state && s.settled_entry   ? s.settled_entry
        : a.keeps_code_base && s.known_eip_entry ? s.known_eip_entry
                                                 : s.chain_entry;
    // The jump lies in the current code of the block that left through it.
    if (a.status != kCompiled || s.status != kCompiled || !a.chain_entry || !s.chain_entry || *site != 0xE9 ||
        site < a.chain_entry || site >= a.chain_entry + kBlockWindow)
        return;
    NoteIndirectTarget(to);
    for (uint32_t l = a.links_out; l;) {
        ChainLink& link = chain_links_[l - 1];
        if (link.site == site) {
            if (link.to == to) return;
            // A jump whose target keeps changing (a return to several
            // callers, a jump through a table) is rewritten now and then
            // only: each rewrite of code the host is running costs it a
            // pipeline flush, and the lookup by address serves in between.
            if (link.retargets >= kFreeRetargets && (++link.refused & (kRetargetEvery - 1)) != 0) {
                ++refused_retargets;
                return;
            }
            if (link.retargets < 0xFFFF) ++link.retargets;
            // The same link moves to the new target's list.
            DynarecBlock& old_target = blocks[link.to];
            if (link.prev_in)
                chain_links_[link.prev_in - 1].next_in = link.next_in;
            else
                old_target.links_in = link.next_in;
            if (link.next_in) chain_links_[link.next_in - 1].prev_in = link.prev_in;
            link.to = to;
            link.prev_in = 0;
            link.next_in = s.links_in;
            if (s.links_in) chain_links_[s.links_in - 1].prev_in = l;
            s.links_in = l;
            ++retargeted_exits;
            CountKnownTargetLink(s, entry);
            WriteJump(site, entry);
            return;
        }
        l = link.next_out;
    }
    uint32_t l = free_link_;
    if (l) {
        free_link_ = chain_links_[l - 1].next_out;
    } else {
        chain_links_.push_back(ChainLink{});
        l = uint32_t(chain_links_.size());
    }
    ChainLink& link = chain_links_[l - 1];
    link = ChainLink{site, from, to, 0, s.links_in, 0, a.links_out, 0, 0};
    if (s.links_in) chain_links_[s.links_in - 1].prev_in = l;
    s.links_in = l;
    if (a.links_out) chain_links_[a.links_out - 1].prev_out = l;
    a.links_out = l;
    CountKnownTargetLink(s, entry);
    WriteJump(site, entry);
}

namespace {
// What a block needs at its entry that an exit may hold (IndirectTarget::needs).
uint8_t NeedsOf(bool flat, bool direct, uint8_t default_size) {
    return uint8_t((flat ? Dynarec::kNeedsFlat : 0) | (direct ? Dynarec::kNeedsDirect : 0) |
                   (default_size == 4 ? Dynarec::kNeedsCode32 : Dynarec::kNeedsCode16));
}
}  // namespace

void Dynarec::NoteIndirectTarget(uint32_t index) {
    const DynarecBlock& b = blocks[index];
    IndirectTarget t = {};
    t.linear = b.linear;
    t.index = index;
    t.entry = b.chain_entry;
    t.settled = b.settled_entry;
    t.cs_base = b.linear - b.eip;
    t.past_target = b.past_target_entry;
    t.past_carried = b.past_carried_entry ? b.past_carried_entry : b.past_target_entry;
    t.held_key = HeldKey(b.segment_needs, b.past_target_entry ? NeedsOf(b.flat, b.direct, b.default_size) : kNeedsAll);
    // The entry past the window's tests is made only for a block whose
    // bytes all lie on its page at EIPs from 0 on, made with paging off
    // (ChainEntry); the page it names is the RAM page those bytes came
    // from, which an exit compares with the one its own window maps.
    if (b.past_window_entry && !b.crossing) {
        t.past_window = b.past_window_entry;
        t.window_page = WindowPage(b);
    }
    indirect_targets[IndirectSlot(b.linear)] = t;
}

namespace {
// Where a relative jump (JMP, Jcc, LOOP, JCXZ) or CALL at the block's end goes
// when taken (a CALL only with `call`), read from its bytes, next being the
// EIP after it. Only a guess for the exit's tests of EIP against it, which
// decide nothing else (always: a JMP or CALL, which leaves there on every way
// that does not fault).
bool RelativeJumpTarget(const DecodeCacheEntry& e, uint32_t next, uint8_t default_size, uint32_t* target,
                        bool* always = nullptr, bool call = false) {
    const unsigned p = e.timing_prefixes;
    if (p > 5) return false;
    const auto byte = [&](unsigned i) { return uint8_t(i < 8 ? e.bytes >> (8 * i) : 0); };
    bool wide = default_size == 4;
    for (unsigned i = 0; i < p; ++i) wide = byte(i) == 0x66 ? !wide : wide;
    const uint8_t op = byte(p);
    uint32_t disp;
    unsigned at;
    if (op == 0xEB || (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3)) {
        disp = uint32_t(int32_t(int8_t(byte(p + 1))));
        at = p + 2;
    } else if (op == 0xE9 || (call && op == 0xE8) || (op == 0x0F && byte(p + 1) >= 0x80 && byte(p + 1) <= 0x8F)) {
        at = p + (op == 0x0F ? 2 : 1);
        disp = wide ? uint32_t(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | uint32_t(byte(at + 3)) << 24)
                    : uint32_t(int32_t(int16_t(uint16_t(byte(at) | byte(at + 1) << 8))));
        at += wide ? 4 : 2;
    } else {
        return false;
    }
    if (at > 8 || at != e.length) return false;
    *target = wide ? next + disp : (next + disp) & 0xFFFF;
    if (always) *always = op == 0xEB || op == 0xE9 || op == 0xE8;
    return true;
}
}  // namespace

void Dynarec::EmitLastExit(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, bool keeps_entry_state,
                           bool keeps_run_state, uint32_t exit_site_offset, uint32_t fall_through) {
    // A patched jump leads to one block; a transfer whose target changes
    // from run to run (a dispatch through a table, a return to many
    // callers) would go through that block's entry, find it is not the one,
    // and look the target up from there. The exit looks it up first.
    if (!computed_exits || !TransferTargetComputed(e) || indirect_targets.empty()) {
        // In the Pentium loop, and for 16-bit code in the fully timed 486
        // loop, the jump for the fall-through, and the one for a relative
        // jump's target, each leave at one EIP: their links lead past the
        // successor's tests of its address and code size (and, in the
        // Pentium loop with paging off, of cycles carried over; PatchExit).
        // The 16-bit code a DOS kernel runs branches every few instructions,
        // so those tests are a good part of what each short block costs.
        // A JMP's target is tested before the fall-through: only a way
        // that ran the JMP through the interpreter leaves elsewhere. So, in
        // the Pentium loop, is a CALL's: a routine called from another page
        // (C32SORT's quicksort, from the page after its head) is then
        // entered past those tests too.
        // 32-bit code in the fully timed 486 loop keeps its exits' bytes (a
        // compare more in each moved C32SORT's hot blocks, the same host
        // code, to places where they ran 9 % slower): its jump for the
        // fall-through is noted as one of a known EIP, which adds nothing,
        // and a JMP's or CALL's exit tests EIP against the target in the
        // fall-through's place, the fall-through going with any other EIP; a
        // conditional jump's target stays one of those.
        const bool one_eip = loop == kLoopPentiumTimed || (loop == kLoopFullyTimed && cpu.default_size == 2);
        const bool in_place = loop == kLoopFullyTimed && cpu.default_size == 4;
        uint32_t target = 0;
        bool always = false;
        const bool known = (one_eip || in_place) && RelativeJumpTarget(e, fall_through, cpu.default_size, &target,
                                                                       &always, loop == kLoopPentiumTimed || in_place);
        if (in_place) {
            h.ExitChained(trampoline_exit, kExitEnd, exit_site_offset, fall_through, true,
                          known && always ? &target : nullptr, false, known && always);
            return;
        }
        h.ExitChained(trampoline_exit, kExitEnd, exit_site_offset, fall_through, one_eip, known ? &target : nullptr,
                      known && always);
        return;
    }
    ++computed_exits_compiled;
    // A block that keeps the entry's state holds at its exit what it needed
    // at its own entry: a target needing no more is entered past the tests
    // of it (the segments it tests are known once its body is made).
    const HostEmitter::ChainCheck c = ChainCheckOf(cpu);
    HostEmitter::HeldNeeds held;
    held.needs = NeedsOf(compile_flat, compile_direct_ram != nullptr, cpu.default_size);
    held.unheld_key = UnheldKey(0, held.needs);
    // Entered with no cycles carried over (its entry or the run loop saw
    // to that), a Pentium block adds none when it keeps the entry's state
    // with paging off: only a walk of the page tables carries cycles over
    // inside a block.
    held.no_carried = compile_flat && c.pentium;
    // Such a block ran from the window over its own page (its entry found
    // it there, none of its bytes on the next page, and nothing it runs
    // changes CS, paging, the map or the window): a target it finds on that
    // page, at the host page that window maps, needs none of the window's
    // tests once CS's limit reaches the page's end. So does a block of
    // 32-bit code in the fully timed 486 loop made with paging off: its
    // entries carry no cycles over, and the window a refill takes there is
    // the same. (16-bit code there keeps the exit it had: the longer exit
    // made C16CALC's near calls and returns slower, 0.44 -> 0.48 s.)
    const DynarecBlock* const a = compile_block;
    const bool own_window = held.no_carried || (loop == kLoopFullyTimed && compile_flat && cpu.default_size == 4);
    if (own_window && a && !a->crossing && a->span) {
        held.window_linear = a->linear & ~0xFFFu;
        held.window_page = WindowPage(*a);
        held.window_last_eip = a->eip + (0xFFFu - (a->linear & 0xFFFu));
        if (held.window_last_eip < a->eip) held.window_page = kNone;
    }
    // One that loads data segments in real mode (keeps_run_state alone)
    // takes none of the segments' limits it tested as held here: the
    // target's settled entry, which tests them again.
    // In the fully timed 486 loop the jump for the fall-through of a block
    // of 32-bit code (a bytecode dispatch's first handler often lies right
    // after its JMP through the table) leaves at that one EIP: its link
    // leads past the successor's tests of its address and code size, which
    // that EIP and the code base and size the block keeps prove (PatchExit;
    // such a link moves no code). The other loops, and 16-bit code, keep
    // the entry those links had.
    const bool one_eip = loop == kLoopFullyTimed && cpu.default_size == 4;
    // In the Pentium loop a RET's exit looks its target up at once: it
    // returns to the instruction after it only where that was called, and
    // the test of that EIP was a taken jump on every other return.
    const uint8_t op = e.timing_prefixes <= 5 ? uint8_t(e.bytes >> (8 * e.timing_prefixes)) : 0;
    const bool returns = loop == kLoopPentiumTimed && (op == 0xC3 || op == 0xC2);
    // A JMP through memory closing a Pentium run kept its slot's key for a
    // guess of its target's slot (EmitIndirectTransfer).
    uint32_t* const guesses = keeps_entry_state && h.GuessKeyKept() ? NextGuessTable() : nullptr;
    if (guesses) ++guessed_exits_compiled;
    h.ExitComputed(c, keeps_entry_state || keeps_run_state, cpu.seg[SEG_CS].base, trampoline_exit, kExitEnd,
                   exit_site_offset, fall_through, keeps_entry_state ? &held : nullptr, one_eip, !returns, guesses);
    // (Left at none held when there is no room for its site: the settled
    // entry then serves.)
    if (held.unheld_segments_site && unheld_segments_sites_ < std::size(unheld_segments_site_))
        unheld_segments_site_[unheld_segments_sites_++] = held.unheld_segments_site;
}

namespace {
// Each table: the slots' guesses (four bytes each), then the entries' (eight).
constexpr size_t kGuessTableWords = HostEmitter::kGuessSlots * 3;
constexpr size_t kGuessPoolBytes = size_t(Dynarec::kGuessTables) * kGuessTableWords * sizeof(uint32_t);
}  // namespace

void Dynarec::GuessRelease::operator()(uint32_t* slots) const {
    if (slots) munmap(slots, kGuessPoolBytes);
}

uint32_t* Dynarec::NextGuessTable() {
    if (!guess_pool && !guess_pool_refused) {
        // (A fresh anonymous mapping reads as zeros: each guess names the
        // first slot, and no entry.)
        void* mapping =
            mmap(nullptr, kGuessPoolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (mapping != MAP_FAILED && reinterpret_cast<uintptr_t>(mapping) + kGuessPoolBytes <= 0x80000000u)
            guess_pool.reset(static_cast<uint32_t*>(mapping));
        else if (mapping != MAP_FAILED)
            munmap(mapping, kGuessPoolBytes);
        guess_pool_refused = !guess_pool;
    }
    if (!guess_pool) return nullptr;
    uint32_t* const table = guess_pool.get() + size_t(guess_next) * kGuessTableWords;
    guess_next = (guess_next + 1) % kGuessTables;
    return table;
}

void Dynarec::RemoveLink(uint32_t index) {
    ChainLink& link = chain_links_[index];
    WriteJump(link.site, nullptr);
    ++unpatched_exits;
    DynarecBlock& a = blocks[link.from];
    DynarecBlock& s = blocks[link.to];
    if (link.prev_out)
        chain_links_[link.prev_out - 1].next_out = link.next_out;
    else
        a.links_out = link.next_out;
    if (link.next_out) chain_links_[link.next_out - 1].prev_out = link.prev_out;
    if (link.prev_in)
        chain_links_[link.prev_in - 1].next_in = link.next_in;
    else
        s.links_in = link.next_in;
    if (link.next_in) chain_links_[link.next_in - 1].prev_in = link.prev_in;
    link = ChainLink{};
    link.next_out = free_link_;
    free_link_ = index + 1;
}

void Dynarec::UnlinkBlock(uint32_t index) {
    if (index >= block_count) return;
    DynarecBlock& b = blocks[index];
    IndirectTarget& t = indirect_targets[IndirectSlot(b.linear)];
    if (t.entry && t.index == index) t = IndirectTarget{};
    while (b.links_in) RemoveLink(b.links_in - 1);
    while (b.links_out) RemoveLink(b.links_out - 1);
    if (pending_from_ == index) {
        pending_from_ = kNone;
        pending_site_ = nullptr;
    }
}

void Dynarec::ClearLinks() {
    // The code the jumps lie in is gone with the flush.
    chain_links_.clear();
    free_link_ = 0;
    pending_from_ = kNone;
    pending_site_ = nullptr;
}

namespace {

// How far past a block's tests a jump leading to lead enters it, the
// deepest of its entries there: 0 at none of them, 1 its chain entry, 2
// past the EIP test, 3 settled, 4 inherited, 5 past the address and
// code-size tests too.
int EntryDepth(const DynarecBlock& to, const uint8_t* lead) {
    if (!lead) return lead == to.chain_entry ? 1 : 0;
    if (lead == to.past_target_entry || lead == to.past_carried_entry || lead == to.past_window_entry ||
        lead == to.past_limit_entry || lead == to.past_refill_entry || lead == to.past_refill_limit_entry)
        return 5;
    if (lead == to.inherited_entry) return 4;
    if (lead == to.settled_entry) return 3;
    if (lead == to.known_eip_entry) return 2;
    return lead == to.chain_entry ? 1 : 0;
}

}  // namespace

uint32_t Dynarec::ExitsEntering(uint32_t index, bool into, int depth) const {
    if (index >= block_count) return 0;
    const DynarecBlock& b = blocks[index];
    uint32_t n = 0;
    for (uint32_t l = into ? b.links_in : b.links_out; l;) {
        const ChainLink& link = chain_links_[l - 1];
        // Listed with the block at its own end, and leading where it says.
        const int entered = EntryDepth(blocks[link.to], JumpTarget(link.site));
        if ((into ? link.to : link.from) == index && entered >= depth) ++n;
        l = into ? link.next_in : link.next_out;
    }
    return n;
}

uint32_t Dynarec::LinkedExits(uint32_t index, bool into) const { return ExitsEntering(index, into, 1); }

uint32_t Dynarec::PastTargetExits(uint32_t index) const { return ExitsEntering(index, false, 5); }

uint32_t Dynarec::SettledExits(uint32_t index, bool inherited_only) const {
    return ExitsEntering(index, false, inherited_only ? 4 : 3);
}
