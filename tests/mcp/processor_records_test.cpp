// The processor's own trace records on a powered machine: the DOS string of
// an INT 21h call, the exception record of a fault, and the missed-vblank
// record of a memory watch.

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "tools_fixture.h"
#include "trace/trace_format.h"
#include "trace/trace_logger.h"
#include "machine/korvane_core_access.h"

namespace {

// Checks the trace records a processor writes by lending the machine's trace logger a ring owned
// by the fixture and reading raw payload bytes back. SetUp must run before a test touches the
// processor, and TearDown detaches the ring again. The tests drive the processor at three depths:
// a direct interrupt check, a stepped instruction in guest memory, and direct calls to the memory
// watch. Payload offsets are written out as numbers here, so a change to the record layout has to
// be matched in these tests.
class ProcessorRecordsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure is
        // checked before the core is used.
        if (HasFatalFailure()) return;
        cpu_ = CoreDevices(emu_core).cpu;
        TraceLogger& t = *CoreDevices(emu_core).trace;
        t.ring = ring_.data();
        t.capacity = uint32_t(ring_.size());
        t.requested_categories = (1u << uint32_t(TraceCategory::CpuInterrupt)) | (1u << uint32_t(TraceCategory::Video));
        t.kind_masks[uint32_t(TraceCategory::CpuInterrupt)] = 0xFF;
        t.kind_masks[uint32_t(TraceCategory::Video)] = 0xFF;
        t.SetCapture(true);
        cpu_->debug_state.trace_logger = &t;
        cpu_->debug_state.cpu_event_trace = 1;
    }
    // The logger holds a bare pointer into ring_, which dies with the fixture, so capture stops
    // and the pointer is cleared while the core is still there.
    void TearDown() override {
        TraceLogger& t = *CoreDevices(emu_core).trace;
        t.requested_categories = 0;
        t.SetCapture(false);
        t.ring = nullptr;
        t.capacity = 0;
        t.count = t.write_index = 0;
        cpu_->debug_state.cpu_event_trace = 0;
        ToolsTest::TearDown();
    }
    // Reads slots from 0 up, which is write order only while the ring has not wrapped; a test must
    // log fewer than 256 records.
    std::vector<TraceRecord> Records(TraceCategory c, uint8_t kind) const {
        std::vector<TraceRecord> out;
        const TraceLogger& t = *CoreDevices(emu_core).trace;
        for (uint32_t i = 0; i < t.count; ++i)
            if (ring_[i].category == uint8_t(c) && ring_[i].kind == kind) out.push_back(ring_[i]);
        return out;
    }
    // The text field is 26 bytes and may be full with no terminator, hence the bounded length.
    static std::string DosText(const TraceRecord& r) {
        return std::string(reinterpret_cast<const char*>(r.payload + 49), strnlen((const char*)r.payload + 49, 26));
    }
    Cpu* cpu_ = nullptr;
    // Must not be resized after SetUp, because the logger keeps its data pointer.
    std::vector<TraceRecord> ring_ = std::vector<TraceRecord>(256);
};

TEST_F(ProcessorRecordsTest, DosCallsCarryTheirNameOrMessage) {
    // Real-mode base is 0x0200 * 16 = 0x2000, so DX 0x10 and 0x100 reach the strings at 0x2010 and
    // 0x2100.
    cpu_->LoadRealModeSegment(SEG_DS, 0x0200);
    const std::string message = "Hello$ignored";
    const std::string long_name = "C:\\GAMES\\VERYLONGNAME\a\\FILE.DAT";  // 0x07 inside, 32 bytes
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x2010, (const uint8_t*)message.c_str(), uint32_t(message.size() + 1)));
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x2100, (const uint8_t*)long_name.c_str(), uint32_t(long_name.size() + 1)));
    struct Case {
        uint8_t vector;
        uint8_t ah;
        uint16_t dx;
        const char* text;
    };
    // In turn: text ends at the dollar sign; a path is cut to 26 characters with 0x07 shown as a
    // dot; a function without a string pointer, and a vector other than 21h, leave the text empty.
    const Case cases[] = {
        {0x21, 0x09, 0x10, "Hello"},
        {0x21, 0x3D, 0x100, "C:\\GAMES\\VERYLONGNAME.\\FIL"},
        {0x21, 0x02, 0x10, ""},
        {0x10, 0x09, 0x10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vector) + " " + std::to_string(c.ah));
        // Rewinding both fields puts the next record in slot 0, so each case sees only its own.
        CoreDevices(emu_core).trace->count = CoreDevices(emu_core).trace->write_index = 0;
        cpu_->regs[0] = uint32_t(c.ah) << 8;
        cpu_->regs[2] = c.dx;
        // The processor as the delivery found it: DS names the caller's data.
        Cpu::InterruptOrigin origin{};
        origin.ds_base = cpu_->seg[SEG_DS].base;
        origin.ds = cpu_->seg[SEG_DS].selector;
        cpu_->CheckInterrupt(c.vector, true, false, 0x7C00, false, 0, origin);
        const std::vector<TraceRecord> r = Records(TraceCategory::CpuInterrupt, 2);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(DosText(r[0]), c.text);
    }
}

TEST_F(ProcessorRecordsTest, AFaultLeavesAnExceptionRecord) {
    // 7C00 div bl with BL = 0: the divide error, delivered through vector 0.
    static const uint8_t kCode[] = {0xF6, 0xF3};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C00, kCode, sizeof kCode));
    cpu_->LoadRealModeSegment(SEG_CS, 0);
    cpu_->eip = 0x7C00;
    // With IF clear, no maskable interrupt can be taken ahead of the divide.
    cpu_->eflags = 0x0002;
    cpu_->regs[0] = 1;
    cpu_->regs[3] = 0;
    DebugRunRequest step;
    step.step_into = 1;
    step.new_step = 1;
    int samples = 0;
    emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &step);
    const std::vector<TraceRecord> r = Records(TraceCategory::CpuInterrupt, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload[31], 0) << "vector";
    EXPECT_EQ(r[0].payload[32], 0xFF) << "raised while delivering nothing";
    EXPECT_EQ(r[0].payload[34], 0) << "no error code";
    uint32_t eip = 0;
    // A divide error is a fault, so the recorded EIP is the div itself, not 0x7C02 after it.
    std::memcpy(&eip, r[0].payload + 16, 4);
    EXPECT_EQ(eip, 0x7C00u) << "the faulting instruction";
    // The trace text reads the same record: the faulting instruction is where
    // it happened.
    char text[256];
    gui_debug_trace_logger_format_cpu_event(r[0], text, sizeof text);
    EXPECT_NE(std::string(text).find("EXCEPTION"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("At:0000:7C00"), std::string::npos) << text;
}

TEST_F(ProcessorRecordsTest, MissedVBlankCountsFramesWithoutTheWatchedWrite) {
    CpuDebugState& d = cpu_->debug_state;
    d.watch_write = 1;
    d.watch_address = 0xA0000;
    auto frame = [&](bool writes) {
        // The four bytes span 9FFFE to A0001, so the write hits the watch without starting on it.
        if (writes) cpu_->CheckMemoryBreakpoint(0x9FFFE, 4, true);  // covers A0000
        cpu_->TraceMissedVBlank();
    };
    frame(false);  // the first frame only arms the watch
    EXPECT_TRUE(Records(TraceCategory::Video, 5).empty());
    frame(true);
    frame(true);
    EXPECT_TRUE(Records(TraceCategory::Video, 5).empty()) << "a game that writes every frame logs nothing";
    frame(false);
    frame(false);
    frame(true);
    const std::vector<TraceRecord> r = Records(TraceCategory::Video, 5);
    ASSERT_EQ(r.size(), 2u);
    for (uint16_t i = 0; i < 2; ++i) {
        uint32_t address = 0;
        uint16_t missed = 0;
        std::memcpy(&address, r[i].payload, 4);
        std::memcpy(&missed, r[i].payload + 4, 2);
        EXPECT_EQ(address, 0xA0000u);
        // The count runs on across consecutive silent frames: 1, then 2.
        EXPECT_EQ(missed, i + 1);
        EXPECT_EQ(r[i].payload[6], 2) << "a write watch";
    }
    // A read does not count for a write watch.
    cpu_->CheckMemoryBreakpoint(0xA0000, 1, false);
    cpu_->TraceMissedVBlank();
    EXPECT_EQ(Records(TraceCategory::Video, 5).size(), 3u);
    // The fixture's own TearDown leaves the watch alone, so it is switched off here.
    d.watch_write = 0;
}

}  // namespace
