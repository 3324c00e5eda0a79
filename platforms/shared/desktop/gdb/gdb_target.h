// The emulator side of the GDB server. Once per frame, on the main thread,
// it notices a new client, reports stops and the program's exit, passes the
// program's console output on, and runs the packets the socket side has
// queued. It drives the machine only through the debugger's run state: a
// GDB continue is the debugger's continue, a step its step into, a Ctrl-C
// its break. Breakpoints are mirrored into the debugger's own list, so
// nothing is ever written into guest memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GdbServer;
class KorvaneCore;

// One GDB breakpoint or watchpoint in GDB's address space.
struct GdbBreakpoint {
    int32_t type = 0;  // 0 software, 1 hardware, 2 write, 3 read, 4 access watch
    uint32_t address = 0;
    uint32_t length = 1;
    uint32_t linear_start = 0;  // address + base at the last mirroring
    bool mirrored = false;
    // The debugger breakpoint that the mirror stands on existed before it
    // (set through the GUI, a tool or a settings file), and whether it was
    // enabled then: taking the mirror away gives that state back instead of
    // deleting the user's breakpoint.
    bool existed_before = false;
    bool was_enabled = false;
};

class GdbTarget {
public:
    GdbTarget(KorvaneCore* core, GdbServer* server);
    ~GdbTarget();
    GdbTarget(const GdbTarget&) = delete;
    GdbTarget& operator=(const GdbTarget&) = delete;

    // The per-frame step (main thread, before the machine's frame).
    void Update();
    // Program tracker events: 1 loaded, 2 base reported, 3 exited.
    void OnProgramEvent(int kind);
    void HandlePacket(const std::string& data);
    void ReportStop();
    void SendConsoleOutput();
    std::string BuildStopReply();
    void Resume(bool step);
    // The name another client's refusal gives this one.
    std::string ClientName() const;
    bool MachineOff() const;
    void Detach();

    // Registers and memory.
    uint32_t GetAddressBase() const;
    bool IsProtected32() const;
    std::string BuildTargetXml() const;
    std::string ReadRegister(int n) const;
    bool WriteRegister(int n, const std::string& hex);
    std::string ReadMemory(uint32_t address, uint32_t length) const;

    // Breakpoints and watchpoints.
    std::string SetBreakpoint(bool insert, const std::string& body);
    void RemoveMirroredBreakpoint(GdbBreakpoint& record);
    void RebaseBreakpoints();
    void RemoveAllBreakpoints();

    // Queries and monitor commands.
    std::string HandleQuery(const std::string& packet);
    std::string MonitorCommand(const std::string& hex);

    bool attached() const { return attached_; }
    bool running() const { return running_; }
    void set_wait_for_program(bool on) { wait_for_program_ = on; }
    const std::vector<GdbBreakpoint>& breakpoints() const { return breakpoints_; }

    // The longest hold of a client while --gdb-wait waits for the program.
    static constexpr uint64_t kWaitLimitMs = 120000;

private:
    std::string RegisterPacket(char command, const std::string& body);
    std::string MemoryWritePacket(char command, const std::string& body);
    std::string MonitorText(const std::string& command, const std::string& argument);
    std::string ProgramBlock() const;
    // Mirrors one record at the current base; false when the debugger refuses.
    bool Mirror(GdbBreakpoint& record, uint32_t base);

    KorvaneCore* core_ = nullptr;
    GdbServer* server_ = nullptr;
    int32_t seen_connection_count_ = 0;
    bool attached_ = false;
    bool running_ = false;
    bool wait_for_program_ = false;
    bool waiting_ = false;
    uint64_t attach_time_ = 0;
    uint64_t console_position_ = 0;
    int32_t address_mode_ = 0;  // 0 auto, 1 linear, 2 program
    bool manual_base_set_ = false;
    uint32_t manual_base_ = 0;
    uint32_t base_in_effect_ = 0;
    bool exit_pending_ = false;
    int32_t exit_code_ = 0;
    bool interrupt_pending_ = false;
    std::vector<GdbBreakpoint> breakpoints_;
    std::string target_xml_;
};

// The hex forms of the remote protocol: a 32-bit value as its four bytes in
// little-endian order, and bytes as two lower-case digits each.
std::string gdb_hex_le32(uint32_t value);
std::string gdb_hex_encode(const std::string& bytes);

// The front's server and target: made by emu_init, gone after emu_destroy.
extern GdbServer* gdb_server;
// The running machine's GDB target, if the server is on.
struct GdbTargetModule {
    GdbTarget* target = nullptr;
};
GdbTargetModule& gdb_target_module();
void gdb_front_init(KorvaneCore* core);
void gdb_front_destroy();
void gdb_front_update();
// Has the front make the target with each machine, run its queued packets
// every frame and free it with the machine.
void gdb_install_front_hooks();
// The program-event listener gdb_front_init installs, with the target as its
// context.
void emu_gdb_program_event(void* target, int kind);
// Listens on 127.0.0.1:port and switches the debugger on; the wait flag is
// stored even when the server already runs (its port then stays).
bool gdb_server_start(uint16_t port, bool wait_for_program);
// Stops the server. An attached client is detached first: its breakpoints
// leave the debugger and a machine it held in break runs on.
void gdb_server_stop();
