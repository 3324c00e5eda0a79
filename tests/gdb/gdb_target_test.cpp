// The GDB target behind the emulator front, driven the way GDB drives it:
// packets over a loopback socket, answered by the front's per-frame step.
// The machine runs a few real-mode instructions placed in RAM.
#include "common/desktop_services.h"
#include "gdb/gdb_target.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "front/config.h"
#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "front/emu.h"
#include "gdb/gdb_server.h"
#include "gdb_client.h"
#include "common/program_events.h"
#include "debug/debug_symbols.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/korvane_core_access.h"

namespace {

std::string Hex(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// start, end, access, enabled
using BreakpointRow = std::tuple<uint32_t, uint32_t, int, int>;

class GdbTargetTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_gdb_XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        log_quiet = true;
        config_init_paths_at((dir_ + "/").c_str());
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = false;
        config_debug.Debug = false;
        config_emulator.StartPaused = false;
        ASSERT_TRUE(emu_power_on());
        ASSERT_TRUE(gdb_server_start(0, false));
        EXPECT_TRUE(config_debug.Debug);
        Attach();
        cpu_ = CoreDevices(emu_core).cpu;
    }
    void TearDown() override {
        client_.Close();
        emu_destroy();
        log_quiet = false;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A new connection, attached on the next step, with the machine stopped.
    void Attach() {
        const int32_t count = gdb_server->GetConnectionCount();
        ASSERT_TRUE(client_.Connect(gdb_server->GetPort()));
        for (int i = 0; i < 3000 && gdb_server->GetConnectionCount() == count; ++i) usleep(2000);
        ASSERT_EQ(gdb_server->GetConnectionCount(), count + 1);
        ASSERT_EQ(Ask("?"), "T05thread:1;");
        ASSERT_TRUE(emu_is_debugger_break());
    }
    // One packet and its reply, while GDB holds the machine stopped.
    std::string Ask(const std::string& packet) {
        EXPECT_TRUE(client_.Send(GdbClient::Frame(packet)));
        return client_.ReadPacket([] { gdb_front_update(); });
    }
    void Tell(const std::string& packet) { ASSERT_TRUE(client_.Send(GdbClient::Frame(packet))); }
    // The next packet while whole front updates (and so frames) run.
    std::string RunUntilPacket() {
        return client_.ReadPacket([] { emu_update(); });
    }
    // Front updates until the machine has left the break (the packet that
    // resumes it may still be on its way).
    void RunUntilRunning() {
        for (int i = 0; i < 5000 && emu_is_debugger_break(); ++i) {
            emu_update();
            usleep(1000);
        }
        ASSERT_FALSE(emu_is_debugger_break());
    }
    std::string Monitor(const std::string& command) {
        const std::string reply = Ask("qRcmd," + Hex(command));
        return reply == "OK" || reply.rfind("E", 0) == 0 ? reply : Unhex(reply);
    }

    // Real-mode code at 0000:7C00 with interrupts off, the machine at it.
    void Place(const std::vector<uint8_t>& code) {
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C00, code.data(), uint32_t(code.size())));
        cpu_->LoadRealModeSegment(SEG_CS, 0);
        cpu_->LoadRealModeSegment(SEG_SS, 0);
        cpu_->LoadRealModeSegment(SEG_DS, 0);
        cpu_->eip = 0x7C00;
        cpu_->regs[4] = 0x7000;
        cpu_->eflags = 0x0002;
        cpu_->halted = 0;
        emu_core->debugger.just_stopped = 0;
        emu_core->debugger.hit_pending = 0;
    }
    uint8_t Peek(uint32_t linear) {
        uint8_t b = 0;
        emu_core->PeekLinear(linear, &b);
        return b;
    }
    std::vector<BreakpointRow> DebuggerBreakpoints() const {
        std::vector<BreakpointRow> out;
        for (const Breakpoint& b : cpu_->debug_state.breakpoints)
            out.emplace_back(b.start, b.end, int(b.access), int(b.enabled));
        return out;
    }

    std::string dir_;
    GdbClient client_;
    Cpu* cpu_ = nullptr;
};

TEST_F(GdbTargetTest, QueriesAndPacketsWithFixedAnswers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+",
         "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+"},
        {"vCont?", "vCont;c;C;s;S;t"},
        {"qC", "QC1"},
        {"qAttached", "1"},
        {"qAttached:1", ""},
        {"qOffsets", "Text=0;Data=0;Bss=0"},
        {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},
        {"qSymbol::", "OK"},
        {"qThreadExtraInfo,1", Hex("Korvane CPU")},
        {"qTStatus", ""},
        {"Hg0", "OK"},
        {"T1", "OK"},
        {"vMustReplyEmpty", ""},
        {"!", ""},
        {"", ""},
    };
    for (const auto& [packet, reply] : cases) EXPECT_EQ(Ask(packet), reply) << packet;

    // The "OK" to QStartNoAckMode is acknowledged and framed as ever; later
    // packets get no "+".
    EXPECT_EQ(Ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(gdb_server->NoAckMode());
    Tell("qC");
    char first = 0;
    ASSERT_TRUE(client_.ReadByte(first, [] { gdb_front_update(); }));
    EXPECT_EQ(first, '$');
    std::string rest(6, ' ');
    for (char& c : rest) ASSERT_TRUE(client_.ReadByte(c, nullptr));
    EXPECT_EQ(rest, "QC1#" + GdbClient::Checksum("QC1"));
}

TEST_F(GdbTargetTest, TargetDescriptionIsReadWholeOrInPieces) {
    const std::string whole = Ask("qXfer:features:read:target.xml:0,fff");
    ASSERT_EQ(whole[0], 'l');
    const std::string xml = whole.substr(1);
    EXPECT_EQ(xml.size(), 2417u);
    EXPECT_NE(xml.find("<architecture>i8086</architecture>"), std::string::npos);
    for (const char* name : {"\"eax\"", "\"eip\" bitsize=\"32\" type=\"code_ptr\"", "\"st7\" bitsize=\"80\"",
                             "\"fop\" bitsize=\"32\" type=\"int\" group=\"float\""})
        EXPECT_NE(xml.find(name), std::string::npos) << name;

    std::string pieces;
    for (uint32_t offset = 0;; offset += 0x100) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%x,100", offset);
        const std::string reply = Ask(packet);
        ASSERT_FALSE(reply.empty());
        pieces += reply.substr(1);
        if (reply[0] == 'l') break;
        ASSERT_EQ(reply[0], 'm');
        ASSERT_EQ(reply.size(), 0x101u);
    }
    EXPECT_EQ(pieces, xml);
    EXPECT_EQ(Ask("qXfer:features:read:target.xml:2000,10"), "l");
    EXPECT_EQ(Ask("qXfer:features:read:target.xml:zz,10"), "E01");
    EXPECT_EQ(Ask("qXfer:features:read:target.xml:0"), "E01");

    // 32-bit protected mode names the i386; the connection keeps the
    // description it read first.
    cpu_->mode = CPU_MODE_PROTECTED;
    cpu_->seg[SEG_CS].attributes |= SEGA_BIG;
    const std::string i386 = gdb_target_module().target->BuildTargetXml();
    EXPECT_EQ(i386.size(), 2416u);
    EXPECT_NE(i386.find("<architecture>i386</architecture>"), std::string::npos);
    EXPECT_EQ(Ask("qXfer:features:read:target.xml:0,fff"), whole);
    cpu_->seg[SEG_CS].attributes &= uint16_t(~SEGA_BIG);
    cpu_->mode = CPU_MODE_REAL;
}

TEST_F(GdbTargetTest, RegistersReadAndWritten) {
    cpu_->LoadRealModeSegment(SEG_CS, 0xF000);
    cpu_->eip = 0xFFF0;
    const std::string g = Ask("g");
    ASSERT_EQ(g.size(), 352u);
    EXPECT_EQ(g.substr(64, 8), "f0ff0f00");
    EXPECT_EQ(Ask("p8"), "f0ff0f00");
    EXPECT_EQ(Ask("pa"), "00f00000");  // cs
    EXPECT_EQ(Ask("p20"), "E01");
    EXPECT_EQ(Ask("pzz"), "E01");
    EXPECT_EQ(Ask("p10").size(), 20u);
    // The program counter follows the address base.
    EXPECT_EQ(Monitor("base 10000"), "base 00010000\n");
    EXPECT_EQ(Ask("p8"), "f0ff0e00");
    EXPECT_EQ(Ask("P8=f0ff0e00"), "OK");
    EXPECT_EQ(cpu_->eip, 0xFFF0u);
    EXPECT_EQ(cpu_->seg[SEG_CS].base, 0xF0000u);
    EXPECT_EQ(Monitor("base auto"), "base 00000000\n");

    EXPECT_EQ(Ask("P0=78563412"), "OK");
    EXPECT_EQ(cpu_->regs[0], 0x12345678u);
    EXPECT_EQ(Ask("p0"), "78563412");
    EXPECT_EQ(Ask("Pa=00f00000"), "OK");  // the selector already loaded
    EXPECT_EQ(Ask("P0=1234"), "E01");     // fewer than four bytes
    EXPECT_EQ(Ask("P0"), "E01");
    EXPECT_EQ(Ask("P20=00000000"), "E01");

    // ST(0) goes to the physical register under TOP; fctrl is stored, the tag
    // word only accepted.
    const std::string st0 = "0000000000000080ff3f";  // 1.0
    EXPECT_EQ(Ask("P10=" + st0), "OK");
    const Fpu& fpu = *emu_core->FpuView();
    EXPECT_EQ(fpu.registers[fpu.Top()].significand, 0x8000000000000000ull);
    EXPECT_EQ(fpu.registers[fpu.Top()].sign_exponent, 0x3FFF);
    EXPECT_EQ(Ask("p10"), st0);
    EXPECT_EQ(Ask("P18=7f030000"), "OK");
    EXPECT_EQ(fpu.control_word, 0x037F);
    const uint16_t tags = fpu.GetTagWord();
    EXPECT_EQ(Ask("P1a=00000000"), "OK");
    EXPECT_EQ(fpu.GetTagWord(), tags);
    EXPECT_EQ(Ask("P10=0000"), "E01");

    // G writes EAX to EFLAGS and nothing past them.
    std::string body = Ask("g");
    body.replace(0, 8, "efbeadde");
    body.replace(13 * 8, 8, "34120000");  // es
    EXPECT_EQ(Ask("G" + body), "OK");
    EXPECT_EQ(cpu_->regs[0], 0xDEADBEEFu);
    EXPECT_EQ(cpu_->seg[SEG_ES].selector, 0);
    EXPECT_EQ(Ask("G" + body.substr(0, 126)), "E01");
    EXPECT_EQ(Ask("G" + body.substr(0, 127) + "x"), "E01");
}

TEST_F(GdbTargetTest, MemoryReadAndWritten) {
    EXPECT_EQ(Ask("m0,8000").size(), 8192u);  // at most 4096 bytes a reply
    EXPECT_EQ(Ask("m0,0"), "");
    uint8_t b = 0;
    ASSERT_FALSE(emu_core->PeekLinear(0x40000000, &b));
    EXPECT_EQ(Ask("m40000000,10"), "E14");
    // A read that runs into nothing answers the readable part.
    uint32_t hole = emu_core->running_config.ram_bytes;
    while (hole < 0x40000000 && emu_core->PeekLinear(hole, &b)) hole += 0x1000;
    ASSERT_LT(hole, 0x40000000u);
    char packet[32];
    std::snprintf(packet, sizeof packet, "m%x,8", hole - 3);
    EXPECT_EQ(Ask(packet).size(), 6u);
    EXPECT_EQ(Ask("m1000"), "E01");
    EXPECT_EQ(Ask("m1000,zz"), "E01");

    const uint8_t before[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x1000, before, 4));
    EXPECT_EQ(Ask("m1000,4"), "11223344");
    EXPECT_EQ(Ask("M1000,2:"), "OK");
    EXPECT_EQ(Ask("m1000,2"), "1122");
    EXPECT_EQ(Ask("M1000,1:aabb"), "OK");  // cut to its length
    EXPECT_EQ(Ask("m1000,2"), "aa22");
    EXPECT_EQ(Ask("X1001,3:#$}"), "OK");  // binary data, escaped on the wire
    EXPECT_EQ(Ask("m1000,4"), "aa23247d");
    for (const char* bad : {"M1000,1:zz", "M1000:aa", "M1000,1aa", "Mxx,1:aa", "X1000:ab"})
        EXPECT_EQ(Ask(bad), "E01") << bad;
    EXPECT_EQ(Ask("m1000,4"), "aa23247d");
    // Addresses are relative to the base.
    EXPECT_EQ(Monitor("base 1000"), "base 00001000\n");
    EXPECT_EQ(Ask("m0,1"), "aa");
    EXPECT_EQ(Ask("M3,1:55"), "OK");
    EXPECT_EQ(Peek(0x1003), 0x55);
}

TEST_F(GdbTargetTest, BreakpointAndWatchpointPackets) {
    cpu_->debug_state.breakpoints.clear();
    struct Step {
        const char* packet;
        const char* reply;
        std::vector<BreakpointRow> debugger;  // the debugger's list afterwards
    };
    const std::vector<Step> steps = {
        {"Z0,100,1", "OK", {{0x100, 0x100, 1, 1}}},
        {"Z0,100,1", "OK", {{0x100, 0x100, 1, 1}}},
        // Software and hardware breakpoints at one address share one.
        {"Z1,100,1", "OK", {{0x100, 0x100, 1, 1}}},
        {"z0,100,1", "OK", {{0x100, 0x100, 1, 1}}},
        {"z1,100,1", "OK", {}},
        {"z1,100,1", "OK", {}},
        {"Z0,200,1;X2,2f01", "OK", {{0x200, 0x200, 1, 1}}},
        {"z0,200,1", "OK", {}},
        {"Z2,1000,4", "OK", {{0x1000, 0x1003, 4, 1}}},
        {"Z3,1000,1", "OK", {{0x1000, 0x1003, 4, 1}, {0x1000, 0x1000, 2, 1}}},
        {"Z4,1000,2", "OK", {{0x1000, 0x1003, 4, 1}, {0x1000, 0x1000, 2, 1}, {0x1000, 0x1001, 6, 1}}},
        {"z3,1000,1", "OK", {{0x1000, 0x1003, 4, 1}, {0x1000, 0x1001, 6, 1}}},
        {"z2,1000,4", "OK", {{0x1000, 0x1001, 6, 1}}},
        {"z4,1000,2", "OK", {}},
        // Malformed, or a watch over nothing, over more than 4 KiB or past
        // the top of the address space.
        {"Z5,100,1", "E01", {}},
        {"Z0,100", "E01", {}},
        {"Z0,xyz,1", "E01", {}},
        {"Z2,1000,0", "E01", {}},
        {"Z2,0,ffffffff", "E01", {}},
        {"Z2,0,1001", "E01", {}},
        {"Z2,fffffffe,4", "E01", {}},
        {"Z2,fffffffc,4", "OK", {{0xFFFFFFFC, 0xFFFFFFFF, 4, 1}}},
        {"z2,fffffffc,4", "OK", {}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(Ask(s.packet), s.reply) << s.packet;
        EXPECT_EQ(DebuggerBreakpoints(), s.debugger) << s.packet;
    }
}

// The user's own breakpoints (GUI, tools, settings file) come out of a GDB
// session exactly as they went in, whatever GDB set and removed over them.
TEST_F(GdbTargetTest, UserBreakpointsSurviveGdb) {
    cpu_->debug_state.breakpoints.clear();
    ASSERT_TRUE(emu_core->AddBreakpoint(0x200, 0x200, kBreakExecute, kSpaceLinear));
    ASSERT_TRUE(emu_core->AddBreakpoint(0x300, 0x300, kBreakExecute, kSpaceLinear));
    ASSERT_TRUE(emu_core->SetBreakpointEnabled(0x300, 0x300, kBreakExecute, kSpaceLinear, false));
    const std::vector<BreakpointRow> users = {{0x200, 0x200, 1, 1}, {0x300, 0x300, 1, 0}};

    EXPECT_EQ(Ask("Z0,200,1"), "OK");
    EXPECT_EQ(Ask("Z0,300,1"), "OK");
    EXPECT_EQ(Ask("Z1,300,1"), "OK");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x200, 0x200, 1, 1}, {0x300, 0x300, 1, 1}}));
    EXPECT_EQ(Ask("z0,200,1"), "OK");
    EXPECT_EQ(Ask("z0,300,1"), "OK");
    EXPECT_EQ(DebuggerBreakpoints()[1], (BreakpointRow{0x300, 0x300, 1, 1}));  // Z1 still holds it
    EXPECT_EQ(Ask("z1,300,1"), "OK");
    EXPECT_EQ(DebuggerBreakpoints(), users);

    // A detach and a new attach give the same back.
    EXPECT_EQ(Ask("Z0,300,1"), "OK");
    EXPECT_EQ(Ask("Z0,400,1"), "OK");
    EXPECT_EQ(Ask("D"), "OK");
    EXPECT_EQ(DebuggerBreakpoints(), users);
    Attach();
    EXPECT_EQ(Ask("Z0,300,1"), "OK");
    Attach();
    EXPECT_EQ(DebuggerBreakpoints(), users);
    // So does a rebase, which takes every mirror away and sets it again.
    EXPECT_EQ(Ask("Z0,100,1"), "OK");
    EXPECT_EQ(Monitor("base 200"), "base 00000200\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x200, 0x200, 1, 1}, {0x300, 0x300, 1, 1}}));
    EXPECT_EQ(Monitor("base auto"), "base 00000000\n");
    EXPECT_EQ(DebuggerBreakpoints(),
              (std::vector<BreakpointRow>{{0x200, 0x200, 1, 1}, {0x300, 0x300, 1, 0}, {0x100, 0x100, 1, 1}}));
    EXPECT_EQ(Ask("z0,100,1"), "OK");
    EXPECT_EQ(DebuggerBreakpoints(), users);
}

TEST_F(GdbTargetTest, MirrorsFollowTheAddressBase) {
    cpu_->debug_state.breakpoints.clear();
    EXPECT_EQ(Ask("Z0,100,1"), "OK");
    EXPECT_EQ(Ask("Z2,10,2"), "OK");
    EXPECT_EQ(Monitor("base 20000"), "base 00020000\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x20100, 0x20100, 1, 1}, {0x20010, 0x20011, 4, 1}}));
    // Linear mode shows base 0 but keeps the manual base for later.
    EXPECT_EQ(Monitor("mode linear"), "mode linear, base 00000000\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x100, 0x100, 1, 1}, {0x10, 0x11, 4, 1}}));
    EXPECT_EQ(Monitor("base 0x30000"), "base 00000000\n");
    EXPECT_EQ(Monitor("mode program"), "mode program, base 00030000\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x30100, 0x30100, 1, 1}, {0x30010, 0x30011, 4, 1}}));
    // A mirror that would wrap past the top is left out until the base moves.
    EXPECT_EQ(Monitor("base $ffffffef"), "base FFFFFFEF\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0xEF, 0xEF, 1, 1}}));
    EXPECT_EQ(Monitor("mode auto"), "mode auto, base FFFFFFEF\n");
    EXPECT_EQ(Monitor("base auto"), "base 00000000\n");
    EXPECT_EQ(DebuggerBreakpoints(), (std::vector<BreakpointRow>{{0x100, 0x100, 1, 1}, {0x10, 0x11, 4, 1}}));
    EXPECT_EQ(Ask("D"), "OK");
    EXPECT_TRUE(DebuggerBreakpoints().empty());
}

TEST_F(GdbTargetTest, StopRepliesNameWhatStoppedTheMachine) {
    // 7C00 mov al,5Ah / 7C02 mov [1002h],al / 7C05 mov al,[2000h] / 7C08 nop
    // 7C09 nop / 7C0A nop / 7C0B jmp $
    Place({0xB0, 0x5A, 0xA2, 0x02, 0x10, 0xA0, 0x00, 0x20, 0x90, 0x90, 0x90, 0xEB, 0xFE});
    cpu_->debug_state.breakpoints.clear();
    EXPECT_EQ(Ask("Z2,1000,4"), "OK");
    Tell("c");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;watch:1002;");
    EXPECT_EQ(Peek(0x1002), 0x5A);
    EXPECT_EQ(Ask("Z4,2000,1"), "OK");
    Tell("vCont;c:1");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;rwatch:2000;");
    // The machine stands at 7C08: a breakpoint there would not stop the
    // continue that starts from it.
    EXPECT_EQ(cpu_->eip, 0x7C08u);
    EXPECT_EQ(Ask("Z1,7c09,1"), "OK");
    EXPECT_EQ(Ask("Z0,7c0a,1"), "OK");
    Tell("c");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;hwbreak:;");
    EXPECT_EQ(cpu_->eip, 0x7C09u);
    Tell("c");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;swbreak:;");
    EXPECT_EQ(cpu_->eip, 0x7C0Au);
    // A step answers on a later frame, one instruction on.
    Tell("s");
    EXPECT_FALSE(client_.HasPending() && client_.ReadPacket() != "<none>");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;");
    EXPECT_EQ(cpu_->eip, 0x7C0Bu);
    // A breakpoint the user set is reported like GDB's own.
    Place({0x90, 0x90, 0xEB, 0xFE});
    ASSERT_TRUE(emu_core->AddBreakpoint(0x7C01, 0x7C01, kBreakExecute, kSpaceLinear));
    Tell("vCont;c");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;swbreak:;");
    // Watch addresses are relative to the base.
    for (const char* remove : {"z2,1000,4", "z4,2000,1", "z1,7c09,1", "z0,7c0a,1"}) EXPECT_EQ(Ask(remove), "OK");
    Place({0xB0, 0x5A, 0xA2, 0x02, 0x10, 0xEB, 0xFE});
    EXPECT_EQ(Monitor("base 1000"), "base 00001000\n");
    EXPECT_EQ(Ask("Z2,2,1"), "OK");
    Tell("c");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;watch:2;");
}

TEST_F(GdbTargetTest, CtrlCStopsARunningMachineOnce) {
    Place({0xEB, 0xFE});
    Tell("c");
    RunUntilRunning();
    for (int i = 0; i < 3; ++i) emu_update();
    EXPECT_FALSE(emu_is_debugger_break());
    ASSERT_TRUE(client_.Send("\x03"));
    EXPECT_EQ(RunUntilPacket(), "T02thread:1;");
    EXPECT_TRUE(emu_is_debugger_break());
    // Nothing more was sent: the next packet is the answer to the next question.
    ASSERT_TRUE(client_.Send("\x03"));  // already stopped: nothing
    EXPECT_EQ(Ask("qC"), "QC1");
    // vCont;t stops as an interrupt does.
    Tell("c");
    RunUntilRunning();
    Tell("vCont;t");
    EXPECT_EQ(RunUntilPacket(), "T02thread:1;");
    EXPECT_EQ(Ask("qC"), "QC1");
}

TEST_F(GdbTargetTest, ProgramConsoleAndExitReachGdb) {
    // The guest tools' console: "Hi" then the exit with code 300 (the low
    // byte, 2Ch, is the exit code).
    // 7C00 mov si,7D00h / mov cx,2 / mov al,4 / mov dx,520h / out dx,al
    // mov bx,012Ch / mov al,3 / out dx,al / jmp $
    Place({0xBE, 0x00, 0x7D, 0xB9, 0x02, 0x00, 0xB0, 0x04, 0xBA, 0x20,
           0x05, 0xEE, 0xBB, 0x2C, 0x01, 0xB0, 0x03, 0xEE, 0xEB, 0xFE});
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7D00, reinterpret_cast<const uint8_t*>("Hi"), 2));
    Tell("c");
    EXPECT_EQ(RunUntilPacket(), "O" + Hex("Hi"));
    EXPECT_EQ(RunUntilPacket(), "W2c");
    EXPECT_EQ(Monitor("output"), "Hi");
    // The machine was not stopped by the exit.
    EXPECT_FALSE(emu_is_debugger_break());
    EXPECT_NE(Monitor("program").find("state exited\n"), std::string::npos);
}

TEST_F(GdbTargetTest, MonitorCommands) {
    const std::string help = Monitor("help");
    EXPECT_EQ(help.rfind("Korvane monitor commands:\n", 0), 0u);
    EXPECT_NE(help.find("  symbols FILE     load program symbols into the Korvane debugger\n"), std::string::npos);
    EXPECT_EQ(Monitor(""), help);
    EXPECT_EQ(Monitor("Mode linear"), help);  // words are compared with case
    EXPECT_EQ(Monitor("mode linear"), "mode linear, base 00000000\n");
    EXPECT_EQ(Monitor("mode foo"), "mode linear, program or auto\n");
    EXPECT_EQ(Monitor("mode auto"), "mode auto, base 00000000\n");
    for (const char* base : {"base 0x1000", "base $1000", "base 1000", "base 0X1000"})
        EXPECT_EQ(Monitor(base), "base 00001000\n") << base;
    EXPECT_EQ(Monitor("base zz"), "base ADDRESS (hex) or auto\n");
    EXPECT_EQ(Monitor("base"), "base ADDRESS (hex) or auto\n");
    EXPECT_EQ(Monitor("base auto"), "base 00000000\n");
    // The program block (the tracked program lives as long as the process).
    const std::string program = Monitor("program");
    EXPECT_EQ(program.rfind("state ", 0), 0u) << program;
    for (const char* line : {"\npath ", "\nhost ", "\npsp ", "\nentry ", "\nbase ", "\nmode auto\n"})
        EXPECT_NE(program.find(line), std::string::npos) << line << program;
    EXPECT_EQ(Monitor("relaunch"), "no game is open\n");
    EXPECT_EQ(Monitor("symbols"), "0 symbols loaded\n");
    EXPECT_EQ(Monitor("symbols " + dir_ + "/missing.map"), "unable to read " + dir_ + "/missing.map\n");
    // No console output: "OK", which GDB takes for a command without output.
    EXPECT_EQ(Monitor("output"), "OK");
    EXPECT_EQ(Ask("qRcmd,6x"), "E01");

    // Symbols relative to the program's base; the program block names them.
    const std::string map = dir_ + "/prog.sym";
    FILE* f = std::fopen(map.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("00000010 start\n00000020 finish\n", f);
    std::fclose(f);
    EXPECT_EQ(Monitor("symbols " + map), "2 symbols loaded\n");
    EXPECT_NE(Monitor("program").find("symbols 2 from " + map + "\n"), std::string::npos);

    // The screen of the text mode the firmware sets up.
    emu_core->DebugResume();
    std::string screen = Monitor("screen");
    for (int i = 0; i < 1200 && screen.find("not in a text mode") != std::string::npos; ++i) {
        emu_update();
        if (i % 20 == 19) screen = Monitor("screen");
    }
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25) << screen;

    // Reset: back stopped at the reset vector, with no stop reply.
    cpu_->eip = 0x1234;
    EXPECT_EQ(Monitor("reset"), "reset\n");
    EXPECT_TRUE(emu_is_debugger_break());
    EXPECT_EQ(cpu_->seg[SEG_CS].selector, 0xF000);
    EXPECT_EQ(cpu_->eip, 0xFFF0u);
    for (int i = 0; i < 3; ++i) emu_update();
    EXPECT_EQ(cpu_->eip, 0xFFF0u);
    EXPECT_EQ(Ask("qC"), "QC1");
}

// A map loaded by the monitor after the program started is the program's:
// the status names it, and the base the program reports later moves its
// plain addresses (the segment-relative ones stay with the load segment).
TEST_F(GdbTargetTest, MonitorSymbolsFollowTheBaseTheProgramReports) {
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    ReportProgramLoaded(port, "C:\\GAME\\RUN.COM", 0x1000);
    const std::string map = WriteProgramMap(dir_ + "/run.map");
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(Monitor("symbols " + map), "2 symbols loaded\n");
    EXPECT_STREQ(debug_symbols_lookup(0x10020, nullptr), "Finish");

    ReportProgramBase(port, 0x200000);
    ProgramStatus status;
    emu_get_program_status(status);
    EXPECT_EQ(status.symbol_file, map);
    EXPECT_EQ(status.symbols, 2u);
    const std::string block = Monitor("program");
    EXPECT_NE(block.find("base 00200000 (reported)\n"), std::string::npos) << block;
    EXPECT_NE(block.find("symbols 2 from " + map + "\n"), std::string::npos) << block;
    EXPECT_STREQ(debug_symbols_lookup(0x200020, nullptr), "Finish");
    EXPECT_EQ(debug_symbols_lookup(0x10020, nullptr), nullptr);
    EXPECT_STREQ(debug_symbols_lookup(0x10100, nullptr), "Entry");

    // In program mode GDB's address of Finish (its offset) lands on the
    // relocated symbol.
    EXPECT_EQ(Monitor("mode program"), "mode program, base 00200000\n");
    EXPECT_EQ(Ask("Z0,20,1"), "OK");
    const std::vector<BreakpointRow> rows = DebuggerBreakpoints();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(debug_symbols_lookup(std::get<0>(rows[0]), nullptr), "Finish");
    EXPECT_EQ(Ask("z0,20,1"), "OK");
    Monitor("mode auto");

    // A file that cannot be read leaves no file named.
    EXPECT_EQ(Monitor("symbols " + dir_ + "/gone.map"), "unable to read " + dir_ + "/gone.map\n");
    EXPECT_EQ(Monitor("program").find("symbols "), std::string::npos);
    ReportProgramExit(port);
}

TEST_F(GdbTargetTest, DetachKillAndStopLetTheMachineRunOn) {
    cpu_->debug_state.breakpoints.clear();
    Place({0xEB, 0xFE});
    for (const char* leave : {"D", "vKill;1", "k"}) {
        SCOPED_TRACE(leave);
        EXPECT_EQ(Ask("Z0,7c00,1"), "OK");
        if (leave[0] == 'k') {
            Tell(leave);
            EXPECT_EQ(Ask("qC"), "QC1");  // handled, without an answer of its own
        } else {
            EXPECT_EQ(Ask(leave), "OK");
        }
        EXPECT_FALSE(gdb_target_module().target->attached());
        EXPECT_FALSE(emu_is_debugger_break());
        EXPECT_TRUE(DebuggerBreakpoints().empty());
        Attach();
    }
    // The client goes away: detached on the next step.
    EXPECT_EQ(Ask("Z0,7c00,1"), "OK");
    client_.Close();
    for (int i = 0; i < 3000 && gdb_server->IsClientConnected(); ++i) usleep(2000);
    gdb_front_update();
    EXPECT_FALSE(gdb_target_module().target->attached());
    EXPECT_FALSE(emu_is_debugger_break());
    EXPECT_TRUE(DebuggerBreakpoints().empty());

    // Stopping the server lets its client go the same way.
    Attach();
    EXPECT_EQ(Ask("Z0,7c00,1"), "OK");
    gdb_server_stop();
    EXPECT_FALSE(gdb_server->IsRunning());
    EXPECT_FALSE(gdb_target_module().target->attached());
    EXPECT_FALSE(emu_is_debugger_break());
    EXPECT_TRUE(DebuggerBreakpoints().empty());
}

// With the wait flag a client is held, its packets queued, until the program
// runs and the machine has stopped at its entry.
TEST_F(GdbTargetTest, WaitHoldsTheClientUntilTheProgramStops) {
    // 7C00 mov al,1 / mov dx,520h / out dx,al (the program is loaded) / jmp $
    Place({0xB0, 0x01, 0xBA, 0x20, 0x05, 0xEE, 0xEB, 0xFE});
    emu_core->DebugResume();
    ProgramStatus status;
    for (int i = 0; i < 600 && status.state != 1; ++i) {
        emu_update();
        emu_get_program_status(status);
    }
    ASSERT_EQ(status.state, 1);
    ASSERT_FALSE(emu_is_debugger_break());

    ASSERT_TRUE(gdb_server_start(0, true));  // running already: only the flag changes
    ASSERT_TRUE(client_.Connect(gdb_server->GetPort()));
    Tell("?");
    char ack = 0;
    ASSERT_TRUE(client_.ReadByte(ack, nullptr));
    EXPECT_EQ(ack, '+');
    for (int i = 0; i < 10; ++i) emu_update();
    EXPECT_FALSE(client_.HasPending());
    EXPECT_FALSE(emu_is_debugger_break());
    // The stop at the program's entry ends the hold.
    emu_core->DebugPause();
    EXPECT_EQ(client_.ReadPacket([] { gdb_front_update(); }), "T05thread:1;");
}

}  // namespace

namespace {

// The front's MCP server over a pair of pipes, answered by the front's frames.
struct McpPipes {
    McpServer* server = mcp_server_module().server;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    std::string pending;

    McpPipes() {
        EXPECT_NE(server, nullptr);
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        server->transport_kind = 0;
        server->stdio_in_fd = in[0];
        server->stdio_out_fd = out[1];
        server->resource_root = "/nonexistent";
        server->Start();
        log_quiet = true;
        Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
             R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_NE(Answer().find("korvane-mcp-server"), std::string::npos);
    }
    ~McpPipes() {
        server->Reset();
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void Call(int id, const std::string& tool, const std::string& arguments = "{}") {
        Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
             R"(","arguments":)" + arguments + "}}");
    }
    // The next answer line while the front runs its frames; "" when none
    // comes within the bound.
    std::string Answer(int frames = 3000) {
        for (int i = 0; i < frames; ++i) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, size_t(n));
                continue;
            }
            emu_update();
            usleep(500);
        }
        return "";
    }
};

}  // namespace

// MCP and GDB at once: run control has one owner. An MCP call that would run
// the machine while a GDB client runs it is answered at once with an error
// naming that client (before, debug_step_frame waited until GDB stopped the
// machine); MCP may still stop it, and GDB is told of that stop. While an MCP
// call runs the machine, GDB's continue and step get an error reply.
TEST_F(GdbTargetTest, RunControlHasOneOwnerBetweenMcpAndGdb) {
    Place({0xEB, 0xFE});
    McpPipes mcp;
    Tell("c");
    RunUntilRunning();
    const std::string gdb_client = "the GDB client on port " + std::to_string(gdb_server->GetPort());
    int id = 1;
    for (const char* tool : {"debug_step_frame", "debug_continue", "debug_step_into"}) {
        SCOPED_TRACE(tool);
        mcp.Call(id, tool);
        const nlohmann::json answer = nlohmann::json::parse(mcp.Answer(200));
        EXPECT_EQ(answer["id"], id++);
        EXPECT_NE(answer.dump().find("The machine is run by " + gdb_client), std::string::npos) << answer.dump();
        EXPECT_FALSE(emu_is_debugger_break());
    }
    // Stopping is never refused, and GDB hears of the stop.
    mcp.Call(id++, "debug_pause");
    EXPECT_NE(mcp.Answer(200).find("success"), std::string::npos);
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;");

    // Now MCP runs the machine: GDB's continue and step are refused, with the
    // reason on GDB's console, and MCP's run goes on.
    mcp.Call(id++, "debug_continue");
    EXPECT_NE(mcp.Answer(200).find("success"), std::string::npos);
    ASSERT_FALSE(emu_is_debugger_break());
    for (const char* packet : {"c", "s", "vCont;c"}) {
        SCOPED_TRACE(packet);
        Tell(packet);
        EXPECT_EQ(Unhex(RunUntilPacket().substr(1)), "Korvane: the machine is run by an MCP client until it stops\n");
        EXPECT_EQ(RunUntilPacket(), "E02");
        EXPECT_FALSE(emu_is_debugger_break());
    }
    // Once stopped, GDB may run it again.
    mcp.Call(id++, "debug_pause");
    EXPECT_NE(mcp.Answer(200).find("success"), std::string::npos);
    Tell("s");
    EXPECT_EQ(RunUntilPacket(), "T05thread:1;");
}

// With the machine off a continue, a step and an interrupt get an error
// reply at once (before, none came and GDB waited for good).
TEST_F(GdbTargetTest, RunControlWithTheMachineOffIsAnsweredWithAnError) {
    emu_power_off();
    for (const char* packet : {"c", "s", "vCont;s:1"}) {
        SCOPED_TRACE(packet);
        Tell(packet);
        EXPECT_EQ(Unhex(RunUntilPacket().substr(1)), "Korvane: the machine is off\n");
        EXPECT_EQ(RunUntilPacket(), "E01");
    }
    ASSERT_TRUE(client_.Send("\x03"));
    EXPECT_EQ(RunUntilPacket(), "E01");
    EXPECT_EQ(Ask("qC"), "QC1");  // nothing else was sent
}
