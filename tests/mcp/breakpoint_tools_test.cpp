// The tool `breakpoints` and what debug_get_status says about a stop, on a
// few real-mode instructions placed in RAM and run by the debug frame.

#include "cpu/cpu.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Sets breakpoints through the tool, runs a few hand-placed instructions for one debug frame and
// compares the stop with what the tool and the status report. SetUp writes the program, an
// interrupt handler and its vector into RAM, Place puts the processor back at the start, and
// RunToStop runs the frame and enters the break that the status call then describes. The tests
// share one machine through cpu_ and emu_core, so a case that follows another needs Place first: a
// stop leaves the instruction pointer where it was.
class BreakpointToolsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function; without this check the
        // lines below would go on with a half-built machine.
        if (HasFatalFailure()) return;
        // 7C00 mov [7E00],ax / 7C03 out E9h,al / 7C05 int 60h / 7C07 jmp $
        // 7C20 iret
        static const uint8_t kCode[] = {0xA3, 0x00, 0x7E, 0xE6, 0xE9, 0xCD, 0x60, 0xEB, 0xFE};
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C00, kCode, sizeof kCode));
        static const uint8_t kIret[] = {0xCF};
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C20, kIret, 1));
        // Interrupt table entry, offset first and then segment, both little-endian: 20 7C 00 00 is
        // 0000:7C20, the IRET. Entry 60h lies at 60h * 4 = 180h.
        static const uint8_t kVector[] = {0x20, 0x7C, 0x00, 0x00};
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x60 * 4, kVector, 4));
        cpu_ = CoreDevices(emu_core).cpu;
        Place();
    }
    // The processor at 0000:7C00 with no breakpoints and no stop.
    void Place() {
        cpu_->debug_state.breakpoints.clear();
        cpu_->debug_state.interrupt_breakpoints.clear();
        cpu_->debug_state.deferred_hit = 0;
        cpu_->UpdateDebugChecks(false);
        // With CS, SS and DS at segment 0 an offset equals its linear address, so the MOV to 7E00
        // trips a watch on linear 7E00.
        cpu_->LoadRealModeSegment(SEG_CS, 0);
        cpu_->LoadRealModeSegment(SEG_SS, 0);
        cpu_->LoadRealModeSegment(SEG_DS, 0);
        cpu_->eip = 0x7C00;
        // AX: the MOV stores both bytes and the OUT sends only AL, 41h, hence the sizes 2 and 1 in
        // the stops below.
        cpu_->regs[0] = 0x0E41;
        // SP. INT 60h pushes six bytes (FLAGS, CS, IP), down to 6FFA, which stays below the code
        // at 7C00.
        cpu_->regs[4] = 0x7000;
        // Only the always-set bit 1. With IF clear no maskable interrupt can divert the program,
        // and with TF clear no trap follows an instruction.
        cpu_->eflags = 0x0002;
        cpu_->halted = 0;
        emu_core->debugger.step_state = DebugStepState::kNone;
        emu_core->debugger.just_stopped = 0;
        emu_core->debugger.run_to_active = 0;
    }
    void TearDown() override {
        // RunToStop leaves this flag on, and it is no member of the fixture, so it would carry
        // over into the next test.
        config_debug.Debug = false;
        ToolsTest::TearDown();
    }
    // One debug frame; on a stop the debugger stands at a break, as the
    // front leaves it.
    bool RunToStop() {
        DebugRunRequest r;
        int samples = 0;
        emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &r);
        if (!r.stopped_in_frame) return false;
        config_debug.Debug = true;
        emu_core->DebugEnterBreak();
        return true;
    }
    Cpu* cpu_ = nullptr;
};

TEST_F(BreakpointToolsTest, SetListDisableAndRemoveEachKind) {
    EXPECT_EQ(Call("breakpoints", {{"action", "list"}}),
              json::parse(R"({"all_disabled":false,"breakpoints":[],"count":0,"interrupt_breakpoints":[],
                              "irq_breakpoints":[]})"));

    json a = Call("breakpoints", {{"action", "set"}, {"address", "1000"}, {"end_address", "10FF"}, {"type", "write"}});
    EXPECT_EQ(a, json::parse(R"({"address":"00001000","enabled":true,"end_address":"000010FF","space":"linear",
                                 "success":true,"type":"write"})"));
    // No type is given; the listing below shows the entry as a read breakpoint.
    a = Call("breakpoints", {{"action", "set"}, {"address", "60"}, {"space", "io"}, {"enabled", false}});
    EXPECT_EQ(a["address"], "0060");
    EXPECT_EQ(a["enabled"], false);
    // Setting it again enables the same entry.
    Call("breakpoints", {{"action", "set"}, {"address", "60"}, {"space", "io"}});
    // The vector goes in as a number and comes back as hex text: 33 is 21h, answered as "21".
    a = Call("breakpoints", {{"action", "set"}, {"vector", 33}, {"source", "software"}});
    EXPECT_EQ(a["vector"], "21");
    EXPECT_EQ(a["source"], "software");
    EXPECT_EQ(a["enabled"], true);
    EXPECT_TRUE(a.contains("vector_name") && a.contains("vector_description"));
    // Same vector and source, so this switches the entry off and adds no second one; the list
    // below still holds one.
    Call("breakpoints", {{"action", "set"}, {"vector", 33}, {"source", "software"}, {"enabled", false}});
    a = Call("breakpoints", {{"action", "set"}, {"irq", 1}});
    EXPECT_EQ(a, json::parse(R"({"enabled":true,"irq":1,"irq_name":"KEYBOARD","success":true})"));
    Call("breakpoints", {{"action", "set"}, {"irq", 1}, {"enabled", false}});

    json list = Call("breakpoints", {{"action", "list"}});
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["breakpoints"][0],
              json::parse(R"({"address":"00001000","enabled":true,"end_address":"000010FF","range":true,
                              "space":"linear","type":"write"})"));
    EXPECT_EQ(list["breakpoints"][1]["enabled"], true);
    EXPECT_EQ(list["breakpoints"][1]["type"], "read");
    EXPECT_EQ(list["interrupt_breakpoints"].size(), 1u);
    EXPECT_EQ(list["interrupt_breakpoints"][0]["enabled"], false);
    EXPECT_EQ(list["irq_breakpoints"], json::parse(R"([{"enabled":false,"irq":1,"irq_name":"KEYBOARD"}])"));
    EXPECT_EQ(cpu_->debug_state.breakpoints.size(), 2u);
    // One bit per IRQ: IRQ 1 disabled is 1 << 1 = 2.
    EXPECT_EQ(cpu_->debug_state.irq_break_disabled, 2);

    // disable_all keeps every breakpoint's own flag.
    EXPECT_EQ(Call("breakpoints", {{"action", "disable_all"}}), json::parse(R"({"active":false,"success":true})"));
    list = Call("breakpoints", {{"action", "list"}});
    EXPECT_EQ(list["all_disabled"], true);
    EXPECT_EQ(list["breakpoints"][0]["enabled"], true);
    Call("breakpoints", {{"action", "enable_all"}});
    EXPECT_EQ(Call("breakpoints", {{"action", "list"}})["all_disabled"], false);

    // A range is removed only with both of its bounds; a miss is no error.
    a = Call("breakpoints", {{"action", "remove"}, {"address", "1000"}, {"type", "write"}});
    EXPECT_EQ(a["removed"], false);
    EXPECT_FALSE(a.contains("error"));
    a = Call("breakpoints", {{"action", "remove"}, {"address", "1000"}, {"end_address", "10FF"}, {"type", "write"}});
    EXPECT_EQ(a["removed"], true);
    EXPECT_EQ(Call("breakpoints", {{"action", "remove"}, {"irq", 1}})["removed"], true);
    EXPECT_EQ(Call("breakpoints", {{"action", "remove"}, {"irq", 1}})["removed"], false);
    EXPECT_EQ(Call("breakpoints", {{"action", "remove"}, {"vector", 33}, {"source", "software"}})["removed"], true);
    EXPECT_EQ(cpu_->debug_state.breakpoints.size(), 1u);
    EXPECT_TRUE(cpu_->debug_state.interrupt_breakpoints.empty());
}

TEST_F(BreakpointToolsTest, DebugStatusDescribesEachKindOfStop) {
    struct Case {
        const char* what;
        json set;
        uint32_t eip;  // where the machine stands after the stop
        // Null when the stop is an interrupt, whose members are then checked one by one.
        const char* breakpoint;
    };
    // The addresses show when each kind stops: an execute breakpoint before its instruction (7C03,
    // the OUT not yet run), a memory or port write after it (the MOV ends at 7C03, the OUT at
    // 7C05), an interrupt at the handler's first instruction (7C20). The watch covers 7E00 to
    // 7E0F, yet the answer names the access itself: 7E00, size 2.
    const Case cases[] = {
        {"execute", {{"address", "7C03"}}, 0x7C03, R"({"address":"00007C03","kind":"execute","space":"linear"})"},
        {"write watch",
         {{"address", "7E00"}, {"end_address", "7E0F"}, {"type", "write"}},
         0x7C03,
         R"({"address":"00007E00","kind":"write","size":2,"space":"linear"})"},
        {"port E9",
         {{"address", "E9"}, {"space", "io"}, {"type", "write"}},
         0x7C05,
         R"({"address":"00E9","kind":"write","size":1,"space":"io"})"},
        {"INT 60h", {{"vector", 0x60}, {"source", "software"}}, 0x7C20, nullptr},
    };
    for (const Case& k : cases) {
        Place();
        json set = k.set;
        set["action"] = "set";
        ASSERT_EQ(Call("breakpoints", set)["success"], true) << k.what;
        ASSERT_TRUE(RunToStop()) << k.what;
        EXPECT_EQ(cpu_->eip, k.eip) << k.what;
        json status = Call("debug_get_status");
        EXPECT_EQ(status["at_breakpoint"], true) << k.what << " " << status;
        if (k.breakpoint) {
            EXPECT_EQ(status["breakpoint"], json::parse(k.breakpoint)) << k.what;
        } else {
            EXPECT_EQ(status["breakpoint"]["kind"], "interrupt");
            EXPECT_EQ(status["breakpoint"]["vector"], "60");
            EXPECT_EQ(status["breakpoint"]["source"], "software");
            EXPECT_FALSE(status["breakpoint"].contains("irq"));
        }
        // Removing the breakpoint releases the stop; a step is no hit.
        json remove = k.set;
        remove["action"] = "remove";
        EXPECT_EQ(Call("breakpoints", remove)["removed"], true) << k.what;
        EXPECT_EQ(Call("debug_get_status")["at_breakpoint"], false) << k.what;
        EXPECT_FALSE(Call("debug_get_status").contains("breakpoint")) << k.what;
    }
}

// An exception breakpoint on a vector the processor cannot deliver (its
// entry lies past the interrupt table's limit) stops where the exception
// arose, says the delivery failed, and holds back the shutdown's reset
// until the machine goes on.
TEST_F(BreakpointToolsTest, AnExceptionThatCannotBeDeliveredStopsBeforeTheReset) {
    // UD2, which raises #UD. It goes to 7C40, clear of the fixture's code and IRET.
    static const uint8_t kUd2[] = {0x0F, 0x0B};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C40, kUd2, sizeof kUd2));
    cpu_->eip = 0x7C40;
    cpu_->idtr_base = 0;
    // Entries take four bytes, so a limit of 17h (23) ends after entry 5. Entry 6 would need bytes
    // 24 to 27 and entry 8 bytes 32 to 35, so both the #UD and the double fault it turns into
    // fail, and the processor shuts down.
    cpu_->idtr_limit = 0x17;  // vectors 0-5: neither #UD (6) nor #DF (8)
    ASSERT_EQ(Call("breakpoints", {{"action", "set"}, {"vector", 6}, {"source", "exception"}})["success"], true);
    // Taken before the run, as the test checks the change in the count and not its value.
    const int resets = Call("get_system_status")["board"]["cpu_resets"].get<int>();
    ASSERT_TRUE(RunToStop());
    const json status = Call("debug_get_status");
    EXPECT_EQ(status["at_breakpoint"], true) << status;
    EXPECT_EQ(status["breakpoint"]["vector"], "06") << status;
    EXPECT_EQ(status["breakpoint"]["delivery_failed"], "double_fault") << status;
    EXPECT_NE(status["breakpoint"].value("reason", "").find("double fault"), std::string::npos) << status;
    EXPECT_EQ(status["logical_pc"], "0000:7C40") << status;
    EXPECT_TRUE(cpu_->shutdown) << "the double fault could not be delivered either";
    EXPECT_EQ(Call("get_system_status")["board"]["cpu_resets"], resets);

    Call("breakpoints", {{"action", "remove"}, {"vector", 6}, {"source", "exception"}});
    // The result does not matter here: the frame only has to go on from the held shutdown, so that
    // the one reset shows in the count.
    RunToStop();
    EXPECT_EQ(Call("get_system_status")["board"]["cpu_resets"], resets + 1);
    EXPECT_FALSE(cpu_->shutdown);
}

TEST_F(BreakpointToolsTest, AStepFromAWatchStopRunsTheNextInstructionAndIsNoHit) {
    Call("breakpoints", {{"action", "set"}, {"address", "7E00"}, {"type", "write"}});
    ASSERT_TRUE(RunToStop());
    EXPECT_EQ(cpu_->eip, 0x7C03u);
    EXPECT_EQ(Call("debug_get_status")["at_breakpoint"], true);
    // The stop came after the write; the step runs the OUT that follows.
    DebugRunRequest step;
    step.step_into = 1;
    step.new_step = 1;
    int samples = 0;
    // Called directly, as RunToStop would build a request without the step.
    emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &step);
    // The OUT is two bytes long, so one step goes from 7C03 to 7C05.
    EXPECT_EQ(cpu_->eip, 0x7C05u);
    emu_core->DebugEnterBreak();
    // The watch on 7E00 is still set, so the answer depends on how the machine came to stop, not
    // on which breakpoints exist.
    EXPECT_EQ(Call("debug_get_status")["at_breakpoint"], false);
}

}  // namespace
