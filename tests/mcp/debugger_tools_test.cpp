// The tools get_disassembly, get_call_stack, symbols and translate_address on
// a few real-mode instructions placed in RAM and hand-made tables.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_symbols.h"
#include "debug/debug_listing.h"
#include "bus/memory_bus.h"
#include "tools_fixture.h"
#include "common/program_events.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Fixture that places a small known program in low memory and points the processor at it. Segment
// bases are 0, so an offset, its linear address and the address in a tool's answer are the same
// number.
class DisassemblyToolsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        debug_symbols_clear();
        // 7C00 mov ax,1234h / 7C03 call 7C09h / 7C06 inc bx / 7C07 jmp $
        // 7C09 int 60h / 7C0B ret / 7C0C in al,dx / 7C0D in al,60h
        // 7C20 iret
        static const uint8_t kCode[] = {0xB8, 0x34, 0x12, 0xE8, 0x03, 0x00, 0x43, 0xEB,
                                        0xFE, 0xCD, 0x60, 0xC3, 0xEC, 0xE4, 0x60};
        // Branches count from the next instruction: the call at 7C03 ends at 7C06 and adds 3 to
        // give 7C09, and the jump at 7C07 ends at 7C09 and takes off 2 to return to itself.
        // Changing the length of an instruction moves every address the tests expect.
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C00, kCode, sizeof kCode));
        static const uint8_t kIret[] = {0xCF};
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C20, kIret, 1));
        static const uint8_t kVector[] = {0x20, 0x7C, 0x00, 0x00};
        // A real-mode vector is four bytes, offset first, each half low byte first. Entry 60h is
        // therefore at 0x180 and leads to 0000:7C20, the IRET.
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x60 * 4, kVector, 4));
        cpu_ = CoreDevices(emu_core).cpu;
        At(0x7C00);
        // Frames are kept in the processor's debug state, and tests expect a call stack that
        // starts empty.
        cpu_->debug_state.stack_frames.clear();
    }
    void TearDown() override {
        // User symbols live outside the machine, so they are cleared here as well as in SetUp; a
        // name left over would change another test's rows.
        debug_symbols_clear();
        ToolsTest::TearDown();
    }
    // Puts the processor at an address with nothing pending. Flags of 0x0002 leave interrupts
    // disabled, so no hardware interrupt can come between two steps, and the stack at 0x7000 grows
    // down, away from the code. Registers other than ESP keep their values, so a test may set AX
    // before calling this. Recorded call frames are kept too.
    void At(uint32_t ip) {
        cpu_->LoadRealModeSegment(SEG_CS, 0);
        cpu_->LoadRealModeSegment(SEG_SS, 0);
        cpu_->eip = ip;
        cpu_->regs[4] = 0x7000;
        cpu_->eflags = 0x0002;
        cpu_->halted = 0;
        // A step or run-to left over from an earlier run could end the next one in the wrong
        // place, so all three are reset.
        emu_core->debugger.step_state = DebugStepState::kNone;
        emu_core->debugger.just_stopped = 0;
        emu_core->debugger.run_to_active = 0;
    }
    // Runs one instruction, following calls and interrupts into their targets. A new request is
    // built each time because the run reports back through it.
    void StepInto() {
        DebugRunRequest r;
        r.step_into = 1;
        r.new_step = 1;
        int samples = 0;
        emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &r);
    }
    Cpu* cpu_ = nullptr;
};

TEST_F(DisassemblyToolsTest, RowsAtThePcAndOverACountedRange) {
    // With no start address the rows begin at CS:EIP, here 0000:7C00. The whole answer is
    // compared, so an extra key would fail as well.
    json a = Call("get_disassembly", {{"count", 1}});
    EXPECT_EQ(a, json::parse(R"({"start_address":"00007C00","code_size":16,"count":1,"lines":[
        {"linear":"00007C00","bytes":"B8 34 12","mnemonic":"MOV","operands":"AX,0x1234","length":3,
         "logical":"0000:7C00"}]})"));

    a = Call("get_disassembly", {{"start_address", "CS:7C03"}, {"count", 3}, {"detailed", true}});
    // The three rows are the call, INC BX and the jump at 7C07, whose target is its own address.
    ASSERT_EQ(a["count"], 3);
    EXPECT_EQ(a["lines"][0]["flow"], "call");
    EXPECT_EQ(a["lines"][0]["target"], json::parse(R"({"linear":"00007C09"})"));
    EXPECT_FALSE(a["lines"][1].contains("flow"));  // INC BX
    EXPECT_EQ(a["lines"][2]["flow"], "jump");
    EXPECT_EQ(a["lines"][2]["target"]["linear"], "00007C07");
}

TEST_F(DisassemblyToolsTest, EndAddressBoundsTheRange) {
    // The end falls inside the first instruction: nothing is shown, and the
    // instruction that runs past the end is named.
    json a = Call("get_disassembly", {{"start_address", "7C00"}, {"end_address", "7C01"}});
    // MOV takes 7C00 to 7C02, past the end at 7C01. The row is left out whole rather than cut, and
    // past_end tells this apart from an empty range.
    EXPECT_EQ(a["lines"], json::array());
    EXPECT_EQ(a["count"], 0);
    EXPECT_EQ(a["past_end"], "00007C00");
    EXPECT_EQ(a["end_address"], "00007C01");

    a = Call("get_disassembly", {{"start_address", "7C00"}, {"end_address", "7C06"}});
    // The end address is included: the three instructions are at 7C00, 7C03 and 7C06, and the last
    // is a single byte exactly on the end.
    EXPECT_EQ(a["count"], 3);
    EXPECT_FALSE(a.contains("past_end"));

    // 64 KiB of one-byte instructions end at the 1000-row bound.
    std::vector<uint8_t> nops(0x10000, 0x90);
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x20000, nops.data(), uint32_t(nops.size())));
    a = Call("get_disassembly", {{"start_address", "2000:0"}, {"end_address", "2FFFF"}});
    // 20000 to 2FFFF is exactly 0x10000 bytes, so the size is accepted and the row limit is what
    // stops it. The last row is number 999, or offset 0x3E7. In the error list below, 10000 to
    // 20000 is one byte more and is refused.
    EXPECT_EQ(a["count"], 1000);
    EXPECT_FALSE(a.contains("past_end"));
    EXPECT_EQ(a["lines"][999]["logical"], "2000:03E7");

    for (const auto& [args, error] : std::vector<std::pair<json, std::string>>{
             {{{"start_address", "7C00"}}, "Give end_address or count"},
             {{{"count", 2}, {"end_address", "7C10"}}, "Give end_address or count, not both"},
             {{{"start_address", "7C10"}, {"end_address", "7C00"}}, "start_address must be <= end_address"},
             {{{"start_address", "10000"}, {"end_address", "20000"}},
              "Address range too large; maximum is 0x10000 bytes"},
         }) {
        // The answer must hold the error and nothing else, so a refused range can't bring partial
        // rows with it.
        EXPECT_EQ(Call("get_disassembly", args), json::object({{"error", error}})) << args.dump();
    }
}

TEST_F(DisassemblyToolsTest, StartOutsideCsTakesItsBlockOrFlatCode) {
    json a = Call("get_disassembly", {{"start_address", "12345"}, {"count", 1}});
    // Address 12345 lies in the 64 KB block at 10000, whose real-mode segment is 1000, which
    // leaves the offset 2345.
    EXPECT_EQ(a["note"], "The range is outside CS, decoded in the real-mode segment of its 64 KB block");
    EXPECT_EQ(a["lines"][0]["logical"], "1000:2345");

    a = Call("get_disassembly", {{"start_address", "200000"}, {"count", 1}});
    // 200000 is out of reach of any real-mode segment and offset, so there is no logical address
    // to give.
    EXPECT_EQ(a["note"], "The range is outside CS, decoded as flat code with the selected size");
    EXPECT_FALSE(a["lines"][0].contains("logical"));

    // Beyond the limit of a named segment: an undecodable row without a
    // logical address.
    a = Call("get_disassembly", {{"start_address", "CS:FFFF"}, {"count", 2}});
    // Row 0 is on the segment's last byte, so row 1 starts at 0xFFFF + 1 = 0x10000, outside the
    // limit. It still takes one byte, which keeps the row count at what was asked for.
    ASSERT_EQ(a["count"], 2);
    EXPECT_EQ(a["lines"][1]["mnemonic"], "??");
    EXPECT_EQ(a["lines"][1]["linear"], "00010000");
    EXPECT_EQ(a["lines"][1]["length"], 1);
    EXPECT_FALSE(a["lines"][1].contains("logical"));
}

TEST_F(DisassemblyToolsTest, CodeSizeOverridesTheSegment) {
    json a = Call("get_disassembly", {{"start_address", "7C00"}, {"count", 1}, {"code_size", "32"}});
    EXPECT_EQ(a["code_size"], 32);
    // In 32-bit code B8 takes four immediate bytes, so it swallows two bytes of the call: 34 12 E8
    // 03 reads as 0x03E81234 and the length grows from 3 to 5. The logical offset also widens to
    // eight digits.
    EXPECT_EQ(a["lines"][0]["operands"], "EAX,0x03E81234");
    EXPECT_EQ(a["lines"][0]["length"], 5);
    EXPECT_EQ(a["lines"][0]["logical"], "0000:00007C00");
}

TEST_F(DisassemblyToolsTest, DetailsOfPortsVectorsAndTheCurrentService) {
    cpu_->regs[0] = 0x6000;  // AH 60h: no row names that for INT 60h
    json a = Call("get_disassembly", {{"start_address", "7C09"}, {"count", 1}, {"detailed", true}});
    EXPECT_EQ(a["lines"][0]["vector"], "60");
    EXPECT_EQ(a["lines"][0]["flow"], "int");
    EXPECT_TRUE(a["lines"][0].contains("vector_name"));
    // The vector itself is described, but a function appears only when AH matches a known one for
    // that vector.
    EXPECT_FALSE(a["lines"][0].contains("function"));

    // The first IN takes its port from DX, which the instruction bytes don't tell, so no port is
    // given. The second carries 60h in its own bytes.
    a = Call("get_disassembly", {{"start_address", "7C0C"}, {"count", 2}, {"detailed", true}});
    EXPECT_FALSE(a["lines"][0].contains("port"));  // IN AL, DX
    EXPECT_EQ(a["lines"][1]["port"], "0060");
    EXPECT_EQ(a["lines"][1]["port_name"], "KBC_DATA");

    // INT 21h: the function AH selects is named at CS:EIP only.
    static const uint8_t kInt21[] = {0xCD, 0x21};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7D00, kInt21, 2));
    // AH is the high half of AX, so 0x4C00 selects function 4Ch. At() leaves this register alone
    // and may follow.
    cpu_->regs[0] = 0x4C00;
    At(0x7D00);
    a = Call("get_disassembly", {{"count", 1}, {"detailed", true}});
    EXPECT_EQ(a["lines"][0]["vector"], "21");
    EXPECT_EQ(a["lines"][0]["vector_name"], "DOS");
    EXPECT_EQ(a["lines"][0]["function"], "Terminate with return code");
    At(0x7C00);
    // The same instruction is read with the same AH, but EIP is elsewhere now. The register's
    // present value says nothing about what it will hold when that INT is reached, so no function
    // is named.
    a = Call("get_disassembly", {{"start_address", "7D00"}, {"count", 1}, {"detailed", true}});
    EXPECT_FALSE(a["lines"][0].contains("function"));
}

TEST_F(DisassemblyToolsTest, SymbolsNameRowsAndTargets) {
    ASSERT_EQ(Call("symbols", {{"action", "add"}, {"address", "7C09"}, {"name", "helper"}})["success"], true);
    json a = Call("get_disassembly", {{"start_address", "7C03"}, {"count", 3}, {"resolve_symbols", true}});
    // Row 0 is the call at 7C03, which has no name of its own. The symbol is at its target, and
    // targets are listed only in detailed rows.
    EXPECT_FALSE(a["lines"][0].contains("symbol"));
    EXPECT_FALSE(a["lines"][0].contains("target"));  // only with detailed
    a = Call("get_disassembly", {{"start_address", "7C03"}, {"end_address", "7C0A"}, {"detailed", true}});
    // The end 7C0A takes in the two bytes of the INT at 7C09, so the last row is the named address
    // itself. Its missing name therefore comes from the setting and not from a lack of a symbol.
    EXPECT_EQ(a["lines"][0]["target"]["symbol"], "helper");
    EXPECT_FALSE(a["lines"].back().contains("symbol"));  // resolve_symbols is off
}

TEST_F(DisassemblyToolsTest, CallStackListsCallsAndInterruptsInnermostFirst) {
    EXPECT_EQ(Call("get_call_stack"), json::parse(R"({"stack":[],"depth":0})"));
    Call("symbols", {{"action", "add"}, {"address", "7C20"}, {"name", "handler"}});
    At(0x7C03);
    // Starting on the call skips the MOV, so two steps give two nested frames, with the interrupt
    // inside the call.
    StepInto();  // call 7C09
    StepInto();  // int 60h
    ASSERT_EQ(cpu_->eip, 0x7C20u);
    json a = Call("get_call_stack");
    ASSERT_EQ(a["depth"], 2);
    const json& inner = a["stack"][0];
    // Entry 0 is the innermost frame. Its return address is that of the INT plus its two bytes,
    // 7C09 + 2 = 7C0B, and the user's name for 7C20 is shown in place of an automatic one.
    EXPECT_EQ(inner["kind"], "interrupt");
    EXPECT_EQ(inner["source"], "software");
    EXPECT_EQ(inner["vector"], "60");
    EXPECT_EQ(inner["vector_name"], "INT");
    EXPECT_EQ(inner["symbol"], "handler");
    EXPECT_EQ(inner["from"], json::parse(R"({"logical":"0000:7C09","linear":"00007C09"})"));
    EXPECT_EQ(inner["return"]["linear"], "00007C0B");
    EXPECT_EQ(a["stack"][1], json::parse(R"({"kind":"call","from":{"logical":"0000:7C03","linear":"00007C03"},
        "to":{"logical":"0000:7C09","linear":"00007C09"},"return":{"logical":"0000:7C06","linear":"00007C06"},"symbol":"SUB_00007C09"})"));
}

TEST_F(DisassemblyToolsTest, CallsAndInterruptsLabelTheirTargets) {
    At(0x7C03);
    // No user symbols are added here, so the names must come from the steps themselves: SUB_ for a
    // called address and INT_ with the vector for an interrupt handler.
    StepInto();  // call 7C09
    StepInto();  // int 60h
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "7C09"}})["name"], "SUB_00007C09");
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "7C20"}})["name"], "INT_60");
    json a = Call("get_call_stack");
    EXPECT_EQ(a["stack"][0]["symbol"], "INT_60");
    EXPECT_EQ(a["stack"][1]["symbol"], "SUB_00007C09");
}

TEST_F(DisassemblyToolsTest, DosCallFramesAndLabelsItsHandlerUnlessItHasOne) {
    // 7C30 int 21h / 7C32 nop / 7C33 call 7C20; INT 21h goes to the IRET at 7C20.
    static const uint8_t kCode[] = {0xCD, 0x21, 0x90, 0xE8, 0xEA, 0xFF};
    // The call at 7C33 ends at 7C36, and its displacement FFEA is -16h, which gives 7C20. The call
    // and INT 21h thus share one handler address, which the label check at the end relies on.
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C30, kCode, sizeof kCode));
    static const uint8_t kVector[] = {0x20, 0x7C, 0x00, 0x00};
    // Entry 21h is at 0x84. It is given the same IRET as INT 60h.
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x21 * 4, kVector, 4));
    At(0x7C30);
    StepInto();
    ASSERT_EQ(cpu_->eip, 0x7C20u);
    json a = Call("get_call_stack");
    ASSERT_EQ(a["depth"], 1);
    EXPECT_EQ(a["stack"][0]["kind"], "interrupt");
    EXPECT_EQ(a["stack"][0]["vector"], "21");
    EXPECT_EQ(a["stack"][0]["symbol"], "INT_21");

    // Stepping over the INT runs the handler and stops after it.
    At(0x7C30);
    // The step above stopped inside the handler, so its frame was never returned from and has to
    // be dropped before the next run.
    cpu_->debug_state.stack_frames.clear();
    DebugRunRequest over;
    over.step_over = 1;
    over.new_step = 1;
    int samples = 0;
    emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &over);
    EXPECT_EQ(over.stopped_in_frame, 1);
    // The stop comes right after the two-byte INT, at 7C30 + 2, once the IRET has returned.
    EXPECT_EQ(cpu_->eip, 0x7C32u);

    // A handler that was a call target first keeps that label.
    Disassembler::ClearCache(*cpu_);
    // The cache was cleared to forget the INT_21 label, so the call is now the first to label
    // 7C20. The INT that follows must leave that label as it is.
    At(0x7C33);
    StepInto();
    ASSERT_EQ(cpu_->eip, 0x7C20u);
    At(0x7C30);
    cpu_->debug_state.stack_frames.clear();
    StepInto();
    EXPECT_EQ(Call("get_call_stack")["stack"][0]["symbol"], "SUB_00007C20");
}

TEST_F(DisassemblyToolsTest, SymbolsAddRemoveAndRefuse) {
    const std::string invalid =
        "Invalid symbol name: letters, digits, _ . @ ? $, not starting with a digit, up to 63 characters";
    // Each name breaks one rule: a digit in front, 64 characters, a space. The next check takes 63
    // characters, so the limit is tested from both sides.
    for (const std::string& name : {std::string("1abc"), std::string(64, 'a'), std::string("a b")})
        EXPECT_EQ(Call("symbols", {{"action", "add"}, {"address", "100"}, {"name", name}}),
                  json::object({{"error", invalid}}))
            << name;
    EXPECT_EQ(Call("symbols", {{"action", "add"}, {"address", "100"}, {"name", std::string(63, 'a')}})["success"],
              true);
    Call("symbols", {{"action", "add"}, {"address", "100"}, {"name", "Start"}});  // renames
    // An address holds one user name, so the second add replaced the long one instead of standing
    // beside it.
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "100"}}),
              json::parse(R"({"address":"00000100","found":true,"name":"Start","type":"user"})"));
    EXPECT_EQ(Call("symbols", {{"action", "remove"}, {"address", "100"}}),
              json::parse(R"({"success":true,"removed":true,"address":"00000100"})"));
    // Removing a name that is already gone isn't an error; the answer just says that nothing was
    // removed.
    EXPECT_EQ(Call("symbols", {{"action", "remove"}, {"address", "100"}})["removed"], false);
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "100"}})["found"], false);
    EXPECT_EQ(Call("symbols", {{"action", "add"}, {"address", "100"}}),
              json::object({{"error", "name is required to add"}}));
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"name", "a"}, {"filter", "a"}}),
              json::object({{"error", "Give one of filter, name or address"}}));
}

TEST_F(DisassemblyToolsTest, ListPagesUserSymbolsThenAutomaticLabels) {
    // The call at 7C03 labels its target SUB_00007C09 in the cache.
    ASSERT_NE(Disassembler::DecodeCached(*cpu_, cpu_->seg[SEG_CS], 0x7C03), nullptr);
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "7C09"}}),
              json::parse(R"({"address":"00007C09","found":true,"name":"SUB_00007C09","type":"automatic"})"));
    // 1001 user symbols and the one automatic label make 1002, just over a page of 1000, so the
    // paging has both a full page and a short one.
    for (uint32_t i = 0; i < 1001; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Item%04u", i);
        ASSERT_TRUE(debug_symbols_add(0x100000 + i, name));
    }
    json a = Call("symbols", {{"action", "list"}, {"count", 1000}});
    EXPECT_EQ(a["count"], 1000);
    EXPECT_EQ(a["total"], 1002);
    EXPECT_EQ(a["has_more"], true);
    a = Call("symbols", {{"action", "list"}, {"start", 1000}});
    // User symbols come before automatic labels whatever their addresses: 1003E8 is listed ahead
    // of 7C09. Item1000 is at 0x100000 + 1000, and 1000 is 0x3E8.
    EXPECT_EQ(a["symbols"], json::parse(R"([{"address":"001003E8","name":"Item1000","type":"user"},
                                           {"address":"00007C09","name":"SUB_00007C09","type":"automatic"}])"));
    EXPECT_EQ(a["has_more"], false);
    a = Call("symbols", {{"action", "list"}, {"start", 5000}});
    // A start past the end gives an empty page that still carries the total, so a caller can find
    // its way back.
    EXPECT_EQ(a, json::parse(R"({"symbols":[],"count":0,"start":5000,"total":1002,"has_more":false})"));

    // The filter ignores case; a lookup by name does not.
    a = Call("symbols", {{"action", "list"}, {"filter", "item099"}});
    // The filter matches Item0990 to Item0999, ten names.
    EXPECT_EQ(a["total"], 10);
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"name", "item0001"}})["count"], 0);

    // A user symbol over an automatic label: listed once on a page, twice
    // by an equal name.
    ASSERT_TRUE(debug_symbols_add(0x7C09, "SUB_00007C09"));
    // Listing hides an automatic label when the user has named the same address, so the total is
    // 1. The lookup by name below searches both kinds and returns both, the user's first.
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"filter", "sub_"}})["total"], 1);
    a = Call("symbols", {{"action", "list"}, {"name", "SUB_00007C09"}});
    EXPECT_EQ(a["count"], 2);
    EXPECT_EQ(a["matches"][0]["type"], "user");
    EXPECT_EQ(a["matches"][1]["type"], "automatic");
}

TEST_F(DisassemblyToolsTest, LoadReadsAFileOrRefuses) {
    const std::string path = Path("game.map");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The lines show the two accepted orders, address first and name first, and one line that is
    // neither. That last line is counted as skipped and doesn't fail the load.
    std::fputs("7C00 entry\nmain = 7C03\nnot a symbol line at all\n", f);
    std::fclose(f);
    json a = Call("symbols", {{"action", "load"}, {"file_path", path}});
    EXPECT_EQ(a, json({{"success", true}, {"file_path", path}, {"loaded", 2}, {"skipped", 1}}));
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"address", "7C03"}})["name"], "main");

    const std::string missing = Path("none.map");
    EXPECT_EQ(Call("symbols", {{"action", "load"}, {"file_path", missing}}),
              json::object({{"error", "Unable to read " + missing}}));
    // The file is the one that loaded a moment ago, so the refusal must come from the missing
    // program.
    EXPECT_EQ(Call("symbols", {{"action", "load"}, {"file_path", path}, {"program", true}}),
              json::object({{"error", "No program is running: start one with run_program first"}}));
}

// A program's map loaded after the program started belongs to the program:
// get_program_status names it, and a base the program reports afterwards
// relocates it, so a breakpoint set at a name's address lands on the name.
TEST_F(DisassemblyToolsTest, ProgramMapFollowsTheReportedBase) {
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    // The program is only reported to the guest port, not run. Its segment 1000h gives the base
    // 00010000 until it reports another.
    ReportProgramLoaded(port, "C:\\GAME\\RUN.COM", 0x1000);
    const std::string map = WriteProgramMap(Path("run.map"));
    ASSERT_FALSE(map.empty());
    json a = Call("symbols", {{"action", "load"}, {"file_path", map}, {"program", true}});
    EXPECT_EQ(a, json({{"success", true},
                       {"file_path", map},
                       {"loaded", 2},
                       {"program", true},
                       {"base", "00010000"},
                       {"load_segment", "1000"}}));

    ReportProgramBase(port, 0x200000);
    json status = Call("get_program_status", json::object());
    // The load answered with the old base, so the status is read again to see that the report
    // moved the map without a second load.
    EXPECT_EQ(status["symbol_file"], map) << status.dump();
    EXPECT_EQ(status["symbols"], 2);
    EXPECT_EQ(status["base"], "00200000");
    a = Call("symbols", {{"action", "list"}, {"name", "Finish"}});
    ASSERT_EQ(a["count"], 1) << a.dump();
    // Finish moves with the base: 0x200000 + 0x20. Entry keeps its place relative to the load
    // segment, 0x10000 + 0x100, so the two names show that only part of a map follows the new
    // base.
    EXPECT_EQ(a["matches"][0]["address"], "00200020");
    EXPECT_EQ(Call("symbols", {{"action", "list"}, {"name", "Entry"}})["matches"][0]["address"], "00010100");

    a = Call("breakpoints", {{"action", "set"}, {"address", a["matches"][0]["address"]}});
    EXPECT_EQ(a["address"], "00200020") << a.dump();
    // Fatal, because the next line reads entry 0.
    ASSERT_EQ(cpu_->debug_state.breakpoints.size(), 1u);
    EXPECT_STREQ(debug_symbols_lookup(cpu_->debug_state.breakpoints[0].start, nullptr), "Finish");
    // The list names it as the breakpoints panel does; a range never.
    Call("breakpoints", {{"action", "set"}, {"address", "200020"}, {"end_address", "200030"}, {"type", "write"}});
    const json rows = Call("breakpoints", {{"action", "list"}})["breakpoints"];
    // The second breakpoint also starts at Finish, so what keeps the name off it is its being a
    // range.
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["symbol"], "Finish");
    EXPECT_FALSE(rows[1].contains("symbol")) << rows.dump();
    cpu_->debug_state.breakpoints.clear();

    // A file that cannot be read: refused, and the status names no file.
    const std::string missing = Path("gone.map");
    EXPECT_EQ(Call("symbols", {{"action", "load"}, {"file_path", missing}, {"program", true}}),
              json::object({{"error", "Unable to read " + missing}}));
    // The failed load also drops the map that was in use, so the status doesn't go on naming a
    // file from before.
    EXPECT_FALSE(Call("get_program_status", json::object()).contains("symbol_file"));
    ReportProgramExit(port);
}

TEST_F(DisassemblyToolsTest, TranslateFollowsSegmentsA20AndPaging) {
    json a = Call("translate_address", {{"address", "1000"}});
    EXPECT_EQ(a["linear"], "00001000");
    EXPECT_EQ(a["paging"], false);
    EXPECT_EQ(a["success"], true);
    EXPECT_EQ(a["physical"], "00001000");
    EXPECT_EQ(a["bus"], "00001000");
    EXPECT_EQ(a["region_offset"], "00001000");
    EXPECT_FALSE(a.contains("logical"));
    EXPECT_FALSE(a.contains("pde_index"));

    // Loading 0700 sets the DS base to 0x7000, so offset 10 is linear 7010.
    cpu_->LoadRealModeSegment(SEG_DS, 0x0700);
    a = Call("translate_address", {{"address", "ds:0010"}});
    EXPECT_EQ(a["segment_register"], "DS");
    EXPECT_EQ(a["logical"], "0700:00000010");
    EXPECT_EQ(a["linear"], "00007010");
    a = Call("translate_address", {{"address", "0800:0010"}});
    // The number 0800 is used as a segment as it stands, and no register is named even if one
    // happened to hold that value.
    EXPECT_FALSE(a.contains("segment_register"));
    EXPECT_EQ(a["linear"], "00008010");
    EXPECT_EQ(Call("translate_address", {{"address", "xyz"}}),
              json::object({{"error", "Invalid address 'xyz'. Use a linear hex address, SR:offset or SSSS:offset"}}));

    CoreDevices(emu_core).memory->SetA20(false);
    a = Call("translate_address", {{"address", "100000"}});
    // With A20 off, address bit 20 is cleared on the way to the bus, so 100000 becomes 0. The
    // physical address is given before that step, which is why the two differ.
    EXPECT_EQ(a["physical"], "00100000");
    EXPECT_EQ(a["bus"], "00000000");
    CoreDevices(emu_core).memory->SetA20(true);

    // Directory at 10000h, one table at 11000h mapping 400000h to 5000h.
    auto put32 = [&](uint32_t at, uint32_t v) {
        // Table entries are stored low byte first. An ASSERT that fails in here leaves only the
        // lambda, not the test.
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, b, 4));
    };
    std::vector<uint8_t> zero(0x2000, 0);
    // The two pages are zeroed first, so every entry not written below is not present. The failing
    // lookups further down depend on that.
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x10000, zero.data(), uint32_t(zero.size())));
    // Linear 400000 has directory index 1 (400000 >> 22) and table index 0, so the entries are at
    // 10000 + 4 and at 11000.
    put32(0x10004, 0x11007);  // present, writable, user
    put32(0x11000, 0x5065);   // present, read-only, user, accessed, dirty
    cpu_->cr3 = 0x10000;
    // Sets protected mode and paging together, after CR3 already points to the finished directory.
    cpu_->cr0 |= 0x80000001u;
    a = Call("translate_address", {{"address", "400123"}});
    // The directory entry allows writing and the table entry doesn't, so writable must be false.
    // The address is 5000 from the table plus the offset 123. The region's name is taken from the
    // answer itself, and the next check only asks that it isn't empty.
    EXPECT_EQ(a, json::parse(R"({"linear":"00400123","paging":true,"pde_index":1,"pte_index":0,
        "pde_address":"00010004","pde":"00011007","pte_address":"00011000","pte":"00005065",
        "flags":{"present":true,"user":true,"writable":false,"accessed":true,"dirty":true},
        "success":true,"physical":"00005123","bus":"00005123","region":")" +
                             a.value("region", std::string()) + R"(","region_offset":"00005123"})"));
    EXPECT_NE(a.value("region", std::string()), "");
    a = Call("translate_address", {{"address", "800000"}});
    EXPECT_EQ(a["success"], false);
    // 800000 has directory index 2, whose entry at 10008 is zero. The walk ends there, so there is
    // no table entry to report.
    EXPECT_EQ(a["reason"], "Page-directory entry is unavailable");
    EXPECT_EQ(a["pde_address"], "00010008");
    EXPECT_FALSE(a.contains("pte_address"));
    a = Call("translate_address", {{"address", "401000"}});
    // 401000 passes the directory but needs table index 1, at 11000 + 4, which is zero. Both
    // addresses are reported, so the failing level can be seen.
    EXPECT_EQ(a["reason"], "Page-table entry is unavailable");
    EXPECT_EQ(a["pte_address"], "00011004");
    cpu_->cr0 &= ~0x80000001u;
}

TEST_F(DisassemblyToolsTest, SelectorsReadTheDescriptorTablesInProtectedMode) {
    // GDT at 12000h: entry 1 a 16-bit code segment at 30000h, entry 2 a
    // 286 TSS (system).
    static const uint8_t kGdt[] = {0,    0,    0,    0,    0,    0, 0, 0, 0xFF, 0xFF, 0x00, 0x00,
                                   0x03, 0x9A, 0x00, 0x00, 0x67, 0, 0, 0, 0x04, 0x81, 0,    0};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x12000, kGdt, sizeof kGdt));
    static const uint8_t kCode[] = {0x90, 0xC3};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x30010, kCode, sizeof kCode));
    cpu_->gdtr_base = 0x12000;
    // A table limit is the offset of its last byte: three entries of 8 bytes give 23.
    cpu_->gdtr_limit = sizeof kGdt - 1;
    cpu_->cr0 |= 1;
    // The processor keeps its mode apart from CR0, so both are set here and both are put back at
    // the end.
    cpu_->mode = CPU_MODE_PROTECTED;
    json a = Call("translate_address", {{"address", "0008:0010"}});
    EXPECT_EQ(a["logical"], "0008:00000010");
    // Selector 0008 is entry 1, with base 30000h. Real-mode arithmetic would have given 80h + 10h
    // = 90h, so this shows that the descriptor was used.
    EXPECT_EQ(a["linear"], "00030010");
    a = Call("get_disassembly", {{"start_address", "0008:0010"}, {"count", 2}});
    EXPECT_EQ(a["lines"][0]["logical"], "0008:0010");
    EXPECT_EQ(a["lines"][1]["mnemonic"], "RET");
    EXPECT_EQ(Call("translate_address", {{"address", "0010:0"}}),
              json::object({{"error", "Selector 0010 is not a present code or data segment"}}));
    // Selector 40h is entry 8, and its bytes start far beyond the limit of 17h. The TSS above lies
    // inside the table and is refused for its type, with a different message.
    EXPECT_EQ(Call("translate_address", {{"address", "0040:0"}}),
              json::object({{"error", "Selector 0040 is outside the descriptor table or unreadable"}}));
    EXPECT_EQ(Call("get_disassembly", {{"start_address", "0010:0"}, {"count", 1}}),
              json::object({{"error", "Selector 0010 is not a present code or data segment"}}));
    cpu_->cr0 &= ~1u;
    cpu_->mode = CPU_MODE_REAL;
}

}  // namespace

namespace {

// The listing of the decoded code: every cached instruction in address
// order with its segment form, linear address, text and bytes; a name line
// before a named address, names never inside operands; an empty line after
// a return.
TEST_F(DisassemblyToolsTest, ListingOfTheDecodedCode) {
    int budget = 100;
    // Decoding starts at 7C00 without running anything. It stops at the RET, so the bytes from
    // 7C0C on don't appear in the listing.
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C00, 6, 2, &budget);
    ASSERT_TRUE(debug_symbols_add(0x7C09, "helper"));
    const std::string listing = gui_debug_disassembler_listing(*cpu_);
    // The jump to itself gives 7C07 an automatic label. At 7C09 the user's name takes the place of
    // the automatic one, yet the CALL still shows the number.
    EXPECT_EQ(listing,
              "0000:7C00     00007C00  MOV AX,0x1234                ; B8 34 12\n"
              "0000:7C03     00007C03  CALL 0x7C09                  ; E8 03 00\n"
              "0000:7C06     00007C06  INC BX                       ; 43\n"
              "LOC_00007C07:\n"
              "0000:7C07     00007C07  JMP 0x7C07                   ; EB FE\n"
              "helper:\n"
              "0000:7C09     00007C09  INT 0x60                     ; CD 60\n"
              "0000:7C0B     00007C0B  RET                          ; C3\n\n");
    // With substitution a named branch target replaces the number.
    DisasmRecord* call = Disassembler::FindRecord(*cpu_, 0x7C03);
    ASSERT_NE(call, nullptr);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    gui_debug_disassembler_write_line(*cpu_, memory, *call, false, false, true);
    // The buffer and its size are valid only once the stream is flushed or closed, so the close
    // must come before the comparison. The buffer then belongs to the test, which frees it.
    std::fclose(memory);
    EXPECT_STREQ(buffer, "00007C03  CALL helper\n");
    std::free(buffer);
    const std::string path = Path("code.txt");
    ASSERT_TRUE(gui_debug_disassembler_save(path.c_str()));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), listing);
    // The save doesn't make missing folders; it fails.
    EXPECT_FALSE(gui_debug_disassembler_save(Path("none/code.txt").c_str()));
}

// The disassembly view's rows without its window: label rows by the two
// label settings, the current row, the decode at the current instruction
// while the debugger holds the machine, and the view's listing.
TEST_F(DisassemblyToolsTest, ViewRowsAndTheirListing) {
    int budget = 100;
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C00, 6, 2, &budget);
    ASSERT_TRUE(debug_symbols_add(0x7C09, "helper"));
    const DisasmRecord* target = Disassembler::FindRecord(*cpu_, 0x7C09);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(target->label[0], 0) << "the call target has an automatic label too";
    struct Case {
        bool symbols;
        bool auto_symbols;
        std::vector<uint32_t> labels;
    };
    const Case cases[] = {
        {true, true, {0x7C07, 0x7C09}},  // one label row where a user symbol and a label meet
        {true, false, {0x7C09}},
        {false, true, {}},
    };
    // The instruction rows must be the same in each case, so the settings may only add or take
    // away label rows. With symbols off, automatic labels are off too, whatever their own setting
    // says.
    for (const Case& c : cases) {
        std::vector<DisassemblyRow> rows;
        gui_debug_disassembler_rows(*cpu_, c.symbols, c.auto_symbols, &rows);
        std::vector<uint32_t> labels, instructions;
        for (const DisassemblyRow& r : rows) (r.label ? labels : instructions).push_back(r.linear);
        EXPECT_EQ(labels, c.labels) << c.symbols << c.auto_symbols;
        EXPECT_EQ(instructions, (std::vector<uint32_t>{0x7C00, 0x7C03, 0x7C06, 0x7C07, 0x7C09, 0x7C0B}));
    }
    std::vector<DisassemblyRow> rows;
    gui_debug_disassembler_rows(*cpu_, true, true, &rows);
    // The view puts names into operands, unlike the full listing: the jump reads LOC_00007C07 and
    // the call reads helper.
    EXPECT_EQ(gui_debug_disassembler_view_listing(*cpu_, rows, false, false),
              "00007C00  MOV AX,0x1234\n"
              "00007C03  CALL helper\n"
              "00007C06  INC BX\n"
              "LOC_00007C07:\n"
              "00007C07  JMP LOC_00007C07\n"
              "helper:\n"
              "00007C09  INT 0x60\n"
              "00007C0B  RET\n\n");

    // Saving the current view takes the view's settings.
    config_debug.DisSegment = false;
    config_debug.DisBytes = true;
    config_debug.DisAutoSymbols = false;
    const std::string path = Path("view.txt");
    ASSERT_TRUE(gui_debug_disassembler_save(path.c_str(), false));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Bytes are on and the segment form is off, as set just above. Only the head is compared; the
    // text after it is searched for the automatic label, which must be absent.
    const std::string head =
        "00007C00  MOV AX,0x1234                ; B8 34 12\n"
        "00007C03  CALL helper                  ; E8 03 00\n";
    EXPECT_EQ(text.str().substr(0, head.size()), head);
    EXPECT_EQ(text.str().find("LOC_00007C07:"), std::string::npos);
    // These settings are globals, so they are put back for the tests that follow.
    config_debug.DisSegment = config_debug.DisBytes = config_debug.DisAutoSymbols = true;
}

TEST_F(DisassemblyToolsTest, TheViewDecodesAtTheStopAndFindsTheCurrentRow) {
    Disassembler::ClearCache(*cpu_);
    // The rows are kept between builds, so clearing the cache alone could leave rows from an
    // earlier test on show.
    gui_debug_disassembler_reset_rows();
    config_debug.Debug = false;
    EXPECT_TRUE(gui_debug_disassembler_build_rows().empty()) << "a running machine is not decoded for the view";

    config_debug.Debug = true;
    config_debug.DisLookAheadCount = 3;
    emu_core->DebugSetRunState(EmuDebugRunState::kBreak);
    At(0x7C06);
    const std::vector<DisassemblyRow>& rows = gui_debug_disassembler_build_rows();
    // The cache was empty and nothing ran, so a record at 7C06 proves that building the rows
    // decoded it.
    ASSERT_NE(Disassembler::FindRecord(*cpu_, 0x7C06), nullptr);
    const int current = gui_debug_disassembler_current_row();
    ASSERT_LT(size_t(current), rows.size());
    EXPECT_EQ(rows[size_t(current)].linear, 0x7C06u);
    EXPECT_FALSE(rows[size_t(current)].label);
    // Moving the stop to a labelled instruction: the current row is the
    // instruction, not its label row.
    At(0x7C07);
    // Decoding the jump at 7C07 gives that address its own label. The rows are built once more
    // before they are examined, so the label row is there to be told apart from the instruction.
    gui_debug_disassembler_build_rows();
    const std::vector<DisassemblyRow>& again = gui_debug_disassembler_build_rows();
    const int at = gui_debug_disassembler_current_row();
    ASSERT_LT(size_t(at), again.size());
    // Fatal, because the row before the current one is read below.
    ASSERT_GT(at, 0);
    EXPECT_EQ(again[size_t(at)].linear, 0x7C07u);
    EXPECT_FALSE(again[size_t(at)].label);
    EXPECT_TRUE(again[size_t(at) - 1].label);
    // An address nothing decoded gives row 0.
    cpu_->eip = 0x9000;
    // Turning the debugger off keeps the build from decoding at 9000. Were it on, that address
    // would get a row and the fallback couldn't be seen.
    config_debug.Debug = false;
    gui_debug_disassembler_build_rows();
    EXPECT_EQ(gui_debug_disassembler_current_row(), 0);
    config_debug.DisLookAheadCount = 20;
}

// The view takes its clock as a plain function, so the time sits in a variable that the test moves
// by hand, with no waiting.
double g_fake_seconds = 0;
double FakeSeconds() { return g_fake_seconds; }

TEST_F(DisassemblyToolsTest, RunningViewRebuildsFromAGrowingCacheAtMostEveryQuarterSecond) {
    Disassembler::ClearCache(*cpu_);
    gui_debug_disassembler_reset_rows();
    gui_debug_disassembler_set_rows_clock(FakeSeconds);
    config_debug.Debug = false;  // the machine runs: nothing decodes for the view
    g_fake_seconds = 100;
    int budget = 100;
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C00, 1, 0, &budget);
    // This first build, at second 100, starts the interval that the steps below measure against.
    const size_t first = gui_debug_disassembler_build_rows().size();
    ASSERT_GT(first, 0u);

    budget = 100;
    // The cache grows here without a build, so a larger row count later means that the view was
    // rebuilt.
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C03, 3, 0, &budget);
    struct Step {
        double seconds;
        bool grown;
    };
    // The interval includes its end: at 0.24 seconds the old rows stay, and at exactly 0.25 they
    // are replaced.
    const Step steps[] = {{100.1, false}, {100.24, false}, {100.25, true}};
    for (const Step& s : steps) {
        g_fake_seconds = s.seconds;
        EXPECT_EQ(gui_debug_disassembler_build_rows().size() > first, s.grown) << s.seconds;
    }

    // The limit counts from the last rebuild; a symbol or a stop rebuilds at
    // once.
    budget = 100;
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C09, 2, 0, &budget);
    // The clock still stands at 100.25, when the rows were last rebuilt, so the two instructions
    // just decoded aren't included in this count. At 100.3 only 0.05 seconds have passed and the
    // count must stay the same.
    const size_t grown = gui_debug_disassembler_build_rows().size();
    g_fake_seconds = 100.3;
    EXPECT_EQ(gui_debug_disassembler_build_rows().size(), grown);
    ASSERT_TRUE(debug_symbols_add(0x7C00, "entry"));
    // The time is still 100.3, so only the new symbol can have caused the rebuild. It adds a label
    // row and brings in the instructions that were held back.
    EXPECT_GT(gui_debug_disassembler_build_rows().size(), grown);
    config_debug.Debug = true;
    emu_core->DebugSetRunState(EmuDebugRunState::kBreak);
    const size_t named = gui_debug_disassembler_build_rows().size();
    // The clock isn't moved before the next build, so the extra row shows that the interval
    // doesn't apply while the machine is stopped.
    budget = 100;
    Disassembler::DecodeAhead(*cpu_, cpu_->seg[SEG_CS], 0x7C20, 1, 0, &budget);
    EXPECT_GT(gui_debug_disassembler_build_rows().size(), named) << "a stopped machine's view follows the cache";
    // The clock is shared by all users of the view, so the fake one is removed here; left in
    // place, its time would stand still for later tests.
    gui_debug_disassembler_set_rows_clock(nullptr);
}

}  // namespace
