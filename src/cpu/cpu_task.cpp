// Task switches and the task-state segment services: inner-level stacks for
// privilege changes and the I/O permission bitmap.
#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"
#include "trace/trace_logger.h"

namespace {

// Bit 1 of the type is the busy flag, so 9 and 11 are the available and busy forms of the same
// 32-bit TSS. Both must match, because a TSS being left is normally busy.
inline bool Is32BitTss(uint8_t type) { return type == 9 || type == 11; }
inline bool IsTss(uint8_t type) { return type == 1 || type == 3 || type == 9 || type == 11; }

// A jump between two 32-bit tasks without VM picks row 1, column 1 of kJmp, 303 clocks. Any reason
// other than JMP, CALL or IRET uses the interrupt table, with 5 more when a V86 task with a 32-bit
// TSS is left.
uint32_t TaskSwitchCycles386(int reason, bool new32, bool new_vm, bool old32, bool from_v86) {
    // Rows: new TSS 32-bit with VM, 32-bit, 16-bit; columns: old TSS 16-bit, 32-bit.
    static const uint16_t kJmp[3][2] = {{218, 220}, {301, 303}, {274, 276}};
    static const uint16_t kCall[3][2] = {{217, 217}, {298, 300}, {273, 273}};
    static const uint16_t kIret[3][2] = {{214, 224}, {265, 275}, {232, 271}};
    static const uint16_t kInt[3][2] = {{224, 226}, {307, 309}, {280, 282}};
    const int row = new32 ? (new_vm ? 0 : 1) : 2;
    const int col = old32 ? 1 : 0;
    switch (reason) {
        case TASK_SWITCH_JMP: return kJmp[row][col];
        case TASK_SWITCH_CALL: return kCall[row][col];
        case TASK_SWITCH_IRET: return kIret[row][col];
        default: return kInt[row][col] + ((old32 && from_v86) ? 5u : 0u);
    }
}

}  // namespace

// Copies the incoming state into img without touching any CPU register, so a failure here leaves
// the old task's registers as they were. False means that the size check or a memory read failed.
bool Cpu::ReadTss(const SegmentDescriptor& d, TssImage* img, BusAccessContext* context) {
    const bool is32 = Is32BitTss(d.type);
    // The limit is the last valid offset, so 103 demands 104 bytes and 43 demands 44. The error
    // code is the selector with its two RPL bits cleared.
    if (d.limit < (is32 ? 103u : 43u)) return SetPendingException(VEC_TS, false, true, d.selector & 0xFFFCu);
    *img = TssImage();
    img->is32 = is32;
    const uint32_t b = d.base;
    uint32_t v;
    if (is32) {
        if (!ReadLinearSystem(b + 28, 32, context, &img->cr3)) return false;
        if (!ReadLinearSystem(b + 32, 32, context, &img->eip)) return false;
        if (!ReadLinearSystem(b + 36, 32, context, &img->eflags)) return false;
        for (int i = 0; i < 8; ++i)
            if (!ReadLinearSystem(b + 40 + 4 * uint32_t(i), 32, context, &img->regs[i])) return false;
        for (int i = 0; i < 6; ++i) {
            if (!ReadLinearSystem(b + 72 + 4 * uint32_t(i), 16, context, &v)) return false;
            img->sregs[i] = uint16_t(v);
        }
        if (!ReadLinearSystem(b + 96, 16, context, &v)) return false;
        img->ldt = uint16_t(v);
        if (!ReadLinearSystem(b + 100, 16, context, &v)) return false;
        img->trap = uint16_t(v & 1);
    } else {
        if (!ReadLinearSystem(b + 14, 16, context, &img->eip)) return false;
        if (!ReadLinearSystem(b + 16, 16, context, &img->eflags)) return false;
        for (int i = 0; i < 8; ++i) {
            if (!ReadLinearSystem(b + 18 + 2 * uint32_t(i), 16, context, &v)) return false;
            // A 16-bit TSS holds half registers only; the upper halves are filled with ones, so a
            // stored 0x1234 loads as 0xFFFF1234.
            img->regs[i] = 0xFFFF0000u | v;
        }
        // The 16-bit layout has room for ES, CS, SS and DS only. FS and GS keep what TssImage()
        // gave them.
        for (int i = 0; i < 4; ++i) {
            if (!ReadLinearSystem(b + 34 + 2 * uint32_t(i), 16, context, &v)) return false;
            img->sregs[i] = uint16_t(v);
        }
        if (!ReadLinearSystem(b + 42, 16, context, &v)) return false;
        img->ldt = uint16_t(v);
        img->cr3 = cr3;
    }
    return true;
}

// Runs after TaskSwitch has loaded eflags and CR3 from the new TSS, and relies on both. Failure
// does not roll back: segments loaded so far stay loaded and the pending fault is raised in the
// new task.
bool Cpu::LoadTaskState(const TssImage& img, BusAccessContext* context) {
    // Every cached descriptor is emptied while its new selector is kept, so a fault part way
    // through shows the new task's selectors and no segment still carries the old task's base or
    // limit.
    ldtr = CpuSegment();
    ldtr.selector = img.ldt;
    for (int i = 0; i < 6; ++i) {
        seg[i] = CpuSegment();
        seg[i].selector = img.sregs[i];
    }
    UpdateMode();

    // The LDT comes before the segments because their selectors may refer to it. A null LDT
    // selector is legal and leaves ldtr empty.
    if (img.ldt & 0xFFFC) {
        SegmentDescriptor ld;
        if (!ReadGdtDescriptor(img.ldt, &ld, context, 10)) return false;
        if (!ld.system || ld.type != 2 || !ld.present)
            return SetPendingException(VEC_TS, false, true, img.ldt & 0xFFFCu);
        LoadSegmentFromDescriptor(ldtr, ld, img.ldt);
    }

    // V86 selectors are not descriptor references, so the descriptor checks below are skipped.
    if (eflags & EFLAGS_VM) {
        for (int i = 0; i < 6; ++i) LoadV86Segment(i, img.sregs[i]);
        UpdateMode();
        return true;
    }

    const uint16_t cs_sel = img.sregs[SEG_CS];
    const uint32_t cs_code = cs_sel & 0xFFFCu;
    const uint8_t cs_rpl = cs_sel & 3;
    if (cs_code == 0) return SetPendingException(VEC_TS, false, true, 0);
    SegmentDescriptor cd;
    if (!ReadDescriptor(cs_sel, &cd, context, 10)) return false;
    bool bad = cd.system || !(cd.attributes & SEGA_CODE);
    // A conforming segment accepts an RPL equal to or numerically above its DPL, a non-conforming
    // one only an equal RPL. With RPL 3 and DPL 0, the first passes and the second raises #TS.
    if (!bad) bad = (cd.attributes & SEGA_CONFORMING) ? cs_rpl < cd.dpl : cs_rpl != cd.dpl;
    if (bad) return SetPendingException(VEC_TS, false, true, cs_code);
    if (!cd.present) return SetPendingException(VEC_NP, false, true, cs_code);
    if (!SetDescriptorAccessed(cd, context)) return false;
    LoadSegmentFromDescriptor(seg[SEG_CS], cd, cs_sel);
    // CPL is taken from this cached field. For conforming code with DPL 0 entered at RPL 3,
    // keeping the descriptor's DPL would run the task at CPL 0.
    seg[SEG_CS].dpl = cs_rpl;

    const uint16_t ss_sel = img.sregs[SEG_SS];
    const uint32_t ss_code = ss_sel & 0xFFFCu;
    // Unlike the data segments below, SS may not be null, and its RPL and DPL must both equal the
    // new CPL.
    if (ss_code == 0 || (ss_sel & 3) != cs_rpl) return SetPendingException(VEC_TS, false, true, ss_code);
    SegmentDescriptor sd;
    if (!ReadDescriptor(ss_sel, &sd, context, 10)) return false;
    if (sd.system || (sd.attributes & SEGA_CODE) || !(sd.attributes & SEGA_WRITABLE) || sd.dpl != cs_rpl)
        return SetPendingException(VEC_TS, false, true, ss_code);
    if (!sd.present) return SetPendingException(VEC_SS, false, true, ss_code);
    if (!SetDescriptorAccessed(sd, context)) return false;
    LoadSegmentFromDescriptor(seg[SEG_SS], sd, ss_sel);
    UpdateMode();  // protected mode, CPL from CS

    static const int kData[4] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};
    for (int index : kData) {
        const uint16_t sel = img.sregs[index];
        const uint32_t code = sel & 0xFFFCu;
        if (code == 0) continue;
        SegmentDescriptor d;
        if (!ReadDescriptor(sel, &d, context, 10)) return false;
        const uint8_t rpl = sel & 3;
        // The weaker of RPL and CPL counts: at CPL 0 a selector with RPL 3 needs DPL 3. This needs
        // the cpl set by UpdateMode after CS was loaded.
        const uint8_t need = rpl > cpl ? rpl : cpl;
        bool refuse = d.system || ((d.attributes & SEGA_CODE) && !(d.attributes & SEGA_READABLE));
        if (!refuse && !((d.attributes & SEGA_CODE) && (d.attributes & SEGA_CONFORMING)) && d.dpl < need) refuse = true;
        if (refuse) return SetPendingException(VEC_TS, false, true, code);
        if (!d.present) return SetPendingException(VEC_NP, false, true, code);
        if (!SetDescriptorAccessed(d, context)) return false;
        LoadSegmentFromDescriptor(seg[index], d, sel);
        UpdateSegmentAccess(index);
    }
    return true;
}

// Reads and checks both TSSs, saves the old task, updates links and busy bits, then commits and
// loads the new one. False means an exception is pending, which can also happen after the switch
// has taken effect, as with the debug trap. cycles may be null.
bool Cpu::TaskSwitch(uint16_t selector, const SegmentDescriptor& new_desc, int reason, uint32_t return_eip,
                     BusAccessContext* context, uint64_t* cycles, bool through_gate, bool push_error_code,
                     uint32_t error_code, uint32_t extra_flags) {
    const uint16_t old_tr = tr.selector;
    const uint32_t old_eip = eip;
    const uint16_t old_cs = seg[SEG_CS].selector;
    const bool from_v86 = mode == CPU_MODE_V86;

    SegmentDescriptor nd = new_desc;
    nd.selector = selector;
    TssImage img;
    if (!ReadTss(nd, &img, context)) {
        if (pending.pending && pending.vector == VEC_TS) {
            pending.df_address_given = 1;
            pending.df_address = return_eip;
        }
        return false;
    }
    const bool new32 = img.is32 != 0;

    SegmentDescriptor od;
    if (!ReadGdtDescriptor(old_tr, &od, context, 10)) return false;
    // NT is cleared before saved_flags is formed, so the task that executed IRET is stored with NT
    // clear.
    if (reason == TASK_SWITCH_IRET) eflags &= ~EFLAGS_NT;
    if (!od.system || !IsTss(od.type)) return SetPendingException(VEC_TS, false, true, old_tr & 0xFFFCu);
    const bool old32 = Is32BitTss(od.type);

    if (cycles) {
        if (timing_state.cycle_tables) {
            static const uint8_t kReason[4] = {42, 37, 32, 37};
            uint64_t c = new32 ? ((img.eflags & EFLAGS_VM) ? 140 : 162) : 143;
            c += kReason[reason & 3];
            if (through_gate && (reason == TASK_SWITCH_JMP || reason == TASK_SWITCH_CALL)) c += 1;
            *cycles = c;
        } else {
            uint64_t c = TaskSwitchCycles386(reason, new32, (img.eflags & EFLAGS_VM) != 0, old32, from_v86);
            if (through_gate && (reason == TASK_SWITCH_JMP || reason == TASK_SWITCH_CALL)) c += 9;
            *cycles = c;
        }
    }

    // Save the outgoing task.
    const uint32_t ob = od.base;
    // The low byte of extra_flags lands in bits 16 to 23, so 1 sets RF in the saved image. A
    // 16-bit TSS stores the low word only and loses these bits.
    const uint32_t saved_flags = eflags | ((extra_flags & 0xFF) << 16);
    if (old32) {
        if (!WriteLinearSystem(ob + 32, 32, return_eip, context)) return false;
        if (!WriteLinearSystem(ob + 36, 32, saved_flags, context)) return false;
        for (int i = 0; i < 8; ++i)
            if (!WriteLinearSystem(ob + 40 + 4 * uint32_t(i), 32, regs[i], context)) return false;
        for (int i = 0; i < 6; ++i)
            if (!WriteLinearSystem(ob + 72 + 4 * uint32_t(i), 16, seg[i].selector, context)) return false;
    } else {
        if (!WriteLinearSystem(ob + 14, 16, return_eip, context)) return false;
        if (!WriteLinearSystem(ob + 16, 16, saved_flags, context)) return false;
        for (int i = 0; i < 8; ++i)
            if (!WriteLinearSystem(ob + 18 + 2 * uint32_t(i), 16, regs[i], context)) return false;
        for (int i = 0; i < 4; ++i)
            if (!WriteLinearSystem(ob + 34 + 2 * uint32_t(i), 16, seg[i].selector, context)) return false;
    }
    // The back link at offset 0 names the task to resume when the nested one executes IRET.
    if (reason == TASK_SWITCH_CALL || reason == TASK_SWITCH_INT) {
        if (!WriteLinearSystem(nd.base, 16, old_tr, context)) return false;
    }
    // Sets the busy bit in the descriptor's access byte, for example 0x89 to 0x8B. An IRET target
    // was left busy when it was nested, so it needs no write.
    if (reason != TASK_SWITCH_IRET) {
        if (!WriteLinearSystem(nd.address + 5, 8, nd.access | 2u, context)) return false;
    }
    // JMP and IRET abandon the old task, so its busy bit is cleared. After CALL or an interrupt it
    // stays busy, as it is still part of the nested chain.
    if (reason == TASK_SWITCH_JMP || reason == TASK_SWITCH_IRET) {
        if (!WriteLinearSystem(od.address + 5, 8, od.access & ~2u, context)) return false;
    }

    // Committed: from here on faults belong to the new task.
    LoadSegmentFromDescriptor(tr, nd, selector);
    // nd was read before the busy bit was written, so the bit is added to the cached type here: 9
    // becomes 11. ReadTssStack and CheckIoPermission take the TSS type from bits 12 to 15 of this
    // field.
    tr.attributes = uint16_t((tr.attributes & 0x0FFF) | (uint16_t(nd.type | 2) << 12) | SEGA_ACCESSED);
    OnCodeSegmentChanged();
    // With TS set, the next FPU instruction traps, which lets the operating system swap FPU state
    // only when needed.
    cr0 |= CR0_TS;
    // This must precede LoadTaskState, whose descriptor table reads have to go through the new
    // task's page mapping.
    if (new32 && (cr0 & CR0_PG) && img.cr3 != cr3) {
        cr3 = img.cr3;
        FlushTlb();
    }
    // Clears L0 to L3 and LE, bits 0, 2, 4, 6 and 8, since local breakpoints belong to one task
    // only.
    dr[7] &= ~0x155u;
    UpdateSlowAccess();
    for (int i = 0; i < 8; ++i) regs[i] = img.regs[i];
    eip = img.eip;
    // The mask drops reserved bits and flags this CPU does not support; bit 1 always reads as one.
    eflags = (img.eflags & (0x37FD5u | eflags_extra_bits)) | 2u;
    if (reason == TASK_SWITCH_CALL || reason == TASK_SWITCH_INT) eflags |= EFLAGS_NT;
    rep.pending = 0;
    halted = 0;
    task_switch_by_call = reason == TASK_SWITCH_CALL;

    // Traced before the segments are loaded, so a switch that then faults in the new task is
    // recorded too.
    if (debug_state.cpu_event_trace && debug_state.trace_logger &&
        debug_state.trace_logger->Wants(TraceCategory::CpuInterrupt, 8)) {
        if (TraceRecord* r = TraceCpuEvent(8, uint8_t(11 + reason), old_tr, selector, cr3)) {
            uint8_t* p = r->payload;
            const uint16_t new_cs = img.sregs[SEG_CS];
            const uint16_t gate = through_gate ? 1 : 0;
            const bool v86 = (img.eflags & EFLAGS_VM) != 0;
            __builtin_memcpy(p + 16, &old_eip, 4);
            __builtin_memcpy(p + 20, &img.eip, 4);
            __builtin_memcpy(p + 24, &old_cs, 2);
            __builtin_memcpy(p + 26, &new_cs, 2);
            __builtin_memcpy(p + 28, &gate, 2);
            // High nibble is the new privilege level, low nibble the mode: a protected-mode CS of
            // 0x1B gives 0x31, and V86 gives 0x32.
            p[32] = uint8_t((v86 ? 3 : new_cs & 3) << 4 | (v86 ? 2 : 1));
        }
    }

    const bool loaded = LoadTaskState(img, context);
    UpdateAlignmentCheck();
    UpdateSlowAccess();
    if (loaded) {
        if (eip > seg[SEG_CS].limit) {
            SetPendingException(reason == TASK_SWITCH_CALL ? VEC_TS : VEC_GP, false, true, 0);
        } else {
            // The error code goes on the new task's stack, so SS must already be loaded. Its width
            // follows the new TSS, and a fault in the push suppresses the debug trap below.
            if (push_error_code) Push(error_code, new32 ? 32 : 16, context);
            if (!pending.pending && img.trap) {
                dr[6] |= 0x8000;
                SetPendingException(VEC_DB, true, false, 0);
            }
        }
    }
    // The fault is reported at the new task's first instruction, not at the one that started the
    // switch.
    if (pending.pending) {
        pending.return_address_given = 1;
        pending.address = eip;
        return false;
    }
    return true;
}

// Outputs are written only after both reads succeed. Only levels 0 to 2 have a stack slot.
bool Cpu::ReadTssStack(int privilege, uint32_t* stack_pointer, uint16_t* ss, BusAccessContext* context) {
    const uint8_t type = (tr.attributes >> 12) & 0xF;
    const uint32_t code = tr.selector & 0xFFFCu;
    if (code == 0 || !(tr.attributes & SEGA_PRESENT) || !(tr.attributes & SEGA_SYSTEM) || !IsTss(type) ||
        privilege < 0 || privilege > 2)
        return SetPendingException(VEC_TS, false, true, code);
    const bool is32 = Is32BitTss(type);
    // For privilege 1, a 32-bit TSS has ESP at 12 and SS at 16, so the limit must reach 17; a
    // 16-bit one has SP at 6 and SS at 8, so it must reach 9.
    const uint32_t slot = is32 ? 4 + 8 * uint32_t(privilege) : 2 + 4 * uint32_t(privilege);
    const uint32_t last = slot + (is32 ? 5 : 3);
    if (last > tr.limit) return SetPendingException(VEC_TS, false, true, code);
    uint32_t sp, sel;
    if (!ReadLinearSystem(tr.base + slot, is32 ? 32 : 16, context, &sp)) return false;
    if (!ReadLinearSystem(tr.base + slot + (is32 ? 4 : 2), 16, context, &sel)) return false;
    *stack_pointer = sp;
    *ss = uint16_t(sel);
    return true;
}

// The return value and *permitted are separate: true with *permitted false means access is denied
// and no exception was set here, while false means a TSS read failed.
bool Cpu::CheckIoPermission(uint16_t port, int bits, BusAccessContext* context, bool* permitted) {
    *permitted = true;
    if (mode == CPU_MODE_REAL) return true;
    const uint32_t iopl = (eflags >> 12) & 3;
    // V86 mode never takes this shortcut, so there the bitmap decides whatever the IOPL.
    if (mode == CPU_MODE_PROTECTED && cpl <= iopl) return true;
    *permitted = false;
    const uint8_t type = (tr.attributes >> 12) & 0xF;
    // A 16-bit TSS has no bitmap, and a limit below 103 cuts off the map base word at 102; both
    // deny access.
    if ((tr.selector & 0xFFFC) == 0 || !(tr.attributes & SEGA_PRESENT) || !(tr.attributes & SEGA_SYSTEM) ||
        !Is32BitTss(type) || tr.limit < 103)
        return true;
    uint32_t map_base;
    if (!ReadLinearSystem(tr.base + 102, 16, context, &map_base)) return false;
    const uint32_t count = uint32_t(bits) >> 3;
    // Every byte port touched needs a clear bit. A 16-bit access at 0x3FF tests bit 7 of map byte
    // 0x7F, then bit 0 of byte 0x80. A map byte beyond the TSS limit counts as denied.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = uint32_t(port) + i;
        const uint32_t offset = map_base + p / 8;
        if (offset > tr.limit) return true;
        uint32_t byte;
        if (!ReadLinearSystem(tr.base + offset, 8, context, &byte)) return false;
        if (byte & (1u << (p % 8))) return true;
    }
    *permitted = true;
    return true;
}
