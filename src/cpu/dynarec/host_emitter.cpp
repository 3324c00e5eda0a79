// Errors of the code generator are recorded, not thrown: a block that does
// not fit is refused by its caller, and nothing unwinds through the run loop.
#define XBYAK_NO_EXCEPTION
#include "cpu/dynarec/host_emitter.h"

#include <xbyak/xbyak.h>

namespace {
// The six status flags of EFLAGS, and the same without AF and CF.
constexpr uint32_t kStatus = 0x8D5;
constexpr uint32_t kStatusNoAf = 0x8C5;
constexpr uint32_t kStatusNoCf = 0x8D4;
}  // namespace

struct HostEmitter::Impl : Xbyak::CodeGenerator {
    Impl(uint8_t* at, size_t room) : Xbyak::CodeGenerator(room, at) {}

    // Fixed registers of compiled code (all kept across calls by the host ABI).
    const Xbyak::Reg64& cpu = rbx;
    const Xbyak::Reg64& run = rbp;
    const Xbyak::Reg32& at = r12d;
    const Xbyak::Reg32& flags = r13d;
    const Xbyak::Reg64& cycles = r14;
    const Xbyak::Reg32& count = r15d;

    const Xbyak::Reg& Scratch(int which, unsigned bytes) {
        if (which == 0)
            return bytes == 1   ? static_cast<const Xbyak::Reg&>(al)
                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(ax)
                                : eax;
        return bytes == 1 ? static_cast<const Xbyak::Reg&>(cl) : bytes == 2 ? static_cast<const Xbyak::Reg&>(cx) : ecx;
    }

    // EFLAGS = (EFLAGS & ~mask) | (host flags & keep).
    void TakeFlags(uint32_t mask, uint32_t keep) {
        pushfq();
        pop(rdx);
        and_(edx, keep);
        and_(flags, ~mask);
        or_(flags, edx);
    }

    Xbyak::Label start;
    Xbyak::Label checked;
    Xbyak::Label quick_body;

    // Guest fields held in host registers (free of the fixed registers, the
    // scratch values and the flag work) while a quick version runs.
    static constexpr int kCacheRegisters[6] = {6, 7, 8, 9, 10, 11};  // esi edi r8d-r11d
    uint32_t cached_offset[6] = {};
    unsigned cached = 0;

    int CachedRegister(uint32_t off) const {
        for (unsigned i = 0; i < cached; ++i)
            if (cached_offset[i] == off) return kCacheRegisters[i];
        return -1;
    }
    void Spill() {
        for (unsigned i = 0; i < cached; ++i) mov(dword[cpu + cached_offset[i]], Xbyak::Reg32(kCacheRegisters[i]));
    }

    void ExitWith(uint8_t* exit_code, uint32_t word) {
        Spill();
        mov(eax, word);
        jmp(reinterpret_cast<const void*>(exit_code));
    }
};

HostEmitter::HostEmitter(uint8_t* at, size_t room) {
    Xbyak::ClearError();
    impl_ = new Impl(at, room);
}

HostEmitter::~HostEmitter() { delete impl_; }

size_t HostEmitter::Size() const { return impl_->getSize(); }
bool HostEmitter::Failed() const { return Xbyak::GetError() != 0; }
uint8_t* HostEmitter::Here() const { return const_cast<uint8_t*>(impl_->getCurr()); }

void HostEmitter::BeginFunction(const FunctionLayout& l) {
    Impl& g = *impl_;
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
    Impl& g = *impl_;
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
    Impl& g = *impl_;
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
    *exit_code = const_cast<uint8_t*>(g.getCurr());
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
    const Xbyak::Reg32& r = which == 0 ? g.eax : g.ecx;
    const int held = g.CachedRegister(off);
    if (held >= 0) {
        if (bytes == 1)
            g.movzx(r, Xbyak::Reg8(held, true));
        else if (bytes == 2)
            g.movzx(r, Xbyak::Reg16(held));
        else
            g.mov(r, Xbyak::Reg32(held));
        return;
    }
    if (bytes == 1)
        g.movzx(r, g.byte[g.cpu + off]);
    else if (bytes == 2)
        g.movzx(r, g.word[g.cpu + off]);
    else
        g.mov(r, g.dword[g.cpu + off]);
}

void HostEmitter::LoadImmediate(int which, uint32_t value) {
    Impl& g = *impl_;
    g.mov(which == 0 ? g.eax : g.ecx, value);
}

void HostEmitter::Store(unsigned bytes, uint32_t off) {
    Impl& g = *impl_;
    const int held = g.CachedRegister(off);
    if (held >= 0) {
        if (bytes == 1)
            g.mov(Xbyak::Reg8(held, true), g.al);
        else if (bytes == 2)
            g.mov(Xbyak::Reg16(held), g.ax);
        else
            g.mov(Xbyak::Reg32(held), g.eax);
        return;
    }
    if (bytes == 1)
        g.mov(g.byte[g.cpu + off], g.al);
    else if (bytes == 2)
        g.mov(g.word[g.cpu + off], g.ax);
    else
        g.mov(g.dword[g.cpu + off], g.eax);
}

void HostEmitter::Alu(unsigned op, unsigned bytes, bool set_flags) {
    Impl& g = *impl_;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const Xbyak::Reg& b = g.Scratch(1, bytes);
    op &= 7;
    if (op == 2 || op == 3) g.bt(g.flags, 0);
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
    if (set_flags) g.TakeFlags(kStatus, logic ? kStatusNoAf : kStatus);
}

void HostEmitter::IncDec(bool inc, unsigned bytes, bool set_flags) {
    Impl& g = *impl_;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    if (inc)
        g.inc(a);
    else
        g.dec(a);
    if (set_flags) g.TakeFlags(kStatusNoCf, kStatusNoCf);
}

void HostEmitter::AddEip(uint32_t bytes) { impl_->add(impl_->at, bytes); }

void HostEmitter::CountInstruction(uint32_t cycles) {
    Impl& g = *impl_;
    if (cycles) g.add(g.cycles, cycles);
    g.inc(g.count);
}

void HostEmitter::AddCounts(uint32_t cycles, uint32_t instructions) {
    Impl& g = *impl_;
    if (cycles) g.add(g.cycles, cycles);
    if (instructions) g.add(g.count, instructions);
}

void HostEmitter::BeginQuickVersion(uint32_t cycles, uint32_t limit_offset) {
    Impl& g = *impl_;
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.qword[g.run + limit_offset]);
    g.jae(g.checked, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::BeginCheckedVersion() { impl_->L(impl_->checked); }

void HostEmitter::CacheRegisters(const uint32_t* offsets, unsigned count) {
    Impl& g = *impl_;
    g.cached = count < 6 ? count : 6;
    for (unsigned i = 0; i < g.cached; ++i) {
        g.cached_offset[i] = offsets[i];
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + offsets[i]]);
    }
    g.L(g.quick_body);
}

void HostEmitter::EndRegisterCache() { impl_->cached = 0; }

void HostEmitter::QuickLoop(uint32_t eip, uint32_t cycles, uint32_t limit_offset) {
    Impl& g = *impl_;
    Xbyak::Label leave;
    g.cmp(g.at, eip);
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, g.qword[g.run + limit_offset]);
    g.cmp(g.cycles, g.rdx);
    g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.rdx);
    g.jb(g.quick_body, Xbyak::CodeGenerator::T_NEAR);
    g.Spill();
    g.jmp(g.checked, Xbyak::CodeGenerator::T_NEAR);
    g.L(leave);
}

void HostEmitter::ExitIfLimit(uint32_t limit_offset, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Xbyak::Label go_on;
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.jb(go_on);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::Exit(uint8_t* exit_code, uint32_t word) { impl_->ExitWith(exit_code, word); }

void HostEmitter::StoreSliceCycles(uint32_t slice_base_offset, uint32_t field_offset) {
    Impl& g = *impl_;
    g.mov(g.eax, g.dword[g.run + slice_base_offset]);
    g.add(g.eax, g.r14d);
    g.mov(g.dword[g.cpu + field_offset], g.eax);
}

void HostEmitter::CallHandler(const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    Xbyak::Label ran;
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(entry));
    g.mov(g.edx, g.at);
    g.mov(g.ecx, g.flags);
    g.mov(g.rax, reinterpret_cast<uint64_t>(handler));
    g.call(g.rax);
    g.mov(g.rcx, g.rax);
    g.shr(g.rcx, 32);
    g.jnz(ran);
    g.ExitWith(exit_code, not_run_word);
    g.L(ran);
    g.mov(g.at, g.eax);
    g.mov(g.flags, g.edx);
    g.add(g.cycles, g.rcx);
}

void HostEmitter::SaveCycles(uint32_t field_offset) {
    Impl& g = *impl_;
    g.mov(g.qword[g.run + field_offset], g.cycles);
}

void HostEmitter::CallCheck(const void* check, const void* entry, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Xbyak::Label go_on;
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.ecx, g.at);
    g.mov(g.rax, reinterpret_cast<uint64_t>(check));
    g.call(g.rax);
    g.test(g.eax, g.eax);
    g.jz(go_on);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::CallCharge(const void* charge, const void* entry) {
    Impl& g = *impl_;
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.ecx, g.at);
    g.mov(g.r8d, g.flags);
    g.mov(g.r9, g.cycles);
    g.mov(g.rax, reinterpret_cast<uint64_t>(charge));
    g.call(g.rax);
    g.mov(g.cycles, g.rax);
}

void HostEmitter::PentiumCharge(const PentiumMemo& m, const void* entry, uint32_t prefix_cycles, const void* charge) {
    Impl& g = *impl_;
    Xbyak::Label slow, done;
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.cmp(g.byte[g.rdx + m.pair_known], 0);
    g.je(slow);
    g.mov(g.eax, g.dword[g.cpu + m.pairing_state]);
    g.cmp(g.eax, g.dword[g.rdx + m.pair_in]);
    g.jne(slow);
    g.mov(g.al, g.byte[g.cpu + m.interlock_mask]);
    g.cmp(g.al, g.byte[g.rdx + m.interlock_in]);
    g.jne(slow);
    g.cmp(g.dword[g.cpu + m.cycle_fraction], 0xFF);
    g.ja(slow);
    g.mov(g.al, g.byte[g.rdx + m.interlock_out]);
    g.mov(g.byte[g.cpu + m.interlock_mask], g.al);
    g.mov(g.eax, g.dword[g.rdx + m.pair_out]);
    g.and_(g.eax, ~0x40u);
    g.mov(g.dword[g.cpu + m.pairing_state], g.eax);
    g.movzx(g.eax, g.word[g.rdx + m.pair_charge]);
    g.add(g.rax, g.qword[g.run + m.step_start]);
    if (prefix_cycles) g.add(g.rax, prefix_cycles);
    g.mov(g.cycles, g.rax);
    g.jmp(done);
    g.L(slow);
    CallCharge(charge, entry);
    g.L(done);
}

void HostEmitter::JumpShort(const ShortJump& j, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = *impl_;
    Xbyak::Label not_taken, done, inside;
    if (j.condition >= 0) {
        // The condition from the guest's EFLAGS bits directly (loading them
        // into the host's flags would cost a POPF each time): a nonzero
        // test means the even condition of the pair holds.
        static const uint32_t kMask[6] = {0x800, 0x01, 0x40, 0x41, 0x80, 0x04};  // O C Z C|Z S P
        const unsigned pair = unsigned(j.condition) >> 1;
        if (pair < 6) {
            g.test(g.flags, kMask[pair]);
        } else {
            // L: SF != OF (OF moved down onto SF); LE: that or ZF.
            g.mov(g.eax, g.flags);
            g.shr(g.eax, 4);
            g.xor_(g.eax, g.flags);
            g.and_(g.eax, 0x80);
            if (pair == 7) {
                g.mov(g.edx, g.flags);
                g.and_(g.edx, 0x40);
                g.or_(g.eax, g.edx);
            }
        }
        if (j.condition & 1)
            g.jnz(not_taken, Xbyak::CodeGenerator::T_NEAR);
        else
            g.jz(not_taken, Xbyak::CodeGenerator::T_NEAR);
    }
    g.mov(g.edx, g.at);
    g.add(g.edx, j.length + j.displacement);
    if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
    g.cmp(g.edx, g.dword[g.cpu + j.limit_offset]);
    g.jbe(inside);
    g.ExitWith(exit_code, not_run_word);
    g.L(inside);
    g.mov(g.at, g.edx);
    g.mov(g.dword[g.cpu + j.components_offset], j.components);
    g.add(g.cycles, 7 + j.components);
    if (j.condition >= 0) {
        g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
        g.L(not_taken);
        g.add(g.at, j.length);
        if (j.not_taken) g.add(g.cycles, j.not_taken);
    }
    g.L(done);
}

void HostEmitter::MarkStart() { impl_->L(impl_->start); }

void HostEmitter::LoopWhileAt(uint32_t eip, uint32_t limit_offset) {
    Impl& g = *impl_;
    Xbyak::Label leave;
    g.cmp(g.at, eip);
    g.jne(leave);
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.jb(g.start);
    g.L(leave);
}
