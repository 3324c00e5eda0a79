// A copy of the processor's architectural registers, the unit in which the
// debugger edits them: it changes a copy, checks it, and writes the whole copy
// back in one piece so a refused edit leaves the processor untouched.
#pragma once

#include <cstdint>

#include "cpu/cpu_state.h"

class Cpu;

struct CpuRegisterFile : CpuRegisters {
    uint8_t halted = 0;
    uint8_t string_resume = 0;  // an interrupted repeated string instruction resumes

    static CpuRegisterFile From(const Cpu& c);
    void ApplyTo(Cpu& c) const;
};
