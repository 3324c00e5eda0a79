// Protected-mode far CALL, JMP and RET: transfers to code segments, through
// call gates (with stack switch and parameter copy) and to tasks. Every check
// and every page of the pushes comes before the first register changes.
#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"

namespace {

// Changes the CPL and switches the translation cache's rights with it.
void SetCpl(Cpu& cpu, uint8_t new_cpl) {
    cpu.cpl = new_cpl;
    // Virtual-8086 code has user rights whatever the CPL says. Levels 0 to 2 share the supervisor
    // rights, so a change from 0 to 1 leaves the translation cache alone.
    const bool user = cpu.mode == CPU_MODE_V86 || new_cpl == 3;
    if (uint8_t(user) != cpu.user_mode) cpu.SetUserMode(user);
}

inline uint32_t StackPointer(const Cpu& cpu) { return cpu.stack_32 ? cpu.regs[4] : (cpu.regs[4] & 0xFFFF); }

inline void SetStackPointer(Cpu& cpu, uint32_t value) {
    // Goes by the attributes of the SS now loaded, so a stack switch must load SS first. On a
    // 16-bit stack the upper half of ESP survives: 0x00120FF0 set to 0x2000 becomes 0x00122000.
    if (cpu.seg[SEG_SS].attributes & SEGA_BIG)
        cpu.regs[4] = value;
    else
        cpu.regs[4] = (cpu.regs[4] & 0xFFFF0000u) | (value & 0xFFFF);
}

inline bool TaskTypeIs32(uint16_t attributes) {
    // Types 9 and 11 are the available and the busy 32-bit task state segment; 1 and 3 are their
    // 16-bit counterparts.
    const uint8_t type = (attributes >> 12) & 0xF;
    return type == 9 || type == 11;
}

}  // namespace

// The last step of a transfer. It checks nothing and cannot fail, so presence, privilege and limit
// must be settled before the call.
bool Cpu::LoadCsForTransfer(const SegmentDescriptor& desc, uint16_t selector, uint8_t new_cpl, uint32_t new_eip) {
    CpuSegment& cs = seg[SEG_CS];
    // The RPL bits of the stored selector become the new CPL: 0x001B loaded at level 0 reads back
    // as 0x0018.
    LoadSegmentFromDescriptor(cs, desc, uint16_t((selector & 0xFFFC) | new_cpl));
    // A conforming segment may have a lower DPL than the level it runs at, so the cached DPL
    // follows the CPL instead of the descriptor.
    cs.dpl = new_cpl;
    SetCpl(*this, new_cpl);
    OnCodeSegmentChanged();
    eip = new_eip;
    rep.pending = 0;
    return true;
}

// Sorts the target by its descriptor: a code segment, a task state segment, a task gate or a call
// gate. False means that an exception was noted or a step it called failed.
bool Cpu::FarTransferProtected(uint16_t selector, uint32_t offset, int bits, bool call, uint32_t return_eip,
                               BusAccessContext* context, uint64_t* cycles, bool indirect) {
    const uint32_t sel_code = selector & 0xFFFCu;
    // Selectors 0 to 3 are all null, because the RPL bits do not count.
    if (sel_code == 0) return SetPendingException(VEC_GP, false, true, 0);
    SegmentDescriptor d;
    if (!ReadDescriptor(selector, &d, context, 13)) return false;
    const uint8_t rpl = selector & 3;
    const uint32_t indirect_extra = (!timing_state.cycle_tables && indirect) ? 4u + index_penalty : 0u;
    CpuSegment& ss = seg[SEG_SS];
    const uint32_t sp = StackPointer(*this);

    if (!d.system && (d.attributes & SEGA_CODE)) {
        uint64_t cyc = timing_state.cycle_tables ? (call ? 20 : indirect ? 18 : 19) : (call ? 34 : 27) + indirect_extra;
        // Conforming code runs at the caller's level and needs only a DPL no higher than the CPL;
        // the RPL is ignored. Other code needs a DPL equal to the CPL, so level 3 reaches level 0
        // code only through a gate.
        if (d.attributes & SEGA_CONFORMING) {
            if (d.dpl > cpl) return SetPendingException(VEC_GP, false, true, sel_code);
        } else if (rpl > cpl || d.dpl != cpl) {
            return SetPendingException(VEC_GP, false, true, sel_code);
        }
        if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
        // The offset is cut to 16 bits before the limit check, which must see the EIP that will be
        // loaded.
        if (bits == 16) offset &= 0xFFFF;
        const uint32_t bytes = uint32_t(bits) >> 3;
        if (call && !CpuSegment::HasStackRoom(ss.limit, ss.attributes, sp, 2 * bytes))
            return SetPendingException(VEC_SS, false, true, 0);
        if (offset > d.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(d, context)) return false;
        if (call) {
            // Both slots are probed before the first push, so that a page fault comes while the
            // stack is still unwritten.
            if (!ProbeStackPages(ss.base, ss.attributes, sp, 2, bits, false, context)) return false;
            const uint32_t saved_esp = regs[4];
            if (!Push(seg[SEG_CS].selector, bits, context) || !Push(return_eip, bits, context)) {
                regs[4] = saved_esp;
                return false;
            }
        }
        LoadCsForTransfer(d, selector, cpl, offset);
        // Counted after CS and EIP are loaded, because the count is that of the instruction at the
        // target.
        if (!timing_state.cycle_tables) {
            const uint32_t n = NextInstructionComponents();
            cyc += n;
            timing_state.jump_target_components = n;
        }
        if (cycles) *cycles = cyc;
        return true;
    }

    if (!d.system) return SetPendingException(VEC_GP, false, true, sel_code);  // data segment

    const uint8_t v = call ? 10 : 13;
    const int reason = call ? TASK_SWITCH_CALL : TASK_SWITCH_JMP;
    switch (d.type) {
        case 1:
        case 9: {
            // Both the current level and the selector's RPL must be at least as privileged as the
            // descriptor's DPL.
            if (d.dpl < cpl || d.dpl < rpl) return SetPendingException(v, false, true, sel_code);
            if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
            // The size comes from the task being left, so TR is read before the switch replaces
            // it.
            far_transfer_size = TaskTypeIs32(tr.attributes) ? 4 : 2;
            const bool ok = TaskSwitch(selector, d, reason, return_eip, context, cycles, false, false, 0, 0);
            // With cycle tables an indirect jump costs one cycle less than a direct one and a call
            // the same; without them both cost 5 plus the index penalty more.
            if (cycles && indirect)
                *cycles = timing_state.cycle_tables ? (call ? *cycles : *cycles - 1) : *cycles + 5 + index_penalty;
            return ok;
        }
        // Busy task state segments: a task cannot be entered again while it is active or waiting
        // in a chain of nested tasks.
        case 3:
        case 11: return SetPendingException(v, false, true, sel_code);
        case 5: {
            if (d.dpl < cpl || d.dpl < rpl) return SetPendingException(v, false, true, sel_code);
            if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
            // A task gate supplies only a selector; the offset given by the instruction is not
            // used. Privilege was checked against the gate, so the DPL of the task state segment
            // itself is not tested.
            const uint16_t tss_selector = d.GateSelector();
            SegmentDescriptor t;
            if (!ReadGdtDescriptor(tss_selector, &t, context, v)) return false;
            if (!t.system || (t.type != 1 && t.type != 9))
                return SetPendingException(v, false, true, tss_selector & 0xFFFCu);
            if (!t.present) return SetPendingException(VEC_NP, false, true, tss_selector & 0xFFFCu);
            far_transfer_size = TaskTypeIs32(tr.attributes) ? 4 : 2;
            const bool ok = TaskSwitch(tss_selector, t, reason, return_eip, context, cycles, true, false, 0, 0);
            if (cycles && indirect)
                *cycles = timing_state.cycle_tables ? (call ? *cycles : *cycles - 1) : *cycles + 5 + index_penalty;
            return ok;
        }
        case 4:
        case 12: break;
        default: return SetPendingException(VEC_GP, false, true, sel_code);
    }

    // Call gate.
    const bool gate32 = d.type == 12;
    // From here the width comes from the gate and not from the instruction: a 32-bit CALL through
    // a 16-bit gate pushes 2-byte slots. The instruction's offset is ignored as well.
    const uint32_t gate_size = gate32 ? 4 : 2;
    const int gbits = int(gate_size * 8);
    if (d.dpl < cpl || d.dpl < rpl) return SetPendingException(VEC_GP, false, true, sel_code);
    if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
    const uint16_t target = d.GateSelector();
    const uint32_t target_code = target & 0xFFFCu;
    if (target_code == 0) return SetPendingException(VEC_GP, false, true, 0);
    SegmentDescriptor t;
    if (!ReadDescriptor(target, &t, context, 13)) return false;
    // A gate leads to code of the same or a more privileged level, never outward; returning
    // outward is left to RET and IRET.
    if (t.system || !(t.attributes & SEGA_CODE) || t.dpl > cpl)
        return SetPendingException(VEC_GP, false, true, target_code);
    const bool conforming = (t.attributes & SEGA_CONFORMING) != 0;
    // A jump leaves no way back, so it may not change the level; only a CALL takes the stack
    // switch below.
    if (!call && !conforming && t.dpl < cpl) return SetPendingException(VEC_GP, false, true, target_code);
    if (!t.present) return SetPendingException(VEC_NP, false, true, target_code);
    far_transfer_size = uint8_t(gate_size);
    uint32_t goffset = d.GateOffset(gate32);
    if (!gate32) goffset &= 0xFFFF;

    if (call && !conforming && t.dpl < cpl) {
        const uint32_t n = d.GateParameterCount();
        // With cycle tables two parameters cost 4 * 2 + 77 = 85 cycles and none cost 69.
        uint64_t cyc = timing_state.cycle_tables ? (n ? 4 * n + 77 : 69) : (n ? 4 * n + 94 : 86) + indirect_extra;
        const uint8_t new_cpl = t.dpl;
        uint32_t new_esp;
        uint16_t new_ss;
        if (!ReadTssStack(new_cpl, &new_esp, &new_ss, context)) return false;
        const uint32_t ss_code = new_ss & 0xFFFCu;
        // The stack selector came from the task state segment, so a bad one is reported as an
        // invalid TSS with that selector as the code. A stack that is not present or too small
        // raises a stack fault instead.
        if (ss_code == 0 || (new_ss & 3) != new_cpl) return SetPendingException(VEC_TS, false, true, ss_code);
        SegmentDescriptor sd;
        if (!ReadDescriptor(new_ss, &sd, context, 10)) return false;
        if (sd.system || (sd.attributes & SEGA_CODE) || !(sd.attributes & SEGA_WRITABLE) || sd.dpl != new_cpl)
            return SetPendingException(VEC_TS, false, true, ss_code);
        if (!sd.present) return SetPendingException(VEC_SS, false, true, ss_code);
        // Four slots besides the parameters: old SS, old ESP, old CS and the return EIP. Three
        // parameters through a 32-bit gate need 7 * 4 = 28 bytes.
        if (!CpuSegment::HasStackRoom(sd.limit, sd.attributes, new_esp, (n + 4) * gate_size))
            return SetPendingException(VEC_SS, false, true, 0);
        if (goffset > t.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(t, context) || !SetDescriptorAccessed(sd, context)) return false;
        uint32_t params[32];
        const uint32_t wrap = stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
        // The parameters are read while SS still names the caller's stack, since they are out of
        // reach through SEG_SS after the switch. On a 16-bit stack the offsets wrap at 64K.
        for (uint32_t i = 0; i < n; ++i)
            if (!ReadMemory(SEG_SS, (sp + i * gate_size) & wrap, gbits, context, &params[i], true)) return false;
        // The pushes below do not look at their results, so this probe has to cover every slot
        // they write. It is the last step that may fail.
        if (!ProbeStackPages(sd.base, sd.attributes, new_esp, n + 4, gbits, true, context)) return false;

        // The caller's SS, ESP and CS are saved here because the loads that follow overwrite them.
        const uint16_t old_ss = ss.selector;
        const uint32_t old_esp = regs[4];
        const uint16_t old_cs = seg[SEG_CS].selector;
        LoadSegmentFromDescriptor(ss, sd, uint16_t(ss_code | new_cpl));
        // The new level is set before the pushes, which write to the inner stack with its rights.
        SetCpl(*this, new_cpl);
        OnCodeSegmentChanged();
        SetStackPointer(*this, new_esp);
        Push(old_ss, gbits, context, 16);
        Push(old_esp, gbits, context);
        // Pushing from the last to the first keeps the order in memory: params[0] had the lowest
        // address on the old stack and again lies nearest the return address.
        for (uint32_t i = n; i-- > 0;) Push(params[i], gbits, context);
        Push(old_cs, gbits, context, 16);
        Push(return_eip, gbits, context);
        LoadCsForTransfer(t, target, new_cpl, goffset);
        if (cycles) *cycles = cyc;
        return true;
    }

    uint64_t cyc;
    // The level does not change here, so the call stays on the current stack, copies no parameters
    // and pushes only CS and EIP.
    if (call) {
        cyc = timing_state.cycle_tables ? 35 : 52 + indirect_extra;
        if (!CpuSegment::HasStackRoom(ss.limit, ss.attributes, sp, 2 * gate_size))
            return SetPendingException(VEC_SS, false, true, 0);
        if (goffset > t.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(t, context)) return false;
        if (!ProbeStackPages(ss.base, ss.attributes, sp, 2, gbits, false, context)) return false;
        const uint32_t saved_esp = regs[4];
        if (!Push(seg[SEG_CS].selector, gbits, context) || !Push(return_eip, gbits, context)) {
            regs[4] = saved_esp;
            return false;
        }
    } else {
        cyc = timing_state.cycle_tables ? (indirect ? 31 : 32) : 45 + indirect_extra;
        if (goffset > t.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(t, context)) return false;
    }
    LoadCsForTransfer(t, target, cpl, goffset);
    if (!timing_state.cycle_tables) {
        const uint32_t n = NextInstructionComponents();
        cyc += n;
        timing_state.jump_target_components = n;
    }
    if (cycles) *cycles = cyc;
    return true;
}

// The outer stack a far RET or IRET to a less privileged level goes back
// to: its ESP and SS, read from the stack at `at` (and the next slot, in
// wrap), the SS selector and descriptor checked against the return's
// privilege rpl, the code and stack descriptors marked accessed and SS
// loaded. *esp is the outer ESP, 16 bits of it for a 16-bit return.
bool Cpu::LoadOuterStack(uint32_t at, uint32_t wrap, int bits, uint8_t rpl, SegmentDescriptor& code,
                         BusAccessContext* context, uint32_t* esp) {
    const uint32_t bytes = uint32_t(bits) >> 3;
    uint32_t new_esp, ss_value;
    if (!ReadMemory(SEG_SS, at & wrap, bits, context, &new_esp, true)) return false;
    if (!ReadMemory(SEG_SS, (at + bytes) & wrap, 16, context, &ss_value, true)) return false;
    const uint16_t new_ss = uint16_t(ss_value);
    const uint32_t ss_code = new_ss & 0xFFFCu;
    // A bad stack selector raises a general-protection fault here, unlike in a call through a
    // gate, because it was read from the stack and not from the task state segment.
    if (ss_code == 0 || (new_ss & 3) != rpl) return SetPendingException(VEC_GP, false, true, ss_code);
    SegmentDescriptor sd;
    if (!ReadDescriptor(new_ss, &sd, context, 13)) return false;
    if (sd.system || (sd.attributes & SEGA_CODE) || !(sd.attributes & SEGA_WRITABLE) || sd.dpl != rpl)
        return SetPendingException(VEC_GP, false, true, ss_code);
    if (!sd.present) return SetPendingException(VEC_SS, false, true, ss_code);
    // Both descriptors are marked only after every check on them has passed, as the marking may
    // itself fail.
    if (!SetDescriptorAccessed(code, context) || !SetDescriptorAccessed(sd, context)) return false;
    if (bits == 16) new_esp &= 0xFFFF;
    // From here SEG_SS names the outer stack, so nothing more can be read from the inner one. ESP
    // and CPL are still the old ones; the caller sets them.
    LoadSegmentFromDescriptor(seg[SEG_SS], sd, new_ss);
    *esp = new_esp;
    return true;
}

bool Cpu::FarReturnProtected(int bits, uint16_t adjust, BusAccessContext* context, uint64_t* cycles) {
    const uint32_t bytes = uint32_t(bits) >> 3;
    const uint32_t wrap = stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t sp = StackPointer(*this);
    uint32_t new_eip, cs_value;
    // The return address is read without moving ESP, so a RET that faults can be run again from
    // the same stack.
    if (!ReadMemory(SEG_SS, sp, bits, context, &new_eip, true)) return false;
    if (!ReadMemory(SEG_SS, (sp + bytes) & wrap, 16, context, &cs_value, true)) return false;
    const uint16_t selector = uint16_t(cs_value);
    const uint32_t sel_code = selector & 0xFFFCu;
    if (sel_code == 0) return SetPendingException(VEC_GP, false, true, 0);
    const uint8_t rpl = selector & 3;
    // A return goes to the same or a less privileged level, never inward.
    if (rpl < cpl) return SetPendingException(VEC_GP, false, true, sel_code);
    SegmentDescriptor d;
    if (!ReadDescriptor(selector, &d, context, 13)) return false;
    const bool same = rpl == cpl;
    // The opcode 0xCA, RET with an immediate, costs one cycle more with cycle tables: 18 at the
    // same level and 36 to an outer one.
    uint64_t cyc = timing_state.cycle_tables ? (same ? 17 : 35) + ((instr.opcode == 0xCA && !instr.two_byte) ? 1 : 0)
                                             : (same ? 32 : 68);
    if (d.system || !(d.attributes & SEGA_CODE)) return SetPendingException(VEC_GP, false, true, sel_code);
    // Here the RPL is the level returned to: conforming code needs a DPL no higher than it, other
    // code a DPL equal to it.
    if (d.attributes & SEGA_CONFORMING) {
        if (rpl < d.dpl) return SetPendingException(VEC_GP, false, true, sel_code);
    } else if (rpl != d.dpl) {
        return SetPendingException(VEC_GP, false, true, sel_code);
    }
    if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
    if (bits == 16) new_eip &= 0xFFFF;
    if (new_eip > d.limit) return SetPendingException(VEC_GP, false, true, 0);

    if (same) {
        if (!SetDescriptorAccessed(d, context)) return false;
        // Drops EIP, CS and the parameters. A 16-bit RET with SP 0xFFFC and adjust 4 gives
        // 0x10004, which wraps to 0x0004.
        const uint32_t new_sp = (sp + 2 * bytes + adjust) & wrap;
        if (stack_32)
            regs[4] = new_sp;
        else
            regs[4] = (regs[4] & 0xFFFF0000u) | new_sp;
    } else {
        uint32_t new_esp;
        // The outer ESP and SS lie above the parameters on the inner stack: with 32-bit slots, sp
        // 0x0FE0 and adjust 8, ESP is read at 0x0FF0 and SS at 0x0FF4.
        if (!LoadOuterStack(sp + 2 * bytes + adjust, wrap, bits, rpl, d, context, &new_esp)) return false;
        SetCpl(*this, rpl);
        OnCodeSegmentChanged();
        // The adjustment counts a second time, since the caller's own copy of the parameters still
        // lies on the outer stack.
        SetStackPointer(*this, new_esp + adjust);
        // Data segments the outer level may not use must not stay loaded after the return.
        ClearInaccessibleSegments(rpl);
    }
    LoadCsForTransfer(d, selector, rpl, new_eip);
    if (same && !timing_state.cycle_tables) {
        const uint32_t n = NextInstructionComponents();
        cyc += n;
        timing_state.jump_target_components = n;
    }
    if (cycles) *cycles = cyc;
    return true;
}
