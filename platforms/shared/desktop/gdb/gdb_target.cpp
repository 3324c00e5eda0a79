/*
 * Answers GDB's remote protocol on the main thread against the emulated machine. Update notices a
 * new or lost client, reports a stop the client is waiting for, forwards the program's console
 * output and then passes queued packets to HandlePacket, which sends its replies through the
 * server. Addresses from GDB are offsets from a base (the running program's, one set by hand, or
 * 0), so registers, memory, breakpoints and stop replies must all convert with the same
 * GetAddressBase. running_ means that GDB waits for a stop reply: Resume sets it and ReportStop
 * clears it with the one answer. The functions at the end create the server and the target, hook
 * them into the front, and take them down in the reverse order.
 */
#include "gdb/gdb_target.h"

#include <chrono>
#include <cstring>

#include "front/config.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/x87/fpu.h"
#include "debug/debug_servers.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "gdb/gdb_server.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// PacketSize is in hex: 0x4000 is 16384 bytes, half of what the server accepts before it drops a
// packet. The swbreak and hwbreak entries announce the stop reasons that BuildStopReply adds.
constexpr const char* kSupported =
    "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
// Signal 2 (SIGINT) answers an interrupt, signal 5 (SIGTRAP) below a breakpoint or a step. Thread
// 1 is the one thread GDB is told of, so it has to agree with the thread queries in HandleQuery.
constexpr const char* kInterruptReply = "T02thread:1;";
constexpr const char* kStopReply = "T05thread:1;";
// A continue, a step or an interrupt that cannot act: the machine is off,
// or another client runs it.
constexpr const char* kMachineOffReply = "E01";
constexpr const char* kRunRefusedReply = "E02";
// Counted in memory bytes, each of which becomes two hex digits: 0x1000 bytes make a reply of
// 0x2000 characters, within the PacketSize of 0x4000 given above.
constexpr uint32_t kMaxMemoryReply = 0x1000;
constexpr uint32_t kMaxWatchLength = 4096;

// Sent for any monitor word MonitorText does not know, so "monitor help" needs no case of its own.
// A new command needs its line here too.
constexpr const char* kHelp =
    "Korvane monitor commands:\n"
    "  program          the program ZAZAVA started, its base and exit code\n"
    "  mode MODE        linear, program or auto (program once a program runs)\n"
    "  base ADDRESS     program base by hand, auto to follow the program\n"
    "  relaunch         rebuild the game's disk from its folder and run the program again\n"
    "  reset            reset the machine\n"
    "  screen           the text screen\n"
    "  output           the program console\n"
    "  symbols FILE     load program symbols into the Korvane debugger\n";

// GDB's register order cs, ss, ds, es, fs, gs in the processor's segment
// cache (ES CS SS DS FS GS).
constexpr int kSegmentCache[6] = {1, 2, 3, 0, 4, 5};
// The debugger's register number of each of GDB's first sixteen: EAX-EDI,
// EIP, EFLAGS, then CS SS DS ES FS GS.
constexpr int kDebugRegisterOf[16] = {kDebugRegEax,     kDebugRegEax + 1, kDebugRegEax + 2, kDebugRegEax + 3,
                                      kDebugRegEax + 4, kDebugRegEax + 5, kDebugRegEax + 6, kDebugRegEax + 7,
                                      kDebugRegEip,     kDebugRegEflags,  kDebugRegEs + 1,  kDebugRegEs + 2,
                                      kDebugRegEs + 3,  kDebugRegEs,      kDebugRegEs + 4,  kDebugRegEs + 5};

// The debugger access of each GDB type: execute, execute, write, read, both.
constexpr uint8_t kAccessOfType[5] = {kBreakExecute, kBreakExecute, kBreakWrite, kBreakRead, kBreakRead | kBreakWrite};

// Taken from the steady clock, so a change of the host's wall time neither stretches nor cuts the
// wait for a program or the packet budget in Update.
uint64_t NowMs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Hex32(const std::string& text, uint32_t& value) { return ParseHex32(text.data(), text.size(), value); }

bool HexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    return ParseHexBytes(text.data(), text.size(), bytes, nullptr);
}

// The console's running byte count, used as a starting position: output from before that moment is
// not sent to GDB. Without a core or a guest port the position is 0.
uint64_t ConsoleTotal(const KorvaneCore* core) {
    const GuestPort* port = core ? core->GuestPortView() : nullptr;
    return port ? port->console.total : 0;
}

// Writes the lowest byte first, as GDB expects register contents of an x86 target: 0x12345678 with
// 4 bytes gives "78563412". Leading zeros stay, so the width is always two digits a byte.
void AppendLe(std::string& out, uint64_t value, int bytes) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = uint8_t(value >> (8 * i));
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

}  // namespace

std::string gdb_hex_le32(uint32_t value) {
    std::string out;
    AppendLe(out, value, 4);
    return out;
}

// The loop variable is unsigned on purpose: with a signed char a byte from 0x80 up would be
// negative, and its shifted value would index before the start of the digit table.
std::string gdb_hex_encode(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Both pointers are borrowed. gdb_front_init creates the server first and gdb_front_destroy
// deletes it last, so it outlives the target.
GdbTarget::GdbTarget(KorvaneCore* core, GdbServer* server) : core_(core), server_(server) {}

GdbTarget::~GdbTarget() = default;

// --------------------------------------------------------------- the frame

void GdbTarget::Update() {
    if (!server_ || !server_->IsRunning()) return;
    // Comparing the connection count, not just the connected flag, also catches a client that left
    // and was replaced between two calls. The new client starts without its predecessor's
    // breakpoints, pending replies or target description.
    const int32_t count = server_->GetConnectionCount();
    if (count != seen_connection_count_) {
        seen_connection_count_ = count;
        RemoveAllBreakpoints();
        attached_ = true;
        running_ = exit_pending_ = interrupt_pending_ = false;
        // Empty means undecided: the next read of target.xml builds the description again, as the
        // machine may run code of another width by now.
        target_xml_.clear();
        console_position_ = ConsoleTotal(core_);
        base_in_effect_ = GetAddressBase();
        waiting_ = wait_for_program_;
        attach_time_ = NowMs();
    }
    if (!server_->IsClientConnected()) {
        // attached_ is cleared by Detach, so a lost client is cleaned up once and not again on
        // every later call, which would restart a machine the user has stopped by hand.
        if (attached_) Detach();
        return;
    }
    // Until the program has started and stands stopped, has already exited, or the time limit has
    // passed, no packet is taken: they stay in the server's queue and GDB simply sees a slow first
    // answer. Its first look at the machine then finds the program and not what ran before it.
    if (waiting_) {
        ProgramStatus status;
        emu_get_program_status(status);
        const bool started = status.state == 1 && emu_is_debugger_break();
        if (!started && status.state != 2 && NowMs() - attach_time_ <= kWaitLimitMs) return;
        waiting_ = false;
        // The base may have changed with the program's start. It can be stored without moving
        // breakpoints, because no packet has been handled since the connection and the list is
        // still empty.
        base_in_effect_ = GetAddressBase();
        console_position_ = ConsoleTotal(core_);
    }
    // Comes before the packet loop, so a stop that happened since the last call is reported ahead
    // of the answers to newer packets.
    ReportStop();
    SendConsoleOutput();
    // While GDB holds the machine stopped, packets that follow each other
    // closely are answered in this frame, so one exchange (a stepi with its
    // register and memory reads) does not cost a frame per packet. A machine
    // that runs (a client that has not stopped it yet) is not held up by a
    // client that keeps asking, and a client that never stops sending does
    // not keep the main thread in here for more than a moment.
    constexpr uint64_t kPacketBudgetMs = 50;
    const uint64_t started = NowMs();
    // The first look does not wait, so a call without packets costs next to nothing. After a
    // packet, a stopped machine waits up to 4 ms for the next one. The budget is tested between
    // packets, so the last wait and the last packet may run a little past 50 ms.
    uint32_t wait_ms = 0;
    std::string packet;
    while (NowMs() - started < kPacketBudgetMs && server_->PopPacket(wait_ms, packet)) {
        HandlePacket(packet);
        ReportStop();
        wait_ms = !running_ && emu_is_debugger_break() ? 4 : 0;
    }
}

void GdbTarget::OnProgramEvent(int kind) {
    if (!attached_) return;
    // Any program event can change the base GetAddressBase gives, so the breakpoints move here,
    // before the guest runs on, and not at the next Update.
    RebaseBreakpoints();
    // The exit is recorded just while GDB waits for a stop, since an exit reply nobody asked for
    // would upset the exchange. The code is copied now and goes out with the next ReportStop.
    if (kind == 3 && running_) {
        ProgramStatus status;
        emu_get_program_status(status);
        exit_pending_ = true;
        exit_code_ = status.exit_code;
    }
}

void GdbTarget::HandlePacket(const std::string& data) {
    // A packet of the single byte 0x03 is GDB's interrupt request and not a command letter.
    if (data.size() == 1 && data[0] == 0x03) {
        if (MachineOff()) {
            // Nothing runs to be interrupted: GDB waits for a reply all the same.
            running_ = false;
            server_->SendPacket(kMachineOffReply);
            return;
        }
        // No reply is sent here: ReportStop sends it once the machine stands, and the flag turns
        // it into T02. If the machine has stopped already, the flag stays unset, so a breakpoint
        // that came first is still reported as that breakpoint.
        if (!emu_is_debugger_break()) {
            interrupt_pending_ = true;
            debug_pause(core_);
        }
        return;
    }
    // In this protocol an empty reply means "not supported", here and in the default cases below.
    if (data.empty()) {
        server_->SendPacket("");
        return;
    }
    const char command = data[0];
    const std::string body = data.substr(1);
    switch (command) {
        case '?':
            // GDB asks this on connecting and expects a stopped target. The reply goes out at
            // once, and running_ is cleared so that ReportStop does not send a second one for the
            // same pause.
            if (!emu_is_debugger_break()) debug_pause(core_);
            running_ = false;
            server_->SendPacket(kStopReply);
            return;
        // Whatever follows the letter (a signal or an address to resume at) is ignored. No reply
        // follows here either, unless Resume is refused: the later stop is the answer.
        case 'c':
        case 'C': Resume(false); return;
        case 's':
        case 'S': Resume(true); return;
        case 'D':
            // The reply goes first, while the client is still listening. 'k' below sends none, as
            // the protocol expects none.
            server_->SendPacket("OK");
            Detach();
            return;
        case 'k': Detach(); return;
        case 'g':
        case 'G':
        case 'p':
        case 'P': server_->SendPacket(RegisterPacket(command, body)); return;
        // The body is "address,length" in hex without a prefix: "1000,40" asks for 0x40 bytes from
        // 0x1000 above the base.
        case 'm': {
            const size_t comma = body.find(',');
            uint32_t address = 0, length = 0;
            if (comma == std::string::npos || !Hex32(body.substr(0, comma), address) ||
                !Hex32(body.substr(comma + 1), length)) {
                server_->SendPacket("E01");
                return;
            }
            server_->SendPacket(ReadMemory(address, length));
            return;
        }
        case 'M':
        case 'X': server_->SendPacket(MemoryWritePacket(command, body)); return;
        case 'Z':
        case 'z': server_->SendPacket(SetBreakpoint(command == 'Z', body)); return;
        // There is one thread, so choosing it or asking whether it lives always succeeds.
        case 'H':
        case 'T': server_->SendPacket("OK"); return;
        case 'q':
        case 'Q': {
            const std::string reply = HandleQuery(data);
            // The OK has to leave before the mode changes, because the client still treats this
            // one exchange by the acknowledging rules.
            server_->SendPacket(reply);
            if (data == "QStartNoAckMode") server_->SetNoAckMode(true);
            return;
        }
        case 'v':
            if (data == "vCont?") {
                server_->SendPacket("vCont;c;C;s;S;t");
                return;
            }
            if (data.compare(0, 6, "vCont;") == 0) {
                // The first action's letter decides, which is enough with a single thread:
                // "vCont;s:1;c" has 's' at index 6 and steps. With nothing after the semicolon the
                // action is 0 and the machine continues.
                const char action = data.size() > 6 ? data[6] : 0;
                if (action == 's' || action == 'S') {
                    Resume(true);
                } else if (action == 't') {
                    if (!emu_is_debugger_break()) debug_pause(core_);
                    // Setting both flags makes ReportStop owe a T02 reply. If the machine stands
                    // already, that reply goes out right after this packet, in the same pass of
                    // Update's loop.
                    running_ = true;
                    interrupt_pending_ = true;
                } else {
                    Resume(false);
                }
                return;
            }
            if (data.compare(0, 5, "vKill") == 0) {
                server_->SendPacket("OK");
                Detach();
                return;
            }
            server_->SendPacket("");
            return;
        default: server_->SendPacket(""); return;
    }
}

// The name under which Resume claims the machine. The port tells the user which server is meant.
std::string GdbTarget::ClientName() const {
    return FormatString("the GDB client on port %u", unsigned(server_ ? server_->GetPort() : 0));
}

// A missing core counts as switched off, so Resume can pass core_ on after this test.
bool GdbTarget::MachineOff() const { return !core_ || !core_->powered; }

void GdbTarget::Resume(bool step) {
    // An interrupt left over from an earlier run would otherwise label the next stop T02, even if
    // a breakpoint caused it.
    interrupt_pending_ = false;
    // GDB waits for the stop that answers a continue or a step: one that
    // cannot start gets an error reply at once, with the reason on GDB's
    // console first.
    std::string owner;
    // Power is tested first, so no claim is made on a machine that is off. A refused claim fills
    // in the owner, which then becomes part of the message.
    const char* refusal = nullptr;
    if (MachineOff()) {
        refusal = kMachineOffReply;
        owner = "the machine is off";
    } else if (!debug_claim_run(core_, ClientName(), &owner)) {
        refusal = kRunRefusedReply;
        owner = "the machine is run by " + owner + " until it stops";
    }
    if (refusal != nullptr) {
        running_ = false;
        // An 'O' packet is text for GDB's console and does not end its wait. The error reply after
        // it does, so the two must keep this order.
        server_->SendPacket("O" + gdb_hex_encode("Korvane: " + owner + "\n"));
        server_->SendPacket(refusal);
        return;
    }
    running_ = true;
    // Both start from the instruction the machine stands on: its own
    // breakpoint does not stop it again at once.
    if (step)
        debug_step(core_, DebugStepKind::kInto);
    else
        debug_continue(core_);
}

void GdbTarget::Detach() {
    // Breakpoints go before the machine continues, or it could stop on one of them with no client
    // left to resume it. Reached from a client's detach or kill, a lost connection and the
    // server's stop.
    RemoveAllBreakpoints();
    attached_ = false;
    running_ = false;
    if (emu_is_debugger_break()) debug_continue(core_);
}

void GdbTarget::ReportStop() {
    // At most one reply per resume: each branch below clears running_ before it sends. An exit is
    // tested first, so it is reported as an exit even if the machine is also off or stopped by
    // now.
    if (!running_) return;
    if (exit_pending_) {
        // Has to run while running_ is still set, as SendConsoleOutput does nothing otherwise. GDB
        // then prints the program's last text before it learns of the exit.
        SendConsoleOutput();
        running_ = false;
        exit_pending_ = false;
        // Room for 'W', two hex digits and the terminator. The mask keeps it at two digits: an
        // exit code of -1 gives "Wff", 256 gives "W00".
        char reply[4];
        std::snprintf(reply, sizeof reply, "W%02x", unsigned(exit_code_) & 0xFF);
        server_->SendPacket(reply);
        return;
    }
    if (MachineOff()) {
        // Switched off while it ran (by the guest or the user): no stop
        // will come, so GDB hears at once that the run ended.
        running_ = false;
        interrupt_pending_ = false;
        server_->SendPacket(kMachineOffReply);
        return;
    }
    if (emu_is_debugger_break()) {
        // Again before running_ is cleared: GDB takes console packets while it waits for a stop,
        // not after it.
        SendConsoleOutput();
        running_ = false;
        server_->SendPacket(BuildStopReply());
    }
}

std::string GdbTarget::BuildStopReply() {
    // The interrupt wins over a hit and is used up here, so the stop after the next resume is
    // judged by its own cause.
    if (interrupt_pending_) {
        interrupt_pending_ = false;
        return kInterruptReply;
    }
    std::string reply = kStopReply;
    const CpuDebugState* cpu_debug = core_ ? core_->CpuDebugView() : nullptr;
    if (!cpu_debug) return reply;
    // Without a breakpoint hit waiting (after a step, a run-to or a stop on an interrupt) the
    // plain T05 goes out with no reason attached.
    const MachineDebugger& debugger = core_->debugger;
    const DebugHit& hit = cpu_debug->hit;
    if (!debugger.hit_pending || debugger.stopped_at_run_to || hit.is_interrupt || hit.reason != kHitBreakpoint)
        return reply;
    if (hit.access == kBreakExecute) {
        // hwbreak is given where GDB itself set a type 1 breakpoint at the hit address. Any other
        // execute hit, a breakpoint of the user's own included, is reported as swbreak.
        for (const GdbBreakpoint& b : breakpoints_)
            if (b.mirrored && b.type == 1 && b.linear_start == hit.address) return reply + "hwbreak:;";
        return reply + "swbreak:;";
    }
    // The hit is a linear address, while GDB knows the watch by its offset: a hit at 12345 with
    // base 10000 (hex) is reported as 2345. The word before it follows the access, so GDB can tell
    // which kind of watch fired.
    const std::string address = FormatString("%x", unsigned(hit.address - GetAddressBase()));
    if (hit.access == kBreakWrite) return reply + "watch:" + address + ";";
    if (hit.access == kBreakRead) return reply + "rwatch:" + address + ";";
    return reply + "awatch:" + address + ";";
}

void GdbTarget::SendConsoleOutput() {
    if (!running_) return;
    // Sends in pieces of up to 512 bytes, 1025 characters each with the 'O', until nothing is
    // left. The position moves on before each send, so no piece is sent twice.
    for (;;) {
        uint64_t next = console_position_;
        const std::string text = emu_read_program_output(console_position_, 512, &next);
        if (text.empty()) return;
        console_position_ = next;
        server_->SendPacket("O" + gdb_hex_encode(text));
    }
}

// ------------------------------------------------- registers and memory

uint32_t GdbTarget::GetAddressBase() const {
    // Linear mode wins over a base set by hand, which wins over the program's own. With no program
    // running the result is 0 and GDB's addresses are plain linear ones. It is worked out anew at
    // each call, so it may differ before and after a program starts or exits.
    if (address_mode_ == 1) return 0;
    if (manual_base_set_) return manual_base_;
    ProgramStatus status;
    emu_get_program_status(status);
    return status.state == 1 ? status.base : 0;
}

bool GdbTarget::IsProtected32() const {
    // A running program decides by what it is, not by the code the processor is in at this moment,
    // which may be a real mode handler. Linear mode skips this and looks at the processor.
    if (address_mode_ != 1) {
        ProgramStatus status;
        emu_get_program_status(status);
        if (status.state == 1) return (status.flags & 4) != 0 || (status.base_reported && status.code_size == 32);
    }
    // Protected mode alone is not enough: the code segment's size bit must be set too, since
    // 16-bit protected mode code would be misread as i386. Without a processor state the answer is
    // i8086.
    const CpuArchState* cpu = core_ ? core_->CpuStateView() : nullptr;
    return cpu && cpu->mode == CPU_MODE_PROTECTED && (cpu->seg[SEG_CS].attributes & SEGA_BIG);
}

// GDB numbers the registers by their order in this text, so the table below, ReadRegister and
// WriteRegister must agree on every index.
std::string GdbTarget::BuildTargetXml() const {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n";
    xml += "<architecture>";
    xml += IsProtected32() ? "i386" : "i8086";
    xml += "</architecture>\n";
    xml += "<feature name=\"org.gnu.gdb.i386.core\">\n";
    xml += "<flags id=\"i386_eflags\" size=\"4\">\n";
    xml += "<field name=\"CF\" start=\"0\" end=\"0\"/><field name=\"\" start=\"1\" end=\"1\"/>\n";
    xml += "<field name=\"PF\" start=\"2\" end=\"2\"/><field name=\"AF\" start=\"4\" end=\"4\"/>\n";
    xml += "<field name=\"ZF\" start=\"6\" end=\"6\"/><field name=\"SF\" start=\"7\" end=\"7\"/>\n";
    xml += "<field name=\"TF\" start=\"8\" end=\"8\"/><field name=\"IF\" start=\"9\" end=\"9\"/>\n";
    xml += "<field name=\"DF\" start=\"10\" end=\"10\"/><field name=\"OF\" start=\"11\" end=\"11\"/>\n";
    xml += "<field name=\"NT\" start=\"14\" end=\"14\"/><field name=\"RF\" start=\"16\" end=\"16\"/>\n";
    xml += "<field name=\"VM\" start=\"17\" end=\"17\"/><field name=\"AC\" start=\"18\" end=\"18\"/>\n";
    xml += "<field name=\"VIF\" start=\"19\" end=\"19\"/><field name=\"VIP\" start=\"20\" end=\"20\"/>\n";
    xml += "<field name=\"ID\" start=\"21\" end=\"21\"/>\n</flags>\n";
    struct Reg {
        const char* name;
        const char* bits;
        const char* type;
    };
    // Numbers 0 to 7 are the general registers, 8 eip, 9 eflags, 10 to 15 the segments, 16 to 23
    // the FPU stack and 24 to 31 its control registers. A full 'g' reply is therefore 16*4 + 8*10
    // + 8*4 = 176 bytes, or 352 hex digits.
    static const Reg kRegs[32] = {
        {"eax", "32", "int32"},          {"ecx", "32", "int32"},    {"edx", "32", "int32"},
        {"ebx", "32", "int32"},          {"esp", "32", "data_ptr"}, {"ebp", "32", "data_ptr"},
        {"esi", "32", "int32"},          {"edi", "32", "int32"},    {"eip", "32", "code_ptr"},
        {"eflags", "32", "i386_eflags"}, {"cs", "32", "int32"},     {"ss", "32", "int32"},
        {"ds", "32", "int32"},           {"es", "32", "int32"},     {"fs", "32", "int32"},
        {"gs", "32", "int32"},           {"st0", "80", "i387_ext"}, {"st1", "80", "i387_ext"},
        {"st2", "80", "i387_ext"},       {"st3", "80", "i387_ext"}, {"st4", "80", "i387_ext"},
        {"st5", "80", "i387_ext"},       {"st6", "80", "i387_ext"}, {"st7", "80", "i387_ext"},
        {"fctrl", "32", "int"},          {"fstat", "32", "int"},    {"ftag", "32", "int"},
        {"fiseg", "32", "int"},          {"fioff", "32", "int"},    {"foseg", "32", "int"},
        {"fooff", "32", "int"},          {"fop", "32", "int"},
    };
    for (int i = 0; i < 32; ++i) {
        xml += "<reg name=\"";
        xml += kRegs[i].name;
        xml += "\" bitsize=\"";
        xml += kRegs[i].bits;
        xml += "\" type=\"";
        xml += kRegs[i].type;
        xml += "\"";
        // The FPU control registers have a plain integer type, so the group is what lists them
        // with the floating point ones.
        if (i >= 24) xml += " group=\"float\"";
        xml += "/>\n";
    }
    xml += "</feature>\n</target>\n";
    return xml;
}

// Returns the full width even when a state is missing (zeros then), because GDB finds each
// register in a 'g' reply by its offset.
std::string GdbTarget::ReadRegister(int n) const {
    const CpuArchState* cpu = core_ ? core_->CpuStateView() : nullptr;
    const Fpu* fpu = core_ ? core_->FpuView() : nullptr;
    std::string out;
    if (n >= 16 && n <= 23) {
        Float80 value;
        // GDB's st0 is the top of the stack, not physical register 0: with the top at 7, st2 is (2
        // + 7) & 7 = register 1.
        if (fpu) value = fpu->registers[(n - 16 + fpu->Top()) & 7];
        AppendLe(out, value.significand, 8);
        AppendLe(out, value.sign_exponent, 2);
        return out;
    }
    uint32_t v = 0;
    if (n >= 0 && n <= 7) {
        v = cpu ? cpu->regs[n] : 0;
    } else if (n == 8) {
        // Shown as a linear address less the base, not as the offset in CS. With CS base 12340 and
        // eip 100 (hex), GDB sees 12440 at base 0, and 100 when the program base is 12340 as well.
        v = cpu ? cpu->seg[SEG_CS].base + cpu->eip - GetAddressBase() : 0;
    } else if (n == 9) {
        v = cpu ? cpu->eflags : 0;
    } else if (n >= 10 && n <= 15) {
        // Number 10 (cs) reads cache entry 1, number 13 (es) entry 0.
        v = cpu ? cpu->seg[kSegmentCache[n - 10]].selector : 0;
    } else if (fpu) {
        switch (n) {
            case 24: v = fpu->control_word; break;
            case 25: v = fpu->status_word; break;
            case 26: v = fpu->GetTagWord(); break;
            case 27: v = fpu->instruction_selector; break;
            case 28: v = fpu->instruction_pointer; break;
            case 29: v = fpu->data_selector; break;
            case 30: v = fpu->data_pointer; break;
            case 31: v = fpu->last_opcode; break;
            default: break;
        }
    }
    AppendLe(out, v, 4);
    return out;
}

bool GdbTarget::WriteRegister(int n, const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (n < 0 || n > 31 || !HexBytes(hex, bytes) || !core_) return false;
    const CpuArchState* cpu = core_->CpuStateView();
    const Fpu* fpu = core_->FpuView();
    if (n >= 16 && n <= 23) {
        if (bytes.size() < 10 || !fpu) return false;
        // The edit is made on a copy and committed as a whole, so the live FPU state is not
        // touched when the commit is refused.
        Fpu edited = *fpu;
        Float80& r = edited.registers[(n - 16 + fpu->Top()) & 7];
        r.significand = 0;
        for (int i = 0; i < 8; ++i) r.significand |= uint64_t(bytes[size_t(i)]) << (8 * i);
        r.sign_exponent = uint16_t(bytes[8] | (bytes[9] << 8));
        return core_->CommitFpuState(edited);
    }
    if (bytes.size() < 4) return false;
    uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    // Answered as a success, so a client that writes back registers it has read gets no error for
    // these.
    if (n >= 26) return true;  // tag word and pointers are shown, not edited
    if (n == 24 || n == 25) {
        if (!fpu) return false;
        Fpu edited = *fpu;
        (n == 24 ? edited.control_word : edited.status_word) = uint16_t(value);
        return core_->CommitFpuState(edited);
    }
    if (!cpu) return false;
    // The reverse of ReadRegister: 12440 at base 0 with CS base 12340 (hex) gives an eip of 100.
    // It counts on the code segment loaded now, so a new CS has to be written before the address
    // inside it.
    if (n == 8) value = value + GetAddressBase() - cpu->seg[SEG_CS].base;
    if (n >= 10) {
        value &= 0xFFFF;
        // The selector already loaded is not loaded again (no descriptor
        // reload and no checks for an unchanged segment).
        if (value == cpu->seg[kSegmentCache[n - 10]].selector) return true;
    }
    return debug_write_register(core_, kDebugRegisterOf[n], value, nullptr) == DebugRegisterStatus::kOk;
}

// Returns the whole reply for 'g', 'G' and 'p', and for 'P' in the default case. Register numbers
// in the packets are hex: "p18" asks for number 24, fctrl.
std::string GdbTarget::RegisterPacket(char command, const std::string& body) {
    switch (command) {
        case 'g': {
            std::string out;
            for (int i = 0; i < 32; ++i) out += ReadRegister(i);
            return out;
        }
        case 'G': {
            std::vector<uint8_t> bytes;
            // 64 bytes are the sixteen 32-bit registers up to gs; the FPU part may be absent.
            if (!HexBytes(body, bytes) || bytes.size() < 64) return "E01";
            // Eight digits a register: number 8, eip, is taken from digits 64 to 71. Segments and
            // FPU registers in the block are left as they are and change through 'P' alone.
            for (int i = 0; i < 10; ++i) WriteRegister(i, body.substr(size_t(i) * 8, 8));
            return "OK";
        }
        case 'p': {
            uint32_t n = 0;
            if (!Hex32(body, n) || n >= 32) return "E01";
            return ReadRegister(int(n));
        }
        default: {
            const size_t equals = body.find('=');
            uint32_t n = 0;
            if (equals == std::string::npos || !Hex32(body.substr(0, equals), n) || n >= 32 ||
                !WriteRegister(int(n), body.substr(equals + 1)))
                return "E01";
            return "OK";
        }
    }
}

std::string GdbTarget::ReadMemory(uint32_t address, uint32_t length) const {
    const uint32_t n = length > kMaxMemoryReply ? kMaxMemoryReply : length;
    // An empty request gets an empty reply and not an error.
    if (n == 0 || !core_) return "";
    const uint32_t linear = address + GetAddressBase();
    DebugArea area;
    if (!debug_find_area(core_, kDebugAreaLinear, area)) return "E14";
    std::string bytes;
    bytes.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = 0;
        // Readable without side effects or not at all; the readable part is
        // answered and GDB asks again for the rest.
        if (!debug_peek_area(core_, area, uint32_t(linear + i), b)) break;
        bytes += char(b);
    }
    // Failing at the very first byte is an error; failing later gives a shorter reply, so a read
    // that runs off readable memory still shows its start.
    if (bytes.empty()) return "E14";
    return gdb_hex_encode(bytes);
}

std::string GdbTarget::MemoryWritePacket(char command, const std::string& body) {
    const size_t comma = body.find(',');
    const size_t colon = body.find(':');
    // The first comma and the first colon belong to the header, even if binary data holds more of
    // them. A comma found after the colon lies in the data, so the header has none and the packet
    // is refused.
    if (comma == std::string::npos || colon == std::string::npos || colon < comma) return "E01";
    uint32_t address = 0, length = 0;
    if (!Hex32(body.substr(0, comma), address) || !Hex32(body.substr(comma + 1, colon - comma - 1), length))
        return "E01";
    std::vector<uint8_t> data;
    const std::string payload = body.substr(colon + 1);
    // 'M' carries hex digits, 'X' the bytes themselves, whose escapes belong to the packet framing
    // and not to this step.
    if (command == 'M') {
        if (!HexBytes(payload, data)) return "E01";
    } else {
        data.assign(payload.begin(), payload.end());
    }
    // Extra data is cut to the announced length; data shorter than that is written as far as it
    // goes.
    if (data.size() > length) data.resize(length);
    // GDB tests for 'X' with a write of no bytes. OK tells it that binary writes work, where an
    // empty reply would send it back to 'M'.
    if (data.empty()) return "OK";
    // All or nothing through the debugger's edit path.
    DebugArea area;
    if (!debug_find_area(core_, kDebugAreaLinear, area)) return "E14";
    const uint32_t linear = address + GetAddressBase();
    return debug_write_area(core_, area, linear, data.data(), data.size()) == DebugWriteStatus::kOk ? "OK" : "E14";
}

// --------------------------------------------------------- breakpoints

bool GdbTarget::Mirror(GdbBreakpoint& record, uint32_t base) {
    record.linear_start = record.address + base;
    // The end is inclusive: 1000 with length 4 ends at 1003 (hex). A range past the top wraps
    // (FFFFFFFE with length 4 ends at 1) and is refused. The length must be at least 1, which
    // SetBreakpoint sees to.
    const uint32_t end = record.linear_start + record.length - 1;
    if (end < record.linear_start || !core_) return false;
    const uint8_t access = kAccessOfType[record.type];
    // Whether the debugger already holds this breakpoint, and for whom: a
    // record sharing it passes on what the first one found.
    bool shared = false;
    // Types 0 and 1 both mean execute, so Z0 and Z1 at one address are two records on a single
    // debugger breakpoint. Without this search the second record would find GDB's own breakpoint
    // and take it for one the user had before.
    for (const GdbBreakpoint& other : breakpoints_) {
        if (&other != &record && other.mirrored && other.linear_start == record.linear_start &&
            other.length == record.length && kAccessOfType[other.type] == access) {
            record.existed_before = other.existed_before;
            record.was_enabled = other.was_enabled;
            shared = true;
            break;
        }
    }
    if (!shared) {
        const Breakpoint* before = debug_find_breakpoint(core_, record.linear_start, end, access, kSpaceLinear);
        record.existed_before = before != nullptr;
        record.was_enabled = before != nullptr && before->enabled != 0;
    }
    // On failure the record just stays unmirrored; RebaseBreakpoints tries it again at the next
    // change of base.
    record.mirrored = core_->AddBreakpoint(record.linear_start, end, access, kSpaceLinear);
    return record.mirrored;
}

void GdbTarget::RemoveMirroredBreakpoint(GdbBreakpoint& record) {
    if (!record.mirrored) return;
    record.mirrored = false;
    const uint8_t access = kAccessOfType[record.type];
    // While another record still needs the same debugger breakpoint, it stays. The last of them to
    // go removes or restores it.
    for (const GdbBreakpoint& other : breakpoints_) {
        if (&other != &record && other.mirrored && other.linear_start == record.linear_start &&
            other.length == record.length && kAccessOfType[other.type] == access)
            return;
    }
    if (!core_) return;
    // Uses the linear start stored when the breakpoint was set, because the base may have changed
    // since and would point elsewhere.
    const uint32_t end = record.linear_start + record.length - 1;
    // A breakpoint the user had before GDB came gets back its own state.
    if (record.existed_before)
        core_->SetBreakpointEnabled(record.linear_start, end, access, kSpaceLinear, record.was_enabled);
    else
        core_->RemoveBreakpoint(record.linear_start, end, access, kSpaceLinear);
}

// The body is "type,address,kind" in hex; anything from a semicolon on is ignored. "2,2000,4" is a
// write watch on the four bytes from 2000.
std::string GdbTarget::SetBreakpoint(bool insert, const std::string& body) {
    const size_t first = body.find(',');
    const size_t second = first == std::string::npos ? std::string::npos : body.find(',', first + 1);
    if (second == std::string::npos) return "E01";
    const size_t semicolon = body.find(';', second + 1);
    uint32_t type = 0, address = 0, kind = 0;
    if (!Hex32(body.substr(0, first), type) || !Hex32(body.substr(first + 1, second - first - 1), address) ||
        !Hex32(body.substr(second + 1, semicolon == std::string::npos ? std::string::npos : semicolon - second - 1),
               kind) ||
        type > 4)
        return "E01";
    // For execute breakpoints the kind describes the instruction and not a range, so they cover
    // one byte. For watches it is the number of bytes.
    uint32_t length = (type <= 1 || kind < 2) ? 1 : kind;
    if (type >= 2) {
        // A watch covers 1 to 4096 bytes that do not wrap past the top of
        // the address space; a kind of 0 covers nothing.
        if (kind == 0 || kind > kMaxWatchLength) return "E01";
        // Summed in 64 bits so that the overflow shows: a linear address of FFFFFFFC with length 4
        // just fits, FFFFFFFD does not.
        if (uint64_t(uint32_t(address + GetAddressBase())) + length - 1 > 0xFFFFFFFFull) return "E01";
    }
    // Compares GDB's own address and not the linear one, so a record is still found after the base
    // has moved.
    auto same = [&](const GdbBreakpoint& b) {
        return b.type == int32_t(type) && b.address == address && b.length == length;
    };
    for (size_t i = 0; i < breakpoints_.size(); ++i) {
        if (!same(breakpoints_[i])) continue;
        // Repeating an insert, or removing what is not there (below), is answered with OK and
        // changes nothing, so a repeated request does no harm.
        if (insert) return "OK";
        RemoveMirroredBreakpoint(breakpoints_[i]);
        breakpoints_.erase(breakpoints_.begin() + long(i));
        return "OK";
    }
    if (!insert) return "OK";
    GdbBreakpoint record;
    record.type = int32_t(type);
    record.address = address;
    record.length = length;
    if (!Mirror(record, GetAddressBase())) return "E01";
    breakpoints_.push_back(record);
    return "OK";
}

void GdbTarget::RebaseBreakpoints() {
    const uint32_t base = GetAddressBase();
    if (base == base_in_effect_) return;
    // All records leave the old addresses before any takes a new one, so Mirror does not meet
    // GDB's breakpoints from the old base when it looks for the user's. A record that does not fit
    // at the new base stays in the list, unset.
    for (GdbBreakpoint& b : breakpoints_) RemoveMirroredBreakpoint(b);
    for (GdbBreakpoint& b : breakpoints_) Mirror(b, base);
    base_in_effect_ = base;
}

void GdbTarget::RemoveAllBreakpoints() {
    for (GdbBreakpoint& b : breakpoints_) RemoveMirroredBreakpoint(b);
    breakpoints_.clear();
}

// ----------------------------------------------- queries and monitor

std::string GdbTarget::HandleQuery(const std::string& packet) {
    auto starts = [&](const char* prefix) { return packet.compare(0, std::strlen(prefix), prefix) == 0; };
    if (packet == "QStartNoAckMode") return "OK";
    if (starts("qSupported")) return kSupported;
    // The search for the offset starts right after this text:
    // "qXfer:features:read:target.xml:0,ffb" gives offset 0 and length 0xffb.
    static const char kXfer[] = "qXfer:features:read:target.xml";
    if (starts(kXfer)) {
        const size_t colon = packet.find(':', sizeof kXfer - 1);
        const size_t comma = colon == std::string::npos ? std::string::npos : packet.find(',', colon + 1);
        uint32_t offset = 0, length = 0;
        if (comma == std::string::npos || !Hex32(packet.substr(colon + 1, comma - colon - 1), offset) ||
            !Hex32(packet.substr(comma + 1), length))
            return "E01";
        // Decided once per connection, at the first read.
        if (target_xml_.empty()) target_xml_ = BuildTargetXml();
        // 'l' marks the last piece and 'm' says that more follows. A description of 5000 bytes
        // read 4091 at a time goes out as 'm' with 4091 bytes, then 'l' with 909. An offset at or
        // past the end gets a bare 'l'.
        if (offset >= target_xml_.size()) return "l";
        const size_t take = std::min<size_t>(length, target_xml_.size() - offset);
        return (offset + take < target_xml_.size() ? "m" : "l") + target_xml_.substr(offset, take);
    }
    // "1" means attached to something that already ran, so GDB detaches on quitting and does not
    // kill it.
    if (packet == "qAttached") return "1";
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    // All zero, because the base is added on this side. Offsets given here as well would move the
    // program's symbols twice.
    if (packet == "qOffsets") return "Text=0;Data=0;Bss=0";
    if (starts("qSymbol")) return "OK";
    if (starts("qThreadExtraInfo,")) return gdb_hex_encode("Korvane CPU");
    if (starts("qRcmd,")) return MonitorCommand(packet.substr(6));
    return "";
}

std::string GdbTarget::MonitorCommand(const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!HexBytes(hex, bytes)) return "E01";
    const std::string text(bytes.begin(), bytes.end());
    // Splits at the first space alone, so "symbols my game.map" keeps "my game.map" whole. Without
    // a space the whole text is the command word.
    const size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : text.substr(space + 1);
    const std::string output = MonitorText(word, argument);
    // An empty reply would tell GDB the command is not supported.
    return output.empty() ? "OK" : gdb_hex_encode(output);
}

std::string GdbTarget::MonitorText(const std::string& word, const std::string& argument) {
    // The index is the value kept in address_mode_: GetAddressBase and IsProtected32 test for 1,
    // linear, and ProgramBlock prints from the same order.
    static const char* const kModes[] = {"auto", "linear", "program"};
    if (word == "program") return ProgramBlock();
    if (word == "mode") {
        int mode = -1;
        for (int i = 0; i < 3; ++i)
            if (argument == kModes[i]) mode = i;
        if (mode < 0) return "mode linear, program or auto\n";
        address_mode_ = mode;
        RebaseBreakpoints();
        return "mode " + argument + ", base " + FormatString("%08X", GetAddressBase()) + "\n";
    }
    if (word == "base") {
        if (argument == "auto") {
            manual_base_set_ = false;
        } else {
            // "1A00", "0x1A00" and "$1A00" all give 0x1A00. Text that is not hex leaves the
            // earlier base in place.
            std::string digits = argument;
            if (digits.compare(0, 1, "$") == 0)
                digits.erase(0, 1);
            else if (digits.compare(0, 2, "0x") == 0 || digits.compare(0, 2, "0X") == 0)
                digits.erase(0, 2);
            uint32_t value = 0;
            if (!Hex32(digits, value)) return "base ADDRESS (hex) or auto\n";
            manual_base_set_ = true;
            manual_base_ = value;
        }
        // Breakpoints already set follow the new base at once; their addresses as GDB knows them
        // stay the same.
        RebaseBreakpoints();
        return FormatString("base %08X\n", GetAddressBase());
    }
    if (word == "relaunch") {
        return emu_program_relaunch(nullptr, wait_for_program_) ? "relaunching the game\n" : "no game is open\n";
    }
    if (word == "reset") {
        // The machine comes back stopped at its first instruction; GDB holds
        // it stopped already, so no stop reply goes out.
        emu_reset();
        if (core_) core_->DebugSetRunState(EmuDebugRunState::kBreak);
        running_ = false;
        return "reset\n";
    }
    if (word == "screen") {
        DebugTextScreen screen;
        std::string error;
        if (!debug_read_text_screen(core_, screen, error)) return error + "\n";
        std::string out;
        for (int32_t row = 0; row < screen.rows; ++row) out += debug_text_screen_line(screen, row) + "\n";
        return out;
    }
    if (word == "output") {
        // Reads from the start with a position of its own, so console_position_ and what
        // ReportStop still has to send are not disturbed.
        uint64_t next = 0;
        return emu_read_program_output(0, 0x10000, &next);
    }
    if (word == "symbols") {
        // Through the front, as the window loads them: the program status
        // names the file, and a base reported later relocates this map.
        const int loaded = emu_load_program_symbols(argument);
        if (loaded < 0) {
            Log::Print("[GDB] monitor symbols: %s is not a regular file this user can read", argument.c_str());
            return "unable to read " + argument + "\n";
        }
        return FormatString("%d symbols loaded\n", loaded);
    }
    return kHelp;
}

std::string GdbTarget::ProgramBlock() const {
    static const char* const kStates[] = {"none", "running", "exited"};
    static const char* const kModes[] = {"auto", "linear", "program"};
    ProgramStatus status;
    emu_get_program_status(status);
    // A state outside the table is shown as "none" and never used as an index.
    const int state = status.state >= 0 && status.state <= 2 ? status.state : 0;
    // Built piece by piece: a long host path must not push the base and
    // mode lines out of a fixed buffer.
    std::string out = std::string("state ") + kStates[state] + "\n";
    out += "path " + status.path + "\n";
    out += "host " + status.host_path + "\n";
    out += FormatString("psp %04X\nentry %04X:%04X\n", status.psp, status.cs, status.ip);
    out += FormatString("base %08X%s\n", GetAddressBase(), status.base_reported ? " (reported)" : "");
    out += std::string("mode ") + kModes[address_mode_] + "\n";
    if (state == 2) out += FormatString("exit code %d\n", status.exit_code);
    if (!status.symbol_file.empty())
        out += FormatString("symbols %d from ", int(status.symbols)) + status.symbol_file + "\n";
    return out;
}

// ------------------------------------------------------------ the front

GdbServer* gdb_server = nullptr;
// One instance for the whole process, created at the first call.
GdbTargetModule& gdb_target_module() {
    static GdbTargetModule state;
    return state;
}

// Creates the objects without listening yet: gdb_server_start opens the socket. The event context
// is set last, when the target is complete.
void gdb_front_init(KorvaneCore* core) {
    gdb_server = new GdbServer();
    gdb_target_module().target = new GdbTarget(core, gdb_server);
    emu_program_event_callback = emu_gdb_program_event;
    emu_program_module().event_context = gdb_target_module().target;
}

void gdb_front_destroy() {
    // No program event may reach the target once it is gone.
    if (emu_program_module().event_context == gdb_target_module().target) {
        emu_program_event_callback = nullptr;
        emu_program_module().event_context = nullptr;
    }
    // Needs both objects alive, as it detaches the client through the target and then stops the
    // server. The target is deleted before the server it points to, and the cleared pointers make
    // later updates and start requests do nothing.
    gdb_server_stop();
    delete gdb_target_module().target;
    gdb_target_module().target = nullptr;
    delete gdb_server;
    gdb_server = nullptr;
}

void gdb_front_update() {
    if (gdb_target_module().target) gdb_target_module().target->Update();
}

void gdb_install_front_hooks() {
    EmuServiceHooks hooks;
    // Starting the service succeeds whether or not a port is free, since no socket is opened here.
    hooks.start = [] {
        gdb_front_init(emu_core);
        return true;
    };
    hooks.stop = gdb_front_destroy;
    hooks.update = gdb_front_update;
    emu_install_service(EmuService::Gdb, hooks);
    DebugGdbControl control;
    control.status = [] {
        DebugGdbStatus s;
        if (!gdb_server || !gdb_server->IsRunning()) return s;
        s.running = true;
        s.connected = gdb_server->IsClientConnected();
        s.port = static_cast<uint16_t>(gdb_server->GetPort());
        return s;
    };
    // A server started from the debugger's control does not hold back a client's packets until a
    // program starts.
    control.start = [](uint16_t port) { return gdb_server_start(port, false); };
    control.stop = gdb_server_stop;
    debug_install_gdb_control(control);
}

void emu_gdb_program_event(void* target, int kind) {
    if (target) static_cast<GdbTarget*>(target)->OnProgramEvent(kind);
}

bool gdb_server_start(uint16_t port, bool wait_for_program) {
    if (!gdb_server || !gdb_target_module().target) return false;
    // Set before the server listens, because Update copies the flag as soon as it sees a
    // connection. With the server already running, the port is ignored and the new flag holds from
    // the next client on.
    gdb_target_module().target->set_wait_for_program(wait_for_program);
    if (!gdb_server->IsRunning() && !gdb_server->Start(port)) return false;
    config_debug.Debug = true;
    return true;
}

void gdb_server_stop() {
    if (!gdb_server || !gdb_server->IsRunning()) return;
    // The client is let go as a detach would: nothing of GDB's stays in the
    // debugger and the machine does not wait for a stop nobody will report.
    if (gdb_target_module().target && gdb_target_module().target->attached()) gdb_target_module().target->Detach();
    // Comes after the detach, because Update returns at once when the server is not running and
    // would not clean up after this client any more.
    gdb_server->Stop();
}
