// The emitter's frame, its loads and stores of guest registers, the ALU
// forms and their flags, the instruction counts and the plain exits.
#include "cpu/dynarec/host_emitter_impl.h"

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace {
// The code generator of this thread's last emitter, kept for the next one:
// making one anew for every block cost more than most blocks' code.
thread_local std::unique_ptr<HostEmitter::Impl> spare_impl;
// What this thread's emitters learned of their jumps' reach.
thread_local FarJumpPlaces far_jump_places;
}  // namespace

HostEmitter::HostEmitter(uint8_t* at, size_t room) {
    Xbyak::ClearError();
    if (spare_impl) {
        impl_ = spare_impl.release();
        impl_->Reuse(at, room);
    } else {
        impl_ = new Impl(at, room);
    }
}

HostEmitter::~HostEmitter() {
    if (!spare_impl)
        spare_impl.reset(impl_);
    else
        delete impl_;
}

size_t HostEmitter::Size() const { return impl_->getSize(); }
// Exits still to be emitted (EndBlock) would leave jumps leading nowhere.
bool HostEmitter::Failed() const {
    return Xbyak::GetError() != 0 || impl_->sites_overflowed || impl_->fell_short || impl_->unsaved_exit ||
           !impl_->deferred_exits.empty();
}

void HostEmitter::TryShortJumps() { impl_->far_places = &far_jump_places; }
void HostEmitter::WholeByteLoads() { impl_->whole_byte_loads = true; }

void HostEmitter::SoonUsed(uint32_t registers) { impl_->soon_used = registers; }

void HostEmitter::CopiesPastCounts() { impl_->copies_past_counts = true; }
bool HostEmitter::FellShort() const { return impl_->fell_short; }

void HostEmitter::EndBlock() {
    Impl& g = impl_->Flushed();
    g.EmitColdCode();
    g.EmitDeferredExits();
}
uint8_t* HostEmitter::Here() const { return impl_->JoinHere(); }

void HostEmitter::BeginFunction(const FunctionLayout& l) {
    Impl& g = impl_->Flushed();
    // Five pushes over the return address leave the stack 16-byte aligned.
    g.push(g.rbx);
    g.push(g.r12);
    g.push(g.r13);
    g.push(g.r14);
    g.push(g.r15);
    g.mov(g.cpu, g.rdi);
    g.mov(g.at, g.dword[g.cpu + l.eip]);
    g.mov(g.flags, g.dword[g.cpu + l.eflags]);
    g.xor_(g.r14d, g.r14d);
    g.xor_(g.eax, g.eax);
}

void HostEmitter::EndFunction(const FunctionLayout& l) {
    Impl& g = impl_->Flushed();
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.dword[g.cpu + l.eflags], g.flags);
    g.mov(g.qword[g.cpu + l.cycles], g.cycles);
    g.mov(g.dword[g.cpu + l.exit_word], g.eax);
    g.pop(g.r15);
    g.pop(g.r14);
    g.pop(g.r13);
    g.pop(g.r12);
    g.pop(g.rbx);
    g.ret();
}

void HostEmitter::EmitTrampolines(const RunRecordLayout& l, uint8_t** exit_code) {
    Impl& g = impl_->Flushed();
    // Entry: six pushes and the return address are 56 bytes; 8 more keep
    // the stack 16-byte aligned for the calls compiled code makes.
    g.push(g.rbx);
    g.push(g.rbp);
    g.push(g.r12);
    g.push(g.r13);
    g.push(g.r14);
    g.push(g.r15);
    g.sub(g.rsp, 8);
    g.mov(g.cpu, g.rdi);
    g.mov(g.run, g.rsi);
    g.mov(g.at, g.dword[g.run + l.eip]);
    g.mov(g.flags, g.dword[g.run + l.eflags]);
    g.xor_(g.r14d, g.r14d);
    g.xor_(g.count, g.count);
    g.jmp(g.rdx);
    g.align(16);
    *exit_code = g.JoinHere();
    g.mov(g.dword[g.run + l.eip], g.at);
    g.mov(g.dword[g.run + l.eflags], g.flags);
    g.mov(g.qword[g.run + l.cycles], g.cycles);
    g.mov(g.dword[g.run + l.count], g.count);
    g.mov(g.dword[g.run + l.exit_word], g.eax);
    g.add(g.rsp, 8);
    g.pop(g.r15);
    g.pop(g.r14);
    g.pop(g.r13);
    g.pop(g.r12);
    g.pop(g.rbp);
    g.pop(g.rbx);
    g.ret();
}

void HostEmitter::Load(int which, unsigned bytes, uint32_t off) {
    Impl& g = *impl_;
    const Impl::Copies copies(g);
    const Xbyak::Reg32& r = which == 0 ? g.eax : g.ecx;
    // A move keeps the host's flags.
    struct KeepHostFlags {
        HostEmitter::Impl& g;
        const bool straight = g.StraightFrom(g.host_flags_at) && g.ScratchMayChange();
        ~KeepHostFlags() {
            if (straight) g.host_flags_at = int32_t(g.getSize());
        }
    } keep{g};
    // The field written from scratch A by the instruction just before: taken
    // from A rather than read back through memory, whose store-to-load
    // forwarding would put several cycles on the guest's dependency chain.
    if (g.StraightFrom(g.stored_at) && g.stored_off == off && bytes <= g.stored_bytes) {
        if (bytes == 1)
            g.movzx(r, g.al);
        else if (bytes == 2)
            g.movzx(r, g.ax);
        else if (which != 0)
            g.mov(r, g.eax);
        return;
    }
    const int held = g.CachedRegister(off);
    const int copy = g.CopyOf(off);
    if (held >= 0 || copy >= 0) {
        const int from = held >= 0 ? held : copy;
        if (bytes == 1)
            g.movzx(r, Xbyak::Reg8(from, true));
        else if (bytes == 2)
            g.movzx(r, Xbyak::Reg16(from));
        else
            g.mov(r, Xbyak::Reg32(from));
        return;
    }
    g.FieldRead(off, bytes);
    if (bytes == 1)
        g.movzx(r, g.byte[g.cpu + off]);
    else if (bytes == 2)
        g.movzx(r, g.word[g.cpu + off]);
    else
        g.mov(r, g.dword[g.cpu + off]);
}

void HostEmitter::LoadImmediate(int which, uint32_t value) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    g.mov(which == 0 ? g.eax : g.ecx, value);
}

void HostEmitter::LoadImmediateFrom(int which, const uint8_t* at, unsigned bytes, bool sign_extend) {
    Impl& g = *impl_;
    const Xbyak::Reg64& base = which == 0 ? g.rax : g.rcx;
    const Xbyak::Reg32& to = which == 0 ? g.eax : g.ecx;
    g.mov(base, reinterpret_cast<uint64_t>(at));
    if (bytes == 4)
        g.mov(to, g.dword[base]);
    else if (bytes == 2)
        g.movzx(to, g.word[base]);
    else if (sign_extend)
        g.movsx(to, g.byte[base]);
    else
        g.movzx(to, g.byte[base]);
}

void HostEmitter::SignExtend(unsigned bytes) {
    Impl& g = *impl_;
    if (bytes == 1)
        g.movsx(g.eax, g.al);
    else
        g.movsx(g.eax, g.ax);
}

void HostEmitter::Store(unsigned bytes, uint32_t off, bool whole_register) {
    Impl& g = *impl_;
    const Impl::Copies copies(g);
    // A move keeps the host's flags.
    const bool host_flags = g.StraightFrom(g.host_flags_at);
    const int held = g.CachedRegister(off);
    if (held >= 0) {
        if (bytes == 1)
            g.mov(Xbyak::Reg8(held, true), g.al);
        else if (bytes == 2)
            g.mov(Xbyak::Reg16(held), g.ax);
        else
            g.mov(Xbyak::Reg32(held), g.eax);
        // (A dword goes to memory from scratch A, not from the register
        // just moved into: stored from that move's result, C32I64's square
        // root loop on the 486DX2-66 ran slower than holding nothing.)
        if (g.write_through && bytes == 4)
            g.mov(g.dword[g.cpu + off], g.eax);
        else if (g.write_through)
            g.mov(g.dword[g.cpu + off], Xbyak::Reg32(held));
        if (host_flags) g.host_flags_at = int32_t(g.getSize());
        return;
    }
    if (bytes == 1 && (off & 3) == 0 && off < 32 && !g.cached) {
        // A copy of the register takes the byte and goes to memory whole:
        // as many host instructions as the byte's store, and a wider read
        // of the field later forwards from it. Without a copy, one is made
        // from the field (read before the store, from what the host can
        // forward) where the caller expects the register read whole.
        int copy = g.CopyOf(off);
        if (copy < 0 && whole_register && g.whole_byte_loads) {
            const unsigned slot = g.NewCopySlot();
            g.copy_next = slot ^ 1;
            copy = g.kCopyRegisters[slot];
            g.FieldRead(off, 4);
            g.mov(Xbyak::Reg32(copy), g.dword[g.cpu + off]);
            g.copy_offset[slot] = off;
            g.copy_valid[slot] = true;
        }
        if (copy >= 0) {
            g.mov(Xbyak::Reg8(copy, true), g.al);
            g.CoverUnread(off, 4);
            const int32_t store_at = int32_t(g.getSize());
            g.mov(g.dword[g.cpu + off], Xbyak::Reg32(copy));
            g.NoteUnread(store_at, off, 4);
            g.stored_at = int32_t(g.getSize());
            g.stored_off = off;
            g.stored_bytes = 1;
            if (host_flags) g.host_flags_at = g.stored_at;
            return;
        }
    }
    g.CopyStored(bytes, off);
    g.CoverUnread(off, bytes);
    const int32_t store_at = int32_t(g.getSize());
    if (bytes == 1)
        g.mov(g.byte[g.cpu + off], g.al);
    else if (bytes == 2)
        g.mov(g.word[g.cpu + off], g.ax);
    else
        g.mov(g.dword[g.cpu + off], g.eax);
    g.NoteUnread(store_at, off, bytes);
    g.stored_at = int32_t(g.getSize());
    g.stored_off = off;
    g.stored_bytes = bytes;
    if (host_flags) g.host_flags_at = g.stored_at;
}

namespace {
// The guest register held in host register number held at the width (a
// byte: its low one).
Xbyak::Reg HeldRegister(int held, unsigned bytes) {
    if (bytes == 1) return Xbyak::Reg8(held, true);
    if (bytes == 2) return Xbyak::Reg16(held);
    return Xbyak::Reg32(held);
}

// a = a op b (a register or an immediate) with EFLAGS as Alu sets them.
template <typename B>
void AluOn(HostEmitter::Impl& g, unsigned op, const Xbyak::Reg& a, const B& b, bool set_flags, uint32_t live,
           bool keep_a = true);
// Scratch A (or a, at offset) and B (or b, at offset + 4; none when b is
// empty), into a flag slot.
void SaveFlagSlot(HostEmitter::Impl& g, uint32_t offset, const Xbyak::Reg& a, const Xbyak::Reg& b);
}  // namespace

bool HostEmitter::AluHeld(unsigned op, unsigned bytes, uint32_t dest, int source, uint32_t immediate, bool set_flags,
                          uint32_t live, int32_t save_offset) {
    Impl& g = *impl_;
    // A byte operation goes straight on a held register's low byte in a
    // Pentium run (a byte the slot keeps needs no zero extension: the exits
    // redo it at its width); the quick versions load it as before.
    if (bytes == 1 && !g.RunHolds()) return false;
    // (Written through, a register changes only through Store.)
    if (g.write_through && (op & 7) != 7) return false;
    const int d = g.CachedRegister(dest);
    int r = source >= 0 ? g.CachedRegister(uint32_t(source)) : -1;
    if (d < 0) return false;
    if (source >= 0 && r < 0) {
        // In a Pentium run a source held nowhere is read into scratch B and
        // the operation still goes on the held destination, the slot taking
        // both from there: `or cl,bl` with CL held and BL in the processor
        // loads BL alone instead of taking CL out, its result back and both
        // through scratch A. (A compare armed for its jump's taken way goes
        // the way that keeps both in scratch.)
        if (!g.RunHolds() || g.taken_way_armed) return false;
        Load(1, bytes, uint32_t(source));
        r = g.ecx.getIdx();
    }
    // A CMP armed by SaveOnTakenWay stores nothing, as AluWithHeld's: the
    // jump's taken way takes its flags from the host's.
    const bool to_taken_way = g.taken_way_armed && (op & 7) == 7 && !set_flags && save_offset >= 0 &&
                              !(g.loop_flags_slots & g.SlotBit(uint32_t(save_offset)));
    g.taken_way_armed = false;
    // The operands go to the slot straight from the registers holding them;
    // an immediate needs no place there (the exits take it as a constant).
    const auto save = [&] {
        if (to_taken_way) {
            g.skipped_slots |= g.SlotBit(uint32_t(save_offset));
            g.saved_at = int32_t(g.getSize());
            g.saved_slot = uint32_t(save_offset);
        } else if (save_offset >= 0) {
            SaveFlagSlot(g, uint32_t(save_offset), Xbyak::Reg32(d),
                         r >= 0 ? Xbyak::Reg(Xbyak::Reg32(r)) : Xbyak::Reg());
        } else {
            SaveLeftOutHere();
        }
    };
    const auto held_by_taken_way = [&](int a) {
        if (to_taken_way) g.taken_way_save = {true, uint32_t(save_offset), a, r, int32_t(g.getSize())};
    };
    if ((op & 7) == 7 && !g.RunHolds()) {
        // CMP changes no register: compare a copy (in a Pentium run it
        // compares the register itself, which it does not change).
        g.mov(g.Scratch(0, bytes), HeldRegister(d, bytes));
        save();
        if (source >= 0)
            AluOn(g, op, g.Scratch(0, bytes), HeldRegister(r, bytes), set_flags, live, false);
        else
            AluOn(g, op, g.Scratch(0, bytes), immediate, set_flags, live, false);
        held_by_taken_way(g.eax.getIdx());
        return true;
    }
    save();
    if (source >= 0)
        AluOn(g, op, HeldRegister(d, bytes), HeldRegister(r, bytes), set_flags, live);
    else
        AluOn(g, op, HeldRegister(d, bytes), immediate, set_flags, live);
    held_by_taken_way(d);
    return true;
}

bool HostEmitter::MoveHeld(uint32_t dest, int source, uint32_t immediate) {
    Impl& g = *impl_;
    if (g.write_through) return false;
    const int d = g.CachedRegister(dest);
    const int r = source >= 0 ? g.CachedRegister(uint32_t(source)) : -1;
    if (d < 0 || (source >= 0 && r < 0)) return false;
    // A move keeps the host's flags.
    const bool host_flags = g.StraightFrom(g.host_flags_at);
    if (source < 0)
        g.mov(Xbyak::Reg32(d), immediate);
    else if (r != d)
        g.mov(Xbyak::Reg32(d), Xbyak::Reg32(r));
    if (host_flags) g.host_flags_at = int32_t(g.getSize());
    return true;
}

bool HostEmitter::AluWithHeld(unsigned op, unsigned bytes, uint32_t source, bool set_flags, int32_t save_offset) {
    Impl& g = *impl_;
    if (bytes == 1) return false;
    const int r = g.CachedRegister(source);
    if (r < 0) return false;
    // The slot takes the register as it is: a copy in B would only add a
    // move to the pass.
    const bool to_taken_way = g.taken_way_armed && op == 7 && !set_flags && save_offset >= 0 &&
                              !(g.loop_flags_slots & g.SlotBit(uint32_t(save_offset)));
    g.taken_way_armed = false;
    if (to_taken_way) {
        // Nothing stored: the host's flags still count as the slot's (the
        // jump after it branches on them), and only its taken way, which
        // stores both registers, may read the slot.
        g.skipped_slots |= g.SlotBit(uint32_t(save_offset));
        g.saved_at = int32_t(g.getSize());
        g.saved_slot = uint32_t(save_offset);
    } else if (save_offset >= 0) {
        SaveFlagSlot(g, uint32_t(save_offset), g.eax, Xbyak::Reg32(r));
    }
    const Impl::Copies::Kept kept(g);
    AluOn(g, op, g.Scratch(0, bytes), HeldRegister(r, bytes), set_flags, 0x8D5, op != 7);
    if (to_taken_way) g.taken_way_save = {true, uint32_t(save_offset), g.eax.getIdx(), r, int32_t(g.getSize())};
    return true;
}

bool HostEmitter::CompareOnTakenWay(unsigned bytes, int32_t save_offset, const uint32_t* immediate) {
    Impl& g = *impl_;
    const bool fits = g.taken_way_armed && save_offset >= 0 && !(g.loop_flags_slots & g.SlotBit(uint32_t(save_offset)));
    g.taken_way_armed = false;
    if (!fits) return false;
    // As AluWithHeld's: the slot stays unsaved on the way on, and the taken
    // way takes the compare's flags from the host's (BeginApart).
    g.skipped_slots |= g.SlotBit(uint32_t(save_offset));
    g.saved_at = int32_t(g.getSize());
    g.saved_slot = uint32_t(save_offset);
    const Impl::Copies::Kept kept(g);
    // (An immediate no slot keeps is compared as it stands, not loaded.)
    if (immediate)
        AluOn(g, 7, g.Scratch(0, bytes), *immediate, false, 0x8D5);
    else
        AluOn(g, 7, g.Scratch(0, bytes), g.Scratch(1, bytes), false, 0x8D5);
    g.taken_way_save = {true, uint32_t(save_offset), g.eax.getIdx(), immediate ? -1 : g.ecx.getIdx(),
                        int32_t(g.getSize())};
    return true;
}

bool HostEmitter::CompareHeldOnTakenWay(unsigned bytes, uint32_t field, int32_t save_offset) {
    Impl& g = *impl_;
    const int r = g.CachedRegister(field);
    if (r < 0 || !g.taken_way_armed || save_offset < 0 || (g.loop_flags_slots & g.SlotBit(uint32_t(save_offset))))
        return false;
    g.taken_way_armed = false;
    g.skipped_slots |= g.SlotBit(uint32_t(save_offset));
    g.saved_at = int32_t(g.getSize());
    g.saved_slot = uint32_t(save_offset);
    const Impl::Copies::Kept kept(g);
    const Xbyak::Reg held = bytes == 1 ? Xbyak::Reg(Xbyak::Reg8(r, true)) : HeldRegister(r, bytes);
    AluOn(g, 7, held, g.Scratch(1, bytes), false, 0x8D5);
    g.taken_way_save = {true, uint32_t(save_offset), r, g.ecx.getIdx(), int32_t(g.getSize())};
    return true;
}

void HostEmitter::SaveOnTakenWay(bool armed) {
    impl_->taken_way_armed = armed;
    if (!armed) impl_->run_taken_armed = false;
}
unsigned HostEmitter::TakenWaySaves() const { return impl_->taken_way_saves; }

void HostEmitter::EndTakenWaySave() {
    Impl& g = *impl_;
    g.taken_way_armed = g.run_taken_armed = false;
    if (g.run_taken_save.held) g.skipped_slots |= g.SlotBit(g.run_taken_save.offset);
    g.run_taken_save = Impl::TakenWaySave{};
    // (The code after the jump keeps the slot unsaved, whichever way it
    // was emitted.)
    g.EndApartSave();
    if (g.taken_way_save.held) g.skipped_slots |= g.SlotBit(g.taken_way_save.offset);
    g.taken_way_save = Impl::TakenWaySave{};
}

bool HostEmitter::IncDecHeld(bool inc, unsigned bytes, uint32_t field, bool set_flags, int32_t save_offset) {
    Impl& g = *impl_;
    if (bytes == 1 || g.write_through) return false;
    const int d = g.CachedRegister(field);
    if (d < 0) return false;
    if (save_offset >= 0)
        SaveFlagSlot(g, uint32_t(save_offset), Xbyak::Reg32(d), Xbyak::Reg());
    else
        SaveLeftOutHere();
    const bool from_save = g.NothingSince(g.saved_at);
    if (inc)
        g.inc(HeldRegister(d, bytes));
    else
        g.dec(HeldRegister(d, bytes));
    if (set_flags)
        g.TakeFlags(kStatusNoCf, kStatusNoCf);
    else
        g.NoteHostFlags(from_save);
    return true;
}

void HostEmitter::Alu(unsigned op, unsigned bytes, bool set_flags, uint32_t live, bool keep_a) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    AluOn(g, op, g.Scratch(0, bytes), g.Scratch(1, bytes), set_flags, live, keep_a);
}

void HostEmitter::FlagsOfZeroWithZero() {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    g.and_(g.flags, ~kStatus);
    g.or_(g.flags, 0x44);  // ZF, PF
}

void HostEmitter::AluImmediate(unsigned op, unsigned bytes, uint32_t immediate, bool set_flags, uint32_t live,
                               bool keep_a) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    AluOn(g, op, g.Scratch(0, bytes), immediate, set_flags, live, keep_a);
}

namespace {
// The host's CF of deferred ALU operation d (not INC or DEC), done again on
// its saved operands in EDX.
void RedoCarry(HostEmitter::Impl& g, const HostEmitter::DeferredFlags& d) {
    if (g.skipped_slots & g.SlotBit(d.offset)) g.unsaved_exit = true;
    const Xbyak::Reg& a = d.bytes == 1   ? static_cast<const Xbyak::Reg&>(g.dl)
                          : d.bytes == 2 ? static_cast<const Xbyak::Reg&>(g.dx)
                                         : g.edx;
    g.mov(g.edx, g.dword[g.run + d.offset]);
    const auto with = [&](const auto& b) {
        switch (d.op) {
            case 0: g.add(a, b); break;
            case 1: g.or_(a, b); break;
            case 4: g.and_(a, b); break;
            case 6: g.xor_(a, b); break;
            default: g.sub(a, b); break;  // SUB and CMP
        }
    };
    if (d.b_constant) {
        with(d.bytes == 1 ? d.constant & 0xFF : d.bytes == 2 ? d.constant & 0xFFFF : d.constant);
        return;
    }
    const Xbyak::Address b = d.bytes == 1   ? g.byte[g.run + d.offset + 4]
                             : d.bytes == 2 ? g.word[g.run + d.offset + 4]
                                            : g.dword[g.run + d.offset + 4];
    with(b);
}

template <typename B>
void AluOn(HostEmitter::Impl& g, unsigned op, const Xbyak::Reg& a, const B& operand, bool set_flags, uint32_t live,
           bool keep_a) {
    op &= 7;
    // A 16-bit immediate as the sign-extended form the host encodes.
    B b = operand;
    if constexpr (std::is_integral_v<B>)
        if (a.getBit() == 16) b = uint32_t(int32_t(int16_t(operand)));
    const bool from_save = g.NothingSince(g.saved_at);
    // ADC and SBB take CF from the host's flags while they are still those
    // of the operation the exits owe it to (its flags left to them because
    // this one writes them all over). Where other code came between, that
    // operation is done again on its saved operands in EDX, which nothing
    // holds here, for the host's CF; elsewhere CF comes from EFLAGS, with
    // what the exits owe of it worked out there first (the operands kept).
    const HostEmitter::DeferredFlags* carry = op == 2 || op == 3 ? g.OwedFor(2) : nullptr;
    if ((op == 2 || op == 3) && g.HostFlagsGive(2)) {
        ++g.host_carries;
    } else if (carry && carry->op < 8) {
        RedoCarry(g, *carry);
    } else if (op == 2 || op == 3) {
        if (g.Owes(kCarryFlag)) {
            g.push(g.rax);
            g.push(g.rcx);
            g.push(g.rdx);
            g.MaterializeFlags(kCarryFlag);
            g.pop(g.rdx);
            g.pop(g.rcx);
            g.pop(g.rax);
        }
        g.bt(g.flags, 0);
    }
    switch (op) {
        case 0: g.add(a, b); break;
        case 1: g.or_(a, b); break;
        case 2: g.adc(a, b); break;
        case 3: g.sbb(a, b); break;
        case 4: g.and_(a, b); break;
        case 5: g.sub(a, b); break;
        case 6: g.xor_(a, b); break;
        default: g.cmp(a, b); break;
    }
    // The logic operations clear AF (the host leaves it undefined) as well
    // as CF and OF (the host clears those too).
    const bool logic = op == 1 || op == 4 || op == 6;
    if (!set_flags) {
        g.NoteHostFlags(from_save);
        return;
    }
    if (logic && !(live & ~kLogicZeros)) {
        // Only flags a logic operation clears are still read.
        g.and_(g.flags, ~kLogicZeros);
        return;
    }
    // Where nothing reads scratch A after it the flags go through A.
    if (!keep_a && a.getIdx() == g.eax.getIdx())
        g.TakeFlagsLosingA(kStatus, logic ? kStatusNoAf : kStatus);
    else
        g.TakeFlags(kStatus, logic ? kStatusNoAf : kStatus);
}
}  // namespace

void HostEmitter::IncDec(bool inc, unsigned bytes, bool set_flags) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const bool from_save = g.NothingSince(g.saved_at);
    if (inc)
        g.inc(a);
    else
        g.dec(a);
    if (set_flags)
        g.TakeFlags(kStatusNoCf, kStatusNoCf);
    else
        g.NoteHostFlags(from_save);
}

void HostEmitter::AddEip(uint32_t bytes) { impl_->pending.eip += bytes; }

void HostEmitter::CountInstruction(uint32_t cycles) { AddCounts(cycles, 1); }

void HostEmitter::AddCounts(uint32_t cycles, uint32_t instructions) {
    Impl& g = *impl_;
    if (!g.cycles_unread) g.pending.cycles += cycles;
    g.pending.count += instructions;
}

void HostEmitter::BeginQuickVersion(uint32_t cycles, uint32_t limit_offset) {
    Impl& g = impl_->Flushed();
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.qword[g.run + limit_offset]);
    g.jae(g.checked, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::BeginCheckedVersion() { impl_->Flushed().L(impl_->checked); }

void HostEmitter::CacheRegisters(const uint32_t* offsets, unsigned count) {
    Impl& g = impl_->Flushed();
    g.cache_regs = Impl::kCacheRegisters;
    g.cached = count < 6 ? count : 6;
    g.held_count = g.cached;
    for (unsigned i = 0; i < g.cached; ++i) {
        g.cached_offset[i] = g.held_offset[i] = offsets[i];
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + offsets[i]]);
    }
    g.L(g.quick_body);
}

void HostEmitter::EndRegisterCache() {
    impl_->cached = 0;
    impl_->cache_regs = Impl::kCacheRegisters;
}

void HostEmitter::HoldRunRegisters(const uint32_t* offsets, unsigned count) {
    Impl& g = *impl_;
    g.hold_count = count < 3 ? count : 3;
    for (unsigned i = 0; i < g.hold_count; ++i) g.hold_offset[i] = offsets[i];
}

void HostEmitter::EndRunRegisters() {
    Impl& g = *impl_;
    if (!g.RunHolds()) return;
    g.Spill();
    g.cached = 0;
    g.cache_regs = Impl::kCacheRegisters;
}

void HostEmitter::HoldTimedRunRegisters(const uint32_t* offsets, unsigned count, unsigned room) {
    Impl& g = *impl_;
    HoldRunRegisters(offsets, count < room ? count : room);
    g.timed_hold = g.hold_count != 0;
    g.timed_regs = room >= 3   ? Impl::kTimedRunCacheRegisters
                   : room == 2 ? Impl::kTimedRunAccessRegisters
                               : Impl::kTimedRunStartRegisters;
}

void HostEmitter::EndTimedRunRegisters() {
    Impl& g = *impl_;
    g.hold_count = 0;
    g.timed_hold = false;
    if (!g.write_through) return;
    g.write_through = false;
    g.cached = 0;
    g.cache_regs = Impl::kCacheRegisters;
}

unsigned HostEmitter::TimedRunHeldCount() const { return impl_->write_through ? impl_->cached : 0; }

void HostEmitter::QuickLoop(uint32_t eip, uint32_t cycles, uint32_t limit_offset) {
    Impl& g = impl_->Flushed();
    Spot leave;
    g.cmp(g.at, eip);
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, g.qword[g.run + limit_offset]);
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.rdx);
    g.jb(g.quick_body, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.cycles, g.rdx);
    g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
    g.Spill();
    g.jmp(g.checked, Xbyak::CodeGenerator::T_NEAR);
    g.L(leave);
}

void HostEmitter::ExitIfLimit(uint32_t limit_offset, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->CyclesFlushed();
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.ExitOn(0x3, exit_code, word);  // JAE
}

void HostEmitter::Exit(uint8_t* exit_code, uint32_t word) { impl_->Flushed().ExitWith(exit_code, word); }

void HostEmitter::ExitUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    g.cmp(g.at, eip);
    if (g.BareExit(exit_code, word)) {
        g.ExitOn(0x5, exit_code, word);  // JNE
        return;
    }
    // Rarely taken (a RET the block goes on after that returns elsewhere):
    // the exit lies after the block's code, so the way on runs straight
    // through without a jump over it.
    Spot leave;
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.DeferExit(leave, exit_code, word);
}

void HostEmitter::ExitIfFieldIs(uint32_t field_offset, uint32_t value, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot go_on;
    g.cmp(g.dword[g.cpu + field_offset], value);
    g.jne(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::StoreSliceCycles(uint32_t slice_base_offset, uint32_t field_offset) {
    Impl& g = impl_->CyclesFlushed();
    g.pending.slice = false;  // written anew here
    g.mov(g.eax, g.dword[g.run + slice_base_offset]);
    g.add(g.eax, g.r14d);
    g.mov(g.dword[g.cpu + field_offset], g.eax);
}

void HostEmitter::CountDownShadow(uint32_t count_offset, uint32_t kind_offset) {
    Impl& g = impl_->Flushed();
    Spot done;
    g.cmp(g.byte[g.cpu + count_offset], 0);
    g.je(done);
    g.dec(g.byte[g.cpu + count_offset]);
    g.jnz(done);
    g.mov(g.dword[g.cpu + kind_offset], 0);
    g.L(done);
}

void HostEmitter::LoadRealSegment(const RealSegmentLoad& l, const void* check, const void* entry, uint8_t* exit_code,
                                  uint32_t word) {
    using CG = Xbyak::CodeGenerator;
    Impl& g = impl_->Flushed();
    Spot call, done;
    // (The fast paths made from the segment's attributes and limit stand:
    // neither changes, and a base of 0 is flat only with a 4 GiB limit.)
    g.cmp(g.dword[g.cpu + l.mode], CPU_MODE_REAL);
    g.jne(call, CG::T_NEAR);
    g.test(g.word[g.cpu + l.attributes], SEGA_PRESENT);
    g.jz(call, CG::T_NEAR);
    g.cmp(g.dword[g.cpu + l.limit], 0xFFFFFFFFu);
    g.je(call, CG::T_NEAR);
    g.movzx(g.eax, g.word[g.cpu + l.value]);
    g.mov(g.word[g.cpu + l.selector], g.ax);
    g.shl(g.eax, 4);
    g.mov(g.dword[g.cpu + l.base], g.eax);
    if (l.opens_shadow) {
        g.mov(g.dword[g.cpu + l.shadow_kind], 2);
        g.mov(g.byte[g.cpu + l.shadow_count], 1);
    }
    g.jmp(done, CG::T_NEAR);
    g.L(call);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.ecx, g.at);
    g.mov(g.rax, reinterpret_cast<uint64_t>(check));
    g.call(g.rax);
    g.WindowAfterCall();
    g.test(g.eax, g.eax);
    g.ExitOn(0x5, exit_code, word);  // JNZ
    g.L(done);
}

void HostEmitter::CallHandler(const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed();
    // The routine reads and writes the guest's registers in the processor
    // (and may change the host's caller-saved ones): the held ones go back
    // there around it, read again before anything else uses them.
    g.Spill();
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(entry));
    g.mov(g.edx, g.at);
    g.mov(g.ecx, g.flags);
    g.mov(g.rax, reinterpret_cast<uint64_t>(handler));
    g.call(g.rax);
    g.WindowAfterCall();
    g.Reload();
    g.mov(g.rcx, g.rax);
    g.shr(g.rcx, 32);
    g.ExitOn(0x4, exit_code, not_run_word);  // JZ
    g.mov(g.at, g.eax);
    g.mov(g.flags, g.edx);
    g.add(g.cycles, g.rcx);
}

void HostEmitter::SaveCycles(uint32_t field_offset) {
    Impl& g = impl_->CyclesFlushed();
    if (g.pending.slice) {
        g.push(g.rax);
        g.StoreSlice(g.eax);
        g.pop(g.rax);
        g.pending.slice = false;
    }
    g.mov(g.qword[g.run + field_offset], g.cycles);
}

void HostEmitter::BeginStep(uint32_t step_start_offset, uint32_t slice_base_offset, uint32_t slice_offset) {
    // Right after a Pentium run's join that brought its copies, the step's
    // note keeps them: it writes neither ESI, EDI nor a guest field.
    const bool keep_copies = impl_->copies_through_step && !impl_->cached && impl_->CopiesLive();
    impl_->copies_through_step = false;
    Impl& g = impl_->CyclesFlushed();
    g.mov(g.qword[g.run + step_start_offset], g.cycles);
    if (keep_copies) g.copies_at = int32_t(g.getSize());
    g.step_stored_at = int32_t(g.getSize());
    g.step_start_offset = step_start_offset;
    g.slice_base_offset = slice_base_offset;
    g.slice_offset = slice_offset;
    g.pending.slice = true;
}

void HostEmitter::SignFill(unsigned bytes) {
    Impl& g = *impl_;
    if (bytes == 2) g.movsx(g.eax, g.ax);
    g.sar(g.eax, 31);
}

void HostEmitter::ChangeFlags(uint32_t clear, uint32_t set, uint32_t toggle) {
    Impl& g = *impl_;
    if (clear) g.and_(g.flags, ~clear);
    if (set) g.or_(g.flags, set);
    if (toggle) g.xor_(g.flags, toggle);
}

void HostEmitter::StatusFlagsFromAl() {
    Impl& g = *impl_;
    g.and_(g.eax, 0xD5);
    g.and_(g.flags, ~0xD5u);
    g.or_(g.flags, g.eax);
}

void HostEmitter::FlagsToAl() {
    Impl& g = *impl_;
    g.MaterializeFlags(0xD5);
    g.mov(g.eax, g.flags);
}

void HostEmitter::FlagsImageToB(uint32_t mask) {
    Impl& g = *impl_;
    g.MaterializeFlags();
    g.mov(g.ecx, g.flags);
    g.and_(g.ecx, mask);
}

void HostEmitter::Swap() {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    g.xchg(g.eax, g.ecx);
}

// `to` (AL for a SETcc's byte) set when host condition cc holds.
void SetHostCondition(HostEmitter::Impl& g, int cc, const Xbyak::Reg8& to) {
    switch (cc & 15) {
        case 0: g.seto(to); break;
        case 1: g.setno(to); break;
        case 2: g.setb(to); break;
        case 3: g.setnb(to); break;
        case 4: g.setz(to); break;
        case 5: g.setnz(to); break;
        case 6: g.setbe(to); break;
        case 7: g.setnbe(to); break;
        case 8: g.sets(to); break;
        case 9: g.setns(to); break;
        case 10: g.setp(to); break;
        case 11: g.setnp(to); break;
        case 12: g.setl(to); break;
        case 13: g.setnl(to); break;
        case 14: g.setle(to); break;
        default: g.setnle(to); break;
    }
}

// Without a branch: the outcome of a SETcc follows the data as often as
// not, and a host branch on it would mispredict as often. (The flag plan
// computes what a SETcc reads into EFLAGS; anything still owed is done
// first.) Only AL is set (the byte store after it reads no more); EAX, ECX
// and EDX are lost. While the host's flags are still those of the
// operation the exits owe the condition's flags to (HostFlagsGive), the
// host's SETcc reads them there, and leaves them for the next reader.
void HostEmitter::SetCondition(int cc, bool into_r10) {
    Impl& g = *impl_;
    if (g.HostFlagsGive(cc)) {
        SetHostCondition(g, cc, into_r10 ? g.r10b : g.al);
        ++g.host_flag_sets;
        if (g.ScratchMayChange()) g.host_flags_at = int32_t(g.getSize());
        return;
    }
    g.TestCondition(cc);
    // A nonzero test means the even condition of the pair holds.
    if (cc & 1)
        g.setz(g.al);
    else
        g.setnz(g.al);
    if (into_r10) g.mov(g.r10d, g.eax);
}

void HostEmitter::CallStep(const void* step, const void* entry, const void* block, const RunRecordLayout& layout,
                           uint8_t* exit_code, uint32_t not_run_word, uint32_t done_word) {
    Impl& g = impl_->Flushed();
    Spot go_on, done;
    g.Spill();
    g.mov(g.dword[g.run + layout.eip], g.at);
    g.mov(g.dword[g.run + layout.eflags], g.flags);
    g.mov(g.qword[g.run + layout.cycles], g.cycles);
    g.mov(g.dword[g.run + layout.count], g.count);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.rcx, reinterpret_cast<uint64_t>(block));
    g.mov(g.rax, reinterpret_cast<uint64_t>(step));
    g.call(g.rax);
    g.WindowAfterCall();
    g.mov(g.at, g.dword[g.run + layout.eip]);
    g.mov(g.flags, g.dword[g.run + layout.eflags]);
    g.mov(g.cycles, g.qword[g.run + layout.cycles]);
    g.mov(g.count, g.dword[g.run + layout.count]);
    g.Reload();
    g.test(g.eax, g.eax);
    g.jz(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.eax, 1);
    g.jne(done, Xbyak::CodeGenerator::T_NEAR);
    g.ExitWith(exit_code, not_run_word);
    g.L(done);
    g.ExitWith(exit_code, done_word);
    g.L(go_on);
}

void ShiftFlagBits(HostEmitter::Impl& g, unsigned op, unsigned bytes) {
    const unsigned w = bytes * 8;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const bool rotate = op <= 1;
    // OF: the top bit of the result with CF (ROL, SHL), with the bit below
    // it (ROR, SHR), or 0 (SAR).
    if (op == 7) {
        g.xor_(g.edx, g.edx);
    } else if (op == 1 || op == 5) {
        g.mov(g.edx, g.eax);
        g.shr(g.edx, w - 2);
        g.add(g.edx, 1);  // the two top bits 01 or 10 give 2 or 3 here
        g.shr(g.edx, 1);
        g.and_(g.edx, 1);
    } else {
        g.mov(g.edx, g.eax);
        g.shr(g.edx, w - 1);
        g.xor_(g.edx, g.ecx);
    }
    g.shl(g.edx, 11);
    g.or_(g.ecx, g.edx);
    if (!rotate) {
        // SF, ZF and PF of the result, and AF set.
        g.mov(g.edx, g.eax);
        g.test(a, a);
        g.lahf();
        g.movzx(g.eax, g.ah);
        g.and_(g.eax, 0xC4);
        g.or_(g.eax, 0x10);
        g.or_(g.ecx, g.eax);
        g.mov(g.eax, g.edx);
    }
}

void TakeShiftFlags(HostEmitter::Impl& g, unsigned op, unsigned bytes) {
    ShiftFlagBits(g, op, bytes);
    g.and_(g.flags, op <= 1 ? ~0x801u : ~kStatus);
    g.or_(g.flags, g.ecx);
}

namespace {

// The result alone of ShiftConstant's operation (scratch A), for a shift
// whose flags nothing reads before another instruction sets them.
void ShiftResult(HostEmitter::Impl& g, unsigned op, unsigned bytes, unsigned n) {
    const unsigned w = bytes * 8;
    const uint32_t m = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    if (op <= 1) {
        if (n % w == 0) return;
        if (op == 0)
            g.rol(a, n % w);
        else
            g.ror(a, n % w);
    } else if (op == 7) {
        if (w < 32) g.movsx(g.eax, a);
        g.sar(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
    } else if (n > w) {
        g.xor_(g.eax, g.eax);
    } else if (op == 5) {
        g.shr(g.eax, n);
    } else {
        g.shl(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
    }
}

}  // namespace

void HostEmitter::ShiftConstant(unsigned op, unsigned bytes, unsigned n, bool set_flags) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    op &= 7;
    if (!set_flags) {
        // The host's own flags of it may serve a reader right after it
        // (ShiftHostFlags says which), whose exits owe the rest.
        const bool from_save = g.NothingSince(g.saved_at);
        ShiftResult(g, op, bytes, n);
        if (ShiftHostFlags(op, bytes)) g.NoteHostFlags(from_save);
        return;
    }
    g.ShiftWithFlagBits(op, bytes, n);
    g.and_(g.flags, op <= 1 ? ~0x801u : ~kStatus);
    g.or_(g.flags, g.ecx);
}

bool HostEmitter::ShiftHeld(unsigned op, unsigned bytes, unsigned n, uint32_t field, int32_t save_offset) {
    Impl& g = *impl_;
    op &= 7;
    if (bytes != 4 || op == 2 || op == 3 || !g.RunHolds()) return false;
    const int d = g.CachedRegister(field);
    if (d < 0) return false;
    // (A dword's count of 1-31 never shifts every bit out.)
    if (save_offset >= 0) SaveFlagSlot(g, uint32_t(save_offset), Xbyak::Reg32(d), Xbyak::Reg());
    const bool from_save = g.NothingSince(g.saved_at);
    const Xbyak::Reg32 r(d);
    switch (op) {
        case 0: g.rol(r, n); break;
        case 1: g.ror(r, n); break;
        case 5: g.shr(r, n); break;
        case 7: g.sar(r, n); break;
        default: g.shl(r, n); break;
    }
    if (ShiftHostFlags(op, bytes)) g.NoteHostFlags(from_save);
    return true;
}

void HostEmitter::Impl::ShiftWithFlagBits(unsigned op, unsigned bytes, unsigned n) {
    Impl& g = *this;
    const unsigned w = bytes * 8;
    const uint32_t m = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const bool rotate = op <= 1;
    // EDX keeps the operand; EAX becomes the result, ECX the carry.
    g.mov(g.edx, g.eax);
    if (rotate) {
        if (n % w) {
            if (op == 0)
                g.rol(a, n % w);
            else
                g.ror(a, n % w);
        }
        g.mov(g.ecx, g.eax);
        if (op == 0)
            g.and_(g.ecx, 1);  // the bit rotated into bit 0
        else
            g.shr(g.ecx, w - 1);  // the bit rotated into the top
    } else if (op == 7) {
        if (w < 32) g.movsx(g.eax, a);
        g.sar(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
        g.mov(g.ecx, g.edx);
        g.shr(g.ecx, n >= w ? w - 1 : n - 1);  // the sign bit from the width on
        g.and_(g.ecx, 1);
    } else if (n > w) {
        // Every bit shifted out: only a count that is a multiple of the
        // width leaves a bit of the operand in CF.
        g.xor_(g.eax, g.eax);
        if (n % w) {
            g.xor_(g.ecx, g.ecx);
        } else {
            g.mov(g.ecx, g.edx);
            if (op == 5)
                g.shr(g.ecx, w - 1);
            else
                g.and_(g.ecx, 1);
        }
    } else if (op == 5) {
        g.shr(g.eax, n);
        g.mov(g.ecx, g.edx);
        if (n > 1) g.shr(g.ecx, n - 1);
        g.and_(g.ecx, 1);
    } else {  // SHL, SAL
        g.shl(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
        g.mov(g.ecx, g.edx);
        if (w > n) g.shr(g.ecx, w - n);
        g.and_(g.ecx, 1);
    }
    ShiftFlagBits(g, op, bytes);
}

namespace {

// ShiftByCount's operation (op 0-7 as its reg field, not through carry) of
// scratch A by the count in ECX (1-31): A the result, ECX the CF it sets,
// EFLAGS untouched. EDX is lost.
void ShiftByClCore(HostEmitter::Impl& g, unsigned op, unsigned bytes) {
    const unsigned w = bytes * 8;
    const uint32_t m = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    Spot take_flags;
    // EDX keeps the operand; EAX becomes the result, ECX the carry. The
    // host's own shifts run at 32 bits on the zero- or sign-extended
    // operand, so that a count past a byte's or word's width shifts every
    // bit out as the guest does; its rotates run at the operand's width.
    g.mov(g.edx, g.eax);
    if (op <= 1) {
        if (op == 0)
            g.rol(a, g.cl);
        else
            g.ror(a, g.cl);
        g.mov(g.ecx, g.eax);
        if (op == 0)
            g.and_(g.ecx, 1);
        else
            g.shr(g.ecx, w - 1);
    } else if (op == 7) {
        if (w < 32) g.movsx(g.eax, a);
        g.sar(g.eax, g.cl);
        g.setc(g.cl);
        g.movzx(g.ecx, g.cl);
        if (w < 32) g.and_(g.eax, m);
    } else {
        if (w == 8) {
            // A byte shifted by 16 or 24 keeps in CF the bit a shift by 8
            // would (bit 0 left, bit 7 right); the other counts past 8 clear it.
            Spot plain;
            g.test(g.cl, 7);
            g.jnz(plain);
            g.cmp(g.cl, 8);
            g.jbe(plain);
            g.xor_(g.eax, g.eax);
            g.mov(g.ecx, g.edx);
            if (op == 5)
                g.shr(g.ecx, 7);
            else
                g.and_(g.ecx, 1);
            g.jmp(take_flags, Xbyak::CodeGenerator::T_NEAR);
            g.L(plain);
        }
        if (op == 5) {
            g.shr(g.eax, g.cl);
            g.setc(g.cl);
            g.movzx(g.ecx, g.cl);
        } else if (w == 32) {
            g.shl(g.eax, g.cl);
            g.setc(g.cl);
            g.movzx(g.ecx, g.cl);
        } else {
            g.shl(g.eax, g.cl);
            g.mov(g.ecx, g.eax);
            g.shr(g.ecx, w);  // the last bit out, just above the width
            g.and_(g.ecx, 1);
            g.and_(g.eax, m);
        }
    }
    g.L(take_flags);
}

}  // namespace

void HostEmitter::Impl::ShiftByClFlagBits(unsigned op, unsigned bytes) {
    // By a count of 0 the flags stay as EFLAGS has them (the way in line
    // worked out what was owed of them before).
    Spot shifted, done;
    test(ecx, ecx);
    jnz(shifted);
    mov(ecx, flags);
    jmp(done, T_NEAR);
    L(shifted);
    ShiftByClCore(*this, op, bytes);
    ShiftFlagBits(*this, op, bytes);
    L(done);
}

void HostEmitter::ShiftByCount(unsigned op, unsigned bytes, uint32_t cl_offset, int32_t keep_offset) {
    Impl& g = *impl_;
    op &= 7;
    Spot done, unshifted;
    g.movzx(g.ecx, g.byte[g.cpu + cl_offset]);
    g.and_(g.ecx, 0x1F);
    g.jz(unshifted, Xbyak::CodeGenerator::T_NEAR);
    // (Kept on each way after what it owes is worked out: the slot may be
    // the one of a writer before it.)
    if (keep_offset >= 0) SaveFlagOperands(uint32_t(keep_offset), true);
    ShiftByClCore(g, op, bytes);
    if (keep_offset < 0) TakeShiftFlags(g, op, bytes);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(unshifted);
    KeepOwedFlags(op <= 1 ? 0x801 : kStatus);
    if (keep_offset >= 0) {
        g.xor_(g.ecx, g.ecx);
        SaveFlagOperands(uint32_t(keep_offset), true);
    }
    g.L(done);
}

void HostEmitter::KeepOwedFlags(uint32_t mask) {
    Impl& g = *impl_;
    if (!g.Owes(mask)) return;
    g.push(g.rax);
    g.MaterializeFlags(mask);
    g.pop(g.rax);
}

void HostEmitter::RotateCarryOne(unsigned op, unsigned bytes) {
    Impl& g = *impl_;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    // By one bit the host's rotate through carry defines OF as the guest does.
    g.bt(g.flags, 0);
    if ((op & 7) == 2)
        g.rcl(a, 1);
    else
        g.rcr(a, 1);
    g.TakeFlags(0x801, 0x801);
}

namespace {

// The host's product of a word or dword where the blocks take it: the low
// half in scratch A and the high half in B, each zero-extended (a byte's
// product is AX already).
void ProductHalves(HostEmitter::Impl& g, unsigned bytes) {
    if (bytes == 2) {
        g.movzx(g.eax, g.ax);
        g.movzx(g.ecx, g.dx);
    } else if (bytes == 4) {
        g.mov(g.ecx, g.edx);
    }
}

// Multiply's end: SF, ZF, AF and PF from the host flags of the last step's
// sum, then the product of R8 (the multiplicand) and R9 (the multiplier)
// with CF and OF from it, the low half in scratch A and the high half in B.
void MultiplyProduct(HostEmitter::Impl& g, unsigned bytes, bool is_signed, uint32_t mask = kStatus) {
    const Xbyak::Reg& multiplier = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                                : g.r9d;
    g.lahf();
    g.movzx(g.eax, g.ah);  // (AH has no encoding beside a REX prefix)
    g.and_(g.eax, 0xD4);   // SF, ZF, AF, PF
    g.mov(g.r10d, g.eax);
    // The product itself; CF and OF from it.
    g.mov(g.eax, g.r8d);
    if (is_signed)
        g.imul(multiplier);
    else
        g.mul(multiplier);
    g.seto(g.cl);
    g.movzx(g.ecx, g.cl);
    g.imul(g.ecx, g.ecx, 0x801);
    g.or_(g.ecx, g.r10d);
    if (mask != kStatus) g.and_(g.ecx, mask);
    g.and_(g.flags, ~mask);
    g.or_(g.flags, g.ecx);
    ProductHalves(g, bytes);
}

}  // namespace

namespace {

// Multiply's steps k into the register k from the multiplier in R9: its
// significant bits (those of x are the index of the top bit of 2x + 1);
// for a negative signed multiplier those of its complement, but at least
// its trailing zeros and 4; then 3 at least and the width at most. EAX and
// EDX are lost.
void MultiplySteps(HostEmitter::Impl& g, unsigned bytes, bool is_signed, const Xbyak::Reg64& k) {
    const unsigned w = bytes * 8;
    const uint32_t sign = 1u << (w - 1);
    const Xbyak::Reg32 k32 = k.cvt32();
    Spot counted;
    if (is_signed) {
        Spot positive;
        g.test(g.r9d, sign);
        g.jz(positive);
        g.mov(g.eax, g.r9d);
        g.not_(g.eax);
        if (w < 32) g.and_(g.eax, sign * 2 - 1);
        g.lea(g.rax, g.ptr[g.rax + g.rax + 1]);
        g.bsr(k, g.rax);
        g.bsf(g.edx, g.r9d);
        g.add(g.edx, 4);
        g.cmp(k32, g.edx);
        g.cmovb(k32, g.edx);
        g.mov(g.edx, w);
        g.cmp(k32, g.edx);
        g.cmova(k32, g.edx);
        g.jmp(counted);
        g.L(positive);
    }
    g.lea(g.rax, g.ptr[g.r9 + g.r9 + 1]);
    g.bsr(k, g.rax);
    g.L(counted);
    g.mov(g.edx, 3);
    g.cmp(k32, g.edx);
    g.cmovb(k32, g.edx);
}

// Multiply's last step and product (MultiplyProduct) from the multiplicand
// in R8, the multiplier in R9 and the steps in k: with a and b the operands
// (both negated for a negative signed multiplier), p = ((b mod 2^(k-1)) *
// a) >> (k-1); its flags are those of p + A (p - A for the negative
// multiplier), A the multiplicand.
void MultiplyLastStep(HostEmitter::Impl& g, unsigned bytes, bool is_signed, const Xbyak::Reg64& k,
                      uint32_t mask = kStatus) {
    const unsigned w = bytes * 8;
    const uint32_t sign = 1u << (w - 1);
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const Xbyak::Reg& multiplicand = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r8b)
                                     : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r8w)
                                                  : g.r8d;
    const Xbyak::Reg& multiplier = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                                : g.r9d;
    Spot added;
    if (is_signed) {
        if (w == 32) {
            g.movsxd(g.rax, g.r8d);
            g.movsxd(g.rdx, g.r9d);
        } else {
            g.movsx(g.rax, multiplicand);
            g.movsx(g.rdx, multiplier);
        }
        Spot kept;
        g.test(g.r9d, sign);
        g.jz(kept);
        g.neg(g.rax);
        g.neg(g.rdx);
        g.L(kept);
    } else {
        g.mov(g.eax, g.r8d);
        g.mov(g.edx, g.r9d);
    }
    g.lea(g.ecx, g.ptr[k - 1]);
    g.mov(g.r10d, 1);
    g.shl(g.r10, g.cl);
    g.dec(g.r10);
    g.and_(g.rdx, g.r10);
    g.imul(g.rax, g.rdx);
    g.sar(g.rax, g.cl);
    if (is_signed) {
        Spot plus;
        g.test(g.r9d, sign);
        g.jz(plus);
        g.sub(a, multiplicand);
        g.jmp(added);
        g.L(plus);
    }
    g.add(a, multiplicand);
    g.L(added);
    MultiplyProduct(g, bytes, is_signed, mask);
}

}  // namespace

void HostEmitter::Multiply(unsigned bytes, bool is_signed, uint32_t flag_mask, int32_t keep_offset) {
    Impl& g = *impl_;
    if (flag_mask == kStatus) {
        g.mov(g.r8d, g.ecx);
        g.mov(g.r9d, g.eax);
        MultiplySteps(g, bytes, is_signed, g.r11);
        g.add(g.cycles, g.r11);
        MultiplyLastStep(g, bytes, is_signed, g.r11);
        return;
    }
    // The flags of the last step, which the exits work out from the
    // operands where they can see them, are all the steps are for here
    // but the cycles they count.
    if (keep_offset >= 0) SaveFlagOperands(uint32_t(keep_offset), true);
    if (!g.cycles_unread) {
        g.mov(g.r9d, g.eax);
        MultiplySteps(g, bytes, is_signed, g.r11);
        g.add(g.cycles, g.r11);
        g.mov(g.eax, g.r9d);
    }
    // The host's own product of A by B: CF and OF are set as the guest's
    // are (the high half not the extension of the low).
    const Xbyak::Reg& b = g.Scratch(1, bytes);
    if (is_signed)
        g.imul(b);
    else
        g.mul(b);
    if (flag_mask) {
        g.sbb(g.r10d, g.r10d);
        g.and_(g.r10d, 0x801);
        g.and_(g.flags, ~0x801u);
        g.or_(g.flags, g.r10d);
    }
    ProductHalves(g, bytes);
}

void HostEmitter::Impl::MultiplyFlagsOf(unsigned bytes, bool is_signed, uint32_t flag_mask) {
    MultiplySteps(*this, bytes, is_signed, r10);
    MultiplyLastStep(*this, bytes, is_signed, r10, flag_mask);
}

void HostEmitter::MultiplyByConstant(unsigned bytes, uint32_t multiplier, bool set_flags, bool no_flags) {
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    g.MultiplyByConstantFlags(bytes, multiplier, set_flags ? kStatus : no_flags ? 0 : 0x801, true);
}

void HostEmitter::Impl::MultiplyByConstantFlags(unsigned bytes, uint32_t multiplier, uint32_t flag_mask, bool charge) {
    Impl& g = *this;
    const unsigned w = bytes * 8;
    const uint32_t sign = 1u << (w - 1);
    const uint32_t mask = sign * 2 - 1;
    const uint32_t b = multiplier & mask;
    const bool negative = (b & sign) != 0;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const Xbyak::Reg& multiplicand = bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r8w) : g.r8d;
    // The steps as Multiply counts them from the multiplier at run time.
    const auto significant = [](uint64_t x) { return unsigned(std::bit_width(2 * x + 1) - 1); };
    unsigned k = significant(negative ? ~b & mask : b);
    if (negative) k = std::min(std::max(k, unsigned(std::countr_zero(b)) + 4), w);
    k = std::max(k, 3u);
    // (Not inside a run whose ways out set the cycles anew: there the
    // register may hold the run's wait total.)
    if (charge && !g.cycles_unread) g.add(g.cycles, k);
    if (flag_mask == 0x801 || flag_mask == 0) {
        // The product with CF and OF alone, from the host's own IMUL (its
        // low half, and whether it overflowed, are the guest's), or with
        // none.
        if (w == 16)
            g.imul(g.ax, g.cx, int(b));
        else
            g.imul(g.eax, g.ecx, int(b));
        if (flag_mask == 0) {
            if (w == 16) g.movzx(g.eax, g.ax);
            return;
        }
        // (The host's IMUL sets CF and OF alike: EDX all ones on overflow.)
        g.sbb(g.edx, g.edx);
        g.and_(g.edx, 0x801);
        g.and_(g.flags, ~0x801u);
        g.or_(g.flags, g.edx);
        if (w == 16) g.movzx(g.eax, g.ax);
        return;
    }
    g.mov(g.r8d, g.ecx);
    g.mov(g.r9d, b);
    // The last step's partial product, its factor of the multiplier fixed.
    const int64_t wide = negative ? -(int64_t(b) - (int64_t(sign) << 1)) : int64_t(b);
    const uint32_t factor = uint32_t(uint64_t(wide) & ((uint64_t(1) << (k - 1)) - 1));
    if (w == 32)
        g.movsxd(g.rax, g.r8d);
    else
        g.movsx(g.rax, multiplicand);
    if (negative) g.neg(g.rax);
    if (factor == 0) {
        g.xor_(g.eax, g.eax);
    } else {
        g.imul(g.rax, g.rax, int(factor));  // below 2^31: k is 32 at most
        g.sar(g.rax, int(k - 1));
    }
    if (negative)
        g.sub(a, multiplicand);
    else
        g.add(a, multiplicand);
    MultiplyProduct(g, bytes, true, flag_mask);
}

namespace {
void SaveFlagSlot(HostEmitter::Impl& g, uint32_t offset, const Xbyak::Reg& a, const Xbyak::Reg& b);
}  // namespace

void HostEmitter::DivideUnsigned(unsigned bytes, uint32_t low_offset, uint32_t high_offset, uint8_t* exit_code,
                                 uint32_t word, bool set_flags, int32_t keep_offset) {
    Impl& g = *impl_;
    Spot fault, odd;
    g.mov(g.r9d, g.eax);
    // The high half below the divisor, or the quotient does not fit.
    if (bytes == 1) {
        g.movzx(g.eax, g.word[g.cpu + low_offset]);
        g.movzx(g.edx, g.byte[g.cpu + low_offset + 1]);
    } else if (bytes == 2) {
        g.movzx(g.eax, g.word[g.cpu + low_offset]);
        g.movzx(g.edx, g.word[g.cpu + high_offset]);
    } else {
        g.mov(g.eax, g.dword[g.cpu + low_offset]);
        g.mov(g.edx, g.dword[g.cpu + high_offset]);
    }
    g.cmp(g.edx, g.r9d);
    g.jae(fault, Xbyak::CodeGenerator::T_NEAR);
    // ECX = the remainder, EDX the quotient's low bit.
    if (bytes == 1) {
        g.div(g.r9b);
        g.mov(g.word[g.cpu + low_offset], g.ax);
        g.movzx(g.ecx, g.ah);
        if (set_flags) g.mov(g.edx, g.eax);
    } else if (bytes == 2) {
        g.div(g.r9w);
        g.mov(g.word[g.cpu + low_offset], g.ax);
        g.mov(g.word[g.cpu + high_offset], g.dx);
        if (set_flags) {
            g.mov(g.ecx, g.edx);
            g.mov(g.edx, g.eax);
        }
    } else {
        g.div(g.r9d);
        g.mov(g.dword[g.cpu + low_offset], g.eax);
        g.mov(g.dword[g.cpu + high_offset], g.edx);
        if (set_flags) {
            g.mov(g.ecx, g.edx);
            g.mov(g.edx, g.eax);
        }
    }
    if (!set_flags) {
        // (The fault's way out, before the division, owes what was owed
        // before it: the slot is filled after.)
        g.DeferExit(fault, exit_code, word);
        if (keep_offset < 0) return;
        // The remainder the flags come from, kept without a branch on the
        // quotient's low bit (which follows the data); the divisor beside.
        if (bytes != 1) g.mov(g.ecx, g.edx);
        g.lea(g.edx, g.ptr[g.rcx + g.r9]);
        g.test(g.al, 1);
        g.cmovnz(g.ecx, g.edx);
        SaveFlagSlot(g, uint32_t(keep_offset), g.ecx, g.r9d);
        g.saved_at = -1;  // (the host's flags are not the slot's)
        return;
    }
    g.test(g.dl, 1);
    g.jz(odd);
    g.add(g.ecx, g.r9d);
    g.L(odd);
    const Xbyak::Reg& r = g.Scratch(1, bytes);
    const Xbyak::Reg& d = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                          : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                       : g.r9d;
    g.cmp(r, d);
    g.TakeFlags(kStatus, kStatus);
    g.DeferExit(fault, exit_code, word);
}

void HostEmitter::DivideSigned(unsigned bytes, uint32_t low_offset, uint32_t high_offset, uint8_t* exit_code,
                               uint32_t word, bool set_flags, int32_t keep_offset) {
    Impl& g = *impl_;
    using CG = Xbyak::CodeGenerator;
    Spot fault, other_sign, flags_done;
    // r9: the divisor, rax: the dividend, both sign-extended to 64 bits.
    if (bytes == 1) {
        g.movsx(g.r9, g.al);
        g.movsx(g.rax, g.word[g.cpu + low_offset]);
    } else if (bytes == 2) {
        g.movsx(g.r9, g.ax);
        g.movzx(g.eax, g.word[g.cpu + low_offset]);
        g.movzx(g.edx, g.word[g.cpu + high_offset]);
        g.shl(g.edx, 16);
        g.or_(g.eax, g.edx);
        g.movsxd(g.rax, g.eax);
    } else {
        g.movsxd(g.r9, g.eax);
        g.mov(g.eax, g.dword[g.cpu + low_offset]);
        g.mov(g.edx, g.dword[g.cpu + high_offset]);
        g.shl(g.rdx, 32);
        g.or_(g.rax, g.rdx);
        // -2^63 / -1 would fault the host: its quotient does not fit anyway.
        Spot divisible;
        g.cmp(g.r9, -1);
        g.jne(divisible);
        g.mov(g.rdx, 0x8000000000000000ull);
        g.cmp(g.rax, g.rdx);
        g.je(fault, CG::T_NEAR);
        g.L(divisible);
    }
    g.test(g.r9, g.r9);
    g.jz(fault, CG::T_NEAR);
    // r10: the dividend (its sign), r11: its sign against the divisor's
    // (for the flags in line).
    g.mov(g.r10, g.rax);
    if (set_flags) {
        g.mov(g.r11, g.rax);
        g.xor_(g.r11, g.r9);
    }
    g.cqo();
    g.idiv(g.r9);
    // The quotient must fit the width.
    if (bytes == 1)
        g.movsx(g.rcx, g.al);
    else if (bytes == 2)
        g.movsx(g.rcx, g.ax);
    else
        g.movsxd(g.rcx, g.eax);
    g.cmp(g.rcx, g.rax);
    g.jne(fault, CG::T_NEAR);
    if (bytes == 1) {
        g.mov(g.byte[g.cpu + low_offset], g.al);
        g.mov(g.byte[g.cpu + low_offset + 1], g.dl);
    } else if (bytes == 2) {
        g.mov(g.word[g.cpu + low_offset], g.ax);
        g.mov(g.word[g.cpu + high_offset], g.dx);
    } else {
        g.mov(g.dword[g.cpu + low_offset], g.eax);
        g.mov(g.dword[g.cpu + high_offset], g.edx);
    }
    if (!set_flags) {
        g.DeferExit(fault, exit_code, word);
        if (keep_offset < 0) return;
        // The remainder the flags are of, as below; its sign, the
        // dividend's, tells the exits which of the two flag rules applies.
        // (A remainder of 0 is rare: its test is taken seldom.)
        Spot kept;
        g.mov(g.ecx, g.edx);
        g.test(g.rdx, g.rdx);
        g.jnz(kept);
        g.test(g.r10, g.r10);
        g.jns(kept);
        g.mov(g.rcx, g.r9);
        g.neg(g.rcx);
        g.cmovs(g.rcx, g.r9);
        g.neg(g.rcx);
        g.L(kept);
        SaveFlagSlot(g, uint32_t(keep_offset), g.ecx, g.r9d);
        g.saved_at = -1;
        return;
    }
    // ECX: the remainder the flags are of; a 0 of a negative dividend is
    // minus the divisor's magnitude.
    g.mov(g.rcx, g.r9);
    g.neg(g.rcx);
    g.cmovs(g.rcx, g.r9);
    g.neg(g.rcx);
    g.test(g.rdx, g.rdx);
    g.cmovnz(g.rcx, g.rdx);
    g.test(g.r10, g.r10);
    g.cmovns(g.rcx, g.rdx);
    const Xbyak::Reg& r = g.Scratch(1, bytes);
    const Xbyak::Reg& d = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                          : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                       : g.r9d;
    g.test(g.r11, g.r11);
    g.jl(other_sign);
    g.cmp(r, d);
    g.jmp(flags_done);
    g.L(other_sign);
    g.add(d, r);
    g.L(flags_done);
    g.TakeFlags(kStatus, kStatus);
    g.DeferExit(fault, exit_code, word);
}

void HostEmitter::Impl::DivideFlagsOf(bool is_signed, unsigned bytes, uint32_t flag_mask) {
    const Xbyak::Reg& r = Scratch(0, bytes);
    const Xbyak::Reg& d = Scratch(1, bytes);
    Spot other_sign, done;
    if (is_signed) {
        // The remainder's sign is the dividend's.
        mov(edx, eax);
        xor_(edx, ecx);
        test(edx, 1u << (bytes * 8 - 1));
        jnz(other_sign);
    }
    cmp(r, d);
    if (is_signed) {
        jmp(done);
        L(other_sign);
        add(d, r);
        L(done);
    }
    TakeFlags(flag_mask, flag_mask);
}

void HostEmitter::SetExitFlags(const DeferredFlags* items, unsigned count) { impl_->TakeExitFlags(items, count); }

namespace {

void SaveFlagSlot(HostEmitter::Impl& g, uint32_t offset, const Xbyak::Reg& a, const Xbyak::Reg& b) {
    g.skipped_slots &= ~g.SlotBit(offset);
    const HostEmitter::Impl::Copies::Kept kept(g);
    if (!a.isNone()) g.mov(g.dword[g.run + offset], a);
    if (!b.isNone()) g.mov(g.dword[g.run + offset + 4], b);
    if (g.loop_flags_slots & g.SlotBit(offset)) g.mov(g.byte[g.run + g.loop_flags_mark], 1);
    g.saved_at = int32_t(g.getSize());
    g.saved_slot = offset;
}

}  // namespace

void HostEmitter::SaveFlagOperands(uint32_t offset, bool both, bool b_stored) {
    Impl& g = *impl_;
    const bool to_taken_way = g.run_taken_armed && both && !(g.loop_flags_slots & g.SlotBit(offset));
    g.run_taken_armed = false;
    if (!to_taken_way) {
        SaveFlagSlot(g, offset, g.eax, both && b_stored ? Xbyak::Reg(g.ecx) : Xbyak::Reg());
        return;
    }
    // Nothing stored: the compare's ways that read the slot store it from
    // EAX and ECX, which the charge between keeps.
    g.skipped_slots |= g.SlotBit(offset);
    g.saved_at = int32_t(g.getSize());
    g.saved_slot = offset;
    g.run_taken_save = {true, offset, g.eax.getIdx(), g.ecx.getIdx(), int32_t(g.getSize())};
}
void HostEmitter::SaveOnRunTakenWay() { impl_->run_taken_armed = true; }
void HostEmitter::SaveFlagMultiplicand(uint32_t offset) { SaveFlagSlot(*impl_, offset, Xbyak::Reg(), impl_->ecx); }

void HostEmitter::LoopFlagsEntry(uint32_t mark, uint64_t slots) {
    Impl& g = impl_->Flushed();
    g.mov(g.byte[g.run + mark], 0);
    g.loop_flags_mark = mark;
    g.loop_flags_slots = slots;
}

void HostEmitter::LoopFlagsClear() {
    Impl& g = *impl_;
    if (g.loop_flags_slots) g.mov(g.byte[g.run + g.loop_flags_mark], 0);
}

void HostEmitter::SkipFlagSave(uint32_t offset) {
    Impl& g = *impl_;
    g.skipped_slots |= g.SlotBit(offset);
    g.save_left_out = int64_t(offset);
}
// A save left out still marks where the operation's code begins, as a
// stored one does: the host's flags it leaves are that slot's, for a SETcc
// or a jump right after it that reads them there rather than the slot.
void HostEmitter::SaveLeftOutHere() {
    Impl& g = *impl_;
    if (g.save_left_out >= 0) {
        g.saved_at = int32_t(g.getSize());
        g.saved_slot = uint32_t(g.save_left_out);
    }
    g.save_left_out = -1;
}
void HostEmitter::NoSaveLeftOut() { impl_->save_left_out = -1; }
void HostEmitter::EndSkippedSaves() {
    impl_->skipped_slots = 0;
    impl_->save_left_out = -1;
}
void HostEmitter::LeaveFlagsUncomputed(bool uncomputed) { impl_->flags_uncomputed = uncomputed; }
bool HostEmitter::UnsavedExit() const { return impl_->unsaved_exit; }

unsigned HostEmitter::HostFlagBranches() const { return impl_->host_flag_branches; }
unsigned HostEmitter::HostFlagSets() const { return impl_->host_flag_sets; }
unsigned HostEmitter::HostCarries() const { return impl_->host_carries; }

void HostEmitter::StoreConstant(unsigned bytes, uint32_t off, uint32_t value) {
    Impl& g = *impl_;
    if (bytes == 1)
        g.mov(g.byte[g.cpu + off], uint8_t(value));
    else if (bytes == 2)
        g.mov(g.word[g.cpu + off], uint16_t(value));
    else
        g.mov(g.dword[g.cpu + off], value);
}

void HostEmitter::KeepScratch(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.dword[g.run + run_offset], g.eax);
}

void HostEmitter::TakeScratch(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.eax, g.dword[g.run + run_offset]);
}

void HostEmitter::StepIndex(uint32_t off, unsigned address_bytes, unsigned element) {
    Impl& g = *impl_;
    // Both indexes of an element step by the same amount: the second takes
    // the first's step from EDX.
    const bool stepped = g.StraightFrom(g.index_step_at) && g.index_step_element == element;
    Load(0, 4, off);
    {
        // Scratch only: the copies of the other index and of this one hold.
        const Impl::Copies::Kept kept(g);
        if (!stepped) {
            // EDX = element, negated with DF set: 0 or -1 from DF, masked
            // to 0 or -2 * element, plus the element.
            g.bt(g.flags, 10);
            g.sbb(g.edx, g.edx);
            g.and_(g.edx, uint32_t(-2 * int32_t(element)));
            g.add(g.edx, element);
        }
        if (address_bytes == 2)
            g.add(g.ax, g.dx);
        else
            g.add(g.eax, g.edx);
    }
    Store(4, off);
    g.index_step_at = int32_t(g.getSize());
    g.index_step_element = element;
}

void HostEmitter::SlowPathBegin() {
    Impl& g = impl_->Flushed();
    g.slow_done = std::make_unique<Xbyak::Label>();
    g.jmp(*g.slow_done, Xbyak::CodeGenerator::T_NEAR);
    g.L(*g.slow_path);
}

void HostEmitter::SlowPathEnd() {
    Impl& g = impl_->Flushed();
    g.L(*g.slow_done);
    g.slow_path.reset();
    g.slow_done.reset();
}

void HostEmitter::RedoIncDecFlags(bool inc, unsigned bytes, uint32_t field, uint32_t mask) {
    Impl& g = *impl_;
    Load(0, bytes, field);
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    if (inc) {
        g.sub(a, 1);
        g.inc(a);
    } else {
        g.add(a, 1);
        g.dec(a);
    }
    g.TakeFlags(mask, mask);
}
