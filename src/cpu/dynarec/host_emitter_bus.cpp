// The 386 loop's charge of a memory, stack or register form emitted in line
// from the charge its routine remembered (dynarec_charge_bus.h).
#include "cpu/dynarec/host_emitter_impl.h"

void HostEmitter::BusFactsCharge(const BusChargeSite& s, const void* charge, const void* entry) {
    Impl& g = *impl_;
    Spot slow, done;
    const uint32_t pending = g.pending.cycles;
    // ESP as the processor holds it for the stack operand.
    g.Spill();
    g.mov(g.rdx, reinterpret_cast<uint64_t>(s.memo));
    // The handler's count is the step either way (the routine sets it too).
    g.lea(g.rax, g.ptr[g.cycles + pending]);
    g.sub(g.rax, g.qword[g.run + s.step_start]);
    g.mov(g.qword[g.cpu + s.step_cycles], g.rax);
    g.shl(g.rax, 16);
    g.mov(g.ecx, g.dword[g.cpu + s.backlog]);
    g.or_(g.rax, g.rcx);
    g.bts(g.rax, 63);
    g.cmp(g.rax, g.qword[g.rdx + s.memo_key]);
    g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rax, g.qword[g.cpu + s.memory_bus]);
    g.mov(g.eax, g.dword[g.rax + s.map_generation]);
    g.cmp(g.eax, g.dword[g.rdx + s.memo_map]);
    g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rax, g.qword[g.cpu + s.timing]);
    g.mov(g.eax, g.dword[g.rax + s.flush_count]);
    g.cmp(g.eax, g.dword[g.rdx + s.memo_flush]);
    g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
    if (s.data) {
        if (s.data == 1) {
            g.mov(g.ecx, g.dword[g.run + s.operand_offset]);
        } else {
            // A 16-bit SP is read as the word the stack forms store (a
            // dword read of a word just stored waits for the store to retire).
            if (s.stack_mask == 0xFFFF)
                g.movzx(g.ecx, g.word[g.cpu + s.esp]);
            else
                g.mov(g.ecx, g.dword[g.cpu + s.esp]);
            if (s.stack_back) g.sub(g.ecx, s.stack_back);
            if (s.stack_mask == 0xFFFF) g.movzx(g.ecx, g.cx);
        }
        g.add(g.ecx, g.dword[g.cpu + s.segment_base]);
        if (s.bytes) {
            g.mov(g.eax, g.ecx);
            g.and_(g.eax, 0x3FF);
            g.cmp(g.eax, 0x400 - s.bytes);
            g.ja(slow, Xbyak::CodeGenerator::T_NEAR);
        }
        // Its row and the bits that tell a misaligned or split access.
        g.mov(g.eax, g.ecx);
        g.and_(g.eax, s.data_key_mask);
        g.cmp(g.eax, g.dword[g.rdx + s.memo_data_key]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        Spot other_kind;
        g.cmp(g.byte[g.rdx + s.memo_dram], 0);
        g.je(other_kind, Xbyak::CodeGenerator::T_NEAR);
        g.shr(g.ecx, 10);
        g.mov(g.dword[g.cpu + s.last_dram_row], g.ecx);
        g.L(other_kind);
    }
    g.mov(g.eax, g.dword[g.rdx + s.memo_adds]);
    g.add(g.dword[g.cpu + s.wait_accumulator], g.eax);
    g.mov(g.eax, g.dword[g.rdx + s.memo_backlog]);
    g.mov(g.dword[g.cpu + s.backlog], g.eax);
    // Not taken, the step is the handler's count: the run's cycles after it
    // are those the pending count makes.
    if (pending) g.add(g.cycles, pending);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(slow);
    CallCharge(charge, entry);
    g.L(done);
}
