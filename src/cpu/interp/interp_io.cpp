// Port I/O: IN and OUT, the port path shared with INS and OUTS, the
// permission check against the I/O bitmap, wait states and device catch-up.

#include "cpu/interp/interp.h"

#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"

using namespace interp;

// Rows follow the instruction form and columns the privilege state. Rows 0 to 3 are IN with an
// immediate port, IN with DX, OUT with an immediate port and OUT with DX, as RunPortInstruction
// numbers them; IoCycleColumn picks the column. IN with an immediate port thus costs 12 here in
// real mode and 26 in V86.
const IoCycleTable kIoCycles386 = {{{12, 6, 26, 26},
                                    {13, 7, 27, 27},
                                    {10, 4, 24, 24},
                                    {11, 5, 25, 25},
                                    {15, 9, 29, 29},
                                    {14, 8, 28, 28},
                                    {13, 7, 27, 27},
                                    {12, 6, 26, 26},
                                    {6, 6, 6, 6},
                                    {5, 5, 5, 5}}};
const IoCycleTable kIoCycles486 = {{{14, 9, 29, 27},
                                    {14, 8, 28, 27},
                                    {16, 11, 31, 29},
                                    {16, 10, 30, 29},
                                    {17, 10, 32, 30},
                                    {17, 10, 32, 30},
                                    {16, 10, 30, 29},
                                    {17, 11, 31, 30},
                                    {8, 8, 8, 8},
                                    {5, 5, 5, 5}}};
const IoCycleTable kIoCycles486Dx2 = {{{17, 12, 32, 30},
                                       {17, 11, 31, 30},
                                       {19, 14, 34, 32},
                                       {19, 13, 33, 32},
                                       {20, 13, 35, 33},
                                       {20, 13, 35, 33},
                                       {19, 13, 33, 32},
                                       {20, 14, 34, 33},
                                       {11, 11, 11, 11},
                                       {8, 8, 8, 8}}};
const IoCycleTable kIoCyclesPentium = {{{7, 4, 21, 19},
                                        {7, 4, 21, 19},
                                        {12, 9, 26, 24},
                                        {12, 9, 26, 24},
                                        {9, 6, 24, 22},
                                        {13, 10, 27, 25},
                                        {11, 8, 25, 23},
                                        {13, 10, 27, 25},
                                        {3, 3, 3, 3},
                                        {4, 4, 4, 4}}};

// V86 is tested before the privilege comparison because it has its own column whatever IOPL says.
// In protected mode with IOPL 0, CPL 0 gives column 1 and CPL 3 gives column 2.
unsigned interp::IoCycleColumn(const Cpu& c) {
    if (c.mode == CPU_MODE_REAL) return 0;
    if (c.mode == CPU_MODE_V86) return 3;
    return c.cpl <= Iopl(c) ? 1 : 2;
}

const IoCycleTable& interp::IoCycles(const Cpu& c) { return c.timing_table ? *c.timing_table : kIoCycles386; }

// The result is a 16.16 fixed-point cycle count. The map holds one bit per port, so port 0x3F8 is
// bit 0 of byte 0x7F; without a map every port counts as answered. Unanswered ports have a
// separate wait for writes but not for reads, and skip the range adjustments.
uint32_t interp::PortWait(const Cpu& c, uint16_t port, bool write) {
    uint32_t wait;
    const bool answered = !c.io_answer_map || ((c.io_answer_map[port >> 3] >> (port & 7)) & 1);
    if (!answered) {
        wait = write ? c.timing_state.io_unanswered_write_wait : c.timing_state.io_read_wait;
    } else {
        wait = write ? c.timing_state.io_write_wait : c.timing_state.io_read_wait;
        // Both ends of a range are included and the first match wins, so the order of overlapping
        // entries matters.
        for (const PortWaitRange& r : c.timing_state.io_wait_ranges) {
            if (port >= r.first && port <= r.last) {
                wait = (uint32_t)((int64_t)(write ? c.timing_state.io_write_wait : c.timing_state.io_read_wait) +
                                  (write ? r.write_adjust : r.read_adjust));
                break;
            }
        }
    }
    return wait;
}

void interp::ChargePortWait(Cpu& c, uint16_t port, bool write) {
    const uint32_t wait = PortWait(c, port, write);
    // A wait of 0x18000 is one and a half cycles: Pentium timing rounds it to 2 and keeps no
    // remainder, while the other path charges 1 and carries 0x8000 in wait_accumulator.
    if (c.pentium_timing) {
        c.step_cycles += (wait + 0x8000u) >> 16;
    } else {
        c.step_cycles += wait >> 16;
        c.timing_state.wait_accumulator += wait & 0xFFFF;
    }
}

bool interp::CatchUpForPort(Cpu& c) {
    BusAccessContext* bus = c.bus_context;
    if (!bus || !bus->catch_up_devices) return true;
    // The span has inclusive ends: 100 cycles into the slice, a 12-cycle step gives 100 to 111.
    // step_cycles must already include the port wait.
    const uint32_t first = c.slice_cycles;
    const uint32_t last = c.slice_cycles + (uint32_t)c.step_cycles - 1;
    const int32_t r = bus->catch_up_devices(bus->user, bus, first, last);
    if (r != 0) bus->recheck = 1;
    // An answer of 1 cancels the step, so the caller must stop before touching the port. False
    // here means "not now", not a CPU fault.
    if (r == 1) {
        c.step_cycles = 0;
        c.step_completed = 0;
        return false;
    }
    return true;
}

uint32_t interp::ReadPort(Cpu& c, uint16_t port, unsigned bits) {
    ++c.port_accesses;
    if (!c.io_bus) return WidthMask(bits);
    return c.io_bus->CpuInSized(port, int(bits), c.bus_context);
}

void interp::WritePort(Cpu& c, uint16_t port, unsigned bits, uint32_t value) {
    ++c.port_accesses;
    if (!c.io_bus) return;
    c.io_bus->OutSized(port, int(bits), value, c.bus_context);
}

// Put-off rule: without device catch-up a port instruction only runs as the
// first instruction of a slice, when the devices are exactly at its time.
bool interp::PutOffPortInstruction(Cpu& c) {
    // This runs before decoding, so nothing has to be undone when the instruction is left
    // incomplete.
    if (c.bus_context && !c.bus_context->catch_up_devices && c.slice_cycles != 0) {
        c.step_completed = 0;
        c.bus_context->recheck = 1;
        return true;
    }
    return false;
}

bool interp::RunPortInstruction(Cpu& c) {
    // Opcode bit 3 selects DX over an immediate port, bit 1 selects OUT and bit 0 the
    // operand-sized width. EF, for example, is OUT to DX with row 3.
    const uint8_t op = c.instr.opcode;
    const bool imm = (op & 0x08) == 0;
    const bool out = (op & 0x02) != 0;
    const unsigned row = (out ? 2 : 0) + (imm ? 0 : 1);
    const IoCycleTable& table = IoCycles(c);
    if (!BeginInstruction(c, table.rows[row][0])) return false;
    const unsigned bits = (op & 1) ? c.instr.operand_size * 8 : 8;
    const uint16_t port = imm ? (uint16_t)c.instr.immediate : (uint16_t)c.regs[2];
    bool permitted = true;
    // A false return ends the instruction at once; a completed check that denies the port comes
    // back through permitted and raises #GP(0) below.
    if (!c.CheckIoPermission(port, (int)bits, c.bus_context, &permitted)) return false;
    // This assignment replaces the real-mode cost given to BeginInstruction, so it must come
    // before the prefix and wait cycles are added.
    if (c.mode != CPU_MODE_REAL) c.step_cycles = table.rows[row][IoCycleColumn(c)];
    if (c.timing_state.cycle_tables) c.step_cycles += c.timing_state.prefix_count;
    if (!permitted) {
        c.TraceIoDenied(port, int(bits), out ? 1 : 0);
        return RaiseGp0(c);
    }
    ChargePortWait(c, port, out);
    // Returning true without Commit reports no fault while leaving the instruction incomplete.
    if (!CatchUpForPort(c)) return true;
    if (out) {
        const uint32_t v = GetReg(c, 0, bits / 8);
        if (c.debug_state.check_io) c.CheckIoAccess(port, v, (int)bits / 8, 1);
        WritePort(c, port, bits, v);
        Commit(c);
        return true;
    }
    const uint32_t v = ReadPort(c, port, bits);
    if (c.debug_state.check_io) c.CheckIoAccess(port, v, (int)bits / 8, 0);
    SetReg(c, 0, bits / 8, v);
    Commit(c);
    if (c.poll_skip_enabled) c.SkipPortPollLoop(port, (int)bits);
    return true;
}

namespace {

bool PortInstruction(Cpu& c) {
    if (PutOffPortInstruction(c)) return true;
    // Opcodes with bit 3 clear carry a one-byte port number; the DX forms have no immediate.
    if (!DecodeOperands(c, false, (c.instr.opcode & 0x08) == 0 ? 1 : 0)) return false;
    return RunPortInstruction(c);
}

}  // namespace

bool OpIn(Cpu& c) { return PortInstruction(c); }
bool OpOut(Cpu& c) { return PortInstruction(c); }
