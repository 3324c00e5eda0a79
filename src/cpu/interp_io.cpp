// Port I/O: IN and OUT, the port path shared with INS and OUTS, the
// permission check against the I/O bitmap, wait states and device catch-up.

#include "cpu/interp.h"

#include "devices/fw_cfg.h"
#include "devices/ide_controller.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "io_bus.h"
#include "machine_scheduler.h"

using namespace interp;

// Runs the port instructions and provides the port read, port write, wait and cost helpers they
// are built on. An instruction is first put off or decoded, then priced by opcode form and
// privilege, checked for permission, charged its bus wait, and only then are devices brought up to
// its time and the port touched. That order matters because the catch-up takes its time span from
// the step's cycles, so every charge must already be in them. Words and doublewords are split into
// byte accesses except at ports where a device must see the whole value.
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

// Picks the column of a cost row: 0 real mode, 1 protected mode with CPL at or below IOPL, 2
// protected mode above it, 3 V86. On the 386 table, IN from DX at CPL 3 with IOPL 0 is row 1,
// column 2: 27 cycles.
unsigned interp::IoCycleColumn(const Cpu& c) {
    if (c.mode == CPU_MODE_REAL) return 0;
    if (c.mode == CPU_MODE_V86) return 3;
    return c.cpl <= Iopl(c) ? 1 : 2;
}

const IoCycleTable& interp::IoCycles(const Cpu& c) { return c.timing_table ? *c.timing_table : kIoCycles386; }

// Waits are 16.16 fixed point, added to a step whose base cost is already set.
void interp::ChargePortWait(Cpu& c, uint16_t port, bool write) {
    uint32_t wait;
    // One bit per port: port 0x3F6 is bit 6 of byte 0x7E. Without a map every port counts as
    // answered.
    const bool answered = !c.io_answer_map || ((c.io_answer_map[port >> 3] >> (port & 7)) & 1);
    if (!answered) {
        wait = write ? c.io_unanswered_write_wait : c.io_read_wait;
    } else {
        wait = write ? c.io_write_wait : c.io_read_wait;
        // The first range holding the port wins, so the order of overlapping ranges matters.
        for (const PortWaitRange& r : c.io_wait_ranges) {
            if (port >= r.first && port <= r.last) {
                wait = (uint32_t)((int64_t)(write ? c.io_write_wait : c.io_read_wait) +
                                  (write ? r.write_adjust : r.read_adjust));
                break;
            }
        }
    }
    // A wait of 0x18000 (1.5 cycles) rounds to 2 here; the other branch charges 1 and keeps 0x8000
    // in the accumulator, so fractions add up over later accesses.
    if (c.pentium_timing) {
        c.step_cycles += (wait + 0x8000u) >> 16;
    } else {
        c.step_cycles += wait >> 16;
        c.wait_accumulator += wait & 0xFFFF;
    }
}

bool interp::CatchUpForPort(Cpu& c) {
    BusAccessContext* bus = c.bus_context;
    if (!bus || !bus->catch_up_devices) return true;
    const uint32_t first = c.slice_cycles;
    // The span is inclusive: a 12-cycle step starting at slice cycle 100 covers 100 to 111.
    const uint32_t last = c.slice_cycles + (uint32_t)c.step_cycles - 1;
    const int32_t r = bus->catch_up_devices(bus->user, bus, first, last);
    if (r != 0) bus->recheck = 1;
    // On 1 the instruction is abandoned before any port access or Commit: no cycles are charged
    // and the step is marked not completed. Other nonzero results only ask for a recheck.
    if (r == 1) {
        c.step_cycles = 0;
        c.step_completed = 0;
        return false;
    }
    return true;
}

namespace {

// The IDE data port of a channel with a device, else -1.
int IdeDataChannel(const Cpu& c, uint16_t port) {
    if (!c.io_bus->ide) return -1;
    // Only ten address bits are compared, so port 0x5F0 also selects channel 0.
    const uint16_t p = port & 0x3FF;
    const int channel = p == 0x1F0 ? 0 : p == 0x170 ? 1 : -1;
    if (channel < 0 || !c.io_bus->ide->ChannelHasDevice(channel)) return -1;
    return channel;
}

// The IDE data calls are not given the bus context, so this samples the scheduler's earliest event
// and the PIC output before the transfer, and Apply requests a recheck if either moved.
struct ChangeWatch {
    uint64_t earliest;
    uint8_t pic_out;
    explicit ChangeWatch(const IoBus* io)
        : earliest(io->scheduler ? io->scheduler->earliest : 0), pic_out(io->pic ? io->pic->master.int_out : 0) {}
    void Apply(const IoBus* io, BusAccessContext* bus) const {
        if (!bus) return;
        if ((io->scheduler && io->scheduler->earliest != earliest) || (io->pic && io->pic->master.int_out != pic_out))
            bus->recheck = 1;
    }
};

uint64_t AccessTime(const Cpu& c) { return c.bus_context ? c.bus_context->time : 0; }

uint32_t ReadWord(Cpu& c, uint16_t port) {
    IoBus* io = c.io_bus;
    if (IdeDataChannel(c, port) >= 0) {
        ChangeWatch watch(io);
        const uint32_t v = io->ide->ReadData(port & 0x3FF, AccessTime(c));
        watch.Apply(io, c.bus_context);
        return v;
    }
    const uint32_t lo = io->CpuIn(port, c.bus_context);
    // The low byte is read first, and the cast wraps port 0xFFFF to 0.
    const uint32_t hi = io->CpuIn((uint16_t)(port + 1), c.bus_context);
    return lo | (hi << 8);
}

void WriteWord(Cpu& c, uint16_t port, uint32_t v) {
    IoBus* io = c.io_bus;
    // The selector is taken as one 16-bit value and restarts the data offset, so this must come
    // before the split into bytes.
    if (port == 0x510 && io->fw_cfg && io->fw_cfg->enabled) {
        io->fw_cfg->selector = (uint16_t)v;
        io->fw_cfg->offset = 0;
        return;
    }
    if (IdeDataChannel(c, port) >= 0) {
        ChangeWatch watch(io);
        io->ide->WriteData(port & 0x3FF, (uint16_t)v, AccessTime(c));
        watch.Apply(io, c.bus_context);
        return;
    }
    io->Out(port, (uint8_t)v, c.bus_context);
    io->Out((uint16_t)(port + 1), (uint8_t)(v >> 8), c.bus_context);
}

// A machine whose chipset carries the PCI IDE function moves 32 bits per
// doubleword access of the data port; an ISA controller sees a doubleword as
// a data word and the two registers above it.
bool IdeTransfers32(const Cpu& c, uint16_t port) {
    const IoBus* io = c.io_bus;
    return io->pci_isa_bridge && io->pci_isa_bridge->present && IdeDataChannel(c, port) >= 0;
}

bool PciConfigAddressPort(const Cpu& c, uint16_t port) {
    return port == 0xCF8 && c.io_bus->pci && c.io_bus->pci->present;
}

}  // namespace

uint32_t interp::ReadPort(Cpu& c, uint16_t port, unsigned bits) {
    if (!c.io_bus) return WidthMask(bits);
    if (bits == 8) return c.io_bus->CpuIn(port, c.bus_context);
    if (bits == 16) return ReadWord(c, port);
    if (PciConfigAddressPort(c, port)) return c.io_bus->pci->config_address;
    if (IdeTransfers32(c, port)) {
        // Both halves come from the same port, low word first. Separate statements fix that order,
        // which the operands of a single | expression would not.
        const uint32_t lo = ReadWord(c, port);
        return lo | (ReadWord(c, port) << 16);
    }
    const uint32_t lo = ReadWord(c, port);
    return lo | (ReadWord(c, (uint16_t)(port + 2)) << 16);
}

void interp::WritePort(Cpu& c, uint16_t port, unsigned bits, uint32_t value) {
    if (!c.io_bus) return;
    if (bits == 8) {
        c.io_bus->Out(port, (uint8_t)value, c.bus_context);
        return;
    }
    if (bits == 16) {
        WriteWord(c, port, value);
        return;
    }
    if (PciConfigAddressPort(c, port)) {
        // Keeps bit 31 and bits 23 to 2, so writing 0xFFFFFFFF reads back as 0x80FFFFFC. Narrower
        // accesses to this port never get here and go through the byte path.
        c.io_bus->pci->config_address = value & 0x80FFFFFCu;
        return;
    }
    if (IdeTransfers32(c, port)) {
        WriteWord(c, port, value & 0xFFFF);
        WriteWord(c, port, value >> 16);
        return;
    }
    WriteWord(c, port, value & 0xFFFF);
    WriteWord(c, (uint16_t)(port + 2), value >> 16);
}

namespace {

// Put-off rule: without device catch-up a port instruction only runs as the
// first instruction of a slice, when the devices are exactly at its time.
bool PutOff(Cpu& c) {
    if (c.bus_context && !c.bus_context->catch_up_devices && c.slice_cycles != 0) {
        // The caller returns true with nothing decoded or charged; the cleared flag is what tells
        // this from a finished instruction.
        c.step_completed = 0;
        c.bus_context->recheck = 1;
        return true;
    }
    return false;
}

bool PortInstruction(Cpu& c, bool out) {
    if (PutOff(c)) return true;
    const uint8_t op = c.instr.opcode;
    // Opcode bit 3 separates the immediate forms (E4 to E7) from the DX forms (EC to EF); bit 0
    // selects operand size over byte.
    const bool imm = (op & 0x08) == 0;
    if (!DecodeOperands(c, false, imm ? 1 : 0)) return false;
    // Rows 0 and 1 are IN by immediate and by DX, rows 2 and 3 the same for OUT.
    const unsigned row = (out ? 2 : 0) + (imm ? 0 : 1);
    const IoCycleTable& table = IoCycles(c);
    if (!BeginInstruction(c, table.rows[row][0])) return false;
    const unsigned bits = (op & 1) ? c.instr.operand_size * 8 : 8;
    const uint16_t port = imm ? (uint16_t)c.instr.immediate : (uint16_t)c.regs[2];
    bool permitted = true;
    // Two separate outcomes: a false return ends the instruction here, while a refused port comes
    // back through permitted and raises the fault below, after the privilege-dependent cost is
    // set.
    if (!c.CheckIoPermission(port, (int)bits, c.bus_context, &permitted)) return false;
    // This assigns rather than adds, so prefix and wait cycles must come after it.
    if (c.mode != CPU_MODE_REAL) c.step_cycles = table.rows[row][IoCycleColumn(c)];
    if (c.cycle_tables) c.step_cycles += c.prefix_count;
    if (!permitted) return RaiseGp0(c);
    ChargePortWait(c, port, out);
    if (!CatchUpForPort(c)) return true;
    if (out) {
        const uint32_t v = GetReg(c, 0, bits / 8);
        // OUT reports its value before the device sees it; IN can report only after the read has
        // produced one.
        if (c.io_hooks_enabled) c.CheckIoAccess(port, v, (int)bits / 8, 1);
        WritePort(c, port, bits, v);
        Commit(c);
        return true;
    }
    const uint32_t v = ReadPort(c, port, bits);
    if (c.io_hooks_enabled) c.CheckIoAccess(port, v, (int)bits / 8, 0);
    SetReg(c, 0, bits / 8, v);
    Commit(c);
    if (c.poll_skip_enabled) c.SkipPortPollLoop(port, (int)bits);
    return true;
}

}  // namespace

bool OpIn(Cpu& c) { return PortInstruction(c, false); }
bool OpOut(Cpu& c) { return PortInstruction(c, true); }
