// The x87 escape opcodes D8-DF and WAIT. The interpreter doesn't compute
// floating point itself: it checks whether the instruction may run, moves its
// memory operand between guest memory and a buffer, and hands it to the Fpu.

#include <cstring>
#include <type_traits>

#include "cpu/x87/fpu.h"
#include "cpu/interp/interp.h"

using namespace interp;

static_assert(std::is_trivially_copyable_v<Fpu>, "the unit's state is copied aside as plain bytes");

namespace {

// FNSTENV, FNSTCW, FNSAVE and FNSTSW to memory, FNENI..FNSETPM and FNSTSW AX
// don't wait for a pending error.
bool IsNonWaiting(const DecodedInstruction& in) {
    if (in.memory_operand) {
        return (in.opcode == 0xD9 || in.opcode == 0xDD) && (in.reg == 6 || in.reg == 7);
    }
    return (in.opcode == 0xDB && in.modrm >= 0xE0 && in.modrm <= 0xE4) || (in.opcode == 0xDF && in.modrm == 0xE0);
}

// FLDENV, FLDCW, FNSTENV, FNSTCW, FRSTOR, FNSAVE, FNSTSW and the DB E0-E4 /
// DF E0 controls leave the instruction and data pointers alone.
bool IsControlInstruction(const DecodedInstruction& in) {
    if (in.memory_operand) {
        return (in.opcode == 0xD9 && in.reg >= 4) || (in.opcode == 0xDD && (in.reg == 4 || in.reg == 6 || in.reg == 7));
    }
    return (in.opcode == 0xDB && in.modrm >= 0xE0 && in.modrm <= 0xE4) || (in.opcode == 0xDF && in.modrm == 0xE0);
}

// A pending unmasked error becomes #MF when the machine has no IRQ 13 path or
// a 486-class processor runs with CR0.NE.
bool ErrorRaisesMf(const Cpu& c) {
    if (!c.fpu || !(c.fpu->status_word & kFpuSwErrorSummary)) {
        return false;
    }
    return c.fpu_error_callback == nullptr || (c.is486 && (c.cr0 & CR0_NE));
}

bool ProbeFpuOperand486(Cpu& c, uint32_t size, bool is_write) {
    const DecodedInstruction& in = c.instr;
    const int s = in.segment;
    uint32_t linear = 0;
    // Real and virtual-8086 mode check presence and limits only, not rights.
    const bool skip_rights = c.mode != CPU_MODE_PROTECTED;
    if (!c.SegmentToLinear(s, in.effective_address, size, is_write, s == SEG_SS, skip_rights, &linear)) {
        // FLDENV that starts inside the segment but runs past its end has
        // already loaded the control word when the fault arrives.
        if (in.opcode == 0xD9 && in.reg == 4 && c.fpu && c.seg[s].ContainsOffset(in.effective_address)) {
            c.fpu->control_word = 0x007F;
        }
        return false;
    }
    if (c.ac_active) {
        uint32_t a = size < 14 ? (size < 8 ? size : 8) : (in.operand_size == 4 ? 4 : 2);
        if (a > 1 && (linear % a) != 0) {
            return c.SetPendingException(VEC_AC, false, true, 0);
        }
    }
    return c.ProbeLinearRange(linear, size, is_write, c.bus_context);
}

bool ProbeFpuOperand386(Cpu& c, uint32_t size, bool is_write) {
    const DecodedInstruction& in = c.instr;
    const int s = in.segment;
    const uint32_t mask = in.address_size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t last = (in.effective_address + size - 1) & mask;
    if (!c.CheckSegmentRange(s, in.effective_address, 1, is_write, c.bus_context)) return false;
    if (!c.CheckSegmentRange(s, last, 1, is_write, c.bus_context)) return false;
    if (last >= in.effective_address) return true;
    // The operand wraps around the end of the offset space: the 387 reports
    // a coprocessor segment overrun instead of the fault of either piece.
    const uint32_t saved_cr2 = c.cr2;
    bool ok = c.CheckSegmentRange(s, in.effective_address, mask - in.effective_address + 1, is_write, c.bus_context);
    if (ok && last != 0) ok = c.CheckSegmentRange(s, 0, last, is_write, c.bus_context);
    if (ok) return true;
    c.cr2 = saved_cr2;
    c.pending = PendingException();
    c.SetPendingException(VEC_CSO, false, false, 0);
    c.pending.kind = EXC_ABORT;
    return false;
}

bool ProbeFpuOperand(Cpu& c, uint32_t size, bool is_write) {
    return c.is486 ? ProbeFpuOperand486(c, size, is_write) : ProbeFpuOperand386(c, size, is_write);
}

// Moves the operand in ascending pieces of at most 4 bytes.
bool TransferFpuOperand(Cpu& c, uint8_t* buffer, uint32_t size, bool is_write) {
    const DecodedInstruction& in = c.instr;
    const unsigned s = in.segment;
    const uint32_t mask = (c.is486 || in.address_size == 4) ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t offset = in.effective_address & mask;
    uint32_t done = 0;
    while (done < size) {
        uint32_t left = size - done;
        uint32_t piece = left >= 4 ? 4 : left >= 2 ? 2 : 1;
        while (piece > 1 && static_cast<uint64_t>(offset) + piece - 1 > mask) piece >>= 1;
        if (c.ac_active) {
            while (piece > 1 && ((c.seg[s].base + offset) % piece) != 0) piece >>= 1;
        }
        if (is_write) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < piece; ++k) v |= static_cast<uint32_t>(buffer[done + k]) << (8 * k);
            if (!WriteData(c, s, offset, piece, v)) return false;
        } else {
            uint32_t v = 0;
            if (!ReadData(c, s, offset, piece, v)) return false;
            for (uint32_t k = 0; k < piece; ++k) buffer[done + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        done += piece;
        offset = (offset + piece) & mask;
    }
    return true;
}

// The machine without a coprocessor: the instruction is still decoded and its
// operand still faults, but nothing is computed.
bool ExecuteWithoutFpu(Cpu& c) {
    const DecodedInstruction& in = c.instr;
    if (!in.memory_operand) {
        if (in.opcode == 0xDF && in.modrm == 0xE0) {
            SetReg(c, 0, 2, 0xFFFF);
        }
        Commit(c);
        return true;
    }
    if ((in.opcode == 0xD9 || in.opcode == 0xDD) && in.reg == 7) {
        if (!WriteData(c, in.segment, in.effective_address, 2, 0xFFFF)) return false;
        Commit(c);
        return true;
    }
    bool is_write = false;
    int size = Fpu::MemoryOperandSize(in.opcode, in.modrm, in.operand_size == 4, is_write);
    if (size != 0 &&
        !c.ProbeMemoryBlock(in.segment, in.effective_address, static_cast<uint32_t>(size), is_write, c.bus_context)) {
        return false;
    }
    Commit(c);
    return true;
}

bool ExecuteFpuInstruction(Cpu& c) {
    Fpu& fpu = *c.fpu;
    const DecodedInstruction& in = c.instr;
    if (!IsNonWaiting(in) && ErrorRaisesMf(c)) {
        return c.SetPendingException(VEC_MF, false, false, 0);
    }
    const FpuInstruction request{in.opcode, in.modrm, static_cast<uint8_t>(in.memory_operand ? 1 : 0),
                                 static_cast<uint8_t>(in.operand_size == 4 ? 1 : 0),
                                 static_cast<uint8_t>(c.mode == CPU_MODE_PROTECTED ? 1 : 0)};
    uint8_t buffer[kFpuOperandBufferSize];
    uint32_t size = 0;
    bool is_write = false;
    if (in.memory_operand) {
        size = static_cast<uint32_t>(Fpu::MemoryOperandSize(in.opcode, in.modrm, in.operand_size == 4, is_write));
        if (size != 0) {
            if (!ProbeFpuOperand(c, size, is_write)) return false;
            if (!is_write && !TransferFpuOperand(c, buffer, size, false)) return false;
        }
    }
    c.step_cycles = static_cast<uint64_t>(fpu.Cycles(request, buffer)) + (c.is486 ? 0 : c.index_penalty);

    // A store whose write-back faults must leave the unit as it was, so that
    // the restarted instruction doesn't pop or record twice.
    alignas(Fpu) unsigned char saved[sizeof(Fpu)];
    const bool stores = is_write && size != 0;
    if (stores) std::memcpy(saved, static_cast<const void*>(&fpu), sizeof(Fpu));

    if (!IsControlInstruction(in)) {
        fpu.last_opcode = static_cast<uint16_t>(((in.opcode & 7) << 8) | in.modrm);
        fpu.instruction_pointer = in.address;
        fpu.instruction_selector = c.seg[SEG_CS].selector;
        if (in.memory_operand) {
            fpu.data_pointer = in.effective_address;
            fpu.data_selector = c.seg[in.segment].selector;
        }
    }
    const bool error_before = (fpu.status_word & kFpuSwErrorSummary) != 0;
    const bool write_back = fpu.Execute(request, buffer);
    if (write_back && stores && !TransferFpuOperand(c, buffer, size, true)) {
        std::memcpy(static_cast<void*>(&fpu), saved, sizeof(Fpu));
        return false;
    }
    if (!error_before && (fpu.status_word & kFpuSwErrorSummary) && c.fpu_error_callback) {
        c.fpu_error_callback(c.fpu_error_context);
        c.step_stop = 1;
    }
    if (!in.memory_operand && in.opcode == 0xDF && in.modrm == 0xE0) {
        SetReg(c, 0, 2, fpu.status_word);
    }
    Commit(c);
    return true;
}

}  // namespace

bool OpEscapeFpu(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    return RunDecodedFpuEscape(c);
}

bool interp::RunDecodedFpuEscape(Cpu& c) {
    const DecodedInstruction& in = c.instr;
    uint64_t base = in.memory_operand ? 6 : 2;
    if (!c.fpu) base += 20;
    if (!BeginInstruction(c, base)) return false;
    if (c.cr0 & (CR0_EM | CR0_TS)) {
        return c.SetPendingException(VEC_NM, false, false, 0);
    }
    if (c.is486 && !Fpu::IsValidOpcode(in.opcode, in.modrm)) {
        return RaiseUd(c);
    }
    return c.fpu ? ExecuteFpuInstruction(c) : ExecuteWithoutFpu(c);
}

bool OpWait(Cpu& c) {
    if (!DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 6)) return false;
    if ((c.cr0 & CR0_MP) && (c.cr0 & CR0_TS)) {
        return c.SetPendingException(VEC_NM, false, false, 0);
    }
    if (ErrorRaisesMf(c)) {
        return c.SetPendingException(VEC_MF, false, false, 0);
    }
    Commit(c);
    return true;
}
