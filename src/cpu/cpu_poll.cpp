// Port-poll loop skipping: a loop that reads a port, tests the value and
// jumps back, with nothing else changing, cannot see a new value before the
// port's device changes it. Once such a loop is recognised (same IN, same
// registers, same code, on the third pass) and a symbolic run of one
// iteration proves it only tests and jumps back, whole iterations are
// charged at once instead of executed. No architectural state changes.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/instruction_decoder.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"

namespace {

// These are the five flags Condition can test. The auxiliary carry is left out because no
// simulated instruction reads it and the simulated flags are thrown away at the end.
constexpr uint32_t kFlagMask = EFLAGS_CF | EFLAGS_PF | EFLAGS_ZF | EFLAGS_SF | EFLAGS_OF;

// Folds the low byte onto bit 0 by XOR, so that bit ends up 1 for an odd number of ones. For 0x03
// the folds give 3, 3 and 2; bit 0 is clear, so PF is returned for the even count.
uint32_t Parity(uint32_t v) {
    v &= 0xFF;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 1) ? 0 : EFLAGS_PF;
}

// Register access on the simulated copy; 8-bit numbers 4-7 are AH, CH, DH, BH.
uint32_t GetReg(const uint32_t* r, int n, int bits) {
    if (bits == 8) return n < 4 ? (r[n] & 0xFF) : ((r[n - 4] >> 8) & 0xFF);
    return bits == 16 ? (r[n] & 0xFFFF) : r[n];
}

// Narrow writes merge into the old register and keep the other bits, as the processor does.
// Writing 0x12 to 8-bit register 4 changes bits 8-15 of r[0] alone.
void SetReg(uint32_t* r, int n, int bits, uint32_t v) {
    if (bits == 8) {
        if (n < 4)
            r[n] = (r[n] & ~0xFFu) | (v & 0xFF);
        else
            r[n - 4] = (r[n - 4] & ~0xFF00u) | ((v & 0xFF) << 8);
    } else if (bits == 16) {
        r[n] = (r[n] & 0xFFFF0000u) | (v & 0xFFFF);
    } else {
        r[n] = v;
    }
}

// OR, AND, XOR, TEST, CMP on the simulated flags; returns the result.
uint32_t Logic(int op, uint32_t a, uint32_t b, int bits, uint32_t& flags) {
    // The 32-bit case is separate because shifting a 32-bit one left by 32 is undefined.
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    a &= mask;
    b &= mask;
    uint32_t r;
    // Clearing all five flags first leaves CF and OF at zero for OR, AND and XOR, as x86 defines;
    // CMP alone sets them again below.
    flags &= ~kFlagMask;
    switch (op) {
        case 1: r = a | b; break;
        case 4: r = a & b; break;
        case 6: r = a ^ b; break;
        default:  // CMP
            r = (a - b) & mask;
            if (a < b) flags |= EFLAGS_CF;
            // A subtraction overflows when the operands differ in sign and the result's sign
            // differs from a. For 8-bit 0x80 - 0x01 = 0x7F, a ^ b is 0x81 and a ^ r is 0xFF, so
            // bit 7 survives the AND and OF is set.
            if (((a ^ b) & (a ^ r)) >> (bits - 1) & 1) flags |= EFLAGS_OF;
            break;
    }
    if (r == 0) flags |= EFLAGS_ZF;
    if ((r >> (bits - 1)) & 1) flags |= EFLAGS_SF;
    flags |= Parity(r);
    return r;
}

// Evaluates an x86 condition code: the upper three bits pick the test and bit 0 inverts it. Code 5
// (not zero) gives 5 >> 1 = 2, the ZF test, and its low bit turns the answer round.
bool Condition(int cc, uint32_t f) {
    const bool cf = f & EFLAGS_CF, zf = f & EFLAGS_ZF, sf = f & EFLAGS_SF, of = f & EFLAGS_OF, pf = f & EFLAGS_PF;
    bool v;
    switch (cc >> 1) {
        case 0: v = of; break;
        case 1: v = cf; break;
        case 2: v = zf; break;
        case 3: v = cf || zf; break;
        case 4: v = sf; break;
        case 5: v = pf; break;
        case 6: v = sf != of; break;
        default: v = zf || (sf != of); break;
    }
    return (cc & 1) ? !v : v;
}

}  // namespace

// Walks the bytes in poll.snapshot from just after the IN until control returns to it, working on
// copies of the registers and flags. The caller must have filled the snapshot and found registers
// and flags equal on successive passes, since this walk does not compare its final registers with
// the starting ones. On success *count receives the instructions in one iteration, the IN
// included; on failure it is left alone.
bool Cpu::AnalyzePollIteration(uint16_t port, uint32_t* count) {
    const bool default32 = (seg[SEG_CS].attributes & SEGA_BIG) != 0;
    const uint32_t start = poll.snapshot_start;
    const uint32_t length = poll.snapshot_length;
    const uint32_t in_address = instr.address;
    const uint8_t* saved_source = decode_source;
    const uint32_t saved_length = decode_source_length, saved_position = decode_source_position;

    // Decodes from the snapshot, so the proof covers exactly the bytes the caller compared. An
    // address outside the snapshot ends the analysis. The length is capped at 15, the longest x86
    // instruction, or at what remains of the snapshot.
    auto decode_at = [&](uint32_t at, DecodedInstruction& d) {
        if (at < start || at - start >= length) return false;
        const uint32_t off = at - start;
        decode_source = poll.snapshot + off;
        decode_source_length = (length - off) < 15 ? (length - off) : 15;
        decode_source_position = 0;
        return InstructionDecoder::Decode(*this, d, at, default32);
    };

    uint32_t r[8];
    std::memcpy(r, regs, sizeof(r));
    uint32_t flags = eflags;
    bool ok = false;
    DecodedInstruction in;
    // The IN itself is the first instruction counted.
    uint32_t n = 1;
    if (decode_at(in_address, in)) {
        uint32_t pos = in.next_address;
        bool jumped_back = false;
        // Each break leaves ok false and so refuses the skip, except the one that follows ok =
        // true. An instruction not modelled here therefore means normal execution, not a guess.
        for (;;) {
            // The loop closes here. For MOV DX at 100, IN at 103, TEST at 104 and JZ 100 at 106,
            // the walk goes 104, 106, 100, 103 and n ends at 4.
            if (pos == in_address) {
                if (!jumped_back) break;
                DecodedInstruction d;
                if (!decode_at(pos, d) || d.two_byte || d.opcode != in.opcode || d.operand_size != in.operand_size)
                    break;
                // The forms that take the port from DX need the simulated DX to hold the same port
                // again, because code between the jump target and the IN may have reloaded it.
                if ((d.opcode == 0xEC || d.opcode == 0xED) && (r[2] & 0xFFFF) != port) break;
                ok = true;
                break;
            }
            DecodedInstruction d;
            // Memory operands are refused because a read could return a new value and a write
            // would be a change the skipped iterations fail to make.
            if (!decode_at(pos, d) || d.lock || d.repeat || d.memory_operand) break;
            // At most 16 instructions are accepted, counting the IN, which also bounds the walk.
            if (++n > 16) break;
            const int osize = d.operand_size * 8;
            const uint8_t op = d.opcode;
            uint32_t next = d.next_address;
            bool fail = false;
            if (d.two_byte) {
                // Of the two-byte opcodes, just the near conditional jumps 0F 80 to 0F 8F are
                // modelled.
                if (d.opcode2 < 0x80 || d.opcode2 > 0x8F) break;
                uint32_t target = next + d.immediate;
                if (osize == 16) target &= 0xFFFF;
                const bool taken = Condition(d.opcode2 & 0xF, flags);
                // The jump that closes the loop must land at or before the IN. A target between
                // the IN and the jump would form an inner loop that never reads the port.
                const bool backward = target <= d.address && target <= in_address;
                if (taken) {
                    // A taken forward jump, or a second backward one, does not fit the simple loop
                    // shape and is refused.
                    if (!backward || jumped_back) break;
                    jumped_back = true;
                    pos = target;
                } else {
                    if (target <= d.address) break;  // the loop would exit
                    pos = next;
                }
                continue;
            }
            if (op >= 0x88 && op <= 0x8B) {
                // In these opcode groups bit 0 selects the width: clear means 8 bits, set means
                // the operand size.
                const int bits = (op & 1) ? osize : 8;
                if (op <= 0x89)
                    SetReg(r, d.rm, bits, GetReg(r, d.reg, bits));
                else
                    SetReg(r, d.reg, bits, GetReg(r, d.rm, bits));
            } else if (op >= 0xB0 && op <= 0xB7) {
                SetReg(r, op & 7, 8, d.immediate);
            } else if (op >= 0xB8 && op <= 0xBF) {
                SetReg(r, op & 7, osize, d.immediate);
            } else if (op == 0x90) {
            } else if (op == 0x84 || op == 0x85) {
                const int bits = (op & 1) ? osize : 8;
                Logic(4, GetReg(r, d.rm, bits), GetReg(r, d.reg, bits), bits, flags);
            } else if (op == 0xA8 || op == 0xA9) {
                const int bits = (op & 1) ? osize : 8;
                Logic(4, GetReg(r, 0, bits), d.immediate, bits, flags);
            } else if ((op == 0xF6 || op == 0xF7) && d.reg == 0) {
                const int bits = (op & 1) ? osize : 8;
                Logic(4, GetReg(r, d.rm, bits), d.immediate, bits, flags);
            } else if (op <= 0x3F && (op & 7) <= 5) {
                // Bits 3-5 of the opcode name the operation and bits 0-2 the operand form. 0x24
                // gives operation 4 (AND) and form 4, which is AL with an immediate byte.
                const int alu = op >> 3;
                // Logic computes OR, AND, XOR and CMP. The add and subtract opcodes must be turned
                // away here, or its default case would treat them as CMP.
                if (alu != 1 && alu != 4 && alu != 6 && alu != 7) break;
                const int form = op & 7;
                const int bits = (form & 1) ? osize : 8;
                uint32_t a, b;
                int dst = -1;
                if (form <= 1) {
                    a = GetReg(r, d.rm, bits);
                    b = GetReg(r, d.reg, bits);
                    dst = d.rm;
                } else if (form <= 3) {
                    a = GetReg(r, d.reg, bits);
                    b = GetReg(r, d.rm, bits);
                    dst = d.reg;
                } else {
                    a = GetReg(r, 0, bits);
                    b = d.immediate;
                    dst = 0;
                }
                const uint32_t res = Logic(alu, a, b, bits, flags);
                // CMP affects flags alone, so its result is dropped.
                if (alu != 7) SetReg(r, dst, bits, res);
            } else if (op >= 0x80 && op <= 0x83) {
                const int alu = d.reg;
                if (alu != 1 && alu != 4 && alu != 6 && alu != 7) break;
                const int bits = (op & 1) ? osize : 8;
                uint32_t b = d.immediate;
                // Opcode 0x83 carries a byte that is sign-extended to the operand size: 0x80
                // becomes 0xFFFFFF80, which Logic trims to 0xFF80 for 16 bits.
                if (op == 0x83) b = uint32_t(int32_t(int8_t(b)));
                const uint32_t res = Logic(alu, GetReg(r, d.rm, bits), b, bits, flags);
                if (alu != 7) SetReg(r, d.rm, bits, res);
            } else if (op == 0xEB || op == 0xE9 || (op >= 0x70 && op <= 0x7F)) {
                const uint32_t disp = op == 0xE9 ? (osize == 16 ? uint32_t(int32_t(int16_t(d.immediate))) : d.immediate)
                                                 : uint32_t(int32_t(int8_t(d.immediate)));
                uint32_t target = next + disp;
                if (osize == 16) target &= 0xFFFF;
                // Within this branch 0xE9 and 0xEB are the unconditional jumps; the opcodes below
                // them carry a condition in their low four bits.
                const bool taken = op >= 0xE9 || Condition(op & 0xF, flags);
                const bool backward = target <= d.address && target <= in_address;
                if (taken) {
                    if (!backward || jumped_back) break;
                    jumped_back = true;
                    next = target;
                } else if (target <= d.address) {
                    break;
                }
            } else {
                fail = true;
            }
            if (fail) break;
            pos = next;
        }
    }
    // The decoder's source is shared CPU state, so it is put back on success and failure alike.
    decode_source = saved_source;
    decode_source_length = saved_length;
    decode_source_position = saved_position;
    if (ok) *count = n;
    return ok;
}

// Starts a new baseline for this IN. The zero snapshot length can never match a real window, which
// holds at least the IN's first byte, so the code must be captured again before a skip.
static void RecordObservation(Cpu& cpu, uint32_t linear, uint16_t port, int bits) {
    PollSkipState& p = cpu.poll;
    p.run_number = cpu.run_counter;
    p.linear = linear;
    p.cycles = cpu.slice_cycles;
    std::memcpy(p.regs, cpu.regs, sizeof(p.regs));
    p.eflags = cpu.eflags;
    p.port = port;
    p.size = uint8_t(bits);
    p.snapshot_length = 0;
}

// Called for a port read at instr.address. The first pass records a baseline, the second matches
// it and stores the code bytes, and a third with the same bytes runs the analysis. It skips by
// adding to the cycle and instruction counts; registers and flags stay as they are.
void Cpu::SkipPortPollLoop(uint16_t port, int bits) {
    const uint32_t a = instr.address;
    if (int64_t(a) > cs_fetch_limit) {
        poll.run_number = 0;
        return;
    }
    const uint32_t linear = seg[SEG_CS].base + a;
    const uint32_t page_off = linear & 0xFFF;
    // back and ahead count the bytes around the IN that lie in the same 4 KB linear page and
    // within the segment. With base 0 and the IN at 0x1FF0, ahead is at most 16.
    const uint32_t back = a < page_off ? a : page_off;
    const uint64_t to_limit = uint64_t(cs_fetch_limit) - a + 1;
    const uint32_t ahead = uint32_t(to_limit < 4096u - page_off ? to_limit : 4096u - page_off);

    // The strict cycle comparison also guarantees that period, a divisor below, is at least 1.
    if (poll.run_number != run_counter || poll.linear != linear || poll.port != port || poll.size != bits ||
        poll.eflags != eflags || !(poll.cycles < slice_cycles)) {
        RecordObservation(*this, linear, port, bits);
        return;
    }
    const uint32_t previous = poll.cycles;
    poll.cycles = slice_cycles;
    if (std::memcmp(poll.regs, regs, sizeof(regs)) != 0) {
        RecordObservation(*this, linear, port, bits);
        return;
    }
    BusAccessContext* ctx = bus_context;
    // Under these conditions instructions must run one by one; with TF set, for example, the
    // processor traps after each of them. The baseline is kept, so skipping can resume later.
    if (!ctx || ctx->recheck || step_stop || run_slow_path || debug_state.debug_checks_active ||
        (eflags & (EFLAGS_RF | EFLAGS_TF)) || shadow_count != 0 || !ctx->poll_skip_cycles)
        return;
    const uint32_t period = slice_cycles - previous;
    const uint32_t allowed = ctx->poll_skip_cycles(ctx->user, port, uint32_t(bits));
    uint32_t iterations = 0;
    // The guard keeps the unsigned subtraction from wrapping, and the extra 1 keeps the charge
    // short of run_target. With slice_cycles 1000, run_target 1100, period 30 and allowed 200,
    // by_port is 6 and by_target 99 / 30 = 3, so 90 cycles are charged.
    if (slice_cycles < run_target) {
        const uint32_t by_port = allowed / period;
        const uint32_t by_target = (run_target - slice_cycles - 1) / period;
        iterations = by_port < by_target ? by_port : by_target;
    }
    if (!iterations) return;

    const uint32_t pre = back < 16 ? back : 16;
    const uint32_t len = pre + ahead < 48 ? pre + ahead : 48;
    const uint32_t first = a - pre;
    uint8_t bytes[48];
    // The subtraction is unsigned, so a window starting before fetch.start wraps to a huge value
    // and takes the slower path.
    if (first - fetch.start < fetch.length && first + len - fetch.start <= fetch.length) {
        std::memcpy(bytes, fetch.base + (first - fetch.start), len);
    } else {
        if (!memory_bus) return;
        for (uint32_t i = 0; i < len; ++i) {
            const uint32_t at = linear - pre + i;
            uint32_t physical = at;
            if (cr0 & CR0_PG) {
                // A matching TLB entry saves the table walk; the tag must be checked because many
                // pages share one of the 512 slots.
                const TlbEntry& e = tlb.entries[(at >> 12) & 0x1FF];
                if ((e.flags & TLB_VALID) && e.tag == (at & 0xFFFFF000u))
                    physical = e.physical | (at & 0xFFF);
                else if (!PeekTranslate(at, &physical))
                    return;
            }
            if (!memory_bus->PeekByte(physical, &bytes[i])) return;
        }
    }

    if (poll.snapshot_length == len && poll.snapshot_start == first && std::memcmp(poll.snapshot, bytes, len) == 0) {
        uint32_t k;
        if (!AnalyzePollIteration(port, &k)) return;
        const uint32_t skipped = iterations * period;
        step_cycles += skipped;
        skipped_instructions += iterations * k;
        // Moves the baseline past the charged cycles, so the next period again measures one real
        // iteration and not the skipped stretch.
        poll.cycles += skipped;
        if (debug_state.check_io && debug_state.trace_logger && debug_state.trace_logger->Wants(TraceCategory::Io, 2) &&
            debug_state.trace_logger->PassesPortFilter(port, 2)) {
            // Without a record the skip still stands and simply goes untraced.
            if (TraceRecord* rec = debug_state.trace_logger->NewRecord(TraceCategory::Io, 2)) {
                rec->time = MachineTime();
                const uint32_t value = bits == 8 ? (regs[0] & 0xFF) : bits == 16 ? (regs[0] & 0xFFFF) : regs[0];
                std::memcpy(rec->payload + 0, &value, 4);
                std::memcpy(rec->payload + 4, &iterations, 4);
                std::memcpy(rec->payload + 8, &skipped, 4);
                std::memcpy(rec->payload + 12, &port, 2);
                rec->payload[14] = uint8_t(bits / 8);
            }
        }
        return;
    }
    // First sight of these bytes, or they changed: store them and let the loop run until a later
    // pass finds them the same.
    poll.snapshot_start = first;
    poll.snapshot_length = len;
    std::memcpy(poll.snapshot, bytes, len);
}
