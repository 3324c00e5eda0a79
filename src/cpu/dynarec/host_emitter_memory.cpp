// Memory access from compiled code: the flat and paged host address of a
// guest access through the translation cache, the stack forms, and the
// effective address of an operand.
#include "cpu/dynarec/host_emitter_impl.h"

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {
// With R8D holding an access's linear address: an access crossing its page
// goes to fail; without paging to flat; with paging RDX is left as the
// offset of the page's TLB entry, which must hold the page, else miss.
// An access of bytes at the linear address in R8D that crosses its page
// goes to fail (EDX is lost). A single byte never crosses; a word only from
// a page's last byte, whose next address starts a page.
void JumpIfCrossing(HostEmitter::Impl& g, unsigned bytes, Spot& fail) {
    if (bytes == 2) {
        g.lea(g.edx, g.ptr[g.r8 + 1]);
        g.test(g.edx, 0xFFF);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    } else if (bytes > 2) {
        g.mov(g.edx, g.r8d);
        g.and_(g.edx, 0xFFF);
        g.cmp(g.edx, 4096 - bytes);
        g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    }
}

// Paging off in a flat block (StackAccess::flat), R8D holding the linear
// address of an access that does not cross its page: out (RDX or R10)
// becomes its host address, from the table of read or write pages (R9
// lost, R8D left as the offset in the page). A read-modify-write (out R10)
// takes both tables' pages, which must be the same (RDX lost too). A page
// without a host pointer goes to no_host (fail when none is given).
void FlatHost(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, HostEmitter::DataKind kind,
              const Xbyak::Reg64& out, Spot& fail, Spot* no_host = nullptr) {
    using G = Xbyak::CodeGenerator;
    const Xbyak::Reg64& table = out;  // the table, then the page's entry in it
    g.mov(table, g.qword[g.cpu + (kind == HostEmitter::kDataWrite ? s.write_pages : s.read_pages)]);
    g.test(table, table);
    g.jz(fail, G::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(out, g.qword[table + g.r9 * 8]);
    g.test(out, out);
    g.jz(no_host ? *no_host : fail, G::T_NEAR);
    if (kind == HostEmitter::kDataModify) {
        // Read and written through the same host memory, or not here.
        g.mov(g.rdx, g.qword[g.cpu + s.write_pages]);
        g.test(g.rdx, g.rdx);
        g.jz(fail, G::T_NEAR);
        g.cmp(out, g.qword[g.rdx + g.r9 * 8]);
        g.jne(fail, G::T_NEAR);
    }
    g.and_(g.r8d, 0xFFF);
    g.add(out, g.r8);
}

void PageAndTlbSlot(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, Spot& fail, Spot& flat,
                    Spot& miss) {
    if (s.aligned < bytes) JumpIfCrossing(g, bytes, fail);
    g.test(g.dword[g.cpu + s.cr0], 0x80000000u);
    g.jz(flat);
    g.mov(g.edx, g.r8d);
    g.shr(g.edx, 12);
    g.and_(g.edx, 0x1FF);
    g.shl(g.edx, 5);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFFFF000u);
    g.cmp(g.r9d, g.dword[g.rdx + g.cpu + (s.tlb + s.tlb_tag)]);
    g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
}

// The segment's limits for an access of bytes at the offset in EAX, as the
// interpreter's fast path tests them (RDX lost): its last byte against the
// read limit (read), the write limit (write) or both, its first against the
// lower bound. With the limits known to cover 64 KiB (StackAccess::wide)
// and an offset below 10000h, only a last byte past FFFFh is left to test;
// with them known to cover 4 GiB (StackAccess::full), only a last byte past
// FFFFFFFFh. A wider offset in a segment covering 64 KiB tests its last
// byte against one limit alone: such a segment has no lower bound and both
// its fast limits are its own limit (Cpu::UpdateSegmentAccess).
void JumpIfOutside(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool read, bool write,
                   bool offset16, Spot& fail) {
    if ((s.wide && offset16) || s.full) {
        if (bytes > 1) {
            g.cmp(g.eax, (offset16 ? 0x10000u : 0u) - bytes);
            g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
        }
        return;
    }
    // A single byte's last byte is its offset.
    const Xbyak::Reg64& last = bytes > 1 ? g.rdx : g.rax;
    if (bytes > 1) g.lea(g.rdx, g.ptr[g.rax + (bytes - 1)]);
    if (s.wide) {
        g.cmp(last, g.qword[g.cpu + (write ? s.write_limit : s.read_limit)]);
        g.jg(fail, Xbyak::CodeGenerator::T_NEAR);
        return;
    }
    if (read) {
        g.cmp(last, g.qword[g.cpu + s.read_limit]);
        g.jg(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    if (write) {
        g.cmp(last, g.qword[g.cpu + s.write_limit]);
        g.jg(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    g.cmp(g.eax, g.dword[g.cpu + s.lower_bound]);
    g.jb(fail, Xbyak::CodeGenerator::T_NEAR);
}

// The end of the RAM FlatAccess takes this access straight from when its
// address lies below it (0: none).
uint32_t DirectEnd(const HostEmitter::StackAccess& s, HostEmitter::DataKind kind) {
    if (!s.direct_ram) return 0;
    return kind == HostEmitter::kDataRead ? s.direct_limit : s.direct_write_limit;
}

// Whether FlatAccess takes this access straight from the RAM below
// DirectEnd when its address lies there.
bool DirectRead(const HostEmitter::StackAccess& s, unsigned bytes, HostEmitter::DataKind kind) {
    return DirectEnd(s, kind) >= bytes;
}

// r = the bytes (1, 2 or 4) at the host address in R10, zero-extended, and
// the other way round.
void LoadAtR10(HostEmitter::Impl& g, const Xbyak::Reg32& r, unsigned bytes) {
    if (bytes == 1)
        g.movzx(r, g.byte[g.r10]);
    else if (bytes == 2)
        g.movzx(r, g.word[g.r10]);
    else
        g.mov(r, g.dword[g.r10]);
}

void StoreAtR10(HostEmitter::Impl& g, const Xbyak::Reg32& r, unsigned bytes) {
    if (bytes == 1)
        g.mov(g.byte[g.r10], r.cvt8());
    else if (bytes == 2)
        g.mov(g.word[g.r10], r.cvt16());
    else
        g.mov(g.dword[g.r10], r);
}

// out = the host address of the RAM the accesses take straight at the
// linear address in linear (below the direct limit).
void DirectHost(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, const Xbyak::Reg64& out,
                const Xbyak::Reg32& linear) {
    const uint64_t ram = reinterpret_cast<uint64_t>(s.direct_ram);
    if (ram + s.direct_limit <= 0x7FFFFFFFu) {
        // (The linear address's upper half is zero.)
        g.lea(out, g.ptr[linear.cvt64() + uint32_t(ram)]);
    } else {
        g.mov(out, ram);
        g.add(out, linear.cvt64());
    }
}

// Whether a write of s's straight to its RAM (below DirectEnd) can never
// meet the bytes [code, code + length): they lie outside that RAM.
bool ApartFromDirect(const HostEmitter::StackAccess& s, HostEmitter::DataKind kind, const uint8_t* code,
                     uint32_t length) {
    if (code == nullptr || kind == HostEmitter::kDataRead || !s.flat || !s.direct_ram) return false;
    const uintptr_t low = reinterpret_cast<uintptr_t>(s.direct_ram), at = reinterpret_cast<uintptr_t>(code);
    return at + length <= low || at >= low + DirectEnd(s, kind);
}

// On a write's way through the host tables (R9 free after FlatHost): to
// fail when its bytes at the host address in out meet [code, code + length),
// as LeaveIfWritten's one unsigned compare finds them.
void RefuseOwnBytes(HostEmitter::Impl& g, const Xbyak::Reg64& out, unsigned bytes, const uint8_t* code, uint32_t length,
                    Spot& fail) {
    g.mov(g.r9, uint64_t(0) - (reinterpret_cast<uint64_t>(code) - (bytes - 1)));
    g.add(g.r9, out);
    g.cmp(g.r9, length + (bytes - 1));
    g.jb(fail, Xbyak::CodeGenerator::T_NEAR);
}

// Paging off in a flat block: out becomes the host address of the access of
// bytes at the linear address in R8D as FlatHost finds it, an access that
// crosses its page going to fail. A read whose bytes all lie below the
// direct limit comes first: that RAM is one piece, so crossing a page there
// splits nothing. A direct read may take its address from another register
// (linear), copied into R8D only on the way to the tables. With apart (the
// block's own bytes, apart from the direct RAM: ApartFromDirect), the way to
// the tables refuses a write that meets them.
void FlatAccess(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, HostEmitter::DataKind kind,
                const Xbyak::Reg64& out, Spot& fail, Spot* no_host = nullptr,
                const Xbyak::Reg32& linear = Xbyak::Reg32(Xbyak::Operand::R8D), const uint8_t* apart = nullptr,
                uint32_t apart_length = 0) {
    using G = Xbyak::CodeGenerator;
    // (Bytes at an address aligned to their width or more cross no page.)
    const bool one_page = s.aligned >= bytes;
    if (!DirectRead(s, bytes, kind)) {
        if (!one_page) JumpIfCrossing(g, bytes, fail);
        FlatHost(g, s, kind, out, fail, no_host);
        return;
    }
    Spot direct, have;
    g.cmp(linear, DirectEnd(s, kind) - bytes);
    g.jbe(direct, G::T_NEAR);
    if (linear.getIdx() != g.r8d.getIdx()) g.mov(g.r8d, linear);
    if (!one_page) JumpIfCrossing(g, bytes, fail);
    FlatHost(g, s, kind, out, fail, no_host);
    if (apart) RefuseOwnBytes(g, out, bytes, apart, apart_length, fail);
    g.jmp(have, G::T_NEAR);
    g.L(direct);
    DirectHost(g, s, out, linear);
    g.L(have);
}

// The stack slot's host address: on the way in EAX holds the slot's offset
// in SS; on the way out RDX holds its host address (R8D lost). Anything
// the interpreter's fast path would refuse jumps to fail. A write given the
// block's own bytes (apart, apart_length) answers whether it found its
// address apart from them (ApartFromDirect: straight, or through the tables
// refusing them).
bool StackHost(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool write, bool stack32,
               Spot& fail, bool offset_checked = false, const uint8_t* apart = nullptr, uint32_t apart_length = 0) {
    if (!offset_checked) JumpIfOutside(g, s, bytes, !write, write, !stack32, fail);
    const HostEmitter::DataKind kind = write ? HostEmitter::kDataWrite : HostEmitter::kDataRead;
    // A kept slot's linear address stays in R10D on the way straight to RAM.
    const bool kept_direct = s.slot_kept && s.flat && DirectRead(s, bytes, kind);
    if (s.slot_kept) {
        if (!kept_direct) g.mov(g.r8d, g.r10d);
    } else {
        g.mov(g.r8d, g.eax);
        if (!s.base_zero) g.add(g.r8d, g.dword[g.cpu + s.base]);
    }
    if (s.flat) {
        // (Without a direct way FlatAccess goes through the tables alone,
        // refusing nothing.)
        const bool proven = DirectRead(s, bytes, kind) && ApartFromDirect(s, kind, apart, apart_length);
        const uint8_t* const refused = proven ? apart : nullptr;
        if (kept_direct)
            FlatAccess(g, s, bytes, kind, g.rdx, fail, nullptr, g.r10d, refused, apart_length);
        else
            FlatAccess(g, s, bytes, kind, g.rdx, fail, nullptr, g.r8d, refused, apart_length);
        return proven;
    }
    Spot flat, found;
    PageAndTlbSlot(g, s, bytes, fail, flat, fail);
    g.mov(g.rdx, g.qword[g.rdx + g.cpu + (s.tlb + (write ? s.tlb_write : s.tlb_read))]);
    g.jmp(found);
    g.L(flat);
    g.mov(g.rdx, g.qword[g.cpu + (write ? s.write_pages : s.read_pages)]);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(g.rdx, g.qword[g.rdx + g.r9 * 8]);
    g.L(found);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFF);
    g.add(g.rdx, g.r9);
    return false;
}

// EAX = SP as the stack width reads it, after checking that the width is
// the one compiled for (a kept slot's offset: StackAccess::slot_kept).
void StackPointer(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, bool stack32, Spot& fail,
                  bool width_checked = false) {
    if (!width_checked && !s.width_known && (stack32 || !s.stack16)) {
        g.cmp(g.byte[g.cpu + s.stack_32], stack32 ? 1 : 0);
        g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    if (s.slot_kept)
        g.mov(g.eax, g.r11d);
    else if (stack32)
        g.mov(g.eax, g.dword[g.cpu + s.esp]);
    else
        g.movzx(g.eax, g.word[g.cpu + s.esp]);
}

void StoreStackPointer(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, bool stack32) {
    if (stack32)
        g.mov(g.dword[g.cpu + s.esp], g.eax);
    else
        g.mov(g.word[g.cpu + s.esp], g.ax);
}

// PUSH of ECX after SP is in EAX; leaves the new SP stored. Answers
// StackHost's finding for the block's own bytes (apart, apart_length).
bool PushEcx(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool stack32, Spot& fail,
             const uint8_t* apart = nullptr, uint32_t apart_length = 0) {
    // (A 16-bit SP was read zero-extended: it wraps in AX. A kept slot's
    // offset is the slot's already.)
    if (!s.slot_kept) {
        if (stack32)
            g.sub(g.eax, bytes);
        else
            g.sub(g.ax, bytes);
    }
    const bool proven = StackHost(g, s, bytes, true, stack32, fail, false, apart, apart_length);
    if (bytes == 2)
        g.mov(g.word[g.rdx], g.cx);
    else
        g.mov(g.dword[g.rdx], g.ecx);
    StoreStackPointer(g, s, stack32);
    return proven;
}

// ECX = the item at SP (in EAX); RDX its host address.
void ReadTop(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool stack32, Spot& fail,
             bool offset_checked = false) {
    StackHost(g, s, bytes, false, stack32, fail, offset_checked);
    if (bytes == 2)
        g.movzx(g.ecx, g.word[g.rdx]);
    else
        g.mov(g.ecx, g.dword[g.rdx]);
}

// At video: R8D holds the linear address of a read of bytes that does not
// cross its page, paging off, the page without host memory. R10 becomes
// the address of the bytes the card answered (StackAccess::video_read),
// or the access goes to fail. The registers the block may still hold are
// kept over the call.
void VideoRead(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, Spot& video, Spot& fail,
               Spot& done) {
    g.L(video);
    const Xbyak::Reg64 kept[] = {g.rax, g.rcx, g.rdx, g.rsi, g.rdi, g.r8, g.r9, g.r11};
    for (const Xbyak::Reg64& r : kept) g.push(r);
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, g.r8d);
    g.mov(g.edx, bytes);
    g.mov(g.r10, reinterpret_cast<uint64_t>(s.video_read));
    g.call(g.r10);
    g.WindowAfterCall();
    g.mov(g.r10, g.rax);
    for (size_t i = std::size(kept); i-- > 0;) g.pop(kept[i]);
    g.test(g.r10, g.r10);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.L(done);
}

// The refused access's exit, after the block's code (every jump to fail is near).
void FailExit(HostEmitter::Impl& g, Spot& fail, uint8_t* exit_code, uint32_t word) {
    g.DeferExit(fail, exit_code, word);
}
}  // namespace

namespace {
// A run's slot check that found the slot's host address (Impl::SlotCheck),
// taken by the stack form right after it, whose refused way (the last
// deferred exit) leaves with nothing changed: the check's way out of line,
// which found the slot past the plain RAM, goes on from the page's waits to
// the host tables and back to the check's end with the host address in
// R10, refusing there what the form's own way would (the slot's wrap past
// FFFFFFFFh, a page crossed, a page without host memory, with apart a write
// into the block's own bytes).
void TakeSlotCheck(HostEmitter::Impl& g, HostEmitter::Impl::SlotCheck check, const HostEmitter::StackAccess& s,
                   unsigned bytes, bool write, const uint8_t* apart = nullptr, uint32_t apart_length = 0) {
    const size_t failed = g.deferred_exits.size() - 1;
    g.cold_code.push_back([=, check = std::move(check)](HostEmitter::Impl& c) mutable {
        // (The refused form's exit is bound after the cold code.)
        Spot& out = c.deferred_exits[failed].at;
        c.L(check.other);
        check.look(c);
        // (At base 0 the slot's offset in R11D is its linear address.)
        c.mov(c.eax, c.r11d);
        JumpIfOutside(c, s, bytes, !write, write, false, out);
        c.mov(c.r8d, c.r11d);
        JumpIfCrossing(c, bytes, out);
        FlatHost(c, s, write ? HostEmitter::kDataWrite : HostEmitter::kDataRead, c.r10, out, nullptr);
        if (apart) RefuseOwnBytes(c, c.r10, bytes, apart, apart_length, out);
        c.jmp(check.back, Xbyak::CodeGenerator::T_NEAR);
    });
}

// Takes the pending slot check (Impl::SlotCheck) into check: whether there is one.
bool HandedSlot(HostEmitter::Impl& g, HostEmitter::Impl::SlotCheck& check) {
    if (!g.slot_check.pending) return false;
    check = std::move(g.slot_check);
    g.slot_check = HostEmitter::Impl::SlotCheck{};
    return true;
}

// A handed slot's form tests the stack's width alone (only a 32-bit
// stack's forms take one: SP is the slot's offset, at most FFFFFFFCh).
void HandedWidth(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, Spot& fail) {
    if (s.width_known) return;
    g.cmp(g.byte[g.cpu + s.stack_32], 1);
    g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
}
}  // namespace

void HostEmitter::Push(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail;
    if (Impl::SlotCheck check; HandedSlot(g, check)) {
        // The run's check left the slot's host address in R10 and its
        // offset, the new ESP, in R11D.
        HandedWidth(g, s, fail);
        if (bytes == 2)
            g.mov(g.word[g.r10], g.cx);
        else
            g.mov(g.dword[g.r10], g.ecx);
        g.mov(g.dword[g.cpu + s.esp], g.r11d);
        const uint8_t* const apart = rewritable_count_ ? nullptr : apart_code_;
        const uint32_t apart_length = apart_length_;
        const bool proven = ApartFromDirect(s, kDataWrite, apart, apart_length);
        store_apart_ = proven;
        slot_handed_ = true;
        FailExit(g, fail, exit_code, word);
        TakeSlotCheck(g, std::move(check), s, bytes, true, proven ? apart : nullptr, apart_length);
        return;
    }
    StackPointer(g, s, stack32, fail);
    store_apart_ = PushEcx(g, s, bytes, stack32, fail, rewritable_count_ ? nullptr : apart_code_, apart_length_);
    g.mov(g.r10, g.rdx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::PushKeepingPointer(const StackAccess& s, unsigned bytes, bool stack32, uint32_t kept,
                                     uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail;
    StackPointer(g, s, stack32, fail);
    if (stack32)
        g.sub(g.eax, bytes);
    else
        g.sub(g.ax, bytes);
    StackHost(g, s, bytes, true, stack32, fail);
    if (bytes == 2) {
        g.mov(g.word[g.rdx], g.cx);
        g.mov(g.word[g.cpu + kept], g.cx);
    } else {
        g.mov(g.dword[g.rdx], g.ecx);
        g.mov(g.dword[g.cpu + kept], g.ecx);
    }
    g.mov(g.r10, g.rdx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::LeaveIfWritten(const uint8_t* code, uint32_t length, unsigned bytes, uint8_t* exit_code,
                                 uint32_t word) {
    LeaveIfWrittenMoving(code, length, bytes, exit_code, word, nullptr, false, 0);
}

void HostEmitter::LeaveIfPushedWritten(const StackAccess& s, bool stack32, const uint8_t* code, uint32_t length,
                                       unsigned bytes, uint8_t* exit_code, uint32_t word) {
    LeaveIfWrittenMoving(code, length, bytes, exit_code, word, &s, stack32, bytes);
}

void HostEmitter::LeaveIfWrittenMoving(const uint8_t* code, uint32_t length, unsigned bytes, uint8_t* exit_code,
                                       uint32_t word, const StackAccess* s, bool stack32, unsigned pushed) {
    Impl& g = *impl_;
    store_apart_ = false;
    // Its checks read only R10 and leave only to the exit: the copies hold
    // past them, for the next instruction's address.
    const Impl::Copies::Kept kept(g, true);
    Spot apart;
    // The way out of a push that left SP where it was moves it first.
    const auto leave = [&] {
        if (s && stack32)
            g.sub(g.dword[g.cpu + s->esp], pushed);
        else if (s)
            g.sub(g.word[g.cpu + s->esp], pushed);
        g.ExitWith(exit_code, word);
    };
    // [R10, R10 + bytes) meets [code, code + length) exactly when R10 lies
    // in [code - (bytes - 1), code + length): one unsigned compare from there.
    g.mov(g.rcx, uint64_t(0) - (reinterpret_cast<uint64_t>(code) - (bytes - 1)));
    g.add(g.rcx, g.r10);
    g.cmp(g.rcx, length + (bytes - 1));
    const auto rewritable_here = [&](const Rewritable& r) {
        return r.bytes >= bytes && r.at >= code && r.at < code + length;
    };
    if (!s && std::none_of(rewritable_, rewritable_ + rewritable_count_, rewritable_here)) {
        // Only the overlap leaves: one jump to the exit, none over it. An
        // exit with more to do than the shared routine is set aside with the
        // refused accesses' exits, so that the store runs straight on into
        // the next instruction rather than jumping over it (a loop's store
        // then takes no host jump on its pass).
        if (g.BareExit(exit_code, word)) {
            g.ExitOn(0x2, exit_code, word);  // JB
        } else {
            Spot written;
            g.jb(written, Xbyak::CodeGenerator::T_NEAR);
            g.DeferExit(written, exit_code, word);
        }
        return;
    }
    g.jae(apart, Xbyak::CodeGenerator::T_NEAR);
    for (unsigned i = 0; i < rewritable_count_; ++i) {
        const Rewritable& r = rewritable_[i];
        if (!rewritable_here(r)) continue;
        Spot other;
        g.mov(g.rcx, reinterpret_cast<uint64_t>(r.at));
        g.cmp(g.r10, g.rcx);
        g.jb(other);
        g.add(g.rcx, r.bytes - bytes);
        g.cmp(g.r10, g.rcx);
        g.jbe(apart, Xbyak::CodeGenerator::T_NEAR);
        g.L(other);
    }
    leave();
    g.L(apart);
}

void HostEmitter::SetOwnBytesApart(const uint8_t* code, uint32_t length) {
    apart_code_ = code;
    apart_length_ = length;
}

bool HostEmitter::WritesApart(const StackAccess& s) const {
    return rewritable_count_ == 0 && DirectRead(s, 4, kDataWrite) &&
           ApartFromDirect(s, kDataWrite, apart_code_, apart_length_);
}

bool HostEmitter::StoreProvedApart(const uint8_t* code, uint32_t length) {
    const bool proven =
        store_apart_ && apart_code_ && code >= apart_code_ && code + length <= apart_code_ + apart_length_;
    store_apart_ = false;
    return proven;
}

void HostEmitter::SetRewritable(const uint8_t* at, unsigned bytes) {
    if (rewritable_count_ < std::size(rewritable_)) rewritable_[rewritable_count_++] = {at, bytes};
}

void HostEmitter::KeepWriteAddress(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.qword[g.run + run_offset], g.r10);
}

void HostEmitter::RestoreWriteAddress(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.r10, g.qword[g.run + run_offset]);
}

void HostEmitter::Pop(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail;
    if (Impl::SlotCheck check; HandedSlot(g, check)) {
        // The run's check left the slot's host address in R10 and its
        // offset in R11D.
        HandedWidth(g, s, fail);
        g.lea(g.ecx, g.ptr[g.r11 + bytes]);
        g.mov(g.dword[g.cpu + s.esp], g.ecx);
        if (bytes == 2)
            g.movzx(g.eax, g.word[g.r10]);
        else
            g.mov(g.eax, g.dword[g.r10]);
        slot_handed_ = true;
        FailExit(g, fail, exit_code, word);
        TakeSlotCheck(g, std::move(check), s, bytes, false);
        return;
    }
    StackPointer(g, s, stack32, fail);
    ReadTop(g, s, bytes, stack32, fail);
    g.add(g.eax, bytes);
    StoreStackPointer(g, s, stack32);
    g.mov(g.eax, g.ecx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::StackGroupCheck(const StackAccess& s, unsigned total, bool push, bool stack32, const uint8_t* code,
                                  uint32_t length) {
    Impl& g = *impl_;
    g.group_pending = g.pending;
    g.group_apart = Spot{};
    g.group_join = Spot{};
    Spot& fail = g.group_apart;
    // (The group's bytes may cross a page where no member's do: the test
    // of a crossing is made for all of them.)
    StackAccess whole = s;
    whole.aligned = 0;
    whole.slot_kept = false;
    StackPointer(g, whole, stack32, fail);
    if (push) {
        // The lowest slot. No borrow: the group's last byte lies below SP,
        // so where the limits span all the width can reach, within them.
        g.sub(g.eax, total);
        g.jb(fail, Xbyak::CodeGenerator::T_NEAR);
        StackHost(g, whole, total, true, stack32, fail, whole.full || (whole.wide && !stack32));
        // A push into the block's own bytes leaves after it.
        g.mov(g.r9, uint64_t(0) - (reinterpret_cast<uint64_t>(code) - (total - 1)));
        g.add(g.r9, g.rdx);
        g.cmp(g.r9, length + (total - 1));
        g.jb(fail, Xbyak::CodeGenerator::T_NEAR);
        StoreStackPointer(g, whole, stack32);
    } else {
        StackHost(g, whole, total, false, stack32, fail);
        g.add(g.eax, total);
        StoreStackPointer(g, whole, stack32);
    }
}

void HostEmitter::StackGroupApart() {
    Impl& g = *impl_;
    g.jmp(g.group_join, Xbyak::CodeGenerator::T_NEAR);
    g.L(g.group_apart);
    g.pending = g.group_pending;
}

void HostEmitter::StackGroupEnd() {
    Impl& g = *impl_;
    // (Both ways count the same members: they owe the same amounts here.)
    g.L(g.group_join);
}

void HostEmitter::StackGroupPush(unsigned bytes, uint32_t at) {
    Impl& g = *impl_;
    if (bytes == 2)
        g.mov(g.word[g.rdx + at], g.cx);
    else
        g.mov(g.dword[g.rdx + at], g.ecx);
}

void HostEmitter::StackGroupPop(unsigned bytes, uint32_t at) {
    Impl& g = *impl_;
    if (bytes == 2)
        g.movzx(g.eax, g.word[g.rdx + at]);
    else
        g.mov(g.eax, g.dword[g.rdx + at]);
}

void HostEmitter::ReturnNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t cs_limit, uint8_t* exit_code,
                             uint32_t word, bool stack_checked) {
    Impl& g = impl_->Flushed();
    Spot fail;
    if (Impl::SlotCheck check; HandedSlot(g, check)) {
        // The run's check left the slot's host address in R10 and its
        // offset in R11D; the target read is compared before anything moves.
        if (!stack_checked) HandedWidth(g, s, fail);
        if (bytes == 2)
            g.movzx(g.ecx, g.word[g.r10]);
        else
            g.mov(g.ecx, g.dword[g.r10]);
        g.cmp(g.ecx, g.dword[g.cpu + cs_limit]);
        g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
        g.lea(g.eax, g.ptr[g.r11 + bytes]);
        g.mov(g.dword[g.cpu + s.esp], g.eax);
        g.mov(g.r10d, g.at);
        g.mov(g.at, g.ecx);
        slot_handed_ = true;
        FailExit(g, fail, exit_code, word);
        TakeSlotCheck(g, std::move(check), s, bytes, false);
        return;
    }
    // (The CALL's test of its slot's offset is this read's as well only
    // where both compare with 4 GiB, not with a read and a write limit.)
    StackPointer(g, s, stack32, fail, stack_checked);
    ReadTop(g, s, bytes, stack32, fail, stack_checked && s.full);
    g.cmp(g.ecx, g.dword[g.cpu + cs_limit]);
    g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    g.add(g.eax, bytes);
    StoreStackPointer(g, s, stack32);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.ecx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::CallNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t length, uint32_t displacement,
                           uint32_t cs_limit, uint8_t* exit_code, uint32_t word, uint32_t keep_slot,
                           bool target_inside) {
    Impl& g = impl_->Flushed();
    Spot fail;
    // R11D = the target, ECX = the return address.
    g.lea(g.ecx, g.ptr[g.r12 + length]);
    g.lea(g.r11d, g.ptr[g.rcx + int32_t(displacement)]);
    if (bytes == 2) g.movzx(g.r11d, g.r11w);
    if (!target_inside) {
        g.cmp(g.r11d, g.dword[g.cpu + cs_limit]);
        g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    StackPointer(g, s, stack32, fail);
    PushEcx(g, s, bytes, stack32, fail);
    if (keep_slot) g.mov(g.qword[g.run + keep_slot], g.rdx);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.r11d);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::JumpNearIndirect(uint32_t cs_limit, uint8_t* exit_code, uint32_t word) {
    // EAX = the target; ECX is free.
    Impl& g = impl_->FlushedThrough(impl_->ecx);
    Spot fail;
    g.cmp(g.eax, g.dword[g.cpu + cs_limit]);
    g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.eax);
    FailExit(g, fail, exit_code, word);
}

bool HostEmitter::KeepGuessKey() {
    Impl& g = *impl_;
    if (g.loaded_at_r10 < 0 || g.loaded_at_r10 != int32_t(g.getSize())) return false;
    for (unsigned i = 0; i < g.cached; ++i)
        if (g.cache_regs[i] == 11) return false;
    // (A move leaves the host's flags alone, and the copies.)
    const Impl::Copies::Kept kept(g);
    g.mov(g.r11d, g.r10d);
    g.guess_key = true;
    return true;
}

bool HostEmitter::GuessKeyKept() const { return impl_->guess_key; }

void HostEmitter::CallNearIndirect(const StackAccess& s, unsigned bytes, bool stack32, uint32_t length,
                                   uint32_t cs_limit, uint8_t* exit_code, uint32_t word) {
    // EAX = the target; ECX is free until it takes the return address.
    Impl& g = impl_->FlushedThrough(impl_->ecx);
    Spot fail;
    // R11D = the target, ECX = the return address.
    g.mov(g.r11d, g.eax);
    g.cmp(g.r11d, g.dword[g.cpu + cs_limit]);
    g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    g.lea(g.ecx, g.ptr[g.r12 + length]);
    StackPointer(g, s, stack32, fail);
    PushEcx(g, s, bytes, stack32, fail);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.r11d);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::EffectiveAddress(const Address& a) {
    Impl& g = *impl_;
    // A register just stored is taken from its copy (Impl::Copies): read
    // back, the address would wait for the store to forward.
    const Impl::Copies copies(g);
    // A register held in a host one is taken from there: its field may be
    // behind it.
    const auto from_register = [&](uint32_t off) {
        const int held = g.CachedRegister(off);
        return held >= 0 ? held : g.CopyOf(off);
    };
    const int base_copy = a.base_mask ? from_register(a.base) : -1;
    const int index_copy = a.index_mask ? from_register(a.index) : -1;
    // (The fields an address reads from memory see the stores before them;
    // one taken from its copy leaves its store unread, so that a chain of
    // LEAs into one register, each over the last, stores it once.)
    if (a.base_mask && base_copy < 0) g.FieldRead(a.base, 4);
    if (a.index_mask && index_copy < 0) g.FieldRead(a.index, 4);
    // A 16-bit address takes only the registers' low words, read as words:
    // 16-bit code writes its registers a word at a time, and a dword read
    // right after a word write waits for the write to reach the cache.
    // XLAT's index, AL, is read as a byte on either address size for the
    // same reason: LODSB or MOV AL just wrote that byte.
    // Its sum is made in AX over a zero upper half, which then holds the
    // offset wrapped at 64 KiB with no mask after it.
    const bool words = a.address_mask == 0xFFFF;
    // The sum in moves and one LEA keeps the host's flags (an LEA between a
    // compare and the SETcc or jump that reads it).
    const bool host_flags = g.StraightFrom(g.host_flags_at) && g.ScratchMayChange();
    const auto kept_flags = [&] {
        if (host_flags) g.host_flags_at = int32_t(g.getSize());
    };
    if (words) {
        if (!a.base_mask && !a.index_mask) {
            g.mov(g.eax, a.displacement & 0xFFFF);
            return;
        }
        if (base_copy >= 0) {
            g.movzx(g.eax, Xbyak::Reg16(base_copy));
            if (a.base_mask != 0xFFFF && a.base_mask != 0xFFFFFFFFu) g.and_(g.eax, a.base_mask);
        } else if (a.base_mask) {
            g.movzx(g.eax, g.word[g.cpu + a.base]);
            if (a.base_mask != 0xFFFF && a.base_mask != 0xFFFFFFFFu) g.and_(g.eax, a.base_mask);
        } else {
            g.xor_(g.eax, g.eax);
        }
        if (a.index_mask) {
            if (index_copy >= 0)
                g.movzx(g.ecx, Xbyak::Reg16(index_copy));
            else if (a.index_mask == 0xFF)
                g.movzx(g.ecx, g.byte[g.cpu + a.index]);
            else
                g.movzx(g.ecx, g.word[g.cpu + a.index]);
            if (a.index_mask != 0xFFFFFFFFu && a.index_mask != 0xFFFF && (index_copy >= 0 || a.index_mask != 0xFF))
                g.and_(g.ecx, a.index_mask);
            if (a.scale) g.shl(g.ecx, a.scale);
            g.add(g.ax, g.cx);
        }
        if (a.displacement & 0xFFFF) g.add(g.ax, uint32_t(int32_t(int16_t(a.displacement))));
        return;
    }
    if (!a.base_mask && !a.index_mask) {
        g.mov(g.eax, a.displacement & a.address_mask);
        kept_flags();
        return;
    }
    // Whole registers: the sum in one LEA at 32-bit address size, which
    // wraps as the guest's does, over the registers' host copies or their
    // fields read once each (a register both base and index is read once).
    // A shift for the scale and adds would lengthen the chain the access
    // waits for.
    const bool whole = (!a.base_mask || a.base_mask == 0xFFFFFFFFu) && (!a.index_mask || a.index_mask == 0xFFFFFFFFu);
    if (whole && a.address_mask == 0xFFFFFFFFu) {
        const int base = !a.base_mask ? -1 : base_copy >= 0 ? base_copy : 0;
        if (a.base_mask && base_copy < 0) g.mov(g.eax, g.dword[g.cpu + a.base]);
        const bool same_field = a.base_mask && a.base == a.index && base_copy < 0;
        const int index = !a.index_mask ? -1 : index_copy >= 0 ? index_copy : same_field ? 0 : 1;
        if (a.index_mask && index_copy < 0 && !same_field) g.mov(g.ecx, g.dword[g.cpu + a.index]);
        const int32_t displacement = int32_t(a.displacement);
        if (base == 0 && index < 0 && displacement == 0) {  // the field read is the sum
            kept_flags();
            return;
        }
        if (base >= 0 && index >= 0)
            g.lea(g.eax, g.ptr[Xbyak::Reg32(base) + Xbyak::Reg32(index) * (1 << a.scale) + displacement]);
        else if (base >= 0)
            g.lea(g.eax, g.ptr[Xbyak::Reg32(base) + displacement]);
        else
            g.lea(g.eax, g.ptr[Xbyak::Reg32(index) * (1 << a.scale) + displacement]);
        kept_flags();
        return;
    }
    if (base_copy >= 0)
        g.mov(g.eax, Xbyak::Reg32(base_copy));
    else if (a.base_mask)
        g.mov(g.eax, g.dword[g.cpu + a.base]);
    else
        g.xor_(g.eax, g.eax);
    if (a.base_mask != 0xFFFFFFFFu && a.base_mask) g.and_(g.eax, a.base_mask);
    if (a.index_mask) {
        if (index_copy >= 0)
            g.mov(g.ecx, Xbyak::Reg32(index_copy));
        else if (a.index_mask == 0xFF)
            g.movzx(g.ecx, g.byte[g.cpu + a.index]);
        else
            g.mov(g.ecx, g.dword[g.cpu + a.index]);
        if (a.index_mask != 0xFFFFFFFFu && (index_copy >= 0 || a.index_mask != 0xFF)) g.and_(g.ecx, a.index_mask);
        if (a.scale) g.shl(g.ecx, a.scale);
        g.add(g.eax, g.ecx);
    }
    if (a.displacement) g.add(g.eax, a.displacement);
    if (a.address_mask != 0xFFFFFFFFu) g.and_(g.eax, a.address_mask);
}

bool HostEmitter::SpanHost(const Address& a, const StackAccess& s, bool write) {
    Impl& g = *impl_;
    const int64_t ram = int64_t(reinterpret_cast<uint64_t>(s.direct_ram));
    const int64_t at = ram + int32_t(a.displacement);
    if (!s.flat || !s.full || !s.base_zero || s.kept || s.offset16 || !s.direct_ram || s.direct_limit < 4 ||
        (write && s.direct_write_limit < 4) || ram + s.direct_limit > 0x7FFFFFFF || at < 0 || at > 0x7FFFFFFF ||
        a.base_mask != 0xFFFFFFFFu || a.index_mask || a.address_mask != 0xFFFFFFFFu)
        return false;
    const Impl::Copies copies(g);
    int base = g.CachedRegister(a.base);
    if (base < 0) base = g.CopyOf(a.base);
    if (base < 0) {
        g.FieldRead(a.base, 4);
        g.mov(g.eax, g.dword[g.cpu + a.base]);
        base = 0;
    }
    // (The span's test found every offset of it its own linear address, no
    // sum wrapping, and RAM's host address with the span below 2 GiB: the
    // 32-bit sum is the host address, whatever the base's upper half.)
    if (write) {
        g.lea(g.r10d, g.ptr[Xbyak::Reg32(base) + int32_t(at)]);
    } else {
        g.span_read_base = base;
        g.span_read_at = int32_t(at);
    }
    return true;
}

bool HostEmitter::LeaHeld(const Address& a, uint32_t dest) {
    Impl& g = *impl_;
    if (g.write_through) return false;
    const int d = g.CachedRegister(dest);
    if (d < 0 || a.address_mask != 0xFFFFFFFFu || (a.base_mask && a.base_mask != 0xFFFFFFFFu) ||
        (a.index_mask && a.index_mask != 0xFFFFFFFFu) || (!a.base_mask && !a.index_mask))
        return false;
    const int base = a.base_mask ? g.CachedRegister(a.base) : -1;
    const int index = a.index_mask ? g.CachedRegister(a.index) : -1;
    if ((a.base_mask && base < 0) || (a.index_mask && index < 0)) return false;
    // (A LEA keeps the host's flags, as the move it stands for does.)
    const bool host_flags = g.StraightFrom(g.host_flags_at);
    const int32_t displacement = int32_t(a.displacement);
    if (base >= 0 && index >= 0)
        g.lea(Xbyak::Reg32(d), g.ptr[Xbyak::Reg32(base) + Xbyak::Reg32(index) * (1 << a.scale) + displacement]);
    else if (base >= 0 && base == d && displacement == 0)
        ;  // LEA r,[r]
    else if (base >= 0)
        g.lea(Xbyak::Reg32(d), g.ptr[Xbyak::Reg32(base) + displacement]);
    else
        g.lea(Xbyak::Reg32(d), g.ptr[Xbyak::Reg32(index) * (1 << a.scale) + displacement]);
    if (host_flags) g.host_flags_at = int32_t(g.getSize());
    return true;
}

namespace {
// A timed run's operand check that handed its way out of line to the access
// after it, which does not take it: that way comes back here, as it would
// have to the check's end.
void JoinKeptCheck(HostEmitter::Impl& g, HostEmitter::Impl::KeptCheck& k) {
    if (!k.pending) return;
    k.pending = false;
    Spot back;
    g.L(back);
    g.cold_code.push_back([back, other = k.other, look = std::move(k.look)](HostEmitter::Impl& c) mutable {
        c.L(other);
        look(c);
        c.jmp(back, Xbyak::CodeGenerator::T_NEAR);
    });
}
}  // namespace

void HostEmitter::JoinOperandCheck() {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g, true);
    JoinKeptCheck(g, g.kept_check);
}

void HostEmitter::AccessTablesApart(bool apart) { impl_->tables_apart = apart; }

void HostEmitter::DataHost(const StackAccess& s, unsigned bytes, DataKind kind, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    store_apart_ = false;
    Impl::KeptCheck check = std::move(g.kept_check);
    g.kept_check = Impl::KeptCheck{};
    // Paging off, the way to the host address keeps ESI, EDI and the guest's
    // fields, and its ways out leave the block: the copies hold past it, for
    // the form's own registers. (The translation's routine takes ESI and
    // EDI, a video read its routine's.)
    std::optional<Impl::Copies::Kept> kept;
    if (s.flat && !(s.video_read && kind == kDataRead)) kept.emplace(g, true);
    Spot fail, flat, found, miss, have;
    // A kept address the flat block reads straight from RAM stays in R11D
    // on that way, and so does the offset in EAX through a segment whose
    // base is 0.
    const bool direct = s.flat && DirectRead(s, bytes, kind);
    const bool kept_direct = s.kept && direct;
    const bool offset_direct = !s.kept && s.base_zero && direct;
    // (Bytes at an address aligned to their width or more cross no page.)
    const bool one_page = bytes == 1 || s.aligned >= bytes;
    // The check's address below its limit has all its bytes below the
    // direct end too: the access then takes that limit's way as its own.
    const bool checked =
        kept_direct && check.pending && uint64_t(check.below) + (one_page ? 0 : bytes - 1) <= DirectEnd(s, kind);
    if ((s.span_first || s.span_checked) && s.flat && s.full && s.base_zero && !s.kept && !s.offset16 &&
        DirectRead(s, bytes, kind)) {
        // One of a span's accesses (StackAccess::span_first): RAM below the
        // direct end is one piece at direct_ram, so an offset in the span is
        // its host address's displacement there.
        JoinKeptCheck(g, check);
        if (s.span_first) {
            // The span's lowest offset in R9D: no borrow below 0 (the 32-bit
            // subtraction wraps a borrow far past the end), and its last
            // byte below the direct end (for writes too where any writes). Every
            // offset of the span is then its own linear address, none
            // wrapping past FFFFFFFFh.
            const uint32_t end = s.span_writes ? std::min(s.direct_limit, s.direct_write_limit) : s.direct_limit;
            if (end < s.span_bytes) {
                g.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
            } else {
                const Xbyak::Reg32& lowest = s.span_below ? g.r9d : g.eax;
                if (s.span_below) g.lea(g.r9d, g.ptr[g.rax - int32_t(s.span_below)]);
                g.cmp(lowest, end - s.span_bytes);
                g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
            }
        }
        if (!s.span_ready) DirectHost(g, s, g.r10, g.eax);
        if (s.span_first) FailExit(g, fail, exit_code, word);
        return;
    }
    if (!checked) JoinKeptCheck(g, check);
    if (s.kept) g.mov(g.eax, g.ecx);
    // Through a segment covering 4 GiB at base 0, an offset whose last byte
    // runs past FFFFFFFFh is a linear address past the direct end whose
    // bytes cross their page: the way to the tables refuses it there, to
    // the same exit, so the way in line compares with the direct end alone.
    const bool wrap_on_tables =
        s.full && !s.offset16 && offset_direct && !one_page && DirectEnd(s, kind) <= 0xFFFFFFFFu - bytes;
    if (!wrap_on_tables) JumpIfOutside(g, s, bytes, kind != kDataWrite, kind != kDataRead, s.offset16, fail);
    if (s.kept) {
        if (!kept_direct) g.mov(g.r8d, g.r11d);
    } else if (!offset_direct) {
        g.mov(g.r8d, g.eax);
        if (!s.base_zero) g.add(g.r8d, g.dword[g.cpu + s.base]);
    }
    const bool video_read = s.video_read && kind == kDataRead;
    Spot video, video_done;
    const Xbyak::Reg32 linear = kept_direct ? g.r11d : offset_direct ? g.eax : g.r8d;
    // A 16-bit address's way through the tables is set aside: 16-bit code
    // makes long blocks of many accesses, whose ways in line stay short so.
    // A 32-bit one's stays in line, jumped over, where the loops it runs in
    // lie closer together.
    // A write apart from the block's own bytes (SetOwnBytesApart) on every
    // way: straight, or through the tables refusing them.
    const bool apart = direct && rewritable_count_ == 0 && ApartFromDirect(s, kind, apart_code_, apart_length_);
    const uint8_t* const apart_code = apart ? apart_code_ : nullptr;
    const uint32_t apart_length = apart_length_;
    if (direct && (s.offset16 || checked || g.tables_apart)) {
        // RAM below the direct end is one piece at direct_ram: the way in
        // line is its host address alone, the tables' way (a page past it,
        // crossing, video) set aside.
        Spot tables;
        if (!checked) {
            g.cmp(linear, DirectEnd(s, kind) - bytes);
            g.ja(tables, Xbyak::CodeGenerator::T_NEAR);
        }
        DirectHost(g, s, g.r10, linear);
        g.L(have);
        FailExit(g, fail, exit_code, word);
        const size_t failed = g.deferred_exits.size() - 1;
        g.cold_code.push_back([=, check = std::move(check)](Impl& c) mutable {
            // (The refused access's exit is bound after the cold code.)
            Spot& out = c.deferred_exits[failed].at;
            if (checked) {
                c.L(check.other);
                check.look(c);
                c.mov(c.eax, c.ecx);
                JumpIfOutside(c, s, bytes, kind != kDataWrite, kind != kDataRead, s.offset16, out);
            } else {
                c.L(tables);
            }
            if (linear.getIdx() != c.r8d.getIdx()) c.mov(c.r8d, linear);
            if (!one_page) JumpIfCrossing(c, bytes, out);
            FlatHost(c, s, kind, c.r10, out, video_read ? &video : nullptr);
            if (apart_code) RefuseOwnBytes(c, c.r10, bytes, apart_code, apart_length, out);
            c.jmp(have, Xbyak::CodeGenerator::T_NEAR);
            if (video_read) {
                VideoRead(c, s, bytes, video, out, video_done);
                c.jmp(have, Xbyak::CodeGenerator::T_NEAR);
            }
        });
        store_apart_ = apart;
        return;
    }
    if (s.flat) {
        FlatAccess(g, s, bytes, kind, g.r10, fail, video_read ? &video : nullptr, linear, apart_code, apart_length);
        store_apart_ = apart;
        if (video_read) {
            g.jmp(video_done, Xbyak::CodeGenerator::T_NEAR);
            VideoRead(g, s, bytes, video, fail, video_done);
        }
        FailExit(g, fail, exit_code, word);
        return;
    }
    // R10 = the host page, R11 = the other one a read-modify-write needs.
    // An access crossing its page is the interpreter's, not the routine's.
    PageAndTlbSlot(g, s, bytes, fail, flat, s.data_page ? miss : fail);
    g.mov(g.r10, g.qword[g.rdx + g.cpu + (s.tlb + (kind == kDataWrite ? s.tlb_write : s.tlb_read))]);
    if (s.data_page) {
        g.test(g.r10, g.r10);
        g.jz(miss, Xbyak::CodeGenerator::T_NEAR);
    }
    if (kind == kDataModify) {
        g.mov(g.r11, g.qword[g.rdx + g.cpu + (s.tlb + s.tlb_write)]);
        if (s.data_page) {
            g.cmp(g.r10, g.r11);
            g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
        }
    }
    g.jmp(s.data_page ? have : found, Xbyak::CodeGenerator::T_NEAR);
    if (s.data_page) {
        // A slot holding another page, or without the pointer this access
        // needs: the translation the interpreter would make, then on.
        g.L(miss);
        g.push(g.r8);
        g.push(g.rax);
        g.mov(g.rdi, g.cpu);
        g.mov(g.esi, g.r8d);
        g.mov(g.edx, uint32_t(kind));
        g.mov(g.r10, reinterpret_cast<uint64_t>(s.data_page));
        g.call(g.r10);
        g.WindowAfterCall();
        g.mov(g.r10, g.rax);
        g.pop(g.rax);
        g.pop(g.r8);
        g.test(g.r10, g.r10);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
        g.jmp(have, Xbyak::CodeGenerator::T_NEAR);
    }
    g.L(flat);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(g.rdx, g.qword[g.cpu + (kind == kDataWrite ? s.write_pages : s.read_pages)]);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r10, g.qword[g.rdx + g.r9 * 8]);
    if (video_read) {
        g.test(g.r10, g.r10);
        g.jz(video, Xbyak::CodeGenerator::T_NEAR);
    }
    if (kind == kDataModify) {
        g.mov(g.rdx, g.qword[g.cpu + s.write_pages]);
        g.test(g.rdx, g.rdx);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.r11, g.qword[g.rdx + g.r9 * 8]);
    }
    g.L(found);
    g.test(g.r10, g.r10);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    if (kind == kDataModify) {
        // Read and written through the same host memory, or not here.
        g.cmp(g.r10, g.r11);
        g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    g.L(have);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFF);
    g.add(g.r10, g.r9);
    if (video_read) {
        g.jmp(video_done, Xbyak::CodeGenerator::T_NEAR);
        VideoRead(g, s, bytes, video, fail, video_done);
    }
    FailExit(g, fail, exit_code, word);
}

bool HostEmitter::MoveStringDirectBegin(const StackAccess& from, const StackAccess& to, unsigned bytes, uint32_t si,
                                        uint32_t di, const StringNotes& notes, unsigned source_segment) {
    const auto known = [&](const StackAccess& s, DataKind kind) {
        return s.flat && s.full && s.base_zero && !s.kept && DirectRead(s, bytes, kind);
    };
    if (!known(from, kDataRead) || !known(to, kDataWrite)) return false;
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    // Right at a looping run's start (nothing emitted since PentiumRunEnter
    // bound the place its jump back goes on at, and no jump has come there
    // yet): that place moves past the first pass's stores of the constant
    // notes.
    const bool notes_on_entry = g.string_notes_kept && g.pentium_run_fast.at == int32_t(g.getSize()) &&
                                g.pentium_run_fast.pending < 0 && !g.CopiesLive();
    g.string_notes_kept = false;
    if (notes_on_entry) g.string_notes_taken = true;
    const auto constant_notes = [&] {
        g.mov(g.byte[g.cpu + notes.done], 1);
        if (notes.source_segment == notes.width + 1) {
            g.mov(g.word[g.cpu + notes.width], uint16_t(bytes * 8 | source_segment << 8));
        } else {
            g.mov(g.byte[g.cpu + notes.width], uint8_t(bytes * 8));
            g.mov(g.byte[g.cpu + notes.source_segment], uint8_t(source_segment));
        }
        g.mov(g.byte[g.cpu + notes.valid], 1);
    };
    // EAX = ESI, ECX = EDI; the offsets are the linear addresses.
    const auto load_indexes = [&] {
        Load(0, 4, si);
        Load(1, 4, di);
    };
    load_indexes();
    {
        // Its only way out joins the general way, which reads every field
        // as memory holds it.
        const Impl::Copies::Kept kept(g, true);
        const auto short_way_checks = [&] {
            g.test(g.flags, 0x400);  // DF
            g.jnz(g.string_general, G::T_NEAR);
            g.cmp(g.eax, DirectEnd(from, kDataRead) - bytes);
            g.ja(g.string_general, G::T_NEAR);
            g.cmp(g.ecx, DirectEnd(to, kDataWrite) - bytes);
            g.ja(g.string_general, G::T_NEAR);
        };
        short_way_checks();
        if (notes_on_entry) {
            // (Nothing on the short way leaves the block before the element
            // is moved, so they may come first.)
            Spot element;
            constant_notes();
            g.jmp(element, G::T_NEAR);
            g.pentium_run_fast = Spot{};
            g.L(g.pentium_run_fast);
            load_indexes();
            short_way_checks();
            g.L(element);
        }
        // Only the destination's host address stays in R10 (for the
        // own-bytes check after the element): the source is read straight
        // from its linear address where RAM's host address fits in a
        // displacement.
        const uint64_t source_ram = reinterpret_cast<uint64_t>(from.direct_ram);
        if (source_ram + from.direct_limit <= 0x7FFFFFFFu) {
            const Xbyak::RegExp source = g.rax + uint32_t(source_ram);
            if (bytes == 1)
                g.movzx(g.edx, g.byte[source]);
            else if (bytes == 2)
                g.movzx(g.edx, g.word[source]);
            else
                g.mov(g.edx, g.dword[source]);
        } else {
            DirectHost(g, from, g.r10, g.eax);
            LoadAtR10(g, g.edx, bytes);
        }
        DirectHost(g, to, g.r10, g.ecx);
        StoreAtR10(g, g.edx, bytes);
        g.mov(g.dword[g.cpu + notes.source_offset], g.eax);
        g.mov(g.dword[g.cpu + notes.destination_offset], g.ecx);
        if (!notes_on_entry) constant_notes();
        g.add(g.eax, bytes);
    }
    Store(4, si);
    {
        // EDI steps on its way into scratch A (a 32-bit LEA wraps as ADD
        // does); ECX keeps the element's destination, read by nothing after.
        const Impl::Copies::Kept kept(g);
        g.lea(g.eax, g.ptr[g.rcx + bytes]);
    }
    Store(4, di);
    // The copies this way leaves, for the join (MoveStringDirectEnd).
    g.string_copies_live = !g.cached && g.CopiesLive();
    for (unsigned i = 0; i < 2; ++i) {
        g.string_copy_valid[i] = g.copy_valid[i];
        g.string_copy_offset[i] = g.copy_offset[i];
    }
    g.jmp(g.string_done, G::T_NEAR);
    g.L(g.string_general);
    return true;
}

bool HostEmitter::LoopKeepsStringNotes(bool keeps) {
    Impl& g = *impl_;
    const bool taken = g.string_notes_taken;
    g.string_notes_kept = keeps;
    g.string_notes_taken = false;
    return taken;
}

void HostEmitter::MoveStringDirectEnd() {
    Impl& g = *impl_;
    // Both ways store the stepped indexes last, so each leaves a copy of
    // them in the same registers (the general way as its StepIndex stores,
    // the short one as it stores): the next member then takes ESI from its
    // copy instead of reading back the store just made. Only the copies
    // both ways hold alike survive the join, which nothing else reaches.
    const bool keep = g.string_copies_live && !g.cached && g.CopiesLive();
    if (keep) {
        for (unsigned i = 0; i < 2; ++i)
            g.copy_valid[i] = g.copy_valid[i] && g.string_copy_valid[i] && g.copy_offset[i] == g.string_copy_offset[i];
    }
    g.L(g.string_done);
    if (keep) {
        g.copies_at = int32_t(g.getSize());
        g.copies_joins = g.joins;
        // (The general way's unread stores are noted no further.)
        g.unread_count = 0;
    }
    g.string_general = g.string_done = Spot{};
    g.string_copies_live = false;
}

void HostEmitter::LoadHost(int which, unsigned bytes) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    const Xbyak::Reg32& r = which == 0 ? g.eax : g.ecx;
    if (g.span_read_base < 0) {
        LoadAtR10(g, r, bytes);
        g.loaded_at_r10 = int32_t(g.getSize());
        return;
    }
    // (A 32-bit address: SpanHost's sum.)
    const Xbyak::RegExp at = Xbyak::Reg32(g.span_read_base) + g.span_read_at;
    g.span_read_base = -1;
    if (bytes == 1)
        g.movzx(r, g.byte[at]);
    else if (bytes == 2)
        g.movzx(r, g.word[at]);
    else
        g.mov(r, g.dword[at]);
}

bool HostEmitter::LoadHostHeld(unsigned bytes, uint32_t off) {
    Impl& g = *impl_;
    const int held = g.RunHolds() ? g.CachedRegister(off) : -1;
    if (held < 0) return false;
    const Impl::Copies::Kept kept(g);
    // (A 32-bit address: SpanHost's sum; else the host address in R10, which
    // the way through the tables joins at this load.)
    const Xbyak::RegExp at =
        g.span_read_base < 0 ? Xbyak::RegExp(g.r10) : Xbyak::Reg32(g.span_read_base) + g.span_read_at;
    g.span_read_base = -1;
    if (bytes == 1)
        g.mov(Xbyak::Reg8(held, true), g.byte[at]);
    else if (bytes == 2)
        g.mov(Xbyak::Reg16(held), g.word[at]);
    else
        g.mov(Xbyak::Reg32(held), g.dword[at]);
    return true;
}

void HostEmitter::StoreHost(unsigned bytes) {
    const Impl::Copies::Kept kept(*impl_);
    StoreAtR10(*impl_, impl_->eax, bytes);
}

bool HostEmitter::BeginStoreGroup(const StackAccess& s, const Address& lowest, unsigned span, const uint8_t* code,
                                  uint32_t length, const GroupStore* stores, unsigned count) {
    Impl& g = *impl_;
    // Straight to RAM at its host address: paging off, a segment at base 0
    // covering 4 GiB, a 32-bit address, and RAM below the direct end for the
    // whole span. (A quick version's held registers may live in the
    // scratch registers the stores take; a run's do not.)
    if (g.store_group.open || g.kept_check.pending || !s.flat || !s.full || !s.base_zero || s.kept || s.offset16 ||
        lowest.address_mask != 0xFFFFFFFFu || !DirectRead(s, span, kDataWrite) || count < 2 ||
        (g.cached && !g.RunHolds()))
        return false;
    using G = Xbyak::CodeGenerator;
    Spot apart;
    EffectiveAddress(lowest);
    {
        const Impl::Copies::Kept kept(g);
        // The span's last byte below the direct end: every store's bytes lie
        // there, none wrapping past FFFFFFFFh, each at the host address its
        // own way in line would take.
        g.cmp(g.eax, DirectEnd(s, kDataWrite) - span);
        g.ja(apart, G::T_NEAR);
        DirectHost(g, s, g.r10, g.eax);
        // [R10, R10 + span) meets the block's own bytes exactly when R10
        // lies in [code - (span - 1), code + length): then each store tests
        // its own bytes and leaves after the one that wrote them.
        g.mov(g.rcx, uint64_t(0) - (reinterpret_cast<uint64_t>(code) - (span - 1)));
        g.add(g.rcx, g.r10);
        g.cmp(g.rcx, length + (span - 1));
        g.jb(apart, G::T_NEAR);
    }
    // The copies the start found: the way one by one keeps them as they are
    // (its tests and stores neither change nor make one).
    for (unsigned i = 0; i < 2; ++i) {
        g.store_group.copy_valid[i] = g.copy_valid[i];
        g.store_group.copy_offset[i] = g.copy_offset[i];
    }
    for (unsigned i = 0; i < count; ++i) {
        const GroupStore& t = stores[i];
        if (t.immediate) {
            const Impl::Copies::Kept kept(g);
            if (t.bytes == 1)
                g.mov(g.byte[g.r10 + t.offset], uint8_t(t.value));
            else if (t.bytes == 2)
                g.mov(g.word[g.r10 + t.offset], uint16_t(t.value));
            else
                g.mov(g.dword[g.r10 + t.offset], t.value);
            continue;
        }
        Load(0, t.bytes, t.value);
        const Impl::Copies::Kept kept(g);
        if (t.bytes == 1)
            g.mov(g.byte[g.r10 + t.offset], g.al);
        else if (t.bytes == 2)
            g.mov(g.word[g.r10 + t.offset], g.ax);
        else
            g.mov(g.dword[g.r10 + t.offset], g.eax);
    }
    {
        // The way one by one is reached only from the tests above, which
        // left the copies' registers alone.
        const Impl::Copies::Kept kept(g, true);
        g.store_group.join = Spot{};
        g.jmp(g.store_group.join, G::T_NEAR);
        g.L(apart);
    }
    g.store_group.open = true;
    return true;
}

void HostEmitter::EndStoreGroup() {
    Impl& g = *impl_;
    if (!g.store_group.open) return;
    g.store_group.open = false;
    // Only the copies both ways hold alike survive the join.
    const bool keep = !g.cached && g.CopiesLive();
    if (keep) {
        for (unsigned i = 0; i < 2; ++i)
            g.copy_valid[i] =
                g.copy_valid[i] && g.store_group.copy_valid[i] && g.copy_offset[i] == g.store_group.copy_offset[i];
    }
    g.L(g.store_group.join);
    if (keep) {
        g.copies_at = int32_t(g.getSize());
        g.copies_joins = g.joins;
    }
    // (The way one by one's unread stores are noted no further.)
    g.unread_count = 0;
    g.store_group.join = Spot{};
}
