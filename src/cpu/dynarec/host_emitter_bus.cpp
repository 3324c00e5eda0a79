// The 386 loop's charge of a memory, stack or register form, or of a jump
// taken, emitted in line from the charge its routine remembered
// (dynarec_charge_bus.h).
#include "cpu/dynarec/host_emitter_impl.h"
#include "cpu/cpu_state.h"

void HostEmitter::BusFactsCharge(const BusChargeSite& s, const void* charge, const void* entry) {
    Impl& g = *impl_;
    Spot slow, done, jump;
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
    // Where the count does not tell, EIP does: away from the next
    // instruction, the jump was taken.
    if (s.jumps && s.fall_through >= 0) {
        g.cmp(g.at, uint32_t(s.fall_through) - g.pending.eip);
        g.jne(jump, Xbyak::CodeGenerator::T_NEAR);
    }
    // The memory map and the bus record the memo was made under.
    const auto same_map_and_bus = [&](uint32_t memo_map, uint32_t memo_flush) {
        g.mov(g.rax, g.qword[g.cpu + s.memory_bus]);
        g.mov(g.eax, g.dword[g.rax + s.map_generation]);
        g.cmp(g.eax, g.dword[g.rdx + memo_map]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.rax, g.qword[g.cpu + s.timing]);
        g.mov(g.eax, g.dword[g.rax + s.flush_count]);
        g.cmp(g.eax, g.dword[g.rdx + memo_flush]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
    };
    // The operand's address against the memo's key; in DRAM it becomes the
    // last data row.
    const auto same_operand = [&](uint32_t memo_data_key, uint32_t memo_dram) {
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
        g.cmp(g.eax, g.dword[g.rdx + memo_data_key]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        Spot other_kind;
        g.cmp(g.byte[g.rdx + memo_dram], 0);
        g.je(other_kind, Xbyak::CodeGenerator::T_NEAR);
        g.shr(g.ecx, 10);
        g.mov(g.dword[g.cpu + s.last_dram_row], g.ecx);
        g.L(other_kind);
    };
    if (!s.always_jumps) {
        g.cmp(g.rax, g.qword[g.rdx + s.memo_key]);
        g.jne(s.jumps && s.fall_through < 0 ? jump : slow, Xbyak::CodeGenerator::T_NEAR);
        same_map_and_bus(s.memo_map, s.memo_flush);
        if (s.data) same_operand(s.memo_data_key, s.memo_dram);
        g.mov(g.eax, g.dword[g.rdx + s.memo_adds]);
        g.add(g.dword[g.cpu + s.wait_accumulator], g.eax);
        g.mov(g.eax, g.dword[g.rdx + s.memo_backlog]);
        g.mov(g.dword[g.cpu + s.backlog], g.eax);
        // Not taken, the step is the handler's count: the run's cycles after it
        // are those the pending count makes.
        if (pending) g.add(g.cycles, pending);
        if (s.jumps) g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    }
    if (s.jumps) {
        // Taken: the key with the target's component count, the map, the
        // bus record, the operand of a CALL or RET and the target (EIP now)
        // as the memo has them.
        g.L(jump);
        g.mov(g.ecx, g.dword[g.cpu + s.components]);
        g.shl(g.rcx, 32);
        g.or_(g.rax, g.rcx);
        g.cmp(g.rax, g.qword[g.rdx + s.memo_jump_key]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        same_map_and_bus(s.memo_jump_map, s.memo_jump_flush);
        if (s.always_jumps && s.data) same_operand(s.memo_jump_data_key, s.memo_jump_dram);
        // EIP as the routine leaves it: what follows a jump taken reads it.
        g.PendingEip(g.ecx);
        g.mov(g.dword[g.cpu + s.eip], g.ecx);
        g.add(g.ecx, g.dword[g.cpu + s.cs_base]);
        g.cmp(g.ecx, g.dword[g.rdx + s.memo_jump_target]);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.eax, g.dword[g.rdx + s.memo_jump_backlog]);
        g.mov(g.dword[g.cpu + s.backlog], g.eax);
        g.mov(g.dword[g.cpu + s.components], 0);
        // The restart's fold: the whole cycles (arithmetically shifted)
        // into the step, the fraction left.
        g.mov(g.eax, g.dword[g.cpu + s.wait_accumulator]);
        g.add(g.eax, g.dword[g.rdx + s.memo_jump_adds]);
        g.movzx(g.ecx, g.ax);
        g.mov(g.dword[g.cpu + s.wait_accumulator], g.ecx);
        g.sar(g.eax, 16);
        g.movsxd(g.rax, g.eax);
        g.lea(g.rcx, g.ptr[g.cycles + pending]);
        g.add(g.rcx, g.rax);
        g.mov(g.cycles, g.rcx);
        g.sub(g.rcx, g.qword[g.run + s.step_start]);
        g.mov(g.qword[g.cpu + s.step_cycles], g.rcx);
    }
    // The call, for what the memo does not price, set aside after the
    // block's code: the priced way runs straight on.
    g.L(done);
    ColdChargeCall(*this, g, slow, done, charge, entry, kKeepNothing);
}

void HostEmitter::BusRunCheck(const BusRunSite& s, const void* check, const void* memo) {
    Impl& g = impl_->Flushed();
    Spot call, go_on, rekey, keyed;
    // (ESI and EDI may hold guest fields in a quick version: the call alone
    // there.)
    if (g.cached) {
        CallCheckOtherWay(check, memo);
        return;
    }
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    // The memo holds: its stamp the timing model's, which the map and bus
    // record it was made under still have; paging off; the same backlog.
    g.mov(g.eax, g.dword[g.rdx + s.memo_generation]);
    g.test(g.eax, g.eax);
    g.jz(call, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rcx, g.qword[g.cpu + s.timing]);
    g.cmp(g.eax, g.dword[g.rcx + s.memo_stamp]);
    g.jne(call, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.esi, g.dword[g.rcx + s.stamp_flush]);
    g.cmp(g.esi, g.dword[g.rcx + s.flush_count]);
    g.jne(call, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rsi, g.qword[g.cpu + s.memory_bus]);
    g.mov(g.esi, g.dword[g.rsi + s.map_generation]);
    g.cmp(g.esi, g.dword[g.rcx + s.stamp_map]);
    g.jne(call, Xbyak::CodeGenerator::T_NEAR);
    // (A block made with paging off runs only with it off, and its runs'
    // memos are filled there.)
    if (!s.flat) {
        g.test(g.dword[g.cpu + s.cr0], CR0_PG);
        g.jnz(call, Xbyak::CodeGenerator::T_NEAR);
        g.cmp(g.byte[g.rdx + s.memo_paged], 0);
        g.jne(call, Xbyak::CodeGenerator::T_NEAR);
    }
    g.mov(g.eax, g.dword[g.cpu + s.backlog]);
    g.cmp(g.eax, g.dword[g.rdx + s.memo_backlog_in]);
    g.jne(call, Xbyak::CodeGenerator::T_NEAR);
    // A first member's operand in the memo's row with its low bits.
    const auto lead_linear = [&] {
        if (!s.lead_stack)
            g.mov(g.eax, g.dword[g.run + s.operand_offset]);
        else if (s.stack_mask == 0xFFFF)
            g.movzx(g.eax, g.word[g.cpu + s.esp]);
        else
            g.mov(g.eax, g.dword[g.cpu + s.esp]);
        g.add(g.eax, g.dword[g.cpu + s.segment_base]);
    };
    if (s.lead) {
        lead_linear();
        g.mov(g.ecx, g.eax);
        g.and_(g.ecx, s.lead_key_mask);
        g.cmp(g.ecx, g.dword[g.rdx + s.memo_lead_key]);
        g.jne(rekey, Xbyak::CodeGenerator::T_NEAR);
        g.L(keyed);
    }
    // The check before the last instruction (the latest and largest: the
    // run's cycles and waits only grow, so the checks before the others
    // pass when it does), then the accumulator's room.
    g.mov(g.ecx, g.dword[g.cpu + s.wait_accumulator]);
    g.mov(g.rsi, g.qword[g.run + s.step_start]);
    g.mov(g.eax, g.ecx);
    g.mov(g.edi, g.dword[g.rdx + s.memo_prefix_adds]);
    g.add(g.rax, g.rdi);
    g.shr(g.rax, 16);
    g.mov(g.edi, g.dword[g.rdx + s.memo_prefix_steps]);
    g.add(g.rax, g.rdi);
    g.add(g.rax, g.rsi);
    g.cmp(g.rax, g.qword[g.run + s.limit]);
    g.jae(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    g.add(g.ecx, g.dword[g.rdx + s.memo_total_adds]);
    g.jb(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    // The run's charges: waits, backlog, the slice and step counts of its
    // last instruction, EIP after it and the step record at it.
    g.mov(g.dword[g.cpu + s.wait_accumulator], g.ecx);
    g.mov(g.ecx, g.dword[g.rdx + s.memo_backlog_out]);
    g.mov(g.dword[g.cpu + s.backlog], g.ecx);
    g.add(g.eax, g.dword[g.run + s.slice_base]);
    g.mov(g.dword[g.cpu + s.slice_cycles], g.eax);
    g.mov(g.eax, g.dword[g.rdx + s.memo_last_step]);
    g.mov(g.qword[g.cpu + s.step_cycles], g.rax);
    g.lea(g.eax, g.ptr[g.at + s.length]);
    g.mov(g.dword[g.cpu + s.eip], g.eax);
    g.lea(g.eax, g.ptr[g.at + s.last_offset]);
    g.mov(g.dword[g.run + s.step_address], g.eax);
    g.mov(g.edi, g.dword[g.rdx + s.memo_prefix_steps]);
    g.add(g.rdi, g.rsi);
    g.mov(g.qword[g.run + s.step_start], g.rdi);
    if (s.lead) {
        Spot other_kind;
        g.cmp(g.byte[g.rdx + s.memo_lead_dram], 0);
        g.je(other_kind, Xbyak::CodeGenerator::T_NEAR);
        lead_linear();
        g.shr(g.eax, 10);
        g.mov(g.dword[g.cpu + s.last_dram_row], g.eax);
        g.L(other_kind);
    }
    g.jmp(go_on, Xbyak::CodeGenerator::T_NEAR);
    if (s.lead) {
        // The operand (EAX) in another row: where it agrees with the key's
        // in its low bits, its page's kind and whether its row is the
        // code's, the charges hold as they are and the key moves to it.
        g.L(rekey);
        const uint32_t low_bits = s.lead_key_mask & 3;
        if (low_bits) {
            g.mov(g.ecx, g.eax);
            g.xor_(g.ecx, g.dword[g.rdx + s.memo_lead_key]);
            g.test(g.ecx, low_bits);
            g.jnz(call, Xbyak::CodeGenerator::T_NEAR);
        }
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 10);
        g.cmp(g.ecx, g.dword[g.rdx + s.memo_lead_code_row]);
        g.sete(g.cl);
        g.cmp(g.cl, g.byte[g.rdx + s.memo_lead_same_row]);
        g.jne(call, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.rsi, g.qword[g.cpu + s.page_kinds]);
        g.test(g.rsi, g.rsi);
        g.jz(call, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 12);
        g.movzx(g.ecx, g.byte[g.rsi + g.rcx]);
        g.cmp(g.cl, g.byte[g.rdx + s.memo_lead_kind]);
        g.jne(call, Xbyak::CodeGenerator::T_NEAR);
        g.and_(g.eax, s.lead_key_mask);
        g.mov(g.dword[g.rdx + s.memo_lead_key], g.eax);
        g.jmp(keyed, Xbyak::CodeGenerator::T_NEAR);
    }
    g.L(call);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.ecx, g.at);
    g.mov(g.rax, reinterpret_cast<uint64_t>(check));
    g.call(g.rax);
    g.WindowAfterCall();
    g.test(g.eax, g.eax);
    g.jnz(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    g.L(go_on);
}

uint8_t* HostEmitter::BusExitAside(const std::function<void()>& body, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const at = g.JoinHere();
    // What the way on knows of its registers and host flags holds past the
    // aside, whatever the body's code leaves.
    const int32_t step_stored_at = g.step_stored_at, stored_at = g.stored_at, host_flags_at = g.host_flags_at;
    body();
    g.Flushed();
    g.mov(g.eax, word);
    g.jmp(reinterpret_cast<const void*>(exit_code), Xbyak::CodeGenerator::T_NEAR);
    g.step_stored_at = step_stored_at;
    g.stored_at = stored_at;
    g.host_flags_at = host_flags_at;
    g.L(over);
    return at;
}
