// A copy of the processor's architectural registers, the unit in which the
// debugger edits them: it changes a copy, checks it, and writes the whole copy
// back in one piece so a refused edit leaves the processor untouched.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

struct CpuRegisterFile {
    uint32_t regs[8] = {};  // EAX ECX EDX EBX ESP EBP ESI EDI
    uint32_t eip = 0;
    uint32_t eflags = 2;
    CpuSegment seg[6];  // ES CS SS DS FS GS
    uint32_t gdtr_base = 0;
    uint16_t gdtr_limit = 0;
    uint32_t idtr_base = 0;
    uint16_t idtr_limit = 0;
    CpuSegment ldtr;
    CpuSegment tr;
    uint32_t cr0 = 0, cr2 = 0, cr3 = 0, cr4 = 0;
    uint32_t dr[8] = {};
    uint32_t tr6 = 0, tr7 = 0;
    uint32_t mode = CPU_MODE_REAL;
    uint8_t halted = 0;
    uint8_t string_resume = 0;  // an interrupted repeated string instruction resumes

    static CpuRegisterFile From(const Cpu& c) {
        CpuRegisterFile r;
        for (int i = 0; i < 8; ++i) r.regs[i] = c.regs[i];
        r.eip = c.eip;
        r.eflags = c.eflags;
        for (int i = 0; i < 6; ++i) r.seg[i] = c.seg[i];
        r.gdtr_base = c.gdtr_base;
        r.gdtr_limit = c.gdtr_limit;
        r.idtr_base = c.idtr_base;
        r.idtr_limit = c.idtr_limit;
        r.ldtr = c.ldtr;
        r.tr = c.tr;
        r.cr0 = c.cr0;
        r.cr2 = c.cr2;
        r.cr3 = c.cr3;
        r.cr4 = c.cr4;
        for (int i = 0; i < 8; ++i) r.dr[i] = c.dr[i];
        r.tr6 = c.tr6;
        r.tr7 = c.tr7;
        r.mode = c.mode;
        r.halted = c.halted;
        r.string_resume = c.rep.pending;
        return r;
    }

    void ApplyTo(Cpu& c) const {
        for (int i = 0; i < 8; ++i) c.regs[i] = regs[i];
        c.eip = eip;
        c.eflags = eflags;
        for (int i = 0; i < 6; ++i) c.seg[i] = seg[i];
        c.gdtr_base = gdtr_base;
        c.gdtr_limit = gdtr_limit;
        c.idtr_base = idtr_base;
        c.idtr_limit = idtr_limit;
        c.ldtr = ldtr;
        c.tr = tr;
        c.cr0 = cr0;
        c.cr2 = cr2;
        c.cr3 = cr3;
        c.cr4 = cr4;
        for (int i = 0; i < 8; ++i) c.dr[i] = dr[i];
        c.tr6 = tr6;
        c.tr7 = tr7;
        c.mode = mode;
        c.halted = halted;
        c.rep.pending = string_resume;
    }
};
