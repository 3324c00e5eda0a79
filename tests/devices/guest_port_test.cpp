// Guest console and guest-tool ports, with the processor's registers and DS
// segment as the guest leaves them at its OUT instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "devices/guest_port.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"

namespace {

// A real-mode guest with 2 MiB of zeroed RAM. The memory region points into ram, and the port
// points to cpu and to the rig itself, so a rig must stay where it was built: a copy would leave
// its port tied to the old object.
struct GuestRig {
    MemoryBus memory;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
    Cpu cpu;
    GuestPort port;
    std::vector<int> events;
    GuestRig() {
        memory.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0,
                         MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        cpu.memory_bus = &memory;
        // Real-mode DS at segment 0x1000.
        cpu.mode = CPU_MODE_REAL;
        cpu.cr0 = 0;
        // A real-mode base is the selector times 16, here 0x1000 * 16 = 0x10000. Both are written
        // because the fields are filled directly, so offset SI in DS is ram[0x10000 + SI].
        cpu.seg[3].selector = 0x1000;
        cpu.seg[3].base = 0x10000;
        cpu.seg[3].limit = 0xFFFF;
        cpu.seg[3].attributes = SEGA_PRESENT;
        // Without SEGA_BIG this is 16-bit code, so a length comes from CX and not from ECX.
        cpu.seg[1].attributes = SEGA_PRESENT;
        port.cpu = &cpu;
        port.console_enabled = 1;
        port.tool_ports_enabled = 1;
        port.event_context = this;
        port.event_callback = [](void* c, int kind) { static_cast<GuestRig*>(c)->events.push_back(kind); };
    }
    // The region is mapped from 0, so a linear address is also an index into ram. The string's
    // size is used, which copies zero bytes inside it too; the caller keeps the end within ram.
    void Poke(uint32_t linear, const std::string& s) { std::memcpy(&ram[linear], s.data(), s.size()); }
    // The port takes its arguments from the registers during this write, so they have to be loaded
    // first.
    void Command(uint8_t c) { port.WritePort(0x520, c); }
    // Unrolls the ring from its oldest character: with start at kRingSize - 1, i = 1 wraps to
    // index 0.
    std::string ConsoleText() const {
        std::string s;
        for (uint32_t i = 0; i < port.console.count; i++)
            s.push_back(static_cast<char>(port.console.text[(port.console.start + i) % BiosDebugConsole::kRingSize]));
        return s;
    }
};

TEST(GuestPort, IdentificationAndSwitches) {
    GuestRig r;
    EXPECT_EQ(r.port.ReadPort(0x520), 0x4B);
    EXPECT_EQ(r.port.ReadPort(0xE9), 0xE9);
    r.port.tool_ports_enabled = 0;
    r.port.console_enabled = 0;
    EXPECT_EQ(r.port.ReadPort(0x520), 0xFF);
    EXPECT_EQ(r.port.ReadPort(0x521), 0xFF);
    EXPECT_EQ(r.port.ReadPort(0xE9), 0xFF);
    r.port.WritePort(0xE9, 'x');
    // Command 3 reports a program's exit and would set state to 2. With the tool ports off, state
    // must stay 0.
    r.cpu.regs[3] = 0x0102;
    r.Command(3);
    EXPECT_EQ(r.port.console.total, 0u);
    EXPECT_EQ(r.port.state, 0);
}

TEST(GuestPort, ConsoleTextReachesTheRing) {
    GuestRig r;
    for (char c : std::string("hi\r\n")) r.port.WritePort(0xE9, static_cast<uint8_t>(c));
    EXPECT_EQ(r.ConsoleText(), "hi\r\n");
    // The ring keeps the newest 64 KB.
    for (uint32_t i = 0; i < BiosDebugConsole::kRingSize; i++) r.port.WritePort(0xE9, 'a' + i % 26);
    // count stops at the ring size while total goes on. The first four characters were pushed out,
    // which leaves the letter written at i = 0 as the oldest.
    EXPECT_EQ(r.port.console.count, BiosDebugConsole::kRingSize);
    EXPECT_EQ(r.port.console.total, 4u + BiosDebugConsole::kRingSize);
    EXPECT_EQ(r.ConsoleText()[0], 'a');
}

TEST(GuestPort, CommandTextIsReadByteByByte) {
    GuestRig r;
    r.port.command_text = "GAME.EXE /X";
    // A leftover position: command 6 has to rewind it to 0, or the text would begin at its sixth
    // character.
    r.port.command_pos = 5;
    r.Command(6);
    std::string got;
    // Reading 0x521 does not move on by itself; AdvanceCommandText does. Reads 0 to 10 return the
    // 11 characters, and the three after them return 0 while command_pos stays at 11.
    for (int i = 0; i < 14; i++) {
        const uint8_t b = r.port.ReadPort(0x521);
        r.port.AdvanceCommandText();
        if (b)
            got.push_back(static_cast<char>(b));
        else
            EXPECT_GE(i, 11);
    }
    EXPECT_EQ(got, "GAME.EXE /X");
    EXPECT_EQ(r.port.command_pos, 11u);
}

TEST(GuestPort, ProgramLifecycleEvents) {
    GuestRig r;
    r.Poke(0x10000 + 0x80, std::string("C:\\GAMES\\DOOM.EXE\0", 19));
    r.cpu.regs[0] = 0x0100;      // AH = 1: break at entry
    r.cpu.regs[3] = 0x2000;      // BX = PSP
    r.cpu.regs[1] = 0x20100000;  // CS:IP = 2010:0000
    r.cpu.regs[7] = 0x30000400;  // SS:SP
    r.cpu.regs[6] = 0x0080;      // SI
    r.Command(1);
    EXPECT_EQ(r.port.state, 1);
    EXPECT_EQ(r.port.start_flags, 1);
    EXPECT_STREQ(r.port.name, "C:\\GAMES\\DOOM.EXE");
    // ECX packs CS in its high half and IP in its low half, so 0x20100000 is 2010:0000; EDI packs
    // SS:SP in the same way. base is the linear form, 0x2010 * 16 = 0x20100.
    EXPECT_EQ(r.port.entry_cs, 0x2010);
    EXPECT_EQ(r.port.entry_ip, 0x0000);
    EXPECT_EQ(r.port.entry_ss, 0x3000);
    EXPECT_EQ(r.port.entry_sp, 0x0400);
    EXPECT_EQ(r.port.base, 0x20100u);
    r.Poke(0x10000 + 0x80, std::string("A\x1b[2JB\0", 7));
    r.Command(1);
    // Here the escape byte alone becomes a question mark and the rest of its sequence stays, while
    // SanitizeGuestText removes such a sequence whole.
    EXPECT_STREQ(r.port.name, "A?[2JB") << "control characters never reach the name";
    r.cpu.regs[3] = 0x00400000;
    r.cpu.regs[1] = 0x0008;
    r.cpu.regs[6] = 0x0010;
    r.cpu.regs[7] = 32;
    r.Command(2);
    EXPECT_EQ(r.port.bits, 32);
    // Command 2 takes the base from EBX as a linear address, without multiplying by 16.
    EXPECT_EQ(r.port.base, 0x400000u);
    r.cpu.regs[3] = 0x0003;
    r.Command(3);
    EXPECT_EQ(r.port.state, 2);
    EXPECT_EQ(r.port.exit_code, 3);
    r.Command(5);
    r.cpu.regs[3] = 0x00260016;
    r.cpu.regs[1] = 0x0026022A;
    r.cpu.regs[6] = 0x0A06;
    r.Command(7);
    EXPECT_EQ(r.port.list_of_lists, 0x00260016u);
    EXPECT_EQ(r.port.dos_version, 0x0A06);
    r.Command(99);
    // Commands 1, 1, 2, 3 and 5 raise the events 1, 1, 2, 3 and 4. Command 7 only stores its
    // values and the unknown 99 is ignored, so neither adds one.
    EXPECT_EQ(r.events, (std::vector<int>{1, 1, 2, 3, 4}));
    EXPECT_EQ(r.port.event_count, 5u);
}

// A program DOS would not load ends as an exit of type "not loaded" whose
// code is DOS's error and whose name is the path that was asked for, so the
// host can say why; a later load clears it.
TEST(GuestPort, ProgramThatDosRefusedEndsWithItsError) {
    GuestRig r;
    r.Poke(0x10000 + 0x80, std::string("C:\\GAME\\HELLO.COM\0", 18));
    r.cpu.regs[3] = 0x0002;  // BX = DOS error 2, file not found
    r.cpu.regs[6] = 0x0080;  // SI
    r.Command(8);
    EXPECT_EQ(r.port.state, 2);
    EXPECT_EQ(r.port.exit_code, 2);
    EXPECT_EQ(r.port.exit_type, GuestPort::kNotLoaded);
    EXPECT_STREQ(r.port.name, "C:\\GAME\\HELLO.COM");
    // A refused program raises one exit event, with no start event before it.
    EXPECT_EQ(r.events, (std::vector<int>{GuestPort::kExited}));
    r.cpu.regs[3] = 0x2000;
    r.Command(1);
    r.cpu.regs[3] = 0x0000;
    r.Command(3);
    EXPECT_EQ(r.port.exit_type, 0);
}

TEST(GuestPort, EventRingKeepsTheNewestSixteen) {
    GuestRig r;
    for (int i = 0; i < 17; i++) r.Command(5);
    // Event n lands in slot n % 16, so 17 overwrites 1 in slot 1 while slot 2 still holds 2.
    // event_count goes on past the ring size.
    EXPECT_EQ(r.port.event_count, 17u);
    EXPECT_EQ(r.port.events[1].sequence, 17u);
    EXPECT_EQ(r.port.events[2].sequence, 2u);
    for (const auto& e : r.port.events) EXPECT_GE(e.sequence, 2u);
}

TEST(GuestPort, GuestMemoryReadsStayInsideTheSegment) {
    struct Case {
        const char* name;
        uint32_t si;
        uint32_t limit;
        uint16_t attributes;
        size_t expect_length;
    };
    // The valid offsets of an expand-down segment lie above its limit: with limit 0x0FFF, 0x0010
    // reads nothing, and 0x2000 reads until the name is full at 127 characters and a terminator.
    // In the first case 0xFFFA to 0xFFFF leaves 6 bytes.
    const Case cases[] = {
        {"unterminated at the limit", 0xFFFA, 0xFFFF, SEGA_PRESENT, 6},
        {"not present", 0x0000, 0xFFFF, 0, 0},
        {"expand-down below the limit", 0x0010, 0x0FFF, SEGA_PRESENT | SEGA_EXPAND_DOWN, 0},
        {"expand-down above the limit", 0x2000, 0x0FFF, SEGA_PRESENT | SEGA_EXPAND_DOWN, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuestRig r;
        // With no zero byte in the segment, only its bounds or the name's size can end a read.
        std::memset(&r.ram[0x10000], 'N', 0x10000);
        std::memset(&r.ram[0x20000], 'X', 0x100);  // beyond the segment
        r.cpu.seg[3].limit = c.limit;
        r.cpu.seg[3].attributes = c.attributes;
        r.cpu.regs[6] = c.si;
        r.Command(1);
        // The length also catches a read that wraps to offset 0, which would find more N and no X.
        EXPECT_EQ(std::strlen(r.port.name), c.expect_length);
        EXPECT_EQ(std::string(r.port.name).find('X'), std::string::npos);
    }
}

TEST(GuestPort, TextOutputIsBounded) {
    struct Case {
        uint32_t cx;
        uint64_t written;
    };
    // A count of 0 prints nothing and does not stand for 65536; 0x10005 counts as 5 because only
    // CX is used. RAM is all zeros here, and those bytes still count as text: the length ends the
    // output, not a terminator.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{5000, 4096}, Case{0x10005, 5}}) {
        GuestRig r;
        r.cpu.regs[1] = c.cx;
        r.cpu.regs[6] = 0;
        r.Command(4);
        EXPECT_EQ(r.port.console.total, c.written) << c.cx;
    }
    // 32-bit code in protected mode takes the full ECX, still capped.
    GuestRig r;
    r.cpu.mode = CPU_MODE_PROTECTED;
    r.cpu.seg[1].attributes = SEGA_PRESENT | SEGA_BIG;
    // With a 4 GiB limit the segment cannot end the read, so the cap has to: ECX is 0x10005 =
    // 65541, far over 4096.
    r.cpu.seg[3].limit = 0xFFFFFFFF;
    r.cpu.regs[1] = 0x10005;
    r.cpu.regs[6] = 0x100;
    r.Command(4);
    EXPECT_EQ(r.port.console.total, 4096u);
    // Reading stops at the end of the segment.
    GuestRig s;
    s.cpu.regs[1] = 100;
    s.cpu.regs[6] = 0xFFF0;
    s.Command(4);
    EXPECT_EQ(s.port.console.total, 16u);
}

TEST(GuestPort, SanitizedLogText) {
    // A sequence opened by ESC [ goes whole, but after ESC ] the title text stays. Control
    // characters, tab included, are dropped, and the bytes 0x82 and 0x9B become question marks.
    // The last input is split into two literals because the digit 2 would otherwise extend the hex
    // escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"hello", "hello"},
        {"a\x1b[31mred\x1b[0m", "ared"},
        {"bell\x07\x08tab\t", "belltab"},
        {"\x1b]0;title\x07x", "0;titlex"},
        {"caf\x82", "caf?"},
        {"\x9b"
         "2J",
         "?2J"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeGuestText(c.in.data(), c.in.size()), c.out);
}

TEST(BiosDebugConsole, LogsOneLinePerLineFeed) {
    BiosDebugConsole con;
    con.log_lines = 1;
    testing::internal::CaptureStdout();
    for (char c : std::string("hello")) con.PutChar(static_cast<uint8_t>(c));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    con.PutChar('\r');
    con.PutChar('\n');
    // The carriage return is dropped, and the line feed prints what was held back.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BIOS: hello\n");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; i++) con.PutChar('z');
    const std::string long_line = testing::internal::GetCapturedStdout();
    // Without a line feed, a full line of 255 characters is printed anyway; the other 300 - 255 =
    // 45 wait in the buffer.
    EXPECT_EQ(long_line, "BIOS: " + std::string(255, 'z') + "\n");
    EXPECT_EQ(con.line_length, 45u);
    EXPECT_EQ(con.ReadPort(), 0xE9);
    con.enabled = 0;
    EXPECT_EQ(con.ReadPort(), 0xFF);
}

TEST(GuestPort, StateRoundTripDropsNewerConsoleText) {
    GuestRig r;
    r.port.WritePort(0xE9, 'A');
    r.port.WritePort(0xE9, 'B');
    r.cpu.regs[6] = 0;
    r.Command(1);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.port.SerializeState(out);
    // The sum is 259 bytes. The console's characters are not among them, so a load can only trim
    // the ring that is already in memory.
    ASSERT_EQ(first.str().size(), 1u + 1 + 128 + 10 + 1 + 4 + 4 + 1 + 2 + 4 + 80 + 4 + 1 + 4 + 4 + 2 + 8);
    r.port.WritePort(0xE9, 'C');
    r.port.WritePort(0xE9, 'D');
    StateStream in = StateStream::ForLoad(&first);
    r.port.SerializeState(in);
    // The state has total 2 and the live console 4, so the newest 4 - 2 = 2 characters, C and D,
    // are dropped.
    EXPECT_EQ(r.ConsoleText(), "AB");
    EXPECT_EQ(r.port.console.total, 2u);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    r.port.SerializeState(out2);
    EXPECT_EQ(first.str(), second.str());

    GuestRig fresh;  // older console than the state: emptied
    // This needs a stream of its own, because first has already been read through.
    std::stringstream again(first.str());
    StateStream in2 = StateStream::ForLoad(&again);
    fresh.port.SerializeState(in2);
    EXPECT_EQ(fresh.port.console.count, 0u);
    // total takes the saved value even though the characters behind it are gone.
    EXPECT_EQ(fresh.port.console.total, 2u);

    // The offsets follow the sum above: state is byte 0, the name fills 128 bytes from 2, and bits
    // is at 2 + 128 + 19 = 149.
    std::string bytes = first.str();
    bytes[0] = 7;                          // state
    std::memset(&bytes[2], 'n', 128);      // unterminated name
    bytes[2 + 128 + 10 + 1 + 4 + 4] = 77;  // bits
    std::stringstream bad(bytes);
    GuestRig repaired;
    StateStream in3 = StateStream::ForLoad(&bad);
    repaired.port.SerializeState(in3);
    // Bad values are repaired, not refused: state 7 falls back to 0, the name's last byte becomes
    // its terminator, which leaves 127 characters, and 77 bits becomes 16.
    EXPECT_EQ(repaired.port.state, 0);
    EXPECT_EQ(std::strlen(repaired.port.name), 127u);
    EXPECT_EQ(repaired.port.bits, 16);
}

}  // namespace
