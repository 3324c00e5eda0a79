// Control transfers in compiled code: short and near jumps, LOOP, near
// CALL and RET, the chained exits to the next block and a block's chained
// entry.
#include "cpu/dynarec/host_emitter_impl.h"

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// What a short jump leaves owed: the EIP, cycles and count of the
// instructions before it, added on each of its ways together with the
// jump's own amounts rather than once before the branch (where the host's
// flags must be kept, and the taken way then adds again). An owed slice
// count is written before the branch as before.
HostEmitter::Impl::Pending TakePending(HostEmitter::Impl& g) {
    if (g.pending.slice) g.Flushed(false);
    const HostEmitter::Impl::Pending p = g.pending;
    g.pending = HostEmitter::Impl::Pending{};
    return p;
}

// EDX = the short jump's target (the EIP register lagging by eip_owed);
// past the CS limit it leaves through exit with the not-run word, the owed
// amounts p added first. A target known inside the limit is not compared.
void ShortJumpTarget(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p,
                     uint8_t* exit_code, uint32_t not_run_word) {
    Spot inside;
    if (j.target_inside) {
        g.lea(g.edx, g.ptr[g.at + int32_t(p.eip + j.length + j.displacement)]);
        if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
        return;
    }
    g.mov(g.edx, g.at);
    g.add(g.edx, p.eip + j.length + j.displacement);
    if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
    g.cmp(g.edx, g.dword[g.cpu + j.limit_offset]);
    g.jbe(inside, Xbyak::CodeGenerator::T_NEAR);
    g.pending = p;
    g.ExitWith(exit_code, not_run_word);
    g.pending = HostEmitter::Impl::Pending{};
    g.L(inside);
}

// ShortJumpTarget for a constant target: compared with the limit as it is.
void ConstantTargetInside(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p,
                          uint32_t target, uint8_t* exit_code, uint32_t not_run_word) {
    if (j.target_inside) return;
    Spot inside;
    g.cmp(g.dword[g.cpu + j.limit_offset], target);
    g.jae(inside, Xbyak::CodeGenerator::T_NEAR);
    g.pending = p;
    g.ExitWith(exit_code, not_run_word);
    g.pending = HostEmitter::Impl::Pending{};
    g.L(inside);
}

// The jump taken, EIP set already: the target's component count and the
// cycles and count with those owed.
void TakenCounts(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p,
                 uint32_t cycles) {
    if (!j.count_unread && !j.settled_after) g.mov(g.dword[g.cpu + j.components_offset], j.components);
    if (!g.cycles_unread && !j.settled_after) g.add(g.cycles, cycles + j.components + p.cycles);
    if (p.count) g.add(g.count, p.count);
}

// The jump to EDX taken: EIP, then TakenCounts.
void TakeShortJump(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p,
                   uint32_t cycles) {
    g.mov(g.at, g.edx);
    TakenCounts(g, j, p, cycles);
}

// The jump not taken: on past it, with the amounts owed.
void SkipShortJump(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p) {
    g.add(g.at, j.length + p.eip);
    if (j.not_taken + p.cycles && !g.cycles_unread && !j.settled_after) g.add(g.cycles, j.not_taken + p.cycles);
    if (p.count) g.add(g.count, p.count);
}

}  // namespace

void HostEmitter::JumpShort(const ShortJump& j, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    const Impl::Pending p = TakePending(g);
    Spot not_taken, done;
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    ShortJumpTarget(g, j, p, exit_code, not_run_word);
    TakeShortJump(g, j, p, 7);
    if (j.condition >= 0) {
        g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
        g.L(not_taken);
        SkipShortJump(g, j, p);
    }
    g.L(done);
}

void HostEmitter::JumpShortTo(const ShortJump& j, uint32_t target, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    const Impl::Pending p = TakePending(g);
    ConstantTargetInside(g, j, p, target, exit_code, not_run_word);
    // As on a Jcc's taken way: a pass back at its start with no EIP stored
    // on the way has the target in the EIP register already.
    if (uint32_t(p.eip + j.length + j.displacement) != 0) g.mov(g.at, target);
    if (!j.count_unread) g.mov(g.dword[g.cpu + j.components_offset], j.components);
    if (!g.cycles_unread) g.add(g.cycles, 7 + j.components + p.cycles);
    g.pending.count = p.count;
}

void HostEmitter::LoopCount(const ShortJump& j, unsigned address_size, uint32_t count_offset, const void* handler,
                            const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed();
    Spot run_out, done;
    g.mov(g.eax, g.dword[g.cpu + count_offset]);
    if (address_size == 4)
        g.sub(g.eax, 1);
    else
        g.sub(g.ax, 1);
    g.jz(run_out, Xbyak::CodeGenerator::T_NEAR);
    ShortJumpTarget(g, j, Impl::Pending{}, exit_code, not_run_word);
    g.mov(g.dword[g.cpu + count_offset], g.eax);
    TakeShortJump(g, j, Impl::Pending{}, 11);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(run_out);
    CallHandler(handler, entry, exit_code, not_run_word);
    g.L(done);
}

namespace {

// RAX = the host address of the 16 code bytes at the EIP in EDX when they
// all lie in the fetch window; outside it jumps to outside (RCX lost).
void WindowCode(HostEmitter::Impl& g, const HostEmitter::FetchWindow& w, Spot& outside) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.eax, g.edx);
    g.sub(g.eax, g.dword[g.cpu + w.start]);
    g.mov(g.ecx, g.dword[g.cpu + w.length]);
    g.sub(g.rcx, 16);
    g.jb(outside, G::T_NEAR);
    g.cmp(g.rax, g.rcx);
    g.ja(outside, G::T_NEAR);
    g.add(g.rax, g.qword[g.cpu + w.base]);
}

}  // namespace

void HostEmitter::MarkStart(unsigned align) {
    Impl& g = impl_->Flushed();
    if (align) g.align(align);
    g.L(g.start);
}

void HostEmitter::NextPageCheck(const NextPageBytes& c, uint8_t* exit_code, uint32_t word) {
    // The registers a call of the check would change, and no more; EIP,
    // the cycles and the count stay pending (the exit adds them).
    using G = Xbyak::CodeGenerator;
    Impl& g = *impl_;
    // Its places are its own and its way out leaves the block: the copies
    // of registers just stored hold past it.
    const Impl::Copies::Kept kept(g, true);
    Spot fail, go_on;
    if (c.mark) {
        g.cmp(g.byte[g.run + c.mark], 0);
        g.jne(go_on, G::T_NEAR);
    }
    g.PendingEip(g.ecx);
    g.add(g.rcx, int32_t(c.length - 1));
    g.cmp(g.rcx, g.qword[g.cpu + c.fetch_limit]);
    g.jg(fail, G::T_NEAR);
    g.mov(g.rax, g.qword[g.cpu + c.read_pages]);
    g.test(g.rax, g.rax);
    g.jz(fail, G::T_NEAR);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(c.host));
    g.cmp(g.rdx, g.qword[g.rax + (c.page >> 12) * 8]);
    g.jne(fail, G::T_NEAR);
    // Fewer than 8 bytes: those past `bytes` shifted out of the word's
    // difference; more: whole words, the last ending at the last byte.
    for (uint32_t word = 0, k = 0; k < c.count && k < std::size(c.words); word += 8, ++k) {
        const uint32_t from = c.bytes < 8 || word + 8 <= c.bytes ? word : c.bytes - 8;
        g.mov(g.rax, g.qword[g.rdx + from]);
        g.mov(g.rcx, c.words[k]);
        g.xor_(g.rax, g.rcx);
        if (c.bytes < 8) g.shl(g.rax, 64 - 8 * c.bytes);
        g.jnz(fail, G::T_NEAR);
        if (from + 8 >= c.bytes) break;
    }
    if (c.mark) g.mov(g.byte[g.run + c.mark], 1);
    g.jmp(go_on, G::T_NEAR);
    g.L(fail);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::NextPageCheckEntry(uint32_t mark) {
    Impl& g = impl_->Flushed();
    g.mov(g.byte[g.run + mark], 0);
}

void HostEmitter::LoopWhileAt(uint32_t eip, uint32_t limit_offset, uint32_t fetch_length_offset, const void* refetch,
                              const uint8_t* code) {
    Impl& g = impl_->Flushed();
    Spot leave, fetched;
    g.cmp(g.at, eip);
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[g.cpu + fetch_length_offset], 0);
    g.jne(fetched);
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, eip);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(code));
    g.mov(g.rax, reinterpret_cast<uint64_t>(refetch));
    g.call(g.rax);
    g.WindowAfterCall();
    g.test(g.eax, g.eax);
    g.jz(leave);
    g.L(fetched);
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.jb(g.start);
    g.L(leave);
}

namespace {

// RAX = the host address of the 16 code bytes at the EIP in EDX as the
// component count reads them (TargetBytes): in the fetch window, or with
// paging off in the RAM page they lie in when they are all inside CS's limit
// and that page, or it and the next held one after the other (below the
// layout's direct limit, straight in the RAM there: those pages lie one
// after another). Elsewhere it jumps to slow. RCX and R8 are lost.
void TargetCode(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, Spot& slow) {
    using G = Xbyak::CodeGenerator;
    Spot other, have;
    WindowCode(g, {l.fetch_start, l.fetch_length, l.fetch_base}, other);
    g.jmp(have, G::T_NEAR);
    g.L(other);
    if (!l.direct_ram) {
        g.test(g.dword[g.cpu + l.cr0], CR0_PG);
        g.jnz(slow, G::T_NEAR);
    }
    g.movzx(g.ecx, g.word[g.cpu + l.cs_attributes]);
    g.and_(g.ecx, SEGA_PRESENT | SEGA_EXPAND_DOWN);
    g.cmp(g.ecx, SEGA_PRESENT);
    g.jne(slow, G::T_NEAR);
    g.mov(g.ecx, g.edx);
    g.add(g.rcx, 15);
    g.mov(g.r8d, g.dword[g.cpu + l.cs_limit]);
    g.cmp(g.rcx, g.r8);
    g.ja(slow, G::T_NEAR);
    Spot tables;
    if (l.direct_ram && l.direct_limit >= 16) {
        g.mov(g.ecx, g.edx);
        g.add(g.ecx, g.dword[g.cpu + l.cs_base]);
        g.cmp(g.ecx, l.direct_limit - 16);
        g.ja(tables, G::T_NEAR);
        const uint64_t ram = reinterpret_cast<uint64_t>(l.direct_ram);
        if (ram + l.direct_limit <= 0x7FFFFFFFu) {
            g.lea(g.rax, g.ptr[g.rcx + uint32_t(ram)]);
        } else {
            g.mov(g.rax, ram);
            g.add(g.rax, g.rcx);
        }
        g.jmp(have, G::T_NEAR);
    }
    g.L(tables);
    g.mov(g.rax, g.qword[g.cpu + l.read_pages]);
    g.test(g.rax, g.rax);
    g.jz(slow, G::T_NEAR);
    g.mov(g.ecx, g.edx);
    g.add(g.ecx, g.dword[g.cpu + l.cs_base]);
    g.mov(g.r8d, g.ecx);
    g.and_(g.r8d, 0xFFF);
    g.shr(g.ecx, 12);
    Spot tail;
    g.cmp(g.r8d, 4096 - 16);
    g.ja(tail, G::T_NEAR);
    g.mov(g.rax, g.qword[g.rax + g.rcx * 8]);
    g.test(g.rax, g.rax);
    g.jz(slow, G::T_NEAR);
    g.add(g.rax, g.r8);
    g.jmp(have, G::T_NEAR);
    // In a page's last 15 bytes: the next page must follow it in the host.
    g.L(tail);
    g.cmp(g.ecx, 0xFFFFF);
    g.je(slow, G::T_NEAR);
    g.lea(g.rax, g.ptr[g.rax + g.rcx * 8]);
    g.mov(g.rcx, g.qword[g.rax + 8]);
    g.mov(g.rax, g.qword[g.rax]);
    g.test(g.rax, g.rax);
    g.jz(slow, G::T_NEAR);
    g.sub(g.rcx, g.rax);
    g.cmp(g.rcx, 4096);
    g.jne(slow, G::T_NEAR);
    g.add(g.rax, g.r8);
    g.L(have);
}

// Jumps to differ unless the 16 bytes at RAX equal the two words at
// [base + at] (R8 lost).
void JumpUnlessSameBytes(HostEmitter::Impl& g, const Xbyak::Reg64& base, uint32_t at, Spot& differ) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.r8, g.qword[g.rax]);
    g.cmp(g.r8, g.qword[base + at]);
    g.jne(differ, G::T_NEAR);
    g.mov(g.r8, g.qword[g.rax + 8]);
    g.cmp(g.r8, g.qword[base + at + 8]);
    g.jne(differ, G::T_NEAR);
}

// EDX = the relative jump's target (the EIP register lagging by
// eip_owed); past the CS limit it jumps to outside.
void TargetWithin(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, uint32_t eip_owed, Spot& outside) {
    g.mov(g.edx, g.at);
    g.add(g.edx, eip_owed + j.length + j.displacement);
    if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
    g.cmp(g.edx, g.dword[g.cpu + j.limit_offset]);
    g.ja(outside, Xbyak::CodeGenerator::T_NEAR);
}

// Jumps to differ unless the 16 code bytes at the EIP in EDX, where the
// component count reads them (TargetCode), are the two words at bytes (RAX,
// RCX and R8 lost).
void JumpUnlessCodeIs(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, const uint64_t* bytes,
                      Spot& differ) {
    using G = Xbyak::CodeGenerator;
    TargetCode(g, l, differ);
    g.mov(g.rcx, bytes[0]);
    g.cmp(g.qword[g.rax], g.rcx);
    g.jne(differ, G::T_NEAR);
    g.mov(g.rcx, bytes[1]);
    g.cmp(g.qword[g.rax + 8], g.rcx);
    g.jne(differ, G::T_NEAR);
}

// After a transfer to EIP (stored at its field): R9D = the component count
// the entry keeps, RAX the host address of the 16 bytes at EIP and EDX EIP.
// Bytes out of reach jump to unreachable, an entry that keeps no count or
// keeps it for other bytes to differ (RCX, R8 lost).
void EntryCount(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, const void* entry, Spot& unreachable,
                Spot& differ) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.edx, g.at);
    TargetCode(g, l, unreachable);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
    g.movzx(g.r9d, g.byte[g.rcx + l.entry_components]);
    g.test(g.r9d, g.r9d);
    g.jz(differ, G::T_NEAR);
    JumpUnlessSameBytes(g, g.rcx, l.entry_bytes, differ);
}

// hook(processor, EIP before the instruction (R10D), length, entry) called
// and its answer and base_cycles added to the run's cycles.
void CallBranchHook(HostEmitter::Impl& g, const void* hook, uint32_t length, uint32_t base_cycles, const void* entry) {
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, g.r10d);
    g.mov(g.edx, length);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.rax, reinterpret_cast<uint64_t>(hook));
    g.call(g.rax);
    g.WindowAfterCall();
    g.lea(g.cycles, g.ptr[g.cycles + g.rax + base_cycles]);
}

}  // namespace

namespace {

// A known jump whose target lies within CS's limit and whose count is read
// from nothing that could differ (held, or unread): taken with no test, its
// way to the routine never taken.
bool TakenInPlace(const HostEmitter::ShortJump& j, bool target_held) {
    return j.target_inside && !j.target_known && (target_held || j.count_unread);
}

// That jump taken: EIP moved in place (nothing after reads EDX), the counts
// as TakeShortJump adds them.
void TakeInPlace(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::Impl::Pending& p) {
    g.add(g.at, p.eip + j.length + j.displacement);
    if (j.address_mask != 0xFFFFFFFFu) g.and_(g.at, j.address_mask);
    TakenCounts(g, j, p, 7);
}

// JumpShortKnown's taken way to the bytes its count was made for: to slow
// when the target is past the limit or its bytes are others, else the jump
// taken, then on to `to`.
void TakeKnownTarget(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, const HostEmitter::CallStackLayout& l,
                     const HostEmitter::Impl::Pending& p, const uint64_t* target_bytes, bool target_held, Spot& slow,
                     Spot& to) {
    if (j.target_known && target_held) {
        // (Nothing after reads EDX: the bytes are not compared.)
        g.cmp(g.dword[g.cpu + j.limit_offset], j.target);
        g.jb(slow, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.at, j.target);
        TakenCounts(g, j, p, 7);
        g.jmp(to, Xbyak::CodeGenerator::T_NEAR);
        return;
    }
    if (TakenInPlace(j, target_held)) {
        TakeInPlace(g, j, p);
    } else {
        TargetWithin(g, j, p.eip, slow);
        if (!target_held && !j.count_unread) JumpUnlessCodeIs(g, l, target_bytes, slow);
        TakeShortJump(g, j, p, 7);
    }
    g.jmp(to, Xbyak::CodeGenerator::T_NEAR);
}

}  // namespace

void HostEmitter::JumpShortKnown(const ShortJump& j, const CallStackLayout& l, const uint64_t* target_bytes,
                                 const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word,
                                 bool target_held, uint8_t* other_way) {
    Impl& g = *impl_;
    using G = Xbyak::CodeGenerator;
    const Impl::Pending p = TakePending(g);
    // A 486 timed run's JMP, settled after (its known target's bytes held,
    // nothing owed), whose settle takes the registers as TimedRunLast left
    // them (run_last_kept_at): past the limit straight to the other way,
    // and the way in line goes on without jumping over that way's jump,
    // leaving RAX and the cycles register alone. (Not for the JMPs that
    // take their check there: in C32SORT's quicksort block the shorter
    // code measured 5 % slower, by its layout alone.)
    if (j.settled_after && j.target_known && target_held && (target_bytes || j.count_unread) && other_way &&
        j.condition < 0 && !p.eip && !p.cycles && !p.count && !p.slice && g.run_last_kept_at == int32_t(g.getSize())) {
        g.cmp(g.dword[g.cpu + j.limit_offset], j.target);
        g.jb(reinterpret_cast<const void*>(other_way));
        g.mov(g.at, j.target);
        g.run_last_kept_at = int32_t(g.getSize());
        return;
    }
    Spot not_taken, done, slow;
    if (j.condition < 0 && (target_bytes || j.count_unread) && TakenInPlace(j, target_held)) {
        // (Always taken, and nothing left for the routine: only EIP and
        // the counts move.)
        const bool keep = g.copies_past_counts && g.CopiesLive();
        TakeInPlace(g, j, p);
        if (keep) g.copies_at = int32_t(g.getSize());
        return;
    }
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    if (target_bytes || j.count_unread) TakeKnownTarget(g, j, l, p, target_bytes, target_held, slow, done);
    g.L(slow);
    if (other_way) {
        // With what is owed added: that way goes on from the jump itself.
        g.pending = p;
        g.Flushed();
        g.jmp(reinterpret_cast<const void*>(other_way), G::T_NEAR);
    } else {
        // The routine reads the condition from EFLAGS, which the host's own
        // jump above may have left owed, and EIP, the cycles and the count
        // as they stand before the jump.
        if (j.condition >= 0) g.MaterializeFlags(ConditionFlags(j.condition));
        g.pending = p;
        CallHandler(handler, entry, exit_code, not_run_word);
    }
    if (j.condition >= 0) {
        g.jmp(done, G::T_NEAR);
        g.L(not_taken);
        SkipShortJump(g, j, p);
    }
    g.L(done);
}

namespace {

// The start of a jump's ways apart: what is owed before it taken now, kept
// with the jump for its way not taken.
HostEmitter::Impl::Pending BeginApart(HostEmitter::Impl& g, const HostEmitter::ShortJump& j) {
    const HostEmitter::Impl::Pending p = TakePending(g);
    g.apart_not_taken = g.apart_end = Spot{};
    g.apart_jump = j;
    g.apart_owed = p;
    g.apart_unread = g.cycles_unread;
    g.apart_routine = false;
    // A compare's slot left to this way (SaveOnTakenWay) is not stored at
    // all: past the host's branch on the compare's own flags, those flags
    // are still the host's, and they go into EFLAGS there, so that no exit
    // of this way redoes the compare from a slot it would first have to
    // store (the way not taken keeps the slot skipped, owing the flags).
    const HostEmitter::Impl::TakenWaySave save = g.taken_way_save;
    g.taken_way_save = HostEmitter::Impl::TakenWaySave{};
    const bool straight = save.held && g.StraightFrom(save.at) && g.HostFlagsGive(j.condition) &&
                          g.OwedFor(j.condition) && g.OwedFor(j.condition)->offset == save.offset;
    const HostEmitter::DeferredFlags owed = straight ? *g.OwedFor(j.condition) : HostEmitter::DeferredFlags{};
    g.apart_copies =
        g.copies_past_counts && g.HostFlagsGive(j.condition) ? g.CopiesNow() : HostEmitter::Impl::CopiesAt{};
    g.JumpUnless(j.condition, g.apart_not_taken);
    if (straight) {
        // (JumpUnless loses EAX: neither way reads the compare's operand
        // after it.)
        const HostEmitter::Impl::Copies::Kept kept(g);
        const bool logic = owed.op == 1 || owed.op == 4 || owed.op == 6;
        g.TakeFlagsLosingA(owed.mask, logic ? (owed.mask & kStatusNoAf) : owed.mask);
        g.apart_save = save;
        g.TakeExitFlags(g.exit_flags, g.exit_flag_count);
        ++g.taken_way_saves;
    }
    return p;
}

}  // namespace

void HostEmitter::JumpShortTakenWay(const ShortJump& j, uint32_t target, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    const Impl::Pending p = BeginApart(g, j);
    // The target is a constant: compared with the limit as it is, then
    // EIP set to it (ShortJumpTarget and TakeShortJump with the target
    // known; the code after the taken way reads no EDX).
    ConstantTargetInside(g, j, p, target, exit_code, not_run_word);
    // The EIP register lags the jump by what is owed: when that is the way
    // from the target to the jump (a loop's pass that stored no EIP on the
    // way, back at its start), it holds the target already.
    if (uint32_t(p.eip + j.length + j.displacement) != 0) g.mov(g.at, target);
    Impl::Pending counted = p;
    counted.count = 0;
    TakenCounts(g, j, counted, 7);
    // The count owed before the jump stays owed on both its ways, each
    // adding it with the jump's own.
    g.pending.count += p.count;
    g.apart_owed.count = 0;
}

void HostEmitter::JumpShortKnownTakenWay(const ShortJump& j, const CallStackLayout& l, const uint64_t* target_bytes,
                                         const void* handler, const void* entry, uint8_t* exit_code,
                                         uint32_t not_run_word, bool target_held, uint32_t fall_through) {
    Impl& g = *impl_;
    using G = Xbyak::CodeGenerator;
    const Impl::Pending p = BeginApart(g, j);
    Spot slow, taken;
    if (target_bytes || j.count_unread) TakeKnownTarget(g, j, l, p, target_bytes, target_held, slow, taken);
    g.L(slow);
    // As JumpShortKnown's routine way; the EIP it leaves tells the way.
    g.MaterializeFlags(ConditionFlags(j.condition));
    g.pending = p;
    CallHandler(handler, entry, exit_code, not_run_word);
    // The copies the way not taken starts with, read back from the fields
    // the routine left.
    if (g.apart_copies.live)
        for (unsigned i = 0; i < 2; ++i)
            if (g.apart_copies.valid[i])
                g.mov(Xbyak::Reg32(Impl::kCopyRegisters[i]), g.dword[g.cpu + g.apart_copies.offset[i]]);
    g.cmp(g.at, fall_through - g.pending.eip);
    g.je(g.apart_end, G::T_NEAR);
    g.apart_routine = true;
    g.L(taken);
}

void HostEmitter::JumpNotTakenWay(bool leave_owed) {
    Impl& g = *impl_;
    // (The way on keeps the slot the taken way left unsaved, and owes its
    // flags again.)
    g.EndApartSave();
    const bool unread = g.cycles_unread;
    g.cycles_unread = g.apart_unread;
    const ShortJump& j = g.apart_jump;
    const Impl::Pending& p = g.apart_owed;
    // Without cycles to add, what the way not taken would add to EIP and
    // the count (the jump's length and what was owed before it) stays owed
    // for the code after it; the routine's way, which joins it with both
    // up to date, takes them back first. Nothing runs into that place: the
    // taken way before it leaves by an exit or a jump.
    const bool adds_cycles = j.not_taken + p.cycles && !g.cycles_unread && !j.settled_after;
    if (leave_owed && !adds_cycles) {
        if (g.apart_routine) {
            g.L(g.apart_end);
            g.sub(g.at, j.length + p.eip);
            if (p.count) g.sub(g.count, p.count);
        }
        g.L(g.apart_not_taken);
        g.CopiesAgain(g.apart_copies);
        g.pending.eip += j.length + p.eip;
        g.pending.count += p.count;
    } else {
        g.L(g.apart_not_taken);
        SkipShortJump(g, j, p);
        g.L(g.apart_end);
        g.CopiesAgain(g.apart_copies);
    }
    g.apart_copies = Impl::CopiesAt{};
    g.cycles_unread = unread;
}

void HostEmitter::LoopKnown(const ShortJump& j, unsigned address_size, uint32_t count_offset, const CallStackLayout& l,
                            const uint64_t* target_bytes, const uint64_t* next_bytes, uint32_t next_components,
                            const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    using G = Xbyak::CodeGenerator;
    const Impl::Pending p = TakePending(g);
    Spot not_taken, slow, done;
    // R9D = the count stepped down (a 16-bit count keeps the upper half).
    g.mov(g.eax, g.dword[g.cpu + count_offset]);
    if (address_size == 4)
        g.sub(g.eax, 1);
    else
        g.sub(g.ax, 1);
    g.mov(g.r9d, g.eax);
    g.jz(not_taken, G::T_NEAR);
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    TargetWithin(g, j, p.eip, slow);
    if (!j.count_unread) JumpUnlessCodeIs(g, l, target_bytes, slow);
    g.mov(g.dword[g.cpu + count_offset], g.r9d);
    TakeShortJump(g, j, p, 11);
    g.jmp(done, G::T_NEAR);
    g.L(not_taken);
    g.lea(g.edx, g.ptr[g.r12 + p.eip + j.length]);
    JumpUnlessCodeIs(g, l, next_bytes, slow);
    g.mov(g.dword[g.cpu + count_offset], g.r9d);
    g.mov(g.at, g.edx);
    g.add(g.cycles, 11 + next_components + p.cycles);
    if (p.count) g.add(g.count, p.count);
    g.jmp(done, G::T_NEAR);
    g.L(slow);
    // The routine runs the LOOP from EIP, the cycles and the count as they
    // stand before it.
    g.pending = p;
    CallHandler(handler, entry, exit_code, not_run_word);
    g.L(done);
}

namespace {

// The near CALL's frame written on top of the call stack as
// PushNearCallFrame writes it, and the count moved past it (EAX = the count,
// below the limit; RAX, RCX and R11 lost). Without site: EDX = CS's base,
// R8D = the target's linear address, R10D = the CALL's EIP, ESI lost.
// esp_back: how far the stack pointer has moved up since the CALL pushed
// (a RET's pop); note_return: last_call_return is set too. big_stack: the
// CALL's push just found the stack 32 bits wide (SS's B bit set outside real
// mode), so SP is read whole without testing the attributes again. A site
// whose target was read takes its linear address from R8D.
void WriteNearFrame(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, const HostEmitter::CallSite* site,
                    uint32_t length, bool operand32, uint32_t esp_back, bool note_return, bool big_stack = false) {
    const uint32_t target_linear = site ? site->cs_base + site->target : 0;
    const uint32_t back_linear = site ? site->cs_base + site->back : 0;
    // R11 = the new frame, filled as PushNearCallFrame fills it, in whole
    // dwords and a qword whose spare bytes are the cleared fields and the
    // padding: eleven stores where a clear and each field's own took
    // nineteen on every call.
    g.imul(g.r11d, g.eax, uint32_t(sizeof(CallFrame)));
    g.lea(g.r11, g.ptr[g.cpu + g.r11 + l.frames]);
    g.inc(g.eax);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    static_assert(offsetof(CallFrame, callee_selector) == 2 && offsetof(CallFrame, return_selector) == 4 &&
                      offsetof(CallFrame, origin_offset) == 8,
                  "the selectors are one dword and a word with the padding after it");
    g.movzx(g.ecx, g.word[g.cpu + l.cs_selector]);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, return_selector)], g.ecx);
    g.imul(g.ecx, g.ecx, 0x10001);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, caller_selector)], g.ecx);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, origin_offset)], g.r10d);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, callee_offset)], g.at);
    if (site) {
        g.mov(g.dword[g.r11 + offsetof(CallFrame, return_offset)], site->back);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, origin_linear)], site->cs_base + site->eip);
        if (site->target_read)
            g.mov(g.dword[g.r11 + offsetof(CallFrame, target_linear)], g.r8d);
        else
            g.mov(g.dword[g.r11 + offsetof(CallFrame, target_linear)], target_linear);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, return_linear)], back_linear);
        if (note_return) g.mov(g.dword[g.cpu + l.last_call_return], back_linear);
    } else {
        g.lea(g.ecx, g.ptr[g.r10 + length]);
        if (!operand32) g.movzx(g.ecx, g.cx);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, return_offset)], g.ecx);
        g.lea(g.esi, g.ptr[g.rdx + g.r10]);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, origin_linear)], g.esi);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, target_linear)], g.r8d);
        g.add(g.ecx, g.edx);
        g.mov(g.dword[g.r11 + offsetof(CallFrame, return_linear)], g.ecx);
        if (note_return) g.mov(g.dword[g.cpu + l.last_call_return], g.ecx);
    }
    static_assert(offsetof(CallFrame, stack_pointer) == offsetof(CallFrame, stack_selector) + 4,
                  "the stack's selector is a dword with the padding after it");
    g.movzx(g.ecx, g.word[g.cpu + l.ss_selector]);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, stack_selector)], g.ecx);
    // SP read at the width the push wrote it: a dword read of the word
    // just stored waits for the store to reach the cache.
    if (big_stack) {
        g.mov(g.ecx, g.dword[g.cpu + l.esp]);
        if (esp_back) g.sub(g.ecx, esp_back);
    } else {
        Spot big, read;
        g.test(g.word[g.cpu + l.ss_attributes], SEGA_BIG);
        g.jnz(big);
        g.movzx(g.ecx, g.word[g.cpu + l.esp]);
        if (esp_back) {
            g.sub(g.ecx, esp_back);
            g.movzx(g.ecx, g.cx);
        }
        g.jmp(read);
        g.L(big);
        g.mov(g.ecx, g.dword[g.cpu + l.esp]);
        if (esp_back) g.sub(g.ecx, esp_back);
        g.L(read);
    }
    g.mov(g.dword[g.r11 + offsetof(CallFrame, stack_pointer)], g.ecx);
    // is_interrupt, the two code sizes, kind and vector (a near CALL's: 0,
    // the code size twice, 0, 0) and the padding to the frame's end.
    static_assert(offsetof(CallFrame, caller_code32) == offsetof(CallFrame, is_interrupt) + 1 &&
                      offsetof(CallFrame, callee_code32) == offsetof(CallFrame, is_interrupt) + 2 &&
                      offsetof(CallFrame, kind) == offsetof(CallFrame, is_interrupt) + 3 &&
                      offsetof(CallFrame, vector) == offsetof(CallFrame, is_interrupt) + 4 &&
                      sizeof(CallFrame) == offsetof(CallFrame, is_interrupt) + 8,
                  "the byte fields and the padding are the frame's last qword");
    if (site) {
        // (The block's bytes were decoded at this code size, which its
        // entry holds it to.)
        g.mov(g.qword[g.r11 + offsetof(CallFrame, is_interrupt)], site->code32 ? 0x10100 : 0);
    } else {
        static_assert(SEGA_BIG == 1 << 4, "the code size bit moved to the code size bytes");
        g.movzx(g.ecx, g.word[g.cpu + l.cs_attributes]);
        g.and_(g.ecx, SEGA_BIG);
        g.imul(g.ecx, g.ecx, 0x1010);
        g.mov(g.qword[g.r11 + offsetof(CallFrame, is_interrupt)], g.rcx);
    }
}

}  // namespace

void HostEmitter::CallTaken(const CallStackLayout& l, const void* hook, uint32_t hook_length, uint32_t length,
                            bool operand32, uint32_t base_cycles, const void* entry, uint32_t known,
                            const CallSite* site, uint32_t held) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot slow, unlabelled, done;
    // EIP is the target, R10D the CALL's own.
    if (known) {
        g.mov(g.dword[g.cpu + l.eip], g.at);
        g.mov(g.r9d, known);
    } else {
        EntryCount(g, l, entry, slow, slow);
    }
    // Room for the frame, and nobody fed by it.
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    g.cmp(g.eax, CallFrameStack::kLimit);
    g.jae(slow, G::T_NEAR);
    g.cmp(g.byte[g.cpu + l.profile], 0);
    g.jne(slow, G::T_NEAR);
    // A block runs only at the EIP and code segment base it was made at
    // (its entry proves both, and its constant jumps rely on it) and
    // nothing before the CALL in it changes them: the CALL's facts hold.
    const uint32_t target_linear = site ? site->cs_base + site->target : 0;
    const uint32_t back_linear = site ? site->cs_base + site->back : 0;
    if (!site) {
        // EDX = CS's base, R8D = the target's linear address.
        g.mov(g.edx, g.dword[g.cpu + l.cs_base]);
        g.lea(g.r8d, g.ptr[g.rdx + g.r12]);
    } else if (site->target_read) {
        // R8D = the target's linear address, from the base the block runs at.
        g.lea(g.r8d, g.ptr[g.r12 + int32_t(site->cs_base)]);
    }
    // The target's linear address is a constant.
    const bool fixed_target = site && !site->target_read;
    // While the debugger runs the machine, a target labelled before only,
    // by its slot alone: with the store's counter where it was when the slot
    // was filled, the record's pin and label are as they were then (every
    // change of either moves the counter), so the record is not read. The
    // slot's address and call_kept are one qword; a slot with call_kept set
    // was filled by LabelCallTarget, which made the store, and the store
    // lives as long as the processor (a block that knows its counter's
    // address reads it once, for both tests).
    if (site && site->label_counter) {
        g.mov(g.rcx, reinterpret_cast<uint64_t>(site->label_counter));
        g.mov(g.ecx, g.dword[g.rcx]);
        g.cmp(g.ecx, site->labels_at);
        g.je(unlabelled, G::T_NEAR);
    }
    g.cmp(g.byte[g.cpu + l.debug_mode], 0);
    g.je(unlabelled, G::T_NEAR);
    if (fixed_target) {
        const uint32_t slot = (target_linear ^ (target_linear >> 6)) & (CpuDebugState::kLabelledSlots - 1);
        if (site->label_counter) {
            g.cmp(g.ecx, g.dword[g.cpu + l.labelled_counter]);
            g.jne(slow, G::T_NEAR);
        }
        g.mov(g.r11, uint64_t(target_linear) | uint64_t(1) << 32);
        g.cmp(g.r11, g.qword[g.cpu + (l.labelled + slot * 16)]);
    } else {
        g.mov(g.ecx, g.r8d);
        g.shr(g.ecx, 6);
        g.xor_(g.ecx, g.r8d);
        g.and_(g.ecx, CpuDebugState::kLabelledSlots - 1);
        g.shl(g.ecx, 4);
        g.mov(g.r11d, g.r8d);
        g.bts(g.r11, 32);
        g.cmp(g.r11, g.qword[g.cpu + g.rcx + l.labelled]);
    }
    g.jne(slow, G::T_NEAR);
    if (!(site && site->label_counter)) {
        g.mov(g.rcx, g.qword[g.cpu + l.disasm_store]);
        g.mov(g.ecx, g.dword[g.rcx + l.store_counter]);
        g.cmp(g.ecx, g.dword[g.cpu + l.labelled_counter]);
        g.jne(slow, G::T_NEAR);
    }
    g.L(unlabelled);
    if (held && site && known) {
        // The frame held off: its RET in the run drops it, an exit before
        // that writes it (HeldFrameExit).
        g.mov(g.dword[g.cpu + l.last_call_return], back_linear);
    } else {
        WriteNearFrame(g, l, site, length, operand32, 0, true, site && site->stack32);
        held = 0;
    }
    g.mov(g.byte[g.cpu + l.stepped_into_call], 1);
    g.mov(g.byte[g.cpu + l.task_switch_by_call], 0);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
    g.L(done);
    // The hook's way (a label to make, the profiler fed, a stack at its
    // limit) is set aside, so that the usual way runs straight on.
    g.cold_code.push_back([slow, done, hook, hook_length, base_cycles, entry, held](Impl& c) mutable {
        c.L(slow);
        CallBranchHook(c, hook, hook_length, base_cycles, entry);
        if (held) c.mov(c.byte[c.run + held], 1);
        c.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    });
}

uint8_t* HostEmitter::HeldFrameExit(const CallStackLayout& l, const CallSite& site, uint32_t held, uint8_t* exit_code) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot over, write;
    g.jmp(over, G::T_NEAR);
    uint8_t* const stub = g.JoinHere();
    g.cmp(g.byte[g.run + held], 0);
    g.je(write);
    g.mov(g.byte[g.run + held], 0);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    g.L(write);
    // (The exit word kept.)
    g.mov(g.edx, g.eax);
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    WriteNearFrame(g, l, &site, 0, true, 0, false);
    g.mov(g.eax, g.edx);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    g.L(over);
    return stub;
}

namespace {

// R9D = the component count the table of target counts keeps for the 16
// bytes at RAX at the EIP in EDX with this code size and processor class;
// to miss when it keeps none for them (RCX, R8 and R11 lost).
void TableCount(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, Spot& miss) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.ecx, g.edx);
    g.shr(g.ecx, 8);
    g.xor_(g.ecx, g.edx);
    g.and_(g.ecx, 255);
    g.lea(g.rcx, g.ptr[g.rcx + g.rcx * 2]);
    g.mov(g.r11, reinterpret_cast<uint64_t>(l.target_counts));
    g.lea(g.r11, g.ptr[g.r11 + g.rcx * 8]);
    g.cmp(g.edx, g.dword[g.r11 + 16]);
    g.jne(miss, G::T_NEAR);
    JumpUnlessSameBytes(g, g.r11, 0, miss);
    g.movzx(g.ecx, g.word[g.cpu + l.cs_attributes]);
    g.shr(g.ecx, 4);
    static_assert(SEGA_BIG == 1 << 4, "the key's code size bit");
    g.and_(g.ecx, 1);
    g.or_(g.ecx, l.class_key);
    g.cmp(g.cl, g.byte[g.r11 + 21]);
    g.jne(miss, G::T_NEAR);
    g.movzx(g.r9d, g.byte[g.r11 + 20]);
    g.test(g.r9d, g.r9d);
    g.jz(miss, G::T_NEAR);
}

// After a transfer to EIP: R9D = the target's component count the entry
// keeps for its bytes, or else the one the table of target counts keeps for
// them; with neither it jumps to slow. table_first (a jump through a table,
// whose targets change from one jump to the next): the table is asked
// first, the entry's one target after it.
void KnownCount(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, const void* entry, Spot& slow,
                bool table_first = false) {
    using G = Xbyak::CodeGenerator;
    Spot table, counted;
    if (table_first) {
        Spot own;
        g.mov(g.dword[g.cpu + l.eip], g.at);
        g.mov(g.edx, g.at);
        TargetCode(g, l, slow);
        TableCount(g, l, own);
        g.jmp(counted, G::T_NEAR);
        g.L(own);
        g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
        g.movzx(g.r9d, g.byte[g.rcx + l.entry_components]);
        g.test(g.r9d, g.r9d);
        g.jz(slow, G::T_NEAR);
        JumpUnlessSameBytes(g, g.rcx, l.entry_bytes, slow);
        g.L(counted);
        return;
    }
    // The count the entry keeps (for the target it went to last) ...
    EntryCount(g, l, entry, slow, table);
    g.jmp(counted, G::T_NEAR);
    // ... or the one the table of target counts keeps for them, which in
    // the Pentium loop the entry then keeps in its turn, as the routine that
    // counts a target anew keeps its own (TargetComponents): a RET whose
    // entry was left at a rare caller (the first call into a recursive sort)
    // finds its usual one there from the next return on, without the
    // table's lookup. (The 486 loops keep their code: the stores made
    // C16CALC on the 486DX2-66 3 % slower, its RETs going back to callers
    // in turn.)
    g.L(table);
    TableCount(g, l, slow);
    if (l.keep_table_count) {
        g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
        g.mov(g.r8, g.qword[g.r11]);
        g.mov(g.qword[g.rcx + l.entry_bytes], g.r8);
        g.mov(g.r8, g.qword[g.r11 + 8]);
        g.mov(g.qword[g.rcx + l.entry_bytes + 8], g.r8);
        g.mov(g.byte[g.rcx + l.entry_components], g.r9b);
    }
    g.L(counted);
}

}  // namespace

void HostEmitter::IndirectJumpTaken(const CallStackLayout& l, const void* hook, uint32_t length, uint32_t base_cycles,
                                    const void* entry) {
    Impl& g = impl_->Flushed();
    Spot slow, done;
    KnownCount(g, l, entry, slow, true);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(slow);
    CallBranchHook(g, hook, length, base_cycles, entry);
    g.L(done);
}

namespace {

// ReturnTaken's pop of the frame its block's own CALL pushed (the newest,
// whose return this is): unless the profiler is fed, the count goes down
// by one (an empty stack stays empty) and the target's count is taken.
void PopOwnFrame(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, uint32_t base_cycles, Spot& slow) {
    using G = Xbyak::CodeGenerator;
    Spot pop_done;
    g.cmp(g.byte[g.cpu + l.profile], 0);
    g.jne(slow, G::T_NEAR);
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    g.sub(g.eax, 1);
    g.jb(pop_done);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    g.L(pop_done);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
}

// ReturnTaken's pop of the newest frame when this is its return (bound at
// counted, R9D the target's count); a frame for another return goes to
// deeper (PopFrameBelow).
void PopNewestFrame(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, uint32_t base_cycles, Spot& counted,
                    Spot& deeper, Spot& slow) {
    using G = Xbyak::CodeGenerator;
    Spot popped;
    g.L(counted);
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    g.test(g.eax, g.eax);
    g.jz(popped, G::T_NEAR);
    g.cmp(g.byte[g.cpu + l.profile], 0);
    g.jne(slow, G::T_NEAR);
    g.mov(g.ecx, g.dword[g.cpu + l.cs_base]);
    g.add(g.ecx, g.at);
    g.dec(g.eax);
    g.imul(g.r11d, g.eax, uint32_t(sizeof(CallFrame)));
    g.cmp(g.ecx, g.dword[g.cpu + g.r11 + (l.frames + offsetof(CallFrame, return_linear))]);
    g.jne(deeper, G::T_NEAR);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    g.L(popped);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
}

// PopNewestFrame's way when the newest frame is not this return's (bound at
// deeper: EAX one below the count, R11D the newest frame's offset, ECX the
// linear return address, R9D the target's count): a return to the frame
// below it drops both, as the call stack's own pop does. A CALL whose frame
// its routine pops off the guest's stack (`call next / pop ax / jmp ax`,
// code finding its own address) leaves that frame newest, and the RET after
// it returns to the caller below. Anything else goes to slow.
void PopFrameBelow(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, uint32_t base_cycles, Spot& deeper,
                   Spot& done, Spot& slow) {
    using G = Xbyak::CodeGenerator;
    g.L(deeper);
    g.test(g.eax, g.eax);
    g.jz(slow, G::T_NEAR);
    g.cmp(g.ecx,
          g.dword[g.cpu + g.r11 + (l.frames + offsetof(CallFrame, return_linear) - uint32_t(sizeof(CallFrame)))]);
    g.jne(slow, G::T_NEAR);
    g.dec(g.eax);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
    g.jmp(done, G::T_NEAR);
}

}  // namespace

void HostEmitter::ReturnTaken(const CallStackLayout& l, const void* hook, uint32_t length, uint32_t base_cycles,
                              const void* entry, uint32_t known_at, uint32_t known, bool own_frame, uint32_t held,
                              const CallSite* held_site) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot slow, done, elsewhere, counted, pushed, deeper;
    if (!(known && own_frame && held_site)) held = 0;
    // The usual way runs straight on to done; the others (a return
    // elsewhere, a frame the hook pushed, the hook itself) are set aside.
    const bool own = known && own_frame;
    if (known) {
        // Back into the block, whose bytes there fix the count; any other
        // return address counts its target, out of the way.
        g.mov(g.dword[g.cpu + l.eip], g.at);
        g.cmp(g.at, known_at);
        g.jne(elsewhere, G::T_NEAR);
        g.mov(g.r9d, known);
        if (held) {
            // One the CALL held off is dropped unwritten (the profiler was
            // not fed then, and nothing between them changes that).
            g.cmp(g.byte[g.run + held], 0);
            g.jne(pushed, G::T_NEAR);
            g.mov(g.dword[g.cpu + l.components], g.r9d);
            g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
        } else if (own) {
            // The CALL's frame is the newest, its return this one: popped
            // unless the profiler is fed (the hook tells it).
            PopOwnFrame(g, l, base_cycles, slow);
        }
    } else {
        KnownCount(g, l, entry, slow);
    }
    if (!own) PopNewestFrame(g, l, base_cycles, counted, deeper, slow);
    g.L(done);
    const CallSite site = held ? *held_site : CallSite{};
    const CallStackLayout layout = l;
    g.cold_code.push_back([=](Impl& c) mutable {
        if (held) {
            // The frame the CALL's hook pushed: popped as its own.
            c.L(pushed);
            c.mov(c.byte[c.run + held], 0);
            PopOwnFrame(c, layout, base_cycles, slow);
            c.jmp(done, G::T_NEAR);
        }
        if (own) {
            PopNewestFrame(c, layout, base_cycles, counted, deeper, slow);
            c.jmp(done, G::T_NEAR);
        }
        if (known) {
            c.L(elsewhere);
            if (held) {
                // The held frame written first, as the CALL would have left
                // it (ESP before this RET's pop), unless the CALL's hook
                // pushed it.
                Spot write, written;
                c.cmp(c.byte[c.run + held], 0);
                c.je(write);
                c.mov(c.byte[c.run + held], 0);
                c.jmp(written, G::T_NEAR);
                c.L(write);
                c.mov(c.eax, c.dword[c.cpu + layout.frame_count]);
                WriteNearFrame(c, layout, &site, 0, true, 4, false);
                c.L(written);
            }
            KnownCount(c, layout, entry, slow);
            c.jmp(counted, G::T_NEAR);
        }
        PopFrameBelow(c, layout, base_cycles, deeper, done, slow);
        c.L(slow);
        CallBranchHook(c, hook, length, base_cycles, entry);
        c.jmp(done, G::T_NEAR);
    });
}

namespace {
// A patchable jump: E9 with rel32 0 (on to the next instruction) and the
// plain exit with the word after it, reached with the jump's address in
// RDX. (The chained entry the jump leads to sets the word itself where it
// leaves, so the patched way need not.)
void ChainSite(HostEmitter::Impl& g, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
               Xbyak::Label* jump = nullptr, std::vector<uint8_t*>* sites = nullptr) {
    // RDX = the address of the jump right after this LEA.
    g.lea(g.rdx, g.ptr[g.rip]);
    if (jump) g.L(*jump);
    if (sites) sites->push_back(const_cast<uint8_t*>(g.getCurr()));
    g.db(0xE9);
    g.dd(0);
    g.mov(g.qword[g.run + exit_site_offset], g.rdx);
    g.mov(g.eax, word);
    g.jmp(reinterpret_cast<const void*>(exit_code));
}
}  // namespace

void HostEmitter::ExitChained(uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, uint32_t fall_through,
                              bool known_fall_through, const uint32_t* known_target, bool target_first,
                              bool target_alone) {
    Impl& g = impl_->Flushed();
    Spot other;
    g.Spill();
    g.MaterializeFlags();
    if (target_alone && known_target && *known_target != fall_through) {
        // The target in the fall-through's place: the same two jumps and
        // one compare, the fall-through (which only a way running the JMP
        // through the interpreter leaves at) going with any other EIP.
        uint32_t* const taken = g.exit_count_taken;
        g.cmp(g.at, *known_target);
        g.jne(other, Xbyak::CodeGenerator::T_NEAR);
        g.TakeExitCount();
        ChainSite(g, exit_code, word, exit_site_offset, nullptr, &known_target_sites_);
        g.L(other);
        g.exit_count_taken = taken;
        g.TakeExitCount();
        ChainSite(g, exit_code, word, exit_site_offset);
        return;
    }
    if (target_first && known_target && *known_target != fall_through) {
        // A JMP leaves at its target: one compare before its jump; the
        // fall-through and any other EIP (which only a way running the JMP
        // through the interpreter could leave) after it. The fall-through is
        // counted as gone on, the target and any other EIP as taken, as
        // below.
        uint32_t* const taken = g.exit_count_taken;
        Spot not_target;
        g.cmp(g.at, *known_target);
        g.jne(not_target, Xbyak::CodeGenerator::T_NEAR);
        g.TakeExitCount();
        ChainSite(g, exit_code, word, exit_site_offset, nullptr, &known_target_sites_);
        g.L(not_target);
        g.cmp(g.at, fall_through);
        g.jne(other, Xbyak::CodeGenerator::T_NEAR);
        g.TakeExitCount(true);
        ChainSite(g, exit_code, word, exit_site_offset, nullptr, known_fall_through ? &known_target_sites_ : nullptr);
        g.L(other);
        g.exit_count_taken = taken;
        g.TakeExitCount();
        ChainSite(g, exit_code, word, exit_site_offset);
        return;
    }
    g.cmp(g.at, fall_through);
    g.jne(other, Xbyak::CodeGenerator::T_NEAR);
    g.TakeExitCount(true);
    // (EIP is fall_through on this way every time.)
    ChainSite(g, exit_code, word, exit_site_offset, nullptr, known_fall_through ? &known_target_sites_ : nullptr);
    g.L(other);
    g.TakeExitCount();
    if (known_target && *known_target != fall_through) {
        Spot elsewhere;
        g.cmp(g.at, *known_target);
        g.jne(elsewhere, Xbyak::CodeGenerator::T_NEAR);
        ChainSite(g, exit_code, word, exit_site_offset, nullptr, &known_target_sites_);
        g.L(elsewhere);
    }
    ChainSite(g, exit_code, word, exit_site_offset);
}

namespace {
// RAX = the entry at offset `field` of the slot the table of chained entries
// has for the linear address in EAX (records of 64 bytes, at R8 + RCX * 8);
// to miss when the slot holds another address or none, or (cs_base not null)
// was made with another code segment base.
// R8 = the table, RCX = the slot's index in quadwords for the linear address
// in EAX.
void TableSlot(HostEmitter::Impl& g, const HostEmitter::ChainCheck& c) {
    g.mov(g.ecx, g.eax);
    g.shr(g.ecx, 12);
    g.xor_(g.ecx, g.eax);
    g.and_(g.ecx, c.indirect_mask);
    g.shl(g.ecx, 3);  // 64-byte slots
    g.mov(g.r8, reinterpret_cast<uint64_t>(c.indirect_targets));
}

void TableEntry(HostEmitter::Impl& g, const HostEmitter::ChainCheck& c, uint32_t field, Spot& miss,
                const uint32_t* cs_base = nullptr) {
    using G = Xbyak::CodeGenerator;
    TableSlot(g, c);
    g.cmp(g.eax, g.dword[g.r8 + g.rcx * 8]);
    g.jne(miss, G::T_NEAR);
    if (cs_base) {
        g.cmp(g.dword[g.r8 + g.rcx * 8 + 4], *cs_base);
        g.jne(miss, G::T_NEAR);
    }
    g.mov(g.rax, g.qword[g.r8 + g.rcx * 8 + field]);
    g.test(g.rax, g.rax);
    g.jz(miss, G::T_NEAR);
}
}  // namespace

namespace {
// Into the entry at offset `field` of the slot at R8 + RCX * 8 through the
// guess of it beside the slot's guess (at `guesses` + 1 KiB, keyed by R11D
// as that one), r lost: the host's jump reads its target from the guess,
// which it takes only where it equals the slot's entry; where it does not,
// it takes the slot's and jumps to that.
void JumpThroughGuess(HostEmitter::Impl& g, const uint32_t* guesses, uint32_t field, const Xbyak::Reg64& r) {
    using G = Xbyak::CodeGenerator;
    Spot stale;
    const int32_t table = int32_t(reinterpret_cast<uintptr_t>(guesses + HostEmitter::kGuessSlots));
    g.mov(r, g.qword[g.r11 * 2 + table]);
    g.cmp(r, g.qword[g.r8 + g.rcx * 8 + field]);
    g.jne(stale, G::T_NEAR);
    g.jmp(r);
    g.L(stale);
    g.mov(r, g.qword[g.r8 + g.rcx * 8 + field]);
    g.mov(g.qword[g.r11 * 2 + table], r);
    g.jmp(r);
}
}  // namespace

void HostEmitter::ExitComputed(const ChainCheck& c, bool settled, uint32_t cs_base, uint8_t* exit_code, uint32_t word,
                               uint32_t exit_site_offset, uint32_t fall_through, HeldNeeds* held,
                               bool known_fall_through, bool fall_through_first, uint32_t* guesses) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot other, site, guess_missed, found;
    Xbyak::Label jump;
    if (!g.guess_key || !held || !settled || !c.indirect_targets) guesses = nullptr;
    g.guess_key = false;
    g.Spill();
    g.MaterializeFlags();
    // (Without fall_through_first the fall-through is looked up as any
    // other target is.)
    if (fall_through_first) {
        g.cmp(g.at, fall_through);
        g.jne(other, G::T_NEAR);
        g.TakeExitCount(true);
        // (EIP is fall_through on this way every time.)
        ChainSite(g, exit_code, word, exit_site_offset, nullptr, known_fall_through ? &known_target_sites_ : nullptr);
    }
    g.L(other);
    g.TakeExitCount();
    if (c.indirect_targets) {
        // The target's linear address and the entry its slot keeps; the
        // entry checks everything else. (A block keeping its entry's state
        // runs with the code segment base it was made with: its entries
        // proved it, and nothing in it loads a segment.)
        if (settled && held) {
            if (cs_base)
                g.lea(g.eax, g.ptr[g.at + int32_t(cs_base)]);
            else
                g.mov(g.eax, g.at);
        } else {
            g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
            g.add(g.eax, g.at);
        }
        if (settled && held) {
            // The slot's address and code segment base as one word (RAX's
            // upper half is clear).
            const auto compare = [&] {
                if (cs_base) {
                    g.mov(g.r9, uint64_t(cs_base) << 32);
                    g.or_(g.r9, g.rax);
                    g.cmp(g.r9, g.qword[g.r8 + g.rcx * 8]);
                } else {
                    g.cmp(g.rax, g.qword[g.r8 + g.rcx * 8]);
                }
            };
            if (guesses) {
                // The slot the guess keyed by the JMP's own slot names
                // (masked here, whatever R11 came to hold: the guess is
                // always one of the table's, and it names a slot of the
                // table of targets). A slot holding the target's address
                // is the one its hash names: the rest goes on as after the
                // hash.
                g.and_(g.r11d, (HostEmitter::kGuessSlots - 1) * 4);
                g.mov(g.ecx, g.dword[g.r11 + int32_t(reinterpret_cast<uintptr_t>(guesses))]);
                g.mov(g.r8, reinterpret_cast<uint64_t>(c.indirect_targets));
                compare();
                g.jne(guess_missed, G::T_NEAR);
            } else {
                TableSlot(g, c);
                compare();
                g.jne(site, G::T_NEAR);
            }
            if (guesses) g.L(found);
            // Past the target's tests of its address and code size (the
            // slot's) and of what it needs, when this block held all of
            // that at its own entry and changed none of it (a slot with
            // no such entry, or none at all, has a key no exit holds);
            // else the settled entry, when the slot has one.
            Spot needs_more;
            // MOV R9,imm64 spelt out: the patched immediate keeps its 8 bytes.
            g.db(0x49);
            g.db(0xB9);
            held->unheld_segments_site = const_cast<uint8_t*>(g.getCurr());
            g.dq(held->unheld_key);
            g.test(g.qword[g.r8 + g.rcx * 8 + 56], g.r9);
            g.jnz(needs_more);
            if (held->window_page != 0xFFFFFFFFu && held->window_last_eip <= 0x7FFFFFFFu) {
                // A target on this block's page, taken from the RAM page the
                // window maps it to, with CS's limit at or past the page's
                // last EIP (the window then runs to the page's end): its
                // entry past the window's tests (the slot's past_window,
                // which leaves by the plain exit wherever it refuses).
                Spot other_page;
                g.lea(g.r9d, g.ptr[g.rax + int32_t(0u - held->window_linear)]);
                g.cmp(g.r9d, 0xFFF);
                g.ja(other_page);
                g.cmp(g.dword[g.r8 + g.rcx * 8 + 28], held->window_page);
                g.jne(other_page);
                g.cmp(g.qword[g.cpu + c.fetch_limit], held->window_last_eip);
                g.jl(other_page);
                if (guesses)
                    JumpThroughGuess(g, guesses, 40, g.r9);
                else
                    g.jmp(g.qword[g.r8 + g.rcx * 8 + 40]);
                g.L(other_page);
            }
            const uint32_t entry = held->no_carried ? 48 : 32;
            if (guesses) {
                g.lea(g.rdx, g.ptr[g.rip + jump]);
                JumpThroughGuess(g, guesses, entry, g.rax);
            } else {
                g.mov(g.rax, g.qword[g.r8 + g.rcx * 8 + entry]);
                g.lea(g.rdx, g.ptr[g.rip + jump]);
                g.jmp(g.rax);
            }
            g.L(needs_more);
            g.mov(g.rax, g.qword[g.r8 + g.rcx * 8 + 16]);
            g.test(g.rax, g.rax);
            g.jz(site, G::T_NEAR);
        } else {
            TableEntry(g, c, settled ? 16 : 8, site, settled ? &cs_base : nullptr);
        }
        // The jump below is the one a refusing entry has patched anew.
        g.lea(g.rdx, g.ptr[g.rip + jump]);
        g.jmp(g.rax);
    }
    g.L(site);
    ChainSite(g, exit_code, word, exit_site_offset, &jump);
    if (guesses) {
        // The guess missed: the hash's slot, which the guess names from now on.
        g.L(guess_missed);
        TableSlot(g, c);
        g.mov(g.dword[g.r11 + int32_t(reinterpret_cast<uintptr_t>(guesses))], g.ecx);
        if (cs_base)
            g.cmp(g.r9, g.qword[g.r8 + g.rcx * 8]);
        else
            g.cmp(g.rax, g.qword[g.r8 + g.rcx * 8]);
        g.je(found, G::T_NEAR);
        g.jmp(site, G::T_NEAR);
    }
}

void HostEmitter::ExitChainedUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                                      bool other_known) {
    Impl& g = impl_->Flushed();
    Spot go_on;
    g.cmp(g.at, eip);
    g.je(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.Spill();
    g.MaterializeFlags();
    g.TakeExitCount();
    ChainSite(g, exit_code, word, exit_site_offset, nullptr, other_known ? &known_target_sites_ : nullptr);
    g.L(go_on);
}

void HostEmitter::ExitChainedTaken(uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, bool known_target) {
    Impl& g = impl_->Flushed();
    g.Spill();
    g.MaterializeFlags();
    g.TakeExitCount();
    ChainSite(g, exit_code, word, exit_site_offset, nullptr, known_target ? &known_target_sites_ : nullptr);
}

namespace {
// What the run loop tests before it enters any block that no block's own
// code decides: the flags that must be clear (among them the stop a
// software interrupt asks for on a machine without fast exceptions, which
// ends the run right after it), the bus's recheck and the memory layout the
// blocks were made for, and with direct_generation (a
// block reading RAM directly) the bus's map it was made for (its
// generation at map_generation in the bus). To fail where one does not
// hold; RAX and RCX are lost.
void RunStateChecks(HostEmitter::Impl& g, const HostEmitter::ChainCheck& c, const uint32_t* direct_generation,
                    uint32_t map_generation, Spot& fail) {
    using G = Xbyak::CodeGenerator;
    // Flags that must all be clear, two neighbours compared as one word.
    uint32_t clear[] = {c.run_slow_path, c.rep_pending, c.shadow_count, c.halted, c.shutdown, c.step_stop};
    std::sort(std::begin(clear), std::end(clear));
    for (size_t i = 0; i < std::size(clear); ++i) {
        if (i + 1 < std::size(clear) && clear[i + 1] == clear[i] + 1) {
            g.cmp(g.word[g.cpu + clear[i]], 0);
            ++i;
        } else {
            g.cmp(g.byte[g.cpu + clear[i]], 0);
        }
        g.jne(fail, G::T_NEAR);
    }
    Spot no_context, no_bus;
    g.mov(g.rax, g.qword[g.cpu + c.bus_context]);
    g.test(g.rax, g.rax);
    g.jz(no_context);
    g.cmp(g.byte[g.rax + c.recheck], 0);
    g.jne(fail, G::T_NEAR);
    g.L(no_context);
    g.mov(g.rax, g.qword[g.cpu + c.memory_bus]);
    g.test(g.rax, g.rax);
    // A block reading RAM directly needs the bus's map as it was checked.
    if (direct_generation)
        g.jz(fail, G::T_NEAR);
    else
        g.jz(no_bus);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(c.known_generation));
    g.mov(g.ecx, g.dword[g.rcx]);
    g.cmp(g.dword[g.rax + c.layout_generation], g.ecx);
    g.jne(fail, G::T_NEAR);
    if (direct_generation) {
        g.mov(g.rcx, reinterpret_cast<uint64_t>(direct_generation));
        g.mov(g.ecx, g.dword[g.rcx]);
        g.cmp(g.dword[g.rax + map_generation], g.ecx);
        g.jne(fail, G::T_NEAR);
    }
    g.L(no_bus);
}
}  // namespace

namespace {
// EIP leads to another block than the entry's (EAX its linear address): the
// one the table of chained entries holds there, whose entry checks the
// rest; RDX stays the jump's address, patched anew (relink) should that
// entry refuse too.
void ElsewhereLookup(HostEmitter::Impl& g, const HostEmitter::ChainCheck& c, Spot& relink) {
    TableEntry(g, c, 8, relink);
    g.jmp(g.rax);
}
}  // namespace

uint8_t* HostEmitter::ExitRoutine(uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    uint8_t* const at = g.JoinHere();
    g.mov(g.eax, word);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    return at;
}

void HostEmitter::ShareExits(const uint8_t* exit_code, const uint8_t* const* routines) {
    impl_->shared_exit_code = exit_code;
    for (uint32_t i = 0; i < kSharedExits; ++i) impl_->shared_exits[i] = routines[i];
}

uint8_t* HostEmitter::ElsewhereStub(const ChainCheck& c, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    uint8_t* const at = g.JoinHere();
    Spot relink;
    ElsewhereLookup(g, c, relink);
    // As the entry's own relink: the jump that led there is patched anew.
    g.L(relink);
    g.mov(g.qword[g.run + c.exit_site], g.rdx);
    g.mov(g.eax, word);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    return at;
}

uint8_t* HostEmitter::RunStateChecksStub(const ChainCheck& c, const uint32_t* direct_generation,
                                         uint32_t map_generation) {
    Impl& g = impl_->Flushed();
    uint8_t* const at = g.JoinHere();
    Spot fail;
    RunStateChecks(g, c, direct_generation, map_generation, fail);
    g.xor_(g.ecx, g.ecx);  // ZF set: all hold
    g.ret();
    g.L(fail);
    g.or_(g.ecx, -1);  // ZF clear
    g.ret();
    return at;
}

uint8_t* HostEmitter::ChainRefillStub(const ChainCheck& c) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    uint8_t* const at = g.JoinHere();
    Spot taken;
    // With paging off in line, as the lookup by address takes it; else the
    // call. Either way the window's test at EIP follows.
    {
        Spot call;
        g.test(g.dword[g.cpu + c.cr0], 0x80000000u);
        g.jnz(call, G::T_NEAR);
        g.mov(g.r8d, g.at);
        g.cmp(g.r8, g.qword[g.cpu + c.fetch_limit]);
        g.jg(call, G::T_NEAR);
        g.mov(g.rcx, g.qword[g.cpu + c.read_pages]);
        g.test(g.rcx, g.rcx);
        g.jz(call, G::T_NEAR);
        g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
        g.add(g.eax, g.at);
        g.mov(g.r9d, g.eax);
        g.shr(g.r9d, 12);
        g.mov(g.rcx, g.qword[g.rcx + g.r9 * 8]);
        g.test(g.rcx, g.rcx);
        g.jz(call, G::T_NEAR);
        // R9 = the page offset, R10 = the bytes before EIP the window takes.
        g.mov(g.r9d, g.eax);
        g.and_(g.r9d, 0xFFF);
        g.mov(g.r10d, g.at);
        g.cmp(g.r10d, g.r9d);
        g.cmova(g.r10d, g.r9d);
        g.add(g.rcx, g.r9);
        g.sub(g.rcx, g.r10);
        g.mov(g.qword[g.cpu + c.fetch_base], g.rcx);
        g.mov(g.eax, g.at);
        g.sub(g.eax, g.r10d);
        g.mov(g.dword[g.cpu + c.fetch_start], g.eax);
        // The bytes from EIP on: to the limit or the page's end.
        g.mov(g.rax, g.qword[g.cpu + c.fetch_limit]);
        g.sub(g.rax, g.r8);
        g.inc(g.rax);
        g.mov(g.ecx, 4096);
        g.sub(g.ecx, g.r9d);
        g.cmp(g.rax, g.rcx);
        g.cmova(g.rax, g.rcx);
        g.add(g.eax, g.r10d);
        g.mov(g.dword[g.cpu + c.fetch_length], g.eax);
        g.jmp(taken, G::T_NEAR);
        g.L(call);
    }
    // One push over the return address keeps the stack aligned.
    g.push(g.rdx);
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, g.at);
    g.mov(g.rax, reinterpret_cast<uint64_t>(c.refill));
    g.call(g.rax);
    g.pop(g.rdx);
    // EAX = EIP's place in the window, ECX = its length, compared (as the
    // entry's own test of the window leaves them).
    g.L(taken);
    g.mov(g.eax, g.at);
    g.sub(g.eax, g.dword[g.cpu + c.fetch_start]);
    g.mov(g.ecx, g.dword[g.cpu + c.fetch_length]);
    g.cmp(g.eax, g.ecx);
    g.ret();
    return at;
}

uint8_t* HostEmitter::ChainEntry(const ChainCheck& c, const ChainTarget& t, uint8_t* exit_code, uint32_t word,
                                 uint8_t** settled, uint8_t** inherited, uint8_t** known_eip, uint8_t** past_target,
                                 uint8_t** past_carried, uint8_t** past_window, uint8_t** past_limit,
                                 uint8_t** past_refill_limit, uint8_t** past_refill) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    // The test of the run's state in the Pentium and fully timed 486 loops
    // (in target_and_run) is this much shorter than the four tests of RF
    // and TF, chaining and IF the other loops make. Their entries keep the
    // other loops' size: whole 16s of those bytes out of line after the
    // leaving jump, the rest as one NOP after the test (or the MOV of RDX
    // below and a NOP), so that the tests and every block after them keep
    // their places (the shift alone made C32BITS on the Pentium 200 0.78 ->
    // 0.87 s while C32VM ran 7 % faster: placement, not code).
    constexpr unsigned kShorterRunState = 36;
    // The bytes of it that stay in line: a NOP of four, or, where the test
    // also sets RDX, the MOV's ten and a NOP of ten.
    constexpr unsigned kRunStateNop = 4, kRunStateWithBase = 20;
    static_assert((kShorterRunState - kRunStateNop) % 16 == 0 && (kShorterRunState - kRunStateWithBase) % 16 == 0);
    if (past_window) *past_window = nullptr;
    if (past_limit) *past_limit = nullptr;
    if (past_refill_limit) *past_refill_limit = nullptr;
    if (past_refill) *past_refill = nullptr;
    Spot relink, leave, refill, window, in_window, elsewhere, own, needs_held, no_timing, windowless_at;
    const bool inherited_in_line = settled && inherited && c.run_state_checks[0];
    // How many times target_and_run is emitted below.
    unsigned run_states = 0;
    if (c.stop_flags_in_one)
        run_states = inherited_in_line || (settled && c.run_state_checks[0])
                         ? 1
                         : (settled && inherited ? 1 : 0) + (settled ? 1 : 0) + 1;
    // Not this block's address any more: the jump that led here is patched anew.
    g.L(relink);
    g.mov(g.qword[g.run + c.exit_site], g.rdx);
    g.L(leave);
    if (const uint8_t* shared = g.SharedExit(exit_code, word)) {
        g.jmp(shared);
    } else {
        g.mov(g.eax, word);
        g.jmp(reinterpret_cast<const void*>(exit_code));
    }
    // A block of 16 bytes or more compares its guest bytes sixteen at a time
    // against this copy of them (aligned, as the comparison's operand must
    // be), which nothing falls into: the exit's jump is before it. Its
    // pieces are those the comparison below takes: each starts at the first
    // compared byte the ones before leave (the last one ending with the
    // block's bytes), so that a run of bytes left out (a variable between a
    // routine and its caller, written every pass) costs no load of its own
    // and no wait for the store that wrote it.
    Xbyak::Label copy;
    // A block's bytes end within an instruction of its 256 (kMaxBlockBytes).
    constexpr uint32_t kMaxPieces = 18;
    uint32_t pieces = 0, piece_at[kMaxPieces], piece_size[kMaxPieces];
    // Whether any byte of [from, to) is compared.
    const auto compared = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            if (!t.keep || t.keep[i]) return true;
        return false;
    };
    // With AVX2 a piece takes 32 bytes where its upper half holds compared
    // bytes too: one load, one compare and one merge fewer for each such
    // pair (a block that follows a CALL into its routine takes 160 bytes
    // and more, eleven pieces of 16).
    bool wide = false;
    if (t.length >= 16 && t.length <= 16 * kMaxPieces) {
        for (uint32_t at = 0; at < t.length;) {
            if (t.keep && !t.keep[at]) {
                ++at;
                continue;
            }
            const uint32_t size = c.wide_compares && t.length >= 32 && t.length - at > 16 &&
                                          compared(at + 16, std::min(at + 32, t.length))
                                      ? 32
                                      : 16;
            wide = wide || size == 32;
            piece_size[pieces] = size;
            piece_at[pieces] = std::min(at, t.length - size);
            at = piece_at[pieces++] + size;
        }
    }
    // Where each piece's copy lies after `copy`, and its mask of the bytes
    // compared (wide: 32-byte pieces first, each at a multiple of 32, then
    // the others; the masks after them in the same order, for the pieces
    // with bytes left out).
    uint32_t copy_at[kMaxPieces], mask_at[kMaxPieces];
    uint32_t copy_bytes = 0;
    if (wide) {
        for (const uint32_t size : {32u, 16u})
            for (uint32_t i = 0; i < pieces; ++i)
                if (piece_size[i] == size) {
                    copy_at[i] = copy_bytes;
                    copy_bytes += size;
                }
        std::fill(mask_at, mask_at + pieces, 0u);
        for (const uint32_t size : {32u, 16u})
            for (uint32_t i = 0; i < pieces; ++i) {
                if (piece_size[i] == size && t.keep &&
                    !std::all_of(t.keep + piece_at[i], t.keep + piece_at[i] + size, [](uint8_t k) { return k != 0; })) {
                    mask_at[i] = copy_bytes;
                    copy_bytes += size;
                }
            }
    }
    // EIP past the fetch window (a call or return into another page): the
    // window the run loop's next fetch would take, through the routine all
    // entries share, then the window's checks again. Outside the Pentium
    // loop (`compact`) the way in tests only that the block's bytes end
    // within the window; this, out of line, tells EIP past the window from
    // a block running past its end, which does not enter.
    const bool compact = !c.pentium;
    // With paging off, at the block's own EIP (and so its own code segment
    // base, the linear address having been tested), the window the shared
    // routine would take is known here but for two facts, tested in line:
    // the block's page still maps to the host page its bytes were taken
    // from, and CS's limit reaches that page's end. A return into the page
    // below, say, then costs no call, no walk and no arithmetic; anything
    // else (paging on, a limit inside the page, another mapping) takes the
    // shared routine, which works the window out in full. Only for a block
    // whose bytes lie wholly within its page: one running on past the
    // window's end does not enter either way.
    // Only the Pentium loop's entries take it: in the 486 loops' compact
    // entries the same bytes, out of line as they are, moved the blocks
    // after them enough to make C32VM 4-5 % slower on the 486DX2-66, and
    // padding them to whole lines cost C32SORT 6 %.
    const uint32_t page_at = t.linear & 0xFFF;
    const uint32_t before = std::min(t.eip, page_at);
    const uint32_t known_length = before + (4096 - page_at);
    const bool known_window = c.refill_stub && t.guest_ptr && t.below <= before && t.span <= 4096 - page_at;
    // A jump from a block that ran from the window over this block's page
    // (PatchExit: paging off, the same code base, nothing run that changes
    // the window, CS or the map) finds the window's facts still holding: the
    // page maps to the host page the bytes were taken from, and CS's limit
    // reaches at least that block's last byte. Where this block's bytes end
    // at or before those it leads past the window's tests (*past_window);
    // where they end later, past them after one test of the limit against
    // the block's last byte (*past_limit). For that the window's tests come
    // before the run's state here: with paging off the window they may take
    // anew is the one the run loop would take there, whatever it does next.
    const uint64_t last_byte = uint64_t(t.eip) + t.span - 1;
    const uint64_t host = reinterpret_cast<uint64_t>(t.guest_ptr);
    const uint64_t held_at = host - t.below;
    const bool absolute = (compact || pieces) && held_at + t.length <= 0x7FFFFFFFu;
    // In the 486 loops' compact entries the same way in past the window's
    // tests is the same instructions in another order (the window's tests,
    // then the run's state), none added, so nothing moves; only past all of
    // the window's tests (*past_window). The comparison of the bytes reads
    // them through RAX, the host address the window's test leaves there,
    // unless each compare takes them at their own address: else the run's
    // test keeps that address's MOV in line.
    const bool compact_in_rax =
        compact &&
        !(absolute && (pieces || !t.keep || std::all_of(t.keep, t.keep + t.length, [](uint8_t k) { return k != 0; })));
    const bool windowless = inherited_in_line && t.flat && known_window && past_target && past_window && t.span &&
                            last_byte <= 0x7FFFFFFFu && (c.pentium ? past_carried != nullptr : c.stop_flags_in_one);
    // (The MOV of RDX the run's test keeps in line: the window's tests come
    // in there with RDX the jump's address, and the comparison of the bytes
    // needs their base in it.)
    const uint8_t* const run_state_base = !windowless             ? nullptr
                                          : compact               ? (compact_in_rax ? t.guest_ptr : nullptr)
                                          : !(pieces && absolute) ? t.guest_ptr - t.below
                                                                  : nullptr;
    unsigned held_out = run_states * (kShorterRunState - (run_state_base ? kRunStateWithBase : kRunStateNop));
    // In the 486 loops' compact entries the way in past the window's tests
    // but for one test of CS's limit against the block's last byte
    // (*past_limit) takes those bytes out of line, where nothing falls in:
    // a CMP QWORD of a 32-bit offset with a 32-bit immediate, a short JL to
    // `leave` just before it and a JMP, 18 bytes at most, so that nothing
    // after them moves. (Only where the run's test keeps no MOV in line:
    // the bytes left then are 16.)
    constexpr unsigned kCompactLimitTest = 18;
    if (compact && windowless && past_limit && held_out >= kCompactLimitTest) {
        const size_t from = g.getSize();
        *past_limit = g.JoinHere();
        g.cmp(g.qword[g.cpu + c.fetch_limit], uint32_t(last_byte));
        g.jl(leave);
        g.jmp(windowless_at, G::T_NEAR);
        held_out -= std::min(held_out, unsigned(g.getSize() - from));
    }
    for (; held_out; --held_out) g.db(0xCC);
    if (wide) {
        g.align(32);
        g.L(copy);
        for (uint32_t at = 0; at < copy_bytes;) {
            uint32_t i = 0;
            while (i < pieces && copy_at[i] != at && (!mask_at[i] || mask_at[i] != at)) ++i;
            const bool mask = copy_at[i] != at;
            for (uint32_t b = 0; b < piece_size[i]; ++b) {
                const uint32_t byte = piece_at[i] + b;
                g.db(mask ? (t.keep[byte] ? 0xFF : 0) : t.bytes[byte]);
            }
            at += piece_size[i];
        }
    } else if (pieces) {
        g.align(16);
        g.L(copy);
        for (uint32_t i = 0; i < pieces; ++i)
            for (uint32_t b = 0; b < 16; ++b) g.db(t.bytes[piece_at[i] + b]);
        // Then, with bytes left out, each piece's lanes that always match.
        if (t.keep)
            for (uint32_t i = 0; i < pieces; ++i)
                for (uint32_t b = 0; b < 16; ++b) g.db(t.keep[piece_at[i] + b] ? 0 : 0xFF);
    }
    const auto left_out = [&](uint32_t at, uint32_t n) {
        bool any = false;
        for (uint32_t i = 0; t.keep && i < n; ++i) any = any || !t.keep[at + i];
        return any;
    };
    const auto known_refill = [&]() -> size_t {
        if (!known_window) return 0;
        const size_t from = g.getSize();
        Spot general;
        // Every refusal below lies within a short jump of `general` when
        // the three values are immediates (as with RAM below 2 GiB).
        const uint64_t page_host = reinterpret_cast<uint64_t>(t.guest_ptr - page_at);
        const uint64_t base = reinterpret_cast<uint64_t>(t.guest_ptr - before);
        const uint64_t last = uint64_t(t.eip) + (4095 - page_at);
        const auto near =
            page_host <= 0x7FFFFFFFu && base <= 0x7FFFFFFFu && last <= 0x7FFFFFFFu ? G::T_SHORT : G::T_NEAR;
        g.cmp(g.at, t.eip);
        g.jne(general, near);
        g.test(g.dword[g.cpu + c.cr0], 0x80000000u);
        g.jnz(general, near);
        // A jump from a block that ran with paging off from the window over
        // another page comes in here (PatchExit): EIP is the one tested
        // above, paging still off, and the window over that page, which
        // nothing the block ran changed, does not hold this block's EIP; and
        // past the limit's test where that block's last byte, which its own
        // entry found within the limit, lies at or past this page's last.
        // Its refusals take the shared routine from EIP as any other does.
        const bool refill_links = past_carried && past_refill_limit && past_refill;
        if (refill_links) *past_refill_limit = g.JoinHere();
        // The limit at or past the page's last byte (64 bits, signed), and
        // the page's host address; each an immediate when it fits one that
        // is sign-extended.
        const auto compare = [&](const Xbyak::Address& at, uint64_t value) {
            if (value <= 0x7FFFFFFFu) {
                g.cmp(at, uint32_t(value));
            } else {
                g.mov(g.r8, value);
                g.cmp(at, g.r8);
            }
        };
        compare(g.qword[g.cpu + c.fetch_limit], last);
        g.jl(general, near);
        if (refill_links) *past_refill = g.JoinHere();
        g.mov(g.rcx, g.qword[g.cpu + c.read_pages]);
        g.test(g.rcx, g.rcx);
        g.jz(general, near);
        compare(g.qword[g.rcx + int((t.linear >> 12) * 8)], page_host);
        g.jne(general, near);
        if (base <= 0x7FFFFFFFu) {
            g.mov(g.qword[g.cpu + c.fetch_base], uint32_t(base));
        } else {
            g.mov(g.r8, base);
            g.mov(g.qword[g.cpu + c.fetch_base], g.r8);
        }
        g.mov(g.dword[g.cpu + c.fetch_start], t.eip - before);
        g.mov(g.dword[g.cpu + c.fetch_length], known_length);
        if (windowless) {
            // The window just taken holds the block's bytes at its host
            // address, within the limit: the rest of its tests hold.
            g.jmp(windowless_at, G::T_NEAR);
        } else {
            // EAX and ECX as the window's test leaves them.
            g.mov(g.eax, before);
            g.mov(g.ecx, known_length);
            g.jmp(in_window, G::T_NEAR);
        }
        g.L(general);
        return g.getSize() - from;
    };
    // In the Pentium loop the in-line window's bytes are made up to a
    // multiple of 64 after the refill's closing jump, where nothing runs:
    // the entry and the block's code keep their places within their cache
    // lines (and so do all the blocks made after it), so that code that
    // never leaves its page runs as it did without them (C32VM measured 3%
    // slower and C32BITS faster from the shift alone, the same host code).
    const auto keep_lines = [&](size_t known) {
        for (size_t n = (64 - known % 64) % 64; n; --n) g.db(0xCC);
    };
    if (compact) {
        g.L(refill);
        g.cmp(g.eax, g.ecx);
        g.jb(relink, G::T_NEAR);
        if (c.refill_stub) {
            g.call(reinterpret_cast<const void*>(c.refill_stub));
            g.jae(relink, G::T_NEAR);
            g.lea(g.r8, g.ptr[g.rax + int(t.span)]);
            g.cmp(g.r8, g.rcx);
            g.jbe(in_window, G::T_NEAR);
        }
        g.jmp(relink, G::T_NEAR);
    } else if (c.refill_stub) {
        g.L(refill);
        const size_t known = known_refill();
        g.call(reinterpret_cast<const void*>(c.refill_stub));
        g.jae(relink, G::T_NEAR);
        g.jmp(in_window, G::T_NEAR);
        // The test of the limit alone, in those bytes (with RAM below 2 GiB
        // they are 26, and the test takes 22 at most: CMP QWORD of a 32-bit
        // offset with an immediate, a near JL and a near JMP), so that
        // nothing after it moves; else in 64 more.
        size_t limit_test = 0;
        if (windowless) {
            const size_t from = g.getSize();
            *past_limit = g.JoinHere();
            g.cmp(g.qword[g.cpu + c.fetch_limit], uint32_t(last_byte));
            g.jl(leave, G::T_NEAR);
            g.jmp(windowless_at, G::T_NEAR);
            limit_test = g.getSize() - from;
        }
        keep_lines(known + limit_test);
    }
    if (c.indirect_targets) {
        g.L(elsewhere);
        if (c.elsewhere_stub)
            g.jmp(reinterpret_cast<const void*>(c.elsewhere_stub), G::T_NEAR);
        else
            ElsewhereLookup(g, c, relink);
    }
    // The EIP the block was made at, tested first on the full entry only:
    // the other entries (*known_eip past the test, the settled and the
    // inherited ones) are led to only from blocks that change no code
    // segment base and were entered with the same one (PatchExit; a
    // computed exit's table compares the base), so there the linear
    // address alone proves EIP. Another EIP at another linear address
    // is another block's (a return to another caller), looked up as the
    // linear test below would; the same linear address through another
    // code segment base needs a block of its own.
    Spot other_eip;
    const auto own_eip = [&] {
        g.cmp(g.at, t.eip);
        g.jne(c.indirect_targets ? other_eip : relink, G::T_NEAR);
        if (known_eip) *known_eip = g.JoinHere();
    };
    if (c.indirect_targets) {
        g.L(other_eip);
        g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
        g.add(g.eax, g.at);
        g.cmp(g.eax, t.linear);
        g.jne(elsewhere, G::T_NEAR);
        g.jmp(relink, G::T_NEAR);
    }
    // Where EIP leads: the block's linear address and code size (RDX still
    // holds the jump's address), then what the run loop looks at before it
    // enters a block (before the window is taken anew, as the lookup by
    // address does) that a block's own code may change.
    // The Pentium's accounting carries no cycles over from an instruction
    // run before (the run loop enters a block only then).
    const auto no_carried = [&] {
        g.mov(g.rax, g.qword[g.cpu + c.timing]);
        g.test(g.rax, g.rax);
        g.jz(no_timing);
        g.mov(g.ecx, g.dword[g.rax + c.carried_cycles]);
        g.or_(g.ecx, g.dword[g.rax + c.extra_cycles]);
        g.jnz(leave, G::T_NEAR);
        g.L(no_timing);
    };
    // The run's own state: its cycles, RF and TF, chaining and IF. In the
    // Pentium loop with base set, its ten bytes kept are a MOV of that value
    // into RDX (the comparison of the bytes reads them from there), which
    // the ways in past the window's tests (where RDX holds the jump's
    // address) need; in the 486 loops' compact entries a MOV into RAX, where
    // their comparison reads them.
    const auto run_state = [&](const uint8_t* base = nullptr) {
        g.cmp(g.cycles, g.qword[g.run + c.limit]);
        g.jae(leave, G::T_NEAR);
        if (c.stop_flags_in_one) {
            // RF, TF and (the run stopping for interrupts) IF in one test
            // against the run record's mask of them, then chaining: a run
            // started with an interrupt waiting and IF clear (code that
            // keeps the timer's interrupt off) would otherwise take all of
            // the tests below at every link to find it may go on, and the
            // usual run (IF set, none waiting) a taken jump.
            // A run entered with chaining off has every bit in the mask
            // (RunBlock), one of which EFLAGS always holds (bit 1), so the
            // same test tells that too.
            g.test(g.dword[g.run + c.chain_stop_flags], g.flags);
            g.jnz(leave, G::T_NEAR);
            // The rest of the bytes kept (kShorterRunState): one NOP of four
            // bytes, NOP [RAX+0], or MOV RDX,imm64 spelt out and a NOP of
            // ten, CS NOPW [RAX+RAX*1+0].
            if (base) {
                g.db(0x48);
                g.db(compact ? 0xB8 : 0xBA);
                g.dq(reinterpret_cast<uint64_t>(base));
                for (const uint8_t b : {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}) g.db(b);
            } else {
                for (const uint8_t b : {0x0F, 0x1F, 0x40, 0x00}) g.db(b);
            }
            return;
        }
        g.test(g.flags, 0x10100);  // RF, TF
        g.jnz(leave, G::T_NEAR);
        Spot may;
        if (c.stop_for_interrupts == c.chain + 1) {
            // The usual run, chained and not stopping for interrupts, in
            // one test of the two bytes.
            g.cmp(g.word[g.run + c.chain], 1);
            g.je(may);
        }
        g.cmp(g.byte[g.run + c.chain], 0);
        g.je(leave, G::T_NEAR);
        g.test(g.flags, 0x200);
        g.jz(may);
        g.cmp(g.byte[g.run + c.stop_for_interrupts], 0);
        g.jne(leave, G::T_NEAR);
        g.L(may);
    };
    // (With carried, that test right after *past, *carried past it: the
    // tests below only read as well, and all of them leave the same way.
    // Without run, the run's state is left to the code after them.)
    const auto target_and_run = [&](uint8_t** past = nullptr, uint8_t** carried = nullptr, bool run = true) {
        g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
        g.add(g.eax, g.at);
        g.cmp(g.eax, t.linear);
        g.jne(c.indirect_targets ? elsewhere : relink, G::T_NEAR);
        g.cmp(g.byte[g.cpu + c.default_size], t.default_size);
        g.jne(relink, G::T_NEAR);
        if (past) *past = g.JoinHere();
        if (carried) {
            no_carried();
            *carried = g.JoinHere();
        }
        if (run) run_state();
    };
    // The bus's map as a block reading RAM directly was made for.
    const auto direct_map = [&] {
        if (!t.direct_generation) return;
        g.mov(g.rax, g.qword[g.cpu + c.memory_bus]);
        g.test(g.rax, g.rax);
        g.jz(leave, G::T_NEAR);
        g.mov(g.rcx, reinterpret_cast<uint64_t>(t.direct_generation));
        g.mov(g.ecx, g.dword[g.rcx]);
        g.cmp(g.dword[g.rax + t.map_generation], g.ecx);
        g.jne(leave, G::T_NEAR);
    };
    const uint8_t* const shared_checks = c.run_state_checks[0];
    // (The inherited entry's tests are the settled entry's last ones: the
    // block that led there tested the others at its own entry and changed
    // none of them since: inherited_in_line.)
    if (settled && inherited && !inherited_in_line) {
        g.align(16);
        *inherited = g.JoinHere();
        target_and_run();
        g.jmp(needs_held, G::T_NEAR);
    }
    // What the block itself needs is tested still on the settled entry (its
    // map, paging off, its segments' limits): the block that led there may
    // not need it.
    const auto settled_checks = [&] {
        target_and_run();
        direct_map();
    };
    // Paging off, as the block's accesses take it to be, and the segment
    // limits its accesses no longer test.
    const auto flat_and_segments = [&] {
        if (t.flat) {
            g.test(g.dword[g.cpu + c.cr0], 0x80000000u);
            g.jnz(leave, G::T_NEAR);
        }
        if (t.segment_needs) {
            // MOV RAX,imm64 spelt out: the patched immediate keeps its 8 bytes.
            g.db(0x48);
            g.db(0xB8);
            if (t.segment_needs_site) *t.segment_needs_site = const_cast<uint8_t*>(g.getCurr());
            g.dq(t.segment_needs);
            g.test(g.qword[g.cpu + c.short_segments], g.rax);
            g.jnz(leave, G::T_NEAR);
        }
    };
    uint8_t* entry;
    bool carried_early = false;
    if (inherited_in_line) {
        // The full entry is the run loop's tests no block decides, then the
        // settled entry's, then the inherited entry's (one copy of each:
        // the order of tests that all only read decides nothing but which
        // way a refusal leaves, and a refused link is made again either way).
        g.align(16);
        entry = g.JoinHere();
        own_eip();
        g.call(reinterpret_cast<const void*>(shared_checks));
        g.jne(leave, G::T_NEAR);
        // What the block itself needs (its map, paging off, its segments'
        // limits) before the target and the run's state, which the
        // inherited entry then shares.
        *settled = g.JoinHere();
        direct_map();
        flat_and_segments();
        g.align(16);
        *inherited = g.JoinHere();
        carried_early = c.pentium && past_target && past_carried;
        target_and_run(past_target, carried_early ? past_carried : nullptr, !windowless);
    } else if (settled && shared_checks) {
        g.align(16);
        entry = g.JoinHere();
        own_eip();
        g.call(reinterpret_cast<const void*>(shared_checks));
        g.jne(leave, G::T_NEAR);
        *settled = g.JoinHere();
        settled_checks();
    } else {
        if (settled) {
            g.align(16);
            *settled = g.JoinHere();
            settled_checks();
            g.jmp(own, G::T_NEAR);
        }
        g.align(16);
        entry = g.JoinHere();
        own_eip();
        target_and_run();
        const uint8_t* const checks = c.run_state_checks[t.direct_generation ? 1 : 0];
        if (checks) {
            g.call(reinterpret_cast<const void*>(checks));
            g.jne(leave, G::T_NEAR);
        } else {
            RunStateChecks(g, c, t.direct_generation, t.map_generation, leave);
        }
    }
    if (!inherited_in_line) {
        g.L(own);
        flat_and_segments();
    }
    g.L(needs_held);
    if (c.pentium && !carried_early) no_carried();
    // The block's host bytes in the current fetch window.
    g.L(window);
    g.mov(g.eax, g.at);
    g.sub(g.eax, g.dword[g.cpu + c.fetch_start]);
    g.mov(g.ecx, g.dword[g.cpu + c.fetch_length]);
    if (compact) {
        // EIP's place plus the block's span, in 64 bits, within the length.
        g.lea(g.r8, g.ptr[g.rax + int(t.span)]);
        g.cmp(g.r8, g.rcx);
        g.ja(refill, G::T_NEAR);
        g.L(in_window);
    } else {
        if (c.refill_stub) {
            g.cmp(g.eax, g.ecx);
            g.jae(refill, G::T_NEAR);
        }
        g.L(in_window);
    }
    // (A block with bytes below its entry: those in the window as well.)
    if (t.below) {
        g.cmp(g.eax, t.below);
        g.jb(relink, G::T_NEAR);
    }
    if (!compact) {
        g.sub(g.rcx, g.rax);
        g.cmp(g.rcx, t.span);
        g.jl(relink, G::T_NEAR);
    }
    g.add(g.rax, g.qword[g.cpu + c.fetch_base]);
    // The window's test proves RAX the block's own host address, so that,
    // with RAM below 2 GiB, the compares read its bytes at that address
    // itself: their loads wait for none of the test's (compact, and the
    // Pentium loop's compares of sixteen bytes at a time, which then need
    // no base register).
    // Compact, the host address is compared as an immediate of 32 bits when
    // RAM lies below 2 GiB and stays in RAX for the comparison of the bytes;
    // so it is where the bytes are compared at their own address.
    if ((compact || absolute) && host <= 0x7FFFFFFFu) {
        g.cmp(g.rax, uint32_t(host));
    } else {
        g.mov(g.rcx, host);
        g.cmp(g.rax, g.rcx);
    }
    g.jne(relink, G::T_NEAR);
    // The guest bytes from the block's first byte, at `base` + `first`.
    // RDX, the jump's address, is no longer needed: nothing below relinks.
    const Xbyak::Reg64& base = compact ? g.rax : g.rdx;
    const Xbyak::Reg64& scratch = compact ? g.rcx : g.rax;
    const Xbyak::Reg64& want_reg = compact ? g.rdx : g.rcx;
    const int first = compact ? -int(t.below) : 0;
    const auto byte_at = [&](uint32_t at) {
        return absolute ? Xbyak::RegExp(size_t(held_at + at)) : base + first + int(at);
    };
    if (!compact && !(pieces && absolute)) {
        if (t.below)
            g.lea(g.rdx, g.ptr[g.rcx - int(t.below)]);
        else
            g.mov(g.rdx, g.rcx);
    }
    if (windowless) {
        g.L(windowless_at);
        *past_window = g.JoinHere();
        run_state(run_state_base);
    }
    // Eight at a time against the copy's (the last eight overlap the ones
    // before; fewer than eight are masked: the window holds eight from the
    // block's last instruction on).
    const auto chunk = [&](uint32_t at, uint64_t mask) {
        uint64_t want = 0;
        for (uint32_t i = 0; i < 8 && at + i < t.length; ++i) {
            want |= uint64_t(t.bytes[at + i]) << (8 * i);
            if (t.keep && !t.keep[at + i]) mask &= ~(uint64_t(0xFF) << (8 * i));
        }
        want &= mask;
        if (!mask) return;
        g.mov(scratch, g.qword[base + first + int(at)]);
        if (mask != ~uint64_t(0)) {
            g.mov(want_reg, mask);
            g.and_(scratch, want_reg);
        }
        g.mov(want_reg, want);
        g.cmp(scratch, want_reg);
        g.jne(leave, G::T_NEAR);
    };
    // The copy's bytes [at, at + size) (size 1, 2, 4 or 8) as an immediate
    // against exactly those guest bytes, none past the block's.
    const auto exact = [&](uint32_t at, uint32_t size) {
        uint64_t want = 0;
        for (uint32_t i = 0; i < size; ++i) want |= uint64_t(t.bytes[at + i]) << (8 * i);
        const auto m = byte_at(at);
        if (size == 8 && int64_t(want) != int64_t(int32_t(uint32_t(want)))) {
            g.mov(g.rcx, want);
            g.cmp(g.qword[m], g.rcx);
        } else if (size == 8) {
            g.cmp(g.qword[m], int32_t(uint32_t(want)));
        } else if (size == 4) {
            g.cmp(g.dword[m], uint32_t(want));
        } else if (size == 2) {
            // (A word compare's 16-bit immediate stalls the host's decoder.)
            g.movzx(g.ecx, g.word[m]);
            g.cmp(g.ecx, uint32_t(want));
        } else {
            g.cmp(g.byte[m], uint8_t(want));
        }
        g.jne(leave, G::T_NEAR);
    };
    if (wide) {
        // Each piece's bytes XORed with its copy's (the bytes left out
        // masked off), ORed together: all zero when every piece matches. A
        // piece of 16 (VEX, which clears the register's upper half) ORs in
        // as 32. The upper halves are cleared again before the block's code,
        // which uses SSE as the host's own routines do.
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t r = i == 0 ? 0 : 1;
            const auto in_copy = [&](uint32_t offset) { return g.ptr[g.rip + copy + int(offset)]; };
            if (piece_size[i] == 32) {
                const Xbyak::Ymm y(r);
                g.vmovdqu(y, g.ptr[byte_at(piece_at[i])]);
                g.vpxor(y, y, in_copy(copy_at[i]));
                if (mask_at[i]) g.vpand(y, y, in_copy(mask_at[i]));
            } else {
                const Xbyak::Xmm x(r);
                g.vmovdqu(x, g.ptr[byte_at(piece_at[i])]);
                g.vpxor(x, x, in_copy(copy_at[i]));
                if (mask_at[i]) g.vpand(x, x, in_copy(mask_at[i]));
            }
            if (i) g.vpor(g.ymm0, g.ymm0, g.ymm1);
        }
        g.vptest(g.ymm0, g.ymm0);
        g.vzeroupper();
        g.jnz(leave, G::T_NEAR);
    } else if (pieces) {
        // The pieces' byte-wise equality ANDed together: all sixteen lanes
        // set when every piece matches.
        for (uint32_t i = 0; i < pieces; ++i) {
            const Xbyak::Xmm& x = i == 0 ? g.xmm0 : g.xmm1;
            g.movdqu(x, g.ptr[byte_at(piece_at[i])]);
            g.pcmpeqb(x, g.ptr[g.rip + copy + int(16 * i)]);
            if (left_out(piece_at[i], 16)) g.por(x, g.ptr[g.rip + copy + int(16 * (pieces + i))]);
            if (i) g.pand(g.xmm0, g.xmm1);
        }
        g.pmovmskb(g.eax, g.xmm0);
        g.cmp(g.eax, 0xFFFF);
        g.jne(leave, G::T_NEAR);
    } else if (compact && !left_out(0, t.length)) {
        // Every byte compared: in as few compares as cover them, the last
        // overlapping the ones before.
        if (t.length >= 8) {
            uint32_t at = 0;
            for (; at + 8 <= t.length; at += 8) exact(at, 8);
            // The bytes left: the dword or qword that ends with them.
            const uint32_t tail = t.length - at <= 4 ? 4 : 8;
            if (at < t.length) exact(t.length - tail, tail);
        } else if (t.length >= 4) {
            exact(0, 4);
            if (t.length > 4) exact(t.length - 4, 4);
        } else {
            if (t.length >= 2) exact(0, 2);
            if (t.length != 2) exact(t.length - 1, 1);
        }
    } else if (t.length < 8 && ((t.linear - t.below) & 0xFFF) + 8 > 4096) {
        // At a page's end: the eight bytes that end with the block's, which
        // lie in the same page.
        const uint32_t before = 8 - t.length;
        uint64_t want = 0;
        for (uint32_t i = 0; i < t.length; ++i) want |= uint64_t(t.bytes[i]) << (8 * (before + i));
        g.mov(scratch, g.qword[base + first - int(before)]);
        g.shr(scratch, uint8_t(8 * before));
        g.mov(want_reg, want >> (8 * before));
        g.cmp(scratch, want_reg);
        g.jne(leave, G::T_NEAR);
    } else if (t.length < 8) {
        chunk(0, (uint64_t(1) << (8 * t.length)) - 1);
    } else {
        for (uint32_t at = 0; at + 8 < t.length; at += 8) chunk(at, ~uint64_t(0));
        chunk(t.length - 8, ~uint64_t(0));
    }
    if (t.ran) {
        // MOV BYTE [RIP+disp32],1 (7 bytes) where the byte is in reach.
        const int64_t reach =
            int64_t(reinterpret_cast<uintptr_t>(t.ran)) - int64_t(reinterpret_cast<uintptr_t>(g.getCurr()) + 7);
        if (reach == int64_t(int32_t(reach))) {
            g.mov(g.byte[g.rip + int32_t(reach)], 1);
        } else {
            g.mov(g.rax, reinterpret_cast<uint64_t>(t.ran));
            g.mov(g.byte[g.rax], 1);
        }
    }
    g.mov(g.dword[g.run + c.block], t.index);
    if (c.clear_step_exception) g.mov(g.byte[g.cpu + c.step_exception], 0);
    g.inc(g.qword[g.run + c.counter]);
    return entry;
}
