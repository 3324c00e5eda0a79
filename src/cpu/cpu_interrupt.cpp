// Protected-mode interrupt delivery through the IDT (interrupt, trap and
// task gates, including the exit from virtual-8086 mode) and IRET.
#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"

namespace {

// The mode must be set before this call: in virtual-8086 mode the code counts as user whatever the
// level, so a stale mode would give the wrong answer. SetUserMode runs only when the user state
// really changes.
void SetCpl(Cpu& cpu, uint8_t new_cpl) {
    cpu.cpl = new_cpl;
    const bool user = cpu.mode == CPU_MODE_V86 || new_cpl == 3;
    if (uint8_t(user) != cpu.user_mode) cpu.SetUserMode(user);
}

// The width comes from the SS loaded at the time of the call, so the new stack segment has to be
// in place first. On a 16-bit stack the upper half of ESP survives: ESP 0x12345678 with value
// 0xFF00 becomes 0x1234FF00.
void SetStackPointer(Cpu& cpu, uint32_t value) {
    if (cpu.seg[SEG_SS].attributes & SEGA_BIG)
        cpu.regs[4] = value;
    else
        cpu.regs[4] = (cpu.regs[4] & 0xFFFF0000u) | (value & 0xFFFF);
}

}  // namespace

// Everything that can be refused is tested before registers, mode or segments change, so a false
// return leaves the interrupted context in place. Accessed bits and *cycles may already have been
// written by then.
bool Cpu::DeliverInterruptProtected(uint8_t vector, uint32_t return_eip, BusAccessContext* context, bool software,
                                    bool has_code, uint32_t code, uint32_t extra_flags, uint64_t* cycles,
                                    StepResult* result, uint32_t* pushed_eip) {
    // The error code names the IDT entry, with bit 1 marking it as an IDT index: vector 13 gives
    // 13 * 8 + 2 = 106. The limit must cover the entry's last byte, here 13 * 8 + 7 = 111.
    const uint32_t idt_code = uint32_t(vector) * 8 + 2;
    if (uint32_t(vector) * 8 + 7 > idtr_limit) return SetPendingException(VEC_GP, false, true, idt_code);
    const uint32_t entry = idtr_base + uint32_t(vector) * 8;
    uint32_t low, high;
    if (!ReadLinearSystem(entry, 32, context, &low) || !ReadLinearSystem(entry + 4, 32, context, &high)) return false;
    SegmentDescriptor g;
    DecodeDescriptor(0, entry, low, high, &g);
    // The gate's DPL is held against the CPL only for software interrupts, so a program can't call
    // a gate reserved for inner levels, while other deliveries pass through the same gate at any
    // level.
    const bool gate_type = g.type == 5 || g.type == 6 || g.type == 7 || g.type == 14 || g.type == 15;
    if (!g.system || !gate_type || (software && g.dpl < cpl)) return SetPendingException(VEC_GP, false, true, idt_code);
    if (!g.present) return SetPendingException(VEC_NP, false, true, idt_code);

    if (g.type == 5) {
        const uint16_t tss_selector = g.GateSelector();
        const uint32_t tss_code = tss_selector & 0xFFFCu;
        SegmentDescriptor t;
        if (!ReadGdtDescriptor(tss_selector, &t, context, 10)) return false;
        if (!t.system || (t.type != 1 && t.type != 9)) return SetPendingException(VEC_TS, false, true, tss_code);
        if (!t.present) return SetPendingException(VEC_NP, false, true, tss_code);
        const uint8_t old_type = (tr.attributes >> 12) & 0xF;
        // The outgoing task's TSS type decides how much of EIP is reported: all 32 bits for types
        // 9 and 11, the low word otherwise. TaskSwitch still gets the full value.
        const uint32_t pushed = (old_type == 9 || old_type == 11) ? return_eip : (return_eip & 0xFFFF);
        if (result) result->return_eip = pushed;
        if (pushed_eip) *pushed_eip = pushed;
        return TaskSwitch(tss_selector, t, TASK_SWITCH_INT, return_eip, context, cycles, true, has_code, code,
                          extra_flags);
    }

    const bool gate32 = g.type >= 14;
    const uint32_t gsize = gate32 ? 4 : 2;
    const int gbits = int(gsize * 8);
    const uint16_t target = g.GateSelector();
    const uint32_t target_code = target & 0xFFFCu;
    if (target_code == 0) return SetPendingException(VEC_GP, false, true, 0);
    SegmentDescriptor t;
    if (!ReadDescriptor(target, &t, context, 13)) return false;
    if (t.system || !(t.attributes & SEGA_CODE)) return SetPendingException(VEC_GP, false, true, target_code);
    const bool from_v86 = mode == CPU_MODE_V86;
    const bool conforming = (t.attributes & SEGA_CONFORMING) != 0;
    // An interrupt out of virtual-8086 mode has to land in non-conforming ring 0 code. A
    // conforming segment would keep the old level 3 and so bring no stack switch.
    if (from_v86 && (conforming || t.dpl != 0)) return SetPendingException(VEC_GP, false, true, target_code);
    const uint8_t old_level = from_v86 ? 3 : cpl;
    if (t.dpl > old_level) return SetPendingException(VEC_GP, false, true, target_code);
    // From level 3, a conforming segment with DPL 0 leaves new_cpl at 3 and the handler stays on
    // the current stack; a non-conforming one gives 0 and takes the inner path.
    const uint8_t new_cpl = conforming ? old_level : t.dpl;
    if (!t.present) return SetPendingException(VEC_NP, false, true, target_code);
    const bool inner = new_cpl < old_level;
    if (cycles)
        *cycles = timing_state.cycle_tables ? (from_v86 ? 82 : inner ? 71 : 44) : (from_v86 ? 119 : inner ? 99 : 59);
    uint32_t goffset = g.GateOffset(gate32);
    if (!gate32) goffset &= 0xFFFF;

    // Copies are taken now because the inner path replaces SS, ESP, the VM flag and the mode
    // before the frame is pushed. The data selectors are listed GS first so that ES ends at the
    // lowest address, the order in which InterruptReturnProtected reads them back.
    const uint32_t old_eflags = eflags;
    const uint16_t old_cs = seg[SEG_CS].selector;
    const uint16_t old_ss = seg[SEG_SS].selector;
    const uint32_t old_esp = regs[4];
    const uint16_t old_data[4] = {seg[SEG_GS].selector, seg[SEG_FS].selector, seg[SEG_DS].selector,
                                  seg[SEG_ES].selector};

    if (inner) {
        uint32_t new_esp;
        uint16_t new_ss;
        if (!ReadTssStack(new_cpl, &new_esp, &new_ss, context)) return false;
        const uint32_t ss_code = new_ss & 0xFFFCu;
        if (ss_code == 0 || (new_ss & 3) != new_cpl) return SetPendingException(VEC_TS, false, true, ss_code);
        SegmentDescriptor sd;
        if (!ReadDescriptor(new_ss, &sd, context, 10)) return false;
        if (sd.system || (sd.attributes & SEGA_CODE) || !(sd.attributes & SEGA_WRITABLE) || sd.dpl != new_cpl)
            return SetPendingException(VEC_TS, false, true, ss_code);
        if (!sd.present) return SetPendingException(VEC_SS, false, true, ss_code);
        // Five slots hold SS, ESP, EFLAGS, CS and EIP. With an error code and the four data
        // selectors of virtual-8086 mode that makes 10, or 40 bytes through a 32-bit gate.
        const uint32_t pushes = 5 + (has_code ? 1 : 0) + (from_v86 ? 4 : 0);
        if (!CpuSegment::HasStackRoom(sd.limit, sd.attributes, new_esp, pushes * gsize))
            return SetPendingException(VEC_SS, false, true, 0);
        if (goffset > t.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(t, context) || !SetDescriptorAccessed(sd, context)) return false;
        // The pages are probed while the old stack is still loaded, since the results of the
        // pushes below are not checked: a fault halfway through the frame would come after SS,
        // mode and level had changed.
        if (!ProbeStackPages(sd.base, sd.attributes, new_esp, pushes, gbits, true, context)) return false;

        // Order matters here: SS comes before SetStackPointer, which reads its size attribute, and
        // the mode leaves virtual-8086 before SetCpl, which would otherwise still choose user
        // access.
        LoadSegmentFromDescriptor(seg[SEG_SS], sd, uint16_t(ss_code | new_cpl));
        eflags &= ~EFLAGS_VM;
        mode = CPU_MODE_PROTECTED;
        SetCpl(*this, new_cpl);
        OnCodeSegmentChanged();
        SetStackPointer(*this, new_esp);
        // A 32-bit gate writes selectors as zero-extended doublewords, as the
        // 386 and 486 do: handlers read these slots whole.
        if (from_v86)
            for (uint16_t s : old_data) Push(s, gbits, context);
        Push(old_ss, gbits, context);
        Push(old_esp, gbits, context);
    } else {
        // Without a level change SS and ESP are not saved, so the frame is EFLAGS, CS and EIP plus
        // any error code, on the stack already in use.
        const uint32_t pushes = 3 + (has_code ? 1 : 0);
        const CpuSegment& ss = seg[SEG_SS];
        const uint32_t sp = stack_32 ? regs[4] : (regs[4] & 0xFFFF);
        if (!CpuSegment::HasStackRoom(ss.limit, ss.attributes, sp, pushes * gsize))
            return SetPendingException(VEC_SS, false, true, 0);
        if (goffset > t.limit) return SetPendingException(VEC_GP, false, true, 0);
        if (!SetDescriptorAccessed(t, context)) return false;
        if (!ProbeStackPages(ss.base, ss.attributes, sp, pushes, gbits, false, context)) return false;
    }

    const uint32_t pushed = gate32 ? return_eip : (return_eip & 0xFFFF);
    // The low byte of extra_flags goes into bits 16 to 23 of the pushed image only; the live
    // eflags are not touched by it.
    Push(old_eflags | ((extra_flags & 0xFF) << 16), gbits, context);
    Push(old_cs, gbits, context);
    Push(pushed, gbits, context);
    // The error code fills its whole slot too: DOS extenders read it as a doubleword.
    if (has_code) Push(code, gbits, context);

    CpuSegment& cs = seg[SEG_CS];
    // The selector's own RPL is replaced by the new level: a conforming target 0x0008 entered from
    // level 3 is loaded as 0x000B. The cached dpl is set to match.
    LoadSegmentFromDescriptor(cs, t, uint16_t(target_code | new_cpl));
    cs.dpl = new_cpl;
    mode = CPU_MODE_PROTECTED;
    SetCpl(*this, new_cpl);
    OnCodeSegmentChanged();
    eip = goffset;
    eflags &= ~0x34100u;
    // Interrupt gates (6 and 14) mask further interrupts, trap gates (7 and 15) leave IF alone.
    // The frame already holds the old flags, so the return can restore them.
    if (g.type == 6 || g.type == 14) eflags &= ~EFLAGS_IF;
    if (from_v86) {
        // Real-mode style segment values mean nothing as protected-mode selectors, so the handler
        // starts with null ones. The old values are in the frame.
        SetNullSegment(0, seg[SEG_ES]);
        SetNullSegment(0, seg[SEG_DS]);
        SetNullSegment(0, seg[SEG_FS]);
        SetNullSegment(0, seg[SEG_GS]);
    }
    halted = 0;
    UpdateAlignmentCheck();
    OnCodeSegmentChanged();
    if (result) result->return_eip = pushed;
    if (pushed_eip) *pushed_eip = pushed;
    return true;
}

// Takes one of three routes: back to the task that was interrupted when NT is set, into
// virtual-8086 mode, or to protected-mode code at the same or an outer level.
bool Cpu::InterruptReturnProtected(int bits, BusAccessContext* context, uint64_t* cycles) {
    if (eflags & EFLAGS_NT) {
        uint32_t link;
        if (!ReadLinearSystem(tr.base, 16, context, &link)) return false;
        const uint16_t back = uint16_t(link);
        SegmentDescriptor d;
        if (!ReadGdtDescriptor(back, &d, context, 10)) return false;
        // The task returned to must still be marked busy (types 3 and 11), the reverse of delivery
        // through a task gate, which accepts only types 1 and 9.
        if (!d.system || (d.type != 3 && d.type != 11)) return SetPendingException(VEC_TS, false, true, back & 0xFFFCu);
        if (!d.present) return SetPendingException(VEC_NP, false, true, back & 0xFFFCu);
        const bool ok = TaskSwitch(back, d, TASK_SWITCH_IRET, instr.next_address, context, cycles, false, false, 0, 0);
        if (ok) iret_flag = 0;
        return ok;
    }

    const uint32_t bytes = uint32_t(bits) >> 3;
    // Slots are read by offset and ESP stays put until the checks are through. Offsets wrap on a
    // 16-bit stack: with sp 0xFFFC and 4-byte slots, EIP is at 0xFFFC, CS at 0 and the flags at 4.
    const uint32_t wrap = stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t sp = stack_32 ? regs[4] : (regs[4] & 0xFFFF);
    uint32_t new_eip, cs_value, new_flags;
    if (!ReadMemory(SEG_SS, sp, bits, context, &new_eip, true)) return false;
    if (!ReadMemory(SEG_SS, (sp + bytes) & wrap, 16, context, &cs_value, true)) return false;
    if (!ReadMemory(SEG_SS, (sp + 2 * bytes) & wrap, bits, context, &new_flags, true)) return false;
    const uint16_t selector = uint16_t(cs_value);

    // Elsewhere a VM bit in the image is ignored: the return goes on as a protected-mode one,
    // whose flag mask leaves VM out.
    if (bits == 32 && (new_flags & EFLAGS_VM) && cpl == 0) {
        // Back to virtual-8086 mode: ESP, SS, ES, DS, FS, GS follow on the stack.
        uint32_t v[6];
        // The six values start 12 bytes up, past EIP, CS and EFLAGS. All are read before any
        // register changes, so a failed read leaves the state whole.
        for (uint32_t i = 0; i < 6; ++i)
            if (!ReadMemory(SEG_SS, (sp + 12 + 4 * i) & wrap, 32, context, &v[i], true)) return false;
        if (cycles) *cycles = timing_state.cycle_tables ? 36 : 60;
        eflags = (new_flags & (0x37FD5u | eflags_extra_bits)) | 2u;
        eip = new_eip & 0xFFFF;
        regs[4] = v[0];
        LoadV86Segment(SEG_CS, selector);
        LoadV86Segment(SEG_SS, uint16_t(v[1]));
        LoadV86Segment(SEG_ES, uint16_t(v[2]));
        LoadV86Segment(SEG_DS, uint16_t(v[3]));
        LoadV86Segment(SEG_FS, uint16_t(v[4]));
        LoadV86Segment(SEG_GS, uint16_t(v[5]));
        UpdateMode();
        rep.pending = 0;
        iret_flag = 0;
        return true;
    }

    const uint32_t sel_code = selector & 0xFFFCu;
    if (sel_code == 0) return SetPendingException(VEC_GP, false, true, 0);
    const uint8_t rpl = selector & 3;
    if (rpl < cpl) return SetPendingException(VEC_GP, false, true, sel_code);
    SegmentDescriptor d;
    if (!ReadDescriptor(selector, &d, context, 13)) return false;
    bool bad = d.system || !(d.attributes & SEGA_CODE);
    // With RPL 3, a conforming segment of DPL 0 is accepted, but a non-conforming one must have
    // DPL 3.
    if (!bad) bad = (d.attributes & SEGA_CONFORMING) ? rpl < d.dpl : rpl != d.dpl;
    if (bad) return SetPendingException(VEC_GP, false, true, sel_code);
    if (!d.present) return SetPendingException(VEC_NP, false, true, sel_code);
    if (bits == 16) new_eip &= 0xFFFF;
    if (new_eip > d.limit) return SetPendingException(VEC_GP, false, true, 0);
    const bool same = rpl == cpl;
    // Kept because SetCpl overwrites cpl before the flag rules below, which depend on the level
    // that executed the return.
    const uint8_t old_cpl = cpl;
    const uint32_t old_iopl = (eflags >> 12) & 3;

    if (same) {
        if (!SetDescriptorAccessed(d, context)) return false;
        const uint32_t new_sp = (sp + 3 * bytes) & wrap;
        if (stack_32)
            regs[4] = new_sp;
        else
            regs[4] = (regs[4] & 0xFFFF0000u) | new_sp;
    } else {
        uint32_t new_esp;
        if (!LoadOuterStack(sp + 3 * bytes, wrap, bits, rpl, d, context, &new_esp)) return false;
        SetStackPointer(*this, new_esp);
    }
    if (cycles) *cycles = timing_state.cycle_tables ? (same ? 20 : 36) : (same ? 38 : 82);

    CpuSegment& cs = seg[SEG_CS];
    LoadSegmentFromDescriptor(cs, d, selector);
    mode = CPU_MODE_PROTECTED;
    SetCpl(*this, rpl);
    eip = new_eip;
    if (!same) ClearInaccessibleSegments(rpl);

    // Bits outside the mask keep their current value. IOPL changes only from level 0, and IF only
    // when the old level was within IOPL: at CPL 3 with IOPL 0, an image with IF clear leaves
    // interrupts enabled if they were. A 16-bit return never touches the upper half.
    uint32_t changeable = bits == 16 ? 0x7FD5u : (0x17FD5u | eflags_extra_bits);
    if (old_cpl != 0) changeable &= ~EFLAGS_IOPL;
    if (old_cpl > old_iopl) changeable &= ~EFLAGS_IF;
    eflags = (new_flags & changeable) | (eflags & ~changeable) | 2u;
    UpdateAlignmentCheck();
    OnCodeSegmentChanged();
    rep.pending = 0;
    iret_flag = 0;
    return true;
}
