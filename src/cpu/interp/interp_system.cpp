// System-table instructions (group 6, group 7, LAR, LSL, LOADALL) and the
// moves to and from the control, debug and test registers, with CLTS.

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

// Virtual-8086 mode matches neither case, so it is refused whatever the CPL.
inline bool PrivilegedOk(const Cpu& c) {
    return c.mode == CPU_MODE_REAL || (c.mode == CPU_MODE_PROTECTED && c.cpl == 0);
}

// After CR0 gained PE the current privilege is 0 whatever CS's RPL says.
void AfterProtectionEnabled(Cpu& c, uint32_t old_cr0) {
    // The mode has to be recomputed first, because the user flag below is derived from it. If PE
    // was already set, the CPL is left alone.
    c.UpdateMode();
    if (!(old_cr0 & CR0_PE) && (c.cr0 & CR0_PE)) {
        c.cpl = 0;
        const bool user = c.mode == CPU_MODE_V86;
        if ((uint8_t)user != c.user_mode) c.SetUserMode(user);
    }
}

// Privilege test shared by VERR, VERW, LAR and LSL.
bool VisibleAtPrivilege(const Cpu& c, const SegmentDescriptor& d, uint16_t selector) {
    // Conforming code is visible from any privilege level. Other descriptors need a DPL no lower
    // than the larger of CPL and RPL: CPL 0 with RPL 3 needs DPL 3.
    if (!d.system && (d.type & 0x0C) == 0x0C) return true;  // conforming code
    const unsigned rpl = selector & 3;
    const unsigned need = c.cpl > rpl ? c.cpl : rpl;
    return d.dpl >= need;
}

// Tests both pieces of a descriptor-table register image for writing.
bool ProbeTableStore(Cpu& c, unsigned s, uint32_t off, uint32_t off2) {
    // Both pieces are checked before either is written, so a fault on the base can't leave a new
    // limit in memory beside an old base.
    return c.CheckSegmentRange((int)s, off, 2, true, c.bus_context) &&
           c.CheckSegmentRange((int)s, off2, 4, true, c.bus_context);
}

// Handles SLDT, STR, LLDT, LTR, VERR and VERW, chosen by the reg field. Cycles are charged before
// the mode check, so the #UD outside protected mode comes after BeginInstruction.
bool Group6(Cpu& c) {
    static const uint8_t kReg[8] = {2, 23, 20, 23, 10, 15, 0, 0};
    static const uint8_t kMem[8] = {2, 27, 20, 27, 11, 16, 0, 0};
    const unsigned reg = c.instr.reg;
    if (!BeginInstruction(c, c.instr.memory_operand ? kMem[reg] : kReg[reg])) return false;
    if (c.mode != CPU_MODE_PROTECTED || reg >= 6) return RaiseUd(c);
    if (reg <= 1) {
        const uint16_t sel = reg == 0 ? c.ldtr.selector : c.tr.selector;
        if (c.instr.memory_operand) {
            if (!WriteData(c, c.instr.segment, c.instr.effective_address, 2, sel)) return false;
        } else {
            SetReg(c, c.instr.rm, 2, sel);
        }
        Commit(c);
        return true;
    }
    // Only the two loads are privileged; the stores and the verify forms run at any CPL.
    if ((reg == 2 || reg == 3) && c.cpl != 0) return RaiseGp0(c);
    uint32_t v;
    if (!ReadRm(c, 2, v)) return false;
    const uint16_t sel = (uint16_t)v;
    const uint16_t err = sel & 0xFFFC;
    SegmentDescriptor d;
    if (reg == 2) {
        // A null selector is legal for LDTR and simply marks it unusable, whereas LTR answers it
        // with #GP(0).
        if ((sel & 0xFFFC) == 0) {
            c.SetNullSegment(sel, c.ldtr);
            Commit(c);
            return true;
        }
        // Bit 2 selects the LDT, but LDT and TSS descriptors must come from the GDT. The error
        // code is the selector without its RPL bits.
        if (sel & 4) return c.SetPendingException(VEC_GP, false, true, err);
        if (!c.ReadGdtDescriptor(sel, &d, c.bus_context, 13)) return false;
        if (!d.system || d.type != 2) return c.SetPendingException(VEC_GP, false, true, err);
        if (!d.present) return c.SetPendingException(VEC_NP, false, true, err);
        c.ldtr.selector = sel;
        c.ldtr.attributes = d.attributes;
        c.ldtr.base = d.base;
        c.ldtr.limit = d.limit;
        c.ldtr.dpl = d.dpl;
        c.OnCodeSegmentChanged();
        Commit(c);
        return true;
    }
    if (reg == 3) {
        if ((sel & 0xFFFC) == 0) return RaiseGp0(c);
        if (sel & 4) return c.SetPendingException(VEC_GP, false, true, err);
        if (!c.ReadGdtDescriptor(sel, &d, c.bus_context, 13)) return false;
        // Only an available TSS, type 1 or 9, may be loaded. A busy one has type 3 or 11 and is
        // refused.
        if (!d.system || (d.type != 1 && d.type != 9)) return c.SetPendingException(VEC_GP, false, true, err);
        if (!d.present) return c.SetPendingException(VEC_NP, false, true, err);
        const uint8_t busy_type = (d.type | 2) & 0x0F;
        // The busy mark goes into the access byte at offset 5 of the descriptor, turning type 9
        // into 11. It is written before TR changes, so a fault here leaves the old task register
        // whole.
        if (!c.WriteLinearSystem(d.address + 5, 8, (uint32_t)((d.access & 0xF0) | busy_type), c.bus_context))
            return false;
        c.tr.selector = sel;
        c.tr.base = d.base;
        c.tr.limit = d.limit;
        c.tr.dpl = d.dpl;
        // The cached attributes must show the busy type as well, because d was read before the
        // descriptor in memory was marked.
        c.tr.attributes = (uint16_t)((d.attributes & 0x0DFF) | 0x0200 | (busy_type << 12));
        c.OnCodeSegmentChanged();
        Commit(c);
        return true;
    }
    // VERR, VERW
    bool found = false;
    // A selector that can't be looked up isn't a fault for VERR and VERW: found stays false and ZF
    // is cleared. A false return is a real exception during the read.
    if (!c.TryReadDescriptor(sel, &d, c.bus_context, &found)) return false;
    bool ok = found && !d.system && VisibleAtPrivilege(c, d, sel);
    if (ok) {
        const bool code = (d.type & 8) != 0;
        // VERR accepts any data segment and code with the readable bit; VERW accepts only data
        // with the writable bit, so code never passes it.
        ok = reg == 4 ? (!code || (d.type & 2)) : (!code && (d.type & 2));
    }
    c.eflags = ok ? (c.eflags | kFlagZf) : (c.eflags & ~kFlagZf);
    Commit(c);
    return true;
}

// Drops one page from both the four-way test model and the direct-mapped table used for
// translation. Linear 0x00403123 gives page 0x00403000, set 3 in the model and slot 3 in the
// table. The two are searched separately because either may hold the page without the other.
bool Invlpg(Cpu& c) {
    if (!c.instr.memory_operand) return RaiseUd(c);
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    c.step_cycles = 12 + c.index_penalty;
    const uint32_t linear = c.seg[c.instr.segment].base + c.instr.effective_address;
    const uint32_t page = linear & 0xFFFFF000u;
    TraceSystemEvent(c, 7, 4, linear, linear, c.cr3);
    bool matched = false;
    for (int way = 0; way < 4 && !matched; ++way) {
        TlbTestEntry& e = c.tlb.model.entries[(linear >> 12) & 7][way];
        if ((e.flags & 1) && e.linear == page) {
            e = TlbTestEntry();
            matched = true;
        }
    }
    // A page absent from the model costs one cycle less, 11 instead of 12 before the index
    // penalty.
    if (!matched) c.step_cycles -= 1;
    TlbEntry& t = c.tlb.entries[(linear >> 12) & 0x1FF];
    if ((t.flags & TLB_VALID) && t.tag == page) t = TlbEntry();
    // Forgets the bytes already fetched, so that later code is fetched through the new translation
    // state.
    c.fetch.length = 0;
    Commit(c);
    return true;
}

bool Group7(Cpu& c) {
    static const uint8_t kReg[8] = {9, 9, 11, 11, 2, 0, 10, 12};
    static const uint8_t kMem[8] = {9, 9, 11, 11, 2, 0, 13, 12};
    const unsigned reg = c.instr.reg;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? kMem[reg] : kReg[reg])) return false;
    const unsigned s = c.instr.segment;
    const uint32_t off = c.instr.effective_address;
    // With 16-bit addressing the second piece wraps inside the segment: a limit at 0xFFFE puts the
    // base at offset 0.
    const uint32_t off2 = c.instr.address_size == 2 ? ((off + 2) & 0xFFFF) : off + 2;
    switch (reg) {
        case 0:
        case 1: {
            if (!mem) return RaiseUd(c);
            const uint16_t table_limit = reg == 0 ? c.gdtr_limit : c.idtr_limit;
            const uint32_t table_base = reg == 0 ? c.gdtr_base : c.idtr_base;
            if (!ProbeTableStore(c, s, off, off2)) return false;
            if (!WriteData(c, s, off, 2, table_limit)) return false;
            if (!WriteData(c, s, off2, 4, table_base)) return false;
            break;
        }
        case 2:
        case 3: {
            if (!mem) return RaiseUd(c);
            if (!PrivilegedOk(c)) return RaiseGp0(c);
            // Both parts are read into locals first, so a fault on the second read leaves the
            // table register unchanged.
            uint32_t limit, base;
            if (!ReadData(c, s, off, 2, limit)) return false;
            if (!ReadData(c, s, off2, 4, base)) return false;
            // A 16-bit operand size loads only 24 bits of base: 0xFF123456 becomes 0x00123456.
            if (c.instr.operand_size == 2) base &= 0x00FFFFFF;
            uint32_t& table_base = reg == 2 ? c.gdtr_base : c.idtr_base;
            uint16_t& table_limit = reg == 2 ? c.gdtr_limit : c.idtr_limit;
            // The event must be recorded before the two assignments below, since it takes the old
            // base and limit from the registers themselves.
            SetTraceValue4(TraceSystemEvent(c, 9, reg == 2 ? 5 : 6, table_base, base, limit & 0xFFFF), table_limit);
            table_limit = (uint16_t)limit;
            table_base = base;
            break;
        }
        case 4:
            if (mem) {
                if (!WriteData(c, s, off, 2, c.cr0 & 0xFFFF)) return false;
            } else {
                SetReg(c, c.instr.rm, c.instr.operand_size, c.cr0);
            }
            break;
        case 6: {
            if (!PrivilegedOk(c)) return RaiseGp0(c);
            uint32_t v;
            if (!ReadRm(c, 2, v)) return false;
            const uint32_t old = c.cr0;
            // LMSW replaces bits 1 to 3 but can only set bit 0, because the mask keeps the old PE.
            // With CR0 0x11 and an operand of 0, the result is still 0x11.
            c.cr0 = (old & 0xFFFFFFF1u) | (v & 0x0F);
            AfterProtectionEnabled(c, old);
            if (c.cr0 != old) TraceSystemEvent(c, 6, 1, old, c.cr0, 0);
            break;
        }
        case 7:
            if (!c.is486) return RaiseUd(c);
            // Invlpg commits by itself and sets its own cycle count, so control must not fall
            // through to the Commit below.
            return Invlpg(c);
        default: return RaiseUd(c);
    }
    Commit(c);
    return true;
}

}  // namespace

bool OpGroup6(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    return Group6(c);
}

bool OpGroup7(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    return Group7(c);
}

// Loads the access rights or the limit of a selector and reports success in ZF. A failed check
// isn't a fault: ZF is cleared and the destination register keeps its value.
bool OpLarLsl(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const bool lsl = c.instr.opcode2 == 0x03;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, lsl ? (mem ? 21 : 20) : (mem ? 16 : 15))) return false;
    if (c.mode != CPU_MODE_PROTECTED) return RaiseUd(c);
    uint32_t v;
    if (!ReadRm(c, 2, v)) return false;
    const uint16_t sel = (uint16_t)v;
    SegmentDescriptor d;
    bool found = false;
    if (!c.TryReadDescriptor(sel, &d, c.bus_context, &found)) return false;
    bool ok = found && VisibleAtPrivilege(c, d, sel);
    if (ok && d.system) {
        const unsigned t = d.type;
        // LSL takes only the system types that have a limit, the TSS and LDT types. LAR also takes
        // call gates (4 and 12) and the task gate (5).
        ok = lsl ? (t == 1 || t == 2 || t == 3 || t == 9 || t == 11)
                 : (t == 1 || t == 2 || t == 3 || t == 4 || t == 5 || t == 9 || t == 11 || t == 12);
    }
    if (ok) {
        const uint32_t value = lsl ? d.limit : (d.high & 0x00FFFF00u);
        SetReg(c, c.instr.reg, c.instr.operand_size, value);
        // A limit counted in 4 KB pages has the granularity bit set and costs 5 more cycles.
        if (lsl && (d.high & 0x00800000u)) c.step_cycles += 5;
        c.eflags |= kFlagZf;
    } else {
        c.eflags &= ~kFlagZf;
    }
    Commit(c);
    return true;
}

// Replaces nearly the whole processor state from a table at ES:EDI. Every read comes before the
// first register is changed, so a fault part way through leaves the state as it was.
bool OpLoadall(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 250)) return false;
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    const uint32_t base = c.regs[7];
    uint32_t table[0xCC / 4];
    uint32_t unused;
    // These ten dwords are read and thrown away, but the reads still reach memory and can still
    // fault.
    for (uint32_t off = 0x100; off < 0x128; off += 4)
        if (!ReadData(c, SEG_ES, base + off, 4, unused)) return false;
    for (uint32_t i = 0; i < 13; ++i)
        if (!ReadData(c, SEG_ES, base + i * 4, 4, table[i])) return false;
    // The selector slots are 4 bytes apart, yet only the low word of each is read.
    for (uint32_t i = 13; i < 21; ++i)
        if (!ReadData(c, SEG_ES, base + i * 4, 2, table[i])) return false;
    for (uint32_t i = 21; i < 51; ++i)
        if (!ReadData(c, SEG_ES, base + i * 4, 4, table[i])) return false;
    // Must be sampled before WriteCr0 below, which may turn paging off.
    const bool paging_before = (c.cr0 & CR0_PG) != 0;
    // Keeps only defined flags and forces bit 1, which always reads as one; VM is bit 17 and can
    // be loaded here.
    c.eflags = (table[1] & 0x37FD5u) | 2;
    c.eip = table[2];
    for (unsigned i = 0; i < 8; ++i) c.regs[7 - i] = table[3 + i];  // EDI ESI EBP ESP EBX EDX ECX EAX
    c.dr[6] = table[11];
    c.dr[7] = table[12];
    // TR, LDTR, GS, FS, DS, SS, CS, ES: selector dword at 0x34 + 4k, cache at 0x54 + 12k.
    CpuSegment* targets[8] = {&c.tr,          &c.ldtr,        &c.seg[SEG_GS], &c.seg[SEG_FS],
                              &c.seg[SEG_DS], &c.seg[SEG_SS], &c.seg[SEG_CS], &c.seg[SEG_ES]};
    for (unsigned k = 0; k < 8; ++k) {
        const uint16_t sel = (uint16_t)table[13 + k];
        // The TR cache starts at index 21, then six dwords hold the IDTR and GDTR images, so later
        // entries skip them: LDTR (k = 1) starts at 21 + 3 + 6 = 30 and ES (k = 7) at 48, ending
        // at the last index, 50.
        const uint32_t* cache = &table[21 + 3 * k + (k >= 1 ? 6 : 0)];
        SegmentDescriptor d;
        // Only the access bits are decoded. Base and limit come straight from the table, so they
        // may differ from what the descriptor tables hold.
        Cpu::DecodeDescriptor(sel, 0, 0, cache[0] & 0x00C0FF00u, &d);
        CpuSegment& s = *targets[k];
        s.selector = sel;
        s.attributes = d.attributes;
        s.dpl = d.dpl;
        s.base = cache[1];
        s.limit = cache[2];
    }
    c.idtr_base = table[25];
    c.idtr_limit = (uint16_t)table[26];
    c.gdtr_base = table[28];
    c.gdtr_limit = (uint16_t)table[29];
    c.WriteCr0(table[0]);
    c.UpdateMode();
    if (c.mode == CPU_MODE_PROTECTED) {
        // The privilege level follows the loaded SS cache, not the RPL of CS, and the user flag
        // has to agree with it.
        c.cpl = c.seg[SEG_SS].dpl;
        const bool user = c.cpl == 3;
        if ((uint8_t)user != c.user_mode) c.SetUserMode(user);
    }
    if (paging_before) c.FlushTlb();
    c.UpdateSlowPathFlag();
    c.UpdateSlowAccess();
    c.OnCodeSegmentChanged();
    return true;
}

bool OpClts(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 5)) return false;
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    c.cr0 &= ~CR0_TS;
    Commit(c);
    return true;
}

namespace {

// Marks a way as just used in the set's three LRU bits, touching only those that lie on its path.
// From 4, way 0 gives (4 & 4) | 3 = 7 and way 3 gives (4 & 2) | 0 = 0.
void LruUpdate(Cpu& c, unsigned set, unsigned way) {
    static const uint8_t kOr[4] = {3, 1, 4, 0};
    static const uint8_t kAnd[4] = {4, 4, 2, 2};
    c.tlb.model.lru[set] = (uint8_t)((c.tlb.model.lru[set] & kAnd[way]) | kOr[way]);
}

// Carries out the command in TR6: bit 0 clear writes an entry from TR6 and TR7, bit 0 set looks
// one up and returns the result in the same registers.
void TlbTestCommand(Cpu& c) {
    const uint32_t tr6 = c.tr6;
    const unsigned set = (tr6 >> 12) & 7;
    const uint32_t tag = tr6 & 0xFFFFF000u;
    const unsigned v = (tr6 >> 11) & 1;
    const bool i486 = c.is486 != 0;
    if (!(tr6 & 1)) {
        unsigned way = (c.tr7 >> 2) & 3;
        // On a 486 the way in TR7 counts only when bit 4 is set; otherwise the replacement logic
        // picks it.
        if (i486 && !(c.tr7 & 0x10)) way = (unsigned)c.SelectTlbWay((int)set);
        uint8_t flags = (uint8_t)(v | ((tr6 >> 8) & 1) << 1 | ((tr6 >> 6) & 1) << 2 | ((tr6 >> 10) & 1) << 3);
        if (i486) flags |= (uint8_t)(((c.tr7 >> 10) & 3) << 4);
        c.WriteTlbTestEntry((int)set, (int)way, tag, c.tr7 & 0xFFFFF000u, flags);
        if (i486) LruUpdate(c, set, way);
        return;
    }
    // Taken before LruUpdate runs, so TR7 reports the LRU bits as they stood before this lookup.
    const uint8_t lru = c.tlb.model.lru[set] & 7;
    for (unsigned way = 0; way < 4; ++way) {
        const TlbTestEntry& e = c.tlb.model.entries[set][way];
        if ((e.flags & 1) != v || e.linear != tag) continue;
        bool match = true;
        const unsigned pairs[3][2] = {{10, 3}, {8, 1}, {6, 2}};  // TR6 bit of D, U, W and its flag bit
        for (const auto& p : pairs) {
            const unsigned plain = (tr6 >> p[0]) & 1;
            const unsigned complement = (tr6 >> (p[0] - 1)) & 1;
            // An attribute is compared only if its bit and complement differ; an equal pair puts
            // no condition on it.
            if (plain != complement && ((e.flags >> p[1]) & 1) != plain) match = false;
        }
        if (!match) continue;
        // Bits 5 to 10 are rebuilt from the entry found, each attribute as a bit and its
        // complement: a dirty entry sets 0x400, a clean one 0x200.
        uint32_t t6 = tr6 & ~0x7E0u;
        t6 |= (e.flags & 8) ? 0x400 : 0x200;
        t6 |= (e.flags & 2) ? 0x100 : 0x80;
        t6 |= (e.flags & 4) ? 0x40 : 0x20;
        c.tr6 = t6;
        uint32_t t7 = e.physical | (way << 2) | 0x10;
        if (i486) t7 |= (uint32_t)((e.flags >> 4) & 3) << 10 | (uint32_t)lru << 7;
        c.tr7 = t7;
        if (i486) LruUpdate(c, set, way);
        return;
    }
    // A miss is reported by clearing bit 4 of TR7.
    c.tr7 &= ~0x10u;
    if (i486) c.tr7 = (c.tr7 & ~0x380u) | ((uint32_t)lru << 7);
}

}  // namespace

bool OpMovCrDrTr(Cpu& c) {
    // The ModRM byte always names two registers; mod is ignored.
    uint8_t m;
    if (c.instr.lock) return DecodeOperands(c, false, 0);
    if (!FetchNext(c, m)) return false;
    c.instr.modrm = m;
    c.instr.reg = (m >> 3) & 7;
    c.instr.rm = m & 7;
    c.instr.memory_operand = 0;
    const uint8_t op2 = c.instr.opcode2;
    const unsigned reg = c.instr.reg;
    const unsigned rm = c.instr.rm;
    const bool write = (op2 & 2) != 0;
    unsigned cycles;
    if (op2 == 0x20)
        cycles = 6;
    else if (op2 == 0x22)
        cycles = reg == 0 ? 10 : reg == 2 ? 4 : 5;
    else if (op2 == 0x21)
        cycles = reg <= 3 ? 22 : 14;
    else if (op2 == 0x23)
        cycles = reg <= 3 ? 22 : 16;
    else
        cycles = 12;
    if (!BeginInstruction(c, cycles)) return false;
    const bool debug = op2 == 0x21 || op2 == 0x23;
    // With DR7 bit 13 set, any debug register access traps before it happens, and DR6 bit 13
    // records why. This comes ahead of the privilege check.
    if (debug && (c.dr[7] & 0x2000)) {
        c.dr[6] |= 0x2000;
        return c.SetPendingException(VEC_DB, false, false, 0);
    }
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    const uint32_t v = c.regs[rm];
    if (op2 == 0x20 || op2 == 0x22) {
        if (reg == 1 || reg > 4 || (reg == 4 && !c.model_has_pentium)) return RaiseUd(c);
        uint32_t* target = reg == 0 ? &c.cr0 : reg == 2 ? &c.cr2 : reg == 3 ? &c.cr3 : &c.cr4;
        if (!write) {
            c.regs[rm] = *target;
        } else if (reg == 0) {
            // Paging without protection is refused, and so is NW without CD on a 486. Both tests
            // come before WriteCr0, so a refused value changes nothing.
            if ((v & CR0_PG) && !(v & CR0_PE)) return RaiseGp0(c);
            if (c.is486 && (v & CR0_NW) && !(v & CR0_CD)) return RaiseGp0(c);
            const uint32_t old = c.cr0;
            c.WriteCr0(v);
            AfterProtectionEnabled(c, old);
            if (c.cr0 != old) {
                const bool paging_only = !((old ^ c.cr0) & CR0_PE) && ((old ^ c.cr0) & CR0_PG);
                TraceSystemEvent(c, paging_only ? 7 : 6, 0, old, c.cr0, c.cr3);
            }
        } else if (reg == 2) {
            c.cr2 = v;
        } else if (reg == 3) {
            TraceSystemEvent(c, 7, 2, c.cr3, v, c.cr0);
            c.cr3 = v;
            // The flush happens on every CR3 write, even with an unchanged value, since reloading
            // CR3 is how guests discard stale translations.
            c.FlushTlb();
        } else {
            // Bits 0 to 4 and bit 6 are accepted; a value such as 0x20 raises #GP(0) and leaves
            // CR4 unchanged.
            if (v & ~0x5Fu) return RaiseGp0(c);
            TraceSystemEvent(c, 7, 3, c.cr4, v, 0);
            c.cr4 = v;
        }
    } else if (debug) {
        // DR4 and DR5 are aliases of DR6 and DR7.
        const unsigned index = reg <= 3 ? reg : (reg == 4 || reg == 6) ? 6 : 7;
        if (!write) {
            c.regs[rm] = c.dr[index];
        } else {
            c.dr[index] = v;
            // New breakpoints may need the slower checked paths, so both cached decisions are
            // recomputed after the register changes.
            c.UpdateSlowPathFlag();
            c.UpdateSlowAccess();
        }
    } else {
        // Test registers don't exist on the Pentium model; TR3 to TR5 need a 486, and TR6 and TR7
        // are there on the earlier models too.
        if (c.model_has_pentium || reg < 3 || (reg <= 5 && !c.is486)) return RaiseUd(c);
        uint32_t* target = reg == 6 ? &c.tr6 : reg == 7 ? &c.tr7 : &c.tr3_5[reg - 3];
        if (!write) {
            c.regs[rm] = *target;
        } else {
            *target = v;
            // Writing TR6 runs the command at once, so a guest has to load TR7 first when it
            // writes an entry.
            if (reg == 6) TlbTestCommand(c);
        }
    }
    Commit(c);
    return true;
}
