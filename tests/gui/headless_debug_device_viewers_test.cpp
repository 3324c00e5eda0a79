// The board and port viewers: the values they work out (timer periods and
// outputs, clock rates and registers, DMA addresses, keyboard rates, joystick
// one-shots, UART formats, the network card's ring and frame types) checked
// as plain functions; the clock's register setter on a real machine; and
// every window drawn headless with and without its machine, leaving the
// machine's saved state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "bus/machine_scheduler.h"
#include "debug/debug_board_viewers.h"
#include "debug/debug_port_viewers.h"
#include "devices/dma.h"
#include "devices/guest_port.h"
#include "devices/joystick.h"
#include "devices/ne2000.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/pit_counter.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug_board.h"
#include "gui/debugger/gui_debug_ports.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "machine/save_state.h"

namespace {

// A counter programmed with `control` (counter 0's control byte) and given
// `reload` at tick 10; modes 1 and 5 also get their gate trigger.
PitCounter Programmed(uint8_t control, uint16_t reload) {
    PitCounter c;
    c.Reset();
    c.ControlWord(control);
    c.Load(reload, 10);
    if (c.mode == 1 || c.mode == 5) {
        c.SetGate(false, 11);
        c.SetGate(true, 12);
    }
    return c;
}

TEST(DebugBoardViewers, TimerPeriodsAndOutputs) {
    struct Case {
        uint8_t control;
        uint16_t reload;
        bool load;
        const char* period;
        bool out;
    } cases[] = {
        {0x36, 0x0000, true, "18.21 Hz", true},    // firmware's mode 3, 65,536 clocks
        {0x34, 0x04A9, true, "1.00 kHz", true},    // mode 2
        {0x35, 0x1000, true, "1.19 kHz", true},    // BCD 1000 = 1,000 clocks
        {0x30, 0x0000, false, "--", false},        // mode 0 without its count: OUT 0
        {0x30, 0xFFFF, true, "54.925 ms", false},  // mode 0 counting down
        {0x32, 0x0100, true, "--", true},          // mode 1 has no period
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.period);
        PitCounter c;
        c.Reset();
        c.ControlWord(k.control);
        if (k.load) c.Load(k.reload, 10);
        char text[24];
        debug_pit_period_text(c, text, sizeof text);
        EXPECT_STREQ(text, k.period);
        EXPECT_EQ(debug_pit_output(c, 12), k.out);
    }
    // Modes 2 and 3 hold OUT high while their gate is low.
    for (uint8_t control : {0x34, 0x36}) {
        PitCounter c = Programmed(control, 4);
        c.SetGate(false, 13);
        for (uint64_t t = 13; t < 40; ++t) EXPECT_TRUE(debug_pit_output(c, t)) << int(control) << " " << t;
    }
    // A counter never programmed shows no period.
    PitCounter idle;
    idle.Reset();
    char text[24];
    EXPECT_FALSE(debug_pit_period_text(idle, text, sizeof text));
    EXPECT_STREQ(text, "--");
}

TEST(DebugBoardViewers, TimerOutputAgreesWithTheCounterInEveryMode) {
    for (uint8_t mode = 0; mode < 6; ++mode) {
        for (bool bcd : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " bcd " << bcd);
            PitCounter c = Programmed(uint8_t(0x30 | mode << 1 | (bcd ? 1 : 0)), 0x0017);
            for (uint64_t t = 0; t < 10000; ++t) {
                if (t == 3001) c.Load(0x0009, t);  // a new count, pending in modes 2 and 3
                if (t == 6000) c.SetGate(false, t);
                if (t == 7000) c.SetGate(true, t);
                ASSERT_EQ(debug_pit_output(c, t), c.Output(t)) << "tick " << t;
            }
        }
    }
}

TEST(DebugBoardViewers, ClockRatesAlarmsAndFlags) {
    struct {
        uint8_t a;
        uint32_t divider;
        double hz;
    } rates[] = {{0x26, 32, 1024.0}, {0x23, 4, 8192.0},  {0x21, 128, 256.0},
                 {0x22, 256, 128.0}, {0x2F, 16384, 2.0}, {0x20, 0, 0.0}};
    for (const auto& r : rates) {
        EXPECT_EQ(debug_rtc_divider(r.a), r.divider) << std::hex << int(r.a);
        EXPECT_DOUBLE_EQ(debug_rtc_periodic_hz(r.a), r.hz) << std::hex << int(r.a);
    }
    struct {
        uint8_t value;
        const char* text;
        bool set;
    } alarms[] = {{0x59, "59", true}, {0xBF, "BF", true}, {0xC0, "**", false}, {0xFF, "**", false}};
    for (const auto& a : alarms) {
        char text[8];
        EXPECT_EQ(debug_rtc_alarm_text(a.value, text, sizeof text), a.set);
        EXPECT_STREQ(text, a.text);
    }
    // IRQF shows when a set flag is enabled; the flags themselves always show.
    struct {
        uint8_t c, b, shown;
    } flags[] = {{0x40, 0x40, 0xC0}, {0x40, 0x20, 0x40}, {0x70, 0x10, 0xF0}, {0x0F, 0x70, 0x00}};
    for (const auto& f : flags) {
        Rtc rtc;
        rtc.cmos[0x0C] = f.c;
        rtc.cmos[0x0B] = f.b;
        EXPECT_EQ(debug_rtc_shown_c(rtc), f.shown) << std::hex << int(f.c) << " " << int(f.b);
    }
}

TEST(DebugBoardViewers, DmaAddressesAndModes) {
    Dma dma;
    dma.page[debug_dma_page_index(5)] = 0x13;
    dma.ctrl[1].channel[1].current_address = 0x8000;
    EXPECT_EQ(debug_dma_address(dma, 5), 0x130000u);
    dma.page[debug_dma_page_index(5)] = 0x12;  // a word channel drops page bit 0
    EXPECT_EQ(debug_dma_address(dma, 5), 0x130000u);
    dma.page[0x01] = 0x12;  // channel 2's page at port 81h
    dma.ctrl[0].channel[2].current_address = 0x3400;
    EXPECT_EQ(debug_dma_address(dma, 2), 0x123400u);
    const uint8_t ports[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(debug_dma_page_index(ch), ports[ch] & 0x0F) << ch;
    struct {
        uint8_t mode;
        const char* text;
    } modes[] = {{0x44, "I/O>MEM SINGLE       INC"},
                 {0x18, "MEM>I/O DEMAND  AUTO INC"},
                 {0xEC, "INVALID CASCADE      DEC"},
                 {0x80, "VERIFY  BLOCK        INC"}};
    for (const auto& m : modes) {
        char text[40];
        debug_dma_mode_text(m.mode, text, sizeof text);
        EXPECT_STREQ(text, m.text) << std::hex << int(m.mode);
    }
}

TEST(DebugBoardViewers, InterruptVectorsAndCascade) {
    Pic pic;
    pic.Reset();
    for (auto [port, value] : {std::pair{0x20, 0x11},
                               {0x21, 0x30},
                               {0x21, 0x04},
                               {0x21, 0x01},
                               {0xA0, 0x11},
                               {0xA1, 0x48},
                               {0xA1, 0x02},
                               {0xA1, 0x01}})
        pic.WritePort(uint16_t(port), uint8_t(value));
    EXPECT_EQ(debug_pic_vector(pic, 0), 0x30);
    EXPECT_EQ(debug_pic_vector(pic, 8), 0x48);
    EXPECT_EQ(debug_pic_vector(pic, 15), 0x4F);
    EXPECT_TRUE(debug_pic_is_cascade_input(pic, 2));
    EXPECT_FALSE(debug_pic_is_cascade_input(pic, 3));
    EXPECT_FALSE(debug_pic_is_cascade_input(pic, 10));
    // A master in single mode has no cascade line: IRQ 2 is a device's.
    pic.WritePort(0x20, 0x13);
    pic.WritePort(0x21, 0x08);
    pic.WritePort(0x21, 0x01);
    EXPECT_FALSE(debug_pic_is_cascade_input(pic, 2));
    EXPECT_EQ(debug_pic_vector(pic, 2), 0x0A);
}

TEST(DebugPortViewers, KeyboardJoystickAndUartTexts) {
    struct {
        uint8_t typematic;
        const char* text;
    } rates[] = {{0x2B, "500 ms, 10.9/s"}, {0x00, "250 ms, 30.0/s"}, {0x7F, "1000 ms, 2.0/s"}};
    for (const auto& r : rates) {
        char text[32];
        debug_typematic_text(r.typematic, text, sizeof text);
        EXPECT_STREQ(text, r.text);
    }
    Joystick j;
    j.start_time = 5000;
    j.deadlines[0] = 5000 + 32193;  // full deflection
    j.deadlines[1] = 5000 + 693;
    j.deadlines[2] = Joystick::kNever;  // no potentiometer
    j.deadlines[3] = 0;                 // never fired
    const struct {
        const char* text;
        bool timed;
    } axes[4] = {{"1124 us", true}, {"  24 us", true}, {"OPEN", false}, {"--", false}};
    for (int i = 0; i < 4; ++i) {
        char text[16];
        EXPECT_EQ(debug_joystick_one_shot_text(j, i, text, sizeof text), axes[i].timed);
        EXPECT_STREQ(text, axes[i].text) << i;
    }
    struct {
        uint8_t lcr;
        const char* text;
    } formats[] = {{0x03, "8N1"}, {0x1B, "8E1"}, {0x0A, "7O1"}, {0x07, "8N2"}, {0x83, "8N1"}};
    for (const auto& f : formats) {
        char text[8];
        debug_uart_format_text(f.lcr, text, sizeof text);
        EXPECT_STREQ(text, f.text) << std::hex << int(f.lcr);
    }
    EXPECT_EQ(debug_uart_bps(1), 115200u);
    EXPECT_EQ(debug_uart_bps(12), 9600u);
    EXPECT_EQ(debug_uart_bps(0), 1u);
}

TEST(DebugPortViewers, NetworkRingAndFrames) {
    struct {
        uint8_t pstart, pstop, bnry, curr;
        bool sized;
        int used, size;
    } rings[] = {{0x46, 0x80, 0x4C, 0x4D, true, 1, 58},
                 {0x46, 0x80, 0x7F, 0x47, true, 2, 58},
                 {0x46, 0x80, 0x50, 0x50, true, 0, 58},
                 {0x46, 0x46, 0x50, 0x51, false, 0, 0},
                 {0x80, 0x46, 0x50, 0x51, false, 0, 0}};
    for (const auto& r : rings) {
        int used = -1, size = -1;
        ASSERT_EQ(debug_ne2000_ring_used(r.pstart, r.pstop, r.bnry, r.curr, &used, &size), r.sized);
        if (r.sized) {
            EXPECT_EQ(used, r.used);
            EXPECT_EQ(size, r.size);
        }
    }
    struct {
        uint16_t length, type;
        const char* text;
    } types[] = {{60, 0x05DC, "05DC 802.3"}, {60, 0x05DD, "05DD "},   {60, 0x86DD, "86DD IPV6"},
                 {42, 0x0806, "0806 ARP"},   {60, 0x0800, "0800 IP"}, {60, 0x8137, "8137 IPX"},
                 {10, 0x0000, "--"}};
    for (const auto& t : types) {
        char text[24];
        debug_ether_type_text(t.length, t.type, text, sizeof text);
        EXPECT_STREQ(text, t.text);
    }
    const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x56, 0x80, 0x0A};
    char text[24];
    debug_mac_text(mac, text, sizeof text);
    EXPECT_STREQ(text, "02:4B:52:56:80:0A");
}

TEST(DebugPortViewers, BiosLogHoldsTheNewestBytesOldestFirst) {
    auto console = std::make_unique<BiosDebugConsole>();
    EXPECT_EQ(debug_bios_log_text(*console), "");
    for (const char* c = "POST\n"; *c; ++c) console->PutChar(uint8_t(*c));
    EXPECT_EQ(debug_bios_log_text(*console), "POST\n");
    // Past the ring's size the oldest bytes go: 'a'..'z' repeated, 70,000
    // bytes written, the newest 65,536 held from byte 4,464 on.
    console->Clear();
    for (int i = 0; i < 70000; ++i) console->PutChar(uint8_t('a' + i % 26));
    const std::string text = debug_bios_log_text(*console);
    ASSERT_EQ(text.size(), size_t(BiosDebugConsole::kRingSize));
    EXPECT_EQ(text.front(), char('a' + 4464 % 26));
    EXPECT_EQ(text.back(), char('a' + 69999 % 26));
}

// A powered machine, its saved state, and a frame of the device windows.
class GuiDeviceViewers : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        saved_console_ = config_emulator.BIOSDebugConsole;
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
        ImGui::GetIO().ConfigDebugHighlightIdConflicts = true;
    }
    void TearDown() override {
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        config_emulator.BIOSDebugConsole = saved_console_;
        GuiTest::TearDown();
    }
    void PowerOn(int model) {
        config_machine.Model = model;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    void Out(uint16_t port, uint8_t value) { emu_core->WritePort(port, value, 8); }
    // The saved state without its trailer, which stamps the wall-clock time.
    std::string State() {
        std::ostringstream out;
        uint64_t size = 0;
        EXPECT_TRUE(emu_core->SaveState(out, &size, false, false));
        std::string bytes = out.str();
        EXPECT_GT(bytes.size(), sizeof(SaveStateTrailer));
        bytes.resize(bytes.size() - sizeof(SaveStateTrailer));
        return bytes;
    }
    const Rtc& Clock() { return *emu_core->RtcView(); }
    // One frame with every window of this family open at its place.
    void DrawWindows() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        const struct {
            const char* title;
            void (*draw)();
            int flags;
        } windows[] = {{"Interrupts", gui_debug_window_interrupts, 0},
                       {"Timers", gui_debug_window_timers, 0},
                       {"DMA", gui_debug_window_dma, 0},
                       {"RTC", gui_debug_window_rtc, 0},
                       {"System Control", gui_debug_window_system_control, 0},
                       {"Keyboard", gui_debug_window_keyboard, 0},
                       {"Mouse and Joystick", gui_debug_window_mouse_joystick, 0},
                       {"Parallel Port", gui_debug_window_parallel_port, 0},
                       {"Serial Ports", gui_debug_window_serial_ports, 0},
                       {"Network Card", gui_debug_window_network_card, 0},
                       {"BIOS Log", gui_debug_window_bios_log, ImGuiWindowFlags_MenuBar}};
        for (const auto& w : windows) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(640, 700));
            if (ImGui::Begin(w.title, nullptr, w.flags)) w.draw();
            ImGui::End();
        }
        ImGui::Render();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        EXPECT_EQ(g.DebugDrawIdConflictsId, 0u) << "two items share an id";
        EXPECT_EQ(g.CurrentWindowStack.Size, 0);
    }
    // Moves the pointer down columns of the screen, a frame per step, so
    // that every item is hovered once (ImGui finds id conflicts on hover)
    // and every tooltip is drawn.
    void Sweep() {
        for (float x = 8; x < 640; x += 48)
            for (float y = 8; y < 700; y += 9) {
                ImGui::GetIO().AddMousePosEvent(x, y);
                DrawWindows();
            }
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
    bool saved_console_ = true;
};

TEST_F(GuiDeviceViewers, ClockRegisterEditsActAsTheGuestsPortWrites) {
    PowerOn(2);
    Out(0x70, 0x8B);  // NMI off, the guest's index at register B
    const uint8_t b = Clock().cmos[0x0B];
    ASSERT_FALSE(b & 0x04) << "the firmware keeps the clock in BCD";
    gui_debug_rtc_set_register(0x00, 0x59, nullptr);
    const uint64_t now = emu_core->SchedulerView()->now;
    EXPECT_EQ(debug_rtc_snapshot(Clock(), now).seconds, 59);
    EXPECT_EQ(Clock().cmos_index, 0x0B);
    EXPECT_TRUE(emu_core->BoardView()->nmi_masked);
    // The alarm bytes keep what was written; C and D ignore writes.
    gui_debug_rtc_set_register(0x05, 0xC0, nullptr);
    EXPECT_EQ(Clock().cmos[0x05], 0xC0);
    const uint8_t c = Clock().cmos[0x0C], d = Clock().cmos[0x0D];
    gui_debug_rtc_set_register(0x0C, 0xFF, nullptr);
    gui_debug_rtc_set_register(0x0D, 0x00, nullptr);
    EXPECT_EQ(Clock().cmos[0x0C], c);
    EXPECT_EQ(Clock().cmos[0x0D], d);
    // Register A sets the periodic rate as a guest's write does.
    gui_debug_rtc_set_register(0x0A, 0x23, nullptr);
    EXPECT_EQ(Clock().cmos[0x0A], 0x23);
    EXPECT_DOUBLE_EQ(debug_rtc_periodic_hz(Clock().cmos[0x0A]), 8192.0);
    EXPECT_EQ(Clock().cmos_index, 0x0B);
    // Without a machine the setter does nothing.
    KorvaneCore* core = emu_core;
    emu_core = nullptr;
    gui_debug_rtc_set_register(0x00, 0x10, nullptr);
    emu_core = core;
}

TEST_F(GuiDeviceViewers, LookingLeavesTheMachineAsItWas) {
    PowerOn(2);
    for (int i = 0; i < 3; ++i) emu_update();
    // Something to show: a periodic interrupt with its flag pending, a
    // started counter, a DMA channel and a queued keyboard byte.
    Out(0x70, 0x0A);
    Out(0x71, 0x26);
    Out(0x70, 0x0B);
    Out(0x71, 0x42);
    Out(0x43, 0xB6);
    Out(0x42, 0x00);
    Out(0x42, 0x10);
    Out(0x81, 0x12);
    Out(0x0C, 0x00);
    Out(0x04, 0x00);
    Out(0x04, 0x34);
    Out(0x70, 0x0D);
    for (int i = 0; i < 2; ++i) emu_update();
    emu_debug_break();
    const std::string before = State();
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        DrawWindows();
        DrawWindows();
    }
    Sweep();
    const std::string after = State();
    ASSERT_EQ(after.size(), before.size());
    size_t first = 0;
    while (first < after.size() && after[first] == before[first]) ++first;
    EXPECT_EQ(first, after.size()) << "drawing the viewers changed the saved state at byte " << first;
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    emu_debug_continue();
}

TEST_F(GuiDeviceViewers, EveryWindowDrawsInEveryState) {
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        KorvaneCore* core = emu_core;
        emu_core = nullptr;  // no machine at all
        DrawWindows();
        DrawWindows();
        emu_core = core;
        // An ISA board; a PCI board with a network card and a serial mouse.
        for (int model : {0, 5}) {
            SCOPED_TRACE(model);
            config_machine.NetworkCard = model == 5 ? 1 : 0;
            config_machine.Mouse = model == 5 ? 2 : 1;
            PowerOn(model);
            emu_power_off();
            DrawWindows();  // off
            ASSERT_TRUE(emu_power_on());
            for (int i = 0; i < 3; ++i) emu_update();
            DrawWindows();  // running
            emu_debug_break();
            DrawWindows();  // stopped
            const Ne2000* nic = emu_core->Ne2000View();
            EXPECT_EQ(nic && nic->present, model == 5);
            emu_debug_continue();
        }
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

}  // namespace
